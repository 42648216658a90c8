// Dependency-impact walks and documents: the stable-id rule, the id ordering, reach, node mapping,
// cycle membership (a long ring included), and reading, writing and equality of the documents.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/verification/NativeAgentDependencyImpactRuntime.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

using ImpactRuntime = NativeAgentDependencyImpactRuntime;
using Ids = std::vector<std::string>;
using JSON = nlohmann::json;

// Repeated edges stay repeated, so {a, b} given twice stores b twice under a. An id that is only a
// target gets no key, and the walks must treat a missing key as having no edges.
ImpactRuntime::Adjacency impactAdjacency(const std::vector<std::pair<std::string, std::string>>& edges) {
    ImpactRuntime::Adjacency adjacency;
    for (const auto& [from, to] : edges)
        adjacency[from].push_back(to);
    return adjacency;
}

// sidecar_removable is the one flag set to true, so a reader that mixed it up with a neighbouring
// flag would be noticed.
JSON impactNoEffectJSON() {
    return {{"persistent_state_written", false},     {"receipt_ledger_written", false}, {"network_called", false},
            {"credential_accessed", false},          {"provider_called", false},        {"process_started", false},
            {"native_slot_written", false},          {"registry_written", false},       {"upstream_mutated", false},
            {"legacy_sidecar_fallback_used", false}, {"sidecar_removable", true}};
}

// The values have the right shape but do not come from a real projection: the status is "ok", and
// the request says "impact_visible" while the response says "impact_blocked". Reading accepts this
// because it checks keys and types, not whether the parts agree.
JSON impactPacketJSON() {
    const JSON node = {{"stable_id", "agent.alpha"}, {"display_label", "Alpha"}, {"kind", "agent"}};
    const JSON tool = {{"stable_id", "tool.beta"}, {"display_label", "Beta"}, {"kind", "tool"}};
    // Empty lists are written as JSON::array() because empty braces would not produce an array,
    // and the reader refuses other types for a list.
    return {
        {"request",
         {{"schema", "tavrix.agent_dependency_impact.v1"},
          {"operation", "agent.impact"},
          {"endpoint_plan", "native: agent dependency impact projection"},
          {"execution_class", "explicit_user_read_only"},
          {"selected_stable_id", "agent.alpha"},
          {"destructive_action", "none"},
          {"event", "agent.impact_viewed"},
          {"state_before", "impact_unknown"},
          {"state_after", "impact_visible"}}},
        {"graph",
         {{"nodes", {node, tool}},
          {"edges", {{{"from_stable_id", "agent.alpha"}, {"to_stable_id", "tool.beta"}, {"relation", "depends_on"}}}},
          {"unknown_edges",
           {{{"from_stable_id", "tool.beta"}, {"direction", "outbound"}, {"reason", "unresolved_reference"}}}}}},
        {"response",
         {{"schema", "tavrix.agent_dependency_impact.v1"},
          {"operation", "agent.impact"},
          {"status", "ok"},
          {"event", "agent.impact_viewed"},
          {"selected_stable_id", "agent.alpha"},
          {"state_before", "impact_unknown"},
          {"state_after", "impact_blocked"},
          {"direct_dependencies", {tool}},
          {"transitive_dependencies", JSON::array()},
          {"reverse_impact", JSON::array()},
          {"cycle_stable_ids", JSON::array()},
          {"unknown_dependency_count", 1},
          {"dependency_confidence", "unknown"},
          {"destructive_action_gate", "not_requested"},
          {"block_reasons", {"unknown_dependency"}},
          {"no_effect", impactNoEffectJSON()}}}};
}

// Catches the decoding error alone. An exception of the JSON library that got past the reader
// would escape from here and fail the test, so this also pins the error type callers can expect.
template <class Read>
bool impactReadFails(Read read) {
    try {
        read();
        return false;
    } catch (const Error<JSONDecodingError>&) {
        return true;
    }
}

