/*
 * Reads the local release manifest on a one-thread pool and turns the outcome into a status line
 * and an availability flag. The constructor and the check command both go through startCheck,
 * whose job posts its result back as a queued call ending in apply. Jobs work on copies and a
 * guarded pointer, so the fields change on the GUI thread alone.
 */
#include "app/update/AutoUpdateManager.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/update/TavrixAppInfo.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"

#include <QCoreApplication>
#include <QPointer>

namespace tavrix {

AutoUpdateManager::AutoUpdateManager(Options options, QObject* parent)
    : ServerUpdateCommandsModel(parent), options_(std::move(options)) {
    // Later code dereferences dataRoot and defaults without a test, so the gaps have to be filled
    // before anything else runs.
    if (!options_.info) options_.info = [] { return TavrixAppInfo::main(); };
    if (!options_.dataRoot) options_.dataRoot = NativeRuntimeDataRoot::tavrixRoot();
    if (!options_.defaults) options_.defaults = &TavrixUserDefaults::standard();
    const nlohmann::json info = options_.info();
    if (info.is_object()) {
        // An absent or non-string entry leaves the member's initial value, so there is always
        // something to show and compare.
        if (const auto found = info.find("CFBundleShortVersionString"); found != info.end() && found->is_string()) {
            currentVersion_ = found->get<std::string>();
        }
        if (const auto found = info.find("CFBundleVersion"); found != info.end() && found->is_string()) {
            currentBuild_ = found->get<std::string>();
        }
    }
    // An absent key keeps the initial true, while a stored value with no boolean reading counts as
    // false.
    if (options_.defaults->contains(automaticCheckKey)) {
        automaticCheckEnabled_ = options_.defaults->boolean(automaticCheckKey).value_or(false);
    }
    // One thread runs jobs in the order they were started, so after two quick toggles the later
    // value is the one stored last.
    worker_.setMaxThreadCount(1);
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { (void)QuitBound::drain(worker_); });
    }
    // The result is queued, so a caller can still connect to the signals after construction.
    startCheck(false); // runs whatever the toggle says
}

// The check job tests self and then uses it on the worker, so the object must outlive a running
// job.
AutoUpdateManager::~AutoUpdateManager() { waitForWorker(); }

std::shared_ptr<AutoUpdateManager> AutoUpdateManager::shared() {
    // The empty deleter means this instance is never destroyed, so its worker is settled by the
    // aboutToQuit drain and not by the destructor.
    static const std::shared_ptr<AutoUpdateManager> manager(new AutoUpdateManager(Options{}),
                                                            [](AutoUpdateManager*) {});
    return manager;
}

void AutoUpdateManager::waitForWorker() { worker_.waitForDone(); }

void AutoUpdateManager::setAutomaticCheckEnabled(bool enabled) {
    automaticCheckEnabled_ = enabled;
    Q_EMIT changed();
    // The job captures the pointer and not this; the defaults object must outlive the queued
    // writes.
    TavrixUserDefaults* defaults = options_.defaults;
    worker_.start([defaults, enabled] {
        try {
            defaults->setBool(automaticCheckKey, enabled);
        } catch (const std::exception&) {
            // the preference stays as shown for this run; the next start reads the old value
            GuiWorker::logFailure("automatic update preference", std::current_exception());
        }
    });
}

void AutoUpdateManager::checkForUpdates() {
    isChecking_ = true;
    updateStatusText_ = "릴리즈 매니페스트 확인 중...";
    // Records when the command was given, not when the result came; the start-up check leaves it
    // empty.
    lastCheckedDate_ = std::chrono::system_clock::now();
    Q_EMIT changed();
    startCheck(true);
}

void AutoUpdateManager::startCheck(bool command) {
    QPointer<AutoUpdateManager> self(this);
    const std::filesystem::path root = *options_.dataRoot;
    worker_.start([self, root, command] {
        ReleaseManifestRead read = readReleaseManifest(root);
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, read = std::move(read), command] {
                if (!self) return;
                self->apply(read);
                // A start-up result landing while a commanded check is out leaves the flag on.
                if (command) self->isChecking_ = false;
                Q_EMIT self->changed();
                Q_EMIT self->checkFinished();
            },
            Qt::QueuedConnection);
    });
}

// A failed or incomplete read changes only the text, so a release found earlier stays announced.
void AutoUpdateManager::apply(const ReleaseManifestRead& read) {
    switch (read.kind) {
    case ReleaseManifestRead::Kind::missing:
        hasUpdateAvailable_ = false;
        // No manifest from an update origin: nothing says whether a newer build exists.
        updateStatusText_ = "현재 빌드 v" + currentVersion_ + " (" + currentBuild_ +
                            ") · 업데이트 정보가 없어 최신 여부를 확인하지 못했습니다.";
        return;
    case ReleaseManifestRead::Kind::failed:
        updateStatusText_ = "매니페스트 확인 실패: " + read.description;
        return;
    case ReleaseManifestRead::Kind::incomplete:
        updateStatusText_ = "매니페스트 파싱 대기";
        return;
    case ReleaseManifestRead::Kind::found:
        break;
    }
    availableVersion_ = read.version;
    availableBuild_ = read.build;
    // Either order is enough: with equal versions, build 20260923.9 against 20260923.10 announces
    // an update.
    if (releaseBuildIsOlder(currentBuild_, read.build) || releaseVersionIsOlder(currentVersion_, read.version)) {
        hasUpdateAvailable_ = true;
        updateStatusText_ = "새 버전 발견: v" + read.version + " (" + read.build + ")";
    } else {
        hasUpdateAvailable_ = false;
        updateStatusText_ = "최신 상태: v" + currentVersion_ + " (" + currentBuild_ + ")";
    }
}

void AutoUpdateManager::applyAtomicUpdate() {
    // Withdraws the announcement until a later check finds a newer release again; the available
    // version and build are kept.
    hasUpdateAvailable_ = false;
    updateStatusText_ = applyStatus;
    Q_EMIT changed();
}

void AutoUpdateManager::syncAndRebuildLocalSubstrate() {
    updateStatusText_ = "설치된 Tavrix 앱은 개발 checkout을 재빌드하지 않습니다.";
    Q_EMIT changed();
}

} // namespace tavrix
