// The common flags of a receipt's no-effect record: each member under its own key, read back as
// written, and a record missing one or holding a non-boolean refused with the decoding error.
#include "runtime/json/ReceiptNoEffect.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

// Sets one flag at a time, encodes the record, checks its members, decodes it into a fresh struct
// and compares the two with the defaulted equality. Copies of the same record are then broken at
// that flag's key and must be refused. All flags start false, so the single true one shows which
// key it was written under.
struct PlantedNoEffectFlags {
    bool installPerformed = false;
    bool activatePerformed = false;
    bool dispatchPerformed = false;
    bool packageCopied = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool nativeHostSlotWritten = false;
    bool providerAdapterCreated = false;
    bool upstreamMutated = false;
    bool legacySidecarFallback = false;
    bool sidecarRemovable = false;
    bool operator==(const PlantedNoEffectFlags&) const = default;
};

TEST(ReceiptNoEffectTest, EachFlagHasItsOwnKeyAndReadsBack) {
    // This list and the member pointers below are paired by index: entry 3 is "package_copied" and
    // packageCopied. A new flag needs an entry at the same position in both, since the loop takes
    // its length from the keys alone.
    const char* keys[] = {"install_performed",        "activate_performed",       "dispatch_performed",
                          "package_copied",           "network_called",           "credential_accessed",
                          "native_host_slot_written", "provider_adapter_created", "upstream_mutated",
                          "legacy_sidecar_fallback",  "sidecar_removable"};
    bool PlantedNoEffectFlags::*members[] = {
        &PlantedNoEffectFlags::installPerformed,      &PlantedNoEffectFlags::activatePerformed,
        &PlantedNoEffectFlags::dispatchPerformed,     &PlantedNoEffectFlags::packageCopied,
        &PlantedNoEffectFlags::networkCalled,         &PlantedNoEffectFlags::credentialAccessed,
        &PlantedNoEffectFlags::nativeHostSlotWritten, &PlantedNoEffectFlags::providerAdapterCreated,
        &PlantedNoEffectFlags::upstreamMutated,       &PlantedNoEffectFlags::legacySidecarFallback,
        &PlantedNoEffectFlags::sidecarRemovable};
    for (std::size_t index = 0; index < std::size(keys); ++index) {
        SCOPED_TRACE(keys[index]);
        PlantedNoEffectFlags flags;
        flags.*members[index] = true;
        nlohmann::json out = nlohmann::json::object();
        ReceiptNoEffect::encodeCommon(out, flags);
        // With the size equal to the number of keys and each key found below, the record can hold
        // no further member.
        EXPECT_EQ(out.size(), std::size(keys));
        // Looking at all keys catches two swapped ones, which the round trip would miss if
        // encoding and decoding swapped them alike. At index 3, "package_copied" must be true and
        // "network_called" false.
        for (std::size_t other = 0; other < std::size(keys); ++other)
            EXPECT_EQ(out.at(keys[other]).get<bool>(), other == index) << keys[other];
        PlantedNoEffectFlags back;
        ReceiptNoEffect::decodeCommon(out, back);
        EXPECT_EQ(back, flags);

        // Both start as copies of the sound record, so one broken member is the sole reason for a
        // refusal. The string "true" is still not a boolean and must not be converted.
        nlohmann::json missing = out;
        missing.erase(keys[index]);
        nlohmann::json notBoolean = out;
        notBoolean[keys[index]] = "true";
        for (const auto& [document, expected] : {std::pair{missing, JSONDecodingError::keyNotFound},
                                                 std::pair{notBoolean, JSONDecodingError::typeMismatch}}) {
            try {
                ReceiptNoEffect::decodeCommon(document, back);
                // ADD_FAILURE records the failure and goes on, so the other broken record and the
                // remaining flags are still tried.
                ADD_FAILURE() << "a broken record was read";
            } catch (const Error<JSONDecodingError>& error) {
                EXPECT_EQ(error.code(), expected);
            }
        }
    }
}

} // namespace
} // namespace tavrix
