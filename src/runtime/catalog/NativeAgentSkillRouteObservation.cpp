/*
 * Answers whether a given agent and skill could be offered together as a route candidate, and
 * converts that answer to and from JSON. The observation checks both ids, reads the catalog state
 * once, looks each id up in its own list and combines the two results into one status. A subject
 * that is not found is reported as "missing" and is not an error; a malformed id is. The JSON
 * readers fill a local value and assign it last, so a failed read leaves the caller's value
 * unchanged.
 */
#include "runtime/catalog/NativeAgentSkillRouteObservation.hpp"

#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tavrix {
namespace {
namespace D = JSONDecoding;

// Single source of the boundary's JSON keys: the writer and the reader both loop over this table
// and reach each flag through its member pointer. A flag added to the struct but not here is
// neither written nor read. The array size must grow with it, since a size larger than the list
// would leave an empty key with a null member pointer.
constexpr std::array<std::pair<std::string_view, bool NativeAgentSkillRouteObservationBoundary::*>, 7> boundaryFlags{{
    {"dataRootCreated", &NativeAgentSkillRouteObservationBoundary::dataRootCreated},
    {"lockCreated", &NativeAgentSkillRouteObservationBoundary::lockCreated},
    {"stateWritten", &NativeAgentSkillRouteObservationBoundary::stateWritten},
    {"receiptWritten", &NativeAgentSkillRouteObservationBoundary::receiptWritten},
    {"agentCreated", &NativeAgentSkillRouteObservationBoundary::agentCreated},
    {"skillInstalled", &NativeAgentSkillRouteObservationBoundary::skillInstalled},
    {"hostBindingChanged", &NativeAgentSkillRouteObservationBoundary::hostBindingChanged},
}};

// Stricter than the subject identifiers a change accepts: such ids cannot be observed.
const Regex& agentSkillRouteObservationIdentifierPattern() {
    // One lowercase letter and then 2 to 127 further characters, so an id has 3 to 128 in all:
    // "a-1" passes, while "ab" is too short and "Abc" starts with a capital. The static is built
    // on the first call and reused.
    static const Regex pattern("^[a-z][a-z0-9._:-]{2,127}$");
    return pattern;
}

// Starts from "missing" and fills in only what a match supplies. The lifecycle state is reported
// but does not affect the status: an agent found in whatever state is "present". The installed and
// enabled fields stay empty, so they do not appear in an agent's JSON.
NativeAgentSkillRouteCandidateReadiness agentReadiness(const std::vector<NativeAgentSubject>& agents,
                                                       const std::string& agentID) {
    NativeAgentSkillRouteCandidateReadiness readiness{.id = agentID,
                                                      .family = "agent",
                                                      .status = "missing",
                                                      .lifecycleState = std::nullopt,
                                                      .installed = std::nullopt,
                                                      .enabled = std::nullopt};
    const auto found = std::find_if(agents.begin(), agents.end(), [&](const auto& a) { return a.id == agentID; });
    if (found != agents.end()) {
        readiness.status = "present";
        readiness.lifecycleState = found->lifecycle_state;
    }
    return readiness;
}

NativeAgentSkillRouteCandidateReadiness skillReadiness(const std::vector<NativeSkillSubject>& skills,
                                                       const std::string& skillID) {
    NativeAgentSkillRouteCandidateReadiness readiness{.id = skillID,
                                                      .family = "skill",
                                                      .status = "missing",
                                                      .lifecycleState = std::nullopt,
                                                      .installed = std::nullopt,
                                                      .enabled = std::nullopt};
    const auto found = std::find_if(skills.begin(), skills.end(), [&](const auto& s) { return s.id == skillID; });
    if (found != skills.end()) {
        // Installation is tested before enablement. A skill with installed false and enabled true
        // is therefore "uninstalled", while the raw enabled value is still reported as true below.
        readiness.status = !found->installed ? "uninstalled"
                           : found->enabled  ? "installed_enabled"
                                             : "installed_disabled";
        readiness.lifecycleState = found->lifecycle_state;
        readiness.installed = found->installed;
        readiness.enabled = found->enabled;
    }
    return readiness;
}

} // namespace

// Leaves schema to its default member initializer, so observations made by the runtime carry
// schemaValue; only the JSON reader puts another text there.
NativeAgentSkillRouteObservation::NativeAgentSkillRouteObservation(std::string observedStatus,
                                                                   NativeAgentSkillRouteCandidateReadiness agentState,
                                                                   NativeAgentSkillRouteCandidateReadiness skillState,
                                                                   NativeAgentSkillRouteObservationBoundary flags)
    : status(std::move(observedStatus)), agent(std::move(agentState)), skill(std::move(skillState)), boundary(flags) {}

