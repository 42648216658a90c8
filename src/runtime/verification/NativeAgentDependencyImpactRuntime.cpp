/*
 * Works out what a change to one node of a dependency graph would touch, and turns that into a
 * request or a response with an allow or block gate. makeRequest() and project() both go through
 * analyze(), which checks the graph, walks it forwards and backwards with reach(), and looks for
 * cycles with directedCycleNodes(). The request carries the state its analysis gave, and project()
 * repeats the analysis and refuses a request whose state no longer matches. The record types above
 * the walks convert to and from JSON and compare field by field. Id lists come out in one shared
 * ordering, so the order of edges or of hash tables does not show in them.
 */
#include "runtime/verification/NativeAgentDependencyImpactRuntime.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

namespace tavrix {

namespace {

using AgentDependencyImpactRuntime = NativeAgentDependencyImpactRuntime;

// The JSON array under `key`, each element read by `T::fromJSON`.
template <class T>
std::vector<T> records(const nlohmann::json& object, std::string_view key) {
    // This is a reference into `object`, so the array is read in place without a copy.
    const nlohmann::json& value = JSONDecoding::required(object, key);
    if (!value.is_array()) {
        fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    }
    std::vector<T> out;
    // One allocation is enough, since each element yields exactly one record or the decoding
    // fails.
    out.reserve(value.size());
    for (const auto& element : value)
        out.push_back(T::fromJSON(element));
    return out;
}

// The reverse of records(): vector order becomes array order. Starting from an explicit array
// makes an empty vector come out as [] where a default-constructed value would be null.
template <class T>
nlohmann::json writeRecords(const std::vector<T>& values) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& value : values)
        out.push_back(value.json());
    return out;
}

// ASCII text without upper-case letters is its own ordering key (lower-casing and composition
// leave it unchanged); every valid stable id is such a text.
bool isOwnKey(std::string_view text) {
    // The cast matters because plain char may be signed: a UTF-8 byte such as 0xC3 would then be
    // negative and pass the test against 0x80. Empty text counts as its own key.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && !(byte >= 'A' && byte <= 'Z');
    });
}

// Lower-cases first and composes second, so texts that differ in case or in composed and
// decomposed accents share a key. If composition gives no result, the lower-cased text serves as
// the key.
std::string orderingKey(std::string_view text) {
    std::string lower = unicode::lowercased(text);
    if (auto composed = unicode::nfc(lower)) return std::move(*composed);
    return lower;
}

// Sorts views of texts in place by the id ordering. Comparing UTF-8 bytes compares scalars.
void sortInPlace(std::vector<std::string_view>& texts) {
    // When each text is its own key, no key strings need to be built. A single text with an
    // upper-case or non-ASCII byte sends the whole list down the keyed path, because keys and raw
    // texts must not be mixed in one comparison.
    if (std::all_of(texts.begin(), texts.end(), isOwnKey)) {
        std::stable_sort(texts.begin(), texts.end());
        return;
    }
    // Keys are computed once per text and kept beside it, not rebuilt at each comparison.
    std::vector<std::pair<std::string, std::string_view>> keyed;
    keyed.reserve(texts.size());
    for (const auto text : texts)
        keyed.emplace_back(orderingKey(text), text);
    // Stability settles equal keys: "Tool-a" and "tool-a" both have the key "tool-a", so they keep
    // the order they came in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = keyed[i].second;
}

