/*
 * Converts evidence to and from JSON through the two functions that nlohmann::json finds by
 * argument-dependent lookup, so they must stay in the type's namespace.
 */
#include "runtime/host/NativeSourceEvidence.hpp"

namespace tavrix {

void to_json(nlohmann::json& json, const NativeSourceEvidence& evidence) {
    json = nlohmann::json{{"kind", evidence.kind}, {"present", evidence.present}, {"path_hint", evidence.path_hint}};
}

void from_json(const nlohmann::json& json, NativeSourceEvidence& evidence) {
    evidence.kind = json.at("kind").get<std::string>();
    evidence.present = json.at("present").get<bool>();
    evidence.path_hint = json.at("path_hint").get<std::string>();
}

} // namespace tavrix
