#pragma once
// The dependency-impact documents of one selected catalogue entry ("tavrix.agent_dependency_impact.v1")
// and the graph walks the impact analysis relies on: reach over an adjacency, the mapping of ids
// back to node records, and the ids that lie on a directed cycle.
//
// Documents: JSON keys are the snake_case names given beside each field. Reading needs every key
// with its JSON type (null is refused, integers must fit 64 bits signed), ignores others and checks
// nothing more; writing emits every key. Texts compare by canonical equivalence.
//
// Walks: pure functions of their arguments, callable from any thread. Every list of ids they return
// is free of duplicates and in `sorted` order. The cycle search keeps its depth-first state on an
// explicit stack, so a chain of any length is searched without deepening the call stack.

#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentDependencyImpactError, invalidRequest, invalidGraph)

struct NativeAgentDependencyImpactSafeNode {
    std::string stableID;     // "stable_id"
    std::string displayLabel; // "display_label"
    std::string kind;         // "kind"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentDependencyImpactSafeNode fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentDependencyImpactSafeNode& a, const NativeAgentDependencyImpactSafeNode& b);
};

struct NativeAgentDependencyImpactEdge {
    std::string fromStableID; // "from_stable_id"
    std::string toStableID;   // "to_stable_id"
    std::string relation;     // "relation"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentDependencyImpactEdge fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentDependencyImpactEdge& a, const NativeAgentDependencyImpactEdge& b);
};

struct NativeAgentDependencyImpactUnknownEdge {
    std::string fromStableID; // "from_stable_id"
    std::string direction;    // "direction"
    std::string reason;       // "reason"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentDependencyImpactUnknownEdge fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentDependencyImpactUnknownEdge& a,
                           const NativeAgentDependencyImpactUnknownEdge& b);
};

struct NativeAgentDependencyImpactGraph {
    std::vector<NativeAgentDependencyImpactSafeNode> nodes;           // "nodes"
    std::vector<NativeAgentDependencyImpactEdge> edges;               // "edges"
    std::vector<NativeAgentDependencyImpactUnknownEdge> unknownEdges; // "unknown_edges"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentDependencyImpactGraph fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentDependencyImpactGraph& a, const NativeAgentDependencyImpactGraph& b);
};

struct NativeAgentDependencyImpactRequest {
    std::string schema;            // "schema"
    std::string operation;         // "operation"
    std::string endpointPlan;      // "endpoint_plan"
    std::string executionClass;    // "execution_class"
    std::string selectedStableID;  // "selected_stable_id"
    std::string destructiveAction; // "destructive_action"
    std::string event;             // "event"
    std::string stateBefore;       // "state_before"
    std::string stateAfter;        // "state_after"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentDependencyImpactRequest fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentDependencyImpactRequest& a, const NativeAgentDependencyImpactRequest& b);
};

// Eleven flags, read and written under their snake_case keys.
struct NativeAgentDependencyImpactNoEffect {
    bool persistentStateWritten = false;
    bool receiptLedgerWritten = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool providerCalled = false;
    bool processStarted = false;
    bool nativeSlotWritten = false;
    bool registryWritten = false;
    bool upstreamMutated = false;
    bool legacySidecarFallbackUsed = false;
    bool sidecarRemovable = false;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentDependencyImpactNoEffect fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentDependencyImpactNoEffect&,
                           const NativeAgentDependencyImpactNoEffect&) = default;
};

struct NativeAgentDependencyImpactResponse {
    std::string schema;                                                      // "schema"
    std::string operation;                                                   // "operation"
    std::string status;                                                      // "status"
    std::string event;                                                       // "event"
    std::string selectedStableID;                                            // "selected_stable_id"
    std::string stateBefore;                                                 // "state_before"
    std::string stateAfter;                                                  // "state_after"
    std::vector<NativeAgentDependencyImpactSafeNode> directDependencies;     // "direct_dependencies"
    std::vector<NativeAgentDependencyImpactSafeNode> transitiveDependencies; // "transitive_dependencies"
    std::vector<NativeAgentDependencyImpactSafeNode> reverseImpact;          // "reverse_impact"
    std::vector<std::string> cycleStableIDs;                                 // "cycle_stable_ids"
    std::int64_t unknownDependencyCount = 0;                                 // "unknown_dependency_count"
    std::string dependencyConfidence;                                        // "dependency_confidence"
    std::string destructiveActionGate;                                       // "destructive_action_gate"
    std::vector<std::string> blockReasons;                                   // "block_reasons"
    NativeAgentDependencyImpactNoEffect noEffect;                            // "no_effect"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentDependencyImpactResponse fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentDependencyImpactResponse& a, const NativeAgentDependencyImpactResponse& b);
};

