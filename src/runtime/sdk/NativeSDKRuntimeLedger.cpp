/*
 * Serialises changes to the SDK runtime's store and replaces its files whole. A transaction passes
 * its work as a body, which runs once the process mutex and then both lock files are held; that
 * mutex is the one piece of state shared between calls. atomicWrite takes no lock itself, so a
 * transaction calls it from inside the body. Failures from below come out as
 * NativeSDKRuntimeError, with the system's error number kept where a write failed.
 */
#include "runtime/sdk/NativeSDKRuntimeLedger.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/sdk/NativeSDKPacket.hpp"

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrix::NativeSDKRuntimeLedger {

namespace {

namespace fs = std::filesystem;
using E = NativeSDKRuntimeInstallerError;

// Built on first use and shared by every caller in the process. It is not recursive: a body that
// calls withExclusiveLedgerLocks again on its own thread would lock it twice.
std::mutex& transactionLock() {
    static std::mutex lock;
    return lock;
}

fs::path lockPathOf(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

[[noreturn]] void failLock() { throw NativeSDKRuntimeError(E::ledgerLockFailure, std::string(lockFailureText)); }

} // namespace

NativeSDKRuntimeError unwritten(int error) {
    return NativeSDKRuntimeError(E::durabilityFailure, std::string(isFullDisk(error) ? diskFullText : unwrittenText),
                                 error);
}

NativeSDKRuntimeError unread() { return NativeSDKRuntimeError(E::durabilityFailure, std::string(unreadText)); }

FileLock acquireStableLock(const fs::path& lockFile, const FileLock::Pacing& pacing) {
    // A link to an existing entry is refused by name; a dangling one fails to open below.
    struct stat followed {};
    // stat follows links, so a link to an existing file gets here and is examined; a lock file not
    // yet made skips this check and is left to LockFile::acquire.
    if (::stat(lockFile.c_str(), &followed) == 0) {
        NativeSDKPacket::requireEntry(lockFile, NativeSDKPacket::EntryKind::regularFile,
                                      "SDK runtime stable ledger lock");
    }
    const UniqueFd folder(
        sys::openat(AT_FDCWD, lockFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) failLock();
    // A second link to some other file, or another owner's file, is refused before its mode is
    // touched; only an empty one is ours.
    FileLock held =
        LockFile::acquire(folder.get(), lockFile.filename().string(), FileLock::Mode::exclusive,
                          LockFile::Wait::within(lockWait, lockPoll, pacing), [](LockFile::Refusal refusal, int) {
                              // Only a wait that ran out is told as a timeout; every other refusal
                              // ends in ledgerLockFailure, so the handler never returns.
                              if (refusal == LockFile::Refusal::busy)
                                  throw NativeSDKRuntimeError(E::ledgerLockTimeout, std::string(lockTimeoutText));
                              failLock();
                          });
    struct stat status {};
    // The size comes from the locked descriptor, not the path, so it describes the very file that
    // is held. Throwing here destroys held and gives the lock back.
    if (sys::fstat(held.fd(), &status) != 0 || status.st_size != 0) failLock();
    return held;
}

void withExclusiveLedgerLocks(const fs::path& pointer, const fs::path& ledger, const FileLock::Pacing& pacing,
                              const std::function<void()>& body) {
    const std::lock_guard<std::mutex> inProcess(transactionLock());
    std::vector<fs::path> lockFiles{lockPathOf(pointer), lockPathOf(ledger)};
    // One order for every process keeps two transactions from each holding the lock the other
    // waits for. In the store, current.json.lock sorts before receipts/install-events.jsonl.lock.
    std::sort(lockFiles.begin(), lockFiles.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    std::vector<FileLock> held;
    held.reserve(lockFiles.size());
    // Destroying in reverse order of taking: the later lock first.
    struct ReleaseInReverse {
        // Declared after held, so it empties the vector before the vector's own destructor runs
        // and before inProcess frees the mutex. If the second lock is refused, it gives back the
        // first.
        std::vector<FileLock>& locks;
        ~ReleaseInReverse() {
            while (!locks.empty())
                locks.pop_back();
        }
    } release{held};
    for (const fs::path& lockFile : lockFiles)
        held.push_back(acquireStableLock(lockFile, pacing));
    body();
}

void atomicWrite(std::string_view bytes, const fs::path& target, mode_t permissions) {
    const fs::path parent = target.parent_path();
    NativeSDKPacket::requireEntry(parent, NativeSDKPacket::EntryKind::directory, "SDK runtime ledger parent");
    UniqueFd folder(sys::openat(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) throw unwritten(errno);
    const std::string name = target.filename().string();
    try {
        AtomicFileWriter writer(folder.get(), TemporaryPrefix{"." + name + "."}, name);
        writer.write(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        // The mode is set before commit renames the temporary, so the new file never stands under
        // the target's name with another mode.
        writer.setPermissions(permissions);
        writer.commit();
    } catch (const Error<AtomicFileWriterError>& failure) {
        switch (failure.code()) {
        case AtomicFileWriterError::notRegularFile:
        case AtomicFileWriterError::temporaryUnavailable:
            // The temporary's name is taken, or what was made is no regular file.
            failSDKRuntime(E::invalidFilesystemEntry, "SDK runtime temporary ledger");
        case AtomicFileWriterError::directoryFlushFailed:
            // The new file is in place; only the folder's flush failed.
            throw NativeSDKRuntimeError(E::writtenUnconfirmed, std::string(writtenUnconfirmedText),
                                        failure.errorNumber());
        // These leave the switch for unwritten below, where the error number picks the full-disk
        // sentence or the general one.
        case AtomicFileWriterError::writeFailed:
        case AtomicFileWriterError::flushFailed:
        case AtomicFileWriterError::closeFailed:
        case AtomicFileWriterError::renameFailed:
        case AtomicFileWriterError::unlinkFailed:
        case AtomicFileWriterError::permissionsFailed:
            break;
        }
        throw unwritten(failure.errorNumber());
    }
}

} // namespace tavrix::NativeSDKRuntimeLedger
