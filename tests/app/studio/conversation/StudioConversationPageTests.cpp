// The conversation page end to end over a real store: the composer's two forms and their send
// rules, the tab bar, the anchor bar, the stream with its welcome card and starters, the AI
// chooser, the session hub, the local model form, and a prompt sent to a fake model server on
// 127.0.0.1 that comes back as a turn and is saved as a succeeded record.
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/connection/StudioAIConnectionChooser.hpp"
#include "app/studio/connection/StudioLocalServiceSettings.hpp"
#include "app/studio/conversation/StudioAIChooserStage.hpp"
#include "app/studio/conversation/StudioContextAnchorBar.hpp"
#include "app/studio/conversation/StudioConversationArea.hpp"
#include "app/studio/conversation/StudioDeliberationView.hpp"
#include "app/studio/conversation/StudioDispatchComposer.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/conversation/StudioExecutionApprovalView.hpp"
#include "app/studio/conversation/StudioSessionHubModel.hpp"
#include "app/studio/conversation/StudioSessionHubStage.hpp"
#include "app/studio/conversation/StudioSessionTabBar.hpp"
#include "app/studio/conversation/StudioSessionTabModel.hpp"
#include "app/studio/conversation/StudioTurnBubble.hpp"
#include "app/studio/conversation/StudioTurnListView.hpp"
#include "app/studio/conversation/TavrixWelcomeVerificationCard.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/support/FastTaskCoordinator.hpp"
#include "app/support/RecordingConversationModel.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

namespace tavrix::StudioConversationPageTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::finishedRecord;
using test::oneConversation;

constexpr const char* modelName = "tavrix-qwen3.5-2b";

class StudioConversationPageTest : public test::StudioViewTest {
  protected:
    std::shared_ptr<NativeStudioTaskCoordinator>
    coordinator(std::shared_ptr<NativeTaskExecutionProcessDriver> driver = nullptr) {
        return test::fastTaskCoordinator(std::move(driver));
    }
    std::unique_ptr<TavrixStudioStore>
    runningStore(bool deferred = false, std::shared_ptr<NativeTaskExecutionProcessDriver> driver = nullptr) {
        TavrixStudioStore::Collaborators collaborators;
        collaborators.taskCoordinator = coordinator(std::move(driver));
        return makeStore(deferred, std::move(collaborators));
    }
    // The ids of the session file's records, in file order.
    std::vector<std::string> storedTaskOrder() const {
        std::vector<std::string> ids;
        const auto document =
            json::parse(test::readFile(studio() / std::string(NativeStudioSessionStore::sessionFileName)));
        for (const auto& record : document.at("records"))
            ids.push_back(record.at("id").get<std::string>());
        return ids;
    }
    // Whether `child` lies wholly inside `area`'s viewport.
    static bool whollyInView(const QScrollArea& area, const QWidget& child) {
        const QRect shown(child.mapTo(area.viewport(), QPoint(0, 0)), child.size());
        return area.viewport()->rect().contains(shown);
    }
    // The tab of a conversation, as the strip lays it out; invalid when there is none.
    static QModelIndex tabIndex(const StudioSessionTabView& strip, const std::string& sessionID) {
        const auto row = strip.tabModel()->rowOf(sessionID);
        return row ? strip.tabModel()->index(*row, 0) : QModelIndex();
    }
    static bool whollyInView(const StudioSessionTabView& strip, const std::string& sessionID) {
        const auto index = tabIndex(strip, sessionID);
        return index.isValid() && strip.viewport()->rect().contains(strip.visualRect(index));
    }
    // A left click on the tab of a conversation: on its title, or on its close mark.
    static void clickTab(StudioSessionTabView& strip, const std::string& sessionID, bool onClose = false) {
        const auto index = tabIndex(strip, sessionID);
        ASSERT_TRUE(index.isValid()) << sessionID;
        strip.scrollTo(index);
        const QRect tab = strip.visualRect(index);
        const QPoint at =
            onClose ? StudioSessionTabDelegate::closeRect(tab).center() : QPoint(tab.left() + 20, tab.center().y());
        QTest::mouseClick(strip.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    std::unique_ptr<StudioDispatchView> page(TavrixStudioStore& store, std::function<void()> refresh = {}) {
        auto made = std::make_unique<StudioDispatchView>(store, engine, nullptr, std::move(refresh));
        made->resize(1100, 760);
        made->show();
        return made;
    }
    // A llama.cpp-style server on 127.0.0.1 answering every chat with `answer`.
    void serve(const std::string& answer) {
        server.server.Get("/health", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"status":"ok"})", "application/json");
        });
        server.server.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(json{{"data", {{{"id", modelName}}}}}.dump(), "application/json");
        });
        server.server.Post("/v1/chat/completions", [answer](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer}}}}}}}.dump(),
                "application/json");
        });
        server.start();
    }
    void saveContract() {
        (void)NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
            server.base(), NativeStudioLocalLLMServiceKind::llamaCPP, std::nullopt, modelName, 30, 256, 0.2,
            NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    }
    static bool waitUntil(const std::function<bool()>& done) { return test::settleUntil(done, 60s); }
    template <typename T = QPushButton>
    static T* control(const QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromUtf8(name));
    }
    // Types text as key presses carrying it, one character at a time.
    static void type(QWidget* target, const QString& text) {
        for (const QChar character : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
            QCoreApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
            QCoreApplication::sendEvent(target, &release);
        }
    }
    static QPushButton* labelled(const QWidget& root, const QString& label) {
        for (auto* button : root.findChildren<QPushButton*>())
            if (button->text() == label || button->accessibleName() == label) return button;
        return nullptr;
    }

    TavrixConnotationEngine engine;
    test::FakeHTTPServer server;
};

// The three-part prompt takes the pieces of the non-empty fields, untrimmed, one newline apart.
TEST_F(StudioConversationPageTest, ThreePartPromptPieces) {
    struct Case {
        const char* what;
        const char* how;
        const char* why;
        const char* prompt;
    };
    const Case cases[] = {
        {"  ", "x", "", "What:   \nHow: x"}, {"a", "", "", "What: a"}, {"a", "", "c", "What: a\nPurpose: c"},
        {"", "", "z", "Purpose: z"},         {"", "", "", ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.prompt);
        EXPECT_EQ(StudioDispatchComposer::advancedPrompt(item.what, item.how, item.why), item.prompt);
    }
}

