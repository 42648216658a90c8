#pragma once
// Audits of the work left after operations stop, acting on none of it: whether relations between
// verified references may be projected (no unverified reference, no dependency cycle), which tasks
// remain when admission is blocked and the queue drained, what a quarantine operation leads to,
// and whether a table of event correlations is intact. The projections' receipts carry effect
// flags that are always false. Pure; no state.
//
// Handles (reference, task and correlation identifiers): 1 to 128 user-perceived characters, each
// a Unicode letter or number or one of ". _ - : @".

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeResidualVerifiedReference {
    std::string id;
    std::int64_t revision = 0;
    bool verified = false;

    friend bool operator==(const NativeResidualVerifiedReference&, const NativeResidualVerifiedReference&) = default;
};

// An edge from `source` to `target`.
struct NativeResidualRelation {
    NativeResidualVerifiedReference source;
    NativeResidualVerifiedReference target;
    bool permissionCompatible = false;

    friend bool operator==(const NativeResidualRelation&, const NativeResidualRelation&) = default;
};

struct NativeResidualTaskProjection {
    std::string taskID;
    bool terminal = false;

    friend bool operator==(const NativeResidualTaskProjection&, const NativeResidualTaskProjection&) = default;
};

struct NativeResidualCorrelationRow {
    std::string eventID;
    std::string invocationID;
    std::string runID;
    std::int64_t sequence = 0;
    bool terminal = false;

    friend bool operator==(const NativeResidualCorrelationRow&, const NativeResidualCorrelationRow&) = default;
};

struct NativeResidualOperationsAuditReceipt {
    std::string status;
    std::vector<std::string> remainingTaskHandles;
    bool processEffect = false;
    bool providerEffect = false;
    bool sidecarRemovable = false;

    friend bool operator==(const NativeResidualOperationsAuditReceipt&,
                           const NativeResidualOperationsAuditReceipt&) = default;
};

enum class NativeResidualCorrelationIntegrity { valid, duplicate, corrupt, orphan };
// "valid", "duplicate", "corrupt", "orphan".
[[nodiscard]] std::string_view rawValue(NativeResidualCorrelationIntegrity value) noexcept;
// Nothing for another string.
[[nodiscard]] std::optional<NativeResidualCorrelationIntegrity> correlationIntegrity(std::string_view raw) noexcept;

TAVRIX_ERROR_CASES(NativeResidualOperationsAuditError, unverifiedReference, dependencyCycle, admissionNotBlocked,
                   invalidTask, releaseRequiresRevalidation)

class NativeResidualOperationsAuditRuntime {
  public:
    NativeResidualOperationsAuditRuntime() = default;

    // unverifiedReference for a bad handle, a revision below 1, an unverified reference or an
    // incompatible permission (all relations first); then dependencyCycle.
    [[nodiscard]] NativeResidualOperationsAuditReceipt
    projectRelations(const std::vector<NativeResidualRelation>& relations) const;
    // admissionNotBlocked unless blocked; invalidTask for a bad handle; the non-terminal tasks as
    // "task:<id>" in order.
    [[nodiscard]] NativeResidualOperationsAuditReceipt
    projectDrain(bool admissionBlocked, const std::vector<NativeResidualTaskProjection>& tasks) const;
    // "quarantine", "revalidate" or "release" (exact); a release without revalidation and any other
    // word are releaseRequiresRevalidation.
    [[nodiscard]] NativeResidualOperationsAuditReceipt projectQuarantine(std::string_view operation,
                                                                         bool reverified) const;
    // The first finding over the rows in order; never throws.
    [[nodiscard]] NativeResidualCorrelationIntegrity
    correlationIntegrity(const std::vector<NativeResidualCorrelationRow>& rows) const;
};

} // namespace tavrix
