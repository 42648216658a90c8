#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/shell/NativeRecoveryView.hpp"
#include "app/shell/RootView.hpp"
#include "support/TestSandbox.hpp"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::RootViewTests {
namespace {

using Screen = NativeBootstrapGateView::Screen;
using State = ShellBootstrapState;

class RecordingTransitions final : public TavrixAppMonitor {
  public:
    explicit RecordingTransitions(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
    void stop() override {}
    void transition(ShellBootstrapState state) override { log_->push_back("transition:" + std::string(text(state))); }

  private:
    std::shared_ptr<std::vector<std::string>> log_;
};

class RootViewTest : public test::SandboxTest {
  protected:
    std::unique_ptr<NativeBootstrapGateView> makeGate() {
        auto gate = std::make_unique<NativeBootstrapGateView>([this] { ++retries; },
                                                              [this]() -> QWidget* {
                                                                  ++studiosBuilt;
                                                                  return new QWidget;
                                                              },
                                                              []() -> QWidget* { return new QWidget; });
        gate->setProgressTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
        gate->resize(800, 600);
        gate->show();
        return gate;
    }
    static void finishSequence(NativeBootstrapGateView& gate) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return gate.isSplashFinished(); }, 5000));
    }

    int retries = 0;
    int studiosBuilt = 0;
};

// Each state shows its one screen, before and after the splash has finished.
TEST_F(RootViewTest, GateTable) {
    const struct {
        State state;
        Screen before;
        Screen after;
    } cases[] = {
        {State::cold_start, Screen::startingProgress, Screen::startingProgress},
        {State::authority_acquired, Screen::startingProgress, Screen::startingProgress},
        {State::snapshot_validated, Screen::startingProgress, Screen::startingProgress},
        {State::shell_usable_cached, Screen::startingProgress, Screen::startingProgress},
        {State::checking, Screen::startingProgress, Screen::startingProgress},
        {State::ready, Screen::readyProgress, Screen::studio},
        {State::degraded, Screen::onboarding, Screen::onboarding},
        {State::blocked, Screen::recovery, Screen::recovery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(text(c.state)));
        auto fresh = makeGate();
        fresh->setState(c.state, QStringLiteral("detail"));
        EXPECT_EQ(fresh->screen(), c.before);
        auto splashed = makeGate();
        splashed->setState(State::checking, {});
        finishSequence(*splashed);
        splashed->setState(c.state, QStringLiteral("detail"));
        EXPECT_EQ(splashed->screen(), c.after);
    }
}

// ready during the first sequence plays a second full sequence, then shows the Studio.
TEST_F(RootViewTest, ReadyDuringFirstSequencePlaysSecond) {
    auto gate = makeGate();
    gate->setState(State::cold_start, {});
    auto* first = gate->currentWidget();
    gate->setState(State::checking, {});
    EXPECT_EQ(gate->currentWidget(), first); // the starting states share one sequence
    gate->setState(State::ready, {});
    EXPECT_EQ(gate->screen(), Screen::readyProgress);
    auto* second = qobject_cast<RuntimeStartupView*>(gate->currentWidget());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(studiosBuilt, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gate->screen() == Screen::studio; }, 5000));
    EXPECT_EQ(studiosBuilt, 1);
}

// After a finished splash, checking keeps the progress view and ready shows the Studio at once;
// blocked shows the recovery view, whose retry reaches the controller.
TEST_F(RootViewTest, FinishedSplashShowsStudioAtOnce) {
    auto gate = makeGate();
    gate->setState(State::checking, {});
    finishSequence(*gate);
    EXPECT_EQ(gate->screen(), Screen::startingProgress);
    gate->setState(State::ready, {});
    EXPECT_EQ(gate->screen(), Screen::studio);

    gate->setState(State::blocked, QStringLiteral("세부"));
    auto* recovery = qobject_cast<NativeRecoveryView*>(gate->currentWidget());
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(recovery->detail(), QStringLiteral("세부"));
    auto* retry = recovery->findChild<QWidget*>(QString::fromLatin1(NativeRecoveryView::retryIdentifier));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    gate->setState(State::checking, {});
    EXPECT_EQ(gate->screen(), Screen::startingProgress);
    gate->setState(State::ready, {});
    EXPECT_EQ(gate->screen(), Screen::studio);
}

// The Studio slot asks for the readiness re-check each time it comes on screen.
TEST_F(RootViewTest, StudioSlotRevalidatesWhenShown) {
    int checks = 0;
    StudioSlotPlaceholder studio(StudioSlotPlaceholder::studioIdentifier, QStringLiteral("Studio"), {},
                                 [&] { ++checks; });
    studio.show();
    EXPECT_EQ(checks, 1);
    studio.hide();
    studio.show();
    EXPECT_EQ(checks, 2);
}

// The monitor hears the controller's first state before the controller starts, then every change.
TEST_F(RootViewTest, MonitorHearsStateBeforeStart) {
    auto log = std::make_shared<std::vector<std::string>>();
    NativeAppRuntimeController::Steps steps;
    steps.runStartupAutoUpdate = [log](NativeAppRuntimeController::Done) { log->push_back("autoUpdate"); };
    NativeAppRuntimeController controller(steps);
    RootView root(controller, std::make_shared<RecordingTransitions>(log), {}, {});
    root.gate()->setProgressTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
    root.show();
    EXPECT_EQ(*log, std::vector<std::string>{"transition:cold_start"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return log->size() >= 3; }, 5000));
    EXPECT_EQ(*log, (std::vector<std::string>{"transition:cold_start", "transition:checking", "autoUpdate"}));
    EXPECT_EQ(root.gate()->screen(), Screen::startingProgress);
}

} // namespace
} // namespace tavrix::RootViewTests
