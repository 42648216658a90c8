/*
 * Defines the names, fixed manifest and JSON forms of the bridge contract's answers. An operation
 * supplies its wire name and status, answering builds the common envelope from them, and the
 * caller then fills in the payload that belongs to it. Encoding writes only the payloads that are
 * set, and decoding rebuilds the same records through each type's fromJSON. Decoding an envelope
 * checks shape and types, not whether the operation, status and payload fit together.
 */
#include "runtime/bridge/NativeBridgeContractResponse.hpp"

#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {

namespace {

using Operation = NativeBridgeContractOperation;

// Separates "not there" from "there but malformed": the first gives no value, the second throws
// from the record's own fromJSON, so a broken payload is never mistaken for a missing one.
template <class Record>
std::optional<Record> optionalRecord(const nlohmann::json& object, std::string_view key) {
    const auto* member = JSONDecoding::optional(object, key);
    if (member == nullptr) return std::nullopt;
    return Record::fromJSON(*member);
}

// Fills in what the fixed cards have in common, so they differ only in the four arguments. The
// three boolean members keep the defaults of their declaration.
NativeBridgeManifestCard card(std::string actionID, std::string title, std::string permissionKind,
                              std::string authorizationKind) {
    NativeBridgeManifestCard card;
    card.action_id = std::move(actionID);
    card.card = std::move(title);
    card.family = "provider_execution";
    card.scene = "점검";
    card.gate = "Decision";
    card.permission_kind = std::move(permissionKind);
    card.authorization_kind = std::move(authorizationKind);
    return card;
}

} // namespace

// The one source of the wire names: encoding, lookup and the response envelope all go through it,
// so a name changed here changes in all of them. The revoke name has an extra level,
// "bridge.permissions.revoke".
std::string_view text(Operation operation) noexcept {
    switch (operation) {
    case Operation::manifest:
        return "bridge.manifest";
    case Operation::permissions:
        return "bridge.permissions";
    case Operation::reports:
        return "bridge.reports";
    case Operation::report:
        return "bridge.report";
    case Operation::revoke:
        return "bridge.permissions.revoke";
    case Operation::run:
        return "bridge.run";
    }
    // Reached only by a value outside the listed operations, for example one made by a cast.
    // Leaving out a default label lets the compiler warn when a new operation has no case.
    return {};
}

// The status depends on the operation alone, not on what a request contained: a revoke is always
// answered as not found and a run as blocked.
std::string_view statusText(Operation operation) noexcept {
    switch (operation) {
    case Operation::manifest:
        return "bridge_manifest_reported";
    case Operation::permissions:
        return "bridge_permissions_reported";
    case Operation::reports:
        return "bridge_reports_reported";
    case Operation::report:
        return "bridge_report_reported";
    case Operation::revoke:
        return "bridge_permission_not_found_no_effect";
    case Operation::run:
        return "bridge_run_blocked";
    }
    return {};
}

// Compares whole names with exact case, so "bridge.report" does not match "bridge.reports". A new
// operation must also be in allBridgeContractOperations, or its name will encode but not be found
// here.
std::optional<Operation> bridgeContractOperationNamed(std::string_view name) noexcept {
    for (const auto operation : allBridgeContractOperations) {
        if (text(operation) == name) return operation;
    }
    return std::nullopt;
}

nlohmann::json encode(Operation operation) { return std::string(text(operation)); }

// Stricter than the lookup above: an unknown name is a decoding error here, while
// bridgeContractOperationNamed leaves it to the caller as an empty result.
Operation bridgeContractOperationFromJSON(const nlohmann::json& json) {
    const auto operation = bridgeContractOperationNamed(JSONDecoding::string(json, "operation"));
    if (!operation) JSONDecoding::corrupted("operation", "Unknown bridge contract operation");
    return *operation;
}

// The member names double as JSON keys, and fromJSON requires all ten, so a key renamed or dropped
// here must change there as well.
nlohmann::json NativeBridgeManifestCard::encode() const {
    return {{"action_id", action_id},
            {"card", card},
            {"family", family},
            {"scene", scene},
            {"gate", gate},
            {"permission_kind", permission_kind},
            {"authorization_kind", authorization_kind},
            {"script_exists", script_exists},
            {"permission_persistable", permission_persistable},
            {"pre_approved_append_only", pre_approved_append_only}};
}

NativeBridgeManifestCard NativeBridgeManifestCard::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativeBridgeManifestCard card;
    card.action_id = requiredString(object, "action_id");
    card.card = requiredString(object, "card");
    card.family = requiredString(object, "family");
    card.scene = requiredString(object, "scene");
    card.gate = requiredString(object, "gate");
    card.permission_kind = requiredString(object, "permission_kind");
    card.authorization_kind = requiredString(object, "authorization_kind");
    card.script_exists = requiredBoolean(object, "script_exists");
    card.permission_persistable = requiredBoolean(object, "permission_persistable");
    card.pre_approved_append_only = requiredBoolean(object, "pre_approved_append_only");
    return card;
}

// Builds the manifest from constants alone, so its content and card order are the same on each
// call. The permission state "healthy" is likewise a fixed text and not the result of a check.
NativeBridgeManifest NativeBridgeManifest::fixed() {
    NativeBridgeManifest manifest;
    manifest.manifest_version = "native-bridge-contract.v1";
    manifest.permission_state_status = "healthy";
    manifest.cards = {card("ACT_BRIDGE_NATIVE_PROVIDER_EXECUTION", "공급자 실행 준비 상태 확인", "provider_execution",
                           "explicit_local_confirmation"),
                      card("ACT_DRUMO_PELLIX_COLLECTIVE_PROVIDER_EXECUTE", "Pellix 문서 검토 실행 조건 확인",
                           "drumo.pellix.collective.provider-execution", "existing_owner_authorization_required")};
    return manifest;
}

