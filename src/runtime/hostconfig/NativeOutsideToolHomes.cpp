/*
 * Resolves where each outside tool keeps its configuration, from a home folder and the environment
 * variables that can move it, without touching the disk. inHome() fills in the default folders,
 * and found() then overrides them program by program or records a value it can't use. The folder
 * getters check that record before they hand out a path, so path() fails for a refused program
 * while the others keep working. hint() and shown() consult the record first and word the location
 * for display instead of failing. A static table ties each file to its program and relative
 * places.
 */
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavrix {

namespace {

using OutsideToolProgram = NativeOutsideToolHomes::Program;
using OutsideToolFile = NativeOutsideToolHomes::File;

// Each file: its program (none for Antigravity), its place in that program's folder, and its place
// below the home with none of the variables set.
struct OutsideToolFileRow {
    OutsideToolFile file;
    std::optional<OutsideToolProgram> program;
    std::string_view inFolder;
    std::string_view usual;
};

// Rows must stay in the order of the File enumerators, because the lookup goes by position and
// never compares the `file` column. A new enumerator needs its row at the same index and a larger
// array size.
constexpr std::array<OutsideToolFileRow, 8> outsideToolFileTable{{
    {OutsideToolFile::codexConfig, OutsideToolProgram::codex, "config.toml", ".codex/config.toml"},
    {OutsideToolFile::codexHooks, OutsideToolProgram::codex, "hooks.json", ".codex/hooks.json"},
    {OutsideToolFile::claudeSettings, OutsideToolProgram::claude, "settings.json", ".claude/settings.json"},
    {OutsideToolFile::claudeGlobalConfig, OutsideToolProgram::claude, ".claude.json", ".claude.json"},
    {OutsideToolFile::geminiSettings, OutsideToolProgram::gemini, "settings.json", ".gemini/settings.json"},
    {OutsideToolFile::geminiRules, OutsideToolProgram::gemini, "config/rules", ".gemini/config/rules"},
    {OutsideToolFile::antigravityContext, std::nullopt, "GEMINI.md", ".gemini/GEMINI.md"},
    {OutsideToolFile::antigravityMCPConfig, std::nullopt, "config/mcp_config.json", ".gemini/config/mcp_config.json"},
}};

const OutsideToolFileRow& outsideToolFileRow(OutsideToolFile file) {
    return outsideToolFileTable[static_cast<std::size_t>(file)];
}

// The folders below the home, and what a set variable's value holds of a program's folder.
constexpr std::string_view outsideToolCodexFolder = ".codex";
constexpr std::string_view outsideToolClaudeFolder = ".claude";
constexpr std::string_view outsideToolGeminiFolder = ".gemini";

// An empty string also counts as blank here, but unusableIn() never records an empty value.
bool isOutsideToolBlankValue(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// The value as a sentence quotes it: in JSON's form, so a blank or a line break shows.
std::string outsideToolQuotedValue(const std::string& value) {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

bool NativeOutsideToolHomes::UnusableHome::blank() const { return isOutsideToolBlankValue(value); }

std::string NativeOutsideToolHomes::UnusableHome::sentence() const {
    // The reason in brackets follows blank(): a value of two spaces is reported as whitespace
    // only, "rel/dir" or "~/x" as a relative path.
    return std::string(variable(program)) + "에 " + std::string(programName(program)) +
           "가 쓸 수 없는 경로가 설정되어 있습니다: " + outsideToolQuotedValue(value) +
           (blank() ? "(공백뿐인 값)" : "(상대 경로)") +
           ". 절대 경로로 바꾸거나 변수를 지운 뒤 Tavrix를 다시 시작해 주세요. 이 값으로는 파일을 읽거나 쓰지 "
           "않았습니다.";
}

std::string_view NativeOutsideToolHomes::variable(Program program) noexcept {
    switch (program) {
    case Program::codex:
        return "CODEX_HOME";
    case Program::claude:
        return "CLAUDE_CONFIG_DIR";
    case Program::gemini:
        return "GEMINI_CLI_HOME";
    }
    return {};
}

std::string_view NativeOutsideToolHomes::programName(Program program) noexcept {
    switch (program) {
    case Program::codex:
        return "Codex";
    case Program::claude:
        return "Claude Code";
    case Program::gemini:
        return "Gemini CLI";
    }
    return {};
}

std::optional<NativeOutsideToolHomes::Program> NativeOutsideToolHomes::programOf(File file) noexcept {
    return outsideToolFileRow(file).program;
}

NativeOutsideToolHomes NativeOutsideToolHomes::inHome(const Path& home) {
    NativeOutsideToolHomes homes;
    homes.home_ = home;
    homes.codexHome_ = home / outsideToolCodexFolder;
    homes.claudeConfigFolder_ = home / outsideToolClaudeFolder;
    // The global file sits in the home itself, not in .claude, which is why it has a folder field
    // of its own.
    homes.claudeGlobalFolder_ = home;
    homes.geminiFolder_ = home / outsideToolGeminiFolder;
    return homes;
}

std::optional<NativeOutsideToolHomes::UnusableHome> NativeOutsideToolHomes::unusableIn(const Environment& environment,
                                                                                       Program program) {
    const auto value = lookup(environment, std::string(variable(program)));
    // The empty test must come before front(), which is undefined on an empty string. Only a
    // leading '/' passes, so " /srv/x" with a space in front is refused.
    if (!value || value->empty() || value->front() == '/') return std::nullopt;
    return UnusableHome{program, *value};
}

NativeOutsideToolHomes NativeOutsideToolHomes::found(const Path& home, const Environment& environment, bool isolated) {
    NativeOutsideToolHomes homes = inHome(home);
    if (isolated) return homes;
    for (const Program program : allPrograms) {
        const auto value = lookup(environment, std::string(variable(program)));
        if (!value || value->empty()) continue;
        if (auto unusable = unusableIn(environment, program)) {
            // The folder fields keep their defaults from inHome() here, but the getters throw
            // before returning them. The slot index is the Program value, so `unusable_` needs one
            // slot for each enumerator.
            homes.unusable_[static_cast<std::size_t>(program)] = std::move(unusable);
            continue;
        }
        const Path folder(*value);
        switch (program) {
        case Program::codex:
            homes.codexHome_ = folder;
            break;
        case Program::claude:
            homes.claudeConfigFolder_ = folder;
            // With the variable set, both Claude folders coincide: "/srv/c" gives
            // /srv/c/settings.json and /srv/c/.claude.json.
            homes.claudeGlobalFolder_ = folder;
            break;
        case Program::gemini:
            // This variable names the parent of the program's folder, unlike the other two:
            // "/srv/g" puts the settings at /srv/g/.gemini/settings.json.
            homes.geminiFolder_ = folder / outsideToolGeminiFolder;
            break;
        }
    }
    return homes;
}

NativeOutsideToolHomes NativeOutsideToolHomes::forProcess(const Path& home, const Environment& environment) {
    const auto testRoot = lookup(environment, "TAVRIX_TEST_DATA_ROOT");
    return found(home, environment, testRoot && !testRoot->empty());
}

const std::optional<NativeOutsideToolHomes::UnusableHome>&
NativeOutsideToolHomes::unusable(Program program) const noexcept {
    return unusable_[static_cast<std::size_t>(program)];
}

void NativeOutsideToolHomes::requireUsable(Program program) const {
    if (const auto& refused = unusable(program)) {
        fail(NativeOutsideToolHomesError::unusableHome, refused->sentence());
    }
}

const NativeOutsideToolHomes::Path& NativeOutsideToolHomes::folder(File file) const {
    switch (file) {
    case File::codexConfig:
    case File::codexHooks:
        // Going through the public getter, not the field, is what applies the unusable check to
        // path().
        return codexHome();
    case File::claudeSettings:
        return claudeConfigFolder();
    case File::claudeGlobalConfig:
        return claudeGlobalFolder();
    case File::geminiSettings:
    case File::geminiRules:
        return geminiFolder();
    case File::antigravityContext:
    case File::antigravityMCPConfig:
        break;
    }
    return home_;
}

NativeOutsideToolHomes::Path NativeOutsideToolHomes::path(File file) const {
    const OutsideToolFileRow& entry = outsideToolFileRow(file);
    // Files without a program depend on no variable, so they resolve below the home even when
    // GEMINI_CLI_HOME is refused.
    if (!entry.program) return home_ / entry.usual;
    return folder(file) / entry.inFolder;
}

std::string NativeOutsideToolHomes::hint(File file) const {
    const OutsideToolFileRow& entry = outsideToolFileRow(file);
    if (entry.program) {
        // This has to be settled before path() is called below, which would throw for a refused
        // program.
        if (const auto& refused = unusable(*entry.program)) {
            // `inFolder` starts below .gemini while the variable stands for its parent, so the
            // folder name is added back: "$GEMINI_CLI_HOME/.gemini/settings.json".
            const std::string within = *entry.program == Program::gemini
                                           ? std::string(outsideToolGeminiFolder) + "/" + std::string(entry.inFolder)
                                           : std::string(entry.inFolder);
            return "$" + std::string(variable(refused->program)) + "/" + within;
        }
    }
    const Path located = path(file);
    // The resulting paths are compared, not whether a variable was set: with home /home/u,
    // CODEX_HOME=/home/u/.codex still yields ".codex/config.toml".
    // CLAUDE_CONFIG_DIR=/home/u/.claude moves the global file to /home/u/.claude/.claude.json,
    // which is given whole.
    return located == home_ / entry.usual ? std::string(entry.usual) : located.string();
}

std::string NativeOutsideToolHomes::shown(File file) const {
    const std::string relative = hint(file);
    // Only the usual relative form gets "~/"; an absolute path or a "$VARIABLE/..." form differs
    // from `usual` and is returned unchanged.
    return relative == outsideToolFileRow(file).usual ? "~/" + relative : relative;
}

const NativeOutsideToolHomes::Path& NativeOutsideToolHomes::codexHome() const {
    requireUsable(Program::codex);
    return codexHome_;
}

const NativeOutsideToolHomes::Path& NativeOutsideToolHomes::claudeConfigFolder() const {
    requireUsable(Program::claude);
    return claudeConfigFolder_;
}

const NativeOutsideToolHomes::Path& NativeOutsideToolHomes::claudeGlobalFolder() const {
    requireUsable(Program::claude);
    return claudeGlobalFolder_;
}

const NativeOutsideToolHomes::Path& NativeOutsideToolHomes::geminiFolder() const {
    requireUsable(Program::gemini);
    return geminiFolder_;
}

// Static and independent of CODEX_HOME, so a moved or refused Codex home has no effect on a
// project's file.
NativeOutsideToolHomes::Path NativeOutsideToolHomes::projectCodexConfig(const Path& folder) {
    return folder / outsideToolCodexFolder / outsideToolFileRow(File::codexConfig).inFolder;
}

} // namespace tavrix
