/*
 * Encodes and decodes the response that catalog operations return and that the apply step also
 * keeps in the state file under its idempotency key. The writer lays down the fixed and required
 * members in one assignment, then adds the optional ones that hold a value. The reader builds a
 * local response through the record and subject decoders and hands it over only when every member
 * has been read. A member added to the struct needs a line in both functions, or it is lost when a
 * kept response is written and read.
 */
#include "runtime/catalog/NativeAgentSkillResponse.hpp"

#include "runtime/foundation/NativeImplementationTag.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

namespace tavrix {

namespace {
namespace D = JSONDecoding;

// A missing or null member gives nullopt, not an empty vector. The difference shows on encoding:
// nullopt leaves the key out, while an empty vector is still a value and is written as an empty
// list.
template <class T>
std::optional<std::vector<T>> optionalList(const nlohmann::json& object, std::string_view key) {
    if (const auto* member = D::optional(object, key)) return NativeAgentSkillCatalog::decodeList<T>(*member, key);
    return std::nullopt;
}

// Keeps a count of 0 apart from no count: 0 is written back as 0, nullopt as no key.
std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, std::string_view key) {
    if (const auto* member = D::optional(object, key)) return D::int64(*member, key);
    return std::nullopt;
}
} // namespace

nlohmann::json NativeAgentSkillClaimBoundary::json() {
    return nlohmann::json{{"implementation", nativeImplementationTag},
                          {"sidecar_removal", "not_proven"},
                          {"provider_effect", "not_proven"},
                          {"human_outcome", "not_proven"}};
}

// The struct has no data members, so nothing from the object can be carried over. The response
// reader does not call this function; a response decodes whatever its claim_boundary holds.
NativeAgentSkillClaimBoundary NativeAgentSkillClaimBoundary::fromJSON(const nlohmann::json& json) {
    D::object(json);
    return {};
}

void to_json(nlohmann::json& json, const NativeAgentSkillResponse& response) {
    // Writes 13 members for every response. The optional ones must follow this assignment, as it
    // discards whatever the target held before. A response to an applied change sets
    // subject_digest, receipt and subject, so it comes out with 16 members.
    json = nlohmann::json{{"schema", NativeAgentSkillResponse::schema},
                          {"operation", response.operation},
                          {"action", response.action},
                          {"execution_class", response.execution_class},
                          {"status", response.status},
                          {"idempotency_key", response.idempotency_key},
                          {"request_digest", response.request_digest},
                          {"legacy_sidecar_fallback", false},
                          {"network_called", false},
                          {"credential_accessed", false},
                          {"native_host_skill_slot_written", false},
                          {"upstream_mutated", false},
                          {"claim_boundary", NativeAgentSkillClaimBoundary::json()}};
    tavrix::json::putOptional(json, "subject_digest", response.subject_digest);
    tavrix::json::putOptional(json, "receipt", response.receipt);
    tavrix::json::putOptional(json, "agents", response.agents);
    tavrix::json::putOptional(json, "agent_count", response.agent_count);
    tavrix::json::putOptional(json, "total_dispatches", response.total_dispatches);
    tavrix::json::putOptional(json, "reports", response.reports);
    tavrix::json::putOptional(json, "skills", response.skills);
    tavrix::json::putOptional(json, "preview", response.preview);
    if (response.subject) json["subject"] = NativeAgentSkillSubjectJSON::encode(*response.subject);
}

void from_json(const nlohmann::json& json, NativeAgentSkillResponse& response) {
    D::object(json);
    NativeAgentSkillResponse read;
    read.operation = D::requiredString(json, "operation");
    read.action = D::requiredString(json, "action");
    read.execution_class = D::requiredString(json, "execution_class");
    read.status = D::requiredString(json, "status");
    read.idempotency_key = D::requiredString(json, "idempotency_key");
    read.request_digest = D::requiredString(json, "request_digest");
    read.subject_digest = D::optionalString(json, "subject_digest");
    if (const auto* receipt = D::optional(json, "receipt")) read.receipt = receipt->get<NativeAgentSkillReceipt>();
    // Lists and counts are read independently: agent_count is not compared with the length of
    // agents, so two agents beside a count of 5 decode as stored.
    read.agents = optionalList<NativeAgentSubject>(json, "agents");
    read.agent_count = optionalInt64(json, "agent_count");
    read.total_dispatches = optionalInt64(json, "total_dispatches");
    read.reports = optionalList<NativeAgentHealthReport>(json, "reports");
    read.skills = optionalList<NativeSkillSubject>(json, "skills");
    if (const auto* preview = D::optional(json, "preview")) read.preview = preview->get<NativeAgentSkillPreview>();
    // The subject carries no family marker of its own here; the wrapper decides by trying the
    // skill form before the agent form.
    if (const auto* subject = D::optional(json, "subject"))
        read.subject = NativeAgentSkillSubjectJSON::decode(*subject);
    response = std::move(read);
}

} // namespace tavrix
