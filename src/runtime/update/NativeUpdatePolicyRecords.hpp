#pragma once
// The records the update policy runtime, the signed manifest verifier and the update
// controller share: the policy's answer to every request (NativeUpdatePolicyResponse), one
// permission as a status answer shows it (NativeUpdatePermissionRecord), the one verified
// release offer a preflight judges (NativeUpdateManifest), and the policy's error kinds.
//
// JSON: every present field under its own name; absent optional fields are left out, never
// written as null. Reading a response wants its eight required fields with the right types
// and takes the optional ones when present; a permission record and a manifest want every
// field. Keys that are not fields are ignored. Integers are written as JSON integers and read
// as JSONDecoding::int64 reads them (within 64 bits).
// A document that does not fit throws JSONDecodingError.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// No text: the controller words its own messages.
TAVRIX_ERROR_CASES(NativeUpdatePolicyError, invalidRequest, policyRejected, idempotencyConflict, unsafeFilesystem,
                   durabilityFailure)

struct NativeUpdatePermissionRecord {
    std::string scope; // the approved scope digest
    bool active = false;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeUpdatePermissionRecord fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeUpdatePermissionRecord&, const NativeUpdatePermissionRecord&) = default;
};

struct NativeUpdatePolicyResponse {
    static constexpr std::string_view schemaValue = "tavrix.native_update_api.v1";

    std::string schema;
    std::string operation;
    std::string status;
    std::string idempotency_key;
    std::string request_digest;
    bool legacy_sidecar_fallback = false;
    bool credential_accessed = false;
    bool provider_or_network_called = false;
    std::optional<std::string> receipt_id;
    std::optional<std::string> permission_id;
    std::optional<bool> active;
    std::optional<std::string> scope_digest;
    std::optional<std::map<std::string, NativeUpdatePermissionRecord>> permissions;
    std::optional<std::string> transaction_id;
    std::optional<std::string> manifest_digest;
    std::optional<std::string> phase;
    std::optional<bool> automatic_check_only;
    std::optional<std::string> message;

    // Every field but legacy_sidecar_fallback, which is always false.
    [[nodiscard]] static NativeUpdatePolicyResponse
    make(std::string schema, std::string operation, std::string status, std::string idempotencyKey,
         std::string requestDigest, bool credentialAccessed, bool providerOrNetworkCalled,
         std::optional<std::string> receiptID = std::nullopt, std::optional<std::string> permissionID = std::nullopt,
         std::optional<bool> active = std::nullopt, std::optional<std::string> scopeDigest = std::nullopt,
         std::optional<std::map<std::string, NativeUpdatePermissionRecord>> permissions = std::nullopt,
         std::optional<std::string> transactionID = std::nullopt,
         std::optional<std::string> manifestDigest = std::nullopt, std::optional<std::string> phase = std::nullopt,
         std::optional<bool> automaticCheckOnly = std::nullopt, std::optional<std::string> message = std::nullopt);

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeUpdatePolicyResponse fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeUpdatePolicyResponse&, const NativeUpdatePolicyResponse&) = default;
};

struct NativeUpdateManifest {
    std::string manifest_digest;
    std::string target_version;
    std::int64_t target_build = 0;
    std::string expires_at;
    std::string artifact_url;
    std::string artifact_sha256;
    std::int64_t artifact_size = 0;
    std::string native_signature; // Base64 of the artifact's 64-byte signature
    bool signature_verified = false;
    bool replay_safe = false;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeUpdateManifest fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeUpdateManifest&, const NativeUpdateManifest&) = default;
};

} // namespace tavrix
