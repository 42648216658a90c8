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
    GuiWorker::run(
        saver_, this,
        [copy = settings_]() mutable {
            (void)copy.load();
            return copy;
        },
        [this, shown = settings_.values](ModelSettings loaded) {
            adoptFromWorker(std::move(loaded), shown);
            firstLoadPending_ = false;
            emit changed();
            if (std::exchange(saveAfterFirstLoad_, false)) saveSettings();
        });
    if (auto* application = QCoreApplication::instance()) {
        // A save under way or waiting finishes before the process goes (within the quit's bound).
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { (void)QuitBound::drain(saver_); });
    }
}

void TavrixModelSettingsManager::adoptFromWorker(ModelSettings from, const ModelSettingsValues& sent) {
    settings_.feedback = std::move(from.feedback);
    settings_.observedHostProviders = std::move(from.observedHostProviders);
    settings_.hostObservationConfigurationValid = from.hostObservationConfigurationValid;
    // Values changed on the GUI thread since the worker took its copy are kept over what it read.
    if (settings_.values == sent) settings_.values = std::move(from.values);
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
    emit changed();
}

void TavrixModelSettingsManager::setSettingsFeedback(const QString& text) {
    settings_.feedback = text.toStdString();
    emit changed();
}

void TavrixModelSettingsManager::setIsSyncing(bool syncing) {
    isSyncing_ = syncing;
    emit changed();
}

void TavrixModelSettingsManager::setLastSyncTime(std::optional<QString> time) {
    lastSyncTime_ = std::move(time);
    emit changed();
}

void TavrixModelSettingsManager::setSyncStatusMessage(const QString& text) {
    syncStatusMessage_ = text;
    emit changed();
}

bool TavrixModelSettingsManager::loadSettings() {
    const bool loaded = settings_.load();
    emit changed();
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
    GuiWorker::run(
        saver_, this,
        [copy = settings_, context = fault::current()]() mutable {
            // The GUI thread's fault count (test builds) covers its saves.
            const fault::Share share(context);
            copy.save();
            return copy;
        },
        [this, sent = settings_.values](ModelSettings saved) {
            adoptFromWorker(std::move(saved), sent);
            emit changed();
        });
}

void TavrixModelSettingsManager::waitForPendingSaves() { saver_.waitForDone(); }

void TavrixModelSettingsManager::setHostObservation(const QString& provider, bool enabled) {
    if (settings_.setHostObservation(provider.toStdString(), enabled)) {
        emit changed();
    }
}

void TavrixModelSettingsManager::resetLocalDirectoriesDefaults() {
    settings_.applyLocalDirectoryDefaults();
    emit changed();
    saveSettings();
}

void TavrixModelSettingsManager::resetGitHubDefaults() {
    settings_.applyGitHubDefaults();
    emit changed();
    saveSettings();
}

void TavrixModelSettingsManager::resetHalvoDefaults() {
    settings_.applyHalvoDefaults();
    emit changed();
    saveSettings();
}

bool TavrixModelSettingsManager::doesDirectoryExist(const QString& path) const {
    return ModelSettings::doesDirectoryExist(path.toStdString(), home_);
}

bool TavrixModelSettingsManager::createDirectory(const QString& path) {
    if (!ModelSettings::createDirectory(path.toStdString(), home_)) {
        return false;
    }
    emit changed();
    return true;
}

QString TavrixModelSettingsManager::shortDirName(const QString& path) {
    return QString::fromStdString(ModelSettings::shortDirName(path.toStdString()));
}

} // namespace tavrix
