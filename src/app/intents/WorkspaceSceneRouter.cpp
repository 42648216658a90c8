/*
 * Carries a request to open the primary window to the opener that the bridge supplies when shown.
 * Requests made before then set one flag, so three of them still open the window once.
 */
#include "app/intents/WorkspaceSceneRouter.hpp"

namespace tavrix {

WorkspaceSceneRouter& WorkspaceSceneRouter::shared() {
    static WorkspaceSceneRouter router;
    return router;
}

void WorkspaceSceneRouter::requestPrimaryWindow() {
    if (openPrimaryWindow) {
        openPrimaryWindow();
    } else {
        openPending = true;
    }
}

WorkspaceSceneBridge::WorkspaceSceneBridge(std::function<void()> openWindow, WorkspaceSceneRouter& router,
                                           QWidget* parent)
    : QWidget(parent), openWindow_(std::move(openWindow)), router_(router) {
    setObjectName(QStringLiteral("tavrix.shell.sceneBridge"));
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

void WorkspaceSceneBridge::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    router_.openPrimaryWindow = openWindow_;
    if (router_.openPending) {
        // Cleared before the call, so a show event that the opener itself causes does not open the
        // window a second time.
        router_.openPending = false;
        if (openWindow_) openWindow_();
    }
}

} // namespace tavrix
