/*
 * Exercises the start-up controller that checks the SDK, the AI hosts and the session bootstrap,
 * then publishes a state and a Korean detail text. The first tests feed it scripted steps, so a
 * test decides what a step answers and, when holding, at which moment; that makes overtaken,
 * cancelled and orphaned checks repeatable. The later tests use the controller's default steps,
 * first over fakes and then over the real runtime client, installer and session runtime inside a
 * sandbox directory. In a check the auto update runs only on start, then come the SDK status, the
 * hosts and the bootstrap, whose answer sets the final state.
 */
#include "app/monitor/TavrixRuntimeClient.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/shell/NativeSessionContinuityRuntimeAdapter.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "app/support/LogCapture.hpp"
#include "fakes/FakeSessionContinuityRuntime.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix::NativeAppRuntimeControllerTests {
namespace {

namespace fs = std::filesystem;
using BootState = ShellBootstrapState;
using Controller = NativeAppRuntimeController;

// Only the status text and the active flag are filled in; an empty flag stands for a status that
// does not say whether the SDK is active.
SDKRuntimeInstallStatus runtimeControllerSDKStatus(std::string status, std::optional<bool> active) {
    SDKRuntimeInstallStatus out;
    out.status = std::move(status);
    out.active = active;
    return out;
}

SDKRuntimeInstallStatus activated() { return runtimeControllerSDKStatus("activated", true); }

// The state is given twice, as final_state and as text in the report, so a test can compare the
// controller's state and its published report with the same result.
ShellBootstrapResult resultIn(BootState state) {
    ShellBootstrapResult result;
    result.session_id = "session-1";
    result.final_state = state;
    result.bootstrap_report = {{"terminal_state", std::string(text(state))}};
    return result;
}

// Steps that answer at once with scripted values, or hold their completions for the test
// to answer later.
class ScriptedSteps {
  public:
    // Read at the moment a step is called, not when steps() is built, so a test can let start-up
    // run through and then switch holding on for what follows.
    bool hold = false;
    std::optional<SDKRuntimeInstallStatus> sdkStatus = activated();
    // Left at its default it reports no host, which gives the plain ready text without names.
    HostReadiness hostAnswer;
    // An empty value plays a bootstrap that produced no result, which the controller turns into
    // blocked.
    std::optional<ShellBootstrapResult> bootstrapAnswer = resultIn(BootState::ready);
    bool applicationSupport = true;

    // The counters go up whether or not the answer is held, so they count requests, not answers.
    int autoUpdates = 0;
    int sdkReads = 0;
    std::vector<ShellBootstrapReadiness> readinesses;
    // Held completions stay here in the order asked and are called in place by index. Answering
    // one makes the controller ask for the next step, whose completion lands in a different
    // vector, so the one being called is not moved.
    std::vector<Controller::Done> heldAutoUpdates;
    std::vector<Controller::SDKStatusDone> heldSDK;
    std::vector<Controller::HostDone> heldHosts;
    std::vector<Controller::BootstrapDone> heldBootstraps;