// Copies first and sorts the copies: short ids live inside the strings, so comparing them reads
// the vector alone rather than the texts scattered through the caller's containers.
std::vector<std::string> sortedCopies(const std::vector<std::string_view>& views) {
    // The result owns its characters, so it can outlive the containers the views point into.
    std::vector<std::string> texts(views.begin(), views.end());
    if (std::all_of(views.begin(), views.end(), isOwnKey)) {
        // Texts that compare equal are the same bytes: no order among them to keep.
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    // Same keyed sort as in sortInPlace(), but it moves owned strings through the pairs and back.
    // The key is a separate new string, so moving the text does not disturb it.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    for (auto& text : texts)
        keyed.emplace_back(orderingKey(text), std::move(text));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = std::move(keyed[i].second);
    return texts;
}

// An open-addressing map from views of ids to values, for the walks' own bookkeeping: each slot
// keeps the id's hash, so most probes never touch the id's bytes. Entries are never removed.
// Pointers to values stay valid until the map grows past the size it was made for.
template <class V>
class IDTable {
  public:
    // `expected` is a number of entries, not of slots: 16 entries give 32 slots, and 0 still gives
    // the minimum of 16.
    explicit IDTable(std::size_t expected) { resize(expected); }

    // The value of `id`, and whether it was added now (with a value-initialised value).
    std::pair<V*, bool> insert(std::string_view id) {
        // Growing before the probe keeps the table at most half full, so probing is sure to meet a
        // free slot and stop. With 16 slots the eighth entry fits (16 > 16 is false), while the
        // ninth asks for 18 and doubles the table to 32. The check runs before the lookup, so even
        // an id already present can trigger growth.
        if ((count_ + 1) * 2 > slots_.size()) resize(count_ + 1);
        const std::size_t hash = std::hash<std::string_view>{}(id);
        // The mask equals the slot count minus one, and the count is a power of two, so this is
        // the hash modulo the count.
        std::size_t i = hash & mask_;
        while (slots_[i].used) {
            if (slots_[i].holds(hash, id)) return {&slots_[i].value, false};
            // Linear probing that wraps round: in 16 slots, the slot after 15 is 0.
            i = (i + 1) & mask_;
        }
        // The table stores the view, not a copy, so the characters behind `id` must live as long
        // as the table.
        slots_[i] = Slot(hash, id);
        ++count_;
        return {&slots_[i].value, true};
    }

    // Follows the same probe path as insert(). Because entries are not removed, the first free
    // slot on that path proves the id is absent. The result is null in that case.
    V* find(std::string_view id) {
        const std::size_t hash = std::hash<std::string_view>{}(id);
        for (std::size_t i = hash & mask_; slots_[i].used; i = (i + 1) & mask_) {
            if (slots_[i].holds(hash, id)) return &slots_[i].value;
        }
        return nullptr;
    }

    // Visits entries in slot order, which follows the hashes and not the order of insertion.
    // Callers that need a fixed order must sort what they collect, as reach() does.
    template <class F>
    void forEach(F each) const {
        for (const auto& slot : slots_) {
            if (slot.used) each(slot.id, slot.value);
        }
    }

  private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view id;
        V value{};
        bool used = false;

        Slot() = default;
        Slot(std::size_t h, std::string_view text) : hash(h), id(text), used(true) {}

        // The hash is compared first because it is cheap; the text still has to match, since two
        // different ids can share a hash.
        [[nodiscard]] bool holds(std::size_t h, std::string_view text) const { return hash == h && id == text; }
    };

    // Room for `expected` entries at most half full.
    void resize(std::size_t expected) {
        std::size_t capacity = 16;
        // Doubles from 16 until twice the entries fit: 20 entries need 40 slots, so the capacity
        // goes 16, 32, 64.
        while (capacity < expected * 2)
            capacity <<= 1;
        // The table does not shrink, and a request it already has room for leaves its slots, and
        // so any pointers into them, untouched.
        if (capacity <= slots_.size()) return;
        // The old slots are set aside and their entries placed again, because a slot's position
        // depends on the mask, which has just changed.
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
        mask_ = capacity - 1;
        for (auto& slot : old) {
            if (!slot.used) continue;
            // The stored hash saves reading the id again. No equality test is needed here, as the
            // old slots hold distinct ids.
            std::size_t i = slot.hash & mask_;
            while (slots_[i].used)
                i = (i + 1) & mask_;
            slots_[i] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    // Zero only until the constructor's call to resize(), which creates at least 16 slots and sets
    // the mask to match.
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

// Returns null for an id without a list, which is the normal case for a leaf: analyze() adds an
// entry only when an edge needs one. The pointer refers to the map's own vector, so the adjacency
// must not change while it is in use.
const std::vector<std::string>* successors(const AgentDependencyImpactRuntime::Adjacency& adjacency,
                                           std::string_view id) {
    const auto found = adjacency.find(id);
    return found == adjacency.end() ? nullptr : &found->second;
}

// The fixed values of the documents.
constexpr std::string_view impactOperation = "agent.impact";
constexpr std::string_view impactExecutionClass = "explicit_user_read_only";
constexpr std::string_view impactEvent = "agent.impact_viewed";
// The state_before of requests and responses alike; state_after is one of the two states below,
// chosen by stateAfter().
constexpr std::string_view stateUnknown = "impact_unknown";
constexpr std::string_view stateVisible = "impact_visible";
constexpr std::string_view stateBlocked = "impact_blocked";
constexpr std::string_view dependsOn = "depends_on";
// Counted in graphemes as a reader sees them, not in bytes, so an accented letter counts once
// however it is encoded.
constexpr std::size_t maximumLabelCharacters = 160;

using Vocabulary = std::unordered_set<std::string_view>;

// Built once on first use. The views point at string literals, which last for the whole run.
// "none" is a valid action and means that no gate is asked for.
const Vocabulary& actions() {
    static const Vocabulary set{"none", "retire", "uninstall", "relation_mutation"};
    return set;
}

// The node kinds that analyze() accepts. Matching is by exact bytes, so "Agent" is refused.
const Vocabulary& kinds() {
    static const Vocabulary set{"agent", "skill", "tool", "mcp", "sdk"};
    return set;
}

const Vocabulary& directions() {
    static const Vocabulary set{"outbound", "inbound"};
    return set;
}

// The reasons that analyze() accepts on an unknown edge. An edge with another reason makes the
// whole graph invalid; it is not skipped.
const Vocabulary& unknownReasons() {
    static const Vocabulary set{"unresolved_reference", "unavailable_snapshot", "redacted_external_reference"};
    return set;
}

// Refuses a label when no count can be had, when it is empty, or when it is too long: 160
// graphemes pass and 161 do not.
bool validLabel(std::string_view label) {
    const auto characters = unicode::graphemeCount(label);
    return characters && *characters >= 1 && *characters <= maximumLabelCharacters;
}

// Shared by makeRequest() and project(), so both derive the state in the same way and can be
// compared. The view points at a constant and does not depend on the analysis staying alive.
std::string_view stateAfter(const AgentDependencyImpactRuntime::Analysis& analysis) {
    return analysis.blocked ? stateBlocked : stateVisible;
}

} // namespace

// Records.

nlohmann::json NativeAgentDependencyImpactSafeNode::json() const {
    return {{"stable_id", stableID}, {"display_label", displayLabel}, {"kind", kind}};
}

// Reads the shape only. A well-formed record with an unlisted kind or a malformed id decodes here
// and is refused later by analyze(). The values are positional, so their order must follow the
// order of the type's members.
NativeAgentDependencyImpactSafeNode NativeAgentDependencyImpactSafeNode::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    return {JSONDecoding::requiredString(object, "stable_id"), JSONDecoding::requiredString(object, "display_label"),
            JSONDecoding::requiredString(object, "kind")};
}

// Compares by canonical equivalence, so a composed "é" equals "e" followed by a combining accent.
// This is looser than analyze(), which looks ids up by their exact bytes.
bool operator==(const NativeAgentDependencyImpactSafeNode& a, const NativeAgentDependencyImpactSafeNode& b) {
    return unicode::canonicallyEqual(a.stableID, b.stableID) &&
           unicode::canonicallyEqual(a.displayLabel, b.displayLabel) && unicode::canonicallyEqual(a.kind, b.kind);
}

nlohmann::json NativeAgentDependencyImpactEdge::json() const {
    return {{"from_stable_id", fromStableID}, {"to_stable_id", toStableID}, {"relation", relation}};
}

// The relation is taken as text; analyze() is what insists on "depends_on".
NativeAgentDependencyImpactEdge NativeAgentDependencyImpactEdge::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    return {JSONDecoding::requiredString(object, "from_stable_id"),
            JSONDecoding::requiredString(object, "to_stable_id"), JSONDecoding::requiredString(object, "relation")};
}

