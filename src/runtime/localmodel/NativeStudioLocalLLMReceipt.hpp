#pragma once
// The receipt of one local model call: what the call did and did not do. Made once at
// the end of a call and never changed. JSON form: one object keyed by the field names;
// "httpStatus", "responseSHA256" and "serverTerminationConfirmed" are left out when absent;
// dates are seconds since 2001-01-01T00:00:00Z (the Studio documents' form). Reading requires
// every other key and checks nothing beyond the types: a stored receipt is taken as written.

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceKind.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// Failures of the local model client; worded by NativeStudioLocalLLMFailure::message.
TAVRIX_ERROR_CASES(NativeStudioLocalLLMError, invalidRequest, privacyRejected, unavailable, invalidResponse,
                   responseTooLarge, modelUnavailable)

namespace NativeStudioLocalLLMReceiptState {
inline constexpr std::string_view succeeded = "succeeded";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view blocked = "blocked";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view modelUnavailable = "model_unavailable";
inline constexpr std::string_view clientCancelledServerUnconfirmed = "client_cancelled_server_unconfirmed";
inline constexpr std::string_view clientTimeoutServerUnconfirmed = "client_timeout_server_unconfirmed";
} // namespace NativeStudioLocalLLMReceiptState

struct NativeStudioLocalLLMReceipt {
    std::string receiptID;
    std::string taskID;
    std::string correlationID;
    std::string idempotencyKey;
    std::string endpoint;
    NativeStudioLocalLLMServiceKind serviceKind = NativeStudioLocalLLMServiceKind::llamaCPP;
    NativeStudioLocalLLMProtocol protocolKind = NativeStudioLocalLLMProtocol::openAICompatible;
    std::string model;
    std::string state;
    WallTime startedAt;
    WallTime updatedAt;
    std::optional<std::int64_t> httpStatus;
    bool healthVerified = false;
    bool modelVerified = false;
    bool inferenceSucceeded = false;
    bool contractPersisted = false;
    std::string requestSHA256;
    std::optional<std::string> responseSHA256;
    bool clientCancellationRequested = false;
    bool clientCancellationConfirmed = false;
    std::optional<bool> serverTerminationConfirmed;
    // Always false when a call makes the receipt: no credential, proxy or redirect is ever used.
    bool credentialAccessed = false;
    bool proxyInherited = false;
    bool redirectFollowed = false;

    // "local-llm-receipt-" + a new random UUID in lower case (54 characters).
    [[nodiscard]] static std::string newReceiptID();

    [[nodiscard]] nlohmann::json toJSON() const;
    // Nothing when a required key is missing or a value has the wrong type.
    [[nodiscard]] static std::optional<NativeStudioLocalLLMReceipt> fromJSON(const nlohmann::json& object);

    friend bool operator==(const NativeStudioLocalLLMReceipt&, const NativeStudioLocalLLMReceipt&) = default;
};

} // namespace tavrix
