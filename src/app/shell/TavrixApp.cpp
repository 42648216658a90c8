/*
 * Decides what one launch of the program does and, when it is to run, assembles the running
 * application. The constructor settles whether this is a fixture launch, launch() negotiates with
 * a possible running instance through the coordinator, and start() builds the delegate and the
 * first window. The outcomes that stop with an error leave their text in stopMessage_, which
 * showStartupStoppedDialog() later reads. The coordinator is owned here and lent to the delegate
 * as a raw pointer, so it has to outlive the delegate.
 */
#include "app/shell/TavrixApp.hpp"

#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/shell/TavrixAppLaunchSurface.hpp"
#include "app/shell/TavrixPrimaryWindow.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "single_instance/SecureInstancePath.hpp"
#include "single_instance/SingleInstanceCoordinator.hpp"
#include "single_instance/UnixSocketActivationChannel.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <iostream>
#include <unistd.h>

namespace tavrix {

// Lock folder, socket folder and data root all derive from the one environment passed in, so
// launches with equal environments meet at the same instance. The fallback folder lies inside the
// data root.
std::unique_ptr<SingleInstanceCoordinator> TavrixApp::makeCoordinator(const Environment& environment) {
    SingleInstanceCoordinator::Options options;
    const auto dataRoot = NativeRuntimeDataRoot::tavrixRoot(environment);
    const auto fallback = dataRoot / SecureInstancePath::instanceFolderName;
    options.channel = std::make_unique<UnixSocketActivationChannel>(
        UnixSocketActivationChannel::folderFor(environment, fallback), ::getuid(), dataRoot);
    // The environment is captured by value because the coordinator keeps this provider after the
    // caller's reference may be gone.
    options.instanceDirectoryProvider = [environment] {
        return SecureInstancePath::applicationSupportInstanceDirectory(environment);
    };
    // Work is queued to the application object's thread and runs from its event loop, not inside
    // the caller. With no application object the work is dropped.
    options.mainQueue = [](std::function<void()> work) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
        }
    };
    return std::make_unique<SingleInstanceCoordinator>(std::move(options));
}

// The parameter has been moved from by the time the body runs, so everything below reads options_.
// The surface is resolved first because it can turn this into a fixture launch, for which no
// default coordinator is made; one handed in is kept either way.
TavrixApp::TavrixApp(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    testSurface_ = TavrixTestSurface::resolve(options_.environment, options_.testDataRoot);
    if (testSurface_) options_.isFixtureLaunch = true;
    coordinator_ = std::move(options_.coordinator);
    if (!coordinator_ && !options_.isFixtureLaunch) coordinator_ = makeCoordinator(options_.environment);
}

// The delegate holds a raw pointer to the coordinator and is deleted here, in the body, before the
// coordinator_ member is destroyed. The two QPointers are null if their widgets are already gone,
// and deleting null does nothing.
TavrixApp::~TavrixApp() {
    delete stopDialog_.data();
    delete delegate_;
    delete primary_.data();
}

TavrixApp::LaunchOutcome TavrixApp::launch() {
    if (options_.isFixtureLaunch) return LaunchOutcome::run;
    auto disposition = coordinator_->claimApplicationInstance();
    // The intent goes out before any plain activation. No reply at all falls through to the
    // activation below, where this launch may still be promoted to primary and then submit the
    // intent itself in start(). A reply that does not decode ends the launch as notDelivered.
    if (disposition == SingleInstanceLaunchDisposition::secondary && options_.intent) {
        if (const auto reply = coordinator_->postIntent(TavrixIntents::encodeLine(*options_.intent))) {
            if (const auto requestID = TavrixIntents::decodeReply(*reply)) {
                std::cout << TavrixIntents::acceptedDialog(*requestID) << std::endl;
                return LaunchOutcome::handedOver;
            }
            stopMessage_ = intentNotAcceptedMessage;
            std::cerr << stopMessage_ << std::endl;
            return LaunchOutcome::notDelivered;
        }
    }
    if (disposition == SingleInstanceLaunchDisposition::secondary) {
        // The call can change the disposition, which is why it is tested again here and why the
        // primary case below is a separate check: a promoted launch continues there like one that
        // claimed the lock at once.
        disposition = coordinator_->signalPrimaryActivationAndAttemptPromotion();
        if (disposition == SingleInstanceLaunchDisposition::secondary) {
            if (options_.intent) {
                // The primary came forward but took no request.
                stopMessage_ = intentNotAcceptedMessage;
                std::cerr << stopMessage_ << std::endl;
                return LaunchOutcome::notDelivered;
            }
            if (coordinator_->lastActivationDelivered()) return LaunchOutcome::handedOver;
            stopMessage_ = handOverFailedMessage;
            std::cerr << stopMessage_ << std::endl;
            return LaunchOutcome::notDelivered;
        }
    }
    if (disposition == SingleInstanceLaunchDisposition::primary) {
        installIntentHandler();
        return LaunchOutcome::run;
    }
    // Reached by a failed claim, and also when the promotion attempt itself ends in failure.
    stopMessage_ = SingleInstanceCoordinator::fixedFailureMessage;
    std::cerr << stopMessage_ << std::endl;
    return LaunchOutcome::blocked;
}

