#pragma once
// The two file steps shared by the small per-feature contract stores (one JSON file in a
// 0700 folder under the data root, replaced whole by its writers):
//  - readObject(): looks the folder up without following a final link (absent → the caller's
//    missing error), opens it from "/" without following links and checks it is still the
//    folder at the path, opens the file as a regular leaf (absent → missing), refuses a file
//    whose reported size passes the limit (invalid), reads it whole but never past the
//    limit (invalid; a failed read is durability) and parses it strictly: UTF-8 without a
//    byte-order mark, one object, no key given twice (invalid).
//  - WriterLock: opens (creating with 0700) the folder, creates or opens the lock file
//    beside the contract with files/LockFile (0600, never followed, never written; a regular
//    file of the user's with one link, else unsafe), takes an exclusive flock within 2 s,
//    trying every 10 ms (busy or failed → durability), and checks the folder is still the
//    one at the path. Holding it, it removes the store's leftover temporaries (below).
//    The lock is released when the object goes away.
//  - replace(): opens (creating with 0700) the folder and checks it is still the one at the
//    path (unsafe), then replaces the file with the given bytes through a temporary named by a
//    prefix, a new upper-case UUID and ".tmp" (see SecureDirectory::atomicReplace).
//  - removeLeftoverTemporaries(): for a store whose every writer makes its temporaries only
//    while it holds the store's exclusive lock, a temporary found by a writer holding that lock
//    was left by a writer that was killed. It removes each name of exactly that form (the
//    prefix, a canonical upper-case UUID, ".tmp") that is a regular file of the user's;
//    anything else under a similar name stays. Best effort: a listing or removal that fails is
//    left for the next writer. The session store clears its temporaries the same way.
// No state, no lock of its own: each store serialises its in-process writers itself.

#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::NativeContractFile {

// The error values a store wants for each kind of failure.
template <class E>
struct Errors {
    E missing;
    E unsafe;
    E invalid;
    E durability;
};

namespace detail {
using Raise = SecureDirectory::detail::Raise;
struct RaiseSet {
    Raise missing, unsafe, invalid, durability;
};
[[nodiscard]] nlohmann::json readObject(const std::filesystem::path& file, std::size_t maximumBytes,
                                        const RaiseSet& errors);
void replace(const std::filesystem::path& file, ByteView bytes, const std::string& temporaryPrefix, const Raise& unsafe,
             const Raise& durability);
} // namespace detail

template <class E>
[[nodiscard]] nlohmann::json readObject(const std::filesystem::path& file, std::size_t maximumBytes,
                                        const Errors<E>& errors) {
    using detail::Raise;
    return detail::readObject(
        file, maximumBytes,
        {Raise(errors.missing), Raise(errors.unsafe), Raise(errors.invalid), Raise(errors.durability)});
}

template <class E>
void replace(const std::filesystem::path& file, ByteView bytes, const std::string& temporaryPrefix,
             const E& unsafeError, const E& durabilityError) {
    detail::replace(file, bytes, temporaryPrefix, detail::Raise(unsafeError), detail::Raise(durabilityError));
}

// Removes from the open folder every regular file of the user's named one of the prefixes, a
// UUID in its canonical upper-case form and ".tmp"; best effort. Only for a caller holding the exclusive lock that
// every writer of these names takes.
void removeLeftoverTemporaries(int folder, std::initializer_list<std::string_view> temporaryPrefixes) noexcept;

class WriterLock {
  public:
    // `temporaryPrefix` names the temporaries of the writers that take this lock.
    template <class E>
    WriterLock(const std::filesystem::path& directory, const std::string& lockFileName,
               const std::string& temporaryPrefix, const E& unsafeError, const E& durabilityError)
        : WriterLock(directory, lockFileName, temporaryPrefix, detail::Raise(unsafeError),
                     detail::Raise(durabilityError)) {}

    // The open folder, valid while the lock is held.
    [[nodiscard]] int folder() const noexcept { return folder_.get(); }

  private:
    WriterLock(const std::filesystem::path& directory, const std::string& lockFileName,
               const std::string& temporaryPrefix, const detail::Raise& unsafe, const detail::Raise& durability);

    UniqueFd folder_;
    std::optional<FileLock> lock_;
};

} // namespace tavrix::NativeContractFile
