// Offer publication: a plan named by its digest, refusals before anything is written, the
// publication under the folder lock with its read-back, and faults at every step.
#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/bridge/NativeBrokerStep.hpp"
#include "runtime/bridge/NativeHandoffPublication.hpp"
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
#include <exception>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::NativeHandoffPublicationTests {
namespace {

namespace fs = std::filesystem;
namespace Publication = NativeHandoffPublication;
namespace S = NativeSessionBrokerSnapshot;
using Failure = Publication::Failure;
using PublicationFailure = ExclusivePublication::Failure;
using Repo = test::SessionBridgeRepository;

constexpr double now = Repo::now + 30;

class NativeHandoffPublicationTest : public test::SandboxTest {
  protected:
    Repo repo{sandbox.work() / "repo"};
    NativeTaskHandoff::Preview preview = repo.preview();
};

// The plan carries the canonical offer, its name and the folder state it must produce.
TEST_F(NativeHandoffPublicationTest, PreparesAPlan) {
    const auto before = test::folderNames(repo.receipts());
    const Publication::Plan plan = Publication::prepare(preview, now);
    EXPECT_EQ(test::folderNames(repo.receipts()), before);
    EXPECT_EQ(plan.status, "publication_planned_local");
    EXPECT_EQ(plan.token.size(), 24U);
    EXPECT_TRUE(ExclusivePublication::isLowerHex(plan.token, 24));
    EXPECT_EQ(plan.fileName, "offer-" + plan.token + ".json");
    EXPECT_EQ(toString(plan.offerBytes),
              NativeBrokerJSON::canonicalText(NativeBrokerJSON::parse(toBytes(Repo::offerFor(preview, now).dump()))));
    EXPECT_EQ(plan.offerSHA256, sha256Hex(ByteView(plan.offerBytes)));
    EXPECT_EQ(plan.previewDigest, preview.digest);
    EXPECT_EQ(plan.snapshotSHA256, S::inspect(repo.root(), now).snapshotSHA256);
    EXPECT_EQ(plan.offeredAt, now);
    EXPECT_EQ(plan.authStatus, "unverified");
    EXPECT_FALSE(plan.published || plan.hostReceived || plan.providerEffectProven || plan.instructionIsGrant ||
                 plan.automaticRetryAllowed);

    // Same offer bytes, another token: another plan digest.
    const Publication::Plan again = Publication::prepare(preview, now);
    EXPECT_EQ(again.offerBytes, plan.offerBytes);
    EXPECT_NE(again.token, plan.token);
    EXPECT_NE(again.digest, plan.digest);

    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
        EXPECT_THROW_CASE((void)Publication::prepare(preview, bad), Failure::stalePlan);
    }
}

