#pragma once
// Runs one Studio task to its end, through a command-line agent started by the task
// execution broker or through the local model route, and turns every outcome, every refusal
// included, into one NativeStudioTaskCompletion.
//
// Routes are the Studio's strings, compared exactly: "codex", "claude", "gemini" (command-line
// providers), "local-qwen" (the local model route); "auto" is never run.
//
// Command-line runs always need an approval: the coordinator refuses, at construction, a
// broker that has no approval authority (approvalAuthorityRequired). Without a broker it
// builds one whose authority keeps its ledger in <data root>/task-execution-approvals.
//
// Working folder: a run starts in the folder its service contract names; a contract that names
// none runs in <data root>/studio/command-line-workspace, a private folder (0700, made on first
// use, re-moded on every use, never through a link) that the approval scope names like any
// chosen folder. A run never inherits the folder the application happened to start in.
//
// State: the set of task ids whose termination was not confirmed, in memory only; while it
// is not empty no new command-line or local task is sent. Everything else lives in the stores
// it calls (attempt reservations, contracts, privacy settings). An owner thread prepares and
// confirms approvals while a worker may be inside `complete`: one mutex guards the broker and
// the unresolved set, and is never held across a poll sleep, a termination watch sleep, the
// caller's pre-launch check, the attempt reservation's wait for its lock or a local model call.
//
// A reservation still busy after its wait is its own answer (state "blocked", its own sentence):
// nothing was reserved or started and the person may send the same prompt again. Every refusal but the person's own
// cancellation is logged with its state and the error's case.

#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"
#include "runtime/localmodel/NativeStudioTokenUsage.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeStudioTaskCoordinatorError, approvalAuthorityRequired)

// Why a command-line request was not prepared: refused by a rule (blocked, with the sentence
// to show as message and a state word) or an image input on a route without image support.
TAVRIX_ERROR_CASES(NativeStudioTaskCoordinatorRequestError, blocked, capabilityUnavailable)

class NativeStudioTaskCoordinatorBlocked : public Error<NativeStudioTaskCoordinatorRequestError> {
  public:
    NativeStudioTaskCoordinatorBlocked(std::string reason, std::string state)
        : Error(NativeStudioTaskCoordinatorRequestError::blocked, std::move(reason)), state_(std::move(state)) {}
    [[nodiscard]] const std::string& reason() const noexcept { return message(); }
    [[nodiscard]] const std::string& state() const noexcept { return state_; }

  private:
    std::string state_;
};

struct NativeStudioTaskCompletion {
    std::string text;
    std::string provider; // the route string the caller passed
    std::string state;
    std::string taskID;
    std::optional<NativeTaskExecutionReceipt> receipt;       // command-line runs that reached the broker
    std::optional<NativeStudioLocalLLMReceipt> localReceipt; // local runs that reached the model runtime
    std::optional<NativeStudioTokenUsage> tokenUsage;        // always set by the coordinator

    friend bool operator==(const NativeStudioTaskCompletion&, const NativeStudioTaskCompletion&) = default;
};

class NativeStudioTaskCoordinator {
  public:
    using InformationPolicy = std::function<std::string()>;
    using CLIContractStores = std::map<NativeTaskExecutionProvider, NativeStudioCLIServiceContractStore>;

    static constexpr std::string_view localRoute = "local-qwen";
    // A run refused because another step held the attempt record past the reservation's wait:
    // nothing was reserved or sent, and the same prompt can be sent again. Its state is
    // "blocked" (a stored task keeps one of the session's states); its text tells it apart.
    static constexpr std::string_view reservationBusyLocalText =
        "다른 작업이 실행 기록을 쓰는 중이라 이번 요청은 보내지 않았습니다. 입력은 그대로 두었으니 잠시 후 다시 "
        "보내 주세요.";
    static constexpr std::string_view reservationBusyCommandLineText =
        "다른 작업이 실행 기록을 쓰는 중이라 이번 작업은 시작하지 않았습니다. 입력은 그대로 두었으니 잠시 후 다시 "
        "보내 주세요.";
    // Whether a finished task's state and text are that refusal.
    [[nodiscard]] static bool wasRefusedAsBusy(std::string_view state, std::string_view text) {
        return state == "blocked" && (text == reservationBusyLocalText || text == reservationBusyCommandLineText);
    }

