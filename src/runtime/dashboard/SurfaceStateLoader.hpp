#pragma once
// The surface documents read together for the dashboard: the operations summary, the
// apply-ready event (both required) and the completion state (absent when its file does not
// exist), with every page path pointed into this machine's project checkout. Each file is read
// whole, at most maximumFileBytes, opened without blocking (a pipe under the name never stalls
// the read) and must be a regular file. The first step that fails ends the load: a file that
// cannot be read throws std::system_error, a document that does not decode throws
// Error<DashboardDocumentError>. Stateless; nothing is cached.

#include "runtime/dashboard/AppPaths.hpp"
#include "runtime/dashboard/DashboardSurfaceDocuments.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct LoadedSurfaceState {
    std::vector<DashboardPage> pages; // the same as operations.pages
    OperationsSummary operations;
    std::optional<CompletionState> completion;
    ApplyReadySummary applyReady;
};

namespace SurfaceStateLoader {

inline constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;
// The checkout folder inside the page paths the scripts write.
inline constexpr std::string_view pagePathMarker = "/projects/morlenn-control-plane-app";

[[nodiscard]] LoadedSurfaceState load(const AppPaths& paths);

// A page path as written by the scripts, mapped onto `projectRoot`: the text after the first
// marker appended to the root; another absolute path gives the root itself; a relative path is
// appended to the root. No trailing slash.
[[nodiscard]] std::string rewritePagePath(std::string_view path, const std::filesystem::path& projectRoot);

// The whole file; throws std::system_error (EFBIG past the bound, EINVAL for no regular file).
[[nodiscard]] std::string readDocument(const std::filesystem::path& file);

} // namespace SurfaceStateLoader
} // namespace tavrix
