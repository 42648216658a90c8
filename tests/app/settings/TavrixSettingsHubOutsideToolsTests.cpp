// The settings hub's outside tool sections, model settings sections and installers, driven as
// the settings window drives them: each operation runs on the hub's worker and lands in the
// published properties.
#include "app/settings/StudioSettingsHubView.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "support/TestSandbox.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QSignalSpy>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace tavrix::TavrixSettingsHubOutsideToolsTests {
namespace {

namespace fs = std::filesystem;

// Answers with fixed values: never busy, no status text, and a check that does nothing. The hub
// gets an update controller to point at, and no test here starts a real update check.
class OutsideToolsHubController final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return {}; }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override {}
};

// The path helpers make their folder on each call but never the file itself, so a test that wants
// "no file yet" can still ask for the path. They are called repeatedly within one test and name
// the same place each time.
class TavrixSettingsHubOutsideToolsTest : public test::SandboxTest {
  protected:
    fs::path hostHome() const { return test::makeDirectory(sandbox.work() / "host"); }
    fs::path projectRoot() const { return test::makeDirectory(sandbox.work() / "project"); }
    // The tests hand the hub this path and no separate project root. The installers still find
    // scripts and mcp beside the state folder, so the file's place two levels below the root
    // matters.
    fs::path modelSettingsFile() const { return test::makeDirectory(projectRoot() / "state") / "model-settings.json"; }
    fs::path claudeFile() const { return test::makeDirectory(hostHome() / ".claude") / "settings.json"; }
    fs::path codexFile() const { return test::makeDirectory(hostHome() / ".codex") / "config.toml"; }
    fs::path antigravityFile() const {
        return test::makeDirectory(test::makeDirectory(hostHome() / ".gemini") / "config") / "mcp_config.json";
    }

    // The set lists the paths the hub is told are executable. Passing an empty set gives a hub
    // that finds no Python, whatever the machine running the test has installed.
    std::unique_ptr<TavrixSettingsHubManager> makeOutsideToolsHub(std::set<std::string> executables = {
                                                                      "/usr/bin/python3"}) {
        TavrixSettingsHubManager::Arguments arguments;
        arguments.hostHome = hostHome();
        arguments.modelSettingsURL = modelSettingsFile();
        TavrixSettingsHubManager::Services services;
        services.updateController = &controller;
        // The set is moved into the closure because the hub goes on calling the probe after this
        // function, and its parameter, are gone.
        services.executableProbe = [executables = std::move(executables)](const fs::path& path) {
            return executables.count(path.string()) > 0;
        };
        auto hub = std::make_unique<TavrixSettingsHubManager>(std::move(arguments), std::move(services));
        // Construction starts several loads on the worker. Waiting for this one lets the tests
        // read the Claude, Codex and model settings properties straight away. It is EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(finishOutsideToolsOperation(*hub, "refreshOpenAIConnectionStatus"));
        return hub;
    }

    // Turns the event loop until the named operation's result has landed.
    static bool finishOutsideToolsOperation(TavrixSettingsHubManager& hub, const QString& name) {
        // The spy records nothing emitted before this line, so call this right after asking for
        // the operation, without turning the event loop in between. Matching is by name alone: an
        // earlier request of the same name that is still under way would satisfy the wait too.
        QSignalSpy finished(&hub, &TavrixSettingsHubManager::operationFinished);
        // The five seconds start anew after each wait that saw a signal, so a chain of other
        // operations does not use up the time. With no signal for five seconds the loop ends and
        // the result is false.
        while (finished.wait(5000)) {
            // One wait can collect several signals, so the whole record is searched rather than
            // the last entry. Going over older entries again is harmless, as none of them matched
            // before.
            for (const auto& arguments : finished) {
                if (arguments.front().toString() == name) return true;
            }
        }
        return false;
    }

    // The hubs keep a plain pointer to this. As a fixture member it outlives the hubs, which are
    // locals of the test bodies.
    OutsideToolsHubController controller;
};

