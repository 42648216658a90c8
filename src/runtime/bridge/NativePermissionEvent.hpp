#pragma once
// One event of a verb ledger: within a flow, an owner produced a typed payload under a verb,
// following earlier events (predecessors) of the same flow in its own or other verbs' ledgers.
// The record binds itself with three digests: the payload digest, the record digest (over the
// first eleven fields) and the connection digest, which also covers the predecessors' connection
// digests and so commits to the record's whole ancestry. The ledger (one line per record, sorted
// keys), its locks and the checks of every field live in NativeBridgeContractRuntime.
// Reading requires all thirteen keys (four per predecessor) with their JSON types; the payload
// must decode as NativeCanonicalJSON objects (a fraction anywhere fails, JSONDecodingError).

#include "runtime/bridge/NativeCanonicalJSON.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativePermissionPredecessor {
    std::string verb_id;
    std::string event_id;
    std::string record_digest;
    std::string connection_digest;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativePermissionPredecessor fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativePermissionPredecessor&, const NativePermissionPredecessor&) = default;
};

struct NativePermissionEvent {
    static constexpr std::string_view schemaValue = "tavrix.verb_event.v1";
    static constexpr std::string_view connectionSchema = "tavrix.verb_connection.v1";

    std::string schema_id;
    std::string event_id;
    std::string flow_id;
    std::string verb_id;
    std::string owner_kind;
    std::string owner_id;
    std::string payload_type;
    NativeCanonicalJSON::Object payload;
    std::string payload_digest;
    std::vector<NativePermissionPredecessor> predecessors;
    std::string created_at;
    std::string record_digest;
    std::string connection_digest;

    // The eleven fields the record digest covers (all but the record and connection digests).
    [[nodiscard]] nlohmann::json basis() const;
    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativePermissionEvent fromJSON(const nlohmann::json& json);
    // Payloads compare as NativeCanonicalJSON objects (canonically equivalent texts are equal).
    friend bool operator==(const NativePermissionEvent& a, const NativePermissionEvent& b);
};

} // namespace tavrix