// The rows sit on both sides of each limit: 3 to 128 characters, starting with a lower-case ASCII
// letter, then lower-case letters, digits and the marks _ . : and -. A digit is fine later on but
// not in first place, and an accented letter is refused because it lies outside ASCII.
TEST(NativeAgentDependencyImpactRuntime, StableIDRule) {
    const struct {
        std::string id;
        bool valid;
    } rows[] = {
        {"abc", true},
        {"a_b.c:d-e9", true},
        {std::string(128, 'a'), true},
        {"ab", false},
        {std::string(129, 'a'), false},
        {"1abc", false},
        {"Abc", false},
        {"ab c", false},
        {"ab/c", false},
        {"ab\xC3\xA9", false},
        {"abC", false},
        {"ab+c", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ImpactRuntime::isValidStableID(row.id), row.valid) << row.id;
}

TEST(NativeAgentDependencyImpactRuntime, SortedOrdersLowerCasedTextsStably) {
    // Digits are compared as characters, not as numbers: "a10" comes before "a9" because '1' is
    // less than '9'.
    EXPECT_EQ(ImpactRuntime::sorted({"b", "a10", "a9"}), (Ids{"a10", "a9", "b"}));
    EXPECT_EQ(ImpactRuntime::sorted({}), Ids{});
    // Upper case sorts as lower case; texts equal after lower-casing keep their incoming order.
    EXPECT_EQ(ImpactRuntime::sorted({"b", "B", "A", "a"}), (Ids{"A", "a", "b", "B"}));
}

// The start never appears in its own result, even when a cycle leads back to it. Each other id
// appears once and the result is sorted: the diamond stores c before b under a, yet b comes first.
// Edges are followed forwards only, so x, which points at a, is missing from the chain row.
TEST(NativeAgentDependencyImpactRuntime, Reach) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edges;
        Ids expected;
    } rows[] = {
        {"no entry", {{"b", "c"}}, {}},
        {"two-cycle", {{"a", "b"}, {"b", "a"}}, {"b"}},
        {"self edge", {{"a", "a"}}, {}},
        {"repeated edge", {{"a", "b"}, {"a", "b"}}, {"b"}},
        {"diamond", {{"a", "c"}, {"a", "b"}, {"b", "d"}, {"c", "d"}}, {"b", "c", "d"}},
        {"chain", {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"x", "a"}}, {"b", "c", "d"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ImpactRuntime::reach("a", impactAdjacency(row.edges)), row.expected) << row.name;
    }
}

TEST(NativeAgentDependencyImpactRuntime, DirectedCycleNodes) {
    // Holds more ids than some rows use; an included id without edges adds nothing to the result.
    const ImpactRuntime::IncludedSet all = {"a", "b", "c", "d", "e", "f", "x"};
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edges;
        // Limits the search to these ids. With a and b included, the cycle from a through x and
        // back is not found, because x is outside the set.
        ImpactRuntime::IncludedSet included;
        // Members of separate cycles are merged into one sorted list, with nothing to show which
        // cycle an id belongs to. In the nested row, a, b and c are linked by two loops sharing b,
        // while d is listed only for its self edge. A tail such as d in the first row is left out.
        Ids expected;
    } rows[] = {
        {"cycle with a tail", {{"a", "b"}, {"b", "c"}, {"c", "a"}, {"c", "d"}}, all, {"a", "b", "c"}},
        {"self edge", {{"a", "a"}}, all, {"a"}},
        {"lone node", {}, {"a"}, {}},
        {"two cycles merged", {{"e", "f"}, {"f", "e"}, {"b", "a"}, {"a", "b"}, {"c", "d"}}, all, {"a", "b", "e", "f"}},
        {"cycle through an outside id", {{"a", "x"}, {"x", "a"}}, {"a", "b"}, {}},
        {"repeated edges", {{"a", "b"}, {"a", "b"}}, all, {}},
        {"nested loops",
         {{"a", "b"}, {"b", "a"}, {"b", "c"}, {"c", "b"}, {"c", "d"}, {"d", "d"}},
         all,
         {"a", "b", "c", "d"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ImpactRuntime::directedCycleNodes(impactAdjacency(row.edges), row.included), row.expected)
            << row.name;
    }
}

