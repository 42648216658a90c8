// The first step of every change to the overlay catalog: the request checks, the candidate subject
// per family and action, the digests of subjects and requests, and the preview response. Apply
// runs the same checks and candidate rules.
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONEncoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace tavrix {

namespace {

using Failure = NativeAgentSkillError;
using State = NativeAgentSkillRuntime::State;
using Parameters = NativeAgentSkillRuntime::AgentParameters;

// validate accepts no other agent action. A name added here without a branch in agentCandidate
// keeps the stored lifecycle state, or gives "draft" to a new agent.
constexpr std::string_view agentActions[] = {"create", "configure", "activate", "pause",
                                             "resume", "retire",    "improve",  "rollback"};
// The same gate for skills. A name without a branch in skillCandidate keeps the installed and
// enabled flags of the stored skill.
constexpr std::string_view skillActions[] = {"install",  "enable",    "disable", "update",
                                             "rollback", "uninstall", "adapt"};
constexpr std::string_view skillSourceKinds[] = {"product_bundle", "canonical_skill_store",
                                                 "user_selected_local_package", "current_local_overlay"};
// Every parameter name an agent request may carry. Which of them an action accepts is decided in
// validate.
constexpr std::string_view parameterNames[] = {"model_preference", "timeout_seconds", "max_parallel_tasks", "notes",
                                               "rollback_receipt_id"};
constexpr std::string_view rollbackReceiptParameter = "rollback_receipt_id";

template <std::size_t N>
bool oneOf(const std::string_view (&list)[N], std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Callers dereference optionals right after a failed check has called this, so it must never
// return.
[[noreturn]] void agentSkillPreviewInvalid() { fail(Failure::invalidRequest); }

// User-perceived characters; text that is not UTF-8 has none and fails every length rule.
bool lengthWithin(std::string_view text, std::size_t least, std::size_t most) {
    const auto count = unicode::graphemeCount(text);
    return count && *count >= least && *count <= most;
}

// A signed decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // std::from_chars reads a leading minus but refuses a plus, so the plus is dropped first:
    // "+30" gives 30.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone don't guarantee a fit. "9223372036854775808" is one above the 64-bit maximum,
    // so from_chars reports an error and the caller gets nothing. Leading zeros are fine: "007"
    // gives 7.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Every skill action needs a source, uninstall included. The first rule that is broken ends the
// request.
void validateSource(const std::optional<NativeSkillSource>& source) {
    if (!source) agentSkillPreviewInvalid();
    if (!oneOf(skillSourceKinds, source->kind)) agentSkillPreviewInvalid();
    // The length rule alone would let a handle made only of spaces through, hence the separate
    // blank test.
    if (!lengthWithin(source->provenance_handle, 1, 256) || unicode::isBlank(source->provenance_handle))
        agentSkillPreviewInvalid();
    if (!matchesAnchored("^[a-z0-9][a-z0-9._-]{0,127}$", source->trust_domain)) agentSkillPreviewInvalid();
    // A handle into the skills folder of an outside coding tool.
    if (matchesAnchored("(^|/)\\.(claude|gemini)/skills", source->provenance_handle)) agentSkillPreviewInvalid();
    if (!isSha256Hex(source->source_digest)) agentSkillPreviewInvalid();
}

void validateParameterValue(std::string_view name, std::string_view value) {
    if (name == "model_preference") {
        if (!lengthWithin(value, 1, 128)) agentSkillPreviewInvalid();
    } else if (name == "timeout_seconds") {
        const auto seconds = decimalInteger(value);
        // Both ends are included: "1" and "86400" pass, while "0" and "86401" are refused, as is
        // text that isn't a number.
        if (!seconds || *seconds < 1 || *seconds > 86400) agentSkillPreviewInvalid();
    } else if (name == "max_parallel_tasks") {
        const auto tasks = decimalInteger(value);
        if (!tasks || *tasks < 1 || *tasks > 64) agentSkillPreviewInvalid();
    } else if (name == "notes") {
        // Empty notes are allowed and replace the stored ones with empty text. A null value never
        // gets here and leaves the stored notes alone. Even with a minimum of 0, text that isn't
        // UTF-8 is refused.
        if (!lengthWithin(value, 0, 1000)) agentSkillPreviewInvalid();
    }
}

// The value of a parameter present with a value, else nothing.
const std::string* valueOf(const Parameters& parameters, std::string_view name) {
    const auto found = parameters.find(std::string(name));
    // An absent name and a name with a null value look the same to callers. The pointer leads into
    // the map, so it is good only as long as that entry stays unchanged.
    if (found == parameters.end() || !found->second) return nullptr;
    return &*found->second;
}

std::int64_t nextRevision(std::int64_t revision) {
    // Adding one to the largest value would be signed overflow, which is undefined in C++, so the
    // request is refused instead.
    if (revision == std::numeric_limits<std::int64_t>::max()) agentSkillPreviewInvalid();
    return revision + 1;
}

// These fields decide when an agent's digest changes. subject_digest is left out because it is the
// result of this calculation. Adding, renaming or dropping a key changes the digest of agents
// whose own data did not change.
nlohmann::json agentDigestInput(const NativeAgentSubject& agent) {
    nlohmann::json input{{"id", agent.id},
                         {"lifecycle", agent.lifecycle_state},
                         {"action", agent.last_action},
                         {"revision", agent.revision}};
    tavrix::json::putOptional(input, "model", agent.model_preference);
    tavrix::json::putOptional(input, "timeout", agent.timeout_seconds);
    tavrix::json::putOptional(input, "max", agent.max_parallel_tasks);
    tavrix::json::putOptional(input, "notes", agent.notes);
    return input;
}

// The skill counterpart, again without subject_digest. The whole source is included, so a new
// provenance handle or source digest also changes the digest of the skill.
nlohmann::json skillDigestInput(const NativeSkillSubject& skill) {
    return nlohmann::json{{"id", skill.id},
                          {"lifecycle", skill.lifecycle_state},
                          {"installed", skill.installed},
                          {"enabled", skill.enabled},
                          {"source", skill.source},
                          {"action", skill.last_action},
                          {"revision", skill.revision}};
}

// The first subject of the family with the id, in stored order, without copying it.
template <class T>
const T* firstWithID(const std::vector<T>& list, std::string_view id) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const T& record) { return record.id == id; });
    // The pointer leads into the vector and is invalid once that vector is changed, for example by
    // State::set.
    return found == list.end() ? nullptr : &*found;
}

