/*
 * Turns the catalog's records into nlohmann JSON objects and back, through the to_json and
 * from_json overloads that the library finds by argument type. The skill converters reach the
 * source converters the same way, and the wrapper functions at the end pick a record's converter
 * by the variant's case when writing and by trial when reading. Decoding checks presence and type
 * only: a lifecycle state or action is taken as whatever string the document holds, and digests
 * are carried as stored, not recomputed.
 */
#include "runtime/catalog/NativeAgentSkillSubjects.hpp"

#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

namespace tavrix {

namespace {

namespace D = JSONDecoding;

// Absence gives nullopt, but a present value of the wrong type still throws: "timeout_seconds":
// "30" fails the whole agent instead of reading as no timeout.
std::optional<std::int64_t> agentSkillSubjectsOptionalInt64(const nlohmann::json& object, std::string_view key) {
    if (const auto* member = D::optional(object, key)) return D::int64(*member, key);
    return std::nullopt;
}

} // namespace

void to_json(nlohmann::json& json, const NativeSkillSource& source) {
    json = nlohmann::json{{"kind", source.kind},
                          {"provenance_handle", source.provenance_handle},
                          {"source_digest", source.source_digest},
                          {"trust_domain", source.trust_domain}};
}

// Fills the destination member by member, so a throw at "trust_domain" leaves the first three
// already replaced. The skill decoder is unaffected, because it reads the source as a new value
// through get.
void from_json(const nlohmann::json& json, NativeSkillSource& source) {
    D::object(json);
    source.kind = D::requiredString(json, "kind");
    source.provenance_handle = D::requiredString(json, "provenance_handle");
    source.source_digest = D::requiredString(json, "source_digest");
    source.trust_domain = D::requiredString(json, "trust_domain");
}

void to_json(nlohmann::json& json, const NativeAgentSubject& agent) {
    json = nlohmann::json{{"id", agent.id},
                          {"lifecycle_state", agent.lifecycle_state},
                          {"last_action", agent.last_action},
                          {"revision", agent.revision},
                          {"overlay_scope", NativeAgentSkillCatalog::overlayScope},
                          {"provider_adapter_created", false},
                          {"process_started", false},
                          {"subject_digest", agent.subject_digest}};
    // These must follow the assignment above, which replaces the whole object. An agent with only
    // a timeout set is written with nine keys: the eight above and "timeout_seconds".
    tavrix::json::putOptional(json, "model_preference", agent.model_preference);
    tavrix::json::putOptional(json, "timeout_seconds", agent.timeout_seconds);
    tavrix::json::putOptional(json, "max_parallel_tasks", agent.max_parallel_tasks);
    tavrix::json::putOptional(json, "notes", agent.notes);
}

void from_json(const nlohmann::json& json, NativeAgentSubject& agent) {
    D::object(json);
    // Decoded into a local and moved out last, so a throw at any member leaves the caller's agent
    // as it was.
    NativeAgentSubject read;
    read.id = D::requiredString(json, "id");
    read.lifecycle_state = D::requiredString(json, "lifecycle_state");
    read.model_preference = D::optionalString(json, "model_preference");
    read.timeout_seconds = agentSkillSubjectsOptionalInt64(json, "timeout_seconds");
    read.max_parallel_tasks = agentSkillSubjectsOptionalInt64(json, "max_parallel_tasks");
    read.notes = D::optionalString(json, "notes");
    read.last_action = D::requiredString(json, "last_action");
    read.revision = D::int64(D::required(json, "revision"), "revision");
    read.subject_digest = D::requiredString(json, "subject_digest");
    agent = std::move(read);
}

void to_json(nlohmann::json& json, const NativeSkillSubject& skill) {
    json = nlohmann::json{{"id", skill.id},
                          {"lifecycle_state", skill.lifecycle_state},
                          {"installed", skill.installed},
                          {"enabled", skill.enabled},
                          {"source", skill.source},
                          {"last_action", skill.last_action},
                          {"revision", skill.revision},
                          {"overlay_scope", NativeAgentSkillCatalog::overlayScope},
                          {"native_host_skill_slot_written", false},
                          {"subject_digest", skill.subject_digest}};
}

void from_json(const nlohmann::json& json, NativeSkillSubject& skill) {
    D::object(json);
    NativeSkillSubject read;
    read.id = D::requiredString(json, "id");
    read.lifecycle_state = D::requiredString(json, "lifecycle_state");
    read.installed = D::boolean(D::required(json, "installed"), "installed");
    read.enabled = D::boolean(D::required(json, "enabled"), "enabled");
    // A source lacking one of its four strings throws from here and fails the whole skill.
    read.source = D::required(json, "source").get<NativeSkillSource>();
    read.last_action = D::requiredString(json, "last_action");
    read.revision = D::int64(D::required(json, "revision"), "revision");
    read.subject_digest = D::requiredString(json, "subject_digest");
    skill = std::move(read);
}

void to_json(nlohmann::json& json, const NativeOverlayTarget& target) {
    json =
        nlohmann::json{{"family", target.family}, {"id", target.id}, {"scope", NativeAgentSkillCatalog::overlayScope}};
}

void from_json(const nlohmann::json& json, NativeOverlayTarget& target) {
    D::object(json);
    NativeOverlayTarget read;
    read.family = D::requiredString(json, "family");
    read.id = D::requiredString(json, "id");
    target = std::move(read);
}

namespace NativeAgentSkillSubjectJSON {

nlohmann::json encode(const NativeAgentSkillSubject& subject) {
    // The parentheses matter: with braces, the library can take the record for a one-element
    // initializer list and produce an array around the object.
    return std::visit([](const auto& record) { return nlohmann::json(record); }, subject);
}

NativeAgentSkillSubject decode(const nlohmann::json& json) {
    try {
        // An agent document as written above passes "id" and "lifecycle_state", then throws at the
        // missing "installed", which leads to the agent attempt below. Only decoding errors are
        // caught; any other exception leaves at once.
        return json.get<NativeSkillSubject>();
    } catch (const Error<JSONDecodingError>&) {
        // Not a skill subject: it may still be an agent subject.
        noteDroppedError("skill subject decode");
    }
    try {
        return json.get<NativeAgentSubject>();
    } catch (const Error<JSONDecodingError>&) {
        // Neither kind: the request is invalid, below.
        noteDroppedError("agent subject decode");
    }
    // Raised after both handlers have ended, so the caller gets the catalog's own error type
    // rather than the decoding error of either attempt.
    fail(NativeAgentSkillError::invalidRequest);
}

} // namespace NativeAgentSkillSubjectJSON

} // namespace tavrix