bool operator==(const NativeAgentDependencyImpactEdge& a, const NativeAgentDependencyImpactEdge& b) {
    return unicode::canonicallyEqual(a.fromStableID, b.fromStableID) &&
           unicode::canonicallyEqual(a.toStableID, b.toStableID) && unicode::canonicallyEqual(a.relation, b.relation);
}

// An unknown edge names just one end, the known node. The other end is described only by a
// direction and a reason, so it cannot be walked.
nlohmann::json NativeAgentDependencyImpactUnknownEdge::json() const {
    return {{"from_stable_id", fromStableID}, {"direction", direction}, {"reason", reason}};
}

NativeAgentDependencyImpactUnknownEdge NativeAgentDependencyImpactUnknownEdge::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    return {JSONDecoding::requiredString(object, "from_stable_id"), JSONDecoding::requiredString(object, "direction"),
            JSONDecoding::requiredString(object, "reason")};
}

bool operator==(const NativeAgentDependencyImpactUnknownEdge& a, const NativeAgentDependencyImpactUnknownEdge& b) {
    return unicode::canonicallyEqual(a.fromStableID, b.fromStableID) &&
           unicode::canonicallyEqual(a.direction, b.direction) && unicode::canonicallyEqual(a.reason, b.reason);
}

nlohmann::json NativeAgentDependencyImpactGraph::json() const {
    return {
        {"nodes", writeRecords(nodes)}, {"edges", writeRecords(edges)}, {"unknown_edges", writeRecords(unknownEdges)}};
}

// Decodes the three lists one by one without relating them: an edge to a node that is not listed
// gets through here and fails in analyze().
NativeAgentDependencyImpactGraph NativeAgentDependencyImpactGraph::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentDependencyImpactGraph graph;
    graph.nodes = records<NativeAgentDependencyImpactSafeNode>(object, "nodes");
    graph.edges = records<NativeAgentDependencyImpactEdge>(object, "edges");
    graph.unknownEdges = records<NativeAgentDependencyImpactUnknownEdge>(object, "unknown_edges");
    return graph;
}

// The lists are compared in order, so two graphs with the same nodes listed differently are not
// equal.
bool operator==(const NativeAgentDependencyImpactGraph& a, const NativeAgentDependencyImpactGraph& b) {
    return a.nodes == b.nodes && a.edges == b.edges && a.unknownEdges == b.unknownEdges;
}

nlohmann::json NativeAgentDependencyImpactRequest::json() const {
    return {{"schema", schema},
            {"operation", operation},
            {"endpoint_plan", endpointPlan},
            {"execution_class", executionClass},
            {"selected_stable_id", selectedStableID},
            {"destructive_action", destructiveAction},
            {"event", event},
            {"state_before", stateBefore},
            {"state_after", stateAfter}};
}

