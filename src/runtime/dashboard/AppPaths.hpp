#pragma once
// Where the product's project checkout (the project root) lies on this machine, and where the
// dashboard's surface files live under the data root. Only the project root is checked: a
// folder is a project root when "scripts/generate_tavrix_master_dashboard.py",
// "mcp/run_mcp.sh" and "semantic/root_paths.py" are each something other than a folder
// (links followed) whose resolved path stays inside the folder's resolved path.
//
// Resolution, first match wins:
//   packaged application: only <resources>/tavrix-runtime, whose resolved path must lie
//     inside the resolved resources folder; override, environment and search are ignored;
//   an override that is not empty: absolute and a project root, or fail;
//   "TAVRIX_PROJECT_ROOT" that is not empty: the same, no fallback;
//   search: the current directory, its parent, then the folder of the running executable
//     (/proc/self/exe, links resolved) and its next seven ancestors; each standardised, plus
//     the parent of a "native" folder and, for an "<x>.app" folder, its parent and
//     <x>.app/Contents/Resources/tavrix-runtime; a path seen once is not tested again.
// Callers pass `packagedApp` true for an installed build (DesktopSessionReadiness::
// applicationIsInstalled) and its resource folder (NativeSkillCatalog::applicationResources()),
// so an installed build never searches the working directory; the ".app" candidates only ever
// match a folder named so.
// Every failure is AppPathsError::projectRootNotFound. Reads the environment, the current
// directory and the file system at the moment of the call; keeps nothing.

#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(AppPathsError, projectRootNotFound, applicationSupportUnavailable)

// "Could not resolve the Morlenn project root." / "Could not resolve the user Application Support directory."
[[nodiscard]] std::string_view description(AppPathsError error) noexcept;

struct AppPaths {
    static constexpr std::string_view projectRootEnvironmentKey = "TAVRIX_PROJECT_ROOT";

    std::filesystem::path projectRoot;
    std::filesystem::path workspaceRoot;
    std::filesystem::path controlPlaneRoot;
    std::filesystem::path nativePackageRoot;     // P/native
    std::filesystem::path distDir;               // D/dist
    std::filesystem::path appBundle;             // D/dist/Tavrix.app
    std::filesystem::path surfaceDir;            // D/surface
    std::filesystem::path rendererScript;        // P/scripts/generate_tavrix_master_dashboard.py
    std::filesystem::path buildScript;           // P/scripts/build_standalone_app.sh
    std::filesystem::path operationsSummaryJSON; // D/surface/app-shell-operations-summary.json
    std::filesystem::path completionStateJSON;   // D/surface/app-shell-completion-state.json
    std::filesystem::path applyReadyJSON;        // D/surface/app-shell-apply-ready-event.json
    std::filesystem::path interactiveHTML;       // D/surface/control-plane-app-shell-interactive.html

    // The data root is `dataRoot`, else the runtime's own (<application support>/Tavrix).
    // Throws Error<AppPathsError> projectRootNotFound with its description.
    [[nodiscard]] static AppPaths resolve(const std::optional<std::string>& projectRootOverride,
                                          const std::optional<std::filesystem::path>& resources, bool packagedApp,
                                          const std::optional<std::filesystem::path>& dataRoot = std::nullopt);
    // The same over a given environment, current directory and executable (nothing skips the
    // executable's candidates).
    [[nodiscard]] static AppPaths resolve(const std::optional<std::string>& projectRootOverride,
                                          const std::optional<std::filesystem::path>& resources, bool packagedApp,
                                          const std::optional<std::filesystem::path>& dataRoot,
                                          const Environment& environment, const std::filesystem::path& currentDirectory,
                                          const std::optional<std::filesystem::path>& executable);

    [[nodiscard]] static bool isValidProjectRoot(const std::filesystem::path& root);

    friend bool operator==(const AppPaths&, const AppPaths&) = default;
};

} // namespace tavrix
