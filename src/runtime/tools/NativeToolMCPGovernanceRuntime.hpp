#pragma once
// Governs what a locally installed tool or MCP server (a capability) may do, one step at a time:
// one request document "tavrix.tool_mcp_governance.request.v1" in, one receipt document
// "tavrix.tool_mcp_governance.receipt.v1" out, or one fixed English refusal.
//
// The ten operations and their governance state:
//   discover                      (no state)                  -> "discovered"
//   register                      "discovered"                -> "registered_disabled" (approves
//                                                                subject and authority digests)
//   quarantine                    "discovered"/"registered_disabled" -> "quarantined" (remembers which)
//   preflight, bind, detach, detect_drift, approve_drift, acknowledge_manual_procedure
//                                 "registered_disabled"       -> "registered_disabled"
//   retire                        "quarantined", nothing depending on it -> "retired" (final)
// Health, approved and pending-drift digests, the outside ("Gate E") procedure status and the
// bound agents move with them; a capability is bound only while healthy, approved-current, without
// external effects and without an open outside procedure.
//
// Pure: no clock, file, ledger or memory between calls. The caller keeps the state: it sends it as
// "current_state" and takes the next one from the receipt's "state_after"; the same request bytes
// always give the same receipt bytes, so de-duplicating by "idempotency_key" is the caller's part.
// Any thread may call anything at any time.
//
// Reading: one strict JSON text whose integers, numbers with a fraction or exponent (2.0 is not
// an integer), strings, booleans, arrays, objects and null stay apart; a key written twice, a text
// longer than `maximumRequestBytes` or nested deeper than `maximumRequestDepth` is
// "request JSON invalid". Every record has an exact key set and is checked row by row; the first
// failed check is the refusal.
//
// Canonical form (digests and the receipt bytes): compact JSON, keys sorted at every level, "/"
// unescaped, no final line feed; a digest is its SHA-256 in 64 lower-case hex digits.
//
// Confirmation: every operation that is not automatic ("discover", "preflight", "detect_drift")
// needs "explicit_user_confirmed" true, an actor, a time and "confirmation_digest", the digest of
// {operation, stable_ref, subject_digest, state_before_digest, binding_digest, drift_digest,
// impact_digest, procedure_instruction_digest} (nulls for what the request lacks), so it holds for
// one operation on one subject from one exact prior state.

#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// Every refusal: `invalid` with its fixed message; two refusals are equal when their messages are.
TAVRIX_ERROR_CASES(NativeToolMCPGovernanceError, invalid)

class NativeToolMCPGovernanceRuntime {
  public:
    NativeToolMCPGovernanceRuntime() = delete;

    static constexpr std::string_view requestSchema = "tavrix.tool_mcp_governance.request.v1";
    static constexpr std::string_view receiptSchema = "tavrix.tool_mcp_governance.receipt.v1";
    // A valid request is a few kilobytes and four levels deep.
    static constexpr std::size_t maximumRequestBytes = 4 * 1024 * 1024;
    static constexpr std::size_t maximumRequestDepth = 64;

    // The result of the projection step.
    struct Projection {
        nlohmann::json stateAfter;
        std::string status;
        std::optional<nlohmann::json> driftSummary;
        std::optional<nlohmann::json> procedureReceipt;
        std::optional<nlohmann::json> impactSummary;
    };

    // The SHA-256 of the canonical form of an object or array; "canonical JSON invalid" for any
    // other top value or one that cannot be written (a NaN, nesting past the writer's bound).
    [[nodiscard]] static std::string canonicalDigest(const nlohmann::json& value);

    // Request bytes (UTF-8 JSON) in, the receipt's canonical bytes out.
    [[nodiscard]] static std::string process(std::string_view request);

  private:
    // Every check of an object read from the request, in the order they refuse.
    static void validateRequest(const nlohmann::json& request);
    static void validateCapability(const nlohmann::json& capability);
    static void validateAuthority(const nlohmann::json& authority);
    static void validateState(const nlohmann::json& state);
    static void validateProbe(const nlohmann::json& probe);
    static void validateBinding(const nlohmann::json& binding, const nlohmann::json& capability);
    static void validateDrift(const nlohmann::json& drift, const nlohmann::json& capability);
    static void validateProcedure(const nlohmann::json& procedure, const nlohmann::json& capability);
    static void validateImpact(const nlohmann::json& impact, const nlohmann::json& capability);
    static void validateAuthorization(const nlohmann::json& request);
    [[nodiscard]] static nlohmann::json confirmationPayload(const nlohmann::json& request);

    // The operation's preconditions and the next state of a checked request.
    [[nodiscard]] static Projection project(const nlohmann::json& request);
    static void requireRegistered(const nlohmann::json& state);
    static void requireApprovedCurrent(const nlohmann::json& capability, const nlohmann::json& state);
    // The fields a drift changed ("subject_digest", "authority.<key>"), ascending.
    [[nodiscard]] static std::vector<std::string> changedFields(const nlohmann::json& capability,
                                                                const nlohmann::json& drift);
    // Both absent, both null, or equal JSON values; a null never equals a string.
    [[nodiscard]] static bool equalJSON(const nlohmann::json* left, const nlohmann::json* right);
};

} // namespace tavrix