// An accepted three-part send hands exactly the joined prompt to the store, empties the three
// fields and returns to dispatchStream; a refused one keeps them; all-blank fields disable it.
TEST_F(StudioConversationPageTest, ThreePartSend) {
    serve("답변");
    saveContract();
    auto store = runningStore();
    store->conversations().setActiveModel(StudioModelRoute::localQwen);
    store->navigation().setActiveSubScene(StudioSubScene::dispatchComposer);
    auto view = page(*store);
    // The routes' availability, read on a worker when the page appears, is in before the sends.
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(view->showAdvanced3Tier());
    auto* send = control(*view, StudioDispatchComposer::advancedSendIdentifier);
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(send->isVisible());

    store->conversations().setComposerWhat("  ");
    store->conversations().setComposerHow(" ");
    store->conversations().setComposerWhy("\n");
    EXPECT_TRUE(view->advancedPromptIsEmpty());
    EXPECT_FALSE(send->isEnabled());

    // Refused by the store (too long): the fields stay.
    store->conversations().setComposerWhat(std::string(40'000, 'a'));
    store->conversations().setComposerHow("x");
    store->conversations().setComposerWhy("");
    ASSERT_TRUE(send->isEnabled());
    send->click();
    EXPECT_EQ(store->conversations().composerWhat().size(), 40'000u);
    EXPECT_EQ(store->conversations().composerHow(), "x");
    EXPECT_TRUE(store->turns().empty());

    // The fields typed into show in the store.
    auto* what = control<QLineEdit>(*view, StudioDispatchComposer::whatIdentifier);
    ASSERT_NE(what, nullptr);
    what->clear();
    QTest::keyClicks(what, QStringLiteral("  "));
    EXPECT_EQ(store->conversations().composerWhat(), "  ");
    send->click();
    ASSERT_TRUE(waitUntil([&] { return !store->turns().empty(); }));
    EXPECT_EQ(store->turns().front().text, "What:   \nHow: x");
    EXPECT_EQ(store->conversations().composerWhat(), "");
    EXPECT_EQ(store->conversations().composerHow(), "");
    EXPECT_EQ(store->conversations().composerWhy(), "");
    EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::dispatchStream);
    EXPECT_FALSE(view->showAdvanced3Tier());
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
}

// The simple form: a blank draft disables send and review; a run swaps send for stop; "AI 연결"
// shows for `auto` or a blocked route only; review opens the intake sheet with the draft as typed.
TEST_F(StudioConversationPageTest, SimpleFormControls) {
    serve("답변");
    saveContract();
    auto store = runningStore();
    auto view = page(*store);
    auto* send = control(*view, StudioDispatchComposer::sendIdentifier);
    auto* review = control(*view, StudioDispatchComposer::reviewIdentifier);
    auto* cancel = control(*view, StudioDispatchComposer::cancelIdentifier);
    auto* connection = control(*view, StudioDispatchComposer::aiConnectionIdentifier);
    ASSERT_TRUE(send && review && cancel && connection);

    store->conversations().setComposerDraft(" \n");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(review->isEnabled());
    EXPECT_FALSE(view->chatCanSubmit());

    // auto: shown although nothing else blocks.
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::autoRoute);
    EXPECT_TRUE(connection->isVisible());
    store->conversations().setActiveModel(StudioModelRoute::localQwen);
    store->refreshExecutionAvailability();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->executionBlockReason(StudioModelRoute::localQwen), std::nullopt);
    EXPECT_FALSE(connection->isVisible());
    // A route the last check reported unavailable shows it again.
    store->conversations().setActiveModel(StudioModelRoute::gemini);
    store->refreshExecutionAvailability();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->executionBlockReason(StudioModelRoute::gemini).has_value());
    EXPECT_TRUE(connection->isVisible());
    store->conversations().setActiveModel(StudioModelRoute::autoRoute);
    EXPECT_TRUE(connection->isVisible());
    connection->click();
    EXPECT_EQ(store->navigation().aiConnectionSheet(), StudioAIConnectionSheet::chooser);
    store->navigation().setAIConnectionSheet(std::nullopt);
    store->conversations().setActiveModel(StudioModelRoute::localQwen);

    store->conversations().setComposerDraft(" a ");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(review->isEnabled());
    review->click();
    ASSERT_TRUE(view->intakePresentation());
    EXPECT_EQ(view->intakePresentation()->text, " a ");
    EXPECT_EQ(store->conversations().composerDraft(), " a ");
    ASSERT_NE(view->intakeSheet(), nullptr);
    // A sheet titled for the review, scrolled to the review's section, where its results show.
    QDialog* sheet = view->intakeSheet();
    EXPECT_EQ(sheet->windowTitle(), "요청 검토");
    ASSERT_NE(sheet->findChild<QLabel*>("agent-workflow.title"), nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("agent-workflow.title")->text(), "요청 검토");
    sheet->resize(680, 760);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    auto* intake = sheet->findChild<QWidget*>("agent-workflow.intake");
    ASSERT_NE(intake, nullptr);
    auto* scroll = sheet->findChild<StudioAgentRestoreView*>()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const int top = intake->mapTo(scroll->viewport(), QPoint(0, 0)).y();
    EXPECT_GE(top, 0);
    EXPECT_LT(top, scroll->viewport()->height());
    view->intakeSheet()->reject();

    store->execution().setExecuting(true);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_FALSE(send->isVisible());
    EXPECT_FALSE(view->chatCanSubmit());
    auto* advancedCancel = control(*view, StudioDispatchComposer::advancedCancelIdentifier);
    ASSERT_NE(advancedCancel, nullptr);
    view->setShowAdvanced3Tier(true);
    EXPECT_TRUE(advancedCancel->isVisible());
    EXPECT_FALSE(control(*view, StudioDispatchComposer::advancedSendIdentifier)->isVisible());
    store->execution().setExecuting(false);
}

// The tab bar counts the conversations, shows close marks only when there are two or more,
// and its buttons create, select and delete through the store.
TEST_F(StudioConversationPageTest, TabBar) {
    auto store = makeStore();
    auto view = page(*store);
    auto* count = control<QLabel>(*view, StudioSessionTabBar::sessionCountIdentifier);
    ASSERT_NE(count, nullptr);
    auto* strip = view->tabScroll();
    ASSERT_NE(strip, nullptr);
    QAbstractItemModelTester tester(strip->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto closes = [&] {
        int found = 0;
        for (int row = 0; row < strip->model()->rowCount(); ++row)
            if (strip->model()->index(row, 0).data(StudioSessionTabModel::closableRole).toBool()) ++found;
        return found;
    };
    ASSERT_TRUE(store->conversations().chatSessions().empty());
    EXPECT_EQ(count->text(), "0개 세션");
    auto* create = control(*view, StudioSessionTabBar::newSessionIdentifier);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->toolTip(), "새 대화 세션을 만듭니다");
    create->click();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(count->text(), "1개 세션");
    EXPECT_EQ(closes(), 0);
    // A click while the last one is saved is queued, not dropped: each click a conversation.
    create->click();
    create->click();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->conversations().chatSessions().size(), 3u);
    EXPECT_EQ(count->text(), "3개 세션");
    EXPECT_EQ(closes(), 3);

    // Each tab carries its identifier and reads as selected or not.
    const auto last = store->conversations().chatSessions().back();
    const auto lastTab = tabIndex(*strip, last.id);
    ASSERT_TRUE(lastTab.isValid());
    EXPECT_EQ(lastTab.data(StudioSessionTabModel::identifierRole).toString(),
              QString::fromLatin1(StudioSessionTabBar::sessionTabPrefix) + QString::fromStdString(last.id));
    EXPECT_EQ(lastTab.data(Qt::AccessibleTextRole).toString(), QString::fromStdString(last.title));
    EXPECT_EQ(lastTab.data(Qt::AccessibleDescriptionRole).toString(), selectionValue(false));
    // A switch repaints the two tabs that changed and lays nothing out again.
    QSignalSpy resets(strip->model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(strip->model(), &QAbstractItemModel::dataChanged);
    clickTab(*strip, last.id);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().activeChatSessionId(), last.id);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(tabIndex(*strip, last.id).data(Qt::AccessibleDescriptionRole).toString(), selectionValue(true));
    clickTab(*strip, last.id, true);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().chatSessions().size(), 2u);
    EXPECT_EQ(count->text(), "2개 세션");
    EXPECT_FALSE(tabIndex(*strip, last.id).isValid());

    // By keyboard: Return selects the current tab, Delete closes it; with one left it has no
    // close mark and Delete does nothing.
    const auto first = store->conversations().chatSessions().front();
    const auto second = store->conversations().chatSessions().back();
    strip->setFocus();
    strip->setCurrentIndex(tabIndex(*strip, second.id));
    QTest::keyClick(strip, Qt::Key_Return);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().activeChatSessionId(), second.id);
    strip->setCurrentIndex(tabIndex(*strip, first.id));
    QTest::keyClick(strip, Qt::Key_Space);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().activeChatSessionId(), first.id);
    QTest::keyClick(strip, Qt::Key_Delete);
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->conversations().chatSessions().size(), 1u);
    EXPECT_EQ(store->conversations().chatSessions().front().id, second.id);
    EXPECT_EQ(closes(), 0);
    strip->setCurrentIndex(tabIndex(*strip, second.id));
    QTest::keyClick(strip, Qt::Key_Delete);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().chatSessions().size(), 1u);
    EXPECT_EQ(count->text(), "1개 세션");
}

