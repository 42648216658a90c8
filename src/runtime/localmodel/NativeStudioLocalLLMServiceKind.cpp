/*
 * Translates the service kind and protocol enums to their raw strings and back. One table per enum
 * serves both directions, so a string that is written reads back as the same value while values
 * and names stay unique within the table.
 */
#include "runtime/localmodel/NativeStudioLocalLLMServiceKind.hpp"

#include <array>
#include <utility>

namespace tavrix {

namespace {
// A new enumerator needs a row here and a larger array size. Without the row its raw value is an
// empty view and no string reads back to it.
constexpr std::array<std::pair<NativeStudioLocalLLMServiceKind, std::string_view>, 4> kServiceKinds{{
    {NativeStudioLocalLLMServiceKind::llamaCPP, "llama_cpp"},
    {NativeStudioLocalLLMServiceKind::lmStudio, "lm_studio"},
    {NativeStudioLocalLLMServiceKind::ollama, "ollama"},
    {NativeStudioLocalLLMServiceKind::openAICompatible, "openai_compatible"},
}};
constexpr std::array<std::pair<NativeStudioLocalLLMProtocol, std::string_view>, 2> kProtocols{{
    {NativeStudioLocalLLMProtocol::openAICompatible, "openai_compatible"},
    {NativeStudioLocalLLMProtocol::ollama, "ollama"},
}};

template <class Table, class Value>
std::string_view nameOf(const Table& table, Value value) {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) return name;
    }
    return {};
}

// The result type follows the table's pair. That matters for "openai_compatible" and "ollama",
// which stand in both tables and give a service kind or a protocol depending on the table passed.
template <class Table>
auto valueOf(const Table& table, std::string_view raw) -> std::optional<typename Table::value_type::first_type> {
    for (const auto& [candidate, name] : table) {
        if (name == raw) return candidate;
    }
    return std::nullopt;
}
} // namespace

std::string_view rawValue(NativeStudioLocalLLMServiceKind kind) noexcept { return nameOf(kServiceKinds, kind); }
std::string_view rawValue(NativeStudioLocalLLMProtocol protocol) noexcept { return nameOf(kProtocols, protocol); }

namespace NativeStudioLocalLLMServiceKinds {
std::optional<NativeStudioLocalLLMServiceKind> serviceKind(std::string_view raw) noexcept {
    return valueOf(kServiceKinds, raw);
}
std::optional<NativeStudioLocalLLMProtocol> protocolKind(std::string_view raw) noexcept {
    return valueOf(kProtocols, raw);
}
} // namespace NativeStudioLocalLLMServiceKinds

} // namespace tavrix
