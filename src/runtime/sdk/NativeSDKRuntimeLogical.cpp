/*
 * Turns installer results into logical responses and carries logical requests and responses to and
 * from JSON. Encoding and decoding share one table of operation names, so a name written here is
 * also one that can be read back. The encoders emit keys in a fixed order, which gives equal
 * records equal bytes. The decoders check the shape of a record and answer nullopt at the first
 * member that does not fit, so a caller gets a complete record or none. Nothing here keeps state
 * between calls.
 */
#include "runtime/sdk/NativeSDKRuntimeLogical.hpp"

#include "runtime/sdk/NativeSDKRuntimeJSON.hpp"

#include <array>
#include <utility>

namespace tavrix {

namespace {

// Both lookups below walk this table, so a new operation needs one row here and a larger count. If
// the count grew without a row, the spare entry would be value-initialised, with an empty name
// that operationFromText would match to the enum's zero value.
constexpr std::array<std::pair<NativeSDKRuntimeOperation, std::string_view>, 5> kOperations{{
    {NativeSDKRuntimeOperation::status, "sdk.status"},
    {NativeSDKRuntimeOperation::preview, "sdk.preview"},
    {NativeSDKRuntimeOperation::install, "sdk.install"},
    {NativeSDKRuntimeOperation::rollback, "sdk.rollback"},
    {NativeSDKRuntimeOperation::autoUpdate, "sdk.auto_update"},
}};

// A missing member, one that is not a string and an unknown name all give false, and out is
// written only on success.
bool readOperation(const NativeSDKRuntimeJSON::json& object, NativeSDKRuntimeOperation& out) {
    using namespace NativeSDKRuntimeJSON;
    std::string text;
    if (!readText(object, "operation", text)) return false;
    const auto operation = operationFromText(text);
    if (!operation) return false;
    out = *operation;
    return true;
}

} // namespace

// The view points at a string literal in the table, so it stays valid for the whole run. A value
// without a row gives an empty view, which the encoders would write as an empty string.
std::string_view operationText(NativeSDKRuntimeOperation operation) {
    for (const auto& [value, text] : kOperations) {
        if (value == operation) return text;
    }
    return {};
}

// The match is exact and includes the prefix and the case: "sdk.install" gives install, while
// "install" and "SDK.install" give nullopt.
std::optional<NativeSDKRuntimeOperation> operationFromText(std::string_view text) {
    for (const auto& [value, name] : kOperations) {
        if (name == text) return value;
    }
    return std::nullopt;
}

// Each piece of evidence appears only when the result holds all it needs. A result with a digest
// but no transaction id gives a packet and neither pointer nor receipt; adding the id and an event
// gives a receipt, and the pointer also wants active. Response fields not assigned here, such as
// schema and networkCalled, keep their defaults.
NativeSDKRuntimeLogicalResponse logicalResponse(NativeSDKRuntimeOperation operation,
                                                const NativeSDKRuntimeInstallResult& result) {
    NativeSDKRuntimeLogicalResponse response;
    response.operation = operation;
    response.status = result.status;
    if (result.collectionSHA256) response.packet = NativeSDKRuntimePacketEvidence{*result.collectionSHA256};
    // The literal true fills atomic here and recordedBeforePointer in the receipt below. Both are
    // constants resting on how a transaction works, receipt first and then one atomic pointer
    // write, and are not read from the result.
    if (result.active && result.collectionSHA256 && result.transactionID) {
        response.activePointer = NativeSDKRuntimePointerEvidence{*result.collectionSHA256, true, *result.transactionID};
    }
    if (result.transactionID && result.receiptEvent) {
        response.receipt = NativeSDKRuntimeReceiptEvidence{*result.transactionID, true, *result.receiptEvent};
    }
    response.requiresExplicitUserConfirmation = result.requiresExplicitUserConfirmation;
    response.autoUpdate = result.autoUpdate;
    return response;
}

// An absent optional leaves its key out, while a flag set to false is still written. A request
// with only an operation therefore has two members, schema and operation, and
// explicitUserConfirmed = false adds "explicit_user_confirmed":false as a third.
std::string encodeJSON(const NativeSDKRuntimeLogicalRequest& request) {
    using namespace NativeSDKRuntimeJSON;
    ObjectWriter writer;
    writer.text("schema", request.schema);
    writer.text("operation", operationText(request.operation));
    writer.optionalText("expected_collection_sha256", request.expectedCollectionSHA256);
    writer.optionalFlag("explicit_user_confirmed", request.explicitUserConfirmed);
    writer.optionalFlag("startup_internal", request.startupInternal);
    return writer.finish();
}

std::string encodeJSON(const NativeSDKRuntimeLogicalResponse& response) {
    using namespace NativeSDKRuntimeJSON;
    ObjectWriter writer;
    writer.text("schema", response.schema);
    writer.text("operation", operationText(response.operation));
    writer.text("status", response.status);
    writer.flag("legacy_sidecar_fallback", response.legacySidecarFallback);
    writer.flag("network_called", response.networkCalled);
    writer.flag("credential_accessed", response.credentialAccessed);
    writer.flag("upstream_mutated", response.upstreamMutated);
    if (response.packet) {
        // Nested objects get a writer of their own, because raw inserts its text unescaped and
        // needs finished JSON. finish moves the buffer out, so each writer is used for one object.
        ObjectWriter packet;
        packet.text("collection_sha256", response.packet->collectionSHA256);
        packet.flag("allowlist_verified", response.packet->allowlistVerified);
        packet.flag("hash_verified", response.packet->hashVerified);
        packet.flag("immutable_source", response.packet->immutableSource);
        writer.raw("packet", packet.finish());
    }
    if (response.activePointer) {
        ObjectWriter pointer;
        pointer.text("collection_sha256", response.activePointer->collectionSHA256);
        pointer.flag("atomic", response.activePointer->atomic);
        pointer.text("receipt_transaction_id", response.activePointer->receiptTransactionID);
        writer.raw("active_pointer", pointer.finish());
    } else {
        // Unlike packet and receipt, which are left out when absent, this key is present in every
        // response, so a reader can tell "no active pointer" from the key alone.
        writer.raw("active_pointer", "null");
    }
    if (response.receipt) {
        ObjectWriter receipt;
        receipt.text("transaction_id", response.receipt->transactionID);
        receipt.flag("recorded_before_pointer", response.receipt->recordedBeforePointer);
        receipt.text("event", response.receipt->event);
        writer.raw("receipt", receipt.finish());
    }
    writer.optionalFlag("requires_explicit_user_confirmation", response.requiresExplicitUserConfirmation);
    writer.optionalText("auto_update", response.autoUpdate);
    return writer.finish();
}

// Only presence and type are checked: schema may be any string, and members not named here are
// ignored. A null optional counts as absent, but one of the wrong type, such as
// "explicit_user_confirmed":"true", refuses the whole request rather than passing as unconfirmed.
std::optional<NativeSDKRuntimeLogicalRequest> decodeSDKRuntimeLogicalRequest(std::string_view text) {
    using namespace NativeSDKRuntimeJSON;
    const auto object = parseObject(text);
    if (!object) return std::nullopt;
    NativeSDKRuntimeLogicalRequest request;
    if (!readText(*object, "schema", request.schema) || !readOperation(*object, request.operation) ||
        !readOptionalText(*object, "expected_collection_sha256", request.expectedCollectionSHA256) ||
        !readOptionalFlag(*object, "explicit_user_confirmed", request.explicitUserConfirmed) ||
        !readOptionalFlag(*object, "startup_internal", request.startupInternal)) {
        return std::nullopt;
    }
    return request;
}

std::optional<NativeSDKRuntimeLogicalResponse> decodeSDKRuntimeLogicalResponse(std::string_view text) {
    using namespace NativeSDKRuntimeJSON;
    const auto object = parseObject(text);
    if (!object) return std::nullopt;
    NativeSDKRuntimeLogicalResponse response;
    // The chain stops at the first member that fails and may leave response half filled; it is a
    // local, so returning nullopt discards what was read.
    const bool required = readText(*object, "schema", response.schema) && readOperation(*object, response.operation) &&
                          readText(*object, "status", response.status) &&
                          readFlag(*object, "legacy_sidecar_fallback", response.legacySidecarFallback) &&
                          readFlag(*object, "network_called", response.networkCalled) &&
                          readFlag(*object, "credential_accessed", response.credentialAccessed) &&
                          readFlag(*object, "upstream_mutated", response.upstreamMutated);
    if (!required) return std::nullopt;
    // The null that the encoder writes for active_pointer reads back as absent, the same as a
    // missing key. A nested object that is present must be complete: "packet":{} fails for want of
    // collection_sha256, and with it the whole response.
    const bool optional =
        readOptional(*object, "packet", response.packet,
                     [](const json& value, NativeSDKRuntimePacketEvidence& out) {
                         return value.is_object() && readText(value, "collection_sha256", out.collectionSHA256) &&
                                readFlag(value, "allowlist_verified", out.allowlistVerified) &&
                                readFlag(value, "hash_verified", out.hashVerified) &&
                                readFlag(value, "immutable_source", out.immutableSource);
                     }) &&
        readOptional(*object, "active_pointer", response.activePointer,
                     [](const json& value, NativeSDKRuntimePointerEvidence& out) {
                         return value.is_object() && readText(value, "collection_sha256", out.collectionSHA256) &&
                                readFlag(value, "atomic", out.atomic) &&
                                readText(value, "receipt_transaction_id", out.receiptTransactionID);
                     }) &&
        readOptional(*object, "receipt", response.receipt,
                     [](const json& value, NativeSDKRuntimeReceiptEvidence& out) {
                         return value.is_object() && readText(value, "transaction_id", out.transactionID) &&
                                readFlag(value, "recorded_before_pointer", out.recordedBeforePointer) &&
                                readText(value, "event", out.event);
                     }) &&
        readOptionalFlag(*object, "requires_explicit_user_confirmation", response.requiresExplicitUserConfirmation) &&
        readOptionalText(*object, "auto_update", response.autoUpdate);
    if (!optional) return std::nullopt;
    return response;
}

} // namespace tavrix
