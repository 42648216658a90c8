/*
 * Builds a time-limited preview of a draft's goal and records the user's explicit confirmation of
 * it as a receipt in a JSON ledger on disk. The preview carries digests of the draft and of
 * itself; the caller sends it back inside a request, and the confirmation checks those digests
 * again before it binds anything. Ledger work runs inside mutate, which takes the process lock and
 * then a lock file, loads or reuses the ledger, runs a callback on it and writes it back. The
 * loaded ledger is kept in statics between calls, so all runtime objects of the process share it.
 * A repeated request with a known idempotency key gets the stored receipt.
 */
#include "runtime/authoring/NativeAgentGoalConfirmationRuntime.hpp"

#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/ReceiptLedgerFile.hpp"
#include "runtime/json/ReceiptNoEffect.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;
using AgentGoalConfirmationRuntime = NativeAgentGoalConfirmationRuntime;
using AgentGoalConfirmationPreview = NativeAgentGoalContractPreview;
using AgentGoalConfirmationRequest = NativeAgentGoalConfirmationRequest;
using AgentGoalConfirmationReceipt = NativeAgentGoalConfirmationReceipt;
using AgentGoalConfirmationNoEffect = NativeAgentGoalConfirmationNoEffect;
using AgentGoalConfirmationFailure = NativeAgentGoalConfirmationError;
namespace D = JSONDecoding;

namespace {

using JSON = nlohmann::json;

// The ledger write and the cleanup of killed writers both receive this prefix. With two different
// values the cleanup would look for other names than the write leaves behind.
constexpr std::string_view agentGoalConfirmationTemporaryPrefix = ".native-agent-goal-confirmations-";

constexpr std::size_t agentGoalConfirmationMaximumLedgerDepth = 32;
// The number of keys to_json writes for a receipt, which load uses to spot unknown keys. Change it
// together with that function: with one field more and the count still 20, each stored receipt
// would be encoded again on every load.
constexpr std::size_t receiptKeyCount = 20;
constexpr std::size_t noEffectKeyCount = 11;
constexpr std::string_view previewOperation = "preview_goal_contract";
constexpr std::string_view confirmOperation = "confirm_goal_contract";
constexpr std::string_view agentGoalConfirmationExplicitUserDecision = "explicit_user_decision";
// Serves both as the status of a preview and as state_before of a receipt, as boundState serves as
// status and state_after. These texts are part of the digests and of stored receipts, so with a
// changed value older receipts no longer pass verifyReceipt.
constexpr std::string_view previewedState = "goal_previewed";
constexpr std::string_view boundState = "goal_bound";
constexpr std::string_view boundEvent = "agent.goal_bound";

// Every confirmation of the process takes turns on this one lock; it is not reentrant.
std::mutex& agentGoalConfirmationProcessLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string> agentGoalConfirmationStringsAt(const JSON& object, std::string_view key) {
    return D::strings(D::required(object, key), key);
}

// A digest cannot cover its own value, so its key is taken out before hashing. The result is the
// same whether preview_digest is still empty, as while the preview is being built, or already
// filled in, as when it is checked.
JSON unsignedPreview(const AgentGoalConfirmationPreview& v) {
    JSON out = v;
    out.erase("preview_digest");
    return out;
}

// The same rule as for previews: the receipt is hashed without its confirmation_digest, so
// makeReceipt and verifyReceipt arrive at the same value.
JSON unsignedReceipt(const AgentGoalConfirmationReceipt& v) {
    JSON out = v;
    out.erase("confirmation_digest");
    return out;
}

// The size test comes first, so a text that ends early gives false instead of an index past its
// end. It looks at digits only: 99 passes here.
bool twoDigits(std::string_view text, std::size_t at) {
    return at + 2 <= text.size() && text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' && text[at + 1] <= '9';
}

} // namespace

