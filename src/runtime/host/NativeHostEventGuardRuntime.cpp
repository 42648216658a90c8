#include "host/NativeHostEventGuardRuntime.hpp"

#include "foundation/Sha256.hpp"
#include "foundation/Unicode.hpp"
#include "json/PlatformJSON.hpp"

#include <array>

namespace tavrix::NativeHostEventGuardRuntime {

namespace {

using nlohmann::json;

struct HostEvents {
    std::string_view host;
    std::array<std::string_view, 3> events;
    std::string_view toolEvent;
};

constexpr std::array<HostEvents, 3> hostEvents{{
    {"codex", {"UserPromptSubmit", "PreToolUse", "Stop"}, "PreToolUse"},
    {"claude", {"UserPromptSubmit", "PreToolUse", "Stop"}, "PreToolUse"},
    {"gemini", {"BeforeAgent", "BeforeTool", "AfterAgent"}, "BeforeTool"},
}};

bool handled(const Request& request) {
    for (const HostEvents& row : hostEvents) {
        if (row.host == request.host) {
            for (std::string_view event : row.events) {
                if (event == request.event) {
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

bool risky(const Request& request) {
    const auto field = [&](const char* key) -> const std::string* {
        const auto found = request.toolInput.find(key);
        return found == request.toolInput.end() ? nullptr : &found->second;
    };
    if (request.toolName == "apply_patch") {
        const std::string* input = field("input");
        if (input != nullptr && input->find("*** Delete File: ") != std::string::npos) {
            return true;
        }
    }
    const std::string* command = field("command");
    if (command == nullptr) {
        command = field("cmd");
    }
    if (command == nullptr) {
        return false;
    }
    // Every marker is ASCII: lower-case byte by byte, so bytes that are not UTF-8 cannot hide one.
    const std::string lowered = unicode::asciiLowercased(*command);
    for (std::string_view marker : {"git reset --hard", "git clean -", "rm -rf", "npm publish", " deploy", " publish"}) {
        if (lowered.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool digestText(const std::optional<std::string>& value) { return value && isSha256Hex(*value); }

json receipt(const Request& request, Decision decision, std::string_view reason) {
    return json{
        {"schema", "tavrix.host_event_guard.v1"},
        {"decision", std::string(rawValue(decision))},
        {"reason", std::string(reason)},
        {"host", request.host},
        {"event", request.event},
        {"connection", request.connection},
        {"callback_count", 0},
        {"cli_start_count", 0},
        {"host_configuration_changed", false},
        {"raw_prompt_persisted", false},
        {"raw_session_persisted", false},
        {"raw_tool_input_persisted", false},
        {"authority", "none"},
        {"execution_started", false},
        {"effect_verified", false},
    };
}

} // namespace

std::string_view rawValue(Decision decision) noexcept {
    switch (decision) {
    case Decision::allow:
        return "allow";
    case Decision::deny:
        return "deny";
    case Decision::observe:
        break;
    }
    return "observe";
}

std::optional<Decision> decision(std::string_view raw) noexcept {
    for (Decision candidate : {Decision::allow, Decision::deny, Decision::observe}) {
        if (rawValue(candidate) == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

json evaluate(const Request& request) {
    if (!handled(request)) {
        return receipt(request, Decision::observe, "unsupported_event");
    }
    if (request.event != "PreToolUse" && request.event != "BeforeTool") {
        return receipt(request, Decision::observe, "non_tool_event");
    }
    if (!risky(request)) {
        return receipt(request, Decision::allow, "ordinary_tool_observed");
    }
    if (!digestText(request.sessionSHA256) || !digestText(request.promptSHA256)) {
        return receipt(request, Decision::deny, "missing_session_or_prompt_binding");
    }
    if (request.actionSHA256 && *request.actionSHA256 == actionDigest(request)) {
        return receipt(request, Decision::allow, "risk_action_bound");
    }
    return receipt(request, Decision::deny, "exact_action_binding_missing_or_mismatch");
}

std::string actionDigest(const Request& request) {
    json input = json::object();
    for (const auto& [key, value] : request.toolInput) {
        input[key] = value;
    }
    const json document{{"tool_name", request.toolName}, {"tool_input", std::move(input)}};
    return sha256Hex(PlatformJSON::compactSorted(document));
}

} // namespace tavrix::NativeHostEventGuardRuntime
