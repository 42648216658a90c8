/*
 * Finds the interpreter under a root and drives one child process per call, polling it until it
 * ends or a limit is hit. The transcript functions funnel into excerptPacket, which checks paths
 * and sizes, sends a JSON request on standard input and compares the reply with values computed
 * here from the same inputs. validatorPacket takes the caller's arguments and deadline instead and
 * asks only for a JSON object within the limits. Both get their interpreter from executable. When
 * a polling loop gives up on a child that still runs, it terminates the child before raising the
 * failure.
 */
#include "runtime/python/NativeOwnedPythonRuntime.hpp"

#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrix::NativeOwnedPythonRuntime {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using MonotonicClock = std::chrono::steady_clock;

constexpr auto pollInterval = std::chrono::milliseconds(5);
constexpr auto excerptDeadline = std::chrono::seconds(10);
// Handed to the driver as its own limit, besides the deadline each polling loop keeps. A validator
// with a shorter deadline is stopped by its loop first.
constexpr std::int64_t processTimeoutSeconds = 10;
constexpr std::int64_t excerptStdoutLimit = 2097152;
constexpr std::int64_t validatorStdoutLimit = 65536;
constexpr std::int64_t stderrLimit = 8192;

const std::vector<fs::path>& searchFolders() {
    static const std::vector<fs::path> folders{"/usr/bin", "/bin"};
    return folders;
}

// The lexically normal form of a folder path, without a trailing "/".
fs::path standardized(const fs::path& root) {
    // "/a/./b/../c/" normalises to "/a/c/" and is then trimmed to "/a/c". A canonical path has no
    // trailing "/", so without the trim excerptPacket would refuse a root written with one. The
    // size test keeps "/" itself.
    std::string text = root.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return fs::path(text);
}

// What the platform's file manager calls an executable file: the path, links followed,
// is a regular file this process may execute.
bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    // The regular-file test is needed because access with X_OK also succeeds on a directory that
    // may be searched.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path with every link resolved, or nothing when it does not exist.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return result;
}

// A comparison of text only, so both paths must already be resolved. The added "/" keeps
// "/opt/app2" from counting as below "/opt/app", and a folder is not below itself.
bool isBelow(const fs::path& path, const fs::path& folder) { return path.native().starts_with(folder.native() + "/"); }

// The installed resource folder is <prefix>/share/tavrix: a root at or below a folder
// "tavrix" inside a folder "share" is the installed product's own, not a checkout.
bool isInstalledResourceFolder(const fs::path& resolvedRoot) {
    // Compares neighbouring path parts: "/opt/share/tavrix/x" matches, while
    // "/opt/share/other/tavrix" does not.
    fs::path previous;
    for (const fs::path& part : resolvedRoot) {
        if (previous == "share" && part == "tavrix") {
            return true;
        }
        previous = part;
    }
    return false;
}

