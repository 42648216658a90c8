/*
 * Derives each path in one pass, choosing the host home first because the project root, the
 * outside tools and the connection data can all hang off it. The model settings file comes next:
 * the data root is cut from its path, and the project root may reuse that data root. The outside
 * tools are then looked up and their answers copied into the separate path fields. Later steps
 * read what earlier ones filled in, so the order of the assignments matters.
 */
#include "app/settings/TavrixSettingsHubLocations.hpp"

#include "runtime/codex/NativeOpenAIConnectionSettings.hpp"
#include "runtime/settings/ModelSettings.hpp"

namespace tavrix {

namespace fs = std::filesystem;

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
    // Works on the path text alone: /d/Tavrix/state/model-settings.json gives /d/Tavrix.
    locations.tavrixDataRoot = locations.modelSettingsURL.parent_path().parent_path();
    if (arguments.openAIProjectRoot) {
        locations.openAIProjectRoot = *arguments.openAIProjectRoot;
    } else if (locations.modelSettingsURL.parent_path().filename() == "state") {
        locations.openAIProjectRoot = locations.tavrixDataRoot;
    } else {
        locations.openAIProjectRoot = hostHome / "workspace" / "projects" / "tavrix";
    }
    const bool isolated =
        !arguments.outsideToolEnvironment && (arguments.hostHome.has_value() || testDataRoot.has_value());
    using File = NativeOutsideToolHomes::File;
    locations.outsideTools = NativeOutsideToolHomes::found(
        hostHome, arguments.outsideToolEnvironment ? *arguments.outsideToolEnvironment : environment, isolated);
    // Refers to the copy already stored in the result, so the lambda below can hold it by
    // reference until the return.
    const auto& tools = locations.outsideTools;
    // A program whose home variable is unusable has no file: its URL stays empty.
    const auto file = [&tools](File named) {
        // A file that belongs to no program skips the usability check and takes its path directly.
        const auto program = NativeOutsideToolHomes::programOf(named);
        return program && tools.unusable(*program) ? fs::path() : tools.path(named);
    };
    if (!tools.unusable(NativeOutsideToolHomes::Program::codex)) locations.codexHome = tools.codexHome();
    locations.antigravityConfigURL = file(File::antigravityMCPConfig);
    locations.geminiSettingsURL = file(File::geminiSettings);
    locations.claudeSettingsURL = file(File::claudeSettings);
    locations.codexConfigURL = file(File::codexConfig);
    const fs::path belowHostHome = NativeOpenAIConnectionSettings::defaultDataRoot(hostHome);
    locations.openAIDataRoot = arguments.hostHome ? belowHostHome : applicationSupportRoot / "Tavrix";
    // With a given host home both paths are equal, so no earlier place is recorded.
    if (locations.openAIDataRoot != belowHostHome) locations.openAIEarlierDataRoot = belowHostHome;
    // Decided by the same host home test as the connection data, so a test root alone does not
    // move the ledger below the host home.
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
