/*
 * Turns a lifecycle response and the installed records around it into a digest-sealed transition
 * document, and moves that document to and from canonical JSON bytes. Data enters through
 * transition, which fills the fields, or through decodeTransition, which parses bytes; both finish
 * in validate with the digest check on. The digest is taken over unsignedJSON, so that method and
 * the key names it writes define what the seal covers, and toJSON merely adds the seal to it.
 * fromJSON only fills fields and leaves the contract rules to validate. Any field change after
 * sealing calls for a new transitionDigest before encode will accept the document.
 */
#include "runtime/capability/NativeCapabilityLifecycleTransitionDocument.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <array>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
namespace D = JSONDecoding;
using CapabilityLifecycleTransitionDocument = NativeCapabilityLifecycleTransitionDocument;
using AdapterError = NativeCapabilityLifecycleContractAdapterError;

// Checked by transition before a policy is looked up. That order matters because transitionPolicy
// has a catch-all result and would classify an unknown action too.
constexpr std::array<std::string_view, 8> acceptedActions{"install", "readiness_check",   "activate", "pause",
                                                          "resume",  "same_trust_update", "retire",   "uninstall"};
// Families that validate lets through. The match is exact, so "Agent" or an empty family ends in
// invalidDocument.
constexpr std::array<std::string_view, 5> capabilityLifecycleTransitionDocumentFamilies{"agent", "skill", "tool", "mcp",
                                                                                        "sdk"};

// N is deduced from the argument, so the eight actions and the five families share one lookup. The
// comparison is case-sensitive over the whole string.
template <std::size_t N>
bool capabilityLifecycleTransitionDocumentOneOf(std::string_view value,
                                                const std::array<std::string_view, N>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// An empty optional leaves the key out instead of writing a null. The difference reaches the
// digest, since an object with a null member serialises differently from one without that member.
// An optional that holds an empty string still writes its key.
void capabilityLifecycleTransitionDocumentPutOptional(JSON& object, const char* key,
                                                      const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// Keeps an absent tuple distinct from a present one: no value under the key gives nullopt, while a
// found value must parse as a whole TrustTuple.
std::optional<CapabilityLifecycleTransitionDocument::TrustTuple> optionalTuple(const JSON& object,
                                                                               std::string_view key) {
    const JSON* value = D::optional(object, key);
    if (value == nullptr) return std::nullopt;
    return CapabilityLifecycleTransitionDocument::TrustTuple::fromJSON(*value);
}

} // namespace

// The result is nested in unsignedJSON, so each receipt field is also covered by the transition
// digest. Renaming a key here changes the digest of every document.
JSON CapabilityLifecycleTransitionDocument::Receipt::toJSON() const {
    JSON object = {{"receipt_id", receiptID},
                   {"action", action},
                   {"idempotency_key", idempotencyKey},
                   {"request_digest", requestDigest},
                   {"recorded_before_mutation", recordedBeforeMutation}};
    // These three have no value in some transitions. For example, without a record before the
    // action there is no rollback record digest, and "rollback_record_digest" is missing from the
    // object.
    capabilityLifecycleTransitionDocumentPutOptional(object, "subject_digest_before", subjectDigestBefore);
    capabilityLifecycleTransitionDocumentPutOptional(object, "subject_digest_after", subjectDigestAfter);
    capabilityLifecycleTransitionDocumentPutOptional(object, "rollback_record_digest", rollbackRecordDigest);
    return object;
}

// Reads by key name and checks no relation to the enclosing document. The match of receiptID and
// idempotencyKey with the outer fields is tested later, in validate.
CapabilityLifecycleTransitionDocument::Receipt
CapabilityLifecycleTransitionDocument::Receipt::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    Receipt receipt;
    receipt.receiptID = D::requiredString(object, "receipt_id");
    receipt.action = D::requiredString(object, "action");
    receipt.idempotencyKey = D::requiredString(object, "idempotency_key");
    receipt.requestDigest = D::requiredString(object, "request_digest");
    receipt.subjectDigestBefore = D::optionalString(object, "subject_digest_before");
    receipt.subjectDigestAfter = D::optionalString(object, "subject_digest_after");
    receipt.recordedBeforeMutation = D::requiredBoolean(object, "recorded_before_mutation");
    receipt.rollbackRecordDigest = D::optionalString(object, "rollback_record_digest");
    return receipt;
}

