// The settings hub: the ten categories and their groups, every published default read through
// the property system, notification on every assignment, where the hub finds its files, the
// dictionary store it opens on its serial worker, and the update check and status mirroring.
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/settings/TavrixSettingsStructure.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace tavrix::TavrixSettingsHubManagerTests {
namespace {

namespace fs = std::filesystem;
using HubCategory = TavrixSettingsHubManager::SettingsCategory;
using namespace std::chrono_literals;

// Turns the event loop until `done` holds or the limit passes.
bool hubEventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    return test::settleUntil(done, limit);
}

// An update controller the test drives: it counts checks and publishes what it is told.
class ScriptedUpdateController final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return status; }
    [[nodiscard]] bool isBusy() const override { return busy; }
    void checkForUpdatesWithPermissions() override { ++calls; }
    void publish(const QString& text, bool isBusy) {
        status = text;
        busy = isBusy;
        Q_EMIT statusChanged(text, isBusy);
    }

    QString status = QStringLiteral("서버 업데이트 준비됨 · 권한 기반 자동 확인 대기");
    bool busy = false;
    int calls = 0;
};

// A hub over the scripted controller whose file operations the test may start itself.
class ProbedHub : public TavrixSettingsHubManager {
  public:
    using TavrixSettingsHubManager::runFileOperation;
    using TavrixSettingsHubManager::TavrixSettingsHubManager;
};

class TavrixSettingsHubManagerTest : public ::testing::Test {
  protected:
    using Arguments = TavrixSettingsHubManager::Arguments;
    std::unique_ptr<ProbedHub> makeHub(std::chrono::milliseconds delay = 800ms, Arguments arguments = {}) {
        TavrixSettingsHubManager::Services services;
        services.updateController = &controller;
        services.updateCheckDelay = delay;
        services.dictionaryBundleCandidates = bundleCandidates;
        services.defaults = &defaults;
        auto hub = std::make_unique<ProbedHub>(std::move(arguments), std::move(services));
        operations = std::make_unique<QSignalSpy>(hub.get(), &TavrixSettingsHubManager::operationFinished);
        spied = hub.get();
        return hub;
    }
    // Waits for the dictionary store's opening, the first file operation of every hub. The hub's
    // operations are recorded from its making on: an opening that ended while the test turned the
    // event loop for something else has still happened, and was first.
    bool opened(TavrixSettingsHubManager& hub) {
        if (&hub != spied) return false;
        return (!operations->isEmpty() || operations->wait(5000)) &&
               operations->front().front().toString() == "openAgentDictionary";
    }

    // A hub that goes hands its worker over; what that worker still does reaches the defaults,
    // so they go only once it has ended.
    ~TavrixSettingsHubManagerTest() override {
        EXPECT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 30000));
    }

    ScriptedUpdateController controller;
    // The hub's user defaults are this test's own: the process-wide ones keep in memory what an
    // earlier test's hub set there (a visual director choice), for the whole process. Their
    // folder is under the test root, which is emptied after every test.
    TavrixUserDefaults defaults{*TavrixRuntimeIsolation::testDataRoot() / "hub-defaults"};
    std::unique_ptr<QSignalSpy> operations;
    const TavrixSettingsHubManager* spied = nullptr;
    std::optional<std::vector<fs::path>> bundleCandidates;
};

// --- categories and groups -------------------------------------------------------------------------

