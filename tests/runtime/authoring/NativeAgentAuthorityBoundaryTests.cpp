// The authority gate: digests and receipts, the checks in their stage order, replays and reused
// keys, the ledger's damaged and linked files, faults in a write and two processes at once.
#include "AuthoringFixtures.hpp"
#include "GoalFixtures.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/authoring/NativeAgentAuthorityBoundaryRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerBound.hpp"
#include "support/LeftOutRows.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace test::authoring;
using BoundaryRuntime = NativeAgentAuthorityBoundaryRuntime;
using BoundaryFailure = NativeAgentAuthorityBoundaryError;
using BoundaryRequest = NativeAgentAuthorityBoundaryRequest;
using BoundaryReceipt = NativeAgentAuthorityBoundaryReceipt;

// This one handle is both the default ceiling of runtimes and requests and the requirement given
// to drafts without a definition, so a default request lies within its ceiling unless a test
// changes it.
const std::vector<std::string> localRead{"authority.local.read"};

// The request a caller builds from a goal receipt and the draft's current revision.
BoundaryRequest boundaryRequestFor(const NativeAgentGoalConfirmationReceipt& goal,
                                   const NativeAgentDefinitionDraftRevision& current,
                                   std::vector<std::string> ceiling = localRead, std::string key = "boundary.key",
                                   std::string requestedAt = "2025-01-31T12:10:00Z") {
    const auto& body = current.body;
    NativeAgentAuthorityCurrentDraftBinding binding;
    binding.draftID = body.draftID;
    binding.revision = current.revision;
    binding.draftDigest = current.revisionDigest;
    binding.ownerHandle = body.ownerHandle;
    // The binding's contract digest is recomputed from the draft's own text, with the success
    // criteria wrapped in a one-item list, while the expected digest further down comes from the
    // goal receipt. The two agree as long as the draft still says what the goal was bound to.
    binding.goalContractDigest =
        NativeAgentGoalConfirmationRuntime::goalContractDigest(body.ownerHandle, body.goal, {body.successCriteria});
    binding.permissionManifestDigest = body.permissionManifestDigest;
    binding.stopRuleDigest = BoundaryRuntime::stopRuleDigest(body.stopRule);
    binding.peerAgentRefs = body.collaboration.peerAgentRefs;
    binding.handoffActionHandle = body.collaboration.handoffActionHandle;
    binding.evidenceCloseoutHandles = body.collaboration.evidenceCloseoutHandles;
    if (body.portableDefinition) {
        binding.authorityRequirements = body.portableDefinition->authorityRequirements;
        binding.entryActionHandle = body.portableDefinition->entryActionHandle;
        binding.definitionDigest = body.portableDefinition->definitionDigest;
        binding.uopRootCorrelationID = body.portableDefinition->uopRootCorrelationID;
    } else {
        binding.authorityRequirements = localRead;
        binding.entryActionHandle = "action.start";
        binding.definitionDigest = std::string(64, 'd');
        binding.uopRootCorrelationID = "uop.alpha";
    }
    // The digest is taken before the call because function arguments are evaluated in no fixed
    // order: written inline, it could read `ceiling` after the move had emptied it.
    const std::string ceilingDigest = BoundaryRuntime::handleDigest(ceiling);
    // Every expected value is copied from the goal receipt itself, so a fresh request agrees with
    // its goal and a test can break one side at a time.
    return BoundaryRequest(goal, goal.confirmationDigest, goal.goalContractDigest, goal.ownerHandle, goal.draftID,
                           goal.revision, goal.draftDigest, binding, std::move(ceiling), ceilingDigest, std::move(key),
                           "corr.boundary", std::move(requestedAt));
}

