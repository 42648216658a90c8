#pragma once
// The correction event port: a proposed correction of an earlier receipt or report comes back
// proposed and unapplied, awaiting a person's approval.
// Request, checked in this order: "correction_id" and "task_id" (identifiers), "kind"
// ("factual_error", "preference_change", "scope_change"), "statement" (non-empty, at most
// 2048 UTF-8 bytes), "original_receipt_sha256" and "original_report_sha256" (digests),
// "affected_projection_ids" (non-empty, strictly ascending identifiers including "task_id").
// Receipt, 15 keys: the seven request values, "application_status"
// "correction_proposed_unapplied", "user_approval_required" true, "authority" "none" and
// "files_written", "network_called", "provider_effect_verified", "human_outcome_verified"
// false; "schema" "tavrix.correction_event_port.v1". Unknown request keys are dropped.
// Every refusal is the one case `invalid`. Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeCorrectionEventPortError, invalid)

namespace NativeCorrectionEventPortRuntime {
using Error = NativeCorrectionEventPortError;
// Throws Error<NativeCorrectionEventPortError>::invalid.
[[nodiscard]] nlohmann::json propose(const nlohmann::json& request);
} // namespace NativeCorrectionEventPortRuntime

} // namespace tavrix
