/*
 * Answers topology queries from two tables compiled into the program, one of product areas and one
 * of app scenes. A request is decoded, checked by execute() and answered with either a whole table
 * or a single row, copied into the response. Decoding checks presence, type and the operation
 * name; the rules on schema, execution class and handles belong to execute(), which must therefore
 * also see decoded requests. The operation name table serves both directions of the text
 * conversion, so encoding and decoding cannot drift apart. The tables are built on first use and
 * never changed afterwards.
 */
#include "runtime/ports/NativeProductTopologyRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <array>

namespace tavrix {

namespace {

using ProductTopologyOperation = NativeProductTopologyOperation;

// A new operation needs a row here and a larger array size. With the size raised but no row added,
// the spare entry would be value-initialized with an empty name; with neither, rawValue() returns
// an empty view for the operation. Row order is also the order of allProductTopologyOperations().
constexpr std::array<std::pair<ProductTopologyOperation, std::string_view>, 8> operationNames = {{
    {ProductTopologyOperation::topologyStatus, "product.topology.status"},
    {ProductTopologyOperation::projectAbsorption, "project.absorption.status"},
    {ProductTopologyOperation::hostRuntimeRegistry, "host.runtime.registry"},
    {ProductTopologyOperation::localHelperStatus, "local.helper.status"},
    {ProductTopologyOperation::runtimeAuthority, "runtime.authority.status"},
    {ProductTopologyOperation::mcpConnector, "mcp.connector.status"},
    {ProductTopologyOperation::surfacesList, "surfaces.list"},
    {ProductTopologyOperation::surfacesDetail, "surfaces.detail"},
}};

// The row is filled by position and nearly all arguments have the same type, so two swapped
// arguments still compile. Wrapping `blocked` in a string means each product row carries a blocked
// reason, which therefore appears in its JSON.
NativeProductTopologySurface productRow(const char* id, const char* title, const char* kind, const char* status,
                                        const char* binding, const char* authority, const char* summary,
                                        const char* blocked) {
    return {id, title, kind, status, binding, authority, summary, std::string(blocked), "compiled_catalog"};
}

// Scene rows share every field except id, title and summary. Their blocked reason is empty, so the
// "blocked_reason" key is left out when they are encoded.
NativeProductTopologySurface sceneRow(const char* id, const char* title, const char* summary) {
    return {id,      title,        "native_app_scene",      "present", "in_process", "native_ui_scene",
            summary, std::nullopt, "compiled_scene_catalog"};
}

// The function-local static is initialized once, even with concurrent first callers, and
// references to its rows stay valid until program exit. surface() depends on that when it returns
// a row by reference.
const std::vector<NativeProductTopologySurface>& catalog() {
    static const std::vector<NativeProductTopologySurface> rows = {
        productRow("project_absorption", "Project absorption", "child_project_topology", "native_unavailable",
                   "not_bound", "external_state_not_read",
                   "The compiled macOS runtime does not read an attached checkout or infer child-project absorption.",
                   "requires a separately evidenced attached-state adapter"),
        productRow("host_runtime_registry", "Host runtime registry", "host_metadata", "metadata_only", "in_process",
                   "native_compiled_metadata_only",
                   "Host identities are catalogued without installation probes, host control, credential custody, or "
                   "process launch.",
                   "host adapter is not bound"),
        productRow("local_helper", "Local helper", "legacy_helper", "retired", "unbound_no_transport", "none",
                   "No localhost endpoint, helper process, or transport is used by this native topology runtime.",
                   "local helper transport is intentionally retired from this operation"),
        productRow("runtime_authority", "Runtime authority", "authority_boundary", "compiled_boundary", "in_process",
                   "native_runtime_read_only",
                   "The native runtime owns only this compiled read-only topology response; it grants no task or "
                   "provider authority.",
                   "task dispatch and host execution are outside this catalog"),
        productRow("mcp_connector", "MCP connector", "connector_catalog", "catalogued", "unbound", "none",
                   "MCP connector identity is listed without stdio launch, remote registration, OAuth, host "
                   "mutation, or provider access.",
                   "external MCP adapter is not bound"),
    };
    return rows;
}

const std::vector<NativeProductTopologySurface>& sceneCatalog() {
    static const std::vector<NativeProductTopologySurface> rows = {
        sceneRow("today", "오늘", "상황을 확인하고 다음 안전 행동으로 이동합니다."),
        sceneRow("request", "요청", "목표와 근거, 영향 경계를 정리합니다."),
        sceneRow("run", "실행", "사용자가 고른 로컬 실행 경로의 작업 수명주기를 봅니다."),
        sceneRow("watch", "관찰", "로컬 상태와 영수증을 읽습니다."),
        sceneRow("approve", "승인", "사람의 결정이 필요한 항목을 검토합니다."),
        sceneRow("connect", "연결", "설치 위치와 로그인 marker metadata를 확인합니다."),
        sceneRow("improve", "개선", "근거가 있는 개선 후보를 검토합니다."),
        sceneRow("inspect", "점검", "fixed core의 상태와 차단 이유를 확인합니다."),
    };
    return rows;
}

// One row of `catalog` by its id (only called with ids the table holds).
const NativeProductTopologySurface& surface(std::string_view id) {
    for (const NativeProductTopologySurface& row : catalog()) {
        if (row.surface_id == id) {
            return row;
        }
    }
    // A reference return needs some row, so an unmatched id falls back to the first one,
    // project_absorption. If an id were renamed in catalog() but not in execute(), that row would
    // be returned with no error, so change both together.
    return catalog().front();
}

// Accepts a handle whose length lies between `minimum` and 128 and whose characters fit the ASCII
// pattern. The count is an optional, so a value without one is refused before the dereference.
// With a minimum of 8, "run-0001" passes, "run-1" is too short, and "-run-0001" fails because the
// first character must be a letter or digit.
bool productTopologyValidHandle(std::string_view value, std::size_t minimum) {
    const auto characters = unicode::graphemeCount(value);
    return characters && *characters >= minimum && *characters <= 128 &&
           matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]*$", value);
}

void require(bool holds, NativeProductTopologyRuntime::Error error) {
    if (!holds) {
        fail(error);
    }
}

// An empty optional writes no key at all, so these members never appear as null in the output. An
// engaged but empty string is still written.
void productTopologyPutOptional(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

ProductTopologyOperation productTopologyDecodeOperation(const nlohmann::json& object) {
    const std::string raw = JSONDecoding::requiredString(object, "operation");
    const auto operation = productTopologyOperation(raw);
    if (!operation) {
        // An unknown name fails as a decoding error here, before execute() could report
        // invalidRequest. The dereference below relies on this call not returning.
        JSONDecoding::corrupted("operation", "not a topology operation");
    }
    return *operation;
}

} // namespace

// The view points into string literals, so it may be kept indefinitely. A value that is not in the
// table gives an empty view.
std::string_view rawValue(NativeProductTopologyOperation operation) noexcept {
    for (const auto& [value, name] : operationNames) {
        if (value == operation) {
            return name;
        }
    }
    return {};
}

// The match is exact and case-sensitive: "surfaces.list" gives surfacesList, while "Surfaces.List"
// gives nothing.
std::optional<NativeProductTopologyOperation> productTopologyOperation(std::string_view raw) noexcept {
    for (const auto& [value, name] : operationNames) {
        if (name == raw) {
            return value;
        }
    }
    return std::nullopt;
}

const std::vector<NativeProductTopologyOperation>& allProductTopologyOperations() {
    // The lambda runs once, to initialize the static; later calls return the same vector.
    static const std::vector<NativeProductTopologyOperation> all = [] {
        std::vector<NativeProductTopologyOperation> list;
        for (const auto& [value, name] : operationNames) {
            list.push_back(value);
        }
        return list;
    }();
    return all;
}

NativeProductTopologyRequest::NativeProductTopologyRequest(NativeProductTopologyOperation operation_,
                                                           std::string execution_class_, std::string idempotency_key_,
                                                           std::string correlation_id_,
                                                           std::optional<std::string> surface_id_)
    : operation(operation_), execution_class(std::move(execution_class_)), idempotency_key(std::move(idempotency_key_)),
      correlation_id(std::move(correlation_id_)), surface_id(std::move(surface_id_)) {}

// nlohmann::json sorts object keys by default, so the order of this initializer does not affect
// the encoded text.
nlohmann::json NativeProductTopologyRequest::json() const {
    nlohmann::json object = {{"schema", schema},
                             {"operation", rawValue(operation)},
                             {"execution_class", execution_class},
                             {"idempotency_key", idempotency_key},
                             {"correlation_id", correlation_id}};
    productTopologyPutOptional(object, "surface_id", surface_id);
    return object;
}

NativeProductTopologyRequest NativeProductTopologyRequest::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    const std::string schema = JSONDecoding::requiredString(object, "schema");
    // C++ leaves the order of constructor arguments open. When several keys are missing, which of
    // them is reported first is not fixed.
    NativeProductTopologyRequest request(
        productTopologyDecodeOperation(object), JSONDecoding::requiredString(object, "execution_class"),
        JSONDecoding::requiredString(object, "idempotency_key"), JSONDecoding::requiredString(object, "correlation_id"),
        JSONDecoding::optionalString(object, "surface_id"));
    // The constructor takes no schema, so the received one is stored afterwards, as it came.
    // execute() is where a foreign schema is refused.
    request.schema = schema;
    return request;
}

