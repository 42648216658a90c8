#include "runtime/files/SecureDirectory.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/Sys.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio> // RENAME_NOREPLACE
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::SecureDirectory {

namespace {
constexpr std::size_t readChunk = 64 * 1024;

// Leaf names are one component; anything else could reach past the folder.
void requireLeafName(const std::string& name, const detail::Raise& unsafe) {
    if (!DescriptorWalk::isSingleComponent(name)) {
        errno = EINVAL;
        unsafe();
    }
}
} // namespace

namespace detail {

UniqueFd openRoot(const std::filesystem::path& directory, bool create, mode_t directoryMode, const Raise& unsafe) {
    const std::string physical = physicalSystemAliasPath(directory.string());
    const auto components = DescriptorWalk::absoluteComponents(physical);
    if (!components) {
        unsafe();
    }
    UniqueFd root =
        DescriptorWalk::openFromRoot(*components, create ? std::optional<mode_t>(directoryMode) : std::nullopt);
    if (!root || sys::fchmod(root.get(), directoryMode) != 0) {
        unsafe();
    }
    return root;
}

void requireAbsentOrRegularLeaf(const std::string& name, int directory, const Raise& unsafe) {
    requireLeafName(name, unsafe);
    struct stat st {};
    if (sys::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        unsafe();
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        unsafe();
    }
}

UniqueFd openExistingRegularLeaf(const std::string& name, int directory, const Raise& unsafe) {
    requireLeafName(name, unsafe);
    // O_NONBLOCK keeps a pipe planted under the name from blocking the open; it changes
    // nothing for the regular file that is accepted.
    UniqueFd file(sys::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!file) {
        if (errno == ENOENT) {
            fail(SecureDirectoryError::missingLeaf);
        }
        unsafe();
    }
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0) {
        unsafe();
    }
    if (!S_ISREG(st.st_mode)) {
        // The errno a caller that hands on the platform's error passes on: what the open of a
        // folder or of a special file (a pipe, a socket, a device) would give.
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        unsafe();
    }
    return file;
}

} // namespace detail

namespace {
// Appends every byte from the current offset to the end to `result`; `tooLarge` (when given)
// runs as soon as more than `maximumBytes` would be held.
template <class Buffer>
void readToEnd(int descriptor, Buffer& result, std::size_t maximumBytes, const detail::Raise* tooLarge,
               const detail::Raise& durability) {
    // Left as it is: only the bytes a read gives are used (clearing 64 KiB cost more than reading
    // a small file whole).
    std::array<typename Buffer::value_type, readChunk> buffer;
    for (;;) {
        const ssize_t n = sys::read(descriptor, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            durability();
        }
        if (n == 0) {
            return;
        }
        if (tooLarge != nullptr && static_cast<std::size_t>(n) > maximumBytes - result.size()) {
            (*tooLarge)();
        }
        result.insert(result.end(), buffer.begin(), buffer.begin() + n);
    }
}

// readBounded into a byte vector or a string.
template <class Buffer>
Buffer readBoundedAs(int descriptor, std::size_t maximumBytes, const detail::Raise& tooLarge,
                     const detail::Raise& durability, std::size_t room) {
    struct stat st {};
    if (sys::fstat(descriptor, &st) != 0) {
        durability();
    }
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maximumBytes) {
        tooLarge();
    }
    // The size the file had is read straight into the result, in the same pieces; whatever
    // follows (a file that grew) is appended as usual.
    Buffer result;
    result.reserve(static_cast<std::size_t>(st.st_size) + room);
    result.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    while (filled < result.size()) {
        const ssize_t n = sys::read(descriptor, result.data() + filled, std::min(result.size() - filled, readChunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            durability();
        }
        if (n == 0) {
            result.resize(filled);
            return result;
        }
        filled += static_cast<std::size_t>(n);
    }
    readToEnd(descriptor, result, maximumBytes, &tooLarge, durability);
    return result;
}
} // namespace

