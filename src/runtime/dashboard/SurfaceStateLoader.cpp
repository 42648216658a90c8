/*
 * Reads the surface documents from disk into one LoadedSurfaceState, each passing through a
 * bounded read, the parser and its decoder in turn. The operations summary and the apply-ready
 * document are required, while the completion state may be absent. Page paths are rewritten
 * against the project root before they are copied. Read and decode errors pass to the caller, so
 * no partly filled state is returned.
 */
#include "runtime/dashboard/SurfaceStateLoader.hpp"

#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrix::SurfaceStateLoader {
namespace {

[[noreturn]] void raise(int code, const std::filesystem::path& file) {
    throw std::system_error(code, std::generic_category(), "cannot read " + file.filename().string());
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Leading slashes must go first, because joining a path with an absolute one discards the root:
// "/a/b/" becomes root/a/b. An empty remainder gives the root itself.
std::string appended(const std::filesystem::path& root, std::string_view relative) {
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    if (relative.empty()) return withoutTrailingSlash(root.string());
    return withoutTrailingSlash((root / std::filesystem::path(std::string(relative))).string());
}

} // namespace

std::string rewritePagePath(std::string_view path, const std::filesystem::path& projectRoot) {
    if (const auto marker = path.find(pagePathMarker); marker != std::string_view::npos)
        return appended(projectRoot, path.substr(marker + pagePathMarker.size()));
    // An absolute path without the marker is dropped entirely and becomes the project root.
    if (!path.empty() && path.front() == '/') return withoutTrailingSlash(projectRoot.string());
    return appended(projectRoot, path);
}

std::string readDocument(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check
    // below then refuses it.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) raise(errno, file);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) raise(errno, file);
    if (S_ISDIR(status.st_mode)) raise(EISDIR, file);
    if (!S_ISREG(status.st_mode)) raise(EINVAL, file);
    if (status.st_size > static_cast<off_t>(maximumFileBytes)) raise(EFBIG, file);
    // Room for the size the file has and one byte more, which tells a file that grew meanwhile;
    // a growing file gets more room, never past the bound and its one byte.
    std::string text;
    text.resize(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() > maximumFileBytes) break;
            // A file reported as 100 bytes starts with room for 101, then 202, and so on up to the
            // cap. Reaching the cap's extra byte ends the loop and leads to EFBIG.
            text.resize(std::min(text.size() * 2, maximumFileBytes + 1));
        }
        const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            raise(errno, file);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maximumFileBytes) raise(EFBIG, file);
    text.resize(filled);
    return text;
}

LoadedSurfaceState load(const AppPaths& paths) {
    using namespace DashboardSurfaceDocuments;
    LoadedSurfaceState state;
    state.operations = decodeOperationsSummary(parse(readDocument(paths.operationsSummaryJSON)));
    for (DashboardPage& page : state.operations.pages)
        page.path = rewritePagePath(page.path, paths.projectRoot);
    state.pages = state.operations.pages;
    state.applyReady = decodeApplyReadySummary(parse(readDocument(paths.applyReadyJSON)));
    std::error_code error;
    const bool exists = std::filesystem::exists(paths.completionStateJSON, error);
    // A lookup that fails for another reason, such as denied permission, still goes to the read,
    // so it surfaces as an error instead of passing for an absent document.
    if (exists || (error && error != std::errc::no_such_file_or_directory))
        state.completion = decodeCompletionState(parse(readDocument(paths.completionStateJSON)));
    return state;
}

} // namespace tavrix::SurfaceStateLoader
