#pragma once
// The dashboard's model on the GUI thread: the owned observation (read on a one-thread pool),
// the surface pages, apply gate, completion figures and managed operations (loaded from the
// surface documents), a bilingual status, and the page bridge in both directions over a
// DashboardPageHost held weakly. Page requests run as command flows: one at a time (isBusy),
// their command on the global pool with a token cancelled when the runtime ends, their outcome
// applied in one queued call guarded by a QPointer. Writes no files.

#include "app/dashboard/DashboardPageHost.hpp"
#include "runtime/dashboard/AppPaths.hpp"
#include "runtime/dashboard/CommandRunner.hpp"
#include "runtime/dashboard/DashboardCommandSet.hpp"
#include "runtime/dashboard/DashboardSurfaceDocuments.hpp"
#include "runtime/dashboard/NativeDashboardObservation.hpp"
#include "runtime/dashboard/SurfaceStateLoader.hpp"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct DashboardTextPair {
    QString ko;
    QString en;
};

// The commands a flow runs, off the GUI thread; defaults wrap DashboardCommandSet.
struct DashboardCommands {
    std::function<CommandResult(const std::string& mode, const std::optional<std::string>& sessionID,
                                const std::optional<std::string>& source)>
        launchSession;
    std::function<CommandResult(const std::string& message, const std::optional<std::string>& source)> agentMessage;
    std::function<CommandResult(const std::string& commandID, const CancellationToken& token)> managedOperation;
};

class DashboardRuntime : public QObject {
    Q_OBJECT
  public:
    using ObservationReader = std::function<NativeDashboardObservation()>;

    struct Options {
        ObservationReader observationReader;       // default: the command set's observation
        std::optional<DashboardCommands> commands; // default: the command set
        std::function<void()> retryStartupChecks;  // the application's start-up re-check; none: skipped
    };

    explicit DashboardRuntime(AppPaths paths, Options options = {}, QObject* parent = nullptr);
    ~DashboardRuntime() override;

    [[nodiscard]] const AppPaths& paths() const { return paths_; }
    void setPageHost(DashboardPageHost* host);
    [[nodiscard]] DashboardPageHost* pageHost() const { return host_.data(); }

    // Requests an observation read; any thread.
    void refreshOwnedObservation();
    void handleBridgeMessage(const QJsonValue& body);
    void webViewDidFinishNavigation();
    [[nodiscard]] std::optional<DashboardPage> selectedPage() const;
    void setLocale(DashboardLocale locale);
    // Reads the surface documents on the calling thread (so never on the GUI thread's hot path;
    // completeReload reads on a worker) and applies them. Throws what the loader throws;
    // nothing changes then.
    void loadState(const std::optional<std::string>& preferredPageID = std::nullopt);
    // Applies loaded surface documents: the figures, then the page, action and operation choices.
    void applyState(const LoadedSurfaceState& state, const std::optional<std::string>& preferredPageID = std::nullopt);
    // Reloads the state on a worker, then loads the selected page with the feedback pending
    // (busy until that load ends), or ends the busy state when no page load can follow.
    void completeReload(const QString& feedbackKo, const QString& feedbackEn, const std::optional<QString>& channel);
    // Loads the selected page into the page host (nothing without a host or a page).
    void showSelectedPage() { loadSelectedPage(); }
    void sendNativeEvent(const QString& ko, const QString& en, bool reload, const std::optional<QString>& channel,
                         bool busy);

    // Command flows.
    void refreshDashboard();
    void diagnoseRecover();
    void launchSession(const QString& mode, const std::optional<QString>& sessionID,
                       const std::optional<QString>& source);
    void recordAgentMessage(const QString& message, const std::optional<QString>& source);
    void runManagedOperation(const std::optional<QString>& commandID);
    [[nodiscard]] static QString describe(const std::exception_ptr& error);
    [[nodiscard]] static QString errorDescription(const std::exception_ptr& error);

    // Published state.
    const std::optional<NativeDashboardObservation>& ownedObservation() const { return ownedObservation_; }
    const std::optional<QString>& ownedObservationFailure() const { return ownedObservationFailure_; }
    bool ownedObservationLoading() const { return ownedObservationLoading_; }
    const std::vector<DashboardPage>& pages() const { return pages_; }
    const QString& selectedPageID() const { return selectedPageID_; }
    const QString& gateStatus() const { return gateStatus_; }
    const QString& gateNextAction() const { return gateNextAction_; }
    const QString& applyRightsOwner() const { return applyRightsOwner_; }
    const std::vector<ApplyAction>& applyableActions() const { return applyableActions_; }
    const std::optional<QString>& selectedActionID() const { return selectedActionID_; }
    const std::vector<ManagedOperation>& managedOperations() const { return managedOperations_; }
    const std::optional<QString>& selectedManagedOperationID() const { return selectedManagedOperationID_; }
    DashboardLocale locale() const { return locale_; }
    bool isBusy() const { return isBusy_; }
    const QString& statusLine() const { return statusLine_; }
    const QString& statusDetail() const { return statusDetail_; }
    const QString& lastCommand() const { return lastCommand_; }
    const QString& logOutput() const { return logOutput_; }
    std::int64_t currentIssueCount() const { return currentIssueCount_; }
    std::int64_t learningEntryCount() const { return learningEntryCount_; }
    std::int64_t dominantPatternCount() const { return dominantPatternCount_; }
    std::int64_t problemPatternCount() const { return problemPatternCount_; }
    bool exactSessionSizeAvailable() const { return exactSessionSizeAvailable_; }
    std::optional<double> snapshotSizeKB() const { return snapshotSizeKB_; }
    const QString& completionJudgment() const { return completionJudgment_; }
    bool completionAllMustPassed() const { return completionAllMustPassed_; }
    const QString& completionCurrentScore() const { return completionCurrentScore_; }
    std::int64_t completionMustPassed() const { return completionMustPassed_; }
    std::int64_t completionMustTotal() const { return completionMustTotal_; }
    std::optional<std::int64_t> completionShouldPassed() const { return completionShouldPassed_; }
    std::optional<std::int64_t> completionShouldTotal() const { return completionShouldTotal_; }
    std::int64_t completionFailedMustCount() const { return completionFailedMustCount_; }
    std::int64_t completionBlockerCount() const { return completionBlockerCount_; }
    std::int64_t completionExternalRequirementCount() const { return completionExternalRequirementCount_; }
    const QString& completionNextAction() const { return completionNextAction_; }
    const QString& completionLivePromotionStatus() const { return completionLivePromotionStatus_; }

