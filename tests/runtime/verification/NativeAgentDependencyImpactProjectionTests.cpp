// Dependency-impact projection: the analysis of one selection (dependencies, reverse impact,
// cycles, unknown edges), the destructive-action gate, the graph and request refusals, and long
// chains.
#include "runtime/verification/NativeAgentDependencyImpactRuntime.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

using ProjectionRuntime = NativeAgentDependencyImpactRuntime;
using ProjectionCase = NativeAgentDependencyImpactError;
using ProjectionGraph = NativeAgentDependencyImpactGraph;
using ProjectionIDs = std::vector<std::string>;

// Applies no checks of its own, which lets the tests build graphs the runtime must refuse, such as
// one with the id "Bad". Labels, kind and relation are filled with values the runtime accepts, so
// a refusal comes from what the test passed in or changed later. Each entry of unknownOn adds one
// record, so naming an id twice gives two equal unknown edges.
ProjectionGraph projectionGraph(const ProjectionIDs& ids, const std::vector<std::pair<std::string, std::string>>& edges,
                                const ProjectionIDs& unknownOn = {}) {
    ProjectionGraph graph;
    for (const auto& id : ids)
        graph.nodes.push_back({id, "Node " + id, "agent"});
    for (const auto& [from, to] : edges)
        graph.edges.push_back({from, to, "depends_on"});
    for (const auto& id : unknownOn)
        graph.unknownEdges.push_back({id, "outbound", "unresolved_reference"});
    return graph;
}

// Keeps order and repeats, so comparing the result checks the order of a list as well as its
// members.
ProjectionIDs projectionIDs(const std::vector<NativeAgentDependencyImpactSafeNode>& nodes) {
    ProjectionIDs out;
    for (const auto& node : nodes)
        out.push_back(node.stableID);
    return out;
}

// One graph serves both steps because the request carries the state worked out from the graph, and
// project refuses a request whose state does not match. A refusal in either step is thrown out of
// this helper and fails the calling test.
NativeAgentDependencyImpactResponse projectionOf(const std::string& selected, const ProjectionGraph& graph,
                                                 const std::string& action = "none") {
    const ProjectionRuntime runtime;
    return runtime.project(runtime.makeRequest(selected, graph, action), graph);
}

// Turns a refusal into a value that a table row can hold: the error code, or nullopt when the call
// succeeds. Exceptions of other types are not caught here, so they fail the test instead of
// passing for a refusal.
template <class Call>
std::optional<ProjectionCase> projectionError(Call call) {
    try {
        call();
        return std::nullopt;
    } catch (const Error<ProjectionCase>& error) {
        return error.code();
    }
}

TEST(NativeAgentDependencyImpactProjection, ChainFromEitherEnd) {
    const auto graph = projectionGraph({"aaa", "bbb", "ccc"}, {{"aaa", "bbb"}, {"bbb", "ccc"}});
    const auto fromA = projectionOf("aaa", graph);
    EXPECT_EQ(projectionIDs(fromA.directDependencies), ProjectionIDs{"bbb"});
    // A direct dependency is not repeated among the transitive ones: from aaa the walk reaches bbb
    // and ccc, and bbb is already listed as direct.
    EXPECT_EQ(projectionIDs(fromA.transitiveDependencies), ProjectionIDs{"ccc"});
    EXPECT_TRUE(fromA.reverseImpact.empty());
    EXPECT_TRUE(fromA.cycleStableIDs.empty());
    EXPECT_EQ(fromA.status, "impact_visible");
    EXPECT_EQ(fromA.stateAfter, "impact_visible");
    EXPECT_EQ(fromA.stateBefore, "impact_unknown");
    EXPECT_EQ(fromA.dependencyConfidence, "proven");
    // With the default action "none" the gate gives no verdict; "allow" and "block" appear when an
    // action is named.
    EXPECT_EQ(fromA.destructiveActionGate, "not_requested");
    EXPECT_TRUE(fromA.blockReasons.empty());
    EXPECT_EQ(fromA.noEffect, NativeAgentDependencyImpactNoEffect{});
    EXPECT_EQ(fromA.directDependencies[0].displayLabel, "Node bbb");

    const auto fromC = projectionOf("ccc", graph, "retire");
    EXPECT_TRUE(fromC.directDependencies.empty());
    // Reverse impact covers indirect dependents too, and comes in id order rather than by
    // distance: bbb is the nearer dependent of ccc, yet aaa is first.
    EXPECT_EQ(projectionIDs(fromC.reverseImpact), (ProjectionIDs{"aaa", "bbb"}));
    // Having dependents does not close the gate. Two nodes rely on ccc here and "retire" is still
    // allowed, as neither a cycle nor an unknown edge is involved.
    EXPECT_EQ(fromC.destructiveActionGate, "allow");

    const ProjectionRuntime runtime;
    const auto request = runtime.makeRequest("aaa", graph, "uninstall");
    // This value is worked out from the graph when the request is made, unlike the operation and
    // execution class, which are fixed texts.
    EXPECT_EQ(request.stateAfter, "impact_visible");
    EXPECT_EQ(request.operation, "agent.impact");
    EXPECT_EQ(request.executionClass, "explicit_user_read_only");
    EXPECT_EQ(runtime.agentImpact(request, graph), runtime.project(request, graph));
}

