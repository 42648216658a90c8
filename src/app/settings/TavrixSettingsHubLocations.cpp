#include "app/settings/TavrixSettingsHubLocations.hpp"

#include "runtime/codex/NativeOpenAIConnectionSettings.hpp"
#include "runtime/settings/ModelSettings.hpp"

#include <algorithm>
#include <string_view>

namespace tavrix {

namespace fs = std::filesystem;

namespace {

// Blank once spaces, tabs and line breaks are trimmed.
bool isBlank(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

} // namespace

SettingsHubLocations settingsHubLocations(const SettingsHubArguments& arguments,
                                          const std::optional<fs::path>& testDataRoot, const Environment& environment,
                                          const fs::path& home, const fs::path& applicationSupportRoot) {
    SettingsHubLocations locations;
    const fs::path hostHome = arguments.hostHome ? *arguments.hostHome
                              : testDataRoot     ? *testDataRoot / "host-home"
                                                 : home;
    locations.hostHomeURL = hostHome;
    locations.modelSettingsURL =
        arguments.modelSettingsURL
            ? *arguments.modelSettingsURL
            : ModelSettings::defaultFile(testDataRoot ? &*testDataRoot : nullptr, applicationSupportRoot);
    locations.tavrixDataRoot = locations.modelSettingsURL.parent_path().parent_path();
    if (arguments.openAIProjectRoot) {
        locations.openAIProjectRoot = *arguments.openAIProjectRoot;
    } else if (locations.modelSettingsURL.parent_path().filename() == "state") {
        locations.openAIProjectRoot = locations.tavrixDataRoot;
    } else {
        locations.openAIProjectRoot = hostHome / "workspace" / "projects" / "tavrix";
    }
    const bool isolated = arguments.hostHome.has_value() || testDataRoot.has_value();
    if (isolated) {
        locations.codexHome = hostHome / ".codex";
    } else if (const auto codexHome = lookup(environment, "CODEX_HOME"); codexHome && !isBlank(*codexHome)) {
        locations.codexHome = fs::path(*codexHome);
    }
    locations.antigravityConfigURL = hostHome / ".gemini" / "config" / "mcp_config.json";
    locations.geminiSettingsURL = hostHome / ".gemini" / "settings.json";
    locations.claudeSettingsURL = hostHome / ".claude" / "settings.json";
    locations.codexConfigURL = hostHome / ".codex" / "config.toml";
    locations.openAIDataRoot = NativeOpenAIConnectionSettings::defaultDataRoot(hostHome);
    if (arguments.dictionaryLedgerURL) {
        locations.dictionaryLedgerURL = *arguments.dictionaryLedgerURL;
    } else if (!arguments.hostHome) {
        locations.dictionaryLedgerURL = applicationSupportRoot / "Tavrix" / "agent-dictionary-ledger.json";
    } else {
        locations.dictionaryLedgerURL =
            NativeOpenAIConnectionSettings::defaultDataRoot(hostHome) / "agent-dictionary-ledger.json";
    }
    return locations;
}

} // namespace tavrix
