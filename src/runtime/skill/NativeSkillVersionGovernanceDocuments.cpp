// Compiled alone, not in a unity batch: its file-local names clash with other runtime sources.
// The documents of skill version governance: JSON forms, canonical digests and the rules every
// request passes before a decision is taken.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/skill/NativeSkillVersionGovernanceRuntime.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tavrix {
namespace {

using nlohmann::json;
using Failure = NativeSkillVersionGovernanceError;
using Runtime = NativeSkillVersionGovernanceRuntime;
namespace D = JSONDecoding;

// Compared as whole strings by oneOf, so "Update" or " update" is refused. An action added here
// also needs its place in validatedStateDigest, which by default gives it the rules of an explicit
// decision: no candidate and no selected version.
constexpr std::array<std::string_view, 6> kActions{"update", "authorize_drift", "retire", "pin", "unpin", "rollback"};
constexpr std::array<std::string_view, 3> kLifecycleStates{"enabled", "disabled", "retired"};
constexpr std::array<std::string_view, 6> kDependencyStates{"active",   "paused",  "disabled",
                                                            "migrated", "retired", "unknown"};
constexpr std::array<std::string_view, 3> kChannels{"stable", "preview", "local"};

// Exact, case-sensitive linear search; the template takes the table's length from its type, so
// tables of different sizes share it.
template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

// Plain ASCII range tests, independent of the locale. A byte of a multi-byte UTF-8 character fails
// both, which keeps identifiers and versions ASCII.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The result refers into `object`, so the object must outlive its use. A value of another type
// raises typeMismatch with the key in the text.
const json& array(const json& object, std::string_view key) {
    const json& value = D::required(object, key);
    if (!value.is_array())
        throw Error<JSONDecodingError>(JSONDecodingError::typeMismatch, std::string(key) + ": expected an array");
    return value;
}

// Keeps the order of the JSON array, which matters because validateState later demands ascending
// sequences and agent ids. An exception from one element ends the whole read, so no partial list
// is returned.
template <class T>
std::vector<T> elements(const json& object, std::string_view key) {
    std::vector<T> out;
    const json& list = array(object, key);
    out.reserve(list.size());
    for (const json& element : list)
        out.push_back(T::fromJSON(element));
    return out;
}

// Starting from array_t makes an empty vector render as an empty array; a default-constructed json
// would be null.
template <class T>
json arrayOf(const std::vector<T>& values) {
    json::array_t out;
    out.reserve(values.size());
    for (const T& value : values)
        out.push_back(value.json());
    return json(std::move(out));
}

// Members added straight into the object's map: the documents of a full state hold thousands of
// small objects, and an initializer list would build and copy every member twice.
class Members {
  public:
    template <class T>
    Members& add(const char* key, T&& value) {
        // emplace keeps the first value if a key is added twice, so a repeated key is dropped
        // silently. The map sorts by key, so the order of add calls has no effect on the rendered
        // text.
        object_.emplace(key, json(std::forward<T>(value)));
        return *this;
    }
    // Moves the map out, so this has to be the last call on the builder.
    json done() { return json(std::move(object_)); }

  private:
    json::object_t object_;
};

// The canonical texts of the state's records, keys in canonical order, as their JSON forms render.
void writeTrustTuple(NativeHandoffJSON::Writer& out, const NativeSkillVersionTrustTuple& tuple) {
    out.beginObject()
        .key("authority_scope")
        .string(tuple.authorityScope)
        .key("publisher_id")
        .string(tuple.publisherID)
        .key("trust_domain")
        .string(tuple.trustDomain)
        .key("update_channel")
        .string(tuple.updateChannel)
        .endObject();
}

// The order is alphabetical and typed by hand: "verified_immutable" precedes "version" because 'i'
// sorts before 's' after the shared "ver". A field added to the record's json() has to be added
// here at its sorted place too, or stateDigest and canonicalDigest of the same state part ways.
void writeRecord(NativeHandoffJSON::Writer& out, const NativeSkillVersionRecord& record) {
    out.beginObject()
        .key("content_digest")
        .string(record.contentDigest)
        .key("postflight_status")
        .string(record.postflightStatus)
        .key("sequence")
        .integer(record.sequence)
        .key("trust_tuple");
    // The chain above stops right after a key, so the writer is waiting for a value; the nested
    // object written here is that value.
    writeTrustTuple(out, record.trustTuple);
    out.key("verified_immutable").boolean(record.verifiedImmutable).key("version").string(record.version).endObject();
}

// Writes the agents in the order they have and sorts nothing. One set of agents yields one text
// only because validateState insists on ascending ids.
void writeDependents(NativeHandoffJSON::Writer& out, const std::vector<NativeSkillDependentAgent>& agents) {
    out.beginArray();
    for (const auto& agent : agents) {
        out.beginObject().key("agent_id").string(agent.agentID);
        out.key("dependency_state").string(agent.dependencyState).endObject();
    }
    out.endArray();
}

} // namespace