    // The lambdas capture this, so the script must outlive the steps and the controller that holds
    // them. The tests declare the script before the controller for that reason.
    Controller::Steps steps() {
        Controller::Steps s;
        s.runStartupAutoUpdate = [this](Controller::Done done) {
            ++autoUpdates;
            if (hold)
                heldAutoUpdates.push_back(std::move(done));
            else
                done();
        };
        s.fetchSDKStatus = [this](Controller::SDKStatusDone done) {
            ++sdkReads;
            if (hold)
                heldSDK.push_back(std::move(done));
            else
                done(sdkStatus);
        };
        s.checkHostReadiness = [this](Controller::HostDone done) {
            if (hold)
                heldHosts.push_back(std::move(done));
            else
                done(hostAnswer);
        };
        s.bootstrapReadiness = [this](const ShellBootstrapReadiness& readiness, Controller::BootstrapDone done) {
            // Recorded before the answer, so a test sees what the controller concluded from the
            // earlier steps even when the bootstrap is held.
            readinesses.push_back(readiness);
            if (hold)
                heldBootstraps.push_back(std::move(done));
            else
                done(bootstrapAnswer);
        };
        s.applicationSupportAvailable = [this] { return applicationSupport; };
        return s;
    }
};

// Handles the events already pending. Tests call it after start(); those that use
// retryStartupChecks() or revalidateSDKReadinessForToday() read the outcome straight after the
// call.
void settle() { QCoreApplication::processEvents(); }

// Start publishes checking with its detail, runs the steps once in order and ends in the
// bootstrap's state with its report; the readiness record is the fixed one for this platform.
TEST(NativeAppRuntimeControllerTest, StartRunsTheChecksOnce) {
    ScriptedSteps script;
    Controller controller(script.steps());
    EXPECT_EQ(controller.state(), BootState::cold_start);
    EXPECT_EQ(controller.detail(), QStringLiteral("로컬 앱 상태를 확인하는 중"));
    EXPECT_FALSE(controller.report().has_value());

    // Reads the state inside the detailChanged handler, so each pair also proves that the state
    // was already set when its detail was announced.
    std::vector<std::pair<BootState, QString>> published;
    QObject::connect(&controller, &Controller::detailChanged,
                     [&] { published.emplace_back(controller.state(), controller.detail()); });
    // The repeats cover both cases: a second start before any event has been handled, and a third
    // after the check has finished. Neither may run the auto update again or publish more.
    controller.start();
    controller.start();
    settle();
    controller.start();
    settle();

    EXPECT_EQ(script.autoUpdates, 1);
    EXPECT_EQ(controller.state(), BootState::ready);
    EXPECT_EQ(controller.report(), resultIn(BootState::ready).bootstrap_report);
    // Must be an ASSERT, because the next lines index the vector and would read past its end if
    // fewer details had been published.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0],
              std::make_pair(BootState::checking, QStringLiteral("세션 기록과 내장 SDK 상태를 확인하는 중")));
    EXPECT_EQ(published[1], std::make_pair(BootState::ready, QStringLiteral("검증된 로컬 앱 상태가 준비되었습니다.")));

    // sdk_authority_verified follows from the scripted activated() status and provider_detected
    // from the default host answer, which found none.
    ShellBootstrapReadiness expected;
    expected.authority_available = true;
    expected.local_data_writable = true;
    expected.ledger_integrity_verified = true;
    expected.sdk_authority_verified = true;
    expected.provider_detected = false;
    expected.update_check_status = "deferred";
    expected.platform = "linux";
    // Comparing the whole vector also checks that the bootstrap was asked exactly once.
    EXPECT_EQ(script.readinesses, std::vector<ShellBootstrapReadiness>{expected});
}

