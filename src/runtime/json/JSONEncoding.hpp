#pragma once
// Writing records into JSON values: an absent optional member is left out, never written as null.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::json {

// Sets object[key] to the value when there is one; an absent value adds nothing.
template <class T>
void putOptional(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}

} // namespace tavrix::json
