#pragma once
// The improvement transaction: turns one finished comparison of a capability's baseline against a
// candidate into a receipt. It checks only the form of what the caller hands over, refuses a
// candidate equal to the baseline and a transaction without explicit approval, and records the
// comparison without judging it: the caller's post-apply verdict alone decides whether the
// candidate stays ("reobserved") or was rolled back. Pure: no file, no state, nothing called.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix {

// invalidTransition belongs to the vocabulary; no operation here raises it.
TAVRIX_ERROR_CASES(NativeCapabilityImprovementTransactionError, invalidRequest, approvalRequired, invalidTransition)

// The measured result of the candidate over an observation window.
struct NativeCapabilityImprovementComparison {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    std::string observationWindow;

    // Checks 0 <= numerator <= denominator, denominator >= 1 and the window's form; invalidRequest
    // otherwise.
    NativeCapabilityImprovementComparison(std::int64_t numerator, std::int64_t denominator,
                                          std::string observationWindow);

    // numerator / denominator; not stored, not encoded.
    [[nodiscard]] double ratio() const;

    bool operator==(const NativeCapabilityImprovementComparison&) const = default;
    // {"numerator", "denominator", "observationWindow"}.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Requires the three keys and applies none of the construction rules: the value is taken
    // unchecked. JSONDecodingError on a missing key or a wrong type.
    [[nodiscard]] static NativeCapabilityImprovementComparison fromJSON(const nlohmann::json& json);

  private:
    struct Unchecked {};
    NativeCapabilityImprovementComparison(Unchecked, std::int64_t numerator, std::int64_t denominator,
                                          std::string observationWindow);
};

struct NativeCapabilityImprovementTransactionReceipt {
    std::string capabilityHandle;
    std::string baselineDigest;
    std::string candidateDigest;
    std::string snapshotDigest;
    std::string replayDigest;
    NativeCapabilityImprovementComparison comparison;
    std::string state; // "reobserved" or "rolled_back"
    bool explicitApprovalRecorded = true;
    bool postflightPassed = false;
    std::string learningReceiptHandle;
    std::string humanOutcome = "proxy_only_not_human_outcome";
    // No-effect flags: false.
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool packageWritten = false;
    bool providerCalled = false;
    bool nativeHostSlotWritten = false;
    bool upstreamMutated = false;
    bool sidecarRemovable = false;

    bool operator==(const NativeCapabilityImprovementTransactionReceipt&) const = default;
    // One key per field, named as the field; the comparison nested.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Every key required; JSONDecodingError otherwise.
    [[nodiscard]] static NativeCapabilityImprovementTransactionReceipt fromJSON(const nlohmann::json& json);
};

namespace NativeCapabilityImprovementTransactionRuntime {

// Checks, in order: the handle's form and that it holds a ":", the four digests' form, baseline
// and candidate differ (all invalidRequest), explicit approval (approvalRequired). The comparison
// is copied as given.
[[nodiscard]] NativeCapabilityImprovementTransactionReceipt
execute(std::string_view capabilityHandle, std::string_view baselineDigest, std::string_view candidateDigest,
        std::string_view snapshotDigest, std::string_view replayDigest,
        const NativeCapabilityImprovementComparison& comparison, bool explicitApproval, bool postflightPassed);

} // namespace NativeCapabilityImprovementTransactionRuntime

} // namespace tavrix
