// The web views in their windows: the "이동" menu's "로컬 대시보드…" shows the selected surface
// page of a project checkout in the dashboard's web view (its messages reach the runtime), or
// says why it cannot; "시각화…" shows the stored visualizations and renders the selected one.
#include "WebHostTestKit.hpp"
#include "app/dashboard/DashboardRuntime.hpp"
#include "app/dashboard/DashboardShellView.hpp"
#include "app/dashboard/DashboardWebView.hpp"
#include "app/dashboard/TavrixDashboardHost.hpp"
#include "app/shell/StudioPageWindows.hpp"
#include "app/shell/TavrixWorkspaceCommands.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "app/visualize/VisualizeModel.hpp"
#include "app/visualize/VisualizeScreen.hpp"
#include "app/visualize/VisualizeWebView.hpp"
#include "app/webhost/TavrixWebViews.hpp"
#include "support/PlantedFiles.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tavrix::WebViewPlacesTests {
namespace {

namespace fs = std::filesystem;
using Page = StudioPageWindows::Page;

using WebHostTestKit::waitFor;

class WebViewPlacesTest : public test::StudioViewTest {
  protected:
    void SetUp() override {
        TavrixWebViews::install(sandbox.dataRoot());
        store = makeStore();
        auto* column = new QVBoxLayout(&window);
        bar = new QMenuBar(&window);
        column->setMenuBar(bar);
        TavrixWorkspaceCommands::install(*bar, *store);
        window.resize(400, 300);
        window.show();
    }
    void TearDown() override {
        // The page windows go with their owner, as on quit.
        for (auto* dialog : window.findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly))
            delete dialog;
        qunsetenv("TAVRIX_PROJECT_ROOT");
        test::StudioViewTest::TearDown();
    }
    // Triggers the "이동" item of `page` as the person does; its open window.
    QDialog* open(Page page) {
        QMenu* navigation = bar->findChild<QMenu*>(QStringLiteral("tavrix.menu.navigation"));
        if (!navigation) return nullptr;
        for (auto* action : navigation->actions()) {
            if (action->text() == StudioPageWindows::title(page) + QStringLiteral("…")) action->trigger();
        }
        QCoreApplication::processEvents();
        return window.findChild<QDialog*>(StudioPageWindows::identifier(page), Qt::FindDirectChildrenOnly);
    }
    // A project checkout the dashboard finds through the environment; its paths.
    AppPaths checkout() {
        const fs::path root = fs::canonical(sandbox.work()) / "checkout";
        WebHostTestKit::writeCheckoutMarkers(root);
        qputenv("TAVRIX_PROJECT_ROOT", QByteArray::fromStdString(root.string()));
        return AppPaths::resolve(std::nullopt, std::nullopt, false, std::nullopt);
    }

    std::unique_ptr<TavrixStudioStore> store;
    QWidget window;
    QMenuBar* bar = nullptr;
};

TEST_F(WebViewPlacesTest, TheDashboardWindowShowsTheSurfacePageAndHearsIt) {
    const AppPaths paths = checkout();
    const fs::path root = paths.projectRoot;
    test::writeFile(
        paths.operationsSummaryJSON,
        R"({"pages":[{"id":"a","label_ko":"가","label_en":"A","path":"site/a.html"}],"managed_operations":[]})");
    test::writeFile(paths.applyReadyJSON, R"({"status":"ready","applyable_actions":[]})");
    test::writeFile(root / "site/a.css", "body { color: black; }");
    test::writeFile(
        root / "site/a.html",
        "<!doctype html><html><head><link rel=\"stylesheet\" href=\"a.css\"></head><body>표면<script>\n"
        "window.webkit.messageHandlers.tavrixDashboardBridge.postMessage({type: 'set-locale', locale: 'en'});\n"
        "</script></body></html>\n");
    QDialog* shown = open(Page::dashboard);
    ASSERT_NE(shown, nullptr);
    auto* host = shown->findChild<TavrixDashboardHost*>(QLatin1String(TavrixDashboardHost::identifier));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitFor([host] { return host->runtime() && host->runtime()->locale() == DashboardLocale::en; }));
    DashboardWebView* view = shown->findChild<DashboardWebView*>(QStringLiteral("dashboard.web-view"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, host->webView());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->host().currentURL(), QUrl::fromLocalFile(QString::fromStdString((root / "site/a.html").string())));
    EXPECT_EQ(host->surfaceState(), QString());
    EXPECT_EQ(host->runtime()->pageHost(), &view->host());
    // The observation stays one tab away.
    auto* tabs = shown->findChild<QTabWidget*>(QStringLiteral("tavrix.dashboard-host.tabs"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->widget(1), static_cast<QWidget*>(host->shell()));
}