class AuthorityBoundary : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data"; }
    fs::path ledgerFile() const { return root() / BoundaryRuntime::ledgerFileName; }
    // Each call builds a new runtime over the same root. A replay between two calls therefore has
    // to come from the files, not from the members of an object kept in between.
    BoundaryRuntime runtime(std::vector<std::string> ceiling = localRead) const {
        return BoundaryRuntime(root(), std::move(ceiling));
    }
    NativeAgentDefinitionDraftRuntime drafts() const { return NativeAgentDefinitionDraftRuntime(root(), clock); }

    // A goal-bound draft `id` made from `input` and the request for it.
    BoundaryRequest boundDraftRequest(NativeAgentDefinitionDraftInput input = completeDraft(),
                                      std::vector<std::string> ceiling = localRead) const {
        const std::string id = input.draftID;
        (void)drafts().createDraft(input);
        // The current draft is read after the goal is bound, and the request keeps that revision.
        // A later replaceDraft leaves the request behind the store, which StaleDrafts and Replays
        // rely on. The third argument carries the draft's id, so two drafts under one root get
        // different values.
        const auto goal = boundGoal(root(), id, "goal." + id);
        return boundaryRequestFor(goal, drafts().currentDraft(id), std::move(ceiling));
    }

    // This looks only at direct entries of the data root and matches the prefix anywhere in a
    // name. The root has to exist already, because the directory iterator throws when it does not.
    void expectNoBoundaryTemporary() const {
        for (const auto& entry : fs::directory_iterator(root())) {
            EXPECT_EQ(entry.path().filename().string().find(".native-agent-authority-boundaries-"), std::string::npos)
                << entry.path();
        }
    }

    // Only the draft store is given this clock. The boundary runtime takes its time from the
    // request: a receipt's checkedAt is the text of requestedAt.
    test::FakeClock clock{januaryNoon()};
};

