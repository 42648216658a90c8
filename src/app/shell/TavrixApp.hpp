#pragma once
// The application object: reads the validated test data root, claims the per-user instance
// on normal launches, and builds the delegate and the primary window.
//   primary:   runs;
//   secondary: asks the running primary to come forward and gives it a short chance to hand
//              over a lock being released; still secondary -> ends with success once the
//              primary has taken the activation, else with handOverFailedMessage on standard
//              error and a failure status (a launch that reached nobody must not look handled);
//   failure:   "Tavrix startup blocked: ..." on standard error (and in a dialog on a real
//              display), ends with a failure status. Two full instances on one data root
//              would overwrite each other's files, so a start that cannot verify the lock stops.

#include "shell/AppDelegate.hpp"
#include "shell/ShellCollaborators.hpp"

#include "SingleInstanceCoordinator.hpp"

#include "foundation/Environment.hpp"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrix {

class TavrixPrimaryWindow;

class TavrixApp : public QObject {
    Q_OBJECT
public:
    enum class LaunchOutcome { run, handedOver, notDelivered, blocked };

    static constexpr std::string_view handOverFailedMessage =
        "Tavrix startup stopped: another Tavrix instance holds the instance lock but did not answer the activation request.";

    struct Options {
        Environment environment;
        std::optional<std::filesystem::path> testDataRoot;
        // Set by the fixture surfaces; a fixture launch never touches the instance lock.
        bool isFixtureLaunch = false;
        ShellCollaborators collaborators;
        // Default: the per-user lock and socket derived from `environment`.
        std::unique_ptr<SingleInstanceCoordinator> coordinator;
        AppDelegate::Options delegateOptions;
    };

    explicit TavrixApp(Options options, QObject* parent = nullptr);
    ~TavrixApp() override;

    // Claims the instance and decides what this launch does.
    [[nodiscard]] LaunchOutcome launch();
    // Shows the primary window and runs the delegate's launch steps; call after launch() == run.
    void start();

    [[nodiscard]] TavrixPrimaryWindow* primaryWindow() const;
    [[nodiscard]] AppDelegate* delegate() const { return delegate_; }
    [[nodiscard]] SingleInstanceCoordinator* coordinator() const { return coordinator_.get(); }

    [[nodiscard]] static std::unique_ptr<SingleInstanceCoordinator> makeCoordinator(const Environment& environment);

private:
    void openPrimaryWindow();

    Options options_;
    std::unique_ptr<SingleInstanceCoordinator> coordinator_;
    AppDelegate* delegate_ = nullptr;
    QPointer<TavrixPrimaryWindow> primary_;
};

} // namespace tavrix
