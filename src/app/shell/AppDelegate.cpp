/*
 * Recovers a lost window and runs the shell's start and quit steps from a set of lifecycle
 * callbacks. Timed checks and activation go through a filter that gives up as soon as it finds
 * something on screen; a reopen request and the activation handler skip that filter and present
 * directly. Both routes end in presentWorkspaceIfNeeded, which prefers a window that exists to
 * creating one. The quit callbacks share two one-way flags, so they may arrive in either order or
 * repeat.
 */
#include "app/shell/AppDelegate.hpp"

#include "single_instance/SingleInstanceCoordinator.hpp"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

namespace tavrix {

namespace {

// A workspace candidate: an ordinary top-level window, not a tool panel, popup or
// always-on-top window.
bool isWorkspaceWindow(const QWidget* widget) {
    // Dialogs, tools and popups carry the Qt::Window bit too, so the whole type is compared
    // instead of testing that bit. Visibility is not asked: a hidden main window still qualifies
    // and is shown again rather than replaced.
    return widget->isWindow() && widget->windowType() == Qt::Window &&
           !widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void bringForward(QWidget* window) {
    // Clears the minimized bit alone, so a maximized or full-screen window comes back as it was.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// A dialog is a window of its own and can be visible while its parent is hidden; the search covers
// nested children as well.
bool hasAttachedSheet(const QWidget* window) {
    for (const QDialog* dialog : window->findChildren<QDialog*>()) {
        if (dialog->isVisible()) return true;
    }
    return false;
}

} // namespace

AppDelegate::AppDelegate(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

// The delegate owns the recovery window. The pointer reads null if the window has already been
// destroyed, and deleting null does nothing.
AppDelegate::~AppDelegate() { delete recoveryWindow_.data(); }

bool AppDelegate::applicationActive() const {
    if (options_.isApplicationActive) return options_.isApplicationActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void AppDelegate::applicationWillFinishLaunching() {
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) applicationDidBecomeActive();
    });
    // The activation connection above is made for fixture launches too; their checks run but
    // present nothing.
    if (options_.isFixtureLaunch || options_.coordinator == nullptr) return;
    // The coordinator outlives the delegate's use of it; the handler only reaches the
    // delegate through a guarded pointer.
    QPointer<AppDelegate> self(this);
    options_.coordinator->installActivationHandler([self] {
        if (self) self->presentWorkspaceIfNeeded();
    });
}

void AppDelegate::applicationDidFinishLaunching() {
    if (options_.isFixtureLaunch) return;
    for (const auto delay : options_.recoveryDelays) {
        QTimer::singleShot(delay, this, [this] { recoverMissingWorkspaceWithoutInterruptingInteraction(); });
    }
    if (options_.collaborators.updateController) options_.collaborators.updateController->startIfConfigured();
    if (options_.collaborators.supervisor) options_.collaborators.supervisor->startSupervisor();
}

void AppDelegate::applicationDidBecomeActive() {
    QMetaObject::invokeMethod(
        this, [this] { recoverMissingWorkspaceWithoutInterruptingInteraction(); }, Qt::QueuedConnection);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) presentWorkspaceIfNeeded();
    return true;
}

void AppDelegate::applicationShouldTerminate() {
    if (!options_.isFixtureLaunch) runShutdownSteps();
}

void AppDelegate::applicationWillStopWork() {
    if (!options_.isFixtureLaunch) stopServices();
}

void AppDelegate::applicationWillTerminate() {
    if (!options_.isFixtureLaunch) runShutdownSteps();
}

void AppDelegate::stopServices() {
    if (servicesStopped_) return;
    // Set before the calls, so a callback arriving while they run does not stop the services
    // twice.
    servicesStopped_ = true;
    const auto& c = options_.collaborators;
    if (c.monitor) c.monitor->stop();
    if (c.supervisor) c.supervisor->stopSupervisor();
}

void AppDelegate::runShutdownSteps() {
    if (shutdownStepsRun_) return;
    shutdownStepsRun_ = true;
    // What works is told to stop first; the session's close is the last record of the quit.
    stopServices();
    // If applicationWillStopWork ran earlier, the stop above returns at once and closing the
    // session is all that is left.
    if (options_.collaborators.sessionController) options_.collaborators.sessionController->closeSession();
}

void AppDelegate::presentWorkspaceIfNeeded() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (isWorkspaceWindow(widget)) {
            bringForward(widget);
            return;
        }
    }
    // Reached when no top-level window passed the filter: whatever is active, even a dialog, is
    // preferred to a new window.
    for (QWidget* candidate : {QApplication::activeWindow(), static_cast<QWidget*>(recoveryWindow_.data())}) {
        if (candidate != nullptr) {
            bringForward(candidate);
            return;
        }
    }
    if (!options_.makeRecoveryWindow) return;
    QMainWindow* window = options_.makeRecoveryWindow();
    window->setWindowTitle(QStringLiteral("Tavrix"));
    window->setMinimumSize(720, 560);
    // Fitted on its screen when it shows (StudioWindowPlacement::fitOnScreen).
    window->resize(1280, 800);
    recoveryWindow_ = window;
    bringForward(window);
}

void AppDelegate::recoverMissingWorkspaceWithoutInterruptingInteraction() {
    const bool fixture = options_.isFixtureLaunch;
    const bool active = applicationActive();
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isWindow()) continue;
        // Wider than the workspace filter: a visible window of any type ends the check, and a
        // minimized one is left as the user put it.
        if (widget->isVisible() || widget->isMinimized() || hasAttachedSheet(widget)) return;
    }
    if (active && !fixture) presentWorkspaceIfNeeded();
}

} // namespace tavrix
