/*
 * Lists the entry names of an open folder and splits path text into its parts. The two functions
 * share no state; the listing reports trouble through the manual transfer's failures, while the
 * splitting has no failure case of its own.
 */
#include "runtime/transfer/NativeTransferBundle.hpp"

#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/transfer/NativeManualTransfer.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>

namespace tavrix::NativeTransferBundle {

namespace {

// Lets a unique_ptr own the stream, so it is closed on each way out of inventory, a raise
// included.
struct DirectoryStreamCloser {
    void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};

} // namespace

std::set<std::string> inventory(int directory) {
    using NativeManualTransfer::Failure;
    UniqueFd duplicate(sys::dup(directory));
    if (!duplicate) {
        NativeManualTransfer::raise(Failure::ioFailure);
    }
    // The stream owns the duplicate from here on; closedir closes it.
    std::unique_ptr<DIR, DirectoryStreamCloser> stream(::fdopendir(duplicate.get()));
    if (!stream) {
        NativeManualTransfer::raise(Failure::ioFailure);
    }
    (void)duplicate.release();
    // The duplicate shares its offset with the caller's descriptor: start from the top.
    ::rewinddir(stream.get());

    std::set<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) {
                NativeManualTransfer::raise(Failure::ioFailure);
            }
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        names.emplace(name);
        // Stops at the first name over the limit, so a huge folder is not read to its end.
        if (names.size() > maximumEntryNames) {
            NativeManualTransfer::raise(Failure::sizeLimit);
        }
    }
}

// "a//b/" gives "a" and "b"; an empty text or "/" gives nothing.
std::vector<std::string> nonEmptyParts(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            parts.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

} // namespace tavrix::NativeTransferBundle