bool TavrixApp::showStartupStoppedDialog() {
    // The message is empty after run or handedOver, so those outcomes never show a dialog.
    if (stopMessage_.empty()) return false;
    const bool show =
        options_.showsStartupStoppedDialog.value_or(QGuiApplication::platformName() != QLatin1String("offscreen") &&
                                                    QGuiApplication::platformName() != QLatin1String("minimal"));
    if (!show) return false;
    // A second call reopens the same box while it exists, so the quit connection is made once per
    // box.
    if (!stopDialog_) {
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tavrix"),
                                    QString::fromUtf8(stopMessage_.data(), static_cast<qsizetype>(stopMessage_.size())),
                                    QMessageBox::Ok);
        box->setObjectName(QString::fromLatin1(startupStoppedDialogIdentifier));
        box->setEscapeButton(QMessageBox::Ok);
        // Dismissing it ends the process; so does SIGTERM or SIGINT, since the event loop runs.
        connect(box, &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        stopDialog_ = box;
    }
    stopDialog_->open();
    return true;
}

// The handler captures nothing of this object. A line that does not decode is answered with an
// empty string and never reaches the router.
void TavrixApp::installIntentHandler() {
    coordinator_->installIntentHandler([](const std::string& line) -> std::string {
        const auto request = TavrixIntents::decodeLine(line);
        if (!request) return {};
        return TavrixIntents::encodeReply(TavrixAppIntentRouter::shared().submit(*request).requestID);
    });
}

std::function<void()> TavrixApp::dashboardStartupRetry() const {
    if (options_.isFixtureLaunch) return {};
    return options_.retryStartupChecks;
}

// A normal launch hands out the root view's maker itself. A fixture launch wraps it in a function
// that gathers the surface options anew for each window; it captures this, so it must not be
// called after the application object is gone.
std::function<QWidget*()> TavrixApp::windowContent() {
    if (!testSurface_) return options_.makeRootContent;
    return [this] {
        TavrixAppLaunchSurface::Options surfaceOptions;
        surfaceOptions.probe.testDataRoot = options_.testDataRoot;
        surfaceOptions.retryStartupChecks = dashboardStartupRetry();
        surfaceOptions.toolReviewPage = options_.toolReviewPage;
        return TavrixAppLaunchSurface::make(testSurface_, options_.makeRootContent, std::move(surfaceOptions));
    };
}

void TavrixApp::openPrimaryWindow() {
    // primary_ turns null when its window is destroyed, so the next call builds a fresh window and
    // adds the menus to it; otherwise the existing one is brought forward.
    if (!primary_) {
        primary_ = new TavrixPrimaryWindow(
            QString::fromLatin1(TavrixPrimaryWindow::primaryIdentifier), [this] { openPrimaryWindow(); },
            windowContent());
        if (!options_.isFixtureLaunch && options_.installMenus) options_.installMenus(*primary_);
    }
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    primary_->setWindowState(primary_->windowState() & ~Qt::WindowMinimized);
    primary_->show();
    primary_->raise();
    primary_->activateWindow();
}

// Call once: the delegate's options are moved out of options_, and a second call would replace
// delegate_ without deleting the first.
void TavrixApp::start() {
    AppDelegate::Options delegateOptions = std::move(options_.delegateOptions);
    // These three fields overwrite whatever the caller put into delegateOptions, while a recovery
    // window maker given there is kept.
    delegateOptions.isFixtureLaunch = options_.isFixtureLaunch;
    delegateOptions.collaborators = options_.collaborators;
    delegateOptions.coordinator = coordinator_.get();
    if (!delegateOptions.makeRecoveryWindow) {
        delegateOptions.makeRecoveryWindow = [this] {
            return new TavrixPrimaryWindow(
                QString::fromLatin1(TavrixPrimaryWindow::recoveryIdentifier), [this] { openPrimaryWindow(); },
                windowContent());
        };
    }
    delegate_ = new AppDelegate(std::move(delegateOptions));
    // The application really quits (its last window closed, a quit request, SIGTERM or SIGINT):
    // closing one window while another keeps the process alive is not quitting.
    // With the quit's bound installed, its steps come first: the services stop with the other
    // workers, and the session's close is one of the last records, before the waits are cut.
    QuitBound::onQuit(*delegate_, QuitBound::Step::stopWork,
                      [delegate = delegate_] { delegate->applicationWillStopWork(); });
    QuitBound::onQuit(*delegate_, QuitBound::Step::lastRecord,
                      [delegate = delegate_] { delegate->applicationWillTerminate(); });
    // The same method is also registered as the lastRecord step above, so a quit can reach it by
    // both routes.
    connect(qApp, &QCoreApplication::aboutToQuit, delegate_, &AppDelegate::applicationWillTerminate);
    // The order matters: the delegate prepares first, then the window appears, and the finishing
    // step runs with a window already there.
    delegate_->applicationWillFinishLaunching();
    openPrimaryWindow();
    delegate_->applicationDidFinishLaunching();
    if (options_.isFixtureLaunch) return;
    auto& router = TavrixAppIntentRouter::shared();
    // Set before the submit below, so this launch's own intent is logged too. It captures nothing,
    // because the shared router may keep it longer than this object lives.
    router.onReceipt = [](const TavrixAppIntentRouter::Receipt& receipt) {
        std::cerr << "[Tavrix] intent receipt " << receipt.sequence << " " << receipt.requestID << " "
                  << rawValue(receipt.status) << " " << rawValue(receipt.verification) << " "
                  << TavrixIntents::encodeLine(receipt.request) << std::endl;
    };
    if (options_.intent) {
        const auto receipt = router.submit(*options_.intent);
        std::cout << TavrixIntents::acceptedDialog(receipt.requestID) << std::endl;
    }
}

TavrixPrimaryWindow* TavrixApp::primaryWindow() const { return primary_; }

} // namespace tavrix
