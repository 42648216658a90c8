#pragma once
// The authority gate of agent authoring: a goal-bound draft (its goal-confirmation receipt and a
// binding that states what the current revision holds) is checked against the authority ceiling
// the runtime was built with, and a passed check becomes an authority-checked receipt.
//
// Documents: the request, the binding, the receipt and its fifteen false no-effect flags, all read
// with every listed key of its JSON type (unknown keys ignored) and written by the canonical writer.
// A receipt's "boundary_receipt_digest" is the digest of its thirty-one other keys; its
// "authority_boundary_digest" is the digest of a projection of the request that only this gate
// builds (it alone carries the entry action handle).
//
// Ledger: <data root>/native-agent-authority-boundaries.json (0600, data root 0700, made by the
// first passed check): {"receipts":{key:receipt},"requestDigests":{key:digest}}, compact with
// sorted keys and "/" unescaped; entries are only added. A repeated request gets its stored receipt
// back without any check; the key with another request is a replayConflict.
//
// Locking: one process-wide mutex (not reentrant), then an exclusive flock on
// "native-agent-authority-boundaries.json.lock" (0600, empty, never removed) without a time limit,
// both held from the load to the rename; the draft store's locks are taken inside them while the
// current draft is read.
//
// Reading: the ledger must be a regular file of ours with one link, at most 256 MiB, nested at most
// 32 deep; anything that does not decode fails with durabilityFailure. Writing:
// ".native-agent-authority-boundaries-<UUID>.tmp" (0600, exclusive), flushed, renamed over the
// ledger, the folder flushed: a reader sees the old ledger or the new, and a failed call leaves it
// as it was (only a failed folder flush fails with the new ledger in place). A ledger past the
// read bound is refused (durabilityFailure) before anything is written; the temporaries a killed
// writer left are removed once both locks are held.
// Errors: NativeAgentAuthorityBoundaryError, bare cases; the draft runtime's errors pass unchanged.

#include "runtime/authoring/NativeAgentGoalConfirmationRuntime.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/json/ReceiptNoEffect.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentAuthorityBoundaryError, invalidRequest, invalidGoalReceipt, staleDraft,
                   authorityCeilingMismatch, authorityExceeded, closeoutMissing, replayConflict, storedReceiptInvalid,
                   unsafeFilesystem, durabilityFailure)

// What the caller states about the draft's current revision and its definition.
struct NativeAgentAuthorityCurrentDraftBinding {
    std::string draftID;
    std::int64_t revision = 0;
    std::string draftDigest;
    std::string ownerHandle;
    std::string goalContractDigest;
    std::string permissionManifestDigest;
    std::string stopRuleDigest;
    std::vector<std::string> peerAgentRefs;
    std::string handoffActionHandle;
    std::vector<std::string> evidenceCloseoutHandles;
    std::vector<std::string> authorityRequirements;
    std::string entryActionHandle;
    std::string definitionDigest;
    std::string uopRootCorrelationID;

    bool operator==(const NativeAgentAuthorityCurrentDraftBinding&) const = default;
};

struct NativeAgentAuthorityBoundaryRequest {
    NativeAgentAuthorityBoundaryRequest() = default;
    // Sets schema, operation and executionClass to their fixed values.
    NativeAgentAuthorityBoundaryRequest(NativeAgentGoalConfirmationReceipt goalConfirmationReceipt,
                                        std::string expectedConfirmationDigest, std::string expectedGoalContractDigest,
                                        std::string expectedOwnerHandle, std::string expectedDraftID,
                                        std::int64_t expectedRevision, std::string expectedDraftDigest,
                                        NativeAgentAuthorityCurrentDraftBinding currentDraftBinding,
                                        std::vector<std::string> authorityCeiling, std::string authorityCeilingDigest,
                                        std::string idempotencyKey, std::string correlationID, std::string requestedAt);

    std::string schema;
    std::string operation;
    std::string executionClass;
    NativeAgentGoalConfirmationReceipt goalConfirmationReceipt;
    std::string expectedConfirmationDigest;
    std::string expectedGoalContractDigest;
    std::string expectedOwnerHandle;
    std::string expectedDraftID;
    std::int64_t expectedRevision = 0;
    std::string expectedDraftDigest;
    NativeAgentAuthorityCurrentDraftBinding currentDraftBinding;
    std::vector<std::string> authorityCeiling;
    std::string authorityCeilingDigest;
    std::string idempotencyKey;
    std::string correlationID;
    std::string requestedAt;

    bool operator==(const NativeAgentAuthorityBoundaryRequest&) const = default;
};

struct NativeAgentAuthorityBoundaryNoEffect : ReceiptNoEffect::Flags {
    bool subjectWritePerformed = false;
    bool handoffDispatched = false;
    bool closeoutPerformed = false;
    bool authorizationGrantCreated = false;

    [[nodiscard]] bool allFalse() const noexcept;
    bool operator==(const NativeAgentAuthorityBoundaryNoEffect&) const = default;
};

