/*
 * Each function maps its arguments to a result by plain comparisons and shares no state with the
 * others, so they can be called in any order. A positive word is a projection: no draft is cloned,
 * no permission moved and no file written here.
 */
#include "runtime/ports/NativeShouldCloseoutRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"

namespace tavrix::NativeShouldCloseoutRuntime {

std::string cloneDraft(std::string_view sourceStableID, std::string_view sourceDigest, std::string_view newDraftID) {
    return isSha256Hex(sourceDigest) && !sourceStableID.empty() && !newDraftID.empty()
               ? "independent_draft_identity_and_digest_stripped"
               : "rejected";
}

// The format check keeps two equal but malformed digests, for instance two empty strings, from
// being accepted.
std::string handoff(bool sourcePermission, bool targetPermission, std::string_view requestDigest,
                    std::string_view boundDigest) {
    return sourcePermission && targetPermission && isSha256Hex(requestDigest) && requestDigest == boundDigest
               ? "accepted"
               : "rejected_source_control_preserved";
}

std::string alert(std::int64_t numerator, std::int64_t denominator, std::string_view window) {
    return denominator > 0 && numerator >= 0 && numerator <= denominator && !window.empty()
               ? "candidate_only"
               : "insufficient_measurement";
}

// The order of the checks decides the word. Without a user decision the counts are not looked at,
// and negative counts are refused even for "pin" and "disable", which do not use them.
std::string updatePolicy(std::string_view action, bool userDecision, std::int64_t retryCount, std::int64_t retryLimit) {
    if (!userDecision) {
        return "user_decision_required";
    }
    if (retryCount < 0 || retryLimit < 0) {
        return "invalid_policy";
    }
    // The limit is the number of retries allowed: with limit 3, count 2 still passes and count 3
    // is refused. A limit of 0 allows none.
    if (action == "retry" && (retryLimit == 0 || retryCount >= retryLimit)) {
        return "retry_bound_reached";
    }
    if (action == "pin" || action == "disable" || action == "retry") {
        return "policy_projected";
    }
    return "invalid_policy";
}

std::string adapterUpdate(bool initialRegistration, bool trustUnchanged, bool scopeUnchanged) {
    return initialRegistration && trustUnchanged && scopeUnchanged ? "transaction_projected" : "held_existing_adapter";
}

std::string retention(std::string_view classification) {
    if (classification == "sensitive") {
        return "redact";
    }
    if (classification == "expired") {
        return "expire";
    }
    return "retain"; // "unknown", "legal" and every other class
}

// Records keep their order. Without confirmation the list stays empty, and both flags keep their
// false defaults either way.
NativeShouldAuditBundleProjection redactedAuditBundle(const std::vector<NativeShouldAuditRecord>& records,
                                                      bool explicitUserConfirmed) {
    NativeShouldAuditBundleProjection bundle;
    if (!explicitUserConfirmed) {
        bundle.status = "user_decision_required";
        return bundle;
    }
    for (const NativeShouldAuditRecord& record : records) {
        if (record.recordID.empty()) {
            continue;
        }
        // Fields are copied by name, so a raw payload has no way into the bundle. A missing and an
        // empty handle both become "redacted".
        bundle.records.push_back(NativeShouldRedactedAuditRecord{
            record.recordID,
            record.safeHandle && !record.safeHandle->empty() ? *record.safeHandle : std::string("redacted")});
    }
    bundle.status = "redacted_bundle_projected";
    return bundle;
}

} // namespace tavrix::NativeShouldCloseoutRuntime
