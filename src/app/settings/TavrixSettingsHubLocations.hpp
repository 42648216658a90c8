#pragma once
// Where the settings hub finds everything it reads or writes, as a plain function of what it is
// given (no Qt, no file touched). In this order:
//   host home           the given hostHome; else <test root>/host-home; else the user's home
//   model settings      the given file; else <test root>/workspace/projects/tavrix/state/
//                       model-settings.json; else <application support root>/Tavrix/state/
//                       model-settings.json (the model settings manager's file)
//   project root        the given openAIProjectRoot; else, when the model settings file's folder
//                       is named exactly "state", the folder above it; else <host home>/workspace/
//                       projects/tavrix
//   isolated            a host home was given or a test root is present
//   Codex home          isolated: <host home>/.codex; else CODEX_HOME when it is not blank once
//                       trimmed (the value itself, untrimmed); else none (the connection settings
//                       then use <host home>/.codex)
//   outside tools       below the host home: .gemini/config/mcp_config.json, .gemini/settings.json,
//                       .claude/settings.json, .codex/config.toml (never CODEX_HOME)
//   data root           the model settings file with its last two components removed
//   connection data     <host home>/.local/share/Tavrix
//   dictionary ledger   the given file; else, without a given host home, <application support
//                       root>/Tavrix/agent-dictionary-ledger.json; else <host home>/.local/share/
//                       Tavrix/agent-dictionary-ledger.json

#include "runtime/foundation/Environment.hpp"

#include <filesystem>
#include <optional>

namespace tavrix {

struct SettingsHubArguments {
    std::optional<std::filesystem::path> modelSettingsURL;
    std::optional<std::filesystem::path> hostHome;
    std::optional<std::filesystem::path> openAIProjectRoot;
    std::optional<std::filesystem::path> dictionaryCanonicalURL;
    std::optional<std::filesystem::path> dictionaryLedgerURL;
};

struct SettingsHubLocations {
    std::filesystem::path antigravityConfigURL;
    std::filesystem::path geminiSettingsURL;
    std::filesystem::path claudeSettingsURL;
    std::filesystem::path codexConfigURL;
    std::filesystem::path modelSettingsURL;
    std::filesystem::path tavrixDataRoot;
    std::filesystem::path hostHomeURL;
    // What the OpenAI connection settings are made with.
    std::filesystem::path openAIProjectRoot;
    std::optional<std::filesystem::path> codexHome;
    std::filesystem::path openAIDataRoot;
    std::filesystem::path dictionaryLedgerURL;

    friend bool operator==(const SettingsHubLocations&, const SettingsHubLocations&) = default;
};

// `testDataRoot`: the validated test data root of the process, if any. `environment`: read for
// CODEX_HOME only. `home`: the user's home folder. `applicationSupportRoot`: the application
// support root of the process (under a test root, <test root>/ApplicationSupport).
[[nodiscard]] SettingsHubLocations settingsHubLocations(const SettingsHubArguments& arguments,
                                                        const std::optional<std::filesystem::path>& testDataRoot,
                                                        const Environment& environment,
                                                        const std::filesystem::path& home,
                                                        const std::filesystem::path& applicationSupportRoot);

} // namespace tavrix
