#pragma once
// The primary window's content: the bootstrap gate over the runtime start-up controller.
//
// RootView: when it first comes on screen it hands the controller's current state to the
// monitor and only then starts the controller; every later state change goes to the monitor
// too. The gate follows the controller's state and detail.
//
// NativeBootstrapGateView (a QStackedWidget) shows exactly one screen:
//   starting states (cold_start .. checking)   start-up progress ("tavrix.gate.progress.starting")
//   ready, splash not finished                 a second progress view ("tavrix.gate.progress.ready"),
//                                              which plays its own sequence from the start
//   ready, splash finished                     the Studio, faded in over 350 ms
//   degraded                                   onboarding
//   blocked                                    the recovery view with the detail and retry
// The five starting states share one progress view, so moving between them keeps its running
// sequence. The splash is finished by the first progress sequence that completes, and stays so
// for the life of the gate. Screens are built when shown and dropped when left.
//
// Entering the Studio from onboarding (an OnboardingView's readyForToday) runs the start-up
// checks again through `retry`. Should they end in `degraded` once more, the gate shows the
// Studio in its place for the rest of its life, as the person chose to enter; `checking` and
// `blocked` keep their screens. A new gate starts with onboarding again.

#include "app/shell/RuntimeStartupView.hpp"
#include "app/shell/SessionContinuityRuntime.hpp"

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <memory>

namespace tavrix {

class NativeAppRuntimeController;
class TavrixAppMonitor;

class NativeBootstrapGateView : public QStackedWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.gate";
    static constexpr const char* startingProgressIdentifier = "tavrix.gate.progress.starting";
    static constexpr const char* readyProgressIdentifier = "tavrix.gate.progress.ready";
    static constexpr int fadeMilliseconds = 350;

    enum class Screen { startingProgress, readyProgress, studio, onboarding, recovery };

    using Builder = std::function<QWidget*()>;
    NativeBootstrapGateView(std::function<void()> retry, Builder studio, Builder onboarding, QWidget* parent = nullptr);

    void setState(ShellBootstrapState state, const QString& detail);
    [[nodiscard]] Screen screen() const { return screen_; }
    [[nodiscard]] bool isSplashFinished() const { return isSplashFinished_; }
    [[nodiscard]] bool hasEnteredFromOnboarding() const { return enteredFromOnboarding_; }
    // Pace of the progress views built from now on (tests run them fast).
    void setProgressTiming(RuntimeStartupView::Timing timing) { timing_ = timing; }

  Q_SIGNALS:
    void screenChanged();

  private:
    void finishSplash();
    void enterFromOnboarding();
    void showScreen(Screen screen);
    [[nodiscard]] static Screen screenFor(ShellBootstrapState state, bool splashFinished, bool enteredFromOnboarding);

    std::function<void()> retry_;
    Builder studio_;
    Builder onboarding_;
    ShellBootstrapState state_ = ShellBootstrapState::cold_start;
    QString detail_;
    bool isSplashFinished_ = false;
    bool enteredFromOnboarding_ = false;
    bool hasScreen_ = false;
    Screen screen_ = Screen::startingProgress;
    QPointer<QWidget> current_;
    RuntimeStartupView::Timing timing_;
};

class RootView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.root";

    // `monitor` may be absent (nothing is told then).
    RootView(NativeAppRuntimeController& appRuntime, std::shared_ptr<TavrixAppMonitor> monitor,
             NativeBootstrapGateView::Builder studio, NativeBootstrapGateView::Builder onboarding,
             QWidget* parent = nullptr);

    [[nodiscard]] NativeBootstrapGateView* gate() const { return gate_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void stateChanged();

    NativeAppRuntimeController& appRuntime_;
    std::shared_ptr<TavrixAppMonitor> monitor_;
    NativeBootstrapGateView* gate_ = nullptr;
    bool started_ = false;
};

// What the Studio and onboarding slots show until their screens exist: a titled panel. The
// Studio one asks the runtime controller to re-check SDK readiness each time it is shown.
class StudioSlotPlaceholder : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* studioIdentifier = "tavrix.studio.main";
    static constexpr const char* onboardingIdentifier = "tavrix.onboarding.main";

    StudioSlotPlaceholder(const char* identifier, QString title, QString caption, std::function<void()> onShow = {},
                          QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
    QString caption_;
    std::function<void()> onShow_;
};

} // namespace tavrix