TEST_F(WebViewPlacesTest, TheDashboardWindowSaysWhyNoPageIsShown) {
    const struct {
        const char* name;
        bool checkout;
        const char* operations; // null: no surface documents
        const char* detail;     // the placeholder's line; null: the host is ready
        const char* surface;    // the start of the surface line
    } cases[] = {
        {"no checkout", false, nullptr, "제품 경로를 확인하지 못했습니다. 다른 작업공간으로 우회하지 않습니다.",
         nullptr},
        {"no surface documents", true, nullptr, nullptr, "대시보드 화면 문서를 읽지 못했습니다: "},
        {"no page", true, R"({"pages":[],"managed_operations":[]})", nullptr,
         "대시보드 화면 문서에 보여 줄 페이지가 없습니다."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.checkout) {
            const AppPaths paths = checkout();
            std::error_code ignored;
            fs::remove_all(paths.surfaceDir, ignored);
            if (row.operations) {
                test::writeFile(paths.operationsSummaryJSON, row.operations);
                test::writeFile(paths.applyReadyJSON, R"({"status":"ready","applyable_actions":[]})");
            }
        } else {
            fs::create_directories(sandbox.work() / "empty");
            qputenv("TAVRIX_PROJECT_ROOT", QByteArray::fromStdString((sandbox.work() / "empty").string()));
        }
        QDialog* shown = open(Page::dashboard);
        ASSERT_NE(shown, nullptr);
        auto* host = shown->findChild<TavrixDashboardHost*>();
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(waitFor([host] { return host->runtime() || host->errorMessage(); }));
        if (row.detail) {
            EXPECT_EQ(host->runtime(), nullptr);
            EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("tavrix.dashboard-host.detail"))->text(), row.detail);
        } else {
            EXPECT_TRUE(host->surfaceState().startsWith(QString::fromUtf8(row.surface)))
                << host->surfaceState().toStdString();
            EXPECT_GT(host->surfaceState().size(), QString::fromUtf8(row.surface).size() - 1);
            EXPECT_TRUE(shown->findChild<QLabel*>(QStringLiteral("tavrix.dashboard-host.surface-state"))->isVisible());
            EXPECT_EQ(host->runtime()->pageHost()->currentURL(), QUrl());
        }
        delete shown;
        qunsetenv("TAVRIX_PROJECT_ROOT");
    }
}

