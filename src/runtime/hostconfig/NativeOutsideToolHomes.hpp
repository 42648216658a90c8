#pragma once
// Where Codex CLI, Claude Code and Gemini CLI keep the files Tavrix reads and writes, found as
// each program finds them, so that every screen, the raw editor, the command-line tool and a run
// (whose child gets the same variables) name one file:
//
//   program   variable            set and not blank            otherwise          files
//   Codex     CODEX_HOME          <value>                      <home>/.codex      config.toml, hooks.json
//   Claude    CLAUDE_CONFIG_DIR   <value>                      <home>/.claude     settings.json, plugins/
//                                 <value>                      <home>              .claude.json
//   Gemini    GEMINI_CLI_HOME     <value>/.gemini              <home>/.gemini     settings.json
//
// Claude Code keeps its global state ".claude.json" beside its settings folder, in the home
// itself, unless CLAUDE_CONFIG_DIR names a folder: then both live in that folder. Blank means
// empty or only spaces, tabs and line breaks; a value is taken as it stands (not trimmed), and a
// relative one against the current folder, as the program started from here would take it.
// An isolated run (a test data root, or a host home the caller was given) reads none of the
// variables: everything is below the home, as the programs find it with none of them set.
// A plain function of its arguments: reads no file, makes nothing.

#include "runtime/foundation/Environment.hpp"

#include <filesystem>

namespace tavrix {

struct NativeOutsideToolHomes {
    using Path = std::filesystem::path;

    Path codexHome;          // CODEX_HOME: config.toml, hooks.json
    Path claudeConfigFolder; // CLAUDE_CONFIG_DIR: settings.json, plugins/
    Path claudeGlobalFolder; // where .claude.json lives
    Path geminiFolder;       // GEMINI_CLI_HOME + ".gemini": settings.json

    [[nodiscard]] Path codexConfig() const { return codexHome / "config.toml"; }
    [[nodiscard]] Path codexHooks() const { return codexHome / "hooks.json"; }
    [[nodiscard]] Path claudeSettings() const { return claudeConfigFolder / "settings.json"; }
    [[nodiscard]] Path claudeGlobalConfig() const { return claudeGlobalFolder / ".claude.json"; }
    [[nodiscard]] Path geminiSettings() const { return geminiFolder / "settings.json"; }

    // Every folder below `home`, as with none of the variables set.
    [[nodiscard]] static NativeOutsideToolHomes inHome(const Path& home);
    // The folders as the programs find them with `environment`; `isolated`: inHome(home).
    [[nodiscard]] static NativeOutsideToolHomes found(const Path& home, const Environment& environment,
                                                      bool isolated = false);
    // found(), isolated when `environment` names a test data root (TAVRIX_TEST_DATA_ROOT not empty).
    [[nodiscard]] static NativeOutsideToolHomes forProcess(const Path& home, const Environment& environment);

    friend bool operator==(const NativeOutsideToolHomes&, const NativeOutsideToolHomes&) = default;
};

} // namespace tavrix
