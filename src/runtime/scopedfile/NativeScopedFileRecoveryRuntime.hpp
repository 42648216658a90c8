#pragma once
// Replacing one existing source file of a person's workspace folder with the bytes of a
// replacement file, through the product checkout's own recovery scripts. The runtime never
// reads or writes the target or the replacement: "scripts/recover_tavrix_file.py" plans and,
// with "--apply", replaces (keeping a backup and a receipt); "scripts/inspect_recovery_effect.py"
// observes the recorded attempt later. What the runtime owns is everything around them:
//   - the paths the person typed (workspace folder, relative target, replacement file);
//   - that the scripts, the modules "semantic/govern/file_recovery.py" and
//     "semantic/govern/recovery_observation.py" and the interpreter "python/bin/python3" are the
//     checkout's own single-link files (the interpreter, links resolved, inside "python/"), and
//     that the checkout is still the folder (device, inode) it was at creation;
//   - every run: "-I" "-B" <script> <arguments>, the checkout as working folder, the
//     environment exactly HOME = TMPDIR = <checkout>, LANG = C (the system driver adds its
//     PATH "/usr/bin:/bin", CI and GEMINI_CLI_TRUST_WORKSPACE), 65,536 bytes of standard
//     output, 8,192 of standard error, 10 s (30 s for applying) on the monotonic clock; a run
//     that overruns or ends unclean is refused whole (processIncomplete) and stopped;
//   - the replies, checked field by field; approvals bound to this instance and to the plan
//     digest shown; one confirmation per plan digest for the instance's life.
// Flow: prepare → confirm (reserves the digest) → commit (uses the approval up, plans again,
// applies, observes); inspect at any time. From the apply run on, commit never throws: it
// returns an outcome, and nothing unclear is reported as effectVerified. Nothing is retried.
//
// Locks: one mutex guards the approvals and reserved digests; scripts run outside it, so calls
// from several threads are safe. Every call blocks its thread while a script runs.
// Linux: standardized = the lexical form without a trailing "/"; resolving links = realpath
// (a missing tail is kept as written); executable = faccessat(X_OK, AT_EACCESS); device
// numbers are the full 64-bit st_dev.

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

class NativeTaskExecutionProcessDriver;

TAVRIX_ERROR_CASES(NativeScopedFileRecoveryFailure, unsafeProductRoot, missingOwnedRuntime, invalidSelection,
                   planRejected, malformedPacket, approvalRequired, alreadyAttempted, staleProposal,
                   observationUnavailable, processIncomplete)

// A plan shown to the person; held in memory by the caller, never stored.
struct NativeScopedFileRecoveryProposal {
    std::filesystem::path workspaceRoot;
    std::string relativeTarget;
    std::filesystem::path replacementFile;
    std::string currentSHA256;
    std::string replacementSHA256;
    std::string planDigest;
    std::int64_t targetDevice = 0;
    std::int64_t targetInode = 0;
    Uuid runtimeID;
    Uuid proposalID;

    friend bool operator==(const NativeScopedFileRecoveryProposal&, const NativeScopedFileRecoveryProposal&) = default;
};

struct NativeScopedFileRecoveryApproval {
    Uuid token;
    Uuid runtimeID;
    Uuid proposalID;
    std::string planDigest;

    friend bool operator==(const NativeScopedFileRecoveryApproval&, const NativeScopedFileRecoveryApproval&) = default;
};

struct NativeScopedFileRecoveryObservation {
    enum class Status { notFound, targetUnavailable, currentPostconditionMatches, currentPostconditionDiffers };

    Status status = Status::notFound;
    std::string planDigest;
    std::optional<std::string> recordedOutcome;
    std::optional<std::string> currentSHA256;
    bool currentPostconditionVerified = false;
    std::string observationSHA256;

    // "not_found", "target_unavailable", "current_postcondition_matches", "current_postcondition_differs".
    [[nodiscard]] static std::string_view text(Status status) noexcept;
    // Exactly those texts; anything else is nothing.
    [[nodiscard]] static std::optional<Status> parseStatus(std::string_view text) noexcept;
    friend bool operator==(const NativeScopedFileRecoveryObservation&,
                           const NativeScopedFileRecoveryObservation&) = default;
};

struct NativeScopedFileRecoveryOutcome {
    enum class Status { effectVerified, preconditionRejected, outcomeUnknown };

