#pragma once
// The goal gate of agent authoring: the goal contract of a draft's current revision (owner handle,
// goal, success criteria) is previewed for 1 to 1800 whole seconds and, on a person's explicit
// confirmation of exactly that preview, bound into a goal-bound receipt.
//
// Ledger: <data root>/native-agent-goal-confirmations.json (0600, data root 0700, made by the first
// confirmation): {"goalContracts":{previewID:receiptID},"receipts":{key:receipt},
// "requestDigests":{key:digest}}, compact with sorted keys and "/" unescaped; entries are only added.
// A preview is stored nowhere; its caller holds it until confirmation.
//
// Locking: a confirmation, replays included, takes one process-wide mutex (not reentrant), opens
// the data root, then takes an exclusive flock on "native-agent-goal-confirmations.json.lock" (0600,
// empty, never removed) without a time limit and holds both from the load to the rename, so writers
// in other processes do not lose each other's receipts. The draft store's own locks are taken inside
// these (lock order: this mutex, this lock file, the draft store's mutex, its lock file).
//
// Reading: the ledger must be a regular file of ours with one link, at most 256 MiB, nested at most
// 32 deep; bytes that are not JSON, a missing key or a receipt that does not decode fail with
// durabilityFailure. Stored receipts are checked only when their key is asked for again.
// Writing: ".native-agent-goal-confirmations-<UUID>.tmp" (0600, exclusive), flushed, renamed over
// the ledger, the folder flushed: a reader, or a restart after a kill, sees the old ledger or the
// new; the temporaries a killed writer left are removed once both locks are held. A failed call
// leaves the ledger as it was; only a failed flush of the folder fails with the new ledger already
// in place (the same request then replays it). A ledger past the read bound is refused
// (durabilityFailure) before anything is written.
// Cost: the process keeps the ledger it last read or wrote, keyed by the file's device, inode,
// size, modification and change time, so a confirmation on that very file neither reads nor
// parses it; it encodes the document once and rewrites it. A file changed by anyone else is read
// again (bench/AgentGoalConfirmationLedgerBench.cpp).
//
// Times: written as "YYYY-MM-DDTHH:MM:SSZ"; read only in that shape or with "+HH:MM"/"-HH:MM"
// instead of "Z" (parseTimestamp), never with fractional seconds.
// Errors: NativeAgentGoalConfirmationError, bare cases; the draft runtime's errors pass unchanged.

#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/foundation/Clock.hpp"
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

TAVRIX_ERROR_CASES(NativeAgentGoalConfirmationError, invalidRequest, confirmationRequired, previewExpired, staleDraft,
                   ownerMismatch, digestMismatch, replayConflict, unsafeFilesystem, durabilityFailure)

// Every flag false in whatever this gate issues.
struct NativeAgentGoalConfirmationNoEffect : ReceiptNoEffect::Flags {
    [[nodiscard]] bool allFalse() const noexcept;
    bool operator==(const NativeAgentGoalConfirmationNoEffect&) const = default;
};

struct NativeAgentGoalContractPreview {
    std::string schema;
    std::string operation;
    std::string status;
    std::string previewID;
    std::string draftID;
    std::int64_t revision = 0;
    std::string draftDigest;
    std::string goalContractDigest;
    std::string displayName;
    std::string ownerHandle;
    std::string goal;
    std::vector<std::string> successCriteria;
    std::string generatedAt;
    std::string expiresAt;
    std::int64_t previewTTLSeconds = 0;
    bool explicitUserConfirmationRequired = false;
    NativeAgentGoalConfirmationNoEffect noEffect;
    std::string previewDigest;

    bool operator==(const NativeAgentGoalContractPreview&) const = default;
};

struct NativeAgentGoalConfirmationRequest {
    NativeAgentGoalConfirmationRequest() = default;
    // Sets schema, operation and executionClass to their fixed values.
    NativeAgentGoalConfirmationRequest(NativeAgentGoalContractPreview preview, std::string expectedPreviewDigest,
                                       std::string expectedGoalContractDigest, std::string expectedOwnerHandle,
                                       std::string confirmedAt, bool explicitUserConfirmed, std::string idempotencyKey,
                                       std::string correlationID);

    std::string schema;
    std::string operation;
    std::string executionClass;
    NativeAgentGoalContractPreview preview;
    std::string expectedPreviewDigest;
    std::string expectedGoalContractDigest;
    std::string expectedOwnerHandle;
    std::string confirmedAt;
    bool explicitUserConfirmed = false;
    std::string idempotencyKey;
    std::string correlationID;

    bool operator==(const NativeAgentGoalConfirmationRequest&) const = default;
};

