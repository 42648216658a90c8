/*
 * Turns a lifecycle record and its evidence into a sealed installed-record document, writes that
 * document as canonical JSON bytes, and reads such bytes back. Building fills the fields, checks
 * them, computes the digest over everything but the digest key, and checks again. Decoding goes
 * the other way: raw key checks, then typed field reads, then the same validity rules. The order
 * matters, because the typed reads ignore unknown keys and do not judge values. The only state is
 * constant tables, and the raw key check also serves the transition document.
 */
#include "runtime/capability/NativeCapabilityLifecycleContractAdapter.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <array>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
namespace D = JSONDecoding;
using Document = NativeCapabilityInstalledRecordDocument;
using AdapterError = NativeCapabilityLifecycleContractAdapterError;
using KeySet = NativeCapabilityLifecycleContractAdapter::KeySet;

// Callers rely on this never returning: validateNested, for one, dereferences its iterator right
// after the guard that calls it.
[[noreturn]] void invalidDocument() { fail(AdapterError::invalidDocument); }

// Used where fields are well formed one by one but contradict each other, such as an active state
// without its receipt.
[[noreturn]] void evidenceMismatch() { fail(AdapterError::evidenceMismatch); }

// The match is exact and case-sensitive, so "Active" is not "active".
template <std::size_t N>
bool oneOf(std::string_view value, const std::array<std::string_view, N>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// In these tables the declared size must equal the number of words. A larger size would leave
// empty entries at the end, and oneOf would then accept an empty string.
constexpr std::array<std::string_view, 5> families{"agent", "skill", "tool", "mcp", "sdk"};
constexpr std::array<std::string_view, 3> packageStates{"installed", "retired", "uninstalled"};
constexpr std::array<std::string_view, 5> availabilityStates{"inactive", "ready", "active", "paused", "blocked"};
constexpr std::array<std::string_view, 6> taskStates{"idle", "queued", "running", "completed", "failed", "interrupted"};
constexpr std::array<std::string_view, 4> healthStates{"unobserved", "healthy", "degraded", "unhealthy"};
constexpr std::array<std::string_view, 6> improvementStates{"none",     "candidate", "previewed",
                                                            "approved", "applied",   "rolled_back"};
constexpr std::array<std::string_view, 3> capabilityLifecycleContractAdapterUpdateChannels{"stable", "preview",
                                                                                           "local"};
// "not_run" is accepted in a document, though installedRecord writes only the other two. It counts
// as not passed, so it rules out the active state.
constexpr std::array<std::string_view, 3> checkStatuses{"passed", "failed", "not_run"};

// A key added to Capability::toJSON must be added here as well, or decodeInstalledRecord refuses
// what encode has written.
const KeySet capabilityLifecycleContractAdapterCapabilityKeys{"family", "id", "version", "content_digest"};
// Shared by the installed record's tuple and by the before and after tuples of a transition
// document.
const KeySet trustTupleKeys{"publisher_id", "trust_domain", "authority_scope", "update_channel"};
const KeySet sourceBindingKeys{"provenance_handle", "source_digest"};
const KeySet installReceiptKeys{"receipt_id", "action", "idempotency_key", "recorded_before_mutation",
                                "subject_digest_after"};
const KeySet activationReceiptKeys{"receipt_id", "action", "recorded_before_mutation", "readiness_digest"};
const KeySet rollbackReceiptKeys{"receipt_id", "action", "recorded_before_mutation", "restored_content_digest"};
const KeySet readinessCheckKeys{"check_id", "status", "evidence_digest"};
// Consulted only on the transition branch of validateRawJSON. Like the other tables it says which
// keys may appear, not which must.
const KeySet transitionReceiptKeys{"receipt_id",
                                   "action",
                                   "idempotency_key",
                                   "request_digest",
                                   "subject_digest_before",
                                   "subject_digest_after",
                                   "recorded_before_mutation",
                                   "rollback_record_digest"};

// Refuses extra keys only: a missing key passes here and is left to the typed read. It looks at
// one level and does not descend, so each nested object needs its own call. The argument must
// already be known to be an object, since items() on an array would yield indexes such as "0" as
// keys.
void checkKeys(const JSON& object, const KeySet& allowed) {
    for (const auto& [key, value] : object.items()) {
        if (!allowed.contains(key)) invalidDocument();
    }
}

// Turns an absent member into nullopt. A member that is present must convert fully, so a malformed
// receipt raises an error and is not treated as absent.
template <class T>
std::optional<T> optionalValue(const JSON& object, std::string_view key) {
    const JSON* value = D::optional(object, key);
    if (value == nullptr) return std::nullopt;
    return T::fromJSON(*value);
}

} // namespace

