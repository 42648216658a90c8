/*
 * Publishes a record under a name that must not exist yet, while holding the folder to a Binding
 * of identity, owner and mode. inspectDirectory takes the binding, and lockedRun checks it, locks
 * the folder and runs the work. publish writes and flushes a pending file, hard-links it to the
 * final name, removes the pending name and reads the result back. The link is the commit step: it
 * fails when the name is taken, so nothing is overwritten. sweepLeftovers removes pending files
 * under the same folder lock.
 */
#include "runtime/files/ExclusivePublication.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrix::ExclusivePublication {

namespace {

// Leaves out size, times and link count, because the publisher's own new and removed entries
// change the folder's times and would make a full comparison fail.
bool weaklySame(const Binding& a, const Binding& b) {
    return a.uid == b.uid && a.mode == b.mode && a.identity.device == b.identity.device &&
           a.identity.inode == b.identity.inode;
}

UniqueFd reopen(const std::filesystem::path& directory, Failure failure) {
    try {
        return ChosenFolder::openDirectory(directory);
    } catch (const Error<ChosenFolderError>&) {
        fail(failure);
    }
}

// Reopens the folder and requires the binding of `directory` and of the new descriptor
// to match `expected` fully or weakly.
void requireBinding(int directory, const std::filesystem::path& path, const Binding& expected, bool full) {
    // Both descriptors are needed: `directory` shows the state of the folder in use, and the
    // reopened one shows that the path still leads to it and not to a folder swapped in.
    const UniqueFd again = reopen(path, Failure::stale);
    const Binding first = binding(directory);
    const Binding second = binding(again.get());
    const bool same = full ? (first == expected && second == expected)
                           : (weaklySame(first, expected) && weaklySame(second, expected));
    if (!same) fail(Failure::stale);
}

// Access time is left out because reading may change it; a write, a chmod or a new link shows in
// the fields compared.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_mode == b.st_mode && a.st_nlink == b.st_nlink && a.st_ino == b.st_ino &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool isPrivateRegular(const struct stat& st, nlink_t links) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && st.st_nlink == links;
}

struct stat statusAt(int directory, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(Failure::io);
    return st;
}

struct stat statusOf(int fd) {
    struct stat st {};
    if (sys::fstat(fd, &st) != 0) fail(Failure::io);
    return st;
}

} // namespace

// A folder that group or others can write to is refused, since they could replace its entries
// between two steps: 0755 passes, 0775 is unsafePath.
Binding binding(int directory) {
    const struct stat st = statusOf(directory);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fail(Failure::unsafePath);
    }
    return Binding{ChosenFolder::identityOf(st), static_cast<std::uint32_t>(st.st_uid),
                   static_cast<std::uint32_t>(st.st_mode)};
}

// Two opens and three statuses must agree before a binding is given out: b2 shows that the folder
// did not change around the second open, b3 that the path still leads to it.
Binding inspectDirectory(const std::filesystem::path& directory) {
    const UniqueFd first = reopen(directory, Failure::unsafePath);
    const Binding b1 = binding(first.get());
    const UniqueFd second = reopen(directory, Failure::stale);
    const Binding b2 = binding(first.get());
    const Binding b3 = binding(second.get());
    if (!(b2 == b1) || !(b3 == b1)) fail(Failure::stale);
    return b1;
}

namespace detail {

// The descriptor handed to `run` is the locked one. The check afterwards is weak because `run` may
// add entries, and it is skipped when `run` throws.
void lockedRun(const std::filesystem::path& directory, const Binding& expected, const std::function<void(int)>& run) {
    UniqueFd locked = reopen(directory, Failure::stale);
    {
        const UniqueFd second = reopen(directory, Failure::stale);
        if (!(binding(locked.get()) == expected) || !(binding(second.get()) == expected)) fail(Failure::stale);
    }
    // Cleared so that an EWOULDBLOCK left by an earlier call cannot make another failure look like
    // busy.
    errno = 0;
    auto lock = FileLock::tryLock(std::move(locked));
    if (!lock) fail(errno == EWOULDBLOCK ? Failure::busy : Failure::io);
    // Compared in full again under the lock, because another publisher may have finished between
    // the first check and the lock.
    requireBinding(lock->fd(), directory, expected, true);
    run(lock->fd());
    requireBinding(lock->fd(), directory, expected, false);
}

} // namespace detail

