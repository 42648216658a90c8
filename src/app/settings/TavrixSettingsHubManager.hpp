#pragma once
// The one state object behind every page of the settings window: the ten settings categories,
// every published setting with its default, where the outside tools' files, the model settings
// file and the dictionary ledger are, and the hand-started update check. GUI thread only.
//
// Published properties only store and notify: every assignment emits the property's change
// signal, also when the value equals the old one, and writes, starts or clamps nothing.
// Read-only properties have no public setter; the hub's own operations fill them. Effects on
// disk or on other programs come from the named operations only.
//
// Files: the hub never touches a file on the GUI thread. Each file operation is one job on the
// hub's own serial worker, run after every job started before it; its result is applied to the
// properties in one queued call on the GUI thread (dropped once the hub is gone), and then
// operationFinished(name) is emitted. The jobs own the worker-side state (the dictionary store),
// which the GUI thread never touches. Quitting waits for the job that is running.
//
// Building one: the locations are resolved from the arguments, the test data root, the
// environment, the home folder and the application support root (settingsHubLocations); then
// the dictionary store is opened on the worker ("openAgentDictionary"), the update status is
// mirrored, and the initial loads run in order.
//
// Update status: from construction on, every (statusText, isBusy) pair of the update controller,
// the current one first, reaches updateStatusText and isCheckingForUpdates one event-loop turn
// later; checkForUpdates marks the check as started and calls the controller once the delay
// (800 ms) has passed, whether or not the hub still exists.

#include "app/settings/TavrixSettingsHubLocations.hpp"
#include "runtime/codex/NativeOpenAIConnectionSettings.hpp"
#include "runtime/codex/NativeOpenAIConnectionSnapshot.hpp"
#include "runtime/dictionary/AgentDictionaryDocuments.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/settings/TavrixModelSettingsSections.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

namespace RawConfigFiles {
struct Location;
} // namespace RawConfigFiles

class AgentDictionaryStore;
class TavrixUserDefaults;
class UpdateCheckController;

// What tests replace: the update controller (UpdateCheckController::shared() when absent), the
// wait before the update check, and the places searched for the built-in dictionary (the
// runtime bundle's when absent).
struct SettingsHubServices {
    UpdateCheckController* updateController = nullptr;
    std::chrono::milliseconds updateCheckDelay{800};
    std::optional<std::vector<std::filesystem::path>> dictionaryBundleCandidates;
    // Whether a path names an executable file, for the adapter's interpreter rule (the real
    // file test when absent).
    std::function<bool(const std::filesystem::path&)> executableProbe;
    // The port the browser debugging probe asks on 127.0.0.1.
    int cdpProbePort = 9222;
    // Where the settings no file of the tools holds are kept (the sync folder and the visual
    // director's choices); TavrixUserDefaults::standard() when absent.
    TavrixUserDefaults* defaults = nullptr;
};