// The raw value is the long title, in declaration order; only a long title, byte for byte,
// names a category.
TEST(SettingsCategoryTest, LongTitlesShortTitlesAndSymbols) {
    struct Row {
        HubCategory category;
        const char* caseName;
        const char* rawValue;
        const char* displayTitle;
        const char* iconName;
    };
    const Row rows[] = {
        {HubCategory::aiServices, "aiServices", "개별 AI 서비스", "AI 서비스", "cpu"},
        {HubCategory::physicalFiles, "physicalFiles", "로컬 설정 파일 원문 편집", "설정 파일", "doc.text.fill"},
        {HubCategory::bridgeInstaller, "bridgeInstaller", "브릿지 & MCP 설치", "연결", "bolt.shield.fill"},
        {HubCategory::agentDictionary, "agentDictionary", "단어 사전 & 의미 헌법", "단어 사전",
         "character.book.closed.fill"},
        {HubCategory::visualDirector, "visualDirector", "상황 적응형 시각 디렉터", "표현 방식", "paintpalette.fill"},
        {HubCategory::storageSovereignty, "storageSovereignty", "저장소 주권 & 3단계 탈출", "저장 위치",
         "externaldrive.fill"},
        {HubCategory::governance, "governance", "거버넌스 & 248 불변식", "권한", "checkmark.seal.fill"},
        {HubCategory::systemPerformance, "systemPerformance", "화면 & KWOP 자원 거버너", "성능", "display.2"},
        {HubCategory::appearance, "appearance", "앱 테마", "화면 테마", "circle.lefthalf.filled"},
        {HubCategory::updates, "updates", "앱 업데이트", "업데이트", "arrow.triangle.2.circlepath"},
    };
    ASSERT_EQ(std::size(rows), TavrixSettingsHubManager::allCategories.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.caseName);
        EXPECT_EQ(TavrixSettingsHubManager::allCategories[i], row.category);
        EXPECT_EQ(caseName(row.category), row.caseName);
        EXPECT_EQ(rawValue(row.category), row.rawValue);
        EXPECT_EQ(displayTitle(row.category), row.displayTitle);
        EXPECT_EQ(iconName(row.category), row.iconName);
        EXPECT_EQ(settingsCategoryFromRawValue(row.rawValue), row.category);
    }
    for (const char* refused : {"AI 서비스", "aiServices", "개별 AI 서비스 ", "", "앱 업데이트\n"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(settingsCategoryFromRawValue(refused), std::nullopt);
    }
}

// Four groups list nine distinct categories; the raw file page is in none.
TEST(SettingsCategoryTest, GroupsTable) {
    struct Row {
        const char* id;
        const char* title;
        std::vector<HubCategory> categories;
    };
    const std::vector<Row> expected{
        {"connections", "AI·연결", {HubCategory::aiServices, HubCategory::bridgeInstaller}},
        {"knowledge_storage", "지식·저장", {HubCategory::agentDictionary, HubCategory::storageSovereignty}},
        {"governance_operations",
         "권한·운영",
         {HubCategory::governance, HubCategory::systemPerformance, HubCategory::updates}},
        {"presentation", "화면·표현", {HubCategory::appearance, HubCategory::visualDirector}},
    };
    const auto& groups = TavrixSettingsStructure::groups();
    ASSERT_EQ(groups.size(), expected.size());
    std::set<HubCategory> listed;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(groups[i].id, expected[i].id);
        EXPECT_EQ(groups[i].title, expected[i].title);
        EXPECT_EQ(groups[i].categories, expected[i].categories);
        listed.insert(groups[i].categories.begin(), groups[i].categories.end());
    }
    EXPECT_EQ(listed.size(), 9u);
    EXPECT_FALSE(listed.contains(HubCategory::physicalFiles));
}

// --- published state -------------------------------------------------------------------------------

