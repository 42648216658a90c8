#pragma once
// The values of the capability lifecycle: the trust tuple a capability is installed under, the
// receipt of one lifecycle action, readiness checks, improvement evidence, the lifecycle record
// of one installed capability (agent, skill, tool, MCP server or SDK), the response of an action,
// and the store that holds them all.
//
// JSON: one object per value, keys exactly the field names ("uopRootCorrelationID",
// "recordedBeforeMutation"); an absent optional is left out, never written as null. Reading wants
// every non-optional key with its JSON type (`revision` an integer, flags booleans, everything else
// strings, arrays and objects), reads an optional as absent when it is missing or null, and ignores
// other keys; a document that does not fit throws JSONDecodingError. Reading checks no value: the
// store validation of the lifecycle runtime does.
//
// Canonical form (`appendCanonical`): the same JSON written compact with keys sorted, "/" unescaped
// and absent optionals left out, byte for byte what the platform's compact sorted writer gives
// for `toJSON()`, written straight from the fields; the digests and the store file use it.
//
// Equality is field by field.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeCapabilityLifecycleError,
                   invalidRequest,                 // an argument fails its check, before the store is read
                   confirmationRequired,           // the person's explicit confirmation is missing
                   invalidTransition,              // the stored state, a missing or present record, a used key
                   authorityMissing,               // activation or resumption without authority
                   trustDriftRequiresConfirmation, // an update under another trust tuple
                   receiptMissing,                 // raised by no operation
                   digestMismatch,                 // improvement digests that do not agree
                   durabilityFailure)              // the store cannot be read, decoded, validated or written

// Who publishes a capability and under which trust it is installed and updated.
struct NativeCapabilityTrustTuple {
    std::string publisherID;
    std::string trustDomain;
    std::string authorityScope;
    std::string updateChannel; // "stable", "preview" or "local"

    bool operator==(const NativeCapabilityTrustTuple&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    void appendCanonical(std::string& out) const;
    [[nodiscard]] static NativeCapabilityTrustTuple fromJSON(const nlohmann::json& json);
};

// The receipt of one lifecycle action, or one kept inside a record (activation, rollback point,
// improvement approval). `receiptID` is "receipt." and 24 hex digits derived from the other fields.
struct NativeCapabilityReceipt {
    std::string receiptID;
    std::string action;
    std::string idempotencyKey;
    std::optional<std::string> beforeDigest;
    std::string afterDigest;
    bool recordedBeforeMutation = true;

    // Every receipt is made recorded before its mutation.
    [[nodiscard]] static NativeCapabilityReceipt make(std::string receiptID, std::string action,
                                                      std::string idempotencyKey,
                                                      std::optional<std::string> beforeDigest, std::string afterDigest);

    bool operator==(const NativeCapabilityReceipt&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    void appendCanonical(std::string& out) const;
    [[nodiscard]] static NativeCapabilityReceipt fromJSON(const nlohmann::json& json);
};

struct NativeCapabilityReadinessCheck {
    std::string checkID;
    bool passed = false;
    std::string evidenceDigest;

    bool operator==(const NativeCapabilityReadinessCheck&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    void appendCanonical(std::string& out) const;
    [[nodiscard]] static NativeCapabilityReadinessCheck fromJSON(const nlohmann::json& json);
};

// The position of a record in the improvement flow.
enum class NativeCapabilityImprovementState { none, candidate, previewed, approved, applied, rolledBack };

// "none", "candidate", "previewed", "approved", "applied", "rolled_back".
[[nodiscard]] std::string_view text(NativeCapabilityImprovementState state);
// The state of one of the six texts; nothing for any other text.
[[nodiscard]] std::optional<NativeCapabilityImprovementState> improvementStateNamed(std::string_view text);

// The evidence of one improvement.
struct NativeCapabilityImprovementEvidence {
    std::vector<std::string> feedbackHandles;
    std::string feedbackDigest;
    std::string baseVersion;
    std::string baseContentDigest;
    std::optional<std::string> candidateVersion;
    std::optional<std::string> candidateContentDigest;
    std::optional<std::string> diffHandle;
    std::optional<std::string> diffDigest;
    std::vector<std::string> evidenceHandles;
    std::optional<std::string> previewDigest;
    std::optional<NativeCapabilityReceipt> approvalReceipt;

