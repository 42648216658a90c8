/*
 * Opens a session in the ledger at start-up and closes it at quit, where the two may overlap on
 * different threads. The runtime mutex is held around ledger work, the state mutex only for short
 * reads and writes of the session ids and closing flags. Bootstrap takes the state mutex while
 * holding the runtime mutex, so the close lets go of the state mutex before it waits for the
 * runtime one. Ledger failures are logged rather than passed on as exceptions.
 */
#include "app/shell/TavrixSessionContinuityController.hpp"

#include "app/kit/QuitBound.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <chrono>
#include <cstring>
#include <spdlog/spdlog.h>

namespace tavrix {

namespace {

std::string describedError(const std::exception& error) { return error.what(); }

// A recovery's failure: the file it names, and what the system said of the call that failed.
std::string describeRecoveryFailure(const std::exception& error) {
    const auto* typed = dynamic_cast<const TypedError*>(&error);
    // A zero error number carries no system reason, so the message is used alone.
    if (typed == nullptr || typed->errorNumber() == 0) return error.what();
    return std::string(error.what()) + ": " + std::strerror(typed->errorNumber());
}

} // namespace

// One correlation id serves both the bootstrap and the close of its session; an empty one is
// replaced by a random one.
TavrixSessionContinuityController::TavrixSessionContinuityController(Options options)
    : runtime_(std::move(options.runtime)), epochSeconds_(std::move(options.epochSeconds)),
      log_(std::move(options.log)),
      correlationID_(options.correlationID.empty() ? "bootstrap:" + Uuid::random().lowercaseString()
                                                   : std::move(options.correlationID)),
      closeWait_(std::move(options.closeWait)) {
    if (!closeWait_) closeWait_ = [] { return QuitBound::lastRecordsLeft(); };
    if (!epochSeconds_) {
        epochSeconds_ = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

void TavrixSessionContinuityController::log(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        spdlog::warn("{}", line);
    }
}

std::optional<std::string> TavrixSessionContinuityController::sessionID() const {
    std::lock_guard lock(stateMutex_);
    return sessionID_;
}

std::optional<std::string> TavrixSessionContinuityController::previousSessionID() const {
    std::lock_guard lock(stateMutex_);
    return previousSessionID_;
}

std::optional<ShellBootstrapResult>
TavrixSessionContinuityController::bootstrap(const ShellBootstrapReadiness& readiness) {
    std::lock_guard runtimeLock(runtimeMutex_);
    try {
        // Reading the receipts is only a probe: the list is dropped, and an exception derived from
        // std::exception counts as a corrupt ledger.
        runtime_->listReceipts();
    } catch (const std::exception& first) {
        log("[Tavrix] ledger corrupt, attempting recovery: " + describedError(first));
        recoverCorruptLedger();
        // The probe runs again even if recovery failed, so its outcome alone decides whether the
        // bootstrap goes on.
        try {
            runtime_->listReceipts();
        } catch (const std::exception& second) {
            log("[Tavrix] session continuity safe default: " + describedError(second));
            return std::nullopt;
        }
    }
    ShellBootstrapResult result;
    try {
        result = runtime_->bootstrap(correlationID_, readiness);
    } catch (const std::exception& error) {
        log("[Tavrix] session continuity safe default: " + describedError(error));
        return std::nullopt;
    }
    {
        std::lock_guard lock(stateMutex_);
        // closing_ is read and the ids are stored under one lock: either the close sees this
        // session, or this code sees the close and ends the session itself.
        if (!closing_) {
            sessionID_ = result.session_id;
            previousSessionID_ = result.previous_session_id;
            return result;
        }
    }
    // The application began quitting while this bootstrap ran: the session it just opened is
    // closed at once, still under the runtime lock, so nothing is left open behind the quit.
    try {
        runtime_->closeSession(result.session_id, result.previous_session_id, correlationID_, closedOutcome,
                               closeWait_());
    } catch (const std::exception& error) {
        log("[Tavrix] session close receipt skipped: " + describedError(error));
    }
    // The caller still gets the result, though the session's id was not kept, so sessionID() does
    // not report it.
    return result;
}

void TavrixSessionContinuityController::recoverCorruptLedger() {
    std::optional<std::string> moved;
    try {
        moved = runtime_->moveLedgerAside(epochSeconds_());
    } catch (const std::exception& error) {
        log("[Tavrix] ledger recovery failed: " + describeRecoveryFailure(error));
        return;
    }
    // The runtime returns a name relative to its data root; an empty result means nothing was
    // moved, and no success is logged.
    if (moved) log("[Tavrix] ledger recovery successful: moved to " + (runtime_->dataRoot() / *moved).string());
}

void TavrixSessionContinuityController::closeSession() {
    std::optional<std::string> session;
    std::optional<std::string> parent;
    {
        std::lock_guard lock(stateMutex_);
        // From here on a bootstrap still running closes what it opens.
        closing_ = true;
        if (!sessionID_ || closed_) return;
        // Set before the wait, so a close that times out or fails is not tried again by a later
        // call.
        closed_ = true;
        session = sessionID_;
        parent = previousSessionID_;
    }
    // A bootstrap still writing is waited for within the close's own wait; one that outlasts it
    // closes the session it opens itself.
    std::unique_lock runtimeLock(runtimeMutex_, std::defer_lock);
    if (!runtimeLock.try_lock_for(closeWait_())) {
        log("[Tavrix] session close receipt skipped: a start-up step was still writing the ledger");
        return;
    }
    try {
        // The wait is asked for anew, after the time spent on the lock.
        runtime_->closeSession(*session, parent, correlationID_, closedOutcome, closeWait_());
    } catch (const std::exception& error) {
        log("[Tavrix] session close receipt skipped: " + describedError(error));
    }
}

} // namespace tavrix
