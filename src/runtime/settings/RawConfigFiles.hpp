#pragma once
// The seven configuration files the settings hub shows as raw text, where each one is, and the
// reads and the save of its editor.
//
// Locations (a plain function of the roots, no file touched), by id, in the editor's order:
//   "user_codex"     <Codex home>/config.toml
//   "extend_codex"   the extra Codex configuration file; under a test root the project Codex
//                    file of <test root>/workspace
//   "user_claude"    <Claude folder>/settings.json
//   "user_gemini"    <Gemini folder>/settings.json
//   "gemini_mcp"     Antigravity's MCP file below the host home
// where the programs' files are the roots' `tools` (NativeOutsideToolHomes, the one table of the
// outside tools' files: where the programs find them, or below the host home in an isolated run).
// A program whose home variable is unusable (blank or relative) has no file: its location holds
// the sentence saying so, it is never read, and the editor refuses to save it.
//   "tavrix_state"   the model settings file
//   "local_routing"  <data root>/state/local-llm-routing.json; under a test root
//                    <test root>/workspace/projects/tavrix/state/local-llm-routing.json
//
// Reading: each file's folder is opened through its path as the system resolves it (a settings
// folder may be a link), the file itself relative to it without following a link and without
// blocking (a pipe planted under the name neither blocks the open nor is read). Only a regular
// file of at most NativeJSONSetting::maximumFileBytes is read; its size is taken from its status
// before anything is held. Anything else (missing, a directory, a link, a pipe, too large,
// unreadable) is not readable, and neither are bytes that are not UTF-8.
//
// Saving goes through NativePreservingJSONFile::writeRawJSON (a strict JSON object only, the
// file still holding the bytes it was read from, a private backup beside it, an atomic
// replace; the model settings file under its writers' lock), then the file is read back whole
// as above. The Gemini CLI's settings ("user_gemini") are JSON with comments, as that program
// and the command-line tool read them: the new text is checked with the tool's reader of that
// format first (NativeHostConfigurationFormat), then written as above with comments taken.
// Stateless; safe to call from any thread.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::RawConfigFiles {

inline constexpr std::array<std::string_view, 7> ids{"user_codex", "extend_codex", "user_claude",  "user_gemini",
                                                     "gemini_mcp", "tavrix_state", "local_routing"};

struct Roots {
    std::filesystem::path hostHome;
    // Where Codex, Claude Code and Gemini CLI keep their files.
    NativeOutsideToolHomes tools;
    std::filesystem::path modelSettingsURL;
    std::filesystem::path tavrixDataRoot;
    // The extra Codex configuration file of a normal run.
    std::filesystem::path extraCodexConfig;
    // The process's test data root, when it has one.
    std::optional<std::filesystem::path> testDataRoot;
};

struct Location {
    std::string id;
    std::filesystem::path file; // empty when `unusable`
    // The sentence of the program's unusable home variable (NativeOutsideToolHomes::UnusableHome).
    std::optional<std::string> unusable;
    friend bool operator==(const Location&, const Location&) = default;
};

// The extra Codex configuration file: `configured` when it is not empty, else the project Codex
// file of <host home>/workspace.
[[nodiscard]] std::filesystem::path extraCodexConfig(std::string_view configured,
                                                     const std::filesystem::path& hostHome);

// The seven locations, in the order of `ids`.
[[nodiscard]] std::vector<Location> locations(const Roots& roots);

// Every byte of the file; NativeJSONSettingError::readFailed (naming the file by its last
// component) when it is not readable as described above.
[[nodiscard]] Bytes read(const std::filesystem::path& file);

struct Read {
    std::string id;
    std::filesystem::path file;
    // Present when the file was readable and its bytes are UTF-8.
    std::optional<Bytes> bytes;
    // Nothing at the path yet (the tool never wrote it): not readable, and not a read error.
    bool absent = false;
    // The location's unusable home variable: nothing was read.
    std::optional<std::string> unusable;
};

// Reads every location, one after another; one file's failure leaves the others alone.
[[nodiscard]] std::vector<Read> readAll(const std::vector<Location>& locations);

struct Save {
    // The bytes read back after a successful write.
    std::optional<Bytes> readBack;
    // The writer's or the read-back's message when there are none.
    std::string failure;
    // The bytes the file was replaced with when only a step after the rename failed (the folder
    // flush or the read-back): written, not confirmed; `failure` then says so and names the backup.
    std::optional<Bytes> written;
};

// How the file of `id` is read: JSON with comments for the Gemini CLI's settings, else strict.
[[nodiscard]] NativeJSONSetting::Syntax syntaxOf(std::string_view id);

// Replaces the file with `content` when it still holds `baseline`, then reads it back. A file of
// the data root (the model settings file) is saved with Folders::dataRoot, under the lock its
// other writers take; a file of `syntax` withComments is checked as such.
[[nodiscard]] Save save(std::string_view content, ByteView baseline, const std::filesystem::path& file,
                        NativePreservingJSONFile::Folders folders = NativePreservingJSONFile::Folders::followLinks,
                        NativeJSONSetting::Syntax syntax = NativeJSONSetting::Syntax::strict);

} // namespace tavrix::RawConfigFiles
