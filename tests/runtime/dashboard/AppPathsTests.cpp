// Project root resolution over fixture checkouts: precedence, marker rules, the search and
// the packaged application.
#include "runtime/dashboard/AppPaths.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

void makeCheckout(const fs::path& root) {
    for (const char* marker :
         {"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh", "semantic/root_paths.py"})
        test::writeFile(root / marker, "#");
}

class AppPathsResolution : public test::SandboxTest {
  protected:
    AppPathsResolution() {
        base = fs::canonical(sandbox.work());
        data = base / "data";
        makeCheckout(a = base / "a");
        makeCheckout(b = base / "b");
        makeCheckout(c = base / "c");
        test::makeDirectory(empty = base / "empty");
    }

    // Resolution with a given environment and current directory and no executable candidates.
    AppPaths resolve(const std::optional<std::string>& override, const Environment& environment,
                     const fs::path& current, const std::optional<fs::path>& executable = std::nullopt,
                     bool packaged = false, const std::optional<fs::path>& resources = std::nullopt) {
        return AppPaths::resolve(override, resources, packaged, data, environment, current, executable);
    }

    fs::path base, data, a, b, c, empty;
};

// Override beats variable beats search; empty values count as unset; bad given values fail
// without a search.
TEST_F(AppPathsResolution, Precedence) {
    const struct {
        const char* label;
        std::optional<std::string> override;
        Environment environment;
        fs::path current;
        std::optional<fs::path> root; // nothing: projectRootNotFound
    } rows[] = {
        {"override wins", a.native(), {{"TAVRIX_PROJECT_ROOT", b.native()}}, c, a},
        {"variable beats search", std::nullopt, {{"TAVRIX_PROJECT_ROOT", b.native()}}, c, b},
        {"search", std::nullopt, {}, c, c},
        {"empty override and variable", "", {{"TAVRIX_PROJECT_ROOT", ""}}, c, c},
        {"relative override", "a", {}, base, std::nullopt},
        {"override without markers", empty.native(), {}, c, std::nullopt},
        {"bad variable, no search", std::nullopt, {{"TAVRIX_PROJECT_ROOT", empty.native()}}, c, std::nullopt},
        {"relative variable", std::nullopt, {{"TAVRIX_PROJECT_ROOT", "c"}}, base, std::nullopt},
        {"nothing found", std::nullopt, {}, empty, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.root) {
            EXPECT_EQ(resolve(row.override, row.environment, row.current).projectRoot, *row.root);
        } else {
            EXPECT_THROW_MESSAGE((void)resolve(row.override, row.environment, row.current),
                                 AppPathsError::projectRootNotFound, "Could not resolve the Morlenn project root.");
        }
    }
}

