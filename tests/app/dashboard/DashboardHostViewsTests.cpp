// The dashboard host, its shell and the two web views over a fake page host: placeholder and
// panel, the native view's loads and messages, and the sender check of both views' messages.
#include "app/dashboard/DashboardObservationPanel.hpp"
#include "app/dashboard/DashboardShellView.hpp"
#include "app/dashboard/DashboardWebView.hpp"
#include "app/dashboard/TavrixDashboardHost.hpp"
#include "app/dashboard/TavrixNativeWebView.hpp"
#include "fakes/FakeWebPageHost.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tavrix::DashboardHostViewsTests {
namespace {

namespace fs = std::filesystem;
using test::FakeWebPageHost;

// Runs the event loop until the predicate holds or 9 seconds pass. The result is dropped, so a
// timeout shows up only in the assertions after the call; each caller has to check the condition
// again.
void waitFor(const std::function<bool()>& done) { (void)QTest::qWaitFor(done, 9'000); }

// Gives queued work a chance to run before a test asserts that nothing happened. Absence has no
// condition to wait for, so this spends a fixed 20 rounds of event processing plus a 2 ms wait, at
// least about 40 ms in all.
void drain() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
}

// Inserts the pairs in order, so a repeated key keeps its last value.
QJsonObject object(std::initializer_list<std::pair<QString, QJsonValue>> members) {
    QJsonObject result;
    for (const auto& [key, value] : members)
        result.insert(key, value);
    return result;
}

QString labelText(const QWidget& root, const char* name) {
    const auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// Builds a small checkout in the sandbox, resolves its paths once and offers a reader that counts
// its calls. Tests without a web page use it directly; the native view's fixture extends it.
class DashboardHostViews : public test::SandboxTest {
  protected:
    DashboardHostViews() {
        // Canonical form removes symbolic links from the sandbox path before other paths are
        // derived from it.
        root = fs::canonical(sandbox.work()) / "checkout";
        for (const char* marker :
             {"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh", "semantic/root_paths.py"})
            test::writeFile(root / marker, "#");
        paths = AppPaths::resolve(root.string(), std::nullopt, false, sandbox.dataRoot());
    }

    DashboardRuntime::Options countingReader() {
        DashboardRuntime::Options options;
        options.observationReader = [this]() -> NativeDashboardObservation {
            ++reads;
            NativeDashboardObservation observation;
            observation.projectID = "tavrix";
            observation.observationStatus = "complete";
            observation.counts = {{"log_steps", 0}};
            return observation;
        };
        return options;
    }

    fs::path root;
    AppPaths paths;
    // Atomic, so the count can be polled by the test even if the reader runs on another thread.
    std::atomic<int> reads{0};
};

TEST_F(DashboardHostViews, UnresolvablePathsShowTheFixedLinesAndAreNotRetried) {
    TavrixDashboardHost::Options options;
    std::atomic<int> attempts{0};
    // Every attempt fails. The exception text must come back through errorMessage(), while the
    // labels keep to fixed wording that does not repeat it.
    options.resolve = [&](const std::optional<fs::path>&) -> AppPaths {
        ++attempts;
        throw std::runtime_error("Could not resolve the Morlenn project root.");
    };
    TavrixDashboardHost host(sandbox.dataRoot(), options);
    // Checked before show(): the host already displays its waiting line while no outcome is known.
    EXPECT_EQ(labelText(host, "tavrix.dashboard-host.detail"), "제품 관찰 경로를 확인하는 중입니다.");
    host.show();
    waitFor([&] { return host.errorMessage().has_value(); });
    ASSERT_TRUE(host.errorMessage());
    EXPECT_EQ(*host.errorMessage(), "Could not resolve the Morlenn project root.");
    EXPECT_EQ(labelText(host, "tavrix.dashboard-host.headline"), "로컬 관찰을 열 수 없습니다");
    EXPECT_EQ(labelText(host, "tavrix.dashboard-host.detail"),
              "제품 경로를 확인하지 못했습니다. 다른 작업공간으로 우회하지 않습니다.");
    EXPECT_EQ(labelText(host, "tavrix.dashboard-host.caption"), "Tavrix packaged dashboard");
    EXPECT_EQ(host.runtime(), nullptr);

    // A second show must not start over after a failure. The resolver's own counter and the host's
    // count both have to stay at 1.
    host.hide();
    host.show();
    drain();
    EXPECT_EQ(attempts.load(), 1);
    EXPECT_EQ(host.resolutions(), 1);
}

TEST_F(DashboardHostViews, ResolvablePathsShowThePanelAfterOneRead) {
    TavrixDashboardHost::Options options;
    options.resolve = [this](const std::optional<fs::path>& dataRoot) {
        // The resolver must receive the same data root that was given to the host.
        EXPECT_EQ(dataRoot, sandbox.dataRoot());
        return paths;
    };
    options.runtime = countingReader();
    TavrixDashboardHost host(sandbox.dataRoot(), options);
    host.show();
    // The order matters: runtime() is null until the paths are resolved, so it is tested before it
    // is used. The read count is needed too, because "not loading" alone could also hold before
    // the first read starts.
    waitFor([&] { return host.runtime() && !host.runtime()->ownedObservationLoading() && reads.load() == 1; });
    ASSERT_NE(host.shell(), nullptr);
    EXPECT_TRUE(host.shell()->isVisible());
    auto* panel = host.findChild<DashboardObservationPanel*>("dashboard.local_log_observation");
    ASSERT_NE(panel, nullptr);
    // The labels get a wait of their own, since the end of loading does not prove that the panel
    // has already been redrawn.
    waitFor([&] { return labelText(*panel, "dashboard.local_log_observation.row.6.value") == "0"; });
    EXPECT_EQ(labelText(*panel, "dashboard.local_log_observation.row.0.value"), "로그 관찰 완료 · 실행 확인 아님");
    EXPECT_EQ(labelText(*panel, "dashboard.local_log_observation.row.6.value"), "0");
    // Showing the resolved host again reuses what it has: no second resolution and no second read.
    host.hide();
    host.show();
    drain();
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(host.resolutions(), 1);

    // The shell's button reads again.
    panel->findChild<QPushButton*>("dashboard.refresh_observation")->click();
    // The reader raises the count before it returns, so reaching 2 does not yet mean that the read
    // has finished.
    waitFor([&] { return reads.load() == 2 && !host.runtime()->ownedObservationLoading(); });
    EXPECT_EQ(reads.load(), 2);
}

// ---- native web view

class NativeWebView : public DashboardHostViews {
  protected:
    NativeWebView() {
        resources = fs::canonical(sandbox.work()) / "resources";
        test::writeFile(resources / "web/index.html", "<html></html>");
        // The folder is read when the callback runs, and the page file is looked up on disk, so a
        // test can still delete it before creating the view.
        options.resources = [this] { return std::optional<fs::path>(resources); };
        options.checkUpdates = [this] {
            ++checks;
            // A test sets the flag while it is inside post(). A check called directly from the
            // message handler would find it true and fail here.
            EXPECT_FALSE(handling) << "the check runs after the handler returned";
        };
        options.log = [this](const std::string& line) { logged.push_back(line); };
    }

    // Built from the canonical folder, because tests compare it as plain text with the target the
    // fake recorded.
    QString builtIn() const { return QString::fromStdString((resources / "web/index.html").string()); }
    QString webFolder() const { return QString::fromStdString((resources / "web").string()); }

    fs::path resources;
    TavrixNativeWebView::Options options;
    int checks = 0;
    bool handling = false;
    std::vector<std::string> logged;
};

TEST_F(NativeWebView, WithoutURLShowsTheBuiltInPageWithItsFolder) {
    // The raw pointer is handed to the view and never deleted here; it is used only while the view
    // exists.
    auto* host = new FakeWebPageHost;
    TavrixNativeWebView view(host, std::nullopt, options);
    EXPECT_EQ(host->handlers, std::vector<QString>{"tavrixNativeBridge"});
    // The built-in page may load after the constructor returns, hence the wait. A view given a URL
    // has its load recorded at once, as other tests assert without waiting.
    waitFor([&] { return !host->loads.empty(); });
    ASSERT_EQ(host->loads.size(), 1U);
    EXPECT_EQ(host->loads[0].target, builtIn());
    EXPECT_EQ(host->loads[0].folder, webFolder());
}

TEST_F(NativeWebView, AMissingBuiltInPageLeavesTheViewEmpty) {
    // Removed before the view is created, so there is nothing to fall back to and no load may be
    // recorded.
    fs::remove(resources / "web/index.html");
    auto* host = new FakeWebPageHost;
    TavrixNativeWebView view(host, std::nullopt, options);
    drain();
    EXPECT_TRUE(host->loads.empty());
}

TEST_F(NativeWebView, UpdatesReloadOnlyForAnotherPage) {
    const fs::path pages = fs::canonical(sandbox.work());
    test::writeFile(pages / "site/a.html", "a");
    test::writeFile(pages / "site/b.html", "b");
    const QUrl a = QUrl::fromLocalFile(QString::fromStdString((pages / "site/a.html").string()));
    const QUrl b = QUrl::fromLocalFile(QString::fromStdString((pages / "site/b.html").string()));
    auto* host = new FakeWebPageHost;
    TavrixNativeWebView view(host, a, options);
    ASSERT_EQ(host->loads.size(), 1U);
    EXPECT_EQ(host->loads[0].folder, QString::fromStdString((pages / "site").string()));
    // The load count tells the story: 1 after construction, still 1 for the same page, 2 for
    // b.html, still 2 without a URL, 3 for the remote page and still 3 when that is repeated.
    view.setURL(a);
    EXPECT_EQ(host->loads.size(), 1U);
    view.setURL(b);
    ASSERT_EQ(host->loads.size(), 2U);
    EXPECT_EQ(host->loads[1].target, b.toLocalFile());
    // Clearing the URL keeps the current page; it does not bring back the built-in one.
    view.setURL(std::nullopt);
    drain();
    EXPECT_EQ(host->loads.size(), 2U);
    EXPECT_EQ(host->url, b);

    const QUrl remote(QStringLiteral("https://updates.example.test/page"));
    view.setURL(remote);
    ASSERT_EQ(host->loads.size(), 3U);
    // A network page is loaded with a time limit of 60,000 ms.
    EXPECT_EQ(host->loads[2].timeout, 60'000);
    view.setURL(remote);
    EXPECT_EQ(host->loads.size(), 3U);
}

TEST_F(NativeWebView, AProvisionalFailureShowsTheBuiltInPage) {
    auto* host = new FakeWebPageHost;
    TavrixNativeWebView view(host, QUrl(QStringLiteral("http://127.0.0.1:9/none")), options);
    ASSERT_EQ(host->loads.size(), 1U);
    EXPECT_EQ(host->loads[0].timeout, 60'000);
    // The fake reports the failure on demand, so the outcome does not depend on what answers at
    // that address.
    host->failProvisionally();
    waitFor([&] { return host->loads.size() == 2; });
    ASSERT_EQ(host->loads.size(), 2U);
    EXPECT_EQ(host->loads[1].target, builtIn());
    EXPECT_EQ(host->loads[1].folder, webFolder());
}

TEST_F(NativeWebView, MessagesFollowTheActionTable) {
    auto* host = new FakeWebPageHost;
    TavrixNativeWebView view(host, std::nullopt, options);
    // The sender check looks at the page being shown, so a page has to be loaded before messages
    // are posted.
    waitFor([&] { return !host->loads.empty(); });
    const QString handler = QStringLiteral("tavrixNativeBridge");

    // Bodies that must be dropped silently: a bare string, an object without an action, an action
    // that is not a string, an unknown action and null.
    for (const QJsonValue& ignored :
         {QJsonValue(QStringLiteral("checkUpdates")), QJsonValue(object({{"message", "x"}})),
          QJsonValue(object({{"action", 3}})), QJsonValue(object({{"action", "reboot"}})), QJsonValue()})
        host->post(handler, ignored);
    // A valid body under an unregistered handler name is ignored as well.
    host->post(QStringLiteral("other"), object({{"action", "checkUpdates"}}));
    drain();
    EXPECT_EQ(checks, 0);
    EXPECT_TRUE(logged.empty());

    // A missing message and a non-string one both log as empty text, and extra keys are ignored.
    // Logging happens inside post(), so no drain is needed before the comparison.
    host->post(handler, object({{"action", "notify"}}));
    host->post(handler, object({{"action", "notify"}, {"message", 7}}));
    host->post(handler, object({{"action", "notify"}, {"message", "빌드 완료"}, {"extra", true}}));
    EXPECT_EQ(logged,
              (std::vector<std::string>{"[TavrixNativeBridge] Notification: ", "[TavrixNativeBridge] Notification: ",
                                        "[TavrixNativeBridge] Notification: 빌드 완료"}));

    // The flag covers both posts. The checks stay at 0 until the event loop runs, and two requests
    // then give two checks: they are not merged into one.
    handling = true;
    host->post(handler, object({{"action", "checkUpdates"}}));
    host->post(handler, object({{"action", "checkUpdates"}}));
    EXPECT_EQ(checks, 0);
    handling = false;
    drain();
    EXPECT_EQ(checks, 2);
}

TEST_F(NativeWebView, MessagesFromAnotherFolderOrOriginReachNothing) {
    const fs::path pages = fs::canonical(sandbox.work());
    test::writeFile(pages / "site/a.html", "a");
    test::writeFile(pages / "elsewhere/evil.html", "x");
    auto* host = new FakeWebPageHost;
    TavrixNativeWebView view(host, QUrl::fromLocalFile(QString::fromStdString((pages / "site/a.html").string())),
                             options);
    const QString handler = QStringLiteral("tavrixNativeBridge");
    const QJsonObject notify = object({{"action", "notify"}, {"message", "m"}});

    // Changing the fake's URL without setURL() imitates a page that navigated by itself; the view
    // still takes the site folder as its own.
    host->url = QUrl::fromLocalFile(QString::fromStdString((pages / "elsewhere/evil.html").string()));
    host->post(handler, notify);
    // "site-b" begins with the same letters as "site" but is a different folder, so a plain text
    // prefix comparison would wrongly accept it.
    host->url = QUrl::fromLocalFile(QString::fromStdString((pages / "site-b/a.html").string()));
    host->post(handler, notify);
    host->url = QUrl(QStringLiteral("https://attacker.example.test/"));
    host->post(handler, object({{"action", "checkUpdates"}}));
    drain();
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(checks, 0);
    // Pages in subfolders of the loaded page's folder do count as its own.
    host->url = QUrl::fromLocalFile(QString::fromStdString((pages / "site/sub/b.html").string()));
    host->post(handler, notify);
    EXPECT_EQ(logged.size(), 1U);

    view.setURL(QUrl(QStringLiteral("https://updates.example.test:8443/start")));
    // For network pages scheme, host and port must all match, while path and query may differ. The
    // second entry fails because https without a port means 443, not 8443.
    const std::pair<const char*, bool> origins[] = {
        {"https://updates.example.test:8443/other?x", true},
        {"https://updates.example.test/start", false},
        {"http://updates.example.test:8443/start", false},
        {"https://evil.example.test:8443/start", false},
    };
    for (const auto& [frame, own] : origins)
        EXPECT_EQ(view.isOwnPage(QUrl(QString::fromLatin1(frame))), own) << frame;
    // The built-in page stays its own once it was shown.
    host->failProvisionally();
    // loads.back() is valid here because the constructor already recorded a load.
    waitFor([&] { return host->loads.back().target == builtIn(); });
    EXPECT_TRUE(view.isOwnPage(QUrl::fromLocalFile(builtIn())));
}

// ---- dashboard web view

TEST_F(DashboardHostViews, DashboardMessagesReachTheRuntimeOnlyFromItsOwnPages) {
    // Declared before the view that refers to it, so it is destroyed after the view.
    DashboardRuntime runtime(paths, countingReader());
    auto* host = new FakeWebPageHost;
    DashboardWebView view(runtime, host);
    EXPECT_EQ(runtime.pageHost(), host);
    EXPECT_EQ(host->handlers, std::vector<QString>{"tavrixDashboardBridge"});
    waitFor([&] { return !runtime.ownedObservationLoading(); });
    const QString channel = QStringLiteral("tavrixDashboardBridge");
    // The runtime starts in ko, so asking for en makes any wrongly accepted message visible.
    const QJsonObject locale = object({{"type", "set-locale"}, {"locale", "en"}});

    // Not a dashboard page: the surface folder's sibling, another folder, a network page.
    for (const QUrl& frame :
         {QUrl::fromLocalFile(QString::fromStdString(paths.surfaceDir.string()) + "-x/a.html"),
          QUrl::fromLocalFile(QStringLiteral("/tmp/evil.html")), QUrl(QStringLiteral("https://example.test/"))}) {
        host->url = frame;
        host->post(channel, locale);
    }
    // The page is now an own one, which leaves the handler name and then the body's shape as the
    // only reasons for refusal.
    host->url = QUrl::fromLocalFile(QString::fromStdString((paths.surfaceDir / "page.html").string()));
    host->post(QStringLiteral("tavrixNativeBridge"), locale);
    host->post(channel, QJsonValue(QStringLiteral("set-locale")));
    drain();
    EXPECT_EQ(runtime.locale(), DashboardLocale::ko);

    host->post(channel, locale);
    // The change is visible as soon as post() returns, without running the event loop.
    EXPECT_EQ(runtime.locale(), DashboardLocale::en);
    // A page in the checkout's docs folder is accepted too. The locale is en by now, so the
    // request switches back to ko to show that it took effect.
    host->url = QUrl::fromLocalFile(QString::fromStdString((root / "docs/page.html").string()));
    host->post(channel, object({{"type", "set-locale"}, {"locale", "ko"}}));
    EXPECT_EQ(runtime.locale(), DashboardLocale::ko);
}

} // namespace
} // namespace tavrix::DashboardHostViewsTests
