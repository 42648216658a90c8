#pragma once
// The session observation port: a selected session-bridge receipt's freshness becomes a
// metadata-only receipt; no raw text is collected, no host reception or provider effect proven.
// Request: "selected_scope" ("explicit_receipt"), "freshness" ("fresh" or "stale"),
// "raw_text_opt_in" (a boolean that must be false: true, 1 or a missing value is refused),
// checked in that order; other keys are ignored. Receipt, 9 keys: "schema"
// "tavrix.session_observation_port.v1", "status" ("metadata_observed" or "metadata_stale"),
// "selected_scope", "freshness", "raw_text_collected" false, "redaction" "metadata_only",
// "host_received" and "provider_effect_verified" false, "authority" "none".
// Pure; safe on any thread.

#include "runtime/bridge/NativeSessionObservation.hpp"
#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeSessionObservationPortError, invalid)

namespace NativeSessionObservationPortRuntime {
using Error = NativeSessionObservationPortError;
// Throws Error<NativeSessionObservationPortError>::invalid.
[[nodiscard]] nlohmann::json observe(const nlohmann::json& request);
// The receipt of one inspection: "fresh" while it is within its declared lifetime, else
// "stale". Such a request always passes, so this never throws the port's error.
[[nodiscard]] nlohmann::json observe(const NativeSessionObservation::Inspection& inspection);
} // namespace NativeSessionObservationPortRuntime

} // namespace tavrix