// A fresh hub holds the catalogue's defaults, read through the property system.
TEST_F(TavrixSettingsHubManagerTest, FreshHubDefaults) {
    const auto before = QDateTime::currentDateTime();
    auto hub = makeHub();
    const auto after = QDateTime::currentDateTime();
    struct Row {
        const char* property;
        QVariant expected;
    };
    const Row rows[] = {
        {"selectedCategory", QVariant::fromValue(HubCategory::aiServices)},
        {"localContextSize", 32768.0},
        {"localTemperature", 0.0},
        {"minWcagContrastRatio", 7.5},
        {"fontScale", 100.0},
        {"selectedConfigFileId", QStringLiteral("user_codex")},
        {"governanceVerificationStatus", QStringLiteral("미검증 · 검증 결과 연결 안 됨")},
        {"updateStatusText", QStringLiteral("업데이트 상태 확인 전")},
        {"isCheckingForUpdates", false},
        {"semanticDriftDetectionActive", true},
        {"dictionaryFeedback", QStringLiteral("사전을 아직 읽지 않았습니다.")},
        {"canonicalDictionaryEntriesCount", qint64{0}},
        {"chatGptSandboxMode", QStringLiteral("workspace-write")},
        {"colorPaletteBalance", QStringLiteral("85% 배경 - 10% 주안료 - 5% 액센트")},
        {"stayAwakeMode", QStringLiteral("system_only")},
        {"emergencyKillTriggered", false},
        {"isOpenAIEndpointDraftDirty", false},
        {"chatGptMcpInstalled", false},
        {"codexLinkInstalled", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.property);
        const QVariant value = hub->property(row.property);
        ASSERT_TRUE(value.isValid());
        EXPECT_EQ(value, row.expected) << value.toString().toStdString();
    }
    EXPECT_EQ(hub->property("claudeAvailableModels").toStringList().front(), "opusplan");
    EXPECT_EQ(hub->diagramFamilies().size(), 8);
    EXPECT_EQ(hub->lastInstallMessage(), std::nullopt);
    EXPECT_EQ(hub->openAIConnectionSnapshot(), std::nullopt);
    // The last check date starts as the moment the hub was built.
    EXPECT_GE(hub->lastUpdateCheckDate(), before);
    EXPECT_LE(hub->lastUpdateCheckDate(), after);
    QStringList ids;
    for (const auto& file : hub->availableConfigFiles())
        ids << file.id;
    EXPECT_EQ(ids, (QStringList{"user_codex", "extend_codex", "user_claude", "user_gemini", "gemini_mcp",
                                "tavrix_state", "local_routing"}));
    EXPECT_EQ(hub->availableConfigFiles()[2].fileType, "JSON");
    EXPECT_EQ(hub->availableConfigFiles()[0].fileType, "TOML");
    EXPECT_TRUE(opened(*hub));
}

// Without a snapshot the draft is compared with "", nothing trimmed.
TEST_F(TavrixSettingsHubManagerTest, EndpointDraftDirtyWithoutSnapshot) {
    auto hub = makeHub();
    for (const auto& [draft, dirty] : {std::pair{"", false}, {" ", true}, {"https://x", true}}) {
        SCOPED_TRACE(draft);
        hub->setOpenAIEndpointDraft(QString::fromUtf8(draft));
        EXPECT_EQ(hub->property("isOpenAIEndpointDraftDirty").toBool(), dirty);
    }
    EXPECT_TRUE(opened(*hub));
}

// Every writable property notifies on each assignment, also of the value it already holds;
// read-only ones refuse a write through the property system.
TEST_F(TavrixSettingsHubManagerTest, EveryAssignmentNotifies) {
    auto hub = makeHub();
    const std::set<QString> readOnly{"openAIConnectionSnapshot",
                                     "openAIConnectionFeedback",
                                     "coreVerbs",
                                     "factIntentRoutes",
                                     "decisionIntentRoutes",
                                     "customDictionaryEntriesCount",
                                     "canonicalDictionaryEntriesCount",
                                     "localDictionaryCandidatesCount",
                                     "dictionaryEntries",
                                     "dictionaryStatusCounts",
                                     "dictionaryFeedback",
                                     "dictionaryConflictResult",
                                     "governanceVerificationStatus",
                                     "cdpBrowserObservation",
                                     "visualDirectorFeedback",
                                     "isOpenAIEndpointDraftDirty",
                                     "chatGptMcpInstalled",
                                     "codexLinkInstalled"};
    const QMetaObject& meta = TavrixSettingsHubManager::staticMetaObject;
    int writable = 0;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        SCOPED_TRACE(property.name());
        if (readOnly.contains(QString::fromLatin1(property.name()))) {
            EXPECT_FALSE(property.isWritable());
            continue;
        }
        ASSERT_TRUE(property.isWritable());
        ASSERT_TRUE(property.hasNotifySignal());
        ++writable;
        QSignalSpy spy(hub.get(), property.notifySignal());
        const QVariant value = property.read(hub.get());
        EXPECT_TRUE(property.write(hub.get(), value));
        EXPECT_TRUE(property.write(hub.get(), value));
        EXPECT_EQ(spy.count(), 2);
        EXPECT_EQ(property.read(hub.get()), value);
    }
    EXPECT_GT(writable, 60);
    EXPECT_TRUE(opened(*hub));
}

