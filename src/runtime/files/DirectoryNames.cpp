/*
 * Collects a folder's entry names through a directory stream of its own; the unbounded overload
 * calls the bounded one with the largest size_t. An empty vector means an empty folder, while no
 * value means a failure.
 */
#include "runtime/files/DirectoryNames.hpp"

#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string_view>

namespace tavrix {

namespace {
struct DirectoryStreamCloser {
    void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};
} // namespace

std::optional<std::vector<std::string>> directoryNames(int directory) {
    return directoryNames(directory, std::numeric_limits<std::size_t>::max());
}

std::optional<std::vector<std::string>> directoryNames(int directory, std::size_t maximumNames) {
    UniqueFd own(sys::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!own) return std::nullopt;
    // The stream owns the descriptor from here on; closedir closes it.
    std::unique_ptr<DIR, DirectoryStreamCloser> stream(::fdopendir(own.get()));
    if (!stream) return std::nullopt;
    (void)own.release();
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno, cleared
        // beforehand, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) return std::nullopt;
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
        // Tested after the insertion: with a limit of 2, the third name is still returned and
        // shows the caller that the bound was passed.
        if (names.size() > maximumNames) return names;
    }
}

} // namespace tavrix
