/*
 * Reads and replaces small JSON files through an open descriptor of their folder, and serialises
 * writers with a lock file in that folder. Each path opens the folder, checks that the directory
 * path still leads to that descriptor, and then names files relative to it. Failures go to
 * callbacks supplied by the caller, which must throw: the code after a call assumes that it did
 * not return. `replace` takes no lock itself, so a writer holds a `WriterLock` around it.
 */
#include "runtime/json/NativeContractFile.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeContractFile {

namespace {
constexpr mode_t kFolderMode = 0700;
// With a 10 ms poll this allows about 200 tries before the wait ends as busy.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockPoll = std::chrono::milliseconds(10);
} // namespace

nlohmann::json detail::readObject(const std::filesystem::path& file, std::size_t maximumBytes, const RaiseSet& errors) {
    const auto directory = file.parent_path();
    struct stat status {};
    if (sys::fstatat(AT_FDCWD, directory.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only an absent folder counts as missing; any other failure, such as denied access, is
        // unsafe. Were `missing` to return, the next line would report unsafe instead.
        if (errno == ENOENT) errors.missing();
        errors.unsafe();
    }
    const UniqueFd folder = SecureDirectory::detail::openRoot(directory, false, kFolderMode, errors.unsafe);
    if (!SecureDirectory::matchesRoot(directory, folder.get())) errors.unsafe();
    UniqueFd leaf;
    try {
        leaf = SecureDirectory::detail::openExistingRegularLeaf(file.filename().string(), folder.get(), errors.unsafe);
    } catch (const Error<SecureDirectoryError>&) {
        errors.missing();
    }
    // A status that cannot be read is refused as invalid, as an oversized file is; the read
    // itself stops at the bound should the file grow meanwhile.
    if (sys::fstat(leaf.get(), &status) != 0 || status.st_size > static_cast<off_t>(maximumBytes)) errors.invalid();
    const Bytes bytes =
        SecureDirectory::detail::readBounded(leaf.get(), maximumBytes, errors.invalid, errors.durability);
    try {
        NativeJSONSetting::validateObject(bytes);
    } catch (const Error<NativeJSONSettingError>&) {
        errors.invalid();
    }
    // With exceptions off, malformed text would yield a discarded value and no error, so the
    // validation above has to run first.
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

void detail::replace(const std::filesystem::path& file, ByteView bytes, const std::string& temporaryPrefix,
                     const Raise& unsafe, const Raise& durability) {
    const auto directory = file.parent_path();
    const UniqueFd folder = SecureDirectory::detail::openRoot(directory, true, kFolderMode, unsafe);
    if (!SecureDirectory::matchesRoot(directory, folder.get())) unsafe();
    const ByteView pieces[] = {bytes};
    // The temporary gets a random name under the prefix that `removeLeftoverTemporaries` matches,
    // so a cleanup run by another writer without the lock could take it away before the rename.
    SecureDirectory::detail::atomicReplace(pieces, file.filename().string(),
                                           TemporaryPrefix{temporaryPrefix}.name(Uuid::random()), folder.get(), unsafe,
                                           durability, nullptr, {});
}

// Best effort: a failure is logged and never reaches the caller. A name matching any one prefix
// qualifies, and an empty list matches nothing.
void removeLeftoverTemporaries(int folder, std::initializer_list<std::string_view> temporaryPrefixes) noexcept {
    try {
        (void)NativeLeftoverTemporaries::removeLeftovers(folder, [&](std::string_view name) {
            return std::any_of(temporaryPrefixes.begin(), temporaryPrefixes.end(),
                               [&](std::string_view prefix) { return TemporaryPrefix{prefix}.matches(name); });
        });
    } catch (const std::exception&) {
        // Out of memory while listing: the next writer tries again.
        noteDroppedError("contract file: leftover temporaries");
    }
}

WriterLock::WriterLock(const std::filesystem::path& directory, const std::string& lockFileName,
                       const std::string& temporaryPrefix, const detail::Raise& unsafe, const detail::Raise& durability)
    : folder_(SecureDirectory::detail::openRoot(directory, true, kFolderMode, unsafe)) {
    if (!SecureDirectory::matchesRoot(directory, folder_.get())) unsafe();
    lock_ = LockFile::acquire(folder_.get(), lockFileName, FileLock::Mode::exclusive,
                              LockFile::Wait::within(kLockWait, kLockPoll), [&](LockFile::Refusal refusal, int) {
                                  // Contention or a failed lock is reported as a durability
                                  // failure; every other refusal means the lock file itself is not
                                  // acceptable.
                                  if (refusal == LockFile::Refusal::busy || refusal == LockFile::Refusal::unlocked) {
                                      durability();
                                  }
                                  unsafe();
                              });
    // The wait can last seconds, in which the directory may be renamed or replaced; the lock would
    // then guard a folder that the path no longer reaches.
    if (!SecureDirectory::matchesRoot(directory, folder_.get())) unsafe();
    // Runs last because only under the lock can a matching temporary be taken as abandoned, not as
    // another writer's work in progress.
    removeLeftoverTemporaries(folder_.get(), {temporaryPrefix});
}

} // namespace tavrix::NativeContractFile