// The switch has no default, so compilers can warn when a new enumerator lacks a text. These texts
// differ from the enumerator names and need changing separately.
std::string_view code(NativeSkillVersionGovernanceError error) noexcept {
    switch (error) {
    case Failure::invalidRequest:
        return "invalid_request";
    case Failure::staleState:
        return "stale_state";
    case Failure::invalidHistory:
        return "invalid_history";
    case Failure::invalidDependencySnapshot:
        return "invalid_dependency_snapshot";
    case Failure::invalidCandidate:
        return "invalid_candidate";
    case Failure::sameTrustClaimMismatch:
        return "same_trust_claim_mismatch";
    case Failure::unknownVersion:
        return "unknown_version";
    case Failure::invalidTransition:
        return "invalid_transition";
    }
    // Reached only by a value outside the listed enumerators; the function is noexcept and still
    // has to return a text.
    return "invalid_request";
}

// JSON forms ------------------------------------------------------------------------------------

json NativeSkillVersionTrustTuple::json() const {
    return Members()
        .add("publisher_id", publisherID)
        .add("trust_domain", trustDomain)
        .add("authority_scope", authorityScope)
        .add("update_channel", updateChannel)
        .done();
}

// Inside this class the bare name json means the member function, hence the qualified
// nlohmann::json in the parameter list.
NativeSkillVersionTrustTuple NativeSkillVersionTrustTuple::fromJSON(const nlohmann::json& value) {
    D::object(value);
    // Positional: all four values are strings, so swapping two of them still compiles and puts a
    // publisher where a domain belongs. Braces also fix left-to-right evaluation, so the first bad
    // member in this order is the one reported.
    return {D::requiredString(value, "publisher_id"), D::requiredString(value, "trust_domain"),
            D::requiredString(value, "authority_scope"), D::requiredString(value, "update_channel")};
}

json NativeSkillVersionRecord::json() const {
    return Members()
        .add("version", version)
        .add("sequence", sequence)
        .add("content_digest", contentDigest)
        .add("trust_tuple", trustTuple.json())
        .add("verified_immutable", verifiedImmutable)
        .add("postflight_status", postflightStatus)
        .done();
}

// Checks presence and types only. A sequence of 0 or a malformed digest decodes here and is
// refused later by validateVersion.
NativeSkillVersionRecord NativeSkillVersionRecord::fromJSON(const nlohmann::json& value) {
    D::object(value);
    return {D::requiredString(value, "version"),
            D::int64(D::required(value, "sequence"), "sequence"),
            D::requiredString(value, "content_digest"),
            NativeSkillVersionTrustTuple::fromJSON(D::required(value, "trust_tuple")),
            D::boolean(D::required(value, "verified_immutable"), "verified_immutable"),
            D::requiredString(value, "postflight_status")};
}

json NativeSkillDependentAgent::json() const {
    return Members().add("agent_id", agentID).add("dependency_state", dependencyState).done();
}

NativeSkillDependentAgent NativeSkillDependentAgent::fromJSON(const nlohmann::json& value) {
    D::object(value);
    return {D::requiredString(value, "agent_id"), D::requiredString(value, "dependency_state")};
}

json NativeSkillVersionState::json() const {
    return Members()
        .add("skill_id", skillID)
        .add("overlay_scope", overlayScope)
        .add("lifecycle_state", lifecycleState)
        .add("active_version", activeVersion)
        .add("pinned_version", pinnedVersion)
        .add("versions", arrayOf(versions))
        .add("dependent_agents", arrayOf(dependentAgents))
        .add("explicit_first_install", explicitFirstInstall)
        .add("revision", revision)
        .done();
}

