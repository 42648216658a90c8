/*
 * Converts the agent registry identity records to JSON and back, under snake-case keys. The
 * readers nest: a binding reads its request and receipt, a request its discovery rows, a row its
 * source, and a receipt its no-effect flags. They check for an object first and assign the target
 * last, so when a read throws, the caller's record keeps its old value. Values are taken as read;
 * digests and counts are not recomputed or compared here.
 */
#include "runtime/catalog/NativeAgentRegistryIdentityRecords.hpp"

#include "runtime/json/JSONDecoding.hpp"

#include <array>
#include <utility>

namespace tavrix {
namespace {
namespace D = JSONDecoding;

// The single list of flags behind anySet and both JSON directions: a flag missing here would be
// neither written, read nor noticed by anySet. The size must match the rows, since a larger one
// would leave null member pointers at the end.
constexpr std::array<std::pair<std::string_view, bool NativeAgentRegistryIdentityNoEffect::*>, 9> noEffectFlags{{
    {"registry_written", &NativeAgentRegistryIdentityNoEffect::registryWritten},
    {"install_performed", &NativeAgentRegistryIdentityNoEffect::installPerformed},
    {"activate_performed", &NativeAgentRegistryIdentityNoEffect::activatePerformed},
    {"update_performed", &NativeAgentRegistryIdentityNoEffect::updatePerformed},
    {"dispatch_performed", &NativeAgentRegistryIdentityNoEffect::dispatchPerformed},
    {"network_called", &NativeAgentRegistryIdentityNoEffect::networkCalled},
    {"credential_accessed", &NativeAgentRegistryIdentityNoEffect::credentialAccessed},
    {"upstream_registry_mutated", &NativeAgentRegistryIdentityNoEffect::upstreamRegistryMutated},
    {"sidecar_removable", &NativeAgentRegistryIdentityNoEffect::sidecarRemovable},
}};

} // namespace

// Schema, operation and execution class are not parameters and keep what their declarations give
// them. The last four arguments are strings of the same type, so swapping two of them still
// compiles.
NativeAgentRegistryIdentityRequest::NativeAgentRegistryIdentityRequest(
    std::vector<NativeAgentRegistryIdentityDiscoveryRow> rows, std::string snapshotDigest, std::string key,
    std::string correlation, std::string requested)
    : discoveryRows(std::move(rows)), expectedSnapshotDigest(std::move(snapshotDigest)), idempotencyKey(std::move(key)),
      correlationID(std::move(correlation)), requestedAt(std::move(requested)) {}

// Stops at the first flag that is set; a record read from JSON can carry true flags, as from_json
// keeps them as they come.
bool NativeAgentRegistryIdentityNoEffect::anySet() const {
    for (const auto& [key, flag] : noEffectFlags) {
        if (this->*flag) return true;
    }
    return false;
}

void to_json(nlohmann::json& json, const NativeAgentRegistryIdentitySource& source) {
    // nlohmann turns a braced list into an object when its elements are pairs that start with a
    // string, which is why the pairs need no explicit object call.
    json = nlohmann::json{
        {"kind", source.kind}, {"provenance_handle", source.provenanceHandle}, {"source_digest", source.sourceDigest}};
}

void from_json(const nlohmann::json& json, NativeAgentRegistryIdentitySource& source) {
    D::object(json);
    // The three values are matched by position and are all strings, so changing their order would
    // compile and mix up the fields.
    source =
        NativeAgentRegistryIdentitySource{D::requiredString(json, "kind"), D::requiredString(json, "provenance_handle"),
                                          D::requiredString(json, "source_digest")};
}

void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityDiscoveryRow& row) {
    // The nested source is written through its own to_json above, and the platforms become an
    // array in their present order.
    json = nlohmann::json{{"stable_id", row.stableID},
                          {"owner_handle", row.ownerHandle},
                          {"family", row.family},
                          {"subject_digest", row.subjectDigest},
                          {"source", row.source},
                          {"revision", row.revision},
                          {"supported_platforms", row.supportedPlatforms}};
}

void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityDiscoveryRow& row) {
    D::object(json);
    // Filled field by field and moved into `row` at the end, so a failure halfway does not leave a
    // mix of old and new values.
    NativeAgentRegistryIdentityDiscoveryRow read;
    read.stableID = D::requiredString(json, "stable_id");
    read.ownerHandle = D::requiredString(json, "owner_handle");
    read.family = D::requiredString(json, "family");
    read.subjectDigest = D::requiredString(json, "subject_digest");
    // Runs the source's own reader, so a source lacking one of its keys fails the whole row.
    read.source = D::required(json, "source").get<NativeAgentRegistryIdentitySource>();
    read.revision = D::requiredInt64(json, "revision");
    read.supportedPlatforms = D::strings(D::required(json, "supported_platforms"), "supported_platforms");
    row = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityRequest& request) {
    json = nlohmann::json{{"schema", request.schema},
                          {"operation", request.operation},
                          {"execution_class", request.executionClass},
                          {"discovery_rows", request.discoveryRows},
                          {"expected_snapshot_digest", request.expectedSnapshotDigest},
                          {"idempotency_key", request.idempotencyKey},
                          {"correlation_id", request.correlationID},
                          {"requested_at", request.requestedAt}};
}

