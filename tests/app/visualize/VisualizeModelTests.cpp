// The visualize model: its value types, its properties' signals, its worker calls and the page's
// messages.
#include "app/visualize/VisualizeFixtures.hpp"
#include "app/visualize/VisualizeModel.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>
#include <QThreadPool>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace tavrix::VisualizeModelTests {
namespace {

using tavrix::VisualizeFixtures::runtimeAt;
using tavrix::VisualizeFixtures::storeWidget;
using tavrix::VisualizeFixtures::waitUntil;

// The inspector lists preview then code; only the two raw values make a mode.
TEST(VisualizeInspectorModeValues, ListsPreviewThenCode) {
    using VisualizeInspectorModes::fromRawValue;
    ASSERT_EQ(VisualizeInspectorModes::allCases.size(), 2u);
    EXPECT_EQ(VisualizeInspectorModes::allCases[0], VisualizeInspectorMode::preview);
    EXPECT_EQ(VisualizeInspectorModes::allCases[1], VisualizeInspectorMode::code);
    EXPECT_EQ(fromRawValue(QStringLiteral("preview")), VisualizeInspectorMode::preview);
    EXPECT_EQ(fromRawValue(QStringLiteral("code")), VisualizeInspectorMode::code);
    // Near misses in case, an empty text and a trailing space: matching neither folds case nor
    // trims.
    for (const auto* raw : {"Preview", "CODE", "", "preview "}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(fromRawValue(QString::fromUtf8(raw)), std::nullopt);
    }
}

// The theme options summarise the catalog: publication, then signal with 20 light and 20 dark tokens.
TEST(VisualizeThemeOptionValues, SummariseTheCatalog) {
    const auto options = VisualizeThemeOption::catalog();
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[0], (VisualizeThemeOption{QStringLiteral("publication"), QStringLiteral("출판"), 20, 20}));
    EXPECT_EQ(options[1], (VisualizeThemeOption{QStringLiteral("signal"), QStringLiteral("신호 강조"), 20, 20}));
    // One token count differs (19 instead of 20), so equality must compare the last field too.
    EXPECT_NE(options[1], (VisualizeThemeOption{QStringLiteral("signal"), QStringLiteral("신호 강조"), 20, 19}));
}

class VisualizeModelTest : public tavrix::test::SandboxTest {
  protected:
    // Initialised after the base class, whose sandbox supplies the directory. GoogleTest builds a
    // new fixture for each test, so no runtime object is shared between tests.
    std::shared_ptr<const NativeVisualizationRuntime> runtime = runtimeAt(sandbox.work() / "root");
};

