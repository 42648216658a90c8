#pragma once
// The contract form of one completed lifecycle action ("tavrix.capability_lifecycle.transition.v1"):
// binds the action's lifecycle response to the installed-record documents of the capability
// before (absent for a first install) and after it, classifies the action by execution class and
// user interaction, carries a receipt block whose request digest names the request, and is sealed
// by "transition_digest" over the rest. Encoding, digests, strict decoding and errors are the
// contract adapter's (NativeCapabilityLifecycleContractAdapter.hpp).
//
// Two kinds of digest meet in it: "before_record_digest", "after_record_digest" and the receipt's
// "rollback_record_digest" are record digests of installed-record documents; the receipt's
// "subject_digest_before" and "subject_digest_after" are the lifecycle record digests that the
// runtime's receipt carries.

#include "runtime/capability/NativeCapabilityLifecycleContractAdapter.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrix {

struct NativeCapabilityLifecycleTransitionDocument {
    using TrustTuple = NativeCapabilityInstalledRecordDocument::TrustTuple;

    struct Receipt {
        std::string receiptID; // equal to the document's transitionID
        std::string action;
        std::string idempotencyKey;
        std::string requestDigest; // digest of the request envelope
        std::optional<std::string> subjectDigestBefore;
        std::optional<std::string> subjectDigestAfter;
        bool recordedBeforeMutation = false;
        std::optional<std::string> rollbackRecordDigest;

        bool operator==(const Receipt&) const = default;
        [[nodiscard]] nlohmann::json toJSON() const;
        [[nodiscard]] static Receipt fromJSON(const nlohmann::json& json);
    };

    std::string schema;
    std::int64_t schemaVersion = 1;
    std::string canonicalProfile;
    std::string transitionID;
    std::string family;
    std::string capabilityID;
    std::string action;
    std::string executionClass;
    std::string userInteraction;
    std::string idempotencyKey;
    std::optional<std::string> beforeRecordDigest;
    std::optional<std::string> afterRecordDigest;
    std::optional<TrustTuple> exactTrustTupleBefore;
    std::optional<TrustTuple> exactTrustTupleAfter;
    std::optional<std::string> contentDigestBefore;
    std::optional<std::string> contentDigestAfter;
    bool explicitUserConfirmed = false;
    bool sameTrustVerified = false;
    bool firstInstallCompletedBefore = false;
    bool rollbackAvailable = false;
    std::string postflightStatus; // "passed", "failed" or "not_run"
    Receipt receipt;
    // No-effect flags: false.
    bool legacySidecarFallback = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool nativeHostSlotWritten = false;
    bool providerAdapterCreated = false;
    bool upstreamMutated = false;
    std::string uopRootCorrelationID;
    std::string transitionDigest;

    bool operator==(const NativeCapabilityLifecycleTransitionDocument&) const = default;
    // All keys but the absent ones.
    [[nodiscard]] nlohmann::json toJSON() const;
    // The same without "transition_digest": what the transition digest is taken over.
    [[nodiscard]] nlohmann::json unsignedJSON() const;
    [[nodiscard]] static NativeCapabilityLifecycleTransitionDocument fromJSON(const nlohmann::json& json);
};

namespace NativeCapabilityLifecycleContractAdapter {

// The 30 top-level keys of a transition document.
[[nodiscard]] const KeySet& transitionKeys();

// (execution class, user interaction) of an action: "install", "retire", "uninstall" an explicit
// user decision by confirmation; "readiness_check" automatic local validation; "same_trust_update"
// automatic and bounded by the same trust, both without interaction; any other a local button.
[[nodiscard]] std::pair<std::string_view, std::string_view> transitionPolicy(std::string_view action);

// A sealed, valid transition document for a completed action. evidenceMismatch when the response
// names another capability than `after` (id or family), is no lifecycle action ("install",
// "readiness_check", "activate", "pause", "resume", "same_trust_update", "retire", "uninstall")
// or carries no receipt; invalidDocument when the result breaks a rule.
[[nodiscard]] NativeCapabilityLifecycleTransitionDocument
transition(const NativeCapabilityLifecycleResponse& response,
           const std::optional<NativeCapabilityInstalledRecordDocument>& before,
           const NativeCapabilityInstalledRecordDocument& after, bool explicitUserConfirmed);

// invalidDocument for a broken form, literal or receipt binding; then, when `checkingDigest`,
// digestMismatch. The action, policy, postflight status, other digests and trust tuples are not
// judged.
void validate(const NativeCapabilityLifecycleTransitionDocument& document, bool checkingDigest);
[[nodiscard]] std::string encode(const NativeCapabilityLifecycleTransitionDocument& document);
[[nodiscard]] NativeCapabilityLifecycleTransitionDocument decodeTransition(std::string_view bytes);

} // namespace NativeCapabilityLifecycleContractAdapter
} // namespace tavrix
