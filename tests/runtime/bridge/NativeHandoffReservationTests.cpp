// Handoff reservation: the claim of the current fresh offer, refusals before anything is
// written, the claim published under the folder lock with its read-back, faults at every step.
#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/bridge/NativeHandoffReservation.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/SessionBridgeSteps.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace tavrix::NativeHandoffReservationTests {
namespace {

namespace fs = std::filesystem;
namespace Reservation = NativeHandoffReservation;
namespace S = NativeSessionBrokerSnapshot;
using Failure = Reservation::Failure;
using Phase = ExclusivePublication::Phase;
using Repo = test::SessionBridgeRepository;

constexpr double at = Repo::now + 30;

class NativeHandoffReservationTest : public test::SandboxTest {
  protected:
    Repo repo{sandbox.work() / "repo"};
    NativeTaskHandoff::Preview preview = repo.preview();

    // Writes the preview's offer made at `offeredAt` (changed by `edit`); returns its digest.
    template <class Edit>
    std::string offer(double offeredAt, int selector, Edit&& edit) {
        nlohmann::json record = Repo::offerFor(preview, offeredAt);
        edit(record);
        (void)repo.writeRecord(record, Repo::selector(selector));
        return Repo::recordSHA256(record);
    }
    std::string offer(double offeredAt, int selector = 1) {
        return offer(offeredAt, selector, [](nlohmann::json&) {});
    }
    void removeOffer(int selector) { fs::remove(repo.receipts() / ("offer-" + Repo::selector(selector) + ".json")); }
};

// The plan names the claim by its key, its bytes depend on nothing but the inputs and the time,
// and the published claim makes the offer claimed with delivery unconfirmed.
TEST_F(NativeHandoffReservationTest, ClaimsTheOfferOnce) {
    const std::string offerSHA256 = offer(at - 10);
    const auto before = test::folderNames(repo.receipts());
    const Reservation::Plan plan = Reservation::prepare(preview, offerSHA256, at);
    EXPECT_EQ(test::folderNames(repo.receipts()), before);

    std::string keyInput = preview.targetHost;
    keyInput += '\0';
    keyInput += preview.targetSessionSHA256;
    keyInput += '\0';
    keyInput += offerSHA256;
    EXPECT_EQ(plan.idempotencyKey, sha256Hex(keyInput));
    EXPECT_EQ(plan.fileName, "claim-" + sha256Hex(keyInput) + ".json");
    EXPECT_EQ(plan.status, "reservation_planned_local");
    EXPECT_EQ(plan.claimSHA256, sha256Hex(ByteView(plan.claimBytes)));
    EXPECT_EQ(plan.offerSHA256, offerSHA256);
    EXPECT_EQ(plan.previewDigest, preview.digest);
    EXPECT_EQ(plan.snapshotSHA256, S::inspect(repo.root(), at).snapshotSHA256);
    EXPECT_EQ(plan.claimedAt, at);
    EXPECT_TRUE(ExclusivePublication::isLowerHex(plan.token, 24));
    EXPECT_TRUE(plan.deliveryUnconfirmed);
    EXPECT_FALSE(plan.reserved || plan.hostReceived || plan.providerEffectProven || plan.instructionIsGrant ||
                 plan.automaticRetryAllowed);

    // Another preparation a second later: same key and name, claim bytes differ only in "claimed_at".
    const Reservation::Plan later = Reservation::prepare(preview, offerSHA256, at + 1);
    EXPECT_EQ(later.fileName, plan.fileName);
    nlohmann::json first = nlohmann::json::parse(toString(plan.claimBytes));
    nlohmann::json second = nlohmann::json::parse(toString(later.claimBytes));
    EXPECT_EQ(first["claimed_at"], at);
    EXPECT_EQ(second["claimed_at"], at + 1);
    first.erase("claimed_at");
    second.erase("claimed_at");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["delivery_unconfirmed"], true);