TEST(NativeAgentDependencyImpactProjection, CyclesAndUnknownEdgesBlock) {
    // A self edge makes the node its own direct dependency and a cycle of one. The walks leave out
    // their starting node, so it shows up in neither the transitive nor the reverse list.
    const auto self = projectionOf("aaa", projectionGraph({"aaa"}, {{"aaa", "aaa"}}), "uninstall");
    EXPECT_EQ(projectionIDs(self.directDependencies), ProjectionIDs{"aaa"});
    EXPECT_TRUE(self.transitiveDependencies.empty());
    EXPECT_TRUE(self.reverseImpact.empty());
    EXPECT_EQ(self.cycleStableIDs, ProjectionIDs{"aaa"});
    EXPECT_EQ(self.blockReasons, ProjectionIDs{"dependency_cycle"});
    EXPECT_EQ(self.dependencyConfidence, "unknown");
    EXPECT_EQ(self.status, "impact_blocked");
    EXPECT_EQ(self.destructiveActionGate, "block");

    const auto pair = projectionOf("aaa", projectionGraph({"aaa", "bbb"}, {{"aaa", "bbb"}, {"bbb", "aaa"}}));
    EXPECT_EQ(projectionIDs(pair.directDependencies), ProjectionIDs{"bbb"});
    // The walk from aaa goes to bbb and back. The start is left out and bbb is already direct, so
    // nothing remains, while bbb still counts as a dependent in the next check.
    EXPECT_TRUE(pair.transitiveDependencies.empty());
    EXPECT_EQ(projectionIDs(pair.reverseImpact), ProjectionIDs{"bbb"});
    EXPECT_EQ(pair.cycleStableIDs, (ProjectionIDs{"aaa", "bbb"}));
    // The cycle is reported, but the gate stays "not_requested" because no action was asked for.
    // Blocking findings and the gate are separate results.
    EXPECT_EQ(pair.destructiveActionGate, "not_requested");

    // A cycle among dependents blocks; one among unrelated nodes does not.
    const auto dependents =
        projectionOf("aaa", projectionGraph({"aaa", "bbb", "ccc"}, {{"bbb", "aaa"}, {"ccc", "bbb"}, {"bbb", "ccc"}}));
    // The selected aaa lies on no cycle itself, so it is missing from the list; bbb and ccc are
    // found because they are in its reverse impact.
    EXPECT_EQ(dependents.cycleStableIDs, (ProjectionIDs{"bbb", "ccc"}));
    const auto unrelated = projectionOf(
        "aaa", projectionGraph({"aaa", "bbb", "xxx", "yyy"}, {{"aaa", "bbb"}, {"xxx", "yyy"}, {"yyy", "xxx"}}),
        "retire");
    EXPECT_TRUE(unrelated.cycleStableIDs.empty());
    EXPECT_EQ(unrelated.destructiveActionGate, "allow");

    // Two equal unknown edges on a dependent count twice; on an unrelated node not at all.
    const auto onDependent =
        projectionOf("aaa", projectionGraph({"aaa", "bbb"}, {{"bbb", "aaa"}}, {"bbb", "bbb"}), "relation_mutation");
    EXPECT_EQ(onDependent.unknownDependencyCount, 2);
    // The count keeps both records, while the reason is named once however many unknown edges
    // there are.
    EXPECT_EQ(onDependent.blockReasons, ProjectionIDs{"unknown_dependency"});
    EXPECT_EQ(onDependent.destructiveActionGate, "block");
    const auto onUnrelated = projectionOf("aaa", projectionGraph({"aaa", "zzz"}, {}, {"zzz", "zzz"}));
    EXPECT_EQ(onUnrelated.unknownDependencyCount, 0);
    EXPECT_EQ(onUnrelated.status, "impact_visible");

    const auto both = projectionOf("aaa", projectionGraph({"aaa"}, {{"aaa", "aaa"}}, {"aaa"}));
    // The order of the reasons is fixed, unknown dependency before cycle, and this comparison
    // depends on it.
    EXPECT_EQ(both.blockReasons, (ProjectionIDs{"unknown_dependency", "dependency_cycle"}));
}