nlohmann::json NativeBridgeManifest::encode() const {
    // Starts as an array and not as a default JSON value, so a manifest without cards encodes as
    // [] and not as null, which fromJSON would refuse.
    nlohmann::json encodedCards = nlohmann::json::array();
    for (const auto& each : cards)
        encodedCards.push_back(each.encode());
    return {{"manifest_version", manifest_version},
            {"permission_state_status", permission_state_status},
            {"cards", std::move(encodedCards)}};
}

NativeBridgeManifest NativeBridgeManifest::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativeBridgeManifest manifest;
    manifest.manifest_version = requiredString(object, "manifest_version");
    manifest.permission_state_status = requiredString(object, "permission_state_status");
    const auto& cards = required(object, "cards");
    // Checked before the loop because nlohmann's iteration also accepts other kinds of value: an
    // object would yield its member values as if they were cards.
    if (!cards.is_array()) fail(JSONDecodingError::typeMismatch, "cards: Expected an array");
    // Keeps the order of the input and accepts an empty list. One malformed card throws and the
    // whole manifest is given up, with no partial result.
    for (const auto& each : cards)
        manifest.cards.push_back(NativeBridgeManifestCard::fromJSON(each));
    return manifest;
}

nlohmann::json NativeBridgePermissionPacket::encode() const {
    return {{"permissions", permissions},
            {"permission_state_status", permission_state_status},
            {"persistence", persistence}};
}

// Requires the permissions key even when there are none to list, so an empty list is stated and
// not implied. The two status texts are taken as they are.
NativeBridgePermissionPacket NativeBridgePermissionPacket::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativeBridgePermissionPacket packet;
    packet.permissions = strings(required(object, "permissions"), "permissions");
    packet.permission_state_status = requiredString(object, "permission_state_status");
    packet.persistence = requiredString(object, "persistence");
    return packet;
}

nlohmann::json NativeBridgeRevokeReceipt::encode() const {
    return {{"schema", schema},
            {"status", status},
            {"permission_id", permission_id},
            {"claim_boundary", claim_boundary},
            {"no_effect", no_effect.encode()}};
}

// Requires the no-effect block along with the texts, so a receipt that does not say what was left
// undone cannot be decoded. The permission identifier is only copied, not looked up.
NativeBridgeRevokeReceipt NativeBridgeRevokeReceipt::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativeBridgeRevokeReceipt receipt;
    receipt.schema = requiredString(object, "schema");
    receipt.status = requiredString(object, "status");
    receipt.permission_id = requiredString(object, "permission_id");
    receipt.claim_boundary = requiredString(object, "claim_boundary");
    receipt.no_effect = NativeBridgeNoEffect::fromJSON(required(object, "no_effect"));
    return receipt;
}

// Fills in only what each answer shares. The payloads stay unset and the no-effect flags keep
// their all-false defaults, so the caller adds the matching payload afterwards. For run, this
// gives the operation "bridge.run" with the status "bridge_run_blocked".
NativeBridgeContractResponse NativeBridgeContractResponse::answering(Operation operation) {
    NativeBridgeContractResponse response;
    response.schema = std::string(apiSchema);
    response.operation = std::string(text(operation));
    response.status = std::string(statusText(operation));
    response.claim_boundary = std::string(claimBoundary);
    return response;
}

nlohmann::json NativeBridgeContractResponse::encode() const {
    // The envelope is written in full for each operation, whichever payloads follow.
    nlohmann::json out = {{"schema", schema},
                          {"operation", operation},
                          {"status", status},
                          {"claim_boundary", claim_boundary},
                          {"no_effect", no_effect.encode()}};
    if (manifest) out["manifest"] = manifest->encode();
    if (permissions) out["permissions"] = permissions->encode();
    // Tests whether a list is set, not whether it has entries: an empty list is written as
    // "reports": [], which tells "no reports exist" from an answer that carries no report list.
    if (reports) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& each : *reports)
            list.push_back(each.encode());
        out["reports"] = std::move(list);
    }
    if (report) out["report"] = report->encode();
    if (revoke) out["revoke"] = revoke->encode();
    return out;
}

// The operation stays a plain string here, so a name bridgeContractOperationFromJSON would refuse
// is still accepted; a caller that needs the enumerator must convert it itself.
NativeBridgeContractResponse NativeBridgeContractResponse::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& object = JSONDecoding::object(json);
    NativeBridgeContractResponse response;
    response.schema = requiredString(object, "schema");
    response.operation = requiredString(object, "operation");
    response.status = requiredString(object, "status");
    response.claim_boundary = requiredString(object, "claim_boundary");
    response.no_effect = NativeBridgeNoEffect::fromJSON(required(object, "no_effect"));
    response.manifest = optionalRecord<NativeBridgeManifest>(object, "manifest");
    response.permissions = optionalRecord<NativeBridgePermissionPacket>(object, "permissions");
    // Handled apart from the other payloads because optionalRecord decodes a single record, while
    // this is a list. "reports" and the single "report" are separate keys and are read
    // independently.
    if (const auto* list = JSONDecoding::optional(object, "reports")) {
        if (!list->is_array()) fail(JSONDecodingError::typeMismatch, "reports: Expected an array");
        std::vector<NativeBridgeContractReport> reports;
        for (const auto& each : *list)
            reports.push_back(NativeBridgeContractReport::fromJSON(each));
        // Assigned even when empty, so [] comes back as a set but empty list and encodes as []
        // again.
        response.reports = std::move(reports);
    }
    response.report = optionalRecord<NativeBridgeContractReport>(object, "report");
    response.revoke = optionalRecord<NativeBridgeRevokeReceipt>(object, "revoke");
    return response;
}

} // namespace tavrix