    const Reservation::Receipt receipt = Reservation::execute(plan, plan.digest, at + 2);
    EXPECT_EQ(receipt.status, "render_reserved_local");
    EXPECT_EQ(receipt.planSHA256, plan.digest);
    EXPECT_EQ(receipt.claimSHA256, plan.claimSHA256);
    EXPECT_EQ(receipt.idempotencyKey, plan.idempotencyKey);
    EXPECT_EQ(receipt.fileName, plan.fileName);
    EXPECT_EQ(receipt.snapshotSHA256, plan.expectedSnapshotSHA256);
    EXPECT_TRUE(receipt.deliveryUnconfirmed && receipt.sourceClaimUntrusted);
    EXPECT_FALSE(receipt.hostReceived || receipt.providerEffectProven || receipt.instructionIsGrant ||
                 receipt.automaticRetryAllowed || receipt.historyAuthenticated || receipt.sessionLivenessProven);

    auto after = before;
    after.insert(plan.fileName);
    EXPECT_EQ(test::folderNames(repo.receipts()), after);
    EXPECT_EQ(test::readFile(repo.receipts() / plan.fileName), toString(plan.claimBytes));
    struct stat st {};
    ASSERT_EQ(::lstat((repo.receipts() / plan.fileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);

    const S::Preflight preflight = S::prepareHandoff(preview, at + 2);
    ASSERT_EQ(preflight.offers.size(), 1U);
    EXPECT_EQ(preflight.offers[0].offerSHA256, offerSHA256);
    EXPECT_EQ(preflight.offers[0].status, "delivery_unconfirmed");
    EXPECT_THROW_CASE((void)Reservation::prepare(preview, offerSHA256, at + 2), Failure::offerUnavailable);
    EXPECT_ANY_THROW((void)Reservation::execute(later, later.digest, at + 2));
    EXPECT_EQ(test::folderNames(repo.receipts()), after);
}

// A plan edited after prepare is refused under the approved digest, whatever field changed:
// nothing is written and the folder stays as it was.
TEST_F(NativeHandoffReservationTest, EditedPlanIsRefused) {
    const std::string offerSHA256 = offer(at - 10);
    const auto forge = [](Reservation::Plan& p) {
        nlohmann::json claim = nlohmann::json::parse(toString(p.claimBytes));
        claim["target_host"] = "gemini";
        p.claimBytes = toBytes(claim.dump());
    };
    const struct Row {
        const char* label;
        std::function<void(Reservation::Plan&)> edit;
    } rows[] = {
        {"forged claim bytes", forge},
        {"forged claim with its digest",
         [&](Reservation::Plan& p) {
             forge(p);
             p.claimSHA256 = sha256Hex(ByteView(p.claimBytes));
         }},
        {"other claim time",
         [](Reservation::Plan& p) {
             p.claimedAt += 600;
             nlohmann::json claim = nlohmann::json::parse(toString(p.claimBytes));
             claim["claimed_at"] = p.claimedAt;
             p.claimBytes = NativeBrokerJSON::canonical(NativeBrokerJSON::parse(toBytes(claim.dump())));
             p.claimSHA256 = sha256Hex(ByteView(p.claimBytes));
         }},
        {"other key and name",
         [](Reservation::Plan& p) {
             p.idempotencyKey = std::string(64, 'd');
             p.fileName = "claim-" + p.idempotencyKey + ".json";
         }},
        {"other file name", [](Reservation::Plan& p) { p.fileName = "claim-" + std::string(64, 'd') + ".json"; }},
        {"other offer", [](Reservation::Plan& p) { p.offerSHA256 = std::string(64, 'e'); }},
        {"other snapshot", [](Reservation::Plan& p) { p.snapshotSHA256 = std::string(64, 'f'); }},
        {"other repository root", [&](Reservation::Plan& p) { p.repositoryRoot = sandbox.work() / "elsewhere"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Reservation::Plan plan = Reservation::prepare(preview, offerSHA256, at);
        const std::string approved = plan.digest;
        row.edit(plan);
        const auto before = test::folderBytes(repo.receipts());
        EXPECT_THROW_CASE((void)Reservation::execute(plan, approved, at), Failure::approvalRequired);
        EXPECT_EQ(test::folderBytes(repo.receipts()), before);
    }
}

// A malformed offer digest is refused before the folder's records are read (a stray file that
// the snapshot would refuse makes no difference); times out of range are stalePlan.
TEST_F(NativeHandoffReservationTest, DigestAndTimeRefusals) {
    const std::string offerSHA256 = offer(at - 10);
    test::writeFile(repo.receipts() / "stray.txt", "not a record");
    std::string upper = offerSHA256;
    upper[std::distance(upper.begin(), std::find_if(upper.begin(), upper.end(), ::isalpha))] ^= 0x20;
    for (const auto& [label, digest] : {std::pair<std::string, std::string>{"upper-case letter", upper},
                                        {"63 characters", offerSHA256.substr(0, 63)},
                                        {"65 characters", offerSHA256 + "0"}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)Reservation::prepare(preview, digest, at), Failure::offerUnavailable);
    }
    EXPECT_EQ(test::bridgeCaseOf([&] { (void)Reservation::prepare(preview, offerSHA256, at); }), "unsafePath");
    fs::remove(repo.receipts() / "stray.txt");

    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 9007199254740992.0}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW_CASE((void)Reservation::prepare(preview, offerSHA256, bad), Failure::stalePlan);
    }
    // The last time a double holds exactly passes the time check (the fixture's observations are
    // long stale by then, which a later check reports).
    const std::string latest =
        test::bridgeCaseOf([&] { (void)Reservation::prepare(preview, offerSHA256, 9007199254740991.0); });
    EXPECT_NE(latest, "stalePlan");
    EXPECT_NE(latest, "");
    EXPECT_NE(latest, "none");

    const Reservation::Plan plan = Reservation::prepare(preview, offerSHA256, at);
    std::string wrong = plan.digest;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    EXPECT_THROW_CASE((void)Reservation::execute(plan, wrong, at), Failure::approvalRequired);
    for (const double late : {at + 900.001, at - 0.001, std::nan("")}) {
        SCOPED_TRACE(late);
        EXPECT_THROW_CASE((void)Reservation::execute(plan, plan.digest, late), Failure::stalePlan);
    }
    EXPECT_FALSE(fs::exists(repo.receipts() / plan.fileName));
}

// An offer is claimable while at most 900 s old and not from the future.
TEST_F(NativeHandoffReservationTest, OfferFreshness) {
    const std::string oldest = offer(at - 900, 1);
    const std::string tooOld = offer(at - 900.5, 2);
    const std::string future = offer(at + 1, 3);
    EXPECT_THROW_CASE((void)Reservation::prepare(preview, tooOld, at), Failure::offerUnavailable);
    EXPECT_THROW_CASE((void)Reservation::prepare(preview, future, at), Failure::offerUnavailable);
    EXPECT_THROW_CASE((void)Reservation::prepare(preview, std::string(64, '7'), at), Failure::offerUnavailable);
    EXPECT_EQ(Reservation::prepare(preview, oldest, at).offerSHA256, oldest);

    // A JSON integer offer time counts as the same real number.
    removeOffer(1);
    const std::string whole = offer(at - 900, 4, [](nlohmann::json& r) { r["offered_at"] = std::int64_t(at - 900); });
    EXPECT_EQ(Reservation::prepare(preview, whole, at).offerSHA256, whole);
}

// Of two fresh unclaimed offers for one target the newer is current; equal times are ambiguous;
// a claimed offer, another target session's offer and a stale offer never block.
TEST_F(NativeHandoffReservationTest, CurrentOffer) {
    const std::string older = offer(at - 20, 1);
    const std::string newer = offer(at - 10, 2);
    EXPECT_THROW_CASE((void)Reservation::prepare(preview, older, at), Failure::notCurrentOffer);
    EXPECT_EQ(Reservation::prepare(preview, newer, at).offerSHA256, newer);

    const std::string twin = offer(at - 10, 3, [](nlohmann::json& r) { r["handoff_ref"] = "handoff/other.json"; });
    EXPECT_THROW_CASE((void)Reservation::prepare(preview, newer, at), Failure::ambiguousOffer);
    removeOffer(3);

    nlohmann::json claimed = Repo::offerFor(preview, at - 5);
    claimed["handoff_ref"] = "handoff/claimed.json";
    (void)repo.writeRecord(claimed, Repo::selector(4));
    (void)repo.writeRecord(Repo::claim(claimed, at - 4));
    (void)offer(at - 1, 5, [](nlohmann::json& r) { r["target_session_sha256"] = std::string(64, '9'); });
    (void)offer(at - 901, 6, [](nlohmann::json& r) { r["handoff_ref"] = "handoff/stale.json"; });
    EXPECT_EQ(Reservation::prepare(preview, newer, at).offerSHA256, newer);
}

// An offer that differs from the preview in any of the nine compared values is not this
// preview's offer.
TEST_F(NativeHandoffReservationTest, OfferMustMatchThePreview) {
    for (const char* key : {"handoff_ref", "handoff_sha256", "contract_sha256", "task_id_sha256", "source_host",
                            "source_session_sha256", "target_host", "target_session_sha256", "cwd_sha256"}) {
        SCOPED_TRACE(key);
        const std::string digest = offer(at - 10, 1, [&](nlohmann::json& r) {
            const std::string value = r[key];
            const std::string name = key;
            if (name == "handoff_ref") {
                r[key] = "handoff/other.json";
            } else if (name == "source_host" || name == "target_host") {
                r[key] = "gemini";
            } else {
                r[key] = std::string(64, value[0] == 'e' ? 'f' : 'e');
            }
        });
        EXPECT_THROW_CASE((void)Reservation::prepare(preview, digest, at), Failure::offerUnavailable);
        removeOffer(1);
    }
}

// 1023 records take a claim; 1024 are capacity.
TEST_F(NativeHandoffReservationTest, Capacity) {
    const std::string offerSHA256 = offer(at - 10);
    test::fillWithObservations(repo, 1023);
    const Reservation::Plan plan = Reservation::prepare(preview, offerSHA256, at);
    EXPECT_NO_THROW((void)Reservation::execute(plan, plan.digest, at));
    EXPECT_EQ(S::inspect(repo.root(), at).recordCount, 1024);

    fs::remove(repo.receipts() / plan.fileName);
    test::fillWithObservations(repo, 1024);
    EXPECT_THROW_CASE((void)Reservation::prepare(preview, offerSHA256, at), Failure::capacity);
}

// A held lock is busy at once; a hook throwing at any phase is commitUncertain and whatever the
// publication had left stays in place, but for its own pending file.
TEST_F(NativeHandoffReservationTest, BusyAndPhases) {
    const std::string offerSHA256 = offer(at - 10);
    const auto original = test::folderNames(repo.receipts());
    {
        const Reservation::Plan plan = Reservation::prepare(preview, offerSHA256, at);
        test::LockHeldElsewhere holder(repo.receipts());
        ASSERT_TRUE(holder.held());
        EXPECT_THROW_CASE((void)Reservation::execute(plan, plan.digest, at), ExclusivePublication::Failure::busy);
        EXPECT_EQ(test::folderNames(repo.receipts()), original);
    }
    for (const Phase phase :
         {Phase::temporaryCreated, Phase::temporaryWritten, Phase::linked, Phase::temporaryRemoved, Phase::verified}) {
        SCOPED_TRACE(static_cast<int>(phase));
        const Reservation::Plan plan = Reservation::prepare(preview, offerSHA256, at);
        std::map<std::string, std::string> seen;
        EXPECT_THROW_CASE((void)Reservation::execute(plan, plan.digest, at,
                                                     [&](Phase now) {
                                                         if (now != phase) return;
                                                         seen = test::folderBytes(repo.receipts());
                                                         throw std::runtime_error("stop");
                                                     }),
                          Failure::commitUncertain);
        // The folder as the phase saw it, less the publisher's own pending file.
        std::erase_if(seen, [](const auto& entry) { return ExclusivePublication::isPendingName(entry.first); });
        EXPECT_EQ(test::folderBytes(repo.receipts()), seen);
        test::removeAllBut(repo.receipts(), original);
    }
}

// A fault at any system call of execute is a typed error; the old records stay byte for byte
// and the claim's name never holds anything but the planned bytes.
// The loop's parts run side by side under ctest.
class NativeHandoffReservationFaults : public NativeHandoffReservationTest,
                                       public ::testing::WithParamInterface<int> {};
TEST_P(NativeHandoffReservationFaults, FaultLoop) {
    const test::FaultLoopPart part{GetParam(), 6};
    const std::string offerSHA256 = offer(at - 10);
    const auto original = test::folderBytes(repo.receipts());
    std::set<std::string> originalNames;
    for (const auto& [name, bytes] : original)
        originalNames.insert(name);
    if (test::leftOutWithoutFaultHook()) return;
    int faults = 0;
    for (int nth = part.first();; nth += part.step()) {
        SCOPED_TRACE(nth);
        const Reservation::Plan plan = Reservation::prepare(preview, offerSHA256, at);
        std::string failure = "none";
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            failure = test::bridgeCaseOf([&] { (void)Reservation::execute(plan, plan.digest, at); });
            fired = fault::fired();
        }
        if (!fired) {
            EXPECT_EQ(failure, "none");
            break;
        }
        ++faults;
        EXPECT_NE(failure, "");
        const auto now = test::folderBytes(repo.receipts());
        for (const auto& [name, bytes] : original)
            EXPECT_EQ(now.at(name), bytes) << name;
        if (now.contains(plan.fileName)) {
            EXPECT_EQ(now.at(plan.fileName), toString(plan.claimBytes));
        }
        if (failure != "commitUncertain" && failure != "none") {
            EXPECT_EQ(now, original) << failure;
        }
        // No pending file stays: with the claim taken away the next preparation goes through.
        EXPECT_EQ(test::pendingNames(repo.receipts()), std::set<std::string>{}) << failure;
        fs::remove(repo.receipts() / plan.fileName);
    }
    EXPECT_GE(faults, part.shareOf(21));
}
INSTANTIATE_TEST_SUITE_P(Part, NativeHandoffReservationFaults, ::testing::Range(0, 6));

