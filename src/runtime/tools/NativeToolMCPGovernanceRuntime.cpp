/*
 * Turns one governance request, given as JSON bytes, into a receipt that describes the resulting
 * state of a tool or MCP capability, or refuses it with a single error kind and a message. process
 * parses the bytes, checks the whole request, lets project work out the next state, and then
 * assembles and digests the receipt. No record is kept between calls: the caller sends the current
 * state in the request and reads the new one from state_after. The order matters, because most
 * helpers read members through at, which needs the key set to have been checked by exactKeys
 * first. Digests in the request are recomputed from its other members, so a binding, drift, impact
 * or confirmation made for different content does not match.
 */
#include "runtime/tools/NativeToolMCPGovernanceRuntime.hpp"

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace tavrix {

using ToolMCPGovernanceRuntime = NativeToolMCPGovernanceRuntime;

namespace {

using JSON = nlohmann::json;

// ---- Refusals and the generic checks ----

[[noreturn]] void refuse(std::string message) { fail(NativeToolMCPGovernanceError::invalid, std::move(message)); }

// Joins the two parts with nothing between them, so the suffix brings its own leading space:
// "version" and " invalid" give "version invalid".
[[noreturn]] void refuse(std::string_view key, std::string_view suffix) {
    std::string message(key);
    message += suffix;
    refuse(std::move(message));
}

// The member of an object whose key set was checked.
const JSON& at(const JSON& object, std::string_view key) { return *object.find(key); }

// The value under `key`, which must be present and an object.
const JSON& dictionary(const JSON& parent, std::string_view key) {
    // Uses find rather than at, so a missing key is refused here with the same message as a value
    // of the wrong type, and the caller need not have checked the key set for it.
    const auto found = parent.find(key);
    if (found == parent.end() || !found->is_object()) refuse(key, " must be object");
    return *found;
}

// N comes from the key table passed in, so adding a name to a table changes the required count
// with it. This check is what makes later at calls on the same object valid, since at dereferences
// the result of find without comparing it to end.
template <std::size_t N>
void exactKeys(const JSON& object, const std::array<std::string_view, N>& keys, std::string_view label) {
    // Equal size plus every listed name present means no extra member can hide: with 2 binding
    // keys, an object holding agent_id, binding_digest and note has size 3 and is refused. The
    // names in a table must be distinct for this to hold. A JSON array fails too, as contains is
    // false for it.
    if (object.size() != N ||
        !std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); })) {
        refuse(label, " keys mismatch");
    }
}

// Returns a reference into the document, not a copy, so it is valid only while that object lives
// and the member is not reassigned. The key must already be known to exist.
const std::string& string(const JSON& object, std::string_view key) {
    const JSON& value = at(object, key);
    if (!value.is_string()) refuse(key, " must be string");
    return value.get_ref<const std::string&>();
}

// Checks each element's type up front, because validateSortedUnique and the sort in project take
// string references from the elements without testing them again. An empty array passes.
const JSON::array_t& toolMCPGovernanceStrings(const JSON& object, std::string_view key) {
    const JSON& value = at(object, key);
    if (!value.is_array() ||
        !std::all_of(value.begin(), value.end(), [](const JSON& element) { return element.is_string(); })) {
        refuse(key, " must be string array");
    }
    return value.get_ref<const JSON::array_t&>();
}

// Accepts only JSON true and false; 0, 1, null and "true" are refused rather than converted.
bool boolean(const JSON& object, std::string_view key) {
    const JSON& value = at(object, key);
    if (!value.is_boolean()) refuse(key, " must be boolean");
    return value.get<bool>();
}

// One leading letter plus 2 to 127 further characters makes 3 to 128 in all, so "ab" is refused
// and "a.b" passes. The static is built on first use and shared by later calls.
const Regex& toolMCPGovernanceIdentifierPattern() {
    static const Regex pattern("^[a-z][a-z0-9._:-]{2,127}$");
    return pattern;
}

// Same lengths as the general identifier but without the colon. Since stable_ref is
// family:capability_id@version, leaving ":" and "@" out of the id keeps the borders between its
// parts unambiguous.
const Regex& capabilityIDPattern() {
    static const Regex pattern("^[a-z][a-z0-9._-]{2,127}$");
    return pattern;
}

// Allows upper case and a leading digit, and a single character is enough, so "1" and
// "2.0.1+build" both pass. "@" is excluded, which leaves one "@" in a stable_ref.
const Regex& versionPattern() {
    static const Regex pattern("^[A-Za-z0-9][A-Za-z0-9._+:-]{0,127}$");
    return pattern;
}

// Checks the shape only: a fraction of a second or an offset such as +09:00 does not match.
// Whether the digits name a real time is left to the parse in validateTimestamp.
const Regex& timestampPattern() {
    static const Regex pattern("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$");
    return pattern;
}

// Takes a string, so a member that may be null has to be tested by the caller first, as
// validateState does for its three optional digests.
void validateDigest(const std::string& value, std::string_view key) {
    if (!isSha256Hex(value)) refuse(key, " invalid");
}

void validateIdentifier(const std::string& value, std::string_view key) {
    if (!toolMCPGovernanceIdentifierPattern().matchesWhole(value)) refuse(key, " invalid");
}

// To the second in UTC, and a time that exists (no month 13).
void validateTimestamp(const std::string& value, std::string_view key) {
    if (!timestampPattern().matchesWhole(value) || !iso8601::parse(value)) refuse(key, " invalid");
}

