#pragma once
// Risk contracts of workflow roles: a role's risk policy (effects, data class, one stop
// condition per risk signal, recovery owner, retry policy) checked and bound by digest
// to the role's acceptance contract, and reports of signals turned into receipts. A
// receipt never authorises execution, never authenticates the signals and never allows
// an automatic retry; those flags are always false.
// Stateless values; safe on any thread.

#include "runtime/foundation/Error.hpp"
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentRiskError, invalidPolicy, invalidObservation, held)

enum class NativeAgentRiskSignal {
    conflict,
    permissionDenied,
    approvalExpired,
    inputChanged,
    targetUnknown,
    partialWrite,
    timeout
};
enum class NativeAgentRiskEffect { read, write, deleteEffect, external, sensitiveRead };
enum class NativeAgentRiskDataClassification { publicData, privateData, sensitive };
enum class NativeAgentRiskRetryPolicy { never, manualAfterReadback };
enum class NativeAgentRiskStopAction { ask, reject, hold, recheckTarget };

namespace NativeAgentRisk {
inline constexpr std::array<NativeAgentRiskSignal, 7> allSignals{
    NativeAgentRiskSignal::conflict,        NativeAgentRiskSignal::permissionDenied,
    NativeAgentRiskSignal::approvalExpired, NativeAgentRiskSignal::inputChanged,
    NativeAgentRiskSignal::targetUnknown,   NativeAgentRiskSignal::partialWrite,
    NativeAgentRiskSignal::timeout};

// JSON texts of the enumerations ("permission_denied", "delete", "public", ...).
[[nodiscard]] std::string_view text(NativeAgentRiskSignal value) noexcept;
[[nodiscard]] std::string_view text(NativeAgentRiskEffect value) noexcept;
[[nodiscard]] std::string_view text(NativeAgentRiskDataClassification value) noexcept;
[[nodiscard]] std::string_view text(NativeAgentRiskRetryPolicy value) noexcept;
[[nodiscard]] std::string_view text(NativeAgentRiskStopAction value) noexcept;
// The state a stop condition naming the action must declare.
[[nodiscard]] std::string_view expectedState(NativeAgentRiskStopAction action) noexcept;
// The signal named by `text`, or nothing.
[[nodiscard]] std::optional<NativeAgentRiskSignal> signal(std::string_view text) noexcept;
} // namespace NativeAgentRisk

struct NativeAgentRiskStopCondition {
    NativeAgentRiskStopAction action = NativeAgentRiskStopAction::hold;
    std::string expectedState;

    bool operator==(const NativeAgentRiskStopCondition&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Both keys required; an unknown action text fails (dataCorrupted).
    [[nodiscard]] static NativeAgentRiskStopCondition fromJSON(const nlohmann::json& json);
};

struct NativeAgentRiskPolicy {
    std::vector<NativeAgentRiskEffect> effects;
    NativeAgentRiskDataClassification dataClassification = NativeAgentRiskDataClassification::privateData;
    std::map<std::string, NativeAgentRiskStopCondition> stopConditions; // keyed by signal text
    std::string recoveryOwner;
    NativeAgentRiskRetryPolicy retryPolicy = NativeAgentRiskRetryPolicy::never;

    bool operator==(const NativeAgentRiskPolicy&) const = default;

    // Snake-case keys: effects, data_classification, stop_conditions, recovery_owner, retry_policy.
    [[nodiscard]] nlohmann::json toJSON() const;
    // All five keys required; only the enumeration texts are checked (dataCorrupted). The
    // stop-condition keys are plain texts: a key that is no signal is the contract's to refuse.
    [[nodiscard]] static NativeAgentRiskPolicy fromJSON(const nlohmann::json& json);
};

struct NativeAgentRiskObservation {
    std::string riskPolicySHA256;
    std::vector<NativeAgentRiskSignal> signals;
};

struct NativeAgentRiskReceipt {
    std::string riskPolicySHA256;
    std::string status; // "unknown", "no_reported_risk" or "held"
    std::string recoveryOwner;
    NativeAgentRiskRetryPolicy retryPolicy = NativeAgentRiskRetryPolicy::never;
    std::map<std::string, NativeAgentRiskStopCondition> branches;
    bool planningCandidateAllowed = false;
    bool executionAuthorized = false;
    bool signalsAuthenticated = false;
    bool automaticRetryAllowed = false;

    bool operator==(const NativeAgentRiskReceipt&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // All nine keys required, no value checked beyond its type and enumeration texts.
    [[nodiscard]] static NativeAgentRiskReceipt fromJSON(const nlohmann::json& json);
};

class NativeAgentRiskContract {
  public:
    static constexpr std::string_view schema = "tavrix.native_agent_risk.v1";

    // Checks the policy, sorts its effects by text and digests it with the acceptance
    // contract's run, role and digest; fails with invalidPolicy.
    NativeAgentRiskContract(const NativeAgentAcceptanceContract& acceptance, NativeAgentRiskPolicy policy);

    // The policy checks alone, without digesting; fails with invalidPolicy exactly when the
    // constructor would (for any acceptance contract).
    static void validate(const NativeAgentRiskPolicy& policy);

    [[nodiscard]] const NativeAgentRiskPolicy& policy() const noexcept { return policy_; }
    [[nodiscard]] const std::string& acceptanceSHA256() const noexcept { return acceptanceSHA256_; }
    [[nodiscard]] const std::string& sha256() const noexcept { return sha256_; }

    bool operator==(const NativeAgentRiskContract&) const = default;

    // No observation: "unknown". Another digest, more than 7 signals or a repeat:
    // invalidObservation.
    [[nodiscard]] NativeAgentRiskReceipt evaluate(const std::optional<NativeAgentRiskObservation>& observation) const;

  private:
    NativeAgentRiskPolicy policy_;
    std::string acceptanceSHA256_;
    std::string sha256_;
};

} // namespace tavrix
