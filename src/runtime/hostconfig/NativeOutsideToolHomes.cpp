#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

namespace tavrix {

namespace {

bool isBlankValue(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// The folder a variable names, or nothing when it is absent or blank.
std::optional<std::filesystem::path> named(const Environment& environment, const char* name) {
    const auto value = lookup(environment, name);
    if (!value || isBlankValue(*value)) return std::nullopt;
    std::filesystem::path folder(*value);
    if (folder.is_relative()) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(folder, error);
        if (!error) folder = std::move(absolute);
    }
    return folder;
}

} // namespace

NativeOutsideToolHomes NativeOutsideToolHomes::inHome(const Path& home) {
    return {home / ".codex", home / ".claude", home, home / ".gemini"};
}

NativeOutsideToolHomes NativeOutsideToolHomes::found(const Path& home, const Environment& environment, bool isolated) {
    NativeOutsideToolHomes homes = inHome(home);
    if (isolated) return homes;
    if (auto codex = named(environment, "CODEX_HOME")) homes.codexHome = std::move(*codex);
    if (auto claude = named(environment, "CLAUDE_CONFIG_DIR")) {
        homes.claudeConfigFolder = *claude;
        homes.claudeGlobalFolder = std::move(*claude);
    }
    if (auto gemini = named(environment, "GEMINI_CLI_HOME")) homes.geminiFolder = *gemini / ".gemini";
    return homes;
}

NativeOutsideToolHomes NativeOutsideToolHomes::forProcess(const Path& home, const Environment& environment) {
    const auto testRoot = lookup(environment, "TAVRIX_TEST_DATA_ROOT");
    return found(home, environment, testRoot && !testRoot->empty());
}

} // namespace tavrix
