/*
 * Converts permission events and their links to earlier events to and from JSON, and compares
 * events. Writing has two layers: basis gives the event without its record and connection digests,
 * and encode adds those two. Reading takes the full form of encode, so an event written by basis
 * alone lacks fields that fromJSON asks for. Digests pass through as stored text in both
 * directions; none is computed here.
 */
#include "runtime/bridge/NativePermissionEvent.hpp"

#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {

nlohmann::json NativePermissionPredecessor::encode() const {
    // These four keys must stay the same as those fromJSON reads, or a written predecessor cannot
    // be read back.
    return {{"verb_id", verb_id},
            {"event_id", event_id},
            {"record_digest", record_digest},
            {"connection_digest", connection_digest}};
}

NativePermissionPredecessor NativePermissionPredecessor::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativePermissionPredecessor predecessor;
    predecessor.verb_id = requiredString(object, "verb_id");
    predecessor.event_id = requiredString(object, "event_id");
    predecessor.record_digest = requiredString(object, "record_digest");
    predecessor.connection_digest = requiredString(object, "connection_digest");
    return predecessor;
}

// Leaves out record_digest and connection_digest, so the result stays the same whatever those two
// hold.
nlohmann::json NativePermissionEvent::basis() const {
    // Starts as an explicit object because a default JSON value is null: an empty payload is
    // written as {}, which fromJSON accepts.
    nlohmann::json payloadJSON = nlohmann::json::object();
    for (const auto& [key, value] : payload)
        payloadJSON[key] = value.toJSON();
    // An explicit array for the same reason: an event without predecessors writes [] and not null.
    nlohmann::json predecessorsJSON = nlohmann::json::array();
    for (const auto& each : predecessors)
        predecessorsJSON.push_back(each.encode());
    return {{"schema_id", schema_id},
            {"event_id", event_id},
            {"flow_id", flow_id},
            {"verb_id", verb_id},
            {"owner_kind", owner_kind},
            {"owner_id", owner_id},
            {"payload_type", payload_type},
            {"payload", std::move(payloadJSON)},
            {"payload_digest", payload_digest},
            {"predecessors", std::move(predecessorsJSON)},
            {"created_at", created_at}};
}

// Builds on basis, so a field added there appears here too; fromJSON and operator== have to be
// extended by hand.
nlohmann::json NativePermissionEvent::encode() const {
    nlohmann::json out = basis();
    out["record_digest"] = record_digest;
    out["connection_digest"] = connection_digest;
    return out;
}

NativePermissionEvent NativePermissionEvent::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativePermissionEvent event;
    event.schema_id = requiredString(object, "schema_id");
    event.event_id = requiredString(object, "event_id");
    event.flow_id = requiredString(object, "flow_id");
    event.verb_id = requiredString(object, "verb_id");
    event.owner_kind = requiredString(object, "owner_kind");
    event.owner_id = requiredString(object, "owner_id");
    event.payload_type = requiredString(object, "payload_type");
    const auto payload = NativeCanonicalJSON::fromJSON(required(object, "payload"));
    // The kind is checked before members() is used, so an array or plain value as payload ends in
    // typeMismatch.
    if (payload.kind() != NativeCanonicalJSON::Kind::object) {
        fail(JSONDecodingError::typeMismatch, "payload: Expected an object");
    }
    event.payload = payload.members();
    event.payload_digest = requiredString(object, "payload_digest");
    const auto& predecessors = required(object, "predecessors");
    // Needed before the loop: iterating a JSON null or an empty object runs zero times, so without
    // this check either would pass as an event with no predecessors.
    if (!predecessors.is_array()) fail(JSONDecodingError::typeMismatch, "predecessors: Expected an array");
    // Keeps the order of the array. An error in one entry leaves the function, so no partly filled
    // event is returned.
    for (const auto& each : predecessors)
        event.predecessors.push_back(NativePermissionPredecessor::fromJSON(each));
    event.created_at = requiredString(object, "created_at");
    event.record_digest = requiredString(object, "record_digest");
    event.connection_digest = requiredString(object, "connection_digest");
    return event;
}

bool operator==(const NativePermissionEvent& a, const NativePermissionEvent& b) {
    // The payloads are wrapped as canonical JSON objects, so their equality is the one that type
    // defines. Predecessors must match in order as well as in content.
    return a.schema_id == b.schema_id && a.event_id == b.event_id && a.flow_id == b.flow_id && a.verb_id == b.verb_id &&
           a.owner_kind == b.owner_kind && a.owner_id == b.owner_id && a.payload_type == b.payload_type &&
           NativeCanonicalJSON::object(a.payload) == NativeCanonicalJSON::object(b.payload) &&
           a.payload_digest == b.payload_digest && a.predecessors == b.predecessors && a.created_at == b.created_at &&
           a.record_digest == b.record_digest && a.connection_digest == b.connection_digest;
}

} // namespace tavrix