struct NativeAgentDependencyImpactPacket {
    NativeAgentDependencyImpactRequest request;   // "request"
    NativeAgentDependencyImpactGraph graph;       // "graph"
    NativeAgentDependencyImpactResponse response; // "response"

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAgentDependencyImpactPacket fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentDependencyImpactPacket& a, const NativeAgentDependencyImpactPacket& b);
};

// Stateless; made with no arguments.
struct NativeAgentDependencyImpactRuntime {
    // The result of analysing one selection (never written out).
    struct Analysis {
        std::vector<NativeAgentDependencyImpactSafeNode> direct;
        std::vector<NativeAgentDependencyImpactSafeNode> transitive;
        std::vector<NativeAgentDependencyImpactSafeNode> reverse;
        std::vector<std::string> cycles;
        std::int64_t unknownCount = 0;
        bool blocked = false;
        std::vector<std::string> reasons; // "unknown_dependency", then "dependency_cycle"
    };

    // Id-keyed containers are looked up by views of ids as well, without copying them.
    struct IDHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
    };
    // From id to its successors in edge order; an id without edges has no entry, and a list may
    // name an id twice.
    using Adjacency = std::unordered_map<std::string, std::vector<std::string>, IDHash, std::equal_to<>>;
    using NodeIndex = std::unordered_map<std::string, NativeAgentDependencyImpactSafeNode, IDHash, std::equal_to<>>;
    using IncludedSet = std::unordered_set<std::string, IDHash, std::equal_to<>>;

    static constexpr std::string_view schema = "tavrix.agent_dependency_impact.v1";
    static constexpr std::string_view endpointPlan = "native: agent dependency impact projection";

    // The request for a selection over a graph, naming the state the analysis reaches. A bad
    // graph (invalidGraph) is reported before an action outside "none", "retire", "uninstall"
    // and "relation_mutation" (invalidRequest).
    [[nodiscard]] NativeAgentDependencyImpactRequest makeRequest(const std::string& selectedStableID,
                                                                 const NativeAgentDependencyImpactGraph& graph,
                                                                 const std::string& destructiveAction) const;
    // The response for a request over a graph: the request's fixed values and action first
    // (invalidRequest), then the analysis, then the request's named state against the analysis's
    // (invalidRequest when they differ).
    [[nodiscard]] NativeAgentDependencyImpactResponse project(const NativeAgentDependencyImpactRequest& request,
                                                              const NativeAgentDependencyImpactGraph& graph) const;
    // The same as `project`.
    [[nodiscard]] NativeAgentDependencyImpactResponse agentImpact(const NativeAgentDependencyImpactRequest& request,
                                                                  const NativeAgentDependencyImpactGraph& graph) const;

    // The selection's direct, transitive and reverse nodes, the cycle ids among them and the
    // unknown edges hanging on them. An invalid selection is invalidRequest; a node, edge or
    // unknown-edge rule broken, or a selection naming no node, invalidGraph. Labels are counted
    // in user-perceived characters (1 to 160).
    [[nodiscard]] static Analysis analyze(const std::string& selected, const NativeAgentDependencyImpactGraph& graph);

    // 3 to 128 bytes: a lower-case ASCII letter, then lower-case ASCII letters, digits, "-", ".",
    // ":" and "_".
    [[nodiscard]] static bool isValidStableID(std::string_view text);

    // The walks of the impact analysis. They do not apply the stable-id rule themselves.

    // Stable ascending order of the lower-cased, composed texts, scalar by scalar (for valid ids
    // plain byte order: a10 before a9).
    [[nodiscard]] static std::vector<std::string> sorted(std::vector<std::string> texts);
    // Every id reachable from `start` over one or more edges, once each, never `start` itself.
    [[nodiscard]] static std::vector<std::string> reach(const std::string& start, const Adjacency& adjacency);
    // The records of `ids` in the same order; invalidGraph, and nothing returned, for an id the
    // index lacks.
    [[nodiscard]] static std::vector<NativeAgentDependencyImpactSafeNode> nodes(const std::vector<std::string>& ids,
                                                                                const NodeIndex& index);
    // The ids of `included` that lie on a directed cycle wholly inside it (strongly connected
    // components of two or more ids, and ids with an edge to themselves); edges leaving the set
    // are ignored.
    [[nodiscard]] static std::vector<std::string> directedCycleNodes(const Adjacency& adjacency,
                                                                     const IncludedSet& included);
};

} // namespace tavrix