// Handle lists are digested sorted; the stop rule as one JSON string.
TEST(AuthorityDigests, KnownValues) {
    // The literal pins the exact bytes that are digested. A comparison such as the next one has
    // the same function on both sides and would still hold if the format changed.
    EXPECT_EQ(BoundaryRuntime::handleDigest(localRead),
              "45f583b35b38b1493ffde04cdfb2bdca01d2bc2e2dedd8112da612a02929eb8b");
    // Because the digest ignores order, it cannot tell a reversed ceiling from a sorted one.
    // CeilingOrderAndMissingDrafts shows that the list itself is compared as well.
    EXPECT_EQ(BoundaryRuntime::handleDigest({"b.read", "a.read"}), BoundaryRuntime::handleDigest({"a.read", "b.read"}));
    // An empty list has a digest of its own, that of an empty JSON array. A receipt without peers
    // carries this value and not an empty string.
    EXPECT_EQ(BoundaryRuntime::handleDigest({}), PlatformJSON::compactSortedSHA256(nlohmann::json::array()));
    EXPECT_EQ(BoundaryRuntime::stopRuleDigest("Stop after one report."),
              "c02eac420c28b1280306e20cb640e9be1e99c8ced7a50370f1f583166e0af842");
    // The first row names std::tuple so that the element type of the list can be deduced; the
    // braced rows after it convert to that type.
    for (auto [label, text, valid] : {std::tuple{"utc", "2025-01-31T12:00:00Z", true},
                                      {"offset", "2025-01-31T12:00:00+09:00", true},
                                      {"fraction", "2025-01-31T12:00:00.5Z", false},
                                      {"date only", "2025-01-31", false}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(BoundaryRuntime::validTimestamp(text), valid);
    }
}

// A passed check: the receipt's 32 keys, its 42-character id and hand-off state, its digests,
// and the ledger's two maps.
TEST_F(AuthorityBoundary, ReceiptOfPassedCheck) {
    const auto request = boundDraftRequest();
    const auto receipt = runtime().validateAuthorityBoundary(request);
    const nlohmann::json json = receipt;
    // The key counts fail as soon as a field is added to or dropped from the JSON form, and the
    // round trip below checks that reading restores what writing put out. A new receipt field
    // means updating both the count and the two conversions.
    EXPECT_EQ(json.size(), 32u);
    EXPECT_EQ(json["no_effect"].size(), 15u);
    EXPECT_EQ(json.get<BoundaryReceipt>(), receipt);
    EXPECT_EQ(receipt.receiptID.size(), 42u);
    // The prefix has 18 characters and 24 digits of the request digest follow, which makes the 42
    // checked above. Requests with different digests thus get different ids unless those 24 digits
    // coincide.
    EXPECT_EQ(receipt.receiptID, "authority-checked-" + receipt.requestDigest.substr(0, 24));
    EXPECT_EQ(receipt.requestDigest, PlatformJSON::compactSortedSHA256(nlohmann::json(request)));
    // The fixture draft names a peer, hence the bounded state. The second half of this test
    // empties the peer list and gets "disabled_no_peer".
    EXPECT_EQ(receipt.handoffState, "handoff_bounded");
    EXPECT_EQ(receipt.status, "authority_checked");
    EXPECT_EQ(receipt.event, "agent.authority_checked");
    EXPECT_EQ(receipt.stateBefore, "goal_bound");
    EXPECT_EQ(receipt.checkedAt, "2025-01-31T12:10:00Z");
    EXPECT_EQ(receipt.goalConfirmationReceiptID, request.goalConfirmationReceipt.receiptID);
    EXPECT_EQ(receipt.authorityRequirementsDigest, BoundaryRuntime::handleDigest(localRead));
    EXPECT_TRUE(BoundaryRuntime::verifyReceipt(receipt));
    EXPECT_EQ(nlohmann::json(request).size(), 16u);
    EXPECT_EQ(nlohmann::json(request.currentDraftBinding).size(), 14u);
    EXPECT_EQ(nlohmann::json(request).get<BoundaryRequest>(), request);

    const std::string bytes = test::readFile(ledgerFile());
    const auto ledger = nlohmann::json::parse(bytes);
    // Writing the parsed ledger again gives the same bytes, so the file is compact JSON with
    // sorted keys and nothing after it. Tests that edit a ledger write it back in the same form.
    EXPECT_EQ(PlatformJSON::compactSorted(ledger), bytes);
    EXPECT_EQ(ledger.size(), 2u);
    // Both maps use the idempotency key. The stored digest tells whether a later request under
    // that key is the same one, and the stored receipt is what a replay returns.
    EXPECT_EQ(ledger["receipts"]["boundary.key"], json);
    EXPECT_EQ(ledger["requestDigests"]["boundary.key"], receipt.requestDigest);
    EXPECT_EQ(test::fileMode(ledgerFile()), 0600u);
    EXPECT_EQ(test::fileMode(root() / BoundaryRuntime::lockFileName), 0600u);

    auto alone = completeDraft("agent.alone");
    alone.collaboration.peerAgentRefs = {};
    auto loneRequest = boundDraftRequest(alone);
    // boundaryRequestFor gives each request the key "boundary.key", which the ledger already holds
    // for the first draft. Left as it is, this different request would be a replay conflict.
    loneRequest.idempotencyKey = "boundary.alone";
    const auto lone = runtime().validateAuthorityBoundary(loneRequest);
    EXPECT_EQ(lone.handoffState, "disabled_no_peer");
    EXPECT_EQ(lone.peerAgentRefsDigest, BoundaryRuntime::handleDigest({}));
}

// Requests equal but for requested_at differ in every request-bound field and share the
// authority boundary digest.
TEST_F(AuthorityBoundary, RequestedAtBindsOnlyTheRequest) {
    const auto request = boundDraftRequest();
    auto later = request;
    later.requestedAt = "2025-01-31T12:11:00Z";
    // makeReceipt is called directly, so neither request goes through the ledger. There the second
    // would meet the first one's key and be refused as a conflict before there was a receipt to
    // compare.
    const auto a = BoundaryRuntime::makeReceipt(request, BoundaryRuntime::requestDigest(request));
    const auto b = BoundaryRuntime::makeReceipt(later, BoundaryRuntime::requestDigest(later));
    EXPECT_NE(a.requestDigest, b.requestDigest);
    EXPECT_NE(a.receiptID, b.receiptID);
    EXPECT_NE(a.checkedAt, b.checkedAt);
    EXPECT_NE(a.boundaryReceiptDigest, b.boundaryReceiptDigest);
    // The time of the request stays out of this digest, so two checks of the same boundary made at
    // different times can be recognised as equal by it.
    EXPECT_EQ(a.authorityBoundaryDigest, b.authorityBoundaryDigest);
}

// Any changed field fails verification; re-digested, the fixed rules still refuse it, and the
// hand-off state is not tied to the peers digest.
TEST_F(AuthorityBoundary, VerifyReceipt) {
    const auto request = boundDraftRequest();
    const auto receipt = BoundaryRuntime::makeReceipt(request, BoundaryRuntime::requestDigest(request));
    // The flag separates two kinds of protection. False means a fixed rule refuses the value
    // whatever the digest says; true means the digest alone notices the change, so the receipt
    // verifies again once the digest is recomputed.
    struct Row {
        const char* label;
        std::function<void(BoundaryReceipt&)> change;
        bool passesOnceRedigested;
    };
    const std::vector<Row> rows{
        {"replayed", [](auto& r) { r.receiptReplayed = true; }, false},
        {"revision 0", [](auto& r) { r.revision = 0; }, false},
        {"fractional checked_at", [](auto& r) { r.checkedAt = "2025-01-31T12:00:00.5Z"; }, false},
        {"no-effect flag", [](auto& r) { r.noEffect.handoffDispatched = true; }, false},
        {"hand-off state", [](auto& r) { r.handoffState = "handoff_open"; }, false},
        {"owner", [](auto& r) { r.ownerHandle = "owner.other"; }, true},
        {"bounded without peers",
         [](auto& r) {
             // The receipt holds a digest of the peers and not the list. The state is already
             // "handoff_bounded" for this draft, so what really changes is the digest, which now
             // stands for an empty list.
             r.handoffState = "handoff_bounded";
             r.peerAgentRefsDigest = BoundaryRuntime::handleDigest({});
         },
         true},
        {"digest itself", [](auto& r) { r.boundaryReceiptDigest = std::string(64, '0'); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto changed = receipt;
        row.change(changed);
        EXPECT_FALSE(BoundaryRuntime::verifyReceipt(changed));
        // Recomputing the digest removes the mismatch and leaves the fixed rules as the sole
        // reason to refuse. For the row that overwrites the digest itself, this restores the
        // original receipt.
        changed.boundaryReceiptDigest = BoundaryRuntime::boundaryReceiptDigest(changed);
        EXPECT_EQ(BoundaryRuntime::verifyReceipt(changed), row.passesOnceRedigested);
    }
}

// The checks in stage order, each row breaking one thing of a request that would pass.
TEST_F(AuthorityBoundary, StageChecks) {
    const auto request = boundDraftRequest();
    // Changing the goal receipt breaks its own digest, and the request carries a second copy as
    // the expected one. Both are renewed after the change, in this order, so that the row tests
    // the goal's state and not a digest mismatch.
    const auto redigestedGoal = [](BoundaryRequest& r,
                                   const std::function<void(NativeAgentGoalConfirmationReceipt&)>& change) {
        change(r.goalConfirmationReceipt);
        r.goalConfirmationReceipt.confirmationDigest =
            NativeAgentGoalConfirmationRuntime::confirmationDigest(r.goalConfirmationReceipt);
        r.expectedConfirmationDigest = r.goalConfirmationReceipt.confirmationDigest;
    };
    struct Row {
        const char* label;
        std::function<void(BoundaryRequest&)> change;
        BoundaryFailure expected;
    };
    // The expected errors follow the stages: the form of the request, the goal receipt, the
    // expectations against goal and binding, the ceiling, the requirements, and last the stored
    // draft. That is why staleDraft appears in two places. A new row belongs beside the others of
    // its stage.
    const std::vector<Row> rows{
        {"operation", [](auto& r) { r.operation = "validate"; }, BoundaryFailure::invalidRequest},
        {"expected revision 0", [](auto& r) { r.expectedRevision = 0; }, BoundaryFailure::invalidRequest},
        {"fractional requested_at", [](auto& r) { r.requestedAt = "2025-01-31T12:00:00.5Z"; },
         BoundaryFailure::invalidRequest},
        {"key not an identifier", [](auto& r) { r.idempotencyKey = "Key"; }, BoundaryFailure::invalidRequest},
        {"digest form", [](auto& r) { r.currentDraftBinding.stopRuleDigest = "ABC"; }, BoundaryFailure::invalidRequest},
        {"no close-out handle", [](auto& r) { r.currentDraftBinding.evidenceCloseoutHandles = {}; },
         BoundaryFailure::invalidRequest},
        {"peer twice",
         [](auto& r) {
             r.currentDraftBinding.peerAgentRefs = {"agent.peer", "agent.peer"};
         },
         BoundaryFailure::invalidRequest},
        {"33 peers",
         [](auto& r) {
             // The names run from "agent.p0" to "agent.p32" and all differ, so it is the count
             // that is refused and not a repeated peer as in the row above.
             r.currentDraftBinding.peerAgentRefs.clear();
             for (int i = 0; i < 33; ++i)
                 r.currentDraftBinding.peerAgentRefs.push_back("agent.p" + std::to_string(i));
         },
         BoundaryFailure::invalidRequest},
        {"empty ceiling", [](auto& r) { r.authorityCeiling = {}; }, BoundaryFailure::invalidRequest},
        {"goal digest broken", [](auto& r) { r.goalConfirmationReceipt.correlationID = "corr.changed"; },
         BoundaryFailure::invalidGoalReceipt},
        {"goal state after", [&](auto& r) { redigestedGoal(r, [](auto& g) { g.stateAfter = "goal_previewed"; }); },
         BoundaryFailure::invalidGoalReceipt},
        {"expected owner", [](auto& r) { r.expectedOwnerHandle = "owner.other"; }, BoundaryFailure::staleDraft},
        {"binding revision", [](auto& r) { r.currentDraftBinding.revision = 2; }, BoundaryFailure::staleDraft},
        {"binding goal contract", [](auto& r) { r.currentDraftBinding.goalContractDigest = std::string(64, '1'); },
         BoundaryFailure::staleDraft},
        {"ceiling other",
         [](auto& r) {
             // The digest is renewed to fit the new list, so the request agrees with itself and
             // differs only from the ceiling the runtime holds. The next row does the opposite:
             // right list, wrong digest.
             r.authorityCeiling = {"authority.local.write"};
             r.authorityCeilingDigest = BoundaryRuntime::handleDigest(r.authorityCeiling);
         },
         BoundaryFailure::authorityCeilingMismatch},
        {"ceiling digest", [](auto& r) { r.authorityCeilingDigest = std::string(64, '2'); },
         BoundaryFailure::authorityCeilingMismatch},
        {"requires write",
         [](auto& r) {
             // One of the two handles lies within the ceiling, and that is not enough: a single
             // requirement outside it refuses the whole request. The ceiling fields stay
             // untouched, so the stage before this one passes.
             r.currentDraftBinding.authorityRequirements = {"authority.local.read", "authority.local.write"};
         },
         BoundaryFailure::authorityExceeded},
        {"entry action", [](auto& r) { r.currentDraftBinding.entryActionHandle = "action.other"; },
         BoundaryFailure::staleDraft},
        {"stop rule", [](auto& r) { r.currentDraftBinding.stopRuleDigest = BoundaryRuntime::stopRuleDigest("x"); },
         BoundaryFailure::staleDraft},
        {"closeout", [](auto& r) { r.currentDraftBinding.evidenceCloseoutHandles = {"evidence.other"}; },
         BoundaryFailure::staleDraft},
        {"peers", [](auto& r) { r.currentDraftBinding.peerAgentRefs = {}; }, BoundaryFailure::staleDraft},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from a new copy of the good request, so the changes do not add up and
        // the error belongs to this row's change.
        auto changed = request;
        row.change(changed);
        EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(changed), row.expected);
    }
    // None of the refusals above wrote a ledger, so a refused check does not use up its key. The
    // request below still carries "boundary.key" and passes under it.
    EXPECT_FALSE(fs::exists(ledgerFile()));

    // "+09:00" is a timestamp too.
    auto offset = request;
    // 21:10 at nine hours ahead is the same instant as the default 12:10 UTC. The receipt keeps
    // the text as it was sent and does not convert it.
    offset.requestedAt = "2025-01-31T21:10:00+09:00";
    EXPECT_EQ(runtime().validateAuthorityBoundary(offset).checkedAt, "2025-01-31T21:10:00+09:00");
}

// The ceiling a runtime holds is sorted, so requests list it ascending; a requirement outside
// it is refused before the draft store is read, even for a draft that is not there.
TEST_F(AuthorityBoundary, CeilingOrderAndMissingDrafts) {
    // The draft itself still requires "authority.local.read", while the request claims a ceiling
    // of two other handles. Such a request can match the ceiling of `twoEntries` and then fail on
    // the requirement.
    const auto request = boundDraftRequest(completeDraft(), {"a.read", "b.read"});
    const auto twoEntries = runtime({"b.read", "a.read"});
    EXPECT_EQ(twoEntries.injectedAuthorityCeiling(), (std::vector<std::string>{"a.read", "b.read"}));
    // Past the ceiling's stage, "authority.local.read" lies outside it.
    EXPECT_THROW_CASE((void)twoEntries.validateAuthorityBoundary(request), BoundaryFailure::authorityExceeded);
    auto reversed = request;
    // The ceiling digest is left alone and is still right, since digests ignore order. The refusal
    // therefore comes from comparing the lists item by item.
    reversed.authorityCeiling = {"b.read", "a.read"};
    EXPECT_THROW_CASE((void)twoEntries.validateAuthorityBoundary(reversed), BoundaryFailure::authorityCeilingMismatch);
    // A runtime can be built with an empty ceiling but then passes no new request: one with
    // handles in its ceiling does not match, and one with an empty ceiling is already refused for
    // its form.
    EXPECT_THROW_CASE((void)runtime({}).validateAuthorityBoundary(request), BoundaryFailure::authorityCeilingMismatch);

    // A definition that needs only "b.read" passes the whole check under the same runtime.
    auto readsB = completeDraft("agent.reads.b");
    readsB.portableDefinition->authorityRequirements = {"b.read"};
    // The digest is recomputed after the requirements change, so that the definition still carries
    // the digest of its own contents when the draft is created and its binding is built.
    readsB.portableDefinition->definitionDigest =
        NativeAgentDefinitionDraftRuntime::canonicalDefinitionDigest(*readsB.portableDefinition);
    auto readsBRequest = boundDraftRequest(readsB, {"a.read", "b.read"});
    readsBRequest.idempotencyKey = "boundary.reads.b";
    const auto passed = twoEntries.validateAuthorityBoundary(readsBRequest);
    EXPECT_TRUE(BoundaryRuntime::verifyReceipt(passed));
    EXPECT_EQ(passed.authorityCeilingDigest, BoundaryRuntime::handleDigest({"b.read", "a.read"}));
    readsBRequest.authorityCeiling = {"b.read", "a.read"};
    // The ledger now holds a receipt under "boundary.reads.b". A new key keeps that record out of
    // the way, so the answer is about the order of the ceiling and not about a reused key.
    readsBRequest.idempotencyKey = "boundary.reads.b.reversed";
    EXPECT_THROW_CASE((void)twoEntries.validateAuthorityBoundary(readsBRequest),
                      BoundaryFailure::authorityCeilingMismatch);

    // A goal receipt, expectations and binding for a draft the store does not hold.
    auto missing = boundaryRequestFor(request.goalConfirmationReceipt, drafts().currentDraft("agent.draft"));
    auto& goal = missing.goalConfirmationReceipt;
    goal.draftID = "agent.missing";
    // The draft's name has to be changed before the digest is taken, and the expected copy follows
    // it. With the goal, the expectation and the binding all naming the same draft, the request
    // agrees with itself and gets as far as the store.
    goal.confirmationDigest = NativeAgentGoalConfirmationRuntime::confirmationDigest(goal);
    missing.expectedConfirmationDigest = goal.confirmationDigest;
    missing.expectedDraftID = "agent.missing";
    missing.currentDraftBinding.draftID = "agent.missing";
    // The draft store's own error type comes through unchanged, so callers of this check have to
    // handle two error enumerations.
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(missing),
                      NativeAgentDefinitionDraftRuntimeError::draftNotFound);
    missing.currentDraftBinding.authorityRequirements = {"authority.local.read", "authority.local.write"};
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(missing), BoundaryFailure::authorityExceeded);
}