// The ledger kept as the document it is written as: its three maps, each entry checked when it was
// read. Stored receipts are decoded again only when their key comes back, so a confirmation
// does not turn every receipt into a record and back.
struct AgentGoalConfirmationRuntime::Ledger {
    // All three maps exist from the start, even in an empty ledger. The accessors below rely on
    // that, because the const operator[] of nlohmann::json must not be used with a key that is
    // absent.
    JSON document{{"goalContracts", JSON::object()}, {"receipts", JSON::object()}, {"requestDigests", JSON::object()}};

    [[nodiscard]] const JSON& receipts() const { return document["receipts"]; }
    [[nodiscard]] const JSON& requestDigests() const { return document["requestDigests"]; }
    [[nodiscard]] const JSON& goalContracts() const { return document["goalContracts"]; }
};

// ---- JSON forms ----

bool AgentGoalConfirmationNoEffect::allFalse() const noexcept { return *this == AgentGoalConfirmationNoEffect{}; }

void to_json(JSON& out, const AgentGoalConfirmationNoEffect& v) {
    out = JSON::object();
    ReceiptNoEffect::encodeCommon(out, v);
}

void from_json(const JSON& in, AgentGoalConfirmationNoEffect& v) {
    D::object(in);
    ReceiptNoEffect::decodeCommon(in, v);
}

// The preview digest is computed from exactly this form. Adding, renaming or dropping a key
// changes the digest, and a preview handed out before the change would then be refused at
// confirmation.
void to_json(JSON& out, const AgentGoalConfirmationPreview& v) {
    out = JSON{{"schema", v.schema},
               {"operation", v.operation},
               {"status", v.status},
               {"preview_id", v.previewID},
               {"draft_id", v.draftID},
               {"revision", v.revision},
               {"draft_digest", v.draftDigest},
               {"goal_contract_digest", v.goalContractDigest},
               {"display_name", v.displayName},
               {"owner_handle", v.ownerHandle},
               {"goal", v.goal},
               {"success_criteria", v.successCriteria},
               {"generated_at", v.generatedAt},
               {"expires_at", v.expiresAt},
               {"preview_ttl_seconds", v.previewTTLSeconds},
               {"explicit_user_confirmation_required", v.explicitUserConfirmationRequired},
               {"no_effect", v.noEffect},
               {"preview_digest", v.previewDigest}};
}

// This fills the record without judging it: a wrong schema or an expired window still decodes.
// Those checks are made in validateFirstConfirmation.
void from_json(const JSON& in, AgentGoalConfirmationPreview& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.operation = D::requiredString(in, "operation");
    v.status = D::requiredString(in, "status");
    v.previewID = D::requiredString(in, "preview_id");
    v.draftID = D::requiredString(in, "draft_id");
    v.revision = D::requiredInt64(in, "revision");
    v.draftDigest = D::requiredString(in, "draft_digest");
    v.goalContractDigest = D::requiredString(in, "goal_contract_digest");
    v.displayName = D::requiredString(in, "display_name");
    v.ownerHandle = D::requiredString(in, "owner_handle");
    v.goal = D::requiredString(in, "goal");
    v.successCriteria = agentGoalConfirmationStringsAt(in, "success_criteria");
    v.generatedAt = D::requiredString(in, "generated_at");
    v.expiresAt = D::requiredString(in, "expires_at");
    v.previewTTLSeconds = D::requiredInt64(in, "preview_ttl_seconds");
    v.explicitUserConfirmationRequired = D::requiredBoolean(in, "explicit_user_confirmation_required");
    v.noEffect = D::required(in, "no_effect").get<AgentGoalConfirmationNoEffect>();
    v.previewDigest = D::requiredString(in, "preview_digest");
}

