/*
 * Each reader that returns a value goes through member(), which folds an absent key and a
 * non-object request into one null result. The type is tested before the value is touched, so a
 * mismatch yields an empty optional instead of an nlohmann exception. hasExactKeys is separate and
 * looks at key names alone.
 */
#include "runtime/ports/NativeProductPort.hpp"

#include "runtime/foundation/Sha256.hpp"

#include <algorithm>

namespace tavrix::NativeProductPort {

// The pointer refers into `request`: it is valid only while that value lives and the member is not
// removed.
const nlohmann::json* member(const nlohmann::json& request, std::string_view key) {
    if (!request.is_object()) return nullptr;
    const auto found = request.find(key);
    return found == request.end() ? nullptr : &*found;
}

std::optional<std::string> nonEmptyString(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> oneOf(const nlohmann::json& request, std::string_view key,
                                 std::initializer_list<std::string_view> allowed) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) return std::nullopt;
    return text;
}

std::optional<bool> lenientBoolean(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) {
        // nlohmann compares numbers by value across integer and floating types, so 1.0 reads as
        // true, while 2 or 0.5 falls through to nothing.
        if (*value == 1) return true;
        if (*value == 0) return false;
    }
    return std::nullopt;
}

std::optional<bool> strictBoolean(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> digest(const nlohmann::json& request, std::string_view key) {
    const auto* value = member(request, key);
    if (value == nullptr || !value->is_string() || !isSha256Hex(value->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

bool hasExactKeys(const nlohmann::json& request, std::initializer_list<std::string_view> keys) {
    if (!request.is_object() || request.size() != keys.size()) return false;
    // Equal sizes plus containment prove equal sets only if `keys` has no repeats. For keys a, b
    // and a request holding a, c, the sizes match but b is missing, so the result is false.
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return request.contains(key); });
}

} // namespace tavrix::NativeProductPort
