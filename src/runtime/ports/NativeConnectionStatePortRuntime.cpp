/*
 * Checks an observation of one host and turns it into a receipt. The overload for a detection
 * result only builds the JSON request and calls the other one, so both sources obey the same
 * rules.
 */
#include "runtime/ports/NativeConnectionStatePortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeConnectionStatePortRuntime {

nlohmann::json observe(const nlohmann::json& request) {
    // Comes first, so a missing or extra key gets its own code before any value is examined.
    if (!NativeProductPort::hasExactKeys(request, {"provider", "installation_detected", "marker_metadata_observed"})) {
        fail(Error::failure, "invalid_observation_fields");
    }
    const auto provider = NativeProductPort::oneOf(request, "provider", {"claude", "codex", "antigravity"});
    if (!provider) fail(Error::failure, "invalid_provider");
    const auto installed = NativeProductPort::strictBoolean(request, "installation_detected");
    if (!installed) fail(Error::failure, "invalid_observation");
    const auto marker = NativeProductPort::strictBoolean(request, "marker_metadata_observed");
    if (!marker) fail(Error::failure, "invalid_observation");
    // The marker is passed on without affecting the registration: a marker seen with no
    // installation still gives "not_configured".
    return {{"schema", "tavrix.connection_state_port.v1"},
            {"provider", *provider},
            {"registration_state", *installed ? "detected_unverified" : "not_configured"},
            {"marker_metadata_observed", *marker},
            {"host_received", false},
            {"provider_effect_verified", false},
            {"authority", "none"},
            {"execution_started", false}};
}

nlohmann::json observe(const NativeConnectionInfo& connection) {
    // Naming nlohmann::json explicitly selects the JSON overload. A provider outside the three
    // known names is refused there.
    return observe(nlohmann::json{{"provider", connection.provider},
                                  {"installation_detected", connection.installation_detected()},
                                  {"marker_metadata_observed", connection.local_marker_present()}});
}

} // namespace tavrix::NativeConnectionStatePortRuntime