// Reads just the named members. An extra member in the JSON is lost on decoding and so has no
// influence on stateDigest, which is computed from the struct.
NativeSkillVersionState NativeSkillVersionState::fromJSON(const nlohmann::json& value) {
    D::object(value);
    return {D::requiredString(value, "skill_id"),
            D::requiredString(value, "overlay_scope"),
            D::requiredString(value, "lifecycle_state"),
            D::requiredString(value, "active_version"),
            D::requiredString(value, "pinned_version"),
            elements<NativeSkillVersionRecord>(value, "versions"),
            elements<NativeSkillDependentAgent>(value, "dependent_agents"),
            D::boolean(D::required(value, "explicit_first_install"), "explicit_first_install"),
            D::int64(D::required(value, "revision"), "revision")};
}

json NativeSkillVersionGovernanceRequest::json() const { return json(state.json()); }

// Takes a state form the caller already holds, which spares building a large one again. Nothing
// compares it with the `state` field, so the caller must pass the form of that same state.
json NativeSkillVersionGovernanceRequest::json(nlohmann::json stateJSON) const {
    nlohmann::json out{{"schema", schema},
                       {"operation", operation},
                       {"action", action},
                       {"execution_class", executionClass},
                       {"idempotency_key", idempotencyKey},
                       {"skill_id", skillID},
                       {"expected_state_digest", expectedStateDigest},
                       {"state", std::move(stateJSON)},
                       {"selected_version", selectedVersion},
                       {"same_trust_verified", sameTrustVerified},
                       {"explicit_user_confirmed", explicitUserConfirmed}};
    // Without a candidate the member is left out and not written as null, so the two cases give
    // different canonical texts and digests.
    if (candidate) out["candidate"] = candidate->json();
    return out;
}

NativeSkillVersionGovernanceRequest NativeSkillVersionGovernanceRequest::fromJSON(const nlohmann::json& value) {
    D::object(value);
    std::optional<NativeSkillVersionRecord> offered;
    // The candidate is decoded ahead of the other members, so a malformed one is reported even
    // when "schema" is missing as well.
    if (const nlohmann::json* candidate = D::optional(value, "candidate")) {
        offered = NativeSkillVersionRecord::fromJSON(*candidate);
    }
    return {D::requiredString(value, "schema"),
            D::requiredString(value, "operation"),
            D::requiredString(value, "action"),
            D::requiredString(value, "execution_class"),
            D::requiredString(value, "idempotency_key"),
            D::requiredString(value, "skill_id"),
            D::requiredString(value, "expected_state_digest"),
            NativeSkillVersionState::fromJSON(D::required(value, "state")),
            std::move(offered),
            D::requiredString(value, "selected_version"),
            D::boolean(D::required(value, "same_trust_verified"), "same_trust_verified"),
            D::boolean(D::required(value, "explicit_user_confirmed"), "explicit_user_confirmed")};
}

// Decodes only; the rules are applied by validate or validatedStateDigest afterwards. The size is
// compared before parsing, and a document of exactly maximumBytes still passes. The message spells
// the number out, so it has to change together with the constant.
NativeSkillVersionGovernanceRequest NativeSkillVersionGovernanceRequest::read(const Bytes& document) {
    if (document.size() > maximumBytes) D::corrupted("request", "larger than 4194304 bytes");
    return fromJSON(NativeHandoffJSON::object(document));
}

json NativeSkillVersionDependencyImpact::json() const {
    // Each inner pair starts with a string, which is what makes the JSON library build an object
    // from this list and not an array of arrays.
    return nlohmann::json{{"active_agent_ids", activeAgentIDs},
                          {"unknown_agent_ids", unknownAgentIDs},
                          {"blocking_agent_ids", blockingAgentIDs},
                          {"retirement_gate", retirementGate}};
}

NativeSkillVersionDependencyImpact NativeSkillVersionDependencyImpact::fromJSON(const nlohmann::json& value) {
    D::object(value);
    // Three string lists in a row, filled by position: the order has to follow the struct's
    // fields, since the compiler can't notice a swap.
    return {D::strings(D::required(value, "active_agent_ids"), "active_agent_ids"),
            D::strings(D::required(value, "unknown_agent_ids"), "unknown_agent_ids"),
            D::strings(D::required(value, "blocking_agent_ids"), "blocking_agent_ids"),
            D::requiredString(value, "retirement_gate")};
}