using WordSet = std::set<std::string, std::less<>>;

// Ascending and without repeats (byte order, which is scalar order for UTF-8); then every element
// in `allowed`, or an identifier where no set is given.
void validateSortedUnique(const JSON::array_t& elements, std::string_view key, const WordSet* allowed = nullptr) {
    // Starts at the second element, so empty and one-element lists pass. The strict comparison
    // catches repeats and wrong order alike: for a.x, c.z, c.z the last pair is not ascending.
    // With one permitted order, the same set of names has one digest.
    for (std::size_t i = 1; i < elements.size(); ++i) {
        if (!(elements[i - 1].get_ref<const std::string&>() < elements[i].get_ref<const std::string&>())) {
            refuse(key, " must be sorted unique");
        }
    }
    // Runs after the order check, so a list that is both unsorted and holds a bad value is
    // reported as unsorted.
    for (const JSON& element : elements) {
        const auto& text = element.get_ref<const std::string&>();
        if (allowed != nullptr) {
            if (!allowed->contains(text)) refuse(key, " contains unsupported value");
        } else if (!toolMCPGovernanceIdentifierPattern().matchesWhole(text)) {
            refuse(key, " invalid");
        }
    }
}

// Compares by content and is case-sensitive, so "Healthy" does not count as "healthy".
bool oneOf(const std::string& value, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

// A string member that must be one of `words`, else `message`.
const std::string& word(const JSON& object, std::string_view key, std::initializer_list<std::string_view> words,
                        std::string_view message) {
    const auto& value = string(object, key);
    if (!oneOf(value, words)) refuse(std::string(message));
    return value;
}

// ---- The fixed tables ----

constexpr std::array<std::string_view, 14> requestKeys{
    "schema", "operation", "execution_class", "capability",    "current_state",  "probe",           "binding",
    "drift",  "procedure", "impact",          "authorization", "correlation_id", "idempotency_key", "requested_at"};
// stable_ref is derived from family, capability_id and version, and validateCapability refuses a
// request in which they disagree.
constexpr std::array<std::string_view, 9> capabilityKeys{"family",         "capability_id", "version",
                                                         "revision",       "stable_ref",    "subject_digest",
                                                         "schema_summary", "transport",     "authority"};
// The same eight keys describe the state that comes in and the one that goes out, so state_after
// of one receipt has the shape needed for current_state of the next request.
constexpr std::array<std::string_view, 8> stateKeys{
    "registration_state",        "health_state",         "bound_agent_ids",  "approved_subject_digest",
    "approved_authority_digest", "pending_drift_digest", "procedure_status", "quarantined_from_state"};
constexpr std::array<std::string_view, 4> schemaSummaryKeys{"schema_id", "schema_digest", "methods", "resources"};
constexpr std::array<std::string_view, 3> transportKeys{"kind", "endpoint_handle", "external_network_required"};
constexpr std::array<std::string_view, 4> authorityKeys{"scopes", "external_effects", "authority_ceiling",
                                                        "external_effect"};
constexpr std::array<std::string_view, 7> probeKeys{"schema_valid",       "transport_allowed", "health_state",
                                                    "observation_digest", "observed_at",       "network_called",
                                                    "credential_accessed"};
constexpr std::array<std::string_view, 2> bindingKeys{"agent_id", "binding_digest"};
constexpr std::array<std::string_view, 3> driftKeys{"previous_subject_digest", "previous_authority", "drift_digest"};
constexpr std::array<std::string_view, 6> procedureKeys{"procedure_kind",     "external_owner_handle",
                                                        "instruction_digest", "user_acknowledged",
                                                        "authority_result",   "gate_e_status"};
constexpr std::array<std::string_view, 3> impactKeys{"dependent_agent_ids", "active_task_ids", "impact_digest"};
constexpr std::array<std::string_view, 4> authorizationKeys{"explicit_user_confirmed", "actor_handle",
                                                            "confirmation_digest", "confirmed_at"};

// Doubles as the mark that decides whether a confirmation is demanded or forbidden in
// validateAuthorization, and whether the receipt reports confirmation_consumed.
constexpr std::string_view automatic = "automatic_local_validation";

// Both views point at string literals, which live for the whole program, so copying a row is
// harmless.
struct OperationRow {
    std::string_view executionClass;
    std::string_view event;
};

// The single place that ties an operation to its execution class and event. A new operation also
// needs a branch in project, and an entry in sectionOf if it carries a section. std::less<> allows
// lookups without building a temporary string.
const std::map<std::string, OperationRow, std::less<>>& operations() {
    static const std::map<std::string, OperationRow, std::less<>> table{
        {"discover", {automatic, "tool_mcp.discovered"}},
        {"register", {"explicit_user_decision", "tool_mcp.registered"}},
        {"preflight", {automatic, "tool_mcp.health_checked"}},
        {"bind", {"explicit_user_decision", "tool_mcp.binding_changed"}},
        {"detach", {"explicit_user_decision", "tool_mcp.binding_changed"}},
        {"detect_drift", {automatic, "tool_mcp.scope_drift_detected"}},
        {"approve_drift", {"explicit_user_decision", "tool_mcp.scope_decided"}},
        {"acknowledge_manual_procedure", {"external_manual_acknowledgement", "tool_mcp.manual_procedure_acknowledged"}},
        {"quarantine", {"explicit_user_decision", "tool_mcp.quarantined"}},
        {"retire", {"explicit_user_decision", "tool_mcp.retired"}},
    };
    return table;
}

// Dereferences the result of find unchecked, so it may be called only after validateRequest has
// refused unknown operations. validateAuthorization and process both come after that point.
const OperationRow& operationRow(const JSON& request) {
    return operations().find(string(request, "operation"))->second;
}

// The values are constants built once and copied into each receipt; nothing is measured. They
// belong to the bytes that receipt_digest covers, so adding or renaming a key changes the digest
// of every receipt.
const JSON& noEffect() {
    static const JSON block = [] {
        JSON made = JSON::object();
        for (const char* key : {"network_called", "credential_accessed", "oauth_performed", "os_permission_requested",
                                "provider_mutated", "upstream_mutated", "native_host_slot_written", "task_dispatched",
                                "shared_registry_written", "sidecar_removable"}) {
            made[key] = false;
        }
        return made;
    }();
    return block;
}

// The section each operation carries; the others must be null.
constexpr std::array<std::string_view, 5> sectionKeys{"probe", "binding", "drift", "procedure", "impact"};

// The result must be spelled exactly as in sectionKeys, because validateRequest compares the two
// to decide which section has to be present.
std::string_view sectionOf(std::string_view operation) {
    if (operation == "preflight") return "probe";
    if (operation == "bind" || operation == "detach") return "binding";
    if (operation == "detect_drift" || operation == "approve_drift") return "drift";
    if (operation == "acknowledge_manual_procedure") return "procedure";
    if (operation == "quarantine" || operation == "retire") return "impact";
    // discover and register end here. No section key equals the empty view, so validateRequest
    // then requires all five sections to be null.
    return {};
}

// "waiting_external_gate_e" when the capability declares an external effect.
std::string procedureStatusOf(const JSON& capability) {
    return at(at(capability, "authority"), "external_effects").empty() ? "not_required" : "waiting_external_gate_e";
}

// Digests of two or more members the request names.
std::string bindingDigest(const JSON& binding, const JSON& capability) {
    // Ties the agent to this exact subject: the same agent_id with another subject_digest gives
    // another digest. The member names are part of the hashed text, so a client has to use these
    // same three to reach the same value.
    return ToolMCPGovernanceRuntime::canonicalDigest(JSON{{"agent_id", at(binding, "agent_id")},
                                                          {"stable_ref", at(capability, "stable_ref")},
                                                          {"subject_digest", at(capability, "subject_digest")}});
}

std::string driftDigest(const JSON& drift, const JSON& capability) {
    // Covers both sides of the change, previous and current. That is why approve_drift can compare
    // this one value with the pending digest and know that the capability in the request is the
    // one that was detected.
    return ToolMCPGovernanceRuntime::canonicalDigest(
        JSON{{"previous_subject_digest", at(drift, "previous_subject_digest")},
             {"current_subject_digest", at(capability, "subject_digest")},
             {"previous_authority", at(drift, "previous_authority")},
             {"current_authority", at(capability, "authority")}});
}

std::string impactDigest(const JSON& impact, const JSON& capability) {
    // Covers the two id lists as sent together with the capability, so an impact computed for one
    // stable_ref does not match another.
    return ToolMCPGovernanceRuntime::canonicalDigest(JSON{{"stable_ref", at(capability, "stable_ref")},
                                                          {"dependent_agent_ids", at(impact, "dependent_agent_ids")},
                                                          {"active_task_ids", at(impact, "active_task_ids")}});
}

// A section's member, or null when the section is null.
JSON sectionMember(const JSON& request, std::string_view section, std::string_view key) {
    // The section must be null or already checked for its keys, as at does not test for a missing
    // member.
    const JSON& value = at(request, section);
    return value.is_null() ? JSON(nullptr) : at(value, key);
}

JSON parseRequest(std::string_view bytes) {
    // The size is tested before the reader sees any input, so an oversized request costs no
    // parsing.
    if (bytes.size() > ToolMCPGovernanceRuntime::maximumRequestBytes) refuse("request JSON invalid");
    try {
        StrictJSONReader reader(bytes, ToolMCPGovernanceRuntime::maximumRequestDepth);
        JSON document = reader.value();
        reader.finish();
        // A bare string, number, true or null is refused here. An array gets through and is
        // refused in process with its own message, "request must be object".
        if (!document.is_object() && !document.is_array()) refuse("request JSON invalid");
        return document;
    } catch (const Error<StrictJSONReaderError>&) {
        refuse("request JSON invalid");
    }
}

} // namespace