    bool operator==(const NativeCapabilityImprovementEvidence&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    void appendCanonical(std::string& out) const;
    [[nodiscard]] static NativeCapabilityImprovementEvidence fromJSON(const nlohmann::json& json);
};

// What the preview digest of an improvement is taken over; never stored.
struct ImprovementPreviewEnvelope {
    std::string capabilityID;
    std::string baseVersion;
    std::string baseContentDigest;
    std::string candidateVersion;
    std::string candidateContentDigest;
    NativeCapabilityTrustTuple trustTuple;
    std::string feedbackDigest;
    std::string diffHandle;
    std::string diffDigest;
    std::vector<std::string> evidenceHandles;

    [[nodiscard]] nlohmann::json toJSON() const;
};

// One installed capability.
struct NativeCapabilityLifecycleRecord {
    std::string id;
    std::string family; // "agent", "skill", "tool", "mcp" or "sdk"
    std::string version;
    std::string contentDigest;
    NativeCapabilityTrustTuple trustTuple;
    std::string definitionState;   // "validated"
    std::string packageState;      // "installed", "retired" or "uninstalled"
    std::string availabilityState; // "inactive", "blocked", "ready", "active" or "paused"
    std::string taskState;         // "idle"
    std::string healthState;       // "unobserved"
    std::string improvementState;  // one of the six improvement state texts
    std::optional<NativeCapabilityImprovementEvidence> improvementEvidence;
    bool explicitFirstInstall = true;
    std::vector<NativeCapabilityReadinessCheck> readinessChecks;
    std::optional<NativeCapabilityReceipt> activationReceipt;
    std::optional<std::string> previousContentDigest;
    std::optional<NativeCapabilityReceipt> rollbackReceipt;
    std::string uopRootCorrelationID;
    std::string uopRootDigest;
    std::int64_t revision = 1;
    std::string recordDigest;
    // No-effect flags: false in every stored record.
    bool legacySidecarFallback = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool nativeHostSlotWritten = false;
    bool providerAdapterCreated = false;
    bool upstreamMutated = false;

    // `improvementState` as a state; nothing for a text outside the six (no stored record has one).
    [[nodiscard]] std::optional<NativeCapabilityImprovementState> typedImprovementState() const {
        return improvementStateNamed(improvementState);
    }

    bool operator==(const NativeCapabilityLifecycleRecord&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    // The record without "recordDigest": what the record digest is taken over.
    [[nodiscard]] nlohmann::json unsignedJSON() const;
    // The canonical form, without "recordDigest" unless `withDigest`.
    void appendCanonical(std::string& out, bool withDigest) const;
    [[nodiscard]] static NativeCapabilityLifecycleRecord fromJSON(const nlohmann::json& json);
};

// The answer of every successful lifecycle action; built and encoded, never read back.
struct NativeCapabilityLifecycleResponse {
    std::string schema;
    std::string action;
    std::string status; // "applied_local_only" or "rolled_back_after_failed_postflight"
    NativeCapabilityLifecycleRecord record;
    std::optional<NativeCapabilityReceipt> receipt;
    std::string uopHandle; // "uop.handle.capability_lifecycle"
    std::string uopDigest; // the record's uopRootDigest

    bool operator==(const NativeCapabilityLifecycleResponse&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
};

// The content of "native-capability-lifecycle.json": the live records in order of last change,
// every action's receipt in order, and each changed record's previous version under the
// `receiptID` of the action that changed it.
struct NativeCapabilityLifecycleStore {
    std::vector<NativeCapabilityLifecycleRecord> records;
    std::vector<NativeCapabilityReceipt> receipts;
    std::map<std::string, NativeCapabilityLifecycleRecord> rollbackSnapshots;

    bool operator==(const NativeCapabilityLifecycleStore&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    // The stored form: compact, keys sorted. `expectedBytes`, when known (the size of the text
    // written last, with room for what was added), is set aside at once, so that a large store
    // is not copied over and over as its text grows.
    [[nodiscard]] std::string canonicalText(std::size_t expectedBytes = 0) const;
    // "records", "receipts" and "rollbackSnapshots" are required; other keys are ignored.
    [[nodiscard]] static NativeCapabilityLifecycleStore fromJSON(const nlohmann::json& json);
    // The same reading straight from one strict JSON text (nesting within `maximumDepth`), without
    // a document in between; a key repeated in an object is refused too. StrictJSONReaderError for
    // text that is not JSON, JSONDecodingError for JSON that does not fit.
    [[nodiscard]] static NativeCapabilityLifecycleStore decode(std::string_view text, std::size_t maximumDepth);
};

} // namespace tavrix