json NativeSkillVersionNoEffect::json() const {
    return nlohmann::json{{"local_overlay_projection_only", localOverlayProjectionOnly},
                          {"persistent_state_written", persistentStateWritten},
                          {"upstream_skill_mutated", upstreamSkillMutated},
                          {"native_host_skill_slot_written", nativeHostSkillSlotWritten},
                          {"network_called", networkCalled},
                          {"credential_accessed", credentialAccessed},
                          {"provider_called", providerCalled},
                          {"process_started", processStarted},
                          {"package_downloaded", packageDownloaded},
                          {"catalog_mutated", catalogMutated},
                          {"legacy_sidecar_fallback_used", legacySidecarFallbackUsed},
                          {"sidecar_removable", sidecarRemovable}};
}

NativeSkillVersionNoEffect NativeSkillVersionNoEffect::fromJSON(const nlohmann::json& value) {
    D::object(value);
    // Passes the key twice, once to find the member and once to name it in the error.
    const auto flag = [&](std::string_view key) { return D::boolean(D::required(value, key), key); };
    // Twelve booleans by position. Exchanging two lines compiles and turns one statement into
    // another, for example "network_called" into "credential_accessed", so keep the order of the
    // struct's fields.
    return {flag("local_overlay_projection_only"),
            flag("persistent_state_written"),
            flag("upstream_skill_mutated"),
            flag("native_host_skill_slot_written"),
            flag("network_called"),
            flag("credential_accessed"),
            flag("provider_called"),
            flag("process_started"),
            flag("package_downloaded"),
            flag("catalog_mutated"),
            flag("legacy_sidecar_fallback_used"),
            flag("sidecar_removable")};
}

json NativeSkillVersionUnsignedReceipt::json() const {
    return nlohmann::json{{"schema", schema},
                          {"operation", operation},
                          {"action", action},
                          {"status", status},
                          {"event", event},
                          {"receipt_id", receiptID},
                          {"idempotency_key", idempotencyKey},
                          {"request_digest", requestDigest},
                          {"before_state_digest", beforeStateDigest},
                          {"after_state_digest", afterStateDigest},
                          {"candidate_version", candidateVersion},
                          {"previous_version", previousVersion},
                          {"active_version_after", activeVersionAfter},
                          {"rollback_version", rollbackVersion},
                          {"recorded_before_projection", recordedBeforeProjection}};
}

json NativeSkillVersionReceipt::json() const {
    // The base class must be named: a bare json() would call this method again without end. The
    // base form has no receipt_digest, so a digest taken over it does not depend on itself.
    nlohmann::json out = NativeSkillVersionUnsignedReceipt::json();
    out["receipt_digest"] = receiptDigest;
    return out;
}

NativeSkillVersionReceipt NativeSkillVersionReceipt::fromJSON(const nlohmann::json& value) {
    D::object(value);
    // Assigned by name because most fields belong to the base class, and a braced list would need
    // them nested. The stored digest is taken as it stands; nothing is recomputed here.
    NativeSkillVersionReceipt receipt;
    receipt.schema = D::requiredString(value, "schema");
    receipt.operation = D::requiredString(value, "operation");
    receipt.action = D::requiredString(value, "action");
    receipt.status = D::requiredString(value, "status");
    receipt.event = D::requiredString(value, "event");
    receipt.receiptID = D::requiredString(value, "receipt_id");
    receipt.idempotencyKey = D::requiredString(value, "idempotency_key");
    receipt.requestDigest = D::requiredString(value, "request_digest");
    receipt.beforeStateDigest = D::requiredString(value, "before_state_digest");
    receipt.afterStateDigest = D::requiredString(value, "after_state_digest");
    receipt.candidateVersion = D::requiredString(value, "candidate_version");
    receipt.previousVersion = D::requiredString(value, "previous_version");
    receipt.activeVersionAfter = D::requiredString(value, "active_version_after");
    receipt.rollbackVersion = D::requiredString(value, "rollback_version");
    receipt.recordedBeforeProjection =
        D::boolean(D::required(value, "recorded_before_projection"), "recorded_before_projection");
    receipt.receiptDigest = D::requiredString(value, "receipt_digest");
    return receipt;
}

json NativeSkillVersionGovernanceResponse::json() const {
    nlohmann::json out{{"schema", schema},
                       {"operation", operation},
                       {"action", action},
                       {"execution_class", executionClass},
                       {"status", status},
                       {"event", event},
                       {"request_digest", requestDigest},
                       {"state_before_digest", stateBeforeDigest},
                       {"state_after_digest", stateAfterDigest},
                       {"drift_fields", driftFields},
                       {"decision_required", decisionRequired},
                       {"state", state.json()},
                       {"dependency_impact", dependencyImpact.json()},
                       {"no_effect", noEffect.json()}};
    // Like the request's candidate, a missing receipt leaves no member behind, and fromJSON reads
    // it back as an empty optional.
    if (receipt) out["receipt"] = receipt->json();
    return out;
}