// A ring longer than any call stack could follow one frame per id.
TEST(NativeAgentDependencyImpactRuntime, LongRing) {
    constexpr int count = 200000;
    ImpactRuntime::Adjacency adjacency;
    ImpactRuntime::IncludedSet included;
    const auto name = [](int i) { return "n" + std::to_string(i); };
    for (int i = 0; i < count; ++i) {
        // The remainder closes the ring: the last id, n199999, points back to n0.
        adjacency[name(i)].push_back(name((i + 1) % count));
        included.insert(name(i));
    }
    const Ids reached = ImpactRuntime::reach(name(0), adjacency);
    // One less than the ring, since the start is left out although the walk comes back to it.
    ASSERT_EQ(reached.size(), static_cast<std::size_t>(count - 1));
    EXPECT_EQ(std::find(reached.begin(), reached.end(), name(0)), reached.end());
    const Ids cycle = ImpactRuntime::directedCycleNodes(adjacency, included);
    ASSERT_EQ(cycle.size(), static_cast<std::size_t>(count));
    // Plain string order agrees with the runtime's own ordering here because the ids contain no
    // upper-case letters; n10 comes before n9 in both.
    EXPECT_TRUE(std::is_sorted(cycle.begin(), cycle.end()));
}

// The mapping does not sort, so callers must pass ids already in the order they want shown. An id
// without a record fails the whole call: alpha is found, gamma is not, and no partial list comes
// back.
TEST(NativeAgentDependencyImpactRuntime, NodesFollowTheGivenOrder) {
    const NativeAgentDependencyImpactSafeNode alpha{"alpha", "Alpha", "agent"};
    const NativeAgentDependencyImpactSafeNode beta{"beta", "Beta", "tool"};
    const ImpactRuntime::NodeIndex index = {{"alpha", alpha}, {"beta", beta}};
    EXPECT_TRUE(ImpactRuntime::nodes({}, index).empty());
    EXPECT_EQ(ImpactRuntime::nodes({"beta", "alpha"}, index),
              (std::vector<NativeAgentDependencyImpactSafeNode>{beta, alpha}));
    try {
        (void)ImpactRuntime::nodes({"alpha", "gamma"}, index);
        ADD_FAILURE() << "an id without a record was mapped";
    } catch (const Error<NativeAgentDependencyImpactError>& error) {
        EXPECT_EQ(error.code(), NativeAgentDependencyImpactError::invalidGraph);
    }
}

TEST(NativeAgentDependencyImpactRuntime, PacketRoundTripsAndIgnoresExtraKeys) {
    JSON document = impactPacketJSON();
    // Unknown keys are added at three depths, the packet, an edge and the flags, since each
    // document is read by its own code.
    document["extra"] = 1;
    document["graph"]["edges"][0]["note"] = "ignored";
    document["response"]["no_effect"]["other_flag"] = true;
    const auto packet = NativeAgentDependencyImpactPacket::fromJSON(document);
    EXPECT_EQ(packet.graph.edges.at(0).toStableID, "tool.beta");
    EXPECT_EQ(packet.response.unknownDependencyCount, 1);
    EXPECT_TRUE(packet.response.noEffect.sidecarRemovable);
    EXPECT_FALSE(packet.response.noEffect.networkCalled);
    EXPECT_EQ(NativeAgentDependencyImpactPacket::fromJSON(packet.json()), packet);
    // Comparing with an untouched fixture shows that the extra keys were dropped on reading and
    // are not written back, and that each known key keeps its name and value.
    EXPECT_EQ(packet.json(), impactPacketJSON());

    // A graph without nodes can be read, although makeRequest refuses it. Reading settles the
    // shape, and the graph rules are applied later.
    JSON emptyGraph = impactPacketJSON()["graph"];
    emptyGraph["nodes"] = JSON::array();
    EXPECT_TRUE(NativeAgentDependencyImpactGraph::fromJSON(emptyGraph).nodes.empty());
}

