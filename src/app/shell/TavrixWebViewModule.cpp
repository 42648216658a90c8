/*
 * Puts off loading a shared library until a web view is first asked for. install records the path
 * and data root in one process-wide state and hands over two makers; whichever is called first
 * loads the library through ready, and later calls reuse that outcome. loaded and loadError read
 * the same state.
 */
#include "app/shell/TavrixWebViewModule.hpp"

#include "app/shell/StudioPageWindows.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <spdlog/spdlog.h>
#include <utility>

namespace tavrix::TavrixWebViewModule {

namespace {

namespace fs = std::filesystem;

// The module's one entry: fills `views` with its makers over the visualization data root.
using MakeWebViews = void (*)(const std::optional<fs::path>* dataRoot, StudioPageWindows::WebViews* views);

struct Module {
    QString path;
    std::optional<fs::path> dataRoot;
    // Set before the load is attempted, so a failure is final for this process.
    bool tried = false;
    StudioPageWindows::WebViews views;
    QString error;
};

Module& module() {
    static Module state;
    return state;
}

// Loads the module on first use; whether its makers are there.
bool ready() {
    Module& m = module();
    // exchange returns the old value: the first call sees false and goes on to load, later calls
    // answer from the makers.
    if (std::exchange(m.tried, true)) return m.views.pageHost && m.views.visualization;
    QLibrary library(m.path);
    const auto make = reinterpret_cast<MakeWebViews>(library.resolve("tavrixMakeWebViews"));
    if (make == nullptr) {
        m.error = library.errorString();
        spdlog::warn("the web views could not be loaded from {}: {}", m.path.toStdString(), m.error.toStdString());
        return false;
    }
    // The root is passed by address, which stays valid because the state is static.
    make(&m.dataRoot, &m.views); // the library stays loaded for the life of the process
    // One missing maker fails both views.
    if (!m.views.pageHost || !m.views.visualization) m.error = QStringLiteral("the module made no web views");
    return m.error.isEmpty();
}

} // namespace

// For "/opt/x/bin" the fallback is "/opt/x/lib/tavrix/webviews/tavrix-webviews.so", returned
// without checking that it exists; install checks.
QString pathFor(const QString& programDirectory) {
    const QDir program(programDirectory);
    const QString beside = program.filePath(QStringLiteral("tavrix-webviews.so"));
    if (QFileInfo::exists(beside)) return beside;
    return QDir::cleanPath(program.filePath(QStringLiteral("../lib/tavrix/webviews/tavrix-webviews.so")));
}

QString defaultPath() { return pathFor(QCoreApplication::applicationDirPath()); }

void install(const std::optional<fs::path>& dataRoot, const QString& modulePath) {
    if (!QFileInfo::exists(modulePath)) return;
    module().path = modulePath;
    module().dataRoot = dataRoot;
    StudioPageWindows::WebViews views;
    views.pageHost = []() -> WebPageHost* { return ready() ? module().views.pageHost() : nullptr; };
    views.visualization = []() -> QWidget* {
        if (ready()) return module().views.visualization();
        auto* notice =
            new QLabel(QStringLiteral("웹 보기를 불러오지 못해 시각화를 보여 줄 수 없습니다: ") + loadError());
        notice->setObjectName(QStringLiteral("tavrix.window.visualization.unavailable"));
        notice->setAlignment(Qt::AlignCenter);
        notice->setWordWrap(true);
        return notice;
    };
    StudioPageWindows::installWebViews(std::move(views));
}

// The error is also empty before any attempt, so tried is what tells "not yet" from "loaded".
bool loaded() { return module().tried && module().error.isEmpty(); }

QString loadError() { return module().error; }

} // namespace tavrix::TavrixWebViewModule
