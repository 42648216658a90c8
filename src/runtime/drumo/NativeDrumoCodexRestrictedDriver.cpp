/*
 * Checks a policy once when it is made and each start request anew, then hands the work to the
 * system driver. fromJSON ends in the same constructor as direct creation, so validate sees both.
 * resolve gives out the path that start later insists on. start compares the request with the
 * policy, rebuilds the expected argument list from the prompt, hashes the executable again and
 * only then delegates.
 */
#include "runtime/drumo/NativeDrumoCodexRestrictedDriver.hpp"

#include "runtime/broker/NativeDrumoCodexCommand.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

using DrumoCodexRestrictedDriverFailure = NativeDrumoCodexRestrictedDriverError;

[[noreturn]] void fail(DrumoCodexRestrictedDriverFailure failure) {
    throw Error<DrumoCodexRestrictedDriverFailure>(failure);
}

// A file URL of one place: absolute, no "." or ".." components.

// A path variable must be the path of its own standard form, so no trailing "/" either.
bool isStandardPathValue(const std::string& value) {
    if (value.empty() || value.front() != '/') return false;
    // The size test lets the root "/" through this line, while "/tmp/" is refused and "/tmp" goes
    // on to the shared check.
    if (value.size() > 1 && value.back() == '/') return false;
    return NativeDrumoModelBytes::isStandardAbsolutePath(value);
}

// A process receives its environment as NUL-terminated strings, so a NUL inside a key or value
// would cut the entry short.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void validate(const std::filesystem::path& executable, const std::string& executableSHA256,
              const std::filesystem::path& workingDirectory, const Environment& environment) {
    if (!NativeDrumoModelBytes::isStandardAbsolutePath(executable) ||
        !NativeDrumoModelBytes::isStandardAbsolutePath(workingDirectory))
        fail(DrumoCodexRestrictedDriverFailure::invalidPolicy);
    if (!NativeDrumoModelBytes::validSHA256(executableSHA256)) fail(DrumoCodexRestrictedDriverFailure::invalidPolicy);
    // PATH is not among the allowed keys, so a policy that brings its own is refused.
    // explicitEnvironment is where it gets set.
    for (const auto& [key, value] : environment) {
        const auto& allowed = NativeDrumoCodexExecutionPolicy::allowedKeys;
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            fail(DrumoCodexRestrictedDriverFailure::invalidPolicy);
        if (holdsNul(key) || holdsNul(value)) fail(DrumoCodexRestrictedDriverFailure::invalidPolicy);
    }
    // Only these three are required and must be paths. The other allowed keys have passed all
    // their checks in the loop above.
    for (const char* required : {"HOME", "CODEX_HOME", "TMPDIR"}) {
        const auto found = environment.find(required);
        if (found == environment.end() || !isStandardPathValue(found->second))
            fail(DrumoCodexRestrictedDriverFailure::invalidPolicy);
    }
}

// Both ends are included: with a maximum of 240, the values 1 and 240 pass, while 0, -1 and 241 do
// not.
bool limitWithin(std::int64_t value, std::int64_t maximum) { return value >= 1 && value <= maximum; }

} // namespace

NativeDrumoCodexExecutionPolicy::NativeDrumoCodexExecutionPolicy(std::filesystem::path executable,
                                                                 std::string executableSHA256,
                                                                 std::filesystem::path workingDirectory,
                                                                 Environment environment)
    : executable_(std::move(executable)), executableSHA256_(std::move(executableSHA256)),
      workingDirectory_(std::move(workingDirectory)), environment_(std::move(environment)) {
    // Reads the members, because the parameters have already been moved from. A throw here means
    // no policy object comes into being.
    validate(executable_, executableSHA256_, workingDirectory_, environment_);
}

Environment NativeDrumoCodexExecutionPolicy::explicitEnvironment() const {
    // Works on a copy, so environment() and the JSON form stay without PATH. For the executable
    // "/opt/tools/codex", PATH becomes "/opt/tools:/usr/bin:/bin".
    Environment result = environment_;
    result["PATH"] = executable_.parent_path().native() + ":/usr/bin:/bin";
    return result;
}

std::string NativeDrumoCodexExecutionPolicy::executionProfileSHA256() const {
    // The real prompt is left out, so the digest stays the same from one prompt to the next and
    // changes with the policy, the other arguments or the profile version.
    const nlohmann::json envelope{{"policy", toJSON()},
                                  {"arguments", NativeDrumoCodexCommand::arguments("")},
                                  {"profileVersion", NativeDrumoCodexCommand::profileVersion}};
    return NativeDrumoModelBytes::digest(envelope);
}

nlohmann::json NativeDrumoCodexExecutionPolicy::toJSON() const {
    // fromJSON reads these same key names, so the two must change together. This object is also
    // part of the profile digest, so renaming a key or encoding a value differently changes that
    // digest.
    return {{"executable", NativeDrumoModelBytes::encodeURL(executable_)},
            {"executableSHA256", executableSHA256_},
            {"workingDirectory", NativeDrumoModelBytes::encodeURL(workingDirectory_)},
            {"environment", environment_}};
}