// Listing and loading fill the properties, each signal once per change, and the selected widget's
// document follows a theme change.
TEST_F(VisualizeModelTest, ListsLoadsAndSignalsOncePerChange) {
    // Stored before the model refreshes, so the first listing already has one widget to select.
    const std::string first = storeWidget(*runtime, "차트_1", "<p>첫 차트</p>");
    VisualizeModel model(NativeVisualizationClientAdapter{runtime});
    // The spies are attached before the first refresh; each count below therefore covers
    // everything the model emitted from then on.
    QSignalSpy widgets(&model, &VisualizeModel::widgetsChanged);
    QSignalSpy selected(&model, &VisualizeModel::selectedIDChanged);
    QSignalSpy themes(&model, &VisualizeModel::themeOptionsChanged);
    QSignalSpy busy(&model, &VisualizeModel::busyChanged);
    QSignalSpy detailBusy(&model, &VisualizeModel::detailBusyChanged);
    QSignalSpy widget(&model, &VisualizeModel::selectedWidgetChanged);
    QSignalSpy document(&model, &VisualizeModel::renderDocumentChanged);
    QSignalSpy theme(&model, &VisualizeModel::selectedThemeIDChanged);
    QSignalSpy error(&model, &VisualizeModel::errorChanged);

    model.refresh();
    // Waits for the document and for the detail flag to fall. Waiting for the document alone could
    // stop between the two and see only one of the two detailBusy signals counted below.
    ASSERT_TRUE(waitUntil([&] { return model.renderDocument().has_value() && !model.detailBusy(); }));
    EXPECT_EQ(model.widgets().size(), 1);
    // Nothing in the test selects a widget: refresh itself picks the listed one and loads its
    // detail.
    EXPECT_EQ(model.selectedID(), QString::fromStdString(first));
    EXPECT_EQ(model.selectedWidget()->title, "차트_1");
    EXPECT_EQ(model.renderDocument()->theme, "publication");
    EXPECT_EQ(model.themeOptions(), VisualizeThemeOption::catalog());
    EXPECT_EQ(widgets.count(), 1);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(themes.count(), 1);
    // Two signals are one full cycle: the flag goes up when the work starts and down when it ends.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(detailBusy.count(), 2);
    EXPECT_EQ(widget.count(), 1);
    EXPECT_EQ(document.count(), 1);
    EXPECT_EQ(error.count(), 0);

    model.refresh(); // the same listing changes nothing but the busy flag
    // The second refresh adds its own up and down to the two already counted, so four marks its
    // end. No other signal could serve as the mark, since an equal listing emits none.
    ASSERT_TRUE(waitUntil([&] { return busy.count() == 4; }));
    EXPECT_EQ(widgets.count(), 1);
    EXPECT_EQ(themes.count(), 1);
    EXPECT_EQ(selected.count(), 1);

    // Three calls give one signal: the first changes the theme, the second repeats it, and the
    // third names an unknown id and is ignored.
    model.selectTheme(QStringLiteral("signal"));
    model.selectTheme(QStringLiteral("signal"));
    model.selectTheme(QStringLiteral("vivid")); // not a catalog id
    EXPECT_EQ(theme.count(), 1);
    // The theme change reloads the selected widget's document without another select or refresh;
    // the first document came from the initial load, so the new one is the second signal.
    ASSERT_TRUE(waitUntil([&] { return document.count() == 2; }));
    EXPECT_EQ(model.renderDocument()->theme, "signal");
    EXPECT_EQ(widget.count(), 1) << "the same packet again is no change";

    QSignalSpy inspector(&model, &VisualizeModel::inspectorModeChanged);
    model.setInspectorMode(VisualizeInspectorMode::code);
    model.setInspectorMode(VisualizeInspectorMode::code);
    EXPECT_EQ(inspector.count(), 1);
    QSignalSpy intent(&model, &VisualizeModel::generateIntentChanged);
    model.setGenerateIntent(QStringLiteral("막대 그래프"));
    model.setGenerateIntent(QStringLiteral("막대 그래프"));
    EXPECT_EQ(intent.count(), 1);
    // A non-empty intent is not enough by itself to allow generating.
    EXPECT_FALSE(model.canGenerate());
}

// A failing load becomes the error text, with the case name.
TEST_F(VisualizeModelTest, ReportsAFailedLoad) {
    VisualizeModel model(NativeVisualizationClientAdapter{runtime});
    QSignalSpy error(&model, &VisualizeModel::errorChanged);
    // This test stores no widget, so the id cannot be found. The model takes it without a listing,
    // and the failure surfaces only once the load has run.
    model.select(QStringLiteral("vw_000000000000"));
    ASSERT_TRUE(waitUntil([&] { return model.error().has_value(); }));
    EXPECT_EQ(*model.error(), QStringLiteral("시각화 위젯을 불러오지 못했습니다. (unknownWidget)"));
    // A failed load must lower the flag as a successful one does, or the detail would look busy
    // for good.
    EXPECT_FALSE(model.detailBusy());
    EXPECT_EQ(error.count(), 1);
}

// The GUI thread never waits on the runtime: with every worker thread held, refresh and select
// return at once and their results come after the workers are let go.
TEST_F(VisualizeModelTest, NeverWaitsOnTheRuntime) {
    storeWidget(*runtime, "차트_2", "<p>둘째</p>");
    VisualizeModel model(NativeVisualizationClientAdapter{runtime});
    auto* pool = QThreadPool::globalInstance();
    // Shared with the blocking jobs, which may still be leaving the wait after the test returns.
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
    };
    // Each job copies the shared pointer, so the mutex and the condition live until the last job
    // has left, whichever of the test and the jobs ends first.
    const auto gate = std::make_shared<Gate>();
    const int threads = pool->maxThreadCount();
    // One blocking job for each thread the pool may run: with a maximum of 4, four jobs hold all
    // four threads, and pool work started afterwards has to queue.
    for (int index = 0; index < threads; ++index)
        pool->start([gate] {
            std::unique_lock lock(gate->mutex);
            // The predicate is tested before sleeping, so a job that starts only after the gate
            // has opened passes straight through and cannot miss the notification.
            gate->released.wait(lock, [&] { return gate->open; });
        });
    model.refresh();
    // The flag is already up when refresh returns, before any worker has run.
    EXPECT_TRUE(model.busy());
    EXPECT_TRUE(model.widgets().isEmpty());
    // Gives any result already queued for this thread the chance to arrive; the list must still be
    // empty afterwards, which shows that the work really sits behind the held workers.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.widgets().isEmpty());
    {
        // The flag is written under the mutex the jobs wait with, so no job can test it, find it
        // false and fall asleep between the write and the notification. The block ends before
        // notify_all, so woken jobs can take the mutex at once.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->released.notify_all();
    // The render document is the last result of the chain (listing, selection, load), so by then
    // the listing's busy flag must be down.
    ASSERT_TRUE(waitUntil([&] { return model.renderDocument().has_value(); }));
    EXPECT_FALSE(model.busy());
}

