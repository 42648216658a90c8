// The OpenAI connection panel and the hub operations behind it, driven as a person would: the
// Codex MCP profile and the ChatGPT MCP address in a host home below the sandbox, each action
// run on the hub's worker and shown by the panel; and the browser debugging probe against a fake
// endpoint on 127.0.0.1.
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/settings/OpenAIConnectionSettingsView.hpp"
#include "app/settings/StudioSettingsHubView.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tavrix::OpenAIConnectionSettingsViewTests {
namespace {

namespace fs = std::filesystem;
using View = OpenAIConnectionSettingsView;

// The hub takes a raw pointer to an update controller. This one reports no status, is never busy
// and ignores a check, so nothing an update does can mix with the connection results under test.
class OpenAIPanelUpdateController final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return {}; }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override {}
};

// Holds one hub and the panel that refers to it. A test writes its files and sets the flags first,
// then calls open(), acts through buttons or the hub, and calls finish() before it reads any text.
class OpenAIConnectionPanelTest : public test::SandboxTest {
  protected:
    // The panel holds a reference to the hub, so it goes first. Waiting for the pool then keeps a
    // worker job from touching the sandbox after the test, and the theme is put back because its
    // manager is shared by the whole process.
    void TearDown() override {
        view.reset();
        hub.reset();
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        TavrixThemeManager::shared().setCurrentTheme(TavrixTheme::editorial);
    }

    fs::path hostHome() const { return test::makeDirectory(sandbox.work() / "host"); }
    // Makes the .codex folder on each call but never config.toml itself, so a test can ask for the
    // path and still find the file missing.
    fs::path codexFile() const { return test::makeDirectory(hostHome() / ".codex") / "config.toml"; }
    std::string codex() const { return test::readFile(codexFile()); }

    // The hub is not told this path. It gets the model settings file in project/state, and the
    // tests expect it to look for the adapter under the same project folder. Nothing is created
    // here.
    fs::path adapter() const { return sandbox.work() / "project/mcp/tavrix_antigravity_adapter.py"; }

    // A hub over the sandbox's host home (or, without one, the test root's), with the adapter entry
    // point the profile runs unless told otherwise, and the panel over it; waits for the first
    // reading unless told not to.
    void open(bool waitForSnapshot = true, int cdpPort = 9222) {
        // Returns void because ASSERT_TRUE needs it. With withAdapter false the file is merely not
        // written; one that is already there stays.
        if (withAdapter) test::writeFile(adapter(), "print()\n");
        TavrixSettingsHubManager::Arguments arguments;
        // Left unset, the hub falls back to its own host home, which in a test process lies below
        // the shared test root and not in this sandbox.
        if (givenHostHome) arguments.hostHome = hostHome();
        arguments.modelSettingsURL = test::makeDirectory(sandbox.work() / "project" / "state") / "model-settings.json";
        TavrixSettingsHubManager::Services services;
        // The hub keeps the address of a fixture member, which is declared before the hub and
        // therefore outlives it.
        services.updateController = &controller;
        services.cdpProbePort = cdpPort;
        // The old hub is destroyed by this assignment while an old panel would still refer to it,
        // so a test that opens twice must reset the panel and the hub in between.
        hub = std::make_unique<TavrixSettingsHubManager>(std::move(arguments), std::move(services));
        view = std::make_unique<View>(*hub);
        view->resize(900, 900);
        // The panel must really be shown: isVisible() is false for any child of a window that is
        // not, and the visibility checks would then say nothing.
        view->show();
        if (waitForSnapshot) {
            ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
        }
    }