// Copies the fixed fields as found, without checking them. project() compares them with the
// expected constants before it uses the request.
NativeAgentDependencyImpactRequest NativeAgentDependencyImpactRequest::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentDependencyImpactRequest request;
    request.schema = JSONDecoding::requiredString(object, "schema");
    request.operation = JSONDecoding::requiredString(object, "operation");
    request.endpointPlan = JSONDecoding::requiredString(object, "endpoint_plan");
    request.executionClass = JSONDecoding::requiredString(object, "execution_class");
    request.selectedStableID = JSONDecoding::requiredString(object, "selected_stable_id");
    request.destructiveAction = JSONDecoding::requiredString(object, "destructive_action");
    request.event = JSONDecoding::requiredString(object, "event");
    request.stateBefore = JSONDecoding::requiredString(object, "state_before");
    request.stateAfter = JSONDecoding::requiredString(object, "state_after");
    return request;
}

bool operator==(const NativeAgentDependencyImpactRequest& a, const NativeAgentDependencyImpactRequest& b) {
    return unicode::canonicallyEqual(a.schema, b.schema) && unicode::canonicallyEqual(a.operation, b.operation) &&
           unicode::canonicallyEqual(a.endpointPlan, b.endpointPlan) &&
           unicode::canonicallyEqual(a.executionClass, b.executionClass) &&
           unicode::canonicallyEqual(a.selectedStableID, b.selectedStableID) &&
           unicode::canonicallyEqual(a.destructiveAction, b.destructiveAction) &&
           unicode::canonicallyEqual(a.event, b.event) && unicode::canonicallyEqual(a.stateBefore, b.stateBefore) &&
           unicode::canonicallyEqual(a.stateAfter, b.stateAfter);
}

nlohmann::json NativeAgentDependencyImpactNoEffect::json() const {
    return {{"persistent_state_written", persistentStateWritten},
            {"receipt_ledger_written", receiptLedgerWritten},
            {"network_called", networkCalled},
            {"credential_accessed", credentialAccessed},
            {"provider_called", providerCalled},
            {"process_started", processStarted},
            {"native_slot_written", nativeSlotWritten},
            {"registry_written", registryWritten},
            {"upstream_mutated", upstreamMutated},
            {"legacy_sidecar_fallback_used", legacySidecarFallbackUsed},
            {"sidecar_removable", sidecarRemovable}};
}

// Each flag must be given explicitly as a boolean; none is filled in from a default when a
// document is read.
NativeAgentDependencyImpactNoEffect NativeAgentDependencyImpactNoEffect::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentDependencyImpactNoEffect flags;
    flags.persistentStateWritten = JSONDecoding::requiredBoolean(object, "persistent_state_written");
    flags.receiptLedgerWritten = JSONDecoding::requiredBoolean(object, "receipt_ledger_written");
    flags.networkCalled = JSONDecoding::requiredBoolean(object, "network_called");
    flags.credentialAccessed = JSONDecoding::requiredBoolean(object, "credential_accessed");
    flags.providerCalled = JSONDecoding::requiredBoolean(object, "provider_called");
    flags.processStarted = JSONDecoding::requiredBoolean(object, "process_started");
    flags.nativeSlotWritten = JSONDecoding::requiredBoolean(object, "native_slot_written");
    flags.registryWritten = JSONDecoding::requiredBoolean(object, "registry_written");
    flags.upstreamMutated = JSONDecoding::requiredBoolean(object, "upstream_mutated");
    flags.legacySidecarFallbackUsed = JSONDecoding::requiredBoolean(object, "legacy_sidecar_fallback_used");
    flags.sidecarRemovable = JSONDecoding::requiredBoolean(object, "sidecar_removable");
    return flags;
}

// The keys must stay in step with fromJSON() below, which requires each of them. Empty lists are
// written as [], so the set of keys does not depend on the outcome.
nlohmann::json NativeAgentDependencyImpactResponse::json() const {
    return {{"schema", schema},
            {"operation", operation},
            {"status", status},
            {"event", event},
            {"selected_stable_id", selectedStableID},
            {"state_before", stateBefore},
            {"state_after", stateAfter},
            {"direct_dependencies", writeRecords(directDependencies)},
            {"transitive_dependencies", writeRecords(transitiveDependencies)},
            {"reverse_impact", writeRecords(reverseImpact)},
            {"cycle_stable_ids", cycleStableIDs},
            {"unknown_dependency_count", unknownDependencyCount},
            {"dependency_confidence", dependencyConfidence},
            {"destructive_action_gate", destructiveActionGate},
            {"block_reasons", blockReasons},
            {"no_effect", noEffect.json()}};
}

