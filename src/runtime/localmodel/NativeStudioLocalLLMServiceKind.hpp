#pragma once
// The kind of local model server a person runs and the chat protocol spoken to it.
// Both travel as their raw strings; reading a raw string is exact and case-sensitive.
// An ollama server speaks the ollama protocol, every other kind the OpenAI-compatible one
// (the service contract enforces the pairing).

#include <optional>
#include <string_view>

namespace tavrix {

enum class NativeStudioLocalLLMServiceKind { llamaCPP, lmStudio, ollama, openAICompatible };
enum class NativeStudioLocalLLMProtocol { openAICompatible, ollama };

[[nodiscard]] std::string_view rawValue(NativeStudioLocalLLMServiceKind kind) noexcept;
[[nodiscard]] std::string_view rawValue(NativeStudioLocalLLMProtocol protocol) noexcept;

namespace NativeStudioLocalLLMServiceKinds {
// Nothing for any string other than the exact raw values.
[[nodiscard]] std::optional<NativeStudioLocalLLMServiceKind> serviceKind(std::string_view raw) noexcept;
[[nodiscard]] std::optional<NativeStudioLocalLLMProtocol> protocolKind(std::string_view raw) noexcept;
} // namespace NativeStudioLocalLLMServiceKinds

} // namespace tavrix
