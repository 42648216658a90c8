#pragma once
// Keeps one lifecycle record per installed capability in <data root>/native-capability-lifecycle.json
// (0600, data root 0700, made by the first action): {"records":[...],"receipts":[...],
// "rollbackSnapshots":{receiptID: record}}, compact with sorted keys, one document rewritten
// whole by every action. Nothing is ever dropped: each successful action appends its receipt,
// keeps the changed record's previous version under that receipt's id, and moves the new version
// to the end of "records". Keys the format does not define are read and gone at the next save.
//
// Checks: every load validates the whole store (unique ids, receipt ids and idempotency keys;
// every record and snapshot: words, patterns, revision >= 1, explicit first install, false
// no-effect flags, rollback pair, its digest, its receipts and improvement evidence; every
// receipt's id derived from its fields). A store failing any rule, unreadable, not JSON, larger
// than 256 MiB, or whose name is a link, a FIFO or a file with a second link or another owner,
// makes every operation (lookups too) fail with durabilityFailure, and nothing repairs it. An
// action validates what it adds (the new record, its receipt, the receipt id's and key's
// uniqueness) before writing; entries it loaded keep their verdict. A store past 256 MiB is
// refused (durabilityFailure) before anything is written.
// Cost: the process keeps the store it last validated or wrote, keyed by the file's device,
// inode, size, modification and change time, with an index of its live records by id and of its
// receipts' ids and idempotency keys, so a lookup or action on that very file neither reads nor
// validates it again nor scans it; an action changes the kept store in place (dropped when its
// save fails) and encodes and rewrites the whole store once. A file changed by anyone else is
// read and validated whole once.
//
// Locking: one process-wide mutex serialises lookups and actions. An action also holds an
// exclusive flock on "native-capability-lifecycle.json.lock" (0600) from its load to its save,
// waiting at most 5 s (else durabilityFailure), so actions of two processes never drop each
// other's work; lookups take no file lock: the file is only ever replaced whole.
// Writing: the bytes go to ".native-capability-lifecycle.json.tmp" (0600; a stale one left by a
// killed writer is removed under the lock), flushed, renamed over the store, folder flushed: a
// reader, or a restart after a kill, sees the old store or the new. A failed action may leave the
// folder and the lock file, never a changed store or a temporary; only a failed flush of the
// folder, after the rename, reports durabilityFailure with the new store already in place.
//
// Digests: SHA-256 (64 lower-case hex digits) of the compact sorted-key JSON, "/" unescaped,
// absent optionals left out. Record digest: over the record without "recordDigest". Receipt id:
// "receipt." + 24 hex digits of the digest of {"action","after","before" ("" when absent),"key"}.
//
// Actions: every action checks its arguments before anything is read, then runs in the mutation
// frame: its idempotency key must match the identifier pattern (invalidRequest) and have no
// receipt yet (invalidTransition); the body finds the record by id (invalidTransition when there
// is none), checks its state and returns the next version: task "idle", health "unobserved", the
// no-effect flags false, revision one higher, digest last. A stored revision that cannot be raised
// any more (INT64_MAX) refuses every action with invalidTransition. The frame appends its receipt
// (named after the action), keeps the old version under that receipt's id and saves, all in one
// write; after any failure the file is as it was.
//
// Errors: NativeCapabilityLifecycleError, bare cases.

#include "runtime/capability/NativeAgentInstallAuthorization.hpp"
#include "runtime/capability/NativeCapabilityLifecycleRecord.hpp"
#include "runtime/foundation/Clock.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

class NativeCapabilityLifecycleRuntime {
  public:
    static constexpr std::string_view schema = "tavrix.capability_lifecycle.runtime.v1";
    static constexpr std::string_view storeFileName = "native-capability-lifecycle.json";
    static constexpr std::string_view lockFileName = "native-capability-lifecycle.json.lock";
    static constexpr std::string_view temporaryFileName = ".native-capability-lifecycle.json.tmp";
    static constexpr std::string_view uopHandle = "uop.handle.capability_lifecycle";
    static constexpr std::size_t maximumStoreBytes = 256u * 1024 * 1024;
    static constexpr std::chrono::milliseconds lockWait{5000};

