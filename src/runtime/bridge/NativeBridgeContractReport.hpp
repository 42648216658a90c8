#pragma once
// One run request of the bridge contract runtime and its outcome. No action is ever executed, so
// every report says "blocked": which request asked for which action, that the person confirmed
// it, that nothing happened (the no-effect block), and a receipt digest over the report's
// identifying fields. The current form ("tavrix.native_bridge_report.v2") carries the request and
// correlation identifiers and the execution state; the earlier form (the API schema id) is only
// ever read, and its digest covers the identifier, action and creation time alone.
// Encoding leaves absent optional keys out; reading requires the ten required keys with their JSON
// types, reads an absent or null optional key as absent, ignores other keys and checks no values
// (the reports store checks them on every load).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// What a bridge answer did not do: every flag, when true, would say the effect happened.
struct NativeBridgeNoEffect {
    bool legacy_sidecar_fallback = false;
    bool network_called = false;
    bool credential_accessed = false;
    bool provider_called = false;
    bool upstream_mutated = false;
    bool process_started = false;

    [[nodiscard]] bool noneHappened() const noexcept;
    [[nodiscard]] nlohmann::json encode() const;
    // Fails with JSONDecodingError for a missing flag or one that is not a boolean.
    [[nodiscard]] static NativeBridgeNoEffect fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeBridgeNoEffect&, const NativeBridgeNoEffect&) = default;
};

struct NativeBridgeContractReport {
    static constexpr std::string_view currentSchema = "tavrix.native_bridge_report.v2";
    static constexpr std::string_view earlierSchema = "tavrix.native_bridge_contract_api.v1";
    static constexpr std::string_view blocked = "blocked";
    static constexpr std::string_view blockedReason = "native_provider_execution_adapter_unavailable";
    static constexpr std::string_view notObserved = "not_observed_no_effect";

    std::string schema;
    std::string report_id;
    std::string action_id;
    std::string status;
    std::string policy_decision;
    std::string reason;
    bool explicit_user_confirmed = false;
    NativeBridgeNoEffect no_effect;
    std::string created_at;
    std::string receipt_digest;
    std::optional<std::string> request_id;
    std::optional<std::string> correlation_id;
    std::optional<std::string> expected_permission_scope_signature;
    std::optional<bool> remember_approval_requested;
    std::optional<std::string> execution_state;
    std::optional<std::string> postcondition_status;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeBridgeContractReport fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeBridgeContractReport&, const NativeBridgeContractReport&) = default;
};

} // namespace tavrix
