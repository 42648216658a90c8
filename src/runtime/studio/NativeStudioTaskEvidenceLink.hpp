#pragma once
// The evidence link of one Studio task: which stored facts stand behind the result the
// Studio shows. Where the record lives (session file or only a pending-completion journal),
// whether a journal agrees with the saved record, the conversation holding the task, the
// digests of the prompt, the effective request and the shown response, the attempt
// reservation and the execution receipt (broker process or local model transport), and what
// is known about how the run ended.
//
// Computed on demand by one pure function over values already read (no I/O, no clock, no
// state) and never stored. Contradicting facts give no link but one of four errors.
//
// Request digests: a run digests the prompt after the coordinator wrapped it with the
// information policy, so a reservation's prompt digest, a broker receipt's input digest and
// a local receipt's request digest match the record when they equal the SHA-256 of its
// effectivePrompt or of that text wrapped with the policy handed in (the session store's rule
// for saved local runs). Without a policy only the plain digest matches. A task run under an
// earlier policy text, which the session store keeps accepting, matches neither form; its
// reservation's prompt digest and its receipt's request digest then bind it when the two are
// equal (both sides of the run saw the same request). A reservation without a receipt digest,
// or a receipt without a reservation, has nothing to agree with and must match the record.
//
// JSON form (written, never read): the field names as keys, absent optionals left out.

#include "runtime/foundation/Error.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeStudioTaskEvidenceLinkError, unknownTask, ambiguousConversation, ambiguousCompletion,
                   receiptMismatch)

enum class NativeStudioEvidenceStorage { mainSnapshot, pendingCompletionJournal };
enum class NativeStudioPendingCompletionState { none, matchesSnapshot, needsMerge, pendingOnly };
enum class NativeStudioAttemptBinding { matched, notObserved };
enum class NativeStudioRequestBinding { matched, legacyDigestMissing, noExecutionReceipt };
enum class NativeStudioExecutionEvidence {
    notObserved,
    preparedOrUnknown,
    processReceipt,
    localTransportReceipt,
    localObservation,
    outcomeUnknown
};
enum class NativeStudioTerminationEvidence {
    notApplicable,
    notObserved,
    localExitObserved,
    terminationRequestedUnconfirmed,
    remoteEffectUnknown,
    unknown
};

// "main_snapshot", "matches_snapshot", "termination_requested_unconfirmed", …
[[nodiscard]] std::string_view rawValue(NativeStudioEvidenceStorage value);
[[nodiscard]] std::string_view rawValue(NativeStudioPendingCompletionState value);
[[nodiscard]] std::string_view rawValue(NativeStudioAttemptBinding value);
[[nodiscard]] std::string_view rawValue(NativeStudioRequestBinding value);
[[nodiscard]] std::string_view rawValue(NativeStudioExecutionEvidence value);
[[nodiscard]] std::string_view rawValue(NativeStudioTerminationEvidence value);

struct NativeStudioTaskEvidenceLink {
    static constexpr std::string_view schemaValue = "tavrix.native_studio_task_evidence_link.v2";
    static constexpr std::string_view notEvaluated = "not_evaluated";

    std::string schema{schemaValue};
    std::int64_t snapshotRevision = 0;
    NativeStudioEvidenceStorage storage = NativeStudioEvidenceStorage::mainSnapshot;
    NativeStudioPendingCompletionState pendingCompletion = NativeStudioPendingCompletionState::none;
    std::string studioTaskID;
    std::optional<std::string> conversationID;
    std::string originalPromptSHA256;
    std::string effectiveRequestSHA256;
    std::string displayResponseSHA256;
    std::string recordState;
    std::string provider;
    std::optional<std::string> brokerTaskID;
    std::optional<std::string> attemptID;
    std::optional<std::string> attemptRequestSHA256;
    NativeStudioAttemptBinding attemptBinding = NativeStudioAttemptBinding::notObserved;
    std::optional<std::string> brokerCorrelationID;
    std::optional<std::string> brokerIdempotencyKey;
    std::optional<std::string> localReceiptID;
    std::optional<std::string> localCorrelationID;
    std::optional<std::string> localIdempotencyKey;
    std::optional<std::string> localTransportState;
    std::optional<std::string> processState;
    std::optional<std::int32_t> processExitCode;
    NativeStudioRequestBinding requestBinding = NativeStudioRequestBinding::noExecutionReceipt;
    NativeStudioExecutionEvidence executionEvidence = NativeStudioExecutionEvidence::notObserved;
    NativeStudioTerminationEvidence terminationEvidence = NativeStudioTerminationEvidence::notApplicable;
    std::string goalVerificationState{notEvaluated};

    // The link of `taskID`, or NativeStudioTaskEvidenceLinkError at the first contradiction.
    // `pendingCompletions` are all journal records (any task), `attempt` the reservation read
    // for this task id, `informationPolicy` the block the coordinator wraps prompts with.
    [[nodiscard]] static NativeStudioTaskEvidenceLink
    project(const NativeStudioSessionSnapshot& snapshot, const std::string& taskID,
            const std::vector<NativeStudioTaskRecord>& pendingCompletions,
            const std::optional<NativeStudioAttemptReservation>& attempt,
            const std::optional<std::string>& informationPolicy = std::nullopt);

    friend bool operator==(const NativeStudioTaskEvidenceLink&, const NativeStudioTaskEvidenceLink&) = default;
    [[nodiscard]] nlohmann::json toJSON() const;
};

// One task's outcome when many links are asked for at once: the link, or the error asking for
// that task alone would have thrown.
struct NativeStudioTaskEvidenceResult {
    std::string taskID;
    std::optional<NativeStudioTaskEvidenceLink> link;
    std::exception_ptr error;
};

// What a store hands back for many tasks from one load: the snapshot and journal records it
// projected, and one result per task asked for, in the order asked.
struct NativeStudioSessionEvidence {
    NativeStudioSessionSnapshot snapshot;
    std::vector<NativeStudioTaskRecord> pendingCompletions;
    std::vector<NativeStudioTaskEvidenceResult> results;
};

// The same projection for many tasks over one set of facts: the records, journals and
// conversations are indexed once, and each project() gives exactly what
// NativeStudioTaskEvidenceLink::project gives for that task. Holds references: the snapshot
// and the journal records must outlive it.
class NativeStudioTaskEvidenceFacts {
  public:
    NativeStudioTaskEvidenceFacts(const NativeStudioSessionSnapshot& snapshot,
                                  const std::vector<NativeStudioTaskRecord>& pendingCompletions,
                                  std::optional<std::string> informationPolicy = std::nullopt);

    [[nodiscard]] NativeStudioTaskEvidenceLink
    project(const std::string& taskID, const std::optional<NativeStudioAttemptReservation>& attempt) const;

  private:
    struct Task {
        const NativeStudioTaskRecord* saved = nullptr;
        std::vector<const NativeStudioTaskRecord*> pending;
        std::vector<const std::string*> conversations; // distinct sessions holding the id
    };

    const NativeStudioSessionSnapshot& snapshot_;
    std::optional<std::string> informationPolicy_;
    std::unordered_map<std::string_view, Task> tasks_;
};

} // namespace tavrix
