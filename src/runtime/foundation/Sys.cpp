/*
 * Passes file calls on to the kernel, each through a fault point that can be armed beforehand so
 * that the nth call fails, runs an action or ends the process. The arming functions fill the
 * thread's active Context; a wrapper asks shouldFail(), which counts the call there, and for the
 * armed call returns -1 with the chosen errno without reaching the kernel. Share points a thread
 * at another Context, so that several threads count together. Without TAVRIX_FAULT_INJECTION the
 * fault functions do nothing and the wrappers only call through.
 */
#include "runtime/foundation/Sys.hpp"

#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FaultThreadCalls.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tavrix::fault {

#ifdef TAVRIX_FAULT_INJECTION
// One count and what happens when it reaches armedAt (0: nothing armed). The fields are atomic
// because threads joined by Share use the same Context at once.
struct Context {
    std::atomic<int> armedAt{0};
    std::atomic<int> error{0};
    std::atomic<int> calls{0};
    std::atomic<bool> fired{false};
    std::atomic<void (*)()> action{nullptr};
    std::atomic<bool> failsAtArmed{true};
};

namespace {
thread_local Context tlOwn;
// Where this thread's calls are counted: its own Context unless a Share is in force. A thread's
// own Context ends with the thread, so a Share of it must not last longer.
thread_local Context* tlActive = &tlOwn;
// Counts this thread's calls whatever Context is active; arming and disarming leave it alone.
thread_local long tlThreadCalls = 0;
// The main thread's own count, taken while the library's statics are made (on the main thread):
// the one count that lasts as long as the process.
Context* const mainThreadOwn = &tlOwn;

// _exit runs no handlers and flushes no buffers, so the process ends right at the armed call,
// before that call is made.
void exitAtArmedCall() { ::_exit(exitedAtArmedCall); }
} // namespace

bool available() noexcept { return true; }
void arm(int nth, int error) noexcept { armWithAction(nth, error, nullptr); }
namespace {
// The armed call is counted from here; `fails` says whether it fails after its action.
void armAt(int nth, int error, void (*action)(), bool fails) noexcept {
    tlActive->error = error;
    tlActive->action = action;
    tlActive->failsAtArmed = fails;
    tlActive->calls = 0;
    tlActive->fired = false;
    // Stored last, so that a sharing thread that sees the new number also sees the error and
    // action that go with it.
    tlActive->armedAt = nth;
}
} // namespace
void armWithAction(int nth, int error, void (*action)()) noexcept { armAt(nth, error, action, true); }
// The error is 0 because it is never used: the action does not return.
void armExit(int nth) noexcept { armWithAction(nth, 0, exitAtArmedCall); }
// The action runs and then the real call goes ahead, unlike armWithAction(), where the call fails
// afterwards.
void armAction(int nth, void (*action)()) noexcept { armAt(nth, 0, action, false); }
// `fired` is kept, so a caller can disarm first and ask afterwards whether the fault was reached.
void disarm() noexcept {
    tlActive->armedAt = 0;
    tlActive->calls = 0;
}
int calls() noexcept { return tlActive->calls; }
long threadCalls() noexcept { return tlThreadCalls; }
bool fired() noexcept { return tlActive->fired; }
bool shouldFail() noexcept {
    ++tlThreadCalls;
    Context& context = *tlActive;
    // The increment hands each call its own number, so only one of several sharing threads gets
    // the armed one. After arm(3, EIO) calls 1 and 2 pass, 3 fails with EIO, and 4 passes again
    // because the test is for equality.
    const int call = ++context.calls;
    if (context.armedAt > 0 && call == context.armedAt) {
        // Set before the action, which may not return. Calls the action itself makes through the
        // wrappers get higher numbers and so do not set it off again.
        context.fired = true;
        if (const auto action = context.action.load()) action();
        if (!context.failsAtArmed) return false;
        // Set after the action, which may change errno itself.
        errno = context.error;
        return true;
    }
    return false;
}
Context* current() noexcept { return tlActive; }
// Gives the active Context only when it is the main thread's own, the one that stays valid for
// work that may outlast the calling thread; null for any other.
Context* lastingCurrent() noexcept { return tlActive == mainThreadOwn ? tlActive : nullptr; }
namespace {
// One watch for all threads, unlike the per-thread arming; null when nobody listens.
std::atomic<FlushWatch> flushWatch{nullptr};
} // namespace
void watchFlushes(FlushWatch watch) noexcept { flushWatch.store(watch); }
void noteFlush(int descriptor) noexcept {
    // Loaded once, so the pointer tested is the one called even if another thread replaces the
    // watch meanwhile.
    if (const auto watch = flushWatch.load()) watch(descriptor);
}
// Null leaves the active Context as it is. The previous one is remembered in either case, so
// nested Shares undo correctly when destroyed in reverse order, on the thread that made them.
Share::Share(Context* context) noexcept : previous_(tlActive) {
    if (context != nullptr) tlActive = context;
}
Share::~Share() { tlActive = previous_; }
#else
// An empty type, so that Context pointers can still be passed around in a build without fault
// injection.
struct Context {};
bool available() noexcept { return false; }
void arm(int, int) noexcept {}
void armWithAction(int, int, void (*)()) noexcept {}
void armExit(int) noexcept {}
void armAction(int, void (*)()) noexcept {}
void disarm() noexcept {}
int calls() noexcept { return 0; }
long threadCalls() noexcept { return 0; }
bool fired() noexcept { return false; }
// Always false here, so every fault point below falls through to the real call.
bool shouldFail() noexcept { return false; }
Context* current() noexcept { return nullptr; }
Context* lastingCurrent() noexcept { return nullptr; }
void watchFlushes(FlushWatch) noexcept {}
void noteFlush(int) noexcept {}
Share::Share(Context*) noexcept : previous_(nullptr) {}
Share::~Share() = default;
#endif

} // namespace tavrix::fault