    Status status = Status::outcomeUnknown;
    std::string planDigest;
    std::optional<std::string> failureClass;
    std::optional<NativeScopedFileRecoveryObservation> observation;

    // "effectVerified", "preconditionRejected", "outcomeUnknown".
    [[nodiscard]] static std::string_view text(Status status) noexcept;
    [[nodiscard]] static std::optional<Status> parseStatus(std::string_view text) noexcept;
    friend bool operator==(const NativeScopedFileRecoveryOutcome&, const NativeScopedFileRecoveryOutcome&) = default;
};

class NativeScopedFileRecoveryRuntime {
  public:
    using Failure = NativeScopedFileRecoveryFailure;
    using DriverFactory = std::function<std::shared_ptr<NativeTaskExecutionProcessDriver>(const Environment&)>;
    // Waits between two looks at a running script.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::string_view recoveryScript = "recover_tavrix_file.py";
    static constexpr std::string_view observationScript = "inspect_recovery_effect.py";
    static constexpr std::string_view recoveryModule = "semantic/govern/file_recovery.py";
    static constexpr std::string_view observationModule = "semantic/govern/recovery_observation.py";
    static constexpr std::string_view interpreterPath = "python/bin/python3";
    static constexpr std::string_view observationSchema = "tavrix.recovery_observation.v1";
    static constexpr std::string_view confirmationNote = "local confirmation only; not human identity proof";
    static constexpr std::size_t stdoutLimitBytes = 65'536;
    static constexpr std::size_t stderrLimitBytes = 8'192;
    static constexpr std::size_t maximumTargetBytes = 1'024;
    static constexpr std::chrono::seconds planSeconds{10};
    static constexpr std::chrono::seconds applySeconds{30};
    static constexpr std::chrono::milliseconds pollInterval{5};

    // Throws unsafeProductRoot unless `productRoot` is an absolute existing folder other than
    // "/", reached without a link. Without a factory, runs go through the system driver.
    explicit NativeScopedFileRecoveryRuntime(const std::filesystem::path& productRoot,
                                             DriverFactory driverFactory = {});
    // For tests: the monotonic clock of the deadlines and the pause between polls.
    NativeScopedFileRecoveryRuntime(const std::filesystem::path& productRoot, DriverFactory driverFactory,
                                    std::shared_ptr<const Clock> clock, Pause pause);

    [[nodiscard]] const std::filesystem::path& productRoot() const noexcept { return productRoot_; }
    [[nodiscard]] const Uuid& runtimeID() const noexcept { return runtimeID_; }

    [[nodiscard]] NativeScopedFileRecoveryProposal prepare(const std::filesystem::path& workspaceRoot,
                                                           const std::string& relativeTarget,
                                                           const std::filesystem::path& replacementFile) const;
    // approvalRequired unless the proposal is this instance's, both flags are set and
    // `expectedDigest` is its plan digest; alreadyAttempted for a digest confirmed before.
    [[nodiscard]] NativeScopedFileRecoveryApproval confirm(const NativeScopedFileRecoveryProposal& proposal,
                                                           std::string_view expectedDigest, bool explicitConfirmation,
                                                           bool quiescentWritersConfirmed);
    [[nodiscard]] NativeScopedFileRecoveryOutcome commit(const NativeScopedFileRecoveryProposal& proposal,
                                                         const NativeScopedFileRecoveryApproval& approval);
    [[nodiscard]] NativeScopedFileRecoveryObservation inspect(const std::filesystem::path& workspaceRoot,
                                                              std::string_view planDigest) const;

  private:
    struct ProcessReply {
        std::int32_t exitCode = 0;
        std::string stdout_;
        std::string stderr_;
    };

    [[nodiscard]] ProcessReply run(std::string_view script, const std::vector<std::string>& arguments,
                                   std::chrono::seconds seconds) const;

    std::filesystem::path productRoot_;
    std::uint64_t rootDevice_ = 0;
    std::uint64_t rootInode_ = 0;
    DriverFactory driverFactory_;
    std::shared_ptr<const Clock> clock_;
    Pause pause_;
    Uuid runtimeID_;
    mutable std::mutex lock_;
    // Approval token (upper-case text) → (proposal ID, plan digest); an entry is used up once.
    std::map<std::string, std::pair<Uuid, std::string>> approved_;
    // Every plan digest ever confirmed on this instance.
    std::set<std::string> reservedDigests_;
};

} // namespace tavrix
