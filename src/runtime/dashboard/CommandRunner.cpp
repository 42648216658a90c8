/*
 * Runs a child process, collects its output and exit code, and can stop its whole process group.
 * runRaw() builds the environment and picks bounded(), a single-threaded loop with time and size
 * limits, or unbounded(), which gives each stream a reader thread and ends early only on
 * cancellation or an error. Both keep the child unreaped until its output has ended, because the
 * group id stays reserved that long. run() sits on top: it decodes the bytes as UTF-8 and turns a
 * non-zero exit code into an exception.
 */
#include "runtime/dashboard/CommandRunner.hpp"

#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Spawn.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tavrix {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16384;
constexpr auto kTerminationGrace = 200ms;
// Bounds how long a pass waits, and so how late an exit, a timeout or a cancellation is noticed.
constexpr auto kIdlePass = 1ms;

[[noreturn]] void failPOSIX(int error) { throw std::system_error(error, std::generic_category()); }

bool setNonBlocking(int fd) {
    // The current flags are read first so that adding O_NONBLOCK leaves the others as they were.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Names that would change which libraries the child loads, how git behaves or where traffic goes.
// The prefixes are matched exactly, the proxy names in either case, since both "HTTPS_PROXY" and
// "https_proxy" are in use.
bool redirecting(const std::string& name) {
    if (name.starts_with("LD_") || name.starts_with("GIT_")) return true;
    const std::string lower = unicode::asciiLowercased(name);
    return lower == "http_proxy" || lower == "https_proxy" || lower == "ftp_proxy" || lower == "all_proxy" ||
           lower == "no_proxy";
}

// One spawned child: the leader of its own process group until it is reaped.
class Child {
  public:
    Child(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
          const Environment& environment, const std::optional<std::filesystem::path>& currentDirectory, bool nullInput,
          int out, int err) {
        Spawn::Streams streams;
        streams.nullInput = nullInput;
        streams.output = out;
        streams.error = err;
        // If this throws, the destructor does not run, so there is no child to stop.
        pid_ = Spawn::start(executable, arguments, environment, streams, currentDirectory);
    }

    // A copy would signal and reap the same process a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still unreaped here (an exception on the way out) is stopped and reaped.
    ~Child() {
        if (!reaped_) stop();
    }

    // True once the child has exited (it stays unreaped, so its group id stays ours).
    [[nodiscard]] bool exited() const {
        siginfo_t info{};
        // WNOWAIT leaves the child waitable, which keeps its process id from being reused. With
        // WNOHANG a running child also gives 0, and only si_pid tells the two apart: it stays 0
        // until there is an exit to report. ECHILD counts as exited so that waiting loops end.
        const int result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        return result == 0 ? info.si_pid != 0 : errno == ECHILD;
    }

    // TERM to the group, up to 0.2 s for the child to go, then KILL to whatever is left of the
    // group; then reap.
    void stop() {
        // A child that has already gone skips the grace period, but the KILL below still reaches
        // descendants left in its group. CONT follows TERM because a stopped process acts on TERM
        // only once it is continued.
        if (!exited()) {
            ::killpg(pid_, SIGTERM);
            ::killpg(pid_, SIGCONT);
            const auto start = SteadyClock::now();
            while (!exited() && SteadyClock::now() - start < kTerminationGrace)
                std::this_thread::sleep_for(10ms);
        }
        ::killpg(pid_, SIGKILL);
        (void)reap();
    }

    // Waits for the child's exit and returns its exit code (the signal number for a signal).
    std::int32_t reap() {
        // Makes a second call harmless. Once the child is reaped its id may belong to another
        // process, so signals to the group must come before this.
        if (reaped_) return code_;
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid_, &status, 0);
        } while (result < 0 && errno == EINTR);
        // Set even when waitpid fails, so the destructor does not signal an id that may no longer
        // be ours; the code then stays -1.
        reaped_ = true;
        // exit(3) gives 3 and a death by SIGKILL gives 9, so a caller cannot tell the latter from
        // exit(9).
        if (result == pid_) code_ = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
        return code_;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::int32_t code_ = -1;
};