// Twelve conversations overflow the strip: it scrolls sideways (bar and wheel), every tab can be
// brought into view, the selected tab is scrolled into view, and the count keeps its own place.
TEST_F(StudioConversationPageTest, TabStripScrollsToEveryConversation) {
    auto store = makeStore();
    auto view = page(*store);
    auto* create = control(*view, StudioSessionTabBar::newSessionIdentifier);
    for (int index = 0; index < 12; ++index) {
        create->click();
        ASSERT_TRUE(test::settle(*store));
        // A new conversation comes first, active and in view.
        ASSERT_FALSE(store->conversations().chatSessions().empty());
        const auto& active = store->conversations().chatSessions().front();
        ASSERT_EQ(store->conversations().activeChatSessionId(), active.id);
        ASSERT_TRUE(tabIndex(*view->tabScroll(), active.id).isValid());
        EXPECT_TRUE(whollyInView(*view->tabScroll(), active.id)) << index;
    }
    ASSERT_EQ(store->conversations().chatSessions().size(), 12u);
    auto* strip = view->tabScroll();
    auto* bar = strip->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());

    // The count is whole and beside the strip, never over it.
    auto* count = control<QLabel>(*view, StudioSessionTabBar::sessionCountIdentifier);
    EXPECT_EQ(count->text(), "12개 세션");
    EXPECT_GE(count->width(), count->sizeHint().width());
    const QRect countRect(count->mapTo(view.get(), QPoint(0, 0)), count->size());
    const QRect stripRect(strip->mapTo(view.get(), QPoint(0, 0)), strip->size());
    EXPECT_FALSE(countRect.intersects(stripRect));

    // The wheel walks the strip from one end to the other; every tab is wholly shown somewhere.
    bar->setValue(0);
    std::set<std::string> seen;
    for (int step = 0; step < 200; ++step) {
        for (const auto& session : store->conversations().chatSessions())
            if (whollyInView(*strip, session.id)) seen.insert(session.id);
        if (bar->value() == bar->maximum()) break;
        const QPointF at(strip->viewport()->width() / 2.0, strip->viewport()->height() / 2.0);
        QWheelEvent wheel(at, strip->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(strip->viewport(), &wheel);
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(seen.size(), 12u);

    // At the far end, choosing the first conversation brings its tab back into view; a click on
    // the last one (now shown) selects it.
    const auto first = store->conversations().chatSessions().front();
    ASSERT_FALSE(whollyInView(*strip, first.id));
    store->selectChatSession(first.id);
    ASSERT_EQ(store->conversations().activeChatSessionId(), first.id);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_TRUE(whollyInView(*strip, first.id));
    bar->setValue(bar->maximum());
    const auto last = store->conversations().chatSessions().back();
    ASSERT_TRUE(whollyInView(*strip, last.id));
    clickTab(*strip, last.id);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().activeChatSessionId(), last.id);
    EXPECT_TRUE(whollyInView(*strip, last.id));
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(view->grab().toImage().save(folder.filePath(QStringLiteral("studio-twelve-conversations.png"))));
}

// A tall approval panel scrolls inside its band: the conversation below keeps at least a third
// of the page where the page has room for it beside the band's least height and a whole
// composer, and what is left there on a shorter page.
TEST_F(StudioConversationPageTest, ApprovalPanelLeavesTheConversationReadable) {
    const auto record = finishedRecord("task-a", "answer");
    seed({record}, oneConversation({record}));
    auto store = makeStore();
    auto view = page(*store);
    std::string input;
    for (int line = 0; line < 80; ++line)
        input += "line " + std::to_string(line) + " of the request\n";
    TavrixStudioStore::StudioExecutionApproval approval{"task-b", input, "codex",
                                                        test::sampleApproval("ap-1", input, input).scope};
    approval.id = "ap-1";
    approval.requestText = input;
    store->execution().setPendingExecutionApproval(approval);
    store->setExecutionNotice(std::string(600, 'n'));
    for (const int height : {560, 700, 900}) {
        SCOPED_TRACE(height);
        view->resize(1100, height);
        QCoreApplication::processEvents();
        auto* band = qobject_cast<QScrollArea*>(view->bandView());
        ASSERT_NE(band, nullptr);
        ASSERT_NE(view->conversationArea(), nullptr);
        EXPECT_GE(view->conversationArea()->height(), view->readableConversationHeight());
        if (height == 900) {
            EXPECT_GE(view->conversationArea()->height(), height / 3);
        }
        EXPECT_TRUE(view->turnList()->isVisible());
        // What does not fit is reached by scrolling the band.
        if (band->widget()->height() > band->viewport()->height()) {
            EXPECT_GT(band->verticalScrollBar()->maximum(), 0);
        }
        EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("tavrix.execution-approval.panel")), nullptr);
    }
    // The panel still reaches its buttons once scrolled.
    auto* band = qobject_cast<QScrollArea*>(view->bandView());
    band->verticalScrollBar()->setValue(band->verticalScrollBar()->maximum());
    auto* cancel = view->findChild<QPushButton*>(QStringLiteral("tavrix.execution-approval.cancel.ap-1.task-1.") +
                                                 QString::fromStdString(approval.scope->inputSHA256));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(
        band->viewport()->rect().contains(QRect(cancel->mapTo(band->viewport(), QPoint(0, 0)), cancel->size())));
}

// Three sends in one conversation: after each, the newest answer is the last turn and its bottom
// edge is in view, while the session file keeps its records newest first.
TEST_F(StudioConversationPageTest, ThreeSendsKeepTheNewestAnswerInView) {
    int chats = 0;
    server.server.Get("/health", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"status":"ok"})", "application/json");
    });
    server.server.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(json{{"data", {{{"id", modelName}}}}}.dump(), "application/json");
    });
    server.server.Post("/v1/chat/completions", [&chats](const httplib::Request&, httplib::Response& response) {
        std::string answer = "answer " + std::to_string(++chats) + "\n";
        for (int line = 0; line < 30; ++line)
            answer += "detail line " + std::to_string(line) + "\n";
        response.set_content(
            json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer}}}}}}}.dump(),
            "application/json");
    });
    server.start();
    saveContract();
    auto store = runningStore();
    store->conversations().setActiveModel(StudioModelRoute::localQwen);
    auto view = page(*store);
    for (int send = 1; send <= 3; ++send) {
        SCOPED_TRACE(send);
        const std::string prompt = "question " + std::to_string(send);
        ASSERT_TRUE(store->submitPrompt(prompt));
        ASSERT_TRUE(
            waitUntil([&] { return !store->execution().isExecuting() && !store->history().isSavingSession(); }));
        QCoreApplication::processEvents();
        const auto newest = store->history().savedTasks().front();
        ASSERT_EQ(newest.prompt, prompt);
        ASSERT_EQ(newest.state, "succeeded");
        // Oldest first: the newest answer ends the conversation.
        ASSERT_EQ(store->turns().size(), static_cast<std::size_t>(2 * send));
        EXPECT_EQ(store->turns().back().id, newest.id + "-output");
        EXPECT_EQ(store->turns()[store->turns().size() - 2].text, prompt);
        auto* list = view->turnList();
        const int last = list->count() - 1;
        ASSERT_NE(list->bubble(last), nullptr);
        EXPECT_EQ(list->bubble(last)->turn().id, newest.id + "-output");
        const QRect rect = list->rowRect(last);
        EXPECT_GE(rect.bottom(), 0);
        EXPECT_LE(rect.bottom(), list->viewport()->height());
        // The stored order is the saved list's: newest first.
        std::vector<std::string> expected;
        for (const auto& record : store->history().savedTasks())
            expected.push_back(record.id);
        EXPECT_EQ(storedTaskOrder(), expected);
    }
    ASSERT_EQ(store->history().savedTasks().size(), 3u);
    EXPECT_EQ(store->history().savedTasks().front().prompt, "question 3");
    EXPECT_EQ(store->history().savedTasks().back().prompt, "question 1");
}

