#pragma once
// The SDK runtime's request/response records: a caller names one of five operations with
// exactly the inputs it takes, and the answer restates the outcome as evidence (the packet, the
// pointer and receipt a transaction wrote, and that no network, credential or upstream effect
// happened). Schema "tavrix.native_sdk_runtime.v1"; compact JSON in declared key order.

#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

enum class NativeSDKRuntimeOperation { status, preview, install, rollback, autoUpdate };

// "sdk.status", "sdk.preview", "sdk.install", "sdk.rollback", "sdk.auto_update".
[[nodiscard]] std::string_view operationText(NativeSDKRuntimeOperation operation);
[[nodiscard]] std::optional<NativeSDKRuntimeOperation> operationFromText(std::string_view text);

struct NativeSDKRuntimeLogicalRequest {
    std::string schema{NativeSDKRuntimeSchema::logical};
    NativeSDKRuntimeOperation operation = NativeSDKRuntimeOperation::status;
    std::optional<std::string> expectedCollectionSHA256;
    std::optional<bool> explicitUserConfirmed;
    std::optional<bool> startupInternal;

    NativeSDKRuntimeLogicalRequest() = default;
    explicit NativeSDKRuntimeLogicalRequest(NativeSDKRuntimeOperation op,
                                            std::optional<std::string> expected = std::nullopt,
                                            std::optional<bool> confirmed = std::nullopt,
                                            std::optional<bool> startup = std::nullopt)
        : operation(op), expectedCollectionSHA256(std::move(expected)), explicitUserConfirmed(confirmed),
          startupInternal(startup) {}

    friend bool operator==(const NativeSDKRuntimeLogicalRequest&, const NativeSDKRuntimeLogicalRequest&) = default;
};

struct NativeSDKRuntimePacketEvidence {
    std::string collectionSHA256;
    bool allowlistVerified = true;
    bool hashVerified = true;
    bool immutableSource = true;

    friend bool operator==(const NativeSDKRuntimePacketEvidence&, const NativeSDKRuntimePacketEvidence&) = default;
};

struct NativeSDKRuntimePointerEvidence {
    std::string collectionSHA256;
    bool atomic = true;
    std::string receiptTransactionID;

    friend bool operator==(const NativeSDKRuntimePointerEvidence&, const NativeSDKRuntimePointerEvidence&) = default;
};

struct NativeSDKRuntimeReceiptEvidence {
    std::string transactionID;
    bool recordedBeforePointer = true;
    std::string event;

    friend bool operator==(const NativeSDKRuntimeReceiptEvidence&, const NativeSDKRuntimeReceiptEvidence&) = default;
};

struct NativeSDKRuntimeLogicalResponse {
    std::string schema{NativeSDKRuntimeSchema::logical};
    NativeSDKRuntimeOperation operation = NativeSDKRuntimeOperation::status;
    std::string status;
    bool legacySidecarFallback = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool upstreamMutated = false;
    std::optional<NativeSDKRuntimePacketEvidence> packet;
    std::optional<NativeSDKRuntimePointerEvidence> activePointer;
    std::optional<NativeSDKRuntimeReceiptEvidence> receipt;
    std::optional<bool> requiresExplicitUserConfirmation;
    std::optional<std::string> autoUpdate;

    friend bool operator==(const NativeSDKRuntimeLogicalResponse&, const NativeSDKRuntimeLogicalResponse&) = default;
};

// The response that restates `result` of `operation`.
[[nodiscard]] NativeSDKRuntimeLogicalResponse logicalResponse(NativeSDKRuntimeOperation operation,
                                                              const NativeSDKRuntimeInstallResult& result);

[[nodiscard]] std::string encodeJSON(const NativeSDKRuntimeLogicalRequest& request);
[[nodiscard]] std::string encodeJSON(const NativeSDKRuntimeLogicalResponse& response);
// Nothing for text that is not such an object (an unknown operation text included).
[[nodiscard]] std::optional<NativeSDKRuntimeLogicalRequest> decodeSDKRuntimeLogicalRequest(std::string_view text);
[[nodiscard]] std::optional<NativeSDKRuntimeLogicalResponse> decodeSDKRuntimeLogicalResponse(std::string_view text);

} // namespace tavrix