TEST_F(TavrixSettingsHubOutsideToolsTest, ClaudeModelJoinsTheListOnceAndSavesAreReadBack) {
    test::writeFile(claudeFile(), R"({"model":"m-x"})");
    auto hub = makeOutsideToolsHub();
    EXPECT_EQ(hub->claudeModel(), "m-x");
    EXPECT_EQ(hub->claudeAvailableModels().front(), "m-x");
    EXPECT_EQ(hub->claudeSettingsFeedback(), "Claude 전역 설정을 읽었습니다. 프로젝트 설정은 별도입니다.");
    // The model is already in the list from the load at construction. Loading the same file again
    // must leave the count at 1, not 2.
    hub->loadClaudeSettings();
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "loadClaudeSettings"));
    EXPECT_EQ(hub->claudeAvailableModels().count("m-x"), 1);

    // An empty name is refused before anything reaches the disk. The file is compared as raw text,
    // so even a mere reformatting would fail.
    hub->saveClaudeModel("");
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "saveClaudeModel"));
    EXPECT_EQ(hub->claudeSettingsFeedback(), "Claude 모델 저장 실패: 설정 경로나 값이 비어 있습니다.");
    EXPECT_EQ(test::readFile(claudeFile()), R"({"model":"m-x"})");
    // Just the value changes, from m-x to m2, and the compact form of the file stays.
    hub->saveClaudeModel("m2");
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "saveClaudeModel"));
    EXPECT_EQ(hub->claudeSettingsFeedback(), "Claude 전역 모델 설정을 저장하고 다시 확인했습니다.");
    EXPECT_EQ(test::readFile(claudeFile()), R"({"model":"m2"})");
}

TEST_F(TavrixSettingsHubOutsideToolsTest, CodexModelIsAddedAndARepeatedKeyIsReported) {
    // The file ends its line with CRLF and has no model key. The save puts the new line first and
    // gives it the same CRLF ending, leaving the existing line untouched.
    test::writeFile(codexFile(), "approval_policy = \"never\"\r\n");
    auto hub = makeOutsideToolsHub();
    hub->saveChatGptModel("gpt-x");
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "saveChatGptModel"));
    EXPECT_EQ(test::readFile(codexFile()), "model = \"gpt-x\"\r\napproval_policy = \"never\"\r\n");
    EXPECT_EQ(hub->chatGptAvailableModels().front(), "gpt-x");
    EXPECT_EQ(hub->codexSettingsFeedback(), "Codex 전역 모델 설정을 저장하고 다시 확인했습니다.");

    // TOML does not allow a key twice in one table, so neither "a" nor "b" may win. The model
    // shown becomes empty, although "gpt-x" was there from the save before.
    test::writeFile(codexFile(), "model = \"a\"\nmodel = \"b\"\n");
    testing::internal::CaptureStdout();
    hub->loadChatGptSettings();
    // The result is kept and asserted after the capture has ended. An ASSERT placed here would
    // leave the test on failure with standard output still captured.
    const bool finished = finishOutsideToolsOperation(*hub, "loadChatGptSettings");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished);
    EXPECT_EQ(hub->chatGptModel(), "");
    EXPECT_TRUE(hub->codexSettingsFeedback().startsWith("Codex 설정을 읽지 못했습니다: "));
    EXPECT_NE(out.find("[TavrixSettingsHubManager] Codex 설정 로드 실패: "), std::string::npos);
}