// A published offer is the only new file: the plan's bytes, 0600, one link, and the folder
// shows the snapshot the plan expected.
TEST_F(NativeHandoffPublicationTest, PublishesTheOffer) {
    const auto before = test::folderNames(repo.receipts());
    const Publication::Plan plan = Publication::prepare(preview, now);
    const Publication::Receipt receipt = Publication::execute(plan, plan.digest, now + 1);
    EXPECT_EQ(receipt.status, "offered_local");
    EXPECT_EQ(receipt.planSHA256, plan.digest);
    EXPECT_EQ(receipt.offerSHA256, plan.offerSHA256);
    EXPECT_EQ(receipt.fileName, plan.fileName);
    EXPECT_EQ(receipt.snapshotSHA256, plan.expectedSnapshotSHA256);
    EXPECT_TRUE(receipt.sourceClaimUntrusted);
    EXPECT_FALSE(receipt.hostReceived || receipt.providerEffectProven || receipt.instructionIsGrant ||
                 receipt.automaticRetryAllowed || receipt.historyAuthenticated || receipt.sessionLivenessProven);

    auto after = before;
    after.insert(plan.fileName);
    EXPECT_EQ(test::folderNames(repo.receipts()), after);
    EXPECT_EQ(test::readFile(repo.receipts() / plan.fileName), toString(plan.offerBytes));
    struct stat st {};
    ASSERT_EQ(::lstat((repo.receipts() / plan.fileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(st.st_nlink, 1U);
    EXPECT_EQ(S::inspect(repo.root(), now + 1).snapshotSHA256, plan.expectedSnapshotSHA256);

    // The same plan again, and a new plan for the same task, are refused.
    EXPECT_ANY_THROW((void)Publication::execute(plan, plan.digest, now + 2));
    EXPECT_THROW_CASE((void)Publication::prepare(preview, now + 2), Failure::existingOffer);
    EXPECT_EQ(test::folderNames(repo.receipts()), after);
}

// The approval must be the plan's digest exactly, and the time within 900 s after the plan's.
TEST_F(NativeHandoffPublicationTest, ApprovalAndPlanLifetime) {
    const double at = Repo::now;
    const Publication::Plan plan = Publication::prepare(preview, at);
    std::string upper = plan.digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const auto before = test::folderNames(repo.receipts());
    EXPECT_THROW_CASE((void)Publication::execute(plan, upper, at), Failure::approvalRequired);
    for (const double late : {at + 900.001, at - 0.001, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(late);
        EXPECT_THROW_CASE((void)Publication::execute(plan, plan.digest, late), Failure::stalePlan);
    }
    EXPECT_EQ(test::folderNames(repo.receipts()), before);
    EXPECT_EQ(Publication::execute(plan, plan.digest, at + 900).fileName, plan.fileName);
}

// A plan edited after prepare is refused under the approved digest, whatever field changed:
// nothing is written and the folder stays as it was.
TEST_F(NativeHandoffPublicationTest, EditedPlanIsRefused) {
    const std::string otherToken(24, 'a');
    const struct Row {
        const char* label;
        std::function<void(Publication::Plan&)> edit;
    } rows[] = {
        {"forged offer bytes", [](Publication::Plan& p) { p.offerBytes = toBytes(R"({"forged":true})"); }},
        {"forged offer with its digest",
         [](Publication::Plan& p) {
             p.offerBytes = toBytes(R"({"forged":true})");
             p.offerSHA256 = sha256Hex(ByteView(p.offerBytes));
         }},
        {"other offer time",
         [](Publication::Plan& p) {
             p.offeredAt += 600;
             p.offerBytes = NativeBrokerJSON::canonical(NativeBrokerStep::offerRecord(p.preview, p.offeredAt));
             p.offerSHA256 = sha256Hex(ByteView(p.offerBytes));
         }},
        {"other token and name",
         [&](Publication::Plan& p) {
             p.token = otherToken;
             p.fileName = "offer-" + otherToken + ".json";
         }},
        {"other token only", [&](Publication::Plan& p) { p.token = otherToken; }},
        {"other file name", [&](Publication::Plan& p) { p.fileName = "offer-" + otherToken + ".json"; }},
        {"other expected snapshot", [](Publication::Plan& p) { p.expectedSnapshotSHA256 = std::string(64, 'b'); }},
        {"other repository root", [&](Publication::Plan& p) { p.repositoryRoot = sandbox.work() / "elsewhere"; }},
        {"other preview digest", [](Publication::Plan& p) { p.previewDigest = std::string(64, 'c'); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Publication::Plan plan = Publication::prepare(preview, now);
        const std::string approved = plan.digest;
        row.edit(plan);
        const auto before = test::folderBytes(repo.receipts());
        EXPECT_THROW_CASE((void)Publication::execute(plan, approved, now), Failure::approvalRequired);
        EXPECT_EQ(test::folderBytes(repo.receipts()), before);
    }
}

// An offer of the task and contract for any target is existingOffer.
TEST_F(NativeHandoffPublicationTest, ExistingOffer) {
    nlohmann::json other = Repo::offerFor(preview, now - 2000);
    other["target_host"] = "gemini";
    other["target_session_sha256"] = std::string(64, '9');
    (void)repo.writeRecord(other, Repo::selector(1));
    EXPECT_THROW_CASE((void)Publication::prepare(preview, now), Failure::existingOffer);
}

// A folder of 1023 records takes an offer; 1024 records are capacity.
TEST_F(NativeHandoffPublicationTest, Capacity) {
    test::fillWithObservations(repo, 1023);
    const Publication::Plan plan = Publication::prepare(preview, now);
    EXPECT_EQ(S::inspect(repo.root(), now).recordCount, 1023);
    EXPECT_NO_THROW((void)Publication::execute(plan, plan.digest, now));
    EXPECT_EQ(S::inspect(repo.root(), now).recordCount, 1024);

    fs::remove(repo.receipts() / plan.fileName);
    test::fillWithObservations(repo, 1024);
    EXPECT_THROW_CASE((void)Publication::prepare(preview, now), Failure::capacity);
}

// Another process holding the folder's lock is busy at once; an observation added after
// prepare makes the plan stale. Nothing is written either way.
TEST_F(NativeHandoffPublicationTest, BusyAndStale) {
    const Publication::Plan plan = Publication::prepare(preview, now);
    const auto before = test::folderNames(repo.receipts());
    {
        test::LockHeldElsewhere holder(repo.receipts());
        ASSERT_TRUE(holder.held());
        EXPECT_THROW_CASE((void)Publication::execute(plan, plan.digest, now), PublicationFailure::busy);
    }
    EXPECT_EQ(test::folderNames(repo.receipts()), before);

    (void)repo.writeObservation(Repo::selector(5), repo.observation("gemini", "AfterAgent", std::string(64, 'e')));
    try {
        (void)Publication::execute(plan, plan.digest, now);
        ADD_FAILURE() << "a changed folder was published into";
    } catch (...) {
        const std::string failure = test::bridgeFailureCase(std::current_exception());
        EXPECT_TRUE(failure == "stale" || failure == "stalePlan") << failure;
    }
    auto withObservation = before;
    withObservation.insert("event-" + Repo::selector(5) + ".json");
    EXPECT_EQ(test::folderNames(repo.receipts()), withObservation);
}

// A fault at any system call of execute, or a hook throwing at any phase, is a typed error:
// before the publication starts nothing is written, after it commitUncertain; the offer's name
// never holds a partial file.
// The loop's parts run side by side under ctest.
class NativeHandoffPublicationFaults : public NativeHandoffPublicationTest,
                                       public ::testing::WithParamInterface<int> {};
TEST_P(NativeHandoffPublicationFaults, FaultsAndPhases) {
    const test::FaultLoopPart part{GetParam(), 6};
    const auto original = test::folderNames(repo.receipts());
    // Takes away a published offer, which a new plan would meet as existingOffer; anything else
    // left behind stays, so the next preparation shows that the folder still takes an offer.
    const auto restore = [&] {
        for (const std::string& name : test::folderNames(repo.receipts())) {
            if (!original.contains(name) && name.starts_with("offer-")) fs::remove(repo.receipts() / name);
        }
    };
    const auto judge = [&](const Publication::Plan& plan, const std::exception_ptr& error) {
        const std::string failure = test::bridgeFailureCase(error);
        EXPECT_NE(failure, "") << "untyped failure";
        EXPECT_EQ(test::pendingNames(repo.receipts()), std::set<std::string>{}) << failure;
        const fs::path offer = repo.receipts() / plan.fileName;
        if (failure != "commitUncertain") {
            EXPECT_EQ(test::folderNames(repo.receipts()), original) << failure;
        } else if (fs::exists(offer)) {
            EXPECT_EQ(test::readFile(offer), toString(plan.offerBytes));
        }
    };
    if (test::leftOutWithoutFaultHook()) return;
    int faults = 0;
    for (int nth = part.first();; nth += part.step()) {
        SCOPED_TRACE(nth);
        const Publication::Plan plan = Publication::prepare(preview, now);
        std::exception_ptr error;
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                (void)Publication::execute(plan, plan.digest, now);
            } catch (...) {
                error = std::current_exception();
            }
            fired = fault::fired();
        }
        if (!fired) {
            EXPECT_FALSE(error);
            break;
        }
        ++faults;
        if (error) {
            judge(plan, error);
        } else {
            // A fault the publication rides out still leaves exactly the planned offer.
            auto published = original;
            published.insert(plan.fileName);
            EXPECT_EQ(test::folderNames(repo.receipts()), published);
            EXPECT_EQ(test::readFile(repo.receipts() / plan.fileName), toString(plan.offerBytes));
        }
        restore();
    }
    EXPECT_GE(faults, part.shareOf(21));
    restore();
    EXPECT_EQ(test::folderNames(repo.receipts()), original);

    // The phases, once: in the first part.
    if (part.index != 0) return;
    for (const auto phase : {ExclusivePublication::Phase::temporaryCreated,
                             ExclusivePublication::Phase::temporaryWritten, ExclusivePublication::Phase::linked,
                             ExclusivePublication::Phase::temporaryRemoved, ExclusivePublication::Phase::verified}) {
        SCOPED_TRACE(static_cast<int>(phase));
        const Publication::Plan plan = Publication::prepare(preview, now);
        try {
            (void)Publication::execute(plan, plan.digest, now, [&](ExclusivePublication::Phase seen) {
                if (seen == phase) throw std::runtime_error("stop");
            });
            ADD_FAILURE() << "the hook did not stop the publication";
        } catch (...) {
            EXPECT_EQ(test::bridgeFailureCase(std::current_exception()), "commitUncertain");
            judge(plan, std::current_exception());
        }
        restore();
    }
}
INSTANTIATE_TEST_SUITE_P(Part, NativeHandoffPublicationFaults, ::testing::Range(0, 6));

} // namespace
} // namespace tavrix::NativeHandoffPublicationTests
