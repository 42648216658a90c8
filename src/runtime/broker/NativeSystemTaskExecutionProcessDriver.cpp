// Compiled alone, not in a unity batch: a class with external linkage holds members of file-local types
// (-Wsubobject-linkage in a batch).
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"

#include "runtime/foundation/Spawn.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tavrix {

namespace {

using Monotonic = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 5ms;
// cleanup() goes through these three phases in turn while it holds lock_, so one snapshot() or
// terminate() can keep its caller, and others waiting for the lock, for about 200 + 500 + 200 =
// 900 ms.
constexpr auto kGracePhase = 200ms;
constexpr auto kReapPhase = 500ms;
constexpr auto kSettlePhase = 200ms;

[[noreturn]] void failPOSIX(int error) { throw std::system_error(error, std::generic_category()); }

// The system calls take C strings, which end at the first NUL, so a text that holds one would
// reach the child cut short.
bool containsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Follows the shell's convention: an exit with 3 gives 3, and death by SIGKILL (9) gives 128 + 9 =
// 137.
std::int32_t exitCodeOf(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// One captured stream: the kept bytes (never more than the limit), whether bytes were
// dropped, and whether end of file was read. The reader thread appends; the lifecycle copies.
struct NativeTaskOutputBuffer {
    // Takes over the reading end of the pipe, which stays open as long as the lifecycle or the
    // reader thread shares this buffer.
    NativeTaskOutputBuffer(UniqueFd fd, std::int64_t byteLimit) : handle(std::move(fd)), limit(byteLimit) {}

    // Appends what fits, drops the rest and remembers that it did.
    void append(const std::uint8_t* data, std::size_t count) {
        std::lock_guard guard(lock);
        // With a limit of 10 and 8 bytes stored, 5 new bytes leave room for 2: two are kept and
        // didTruncate is set. Output that fills the limit exactly does not count as truncated. The
        // lower bound of 0 keeps a negative difference from becoming a huge unsigned number.
        const auto room =
            static_cast<std::size_t>(std::max<std::int64_t>(0, limit - static_cast<std::int64_t>(stored.size())));
        const auto kept = std::min(room, count);
        stored.insert(stored.end(), data, data + kept);
        if (kept < count) didTruncate = true;
    }
    void markEOF() {
        std::lock_guard guard(lock);
        reachedEOF = true;
    }
    [[nodiscard]] bool truncated() {
        std::lock_guard guard(lock);
        return didTruncate;
    }
    [[nodiscard]] bool atEOF() {
        std::lock_guard guard(lock);
        return reachedEOF;
    }

    // Guards stored, didTruncate and reachedEOF. The handle and the limit are const and are read
    // without it.
    std::mutex lock;
    Bytes stored;
    bool didTruncate = false;
    const UniqueFd handle;
    const std::int64_t limit;
    bool reachedEOF = false;
};

// Reads both output pipes on one thread until each reaches end of file or the owner stops it.
class OutputReader {
  public:
    // The eventfd exists so the destructor can interrupt a poll that has no timeout. The thread
    // shares ownership of the buffers but holds just the number of the eventfd, so it must end
    // before wake_ is closed.
    OutputReader(std::shared_ptr<NativeTaskOutputBuffer> out, std::shared_ptr<NativeTaskOutputBuffer> err)
        : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!wake_) failPOSIX(errno);
        thread_ =
            std::thread([out = std::move(out), err = std::move(err), wake = wake_.get()] { run(out, err, wake); });
    }
    ~OutputReader() {
        const std::uint64_t one = 1;
        (void)!sys::write(wake_.get(), &one, sizeof one);
        // The write above makes the eventfd readable, which ends run(). Joining here, before the
        // members are destroyed, keeps wake_ open while the thread still polls it.
        if (thread_.joinable()) thread_.join();
    }
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

