// The authority boundary check and its receipt ledger.
#include "runtime/authoring/NativeAgentAuthorityBoundaryRuntime.hpp"

#include "runtime/authoring/NativeAgentDefinition.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/ReceiptLedgerFile.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;
using AgentAuthorityBoundaryRuntime = NativeAgentAuthorityBoundaryRuntime;
using Request = NativeAgentAuthorityBoundaryRequest;
using Receipt = NativeAgentAuthorityBoundaryReceipt;
using AgentAuthorityBoundaryFailure = NativeAgentAuthorityBoundaryError;
using GoalRuntime = NativeAgentGoalConfirmationRuntime;
namespace D = JSONDecoding;
namespace Rules = NativeAgentDefinitionRules;

namespace {

using JSON = nlohmann::json;

// Passed to the parser as its nesting bound when the ledger file is read.
constexpr std::size_t maximumLedgerDepth = 32;
// The writer names its temporary file with this prefix and the cleanup in mutate() looks for the
// same one, so both have to use this constant for leftovers to be found.
constexpr std::string_view temporaryPrefix = ".native-agent-authority-boundaries-";

// Every check of the process takes turns on this one lock; it is not reentrant.
std::mutex& processLock() {
    // A function-local static is created on first use, and C++ guarantees that this happens once
    // even when several threads arrive together.
    static std::mutex lock;
    return lock;
}

// Works on its own copy, so comparing two lists without regard to order leaves the request and the
// draft untouched.
std::vector<std::string> sortedCopy(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Takes pointers because an initializer list of strings would copy each text. The pointers must
// not be null, as they are dereferenced without a test.
bool allIdentifiers(std::initializer_list<const std::string*> texts) {
    return std::all_of(texts.begin(), texts.end(), [](const std::string* t) { return Rules::isIdentifier(*t); });
}

bool allDigests(std::initializer_list<const std::string*> texts) {
    return std::all_of(texts.begin(), texts.end(), [](const std::string* t) { return isSha256Hex(*t); });
}

} // namespace

// Both maps use the idempotency key and are filled together. A receipt without a request digest
// cannot be matched to a retry, so validateAuthorityBoundary treats it as a conflict.
struct AgentAuthorityBoundaryRuntime::Ledger {
    std::map<std::string, Receipt> receipts;
    std::map<std::string, std::string> requestDigests;
};

// The ceiling is sorted once here, and validate() compares a request's list with it element by
// element. Given {"b", "a"}, the runtime keeps {"a", "b"}, and a request has to list it in that
// order. The user's root is looked up when no data root is passed.
AgentAuthorityBoundaryRuntime::NativeAgentAuthorityBoundaryRuntime(std::optional<fs::path> dataRoot,
                                                                   std::vector<std::string> authorityCeiling,
                                                                   std::size_t ledgerBound)
    : root_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()),
      ceiling_(sortedCopy(std::move(authorityCeiling))), ledgerBound_(ledgerBound) {}

bool AgentAuthorityBoundaryRuntime::validHandles(const std::vector<std::string>& handles, std::size_t minimum) {
    if (handles.size() < minimum || handles.size() > maximumHandles) return false;
    // A set drops repeats, so a smaller set means a duplicate: three handles with one repeated
    // leave two, and 2 != 3 refuses the list. The size bound above comes first and limits how much
    // is copied.
    if (std::set<std::string>(handles.begin(), handles.end()).size() != handles.size()) return false;
    return std::all_of(handles.begin(), handles.end(), [](const std::string& h) { return Rules::isIdentifier(h); });
}

