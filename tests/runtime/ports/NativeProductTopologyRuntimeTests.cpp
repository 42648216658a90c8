// Product topology API: request checks, each operation's answer from the compiled catalogs and
// the JSON forms.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/ports/NativeProductTopologyRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

namespace Topology = NativeProductTopologyRuntime;
using Operation = NativeProductTopologyOperation;
using TopologyError = Topology::Error;
using JSON = nlohmann::json;

// Only the operation has to be named; the other defaults form a request that passes, so a refusal
// can be traced to the one argument a test changes. A surface of std::nullopt means that no id was
// given, which the list operations treat differently from an empty string.
NativeProductTopologyRequest productTopologyTestsRequest(Operation operation,
                                                         std::optional<std::string> surface = std::nullopt,
                                                         std::string key = "key-0001", std::string correlation = "c") {
    return NativeProductTopologyRequest(operation, "automatic_read_only", std::move(key), std::move(correlation),
                                        std::move(surface));
}

// Keys of 8 to 128 handle characters, correlations of 1 to 128; schema and class exact.
TEST(NativeProductTopologyRuntime, RequestChecks) {
    // Both length limits are probed from each side: 7 and 8 characters, then 128 and 129. Dot,
    // dash, colon and underscore are refused as the first character but allowed later, as
    // "a.b_c-d:e" shows.
    const struct {
        const char* label;
        std::string key;
        std::string correlation;
        bool passes;
    } rows[] = {
        {"key of 7", "abcdefg", "c", false},
        {"key of 8", "abcdefgh", "c", true},
        {"key of 128", std::string(128, 'k'), "c", true},
        {"key of 129", std::string(129, 'k'), "c", false},
        {"key starting with a dot", ".bcdefgh", "c", false},
        {"key starting with a dash", "-bcdefgh", "c", false},
        {"key starting with a colon", ":bcdefgh", "c", false},
        {"key starting with an underscore", "_bcdefgh", "c", false},
        {"key with a space", "abcd efgh", "c", false},
        {"key with a slash", "abcd/efgh", "c", false},
        {"key with punctuation", "a.b_c-d:e", "c", true},
        {"empty correlation", "abcdefgh", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The request is built outside the throwing check because the constructor accepts
        // malformed values; it is execute that refuses them. mcpConnector needs no surface id, so
        // only the key or the correlation can decide the outcome.
        const NativeProductTopologyRequest asked =
            productTopologyTestsRequest(Operation::mcpConnector, std::nullopt, row.key, row.correlation);
        if (row.passes) {
            // The key must come back unchanged, so a truncated or normalised key fails here just
            // as a refused one does.
            EXPECT_EQ(Topology::execute(asked).idempotency_key, row.key);
        } else {
            EXPECT_THROW_CASE((void)Topology::execute(asked), TopologyError::invalidRequest);
        }
    }
    // The helper passes no schema, so the field is overwritten after construction. Key and
    // correlation stay valid, which leaves the exact schema comparison as the only reason to
    // refuse "v2".
    NativeProductTopologyRequest otherSchema = productTopologyTestsRequest(Operation::mcpConnector);
    otherSchema.schema = "tavrix.native_product_topology_api.v2";
    EXPECT_THROW_CASE((void)Topology::execute(otherSchema), TopologyError::invalidRequest);
    NativeProductTopologyRequest otherClass = productTopologyTestsRequest(Operation::mcpConnector);
    // Another class is refused outright, not replaced by the read-only one.
    otherClass.execution_class = "manual";
    EXPECT_THROW_CASE((void)Topology::execute(otherClass), TopologyError::invalidRequest);
}

// Each status operation answers with its row; the response status is the operation's own.
TEST(NativeProductTopologyRuntime, StatusOperations) {
    // The status belongs to the response and the row is the id of the one catalog entry it
    // carries. They are listed apart because that entry has a status of its own.
    const struct {
        Operation operation;
        const char* status;
        const char* row;
    } rows[] = {
        {Operation::projectAbsorption, "native_unavailable", "project_absorption"},
        {Operation::hostRuntimeRegistry, "metadata_only", "host_runtime_registry"},
        {Operation::localHelperStatus, "retired_unbound", "local_helper"},
        {Operation::runtimeAuthority, "compiled_authority_boundary", "runtime_authority"},
        {Operation::mcpConnector, "catalogued_unbound", "mcp_connector"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        // A surface id is ignored here, even a malformed one.
        const NativeProductTopologyResponse response =
            Topology::execute(productTopologyTestsRequest(row.operation, "#"));
        EXPECT_EQ(response.status, row.status);
        // A missing surface ends the test here, before the optional is dereferenced, and the
        // operations left in the table are then skipped.
        ASSERT_TRUE(response.surface.has_value());
        EXPECT_EQ(response.surface->id(), row.row);
        EXPECT_EQ(response.surface->source_kind, "compiled_catalog");
        // An answer with one row leaves the list unset, which differs from an empty list.
        EXPECT_FALSE(response.surfaces.has_value());
    }
    const NativeProductTopologyResponse helper =
        Topology::execute(productTopologyTestsRequest(Operation::localHelperStatus));
    // The two statuses differ here: the response says "retired_unbound", while its row says
    // "retired" and gives the reason.
    EXPECT_EQ(helper.surface->status, "retired");
    EXPECT_EQ(helper.surface->blocked_reason, "local helper transport is intentionally retired from this operation");
    const JSON encoded = helper.json();
    // An unset list is left out of the JSON, not written as null or as an empty array.
    EXPECT_FALSE(encoded.contains("surfaces"));
    EXPECT_EQ(encoded["surface"]["blocked_reason"],
              "local helper transport is intentionally retired from this operation");

    // This operation returns the whole catalog, five rows, as many as the table above has
    // operations.
    const NativeProductTopologyResponse all = Topology::execute(productTopologyTestsRequest(Operation::topologyStatus));
    EXPECT_EQ(all.status, "compiled_catalog_listed");
    ASSERT_EQ(all.surfaces->size(), 5U);
    // The first row is pinned by its text, so moving it fails here as well as rewording it.
    EXPECT_EQ(all.surfaces->front().summary,
              "The compiled macOS runtime does not read an attached checkout or infer child-project absorption.");
    // An empty string still counts as a given id and is refused here, whereas the operations above
    // ignore even "#".
    EXPECT_THROW_CASE((void)Topology::execute(productTopologyTestsRequest(Operation::topologyStatus, "")),
                      TopologyError::invalidRequest);
}

// Scenes: listed without a surface id, found by their exact id.
TEST(NativeProductTopologyRuntime, Scenes) {
    const NativeProductTopologyResponse run =
        Topology::execute(productTopologyTestsRequest(Operation::surfacesDetail, "run"));
    EXPECT_EQ(run.status, "compiled_scene_catalog_detail");
    EXPECT_EQ(run.surface->title, "실행");
    EXPECT_EQ(run.surface->summary, "사용자가 고른 로컬 실행 경로의 작업 수명주기를 봅니다.");
    EXPECT_EQ(run.surface->source_kind, "compiled_scene_catalog");
    // "ru" is refused as a malformed request and not as an unknown scene, so the form of an id is
    // checked before the catalog is searched. It also shows that the beginning of "run" finds
    // nothing.
    EXPECT_THROW_CASE((void)Topology::execute(productTopologyTestsRequest(Operation::surfacesDetail, "ru")),
                      TopologyError::invalidRequest);
    EXPECT_THROW_CASE((void)Topology::execute(productTopologyTestsRequest(Operation::surfacesDetail)),
                      TopologyError::invalidRequest);
    // "Today" is well formed, so it reaches the search and fails there: the catalog holds "today"
    // and case matters.
    EXPECT_THROW_CASE((void)Topology::execute(productTopologyTestsRequest(Operation::surfacesDetail, "Today")),
                      TopologyError::surfaceNotFound);
    // This id names a row of the topology catalog. Scenes are looked up in their own catalog only,
    // so it is not found here.
    EXPECT_THROW_CASE(
        (void)Topology::execute(productTopologyTestsRequest(Operation::surfacesDetail, "project_absorption")),
        TopologyError::surfaceNotFound);

    const NativeProductTopologyResponse list = Topology::execute(productTopologyTestsRequest(Operation::surfacesList));
    EXPECT_EQ(list.status, "compiled_scene_catalog_listed");
    std::vector<std::string> ids;
    for (const NativeProductTopologySurface& scene : *list.surfaces) {
        ids.push_back(scene.surface_id);
    }
    // Comparing whole vectors fixes the order of the scenes as well as their number and ids.
    EXPECT_EQ(ids, (std::vector<std::string>{"today", "request", "run", "watch", "approve", "connect", "improve",
                                             "inspect"}));
    const JSON encoded = list.json();
    EXPECT_FALSE(encoded.contains("surface"));
    for (const JSON& scene : encoded["surfaces"]) {
        // Scenes carry no blocked reason, and the key is absent instead of null.
        EXPECT_FALSE(scene.contains("blocked_reason"));
    }
    EXPECT_THROW_CASE((void)Topology::execute(productTopologyTestsRequest(Operation::surfacesList, "")),
                      TopologyError::invalidRequest);
}

// Every response states what it did not do, and the forms read back.
TEST(NativeProductTopologyRuntime, ResponseFlagsAndForms) {
    const NativeProductTopologyResponse response =
        Topology::execute(productTopologyTestsRequest(Operation::topologyStatus, std::nullopt, "key-0001", "corr-1"));
    EXPECT_EQ(response.schema, "tavrix.native_product_topology_api.v1");
    EXPECT_EQ(response.execution_class, "automatic_read_only");
    EXPECT_EQ(response.correlation_id, "corr-1");
    // The response must carry the default boundary unchanged, so altering a default member without
    // the response, or the reverse, fails here.
    EXPECT_EQ(response.claim_boundary, NativeProductTopologyClaimBoundary{});
    const JSON encoded = response.json();
    EXPECT_EQ(encoded["claim_boundary"]["compiled_catalog_only"], true);
    for (const char* flag : {"network_called", "credential_accessed", "provider_called", "process_started",
                             "upstream_mutated", "legacy_sidecar_fallback", "localhost_url_used"}) {
        // The flags are written out as false, so a reader need not infer them from a missing key.
        EXPECT_EQ(encoded[flag], false) << flag;
    }
    EXPECT_EQ(encoded["operation"], "product.topology.status");
    // The round trip compares whole responses, so a field lost in either direction is noticed if
    // it takes part in equality.
    EXPECT_EQ(NativeProductTopologyResponse::fromJSON(encoded), response);

    const NativeProductTopologyRequest asked = productTopologyTestsRequest(Operation::surfacesDetail, "run");
    // This request carries a surface id, so the optional field is covered by the round trip too.
    EXPECT_EQ(NativeProductTopologyRequest::fromJSON(asked.json()), asked);
    JSON unknown = asked.json();
    unknown["operation"] = "surfaces.delete";
    // An unknown operation name fails while decoding, with the decoder's error, before execute
    // could report one of its own.
    EXPECT_THROW_CASE((void)NativeProductTopologyRequest::fromJSON(unknown), JSONDecodingError::dataCorrupted);
    // Eight is the sum of the five single-row operations, the topology status, the scene list and
    // the scene detail. A new operation changes this count.
    EXPECT_EQ(allProductTopologyOperations().size(), 8U);
    EXPECT_EQ(productTopologyOperation("surfaces.detail"), Operation::surfacesDetail);
}

} // namespace
} // namespace tavrix
