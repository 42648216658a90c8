#pragma once
// Publishes one file inside an open folder atomically: the bytes go to a temporary
// file created exclusively in the same folder (mode 0600, never through a link);
// commit() flushes it, closes it, renames it over the target and flushes the folder.
// Readers of the target see the old file or the new one, never a mix.
// Until commit() succeeds nothing is published: a writer destroyed without a commit,
// or a commit that fails before the rename, removes its temporary file. When only the
// final folder flush fails, the new target is already in place and the error says so
// (directoryFlushFailed). Every error keeps the errno of the call that failed (errorNumber()).
// The folder descriptor stays the caller's; the writer never closes it.
// A store names its temporaries with a TemporaryPrefix: the writer made from one picks the name
// itself, and the store's sweep of a killed writer's leftovers reads the same value.

#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <string>
#include <sys/types.h>

namespace tavrix {

TAVRIX_ERROR_CASES(AtomicFileWriterError,
                   temporaryUnavailable, // the temporary's name is taken, or the folder refuses it
                   notRegularFile,       // the created temporary is not a regular file
                   writeFailed,          // a write failed, or the storage refused the temporary
                   flushFailed, closeFailed, renameFailed,
                   directoryFlushFailed, // the target is published, the folder flush failed
                   permissionsFailed,    // the temporary's permission bits could not be set
                   unlinkFailed)         // the target is linked, the temporary name could not be removed

// Whether a failed call's errno tells of the storage or of the system's resources (a full disk or
// quota, an input/output error, a read-only file system, no descriptors or memory left) rather than
// of what is in the folder: such a failure is a failed write, never an unsafe file.
[[nodiscard]] bool isStorageFailure(int error) noexcept;
// Whether the errno tells of a full disk or a full quota (ENOSPC, EDQUOT): a failure a writer tells
// as a full disk.
[[nodiscard]] bool isFullDisk(int error) noexcept;

// Writes every byte from the descriptor's current offset, repeating short writes.
// A call that returns less than 1 ends with false; interrupted calls are retried only
// with `retryInterrupted`. Empty input returns true without a system call.
[[nodiscard]] bool writeFully(int fd, ByteView bytes, bool retryInterrupted);

class AtomicFileWriter {
  public:
    // Creates `temporaryName` in the folder with O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW and
    // mode 0600. ENOENT is retried (4 attempts, 1 ms apart). A storage failure (isStorageFailure:
    // a full disk, EIO, ...) throws writeFailed; any other, an existing name included, throws
    // temporaryUnavailable. Nothing is created either way.
    AtomicFileWriter(int directoryFd, std::string temporaryName, std::string targetName);
    // The same with a new temporary name of the store's kind: `temporary`.name of a random UUID.
    AtomicFileWriter(int directoryFd, const TemporaryPrefix& temporary, std::string targetName);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Gives the temporary file these permission bits (for example those of the file it will
    // replace) instead of 0600 (permissionsFailed).
    void setPermissions(mode_t mode);
    // Appends bytes to the temporary file (writeFailed; interrupted writes are not retried).
    void write(ByteView bytes);
    // fsync → close → rename over the target → fsync of the folder. A folder that
    // cannot be flushed (EINVAL, ENOTSUP) is accepted.
    void commit();
    // commit() in steps, for a caller with other work to do in between: sync() flushes and
    // closes the temporary file (nothing is published, and no more bytes can be written);
    // publish() renames it over the target; flushFolder() flushes the folder.
    void sync();
    void publish();
    void flushFolder();
    // publish() for a target that must not exist yet: the rename never replaces a name
    // (renameat2 with RENAME_NOREPLACE), so an existing target fails renameFailed and stays
    // as it was. With sync() before and flushFolder() after, a new file appears whole under
    // its name or not at all, even if the process is killed on the way.
    void publishNew();
    // publishNew() by a hard link of the temporary file under the target name (an existing
    // target fails renameFailed), then an unlink of the temporary name. When the unlink fails
    // it is tried once more and unlinkFailed is thrown; if both failed, the file stays
    // under both names (two links) for the caller to notice.
    void publishLinked();

    [[nodiscard]] const std::string& temporaryName() const noexcept { return temporaryName_; }

  private:
    void rename(unsigned flags);
    [[noreturn]] void abandon(AtomicFileWriterError error);
    void removeTemporary() noexcept;

    int directoryFd_;
    std::string temporaryName_;
    std::string targetName_;
    UniqueFd file_;
    bool temporaryExists_ = false;
    bool synced_ = false;
};

} // namespace tavrix
