#pragma once
// The Studio's agent workflow session, on the GUI thread: the one live run (nothing of it is
// saved here), the copies the views read of it (role states, persistence issue, acceptance,
// artifact and risk receipts), the risk observations the person made, the saved runs, the side
// conversations of the run, and the workflow worker that does the run's journal work.
//
// The worker is one thread: its jobs run in the order they were started, and quitting waits for
// it (up to `quitWaitMs`). A step holds the run on the worker until its answer; meanwhile
// `agentWorkflowOperationBusy` holds and the GUI thread reads only the copies. Every answer comes
// back in one queued call tied to this object: once it is gone (with its owner) the answer is
// dropped. The jobs of a role's execution run on the GUI thread, one queued call each, and the
// executions waited for are looked at after each of them, in the order they were awaited.
//
// Every assignment of a field emits its signal, equal values included. The owner is asked through
// its hooks whether the Studio is busy elsewhere (its saved tasks being restored or not restored, a
// prompt's run, an execution approval waiting) and which conversation is selected.

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "runtime/workflow/NativeAgentWorkflowRuntime.hpp"

#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {

class StudioSessionHistory;

// The per-role side conversations of a live agent workflow run. Each operation ends by calling
// `done` on the GUI thread, at once or later, with nothing or the failure.
class StudioSideConversationAdapter {
  public:
    using Done = std::function<void(std::exception_ptr)>;
    virtual ~StudioSideConversationAdapter() = default;
    // Takes the role's side conversation for one execution of the approved scope.
    virtual void claim(const std::string& roleID, const std::string& scopeDigest, Done done) = 0;
    // Tells the role's side conversation how the execution ended.
    virtual void finish(const std::string& roleID, const NativeStudioTaskCompletion& completion, Done done) = 0;
    // The roles to run, from each role's dispatch packet in its side conversation.
    virtual void roles(const NativeAgentWorkflowPlan& plan,
                       std::function<void(std::vector<NativeAgentWorkflowRole>, std::exception_ptr)> done) = 0;
    // Sends the role's stored completion to its side conversation again.
    virtual void reconcile(const std::string& roleID, Done done) = 0;
    // Role id to side-conversation id, as the person entered them.
    [[nodiscard]] virtual const std::map<std::string, std::string>& roleSides() const = 0;

    // One command of the side-conversation mailbox (argument texts) to its reply bytes.
    using Transport = std::function<Bytes(const std::vector<std::string>&)>;
    // Makes the adapter of one run: its main conversation, the side conversation of each role.
    using Factory = std::function<std::shared_ptr<StudioSideConversationAdapter>(
        const std::string& runID, const std::string& mainID, const std::map<std::string, std::string>& roleSides,
        Transport transport)>;
};

