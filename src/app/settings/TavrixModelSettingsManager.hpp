#pragma once
// The application's model settings: the base keys of model-settings.json as observable state
// for the settings window, its sheets and the application monitor. Assigning a value only
// stores it and emits `changed`; the file is read and written by the named operations
// (loadSettings, saveSettings, setHostObservation, the resets), each of which reports its
// outcome in `settingsFeedback` and never throws. GUI thread only.
//
// saveSettings writes on the manager's own worker, one save after another in the order they
// were asked for, and lands its outcome (feedback, the values read back) in one queued call;
// values edited while a save runs stay as edited, the others show what was read back. Each save
// starts from what the file holds then (ModelSettings): a file another writer changed since the
// values were read gets only the values edited since, or is refused and read again. A save asked
// for before the outcome of the one before has landed starts from what that one left, with its
// own edits put onto it. reloadSettings reads the file again the same way (after the raw file
// editor saved it). Quitting waits for the saves under way.
//
// Manual copy and bundle import: chosen files are copied into a new verified local bundle, and a
// bundle is inspected or imported into a new local folder, each only after the person approved
// the exact plan digest. The scope (mode and enabled categories) is read from the settings at
// the moment of use. Plan building, inspection and the two executions read and write files on a
// worker and come back in one queued call; while a flow waits on its worker the three trigger
// actions do nothing. Panels and alerts go through a replaceable ManualTransferPanels.

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/settings/ModelSettings.hpp"
#include "runtime/transfer/NativeManualTransfer.hpp"
#include "runtime/transfer/NativeManualTransferBundle.hpp"
#include "runtime/transfer/NativeTransferBundleImport.hpp"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

class ManualTransferPanels;

// The manager's own manual-copy failures, in the error domain "TavrixManualTransfer".
TAVRIX_ERROR_CASES(TavrixManualTransferError, alreadyRunning, receiptNotVerified)
inline constexpr std::string_view manualTransferErrorDomain = "TavrixManualTransfer";
// 1 for alreadyRunning, 2 for receiptNotVerified.
[[nodiscard]] int manualTransferErrorCode(TavrixManualTransferError error) noexcept;
[[nodiscard]] std::string_view description(TavrixManualTransferError error) noexcept;

// The description of a failure (what() of the error).
[[nodiscard]] QString manualTransferErrorText(const std::exception_ptr& error);

class TavrixModelSettingsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString settingsFeedback READ settingsFeedback WRITE setSettingsFeedback NOTIFY changed)
    Q_PROPERTY(bool hostObservationConfigurationValid READ hostObservationConfigurationValid NOTIFY changed)
    Q_PROPERTY(bool isSyncing READ isSyncing WRITE setIsSyncing NOTIFY changed)
    Q_PROPERTY(QString syncStatusMessage READ syncStatusMessage WRITE setSyncStatusMessage NOTIFY changed)
    // The published key-backed values, one property each (switches, github_sync, halvo_storage,
    // local_directories).
    Q_PROPERTY(bool syncDaemonEnabled READ syncDaemonEnabled WRITE setSyncDaemonEnabled NOTIFY changed)
    Q_PROPERTY(bool geminiSyncEnabled READ geminiSyncEnabled WRITE setGeminiSyncEnabled NOTIFY changed)
    Q_PROPERTY(bool claudeSyncEnabled READ claudeSyncEnabled WRITE setClaudeSyncEnabled NOTIFY changed)
    Q_PROPERTY(bool universalPromptEnabled READ universalPromptEnabled WRITE setUniversalPromptEnabled NOTIFY changed)
    Q_PROPERTY(QString syncMode READ syncMode WRITE setSyncMode NOTIFY changed)
    Q_PROPERTY(QString vaultRepoURL READ vaultRepoURL WRITE setVaultRepoURL NOTIFY changed)
    Q_PROPERTY(QString githubRepoURL READ githubRepoURL WRITE setGithubRepoURL NOTIFY changed)
    Q_PROPERTY(QString githubRemoteName READ githubRemoteName WRITE setGithubRemoteName NOTIFY changed)
    Q_PROPERTY(QString githubBranch READ githubBranch WRITE setGithubBranch NOTIFY changed)
    Q_PROPERTY(bool githubAutoSync READ githubAutoSync WRITE setGithubAutoSync NOTIFY changed)
    Q_PROPERTY(bool syncSkills READ syncSkills WRITE setSyncSkills NOTIFY changed)
    Q_PROPERTY(bool syncSessions READ syncSessions WRITE setSyncSessions NOTIFY changed)
    Q_PROPERTY(bool syncKnowledge READ syncKnowledge WRITE setSyncKnowledge NOTIFY changed)
    Q_PROPERTY(bool syncLedgers READ syncLedgers WRITE setSyncLedgers NOTIFY changed)
    Q_PROPERTY(QString halvoAdapterURL READ halvoAdapterURL WRITE setHalvoAdapterURL NOTIFY changed)
    Q_PROPERTY(QString halvoLocalBridge READ halvoLocalBridge WRITE setHalvoLocalBridge NOTIFY changed)
    Q_PROPERTY(QString halvoLocalMountPath READ halvoLocalMountPath WRITE setHalvoLocalMountPath NOTIFY changed)
    Q_PROPERTY(QString halvoRemoteFolder READ halvoRemoteFolder WRITE setHalvoRemoteFolder NOTIFY changed)
    Q_PROPERTY(bool halvoAutoArchive READ halvoAutoArchive WRITE setHalvoAutoArchive NOTIFY changed)
    Q_PROPERTY(QString dictionaryDirPath READ dictionaryDirPath WRITE setDictionaryDirPath NOTIFY changed)
    Q_PROPERTY(QString vosselRAGDirPath READ vosselRAGDirPath WRITE setVosselRAGDirPath NOTIFY changed)
    Q_PROPERTY(QString skillsDirPath READ skillsDirPath WRITE setSkillsDirPath NOTIFY changed)
    Q_PROPERTY(QString sessionLogsDirPath READ sessionLogsDirPath WRITE setSessionLogsDirPath NOTIFY changed)

  public:
    // `settingsPath`: absent means the default location (under the test data root when the
    // process has one, else under the application support root). Loads once.
    explicit TavrixModelSettingsManager(std::optional<std::filesystem::path> settingsPath = std::nullopt,
                                        QObject* parent = nullptr);
    ~TavrixModelSettingsManager() override;

    // The one instance of the application, made on first use.
    [[nodiscard]] static TavrixModelSettingsManager& shared();

    [[nodiscard]] const std::filesystem::path& settingsPath() const { return settings_.file(); }
    [[nodiscard]] const ModelSettingsValues& values() const { return settings_.values; }
    // Stores new values (nothing is written) and notifies.
    void setValues(const ModelSettingsValues& values);

    // One read and one write accessor per published key-backed value; a write only stores and
    // notifies.
#define TAVRIX_MODEL_SETTING_BOOL(name, setter)                                                                        \
    [[nodiscard]] bool name() const { return settings_.values.name; }                                                  \
    void setter(bool value) { store(settings_.values.name, value); }
