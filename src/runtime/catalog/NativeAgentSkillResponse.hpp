#pragma once
// The one response document of the overlay catalog's operations, schema
// "tavrix.native_agent_skill_api.v1", with its claim boundary.
//
// Fixed members: "schema", the five flags ("legacy_sidecar_fallback", "network_called",
// "credential_accessed", "native_host_skill_slot_written", "upstream_mutated", all false) and
// "claim_boundary" are written always with their one value and never read: a decoded response
// carries them whatever the document held, and the schema is not checked. They are therefore not
// fields of the record. The claim boundary is the four fixed texts {"implementation":
// nativeImplementationTag, "sidecar_removal", "provider_effect", "human_outcome": "not_proven"};
// read alone it accepts any JSON object.
// Read members: the six words ("operation", "action", "execution_class", "status",
// "idempotency_key", "request_digest") are required strings; every other member is optional,
// left out when absent and read as absent when missing or null. Errors as for the subjects.

#include "runtime/catalog/NativeAgentSkillRecords.hpp"
#include "runtime/catalog/NativeAgentSkillSubjects.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeAgentSkillClaimBoundary {
    // The fixed block.
    [[nodiscard]] static nlohmann::json json();
    // Accepts any JSON object (typeMismatch otherwise) and gives the fixed block.
    [[nodiscard]] static NativeAgentSkillClaimBoundary fromJSON(const nlohmann::json& json);

    friend bool operator==(const NativeAgentSkillClaimBoundary&, const NativeAgentSkillClaimBoundary&) = default;
};

struct NativeAgentSkillResponse {
    static constexpr std::string_view schema = "tavrix.native_agent_skill_api.v1";

    std::string operation;
    std::string action;
    std::string execution_class;
    std::string status;
    std::string idempotency_key;
    std::string request_digest;
    std::optional<std::string> subject_digest;
    std::optional<NativeAgentSkillReceipt> receipt;
    std::optional<std::vector<NativeAgentSubject>> agents;
    std::optional<std::int64_t> agent_count;
    std::optional<std::int64_t> total_dispatches;
    std::optional<std::vector<NativeAgentHealthReport>> reports;
    std::optional<std::vector<NativeSkillSubject>> skills;
    std::optional<NativeAgentSkillPreview> preview;
    std::optional<NativeAgentSkillSubject> subject;
    NativeAgentSkillClaimBoundary claim_boundary;

    friend bool operator==(const NativeAgentSkillResponse&, const NativeAgentSkillResponse&) = default;
};

void to_json(nlohmann::json& json, const NativeAgentSkillResponse& response);
void from_json(const nlohmann::json& json, NativeAgentSkillResponse& response);

} // namespace tavrix