// Each row damages one place in a fresh fixture, so the refusal can be traced to that place. The
// lambdas run at once and leave the finished document in the row.
TEST(NativeAgentDependencyImpactRuntime, ReadingRefusesMissingAndMistypedKeys) {
    const struct {
        const char* name;
        JSON document;
    } rows[] = {
        {"edge without relation",
         [] {
             JSON d = impactPacketJSON();
             d["graph"]["edges"][0].erase("relation");
             return d;
         }()},
        {"fractional count",
         [] {
             JSON d = impactPacketJSON();
             // A fraction is refused, not rounded to 1 or 2.
             d["response"]["unknown_dependency_count"] = 1.5;
             return d;
         }()},
        {"count beyond 64 bits",
         [] {
             JSON d = impactPacketJSON();
             // This is the largest unsigned 64-bit value, above the signed maximum of
             // 9223372036854775807. It must be refused, as a plain conversion to a signed 64-bit
             // number would turn it into -1.
             d["response"]["unknown_dependency_count"] = 18446744073709551615ULL;
             return d;
         }()},
        {"no_effect lacking a flag",
         [] {
             JSON d = impactPacketJSON();
             // A missing flag is an error and is not read as false, which would claim that
             // something did not happen without any record of it.
             d["response"]["no_effect"].erase("upstream_mutated");
             return d;
         }()},
        {"null text",
         [] {
             JSON d = impactPacketJSON();
             // A null is not taken as an empty text, even though the key is present.
             d["request"]["event"] = nullptr;
             return d;
         }()},
        {"nodes not an array",
         [] {
             JSON d = impactPacketJSON();
             // Even an empty object is refused, so a wrong container is not mistaken for an empty
             // list.
             d["graph"]["nodes"] = JSON::object();
             return d;
         }()},
        {"number for a label",
         [] {
             JSON d = impactPacketJSON();
             d["graph"]["nodes"][0]["display_label"] = 7;
             return d;
         }()},
        {"cycle ids holding a number",
         [] {
             JSON d = impactPacketJSON();
             // The container is a proper array here, so the refusal shows that the elements are
             // checked too.
             d["response"]["cycle_stable_ids"] = {1};
             return d;
         }()},
        {"missing response",
         [] {
             JSON d = impactPacketJSON();
             d.erase("response");
             return d;
         }()},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(impactReadFails([&] { (void)NativeAgentDependencyImpactPacket::fromJSON(row.document); }))
            << row.name;
    }
    EXPECT_TRUE(impactReadFails([] { (void)NativeAgentDependencyImpactGraph::fromJSON(JSON::array()); }));
}

// Equality does not compare bytes: U+00E9 and "e" followed by U+0301 are the same text in Unicode
// terms, and the two nodes are equal in id and label. Comparing does not validate either, as
// neither id would pass the stable-id rule.
TEST(NativeAgentDependencyImpactRuntime, TextsCompareByCanonicalEquivalence) {
    const NativeAgentDependencyImpactSafeNode composed{"caf\xC3\xA9", "Caf\xC3\xA9", "agent"};
    const NativeAgentDependencyImpactSafeNode decomposed{"cafe\xCC\x81", "Cafe\xCC\x81", "agent"};
    EXPECT_EQ(composed, decomposed);
    // Equivalence does not drop accents, so "cafe" remains a different text.
    EXPECT_NE(composed, (NativeAgentDependencyImpactSafeNode{"cafe", "Cafe", "agent"}));
    auto response = NativeAgentDependencyImpactResponse::fromJSON(impactPacketJSON()["response"]);
    auto other = response;
    // The fixture already holds the first reason, so the added second one is the whole difference.
    other.blockReasons = {"unknown_dependency", "dependency_cycle"};
    EXPECT_NE(response, other);
    other = response;
    // A single flag inside the nested no-effect record is enough to make two responses unequal.
    other.noEffect.processStarted = true;
    EXPECT_NE(response, other);
}

} // namespace
} // namespace tavrix
