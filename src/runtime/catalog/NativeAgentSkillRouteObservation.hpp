#pragma once
// Whether one agent and one skill of the overlay catalog are ready to be handed, as a route
// candidate, to a separate authority. The observation only reads the catalog's state (the
// read-only read: no lock, nothing created) and says in its boundary that it created, wrote,
// installed and bound nothing.
//
// JSON: {"schema", "status", "agent", "skill", "boundary"}, all written and all required on
// reading (the schema is read as stored). A readiness has "id", "family", "status" and, when
// known, "lifecycleState", "installed", "enabled" (camel case, left out when absent). The
// boundary's seven flags are all written and required.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

struct NativeAgentSkillRouteCandidateReadiness {
    std::string id;
    std::string family; // "agent" or "skill"
    // agent: "present" or "missing"; skill: "installed_enabled", "installed_disabled",
    // "uninstalled" or "missing"
    std::string status;
    std::optional<std::string> lifecycleState;
    std::optional<bool> installed; // skills only
    std::optional<bool> enabled;   // skills only

    friend bool operator==(const NativeAgentSkillRouteCandidateReadiness&,
                           const NativeAgentSkillRouteCandidateReadiness&) = default;
};

struct NativeAgentSkillRouteObservationBoundary {
    bool dataRootCreated = false;
    bool lockCreated = false;
    bool stateWritten = false;
    bool receiptWritten = false;
    bool agentCreated = false;
    bool skillInstalled = false;
    bool hostBindingChanged = false;

    friend bool operator==(const NativeAgentSkillRouteObservationBoundary&,
                           const NativeAgentSkillRouteObservationBoundary&) = default;
};

struct NativeAgentSkillRouteObservation {
    static constexpr std::string_view schemaValue = "tavrix.agent_skill_route_observation.v1";
    static constexpr std::string_view ready = "candidate_ready_for_separate_authority";
    static constexpr std::string_view unbound = "candidate_unbound";

    std::string schema{schemaValue};
    std::string status;
    NativeAgentSkillRouteCandidateReadiness agent;
    NativeAgentSkillRouteCandidateReadiness skill;
    NativeAgentSkillRouteObservationBoundary boundary;

    NativeAgentSkillRouteObservation() = default;
    // Sets the schema.
    NativeAgentSkillRouteObservation(std::string status, NativeAgentSkillRouteCandidateReadiness agent,
                                     NativeAgentSkillRouteCandidateReadiness skill,
                                     NativeAgentSkillRouteObservationBoundary boundary);

    friend bool operator==(const NativeAgentSkillRouteObservation&, const NativeAgentSkillRouteObservation&) = default;
};

void to_json(nlohmann::json& json, const NativeAgentSkillRouteCandidateReadiness& readiness);
void from_json(const nlohmann::json& json, NativeAgentSkillRouteCandidateReadiness& readiness);
void to_json(nlohmann::json& json, const NativeAgentSkillRouteObservationBoundary& boundary);
void from_json(const nlohmann::json& json, NativeAgentSkillRouteObservationBoundary& boundary);
void to_json(nlohmann::json& json, const NativeAgentSkillRouteObservation& observation);
void from_json(const nlohmann::json& json, NativeAgentSkillRouteObservation& observation);

} // namespace tavrix
