/*
 * Follows the start-up state from NativeAppRuntimeController through RootView to the screen its
 * NativeBootstrapGateView shows. The first tests set states on a bare gate, later ones run a
 * controller with scripted steps, and the last uses the default steps over a real installer and
 * session runtime. Progress timings are cut to one millisecond, and changes that need the event
 * loop are awaited with qWaitFor. Builder callbacks count the widgets they make, which shows when
 * a Studio or an onboarding view is really created.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/monitor/TavrixRuntimeClient.hpp"
#include "app/onboarding/BootstrapDialogueController.hpp"
#include "app/onboarding/TavrixBootstrapDialogueView.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/shell/NativeRecoveryView.hpp"
#include "app/shell/NativeSessionContinuityRuntimeAdapter.hpp"
#include "app/shell/RootView.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "app/support/OnboardingFixture.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "support/TestSandbox.hpp"

#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::RootViewTests {
namespace {

using Screen = NativeBootstrapGateView::Screen;
using State = ShellBootstrapState;
namespace fs = std::filesystem;

// Writes into a log shared with the test, so monitor calls and controller steps land in one vector
// and their relative order can be compared.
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
    // The callbacks capture the fixture and update its counters, so a gate must be gone before the
    // fixture is. The onboarding builder returns a bare widget, which is enough where just the
    // chosen screen matters.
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
    // Spins the event loop until the splash is done. A timeout is recorded as a failure but does
    // not stop the calling test.
    static void finishSequence(NativeBootstrapGateView& gate) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return gate.isSplashFinished(); }, 5000));
    }

    int retries = 0;
    int studiosBuilt = 0;
};

// Each state shows its one screen, before and after the splash has finished.
TEST_F(RootViewTest, GateTable) {
    // The two columns differ in one row: ready shows readyProgress while the splash is still due
    // and the Studio once it has finished. Degraded and blocked do not wait for the splash.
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
        // The state is set and the screen read without spinning the event loop in between, so the
        // one-millisecond sequence has no chance to finish first.
        fresh->setState(c.state, QStringLiteral("detail"));
        EXPECT_EQ(fresh->screen(), c.before);
        auto splashed = makeGate();
        // Checking starts the sequence and leaves the gate on progress, so this gate reaches the
        // tested state with its splash already over.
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
    // The Studio is built late: the count stays 0 through the second sequence and becomes 1 when
    // its screen appears.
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
    // The end of the splash alone does not move the gate on, as the state is still checking.
    EXPECT_EQ(gate->screen(), Screen::startingProgress);
    gate->setState(State::ready, {});
    // Read without waiting, unlike in the test above: with the splash finished, ready needs no
    // second sequence.
    EXPECT_EQ(gate->screen(), Screen::studio);

    gate->setState(State::blocked, QStringLiteral("세부"));
    auto* recovery = qobject_cast<NativeRecoveryView*>(gate->currentWidget());
    ASSERT_NE(recovery, nullptr);
    EXPECT_EQ(recovery->detail(), QStringLiteral("세부"));
    auto* retry = recovery->findChild<QWidget*>(QString::fromLatin1(NativeRecoveryView::retryIdentifier));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    // The gate remembers the finished splash across blocked, so after this progress view ready
    // again leads straight to the Studio.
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
    // Done is dropped on purpose: start-up halts in checking after this step, which keeps the log
    // at exactly three entries and the gate on its progress screen.
    steps.runStartupAutoUpdate = [log](NativeAppRuntimeController::Done) { log->push_back("autoUpdate"); };
    NativeAppRuntimeController controller(steps);
    RootView root(controller, std::make_shared<RecordingTransitions>(log), {}, {});
    root.gate()->setProgressTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
    root.show();
    // Compared right after show, before the event loop has run in this test. The controller's own
    // start is seen later, in the wait below.
    EXPECT_EQ(*log, std::vector<std::string>{"transition:cold_start"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return log->size() >= 3; }, 5000));
    EXPECT_EQ(*log, (std::vector<std::string>{"transition:cold_start", "transition:checking", "autoUpdate"}));
    EXPECT_EQ(root.gate()->screen(), Screen::startingProgress);
}

// --- onboarding and the gate --------------------------------------------------------------------

// Steps that answer at once, ending in the state the test sets.
struct ScriptedStartup {
    // Read when the bootstrap step runs, so a test can change it between checks and steer the next
    // one.
    ShellBootstrapState next = ShellBootstrapState::degraded;
    int checks = 0;

    // The bootstrap step captures this object, so it must outlive the controllers that use the
    // steps. Every step answers inside its own call, which lets a test read the check count and
    // the state straight after a retry.
    NativeAppRuntimeController::Steps steps() {
        NativeAppRuntimeController::Steps s;
        s.runStartupAutoUpdate = [](NativeAppRuntimeController::Done done) { done(); };
        s.fetchSDKStatus = [](NativeAppRuntimeController::SDKStatusDone done) { done(std::nullopt); };
        s.checkHostReadiness = [](NativeAppRuntimeController::HostDone done) { done({}); };
        s.applicationSupportAvailable = [] { return true; };
        s.bootstrapReadiness = [this](const ShellBootstrapReadiness&, NativeAppRuntimeController::BootstrapDone done) {
            // Counts how often start-up gets as far as the bootstrap step, which the tests use as
            // the number of readiness checks.
            ++checks;
            ShellBootstrapResult result;
            result.session_id = "session";
            result.final_state = next;
            done(result);
        };
        return s;
    }
};

class OnboardingGateTest : public test::OnboardingTest {
  protected:
    // The builder keeps a reference to defaults but its own copy of dialogue. Callers declare
    // defaults and the runtime before the root, so that the root is destroyed first.
    std::unique_ptr<RootView> makeRoot(NativeAppRuntimeController& runtime, TavrixUserDefaults& defaults,
                                       BootstrapDialogueController::Inspections dialogue) {
        auto root = std::make_unique<RootView>(
            runtime, nullptr,
            [this]() -> QWidget* {
                ++studios;
                return new QWidget;
            },
            [&defaults, dialogue]() -> QWidget* { return new OnboardingView({}, defaults, dialogue); });
        root->gate()->setProgressTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
        root->resize(900, 700);
        root->show();
        return root;
    }
    // Searches the gate's widget tree and gives null when no onboarding view is in it, so callers
    // that rely on one test the pointer first.
    static OnboardingView* onboarding(RootView& root) { return root.gate()->findChild<OnboardingView*>(); }
    static bool shows(RootView& root, NativeBootstrapGateView::Screen screen) {
        return QTest::qWaitFor([&] { return root.gate()->screen() == screen; }, 10000);
    }

    int studios = 0;
};

// Entering from onboarding checks again: degraded again shows the Studio for this run, and ready
// shows it too; a new run in degraded shows a fresh dialogue.
TEST_F(OnboardingGateTest, EntryLeavesOnboarding) {
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    ScriptedStartup startup;
    NativeAppRuntimeController runtime(startup.steps());
    auto root = makeRoot(runtime, defaults, inspections());
    ASSERT_TRUE(shows(*root, Screen::onboarding));
    EXPECT_EQ(startup.checks, 1);
    auto* view = onboarding(*root);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->dialogue()->controller().canEnterStudio());

    // Entering runs the second check within this call, taking the count from 1 to 2.
    view->dialogue()->controller().completeAndEnterStudio();
    EXPECT_EQ(startup.checks, 2);
    EXPECT_EQ(runtime.state(), ShellBootstrapState::degraded);
    EXPECT_TRUE(root->gate()->hasEnteredFromOnboarding());
    // The state is still degraded, which would normally mean onboarding. It is the gate's entered
    // flag that selects the Studio here.
    ASSERT_TRUE(shows(*root, Screen::studio));
    EXPECT_EQ(defaults.boolean("onboardingComplete"), true);

    startup.next = ShellBootstrapState::ready;
    runtime.retryStartupChecks();
    ASSERT_TRUE(shows(*root, Screen::studio));
    // Blocked outranks the entered flag: recovery is shown even in a run that has already entered
    // the Studio.
    startup.next = ShellBootstrapState::blocked;
    runtime.retryStartupChecks();
    EXPECT_EQ(root->gate()->screen(), Screen::recovery);

    // The next run.
    startup.next = ShellBootstrapState::degraded;
    // Shares the same defaults, where onboardingComplete is already true. Onboarding still
    // appears, because the entered flag belongs to the previous gate and the stored value does not
    // override degraded.
    NativeAppRuntimeController nextRun(startup.steps());
    auto fresh = makeRoot(nextRun, defaults, inspections());
    ASSERT_TRUE(shows(*fresh, Screen::onboarding));
    ASSERT_NE(onboarding(*fresh), nullptr);
    EXPECT_FALSE(onboarding(*fresh)->dialogue()->controller().hasEnteredStudio());
    EXPECT_EQ(onboarding(*fresh)->dialogue()->controller().messages().size(), 5U);
}

// A refused entry neither checks again nor records completion; the dialogue stays.
TEST_F(OnboardingGateTest, RefusedEntryStaysOnOnboarding) {
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    ScriptedStartup startup;
    NativeAppRuntimeController runtime(startup.steps());
    auto root = makeRoot(runtime, defaults, inspections());
    ASSERT_TRUE(shows(*root, Screen::onboarding));
    // Switched off after the dialogue is already on screen, so the refusal depends on the
    // situation at entry and not on the one at start.
    switches.screenCapture = false;
    onboarding(*root)->dialogue()->controller().completeAndEnterStudio();
    EXPECT_EQ(startup.checks, 1);
    EXPECT_EQ(root->gate()->screen(), Screen::onboarding);
    EXPECT_FALSE(root->gate()->hasEnteredFromOnboarding());
    EXPECT_FALSE(defaults.boolean("onboardingComplete"));
}

// The shipped start-up over a real SDK installer (the shipped packet, a scratch store) and the
// real session runtime: the first start shows onboarding; the person installs the SDK runtime
// from the dialogue and enters, which checks again and opens the Studio; the next start opens
// the Studio directly, in the theme chosen before.
TEST_F(OnboardingGateTest, OnboardingOnceThenTheStudioAtEveryStart) {
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    const fs::path sdkData = sandbox.work() / "sdk-data";
    // Member order matters: destruction runs in reverse, so the root goes before the runtime it
    // was given by reference, and the runtime before the installer.
    struct Run {
        std::shared_ptr<NativeSDKRuntimeInstaller> installer;
        std::unique_ptr<NativeAppRuntimeController> runtime;
        std::unique_ptr<RootView> root;
        int onboardings = 0;
    };
    // Fills a Run owned by the caller instead of returning one, because the onboarding builder
    // keeps a reference to it. The Run must therefore stay where it is while its root lives.
    const auto start = [&](Run& run) {
        // A new installer over the same folder: what the first run installs reaches the second run
        // through the disk.
        run.installer = std::make_shared<NativeSDKRuntimeInstaller>(std::nullopt, sdkData);
        auto client = std::make_shared<TavrixRuntimeClient>(run.installer);
        TavrixSessionContinuityController::Options options;
        options.runtime = std::make_shared<NativeSessionContinuityRuntimeAdapter>(sandbox.work() / "session-data");
        options.log = [](const std::string&) {};
        auto session = std::make_shared<TavrixSessionContinuityController>(std::move(options));
        run.runtime = std::make_unique<NativeAppRuntimeController>(
            NativeAppRuntimeController::defaultSteps(client, session, [] { return std::vector<HostInspectionRow>{}; }));
        auto dialogue = inspections();
        // The dialogue and the runtime client share one installer, so an install made in the
        // dialogue is what the re-check finds.
        dialogue.sdkRuntime = BootstrapSDKRuntime::over(run.installer);
        run.root = std::make_unique<RootView>(
            *run.runtime, nullptr,
            [this]() -> QWidget* {
                ++studios;
                return new QWidget;
            },
            [&defaults, dialogue, &run]() -> QWidget* {
                ++run.onboardings;
                return new OnboardingView({}, defaults, dialogue);
            });
        run.root->gate()->setProgressTiming({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
        run.root->resize(900, 700);
        run.root->show();
    };

    {
        // The block destroys the whole first run before the next one starts. Only the files and
        // the defaults object carry over.
        Run first;
        start(first);
        ASSERT_TRUE(shows(*first.root, Screen::onboarding));
        EXPECT_EQ(first.runtime->state(), ShellBootstrapState::degraded);
        TavrixThemeManager(defaults).setCurrentTheme(TavrixTheme::dark);
        OnboardingView* view = onboarding(*first.root);
        ASSERT_NE(view, nullptr);
        auto& dialogue = view->dialogue()->controller();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogue.canInstallSDK(); }, 20000));
        // Kept by value before the install, so the digest that was offered can be compared with
        // the one finally activated.
        const QString offered = dialogue.sdkOffer()->digest;
        EXPECT_EQ(offered.toStdString(), first.installer->preview().collectionSHA256.value_or(""));
        // The real buttons are clicked here, which also covers their wiring to the dialogue's
        // controller.
        view->findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.sdk.install"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogue.hasInstalledSDK(); }, 20000));
        const auto installed = first.installer->status();
        EXPECT_EQ(installed.status, "activated");
        EXPECT_EQ(installed.collectionSHA256.value_or(""), offered.toStdString());

        view->findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.completion.enter"))->click();
        ASSERT_TRUE(shows(*first.root, Screen::studio));
        // The Studio on screen does not prove readiness, since a gate entered from onboarding
        // shows it in degraded too. The state is therefore awaited separately.
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.runtime->state() == ShellBootstrapState::ready; }, 20000));
        EXPECT_EQ(first.root->gate()->screen(), Screen::studio);
        EXPECT_TRUE(defaults.boolean("onboardingComplete"));
        EXPECT_EQ(first.onboardings, 1);
    }

    Run next;
    start(next);
    ASSERT_TRUE(shows(*next.root, Screen::studio));
    EXPECT_EQ(next.runtime->state(), ShellBootstrapState::ready);
    // Zero builds is stronger than the final screen: it rules out an onboarding view that appeared
    // for a moment and was replaced.
    EXPECT_EQ(next.onboardings, 0);
    EXPECT_EQ(TavrixThemeManager(defaults).currentTheme(), TavrixTheme::dark);
}

} // namespace
} // namespace tavrix::RootViewTests
