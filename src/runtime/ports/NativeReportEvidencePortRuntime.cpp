/*
 * Builds one receipt from checked inputs and fills in one of three verdicts. evaluate first
 * validates the contract binding and the reported state, copies the task and the binding digest
 * into the receipt, and only then looks at the read-back. Malformed input ends in an exception,
 * whereas a missing, failed or mismatching read-back still returns a receipt, one that withholds
 * the completion claim.
 */
#include "runtime/ports/NativeReportEvidencePortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeReportEvidencePortRuntime {
namespace {

void require(bool condition) {
    if (!condition) fail(Error::invalid);
}

bool isString(const nlohmann::json& object, std::string_view key) {
    const auto* value = NativeProductPort::member(object, key);
    return value != nullptr && value->is_string();
}

} // namespace

nlohmann::json evaluate(const nlohmann::json& binding, std::string_view reportState,
                        const std::optional<nlohmann::json>& targetReadback) {
    require(binding.is_object() && !binding.empty());
    require(NativeProductPort::oneOf(binding, "schema", {"tavrix.contract_check_port.v1"}).has_value());
    require(NativeProductPort::oneOf(binding, "status", {"contract_checked"}).has_value());
    const auto taskID = NativeProductPort::nonEmptyString(binding, "task_id");
    require(taskID.has_value());
    require(NativeProductPort::digest(binding, "contract_sha256").has_value());
    const auto bindingDigest = NativeProductPort::digest(binding, "binding_digest");
    require(bindingDigest.has_value());
    require(reportState == "reported_finished");

    // These eight keys are shared by the three verdicts; each branch below adds status,
    // completion_claim_allowed and verdict_origin. effect_verified starts false, so a branch has
    // to raise it explicitly.
    nlohmann::json receipt{{"schema", "tavrix.report_evidence_port.v1"},
                           {"task_id", *taskID},
                           {"binding_digest", *bindingDigest},
                           {"authority", "none"},
                           {"planning_started", false},
                           {"execution_started", false},
                           {"effect_verified", false},
                           {"readback_performed", targetReadback.has_value()}};
    // Having no read-back is an answer, not an error, so it returns before the key checks, which
    // would refuse it.
    if (!targetReadback) {
        receipt["status"] = "unknown";
        receipt["completion_claim_allowed"] = false;
        receipt["verdict_origin"] = "missing_target_readback";
        return receipt;
    }
    const auto& readback = *targetReadback;
    require(NativeProductPort::hasExactKeys(readback, {"verifier", "status", "expected_sha256", "observed_sha256"}));
    const auto verifier = NativeProductPort::nonEmptyString(readback, "verifier");
    require(verifier.has_value() && *verifier != "reporting_actor");
    require(isString(readback, "status") && isString(readback, "expected_sha256") &&
            isString(readback, "observed_sha256"));
    const auto expected = NativeProductPort::digest(readback, "expected_sha256");
    const auto observed = NativeProductPort::digest(readback, "observed_sha256");
    require(expected.has_value() && observed.has_value());
    const auto status = NativeProductPort::oneOf(readback, "status", {"pass", "fail"});
    require(status.has_value());
    // Both signs must agree: a "pass" with differing digests is blocked, and so is a "fail" whose
    // digests are equal. The two cases share one verdict_origin, so the receipt does not tell them
    // apart.
    if (*status == "pass" && *expected == *observed) {
        receipt["status"] = "verified";
        receipt["completion_claim_allowed"] = true;
        receipt["effect_verified"] = true;
        receipt["verdict_origin"] = "independent_target_readback";
    } else {
        receipt["status"] = "blocked";
        receipt["completion_claim_allowed"] = false;
        receipt["verdict_origin"] = "target_readback_mismatch_or_failure";
    }
    return receipt;
}

} // namespace tavrix::NativeReportEvidencePortRuntime