namespace tavrix::sys {

// Returns from the wrapper that uses it; shouldFail() has already set errno by then, so the caller
// sees what a failed system call looks like.
#define TAVRIX_FAULT_POINT(failValue)                                                                                  \
    if (::tavrix::fault::shouldFail()) {                                                                               \
        return failValue;                                                                                              \
    }

int openat(int dirfd, const char* name, int flags, mode_t mode) {
    TAVRIX_FAULT_POINT(-1);
    // Close-on-exec is added whatever flags the caller gives, so the descriptor does not pass to a
    // program started later.
    return ::openat(dirfd, name, flags | O_CLOEXEC, mode);
}
int mkdirat(int dirfd, const char* name, mode_t mode) {
    TAVRIX_FAULT_POINT(-1);
    return ::mkdirat(dirfd, name, mode);
}
int fstat(int fd, struct stat* st) {
    TAVRIX_FAULT_POINT(-1);
    return ::fstat(fd, st);
}
int fstatat(int dirfd, const char* name, struct stat* st, int flags) {
    TAVRIX_FAULT_POINT(-1);
    return ::fstatat(dirfd, name, st, flags);
}
// Like the other transfers below, returns the kernel's result unchanged: short counts and EINTR
// are left to the caller, and each retry counts as a new call.
ssize_t read(int fd, void* buffer, std::size_t count) {
    TAVRIX_FAULT_POINT(-1);
    return ::read(fd, buffer, count);
}
ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
    TAVRIX_FAULT_POINT(-1);
    return ::pread(fd, buffer, count, offset);
}
ssize_t write(int fd, const void* buffer, std::size_t count) {
    TAVRIX_FAULT_POINT(-1);
    return ::write(fd, buffer, count);
}
ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    TAVRIX_FAULT_POINT(-1);
    return ::pwrite(fd, buffer, count, offset);
}
// The watch hears of a flush before it is made, so also of one the kernel then fails, but not of
// one failed by the fault point.
int fsync(int fd) {
    TAVRIX_FAULT_POINT(-1);
    ::tavrix::fault::noteFlush(fd);
    return ::fsync(fd);
}
int ftruncate(int fd, off_t length) {
    TAVRIX_FAULT_POINT(-1);
    return ::ftruncate(fd, length);
}
int fchmod(int fd, mode_t mode) {
    TAVRIX_FAULT_POINT(-1);
    return ::fchmod(fd, mode);
}
int fchown(int fd, uid_t owner, gid_t group) {
    TAVRIX_FAULT_POINT(-1);
    return ::fchown(fd, owner, group);
}
int renameat(int olddirfd, const char* oldname, int newdirfd, const char* newname) {
    TAVRIX_FAULT_POINT(-1);
    return ::renameat(olddirfd, oldname, newdirfd, newname);
}
int renameat2(int olddirfd, const char* oldname, int newdirfd, const char* newname, unsigned flags) {
    TAVRIX_FAULT_POINT(-1);
    return ::renameat2(olddirfd, oldname, newdirfd, newname, flags);
}
int linkat(int olddirfd, const char* oldname, int newdirfd, const char* newname, int flags) {
    TAVRIX_FAULT_POINT(-1);
    return ::linkat(olddirfd, oldname, newdirfd, newname, flags);
}
int unlinkat(int dirfd, const char* name, int flags) {
    TAVRIX_FAULT_POINT(-1);
    return ::unlinkat(dirfd, name, flags);
}
int dup(int fd) {
    TAVRIX_FAULT_POINT(-1);
    // Plain dup() would clear close-on-exec on the copy; this takes the lowest free descriptor
    // with the flag set.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
int flock(int fd, int operation) {
    TAVRIX_FAULT_POINT(-1);
    return ::flock(fd, operation);
}
// Size 0 asks only for the length needed. That query is counted too, so asking for the length and
// then reading the list uses up two call numbers.
ssize_t flistxattr(int fd, char* list, std::size_t size) {
    TAVRIX_FAULT_POINT(-1);
    return ::flistxattr(fd, list, size);
}
ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) {
    TAVRIX_FAULT_POINT(-1);
    return ::fgetxattr(fd, name, value, size);
}
int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    TAVRIX_FAULT_POINT(-1);
    return ::fsetxattr(fd, name, value, size, flags);
}
int fremovexattr(int fd, const char* name) {
    TAVRIX_FAULT_POINT(-1);
    return ::fremovexattr(fd, name);
}
int ioctl(int fd, unsigned long request, void* argument) {
    TAVRIX_FAULT_POINT(-1);
    return ::ioctl(fd, request, argument);
}

#undef TAVRIX_FAULT_POINT

} // namespace tavrix::sys