nlohmann::json NativeProductTopologySurface::json() const {
    nlohmann::json object = {
        {"surface_id", surface_id},       {"title", title},         {"kind", kind},       {"status", status},
        {"binding_state", binding_state}, {"authority", authority}, {"summary", summary}, {"source_kind", source_kind}};
    productTopologyPutOptional(object, "blocked_reason", blocked_reason);
    return object;
}

NativeProductTopologySurface NativeProductTopologySurface::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Aggregate initialization goes by position, so these entries must follow the member order of
    // the struct, with the optional blocked reason before the source kind. Braces are evaluated
    // left to right, so the first missing key in this order is the one reported.
    return NativeProductTopologySurface{
        JSONDecoding::requiredString(object, "surface_id"),    JSONDecoding::requiredString(object, "title"),
        JSONDecoding::requiredString(object, "kind"),          JSONDecoding::requiredString(object, "status"),
        JSONDecoding::requiredString(object, "binding_state"), JSONDecoding::requiredString(object, "authority"),
        JSONDecoding::requiredString(object, "summary"),       JSONDecoding::optionalString(object, "blocked_reason"),
        JSONDecoding::requiredString(object, "source_kind")};
}

nlohmann::json NativeProductTopologyClaimBoundary::json() const {
    return {{"compiled_catalog_only", compiled_catalog_only},
            {"attached_checkout_read", attached_checkout_read},
            {"localhost_url_used", localhost_url_used},
            {"network_called", network_called},
            {"credential_accessed", credential_accessed},
            {"provider_called", provider_called},
            {"process_started", process_started},
            {"upstream_mutated", upstream_mutated},
            {"external_adapter_bound", external_adapter_bound}};
}