// A "send-prompt" only fills pendingPrompt and an "open-link" only an http(s) pendingExternalLink;
// nothing leaves the model until the person confirms.
TEST_F(VisualizeModelTest, PageMessagesOnlyFillPendingFields) {
    VisualizeModel model(NativeVisualizationClientAdapter{runtime});
    QSignalSpy prompt(&model, &VisualizeModel::pendingPromptChanged);
    QSignalSpy link(&model, &VisualizeModel::pendingExternalLinkChanged);
    QSignalSpy sentPrompt(&model, &VisualizeModel::promptConfirmed);
    QSignalSpy openedLink(&model, &VisualizeModel::externalLinkConfirmed);
    // Builds a message in the shape the model reads: a map with "type" and one payload field. The
    // value is a QVariant so that a wrong type can be sent as well.
    auto message = [](const char* type, const char* key, QVariant value) {
        return QVariant(
            QVariantMap{{QStringLiteral("type"), QString::fromUtf8(type)}, {QString::fromUtf8(key), value}});
    };
    model.handleBridgeMessage(message("send-prompt", "text", QStringLiteral("hi")));
    EXPECT_EQ(model.pendingPrompt(), QStringLiteral("hi"));
    for (const auto* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "relative/page", "https://"}) {
        SCOPED_TRACE(refused);
        model.handleBridgeMessage(message("open-link", "url", QString::fromUtf8(refused)));
        EXPECT_EQ(model.pendingExternalLink(), std::nullopt);
    }
    model.handleBridgeMessage(
        message("open-link", "url", QString(VisualizeModel::maximumLinkLength, QLatin1Char('a'))));
    // One character above the limit, so it is refused whole; a shortened version would replace
    // "hi" and fail the check below.
    model.handleBridgeMessage(
        message("send-prompt", "text", QString(VisualizeModel::maximumPromptLength + 1, QLatin1Char('a'))));
    // A number in the text field, then an unknown type, then a payload that is no map: each is
    // dropped without touching the pending fields.
    model.handleBridgeMessage(message("send-prompt", "text", 7));
    model.handleBridgeMessage(message("navigate", "url", QStringLiteral("https://x/")));
    model.handleBridgeMessage(QVariant(QStringLiteral("not an object")));
    // A refused message leaves the earlier prompt in place and does not clear it.
    EXPECT_EQ(model.pendingPrompt(), QStringLiteral("hi"));
    model.handleBridgeMessage(message("open-link", "url", QStringLiteral("https://x/")));
    EXPECT_EQ(model.pendingExternalLink(), QUrl(QStringLiteral("https://x/")));
    // One signal for each accepted message; the refused ones emit nothing, and filling a field
    // does not confirm it.
    EXPECT_EQ(prompt.count(), 1);
    EXPECT_EQ(link.count(), 1);
    EXPECT_EQ(sentPrompt.count(), 0);
    EXPECT_EQ(openedLink.count(), 0);

    // Confirming emits the prompt's text and clears the field; dismissing clears the link without
    // emitting externalLinkConfirmed.
    model.confirmPendingPrompt();
    model.dismissPendingExternalLink();
    ASSERT_EQ(sentPrompt.count(), 1);
    EXPECT_EQ(sentPrompt.at(0).at(0).toString(), QStringLiteral("hi"));
    EXPECT_EQ(openedLink.count(), 0);
    EXPECT_EQ(model.pendingPrompt(), std::nullopt);
    EXPECT_EQ(model.pendingExternalLink(), std::nullopt);
}

} // namespace
} // namespace tavrix::VisualizeModelTests