    // Turns the event loop until the named operation's result has landed.
    bool finish(const QString& name) const {
        // The spy counts from here on, so finish() has to be called after an operation is started
        // and before the event loop turns again. A result that landed earlier is not seen and the
        // wait runs out.
        QSignalSpy finished(hub.get(), &TavrixSettingsHubManager::operationFinished);
        // Each signal, also one of another operation, starts a new wait of 5 seconds. False means
        // that 5 seconds passed with no operation ending at all.
        while (finished.wait(5000)) {
            // The spy keeps what it has caught, so the whole list is searched again after each
            // wait. Two results that arrive in one turn of the loop are both looked at.
            for (const auto& arguments : finished) {
                if (arguments.front().toString() == name) return true;
            }
        }
        return false;
    }

    template <class T>
    T* child(const char* name) const {
        // Looks below the panel by object name and type. A wrong name or a wrong widget type gives
        // null, and the name is printed with the failure. EXPECT is used because a function that
        // returns a value cannot use ASSERT.
        auto* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    QString feedback() const { return child<QLabel>("settings.openai.feedback")->text(); }
    // For "settings.openai.codex-status" this reads the label "settings.openai.codex-status.chip".
    // The joined string lives until the end of the full expression, so the pointer from c_str()
    // holds during the lookup.
    QString chip(const char* row) const { return child<QLabel>((std::string(row) + ".chip").c_str())->text(); }
    void type(const QString& text) const {
        // Empties the field, then sends key events. Typed keys make a QLineEdit emit textEdited,
        // which setText() would not, so the panel sees an edit as it would from a person.
        auto* field = child<QLineEdit>("settings.openai.endpoint");
        field->clear();
        QTest::keyClicks(field, text);
    }

    // Both flags are read by open() and have no effect once it has run.
    bool withAdapter = true;
    bool givenHostHome = true;
    OpenAIPanelUpdateController controller;
    // Declared after the controller and before the panel. Members are destroyed in reverse order,
    // so panel, hub and controller go in the order in which they depend on one another.
    std::unique_ptr<TavrixSettingsHubManager> hub;
    std::unique_ptr<View> view;
};

TEST(OpenAIConnectionSettingsViewTest, CodexStatusLabels) {
    // The last two rows fix the fallback: a status the view does not know, and an empty one, both
    // read as not yet checked and not as an error.
    const std::pair<const char*, const char*> cases[] = {
        {"enabled", "켜짐"},
        {"disabled", "꺼짐"},
        {"missing", "미등록"},
        {"conflict", "설정 검토 필요"},
        {"unsupported_editing", "자동 편집 미지원"},
        {"unreadable", "읽기 실패"},
        {"x", "확인 전"},
        {"", "확인 전"},
    };
    for (const auto& [status, label] : cases)
        EXPECT_EQ(View::codexStatusLabel(status), QString::fromUtf8(label)) << status;
}

// The semantic colours follow the stored theme: the dark value only under "Vavar Adiv".
TEST(OpenAIConnectionSettingsViewTest, SemanticColoursFollowTheStoredTheme) {
    // Runs over all themes the application lists, so a theme added later is checked too and has to
    // take the light values unless it is the dark one.
    for (const auto theme : TavrixThemes::allCases) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(theme)));
        TavrixThemeManager::shared().setCurrentTheme(theme);
        const bool dark = theme == TavrixTheme::dark;
        // The first argument is the light value and the second the dark one. QColor compares alpha
        // as well, so the integers, which carry none, must come out opaque.
        EXPECT_EQ(View::semanticTextColor(0x123456, 0xABCDEF), QColor(dark ? "#abcdef" : "#123456"));
        EXPECT_EQ(View::toneColor(View::StatusTone::critical), QColor(dark ? "#fca5a5" : "#b91c1c"));
        EXPECT_EQ(View::toneColor(View::StatusTone::positive), QColor(dark ? "#86efac" : "#166534"));
        EXPECT_EQ(View::toneColor(View::StatusTone::informative), QColor(dark ? "#93c5fd" : "#1d4ed8"));
        // The neutral tone has no pair of its own. It is compared with the palette as it stands
        // under the theme just set.
        EXPECT_EQ(View::toneColor(View::StatusTone::neutral), TavrixDesign::Palette::textSecondary());
        EXPECT_EQ(View::attentionColor(), QColor(dark ? "#fde68a" : "#92400e"));
    }
    // This test has no fixture to clean up after it, and the theme it sets would otherwise stay
    // for tests that expect light colours.
    TavrixThemeManager::shared().setCurrentTheme(TavrixTheme::editorial);
}