  private:
    // Reads until the pipe is empty or ended. The descriptor must be non-blocking; otherwise the
    // last read would wait inside this function, where the wake-up is not seen.
    static void drain(NativeTaskOutputBuffer& buffer, bool& open) {
        std::uint8_t chunk[65536];
        while (true) {
            const ssize_t count = sys::read(buffer.handle.get(), chunk, sizeof chunk);
            if (count > 0) {
                // Reading goes on after the limit is reached, so the child does not block on a
                // full pipe; append() drops the excess.
                buffer.append(chunk, static_cast<std::size_t>(count));
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            // Empty for now, but a writer still has the pipe open, so the stream stays open too.
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // End of file, or a read error that ends the stream all the same.
            buffer.markEOF();
            open = false;
            return;
        }
    }

    static void run(const std::shared_ptr<NativeTaskOutputBuffer>& out,
                    const std::shared_ptr<NativeTaskOutputBuffer>& err, int wake) {
        bool outOpen = true;
        bool errOpen = true;
        while (outOpen || errOpen) {
            pollfd fds[3] = {{out->handle.get(), POLLIN, 0}, {err->handle.get(), POLLIN, 0}, {wake, POLLIN, 0}};
            // poll() ignores negative descriptors. A pipe at end of file would otherwise report a
            // hang-up on every call and turn the loop into a busy one.
            if (!outOpen) fds[0].fd = -1;
            if (!errOpen) fds[1].fd = -1;
            const int ready = ::poll(fds, 3, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Stopping takes priority over output that is still waiting in the pipes.
            if (fds[2].revents != 0) return;
            // Tests for any event, not just POLLIN, because a hang-up or error has to reach read()
            // as well for the end of the stream to be recorded.
            if (fds[0].revents != 0) drain(*out, outOpen);
            if (fds[1].revents != 0) drain(*err, errOpen);
        }
    }

    UniqueFd wake_;
    std::thread thread_;
};

} // namespace

// Owns one spawned child from spawn to reaping.
class NativeTaskProcessLifecycle : public std::enable_shared_from_this<NativeTaskProcessLifecycle> {
  public:
    // The child must lead a process group of its own, because pid_ also serves as the group's
    // number. The reader does not start here; launch() calls startReading() once the pipes are
    // non-blocking.
    NativeTaskProcessLifecycle(pid_t child, Monotonic::time_point deadlineAt,
                               std::shared_ptr<NativeTaskProcessOperations> ops, UniqueFd stdoutRead,
                               UniqueFd stderrRead, const NativeTaskExecutionLimits& limits)
        : pid_(child), deadline_(deadlineAt), operations_(std::move(ops)),
          stdoutBuffer_(std::make_shared<NativeTaskOutputBuffer>(std::move(stdoutRead), limits.stdoutLimitBytes)),
          stderrBuffer_(std::make_shared<NativeTaskOutputBuffer>(std::move(stderrRead), limits.stderrLimitBytes)) {}

    void startReading() { reader_ = std::make_unique<OutputReader>(stdoutBuffer_, stderrBuffer_); }

    static std::shared_ptr<NativeTaskProcessLifecycle>
    launch(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
           const std::optional<std::filesystem::path>& workingDirectory, const Environment& environment,
           const NativeTaskExecutionLimits& limits, const Bytes& input,
           std::shared_ptr<NativeTaskProcessOperations> operations);

    // More than a query: it can end the group and reap the child, as snapshotLocked() shows.
    NativeTaskExecutionProcessSnapshot snapshot() {
        std::lock_guard guard(lock_);
        return snapshotLocked();
    }

    bool signalGroup(int signal) {
        std::lock_guard guard(lock_);
        // After reaping, the system may give the number to another process, so no signal is sent
        // to it any more. The same holds while the background thread waits for the child.
        if (reaped_ || lostOwnership_ || reapPending_) return false;
        // When the child itself has ended, the rest of its group is cleaned up instead of being
        // signalled.
        if (exitedWithoutReaping()) {
            cleanup();
            return false;
        }
        return ::killpg(pid_, signal) == 0;
    }

    void terminate() {
        std::lock_guard guard(lock_);
        cleanup();
    }

