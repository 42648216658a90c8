/*
 * Builds a decision receipt from a request by reading one field at a time through the
 * NativeProductPort readers and failing at the first that yields nothing, so a receipt exists only
 * when each field was readable.
 */
#include "runtime/ports/NativeKnowledgeDecisionPortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeKnowledgeDecisionPortRuntime {

nlohmann::json record(const nlohmann::json& request) {
    if (!request.is_object() || request.empty()) fail(Error::invalid);
    const auto id = NativeProductPort::nonEmptyString(request, "decision_id");
    if (!id) fail(Error::invalid);
    const auto operation = NativeProductPort::oneOf(request, "operation", {"external_collection", "knowledge_storage"});
    if (!operation) fail(Error::invalid);
    // This tests whether a flag could be read, not whether it is true. A readable false passes
    // here and is judged later, in the receipt's status.
    const auto user = NativeProductPort::lenientBoolean(request, "user_confirmed");
    if (!user) fail(Error::invalid);
    const auto owner = NativeProductPort::lenientBoolean(request, "owner_confirmed");
    if (!owner) fail(Error::invalid);
    const auto granted = NativeProductPort::lenientBoolean(request, "authority_granted");
    if (!granted) fail(Error::invalid);
    // With flags true, true, false the call still succeeds and the status is "decision_required";
    // a withheld confirmation is an answer, not an error.
    return {{"schema", "tavrix.knowledge_decision_port.v1"},
            {"decision_id", *id},
            {"operation", *operation},
            {"status", *user && *owner && *granted ? "decision_recorded_no_effect" : "decision_required"},
            {"user_confirmed", *user},
            {"owner_confirmed", *owner},
            {"authority_granted", *granted},
            {"execution_started", false},
            {"external_collection_started", false},
            {"knowledge_stored", false},
            {"provider_effect_verified", false}};
}

} // namespace tavrix::NativeKnowledgeDecisionPortRuntime
