/*
 * Translates requests and replies to and from JSON lines, and enumeration values to and from their
 * raw names. Encoders and decoders share the same name tables and kind strings, so the two
 * directions cannot drift apart. Both decoders first pass the line through stringObject, which
 * checks its shape, and only then read members; malformed input comes back as an empty optional.
 */
#include "app/intents/TavrixIntentLine.hpp"

#include "runtime/json/PlatformJSON.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>

namespace tavrix::TavrixIntents {

namespace {

// Entry n names enumerator n, so the order must match the enumeration. The command line accepts
// these same words, so renaming one changes both the line format and the option values.
constexpr std::array<std::string_view, 4> workspaceRaw{"orient", "dispatch", "pipeline", "knowledge"};
constexpr std::array<std::string_view, 10> categoryRaw{
    "aiServices",         "physicalFiles", "bridgeInstaller",   "agentDictionary", "visualDirector",
    "storageSovereignty", "governance",    "systemPerformance", "appearance",      "updates"};

constexpr std::string_view workspaceKind = "workspace";
constexpr std::string_view settingsKind = "settings";

// A JSON object of exactly the given string members, or nothing.
std::optional<nlohmann::json> stringObject(std::string_view line, std::initializer_list<std::string_view> keys) {
    // The false argument turns parse exceptions off; malformed text then yields a discarded value,
    // which the next test catches.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    // Equal size plus every key found leaves no room for extra members: a third member beside
    // "request" and "value" makes the size 3, and the line is refused. This relies on the keys
    // passed in being distinct.
    if (value.is_discarded() || !value.is_object() || value.size() != keys.size()) return std::nullopt;
    for (const auto key : keys) {
        const auto found = value.find(std::string(key));
        if (found == value.end() || !found->is_string()) return std::nullopt;
    }
    return value;
}

} // namespace

std::string_view rawValue(TavrixIntentWorkspace workspace) { return workspaceRaw[static_cast<std::size_t>(workspace)]; }
std::string_view rawValue(TavrixIntentSettingsCategory category) {
    return categoryRaw[static_cast<std::size_t>(category)];
}

std::optional<TavrixIntentWorkspace> workspaceFromRaw(std::string_view raw) {
    for (const auto workspace : allWorkspaces) {
        // The comparison is exact and case-sensitive, so "Orient" finds nothing.
        if (rawValue(workspace) == raw) return workspace;
    }
    return std::nullopt;
}

std::optional<TavrixIntentSettingsCategory> settingsCategoryFromRaw(std::string_view raw) {
    for (const auto category : allSettingsCategories) {
        if (rawValue(category) == raw) return category;
    }
    return std::nullopt;
}

std::string encodeLine(const TavrixIntentRequest& request) {
    nlohmann::json line = nlohmann::json::object();
    if (const auto* workspace = std::get_if<TavrixIntentWorkspace>(&request.target)) {
        line["request"] = workspaceKind;
        line["value"] = rawValue(*workspace);
    } else {
        line["request"] = settingsKind;
        line["value"] = rawValue(std::get<TavrixIntentSettingsCategory>(request.target));
    }
    // A request for the updates category becomes {"request":"settings","value":"updates"}.
    return PlatformJSON::compactSorted(line);
}

std::optional<TavrixIntentRequest> decodeLine(std::string_view line) {
    const auto object = stringObject(line, {"request", "value"});
    if (!object) return std::nullopt;
    // Reading through a const object requires the key to exist, and get_ref requires a string;
    // stringObject has checked both. The references point into object, which lives until the
    // function returns.
    const auto& kind = (*object)["request"].get_ref<const std::string&>();
    const auto& value = (*object)["value"].get_ref<const std::string&>();
    // A name is looked up only among its own kind, so "settings" with "orient" falls through to
    // nothing.
    if (kind == workspaceKind) {
        if (const auto workspace = workspaceFromRaw(value)) return TavrixIntentRequest{*workspace};
    } else if (kind == settingsKind) {
        if (const auto category = settingsCategoryFromRaw(value)) return TavrixIntentRequest{*category};
    }
    return std::nullopt;
}

std::string encodeReply(std::string_view requestID) {
    nlohmann::json reply = nlohmann::json::object();
    reply["requestID"] = requestID;
    return PlatformJSON::compactSorted(reply);
}

std::optional<std::string> decodeReply(std::string_view line) {
    const auto object = stringObject(line, {"requestID"});
    if (!object) return std::nullopt;
    std::string id = (*object)["requestID"].get<std::string>();
    // An empty identifier is treated like a malformed reply, so a returned id always has at least
    // one character.
    if (id.empty()) return std::nullopt;
    return id;
}

} // namespace tavrix::TavrixIntents
