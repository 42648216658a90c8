#pragma once
// The Studio's own prompt execution, on the GUI thread: the approval of a command-line task (its
// scope prepared, kept pending, confirmed or cancelled), the run of one task on the worker pool,
// how it ended, and the staged strategy runs. The conversations, the composer's draft, the
// attached skill and the route are the conversations piece's and the saved tasks the session
// history's (both held by reference); the owner shows the notices and what the views read, and
// this piece tells it of its runs through its hooks.
// Every assignment of one of its own fields emits that field's signal, equal values included.
//
// One thing at a time: a task, a strategy run or a pending approval. Runs go through the task
// coordinator on the worker pool (the coordinator has no lock of its own: every call into it
// holds the coordinator lock); results come back in one queued call on `context`, dropped when
// it is gone. A finished run's result is journalled from its worker before it is posted.
//
// A strategy run's workflow blocks on its worker; each of its hooks hands its work to the GUI
// thread in one queued call and waits for the answer, giving up once quitting is set. A stage
// decision is a one-shot promise; whoever decides takes it out before fulfilling it.

#include "app/store/StudioTypes.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "runtime/strategy/NativeLeanIRMCIICommand.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

#include <QObject>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class StudioConversations;
class StudioSessionHistory;

// The execution approval awaiting the person (created by prompt submission and strategy
// stages; kept unchanged and handed back to the coordinator). An approval with a
// strategyRunID is a stage approval, one without a single-task approval.
struct StudioExecutionApproval {
    // The task the scope is bound for (a stage's own id for a stage approval), the exact
    // text that will be sent, and the route's raw value.
    std::string taskID;
    std::string prompt;
    std::string provider;
    std::optional<NativeTaskExecutionApprovalScope> scope;
    std::string id{};
    // The new unsaved task, or a strategy run's root task.
    NativeStudioTaskRecord record{};
    std::string requestText{};
    StudioModelRoute selected = StudioModelRoute::autoRoute;
    std::optional<NativeLeanIRMCIICommand> strategyCommand{};
    std::optional<std::string> sessionID{};
    std::optional<std::string> strategyRunID{};
    bool hasPriorStages = false;
    std::optional<NativeSkillCatalog::Selection> skillSelection{};
};