    // `broker` and `localLLMRuntime` may be null: a broker with an approval authority over
    // the data root and a loopback-only runtime over the given stores are made. A given broker
    // without an approval authority is refused. A poll interval of 0 is stored as 1.
    // `informationPolicy` null means the bundle's policy block.
    NativeStudioTaskCoordinator(std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker,
                                std::shared_ptr<NativeTaskExecutionProcessDriver> driver,
                                NativePrivacyPolicyStore privacyPolicyStore,
                                NativeStudioLocalLLMContractStore localLLMContractStore,
                                std::shared_ptr<const NativeStudioLocalLLMRuntime> localLLMRuntime,
                                NativeStudioAttemptReservationStore attemptStore, CLIContractStores cliContractStores,
                                NativeTaskExecutionLimits limits, std::uint64_t pollIntervalNanoseconds,
                                std::uint64_t terminationConfirmationTimeoutNanoseconds,
                                InformationPolicy informationPolicy = nullptr);

    // Nothing when the route can be used now, else the sentence to show.
    [[nodiscard]] std::optional<std::string> availability(const std::string& provider) const;
    // The prompt as a provider receives it; the policy's and the wrapper's errors pass on.
    [[nodiscard]] std::string executionPrompt(const std::string& prompt) const;

    // Sleeps for the given time, or until the token is cancelled; true when the full time passed.
    using Sleeper = std::function<bool(std::chrono::nanoseconds, const CancellationToken&)>;
    // Fails when the caller's stored state, inputs or risk no longer hold.
    using PreLaunchCheck = std::function<void()>;

    // Replaces the real sleep between polls and termination checks (tests).
    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

    // Builds the request a later run of this task will send, binds its approval scope and keeps
    // the scope pending with the broker's approval authority (memory only). Nothing is reserved,
    // written or started. Throws NativeStudioTaskCoordinatorRequestError (blocked, with
    // NativeStudioTaskCoordinatorBlocked, or capabilityUnavailable), or the policy's, the
    // wrapper's and the binding's errors unchanged.
    [[nodiscard]] NativeTaskExecutionApprovalScope
    prepareExecutionApproval(const std::string& taskID, const std::string& prompt, const std::string& provider,
                             const std::optional<NativeTaskExecutionImageInput>& imageInput);
    // Drops the pending scope; never fails.
    void cancelExecutionApprovalPreparation(const NativeTaskExecutionApprovalScope& scope);
    // Records the grant in the approval ledger; the authority's errors pass on.
    void confirmExecutionApproval(const NativeTaskExecutionApprovalScope& scope);

    // The one entry of every Studio task. The local route goes to completeLocal; a command-line
    // route rebuilds the approved request, needs a matching grant, reserves the task's one
    // attempt, starts the provider through the broker and polls it until it ends. A started run
    // that must stop is cancelled and watched for its exit for the confirmation time; an exit
    // not seen leaves the task id unresolved. Never throws. The token is the caller's task.
    [[nodiscard]] NativeStudioTaskCompletion complete(const std::string& taskID, const std::string& prompt,
                                                      const std::string& provider,
                                                      const std::optional<NativeTaskExecutionImageInput>& imageInput,
                                                      const PreLaunchCheck& preLaunchCheck,
                                                      const CancellationToken& cancellation = {});
    // With an id: that id if it is unresolved; without: every unresolved id in ascending order.
    // The projection of the first whose exit the broker now reports (it leaves the set), or nothing.
    [[nodiscard]] std::optional<NativeStudioTaskCompletion>
    reconcileUnconfirmedTask(const std::optional<std::string>& taskID);

    // A task on the local route: contract, wrapped prompt, one reserved attempt, one call of
    // the local model runtime. Never throws. The token is the caller's task.
    [[nodiscard]] NativeStudioTaskCompletion completeLocal(const std::string& taskID, const std::string& prompt,
                                                           const CancellationToken& cancellation = {});

