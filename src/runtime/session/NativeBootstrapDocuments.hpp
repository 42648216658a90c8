#pragma once
// The in-memory documents of one session bootstrap: the readiness facts the application
// gathered, the start-up states, the five checks, the resume receipt, the report and the
// result. None is written to a file by the runtime; each has a fixed JSON form so a caller
// can log, store or exchange it.
//
// JSON: one object per record, the field names as keys; every present field is written (false
// booleans and empty lists included), an absent optional one is left out. Decoding wants every
// required key with a value of the right type (else Error<JSONDecodingError>), reads a missing
// or null optional key as absent, ignores unknown keys and does not check `schema`. A state
// outside the eight texts fails with dataCorrupted.

#include "runtime/session/NativeSessionContinuityRecords.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// Fixed order: the cases compare by it.
enum class NativeBootstrapState {
    cold_start,
    authority_acquired,
    snapshot_validated,
    shell_usable_cached,
    checking,
    ready,
    degraded,
    blocked,
};

[[nodiscard]] std::string_view text(NativeBootstrapState state) noexcept;
// Exactly one of the eight texts (case-sensitive); nothing for any other.
[[nodiscard]] std::optional<NativeBootstrapState> bootstrapState(std::string_view text) noexcept;

void to_json(nlohmann::json& json, NativeBootstrapState state);
void from_json(const nlohmann::json& json, NativeBootstrapState& state);

struct NativeBootstrapReadiness {
    bool authority_available = false;
    bool local_data_writable = false;
    bool ledger_integrity_verified = false;
    bool sdk_authority_verified = false;
    bool provider_detected = false;
    std::string update_check_status;
    std::vector<std::string> available_task_ids;
    std::string platform;

    friend bool operator==(const NativeBootstrapReadiness&, const NativeBootstrapReadiness&) = default;
};

void to_json(nlohmann::json& json, const NativeBootstrapReadiness& readiness);
void from_json(const nlohmann::json& json, NativeBootstrapReadiness& readiness);

struct NativeBootstrapCheck {
    std::string check_id;
    std::string kind;
    std::string status;
    bool blocking = false;
    std::string observed_at;

    friend bool operator==(const NativeBootstrapCheck&, const NativeBootstrapCheck&) = default;
};

void to_json(nlohmann::json& json, const NativeBootstrapCheck& check);
void from_json(const nlohmann::json& json, NativeBootstrapCheck& check);

struct NativeResumeReceipt {
    std::string receipt_id;
    std::string session_id;
    std::string restore_state;
    std::string restored_scene;
    std::string reason_code;
    std::string occurred_at;
    std::optional<std::string> snapshot_digest;
    NativeContinuityPrivacy privacy;

    friend bool operator==(const NativeResumeReceipt&, const NativeResumeReceipt&) = default;
};

void to_json(nlohmann::json& json, const NativeResumeReceipt& receipt);
void from_json(const nlohmann::json& json, NativeResumeReceipt& receipt);

class NativeBootstrapReport {
  public:
    std::string schema{NativeSessionContinuity::schema};
    std::string bootstrap_id;
    std::string platform;
    std::vector<NativeBootstrapState> state_trace;
    NativeBootstrapState terminal_state = NativeBootstrapState::blocked;
    bool shell_usable_before_checks_complete = true;
    std::vector<NativeBootstrapCheck> checks;
    bool legacy_sidecar_fallback = false;
    bool network_called = false;
    bool credential_accessed = false;
    bool upstream_mutated = false;
    NativeContinuityPrivacy privacy;

    NativeBootstrapReport() = default;
    // Sets the schema, `shell_usable_before_checks_complete` true and the four other flags false.
    NativeBootstrapReport(std::string bootstrapID, std::string platform, std::vector<NativeBootstrapState> stateTrace,
                          NativeBootstrapState terminalState, std::vector<NativeBootstrapCheck> checks,
                          NativeContinuityPrivacy privacy);

    friend bool operator==(const NativeBootstrapReport&, const NativeBootstrapReport&) = default;
};

void to_json(nlohmann::json& json, const NativeBootstrapReport& report);
void from_json(const nlohmann::json& json, NativeBootstrapReport& report);

class NativeBootstrapResult {
  public:
    std::string session_id;
    std::optional<std::string> previous_session_id;
    std::vector<NativeBootstrapState> state_trace;
    NativeBootstrapState final_state = NativeBootstrapState::blocked;
    std::optional<NativeSessionSnapshot> restored_snapshot;
    std::string restore_status;
    std::vector<std::string> stale_detached_task_ids;
    std::vector<NativeDecisionProvenanceReceipt> receipts;
    NativeSessionSnapshot session_snapshot;
    NativeSessionIndex session_index;
    NativeResumeReceipt resume_receipt;
    NativeBootstrapReport bootstrap_report;
    std::vector<NativeDecisionProvenanceReceipt> provenance_records;
    bool network_called = false;
    bool credential_accessed = false;
    bool legacy_sidecar_fallback = false;

    NativeBootstrapResult() = default;
    // The first thirteen fields; the three flags are false.
    NativeBootstrapResult(std::string sessionID, std::optional<std::string> previousSessionID,
                          std::vector<NativeBootstrapState> stateTrace, NativeBootstrapState finalState,
                          std::optional<NativeSessionSnapshot> restoredSnapshot, std::string restoreStatus,
                          std::vector<std::string> staleDetachedTaskIDs,
                          std::vector<NativeDecisionProvenanceReceipt> receipts, NativeSessionSnapshot sessionSnapshot,
                          NativeSessionIndex sessionIndex, NativeResumeReceipt resumeReceipt,
                          NativeBootstrapReport bootstrapReport,
                          std::vector<NativeDecisionProvenanceReceipt> provenanceRecords);

    friend bool operator==(const NativeBootstrapResult&, const NativeBootstrapResult&) = default;
};

void to_json(nlohmann::json& json, const NativeBootstrapResult& result);
void from_json(const nlohmann::json& json, NativeBootstrapResult& result);

} // namespace tavrix
