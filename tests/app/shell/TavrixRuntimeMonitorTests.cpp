// The application monitor's loop: start and stop by bootstrap state, the generation, a stop
// in the middle of a refresh, and the GUI thread staying free while the runtime is locked.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/monitor/TavrixRuntimeClient.hpp"
#include "app/shell/TavrixRuntimeMonitor.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "fakes/FakeTavrixClient.hpp"
#include "support/TestSandbox.hpp"

#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::TavrixRuntimeMonitorTests {
namespace {

using namespace std::chrono_literals;
using State = ShellBootstrapState;

// Holds every automatic cycle until released.
class GatedClient : public test::FakeTavrixClient {
  public:
    // The hook blocks whichever thread runs the cycle. It raises `entered` before waiting, so a
    // test can tell that a cycle is in progress, and the predicate lets it pass straight through
    // if `release` came first.
    GatedClient() {
        beforeCycle = [this] {
            std::unique_lock lock(gate);
            entered = true;
            opened.wait(lock, [this] { return open; });
        };
    }
    // Opens the gate for good: `open` is never reset, so later cycles no longer wait. Setting it
    // under the mutex keeps the wake-up from falling between the waiter's check and its sleep.
    void release() {
        const std::lock_guard lock(gate);
        open = true;
        opened.notify_all();
    }
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    // Atomic because the test polls it without taking `gate`.
    std::atomic<bool> entered = false;
};

class TavrixRuntimeMonitorTest : public test::SandboxTest {
  protected:
    // The monitor gets a plain pointer to the fixture's `defaults`, so it must be destroyed before
    // the fixture. The 50 ms interval keeps the tests short; without an `action`, a refresh goes
    // to the client.
    std::unique_ptr<TavrixRuntimeMonitor> monitor(std::shared_ptr<TavrixClient> client,
                                                  TavrixRuntimeMonitor::RefreshAction action = {}) {
        return std::make_unique<TavrixRuntimeMonitor>(
            TavrixRuntimeMonitor::Options{std::move(client), &defaults, 50ms, std::move(action)});
    }
    TavrixUserDefaults defaults{sandbox.work() / "defaults"};
};

// The generation moves on each effective change: 1 after the first stop, 2 on ready, still 2 on
// the repeated ready, 3 on checking, 4 on ready again. Loops started go from 1 to 2 over the same
// path.
TEST_F(TavrixRuntimeMonitorTest, ReadyStartsOneLoopAndOtherStatesStop) {
    int actions = 0;
    auto m = monitor(std::make_shared<test::FakeTavrixClient>(), [&actions](std::function<void()> done) {
        ++actions;
        done();
    });
    m->stop(); // never polled: only the generation moves
    EXPECT_EQ(m->refreshGeneration(), 1u);
    EXPECT_FALSE(m->monitoringAllowed());
    m->transition(State::ready);
    m->transition(State::ready);
    EXPECT_EQ(m->loopsStarted(), 1);
    EXPECT_EQ(m->refreshGeneration(), 2u);
    EXPECT_TRUE(m->polling());
    // The first refresh at once, later ones after the interval.
    EXPECT_TRUE(QTest::qWaitFor([&] { return actions >= 3; }, 5000));

    m->transition(State::checking);
    EXPECT_EQ(m->refreshGeneration(), 3u);
    EXPECT_FALSE(m->polling());
    EXPECT_FALSE(m->monitoringAllowed());
    EXPECT_FALSE(m->snapshot().isRefreshing);
    // The 200 ms wait spans four intervals, so a loop that survived the transition would raise the
    // count.
    const int stopped = actions;
    QTest::qWait(200);
    EXPECT_EQ(actions, stopped);
    m->transition(State::ready);
    EXPECT_EQ(m->refreshGeneration(), 4u);
    EXPECT_EQ(m->loopsStarted(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return actions > stopped; }, 2000));
    m->stop();
    m->stop();
}

