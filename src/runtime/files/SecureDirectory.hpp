#pragma once
// The file-system layer under the runtime's JSON stores. A store opens its root folder
// once, from "/" one component at a time without following a link (openRoot), and then
// checks, reads and replaces its files relative to that descriptor.
//
// Stateless, takes no locks: each store serialises its own writers. Every step that can
// meet an unexpected file-system state throws the value the caller passes in: the unsafe
// error for anything that is not the expected kind of object (a link, a directory where a
// file should be, a folder that cannot be opened, created or re-moded) and the durability
// error for a failed read, write, flush, close or rename. A caller passes either an enum
// value (thrown as tavrix::Error<E>) or a ready exception object (thrown as it is).
// The helper's own error, missingLeaf, only tells "nothing stored yet" apart.
//
// Files: roots get the caller's folder mode (0700 for every store) on every open;
// replacements are written to a new temporary of the store's TemporaryPrefix (mode 0600) and
// renamed over the target, so a reader sees the old file or the new one. Descriptors
// returned belong to the caller; descriptors passed in are never closed.

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <type_traits>

namespace tavrix {

TAVRIX_ERROR_CASES(SecureDirectoryError, missingLeaf)

namespace SecureDirectory {

// The platform's own error for a failed step, with the errno of the call that failed and `what`
// (when given) in its text: the error a caller passes where it hands on the system's error.
struct PlatformError {
    std::string what;
    [[nodiscard]] std::system_error operator()(int error) const {
        return what.empty() ? std::system_error(error, std::generic_category())
                            : std::system_error(error, std::generic_category(), what);
    }
};

// An unsafe error that gives way to `storage` when the call that failed did so for the storage or
// the system's resources (isStorageFailure: a full disk, an input/output error), which says
// nothing of what is in the folder. A store passes it where it passes its unsafe error, so that a
// failed disk is told as one.
template <class U, class S>
struct UnsafeUnlessStorage {
    U unsafe;
    S storage;
};
template <class U, class S>
UnsafeUnlessStorage(U, S) -> UnsafeUnlessStorage<U, S>;

namespace detail {
template <class E>
struct IsUnsafeUnlessStorage : std::false_type {};
template <class U, class S>
struct IsUnsafeUnlessStorage<UnsafeUnlessStorage<U, S>> : std::true_type {};

// Throws one caller-chosen error value; never returns. The value is a component's case, an
// exception, a function from the errno of the call that failed to the exception to throw (a
// caller that passes on the platform's error keeps its errno), or an UnsafeUnlessStorage.
class Raise {
  public:
    template <class E>
    explicit Raise(const E& value)
        : raise_([value](int error) {
              if constexpr (IsUnsafeUnlessStorage<E>::value) {
                  errno = error;
                  if (isStorageFailure(error)) Raise(value.storage)();
                  Raise(value.unsafe)();
              } else if constexpr (std::is_enum_v<E>) {
                  throw Error<E>(value);
              } else if constexpr (std::is_invocable_v<const E&, int>) {
                  throw value(error);
              } else {
                  throw value;
              }
          }) {}
    [[noreturn]] void operator()() const {
        // Taken first: a failed call is the last thing run before this.
        const int error = errno;
        raise_(error);
        std::abort(); // unreachable: raise_ always throws
    }