// A Codex run with no folder chosen starts in the private folder under the data root, whose
// path the approval panel shows; with a folder chosen it starts there.
TEST_F(StudioConversationPageTest, CommandLineRunFolderIsShownAndUsed) {
    const fs::path bin = sandbox.work() / "bin";
    test::makeDirectory(bin);
    test::writeFile(bin / "codex", "#!/bin/sh\npwd\n", 0700);
    auto store =
        runningStore(false, std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin}));
    store->conversations().setActiveModel(StudioModelRoute::codex);
    auto view = page(*store);
    const fs::path privateFolder = sandbox.dataRoot() / "studio" / "command-line-workspace";
    const fs::path chosen = test::makeDirectory(sandbox.work() / "project");
    const std::pair<std::optional<fs::path>, fs::path> rows[] = {{std::nullopt, privateFolder}, {chosen, chosen}};
    for (const auto& [folder, expected] : rows) {
        SCOPED_TRACE(expected.string());
        NativeStudioCLIServiceContractStore(NativeTaskExecutionProvider::codex)
            .save(NativeStudioCLIServiceContract::make(NativeTaskExecutionProvider::codex, std::nullopt,
                                                       folder ? std::optional(FileURL::encode(*folder)) : std::nullopt,
                                                       120, NativeTaskExecutionAuthorityMode::readOnly));
        ASSERT_TRUE(test::settle(*store));
        ASSERT_TRUE(store->submitPrompt("where do you run?"));
        ASSERT_TRUE(test::settle(*store));
        ASSERT_TRUE(store->execution().pendingExecutionApproval());
        QCoreApplication::processEvents();
        auto* panel = view->findChild<QWidget*>(QStringLiteral("tavrix.execution-approval.panel"));
        ASSERT_NE(panel, nullptr);
        QStringList texts;
        for (auto* value : panel->findChildren<StudioViewKit::WrappingText*>())
            texts << value->text();
        EXPECT_TRUE(texts.contains(QString::fromStdString(expected.string()))) << texts.join(" | ").toStdString();
        EXPECT_FALSE(texts.contains(QStringLiteral("지정 안 됨")));
        ASSERT_TRUE(
            store->execution().approvePendingExecutionApproval(store->execution().pendingExecutionApproval()->id));
        ASSERT_TRUE(test::settle(*store));
        ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
        ASSERT_TRUE(test::settle(*store));
        ASSERT_FALSE(store->history().savedTasks().empty());
        EXPECT_EQ(store->history().savedTasks().front().state, "succeeded");
        EXPECT_EQ(store->history().savedTasks().front().response, expected.string() + "\n");
    }
    EXPECT_EQ(test::fileMode(privateFolder), 0700u);
}

// A three-part send to a command-line AI is answered on a worker (its approval prepared there):
// one refused then keeps the three fields; one accepted empties them once its approval waits.
TEST_F(StudioConversationPageTest, ThreePartCommandLineSendKeepsItsFieldsUntilAccepted) {
    const fs::path bin = sandbox.work() / "bin";
    test::makeDirectory(bin);
    test::writeFile(bin / "codex", "#!/bin/sh\npwd\n", 0700);
    auto store =
        runningStore(false, std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin}));
    store->conversations().setActiveModel(StudioModelRoute::codex);
    store->navigation().setActiveSubScene(StudioSubScene::dispatchComposer);
    auto view = page(*store);
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(view->showAdvanced3Tier());
    auto* send = control(*view, StudioDispatchComposer::advancedSendIdentifier);
    ASSERT_NE(send, nullptr);

    // Too long once the information policy is added: refused when the worker's answer lands.
    store->conversations().setComposerWhat(std::string(40'000, 'a'));
    store->conversations().setComposerHow("x");
    ASSERT_TRUE(send->isEnabled());
    send->click();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->executionNotice());
    EXPECT_TRUE(store->executionNotice()->starts_with("입력이 너무 깁니다")) << *store->executionNotice();
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    EXPECT_EQ(store->conversations().composerWhat().size(), 40'000u);
    EXPECT_EQ(store->conversations().composerHow(), "x");

    store->conversations().setComposerWhat("where do you run?");
    store->conversations().setComposerHow("");
    send->click();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->execution().pendingExecutionApproval());
    EXPECT_EQ(store->conversations().composerWhat(), "");
    EXPECT_EQ(store->conversations().composerHow(), "");
    EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::dispatchStream);
    store->execution().cancelPendingExecutionApproval();
    ASSERT_TRUE(test::settle(*store));
}

// The route indicator names the route; the restore button refreshes the saved runs before the
// sheet opens.
TEST_F(StudioConversationPageTest, AnchorBar) {
    auto store = makeStore();
    bool presentedAtRefresh = true;
    int refreshes = 0;
    StudioDispatchView* viewPointer = nullptr;
    auto view = page(*store, [&] {
        ++refreshes;
        presentedAtRefresh = viewPointer->isAgentRestorePresented();
    });
    viewPointer = view.get();
    auto* route = control<QLabel>(*view, StudioContextAnchorBar::routeIndicatorIdentifier);
    ASSERT_NE(route, nullptr);
    const std::pair<StudioModelRoute, const char*> routes[] = {
        {StudioModelRoute::autoRoute, "실행할 AI를 선택하세요"},
        {StudioModelRoute::gemini, "Gemini CLI"},
        {StudioModelRoute::claude, "Claude Code"},
        {StudioModelRoute::codex, "Codex CLI"},
        {StudioModelRoute::localQwen, "로컬 모델"},
    };
    for (const auto& [value, text] : routes) {
        SCOPED_TRACE(text);
        store->conversations().setActiveModel(value);
        EXPECT_EQ(route->text(), QString::fromUtf8(text));
    }
    control(*view, StudioContextAnchorBar::restoreOpenIdentifier)->click();
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(presentedAtRefresh);
    EXPECT_TRUE(view->isAgentRestorePresented());
}

