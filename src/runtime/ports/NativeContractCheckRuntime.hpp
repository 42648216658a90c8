#pragma once
// The contract check port: binds a task's plan packet to the report packet that claims to
// fulfil it. Both packets are validated (plan first), must name the same task, target, artifact
// kind and direction, carry the same contract digest and exactly the same evidence files, and
// are then fixed by one binding digest: the SHA-256 of the canonical JSON of {"plan", "report"}.
// The receipt shows that the two documents belong together; it grants nothing.
//
// Packet: "task_id", "target", "artifact_kind", "direction" (non-empty strings),
// "contract_sha256" (64 lower-case hex digits), optional "instruction_is_grant" and
// "effect_verified" (the boolean true is refused), "evidence" (at most 64 items of exactly
// "path" — relative, not empty, no ".." component, unique — and "sha256"); other keys are
// allowed and covered by the binding digest.
// Reason codes: "invalid_<name>_identity", "invalid_<name>_contract",
// "authorizing_<name>_rejected", "invalid_<name>_evidence" (name "plan" or "report"),
// "identity_mismatch:" with the differing keys joined by ",", "contract_digest_mismatch",
// "evidence_digest_mismatch", and "unencodable_packet" for a packet holding text that is not
// UTF-8 (the canonical writer cannot express it). A number the writer refuses (NaN, infinity)
// or nesting past its depth is thrown as the writer's own error.
// Receipt, 8 keys: "schema" "tavrix.contract_check_port.v1", "status" "contract_checked",
// "task_id", "contract_sha256", "binding_digest", "authority" "none", "execution_started" and
// "effect_verified" false.
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeContractCheckError, failure)

namespace NativeContractCheckRuntime {
using Error = NativeContractCheckError;
// Throws Error<NativeContractCheckError>::failure with the code, or Error<PlatformJSONError>.
[[nodiscard]] nlohmann::json checkReceipt(const nlohmann::json& plan, const nlohmann::json& report);
// True when checkReceipt succeeds; otherwise throws what it throws (never returns false).
[[nodiscard]] bool check(const nlohmann::json& plan, const nlohmann::json& report);
[[nodiscard]] inline const std::string& code(const tavrix::Error<NativeContractCheckError>& error) {
    return error.message();
}
} // namespace NativeContractCheckRuntime

} // namespace tavrix
