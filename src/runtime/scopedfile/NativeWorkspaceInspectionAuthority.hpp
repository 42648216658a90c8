#pragma once
// Permission to inspect one folder a person chose, and the record of what each inspection
// saw. prepare pins the folder to its path and identity in a scope named by a digest;
// inspect runs a request under that scope, held as pending while no grant covers it;
// grant records the person's explicit permission for the scope digest; revoke withdraws
// it. The one inspection counts the folder's direct children by kind, reading nothing
// but their metadata. A request identifier with a recorded receipt is replayed, never run
// again; an inspection is reserved on disk before it counts.
//
// Grants, pending requests and receipts live in one store file,
// <root>/native-workspace-inspection-authority.json (keys in camelCase), read whole and
// validated on every access and rewritten whole through an exclusive temporary file and a
// rename. Every access takes the class's process-wide lock and then a waiting flock on the
// root folder's descriptor (shared to read, exclusive to change), and holds both until its
// last write. The default root is <data root>/native-workspace-inspection-authority.
//
// Linux: a folder identity is "dev:" + the full 64-bit st_dev in unsigned decimal +
// ";ino:" + the inode; a signed 32-bit device would cut Linux's device numbers.

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeWorkspaceInspectionAuthorityError, invalidWorkspace, invalidIdentifier, confirmationRequired,
                   staleScope, unsafeFilesystem, durabilityFailure, storedRecordInvalid)

struct NativeWorkspaceInspectionScope {
    std::string schema;
    std::string permissionID;
    std::string handlerID;
    std::string handlerVersion;
    std::string workspacePath;
    std::string workspaceIdentity;
    std::string effect;
    std::string scopeDigest;

    [[nodiscard]] nlohmann::json toJSON() const;
    friend bool operator==(const NativeWorkspaceInspectionScope&, const NativeWorkspaceInspectionScope&) = default;
};

struct NativeWorkspaceInspectionGrantStatus {
    std::string scopeDigest;
    bool active = false;
    std::optional<std::string> grantedAt; // absent (and left out of the JSON) when not active

    [[nodiscard]] nlohmann::json toJSON() const;
    friend bool operator==(const NativeWorkspaceInspectionGrantStatus&,
                           const NativeWorkspaceInspectionGrantStatus&) = default;
};

struct NativeWorkspaceInspectionGrant {
    std::string schema;
    std::string grantID; // "grant-" + lower-case UUID
    std::string scopeDigest;
    std::string requestID;
    std::string correlationID;
    std::string grantedAt;
    bool active = true;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Every listed key required with its JSON type; other keys ignored. Throws on a fault.
    [[nodiscard]] static NativeWorkspaceInspectionGrant fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeWorkspaceInspectionGrant&, const NativeWorkspaceInspectionGrant&) = default;
};

struct NativeWorkspaceInspectionReceipt {
    static constexpr std::string_view heldPermission = "held_permission";
    static constexpr std::string_view blockedIdentityChanged = "blocked_workspace_identity_changed";
    static constexpr std::string_view outcomeUnknown = "outcome_unknown";
    static constexpr std::string_view completedVerified = "completed_verified";

    std::string schema;
    std::string receiptID; // "inspection-" + lower-case UUID
    std::string requestID;
    std::string correlationID;
    std::string status;
    std::string scopeDigest;
    std::int64_t directoryCount = 0;
    std::int64_t fileCount = 0;
    std::int64_t otherCount = 0;
    std::string observedAt;
    std::string receiptDigest;
    bool idempotentReplay = false;
    bool sidecarUsed = false;
    bool processStarted = false;
    bool networkCalled = false;
    bool providerCalled = false;
    bool credentialAccessed = false;

    // Digest of the unsigned receipt (identifiers, status, scope digest, counts, observedAt).
    [[nodiscard]] std::string computedDigest() const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeWorkspaceInspectionReceipt fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeWorkspaceInspectionReceipt&, const NativeWorkspaceInspectionReceipt&) = default;
};

struct NativeWorkspaceInspectionRevokeReceipt {
    std::string schema;
    std::string requestID;
    std::string correlationID;
    std::string scopeDigest;
    std::string status; // "revoked"
    std::string revokedAt;

    [[nodiscard]] nlohmann::json toJSON() const;
    friend bool operator==(const NativeWorkspaceInspectionRevokeReceipt&,
                           const NativeWorkspaceInspectionRevokeReceipt&) = default;
};

