#include "app/webhost/TavrixWebViews.hpp"

#include "app/shell/StudioPageWindows.hpp"
#include "app/visualize/VisualizeScreen.hpp"
#include "app/webhost/WebEnginePageHost.hpp"

#include <QCoreApplication>
#include <QOpenGLContext>

// Qt GUI's setter of the context every shared one shares with; exported, not in a public header.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace tavrix::TavrixWebViews {

namespace {

// The engine composes its pages in contexts shared with one application-wide context. A program
// that sets Qt::AA_ShareOpenGLContexts before its application gets that context at start (and
// with it the OpenGL driver); the web views make it here instead, when they are first wanted.
void shareOpenGLContexts() {
    if (QOpenGLContext::globalShareContext() != nullptr) return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    (void)context->create(); // without OpenGL the engine composes in software
    qt_gl_set_global_share_context(context);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace

StudioPageWindows::WebViews make(const std::optional<std::filesystem::path>& dataRoot) {
    shareOpenGLContexts();
    WebEnginePageHost::prepareEngine();
    StudioPageWindows::WebViews views;
    views.pageHost = []() -> WebPageHost* { return new WebEnginePageHost; };
    views.visualization = [dataRoot]() -> QWidget* {
        return new VisualizeScreen(
            NativeVisualizationClientAdapter{std::make_shared<const NativeVisualizationRuntime>(dataRoot)});
    };
    return views;
}

void install(const std::optional<std::filesystem::path>& dataRoot) {
    StudioPageWindows::installWebViews(make(dataRoot));
}

} // namespace tavrix::TavrixWebViews

void tavrixMakeWebViews(const std::optional<std::filesystem::path>* dataRoot,
                        tavrix::StudioPageWindows::WebViews* views) {
    *views = tavrix::TavrixWebViews::make(*dataRoot);
}
