#include "single_instance/ProcessLifetimeLock.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/foundation/Sys.hpp"
#include "single_instance/SecureInstancePath.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

const std::string& lockName() {
    static const std::string name(ProcessLifetimeLock::lockFileName);
    return name;
}

bool acceptableLockFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_uid == ::getuid() && st.st_nlink == 1;
}

// The descriptor and the name must both be the one acceptable file.
bool validateLockFile(int descriptor, int directoryFd) {
    struct stat viaDescriptor {};
    struct stat viaName {};
    if (sys::fstat(descriptor, &viaDescriptor) != 0) return false;
    if (sys::fstatat(directoryFd, lockName().c_str(), &viaName, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return acceptableLockFile(viaDescriptor) && acceptableLockFile(viaName) && viaDescriptor.st_dev == viaName.st_dev &&
           viaDescriptor.st_ino == viaName.st_ino;
}

} // namespace

ProcessLifetimeLock::~ProcessLifetimeLock() { release(); }

void ProcessLifetimeLock::release() {
    std::lock_guard guard(descriptorGuard_);
    descriptor_.reset();
}

bool ProcessLifetimeLock::held() const {
    std::lock_guard guard(descriptorGuard_);
    return descriptor_.has_value();
}

ProcessLifetimeLockAcquisition ProcessLifetimeLock::acquire(const std::filesystem::path& directory) {
    UniqueFd folder;
    try {
        folder = SecureInstancePath::ensureOwnedDirectory(directory, true);
    } catch (const Error<SecureInstancePathError>&) {
        return {};
    }
    return acquireIn(folder.get());
}

ProcessLifetimeLockAcquisition ProcessLifetimeLock::acquireIn(int directoryFd) {
    using Kind = ProcessLifetimeLockAcquisition::Kind;
    // Never through a link: a planted one must neither be followed nor have its target created.
    // A file of the wrong mode is refused below, not re-moded.
    UniqueFd descriptor;
    try {
        descriptor = LockFile::open(directoryFd, lockName(), SecureInstancePathError::unsafe);
    } catch (const Error<SecureInstancePathError>&) {
        return {};
    }
    if (!validateLockFile(descriptor.get(), directoryFd)) return {};

    std::optional<FileLock> locked = FileLock::tryLock(std::move(descriptor));
    const int lockErrno = errno;
    if (!locked) {
        return {lockErrno == EWOULDBLOCK ? Kind::secondary : Kind::failure, nullptr};
    }
    // The file may have been replaced while we were locking it.
    if (!validateLockFile(locked->fd(), directoryFd)) return {};
    return {Kind::primary, std::unique_ptr<ProcessLifetimeLock>(new ProcessLifetimeLock(std::move(*locked)))};
}

} // namespace tavrix