TEST(NativeAgentDependencyImpactProjection, RefusesBadGraphs) {
    // Each syllable takes three bytes in UTF-8, so this label is 480 bytes long. Its acceptance
    // below shows that the limit of 160 does not count bytes.
    const std::string hangul160 = [] {
        std::string text;
        for (int i = 0; i < 160; ++i)
            text += "\xED\x95\x9C"; // U+D55C
        return text;
    }();
    const auto label = [](int count) { return std::string(static_cast<std::size_t>(count), 'x'); };
    // Each letter is two code points and three bytes, so accented(160) holds 320 code points in
    // 480 bytes and still has to fit the limit.
    const auto accented = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "e\xCC\x81"; // U+0065 U+0301
        return text;
    };
    const struct {
        const char* name;
        std::function<void(ProjectionGraph&)> change;
        // An empty value means the changed graph must be accepted; those rows sit next to refused
        // ones to pin the limit from both sides.
        std::optional<ProjectionCase> expected;
    } rows[] = {
        {"no nodes", [](ProjectionGraph& g) { g = {}; }, ProjectionCase::invalidGraph},
        {"relation in another case", [](ProjectionGraph& g) { g.edges[0].relation = "Depends_on"; },
         ProjectionCase::invalidGraph},
        {"relation with a hyphen", [](ProjectionGraph& g) { g.edges[0].relation = "depends-on"; },
         ProjectionCase::invalidGraph},
        {"repeated id", [](ProjectionGraph& g) { g.nodes.push_back(g.nodes[1]); }, ProjectionCase::invalidGraph},
        {"empty label", [](ProjectionGraph& g) { g.nodes[1].displayLabel.clear(); }, ProjectionCase::invalidGraph},
        {"161 characters", [&](ProjectionGraph& g) { g.nodes[1].displayLabel = label(161); },
         ProjectionCase::invalidGraph},
        {"160 characters", [&](ProjectionGraph& g) { g.nodes[1].displayLabel = label(160); }, std::nullopt},
        {"160 Hangul syllables", [&](ProjectionGraph& g) { g.nodes[1].displayLabel = hangul160; }, std::nullopt},
        {"161 Hangul syllables", [&](ProjectionGraph& g) { g.nodes[1].displayLabel = hangul160 + "\xED\x95\x9C"; },
         ProjectionCase::invalidGraph},
        // Counted in graphemes: "e" with a combining acute accent is one, though two code points.
        {"160 accented letters", [&](ProjectionGraph& g) { g.nodes[1].displayLabel = accented(160); }, std::nullopt},
        {"161 accented letters", [&](ProjectionGraph& g) { g.nodes[1].displayLabel = accented(161); },
         ProjectionCase::invalidGraph},
        {"unknown kind", [](ProjectionGraph& g) { g.nodes[1].kind = "plugin"; }, ProjectionCase::invalidGraph},
        {"invalid node id", [](ProjectionGraph& g) { g.nodes[1].stableID = "Bbb"; }, ProjectionCase::invalidGraph},
        {"edge to a missing node", [](ProjectionGraph& g) { g.edges[0].toStableID = "zzz"; },
         ProjectionCase::invalidGraph},
        {"unknown edge on a missing node",
         [](ProjectionGraph& g) {
             // An unknown edge has no known far end, but the node it hangs on must still be in the
             // graph.
             g.unknownEdges = {{"zzz", "inbound", "unavailable_snapshot"}};
         },
         ProjectionCase::invalidGraph},
        {"unknown direction",
         [](ProjectionGraph& g) {
             g.unknownEdges = {{"bbb", "sideways", "unavailable_snapshot"}};
         },
         ProjectionCase::invalidGraph},
        {"unknown reason",
         [](ProjectionGraph& g) {
             g.unknownEdges = {{"bbb", "inbound", "lost"}};
         },
         ProjectionCase::invalidGraph},
        {"duplicate edges", [](ProjectionGraph& g) { g.edges.push_back(g.edges[0]); }, std::nullopt},
    };
    const ProjectionRuntime runtime;
    for (const auto& row : rows) {
        // Built anew for each row so that changes do not add up; the rows rely on nodes[1] being
        // bbb and edges[0] being aaa to bbb.
        auto graph = projectionGraph({"aaa", "bbb"}, {{"aaa", "bbb"}});
        row.change(graph);
        // The selected id and the action are valid in each row, which leaves the graph as the
        // thing being judged.
        EXPECT_EQ(projectionError([&] { (void)runtime.makeRequest("aaa", graph, "none"); }), row.expected) << row.name;
    }
    // Repeated edges are accepted and then merged, so bbb is listed once although two edges lead
    // to it.
    auto duplicates = projectionGraph({"aaa", "bbb"}, {{"aaa", "bbb"}, {"aaa", "bbb"}});
    EXPECT_EQ(projectionIDs(projectionOf("aaa", duplicates).directDependencies), ProjectionIDs{"bbb"});
}