struct NativeWorkspaceInspectionPendingRequest {
    std::string requestID;
    std::string correlationID;
    std::string scopeDigest;
    std::string workspacePath;
    std::string createdAt;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeWorkspaceInspectionPendingRequest fromJSON(const nlohmann::json& json);
    friend bool operator==(const NativeWorkspaceInspectionPendingRequest&,
                           const NativeWorkspaceInspectionPendingRequest&) = default;
};

class NativeWorkspaceInspectionAuthorityRuntime {
  public:
    static constexpr std::string_view schema = "tavrix.native_workspace_inspection_authority.v1";
    static constexpr std::string_view permissionID = "native.workspace.inspect";
    static constexpr std::string_view handlerID = "native.workspace.inspect.direct-children";
    static constexpr std::string_view handlerVersion = "v1";
    static constexpr std::string_view effect =
        "read direct child metadata counts only; append native authority receipts";
    static constexpr std::string_view storeFileName = "native-workspace-inspection-authority.json";
    static constexpr std::string_view defaultFolderName = "native-workspace-inspection-authority";
    // The store file is read whole; a larger file is refused as unreadable (durabilityFailure)
    // before anything is allocated. At about 700 bytes a receipt this holds some 90,000 records.
    static constexpr std::size_t maximumStoreBytes = std::size_t{64} * 1024 * 1024;

    enum class ExecutionCheckpoint { reservationPersisted, inspectionFinished };

    struct Store {
        std::vector<NativeWorkspaceInspectionGrant> grants;
        std::vector<NativeWorkspaceInspectionReceipt> receipts;
        std::vector<NativeWorkspaceInspectionPendingRequest> pending;
    };

    // Without a root: <data root>/native-workspace-inspection-authority. Without a clock: now.
    explicit NativeWorkspaceInspectionAuthorityRuntime(std::optional<std::filesystem::path> rootURL = std::nullopt,
                                                       std::function<WallTime()> now = {});

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    [[nodiscard]] NativeWorkspaceInspectionScope prepare(const std::filesystem::path& workspace) const;
    [[nodiscard]] NativeWorkspaceInspectionGrantStatus status(const NativeWorkspaceInspectionScope& scope) const;
    // Ascending by createdAt (as text), store order among equals.
    [[nodiscard]] std::vector<NativeWorkspaceInspectionPendingRequest> pendingRequests() const;
    [[nodiscard]] std::optional<NativeWorkspaceInspectionReceipt> recordedReceipt(std::string_view requestID) const;
    [[nodiscard]] NativeWorkspaceInspectionGrant grant(const NativeWorkspaceInspectionScope& scope,
                                                       std::string_view expectedDigest, bool explicitConfirmation,
                                                       std::string_view requestID, std::string_view correlationID);
    [[nodiscard]] NativeWorkspaceInspectionReceipt inspect(const NativeWorkspaceInspectionScope& scope,
                                                           std::string_view requestID, std::string_view correlationID,
                                                           std::string_view expectedDigest);
    [[nodiscard]] NativeWorkspaceInspectionRevokeReceipt
    revoke(const NativeWorkspaceInspectionScope& scope, std::string_view requestID, std::string_view correlationID);

    // Called at the two points of an inspection; what it throws ends the inspection there.
    // Does nothing unless a caller (a test) replaces it.
    std::function<void(ExecutionCheckpoint)> executionCheckpoint = [](ExecutionCheckpoint) {};

    // The store rules; storedRecordInvalid on the first broken one.
    static void validate(const Store& store);
    // Digest of a payload: lower-case hex SHA-256 of its compact sorted JSON.
    [[nodiscard]] static std::string digest(const nlohmann::json& payload);
    // A timestamp as the authority writes it: "YYYY-MM-DDTHH:MM:SSZ", whole seconds, UTC.
    [[nodiscard]] static bool validTimestamp(std::string_view text);

  private:
    using Persist = std::function<void(const Store&)>;
    [[nodiscard]] Store load(int rootDescriptor) const;
    void write(const Store& store, int rootDescriptor, const Store* verified) const;
    static void validate(const Store& store, const Store* verified);
    template <class Operation>
    auto readAccess(Operation&& operation) const;
    template <class Operation>
    auto mutateWithCheckpoint(Operation&& operation);
    template <class Operation>
    auto mutate(Operation&& operation);

    void validateScope(const NativeWorkspaceInspectionScope& scope) const;
    [[nodiscard]] std::string timestamp() const;

    static std::mutex lock;

    std::filesystem::path root_;
    std::function<WallTime()> now_;
};

} // namespace tavrix