// --- locations -------------------------------------------------------------------------------------

// Arguments with some locations given.
SettingsHubArguments givenLocations(const std::function<void(SettingsHubArguments&)>& give) {
    SettingsHubArguments arguments;
    give(arguments);
    return arguments;
}

// The locations as a function of the arguments, the test root, the outside programs' home
// variables and the data home.
TEST(SettingsHubLocationsTest, Table) {
    const fs::path home = "/home/u";
    const fs::path support = "/home/u/.local/share";
    const fs::path root = "/t/R";
    const Environment all{{"CODEX_HOME", "/c/x"}, {"CLAUDE_CONFIG_DIR", "/k"}, {"GEMINI_CLI_HOME", "/g"}};
    // Where the three programs' files are.
    struct Files {
        fs::path codex;
        fs::path claude;
        fs::path gemini;
    };
    const auto below = [](const fs::path& hostHome) {
        return Files{hostHome / ".codex/config.toml", hostHome / ".claude/settings.json",
                     hostHome / ".gemini/settings.json"};
    };
    struct Row {
        const char* label;
        SettingsHubArguments arguments;
        std::optional<fs::path> testRoot;
        Environment environment;
        fs::path hostHome;
        fs::path modelSettings;
        fs::path dataRoot;
        fs::path projectRoot;
        Files files;
        fs::path ledger;
        // The application support root (the data home) the process found; "" for `support`.
        fs::path applicationSupport = {};
        fs::path connectionData = {}; // "" for <application support>/Tavrix
        std::optional<fs::path> earlierConnectionData = std::nullopt;
    };
    const Row rows[] = {
        {"nothing given",
         {},
         std::nullopt,
         {},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         below(home),
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"all three variables followed outside isolation",
         {},
         std::nullopt,
         all,
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         {"/c/x/config.toml", "/k/settings.json", "/g/.gemini/settings.json"},
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"CODEX_HOME alone",
         {},
         std::nullopt,
         {{"CODEX_HOME", "/c/x"}},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         {"/c/x/config.toml", home / ".claude/settings.json", home / ".gemini/settings.json"},
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"CLAUDE_CONFIG_DIR alone",
         {},
         std::nullopt,
         {{"CLAUDE_CONFIG_DIR", "/k"}},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         {home / ".codex/config.toml", "/k/settings.json", home / ".gemini/settings.json"},
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"GEMINI_CLI_HOME alone",
         {},
         std::nullopt,
         {{"GEMINI_CLI_HOME", "/g"}},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         {home / ".codex/config.toml", home / ".claude/settings.json", "/g/.gemini/settings.json"},
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"empty variables are unset",
         {},
         std::nullopt,
         {{"CODEX_HOME", ""}, {"CLAUDE_CONFIG_DIR", ""}, {"GEMINI_CLI_HOME", ""}},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         below(home),
         support / "Tavrix/agent-dictionary-ledger.json"},
        // A value the programs would take against their own working folder names no file here.
        {"blank variables name no file",
         {},
         std::nullopt,
         {{"CODEX_HOME", " \t\n "}, {"CLAUDE_CONFIG_DIR", "  "}, {"GEMINI_CLI_HOME", " "}},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         {"", "", ""},
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"relative variables name no file",
         {},
         std::nullopt,
         {{"CODEX_HOME", "rel/dir"}, {"CLAUDE_CONFIG_DIR", "rel/dir"}, {"GEMINI_CLI_HOME", "rel/dir"}},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         {"", "", ""},
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"GEMINI_CLI_HOME relative alone",
         {},
         std::nullopt,
         {{"GEMINI_CLI_HOME", "rel/dir"}},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         {home / ".codex/config.toml", home / ".claude/settings.json", ""},
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"CODEX_HOME keeps its spaces",
         {},
         std::nullopt,
         {{"CODEX_HOME", "/c/x "}},
         home,
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         {"/c/x /config.toml", home / ".claude/settings.json", home / ".gemini/settings.json"},
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"test root: the variables are not read",
         {},
         root,
         all,
         root / "host-home",
         root / "workspace/projects/tavrix/state/model-settings.json",
         root / "workspace/projects/tavrix",
         root / "workspace/projects/tavrix",
         below(root / "host-home"),
         root / "ApplicationSupport/Tavrix/agent-dictionary-ledger.json",
         {},
         {},
         root / "host-home/.local/share/Tavrix"},
        {"test root, none set",
         {},
         root,
         {},
         root / "host-home",
         root / "workspace/projects/tavrix/state/model-settings.json",
         root / "workspace/projects/tavrix",
         root / "workspace/projects/tavrix",
         below(root / "host-home"),
         root / "ApplicationSupport/Tavrix/agent-dictionary-ledger.json",
         {},
         {},
         root / "host-home/.local/share/Tavrix"},
        {"host home given: the variables are not read",
         givenLocations([](auto& given) { given.hostHome = "/H"; }),
         std::nullopt,
         all,
         "/H",
         support / "Tavrix/state/model-settings.json",
         support / "Tavrix",
         support / "Tavrix",
         below("/H"),
         "/H/.local/share/Tavrix/agent-dictionary-ledger.json",
         {},
         "/H/.local/share/Tavrix"},
        // The connection settings live in the data root with every other store, the earlier place
        // below the home read until a save writes the data root.
        {"XDG_DATA_HOME elsewhere",
         {},
         std::nullopt,
         {{"XDG_DATA_HOME", "/d"}},
         home,
         "/d/Tavrix/state/model-settings.json",
         "/d/Tavrix",
         "/d/Tavrix",
         below(home),
         "/d/Tavrix/agent-dictionary-ledger.json",
         "/d",
         {},
         home / ".local/share/Tavrix"},
        {"settings file outside a state folder",
         givenLocations([](auto& given) { given.modelSettingsURL = "/tmp/x/settings.json"; }),
         std::nullopt,
         {},
         home,
         "/tmp/x/settings.json",
         "/tmp",
         home / "workspace/projects/tavrix",
         below(home),
         support / "Tavrix/agent-dictionary-ledger.json"},
        {"project root and ledger given",
         givenLocations([](auto& given) {
             given.openAIProjectRoot = "/P";
             given.dictionaryLedgerURL = "/L/ledger.json";
         }),
         root,
         {},
         root / "host-home",
         root / "workspace/projects/tavrix/state/model-settings.json",
         root / "workspace/projects/tavrix",
         "/P",
         below(root / "host-home"),
         "/L/ledger.json",
         {},
         {},
         root / "host-home/.local/share/Tavrix"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path applicationSupport = row.testRoot                     ? *row.testRoot / "ApplicationSupport"
                                            : row.applicationSupport.empty() ? support
                                                                             : row.applicationSupport;
        const auto got = settingsHubLocations(row.arguments, row.testRoot, row.environment, home, applicationSupport);
        EXPECT_EQ(got.hostHomeURL, row.hostHome);
        EXPECT_EQ(got.modelSettingsURL, row.modelSettings);
        EXPECT_EQ(got.tavrixDataRoot, row.dataRoot);
        EXPECT_EQ(got.openAIProjectRoot, row.projectRoot);
        EXPECT_EQ(got.dictionaryLedgerURL, row.ledger);
        // The AI services page, the raw editor and the connection panel name one file each.
        EXPECT_EQ(got.codexConfigURL, row.files.codex);
        EXPECT_EQ(got.claudeSettingsURL, row.files.claude);
        EXPECT_EQ(got.geminiSettingsURL, row.files.gemini);
        if (row.files.codex.empty()) {
            EXPECT_TRUE(got.outsideTools.unusable(NativeOutsideToolHomes::Program::codex));
            EXPECT_FALSE(got.codexHome);
        } else {
            EXPECT_EQ(got.outsideTools.codexConfig(), row.files.codex);
            EXPECT_EQ(got.codexHome, row.files.codex.parent_path());
        }
        EXPECT_EQ(got.outsideTools.unusable(NativeOutsideToolHomes::Program::claude).has_value(),
                  row.files.claude.empty());
        EXPECT_EQ(got.outsideTools.unusable(NativeOutsideToolHomes::Program::gemini).has_value(),
                  row.files.gemini.empty());
        EXPECT_EQ(got.antigravityConfigURL, row.hostHome / ".gemini/config/mcp_config.json");
        EXPECT_EQ(got.openAIDataRoot, row.connectionData.empty() ? applicationSupport / "Tavrix" : row.connectionData);
        EXPECT_EQ(got.openAIEarlierDataRoot, row.earlierConnectionData);
    }
}

// A hub built in a test run puts everything under the test root, whatever CODEX_HOME says.
TEST_F(TavrixSettingsHubManagerTest, HubUnderTheTestRoot) {
    const auto& root = TavrixRuntimeIsolation::testDataRoot();
    ASSERT_TRUE(root.has_value());
    ::setenv("CODEX_HOME", "/x", 1);
    auto hub = makeHub();
    ::unsetenv("CODEX_HOME");
    EXPECT_EQ(hub->hostHomeURL(), *root / "host-home");
    EXPECT_EQ(hub->modelSettingsURL(), *root / "workspace/projects/tavrix/state/model-settings.json");
    EXPECT_EQ(hub->tavrixDataRoot(), *root / "workspace/projects/tavrix");
    EXPECT_EQ(hub->openAIConnectionSettings().projectRoot(), *root / "workspace/projects/tavrix");
    EXPECT_EQ(hub->openAIConnectionSettings().codexHome(), *root / "host-home/.codex");
    EXPECT_EQ(hub->openAIConnectionSettings().dataRoot(), *root / "ApplicationSupport/Tavrix");
    EXPECT_EQ(hub->openAIConnectionSettings().earlierPreferencesURL(),
              *root / "host-home/.local/share/Tavrix/openai-connection-settings.json");
    EXPECT_EQ(hub->dictionaryLedgerURL(), NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) /
                                              "Tavrix/agent-dictionary-ledger.json");
    EXPECT_EQ(hub->codexConfigURL(), *root / "host-home/.codex/config.toml");
    EXPECT_TRUE(opened(*hub));
}

