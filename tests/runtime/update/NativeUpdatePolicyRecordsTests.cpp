// The shared update records: JSON forms with absent optional fields, required fields, equality.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/update/NativeUpdatePolicyRecords.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix::NativeUpdatePolicyRecordsTests {
namespace {

using nlohmann::json;

// The values are positional, so reordering the fields of the struct shifts them. Both trailing
// flags are true.
NativeUpdateManifest sampleManifest() {
    return {std::string(64, 'c'),
            "1.2.0",
            120,
            "2026-12-31T00:00:00Z",
            "https://u.test/a.zip",
            std::string(64, 'f'),
            1024,
            "c2ln",
            true,
            true};
}

// A response with only its required fields reads back equal, without optional fields turning into values.
TEST(UpdatePolicyRecordsTest, ResponseRoundTripKeepsAbsentFieldsAbsent) {
    const auto bare = NativeUpdatePolicyResponse::make("tavrix.native_update_api.v1", "update.grant", "grant_recorded",
                                                       "key-00000001", std::string(64, '1'), false, false);
    const json written = bare.toJSON();
    // The exact count catches an unset optional written as null, because such a key would raise
    // the size above eight.
    EXPECT_EQ(written.size(), 8u);
    EXPECT_FALSE(written.contains("active"));
    const auto read = NativeUpdatePolicyResponse::fromJSON(written);
    EXPECT_EQ(read, bare);
    EXPECT_FALSE(read.active.has_value());

    auto full = bare;
    full.permissions =
        std::map<std::string, NativeUpdatePermissionRecord>{{"updates.check", {std::string(64, 'a'), true}}};
    // False is chosen on purpose: a set flag holding false must come back as a value, distinct
    // from the absent flag checked above.
    full.active = false;
    full.automatic_check_only = true;
    full.message = "m";
    EXPECT_EQ(NativeUpdatePolicyResponse::fromJSON(full.toJSON()), full);

    // Removing one required flag must fail the read rather than default it to false.
    json missingFlag = written;
    missingFlag.erase("legacy_sidecar_fallback");
    EXPECT_THROW_CASE((void)NativeUpdatePolicyResponse::fromJSON(missingFlag), JSONDecodingError::keyNotFound);
}

// A manifest needs every field with its type; permission records differ by their flag.
TEST(UpdatePolicyRecordsTest, ManifestAndPermissionFields) {
    const auto manifest = sampleManifest();
    EXPECT_EQ(NativeUpdateManifest::fromJSON(manifest.toJSON()), manifest);
    json missing = manifest.toJSON();
    missing.erase("replay_safe");
    EXPECT_THROW_CASE((void)NativeUpdateManifest::fromJSON(missing), JSONDecodingError::keyNotFound);
    // The build is numeric, so the text "120" is a type error and is not converted.
    json textBuild = manifest.toJSON();
    textBuild["target_build"] = "120";
    EXPECT_THROW_CASE((void)NativeUpdateManifest::fromJSON(textBuild), JSONDecodingError::typeMismatch);

    // Both records share one digest, so the inequality below can come only from the flag. That
    // makes the round trip after it meaningful: a reader that lost the flag could not pass
    // unnoticed.
    const NativeUpdatePermissionRecord on{std::string(64, 'a'), true};
    const NativeUpdatePermissionRecord off{std::string(64, 'a'), false};
    EXPECT_NE(on, off);
    EXPECT_EQ(NativeUpdatePermissionRecord::fromJSON(on.toJSON()), on);
}

} // namespace
} // namespace tavrix::NativeUpdatePolicyRecordsTests
