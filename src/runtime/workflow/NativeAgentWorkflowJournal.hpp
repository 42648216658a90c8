#pragma once
// The on-disk store of agent workflow runs, under one folder (by default
// <data root>/studio/agent-workflows):
//   "run-<run id>.json"      one checkpoint envelope per run (compact, sorted keys, "/" raw,
//                            "sha256" over the checkpoint alone)
//   "editable-draft.json"    the plan draft the Studio edits (text, revision, digest)
//   ".workflow.lock"         the journal's exclusive advisory lock, waited for at most 2 s
//   ".role-lease-<hex>.lock" one per (run, role); its lock marks the role as executing
//   ".workflow-<UUID>.tmp"   temporary leaves of a publication (upper-case UUID). A killed
//                            writer may leave one: the next write removes, under the lock,
//                            every one with a single link; the one an interrupted replacement
//                            publication shares with its run file (two links) stays for the
//                            repair below. A leftover is never read or listed.
//
// Every operation runs with the folder open and the journal lock held. Another operation holds
// it for one step, so a busy lock is waited for, polled every 2 ms for at most `lockWait` and no
// longer once the process quits (ProcessQuit); a lock still held then is `busy`, with nothing
// read or written, told in a sentence (busyText, or quittingText once the process quits). The folder must be reached
// through no link, be owned by the user with no group or other bits, and stay the same folder throughout. Writes name
// the revision they replace (stale → staleRevision), are published atomically and read back. Nothing else is retried,
// waited for or deleted but a killed writer's temporary (above); the one repair is that of an interrupted replacement
// publication (below), and only for the review a person confirmed.
//
// A replacement publishes a candidate run at revision 1 beside its source run, with the review
// in its "replacementSource"; from then on the source is superseded (no lease can be taken for
// it). The candidate's file is published by hard link then unlink of the temporary leaf, so a
// crash in between leaves one file under two names (link count 2): reads and listings refuse
// it until the repair re-publishes the run file as a single-link copy and leaves the leaf as
// a plain copy beside it.
//
// The journal object holds no mutable state: one object may be shared between threads, and two
// objects (or processes) on one folder behave as one. The process keeps the bytes of the few run
// files it saved last, each trusted only while the file's identity (device, inode, size, change
// times) is the one it had after that save: a save over such a file costs what it changes,
// without reading, decoding or proving the stored run again.

#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlanDraft.hpp"
#include "runtime/workflow/NativeAgentWorkflowReviewedIntake.hpp"
#include "runtime/workflow/NativeAgentWorkflowRole.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// busy: another operation kept the journal lock for the whole wait (see above). writtenUnconfirmed:
// the new file was renamed into place and a later step of the write (the folder's flush, the
// read-back) failed: written, not confirmed; its caller takes the write as landed (the revision it
// names is the new one). unsafeStorage, corrupt, durabilityFailure and writtenUnconfirmed carry the
// sentence a page shows (what()); a failure the storage gave (a full disk, an input/output error)
// is durabilityFailure, never unsafeStorage or corrupt.
TAVRIX_ERROR_CASES(NativeAgentWorkflowJournalError, unsafeStorage, corrupt, staleRevision, durabilityFailure,
                   catalogLimit, leaseBusy, superseded, busy, writtenUnconfirmed)

// The durable part of a finished Studio task.
struct NativeAgentWorkflowStoredCompletion {
    std::string text;
    std::string provider;
    std::string state;
    std::string taskID;
    std::optional<NativeTaskExecutionReceipt> receipt;

    NativeAgentWorkflowStoredCompletion() = default;
    // Copies the first five fields; the local receipt and the token usage are not kept.
    explicit NativeAgentWorkflowStoredCompletion(const NativeStudioTaskCompletion& completion);

    bool operator==(const NativeAgentWorkflowStoredCompletion&) const = default;

    // The completion again, without local receipt and token usage.
    [[nodiscard]] NativeStudioTaskCompletion completion() const;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeAgentWorkflowStoredCompletion fromJSON(const nlohmann::json& json);
};