    static constexpr std::string_view privateWorkingFolderName = "command-line-workspace";
    // Where a command-line run starts when its contract names no folder.
    [[nodiscard]] const std::filesystem::path& privateWorkingFolder() const noexcept { return privateWorkingFolder_; }

    [[nodiscard]] const NativeTaskExecutionBrokerRuntime& broker() const noexcept { return *broker_; }
    [[nodiscard]] const NativeTaskExecutionLimits& limits() const noexcept { return limits_; }
    [[nodiscard]] std::uint64_t pollIntervalNanoseconds() const noexcept { return pollIntervalNanoseconds_; }
    [[nodiscard]] std::uint64_t terminationConfirmationTimeoutNanoseconds() const noexcept {
        return terminationConfirmationTimeoutNanoseconds_;
    }
    // A copy: a worker may change the set while the owner reads it.
    [[nodiscard]] std::set<std::string> unresolvedTaskIDs() const {
        const std::lock_guard lock(mutex_);
        return unresolvedTaskIDs_;
    }

  private:
    struct Available {
        NativeTaskExecutionProvider provider;
        NativeStudioCLIServiceContract contract;
    };
    struct Blocked {
        std::string reason;
        std::string state;
    };
    using Preflight = std::variant<Available, Blocked>;

    [[nodiscard]] Preflight preflight(const std::string& provider) const;
    [[nodiscard]] NativeStudioCLIServiceContract cliContract(NativeTaskExecutionProvider provider) const;
    [[nodiscard]] NativeTaskExecutionRequest
    executionRequest(const std::string& taskID, const std::string& prompt, const Available& available,
                     const std::optional<NativeTaskExecutionImageInput>& imageInput) const;
    [[nodiscard]] NativeStudioTaskCompletion
    completeCommandLine(const std::string& taskID, const std::string& prompt, const std::string& provider,
                        const std::optional<NativeTaskExecutionImageInput>& imageInput,
                        const PreLaunchCheck& preLaunchCheck, const CancellationToken& cancellation);
    [[nodiscard]] NativeStudioTaskCompletion stop(const std::string& taskID, const std::string& provider,
                                                  std::unique_lock<std::mutex>& lock);
    [[nodiscard]] NativeStudioTaskCompletion
    confirmTermination(const std::string& taskID, const std::string& provider,
                       std::optional<NativeTaskExecutionReceipt> initialReceipt, std::unique_lock<std::mutex>& lock);
    [[nodiscard]] std::optional<NativeTaskExecutionReceipt> currentReceipt(const std::string& taskID) const;
    [[nodiscard]] NativeStudioTaskCompletion project(const NativeTaskExecutionReceipt& receipt,
                                                     const std::string& provider) const;
    void nonCancellingSleep(std::uint64_t nanoseconds) const;
    [[nodiscard]] NativeStudioTaskCompletion refusal(const std::string& provider, const std::string& taskID,
                                                     std::string text, std::string state) const;
    // A refusal of the run, logged with its state and the error's case behind it, if any.
    [[nodiscard]] NativeStudioTaskCompletion refused(const std::string& provider, const std::string& taskID,
                                                     std::string text, std::string state,
                                                     const std::exception_ptr& error = nullptr) const;

    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker_;
    std::shared_ptr<NativeTaskExecutionProcessDriver> driver_;
    NativePrivacyPolicyStore privacyPolicyStore_;
    NativeStudioLocalLLMContractStore localLLMContractStore_;
    std::shared_ptr<const NativeStudioLocalLLMRuntime> localLLMRuntime_;
    NativeStudioAttemptReservationStore attemptStore_;
    CLIContractStores cliContractStores_;
    NativeTaskExecutionLimits limits_;
    InformationPolicy informationPolicy_;
    std::uint64_t pollIntervalNanoseconds_;
    std::uint64_t terminationConfirmationTimeoutNanoseconds_;
    std::set<std::string> unresolvedTaskIDs_;
    std::filesystem::path privateWorkingFolder_;
    mutable std::mutex mutex_;
    Sleeper sleeper_ = [](std::chrono::nanoseconds duration, const CancellationToken& token) {
        return cancellableSleep(duration, token);
    };
};

} // namespace tavrix