// The pointer refers into `object` and is valid only while that lives unchanged. It is null for a
// missing key, and also when `object` is no JSON object, since find then returns end().
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing member and one of another type both count as a mismatch instead of throwing.
bool isText(const json& object, const char* key, std::string_view expected) {
    const json* value = member(object, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The checks run from cheap to costly: paths, sizes, interpreter, request size, and only then the
// child. The bytes returned are the child's output as received, not a re-serialised packet.
Bytes excerptPacket(const fs::path& rootURL, TranscriptHost host, ByteView header, ByteView excerpt,
                    std::string_view sessionID, std::int64_t byteStart, std::string_view expectedCWD) {
    const fs::path root = standardized(rootURL);
    const fs::path script = root / excerptScript;
    // An unresolvable path gives an empty optional, which differs from any path, so missing files
    // are refused here too. Since neither path may contain a link, the script that runs lies
    // physically under the root.
    if (resolved(root) != root || resolved(script) != script) {
        fail(Failure::invalidPacket);
    }
    // The order matters: with byteStart known to be non-negative, max - byteStart can't overflow,
    // and the sum below then fits. With byteStart 100 and an excerpt of 50 bytes, byteEnd is 150.
    if (byteStart < 0 ||
        static_cast<std::uint64_t>(excerpt.size()) >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - byteStart) ||
        header.size() > maximumHeaderBytes || excerpt.size() > maximumExcerptBytes) {
        fail(Failure::invalidPacket);
    }
    const std::int64_t byteEnd = byteStart + static_cast<std::int64_t>(excerpt.size());

    const fs::path interpreter = executable(root);
    // executable permits a checkout's interpreter to resolve to somewhere outside the root; an
    // excerpt run doesn't.
    if (!isBelow(interpreter, root)) {
        fail(Failure::externalBundledInterpreter);
    }

    const Bytes request = NativeHandoffJSON::canonical(json{
        {"host", std::string(rawValue(host))},
        {"header_base64", Base64::encode(header)},
        {"excerpt_base64", Base64::encode(excerpt)},
        {"session_id", std::string(sessionID)},
        {"cwd", std::string(expectedCWD)},
        {"byte_start", byteStart},
    });
    // A header and an excerpt at their limits take about 262,000 characters in Base64, half of
    // this limit. What can still exceed it is the session ID or the working directory, whose
    // lengths are not checked earlier.
    if (request.size() > maximumRequestBytes) {
        fail(Failure::outputLimit);
    }

    NativeSystemTaskExecutionProcessDriver driver(searchFolders(), Environment{{"LANG", "C"}});
    const NativeTaskExecutionLimits limits{.timeoutSeconds = processTimeoutSeconds,
                                           .stdoutLimitBytes = excerptStdoutLimit,
                                           .stderrLimitBytes = stderrLimit};
    // Taken before start, so the time spent launching the child counts against the deadline.
    const auto deadline = MonotonicClock::now() + excerptDeadline;
    const std::shared_ptr<NativeTaskExecutionProcess> process =
        driver.start(interpreter, {"-I", "-B", script.native(), "--excerpt-stdin"}, root, limits, request);

    NativeTaskExecutionProcessSnapshot snapshot;
    for (;;) {
        snapshot = process->snapshot();
        // Tested before the normal end, so truncated output or a passed deadline fails the run
        // even if the child has already exited.
        if (snapshot.stdoutTruncated || snapshot.stderrTruncated || MonotonicClock::now() >= deadline) {
            if (snapshot.isRunning) {
                process->terminate();
            }
            fail(Failure::incompleteOutput);
        }
        if (!snapshot.isRunning) {
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    // A child that no longer runs is not enough: it must be reaped, both streams must have reached
    // their end and its process group must be seen to have ended. There is no further polling for
    // these, unlike in validatorPacket.
    if (!snapshot.directChildReaped || !snapshot.stdoutEOF || !snapshot.stderrEOF || snapshot.cleanupIncomplete ||
        !snapshot.groupTerminationObserved) {
        fail(Failure::incompleteOutput);
    }
    // Any text on standard error fails the run, even with exit code 0.
    if (snapshot.exitCode != 0 || !snapshot.stderr_.empty()) {
        fail(Failure::validatorExit);
    }

    const json packet = NativeHandoffJSON::object(snapshot.stdout_);
    // The reply must echo the identity of this request: hashes of the header, the excerpt and the
    // working directory are recomputed here, so an answer about other input fails. Both flags must
    // be present and be the boolean false; leaving one out is a mismatch.
    const bool matches = isText(packet, "schema", excerptSchema) && isText(packet, "host", rawValue(host)) &&
                         isText(packet, "session_id", sessionID) &&
                         isText(packet, "header_sha256", sha256Hex(header)) &&
                         isText(packet, "excerpt_sha256", sha256Hex(excerpt)) &&
                         NativeHandoffJSON::integer(member(packet, "byte_start")) == byteStart &&
                         NativeHandoffJSON::integer(member(packet, "byte_end")) == byteEnd &&
                         isText(packet, "project_hash", sha256Hex(asBytes(expectedCWD))) &&
                         NativeHandoffJSON::isBool(member(packet, "instruction_is_grant"), false) &&
                         NativeHandoffJSON::isBool(member(packet, "source_binding_verified"), false);
    if (!matches) {
        fail(Failure::invalidPacket);
    }
    // A member of a local object isn't moved implicitly on return, so without std::move the buffer
    // would be copied.
    return std::move(snapshot.stdout_);
}

// Parses the whole text, so empty output, trailing text or an array such as [1] gives false.
bool isJSONObject(const Bytes& bytes) {
    try {
        return json::parse(bytes.begin(), bytes.end()).is_object();
    } catch (const json::exception&) {
        return false;
    }
}

} // namespace

std::string_view rawValue(TranscriptHost host) {
    switch (host) {
    case TranscriptHost::codex:
        return "codex";
    case TranscriptHost::claude:
        return "claude";
    case TranscriptHost::gemini:
        return "gemini";
    }
    // Reached only by a value outside the enumeration, which gets an empty name.
    return {};
}

fs::path executable(const fs::path& root) {
    // A root that can't be resolved keeps its normalised form; the candidates below it are then
    // tried as usual.
    const fs::path base = resolved(standardized(root)).value_or(standardized(root));
    const bool bundled = isInstalledResourceFolder(base);
    std::vector<fs::path> candidates{base / "python/bin/python3"};
    if (!bundled) {
        candidates.push_back(base / "native/runtime/python-arm64/python/bin/python3");
        candidates.push_back(base / ".venv/bin/python3");
    }
    for (const fs::path& candidate : candidates) {
        // Only candidates that aren't executable files are passed over. The first one that is
        // decides the result: if it fails a later check, the call fails and the next candidate
        // isn't tried.
        if (!isExecutableFile(candidate)) {
            continue;
        }
        const std::optional<fs::path> interpreter = resolved(candidate);
        if (bundled && (!interpreter || !isBelow(*interpreter, base / "python"))) {
            fail(Failure::externalBundledInterpreter);
        }
        std::error_code error;
        if (!interpreter || !fs::exists(*interpreter, error) || fs::is_directory(*interpreter, error)) {
            fail(Failure::unavailable);
        }
        return *interpreter;
    }
    fail(Failure::unavailable);
}

Bytes pairedExcerpt(const fs::path& root, const NativeTranscriptSourcePair& pair, TranscriptHost host,
                    std::string_view expectedCWD) {
    if (host == TranscriptHost::claude || !pair.sameSourceIdentityChecked) {
        fail(Failure::invalidPacket);
    }
    return excerptPacket(root, host, pair.header.content, pair.excerpt.content, pair.sessionID, pair.excerptByteStart,
                         expectedCWD);
}

Bytes codexExcerpt(const fs::path& root, const NativeTranscriptSourcePair& pair, std::string_view expectedCWD) {
    return pairedExcerpt(root, pair, TranscriptHost::codex, expectedCWD);
}

Bytes claudeExcerpt(const fs::path& root, const NativeScopedFileReadResult& excerpt, std::string_view sessionID,
                    std::int64_t byteStart, std::string_view expectedCWD) {
    // The empty header is still part of the exchange: the packet must carry the SHA-256 of zero
    // bytes as header_sha256.
    return excerptPacket(root, TranscriptHost::claude, {}, excerpt.content, sessionID, byteStart, expectedCWD);
}

Bytes validatorPacket(const fs::path& root, const fs::path& home, const fs::path& dataRoot,
                      const std::vector<std::string>& arguments, double timeoutSeconds,
                      const DriverFactory& driverFactory) {
    // The finite test is needed for NaN, which compares false with both bounds and would otherwise
    // pass.
    if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0 || timeoutSeconds > maximumValidatorSeconds) {
        fail(Failure::invalidDeadline);
    }
    const fs::path interpreter = executable(root);
    const Environment environment{{"HOME", home.native()}, {"TMPDIR", dataRoot.native()}, {"LANG", "C"}};
    // An empty factory, the default argument, selects the system driver. Either way the driver
    // gets the same environment.
    const std::shared_ptr<NativeTaskExecutionProcessDriver> driver =
        driverFactory ? driverFactory(environment)
                      : std::make_shared<NativeSystemTaskExecutionProcessDriver>(searchFolders(), environment);

    // Fractions of a millisecond are cut off: 0.25 gives 250 ms and 1.2345 gives 1234 ms.
    const auto deadline =
        MonotonicClock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(timeoutSeconds * 1000));
    std::vector<std::string> childArguments{"-I", "-B"};
    childArguments.insert(childArguments.end(), arguments.begin(), arguments.end());
    const std::shared_ptr<NativeTaskExecutionProcess> process =
        driver->start(interpreter, childArguments, root,
                      NativeTaskExecutionLimits{.timeoutSeconds = processTimeoutSeconds,
                                                .stdoutLimitBytes = validatorStdoutLimit,
                                                .stderrLimitBytes = stderrLimit});

    for (;;) {
        NativeTaskExecutionProcessSnapshot snapshot = process->snapshot();
        // The sizes are compared as well as the flags, so the limits also hold for a driver from
        // the factory that returns more bytes without marking them truncated.
        if (snapshot.stdoutTruncated || snapshot.stderrTruncated ||
            snapshot.stdout_.size() > static_cast<std::size_t>(validatorStdoutLimit) ||
            snapshot.stderr_.size() > static_cast<std::size_t>(stderrLimit)) {
            if (snapshot.isRunning) {
                process->terminate();
            }
            fail(Failure::outputLimit);
        }
        if (MonotonicClock::now() >= deadline) {
            if (snapshot.isRunning) {
                process->terminate();
                fail(Failure::validatorTimeout);
            }
            // The child has exited but the deadline has passed. With both streams ended this is a
            // plain timeout; otherwise some output may still be outstanding, for example when a
            // descendant holds the pipe open.
            fail(snapshot.stdoutEOF && snapshot.stderrEOF ? Failure::validatorTimeout : Failure::incompleteOutput);
        }
        // The exit of the child and the end of its streams can show up in different snapshots, so
        // polling goes on until all three are seen.
        if (snapshot.isRunning || !snapshot.stdoutEOF || !snapshot.stderrEOF) {
            std::this_thread::sleep_for(pollInterval);
            continue;
        }
        if (snapshot.exitCode != 0) {
            fail(Failure::validatorExit);
        }
        if (!isJSONObject(snapshot.stdout_)) {
            fail(Failure::invalidPacket);
        }
        // Parsing takes time too, so a result that becomes ready only after the deadline is
        // refused.
        if (MonotonicClock::now() >= deadline) {
            fail(Failure::validatorTimeout);
        }
        return std::move(snapshot.stdout_);
    }
}

} // namespace tavrix::NativeOwnedPythonRuntime
