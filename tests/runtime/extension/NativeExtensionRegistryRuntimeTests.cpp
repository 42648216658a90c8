/*
 * Checks how the extension registry validates a list request and builds its catalog of six rows.
 * Most tests go through Registry::list and look at the response either as C++ fields or as encoded
 * JSON. The binding test calls Registry::catalog directly, so it can supply a made-up binding
 * without a folder on disk. Rows are addressed by position: index 3 is the visual-authoring row,
 * the one place a binding may appear, so reordering the catalog breaks several tests at once.
 */
#include "runtime/extension/NativeExtensionRegistryRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Registry = NativeExtensionRegistryRuntime;

// The defaults sit on the lower length limits: "key-0001" has 8 characters and "c" has 1. The
// schema is left as the request type sets it, so the accepted rows below also show that this
// default passes.
NativeExtensionRegistryRequest registryRequest(std::string key = "key-0001", std::string correlation = "c") {
    NativeExtensionRegistryRequest request;
    request.operation = "extension.registry.list";
    request.execution_class = "automatic_read_only";
    request.idempotency_key = std::move(key);
    request.correlation_id = std::move(correlation);
    return request;
}

// source_verified follows from the status: "local_source_verified" gives true, while
// "source_unavailable" and "invalid_source" give false.
NativeVisualAuthoringPluginBinding registryBinding(std::string status) {
    NativeVisualAuthoringPluginBinding binding;
    binding.status = std::move(status);
    binding.entrypoint_path = "/plugins/visual";
    binding.version = "1.2.0";
    // Reads the member because the parameter has already been moved from.
    binding.source_verified = binding.status == "local_source_verified";
    return binding;
}

// Each refused row differs from the accepted default request in one field, so a refusal can be
// traced to that field.
TEST(ExtensionRegistryTest, RequestChecks) {
    struct Case {
        const char* name;
        NativeExtensionRegistryRequest request;
        bool accepted;
    };
    NativeExtensionRegistryRequest otherSchema = registryRequest();
    otherSchema.schema = "tavrix.native_extension_registry_api.v2";
    // Differs from the accepted operation in one capital letter, which shows that the comparison
    // is case-sensitive.
    NativeExtensionRegistryRequest upperOperation = registryRequest();
    upperOperation.operation = "Extension.registry.list";
    NativeExtensionRegistryRequest otherClass = registryRequest();
    otherClass.execution_class = "automatic_same_trust_bounded";
    // Key lengths are tested on both sides of the range: 8 and 128 pass, 7 and 129 fail.
    // "key/0001" is also 8 long and "_x" is 2 long, so those two are refused for their characters,
    // not their length.
    const Case cases[] = {
        {"key of 8, correlation of 1", registryRequest(), true},
        {"key of 128", registryRequest(std::string(128, 'k')), true},
        {"key of 7", registryRequest("key-001"), false},
        {"key of 129", registryRequest(std::string(129, 'k')), false},
        {"correlation of 129", registryRequest("key-0001", std::string(129, 'c')), false},
        {"empty correlation", registryRequest("key-0001", ""), false},
        {"correlation _x", registryRequest("key-0001", "_x"), false},
        {"key with a slash", registryRequest("key/0001"), false},
        {"schema", otherSchema, false},
        {"operation case", upperOperation, false},
        {"class", otherClass, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW((void)Registry::list(c.request));
        } else {
            // Written as try and catch because the error's code is checked as well as its type. An
            // exception of another type is not caught here and fails the test.
            try {
                (void)Registry::list(c.request);
                ADD_FAILURE() << "accepted";
            } catch (const Error<NativeExtensionRegistryError>& error) {
                EXPECT_EQ(error.code(), NativeExtensionRegistryError::invalidRequest);
            }
        }
    }
}

TEST(ExtensionRegistryTest, SixRowsInOrderWithoutABinding) {
    const NativeExtensionRegistryResponse response = Registry::list(registryRequest());
    const nlohmann::json json = response.encode();
    EXPECT_EQ(json["status"], "extension_catalog_listed");
    EXPECT_EQ(json["schema"], "tavrix.native_extension_registry_api.v1");
    EXPECT_EQ(json["correlation_id"], "c");
    for (const char* flag : {"network_called", "credential_accessed", "host_process_started", "upstream_mutated"}) {
        EXPECT_FALSE(json[flag].get<bool>()) << flag;
    }
    // The whole object is compared, so an extra or a missing key fails too. The outer parentheses
    // keep the macro from splitting the braces at their commas.
    EXPECT_EQ(json["claim_boundary"], (nlohmann::json{{"compiled_product_catalog_only", true},
                                                      {"installed_extension_proven", false},
                                                      {"external_distribution_proven", false},
                                                      {"host_authorization_proven", false}}));
    // Collecting the ids into a vector lets one comparison check the count, the names and the
    // order.
    std::vector<std::string> ids;
    for (const nlohmann::json& row : json["extension_apps"]) {
        ids.push_back(row["extension_id"]);
        // The key must be absent altogether; a null value would fail.
        EXPECT_FALSE(row.contains("plugin_binding"));
        EXPECT_FALSE(row["live_host_linkage_proven"].get<bool>());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"vemora_plugin_extension", "tavrix_mcp_connector_app",
                                             "codex_morlenn_local_plugin", "visual_authoring_plugin",
                                             "quendrel_installed_app", "desktop_companion_template"}));
    const nlohmann::json& visual = json["extension_apps"][3];
    // A given but missing folder yields this same availability, so only the absent binding tells
    // the two cases apart.
    EXPECT_EQ(visual["availability"], "source_unavailable");
    EXPECT_EQ(visual["standalone_behavior"], "local_source_only_without_host_invocation");
    EXPECT_EQ(json["extension_apps"][4]["required_capabilities"],
              (nlohmann::json{"browser.audit", "browser.receipt.export", "runtime.authority"}));
    EXPECT_EQ(json["extension_apps"][4]["linkage_state"], "requires_quendrel_session_authentication");
}