NativeSkillVersionGovernanceResponse NativeSkillVersionGovernanceResponse::fromJSON(const nlohmann::json& value) {
    D::object(value);
    std::optional<NativeSkillVersionReceipt> receipt;
    if (const nlohmann::json* stored = D::optional(value, "receipt")) {
        receipt = NativeSkillVersionReceipt::fromJSON(*stored);
    }
    // The receipt, decoded above, sits between dependency_impact and no_effect in this positional
    // list, although json() appends it last.
    return {D::requiredString(value, "schema"),
            D::requiredString(value, "operation"),
            D::requiredString(value, "action"),
            D::requiredString(value, "execution_class"),
            D::requiredString(value, "status"),
            D::requiredString(value, "event"),
            D::requiredString(value, "request_digest"),
            D::requiredString(value, "state_before_digest"),
            D::requiredString(value, "state_after_digest"),
            D::strings(D::required(value, "drift_fields"), "drift_fields"),
            D::requiredString(value, "decision_required"),
            NativeSkillVersionState::fromJSON(D::required(value, "state")),
            NativeSkillVersionDependencyImpact::fromJSON(D::required(value, "dependency_impact")),
            std::move(receipt),
            NativeSkillVersionNoEffect::fromJSON(D::required(value, "no_effect"))};
}

// Digests ---------------------------------------------------------------------------------------

// The canonical bytes as text (NativeHandoffJSON::render is `canonical` without the copy into Bytes).
std::string Runtime::canonicalDigest(const nlohmann::json& value) {
    // The rendered string is a temporary that lives until the end of this full expression, so the
    // view stays valid while the hash is taken. Two values with equal content give one digest
    // whatever order their keys were added in.
    return sha256Hex(std::string_view(NativeHandoffJSON::render(value)));
}

std::string Runtime::stateDigest(const NativeSkillVersionState& state) {
    return sha256Hex(std::string_view(renderedState(state).text));
}

// Renders the agents into a string of their own first, then has stateText insert it. Both texts
// are returned, so the agents' part can be passed to stateText again for a state with the same
// agents, without rendering a possibly long list twice.
Runtime::RenderedState Runtime::renderedState(const NativeSkillVersionState& state) {
    RenderedState rendered;
    NativeHandoffJSON::Writer dependents(rendered.dependents);
    writeDependents(dependents, state.dependentAgents);
    rendered.text = stateText(state, rendered.dependents);
    return rendered;
}

// `dependents` must be the text writeDependents makes for this state's agents. The function never
// reads state.dependentAgents, so a text from another state would produce a digest that matches
// nothing.
std::string Runtime::stateText(const NativeSkillVersionState& state, std::string_view dependents) {
    constexpr std::size_t recordBytes = 320;
    std::string text;
    // An estimate that avoids repeated growth, not a limit. With 1,000 bytes of agents and 10
    // versions it reserves 1,000 + 3,200 + 512 = 4,712 bytes; a longer text simply makes the
    // string grow.
    text.reserve(dependents.size() + state.versions.size() * recordBytes + 512);
    NativeHandoffJSON::Writer out(text);
    // Again in alphabetical key order, from "active_version" to "versions". Moving a key changes
    // the digest of each state, and digests already handed out as expected_state_digest would then
    // be refused as stale.
    out.beginObject()
        .key("active_version")
        .string(state.activeVersion)
        .key("dependent_agents")
        .rendered(dependents)
        .key("explicit_first_install")
        .boolean(state.explicitFirstInstall)
        .key("lifecycle_state")
        .string(state.lifecycleState)
        .key("overlay_scope")
        .string(state.overlayScope)
        .key("pinned_version")
        .string(state.pinnedVersion)
        .key("revision")
        .integer(state.revision)
        .key("skill_id")
        .string(state.skillID)
        .key("versions")
        .beginArray();
    for (const auto& record : state.versions) {
        writeRecord(out, record);
    }
    out.endArray().endObject();
    return text;
}

// Rules -----------------------------------------------------------------------------------------

