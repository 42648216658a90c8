/*
 * Builds the settings hub, fills it from the settings files and the user defaults, and writes
 * edits back. A file operation copies what it needs from the hub, works in a job on a one-thread
 * worker, and hands the outcome to a callback that updates the hub through its setters, so jobs
 * run in the order asked and results arrive later. The jobs share a WorkerState, which holds the
 * agent dictionary and the chain linking one model settings job to the next. The saved copies kept
 * beside the live values tell whether something changed and are what a revert puts back. The
 * constructor must set the defaults, the saved copies and the thread limit before it queues the
 * first load.
 */
#include "app/settings/TavrixSettingsHubManager.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/settings/NativeOutsideToolSettings.hpp"
#include "runtime/settings/TavrixModelSettingsSections.hpp"

#include <QJsonDocument>
#include <QTimer>
#include <cstdio>
#include <exception>

namespace tavrix {

namespace {

using Category = TavrixSettingsHubManager::SettingsCategory;

// The views point at string literals, so they stay valid for the whole run and can be returned
// freely.
struct CategoryInfo {
    std::string_view caseName;
    // The text settingsCategoryFromRawValue matches, so it has to differ from row to row;
    // displayTitle is the shorter text.
    std::string_view rawValue;
    std::string_view displayTitle;
    std::string_view iconName;
};

// In declaration order.
constexpr std::array<CategoryInfo, 10> categoryTable{{
    {"aiServices", "개별 AI 서비스", "AI 서비스", "cpu"},
    {"physicalFiles", "로컬 설정 파일 원문 편집", "설정 파일", "doc.text.fill"},
    {"bridgeInstaller", "브릿지 & MCP 설치", "연결", "bolt.shield.fill"},
    {"agentDictionary", "단어 사전 & 의미 헌법", "단어 사전", "character.book.closed.fill"},
    {"visualDirector", "상황 적응형 시각 디렉터", "표현 방식", "paintpalette.fill"},
    {"storageSovereignty", "저장소 주권 & 3단계 탈출", "저장 위치", "externaldrive.fill"},
    {"governance", "거버넌스 & 248 불변식", "권한", "checkmark.seal.fill"},
    {"systemPerformance", "화면 & KWOP 자원 거버너", "성능", "display.2"},
    {"appearance", "앱 테마", "화면 테마", "circle.lefthalf.filled"},
    {"updates", "앱 업데이트", "업데이트", "arrow.triangle.2.circlepath"},
}};

// The enum value is the row index: value 0 gives the aiServices row and value 9 the updates row.
// Reordering the enum without the table would mix up the texts, and a value of 10 or more would
// read past the end.
const CategoryInfo& info(Category category) { return categoryTable[static_cast<std::size_t>(category)]; }

// Runs in the constructor's initialiser list, so the environment is read once and the locations
// stay fixed from then on.
SettingsHubLocations resolveLocations(const SettingsHubArguments& arguments) {
    const Environment environment = processEnvironment();
    // A missing HOME and an empty one are treated alike: both give "/" as the home.
    const auto home = lookup(environment, "HOME");
    return settingsHubLocations(arguments, TavrixRuntimeIsolation::testDataRoot(), environment,
                                home && !home->empty() ? std::filesystem::path(*home) : std::filesystem::path("/"),
                                NativeRuntimeDataRoot::applicationSupportRoot(environment));
}

} // namespace

namespace {
// Declared ahead because the constructor needs it for the first saved copy, while the definition
// sits with the other section helpers below.
TavrixModelSettingsSections sectionsOf(const TavrixSettingsHubManager& hub);
} // namespace

// Constructor and destructor are defined here, where AgentDictionaryStore is a complete type,
// since the state owns the store made in openAgentDictionary.
TavrixSettingsHubManager::WorkerState::WorkerState() = default;
TavrixSettingsHubManager::WorkerState::~WorkerState() = default;

TavrixSettingsHubManager::TavrixSettingsHubManager() : TavrixSettingsHubManager(Arguments{}) {}

// Members are initialised in the order the class declares them, so locations_ has to be declared
// before openAIConnectionSettings_, which is built from it. The body then goes from what is in
// memory to what needs the worker.
TavrixSettingsHubManager::TavrixSettingsHubManager(Arguments arguments, Services services, QObject* parent)
    : QObject(parent), locations_(resolveLocations(arguments)),
      openAIConnectionSettings_(locations_.hostHomeURL, locations_.openAIProjectRoot, locations_.codexHome,
                                locations_.openAIDataRoot, locations_.openAIEarlierDataRoot),
      updateController_(services.updateController ? services.updateController : &UpdateCheckController::shared()),
      updateCheckDelay_(services.updateCheckDelay), executableProbe_(std::move(services.executableProbe)),
      cdpProbePort_(services.cdpProbePort), workerState_(std::make_shared<WorkerState>()),
      defaults_(services.defaults ? *services.defaults : TavrixUserDefaults::standard()) {
    // Gives the page its rows at once; the raw files' load later sets each path again.
    availableConfigFiles_ = initialConfigFiles();
    knowledgeRootPath_ = QString::fromStdString((locations_.tavrixDataRoot / "knowledge").string());
    // The folder used when the defaults keep none; a kept value replaces it just below.
    halvoSyncDirPath_ = QString::fromStdString((locations_.tavrixDataRoot / "sync").string());
    // What the defaults keep (already in memory); a value of another kind is left aside.
    if (const auto kept = defaults_.string(halvoSyncDirPathKey)) halvoSyncDirPath_ = QString::fromStdString(*kept);
    if (const auto kept = defaults_.string(diagramFamilyKey)) selectedDiagramFamily_ = QString::fromStdString(*kept);
    if (const auto kept = defaults_.string(colorPaletteBalanceKey))
        colorPaletteBalance_ = QString::fromStdString(*kept);
    if (const auto kept = defaults_.boolean(labelMaskingGateKey)) labelMaskingGateEnabled_ = *kept;
    // The ratio is kept as text. "4.5" becomes 4.5, while text that is no number leaves the
    // initial ratio in place.
    if (const auto kept = defaults_.string(minWcagContrastRatioKey)) {
        bool number = false;
        const double ratio = QString::fromStdString(*kept).toDouble(&number);
        if (number) minWcagContrastRatio_ = ratio;
    }
    // Taken after the defaults are applied, so a revert before any save goes back to the kept
    // folder, not to the built-in one.
    savedHalvoSyncDirPath_ = halvoSyncDirPath_;
    // Starts equal to the live values, so tavrixModelSettingsChanged answers false until a value
    // is edited or a load lands.
    savedTavrixModelSettings_ = sectionsOf(*this);
    // One thread makes the jobs run one after another in the order asked. WorkerState has no lock
    // and the sections chain expects its predecessor to be done, so a higher count would break
    // both. It must be set before the first job is queued.
    worker_->setMaxThreadCount(1);
    // There may be no application object, and then no drain is connected.
    if (auto* application = QCoreApplication::instance()) {
        // A job under way finishes (its file left whole) before the process goes, within the quit's
        // bound; a lock wait ends with the quit.
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { (void)QuitBound::drain(*worker_); });
    }
    // Queued ahead of loadAllSettings, whose first load is the agent dictionary. The arguments can
    // be moved from here because resolveLocations has already read them.
    openAgentDictionary(std::move(arguments), std::move(services.dictionaryBundleCandidates));
    mirrorUpdateStatus();
    loadAllSettings();
}

