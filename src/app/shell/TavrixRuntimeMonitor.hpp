#pragma once
// The application monitor: while the runtime's bootstrap state is ready it refreshes its
// snapshot of the runtime (TavrixMonitorSnapshot) at once and then 30 s after each refresh
// ended; every other state, and quitting, stops it.
//
// A refresh never blocks the GUI thread: the GUI thread reads the active task id (the user
// defaults serve it from memory), marks the snapshot refreshing and hands a copy to a worker,
// which runs the whole cycle over the client (and detaches a task the runtime no longer
// knows; the defaults take writes from any thread). One queued call, guarded by the
// monitor's lifetime, publishes the copy and re-arms the single-shot timer. A refresh counts
// as current while monitoring is allowed, the generation it started under is still the
// monitor's (an atomic the worker reads at its checkpoints) and its loop was not cancelled;
// stop() raises the generation and cancels the loop's token, so a refresh in flight publishes
// nothing. All members are GUI-thread only.

#include "app/monitor/TavrixClient.hpp"
#include "app/monitor/TavrixMonitorSnapshot.hpp"
#include "app/shell/ShellCollaborators.hpp"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace tavrix {

class TavrixUserDefaults;

class TavrixRuntimeMonitor final : public QObject, public TavrixAppMonitor {
    Q_OBJECT

  public:
    using Snapshot = TavrixMonitorSnapshot;
    // Run by the loop in place of the refresh cycle; calls `done` (on the GUI thread) when
    // it has ended.
    using RefreshAction = std::function<void(std::function<void()> done)>;

    struct Options {
        std::shared_ptr<TavrixClient> client;
        // Must outlive every refresh; the standard defaults when null.
        TavrixUserDefaults* defaults = nullptr;
        std::chrono::milliseconds refreshInterval{30000};
        RefreshAction refreshAction;
    };

    explicit TavrixRuntimeMonitor(Options options, QObject* parent = nullptr);
    ~TavrixRuntimeMonitor() override;

    void transition(ShellBootstrapState state) override;
    void stop() override;

    [[nodiscard]] const Snapshot& snapshot() const noexcept { return snapshot_; }
    [[nodiscard]] std::uint64_t refreshGeneration() const noexcept { return generation_->load(); }
    [[nodiscard]] bool monitoringAllowed() const noexcept { return allowed_->load(); }
    [[nodiscard]] bool polling() const noexcept { return polling_; }
    // How many polling loops were started, and how many refreshes the loop ran.
    [[nodiscard]] int loopsStarted() const noexcept { return loopsStarted_; }
    [[nodiscard]] int refreshesRun() const noexcept { return refreshesRun_; }

  Q_SIGNALS:
    // The snapshot changed (at most three times per refresh).
    void snapshotChanged();

  private:
    void runLoopStep(std::uint64_t generation);
    void refreshNow(std::uint64_t generation, std::function<void()> done);
    void rearm(std::uint64_t generation);
    [[nodiscard]] bool current(std::uint64_t generation) const;

    Options options_;
    Snapshot snapshot_;
    QTimer timer_;
    bool polling_ = false;
    std::uint64_t loopGeneration_ = 0;
    std::stop_source loopStop_;
    std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> allowed_ = std::make_shared<std::atomic<bool>>(false);
    int loopsStarted_ = 0;
    int refreshesRun_ = 0;
};

} // namespace tavrix
