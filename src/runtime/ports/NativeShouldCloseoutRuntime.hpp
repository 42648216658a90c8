#pragma once
// Small closeout decisions that say what the system would allow in a follow-up situation without
// doing it: cloning a draft, a handoff between permission holders, an alert candidate from a
// measured ratio, an update policy action, an adapter update, a retention class and a redacted
// audit bundle. Each returns a snake_case word or a small record. Pure and total: nothing is read,
// written or kept, and nothing throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeShouldAuditRecord {
    std::string recordID;
    std::optional<std::string> safeHandle;
    std::optional<std::string> rawPayload;

    friend bool operator==(const NativeShouldAuditRecord&, const NativeShouldAuditRecord&) = default;
};

struct NativeShouldRedactedAuditRecord {
    std::string recordID;
    std::string safeHandle;

    friend bool operator==(const NativeShouldRedactedAuditRecord&, const NativeShouldRedactedAuditRecord&) = default;
};

struct NativeShouldAuditBundleProjection {
    std::vector<NativeShouldRedactedAuditRecord> records;
    bool fileWritten = false;
    bool rawContentIncluded = false;
    std::string status;

    friend bool operator==(const NativeShouldAuditBundleProjection&,
                           const NativeShouldAuditBundleProjection&) = default;
};

namespace NativeShouldCloseoutRuntime {

inline constexpr bool sidecarRemovable = false;
inline constexpr bool sourceControlPreserved = true;

// "independent_draft_identity_and_digest_stripped" for a digest and two non-empty identifiers,
// else "rejected".
[[nodiscard]] std::string cloneDraft(std::string_view sourceStableID, std::string_view sourceDigest,
                                     std::string_view newDraftID);
// "accepted" when both hold permission and the request digest is the bound one, else
// "rejected_source_control_preserved".
[[nodiscard]] std::string handoff(bool sourcePermission, bool targetPermission, std::string_view requestDigest,
                                  std::string_view boundDigest);
// "candidate_only" for 0 <= numerator <= denominator, denominator > 0 and a non-empty window,
// else "insufficient_measurement".
[[nodiscard]] std::string alert(std::int64_t numerator, std::int64_t denominator, std::string_view window);
// "user_decision_required", "invalid_policy", "retry_bound_reached" or "policy_projected".
[[nodiscard]] std::string updatePolicy(std::string_view action, bool userDecision, std::int64_t retryCount,
                                       std::int64_t retryLimit);
// "transaction_projected" when all three hold, else "held_existing_adapter".
[[nodiscard]] std::string adapterUpdate(bool initialRegistration, bool trustUnchanged, bool scopeUnchanged);
// "redact" for "sensitive", "expire" for "expired", "retain" for anything else (exact case).
[[nodiscard]] std::string retention(std::string_view classification);
// Nothing without explicit confirmation; otherwise the records with an identifier, each with its
// safe handle (or "redacted") and never its raw payload.
[[nodiscard]] NativeShouldAuditBundleProjection redactedAuditBundle(const std::vector<NativeShouldAuditRecord>& records,
                                                                    bool explicitUserConfirmed);

} // namespace NativeShouldCloseoutRuntime
} // namespace tavrix