// ---- Records ----

JSON Document::Capability::toJSON() const {
    // Each inner pair starts with a string, which is what makes nlohmann build an object here and
    // not an array of arrays.
    return {{"family", family}, {"id", id}, {"version", version}, {"content_digest", contentDigest}};
}

Document::Capability Document::Capability::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    // The values fill the struct by position. All four members are strings, so reordering them in
    // Capability without reordering this list would still compile and silently swap values.
    return {D::requiredString(object, "family"), D::requiredString(object, "id"), D::requiredString(object, "version"),
            D::requiredString(object, "content_digest")};
}

JSON Document::TrustTuple::toJSON() const {
    return {{"publisher_id", publisherID},
            {"trust_domain", trustDomain},
            {"authority_scope", authorityScope},
            {"update_channel", updateChannel}};
}

Document::TrustTuple Document::TrustTuple::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    // Filled by position, as in Capability: the order must follow the members of TrustTuple.
    return {D::requiredString(object, "publisher_id"), D::requiredString(object, "trust_domain"),
            D::requiredString(object, "authority_scope"), D::requiredString(object, "update_channel")};
}

// Any change to the keys or values written here changes the digest, so documents sealed earlier
// would no longer validate.
JSON Document::unsignedJSON() const {
    // Started as an explicit array so that no checks gives [] and not null, which validateRawJSON
    // would refuse.
    JSON checks = JSON::array();
    for (const auto& check : readinessChecks)
        checks.push_back(check.toJSON());
    // These 23 keys are always written. The order in this list has no effect on the digest,
    // because the canonical writer sorts keys.
    JSON object = {{"schema", schema},
                   {"schema_version", schemaVersion},
                   {"canonical_profile", canonicalProfile},
                   {"capability", capability.toJSON()},
                   {"exact_trust_tuple", exactTrustTuple.toJSON()},
                   {"source_binding", sourceBinding.toJSON()},
                   {"package_state", packageState},
                   {"availability_state", availabilityState},
                   {"task_state", taskState},
                   {"health_state", healthState},
                   {"improvement_state", improvementState},
                   {"explicit_first_install", explicitFirstInstall},
                   {"install_receipt", installReceipt.toJSON()},
                   {"readiness_checks", std::move(checks)},
                   {"legacy_sidecar_fallback", legacySidecarFallback},
                   {"network_called", networkCalled},
                   {"credential_accessed", credentialAccessed},
                   {"native_host_slot_written", nativeHostSlotWritten},
                   {"provider_adapter_created", providerAdapterCreated},
                   {"upstream_mutated", upstreamMutated},
                   {"uop_root_correlation_id", uopRootCorrelationID},
                   {"uop_root_digest", uopRootDigest},
                   {"revision", revision}};
    // An absent value leaves its key out entirely. Writing null would give other canonical bytes,
    // and so another digest, for the same document.
    if (activationReceipt) object["activation_receipt"] = activationReceipt->toJSON();
    if (previousContentDigest) object["previous_content_digest"] = *previousContentDigest;
    if (rollbackReceipt) object["rollback_receipt"] = rollbackReceipt->toJSON();
    return object;
}

// Copies the stored digest as it stands and does not compute it, so a document that was never
// sealed gets an empty string here.
JSON Document::toJSON() const {
    JSON object = unsignedJSON();
    object["record_digest"] = recordDigest;
    return object;
}