TEST(OpenAIConnectionSettingsViewTest, ConnectionRowIsOneElementWithAClosedDisclosure) {
    QWidget parent;
    // The parent owns the row. The names of the parts are built from the given one: ".chip" for
    // the status, ".detail" for the text and ".details" for the button that opens it.
    auto* row =
        View::connectionRow(QStringLiteral("Codex MCP"), QStringLiteral("설정 검토 필요"), QStringLiteral("d"),
                            QStringLiteral("settings.openai.codex-status"), View::StatusTone::critical, &parent);
    parent.show();
    EXPECT_EQ(row->objectName(), "settings.openai.codex-status");
    EXPECT_EQ(row->accessibleName(), "Codex MCP");
    auto* detail = row->findChild<QLabel*>(QStringLiteral("settings.openai.codex-status.detail"));
    ASSERT_NE(detail, nullptr);
    // The parent is already shown, so a detail that is not visible here is hidden by the row
    // itself, and the click below is what opens it.
    EXPECT_FALSE(detail->isVisible());
    row->findChild<QToolButton*>(QStringLiteral("settings.openai.codex-status.details"))->click();
    EXPECT_TRUE(detail->isVisible());
    auto* chip = row->findChild<QLabel*>(QStringLiteral("settings.openai.codex-status.chip"));
    // This is the light value of the critical tone. It holds under any theme but the dark one,
    // which is why the tests leave the editorial theme behind.
    EXPECT_TRUE(chip->styleSheet().contains(QStringLiteral("#b91c1c")));
}

// Before the first reading only the warning and the feedback show below the divider.
TEST_F(OpenAIConnectionPanelTest, WithoutASnapshotOnlyTheWarningShows) {
    // Returns without waiting for the first result, so the hub has no snapshot yet and the panel
    // shows its state before any reading.
    open(false);
    auto* unavailable = child<QLabel>("settings.openai.status-unavailable");
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_EQ(unavailable->text(), "OpenAI MCP·bridge 상태를 읽지 못했습니다.");
    EXPECT_FALSE(child<QWidget>("settings.openai.snapshot")->isVisible());
    EXPECT_TRUE(child<QLabel>("settings.openai.feedback")->isVisible());
    ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
    // The same label pointer is asked again: the panel hides the warning it has and does not build
    // a new one when the result lands.
    EXPECT_FALSE(unavailable->isVisible());
    EXPECT_TRUE(child<QWidget>("settings.openai.snapshot")->isVisible());
    EXPECT_EQ(feedback(),
              "OpenAI MCP·bridge 상태를 다시 읽었습니다. 실제 ChatGPT 호스트 연결은 별도 호출 기록으로만 표시합니다.");
    // A successful reading says nothing about the account, so that row stays unconfirmed.
    EXPECT_EQ(chip("settings.openai.account-status"), "미확인");
}

TEST_F(OpenAIConnectionPanelTest, PrepareRegistersTheProfileSwitchedOff) {
    const std::string before = "model = \"o3\"\n";
    test::writeFile(codexFile(), before);
    open();
    // The file exists but has no Tavrix table. That counts as not registered, so there is
    // something to prepare and nothing to switch off.
    EXPECT_EQ(chip("settings.openai.codex-status"), "미등록");
    EXPECT_TRUE(button("settings.openai.codex-prepare")->isEnabled());
    EXPECT_FALSE(button("settings.openai.codex-disable")->isEnabled());
    button("settings.openai.codex-prepare")->click();
    ASSERT_TRUE(finish("prepareCodexMCP"));
    EXPECT_EQ(feedback(),
              "Codex MCP 프로필을 기본 꺼짐으로 등록하고 다시 읽었습니다. 현재 세션 연결은 아직 확인되지 않았습니다.");
    EXPECT_EQ(chip("settings.openai.codex-status"), "꺼짐");
    // Compares the first 13 bytes, the whole of the old file. The new table may only be added
    // behind what the person had written.
    EXPECT_EQ(codex().substr(0, before.size()), before);
    // Once the table is there, even switched off, registering it a second time is not offered.
    EXPECT_FALSE(button("settings.openai.codex-prepare")->isEnabled());
}