void to_json(nlohmann::json& json, const NativeAgentSkillRouteCandidateReadiness& readiness) {
    json = nlohmann::json{{"id", readiness.id}, {"family", readiness.family}, {"status", readiness.status}};
    // These conditions test whether a value is known, not whether it is true: installed holding
    // false is written as false, and only an empty optional drops the key.
    if (readiness.lifecycleState) json["lifecycleState"] = *readiness.lifecycleState;
    if (readiness.installed) json["installed"] = *readiness.installed;
    if (readiness.enabled) json["enabled"] = *readiness.enabled;
}

void from_json(const nlohmann::json& json, NativeAgentSkillRouteCandidateReadiness& readiness) {
    D::object(json);
    NativeAgentSkillRouteCandidateReadiness read;
    read.id = D::requiredString(json, "id");
    read.family = D::requiredString(json, "family");
    // Taken as stored, without a check against the family or the known status words.
    read.status = D::requiredString(json, "status");
    read.lifecycleState = D::optionalString(json, "lifecycleState");
    read.installed = D::optionalBoolean(json, "installed");
    read.enabled = D::optionalBoolean(json, "enabled");
    readiness = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentSkillRouteObservationBoundary& boundary) {
    // Starts from an empty object, so keys left in the target by an earlier use do not survive.
    json = nlohmann::json::object();
    for (const auto& [key, flag] : boundaryFlags)
        json[std::string(key)] = boundary.*flag;
}

void from_json(const nlohmann::json& json, NativeAgentSkillRouteObservationBoundary& boundary) {
    D::object(json);
    NativeAgentSkillRouteObservationBoundary read;
    // All seven flags must be present, and their values are kept as read: a stored true stays
    // true. The caller's boundary is assigned after the loop, so a failure at the last flag
    // changes nothing.
    for (const auto& [key, flag] : boundaryFlags)
        read.*flag = D::requiredBoolean(json, key);
    boundary = read;
}

void to_json(nlohmann::json& json, const NativeAgentSkillRouteObservation& observation) {
    json = nlohmann::json{{"schema", observation.schema},
                          {"status", observation.status},
                          {"agent", observation.agent},
                          {"skill", observation.skill},
                          {"boundary", observation.boundary}};
}

void from_json(const nlohmann::json& json, NativeAgentSkillRouteObservation& observation) {
    D::object(json);
    NativeAgentSkillRouteObservation read;
    read.schema = D::requiredString(json, "schema");
    // The stored status is not worked out again from the agent and skill read below, so a document
    // whose parts disagree decodes as it stands.
    read.status = D::requiredString(json, "status");
    read.agent = D::required(json, "agent").get<NativeAgentSkillRouteCandidateReadiness>();
    read.skill = D::required(json, "skill").get<NativeAgentSkillRouteCandidateReadiness>();
    read.boundary = D::required(json, "boundary").get<NativeAgentSkillRouteObservationBoundary>();
    observation = std::move(read);
}

NativeAgentSkillRouteObservation NativeAgentSkillRuntime::observeRouteCandidates(const std::string& agentID,
                                                                                 const std::string& skillID) const {
    // Both ids are checked before the state is read, so a malformed one ends in invalidRequest
    // whatever the catalog contains.
    if (!agentSkillRouteObservationIdentifierPattern().matchesWhole(agentID))
        fail(NativeAgentSkillError::invalidRequest);
    if (!agentSkillRouteObservationIdentifierPattern().matchesWhole(skillID))
        fail(NativeAgentSkillError::invalidRequest);
    // One state serves both lookups. Reading it separately for each could pair an agent and a
    // skill from two different moments.
    const State state = readStateForDetail();
    auto agent = agentReadiness(state.agents, agentID);
    auto skill = skillReadiness(state.skills, skillID);
    // Computed before the return statement moves agent and skill away. Both conditions must hold:
    // a present agent with an "installed_disabled" skill gives candidate_unbound, and so does an
    // enabled skill whose agent is missing.
    const bool ready = agent.status == "present" && skill.status == "installed_enabled";
    // The empty braces give a boundary with all flags false. These are fixed statements, not
    // measurements, and hold only as long as this method does nothing but read; a step that
    // creates or writes something would have to set its flag.
    return NativeAgentSkillRouteObservation(
        std::string(ready ? NativeAgentSkillRouteObservation::ready : NativeAgentSkillRouteObservation::unbound),
        std::move(agent), std::move(skill), {});
}

} // namespace tavrix