// A run's persisted state.
struct NativeAgentWorkflowCheckpoint {
    std::string runID;
    std::string goal;
    std::vector<NativeAgentWorkflowRole> roles;
    std::map<std::string, std::string> states; // role id → role state
    std::map<std::string, NativeAgentWorkflowStoredCompletion> completions;
    bool stopped = false;
    std::optional<NativeAgentWorkflowReplacementReview> replacementSource;
    std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake;

    bool operator==(const NativeAgentWorkflowCheckpoint&) const = default;

    // Optional members left out when absent.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Unknown keys ignored; types checked (JSONDecodingError and the records' own readers).
    [[nodiscard]] static NativeAgentWorkflowCheckpoint fromJSON(const nlohmann::json& json);
};

// One interrupted replacement publication as found: the run file shares its inode with a
// temporary leaf. The flags are always false here; a repair accepts only a review equal to
// the one it computes itself.
struct NativeAgentWorkflowPublicationRepairReview {
    std::string storagePath;
    std::string fileSHA256;
    std::string temporaryLeaf;
    std::string candidateRunID;
    std::string checkpointSHA256;
    std::uint64_t device = 0; // st_dev in full
    std::uint64_t inode = 0;
    std::int64_t sourceRevision = 0;
    bool repairAuthorized = false;
    bool executionAuthorized = false;

    bool operator==(const NativeAgentWorkflowPublicationRepairReview&) const = default;
};

// A held role lease: an open lease file with an exclusive advisory lock, and the journal
// folder it lies in. Released by release(), destruction or the end of the process; the
// file stays for the next holder.
class NativeAgentWorkflowRoleLease {
  public:
    ~NativeAgentWorkflowRoleLease();
    NativeAgentWorkflowRoleLease(const NativeAgentWorkflowRoleLease&) = delete;
    NativeAgentWorkflowRoleLease& operator=(const NativeAgentWorkflowRoleLease&) = delete;

    // unsafeStorage unless both descriptors are open and the folder and the lease file are
    // still the ones held (path, owner, modes, one link, device and inode).
    void validate() const;
    // Unlocks and closes; idempotent.
    void release() noexcept;

    [[nodiscard]] const std::string& name() const noexcept { return name_; }

  private:
    friend class NativeAgentWorkflowJournal;
    NativeAgentWorkflowRoleLease(std::filesystem::path root, std::string name, UniqueFd directory, FileLock lock);

    std::filesystem::path root_;
    std::string name_;
    UniqueFd directory_;
    std::optional<FileLock> lock_; // the lease file, locked
};

