#pragma once
// The answers of the bridge contract API ("tavrix.native_bridge_contract_api.v1"): one envelope
// per operation with the claim boundary, an all-false no-effect block and exactly one member
// chosen by the operation (manifest, permissions, reports, report or revoke), and the small fixed
// documents it carries. Every answer is a local contract receipt and claims nothing about a
// provider or a person. Encoding leaves absent members out; reading requires the listed keys with
// their JSON types, reads an absent or null optional member as absent, ignores other keys and
// checks no values.
//
// Errors: NativeBridgeContractError, bare cases thrown by the runtime's operations instead of an
// answer.

#include "runtime/bridge/NativeBridgeContractReport.hpp"
#include "runtime/foundation/Error.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeBridgeContractError, invalidIdentifier, invalidLimit, explicitConfirmationRequired,
                   unknownAction, unknownReport, storedReceiptInvalid, unsafeFilesystem, durabilityFailure,
                   invalidVerbEvent, missingPredecessor)

// The operations that answer with an envelope, in their fixed order.
enum class NativeBridgeContractOperation { manifest, permissions, reports, report, revoke, run };

inline constexpr std::array<NativeBridgeContractOperation, 6> allBridgeContractOperations{
    NativeBridgeContractOperation::manifest, NativeBridgeContractOperation::permissions,
    NativeBridgeContractOperation::reports,  NativeBridgeContractOperation::report,
    NativeBridgeContractOperation::revoke,   NativeBridgeContractOperation::run};

// "bridge.manifest", "bridge.permissions", "bridge.reports", "bridge.report",
// "bridge.permissions.revoke", "bridge.run".
[[nodiscard]] std::string_view text(NativeBridgeContractOperation operation) noexcept;
// The status text of the operation's answer ("bridge_run_blocked", ...).
[[nodiscard]] std::string_view statusText(NativeBridgeContractOperation operation) noexcept;
// The operation whose text equals `name` exactly (case-sensitive), or nothing.
[[nodiscard]] std::optional<NativeBridgeContractOperation> bridgeContractOperationNamed(std::string_view name) noexcept;
// JSON text form; reading any other text fails with JSONDecodingError::dataCorrupted.
[[nodiscard]] nlohmann::json encode(NativeBridgeContractOperation operation);
[[nodiscard]] NativeBridgeContractOperation bridgeContractOperationFromJSON(const nlohmann::json& json);

struct NativeBridgeManifestCard {
    std::string action_id;
    std::string card;
    std::string family;
    std::string scene;
    std::string gate;
    std::string permission_kind;
    std::string authorization_kind;
    bool script_exists = false;
    bool permission_persistable = false;
    bool pre_approved_append_only = false;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeBridgeManifestCard fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeBridgeManifestCard&, const NativeBridgeManifestCard&) = default;
};

struct NativeBridgeManifest {
    std::string manifest_version;
    std::string permission_state_status;
    std::vector<NativeBridgeManifestCard> cards;

    // "native-bridge-contract.v1", "healthy" and the two provider-execution cards.
    [[nodiscard]] static NativeBridgeManifest fixed();
    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeBridgeManifest fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeBridgeManifest&, const NativeBridgeManifest&) = default;
};

// No permission is ever remembered: always empty, "healthy", "never".
struct NativeBridgePermissionPacket {
    std::vector<std::string> permissions;
    std::string permission_state_status{"healthy"};
    std::string persistence{"never"};

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeBridgePermissionPacket fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeBridgePermissionPacket&, const NativeBridgePermissionPacket&) = default;
};

struct NativeBridgeRevokeReceipt {
    std::string schema;
    std::string status;
    std::string permission_id;
    std::string claim_boundary;
    NativeBridgeNoEffect no_effect;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeBridgeRevokeReceipt fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeBridgeRevokeReceipt&, const NativeBridgeRevokeReceipt&) = default;
};

struct NativeBridgeContractResponse {
    static constexpr std::string_view apiSchema = "tavrix.native_bridge_contract_api.v1";
    static constexpr std::string_view claimBoundary = "local contract receipt; not provider or human outcome proof";

    std::string schema;
    std::string operation;
    std::string status;
    std::string claim_boundary;
    NativeBridgeNoEffect no_effect;
    std::optional<NativeBridgeManifest> manifest;
    std::optional<NativeBridgePermissionPacket> permissions;
    std::optional<std::vector<NativeBridgeContractReport>> reports;
    std::optional<NativeBridgeContractReport> report;
    std::optional<NativeBridgeRevokeReceipt> revoke;

    // The envelope of `operation` with no member yet: schema, name, status, claim boundary, no effect.
    [[nodiscard]] static NativeBridgeContractResponse answering(NativeBridgeContractOperation operation);
    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeBridgeContractResponse fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeBridgeContractResponse&, const NativeBridgeContractResponse&) = default;
};

} // namespace tavrix
