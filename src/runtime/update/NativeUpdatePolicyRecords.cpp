/*
 * Converts the shared update records to JSON and back, and builds the policy's answers. Each
 * writer and its reader agree only through key names: a required key renamed on one side makes
 * documents already written unreadable, and an optional one silently loses its value. The readers
 * check presence and type only; digest forms, ranges and expiry are judged later by the policy
 * runtime. That runtime also keeps responses in its state file and hashes the manifest's JSON into
 * a preflight's request digest, so the output here outlives a single call.
 */
#include "runtime/update/NativeUpdatePolicyRecords.hpp"

#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {

namespace {

using JSON = nlohmann::json;

// Tests whether the optional holds a value, not the value itself: active = false is written as
// false, while an unset active leaves no key at all. This is what keeps null out of the written
// documents.
template <class T>
void putIfPresent(JSON& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

} // namespace

// nlohmann::json turns this list into an object because each element is a pair whose first part is
// a string.
JSON NativeUpdatePermissionRecord::toJSON() const { return JSON{{"scope", scope}, {"active", active}}; }

// The scope is taken as any string; whether it is a SHA-256 digest is checked where the permission
// is used, in preflight.
NativeUpdatePermissionRecord NativeUpdatePermissionRecord::fromJSON(const JSON& value) {
    const JSON& object = JSONDecoding::object(value);
    return {JSONDecoding::requiredString(object, "scope"), JSONDecoding::requiredBoolean(object, "active")};
}

// The arguments are positional and many neighbours share a type, so two swapped strings or
// booleans still compile. A new field has to be added here, in toJSON and in fromJSON together.
// The strings and the map are taken by value and moved into the response, which spares a second
// copy.
NativeUpdatePolicyResponse NativeUpdatePolicyResponse::make(
    std::string schema, std::string operation, std::string status, std::string idempotencyKey,
    std::string requestDigest, bool credentialAccessed, bool providerOrNetworkCalled,
    std::optional<std::string> receiptID, std::optional<std::string> permissionID, std::optional<bool> active,
    std::optional<std::string> scopeDigest,
    std::optional<std::map<std::string, NativeUpdatePermissionRecord>> permissions,
    std::optional<std::string> transactionID, std::optional<std::string> manifestDigest,
    std::optional<std::string> phase, std::optional<bool> automaticCheckOnly, std::optional<std::string> message) {
    NativeUpdatePolicyResponse response;
    response.schema = std::move(schema);
    response.operation = std::move(operation);
    response.status = std::move(status);
    response.idempotency_key = std::move(idempotencyKey);
    response.request_digest = std::move(requestDigest);
    // Fixed here, not in the reader: fromJSON keeps whatever boolean a document carries.
    response.legacy_sidecar_fallback = false;
    response.credential_accessed = credentialAccessed;
    response.provider_or_network_called = providerOrNetworkCalled;
    response.receipt_id = std::move(receiptID);
    response.permission_id = std::move(permissionID);
    response.active = active;
    response.scope_digest = std::move(scopeDigest);
    response.permissions = std::move(permissions);
    response.transaction_id = std::move(transactionID);
    response.manifest_digest = std::move(manifestDigest);
    response.phase = std::move(phase);
    response.automatic_check_only = automaticCheckOnly;
    response.message = std::move(message);
    return response;
}

JSON NativeUpdatePolicyResponse::toJSON() const {
    // These eight keys are written unconditionally because fromJSON demands each of them; the
    // optional ones follow one by one below.
    JSON object{{"schema", schema},
                {"operation", operation},
                {"status", status},
                {"idempotency_key", idempotency_key},
                {"request_digest", request_digest},
                {"legacy_sidecar_fallback", legacy_sidecar_fallback},
                {"credential_accessed", credential_accessed},
                {"provider_or_network_called", provider_or_network_called}};
    putIfPresent(object, "receipt_id", receipt_id);
    putIfPresent(object, "permission_id", permission_id);
    putIfPresent(object, "active", active);
    putIfPresent(object, "scope_digest", scope_digest);
    // A map that is present but empty is still written, as {}, so a reader can tell "no
    // permissions recorded" from an answer that does not speak of permissions.
    if (permissions) {
        // Has to start as an object: a default-constructed JSON value is null, and with no records
        // to add it would be written as null.
        JSON map = JSON::object();
        for (const auto& [id, record] : *permissions)
            map[id] = record.toJSON();
        object["permissions"] = std::move(map);
    }
    putIfPresent(object, "transaction_id", transaction_id);
    putIfPresent(object, "manifest_digest", manifest_digest);
    putIfPresent(object, "phase", phase);
    putIfPresent(object, "automatic_check_only", automatic_check_only);
    putIfPresent(object, "message", message);
    return object;
}

NativeUpdatePolicyResponse NativeUpdatePolicyResponse::fromJSON(const JSON& value) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(value);
    NativeUpdatePolicyResponse response;
    response.schema = requiredString(object, "schema");
    response.operation = requiredString(object, "operation");
    response.status = requiredString(object, "status");
    response.idempotency_key = requiredString(object, "idempotency_key");
    response.request_digest = requiredString(object, "request_digest");
    response.legacy_sidecar_fallback = JSONDecoding::requiredBoolean(object, "legacy_sidecar_fallback");
    response.credential_accessed = JSONDecoding::requiredBoolean(object, "credential_accessed");
    response.provider_or_network_called = JSONDecoding::requiredBoolean(object, "provider_or_network_called");
    response.receipt_id = JSONDecoding::optionalString(object, "receipt_id");
    response.permission_id = JSONDecoding::optionalString(object, "permission_id");
    response.active = JSONDecoding::optionalBoolean(object, "active");
    response.scope_digest = JSONDecoding::optionalString(object, "scope_digest");
    // Without the key the optional stays unset, which restores the difference between an absent
    // map and an empty one.
    if (const JSON* map = JSONDecoding::optional(object, "permissions")) {
        std::map<std::string, NativeUpdatePermissionRecord> records;
        // One record that does not fit throws and abandons the whole response; no partly filled
        // map is returned.
        for (const auto& [id, record] : JSONDecoding::object(*map).items()) {
            records.emplace(id, NativeUpdatePermissionRecord::fromJSON(record));
        }
        response.permissions = std::move(records);
    }
    response.transaction_id = JSONDecoding::optionalString(object, "transaction_id");
    response.manifest_digest = JSONDecoding::optionalString(object, "manifest_digest");
    response.phase = JSONDecoding::optionalString(object, "phase");
    response.automatic_check_only = JSONDecoding::optionalBoolean(object, "automatic_check_only");
    response.message = JSONDecoding::optionalString(object, "message");
    return response;
}

