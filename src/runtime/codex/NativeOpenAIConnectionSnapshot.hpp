#pragma once
// What one look at the ChatGPT and Codex connection files found, as the settings hub shows it:
// the state of the product's MCP profile in the Codex configuration, the saved ChatGPT MCP
// address, the bridge files and the recent observation evidence. Problems are in `issues` and
// the status texts; a snapshot never stands for a failure of its own.

#include "runtime/foundation/Clock.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct NativeOpenAIConnectionSnapshot {
    WallTime observedAt{};
    // Status of the product's MCP profile in the Codex configuration ("enabled", "disabled",
    // "missing", "conflict", "unsupported_editing", "unreadable").
    std::string codexStatus;
    std::string codexDetail;
    bool canPrepareCodex = false;
    bool canDisableCodex = false;
    // Digests of the files as read, for the edits that must refuse a file changed meanwhile.
    std::optional<std::string> codexConfigSHA256;
    std::optional<std::string> preferencesSHA256;
    // The saved ChatGPT MCP address ("" when none is saved).
    std::string endpoint;
    bool canSaveEndpoint = false;
    bool bridgeAssetsPresent = false;
    // Taken from the connection evidence.
    bool codexCallRecorded = false;
    std::string accountStatus;
    std::string chatGPTStatus;
    std::string sharedSkillsStatus;
    std::vector<std::string> issues;

    friend bool operator==(const NativeOpenAIConnectionSnapshot&, const NativeOpenAIConnectionSnapshot&) = default;
};

} // namespace tavrix