// The order of the checks decides which error a request with several faults gets. Checks on the
// request's own content come first and the read of the draft store comes last. It runs inside
// mutate(), with the locks held and before the ledger is changed.
void AgentAuthorityBoundaryRuntime::validate(const Request& request) const {
    const auto& b = request.currentDraftBinding;
    const auto& goal = request.goalConfirmationReceipt;

    // Form.
    if (request.schema != schema || request.operation != "validate_authority_boundary" ||
        request.executionClass != "automatic_read_only" || request.expectedRevision < 1 || b.revision < 1 ||
        !validTimestamp(request.requestedAt) ||
        !allIdentifiers({&request.expectedOwnerHandle, &request.expectedDraftID, &request.idempotencyKey,
                         &request.correlationID, &b.draftID, &b.ownerHandle, &b.handoffActionHandle,
                         &b.entryActionHandle, &b.uopRootCorrelationID}) ||
        !allDigests({&request.expectedConfirmationDigest, &request.expectedGoalContractDigest,
                     &request.expectedDraftDigest, &request.authorityCeilingDigest, &b.draftDigest,
                     &b.goalContractDigest, &b.permissionManifestDigest, &b.stopRuleDigest, &b.definitionDigest}) ||
        !validHandles(b.peerAgentRefs, 0) || !validHandles(b.evidenceCloseoutHandles, 1) ||
        !validHandles(b.authorityRequirements, 1) || !validHandles(request.authorityCeiling, 1)) {
        fail(AgentAuthorityBoundaryFailure::invalidRequest);
    }

    // The goal receipt.
    if (!GoalRuntime::verifyReceipt(goal) || goal.status != "goal_bound" || goal.event != "agent.goal_bound" ||
        goal.stateBefore != "goal_previewed" || goal.stateAfter != "goal_bound") {
        fail(AgentAuthorityBoundaryFailure::invalidGoalReceipt);
    }

    // Expectations, goal receipt and binding agree.
    if (goal.confirmationDigest != request.expectedConfirmationDigest ||
        goal.goalContractDigest != request.expectedGoalContractDigest ||
        goal.ownerHandle != request.expectedOwnerHandle || goal.draftID != request.expectedDraftID ||
        goal.revision != request.expectedRevision || goal.draftDigest != request.expectedDraftDigest ||
        b.draftID != goal.draftID || b.revision != request.expectedRevision || b.draftDigest != goal.draftDigest ||
        b.ownerHandle != goal.ownerHandle || b.goalContractDigest != goal.goalContractDigest) {
        fail(AgentAuthorityBoundaryFailure::staleDraft);
    }

    // The ceiling is this runtime's, listed ascending.
    if (request.authorityCeiling != ceiling_ ||
        handleDigest(request.authorityCeiling) != request.authorityCeilingDigest) {
        // The list comparison is what enforces the order. The digest alone would not notice it,
        // since handleDigest sorts before hashing.
        fail(AgentAuthorityBoundaryFailure::authorityCeilingMismatch);
    }

    // Every requirement lies inside the ceiling; checked before the draft store is read.
    for (const std::string& requirement : b.authorityRequirements) {
        if (std::find(request.authorityCeiling.begin(), request.authorityCeiling.end(), requirement) ==
            request.authorityCeiling.end()) {
            fail(AgentAuthorityBoundaryFailure::authorityExceeded);
        }
    }

    // The binding still states the current draft.
    const auto current = NativeAgentDefinitionDraftRuntime(root_).currentDraft(goal.draftID);
    // Refers into current, which therefore has to stay alive for the rest of the method.
    const auto& body = current.body;
    if (current.revision != b.revision || current.revisionDigest != b.draftDigest ||
        body.ownerHandle != b.ownerHandle || body.permissionManifestDigest != b.permissionManifestDigest ||
        !body.portableDefinition) {
        // A draft without a portable definition also counts as stale. This has to be settled
        // before the dereference that follows.
        fail(AgentAuthorityBoundaryFailure::staleDraft);
    }
    const auto& portable = *body.portableDefinition;
    if (portable.definitionDigest != b.definitionDigest ||
        sortedCopy(portable.authorityRequirements) != sortedCopy(b.authorityRequirements) ||
        portable.entryActionHandle != b.entryActionHandle || portable.uopRootCorrelationID != b.uopRootCorrelationID ||
        sortedCopy(body.collaboration.peerAgentRefs) != sortedCopy(b.peerAgentRefs) ||
        body.collaboration.handoffActionHandle != b.handoffActionHandle ||
        sortedCopy(body.collaboration.evidenceCloseoutHandles) != sortedCopy(b.evidenceCloseoutHandles) ||
        stopRuleDigest(body.stopRule) != b.stopRuleDigest ||
        GoalRuntime::goalContractDigest(body.ownerHandle, body.goal, {body.successCriteria}) != b.goalContractDigest) {
        // The binding's digests of the stop rule and goal contract are recomputed from the draft's
        // texts, so an edit to either is noticed. Lists are compared sorted, so a different order
        // alone does not make a binding stale.
        fail(AgentAuthorityBoundaryFailure::staleDraft);
    }
}

