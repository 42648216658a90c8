// The page host on the real engine: messages of a local page arrive as JSON values through both
// views, file reads stop at the granted folder, and posted texts are bounded.
#include "WebHostTestKit.hpp"
#include "app/dashboard/DashboardRuntime.hpp"
#include "app/dashboard/DashboardWebView.hpp"
#include "app/dashboard/TavrixNativeWebView.hpp"
#include "app/webhost/WebEnginePageHost.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>

namespace tavrix::WebEnginePageHostTests {
namespace {

namespace fs = std::filesystem;

// One messageReceived emission, kept with its three arguments so that tests can compare them after
// the event loop has run.
struct Received {
    QString handler;
    QJsonValue body;
    QUrl frame;
};

using WebHostTestKit::waitFor;

// Both arguments are pasted in as JavaScript source, not quoted or escaped: body must be an
// expression such as {action: 'notify'}, and handler a valid property name. The script runs while
// the page is parsed, so loading the page is enough to post the message.
std::string page(const std::string& handler, const std::string& body) {
    return "<!doctype html><html><body><script>\n"
           "window.webkit.messageHandlers." +
           handler + ".postMessage(" + body +
           ");\n"
           "</script></body></html>\n";
}

class WebEnginePageHostTest : public test::SandboxTest {
  protected:
    // Canonical paths have no symbolic links or dot segments, so file URLs built from work can be
    // compared with the ones the engine reports.
    WebEnginePageHostTest() { work = fs::canonical(sandbox.work()); }

    // Call this before the page loads, or early messages are missed. The lambda holds the fixture,
    // which outlives hosts created in a test body.
    void record(WebPageHost& host) {
        QObject::connect(&host, &WebPageHost::messageReceived,
                         [this](const QString& handler, const QJsonValue& body, const QUrl& frame) {
                             received.push_back({handler, body, frame});
                         });
    }

    // The dashboard web view over `runtime` on a real page host whose messages are recorded.
    std::unique_ptr<DashboardWebView> showDashboard(DashboardRuntime& runtime) {
        auto* host = new WebEnginePageHost;
        // Recording starts before the view gets the host, so nothing the view sets off can go
        // unrecorded.
        record(*host);
        auto view = std::make_unique<DashboardWebView>(runtime, host);
        view->resize(400, 300);
        view->show();
        return view;
    }
    // A project checkout at `root` (its marker files), with the sandbox's data root.
    AppPaths checkout(const fs::path& root) {
        // The markers are written first, so that root already looks like a checkout when the paths
        // are resolved.
        WebHostTestKit::writeCheckoutMarkers(root);
        return AppPaths::resolve(root.string(), std::nullopt, false, sandbox.dataRoot());
    }