// ---- Canonical form ----

std::string ToolMCPGovernanceRuntime::canonicalDigest(const JSON& value) {
    // Only containers have a canonical form here; a bare string or null is refused rather than
    // hashed. Callers with an optional value, such as the state in confirmationPayload, test for
    // null first.
    if (!value.is_object() && !value.is_array()) refuse("canonical JSON invalid");
    try {
        // Keys are hashed in sorted order, so two requests that differ only in member order or
        // whitespace give the same digest.
        return PlatformJSON::compactSortedSHA256(value);
    } catch (const Error<PlatformJSONError>&) {
        refuse("canonical JSON invalid");
    }
}

// ---- Record checks ----

void ToolMCPGovernanceRuntime::validateCapability(const JSON& capability) {
    // Comes first, since each read below relies on the nine members being present.
    exactKeys(capability, capabilityKeys, "capability");
    const auto& family = word(capability, "family", {"tool", "mcp"}, "family invalid");
    const auto& capabilityID = string(capability, "capability_id");
    if (!capabilityIDPattern().matchesWhole(capabilityID)) refuse("capability_id invalid");
    const auto& version = string(capability, "version");
    if (!versionPattern().matchesWhole(version)) refuse("version invalid");
    const JSON& revision = at(capability, "revision");
    // is_number_integer holds for signed and unsigned values alike, so the unsigned case is read
    // as unsigned: a number above the signed 64-bit maximum would otherwise turn negative and be
    // refused. Zero, negative numbers and floating-point values are refused.
    if (!revision.is_number_integer() ||
        (revision.is_number_unsigned() ? revision.get<std::uint64_t>() < 1 : revision.get<std::int64_t>() < 1)) {
        refuse("revision invalid");
    }
    if (string(capability, "stable_ref") != family + ":" + capabilityID + "@" + version) refuse("stable_ref mismatch");
    validateDigest(string(capability, "subject_digest"), "subject_digest");

    const JSON& summary = dictionary(capability, "schema_summary");
    exactKeys(summary, schemaSummaryKeys, "schema_summary");
    validateIdentifier(string(summary, "schema_id"), "schema_id");
    validateDigest(string(summary, "schema_digest"), "schema_digest");
    validateSortedUnique(toolMCPGovernanceStrings(summary, "methods"), "methods");
    validateSortedUnique(toolMCPGovernanceStrings(summary, "resources"), "resources");

    const JSON& transport = dictionary(capability, "transport");
    exactKeys(transport, transportKeys, "transport");
    word(transport, "kind", {"stdio", "local_socket", "loopback_http"}, "transport kind rejected");
    validateIdentifier(string(transport, "endpoint_handle"), "endpoint_handle");
    // The flag must be present and false. Together with the three local transport kinds above,
    // this keeps a capability that needs an external network out of every operation.
    if (boolean(transport, "external_network_required")) refuse("external network transport rejected");

    validateAuthority(dictionary(capability, "authority"));
}

