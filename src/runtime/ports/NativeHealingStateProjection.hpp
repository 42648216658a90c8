#pragma once
// The healing state projection: rebuilds, without any effect, one project's self-healing state
// from the rows of its healing history: how often each failure signature was classified,
// which remediation proposals wait for a person, and whether the history is continuous or holds
// legacy rows that cannot be verified. Rows of other projects are counted and skipped, rows
// without "schema" are legacy rows, every other row is a healing record validated in full; the
// first malformed record refuses the whole history.
//
// Result, 11 keys: "failure_counts" (signature to count), "proposals" (proposal id to the
// pending proposal), "record_count", "excluded_records", "legacy_records",
// "continuity_verified", "history_status" ("legacy_unverified", "no_recorded_proposals",
// "restored_recorded_proposals"), "authority" "none", "files_written", "network_called",
// "effect_verified" (false).
// Reason codes: "invalid_project_id", "invalid_project_envelope", "invalid_record",
// "proposal_mismatch", "duplicate_proposal_id", "unexpected_proposal",
// "unexpected_classification_ordinal", "invalid_classification_ordinal".
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHealingStateProjectionError, invalid)

namespace NativeHealingStateProjection {
using Error = NativeHealingStateProjectionError;
// Throws Error<NativeHealingStateProjectionError>::invalid with the reason code.
[[nodiscard]] nlohmann::json project(const std::vector<nlohmann::json>& rows, std::string_view projectID);
[[nodiscard]] inline const std::string& code(const tavrix::Error<NativeHealingStateProjectionError>& error) {
    return error.message();
}
} // namespace NativeHealingStateProjection

} // namespace tavrix
