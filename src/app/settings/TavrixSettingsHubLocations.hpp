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
//   isolated            a host home was given or a test root is present, and no outside tool
//                       environment was given
//   outside tools       NativeOutsideToolHomes::found(host home, environment, isolated): isolated,
//                       below the host home; else where Codex, Claude Code and Gemini CLI find
//                       their files (CODEX_HOME, CLAUDE_CONFIG_DIR, GEMINI_CLI_HOME when set to
//                       an absolute path): config.toml, Claude's settings.json, Gemini's
//                       settings.json; the Antigravity file stays below the host home. A program
//                       whose variable is unusable (blank or relative) has an empty URL here
//   Codex home          the outside tools' Codex home (the connection settings' config.toml);
//                       absent while CODEX_HOME is unusable
//   data root           the model settings file with its last two components removed
//   connection data     without a given host home, <application support root>/Tavrix (the data
//                       root of every store: $XDG_DATA_HOME/Tavrix, under a test root <test
//                       root>/ApplicationSupport/Tavrix); else <host home>/.local/share/Tavrix.
//                       Its earlier place, <host home>/.local/share/Tavrix, when that differs:
//                       a file still there is read until a save writes the new place
//   dictionary ledger   the given file; else, without a given host home, <application support
//                       root>/Tavrix/agent-dictionary-ledger.json; else <host home>/.local/share/
//                       Tavrix/agent-dictionary-ledger.json

#include "runtime/foundation/Environment.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <filesystem>
#include <optional>

namespace tavrix {

struct SettingsHubArguments {
    std::optional<std::filesystem::path> modelSettingsURL;
    std::optional<std::filesystem::path> hostHome;
    std::optional<std::filesystem::path> openAIProjectRoot;
    std::optional<std::filesystem::path> dictionaryCanonicalURL;
    std::optional<std::filesystem::path> dictionaryLedgerURL;
    // Given: the outside programs' home variables are read from it, in an isolated hub too (a test
    // of what the pages do with them); absent: from the process's, and not in an isolated hub.
    std::optional<Environment> outsideToolEnvironment;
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
    std::optional<std::filesystem::path> openAIEarlierDataRoot;
    // Where the outside programs keep their files.
    NativeOutsideToolHomes outsideTools;
    std::filesystem::path dictionaryLedgerURL;

    friend bool operator==(const SettingsHubLocations&, const SettingsHubLocations&) = default;
};

// `testDataRoot`: the validated test data root of the process, if any. `environment`: read for
// the outside programs' variables only. `home`: the user's home folder. `applicationSupportRoot`: the application
// support root of the process (under a test root, <test root>/ApplicationSupport).
[[nodiscard]] SettingsHubLocations settingsHubLocations(const SettingsHubArguments& arguments,
                                                        const std::optional<std::filesystem::path>& testDataRoot,
                                                        const Environment& environment,
                                                        const std::filesystem::path& home,
                                                        const std::filesystem::path& applicationSupportRoot);

} // namespace tavrix
