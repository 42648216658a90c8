#pragma once
// The documents the application exchanges with the runtime library and its own views: the task
// lifecycle receipt, the SDK runtime's start-up update outcome and install status with the
// first-onboarding readiness, and the task, agent, skill and research-corpus documents.
//
// Each is a JSON object whose keys are exactly the member names (snake_case as written below).
// Decoding wants every required member with its JSON type, takes an optional member that is
// missing or null as nothing and ignores any other key; a failure is one JSONDecodingError
// naming the key path (DocumentReader). Encoding writes every required member and an optional
// one only when it holds a value, never a null. No document defines equality.

#include "app/monitor/DocumentReader.hpp"
#include "app/monitor/MonitorJSONValue.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// The lifecycle state of one command-line task as the application reports it.
struct TaskLifecycleReceipt {
    std::string schema;    // "tavrix.native_task_execution_receipt.v1" as the client writes it
    bool ok = true;        // false only when the task failed
    std::string operation; // "native.task." + lifecycle_state
    std::string task_id;
    std::string agent;           // "codex", "claude" or "gemini"
    std::string lifecycle_state; // running, held, succeeded, failed, timed_out, cancelled
    std::optional<std::string> retry_of_task_id;
    std::optional<std::string> terminal_event;
    std::optional<std::string> terminal_reason;
    bool terminal_persisted = false;
    std::optional<bool> result_available;
    std::optional<std::string> status; // "active_local_receipt" or "terminal_local_receipt"
    std::string claim_boundary;

    [[nodiscard]] static TaskLifecycleReceipt decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// The outcome of the SDK runtime's start-up automatic update.
struct SDKRuntimeAutoUpdateStatus {
    std::string status;
    std::optional<std::string> auto_update;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<bool> active;

    [[nodiscard]] static SDKRuntimeAutoUpdateStatus decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// One component of the first-onboarding readiness, keyed by its name.
struct FirstOnboardingReadinessComponent {
    bool required = false;
    std::optional<bool> ready;
    std::string status;
    std::string evidence;

    [[nodiscard]] static FirstOnboardingReadinessComponent decode(const nlohmann::json& value,
                                                                  const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// Whether the product is ready for its first day of use.
struct FirstOnboardingReadiness {
    std::string schema;
    std::string status;
    bool ready_for_today = false;
    std::string primary_entry;
    std::string next_action;
    std::string next_action_label;
    std::map<std::string, FirstOnboardingReadinessComponent> required_components;
    std::map<std::string, FirstOnboardingReadinessComponent> optional_components;
    bool user_action_required = false;
    std::vector<std::string> automatic_work;
    std::optional<std::string> claim_boundary;

    [[nodiscard]] static FirstOnboardingReadiness decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// The SDK runtime's state as the start-up controller and the onboarding screen see it. The
// controller counts the runtime as verified when `active` is true or `status` is "activated".
struct SDKRuntimeInstallStatus {
    std::string status; // for example "not_installed", "ready", "activated"
    std::optional<std::string> collection_sha256;
    std::optional<bool> active;
    std::optional<std::string> message;
    std::optional<std::string> detail;
    std::optional<std::map<std::string, MonitorJSONValue>> evidence;
    std::optional<bool> rollback_available;
    std::optional<std::string> recovery_state;
    std::optional<SDKRuntimeAutoUpdateStatus> last_auto_update;
    std::optional<FirstOnboardingReadiness> operational_readiness;

    [[nodiscard]] static SDKRuntimeInstallStatus decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// The answer to one dispatched task.
struct TaskResponse {
    std::string output;
    std::string agent;
    double duration_seconds = 0;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> task_id;
    std::optional<std::string> rpd_decision_id;
    std::optional<std::string> authorized_action_id;
    std::optional<std::string> semantic_binding_status;
    std::optional<std::string> runtime_owner_bound_event_id;
    std::optional<std::string> terminal_event;
    std::optional<std::string> lifecycle_status;
    std::optional<std::string> retry_of_task_id;
    std::optional<bool> result_available;
    std::optional<std::string> adaptation_binding_status;
    std::optional<std::string> adaptation_binding_digest;
    std::optional<std::string> adaptation_application_id;
    std::optional<std::string> adaptation_candidate_id;
    std::optional<std::string> adaptation_model_fingerprint;
    std::optional<std::string> adaptation_profile_id;

    [[nodiscard]] static TaskResponse decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// One agent and whether it is available; identified by `name`.
struct AgentStatus {
    std::string name;
    bool available = false;

    [[nodiscard]] const std::string& id() const noexcept { return name; }
    [[nodiscard]] static AgentStatus decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// One skill offered for dispatch, with the names of its parameters.
struct SkillInfo {
    std::string id;
    std::string label;
    std::string category;
    std::string description;
    std::vector<std::string> params;

    [[nodiscard]] static SkillInfo decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// One research-corpus entry.
struct ResearchCorpusItem {
    std::string id;
    std::string title;
    std::string url;
    std::string note;

    [[nodiscard]] static ResearchCorpusItem decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

// The research corpus after its latest run.
struct ResearchCorpusStatus {
    std::string schema;
    bool ok = false;
    std::string status;
    std::string generated_at;
    std::string corpus_focus;
    std::int64_t merged_unique_items = 0;
    std::int64_t items_added = 0;
    std::int64_t consensus_items_added = 0;
    std::string latest_run_dir;
    std::vector<std::string> source_runs;
    std::vector<ResearchCorpusItem> top_additions;
    std::vector<std::string> gaps;

    [[nodiscard]] static ResearchCorpusStatus decode(const nlohmann::json& value, const std::string& path = {});
    [[nodiscard]] nlohmann::json encode() const;
};

} // namespace tavrix
