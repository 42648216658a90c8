#pragma once
// The application object: reads the validated test data root, claims the per-user instance
// on normal launches, and builds the delegate and the primary window.
//   primary:   runs;
//   secondary: asks the running primary to come forward and gives it a short chance to hand
//              over a lock being released; still secondary -> ends with success once the
//              primary has taken the activation, else with handOverFailedMessage on standard
//              error and a failure status (a launch that reached nobody must not look handled);
//   failure:   "Tavrix startup blocked: ..." on standard error, ends with a failure status.
//              Two full instances on one data root would overwrite each other's files, so a
//              start that cannot verify the lock stops.
// A launch carrying an intent (--open-page, --open-settings) sends it, as a secondary, to the
// primary as one intent line and prints the acceptance with the primary's request id
// ("handedOver"); a primary that takes nothing is "notDelivered". As the primary it submits
// the intent to its own router once its window is up. The primary answers intent lines from
// later launches through the same router.
// "TAVRIX_TEST_SURFACE" with a validated test data root makes this a fixture launch
// (TavrixTestSurface): no lock, no activation, and the fixture surface as window content.
// A launch that stops with a message also shows it in a dialog on a real display. The dialog
// is opened before the event loop runs and the caller then runs the loop, so dismissing it,
// SIGTERM and SIGINT all end the process the same way.

#include "app/intents/TavrixAppIntents.hpp"
#include "app/shell/AppDelegate.hpp"
#include "app/shell/ShellCollaborators.hpp"
#include "app/shell/TavrixTestSurface.hpp"
#include "app/tools/ToolLifecyclePanel.hpp"
#include "runtime/foundation/Environment.hpp"
#include "single_instance/SingleInstanceCoordinator.hpp"

#include <QDialog>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrix {

class TavrixPrimaryWindow;

class TavrixApp : public QObject {
    Q_OBJECT
  public:
    enum class LaunchOutcome { run, handedOver, notDelivered, blocked };

    static constexpr const char* startupStoppedDialogIdentifier = "tavrix.shell.startupStopped";
    static constexpr std::string_view handOverFailedMessage =
        "Tavrix startup stopped: another Tavrix instance holds the instance lock but did not answer the activation "
        "request.";
    static constexpr std::string_view intentNotAcceptedMessage =
        "Tavrix: the running Tavrix instance did not accept the request.";

    struct Options {
        Environment environment;
        std::optional<std::filesystem::path> testDataRoot;
        // A fixture launch never touches the instance lock; also set when `environment` and
        // `testDataRoot` resolve to a fixture surface.
        bool isFixtureLaunch = false;
        // The request given on the command line.
        std::optional<TavrixIntentRequest> intent;
        ShellCollaborators collaborators;
        // The start-up controller's re-check (its retryStartupChecks), run when a dashboard page
        // asks to diagnose and recover; never handed on at a fixture launch.
        std::function<void()> retryStartupChecks;
        // Builds the content of each workspace window (the root view); absent: a placeholder.
        std::function<QWidget*()> makeRootContent;
        // The agent workflow page of the tool lifecycle fixture surface's review step.
        ToolLifecyclePanel::WorkflowReviewPage toolReviewPage;
        // Adds the menu bar's commands to each workspace window; never called on a fixture launch.
        std::function<void(QMainWindow&)> installMenus;
        // Default: the per-user lock and socket derived from `environment`.
        std::unique_ptr<SingleInstanceCoordinator> coordinator;
        AppDelegate::Options delegateOptions;
        // Whether a stopped start shows its message in a dialog; default: on a real display
        // (not the offscreen or minimal platform).
        std::optional<bool> showsStartupStoppedDialog;
    };

    explicit TavrixApp(Options options, QObject* parent = nullptr);
    ~TavrixApp() override;

    // Claims the instance and decides what this launch does.
    [[nodiscard]] LaunchOutcome launch();
    // Shows the primary window and runs the delegate's launch steps; call after launch() == run.
    void start();
    // After launch() == notDelivered or blocked: opens the dialog with the message and returns
    // true when one is shown (then run the event loop; it ends when the dialog is dismissed or
    // on SIGTERM/SIGINT); false when there is nothing to show.
    [[nodiscard]] bool showStartupStoppedDialog();

    [[nodiscard]] TavrixPrimaryWindow* primaryWindow() const;
    [[nodiscard]] AppDelegate* delegate() const { return delegate_; }
    [[nodiscard]] SingleInstanceCoordinator* coordinator() const { return coordinator_.get(); }
    [[nodiscard]] QDialog* startupStoppedDialog() const { return stopDialog_; }
    [[nodiscard]] const std::optional<TavrixTestSurface>& testSurface() const { return testSurface_; }
    [[nodiscard]] bool isFixtureLaunch() const { return options_.isFixtureLaunch; }
    // What the dashboard's diagnosis runs besides the renderer rerun: the start-up re-check on a
    // normal launch, nothing on a fixture launch (no start-up check runs there).
    [[nodiscard]] std::function<void()> dashboardStartupRetry() const;

    [[nodiscard]] static std::unique_ptr<SingleInstanceCoordinator> makeCoordinator(const Environment& environment);

  private:
    void openPrimaryWindow();
    [[nodiscard]] std::function<QWidget*()> windowContent();
    void installIntentHandler();

    std::optional<TavrixTestSurface> testSurface_;
    Options options_;
    std::unique_ptr<SingleInstanceCoordinator> coordinator_;
    AppDelegate* delegate_ = nullptr;
    QPointer<TavrixPrimaryWindow> primary_;
    std::string_view stopMessage_;
    QPointer<QDialog> stopDialog_;
};

} // namespace tavrix