class StudioExecution : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* composerChangedNotice =
        "입력이나 대화 상태가 바뀌어 전송하지 않았습니다. 현재 내용을 확인하세요.";
    static constexpr const char* resultAndJournalLostIssue =
        "결과와 복구 기록을 저장하지 못했습니다. 앱을 닫기 전에 결과를 복사하고 저장을 다시 확인하세요.";

    enum class Field { executing, pendingApproval, latency };

    struct Hooks {
        std::function<void(std::string)> notice;
        // A task's approval waits: the stream shows it (left alone when it is already shown).
        std::function<void()> showApproval;
        // A stage's approval waits: the stream is shown.
        std::function<void()> showStage;
        std::function<void(std::string)> issue;
        // A run's end was not confirmed: the recovery gate goes up.
        std::function<void()> unconfirmed;
        // The saved tasks changed: rebuild what the views read.
        std::function<void()> project;
        // Whether a new run could start changed.
        std::function<void()> refreshAvailability;
        // The label of a task's state, shown when a run ends.
        std::function<std::string(std::string_view)> stateLabel;
        // Drops a prepared approval scope, without waiting for the coordinator here.
        std::function<void(const NativeTaskExecutionApprovalScope&)> cancelPreparation;
    };

    // `coordinator` may be absent (nothing runs); `quitting` is set by the owner at quit. The
    // saved tasks and their save queue are `history`'s; records not saved yet (a started run's)
    // or whose save failed are shown there too. A task is bound to the conversation `conversations`
    // selects when it is recorded; a refused request goes back into its composer's draft.
    StudioExecution(std::shared_ptr<NativeStudioSessionStore> sessionStore,
                    std::shared_ptr<NativeStudioTaskCoordinator> coordinator,
                    std::shared_ptr<std::mutex> coordinatorLock, std::shared_ptr<std::atomic<bool>> quitting,
                    StudioSessionHistory& history, StudioConversations& conversations, QObject& context, Hooks hooks);

    [[nodiscard]] bool isExecuting() const { return isExecuting_; }
    void setExecuting(bool executing);
    [[nodiscard]] const std::optional<StudioExecutionApproval>& pendingExecutionApproval() const {
        return pendingExecutionApproval_;
    }
    void setPendingExecutionApproval(std::optional<StudioExecutionApproval> approval);
    [[nodiscard]] const std::optional<std::string>& strategyRunID() const { return strategyRunID_; }
    void setStrategyRunID(std::optional<std::string> id) { strategyRunID_ = std::move(id); }
    // A task or strategy run is live and can be stopped.
    [[nodiscard]] bool hasExecutionTask() const { return executionTask_.has_value(); }
    // A strategy stage waits for the person's decision.
    [[nodiscard]] bool isStrategyStageWaiting() const { return strategyApprovalContinuation_.has_value(); }
    // An approval's grant is being written on a worker.
    [[nodiscard]] bool isRecordingApproval() const { return approvalBeingRecorded_; }
    [[nodiscard]] double lastProcessingLatencyMs() const { return lastProcessingLatencyMs_; }
    void setLastProcessingLatencyMs(double milliseconds);
    // The time from a record's start to its last change.
    void recordProcessingLatency(const NativeStudioTaskRecord& finished);
    // Strategy stage results still to fold into their owners.
    std::map<std::string, std::string>& strategyChildOwners() { return strategyChildOwners_; }
    std::map<std::string, NativeStudioTaskCompletion>& pendingStrategyReconciliations() {
        return pendingStrategyReconciliations_;
    }

    // The text the coordinator sends for `text` (its information policy before it, read again),
    // under the lock the store's coordinator calls share. A worker's call: the lock may be held by
    // a run, a preparation or an availability read.
    [[nodiscard]] static std::string executionPrompt(const std::shared_ptr<NativeStudioTaskCoordinator>& coordinator,
                                                     std::mutex& lock, const std::string& text);
    // The same through this execution's coordinator and lock.
    [[nodiscard]] std::string executionPrompt(const std::string& text) const {
        return executionPrompt(coordinator_, *coordinatorLock_, text);
    }
    // The text sent for a request, made on a worker, or the notice that refuses it.
    struct Wrapped {
        std::string requestText;
        std::optional<std::string> refusal;
    };
    using Wrap = std::function<Wrapped(const std::string&)>;
    // Prepares the scope of a new command-line task on a worker (the coordinator reads the
    // privacy and command-line settings, searches PATH and writes the approval) and keeps its
    // approval pending once the answer lands; busy meanwhile. With `wrap`, `requestText` is the
    // request as asked and `wrap` makes the text sent from it first, on the same worker.
    // `accepted` is told once: true when the approval waits; false, with a notice, when the
    // request was refused, the scope could not be made or the conversation, route, skill or
    // composer changed meanwhile (the prepared scope is dropped).
    void prepareApproval(const NativeStudioTaskRecord& record, const std::string& requestText,
                         StudioModelRoute selected, std::function<void(bool)> accepted = {}, Wrap wrap = {});
    // A new task's approval is being prepared on a worker.
    [[nodiscard]] bool isPreparingApproval() const { return approvalBeingPrepared_; }
    // True when the task was started or the waiting stage was released. The checks of the gate
    // on the approval itself run at once; the sent text wrapped again, a skill check and
    // recording the grant happen on a worker, so "true" means accepted: the run or the stage
    // starts when the grant is written (a mismatch found there brings the approval back).
    bool approvePendingExecutionApproval(const std::string& approvalID);
    // Drops the pending approval and its prepared scope; a stage approval also ends its run.
    void cancelPendingExecutionApproval();
    // Puts the run's own record in the session store's start record on a worker, then runs it
    // and saves the whole list after; busy from the call. The start record's folder is flushed on
    // that worker while the run starts, beside the run's attempt reservation, so the request waits
    // for one folder flush. The run is shown in its conversation at once. True when accepted; a
    // start record that cannot be written starts nothing and says the record was not saved.
    bool startPreparedExecution(const NativeStudioTaskRecord& record, const std::string& requestText,
                                StudioModelRoute selected);
    void finishExecution(const NativeStudioTaskRecord& record, const NativeStudioTaskCompletion& result);
    void cancelExecution();
    void startStrategyPreparation(const NativeStudioTaskRecord& record, StudioModelRoute selected,
                                  const NativeLeanIRMCIICommand& command,
                                  const std::optional<NativeSkillCatalog::Selection>& skillSelection,
                                  const std::filesystem::path& strategySkillURL);
    // Asks the live run to stop.
    void stopRun();
    // Waits, no longer than `wait`, until the worker of the last run started has journalled how
    // it ended (at once when no run was started); one of the quit's last records.
    void awaitRunRecord(std::chrono::milliseconds wait) const {
        if (runRecorded_.valid()) (void)runRecorded_.wait_for(wait);
    }
    // Refuses a stage waiting for the person's decision.
    void refuseWaitingStage();

  Q_SIGNALS:
    // Each emitted on every assignment of its field (changed), equal values included.
    void isExecutingChanged();
    void pendingExecutionApprovalChanged();
    void lastProcessingLatencyMsChanged();

  private:
    // Emits the field's signal.
    void changed(Field field);
    // What one strategy run holds; touched on the GUI thread only.
    struct StrategyRun {
        NativeStudioTaskRecord record;
        StudioModelRoute route = StudioModelRoute::autoRoute;
        std::optional<NativeLeanIRMCIICommand> command;
        std::optional<NativeSkillCatalog::Selection> skill;
        std::string runID;
        nlohmann::json skillSelection;
        // Written on the GUI thread, read by the run's worker when the workflow returns.
        std::mutex mutex;
        std::vector<nlohmann::json> stageResults;
        bool rootSaved = false;
    };
    // How a strategy run ended, worked out on its worker: the workflow's completion and, when
    // the root task was saved, its finished record and whether that was journalled.
    struct StrategyEnd {
        NativeStudioTaskCompletion result;
        bool rootSaved = false;
        std::optional<NativeStudioTaskRecord> finished;
        bool journalled = false;
    };

    [[nodiscard]] bool isQuitting() const { return quitting_->load(); }
    void notice(std::string text) const { hooks_.notice(std::move(text)); }
    void cancelScope(const NativeTaskExecutionApprovalScope& scope);
    // Runs a task whose record is durable; `session` is the conversation it was bound into.
    void runTask(const NativeStudioTaskRecord& record, const std::string& requestText, StudioModelRoute selected,
                 const std::optional<std::string>& session);
    // The end of a finished run: the record (journalled or not on the worker) shown at once in
    // its conversation, the run ended, then the save, which goes again until it lands while
    // another process holds the list's lock.
    void completeExecution(NativeStudioTaskRecord updated, bool journalled, std::function<void()> then);
    void endRun();
    // A prompt that was not sent goes back to where it was typed (StudioConversations::putBackDraft).
    void putBack(const std::optional<std::string>& conversation, const std::string& prompt);
    // Shows a stage's approval for `scope`, prepared on the run's worker (dropped when the run
    // has moved on).
    [[nodiscard]] std::future<bool> openStageGate(const StrategyRun& run, const std::string& stageID,
                                                  const std::string& prompt,
                                                  const NativeTaskExecutionApprovalScope& scope,
                                                  const CancellationToken& token);
    [[nodiscard]] std::future<bool> awaitStrategyApproval(const StrategyRun& run, const std::string& stageID,
                                                          const std::string& prompt,
                                                          const NativeTaskExecutionApprovalScope& scope,
                                                          const CancellationToken& token);
    void strategyRunCancelled(const std::string& runID);
    // Saves the root task before the first stage; `reply` gets nothing to run the stage, or the
    // completion that stands for it when the root could not be saved.
    void beginStrategyStage(const std::shared_ptr<StrategyRun>& run, const std::string& stageID,
                            const std::string& provider,
                            std::function<void(std::optional<NativeStudioTaskCompletion>)> reply);
    // Saves the progress record; `reply` gets the stage's completion, or a blocked one.
    void finishStrategyStage(const std::shared_ptr<StrategyRun>& run, const std::string& stageID,
                             const std::string& provider, const NativeStudioTaskCompletion& done,
                             std::function<void(NativeStudioTaskCompletion)> reply);
    void endStrategyRun(const StrategyRun& run, StrategyEnd end);

    std::shared_ptr<NativeStudioSessionStore> sessionStore_;
    std::shared_ptr<NativeStudioTaskCoordinator> coordinator_;
    // The coordinator has no lock of its own: every call into it holds this one.
    std::shared_ptr<std::mutex> coordinatorLock_;
    // Set at quit; read by workers (hooks waiting for the GUI thread give up).
    std::shared_ptr<std::atomic<bool>> quitting_;
    StudioSessionHistory& history_;
    StudioConversations& conversations_;
    QObject* context_;
    Hooks hooks_;

    bool isExecuting_ = false;
    std::optional<StudioExecutionApproval> pendingExecutionApproval_;
    std::optional<std::string> strategyRunID_;
    std::optional<std::promise<bool>> strategyApprovalContinuation_;
    std::optional<CancellationSource> executionTask_;
    // Ready once the worker of the last run started has journalled its end (or given up).
    std::shared_future<void> runRecorded_;
    bool approvalBeingRecorded_ = false;
    bool approvalBeingPrepared_ = false;
    double lastProcessingLatencyMs_ = 0;
    std::map<std::string, std::string> strategyChildOwners_;
    std::map<std::string, NativeStudioTaskCompletion> pendingStrategyReconciliations_;
};

} // namespace tavrix