struct NativeAgentGoalConfirmationReceipt {
    std::string schema;
    std::string operation;
    std::string status;
    std::string receiptID;
    std::string idempotencyKey;
    std::string correlationID;
    std::string requestDigest;
    std::string event;
    std::string previewID;
    std::string draftID;
    std::int64_t revision = 0;
    std::string draftDigest;
    std::string ownerHandle;
    std::string goalContractDigest;
    std::string stateBefore;
    std::string stateAfter;
    bool receiptReplayed = false;
    std::string confirmedAt;
    NativeAgentGoalConfirmationNoEffect noEffect;
    std::string confirmationDigest;

    bool operator==(const NativeAgentGoalConfirmationReceipt&) const = default;
};

// Every key always written; reading wants every key with its JSON type and ignores others.
void to_json(nlohmann::json& out, const NativeAgentGoalConfirmationNoEffect& value);
void from_json(const nlohmann::json& in, NativeAgentGoalConfirmationNoEffect& value);
void to_json(nlohmann::json& out, const NativeAgentGoalContractPreview& value);
void from_json(const nlohmann::json& in, NativeAgentGoalContractPreview& value);
void to_json(nlohmann::json& out, const NativeAgentGoalConfirmationRequest& value);
void from_json(const nlohmann::json& in, NativeAgentGoalConfirmationRequest& value);
void to_json(nlohmann::json& out, const NativeAgentGoalConfirmationReceipt& value);
void from_json(const nlohmann::json& in, NativeAgentGoalConfirmationReceipt& value);

class NativeAgentGoalConfirmationRuntime {
  public:
    using Failure = NativeAgentGoalConfirmationError;

    static constexpr std::string_view schema = "tavrix.agent_goal_confirmation.v1";
    static constexpr std::string_view ledgerFileName = "native-agent-goal-confirmations.json";
    static constexpr std::string_view lockFileName = "native-agent-goal-confirmations.json.lock";
    static constexpr std::size_t maximumLedgerBytes = 256u * 1024 * 1024;
    static constexpr std::int64_t maximumPreviewSeconds = 1800;

    // The data root: `dataRoot`, or without one the user's own Tavrix folder (userTavrixRoot(),
    // never the test root). `ledgerBound` is the largest ledger read or written; tests make it
    // small so that a full ledger is cheap to build. Touches nothing on disk.
    explicit NativeAgentGoalConfirmationRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                                std::size_t ledgerBound = maximumLedgerBytes);

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] std::size_t ledgerBound() const noexcept { return ledgerBound_; }

    // The goal contract of the draft's current revision, valid from `now` to `expiresAt`:
    // previewExpired when the window, truncated to whole seconds, is not 1 to 1800 (checked before
    // the draft is read); the draft runtime's errors unchanged. Writes nothing of its own.
    [[nodiscard]] NativeAgentGoalContractPreview previewGoalContract(const std::string& draftID, WallTime expiresAt,
                                                                     WallTime now) const;
    // The goal-bound receipt of an explicit confirmation, or the stored receipt of the identical
    // request made before (replayConflict for the key with another request).
    [[nodiscard]] NativeAgentGoalConfirmationReceipt
    confirmGoalContract(const NativeAgentGoalConfirmationRequest& request) const;

    // True for an intact goal-bound receipt of this gate; reads no file.
    [[nodiscard]] static bool verifyReceipt(const NativeAgentGoalConfirmationReceipt& receipt);
    // The digest of {"goal","owner_handle","success_criteria"}.
    [[nodiscard]] static std::string goalContractDigest(const std::string& ownerHandle, const std::string& goal,
                                                        const std::vector<std::string>& successCriteria);
    // The digest of a preview's seventeen keys other than "preview_digest".
    [[nodiscard]] static std::string previewDigest(const NativeAgentGoalContractPreview& preview);
    // The digest of a whole request, its preview included.
    [[nodiscard]] static std::string requestDigest(const NativeAgentGoalConfirmationRequest& request);
    // The digest of a receipt's nineteen keys other than "confirmation_digest".
    [[nodiscard]] static std::string confirmationDigest(const NativeAgentGoalConfirmationReceipt& receipt);

    // The time of a document's date text: full date, "T", time to whole seconds, then "Z" or
    // "+HH:MM"/"-HH:MM"; nothing for any other text (fractional seconds included).
    [[nodiscard]] static std::optional<WallTime> parseTimestamp(std::string_view text);

  private:
    struct Ledger;
    void validateFirstConfirmation(const NativeAgentGoalConfirmationRequest& request) const;
    [[nodiscard]] static NativeAgentGoalConfirmationReceipt
    makeReceipt(const NativeAgentGoalConfirmationRequest& request, const std::string& requestDigest);
    // The locked load-change-write cycle of the ledger.
    void mutate(const std::function<void(Ledger&)>& body) const;
    [[nodiscard]] static Ledger load(int root, std::size_t bound);

    std::filesystem::path root_;
    std::size_t ledgerBound_;
};

} // namespace tavrix
