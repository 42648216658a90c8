#pragma once
// Read-only answers about the product's own topology from two catalogs compiled into the runtime:
// five product surfaces (project absorption, host runtime registry, local helper, runtime
// authority, MCP connector) and the eight scenes of the native application. One typed request in,
// one response out ("tavrix.native_product_topology_api.v1"); nothing is read, started, called or
// changed, and every response says so in its effect flags and claim boundary.
//
// JSON forms: the fields' names are their keys; decoding needs every non-optional key, ignores
// unknown ones and takes a missing or null optional as absent; encoding leaves absent optionals
// out. Pure; the catalogs are constant.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class NativeProductTopologyOperation {
    topologyStatus,
    projectAbsorption,
    hostRuntimeRegistry,
    localHelperStatus,
    runtimeAuthority,
    mcpConnector,
    surfacesList,
    surfacesDetail,
};
// "product.topology.status", "project.absorption.status", ... "surfaces.detail".
[[nodiscard]] std::string_view rawValue(NativeProductTopologyOperation operation) noexcept;
// Nothing for a text that names no operation.
[[nodiscard]] std::optional<NativeProductTopologyOperation> productTopologyOperation(std::string_view raw) noexcept;
// Every operation, in declaration order.
[[nodiscard]] const std::vector<NativeProductTopologyOperation>& allProductTopologyOperations();

struct NativeProductTopologyRequest {
    std::string schema = "tavrix.native_product_topology_api.v1";
    NativeProductTopologyOperation operation = NativeProductTopologyOperation::topologyStatus;
    std::string execution_class;
    std::string idempotency_key;
    std::string correlation_id;
    std::optional<std::string> surface_id;

    // Fills `schema` itself.
    NativeProductTopologyRequest(NativeProductTopologyOperation operation, std::string execution_class,
                                 std::string idempotency_key, std::string correlation_id,
                                 std::optional<std::string> surface_id = std::nullopt);

    [[nodiscard]] nlohmann::json json() const;
    // JSONDecodingError for a missing key, a wrong type or a text that names no operation.
    [[nodiscard]] static NativeProductTopologyRequest fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeProductTopologyRequest&, const NativeProductTopologyRequest&) = default;
};

struct NativeProductTopologySurface {
    std::string surface_id;
    std::string title;
    std::string kind;
    std::string status;
    std::string binding_state;
    std::string authority;
    std::string summary;
    std::optional<std::string> blocked_reason;
    std::string source_kind;

    [[nodiscard]] const std::string& id() const noexcept { return surface_id; }
    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeProductTopologySurface fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeProductTopologySurface&, const NativeProductTopologySurface&) = default;
};

struct NativeProductTopologyClaimBoundary {
    bool compiled_catalog_only = true;
    bool attached_checkout_read = false;
    bool localhost_url_used = false;
    bool network_called = false;
    bool credential_accessed = false;
    bool provider_called = false;
    bool process_started = false;
    bool upstream_mutated = false;
    bool external_adapter_bound = false;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeProductTopologyClaimBoundary fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeProductTopologyClaimBoundary&,
                           const NativeProductTopologyClaimBoundary&) = default;
};

struct NativeProductTopologyResponse {
    std::string schema;
    NativeProductTopologyOperation operation = NativeProductTopologyOperation::topologyStatus;
    std::string execution_class;
    std::string status;
    std::string idempotency_key;
    std::string correlation_id;
    std::optional<std::vector<NativeProductTopologySurface>> surfaces;
    std::optional<NativeProductTopologySurface> surface;
    bool network_called = false;
    bool credential_accessed = false;
    bool provider_called = false;
    bool process_started = false;
    bool upstream_mutated = false;
    bool legacy_sidecar_fallback = false;
    bool localhost_url_used = false;
    NativeProductTopologyClaimBoundary claim_boundary;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeProductTopologyResponse fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeProductTopologyResponse&, const NativeProductTopologyResponse&) = default;
};

namespace NativeProductTopologyRuntime {

TAVRIX_ERROR_CASES(Error, invalidRequest, surfaceNotFound)

inline constexpr std::string_view schema = "tavrix.native_product_topology_api.v1";

// The answer from the compiled catalogs: invalidRequest for a wrong schema or execution class, a
// key or correlation that breaks the handle rule ("^[A-Za-z0-9][A-Za-z0-9._:-]*$", 8 or 1 to 128
// characters), or a surface id where none belongs or missing where one does; surfaceNotFound for
// a well-formed id that names no scene.
[[nodiscard]] NativeProductTopologyResponse execute(const NativeProductTopologyRequest& request);

} // namespace NativeProductTopologyRuntime
} // namespace tavrix