NativeProductTopologyClaimBoundary NativeProductTopologyClaimBoundary::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Nine booleans are matched by position alone. Reordering the struct's members without these
    // lines would still compile and would attach values to the wrong claims.
    return NativeProductTopologyClaimBoundary{JSONDecoding::requiredBoolean(object, "compiled_catalog_only"),
                                              JSONDecoding::requiredBoolean(object, "attached_checkout_read"),
                                              JSONDecoding::requiredBoolean(object, "localhost_url_used"),
                                              JSONDecoding::requiredBoolean(object, "network_called"),
                                              JSONDecoding::requiredBoolean(object, "credential_accessed"),
                                              JSONDecoding::requiredBoolean(object, "provider_called"),
                                              JSONDecoding::requiredBoolean(object, "process_started"),
                                              JSONDecoding::requiredBoolean(object, "upstream_mutated"),
                                              JSONDecoding::requiredBoolean(object, "external_adapter_bound")};
}

// The envelope, the effect flags and the claim boundary are written for every response. "surfaces"
// and "surface" depend on which of the two the operation filled.
nlohmann::json NativeProductTopologyResponse::json() const {
    nlohmann::json object = {{"schema", schema},
                             {"operation", rawValue(operation)},
                             {"execution_class", execution_class},
                             {"status", status},
                             {"idempotency_key", idempotency_key},
                             {"correlation_id", correlation_id},
                             {"network_called", network_called},
                             {"credential_accessed", credential_accessed},
                             {"provider_called", provider_called},
                             {"process_started", process_started},
                             {"upstream_mutated", upstream_mutated},
                             {"legacy_sidecar_fallback", legacy_sidecar_fallback},
                             {"localhost_url_used", localhost_url_used},
                             {"claim_boundary", claim_boundary.json()}};
    if (surfaces) {
        // Starting from an explicit array makes an engaged but empty list encode as [] and not as
        // null.
        nlohmann::json list = nlohmann::json::array();
        for (const NativeProductTopologySurface& row : *surfaces) {
            list.push_back(row.json());
        }
        object["surfaces"] = std::move(list);
    }
    if (surface) {
        object["surface"] = surface->json();
    }
    return object;
}

