#pragma once
// Runs exactly one approved model attempt: the restricted Codex agent, started through the
// task execution broker only after
//   - a person confirmed the exact run (prepareApproval → confirmApproval; the broker
//     spends that grant when it starts the process),
//   - an outside authority authorized the exact context twice with the same reference,
//   - the execution profile was checked three times and the approval twice,
// with every step after the reservation journalled before it becomes visible. The attempt
// succeeds only once the verifier's canonical {"artifact","review"} output passed the
// check for the attempt's role and the journal accepted the "verified_succeeded" event.
//
// One instance serves one attempt: once begin accepted a request, every later begin must
// carry the same request (it then only reads the snapshot). A refusal before acceptance
// (no collaborator, no confirmed approval, no authorization) leaves nothing journalled and
// begin open to a retry. Closed states are never left and the runtime is never reset.
//
// Locking: one non-recursive mutex per instance, held for the whole of every operation,
// collaborator calls included (they must not call back). Nothing runs in the background:
// the owner polls. The broker is built over the driver with the privacy settings file of
// the data root and explicit approval (the given approval authority or the broker's own).

#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"
#include "runtime/drumo/NativeDrumoModelAttemptRequest.hpp"
#include "runtime/foundation/Clock.hpp"

#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

class NativeDrumoModelAttemptRuntime final {
  public:
    static constexpr std::string_view actionID = "ACT_DRUMO_PELLIX_COLLECTIVE_PROVIDER_EXECUTE";
    static constexpr std::string_view permissionID = "drumo.pellix.collective.provider-execution";
    static constexpr std::int64_t maximumAttempt = 1000000;
    static constexpr std::size_t maximumPromptBytes = 32768;
    static constexpr std::int64_t maximumTimeoutSeconds = 240;
    static constexpr std::int64_t maximumOutputBytes = 65536;
    static constexpr std::size_t maximumCanonicalOutputBytes = 65536;
    static constexpr std::string_view verifiedModel = "gpt-6-astra";

    // `driver` is one object that starts processes and names the execution profile in force.
    // A null clock is the system clock. Never fails.
    template <class Driver>
    requires std::derived_from<Driver, NativeTaskExecutionProcessDriver> &&
        std::derived_from<Driver, NativeDrumoExecutionProfileSource>
        NativeDrumoModelAttemptRuntime(
            std::shared_ptr<Driver> driver, std::shared_ptr<NativeDrumoModelAttemptAuthority> authority,
            std::shared_ptr<NativeDrumoModelAttemptJournal> journal,
            std::shared_ptr<NativeDrumoModelOutputVerifier> verifier,
            std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime> approvalAuthority = nullptr,
            std::shared_ptr<const Clock> clock = nullptr)
        : NativeDrumoModelAttemptRuntime(std::shared_ptr<NativeTaskExecutionProcessDriver>(driver),
                                         std::shared_ptr<const NativeDrumoExecutionProfileSource>(driver),
                                         std::move(authority), std::move(journal), std::move(verifier),
                                         std::move(approvalAuthority), std::move(clock)) {}

    NativeDrumoModelAttemptRuntime(const NativeDrumoModelAttemptRuntime&) = delete;
    NativeDrumoModelAttemptRuntime& operator=(const NativeDrumoModelAttemptRuntime&) = delete;

    // The scope a person approves before begin. invalidTransition once a request was
    // accepted; the task's and the binding's errors pass through.
    [[nodiscard]] NativeTaskExecutionApprovalScope prepareApproval(const NativeDrumoModelAttemptRequest& request);
    // Records the person's approval of `scope`, which must be the request's own scope
    // (else the approval authority's scopeMismatch, nothing confirmed).
    void confirmApproval(const NativeTaskExecutionApprovalScope& scope, const NativeDrumoModelAttemptRequest& request);
    // Withdraws a prepared, unconfirmed scope. Never fails.
    void cancelApprovalPreparation(const NativeTaskExecutionApprovalScope& scope);