// An empty conversation shows the welcome card's eight gates in order, the starters and the
// caption; "로컬 상태 보기" sends "/local-status" once and leaves the draft; its hint says the
// phrase is sent now and that a command-line run still waits for approval.
TEST_F(StudioConversationPageTest, EmptyStreamAndStarters) {
    auto store = makeStore();
    store->conversations().setComposerDraft("남겨 둘 초안");
    auto view = page(*store);
    auto* card = view->welcomeCard();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    QStringList titles;
    for (int id = 1; id <= 8; ++id) {
        auto* cell = card->findChild<QWidget*>(QStringLiteral("tavrix.welcome-verification.gate.%1").arg(id));
        ASSERT_NE(cell, nullptr);
        titles << cell->findChild<QLabel*>(QStringLiteral("title"))->text();
    }
    EXPECT_EQ(titles, (QStringList{"저장소", "지식", "작업", "MCP", "화면", "실행", "맥락", "AI 호스트"}));
    // The header's info symbol is painted and read out as "ⓘ"; no label carries the character.
    const auto symbols = card->findChildren<QWidget*>();
    EXPECT_EQ(std::count_if(symbols.cbegin(), symbols.cend(),
                            [](const QWidget* widget) { return widget->accessibleName() == QStringLiteral("ⓘ"); }),
              1);
    for (const QLabel* label : card->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("ⓘ")));
    auto* caption = view->findChild<QLabel*>(QStringLiteral("tavrix.studio.dispatch.starter-caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "항목을 클릭하면 즉시 실행되거나 나침반 조준 화면으로 이동합니다.");
    EXPECT_FALSE(view->turnList()->isVisible());

    auto* chip = labelled(*view, QStringLiteral("로컬 상태 보기"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->accessibleDescription(), QString::fromUtf8(StudioConversationArea::starterHint));
    EXPECT_NE(chip->accessibleDescription(), "입력란에 문구를 담습니다. 보내기를 누르기 전에는 실행하지 않습니다.");
    EXPECT_TRUE(chip->accessibleDescription().contains(QStringLiteral("바로 보냅니다")));
    EXPECT_TRUE(chip->accessibleDescription().contains(QStringLiteral("승인")));
    chip->click();
    ASSERT_TRUE(test::settle(*store));
    int sent = 0;
    for (const auto& record : store->history().savedTasks())
        sent += record.prompt == "/local-status" ? 1 : 0;
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(store->conversations().composerDraft(), "남겨 둘 초안");
    // The conversation now has turns: the list replaces the empty state.
    ASSERT_FALSE(store->turns().empty());
    EXPECT_TRUE(view->turnList()->isVisible());

    // Closing the card hides it for this page.
    store->clearChat();
    QCoreApplication::processEvents();
    ASSERT_TRUE(store->turns().empty());
    card = view->welcomeCard();
    ASSERT_TRUE(card->isVisible());
    control(*card, TavrixWelcomeVerificationCard::closeIdentifier)->click();
    EXPECT_TRUE(view->isWelcomeCardDismissed());
    ASSERT_TRUE(waitUntil([&] { return !card->isVisible(); }));
}

// The starters of an empty conversation stay whole in view above the composer, in the least
// window and a large one: they do not scroll with the welcome card, nor slide under the composer.
TEST_F(StudioConversationPageTest, StartersStayInViewAboveTheComposer) {
    auto store = makeStore();
    auto view = page(*store);
    auto* composer = control<QWidget>(*view, StudioDispatchComposer::composerIdentifier);
    ASSERT_NE(composer, nullptr);
    for (const QSize size : {QSize(720, 520), QSize(1100, 760), QSize(1280, 900)}) {
        SCOPED_TRACE(size.height());
        view->resize(size);
        QCoreApplication::processEvents();
        const int composerTop = composer->mapTo(view.get(), QPoint(0, 0)).y();
        QList<QWidget*> shown{view->findChild<QLabel*>(QStringLiteral("tavrix.studio.dispatch.starter-caption"))};
        for (int index = 1; index <= 3; ++index)
            shown << control<QWidget>(
                *view, (std::string(StudioConversationArea::starterIdentifierPrefix) + std::to_string(index)).c_str());
        for (QWidget* widget : shown) {
            ASSERT_NE(widget, nullptr);
            SCOPED_TRACE(widget->objectName().toStdString());
            EXPECT_TRUE(widget->isVisible());
            EXPECT_EQ(widget->visibleRegion().boundingRect(), widget->rect()) << "cut by a scrolling area";
            EXPECT_LE(widget->mapTo(view.get(), QPoint(0, widget->height())).y(), composerTop);
        }
    }
}

// A long conversation builds only the bubbles near the visible part and opens at its newest
// turn; a new turn is scrolled into view with its bottom edge.
TEST_F(StudioConversationPageTest, TurnListIsLazyAndFollowsNewTurns) {
    std::vector<NativeStudioTaskRecord> records;
    for (int index = 0; index < 200; ++index)
        records.push_back(finishedRecord("task-" + std::to_string(index), "answer " + std::to_string(index)));
    seed(records, oneConversation(records));
    auto store = makeStore();
    auto view = page(*store);
    QCoreApplication::processEvents();
    auto* list = view->turnList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), static_cast<int>(store->turns().size()));
    EXPECT_LT(list->liveBubbles().size(), 60u);
    // The restored conversation opens at its newest turn.
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    EXPECT_EQ(list->bubble(0), nullptr);
    store->submitPrompt("/local-status");
    QCoreApplication::processEvents();
    ASSERT_EQ(list->count(), static_cast<int>(store->turns().size()));
    const int last = list->count() - 1;
    ASSERT_NE(list->bubble(last), nullptr);
    const QRect rect = list->rowRect(last);
    EXPECT_LE(rect.bottom(), list->viewport()->height());
    EXPECT_GE(rect.bottom(), 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
}

// A restored conversation, and one switched to, open at their newest turn: the last turn's
// bubble is wholly in view, the list scrolled to its end.
TEST_F(StudioConversationPageTest, ConversationsOpenAtTheirNewestTurn) {
    std::vector<NativeStudioTaskRecord> records;
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (int index = 0; index < 120; ++index) {
        records.push_back(finishedRecord("task-" + std::to_string(index), "answer " + std::to_string(index)));
        (index % 2 == 0 ? first : second).push_back(records.back().id);
    }
    seed(records, NativeStudioConversationState{
                      {test::conversation("session-1", first), test::conversation("session-2", second)}, "session-1"});
    auto store = makeStore();
    auto view = page(*store);
    QCoreApplication::processEvents();
    auto* list = view->turnList();
    ASSERT_NE(list, nullptr);
    const auto newestInView = [&] {
        const int last = list->count() - 1;
        if (last < 0 || list->bubble(last) == nullptr) return false;
        const QRect rect = list->rowRect(last);
        return rect.top() >= 0 && rect.bottom() <= list->viewport()->height() &&
               list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum();
    };
    struct Step {
        const char* name;
        const char* session;
    };
    for (const auto& step : {Step{"restored", nullptr}, Step{"switched", "session-2"}, Step{"back", "session-1"}}) {
        SCOPED_TRACE(step.name);
        if (step.session) {
            // Scrolled to the top first: the switch is what brings the newest turn back.
            list->verticalScrollBar()->setValue(0);
            store->selectChatSession(step.session);
            ASSERT_TRUE(test::settle(*store));
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(list->count(), static_cast<int>(store->turns().size()));
        ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(newestInView());
        EXPECT_EQ(list->bubble(0), nullptr);
    }
}

// The list keeps the turns it was handed, shared with whoever made them: once the maker lets
// them go (a store's next projection), rows scrolled into view are still made from them.
// Bubbles paint their faint shadow themselves: no widget of a bubble carries a graphics effect,
// whose offscreen pass and blur every switch and scroll would pay for.
TEST_F(StudioConversationPageTest, TurnListKeepsTheTurnsItShowsAndBubblesPaintPlainly) {
    std::vector<StudioTurn> made;
    for (int index = 0; index < 80; ++index) {
        StudioTurn turn;
        turn.id = "turn-" + std::to_string(index);
        turn.isUser = index % 2 == 0;
        turn.text = "text " + std::to_string(index);
        made.push_back(std::move(turn));
    }
    StudioTurnListView list(
        [](const StudioTurn& turn, QWidget* parent) -> QWidget* {
            auto* label = new QLabel(QString::fromStdString(turn.text), parent);
            label->setObjectName(QString::fromStdString(turn.id));
            label->setMinimumHeight(40);
            return label;
        },
        {StudioTurnListView::maximumWidth, StudioTurnListView::spacing, StudioTurnListView::verticalPadding,
         StudioTurnListView::horizontalPadding});
    list.resize(800, 400);
    list.show();
    auto shared = std::make_shared<const std::vector<StudioTurn>>(made);
    list.setTurns(shared);
    shared.reset();
    QCoreApplication::processEvents();
    ASSERT_EQ(list.count(), 80);
    EXPECT_EQ(list.rowWidget(0), nullptr);
    list.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    auto* first = qobject_cast<QLabel*>(list.rowWidget(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("text 0"));
    // The same turns handed again as a fresh list keep their rows.
    list.setTurns(made);
    EXPECT_EQ(list.rowWidget(0), first);

    std::vector<NativeStudioTaskRecord> records;
    for (int index = 0; index < 6; ++index)
        records.push_back(finishedRecord("task-" + std::to_string(index), "answer " + std::to_string(index)));
    seed(records, oneConversation(records));
    auto store = makeStore();
    auto view = page(*store);
    QCoreApplication::processEvents();
    const auto bubbles = view->turnList()->liveBubbles();
    ASSERT_FALSE(bubbles.empty());
    for (auto* bubble : bubbles) {
        EXPECT_EQ(bubble->graphicsEffect(), nullptr);
        for (auto* part : bubble->findChildren<QWidget*>())
            EXPECT_EQ(part->graphicsEffect(), nullptr) << part->metaObject()->className();
    }
}

// While saved tasks are restored every card is disabled with the restoring text; the local card
// reads the connection note when selectable; a click sets the route, clears the notice and
// returns to the stream.
TEST_F(StudioConversationPageTest, AIChooser) {
    const char* restoring = "저장된 작업을 읽는 중입니다. 복원 후 새 실행을 시작할 수 있습니다.";
    const char* routes[] = {"gemini", "claude", "codex", "local-qwen"};
    {
        auto store = makeStore(true);
        store->navigation().setActiveSubScene(StudioSubScene::dispatchModelRouter);
        auto view = page(*store);
        ASSERT_TRUE(store->history().isRestoringSession());
        for (const char* raw : routes) {
            SCOPED_TRACE(raw);
            auto* card = view->findChild<QPushButton*>(QString::fromLatin1(StudioAIChooserStage::cardPrefix) +
                                                       QString::fromLatin1(raw));
            ASSERT_NE(card, nullptr);
            EXPECT_FALSE(card->isEnabled());
            EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("detail"))->text(), QString::fromUtf8(restoring));
            EXPECT_EQ(card->accessibleDescription(), QString::fromUtf8(restoring));
        }
        // A card that cannot be chosen still reads, in the light theme and the dark one: its
        // title and reason in the theme's text colours on the card's ground, not faded.
        auto& themes = TavrixThemeManager::shared();
        const TavrixTheme before = themes.currentTheme();
        for (const TavrixTheme theme : {TavrixTheme::editorial, TavrixTheme::dark}) {
            SCOPED_TRACE(TavrixThemes::rawValue(theme));
            themes.setCurrentTheme(theme);
            auto themed = page(*store);
            auto* card = themed->findChild<QPushButton*>(QString::fromLatin1(StudioAIChooserStage::cardPrefix) +
                                                         QStringLiteral("claude"));
            ASSERT_NE(card, nullptr);
            ASSERT_FALSE(card->isEnabled());
            EXPECT_EQ(card->graphicsEffect(), nullptr);
            for (const char* part : {"title", "detail"}) {
                SCOPED_TRACE(part);
                auto* label = card->findChild<QLabel*>(QString::fromLatin1(part));
                ASSERT_NE(label, nullptr);
                EXPECT_GE(TavrixDesign::contrastRatio(label->palette().color(QPalette::Disabled, QPalette::WindowText),
                                                      TavrixDesign::Palette::paper()),
                          4.5);
            }
        }
        themes.setCurrentTheme(before);
        finishRestoring(*store);
    }
    serve("답변");
    saveContract();
    auto store = runningStore();
    store->navigation().setActiveSubScene(StudioSubScene::dispatchModelRouter);
    auto view = page(*store);
    store->refreshExecutionAvailability();
    ASSERT_TRUE(test::settle(*store));
    auto* local = view->findChild<QPushButton*>(QString::fromLatin1(StudioAIChooserStage::cardPrefix) +
                                                QStringLiteral("local-qwen"));
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(local->isEnabled());
    EXPECT_EQ(local->findChild<QLabel*>(QStringLiteral("detail"))->text(), "전송할 때 연결과 모델을 확인합니다.");
    EXPECT_EQ(local->findChild<QLabel*>(QStringLiteral("selected")), nullptr);
    store->setExecutionNotice(std::string("이전 안내"));
    local->click();
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::localQwen);
    EXPECT_EQ(store->executionNotice(), std::nullopt);
    EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::dispatchStream);
    EXPECT_EQ(view->stage(), StudioDispatchView::Stage::stream);
}