// Builds the agent as it would be after the action, without touching the state. Rollback takes its
// values from a snapshot and the other actions start from the stored agent. Both paths then share
// the steps for action, revision and digest.
NativeAgentSubject agentCandidate(std::string_view id, std::string_view action, const Parameters& parameters,
                                  const State& state) {
    const NativeAgentSubject* existing = firstWithID(state.agents, id);
    NativeAgentSubject agent;
    agent.id = std::string(id);
    if (action == "rollback") {
        const std::string* receiptID = valueOf(parameters, rollbackReceiptParameter);
        // A missing receipt id is mapped to the end iterator, so the test below handles it
        // together with an id that has no snapshot.
        const auto snapshot = receiptID ? state.rollbackSnapshots.find(*receiptID) : state.rollbackSnapshots.end();
        // The end test must come first, because the others dereference the iterator. The snapshot
        // must belong to this very agent and hold an earlier subject, and the agent must still be
        // stored. Each mismatch gives the same unknownSubject failure.
        if (snapshot == state.rollbackSnapshots.end() || snapshot->second.family != "agent" ||
            snapshot->second.id != id || !existing || !snapshot->second.before_subject) {
            fail(Failure::unknownSubject);
        }
        // The stored subject is a variant, so the family text is not enough: it must really hold
        // an agent.
        const auto* before = std::get_if<NativeAgentSubject>(&*snapshot->second.before_subject);
        if (!before) fail(Failure::unknownSubject);
        // Only the lifecycle state and the four settings come back from the snapshot. The revision
        // keeps climbing: an agent now at revision 7 that returns to its state from revision 4
        // becomes revision 8.
        agent.lifecycle_state = before->lifecycle_state;
        agent.model_preference = before->model_preference;
        agent.timeout_seconds = before->timeout_seconds;
        agent.max_parallel_tasks = before->max_parallel_tasks;
        agent.notes = before->notes;
    } else {
        // The last branch covers create, configure and improve, which keep the stored lifecycle
        // state. An agent that isn't stored yet starts as "draft".
        if (action == "activate" || action == "resume")
            agent.lifecycle_state = "active";
        else if (action == "pause")
            agent.lifecycle_state = "paused";
        else if (action == "retire")
            agent.lifecycle_state = "retired";
        else
            agent.lifecycle_state = existing ? existing->lifecycle_state : "draft";
        // Stored settings are copied first and the given parameters are laid over them. With a
        // stored timeout of 30, a request of "60" gives 60, while a null or absent timeout keeps
        // 30.
        if (existing) {
            agent.model_preference = existing->model_preference;
            agent.timeout_seconds = existing->timeout_seconds;
            agent.max_parallel_tasks = existing->max_parallel_tasks;
            agent.notes = existing->notes;
        }
        // The values passed the request checks, so the numbers are in range.
        if (const auto* value = valueOf(parameters, "model_preference")) agent.model_preference = *value;
        if (const auto* value = valueOf(parameters, "timeout_seconds")) agent.timeout_seconds = decimalInteger(*value);
        if (const auto* value = valueOf(parameters, "max_parallel_tasks")) {
            agent.max_parallel_tasks = decimalInteger(*value);
        }
        if (const auto* value = valueOf(parameters, "notes")) agent.notes = *value;
    }
    agent.last_action = std::string(action);
    // A subject that isn't stored yet starts at 1, and each later action adds one even if no
    // setting changes.
    agent.revision = existing ? nextRevision(existing->revision) : 1;
    // Must stay the last assignment, since the digest covers the fields set above, action and
    // revision included.
    agent.subject_digest = NativeAgentSkillRuntime::digestOfSubject(agent);
    return agent;
}