TavrixSettingsHubManager::~TavrixSettingsHubManager() {
    // A job under way finishes on the worker handed over; its result is dropped with the hub.
    QuitBound::handOver(std::move(worker_));
}

TavrixSettingsHubManager& TavrixSettingsHubManager::shared() {
    // Created on first use and never deleted, so its destructor does not run at exit. Work still
    // under way at quit is covered by the drain connected to aboutToQuit.
    static auto* manager = new TavrixSettingsHubManager;
    return *manager;
}

// The signal goes out even when the category is the same as before, so choosing it again still
// reaches the listeners.
void TavrixSettingsHubManager::setSelectedCategory(SettingsCategory category) {
    selectedCategory_ = category;
    Q_EMIT selectedCategoryChanged();
}

void TavrixSettingsHubManager::revealBackgroundProcesses() {
    // Set before either signal, so a slot that runs on the category change already finds the flag
    // raised. The second signal also reaches listeners that need no category change.
    backgroundProcessesReveal_ = true;
    setSelectedCategory(SettingsCategory::systemPerformance);
    Q_EMIT backgroundProcessesRevealRequested();
}

bool TavrixSettingsHubManager::isOpenAIEndpointDraftDirty() const {
    // Without a snapshot the saved address counts as empty: an empty draft is then clean, and any
    // typed text is dirty.
    const std::string saved = openAIConnectionSnapshot_ ? openAIConnectionSnapshot_->endpoint : std::string();
    return openAIEndpointDraft_.toStdString() != saved;
}

// True for the status "enabled" and nothing else. A profile that is registered but off, or a
// snapshot that has not landed, gives false.
bool TavrixSettingsHubManager::chatGptMcpInstalled() const {
    return openAIConnectionSnapshot_ && openAIConnectionSnapshot_->codexStatus == "enabled";
}

