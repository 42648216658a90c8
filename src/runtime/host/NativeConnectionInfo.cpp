/*
 * Answers two yes-or-no questions about a detection result by scanning its evidence list, and
 * converts the whole result to and from JSON through the free functions that nlohmann::json finds
 * by argument-dependent lookup.
 */
#include "runtime/host/NativeConnectionInfo.hpp"

#include <algorithm>

namespace tavrix {

bool NativeConnectionInfo::installation_detected() const {
    return std::any_of(source_evidence.begin(), source_evidence.end(), [](const NativeSourceEvidence& evidence) {
        // Being listed is not enough: a "cli_path" entry whose present is false does not count,
        // and an empty list gives false.
        return evidence.present && (evidence.kind == "cli_path" || evidence.kind == "app_bundle");
    });
}

bool NativeConnectionInfo::local_marker_present() const {
    return std::any_of(source_evidence.begin(), source_evidence.end(), [](const NativeSourceEvidence& evidence) {
        return evidence.present && evidence.kind == "local_marker";
    });
}

void to_json(nlohmann::json& json, const NativeConnectionInfo& connection) {
    json = nlohmann::json{{"provider", connection.provider},
                          {"state", connection.state},
                          {"secret_inspection", connection.secret_inspection},
                          {"auth_status", connection.auth_status},
                          {"runtime_verified", connection.runtime_verified},
                          {"source_evidence", connection.source_evidence},
                          {"message", connection.message}};
}

void from_json(const nlohmann::json& json, NativeConnectionInfo& connection) {
    // Members are assigned one at a time, so a throw part way leaves connection half updated:
    // without "auth_status", the first three already hold the new values.
    connection.provider = json.at("provider").get<std::string>();
    connection.state = json.at("state").get<std::string>();
    connection.secret_inspection = json.at("secret_inspection").get<bool>();
    connection.auth_status = json.at("auth_status").get<std::string>();
    connection.runtime_verified = json.at("runtime_verified").get<bool>();
    const nlohmann::json& evidence = json.at("source_evidence");
    // 302 is the library's own number for a type mismatch, so a caller catching type_error handles
    // this like any wrongly typed member.
    if (!evidence.is_array()) {
        throw nlohmann::json::type_error::create(302, "source_evidence must be an array", &json);
    }
    connection.source_evidence = evidence.get<std::vector<NativeSourceEvidence>>();
    connection.message = json.at("message").get<std::string>();
}

} // namespace tavrix