  private:
    std::function<void(int)> raise_;
};

[[nodiscard]] UniqueFd openRoot(const std::filesystem::path& directory, bool create, mode_t directoryMode,
                                const Raise& unsafe);
void requireAbsentOrRegularLeaf(const std::string& name, int directory, const Raise& unsafe);
[[nodiscard]] UniqueFd openExistingRegularLeaf(const std::string& name, int directory, const Raise& unsafe);
[[nodiscard]] Bytes readAll(int descriptor, const Raise& durability);
[[nodiscard]] Bytes readBounded(int descriptor, std::size_t maximumBytes, const Raise& tooLarge,
                                const Raise& durability, std::size_t room = 0);
[[nodiscard]] std::string readBoundedText(int descriptor, std::size_t maximumBytes, const Raise& tooLarge,
                                          const Raise& durability);
[[nodiscard]] bool readBoundedEquals(int descriptor, std::size_t maximumBytes, ByteView expected, const Raise& tooLarge,
                                     const Raise& durability);
[[nodiscard]] std::size_t readBoundedInto(int descriptor, Bytes& buffer, std::size_t maximumBytes,
                                          const Raise& tooLarge, const Raise& durability);
void requireSoleOwnedRegularFile(int descriptor, const Raise& unsafe, bool replacedTaken = false);
[[nodiscard]] bool isSoleOwnedRegularFile(int descriptor);
void flushFolder(int directory, const Raise& durability);
} // namespace detail

// What a caller does between the steps of a replacement (either may be left empty).
struct ReplaceSteps {
    // Once the temporary file is flushed and closed, before the rename. Whatever it throws
    // passes through unchanged and the temporary file is removed.
    std::function<void()> beforeRename;
    // Once the new file is in place, before the folder is flushed. Must not throw.
    std::function<void()> afterRename;
    // The folder is not flushed: the caller does so itself (flushFolder), once for several files
    // or beside a later step. Until then the new name may not survive a crash.
    bool leaveFolderUnflushed = false;
};

namespace detail {
// `unconfirmed` null: a failure after the rename throws `durability` as well.
void atomicReplace(std::span<const ByteView> pieces, const std::string& targetName, const std::string& temporaryName,
                   int directory, const Raise& unsafe, const Raise& durability, const Raise* unconfirmed,
                   const ReplaceSteps& steps);
} // namespace detail

// Opens (and with `create`, makes) the folder from "/" without following links and sets
// its permission bits to `directoryMode`. New folders get the mode less the umask; existing
// parents are left as they are. Throws `unsafeError` with errno that of the call that failed;
// nothing is created below a component that is a link or not a folder. A store passes an
// UnsafeUnlessStorage (or a function of the errno) so that a folder that could not be made or
// opened for want of room or for an I/O error is told as that, not as an unsafe folder.
template <class E>
[[nodiscard]] UniqueFd openRoot(const std::filesystem::path& directory, bool create, mode_t directoryMode,
                                const E& unsafeError) {
    return detail::openRoot(directory, create, directoryMode, detail::Raise(unsafeError));
}

// openRoot without `create` of a folder that may not exist yet: nothing when nothing stands at
// the path or a folder on its way is missing (not followed); otherwise the folder, or
// `unsafeError` as openRoot throws it (a link there among them).
template <class E>
[[nodiscard]] std::optional<UniqueFd> openRootIfPresent(const std::filesystem::path& directory, mode_t directoryMode,
                                                        const E& unsafeError) {
    std::error_code error;
    if (std::filesystem::symlink_status(directory, error).type() == std::filesystem::file_type::not_found) {
        return std::nullopt;
    }
    return openRoot(directory, false, directoryMode, unsafeError);
}

// Passes when `name` does not exist in the folder or is a regular file (not followed).
template <class E>
void requireAbsentOrRegularLeaf(const std::string& name, int directory, const E& unsafeError) {
    detail::requireAbsentOrRegularLeaf(name, directory, detail::Raise(unsafeError));
}

// A read-only descriptor of the regular file `name`; missingLeaf when it does not exist. A link
// throws `unsafeError` with errno ELOOP, a folder with EISDIR, any other kind of file with ENXIO.
template <class E>
[[nodiscard]] UniqueFd openExistingRegularLeaf(const std::string& name, int directory, const E& unsafeError) {
    return detail::openExistingRegularLeaf(name, directory, detail::Raise(unsafeError));
}

// Every byte from the current offset to the end; no size limit (stores check sizes).
template <class E>
[[nodiscard]] Bytes readAll(int descriptor, const E& durabilityError) {
    return detail::readAll(descriptor, detail::Raise(durabilityError));
}

// Every byte from the current offset to the end, refused with `tooLargeError` before anything
// is allocated when fstat reports more than `maximumBytes`, and again if the file grows past
// the bound while it is read. A read error throws `durabilityError`. The result has capacity for
// `room` bytes more than the file held, for a caller that appends to it.
template <class E, class F>
[[nodiscard]] Bytes readBounded(int descriptor, std::size_t maximumBytes, const E& tooLargeError,
                                const F& durabilityError, std::size_t room = 0) {
    return detail::readBounded(descriptor, maximumBytes, detail::Raise(tooLargeError), detail::Raise(durabilityError),
                               room);
}

// readBounded for a caller that wants the bytes as a string (text it parses), with the same
// checks and failures.
template <class E, class F>
[[nodiscard]] std::string readBoundedText(int descriptor, std::size_t maximumBytes, const E& tooLargeError,
                                          const F& durabilityError) {
    return detail::readBoundedText(descriptor, maximumBytes, detail::Raise(tooLargeError),
                                   detail::Raise(durabilityError));
}

// Every byte from the current offset to the end into the front of `buffer`, which only grows, so
// that one buffer serves many files; returns how many were read. For a descriptor whose size was
// already checked: no status is taken, and more than `maximumBytes` throws `tooLargeError` as the
// bytes arrive. A read error throws `durabilityError`.
template <class E, class F>
[[nodiscard]] std::size_t readBoundedInto(int descriptor, Bytes& buffer, std::size_t maximumBytes,
                                          const E& tooLargeError, const F& durabilityError) {
    return detail::readBoundedInto(descriptor, buffer, maximumBytes, detail::Raise(tooLargeError),
                                   detail::Raise(durabilityError));
}

// Reads as readBounded does, with its failures, and tells whether the bytes equal `expected`;
// they are compared piece by piece, never held.
template <class E, class F>
[[nodiscard]] bool readBoundedEquals(int descriptor, std::size_t maximumBytes, ByteView expected,
                                     const E& tooLargeError, const F& durabilityError) {
    return detail::readBoundedEquals(descriptor, maximumBytes, expected, detail::Raise(tooLargeError),
                                     detail::Raise(durabilityError));
}

// Passes when the open descriptor is a regular file with exactly one link, owned by the
// effective user; anything else (a second hard link, another owner) throws `unsafeError` with
// errno EPERM, a failed status call with its own.
// Call it before a file is trusted or its mode is changed.
template <class E>
void requireSoleOwnedRegularFile(int descriptor, const E& unsafeError) {
    detail::requireSoleOwnedRegularFile(descriptor, detail::Raise(unsafeError));
}

// requireSoleOwnedRegularFile for a reader that takes no lock: a file with no link left is taken
// too. A writer renamed its new file over the name after the reader opened it, so the file read is
// the one replaced, whole, and no other name reaches it.
template <class E>
void requireSoleOwnedRegularFileToRead(int descriptor, const E& unsafeError) {
    detail::requireSoleOwnedRegularFile(descriptor, detail::Raise(unsafeError), true);
}

// Flushes the folder's entries (the names renamed or linked into it) to the disk; a folder that
// cannot be flushed (EINVAL, ENOTSUP) is accepted, any other failure throws `durabilityError`.
template <class E>
void flushFolder(int directory, const E& durabilityError) {
    detail::flushFolder(directory, detail::Raise(durabilityError));
}

// True when every byte was written; interrupted writes are not retried.
[[nodiscard]] bool writeAll(ByteView bytes, int descriptor);

// Replaces `targetName` with exactly `bytes` through a new temporary of the store's kind,
// `temporary`.name of a random UUID (see TemporaryPrefix and AtomicFileWriter), a name the store's
// sweep removes. The target must be absent or a regular file and the temporary name free (else
// `unsafeError`); a failed step throws `durabilityError`, a storage failure (isStorageFailure: a
// full disk, EIO) included wherever it happens. Nothing is published and no temporary is left
// unless the rename was done.
template <class E, class F>
void atomicReplace(ByteView bytes, const std::string& targetName, const TemporaryPrefix& temporary, int directory,
                   const E& unsafeError, const F& durabilityError) {
    const ByteView pieces[] = {bytes};
    detail::atomicReplace(pieces, targetName, temporary.name(Uuid::random()), directory, detail::Raise(unsafeError),
                          detail::Raise(durabilityError), nullptr, {});
}

// The same with the temporary's UUID given, for a store that draws its identifiers from a source
// of its own.
template <class E, class F>
void atomicReplace(ByteView bytes, const std::string& targetName, const TemporaryPrefix& temporary, const Uuid& id,
                   int directory, const E& unsafeError, const F& durabilityError) {
    const ByteView pieces[] = {bytes};
    detail::atomicReplace(pieces, targetName, temporary.name(id), directory, detail::Raise(unsafeError),
                          detail::Raise(durabilityError), nullptr, {});
}

// The same for a writer that tells a write that landed from one that did not: once the new file
// is in place, a failure of the folder's flush throws `unconfirmedError` (written, not confirmed),
// never the durability error.
template <class E, class F, class G>
void atomicReplace(ByteView bytes, const std::string& targetName, const TemporaryPrefix& temporary, int directory,
                   const E& unsafeError, const F& durabilityError, const G& unconfirmedError) {
    const ByteView pieces[] = {bytes};
    const detail::Raise unconfirmed(unconfirmedError);
    detail::atomicReplace(pieces, targetName, temporary.name(Uuid::random()), directory, detail::Raise(unsafeError),
                          detail::Raise(durabilityError), &unconfirmed, {});
}

// The same with the bytes given as pieces written in order, and the caller's steps run between
// the flush and the rename and between the rename and the folder's flush.
template <class E, class F>
void atomicReplace(std::span<const ByteView> pieces, const std::string& targetName, const TemporaryPrefix& temporary,
                   int directory, const E& unsafeError, const F& durabilityError, const ReplaceSteps& steps) {
    detail::atomicReplace(pieces, targetName, temporary.name(Uuid::random()), directory, detail::Raise(unsafeError),
                          detail::Raise(durabilityError), nullptr, steps);
}

// Pieces and steps, and `unconfirmedError` once the new file is in place (see above).
template <class E, class F, class G>
void atomicReplace(std::span<const ByteView> pieces, const std::string& targetName, const TemporaryPrefix& temporary,
                   int directory, const E& unsafeError, const F& durabilityError, const G& unconfirmedError,
                   const ReplaceSteps& steps) {
    const detail::Raise unconfirmed(unconfirmedError);
    detail::atomicReplace(pieces, targetName, temporary.name(Uuid::random()), directory, detail::Raise(unsafeError),
                          detail::Raise(durabilityError), &unconfirmed, steps);
}

// Gives the entry `name` of the folder the name `newName` in the same folder, never over an
// existing name (renameat2 with RENAME_NOREPLACE: a taken name fails with EEXIST and both stay).
// What stands at `name` is moved as it is, a link as a link. False, with the errno of the call,
// when nothing was moved; the folder is not flushed (the caller flushes it after its next step).
[[nodiscard]] bool renameWithoutReplacing(int directory, const std::string& name, const std::string& newName);

// Linux has no "/private" aliases for /tmp and /var: the path is used as given.
[[nodiscard]] std::string physicalSystemAliasPath(const std::string& path);

// True when `directory` still names the folder `descriptor` refers to (same device and
// inode). Reopens the root, so it also resets its mode to 0700. Never throws. False leaves in
// errno that of the call that failed, or EXDEV when the path names another folder.
[[nodiscard]] bool matchesRoot(const std::filesystem::path& directory, int descriptor);

} // namespace SecureDirectory
} // namespace tavrix
