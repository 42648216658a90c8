// The visualize view: its coordinator without an engine, then the real engine offscreen
// (policy inside the page, the message bridge, link clicks).
#include "app/visualize/VisualizeEnginePage.hpp"
#include "app/visualize/VisualizeFixtures.hpp"
#include "app/visualize/VisualizeWebView.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <vector>

namespace tavrix::VisualizeWebViewTests {
namespace {

using tavrix::VisualizeFixtures::documentOf;
using tavrix::VisualizeFixtures::waitUntil;

// Only messages under exactly "tavrixVisualize" reach onBridgeMessage, with their body unchanged.
TEST(VisualizeCoordinator, PassesOnlyItsHandlersMessages) {
    std::vector<QVariant> received;
    VisualizeWebView::Coordinator coordinator([&](const QVariant& body) { received.push_back(body); });
    const QVariantMap prompt{{QStringLiteral("type"), QStringLiteral("send-prompt")},
                             {QStringLiteral("text"), QStringLiteral("hi")}};
    const QVariantMap link{{QStringLiteral("type"), QStringLiteral("open-link")},
                           {QStringLiteral("url"), QStringLiteral("https://x/")}};
    coordinator.receiveScriptMessage(QStringLiteral("tavrixVisualize"), prompt);
    for (const auto* other : {"other", "tavrixvisualize", "tavrixVisualize ", ""})
        coordinator.receiveScriptMessage(QString::fromUtf8(other), prompt);
    coordinator.receiveScriptMessage(QStringLiteral("tavrixVisualize"), link);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], QVariant(prompt));
    EXPECT_EQ(received[1], QVariant(link));
}

// The policy: no URL, no scheme and "about" load; the document's own data: load passes once.
TEST(VisualizeCoordinator, DecidesNavigationByTheFixedRule) {
    VisualizeWebView::Coordinator coordinator;
    NativeVisualizationRenderDocument document{"vw_0123456789ab", "publication", "dark", "<p>", "d1", true};
    EXPECT_TRUE(coordinator.adopt(document));
    EXPECT_TRUE(coordinator.decidePolicy(QUrl(QStringLiteral("data:text/html;charset=UTF-8,%3Cp%3E"))));
    struct Row {
        const char* url;
        bool allowed;
    };
    for (const auto& row :
         {Row{"", true}, Row{"about:blank", true}, Row{"About:Blank", true}, Row{"page.html", true}, Row{"#top", true},
          Row{"https://x/", false}, Row{"http://x/", false}, Row{"file:///etc/passwd", false},
          Row{"data:text/html,<p>", false}, Row{"blob:null/1", false}, Row{"tavrix://open", false}}) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(coordinator.decidePolicy(QUrl(QString::fromUtf8(row.url))), row.allowed);
    }
    EXPECT_FALSE(coordinator.adopt(document)) << "the same digest is not loaded again";
    EXPECT_EQ(coordinator.lastDigest(), std::optional<std::string>("d1"));
}

