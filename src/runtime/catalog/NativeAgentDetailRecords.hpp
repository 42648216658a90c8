#pragma once
// The records of the agent detail read model: the caller's request, the two outcomes (the detail
// viewed, with the agent's subject, health, fixed relations and an ephemeral view receipt, or the
// detail unavailable, with a reason) and the records they hold.
//
// JSON: the field names as keys; every key is written, and every key is required on reading (a
// missing key, a null or a mistyped value throws Error<JSONDecodingError>); values are read as
// written and not checked, with two exceptions. The no-effect block is ten constant false flags:
// written as false, read as any JSON object whose keys are not looked at. An outcome is written
// as its payload's object and read by its "status": "detail_viewed" or "detail_unavailable", any
// other value Error<NativeAgentSkillError>{invalidRequest}.

#include "runtime/catalog/NativeAgentSkillSubjects.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrix {

namespace NativeAgentDetailText {
inline constexpr std::string_view schema = "tavrix.agent_detail_read_model.v1";
inline constexpr std::string_view operation = "agent.detail";
inline constexpr std::string_view viewed = "detail_viewed";
inline constexpr std::string_view unavailable = "detail_unavailable";
inline constexpr std::string_view summary = "summary";
inline constexpr std::string_view monitorHandle = "tavrix.agent_monitor";
} // namespace NativeAgentDetailText

struct NativeAgentDetailRequest {
    std::string schema;
    std::string operation;
    std::string execution_class;
    std::string selected_stable_id;
    std::string expected_summary_digest;
    std::string correlation_id;
    std::string requested_at;

    friend bool operator==(const NativeAgentDetailRequest&, const NativeAgentDetailRequest&) = default;
};

struct NativeAgentDetailSubject {
    std::string stable_id;
    std::string family{"agent"};

    friend bool operator==(const NativeAgentDetailSubject&, const NativeAgentDetailSubject&) = default;
};

struct NativeAgentDetailHealth {
    std::string status; // "ready" or "degraded"
    std::string monitor_handle{NativeAgentDetailText::monitorHandle};
    std::string observed_at;

    friend bool operator==(const NativeAgentDetailHealth&, const NativeAgentDetailHealth&) = default;
};

struct NativeAgentDetailFixedRelation {
    std::string relation;
    std::string target_handle;

    friend bool operator==(const NativeAgentDetailFixedRelation&, const NativeAgentDetailFixedRelation&) = default;
};

// Default-constructed: the one value the system produces, the fixed local projection.
struct NativeAgentDetailRelationships {
    std::string relationship_state{"fixed_local_projection"};
    std::vector<NativeAgentDetailFixedRelation> fixed{{"managed_in", "tavrix.local.overlay"},
                                                      {"observed_by", "tavrix.agent_monitor"}};
    std::vector<std::string> not_bound{"skill", "tool", "mcp", "sdk", "peer"};

    friend bool operator==(const NativeAgentDetailRelationships&, const NativeAgentDetailRelationships&) = default;
};

// Ten effects that did not happen; constant false, so the record has no fields.
struct NativeAgentDetailNoEffect {
    static constexpr std::string_view keys[] = {
        "persistent_state_written", "receipt_ledger_written", "network_called",
        "credential_accessed",      "provider_called",        "process_started",
        "native_slot_written",      "upstream_mutated",       "legacy_sidecar_fallback_used",
        "sidecar_removable"};

    friend bool operator==(const NativeAgentDetailNoEffect&, const NativeAgentDetailNoEffect&) = default;
};

struct NativeAgentDetailViewReceipt {
    std::string schema;
    std::string operation;
    std::string status;
    std::string receipt_id;
    std::string correlation_id;
    std::string request_digest;
    std::string summary_digest;
    std::string subject_digest;
    std::string health_digest;
    std::string relationship_digest;
    std::string event;
    std::string state_before;
    std::string state_after;
    std::string viewed_at;
    bool ephemeral = true;
    NativeAgentDetailNoEffect no_effect;
    std::string view_receipt_digest;

    NativeAgentDetailViewReceipt() = default;
    // The receipt of a view: the id from the request digest, the digests of the three records,
    // and the view receipt digest over the other sixteen fields.
    NativeAgentDetailViewReceipt(const NativeAgentDetailRequest& request, const std::string& requestDigest,
                                 const NativeAgentDetailSubject& subject, const NativeAgentDetailHealth& health,
                                 const NativeAgentDetailRelationships& relationships);

