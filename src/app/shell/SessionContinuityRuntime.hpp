#pragma once
// What the shell needs of the session-continuity runtime, and the records it passes through.
// The runtime itself keeps the snapshot, index and decision provenance ledger in its data root;
// the shell only lists the ledger (to find out whether it reads), has one that does not read
// moved aside, opens a session at start-up and closes it at quit. One adapter binds this
// interface to the runtime object; tests put a double in its place.
//
// The records are the shell's view of the runtime's bootstrap documents: the readiness facts
// it hands in, and of the result only what the shell reads. The bootstrap report is carried as
// the runtime's own JSON form of it, unchanged; the shell publishes it and reads no field.
//
// Every call may block on the file system and throws (any std::exception) when it fails; the
// shell calls it off the GUI thread, except the close at quit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// The start-up states, in their fixed order. The first five are the starting states; a
// bootstrap ends in ready, degraded or blocked.
enum class ShellBootstrapState {
    cold_start,
    authority_acquired,
    snapshot_validated,
    shell_usable_cached,
    checking,
    ready,
    degraded,
    blocked,
};

[[nodiscard]] std::string_view text(ShellBootstrapState state) noexcept;
[[nodiscard]] bool isStartingState(ShellBootstrapState state) noexcept;

struct ShellBootstrapReadiness {
    bool authority_available = false;
    bool local_data_writable = false;
    bool ledger_integrity_verified = false;
    bool sdk_authority_verified = false;
    bool provider_detected = false;
    std::string update_check_status;
    std::vector<std::string> available_task_ids;
    std::string platform;

    friend bool operator==(const ShellBootstrapReadiness&, const ShellBootstrapReadiness&) = default;
};

struct ShellBootstrapResult {
    std::string session_id;
    std::optional<std::string> previous_session_id;
    ShellBootstrapState final_state = ShellBootstrapState::blocked;
    nlohmann::json bootstrap_report;

    friend bool operator==(const ShellBootstrapResult&, const ShellBootstrapResult&) = default;
};

class SessionContinuityRuntime {
  public:
    virtual ~SessionContinuityRuntime() = default;

    // The folder holding "decision-provenance-ledger.jsonl".
    [[nodiscard]] virtual std::filesystem::path dataRoot() const = 0;
    // Reads and checks the whole ledger; throws when it cannot be read or fails its checks.
    virtual void listReceipts() = 0;
    // Moves the ledger aside to "decision-provenance-ledger.jsonl.corrupt_<epochSeconds>" in the
    // data root, never over an existing name, and starts an empty ledger in its place; the name
    // it was moved to, or nothing when there is no ledger. Throws when it cannot move or replace
    // it (a typed error whose message names the file, with the errno of the call that failed).
    [[nodiscard]] virtual std::optional<std::string> moveLedgerAside(std::int64_t epochSeconds) = 0;
    // Opens a new session for the readiness; throws on a refused correlation id or a storage
    // failure.
    [[nodiscard]] virtual ShellBootstrapResult bootstrap(const std::string& correlationID,
                                                         const ShellBootstrapReadiness& readiness) = 0;
    // Appends the session's close receipt, waiting for another writer no longer than `lockWait`;
    // throws when it is not written.
    virtual void closeSession(const std::string& sessionID, const std::optional<std::string>& parentSessionID,
                              const std::string& correlationID, const std::string& outcome,
                              std::chrono::milliseconds lockWait) = 0;
};

} // namespace tavrix