NativeSkillSubject skillCandidate(std::string_view id, std::string_view action, const NativeSkillSource& source,
                                  const State& state) {
    const NativeSkillSubject* existing = firstWithID(state.skills, id);
    NativeSkillSubject skill;
    skill.id = std::string(id);
    // Installing leaves the skill disabled, so it takes a separate enable to switch it on. Install
    // and disable therefore give the same flags and differ only in last_action.
    if (action == "install" || action == "disable") {
        skill.installed = true;
        skill.enabled = false;
    } else if (action == "enable") {
        skill.installed = true;
        skill.enabled = true;
    } else if (action == "uninstall") {
        skill.installed = false;
        skill.enabled = false;
    } else if (existing) { // "update", "rollback", "adapt" keep what the skill is
        skill.installed = existing->installed;
        skill.enabled = existing->enabled;
    }
    // Derived from the two flags so that the text can't disagree with them. The installed flag is
    // tested first, so enabled has no say for an uninstalled skill.
    skill.lifecycle_state = !skill.installed ? "uninstalled"
                            : skill.enabled  ? "installed_enabled"
                                             : "installed_disabled";
    // The source comes from the request for every action, not from the stored skill.
    skill.source = source;
    skill.last_action = std::string(action);
    skill.revision = existing ? nextRevision(existing->revision) : 1;
    // Set last for the same reason as for agents: every field in the digest must be final by now.
    skill.subject_digest = NativeAgentSkillRuntime::digestOfSubject(skill);
    return skill;
}

} // namespace

// Returns a copy, so the result stays usable after the state changes. An unknown family gives
// nothing, just like an unknown id.
std::optional<NativeAgentSkillSubject> State::subject(std::string_view family, std::string_view id) const {
    if (family == "agent") {
        if (const auto* agent = firstWithID(agents, id)) return *agent;
    } else if (family == "skill") {
        if (const auto* skill = firstWithID(skills, id)) return *skill;
    }
    return std::nullopt;
}

