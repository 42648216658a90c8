#pragma once
// The provenance bundle: one root correlation id, its lifecycle block and its chained records,
// and the deletion receipt written beside it when the bundle is tombstoned. The lifecycle moves
// "active" -> "exported" -> "delete_requested" -> "tombstoned" (or straight from "active" to
// "delete_requested"); the state table below says what each state requires.
//
// Verification only reads. Bundle-level and record rules fail with integrityFailure, the state
// table with lifecycleViolation, receipt rules and the receipt-bundle match with integrityFailure.

#include "runtime/provenance/NativeUOPRecord.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

namespace NativeUOPValues {
inline constexpr std::string_view bundleSchema = "tavrix.unified_observable_provenance.v1";
inline constexpr std::string_view deletionReceiptSchema = "tavrix.unified_observable_provenance.deletion_receipt.v1";
inline constexpr std::int64_t schemaVersion = 1;
inline constexpr std::string_view localRetention = "retention.local_30d";
inline constexpr std::string_view tombstoneRetention = "retention.tombstone_365d";
inline constexpr std::string_view exportAuthorizationHandle = "export.local_user_authorized";
inline constexpr std::string_view deleteRequestHandle = "delete.local_user_requested";
inline constexpr std::string_view tombstoneHandle = "tombstone.local_delete_complete";
inline constexpr std::string_view activeState = "active";
inline constexpr std::string_view exportedState = "exported";
inline constexpr std::string_view deleteRequestedState = "delete_requested";
inline constexpr std::string_view tombstonedState = "tombstoned";

[[nodiscard]] bool isRetentionHandle(std::string_view text);
} // namespace NativeUOPValues

struct NativeUOPExportAuthorization {
    std::string authorization_handle;
    std::string authorized_at;
    std::string export_digest;
    bool raw_content_included = false;

    NativeUOPExportAuthorization() = default;
    // raw_content_included is always false.
    NativeUOPExportAuthorization(std::string handle, std::string authorizedAt, std::string exportDigest);
    friend bool operator==(const NativeUOPExportAuthorization&, const NativeUOPExportAuthorization&) = default;
};

struct NativeUOPDeleteRequest {
    std::string request_handle;
    std::string requested_at;

    NativeUOPDeleteRequest() = default;
    NativeUOPDeleteRequest(std::string handle, std::string requestedAt);
    friend bool operator==(const NativeUOPDeleteRequest&, const NativeUOPDeleteRequest&) = default;
};

struct NativeUOPTombstone {
    std::string tombstone_handle;
    std::string created_at;
    std::int64_t deleted_record_count = 0;
    std::string tombstone_anchor_digest;
    std::string tombstone_digest;

    NativeUOPTombstone() = default;
    NativeUOPTombstone(std::string handle, std::string createdAt, std::int64_t deletedCount, std::string anchorDigest,
                       std::string tombstoneDigest);
    friend bool operator==(const NativeUOPTombstone&, const NativeUOPTombstone&) = default;
};

struct NativeUOPLifecycle {
    std::string state;
    std::string retention_policy_handle;
    std::optional<NativeUOPExportAuthorization> export_authorization;
    std::optional<NativeUOPDeleteRequest> delete_request;
    std::optional<NativeUOPTombstone> tombstone;

    NativeUOPLifecycle() = default;
    NativeUOPLifecycle(std::string initialState, std::string retention);
    friend bool operator==(const NativeUOPLifecycle&, const NativeUOPLifecycle&) = default;
};

struct NativeUOPBundle {
    std::string schema;
    std::int64_t schema_version = 0;
    std::string root_correlation_id;
    NativeUOPLifecycle lifecycle;
    std::vector<NativeUOPRecord> records;

    NativeUOPBundle() = default;
    // A new "active" bundle without records or lifecycle documents.
    NativeUOPBundle(std::string root, std::string retention);
    friend bool operator==(const NativeUOPBundle&, const NativeUOPBundle&) = default;
};

struct NativeUOPDeletionReceipt {
    std::string schema;
    std::int64_t schema_version = 0;
    std::string root_correlation_id;
    std::string delete_request_handle;
    std::string delete_requested_at;
    std::string tombstone_handle;
    std::string tombstone_created_at;
    std::int64_t deleted_record_count = 0;
    std::string last_record_digest;
    std::string tombstone_digest;
    std::string receipt_digest;

    friend bool operator==(const NativeUOPDeletionReceipt&, const NativeUOPDeletionReceipt&) = default;
};

// JSON forms: absent lifecycle documents are written as null. A true raw_content_included fails
// decoding with integrityFailure; missing or mistyped members with the JSON decoding error.
void to_json(nlohmann::json& json, const NativeUOPExportAuthorization& value);
void from_json(const nlohmann::json& json, NativeUOPExportAuthorization& value);
void to_json(nlohmann::json& json, const NativeUOPDeleteRequest& value);
void from_json(const nlohmann::json& json, NativeUOPDeleteRequest& value);
void to_json(nlohmann::json& json, const NativeUOPTombstone& value);
void from_json(const nlohmann::json& json, NativeUOPTombstone& value);
void to_json(nlohmann::json& json, const NativeUOPLifecycle& value);
void from_json(const nlohmann::json& json, NativeUOPLifecycle& value);
void to_json(nlohmann::json& json, const NativeUOPBundle& value);
void from_json(const nlohmann::json& json, NativeUOPBundle& value);
void to_json(nlohmann::json& json, const NativeUOPDeletionReceipt& value);
void from_json(const nlohmann::json& json, NativeUOPDeletionReceipt& value);

namespace NativeUOPBundleRules {
// Bundle-level checks, the record rules and the state table, in that order. The receipt step is
// the caller's (it needs the files): see verifyReceipt and receiptMatches.
void verifyBundle(const NativeUOPBundle& bundle, const NativeUOPSafeHandleRegistry& registry);
// verifyBundle without the record rules, for a bundle whose records were already verified.
void verifyLifecycle(const NativeUOPBundle& bundle);
// The receipt rules; a failure is integrityFailure.
void verifyReceipt(const NativeUOPDeletionReceipt& receipt);
// The receipt and the bundle's delete request and tombstone tell the same deletion; a failure
// is integrityFailure.
void verifyReceiptMatches(const NativeUOPDeletionReceipt& receipt, const NativeUOPBundle& bundle);
} // namespace NativeUOPBundleRules

} // namespace tavrix