// --- dictionary store and file operations ------------------------------------------------------------

// With no built-in dictionary the hub is still built; the store stays closed and says why.
TEST_F(TavrixSettingsHubManagerTest, MissingBuiltInDictionary) {
    bundleCandidates = std::vector<fs::path>{fs::path("/nonexistent/Tavrix_TavrixNativeRuntime.bundle")};
    auto hub = makeHub();
    EXPECT_EQ(hub->dictionaryFeedback(), "사전을 아직 읽지 않았습니다.");
    ASSERT_TRUE(opened(*hub));
    EXPECT_FALSE(hub->hasAgentDictionaryStore());
    EXPECT_EQ(hub->dictionaryFeedback(), "사전 로드 실패: 내장 사전 resource를 찾지 못했습니다.");
    EXPECT_EQ(hub->canonicalDictionaryEntriesCount(), 0);
    EXPECT_EQ(hub->localDictionaryCandidatesCount(), 0);
    EXPECT_EQ(hub->customDictionaryEntriesCount(), 0);
    EXPECT_TRUE(hub->dictionaryEntries().empty());
}

// The application's own dictionary opens.
TEST_F(TavrixSettingsHubManagerTest, BuiltInDictionaryOpens) {
    auto hub = makeHub();
    ASSERT_TRUE(opened(*hub));
    EXPECT_TRUE(hub->hasAgentDictionaryStore());
    // The first load follows the opening.
    ASSERT_TRUE(hubEventually([&] { return hub->canonicalDictionaryEntriesCount() > 0; }));
    EXPECT_EQ(hub->dictionaryFeedback(),
              QStringLiteral("사전 %1개를 같은 정본에서 읽었습니다.").arg(hub->customDictionaryEntriesCount()));
}

