/*
 * Runs one polling loop on a single-shot timer: each step starts a refresh, and the callback that
 * ends the refresh arms the timer again, so the interval counts from the end of the work. A
 * generation number ties worker results and callbacks to the loop that began them. Stopping raises
 * it, so what arrives late from an old loop finds a mismatch and changes nothing.
 */
#include "app/shell/TavrixRuntimeMonitor.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/shell/RequestDispatchContextStore.hpp"

#include <utility>

namespace tavrix {

TavrixRuntimeMonitor::TavrixRuntimeMonitor(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    if (options_.defaults == nullptr) options_.defaults = &TavrixUserDefaults::standard();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { runLoopStep(loopGeneration_); });
}

TavrixRuntimeMonitor::~TavrixRuntimeMonitor() { stop(); }

bool TavrixRuntimeMonitor::current(std::uint64_t generation) const {
    return allowed_->load() && generation_->load() == generation && polling_ && loopGeneration_ == generation;
}

void TavrixRuntimeMonitor::transition(ShellBootstrapState state) {
    if (state != ShellBootstrapState::ready) {
        stop();
        return;
    }
    allowed_->store(true);
    if (polling_) return;
    // fetch_add returns the old value, so one is added to get the loop's own number: from 0 the
    // first loop is 1, a stop makes it 2 and the next loop is 3.
    loopGeneration_ = generation_->fetch_add(1) + 1;
    // A stop source cannot be reset once asked to stop, so each loop gets a new one.
    loopStop_ = std::stop_source();
    polling_ = true;
    ++loopsStarted_;
    // The first refresh runs at once (as soon as the event loop turns).
    timer_.start(0);
}

void TavrixRuntimeMonitor::stop() {
    allowed_->store(false);
    generation_->fetch_add(1);
    if (polling_) {
        loopStop_.request_stop();
        polling_ = false;
        timer_.stop();
    }
    // The worker's reply will no longer match the generation, so the mark is cleared here or it
    // would stay set.
    if (snapshot_.isRefreshing) {
        snapshot_.isRefreshing = false;
        Q_EMIT snapshotChanged();
    }
}

void TavrixRuntimeMonitor::rearm(std::uint64_t generation) {
    if (polling_ && loopGeneration_ == generation && !loopStop_.stop_requested())
        timer_.start(options_.refreshInterval);
}

void TavrixRuntimeMonitor::runLoopStep(std::uint64_t generation) {
    if (!polling_ || loopGeneration_ != generation || loopStop_.stop_requested()) return;
    ++refreshesRun_;
    auto done = [this, generation] { rearm(generation); };
    if (options_.refreshAction) {
        options_.refreshAction(std::move(done));
    } else {
        refreshNow(generation, std::move(done));
    }
}

void TavrixRuntimeMonitor::refreshNow(std::uint64_t generation, std::function<void()> done) {
    // done() runs on this early way out too; without it the timer would not be armed again and
    // polling would end.
    if (!current(generation) || snapshot_.isRefreshing || !options_.client) {
        done();
        return;
    }
    snapshot_.isRefreshing = true;
    Q_EMIT snapshotChanged();
    // Served from memory: no file is read on this thread.
    const auto stored = options_.defaults->string(std::string(TavrixMonitor::activeTaskIDKey));
    // The worker shares ownership of the generation and the allowed flag, so it can read them even
    // after the monitor is gone.
    GuiWorker::run(
        this,
        [client = options_.client, defaults = options_.defaults, working = snapshot_, stored, generations = generation_,
         allowed = allowed_, token = loopStop_.get_token(),
         generation]() mutable -> std::optional<TavrixMonitorSnapshot> {
            TavrixMonitor::RefreshContext context;
            context.current = [generations, allowed, token, generation] {
                return allowed->load() && generations->load() == generation && !token.stop_requested();
            };
            context.detachActiveTask = [defaults](const std::string& taskID) {
                return RequestDispatchContextStore::detachActiveTask(taskID, *defaults);
            };
            context.cancellation = token;
            // The snapshot counts only when the refresh completed.
            if (!TavrixMonitor::refresh(*client, working, stored, context)) return std::nullopt;
            return working;
        },
        [this, generation, done = std::move(done)](std::optional<TavrixMonitorSnapshot> refreshed) {
            if (refreshed && current(generation)) {
                snapshot_ = std::move(*refreshed);
                Q_EMIT snapshotChanged();
            }
            // The generation is checked anew because a slot may have called stop() during the
            // signal above. An old reply must not clear the refreshing mark of a later loop.
            if (generation_->load() == generation && snapshot_.isRefreshing) {
                snapshot_.isRefreshing = false;
                Q_EMIT snapshotChanged();
            }
            done();
        });
}

} // namespace tavrix