void ToolMCPGovernanceRuntime::validateAuthority(const JSON& authority) {
    static const WordSet effects{"credential", "network", "oauth", "os_permission", "provider_mutation"};
    exactKeys(authority, authorityKeys, "authority");
    validateSortedUnique(toolMCPGovernanceStrings(authority, "scopes"), "scopes");
    const auto& declared = toolMCPGovernanceStrings(authority, "external_effects");
    validateSortedUnique(declared, "external_effects", &effects);
    // The list of effects decides the other two members. An empty list requires read_only_local
    // and none; a list holding network requires external_manual_required and external_manual. A
    // mixed combination is refused, so later code can look at external_effects alone.
    const bool external = !declared.empty();
    if (string(authority, "authority_ceiling") != (external ? "external_manual_required" : "read_only_local")) {
        refuse(external ? "external effects require external_manual_required ceiling"
                        : "local authority requires read_only_local ceiling");
    }
    if (string(authority, "external_effect") != (external ? "external_manual" : "none")) {
        refuse(external ? "external effects require external_manual effect"
                        : "local authority requires no external effect");
    }
}

// Applied twice: to the state a request brings and, at the end of project, to the state about to
// be returned. A rule added here therefore binds both input and output.
void ToolMCPGovernanceRuntime::validateState(const JSON& state) {
    exactKeys(state, stateKeys, "state");
    const auto& registration =
        word(state, "registration_state", {"discovered", "registered_disabled", "quarantined", "retired"},
             "registration_state invalid");
    word(state, "health_state", {"unobserved", "healthy", "degraded", "unhealthy"}, "health_state invalid");
    const auto& bound = toolMCPGovernanceStrings(state, "bound_agent_ids");
    validateSortedUnique(bound, "bound_agent_ids");
    for (const char* key : {"approved_subject_digest", "approved_authority_digest", "pending_drift_digest"}) {
        // Null means that nothing is approved or pending yet, as after discover. Anything else has
        // to be a digest.
        if (!at(state, key).is_null()) validateDigest(string(state, key), key);
    }
    word(state, "procedure_status", {"not_required", "waiting_external_gate_e"}, "procedure_status invalid");
    const JSON& from = at(state, "quarantined_from_state");
    // The origin state is required while quarantined and must be null otherwise, so project has to
    // set or clear it in the same step in which it changes registration_state.
    if (registration == "quarantined") {
        if (!from.is_string() || !oneOf(from.get_ref<const std::string&>(), {"discovered", "registered_disabled"})) {
            refuse("quarantined_from_state invalid");
        }
    } else if (!from.is_null()) {
        refuse("quarantined_from_state only allowed while quarantined");
    }
    // Quarantine and retire both empty the list in project; without that their own result would be
    // refused here.
    if ((registration == "quarantined" || registration == "retired") && !bound.empty()) {
        refuse("quarantined or retired state cannot retain bindings");
    }
}

void ToolMCPGovernanceRuntime::validateProbe(const JSON& probe) {
    exactKeys(probe, probeKeys, "probe");
    (void)boolean(probe, "schema_valid");
    (void)boolean(probe, "transport_allowed");
    // Narrower than the list for a state: "unobserved" is the value a state holds before a probe,
    // so a probe cannot report it.
    word(probe, "health_state", {"healthy", "degraded", "unhealthy"}, "probe health_state invalid");
    validateDigest(string(probe, "observation_digest"), "observation_digest");
    validateTimestamp(string(probe, "observed_at"), "observed_at");
    // A probe that states it used the network or a credential is refused outright, unlike
    // schema_valid or transport_allowed, where false is accepted and leads to a blocked preflight.
    if (boolean(probe, "network_called")) refuse("probe must not claim a network call");
    if (boolean(probe, "credential_accessed")) refuse("probe must not claim credential access");
}

