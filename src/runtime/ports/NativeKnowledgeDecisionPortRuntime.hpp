#pragma once
// The knowledge decision port: a person's decision about an external collection or a knowledge
// storage operation is recorded, never carried out. Request: at least one key; "decision_id"
// (non-empty string), "operation" ("external_collection" or "knowledge_storage"),
// "user_confirmed", "owner_confirmed", "authority_granted" (booleans), checked in that order;
// other keys are ignored. Receipt, 11 keys and no "authority": "schema"
// "tavrix.knowledge_decision_port.v1", "decision_id", "operation", "status"
// ("decision_recorded_no_effect" when all three flags are true, else "decision_required"), the
// three flags, and "execution_started", "external_collection_started", "knowledge_stored",
// "provider_effect_verified" always false. Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeKnowledgeDecisionPortError, invalid)

namespace NativeKnowledgeDecisionPortRuntime {
using Error = NativeKnowledgeDecisionPortError;
// Throws Error<NativeKnowledgeDecisionPortError>::invalid.
[[nodiscard]] nlohmann::json record(const nlohmann::json& request);
} // namespace NativeKnowledgeDecisionPortRuntime

} // namespace tavrix