// Checks presence and JSON types only. A negative revision or an unknown state word gets through,
// so the result must go to validate before use.
Document Document::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    Document document;
    document.schema = D::requiredString(object, "schema");
    document.schemaVersion = D::requiredInt64(object, "schema_version");
    document.canonicalProfile = D::requiredString(object, "canonical_profile");
    document.capability = Capability::fromJSON(D::required(object, "capability"));
    document.exactTrustTuple = TrustTuple::fromJSON(D::required(object, "exact_trust_tuple"));
    document.sourceBinding = NativeCapabilitySourceBinding::fromJSON(D::required(object, "source_binding"));
    document.packageState = D::requiredString(object, "package_state");
    document.availabilityState = D::requiredString(object, "availability_state");
    document.taskState = D::requiredString(object, "task_state");
    document.healthState = D::requiredString(object, "health_state");
    document.improvementState = D::requiredString(object, "improvement_state");
    document.explicitFirstInstall = D::requiredBoolean(object, "explicit_first_install");
    document.installReceipt = NativeCapabilityContractInstallReceipt::fromJSON(D::required(object, "install_receipt"));
    const JSON& checks = D::required(object, "readiness_checks");
    // Without this test the loop below would accept wrong shapes: nlohmann iterates over an
    // object's values and treats null as empty.
    if (!checks.is_array()) fail(JSONDecodingError::typeMismatch, "readiness_checks: Expected an array");
    // Array order is kept, and it counts: canonical sorting applies to keys, not elements, so
    // swapping two checks changes the digest.
    for (const JSON& check : checks) {
        document.readinessChecks.push_back(NativeCapabilityContractReadinessCheck::fromJSON(check));
    }
    // A null and a missing key both end as nullopt here and are left out when the digest is
    // recomputed. A digest taken over a form that contained the null would therefore not match.
    document.activationReceipt = optionalValue<NativeCapabilityContractActivationReceipt>(object, "activation_receipt");
    document.previousContentDigest = D::optionalString(object, "previous_content_digest");
    document.rollbackReceipt = optionalValue<NativeCapabilityContractRollbackReceipt>(object, "rollback_receipt");
    document.legacySidecarFallback = D::requiredBoolean(object, "legacy_sidecar_fallback");
    document.networkCalled = D::requiredBoolean(object, "network_called");
    document.credentialAccessed = D::requiredBoolean(object, "credential_accessed");
    document.nativeHostSlotWritten = D::requiredBoolean(object, "native_host_slot_written");
    document.providerAdapterCreated = D::requiredBoolean(object, "provider_adapter_created");
    document.upstreamMutated = D::requiredBoolean(object, "upstream_mutated");
    document.uopRootCorrelationID = D::requiredString(object, "uop_root_correlation_id");
    document.uopRootDigest = D::requiredString(object, "uop_root_digest");
    document.revision = D::requiredInt64(object, "revision");
    // Taken as written; validate compares it with a freshly computed one.
    document.recordDigest = D::requiredString(object, "record_digest");
    return document;
}

// With no earlier document the "before" key is left out, so the canonical form runs action, after,
// idempotency_key, uop.
JSON RequestEnvelope::toJSON() const {
    JSON object = {{"action", action}, {"idempotency_key", idempotencyKey}, {"after", after}, {"uop", uop}};
    if (before) object["before"] = *before;
    return object;
}

// ---- Adapter ----

