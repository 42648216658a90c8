#pragma once
// Where Codex CLI, Claude Code, Gemini CLI and Antigravity keep the files Tavrix reads and writes,
// found as each program finds them: the one table of those places. Every screen, the raw editor,
// the command-line tool, the bootstrap observation, the registration inventory, the hook install
// and a run (whose child gets the same variables) take their files from here, so each names one
// file; no other source writes one of these folders' names into a path.
//
//   program      variable            set to an absolute path   otherwise         files
//   Codex        CODEX_HOME          <value>                   <home>/.codex     config.toml, hooks.json
//   Claude       CLAUDE_CONFIG_DIR   <value>                   <home>/.claude    settings.json, plugins/
//                                    <value>                   <home>            .claude.json
//   Gemini       GEMINI_CLI_HOME     <value>/.gemini           <home>/.gemini    settings.json, config/rules
//   Antigravity  (none)                                        <home>/.gemini    GEMINI.md, config/mcp_config.json
//   a project's own Codex settings                             <folder>/.codex/config.toml
//
// Gemini CLI reads its settings.json with "//" and "/* */" comments (syntax()); every reader and
// writer of that file reads and splices it so, keeping the comments and every other byte.
//
// Claude Code keeps its global state ".claude.json" beside its settings folder, in the home
// itself, unless CLAUDE_CONFIG_DIR names a folder: then both live in that folder. A variable that
// is absent or empty is unset, for Tavrix as for the program. An absolute value is taken as it
// stands (not trimmed). Any other value (only spaces, tabs or line breaks, or a relative path such
// as "rel/dir" or "~/x") the program takes as it stands against its own working folder, which is
// not Tavrix's: that home is unusable. Its program's files then have no place here: asking for one
// throws Error<NativeOutsideToolHomesError>(unusableHome) whose what() is the Korean sentence that
// names the variable (UnusableHome::sentence); a reader that never fails asks unusable() first,
// and a run is not started with such a variable (unusableIn, on the child's environment).
//
// An isolated run (a test data root, or a host home the caller was given) reads none of the
// variables: everything is below the home, as the programs find it with none of them set.
// A plain function of its arguments: reads no file, makes nothing.

#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeOutsideToolHomesError, unusableHome)

class NativeOutsideToolHomes {
  public:
    using Path = std::filesystem::path;

    // The programs whose home a variable can move.
    enum class Program { codex, claude, gemini };
    static constexpr Program allPrograms[] = {Program::codex, Program::claude, Program::gemini};

    // The files of the table.
    enum class File {
        codexConfig,         // Codex: config.toml
        codexHooks,          // Codex: hooks.json
        claudeSettings,      // Claude Code: settings.json
        claudeGlobalConfig,  // Claude Code: .claude.json
        geminiSettings,      // Gemini CLI: settings.json
        geminiRules,         // Gemini CLI: config/rules
        antigravityContext,  // Antigravity: GEMINI.md
        antigravityMCPConfig // Antigravity: config/mcp_config.json
    };

    // A program's variable set to a value the program takes against a folder Tavrix does not know.
    struct UnusableHome {
        Program program = Program::codex;
        std::string value; // as set: not empty, not absolute

        [[nodiscard]] bool blank() const; // only spaces, tabs and line breaks
        // "CODEX_HOME에 Codex가 쓸 수 없는 경로가 설정되어 있습니다: "rel/dir"(상대 경로). …"
        [[nodiscard]] std::string sentence() const;
        friend bool operator==(const UnusableHome&, const UnusableHome&) = default;
    };

    // "CODEX_HOME", "CLAUDE_CONFIG_DIR", "GEMINI_CLI_HOME".
    [[nodiscard]] static std::string_view variable(Program program) noexcept;
    // "Codex", "Claude Code", "Gemini CLI".
    [[nodiscard]] static std::string_view programName(Program program) noexcept;
    // The program whose folder holds `file`; nothing for Antigravity's files.
    [[nodiscard]] static std::optional<Program> programOf(File file) noexcept;
    // How the program reads a JSON file of the table: Gemini CLI's settings take "//" and "/* */"
    // comments, the others are strict JSON.
    [[nodiscard]] static constexpr NativeJSONSetting::Syntax syntax(File file) noexcept {
        return file == File::geminiSettings ? NativeJSONSetting::Syntax::withComments
                                            : NativeJSONSetting::Syntax::strict;
    }