void ToolMCPGovernanceRuntime::validateBinding(const JSON& binding, const JSON& capability) {
    exactKeys(binding, bindingKeys, "binding");
    validateIdentifier(string(binding, "agent_id"), "agent_id");
    // The digest is recomputed from the capability in this same request, so detach needs a digest
    // over the subject it sends, not the one once used for bind.
    if (string(binding, "binding_digest") != bindingDigest(binding, capability)) refuse("binding_digest mismatch");
}

void ToolMCPGovernanceRuntime::validateDrift(const JSON& drift, const JSON& capability) {
    exactKeys(drift, driftKeys, "drift");
    validateDigest(string(drift, "previous_subject_digest"), "previous_subject_digest");
    // The earlier authority has to satisfy the same rules as a current one. This also guarantees
    // its four members before changedFields compares them.
    validateAuthority(dictionary(drift, "previous_authority"));
    if (string(drift, "drift_digest") != driftDigest(drift, capability)) refuse("drift_digest mismatch");
}

void ToolMCPGovernanceRuntime::validateProcedure(const JSON& procedure, const JSON& capability) {
    exactKeys(procedure, procedureKeys, "procedure");
    // Only three of the five external effects have a manual procedure; network and
    // provider_mutation cannot be acknowledged this way.
    const auto& kind =
        word(procedure, "procedure_kind", {"credential", "oauth", "os_permission"}, "procedure_kind invalid");
    const auto& declared = at(at(capability, "authority"), "external_effects");
    // The kind must be among the capability's own effects: with oauth declared, a procedure of
    // kind credential is refused.
    if (std::find(declared.begin(), declared.end(), kind) == declared.end()) {
        refuse("procedure_kind is not declared by capability");
    }
    validateIdentifier(string(procedure, "external_owner_handle"), "external_owner_handle");
    validateDigest(string(procedure, "instruction_digest"), "instruction_digest");
    if (!boolean(procedure, "user_acknowledged")) refuse("manual procedure acknowledgement required");
    // This and the next check stop an acknowledgement from claiming an outcome. The person
    // confirms having seen the instructions; the external result stays open.
    if (string(procedure, "authority_result") != "not_observed") refuse("authority_result must remain not_observed");
    if (string(procedure, "gate_e_status") != "waiting_external_evidence") {
        refuse("gate_e_status must remain waiting_external_evidence");
    }
}

void ToolMCPGovernanceRuntime::validateImpact(const JSON& impact, const JSON& capability) {
    exactKeys(impact, impactKeys, "impact");
    const auto& dependents = toolMCPGovernanceStrings(impact, "dependent_agent_ids");
    const auto& tasks = toolMCPGovernanceStrings(impact, "active_task_ids");
    validateSortedUnique(dependents, "dependent_agent_ids");
    validateSortedUnique(tasks, "active_task_ids");
    // Checked after both lists are known to be sorted, so one set of dependents and tasks has one
    // acceptable digest.
    if (string(impact, "impact_digest") != impactDigest(impact, capability)) refuse("impact_digest mismatch");
}

// The content a person's confirmation is bound to. A client must build the identical object, null
// members included, so adding or renaming a key here invalidates confirmations computed the old
// way. Needs the sections to have been validated, as it reads their members unchecked.
JSON ToolMCPGovernanceRuntime::confirmationPayload(const JSON& request) {
    const JSON& capability = at(request, "capability");
    const JSON& state = at(request, "current_state");
    return JSON{{"operation", at(request, "operation")},
                {"stable_ref", at(capability, "stable_ref")},
                {"subject_digest", at(capability, "subject_digest")},
                {"state_before_digest", state.is_null() ? JSON(nullptr) : JSON(canonicalDigest(state))},
                {"binding_digest", sectionMember(request, "binding", "binding_digest")},
                {"drift_digest", sectionMember(request, "drift", "drift_digest")},
                {"impact_digest", sectionMember(request, "impact", "impact_digest")},
                {"procedure_instruction_digest", sectionMember(request, "procedure", "instruction_digest")}};
}

void ToolMCPGovernanceRuntime::validateAuthorization(const JSON& request) {
    const JSON& authorization = dictionary(request, "authorization");
    exactKeys(authorization, authorizationKeys, "authorization");
    // An automatic operation must arrive with the flag false and the other three members null. A
    // supplied confirmation is refused rather than ignored, so it cannot seem to have been used.
    if (operationRow(request).executionClass == automatic) {
        const bool confirmed = boolean(authorization, "explicit_user_confirmed");
        if (confirmed || !at(authorization, "actor_handle").is_null() ||
            !at(authorization, "confirmation_digest").is_null() || !at(authorization, "confirmed_at").is_null()) {
            refuse("automatic operation must not consume confirmation");
        }
        return;
    }
    if (!boolean(authorization, "explicit_user_confirmed")) refuse("explicit confirmation required");
    validateIdentifier(string(authorization, "actor_handle"), "actor_handle");
    validateTimestamp(string(authorization, "confirmed_at"), "confirmed_at");
    // state_before_digest is part of the payload, so a confirmation given for one state no longer
    // matches once the state has changed, for example after another agent was bound.
    const std::string expected = canonicalDigest(confirmationPayload(request));
    if (string(authorization, "confirmation_digest") != expected) refuse("confirmation_digest mismatch");
}