// The constructor bears the class's real name because the alias in front of it is just another
// name for the same type. It fixes schema, operation and execution class, but a decoded request
// can hold other values there, so validateFirstConfirmation still compares them.
AgentGoalConfirmationRequest::NativeAgentGoalConfirmationRequest(
    AgentGoalConfirmationPreview preview_, std::string expectedPreviewDigest_, std::string expectedGoalContractDigest_,
    std::string expectedOwnerHandle_, std::string confirmedAt_, bool explicitUserConfirmed_,
    std::string idempotencyKey_, std::string correlationID_)
    : schema(AgentGoalConfirmationRuntime::schema), operation(confirmOperation),
      executionClass(agentGoalConfirmationExplicitUserDecision), preview(std::move(preview_)),
      expectedPreviewDigest(std::move(expectedPreviewDigest_)),
      expectedGoalContractDigest(std::move(expectedGoalContractDigest_)),
      expectedOwnerHandle(std::move(expectedOwnerHandle_)), confirmedAt(std::move(confirmedAt_)),
      explicitUserConfirmed(explicitUserConfirmed_), idempotencyKey(std::move(idempotencyKey_)),
      correlationID(std::move(correlationID_)) {}

void to_json(JSON& out, const AgentGoalConfirmationRequest& v) {
    out = JSON{{"schema", v.schema},
               {"operation", v.operation},
               {"execution_class", v.executionClass},
               {"preview", v.preview},
               {"expected_preview_digest", v.expectedPreviewDigest},
               {"expected_goal_contract_digest", v.expectedGoalContractDigest},
               {"expected_owner_handle", v.expectedOwnerHandle},
               {"confirmed_at", v.confirmedAt},
               {"explicit_user_confirmed", v.explicitUserConfirmed},
               {"idempotency_key", v.idempotencyKey},
               {"correlation_id", v.correlationID}};
}

// Unknown keys in the input are not carried into the record. The request digest is built from the
// record, so such a key has no influence on whether a repeat counts as the same request.
void from_json(const JSON& in, AgentGoalConfirmationRequest& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.operation = D::requiredString(in, "operation");
    v.executionClass = D::requiredString(in, "execution_class");
    v.preview = D::required(in, "preview").get<AgentGoalConfirmationPreview>();
    v.expectedPreviewDigest = D::requiredString(in, "expected_preview_digest");
    v.expectedGoalContractDigest = D::requiredString(in, "expected_goal_contract_digest");
    v.expectedOwnerHandle = D::requiredString(in, "expected_owner_handle");
    v.confirmedAt = D::requiredString(in, "confirmed_at");
    v.explicitUserConfirmed = D::requiredBoolean(in, "explicit_user_confirmed");
    v.idempotencyKey = D::requiredString(in, "idempotency_key");
    v.correlationID = D::requiredString(in, "correlation_id");
}

// Both the ledger entry and the confirmation digest use this form. A renamed key would make
// from_json refuse the receipts already stored, and load would then fail for the whole ledger.
void to_json(JSON& out, const AgentGoalConfirmationReceipt& v) {
    out = JSON{{"schema", v.schema},
               {"operation", v.operation},
               {"status", v.status},
               {"receipt_id", v.receiptID},
               {"idempotency_key", v.idempotencyKey},
               {"correlation_id", v.correlationID},
               {"request_digest", v.requestDigest},
               {"event", v.event},
               {"preview_id", v.previewID},
               {"draft_id", v.draftID},
               {"revision", v.revision},
               {"draft_digest", v.draftDigest},
               {"owner_handle", v.ownerHandle},
               {"goal_contract_digest", v.goalContractDigest},
               {"state_before", v.stateBefore},
               {"state_after", v.stateAfter},
               {"receipt_replayed", v.receiptReplayed},
               {"confirmed_at", v.confirmedAt},
               {"no_effect", v.noEffect},
               {"confirmation_digest", v.confirmationDigest}};
}

