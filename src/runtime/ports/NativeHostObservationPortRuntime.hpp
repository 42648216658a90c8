#pragma once
// The host observation port: what a host's context hook reports about one hook event of an
// outside coding tool (host, event, two keys of configuration metadata and six user-interface
// effects that must all be false) becomes a receipt that repeats the metadata and says that
// nothing was received, verified or started.
// Request steps, first failure wins (reason code in brackets): "host_id" one of the known hosts
// and "hook_event" one of the known hook events [invalid_host_or_event]; "metadata" an object
// of exactly "config_path_hint" (non-empty string) and "config_detected" (boolean)
// [invalid_metadata]; "ui_effects" an object of exactly the six effect keys, each a boolean
// [invalid_ui_effects], each false [ui_interference]; "host_received",
// "provider_effect_verified", "instruction_is_grant" refused only when the boolean true
// [host_received_unproven, provider_effect_unproven, instruction_is_grant].
// Receipt, 10 keys: "schema" "tavrix.host_observation_port.v1", "status"
// "host_metadata_observed", "host_id", "hook_event", "metadata", "authority" "none",
// "host_received", "provider_effect_verified", "execution_started" (false) and
// "ui_noninterference_verified" true.
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHostObservationPortError, failure)

namespace NativeHostObservationPortRuntime {
using Error = NativeHostObservationPortError;
// Throws Error<NativeHostObservationPortError>::failure with the reason code.
[[nodiscard]] nlohmann::json observeReceipt(const nlohmann::json& request);
// The receipt's "status"; throws as observeReceipt.
[[nodiscard]] std::string observe(const nlohmann::json& request);
// The reason code a refusal carries.
[[nodiscard]] inline const std::string& code(const tavrix::Error<NativeHostObservationPortError>& error) {
    return error.message();
}
} // namespace NativeHostObservationPortRuntime

} // namespace tavrix
