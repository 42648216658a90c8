#pragma once
// While the application runs, observes every 35 s how Tavrix is registered with the coding hosts
// and whether its control-plane policy files are in place, publishes the latest observation and
// saves it in <data home>/Tavrix/observations/bootstrap-observation.json (the user's own data
// home, $XDG_DATA_HOME or ~/.local/share, deliberately not a test data root; the observation's
// workspace does follow one).
//
// GUI thread: the schedule and the published fields. A cycle counts at once, then reads and saves
// on the supervisor's own single worker (so cycles never overlap and finish in order) and comes
// back in one queued call, dropped once the supervisor is gone. The timer is single-shot and
// re-armed when a loop cycle ends; forceBootstrapNow() runs an extra cycle without moving it.
// A failed save leaves the loop running; only persistence() tells of it.

#include "app/shell/ShellCollaborators.hpp"
#include "runtime/bootstrap/NativeBootstrapObservation.hpp"
#include "runtime/bootstrap/NativeBootstrapPersistenceState.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tavrix {

class TavrixAlwaysOnBootstrapSupervisor final : public QObject, public BootstrapSupervisorControl {
    Q_OBJECT
  public:
    struct Options {
        std::filesystem::path home;
        // Where the outside tools keep their files; absent: found each cycle from `home` and the
        // process environment (NativeOutsideToolHomes::forProcess: CODEX_HOME, CLAUDE_CONFIG_DIR,
        // GEMINI_CLI_HOME, none of them under a test data root).
        std::optional<NativeOutsideToolHomes> tools;
        // Where the observation is saved; empty: NativeBootstrapObservationStore::defaultRoot() of
        // the process environment.
        std::filesystem::path storeRoot;
        // The observation's workspace: the data root of the process environment when absent.
        std::optional<std::filesystem::path> workspace;
        std::chrono::milliseconds interval = std::chrono::seconds(35);
        // The save, on the worker (absent: the store's save).
        std::function<void(const NativeBootstrapObservation&)> write;
    };

    explicit TavrixAlwaysOnBootstrapSupervisor(Options options, QObject* parent = nullptr);
    ~TavrixAlwaysOnBootstrapSupervisor() override;

    // The application's supervisor over the user's home and data home, created on first use.
    [[nodiscard]] static std::shared_ptr<TavrixAlwaysOnBootstrapSupervisor> shared();

    // Starts the loop unless it runs: a cycle at once, then one 35 s after each loop cycle ends.
    void startSupervisor() override;
    // Stops the loop; safe to repeat. A cycle already on the worker still publishes.
    void stopSupervisor() override;
    // One extra cycle now, outside the loop's schedule.
    void forceBootstrapNow();

    [[nodiscard]] bool isRunning() const { return isRunning_; }
    [[nodiscard]] const std::optional<NativeBootstrapObservation>& observation() const { return observation_; }
    [[nodiscard]] const NativeBootstrapPersistenceState& persistence() const { return persistence_; }
    [[nodiscard]] std::uint64_t cycleCount() const { return cycleCount_; }
    [[nodiscard]] const std::string& persistenceMessage() const { return persistence_.message; }
    [[nodiscard]] const std::optional<WallTime>& lastSavedAt() const { return persistence_.lastSavedAt; }
    // Cycles begun whose results have not come back yet.
    [[nodiscard]] int cyclesInFlight() const { return inFlight_; }

  Q_SIGNALS:
    void isRunningChanged();
    void observationChanged();
    void persistenceChanged();
    void cycleCountChanged();

  private:
    void performBootstrapCycle(bool fromLoop);

    Options options_;
    QThreadPool worker_;
    QTimer timer_;
    bool isRunning_ = false;
    std::optional<NativeBootstrapObservation> observation_;
    NativeBootstrapPersistenceState persistence_;
    std::uint64_t cycleCount_ = 0;
    // Bumped by every start and stop, so a loop cycle of an earlier run never re-arms the timer.
    std::uint64_t loopGeneration_ = 0;
    int inFlight_ = 0;
};

} // namespace tavrix