// Where Codex has made no config.toml yet (a fresh home after a first run), registering is
// offered and makes the file, holding only the switched-off table.
TEST_F(OpenAIConnectionPanelTest, PrepareMakesAMissingConfiguration) {
    open();
    EXPECT_EQ(chip("settings.openai.codex-status"), "미등록");
    // Reading the state must not create the file. The call itself makes the .codex folder at most.
    EXPECT_FALSE(fs::exists(codexFile()));
    // ASSERT, because clicking a disabled button starts nothing and the wait that follows would
    // merely run out.
    ASSERT_TRUE(button("settings.openai.codex-prepare")->isEnabled());
    button("settings.openai.codex-prepare")->click();
    ASSERT_TRUE(finish("prepareCodexMCP"));
    EXPECT_EQ(feedback(),
              "Codex MCP 프로필을 기본 꺼짐으로 등록하고 다시 읽었습니다. 현재 세션 연결은 아직 확인되지 않았습니다.");
    EXPECT_EQ(chip("settings.openai.codex-status"), "꺼짐");
    // The whole file is compared, so any further key or table would show. The adapter path goes
    // into args in full.
    EXPECT_EQ(codex(), "[mcp_servers.tavrix]\nenabled = false\ncommand = \"python3\"\nargs = [\"" + adapter().string() +
                           "\"]\n");
    // A file made by the hub may be read and written by its owner alone.
    EXPECT_EQ(test::fileMode(codexFile()), 0600u);
}

// Without the adapter entry point (Tavrix does not ship it) the profile would name a file that is
// not there: on a fresh data root, and beside a config.toml without the profile, the detail says
// only that the file is needed and where it goes, registering is not offered, and config.toml keeps
// its bytes. With the file there the registration is offered as before.
TEST_F(OpenAIConnectionPanelTest, WithoutTheAdapterRegisteringIsNotOffered) {
    const QString needed = QStringLiteral("등록하려면 어댑터 파일이 필요합니다: ") + QString::fromStdString(adapter());
    const auto detail = [this] { return child<QLabel>("settings.openai.codex-status.detail")->text(); };
    // Has to be set before open(), which would otherwise write the adapter file and make
    // registering possible.
    withAdapter = false;
    open();
    EXPECT_FALSE(fs::exists(codexFile()));
    EXPECT_EQ(chip("settings.openai.codex-status"), "미등록");
    EXPECT_EQ(detail(), needed);
    EXPECT_FALSE(button("settings.openai.codex-prepare")->isEnabled());

    const std::string before = "model = \"o3\"\n";
    test::writeFile(codexFile(), before);
    // The file was changed behind the hub's back, so the state is read again before the panel is
    // checked.
    hub->refreshOpenAIConnectionStatus(QDateTime::currentDateTime());
    ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
    EXPECT_EQ(detail(), needed);
    EXPECT_FALSE(button("settings.openai.codex-prepare")->isEnabled());
    EXPECT_EQ(codex(), before);

    // Back to a home without config.toml, now with the adapter in place. The adapter alone decides
    // whether the button is offered, and the detail turns to the file that registering would make.
    fs::remove(codexFile());
    test::writeFile(adapter(), "print()\n");
    hub->refreshOpenAIConnectionStatus(QDateTime::currentDateTime());
    ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
    EXPECT_EQ(detail(), QStringLiteral("Codex 설정 파일이 아직 없습니다. 꺼진 상태로 등록하면 Tavrix MCP 프로필만 담은 "
                                       "설정 파일을 새로 만듭니다. (") +
                            QString::fromStdString(codexFile()) + QStringLiteral(")"));
    EXPECT_TRUE(button("settings.openai.codex-prepare")->isEnabled());
}

