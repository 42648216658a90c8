#pragma once
// The dashboard's model on the GUI thread: the owned observation (read on a one-thread pool),
// the surface pages and managed operations (loaded from the surface documents), a bilingual
// status, and the page bridge in both directions over a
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
    const QString& selectedPageID() const { return selectedPageID_; }
    const std::optional<QString>& selectedManagedOperationID() const { return selectedManagedOperationID_; }
    DashboardLocale locale() const { return locale_; }
    bool isBusy() const { return isBusy_; }
    const QString& statusLine() const { return statusLine_; }
    const QString& statusDetail() const { return statusDetail_; }
    const QString& lastCommand() const { return lastCommand_; }
    const QString& logOutput() const { return logOutput_; }

  Q_SIGNALS:
    // The owned observation, its failure and its loading flag, which the dashboard shell draws.
    void ownedObservationChanged();
    void ownedObservationFailureChanged();
    void ownedObservationLoadingChanged();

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
    std::vector<ManagedOperation> managedOperations_;
    std::optional<QString> selectedManagedOperationID_;
    DashboardLocale locale_ = DashboardLocale::ko;
    bool isBusy_ = false;
    QString statusLine_;
    QString statusDetail_;
    QString lastCommand_;
    QString logOutput_;
};

} // namespace tavrix
