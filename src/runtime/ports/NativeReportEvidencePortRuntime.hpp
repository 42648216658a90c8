#pragma once
// The report evidence port: from a contract check receipt, the state the report claims and an
// optional independent read-back of the target, decides whether a completion claim may be
// made. Without a read-back the verdict stays "unknown"; the reporting actor can never be its
// own verifier.
// Binding: "schema" "tavrix.contract_check_port.v1", "status" "contract_checked", "task_id"
// (non-empty), "contract_sha256" and "binding_digest" (digests); the report state must be
// "reported_finished". Read-back: exactly "verifier" (not empty, not "reporting_actor"),
// "status" ("pass" or "fail"), "expected_sha256" and "observed_sha256" (digests).
// Receipt, 11 keys: "schema" "tavrix.report_evidence_port.v1", "task_id", "binding_digest",
// "authority" "none", "planning_started" and "execution_started" false, "effect_verified",
// "readback_performed", "status" ("unknown", "verified", "blocked"),
// "completion_claim_allowed" and "verdict_origin".
// Every refusal is the one case `invalid`. Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeReportEvidencePortError, invalid)

namespace NativeReportEvidencePortRuntime {
using Error = NativeReportEvidencePortError;
// Throws Error<NativeReportEvidencePortError>::invalid.
[[nodiscard]] nlohmann::json evaluate(const nlohmann::json& binding, std::string_view reportState,
                                      const std::optional<nlohmann::json>& targetReadback);
} // namespace NativeReportEvidencePortRuntime

} // namespace tavrix