void validate(const CommandLimits& limits) {
    const auto byteCap = [](std::int64_t bytes) { return bytes >= 1 && bytes <= CommandLimits::maximumBytes; };
    // NaN and infinity are refused by isfinite. Zero seconds is refused too, while one byte is the
    // smallest accepted cap.
    if (!std::isfinite(limits.maxSeconds) || !(limits.maxSeconds > 0) ||
        limits.maxSeconds > CommandLimits::maximumSeconds || !byteCap(limits.maxStdoutBytes) ||
        !byteCap(limits.maxStderrBytes)) {
        fail(BoundedCommandError::invalidLimits);
    }
}

// One stream of a bounded run: reads what is there without blocking.
struct BoundedStream {
    UniqueFd fd;
    Bytes stored;
    std::int64_t cap = 0;
    BoundedCommandError overflow{};
    bool ended = false;

    void drain(std::array<std::uint8_t, kReadChunk>& buffer) {
        if (ended) return;
        // At most one chunk per call, so a busy stream cannot keep the loop from its time and
        // cancellation checks or from the other stream.
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count > 0) {
            // Checked before storing, so stored never exceeds cap and the subtraction cannot go
            // negative. With a cap of 10 and 8 stored, 2 more bytes fit, while 3 fail the run.
            if (cap - static_cast<std::int64_t>(stored.size()) < count) fail(overflow);
            stored.insert(stored.end(), buffer.begin(), buffer.begin() + count);
        } else if (count == 0) {
            // End of file comes only when the last write end is closed, including those inherited
            // by descendants.
            ended = true;
        } else if (errno != EAGAIN && errno != EINTR) {
            // EAGAIN and EINTR mean nothing to read yet; the next pass tries again.
            fail(BoundedCommandError::pipeRead);
        }
    }
};

RawCommandResult bounded(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const Environment& environment, const std::optional<std::filesystem::path>& currentDirectory,
                         const CommandLimits& limits, const CancellationToken& token) {
    validate(limits);
    Spawn::Pipe out = Spawn::makePipe();
    Spawn::Pipe err = Spawn::makePipe();
    if (!setNonBlocking(out.read.get()) || !setNonBlocking(err.read.get())) fail(BoundedCommandError::pipeRead);

    // Taken before the spawn, so starting the child counts against the limit.
    const auto start = SteadyClock::now();
    Child child(executable, arguments, environment, currentDirectory, true, out.write.get(), err.write.get());
    // Our own write ends must go, or the reads would never see end of file. errno is saved first
    // because stop() makes system calls that can change it.
    if (!out.write.closeChecked() || !err.write.closeChecked()) {
        const int error = errno;
        child.stop();
        failPOSIX(error);
    }

    BoundedStream streams[2] = {{std::move(out.read), {}, limits.maxStdoutBytes, BoundedCommandError::stdoutLimit},
                                {std::move(err.read), {}, limits.maxStderrBytes, BoundedCommandError::stderrLimit}};
    std::array<std::uint8_t, kReadChunk> buffer{};
    const auto limit = std::chrono::duration<double>(limits.maxSeconds);
    try {
        for (;;) {
            // Checked ahead of the token, so a run that is both late and cancelled reports the
            // timeout. It still applies after both streams have ended while the child runs on.
            if (SteadyClock::now() - start >= limit) fail(BoundedCommandError::timeout);
            throwIfCancelled(token);
            for (auto& stream : streams)
                stream.drain(buffer);
            // All three are needed: a child can exit with output still in the pipe, a descendant
            // can hold a pipe open, and a child can close its output and keep working.
            if (streams[0].ended && streams[1].ended && child.exited()) break;
            // Sleep until either stream has something, at most one idle pass.
            std::array<pollfd, 2> waits{};
            nfds_t count = 0;
            for (auto& stream : streams) {
                // An ended stream is left out because poll would report its hang-up at once,
                // turning the wait into a busy loop.
                if (!stream.ended) waits[count++] = pollfd{stream.fd.get(), POLLIN, 0};
            }
            // Both streams are done and only the child's exit is awaited.
            if (count == 0) {
                std::this_thread::sleep_for(kIdlePass);
            } else {
                (void)::poll(waits.data(), count, static_cast<int>(kIdlePass.count()));
            }
        }
    } catch (...) {
        // Stops the group before the error leaves; the output gathered so far is dropped.
        child.stop();
        throw;
    }
    // reap() does not wait here, since the loop ended only after the child had exited.
    RawCommandResult result{executable.native(), arguments, child.reap(), std::move(streams[0].stored),
                            std::move(streams[1].stored)};
    return result;
}

