/*
 * Thin steps over descriptor-relative system calls and path resolution, which report a failure as
 * an empty result, an invalid descriptor or a thrown std::system_error, so that callers can tell
 * an absent name from a failing system.
 */
#include "runtime/decision/DecisionFiles.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>

namespace tavrix::decision_files {

namespace fs = std::filesystem;

void failSystem(int error) { throw std::system_error(error == 0 ? EIO : error, std::generic_category()); }

fs::path physicalFolder(const fs::path& folder) {
    return NativeRuntimeDataRoot::physicalDataHome(folder.parent_path()) / folder.filename();
}

std::optional<struct stat> status(int directory, const std::string& name, bool follow) {
    struct stat st {};
    if (sys::fstatat(directory, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return st;
    // With `follow` false only ENOENT means absent; ELOOP and ENOTDIR go on to the throw below,
    // which does not return.
    if (errno == ENOENT || (follow && (errno == ELOOP || errno == ENOTDIR))) return std::nullopt;
    failSystem(errno);
}

UniqueFd openForReading(int directory, const std::string& name) {
    return UniqueFd(sys::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

std::string utf8Text(Bytes bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (!unicode::isValidUtf8(text)) failSystem(EILSEQ);
    return text;
}

} // namespace tavrix::decision_files
