/*
 * Finds the folder that holds the project's scripts and derives a fixed set of paths from it and
 * from the data root. resolve() takes the first source that applies and hands the chosen folder to
 * makePaths(), or ends in notFound(). A folder counts only after isValidProjectRoot() accepts it,
 * which rests on resolvesInside() comparing paths with links resolved. The shorter resolve()
 * merely collects process state for the longer one, which takes that state as arguments.
 */
#include "runtime/dashboard/AppPaths.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"

#include <array>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace tavrix {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> markers{"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh",
                                                  "semantic/root_paths.py"};

// Being noreturn lets callers dereference an optional right after the check that calls this.
[[noreturn]] void notFound() {
    fail(AppPathsError::projectRootNotFound, std::string(description(AppPathsError::projectRootNotFound)));
}

// canonical() needs the path to exist, so a missing file and an unreadable one both give nullopt.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    auto result = fs::canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

// Strictly inside: a path equal to the folder gives false. The added slash stops "/a/bc" from
// passing as inside "/a/b"; for "/" it is left out, since "//" would match nothing.
bool resolvesInside(const fs::path& path, const fs::path& folder) {
    const auto inner = resolved(path);
    const auto outer = resolved(folder);
    if (!inner || !outer) return false;
    const std::string prefix = outer->native() == "/" ? "/" : outer->native() + "/";
    return inner->native().starts_with(prefix);
}

// Dot segments removed, no trailing slash.
fs::path standardized(const fs::path& path) {
    // Works on the text alone and follows no links: "/a/b/../c/" becomes "/a/c". The size test
    // keeps "/" itself from becoming empty.
    std::string text = path.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The folder itself comes first, so it wins over the places derived from it: "/p/native" gives
// "/p/native", then "/p".
std::vector<fs::path> normalizedCandidates(const fs::path& url) {
    const fs::path standard = standardized(url);
    std::vector<fs::path> candidates{standard};
    if (standard.filename() == "native") candidates.push_back(standard.parent_path());
    if (standard.extension() == ".app") {
        candidates.push_back(standard.parent_path());
        candidates.push_back(standard / "Contents" / "Resources" / "tavrix-runtime");
    }
    return candidates;
}

// The values are matched to the fields of AppPaths by position, so both lists must keep the same
// order. Nothing here checks that the paths exist.
AppPaths makePaths(const fs::path& project, const fs::path& data) {
    const fs::path surface = data / "surface";
    return AppPaths{project,
                    project,
                    project,
                    project / "native",
                    data / "dist",
                    data / "dist" / "Tavrix.app",
                    surface,
                    project / "scripts" / "generate_tavrix_master_dashboard.py",
                    project / "scripts" / "build_standalone_app.sh",
                    surface / "app-shell-operations-summary.json",
                    surface / "app-shell-completion-state.json",
                    surface / "app-shell-apply-ready-event.json",
                    surface / "control-plane-app-shell-interactive.html"};
}

// An absolute path that is a project root, or fail.
AppPaths fromGivenRoot(const std::string& text, const fs::path& data) {
    // The root is kept as written, neither standardised nor resolved, so the returned paths begin
    // with the caller's own spelling.
    const fs::path root(text);
    if (!text.starts_with("/") || !AppPaths::isValidProjectRoot(root)) notFound();
    return makePaths(root, data);
}

} // namespace

std::string_view description(AppPathsError error) noexcept {
    switch (error) {
    case AppPathsError::projectRootNotFound:
        return "Could not resolve the Morlenn project root.";
    case AppPathsError::applicationSupportUnavailable:
        return "Could not resolve the user Application Support directory.";
    }
    return {};
}

bool AppPaths::isValidProjectRoot(const fs::path& root) {
    for (const auto marker : markers) {
        const fs::path path = root / marker;
        // Also proves that the marker exists, because an unresolvable path is never inside.
        if (!resolvesInside(path, root)) return false;
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
    }
    return true;
}

AppPaths AppPaths::resolve(const std::optional<std::string>& projectRootOverride,
                           const std::optional<fs::path>& resources, bool packagedApp,
                           const std::optional<fs::path>& dataRoot) {
    std::error_code error;
    // A failed lookup becomes an empty path further down, which makes the search skip the current
    // directory instead of failing.
    const fs::path current = fs::current_path(error);
    const auto executable = resolved("/proc/self/exe");
    return resolve(projectRootOverride, resources, packagedApp, dataRoot, processEnvironment(),
                   error ? fs::path() : current, executable);
}

AppPaths AppPaths::resolve(const std::optional<std::string>& projectRootOverride,
                           const std::optional<fs::path>& resources, bool packagedApp,
                           const std::optional<fs::path>& dataRoot, const Environment& environment,
                           const fs::path& currentDirectory, const std::optional<fs::path>& executable) {
    const fs::path data = dataRoot ? *dataRoot
                                   : NativeRuntimeDataRoot::applicationSupportRoot(environment) /
                                         NativeRuntimeDataRoot::productFolderName;
    if (packagedApp) {
        if (!resources) notFound();
        const fs::path runtime = *resources / "tavrix-runtime";
        // The first check keeps the markers inside the runtime folder; the second is still needed
        // because that folder may itself be a link leading out of the resources.
        if (!isValidProjectRoot(runtime) || !resolvesInside(runtime, *resources)) notFound();
        return makePaths(runtime, data);
    }
    if (projectRootOverride && !projectRootOverride->empty()) return fromGivenRoot(*projectRootOverride, data);
    if (const auto variable = lookup(environment, std::string(projectRootEnvironmentKey));
        variable && !variable->empty()) {
        return fromGivenRoot(*variable, data);
    }

    std::vector<fs::path> raw;
    if (!currentDirectory.empty()) {
        raw.push_back(currentDirectory);
        // Standardised first, because parent_path() of "/a/b/" is "/a/b" and not "/a".
        raw.push_back(standardized(currentDirectory).parent_path());
    }
    if (executable) {
        fs::path folder = standardized(executable->parent_path());
        // Near the top the parent of "/" is "/" again, so a shallow path just repeats:
        // "/opt/t/bin/app" gives "/opt/t/bin", "/opt/t", "/opt", then "/" five times.
        for (int index = 0; index < 8; ++index) {
            raw.push_back(folder);
            folder = folder.parent_path();
        }
    }
    // Holds standardised text, so overlapping sources such as the repeated "/" cost one check
    // each.
    std::set<std::string> seen;
    for (const auto& candidate : raw) {
        for (const auto& normalized : normalizedCandidates(candidate)) {
            if (!seen.insert(normalized.native()).second) continue;
            if (isValidProjectRoot(normalized)) return makePaths(normalized, data);
        }
    }
    notFound();
}

} // namespace tavrix