    // Reserves, authorizes and launches the attempt (state running).
    NativeDrumoModelAttemptSnapshot begin(const NativeDrumoModelAttemptRequest& request);
    // Follows the process until its end is observed in full, then verifies the output.
    NativeDrumoModelAttemptSnapshot poll();
    // Stops a running attempt.
    NativeDrumoModelAttemptSnapshot cancel();
    [[nodiscard]] NativeDrumoModelAttemptSnapshot snapshot() const;

    // The broker the attempt runs through (for inspection).
    [[nodiscard]] const NativeTaskExecutionBrokerRuntime& broker() const noexcept { return broker_; }

    // Bytes of 1...65,536 valid UTF-8 holding exactly {"artifact": object, "review": R}, R
    // being null for the pattern analyst and {"verdict", "issues"} for the evidence reviewer
    // (a verdict other than "accept" needs at least one non-blank issue). Text nested deeper
    // than the platform reader's 512 levels is not JSON here.
    [[nodiscard]] static bool validCanonicalOutput(ByteView bytes, NativeDrumoPellixReviewRole role);

  private:
    NativeDrumoModelAttemptRuntime(std::shared_ptr<NativeTaskExecutionProcessDriver> driver,
                                   std::shared_ptr<const NativeDrumoExecutionProfileSource> profileSource,
                                   std::shared_ptr<NativeDrumoModelAttemptAuthority> authority,
                                   std::shared_ptr<NativeDrumoModelAttemptJournal> journal,
                                   std::shared_ptr<NativeDrumoModelOutputVerifier> verifier,
                                   std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime> approvalAuthority,
                                   std::shared_ptr<const Clock> clock);

    [[nodiscard]] WallTime now() const;
    [[nodiscard]] NativeDrumoModelAttemptSnapshot snapshotLocked() const;
    [[nodiscard]] NativeTaskExecutionRequest executionTask(const NativeDrumoModelAttemptRequest& request) const;
    [[nodiscard]] bool terminationObservedLocked(const std::string& attemptID) const;
    [[nodiscard]] NativeDrumoModelAttemptEvent eventLocked(NativeDrumoModelAttemptState state, std::string phase) const;

    [[noreturn]] void blockLocked(NativeDrumoModelAttemptError error);
    [[noreturn]] void blockAfterReservationLocked(std::string_view phase, std::exception_ptr error);
    [[noreturn]] void blockAfterReservationLocked(std::string_view phase, NativeDrumoModelAttemptError error);
    void profileRecheckLocked(std::string_view phase);
    [[noreturn]] void appendProcessStartFailureLocked();
    void appendTerminalLocked(const NativeTaskExecutionReceipt& receipt, NativeDrumoModelAttemptState state,
                              std::string_view phase);
    NativeDrumoModelAttemptSnapshot verifyAndPublishLocked(const NativeDrumoModelAttemptRequest& request,
                                                           const std::string& requestDigest,
                                                           const NativeTaskExecutionReceipt& processReceipt);
    [[noreturn]] void refuseVerificationLocked(const NativeTaskExecutionReceipt& receipt, std::string_view phase);

    mutable std::mutex lock_;
    NativeTaskExecutionBrokerRuntime broker_;
    std::shared_ptr<const NativeDrumoExecutionProfileSource> executionProfileSource_;
    std::shared_ptr<NativeDrumoModelAttemptAuthority> authority_;
    std::shared_ptr<NativeDrumoModelAttemptJournal> journal_;
    std::shared_ptr<NativeDrumoModelOutputVerifier> verifier_;
    std::shared_ptr<const Clock> clock_;

    std::optional<NativeDrumoModelAttemptRequest> request_;
    std::optional<std::string> requestDigest_;
    std::optional<NativeDrumoModelAttemptContext> context_;
    std::optional<NativeDrumoPellixExistingAuthorization> authorization_;
    NativeDrumoModelAttemptState state_ = NativeDrumoModelAttemptState::idle;
    std::optional<NativeTaskExecutionReceipt> processReceipt_;
    std::optional<NativeDrumoModelAttemptReceipt> verifiedReceipt_;
    std::optional<Bytes> canonicalOutput_;
    bool processStarted_ = false;
    std::optional<NativeDrumoModelAttemptState> awaitingTermination_;
};

} // namespace tavrix