struct NativeAgentAuthorityBoundaryReceipt {
    std::string schema;
    std::string operation;
    std::string status;
    std::string receiptID;
    std::string idempotencyKey;
    std::string correlationID;
    std::string requestDigest;
    std::string event;
    std::string goalConfirmationReceiptID;
    std::string goalConfirmationDigest;
    std::string goalContractDigest;
    std::string ownerHandle;
    std::string draftID;
    std::int64_t revision = 0;
    std::string draftDigest;
    std::string permissionManifestDigest;
    std::string authorityCeilingDigest;
    std::string authorityRequirementsDigest;
    std::string peerAgentRefsDigest;
    std::string handoffActionHandle;
    std::string handoffState;
    std::string evidenceCloseoutHandlesDigest;
    std::string stopRuleDigest;
    std::string definitionDigest;
    std::string uopRootCorrelationID;
    std::string authorityBoundaryDigest;
    std::string stateBefore;
    std::string stateAfter;
    bool receiptReplayed = false;
    std::string checkedAt;
    NativeAgentAuthorityBoundaryNoEffect noEffect;
    std::string boundaryReceiptDigest;

    bool operator==(const NativeAgentAuthorityBoundaryReceipt&) const = default;
};

void to_json(nlohmann::json& out, const NativeAgentAuthorityCurrentDraftBinding& value);
void from_json(const nlohmann::json& in, NativeAgentAuthorityCurrentDraftBinding& value);
void to_json(nlohmann::json& out, const NativeAgentAuthorityBoundaryRequest& value);
void from_json(const nlohmann::json& in, NativeAgentAuthorityBoundaryRequest& value);
void to_json(nlohmann::json& out, const NativeAgentAuthorityBoundaryNoEffect& value);
void from_json(const nlohmann::json& in, NativeAgentAuthorityBoundaryNoEffect& value);
void to_json(nlohmann::json& out, const NativeAgentAuthorityBoundaryReceipt& value);
void from_json(const nlohmann::json& in, NativeAgentAuthorityBoundaryReceipt& value);

class NativeAgentAuthorityBoundaryRuntime {
  public:
    using Failure = NativeAgentAuthorityBoundaryError;

    static constexpr std::string_view schema = "tavrix.agent_authority_boundary.v1";
    static constexpr std::string_view ledgerFileName = "native-agent-authority-boundaries.json";
    static constexpr std::string_view lockFileName = "native-agent-authority-boundaries.json.lock";
    static constexpr std::size_t maximumLedgerBytes = 256u * 1024 * 1024;
    static constexpr std::size_t maximumHandles = 32;

    // The data root: `dataRoot`, or without one the user's own Tavrix folder (userTavrixRoot(),
    // never the test root); the ceiling is kept sorted ascending, duplicates and all. `ledgerBound`
    // is the largest ledger read or written; tests make it small so that a full ledger is cheap to
    // build. Touches nothing on disk.
    explicit NativeAgentAuthorityBoundaryRuntime(std::optional<std::filesystem::path> dataRoot,
                                                 std::vector<std::string> authorityCeiling,
                                                 std::size_t ledgerBound = maximumLedgerBytes);

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] std::size_t ledgerBound() const noexcept { return ledgerBound_; }
    [[nodiscard]] const std::vector<std::string>& injectedAuthorityCeiling() const noexcept { return ceiling_; }

    // The receipt of a passed check, stored under the request's idempotency key, or the receipt
    // stored for the identical request before. The checks run in a fixed order and the first
    // failing one decides: invalidRequest, invalidGoalReceipt, staleDraft, authorityCeilingMismatch,
    // authorityExceeded, then the current draft (its runtime's errors, or staleDraft).
    [[nodiscard]] NativeAgentAuthorityBoundaryReceipt
    validateAuthorityBoundary(const NativeAgentAuthorityBoundaryRequest& request) const;

    // The digest of the list sorted ascending, as a JSON array.
    [[nodiscard]] static std::string handleDigest(std::vector<std::string> handles);
    // The digest of the stop rule as one JSON string.
    [[nodiscard]] static std::string stopRuleDigest(const std::string& stopRule);
    // The digest of the whole request.
    [[nodiscard]] static std::string requestDigest(const NativeAgentAuthorityBoundaryRequest& request);
    // The digest of a receipt's thirty-one keys other than "boundary_receipt_digest".
    [[nodiscard]] static std::string boundaryReceiptDigest(const NativeAgentAuthorityBoundaryReceipt& receipt);
    // True for an intact authority-checked receipt (forms, fixed values, flags, its own digest);
    // looks at nothing else.
    [[nodiscard]] static bool verifyReceipt(const NativeAgentAuthorityBoundaryReceipt& receipt);
    // The receipt of a request that passed the checks; the same request always gives the same bytes.
    [[nodiscard]] static NativeAgentAuthorityBoundaryReceipt
    makeReceipt(const NativeAgentAuthorityBoundaryRequest& request, const std::string& requestDigest);
    // Full date, "T", whole seconds and "Z" or an hours-and-minutes offset.
    [[nodiscard]] static bool validTimestamp(std::string_view text);

  private:
    struct Ledger;
    void validate(const NativeAgentAuthorityBoundaryRequest& request) const;
    [[nodiscard]] static bool validHandles(const std::vector<std::string>& handles, std::size_t minimum);
    void mutate(const std::function<void(Ledger&)>& body) const;
    [[nodiscard]] static Ledger load(int root, std::size_t bound);

    std::filesystem::path root_;
    std::vector<std::string> ceiling_;
    std::size_t ledgerBound_;
};

} // namespace tavrix