// File operations run one after another in call order, off the GUI thread, which keeps turning
// while one waits; each result lands before its operationFinished.
TEST_F(TavrixSettingsHubManagerTest, FileOperationsRunInOrderOffTheGuiThread) {
    auto hub = makeHub();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<int> applied;
    QStringList finished;
    QObject::connect(hub.get(), &TavrixSettingsHubManager::operationFinished,
                     [&](const QString& name) { finished << name + ":" + QString::number(applied.size()); });
    hub->runFileOperation(
        QStringLiteral("first"), [gate](auto&) { return gate.wait(), 1; },
        [&](int value) { applied.push_back(value); });
    hub->runFileOperation(
        QStringLiteral("second"), [](auto&) { return 2; }, [&](int value) { applied.push_back(value); });
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(1);
    EXPECT_TRUE(hubEventually([&] { return turns >= 20; }));
    EXPECT_TRUE(applied.empty());
    release.set_value();
    ASSERT_TRUE(hubEventually([&] { return finished.size() == 11; }));
    EXPECT_EQ(applied, (std::vector<int>{1, 2}));
    // The construction's loads come first, in their order.
    EXPECT_EQ(finished, (QStringList{"openAgentDictionary:0", "loadAgentDictionary:0", "loadClaudeSettings:0",
                                     "loadGeminiSettings:0", "loadChatGptSettings:0", "loadTavrixModelSettings:0",
                                     "loadAllRawFiles:0", "loadAntigravitySettings:0",
                                     "refreshOpenAIConnectionStatus:0", "first:1", "second:2"}));
}