// With no sessions the hub says so; a status of exactly "ACTIVE" is green, anything else gray.
TEST_F(StudioConversationPageTest, SessionHub) {
    {
        auto store = makeStore();
        store->navigation().setActiveSubScene(StudioSubScene::dispatchACP);
        auto view = page(*store);
        auto* empty = view->findChild<QLabel*>(QStringLiteral("tavrix.studio.dispatch.session-hub.empty"));
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->isVisibleTo(view.get()));
        EXPECT_EQ(empty->text(), "연결된 세션이 없습니다.");
        ASSERT_NE(view->hubList(), nullptr);
        EXPECT_FALSE(view->hubList()->isVisibleTo(view.get()));
        auto* gemini = view->findChild<QPushButton*>(QString::fromLatin1(StudioSessionHubStage::chipPrefix) +
                                                     QStringLiteral("gemini"));
        ASSERT_NE(gemini, nullptr);
        gemini->click();
        EXPECT_EQ(store->activeACPFilter(), ACPClientType::gemini);
        control(*view, StudioSessionHubStage::closeIdentifier)->click();
        EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::dispatchStream);
    }
    const std::pair<const char*, bool> statuses[] = {
        {"ACTIVE", true}, {"active", false}, {"Active", false}, {"ACTIVE ", false}, {"succeeded", false}};
    for (const auto& [status, green] : statuses) {
        SCOPED_TRACE(status);
        EXPECT_EQ(StudioSessionHubStage::isActiveSessionStatus(status), green);
    }
    // A saved task whose provider names a hub client is listed under it, its state as status.
    auto record = finishedRecord("task-codex");
    record.provider = std::string(Studio::rawValue(ACPClientType::codex));
    seed({record}, oneConversation({record}));
    auto store = makeStore();
    ASSERT_EQ(store->acpSessions().size(), 1u);
    store->navigation().setActiveSubScene(StudioSubScene::dispatchACP);
    auto view = page(*store);
    auto* list = view->hubList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisibleTo(view.get()));
    QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(list->model()->rowCount(), 1);
    const auto row = list->model()->index(0, 0);
    EXPECT_EQ(row.data(StudioSessionHubModel::identifierRole).toString(),
              "tavrix.studio.dispatch.session-hub.row.task-codex");
    EXPECT_EQ(row.data(StudioSessionHubModel::statusRole).toString(), "succeeded");
    EXPECT_EQ(row.data(StudioSessionHubModel::toneRole).toString(), "gray");
    // The row is painted, not built: no widget stands for it.
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("tavrix.studio.dispatch.session-hub.row.task-codex")), nullptr);
    view->findChild<QPushButton*>(QString::fromLatin1(StudioSessionHubStage::chipPrefix) + QStringLiteral("gemini"))
        ->click();
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_FALSE(list->isVisibleTo(view.get()));
    EXPECT_TRUE(
        view->findChild<QLabel*>(QStringLiteral("tavrix.studio.dispatch.session-hub.empty"))->isVisibleTo(view.get()));
}

// The local form: defaults on first opening; Ollama then llama.cpp gives the llama.cpp address
// and an empty model (save disabled); a host other than 127.0.0.1 fails with the save message;
// a good save selects local-qwen, leaves the notice and closes the sheet.
TEST_F(StudioConversationPageTest, LocalServiceForm) {
    auto store = makeStore();
    QWidget anchor;
    StudioAIConnectionSheetHost host(*store, &anchor);
    store->navigation().setAIConnectionSheet(StudioAIConnectionSheet::local);
    ASSERT_NE(host.dialog(), nullptr);
    auto* form = host.dialog()->findChild<StudioLocalServiceSettings*>();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return form->hasLoaded(); }));
    EXPECT_EQ(form->serviceKind(), NativeStudioLocalLLMServiceKind::llamaCPP);
    EXPECT_EQ(form->endpoint(), "http://127.0.0.1:8080");
    EXPECT_EQ(form->model(), "tavrix-qwen3.5-2b");
    EXPECT_EQ(form->timeout(), 120);
    EXPECT_EQ(form->maxTokens(), 1024);
    EXPECT_DOUBLE_EQ(form->temperature(), 0.2);
    EXPECT_EQ(form->notice(), std::nullopt);

    // The form as the sheet shows it, rendered for a look.
    QCoreApplication::processEvents();
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(host.dialog()->grab().toImage().save(folder.filePath(QStringLiteral("studio-local-form.png"))));

    auto* save = control(*form, StudioLocalServiceSettings::saveIdentifier);
    auto* kind = control<QComboBox>(*form, StudioLocalServiceSettings::kindIdentifier);
    ASSERT_TRUE(save && kind);
    kind->setCurrentIndex(1);
    Q_EMIT kind->activated(1);
    EXPECT_EQ(form->endpoint(), "http://127.0.0.1:11434");
    kind->setCurrentIndex(0);
    Q_EMIT kind->activated(0);
    EXPECT_EQ(form->endpoint(), "http://127.0.0.1:8080");
    EXPECT_EQ(form->model(), "");
    EXPECT_FALSE(save->isEnabled());
    auto* model = control<QLineEdit>(*form, StudioLocalServiceSettings::modelIdentifier);
    model->setText(QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    model->setText(QString::fromLatin1(modelName));
    EXPECT_TRUE(save->isEnabled());

    control<QLineEdit>(*form, StudioLocalServiceSettings::endpointIdentifier)
        ->setText(QStringLiteral("http://localhost:8080"));
    QSignalSpy finished(form, &StudioLocalServiceSettings::saveFinished);
    save->click();
    EXPECT_FALSE(save->isEnabled()); // busy
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(form->notice(), "설정을 저장하지 못했습니다. 모델 이름과 파일 접근 상태를 확인하세요.");
    EXPECT_NE(store->conversations().activeModel(), StudioModelRoute::localQwen);
    EXPECT_NE(host.dialog(), nullptr);

    control<QLineEdit>(*form, StudioLocalServiceSettings::endpointIdentifier)
        ->setText(QStringLiteral("http://127.0.0.1:8080"));
    save->click();
    ASSERT_TRUE(waitUntil([&] { return !store->navigation().aiConnectionSheet().has_value(); }));
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::localQwen);
    EXPECT_EQ(store->executionNotice(), "로컬 설정을 저장했습니다. 작업을 보내면 연결과 모델을 확인합니다.");
    const auto saved = NativeStudioLocalLLMContractStore().load();
    EXPECT_EQ(saved.endpoint, "http://127.0.0.1:8080");
    EXPECT_EQ(saved.model, modelName);

    // Reopening shows what was saved.
    store->navigation().setAIConnectionSheet(StudioAIConnectionSheet::local);
    auto* again = host.dialog()->findChild<StudioLocalServiceSettings*>();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(waitUntil([&] { return again->hasLoaded(); }));
    EXPECT_EQ(again->model(), modelName);
}