// The address is kept in the data root with every other store (here the sandbox's), nothing
// below the home (the process's test root's host home); one saved below the home before is
// shown, and moved by the next save.
TEST_F(OpenAIConnectionPanelTest, TheAddressLivesInTheDataRoot) {
    // No host home is passed, so the hub works out its places as it does in a normal run, within
    // the process's test root.
    givenHostHome = false;
    const auto& testRoot = TavrixRuntimeIsolation::testDataRoot();
    ASSERT_TRUE(testRoot);
    const fs::path belowHome = *testRoot / "host-home/.local/share/Tavrix"; // the earlier place
    const fs::path dataRoot = sandbox.dataRoot();
    const fs::path saved = dataRoot / "openai-connection-settings.json";
    // The process's test root outlives this test: it starts and ends without the two files.
    const auto removeBoth = [&] {
        // fs::remove() returns false for a file that is not there and does not throw, so this
        // works in any state. The lock file lies beside the saved address and goes too.
        fs::remove(belowHome / "openai-connection-settings.json");
        fs::remove(saved);
        fs::remove(dataRoot / ".openai-connection-settings.json.lock");
    };
    // Also clears what a run left behind that stopped before the call at the end. A leftover saved
    // file would otherwise be read in place of the earlier address.
    removeBoth();
    test::writeFile(belowHome / "openai-connection-settings.json",
                    "{\"chatgpt_mcp_endpoint\": \"https://earlier/mcp\"}");
    open();
    // The hub already names the new place while the value shown still comes from the old one.
    // Reading alone moves nothing.
    EXPECT_EQ(hub->openAIConnectionSettings().preferencesURL(), saved);
    EXPECT_EQ(hub->openAIConnectionSnapshot()->endpoint, "https://earlier/mcp");
    EXPECT_EQ(child<QLineEdit>("settings.openai.endpoint")->text(), "https://earlier/mcp");
    type(QStringLiteral("https://h/mcp"));
    button("settings.openai.endpoint-save")->click();
    ASSERT_TRUE(finish("saveOpenAIEndpoint"));
    EXPECT_EQ(feedback(), "ChatGPT MCP 주소를 저장하고 다시 읽었습니다. 실제 ChatGPT 연결은 아직 별도입니다.");
    EXPECT_EQ(test::readFile(saved), "{\"chatgpt_mcp_endpoint\": \"https://h/mcp\"}");
    // The save writes the new file and takes the old one away, so no second copy can bring the
    // earlier address back.
    EXPECT_FALSE(fs::exists(belowHome / "openai-connection-settings.json"));
    for (const fs::path& below : {belowHome, sandbox.home() / ".local/share"}) {
        SCOPED_TRACE(below);
        std::error_code error;
        // The error_code form gives an empty range for a folder that does not exist, so a sandbox
        // home without .local/share passes.
        for (const auto& entry : fs::recursive_directory_iterator(below, error))
            EXPECT_NE(entry.path().filename(), "openai-connection-settings.json") << entry.path();
    }
    // With the old file gone, this reading can find the address in the data root alone.
    hub->refreshOpenAIConnectionStatus(QDateTime::currentDateTime());
    ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
    EXPECT_EQ(hub->openAIConnectionSnapshot()->endpoint, "https://h/mcp");
    removeBoth();
}