void from_json(const JSON& in, AgentGoalConfirmationReceipt& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.operation = D::requiredString(in, "operation");
    v.status = D::requiredString(in, "status");
    v.receiptID = D::requiredString(in, "receipt_id");
    v.idempotencyKey = D::requiredString(in, "idempotency_key");
    v.correlationID = D::requiredString(in, "correlation_id");
    v.requestDigest = D::requiredString(in, "request_digest");
    v.event = D::requiredString(in, "event");
    v.previewID = D::requiredString(in, "preview_id");
    v.draftID = D::requiredString(in, "draft_id");
    v.revision = D::requiredInt64(in, "revision");
    v.draftDigest = D::requiredString(in, "draft_digest");
    v.ownerHandle = D::requiredString(in, "owner_handle");
    v.goalContractDigest = D::requiredString(in, "goal_contract_digest");
    v.stateBefore = D::requiredString(in, "state_before");
    v.stateAfter = D::requiredString(in, "state_after");
    v.receiptReplayed = D::requiredBoolean(in, "receipt_replayed");
    v.confirmedAt = D::requiredString(in, "confirmed_at");
    v.noEffect = D::required(in, "no_effect").get<AgentGoalConfirmationNoEffect>();
    v.confirmationDigest = D::requiredString(in, "confirmation_digest");
}

// ---- Digests and times ----

std::string AgentGoalConfirmationRuntime::goalContractDigest(const std::string& ownerHandle, const std::string& goal,
                                                             const std::vector<std::string>& successCriteria) {
    // Display name and revision are left out on purpose of meaning: two revisions that differ only
    // in the display name share this digest, while a changed owner, goal or criterion gives a new
    // one.
    return PlatformJSON::compactSortedSHA256(
        JSON{{"owner_handle", ownerHandle}, {"goal", goal}, {"success_criteria", successCriteria}});
}

std::string AgentGoalConfirmationRuntime::previewDigest(const AgentGoalConfirmationPreview& preview) {
    return PlatformJSON::compactSortedSHA256(unsignedPreview(preview));
}

// The whole request is covered, including the preview, confirmed_at and correlation_id. A retry
// must therefore repeat the request unchanged; the same idempotency key with a later confirmed_at
// gives another digest and ends as a replay conflict.
std::string AgentGoalConfirmationRuntime::requestDigest(const AgentGoalConfirmationRequest& request) {
    return PlatformJSON::compactSortedSHA256(JSON(request));
}

std::string AgentGoalConfirmationRuntime::confirmationDigest(const AgentGoalConfirmationReceipt& receipt) {
    return PlatformJSON::compactSortedSHA256(unsignedReceipt(receipt));
}

std::optional<WallTime> AgentGoalConfirmationRuntime::parseTimestamp(std::string_view text) {
    // The shape first: the shared parser also takes fractional seconds, which these documents refuse.
    if (text.size() < 20 || text[19] == '.') return std::nullopt;
    // Date and time take the first 19 characters, so the zone starts at index 19. A text ending in
    // Z has 20 characters in all, one with an offset such as +02:00 has 25. The leading 19
    // characters are left to the shared parser.
    const std::string_view zone = text.substr(19);
    const bool utc = zone == "Z";
    const bool offset = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && twoDigits(zone, 1) &&
                        zone[3] == ':' && twoDigits(zone, 4);
    if (!utc && !offset) return std::nullopt;
    return iso8601::parse(text);
}

// ---- Receipts ----

bool AgentGoalConfirmationRuntime::verifyReceipt(const AgentGoalConfirmationReceipt& receipt) {
    // Recomputing the digest ties all other fields together: a receipt whose owner was changed
    // while its digest stayed the same no longer matches. The comparisons below add the fixed
    // values that a receipt from makeReceipt carries.
    const std::string recomputed = confirmationDigest(receipt);
    return receipt.schema == schema && receipt.operation == confirmOperation && receipt.status == boundState &&
           receipt.event == boundEvent && receipt.stateBefore == previewedState && receipt.stateAfter == boundState &&
           !receipt.receiptReplayed && receipt.noEffect.allFalse() && receipt.confirmationDigest == recomputed;
}

