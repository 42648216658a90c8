#pragma once
// The task execution broker: the one place where an approved request becomes a running
// outside command-line agent (codex, claude, gemini).
//
// start: validate → privacy mode must be off (an unreadable setting refuses too) → image
// check → replay of a known idempotency key → the program's home variable in the child's
// environment (CODEX_HOME, CLAUDE_CONFIG_DIR, GEMINI_CLI_HOME) must be unset or absolute, else
// unusableProgramHome with the sentence naming it → consume the one-time grant → resolve the
// executable → argv(for:) → start one bounded child in its own process group through the
// driver → record the task as running. Every later poll, cancel, hold or resume turns the
// process snapshot into a receipt.
//
// State lives in memory only: entries by task id and task ids by idempotency key, never
// removed while the broker lives; releasing the broker releases the processes, which ends
// every group still running. No background work: a state changes only inside a call, and
// a run ends at the latest at the first poll after its timeout (held time counts). The
// driver's deadline, which runs from the spawn, also counts as the timeout: a run the
// driver ended for its deadline is reported timedOut even before the broker's own clock
// says so.
//
// No lock: the owner serialises every call. The process objects are safe from any thread,
// and the approval ledger locks its own file. poll, cancel, receipt and
// terminationObserved may block for up to about a second while a group is being ended.

#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"
#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"
#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class NativeTaskExecutionBrokerRuntime {
  public:
    static constexpr std::size_t maximumPromptBytes = 32768;
    static constexpr std::size_t maximumStandardInputBytes = 32768;
    static constexpr std::int64_t maximumTimeoutSeconds = 86400;
    static constexpr std::int64_t maximumStreamLimitBytes = 1048576;

    // One task started by this broker.
    struct Entry {
        NativeTaskExecutionRequest request;
        NativeTaskExecutionCommand command;
        std::shared_ptr<NativeTaskExecutionProcess> process;
        WallTime startedAt;
        WallTime updatedAt;
        NativeTaskExecutionState state = NativeTaskExecutionState::running;
        std::optional<std::int32_t> exitCode; // set when a poll finishes the task
    };

    // With automaticForTests there is never an authority; with requireExplicitApproval the
    // given one, or a default authority on <data root>/task-execution-approvals (300 s grants).
    // A null clock is the system clock.
    NativeTaskExecutionBrokerRuntime(
        std::shared_ptr<NativeTaskExecutionProcessDriver> driver, std::shared_ptr<const Clock> clock = nullptr,
        NativePrivacyPolicyStore privacyPolicyStore = NativePrivacyPolicyStore(),
        NativeTaskExecutionApprovalPolicy approvalPolicy = NativeTaskExecutionApprovalPolicy::requireExplicitApproval,
        std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime> approvalAuthority = nullptr);
    NativeTaskExecutionBrokerRuntime(const NativeTaskExecutionBrokerRuntime&) = delete;
    NativeTaskExecutionBrokerRuntime& operator=(const NativeTaskExecutionBrokerRuntime&) = delete;

    // Receipt in state running, or the replayed receipt of an equal earlier start. Once the
    // process is started, the approval's receipt in the ledger is marked started (recordStart;
    // a failure there is logged and does not undo the start). A grant whose consumption was
    // written but not confirmed on disk is spent all the same, and this run goes ahead on it.
    // Throws NativeTaskExecutionBrokerError; the image check's errors pass through unchanged.
    NativeTaskExecutionReceipt start(const NativeTaskExecutionRequest& request);
    // unknownTask.
    NativeTaskExecutionReceipt poll(const std::string& taskID);
    // unknownTask, invalidTransition (already terminal).
    NativeTaskExecutionReceipt cancel(const std::string& taskID);
    // unknownTask, invalidTransition (not running, or the stop signal was not accepted).
    NativeTaskExecutionReceipt hold(const std::string& taskID);
    // unknownTask, invalidTransition (not held, or the continue signal was not accepted).
    NativeTaskExecutionReceipt resume(const std::string& taskID);
    // The receipt as recorded; the state is not advanced. unknownTask.
    [[nodiscard]] NativeTaskExecutionReceipt receipt(const std::string& taskID) const;
    // The child ended, its status is known, both streams closed and cleanup is complete.
    [[nodiscard]] bool terminationObserved(const std::string& taskID) const;

    // Binds the scope and, with an authority, keeps it pending there.
    [[nodiscard]] NativeTaskExecutionApprovalScope prepareApproval(const NativeTaskExecutionRequest& request);
    // Forward to the authority; nothing without one. A grant the authority wrote but could not
    // confirm on disk (writtenUnconfirmed) stands: logged, not thrown.
    void confirmApproval(const NativeTaskExecutionApprovalScope& scope);
    void cancelApprovalPreparation(const NativeTaskExecutionApprovalScope& scope);
    // True without an authority.
    [[nodiscard]] bool hasConfirmedApproval(const NativeTaskExecutionRequest& request) const;

    // The entry of a task id; unknownTask.
    [[nodiscard]] const Entry& lookup(const std::string& taskID) const;
    [[nodiscard]] const std::map<std::string, Entry>& entries() const noexcept { return entries_; }
    // Task ids by idempotency key.
    [[nodiscard]] const std::map<std::string, std::string>& idempotency() const noexcept { return idempotency_; }
    // Absent only for a broker built without approvals.
    [[nodiscard]] const std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime>&
    approvalAuthority() const noexcept {
        return approvalAuthority_;
    }
    [[nodiscard]] const NativePrivacyPolicyStore& privacyPolicyStore() const noexcept { return privacyPolicyStore_; }

    // The receipt of an entry from the entry and a fresh snapshot.
    [[nodiscard]] NativeTaskExecutionReceipt receipt(const Entry& entry, bool replay) const;

    // The first `limit` bytes of a stream. `text` is those bytes as UTF-8, or "" when they
    // are not valid UTF-8; when output was cut (by the driver or by the limit), an
    // incomplete character at the very end (at most 3 bytes) is left out of `text` first.
    // `capturedBytes` counts every kept byte.
    [[nodiscard]] static NativeTaskExecutionOutput output(const Bytes& bytes, std::int64_t limit, bool driverTruncated);

    // Not a validator: requests reach it after (or right before) the broker's validation,
    // which refuses every provider/profile/model combination this list does not cover.
    [[nodiscard]] static std::vector<std::string> argv(const NativeTaskExecutionRequest& request);

    // The broker's request rules; the first broken rule's error, else invalidRequest.
    static void validate(const NativeTaskExecutionRequest& request);

    // The provider's home variable in the environment `driver` gives a child, when it names no
    // folder the program can use (blank or relative); nothing for a driver that does not say.
    [[nodiscard]] static std::optional<NativeOutsideToolHomes::UnusableHome>
    unusableHome(const NativeTaskExecutionProcessDriver& driver, NativeTaskExecutionProvider provider);

  private:
    [[nodiscard]] Entry& lookupMutable(const std::string& taskID);
    [[nodiscard]] WallTime now() const;

    std::shared_ptr<NativeTaskExecutionProcessDriver> driver_;
    std::shared_ptr<const Clock> clock_;
    NativePrivacyPolicyStore privacyPolicyStore_;
    std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime> approvalAuthority_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::string> idempotency_;
};

} // namespace tavrix
