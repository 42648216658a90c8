#pragma once
// The extension registry: one read-only request that lists the extension applications compiled
// into the system. Nothing is discovered, installed or started; the visual-authoring row carries
// the caller's inspection of the plug-in's source folder when there is one. Stateless.

#include "runtime/foundation/Error.hpp"
#include "runtime/visualization/NativeVisualAuthoringPluginBinding.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeExtensionRegistryError, invalidRequest)

struct NativeExtensionRegistryRequest {
    static constexpr std::string_view schemaValue = "tavrix.native_extension_registry_api.v1";

    std::string schema{schemaValue};
    std::string operation;
    std::string execution_class;
    std::string idempotency_key;
    std::string correlation_id;

    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativeExtensionRegistryRequest&, const NativeExtensionRegistryRequest&) = default;
};

struct NativeExtensionAppDescriptor {
    std::string extension_id;
    std::string name;
    std::string extension_type;
    std::string availability;
    std::string linkage_state;
    std::vector<std::string> required_capabilities;
    std::string standalone_behavior;
    std::optional<NativeVisualAuthoringPluginBinding> plugin_binding;
    bool external_distribution_proven = false;
    bool credential_custody_granted = false;
    bool live_host_linkage_proven = false;

    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativeExtensionAppDescriptor&, const NativeExtensionAppDescriptor&) = default;
};

struct NativeExtensionRegistryClaimBoundary {
    bool compiled_product_catalog_only = true;
    bool installed_extension_proven = false;
    bool external_distribution_proven = false;
    bool host_authorization_proven = false;

    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativeExtensionRegistryClaimBoundary&,
                           const NativeExtensionRegistryClaimBoundary&) = default;
};

struct NativeExtensionRegistryResponse {
    std::string schema{NativeExtensionRegistryRequest::schemaValue};
    std::string operation;
    std::string execution_class;
    std::string status{"extension_catalog_listed"};
    std::string idempotency_key;
    std::string correlation_id;
    std::vector<NativeExtensionAppDescriptor> extension_apps;
    bool network_called = false;
    bool credential_accessed = false;
    bool host_process_started = false;
    bool upstream_mutated = false;
    NativeExtensionRegistryClaimBoundary claim_boundary;

    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativeExtensionRegistryResponse&, const NativeExtensionRegistryResponse&) = default;
};

namespace NativeExtensionRegistryRuntime {

inline constexpr std::string_view schema = NativeExtensionRegistryRequest::schemaValue;

// Checks the request (invalidRequest, with no detail) and lists the six compiled rows. With
// `visualAuthoringRoot` the plug-in folder is inspected (read only; NativeVisualAuthoringPlugin-
// Runtime::inspect, which never fails) and its binding goes into the visual-authoring row;
// without one nothing is inspected and that row reads "source_unavailable" with no binding.
[[nodiscard]] NativeExtensionRegistryResponse
list(const NativeExtensionRegistryRequest& request,
     const std::optional<std::filesystem::path>& visualAuthoringRoot = std::nullopt);

// The six rows, in order: the visual-authoring row takes `visualBinding` unchanged and its status
// as availability, or "source_unavailable" without one.
[[nodiscard]] std::vector<NativeExtensionAppDescriptor>
catalog(const std::optional<NativeVisualAuthoringPluginBinding>& visualBinding);

} // namespace NativeExtensionRegistryRuntime
} // namespace tavrix
