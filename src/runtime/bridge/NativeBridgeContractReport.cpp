/*
 * Converts bridge reports and their no-effect flags to JSON and back. A report nests the flags
 * through their own encode and fromJSON, so a bad flag fails the whole report. Decoding copies
 * values without judging them, and the digest passes through in both directions without being
 * computed or compared.
 */
#include "runtime/bridge/NativeBridgeContractReport.hpp"

#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

namespace tavrix {

// Lists the flags by hand, so a flag added to the struct must be added here too, or it could be
// true while this still reports that nothing happened.
bool NativeBridgeNoEffect::noneHappened() const noexcept {
    return !legacy_sidecar_fallback && !network_called && !credential_accessed && !provider_called &&
           !upstream_mutated && !process_started;
}

// Writes false flags as well, since fromJSON refuses an object in which one is missing.
nlohmann::json NativeBridgeNoEffect::encode() const {
    return {{"legacy_sidecar_fallback", legacy_sidecar_fallback},
            {"network_called", network_called},
            {"credential_accessed", credential_accessed},
            {"provider_called", provider_called},
            {"upstream_mutated", upstream_mutated},
            {"process_started", process_started}};
}

// Starts from all-false defaults, but none of them survives decoding: each flag is required, so a
// missing one is an error and never counts as "did not happen".
NativeBridgeNoEffect NativeBridgeNoEffect::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativeBridgeNoEffect flags;
    flags.legacy_sidecar_fallback = requiredBoolean(object, "legacy_sidecar_fallback");
    flags.network_called = requiredBoolean(object, "network_called");
    flags.credential_accessed = requiredBoolean(object, "credential_accessed");
    flags.provider_called = requiredBoolean(object, "provider_called");
    flags.upstream_mutated = requiredBoolean(object, "upstream_mutated");
    flags.process_started = requiredBoolean(object, "process_started");
    return flags;
}

nlohmann::json NativeBridgeContractReport::encode() const {
    // These ten keys are written even when their strings are empty, because the decoder requires
    // them.
    nlohmann::json out = {{"schema", schema},
                          {"report_id", report_id},
                          {"action_id", action_id},
                          {"status", status},
                          {"policy_decision", policy_decision},
                          {"reason", reason},
                          {"explicit_user_confirmed", explicit_user_confirmed},
                          {"no_effect", no_effect.encode()},
                          {"created_at", created_at},
                          {"receipt_digest", receipt_digest}};
    json::putOptional(out, "request_id", request_id);
    json::putOptional(out, "correlation_id", correlation_id);
    json::putOptional(out, "expected_permission_scope_signature", expected_permission_scope_signature);
    // This flag has three states: left out when the request said nothing, otherwise true or false.
    // Writing false for an absent value would change the record.
    json::putOptional(out, "remember_approval_requested", remember_approval_requested);
    json::putOptional(out, "execution_state", execution_state);
    json::putOptional(out, "postcondition_status", postcondition_status);
    return out;
}

// Both report forms take this one path, and the schema does not select a decoder. An earlier
// report without the later keys simply ends up with those optionals empty. The keys are read in a
// fixed order, so with several missing the first one in that order is the one reported.
NativeBridgeContractReport NativeBridgeContractReport::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativeBridgeContractReport report;
    report.schema = requiredString(object, "schema");
    report.report_id = requiredString(object, "report_id");
    report.action_id = requiredString(object, "action_id");
    report.status = requiredString(object, "status");
    report.policy_decision = requiredString(object, "policy_decision");
    report.reason = requiredString(object, "reason");
    report.explicit_user_confirmed = requiredBoolean(object, "explicit_user_confirmed");
    // The flags are required as a block; a report without it is refused and does not fall back to
    // the struct's all-false defaults.
    report.no_effect = NativeBridgeNoEffect::fromJSON(required(object, "no_effect"));
    report.created_at = requiredString(object, "created_at");
    report.receipt_digest = requiredString(object, "receipt_digest");
    // From here on a missing key is accepted, but a present value of the wrong type still fails.
    report.request_id = optionalString(object, "request_id");
    report.correlation_id = optionalString(object, "correlation_id");
    report.expected_permission_scope_signature = optionalString(object, "expected_permission_scope_signature");
    report.remember_approval_requested = optionalBoolean(object, "remember_approval_requested");
    report.execution_state = optionalString(object, "execution_state");
    report.postcondition_status = optionalString(object, "postcondition_status");
    return report;
}

} // namespace tavrix
