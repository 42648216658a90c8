#pragma once
// The observable state behind the background-process page: the last scan of processes and user
// units with its counts, the page's category filter and search text, the feedback line of the
// last action, and a rescan every 5 s while a page shows it. One shared instance, created on
// first use; a page coming on screen rescans at once and starts the loop, the last page leaving
// the screen stops it, so nothing is scanned for a page nobody sees.
//
// Scans, actions and the pause of a restart run on the worker pool (GuiWorker::run); their
// results are published in one queued call on the GUI thread, which never waits. One scan runs
// at a time: a refresh asked for meanwhile runs once after it. Every setter announces its change
// with the matching signal. GUI thread only.

#include "runtime/background/NativeBackgroundProcessRuntime.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>
#include <vector>

namespace tavrix {

class TavrixBackgroundProcessManager final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds defaultRefreshInterval{5000};

    struct Options {
        NativeBackgroundProcessSetup setup;
        std::chrono::milliseconds refreshInterval = defaultRefreshInterval;
    };

    // The application's instance: created once on first use, parented to the application.
    [[nodiscard]] static TavrixBackgroundProcessManager& shared();

    // A manager of its own, idle until refreshed (tests and the shared instance).
    explicit TavrixBackgroundProcessManager(Options options, QObject* parent = nullptr);
    ~TavrixBackgroundProcessManager() override;

    [[nodiscard]] const std::vector<BackgroundProcessRecord>& processes() const { return processes_; }
    [[nodiscard]] const std::vector<BackgroundDaemonRecord>& daemons() const { return daemons_; }
    [[nodiscard]] const BackgroundProcessSummary& summary() const { return summary_; }
    [[nodiscard]] BackgroundProcessCategory selectedFilter() const { return selectedFilter_; }
    void setSelectedFilter(BackgroundProcessCategory filter);
    [[nodiscard]] const QString& searchQuery() const { return searchQuery_; }
    void setSearchQuery(const QString& query);
    [[nodiscard]] bool isScanning() const { return isScanning_; }
    [[nodiscard]] const std::optional<QString>& actionFeedback() const { return actionFeedback_; }
    void setActionFeedback(const std::optional<QString>& feedback);
    [[nodiscard]] bool autoRefreshEnabled() const { return autoRefreshEnabled_; }
    void setAutoRefreshEnabled(bool enabled);

    // `processes` narrowed by the filter and the search text, computed on each read. The text is
    // matched against the name, the pid and what the page shows of the command (shownCommand),
    // never against arguments it hides.
    [[nodiscard]] std::vector<BackgroundProcessRecord> filteredProcesses() const;
    [[nodiscard]] bool isAutoRefreshRunning() const { return refreshTimer_ != nullptr; }

    void refresh();
    // A page came on screen: rescans at once, and the loop runs while any page is shown.
    void pageShown();
    // A page left the screen: the loop stops when no other page is shown.
    void pageHidden();
    [[nodiscard]] int shownPages() const { return shownPages_; }
    void startAutoRefresh();
    void stopAutoRefresh();
    // Signals the process `record` was listed for; nothing when its pid now names another.
    void terminate(const BackgroundProcessRecord& record, bool force);
    void cleanAllOrphans();
    void loadDaemon(const QString& path, const QString& label);
    void unloadDaemon(const QString& path, const QString& label);
    void restartDaemon(const QString& path, const QString& label);

  Q_SIGNALS:
    void processesChanged();
    void daemonsChanged();
    void summaryChanged();
    void selectedFilterChanged();
    void searchQueryChanged();
    void isScanningChanged();
    void actionFeedbackChanged();
    void autoRefreshEnabledChanged();
    // A scan's results were published.
    void refreshed();

  private:
    struct Scan {
        std::vector<BackgroundProcessRecord> processes;
        std::vector<BackgroundDaemonRecord> daemons;
    };
    void publish(Scan scan);
    void setScanning(bool scanning);
    // Runs `action` on the worker, then sets the feedback its outcome words and, when asked, rescans.
    template <class Work, class Word>
    void act(Work work, Word word);

    Options options_;
    std::vector<BackgroundProcessRecord> processes_;
    std::vector<BackgroundDaemonRecord> daemons_;
    BackgroundProcessSummary summary_;
    BackgroundProcessCategory selectedFilter_ = BackgroundProcessCategory::all;
    QString searchQuery_;
    bool isScanning_ = false;
    bool refreshPending_ = false;
    std::optional<QString> actionFeedback_;
    bool autoRefreshEnabled_ = true;
    int shownPages_ = 0;
    QPointer<QTimer> refreshTimer_;
};

} // namespace tavrix