// A draft replaced since its goal was bound, or one without a definition, is stale.
TEST_F(AuthorityBoundary, StaleDrafts) {
    // The draft is replaced by one with the same contents, so it is the new revision that makes
    // this request stale and not a difference in the text.
    const auto request = boundDraftRequest();
    (void)drafts().replaceDraft("agent.draft", 1, completeDraft());
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(request), BoundaryFailure::staleDraft);

    auto bare = completeDraft("agent.bare");
    bare.portableDefinition.reset();
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(boundDraftRequest(bare)), BoundaryFailure::staleDraft);
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

// Replays: the same request returns the stored receipt with no check, even after the draft moved;
// the key with another request conflicts; an edited stored receipt is invalid; nothing changes.
TEST_F(AuthorityBoundary, Replays) {
    const auto request = boundDraftRequest();
    const auto receipt = runtime().validateAuthorityBoundary(request);
    (void)drafts().replaceDraft("agent.draft", 1, completeDraft());
    // A new check would now fail with staleDraft, as StaleDrafts shows. Getting the receipt back
    // means that the ledger is asked before the draft is compared.
    EXPECT_EQ(runtime().validateAuthorityBoundary(request), receipt);
    const std::string bytes = test::readFile(ledgerFile());
    const auto ledger = nlohmann::json::parse(bytes);
    EXPECT_EQ(ledger["receipts"].size(), 1u);
    EXPECT_EQ(ledger["requestDigests"].size(), 1u);

    auto later = request;
    // The draft has moved on as well, yet the answer is replayConflict and not staleDraft: a known
    // key is settled before the draft is looked at.
    later.requestedAt = "2025-01-31T12:11:00Z";
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(later), BoundaryFailure::replayConflict);
    EXPECT_EQ(test::readFile(ledgerFile()), bytes);

    auto edited = ledger;
    // Only the stored receipt is edited; the request digest beside it still matches. The request
    // thus counts as a replay, and the receipt then fails its own verification and is not
    // returned.
    edited["receipts"]["boundary.key"]["owner_handle"] = "owner.other";
    test::writeFile(ledgerFile(), PlatformJSON::compactSorted(edited));
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(request), BoundaryFailure::storedReceiptInvalid);

    // A replayed receipt is never one: re-digested, it still fails.
    auto replayed = receipt;
    replayed.receiptReplayed = true;
    replayed.boundaryReceiptDigest = BoundaryRuntime::boundaryReceiptDigest(replayed);
    EXPECT_FALSE(BoundaryRuntime::verifyReceipt(replayed));
}

