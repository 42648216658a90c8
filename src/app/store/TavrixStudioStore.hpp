#pragma once
// The one store behind the Studio window, on the GUI thread: a facade that makes its pieces and
// keeps the flows that cross them. Each piece is a QObject that announces its own fields' changes
// with its own signals; a view takes the pieces it shows and reads, writes and listens to them:
//   navigation()     StudioNavigation: scene, page, layout preset, panels, settings hub, command
//                    palette, focus mode
//   conversations()  StudioConversations: the conversations and the selection, the composer's
//                    drafts and fields, the attached skill, the route and the routes' availability
//   history()        StudioSessionHistory: the saved tasks, their save queue, the restoration and
//                    the recovery gate
//   execution()      StudioExecution: the approval gate, the runs of tasks and strategy stages
//   workflow()       StudioWorkflowSession: the live agent workflow run
// The store itself keeps the flows (prompt submission, the conversations' saves, the route's
// rule and preference, skill attachment, the routes' availability reads), what the views read of
// the saved tasks (turns, interaction flows, agent sessions), the notice, and the knowledge graph
// with the live check-in.
//
// One thing at a time: a task, a strategy run or a pending approval. Runs go through the task
// coordinator on the worker pool (the coordinator has no lock of its own: every call into it
// holds coordinatorLock_); results come back in one queued call, dropped when the store is gone.
//
// Every published field has its own signal, emitted on every assignment: this store's for the
// fields it keeps, the piece's for a piece's. The change rules of activeViewMode, activeModel,
// activeChatSessionId, composerDraft, isExecuting and isRestoringSession run after every
// assignment, equal values included, whoever assigns (the route's is this store's, its piece's
// hook; those of the last two are this store's connections to its pieces, made before anyone
// else's).
//
// The GUI thread never touches a file: saves run one at a time on the worker pool in the order
// asked and land in one queued call; `isSavingSession` holds meanwhile. A person's operation that
// saves while another save runs is queued and made to what the saves before it leave: a
// selection (shown at once, the last one asked wins, recorded beside the list without rewriting
// it), a new conversation, a route change, an acknowledgement; a send starts at once (its start
// record is its own) and its list save queues, and a save that starts before it writes its task
// bound to its conversation. A deletion, a retry or a refresh of the tasks' state asked meanwhile
// is refused with a sentence, and a send while a retry reads the file again. A prompt that was not
// sent goes back to the draft of the conversation it was sent from. The same for grants, journals,
// skill checks and host inspections. A projection builds the flows from the evidence last read and
// asks for fresh evidence of every saved task in one batch call on the pool; the newest answer is
// applied in one queued call, rebuilding only the flows whose evidence changed.
//
// Quitting (aboutToQuit, or applicationWillQuit directly): a live run is told to stop, a stage
// waiting for a decision is refused, hooks waiting for the GUI thread give up, and a finished
// run's result is journalled from its worker before it is posted, so a result the closing event
// loop never delivers is recovered at the next start; no worker waits past the run's own stop.

