#pragma once
// The change and health records of the overlay catalog, read and written here and filled by the
// catalog's preview, apply and agent-health operations: the preview of a change, the receipt of an
// applied change, the rollback snapshot recorded with it, and one agent's health report.
//
// JSON: the field names as keys. The preview, the receipt and the health report write every key
// and want every key when read (a missing key, a null or a mistyped value throws
// Error<JSONDecodingError>); nothing is validated beyond the types, so a health report whose
// "schema" holds another text decodes as written. A rollback snapshot leaves "before_subject"
// out when the change created its subject. Subjects inside the records are read as the subject
// wrapper reads them (a skill first, then an agent, else invalidRequest).

#include "runtime/catalog/NativeAgentSkillSubjects.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeAgentSkillPreview {
    NativeOverlayTarget target;
    std::string action;
    std::string before_digest;
    std::string after_digest;
    std::vector<std::string> effects;
    bool requires_explicit_user_confirmation = false;
    NativeAgentSkillSubject candidate_subject;

    friend bool operator==(const NativeAgentSkillPreview&, const NativeAgentSkillPreview&) = default;
};

struct NativeAgentSkillReceipt {
    std::string receipt_id;
    std::string operation;
    std::string action;
    std::string execution_class;
    std::string idempotency_key;
    std::string request_digest;
    std::string subject_digest_before;
    std::string subject_digest_after;
    bool recorded_before_mutation = true;

    friend bool operator==(const NativeAgentSkillReceipt&, const NativeAgentSkillReceipt&) = default;
};

struct NativeAgentSkillRollbackSnapshot {
    std::string family;
    std::string id;
    std::optional<NativeAgentSkillSubject> before_subject; // absent when the change created the subject

    friend bool operator==(const NativeAgentSkillRollbackSnapshot&, const NativeAgentSkillRollbackSnapshot&) = default;
};

struct NativeAgentHealthReport {
    static constexpr std::string_view schemaValue = "tavrix.agent_monitor.health_report.v1";

    std::string schema{schemaValue};
    std::string agent_id;
    std::int64_t total_dispatches = 0;
    std::int64_t success_count = 0;
    std::int64_t error_count = 0;
    std::int64_t timeout_count = 0;
    std::int64_t empty_output_count = 0;
    double avg_duration_ms = 0;
    double error_rate = 0;
    std::string health_status; // "unobserved", "degraded", "healthy", "adaptive"

    NativeAgentHealthReport() = default;
    // Every field after `schema`, which takes the report schema.
    NativeAgentHealthReport(std::string agentID, std::int64_t totalDispatches, std::int64_t successCount,
                            std::int64_t errorCount, std::int64_t timeoutCount, std::int64_t emptyOutputCount,
                            double avgDurationMs, double errorRate, std::string healthStatus);

    friend bool operator==(const NativeAgentHealthReport&, const NativeAgentHealthReport&) = default;
};

void to_json(nlohmann::json& json, const NativeAgentSkillPreview& preview);
void from_json(const nlohmann::json& json, NativeAgentSkillPreview& preview);
void to_json(nlohmann::json& json, const NativeAgentSkillReceipt& receipt);
void from_json(const nlohmann::json& json, NativeAgentSkillReceipt& receipt);
void to_json(nlohmann::json& json, const NativeAgentSkillRollbackSnapshot& snapshot);
void from_json(const nlohmann::json& json, NativeAgentSkillRollbackSnapshot& snapshot);
void to_json(nlohmann::json& json, const NativeAgentHealthReport& report);
void from_json(const nlohmann::json& json, NativeAgentHealthReport& report);

} // namespace tavrix
