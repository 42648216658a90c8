// The web views as the program has them: no web engine is mapped until the first web view opens;
// the "이동" menu's "로컬 대시보드…" then loads the module, which shows the surface page in the
// dashboard's web view and hears its messages; the OpenGL context the engine shares its own with
// is made then, not at start. The module is found beside the program, or in lib/tavrix/webviews
// of the prefix it is installed in.
#include "app/dashboard/DashboardRuntime.hpp"
#include "app/dashboard/TavrixDashboardHost.hpp"
#include "app/shell/StudioPageWindows.hpp"
#include "app/shell/TavrixWebViewModule.hpp"
#include "app/shell/TavrixWorkspaceCommands.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "webhost/WebHostTestKit.hpp"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavrix::WebViewModuleTests {
namespace {

namespace fs = std::filesystem;
using Page = StudioPageWindows::Page;

// Whether a file whose name holds `part` is mapped into this process.
bool mapped(const char* part) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return maps.readAll().contains(part);
}

class WebViewModuleTest : public test::StudioViewTest {};

TEST_F(WebViewModuleTest, TheEngineLoadsWithTheFirstWebView) {
    EXPECT_FALSE(mapped("libQt6WebEngineCore")) << "the program links no web engine";
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr) << "none made at start";
    TavrixWebViewModule::install(sandbox.dataRoot(), QStringLiteral(TAVRIX_WEBVIEWS_MODULE));
    ASSERT_TRUE(StudioPageWindows::webViews().pageHost);
    EXPECT_FALSE(TavrixWebViewModule::loaded());
    EXPECT_FALSE(mapped("libQt6WebEngineCore")) << "installing loads nothing";

    auto store = makeStore();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* bar = new QMenuBar(&window);
    column->setMenuBar(bar);
    TavrixWorkspaceCommands::install(*bar, *store);
    window.resize(400, 300);
    window.show();
    // The patterns window is no web view: it loads nothing.
    StudioPageWindows::open(Page::patternAuthoring, &window);
    QCoreApplication::processEvents();
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));

    const fs::path root = fs::canonical(sandbox.work()) / "checkout";
    WebHostTestKit::writeCheckoutMarkers(root);
    qputenv("TAVRIX_PROJECT_ROOT", QByteArray::fromStdString(root.string()));
    const AppPaths paths = AppPaths::resolve(std::nullopt, std::nullopt, false, std::nullopt);
    test::writeFile(
        paths.operationsSummaryJSON,
        R"({"pages":[{"id":"a","label_ko":"가","label_en":"A","path":"site/a.html"}],"managed_operations":[]})");
    test::writeFile(paths.applyReadyJSON, R"({"status":"ready","applyable_actions":[]})");
    test::writeFile(
        root / "site/a.html",
        "<!doctype html><html><body>표면<script>\n"
        "window.webkit.messageHandlers.tavrixDashboardBridge.postMessage({type: 'set-locale', locale: 'en'});\n"
        "</script></body></html>\n");
    QMenu* navigation = bar->findChild<QMenu*>(QStringLiteral("tavrix.menu.navigation"));
    ASSERT_NE(navigation, nullptr);
    for (auto* action : navigation->actions()) {
        if (action->text() == StudioPageWindows::title(Page::dashboard) + QStringLiteral("…")) action->trigger();
    }
    QCoreApplication::processEvents();
    auto* shown =
        window.findChild<QDialog*>(StudioPageWindows::identifier(Page::dashboard), Qt::FindDirectChildrenOnly);
    ASSERT_NE(shown, nullptr);
    auto* host = shown->findChild<TavrixDashboardHost*>(QLatin1String(TavrixDashboardHost::identifier));
    ASSERT_NE(host, nullptr);
    // The page ran its script in the engine and its message reached the runtime.
    ASSERT_TRUE(WebHostTestKit::waitFor(
        [host] { return host->runtime() && host->runtime()->locale() == DashboardLocale::en; }));
    EXPECT_TRUE(TavrixWebViewModule::loaded()) << TavrixWebViewModule::loadError().toStdString();
    EXPECT_TRUE(mapped("libQt6WebEngineCore"));
    EXPECT_NE(host->webView(), nullptr);
    EXPECT_EQ(host->surfaceState(), QString());
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr) << "made with the first web view";
    for (auto* dialog : window.findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly))
        delete dialog;
    qunsetenv("TAVRIX_PROJECT_ROOT");
}

// A module that cannot be loaded leaves the dashboard its observation and says so in the
// visualization window.
TEST_F(WebViewModuleTest, AMissingModuleIsNoWebViews) {
    StudioPageWindows::installWebViews({});
    TavrixWebViewModule::install(std::nullopt, QString::fromStdString((sandbox.work() / "none.so").string()));
    EXPECT_FALSE(StudioPageWindows::webViews().pageHost) << "no file, no web views";
    EXPECT_FALSE(StudioPageWindows::webViews().visualization);
}

// A module beside the program is the build tree's; without one, the program in <prefix>/bin
// loads <prefix>/lib/tavrix/webviews/tavrix-webviews.so.
TEST_F(WebViewModuleTest, TheModuleIsBesideTheProgramOrInThePrefixLibraryFolder) {
    const auto text = [](const fs::path& path) { return QString::fromStdString(path.string()); };
    const fs::path prefix = sandbox.work() / "prefix";
    const fs::path bin = test::makeDirectory(test::makeDirectory(prefix) / "bin");
    const fs::path installed = prefix / "lib" / "tavrix" / "webviews" / "tavrix-webviews.so";
    EXPECT_EQ(TavrixWebViewModule::pathFor(text(bin)), text(installed)) << "installed: nothing beside the program";
    test::writeFile(bin / "tavrix-webviews.so", "");
    EXPECT_EQ(TavrixWebViewModule::pathFor(text(bin)), text(bin / "tavrix-webviews.so")) << "the build tree's";
}

} // namespace
} // namespace tavrix::WebViewModuleTests