// Reads one stream to its end on a thread of its own; gives up when told to stop.
class StreamReader {
  public:
    // The thread starts in the body, when all members, including the flags it reads, are
    // initialised.
    explicit StreamReader(UniqueFd fd) : fd_(std::move(fd)) {
        thread_ = std::thread([this] { run(); });
    }
    // The thread holds this object's address, so the object must stay where it is.
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    // The flag comes before the join, or the join could wait on a pipe that a descendant keeps
    // open. Joining is required, as destroying a joinable std::thread terminates the program.
    ~StreamReader() {
        stop_ = true;
        join();
    }
    // Only asks; the thread notices within about 50 ms when the pipe is quiet.
    void stop() { stop_ = true; }
    [[nodiscard]] bool finished() const { return finished_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Call after join(): stored_ has no lock and belongs to the thread until then.
    [[nodiscard]] Bytes take() { return std::move(stored_); }

  private:
    void run() {
        read();
        // Set however read() ended: end of file, a read error or a stop request.
        finished_ = true;
    }
    void read() {
        std::array<std::uint8_t, kReadChunk> buffer{};
        while (!stop_) {
            pollfd wait{fd_.get(), POLLIN, 0};
            // The 50 ms timeout is what lets the loop look at stop_ again; a timeout and an
            // interrupted poll are both just retried.
            if (::poll(&wait, 1, 50) <= 0) continue;
            const ssize_t count = ::read(fd_.get(), buffer.data(), buffer.size());
            if (count > 0) {
                stored_.insert(stored_.end(), buffer.begin(), buffer.begin() + count);
            } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                return;
            }
        }
    }

    UniqueFd fd_;
    Bytes stored_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

RawCommandResult unbounded(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                           const Environment& environment, const std::optional<std::filesystem::path>& currentDirectory,
                           const CancellationToken& token) {
    Spawn::Pipe out = Spawn::makePipe();
    Spawn::Pipe err = Spawn::makePipe();
    Child child(executable, arguments, environment, currentDirectory, false, out.write.get(), err.write.get());
    // As long as we hold a write end, the readers cannot reach end of file.
    out.write.reset();
    err.write.reset();
    // Both readers run before the wait for exit. A child that fills a pipe nobody reads would
    // block and never exit.
    StreamReader outReader(std::move(out.read));
    StreamReader errReader(std::move(err.read));
    // Waits until `done`, polling the token: a cancelled one stops the group and the readers.
    const auto waitUntil = [&](const auto& done) {
        while (!done()) {
            // Looked at only while the condition is unmet, so a cancellation that arrives after
            // the last wait does not discard a finished result. throwIfCancelled() leaves this
            // function, and the readers' destructors then join their threads.
            if (token.stop_requested()) {
                child.stop();
                outReader.stop();
                errReader.stop();
                throwIfCancelled(token);
            }
            std::this_thread::sleep_for(5ms);
        }
    };
    waitUntil([&] { return child.exited(); });
    // A descendant may still hold a pipe after the child has gone: the readers are waited for
    // only as long as the token allows, the child left unreaped so that its group can still be
    // stopped.
    waitUntil([&] { return outReader.finished() && errReader.finished(); });
    const std::int32_t code = child.reap();
    outReader.join();
    errReader.join();
    return RawCommandResult{executable.native(), arguments, code, outReader.take(), errReader.take()};
}

// Plain joining for messages, without quoting: the arguments "a b" and "a", "b" read the same.
std::string joinedCommand(const CommandResult& result) {
    std::string text = result.executable;
    for (const auto& argument : result.arguments)
        text += " " + argument;
    return text;
}

} // namespace

// The limit counts graphemes, and the truncation mark comes on top: "abcdef" with limit 4 gives
// "abcd", a line break and the mark.
std::string CommandResult::summarizedOutput(std::size_t limit) const {
    std::string joined;
    for (const std::string* stream : {&standardOutput, &standardError}) {
        if (unicode::isBlank(*stream)) continue;
        // The label appears only between two non-blank streams; error output on its own is
        // returned without it.
        if (!joined.empty()) joined += "\n\nstderr:\n";
        joined += *stream;
    }
    // When no grapheme count is available the byte length stands in for it.
    if (limit >= unicode::graphemeCount(joined).value_or(joined.size())) return joined;
    return unicode::graphemePrefix(joined, limit) + "\n...<truncated>";
}