NativeAgentDependencyImpactResponse NativeAgentDependencyImpactResponse::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentDependencyImpactResponse response;
    response.schema = JSONDecoding::requiredString(object, "schema");
    response.operation = JSONDecoding::requiredString(object, "operation");
    response.status = JSONDecoding::requiredString(object, "status");
    response.event = JSONDecoding::requiredString(object, "event");
    response.selectedStableID = JSONDecoding::requiredString(object, "selected_stable_id");
    response.stateBefore = JSONDecoding::requiredString(object, "state_before");
    response.stateAfter = JSONDecoding::requiredString(object, "state_after");
    response.directDependencies = records<NativeAgentDependencyImpactSafeNode>(object, "direct_dependencies");
    response.transitiveDependencies = records<NativeAgentDependencyImpactSafeNode>(object, "transitive_dependencies");
    response.reverseImpact = records<NativeAgentDependencyImpactSafeNode>(object, "reverse_impact");
    // The two plain string lists go through JSONDecoding::strings() because their elements are
    // bare texts, not records; the key is passed along as well as the value.
    response.cycleStableIDs =
        JSONDecoding::strings(JSONDecoding::required(object, "cycle_stable_ids"), "cycle_stable_ids");
    response.unknownDependencyCount = JSONDecoding::requiredInt64(object, "unknown_dependency_count");
    response.dependencyConfidence = JSONDecoding::requiredString(object, "dependency_confidence");
    response.destructiveActionGate = JSONDecoding::requiredString(object, "destructive_action_gate");
    response.blockReasons = JSONDecoding::strings(JSONDecoding::required(object, "block_reasons"), "block_reasons");
    response.noEffect = NativeAgentDependencyImpactNoEffect::fromJSON(JSONDecoding::required(object, "no_effect"));
    return response;
}

// List order counts here too. Responses built by project() can be compared directly because their
// lists are produced in a fixed order.
bool operator==(const NativeAgentDependencyImpactResponse& a, const NativeAgentDependencyImpactResponse& b) {
    return unicode::canonicallyEqual(a.schema, b.schema) && unicode::canonicallyEqual(a.operation, b.operation) &&
           unicode::canonicallyEqual(a.status, b.status) && unicode::canonicallyEqual(a.event, b.event) &&
           unicode::canonicallyEqual(a.selectedStableID, b.selectedStableID) &&
           unicode::canonicallyEqual(a.stateBefore, b.stateBefore) &&
           unicode::canonicallyEqual(a.stateAfter, b.stateAfter) && a.directDependencies == b.directDependencies &&
           a.transitiveDependencies == b.transitiveDependencies && a.reverseImpact == b.reverseImpact &&
           unicode::canonicallyEqualLists(a.cycleStableIDs, b.cycleStableIDs) &&
           a.unknownDependencyCount == b.unknownDependencyCount &&
           unicode::canonicallyEqual(a.dependencyConfidence, b.dependencyConfidence) &&
           unicode::canonicallyEqual(a.destructiveActionGate, b.destructiveActionGate) &&
           unicode::canonicallyEqualLists(a.blockReasons, b.blockReasons) && a.noEffect == b.noEffect;
}

nlohmann::json NativeAgentDependencyImpactPacket::json() const {
    return {{"request", request.json()}, {"graph", graph.json()}, {"response", response.json()}};
}

// Each part is decoded by its own type. Whether the request suits the graph is decided in
// project(), not during decoding.
NativeAgentDependencyImpactPacket NativeAgentDependencyImpactPacket::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentDependencyImpactPacket packet;
    packet.request = NativeAgentDependencyImpactRequest::fromJSON(JSONDecoding::required(object, "request"));
    packet.graph = NativeAgentDependencyImpactGraph::fromJSON(JSONDecoding::required(object, "graph"));
    packet.response = NativeAgentDependencyImpactResponse::fromJSON(JSONDecoding::required(object, "response"));
    return packet;
}

bool operator==(const NativeAgentDependencyImpactPacket& a, const NativeAgentDependencyImpactPacket& b) {
    return a.request == b.request && a.graph == b.graph && a.response == b.response;
}

// Walks.

bool NativeAgentDependencyImpactRuntime::isValidStableID(std::string_view text) {
    // The length is in bytes, which equals characters here since only ASCII is accepted. Testing
    // it first also guarantees that front() and begin() + 1 exist. "a:1" is the shortest kind of
    // id that passes, while "1ab" fails on its first character.
    if (text.size() < 3 || text.size() > 128) return false;
    if (!(text.front() >= 'a' && text.front() <= 'z')) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
    });
}

// The views refer to the by-value parameter, which lives until the copies have been made.
// Duplicates are kept.
std::vector<std::string> NativeAgentDependencyImpactRuntime::sorted(std::vector<std::string> texts) {
    return sortedCopies({texts.begin(), texts.end()});
}