// Rebuilds a response from its JSON by shape alone: "surfaces" and "surface" are each optional,
// and neither is compared with the operation. Any failure throws, so a partly filled response
// never reaches the caller.
NativeProductTopologyResponse NativeProductTopologyResponse::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeProductTopologyResponse response;
    response.schema = JSONDecoding::requiredString(object, "schema");
    response.operation = productTopologyDecodeOperation(object);
    response.execution_class = JSONDecoding::requiredString(object, "execution_class");
    response.status = JSONDecoding::requiredString(object, "status");
    response.idempotency_key = JSONDecoding::requiredString(object, "idempotency_key");
    response.correlation_id = JSONDecoding::requiredString(object, "correlation_id");
    if (const nlohmann::json* list = JSONDecoding::optional(object, "surfaces")) {
        if (!list->is_array()) {
            fail(JSONDecodingError::typeMismatch, "surfaces: expected an array");
        }
        // The list is engaged before the loop so that an empty array decodes to an empty list,
        // distinct from an absent key, and encodes back to [].
        response.surfaces.emplace();
        for (const nlohmann::json& row : *list) {
            response.surfaces->push_back(NativeProductTopologySurface::fromJSON(row));
        }
    }
    if (const nlohmann::json* row = JSONDecoding::optional(object, "surface")) {
        response.surface = NativeProductTopologySurface::fromJSON(*row);
    }
    // The flags are taken as the document states them, not forced to false, so a decoded response
    // repeats the sender's claims.
    response.network_called = JSONDecoding::requiredBoolean(object, "network_called");
    response.credential_accessed = JSONDecoding::requiredBoolean(object, "credential_accessed");
    response.provider_called = JSONDecoding::requiredBoolean(object, "provider_called");
    response.process_started = JSONDecoding::requiredBoolean(object, "process_started");
    response.upstream_mutated = JSONDecoding::requiredBoolean(object, "upstream_mutated");
    response.legacy_sidecar_fallback = JSONDecoding::requiredBoolean(object, "legacy_sidecar_fallback");
    response.localhost_url_used = JSONDecoding::requiredBoolean(object, "localhost_url_used");
    response.claim_boundary =
        NativeProductTopologyClaimBoundary::fromJSON(JSONDecoding::required(object, "claim_boundary"));
    return response;
}