// What the form shows on opening: a saved contract as saved (a loaded kind changes nothing
// else), the verified notice for a verified one, the load notice for an unreadable file; the
// other kind keeps the address and model; the limit texts and bounds.
TEST_F(StudioConversationPageTest, LocalServiceFormLoadsAndLimits) {
    auto store = makeStore();
    NativeStudioLocalLLMContractStore contracts;
    const auto saved = contracts.saveConfigured(NativeStudioLocalLLMServiceContract::make(
        "http://127.0.0.1:11500", NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 45, 2048, 0.7,
        NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    const auto open = [&] {
        auto form = std::make_unique<StudioLocalServiceSettings>(*store, [] {});
        EXPECT_TRUE(waitUntil([&] { return form->hasLoaded(); }));
        return form;
    };
    {
        auto form = open();
        EXPECT_EQ(form->serviceKind(), NativeStudioLocalLLMServiceKind::ollama);
        EXPECT_EQ(form->endpoint(), "http://127.0.0.1:11500");
        EXPECT_EQ(form->model(), "qwen2.5:7b");
        EXPECT_EQ(form->timeout(), 45);
        EXPECT_EQ(form->maxTokens(), 2048);
        EXPECT_DOUBLE_EQ(form->temperature(), 0.7);
        EXPECT_EQ(form->notice(), std::nullopt);

        form->pickServiceKind(NativeStudioLocalLLMServiceKind::openAICompatible);
        EXPECT_EQ(form->endpoint(), "http://127.0.0.1:11500");
        EXPECT_EQ(form->model(), "qwen2.5:7b");

        auto* timeout = form->findChild<QSpinBox*>(QString::fromLatin1(StudioLocalServiceSettings::timeoutIdentifier));
        auto* tokens = form->findChild<QSpinBox*>(QString::fromLatin1(StudioLocalServiceSettings::tokensIdentifier));
        ASSERT_TRUE(timeout && tokens);
        timeout->setValue(1000);
        EXPECT_EQ(form->timeout(), 300);
        tokens->setValue(1024);
        tokens->stepUp();
        EXPECT_EQ(form->maxTokens(), 1152);
        tokens->setValue(99'999);
        EXPECT_EQ(form->maxTokens(), 8192);
        QStringList texts;
        for (auto* label : form->findChildren<QLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("최대 대기 300초")));
        EXPECT_TRUE(texts.contains(QStringLiteral("최대 응답 8192토큰")));
        EXPECT_TRUE(texts.contains(QStringLiteral("응답 다양성 0.7")));
    }
    // The file as the runtime leaves it after a real answer.
    auto verified = saved;
    verified.status = NativeStudioLocalLLMContractStatus::verified;
    verified.verifiedAt = fromSecondsSinceReferenceDate(800'000'000.0);
    verified.verificationReceiptID = "local-llm-receipt-00000000-0000-4000-8000-000000000001";
    test::writeFile(contracts.contractURL(), verified.encoded(), 0600);
    ASSERT_EQ(contracts.load().status, NativeStudioLocalLLMContractStatus::verified);
    {
        auto form = open();
        EXPECT_EQ(form->notice(), QString::fromUtf8(StudioLocalServiceSettings::verifiedNotice));
    }
    test::writeFile(contracts.contractURL(), "{not json", 0600);
    auto form = open();
    EXPECT_EQ(form->notice(), "기존 설정을 읽지 못했습니다. 원본을 보존하고 확인이 필요합니다.");
    EXPECT_EQ(form->model(), "tavrix-qwen3.5-2b");
    EXPECT_EQ(test::readFile(contracts.contractURL()), "{not json");
}

// A person saves a model server on 127.0.0.1, types a prompt and presses Ctrl+Return: the answer
// comes back as a turn and the session file holds the run as "succeeded".
TEST_F(StudioConversationPageTest, EndToEndAgainstLocalServer) {
    serve("안녕하세요, 로컬 모델의 답변입니다.");
    auto store = runningStore();
    auto view = page(*store);
    StudioAIConnectionSheetHost host(*store, view.get());

    control(*view, StudioDispatchComposer::aiConnectionIdentifier)->click();
    ASSERT_NE(host.dialog(), nullptr);
    control(*host.dialog(), "tavrix.studio.ai-connection.local")->click();
    auto* form = host.dialog()->findChild<StudioLocalServiceSettings*>();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return form->hasLoaded(); }));
    auto* endpoint = control<QLineEdit>(*form, StudioLocalServiceSettings::endpointIdentifier);
    endpoint->setText(QString::fromStdString(server.base()));
    control(*form, StudioLocalServiceSettings::saveIdentifier)->click();
    ASSERT_TRUE(waitUntil([&] { return !store->navigation().aiConnectionSheet().has_value(); }));
    ASSERT_EQ(store->conversations().activeModel(), StudioModelRoute::localQwen);

    auto* editor = view->composerInput();
    ASSERT_NE(editor, nullptr);
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    editor->setFocus();
    type(editor, QStringLiteral("로컬 모델에게 인사해 줘"));
    EXPECT_EQ(store->conversations().composerDraft(), "로컬 모델에게 인사해 줘");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return store->turns().size() >= 2 && !store->execution().isExecuting(); }))
        << "draft: " << store->conversations().composerDraft() << " turns: " << store->turns().size()
        << " notice: " << store->executionNotice().value_or("-");
    EXPECT_EQ(store->conversations().composerDraft(), "");
    EXPECT_EQ(store->turns().front().text, "로컬 모델에게 인사해 줘");
    EXPECT_EQ(store->turns().back().text, "안녕하세요, 로컬 모델의 답변입니다.");
    QCoreApplication::processEvents();
    auto bubbles = view->turnList()->liveBubbles();
    ASSERT_EQ(bubbles.size(), 2u);
    EXPECT_EQ(bubbles.back()->turn().text, "안녕하세요, 로컬 모델의 답변입니다.");

    const auto file = test::readFile(studio() / std::string(NativeStudioSessionStore::sessionFileName));
    const auto document = json::parse(file);
    bool succeeded = false;
    for (const auto& record : document.at("records"))
        succeeded = succeeded || (record.value("prompt", "") == "로컬 모델에게 인사해 줘" &&
                                  record.value("state", "") == "succeeded");
    EXPECT_TRUE(succeeded) << file;

    const QImage image = view->grab().toImage();
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(image.save(folder.filePath(QStringLiteral("studio-conversation-end-to-end.png"))));
}

