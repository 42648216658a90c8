// Delivery replacement: only a claimed, unreplaced offer of this handoff is replaced, by digest
// and explicit confirmation, under the folder lock; every original record stays byte for byte.
#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/bridge/NativeDeliveryReplacement.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/SessionBridgeSteps.hpp"
#include "support/TestSandbox.hpp"

#include <cctype>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeDeliveryReplacementTests {
namespace {

namespace fs = std::filesystem;
namespace Replacement = NativeDeliveryReplacement;
namespace S = NativeSessionBrokerSnapshot;
using Failure = Replacement::Failure;
using Phase = ExclusivePublication::Phase;
using Repo = test::SessionBridgeRepository;

constexpr double at = Repo::now + 30;

class NativeDeliveryReplacementTest : public test::SandboxTest {
  protected:
    Repo repo{sandbox.work() / "repo"};
    NativeTaskHandoff::Preview preview = repo.preview();
    nlohmann::json original = Repo::offerFor(preview, at - 20);
    std::string offerSHA256 = Repo::recordSHA256(original);
    nlohmann::json claim = Repo::claim(original, at - 10);

    void writeOfferAndClaim() {
        (void)repo.writeRecord(original, Repo::selector(1));
        (void)repo.writeRecord(claim);
    }
    Replacement::Receipt approve(const Replacement::Plan& plan, double now) {
        return Replacement::execute(plan, plan.digest, plan.originalOfferSHA256, plan.targetHost,
                                    plan.targetSessionSHA256, true, true, now);
    }
};

// Without a claim, or with a malformed digest, the offer cannot be replaced; a claim at the very
// offer time is stale; another task's or source host's offer is incompatible.
TEST_F(NativeDeliveryReplacementTest, PrepareRefusals) {
    (void)repo.writeRecord(original, Repo::selector(1));
    EXPECT_THROW_CASE((void)Replacement::prepare(preview, offerSHA256, at), Failure::unconfirmedClaimRequired);
    (void)repo.writeRecord(claim);
    std::string upper = offerSHA256;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_THROW_CASE((void)Replacement::prepare(preview, upper, at), Failure::unconfirmedClaimRequired);
    EXPECT_THROW_CASE((void)Replacement::prepare(preview, std::string(64, '7'), at), Failure::unconfirmedClaimRequired);
    EXPECT_THROW_CASE((void)Replacement::prepare(preview, offerSHA256, at - 10), Failure::stalePlan);
    for (const double bad : {std::nan(""), -1.0, 9007199254740992.0}) {
        EXPECT_THROW_CASE((void)Replacement::prepare(preview, offerSHA256, bad), Failure::stalePlan);
    }
    EXPECT_NO_THROW((void)Replacement::prepare(preview, offerSHA256, at));

    nlohmann::json foreign = Repo::offerFor(preview, at - 20);
    foreign["source_host"] = "gemini";
    (void)repo.writeRecord(foreign, Repo::selector(2));
    (void)repo.writeRecord(Repo::claim(foreign, at - 10));
    EXPECT_THROW_CASE((void)Replacement::prepare(preview, Repo::recordSHA256(foreign), at),
                      Failure::incompatibleOriginal);
}

// A plan edited after prepare is refused, whatever field changed: nothing is written and the
// folder stays byte for byte. The caller's own statements must name what was derived.
TEST_F(NativeDeliveryReplacementTest, EditedPlanIsRefused) {
    writeOfferAndClaim();
    const struct Row {
        const char* label;
        std::function<void(Replacement::Plan&)> edit;
    } rows[] = {
        {"forged record bytes", [](Replacement::Plan& p) { p.recordBytes = toBytes(R"({"forged":true})"); }},
        {"forged record with its digest",
         [](Replacement::Plan& p) {
             p.recordBytes = toBytes(R"({"forged":true})");
             p.recordSHA256 = sha256Hex(ByteView(p.recordBytes));
         }},
        {"other key", [](Replacement::Plan& p) { p.key = std::string(64, 'd'); }},
        {"other key and name",
         [](Replacement::Plan& p) {
             p.key = std::string(64, 'd');
             p.fileName = "replacement-" + p.key + ".json";
         }},
        {"other protocol plan", [](Replacement::Plan& p) { p.protocolPlanSHA256 = std::string(64, 'e'); }},
        {"other target host stated and planned", [](Replacement::Plan& p) { p.targetHost = "gemini"; }},
        {"other target session stated and planned",
         [](Replacement::Plan& p) { p.targetSessionSHA256 = std::string(64, '9'); }},
        {"original records dropped", [](Replacement::Plan& p) { p.originalRecordSHA256.clear(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Replacement::Plan plan = Replacement::prepare(preview, offerSHA256, at);
        const std::string approved = plan.digest;
        row.edit(plan);
        const auto before = test::folderBytes(repo.receipts());
        EXPECT_THROW_CASE((void)Replacement::execute(plan, approved, plan.originalOfferSHA256, plan.targetHost,
                                                     plan.targetSessionSHA256, true, true, at),
                          Failure::approvalRequired);
        EXPECT_EQ(test::folderBytes(repo.receipts()), before);
    }
}

// Two preparations of one folder state name one plan digest with different tokens; the plan
// holds the sealed protocol plan and record it will publish.
TEST_F(NativeDeliveryReplacementTest, PreparationIsDeterministic) {
    writeOfferAndClaim();
    const auto before = test::folderBytes(repo.receipts());
    const Replacement::Plan plan = Replacement::prepare(preview, offerSHA256, at);
    const Replacement::Plan again = Replacement::prepare(preview, offerSHA256, at);
    EXPECT_EQ(test::folderBytes(repo.receipts()), before);
    EXPECT_EQ(plan.digest, again.digest);
    EXPECT_NE(plan.token, again.token);
    EXPECT_EQ(plan.recordBytes, again.recordBytes);
    EXPECT_EQ(plan.status, "replacement_planned_local");
    EXPECT_EQ(plan.fileName, "replacement-" + claim["idempotency_key"].get<std::string>() + ".json");
    EXPECT_EQ(plan.recordSHA256, sha256Hex(ByteView(plan.recordBytes)));
    EXPECT_EQ(plan.offeredAt, at);
    EXPECT_EQ(plan.originalRecordSHA256.size(), before.size());
    const nlohmann::json record = nlohmann::json::parse(toString(plan.recordBytes));
    EXPECT_EQ(record["plan"]["plan_sha256"], plan.protocolPlanSHA256);
    EXPECT_EQ(record["plan"]["root"], repo.root().string());
    EXPECT_EQ(record["plan"]["replacement_offer"]["offered_at"], at);
    EXPECT_EQ(Repo::recordSHA256(record["plan"]["replacement_offer"]), plan.replacementOfferSHA256);
    EXPECT_EQ(toString(plan.protocolPlanBytes),
              NativeBrokerJSON::canonicalText(NativeBrokerJSON::parse(toBytes(record["plan"].dump()))));
    EXPECT_FALSE(plan.published || plan.hostReceived || plan.humanIdentityVerified || plan.quiescenceVerified);
}

// execute needs the digest, the caller's own statement of offer, host and session, and both
// confirmations; then it publishes the record, keeps every original byte, and the offer cannot
// be replaced again.
TEST_F(NativeDeliveryReplacementTest, ReplacesOnce) {
    writeOfferAndClaim();
    const auto before = test::folderBytes(repo.receipts());
    const Replacement::Plan plan = Replacement::prepare(preview, offerSHA256, at);
    const std::string& d = plan.digest;
    const std::string& o = plan.originalOfferSHA256;
    const std::string& h = plan.targetHost;
    const std::string& s = plan.targetSessionSHA256;
    struct Row {
        const char* label;
        std::string digest, offer, host, session;
        bool acknowledge, quiescent;
    };
    for (const Row& row :
         {Row{"digest", o, o, h, s, true, true}, Row{"offer", d, std::string(64, '7'), h, s, true, true},
          Row{"host", d, o, "gemini", s, true, true}, Row{"session", d, o, h, o, true, true},
          Row{"risk not acknowledged", d, o, h, s, false, true},
          Row{"quiescence not confirmed", d, o, h, s, true, false}}) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)Replacement::execute(plan, row.digest, row.offer, row.host, row.session,
                                                     row.acknowledge, row.quiescent, at),
                          Failure::approvalRequired);
    }
    EXPECT_THROW_CASE((void)approve(plan, at + 900.001), Failure::stalePlan);
    EXPECT_EQ(test::folderBytes(repo.receipts()), before);

    const Replacement::Receipt receipt = approve(plan, at + 1);
    EXPECT_EQ(receipt.status, "replacement_offered_local");
    EXPECT_EQ(receipt.planSHA256, plan.digest);
    EXPECT_EQ(receipt.fileName, plan.fileName);
    EXPECT_EQ(receipt.snapshotSHA256, plan.expectedSnapshotSHA256);
    EXPECT_EQ(receipt.replacementOfferSHA256, plan.replacementOfferSHA256);
    EXPECT_TRUE(receipt.originalDeliveryUnconfirmed && receipt.originalRecordsPreserved &&
                receipt.duplicateDeliveryRiskAcknowledged);
    EXPECT_FALSE(receipt.hostReceived || receipt.providerEffectProven || receipt.instructionIsGrant ||
                 receipt.automaticRetryAllowed || receipt.humanIdentityVerified || receipt.quiescenceVerified);

    auto after = test::folderBytes(repo.receipts());
    ASSERT_TRUE(after.contains(plan.fileName));
    EXPECT_EQ(after.at(plan.fileName), toString(plan.recordBytes));
    after.erase(plan.fileName);
    EXPECT_EQ(after, before);
    EXPECT_EQ(S::inspect(repo.root(), at + 1).snapshotSHA256, plan.expectedSnapshotSHA256);
    EXPECT_THROW_CASE((void)Replacement::prepare(preview, offerSHA256, at + 2), Failure::alreadyReplaced);
    EXPECT_ANY_THROW((void)approve(plan, at + 2));
}

// A record added between prepare and execute makes the plan stale; nothing is written. A held
// lock is busy at once.
TEST_F(NativeDeliveryReplacementTest, StaleAndBusy) {
    writeOfferAndClaim();
    const Replacement::Plan plan = Replacement::prepare(preview, offerSHA256, at);
    {
        test::LockHeldElsewhere holder(repo.receipts());
        ASSERT_TRUE(holder.held());
        EXPECT_THROW_CASE((void)approve(plan, at), ExclusivePublication::Failure::busy);
    }
    (void)repo.writeObservation(Repo::selector(9), repo.observation("gemini", "AfterAgent", std::string(64, 'e')));
    const auto before = test::folderBytes(repo.receipts());
    EXPECT_THROW_CASE((void)approve(plan, at), ExclusivePublication::Failure::stale);
    EXPECT_EQ(test::folderBytes(repo.receipts()), before);
}

// A fault at any system call, or a hook throwing at any phase, is a typed error; the original
// records stay byte for byte and the planned name never holds anything but the planned record.
// The loop's parts run side by side under ctest.
class NativeDeliveryReplacementFaults : public NativeDeliveryReplacementTest,
                                        public ::testing::WithParamInterface<int> {};
TEST_P(NativeDeliveryReplacementFaults, FaultsAndPhases) {
    const test::FaultLoopPart part{GetParam(), 7};
    writeOfferAndClaim();
    const auto records = test::folderBytes(repo.receipts());
    std::set<std::string> originalNames;
    for (const auto& [name, bytes] : records)
        originalNames.insert(name);
    const auto judge = [&](const Replacement::Plan& plan, const std::string& failure) {
        EXPECT_NE(failure, "");
        const auto now = test::folderBytes(repo.receipts());
        for (const auto& [name, bytes] : records)
            EXPECT_EQ(now.at(name), bytes) << name;
        if (now.contains(plan.fileName)) {
            EXPECT_EQ(now.at(plan.fileName), toString(plan.recordBytes));
        }
        if (failure != "commitUncertain" && failure != "none") {
            EXPECT_EQ(now, records) << failure;
        }
        // The publisher took its pending file away: once the published record is gone (it
        // would be the replacement already made), the next preparation goes through.
        EXPECT_EQ(test::pendingNames(repo.receipts()), std::set<std::string>{}) << failure;
        fs::remove(repo.receipts() / plan.fileName);
    };
    if (test::leftOutWithoutFaultHook()) return;
    int faults = 0;
    for (int nth = part.first();; nth += part.step()) {
        SCOPED_TRACE(nth);
        const Replacement::Plan plan = Replacement::prepare(preview, offerSHA256, at);
        std::string failure;
        bool fired = false;
        int made = 0;
        {
            fault::Scope scope(nth, EIO);
            failure = test::bridgeCaseOf([&] { (void)approve(plan, at); });
            fired = fault::fired();
            made = fault::calls();
        }
        // Fewer calls than nth: the run ended before its fault, on something else.
        SCOPED_TRACE("wrapped calls made: " + std::to_string(made));
        if (!fired) {
            EXPECT_EQ(failure, "none");
            break;
        }
        ++faults;
        judge(plan, failure);
    }
    EXPECT_GE(faults, part.shareOf(21));
    test::removeAllBut(repo.receipts(), originalNames);

    // The phases, once: in the first part.
    if (part.index != 0) return;
    for (const Phase phase :
         {Phase::temporaryCreated, Phase::temporaryWritten, Phase::linked, Phase::temporaryRemoved, Phase::verified}) {
        SCOPED_TRACE(static_cast<int>(phase));
        const Replacement::Plan plan = Replacement::prepare(preview, offerSHA256, at);
        const std::string failure = test::bridgeCaseOf([&] {
            (void)Replacement::execute(plan, plan.digest, plan.originalOfferSHA256, plan.targetHost,
                                       plan.targetSessionSHA256, true, true, at, [&](Phase seen) {
                                           if (seen == phase) throw std::runtime_error("stop");
                                       });
        });
        EXPECT_EQ(failure, "commitUncertain");
        judge(plan, failure);
    }
}
INSTANTIATE_TEST_SUITE_P(Part, NativeDeliveryReplacementFaults, ::testing::Range(0, 7));

} // namespace
} // namespace tavrix::NativeDeliveryReplacementTests
