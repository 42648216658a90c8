/*
 * Checks two request fields and builds a receipt in which only the id and the status vary.
 */
#include "runtime/ports/NativeHealthPortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeHealthPortRuntime {

nlohmann::json observe(const nlohmann::json& request) {
    const auto id = NativeProductPort::nonEmptyString(request, "diagnostic_id");
    if (!id) fail(Error::invalid);
    const auto status = NativeProductPort::oneOf(request, "diagnostic_status", {"observed", "unavailable"});
    if (!status) fail(Error::invalid);
    // The status is one of the two accepted words, so "observed" gives "diagnostic_observed". The
    // remaining values are constants that no request can change.
    return {{"schema", "tavrix.health_port.v1"},
            {"diagnostic_id", *id},
            {"status", "diagnostic_" + *status},
            {"system_health", "not_proven"},
            {"provider_health", "not_proven"},
            {"human_outcome", "not_proven"},
            {"network_called", false},
            {"credential_accessed", false},
            {"authority", "none"}};
}

} // namespace tavrix::NativeHealthPortRuntime