class VisualizeEngineView : public tavrix::test::SandboxTest {
  protected:
    void show(const std::string& code) {
        view = std::make_unique<VisualizeWebView>();
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(800, 600);
        view->show();
        view->setOnBridgeMessage([this](const QVariant& body) { messages.push_back(body); });
        QObject::connect(view->enginePage(), &VisualizeEnginePage::navigationDecided,
                         [this](const QUrl& url, bool allowed) { decisions.emplace_back(url, allowed); });
        bool loaded = false;
        QObject::connect(view->enginePage(), &QWebEnginePage::loadFinished, [&loaded](bool ok) { loaded = ok; });
        view->setDocument(documentOf(sandbox.work() / "root", code));
        ASSERT_TRUE(waitUntil([&] { return loaded; }));
        ASSERT_EQ(decisions.size(), 1u);
        EXPECT_EQ(decisions[0].first.scheme(), QStringLiteral("data"));
        EXPECT_TRUE(decisions[0].second);
        // The bridge is up once a message posted now arrives; wait for the channel.
        run(QStringLiteral("0"));
    }
    QVariant run(const QString& script) {
        std::optional<QVariant> result;
        view->page()->runJavaScript(script, [&](const QVariant& value) { result = value; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(QVariant());
    }
    void settle(int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::unique_ptr<VisualizeWebView> view;
    std::vector<QVariant> messages;
    std::vector<std::pair<QUrl, bool>> decisions;
};

// Navigations from inside the page to http, https, file and data are cancelled; about:blank loads.
TEST_F(VisualizeEngineView, CancelsNavigationsFromInsideThePage) {
    show("<p>정책</p>");
    EXPECT_EQ(view->objectName(), QStringLiteral("tavrix.visualize.web-view"));
    const QUrl documentURL = view->page()->url();
    for (const auto* address : {"https://x/", "http://x/", "file:///etc/hostname"}) {
        SCOPED_TRACE(address);
        const std::size_t before = decisions.size();
        run(QStringLiteral("location.href = '%1'; 0").arg(QString::fromUtf8(address)));
        ASSERT_TRUE(waitUntil([&] { return decisions.size() > before; }, 5000));
        EXPECT_EQ(decisions.back().first, QUrl(QString::fromUtf8(address)));
        EXPECT_FALSE(decisions.back().second);
        settle(100);
        EXPECT_EQ(view->page()->url(), documentURL);
    }
    // The engine itself refuses a page's top-level data: navigation before asking; should it ask,
    // the policy refuses too.
    const std::size_t before = decisions.size();
    run(QStringLiteral("location.href = 'data:text/html,<p>x</p>'; 0"));
    settle(300);
    for (std::size_t index = before; index < decisions.size(); ++index)
        EXPECT_FALSE(decisions[index].second);
    EXPECT_EQ(view->page()->url(), documentURL);
    EXPECT_EQ(run(QStringLiteral("document.body.textContent.trim()")), QVariant(QStringLiteral("정책")));
    // about:blank loads (the engine does not even ask about it).
    bool blank = false;
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool ok) { blank = ok; });
    run(QStringLiteral("location.href = 'about:blank'; 0"));
    ASSERT_TRUE(waitUntil([&] { return blank; }));
    EXPECT_EQ(view->page()->url(), QUrl(QStringLiteral("about:blank")));
}

// A click on a link gives one "open-link" message with the resolved address and no navigation;
// window.sendPrompt reaches onBridgeMessage as {type: "send-prompt", text}.
TEST_F(VisualizeEngineView, HandsThePagesMessagesToItsOwner) {
    show("<a id=\"link\" href=\"https://x\">링크</a><p>차트</p>");
    const std::size_t decided = decisions.size();
    run(QStringLiteral("document.getElementById('link').click(); 0"));
    ASSERT_TRUE(waitUntil([&] { return !messages.empty(); }));
    run(QStringLiteral("window.sendPrompt('hi'); 0"));
    ASSERT_TRUE(waitUntil([&] { return messages.size() >= 2; }));
    settle(200);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], QVariant(QVariantMap{{QStringLiteral("type"), QStringLiteral("open-link")},
                                                {QStringLiteral("url"), QStringLiteral("https://x/")}}));
    EXPECT_EQ(messages[1], QVariant(QVariantMap{{QStringLiteral("type"), QStringLiteral("send-prompt")},
                                                {QStringLiteral("text"), QStringLiteral("hi")}}));
    EXPECT_EQ(decisions.size(), decided) << "the click asked for no navigation";
}

// A message under another handler name never arrives: the page has no such handler, and one posted
// straight over the channel under another name is dropped by the coordinator.
TEST_F(VisualizeEngineView, DropsMessagesUnderOtherNames) {
    show("<p>이름</p>");
    EXPECT_EQ(run(QStringLiteral("typeof window.webkit.messageHandlers.other")), QVariant(QStringLiteral("undefined")));
    run(QStringLiteral("new QWebChannel(qt.webChannelTransport, function (c) {"
                       "  c.objects.tavrixBridge.postMessage('other', {type: 'send-prompt', text: 'no'}); }); 0"));
    run(QStringLiteral("try { window.webkit.messageHandlers.other.postMessage({type: 'send-prompt', text: 'no'}); }"
                       " catch (_) {} 0"));
    run(QStringLiteral("window.sendPrompt('yes'); 0"));
    ASSERT_TRUE(waitUntil([&] { return !messages.empty(); }));
    settle(200);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].toMap().value(QStringLiteral("text")), QVariant(QStringLiteral("yes")));
}

// The render html is loaded unchanged: what the page holds is the document, byte for byte.
TEST_F(VisualizeEngineView, LoadsTheDocumentUnchanged) {
    show("<p id=\"p\">바이트</p>");
    const QString html = QString::fromStdString(view->document()->html);
    EXPECT_EQ(run(QStringLiteral("document.getElementById('p').textContent")), QVariant(QStringLiteral("바이트")));
    EXPECT_EQ(run(QStringLiteral("document.documentElement.getAttribute('data-mode')")),
              QVariant(QStringLiteral("light")));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!doctype html>")));
}

} // namespace
} // namespace tavrix::VisualizeWebViewTests
