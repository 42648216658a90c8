#pragma once
// The health port: a diagnostic's id and whether it was observed become a receipt that
// proves nothing about system, provider or human health ("not_proven") and grants nothing.
// Request: "diagnostic_id" (non-empty string), "diagnostic_status" ("observed" or
// "unavailable"), checked in that order; other keys are ignored and never echoed.
// Receipt, 9 keys: "schema" "tavrix.health_port.v1", "diagnostic_id", "status"
// ("diagnostic_" + status), "system_health", "provider_health", "human_outcome" (all
// "not_proven"), "network_called", "credential_accessed" (false), "authority" "none".
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHealthPortError, invalid)

namespace NativeHealthPortRuntime {
using Error = NativeHealthPortError;
// Throws Error<NativeHealthPortError>::invalid.
[[nodiscard]] nlohmann::json observe(const nlohmann::json& request);
} // namespace NativeHealthPortRuntime

} // namespace tavrix