class NativeAgentWorkflowJournal {
  public:
    static constexpr std::int64_t maximumBytes = 8'388'608;
    static constexpr std::size_t maximumDraftBytes = 262'144;
    static constexpr std::size_t maximumEntries = 1'024;
    static constexpr std::size_t maximumRuns = 128;
    static constexpr std::string_view checkpointSchema = "tavrix.agent_workflow_checkpoint.v1";
    static constexpr std::string_view draftSchema = "tavrix.agent_workflow_editable_draft.v1";
    static constexpr std::string_view draftName = "editable-draft.json";
    static constexpr std::string_view lockName = ".workflow.lock";
    // A publication's temporary leaf: the prefix, an upper-case UUID, the suffix.
    static constexpr std::string_view temporaryPrefix = ".workflow-";
    static constexpr std::string_view temporarySuffix = ".tmp";
    static constexpr std::chrono::milliseconds lockWait{2'000};
    static constexpr std::chrono::milliseconds lockPoll{2};
    // The text of `busy`: another operation kept the journal for the whole wait, or the process
    // is quitting.
    static constexpr std::string_view busyText =
        "다른 작업이 역할 실행 기록을 쓰고 있어 이번 요청은 읽거나 쓰지 않았습니다. 잠시 후 다시 시도하세요.";
    static constexpr std::string_view quittingText = "앱을 끝내는 중이라 역할 실행 기록을 읽거나 쓰지 않았습니다.";
    // The texts of unsafeStorage, corrupt, durabilityFailure (a read, a write, a full disk) and
    // writtenUnconfirmed.
    static constexpr std::string_view unsafeText =
        "역할 실행 기록 폴더나 파일이 링크이거나 다른 사용자의 것이라 읽거나 쓰지 않았습니다.";
    static constexpr std::string_view corruptText = "역할 실행 기록 파일이 손상되어 읽지 않았습니다.";
    static constexpr std::string_view unreadText = "역할 실행 기록을 디스크에서 읽지 못했습니다.";
    static constexpr std::string_view unwrittenText =
        "역할 실행 기록을 디스크에 쓰지 못했습니다. 저장된 기록은 그대로입니다.";
    static constexpr std::string_view diskFullText =
        "디스크가 가득 차서 역할 실행 기록을 쓰지 못했습니다. 저장된 기록은 그대로입니다.";
    static constexpr std::string_view writtenUnconfirmedText =
        "역할 실행 기록을 썼지만 디스크에 기록됐는지 확인하지 못했습니다.";

    struct LoadedCheckpoint {
        NativeAgentWorkflowCheckpoint checkpoint;
        std::int64_t revision = 0;
    };
    struct LoadedDraft {
        std::string text;
        std::int64_t revision = 0;
    };

    // <data root>/studio/agent-workflows.
    [[nodiscard]] static std::filesystem::path defaultRoot();

    // Touches no file; the root is kept in lexically normal form (links not resolved).
    // `lockPacing` is how the wait for a busy journal lock passes time (a test's clock; see
    // FileLock::Pacing); left empty, the real one.
    explicit NativeAgentWorkflowJournal(std::filesystem::path root = defaultRoot(), FileLock::Pacing lockPacing = {});

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // Nothing when the root or the run file is absent. Creates nothing.
    [[nodiscard]] std::optional<LoadedCheckpoint> load(std::string_view runID) const;
    // Writes revision expectedRevision + 1; the stored revision (0 for none) must equal
    // expectedRevision. A reviewed intake must still match the checkpoint (its own errors).
    // writtenUnconfirmed: revision expectedRevision + 1 is in place, not confirmed.
    std::int64_t save(const NativeAgentWorkflowCheckpoint& checkpoint, std::int64_t expectedRevision) const;
    [[nodiscard]] std::optional<LoadedDraft> loadDraft() const;
    // Text over 262,144 UTF-8 bytes is corrupt, refused before anything is touched.
    // writtenUnconfirmed as for save.
    std::int64_t saveDraft(std::string_view text, std::int64_t expectedRevision) const;
    // Ids with a run file, ascending; empty when the root is absent.
    [[nodiscard]] std::vector<std::string> listRunIDs() const;
    // leaseBusy when another holder has it (this process included); superseded when another
    // run names this one as its replacement source.
    [[nodiscard]] std::unique_ptr<NativeAgentWorkflowRoleLease> acquireRoleLease(std::string_view runID,
                                                                                 std::string_view roleID) const;

    // ---- Plan replacements (plan bytes as decoded by NativeAgentWorkflowPlan::decode) ----
    // Publishes the candidate run at revision 1 with `review` as its replacement source,
    // holding a lease on every source role meanwhile; returns 1. The review must equal the
    // fresh review of the two plans bound to its source revision (else replacementMismatch);
    // the source run must be at that revision (staleRevision) with settled roles agreeing
    // with the source plan (replacementMismatch); an existing candidate run is
    // replacementMismatch. The plan reader's and the review's failures pass on.
    std::int64_t registerReplacement(ByteView source, ByteView candidate,
                                     const NativeAgentWorkflowReplacementReview& review) const;
    // The candidate's checkpoint when it is exactly the published replacement; nothing when
    // the candidate has no run file; replacementMismatch once it was saved again.
    [[nodiscard]] std::optional<NativeAgentWorkflowCheckpoint>
    readRegisteredReplacement(ByteView source, ByteView candidate,
                              const NativeAgentWorkflowReplacementReview& review) const;
    // Describes a publication interrupted between its link and unlink. Writes nothing.
    [[nodiscard]] NativeAgentWorkflowPublicationRepairReview
    reviewInterruptedReplacementPublication(ByteView source, ByteView candidate,
                                            const NativeAgentWorkflowReplacementReview& review,
                                            std::string_view temporaryLeaf) const;
    // Re-publishes the candidate run file as a single-link file of the same bytes, when the
    // state found (twice, under two locks) is exactly `confirmedReview`; the leaf stays as a
    // copy. Returns the candidate's checkpoint.
    NativeAgentWorkflowCheckpoint
    repairInterruptedReplacementPublication(ByteView source, ByteView candidate,
                                            const NativeAgentWorkflowReplacementReview& review,
                                            const NativeAgentWorkflowPublicationRepairReview& confirmedReview,
                                            std::string_view confirmationCheckpointSHA256) const;

    // The compact sorted form ("/" raw) of envelopes and digests.
    [[nodiscard]] static std::string encode(const nlohmann::json& value);
    // encode(checkpoint.toJSON()), byte for byte, written without building the tree.
    [[nodiscard]] static std::string encodeCheckpoint(const NativeAgentWorkflowCheckpoint& checkpoint);
    // SHA-256 (lower-case hex) of the encoded checkpoint alone.
    [[nodiscard]] static std::string digest(const NativeAgentWorkflowCheckpoint& checkpoint);
    [[nodiscard]] static std::string draftDigest(std::string_view text);
    // ".role-lease-" + hex SHA-256 of run id, NUL, role id + ".lock".
    [[nodiscard]] static std::string leaseName(std::string_view runID, std::string_view roleID);

  private:
    struct Envelope {
        std::string schema;
        std::int64_t revision = 0;
        NativeAgentWorkflowCheckpoint checkpoint;
        std::string sha256;
    };
    struct DraftEnvelope {
        std::string schema;
        std::int64_t revision = 0;
        std::string text;
        std::string sha256;
    };

    template <class Body>
    auto locked(std::string_view runID, bool create, Body&& body) const;
    // `locked` for callers in other files; the body gets -1 when the root is absent.
    void lockedSection(std::string_view runID, bool create, const std::function<void(int)>& body) const;
    // The envelope's bytes around the checkpoint encoded once.
    [[nodiscard]] static std::string envelopeBytes(const NativeAgentWorkflowCheckpoint& checkpoint,
                                                   std::int64_t revision);
    // The source run inside a locked section: at `revision` (else staleRevision) and agreeing
    // with `source` with settled roles (else replacementMismatch); its checkpoint digest.
    [[nodiscard]] std::string sourceConsistency(const NativeAgentWorkflowPlan& source, std::int64_t revision,
                                                int directory) const;
    [[nodiscard]] NativeAgentWorkflowPublicationRepairReview
    inspectInterruptedPublication(const NativeAgentWorkflowPlan& old, const NativeAgentWorkflowPlan& candidate,
                                  const NativeAgentWorkflowReplacementReview& review, std::int64_t revision,
                                  std::string_view temporaryLeaf, int directory) const;
    [[nodiscard]] bool sameRoot(int directory) const;
    // The journal file opened for reading after its checks; not valid when it does not exist.
    [[nodiscard]] UniqueFd openData(const std::string& filename, int directory, std::uint64_t requiredLinkCount) const;
    [[nodiscard]] std::optional<Bytes> readData(const std::string& filename, int directory,
                                                std::uint64_t requiredLinkCount) const;
    [[nodiscard]] std::optional<Envelope> read(std::string_view runID, int directory,
                                               std::uint64_t requiredLinkCount) const;
    // The checks of a run file's content once its bytes are read: the strict pass, the parse,
    // the typed decoding, schema, revision, run id, digest and the reviewed-intake binding.
    [[nodiscard]] static Envelope decodeEnvelope(ByteView bytes, std::string_view runID);
    // `decodeEnvelope` in its two steps: the strict pass, the parse and the typed decoding; then
    // the checks in their order (schema, revision, run id, the digest `checkpointDigest` gives when
    // asked for, the reviewed-intake binding).
    [[nodiscard]] static Envelope decodeRun(ByteView bytes);
    static void checkRun(const Envelope& envelope, std::string_view runID,
                         const std::function<std::string()>& checkpointDigest);
    [[nodiscard]] std::optional<DraftEnvelope> readDraft(int directory) const;
    [[nodiscard]] std::vector<std::string> catalogIDs(int directory) const;
    [[nodiscard]] bool hasReplacement(std::string_view runID, int directory) const;
    void write(ByteView bytes, const std::string& filename, int directory, bool exclusive) const;
    void readBack(const std::string& filename, int directory, std::string_view written) const;

    std::filesystem::path root_;
    FileLock::Pacing lockPacing_;
};

} // namespace tavrix