namespace NativeCapabilityLifecycleContractAdapter {

// Every call returns the same set, built on the first call, which lets validateRawJSON recognise
// it by address. Its 27 keys are the 23 fixed ones of unsignedJSON, the three optional ones and
// "record_digest"; a new field must be added here too.
const KeySet& installedKeys() {
    static const KeySet keys{"schema",
                             "schema_version",
                             "canonical_profile",
                             "capability",
                             "exact_trust_tuple",
                             "source_binding",
                             "package_state",
                             "availability_state",
                             "task_state",
                             "health_state",
                             "improvement_state",
                             "explicit_first_install",
                             "install_receipt",
                             "readiness_checks",
                             "activation_receipt",
                             "previous_content_digest",
                             "rollback_receipt",
                             "legacy_sidecar_fallback",
                             "network_called",
                             "credential_accessed",
                             "native_host_slot_written",
                             "provider_adapter_created",
                             "upstream_mutated",
                             "uop_root_correlation_id",
                             "uop_root_digest",
                             "revision",
                             "record_digest"};
    return keys;
}

std::string canonicalData(const JSON& value) { return PlatformJSON::compactSorted(value); }

// Hashes the compact sorted form, so two values that differ only in the order their keys were
// inserted have the same digest.
std::string digest(const JSON& value) { return PlatformJSON::compactSortedSHA256(value); }

// The pattern takes one letter or digit and then 2 to 127 more characters, so 3 to 128 in all:
// "a.b" passes, while "ab" and ".ab" fail.
bool isIdentifier(std::string_view text) { return matchesAnchored(identifierPattern, text); }

void validateNested(const JSON& object, std::string_view key, const KeySet& allowed) {
    const auto member = object.find(key);
    // The end test must come first, since an end iterator may not be dereferenced. A null member
    // counts as not an object and is refused.
    if (member == object.end() || !member->is_object()) invalidDocument();
    checkKeys(*member, allowed);
}

void validateOptionalNested(const JSON& object, std::string_view key, const KeySet& allowed) {
    const auto member = object.find(key);
    // Null passes because the typed read treats it like a missing key.
    if (member == object.end() || member->is_null()) return;
    if (!member->is_object()) invalidDocument();
    checkKeys(*member, allowed);
}

JSON validateRawJSON(std::string_view bytes, const KeySet& allowed) {
    StrictJSONReader reader(bytes, maximumDepth);
    // Looks at the kind of the first value before parsing, so a bare 42 or "x" is reported as
    // malformed text and not as an invalid document.
    const auto kind = reader.peek();
    // A bare value at the top is no document the parser takes.
    if (kind != StrictJSONReader::Kind::object && kind != StrictJSONReader::Kind::array) {
        fail(StrictJSONReaderError::malformed);
    }
    JSON document = reader.value();
    // Called after the single value has been read, because the input must be one JSON text and not
    // a value followed by more.
    reader.finish();
    // A top-level array passes the kind test above and is refused here, with invalidDocument.
    if (!document.is_object()) invalidDocument();
    checkKeys(document, allowed);
    // The address test avoids comparing 27 strings in the usual case; a copy with equal content
    // still takes this branch. Any other set is treated as the transition format, so a third
    // document type would need a branch of its own.
    if (&allowed == &installedKeys() || allowed == installedKeys()) {
        validateNested(document, "capability", capabilityLifecycleContractAdapterCapabilityKeys);
        validateNested(document, "exact_trust_tuple", trustTupleKeys);
        validateNested(document, "source_binding", sourceBindingKeys);
        validateNested(document, "install_receipt", installReceiptKeys);
        validateOptionalNested(document, "activation_receipt", activationReceiptKeys);
        validateOptionalNested(document, "rollback_receipt", rollbackReceiptKeys);
        const auto checks = document.find("readiness_checks");
        if (checks == document.end() || !checks->is_array()) invalidDocument();
        // An empty array passes. Elements must be tested as objects first, because checkKeys
        // assumes one.
        for (const JSON& check : *checks) {
            if (!check.is_object()) invalidDocument();
            checkKeys(check, readinessCheckKeys);
        }
    } else {
        // Either tuple may be missing or null, but the receipt must be present.
        validateOptionalNested(document, "exact_trust_tuple_before", trustTupleKeys);
        validateOptionalNested(document, "exact_trust_tuple_after", trustTupleKeys);
        validateNested(document, "receipt", transitionReceiptKeys);
    }
    return document;
}

// The first broken rule decides the error: a document with revision 0 and a wrong digest reports
// invalidDocument, not digestMismatch.
void validate(const Document& document, bool checkingDigest) {
    // Forms, ranges and literals.
    const bool formsHold =
        document.schema == installedRecordSchema && document.schemaVersion == 1 &&
        document.canonicalProfile == canonicalProfile && document.explicitFirstInstall && document.revision > 0 &&
        isIdentifier(document.capability.id) && isIdentifier(document.uopRootCorrelationID) &&
        isSha256Hex(document.capability.contentDigest) && isSha256Hex(document.uopRootDigest) &&
        isSha256Hex(document.sourceBinding.sourceDigest) && !document.sourceBinding.provenanceHandle.empty() &&
        !document.legacySidecarFallback && !document.networkCalled && !document.credentialAccessed &&
        !document.nativeHostSlotWritten && !document.providerAdapterCreated && !document.upstreamMutated &&
        document.installReceipt.action == "install" && document.installReceipt.recordedBeforeMutation &&
        document.installReceipt.subjectDigestAfter == document.capability.contentDigest &&
        oneOf(document.capability.family, families) && oneOf(document.packageState, packageStates) &&
        oneOf(document.availabilityState, availabilityStates) && oneOf(document.taskState, taskStates) &&
        oneOf(document.healthState, healthStates) && oneOf(document.improvementState, improvementStates) &&
        oneOf(document.exactTrustTuple.updateChannel, capabilityLifecycleContractAdapterUpdateChannels) &&
        document.readinessChecks.size() <= maximumReadinessChecks;
    // All these rules share one error, so the caller cannot tell which failed. Limits at the
    // edges: revision 1 passes and 0 fails, 32 readiness checks pass and 33 fail.
    if (!formsHold) invalidDocument();
    for (const auto& check : document.readinessChecks) {
        if (!isIdentifier(check.checkID) || !oneOf(check.status, checkStatuses) || !isSha256Hex(check.evidenceDigest)) {
            invalidDocument();
        }
    }

    // States against receipts.
    if (document.availabilityState == "active") {
        const auto& activation = document.activationReceipt;
        // all_of is true for an empty list, which is why the condition below also tests for
        // emptiness.
        const bool allPassed = std::all_of(document.readinessChecks.begin(), document.readinessChecks.end(),
                                           [](const auto& check) { return check.status == "passed"; });
        // The test for a missing receipt must stay ahead of the tests that dereference it. With
        // two checks "passed" and one "not_run", allPassed is false and the active state is
        // refused.
        if (document.packageState != "installed" || document.readinessChecks.empty() || !allPassed || !activation ||
            activation->action != "activate" || !activation->recordedBeforeMutation ||
            !isSha256Hex(activation->readinessDigest)) {
            evidenceMismatch();
        }
    }
    // The ready, paused and blocked states may carry an activation receipt or go without one.
    if (document.availabilityState == "inactive" && document.activationReceipt) evidenceMismatch();
    // Both or neither: a rollback receipt without a previous digest is refused, and so is the
    // reverse.
    if (document.rollbackReceipt.has_value() != document.previousContentDigest.has_value()) evidenceMismatch();
    if (const auto& rollback = document.rollbackReceipt) {
        // After a rollback the restored content is the current content, so the receipt must name
        // the capability's own digest.
        if (rollback->action != "rollback" || !rollback->recordedBeforeMutation ||
            !isSha256Hex(rollback->restoredContentDigest) ||
            rollback->restoredContentDigest != document.capability.contentDigest) {
            evidenceMismatch();
        }
    }
    // Together with the rule for inactive, this means an uninstalled package cannot carry an
    // activation receipt.
    if (document.packageState == "uninstalled" && document.availabilityState != "inactive") evidenceMismatch();

    // The digest is recomputed from the fields, not from the bytes that were read, so input with
    // other spacing or key order still matches.
    if (checkingDigest && document.recordDigest != digest(document.unsignedJSON())) {
        fail(AdapterError::digestMismatch);
    }
}

// Throws, by way of validate, when record and evidence do not make a valid document together; no
// partly filled document is returned.
Document installedRecord(const NativeCapabilityLifecycleRecord& record,
                         const NativeCapabilityContractEvidence& evidence) {
    Document document;
    document.schema = installedRecordSchema;
    document.schemaVersion = 1;
    document.canonicalProfile = canonicalProfile;
    // Filled by position, so the order must follow the members of Capability.
    document.capability = {record.family, record.id, record.version, record.contentDigest};
    document.exactTrustTuple = {record.trustTuple.publisherID, record.trustTuple.trustDomain,
                                record.trustTuple.authorityScope, record.trustTuple.updateChannel};
    document.sourceBinding = evidence.sourceBinding;
    document.packageState = record.packageState;
    document.availabilityState = record.availabilityState;
    document.taskState = record.taskState;
    document.healthState = record.healthState;
    document.improvementState = record.improvementState;
    document.explicitFirstInstall = record.explicitFirstInstall;
    document.installReceipt = evidence.installReceipt;
    for (const auto& check : record.readinessChecks) {
        // The record holds a plain flag, so "not_run" cannot come out of here. One failed check
        // makes an active record fail validation below.
        document.readinessChecks.push_back({check.checkID, check.passed ? "passed" : "failed", check.evidenceDigest});
    }
    document.activationReceipt = evidence.activationReceipt;
    // This digest comes from the record but the rollback receipt comes from the evidence; validate
    // makes sure that both are there or neither is.
    document.previousContentDigest = record.previousContentDigest;
    document.rollbackReceipt = evidence.rollbackReceipt;
    // These six flags are copied and not forced to false, so a record with one of them set is
    // refused and not quietly written as having had no effect.
    document.legacySidecarFallback = record.legacySidecarFallback;
    document.networkCalled = record.networkCalled;
    document.credentialAccessed = record.credentialAccessed;
    document.nativeHostSlotWritten = record.nativeHostSlotWritten;
    document.providerAdapterCreated = record.providerAdapterCreated;
    document.upstreamMutated = record.upstreamMutated;
    document.uopRootCorrelationID = record.uopRootCorrelationID;
    document.uopRootDigest = record.uopRootDigest;
    document.revision = record.revision;
    // The digest is still empty at this point, so its check is switched off. The other rules run
    // first so that only a valid document gets sealed.
    validate(document, false);
    // Must follow the last field assignment: a field changed after this line would no longer match
    // the digest.
    document.recordDigest = digest(document.unsignedJSON());
    validate(document, true);
    return document;
}

// A document is a plain struct that can be edited after sealing, so it is checked again here. It
// is not resealed: a changed but otherwise valid revision ends in digestMismatch.
std::string encode(const Document& document) {
    validate(document, true);
    return canonicalData(document.toJSON());
}

Document decodeInstalledRecord(std::string_view bytes) {
    // Must come before the typed read, which drops unknown keys silently. The digest would not
    // reveal them either, since it is recomputed from the known fields.
    const JSON raw = validateRawJSON(bytes, installedKeys());
    Document document = Document::fromJSON(raw);
    validate(document, true);
    return document;
}

} // namespace NativeCapabilityLifecycleContractAdapter
} // namespace tavrix
