/*
 * Runs a repeating cycle that observes the bootstrap state, saves it and publishes it. The GUI
 * thread counts each cycle and copies what it needs, a one-thread pool observes and writes, and a
 * callback on the GUI thread updates the published fields. The timer is re-armed from that
 * callback, so a slow cycle delays the next one instead of piling up behind it. Starting and
 * stopping change only the flag, the generation number and the timer; neither touches a cycle
 * already handed to the pool.
 */
#include "app/shell/TavrixAlwaysOnBootstrapSupervisor.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/QuitBound.hpp"
#include "runtime/bootstrap/NativeBootstrapObservationReader.hpp"
#include "runtime/bootstrap/NativeBootstrapObservationStore.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"

#include <QCoreApplication>
#include <exception>

namespace tavrix {

TavrixAlwaysOnBootstrapSupervisor::TavrixAlwaysOnBootstrapSupervisor(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // The root has to be settled before the default writer below, which captures a copy of it and
    // so never reads options_ on the worker.
    if (options_.storeRoot.empty())
        options_.storeRoot = NativeBootstrapObservationStore::defaultRoot(processEnvironment());
    if (!options_.write)
        options_.write = [root = options_.storeRoot](const NativeBootstrapObservation& observation) {
            NativeBootstrapObservationStore(root).save(observation);
        };
    worker_.setMaxThreadCount(1);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { performBootstrapCycle(true); });
    // A cycle still running at quit finishes its save before main returns (within the quit's
    // bound; past it the process ends without destructors): once main has returned, the tables
    // of static storage that the observation reads may already be gone.
    if (auto* application = QCoreApplication::instance()) {
        // The timer stops before the drain, so no timed cycle can join the pool while quit waits
        // for it.
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            timer_.stop();
            (void)QuitBound::drain(worker_);
        });
    }
}

TavrixAlwaysOnBootstrapSupervisor::~TavrixAlwaysOnBootstrapSupervisor() {
    timer_.stop();
    // A cycle on the worker finishes its save; its result is dropped.
    worker_.waitForDone();
}

// Built once, on the first call. A missing or empty HOME gives "/" as the home, so the path is
// never empty.
std::shared_ptr<TavrixAlwaysOnBootstrapSupervisor> TavrixAlwaysOnBootstrapSupervisor::shared() {
    static const auto supervisor = [] {
        const auto environment = processEnvironment();
        const auto home = environment.find("HOME");
        Options options;
        options.home = home != environment.end() && !home->second.empty() ? std::filesystem::path(home->second)
                                                                          : std::filesystem::path("/");
        return std::make_shared<TavrixAlwaysOnBootstrapSupervisor>(std::move(options));
    }();
    return supervisor;
}

void TavrixAlwaysOnBootstrapSupervisor::startSupervisor() {
    if (isRunning_) return;
    // Example: start makes this 1, stop 2, start again 3. A cycle begun under 1 that lands now
    // finds 3 and leaves the timer to the new run.
    ++loopGeneration_;
    isRunning_ = true;
    Q_EMIT isRunningChanged();
    // The first cycle runs once the event loop next gets to it.
    timer_.start(0);
}

void TavrixAlwaysOnBootstrapSupervisor::stopSupervisor() {
    ++loopGeneration_;
    timer_.stop();
    isRunning_ = false;
    Q_EMIT isRunningChanged();
}

void TavrixAlwaysOnBootstrapSupervisor::forceBootstrapNow() { performBootstrapCycle(false); }

void TavrixAlwaysOnBootstrapSupervisor::performBootstrapCycle(bool fromLoop) {
    ++inFlight_;
    ++cycleCount_;
    Q_EMIT cycleCountChanged();
    const auto generation = loopGeneration_;
    const auto environment = processEnvironment();
    const auto workspace = options_.workspace ? *options_.workspace
                                              : NativeRuntimeDataRoot::applicationSupportRoot(environment) /
                                                    NativeRuntimeDataRoot::productFolderName;
    struct Cycle {
        NativeBootstrapObservation observation;
        std::exception_ptr failure;
    };
    const NativeOutsideToolHomes tools =
        options_.tools ? *options_.tools : NativeOutsideToolHomes::forProcess(options_.home, environment);
    GuiWorker::run(
        worker_, this,
        [tools, workspace, write = options_.write] {
            // Linux has no accessibility permission to be granted, so the process is trusted.
            Cycle cycle{
                NativeBootstrapObservationReader::observe(tools, workspace, std::chrono::system_clock::now(), true),
                nullptr};
            // A failed write travels back beside the observation, so the observation is still
            // published when the save throws.
            try {
                write(cycle.observation);
            } catch (...) {
                cycle.failure = std::current_exception();
            }
            return cycle;
        },
        [this, generation, fromLoop](Cycle cycle) {
            --inFlight_;
            observation_ = cycle.observation;
            Q_EMIT observationChanged();
            // Nothing is written here: the callback only replays the worker's outcome, rethrowing
            // its failure or returning, so that persistence_ is updated on the GUI thread.
            persistence_.persist(cycle.observation, [&](const NativeBootstrapObservation&) {
                if (cycle.failure) std::rethrow_exception(cycle.failure);
            });
            Q_EMIT persistenceChanged();
            // A forced cycle, a stopped loop or an older generation must not re-arm the timer, or
            // two chains of cycles would share it.
            if (fromLoop && isRunning_ && generation == loopGeneration_)
                timer_.start(static_cast<int>(options_.interval.count()));
        });
}

} // namespace tavrix