TEST(NativeAgentDependencyImpactProjection, RefusesBadRequests) {
    const ProjectionRuntime runtime;
    const auto graph = projectionGraph({"aaa", "bbb"}, {{"aaa", "bbb"}});
    const ProjectionGraph bad = projectionGraph({"aaa", "Bad"}, {});
    // Both the selected id and the graph are wrong here, and the code tells which check comes
    // first: the form of the id, before the graph.
    EXPECT_EQ(projectionError([&] { (void)runtime.makeRequest("A", bad, "none"); }), ProjectionCase::invalidRequest);
    EXPECT_EQ(projectionError([&] { (void)runtime.makeRequest("aaa", graph, "delete"); }),
              ProjectionCase::invalidRequest);
    // The graph is checked before the action, so a request with both wrong reports the graph.
    EXPECT_EQ(projectionError([&] { (void)runtime.makeRequest("aaa", bad, "delete"); }), ProjectionCase::invalidGraph);
    // The id "zzz" is well formed but names no node, which counts as a graph error and not a
    // request error.
    EXPECT_EQ(projectionError([&] { (void)runtime.makeRequest("zzz", graph, "none"); }), ProjectionCase::invalidGraph);

    const auto request = runtime.makeRequest("aaa", graph, "retire");
    using Request = NativeAgentDependencyImpactRequest;
    // Each change spoils one field of a request that is otherwise valid. The last one uses a real
    // state, "impact_blocked", and is refused because this graph gives "impact_visible".
    const std::vector<std::function<void(Request&)>> changes = {
        [](Request& r) { r.schema = "x"; },
        [](Request& r) { r.operation = "agent.view"; },
        [](Request& r) { r.endpointPlan = "x"; },
        [](Request& r) { r.executionClass = "automatic"; },
        [](Request& r) { r.event = "x"; },
        [](Request& r) { r.stateBefore = "impact_visible"; },
        [](Request& r) { r.destructiveAction = "delete"; },
        [](Request& r) { r.stateAfter = "impact_blocked"; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Request changed = request;
        changes[i](changed);
        EXPECT_EQ(projectionError([&] { (void)runtime.project(changed, graph); }), ProjectionCase::invalidRequest)
            << "change " << i;
    }
    // Fixed values are checked before the graph is read.
    Request wrongAction = request;
    // The order differs from makeRequest: there a wrong graph hides a wrong action, here the
    // action is reported first.
    wrongAction.destructiveAction = "delete";
    EXPECT_EQ(projectionError([&] { (void)runtime.project(wrongAction, bad); }), ProjectionCase::invalidRequest);

    // A request made for one graph, projected on a graph that blocks.
    const auto blocking = projectionGraph({"aaa", "bbb"}, {{"aaa", "bbb"}, {"bbb", "aaa"}});
    // The request was made with state_after "impact_visible". The added edge back to aaa makes a
    // cycle, the analysis now gives "impact_blocked", and the mismatch is refused rather than
    // corrected.
    EXPECT_EQ(projectionError([&] { (void)runtime.project(request, blocking); }), ProjectionCase::invalidRequest);
}

TEST(NativeAgentDependencyImpactProjection, LongChainsAndRings) {
    // Large enough that a walk using one stack frame per node would risk running out of stack, so
    // the analysis has to keep its pending work elsewhere.
    constexpr int count = 200000;
    ProjectionIDs ids;
    std::vector<std::pair<std::string, std::string>> edges;
    for (int i = 0; i < count; ++i)
        ids.push_back("node" + std::to_string(i));
    for (int i = 0; i + 1 < count; ++i)
        edges.emplace_back(ids[i], ids[i + 1]);
    auto graph = projectionGraph(ids, edges);
    const auto chain = ProjectionRuntime::analyze("node0", graph);
    EXPECT_EQ(chain.direct.size(), 1u);
    // Of the 200000 nodes, node0 is the start and node1 is direct, which leaves 199998.
    EXPECT_EQ(chain.transitive.size(), static_cast<std::size_t>(count - 2));
    EXPECT_TRUE(chain.cycles.empty());
    EXPECT_FALSE(chain.blocked);

    // One edge from the last node to the first closes the chain into a ring, so this single
    // addition is what changes the result.
    graph.edges.push_back({ids.back(), ids.front(), "depends_on"});
    const auto ring = ProjectionRuntime::analyze("node0", graph);
    EXPECT_EQ(ring.cycles.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(ring.reasons, ProjectionIDs{"dependency_cycle"});
}

} // namespace
} // namespace tavrix