// Rests on a recorded call, not on the configuration, so it can be false while chatGptMcpInstalled
// is true.
bool TavrixSettingsHubManager::codexLinkInstalled() const {
    return openAIConnectionSnapshot_ && openAIConnectionSnapshot_->codexCallRecorded;
}

// The store is built on the worker and stays in WorkerState, so the jobs reach it there and the
// hub keeps just a flag that it exists.
void TavrixSettingsHubManager::openAgentDictionary(Arguments arguments,
                                                   std::optional<std::vector<std::filesystem::path>> bundleCandidates) {
    runFileOperation(
        QStringLiteral("openAgentDictionary"),
        [canonical = std::move(arguments.dictionaryCanonicalURL), ledger = locations_.dictionaryLedgerURL,
         candidates = std::move(bundleCandidates)](WorkerState& state) -> std::optional<QString> {
            try {
                // Given candidates replace the store's own choice of bundle. If the constructor
                // throws, the assignment does not happen and the state keeps what it had.
                state.dictionary = candidates ? std::make_unique<AgentDictionaryStore>(canonical, ledger, *candidates)
                                              : std::make_unique<AgentDictionaryStore>(canonical, ledger);
                return std::nullopt;
            } catch (const std::exception& error) {
                // The exception must not leave the job: it is logged, and its text travels back as
                // the result.
                GuiWorker::logFailure("dictionary open", std::current_exception());
                return QString::fromUtf8(error.what());
            }
        },
        [this](std::optional<QString> failure) {
            if (failure) {
                setDictionaryFeedback(QStringLiteral("사전 로드 실패: ") + *failure);
                return;
            }
            // Set after the open succeeded; a failure returns above and leaves the flag alone.
            hasAgentDictionaryStore_ = true;
        });
}

void TavrixSettingsHubManager::mirrorUpdateStatus() {
    // Every pair, the current one first, lands one event-loop turn later, in order; the
    // connection goes with the hub.
    const auto apply = [this](const QString& statusText, bool isBusy) {
        setUpdateStatusText(statusText);
        setIsCheckingForUpdates(isBusy);
    };
    // Connected before the current pair is posted below, so no later status change is missed
    // between the two.
    updateStatusConnection_ =
        connect(updateController_, &UpdateCheckController::statusChanged, this, apply, Qt::QueuedConnection);
    // The text and the busy flag are read now, not on delivery. A change announced after this call
    // is queued behind it, so the older pair cannot overwrite the newer one.
    QMetaObject::invokeMethod(
        this,
        [apply, statusText = updateController_->statusText(), isBusy = updateController_->isBusy()] {
            apply(statusText, isBusy);
        },
        Qt::QueuedConnection);
}

void TavrixSettingsHubManager::checkForUpdates() {
    // Shown at once, before the delay has passed, so the page answers the click. The controller's
    // own status pairs replace both values when they arrive.
    setIsCheckingForUpdates(true);
    setUpdateStatusText(StudioViewKit::text(updateCheckStartedText));
    setLastUpdateCheckDate(QDateTime::currentDateTime());
    // Each check waits on its own; the controller is called even when the hub is gone by then.
    QTimer::singleShot(updateCheckDelay_, updateController_,
                       [controller = updateController_] { controller->checkForUpdatesWithPermissions(); });
}

// Returns as soon as the loads are queued; the values on the page change later, as each result
// lands.
void TavrixSettingsHubManager::loadAllSettings() {
    // The sections load in this order, each through its own file operation: the agent
    // dictionary, Claude, Gemini and ChatGPT/Codex settings, the model settings sections, the
    // raw configuration files, the Antigravity settings and the OpenAI connection status.
    loadAgentDictionary();
    loadClaudeSettings();
    loadGeminiSettings();
    loadChatGptSettings();
    loadTavrixModelSettings();
    loadAllRawFiles();
    loadAntigravitySettings();
    // Unless Codex's home is refused, this also sets the ChatGPT address draft back to the stored
    // endpoint.
    refreshOpenAIConnectionStatus(QDateTime::currentDateTime());
}

// A probe passed in through the services takes precedence over the real file check. It is returned
// by value so that a job can carry its own copy, and it is called on the worker's thread.
std::function<bool(const std::filesystem::path&)> TavrixSettingsHubManager::executableProbe() const {
    if (executableProbe_) return executableProbe_;
    return NativeOutsideToolSettings::isExecutableFile;
}

