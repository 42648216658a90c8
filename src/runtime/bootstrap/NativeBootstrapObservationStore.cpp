/*
 * Writes one observation to a file under the store's root and reads it back. A save validates and
 * encodes first, then opens and locks the root, tidies, replaces the file and confirms the result
 * through readStored and openRootReadOnly, the two helpers that load also relies on. Both
 * operations move the folder's descriptor into the lock and do their file work relative to
 * lock->fd(), so the folder that is locked is the folder that is used.
 */
#include "runtime/bootstrap/NativeBootstrapObservationStore.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using BootstrapObservationStoreFailure = NativeBootstrapObservationStoreFailure;

// Throws the given errno unchanged, because load tells "nothing saved yet" from a real failure by
// that code. A zero becomes EIO, so the exception never carries a code that means success.
[[noreturn]] void posixFailure(int error) {
    throw std::system_error(error == 0 ? EIO : error, std::generic_category());
}

// The stored file: a single-link regular file of ours, 1 to 65,536 bytes, read whole. The
// size is checked on the open descriptor before anything is allocated, and the open never
// waits on a pipe planted under the name. A read error is a std::system_error (EIO).
Bytes readStored(int directory, const std::string& name) {
    // O_NOFOLLOW makes a link under the name fail at the open, so that case surfaces as a
    // std::system_error and not as unsafeFilesystem.
    const UniqueFd file(sys::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    if (!file) {
        posixFailure(errno);
    }
    struct stat st {};
    // The lower bound is tested before the cast, so a negative size cannot turn into a huge
    // unsigned one. A size of exactly 65,536 still passes.
    if (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_nlink != 1 ||
        st.st_size < 1 || static_cast<std::size_t>(st.st_size) > NativeBootstrapObservationStore::maximumBytes) {
        fail(BootstrapObservationStoreFailure::unsafeFilesystem);
    }
    const Bytes bytes = SecureDirectory::readBounded(file.get(), NativeBootstrapObservationStore::maximumBytes,
                                                     BootstrapObservationStoreFailure::unsafeFilesystem,
                                                     SecureDirectory::PlatformError{});
    // The count must equal the size fstat reported: if it said 500 and 480 bytes came back, the
    // file changed in between and is refused, not parsed in part.
    if (bytes.size() != static_cast<std::size_t>(st.st_size)) {
        fail(BootstrapObservationStoreFailure::unsafeFilesystem);
    }
    return bytes;
}

// Opens the root from "/" without following links, creating and re-moding nothing.
UniqueFd openRootReadOnly(const fs::path& root) {
    const std::string path = root.string();
    // The walk below starts at "/", so a relative root would silently be taken from there.
    if (!path.starts_with("/")) {
        fail(BootstrapObservationStoreFailure::unsafeFilesystem);
    }
    std::vector<std::string> components;
    for (const auto& part : root.relative_path()) {
        if (part == "..") {
            fail(BootstrapObservationStoreFailure::unsafeFilesystem);
        }
        // A root with a trailing slash, such as "/a/b/", yields an empty last part; dropping it
        // leaves "a" and "b".
        if (!part.empty()) {
            components.push_back(part.string());
        }
    }
    UniqueFd current(sys::openat(AT_FDCWD, "/", DescriptorWalk::directoryFlags));
    if (!current) {
        fail(BootstrapObservationStoreFailure::unsafeFilesystem);
    }
    for (const std::string& component : components) {
        // Each folder is opened relative to its parent's descriptor: "/a/b" opens "/", then "a",
        // then "b". A missing folder at any level throws its errno, which load turns into an empty
        // result.
        UniqueFd child = DescriptorWalk::openChildDirectory(current.get(), component);
        if (!child) {
            posixFailure(errno);
        }
        current = std::move(child);
    }
    return current;
}

// The replacement and the tidying share this pattern; if they used different ones, leftovers would
// no longer be recognised.
constexpr TemporaryPrefix bootstrapObservationStoreTemporaries{".bootstrap-", ".tmp"};

// Every saver holds the folder's exclusive lock while its temporary exists, so under that lock
// a temporary still in the folder (exactly ".bootstrap-<upper-case UUID>.tmp") was left by a
// saver that was killed. Tidying is best effort and never fails the save.
void removeLeftoverTemporaries(int folder) {
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder, bootstrapObservationStoreTemporaries);
}

} // namespace