#define TAVRIX_MODEL_SETTING_TEXT(name, setter)                                                                        \
    [[nodiscard]] QString name() const { return QString::fromStdString(settings_.values.name); }                       \
    void setter(const QString& value) { store(settings_.values.name, value.toStdString()); }
    TAVRIX_MODEL_SETTING_BOOL(syncDaemonEnabled, setSyncDaemonEnabled)
    TAVRIX_MODEL_SETTING_BOOL(geminiSyncEnabled, setGeminiSyncEnabled)
    TAVRIX_MODEL_SETTING_BOOL(claudeSyncEnabled, setClaudeSyncEnabled)
    TAVRIX_MODEL_SETTING_BOOL(universalPromptEnabled, setUniversalPromptEnabled)
    TAVRIX_MODEL_SETTING_TEXT(syncMode, setSyncMode)
    TAVRIX_MODEL_SETTING_TEXT(vaultRepoURL, setVaultRepoURL)
    TAVRIX_MODEL_SETTING_TEXT(githubRepoURL, setGithubRepoURL)
    TAVRIX_MODEL_SETTING_TEXT(githubRemoteName, setGithubRemoteName)
    TAVRIX_MODEL_SETTING_TEXT(githubBranch, setGithubBranch)
    TAVRIX_MODEL_SETTING_BOOL(githubAutoSync, setGithubAutoSync)
    TAVRIX_MODEL_SETTING_BOOL(syncSkills, setSyncSkills)
    TAVRIX_MODEL_SETTING_BOOL(syncSessions, setSyncSessions)
    TAVRIX_MODEL_SETTING_BOOL(syncKnowledge, setSyncKnowledge)
    TAVRIX_MODEL_SETTING_BOOL(syncLedgers, setSyncLedgers)
    TAVRIX_MODEL_SETTING_TEXT(halvoAdapterURL, setHalvoAdapterURL)
    TAVRIX_MODEL_SETTING_TEXT(halvoLocalBridge, setHalvoLocalBridge)
    TAVRIX_MODEL_SETTING_TEXT(halvoLocalMountPath, setHalvoLocalMountPath)
    TAVRIX_MODEL_SETTING_TEXT(halvoRemoteFolder, setHalvoRemoteFolder)
    TAVRIX_MODEL_SETTING_BOOL(halvoAutoArchive, setHalvoAutoArchive)
    TAVRIX_MODEL_SETTING_TEXT(dictionaryDirPath, setDictionaryDirPath)
    TAVRIX_MODEL_SETTING_TEXT(vosselRAGDirPath, setVosselRAGDirPath)
    TAVRIX_MODEL_SETTING_TEXT(skillsDirPath, setSkillsDirPath)
    TAVRIX_MODEL_SETTING_TEXT(sessionLogsDirPath, setSessionLogsDirPath)
