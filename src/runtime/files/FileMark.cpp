/*
 * Fills a FileMark from fstat or fstatat; a failed call gives nothing, and a name that is a link
 * yields the link's own mark.
 */
#include "runtime/files/FileMark.hpp"

#include "runtime/foundation/Sys.hpp"

#include <fcntl.h>

namespace tavrix {

std::optional<FileMark> FileMark::ofDescriptor(int descriptor) {
    struct stat status {};
    if (sys::fstat(descriptor, &status) != 0) return std::nullopt;
    return of(status);
}

std::optional<FileMark> FileMark::ofName(int directory, const char* name) {
    struct stat status {};
    if (sys::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return of(status);
}

} // namespace tavrix
