#pragma once
// Portable contract documents of the capability lifecycle, made from the runtime's records and
// read back without the runtime: the installed-record document of one capability at one revision
// ("tavrix.capability_lifecycle.installed_record.v1"), and the machinery it shares with the
// transition document (NativeCapabilityLifecycleTransitionDocument.hpp).
//
// Canonical form: every key snake case (`uopRootCorrelationID` is "uop_root_correlation_id"),
// written from an explicit key table per record and read back through the same table; compact,
// keys sorted by their bytes, "/" unescaped, an absent field left out, never a null. A document
// is sealed by the SHA-256 (64 lower-case hex digits) of its canonical form without its own
// digest key ("record_digest", "transition_digest").
//
// Reading is strict, in three steps: the bytes must parse as one strict JSON text (duplicate
// keys refused, nesting at most `maximumDepth`; otherwise StrictJSONReaderError); every object
// the format defines may hold only its own keys (else invalidDocument); then each field must be
// present with its JSON type (JSONDecodingError; an absent-able field may be missing or null),
// and the document must pass its validity rules, its digest included.
//
// Errors: NativeCapabilityLifecycleContractAdapterError, bare cases. Stateless: no file, no lock;
// the key sets are built once and only read afterwards.

#include "runtime/capability/NativeCapabilityContractEvidence.hpp"
#include "runtime/capability/NativeCapabilityLifecycleRecord.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeCapabilityLifecycleContractAdapterError,
                   invalidDocument,  // a key, form, range or literal rule is broken
                   digestMismatch,   // the document's own digest differs from the one computed afresh
                   evidenceMismatch) // the document's states and receipts do not support each other

// One installed capability as a contract document. Receipts come from the caller's evidence, the
// rest from the lifecycle record.
struct NativeCapabilityInstalledRecordDocument {
    struct Capability {
        std::string family; // "agent", "skill", "tool", "mcp" or "sdk"
        std::string id;
        std::string version;
        std::string contentDigest;

        bool operator==(const Capability&) const = default;
        [[nodiscard]] nlohmann::json toJSON() const;
        [[nodiscard]] static Capability fromJSON(const nlohmann::json& json);
    };

    // Also the trust tuple of a transition document.
    struct TrustTuple {
        std::string publisherID;
        std::string trustDomain;
        std::string authorityScope;
        std::string updateChannel; // "stable", "preview" or "local"

        bool operator==(const TrustTuple&) const = default;
        [[nodiscard]] nlohmann::json toJSON() const;
        [[nodiscard]] static TrustTuple fromJSON(const nlohmann::json& json);
    };

    std::string schema;
    std::int64_t schemaVersion = 1;
    std::string canonicalProfile;
    Capability capability;
    TrustTuple exactTrustTuple;
    NativeCapabilitySourceBinding sourceBinding;
    std::string packageState;      // "installed", "retired" or "uninstalled"
    std::string availabilityState; // "inactive", "ready", "active", "paused" or "blocked"
    std::string taskState;         // "idle", "queued", "running", "completed", "failed" or "interrupted"
    std::string healthState;       // "unobserved", "healthy", "degraded" or "unhealthy"
    std::string improvementState;  // "none", "candidate", "previewed", "approved", "applied" or "rolled_back"
    bool explicitFirstInstall = true;
    NativeCapabilityContractInstallReceipt installReceipt;
    std::vector<NativeCapabilityContractReadinessCheck> readinessChecks; // at most 32
    std::optional<NativeCapabilityContractActivationReceipt> activationReceipt;
    std::optional<std::string> previousContentDigest;
    std::optional<NativeCapabilityContractRollbackReceipt> rollbackReceipt;
    // No-effect flags: false.
    bool legacySidecarFallback = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool nativeHostSlotWritten = false;
    bool providerAdapterCreated = false;
    bool upstreamMutated = false;
    std::string uopRootCorrelationID;
    std::string uopRootDigest;
    std::int64_t revision = 1;
    std::string recordDigest;