// A hub that goes while a job runs does not wait for it: the job finishes on the worker handed
// over and its result is dropped.
TEST_F(TavrixSettingsHubManagerTest, ResultOfAGoneHubIsDropped) {
    auto hub = makeHub();
    ASSERT_TRUE(opened(*hub));
    bool applied = false;
    std::atomic<bool> ran = false;
    hub->runFileOperation(
        QStringLiteral("slow"), [&ran](auto&) { return std::this_thread::sleep_for(50ms), ran = true, 0; },
        [&applied](int) { applied = true; });
    hub.reset();
    ASSERT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 10000));
    EXPECT_TRUE(ran);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(applied);
}

// --- update check ----------------------------------------------------------------------------------

// A fresh hub shows the controller's status after one turn of the event loop, not its default.
TEST_F(TavrixSettingsHubManagerTest, FreshHubMirrorsTheControllerAfterOneTurn) {
    controller.busy = true;
    auto hub = makeHub();
    EXPECT_EQ(hub->updateStatusText(), "업데이트 상태 확인 전");
    EXPECT_FALSE(hub->isCheckingForUpdates());
    QCoreApplication::processEvents();
    EXPECT_EQ(hub->updateStatusText(), controller.status);
    EXPECT_TRUE(hub->isCheckingForUpdates());
    EXPECT_TRUE(opened(*hub));
}

