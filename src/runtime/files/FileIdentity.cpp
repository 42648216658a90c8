/*
 * Turns the status of an open descriptor or of a name in a folder into a FileIdentity, a failed
 * call giving no value instead of an error.
 */
#include "runtime/files/FileIdentity.hpp"

#include "runtime/foundation/Sys.hpp"

#include <fcntl.h>

namespace tavrix {

std::optional<FileIdentity> FileIdentity::ofDescriptor(int descriptor) {
    struct stat status {};
    if (sys::fstat(descriptor, &status) != 0) return std::nullopt;
    return of(status);
}

bool FileIdentity::sameFile(int first, int second) {
    const auto a = ofDescriptor(first);
    // The second status is read only if the first succeeded, so two failures compare as false, not
    // as equal.
    const auto b = a ? ofDescriptor(second) : std::nullopt;
    return b && a->sameFile(*b);
}

std::optional<FileIdentity> FileIdentity::ofName(int directory, const char* name) {
    struct stat status {};
    if (sys::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return of(status);
}

std::optional<FileTime> FileIdentity::birthTime(int folder, const char* name) {
    struct statx status {};
    // An empty name needs AT_EMPTY_PATH for statx to take the descriptor itself.
    const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    // statx can succeed without a birth time; only the mask tells whether stx_btime was filled in.
    if (::statx(folder, name, flags, STATX_BTIME, &status) != 0 || (status.stx_mask & STATX_BTIME) == 0) {
        return std::nullopt;
    }
    return FileTime{static_cast<std::int64_t>(status.stx_btime.tv_sec),
                    static_cast<std::int64_t>(status.stx_btime.tv_nsec)};
}

} // namespace tavrix