// Requires the final name to lead to the inode publish created and to hold exactly `bytes`. Of
// `created` only device and inode are compared, because its size and times date from before the
// writing. One link is required, so the pending name must be gone by now.
void verifyFinal(const std::string& name, ByteView bytes, int directory, const struct stat& created) {
    if (!DescriptorWalk::isSingleComponent(name)) fail(Failure::io);
    struct stat named {};
    if (sys::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) fail(Failure::io);
    if (named.st_dev != created.st_dev || named.st_ino != created.st_ino) fail(Failure::io);
    const int raw = sys::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (raw < 0) fail(Failure::io);
    const UniqueFd file(raw);
    const struct stat opened = statusOf(file.get());
    if (!sameFile(named, opened) || !isPrivateRegular(opened, 1) ||
        opened.st_size != static_cast<off_t>(bytes.size())) {
        fail(Failure::io);
    }
    Bytes read;
    std::uint8_t buffer[4096];
    while (true) {
        const ssize_t n = sys::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(Failure::io);
        }
        if (n == 0) break;
        read.insert(read.end(), buffer, buffer + n);
        // Tested after each chunk of at most 4096 bytes, so a file that keeps growing is given up
        // soon after the limit.
        if (read.size() > maximumRecordBytes) fail(Failure::io);
    }
    const struct stat openedAfter = statusOf(file.get());
    struct stat namedAfter {};
    if (sys::fstatat(directory, name.c_str(), &namedAfter, AT_SYMLINK_NOFOLLOW) != 0) fail(Failure::io);
    if (!sameFile(opened, openedAfter) || !sameFile(named, namedAfter)) fail(Failure::io);
    if (read.size() != bytes.size() || !std::equal(read.begin(), read.end(), bytes.begin())) fail(Failure::io);
}