    bool operator==(const NativeCapabilityInstalledRecordDocument&) const = default;
    // All 27 keys.
    [[nodiscard]] nlohmann::json toJSON() const;
    // The unsigned form: every key but "record_digest"; what the record digest is taken over.
    [[nodiscard]] nlohmann::json unsignedJSON() const;
    // Wants every field but the absent-able ones with its JSON type; reads no other key.
    [[nodiscard]] static NativeCapabilityInstalledRecordDocument fromJSON(const nlohmann::json& json);
};

// The request behind a lifecycle transition; a transition receipt carries its digest.
struct RequestEnvelope {
    std::string action;
    std::string idempotencyKey;
    std::optional<std::string> before; // record digest of the document before; absent for a first install
    std::string after;                 // record digest of the document after
    std::string uop;                   // the lifecycle response's uopHandle

    bool operator==(const RequestEnvelope&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
};

namespace NativeCapabilityLifecycleContractAdapter {

using KeySet = std::set<std::string, std::less<>>;

inline constexpr std::string_view canonicalProfile = "tavrix.canonical_json.sha256.v1";
inline constexpr std::string_view installedRecordSchema = "tavrix.capability_lifecycle.installed_record.v1";
inline constexpr std::string_view transitionSchema = "tavrix.capability_lifecycle.transition.v1";
inline constexpr std::string_view identifierPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";
inline constexpr std::size_t maximumReadinessChecks = 32;
// The deepest nesting a document to decode may have; the formats need three levels.
inline constexpr std::size_t maximumDepth = 32;

// The 27 top-level keys of an installed-record document.
[[nodiscard]] const KeySet& installedKeys();

// A sealed, valid document from a lifecycle record and its contract evidence. The record's
// definition state, improvement evidence, own receipts and own digest do not enter it; a record
// readiness check is written "passed" or "failed" from its flag.
[[nodiscard]] NativeCapabilityInstalledRecordDocument installedRecord(const NativeCapabilityLifecycleRecord& record,
                                                                      const NativeCapabilityContractEvidence& evidence);
// The canonical bytes of a document that passes every rule, digest included.
[[nodiscard]] std::string encode(const NativeCapabilityInstalledRecordDocument& document);
[[nodiscard]] NativeCapabilityInstalledRecordDocument decodeInstalledRecord(std::string_view bytes);

// ---- Machinery shared with the transition document ----

// The canonical bytes of a JSON form: compact, keys sorted, "/" unescaped.
[[nodiscard]] std::string canonicalData(const nlohmann::json& value);
// SHA-256 of canonicalData, 64 lower-case hex digits.
[[nodiscard]] std::string digest(const nlohmann::json& value);
[[nodiscard]] bool isIdentifier(std::string_view text);

// Parses `bytes` (StrictJSONReaderError when they are no JSON object or array within
// `maximumDepth`) and checks the keys of the top-level object against `allowed` and of the nested
// objects against their sets: those of the installed-record document when `allowed` is
// installedKeys(), those of the transition document otherwise. invalidDocument for a top-level
// array, an unknown key, or a nested object missing where required or not an object. Returns the
// parsed document.
[[nodiscard]] nlohmann::json validateRawJSON(std::string_view bytes, const KeySet& allowed);
// `object[key]` must be an object whose keys all belong to `allowed`; else invalidDocument.
void validateNested(const nlohmann::json& object, std::string_view key, const KeySet& allowed);
// The same, except that a missing key or a null passes.
void validateOptionalNested(const nlohmann::json& object, std::string_view key, const KeySet& allowed);

// The validity rules in their order: invalidDocument (forms, ranges, literals), then
// evidenceMismatch (states against receipts), then, when `checkingDigest`, digestMismatch.
void validate(const NativeCapabilityInstalledRecordDocument& document, bool checkingDigest);

} // namespace NativeCapabilityLifecycleContractAdapter
} // namespace tavrix