AgentGoalConfirmationReceipt AgentGoalConfirmationRuntime::makeReceipt(const AgentGoalConfirmationRequest& request,
                                                                       const std::string& requestDigest) {
    // The receipt depends on the request and its digest alone, with no clock or random value, so
    // equal requests give equal receipts. The no_effect part keeps its default value, which is
    // what allFalse compares against.
    const AgentGoalConfirmationPreview& p = request.preview;
    AgentGoalConfirmationReceipt r;
    r.schema = std::string(schema);
    r.operation = std::string(confirmOperation);
    r.status = std::string(boundState);
    // The ID is derived from the first 24 characters of the request digest, so it can be worked
    // out again from the request.
    r.receiptID = "goal-bound-" + requestDigest.substr(0, 24);
    r.idempotencyKey = request.idempotencyKey;
    r.correlationID = request.correlationID;
    r.requestDigest = requestDigest;
    r.event = std::string(boundEvent);
    r.previewID = p.previewID;
    r.draftID = p.draftID;
    r.revision = p.revision;
    r.draftDigest = p.draftDigest;
    r.ownerHandle = p.ownerHandle;
    r.goalContractDigest = p.goalContractDigest;
    r.stateBefore = std::string(previewedState);
    r.stateAfter = std::string(boundState);
    // This stays false even when the receipt is later returned for a repeated request. The flag is
    // covered by the confirmation digest, and verifyReceipt refuses a receipt in which it is true.
    r.receiptReplayed = false;
    r.confirmedAt = request.confirmedAt;
    // This has to be the last assignment, because the digest covers all the fields set above. A
    // field changed after it would make verifyReceipt fail.
    r.confirmationDigest = confirmationDigest(r);
    return r;
}

// ---- Operations ----

AgentGoalConfirmationRuntime::NativeAgentGoalConfirmationRuntime(std::optional<fs::path> dataRoot,
                                                                 std::size_t ledgerBound)
    : root_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), ledgerBound_(ledgerBound) {}

AgentGoalConfirmationPreview AgentGoalConfirmationRuntime::previewGoalContract(const std::string& draftID,
                                                                               WallTime expiresAt, WallTime now) const {
    // The window in whole seconds, truncated toward zero; a difference past the 64-bit range is refused.
    std::int64_t nanoseconds = 0;
    // The subtraction is checked because two extreme times can differ by more than a signed 64-bit
    // count holds, and plain signed overflow is undefined behavior.
    if (__builtin_sub_overflow(expiresAt.time_since_epoch().count(), now.time_since_epoch().count(), &nanoseconds)) {
        fail(AgentGoalConfirmationFailure::previewExpired);
    }
    // With 1.9 seconds left the window is 1 and is accepted. With 0.9 seconds left, or with an
    // expiry 0.5 seconds in the past, it is 0 and is refused below.
    const std::int64_t window = nanoseconds / 1'000'000'000;
    if (window < 1 || window > maximumPreviewSeconds) fail(AgentGoalConfirmationFailure::previewExpired);

    const auto current = NativeAgentDefinitionDraftRuntime(root_).currentDraft(draftID);
    const auto& body = current.body;
    AgentGoalConfirmationPreview p;
    p.schema = std::string(schema);
    p.operation = std::string(previewOperation);
    p.status = std::string(previewedState);
    // Draft "d1" at revision 3 gives "goal-preview-d1-3". Previews of the same revision share this
    // ID whatever their times, and the ledger binds an ID once, so a draft revision can be
    // confirmed once.
    p.previewID = "goal-preview-" + draftID + "-" + std::to_string(current.revision);
    p.draftID = draftID;
    p.revision = current.revision;
    p.draftDigest = current.revisionDigest;
    p.successCriteria = {body.successCriteria};
    p.goalContractDigest = goalContractDigest(body.ownerHandle, body.goal, p.successCriteria);
    p.displayName = body.displayName;
    p.ownerHandle = body.ownerHandle;
    p.goal = body.goal;
    p.generatedAt = iso8601::format(now);
    p.expiresAt = iso8601::format(expiresAt);
    p.previewTTLSeconds = window;
    p.explicitUserConfirmationRequired = true;
    // Computed last, since it covers everything set above, including the times and the goal
    // contract digest.
    p.previewDigest = previewDigest(p);
    return p;
}

