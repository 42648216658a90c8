#include "app/store/TavrixStudioStore.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/settings/TavrixSkillSources.hpp"
#include "app/store/StudioLocalSideConversationAdapter.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/host/NativeConnectionDetector.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>

namespace tavrix {

TavrixStudioStore::TavrixStudioStore(std::shared_ptr<NativeStudioSessionStore> sessionStore,
                                     TavrixUserDefaults& routeDefaults, bool deferSessionRestoration,
                                     Collaborators collaborators, QObject* parent)
    : QObject(parent), sessionStore_(std::move(sessionStore)), routeDefaults_(routeDefaults),
      collaborators_(std::move(collaborators)) {
    if (collaborators_.strategySkillURL.empty()) collaborators_.strategySkillURL = defaultStrategySkillURL();
    if (!collaborators_.dictionaryParticles)
        collaborators_.dictionaryParticles = [] { return TavrixConnotationEngine::shared().particles(); };
    if (const auto coordinator = collaborators_.taskCoordinator) {
        // A run on a worker holds the coordinator; reconciliation waits for the next refresh
        // rather than for the run.
        if (!collaborators_.reconcileUnconfirmedTask)
            collaborators_.reconcileUnconfirmedTask =
                [coordinator, lock = coordinatorLock_](
                    const std::optional<std::string>& taskID) -> std::optional<NativeStudioTaskCompletion> {
                std::unique_lock held(*lock, std::try_to_lock);
                if (!held) return std::nullopt;
                return coordinator->reconcileUnconfirmedTask(taskID);
            };
        if (!collaborators_.readRouteAvailability)
            collaborators_.readRouteAvailability = [coordinator, lock = coordinatorLock_]() -> RouteAvailabilityRead {
                // A run holds the coordinator: the answer is read again when it ends.
                std::unique_lock held(*lock, std::try_to_lock);
                if (!held) return {std::nullopt, true};
                std::map<std::string, std::string> unavailable;
                try {
                    for (const auto route : Studio::allRoutes) {
                        const auto raw = std::string(Studio::rawValue(route));
                        if (auto reason = coordinator->availability(raw)) unavailable.emplace(raw, std::move(*reason));
                    }
                } catch (const std::exception&) {
                    // The kept answer stays; the run's own start checks its route again.
                    GuiWorker::logFailure("route availability", std::current_exception());
                    return {};
                }
                return {std::move(unavailable)};
            };
        if (!collaborators_.cancelExecutionApprovalPreparation)
            collaborators_.cancelExecutionApprovalPreparation =
                [coordinator, lock = coordinatorLock_](const NativeTaskExecutionApprovalScope& scope) {
                    const std::lock_guard held(*lock);
                    coordinator->cancelExecutionApprovalPreparation(scope);
                };
    }
    // Restoring the saved tasks and starting work both invalidate the artifact observations of the
    // agent workflow run.
    connect(&history_, &StudioSessionHistory::isRestoringSessionChanged, this, [this] {
        if (history_.isRestoringSession()) workflow_.invalidateAllArtifactObservations();
    });
    connect(&execution_, &StudioExecution::isExecutingChanged, this, [this] {
        if (execution_.isExecuting()) workflow_.invalidateAllArtifactObservations();
    });
    // Quitting ends the store's work before the event loop stops delivering results.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TavrixStudioStore::applicationWillQuit);
    // With the quit's bound installed: the run is told to stop with the other workers, and its
    // journalled end is one of the quit's last records, written before the waits are cut.
    QuitBound::onQuit(*this, QuitBound::Step::stopWork, [this] { applicationWillQuit(); });
    QuitBound::onQuit(*this, QuitBound::Step::lastRecord,
                      [this] { execution_.awaitRunRecord(QuitBound::lastRecordsLeft()); });
    installKnowledgeDefaults();
    loadDefaultKnowledgeGraph();
    workflow_.reloadSavedAgentWorkflows();
    if (deferSessionRestoration) {
        history_.restoreSavedTasksInBackground();
    } else {
        history_.restoreSavedTasks();
        restoreSelectedRoute();
        refreshExecutionAvailability();
    }
}

void TavrixStudioStore::dropListener(const QObject& receiver) {
    for (const QObject* sender :
         std::initializer_list<const QObject*>{this, &navigation_, &conversations_, &history_, &execution_, &workflow_})
        QObject::disconnect(sender, nullptr, &receiver, nullptr);
}

void TavrixStudioStore::applicationWillQuit() {
    if (quitting_->exchange(true)) return;
    // The run stops (the coordinator ends its process and reports how it ended; the worker
    // journals that before posting it); a stage waiting for the person is refused.
    execution_.stopRun();
    execution_.refuseWaitingStage();
    workflow_.applicationWillQuit();
}

TavrixStudioStore::~TavrixStudioStore() {
    // A run still going stops; its result has nowhere to go.
    execution_.stopRun();
    // The workflow session, the last member, waits for its worker's journal writes next.
}

TavrixStudioStore& TavrixStudioStore::shared() {
    // Lives until the application quits; the worker results it waits for are dropped with it.
    static auto* store = [] {
        Collaborators collaborators;
        collaborators.taskCoordinator = defaultTaskCoordinator();
        collaborators.sideConversationFactory = StudioLocalSideConversationAdapter::factory();
        auto* made = new TavrixStudioStore(
            std::make_shared<NativeStudioSessionStore>(NativeRuntimeDataRoot::tavrixRoot() / "studio"),
            TavrixUserDefaults::standard(), true, std::move(collaborators));
        if (auto* app = QCoreApplication::instance()) made->setParent(app);
        return made;
    }();
    return *store;
}

std::shared_ptr<NativeStudioTaskCoordinator> TavrixStudioStore::defaultTaskCoordinator() {
    const auto root = NativeRuntimeDataRoot::tavrixRoot();
    auto driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(
        NativeConnectionDetector::defaultExecutableSearchPaths());
    NativeTaskExecutionLimits limits;
    limits.timeoutSeconds = 120;
    limits.stdoutLimitBytes = 16384;
    limits.stderrLimitBytes = 16384;
    return std::make_shared<NativeStudioTaskCoordinator>(
        nullptr, std::move(driver), NativePrivacyPolicyStore(root / "privacy-settings.json"),
        NativeStudioLocalLLMContractStore(root / "studio" / "local-llm-service.json"), nullptr,
        NativeStudioAttemptReservationStore(root / "studio" / "attempts"),
        NativeStudioTaskCoordinator::CLIContractStores{}, limits, 200'000'000, 2'000'000'000,
        [] { return NativeCanonicalBundle::informationPolicy(); });
}

std::filesystem::path TavrixStudioStore::defaultStrategySkillURL() {
    // Looked up once per process (the process's entry does it before any window).
    static const std::filesystem::path url = [] {
        const std::filesystem::path relative = "skills/lean-ir-mcii-strategy/SKILL.md";
        // An installed application keeps its resources in <prefix>/share/tavrix beside bin/.
        if (QCoreApplication::instance() != nullptr) {
            std::error_code ec;
            const auto resources =
                std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / ".." / "share" / "tavrix";
            if (std::filesystem::is_directory(resources, ec))
                return resources.lexically_normal() / "tavrix-runtime" / relative;
        }
        return TavrixRuntimeIsolation::applicationSupportRoot() / NativeRuntimeDataRoot::productFolderName / relative;
    }();
    return url;
}

// --- plain published fields -------------------------------------------------------------------

void TavrixStudioStore::setActiveACPFilter(ACPClientType filter) {
    activeACPFilter_ = filter;
    Q_EMIT activeACPFilterChanged();
}
void TavrixStudioStore::setExecutionNotice(std::optional<std::string> notice) {
    executionNotice_ = std::move(notice);
    Q_EMIT executionNoticeChanged();
}

// --- navigation -----------------------------------------------------------------------------------

StudioNavigation::Hooks TavrixStudioStore::navigationHooks() {
    StudioNavigation::Hooks hooks;
    hooks.approvalPending = [this] { return execution_.pendingExecutionApproval().has_value(); };
    hooks.screenChangeRefused = [this] { setExecutionNotice(screenChangeRefusedNotice); };
    // The step is dropped with the store.
    hooks.later = [this](std::function<void()> step) {
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
    };
    return hooks;
}

// --- conversations ------------------------------------------------------------------------------

StudioConversations::Hooks TavrixStudioStore::conversationHooks() {
    StudioConversations::Hooks hooks;
    hooks.routeChanged = [this](StudioModelRoute previous) { routeChanged(previous); };
    return hooks;
}

// --- saved tasks ----------------------------------------------------------------------------------

StudioSessionHistory::Hooks TavrixStudioStore::historyHooks() {
    StudioSessionHistory::Hooks hooks;
    hooks.project = [this](const std::optional<EvidenceMap>& evidence) { projectSavedTasks(evidence); };
    hooks.restoreSelectedRoute = [this] { restoreSelectedRoute(); };
    hooks.refreshExecutionAvailability = [this] { refreshExecutionAvailability(); };
    hooks.notice = [this](std::string notice) { setExecutionNotice(std::move(notice)); };
    hooks.executing = [this] { return execution_.isExecuting(); };
    hooks.otherSaveRunning = [this] { return taskStateRefreshing_; };
    return hooks;
}

// --- execution ------------------------------------------------------------------------------------

StudioExecution::Hooks TavrixStudioStore::executionHooks() {
    StudioExecution::Hooks hooks;
    hooks.notice = [this](std::string notice) { setExecutionNotice(std::move(notice)); };
    hooks.showApproval = [this] {
        // Sent from the stream, as nearly always, it stays where it is: every screen restyles
        // itself on each announcement.
        if (navigation_.activeViewMode() != StudioViewMode::dispatch)
            navigation_.setActiveViewMode(StudioViewMode::dispatch);
        if (navigation_.activeSubScene() != StudioSubScene::dispatchStream)
            navigation_.setActiveSubScene(StudioSubScene::dispatchStream);
    };
    hooks.showStage = [this] {
        navigation_.setActiveViewMode(StudioViewMode::dispatch);
        navigation_.setActiveSubScene(StudioSubScene::dispatchStream);
    };
    hooks.issue = [this](std::string issue) { history_.setSessionIssue(std::move(issue)); };
    hooks.unconfirmed = [this] { history_.setRequiresRecoveryAcknowledgement(true); };
    hooks.project = [this] { projectSavedTasks(std::nullopt); };
    hooks.refreshAvailability = [this] { refreshExecutionAvailability(); };
    hooks.stateLabel = [](std::string_view state) { return taskStateLabel(state); };
    hooks.cancelPreparation = [this](const NativeTaskExecutionApprovalScope& scope) {
        // The coordinator may be held by a run, a preparation or an availability read: the scope
        // is dropped on a worker, never waited for here, and nothing comes back.
        auto cancel = collaborators_.cancelExecutionApprovalPreparation;
        if (!cancel) return;
        GuiWorker::run(
            this,
            [cancel = std::move(cancel), scope] {
                try {
                    cancel(scope);
                } catch (const std::exception&) {
                    // An unknown or already dropped scope grants nothing either way.
                    GuiWorker::logFailure("execution scope drop", std::current_exception());
                }
                return true;
            },
            [](bool) {});
    };
    return hooks;
}

// --- agent workflow session ---------------------------------------------------------------------------

StudioWorkflowSession::Collaborators TavrixStudioStore::workflowCollaborators() {
    if (!collaborators_.agentSkillSourceProvider)
        collaborators_.agentSkillSourceProvider = TavrixSkillSources::anyThreadSources(this);
    if (!collaborators_.agentWorkflowJournal) collaborators_.agentWorkflowJournal.emplace();
    return {collaborators_.taskCoordinator, *collaborators_.agentWorkflowJournal,
            collaborators_.agentSkillSourceProvider, collaborators_.sideConversationFactory};
}

StudioWorkflowSession::Hooks TavrixStudioStore::workflowHooks() {
    StudioWorkflowSession::Hooks hooks;
    hooks.executing = [this] { return execution_.isExecuting(); };
    hooks.approvalPending = [this] { return execution_.pendingExecutionApproval().has_value(); };
    hooks.activeChatSessionId = [this] { return conversations_.activeChatSessionId(); };
    return hooks;
}

std::vector<ACPSession> TavrixStudioStore::filteredACPSessions() const {
    if (activeACPFilter_ == ACPClientType::all) return acpSessions_;
    std::vector<ACPSession> out;
    std::copy_if(acpSessions_.begin(), acpSessions_.end(), std::back_inserter(out),
                 [this](const ACPSession& session) { return session.client == activeACPFilter_; });
    return out;
}

// --- route ------------------------------------------------------------------------------------------

void TavrixStudioStore::routeChanged(StudioModelRoute previous) {
    const auto route = conversations_.activeModel();
    if (route == previous) return;
    if (execution_.strategyRunID()) {
        conversations_.assignRouteSuppressed(previous);
        setExecutionNotice(routeChangeRefusedNotice);
        return;
    }
    if (execution_.pendingExecutionApproval()) execution_.cancelPendingExecutionApproval();
    if (history_.isRestoringSession() || history_.sessionRestorationFailed()) {
        conversations_.assignRouteSuppressed(previous);
        return;
    }
    const auto raw = std::string(Studio::rawValue(route));
    if (const auto& active = conversations_.activeChatSessionId()) {
        const auto& sessions = conversations_.chatSessions();
        const auto selected =
            std::find_if(sessions.begin(), sessions.end(), [&](const auto& session) { return session.id == *active; });
        if (selected != sessions.end() && selected->modelRoute != raw) {
            const auto stored = selected->modelRoute;
            const auto sessionID = selected->id;
            const auto changedAt = std::chrono::system_clock::now();
            // The route shows at once and is saved after the saves asked before it, made to the
            // conversations they leave; a failed save puts the stored one back.
            history_.persistPlanned(
                [this, sessionID, raw, changedAt] {
                    auto state = conversations_.state();
                    for (auto& session : state.sessions) {
                        if (session.id != sessionID) continue;
                        session.modelRoute = raw;
                        session.updatedAt = std::max(changedAt, session.createdAt);
                    }
                    return StudioSessionHistory::Plan{nullptr, std::move(state)};
                },
                false,
                [this, stored, previous, raw](bool saved) {
                    if (!saved) {
                        if (Studio::rawValue(conversations_.activeModel()) == raw)
                            conversations_.assignRouteSuppressed(Studio::modelRoute(stored).value_or(previous));
                        return;
                    }
                    try {
                        routeDefaults_.setString(routePreferenceKey, raw);
                    } catch (const std::exception&) {
                        // The route stays chosen for this run; the preference keeps its old value.
                        GuiWorker::logFailure("route preference", std::current_exception());
                    }
                });
            return;
        }
    }
    try {
        routeDefaults_.setString(routePreferenceKey, raw);
    } catch (const std::exception&) {
        // The route stays chosen for this run; the preference keeps its old value.
        GuiWorker::logFailure("route preference", std::current_exception());
    }
}

} // namespace tavrix