bool Runtime::validStableID(std::string_view text) noexcept {
    // The length test comes first because front() on an empty view is undefined. "a.b" passes;
    // "ab" is too short, and "1ab" and "Agent" fail on their first character.
    if (text.size() < 3 || text.size() > 128 || !isLower(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [](char c) { return isLower(c) || isDigit(c) || c == '-' || c == '.' || c == ':' || c == '_'; });
}

bool Runtime::validDigest(std::string_view text) noexcept { return isSha256Hex(text); }

// Reads three runs of digits joined by dots, then an optional suffix. "1.2" fails when the third
// part finds no dot, "1..3" because the second run is empty. Only the form is judged; which
// version is newer is decided by the record's sequence.
bool Runtime::validVersion(std::string_view text) noexcept {
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        if (at == start) return false;
    }
    if (at == text.size()) return true;
    if (text[at] != '-' && text[at] != '+') return false;
    const std::string_view suffix = text.substr(at + 1);
    return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return isDigit(c) || isLower(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    });
}

// A record with postflight "failed" is valid history; it just can't be the active or pinned
// version, which passedRecord sees to. The error is invalidHistory also when validateCandidate
// calls this for an offered record.
void Runtime::validateVersion(const NativeSkillVersionRecord& record) {
    const auto& trust = record.trustTuple;
    if (!validVersion(record.version) || record.sequence < 1 || !validDigest(record.contentDigest) ||
        !record.verifiedImmutable || (record.postflightStatus != "passed" && record.postflightStatus != "failed") ||
        !validStableID(trust.publisherID) || !validStableID(trust.trustDomain) ||
        !validStableID(trust.authorityScope) || !oneOf(kChannels, trust.updateChannel)) {
        fail(Failure::invalidHistory);
    }
}

namespace {

const NativeSkillVersionRecord* passedRecord(const NativeSkillVersionState& state, std::string_view version) {
    for (const auto& record : state.versions) {
        // Stops at the first record with this version even if it failed, which is enough because
        // validateState has already refused repeated versions. The pointer leads into
        // state.versions and holds only while that vector is unchanged.
        if (record.version == version) return record.postflightStatus == "passed" ? &record : nullptr;
    }
    return nullptr;
}

// Works on its own copy, so sorting leaves the caller's order alone. Sorting puts equal values
// side by side: "1.0.0", "1.1.0", "1.0.0" becomes a list whose first two entries match.
bool holdsRepeat(std::vector<std::string_view> values) {
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) != values.end();
}

} // namespace

void Runtime::validateState(const NativeSkillVersionState& state) {
    // `none` stands for "no pin" and is exempt from the version form. The count of versions is
    // limited here, before the loops and sorts below run over them.
    if (!validStableID(state.skillID) || state.overlayScope != overlayScope ||
        !oneOf(kLifecycleStates, state.lifecycleState) || !validVersion(state.activeVersion) ||
        (state.pinnedVersion != none && !validVersion(state.pinnedVersion)) || !state.explicitFirstInstall ||
        state.revision < 1 || state.versions.empty() || state.versions.size() > maximumVersions) {
        fail(Failure::invalidHistory);
    }
    for (const auto& record : state.versions)
        validateVersion(record);
    std::vector<std::string_view> versions;
    std::vector<std::string_view> digests;
    versions.reserve(state.versions.size());
    digests.reserve(state.versions.size());
    for (std::size_t index = 0; index < state.versions.size(); ++index) {
        // Sequences must rise strictly, but gaps are fine: 1, 2, 5 passes and 1, 3, 3 does not.
        // The index test keeps the first record from looking before the start.
        if (index > 0 && state.versions[index].sequence <= state.versions[index - 1].sequence) {
            fail(Failure::invalidHistory);
        }
        versions.push_back(state.versions[index].version);
        digests.push_back(state.versions[index].contentDigest);
    }
    // Rising sequences don't rule out repeats, so both lists are tested. The second test refuses
    // the same content recorded under two version numbers.
    if (holdsRepeat(std::move(versions)) || holdsRepeat(std::move(digests))) fail(Failure::invalidHistory);
    if (passedRecord(state, state.activeVersion) == nullptr) fail(Failure::invalidHistory);
    // A pin equal to the active version was covered by the line above. Another pin is allowed, but
    // it too must name a recorded version that passed.
    if (state.pinnedVersion != none && state.pinnedVersion != state.activeVersion &&
        passedRecord(state, state.pinnedVersion) == nullptr) {
        fail(Failure::invalidHistory);
    }

    // From here on failures are invalidDependencySnapshot, so a caller can tell a bad agent list
    // from a bad history.
    if (state.dependentAgents.size() > maximumDependents) fail(Failure::invalidDependencySnapshot);
    for (std::size_t index = 1; index < state.dependentAgents.size(); ++index) {
        // Strictly rising ids rule out duplicates and leave one possible order, hence one digest,
        // per set of agents. The comparison is by bytes, so "agent-10" has to come before
        // "agent-2".
        if (state.dependentAgents[index].agentID <= state.dependentAgents[index - 1].agentID) {
            fail(Failure::invalidDependencySnapshot);
        }
    }
    for (const auto& agent : state.dependentAgents) {
        if (!validStableID(agent.agentID) || !oneOf(kDependencyStates, agent.dependencyState)) {
            fail(Failure::invalidDependencySnapshot);
        }
    }
}