TEST(ExtensionRegistryTest, BindingGoesIntoTheVisualRowOnly) {
    for (const char* status : {"local_source_verified", "source_unavailable", "invalid_source"}) {
        SCOPED_TRACE(status);
        const NativeVisualAuthoringPluginBinding binding = registryBinding(status);
        NativeExtensionRegistryResponse response;
        response.extension_apps = Registry::catalog(binding);
        // Fatal on a wrong size, because the fixed indices below would otherwise read past the
        // end.
        ASSERT_EQ(response.extension_apps.size(), 6u);
        for (std::size_t i = 0; i < response.extension_apps.size(); ++i) {
            EXPECT_EQ(response.extension_apps[i].plugin_binding.has_value(), i == 3);
        }
        EXPECT_EQ(response.extension_apps[3].availability, status);
        // Compares an optional with a plain value: an empty optional is simply unequal, so nothing
        // is dereferenced.
        EXPECT_EQ(response.extension_apps[3].plugin_binding, binding);
        EXPECT_EQ(response.encode()["extension_apps"][3]["plugin_binding"], binding.encode());
        const NativeExtensionRegistryResponse plain = Registry::list(registryRequest());
        // A row that takes no binding must equal the one from a listing made without a folder.
        EXPECT_EQ(response.extension_apps[0], plain.extension_apps[0]);
    }
}

// A given plug-in folder is inspected and its outcome lands in the visual-authoring row with the
// binding; a bad folder is no error of the listing.
class ExtensionRegistryFolderTest : public test::SandboxTest {};

// A path that is a file or does not exist gives "source_unavailable"; a folder that exists but is
// empty gives "invalid_source".
TEST_F(ExtensionRegistryFolderTest, GivenFolderIsInspected) {
    const std::filesystem::path file = sandbox.work() / "plain-file";
    test::writeFile(file, "not a folder");
    const std::filesystem::path empty = sandbox.work() / "empty-folder";
    std::filesystem::create_directories(empty);
    const struct {
        std::filesystem::path root;
        const char* status;
    } cases[] = {
        {file, "source_unavailable"}, {sandbox.work() / "missing", "source_unavailable"}, {empty, "invalid_source"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.string());
        const NativeExtensionRegistryResponse response = Registry::list(registryRequest(), c.root);
        ASSERT_EQ(response.extension_apps.size(), 6u);
        const auto& visual = response.extension_apps[3];
        EXPECT_EQ(visual.availability, c.status);
        // Fatal when the binding is absent, since the next checks dereference it.
        ASSERT_TRUE(visual.plugin_binding.has_value());
        EXPECT_EQ(visual.plugin_binding->status, c.status);
        // The expected path is worked out from the text alone, so it also holds for the folder
        // that does not exist.
        EXPECT_EQ(visual.plugin_binding->entrypoint_path,
                  std::filesystem::absolute(c.root).lexically_normal().native());
        EXPECT_EQ(response.encode()["extension_apps"][3]["plugin_binding"]["status"], c.status);
        EXPECT_EQ(response.status, "extension_catalog_listed");
    }
    // Without a folder nothing is inspected and the row carries no binding.
    EXPECT_FALSE(Registry::list(registryRequest()).extension_apps[3].plugin_binding.has_value());
}

// The raw text is compared because nlohmann::json sorts object keys, so parsed values could not
// show the field order.
TEST(ExtensionRegistryTest, BindingTextKeepsFieldOrderAndLeavesOutAbsentOptionals) {
    NativeVisualAuthoringPluginBinding binding = registryBinding("local_source_verified");
    // Only this optional is set; any other one left unset must add no key to the text.
    binding.skill_sha256 = std::string(64, 'a');
    EXPECT_EQ(binding.encodedText(),
              "{\"status\":\"local_source_verified\",\"entrypoint_path\":\"/plugins/visual\",\"version\":\"1.2.0\","
              "\"skill_sha256\":\"" +
                  std::string(64, 'a') +
                  "\",\"source_verified\":true,\"linter_executed\":false,\"host_invocation_proven\":false}");
    EXPECT_EQ(nlohmann::json::parse(binding.encodedText()), binding.encode());
    // The two bindings differ only in skill_sha256, so equality has to take the optional into
    // account.
    EXPECT_NE(binding, registryBinding("local_source_verified"));
}

} // namespace
} // namespace tavrix
