/*
 * Turns the page's requests into worker jobs and announces their results by signal. A job works on
 * copies of what it needs and never touches the members, which change only on the GUI thread, so
 * no lock is needed. A finished action stores its feedback text and, unless told otherwise, asks
 * for a scan. The timer, a page coming on screen and a finished action all go through refresh,
 * which keeps scans from overlapping.
 */
#include "app/background/TavrixBackgroundProcessManager.hpp"

#include "app/base/GuiWorker.hpp"

#include <QCoreApplication>
#include <utility>

namespace tavrix {

namespace {

using Runtime = NativeBackgroundProcessRuntime;

// Joins the parts instead of filling placeholders, so a label that itself contains "%1" stays as
// it is. The tail starts with the closing quote and must be UTF-8.
QString daemonText(const QString& label, const char* tail) {
    return QStringLiteral("데몬 '") + label + QString::fromUtf8(tail);
}

// What an action ends with: the feedback text and whether to rescan.
struct ActionFeedback {
    QString feedback;
    // Only a failed terminate turns this off; the unit actions rescan after a failure too.
    bool rescan = true;
};

} // namespace

TavrixBackgroundProcessManager& TavrixBackgroundProcessManager::shared() {
    // The application owns the instance as its child and deletes it, so the static holds a plain
    // pointer and nothing is destroyed a second time at exit. The application object must exist
    // before the first call.
    static TavrixBackgroundProcessManager* const instance =
        new TavrixBackgroundProcessManager(Options{}, QCoreApplication::instance());
    return *instance;
}

TavrixBackgroundProcessManager::TavrixBackgroundProcessManager(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

TavrixBackgroundProcessManager::~TavrixBackgroundProcessManager() = default;

void TavrixBackgroundProcessManager::setSelectedFilter(BackgroundProcessCategory filter) {
    // Like the other setters, this signals even when the value is unchanged, so a slot that sets
    // it back without comparing would call itself endlessly.
    selectedFilter_ = filter;
    Q_EMIT selectedFilterChanged();
}

void TavrixBackgroundProcessManager::setSearchQuery(const QString& query) {
    searchQuery_ = query;
    Q_EMIT searchQueryChanged();
}

void TavrixBackgroundProcessManager::setActionFeedback(const std::optional<QString>& feedback) {
    actionFeedback_ = feedback;
    Q_EMIT actionFeedbackChanged();
}

void TavrixBackgroundProcessManager::setAutoRefreshEnabled(bool enabled) {
    autoRefreshEnabled_ = enabled;
    Q_EMIT autoRefreshEnabledChanged();
}

void TavrixBackgroundProcessManager::setScanning(bool scanning) {
    isScanning_ = scanning;
    Q_EMIT isScanningChanged();
}

std::vector<BackgroundProcessRecord> TavrixBackgroundProcessManager::filteredProcesses() const {
    const QString query = searchQuery_.trimmed().toLower();
    std::vector<BackgroundProcessRecord> kept;
    for (const auto& record : processes_) {
        // The orphan filter also lets through high-memory processes that are not orphans; every
        // other filter but "all" compares the category exactly.
        const bool category =
            selectedFilter_ == BackgroundProcessCategory::all ||
            (selectedFilter_ == BackgroundProcessCategory::orphanProcess ? record.isOrphan || record.isHighMemory
                                                                         : record.category == selectedFilter_);
        if (!category) continue;
        // One match is enough. A query of " 412 " is trimmed to "412" and keeps pid 14120, since
        // the pid is matched as text, anywhere in its digits.
        if (!query.isEmpty() && !QString::fromStdString(record.name).toLower().contains(query) &&
            !QString::fromStdString(shownCommand(record)).toLower().contains(query) &&
            !QString::number(record.pid).contains(query))
            continue;
        kept.push_back(record);
    }
    return kept;
}

void TavrixBackgroundProcessManager::refresh() {
    if (isScanning_) {
        // A flag, not a count: three requests during one scan lead to a single further scan.
        refreshPending_ = true;
        return;
    }
    setScanning(true);
    GuiWorker::run(
        this,
        [setup = options_.setup] {
            return Scan{Runtime::scanProcesses(setup), Runtime::scanDaemons(setup)};
        },
        [this](Scan scan) { publish(std::move(scan)); });
}

void TavrixBackgroundProcessManager::publish(Scan scan) {
    // Each signal goes out as soon as its member is replaced, so a slot on processesChanged still
    // reads the previous units and summary. Code that needs all three in step should wait for
    // refreshed.
    processes_ = std::move(scan.processes);
    Q_EMIT processesChanged();
    daemons_ = std::move(scan.daemons);
    Q_EMIT daemonsChanged();
    summary_ = BackgroundProcessSummary::of(processes_, daemons_);
    Q_EMIT summaryChanged();
    // Must come before the pending refresh below, which would otherwise find a scan running and
    // only set the flag again.
    setScanning(false);
    Q_EMIT refreshed();
    if (std::exchange(refreshPending_, false)) refresh();
}

void TavrixBackgroundProcessManager::pageShown() {
    ++shownPages_;
    refresh();
    startAutoRefresh();
}

void TavrixBackgroundProcessManager::pageHidden() {
    // An unmatched call is ignored, so the count never goes below zero.
    if (shownPages_ == 0) return;
    if (--shownPages_ == 0) stopAutoRefresh();
}

void TavrixBackgroundProcessManager::startAutoRefresh() {
    if (refreshTimer_) return;
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(static_cast<int>(options_.refreshInterval.count()));
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        // Switching auto refresh off leaves the timer running with empty ticks, so switching it on
        // again takes effect at the next tick. The first tick comes a full interval after the
        // start, which is why pageShown refreshes by itself.
        if (autoRefreshEnabled_) refresh();
    });
    refreshTimer_->start();
}