namespace detail {

Bytes readAll(int descriptor, const Raise& durability) {
    Bytes result;
    readToEnd(descriptor, result, 0, nullptr, durability);
    return result;
}

std::size_t readBoundedInto(int descriptor, Bytes& buffer, std::size_t maximumBytes, const Raise& tooLarge,
                            const Raise& durability) {
    std::size_t filled = 0;
    for (;;) {
        if (buffer.size() - filled < readChunk) {
            buffer.resize(filled + readChunk);
        }
        const ssize_t n = sys::read(descriptor, buffer.data() + filled, buffer.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            durability();
        }
        if (n == 0) {
            return filled;
        }
        if (static_cast<std::size_t>(n) > maximumBytes - filled) {
            tooLarge();
        }
        filled += static_cast<std::size_t>(n);
    }
}

Bytes readBounded(int descriptor, std::size_t maximumBytes, const Raise& tooLarge, const Raise& durability,
                  std::size_t room) {
    return readBoundedAs<Bytes>(descriptor, maximumBytes, tooLarge, durability, room);
}

std::string readBoundedText(int descriptor, std::size_t maximumBytes, const Raise& tooLarge, const Raise& durability) {
    return readBoundedAs<std::string>(descriptor, maximumBytes, tooLarge, durability, 0);
}

bool readBoundedEquals(int descriptor, std::size_t maximumBytes, ByteView expected, const Raise& tooLarge,
                       const Raise& durability) {
    struct stat st {};
    if (sys::fstat(descriptor, &st) != 0) {
        durability();
    }
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maximumBytes) {
        tooLarge();
    }
    std::array<std::uint8_t, readChunk> buffer{};
    std::size_t total = 0;
    bool same = true;
    for (;;) {
        const ssize_t n = sys::read(descriptor, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            durability();
        }
        if (n == 0) {
            return same && total == expected.size();
        }
        const auto count = static_cast<std::size_t>(n);
        if (count > maximumBytes - total) {
            tooLarge();
        }
        same = same && count <= expected.size() - std::min(total, expected.size()) &&
               std::memcmp(buffer.data(), expected.data() + total, count) == 0;
        total += count;
    }
}

bool isSoleOwnedRegularFile(int descriptor) {
    struct stat st {};
    return sys::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

void requireSoleOwnedRegularFile(int descriptor, const Raise& unsafe, bool replacedTaken) {
    struct stat st {};
    if (sys::fstat(descriptor, &st) != 0) unsafe();
    const bool links = st.st_nlink == 1 || (replacedTaken && st.st_nlink == 0);
    if (!S_ISREG(st.st_mode) || !links || st.st_uid != ::geteuid()) {
        errno = EPERM; // a file that is not ours alone
        unsafe();
    }
}

void atomicReplace(std::span<const ByteView> pieces, const std::string& targetName, const std::string& temporaryName,
                   int directory, const Raise& unsafe, const Raise& durability, const Raise* unconfirmed,
                   const ReplaceSteps& steps) {
    requireLeafName(targetName, unsafe);
    struct stat target {};
    if (sys::fstatat(directory, targetName.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
        // A status the storage could not give is a failed step, not a file of the wrong kind.
        if (isStorageFailure(errno)) durability();
        if (errno != ENOENT) unsafe();
    } else if (!S_ISREG(target.st_mode)) {
        errno = S_ISDIR(target.st_mode) ? EISDIR : ENXIO;
        unsafe();
    }
    requireLeafName(temporaryName, unsafe);
    try {
        AtomicFileWriter writer(directory, temporaryName, targetName);
        for (const auto piece : pieces)
            writer.write(piece);
        writer.sync();
        if (steps.beforeRename) steps.beforeRename();
        writer.publish();
        if (steps.afterRename) steps.afterRename();
        if (!steps.leaveFolderUnflushed) writer.flushFolder();
    } catch (const Error<AtomicFileWriterError>& error) {
        // What the caller's error is chosen from: the errno of the call that failed.
        errno = error.errorNumber();
        switch (error.code()) {
        case AtomicFileWriterError::temporaryUnavailable:
        case AtomicFileWriterError::notRegularFile:
            unsafe();
        case AtomicFileWriterError::directoryFlushFailed:
            // The new file is in place: written, not confirmed.
            if (unconfirmed != nullptr) (*unconfirmed)();
            durability();
        default:
            durability();
        }
    }
}

void flushFolder(int directory, const Raise& durability) {
    if (sys::fsync(directory) != 0 && errno != EINVAL && errno != ENOTSUP) durability();
}

} // namespace detail

bool writeAll(ByteView bytes, int descriptor) { return writeFully(descriptor, bytes, false); }

bool renameWithoutReplacing(int directory, const std::string& name, const std::string& newName) {
    return sys::renameat2(directory, name.c_str(), directory, newName.c_str(), RENAME_NOREPLACE) == 0;
}

std::string physicalSystemAliasPath(const std::string& path) { return path; }

bool matchesRoot(const std::filesystem::path& directory, int descriptor) {
    int failed = 0;
    bool same = false;
    try {
        const UniqueFd reopened =
            detail::openRoot(directory, false, 0700, detail::Raise([&failed](int error) {
                                 failed = error;
                                 return Error<SecureDirectoryError>(SecureDirectoryError::missingLeaf);
                             }));
        struct stat held {};
        struct stat current {};
        if (sys::fstat(descriptor, &held) != 0 || sys::fstat(reopened.get(), &current) != 0) {
            failed = errno;
        } else {
            same = held.st_dev == current.st_dev && held.st_ino == current.st_ino;
            if (!same) failed = EXDEV;
        }
    } catch (const Error<SecureDirectoryError>&) {
        same = false;
    }
    // Set last: closing the reopened folder may touch errno.
    if (!same) errno = failed != 0 ? failed : EXDEV;
    return same;
}

} // namespace tavrix::SecureDirectory