void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityRequest& request) {
    D::object(json);
    NativeAgentRegistryIdentityRequest read;
    read.schema = D::requiredString(json, "schema");
    read.operation = D::requiredString(json, "operation");
    read.executionClass = D::requiredString(json, "execution_class");
    const auto& rows = D::required(json, "discovery_rows");
    // Needed because nlohmann lets a loop run over other kinds too: null would pass as an empty
    // list, and an object's values would be read as rows.
    if (!rows.is_array()) D::corrupted("discovery_rows", "expected an array");
    // Rows keep the array's order, duplicates included, and an empty array gives a request without
    // rows. One bad row ends the whole read.
    for (const auto& row : rows)
        read.discoveryRows.push_back(row.get<NativeAgentRegistryIdentityDiscoveryRow>());
    read.expectedSnapshotDigest = D::requiredString(json, "expected_snapshot_digest");
    read.idempotencyKey = D::requiredString(json, "idempotency_key");
    read.correlationID = D::requiredString(json, "correlation_id");
    read.requestedAt = D::requiredString(json, "requested_at");
    request = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityNoEffect& noEffect) {
    // Starts from an empty object because the loop adds keys to what is there: old keys would
    // otherwise remain, and a value of another kind, such as an array, would make the access by
    // key throw.
    json = nlohmann::json::object();
    for (const auto& [key, flag] : noEffectFlags)
        json[std::string(key)] = noEffect.*flag;
}

void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityNoEffect& noEffect) {
    D::object(json);
    NativeAgentRegistryIdentityNoEffect read;
    // The nine keys are each looked up, so a block that leaves one out is not read as false; other
    // keys in the object are not looked at.
    for (const auto& [key, flag] : noEffectFlags)
        read.*flag = D::requiredBoolean(json, key);
    noEffect = read;
}

// The receipt's sixteen fields besides "identity_receipt_digest", as a digest cannot cover its own
// value. to_json builds on this form, so a field added here appears in the written receipt and
// also changes what a digest over this form covers.
nlohmann::json NativeAgentRegistryIdentityReceiptJSON::unsignedForm(const NativeAgentRegistryIdentityReceipt& receipt) {
    // nlohmann::json keeps object keys sorted, so the order of the pairs here does not affect the
    // dumped text, while renaming a key does.
    return nlohmann::json{{"schema", receipt.schema},
                          {"operation", receipt.operation},
                          {"status", receipt.status},
                          {"receipt_id", receipt.receiptID},
                          {"idempotency_key", receipt.idempotencyKey},
                          {"correlation_id", receipt.correlationID},
                          {"request_digest", receipt.requestDigest},
                          {"event", receipt.event},
                          {"snapshot_digest", receipt.snapshotDigest},
                          {"row_count", receipt.rowCount},
                          {"stable_id_digest", receipt.stableIDDigest},
                          {"state_before", receipt.stateBefore},
                          {"state_after", receipt.stateAfter},
                          {"receipt_replayed", receipt.receiptReplayed},
                          {"identified_at", receipt.identifiedAt},
                          {"no_effect", receipt.noEffect}};
}

void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityReceipt& receipt) {
    // This assignment replaces the whole value, so the digest key must be added after it.
    json = NativeAgentRegistryIdentityReceiptJSON::unsignedForm(receipt);
    json["identity_receipt_digest"] = receipt.identityReceiptDigest;
}

void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityReceipt& receipt) {
    D::object(json);
    NativeAgentRegistryIdentityReceipt read;
    read.schema = D::requiredString(json, "schema");
    read.operation = D::requiredString(json, "operation");
    read.status = D::requiredString(json, "status");
    read.receiptID = D::requiredString(json, "receipt_id");
    read.idempotencyKey = D::requiredString(json, "idempotency_key");
    read.correlationID = D::requiredString(json, "correlation_id");
    read.requestDigest = D::requiredString(json, "request_digest");
    read.event = D::requiredString(json, "event");
    read.snapshotDigest = D::requiredString(json, "snapshot_digest");
    // Taken as a number of its own; it is not compared with the rows of a request, not even when
    // both are read as one binding.
    read.rowCount = D::requiredInt64(json, "row_count");
    read.stableIDDigest = D::requiredString(json, "stable_id_digest");
    read.stateBefore = D::requiredString(json, "state_before");
    read.stateAfter = D::requiredString(json, "state_after");
    read.receiptReplayed = D::requiredBoolean(json, "receipt_replayed");
    read.identifiedAt = D::requiredString(json, "identified_at");
    read.noEffect = D::required(json, "no_effect").get<NativeAgentRegistryIdentityNoEffect>();
    // Read like any other string: the digest is not computed again from the fields above, so a
    // caller that relies on it has to compare it with one taken over unsignedForm.
    read.identityReceiptDigest = D::requiredString(json, "identity_receipt_digest");
    receipt = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentRegistryIdentityBinding& binding) {
    // Both halves go through their own writers, so the receipt here includes its digest.
    json = nlohmann::json{{"request", binding.request}, {"receipt", binding.receipt}};
}

void from_json(const nlohmann::json& json, NativeAgentRegistryIdentityBinding& binding) {
    D::object(json);
    NativeAgentRegistryIdentityBinding read;
    // The request is read before the receipt, so when both are malformed the error is the
    // request's. Neither half reaches `binding` unless both were read.
    read.request = D::required(json, "request").get<NativeAgentRegistryIdentityRequest>();
    read.receipt = D::required(json, "receipt").get<NativeAgentRegistryIdentityReceipt>();
    binding = std::move(read);
}

} // namespace tavrix