// Runs for keys the ledger does not know yet. It first checks what the request can show by itself
// and reads the draft only afterwards, so a malformed request is refused without touching the
// draft store. The order also decides which error a request with several problems reports.
void AgentGoalConfirmationRuntime::validateFirstConfirmation(const AgentGoalConfirmationRequest& request) const {
    const AgentGoalConfirmationPreview& p = request.preview;
    if (request.schema != schema || request.operation != confirmOperation ||
        request.executionClass != agentGoalConfirmationExplicitUserDecision || !request.explicitUserConfirmed) {
        fail(AgentGoalConfirmationFailure::confirmationRequired);
    }
    const auto generatedAt = parseTimestamp(p.generatedAt);
    const auto expiresAt = parseTimestamp(p.expiresAt);
    const auto confirmedAt = parseTimestamp(request.confirmedAt);
    if (!generatedAt || !expiresAt || !confirmedAt) fail(AgentGoalConfirmationFailure::invalidRequest);
    // The stated lifetime must equal the distance between the two stamps: stamps 90 seconds apart
    // with a lifetime of 91 are refused. The window is half open, so a confirmation at
    // generated_at counts and one at expires_at does not.
    if (p.schema != schema || p.operation != previewOperation || p.status != previewedState ||
        !p.explicitUserConfirmationRequired || p.previewTTLSeconds < 1 || p.previewTTLSeconds > maximumPreviewSeconds ||
        *expiresAt - *generatedAt != std::chrono::seconds(p.previewTTLSeconds) || *confirmedAt < *generatedAt ||
        !(*confirmedAt < *expiresAt) || !p.noEffect.allFalse()) {
        fail(AgentGoalConfirmationFailure::invalidRequest);
    }
    // The preview has been in the caller's hands, so its digest is computed anew instead of being
    // taken as stated. The expected digests must then name this same preview and goal.
    if (previewDigest(p) != p.previewDigest || request.expectedPreviewDigest != p.previewDigest ||
        request.expectedGoalContractDigest != p.goalContractDigest) {
        fail(AgentGoalConfirmationFailure::invalidRequest);
    }
    if (request.expectedOwnerHandle != p.ownerHandle) fail(AgentGoalConfirmationFailure::ownerMismatch);

    // The preview may be older than the draft. The draft is read again here so that an edit made
    // after the preview leads to staleDraft instead of binding a goal that has since been
    // replaced.
    const auto current = NativeAgentDefinitionDraftRuntime(root_).currentDraft(p.draftID);
    if (current.revision != p.revision || current.revisionDigest != p.draftDigest)
        fail(AgentGoalConfirmationFailure::staleDraft);
    if (current.body.ownerHandle != p.ownerHandle) fail(AgentGoalConfirmationFailure::ownerMismatch);
    // The inputs must be put together exactly as in previewGoalContract, including the braces
    // around the criteria. Any difference in shape would give another digest and make current
    // drafts look stale.
    if (goalContractDigest(current.body.ownerHandle, current.body.goal, {current.body.successCriteria}) !=
        p.goalContractDigest) {
        fail(AgentGoalConfirmationFailure::staleDraft);
    }
}

