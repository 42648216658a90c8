// Tavrix: process entry.
#include "shell/NativeSessionContinuityRuntimeAdapter.hpp"
#include "shell/TavrixSessionContinuityController.hpp"
#include "shell/SignalQuitPipe.hpp"
#include "shell/TavrixApp.hpp"
#include "shell/TavrixRuntimeIsolation.hpp"

#include <QApplication>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // An unsafe test data root stops here, before any window or lock.
    const auto& testDataRoot = tavrix::TavrixRuntimeIsolation::testDataRoot();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavrix"));
    QApplication::setDesktopFileName(QStringLiteral("tavrix"));

    tavrix::SignalQuitPipe quitPipe;
    tavrix::TavrixApp::Options options;
    options.environment = tavrix::processEnvironment();
    options.testDataRoot = testDataRoot;
    // The continuity session lives in the user's own data root, whatever test root is chosen;
    // the quit steps close it once.
    options.collaborators.sessionController = tavrix::makeSessionContinuityController();
    tavrix::TavrixApp shell(std::move(options));
    switch (shell.launch()) {
    case tavrix::TavrixApp::LaunchOutcome::handedOver:
        return EXIT_SUCCESS;
    case tavrix::TavrixApp::LaunchOutcome::notDelivered:
    case tavrix::TavrixApp::LaunchOutcome::blocked:
        // The message is on standard error; on a real display a dialog shows it until it is
        // dismissed or a quit signal arrives.
        if (shell.showStartupStoppedDialog()) (void)QApplication::exec();
        return EXIT_FAILURE;
    case tavrix::TavrixApp::LaunchOutcome::run:
        break;
    }
    shell.start();
    return QApplication::exec();
}