TEST_F(TavrixRuntimeMonitorTest, RefreshPublishesOffTheGuiThread) {
    auto client = std::make_shared<test::FakeTavrixClient>();
    // Set before the first refresh, which takes the active task's id from these defaults.
    defaults.setString("tavrix.activeTaskID", "t1");
    auto m = monitor(client);
    int changes = 0;
    QObject::connect(m.get(), &TavrixRuntimeMonitor::snapshotChanged, [&changes] { ++changes; });
    m->transition(State::ready);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m->snapshot().lastUpdated.has_value() && !m->snapshot().isRefreshing; }, 10000));
    EXPECT_EQ(m->snapshot().activeTaskID, "t1");
    EXPECT_EQ(m->snapshot().activeTaskReceipt->lifecycle_state, "running");
    EXPECT_TRUE(m->snapshot().failures.empty());
    // A lower bound, since the number of change signals grows with every further cycle.
    EXPECT_GE(changes, 3);
    m->stop();
}

TEST_F(TavrixRuntimeMonitorTest, StopDuringRefreshPublishesNothing) {
    auto client = std::make_shared<GatedClient>();
    auto m = monitor(client);
    m->transition(State::ready);
    // Stopping before the worker is inside the cycle would leave no refresh to interrupt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->entered.load(); }, 10000));
    EXPECT_TRUE(m->snapshot().isRefreshing);
    m->stop();
    // The gate is still closed here, so the flag has dropped without waiting for the worker.
    EXPECT_FALSE(m->snapshot().isRefreshing);
    client->release();
    // The worker ends; its queued result is dropped.
    QTest::qWait(300);
    EXPECT_FALSE(m->snapshot().lastUpdated);
    EXPECT_FALSE(m->snapshot().activity);
    EXPECT_TRUE(m->snapshot().freshness.empty());
}

// Another process holds the evidence lock: the refresh waits on its worker and the GUI thread
// makes no system call for it (the transition and the turning loop meanwhile); once the lock is
// free the refresh publishes.
TEST_F(TavrixRuntimeMonitorTest, LockedEvidenceLeavesTheEventLoopFree) {
    TavrixRuntimeClient::Options options;
    options.evidenceDataRoot = sandbox.work() / "evidence";
    options.observationDataRoot = sandbox.work() / "observation";
    options.skillCatalogDataRoot = sandbox.work() / "catalog";
    options.modelSettingsFile = sandbox.work() / "model-settings.json";
    options.homeDirectory = sandbox.home();
    // Replaces the task poll, so every polled id ends as an unknown task.
    options.taskPoll = [](const std::string&) -> NativeTaskExecutionReceipt {
        throw Error<NativeTaskExecutionBrokerError>(NativeTaskExecutionBrokerError::unknownTask);
    };
    auto client = std::make_shared<TavrixRuntimeClient>(
        std::make_shared<NativeSDKRuntimeInstaller>(std::nullopt, sandbox.work() / "sdk"), std::move(options));
    (void)client->pendingDecisions(); // makes the root and its lock file
    const auto lockPath = sandbox.work() / "evidence" / "native-evidence-task-operating.lock";
    // `held` carries the child's word that it has the lock; `release` carries the parent's word to
    // let it go.
    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child keeps to plain system calls and leaves through `_exit`, so it runs neither the
    // remaining tests nor the parent's exit handlers. `lockPath` was built before the fork for the
    // same reason. Exiting closes `fd`, which drops the lock.
    if (child == 0) {
        const int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        char byte = 1;
        (void)!write(held[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that fails to lock and exits makes
    // the read below return 0, so the assertion fails instead of hanging.
    close(held[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);

    auto m = monitor(client);
    const long calls = test::systemCallsDuring([&] {
        m->transition(State::ready);
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    // Shows that the zero above was counted with a refresh under way, not because none had
    // started.
    EXPECT_TRUE(m->snapshot().isRefreshing);
    EXPECT_FALSE(m->snapshot().lastUpdated);

    (void)!write(release[1], &byte, 1);
    int status = 0;
    // Once the child is reaped its lock is gone, so the wait below measures the refresh alone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(held[0]);
    close(release[1]);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m->snapshot().lastUpdated.has_value() && !m->snapshot().isRefreshing; }, 20000));
    EXPECT_TRUE(m->snapshot().operating);
    EXPECT_TRUE(m->snapshot().pending);
    // Having to wait for the lock must not be recorded as a failed activity read.
    EXPECT_FALSE(m->snapshot().failures.contains("activity"));
    m->stop();
}

} // namespace
} // namespace tavrix::TavrixRuntimeMonitorTests