// A writable published property: a public setter that always notifies.
#define TAVRIX_HUB_PROPERTY(Type, name, setter, ...)                                                                   \
    Q_PROPERTY(Type name READ name WRITE setter NOTIFY name##Changed)                                                  \
  public:                                                                                                              \
    [[nodiscard]] const Type& name() const { return name##_; }                                                         \
    void setter(Type value) {                                                                                          \
        name##_ = std::move(value);                                                                                    \
        Q_EMIT name##Changed();                                                                                        \
    }                                                                                                                  \
    Q_SIGNAL void name##Changed();                                                                                     \
                                                                                                                       \
  private:                                                                                                             \
    Type name##_{__VA_ARGS__};

// A read-only published property: only the hub's own operations assign it.
#define TAVRIX_HUB_READONLY_PROPERTY(Type, name, setter, ...)                                                          \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                                               \
  public:                                                                                                              \
    [[nodiscard]] const Type& name() const { return name##_; }                                                         \
    Q_SIGNAL void name##Changed();                                                                                     \
                                                                                                                       \
  private:                                                                                                             \
    void setter(Type value) {                                                                                          \
        name##_ = std::move(value);                                                                                    \
        Q_EMIT name##Changed();                                                                                        \
    }                                                                                                                  \
    Type name##_{__VA_ARGS__};

class TavrixSettingsHubManager : public QObject {
    Q_OBJECT
  public:
    enum class SettingsCategory {
        aiServices,
        physicalFiles,
        bridgeInstaller,
        agentDictionary,
        visualDirector,
        storageSovereignty,
        governance,
        systemPerformance,
        appearance,
        updates,
    };
    Q_ENUM(SettingsCategory)
    // In declaration order.
    static constexpr std::array<SettingsCategory, 10> allCategories{
        SettingsCategory::aiServices,      SettingsCategory::physicalFiles,     SettingsCategory::bridgeInstaller,
        SettingsCategory::agentDictionary, SettingsCategory::visualDirector,    SettingsCategory::storageSovereignty,
        SettingsCategory::governance,      SettingsCategory::systemPerformance, SettingsCategory::appearance,
        SettingsCategory::updates};

    // One file of the raw configuration editor.
    struct PhysicalConfigFile {
        QString id;
        QString title;
        QString path;     // shown to the person
        QString fileType; // "JSON" (editable) or "TOML" (read-only)
        friend bool operator==(const PhysicalConfigFile&, const PhysicalConfigFile&) = default;
    };

    using OptionalText = std::optional<QString>;
    using BoolMap = QMap<QString, bool>;
    using JSONObjectMap = QMap<QString, QJsonObject>;
    using CountMap = QMap<QString, qint64>;
    using TextMap = QMap<QString, QString>;
    using DictionaryEntries = std::vector<AgentDictionaryEntry>;
    using ConfigFiles = QList<PhysicalConfigFile>;
    using OptionalSnapshot = std::optional<NativeOpenAIConnectionSnapshot>;

    static constexpr std::string_view unverifiedGovernanceStatus = "미검증 · 검증 결과 연결 안 됨";
    static constexpr std::string_view updateCheckStartedText = "업데이트 확인 중…";

    // What the hub is told where; each given one replaces its default location.
    using Arguments = SettingsHubArguments;
    using Services = SettingsHubServices;

    TavrixSettingsHubManager();
    explicit TavrixSettingsHubManager(Arguments arguments, Services services = {}, QObject* parent = nullptr);
    ~TavrixSettingsHubManager() override;

    // Created on first use with no arguments and kept for the life of the process.
    [[nodiscard]] static TavrixSettingsHubManager& shared();

    // --- navigation -------------------------------------------------------------------------
    Q_PROPERTY(SettingsCategory selectedCategory READ selectedCategory WRITE setSelectedCategory NOTIFY
                   selectedCategoryChanged)
    [[nodiscard]] virtual SettingsCategory selectedCategory() const { return selectedCategory_; }
    // Selects the category the settings window shows; nothing else happens.
    virtual void setSelectedCategory(SettingsCategory category);
    Q_SIGNAL void selectedCategoryChanged();
    // Selects the performance page and asks the settings window to show the background-process
    // list on it, scrolled to that list (now, or when the window is next shown).
    void revealBackgroundProcesses();
    // Whether the list was asked for since the last call; the window takes the request once.
    [[nodiscard]] bool takeBackgroundProcessesReveal() { return std::exchange(backgroundProcessesReveal_, false); }
    Q_SIGNAL void backgroundProcessesRevealRequested();

    // --- AI services ------------------------------------------------------------------------
    TAVRIX_HUB_PROPERTY(QString, claudeModel, setClaudeModel)
    TAVRIX_HUB_PROPERTY(QStringList, claudeAvailableModels, setClaudeAvailableModels, QStringLiteral("opusplan"),
                        QStringLiteral("claude-3-7-sonnet-20250219"), QStringLiteral("claude-3-7-sonnet-thinking"),
                        QStringLiteral("claude-3-5-sonnet-20241022"), QStringLiteral("claude-3-5-haiku-20241022"))
    TAVRIX_HUB_PROPERTY(QString, claudeSettingsFeedback, setClaudeSettingsFeedback,
                        QStringLiteral("Claude 설정을 아직 확인하지 않았습니다."))
    TAVRIX_HUB_PROPERTY(QStringList, claudePermissionsAllow, setClaudePermissionsAllow)
    TAVRIX_HUB_PROPERTY(BoolMap, claudeEnabledPlugins, setClaudeEnabledPlugins)
    TAVRIX_HUB_PROPERTY(QString, claudeCustomModelInput, setClaudeCustomModelInput)
    TAVRIX_HUB_PROPERTY(QString, geminiAuthType, setGeminiAuthType)
    TAVRIX_HUB_PROPERTY(JSONObjectMap, geminiMcpServers, setGeminiMcpServers)
    TAVRIX_HUB_PROPERTY(QStringList, geminiAvailableModels, setGeminiAvailableModels,
                        QStringLiteral("Gemini 3.7 Flash (High)"), QStringLiteral("gemini-2.5-pro"),
                        QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-2.0-flash-thinking-exp"))
    TAVRIX_HUB_PROPERTY(QString, geminiCustomModelInput, setGeminiCustomModelInput)
    TAVRIX_HUB_PROPERTY(QString, geminiSettingsFeedback, setGeminiSettingsFeedback,
                        QStringLiteral("Gemini 설정을 아직 확인하지 않았습니다."))
    TAVRIX_HUB_PROPERTY(QString, chatGptModel, setChatGptModel)
    TAVRIX_HUB_PROPERTY(QStringList, chatGptAvailableModels, setChatGptAvailableModels, QStringLiteral("gpt-5.6-terra"),
                        QStringLiteral("gpt-4o"), QStringLiteral("o3-mini"), QStringLiteral("o1"),
                        QStringLiteral("gpt-4.5-preview"))
    TAVRIX_HUB_PROPERTY(QString, chatGptReasoningEffort, setChatGptReasoningEffort)
    TAVRIX_HUB_PROPERTY(QString, chatGptSandboxMode, setChatGptSandboxMode, QStringLiteral("workspace-write"))
    TAVRIX_HUB_PROPERTY(QString, chatGptApprovalPolicy, setChatGptApprovalPolicy, QStringLiteral("on-request"))
    TAVRIX_HUB_PROPERTY(QString, chatGptCustomModelInput, setChatGptCustomModelInput)
    TAVRIX_HUB_PROPERTY(QString, codexSettingsFeedback, setCodexSettingsFeedback,
                        QStringLiteral("Codex 전역 설정을 아직 확인하지 않았습니다."))

    // --- OpenAI connection ------------------------------------------------------------------
    TAVRIX_HUB_READONLY_PROPERTY(OptionalSnapshot, openAIConnectionSnapshot, setOpenAIConnectionSnapshot)
    TAVRIX_HUB_PROPERTY(QString, openAIEndpointDraft, setOpenAIEndpointDraft)
    TAVRIX_HUB_READONLY_PROPERTY(QString, openAIConnectionFeedback, setOpenAIConnectionFeedback,
                                 QStringLiteral("OpenAI MCP·bridge 상태를 아직 확인하지 않았습니다."))

    // --- local model routing (held) ---------------------------------------------------------
    TAVRIX_HUB_PROPERTY(QString, localEndpoint, setLocalEndpoint)
    TAVRIX_HUB_PROPERTY(QString, localModelName, setLocalModelName, QStringLiteral("qwen2.5-coder-32b-instruct.Q4_K_M"))
    TAVRIX_HUB_PROPERTY(double, localContextSize, setLocalContextSize, 32768.0)
    TAVRIX_HUB_PROPERTY(double, localTemperature, setLocalTemperature, 0.0)
    TAVRIX_HUB_PROPERTY(QString, localEndpointStatus, setLocalEndpointStatus, QStringLiteral("대기 중"))

    // --- bridge installation ----------------------------------------------------------------
    TAVRIX_HUB_PROPERTY(QString, antigravitySettingsFeedback, setAntigravitySettingsFeedback,
                        QStringLiteral("Antigravity MCP 설정을 아직 확인하지 않았습니다."))
    TAVRIX_HUB_PROPERTY(bool, antigravityMcpInstalled, setAntigravityMcpInstalled, false)
    TAVRIX_HUB_PROPERTY(bool, claudeHooksInstalled, setClaudeHooksInstalled, false)
    TAVRIX_HUB_PROPERTY(OptionalText, lastInstallMessage, setLastInstallMessage)

    // --- agent dictionary -------------------------------------------------------------------
    TAVRIX_HUB_READONLY_PROPERTY(QStringList, coreVerbs, setCoreVerbs)
    TAVRIX_HUB_READONLY_PROPERTY(QStringList, factIntentRoutes, setFactIntentRoutes)
    TAVRIX_HUB_READONLY_PROPERTY(QStringList, decisionIntentRoutes, setDecisionIntentRoutes)
    // Written through the property system only; the drift switch hands its new position to the
    // operation setSemanticDriftDetectionActive instead.
    TAVRIX_HUB_PROPERTY(bool, semanticDriftDetectionActive, assignSemanticDriftDetectionActive, true)
    TAVRIX_HUB_READONLY_PROPERTY(qint64, customDictionaryEntriesCount, setCustomDictionaryEntriesCount, 0)
    TAVRIX_HUB_READONLY_PROPERTY(qint64, canonicalDictionaryEntriesCount, setCanonicalDictionaryEntriesCount, 0)
    TAVRIX_HUB_READONLY_PROPERTY(qint64, localDictionaryCandidatesCount, setLocalDictionaryCandidatesCount, 0)
    TAVRIX_HUB_READONLY_PROPERTY(DictionaryEntries, dictionaryEntries, setDictionaryEntries)
    TAVRIX_HUB_READONLY_PROPERTY(CountMap, dictionaryStatusCounts, setDictionaryStatusCounts)
    TAVRIX_HUB_READONLY_PROPERTY(QString, dictionaryFeedback, setDictionaryFeedback,
                                 QStringLiteral("사전을 아직 읽지 않았습니다."))
    TAVRIX_HUB_PROPERTY(QString, dictionaryDefinitionInput, setDictionaryDefinitionInput)
    TAVRIX_HUB_READONLY_PROPERTY(QString, dictionaryConflictResult, setDictionaryConflictResult,
                                 QStringLiteral("검사 전"))
    TAVRIX_HUB_PROPERTY(QString, legacyDictionaryPath, setLegacyDictionaryPath)

    // --- visual director (held) -------------------------------------------------------------
    TAVRIX_HUB_PROPERTY(QStringList, diagramFamilies, setDiagramFamilies, QStringLiteral("flow"),
                        QStringLiteral("structure"), QStringLiteral("relationship"), QStringLiteral("comparison"),
                        QStringLiteral("time"), QStringLiteral("cycle"), QStringLiteral("spatial"),
                        QStringLiteral("none"))
    TAVRIX_HUB_PROPERTY(QString, selectedDiagramFamily, setSelectedDiagramFamily, QStringLiteral("comparison"))
    TAVRIX_HUB_PROPERTY(QString, colorPaletteBalance, setColorPaletteBalance,
                        QStringLiteral("85% 배경 - 10% 주안료 - 5% 액센트"))
    TAVRIX_HUB_PROPERTY(bool, labelMaskingGateEnabled, setLabelMaskingGateEnabled, true)
    TAVRIX_HUB_PROPERTY(double, minWcagContrastRatio, setMinWcagContrastRatio, 7.5)
    // Empty, or why the last save of the four choices failed.
    TAVRIX_HUB_READONLY_PROPERTY(QString, visualDirectorFeedback, setVisualDirectorFeedback)

    // --- storage sovereignty ----------------------------------------------------------------
    // The two folders start inside the data root (set at construction); nothing is sent to
    // other learners until the person turns federation on.
    TAVRIX_HUB_PROPERTY(QString, knowledgeRootPath, setKnowledgeRootPath,
                        QStringLiteral("~/.local/share/Tavrix/knowledge"))
    TAVRIX_HUB_PROPERTY(QString, halvoSyncDirPath, setHalvoSyncDirPath, QStringLiteral("~/.local/share/Tavrix/sync"))
    TAVRIX_HUB_PROPERTY(QString, vosselDbDirPath, setVosselDbDirPath, QStringLiteral("~/.tavrix/vossel"))
    TAVRIX_HUB_PROPERTY(bool, zendryFederationActive, setZendryFederationActive, false)
    TAVRIX_HUB_PROPERTY(QString, knowledgeStoreDriver, setKnowledgeStoreDriver, QStringLiteral("github_private"))
    TAVRIX_HUB_PROPERTY(bool, syncCollaborativeLearning, setSyncCollaborativeLearning, true)
    TAVRIX_HUB_PROPERTY(bool, syncExperienceSignals, setSyncExperienceSignals, true)
    TAVRIX_HUB_PROPERTY(bool, syncPatternCatalog, setSyncPatternCatalog, true)
    TAVRIX_HUB_PROPERTY(bool, syncConceptGlossary, setSyncConceptGlossary, true)
    TAVRIX_HUB_PROPERTY(OptionalText, lastEjectionStatusMessage, setLastEjectionStatusMessage)

    // --- governance -------------------------------------------------------------------------
    TAVRIX_HUB_PROPERTY(QString, governanceMode, setGovernanceMode, QStringLiteral("strict"))
    TAVRIX_HUB_PROPERTY(QString, redTeamIntensity, setRedTeamIntensity, QStringLiteral("high"))
    TAVRIX_HUB_PROPERTY(bool, speculativeExecutionEnabled, setSpeculativeExecutionEnabled, true)
    TAVRIX_HUB_PROPERTY(bool, failClosedInvariantsEnabled, setFailClosedInvariantsEnabled, true)
    TAVRIX_HUB_READONLY_PROPERTY(QString, governanceVerificationStatus, setGovernanceVerificationStatus,
                                 QString::fromUtf8(unverifiedGovernanceStatus.data(),
                                                   static_cast<qsizetype>(unverifiedGovernanceStatus.size())))

    // --- system performance -----------------------------------------------------------------
    TAVRIX_HUB_PROPERTY(QString, stayAwakeMode, setStayAwakeMode, QStringLiteral("system_only"))
    TAVRIX_HUB_PROPERTY(bool, thermalThrottlingGuard, setThermalThrottlingGuard, true)
    TAVRIX_HUB_PROPERTY(bool, cpuNice10Active, setCpuNice10Active, true)
    TAVRIX_HUB_PROPERTY(bool, cdpPort9222MultiplexerActive, setCdpPort9222MultiplexerActive, true)
    TAVRIX_HUB_READONLY_PROPERTY(QString, cdpBrowserObservation, setCdpBrowserObservation,
                                 QStringLiteral("연결 상태를 아직 확인하지 않았습니다."))
    TAVRIX_HUB_PROPERTY(bool, emergencyKillTriggered, setEmergencyKillTriggered, false)
    TAVRIX_HUB_PROPERTY(QString, finderContextCopyMode, setFinderContextCopyMode, QStringLiteral("markdown_link"))

    // --- appearance (held) ------------------------------------------------------------------
    TAVRIX_HUB_PROPERTY(QString, themeMode, setThemeMode, QStringLiteral("platinum"))
    TAVRIX_HUB_PROPERTY(double, fontScale, setFontScale, 100.0)
    TAVRIX_HUB_PROPERTY(bool, promotion120FpsEnabled, setPromotion120FpsEnabled, true)

    // --- updates ----------------------------------------------------------------------------
    TAVRIX_HUB_PROPERTY(QString, updateStatusText, setUpdateStatusText, QStringLiteral("업데이트 상태 확인 전"))
    TAVRIX_HUB_PROPERTY(bool, isCheckingForUpdates, setIsCheckingForUpdates, false)
    // An invalid date-time stands for none; the construction time at first.
    TAVRIX_HUB_PROPERTY(QDateTime, lastUpdateCheckDate, setLastUpdateCheckDate, QDateTime::currentDateTime())
    TAVRIX_HUB_PROPERTY(bool, autoUpdateCheckEnabled, setAutoUpdateCheckEnabled, true)
    TAVRIX_HUB_PROPERTY(QString, updateChannel, setUpdateChannel, QStringLiteral("stable"))

    // --- raw configuration files and model-settings feedback --------------------------------
    TAVRIX_HUB_PROPERTY(ConfigFiles, availableConfigFiles, setAvailableConfigFiles)
    TAVRIX_HUB_PROPERTY(QString, selectedConfigFileId, setSelectedConfigFileId, QStringLiteral("user_codex"))
    TAVRIX_HUB_PROPERTY(TextMap, rawConfigFileContents, setRawConfigFileContents)
    TAVRIX_HUB_PROPERTY(OptionalText, rawFileSaveFeedback, setRawFileSaveFeedback)
    TAVRIX_HUB_PROPERTY(QString, tavrixModelSettingsFeedback, setTavrixModelSettingsFeedback,
                        QStringLiteral("Tavrix 모델 설정을 아직 확인하지 않았습니다."))

    // --- derived, computed on every read ----------------------------------------------------
    // Follow openAIEndpointDraftChanged and openAIConnectionSnapshotChanged.
    Q_PROPERTY(bool isOpenAIEndpointDraftDirty READ isOpenAIEndpointDraftDirty)
    Q_PROPERTY(bool chatGptMcpInstalled READ chatGptMcpInstalled)
    Q_PROPERTY(bool codexLinkInstalled READ codexLinkInstalled)

  public:
    // The draft differs from the snapshot's endpoint (from "" without a snapshot); nothing is
    // trimmed.
    [[nodiscard]] bool isOpenAIEndpointDraftDirty() const;
    // A snapshot is present and its Codex status is "enabled".
    [[nodiscard]] bool chatGptMcpInstalled() const;
    // The snapshot's codexCallRecorded; false without a snapshot.
    [[nodiscard]] bool codexLinkInstalled() const;

    // --- locations, fixed at construction ---------------------------------------------------
    [[nodiscard]] const std::filesystem::path& antigravityConfigURL() const { return locations_.antigravityConfigURL; }
    [[nodiscard]] const std::filesystem::path& geminiSettingsURL() const { return locations_.geminiSettingsURL; }
    [[nodiscard]] const std::filesystem::path& claudeSettingsURL() const { return locations_.claudeSettingsURL; }
    [[nodiscard]] const std::filesystem::path& codexConfigURL() const { return locations_.codexConfigURL; }
    [[nodiscard]] const std::filesystem::path& modelSettingsURL() const { return locations_.modelSettingsURL; }
    [[nodiscard]] const std::filesystem::path& tavrixDataRoot() const { return locations_.tavrixDataRoot; }
    [[nodiscard]] const std::filesystem::path& hostHomeURL() const { return locations_.hostHomeURL; }
    [[nodiscard]] const std::filesystem::path& dictionaryLedgerURL() const { return locations_.dictionaryLedgerURL; }
    [[nodiscard]] const NativeOpenAIConnectionSettings& openAIConnectionSettings() const {
        return openAIConnectionSettings_;
    }
    // Whether the dictionary store opened (known once "openAgentDictionary" has finished).
    [[nodiscard]] bool hasAgentDictionaryStore() const { return hasAgentDictionaryStore_; }

    // --- operations -------------------------------------------------------------------------
    // Marks an update check as started and calls the update controller after the delay.
    virtual void checkForUpdates();
    // Runs the initial loads again, in construction order; locations and the dictionary store
    // stay as they are.
    void loadAllSettings();

    // Outside tools: each reads its file again into the properties and sets its feedback line.
    void loadClaudeSettings();
    void loadGeminiSettings();
    void loadChatGptSettings();
    void loadAntigravitySettings();
    // Write one value, then load that tool again; the feedback tells the outcome.
    void saveClaudeModel(const QString& model);
    void saveGeminiAuthType(const QString& authType);
    void saveChatGptModel(const QString& model);
    // loadGeminiSettings, loadClaudeSettings, loadAntigravitySettings, in this order.
    void checkInstalledBridges();
    // Reads the outside tools' files and the model settings sections again, each on its worker:
    // the settings window calls it each time it opens, so a file made since shows.
    void reloadFileSettings();

    // The governance, knowledge store and system sections of the model settings file. The
    // save takes the fifteen values as they are when it is called and writes all of them, or,
    // when the file changed since the sections were last read, only those edited since (refused,
    // and the sections read again, when another writer changed one of those too). A load or save
    // asked for before the one before it has landed starts from what that one left; a value
    // changed while one runs stays as changed.
    void loadTavrixModelSettings();
    void saveTavrixModelSettings();
    // The fifteen values as the file last held them (read or written), the defaults before that;
    // the properties differ from them while a page shows an edit that is not saved yet.
    [[nodiscard]] const TavrixModelSettingsSections& savedTavrixModelSettings() const {
        return savedTavrixModelSettings_;
    }
    [[nodiscard]] bool tavrixModelSettingsChanged() const;
    // Puts the fifteen values back to what the file last held; nothing is written.
    void revertTavrixModelSettings();
    // The storage page's save: the model settings sections, then the sync folder into the
    // defaults (a failure there replaces the feedback line). The sync folder last kept, and
    // putting it back.
    void saveStorageSettings();
    [[nodiscard]] const QString& savedHalvoSyncDirPath() const { return savedHalvoSyncDirPath_; }
    void revertHalvoSyncDirPath();
    // Keeps the visual director's four choices in the defaults (on the worker), as the page
    // saves each change; a failure shows in visualDirectorFeedback. Read back at construction.
    void saveVisualDirectorSettings();
    // The keys of the defaults these are kept under.
    static constexpr const char* halvoSyncDirPathKey = "tavrix_storage_sync_folder";
    static constexpr const char* diagramFamilyKey = "tavrix_visual_diagram_family";
    static constexpr const char* colorPaletteBalanceKey = "tavrix_visual_color_balance";
    static constexpr const char* labelMaskingGateKey = "tavrix_visual_label_masking";
    static constexpr const char* minWcagContrastRatioKey = "tavrix_visual_min_contrast";
    // Records the notice of an ejection stage ("disable", "export", "purge"); nothing else is
    // touched, and any other mode changes nothing.
    void executeCleanEjection(const QString& mode);
    // Records the emergency-kill notice; no process is signalled.
    void triggerEmergencyKill();

    // Bind the product to Claude Code (two command hooks) and Antigravity (its MCP adapter);
    // the outcome goes to lastInstallMessage.
    void installClaudeCodeHooks();
    void installAntigravityMcpAdapter();

    // OpenAI connection (on the worker; the outcome goes to openAIConnectionFeedback). A refresh
    // reads the snapshot and resets the draft to its saved address. The Codex edits refuse a
    // dirty draft; each write is checked against the digest of the snapshot shown when it is
    // asked for (none without a snapshot), and a successful one reads the state again.
    void refreshOpenAIConnectionStatus(const QDateTime& now);
    void prepareCodexMCP();
    void disableCodexMCP();
    void saveOpenAIEndpoint();
    // Empties the draft, then saveOpenAIEndpoint.
    void clearOpenAIEndpoint();
    // Probes the browser debugging endpoint on the shared pool; cdpBrowserObservation gets its
    // display text when it ends (the last probe to end wins), then
    // operationFinished("refreshCDPBrowserObservation").
    void refreshCDPBrowserObservation();
    // Agent dictionary. The store is touched by these jobs only; each reports in one result line
    // (dictionaryFeedback, or dictionaryConflictResult for the check), and while the store is
    // not open every one but the load says so and changes nothing else.
    // Re-reads the ledger and republishes the counts, lists and state; nothing without a store.
    void loadAgentDictionary();
    // Writes the drift flag into the ledger and loads again; on failure the switch's property
    // is set back from the store.
    void setSemanticDriftDetectionActive(bool active);
    // Checks dictionaryDefinitionInput against the registered wrong meanings.
    void checkDictionaryDefinition();
    void acceptDictionaryCandidate(const QString& id, const std::optional<AgentDictionaryEntry>& updatedEntry = {});
    void rejectDictionaryCandidate(const QString& id);
    // Counts the candidates of the file named by legacyDictionaryPath as typed (no "~"
    // expansion, relative to the current folder); nothing is kept or merged.
    void previewLegacyDictionary();

    // Raw configuration files. The load re-resolves every path and reads all seven files in one
    // job, replacing the texts and their baselines. The save refuses a TOML file, an unknown id
    // and a file without a baseline at once; otherwise one job writes the text against the
    // baseline (with a private backup) and reads it back, then every section loads again and the
    // success line shows until something replaces it (the next load or save, or the editor's
    // next edit).
    void loadAllRawFiles();
    void saveRawFile(const QString& id, const QString& content);
    // The exact bytes each shown text was read from; a save is only made against them.
    [[nodiscard]] const std::map<QString, Bytes>& rawFileBaselines() const { return rawFileBaselines_; }

  Q_SIGNALS:
    // After a file operation's result has been applied.
    void operationFinished(const QString& name);
    // A raw file save replaced the file of `id` (its read-back confirmed or not): whoever shows
    // that file reads it again (the hub's own sections already do).
    void rawFileSaved(const QString& id);

  protected:
    // What the file jobs own; touched on the worker only.
    struct WorkerState {
        std::unique_ptr<AgentDictionaryStore> dictionary;
        // What the last load or save of the model settings sections was sent with and left.
        struct SectionsChain {
            std::uint64_t job = 0;
            TavrixModelSettingsSections sent;
            TavrixModelSettingsSections values;
            TavrixModelSettingsSectionsBaseline baseline;
        } sectionsChain;
        WorkerState();
        ~WorkerState();
    };

    // Runs `work(WorkerState&)` on the serial worker after every job started before it; its
    // result goes to `apply` on the GUI thread in one queued call (unless the hub is gone), and
    // operationFinished(name) follows.
    template <class Work, class Apply>
    void runFileOperation(const QString& name, Work work, Apply apply) {
        QPointer<TavrixSettingsHubManager> guard(this);
        worker_->start([guard, name, state = workerState_, work = std::move(work), apply = std::move(apply)]() mutable {
            auto result = std::make_shared<decltype(work(*state))>(work(*state));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, name, result, apply = std::move(apply)]() mutable {
                    if (!guard) return;
                    apply(std::move(*result));
                    Q_EMIT guard->operationFinished(name);
                },
                Qt::QueuedConnection);
        });
    }

  private:
    void openAgentDictionary(Arguments arguments, std::optional<std::vector<std::filesystem::path>> bundleCandidates);
    void mirrorUpdateStatus();
    void runInitialLoads();
    // The raw configuration files' locations, computed afresh from the hub's own.
    [[nodiscard]] std::vector<RawConfigFiles::Location> rawFileLocations() const;
    [[nodiscard]] ConfigFiles initialConfigFiles() const;
    void finishRawFileSave(const QString& fileName);
    // True while CODEX_HOME names no folder Codex can use: the connection panel then reads and
    // writes nothing of Codex's, and `operation` (run on the worker without touching a file) says so.
    bool refusesUnusableCodexHome(const QString& operation);
    // A load (or, with `save`, a save) of the model settings sections on the worker.
    void runSectionsOperation(const QString& name, bool save);
    // One OpenAI connection write on the worker, then the state read again there. A write that
    // throws puts `failurePrefix` and its text into openAIConnectionFeedback (the draft stays as
    // typed); a write that lands shows the snapshot read, resets the draft to its saved address
    // and says `success` of that address.
    void runOpenAIWrite(const QString& name, std::function<void(const NativeOpenAIConnectionSettings&)> write,
                        const QString& failurePrefix, std::function<QString(const QString& endpoint)> success);
    // What the dictionary jobs hand back, and the republishing of a reload.
    struct DictionaryReload;
    struct DictionaryChange;
    void applyDictionaryReload(const DictionaryReload& reload);
    void applyDictionaryChange(const DictionaryChange& change, const QString& prefix, const QString& success);
    [[nodiscard]] std::function<bool(const std::filesystem::path&)> executableProbe() const;

    SettingsCategory selectedCategory_ = SettingsCategory::aiServices;

    bool backgroundProcessesReveal_ = false;
    SettingsHubLocations locations_;
    NativeOpenAIConnectionSettings openAIConnectionSettings_;
    bool hasAgentDictionaryStore_ = false;
    UpdateCheckController* updateController_ = nullptr;
    std::chrono::milliseconds updateCheckDelay_;
    std::function<bool(const std::filesystem::path&)> executableProbe_;
    int cdpProbePort_ = 9222;
    QMetaObject::Connection updateStatusConnection_;
    std::shared_ptr<WorkerState> workerState_;
    std::filesystem::path extraCodexConfig_;
    std::map<QString, Bytes> rawFileBaselines_;
    TavrixUserDefaults& defaults_;
    TavrixModelSettingsSections savedTavrixModelSettings_;
    // What the sections' saves start from: the last read landed, and the jobs sent and landed.
    TavrixModelSettingsSectionsBaseline sectionsBaseline_;
    std::uint64_t lastSectionsJob_ = 0;
    std::uint64_t landedSectionsJob_ = 0;
    QString savedHalvoSyncDirPath_;
    // One thread, handed over when the hub goes (QuitBound::handOver): a job under way finishes,
    // or ends busy, there.
    std::unique_ptr<QThreadPool> worker_ = std::make_unique<QThreadPool>();
};

#undef TAVRIX_HUB_PROPERTY
#undef TAVRIX_HUB_READONLY_PROPERTY

// The case name ("aiServices", ...).
[[nodiscard]] std::string_view caseName(TavrixSettingsHubManager::SettingsCategory category);
// The long title, which is also the category's identity ("개별 AI 서비스", ...).
[[nodiscard]] std::string_view rawValue(TavrixSettingsHubManager::SettingsCategory category);
// The category whose long title is exactly `text`; nothing for any other text.
[[nodiscard]] std::optional<TavrixSettingsHubManager::SettingsCategory>
settingsCategoryFromRawValue(std::string_view text);
// The short label of the settings window's navigation ("AI 서비스", ...).
[[nodiscard]] std::string_view displayTitle(TavrixSettingsHubManager::SettingsCategory category);
// The symbol shown beside the label ("cpu", ...).
[[nodiscard]] std::string_view iconName(TavrixSettingsHubManager::SettingsCategory category);

} // namespace tavrix