// Damaged, linked or planted ledgers fail every call and stay as they were.
TEST_F(AuthorityBoundary, DamagedLedgers) {
    const auto request = boundDraftRequest();
    // The brackets balance, so this is well-formed JSON with a value of the wrong type. Code that
    // recursed once per level would need 100,000 nested calls here; the check has to end in a
    // typed error instead.
    const std::string deeplyNested =
        R"({"receipts":{},"requestDigests":{"k":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    // The pairs hold plain character pointers, so `deeplyNested` has to be a named string that
    // outlives the loop. An empty file counts as damage, whereas a missing one is simply created
    // by the first passed check.
    for (auto [label, content] : {std::pair{"empty", ""},
                                  {"not JSON", "[1,"},
                                  {"no requestDigests", R"({"receipts":{}})"},
                                  {"receipt missing keys", R"({"receipts":{"k":{"schema":"s"}},"requestDigests":{}})"},
                                  {"nested 100,000 deep", deeplyNested.c_str()}}) {
        SCOPED_TRACE(label);
        test::writeFile(ledgerFile(), content);
        EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(request), BoundaryFailure::durabilityFailure);
        // A damaged ledger is neither repaired nor started afresh, since that would lose the keys
        // already used and let them be taken again.
        EXPECT_EQ(test::readFile(ledgerFile()), content);
    }
    const fs::path elsewhere = sandbox.work() / "elsewhere.json";
    // The target is a valid empty ledger, so its contents give no reason to refuse and the link
    // alone is what fails.
    test::writeFile(elsewhere, R"({"receipts":{},"requestDigests":{}})");
    fs::remove(ledgerFile());
    fs::create_symlink(elsewhere, ledgerFile());
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(request), BoundaryFailure::unsafeFilesystem);
    fs::remove(ledgerFile());
    // To a file status call a hard link is an ordinary regular file. What sets it apart from a
    // ledger of its own is a link count of 2.
    fs::create_hard_link(elsewhere, ledgerFile());
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(request), BoundaryFailure::unsafeFilesystem);
}

