#pragma once
// The local model service contract: which server on 127.0.0.1 the "local-qwen" route talks
// to, in which protocol, with which model and limits, and whether a successful call has
// verified it. Its JSON form is one object keyed by the field names; an absent optional
// is left out, "verifiedAt" is seconds since 2001-01-01T00:00:00Z. Reading ignores unknown
// keys and fills "serviceKind" (llama_cpp), "maxOutputTokens" (1024) and "temperature" (0.2)
// when they are missing. The rules a stored contract obeys are
// NativeStudioLocalLLMContractStore::validate.

#include "runtime/foundation/Clock.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceKind.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

enum class NativeStudioLocalLLMContractStatus { configured, verified };

[[nodiscard]] std::string_view rawValue(NativeStudioLocalLLMContractStatus status) noexcept;

struct NativeStudioLocalLLMServiceContract {
    static constexpr std::string_view schemaValue = "tavrix.studio_local_llm_service.v1";
    static constexpr std::string_view routeValue = "local-qwen";

    std::string schema{schemaValue};
    std::string route{routeValue};
    std::string endpoint; // the base URL as its absolute string
    NativeStudioLocalLLMServiceKind serviceKind = NativeStudioLocalLLMServiceKind::llamaCPP;
    NativeStudioLocalLLMProtocol protocolKind = NativeStudioLocalLLMProtocol::openAICompatible;
    std::string model;
    std::int64_t timeoutSeconds = 0;
    std::int64_t maxOutputTokens = 1024;
    double temperature = 0.2;
    NativeStudioLocalLLMContractStatus status = NativeStudioLocalLLMContractStatus::configured;
    std::optional<WallTime> verifiedAt;
    std::optional<std::string> verificationReceiptID;

    // Fixed schema and route; an absent protocol follows the service kind (ollama for an
    // ollama server, OpenAI-compatible otherwise). Checks nothing.
    [[nodiscard]] static NativeStudioLocalLLMServiceContract
    make(std::string endpoint, NativeStudioLocalLLMServiceKind serviceKind,
         std::optional<NativeStudioLocalLLMProtocol> protocolKind, std::string model, std::int64_t timeoutSeconds,
         std::int64_t maxOutputTokens, double temperature, NativeStudioLocalLLMContractStatus status,
         std::optional<WallTime> verifiedAt, std::optional<std::string> verificationReceiptID);

    // Throws PlatformJSONError when the temperature is not finite.
    [[nodiscard]] nlohmann::json toJSON() const;
    // The file form: compact, keys sorted, "/" unescaped, no trailing newline.
    [[nodiscard]] std::string encoded() const;
    // Nothing when a required key is missing or a value has the wrong type or raw value.
    [[nodiscard]] static std::optional<NativeStudioLocalLLMServiceContract> fromJSON(const nlohmann::json& object);

    friend bool operator==(const NativeStudioLocalLLMServiceContract&,
                           const NativeStudioLocalLLMServiceContract&) = default;
};

} // namespace tavrix