TEST_F(OpenAIConnectionPanelTest, DisableSwitchesTheProfileOffAndAChangedFileIsRefused) {
    // The table has no "enabled" key. A profile that does not say it is off counts as on, so the
    // chip reads as switched on.
    test::writeFile(codexFile(), "[mcp_servers.tavrix]\ncommand = \"python3\"\n");
    open();
    EXPECT_EQ(chip("settings.openai.codex-status"), "켜짐");
    button("settings.openai.codex-disable")->click();
    ASSERT_TRUE(finish("disableCodexMCP"));
    EXPECT_EQ(feedback(), "Codex MCP 프로필을 끄고 다시 읽었습니다.");
    EXPECT_EQ(chip("settings.openai.codex-status"), "꺼짐");

    // Another program rewrites the file after the panel read it.
    test::writeFile(codexFile(), "model = \"o3\"\n");
    // The panel takes in the "o3" file first, so the refusal below comes from the next change and
    // not from this one.
    hub->refreshOpenAIConnectionStatus(QDateTime::currentDateTime());
    ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
    // Both contents are 13 bytes long, so a comparison by size alone would miss the change. The
    // panel still offers the button, because it knows only the reading with "o3".
    test::writeFile(codexFile(), "model = \"o4\"\n");
    button("settings.openai.codex-prepare")->click();
    ASSERT_TRUE(finish("prepareCodexMCP"));
    EXPECT_EQ(feedback(),
              "❌ Codex MCP 프로필을 등록하지 못했습니다: 다른 작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.");
    EXPECT_TRUE(child<QLabel>("settings.openai.feedback")->styleSheet().contains(QStringLiteral("#b91c1c")));
    // The other program's bytes are left as they are: a refused registration writes nothing.
    EXPECT_EQ(codex(), "model = \"o4\"\n");
}

// A dirty draft holds the Codex actions back; reading the state again restores the address.
TEST_F(OpenAIConnectionPanelTest, DraftHoldsTheCodexActionsBack) {
    const std::string before = "model = \"o3\"\n";
    test::writeFile(codexFile(), before);
    open();
    // Saved first, so that reading the state again has an address to go back to.
    type(QStringLiteral("https://saved/mcp"));
    button("settings.openai.endpoint-save")->click();
    ASSERT_TRUE(finish("saveOpenAIEndpoint"));
    auto* warning = child<QLabel>("settings.openai.unsaved-endpoint");
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(button("settings.openai.codex-prepare")->isEnabled());
    type(QStringLiteral("https://typed/mcp"));
    EXPECT_TRUE(hub->isOpenAIEndpointDraftDirty());
    EXPECT_FALSE(button("settings.openai.codex-prepare")->isEnabled());
    EXPECT_FALSE(button("settings.openai.codex-disable")->isEnabled());
    EXPECT_TRUE(warning->isVisible());
    // Calls the hub past the disabled button, which shows that the hub itself holds the rule. The
    // refusal comes at once and without an operation, so there is nothing to wait for.
    hub->prepareCodexMCP();
    EXPECT_EQ(feedback(), "❌ 입력 중인 ChatGPT MCP 주소를 먼저 저장하거나 상태 다시 읽기로 되돌려 주세요.");
    EXPECT_EQ(codex(), before);

    // Reading again is the way to drop a draft: the field takes the saved address, and the Codex
    // buttons come back with it.
    button("settings.openai.refresh")->click();
    ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
    EXPECT_EQ(child<QLineEdit>("settings.openai.endpoint")->text(), "https://saved/mcp");
    EXPECT_FALSE(hub->isOpenAIEndpointDraftDirty());
    EXPECT_TRUE(button("settings.openai.codex-prepare")->isEnabled());
    EXPECT_FALSE(warning->isVisible());
}