TEST_F(TavrixSettingsHubOutsideToolsTest, ModelSettingsSectionsLoadSaveAndNotices) {
    // "system" holds a string where saving needs an object to write into. Loading copes with that
    // and still reads the false below knowledge_store, so the trouble shows at the save.
    test::writeFile(modelSettingsFile(), R"({"knowledge_store":{"sync":{"pattern_catalog":false}},"system":"fast"})");
    auto hub = makeOutsideToolsHub();
    EXPECT_FALSE(hub->syncPatternCatalog());
    EXPECT_EQ(hub->tavrixModelSettingsFeedback(), "Tavrix 모델 설정을 읽었습니다.");
    hub->setGovernanceMode("relaxed");
    hub->saveTavrixModelSettings();
    // This edit comes after the save was asked for and before its result lands. The landing, here
    // a failure, must not put the older "relaxed" back over it.
    hub->setGovernanceMode("changed after the save was asked");
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "saveTavrixModelSettings"));
    EXPECT_EQ(hub->tavrixModelSettingsFeedback(), "❌ Tavrix 모델 설정 저장 실패: 설정의 상위 값이 object가 아닙니다.");
    EXPECT_EQ(hub->governanceMode(), "changed after the save was asked");

    // Now no parent value is in the way, so the save goes through. The "keep" entry is unknown to
    // the test's edits and has to be in the file afterwards.
    test::writeFile(modelSettingsFile(), R"({"keep":1})");
    hub->setGovernanceMode("relaxed");
    hub->saveTavrixModelSettings();
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "saveTavrixModelSettings"));
    EXPECT_EQ(hub->tavrixModelSettingsFeedback(), "Tavrix 모델 설정을 보존 저장하고 다시 확인했습니다.");
    // The file is parsed rather than compared as text, because the save may add further sections
    // besides the mode that was set.
    const auto saved = nlohmann::json::parse(test::readFile(modelSettingsFile()));
    EXPECT_EQ(saved["governance"]["mode"], "relaxed");
    EXPECT_EQ(saved["keep"], 1);

    // The message is read directly after the call, without a turn of the event loop, so it has to
    // be set before the call returns.
    hub->executeCleanEjection("purge");
    EXPECT_EQ(hub->lastEjectionStatusMessage(),
              "ℹ️ 3단계 [완전 삭제]: 삭제·롤백은 연결되지 않았습니다. 파일은 "
              "변경하지 않았습니다.");
    // The same word with a capital letter must lead to the same step and the same sentence.
    hub->executeCleanEjection("Purge");
    EXPECT_EQ(hub->lastEjectionStatusMessage(),
              "ℹ️ 3단계 [완전 삭제]: 삭제·롤백은 연결되지 않았습니다. 파일은 "
              "변경하지 않았습니다.");
    hub->setEmergencyKillTriggered(true);
    hub->triggerEmergencyKill();
    EXPECT_FALSE(hub->emergencyKillTriggered());
    EXPECT_EQ(hub->lastInstallMessage(),
              "ℹ️ [비상 킬 요청]: 프로세스 종료 연결은 구현되지 않았습니다. 상태만 "
              "표시했습니다.");
}

// Every line of text the settings window shows, page by page.
QStringList shownTexts(TavrixSettingsHubManager& hub, const StudioSettingsHubView& view) {
    QStringList texts;
    for (const auto category : TavrixSettingsHubManager::allCategories) {
        hub.setSelectedCategory(category);
        // The page is fetched after the category is set, since selecting it on the hub is what
        // switches the view's page. The hub is left on the last category when the loop ends.
        QWidget* page = view.currentPage();
        for (const auto* label : page->findChildren<QLabel*>()) {
            // The view is never shown, so isVisible() would be false for every label and the
            // callers would check an empty list. isVisibleTo asks whether the label would show if
            // its page did.
            if (label->isVisibleTo(page)) texts << label->text();
        }
    }
    return texts;
}