namespace NativeProductTopologyRuntime {

// Applies the checks common to all operations first, then those of the chosen one. A request with
// a wrong schema and an unknown surface id therefore reports invalidRequest, not surfaceNotFound.
// On success exactly one of `surfaces` and `surface` is filled for the listed operations. The
// effect flags and the claim boundary are not assigned here and keep the defaults of the response
// type.
NativeProductTopologyResponse execute(const NativeProductTopologyRequest& request) {
    require(request.schema == schema, Error::invalidRequest);
    require(request.execution_class == "automatic_read_only", Error::invalidRequest);
    // The idempotency key needs at least 8 characters, while the correlation id below is accepted
    // from 1.
    require(productTopologyValidHandle(request.idempotency_key, 8), Error::invalidRequest);
    require(productTopologyValidHandle(request.correlation_id, 1), Error::invalidRequest);

    NativeProductTopologyResponse response;
    response.schema = std::string(schema);
    response.operation = request.operation;
    response.execution_class = request.execution_class;
    response.idempotency_key = request.idempotency_key;
    response.correlation_id = request.correlation_id;
    switch (request.operation) {
    case ProductTopologyOperation::topologyStatus:
        // A listing takes no selector: any surface_id, even an empty string, is refused instead of
        // being ignored.
        require(!request.surface_id.has_value(), Error::invalidRequest);
        response.status = "compiled_catalog_listed";
        response.surfaces = catalog();
        break;
    // This case and the four after it look up a fixed row and do not read request.surface_id, so a
    // supplied one has no influence on the answer.
    case ProductTopologyOperation::projectAbsorption:
        response.status = "native_unavailable";
        response.surface = surface("project_absorption");
        break;
    case ProductTopologyOperation::hostRuntimeRegistry:
        response.status = "metadata_only";
        response.surface = surface("host_runtime_registry");
        break;
    case ProductTopologyOperation::localHelperStatus:
        // The response status belongs to the operation and need not equal the status inside the
        // row: here it is "retired_unbound", while the row says "retired".
        response.status = "retired_unbound";
        response.surface = surface("local_helper");
        break;
    case ProductTopologyOperation::runtimeAuthority:
        response.status = "compiled_authority_boundary";
        response.surface = surface("runtime_authority");
        break;
    case ProductTopologyOperation::mcpConnector:
        response.status = "catalogued_unbound";
        response.surface = surface("mcp_connector");
        break;
    case ProductTopologyOperation::surfacesList:
        require(!request.surface_id.has_value(), Error::invalidRequest);
        response.status = "compiled_scene_catalog_listed";
        // Assigning copies the rows, so a caller may change its response without touching the
        // shared table.
        response.surfaces = sceneCatalog();
        break;
    case ProductTopologyOperation::surfacesDetail: {
        // The && keeps an absent id from being dereferenced. The minimum of 3 fits "run", the
        // shortest scene id; "ru" is already an invalidRequest.
        require(request.surface_id.has_value() && productTopologyValidHandle(*request.surface_id, 3),
                Error::invalidRequest);
        response.status = "compiled_scene_catalog_detail";
        // Scene ids are unique, so at most one row matches even though the loop runs to the end.
        for (const NativeProductTopologySurface& row : sceneCatalog()) {
            if (row.surface_id == *request.surface_id) {
                response.surface = row;
            }
        }
        // Reached only with a well-formed id, which separates the two errors: "local_helper"
        // passes the handle check but names no scene, so it ends as surfaceNotFound.
        require(response.surface.has_value(), Error::surfaceNotFound);
        break;
    }
    }
    return response;
}

} // namespace NativeProductTopologyRuntime
} // namespace tavrix
