// The authority boundary's documents, their digests, receipt making and receipt verification.
#include "runtime/authoring/NativeAgentAuthorityBoundaryRuntime.hpp"
#include "runtime/authoring/NativeAgentDefinition.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/ReceiptNoEffect.hpp"

#include <algorithm>
#include <utility>

namespace tavrix {

using AgentAuthorityBoundaryDocumentsRuntime = NativeAgentAuthorityBoundaryRuntime;
using Binding = NativeAgentAuthorityCurrentDraftBinding;
using Request = NativeAgentAuthorityBoundaryRequest;
using Receipt = NativeAgentAuthorityBoundaryReceipt;
using NoEffect = NativeAgentAuthorityBoundaryNoEffect;
namespace D = JSONDecoding;
namespace Rules = NativeAgentDefinitionRules;

namespace {

using JSON = nlohmann::json;

// The operation and execution class are spelled out again as plain literals in validate() in
// NativeAgentAuthorityBoundaryRuntime.cpp. A change to either value has to be made in both places,
// or a request built by the constructor below is refused with invalidRequest.
constexpr std::string_view boundaryOperation = "validate_authority_boundary";
constexpr std::string_view readOnlyClass = "automatic_read_only";
// One word serves twice in a receipt, as status and as state_after. Receipts kept in the ledger
// carry these texts and verifyReceipt compares them with the constants, so after a change of
// wording an older receipt fails its check when it is replayed.
constexpr std::string_view checkedState = "authority_checked";
constexpr std::string_view checkedEvent = "agent.authority_checked";
constexpr std::string_view goalBoundState = "goal_bound";
// Followed by the first 24 characters of the request digest, which makes a receipt ID of 18 + 24 =
// 42 characters.
constexpr std::string_view receiptPrefix = "authority-checked-";
constexpr std::string_view handoffBounded = "handoff_bounded";
constexpr std::string_view noPeer = "disabled_no_peer";

std::vector<std::string> stringsAt(const JSON& object, std::string_view key) {
    return D::strings(D::required(object, key), key);
}

// The state follows from the number of peers alone: no peers gives disabled_no_peer, one or more
// gives handoff_bounded. The handoff action handle plays no part, and validate() wants it to be an
// identifier even when there are no peers.
std::string handoffStateOf(const Binding& binding) {
    return std::string(binding.peerAgentRefs.empty() ? noPeer : handoffBounded);
}

} // namespace

// ---- JSON forms ----

void to_json(JSON& out, const Binding& v) {
    // This form is nested in the request's JSON, so it feeds the request digest. The three lists
    // are written in the order they are held: two bindings with the same peers in a different
    // order encode differently, although handleDigest gives both the same value.
    out = JSON{{"draft_id", v.draftID},
               {"revision", v.revision},
               {"draft_digest", v.draftDigest},
               {"owner_handle", v.ownerHandle},
               {"goal_contract_digest", v.goalContractDigest},
               {"permission_manifest_digest", v.permissionManifestDigest},
               {"stop_rule_digest", v.stopRuleDigest},
               {"peer_agent_refs", v.peerAgentRefs},
               {"handoff_action_handle", v.handoffActionHandle},
               {"evidence_closeout_handles", v.evidenceCloseoutHandles},
               {"authority_requirements", v.authorityRequirements},
               {"entry_action_handle", v.entryActionHandle},
               {"definition_digest", v.definitionDigest},
               {"uop_root_correlation_id", v.uopRootCorrelationID}};
}

// Decoding checks shape and leaves meaning to validate(): a negative revision or a malformed
// digest gets through here and is refused there. The members are filled one after another, so if a
// step throws, the target is left partly written and must not be used.
void from_json(const JSON& in, Binding& v) {
    D::object(in);
    v.draftID = D::requiredString(in, "draft_id");
    v.revision = D::requiredInt64(in, "revision");
    v.draftDigest = D::requiredString(in, "draft_digest");
    v.ownerHandle = D::requiredString(in, "owner_handle");
    v.goalContractDigest = D::requiredString(in, "goal_contract_digest");
    v.permissionManifestDigest = D::requiredString(in, "permission_manifest_digest");
    v.stopRuleDigest = D::requiredString(in, "stop_rule_digest");
    v.peerAgentRefs = stringsAt(in, "peer_agent_refs");
    v.handoffActionHandle = D::requiredString(in, "handoff_action_handle");
    v.evidenceCloseoutHandles = stringsAt(in, "evidence_closeout_handles");
    v.authorityRequirements = stringsAt(in, "authority_requirements");
    v.entryActionHandle = D::requiredString(in, "entry_action_handle");
    v.definitionDigest = D::requiredString(in, "definition_digest");
    v.uopRootCorrelationID = D::requiredString(in, "uop_root_correlation_id");
}

// Fills in the three fixed texts itself, so a caller building a request in code cannot get them
// wrong. A request decoded from JSON brings its own values instead, which is why validate() still
// compares all three. Nothing is checked here, and no digest is worked out: authorityCeilingDigest
// must already match the ceiling that is passed in.
Request::NativeAgentAuthorityBoundaryRequest(NativeAgentGoalConfirmationReceipt goalConfirmationReceipt_,
                                             std::string expectedConfirmationDigest_,
                                             std::string expectedGoalContractDigest_, std::string expectedOwnerHandle_,
                                             std::string expectedDraftID_, std::int64_t expectedRevision_,
                                             std::string expectedDraftDigest_, Binding currentDraftBinding_,
                                             std::vector<std::string> authorityCeiling_,
                                             std::string authorityCeilingDigest_, std::string idempotencyKey_,
                                             std::string correlationID_, std::string requestedAt_)
    : schema(AgentAuthorityBoundaryDocumentsRuntime::schema), operation(boundaryOperation),
      executionClass(readOnlyClass), goalConfirmationReceipt(std::move(goalConfirmationReceipt_)),
      expectedConfirmationDigest(std::move(expectedConfirmationDigest_)),
      expectedGoalContractDigest(std::move(expectedGoalContractDigest_)),
      expectedOwnerHandle(std::move(expectedOwnerHandle_)), expectedDraftID(std::move(expectedDraftID_)),
      expectedRevision(expectedRevision_), expectedDraftDigest(std::move(expectedDraftDigest_)),
      currentDraftBinding(std::move(currentDraftBinding_)), authorityCeiling(std::move(authorityCeiling_)),
      authorityCeilingDigest(std::move(authorityCeilingDigest_)), idempotencyKey(std::move(idempotencyKey_)),
      correlationID(std::move(correlationID_)), requestedAt(std::move(requestedAt_)) {}

// requestDigest hashes exactly this object, so its member names and values decide whether a retry
// counts as the same request. Adding, renaming or dropping a member changes the digest of a
// request already in the ledger, and repeating that request would then end in replayConflict.
void to_json(JSON& out, const Request& v) {
    out = JSON{{"schema", v.schema},
               {"operation", v.operation},
               {"execution_class", v.executionClass},
               {"goal_confirmation_receipt", v.goalConfirmationReceipt},
               {"expected_confirmation_digest", v.expectedConfirmationDigest},
               {"expected_goal_contract_digest", v.expectedGoalContractDigest},
               {"expected_owner_handle", v.expectedOwnerHandle},
               {"expected_draft_id", v.expectedDraftID},
               {"expected_revision", v.expectedRevision},
               {"expected_draft_digest", v.expectedDraftDigest},
               {"current_draft_binding", v.currentDraftBinding},
               {"authority_ceiling", v.authorityCeiling},
               {"authority_ceiling_digest", v.authorityCeilingDigest},
               {"idempotency_key", v.idempotencyKey},
               {"correlation_id", v.correlationID},
               {"requested_at", v.requestedAt}};
}

// Reads the same sixteen members that to_json writes. A member with some other name is not looked
// at and does not survive into the struct, so it has no influence on the request digest, which is
// taken from the struct and not from the received text.
void from_json(const JSON& in, Request& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.operation = D::requiredString(in, "operation");
    v.executionClass = D::requiredString(in, "execution_class");
    // The goal receipt is decoded whole by its own from_json, and validate() later verifies it. It
    // also goes into the request digest in full, while the boundary receipt keeps just its ID and
    // confirmation digest.
    v.goalConfirmationReceipt = D::required(in, "goal_confirmation_receipt").get<NativeAgentGoalConfirmationReceipt>();
    v.expectedConfirmationDigest = D::requiredString(in, "expected_confirmation_digest");
    v.expectedGoalContractDigest = D::requiredString(in, "expected_goal_contract_digest");
    v.expectedOwnerHandle = D::requiredString(in, "expected_owner_handle");
    v.expectedDraftID = D::requiredString(in, "expected_draft_id");
    v.expectedRevision = D::requiredInt64(in, "expected_revision");
    v.expectedDraftDigest = D::requiredString(in, "expected_draft_digest");
    v.currentDraftBinding = D::required(in, "current_draft_binding").get<Binding>();
    v.authorityCeiling = stringsAt(in, "authority_ceiling");
    v.authorityCeilingDigest = D::requiredString(in, "authority_ceiling_digest");
    v.idempotencyKey = D::requiredString(in, "idempotency_key");
    v.correlationID = D::requiredString(in, "correlation_id");
    v.requestedAt = D::requiredString(in, "requested_at");
}

// Compares with a default-constructed object instead of naming the flags, so a flag that takes
// part in the comparison is covered here without a further edit. This relies on the default value
// of such a flag being false.
bool NoEffect::allFalse() const noexcept { return *this == NoEffect{}; }

void to_json(JSON& out, const NoEffect& v) {
    // The object has to exist before encodeCommon adds the shared flags to it. The four flags
    // below belong to this boundary and are added afterwards; assigning a new object after that
    // call would lose the shared ones.
    out = JSON::object();
    ReceiptNoEffect::encodeCommon(out, v);
    out["subject_write_performed"] = v.subjectWritePerformed;
    out["handoff_dispatched"] = v.handoffDispatched;
    out["closeout_performed"] = v.closeoutPerformed;
    out["authorization_grant_created"] = v.authorizationGrantCreated;
}

// The flags are taken as they stand, so a true value survives decoding. It is verifyReceipt that
// turns such a receipt down, through allFalse().
void from_json(const JSON& in, NoEffect& v) {
    D::object(in);
    ReceiptNoEffect::decodeCommon(in, v);
    v.subjectWritePerformed = D::requiredBoolean(in, "subject_write_performed");
    v.handoffDispatched = D::requiredBoolean(in, "handoff_dispatched");
    v.closeoutPerformed = D::requiredBoolean(in, "closeout_performed");
    v.authorizationGrantCreated = D::requiredBoolean(in, "authorization_grant_created");
}

// This is both the stored form and the input of boundaryReceiptDigest, which leaves out the last
// member. A new or renamed member therefore affects ledgers already written: their receipts lack a
// member that from_json requires, and their recorded digests no longer match the recomputed ones.
void to_json(JSON& out, const Receipt& v) {
    out = JSON{{"schema", v.schema},
               {"operation", v.operation},
               {"status", v.status},
               {"receipt_id", v.receiptID},
               {"idempotency_key", v.idempotencyKey},
               {"correlation_id", v.correlationID},
               {"request_digest", v.requestDigest},
               {"event", v.event},
               {"goal_confirmation_receipt_id", v.goalConfirmationReceiptID},
               {"goal_confirmation_digest", v.goalConfirmationDigest},
               {"goal_contract_digest", v.goalContractDigest},
               {"owner_handle", v.ownerHandle},
               {"draft_id", v.draftID},
               {"revision", v.revision},
               {"draft_digest", v.draftDigest},
               {"permission_manifest_digest", v.permissionManifestDigest},
               {"authority_ceiling_digest", v.authorityCeilingDigest},
               {"authority_requirements_digest", v.authorityRequirementsDigest},
               {"peer_agent_refs_digest", v.peerAgentRefsDigest},
               {"handoff_action_handle", v.handoffActionHandle},
               {"handoff_state", v.handoffState},
               {"evidence_closeout_handles_digest", v.evidenceCloseoutHandlesDigest},
               {"stop_rule_digest", v.stopRuleDigest},
               {"definition_digest", v.definitionDigest},
               {"uop_root_correlation_id", v.uopRootCorrelationID},
               {"authority_boundary_digest", v.authorityBoundaryDigest},
               {"state_before", v.stateBefore},
               {"state_after", v.stateAfter},
               {"receipt_replayed", v.receiptReplayed},
               {"checked_at", v.checkedAt},
               {"no_effect", v.noEffect},
               {"boundary_receipt_digest", v.boundaryReceiptDigest}};
}

// Keep this in step with to_json: the ledger is written by one and read back by the other, and a
// member left out here would come back with its default and break the recomputed digest. Values
// are not judged at this point, so a decoded receipt still has to pass verifyReceipt before it is
// handed out.
void from_json(const JSON& in, Receipt& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.operation = D::requiredString(in, "operation");
    v.status = D::requiredString(in, "status");
    v.receiptID = D::requiredString(in, "receipt_id");
    v.idempotencyKey = D::requiredString(in, "idempotency_key");
    v.correlationID = D::requiredString(in, "correlation_id");
    v.requestDigest = D::requiredString(in, "request_digest");
    v.event = D::requiredString(in, "event");
    v.goalConfirmationReceiptID = D::requiredString(in, "goal_confirmation_receipt_id");
    v.goalConfirmationDigest = D::requiredString(in, "goal_confirmation_digest");
    v.goalContractDigest = D::requiredString(in, "goal_contract_digest");
    v.ownerHandle = D::requiredString(in, "owner_handle");
    v.draftID = D::requiredString(in, "draft_id");
    v.revision = D::requiredInt64(in, "revision");
    v.draftDigest = D::requiredString(in, "draft_digest");
    v.permissionManifestDigest = D::requiredString(in, "permission_manifest_digest");
    v.authorityCeilingDigest = D::requiredString(in, "authority_ceiling_digest");
    v.authorityRequirementsDigest = D::requiredString(in, "authority_requirements_digest");
    v.peerAgentRefsDigest = D::requiredString(in, "peer_agent_refs_digest");
    v.handoffActionHandle = D::requiredString(in, "handoff_action_handle");
    v.handoffState = D::requiredString(in, "handoff_state");
    v.evidenceCloseoutHandlesDigest = D::requiredString(in, "evidence_closeout_handles_digest");
    v.stopRuleDigest = D::requiredString(in, "stop_rule_digest");
    v.definitionDigest = D::requiredString(in, "definition_digest");
    v.uopRootCorrelationID = D::requiredString(in, "uop_root_correlation_id");
    v.authorityBoundaryDigest = D::requiredString(in, "authority_boundary_digest");
    v.stateBefore = D::requiredString(in, "state_before");
    v.stateAfter = D::requiredString(in, "state_after");
    v.receiptReplayed = D::requiredBoolean(in, "receipt_replayed");
    v.checkedAt = D::requiredString(in, "checked_at");
    v.noEffect = D::required(in, "no_effect").get<NoEffect>();
    v.boundaryReceiptDigest = D::requiredString(in, "boundary_receipt_digest");
}

// ---- Digests ----

std::string AgentAuthorityBoundaryDocumentsRuntime::handleDigest(std::vector<std::string> handles) {
    // Sorting makes the digest independent of listing order: {"b", "a"} and {"a", "b"} are both
    // hashed as the array of "a" then "b". The list is taken by value, so the caller's own order
    // stays as it was. Duplicates are not removed here; validHandles refuses them beforehand. An
    // empty list, as with no peers, still yields a digest.
    std::sort(handles.begin(), handles.end());
    return PlatformJSON::compactSortedSHA256(JSON(handles));
}

// The rule is hashed as a JSON string, with its quotes and escapes, so the result differs from a
// SHA-256 over the bare text. Whoever fills in a binding's stop_rule_digest has to use the same
// form, because validate() recomputes it from the draft's rule and compares.
std::string AgentAuthorityBoundaryDocumentsRuntime::stopRuleDigest(const std::string& stopRule) {
    return PlatformJSON::compactSortedSHA256(JSON(stopRule));
}

// Covers the whole request, including the idempotency key, the correlation ID and requested_at. A
// retry therefore has to repeat the original timestamp: the same key with a later requested_at
// gives another digest and is answered with replayConflict. List order counts too, since arrays
// are hashed as listed.
std::string AgentAuthorityBoundaryDocumentsRuntime::requestDigest(const Request& request) {
    return PlatformJSON::compactSortedSHA256(JSON(request));
}

std::string AgentAuthorityBoundaryDocumentsRuntime::boundaryReceiptDigest(const Receipt& receipt) {
    // A digest cannot cover itself, so its member is removed from a copy before hashing. That
    // makes the result the same whether the field is still empty, as in makeReceipt, or already
    // filled, as in verifyReceipt. The remaining members are covered, so a change to a flag or to
    // checked_at shows up as a mismatch.
    JSON shadow = receipt;
    shadow.erase("boundary_receipt_digest");
    return PlatformJSON::compactSortedSHA256(shadow);
}

// Accepts exactly what the goal confirmation's parser accepts, so both kinds of document share one
// timestamp format. The parsed time is dropped: nothing here compares it with a clock or with
// another document's time.
bool AgentAuthorityBoundaryDocumentsRuntime::validTimestamp(std::string_view text) {
    return NativeAgentGoalConfirmationRuntime::parseTimestamp(text).has_value();
}

// ---- Receipts ----

Receipt AgentAuthorityBoundaryDocumentsRuntime::makeReceipt(const Request& request, const std::string& requestDigest) {
    // Expects a request that validate() has accepted, as nothing is checked again here. The result
    // depends on the two arguments alone, with no clock and no random ID, so equal input gives an
    // equal receipt. Both names are references into the request, which has to outlive them.
    const Binding& b = request.currentDraftBinding;
    const auto& goal = request.goalConfirmationReceipt;
    // The receipt and the projection carry these three lists as digests, so the lists cannot be
    // read back from a receipt; a holder of the original handles can recompute and compare. Each
    // value is computed once and used in both places, which keeps the two in agreement.
    const std::string peersDigest = handleDigest(b.peerAgentRefs);
    const std::string closeoutDigest = handleDigest(b.evidenceCloseoutHandles);
    const std::string requirementsDigest = handleDigest(b.authorityRequirements);
    const std::string handoffState = handoffStateOf(b);
    // The projection is the one place the entry action handle enters the receipt.
    const JSON projection{{"goal_confirmation_receipt_id", goal.receiptID},
                          {"goal_confirmation_digest", goal.confirmationDigest},
                          {"goal_contract_digest", b.goalContractDigest},
                          {"owner_handle", b.ownerHandle},
                          {"draft_id", b.draftID},
                          {"revision", b.revision},
                          {"draft_digest", b.draftDigest},
                          {"permission_manifest_digest", b.permissionManifestDigest},
                          {"stop_rule_digest", b.stopRuleDigest},
                          {"peer_agent_refs_digest", peersDigest},
                          {"handoff_action_handle", b.handoffActionHandle},
                          {"evidence_closeout_handles_digest", closeoutDigest},
                          {"authority_requirements_digest", requirementsDigest},
                          {"entry_action_handle", b.entryActionHandle},
                          {"definition_digest", b.definitionDigest},
                          {"uop_root_correlation_id", b.uopRootCorrelationID},
                          {"authority_ceiling_digest", request.authorityCeilingDigest},
                          {"handoff_state", handoffState}};

    Receipt r;
    r.schema = std::string(schema);
    r.operation = std::string(boundaryOperation);
    r.status = std::string(checkedState);
    // The ID comes from the request digest, so a different request gets a different ID in
    // practice, and the same request gets the same one. The digest must be the one made by
    // requestDigest; a shorter text would quietly give a shorter ID.
    r.receiptID = std::string(receiptPrefix) + requestDigest.substr(0, 24);
    r.idempotencyKey = request.idempotencyKey;
    r.correlationID = request.correlationID;
    r.requestDigest = requestDigest;
    r.event = std::string(checkedEvent);
    r.goalConfirmationReceiptID = goal.receiptID;
    r.goalConfirmationDigest = goal.confirmationDigest;
    // The owner, draft, revision and contract digest are read from the binding, though the goal
    // receipt holds them as well. They are equal by now, because validate() ends with staleDraft
    // when the two disagree.
    r.goalContractDigest = b.goalContractDigest;
    r.ownerHandle = b.ownerHandle;
    r.draftID = b.draftID;
    r.revision = b.revision;
    r.draftDigest = b.draftDigest;
    r.permissionManifestDigest = b.permissionManifestDigest;
    r.authorityCeilingDigest = request.authorityCeilingDigest;
    r.authorityRequirementsDigest = requirementsDigest;
    r.peerAgentRefsDigest = peersDigest;
    r.handoffActionHandle = b.handoffActionHandle;
    r.handoffState = handoffState;
    r.evidenceCloseoutHandlesDigest = closeoutDigest;
    r.stopRuleDigest = b.stopRuleDigest;
    r.definitionDigest = b.definitionDigest;
    r.uopRootCorrelationID = b.uopRootCorrelationID;
    // Ties the goal confirmation, the draft binding, the ceiling and the handoff state together in
    // one value. The request's key, correlation ID and timestamp are left out, so two requests
    // that differ in nothing else share this digest although their receipt IDs differ.
    r.authorityBoundaryDigest = PlatformJSON::compactSortedSHA256(projection);
    r.stateBefore = std::string(goalBoundState);
    r.stateAfter = std::string(checkedState);
    r.receiptReplayed = false;
    // The time of the check is the time the request states, not the moment this code runs.
    // validate() has already made sure that it parses, which verifyReceipt will ask of checked_at
    // again.
    r.checkedAt = request.requestedAt;
    // Has to stay the last assignment: a field set after it would not be covered, and
    // verifyReceipt would reject the receipt. The no_effect flags are not set above, so they are
    // hashed with their defaults.
    r.boundaryReceiptDigest = boundaryReceiptDigest(r);
    return r;
}

bool AgentAuthorityBoundaryDocumentsRuntime::verifyReceipt(const Receipt& r) {
    // The digest is taken first, on every call: its failure is the only way this check throws.
    const std::string recomputed = boundaryReceiptDigest(r);
    // These three groups are worked out in full before they are combined, and a bad field gives
    // false, not an error. The caller picks the failure to report, such as storedReceiptInvalid on
    // a replay.
    const bool identifiers = Rules::isIdentifier(r.receiptID) && Rules::isIdentifier(r.idempotencyKey) &&
                             Rules::isIdentifier(r.correlationID) && Rules::isIdentifier(r.goalConfirmationReceiptID) &&
                             Rules::isIdentifier(r.ownerHandle) && Rules::isIdentifier(r.draftID) &&
                             Rules::isIdentifier(r.handoffActionHandle) && Rules::isIdentifier(r.uopRootCorrelationID);
    // This tests form alone. For authority_boundary_digest that is as far as a receipt by itself
    // allows, since the entry action handle behind it is not among the receipt's fields. The
    // receipt's own digest is also recomputed and compared below.
    const bool digests = isSha256Hex(r.requestDigest) && isSha256Hex(r.goalConfirmationDigest) &&
                         isSha256Hex(r.goalContractDigest) && isSha256Hex(r.draftDigest) &&
                         isSha256Hex(r.permissionManifestDigest) && isSha256Hex(r.authorityCeilingDigest) &&
                         isSha256Hex(r.authorityRequirementsDigest) && isSha256Hex(r.peerAgentRefsDigest) &&
                         isSha256Hex(r.evidenceCloseoutHandlesDigest) && isSha256Hex(r.stopRuleDigest) &&
                         isSha256Hex(r.definitionDigest) && isSha256Hex(r.authorityBoundaryDigest) &&
                         isSha256Hex(r.boundaryReceiptDigest);
    // The texts written by makeReceipt are the ones accepted here, so a receipt of another schema,
    // operation or state change is refused even if its digest is consistent.
    const bool fixed = r.schema == schema && r.operation == boundaryOperation && r.status == checkedState &&
                       r.event == checkedEvent && r.stateBefore == goalBoundState && r.stateAfter == checkedState;
    // receipt_replayed must be false because makeReceipt writes it so and the ledger stores that
    // form. A copy with the flag set to true fails here, even with a digest recomputed to fit.
    // Revisions start at 1, so 0 and negative numbers are refused as well.
    return identifiers && digests && fixed && !r.receiptReplayed && r.revision > 0 && validTimestamp(r.checkedAt) &&
           (r.handoffState == noPeer || r.handoffState == handoffBounded) && r.noEffect.allFalse() &&
           r.boundaryReceiptDigest == recomputed;
}

} // namespace tavrix