// Input of the digest both when sealing and when checking. A new field has to be added here, in
// fromJSON and in transitionKeys together; if it were left out here, it could change without the
// digest noticing.
JSON CapabilityLifecycleTransitionDocument::unsignedJSON() const {
    JSON object = {{"schema", schema},
                   {"schema_version", schemaVersion},
                   {"canonical_profile", canonicalProfile},
                   {"transition_id", transitionID},
                   {"family", family},
                   {"capability_id", capabilityID},
                   {"action", action},
                   {"execution_class", executionClass},
                   {"user_interaction", userInteraction},
                   {"idempotency_key", idempotencyKey},
                   {"explicit_user_confirmed", explicitUserConfirmed},
                   {"same_trust_verified", sameTrustVerified},
                   {"first_install_completed_before", firstInstallCompletedBefore},
                   {"rollback_available", rollbackAvailable},
                   {"postflight_status", postflightStatus},
                   {"receipt", receipt.toJSON()},
                   {"legacy_sidecar_fallback", legacySidecarFallback},
                   {"network_called", networkCalled},
                   {"credential_accessed", credentialAccessed},
                   {"native_host_slot_written", nativeHostSlotWritten},
                   {"provider_adapter_created", providerAdapterCreated},
                   {"upstream_mutated", upstreamMutated},
                   {"uop_root_correlation_id", uopRootCorrelationID}};
    // Members that depend on the records are added only when set, so a document built without a
    // before record carries none of the three "before" keys at the top level.
    capabilityLifecycleTransitionDocumentPutOptional(object, "before_record_digest", beforeRecordDigest);
    capabilityLifecycleTransitionDocumentPutOptional(object, "after_record_digest", afterRecordDigest);
    if (exactTrustTupleBefore) object["exact_trust_tuple_before"] = exactTrustTupleBefore->toJSON();
    if (exactTrustTupleAfter) object["exact_trust_tuple_after"] = exactTrustTupleAfter->toJSON();
    capabilityLifecycleTransitionDocumentPutOptional(object, "content_digest_before", contentDigestBefore);
    capabilityLifecycleTransitionDocumentPutOptional(object, "content_digest_after", contentDigestAfter);
    return object;
}

// Adds the seal after the unsigned part is built, which keeps the digest from ever being part of
// its own input.
JSON CapabilityLifecycleTransitionDocument::toJSON() const {
    JSON object = unsignedJSON();
    object["transition_digest"] = transitionDigest;
    return object;
}

// Fills the fields without judging them: a wrong schema name or a stale digest still yields a
// document here. Callers that need the contract to hold go through decodeTransition, which runs
// validate on the result.
CapabilityLifecycleTransitionDocument CapabilityLifecycleTransitionDocument::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    CapabilityLifecycleTransitionDocument document;
    document.schema = D::requiredString(object, "schema");
    document.schemaVersion = D::requiredInt64(object, "schema_version");
    document.canonicalProfile = D::requiredString(object, "canonical_profile");
    document.transitionID = D::requiredString(object, "transition_id");
    document.family = D::requiredString(object, "family");
    document.capabilityID = D::requiredString(object, "capability_id");
    document.action = D::requiredString(object, "action");
    document.executionClass = D::requiredString(object, "execution_class");
    document.userInteraction = D::requiredString(object, "user_interaction");
    document.idempotencyKey = D::requiredString(object, "idempotency_key");
    document.beforeRecordDigest = D::optionalString(object, "before_record_digest");
    document.afterRecordDigest = D::optionalString(object, "after_record_digest");
    // Both tuples may be missing, unlike the receipt further down, which is fetched with
    // D::required.
    document.exactTrustTupleBefore = optionalTuple(object, "exact_trust_tuple_before");
    document.exactTrustTupleAfter = optionalTuple(object, "exact_trust_tuple_after");
    document.contentDigestBefore = D::optionalString(object, "content_digest_before");
    document.contentDigestAfter = D::optionalString(object, "content_digest_after");
    document.explicitUserConfirmed = D::requiredBoolean(object, "explicit_user_confirmed");
    document.sameTrustVerified = D::requiredBoolean(object, "same_trust_verified");
    document.firstInstallCompletedBefore = D::requiredBoolean(object, "first_install_completed_before");
    document.rollbackAvailable = D::requiredBoolean(object, "rollback_available");
    document.postflightStatus = D::requiredString(object, "postflight_status");
    document.receipt = Receipt::fromJSON(D::required(object, "receipt"));
    document.legacySidecarFallback = D::requiredBoolean(object, "legacy_sidecar_fallback");
    document.networkCalled = D::requiredBoolean(object, "network_called");
    document.credentialAccessed = D::requiredBoolean(object, "credential_accessed");
    document.nativeHostSlotWritten = D::requiredBoolean(object, "native_host_slot_written");
    document.providerAdapterCreated = D::requiredBoolean(object, "provider_adapter_created");
    document.upstreamMutated = D::requiredBoolean(object, "upstream_mutated");
    document.uopRootCorrelationID = D::requiredString(object, "uop_root_correlation_id");
    document.transitionDigest = D::requiredString(object, "transition_digest");
    return document;
}