// Answers a repeated request from the ledger and checks a new one. The stored receipt is found
// before validate() runs, so an exact retry gets its receipt back even if the draft has changed
// since. The key alone is not enough: a different request under a used key ends in replayConflict.
Receipt AgentAuthorityBoundaryRuntime::validateAuthorityBoundary(const Request& request) const {
    const std::string digest = requestDigest(request);
    std::optional<Receipt> result;
    mutate([&](Ledger& ledger) {
        if (const auto stored = ledger.receipts.find(request.idempotencyKey); stored != ledger.receipts.end()) {
            const auto storedDigest = ledger.requestDigests.find(request.idempotencyKey);
            if (storedDigest == ledger.requestDigests.end() || storedDigest->second != digest) {
                fail(AgentAuthorityBoundaryFailure::replayConflict);
            }
            // Loading checks the shape of the stored receipts but not their digests, so the one
            // about to be handed out is verified here.
            if (!verifyReceipt(stored->second)) fail(AgentAuthorityBoundaryFailure::storedReceiptInvalid);
            // The receipt is returned just as stored, with receipt_replayed still false; setting
            // the flag would break its digest.
            result = stored->second;
            return;
        }
        validate(request);
        Receipt receipt = makeReceipt(request, digest);
        // Both entries are made after validate() has passed, so a refused request leaves its key
        // free for a corrected one.
        ledger.requestDigests[request.idempotencyKey] = digest;
        ledger.receipts[request.idempotencyKey] = receipt;
        result = std::move(receipt);
    });
    // Reached after mutate() has written the ledger, so a failed write means an error and no
    // receipt. Both normal ways out of the lambda set the result.
    return std::move(*result);
}

// ---- The ledger ----

AgentAuthorityBoundaryRuntime::Ledger AgentAuthorityBoundaryRuntime::load(int root, std::size_t bound) {
    const auto bytes =
        ReceiptLedgerFile::read(root, ledgerFileName, bound, AgentAuthorityBoundaryFailure::unsafeFilesystem,
                                AgentAuthorityBoundaryFailure::durabilityFailure);
    if (!bytes) return {}; // nothing checked yet
    Ledger ledger;
    try {
        // One entry that does not decode fails the whole load, even when the request concerns
        // another key. Going on without it would drop it for good, because mutate() rewrites the
        // complete file.
        const JSON document =
            ReceiptLedgerFile::parse(*bytes, maximumLedgerDepth, AgentAuthorityBoundaryFailure::durabilityFailure);
        D::object(document);
        for (const auto& [key, receipt] : D::object(D::required(document, "receipts")).items()) {
            ledger.receipts.emplace(key, receipt.get<Receipt>());
        }
        for (const auto& [key, digest] : D::object(D::required(document, "requestDigests")).items()) {
            ledger.requestDigests.emplace(key, D::string(digest, key));
        }
    } catch (const Error<JSONDecodingError>&) {
        fail(AgentAuthorityBoundaryFailure::durabilityFailure);
    } catch (const nlohmann::json::exception&) {
        fail(AgentAuthorityBoundaryFailure::durabilityFailure);
    }
    return ledger;
}

// Loads, changes and writes back the ledger as one step under both locks; without them, two checks
// could load the same state and the later write would lose the other's receipt. If the body
// throws, the write is skipped. The body must not call back into mutate(), as the process lock
// would be taken twice.
void AgentAuthorityBoundaryRuntime::mutate(const std::function<void(Ledger&)>& body) const {
    const std::lock_guard guard(processLock());
    const UniqueFd root = SecureDirectory::openRoot(root_, true, 0700, AgentAuthorityBoundaryFailure::unsafeFilesystem);
    // Done before the lock file or ledger is touched. The steps after it work through this open
    // directory instead of resolving the path again.
    if (!SecureDirectory::matchesRoot(root_, root.get())) fail(AgentAuthorityBoundaryFailure::unsafeFilesystem);
    const FileLock otherProcesses =
        LockFile::acquire(root.get(), std::string(lockFileName), AgentAuthorityBoundaryFailure::unsafeFilesystem);
    // Every writer holds these locks while its temporary exists.
    ReceiptLedgerFile::removeKilledWriters(root.get(), temporaryPrefix);
    Ledger ledger = load(root.get(), ledgerBound_);
    body(ledger);

    // The whole ledger is written each time the body returns, including after a replay that
    // changed nothing.
    JSON receipts = JSON::object();
    for (const auto& [key, receipt] : ledger.receipts)
        receipts[key] = receipt;
    const std::string bytes =
        PlatformJSON::compactSorted(JSON{{"receipts", std::move(receipts)}, {"requestDigests", ledger.requestDigests}});
    ReceiptLedgerFile::write(root.get(), ledgerFileName, temporaryPrefix, bytes, ledgerBound_,
                             AgentAuthorityBoundaryFailure::unsafeFilesystem,
                             AgentAuthorityBoundaryFailure::durabilityFailure);
}

} // namespace tavrix