// A fresh install: no model settings file, no outside tool has written its settings yet. Every
// page opens without an error (not there yet is said as such), the governance and system pages
// save (the first save makes the file), and the values are there after a restart. A file made
// while the app runs shows the next time the settings window opens.
TEST_F(TavrixSettingsHubOutsideToolsTest, FreshInstallOpensEveryPageAndSaves) {
    // The fixture's own helper is not used here because it would create the state folder. Both
    // "fresh" and "state" are absent, so the first save has to make the folders as well as the
    // file.
    const fs::path file = projectRoot() / "fresh" / "state" / "model-settings.json";
    // Called twice with the same paths: the second hub stands for the app after a restart.
    const auto make = [&] {
        TavrixSettingsHubManager::Arguments arguments;
        arguments.hostHome = hostHome();
        arguments.modelSettingsURL = file;
        TavrixSettingsHubManager::Services services;
        services.updateController = &controller;
        services.executableProbe = [](const fs::path&) { return false; };
        auto hub = std::make_unique<TavrixSettingsHubManager>(std::move(arguments), std::move(services));
        EXPECT_TRUE(finishOutsideToolsOperation(*hub, "refreshOpenAIConnectionStatus"));
        return hub;
    };
    // The performance page lists no process of the machine the test runs on.
    TavrixBackgroundProcessManager processes{test::quietBackgroundProcesses()};
    // The options carry a pointer to the process manager, which is declared before the views so
    // that it outlives them.
    const auto pages = [&processes] {
        StudioSettingsHubView::Options options;
        options.backgroundManager = &processes;
        return options;
    };
    auto hub = make();
    auto view = std::make_unique<StudioSettingsHubView>(*hub, pages());
    // The hub's own first loads have landed by now, so this wait is for the loads that opening the
    // view starts. The last check of this test relies on the same behavior.
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "loadAntigravitySettings"));
    for (const auto& text : shownTexts(*hub, *view)) {
        // The two Korean pieces are the stems of "could not read" and "cannot read", without their
        // endings, so differently worded error sentences are caught too.
        EXPECT_FALSE(text.contains("❌") || text.contains("읽지 못했") || text.contains("읽을 수 없"))
            << text.toStdString();
    }
    EXPECT_TRUE(hub->claudeSettingsFeedback().startsWith("아직 Claude 설정 파일이 없습니다: "));
    // Storage starts on Linux folders inside the data root, and federation stays off.
    EXPECT_EQ(hub->knowledgeRootPath().toStdString(), (file.parent_path().parent_path() / "knowledge").string());
    // Two steps up from fresh/state/model-settings.json is fresh, so the expected folder is
    // fresh/sync below the project root.
    EXPECT_EQ(hub->halvoSyncDirPath().toStdString(), (file.parent_path().parent_path() / "sync").string());
    EXPECT_FALSE(hub->zendryFederationActive());
    auto* federation =
        view->findChild<QAbstractButton*>(QStringLiteral("settings.storageSovereignty.zendryFederationActive"));
    ASSERT_NE(federation, nullptr);
    // The button is checked apart from the hub's property, because the page could show something
    // other than what the hub holds.
    EXPECT_FALSE(federation->isChecked());
    EXPECT_TRUE(hub->codexSettingsFeedback().startsWith("아직 Codex 설정 파일이 없습니다: "));

    // Pairs a save button, by object name, with the edit made before it is clicked. The edit is a
    // plain function pointer, so the lambdas in the table cannot capture anything.
    struct Row {
        const char* saveButton;
        void (*edit)(TavrixSettingsHubManager&);
    };
    const Row rows[] = {
        {"settings.governance.saveTavrixModelSettings",
         [](TavrixSettingsHubManager& h) { h.setGovernanceMode("relaxed"); }},
        {"settings.systemPerformance.saveTavrixModelSettings",
         [](TavrixSettingsHubManager& h) { h.setThermalThrottlingGuard(false); }},
    };
    // Both pages save through the same operation into the same file. The first round creates it
    // and the second saves over it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.saveButton);
        row.edit(*hub);
        auto* save = view->findChild<QAbstractButton*>(QString::fromLatin1(row.saveButton));
        ASSERT_NE(save, nullptr);
        // Clicking goes through the page's own connection to the hub. A disabled or unconnected
        // button would start nothing, and the wait below would run out.
        save->click();
        ASSERT_TRUE(finishOutsideToolsOperation(*hub, "saveTavrixModelSettings"));
        EXPECT_EQ(hub->tavrixModelSettingsFeedback(), "Tavrix 모델 설정을 보존 저장하고 다시 확인했습니다.");
    }
    // Both objects go, so the hub made next can take the values from nowhere but the saved file.
    view.reset();
    hub.reset();
    auto restarted = make();
    EXPECT_EQ(restarted->governanceMode(), "relaxed");
    EXPECT_FALSE(restarted->thermalThrottlingGuard());

    // The restarted hub has already loaded and found no Claude file. Only the loads started by
    // opening the view below can bring in "m-new".
    test::writeFile(claudeFile(), R"({"model":"m-new"})");
    view = std::make_unique<StudioSettingsHubView>(*restarted, pages());
    ASSERT_TRUE(finishOutsideToolsOperation(*restarted, "loadAntigravitySettings"));
    EXPECT_EQ(restarted->claudeModel(), "m-new");
}