// The AI connection sheet opened from the composer with a prompt already typed: once
// "저장하고 선택" has closed it, the keyboard is back in the editor, so Ctrl+Return pressed at once
// sends that prompt to the AI just chosen.
TEST_F(StudioConversationPageTest, SaveAndSelectReturnsTheKeyboardToTheComposer) {
    serve("연결한 AI의 답변입니다.");
    auto store = runningStore();
    auto view = page(*store);
    StudioAIConnectionSheetHost host(*store, view.get());
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* editor = view->composerInput();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    type(editor, QStringLiteral("고른 AI에게 보낼 글"));

    // As a person does it: the button takes the keyboard when it is clicked.
    auto* connection = control(*view, StudioDispatchComposer::aiConnectionIdentifier);
    ASSERT_NE(connection, nullptr);
    QTest::mouseClick(connection, Qt::LeftButton);
    ASSERT_NE(host.dialog(), nullptr);
    control(*host.dialog(), "tavrix.studio.ai-connection.local")->click();
    auto* form = host.dialog()->findChild<StudioLocalServiceSettings*>();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(waitUntil([&] { return form->hasLoaded(); }));
    control<QLineEdit>(*form, StudioLocalServiceSettings::endpointIdentifier)
        ->setText(QString::fromStdString(server.base()));
    control(*form, StudioLocalServiceSettings::saveIdentifier)->click();
    ASSERT_TRUE(waitUntil([&] { return !store->navigation().aiConnectionSheet().has_value(); }));
    ASSERT_EQ(store->conversations().activeModel(), StudioModelRoute::localQwen);

    // The window is active again, as the window manager makes it once the sheet has gone.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return store->turns().size() >= 2 && !store->execution().isExecuting(); }))
        << "notice: " << store->executionNotice().value_or("-");
    EXPECT_EQ(store->turns().front().text, "고른 AI에게 보낼 글");
    EXPECT_EQ(store->turns().back().text, "연결한 AI의 답변입니다.");
    EXPECT_EQ(store->conversations().composerDraft(), "");
}

} // namespace
} // namespace tavrix::StudioConversationPageTests

namespace tavrix::StudioConversationPageTests {
namespace {

// Counts the texts handed to the engine.
class CountingConnotationEngine final : public TavrixConnotationEngine {
  public:
    void scanTextAndExtractAll(const std::string& text, const std::string& context) override {
        scanned.push_back(text);
        TavrixConnotationEngine::scanTextAndExtractAll(text, context);
    }
    std::vector<std::string> scanned;
};

// The deliberation page sends through the store's guarded submission: an accepted prompt is
// scanned once, the answer shows as a card, and the send button waits out the run and an
// approval.
// A long conversation on the deliberation page builds only the turns near the visible part, shows
// its newest turn at the bottom edge, and brings the progress row into view when a task starts.
TEST_F(StudioConversationPageTest, DeliberationBuildsOnlyVisibleTurns) {
    std::vector<NativeStudioTaskRecord> records;
    for (int index = 0; index < 200; ++index)
        records.push_back(finishedRecord("task-" + std::to_string(index), "answer " + std::to_string(index)));
    seed(records, oneConversation(records));
    auto store = makeStore();
    CountingConnotationEngine counting;
    StudioDeliberationView view(*store, counting);
    view.resize(1000, 700);
    view.show();
    QCoreApplication::processEvents();
    const auto& turns = store->turns();
    ASSERT_GE(turns.size(), 200u);
    auto* list = view.turnList();
    ASSERT_EQ(list->count(), static_cast<int>(turns.size()));
    const auto built = view.turnWidgets();
    EXPECT_GT(built.size(), 0u);
    EXPECT_LT(built.size(), 40u);
    const int last = list->count() - 1;
    ASSERT_NE(list->rowWidget(last), nullptr);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    EXPECT_EQ(list->rowWidget(0), nullptr);
    // Each row is the widget of its kind of turn.
    for (int row = 0; row <= last; ++row) {
        auto* widget = list->rowWidget(row);
        if (!widget) continue;
        const bool user = turns[static_cast<std::size_t>(row)].isUser;
        EXPECT_EQ(qobject_cast<UserTurnBubble*>(widget) != nullptr, user) << row;
        EXPECT_EQ(qobject_cast<AssistantTurnCard*>(widget) != nullptr, !user) << row;
    }

    // Scrolling to the top builds the first turns and drops the last ones.
    list->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_NE(list->rowWidget(0), nullptr);
    EXPECT_EQ(list->rowWidget(last), nullptr);
    EXPECT_LT(view.turnWidgets().size(), 40u);

    // A task starting shows the progress row after the last turn, at the bottom edge.
    store->execution().setExecuting(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.progressRow()->isVisible());
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    const QRect progress = view.progressRow()->geometry();
    EXPECT_GT(progress.top(), list->rowRect(last).bottom());
    EXPECT_LE(progress.bottom(), list->viewport()->height());
    store->execution().setExecuting(false);
    EXPECT_FALSE(view.progressRow()->isVisible());
}

TEST_F(StudioConversationPageTest, DeliberationSendAndApproval) {
    serve("숙의 답변");
    saveContract();
    auto store = runningStore();
    store->conversations().setActiveModel(StudioModelRoute::localQwen);
    CountingConnotationEngine counting;
    StudioDeliberationView view(*store, counting);
    view.resize(1000, 700);
    view.show();
    auto* send = control(view, StudioDeliberationView::sendIdentifier);
    ASSERT_NE(send, nullptr);
    store->conversations().setComposerDraft("  검토해 줘 ");
    ASSERT_TRUE(send->isEnabled());
    send->click();
    ASSERT_TRUE(waitUntil([&] { return store->turns().size() >= 2 && !store->execution().isExecuting(); }))
        << store->executionNotice().value_or("-");
    QCoreApplication::processEvents();
    EXPECT_EQ(counting.scanned, std::vector<std::string>{"검토해 줘"});
    EXPECT_EQ(store->conversations().composerDraft(), "");
    EXPECT_TRUE(view.isInputFocused());
    const auto widgets = view.turnWidgets();
    ASSERT_EQ(widgets.size(), 2u);
    EXPECT_NE(qobject_cast<UserTurnBubble*>(widgets.front()), nullptr);
    EXPECT_NE(qobject_cast<AssistantTurnCard*>(widgets.back()), nullptr);

    // A refused (empty) send scans nothing.
    store->conversations().setComposerDraft(" ");
    EXPECT_FALSE(send->isEnabled());
    view.submit();
    QCoreApplication::processEvents();
    EXPECT_EQ(counting.scanned.size(), 1u);

    // A real draft the store turns down is not scanned either, whether the store refuses at once
    // (a task running), in its next turn (the draft changed meanwhile) or because the prompt is a
    // malformed strategy command; the draft stays for the person.
    struct Refusal {
        const char* name;
        std::string draft;
        std::function<void()> before;
        std::function<void()> during;
        std::function<void()> after;
    };
    const std::vector<Refusal> refusals{
        {"busy", "다시 검토해 줘", [&] { store->execution().setExecuting(true); }, [] {},
         [&] { store->execution().setExecuting(false); }},
        {"draft changed", "다시 검토해 줘", [] {}, [&] { store->conversations().setComposerDraft("다른 요청"); },
         [] {}},
        {"malformed command", "/lean-ir-mcii analysis", [] {}, [] {}, [] {}},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        store->setExecutionNotice(std::nullopt);
        store->conversations().setComposerDraft(refusal.draft);
        refusal.before();
        const auto turnsBefore = store->turns().size();
        view.submit();
        refusal.during();
        const auto draft = store->conversations().composerDraft();
        for (int spin = 0; spin < 5; ++spin)
            QCoreApplication::processEvents();
        EXPECT_EQ(counting.scanned.size(), 1u);
        EXPECT_EQ(store->turns().size(), turnsBefore);
        EXPECT_EQ(store->conversations().composerDraft(), draft);
        if (refusal.name != std::string("busy")) {
            EXPECT_TRUE(store->executionNotice().has_value());
        }
        refusal.after();
    }

    // An approval disables the send button and takes the band; while running the row says so.
    const std::string input = "request";
    TavrixStudioStore::StudioExecutionApproval approval{"task-b", input, "codex",
                                                        test::sampleApproval("ap-1", input, input).scope};
    approval.id = "ap-1";
    approval.requestText = input;
    store->conversations().setComposerDraft("next");
    ASSERT_TRUE(send->isEnabled());
    store->execution().setPendingExecutionApproval(approval);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_NE(qobject_cast<StudioExecutionApprovalView*>(view.band()), nullptr);
    store->execution().setExecuting(true);
    EXPECT_EQ(view.progressText(), "이번 단계의 승인을 기다리는 중…");
    store->execution().setExecuting(false);
    store->execution().setPendingExecutionApproval(std::nullopt);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(view.band(), nullptr);
}

} // namespace
} // namespace tavrix::StudioConversationPageTests
