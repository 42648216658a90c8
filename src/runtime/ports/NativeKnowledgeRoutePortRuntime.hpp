#pragma once
// The knowledge route port: an owner route and a request digest become a route candidate that
// stays held until the owner confirms. Request: at least one key; "owner_route" (non-empty
// string), "request_digest" (64 lower-case hex digits), "provenance_requirement"
// ("source_handle_required"), "owner_confirmed" (boolean), checked in that order; other keys
// are ignored. Receipt, 11 keys: "schema" "tavrix.knowledge_route_port.v1", "status"
// ("route_candidate" once confirmed, else "held_owner_confirmation"), "owner_route",
// "request_digest", "provenance_requirement", "authority" "none", "external_collection_started",
// "knowledge_stored", "learning_effect_verified", "skill_change_started" (false), and
// "unconfirmed" (not "owner_confirmed"). Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeKnowledgeRoutePortError, invalid)

namespace NativeKnowledgeRoutePortRuntime {
using Error = NativeKnowledgeRoutePortError;
// Throws Error<NativeKnowledgeRoutePortError>::invalid.
[[nodiscard]] nlohmann::json route(const nlohmann::json& request);
} // namespace NativeKnowledgeRoutePortRuntime

} // namespace tavrix