TEST_F(TavrixSettingsHubOutsideToolsTest, InstallersReportAndReload) {
    const fs::path root = projectRoot();
    test::writeFile(test::makeDirectory(root / "scripts") / "claude_code_session_init_hook.sh", "#!/bin/sh\n", 0700);
    test::writeFile(root / "scripts" / "claude_code_stop_hook.sh", "#!/bin/sh\n", 0700);
    test::writeFile(test::makeDirectory(root / "mcp") / "tavrix_antigravity_adapter.py", "print()\n");
    // Both hook lists exist but are empty, so the installed state checked below has to come from
    // the install.
    test::writeFile(claudeFile(), R"({"hooks":{"UserPromptSubmit":[],"Stop":[]}})");
    test::writeFile(antigravityFile(), "{}");
    auto hub = makeOutsideToolsHub();
    hub->installClaudeCodeHooks();
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "installClaudeCodeHooks"));
    EXPECT_EQ(hub->lastInstallMessage(), "✓ Claude Code 세션 훅이 ~/.claude/settings.json에 결속되었습니다.");
    // The property is read with no further load asked for: when the install's result lands, the
    // installed state is already up to date.
    EXPECT_TRUE(hub->claudeHooksInstalled());

    hub->installAntigravityMcpAdapter();
    ASSERT_TRUE(finishOutsideToolsOperation(*hub, "installAntigravityMcpAdapter"));
    EXPECT_EQ(hub->lastInstallMessage(),
              "✓ Antigravity MCP 설정을 저장하고 다시 확인했습니다. 서비스 실행은 별도입니다.");
    EXPECT_TRUE(hub->antigravityMcpInstalled());

    // The braces pass an empty set. Leaving the argument out would bring back the default with
    // Python in it.
    auto bare = makeOutsideToolsHub({});
    // The first hub's entry is removed again, after this hub has loaded it. The unchanged "{}" and
    // the false flag at the end therefore belong to the refused install and not to the earlier
    // one.
    test::writeFile(antigravityFile(), "{}");
    bare->installAntigravityMcpAdapter();
    ASSERT_TRUE(finishOutsideToolsOperation(*bare, "installAntigravityMcpAdapter"));
    EXPECT_EQ(bare->lastInstallMessage(),
              "❌ Antigravity MCP 저장 실패: 어댑터의 Python 실행 파일을 확인하지 못했습니다.");
    EXPECT_EQ(test::readFile(antigravityFile()), "{}");
    EXPECT_FALSE(bare->antigravityMcpInstalled());
}