// The end of a check: the state and detail that follow from the SDK status, the hosts and the
// bootstrap's answer.
TEST(NativeAppRuntimeControllerTest, FinalStateAndDetail) {
    // The first three values are what the steps answer; sdkVerified is what the bootstrap must be
    // told, and state and detail are what the controller must end with.
    struct Row {
        const char* label;
        std::optional<SDKRuntimeInstallStatus> sdk;
        HostReadiness hosts;
        std::optional<ShellBootstrapResult> answer;
        bool sdkVerified;
        BootState state;
        QString detail;
    };
    // In these rows the SDK counts as verified when the status is "activated", even with no active
    // flag, or when the flag is true on a status of "installed". "installed" with false, or no
    // status, is unverified. Host names get a capital on each word and lower case after it:
    // "CODEX" becomes "Codex" and "claude code" becomes "Claude Code". A detected host without
    // names falls back to the plain ready text.
    const std::vector<Row> rows = {
        {"no result",
         activated(),
         {},
         std::nullopt,
         true,
         BootState::blocked,
         QStringLiteral("로컬 세션 기록을 안전하게 확인하지 못했습니다.")},
        {"degraded",
         std::nullopt,
         {},
         resultIn(BootState::degraded),
         false,
         BootState::degraded,
         QStringLiteral("SDK 설치 또는 authority 확인이 남아 있어 onboarding을 표시합니다.")},
        {"ready, no host",
         activated(),
         {},
         resultIn(BootState::ready),
         true,
         BootState::ready,
         QStringLiteral("검증된 로컬 앱 상태가 준비되었습니다.")},
        {"ready, two hosts",
         runtimeControllerSDKStatus("activated", std::nullopt),
         {true, {"claude", "CODEX"}},
         resultIn(BootState::ready),
         true,
         BootState::ready,
         QStringLiteral(
             "로컬 앱 상태를 확인했습니다. AI 호스트(Claude, Codex) 설치를 감지했으며 인증·실제 연결은 미확인입니다.")},
        {"ready, host name of two words",
         runtimeControllerSDKStatus("installed", true),
         {true, {"claude code"}},
         resultIn(BootState::ready),
         true,
         BootState::ready,
         QStringLiteral(
             "로컬 앱 상태를 확인했습니다. AI 호스트(Claude Code) 설치를 감지했으며 인증·실제 연결은 미확인입니다.")},
        {"ready, detected without names",
         runtimeControllerSDKStatus("installed", false),
         {true, {}},
         resultIn(BootState::ready),
         false,
         BootState::ready,
         QStringLiteral("검증된 로컬 앱 상태가 준비되었습니다.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh script and controller per row, because start() runs its checks only once per
        // controller.
        ScriptedSteps script;
        script.sdkStatus = row.sdk;
        script.hostAnswer = row.hosts;
        script.bootstrapAnswer = row.answer;
        Controller controller(script.steps());
        controller.start();
        settle();
        EXPECT_EQ(controller.state(), row.state);
        EXPECT_EQ(controller.detail(), row.detail);
        // A report exists exactly when the bootstrap answered; the row without a result leaves it
        // empty.
        EXPECT_EQ(controller.report().has_value(), row.answer.has_value());
        ASSERT_EQ(script.readinesses.size(), 1u);
        // Independent of the final state: the last row is ready although its SDK was unverified,
        // because the state is taken from the bootstrap's answer.
        EXPECT_EQ(script.readinesses[0].sdk_authority_verified, row.sdkVerified);
        EXPECT_EQ(script.readinesses[0].provider_detected, row.hosts.detected);
    }
}

// The host inspection counts installed rows only, in row order.
TEST(NativeAppRuntimeControllerTest, HostReadinessFromRows) {
    // Of three rows, gemini is not installed, so codex and claude remain in the order given, not
    // sorted by name.
    const auto readiness = HostReadiness::fromRows({{"codex", true}, {"gemini", false}, {"claude", true}});
    EXPECT_TRUE(readiness.detected);
    EXPECT_EQ(readiness.names, (std::vector<std::string>{"codex", "claude"}));
    // A row alone is not enough; with no installed row nothing is detected.
    EXPECT_FALSE(HostReadiness::fromRows({{"gemini", false}}).detected);
}

// A retry while the first check still waits: the first publishes nothing more, whenever its
// steps answer, and the retry runs without the start-up auto update.
TEST(NativeAppRuntimeControllerTest, RetryOvertakesARunningCheck) {
    ScriptedSteps script;
    script.hold = true;
    Controller controller(script.steps());
    controller.start();
    settle();
    ASSERT_EQ(script.heldAutoUpdates.size(), 1u);

    // Begins a second check while the first still waits for its auto update. It goes directly to
    // the SDK status, so autoUpdates stays at 1 and heldSDK holds the retry's request alone.
    controller.retryStartupChecks();
    EXPECT_EQ(script.autoUpdates, 1);
    ASSERT_EQ(script.heldSDK.size(), 1u);
    script.heldSDK[0](activated());
    script.heldHosts.at(0)({});
    ASSERT_EQ(script.heldBootstraps.size(), 1u);
    script.heldBootstraps[0](resultIn(BootState::degraded));
    EXPECT_EQ(controller.state(), BootState::degraded);

    // Attached only after the retry has finished, so the count covers nothing but the effect of
    // the late answer.
    QSignalSpy states(&controller, &Controller::stateChanged);
    // Completes the first check's auto update. Were that check still current, it would ask for the
    // SDK status next and heldSDK would grow to 2.
    script.heldAutoUpdates[0]();
    ASSERT_EQ(script.heldSDK.size(), 1u); // the overtaken check stopped at once
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(controller.state(), BootState::degraded);
}

// A bootstrap answer that arrives after a newer check began is discarded.
TEST(NativeAppRuntimeControllerTest, LateBootstrapAnswerIsDiscarded) {
    ScriptedSteps script;
    script.hold = true;
    Controller controller(script.steps());
    // A retry has no auto update, so the first held completion is the SDK status.
    controller.retryStartupChecks();
    script.heldSDK.at(0)(activated());
    script.heldHosts.at(0)({});
    // Takes over while the first check's bootstrap is held. From here index 0 in the held vectors
    // belongs to the old check and index 1 to the new one.
    controller.retryStartupChecks();
    // The stale answer says ready and carries a report; neither may show, so the state stays
    // checking and the report empty.
    script.heldBootstraps.at(0)(resultIn(BootState::ready));
    EXPECT_EQ(controller.state(), BootState::checking);
    EXPECT_FALSE(controller.report().has_value());
    script.heldSDK.at(1)(std::nullopt);
    script.heldHosts.at(1)({});
    // The second check is given no result on purpose: blocked can only come from its own answer,
    // not from the discarded ready one.
    script.heldBootstraps.at(1)(std::nullopt);
    EXPECT_EQ(controller.state(), BootState::blocked);
}

// Revalidation while ready: the SDK status read again decides between keeping ready and
// dropping to degraded.
TEST(NativeAppRuntimeControllerTest, RevalidationWhileReady) {
    struct Row {
        const char* label;
        std::optional<SDKRuntimeInstallStatus> status;
        BootState state;
        QString detail;
    };
    const std::vector<Row> rows = {
        {"still activated", activated(), BootState::ready,
         QStringLiteral("오늘 진입에서 SDK authority를 다시 확인했습니다.")},
        {"no longer activated", runtimeControllerSDKStatus("installed", false), BootState::degraded,
         QStringLiteral("SDK authority를 다시 확인해야 하므로 onboarding을 표시합니다.")},
        {"unreadable", std::nullopt, BootState::degraded,
         QStringLiteral("SDK authority를 읽지 못해 onboarding에서 다시 확인합니다.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ScriptedSteps script;
        Controller controller(script.steps());
        // Revalidation acts only from ready, so a full check with the default script has to
        // succeed first.
        controller.retryStartupChecks();
        ASSERT_EQ(controller.state(), BootState::ready);
        // Takes effect on a controller that already exists, because the step reads the field when
        // it is called.
        script.sdkStatus = row.status;
        controller.revalidateSDKReadinessForToday();
        EXPECT_EQ(controller.state(), row.state);
        EXPECT_EQ(controller.detail(), row.detail);
    }
}

// Revalidation while not ready does nothing and leaves a running check current.
TEST(NativeAppRuntimeControllerTest, RevalidationWhileNotReadyDoesNothing) {
    ScriptedSteps script;
    script.hold = true;
    Controller controller(script.steps());
    controller.retryStartupChecks();
    controller.revalidateSDKReadinessForToday();
    // The one read belongs to the retry; a revalidation that had gone ahead would have made it 2.
    EXPECT_EQ(script.sdkReads, 1);
    // Finishing the held check shows that the ignored call did not mark it as overtaken; otherwise
    // these answers would be dropped and the state would stay checking.
    script.heldSDK.at(0)(activated());
    script.heldHosts.at(0)({});
    script.heldBootstraps.at(0)(resultIn(BootState::ready));
    EXPECT_EQ(controller.state(), BootState::ready);
}

// A cancelled revalidation's answer changes nothing; one started while not ready has nothing to cancel.
TEST(NativeAppRuntimeControllerTest, CancelledRevalidationChangesNothing) {
    ScriptedSteps script;
    Controller controller(script.steps());
    // The controller is still in cold_start here, so the returned handle was never started.
    EXPECT_FALSE(controller.revalidateSDKReadinessForToday().isStarted());
    controller.retryStartupChecks();
    ASSERT_EQ(controller.state(), BootState::ready);
    const QString detail = controller.detail();
    // Holding begins only now, so start-up could finish and the revalidation's read stays open
    // long enough to be cancelled.
    script.hold = true;
    auto revalidation = controller.revalidateSDKReadinessForToday();
    ASSERT_TRUE(revalidation.isStarted());
    revalidation.cancel();
    // Cancelling does not withdraw the read already requested; its completion is still held and
    // can still be called, so the answer has to be ignored on arrival.
    ASSERT_EQ(script.heldSDK.size(), 1u);
    // An unreadable status would drop a live revalidation to degraded, as the second one below
    // shows.
    script.heldSDK[0](std::nullopt);
    EXPECT_EQ(controller.state(), BootState::ready);
    EXPECT_EQ(controller.detail(), detail);
    // The next one is not affected by the earlier cancel.
    controller.revalidateSDKReadinessForToday();
    // The handle of this revalidation was thrown away, yet its answer still counts: dropping the
    // handle is not the same as cancelling.
    script.heldSDK.at(1)(std::nullopt);
    EXPECT_EQ(controller.state(), BootState::degraded);
}

// A retry begun while a revalidation waits discards the revalidation's answer.
TEST(NativeAppRuntimeControllerTest, RetryDiscardsAPendingRevalidation) {
    ScriptedSteps script;
    Controller controller(script.steps());
    controller.retryStartupChecks();
    ASSERT_EQ(controller.state(), BootState::ready);
    script.hold = true;
    controller.revalidateSDKReadinessForToday();
    controller.retryStartupChecks();
    // Index 0 is the revalidation's read and index 1 the retry's. The retry's is never answered,
    // so checking is the only right state after the stale one arrives.
    ASSERT_EQ(script.heldSDK.size(), 2u);
    script.heldSDK[0](std::nullopt);
    EXPECT_EQ(controller.state(), BootState::checking);
    EXPECT_EQ(controller.detail(), QStringLiteral("세션 기록과 내장 SDK 상태를 확인하는 중"));
}

// A step that answers after the controller is gone is dropped.
TEST(NativeAppRuntimeControllerTest, AnswersAfterDestructionAreDropped) {
    ScriptedSteps script;
    script.hold = true;
    // Held by a pointer so that it can be destroyed while the script and its held completions live
    // on.
    auto controller = std::make_unique<Controller>(script.steps());
    controller->retryStartupChecks();
    controller.reset();
    script.heldSDK.at(0)(activated());
    // An accepted SDK answer would have led to the host step, so an empty vector shows the chain
    // ended there.
    EXPECT_TRUE(script.heldHosts.empty());
}

class DefaultStepsTest : public test::SandboxTest {};

class ScriptedClient final : public TavrixClient {
  public:
    SDKRuntimeAutoUpdateStatus runSDKRuntimeStartupAutoUpdate() override {
        ++autoUpdates;
        return {};
    }
    SDKRuntimeInstallStatus sdkRuntimeStatus() override {
        if (throws) throw std::runtime_error("unreadable");
        return activated();
    }
    // Atomic because the default steps call the client on a worker while the test reads the count
    // on its own thread.
    std::atomic<int> autoUpdates = 0;
    bool throws = false;
};

// The default steps run on workers and come back to the GUI thread: a start over the real
// session controller opens a session and ends ready, naming the installed hosts.
TEST_F(DefaultStepsTest, StartOverTheSessionController) {
    // Kept as a shared pointer here too, so the readiness that reached the runtime can be read
    // after start-up.
    auto runtime = std::make_shared<test::FakeSessionContinuityRuntime>(sandbox.work());
    TavrixSessionContinuityController::Options options;
    options.runtime = runtime;
    options.log = [](const std::string&) {};
    auto session = std::make_shared<TavrixSessionContinuityController>(std::move(options));
    auto client = std::make_shared<ScriptedClient>();
    Controller controller(Controller::defaultSteps(client, session, [] {
        return std::vector<HostInspectionRow>{{"gemini", true}};
    }));
    controller.start();
    // The wait keeps handling events, which the workers' answers need in order to reach this
    // thread. 10000 is a limit in milliseconds, not a fixed delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state() == BootState::ready; }, 10000));
    EXPECT_EQ(client->autoUpdates, 1);
    EXPECT_EQ(session->sessionID(), "session-1");
    // The expected text comes from the controller's own function, so this checks which names were
    // passed on; the wording is covered by the table of final states.
    EXPECT_EQ(controller.detail(), Controller::readyDetailNaming({"gemini"}));
    ASSERT_EQ(runtime->readinesses.size(), 1u);
    EXPECT_TRUE(runtime->readinesses[0].authority_available);
    EXPECT_TRUE(runtime->readinesses[0].sdk_authority_verified);
    EXPECT_TRUE(runtime->readinesses[0].provider_detected);
}

// Without services the default steps still finish: no client means an unverified SDK, no
// session controller means no result, so start-up ends blocked.
TEST_F(DefaultStepsTest, WithoutServicesStartUpIsBlocked) {
    // The three nulls are the client, the session controller and the host inspection.
    Controller controller(Controller::defaultSteps(nullptr, nullptr, nullptr));
    controller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state() == BootState::blocked; }, 10000));
    EXPECT_EQ(controller.detail(), QStringLiteral("로컬 세션 기록을 안전하게 확인하지 못했습니다."));
}

// The type and case names appear in the expected log lines as "StartupStepError.unreadable", so
// renaming either one changes that text.
TAVRIX_ERROR_CASES(StartupStepError, unreadable)

class FailingClient final : public TavrixClient {
  public:
    SDKRuntimeAutoUpdateStatus runSDKRuntimeStartupAutoUpdate() override { return {}; }
    // Has no return statement, so it relies on fail() never coming back to the caller.
    SDKRuntimeInstallStatus sdkRuntimeStatus() override { fail(StartupStepError::unreadable); }
};

// A default step whose service fails answers as it always did (no SDK status, no host found), and
// the failure is a warning with the step and the case, never dropped.
TEST_F(DefaultStepsTest, FailingServiceAnswersAsBeforeAndLogsItsCase) {
    // The steps are called directly, without a controller, so each answer can be seen on its own
    // and not only through the final state.
    auto steps =
        Controller::defaultSteps(std::make_shared<FailingClient>(), nullptr,
                                 []() -> std::vector<HostInspectionRow> { fail(StartupStepError::unreadable); });
    // The two steps answer with different types; run reduces each to one bool that is true when
    // the answer was empty, so a single loop can check both.
    const struct {
        const char* label;
        std::function<void(std::function<void(bool)>)> run;
        const char* line;
    } rows[] = {
        {"SDK status",
         [&](auto answered) {
             // The callback is captured by copy because the step may answer from the event loop
             // after run has returned.
             steps.fetchSDKStatus(
                 [answered](std::optional<SDKRuntimeInstallStatus> status) { answered(!status.has_value()); });
         },
         "SDK runtime status failed: StartupStepError.unreadable"},
        {"host readiness",
         [&](auto answered) {
             steps.checkHostReadiness(
                 [answered](HostReadiness hosts) { answered(!hosts.detected && hosts.names.empty()); });
         },
         "host readiness inspection failed: StartupStepError.unreadable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Created before the step runs and anew for each row, so it holds this row's warnings
        // only.
        test::LogCapture log;
        // Empty means not answered yet, which the wait below must tell apart from an answer of
        // false.
        std::optional<bool> empty;
        row.run([&empty](bool answer) { empty = answer; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return empty.has_value(); }, 10000));
        EXPECT_TRUE(*empty);
        // Comparing the whole list requires exactly one matching warning, so a failure logged
        // twice would fail too.
        EXPECT_EQ(log.matching("warning", "failed:"), std::vector<std::string>{std::string("warning: ") + row.line});
    }
}

// The shipped start-up steps over the real runtime client and session runtime in the sandbox.
class ShippedStartupStepsTest : public test::SandboxTest {
  protected:
    // Only names the path. The directory is not created here, which the fresh-root test depends
    // on.
    fs::path sdkDataRoot() const { return sandbox.work() / "sdk-data"; }
    // Each call makes a new installer over the same directory, so an installation reaches a later
    // client through the disk, not through a shared object.
    std::shared_ptr<NativeSDKRuntimeInstaller> installer() const {
        return std::make_shared<NativeSDKRuntimeInstaller>(std::nullopt, sdkDataRoot());
    }
    void installShipped() const {
        // The digest from the installer's own preview is handed back to install, so the preview
        // must have produced one before it is dereferenced.
        auto sdk = installer();
        (void)sdk->install(*sdk->preview().collectionSHA256, true);
    }
    // Runs a start-up over the client and the real session runtime in the sandbox; the final
    // state and whether the readiness said the SDK authority was verified.
    std::pair<BootState, bool> startUp(const std::shared_ptr<TavrixClient>& client) const {
        auto adapter = std::make_shared<NativeSessionContinuityRuntimeAdapter>(sandbox.work() / "session-data");
        TavrixSessionContinuityController::Options options;
        options.runtime = adapter;
        options.log = [](const std::string&) {};
        auto session = std::make_shared<TavrixSessionContinuityController>(std::move(options));
        // Written by the wrapped step below through a reference; declared before the controller so
        // that it outlives it.
        bool verified = false;
        auto steps = NativeAppRuntimeController::defaultSteps(client, session, {});
        // Copied out before the member is replaced, so the wrapper can note the readiness and
        // still forward to the real bootstrap. Calling through steps instead would reach the
        // wrapper itself.
        auto bootstrap = steps.bootstrapReadiness;
        steps.bootstrapReadiness = [&verified, bootstrap](const ShellBootstrapReadiness& readiness,
                                                          NativeAppRuntimeController::BootstrapDone done) {
            verified = readiness.sdk_authority_verified;
            bootstrap(readiness, std::move(done));
        };
        NativeAppRuntimeController controller(std::move(steps));
        controller.start();
        // Both states must be excluded: the controller begins in cold_start, so waiting only for
        // the end of checking could stop before the check had begun. EXPECT is used because ASSERT
        // cannot return from a function that yields a value.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return controller.state() != BootState::cold_start && controller.state() != BootState::checking; },
            20000));
        return {controller.state(), verified};
    }
};