// Lists the ids that can be reached from `start` in one or more steps, sorted and without
// duplicates. `start` is left out even when a cycle leads back to it: with app to lib, lib to core
// and core to app, starting at app gives core and lib. Passing the reversed adjacency gives the
// dependents instead.
std::vector<std::string> NativeAgentDependencyImpactRuntime::reach(const std::string& start,
                                                                   const Adjacency& adjacency) {
    // Views into the adjacency's own lists, which outlive the walk. An id is marked when it is
    // first met, so that it is queued, looked up and its successors walked once.
    std::vector<std::string_view> work;
    // This table may grow during the walk, which does no harm because no pointer to a value is
    // kept.
    IDTable<char> visited(16);
    const auto meet = [&](std::string_view id) {
        if (visited.insert(id).second) work.push_back(id);
    };
    if (const auto* first = successors(adjacency, start))
        for (const auto& successor : *first)
            meet(successor);
    // Indexed rather than iterated because meet() appends to `work` inside the loop and may
    // reallocate it. Taking ids in the order they were met makes this a breadth-first walk, and it
    // ends on cycles because a marked id is not queued again.
    for (std::size_t position = 0; position < work.size(); ++position) {
        if (const auto* next = successors(adjacency, work[position])) {
            for (const auto& successor : *next)
                meet(successor);
        }
    }
    std::vector<std::string_view> reached;
    visited.forEach([&](std::string_view id, char) {
        // `start` can be marked when an edge leads back to it, so it has to be filtered out here.
        if (id != start) reached.push_back(id);
    });
    return sortedCopies(reached);
}

std::vector<NativeAgentDependencyImpactSafeNode>
NativeAgentDependencyImpactRuntime::nodes(const std::vector<std::string>& ids, const NodeIndex& index) {
    std::vector<NativeAgentDependencyImpactSafeNode> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        const auto found = index.find(id);
        // analyze() passes ids that come from edges whose ends it has already found in the index.
        // An id without a node fails the call, so the result has one record per id, in the same
        // order.
        if (found == index.end()) fail(NativeAgentDependencyImpactError::invalidGraph);
        out.push_back(found->second);
    }
    return out;
}

// Tarjan's strongly connected components over the included ids. Each `strongConnect` call is a
// frame on `frames`: the id, its sorted successors and how far they have been looked at. Returning
// from a frame lowers its caller's low-link to its own, as the recursive form does after the call.
std::vector<std::string> NativeAgentDependencyImpactRuntime::directedCycleNodes(const Adjacency& adjacency,
                                                                                const IncludedSet& included) {
    // `index` is the order of first visit and `lowLink` the smallest index found so far for the
    // id's component. `onStack` refers to `stack` below, not to `frames`.
    struct Visit {
        std::int64_t index = 0;
        std::int64_t lowLink = 0;
        bool onStack = false;
    };
    // `visit` points into the visits table, so it survives reallocation of `frames`, unlike a
    // reference to the frame itself.
    struct Frame {
        std::string_view id;
        Visit* visit;
        std::vector<std::string_view> successors;
        std::size_t next = 0;
    };
    // Sized for every included id, so it never grows and the frames' pointers stay valid.
    IDTable<Visit> visits(included.size());
    // Holds visited ids whose component is not complete yet. An id can leave `frames` and stay
    // here until the first-visited member of its component finishes.
    std::vector<std::string_view> stack;
    std::vector<Frame> frames;
    std::vector<std::string_view> result;
    std::int64_t counter = 0;

    // Opens a visit: gives the id the next index, puts it on both stacks and prepares its
    // successors. It pushes to `frames`, so references to earlier frames may dangle afterwards.
    const auto strongConnect = [&](std::string_view id) {
        Visit& visit = *visits.insert(id).first;
        visit = {counter, counter, true};
        ++counter;
        stack.push_back(id);
        Frame frame{id, &visit, {}, 0};
        if (const auto* next = successors(adjacency, id)) {
            // The views are copied so that they can be sorted without touching the adjacency.
            // Sorting fixes the order of the walk whatever order the edges were listed in.
            frame.successors.assign(next->begin(), next->end());
            sortInPlace(frame.successors);
        }
        frames.push_back(std::move(frame));
    };

    std::vector<std::string_view> roots(included.begin(), included.end());
    sortInPlace(roots);
    for (const auto root : roots) {
        // An id reached from an earlier root already has its component, so it must not be visited
        // again.
        if (visits.find(root) != nullptr) continue;
        strongConnect(root);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            if (frame.next < frame.successors.size()) {
                // The position advances before the successor is handled, so that when a nested
                // visit ends this frame resumes with the next one.
                const std::string_view successor = frame.successors[frame.next++];
                const auto key = included.find(successor);
                // Edges that leave the included set are ignored, which also keeps the table within
                // the size it was made for.
                if (key == included.end()) continue;
                const Visit* visited = visits.find(successor);
                if (visited == nullptr) {
                    strongConnect(*key); // `frame` is not used after this
                } else if (visited->onStack) {
                    // The successor is still open, so this id can reach back to it. A successor
                    // that is visited but off the stack belongs to a finished component and must
                    // not lower the link.
                    frame.visit->lowLink = std::min(frame.visit->lowLink, visited->index);
                }
                continue;
            }
            const std::string_view id = frame.id;
            const bool selfEdge =
                std::find(frame.successors.begin(), frame.successors.end(), id) != frame.successors.end();
            // Copied because pop_back() destroys the frame, while the id, the self-edge test and
            // the link are still needed below.
            const Visit own = *frame.visit;
            frames.pop_back();
            // An id whose link was not lowered is the first-visited member of its component. With
            // app to lib, lib to core and core to lib, the indexes are 0, 1 and 2; core's link
            // drops to 1, so core stays on the stack, and lib (1 equals 1) then closes the
            // component.
            if (own.lowLink == own.index) {
                std::size_t members = 0;
                std::string_view popped;
                // Pops down to and including `id`: whatever lies above it on the stack was visited
                // later and belongs to the same component.
                do {
                    popped = stack.back();
                    stack.pop_back();
                    visits.find(popped)->onStack = false;
                    result.push_back(popped);
                    ++members;
                } while (popped != id);
                // A component of one is a cycle only if the id depends on itself. In the example
                // above app is taken back out, leaving core and lib.
                if (members == 1 && !selfEdge) result.pop_back();
            }
            // A root has no caller, so there is no link to pass on.
            if (!frames.empty()) {
                Visit& caller = *frames.back().visit;
                caller.lowLink = std::min(caller.lowLink, own.lowLink);
            }
        }
    }
    // Components close in walk order, so their members are merged here into one sorted list; which
    // ids form a cycle together is not recorded.
    return sortedCopies(result);
}