// What a killed publisher leaves (a pending file with the claim's bytes, as a kill at the
// pending file's write leaves it, or one also linked under the claim's name) does not block the
// folder: the next preparation, at the same clock second, takes it away under the folder's lock.
TEST_F(NativeHandoffReservationTest, KilledPublisherNeverBlocksTheFolder) {
    const std::string offerSHA256 = offer(at - 10);
    const auto original = test::folderBytes(repo.receipts());
    const Reservation::Plan planned = Reservation::prepare(preview, offerSHA256, at);
    const fs::path pending = repo.receipts() / (".pending-" + planned.token);
    const fs::path claim = repo.receipts() / planned.fileName;

    test::writeFile(pending, toString(planned.claimBytes), 0600);
    (void)Reservation::prepare(preview, offerSHA256, at);
    EXPECT_EQ(test::folderBytes(repo.receipts()), original);

    test::writeFile(pending, toString(planned.claimBytes), 0600);
    ASSERT_EQ(::link(pending.c_str(), claim.c_str()), 0);
    EXPECT_THROW_CASE((void)Reservation::prepare(preview, offerSHA256, at), Failure::offerUnavailable);
    EXPECT_EQ(test::pendingNames(repo.receipts()), std::set<std::string>{});
    EXPECT_EQ(test::readFile(claim), toString(planned.claimBytes));
    fs::remove(claim);
    const Reservation::Plan plan = Reservation::prepare(preview, offerSHA256, at);
    EXPECT_EQ(Reservation::execute(plan, plan.digest, at).fileName, planned.fileName);
}

} // namespace
} // namespace tavrix::NativeHandoffReservationTests