NativeDrumoCodexExecutionPolicy NativeDrumoCodexExecutionPolicy::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& fields = object(json);
    auto executable = NativeDrumoModelBytes::decodeURL(required(fields, "executable"), "executable");
    auto digest = requiredString(fields, "executableSHA256");
    auto folder = NativeDrumoModelBytes::decodeURL(required(fields, "workingDirectory"), "workingDirectory");
    const auto& variables = object(required(fields, "environment"));
    // Keys are taken as they come here. The constructor call below refuses those that are not
    // allowed.
    Environment environment;
    for (const auto& [key, value] : variables.items())
        environment.emplace(key, string(value, key));
    return NativeDrumoCodexExecutionPolicy(std::move(executable), std::move(digest), std::move(folder),
                                           std::move(environment));
}

// policy_ must stay declared before systemDriver_, since members are initialized in declaration
// order and the driver's folders and environment are read from policy_. The parameter has been
// moved from by then.
NativeDrumoCodexRestrictedDriver::NativeDrumoCodexRestrictedDriver(NativeDrumoCodexExecutionPolicy policy)
    : policy_(std::move(policy)),
      systemDriver_({policy_.executable().parent_path(), "/usr/bin", "/bin"}, policy_.explicitEnvironment()) {}

std::optional<std::filesystem::path> NativeDrumoCodexRestrictedDriver::resolve(std::string_view executableNamed) {
    // An exact, case-sensitive match that does not touch the file system. Whether the file is
    // still the right one is settled in start.
    if (executableNamed != "codex") return std::nullopt;
    return policy_.executable();
}

std::string NativeDrumoCodexRestrictedDriver::executionProfileSHA256() const {
    return policy_.executionProfileSHA256();
}

// The cheap comparisons come first, so a request that breaks a rule is refused before the whole
// executable is read and hashed.
std::shared_ptr<NativeTaskExecutionProcess> NativeDrumoCodexRestrictedDriver::start(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments,
    const std::optional<std::filesystem::path>& workingDirectory, const NativeTaskExecutionLimits& limits) {
    // Compares the path text itself. Comparing path objects goes by component and would take
    // "/a//b" and "/a/b" as equal.
    if (executable.native() != policy_.executable().native()) fail(DrumoCodexRestrictedDriverFailure::invalidRequest);
    if (!workingDirectory || workingDirectory->native() != policy_.workingDirectory().native()) {
        fail(DrumoCodexRestrictedDriverFailure::invalidRequest);
    }
    // Has to come before back(), which is undefined on an empty vector.
    if (arguments.empty()) fail(DrumoCodexRestrictedDriverFailure::invalidRequest);
    const auto& prompt = arguments.back();
    if (prompt.size() > maximumPromptBytes || unicode::isBlank(prompt))
        fail(DrumoCodexRestrictedDriverFailure::invalidRequest);
    // The last argument is taken as the prompt and the full list is rebuilt around it. An added,
    // missing or reordered option makes the lists differ, so no option needs a check of its own.
    if (arguments != NativeDrumoCodexCommand::arguments(prompt))
        fail(DrumoCodexRestrictedDriverFailure::invalidRequest);
    if (!limitWithin(limits.timeoutSeconds, maximumTimeoutSeconds) ||
        !limitWithin(limits.stdoutLimitBytes, maximumOutputBytes) ||
        !limitWithin(limits.stderrLimitBytes, maximumOutputBytes)) {
        fail(DrumoCodexRestrictedDriverFailure::invalidRequest);
    }
    bool matches = false;
    // A check that could not be completed, for example after a read error, counts as a mismatch,
    // so nothing is started on an unknown result. Direct callers of pinnedExecutableStillMatches
    // see the exception instead.
    try {
        matches = pinnedExecutableStillMatches();
    } catch (...) {
        matches = false;
    }
    if (!matches) fail(DrumoCodexRestrictedDriverFailure::pinnedExecutableMismatch);
    return systemDriver_.start(executable, arguments, workingDirectory, limits);
}

bool NativeDrumoCodexRestrictedDriver::pinnedExecutableStillMatches() const {
    const char* path = policy_.executable().c_str();
    struct stat status {};
    // Looks at the path entry itself, so a symbolic link there shows up as a link and fails the
    // regular-file test below. A missing file is a plain "no", while other errors are thrown.
    if (sys::fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        throw std::system_error(errno, std::generic_category(), "status of the pinned executable");
    }
    if (!S_ISREG(status.st_mode)) return false;
    // AT_EACCESS tests with the effective user and group, where the default would use the real
    // ones.
    if (::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0) return false;
    // Opened without following a link and without blocking, and checked again once open, so
    // a file swapped in after the status was read is hashed only if it is still a regular file.
    UniqueFd file(sys::openat(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Unlike the status call above, a failure to open is not thrown but answered with false. With
    // O_NOFOLLOW this includes a link put in place since the status was read.
    if (!file) return false;
    struct stat opened {};
    if (sys::fstat(file.get(), &opened) != 0) {
        throw std::system_error(errno, std::generic_category(), "status of the pinned executable");
    }
    if (!S_ISREG(opened.st_mode)) return false;
    Sha256Hasher hasher;
    // Reading in pieces of at most 1 MiB keeps memory use the same for an executable of any size.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const auto count = sys::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            // An interrupted read delivered no bytes, so trying again neither skips nor repeats
            // part of the file in the hash.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read of the pinned executable");
        }
        if (count == 0) break;
        // Passes on only the count just read. A short read leaves older bytes in the rest of the
        // buffer, and hashing those would spoil the digest.
        hasher.update(ByteView(buffer.data(), static_cast<std::size_t>(count)));
    }
    // A plain text comparison without case folding, so the pinned digest must be spelled the way
    // hexLower writes it.
    return hexLower(hasher.finish()) == policy_.executableSHA256();
}

} // namespace tavrix