// An installed SDK is read as verified authority and start-up ends ready; a fresh root is
// unverified and start-up shows onboarding (degraded).
TEST_F(ShippedStartupStepsTest, StartupReadsTheInstalledSDK) {
    installShipped();
    const auto [installedState, installedVerified] = startUp(std::make_shared<TavrixRuntimeClient>(installer()));
    EXPECT_TRUE(installedVerified);
    EXPECT_EQ(installedState, BootState::ready);

    // Removes the installation but leaves session-data, so the two runs differ in the SDK alone as
    // far as this test sets things up.
    test::removeTree(sdkDataRoot());
    const auto [freshState, freshVerified] = startUp(std::make_shared<TavrixRuntimeClient>(installer()));
    EXPECT_FALSE(freshVerified);
    EXPECT_EQ(freshState, BootState::degraded);
    // Reading the status of a missing installation must not create its directory.
    EXPECT_FALSE(fs::exists(sdkDataRoot()));
}

// The shipped start-up steps see the installed command-line agents: with a fake codex and claude
// on PATH and an installed SDK, the readiness says a provider was detected and the ready detail
// names both hosts, capitalised, in row order.
TEST_F(ShippedStartupStepsTest, ShippedStepsNameTheInstalledHosts) {
    installShipped();
    const auto bin = sandbox.work() / "bin";
    for (const char* name : {"codex", "claude"})
        test::writeFile(bin / name, "#!/bin/sh\nexit 0\n", 0700);
    // Saved so it can be put back. The fake directory goes in front of the old value, so its codex
    // and claude are found before others of the same name.
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

    auto adapter = std::make_shared<NativeSessionContinuityRuntimeAdapter>(sandbox.work() / "session-data");
    TavrixSessionContinuityController::Options options;
    options.runtime = adapter;
    options.log = [](const std::string&) {};
    auto session = std::make_shared<TavrixSessionContinuityController>(std::move(options));
    // Stays empty if the bootstrap step is never reached; comparing it with true later rejects
    // that case as well as false.
    std::optional<bool> detected;
    // Passes the real host inspection, unlike startUp(), whose empty one finds no host.
    auto steps = NativeAppRuntimeController::defaultSteps(std::make_shared<TavrixRuntimeClient>(installer()), session,
                                                          &NativeAppRuntimeController::inspectInstalledHosts);
    auto bootstrap = steps.bootstrapReadiness;
    steps.bootstrapReadiness = [&detected, bootstrap](const ShellBootstrapReadiness& readiness,
                                                      NativeAppRuntimeController::BootstrapDone done) {
        detected = readiness.provider_detected;
        bootstrap(readiness, std::move(done));
    };
    NativeAppRuntimeController controller(std::move(steps));
    controller.start();
    // The result is kept instead of asserted at once, because a failed ASSERT would leave the test
    // before PATH is restored and the fake directory would stay on it for later tests.
    const bool finished = QTest::qWaitFor(
        [&] { return controller.state() != BootState::cold_start && controller.state() != BootState::checking; },
        20000);
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(finished);
    EXPECT_EQ(detected, true);
    EXPECT_EQ(controller.state(), BootState::ready);
    // Codex comes before Claude because the inspection's row order is kept; sorting by name would
    // swap them.
    EXPECT_EQ(controller.detail(),
              QStringLiteral("로컬 앱 상태를 확인했습니다. AI 호스트(Codex, Claude) 설치를 감지했으며 "
                             "인증·실제 연결은 미확인입니다."));
}

} // namespace
} // namespace tavrix::NativeAppRuntimeControllerTests
