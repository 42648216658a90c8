// The inspector: its four tabs over the store's chosen tab, the knowledge tab's nodes with their
// JSON copy and deliberation request, the conceptTab tab's lookups (on the engine's worker), chips
// and particle copy, and the two unconnected tabs.
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioInspectorKit.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/inspector/StudioInspectorView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrix::StudioInspectorViewTests {
namespace {

namespace fs = std::filesystem;

// An engine that notes every lookup it is asked for before doing it.
class RecordingEngine : public TavrixConnotationEngine {
  public:
    using TavrixConnotationEngine::TavrixConnotationEngine;
    // Notes the pair first and then hands everything on unchanged, so a lookup that later fails is
    // still counted. The note is made on the calling thread, before the base class starts its
    // work, and a test can therefore read it without waiting for the answer.
    void extractAndPersistAsync(const std::string& term, const std::string& context, QObject* receiver,
                                LookupDone done) override {
        calls.emplace_back(term, context);
        TavrixConnotationEngine::extractAndPersistAsync(term, context, receiver, std::move(done));
    }
    // Terms and contexts in the order asked. An empty list shows that no lookup was started, and
    // back() is the latest one.
    std::vector<std::pair<std::string, std::string>> calls;
};

// Gives each test a dictionary of its own in the sandbox. The canonical file has to be complete
// before makeEngine() is called, because an engine's particles are there as soon as it is made.
class StudioInspectorViewTest : public test::StudioViewTest {
  protected:
    // Adds one known term, "RPD", to the standard entries for the lookup tests to find. The
    // clipboard outlives a single test, so it is emptied to keep text copied by an earlier one out
    // of this one.
    void SetUp() override {
        auto document = test::standardCanonical();
        document["entries"].push_back(test::dictionaryEntry("core.rpd", "RPD"));
        test::writeJSON(canonicalPath(), document);
        QGuiApplication::clipboard()->clear();
    }
    fs::path canonicalPath() const { return sandbox.work() / "canonical.json"; }
    fs::path ledgerPath() const { return sandbox.work() / "ledger" / "agent-dictionary-ledger.json"; }
    // Each engine gets a fresh store over the same two paths, so what it knows comes from the
    // files as they stand at the call.
    std::unique_ptr<RecordingEngine> makeEngine() {
        return std::make_unique<RecordingEngine>(std::make_unique<AgentDictionaryStore>(canonicalPath(), ledgerPath()));
    }
    // Runs several rounds because handling one event may post another. Qt's processEvents() leaves
    // objects given to deleteLater() alone when called outside an event loop, so those deletions
    // are sent by hand; without that, replaced widgets would linger and findChild could still meet
    // them.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Waits until the engine has published every lookup asked of it.
    static void finishLookups(TavrixConnotationEngine& engine) {
        // The wait turns the event loop, which lets answers from the worker reach the GUI thread;
        // the minute is a ceiling, not a delay. A failed ASSERT leaves this helper but does not
        // end the test that called it. Settling afterwards lets the views react to the last
        // answer.
        ASSERT_TRUE(QTest::qWaitFor([&engine] { return engine.pendingLookups() == 0; }, 60'000));
        settle();
    }
    // Gathers labels at any depth in the order of the widget tree, so the exact list comparisons
    // also fix the order in which the texts are laid into their parent.
    static QStringList labelTexts(const QWidget& root) {
        QStringList texts;
        for (auto* label : root.findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }
    // Settles after the press, so callers see its consequences at once. Widgets may have been
    // rebuilt by then, which is why rows and tab contents are fetched again after a click.
    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // Shares its text and score values with the node of the JSON test and adds a group, a
    // description and a source. Both tests expect the same 173 bytes and digest, so those three
    // fields must stay out of the copied JSON.
    static KnowledgeNode sampleNode() {
        KnowledgeNode node;
        node.id = "n1";
        node.group = "ledger";
        node.desc = "d";
        node.what = "a\"b";
        node.how = "h";
        node.whenWhy = "w";
        node.sot = "a/b/c.md";
        node.elicit = 1;
        node.rep = -2;
        node.trans = 3;
        node.repro = 4;
        return node;
    }
};

// --- frame ----------------------------------------------------------------------------------------------

// Four tabs in order over the store's tab, the knowledge tab bold at start; the content is built
// anew each time another tab is chosen, so the conceptTab field starts empty again.
TEST_F(StudioInspectorViewTest, TabsFollowTheStoreAndRebuildTheirContent) {
    // The view holds on to both objects, so they are declared before it and, as locals die in
    // reverse order, outlive it.
    auto store = makeStore();
    auto engine = makeEngine();
    StudioInspectorView view(*store, *engine);
    view.resize(330, 700);
    view.show();
    settle();
    EXPECT_EQ(view.objectName(), "tavrix.studio.inspector");
    EXPECT_EQ(view.width(), 330);
    QStringList labels;
    for (auto* tab : view.tabButtons())
        labels << tab->text();
    EXPECT_EQ(labels, (QStringList{"지식", "개념", "기록", "근거"}));
    // Looks the button up again at each call, so the weight read is the current one. The cast is
    // unchecked and relies on the tabs being kit buttons.
    const auto weight = [&](std::size_t index) {
        return static_cast<StudioInspectorKit::Button*>(view.tabButtons()[index])->style().font.weight();
    };
    EXPECT_EQ(weight(0), QFont::Bold);
    for (std::size_t index = 1; index < 4; ++index)
        EXPECT_EQ(weight(index), QFont::Medium);
    EXPECT_EQ(studioAccessibilityValue(view.tabButtons()[0]), "선택됨");
    ASSERT_NE(qobject_cast<KnowledgeMapInspectorTab*>(view.content()), nullptr);

    click(view.tabButtons()[1]);
    EXPECT_EQ(store->navigation().activeInspectorTab(), StudioInspectorTab::connotation);
    EXPECT_EQ(weight(1), QFont::Bold);
    EXPECT_EQ(weight(0), QFont::Medium);
    auto* conceptTab = qobject_cast<ConnotationInspectorTab*>(view.content());
    ASSERT_NE(conceptTab, nullptr);
    // The typed letter marks this particular field: it survives as long as the content is kept and
    // is gone once the content is rebuilt.
    QTest::keyClicks(conceptTab->field(), "x");
    // Choosing the tab shown already keeps it as it is.
    click(view.tabButtons()[1]);
    EXPECT_EQ(view.content(), conceptTab);
    EXPECT_EQ(conceptTab->field()->text(), "x");
    click(view.tabButtons()[0]);
    click(view.tabButtons()[1]);
    // The earlier pointer belongs to content that has been replaced, so it is fetched anew before
    // the field is read.
    conceptTab = qobject_cast<ConnotationInspectorTab*>(view.content());
    ASSERT_NE(conceptTab, nullptr);
    EXPECT_EQ(conceptTab->field()->text(), "");
    // Neither typing nor switching tabs may start a lookup; that takes the button or a Return key.
    EXPECT_TRUE(engine->calls.empty());

    click(view.tabButtons()[2]);
    ASSERT_NE(qobject_cast<RealtimeLedgerInspectorTab*>(view.content()), nullptr);
    EXPECT_EQ(labelTexts(*view.content()), (QStringList{"원장 상태", "현재 원장 검증 결과가 연결되지 않았습니다."}));
    click(view.tabButtons()[3]);
    ASSERT_NE(qobject_cast<DpeFactInspectorTab*>(view.content()), nullptr);
    EXPECT_EQ(labelTexts(*view.content()),
              (QStringList{"정본과 검증", "현재 검증 결과와 정본 경로가 연결되지 않았습니다."}));
    EXPECT_EQ(store->navigation().activeInspectorTab(), StudioInspectorTab::sot);

    // The store's tab and width, set elsewhere, are followed unchanged.
    store->navigation().setActiveInspectorTab(StudioInspectorTab::knowledge);
    settle();
    EXPECT_NE(qobject_cast<KnowledgeMapInspectorTab*>(view.content()), nullptr);
    store->navigation().setInspectorWidth(412);
    // Read without settling first: the view has to take on the store's width within the setter's
    // own call.
    EXPECT_EQ(view.width(), 412);
}

// --- knowledge tab -----------------------------------------------------------------------------------------

TEST(KnowledgeNodeJSONTest, FixedTemplateAndSourceName) {
    KnowledgeNode node;
    node.id = "n1";
    node.what = "a\"b";
    node.how = "h";
    node.whenWhy = "w";
    node.elicit = 1;
    node.rep = -2;
    node.trans = 3;
    node.repro = 4;
    const auto json = knowledgeNodeJSON(node);
    // Size and digest together pin every byte, spacing and key order included. Any change to the
    // template needs both numbers renewed here and in the copy test below.
    EXPECT_EQ(json.size(), 173U);
    EXPECT_EQ(sha256Hex(json), "9426e7c5f62fb1b2fbf8ae439aeecd93d164109e967bc0a0198ac4ba3d6aedbf");
    EXPECT_EQ(nlohmann::json::parse(json)["what"], "a\"b");
    node.what = "경로 a/b\\c\n";
    // Quotes, backslashes and line breaks are escaped, while the slash and the Korean text stay as
    // they are. The particle JSON further down differs: it writes a slash as \/.
    EXPECT_NE(knowledgeNodeJSON(node).find("\"what\": \"경로 a/b\\\\c\\n\","), std::string::npos);

    // The name is whatever follows the last slash: "a/b/c.md" gives "c.md", "a/" gives an empty
    // name, and a text without a slash is returned whole.
    const std::pair<const char*, const char*> names[] = {
        {"a/b/c.md", "c.md"}, {"a/", ""}, {"plain.md", "plain.md"}, {"", ""}, {"/root/AGENTS.md", "AGENTS.md"}};
    for (const auto& [sot, name] : names)
        EXPECT_EQ(knowledgeSourceFileName(sot), name) << sot;
}

// Rows follow the store's nodes and selection; the selected node's detail shows its badge and
// source, copies its JSON and asks for a deliberation on the conversation page.
TEST_F(StudioInspectorViewTest, KnowledgeTabListsSelectsCopiesAndDeliberates) {
    auto store = makeStore();
    KnowledgeMapInspectorTab tab(*store);
    tab.resize(330, 700);
    tab.show();
    settle();
    const auto rows = tab.nodeRows();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(store->knowledgeNodes().size()));
    EXPECT_EQ(rows[0]->accessibleName(), QString::fromStdString(store->knowledgeNodes()[0].id));
    EXPECT_EQ(studioAccessibilityValue(rows[0]), "선택됨");
    EXPECT_EQ(studioAccessibilityValue(rows[1]), "선택 안 됨");
    click(rows[1]);
    ASSERT_TRUE(store->selectedNode());
    EXPECT_EQ(store->selectedNode()->id, store->knowledgeNodes()[1].id);
    EXPECT_EQ(studioAccessibilityValue(tab.nodeRows()[1]), "선택됨");

    // This node is not among the store's own, so the detail must come from the selection itself,
    // and no row may show as selected.
    store->setSelectedNode(sampleNode());
    settle();
    ASSERT_NE(tab.detail(), nullptr);
    EXPECT_EQ(tab.detail()->findChild<QLabel*>("group")->text(), "LEDGER");
    EXPECT_EQ(tab.detail()->findChild<StudioViewKit::WrappingText*>("source")->text(), "c.md");
    EXPECT_EQ(tab.detail()->findChild<QLabel*>("id")->text(), "n1");
    EXPECT_TRUE(labelTexts(*tab.detail()).contains("측정 결과가 연결되지 않았습니다."));
    for (const auto& row : tab.nodeRows())
        EXPECT_EQ(studioAccessibilityValue(row), "선택 안 됨");

    // A known text goes in first, so a copy that did nothing would show up as "before".
    QGuiApplication::clipboard()->setText("before");
    click(tab.detail()->findChild<QAbstractButton*>(KnowledgeMapInspectorTab::copyIdentifier));
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied.size(), 173U);
    EXPECT_EQ(sha256Hex(copied), "9426e7c5f62fb1b2fbf8ae439aeecd93d164109e967bc0a0198ac4ba3d6aedbf");

    // The conversation page comes first; the store then decides about the prompt.
    store->navigation().navigate(StudioViewMode::orient);
    std::vector<std::string> seen;
    QObject::connect(&store->navigation(), &StudioNavigation::activeViewModeChanged, [&] { seen.push_back("mode"); });
    QObject::connect(store.get(), &TavrixStudioStore::executionNoticeChanged, [&] {
        seen.push_back(store->navigation().activeViewMode() == StudioViewMode::dispatch ? "notice on dispatch"
                                                                                        : "notice elsewhere");
    });
    click(tab.detail()->findChild<QAbstractButton*>(KnowledgeMapInspectorTab::deliberateIdentifier));
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    // Checked with ASSERT because front() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "mode");

    // Without a selection the detail is a placeholder widget rather than null, recognised by its
    // object name.
    store->setSelectedNode(std::nullopt);
    settle();
    ASSERT_NE(tab.detail(), nullptr);
    EXPECT_EQ(tab.detail()->objectName(), KnowledgeMapInspectorTab::emptyIdentifier);
    EXPECT_EQ(labelTexts(*tab.detail()),
              (QStringList{"🕸️", "노드를 선택하면 내용과 활용 가능성을 볼 수 있습니다."}));
}

// --- conceptTab tab --------------------------------------------------------------------------------------------

TEST(ConnotationClipboardTest, SortedPrettyJSONAndShownTexts) {
    // The id is random and yet the digest below is fixed, so the id cannot be part of the copied
    // JSON. The time and the hash are set to constants for the same reason: whatever is written
    // must repeat from run to run.
    auto particle =
        ConnotationParticle::make(Uuid::random(), "T", "d/x", "", "c", "p", "g", WallTime{}, "s", std::nullopt);
    particle.sha256Hash = "h";
    const auto json = connotationClipboardJSON(particle);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->size(), 187U);
    EXPECT_EQ(sha256Hex(*json), "558d362bf535b955536eac8d8c9e53813386e9e6547672cb3896ebf8502d80b2");
    EXPECT_NE(json->find("\n  \"declarative\" : \"d\\/x\",\n"), std::string::npos);
    // With no status set the JSON says "legacy"; one set on the particle is written as it stands.
    EXPECT_NE(json->find("\"dictionary_status\" : \"legacy\""), std::string::npos);
    EXPECT_EQ(json->find("purpose"), std::string::npos);
    particle.dictionaryStatus = "candidate";
    EXPECT_NE(connotationClipboardJSON(particle)->find("\"dictionary_status\" : \"candidate\""), std::string::npos);

    // Twelve characters are kept and the ellipsis is added whatever the length: sixteen characters
    // lose their last four, "abc" stays whole but still gets the ellipsis.
    EXPECT_EQ(connotationDigestFooter("0123456789abcdef"), QStringLiteral("SHA-256: 0123456789ab…"));
    EXPECT_EQ(connotationDigestFooter("abc"), QStringLiteral("SHA-256: abc…"));
    EXPECT_EQ(connotationDigestFooter(""), QStringLiteral("SHA-256: …"));
    // Empty and blank take different ways. An empty purpose is replaced by its default sentence
    // before the box sees it; a single space passes that step unchanged and the box then reports
    // that nothing is registered.
    const std::pair<std::string, QString> purposes[] = {
        {"", "목적 및 선택 근거 기준 수립"}, {" ", "아직 등록된 내용이 없습니다."}, {"why", "why"}};
    for (const auto& [purpose, shown] : purposes)
        EXPECT_EQ(connotationBoxText(connotationPurposeContent(purpose)), shown) << '"' << purpose << '"';
    EXPECT_EQ(connotationBoxText(connotationCognitiveContent("")),
              QStringLiteral("작업 기억 부하 완화 및 RPD 멘탈 모델 강화 (인지 마찰 0)"));
    EXPECT_EQ(connotationBoxText(" \n\t"), QStringLiteral("아직 등록된 내용이 없습니다."));
}

// The lookup: nothing for an empty field; blanks reach the engine, fail and stay; a known term
// and a new candidate empty the field when the answer comes.
TEST_F(StudioInspectorViewTest, ConceptLookupCallsTheEngineAndKeepsOrEmptiesTheField) {
    auto engine = makeEngine();
    ConnotationInspectorTab tab(*engine);
    tab.resize(330, 800);
    tab.show();
    settle();
    auto* button = tab.findChild<QAbstractButton*>(ConnotationInspectorTab::lookupIdentifier);
    ASSERT_EQ(button, tab.lookupButton());

    click(button);
    EXPECT_TRUE(engine->calls.empty());

    tab.field()->setText(" ");
    click(button);
    finishLookups(*engine);
    ASSERT_EQ(engine->calls.size(), 1U);
    EXPECT_EQ(engine->calls[0], (std::pair<std::string, std::string>{" ", "Inspector Manual Input"}));
    // The pointer is kept through the following lookups, so the tab has to update this one label
    // instead of replacing it.
    auto* feedback = tab.findChild<QLabel*>(ConnotationInspectorTab::feedbackIdentifier);
    ASSERT_NE(feedback, nullptr);
    EXPECT_TRUE(feedback->text().startsWith("사전 저장 실패: ")) << feedback->text().toStdString();
    EXPECT_TRUE(feedback->isVisible());
    EXPECT_EQ(tab.field()->text(), " ");

    tab.field()->setText("rpd");
    QTest::keyClick(tab.field(), Qt::Key_Return);
    finishLookups(*engine);
    EXPECT_EQ(engine->calls.back().first, "rpd");
    // "rpd" finds the entry "RPD", so matching ignores case, and the message names the registered
    // spelling rather than the typed one.
    EXPECT_EQ(feedback->text(), "등록된 정의 [RPD]을 읽었습니다.");
    EXPECT_EQ(tab.field()->text(), "");
    ASSERT_NE(tab.detail(), nullptr);
    EXPECT_EQ(tab.detail()->findChild<QLabel*>("term")->text(), "[RPD]");

    // Command-Return runs it without the field's focus.
    tab.field()->setText("DPE");
    // Focus moves away first so that the key press cannot be answered by the field's own Return
    // handling. Qt reports the Command key as ControlModifier on macOS.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
    finishLookups(*engine);
    EXPECT_EQ(engine->calls.back().first, "DPE");
    EXPECT_EQ(feedback->text(), "미정의 용어 [DPE]을 검토 후보로 저장하고 다시 읽었습니다.");
    EXPECT_EQ(tab.field()->text(), "");
    EXPECT_EQ(engine->activeParticle()->term, "DPE");
    // An unknown term is written to the ledger file, not merely held in memory.
    EXPECT_TRUE(fs::exists(ledgerPath()));

    // Text typed while the answer was on its way stays.
    tab.field()->setText("agent");
    click(button);
    tab.field()->setText("agent plus");
    finishLookups(*engine);
    EXPECT_EQ(tab.field()->text(), "agent plus");
}

// While another descriptor holds the ledger's lock the lookup waits on the worker: the GUI thread
// makes no system call for it (the click and the turning loop meanwhile); once it is released the
// answer lands.
TEST_F(StudioInspectorViewTest, ConceptLookupNeverBlocksTheGuiThread) {
    auto engine = makeEngine();
    ConnotationInspectorTab tab(*engine);
    tab.show();
    // No lookup has run yet, so the ledger's directory may not exist, and open() with O_CREAT
    // makes the file but not its parents.
    fs::create_directories(ledgerPath().parent_path());
    const fs::path lockPath = ledgerPath().string() + ".lock";
    // flock() locks belong to the open file description, so a second descriptor in the same
    // process is held off just as another process would be. That lets the test play the other
    // holder without starting one.
    const int holder = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    tab.field()->setText("held term");
    // Setting the text and opening the lock file stay outside the measured part; it covers the
    // press, the settling inside click() and further turns of the loop.
    const long calls = test::systemCallsDuring([&] {
        click(tab.lookupButton());
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(engine->pendingLookups(), 1);
    EXPECT_TRUE(engine->isExtracting());
    EXPECT_EQ(tab.field()->text(), "held term");
    // Scans still read the dictionary meanwhile.
    engine->scanTextAndExtractAll("broker", "");
    EXPECT_EQ(engine->activeParticle()->term, "broker");

    // Must come before finishLookups(), which would otherwise wait out its whole minute for a
    // worker that cannot go on.
    ASSERT_EQ(::flock(holder, LOCK_UN), 0);
    ::close(holder);
    finishLookups(*engine);
    EXPECT_FALSE(engine->isExtracting());
    EXPECT_EQ(engine->extractionFeedback(), "미정의 용어 [held term]을 검토 후보로 저장하고 다시 읽었습니다.");
    EXPECT_EQ(tab.field()->text(), "");
}

// Chips show the engine's particles, only those near the visible part are built, pressing one
// selects it; the selected particle's boxes, footer and copy.
TEST_F(StudioInspectorViewTest, ConceptChipsAndParticleDetail) {
    auto document = test::standardCanonical();
    for (int index = 0; index < 400; ++index)
        document["entries"].push_back(
            test::dictionaryEntry("bulk." + std::to_string(index), "term " + std::to_string(index)));
    // Replaces the file SetUp wrote, so its extra "RPD" entry is gone: two standard entries and
    // 400 bulk ones make the 402 particles expected below.
    test::writeJSON(canonicalPath(), document);
    auto engine = makeEngine();
    ASSERT_EQ(engine->particles().size(), 402U);
    ConnotationInspectorTab tab(*engine);
    tab.resize(330, 600);
    tab.show();
    settle();
    auto* grid = tab.chipGrid();
    // The largest count n for which 66n - 4 fits the width: 260 gives 264 / 66 = 4 columns, 259
    // gives 3. A very narrow grid still gets one.
    EXPECT_EQ(grid->columnCount(), std::max(1, (grid->width() + 4) / 66));
    const auto built = grid->builtChips().size();
    // The bounds are loose because the number built depends on the layout; what matters is that it
    // stays far below 402.
    EXPECT_GT(built, 0U);
    EXPECT_LT(built, 100U);
    EXPECT_EQ(grid->builtChips().begin()->first, 0);

    auto* bar = tab.scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    ASSERT_FALSE(grid->builtChips().empty());
    // The chips are keyed by particle index in ascending order, so the last key is the end of the
    // list. The count stays small after the jump too, so the chips passed over are not all built.
    EXPECT_EQ(grid->builtChips().rbegin()->first, 401);
    EXPECT_LT(grid->builtChips().size(), 100U);
    // The pointer is used again after the presses, so selecting a chip must restyle it in place
    // and not build it anew.
    auto* last = grid->builtChips().rbegin()->second.data();
    click(last);
    EXPECT_EQ(engine->activeParticle()->id, engine->particles()[401].id);
    EXPECT_EQ(studioAccessibilityValue(last), "선택됨");
    click(last); // pressing it again keeps it selected
    EXPECT_EQ(engine->activeParticle()->id, engine->particles()[401].id);

    // A particle outside the engine's list is enough for the detail, which follows the active
    // particle. Its blank and empty fields exercise the substitute texts.
    auto particle =
        ConnotationParticle::make(Uuid::random(), "T", " ", "", "c", " ", "", WallTime{}, "src/a/b.md", std::nullopt);
    particle.sha256Hash = "0123456789abcdef0123";
    engine->setActiveParticle(particle);
    settle();
    ASSERT_NE(tab.detail(), nullptr);
    QStringList contents;
    for (auto* content : tab.detail()->findChildren<QLabel*>("content"))
        contents << content->text();
    // Blank contents read as not registered, whereas the last box has a default sentence of its
    // own for an empty value.
    EXPECT_EQ(contents,
              (QStringList{"아직 등록된 내용이 없습니다.", "아직 등록된 내용이 없습니다.", "c",
                           "아직 등록된 내용이 없습니다.", "작업 기억 부하 완화 및 RPD 멘탈 모델 강화 (인지 마찰 0)"}));
    EXPECT_EQ(tab.detail()->findChild<QLabel*>(ConnotationInspectorTab::footerIdentifier)->text(),
              "SHA-256: 0123456789ab…");
    click(tab.detail()->findChild<QAbstractButton*>(ConnotationInspectorTab::copyIdentifier));
    const auto copied = QGuiApplication::clipboard()->text().toStdString();
    // The copy carries the stored values, not the shown ones: the blank declarative text stays a
    // single space even though its box displays a substitute.
    EXPECT_EQ(copied, *connotationClipboardJSON(particle));
    EXPECT_NE(copied.find("\"declarative\" : \" \""), std::string::npos);
    EXPECT_NE(copied.find("src\\/a\\/b.md"), std::string::npos);
}

} // namespace
} // namespace tavrix::StudioInspectorViewTests
