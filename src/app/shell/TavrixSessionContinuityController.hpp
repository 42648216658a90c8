#pragma once
// The application's one owner of the session-continuity session: opens it during start-up for
// the runtime start-up controller, remembers the session it opened, and closes it once at quit.
//
// bootstrap: lists the decision provenance ledger first. A ledger that does not read is moved
// aside once by the runtime (moveLedgerAside), within its data root, to
// "decision-provenance-ledger.jsonl.corrupt_<whole seconds since 1970>" (never over an existing
// name) and replaced by an empty ledger (0600, published whole under its name), then listed
// again. A second failure, or a failing bootstrap, is logged and answered with nothing, which
// start-up shows as blocked. The moved file is never read again by the application.
// closeSession: closes the last session a bootstrap opened, once for the controller's life (even
// when a later bootstrap opened another session); marks itself closed before the call, so a
// failing close is logged and never retried. Once closeSession has been called the controller
// is closing: a bootstrap that finishes afterwards (a quit during start-up) closes the session
// it opened before it returns, and remembers nothing.
//
// A close is one of the quit's last records: it runs once workers were told to stop and before
// the quit cancels the waits, and waits (for a bootstrap still writing, then for the ledger's
// lock held by another process) no longer than `closeWait` gives, the rest of the quit's share
// for its last records by default. A close that could not wait so long is logged, "session close
// receipt skipped: " and why, and nothing is written.
//
// Threads: bootstrap runs on a worker; closeSession runs on the GUI thread at quit. Calls into
// the runtime are serialised here (the runtime has no lock of its own). Log lines begin
// "[Tavrix] ".

#include "app/shell/SessionContinuityRuntime.hpp"
#include "app/shell/ShellCollaborators.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix {

class TavrixSessionContinuityController final : public SessionContinuityController {
  public:
    static constexpr const char* closedOutcome = "closed";

    struct Options {
        std::shared_ptr<SessionContinuityRuntime> runtime;
        // Whole seconds since 1970 (UTC); default: the system clock.
        std::function<std::int64_t()> epochSeconds;
        // Receives each log line; default: the application log at warning level.
        std::function<void(const std::string&)> log;
        // Default: "bootstrap:" and a new lower-case UUID.
        std::string correlationID;
        // How long a close may still wait; default: what is left of the quit's share for its
        // last records (QuitBound::lastRecordsLeft).
        std::function<std::chrono::milliseconds()> closeWait;
    };

    explicit TavrixSessionContinuityController(Options options);

    // Any thread. The result of the runtime's bootstrap, or nothing when the ledger stays
    // unreadable or the bootstrap fails; a result replaces the remembered session.
    [[nodiscard]] std::optional<ShellBootstrapResult> bootstrap(const ShellBootstrapReadiness& readiness);
    void closeSession() override;

    [[nodiscard]] const std::string& correlationID() const { return correlationID_; }
    [[nodiscard]] std::optional<std::string> sessionID() const;
    [[nodiscard]] std::optional<std::string> previousSessionID() const;

  private:
    void recoverCorruptLedger();
    void log(const std::string& line) const;

    std::shared_ptr<SessionContinuityRuntime> runtime_;
    std::function<std::int64_t()> epochSeconds_;
    std::function<void(const std::string&)> log_;
    const std::string correlationID_;
    std::function<std::chrono::milliseconds()> closeWait_;

    std::timed_mutex runtimeMutex_; // held for every call into the runtime
    mutable std::mutex stateMutex_;
    std::optional<std::string> sessionID_;
    std::optional<std::string> previousSessionID_;
    bool closed_ = false;
    bool closing_ = false;
};

} // namespace tavrix