void TavrixBackgroundProcessManager::stopAutoRefresh() {
    if (!refreshTimer_) return;
    refreshTimer_->stop();
    // Deleted later because the call may come from the timer's own timeout. The pointer is cleared
    // at once, so a new start in the meantime makes a fresh timer.
    refreshTimer_->deleteLater();
    refreshTimer_ = nullptr;
}

template <class Work, class Word>
void TavrixBackgroundProcessManager::act(Work work, Word word) {
    // Actions are not queued behind one another here; when two overlap, the feedback of the one
    // finishing last stays.
    GuiWorker::run(this, std::move(work), [this, word = std::move(word)](auto result) {
        const ActionFeedback outcome = word(result);
        setActionFeedback(outcome.feedback);
        if (outcome.rescan) refresh();
    });
}

void TavrixBackgroundProcessManager::terminate(const BackgroundProcessRecord& record, bool force) {
    const std::int32_t pid = record.pid;
    // The record is copied because a scan may replace the list while the worker runs.
    act([setup = options_.setup, record, force] { return Runtime::terminateProcess(record, force, setup); },
        [pid, force](bool done) {
            if (!done)
                return ActionFeedback{
                    QStringLiteral("PID %1 종료 실패: 권한 부족 또는 이미 종료된 프로세스입니다.").arg(pid), false};
            return ActionFeedback{QStringLiteral("PID %1 프로세스가 %2 종료되었습니다.")
                                      .arg(pid)
                                      .arg(force ? QStringLiteral("강제") : QStringLiteral("정상")),
                                  true};
        });
}

void TavrixBackgroundProcessManager::cleanAllOrphans() {
    act([setup = options_.setup] { return Runtime::cleanOrphans(setup); },
        [](std::pair<std::int64_t, std::int64_t> counts) {
            const auto [cleaned, failed] = counts;
            // Successes win over failures: 2 cleaned and 1 failed gives the text with 2 and leaves
            // the failure out.
            if (cleaned >= 1)
                return ActionFeedback{
                    QStringLiteral("고아 프로세스 %1개를 일괄 정리하여 시스템 리소스를 회수했습니다.").arg(cleaned)};
            if (failed >= 1)
                return ActionFeedback{
                    QStringLiteral("고아 프로세스 정리 중 일부 PID에 실패했습니다 (%1건).").arg(failed)};
            return ActionFeedback{QStringLiteral("현재 실행 중인 고아 프로세스가 없습니다. 시스템이 안전합니다.")};
        });
}

void TavrixBackgroundProcessManager::loadDaemon(const QString& path, const QString& label) {
    act([setup = options_.setup, path = path.toStdString()] { return Runtime::loadDaemon(path, setup); },
        [label](bool done) {
            return ActionFeedback{done ? daemonText(label, "'이(가) 로드 및 실행되었습니다.")
                                       : daemonText(label, "' 로드 실패")};
        });
}

void TavrixBackgroundProcessManager::unloadDaemon(const QString& path, const QString& label) {
    act([setup = options_.setup, path = path.toStdString()] { return Runtime::unloadDaemon(path, setup); },
        [label](bool done) {
            return ActionFeedback{done ? daemonText(label, "'이(가) 언로드 및 중지되었습니다.")
                                       : daemonText(label, "' 언로드 실패")};
        });
}

void TavrixBackgroundProcessManager::restartDaemon(const QString& path, const QString& label) {
    act([setup = options_.setup, path = path.toStdString()] { return Runtime::restartDaemon(path, setup); },
        [label](bool done) {
            return ActionFeedback{done ? daemonText(label, "'이(가) 성공적으로 재시작되었습니다.")
                                       : daemonText(label, "' 재시작 실패")};
        });
}

} // namespace tavrix