namespace NativeCapabilityLifecycleContractAdapter {

// Names the optional keys as well as the required ones, because decodeTransition hands this set to
// validateRawJSON before any field is read. It covers the top level only; the keys inside
// "receipt" are not listed. The static local is built on the first call, and the returned
// reference stays valid afterwards.
const KeySet& transitionKeys() {
    static const KeySet keys{"schema",
                             "schema_version",
                             "canonical_profile",
                             "transition_id",
                             "family",
                             "capability_id",
                             "action",
                             "execution_class",
                             "user_interaction",
                             "idempotency_key",
                             "before_record_digest",
                             "after_record_digest",
                             "exact_trust_tuple_before",
                             "exact_trust_tuple_after",
                             "content_digest_before",
                             "content_digest_after",
                             "explicit_user_confirmed",
                             "same_trust_verified",
                             "first_install_completed_before",
                             "rollback_available",
                             "postflight_status",
                             "receipt",
                             "legacy_sidecar_fallback",
                             "network_called",
                             "credential_accessed",
                             "native_host_slot_written",
                             "provider_adapter_created",
                             "upstream_mutated",
                             "uop_root_correlation_id",
                             "transition_digest"};
    return keys;
}

// The views point at string literals, so they outlive the call. The first element is the execution
// class and the second the user interaction; transition unpacks them in that order.
std::pair<std::string_view, std::string_view> transitionPolicy(std::string_view action) {
    if (action == "install" || action == "retire" || action == "uninstall") {
        return {"explicit_user_decision", "confirmation"};
    }
    if (action == "readiness_check") return {"automatic_local_validation", "none"};
    if (action == "same_trust_update") return {"automatic_same_trust_bounded", "none"};
    // Reached by "activate", "pause" and "resume", and equally by any string not named above.
    // Callers must therefore filter the action first, as transition does with acceptedActions.
    return {"user_initiated_local", "button"};
}

// Runs in two stages: the form and the bindings first, then the digest if asked for. A document
// that breaks both reports invalidDocument. transition passes false once, at the point where no
// digest has been computed yet.
void validate(const CapabilityLifecycleTransitionDocument& document, bool checkingDigest) {
    // All conditions are joined into one result, so the error does not tell which rule failed. The
    // receipt has to repeat the document's own transitionID and idempotencyKey, which ties the
    // nested block to this transition, and each of the six no-effect flags has to be false.
    const bool holds =
        document.schema == transitionSchema && document.schemaVersion == 1 &&
        document.canonicalProfile == canonicalProfile && isIdentifier(document.transitionID) &&
        isIdentifier(document.capabilityID) && isIdentifier(document.idempotencyKey) &&
        isIdentifier(document.uopRootCorrelationID) &&
        capabilityLifecycleTransitionDocumentOneOf(document.family, capabilityLifecycleTransitionDocumentFamilies) &&
        !document.legacySidecarFallback && !document.networkCalled && !document.credentialAccessed &&
        !document.nativeHostSlotWritten && !document.providerAdapterCreated && !document.upstreamMutated &&
        document.receipt.recordedBeforeMutation && document.receipt.receiptID == document.transitionID &&
        document.receipt.idempotencyKey == document.idempotencyKey && isSha256Hex(document.receipt.requestDigest);
    if (!holds) fail(AdapterError::invalidDocument);
    // The digest is recomputed from the fields, not from the bytes that were read. With
    // checkingDigest false the left operand ends the test and no hashing takes place.
    if (checkingDigest && document.transitionDigest != digest(document.unsignedJSON())) {
        fail(AdapterError::digestMismatch);
    }
}

// Order matters here: evidence checks, then the fields copied from the records, then the envelope
// that uses them, then the seal. A missing before record is accepted and leaves the matching
// optionals empty.
CapabilityLifecycleTransitionDocument transition(const NativeCapabilityLifecycleResponse& response,
                                                 const std::optional<NativeCapabilityInstalledRecordDocument>& before,
                                                 const NativeCapabilityInstalledRecordDocument& after,
                                                 bool explicitUserConfirmed) {
    if (response.record.id != after.capability.id || response.record.family != after.capability.family) {
        fail(AdapterError::evidenceMismatch);
    }
    // Guards the dereference of response.receipt below, which relies on fail not returning.
    if (!capabilityLifecycleTransitionDocumentOneOf(response.action, acceptedActions) || !response.receipt)
        fail(AdapterError::evidenceMismatch);
    const NativeCapabilityReceipt& receipt = *response.receipt;

    CapabilityLifecycleTransitionDocument document;
    document.schema = transitionSchema;
    document.schemaVersion = 1;
    document.canonicalProfile = canonicalProfile;
    document.transitionID = receipt.receiptID;
    document.family = after.capability.family;
    document.capabilityID = after.capability.id;
    document.action = response.action;
    // The policy comes from the action alone. The views are copied into the document's own strings
    // by the two assignments that follow.
    const auto [executionClass, userInteraction] = transitionPolicy(response.action);
    document.executionClass = executionClass;
    document.userInteraction = userInteraction;
    document.idempotencyKey = receipt.idempotencyKey;
    document.exactTrustTupleAfter = after.exactTrustTuple;
    document.afterRecordDigest = after.recordDigest;
    document.contentDigestAfter = after.capability.contentDigest;
    // Must come before the envelope and the receipt are built, since both take beforeRecordDigest.
    // Without a before record it stays empty in both places.
    if (before) {
        document.exactTrustTupleBefore = before->exactTrustTuple;
        document.beforeRecordDigest = before->recordDigest;
        document.contentDigestBefore = before->capability.contentDigest;
    }
    // Describes the request through the action, its key, the two record digests and the handle
    // from the response. Only its digest is kept, as the receipt's requestDigest; the envelope
    // itself is not stored.
    const RequestEnvelope envelope{response.action, receipt.idempotencyKey, document.beforeRecordDigest,
                                   after.recordDigest, response.uopHandle};
    const bool sameTrustUpdate = response.action == "same_trust_update";
    // True only for "same_trust_update" with a before record whose tuple equals the one after. The
    // optional is tested before it is dereferenced, and the after tuple was assigned further up.
    // An "activate" with two equal tuples still gives false.
    document.sameTrustVerified = sameTrustUpdate && document.exactTrustTupleBefore &&
                                 *document.exactTrustTupleBefore == *document.exactTrustTupleAfter;
    // Only a same-trust update reports a postflight result. "same_trust_update" with status
    // "rolled_back_after_failed_postflight" gives "failed", the same action with any other status
    // gives "passed", and "pause" gives "not_run" whatever its status.
    document.postflightStatus = !sameTrustUpdate                                           ? "not_run"
                                : response.status == "rolled_back_after_failed_postflight" ? "failed"
                                                                                           : "passed";
    document.firstInstallCompletedBefore = before && before->explicitFirstInstall;
    // Depends on the after record alone: it has to name a previous content digest. The presence of
    // a before record plays no part.
    document.rollbackAvailable = after.previousContentDigest.has_value();
    document.explicitUserConfirmed = explicitUserConfirmed;
    // Positional initialisation, so the order has to follow the member order of Receipt. Several
    // neighbours are strings, and swapping two of them would still compile. The last value is the
    // before record's digest, which becomes the rollback record digest.
    document.receipt = {
        receipt.receiptID,    receipt.action,      receipt.idempotencyKey,         digest(envelope.toJSON()),
        receipt.beforeDigest, receipt.afterDigest, receipt.recordedBeforeMutation, document.beforeRecordDigest};
    document.uopRootCorrelationID = after.uopRootCorrelationID;
    // Checks the form before sealing. The digest check is off because transitionDigest is still
    // empty and could not match.
    validate(document, false);
    // Must follow the last change to any other field, since a later assignment would make the
    // check below fail with digestMismatch.
    document.transitionDigest = digest(document.unsignedJSON());
    validate(document, true);
    return document;
}

// Validates again because the fields are public and may have changed since sealing. Such an edit
// ends in an error instead of bytes with a stale digest.
std::string encode(const CapabilityLifecycleTransitionDocument& document) {
    validate(document, true);
    return canonicalData(document.toJSON());
}

// Goes from raw checks to field parsing to contract rules, each step working on what the previous
// one accepted. The digest check is on, so the returned document matches its own seal.
CapabilityLifecycleTransitionDocument decodeTransition(std::string_view bytes) {
    const JSON raw = validateRawJSON(bytes, transitionKeys());
    CapabilityLifecycleTransitionDocument document = CapabilityLifecycleTransitionDocument::fromJSON(raw);
    validate(document, true);
    return document;
}

} // namespace NativeCapabilityLifecycleContractAdapter
} // namespace tavrix
