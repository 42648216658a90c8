#pragma once
// The connection state port: what detection saw of one host (installed or not, local marker
// or not) becomes a receipt that says the registration is at most "detected_unverified" and
// that no host received anything and no provider effect was verified.
// Request: exactly the keys "provider" ("claude", "codex" or "antigravity"),
// "installation_detected" and "marker_metadata_observed" (strict booleans: only true and
// false). Receipt, 8 keys: "schema" "tavrix.connection_state_port.v1", "provider",
// "registration_state" ("detected_unverified" or "not_configured"), "marker_metadata_observed",
// "host_received", "provider_effect_verified", "execution_started" (false), "authority" "none".
// A refusal carries its reason code as the error's message:
// "invalid_observation_fields", "invalid_provider" or "invalid_observation".
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"
#include "runtime/host/NativeConnectionInfo.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeConnectionStatePortError, failure)

namespace NativeConnectionStatePortRuntime {
using Error = NativeConnectionStatePortError;
// Throws Error<NativeConnectionStatePortError>::failure with the code.
[[nodiscard]] nlohmann::json observe(const nlohmann::json& request);
// The request built from one detection result: its provider, installation_detected() and
// local_marker_present(); then the checks above.
[[nodiscard]] nlohmann::json observe(const NativeConnectionInfo& connection);
// The reason code a refusal carries.
[[nodiscard]] inline const std::string& code(const tavrix::Error<NativeConnectionStatePortError>& error) {
    return error.message();
}
} // namespace NativeConnectionStatePortRuntime

} // namespace tavrix
