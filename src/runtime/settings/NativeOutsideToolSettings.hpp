#pragma once
// The settings hub's work on the outside coding tools' files, without Qt: reading the Claude
// Code, Gemini CLI, Antigravity and Codex settings into plain values with the hub's one-line
// feedback, writing their single values, and installing the product's Claude Code hooks and
// Antigravity adapter entry. Each function reads the file again from disk; nothing is cached.
//
// Reads: the file is opened relative to its folder without following a link at its name,
// without blocking (a pipe planted under the name does not hang the reader), must be a regular
// file and is refused above NativeJSONSetting::maximumFileBytes from its status. The Codex file
// must read whole as TOML (NativeCodexModelConfig::requireDocument, naming the line where it
// breaks) before its top-level values are taken, as Codex refuses it otherwise.
//
// Hook commands run through a shell, so a script path is written bare only when every byte is
// one of [A-Za-z0-9_./+-]; any other path is single-quoted ("'" written as "'\''"), and a hook
// written in either spelling counts as the product's.
// Stateless; safe to call from any thread (each call does its own file work).

#include "runtime/foundation/Error.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// The hub's own install errors; every one belongs to the domain settingsHubErrorDomain and has
// a numeric code (settingsHubErrorCode): claudeSettingsMissing 1, claudeSettingsNotObject 3,
// claudeSettingsChangedDuringSave 4, claudeSettingsReadbackMismatch 5, adapterInterpreterMissing 9.
TAVRIX_ERROR_CASES(SettingsHubInstallError, claudeSettingsMissing, claudeSettingsNotObject,
                   claudeSettingsChangedDuringSave, claudeSettingsReadbackMismatch, adapterInterpreterMissing)

namespace NativeOutsideToolSettings {

inline constexpr std::string_view settingsHubErrorDomain = "TavrixSettingsHubManager";
[[nodiscard]] int settingsHubErrorCode(SettingsHubInstallError error);

inline constexpr std::string_view adapterServerName = "morlenn-antigravity-adapter";
inline constexpr std::string_view adapterRelativePath = "mcp/tavrix_antigravity_adapter.py";
inline constexpr std::string_view sessionInitHookRelativePath = "scripts/claude_code_session_init_hook.sh";
inline constexpr std::string_view stopHookRelativePath = "scripts/claude_code_stop_hook.sh";

// Whether a path names an executable file; tests stand in for the machine.
using ExecutableProbe = std::function<bool(const std::filesystem::path&)>;
// The real test: a regular file (links followed) the process may execute.
[[nodiscard]] bool isExecutableFile(const std::filesystem::path& path);

// A missing command is not usable; "python3" is when /usr/bin/python3 is executable; any
// other command only when it is absolute, its last component begins with "python" and it is
// executable.
[[nodiscard]] bool isUsableAntigravityInterpreter(const std::optional<std::string>& command,
                                                  const ExecutableProbe& probe = isExecutableFile);

// The hook command for a script path: bare, or single-quoted for the shell.
[[nodiscard]] std::string hookCommand(const std::filesystem::path& script);

struct ClaudeSettings {
    std::optional<std::string> model; // set once the "model" lookup passed
    std::vector<std::string> permissionsAllow;
    std::map<std::string, bool> enabledPlugins;
    bool hooksInstalled = false;
    std::string feedback;
};

struct GeminiSettings {
    std::string authType;
    std::map<std::string, nlohmann::json> mcpServers;
    std::string feedback;
};

struct CodexSettings {
    std::string model;
    std::string reasoningEffort;
    bool modelFound = false;
    std::string feedback;
    std::optional<std::string> diagnostic; // the standard-output line of a failed load
};

struct AntigravitySettings {
    bool installed = false;
    std::string feedback;
};

[[nodiscard]] ClaudeSettings loadClaudeSettings(const std::filesystem::path& file);
[[nodiscard]] GeminiSettings loadGeminiSettings(const std::filesystem::path& file);
[[nodiscard]] CodexSettings loadChatGptSettings(const std::filesystem::path& file);
[[nodiscard]] AntigravitySettings loadAntigravitySettings(const std::filesystem::path& file,
                                                          const std::filesystem::path& dataRoot,
                                                          const ExecutableProbe& probe = isExecutableFile);

// Write one value, then load again; the feedback tells the outcome. A file the tool has not made
// yet (a new home) is made holding only that value, with its missing folders: folders 0700, the
// file 0600, made from "/" without following a link (a linked folder is refused, and the feedback
// says so).
[[nodiscard]] ClaudeSettings saveClaudeModel(const std::filesystem::path& file, std::string_view model);
[[nodiscard]] GeminiSettings saveGeminiAuthType(const std::filesystem::path& file, std::string_view authType);
[[nodiscard]] CodexSettings saveChatGptModel(const std::filesystem::path& file, std::string_view model);

// Reads the Claude settings object, applies `mutator`, rewrites the file sorted and indented
// through the atomic writer with its mode kept, and reads it back. Throws
// SettingsHubInstallError (1, 3, 4, 5) or passes read, parse and write errors through.
void mutateClaudeJSON(const std::filesystem::path& file, const std::function<void(nlohmann::json&)>& mutator);

struct ClaudeHookInstall {
    std::string message;                    // lastInstallMessage
    std::optional<ClaudeSettings> reloaded; // the Claude section after a verified write
};
// Installs the hooks into Claude Code's settings.json where that program keeps it (`tools`); the
// success sentence names that file as a person is shown it (NativeOutsideToolHomes::shown). With
// CLAUDE_CONFIG_DIR unusable nothing is read or written and the message is its sentence.
[[nodiscard]] ClaudeHookInstall installClaudeCodeHooks(const NativeOutsideToolHomes& tools,
                                                       const std::filesystem::path& dataRoot);

struct AntigravityAdapterInstall {
    std::string message;
    AntigravitySettings reloaded;
};
[[nodiscard]] AntigravityAdapterInstall installAntigravityMcpAdapter(const std::filesystem::path& file,
                                                                     const std::filesystem::path& dataRoot,
                                                                     const ExecutableProbe& probe = isExecutableFile);

} // namespace NativeOutsideToolSettings
} // namespace tavrix