AgentGoalConfirmationReceipt
AgentGoalConfirmationRuntime::confirmGoalContract(const AgentGoalConfirmationRequest& request) const {
    // Computed before the locks are taken, so the hashing does not hold up other confirmations.
    const std::string digest = requestDigest(request);
    std::optional<AgentGoalConfirmationReceipt> result;
    mutate([&](Ledger& ledger) {
        // The key is looked up before any validation. A caller that lost the answer can thus
        // repeat the request after the preview has expired or the draft has moved on and still get
        // the original receipt.
        if (const auto stored = ledger.receipts().find(request.idempotencyKey); stored != ledger.receipts().end()) {
            const auto storedDigest = ledger.requestDigests().find(request.idempotencyKey);
            AgentGoalConfirmationReceipt receipt = stored->get<AgentGoalConfirmationReceipt>();
            // A receipt without a stored request digest counts as a conflict as well, since
            // nothing then shows that this is the same request. Reading the digest as a string
            // reference is possible because load accepts only strings in that map.
            if (storedDigest == ledger.requestDigests().end() ||
                storedDigest->get_ref<const std::string&>() != digest || !verifyReceipt(receipt)) {
                fail(AgentGoalConfirmationFailure::replayConflict);
            }
            result = std::move(receipt);
            return;
        }
        validateFirstConfirmation(request);
        // This catches a second confirmation under a new key: if key "a" has bound
        // "goal-preview-d1-3", key "b" for the same preview ends here.
        if (ledger.goalContracts().contains(request.preview.previewID))
            fail(AgentGoalConfirmationFailure::replayConflict);
        AgentGoalConfirmationReceipt receipt = makeReceipt(request, digest);
        // The three entries belong together: the preview ID blocks a second binding, while digest
        // and receipt answer a repeat. They reach the file in one write after this callback
        // returns.
        ledger.document["goalContracts"][request.preview.previewID] = receipt.receiptID;
        ledger.document["requestDigests"][request.idempotencyKey] = digest;
        ledger.document["receipts"][request.idempotencyKey] = receipt;
        result = std::move(receipt);
    });
    // The result is set on both paths that return normally; all others throw out of mutate. So the
    // optional holds a value here.
    return std::move(*result);
}

// ---- The ledger ----

AgentGoalConfirmationRuntime::Ledger AgentGoalConfirmationRuntime::load(int root, std::size_t bound) {
    const auto bytes =
        ReceiptLedgerFile::read(root, ledgerFileName, bound, AgentGoalConfirmationFailure::unsafeFilesystem,
                                AgentGoalConfirmationFailure::durabilityFailure);
    if (!bytes) return {}; // nothing confirmed yet
    Ledger ledger;
    try {
        JSON document = ReceiptLedgerFile::parse(*bytes, agentGoalConfirmationMaximumLedgerDepth,
                                                 AgentGoalConfirmationFailure::durabilityFailure);
        D::object(document);
        // Each map is taken over whole; what a record does not hold (unknown keys) is dropped, as
        // writing the records back would.
        JSON& receipts = ledger.document["receipts"];
        (void)D::object(D::required(document, "receipts"));
        // The presence check has to come before this line, because the non-const operator[] would
        // add a missing key with a null value instead of reporting it.
        receipts = std::move(document["receipts"]);
        for (auto& [key, stored] : receipts.items()) {
            const AgentGoalConfirmationReceipt receipt = stored.get<AgentGoalConfirmationReceipt>();
            // Unknown keys, or a revision written with a fraction: stored as the record writes it.
            if (stored.size() != receiptKeyCount || stored["no_effect"].size() != noEffectKeyCount ||
                !stored["revision"].is_number_integer()) {
                stored = receipt;
            }
        }
        // These maps hold plain strings, so checking the type of each value is enough. Whether the
        // maps agree with one another is not checked here; confirmGoalContract looks at that for
        // the key it is asked about.
        for (const char* name : {"requestDigests", "goalContracts"}) {
            JSON& map = ledger.document[name];
            (void)D::object(D::required(document, name));
            map = std::move(document[name]);
            for (const auto& [key, text] : map.items())
                (void)D::string(text, key);
        }
    } catch (const Error<JSONDecodingError>&) {
        // Decoding errors and JSON type errors both become one failure. A damaged ledger therefore
        // stops the confirmation; treating it as empty would lose the record of what is already
        // bound.
        fail(AgentGoalConfirmationFailure::durabilityFailure);
    } catch (const nlohmann::json::exception&) {
        fail(AgentGoalConfirmationFailure::durabilityFailure);
    }
    return ledger;
}

