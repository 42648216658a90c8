#pragma once
// What an operator's control action on the route of one agent's task would mean: a route or
// relation overlay, a drain, a cancel, a quarantine or a revalidation. Nothing is carried out:
// the runtime checks the request's identities and route version (and, for a relation overlay,
// its relations) and returns a receipt ("tavrix.agent_operating_control.runtime.v1") naming the
// projected status and the state the route would be in afterwards, with four effect flags that
// are always false.
//
// Identities: 1 to 128 user-perceived characters, each a letter or number (by its first scalar)
// or one of "._-:". Texts compare by canonical equivalence. Pure; no state; any thread.

#include "runtime/foundation/Error.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class NativeAgentOperatingControlOperation {
    routeOverlay,
    relationOverlay,
    drain,
    cancel,
    quarantine,
    revalidate
};

inline constexpr std::array<NativeAgentOperatingControlOperation, 6> kNativeAgentOperatingControlOperationAllCases{
    NativeAgentOperatingControlOperation::routeOverlay, NativeAgentOperatingControlOperation::relationOverlay,
    NativeAgentOperatingControlOperation::drain,        NativeAgentOperatingControlOperation::cancel,
    NativeAgentOperatingControlOperation::quarantine,   NativeAgentOperatingControlOperation::revalidate};

// "route_overlay", "relation_overlay", "drain", "cancel", "quarantine", "revalidate".
[[nodiscard]] std::string_view rawValue(NativeAgentOperatingControlOperation value);
// The case whose raw value is exactly `raw` (case-sensitive, untrimmed), or nothing.
template <class E>
[[nodiscard]] std::optional<E> fromRawValue(std::string_view raw);
template <>
std::optional<NativeAgentOperatingControlOperation> fromRawValue(std::string_view raw);

// Codes are the case positions.
TAVRIX_ERROR_CASES(NativeAgentOperatingControlError, invalidIdentity, dependencyCycle, permissionIncompatible)

// One relation between two agents that a relation overlay would set.
struct NativeAgentOperatingRelation {
    std::string source;
    std::string target;
    bool permissionCompatible = false;

    friend bool operator==(const NativeAgentOperatingRelation& a, const NativeAgentOperatingRelation& b);
};

// Held in memory only.
struct NativeAgentOperatingControlRequest {
    std::string agentID;
    std::string canonicalTaskID;
    std::int64_t routeVersion = 0;
    std::vector<NativeAgentOperatingRelation> relations;
    bool revalidationPassed = false;
};

struct NativeAgentOperatingControlReceipt {
    static constexpr std::string_view schema = "tavrix.agent_operating_control.runtime.v1";
    std::string operation;
    std::string status;
    std::string stateAfter;
    std::string canonicalTaskID;
    std::int64_t routeVersion = 0;
    std::string dependencyGate;
    static constexpr bool processEffect = false;
    static constexpr bool processCancelled = false;
    static constexpr bool externalEffect = false;
    static constexpr bool sidecarRemovable = false;

    // All eleven keys, named as the fields.
    [[nodiscard]] nlohmann::json json() const;
    // Reads "operation", "status", "stateAfter", "canonicalTaskID", "routeVersion" (an integer
    // that fits 64 bits) and "dependencyGate"; JSONDecodingError when one is missing, null or of
    // another type. The schema and the four flags are not read: they are always the constants.
    // No value is checked.
    [[nodiscard]] static NativeAgentOperatingControlReceipt fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentOperatingControlReceipt& a, const NativeAgentOperatingControlReceipt& b);
};

struct NativeAgentOperatingControlRuntime {
    // The receipt of `operation` on the request's route. invalidIdentity for an identity that
    // breaks the rule or a route version below 1; for a relation overlay, then
    // permissionIncompatible for a relation with a bad end or incompatible permissions (any
    // relation before any pair), then dependencyCycle for a relation onto its own source or two
    // relations pointing at each other. Other operations do not look at the relations.
    [[nodiscard]] NativeAgentOperatingControlReceipt apply(NativeAgentOperatingControlOperation operation,
                                                           const NativeAgentOperatingControlRequest& request) const;
};

} // namespace tavrix
