/*
 * Writes a file under a temporary name and moves it to its target name only once its bytes are
 * flushed. Two flags carry the state between the steps: one says that the temporary name is this
 * writer's to remove, the other that the bytes were synced and the descriptor closed. The
 * publishing steps require both, so sync() has to come first. Failures up to the publish go
 * through abandon(), which removes the temporary before throwing, and the destructor does the same
 * for a writer dropped halfway.
 */
#include "runtime/files/AtomicFileWriter.hpp"

#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio> // RENAME_NOREPLACE
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace tavrix {

namespace {
constexpr int createAttempts = 4;
constexpr auto createRetryDelay = std::chrono::milliseconds(1);
} // namespace

bool isStorageFailure(int error) noexcept {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

bool isFullDisk(int error) noexcept { return error == ENOSPC || error == EDQUOT; }

namespace {
[[noreturn]] void failWithErrno(AtomicFileWriterError code, int error) {
    throw Error<AtomicFileWriterError>(code, {}, error);
}
} // namespace

bool writeFully(int fd, ByteView bytes, bool retryInterrupted) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // After a short write the next call starts where it stopped: of 10 bytes with 4 taken, it
        // passes data() + 4 and length 6.
        const ssize_t n = sys::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR && retryInterrupted) {
            continue;
        }
        // Zero counts as failure too; otherwise a descriptor that accepts nothing would keep the
        // loop running forever.
        if (n < 1) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

AtomicFileWriter::AtomicFileWriter(int directoryFd, const TemporaryPrefix& temporary, std::string targetName)
    : AtomicFileWriter(directoryFd, temporary.name(Uuid::random()), std::move(targetName)) {}

AtomicFileWriter::AtomicFileWriter(int directoryFd, std::string temporaryName, std::string targetName)
    : directoryFd_(directoryFd), temporaryName_(std::move(temporaryName)), targetName_(std::move(targetName)) {
    for (int attempt = 1;; ++attempt) {
        file_.reset(sys::openat(directoryFd_, temporaryName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (file_) {
            break;
        }
        if (isStorageFailure(errno)) {
            failWithErrno(AtomicFileWriterError::writeFailed, errno);
        }
        // Only ENOENT reaches the sleep, and the fourth one throws at once, so the waits add up to
        // three.
        if (errno != ENOENT || attempt == createAttempts) {
            failWithErrno(AtomicFileWriterError::temporaryUnavailable, errno);
        }
        std::this_thread::sleep_for(createRetryDelay);
    }
    // Set only after the exclusive create succeeded: when the name was already taken, the file
    // under it belongs to someone else and must not be unlinked.
    temporaryExists_ = true;
    struct stat st {};
    if (sys::fstat(file_.get(), &st) != 0) {
        // The destructor does not run when this constructor throws, so abandon() has to do the
        // clean-up here.
        abandon(isStorageFailure(errno) ? AtomicFileWriterError::writeFailed : AtomicFileWriterError::notRegularFile);
    }
    if (!S_ISREG(st.st_mode)) {
        abandon(AtomicFileWriterError::notRegularFile);
    }
}

AtomicFileWriter::~AtomicFileWriter() { removeTemporary(); }

void AtomicFileWriter::setPermissions(mode_t mode) {
    if (!file_ || sys::fchmod(file_.get(), mode) != 0) {
        abandon(AtomicFileWriterError::permissionsFailed);
    }
}

void AtomicFileWriter::write(ByteView bytes) {
    if (!file_ || !writeFully(file_.get(), bytes, false)) {
        abandon(AtomicFileWriterError::writeFailed);
    }
}

void AtomicFileWriter::commit() {
    // The bytes must be flushed before the rename, or a crash could leave the target name on
    // incomplete content.
    sync();
    publish();
    flushFolder();
}

void AtomicFileWriter::sync() {
    if (!file_) {
        abandon(AtomicFileWriterError::writeFailed);
    }
    if (sys::fsync(file_.get()) != 0) {
        abandon(AtomicFileWriterError::flushFailed);
    }
    if (!file_.closeChecked()) {
        abandon(AtomicFileWriterError::closeFailed);
    }
    synced_ = true;
}

void AtomicFileWriter::publish() { rename(0); }

void AtomicFileWriter::publishNew() { rename(RENAME_NOREPLACE); }

void AtomicFileWriter::publishLinked() {
    // A second publish also ends here, since the first one cleared temporaryExists_.
    if (!synced_ || !temporaryExists_) {
        abandon(AtomicFileWriterError::writeFailed);
    }
    if (sys::linkat(directoryFd_, temporaryName_.c_str(), directoryFd_, targetName_.c_str(), 0) != 0) {
        abandon(AtomicFileWriterError::renameFailed);
    }
    // temporaryExists_ is still true at this point, which is what makes abandon() try the unlink
    // again.
    if (sys::unlinkat(directoryFd_, temporaryName_.c_str(), 0) != 0) {
        abandon(AtomicFileWriterError::unlinkFailed);
    }
    temporaryExists_ = false;
}

void AtomicFileWriter::rename(unsigned flags) {
    if (!synced_ || !temporaryExists_) {
        abandon(AtomicFileWriterError::writeFailed);
    }
    const int renamed =
        flags == 0 ? sys::renameat(directoryFd_, temporaryName_.c_str(), directoryFd_, targetName_.c_str())
                   : sys::renameat2(directoryFd_, temporaryName_.c_str(), directoryFd_, targetName_.c_str(), flags);
    if (renamed != 0) {
        abandon(AtomicFileWriterError::renameFailed);
    }
    // The temporary name is gone after the rename; clearing the flag keeps the destructor from
    // unlinking it.
    temporaryExists_ = false;
}

void AtomicFileWriter::flushFolder() {
    if (sys::fsync(directoryFd_) != 0 && errno != EINVAL && errno != ENOTSUP) {
        // Thrown directly rather than through abandon(): after a publish there is no temporary
        // left to remove.
        failWithErrno(AtomicFileWriterError::directoryFlushFailed, errno);
    }
}

void AtomicFileWriter::abandon(AtomicFileWriterError error) {
    const int failed = errno; // that of the call that failed, before the clean-up's own calls
    removeTemporary();
    failWithErrno(error, failed);
}

void AtomicFileWriter::removeTemporary() noexcept {
    file_.reset();
    if (temporaryExists_) {
        // Cleared before the unlink, so the destructor running after an abandon() does not try the
        // same name again.
        temporaryExists_ = false;
        std::ignore = sys::unlinkat(directoryFd_, temporaryName_.c_str(), 0);
    }
}

} // namespace tavrix