#include "app/base/GuiWorker.hpp"
#include "app/store/CognitiveLayoutPreset.hpp"
#include "app/store/ConnotationParticle.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioExecution.hpp"
#include "app/store/StudioKnowledgeGraph.hpp"
#include "app/store/StudioNavigation.hpp"
#include "app/store/StudioSessionHistory.hpp"
#include "app/store/StudioTypes.hpp"
#include "app/store/StudioWorkflowSession.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "runtime/strategy/NativeLeanIRMCIICommand.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "runtime/workflow/NativeAgentWorkflowRuntime.hpp"

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {

class TavrixUserDefaults;

class TavrixStudioStore : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* routePreferenceKey = "tavrix.studio.selected_ai_route";
    static constexpr const char* screenChangeRefusedNotice =
        "현재 단계의 승인을 확인하거나 취소한 뒤 화면을 바꿀 수 있습니다.";
    static constexpr const char* routeChangeRefusedNotice = "현재 작업을 마치거나 취소한 뒤 AI를 바꿀 수 있습니다.";
    static constexpr const char* saveFailedIssue = StudioSessionHistory::saveFailedIssue;
    static constexpr const char* readFailedIssue = StudioSessionHistory::readFailedIssue;
    static constexpr const char* retryFailedIssue = StudioSessionHistory::retryFailedIssue;
    static constexpr const char* resultAndJournalLostIssue = StudioExecution::resultAndJournalLostIssue;
    static constexpr const char* recoveryGateNotice = StudioSessionHistory::recoveryGateNotice;
    static constexpr const char* acknowledgedNotice = StudioSessionHistory::acknowledgedNotice;
    static constexpr const char* restorationNotice = StudioSessionHistory::restorationNotice;
    static constexpr const char* acknowledgementNotice = StudioSessionHistory::acknowledgementNotice;
    static constexpr const char* evidenceUnreadableIssue =
        "증거 기록을 읽지 못했습니다. 원본을 보존하고 저장소를 확인하세요.";
    static constexpr const char* legacyConversationID = StudioSessionHistory::legacyConversationID;
    static constexpr const char* legacyConversationTitle = StudioSessionHistory::legacyConversationTitle;
    static constexpr const char* unboundDraftKey = StudioConversations::unboundDraftKey;

    // The one skill that can be attached to a prompt (its name; see attachSkill).
    static constexpr const char* strategySkillID = "lean-ir-mcii-strategy";
    static constexpr std::size_t maximumRequestBytes = 32'768;

    // The execution approval awaiting the person (see StudioExecution).
    using StudioExecutionApproval = tavrix::StudioExecutionApproval;

    using ReconcileUnconfirmed =
        std::function<std::optional<NativeStudioTaskCompletion>(const std::optional<std::string>&)>;

    // One read of the routes' availability.
    struct RouteAvailabilityRead {
        std::optional<std::map<std::string, std::string>> reasons;
        bool busy = false;
    };
    // How often a read that found the coordinator busy is asked again, and the first pause.
    static constexpr int availabilityBusyRetries = 8;
    static constexpr std::chrono::milliseconds availabilityBusyPause{25};

    struct Collaborators {
        // The coordinator that runs Studio tasks; when given, the two closures below default
        // to its operations.
        std::shared_ptr<NativeStudioTaskCoordinator> taskCoordinator;
        // Looks at cancelled runs whose end was unconfirmed (the task coordinator's
        // reconcileUnconfirmedTask); absent: nothing has ended.
        ReconcileUnconfirmed reconcileUnconfirmedTask;
        // Drops a prepared approval scope (the coordinator's cancelExecutionApprovalPreparation);
        // called on a worker.
        std::function<void(const NativeTaskExecutionApprovalScope&)> cancelExecutionApprovalPreparation;
        // Reads why each route cannot run now, on a worker (the coordinator's availability of
        // every route, when its lock is free): the reasons by route, or nothing with `busy` when
        // the coordinator was busy, or nothing for a read that failed.
        std::function<RouteAvailabilityRead()> readRouteAvailability;
        std::filesystem::path strategySkillURL;
        // The dictionary entries a prompt may carry, read each time (absent: the particles of the
        // shared connotation engine).
        std::function<std::vector<ConnotationParticle>()> dictionaryParticles;
        // The skill sources of agent workflows, asked each time, on the GUI thread or the
        // workflow worker (absent: the skill vault's default sources for any thread).
        std::function<std::vector<NativeSkillCatalog::Source>()> agentSkillSourceProvider;
        // The computer's uptime in whole seconds (absent: CLOCK_MONOTONIC).
        std::function<std::int64_t()> systemUptime;
        // How long this app has run, in whole seconds (absent: since the process started); the
        // check-in ribbon shows it next to the app's PID.
        std::function<std::int64_t()> appUptime;
        // The installed coding hosts, read-only (absent: NativeHostIntegration::inspect over
        // HOME and the data root).
        std::function<std::vector<NativeHostIntegrationRow>()> hostInspection;
        // Where agent workflow runs are kept (absent: <data root>/studio/agent-workflows).
        std::optional<NativeAgentWorkflowJournal> agentWorkflowJournal;
        // Makes the side conversations of a run (absent: connecting them is refused).
        StudioSideConversationAdapter::Factory sideConversationFactory;
        // Reads the evidence of many saved tasks at once, on a worker (absent: the session
        // store's batch evidence call).
        std::function<NativeStudioSessionEvidence(const NativeStudioSessionStore&, const std::vector<std::string>&)>
            readEvidence;
    };

    static constexpr const char* agentWorkflowCatalogReadIssue = StudioWorkflowSession::agentWorkflowCatalogReadIssue;
    static constexpr const char* agentWorkflowCatalogBusyIssue = StudioWorkflowSession::agentWorkflowCatalogBusyIssue;
    static constexpr const char* sideConversationFinishIssue = StudioWorkflowSession::sideConversationFinishIssue;
    static constexpr const char* unconfirmedSideText = StudioWorkflowSession::unconfirmedSideText;

    static constexpr const char* checkinBuildVersion = "20260923.15";
    static constexpr const char* checkinOntologyTitle = "7대 외연 동사 · 5-Lens 결속 지식 계층";
    static constexpr const char* checkinSecurityTitle = "보안 권한·링크 무결성 미확인";

    // This process and the coding hosts found on the computer, as of one refresh.
    struct StudioCheckinSummary {
        struct ServiceItem {
            std::string name;
            std::string status;
            bool isReady = false;
            std::string detail;
            friend bool operator==(const ServiceItem&, const ServiceItem&) = default;
        };
        std::int32_t pid = 0;
        std::string uptimeFormatted;
        std::string buildVersion;
        std::vector<ServiceItem> services;
        std::string ontologyTitle;
        std::string securityTitle;
        std::chrono::system_clock::time_point timestamp;

        // The decimal pid, "-", and the timestamp in seconds since 1970 as a shortest double.
        [[nodiscard]] std::string identity() const;
        friend bool operator==(const StudioCheckinSummary&, const StudioCheckinSummary&) = default;
    };

    // Deferred: the saved tasks are read on the worker pool and the call returns at once;
    // otherwise they are read here, on the calling thread.
    TavrixStudioStore(std::shared_ptr<NativeStudioSessionStore> sessionStore, TavrixUserDefaults& routeDefaults,
                      bool deferSessionRestoration, Collaborators collaborators = {}, QObject* parent = nullptr);

    // The application's store over <data root>/studio, the standard defaults and the default
    // coordinator, created on first use with deferred restoration.
    [[nodiscard]] static TavrixStudioStore& shared();
    // <skills resource root>/tavrix-runtime/skills/lean-ir-mcii-strategy/SKILL.md when the
    // application has a resource folder, else <data root>/skills/lean-ir-mcii-strategy/SKILL.md.
    [[nodiscard]] static std::filesystem::path defaultStrategySkillURL();
    // The coordinator over the data root: provider programs looked up in the default search
    // folders, privacy settings, local model contract and attempt reservations in their files,
    // runs of at most 120 s and 16,384 bytes of each output, polled every 200 ms, 2 s for a
    // termination receipt, and the bundle's information policy. Creating it runs nothing.
    [[nodiscard]] static std::shared_ptr<NativeStudioTaskCoordinator> defaultTaskCoordinator();

    // --- navigation -------------------------------------------------------------------------
    // What the window shows; its fields' signals are its own.
    [[nodiscard]] StudioNavigation& navigation() { return navigation_; }
    [[nodiscard]] const StudioNavigation& navigation() const { return navigation_; }
    // Disconnects `receiver` from this store's signals and from its pieces' (a widget being taken
    // apart, whose children may still change the store on their way out).
    void dropListener(const QObject& receiver);

    // --- conversations and the composer -----------------------------------------------------
    // The conversations, the selection, the drafts, the attached skill and the route; their
    // fields' signals are its own.
    [[nodiscard]] StudioConversations& conversations() { return conversations_; }
    [[nodiscard]] const StudioConversations& conversations() const { return conversations_; }
    void createNewChatSession(const std::optional<std::string>& title = std::nullopt,
                              const std::optional<StudioModelRoute>& model = std::nullopt);
    void selectChatSession(const std::string& id);
    void deleteChatSession(const std::string& id);
    void clearChat();

    // --- notices ----------------------------------------------------------------------------
    [[nodiscard]] const std::optional<std::string>& executionNotice() const { return executionNotice_; }
    void setExecutionNotice(std::optional<std::string> notice);

    // --- prompt submission ------------------------------------------------------------------
    // True when the prompt was saved or started, when a command-line task's approval is being
    // prepared on a worker (it is pending once that lands), or, with a skill attached, when the
    // skill's check on a worker was started (the send goes on when it lands).
    bool submitPrompt(const std::string& input);
    // The same; `accepted` is told once, at once or when the skill check or the approval's
    // preparation lands, whether the send went on (a form clears its fields only then).
    bool submitPrompt(const std::string& input, std::function<void(bool)> accepted);
    // Sends the composer's draft one event-loop turn later, only if nothing changed meanwhile;
    // `onAccepted` gets the sent text.
    void enqueueComposerSubmission(std::function<void(const std::string&)> onAccepted);
    // Only the strategy skill can be attached, and only while it still validates. False when
    // refused at once; otherwise the skill is checked on a worker and attached when the answer
    // lands, and `done` (optional) is told whether it was.
    bool attachSkill(const NativeSkillCatalog::Selection& selection, std::function<void(bool)> done = {});
    // True while an attached or attaching skill is checked on a worker.
    [[nodiscard]] bool isCheckingSkill() const { return skillBeingChecked_; }
    bool clearSelectedSkill();
    // The reference definitions of the particles whose term is the whole prompt or one of its
    // words (split at everything but letters, marks and digits); empty when none matched.
    [[nodiscard]] static std::string dictionaryContext(std::string_view prompt,
                                                       const std::vector<ConnotationParticle>& particles);

    // --- execution approval and task runs -----------------------------------------------------
    // The approval gate and the task runs, reached directly: approving the pending approval,
    // starting a prepared task and finishing a run are its own calls.
    [[nodiscard]] StudioExecution& execution() { return execution_; }
    [[nodiscard]] const StudioExecution& execution() const { return execution_; }
    // Reads each route's availability on a worker (the coordinator reads the local-model and
    // privacy settings and searches PATH); the answer is kept by the conversations and announced
    // by their unavailableRoutesChanged. `landed` (optional) is called when the answer is in, told
    // whether it was read (a run holding the coordinator leaves the kept answer as it was). An older
    // answer landing after a newer one is dropped. The newest read finding the coordinator busy
    // (another read, a preparation or a run holding it) is asked again after a pause, up to
    // availabilityBusyRetries times, so an older answer read before a change is not the one kept;
    // `landed` waits for that answer.
    void refreshExecutionAvailability(std::function<void(bool)> landed = {}) {
        readExecutionAvailability(std::move(landed), 0);
    }
    // True while an availability read is on a worker.
    [[nodiscard]] bool isRefreshingAvailability() const { return availabilityReadsRunning_ > 0; }
    [[nodiscard]] std::optional<std::string> executionBlockReason(StudioModelRoute route) const;
    [[nodiscard]] bool canSubmitToSelectedProvider() const;
    // Sets the route without its change rule and remembers it.
    void setCommittedRoute(StudioModelRoute route);
    void restoreSelectedRoute();

    // --- saved tasks --------------------------------------------------------------------------
    // The saved tasks, their save queue, restoration and recovery gate; their signals are its own.
    [[nodiscard]] StudioSessionHistory& history() { return history_; }
    [[nodiscard]] const StudioSessionHistory& history() const { return history_; }

    // The quit steps of the store: stop the live run, refuse a waiting stage, release hooks that
    // wait for the GUI thread. Idempotent; connected to aboutToQuit.
    void applicationWillQuit();
    [[nodiscard]] bool isQuitting() const { return quitting_ != nullptr && quitting_->load(); }

    // --- knowledge graph and live check-in ---------------------------------------------------
    [[nodiscard]] const std::vector<KnowledgeNode>& knowledgeNodes() const { return knowledgeNodes_; }
    [[nodiscard]] const std::vector<KnowledgeLink>& knowledgeLinks() const { return knowledgeLinks_; }
    [[nodiscard]] const std::optional<KnowledgeNode>& selectedNode() const { return selectedNode_; }
    void setSelectedNode(std::optional<KnowledgeNode> node);
    // A plain write with its signal; the selected node is left as it is.
    void setKnowledgeNodes(std::vector<KnowledgeNode> nodes);
    [[nodiscard]] const std::optional<StudioCheckinSummary>& checkinAlertSummary() const {
        return checkinAlertSummary_;
    }
    // Replaces the check-in summary, once the hosts have been read on a worker: pid, uptime,
    // build and one service per host row (detected is never reported as ready).
    void refreshLiveCheckinSummary();
    // The text "/local-status" keeps as its observation: the same facts, and what was not checked.
    // Reads the hosts on the calling thread ("/local-status" reads them on a worker).
    [[nodiscard]] std::string generateLiveSystemInspectionReport();

    // --- agent workflow runs (one live run at a time; kept by StudioWorkflowSession, see there) ---
    // The session itself; its fields' signals are its own.
    [[nodiscard]] StudioWorkflowSession& workflow() { return workflow_; }
    [[nodiscard]] const StudioWorkflowSession& workflow() const { return workflow_; }

    using PreparedAgentRole = StudioWorkflowSession::PreparedAgentRole;
    using ArtifactReader = StudioWorkflowSession::ArtifactReader;
    using InputSnapshotReader = StudioWorkflowSession::InputSnapshotReader;

    // --- projection -----------------------------------------------------------------------------
    [[nodiscard]] const std::vector<StudioTurn>& turns() const { return *turns_; }
    // The same turns, shared and never changed once made: a view keeps them without a copy, and
    // the next projection replaces the pointer.
    [[nodiscard]] std::shared_ptr<const std::vector<StudioTurn>> sharedTurns() const { return turns_; }
    [[nodiscard]] int turnCount() const { return turnCount_; }
    [[nodiscard]] int inMemoryLedgerRecordCount() const { return inMemoryLedgerRecordCount_; }
    [[nodiscard]] const std::vector<InteractionFlowRecord>& sessionFlows() const { return sessionFlows_; }
    [[nodiscard]] const std::optional<InteractionFlowRecord>& selectedSessionFlow() const {
        return selectedSessionFlow_;
    }
    // Plain writes with their signals. Flows set here were built from no saved task: the next
    // projection builds every flow anew rather than keeping one of these in a task's place.
    void setSessionFlows(std::vector<InteractionFlowRecord> flows);
    void setSelectedSessionFlow(std::optional<InteractionFlowRecord> flow);
    [[nodiscard]] const std::vector<ACPSession>& acpSessions() const { return acpSessions_; }
    [[nodiscard]] const std::optional<std::string>& selectedACPSessionId() const { return selectedACPSessionId_; }
    [[nodiscard]] ACPClientType activeACPFilter() const { return activeACPFilter_; }
    void setActiveACPFilter(ACPClientType filter);
    [[nodiscard]] std::vector<ACPSession> filteredACPSessions() const;

    using EvidenceMap = StudioSessionHistory::EvidenceMap;
    void projectSavedTasks(const std::optional<EvidenceMap>& evidenceByID);
    // The selected conversation's turns alone, for a change of selection: no task changed, so the
    // flows, the agent sessions and the evidence stay as they are.
    void projectSelectedConversation();
    // The flows and agent sessions of every saved task (a flow whose record and evidence are as
    // they were is kept), then one batch read of fresh evidence unless `evidenceByID` is given.
    void projectFlowsAndSessions(const std::optional<EvidenceMap>& evidenceByID);
    void refreshTaskState();
    [[nodiscard]] static std::string taskStateLabel(std::string_view state);
    // What a saved task's answer turn says about how the run ended, above its text; nothing for
    // a plain answer. A down model server names its address and why, a failing agent its exit
    // code, a cut output "출력 한도 초과", a stopped run "중단됨", a refused one that it never ran.
    [[nodiscard]] static std::optional<std::string> turnOutcomeNotice(const NativeStudioTaskRecord& record);
    // The name an answer is labelled with: the model the receipt names, else the route.
    [[nodiscard]] static std::string turnModelLabel(const NativeStudioTaskRecord& record);
    [[nodiscard]] static InteractionFlowRecord
    savedInteractionFlow(const NativeStudioTaskRecord& record,
                         const std::optional<NativeStudioTaskEvidenceLink>& evidence,
                         const std::optional<std::string>& evidenceIssue);
    [[nodiscard]] static DetailRows evidenceDetailRows(const std::optional<NativeStudioTaskEvidenceLink>& evidence,
                                                       const std::optional<std::string>& issue);

    [[nodiscard]] const NativeStudioSessionStore& sessionStore() const { return *sessionStore_; }
    // The file that holds the saved tasks, named from the data root ("studio/…").
    [[nodiscard]] std::string savedTasksPath() const;
    [[nodiscard]] const std::filesystem::path& strategySkillURL() const { return collaborators_.strategySkillURL; }
    [[nodiscard]] std::vector<ConnotationParticle> dictionaryParticles() const {
        return collaborators_.dictionaryParticles();
    }
    [[nodiscard]] std::vector<NativeSkillCatalog::Source> agentSkillSources() const {
        return collaborators_.agentSkillSourceProvider();
    }

  Q_SIGNALS:
    void turnsChanged();
    void sessionFlowsChanged();
    void selectedSessionFlowChanged();
    void acpSessionsChanged();
    void activeACPFilterChanged();
    void executionNoticeChanged();
    void turnCountChanged();
    void inMemoryLedgerRecordCountChanged();
    void knowledgeNodesChanged();
    void knowledgeLinksChanged();
    void selectedNodeChanged();
    void checkinAlertSummaryChanged();

  public:
    ~TavrixStudioStore() override;

  private:
    void readExecutionAvailability(std::function<void(bool)> landed, int attempt);
    // Reads the evidence of every saved task in one call on the pool; the newest answer wins.
    void refreshEvidence();
    // What a saved task's flow is built from: the record, the evidence last read for it, or
    // whether that read failed.
    struct FlowSource {
        NativeStudioTaskRecord record;
        std::optional<NativeStudioTaskEvidenceLink> evidence;
        bool unreadable = false;
    };
    [[nodiscard]] FlowSource flowSource(const NativeStudioTaskRecord& record) const;
    [[nodiscard]] static InteractionFlowRecord flowFor(const FlowSource& source);
    [[nodiscard]] StudioNavigation::Hooks navigationHooks();
    [[nodiscard]] StudioConversations::Hooks conversationHooks();
    [[nodiscard]] StudioSessionHistory::Hooks historyHooks();
    [[nodiscard]] StudioExecution::Hooks executionHooks();
    // Fills in the workflow's defaults (the skill vault's sources, the journal under the data
    // root) and hands them to the session.
    [[nodiscard]] StudioWorkflowSession::Collaborators workflowCollaborators();
    [[nodiscard]] StudioWorkflowSession::Hooks workflowHooks();
    // The change rule of the route, run after every write of it but the store's own.
    void routeChanged(StudioModelRoute previous);
    bool submitLocalObservation(const std::string& trimmed);
    // What a refresh of the task state folds, on a worker: copies of the records and of the
    // strategy stages' bookkeeping, the coordinator's reconciliation and what changed.
    struct TaskStateRefresh {
        struct Folded {
            std::string stageID; // empty for a plain task
            bool preserved = true;
        };
        std::vector<NativeStudioTaskRecord> records;
        std::map<std::string, std::string> owners;
        std::map<std::string, NativeStudioTaskCompletion> pending;
        std::optional<NativeStudioTaskCompletion> completion;
        std::vector<Folded> folded;
        std::optional<std::string> notice;
    };
    // Folds the reconciliation and the pending stage results into the records, journalling each
    // change (thread-safe; on the worker).
    static void foldTaskState(TaskStateRefresh& refresh, NativeStudioSessionStore& store);
    void landTaskState(TaskStateRefresh refresh);
    // Sending or attaching is refused while any of these holds.
    [[nodiscard]] bool submissionRefused() const;
    // The sentence a refused send shows, where the refusal has one of its own.
    [[nodiscard]] std::optional<std::string> submissionRefusalNotice() const;
    // The send after the attached skill (if any) was checked. When the kept availability blocks
    // the route, or none was read yet, it is read again on a worker before the send goes on or is
    // refused (busy meanwhile); `accepted` is told once whether the send went on.
    bool submitChecked(const std::string& trimmed, const std::optional<NativeLeanIRMCIICommand>& command,
                       std::function<void(bool)> accepted);
    // True when only the kept availability of the selected route (or its absence) stops a send.
    [[nodiscard]] bool keptAvailabilityBlocksSend() const;
    // The send once its route may run: the last refusals, then the record and the run (a
    // command-line task's approval is prepared on a worker first); `accepted` is told once
    // whether the send went on.
    bool startSubmission(const std::string& trimmed, const std::optional<NativeLeanIRMCIICommand>& command,
                         std::function<void(bool)> accepted);
    void loadDefaultKnowledgeGraph();
    void setCheckinSummary(const std::vector<NativeHostIntegrationRow>& rows);
    [[nodiscard]] std::string inspectionReport(const std::vector<NativeHostIntegrationRow>& rows) const;
    void installKnowledgeDefaults();

    std::shared_ptr<NativeStudioSessionStore> sessionStore_;
    TavrixUserDefaults& routeDefaults_;
    Collaborators collaborators_;

    // What the window shows; it announces its changes itself.
    StudioNavigation navigation_{navigationHooks()};
    // The conversations and the composer; they announce their changes themselves.
    StudioConversations conversations_{conversationHooks()};
    // The number of the newest availability read asked for and of the one kept (0: none yet),
    // and how many reads are on a worker.
    std::uint64_t availabilityAsked_ = 0;
    std::uint64_t availabilityKept_ = 0;
    int availabilityReadsRunning_ = 0;
    std::shared_ptr<const std::vector<StudioTurn>> turns_ = std::make_shared<const std::vector<StudioTurn>>();
    int turnCount_ = 0;
    int inMemoryLedgerRecordCount_ = 0;
    std::vector<InteractionFlowRecord> sessionFlows_;
    // What each of sessionFlows_ was built from, index for index.
    std::vector<FlowSource> flowSources_;
    std::optional<InteractionFlowRecord> selectedSessionFlow_;
    std::vector<ACPSession> acpSessions_;
    std::optional<std::string> selectedACPSessionId_;
    ACPClientType activeACPFilter_ = ACPClientType::all;
    std::optional<std::string> executionNotice_;
    // Set at quit; read by workers (hooks waiting for the GUI thread give up).
    std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
    // The coordinator has no lock of its own: every call into it holds this one.
    std::shared_ptr<std::mutex> coordinatorLock_ = std::make_shared<std::mutex>();

    // The saved tasks, their save queue and restoration; it announces its changes itself.
    StudioSessionHistory history_{sessionStore_, conversations_, *this, historyHooks()};
    // The approval gate and the runs; it announces its changes itself.
    StudioExecution execution_{
        sessionStore_,   collaborators_.taskCoordinator, coordinatorLock_, quitting_, history_, conversations_, *this,
        executionHooks()};
    bool skillBeingChecked_ = false;
    // A refresh of the unconfirmed tasks' state is on a worker; it counts as saving.
    bool taskStateRefreshing_ = false;
    // The evidence last read per task, the tasks whose read failed, and the number of the newest
    // projection (an older batch answer is dropped).
    EvidenceMap evidence_;
    std::set<std::string> evidenceUnreadable_;
    std::uint64_t evidenceGeneration_ = 0;

    std::vector<KnowledgeNode> knowledgeNodes_;
    std::vector<KnowledgeLink> knowledgeLinks_;
    std::optional<KnowledgeNode> selectedNode_;
    std::optional<StudioCheckinSummary> checkinAlertSummary_;

    // The agent workflow session; it announces its changes itself.
    StudioWorkflowSession workflow_{workflowCollaborators(), history_, workflowHooks(), this};
};

} // namespace tavrix