fs::path NativeBootstrapObservationStore::defaultRoot(const Environment& environment) {
    return NativeRuntimeDataRoot::physicalDataHome(NativeRuntimeDataRoot::userDataHome(environment)) /
           NativeRuntimeDataRoot::productFolderName / "observations";
}

void NativeBootstrapObservationStore::save(const NativeBootstrapObservation& observation) const {
    observation.validate();
    const std::string encoded = PlatformJSON::prettySorted(nlohmann::json(observation));
    // The same limit as in readStored, so nothing is written that a later load would refuse for
    // its length: 65,536 bytes pass, 65,537 do not.
    if (encoded.size() > maximumBytes) {
        fail(BootstrapObservationStoreFailure::invalidObservation);
    }
    UniqueFd folder = SecureDirectory::openRoot(root, true, 0700, BootstrapObservationStoreFailure::unsafeFilesystem);
    auto lock = FileLock::tryLock(std::move(folder), FileLock::Mode::exclusive);
    if (!lock) {
        fail(BootstrapObservationStoreFailure::busy);
    }
    // Runs after the lock is held and before this save makes its own temporary, so neither another
    // saver's file nor this one's can be taken for a leftover.
    removeLeftoverTemporaries(lock->fd());
    SecureDirectory::atomicReplace(asBytes(encoded), name, bootstrapObservationStoreTemporaries, lock->fd(),
                                   BootstrapObservationStoreFailure::unsafeFilesystem,
                                   BootstrapObservationStoreFailure::writeOutcomeUncertain);
    // The replacement has already gone through here, so a failed check can no longer mean "nothing
    // was written" and is reported as an uncertain outcome, whatever its cause.
    try {
        const Bytes stored = readStored(lock->fd(), name);
        const UniqueFd reopened = openRootReadOnly(root);
        // Matching bytes are not enough: if the root was moved or replaced during the save, they
        // lie in a folder the path no longer leads to. Reopening the path and comparing identities
        // catches that.
        if (toString(stored) != encoded || !FileIdentity::sameFile(reopened.get(), lock->fd())) {
            fail(BootstrapObservationStoreFailure::writeOutcomeUncertain);
        }
    } catch (const std::exception&) {
        fail(BootstrapObservationStoreFailure::writeOutcomeUncertain);
    }
}

std::optional<NativeBootstrapObservation> NativeBootstrapObservationStore::load() const {
    UniqueFd folder;
    try {
        folder = openRootReadOnly(root);
    } catch (const std::system_error& error) {
        // A root that does not exist yet means nothing was ever saved, which is an ordinary
        // result; other errors go on to the caller.
        if (error.code() == std::errc::no_such_file_or_directory) {
            return std::nullopt;
        }
        throw;
    }
    auto lock = FileLock::tryLock(std::move(folder), FileLock::Mode::shared);
    if (!lock) {
        fail(BootstrapObservationStoreFailure::busy);
    }
    Bytes bytes;
    // The folder can exist without the file, for instance before the first save, so a missing file
    // is also an empty result.
    try {
        bytes = readStored(lock->fd(), name);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) {
            return std::nullopt;
        }
        throw;
    }
    NativeBootstrapObservation observation =
        nlohmann::json::parse(bytes.begin(), bytes.end()).get<NativeBootstrapObservation>();
    // Parsing proves only the shape, so the record must pass the same validation it passed before
    // it was saved.
    observation.validate();
    return observation;
}

} // namespace tavrix