// A failing system call gives a typed error and leaves no temporary; before the rename the old
// ledger stays, after it the new one is in place and replays.
TEST_F(AuthorityBoundary, FaultsKeepTheOldLedger) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto first = boundDraftRequest();
    (void)runtime().validateAuthorityBoundary(first);
    const std::string before = test::readFile(ledgerFile());
    auto second = first;
    // Only the key differs, so this request passes the same checks but has no stored receipt and
    // must write the ledger.
    second.idempotencyKey = "boundary.second";
    forEachGateFault<BoundaryFailure>(
        [&] { (void)runtime().validateAuthorityBoundary(second); },
        [&](bool threw) {
            // Temporaries are looked for before the retry below, because a later call clears away
            // leftovers itself and would hide one.
            expectNoBoundaryTemporary();
            // An error does not prove that nothing was recorded: a call that fails after the
            // rename has already published its receipt. Repeating the same request is the right
            // answer, since it then replays.
            if (threw && test::readFile(ledgerFile()) != before) {
                EXPECT_NO_THROW((void)runtime().validateAuthorityBoundary(second)); // published: a replay
            }
            // Putting the old ledger back makes the key new again, so the next fault meets a call
            // that writes and not a replay.
            test::writeFile(ledgerFile(), before);
        });
    // The callback ends by restoring `before`, so this difference can come only from a call that
    // succeeded with no callback after it.
    EXPECT_NE(test::readFile(ledgerFile()), before);
}

