/*
 * The two overloads share one path: an inspection is first turned into a request and then passes
 * the same checks as a request from outside. Apart from the freshness and the status derived from
 * it, the receipt consists of constants.
 */
#include "runtime/ports/NativeSessionObservationPortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeSessionObservationPortRuntime {

nlohmann::json observe(const nlohmann::json& request) {
    if (!NativeProductPort::oneOf(request, "selected_scope", {"explicit_receipt"})) fail(Error::invalid);
    const auto freshness = NativeProductPort::oneOf(request, "freshness", {"fresh", "stale"});
    if (!freshness) fail(Error::invalid);
    // An empty result means that the value could not be read as a boolean; it is refused just like
    // true, so a caller has to decline raw text explicitly.
    const auto rawText = NativeProductPort::lenientBoolean(request, "raw_text_opt_in");
    if (!rawText || *rawText) fail(Error::invalid);
    return {{"schema", "tavrix.session_observation_port.v1"},
            {"status", *freshness == "fresh" ? "metadata_observed" : "metadata_stale"},
            {"selected_scope", "explicit_receipt"},
            {"freshness", *freshness},
            {"raw_text_collected", false},
            {"redaction", "metadata_only"},
            {"host_received", false},
            {"provider_effect_verified", false},
            {"authority", "none"}};
}

// Just the lifetime flag of the inspection is used; nothing else from it reaches the receipt.
nlohmann::json observe(const NativeSessionObservation::Inspection& inspection) {
    return observe(nlohmann::json{{"selected_scope", "explicit_receipt"},
                                  {"freshness", inspection.withinDeclaredTTL ? "fresh" : "stale"},
                                  {"raw_text_opt_in", false}});
}

} // namespace tavrix::NativeSessionObservationPortRuntime