class StudioWorkflowSession : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* agentWorkflowCatalogReadIssue =
        "저장된 역할 실행 목록을 읽지 못했습니다. 원본을 보존했습니다.";
    static constexpr const char* agentWorkflowCatalogBusyIssue =
        "다른 작업이 역할 실행 기록을 쓰고 있어 저장된 목록을 아직 읽지 못했습니다. 잠시 후 다시 확인하세요.";
    // The saved runs as the journal listed them; nothing when it could not, `busy` when that was
    // because another operation held the journal for the whole wait.
    struct SavedRuns {
        std::optional<std::vector<std::string>> runIDs;
        bool busy = false;
    };
    static constexpr const char* sideConversationFinishIssue =
        "실행 결과는 역할 원장에 보존됐지만 사이드 원장 반영은 미확인입니다. 실행하지 말고 결과만 다시 결속하세요.";
    static constexpr const char* unconfirmedSideText =
        "Execution outcome could not be durably confirmed; inspect workflow journal.";
    static constexpr int quitWaitMs = 5000;

    enum class Field {
        states,
        persistenceIssue,
        acceptanceReceipts,
        artifactReceipts,
        riskReceipts,
        savedRunIDs,
        catalogIssue,
        operationBusy,
        sideConversationIssue,
    };

    struct Hooks {
        // A prompt's run is live.
        std::function<bool()> executing;
        // An execution approval waits for the person.
        std::function<bool()> approvalPending;
        // The conversation selected now.
        std::function<std::optional<std::string>()> activeChatSessionId;
    };

    struct Collaborators {
        // The coordinator the runs' roles execute through.
        std::shared_ptr<NativeStudioTaskCoordinator> taskCoordinator;
        // Where runs and the editable plan draft are kept.
        NativeAgentWorkflowJournal journal;
        // The skill sources of the runs, asked on the GUI thread or the workflow worker.
        std::function<std::vector<NativeSkillCatalog::Source>()> skillSources;
        // Makes the side conversations of a run (absent: connecting them is refused).
        StudioSideConversationAdapter::Factory sideConversationFactory;
    };

    // While `history` restores the saved tasks (or after its restoration failed) the run is left alone.
    StudioWorkflowSession(Collaborators collaborators, StudioSessionHistory& history, Hooks hooks,
                          QObject* parent = nullptr);
    // The worker's journal writes finish; one stuck past the bound is left to the process's end
    // rather than holding the window.
    ~StudioWorkflowSession() override;

    // A run being built or restored finishes its journal write; its answer is not waited for.
    void applicationWillQuit();

    [[nodiscard]] const std::map<std::string, std::string>& agentWorkflowStates() const { return agentWorkflowStates_; }
    [[nodiscard]] const std::optional<std::string>& agentWorkflowPersistenceIssue() const {
        return agentWorkflowPersistenceIssue_;
    }
    [[nodiscard]] const std::map<std::string, NativeAgentAcceptanceReceipt>& agentWorkflowAcceptanceReceipts() const {
        return agentWorkflowAcceptanceReceipts_;
    }
    [[nodiscard]] const std::map<std::string, NativeArtifactVerificationReceipt>&
    agentWorkflowArtifactReceipts() const {
        return agentWorkflowArtifactReceipts_;
    }
    [[nodiscard]] const std::map<std::string, NativeAgentRiskReceipt>& agentWorkflowRiskReceipts() const {
        return agentWorkflowRiskReceipts_;
    }
    [[nodiscard]] const std::vector<std::string>& savedAgentWorkflowRunIDs() const { return savedAgentWorkflowRunIDs_; }
    [[nodiscard]] const std::optional<std::string>& agentWorkflowCatalogIssue() const {
        return agentWorkflowCatalogIssue_;
    }
    [[nodiscard]] const std::optional<std::string>& sideConversationIssue() const { return sideConversationIssue_; }
    [[nodiscard]] const std::shared_ptr<NativeAgentWorkflowRuntime>& agentWorkflow() const { return agentWorkflow_; }
    // Where runs and the editable plan draft are kept; a value that touches no file until asked.
    [[nodiscard]] const NativeAgentWorkflowJournal& agentWorkflowJournal() const { return collaborators_.journal; }
    [[nodiscard]] const std::shared_ptr<StudioSideConversationAdapter>& sideConversations() const {
        return sideConversations_;
    }
    // The side conversations of the live run (what connecting them ends with).
    void setSideConversations(std::shared_ptr<StudioSideConversationAdapter> adapter);
    [[nodiscard]] bool sideConnectionBusy() const { return sideConnectionBusy_; }
    // Reads each role from its side conversation, then installs the plan's run with them; refused
    // when the live run or the selected conversation changed meanwhile. `done` gets the failure.
    void connectSideConversations(ByteView planJSON, const std::string& mainID,
                                  const std::map<std::string, std::string>& roleSides,
                                  StudioSideConversationAdapter::Transport transport,
                                  std::function<void(std::exception_ptr)> done);
    // Sends a role's kept result to its side conversation again; clears the side issue on success.
    void reconcileSideConversation(const std::string& roleID, std::function<void(std::exception_ptr)> done);

    // The Studio may not start other work: a step holds the run, a role runs or awaits approval.
    [[nodiscard]] bool agentWorkflowBusy() const;

    // Installs a new run; refused while busy or while the live run has a role not finished.
    void configureAgentWorkflow(const std::string& runID, const std::string& goal,
                                std::vector<NativeAgentWorkflowRole> roles,
                                std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake);
    void restoreAgentWorkflow(const std::string& runID);
    // The same off the GUI thread: the run is built (its journal read and checkpoint written) and
    // the saved runs listed on the one ordered workflow worker; the gate is checked before and
    // again when the answer comes back. `done` gets one answer on the GUI thread (none once the
    // session is gone); while one is out `agentWorkflowOperationBusy` holds and another is refused.
    void registerAgentWorkflow(NativeAgentWorkflowPlan plan, std::function<void(std::exception_ptr)> done);
    void restoreAgentWorkflow(std::string runID, std::function<void(std::exception_ptr)> done);
    // Also while a role's end or a risk stop is being written on the workflow worker.
    [[nodiscard]] bool agentWorkflowOperationBusy() const {
        return agentWorkflowOperationBusy_ || agentWorkflowSavesPending_ > 0;
    }
    // The workflow worker: one thread, its jobs run in the order they were started.
    [[nodiscard]] QThreadPool& agentWorkflowWorker() const { return *agentWorkflowWorker_; }
    // Never throws: an unreadable catalog empties the list and sets the catalog issue.
    void refreshSavedAgentWorkflows();
    // The same, read on the workflow worker; a list set meanwhile (a run installed) is newer
    // than its answer, which is then dropped.
    void reloadSavedAgentWorkflows();
    // The candidate's registered replacement becomes the live run: the gate is checked here, the
    // journal is read and the run built on a worker, the journal is read once more on a worker
    // and the run installed only when both reads and the gate still agree. `done` gets one answer
    // on the GUI thread (none once the session is gone).
    void recoverRegisteredAgentWorkflowReplacement(Bytes sourcePlanJSON, Bytes candidatePlanJSON,
                                                   NativeAgentWorkflowReplacementReview review,
                                                   std::function<void(std::exception_ptr)> done);
    // Repair of a replacement publication interrupted between its link and unlink: the selection
    // check runs here, the journal's work on a worker; `done` gets one answer on the GUI thread.
    void
    reviewAgentWorkflowPublicationRepair(Bytes sourcePlanJSON, Bytes candidatePlanJSON,
                                         NativeAgentWorkflowReplacementReview review, std::string temporaryLeaf,
                                         std::function<void(Outcome<NativeAgentWorkflowPublicationRepairReview>)> done);
    // Returns the candidate's checkpoint; leaves the selection as it is.
    void repairAgentWorkflowPublication(Bytes sourcePlanJSON, Bytes candidatePlanJSON,
                                        NativeAgentWorkflowReplacementReview review,
                                        NativeAgentWorkflowPublicationRepairReview confirmedReview,
                                        std::string confirmationCheckpointSHA256,
                                        std::function<void(Outcome<NativeAgentWorkflowCheckpoint>)> done);
    // Passes when the live run is exactly the source plan (role order aside); changes nothing.
    void requireAgentWorkflowReplacementRepairSelection(ByteView sourcePlanJSON,
                                                        const NativeAgentWorkflowReplacementReview& review);
    // Prepares a role on the calling thread (its skill re-read, hashing and checkpoint write included).
    NativeTaskExecutionApprovalScope prepareAgentRole(const std::string& roleID);

    // What "입력 검토" shows: the prepared scope and the exact input it binds.
    struct PreparedAgentRole {
        NativeTaskExecutionApprovalScope scope;
        std::string input;
    };
    // The live run's journal steps off the GUI thread. Each runs with the run on the workflow
    // worker (the skill documents re-read and hashed, the checkpoint written there); the run's
    // states, persistence issue and risk receipts are copied there and published, then `done`
    // gets its answer, in one queued call (none once the session is gone). While a step is out
    // `agentWorkflowOperationBusy` holds and the GUI thread leaves the run alone: another step, an
    // install, an execution and a role's risk, acceptance or artifact change are refused. A step
    // is refused while a role of the run is running (its jobs use the run on the GUI thread).
    void prepareAgentRole(std::string roleID, std::function<void(Outcome<PreparedAgentRole>)> done);
    void cancelAgentRolePreparation(std::string roleID, std::function<void(std::exception_ptr)> done);
    // The value is whether the role's end was confirmed.
    void reconcileAgentRole(std::string roleID, std::function<void(Outcome<bool>)> done);
    // Asks the role's execution to stop; touches no file, so it runs here. Refused while a step is out.
    // How the role ended is recorded in the run here and written on the workflow worker, in
    // order; `agentWorkflowOperationBusy` holds until the write's answer, which fulfils the
    // execution's `done` (the write's failure included).
    void cancelAgentRoleExecution(const std::string& roleID);
    NativeAgentRiskReceipt setAgentRoleRiskObservation(const std::string& roleID,
                                                       std::optional<NativeAgentRiskObservation> observation);
    // The stop is asked here; its checkpoint is written on the workflow worker and `saved` gets
    // the write's failure (nullptr when it landed) in one queued call (none once the session is gone).
    NativeAgentRiskReceipt requestAgentRoleRiskStop(const std::string& roleID,
                                                    std::function<void(std::exception_ptr)> saved = nullptr);
    NativeAgentAcceptanceReceipt
    evaluateAgentRoleAcceptance(const std::string& roleID,
                                const std::map<std::string, NativeAgentAcceptanceObservation>& observations);

    // Executes an approved role; `done` gets the completion or the failure on the GUI thread.
    void approveAndExecuteAgentRole(const std::string& roleID, const std::string& scopeDigest,
                                    std::function<void(Outcome<NativeStudioTaskCompletion>)> done);
    using ArtifactReader = std::function<NativeArtifactVerificationReceipt(
        const NativeAgentAcceptanceContract&, const std::filesystem::path&,
        const NativeArtifactVerificationRuntime::SelectedPaths&)>;
    using InputSnapshotReader = std::function<NativeArtifactInputSnapshot(
        const NativeAgentAcceptanceContract&, const std::filesystem::path&,
        const NativeArtifactVerificationRuntime::SelectedPaths&, const std::vector<std::string>&)>;
    // Reads a finished role's files on a worker and checks them against its acceptance contract;
    // with a snapshot reader the values are frozen as inputs of the roles bound to them.
    void verifyAgentRoleArtifacts(const std::string& roleID, const std::string& expectedAcceptanceSHA256,
                                  const std::filesystem::path& root,
                                  const NativeArtifactVerificationRuntime::SelectedPaths& selectedPaths,
                                  ArtifactReader reader, InputSnapshotReader inputSnapshotReader,
                                  std::function<void(Outcome<NativeArtifactVerificationReceipt>)> done);
    void invalidateAgentRoleArtifacts(const std::string& roleID);
    // Starting other work invalidates the artifact observations of the run.
    void invalidateAllArtifactObservations();

  Q_SIGNALS:
    void agentWorkflowStatesChanged();
    void agentWorkflowPersistenceIssueChanged();
    void agentWorkflowAcceptanceReceiptsChanged();
    void agentWorkflowArtifactReceiptsChanged();
    void agentWorkflowRiskReceiptsChanged();
    void savedAgentWorkflowRunIDsChanged();
    void agentWorkflowCatalogIssueChanged();
    void agentWorkflowOperationBusyChanged();
    void sideConversationIssueChanged();

  private:
    [[nodiscard]] bool restoring() const;
    [[nodiscard]] bool executing() const { return hooks_.executing && hooks_.executing(); }
    [[nodiscard]] bool approvalPending() const { return hooks_.approvalPending && hooks_.approvalPending(); }
    [[nodiscard]] std::optional<std::string> activeChatSessionId() const {
        return hooks_.activeChatSessionId ? hooks_.activeChatSessionId() : std::nullopt;
    }
    // Emits the field's signal; `operationBusy` when agentWorkflowOperationBusy flips.
    void changed(Field field);
    void requireStudioIdle() const;
    void requireRestored() const;
    // Made on the GUI thread; builds a run on whichever thread calls it.
    using AgentWorkflowMaker = std::function<std::shared_ptr<NativeAgentWorkflowRuntime>(
        const std::string& runID, const std::string& goal, std::vector<NativeAgentWorkflowRole> roles,
        std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake, bool requireExistingCheckpoint)>;
    [[nodiscard]] AgentWorkflowMaker agentWorkflowMaker();
    void requireAgentWorkflowReplaceable() const;
    // Builds a run on the workflow worker and installs it when its answer is back; `stillWanted`
    // (when given) is asked then, before the run is installed: false refuses it with notReady.
    void startAgentWorkflowInstall(std::function<std::shared_ptr<NativeAgentWorkflowRuntime>()> build,
                                   std::function<void(std::exception_ptr)> done,
                                   std::function<bool()> stillWanted = {});
    void setSavedAgentWorkflows(SavedRuns saved);
    void setAgentWorkflowOperationBusy(bool busy);
    void countAgentWorkflowSave(int change);
    // What the GUI thread shows of the live run, copied where the run was last changed.
    struct AgentWorkflowCopies {
        std::map<std::string, std::string> states;
        std::optional<std::string> persistenceIssue;
        std::map<std::string, NativeAgentRiskReceipt> riskReceipts;
    };
    [[nodiscard]] static AgentWorkflowCopies agentWorkflowCopies(const NativeAgentWorkflowRuntime& runtime);
    void publishAgentWorkflow(AgentWorkflowCopies copies);
    template <class T>
    void runAgentWorkflowStep(std::function<T(NativeAgentWorkflowRuntime&)> step, std::function<void(Outcome<T>)> done);
    // Input snapshots invalidated while a step held the run, dropped when it comes back.
    void invalidateInputSnapshot(const std::string& roleID);
    void applyPendingInputInvalidations();
    [[nodiscard]] std::shared_ptr<NativeAgentWorkflowRuntime>
    makeAgentWorkflow(const std::string& runID, const std::string& goal, std::vector<NativeAgentWorkflowRole> roles,
                      std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake, bool requireExistingCheckpoint);
    void installAgentWorkflow(std::shared_ptr<NativeAgentWorkflowRuntime> runtime);
    void installAgentWorkflow(std::shared_ptr<NativeAgentWorkflowRuntime> runtime, SavedRuns savedRuns);
    void agentWorkflowChanged(const std::shared_ptr<NativeAgentWorkflowRuntime>& runtime);
    void requireReplacementGate(const NativeAgentWorkflowReplacementReview& review) const;
    void setAgentWorkflowArtifactReceipts(std::map<std::string, NativeArtifactVerificationReceipt> receipts);
    void setAgentWorkflowRiskReceipts(std::map<std::string, NativeAgentRiskReceipt> receipts);
    void setAgentWorkflowAcceptanceReceipts(std::map<std::string, NativeAgentAcceptanceReceipt> receipts);
    void setSideConversationIssue(std::optional<std::string> issue);
    void awaitAgentExecution(std::shared_ptr<std::future<NativeStudioTaskCompletion>> future,
                             std::function<void(Outcome<NativeStudioTaskCompletion>)> done);
    void pollAgentExecutions();

    Collaborators collaborators_;
    StudioSessionHistory& history_;
    Hooks hooks_;

    std::map<std::string, std::string> agentWorkflowStates_;
    std::optional<std::string> agentWorkflowPersistenceIssue_;
    std::map<std::string, NativeAgentAcceptanceReceipt> agentWorkflowAcceptanceReceipts_;
    std::map<std::string, NativeArtifactVerificationReceipt> agentWorkflowArtifactReceipts_;
    std::map<std::string, std::string> artifactReadTokens_;
    std::map<std::string, std::string> artifactReadGenerations_;
    std::map<std::string, NativeAgentRiskReceipt> agentWorkflowRiskReceipts_;
    // Shared with the risk-observation closure of every run the session makes.
    std::shared_ptr<std::map<std::string, NativeAgentRiskObservation>> agentWorkflowRiskObservations_ =
        std::make_shared<std::map<std::string, NativeAgentRiskObservation>>();
    std::vector<std::string> savedAgentWorkflowRunIDs_;
    std::uint64_t savedAgentWorkflowsGeneration_ = 0; // each list set counts one
    std::optional<std::string> agentWorkflowCatalogIssue_;
    std::shared_ptr<NativeAgentWorkflowRuntime> agentWorkflow_;
    std::shared_ptr<StudioSideConversationAdapter> sideConversations_;
    std::optional<std::string> sideConversationIssue_;
    bool sideConnectionBusy_ = false;
    bool agentWorkflowOperationBusy_ = false; // a step holds the run on the worker
    int agentWorkflowSavesPending_ = 0;
    std::set<std::string> pendingInputInvalidations_;
    // One thread: the workflow sheet's journal work runs in order; quitting waits for it.
    std::unique_ptr<QThreadPool> agentWorkflowWorker_ = [] {
        auto pool = std::make_unique<QThreadPool>();
        pool->setMaxThreadCount(1);
        return pool;
    }();
    // Executions whose outcome the run fulfils on the GUI thread, checked after each of its jobs.
    std::vector<std::function<bool()>> agentExecutionWaiters_;
};

} // namespace tavrix