#undef TAVRIX_MODEL_SETTING_BOOL
#undef TAVRIX_MODEL_SETTING_TEXT

    [[nodiscard]] QString settingsFeedback() const { return QString::fromStdString(settings_.feedback); }
    void setSettingsFeedback(const QString& text);
    [[nodiscard]] const std::set<std::string>& observedHostProviders() const { return settings_.observedHostProviders; }
    [[nodiscard]] bool hostObservationConfigurationValid() const { return settings_.hostObservationConfigurationValid; }
    [[nodiscard]] bool isSyncing() const { return isSyncing_; }
    void setIsSyncing(bool syncing);
    [[nodiscard]] const std::optional<QString>& lastSyncTime() const { return lastSyncTime_; }
    void setLastSyncTime(std::optional<QString> time);
    [[nodiscard]] QString syncStatusMessage() const { return syncStatusMessage_; }
    void setSyncStatusMessage(const QString& text);

    bool loadSettings();
    // Returns at once; the outcome follows with `changed`.
    void saveSettings();
    // Reads the file again on the worker (behind the saves asked for); values edited meanwhile stay.
    void reloadSettings();
    // Blocks until every save asked for so far is on disk (quit, tests); their outcomes still
    // land through the event loop.
    void waitForPendingSaves();
    void setHostObservation(const QString& provider, bool enabled);
    // Each puts one group back to its defaults at once and queues a save behind the saves
    // already asked for, so the file ends up holding the defaults.
    void resetLocalDirectoriesDefaults();
    void resetGitHubDefaults();
    void resetHalvoDefaults();

    [[nodiscard]] bool doesDirectoryExist(const QString& path) const;
    bool createDirectory(const QString& path);
    [[nodiscard]] static QString shortDirName(const QString& path);
    // The home folder a leading tilde of a directory path stands for.
    [[nodiscard]] const std::filesystem::path& homeFolder() const { return home_; }

    // Manual copy and bundle import. The outcome callbacks run on the GUI thread, after the
    // worker, and not at all once the manager is gone.
    template <class Value>
    using Completion = std::function<void(Outcome<Value>)>;
    void setManualTransferPanels(std::shared_ptr<ManualTransferPanels> panels);
    void prepareManualSync(const std::filesystem::path& sourceRoot, const std::vector<std::string>& relativePaths,
                           const std::filesystem::path& destinationRoot, bool sessionContentApproved,
                           Completion<NativeManualTransfer::Plan> done);
    void executeManualSync(const NativeManualTransfer::Plan& plan, const std::string& approvedDigest,
                           Completion<NativeManualTransfer::Receipt> done);
    void inspectTransferBundle(const std::filesystem::path& bundleURL, bool sessionContentApproved,
                               Completion<NativeTransferBundle::Inspection> done);
    void prepareManualImport(const NativeTransferBundle::Inspection& inspection,
                             const std::filesystem::path& destinationRoot,
                             Completion<NativeTransferBundle::ImportPlan> done);
    void executeManualImport(const NativeTransferBundle::ImportPlan& plan, const std::string& approvedDigest,
                             Completion<NativeTransferBundle::ImportReceipt> done);
    void triggerManualSync();
    void triggerBundleInspection();
    void triggerManualImport();
    // True while a triggered flow waits on its worker.
    [[nodiscard]] bool isManualTransferFlowWaiting() const { return flowWaiting_; }

  Q_SIGNALS:
    void changed();

  private:
    // Runs `step` on the saver over a copy of the settings, then `landed` once its outcome is taken.
    void runOnSaver(std::function<void(ModelSettings&)> step, std::function<void()> landed);
    // Takes what a worker's read or save left in its copy: the values it read, where they were not
    // changed since it was sent `sent`, and the baseline; only from the last job sent.
    void adoptFromWorker(ModelSettings from, const ModelSettingsValues& sent, std::uint64_t job);
    template <typename T>
    void store(T& field, T value) {
        field = std::move(value);
        Q_EMIT changed();
    }

    [[nodiscard]] std::set<std::string> currentTransferCategories() const;
    void validateCurrentTransferScope(const std::vector<std::string>& categories) const;
    [[nodiscard]] ManualTransferPanels& panels();
    // Inspects, asking for session consent when the bundle needs it; `done` gets none when
    // the person refused.
    void inspectWithSessionConsent(const std::filesystem::path& bundleURL,
                                   std::function<void(std::optional<Outcome<NativeTransferBundle::Inspection>>)> done);
    void continueManualSync(const NativeManualTransfer::Plan& plan);
    void continueManualImport(const NativeTransferBundle::ImportPlan& plan);

    ModelSettings settings_;
    std::filesystem::path home_;
    // The saves' worker: one thread, so saves land in the order they were asked for.
    QThreadPool saver_;
    // What the saver's last job was sent with and left (touched on the saver only).
    struct SaverChain {
        std::uint64_t job = 0;
        ModelSettingsValues sent;
        ModelSettingsValues values;
        ModelSettingsChange::Baseline<ModelSettingsValues> baseline;
    };
    std::shared_ptr<SaverChain> chain_ = std::make_shared<SaverChain>();
    std::uint64_t lastJob_ = 0;       // the last job sent to the saver
    std::uint64_t landedJob_ = 0;     // the job whose outcome the values and baseline hold
    bool firstLoadPending_ = true;    // the read made at construction has not landed yet
    bool saveAfterFirstLoad_ = false; // a save asked for meanwhile
    bool isSyncing_ = false;
    std::optional<QString> lastSyncTime_;
    QString syncStatusMessage_ = QStringLiteral("로컬 수동 복사 대기 중");
    std::shared_ptr<ManualTransferPanels> panels_;
    bool flowWaiting_ = false;
};

} // namespace tavrix