    fs::path work;
    // In order of arrival; tests index into it, so they assert the size first.
    std::vector<Received> received;
};

// The same message is seen twice: as recorded JSON from the host, and as the log line the view
// makes of it.
TEST_F(WebEnginePageHostTest, TheNativeViewGetsALocalPagesNotification) {
    test::writeFile(work / "site/index.html", page("tavrixNativeBridge", "{action: 'notify', message: 'x'}"));
    std::vector<std::string> logged;
    TavrixNativeWebView::Options options;
    // No resources folder is offered; the page comes from the URL given to the view.
    options.resources = [] { return std::optional<fs::path>(); };
    options.checkUpdates = [] {};
    options.log = [&](const std::string& line) { logged.push_back(line); };
    auto* host = new WebEnginePageHost;
    // Connected before the view is built, since the view receives its page address in the
    // constructor.
    record(*host);
    TavrixNativeWebView view(host, QUrl::fromLocalFile(QString::fromStdString((work / "site/index.html").string())),
                             options);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(waitFor([&] { return !logged.empty(); }));
    EXPECT_EQ(logged, std::vector<std::string>{"[TavrixNativeBridge] Notification: x"});
    ASSERT_EQ(received.size(), 1U);
    ASSERT_TRUE(received[0].body.isObject());
    EXPECT_EQ(received[0].body.toObject(), (QJsonObject{{QStringLiteral("action"), QStringLiteral("notify")},
                                                        {QStringLiteral("message"), QStringLiteral("x")}}));
}

// Posts an object, a bare string and a locale change in that order, to show that the body's JSON
// type survives and that the runtime acts on what it gets.
TEST_F(WebEnginePageHostTest, TheDashboardViewHandsAPagesMessagesToTheRuntime) {
    const fs::path root = work / "checkout";
    const AppPaths paths = checkout(root);
    DashboardRuntime::Options options;
    // The reader throws, so the test depends on no real observation and shows that messages work
    // without one.
    options.observationReader = []() -> NativeDashboardObservation { throw std::runtime_error("none"); };
    DashboardRuntime runtime(paths, options);
    test::writeFile(paths.surfaceDir / "page.html",
                    "<!doctype html><html><body><script>\n"
                    "var bridge = window.webkit.messageHandlers.tavrixDashboardBridge;\n"
                    "bridge.postMessage({action: 'notify', message: 'x'});\n"
                    "bridge.postMessage('plain text');\n"
                    "bridge.postMessage({type: 'set-locale', locale: 'en'});\n"
                    "</script></body></html>\n");
    const auto view = showDashboard(runtime);
    auto* host = &view->host();
    int finished = 0;
    QObject::connect(host, &DashboardPageHost::loadFinished, [&] { ++finished; });
    // The second argument is the folder the page may read from; the page itself lies in it.
    host->loadFile(QString::fromStdString((paths.surfaceDir / "page.html").string()),
                   QString::fromStdString(paths.surfaceDir.string()));
    // Messages and the end of the load are separate signals with no fixed order between them, so
    // the wait covers both. The counts are exact: a second load finishing would not pass.
    ASSERT_TRUE(waitFor([&] { return received.size() == 3 && finished == 1; }));
    EXPECT_EQ(received[0].handler, "tavrixDashboardBridge");
    EXPECT_EQ(received[0].body.toObject(), (QJsonObject{{QStringLiteral("action"), QStringLiteral("notify")},
                                                        {QStringLiteral("message"), QStringLiteral("x")}}));
    // A posted string arrives as a JSON string, not wrapped in an object.
    EXPECT_EQ(received[1].body, QJsonValue(QStringLiteral("plain text")));
    EXPECT_EQ(received[0].frame,
              QUrl::fromLocalFile(QString::fromStdString((paths.surfaceDir / "page.html").string())));
    // The third message is checked by its effect: the runtime has switched to the locale it named.
    EXPECT_EQ(runtime.locale(), DashboardLocale::en);
}

// A surface page as the state loader gives it (a path into the project checkout, with a style
// sheet beside it) loads through the runtime, and its set-locale message reaches the runtime.
TEST_F(WebEnginePageHostTest, ARealSurfacePageLoadsAndItsMessagesReachTheRuntime) {
    const fs::path root = work / "checkout";
    const AppPaths paths = checkout(root);
    // The page's path is relative to the checkout: site/a.html here is the file written below root
    // further down, and the frame address checked at the end confirms it.
    test::writeFile(
        paths.operationsSummaryJSON,
        R"({"pages":[{"id":"a","label_ko":"가","label_en":"A","path":"site/a.html"}],"managed_operations":[]})");
    test::writeFile(paths.applyReadyJSON, R"({"status":"ready","applyable_actions":[]})");
    test::writeFile(root / "site/a.css", "body { color: black; }");
    test::writeFile(
        root / "site/a.html",
        "<!doctype html><html><head><link rel=\"stylesheet\" href=\"a.css\"></head><body><script>\n"
        "window.webkit.messageHandlers.tavrixDashboardBridge.postMessage({type: 'set-locale', locale: 'en'});\n"
        "</script></body></html>\n");
    DashboardRuntime::Options options;
    options.observationReader = []() -> NativeDashboardObservation { throw std::runtime_error("none"); };
    DashboardRuntime runtime(paths, options);
    // Loading the state is what selects the page; without a selection the reload below would have
    // no page to show.
    runtime.loadState();
    ASSERT_TRUE(runtime.selectedPage().has_value());
    const auto view = showDashboard(runtime);
    auto* host = &view->host();
    int finished = 0;
    int failed = 0;
    // Both counters are connected before completeReload, which sets off the load.
    QObject::connect(host, &DashboardPageHost::loadFinished, [&] { ++finished; });
    QObject::connect(host, &DashboardPageHost::loadFailed, [&] { ++failed; });
    runtime.completeReload(QStringLiteral("완료"), QStringLiteral("Done"), std::nullopt);
    // A failed load also ends the wait, so the check below reports it at once instead of after a
    // timeout.
    ASSERT_TRUE(waitFor([&] { return (finished == 1 && runtime.locale() == DashboardLocale::en) || failed > 0; }));
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].frame, QUrl::fromLocalFile(QString::fromStdString((root / "site/a.html").string())));
    EXPECT_EQ(runtime.locale(), DashboardLocale::en);
    EXPECT_FALSE(runtime.isBusy());
}