// A checker killed at any system call leaves the old ledger or the new one, never a mix, and the
// next call finds no lock held, replays or records the receipt and leaves no temporary.
TEST_F(AuthorityBoundary, KilledCheckerLeavesOldOrNewLedger) {
    const auto first = boundDraftRequest();
    (void)runtime().validateAuthorityBoundary(first);
    const std::string before = test::readFile(ledgerFile());
    auto second = first;
    second.idempotencyKey = "boundary.killed";
    bool sawNew = false;
    const int kills = test::forEachKilledCall(
        [&] { test::writeFile(ledgerFile(), before); }, [&] { (void)runtime().validateAuthorityBoundary(second); },
        [&] {
            const auto json = nlohmann::json::parse(test::readFile(ledgerFile()));
            EXPECT_TRUE(json["receipts"].size() == 1u || json["receipts"].size() == 2u);
            // Equal sizes show that both maps reach the disk together, since a key in only one of
            // them would be half a record.
            EXPECT_EQ(json["receipts"].size(), json["requestDigests"].size());
            // This uses the file as the killed process left it. Read after the next call, the key
            // would be there in each round and the flag would prove nothing.
            sawNew = sawNew || json["receipts"].contains("boundary.killed");
            // The next call succeeds and takes away the killed writer's temporary.
            EXPECT_NO_THROW((void)runtime().validateAuthorityBoundary(second));
            // Here the search comes after the next call, unlike in the fault test: a killed
            // process cannot clean up after itself, so its temporary may remain until then.
            expectNoBoundaryTemporary();
        });
    // These two keep the test from passing without having tested anything: at least one kill
    // happened, and at least one came after the new ledger was in place. Without the fault hook
    // they are skipped.
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
        EXPECT_TRUE(sawNew);
    }
}

