#pragma once
// The project responder: asks a project's read-only representative one question. The profile,
// the source of truth and the context files are read as confined, hash-checked snapshots and
// bound by digest in a binding document; the prompt goes to Codex through the broker on
// standard input (read-only sandbox, no saved session, no approval asked), and only a
// structured answer that names the same project, representative and binding digest is
// accepted, after every input has been read again unchanged. Nothing is written; the only
// lasting effect is the broker's record of the task.
//
// A call runs synchronously on the caller's thread and waits between broker polls with a
// cancellable sleep; cancelling its token cancels the broker task and throws the cancellation
// error. The service is not changed after construction; the broker is shared and, like the
// broker itself, used by one caller at a time.
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/foundation/Cancellation.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {

struct NativeProjectResponderApplicationResult {
    std::string projectID;
    std::string representativeID;
    std::string provider;
    std::string answer; // as the answer document carried it, not trimmed
    std::string bindingSHA256;
    std::string projectRootSHA256;
    std::string representativeConfigSHA256;
    std::string canonicalSOTSHA256;
    std::string questionSHA256;
    std::string taskID;
    bool sessionless = true;
    bool readOnly = true;
    bool automaticConnectionEnabled = false;

    bool operator==(const NativeProjectResponderApplicationResult&) const = default;
};

class NativeProjectResponderApplicationService final {
  public:
    // The providers a call serves, and those it explicitly does not.
    [[nodiscard]] static const std::set<std::string>& supportedProviders();
    [[nodiscard]] static const std::set<std::string>& unsupportedProviders();

    // A poll interval of 0 is kept as 1 ns.
    NativeProjectResponderApplicationService(std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker,
                                             NativeTaskExecutionLimits limits, std::uint64_t pollIntervalNanoseconds,
                                             std::optional<std::filesystem::path> sharedAgentConfigRoot);

    // Throws NativeProjectResponderApplicationError, the broker's errors, the binding writer's
    // errors, or CancellationError::cancelled.
    [[nodiscard]] NativeProjectResponderApplicationResult
    call(const std::filesystem::path& projectRoot, const std::filesystem::path& representativeConfig,
         const std::optional<std::filesystem::path>& agentRoot, const std::filesystem::path& canonicalSOT,
         const std::vector<std::filesystem::path>& contextFiles, const std::string& question,
         const std::string& provider, const CancellationToken& token = {}) const;
    // Selects the representative's profile from the project's AGENTS.md (the project's
    // "agents" folder or the shared folder), then makes the full call without context files.
    [[nodiscard]] NativeProjectResponderApplicationResult call(const std::filesystem::path& projectRoot,
                                                               const std::string& question, const std::string& provider,
                                                               const CancellationToken& token = {}) const;

    // The resolved path of a directory not named through a link as its last component; unsafePath.
    [[nodiscard]] static std::filesystem::path canonicalDirectory(const std::filesystem::path& path);

    [[nodiscard]] std::uint64_t pollIntervalNanoseconds() const noexcept { return pollIntervalNanoseconds_; }

  private:
    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker_;
    NativeTaskExecutionLimits limits_;
    std::uint64_t pollIntervalNanoseconds_;
    std::optional<std::filesystem::path> sharedAgentConfigRoot_;
};

} // namespace tavrix