namespace {

// Model list rule: a found model missing from the list goes to its front; nothing is removed.
QStringList withModelFirst(QStringList models, const QString& model) {
    // With the list [a, b], the model c gives [c, a, b], while b or an empty name leaves the list
    // unchanged.
    if (!model.isEmpty() && !models.contains(model)) models.prepend(model);
    return models;
}

// Collects the live values into one comparable object. A section value has to be listed both here
// and in applySections: left out here it would never count as changed or be saved, and left out
// there a load or revert would not reach the page.
TavrixModelSettingsSections sectionsOf(const TavrixSettingsHubManager& hub) {
    TavrixModelSettingsSections values;
    values.governanceMode = hub.governanceMode().toStdString();
    values.redTeamIntensity = hub.redTeamIntensity().toStdString();
    values.speculativeExecutionEnabled = hub.speculativeExecutionEnabled();
    values.failClosedInvariantsEnabled = hub.failClosedInvariantsEnabled();
    values.knowledgeStoreDriver = hub.knowledgeStoreDriver().toStdString();
    values.knowledgeRootPath = hub.knowledgeRootPath().toStdString();
    values.zendryFederationActive = hub.zendryFederationActive();
    values.syncCollaborativeLearning = hub.syncCollaborativeLearning();
    values.syncExperienceSignals = hub.syncExperienceSignals();
    values.syncPatternCatalog = hub.syncPatternCatalog();
    values.syncConceptGlossary = hub.syncConceptGlossary();
    values.stayAwakeMode = hub.stayAwakeMode().toStdString();
    values.thermalThrottlingGuard = hub.thermalThrottlingGuard();
    values.cpuNice10Active = hub.cpuNice10Active();
    values.cdpPort9222MultiplexerActive = hub.cdpPort9222MultiplexerActive();
    return values;
}

// The reverse of sectionsOf, going through the setters so that the hub's usual path for a change
// is used. It serves loads, saves and reverts alike.
void applySections(TavrixSettingsHubManager& hub, const TavrixModelSettingsSections& values) {
    hub.setGovernanceMode(StudioViewKit::text(values.governanceMode));
    hub.setRedTeamIntensity(StudioViewKit::text(values.redTeamIntensity));
    hub.setSpeculativeExecutionEnabled(values.speculativeExecutionEnabled);
    hub.setFailClosedInvariantsEnabled(values.failClosedInvariantsEnabled);
    hub.setKnowledgeStoreDriver(StudioViewKit::text(values.knowledgeStoreDriver));
    hub.setKnowledgeRootPath(StudioViewKit::text(values.knowledgeRootPath));
    hub.setZendryFederationActive(values.zendryFederationActive);
    hub.setSyncCollaborativeLearning(values.syncCollaborativeLearning);
    hub.setSyncExperienceSignals(values.syncExperienceSignals);
    hub.setSyncPatternCatalog(values.syncPatternCatalog);
    hub.setSyncConceptGlossary(values.syncConceptGlossary);
    hub.setStayAwakeMode(StudioViewKit::text(values.stayAwakeMode));
    hub.setThermalThrottlingGuard(values.thermalThrottlingGuard);
    hub.setCpuNice10Active(values.cpuNice10Active);
    hub.setCdpPort9222MultiplexerActive(values.cdpPort9222MultiplexerActive);
}

// Used for loads, for saves and for the reload after a hook install, so the page shows what the
// operation returned, not what was asked for.
void applyClaude(TavrixSettingsHubManager& hub, const NativeOutsideToolSettings::ClaudeSettings& settings) {
    // No model, as in a refused result, becomes an empty name: the selected model is cleared, but
    // withModelFirst leaves the list as it is.
    const QString model = StudioViewKit::text(settings.model.value_or(std::string()));
    hub.setClaudeModel(model);
    hub.setClaudeAvailableModels(withModelFirst(hub.claudeAvailableModels(), model));
    QStringList allow;
    for (const auto& entry : settings.permissionsAllow)
        allow << StudioViewKit::text(entry);
    // Permissions and plugins are replaced as a whole, so entries gone from the result also go
    // from the page.
    hub.setClaudePermissionsAllow(allow);
    TavrixSettingsHubManager::BoolMap plugins;
    for (const auto& [name, enabled] : settings.enabledPlugins)
        plugins.insert(StudioViewKit::text(name), enabled);
    hub.setClaudeEnabledPlugins(plugins);
    hub.setClaudeHooksInstalled(settings.hooksInstalled);
    hub.setClaudeSettingsFeedback(StudioViewKit::text(settings.feedback));
}

void applyGemini(TavrixSettingsHubManager& hub, const NativeOutsideToolSettings::GeminiSettings& settings) {
    hub.setGeminiAuthType(StudioViewKit::text(settings.authType));
    TavrixSettingsHubManager::JSONObjectMap servers;
    for (const auto& [name, server] : settings.mcpServers) {
        // The runtime's JSON value is turned into Qt's by way of its text. A server entry that is
        // not an object comes out as an empty object.
        servers.insert(StudioViewKit::text(name),
                       QJsonDocument::fromJson(QByteArray::fromStdString(server.dump())).object());
    }
    hub.setGeminiMcpServers(servers);
    hub.setGeminiSettingsFeedback(StudioViewKit::text(settings.feedback));
}

void applyCodex(TavrixSettingsHubManager& hub, const NativeOutsideToolSettings::CodexSettings& settings) {
    hub.setChatGptModel(StudioViewKit::text(settings.model));
    hub.setChatGptReasoningEffort(StudioViewKit::text(settings.reasoningEffort));
    hub.setCodexSettingsFeedback(StudioViewKit::text(settings.feedback));
    // The model is shown in either case, but joins the list of choices just when the settings say
    // it was found.
    if (settings.modelFound)
        hub.setChatGptAvailableModels(
            withModelFirst(hub.chatGptAvailableModels(), StudioViewKit::text(settings.model)));
    if (settings.diagnostic) {
        // Flushed at once, so the line does not wait in the buffer when stdout is a pipe or a
        // file.
        std::fputs((*settings.diagnostic + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
}

void applyAntigravity(TavrixSettingsHubManager& hub, const NativeOutsideToolSettings::AntigravitySettings& settings) {
    hub.setAntigravityMcpInstalled(settings.installed);
    hub.setAntigravitySettingsFeedback(StudioViewKit::text(settings.feedback));
}

// The sentence of a program's home variable the program cannot use, for the page to show in
// place of reading or writing its file; nothing while the variable is usable.
std::optional<std::string> unusableHome(const SettingsHubLocations& locations,
                                        NativeOutsideToolHomes::Program program) {
    const auto& unusable = locations.outsideTools.unusable(program);
    // The sentence is copied out, so a job can hold it without referring back to the hub's
    // locations.
    return unusable ? std::optional<std::string>(unusable->sentence()) : std::nullopt;
}

// A section's values when its program's file cannot be named: empty, with the sentence (after
// `prefix` for a save).
template <class Settings>
Settings refusedSettings(const std::string& sentence, std::string_view prefix = {}) {
    // Returns the same type as a real load or save, which lets the job's lambda have a single
    // return type and the result go through the same apply function.
    Settings settings;
    settings.feedback = std::string(prefix) + sentence;
    return settings;
}

} // namespace

void TavrixSettingsHubManager::loadClaudeSettings() {
    runFileOperation(
        QStringLiteral("loadClaudeSettings"),
        [file = locations_.claudeSettingsURL,
         refused = unusableHome(locations_, NativeOutsideToolHomes::Program::claude)](WorkerState&) {
            // Refused inside the job, not before it, so the sentence lands in turn behind earlier
            // operations and no file is touched.
            if (refused) return refusedSettings<NativeOutsideToolSettings::ClaudeSettings>(*refused);
            return NativeOutsideToolSettings::loadClaudeSettings(file);
        },
        [this](const NativeOutsideToolSettings::ClaudeSettings& settings) { applyClaude(*this, settings); });
}

void TavrixSettingsHubManager::loadGeminiSettings() {
    runFileOperation(
        QStringLiteral("loadGeminiSettings"),
        [file = locations_.geminiSettingsURL,
         refused = unusableHome(locations_, NativeOutsideToolHomes::Program::gemini)](WorkerState&) {
            if (refused) return refusedSettings<NativeOutsideToolSettings::GeminiSettings>(*refused);
            return NativeOutsideToolSettings::loadGeminiSettings(file);
        },
        [this](const NativeOutsideToolSettings::GeminiSettings& settings) { applyGemini(*this, settings); });
}

void TavrixSettingsHubManager::loadChatGptSettings() {
    runFileOperation(
        QStringLiteral("loadChatGptSettings"),
        [file = locations_.codexConfigURL,
         refused = unusableHome(locations_, NativeOutsideToolHomes::Program::codex)](WorkerState&) {
            if (refused) return refusedSettings<NativeOutsideToolSettings::CodexSettings>(*refused);
            return NativeOutsideToolSettings::loadChatGptSettings(file);
        },
        [this](const NativeOutsideToolSettings::CodexSettings& settings) { applyCodex(*this, settings); });
}

// The worker runs the probe inside this job, so a probe given from outside must be callable from
// that thread.
void TavrixSettingsHubManager::loadAntigravitySettings() {
    runFileOperation(
        QStringLiteral("loadAntigravitySettings"),
        [file = locations_.antigravityConfigURL, root = locations_.tavrixDataRoot, probe = executableProbe()](
            WorkerState&) { return NativeOutsideToolSettings::loadAntigravitySettings(file, root, probe); },
        [this](const NativeOutsideToolSettings::AntigravitySettings& settings) { applyAntigravity(*this, settings); });
}

// The save returns the full settings, which applyClaude then shows, so permissions, plugins and
// hooks are refreshed along with the model.
void TavrixSettingsHubManager::saveClaudeModel(const QString& model) {
    runFileOperation(
        QStringLiteral("saveClaudeModel"),
        [file = locations_.claudeSettingsURL, model = model.toStdString(),
         refused = unusableHome(locations_, NativeOutsideToolHomes::Program::claude)](WorkerState&) {
            // The prefix marks the sentence as a failed save; the load's refusal carries the
            // sentence alone.
            if (refused)
                return refusedSettings<NativeOutsideToolSettings::ClaudeSettings>(*refused, "Claude 모델 저장 실패: ");
            return NativeOutsideToolSettings::saveClaudeModel(file, model);
        },
        [this](const NativeOutsideToolSettings::ClaudeSettings& settings) { applyClaude(*this, settings); });
}

void TavrixSettingsHubManager::saveGeminiAuthType(const QString& authType) {
    runFileOperation(
        QStringLiteral("saveGeminiAuthType"),
        [file = locations_.geminiSettingsURL, authType = authType.toStdString(),
         refused = unusableHome(locations_, NativeOutsideToolHomes::Program::gemini)](WorkerState&) {
            // The refused result has no servers of its own to show, so applyGemini shows the
            // server list it carries together with the failure sentence.
            if (refused) {
                return refusedSettings<NativeOutsideToolSettings::GeminiSettings>(*refused,
                                                                                  "Gemini 인증 방식 저장 실패: ");
            }
            return NativeOutsideToolSettings::saveGeminiAuthType(file, authType);
        },
        [this](const NativeOutsideToolSettings::GeminiSettings& settings) { applyGemini(*this, settings); });
}

void TavrixSettingsHubManager::saveChatGptModel(const QString& model) {
    runFileOperation(
        QStringLiteral("saveChatGptModel"),
        [file = locations_.codexConfigURL, model = model.toStdString(),
         refused = unusableHome(locations_, NativeOutsideToolHomes::Program::codex)](WorkerState&) {
            // The variable was judged when the save was asked for; the job just carries the
            // verdict and leaves the Codex file alone.
            if (refused)
                return refusedSettings<NativeOutsideToolSettings::CodexSettings>(*refused, "Codex 모델 저장 실패: ");
            return NativeOutsideToolSettings::saveChatGptModel(file, model);
        },
        [this](const NativeOutsideToolSettings::CodexSettings& settings) { applyCodex(*this, settings); });
}

// Installation state is not looked up separately: the hook and adapter flags are set as part of
// these loads.
void TavrixSettingsHubManager::checkInstalledBridges() {
    loadGeminiSettings();
    loadClaudeSettings();
    loadAntigravitySettings();
}

// Narrower than loadAllSettings: the dictionary, the raw file texts with their baselines, and the
// OpenAI snapshot with its draft are not read again.
void TavrixSettingsHubManager::reloadFileSettings() {
    loadClaudeSettings();
    loadGeminiSettings();
    loadChatGptSettings();
    loadTavrixModelSettings();
    loadAntigravitySettings();
}

void TavrixSettingsHubManager::loadTavrixModelSettings() {
    runSectionsOperation(QStringLiteral("loadTavrixModelSettings"), false);
}

void TavrixSettingsHubManager::saveTavrixModelSettings() {
    runSectionsOperation(QStringLiteral("saveTavrixModelSettings"), true);
}

// Loads and saves share this path so that each can start from the outcome of the one before. Say
// job 5 is under way, nothing later than job 4 has landed, and job 6 is asked for: the hub's
// values do not yet show what job 5 did, so job 6 is marked chained and takes that outcome from
// the worker's chain. Once job 6 has landed, job 7 finds 6 equal to 7 - 1 and starts from the
// hub's own values.
void TavrixSettingsHubManager::runSectionsOperation(const QString& name, bool save) {
    const std::uint64_t job = ++lastSectionsJob_;
    // Asked for before the outcome of the job before it has landed: it starts from what that job left.
    const bool chained = landedSectionsJob_ != job - 1;
    // What a job read or wrote, and the values and baseline it went from.
    struct SectionsJobResult {
        // The outcome of the file work, including the feedback and whether the read succeeded.
        TavrixModelSettingsSectionsLoad result;
        // The hub's values when the job was asked for, against which later edits are recognised.
        TavrixModelSettingsSections sent;
        // The values the job ended with, after the chain and the file had their say.
        TavrixModelSettingsSections values;
        // The file state the next save is measured against.
        TavrixModelSettingsSectionsBaseline baseline;
    };
    runFileOperation(
        name,
        [file = locations_.modelSettingsURL, values = sectionsOf(*this), baseline = sectionsBaseline_, job, chained,
         save](WorkerState& state) mutable {
            // Lives in WorkerState and is touched by jobs alone, which run one at a time, so it
            // needs no lock.
            auto& chain = state.sectionsChain;
            // Copied before values is changed below, because both the next job and the callback
            // need the untouched original.
            const TavrixModelSettingsSections sent = values;
            // The chain is used just when it was left by the job directly before this one.
            if (chained && chain.job == job - 1) {
                // Edits made between the two requests are kept, and the other values come from
                // what the earlier job left. Without this step a queued save would write back
                // values the earlier load had already replaced.
                values = TavrixModelSettingsSectionsFile::withEdits(sent, chain.sent, chain.values);
                baseline = chain.baseline;
            }
            auto result = save ? TavrixModelSettingsSectionsFile::save(file, values, baseline)
                               : TavrixModelSettingsSectionsFile::load(file, values);
            // A failed read or write leaves the baseline it started from.
            if (result.baseline.known) baseline = result.baseline;
            // Recorded after a failure as well, so the next job still finds its predecessor. This
            // comes before the result is moved into the return value.
            chain = {job, sent, values, baseline};
            return SectionsJobResult{std::move(result), sent, values, baseline};
        },
        [this, job](const SectionsJobResult& outcome) {
            // A later job is on its way and starts from this one's outcome; its own lands next.
            if (job == lastSectionsJob_) {
                // A successful read sets what the file holds, measured against the values as they
                // were when the job was asked for: a value changed since stays as changed.
                if (outcome.result.read) savedTavrixModelSettings_ = outcome.values;
                // If a value was "A" when the job was asked for and the job ended with "C", the
                // page gets "C" while it still shows "A". If the user has typed "B" in the
                // meantime, "B" stays and counts as a change.
                applySections(
                    *this, TavrixModelSettingsSectionsFile::withEdits(sectionsOf(*this), outcome.sent, outcome.values));
                sectionsBaseline_ = outcome.baseline;
                // Set together with the baseline, since the number states that the hub's values
                // and baseline reflect this job. An outcome passed over for a later job does not
                // move it, so the next request is still chained.
                landedSectionsJob_ = job;
            }
            // The feedback is shown for every job, including one whose values were passed over.
            setTavrixModelSettingsFeedback(StudioViewKit::text(outcome.result.feedback));
        });
}

bool TavrixSettingsHubManager::tavrixModelSettingsChanged() const {
    // Measured against the last values successfully read, or those of the constructor before that.
    // Typing a value back to its saved form therefore makes this false again.
    return sectionsOf(*this) != savedTavrixModelSettings_;
}

// Changes the page's values alone; no file is read or written.
void TavrixSettingsHubManager::revertTavrixModelSettings() { applySections(*this, savedTavrixModelSettings_); }

void TavrixSettingsHubManager::saveStorageSettings() {
    // Queued first, so its feedback lands before the folder's. A folder failure then replaces that
    // feedback, and a folder success leaves it standing.
    saveTavrixModelSettings();
    runFileOperation(
        QStringLiteral("saveHalvoSyncDirPath"),
        [&defaults = defaults_, folder = halvoSyncDirPath().toStdString()](WorkerState&) -> std::optional<QString> {
            try {
                defaults.setString(halvoSyncDirPathKey, folder);
                // The flush is inside the try, so a failure to write the defaults out is reported
                // just like a failure to set the value.
                defaults.flush();
                return std::nullopt;
            } catch (const Error<TavrixUserDefaultsError>& error) {
                GuiWorker::logFailure("sync folder save", std::current_exception());
                return QString::fromUtf8(error.what());
            }
        },
        [this, folder = halvoSyncDirPath()](const std::optional<QString>& failure) {
            if (failure) {
                setTavrixModelSettingsFeedback(QStringLiteral("❌ 동기화 폴더 저장 실패: ") + *failure);
                return;
            }
            // This is the folder captured when the save was asked for, hence the one written. If
            // the field was edited since, the edit stays in the field and a revert goes back to
            // the written folder.
            savedHalvoSyncDirPath_ = folder;
            // Announced again so the page sees what is kept now.
            setHalvoSyncDirPath(halvoSyncDirPath());
        });
}

// Returns to the last folder saved or kept, not to the built-in one.
void TavrixSettingsHubManager::revertHalvoSyncDirPath() { setHalvoSyncDirPath(savedHalvoSyncDirPath_); }

// All four values are captured when the save is asked for, so edits made while the job waits
// belong to the next save.
void TavrixSettingsHubManager::saveVisualDirectorSettings() {
    runFileOperation(
        QStringLiteral("saveVisualDirectorSettings"),
        [&defaults = defaults_, family = selectedDiagramFamily().toStdString(),
         balance = colorPaletteBalance().toStdString(), masking = labelMaskingGateEnabled(),
         ratio = QString::number(minWcagContrastRatio()).toStdString()](WorkerState&) -> std::optional<QString> {
            try {
                defaults.setString(diagramFamilyKey, family);
                defaults.setString(colorPaletteBalanceKey, balance);
                defaults.setBool(labelMaskingGateKey, masking);
                // Kept as text with at most six significant digits, the form the constructor
                // parses again: 4.5 is stored as "4.5".
                defaults.setString(minWcagContrastRatioKey, ratio);
                // One flush after the four values, so a single result covers the whole group.
                defaults.flush();
                return std::nullopt;
            } catch (const Error<TavrixUserDefaultsError>& error) {
                GuiWorker::logFailure("visual director save", std::current_exception());
                return QString::fromUtf8(error.what());
            }
        },
        [this](const std::optional<QString>& failure) {
            // Success sets an empty text, which clears the sentence of an earlier failure.
            setVisualDirectorFeedback(failure ? QStringLiteral("❌ 표현 방식 저장 실패: ") + *failure : QString());
        });
}

void TavrixSettingsHubManager::executeCleanEjection(const QString& mode) {
    // A mode without a notice leaves the last message as it was.
    if (const auto notice = TavrixModelSettingsSectionsFile::ejectionNotice(mode.toStdString())) {
        setLastEjectionStatusMessage(StudioViewKit::text(*notice));
    }
}

void TavrixSettingsHubManager::triggerEmergencyKill() {
    setEmergencyKillTriggered(false);
    setLastInstallMessage(StudioViewKit::text(TavrixModelSettingsSectionsFile::emergencyKillNotice));
}

void TavrixSettingsHubManager::installClaudeCodeHooks() {
    runFileOperation(
        QStringLiteral("installClaudeCodeHooks"),
        [tools = locations_.outsideTools, root = locations_.tavrixDataRoot](WorkerState&) {
            return NativeOutsideToolSettings::installClaudeCodeHooks(tools, root);
        },
        [this](const NativeOutsideToolSettings::ClaudeHookInstall& result) {
            // With reloaded settings the whole Claude section is refreshed. Without them only the
            // hook flag is lowered, and the model, permissions and plugins keep their values.
            if (result.reloaded) {
                applyClaude(*this, *result.reloaded);
            } else {
                setClaudeHooksInstalled(false);
            }
            // Set last in either case, after the flag it goes with.
            setLastInstallMessage(StudioViewKit::text(result.message));
        });
}

void TavrixSettingsHubManager::installAntigravityMcpAdapter() {
    runFileOperation(
        QStringLiteral("installAntigravityMcpAdapter"),
        [file = locations_.antigravityConfigURL, root = locations_.tavrixDataRoot, probe = executableProbe()](
            WorkerState&) { return NativeOutsideToolSettings::installAntigravityMcpAdapter(file, root, probe); },
        [this](const NativeOutsideToolSettings::AntigravityAdapterInstall& result) {
            // The reloaded state is part of every result here, so the installed flag follows what
            // was read again and not the fact that an install was asked for.
            applyAntigravity(*this, result.reloaded);
            setLastInstallMessage(StudioViewKit::text(result.message));
        });
}

std::string_view caseName(TavrixSettingsHubManager::SettingsCategory category) { return info(category).caseName; }

std::string_view rawValue(TavrixSettingsHubManager::SettingsCategory category) { return info(category).rawValue; }

// The reverse of rawValue. The match is exact, so a text that differs in a single character, or an
// empty one, gives nullopt, and the caller has to choose what to show then.
std::optional<TavrixSettingsHubManager::SettingsCategory> settingsCategoryFromRawValue(std::string_view value) {
    for (const auto category : TavrixSettingsHubManager::allCategories) {
        if (info(category).rawValue == value) return category;
    }
    return std::nullopt;
}

std::string_view displayTitle(TavrixSettingsHubManager::SettingsCategory category) {
    return info(category).displayTitle;
}

std::string_view iconName(TavrixSettingsHubManager::SettingsCategory category) { return info(category).iconName; }

} // namespace tavrix