// "주소 저장" is offered only for an address that differs from the one saved.
TEST_F(OpenAIConnectionPanelTest, AddressSaveRefuseClearAndCopy) {
    open();
    EXPECT_FALSE(button("settings.openai.endpoint-save")->isEnabled());  // nothing typed
    EXPECT_FALSE(button("settings.openai.endpoint-clear")->isEnabled()); // nothing saved or typed
    EXPECT_FALSE(button("settings.openai.endpoint-copy")->isEnabled());

    type(QStringLiteral("https://h/mcp?x=1"));
    button("settings.openai.endpoint-save")->click();
    // A refused save ends its operation too, so finish() returns true for failures and the
    // feedback has to tell them apart.
    ASSERT_TRUE(finish("saveOpenAIEndpoint"));
    EXPECT_EQ(feedback(),
              "❌ ChatGPT MCP 주소를 저장하지 못했습니다: HTTPS MCP 주소를 입력해 주세요. 사용자 이름·비밀번호·"
              "query·fragment는 주소에 저장할 수 없습니다.");
    // The refused address stays in the field, where the person can correct it.
    EXPECT_EQ(child<QLineEdit>("settings.openai.endpoint")->text(), "https://h/mcp?x=1");

    type(QStringLiteral("https://h/mcp"));
    button("settings.openai.endpoint-save")->click();
    ASSERT_TRUE(finish("saveOpenAIEndpoint"));
    EXPECT_EQ(feedback(), "ChatGPT MCP 주소를 저장하고 다시 읽었습니다. 실제 ChatGPT 연결은 아직 별도입니다.");
    EXPECT_EQ(hub->openAIConnectionSnapshot()->endpoint, "https://h/mcp");
    EXPECT_FALSE(button("settings.openai.endpoint-save")->isEnabled()) << "the saved address again";

    // The copy takes the saved address, not the one being typed.
    type(QStringLiteral("https://other/mcp"));
    // A known text goes onto the clipboard first, so what is read back can only come from the
    // click.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    button("settings.openai.endpoint-copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://h/mcp");

    // Clearing is a save of an empty address and ends under the same operation name; the feedback
    // is what differs.
    button("settings.openai.endpoint-clear")->click();
    ASSERT_TRUE(finish("saveOpenAIEndpoint"));
    EXPECT_EQ(feedback(), "ChatGPT MCP 주소를 지우고 다시 읽었습니다.");
    EXPECT_EQ(hub->openAIConnectionSnapshot()->endpoint, "");
    EXPECT_FALSE(button("settings.openai.endpoint-copy")->isEnabled());
}

// Ctrl+S saves while the focus is in the panel.
TEST_F(OpenAIConnectionPanelTest, SaveShortcutActsInsideThePanel) {
    open();
    // Focus and shortcuts work in the active window only. Without this the field would not get the
    // focus and Ctrl+S would reach nothing.
    QApplication::setActiveWindow(view.get());
    auto* field = child<QLineEdit>("settings.openai.endpoint");
    field->setFocus();
    type(QStringLiteral("https://h/mcp"));
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(finish("saveOpenAIEndpoint"));
    EXPECT_EQ(hub->openAIConnectionSnapshot()->endpoint, "https://h/mcp");
}

TEST_F(OpenAIConnectionPanelTest, IssuesShowInTheirLineAndTheFeedback) {
    // TOML does not allow the same table twice. The file is reported as a conflict for the person
    // to look at, and the reading still completes.
    test::writeFile(codexFile(), "[mcp_servers.tavrix]\n[mcp_servers.tavrix]\n");
    open();
    EXPECT_EQ(chip("settings.openai.codex-status"), "설정 검토 필요");
    auto* issues = child<QLabel>("settings.openai.issues");
    EXPECT_TRUE(issues->isVisible());
    EXPECT_EQ(issues->text(), "확인할 항목: codex_config_conflict");
    EXPECT_EQ(feedback(), "OpenAI MCP·bridge 상태를 읽었습니다. 확인할 항목: codex_config_conflict");
}