// The callback works on the kept ledger itself and must not call confirmGoalContract, which would
// take the same lock again. After it returns, the whole ledger is written, even if the callback
// changed nothing, as on a replay.
void AgentGoalConfirmationRuntime::mutate(const std::function<void(Ledger&)>& body) const {
    const std::lock_guard guard(agentGoalConfirmationProcessLock());
    const UniqueFd root = SecureDirectory::openRoot(root_, true, 0700, AgentGoalConfirmationFailure::unsafeFilesystem);
    if (!SecureDirectory::matchesRoot(root_, root.get())) fail(AgentGoalConfirmationFailure::unsafeFilesystem);
    const FileLock otherProcesses =
        LockFile::acquire(root.get(), std::string(lockFileName), AgentGoalConfirmationFailure::unsafeFilesystem);
    // Every writer holds these locks while its temporary exists.
    ReceiptLedgerFile::removeKilledWriters(root.get(), agentGoalConfirmationTemporaryPrefix);

    // The ledger the process last read or wrote under these locks, and the file it stands for:
    // trusted only while the file's mark is unchanged, else read and checked again.
    static std::optional<FileIdentity> keptMark;
    // Both statics are shared by runtime objects with different roots, so they may be touched only
    // while the process lock is held. The mark, not the root path, decides whether the kept
    // content fits the file at hand.
    static Ledger kept;
    const std::string name(ledgerFileName);
    std::optional<FileIdentity> found;
    {
        UniqueFd file;
        try {
            // The file is opened here just to take its mark; load opens it again if the content is
            // needed. The lock file, held since before this point, keeps other writers that take
            // it from replacing the ledger in between.
            file = SecureDirectory::openExistingRegularLeaf(name, root.get(),
                                                            AgentGoalConfirmationFailure::unsafeFilesystem);
            found = FileIdentity::ofDescriptor(file.get());
            if (!found) fail(AgentGoalConfirmationFailure::durabilityFailure);
        } catch (const Error<SecureDirectoryError>&) {
            // missingLeaf: nothing confirmed yet
            noteDroppedError("goal confirmation read");
        }
    }
    // The kept ledger may have been read under a larger bound.
    if (found && static_cast<std::uintmax_t>(found->size) > ledgerBound_)
        fail(AgentGoalConfirmationFailure::durabilityFailure);
    if (!found || !keptMark || *keptMark != *found) {
        // The mark is cleared before loading, so if load throws, no mark is left and the next call
        // starts with a fresh read. Without a file the ledger starts empty and the mark stays
        // unset.
        keptMark.reset();
        kept = found ? load(root.get(), ledgerBound_) : Ledger{};
        keptMark = found;
    }
    // A call that fails after changing the kept ledger leaves it unmarked: the next call reads
    // the file again.
    struct ForgetUnlessWritten {
        // A reference to the static mark, so that the destructor clears the real one when an
        // exception leaves mutate from the callback or from the write.
        std::optional<FileIdentity>& mark;
        bool written = false;
        ~ForgetUnlessWritten() {
            if (!written) mark.reset();
        }
    } forget{keptMark};
    // From here until the write has succeeded, the kept ledger may be ahead of the file.
    body(kept);

    const std::string bytes = PlatformJSON::compactSorted(kept.document);
    ReceiptLedgerFile::write(root.get(), ledgerFileName, agentGoalConfirmationTemporaryPrefix, bytes, ledgerBound_,
                             AgentGoalConfirmationFailure::unsafeFilesystem,
                             AgentGoalConfirmationFailure::durabilityFailure);
    // The mark taken earlier describes the file before the write, so it is taken anew. If that
    // yields nothing, the confirmation still stands, and the next call simply reads the ledger
    // from disk.
    keptMark = FileIdentity::ofName(root.get(), name.c_str());
    forget.written = keptMark.has_value();
}

} // namespace tavrix