TEST_F(WebViewPlacesTest, TheVisualizationWindowRendersTheSelectedWidget) {
    QDialog* empty = open(Page::visualization);
    ASSERT_NE(empty, nullptr);
    auto* screen = empty->findChild<VisualizeScreen*>(QLatin1String(VisualizeScreen::identifier));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitFor([screen] { return screen->notice().startsWith(QStringLiteral("저장된 시각화가 없습니다.")); }))
        << screen->notice().toStdString();
    EXPECT_EQ(screen->list().count(), 0);
    delete empty;

    fs::create_directories(sandbox.dataRoot());
    const NativeVisualizationRuntime runtime(sandbox.dataRoot());
    const NativeVisualizationRequest request("visualization.widget.store", "explicit_user_decision", "places-1",
                                             "places-1", std::nullopt, "publication", std::nullopt, std::nullopt,
                                             "first_chart", "<p>hello visual</p>", std::vector<std::string>{},
                                             std::nullopt, true);
    const std::string id = runtime.request(request).store_receipt.value().widget_id;
    QDialog* shown = open(Page::visualization);
    ASSERT_NE(shown, nullptr);
    screen = shown->findChild<VisualizeScreen*>();
    ASSERT_NE(screen, nullptr);
    VisualizeWebView* view = shown->findChild<VisualizeWebView*>(QStringLiteral("tavrix.visualize.web-view"));
    ASSERT_EQ(view, &screen->webView());
    ASSERT_TRUE(waitFor([view] { return view->document().has_value(); }));
    EXPECT_EQ(screen->list().count(), 1);
    EXPECT_EQ(screen->list().currentRow(), 0);
    EXPECT_EQ(screen->list().item(0)->text(), "first_chart");
    EXPECT_EQ(screen->model().selectedID(), QString::fromStdString(id));
    QString text;
    ASSERT_TRUE(waitFor([&] {
        view->page()->toPlainText([&text](const QString& plain) { text = plain; });
        QTest::qWait(50);
        return text.contains(QStringLiteral("hello visual"));
    })) << text.toStdString();
    EXPECT_TRUE(screen->notice().isEmpty());
}

// Set for the child, whose main then leaves the engine's sandbox as the program does.
constexpr const char* engineChildKey = "TAVRIX_WEB_TESTS_ENGINE_AS_PROGRAM";
constexpr const char* sandboxOffLine = "the web views start without the web engine's sandbox";

// The visualization window opens in a program run by root as for anyone else, and the process
// lives on: Chromium refuses to start as root with its sandbox (and ends the process that asked),
// so for root the engine starts without it and the log says so once; for an ordinary user it
// starts with its sandbox, and the log says nothing of it. The window opens in a process of its
// own whose engine starts as the program's does (this program's main turns the sandbox off for
// the other tests; the program does not); it says "rendered" once the widget is shown.
TEST_F(WebViewPlacesTest, TheVisualizationWindowOpensAndTheProcessLivesWhoeverRunsIt) {
    if (std::getenv(engineChildKey) != nullptr) {
        fs::create_directories(sandbox.dataRoot());
        const NativeVisualizationRequest request("visualization.widget.store", "explicit_user_decision", "engine-1",
                                                 "engine-1", std::nullopt, "publication", std::nullopt, std::nullopt,
                                                 "engine_chart", "<p>hello engine</p>", std::vector<std::string>{},
                                                 std::nullopt, true);
        (void)NativeVisualizationRuntime(sandbox.dataRoot()).request(request);
        QDialog* shown = open(Page::visualization);
        ASSERT_NE(shown, nullptr);
        auto* view = shown->findChild<VisualizeWebView*>(QStringLiteral("tavrix.visualize.web-view"));
        ASSERT_NE(view, nullptr);
        QString text;
        ASSERT_TRUE(waitFor([&] {
            view->page()->toPlainText([&text](const QString& plain) { text = plain; });
            QTest::qWait(50);
            return text.contains(QStringLiteral("hello engine"));
        })) << text.toStdString();
        std::printf("rendered\n");
        std::fflush(stdout);
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(engineChildKey, QStringLiteral("1"));
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral(
                      "--gtest_filter=WebViewPlacesTest.TheVisualizationWindowOpensAndTheProcessLivesWhoeverRunsIt")});
    ASSERT_TRUE(process.waitForStarted(30000));
    // A guard against a hang, not a verdict: the child's output and status say how it went.
    const bool ended = process.waitForFinished(180000);
    if (!ended) process.kill();
    const QByteArray out = process.readAll();
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("rendered\n")) << out.toStdString();
    if (!test::leftOutUnlessRoot("as root the engine starts without its sandbox, said once in the log")) {
        EXPECT_EQ(out.count(sandboxOffLine), 1) << out.toStdString();
    } else {
        EXPECT_EQ(out.count(sandboxOffLine), 0) << out.toStdString();
    }
}

} // namespace
} // namespace tavrix::WebViewPlacesTests