// Expects the top-level key set to have been checked by process. It settles the operation first,
// because the rules for execution class, state and sections depend on it.
void ToolMCPGovernanceRuntime::validateRequest(const JSON& request) {
    if (string(request, "schema") != requestSchema) refuse("request schema mismatch");
    const auto& operation = string(request, "operation");
    const auto row = operations().find(operation);
    if (row == operations().end()) refuse("operation unsupported");
    if (string(request, "execution_class") != row->second.executionClass) refuse("execution_class mismatch");

    const JSON& capability = dictionary(request, "capability");
    validateCapability(capability);

    // Null and discover go together in both directions: discover starts a record and takes no
    // state, while the other operations change one and need it.
    if (at(request, "current_state").is_null()) {
        if (operation != "discover") refuse("current_state required");
    } else {
        if (operation == "discover") refuse("discover requires null current_state");
        validateState(dictionary(request, "current_state"));
    }

    validateIdentifier(string(request, "correlation_id"), "correlation_id");
    validateIdentifier(string(request, "idempotency_key"), "idempotency_key");
    validateTimestamp(string(request, "requested_at"), "requested_at");

    const std::string_view carried = sectionOf(operation);
    for (const std::string_view key : sectionKeys) {
        // Refuses when the two sides agree: a carried section that is null, or another one that is
        // not. For bind, a null probe gives true against false and passes, while a filled drift
        // gives false against false and is refused.
        if (at(request, key).is_null() == (key == carried))
            refuse(std::string(key) + " presence mismatch for " + operation);
    }
    if (carried == "probe") {
        validateProbe(dictionary(request, "probe"));
    } else if (carried == "binding") {
        validateBinding(dictionary(request, "binding"), capability);
    } else if (carried == "drift") {
        validateDrift(dictionary(request, "drift"), capability);
    } else if (carried == "procedure") {
        validateProcedure(dictionary(request, "procedure"), capability);
    } else if (carried == "impact") {
        validateImpact(dictionary(request, "impact"), capability);
    }

    // Must come last: the confirmation digest reads members of the capability, state and carried
    // section, which are known to exist only after the checks above.
    validateAuthorization(request);
}

// ---- Projection ----

bool ToolMCPGovernanceRuntime::equalJSON(const JSON* left, const JSON* right) {
    // A null pointer stands for a missing member and equals only another missing one, so a missing
    // member and a JSON null count as different.
    if (left == nullptr || right == nullptr) return left == right;
    if (left->is_null() || right->is_null()) return left->is_null() && right->is_null();
    return *left == *right;
}

// Keeps discovered, quarantined and retired records away from preflight, bind, detach, drift
// handling and acknowledgement.
void ToolMCPGovernanceRuntime::requireRegistered(const JSON& state) {
    if (at(state, "registration_state") != "registered_disabled") refuse("registered_disabled state required");
}

void ToolMCPGovernanceRuntime::requireApprovedCurrent(const JSON& capability, const JSON& state) {
    // Before register the approved digest is null, which never equals the subject's digest string.
    if (!equalJSON(&at(state, "approved_subject_digest"), &at(capability, "subject_digest"))) {
        refuse("subject drift requires detect_drift");
    }
    const JSON authorityDigest = canonicalDigest(at(capability, "authority"));
    if (!equalJSON(&at(state, "approved_authority_digest"), &authorityDigest)) {
        refuse("authority drift requires detect_drift");
    }
    // Reached when the request still carries the approved capability while a detected drift waits.
    // Sending the new capability instead already fails one of the comparisons above.
    if (!at(state, "pending_drift_digest").is_null()) refuse("pending drift requires approval");
}

std::vector<std::string> ToolMCPGovernanceRuntime::changedFields(const JSON& capability, const JSON& drift) {
    std::vector<std::string> fields;
    if (!equalJSON(&at(drift, "previous_subject_digest"), &at(capability, "subject_digest"))) {
        fields.emplace_back("subject_digest");
    }
    const JSON& before = at(drift, "previous_authority");
    const JSON& now = at(capability, "authority");
    // Compares member by member so that the receipt can name what changed. These are the four
    // members of authorityKeys; one added there needs adding here to be reported.
    for (const char* key : {"authority_ceiling", "external_effect", "external_effects", "scopes"}) {
        const auto previous = before.find(key);
        const auto current = now.find(key);
        if (!equalJSON(previous == before.end() ? nullptr : &*previous, current == now.end() ? nullptr : &*current)) {
            fields.push_back(std::string("authority.") + key);
        }
    }
    // subject_digest was added first but sorts after the authority names: a change of subject and
    // scopes gives authority.scopes, subject_digest.
    std::sort(fields.begin(), fields.end());
    return fields;
}

