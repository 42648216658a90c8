/*
 * Answers a registry request by checking its fixed words and handles, then building the extension
 * rows afresh from literals in the code. list() is the checked path: it refuses a bad request
 * first, inspects the plug-in folder only if given one, and hands the resulting binding to
 * catalogRows(). catalog() reaches the same rows with a binding the caller already holds, so both
 * give equal rows for equal bindings. The encode() methods turn the request, rows and response
 * into JSON, the response nesting the encodings of its parts. No state is kept between calls.
 */
#include "runtime/extension/NativeExtensionRegistryRuntime.hpp"

#include "runtime/visualization/NativeVisualAuthoringPluginRuntime.hpp"

#include <algorithm>

namespace tavrix {

namespace {

// Compares ASCII ranges directly, so the locale has no influence and bytes of multi-byte UTF-8
// characters are refused.
bool isHandleLead(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// At least `minimum` and at most 128 characters matching "^[A-Za-z0-9][A-Za-z0-9._:-]*$".
bool validHandle(std::string_view text, std::size_t minimum) {
    // The empty test must stay before front(), which is undefined on an empty view; the size test
    // alone would let an empty text through for a minimum of 0. Sizes count bytes.
    if (text.size() < minimum || text.size() > 128 || text.empty() || !isHandleLead(text.front())) return false;
    // The first character is already checked, so the scan starts at the second; for a
    // one-character handle the range is empty and all_of gives true. "a:1" passes, ":a1" was
    // refused by its lead.
    return std::all_of(text.begin() + 1, text.end(),
                       [](char c) { return isHandleLead(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

// Six of the arguments are plain strings told apart only by position, so two swapped ones still
// compile. The binding stays empty and the three proof flags keep their false defaults.
NativeExtensionAppDescriptor row(std::string id, std::string name, std::string type, std::string availability,
                                 std::string linkage, std::vector<std::string> capabilities, std::string standalone) {
    NativeExtensionAppDescriptor descriptor;
    descriptor.extension_id = std::move(id);
    descriptor.name = std::move(name);
    descriptor.extension_type = std::move(type);
    descriptor.availability = std::move(availability);
    descriptor.linkage_state = std::move(linkage);
    descriptor.required_capabilities = std::move(capabilities);
    descriptor.standalone_behavior = std::move(standalone);
    return descriptor;
}

std::vector<NativeExtensionAppDescriptor>
catalogRows(const std::optional<NativeVisualAuthoringPluginBinding>& binding) {
    // Being const, it is copied into each row that uses it and never moved from, so later rows
    // still see the full text.
    const std::string linkage = "requires_native_capability_linkage";
    std::vector<NativeExtensionAppDescriptor> rows;
    rows.push_back(row("vemora_plugin_extension", "Vemora Plugin Extension", "tavrix_plugin_extension", "catalogued",
                       linkage, {"decision.packet", "runtime.authority"}, "blocked_without_tavrix"));
    rows.push_back(row("tavrix_mcp_connector_app", "Tavrix MCP Connector App", "local_mcp_connector_app", "catalogued",
                       linkage, {"mcp.governance", "runtime.authority"}, "degraded_status_only"));
    rows.push_back(row("codex_morlenn_local_plugin", "Codex morlenn@local Plugin", "host_plugin_extension",
                       "catalogued", linkage, {"host.adapter", "runtime.authority"}, "degraded_status_only"));
    // Kept in a named variable because row() takes no binding; it is attached before the row is
    // moved into the list. With a binding whose status is "x", availability is "x" too.
    NativeExtensionAppDescriptor visual =
        row("visual_authoring_plugin", "Visual Authoring Plugin", "host_skill_plugin",
            binding ? binding->status : "source_unavailable", linkage, {"skill.discovery", "visual.audit"},
            "local_source_only_without_host_invocation");
    visual.plugin_binding = binding;
    rows.push_back(std::move(visual));
    // Differs from the other rows in its linkage state, which asks for session authentication
    // instead of the shared capability linkage.
    rows.push_back(row("quendrel_installed_app", "Quendrel Browser App", "installed_tavrix_app",
                       "bundled_not_authenticated", "requires_quendrel_session_authentication",
                       {"browser.audit", "browser.receipt.export", "runtime.authority"}, "blocked_without_tavrix"));
    rows.push_back(row("desktop_companion_template", "Desktop Companion App Template", "desktop_companion_app_template",
                       "catalogued", linkage, {"local.helper", "runtime.authority"}, "blocked_without_tavrix"));
    return rows;
}

} // namespace

nlohmann::json NativeExtensionRegistryRequest::encode() const {
    return {{"schema", schema},
            {"operation", operation},
            {"execution_class", execution_class},
            {"idempotency_key", idempotency_key},
            {"correlation_id", correlation_id}};
}

nlohmann::json NativeExtensionAppDescriptor::encode() const {
    nlohmann::json out = {{"extension_id", extension_id},
                          {"name", name},
                          {"extension_type", extension_type},
                          {"availability", availability},
                          {"linkage_state", linkage_state},
                          {"required_capabilities", required_capabilities},
                          {"standalone_behavior", standalone_behavior},
                          {"external_distribution_proven", external_distribution_proven},
                          {"credential_custody_granted", credential_custody_granted},
                          {"live_host_linkage_proven", live_host_linkage_proven}};
    // Without a binding the key is left out altogether, not written as null, so a reader must test
    // for its presence.
    if (plugin_binding) out["plugin_binding"] = plugin_binding->encode();
    return out;
}

nlohmann::json NativeExtensionRegistryClaimBoundary::encode() const {
    return {{"compiled_product_catalog_only", compiled_product_catalog_only},
            {"installed_extension_proven", installed_extension_proven},
            {"external_distribution_proven", external_distribution_proven},
            {"host_authorization_proven", host_authorization_proven}};
}

nlohmann::json NativeExtensionRegistryResponse::encode() const {
    // Starts as an explicit array so that a response with no rows encodes as [] and not as null.
    nlohmann::json apps = nlohmann::json::array();
    for (const NativeExtensionAppDescriptor& app : extension_apps)
        apps.push_back(app.encode());
    return {{"schema", schema},
            {"operation", operation},
            {"execution_class", execution_class},
            {"status", status},
            {"idempotency_key", idempotency_key},
            {"correlation_id", correlation_id},
            {"extension_apps", std::move(apps)},
            {"network_called", network_called},
            {"credential_accessed", credential_accessed},
            {"host_process_started", host_process_started},
            {"upstream_mutated", upstream_mutated},
            {"claim_boundary", claim_boundary.encode()}};
}

namespace NativeExtensionRegistryRuntime {

NativeExtensionRegistryResponse list(const NativeExtensionRegistryRequest& request,
                                     const std::optional<std::filesystem::path>& visualAuthoringRoot) {
    // The three words must match exactly, case included. The idempotency key needs at least 8
    // characters and the correlation id 1: "list-001" passes as a key, "list-01" (7) does not. The
    // key is only checked and echoed here; a repeated request is answered anew.
    if (request.schema != schema || request.operation != "extension.registry.list" ||
        request.execution_class != "automatic_read_only" || !validHandle(request.idempotency_key, 8) ||
        !validHandle(request.correlation_id, 1)) {
        // Thrown before the folder is inspected, so a refused request causes no file access.
        throw Error<NativeExtensionRegistryError>(NativeExtensionRegistryError::invalidRequest);
    }
    // Schema, status, the four activity flags and the claim boundary come from the struct's
    // default initializers; only the echoed fields and the rows are set below.
    NativeExtensionRegistryResponse response;
    response.operation = request.operation;
    response.execution_class = request.execution_class;
    response.idempotency_key = request.idempotency_key;
    response.correlation_id = request.correlation_id;
    std::optional<NativeVisualAuthoringPluginBinding> binding;
    if (visualAuthoringRoot) binding = NativeVisualAuthoringPluginRuntime::inspect(*visualAuthoringRoot);
    response.extension_apps = catalogRows(binding);
    return response;
}

// Takes no request, so nothing is validated and invalidRequest cannot arise here.
std::vector<NativeExtensionAppDescriptor>
catalog(const std::optional<NativeVisualAuthoringPluginBinding>& visualBinding) {
    return catalogRows(visualBinding);
}

} // namespace NativeExtensionRegistryRuntime
} // namespace tavrix
