#include "app/shell/TavrixAlwaysOnBootstrapSupervisor.hpp"
#include "runtime/bootstrap/NativeBootstrapObservationStore.hpp"
#include "runtime/foundation/Environment.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrix::AlwaysOnBootstrapSupervisorTests {
namespace {

using Supervisor = TavrixAlwaysOnBootstrapSupervisor;

class AlwaysOnBootstrapSupervisorTest : public test::SandboxTest {
  protected:
    Supervisor::Options options(std::chrono::milliseconds interval = std::chrono::hours(1)) const {
        Supervisor::Options made;
        made.home = sandbox.home();
        made.interval = interval;
        return made;
    }
    // Waits until `count` results have come back.
    static void awaitResults(Supervisor& supervisor, QSignalSpy& spy, int count) {
        while (spy.count() < count)
            ASSERT_TRUE(spy.wait(10000));
        EXPECT_GE(supervisor.cycleCount(), static_cast<std::uint64_t>(count));
    }
};

// The first state; a cycle saves under the user's home (not the test data root) with the
// success message and the observation's own time as the last save.
TEST_F(AlwaysOnBootstrapSupervisorTest, SavesUnderTheHomeEvenWithATestRoot) {
    ASSERT_FALSE(std::getenv("TAVRIX_TEST_DATA_ROOT") == nullptr);
    Supervisor supervisor(options());
    EXPECT_EQ(supervisor.persistence().message, "아직 저장하지 않음");
    EXPECT_FALSE(supervisor.lastSavedAt());
    EXPECT_FALSE(supervisor.observation());
    EXPECT_EQ(supervisor.cycleCount(), 0U);

    QSignalSpy saved(&supervisor, &Supervisor::persistenceChanged);
    supervisor.forceBootstrapNow();
    EXPECT_EQ(supervisor.cycleCount(), 1U);
    awaitResults(supervisor, saved, 1);
    ASSERT_TRUE(supervisor.observation());
    EXPECT_TRUE(supervisor.observation()->accessibility_trusted);
    EXPECT_EQ(supervisor.persistenceMessage(), "원자적 저장 · 다시 읽기 확인");
    EXPECT_EQ(supervisor.lastSavedAt(), std::optional(supervisor.observation()->observed_at));
    const auto file = sandbox.home() / ".local/share/Tavrix/observations/bootstrap-observation.json";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    const auto loaded = NativeBootstrapObservationStore(file.parent_path()).load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->accessibility_trusted);
    EXPECT_FALSE(std::filesystem::exists(sandbox.dataRoot() / "observations"));
    // Not started: no loop follows the forced cycle.
    EXPECT_FALSE(supervisor.isRunning());
}

// With the data home set outside the home, the observation goes to the data home and nothing
// is written under ~/.local/share/Tavrix.
TEST_F(AlwaysOnBootstrapSupervisorTest, SavesInTheDataHomeNotTheHome) {
    const auto dataHome = sandbox.work() / "data-home";
    const auto previous = lookup(processEnvironment(), "XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    struct Restore {
        std::optional<std::string> value;
        ~Restore() {
            if (value)
                ::setenv("XDG_DATA_HOME", value->c_str(), 1);
            else
                ::unsetenv("XDG_DATA_HOME");
        }
    } restore{previous};
    Supervisor supervisor(options());
    QSignalSpy saved(&supervisor, &Supervisor::persistenceChanged);
    supervisor.forceBootstrapNow();
    awaitResults(supervisor, saved, 1);
    EXPECT_EQ(supervisor.persistenceMessage(), "원자적 저장 · 다시 읽기 확인");
    EXPECT_TRUE(std::filesystem::is_regular_file(dataHome / "Tavrix/observations/bootstrap-observation.json"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.home() / ".local/share/Tavrix"));
}

// A failing save publishes the observation, keeps the last save time and says so; the next
// good save sets the success message and a new time.
TEST_F(AlwaysOnBootstrapSupervisorTest, FailedSaveKeepsTheLastSaveTime) {
    auto made = options();
    auto failing = std::make_shared<std::atomic<bool>>(false);
    made.write = [failing, root = NativeBootstrapObservationStore::defaultRoot(processEnvironment())](
                     const NativeBootstrapObservation& observation) {
        if (*failing) throw std::runtime_error("disk full");
        NativeBootstrapObservationStore(root).save(observation);
    };
    Supervisor supervisor(made);
    QSignalSpy saved(&supervisor, &Supervisor::persistenceChanged);
    supervisor.forceBootstrapNow();
    awaitResults(supervisor, saved, 1);
    const auto first = supervisor.lastSavedAt();
    ASSERT_TRUE(first);

    *failing = true;
    supervisor.forceBootstrapNow();
    awaitResults(supervisor, saved, 2);
    EXPECT_EQ(supervisor.persistenceMessage(), "저장 실패 · 마지막 확인 시각 유지");
    EXPECT_EQ(supervisor.lastSavedAt(), first);
    ASSERT_TRUE(supervisor.observation());

    *failing = false;
    supervisor.forceBootstrapNow();
    awaitResults(supervisor, saved, 3);
    EXPECT_EQ(supervisor.persistenceMessage(), "원자적 저장 · 다시 읽기 확인");
    EXPECT_EQ(supervisor.lastSavedAt(), std::optional(supervisor.observation()->observed_at));
}

// Starting twice makes one loop: cycles never overlap, each loop cycle follows the end of the
// one before; stopping ends the loop and can be repeated; a stopped supervisor restarts.
TEST_F(AlwaysOnBootstrapSupervisorTest, OneLoopPerStart) {
    Supervisor supervisor(options(std::chrono::milliseconds(5)));
    supervisor.stopSupervisor();
    EXPECT_FALSE(supervisor.isRunning());
    EXPECT_EQ(supervisor.cycleCount(), 0U);

    int mostInFlight = 0;
    QObject::connect(&supervisor, &Supervisor::cycleCountChanged,
                     [&] { mostInFlight = std::max(mostInFlight, supervisor.cyclesInFlight()); });
    QSignalSpy saved(&supervisor, &Supervisor::persistenceChanged);
    supervisor.startSupervisor();
    supervisor.startSupervisor();
    EXPECT_TRUE(supervisor.isRunning());
    awaitResults(supervisor, saved, 4);
    EXPECT_EQ(mostInFlight, 1);

    supervisor.stopSupervisor();
    supervisor.stopSupervisor();
    EXPECT_FALSE(supervisor.isRunning());
    // Whatever was begun comes back, and nothing more begins.
    while (supervisor.cyclesInFlight() > 0)
        ASSERT_TRUE(saved.wait(10000));
    const auto stoppedAt = supervisor.cycleCount();
    QCoreApplication::processEvents();
    EXPECT_EQ(supervisor.cycleCount(), stoppedAt);

    // A forced cycle while running adds one and the loop goes on.
    supervisor.startSupervisor();
    supervisor.forceBootstrapNow();
    const int before = saved.count();
    awaitResults(supervisor, saved, before + 3);
    EXPECT_GE(supervisor.cycleCount(), stoppedAt + 3);
    supervisor.stopSupervisor();
}

} // namespace
} // namespace tavrix::AlwaysOnBootstrapSupervisorTests
