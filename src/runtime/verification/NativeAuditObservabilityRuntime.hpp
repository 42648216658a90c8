#pragma once
// The audit packet of one agent run through its four governed stages ("definition", "preview",
// "authorization", "artifact"), the verifier that checked it, what it claims and leaves open, and
// a provenance trail of session, model, tool and code events. Stages and events are each chained:
// every element after the first names the digest of the one before.
//
// JSON keys are the mixed-case field names. Reading needs every key with its JSON type, except
// "previousDigest", which may be missing or null (both absent); other keys are ignored and nothing
// else is checked. Writing emits every key and leaves an absent "previousDigest" out. The check
// looks at shapes and links only and never recomputes a digest. Pure; no state; any thread.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// invalid: the identity, the verification or the claim boundary is malformed.
// integrity: a chain is broken or incomplete.
TAVRIX_ERROR_CASES(NativeAuditObservabilityError, invalid, integrity)

struct NativeAuditStage {
    std::string stage;
    std::int64_t sequence = 0;
    std::optional<std::string> previousDigest;
    std::string subjectDigest;
    std::string stageDigest;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAuditStage fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAuditStage& a, const NativeAuditStage& b);
};

struct NativeAuditVerification {
    std::string verifierHandle;
    std::string verifierDigest;
    std::string runHandle;
    std::string runDigest;
    bool terminal = false;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAuditVerification fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAuditVerification& a, const NativeAuditVerification& b);
};

struct NativeAuditClaimBoundary {
    std::vector<std::string> provenSourceLocal;
    std::vector<std::string> proxy;
    std::vector<std::string> externalGap;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAuditClaimBoundary fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAuditClaimBoundary& a, const NativeAuditClaimBoundary& b);
};

struct NativeAuditProvenance {
    std::string eventID;
    std::string family;
    std::int64_t sequence = 0;
    std::optional<std::string> previousDigest;
    std::string summaryHandle;
    std::string evidenceDigest;
    std::string eventDigest;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAuditProvenance fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAuditProvenance& a, const NativeAuditProvenance& b);
};

// No schema and no digest of its own.
struct NativeAuditObservabilityPacket {
    std::string rootCorrelationID;
    std::vector<NativeAuditStage> stages;
    NativeAuditVerification verification;
    NativeAuditClaimBoundary claimBoundary;
    std::vector<NativeAuditProvenance> provenance;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeAuditObservabilityPacket fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAuditObservabilityPacket& a, const NativeAuditObservabilityPacket& b);
};

namespace NativeAuditObservabilityRuntime {

inline constexpr bool sidecarRemovable = false;

// Returns when the packet passes; otherwise invalid (checked first: the root correlation id, four
// stages, a terminal run, the verifier and run handles and digests, at least one external gap) or
// integrity (the stage chain in its fixed order from sequence 1, then the event chain: sequences
// from 1, links, unique event ids, known families, handle and digest shapes, all four families
// present).
void verify(const NativeAuditObservabilityPacket& packet);

// The verification's error unchanged, or an object of exactly "root_correlation_id",
// "stage_count", "provenance_families" (every event's family in order), "verifier_handle",
// "run_handle", "external_gap" and "sidecar_removable" (false): no digest, event id or summary
// handle.
[[nodiscard]] nlohmann::json safeSummary(const NativeAuditObservabilityPacket& packet);

} // namespace NativeAuditObservabilityRuntime
} // namespace tavrix