// Hands out the digest stored with the subject and doesn't work it out again.
std::optional<std::string> State::subjectDigest(std::string_view family, std::string_view id) const {
    if (family == "agent") {
        if (const auto* agent = firstWithID(agents, id)) return agent->subject_digest;
    } else if (family == "skill") {
        if (const auto* skill = firstWithID(skills, id)) return skill->subject_digest;
    }
    return std::nullopt;
}

void State::set(const NativeAgentSkillSubject& subject) {
    if (const auto* agent = std::get_if<NativeAgentSubject>(&subject)) {
        // Every entry with the id is removed before the new one is added, so the id is unique
        // afterwards. The subject also moves to the end: setting b in a, b, c leaves a, c, b. Code
        // that relies on stored order will see that.
        std::erase_if(agents, [&](const NativeAgentSubject& stored) { return stored.id == agent->id; });
        agents.push_back(*agent);
    } else {
        const auto& skill = std::get<NativeSkillSubject>(subject);
        std::erase_if(skills, [&](const NativeSkillSubject& stored) { return stored.id == skill.id; });
        skills.push_back(skill);
    }
}

// Subject digests, the request digest of a preview and the summary digest of the agent detail all
// pass through here, so a change to the encoding changes all of them at once.
std::string NativeAgentSkillRuntime::canonicalDigest(const nlohmann::json& value) {
    return PlatformJSON::compactSortedSHA256(value);
}

std::string NativeAgentSkillRuntime::identitySHA256(std::string_view text) { return sha256Hex(text); }

std::string NativeAgentSkillRuntime::digestOfSubject(const NativeAgentSkillSubject& subject) {
    try {
        if (const auto* agent = std::get_if<NativeAgentSubject>(&subject))
            return canonicalDigest(agentDigestInput(*agent));
        return canonicalDigest(skillDigestInput(std::get<NativeSkillSubject>(subject)));
    } catch (const Error<PlatformJSONError>&) {
        return std::string(zeroDigest);
    }
}