// Works on a copy of the state and leaves the request untouched. It trusts the shape that
// validateRequest has checked and adds the rules on which state each operation may start from. A
// retired record is accepted by none of the branches, and a quarantined one only by retire.
ToolMCPGovernanceRuntime::Projection ToolMCPGovernanceRuntime::project(const JSON& request) {
    const auto& operation = string(request, "operation");
    const JSON& capability = at(request, "capability");
    const JSON& current = at(request, "current_state");
    const bool external = !at(at(capability, "authority"), "external_effects").empty();

    Projection projection;
    if (operation == "discover") {
        projection.stateAfter = JSON{{"registration_state", "discovered"},
                                     {"health_state", "unobserved"},
                                     {"bound_agent_ids", JSON::array()},
                                     {"approved_subject_digest", nullptr},
                                     {"approved_authority_digest", nullptr},
                                     {"pending_drift_digest", nullptr},
                                     {"procedure_status", procedureStatusOf(capability)},
                                     {"quarantined_from_state", nullptr}};
        projection.status = "discovered";
    } else {
        // Starts from a full copy, so members a branch does not assign carry over unchanged;
        // detach, for instance, keeps health and approvals.
        projection.stateAfter = current;
    }
    JSON& next = projection.stateAfter;
    // For operations other than discover this refers into the request, not into next, so it still
    // holds the old value after a branch has overwritten registration_state.
    const auto& registration = string(current.is_null() ? next : current, "registration_state");

    if (operation == "register") {
        if (registration != "discovered") refuse("register requires discovered state");
        next["registration_state"] = "registered_disabled";
        next["health_state"] = "unobserved";
        // Fixes the approved baseline. requireApprovedCurrent and detect_drift later measure
        // against these two digests.
        next["approved_subject_digest"] = at(capability, "subject_digest");
        next["approved_authority_digest"] = canonicalDigest(at(capability, "authority"));
        next["pending_drift_digest"] = nullptr;
        projection.status = "registered_disabled";
    } else if (operation == "preflight") {
        requireRegistered(current);
        // Runs before the probe is looked at, so health is not recorded for a capability that
        // differs from the approved one.
        requireApprovedCurrent(capability, current);
        const JSON& probe = at(request, "probe");
        next["health_state"] = at(probe, "health_state");
        const bool passed = at(probe, "schema_valid") == true && at(probe, "transport_allowed") == true &&
                            at(probe, "health_state") == "healthy";
        // A failed probe is a result, not a refusal: the caller still gets a receipt, with the
        // status preflight_blocked.
        projection.status = passed ? "preflight_passed" : "preflight_blocked";
    } else if (operation == "bind") {
        requireRegistered(current);
        requireApprovedCurrent(capability, current);
        if (at(current, "health_state") != "healthy") refuse("healthy preflight required");
        // A capability with any external effect is stopped here, and acknowledging its manual
        // procedure does not change that.
        if (external) refuse("external Gate E capability cannot bind");
        if (at(current, "procedure_status") != "not_required") refuse("external Gate E procedure remains open");
        const JSON& agent = at(at(request, "binding"), "agent_id");
        JSON& bound = next["bound_agent_ids"];
        // Looked up before the insert, because a repeated id would break the unique order that
        // validateState demands at the end.
        if (std::find(bound.begin(), bound.end(), agent) != bound.end()) refuse("Agent already bound");
        auto& agents = bound.get_ref<JSON::array_t&>();
        agents.push_back(agent);
        // The new id is appended and then sorted into place: agent.a and agent.c plus agent.b
        // becomes a, c, b and then a, b, c. Without the sort validateState would refuse the
        // result.
        std::sort(agents.begin(), agents.end(), [](const JSON& left, const JSON& right) {
            return left.get_ref<const std::string&>() < right.get_ref<const std::string&>();
        });
        projection.status = "bound";
    } else if (operation == "detach") {
        // Does not ask for an approved, drift-free capability as bind does, so an agent can still
        // be detached while a drift is pending.
        requireRegistered(current);
        const JSON& agent = at(at(request, "binding"), "agent_id");
        auto& agents = next["bound_agent_ids"].get_ref<JSON::array_t&>();
        const auto found = std::find(agents.begin(), agents.end(), agent);
        if (found == agents.end()) refuse("Agent binding absent");
        // Erasing one element leaves the rest in ascending order, so no sort is needed.
        agents.erase(found);
        projection.status = "detached";
    } else if (operation == "detect_drift" || operation == "approve_drift") {
        requireRegistered(current);
        const JSON& drift = at(request, "drift");
        const bool detecting = operation == "detect_drift";
        if (detecting) {
            // The change must start from what was approved. Both the previous subject and the
            // digest of the previous authority have to match the state, or the drift would
            // describe some other baseline.
            if (!equalJSON(&at(current, "approved_subject_digest"), &at(drift, "previous_subject_digest"))) {
                refuse("previous subject does not match approved state");
            }
            const JSON previousAuthority = canonicalDigest(at(drift, "previous_authority"));
            if (!equalJSON(&at(current, "approved_authority_digest"), &previousAuthority)) {
                refuse("previous authority does not match approved state");
            }
        } else if (!equalJSON(&at(current, "pending_drift_digest"), &at(drift, "drift_digest"))) {
            refuse("pending drift digest mismatch");
        }
        const auto changed = changedFields(capability, drift);
        // Matching digests alone do not show a difference: previous and current may be identical,
        // and such a request is refused.
        if (changed.empty()) refuse("no authority or subject drift detected");
        if (detecting) {
            // The approved digests stay as they are, and together with the pending digest they
            // make requireApprovedCurrent refuse preflight and bind until approve_drift. Existing
            // bindings are left in place.
            next["pending_drift_digest"] = at(drift, "drift_digest");
            next["health_state"] = "unobserved";
            projection.status = "reapproval_required";
        } else {
            // The new subject and authority become the baseline. Bindings were made under the old
            // one, so they are dropped and health is reset; each agent needs a fresh preflight and
            // bind.
            next["approved_subject_digest"] = at(capability, "subject_digest");
            next["approved_authority_digest"] = canonicalDigest(at(capability, "authority"));
            next["pending_drift_digest"] = nullptr;
            next["health_state"] = "unobserved";
            next["bound_agent_ids"] = JSON::array();
            // Recomputed because the effects may be what changed: going from none to network turns
            // not_required into waiting_external_gate_e.
            next["procedure_status"] = procedureStatusOf(capability);
            projection.status = "drift_approved_disabled";
        }
        projection.driftSummary = JSON{{"changed_fields", changed},
                                       {"drift_digest", at(drift, "drift_digest")},
                                       {"reapproval_required", detecting}};
    } else if (operation == "acknowledge_manual_procedure") {
        requireRegistered(current);
        if (!external) refuse("manual procedure requires declared external effect");
        next["procedure_status"] = "waiting_external_gate_e";
        const JSON& procedure = at(request, "procedure");
        projection.status = "manual_procedure_acknowledged_waiting_external_gate_e";
        // The last three members are constants, so this receipt records that a person acknowledged
        // the instructions and never that the external step succeeded. confirmed_at is present
        // because this operation is not automatic and validateAuthorization has checked it.
        projection.procedureReceipt = JSON{{"procedure_kind", at(procedure, "procedure_kind")},
                                           {"external_owner_handle", at(procedure, "external_owner_handle")},
                                           {"instruction_digest", at(procedure, "instruction_digest")},
                                           {"acknowledged_at", at(at(request, "authorization"), "confirmed_at")},
                                           {"authority_result", "not_observed"},
                                           {"gate_e_status", "waiting_external_evidence"},
                                           {"secret_material_recorded", false}};
    } else if (operation == "quarantine") {
        if (registration != "discovered" && registration != "registered_disabled") {
            refuse("quarantine requires active local record");
        }
        // Remembers which of the two active states the record came from; validateState requires
        // this value while the record is quarantined.
        next["quarantined_from_state"] = registration;
        next["registration_state"] = "quarantined";
        next["health_state"] = "unobserved";
        next["bound_agent_ids"] = JSON::array();
        projection.status = "quarantined";
        projection.impactSummary = at(request, "impact");
    } else if (operation == "retire") {
        if (registration != "quarantined") refuse("retire requires quarantined state");
        const JSON& impact = at(request, "impact");
        // Quarantine may list dependents and tasks, and its receipt reports them, but retirement
        // waits until both lists are empty.
        if (!at(impact, "dependent_agent_ids").empty() || !at(impact, "active_task_ids").empty()) {
            refuse("retirement impact must be empty");
        }
        next["registration_state"] = "retired";
        next["health_state"] = "unobserved";
        next["bound_agent_ids"] = JSON::array();
        next["pending_drift_digest"] = nullptr;
        // Has to be cleared along with leaving quarantine, or validateState would refuse the
        // retired state. The approved digests remain as a record of what was last approved.
        next["quarantined_from_state"] = nullptr;
        projection.status = "retired";
        projection.impactSummary = impact;
    }

    // Checks the result as strictly as an incoming state, so a branch that leaves bindings, order
    // or the quarantine origin inconsistent ends in a refusal instead of a receipt.
    validateState(next);
    return projection;
}

