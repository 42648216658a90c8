/*
 * Lists the folder once, then checks and unlinks matching names relative to its descriptor; a
 * false result can follow earlier removals, which are not undone.
 */
#include "broker/NativeLeftoverTemporaries.hpp"

#include "foundation/DirectoryNames.hpp"
#include "foundation/Sys.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeLeftoverTemporaries {

bool removeLeftovers(int directory, bool (*isTemporaryName)(std::string_view name)) {
    const auto names = directoryNames(directory);
    if (!names) return false;
    for (const auto& name : *names) {
        if (!isTemporaryName(name)) continue;
        struct stat st {};
        if (sys::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A file that vanished after the listing is already cleared, so it is no failure; the
            // unlink below treats ENOENT alike.
            if (errno == ENOENT) continue;
            return false;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (sys::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    }
    return true;
}

} // namespace tavrix::NativeLeftoverTemporaries