// The rules run from family and id to action, then to which parameters the action takes, and last
// to their values. The candidate step relies on this having passed, as it stores parsed numbers
// without a further range check.
void NativeAgentSkillRuntime::validate(std::string_view family, std::string_view id, std::string_view action,
                                       const std::optional<NativeSkillSource>& source,
                                       const AgentParameters& parameters) {
    if (family != "agent" && family != "skill") agentSkillPreviewInvalid();
    // One letter or digit plus up to 127 more characters, so 1 to 128 in all.
    if (!matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", id)) agentSkillPreviewInvalid();
    if (family == "skill") {
        if (!oneOf(skillActions, action)) agentSkillPreviewInvalid();
        validateSource(source);
        return; // a skill's parameters are not examined
    }
    if (!oneOf(agentActions, action)) agentSkillPreviewInvalid();
    // Unknown names are refused even when their value is null, and for every agent action.
    for (const auto& [name, value] : parameters) {
        if (!oneOf(parameterNames, name)) agentSkillPreviewInvalid();
    }
    const bool takesNone =
        action == "activate" || action == "pause" || action == "resume" || action == "retire" || action == "improve";
    // The map itself must be empty: an entry with a null value already counts as a parameter.
    if (takesNone && !parameters.empty()) agentSkillPreviewInvalid();
    const bool namesReceipt = parameters.contains(std::string(rollbackReceiptParameter));
    // Configure needs at least one entry, though its value may be null. It may not name a receipt,
    // which belongs to rollback alone.
    if (action == "configure" && (parameters.empty() || namesReceipt)) agentSkillPreviewInvalid();
    if (action == "rollback") {
        // Rollback takes exactly one parameter, the receipt id, with a value. The id is "receipt-"
        // plus 24 lowercase hex digits, 32 characters in all. Whether a snapshot exists for it is
        // checked later, in agentCandidate.
        const std::string* receiptID = valueOf(parameters, rollbackReceiptParameter);
        if (parameters.size() != 1 || !receiptID || !matchesAnchored("^receipt-[a-f0-9]{24}$", *receiptID))
            agentSkillPreviewInvalid();
    } else if (namesReceipt) {
        // In practice this stops create, as the other actions that may not name a receipt were
        // turned away above.
        agentSkillPreviewInvalid();
    }
    for (const auto& [name, value] : parameters) {
        // Null values are skipped because they mean no change. The receipt id already had its own
        // check.
        if (value && name != rollbackReceiptParameter) validateParameterValue(name, *value);
    }
}

NativeAgentSkillSubject NativeAgentSkillRuntime::candidate(std::string_view family, std::string_view id,
                                                           std::string_view action, const AgentParameters& parameters,
                                                           const std::optional<NativeSkillSource>& source,
                                                           const State& state) {
    // A source passed along with an agent is ignored. For a skill it is required, because it is
    // dereferenced below.
    if (family == "agent") return agentCandidate(id, action, parameters, state);
    if (!source) agentSkillPreviewInvalid();
    return skillCandidate(id, action, *source, state);
}

NativeAgentSkillResponse NativeAgentSkillRuntime::previewAgent(const std::string& id, const std::string& action,
                                                               const AgentParameters& parameters,
                                                               const std::string& key) const {
    // Agents have no source, so validate gets none and doesn't ask for one.
    return preview("agent", id, action, parameters, std::nullopt, key);
}

NativeAgentSkillResponse NativeAgentSkillRuntime::previewSkill(const std::string& id, const std::string& action,
                                                               const NativeSkillSource& source,
                                                               const std::string& key) const {
    // The empty map still goes into the request digest, as an empty parameters object.
    return preview("skill", id, action, {}, source, key);
}

NativeAgentSkillResponse NativeAgentSkillRuntime::preview(std::string_view family, const std::string& id,
                                                          const std::string& action, const AgentParameters& parameters,
                                                          const std::optional<NativeSkillSource>& source,
                                                          const std::string& key) const {
    // The candidate and the before digest come from the same state, so the two sides of the
    // preview belong together. The result is only returned, and the state is const here.
    return withState([&](const State& state) {
        // Must run before candidate, which trusts the action name and the parameter values.
        validate(family, id, action, source, parameters);
        validateIdempotencyKey(key);
        nlohmann::json parameterObject = nlohmann::json::object();
        for (const auto& [name, value] : parameters) {
            // A null parameter is written as JSON null and not dropped, so the request digest
            // tells it apart from an absent one, although both lead to the same candidate.
            parameterObject[name] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
        }
        // The idempotency key is part of the digested input, so the same change under another key
        // has another request digest.
        nlohmann::json input{
            {"family", family}, {"id", id}, {"action", action}, {"parameters", parameterObject}, {"key", key}};
        tavrix::json::putOptional(input, "source", source);

        NativeAgentSkillSubject subject = candidate(family, id, action, parameters, source, state);
        NativeAgentSkillPreview preview;
        preview.target = NativeOverlayTarget{std::string(family), id};
        preview.action = action;
        // A subject that isn't stored yet has no digest, and zeroDigest stands in for it.
        preview.before_digest = state.subjectDigest(family, id).value_or(std::string(zeroDigest));
        // Both subject types carry subject_digest, so one generic visitor serves them. It has to
        // read the digest before the subject is moved into the preview.
        preview.after_digest = std::visit([](const auto& record) { return record.subject_digest; }, subject);
        preview.effects = {"Tavrix local overlay only",
                           "No provider adapter, process, host skill slot, network, or credential access"};
        preview.requires_explicit_user_confirmation = true;
        preview.candidate_subject = std::move(subject);

        NativeAgentSkillResponse response;
        // Every skill action is reported under "skill.update", even install and uninstall. The
        // action field tells them apart.
        response.operation = family == "agent" ? "agent.lifecycle.preview" : "skill.update";
        response.action = action;
        response.execution_class = "automatic_read_only";
        response.status = "preview_ready";
        response.idempotency_key = key;
        response.request_digest = canonicalDigest(input);
        response.preview = std::move(preview);
        return response;
    });
}

} // namespace tavrix