// Expects `directory` to be the locked folder, as lockedRun passes it. Failures before the pending
// file exists keep their own case; after that every exception, one from `hook` included, comes out
// as commitUncertain, and the final name may or may not be there.
std::string publish(ByteView bytes, const std::string& finalName, const std::string& token, int directory,
                    const std::filesystem::path& directoryPath, const Binding& expected,
                    const std::function<void(Phase)>& hook) {
    // Both names stay inside the bound folder: one plain component each, checked before any call.
    if (!DescriptorWalk::isSingleComponent(finalName) || !DescriptorWalk::isSingleComponent(token)) {
        fail(Failure::unsafePath);
    }
    requireBinding(directory, directoryPath, expected, true);
    struct stat existing {};
    // Gives the common case its own failure before anything is created; a name that appears later
    // is still caught by linkat, which does not replace.
    if (sys::fstatat(directory, finalName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        fail(Failure::destinationExists);
    }
    if (errno != ENOENT) fail(Failure::io);
    const std::string temporary = ".pending-" + token;
    const int raw = sys::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (raw < 0) fail(errno == EEXIST ? Failure::destinationExists : Failure::io);
    const UniqueFd file(raw);
    // From here on the pending file exists: every failure is an uncertain commit. The pending
    // name is this call's own (created exclusively under the folder's lock), so a failure takes
    // it away again: before the link nothing else was added, after it the final name holds the
    // record.
    struct stat created {};
    // While this is false there is no inode to compare, and the cleanup goes by the pending name
    // alone.
    bool haveCreated = false;
    try {
        created = statusOf(file.get());
        haveCreated = true;
        if (!isPrivateRegular(created, 1)) fail(Failure::io);
        if (hook) hook(Phase::temporaryCreated);
        std::size_t written = 0;
        // A write may take less than asked: of 5000 bytes, a first call that takes 4096 leaves 904
        // to be written from offset 4096. A result of 0 is a failure, so the loop cannot spin.
        while (written < bytes.size()) {
            const ssize_t n = sys::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(Failure::io);
            written += static_cast<std::size_t>(n);
        }
        // Flushed before the link is made, so the final name cannot lead to incomplete content
        // after a crash.
        if (sys::fsync(file.get()) != 0) fail(Failure::io);
        if (hook) hook(Phase::temporaryWritten);
        requireBinding(directory, directoryPath, expected, false);
        // The pending name and the descriptor must still show one private file of full length,
        // with 1 link before linkat and 2 until unlinkat.
        const auto requireUnchanged = [&](nlink_t links) {
            const struct stat named = statusAt(directory, temporary);
            const struct stat opened = statusOf(file.get());
            if (!sameFile(named, opened) || opened.st_dev != created.st_dev || opened.st_ino != created.st_ino ||
                !isPrivateRegular(opened, links) || opened.st_size != static_cast<off_t>(bytes.size())) {
                fail(Failure::io);
            }
        };
        requireUnchanged(1);
        if (sys::linkat(directory, temporary.c_str(), directory, finalName.c_str(), 0) != 0) fail(Failure::io);
        if (hook) hook(Phase::linked);
        // The new name is made durable before the pending one goes, so a crash in between leaves
        // at most an extra pending name for sweepLeftovers.
        if (sys::fsync(directory) != 0) fail(Failure::io);
        requireUnchanged(2);
        if (sys::unlinkat(directory, temporary.c_str(), 0) != 0) fail(Failure::io);
        if (sys::fsync(directory) != 0) fail(Failure::io);
        if (hook) hook(Phase::temporaryRemoved);
        requireBinding(directory, directoryPath, expected, false);
        verifyFinal(finalName, bytes, directory, created);
        if (hook) hook(Phase::verified);
        // Repeated after the last hook, so that a change made while it ran is noticed before
        // success is returned.
        requireBinding(directory, directoryPath, expected, false);
        verifyFinal(finalName, bytes, directory, created);
    } catch (...) {
        struct stat named {};
        // Once the inode is known, a different file found under the pending name is left alone.
        if (sys::fstatat(directory, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            (!haveCreated || (named.st_dev == created.st_dev && named.st_ino == created.st_ino)) &&
            sys::unlinkat(directory, temporary.c_str(), 0) == 0) {
            (void)sys::fsync(directory);
        }
        fail(Failure::commitUncertain);
    }
    return finalName;
}

bool isPendingName(std::string_view name) noexcept {
    constexpr std::string_view prefix = ".pending-";
    return name.size() == prefix.size() + 24 && name.substr(0, prefix.size()) == prefix &&
           isLowerHex(name.substr(prefix.size()), 24);
}

std::size_t sweepLeftovers(const std::filesystem::path& directory) {
    UniqueFd opened;
    try {
        opened = ChosenFolder::openDirectory(directory);
    } catch (const Error<ChosenFolderError>&) {
        return 0; // a missing or unsafe folder is the caller's to report
    }
    errno = 0;
    auto lock = FileLock::tryLock(std::move(opened));
    if (!lock) return 0; // another publisher is at work: its pending file is not a leftover
    const int locked = lock->fd();
    const auto names = directoryNames(locked);
    if (!names) return 0;
    std::size_t removed = 0;
    for (const std::string& name : *names) {
        if (!isPendingName(name)) continue;
        struct stat st {};
        if (sys::fstatat(locked, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // publish creates its pending file as a regular 0600 file of the effective user, so an
        // entry that differs is left in place.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) continue;
        // Every publisher holds this lock from before its pending file exists until the name is
        // gone, so under it a pending file is nobody's work, however young: with two links the
        // record is in place under its final name and only the last step is missing; with one
        // the writer stopped before the link.
        if (sys::unlinkat(locked, name.c_str(), 0) == 0) ++removed;
    }
    if (removed > 0) (void)sys::fsync(locked);
    return removed;
}

bool isLowerHex(std::string_view text, std::size_t length) noexcept {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string publish(ByteView bytes, const std::string& token, int directory, const std::filesystem::path& directoryPath,
                    const Binding& expected, const std::function<void(Phase)>& hook) {
    // The 24 digits give a pending name that isPendingName accepts, so the sweep can find it after
    // a crash. The limit is the one verifyFinal applies, which refuses an oversized record before
    // anything is created instead of at the read-back.
    if (!isLowerHex(token, 24) || bytes.empty() || bytes.size() > maximumRecordBytes) fail(Failure::unsafePath);
    return publish(bytes, "offer-" + token + ".json", token, directory, directoryPath, expected, hook);
}

} // namespace tavrix::ExclusivePublication