// preflight hashes this object into its request digest. A change in any one field, say
// artifact_size from 1000 to 1001, therefore makes a repeat under the same idempotency key a
// conflict instead of a replay.
JSON NativeUpdateManifest::toJSON() const {
    return JSON{{"manifest_digest", manifest_digest},
                {"target_version", target_version},
                {"target_build", target_build},
                {"expires_at", expires_at},
                {"artifact_url", artifact_url},
                {"artifact_sha256", artifact_sha256},
                {"artifact_size", artifact_size},
                {"native_signature", native_signature},
                {"signature_verified", signature_verified},
                {"replay_safe", replay_safe}};
}

// signature_verified and replay_safe are read like any other boolean; nothing here works them out
// from the other fields.
NativeUpdateManifest NativeUpdateManifest::fromJSON(const JSON& value) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(value);
    NativeUpdateManifest manifest;
    manifest.manifest_digest = requiredString(object, "manifest_digest");
    manifest.target_version = requiredString(object, "target_version");
    // Read as a 64-bit integer with no lower bound; preflight later wants it greater than the
    // running build, which must itself be at least 1.
    manifest.target_build = JSONDecoding::requiredInt64(object, "target_build");
    manifest.expires_at = requiredString(object, "expires_at");
    manifest.artifact_url = requiredString(object, "artifact_url");
    manifest.artifact_sha256 = requiredString(object, "artifact_sha256");
    manifest.artifact_size = JSONDecoding::requiredInt64(object, "artifact_size");
    manifest.native_signature = requiredString(object, "native_signature");
    manifest.signature_verified = JSONDecoding::requiredBoolean(object, "signature_verified");
    manifest.replay_safe = JSONDecoding::requiredBoolean(object, "replay_safe");
    return manifest;
}

} // namespace tavrix
