// The SDK runtime's records: key order and absent optionals when written, tolerant reading
// of null and unknown keys, and the textual form of the installer's errors.
#include "runtime/sdk/NativeSDKRuntimeLogical.hpp"
#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

using E = NativeSDKRuntimeInstallerError;

const NativeSDKRuntimeDescriptor kActive{std::string(64, 'a'), std::string(64, 'b'),
                                         "versions/" + std::string(64, 'a')};
const NativeSDKRuntimeDescriptor kPrevious{std::string(64, 'c'), std::string(64, 'd'),
                                           "versions/" + std::string(64, 'c')};

// Pointer and receipt are written compact in their fixed key order, without "previous" when
// there is none, and read back equal.
TEST(SDKRuntimeRecords, PointerAndReceiptKeyOrder) {
    NativeSDKRuntimePointer pointer{"tavrix.sdk_runtime_current.v1",
                                    "2026-12-17T10:00:00Z",
                                    "0f8e2b1c-1111-4222-8333-444455556666",
                                    "explicit_onboarding",
                                    kActive,
                                    std::nullopt};
    const std::string descriptor = "{\"collection_sha256\":\"" + kActive.collectionSHA256 +
                                   "\",\"manifest_sha256\":\"" + kActive.manifestSHA256 + "\",\"version_relpath\":\"" +
                                   kActive.versionRelpath + "\"}";
    EXPECT_EQ(encodeJSON(pointer),
              "{\"schema\":\"tavrix.sdk_runtime_current.v1\",\"authorization\":\"explicit_onboarding\","
              "\"active\":" +
                  descriptor +
                  ",\"updated_at\":\"2026-12-17T10:00:00Z\",\"transaction_id\":"
                  "\"0f8e2b1c-1111-4222-8333-444455556666\"}");
    EXPECT_EQ(decodeSDKRuntimePointer(encodeJSON(pointer)), pointer);
    pointer.previous = kPrevious;
    EXPECT_EQ(decodeSDKRuntimePointer(encodeJSON(pointer)), pointer);

    NativeSDKRuntimeReceipt receipt{"tavrix.sdk_runtime_install_receipt.v1",
                                    "2026-12-17T10:00:00Z",
                                    "t-1",
                                    "install_activation_authorized",
                                    "explicit_onboarding",
                                    kActive,
                                    kPrevious};
    const std::string encoded = encodeJSON(receipt);
    EXPECT_TRUE(encoded.starts_with("{\"schema\":\"tavrix.sdk_runtime_install_receipt.v1\",\"event\":"
                                    "\"install_activation_authorized\",\"authorization\":\"explicit_onboarding\","
                                    "\"active\":"));
    EXPECT_TRUE(encoded.ends_with(",\"recorded_at\":\"2026-12-17T10:00:00Z\",\"transaction_id\":\"t-1\"}"));
    EXPECT_EQ(decodeSDKRuntimeReceipt(encoded), receipt);
}

// "previous": null reads as none, unknown keys are ignored, a missing or mistyped required key
// does not decode.
TEST(SDKRuntimeRecords, ReadingRules) {
    NativeSDKRuntimeReceipt receipt{"other.schema", "x", "t", "e", "a", kActive, std::nullopt};
    std::string text = encodeJSON(receipt);
    text.insert(text.size() - 1, ",\"previous\":null,\"extra\":[1,2]");
    EXPECT_EQ(decodeSDKRuntimeReceipt(text), receipt);
    for (const std::string& bad : {std::string("{}"), std::string("[]"), std::string("not json"),
                                   std::string("{\"schema\":\"s\",\"recorded_at\":\"x\",\"transaction_id\":1,"
                                               "\"event\":\"e\",\"authorization\":\"a\",\"active\":{}}")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeSDKRuntimeReceipt(bad));
        EXPECT_FALSE(decodeSDKRuntimePointer(bad));
    }
}

// A result with every optional absent writes exactly its six required keys, in order.
TEST(SDKRuntimeRecords, ResultWithOnlyRequiredFields) {
    NativeSDKRuntimeInstallResult result;
    result.status = "not_installed";
    result.message = "m";
    result.recoveryState = "not_installed";
    EXPECT_EQ(encodeJSON(result), "{\"schema\":\"tavrix.sdk_runtime_install.v1\",\"status\":\"not_installed\","
                                  "\"active\":false,\"message\":\"m\",\"rollback_available\":false,"
                                  "\"recovery_state\":\"not_installed\"}");
    result.error = "invalidPointer";
    result.autoUpdate = "no_action";
    result.requiresExplicitUserConfirmation = true;
    EXPECT_EQ(decodeSDKRuntimeInstallResult(encodeJSON(result)), result);
}

// The error text is the case name, with the carried text quoted and escaped in parentheses.
TEST(SDKRuntimeRecords, ErrorTexts) {
    EXPECT_STREQ(NativeSDKRuntimeError(E::invalidPointer).what(), "invalidPointer");
    EXPECT_STREQ(sdkRuntimeError(E::symlinkRejected, "SDK runtime current pointer").what(),
                 "symlinkRejected(\"SDK runtime current pointer\")");
    EXPECT_STREQ(sdkRuntimeError(E::invalidArtifact, "a\"b\\c").what(), "invalidArtifact(\"a\\\"b\\\\c\")");
}

// Logical responses always carry "active_pointer" (null when absent); requests write only the
// inputs they have; an unknown operation does not decode.
TEST(SDKRuntimeLogicalRecords, WrittenKeys) {
    NativeSDKRuntimeInstallResult status;
    status.status = "activated";
    status.active = true;
    status.collectionSHA256 = std::string(64, 'a');
    const auto response = logicalResponse(NativeSDKRuntimeOperation::status, status);
    EXPECT_EQ(encodeJSON(response),
              "{\"schema\":\"tavrix.native_sdk_runtime.v1\",\"operation\":\"sdk.status\",\"status\":\"activated\","
              "\"legacy_sidecar_fallback\":false,\"network_called\":false,\"credential_accessed\":false,"
              "\"upstream_mutated\":false,\"packet\":{\"collection_sha256\":\"" +
                  std::string(64, 'a') +
                  "\",\"allowlist_verified\":true,\"hash_verified\":true,\"immutable_source\":true},"
                  "\"active_pointer\":null}");
    EXPECT_EQ(decodeSDKRuntimeLogicalResponse(encodeJSON(response)), response);

    const NativeSDKRuntimeLogicalRequest request(NativeSDKRuntimeOperation::autoUpdate, std::nullopt, std::nullopt,
                                                 true);
    EXPECT_EQ(encodeJSON(request), "{\"schema\":\"tavrix.native_sdk_runtime.v1\",\"operation\":\"sdk.auto_update\","
                                   "\"startup_internal\":true}");
    EXPECT_EQ(decodeSDKRuntimeLogicalRequest(encodeJSON(request)), request);
    EXPECT_FALSE(
        decodeSDKRuntimeLogicalRequest("{\"schema\":\"tavrix.native_sdk_runtime.v1\",\"operation\":\"sdk.delete\"}"));
}

} // namespace
} // namespace tavrix