// Each published pair arrives later, in order, never inside the publisher's call.
TEST_F(TavrixSettingsHubManagerTest, PairsArriveQueuedAndInOrder) {
    auto hub = makeHub();
    QCoreApplication::processEvents();
    QStringList seen;
    QObject::connect(hub.get(), &TavrixSettingsHubManager::isCheckingForUpdatesChanged,
                     [&] { seen << hub->updateStatusText() + "|" + (hub->isCheckingForUpdates() ? "busy" : "idle"); });
    controller.publish(QStringLiteral("로컬 권한과 서명 manifest 확인 중"), true);
    controller.publish(QStringLiteral("서명 검증 완료 · 업데이트 확인 중"), true);
    controller.publish(QStringLiteral("안전하게 중단됨"), false);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_TRUE(hubEventually([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (QStringList{"로컬 권한과 서명 manifest 확인 중|busy", "서명 검증 완료 · 업데이트 확인 중|busy",
                                 "안전하게 중단됨|idle"}));
    EXPECT_TRUE(opened(*hub));
}

// A check shows at once that it started and reaches the controller once the delay has passed.
TEST_F(TavrixSettingsHubManagerTest, CheckMarksAndCallsAfterTheDelay) {
    auto hub = makeHub(150ms);
    QCoreApplication::processEvents();
    hub->setLastUpdateCheckDate(QDateTime());
    const auto started = std::chrono::steady_clock::now();
    hub->checkForUpdates();
    EXPECT_TRUE(hub->isCheckingForUpdates());
    EXPECT_EQ(hub->updateStatusText(), "업데이트 확인 중…");
    EXPECT_TRUE(hub->lastUpdateCheckDate().isValid());
    EXPECT_EQ(controller.calls, 0);
    ASSERT_TRUE(hubEventually([&] { return controller.calls == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    // The controller published nothing: the started state stays.
    EXPECT_TRUE(hub->isCheckingForUpdates());
    EXPECT_EQ(hub->updateStatusText(), "업데이트 확인 중…");
}

// Two checks 100 ms apart reach the controller twice; a check of a hub that is gone still does.
TEST_F(TavrixSettingsHubManagerTest, EveryCheckReachesTheController) {
    auto hub = makeHub(300ms);
    hub->checkForUpdates();
    (void)hubEventually([] { return false; }, 100ms);
    hub->checkForUpdates();
    ASSERT_TRUE(hubEventually([&] { return controller.calls == 1; }));
    ASSERT_TRUE(hubEventually([&] { return controller.calls == 2; }));
    hub->checkForUpdates();
    hub.reset();
    EXPECT_TRUE(hubEventually([&] { return controller.calls == 3; }));
}

// Without update configuration the check ends as "업데이트 연결 미설정", not busy, with the alert.
TEST_F(TavrixSettingsHubManagerTest, UnconfiguredControllerEndsTheCheck) {
    QStringList alerts;
    UnconfiguredUpdateController unconfigured(
        [&alerts](const QString& title, const QString& text) { alerts << title << text; });
    TavrixSettingsHubManager::Services services;
    services.updateController = &unconfigured;
    services.updateCheckDelay = 20ms;
    TavrixSettingsHubManager hub(Arguments{}, services);
    hub.checkForUpdates();
    EXPECT_EQ(hub.updateStatusText(), "업데이트 확인 중…");
    ASSERT_TRUE(hubEventually([&] { return !alerts.isEmpty() && !hub.isCheckingForUpdates(); }));
    EXPECT_EQ(hub.updateStatusText(), "업데이트 연결 미설정");
    EXPECT_EQ(alerts, (QStringList{"업데이트가 아직 연결되지 않았습니다",
                                   "직접 배포용 HTTPS 주소와 공개 서명키가 들어간 빌드에서 사용할 수 있습니다."}));
}

} // namespace
} // namespace tavrix::TavrixSettingsHubManagerTests