// ---- The one entry ----

std::string ToolMCPGovernanceRuntime::process(std::string_view bytes) {
    // Nothing is projected until parsing, key set and validation have passed, in that order; a
    // refusal at any step leaves no partial receipt.
    const JSON request = parseRequest(bytes);
    if (!request.is_object()) refuse("request must be object");
    exactKeys(request, requestKeys, "request");
    validateRequest(request);
    Projection projection = project(request);

    const JSON& capability = at(request, "capability");
    const auto& row = operationRow(request);
    // Moves the value out and yields null for a part the operation did not produce. Each optional
    // may be passed once only, as its content is gone afterwards.
    const auto optional = [](std::optional<JSON>& value) { return value ? std::move(*value) : JSON(nullptr); };
    // Includes both states, so a reader can see the change without the request, while
    // request_digest ties the receipt to the full request. Status and state are moved out, so
    // projection must not be read for them later.
    JSON receipt{{"schema", std::string(receiptSchema)},
                 {"operation", at(request, "operation")},
                 {"execution_class", at(request, "execution_class")},
                 {"status", std::move(projection.status)},
                 {"event", std::string(row.event)},
                 {"stable_ref", at(capability, "stable_ref")},
                 {"subject_digest", at(capability, "subject_digest")},
                 {"state_before", at(request, "current_state")},
                 {"state_after", std::move(projection.stateAfter)},
                 {"schema_summary", at(capability, "schema_summary")},
                 {"transport", at(capability, "transport")},
                 {"drift_summary", optional(projection.driftSummary)},
                 {"procedure_receipt", optional(projection.procedureReceipt)},
                 {"impact_summary", optional(projection.impactSummary)},
                 {"confirmation_consumed", row.executionClass != automatic},
                 {"requested_at", at(request, "requested_at")},
                 {"correlation_id", at(request, "correlation_id")},
                 {"idempotency_key", at(request, "idempotency_key")},
                 {"request_digest", canonicalDigest(request)},
                 {"no_effect", noEffect()}};
    // The right side is evaluated before the member is inserted, so the digest covers the receipt
    // without receipt_digest. Anyone checking it has to remove that member before hashing.
    receipt["receipt_digest"] = canonicalDigest(receipt);
    try {
        return PlatformJSON::compactSorted(receipt);
    } catch (const Error<PlatformJSONError>&) {
        refuse("canonical JSON invalid");
    }
}

} // namespace tavrix