// Analysis and projection.

NativeAgentDependencyImpactRuntime::Analysis
NativeAgentDependencyImpactRuntime::analyze(const std::string& selected,
                                            const NativeAgentDependencyImpactGraph& graph) {
    // A malformed id is the request's fault, while a well-formed id that the graph does not
    // contain is reported below as an invalid graph.
    if (!isValidStableID(selected)) fail(NativeAgentDependencyImpactError::invalidRequest);

    NodeIndex index;
    index.reserve(graph.nodes.size());
    for (const auto& node : graph.nodes) {
        // The insertion comes last in the chain, so a node enters the index only after its own
        // fields have passed. A repeated id makes emplace() report false, which refuses the graph.
        if (!isValidStableID(node.stableID) || !validLabel(node.displayLabel) || !kinds().contains(node.kind) ||
            !index.emplace(node.stableID, node).second) {
            fail(NativeAgentDependencyImpactError::invalidGraph);
        }
    }
    if (!index.contains(selected)) fail(NativeAgentDependencyImpactError::invalidGraph);

    Adjacency forward;
    Adjacency reverse;
    // The number of distinct keys cannot exceed the edges or the nodes: 500 edges among 40 nodes
    // need at most 40 entries.
    forward.reserve(std::min(graph.edges.size(), index.size()));
    reverse.reserve(std::min(graph.edges.size(), index.size()));
    for (const auto& edge : graph.edges) {
        // Both ends must be listed nodes, which is what later lets nodes() find each id that the
        // walks return.
        if (edge.relation != dependsOn || !index.contains(edge.fromStableID) || !index.contains(edge.toStableID)) {
            fail(NativeAgentDependencyImpactError::invalidGraph);
        }
        // Keeping both directions lets the same reach() serve dependencies and dependents.
        // Repeated edges stay in the lists and are filtered out when the lists are read.
        forward[edge.fromStableID].push_back(edge.toStableID);
        reverse[edge.toStableID].push_back(edge.fromStableID);
    }
    // Unknown edges are checked across the whole graph, even for nodes that turn out to have
    // nothing to do with the selected one.
    for (const auto& unknown : graph.unknownEdges) {
        if (!index.contains(unknown.fromStableID) || !directions().contains(unknown.direction) ||
            !unknownReasons().contains(unknown.reason)) {
            fail(NativeAgentDependencyImpactError::invalidGraph);
        }
    }

    // Direct dependencies come from the selected node's own list, with repeats dropped. A self
    // edge puts the selected id in this list, although reach() leaves it out of the other two.
    std::vector<std::string> direct;
    if (const auto* list = successors(forward, selected)) {
        IncludedSet seen;
        for (const auto& id : *list) {
            if (seen.insert(id).second) direct.push_back(id);
        }
        direct = sorted(std::move(direct));
    }
    const IncludedSet directSet(direct.begin(), direct.end());
    std::vector<std::string> transitive = reach(selected, forward);
    // reach() also returns the direct ones, so they are removed to keep the lists apart. An id
    // that is both a direct and an indirect dependency counts as direct.
    std::erase_if(transitive, [&](const std::string& id) { return directSet.contains(id); });
    std::vector<std::string> reverseIDs = reach(selected, reverse);

    // Limits the findings to the selected node, what it depends on and what depends on it, so a
    // problem in an unrelated corner of the graph does not block. The limit cuts no cycle in two:
    // a cycle with one member among the dependencies or dependents lies there entirely.
    IncludedSet examined(directSet);
    examined.insert(transitive.begin(), transitive.end());
    examined.insert(reverseIDs.begin(), reverseIDs.end());
    // Added by hand because reach() leaves its start out; without it the selected node's own
    // unknown edges and cycles would be missed.
    examined.insert(selected);

    Analysis analysis;
    analysis.cycles = directedCycleNodes(forward, examined);
    analysis.unknownCount = static_cast<std::int64_t>(
        std::count_if(graph.unknownEdges.begin(), graph.unknownEdges.end(),
                      [&](const auto& unknown) { return examined.contains(unknown.fromStableID); }));
    // The order of these two checks is the order of block_reasons in the response. Two unknown
    // edges and no cycle give a count of 2 but the single reason "unknown_dependency".
    if (analysis.unknownCount > 0) analysis.reasons.emplace_back("unknown_dependency");
    if (!analysis.cycles.empty()) analysis.reasons.emplace_back("dependency_cycle");
    analysis.blocked = !analysis.reasons.empty();
    // The ids were sorted before this lookup, and nodes() keeps their order.
    analysis.direct = nodes(direct, index);
    analysis.transitive = nodes(transitive, index);
    analysis.reverse = nodes(reverseIDs, index);
    return analysis;
}