  private:
    // Drives the lifecycle, with lock_ held by the caller. The deadline and the output limits are
    // enforced here and not by a timer, so they take effect when somebody asks for a snapshot.
    NativeTaskExecutionProcessSnapshot snapshotLocked() {
        if (reaped_) {
            // Descendants may end and the pipes may close after the child was reaped, so an
            // incomplete cleanup can become complete in a later snapshot.
            observeCleanup();
        } else if (!lostOwnership_ && !reapPending_) {
            // Tested before the deadline, so a child that ended in time but is looked at late is
            // not reported as timed out.
            if (exitedWithoutReaping()) {
                cleanup();
            } else if (Monotonic::now() >= deadline_) {
                deadlineReached_ = true;
                cleanup();
            } else if (stdoutBuffer_->truncated()) {
                cleanup();
            } else if (stderrBuffer_->truncated()) {
                cleanup();
            }
            if (reaped_) observeCleanup();
        }
        // Each stream is copied under its own lock, so its bytes and flags belong together. The
        // order is lock_ first, then a buffer's lock; the reader thread takes just the latter, so
        // the two cannot deadlock.
        NativeTaskExecutionProcessSnapshot snapshot;
        {
            std::lock_guard guard(stdoutBuffer_->lock);
            snapshot.stdout_ = stdoutBuffer_->stored;
            snapshot.stdoutTruncated = stdoutBuffer_->didTruncate;
            snapshot.stdoutEOF = stdoutBuffer_->reachedEOF;
        }
        {
            std::lock_guard guard(stderrBuffer_->lock);
            snapshot.stderr_ = stderrBuffer_->stored;
            snapshot.stderrTruncated = stderrBuffer_->didTruncate;
            snapshot.stderrEOF = stderrBuffer_->reachedEOF;
        }
        // A killed child that still waits for the background reaper counts as running, since
        // neither flag is set yet.
        snapshot.isRunning = !reaped_ && !lostOwnership_;
        snapshot.exitCode = exitCode_;
        snapshot.childPID = pid_;
        snapshot.ownedProcessGroup = pid_;
        snapshot.directChildReaped = reaped_;
        snapshot.cleanupIncomplete = incomplete_;
        snapshot.groupTerminationObserved = groupGone_;
        snapshot.groupTerminationSignalAccepted = groupSignalAccepted_;
        snapshot.deadlineReached = deadlineReached_;
        return snapshot;
    }

    // A pipe reaches end of file when its last writer closes it, so this can stay false after the
    // child has exited if a descendant inherited the output.
    bool bothEOF() { return stdoutBuffer_->atEOF() && stderrBuffer_->atEOF(); }

    // Whether the child has exited; it stays waitable. ECHILD means someone else reaped it.
    bool exitedWithoutReaping() {
        // Zeroed because waitid() with WNOHANG also returns 0 when nothing has exited; si_pid is
        // then 0 and the comparison below gives false.
        siginfo_t info{};
        // WNOWAIT leaves the child as a zombie. That keeps its number reserved, so the group can
        // still be signalled without hitting an unrelated one.
        const int result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result == 0) return info.si_pid == pid_;
        if (errno == ECHILD) {
            lostOwnership_ = true;
            incomplete_ = true;
        }
        return false;
    }

    // Probes the group with signal 0; true once it is known to be gone.
    bool probeGroupGone() {
        // The answer is kept and the group is not probed again, because its number could be in use
        // by others later.
        if (groupGone_) return true;
        // Only ESRCH proves the group is gone; a refusal for lack of permission means something is
        // still there. An unreaped leader counts as a member, so the probe is of use after
        // reaping.
        if (::killpg(pid_, 0) != 0 && errno == ESRCH) {
            groupGone_ = true;
        }
        return groupGone_;
    }

