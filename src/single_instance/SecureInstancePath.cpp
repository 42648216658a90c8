#include "single_instance/SecureInstancePath.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Sys.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::SecureInstancePath {

namespace {

bool ownedWithoutForeignWrite(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

UniqueFd openDirectoryCreatingAncestors(const std::filesystem::path& path) {
    int fd = sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ENOENT || path == path.root_path() || !path.has_parent_path()) {
        fail(SecureInstancePathError::unavailable);
    }
    UniqueFd parent = openDirectoryCreatingAncestors(path.parent_path());
    const std::string name = path.filename().string();
    if (sys::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(SecureInstancePathError::unavailable);
    }
    fd = sys::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) fail(SecureInstancePathError::unavailable);
    return UniqueFd(fd);
}

bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

UniqueFd ensureOwnedDirectory(int parentFd, const std::string& name, bool tightenPermissions) {
    if (!validName(name)) fail(SecureInstancePathError::unavailable);
    struct stat st {};
    if (sys::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) fail(SecureInstancePathError::unavailable);
        if (sys::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(SecureInstancePathError::unavailable);
        }
        if (sys::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(SecureInstancePathError::unavailable);
        }
    }
    if (!ownedWithoutForeignWrite(st)) fail(SecureInstancePathError::unsafe);

    const int raw = sys::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (raw < 0) {
        fail(errno == ELOOP || errno == ENOTDIR ? SecureInstancePathError::unsafe
                                                : SecureInstancePathError::unavailable);
    }
    UniqueFd directory(raw);
    // The folder we opened must be the one we examined.
    struct stat opened {};
    if (sys::fstat(directory.get(), &opened) != 0) fail(SecureInstancePathError::unavailable);
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || !ownedWithoutForeignWrite(opened)) {
        fail(SecureInstancePathError::unsafe);
    }
    if ((opened.st_mode & 0755) == 0700 || !tightenPermissions) return directory;

    if (sys::fchmod(directory.get(), 0700) != 0) fail(SecureInstancePathError::unsafe);
    if (sys::fstat(directory.get(), &opened) != 0 || !S_ISDIR(opened.st_mode) || opened.st_uid != ::getuid() ||
        (opened.st_mode & 07777) != 0700) {
        fail(SecureInstancePathError::unsafe);
    }
    return directory;
}

UniqueFd ensureOwnedDirectory(const std::filesystem::path& path, bool tightenPermissions) {
    const std::filesystem::path normal = path.lexically_normal();
    if (!normal.is_absolute() || !normal.has_filename()) fail(SecureInstancePathError::unavailable);
    UniqueFd parent = openDirectoryCreatingAncestors(normal.parent_path());
    return ensureOwnedDirectory(parent.get(), normal.filename().string(), tightenPermissions);
}

std::filesystem::path applicationSupportInstanceDirectory(const Environment& environment) {
    const std::filesystem::path support = NativeRuntimeDataRoot::applicationSupportRoot(environment);
    if (support.empty()) fail(SecureInstancePathError::unavailable);
    UniqueFd supportFd = ensureOwnedDirectory(support, false);
    UniqueFd product = ensureOwnedDirectory(supportFd.get(), productFolderName, false);
    UniqueFd instance = ensureOwnedDirectory(product.get(), instanceFolderName, true);
    return support / productFolderName / instanceFolderName;
}

} // namespace tavrix::SecureInstancePath
