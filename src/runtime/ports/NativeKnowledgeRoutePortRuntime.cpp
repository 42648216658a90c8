/*
 * Validates a routing request field by field, stopping at the first failure, and echoes the owner
 * route and digest in a receipt whose status and "unconfirmed" flag both follow from the single
 * owner confirmation.
 */
#include "runtime/ports/NativeKnowledgeRoutePortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeKnowledgeRoutePortRuntime {

nlohmann::json route(const nlohmann::json& request) {
    if (!request.is_object() || request.empty()) fail(Error::invalid);
    const auto ownerRoute = NativeProductPort::nonEmptyString(request, "owner_route");
    if (!ownerRoute) fail(Error::invalid);
    const auto digest = NativeProductPort::digest(request, "request_digest");
    if (!digest) fail(Error::invalid);
    // The value read is dropped because one value is accepted; the receipt writes that same
    // literal. Allowing a second value here means keeping the result and echoing it below.
    if (!NativeProductPort::oneOf(request, "provenance_requirement", {"source_handle_required"})) fail(Error::invalid);
    const auto confirmed = NativeProductPort::lenientBoolean(request, "owner_confirmed");
    if (!confirmed) fail(Error::invalid);
    // An unconfirmed request is held, not refused: false gives "held_owner_confirmation" together
    // with "unconfirmed" true.
    return {{"schema", "tavrix.knowledge_route_port.v1"},
            {"status", *confirmed ? "route_candidate" : "held_owner_confirmation"},
            {"owner_route", *ownerRoute},
            {"request_digest", *digest},
            {"provenance_requirement", "source_handle_required"},
            {"authority", "none"},
            {"external_collection_started", false},
            {"knowledge_stored", false},
            {"learning_effect_verified", false},
            {"skill_change_started", false},
            {"unconfirmed", !*confirmed}};
}

} // namespace tavrix::NativeKnowledgeRoutePortRuntime