    friend bool operator==(const NativeAgentDetailViewReceipt&, const NativeAgentDetailViewReceipt&) = default;
};

struct NativeAgentDetailViewedOutcome {
    std::string schema;
    std::string operation;
    std::string status;
    std::string selected_stable_id;
    std::string correlation_id;
    std::string state_before;
    std::string state_after;
    NativeAgentDetailSubject subject;
    NativeAgentDetailHealth health;
    NativeAgentDetailRelationships relationships;
    NativeAgentDetailViewReceipt view_receipt;

    NativeAgentDetailViewedOutcome() = default;
    NativeAgentDetailViewedOutcome(const NativeAgentDetailRequest& request, NativeAgentDetailSubject subject,
                                   NativeAgentDetailHealth health, NativeAgentDetailRelationships relationships,
                                   NativeAgentDetailViewReceipt viewReceipt);

    friend bool operator==(const NativeAgentDetailViewedOutcome&, const NativeAgentDetailViewedOutcome&) = default;
};

struct NativeAgentDetailUnavailableOutcome {
    std::string schema;
    std::string operation;
    std::string status;
    std::string selected_stable_id;
    std::string correlation_id;
    std::string state_before;
    std::string state_after;
    std::string reason; // "malformed_detail_request", "stale_summary", "unknown_selected_agent"
    NativeAgentDetailNoEffect no_effect;

    NativeAgentDetailUnavailableOutcome() = default;
    NativeAgentDetailUnavailableOutcome(const NativeAgentDetailRequest& request, std::string reason);

    friend bool operator==(const NativeAgentDetailUnavailableOutcome&,
                           const NativeAgentDetailUnavailableOutcome&) = default;
};

using NativeAgentDetailOutcome = std::variant<NativeAgentDetailViewedOutcome, NativeAgentDetailUnavailableOutcome>;

// "detail_viewed" or "detail_unavailable".
[[nodiscard]] std::string_view statusOf(const NativeAgentDetailOutcome& outcome);

void to_json(nlohmann::json& json, const NativeAgentDetailRequest& request);
void from_json(const nlohmann::json& json, NativeAgentDetailRequest& request);
void to_json(nlohmann::json& json, const NativeAgentDetailSubject& subject);
void from_json(const nlohmann::json& json, NativeAgentDetailSubject& subject);
void to_json(nlohmann::json& json, const NativeAgentDetailHealth& health);
void from_json(const nlohmann::json& json, NativeAgentDetailHealth& health);
void to_json(nlohmann::json& json, const NativeAgentDetailFixedRelation& relation);
void from_json(const nlohmann::json& json, NativeAgentDetailFixedRelation& relation);
void to_json(nlohmann::json& json, const NativeAgentDetailRelationships& relationships);
void from_json(const nlohmann::json& json, NativeAgentDetailRelationships& relationships);
void to_json(nlohmann::json& json, const NativeAgentDetailNoEffect& noEffect);
void from_json(const nlohmann::json& json, NativeAgentDetailNoEffect& noEffect);
void to_json(nlohmann::json& json, const NativeAgentDetailViewReceipt& receipt);
void from_json(const nlohmann::json& json, NativeAgentDetailViewReceipt& receipt);
void to_json(nlohmann::json& json, const NativeAgentDetailViewedOutcome& outcome);
void from_json(const nlohmann::json& json, NativeAgentDetailViewedOutcome& outcome);
void to_json(nlohmann::json& json, const NativeAgentDetailUnavailableOutcome& outcome);
void from_json(const nlohmann::json& json, NativeAgentDetailUnavailableOutcome& outcome);

namespace NativeAgentDetailOutcomeJSON {
[[nodiscard]] nlohmann::json encode(const NativeAgentDetailOutcome& outcome);
[[nodiscard]] NativeAgentDetailOutcome decode(const nlohmann::json& json);
} // namespace NativeAgentDetailOutcomeJSON

namespace NativeAgentDetailViewReceiptJSON {
// The view receipt without "view_receipt_digest": the input of that digest.
[[nodiscard]] nlohmann::json unsignedForm(const NativeAgentDetailViewReceipt& receipt);
} // namespace NativeAgentDetailViewReceiptJSON

} // namespace tavrix