NativeAgentDependencyImpactRequest
NativeAgentDependencyImpactRuntime::makeRequest(const std::string& selectedStableID,
                                                const NativeAgentDependencyImpactGraph& graph,
                                                const std::string& destructiveAction) const {
    // The graph is analysed before the action is checked, so with both wrong the caller gets the
    // analysis error.
    const Analysis analysis = analyze(selectedStableID, graph);
    if (!actions().contains(destructiveAction)) fail(NativeAgentDependencyImpactError::invalidRequest);
    NativeAgentDependencyImpactRequest request;
    request.schema = schema;
    request.operation = impactOperation;
    request.endpointPlan = endpointPlan;
    request.executionClass = impactExecutionClass;
    request.selectedStableID = selectedStableID;
    request.destructiveAction = destructiveAction;
    request.event = impactEvent;
    request.stateBefore = stateUnknown;
    // Records the outcome for this graph, which project() later compares with its own.
    request.stateAfter = stateAfter(analysis);
    return request;
}

NativeAgentDependencyImpactResponse
NativeAgentDependencyImpactRuntime::project(const NativeAgentDependencyImpactRequest& request,
                                            const NativeAgentDependencyImpactGraph& graph) const {
    // The fixed fields and the action are checked before the costlier analysis, so a wrong header
    // fails without the graph being read.
    if (request.schema != schema || request.operation != impactOperation || request.endpointPlan != endpointPlan ||
        request.executionClass != impactExecutionClass || request.event != impactEvent ||
        request.stateBefore != stateUnknown || !actions().contains(request.destructiveAction)) {
        fail(NativeAgentDependencyImpactError::invalidRequest);
    }
    Analysis analysis = analyze(request.selectedStableID, graph);
    const std::string_view expected = stateAfter(analysis);
    // Ties the request to the graph it is projected on: if a cycle has appeared since a request
    // said "impact_visible", the analysis now gives "impact_blocked" and the request is refused. A
    // change that leaves the state the same is accepted.
    if (request.stateAfter != expected) fail(NativeAgentDependencyImpactError::invalidRequest);

    NativeAgentDependencyImpactResponse response;
    response.schema = schema;
    response.operation = impactOperation;
    response.status = expected;
    response.event = impactEvent;
    response.selectedStableID = request.selectedStableID;
    response.stateBefore = stateUnknown;
    response.stateAfter = expected;
    // The lists are moved out because the analysis is not needed again. `blocked` is a flag of its
    // own, so it can still be read below after these moves.
    response.directDependencies = std::move(analysis.direct);
    response.transitiveDependencies = std::move(analysis.transitive);
    response.reverseImpact = std::move(analysis.reverse);
    response.cycleStableIDs = std::move(analysis.cycles);
    response.unknownDependencyCount = analysis.unknownCount;
    response.dependencyConfidence = analysis.blocked ? "unknown" : "proven";
    // The gate answers only an action that was asked for. With "none" it stays "not_requested"
    // even when the analysis is blocked; the status and the block reasons still tell of it.
    if (request.destructiveAction == "none") {
        response.destructiveActionGate = "not_requested";
    } else {
        response.destructiveActionGate = analysis.blocked ? "block" : "allow";
    }
    response.blockReasons = std::move(analysis.reasons);
    // `noEffect` is not assigned in this method, so it goes out with the values a new response
    // has.
    return response;
}

NativeAgentDependencyImpactResponse
NativeAgentDependencyImpactRuntime::agentImpact(const NativeAgentDependencyImpactRequest& request,
                                                const NativeAgentDependencyImpactGraph& graph) const {
    return project(request, graph);
}

} // namespace tavrix