    void cleanup() {
        // Makes repeated calls harmless, such as terminate() followed by the destructor of the
        // process handle.
        if (reaped_ || lostOwnership_ || reapPending_) return;
        (void)exitedWithoutReaping();
        // Group signals to these numbers would reach far more than the child: killpg() with 1
        // amounts to kill(-1), which addresses every process it may signal, and the caller's own
        // group would include this process.
        if (lostOwnership_ || pid_ <= 1 || pid_ == ::getpgrp()) {
            incomplete_ = true;
            return;
        }
        ::killpg(pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        ::killpg(pid_, SIGCONT);
        ::kill(pid_, SIGCONT);

        // SIGCONT follows SIGTERM because a stopped group, as after suspend(), acts on the pending
        // SIGTERM once it continues. The group then gets the grace time to end by itself.
        for (auto end = Monotonic::now() + kGracePhase; Monotonic::now() < end;) {
            const bool exited = exitedWithoutReaping();
            // The exit alone is not enough to leave early: while a pipe is open, a descendant may
            // still be finishing its output.
            if (exited && bothEOF()) break;
            if (lostOwnership_) return;
            std::this_thread::sleep_for(kPollInterval);
        }
        if (lostOwnership_) return;

        // Sent even when the child has already exited, to reach descendants that ignored SIGTERM.
        // The child has not been reaped yet, so the number still belongs to this group.
        groupSignalAccepted_ = ::killpg(pid_, SIGKILL) == 0;
        ::kill(pid_, SIGKILL);

        for (auto end = Monotonic::now() + kReapPhase; Monotonic::now() < end;) {
            int status = 0;
            // WNOHANG keeps the wait within the phase. Success releases the process number, which
            // is why every signal is sent before this point.
            const pid_t result = ::waitpid(pid_, &status, WNOHANG);
            if (result < 0) {
                if (errno == EINTR) continue;
                // ECHILD means the child was reaped elsewhere, so its exit status is out of reach
                // and its number must not be used again.
                if (errno == ECHILD) lostOwnership_ = true;
                incomplete_ = true;
                break;
            }
            if (result == pid_) {
                reaped_ = true;
                exitCode_ = exitCodeOf(status);
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }

        // Gives the killed descendants time to vanish and the reader thread time to record both
        // ends of file.
        for (auto end = Monotonic::now() + kSettlePhase; Monotonic::now() < end;) {
            if (!reaped_) {
                incomplete_ = true;
                break; // nothing in this phase can change that
            }
            if (probeGroupGone()) {
                if (bothEOF()) {
                    incomplete_ = false;
                    break;
                }
            }
            // Assumed until proved otherwise, so running out of time leaves the cleanup marked
            // incomplete.
            incomplete_ = true;
            std::this_thread::sleep_for(kPollInterval);
        }

        observeCleanup();
        // The child outlived the reap phase, for example while stuck in a system call; a thread
        // waits for it so that it does not remain a zombie.
        if (!reaped_ && !lostOwnership_) {
            startBackgroundReaper();
        }
    }

    // Cleanup is complete when three things hold: the child is reaped, the group is gone and both
    // pipes are at end of file. The flag is computed afresh, so it can change from incomplete to
    // complete.
    void observeCleanup() {
        if (!reaped_) {
            incomplete_ = true;
            return;
        }
        if (!probeGroupGone()) {
            incomplete_ = true;
            return;
        }
        incomplete_ = !bothEOF();
    }

    void startBackgroundReaper() {
        if (reapPending_ || reaped_ || lostOwnership_) return;
        // Set before the thread starts. From then on signalGroup() and cleanup() leave the child
        // alone, and only the thread waits for it.
        reapPending_ = true;
        try {
            // The shared pointer keeps this object alive after its owner has let go. The blocking
            // wait runs without lock_, so snapshots go on working; the thread takes the lock just
            // to store the result, at the earliest when the running cleanup() has released it.
            std::thread([self = shared_from_this()] {
                int status = 0;
                pid_t result;
                do {
                    result = ::waitpid(self->pid_, &status, 0);
                } while (result < 0 && errno == EINTR);
                std::lock_guard guard(self->lock_);
                self->reapPending_ = false;
                if (result == self->pid_) {
                    self->reaped_ = true;
                    self->exitCode_ = exitCodeOf(status);
                    self->observeCleanup();
                } else {
                    self->lostOwnership_ = true;
                    self->incomplete_ = true;
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to wait with: the child stays unreaped and cleanup stays incomplete.
            reapPending_ = false;
            // Because reapPending_ is false again, a later snapshot or terminate can retry the
            // cleanup.
            incomplete_ = true;
        }
    }

    // Number of the child and of its process group.
    const pid_t pid_;
    // Guards the state flags and exitCode_ below, which callers and the background reaper share.
    std::mutex lock_;
    const Monotonic::time_point deadline_;
    bool reaped_ = false;
    bool lostOwnership_ = false;
    // Empty until the child is reaped, and it stays empty when someone else reaped it.
    std::optional<std::int32_t> exitCode_;
    bool incomplete_ = false;
    bool reapPending_ = false;
    // Tells whether the SIGKILL to the group was accepted, not whether the group has ended;
    // groupGone_ records that.
    bool groupSignalAccepted_ = false;
    bool groupGone_ = false;
    bool deadlineReached_ = false; // a snapshot past the deadline ended the group
    std::shared_ptr<NativeTaskProcessOperations> operations_;
    std::shared_ptr<NativeTaskOutputBuffer> stdoutBuffer_;
    std::shared_ptr<NativeTaskOutputBuffer> stderrBuffer_;
    std::unique_ptr<OutputReader> reader_; // declared last: stopped and joined first
};

namespace {

void setNonBlocking(int fd) {
    // Reads the present flags first, so that setting O_NONBLOCK keeps the others.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) failPOSIX(errno);
}

} // namespace

// Refuses bad requests before a process exists, then spawns the child, hands it to a lifecycle and
// feeds it the input. It returns when all input is written and the pipe is closed, so a large
// input can hold the caller up to the deadline. If it throws after the hand-over, the group has
// been through cleanup() first.
std::shared_ptr<NativeTaskProcessLifecycle>
NativeTaskProcessLifecycle::launch(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                   const std::optional<std::filesystem::path>& workingDirectory,
                                   const Environment& environment, const NativeTaskExecutionLimits& limits,
                                   const Bytes& input, std::shared_ptr<NativeTaskProcessOperations> operations) {
    // 1. Argument checks, before anything exists.
    if (input.size() > NativeSystemTaskExecutionProcessDriver::maximumInputBytes || containsNul(executable.native()) ||
        std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return containsNul(a); }) ||
        (workingDirectory && containsNul(workingDirectory->native()))) {
        fail(NativeTaskExecutionBrokerError::invalidRequest);
    }
    for (const auto& [name, value] : environment) {
        // The child receives each entry as "name=value", so an "=" in the name would move the
        // border between the two. An empty value is allowed.
        if (name.empty() || name.find('=') != std::string::npos || containsNul(name) || containsNul(value)) {
            fail(NativeTaskExecutionBrokerError::invalidRequest);
        }
    }

    // 2-6. Pipes, then the child in a process group of its own with a clean signal state.
    Spawn::Pipe in = Spawn::makePipe();
    Spawn::Pipe out = Spawn::makePipe();
    Spawn::Pipe err = Spawn::makePipe();
    Spawn::Streams streams;
    streams.input = in.read.get();
    streams.output = out.write.get();
    streams.error = err.write.get();
    const pid_t child = Spawn::start(executable, arguments, environment, streams, workingDirectory);

    // 7. The lifecycle owns the child from here on.
    const auto timeout = std::clamp<std::int64_t>(limits.timeoutSeconds, 0, std::int64_t{10} * 366 * 86400);
    // The timeout is clamped to 0 through 10 * 366 * 86400 = 316,224,000 seconds, so adding it to
    // the clock cannot overflow. A negative timeout becomes 0 and the deadline has passed at once.
    auto lifecycle = std::make_shared<NativeTaskProcessLifecycle>(
        child, Monotonic::now() + std::chrono::seconds(timeout), std::move(operations), std::move(out.read),
        std::move(err.read), limits);
    // From here every failure has to end the child. The parent also closes its copies of the
    // child's pipe ends in this block; an output end left open here would keep the reader from
    // ever seeing end of file.
    try {
        // Has to happen before startReading(), since drain() depends on non-blocking reads.
        setNonBlocking(lifecycle->stdoutBuffer_->handle.get());
        setNonBlocking(lifecycle->stderrBuffer_->handle.get());
        lifecycle->startReading();

        // 8. The parent keeps only the writing end of the input.
        if (!in.read.closeChecked() || !out.write.closeChecked() || !err.write.closeChecked()) failPOSIX(errno);
        // With a blocking pipe, a child that does not read its input could hold the write below
        // past the deadline.
        setNonBlocking(in.write.get());

        // 9. Feed the input within the deadline.
        std::size_t written = 0;
        while (written < input.size()) {
            // A child that does not take its input in time counts as a failed start, not as a
            // timed-out run.
            if (Monotonic::now() >= lifecycle->deadline_) fail(NativeTaskExecutionBrokerError::processStartFailed);
            const ssize_t count = sys::write(in.write.get(), input.data() + written, input.size() - written);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                // The pipe is full or the call was interrupted. The snapshot notices an ended
                // child and enforces the output limits. Meanwhile the reader thread empties the
                // output pipes, so a child that writes before it reads does not block both sides.
                const auto state = lifecycle->snapshot();
                if (!state.isRunning || state.stdoutTruncated || state.stderrTruncated) {
                    fail(NativeTaskExecutionBrokerError::processStartFailed);
                }
                std::this_thread::sleep_for(kPollInterval);
                continue;
            }
            // A write that returns 0 sets no errno, so EIO stands in for it. A child that closed
            // its input shows up here as EPIPE, because SIGPIPE is ignored.
            failPOSIX(count < 0 ? errno : EIO);
        }

        // 10. End of file for the child.
        if (!in.write.closeChecked()) failPOSIX(errno);
    } catch (...) {
        // 11. A failure after the spawn ends the started group before it is reported.
        in.write.reset();
        // Runs after the input is closed, so the child can also see end of file during the grace
        // phase. The bare throw below passes the original exception on.
        lifecycle->terminate();
        throw;
    }
    return lifecycle;
}

namespace {

// The handle given to callers. It forwards to the shared lifecycle, which the background reaper
// may keep alive for longer than the handle.
class NativeSystemTaskExecutionProcess final : public NativeTaskExecutionProcess {
  public:
    explicit NativeSystemTaskExecutionProcess(std::shared_ptr<NativeTaskProcessLifecycle> lifecycle)
        : lifecycle_(std::move(lifecycle)) {}
    // Dropping the last handle ends the process group, and it can block for as long as cleanup()
    // takes.
    ~NativeSystemTaskExecutionProcess() override { lifecycle_->terminate(); }

    NativeTaskExecutionProcessSnapshot snapshot() override { return lifecycle_->snapshot(); }
    // The deadline keeps running while the group is stopped.
    bool suspend() override { return lifecycle_->signalGroup(SIGSTOP); }
    bool resume() override { return lifecycle_->signalGroup(SIGCONT); }
    void terminate() override { lifecycle_->terminate(); }

  private:
    std::shared_ptr<NativeTaskProcessLifecycle> lifecycle_;
};

} // namespace

NativeSystemTaskExecutionProcessDriver::NativeSystemTaskExecutionProcessDriver(
    std::vector<std::filesystem::path> searchDirectories, std::optional<Environment> environment,
    std::shared_ptr<NativeTaskProcessOperations> operations)
    : searchDirectories_(std::move(searchDirectories)), explicitEnvironment_(std::move(environment)),
      operations_(std::move(operations)) {
    static std::once_flag ignorePipeSignal;
    // Applies to the whole process and is done once, whatever the number of drivers. Without it,
    // writing to a child that has closed its input would kill this process instead of giving
    // EPIPE.
    std::call_once(ignorePipeSignal, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::optional<std::filesystem::path> NativeSystemTaskExecutionProcessDriver::resolve(std::string_view executableNamed) {
    // A name that is not a raw value of NativeTaskExecutionProvider is refused before the file
    // system is touched.
    if (!fromRawValue<NativeTaskExecutionProvider>(executableNamed)) {
        return std::nullopt;
    }
    // The first directory with a usable file wins, as in a shell's path search.
    for (const auto& directory : searchDirectories_) {
        const auto candidate = directory / std::string(executableNamed);
        struct stat info {};
        // stat() follows symbolic links, so a link to a program is accepted. The test for a
        // regular file is needed because directories can pass the X_OK check too.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<Environment> NativeSystemTaskExecutionProcessDriver::childEnvironment() const {
    // An explicit environment replaces that of this process; the two are not mixed.
    Environment environment = explicitEnvironment_ ? *explicitEnvironment_ : processEnvironment();
    std::string path;
    // Joins the directories in search order: /a and /b give "/a:/b". The child thus looks for
    // programs in the same places as resolve().
    for (std::size_t i = 0; i < searchDirectories_.size(); ++i) {
        if (i > 0) path.push_back(':');
        path += searchDirectories_[i].native();
    }
    // These assignments overwrite entries of the same name, including those from an explicit
    // environment.
    environment["PATH"] = path;
    environment["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
    environment["CI"] = "true";
    return environment;
}

std::vector<std::filesystem::path>
NativeSystemTaskExecutionProcessDriver::searchDirectoriesFromPath(const Environment& environment) {
    std::vector<std::filesystem::path> directories;
    // Without a PATH entry the list stays empty, and a driver built from it resolves nothing.
    if (const auto path = lookup(environment, "PATH")) {
        for (const std::string& folder : searchPathFolders(*path))
            directories.emplace_back(folder);
    }
    return directories;
}

std::shared_ptr<NativeTaskExecutionProcess> NativeSystemTaskExecutionProcessDriver::start(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments,
    const std::optional<std::filesystem::path>& workingDirectory, const NativeTaskExecutionLimits& limits) {
    // With no input to write, the child finds its standard input at end of file right away.
    return start(executable, arguments, workingDirectory, limits, Bytes{});
}

std::shared_ptr<NativeTaskExecutionProcess>
NativeSystemTaskExecutionProcessDriver::start(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments,
                                              const std::optional<std::filesystem::path>& workingDirectory,
                                              const NativeTaskExecutionLimits& limits, const Bytes& standardInput) {
    // The environment is built anew for each start. childEnvironment() returns a value on every
    // path, so it can be dereferenced without a check.
    auto lifecycle = NativeTaskProcessLifecycle::launch(executable, arguments, workingDirectory, *childEnvironment(),
                                                        limits, standardInput, operations_);
    // The handle is made after launch() has succeeded; from then on its destructor is responsible
    // for ending the child.
    return std::make_shared<NativeSystemTaskExecutionProcess>(std::move(lifecycle));
}

} // namespace tavrix