// For callers that need only the verdict; it costs the same rendering and hashing as
// validatedStateDigest.
void Runtime::validate(const NativeSkillVersionGovernanceRequest& request) { (void)validatedStateDigest(request); }

// Returns the digest it had to compute anyway, so the caller need not hash the state again. The
// order of checks decides the error: a request that is stale and also lacks its candidate reports
// staleState. `rendered` may be null.
std::string Runtime::validatedStateDigest(const NativeSkillVersionGovernanceRequest& request, RenderedState* rendered) {
    if (request.schema != schema || request.operation != operation || !oneOf(kActions, request.action) ||
        !validStableID(request.idempotencyKey) || !validStableID(request.skillID) ||
        !validDigest(request.expectedStateDigest) || request.skillID != request.state.skillID) {
        fail(Failure::invalidRequest);
    }
    // Must precede rendering: it limits the number of versions and agents and fixes their order,
    // on which the digest depends.
    validateState(request.state);
    RenderedState state = renderedState(request.state);
    std::string digest = sha256Hex(std::string_view(state.text));
    // Comes after hashing because the move empties the local text. It also comes before the stale
    // check, so `rendered` may be filled although the call fails; use it only after a normal
    // return.
    if (rendered != nullptr) *rendered = std::move(state);
    // The digest must match the state carried in this same request, so a state altered without a
    // new digest is refused.
    if (request.expectedStateDigest != digest) fail(Failure::staleState);
    const bool offers = request.action == "update" || request.action == "authorize_drift";
    // Works both ways: an "update" without a candidate is refused, and so is a "retire" that
    // brings one. The candidate's content is left to validateCandidate, which this function does
    // not call.
    if (request.candidate.has_value() != offers) fail(Failure::invalidRequest);
    const bool selects = request.action == "pin" || request.action == "rollback";
    // "pin" and "rollback" need a well-formed version, the other actions exactly `none`. Whether
    // the version exists in the history is not looked up here.
    if (selects ? !validVersion(request.selectedVersion) : request.selectedVersion != none) {
        fail(Failure::invalidRequest);
    }
    // Ties each action to one execution class and refuses the flag that belongs to the other: an
    // update can't claim user confirmation, an explicit decision can't claim verified trust. The
    // class's own flag is not required here, so an update with same_trust_verified false gets past
    // this step.
    if (request.action == "update") {
        if (request.executionClass != "automatic_same_trust_bounded" || request.explicitUserConfirmed) {
            fail(Failure::invalidRequest);
        }
    } else if (request.executionClass != "explicit_user_decision" || request.sameTrustVerified) {
        fail(Failure::invalidRequest);
    }
    return digest;
}

void Runtime::validateCandidate(const NativeSkillVersionRecord& candidate, const NativeSkillVersionState& state) {
    validateVersion(candidate);
    std::int64_t largest = 0;
    for (const auto& record : state.versions) {
        // One match is enough: a known version with new content is refused, and so is known
        // content under a new version.
        if (record.version == candidate.version || record.contentDigest == candidate.contentDigest) {
            fail(Failure::invalidCandidate);
        }
        // Takes the maximum over all records and so doesn't rely on their order. With sequences 1,
        // 2 and 5 the candidate needs at least 6; 5 is refused. Trust tuples are not compared
        // here.
        largest = std::max(largest, record.sequence);
    }
    if (candidate.sequence <= largest) fail(Failure::invalidCandidate);
}

} // namespace tavrix
