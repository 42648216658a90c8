/*
 * Runs a request through a chain of checks and, if all pass, builds a receipt from it. Each check
 * throws its own reason code at once, so their order decides which code a request with several
 * faults gets. Only the host, the event and the metadata are copied into the receipt; its other
 * values are constants.
 */
#include "runtime/ports/NativeHostObservationPortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tavrix::NativeHostObservationPortRuntime {
namespace {

// Names are compared exactly, so "Codex" is refused.
constexpr std::array<std::string_view, 7> hosts{"codex",      "claude", "gemini", "antigravity",
                                                "perplexity", "cursor", "zed"};
constexpr std::array<std::string_view, 6> events{"UserPromptSubmit", "PreToolUse", "Stop",
                                                 "BeforeAgent",      "BeforeTool", "AfterAgent"};
constexpr std::array<std::string_view, 6> effectKeys{"foreground_activated", "focus_changed",   "browser_opened",
                                                     "clipboard_changed",    "input_generated", "permission_prompted"};

// A missing key, a value that is not a string and an unknown name all give false, and so lead to
// the same refusal.
template <std::size_t N>
bool isMember(const nlohmann::json* value, const std::array<std::string_view, N>& set) {
    return value != nullptr && value->is_string() &&
           std::find(set.begin(), set.end(), value->get_ref<const std::string&>()) != set.end();
}

// Only the JSON boolean true counts; a missing key, null, 1 or "true" reads as not claimed.
bool isTrue(const nlohmann::json& request, std::string_view key) {
    const auto* value = NativeProductPort::member(request, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

} // namespace

nlohmann::json observeReceipt(const nlohmann::json& request) {
    const auto* host = NativeProductPort::member(request, "host_id");
    if (!isMember(host, hosts)) fail(Error::failure, "invalid_host_or_event");
    const auto* event = NativeProductPort::member(request, "hook_event");
    if (!isMember(event, events)) fail(Error::failure, "invalid_host_or_event");

    const auto* metadata = NativeProductPort::member(request, "metadata");
    if (metadata == nullptr || !metadata->is_object()) fail(Error::failure, "invalid_metadata");
    if (!NativeProductPort::hasExactKeys(*metadata, {"config_path_hint", "config_detected"}) ||
        !NativeProductPort::nonEmptyString(*metadata, "config_path_hint") ||
        !NativeProductPort::lenientBoolean(*metadata, "config_detected")) {
        fail(Error::failure, "invalid_metadata");
    }

    const auto* effects = NativeProductPort::member(request, "ui_effects");
    // Size and presence together demand exactly the six keys, so an additional effect cannot slip
    // by unread.
    if (effects == nullptr || !effects->is_object() || effects->size() != effectKeys.size() ||
        !std::all_of(effectKeys.begin(), effectKeys.end(),
                     [&](std::string_view key) { return effects->contains(key); })) {
        fail(Error::failure, "invalid_ui_effects");
    }
    // The loop collects instead of stopping at the first true, so malformed input wins over
    // interference: a true first effect with an unreadable last one gives "invalid_ui_effects",
    // not "ui_interference".
    bool interfered = false;
    for (const auto key : effectKeys) {
        const auto value = NativeProductPort::lenientBoolean(*effects, key);
        if (!value) fail(Error::failure, "invalid_ui_effects");
        interfered = interfered || *value;
    }
    if (interfered) fail(Error::failure, "ui_interference");

    if (isTrue(request, "host_received")) fail(Error::failure, "host_received_unproven");
    if (isTrue(request, "provider_effect_verified")) fail(Error::failure, "provider_effect_unproven");
    if (isTrue(request, "instruction_is_grant")) fail(Error::failure, "instruction_is_grant");

    // Reached only with six false effects, which is what the true "ui_noninterference_verified"
    // rests on.
    return {{"schema", "tavrix.host_observation_port.v1"},
            {"status", "host_metadata_observed"},
            {"host_id", *host},
            {"hook_event", *event},
            {"metadata", *metadata},
            {"authority", "none"},
            {"host_received", false},
            {"provider_effect_verified", false},
            {"ui_noninterference_verified", true},
            {"execution_started", false}};
}

// Runs the full checks; without a throw the result is "host_metadata_observed", the one status a
// receipt has.
std::string observe(const nlohmann::json& request) { return observeReceipt(request).at("status").get<std::string>(); }

} // namespace tavrix::NativeHostObservationPortRuntime