CommandRunnerFailure CommandRunnerFailure::nonZeroExit(CommandResult result) {
    // The message is built from the result before the result is moved into the failure.
    CommandRunnerFailure failure(CommandRunnerError::nonZeroExit, "Command failed with exit code " +
                                                                      std::to_string(result.exitCode) + ": " +
                                                                      joinedCommand(result));
    failure.result_ = std::move(result);
    return failure;
}

CommandRunnerFailure CommandRunnerFailure::unsupportedManagedOperation(std::string operation) {
    CommandRunnerFailure failure(CommandRunnerError::unsupportedManagedOperation,
                                 "Unsupported managed operation: " + operation);
    failure.operation_ = std::move(operation);
    return failure;
}

namespace CommandRunner {

// The order of the steps sets the priority: inherited names are filtered, fixed values replace
// them, and overrides come last without a filter. An override can therefore set PATH or bring back
// a name starting with "GIT_".
Environment childEnvironment(const Environment& inherited, const Environment& overrides) {
    Environment environment;
    for (const auto& [name, value] : inherited) {
        if (!redirecting(name)) environment.emplace(name, value);
    }
    environment["PATH"] = std::string(childSearchPath);
    environment["PYTHONDONTWRITEBYTECODE"] = "1";
    for (const auto& [name, value] : overrides)
        environment[name] = value;
    return environment;
}

// A non-zero exit code is returned like any other here; only run() treats it as a failure.
RawCommandResult runRaw(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        const Environment& environmentOverrides,
                        const std::optional<std::filesystem::path>& currentDirectory,
                        const std::optional<CommandLimits>& limits, const CancellationToken& token) {
    // Bad limits are refused before any environment is built.
    if (limits) validate(*limits);
    const Environment environment = childEnvironment(processEnvironment(), environmentOverrides);
    if (limits) return bounded(executable, arguments, environment, currentDirectory, *limits, token);
    return unbounded(executable, arguments, environment, currentDirectory, token);
}

CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                  const Environment& environmentOverrides, const std::optional<std::filesystem::path>& currentDirectory,
                  const std::optional<CommandLimits>& limits, const CancellationToken& token) {
    RawCommandResult raw = runRaw(executable, arguments, environmentOverrides, currentDirectory, limits, token);
    CommandResult result{std::move(raw.executable), std::move(raw.arguments), raw.exitCode,
                         decodeReplacing(raw.standardOutput), decodeReplacing(raw.standardError)};
    // The failure carries the whole result, so a catcher can still read the decoded output.
    if (result.exitCode != 0) throw CommandRunnerFailure::nonZeroExit(std::move(result));
    return result;
}

// Never fails: valid UTF-8 passes unchanged and broken input becomes U+FFFD. The result can be
// longer than the input, as one bad byte turns into three.
std::string decodeReplacing(ByteView bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size()) {
        const std::uint8_t lead = bytes[index];
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++index;
            continue;
        }
        std::size_t length = 0;
        // Bounds for the second byte only; later ones always use 0x80 to 0xBF. The narrower cases
        // shut out overlong forms (after 0xE0 and 0xF0), surrogates (after 0xED) and values above
        // U+10FFFF (after 0xF4).
        std::uint8_t lower = 0x80;
        std::uint8_t upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;
        }
        // The byte cannot start a sequence: a stray continuation byte, 0xC0, 0xC1, or 0xF5 and
        // above. Each gives its own replacement.
        if (length == 0) {
            text += replacement;
            ++index;
            continue;
        }
        // The longest valid prefix of the sequence; a broken one becomes a single U+FFFD.
        std::size_t taken = 1;
        // For E2 82 41 it takes two bytes and stops at 41, giving one U+FFFD and then "A". For E0
        // 80 the second byte is below 0xA0, so one byte is taken and 80 is replaced on its own.
        while (taken < length && index + taken < bytes.size()) {
            const std::uint8_t next = bytes[index + taken];
            if (next < (taken == 1 ? lower : 0x80) || next > (taken == 1 ? upper : 0xBF)) break;
            ++taken;
        }
        if (taken == length) {
            text.append(reinterpret_cast<const char*>(&bytes[index]), length);
        } else {
            text += replacement;
        }
        // taken is at least 1, so the loop always advances, and the byte that broke a sequence is
        // examined afresh as a possible lead.
        index += taken;
    }
    return text;
}

} // namespace CommandRunner
} // namespace tavrix