// The probe of the systemPerformance page against a fake browser endpoint.
TEST_F(OpenAIConnectionPanelTest, BrowserProbeFromTheSystemPerformancePage) {
    struct Case {
        const char* label;
        int status;
        std::string body;
        const char* expected;
    };
    // An error status reads as no answer, whatever its body. JSON without "Browser" is a candidate
    // only, and "Chrome/120.0" is shown by its name without the version.
    const Case cases[] = {
        {"not found", 404, "{}", "연결 대기 · CDP 응답 없음"},
        {"object without Browser", 200, R"({"Protocol-Version": "1.3"})", "CDP 후보 · 브라우저 확인 필요"},
        {"chrome", 200, R"({"Browser": "Chrome/120.0"})", "연결 가능 · Chrome"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new server for each case, so its request count starts at zero. The handler refers to
        // the case, which outlives it.
        test::FakeHTTPServer server;
        server.server.Get("/json/version", [&c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content(c.body, "application/json");
        });
        server.start();
        open(true, server.port());
        {
            // The page refers to the hub, so it lives in a block of its own and is gone before the
            // hub is reset below.
            StudioSettingsHubView page(*hub);
            (void)page.page(TavrixSettingsHubManager::SettingsCategory::systemPerformance);
            page.findChild<QPushButton*>(QStringLiteral("settings.systemPerformance.refreshCDPBrowserObservation"))
                ->click();
            ASSERT_TRUE(finish("refreshCDPBrowserObservation"));
            EXPECT_EQ(hub->cdpBrowserObservation(), QString::fromUtf8(c.expected));
            EXPECT_EQ(
                page.findChild<QLabel*>(QStringLiteral("settings.systemPerformance.cdpBrowserObservation"))->text(),
                QString::fromUtf8(c.expected));
        }
        // Counted since the server started, so opening the hub, the panel and the page must not
        // probe by themselves.
        EXPECT_EQ(server.requests(), 1);
        view.reset();
        hub.reset();
    }
    int closedPort = 0;
    {
        // Takes a port from the system and gives it up at the end of the block, so the probe meets
        // a port where nothing listens. The result reads the same as the 404 case.
        test::ListeningSocket socket;
        closedPort = socket.port();
    }
    open(true, closedPort);
    hub->refreshCDPBrowserObservation();
    ASSERT_TRUE(finish("refreshCDPBrowserObservation"));
    EXPECT_EQ(hub->cdpBrowserObservation(), "연결 대기 · CDP 응답 없음");
}

// A result read again keeps the place the person scrolled to in the panel.
TEST_F(OpenAIConnectionPanelTest, ResultsKeepTheScrollPosition) {
    open();
    QScrollArea area;
    area.setWidgetResizable(true);
    // The scroll area takes the panel over, so the fixture's pointer is null from here and child()
    // cannot be used. The area is a local and goes before the hub.
    area.setWidget(view.release());
    area.resize(700, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    // The range of the bar is known only after the layout has run, which may be later than the
    // window's exposure.
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum());
    const int bottom = bar->value();
    hub->refreshOpenAIConnectionStatus(QDateTime::currentDateTime());
    ASSERT_TRUE(finish("refreshOpenAIConnectionStatus"));
    // Lets layout work that the result has queued run first; a jump it causes would otherwise come
    // after the checks.
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), bottom);
    // The range must be the same as well: with a panel of another height, the same value would no
    // longer be the bottom.
    EXPECT_EQ(bar->maximum(), bottom);
}

// The settings window's bridge page holds the panel.
TEST_F(OpenAIConnectionPanelTest, BridgePageHoldsThePanel) {
    open();
    // A second panel over the same hub. The search starts at the returned page, so the fixture's
    // own panel cannot be found by mistake.
    StudioSettingsHubView window(*hub);
    EXPECT_NE(window.page(TavrixSettingsHubManager::SettingsCategory::bridgeInstaller)
                  ->findChild<OpenAIConnectionSettingsView*>(),
              nullptr);
}

} // namespace
} // namespace tavrix::OpenAIConnectionSettingsViewTests
