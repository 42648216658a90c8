#pragma once
// Pins the Codex agent for Drumo work to one executable (path and SHA-256 of its bytes), one
// working folder and a whitelisted environment, and offers a broker process driver that
// starts nothing else: only the pinned executable, only with the restricted argument list,
// only in the pinned folder, only within tight limits, and only after the executable's
// bytes were hashed again and still match. It offers no start with standard input.
//
// The execution-profile digest binds the policy, the argument list for an empty prompt and
// the profile version into one value that approvals and attempt requests quote.
//
// Stateless beyond its policy: every start is checked anew, and may run on any thread. The
// child's environment is the policy's variables, PATH (the executable's folder, "/usr/bin",
// "/bin") and the two the system driver adds ("CI", "GEMINI_CLI_TRUST_WORKSPACE"); nothing of
// our own environment is passed on. A change of the file between the check and the spawn is
// not detected.

#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"
#include "runtime/drumo/NativeDrumoModelAttemptRequest.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeDrumoCodexRestrictedDriverError, invalidPolicy, invalidRequest, pinnedExecutableMismatch)

// Exists only in valid form: made from its four fields or decoded, it is checked first and
// refused with invalidPolicy. JSON: "executable" and "workingDirectory" as file URL text,
// "executableSHA256", "environment" as an object.
class NativeDrumoCodexExecutionPolicy {
  public:
    // "HOME", "CODEX_HOME" and "TMPDIR" are required absolute standard paths; "LANG" and
    // "LC_ALL" are optional and free apart from NUL.
    static constexpr std::array<std::string_view, 5> allowedKeys{"HOME", "CODEX_HOME", "TMPDIR", "LANG", "LC_ALL"};

    NativeDrumoCodexExecutionPolicy(std::filesystem::path executable, std::string executableSHA256,
                                    std::filesystem::path workingDirectory, Environment environment);

    [[nodiscard]] const std::filesystem::path& executable() const noexcept { return executable_; }
    [[nodiscard]] const std::string& executableSHA256() const noexcept { return executableSHA256_; }
    [[nodiscard]] const std::filesystem::path& workingDirectory() const noexcept { return workingDirectory_; }
    [[nodiscard]] const Environment& environment() const noexcept { return environment_; }

    // The environment with "PATH" = the executable's folder, "/usr/bin" and "/bin".
    [[nodiscard]] Environment explicitEnvironment() const;
    // Digest of {"policy", "arguments" (for an empty prompt), "profileVersion"}.
    [[nodiscard]] std::string executionProfileSHA256() const;

    bool operator==(const NativeDrumoCodexExecutionPolicy&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    // A missing key or a wrong type is a JSONDecodingError; well-formed but invalid values
    // are invalidPolicy.
    [[nodiscard]] static NativeDrumoCodexExecutionPolicy fromJSON(const nlohmann::json& json);

  private:
    std::filesystem::path executable_;
    std::string executableSHA256_;
    std::filesystem::path workingDirectory_;
    Environment environment_;
};

class NativeDrumoCodexRestrictedDriver final : public NativeTaskExecutionProcessDriver,
                                               public NativeDrumoExecutionProfileSource {
  public:
    static constexpr std::size_t maximumPromptBytes = 32768;
    static constexpr std::int64_t maximumTimeoutSeconds = 240;
    static constexpr std::int64_t maximumOutputBytes = 65536;

    explicit NativeDrumoCodexRestrictedDriver(NativeDrumoCodexExecutionPolicy policy);

    [[nodiscard]] const NativeDrumoCodexExecutionPolicy& policy() const noexcept { return policy_; }

    // The pinned executable for exactly "codex"; nothing for every other name.
    [[nodiscard]] std::optional<std::filesystem::path> resolve(std::string_view executableNamed) override;
    [[nodiscard]] std::string executionProfileSHA256() const override;
    // invalidRequest for anything the policy or profile does not allow, then
    // pinnedExecutableMismatch when the file is no longer the pinned one; the system
    // driver's own errors pass through unchanged.
    [[nodiscard]] std::shared_ptr<NativeTaskExecutionProcess>
    start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
          const std::optional<std::filesystem::path>& workingDirectory,
          const NativeTaskExecutionLimits& limits) override;

    // Whether the executable is still a regular file (a final link is not followed) that we
    // may execute and whose bytes hash to the pinned digest. Read errors are thrown.
    [[nodiscard]] bool pinnedExecutableStillMatches() const;

  private:
    NativeDrumoCodexExecutionPolicy policy_;
    NativeSystemTaskExecutionProcessDriver systemDriver_;
};

} // namespace tavrix