    // The folder of the store: `dataRoot`, or without one the user's own Tavrix folder
    // (userTavrixRoot(), never the test root). `storeBound` is the largest store read or written;
    // tests make it small so that a full store is cheap to build. Touches no file.
    explicit NativeCapabilityLifecycleRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                              std::size_t storeBound = maximumStoreBytes);

    [[nodiscard]] const std::filesystem::path& dataRoot() const noexcept { return dataRoot_; }
    [[nodiscard]] std::size_t storeBound() const noexcept { return storeBound_; }

    // The digest of a value's canonical JSON; a value that cannot be written passes the writer's
    // error on.
    [[nodiscard]] static std::string canonicalSHA256(const nlohmann::json& value);
    // The digest a record stores in `recordDigest`.
    [[nodiscard]] static std::string recordDigest(const NativeCapabilityLifecycleRecord& record);
    // The receipt identifier rule.
    [[nodiscard]] static std::string receiptID(std::string_view action, std::string_view idempotencyKey,
                                               const std::optional<std::string>& beforeDigest,
                                               std::string_view afterDigest);
    // The preview digest of an improvement.
    [[nodiscard]] static std::string previewDigest(const ImprovementPreviewEnvelope& envelope);

    // The live record with this id, or nothing (rollback snapshots are not searched; the id is
    // not checked). Creates nothing.
    [[nodiscard]] std::optional<NativeCapabilityLifecycleRecord> record(std::string_view id) const;

    // Installs a capability: revision 1, "installed", "inactive", improvement "none".
    // confirmationRequired unless confirmed (checked first); invalidRequest for a family outside
    // "agent", "skill", "tool", "mcp", "sdk", an id, version, digest, trust tuple, correlation id
    // or idempotency key off its pattern; invalidTransition for an id with a record (in any
    // state) or a used idempotency key.
    [[nodiscard]] NativeCapabilityLifecycleResponse
    install(const std::string& family, const std::string& id, const std::string& version,
            const std::string& contentDigest, const NativeCapabilityTrustTuple& trustTuple,
            const std::string& uopRootCorrelationID, const std::string& uopRootDigest,
            const std::string& idempotencyKey, bool explicitUserConfirmed) const;
    // Installs the agent an install authorization names (its capabilityID, packageVersion and
    // contentDigest). invalidRequest for an authorization not authorized or expired at `now`
    // (expiring exactly at `now` included), under another trust tuple, with a digest off the hex
    // pattern or a no-effect flag set; then confirmationRequired; then the checks of the other form.
    [[nodiscard]] NativeCapabilityLifecycleResponse
    install(const NativeAgentInstallAuthorization& authorization, const NativeCapabilityTrustTuple& trustTuple,
            const std::string& uopRootCorrelationID, const std::string& uopRootDigest,
            const std::string& idempotencyKey, bool explicitUserConfirmed, WallTime now) const;

    // ---- Readiness and availability ----
    // Every action below needs an installed record unless it says otherwise.

    // Records the checks (in the given order) on an "inactive" or "blocked" record: "ready" when
    // every check passed, else "blocked"; drops the activation receipt. invalidRequest for no
    // checks, or a check id or evidence digest off its pattern (before the id is looked up).
    [[nodiscard]] NativeCapabilityLifecycleResponse
    readinessCheck(const std::string& id, const std::vector<NativeCapabilityReadinessCheck>& checks,
                   const std::string& idempotencyKey) const;
    // "ready" with every stored check passed -> "active", with an "activation_readiness" receipt
    // (before: the record digest, after: readinessDigest of the stored checks) kept in the record.
    // authorityMissing without authority.
    [[nodiscard]] NativeCapabilityLifecycleResponse activate(const std::string& id, bool authorityPresent,
                                                             const std::string& idempotencyKey) const;
    // "active" -> "paused"; the activation receipt stays.
    [[nodiscard]] NativeCapabilityLifecycleResponse pause(const std::string& id,
                                                          const std::string& idempotencyKey) const;
    // "paused" -> "active"; the activation receipt stays. authorityMissing without authority.
    [[nodiscard]] NativeCapabilityLifecycleResponse resume(const std::string& id, bool authorityPresent,
                                                           const std::string& idempotencyKey) const;
    // Any package state -> "retired", availability "inactive", activation receipt dropped; refused
    // while a task is "running". confirmationRequired unless confirmed.
    [[nodiscard]] NativeCapabilityLifecycleResponse retire(const std::string& id, bool explicitUserConfirmed,
                                                           const std::string& idempotencyKey) const;
    // A "retired" record, or any whose availability is "inactive" -> "uninstalled", as retire
    // otherwise. The record stays in the store.
    [[nodiscard]] NativeCapabilityLifecycleResponse uninstall(const std::string& id, bool explicitUserConfirmed,
                                                              const std::string& idempotencyKey) const;
    // The digest an activation receipt names: over the checks as an array of
    // {"checkID","evidenceDigest","passed"} objects.
    [[nodiscard]] static std::string readinessDigest(const std::vector<NativeCapabilityReadinessCheck>& checks);

    // ---- Same-trust update ----

    // Records an update under the stored trust tuple, in any package or availability state. With
    // the post-update check passed the record takes the version (lower or equal allowed) and
    // content ("applied"); without it keeps both ("rolled_back", status
    // "rolled_back_after_failed_postflight"). Either way `previousContentDigest` is the stored
    // content, a "rollback_snapshot" receipt (after: that content) is kept in the record, and any
    // improvement evidence is dropped. invalidRequest for a version, digest or trust tuple off its
    // pattern; trustDriftRequiresConfirmation for another tuple or the stored content again.
    [[nodiscard]] NativeCapabilityLifecycleResponse
    autoUpdateSameTrust(const std::string& id, const std::string& version, const std::string& contentDigest,
                        const NativeCapabilityTrustTuple& trustTuple, bool postflightPassed,
                        const std::string& idempotencyKey) const;

    // ---- Improvement: observe, preview, approve, apply ----

    // New evidence from feedback (replacing any earlier whole), based on the stored version and
    // content: "candidate" with a candidate version and content digest, else "none". Refused
    // (invalidTransition) while an improvement is "candidate", "previewed" or "approved", or for
    // the stored content as candidate. invalidRequest for a handle list off the rule (1 to 32
    // distinct identifiers), a digest or version off its pattern, or half a candidate.
    [[nodiscard]] NativeCapabilityLifecycleResponse
    observeImprovement(const std::string& id, const std::vector<std::string>& feedbackHandles,
                       const std::string& feedbackDigest, const std::optional<std::string>& candidateVersion,
                       const std::optional<std::string>& candidateContentDigest,
                       const std::string& idempotencyKey) const;
    // "candidate" -> "previewed": binds the diff and evidence handles (in order) with the base,
    // candidate, trust tuple and feedback digest into the preview digest kept in the evidence.
    [[nodiscard]] NativeCapabilityLifecycleResponse
    previewImprovement(const std::string& id, const std::string& diffHandle, const std::string& diffDigest,
                       const std::vector<std::string>& evidenceHandles, const std::string& idempotencyKey) const;
    // "previewed" -> "approved" for exactly the stored preview digest: an "improvement_approval"
    // receipt (before: the record digest, after: the preview digest) is kept in the evidence.
    // confirmationRequired unless confirmed (checked first); every refusal of the stored record
    // but a missing one is digestMismatch.
    [[nodiscard]] NativeCapabilityLifecycleResponse approveImprovement(const std::string& id,
                                                                       const std::string& previewDigest,
                                                                       bool explicitUserConfirmed,
                                                                       const std::string& idempotencyKey) const;
    // "approved" -> "applied" with the candidate version and content when the post-apply check
    // passed, else "rolled_back" with both kept (status "rolled_back_after_failed_postflight");
    // `previousContentDigest` the stored content and an "improvement_rollback_snapshot" receipt
    // in the record, the evidence kept whole. trustDriftRequiresConfirmation for another trust
    // tuple, digestMismatch for another preview digest than the approved one, invalidTransition
    // for anything but the approved candidate.
    [[nodiscard]] NativeCapabilityLifecycleResponse
    applyApprovedImprovement(const std::string& id, const std::string& version, const std::string& contentDigest,
                             const NativeCapabilityTrustTuple& trustTuple, const std::string& approvedPreviewDigest,
                             bool postflightPassed, const std::string& idempotencyKey) const;

    // The validated store an action reads, with its records by id (defined with the runtime).
    struct Loaded;

  private:
    // An action's body: the new version of one record (digest set last), and a receipt of its own
    // that the frame does not use.
    using Transform = std::function<std::pair<NativeCapabilityLifecycleRecord, std::optional<NativeCapabilityReceipt>>(
        const Loaded&)>;

    [[nodiscard]] static bool validTrust(const NativeCapabilityTrustTuple& trust);
    [[nodiscard]] static bool validHandles(const std::vector<std::string>& handles);
    static void validateReceipt(const std::optional<NativeCapabilityReceipt>& receipt);
    static void validateRecord(const NativeCapabilityLifecycleRecord& record);
    static void validateImprovementEvidence(const NativeCapabilityLifecycleRecord& record);
    static void validateLoadedStore(const NativeCapabilityLifecycleStore& store);
    // Replaces the file with the store (whose new entries the frame has validated); the caller
    // holds both locks. `storedBytes` is the size of the file it replaces (0 when none is known).
    void save(int folder, const NativeCapabilityLifecycleStore& store, std::uint64_t storedBytes) const;
    // The store in the open folder, validated: kept from the last call while its file is unchanged.
    [[nodiscard]] const Loaded& validatedStore(int folder) const;
    [[nodiscard]] static const NativeCapabilityLifecycleRecord& requiredRecord(std::string_view id,
                                                                               const Loaded& store);
    // The live record an action changes: requiredRecord, and invalidTransition when its revision
    // cannot be raised.
    [[nodiscard]] static const NativeCapabilityLifecycleRecord& changeableRecord(std::string_view id,
                                                                                 const Loaded& store);
    // The stored record as the start of its next version: task "idle", health "unobserved", first
    // install explicit, no-effect flags false, revision one higher. The caller makes its own
    // changes, then seals it.
    [[nodiscard]] static NativeCapabilityLifecycleRecord successor(const NativeCapabilityLifecycleRecord& stored);
    [[nodiscard]] static NativeCapabilityLifecycleRecord sealed(NativeCapabilityLifecycleRecord record);
    // A receipt kept inside a record, its id derived by the receipt identifier rule.
    [[nodiscard]] static NativeCapabilityReceipt innerReceipt(std::string action, const std::string& idempotencyKey,
                                                              const std::string& beforeDigest,
                                                              const std::string& afterDigest);
    // pause and resume: an installed record in `from` moves to `to`.
    [[nodiscard]] NativeCapabilityLifecycleResponse availabilityAction(const std::string& id, const std::string& action,
                                                                       std::string_view from, std::string_view to,
                                                                       const std::string& idempotencyKey) const;
    // retire and uninstall: the package state becomes `package`.
    [[nodiscard]] NativeCapabilityLifecycleResponse terminalAction(const std::string& id, const std::string& action,
                                                                   std::string_view package,
                                                                   const std::string& idempotencyKey) const;
    // The mutation frame every action runs in.
    [[nodiscard]] NativeCapabilityLifecycleResponse mutate(const std::string& action, const std::string& idempotencyKey,
                                                           const Transform& transform) const;
    [[nodiscard]] NativeCapabilityLifecycleResponse
    installChecked(const std::string& family, const std::string& id, const std::string& version,
                   const std::string& contentDigest, const NativeCapabilityTrustTuple& trustTuple,
                   const std::string& uopRootCorrelationID, const std::string& uopRootDigest,
                   const std::string& idempotencyKey) const;

    std::filesystem::path dataRoot_;
    std::size_t storeBound_;
};

} // namespace tavrix
