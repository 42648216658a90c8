/*
 * Turns the four record types into JSON and back through to_json and from_json overloads, which
 * nlohmann::json finds by argument type: nlohmann::json(receipt) in the apply step and
 * get<NativeAgentSkillReceipt>() in the response decoder both end here. A writer replaces the
 * whole target value. A reader first demands an object, fills a local record key by key and moves
 * it into the caller's record as its last step, so a throw halfway leaves that record as it was.
 * Key names are spelled separately in writer and reader and must stay equal.
 */
#include "runtime/catalog/NativeAgentSkillRecords.hpp"

#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {

namespace {
namespace D = JSONDecoding;

} // namespace

// The initializer list leaves out schema, so the member's default supplies schemaValue. Five
// std::int64_t arguments stand in a row, followed by two doubles: a swapped pair still compiles,
// so callers must keep to the declared order. Nothing is derived here; errorRate is stored as
// passed, not computed from errorCount and totalDispatches.
NativeAgentHealthReport::NativeAgentHealthReport(std::string agentID, std::int64_t totalDispatches,
                                                 std::int64_t successCount, std::int64_t errorCount,
                                                 std::int64_t timeoutCount, std::int64_t emptyOutputCount,
                                                 double avgDurationMs, double errorRate, std::string healthStatus)
    : agent_id(std::move(agentID)), total_dispatches(totalDispatches), success_count(successCount),
      error_count(errorCount), timeout_count(timeoutCount), empty_output_count(emptyOutputCount),
      avg_duration_ms(avgDurationMs), error_rate(errorRate), health_status(std::move(healthStatus)) {}

void to_json(nlohmann::json& json, const NativeAgentSkillPreview& preview) {
    json = nlohmann::json{{"target", preview.target},
                          {"action", preview.action},
                          {"before_digest", preview.before_digest},
                          {"after_digest", preview.after_digest},
                          {"effects", preview.effects},
                          {"requires_explicit_user_confirmation", preview.requires_explicit_user_confirmation},
                          {"candidate_subject", NativeAgentSkillSubjectJSON::encode(preview.candidate_subject)}};
}

void from_json(const nlohmann::json& json, NativeAgentSkillPreview& preview) {
    D::object(json);
    NativeAgentSkillPreview read;
    read.target = D::required(json, "target").get<NativeOverlayTarget>();
    read.action = D::requiredString(json, "action");
    // The digests are taken as plain text and not compared with the candidate here. The apply step
    // does that: it holds before_digest against the current state and recomputes the candidate's
    // digest to match after_digest.
    read.before_digest = D::requiredString(json, "before_digest");
    read.after_digest = D::requiredString(json, "after_digest");
    read.effects = D::strings(D::required(json, "effects"), "effects");
    read.requires_explicit_user_confirmation = D::requiredBoolean(json, "requires_explicit_user_confirmation");
    read.candidate_subject = NativeAgentSkillSubjectJSON::decode(D::required(json, "candidate_subject"));
    preview = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentSkillReceipt& receipt) {
    json = nlohmann::json{{"receipt_id", receipt.receipt_id},
                          {"operation", receipt.operation},
                          {"action", receipt.action},
                          {"execution_class", receipt.execution_class},
                          {"idempotency_key", receipt.idempotency_key},
                          {"request_digest", receipt.request_digest},
                          {"subject_digest_before", receipt.subject_digest_before},
                          {"subject_digest_after", receipt.subject_digest_after},
                          {"recorded_before_mutation", receipt.recorded_before_mutation}};
}

void from_json(const nlohmann::json& json, NativeAgentSkillReceipt& receipt) {
    D::object(json);
    NativeAgentSkillReceipt read;
    read.receipt_id = D::requiredString(json, "receipt_id");
    read.operation = D::requiredString(json, "operation");
    read.action = D::requiredString(json, "action");
    read.execution_class = D::requiredString(json, "execution_class");
    // The apply step looks receipts up by this key and then compares request_digest, so both must
    // come back exactly as written for a repeated request to be recognized.
    read.idempotency_key = D::requiredString(json, "idempotency_key");
    read.request_digest = D::requiredString(json, "request_digest");
    read.subject_digest_before = D::requiredString(json, "subject_digest_before");
    read.subject_digest_after = D::requiredString(json, "subject_digest_after");
    // Required although the member defaults to true: a receipt without the key throws instead of
    // silently claiming that it was recorded first.
    read.recorded_before_mutation = D::requiredBoolean(json, "recorded_before_mutation");
    receipt = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentSkillRollbackSnapshot& snapshot) {
    json = nlohmann::json{{"family", snapshot.family}, {"id", snapshot.id}};
    // The key is added after the assignment above, which replaces the whole object. When a change
    // creates its subject, the object ends with family and id alone; otherwise the earlier subject
    // goes through the wrapper, since the member is a variant of agent and skill.
    if (snapshot.before_subject) json["before_subject"] = NativeAgentSkillSubjectJSON::encode(*snapshot.before_subject);
}

void from_json(const nlohmann::json& json, NativeAgentSkillRollbackSnapshot& snapshot) {
    D::object(json);
    NativeAgentSkillRollbackSnapshot read;
    read.family = D::requiredString(json, "family");
    read.id = D::requiredString(json, "id");
    // An empty optional is itself information, the mark of a created subject, so a before_subject
    // that is present but unreadable throws and is not treated as absent.
    if (const auto* before = D::optional(json, "before_subject")) {
        read.before_subject = NativeAgentSkillSubjectJSON::decode(*before);
    }
    snapshot = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentHealthReport& report) {
    // Both doubles should be finite: nlohmann's own dump writes NaN and infinity as null, and a
    // null is refused by the required reads below.
    json = nlohmann::json{{"schema", report.schema},
                          {"agent_id", report.agent_id},
                          {"total_dispatches", report.total_dispatches},
                          {"success_count", report.success_count},
                          {"error_count", report.error_count},
                          {"timeout_count", report.timeout_count},
                          {"empty_output_count", report.empty_output_count},
                          {"avg_duration_ms", report.avg_duration_ms},
                          {"error_rate", report.error_rate},
                          {"health_status", report.health_status}};
}

void from_json(const nlohmann::json& json, NativeAgentHealthReport& report) {
    D::object(json);
    NativeAgentHealthReport read;
    // Replaces the default schemaValue with the stored text, so encoding the record again repeats
    // the text it was read with.
    read.schema = D::requiredString(json, "schema");
    read.agent_id = D::requiredString(json, "agent_id");
    read.total_dispatches = D::requiredInt64(json, "total_dispatches");
    read.success_count = D::requiredInt64(json, "success_count");
    read.error_count = D::requiredInt64(json, "error_count");
    read.timeout_count = D::requiredInt64(json, "timeout_count");
    read.empty_output_count = D::requiredInt64(json, "empty_output_count");
    read.avg_duration_ms = D::requiredNumber(json, "avg_duration_ms");
    read.error_rate = D::requiredNumber(json, "error_rate");
    read.health_status = D::requiredString(json, "health_status");
    report = std::move(read);
}

} // namespace tavrix