    // Every folder below `home`, as with none of the variables set.
    [[nodiscard]] static NativeOutsideToolHomes inHome(const Path& home);
    // The folders as the programs find them with `environment`; `isolated`: inHome(home).
    [[nodiscard]] static NativeOutsideToolHomes found(const Path& home, const Environment& environment,
                                                      bool isolated = false);
    // found(), isolated when `environment` names a test data root (TAVRIX_TEST_DATA_ROOT not empty).
    [[nodiscard]] static NativeOutsideToolHomes forProcess(const Path& home, const Environment& environment);
    // The program's variable in `environment` when it is unusable; for the environment a run's child
    // gets, which carries the variables whatever this process is isolated from.
    [[nodiscard]] static std::optional<UnusableHome> unusableIn(const Environment& environment, Program program);

    [[nodiscard]] const Path& home() const noexcept { return home_; }
    // The program's unusable variable, or nothing.
    [[nodiscard]] const std::optional<UnusableHome>& unusable(Program program) const noexcept;

    // A file of the table. Throws unusableHome when its program's variable is unusable.
    [[nodiscard]] Path path(File file) const;
    // How a person is shown the file: "~/" and its path below the home when it lies in its usual
    // folder there, else the whole path; with an unusable variable "$CODEX_HOME/config.toml".
    // Never throws.
    [[nodiscard]] std::string shown(File file) const;
    // As shown(), without the "~/": the path relative to the home (".codex/hooks.json").
    [[nodiscard]] std::string hint(File file) const;

    // The programs' folders. Throw unusableHome when the program's variable is unusable.
    [[nodiscard]] const Path& codexHome() const;          // config.toml, hooks.json
    [[nodiscard]] const Path& claudeConfigFolder() const; // settings.json, plugins/
    [[nodiscard]] const Path& claudeGlobalFolder() const; // where .claude.json lives
    [[nodiscard]] const Path& geminiFolder() const;       // settings.json, config/rules

    [[nodiscard]] Path codexConfig() const { return path(File::codexConfig); }
    [[nodiscard]] Path codexHooks() const { return path(File::codexHooks); }
    [[nodiscard]] Path claudeSettings() const { return path(File::claudeSettings); }
    [[nodiscard]] Path claudeGlobalConfig() const { return path(File::claudeGlobalConfig); }
    [[nodiscard]] Path geminiSettings() const { return path(File::geminiSettings); }

    // A project's own Codex settings: <folder>/.codex/config.toml.
    [[nodiscard]] static Path projectCodexConfig(const Path& folder);
    // A Claude Code project folder at the top of a repository ("scratch/" style: ".claude/").
    static constexpr std::string_view claudeProjectFolderPrefix = ".claude/";
    // Where Claude Code and Gemini CLI keep their own skills, as a part of a path ("/.claude/skills").
    static constexpr std::array<std::string_view, 2> foreignSkillFolders{"/.claude/skills", "/.gemini/skills"};
    // The rules folders the model settings name until a person names others, as a person writes them.
    static constexpr std::string_view usualGeminiRules = "~/.gemini/config/rules";
    static constexpr std::string_view usualClaudeRules = "~/.claude/rules";

    friend bool operator==(const NativeOutsideToolHomes&, const NativeOutsideToolHomes&) = default;

  private:
    [[nodiscard]] const Path& folder(File file) const;
    void requireUsable(Program program) const;

    Path home_;
    Path codexHome_;
    Path claudeConfigFolder_;
    Path claudeGlobalFolder_;
    Path geminiFolder_;
    std::array<std::optional<UnusableHome>, 3> unusable_;
};

} // namespace tavrix