// Two processes checking under 50 new keys each keep all 100 receipts.
TEST_F(AuthorityBoundary, TwoProcessesKeepEveryReceipt) {
    constexpr int perProcess = 50;
    const auto request = boundDraftRequest();
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        for (int i = 0; i < perProcess; ++i) {
            auto keyed = request;
            // The keys run from "key.p0.0" to "key.p1.49", so none is a replay and each call must
            // add a record. If one process wrote back a ledger read before the other's write,
            // fewer than 100 would remain.
            keyed.idempotencyKey = "key.p" + std::to_string(process) + "." + std::to_string(i);
            (void)runtime().validateAuthorityBoundary(keyed);
        }
        return 0;
    }));
    const auto json = nlohmann::json::parse(test::readFile(ledgerFile()));
    EXPECT_EQ(json["receipts"].size(), 2u * perProcess);
    EXPECT_EQ(json["requestDigests"].size(), 2u * perProcess);
}

// Passed checks fill a ledger up to the bound, and it reads back whole; the one that would pass it
// is refused with durabilityFailure and the ledger's bytes unchanged. The default bound is 256 MiB:
// a file one byte larger is refused before it is read.
TEST_F(AuthorityBoundary, WritesStopAtTheLedgerBound) {
    // A small bound fills after a few writes, while the default would take far too long to reach
    // with receipts of this size.
    constexpr std::size_t bound = 32 * 1024;
    const BoundaryRuntime bounded(root(), localRead, bound);
    const auto first = boundDraftRequest();
    std::vector<BoundaryRequest> requests;
    std::vector<BoundaryReceipt> receipts;
    const auto checkNext = [&](int i) {
        char key[24];
        std::snprintf(key, sizeof key, "boundary.k%03d", i); // one width: every receipt is as long
        auto request = first;
        request.idempotencyKey = key;
        // The check runs before either list grows. When it throws at the bound, both lists keep
        // the same length and hold just the requests that passed, which the read-back relies on.
        receipts.push_back(bounded.validateAuthorityBoundary(request));
        requests.push_back(request);
    };
    const int taken = test::writeUntilRefused(ledgerFile(), bound, BoundaryFailure::durabilityFailure, checkNext);
    // This one is an assertion that stops the test, because the read-back below indexes both lists
    // by the same position.
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(taken));
    expectNoBoundaryTemporary();
    // A replay writes nothing, so each stored receipt can still be fetched from a ledger that has
    // no room for another.
    test::readBackEach(ledgerFile(), requests.size(),
                       [&](std::size_t i) { EXPECT_EQ(bounded.validateAuthorityBoundary(requests[i]), receipts[i]); });

    EXPECT_EQ(runtime().ledgerBound(), BoundaryRuntime::maximumLedgerBytes);
    EXPECT_EQ(BoundaryRuntime::maximumLedgerBytes, std::size_t{256} * 1024 * 1024);
    fs::resize_file(ledgerFile(), BoundaryRuntime::maximumLedgerBytes + 1); // sparse
    EXPECT_THROW_CASE((void)runtime().validateAuthorityBoundary(first), BoundaryFailure::durabilityFailure);
    EXPECT_EQ(fs::file_size(ledgerFile()), BoundaryRuntime::maximumLedgerBytes + 1);
}

} // namespace
} // namespace tavrix