// The hook install's sentence names the file it wrote: Claude Code's settings where
// CLAUDE_CONFIG_DIR puts them.
TEST_F(TavrixSettingsHubOutsideToolsTest, HookSentenceNamesTheFileWritten) {
    const fs::path root = projectRoot();
    test::writeFile(test::makeDirectory(root / "scripts") / "claude_code_session_init_hook.sh", "#!/bin/sh\n", 0700);
    test::writeFile(root / "scripts" / "claude_code_stop_hook.sh", "#!/bin/sh\n", 0700);
    // The folder lies outside the host home, so a hook written to the usual place would be missing
    // from the file checked at the end.
    const fs::path folder = test::makeDirectory(sandbox.work() / "claude-elsewhere");
    test::writeFile(folder / "settings.json", R"({"hooks":{"UserPromptSubmit":[],"Stop":[]}})");
    TavrixSettingsHubManager::Arguments arguments;
    arguments.hostHome = hostHome();
    arguments.modelSettingsURL = modelSettingsFile();
    // The variable goes in through the hub's arguments, so the test process's own environment
    // stays as it is.
    arguments.outsideToolEnvironment = Environment{{"CLAUDE_CONFIG_DIR", folder.string()}};
    TavrixSettingsHubManager::Services services;
    services.updateController = &controller;
    TavrixSettingsHubManager hub(std::move(arguments), std::move(services));
    // The install is asked for without waiting for the loads started at construction. Their
    // signals arrive first or in between, and the wait passes over them by name.
    hub.installClaudeCodeHooks();
    ASSERT_TRUE(finishOutsideToolsOperation(hub, "installClaudeCodeHooks"));
    EXPECT_EQ(hub.lastInstallMessage(), "✓ Claude Code 세션 훅이 " +
                                            QString::fromStdString((folder / "settings.json").string()) +
                                            "에 결속되었습니다.");
    EXPECT_NE(test::readFile(folder / "settings.json").find("claude_code_session_init_hook.sh"), std::string::npos);
}

