#include "app/settings/TavrixModelSettingsManager.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/kit/QuitBound.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/FaultInjection.hpp"

#include <QCoreApplication>
#include <utility>

namespace tavrix {
namespace {

std::filesystem::path homeOf(const Environment& environment) {
    const auto home = lookup(environment, "HOME");
    return home ? std::filesystem::path(*home) : std::filesystem::path("/");
}

ModelSettings makeSettings(const std::optional<std::filesystem::path>& settingsPath) {
    const Environment environment = processEnvironment();
    const auto& applicationSupport = TavrixRuntimeIsolation::applicationSupportRoot();
    const auto& testRoot = TavrixRuntimeIsolation::testDataRoot();
    auto file =
        settingsPath ? *settingsPath : ModelSettings::defaultFile(testRoot ? &*testRoot : nullptr, applicationSupport);
    return ModelSettings(std::move(file), applicationSupport / NativeRuntimeDataRoot::productFolderName,
                         homeOf(environment));
}

} // namespace

TavrixModelSettingsManager::TavrixModelSettingsManager(std::optional<std::filesystem::path> settingsPath,
                                                       QObject* parent)
    : QObject(parent), settings_(makeSettings(settingsPath)), home_(homeOf(processEnvironment())) {
    saver_.setMaxThreadCount(1);
    // The file is read on the saver, before any save; until its answer the defaults show, and a
    // value changed meanwhile is kept over the one read.
    runOnSaver([](ModelSettings& copy) { (void)copy.load(); },
               [this] {
                   firstLoadPending_ = false;
                   if (std::exchange(saveAfterFirstLoad_, false)) saveSettings();
               });
    if (auto* application = QCoreApplication::instance()) {
        // A save under way or waiting finishes before the process goes (within the quit's bound).
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { (void)QuitBound::drain(saver_); });
    }
}

void TavrixModelSettingsManager::runOnSaver(std::function<void(ModelSettings&)> step, std::function<void()> landed) {
    const std::uint64_t job = ++lastJob_;
    // Sent before the outcome of the job before it has landed: it starts from what that job left.
    const bool chained = landedJob_ != job - 1;
    GuiWorker::run(
        saver_, this,
        [copy = settings_, chain = chain_, job, chained, step = std::move(step)]() mutable {
            const ModelSettingsValues sent = copy.values;
            if (chained && chain->job == job - 1) {
                copy.values = copy.withEdits(sent, chain->sent, chain->values);
                copy.baseline = chain->baseline;
            }
            step(copy);
            *chain = {job, sent, copy.values, copy.baseline};
            return copy;
        },
        [this, job, sent = settings_.values, landed = std::move(landed)](ModelSettings done) {
            adoptFromWorker(std::move(done), sent, job);
            Q_EMIT changed();
            if (landed) landed();
        });
}

void TavrixModelSettingsManager::adoptFromWorker(ModelSettings from, const ModelSettingsValues& sent,
                                                 std::uint64_t job) {
    settings_.feedback = std::move(from.feedback);
    settings_.observedHostProviders = std::move(from.observedHostProviders);
    settings_.hostObservationConfigurationValid = from.hostObservationConfigurationValid;
    // A later job is on its way and starts from this one's outcome; its own outcome lands next.
    if (job != lastJob_) return;
    // What the worker read, with the values changed on the GUI thread since it took its copy kept
    // over it; the next save starts from that read.
    settings_.values = settings_.withEdits(settings_.values, sent, from.values);
    settings_.baseline = std::move(from.baseline);
    landedJob_ = job;
}

TavrixModelSettingsManager::~TavrixModelSettingsManager() {
    // The saves work on copies; their outcomes are dropped with the manager, their files kept.
    saver_.waitForDone();
}

TavrixModelSettingsManager& TavrixModelSettingsManager::shared() {
    static auto* instance = new TavrixModelSettingsManager();
    return *instance;
}

void TavrixModelSettingsManager::setValues(const ModelSettingsValues& values) {
    settings_.values = values;
    Q_EMIT changed();
}

void TavrixModelSettingsManager::setSettingsFeedback(const QString& text) {
    settings_.feedback = text.toStdString();
    Q_EMIT changed();
}

void TavrixModelSettingsManager::setIsSyncing(bool syncing) {
    isSyncing_ = syncing;
    Q_EMIT changed();
}

void TavrixModelSettingsManager::setLastSyncTime(std::optional<QString> time) {
    lastSyncTime_ = std::move(time);
    Q_EMIT changed();
}

void TavrixModelSettingsManager::setSyncStatusMessage(const QString& text) {
    syncStatusMessage_ = text;
    Q_EMIT changed();
}

bool TavrixModelSettingsManager::loadSettings() {
    const bool loaded = settings_.load();
    Q_EMIT changed();
    return loaded;
}

void TavrixModelSettingsManager::saveSettings() {
    // A save asked for before the file was first read would write the defaults over it: it
    // waits for that read.
    if (firstLoadPending_) {
        saveAfterFirstLoad_ = true;
        return;
    }
    // The worker saves a copy of the values as they are now, and reads the file back into it.
    runOnSaver(
        [context = fault::current()](ModelSettings& copy) {
            // The GUI thread's fault count (test builds) covers its saves.
            const fault::Share share(context);
            copy.save();
        },
        {});
}

void TavrixModelSettingsManager::reloadSettings() {
    runOnSaver([](ModelSettings& copy) { (void)copy.load(); }, {});
}

void TavrixModelSettingsManager::waitForPendingSaves() { saver_.waitForDone(); }

void TavrixModelSettingsManager::setHostObservation(const QString& provider, bool enabled) {
    if (settings_.setHostObservation(provider.toStdString(), enabled)) {
        Q_EMIT changed();
    }
}

void TavrixModelSettingsManager::resetLocalDirectoriesDefaults() {
    settings_.applyLocalDirectoryDefaults();
    Q_EMIT changed();
    saveSettings();
}

void TavrixModelSettingsManager::resetGitHubDefaults() {
    settings_.applyGitHubDefaults();
    Q_EMIT changed();
    saveSettings();
}

void TavrixModelSettingsManager::resetHalvoDefaults() {
    settings_.applyHalvoDefaults();
    Q_EMIT changed();
    saveSettings();
}

bool TavrixModelSettingsManager::doesDirectoryExist(const QString& path) const {
    return ModelSettings::doesDirectoryExist(path.toStdString(), home_);
}

bool TavrixModelSettingsManager::createDirectory(const QString& path) {
    if (!ModelSettings::createDirectory(path.toStdString(), home_)) {
        return false;
    }
    Q_EMIT changed();
    return true;
}

QString TavrixModelSettingsManager::shortDirName(const QString& path) {
    return QString::fromStdString(ModelSettings::shortDirName(path.toStdString()));
}

} // namespace tavrix