TEST_F(WebEnginePageHostTest, FileReadsStopAtTheGrantedFolder) {
    // A tiny valid PNG in both folders: one inside the granted folder, one beside it.
    const std::string png =
        QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
            .toStdString();
    // The bytes are the same in both places, so a different result can only come from the
    // location, not from the image.
    test::writeFile(work / "granted/inside.png", png);
    test::writeFile(work / "outside/secret.png", png);
    // Each probe posts on error as well as on success. A refused read thus gives {name: 'outside',
    // loaded: false} rather than silence, and the test can wait for exactly two messages.
    const std::string script =
        "function probe(name, source) { var image = new Image();"
        " image.onload = function () { window.webkit.messageHandlers.probe.postMessage({name: name, loaded: true}); };"
        " image.onerror = function () { window.webkit.messageHandlers.probe.postMessage({name: name, loaded: false}); "
        "};"
        " image.src = source; }\n"
        "probe('inside', 'inside.png');\n"
        "probe('outside', 'file://" +
        (work / "outside/secret.png").string() + "');\n";
    test::writeFile(work / "granted/index.html",
                    "<!doctype html><html><body><script>\n" + script + "</script></body></html>\n");
    WebEnginePageHost host;
    // No view wraps this host, so the test registers the page's handler itself, before the load.
    host.addMessageHandler(QStringLiteral("probe"));
    record(host);
    host.widget()->resize(200, 200);
    host.widget()->show();
    host.loadFile(QString::fromStdString((work / "granted/index.html").string()),
                  QString::fromStdString((work / "granted").string()));
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    // The images may finish in either order, so results are looked up by name. A missing name
    // makes at() throw and fails the test.
    std::map<QString, bool> loaded;
    for (const Received& entry : received)
        loaded[entry.body.toObject().value("name").toString()] = entry.body.toObject().value("loaded").toBool();
    EXPECT_TRUE(loaded.at("inside"));
    EXPECT_FALSE(loaded.at("outside"));
}

TEST(WebEnginePageHostMessages, PostedTextsAreBoundedAndParsedBack) {
    // Builds nested empty arrays: deep(2) gives [[]]. The checks below pin the limit from both
    // sides, with 64 levels accepted and 65 refused.
    const auto deep = [](int depth) { return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']')); };
    // The second element is a bracket inside a string; it must count as text, not as the end of
    // the array, which leaves two elements.
    EXPECT_EQ(
        WebEnginePageHost::parseMessage(QStringLiteral("{\"a\":[1,\"]\"]}"))->toObject().value("a").toArray().size(),
        2);
    EXPECT_EQ(WebEnginePageHost::parseMessage(QStringLiteral("\"text\"")), QJsonValue(QStringLiteral("text")));
    // A posted null is a value of its own, distinct from the empty result that refused text gives.
    EXPECT_EQ(WebEnginePageHost::parseMessage(QStringLiteral("null")), QJsonValue(QJsonValue::Null));
    EXPECT_TRUE(WebEnginePageHost::parseMessage(deep(64)));
    EXPECT_FALSE(WebEnginePageHost::parseMessage(deep(65)));
    EXPECT_FALSE(WebEnginePageHost::parseMessage(QStringLiteral("{\"a\":")));
    // Put between brackets this would read [1] , [2], with every bracket matched, yet it is not
    // one JSON value and must be refused.
    EXPECT_FALSE(WebEnginePageHost::parseMessage(QStringLiteral("1] , [2")));
    // Well-formed JSON, refused for its length alone: 1,048,576 letters and two quotes make
    // 1,048,578 characters.
    EXPECT_FALSE(WebEnginePageHost::parseMessage(QStringLiteral("\"") + QString(1'048'576, QLatin1Char('x')) + "\""));
}

} // namespace
} // namespace tavrix::WebEnginePageHostTests