// Markers must be files (links followed) that stay inside the root.
TEST_F(AppPathsResolution, MarkerRules) {
    const fs::path folderMarker = base / "folder-marker";
    makeCheckout(folderMarker);
    fs::remove(folderMarker / "mcp/run_mcp.sh");
    test::makeDirectory(folderMarker / "mcp/run_mcp.sh");

    const fs::path outsideLink = base / "outside-link";
    makeCheckout(outsideLink);
    fs::remove(outsideLink / "mcp/run_mcp.sh");
    fs::create_symlink(a / "mcp/run_mcp.sh", outsideLink / "mcp/run_mcp.sh");

    const fs::path insideLink = base / "inside-link";
    makeCheckout(insideLink);
    fs::remove(insideLink / "mcp/run_mcp.sh");
    test::writeFile(insideLink / "tools/run.sh", "#");
    fs::create_symlink("../tools/run.sh", insideLink / "mcp/run_mcp.sh");

    const fs::path missing = base / "missing";
    makeCheckout(missing);
    fs::remove(missing / "semantic/root_paths.py");

    for (auto [label, root, valid] : {std::tuple{"folder marker", folderMarker, false},
                                      {"link outside", outsideLink, false},
                                      {"link inside", insideLink, true},
                                      {"missing marker", missing, false},
                                      {"checkout", a, true}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(AppPaths::isValidProjectRoot(root), valid);
    }
}

// The search: the native folder leads to its checkout first; the executable's ancestors and
// an application bundle's neighbours are candidates too.
TEST_F(AppPathsResolution, Search) {
    test::makeDirectory(a / "native");
    EXPECT_EQ(resolve(std::nullopt, {}, a / "native", b / "bin" / "program").projectRoot, a);
    EXPECT_EQ(resolve(std::nullopt, {}, b / "scripts").projectRoot, b);

    // An executable in <c>/x/y/z/bin: found among its ancestors.
    EXPECT_EQ(resolve(std::nullopt, {}, empty, c / "x" / "y" / "z" / "bin" / "program").projectRoot, c);
    // An executable inside <base>/Tool.app/Contents/MacOS reaches the bundle and its runtime copy.
    const fs::path bundle = empty / "Tool.app";
    makeCheckout(bundle / "Contents" / "Resources" / "tavrix-runtime");
    EXPECT_EQ(resolve(std::nullopt, {}, base / "data", bundle / "Contents" / "MacOS" / "Tool").projectRoot,
              bundle / "Contents" / "Resources" / "tavrix-runtime");
}

// A packaged application uses only its resources' runtime folder.
TEST_F(AppPathsResolution, PackagedApplication) {
    const fs::path resources = base / "share" / "tavrix";
    makeCheckout(resources / "tavrix-runtime");
    EXPECT_EQ(resolve(a.native(), {{"TAVRIX_PROJECT_ROOT", b.native()}}, c, std::nullopt, true, resources).projectRoot,
              resources / "tavrix-runtime");
    EXPECT_THROW_CASE((void)resolve(a.native(), {}, c, std::nullopt, true, std::nullopt),
                      AppPathsError::projectRootNotFound);
    EXPECT_THROW_CASE((void)resolve(std::nullopt, {}, c, std::nullopt, true, base / "elsewhere"),
                      AppPathsError::projectRootNotFound);

    // A runtime folder that resolves outside the resources is refused.
    const fs::path linked = base / "linked";
    test::makeDirectory(linked);
    fs::create_symlink(a, linked / "tavrix-runtime");
    EXPECT_THROW_CASE((void)resolve(std::nullopt, {}, c, std::nullopt, true, linked),
                      AppPathsError::projectRootNotFound);
}

// Project-root fields follow the checkout, surface fields the data root.
TEST_F(AppPathsResolution, DerivedPaths) {
    const auto paths = resolve(a.native(), {}, empty);
    EXPECT_EQ(paths.workspaceRoot, a);
    EXPECT_EQ(paths.controlPlaneRoot, a);
    EXPECT_EQ(paths.nativePackageRoot, a / "native");
    EXPECT_EQ(paths.rendererScript, a / "scripts/generate_tavrix_master_dashboard.py");
    EXPECT_EQ(paths.buildScript, a / "scripts/build_standalone_app.sh");
    EXPECT_EQ(paths.distDir, data / "dist");
    EXPECT_EQ(paths.appBundle, data / "dist/Tavrix.app");
    EXPECT_EQ(paths.surfaceDir, data / "surface");
    EXPECT_EQ(paths.operationsSummaryJSON, data / "surface/app-shell-operations-summary.json");
    EXPECT_EQ(paths.completionStateJSON, data / "surface/app-shell-completion-state.json");
    EXPECT_EQ(paths.applyReadyJSON, data / "surface/app-shell-apply-ready-event.json");
    EXPECT_EQ(paths.interactiveHTML, data / "surface/control-plane-app-shell-interactive.html");

    // Without a data root argument, the runtime's own.
    const auto own =
        AppPaths::resolve(a.native(), std::nullopt, false, std::nullopt, processEnvironment(), empty, std::nullopt);
    EXPECT_EQ(own.surfaceDir, sandbox.dataRoot() / "surface");
}

} // namespace
} // namespace tavrix