  Q_SIGNALS:
    void ownedObservationChanged();
    void ownedObservationFailureChanged();
    void ownedObservationLoadingChanged();
    void pagesChanged();
    void selectedPageIDChanged();
    void gateStatusChanged();
    void gateNextActionChanged();
    void applyRightsOwnerChanged();
    void applyableActionsChanged();
    void selectedActionIDChanged();
    void managedOperationsChanged();
    void selectedManagedOperationIDChanged();
    void localeChanged();
    void isBusyChanged();
    void statusLineChanged();
    void statusDetailChanged();
    void lastCommandChanged();
    void logOutputChanged();
    void currentIssueCountChanged();
    void learningEntryCountChanged();
    void dominantPatternCountChanged();
    void problemPatternCountChanged();
    void exactSessionSizeAvailableChanged();
    void snapshotSizeKBChanged();
    void completionJudgmentChanged();
    void completionAllMustPassedChanged();
    void completionCurrentScoreChanged();
    void completionMustPassedChanged();
    void completionMustTotalChanged();
    void completionShouldPassedChanged();
    void completionShouldTotalChanged();
    void completionFailedMustCountChanged();
    void completionBlockerCountChanged();
    void completionExternalRequirementCountChanged();
    void completionNextActionChanged();
    void completionLivePromotionStatusChanged();

  private:
    struct PendingFeedback {
        QString ko;
        QString en;
        bool reload = false;
        std::optional<QString> channel;
    };
    struct FlowFailure {
        DashboardTextPair line;
        DashboardTextPair event;
        std::optional<QString> channel;
    };

    void startObservationRead();
    void setStatus(DashboardTextPair line, DashboardTextPair detail);
    void applyStatus();
    void setBusy(bool busy);
    void loadSelectedPage();
    void failFlow(const std::exception_ptr& error, const FlowFailure& failure);
    void pageLoadFailed();
    // Runs `work` on the global pool; `done` gets its error (null on success) on the GUI thread.
    void runFlowCommand(std::function<void(const CancellationToken&)> work,
                        std::function<void(std::exception_ptr)> done);

    AppPaths paths_;
    DashboardCommands commands_;
    ObservationReader observationReader_;
    std::function<void()> retryStartupChecks_;
    bool observationReading_ = false;
    bool observationRefreshPending_ = false;
    QPointer<DashboardPageHost> host_;
    std::optional<PendingFeedback> pendingNativeFeedback_;
    DashboardTextPair statusLineCopy_;
    DashboardTextPair statusDetailCopy_;
    std::shared_ptr<CancellationSource> quit_;

    std::optional<NativeDashboardObservation> ownedObservation_;
    std::optional<QString> ownedObservationFailure_;
    bool ownedObservationLoading_ = false;
    std::vector<DashboardPage> pages_;
    QString selectedPageID_;
    QString gateStatus_;
    QString gateNextAction_;
    QString applyRightsOwner_;
    std::vector<ApplyAction> applyableActions_;
    std::optional<QString> selectedActionID_;
    std::vector<ManagedOperation> managedOperations_;
    std::optional<QString> selectedManagedOperationID_;
    DashboardLocale locale_ = DashboardLocale::ko;
    bool isBusy_ = false;
    QString statusLine_;
    QString statusDetail_;
    QString lastCommand_;
    QString logOutput_;
    std::int64_t currentIssueCount_ = 0;
    std::int64_t learningEntryCount_ = 0;
    std::int64_t dominantPatternCount_ = 0;
    std::int64_t problemPatternCount_ = 0;
    bool exactSessionSizeAvailable_ = false;
    std::optional<double> snapshotSizeKB_;
    QString completionJudgment_;
    bool completionAllMustPassed_ = false;
    QString completionCurrentScore_;
    std::int64_t completionMustPassed_ = 0;
    std::int64_t completionMustTotal_ = 0;
    std::optional<std::int64_t> completionShouldPassed_;
    std::optional<std::int64_t> completionShouldTotal_;
    std::int64_t completionFailedMustCount_ = 0;
    std::int64_t completionBlockerCount_ = 0;
    std::int64_t completionExternalRequirementCount_ = 0;
    QString completionNextAction_;
    QString completionLivePromotionStatus_;
};

} // namespace tavrix