// A home variable set to blanks or to a relative path names no file: every section of the page,
// the raw editor and the connection panel say so by the variable's name, and nothing is read or
// written, not even the file below the home the variable would otherwise stand for.
TEST_F(TavrixSettingsHubOutsideToolsTest, UnusableHomeVariablesAreToldAndNothingIsWritten) {
    using Program = NativeOutsideToolHomes::Program;
    // Two kinds of unusable value are covered: a relative path, and a string of blanks that is set
    // but not empty.
    const std::map<Program, std::string> values{
        {Program::codex, "rel/dir"}, {Program::claude, "  "}, {Program::gemini, "rel/dir"}};
    // The expected sentence comes from the same code the hub uses. The test thus fixes where the
    // sentence appears and for which program, not its wording.
    const auto sentence = [&values](Program program) {
        return QString::fromStdString(NativeOutsideToolHomes::UnusableHome{program, values.at(program)}.sentence());
    };
    const fs::path root = projectRoot();
    test::writeFile(test::makeDirectory(root / "scripts") / "claude_code_session_init_hook.sh", "#!/bin/sh\n", 0700);
    test::writeFile(root / "scripts" / "claude_code_stop_hook.sh", "#!/bin/sh\n", 0700);
    // What lies below the home, which none of the sections may take instead.
    const std::map<fs::path, std::string> belowHome{
        {claudeFile(), R"({"model":"m-home","hooks":{"UserPromptSubmit":[],"Stop":[]}})"},
        {codexFile(), "model = \"gpt-home\"\n"},
        {test::makeDirectory(hostHome() / ".gemini") / "settings.json",
         R"({"security":{"auth":{"selectedType":"home"}}})"},
    };
    for (const auto& [file, text] : belowHome)
        test::writeFile(file, text);
    TavrixSettingsHubManager::Arguments arguments;
    arguments.hostHome = hostHome();
    arguments.modelSettingsURL = modelSettingsFile();
    arguments.outsideToolEnvironment = Environment{{"CODEX_HOME", values.at(Program::codex)},
                                                   {"CLAUDE_CONFIG_DIR", values.at(Program::claude)},
                                                   {"GEMINI_CLI_HOME", values.at(Program::gemini)}};
    TavrixSettingsHubManager::Services services;
    services.updateController = &controller;
    TavrixSettingsHubManager hub(std::move(arguments), std::move(services));
    ASSERT_TRUE(finishOutsideToolsOperation(hub, "refreshOpenAIConnectionStatus"));

    EXPECT_EQ(hub.claudeSettingsFeedback(), sentence(Program::claude));
    EXPECT_EQ(hub.geminiSettingsFeedback(), sentence(Program::gemini));
    EXPECT_EQ(hub.codexSettingsFeedback(), sentence(Program::codex));
    // The files below the home hold "m-home", "gpt-home" and "home". An empty value here shows
    // that none of them was read as a fallback.
    EXPECT_EQ(hub.claudeModel(), "");
    EXPECT_EQ(hub.chatGptModel(), "");
    EXPECT_EQ(hub.geminiAuthType(), "");
    EXPECT_TRUE(hub.claudeSettingsURL().empty());
    EXPECT_TRUE(hub.codexConfigURL().empty());
    EXPECT_EQ(hub.openAIConnectionFeedback(), "❌ " + sentence(Program::codex));

    hub.saveClaudeModel("m-new");
    ASSERT_TRUE(finishOutsideToolsOperation(hub, "saveClaudeModel"));
    EXPECT_EQ(hub.claudeSettingsFeedback(), "Claude 모델 저장 실패: " + sentence(Program::claude));
    hub.saveGeminiAuthType("gemini-api-key");
    ASSERT_TRUE(finishOutsideToolsOperation(hub, "saveGeminiAuthType"));
    EXPECT_EQ(hub.geminiSettingsFeedback(), "Gemini 인증 방식 저장 실패: " + sentence(Program::gemini));
    hub.saveChatGptModel("gpt-new");
    ASSERT_TRUE(finishOutsideToolsOperation(hub, "saveChatGptModel"));
    EXPECT_EQ(hub.codexSettingsFeedback(), "Codex 모델 저장 실패: " + sentence(Program::codex));
    hub.installClaudeCodeHooks();
    ASSERT_TRUE(finishOutsideToolsOperation(hub, "installClaudeCodeHooks"));
    EXPECT_EQ(hub.lastInstallMessage(), "❌ " + sentence(Program::claude));
    // The panel already held this sentence before the call, so it is the wait that proves the
    // operation ran to its end.
    hub.prepareCodexMCP();
    ASSERT_TRUE(finishOutsideToolsOperation(hub, "prepareCodexMCP"));
    EXPECT_EQ(hub.openAIConnectionFeedback(), "❌ " + sentence(Program::codex));

    // The raw editor names each file by its variable, says why when it is chosen, and saves nothing.
    hub.loadAllRawFiles();
    ASSERT_TRUE(finishOutsideToolsOperation(hub, "loadAllRawFiles"));
    EXPECT_EQ(hub.rawFileSaveFeedback(), "❌ " + sentence(Program::codex));
    std::map<QString, QString> paths;
    for (const auto& file : hub.availableConfigFiles())
        paths[file.id] = file.path;
    EXPECT_EQ(paths["user_codex"], "$CODEX_HOME/config.toml");
    EXPECT_EQ(paths["user_claude"], "$CLAUDE_CONFIG_DIR/settings.json");
    EXPECT_EQ(paths["user_gemini"], "$GEMINI_CLI_HOME/.gemini/settings.json");
    // The MCP file does not follow GEMINI_CLI_HOME: with that variable unusable it still has its
    // full path below the host home.
    EXPECT_EQ(paths["gemini_mcp"], (hostHome() / ".gemini/config/mcp_config.json").string().c_str());
    // A file without a usable path has no entry at all, which differs from a file that was read
    // and found empty.
    EXPECT_FALSE(hub.rawConfigFileContents().contains(QStringLiteral("user_claude")));
    // The typed text is valid JSON, so the refusal is about the path and not the content. The
    // feedback is there as soon as the call returns.
    hub.saveRawFile(QStringLiteral("user_claude"), QStringLiteral(R"({"model":"typed"})"));
    EXPECT_EQ(hub.rawFileSaveFeedback(), "❌ 저장 실패: " + sentence(Program::claude));

    // Comparing the full text of all three files shows that none of the saves, the hook install or
    // the raw editor fell back to the home.
    for (const auto& [file, text] : belowHome) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(test::readFile(file), text);
    }
    // Nothing was made where the programs would take the relative value either.
    EXPECT_FALSE(fs::exists("rel/dir"));
    EXPECT_FALSE(fs::exists("  "));
}

} // namespace
} // namespace tavrix::TavrixSettingsHubOutsideToolsTests
