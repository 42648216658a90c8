// Tavrix: process entry.
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/intents/TavrixAppIntents.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/monitor/TavrixRuntimeClient.hpp"
#include "app/onboarding/TavrixBootstrapDialogueView.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/shell/NativeSessionContinuityRuntimeAdapter.hpp"
#include "app/shell/RootView.hpp"
#include "app/shell/SignalQuitPipe.hpp"
#include "app/shell/TavrixAlwaysOnBootstrapSupervisor.hpp"
#include "app/shell/TavrixApp.hpp"
#include "app/shell/TavrixQtTranslations.hpp"
#include "app/shell/TavrixRuntimeMonitor.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "app/shell/TavrixWebViewModule.hpp"
#include "app/shell/TavrixWorkspaceCommands.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/frame/StudioPanelMemory.hpp"
#include "app/studio/frame/TavrixStudioMainView.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/update/AutoUpdateManager.hpp"
#include "app/update/TavrixServerUpdateController.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/settings/ModelSettings.hpp"

#include <QApplication>
#include <QMenuBar>
#include <QThreadPool>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <malloc.h>
#include <spdlog/cfg/env.h>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // The log's level from SPDLOG_LEVEL (spdlog's own variable; info when it is not set): debug
    // adds the lines a script that drives the window waits for (ShownLog).
    spdlog::cfg::load_env_levels();
    // Large blocks come from and go back to the system directly, and free memory at the heap's top is
    // returned beyond this small amount: glibc otherwise raises both limits to the largest block
    // ever freed, and the buffers of building a window stay resident in the heap after it.
    constexpr int kDirectBlockBytes = 128 * 1024;
    (void)::mallopt(M_MMAP_THRESHOLD, kDirectBlockBytes);
    (void)::mallopt(M_TRIM_THRESHOLD, kDirectBlockBytes);
    // --help and --version answer on standard output and end here, before any display is needed.
    if (const auto information =
            tavrix::TavrixIntents::informationRequest(std::vector<std::string>(argv, argv + argc), TAVRIX_VERSION)) {
        std::cout << *information << std::flush;
        return EXIT_SUCCESS;
    }
    // An option nobody knows is a mistake worth saying, not something to start anyway.
    if (const auto unknown = tavrix::TavrixIntents::unknownOption(std::vector<std::string>(argv + 1, argv + argc))) {
        std::cerr << "Tavrix: unknown option " << *unknown << "\n\n"
                  << tavrix::TavrixIntents::informationRequest({argv[0], "--help"}, TAVRIX_VERSION).value_or("")
                  << std::flush;
        return 2;
    }
    // An unsafe test data root stops here, before any window or lock.
    const auto& testDataRoot = tavrix::TavrixRuntimeIsolation::testDataRoot();
    // An intent with a value outside its list stops here, before anything is sent.
    const auto commandLine = tavrix::TavrixIntents::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.refusal) {
        std::cerr << *commandLine.refusal << std::endl;
        return EXIT_FAILURE;
    }

    // No OpenGL context is shared from the start: the web views, loaded only when one first opens,
    // make the one they share then, so neither the engine nor an OpenGL driver is loaded at start.
    QApplication application(argc, argv);
    // First at aboutToQuit: every worker's lock wait ends, and the process is gone within the bound.
    tavrix::QuitBound::install(application);
    QApplication::setApplicationName(QStringLiteral("Tavrix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavrix"));
    QApplication::setDesktopFileName(QStringLiteral("tavrix"));
    // Qt's own buttons and dialogs speak Korean too; read once here, before any window.
    (void)tavrix::TavrixQtTranslations::install(application);
    tavrix::TavrixWebViewModule::install(testDataRoot);

    tavrix::SignalQuitPipe quitPipe;
    tavrix::TavrixApp::Options options;
    options.environment = tavrix::processEnvironment();
    options.testDataRoot = testDataRoot;
    options.intent = commandLine.request;
    // The continuity session lives in the user's own data root, whatever test root is chosen;
    // the quit steps close it once.
    auto sessionController = tavrix::makeSessionContinuityController();
    options.collaborators.sessionController = sessionController;
    // The runtime client reads the SDK runtime shipped with this build from the user's data root,
    // and the model settings from the file the settings screens edit.
    tavrix::TavrixRuntimeClient::Options clientOptions;
    clientOptions.modelSettingsFile = tavrix::ModelSettings::defaultFile(
        testDataRoot ? &*testDataRoot : nullptr, tavrix::TavrixRuntimeIsolation::applicationSupportRoot());
    // Paths the Studio resolves once, here before any window rather than on the GUI thread later.
    (void)tavrix::TavrixStudioStore::defaultStrategySkillURL();
    // One SDK installer: the client reads its status, and the onboarding dialogue offers its
    // installation on the person's confirmation.
    auto sdkInstaller = std::make_shared<tavrix::NativeSDKRuntimeInstaller>();
    auto client = std::make_shared<tavrix::TavrixRuntimeClient>(sdkInstaller, std::move(clientOptions));
    options.collaborators.client = client;
    // Refreshes its picture of the runtime every 30 s while the runtime is ready, off the GUI
    // thread, handing each refresh to the runtime's automatic monitor cycle.
    options.collaborators.monitor = std::make_shared<tavrix::TavrixRuntimeMonitor>(
        tavrix::TavrixRuntimeMonitor::Options{client, nullptr, std::chrono::seconds(30), {}});
    // Observes and saves the bootstrap state every 35 s while the application runs.
    options.collaborators.supervisor = tavrix::TavrixAlwaysOnBootstrapSupervisor::shared();
    // The server update controller (also the settings hub's): the shell starts it once, and it
    // does nothing in a build without update configuration. It lives for the whole process.
    options.collaborators.updateController = std::shared_ptr<tavrix::ServerUpdateController>(
        &tavrix::TavrixServerUpdateController::shared(), [](tavrix::ServerUpdateController*) {});
    // The one start-up controller; every workspace window's root view follows it. Its host step
    // names the installed AI hosts.
    tavrix::NativeAppRuntimeController appRuntime(tavrix::NativeAppRuntimeController::defaultSteps(
        options.collaborators.client, sessionController, &tavrix::NativeAppRuntimeController::inspectInstalledHosts));
    // A dashboard page's diagnosis runs the start-up check again (never the auto update).
    options.retryStartupChecks = [&appRuntime] { appRuntime.retryStartupChecks(); };
    auto monitor = options.collaborators.monitor;
    options.makeRootContent = [&appRuntime, monitor, sdkInstaller]() -> QWidget* {
        return new tavrix::RootView(
            appRuntime, monitor,
            [&appRuntime]() -> QWidget* {
                // Built each time the Studio is shown; it re-checks today's SDK authority on
                // entering the orient screen. The side panels open as the person left them.
                static const bool remembered = [] {
                    tavrix::StudioPanelMemory::attach(tavrix::TavrixStudioStore::shared().navigation(),
                                                      tavrix::TavrixUserDefaults::standard());
                    return true;
                }();
                (void)remembered;
                return new tavrix::TavrixStudioMainView(tavrix::TavrixStudioStore::shared(), appRuntime,
                                                        tavrix::TavrixThemeManager::shared());
            },
            [sdkInstaller]() -> QWidget* {
                // Entering the Studio from here runs the start-up checks again; with the SDK
                // runtime installed they end ready, and the next start opens the Studio.
                tavrix::BootstrapDialogueController::Inspections dialogue;
                dialogue.sdkRuntime = tavrix::BootstrapSDKRuntime::over(sdkInstaller);
                return new tavrix::OnboardingView({}, tavrix::TavrixUserDefaults::standard(), std::move(dialogue));
            });
    };
    options.toolReviewPage = {&tavrix::StudioAgentRestoreView::makeReviewPage,
                              &tavrix::StudioAgentRestoreView::withdrawReviewPage};
    // The workspace menus and the update menu over the local release check (made with the first
    // window's menus; it reads the local release manifest once then).
    options.installMenus = [](QMainWindow& window) {
        tavrix::TavrixWorkspaceCommands::install(*window.menuBar(), tavrix::TavrixStudioStore::shared());
        tavrix::ServerUpdateCommands::install(*window.menuBar(), tavrix::AutoUpdateManager::shared());
    };
    tavrix::TavrixApp shell(std::move(options));
    // Work still running on the shared pool when main returns may read tables of static storage
    // and the objects above; it finishes (its stop tokens are tripped on quit) before any of them
    // is destroyed. Work still running when the quit's bound is spent, here or in an earlier
    // drain, keeps them all: the process ends without destructors.
    struct SharedPoolDrain {
        ~SharedPoolDrain() {
            // The user defaults written behind are on disk before the process can end.
            tavrix::TavrixUserDefaults::standard().finishWrites();
            if (!tavrix::QuitBound::drain(*QThreadPool::globalInstance()) || tavrix::QuitBound::cutShort()) {
                std::cout.flush();
                std::cerr.flush();
                std::_Exit(EXIT_SUCCESS);
            }
        }
    } sharedPoolDrain;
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
