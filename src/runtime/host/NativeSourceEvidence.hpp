#pragma once
// One piece of detection evidence about an outside tool or a local resource:
// {"kind", "present", "path_hint"}, encoded and decoded with exactly these keys.
// Decoding a member that is missing or of another type throws nlohmann::json's exception.

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {

struct NativeSourceEvidence {
    std::string kind;
    bool present = false;
    std::string path_hint;

    friend bool operator==(const NativeSourceEvidence&, const NativeSourceEvidence&) = default;
};

void to_json(nlohmann::json& json, const NativeSourceEvidence& evidence);
void from_json(const nlohmann::json& json, NativeSourceEvidence& evidence);

} // namespace tavrix
