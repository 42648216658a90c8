// The task evidence link: the pure projection over a snapshot, journal records and an attempt
// reservation, and the session store's evidence for one task and for many at once.
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "runtime/studio/NativeStudioTaskEvidenceLink.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using LinkError = NativeStudioTaskEvidenceLinkError;
using test::conversation;
using test::finishedRecord;
using test::sampleTime;

// The policy text is loaded on the first call and kept in a static, so digests made in different
// tests agree. Being a plain function that returns a string, it can also be handed to the session
// store as its policy supplier.
std::string policy() {
    static const std::string text = NativeCanonicalBundle::informationPolicy();
    return text;
}

// The digest a run makes of the record's prompt: the policy-wrapped effective prompt.
std::string wrappedDigest(const NativeStudioTaskRecord& record) {
    // Receipts and reservations below both take their digest from here, so they agree unless a
    // test changes one of them. The link's own effectiveRequestSHA256 is the unwrapped form and
    // therefore a different value.
    return sha256Hex(NativeCanonicalBundle::executionPrompt(record.effectivePrompt(), policy()));
}

// Builds a receipt that agrees with the record in ids, provider, output and input digest, leaving
// process state and exit code to the caller. The digest is taken from the record as it is now, so
// the prompt and context have to be final before the call.
NativeTaskExecutionReceipt brokerReceipt(const NativeStudioTaskRecord& record, NativeTaskExecutionState state,
                                         std::optional<std::int32_t> exitCode) {
    NativeTaskExecutionReceipt receipt;
    receipt.taskID = receipt.correlationID = receipt.idempotencyKey = record.id;
    // The optional is dereferenced directly, so the record's provider has to be a raw value of the
    // broker's provider enum, such as codex.
    receipt.provider = *fromRawValue<NativeTaskExecutionProvider>(record.provider);
    receipt.command = {"/opt/fake/bin/" + record.provider, {"exec", "--skip-git-repo-check"}};
    receipt.state = state;
    receipt.exitCode = exitCode;
    // The sample times keep the order of a real run: reserved at 0.25, started at 0.5, last
    // updated at 1.
    receipt.startedAt = sampleTime(0.5);
    receipt.updatedAt = sampleTime(1);
    // The size is in bytes, not characters: "변경 요약" is four Hangul syllables of three UTF-8 bytes
    // each and one space, so 13.
    receipt.stdout_ = {record.response, static_cast<std::int64_t>(record.response.size()), false};
    receipt.inputSHA256 = wrappedDigest(record);
    return receipt;
}

// A succeeded codex run with its receipt, as the coordinator leaves it.
NativeStudioTaskRecord codexRecord(const std::string& id, const std::string& context = "") {
    auto record = finishedRecord(id, "변경 요약");
    // The context is set before the receipt is made, because the receipt's digest is computed from
    // the effective prompt.
    record.context = context;
    record.receipt = brokerReceipt(record, NativeTaskExecutionState::succeeded, 0);
    return record;
}

// Makes a reservation that fits the record: same id in all three places, same provider, same
// wrapped prompt digest as the receipt. Tests for contradictions copy it and change one field.
NativeStudioAttemptReservation reservation(const NativeStudioTaskRecord& record) {
    NativeStudioAttemptReservation value;
    value.attemptID = "studio-attempt-0b8f6f7e-6a55-4a8e-9d4b-3c1f2a7b9e10";
    value.taskID = value.correlationID = value.idempotencyKey = record.id;
    value.provider = *fromRawValue<NativeStudioAttemptProvider>(record.provider);
    value.promptSHA256 = wrappedDigest(record);
    // A filler with the length of a hex SHA-256. The projection hands it on as
    // attemptRequestSHA256, and the agreement between run digests concerns promptSHA256 instead.
    value.requestSHA256 = std::string(64, 'e');
    value.reservedAt = sampleTime(0.25);
    return value;
}

// The conversation state is made from the records before they are moved into the snapshot.
// Revision 7 is easy to tell from the 0 of an empty snapshot when it turns up in a link.
NativeStudioSessionSnapshot snapshotOf(std::vector<NativeStudioTaskRecord> records) {
    auto state = test::oneConversation(records);
    return NativeStudioSessionSnapshot{7, std::move(records), std::move(state)};
}

// Supplies the current policy text, so most tests need not mention it. Tests about a missing or a
// later policy call the static function directly.
NativeStudioTaskEvidenceLink project(const NativeStudioSessionSnapshot& snapshot, const std::string& taskID,
                                     const std::vector<NativeStudioTaskRecord>& pending = {},
                                     const std::optional<NativeStudioAttemptReservation>& attempt = std::nullopt) {
    return NativeStudioTaskEvidenceLink::project(snapshot, taskID, pending, attempt, policy());
}

// A saved, succeeded command-line task names its record, conversation, digests, attempt and receipt, all matching.
TEST(NativeStudioTaskEvidenceLinkTest, SavedSucceededCommandLineTaskIsFullyBound) {
    const auto record = codexRecord("task-001", "용어 A");
    const auto attempt = reservation(record);
    // The same record is passed as saved and as pending, so the journal has nothing new and the
    // state is matchesSnapshot, not needsMerge.
    const auto link = project(snapshotOf({record}), "task-001", {record}, attempt);

    EXPECT_EQ(link.schema, "tavrix.native_studio_task_evidence_link.v2");
    EXPECT_EQ(link.snapshotRevision, 7);
    EXPECT_EQ(link.storage, NativeStudioEvidenceStorage::mainSnapshot);
    EXPECT_EQ(link.pendingCompletion, NativeStudioPendingCompletionState::matchesSnapshot);
    EXPECT_EQ(link.studioTaskID, "task-001");
    EXPECT_EQ(link.conversationID, "session-1");
    // The original and the effective prompt are digested separately; this record has a context,
    // which belongs to the effective prompt and not to record.prompt.
    EXPECT_EQ(link.originalPromptSHA256, sha256Hex(record.prompt));
    EXPECT_EQ(link.effectiveRequestSHA256, sha256Hex(record.effectivePrompt()));
    EXPECT_EQ(link.displayResponseSHA256, sha256Hex("변경 요약"));
    EXPECT_EQ(link.recordState, "succeeded");
    EXPECT_EQ(link.provider, "codex");
    EXPECT_EQ(link.attemptBinding, NativeStudioAttemptBinding::matched);
    EXPECT_EQ(link.attemptID, attempt.attemptID);
    EXPECT_EQ(link.attemptRequestSHA256, attempt.requestSHA256);
    EXPECT_EQ(link.brokerTaskID, "task-001");
    EXPECT_EQ(link.brokerCorrelationID, "task-001");
    EXPECT_EQ(link.brokerIdempotencyKey, "task-001");
    EXPECT_EQ(link.processState, "succeeded");
    EXPECT_EQ(link.processExitCode, 0);
    EXPECT_EQ(link.requestBinding, NativeStudioRequestBinding::matched);
    EXPECT_EQ(link.executionEvidence, NativeStudioExecutionEvidence::processReceipt);
    // The exit code of 0 in the receipt is what proves that the process ended. Without a code the
    // same succeeded state gives unknown, as the table of execution evidence shows.
    EXPECT_EQ(link.terminationEvidence, NativeStudioTerminationEvidence::localExitObserved);
    // A succeeded process says nothing about whether the task's goal was met, so this stays
    // unevaluated even when everything else matches.
    EXPECT_EQ(link.goalVerificationState, "not_evaluated");
    EXPECT_FALSE(link.localReceiptID);
}

// The plain effective-prompt digest matches too; without a policy only it does.
TEST(NativeStudioTaskEvidenceLinkTest, PlainDigestMatchesAndWrappedNeedsThePolicy) {
    // The sample receipt holds the wrapped digest, so the plain form has to be put in by hand.
    auto plain = codexRecord("task-001");
    plain.receipt->inputSHA256 = sha256Hex(plain.effectivePrompt());
    EXPECT_EQ(NativeStudioTaskEvidenceLink::project(snapshotOf({plain}), "task-001", {}, std::nullopt).requestBinding,
              NativeStudioRequestBinding::matched);

    // Without a policy the wrapped digest cannot be recomputed, and with no reservation to confirm
    // it the receipt counts as contradicting the record.
    const auto wrapped = codexRecord("task-002");
    EXPECT_THROW_CASE((void)NativeStudioTaskEvidenceLink::project(snapshotOf({wrapped}), "task-002", {}, std::nullopt),
                      LinkError::receiptMismatch);
}

// A task run under an earlier policy text matches neither digest form under the current one;
// its reservation and its receipt bind it when both hold the same request digest, and nothing
// else does.
TEST(NativeStudioTaskEvidenceLinkTest, EarlierPolicyRunIsBoundByAgreeingRunDigests) {
    // Any other text will do: it changes the wrapped digest, so receipts made under policy() no
    // longer match when the projection recomputes it.
    const std::string laterPolicy = "a later policy text";
    const auto codex = codexRecord("task-001");
    const auto local = test::wrappedLocalRecord("task-001");
    // Starts from the codex reservation because the task id is the same, then takes the local
    // provider and the digest that the local receipt holds.
    auto localAttempt = reservation(codex);
    localAttempt.provider = NativeStudioAttemptProvider::localQwen;
    localAttempt.promptSHA256 = local.localReceipt->requestSHA256;
    // Reservation and receipt now name different requests, so they cannot vouch for each other.
    auto otherPromptAttempt = reservation(codex);
    otherPromptAttempt.promptSHA256 = sha256Hex("another prompt");
    // With no digest in the receipt the reservation has nothing to agree with, and its own digest
    // fits neither form under the later policy. The same receipt without a reservation is accepted
    // further down as legacyDigestMissing.
    auto legacy = codex;
    legacy.receipt->inputSHA256.reset();

    struct Row {
        const char* label;
        NativeStudioTaskRecord record;
        std::optional<NativeStudioAttemptReservation> attempt;
        std::optional<NativeStudioRequestBinding> binding; // nothing: receiptMismatch
    };
    const std::vector<Row> rows{
        {"command line, reservation agrees", codex, reservation(codex), NativeStudioRequestBinding::matched},
        {"local, reservation agrees", local, localAttempt, NativeStudioRequestBinding::matched},
        {"command line without a reservation", codex, std::nullopt, std::nullopt},
        {"local without a reservation", local, std::nullopt, std::nullopt},
        {"reservation of another request", codex, otherPromptAttempt, std::nullopt},
        {"legacy receipt without a digest", legacy, reservation(codex), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Wrapped in a lambda so that refused and accepted rows run the same call; for a refused
        // row the exception has to arise inside the macro.
        const auto call = [&] {
            return NativeStudioTaskEvidenceLink::project(snapshotOf({row.record}), "task-001", {}, row.attempt,
                                                         laterPolicy);
        };
        if (!row.binding) {
            EXPECT_THROW_CASE((void)call(), LinkError::receiptMismatch);
            continue;
        }
        const auto link = call();
        EXPECT_EQ(link.requestBinding, *row.binding);
        EXPECT_EQ(link.attemptBinding, NativeStudioAttemptBinding::matched);
        // This digest comes from the record's own effective prompt, so a change of policy does not
        // move it.
        EXPECT_EQ(link.effectiveRequestSHA256, sha256Hex(row.record.effectivePrompt()));
    }
}

// Where the record lives and whether a journal agrees with it.
TEST(NativeStudioTaskEvidenceLinkTest, StorageAndPendingState) {
    const auto saved = codexRecord("task-001");
    // The response and the receipt's output change together, so the journal copy is consistent in
    // itself and differs from the saved one in its content.
    auto newer = saved;
    newer.response = "새 응답";
    newer.receipt->stdout_.text = "새 응답";

    {
        SCOPED_TRACE("journal only");
        // The empty snapshot holds neither the task nor a conversation, so the journal alone
        // supplies the record, the revision is 0 and no conversation can be named.
        const auto link = project(NativeStudioSessionSnapshot{}, "task-001", {saved});
        EXPECT_EQ(link.storage, NativeStudioEvidenceStorage::pendingCompletionJournal);
        EXPECT_EQ(link.pendingCompletion, NativeStudioPendingCompletionState::pendingOnly);
        EXPECT_EQ(link.snapshotRevision, 0);
        EXPECT_FALSE(link.conversationID);
        EXPECT_EQ(link.displayResponseSHA256, sha256Hex(saved.response));
    }
    {
        SCOPED_TRACE("journal differs: every field from the saved record");
        // The journal of another task stands first in the list and has to be passed over by id;
        // the one for task-001 differs from the saved record and so needs a merge.
        const auto link = project(snapshotOf({saved}), "task-001", {finishedRecord("task-other"), newer});
        EXPECT_EQ(link.pendingCompletion, NativeStudioPendingCompletionState::needsMerge);
        // The newer text is signalled through needsMerge but not mixed in: the digest still
        // belongs to the saved response.
        EXPECT_EQ(link.displayResponseSHA256, sha256Hex(saved.response));
    }
    {
        SCOPED_TRACE("no journal");
        EXPECT_EQ(project(snapshotOf({saved}), "task-001").pendingCompletion, NativeStudioPendingCompletionState::none);
    }
}

// Contradicting facts give an error case, never a partial link.
TEST(NativeStudioTaskEvidenceLinkTest, ContradictionsAreRefused) {
    // The variants below start from facts that fit together and change one of them, so each row
    // fails for the reason in its label.
    const auto record = codexRecord("task-001");
    auto local = test::wrappedLocalRecord("task-001");
    auto both = record;
    // A run goes either through the broker or through the local transport, so a record with both
    // receipts contradicts itself even though each receipt is sound alone.
    both.localReceipt = local.localReceipt;
    auto otherProviderAttempt = reservation(record);
    otherProviderAttempt.provider = NativeStudioAttemptProvider::claude;
    auto otherTaskAttempt = reservation(record);
    otherTaskAttempt.taskID = "task-002";
    auto otherPromptAttempt = reservation(record);
    otherPromptAttempt.promptSHA256 = sha256Hex("another prompt");
    auto wrongInput = record;
    wrongInput.receipt->inputSHA256 = sha256Hex("another prompt");
    auto wrongReceiptTask = record;
    wrongReceiptTask.receipt->taskID = "task-002";
    // The receipt itself is unchanged; the record's provider no longer fits a local run.
    auto localOnCodex = local;
    localOnCodex.provider = "codex";
    auto wrongLocalDigest = local;
    wrongLocalDigest.localReceipt->requestSHA256 = sha256Hex("another prompt");

    auto twoConversations = snapshotOf({record});
    // Lists the task in a second conversation. Repeating the id inside one conversation is
    // allowed, as the next test shows.
    twoConversations.conversations->sessions.push_back(conversation("session-2", {"task-001"}));

    struct Row {
        const char* label;
        NativeStudioSessionSnapshot snapshot;
        std::vector<NativeStudioTaskRecord> pending;
        std::optional<NativeStudioAttemptReservation> attempt;
        LinkError expected;
    };
    // In the two-journal row one pending copy equals the saved record and the other has a wrong
    // digest, yet the answer is ambiguousCompletion: the projection does not pick the copy that
    // would fit.
    const std::vector<Row> rows{
        {"no record anywhere", snapshotOf({record}), {}, std::nullopt, LinkError::unknownTask},
        {"two journals, even with a saved record",
         snapshotOf({record}),
         {record, wrongInput},
         std::nullopt,
         LinkError::ambiguousCompletion},
        {"two conversations", twoConversations, {}, std::nullopt, LinkError::ambiguousConversation},
        {"both receipts", snapshotOf({both}), {}, std::nullopt, LinkError::receiptMismatch},
        {"attempt of another provider", snapshotOf({record}), {}, otherProviderAttempt, LinkError::receiptMismatch},
        {"attempt of another task", snapshotOf({record}), {}, otherTaskAttempt, LinkError::receiptMismatch},
        {"attempt of another prompt", snapshotOf({record}), {}, otherPromptAttempt, LinkError::receiptMismatch},
        {"broker input digest differs", snapshotOf({wrongInput}), {}, std::nullopt, LinkError::receiptMismatch},
        {"broker receipt of another task",
         snapshotOf({wrongReceiptTask}),
         {},
         std::nullopt,
         LinkError::receiptMismatch},
        {"local receipt on a codex record", snapshotOf({localOnCodex}), {}, std::nullopt, LinkError::receiptMismatch},
        {"local request digest differs", snapshotOf({wrongLocalDigest}), {}, std::nullopt, LinkError::receiptMismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // One row asks for an id that is recorded nowhere; the others ask for task-001, so their
        // errors cannot come from an unknown task.
        const std::string id = std::string(row.label) == "no record anywhere" ? "task-missing" : "task-001";
        EXPECT_THROW_CASE((void)project(row.snapshot, id, row.pending, row.attempt), row.expected);
    }
}

// An id listed twice in one conversation counts as one conversation.
TEST(NativeStudioTaskEvidenceLinkTest, RepeatedIdInOneConversationIsOneConversation) {
    auto snapshot = snapshotOf({codexRecord("task-001")});
    // The list now holds task-001 twice, so a count of matching entries would give two, while the
    // count of conversations is still one.
    snapshot.conversations->sessions.front().taskIds.push_back("task-001");
    EXPECT_EQ(project(snapshot, "task-001").conversationID, "session-1");
}

// What is known about execution and termination, by receipt and record state.
TEST(NativeStudioTaskEvidenceLinkTest, ExecutionAndTerminationEvidence) {
    using State = NativeTaskExecutionState;
    using Exec = NativeStudioExecutionEvidence;
    using Term = NativeStudioTerminationEvidence;
    using Binding = NativeStudioRequestBinding;
    // The record state and the process state are set apart because they can differ: a cancelled
    // process without an exit code belongs to a record in state termination_unconfirmed.
    const auto withBroker = [](const char* state, State process, std::optional<std::int32_t> code) {
        auto record = codexRecord("task-001");
        record.state = state;
        record.receipt = brokerReceipt(record, process, code);
        return record;
    };
    // A record without any receipt. What can be said about it has to come from its state and
    // provider alone.
    const auto bare = [](const char* state, const char* provider = "codex") {
        auto record = finishedRecord("task-001");
        record.state = state;
        record.provider = provider;
        return record;
    };
    // Changes the state and the cancellation flag on the receipt, not on the record, so these rows
    // show what the transport evidence decides.
    const auto local = [](const char* state, bool cancelRequested) {
        auto record = test::wrappedLocalRecord("task-001");
        record.localReceipt->state = state;
        record.localReceipt->clientCancellationRequested = cancelRequested;
        return record;
    };
    auto legacy = withBroker("succeeded", State::succeeded, 0);
    legacy.receipt->inputSHA256.reset();

    struct Row {
        const char* label;
        NativeStudioTaskRecord record;
        // With no reservation passed, this follows from the receipt: a fitting digest is matched,
        // a receipt without one is legacyDigestMissing, and no receipt at all is
        // noExecutionReceipt.
        Binding binding;
        // A receipt settles this by its kind. Without one the record state decides: running may
        // still be prepared, blocked was not run, and even "succeeded" is outcomeUnknown because
        // nothing backs the claim.
        Exec execution;
        // For an ended process an exit code decides: timed out with code 143 is an observed exit,
        // timed out without one is a termination still unconfirmed. Running and held processes
        // stay notObserved, even when held carries code 0. For local runs, an unconfirmed server
        // state or a cancellation request leaves the remote effect unknown.
        Term termination;
    };
    // The last two rows share the observation provider and differ in state: "observed" makes a
    // local observation, while "failed" falls back to an unknown outcome, so the provider name
    // alone is not enough.
    const std::vector<Row> rows{
        {"timed out with exit code", withBroker("timed_out", State::timedOut, 143), Binding::matched,
         Exec::processReceipt, Term::localExitObserved},
        {"timed out without exit code", withBroker("timed_out", State::timedOut, std::nullopt), Binding::matched,
         Exec::processReceipt, Term::terminationRequestedUnconfirmed},
        {"cancelled without exit code", withBroker("termination_unconfirmed", State::cancelled, std::nullopt),
         Binding::matched, Exec::processReceipt, Term::terminationRequestedUnconfirmed},
        {"succeeded without exit code", withBroker("succeeded", State::succeeded, std::nullopt), Binding::matched,
         Exec::processReceipt, Term::unknown},
        {"failed with exit code", withBroker("failed", State::failed, 2), Binding::matched, Exec::processReceipt,
         Term::localExitObserved},
        {"running process", withBroker("running", State::running, std::nullopt), Binding::matched, Exec::processReceipt,
         Term::notObserved},
        {"held process with a code", withBroker("held", State::held, 0), Binding::matched, Exec::processReceipt,
         Term::notObserved},
        {"legacy receipt without input digest", legacy, Binding::legacyDigestMissing, Exec::processReceipt,
         Term::localExitObserved},
        {"local success", local("succeeded", false), Binding::matched, Exec::localTransportReceipt,
         Term::notApplicable},
        {"local timeout unconfirmed", local("client_timeout_server_unconfirmed", false), Binding::matched,
         Exec::localTransportReceipt, Term::remoteEffectUnknown},
        {"local cancel unconfirmed", local("client_cancelled_server_unconfirmed", false), Binding::matched,
         Exec::localTransportReceipt, Term::remoteEffectUnknown},
        {"local cancel requested", local("failed", true), Binding::matched, Exec::localTransportReceipt,
         Term::remoteEffectUnknown},
        {"running without receipt", bare("running"), Binding::noExecutionReceipt, Exec::preparedOrUnknown,
         Term::notObserved},
        {"interrupted without receipt", bare("interrupted"), Binding::noExecutionReceipt, Exec::outcomeUnknown,
         Term::unknown},
        {"succeeded without receipt", bare("succeeded"), Binding::noExecutionReceipt, Exec::outcomeUnknown,
         Term::unknown},
        {"blocked without receipt", bare("blocked"), Binding::noExecutionReceipt, Exec::notObserved,
         Term::notApplicable},
        {"local observation", bare("observed", "tavrix-local-observation"), Binding::noExecutionReceipt,
         Exec::localObservation, Term::notApplicable},
        {"observation provider in another state", bare("failed", "tavrix-local-observation"),
         Binding::noExecutionReceipt, Exec::outcomeUnknown, Term::unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto link = project(snapshotOf({row.record}), "task-001");
        EXPECT_EQ(link.requestBinding, row.binding);
        EXPECT_EQ(link.executionEvidence, row.execution);
        EXPECT_EQ(link.terminationEvidence, row.termination);
        EXPECT_EQ(link.goalVerificationState, "not_evaluated");
    }
}

// The JSON form carries the raw values and leaves absent members out.
TEST(NativeStudioTaskEvidenceLinkTest, JSONFormLeavesAbsentMembersOut) {
    // An empty snapshot and a journalled record without a receipt give the smallest link, with no
    // conversation, attempt, broker or local receipt to name.
    const auto link = project(NativeStudioSessionSnapshot{}, "task-001", {finishedRecord("task-001")});
    const auto json = link.toJSON();
    EXPECT_EQ(json.at("schema"), "tavrix.native_studio_task_evidence_link.v2");
    EXPECT_EQ(json.at("storage"), "pending_completion_journal");
    EXPECT_EQ(json.at("pendingCompletion"), "pending_only");
    EXPECT_EQ(json.at("attemptBinding"), "not_observed");
    EXPECT_EQ(json.at("requestBinding"), "no_execution_receipt");
    EXPECT_EQ(json.at("executionEvidence"), "outcome_unknown");
    EXPECT_EQ(json.at("terminationEvidence"), "unknown");
    // Looked up as keys, so a member written out as null would fail here too.
    for (const char* absent : {"conversationID", "brokerTaskID", "attemptID", "attemptRequestSHA256", "localReceiptID",
                               "processState", "processExitCode"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(json.contains(absent));
    }
    // Also catches optional members that the list above does not name. brokerCorrelationID, for
    // example, would raise the count to 16 if it were written without a receipt.
    EXPECT_EQ(json.size(), 15u);
}

class SessionStoreEvidenceTest : public test::SandboxTest {
  protected:
    std::filesystem::path studio() const { return sandbox.work() / "studio"; }
    // Each call makes a new store over the same directory, so what the stores share is the files.
    // The function policy is passed as the supplier of the policy text.
    NativeStudioSessionStore store() const { return NativeStudioSessionStore(studio(), policy); }

    // Reserves the attempt the way a command-line run does for this record.
    NativeStudioAttemptReservation reserve(const NativeStudioTaskRecord& record) const {
        // The request repeats the values that codexRecord() puts into its receipt: the record id
        // in all three id fields and the same provider. Otherwise the stored attempt would
        // contradict the record.
        NativeTaskExecutionRequest request;
        request.taskID = request.correlationID = request.idempotencyKey = record.id;
        request.provider = *fromRawValue<NativeTaskExecutionProvider>(record.provider);
        // The prompt is wrapped before it is reserved, so the digest the store keeps equals the
        // one in the receipt.
        request.prompt = NativeCanonicalBundle::executionPrompt(record.effectivePrompt(), policy());
        request.limits = {120, 16384, 16384};
        request.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
        // The attempts directory lies inside the studio directory, where the session store finds
        // the reservation when it builds a link.
        return NativeStudioAttemptReservationStore(studio() / "attempts").reserve(request);
    }
};

// Through the store: a saved, journalled and reserved task matches; a journal-only task reports the journal.
TEST_F(SessionStoreEvidenceTest, StoreLinksSavedAndJournalledTasks) {
    auto subject = store();
    const auto saved = codexRecord("task-001", "용어 A");
    const auto attempt = reserve(saved);
    subject.preserveCompletion(saved);
    // Saving with 0 into a new store gives revision 1, the number the link reports below.
    subject.save({saved}, 0, test::oneConversation({saved}));
    // This task is journalled but neither saved nor reserved, which explains both its storage and
    // its unobserved attempt.
    const auto journalled = codexRecord("task-002");
    subject.preserveCompletion(journalled);

    const auto link = subject.evidence("task-001");
    EXPECT_EQ(link.storage, NativeStudioEvidenceStorage::mainSnapshot);
    EXPECT_EQ(link.snapshotRevision, 1);
    EXPECT_EQ(link.conversationID, "session-1");
    EXPECT_EQ(link.attemptBinding, NativeStudioAttemptBinding::matched);
    // The attempt id is made by the store, so it is compared with the reservation that reserve()
    // returned and not with a fixed text.
    EXPECT_EQ(link.attemptID, attempt.attemptID);
    EXPECT_EQ(link.requestBinding, NativeStudioRequestBinding::matched);
    EXPECT_EQ(link.terminationEvidence, NativeStudioTerminationEvidence::localExitObserved);

    const auto pendingOnly = subject.evidence("task-002");
    EXPECT_EQ(pendingOnly.storage, NativeStudioEvidenceStorage::pendingCompletionJournal);
    EXPECT_EQ(pendingOnly.pendingCompletion, NativeStudioPendingCompletionState::pendingOnly);
    EXPECT_EQ(pendingOnly.attemptBinding, NativeStudioAttemptBinding::notObserved);

    EXPECT_THROW_CASE((void)subject.evidence("task-003"), LinkError::unknownTask);
    // An empty id is refused with the reservation store's error and not as an unknown task.
    // Writing std::string() also picks the overload for one task over the one that takes a list.
    EXPECT_THROW_CASE((void)subject.evidence(std::string()), NativeStudioAttemptReservationError::invalidRequest);
}

// Tasks saved and reserved under one policy text still have their links once the policy text
// has changed: the reservation and the receipt of each run agree with each other.
TEST_F(SessionStoreEvidenceTest, LinksSurviveAPolicyChange) {
    auto subject = store();
    const auto codex = codexRecord("task-001", "용어 A");
    (void)reserve(codex);
    const auto local = test::wrappedLocalRecord("task-002");
    // Endpoint and model are taken from the receipt, so the contract under which the attempt is
    // reserved describes the same local run.
    const auto contract = NativeStudioLocalLLMServiceContract::make(
        local.localReceipt->endpoint, NativeStudioLocalLLMServiceKind::ollama, std::nullopt, local.localReceipt->model,
        30, 256, 0.2, NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
    (void)NativeStudioAttemptReservationStore(studio() / "attempts")
        .reserveLocal(local.id, NativeCanonicalBundle::executionPrompt(local.effectivePrompt(), policy()), contract);
    const std::vector<NativeStudioTaskRecord> records{codex, local};
    subject.save(records, 0, test::oneConversation(records));
    // This task is not part of the save above, so it carries the rule over to a record that exists
    // in the journal alone.
    subject.preserveCompletion(codexRecord("task-003"));
    (void)reserve(codexRecord("task-003"));

    // A second store over the same files, with another policy text. It cannot recompute the
    // wrapped digests of the earlier runs, so the links depend on the stored reservations.
    const NativeStudioSessionStore later(studio(), [] { return std::string("a later policy text"); });
    for (const auto& id : {"task-001", "task-002", "task-003"}) {
        SCOPED_TRACE(id);
        const auto link = later.evidence(id);
        EXPECT_EQ(link.requestBinding, NativeStudioRequestBinding::matched);
        EXPECT_EQ(link.attemptBinding, NativeStudioAttemptBinding::matched);
    }
    const auto many = later.evidence(std::vector<std::string>{"task-001", "task-002"});
    // Results keep the order of the requested ids, so index 1 is task-002; the batch has to bind
    // an earlier run the same way a single call does.
    EXPECT_EQ(many.results[1].link, later.evidence("task-002"));
}

// Many links from one load equal the links, and the errors, of one call per task.
TEST_F(SessionStoreEvidenceTest, ManyAtOnceEqualsOneByOne) {
    auto subject = store();
    std::vector<NativeStudioTaskRecord> records;
    for (int index = 0; index < 6; ++index)
        records.push_back(codexRecord("task-00" + std::to_string(index)));
    // The changed digest is not backed by a reservation, because the calls below reserve records 0
    // and 3. This task therefore gives an error.
    records[2].receipt->inputSHA256 = sha256Hex("another prompt"); // a mismatch
    (void)reserve(records[0]);
    (void)reserve(records[3]);
    subject.save(records, 0, test::oneConversation(records));
    subject.preserveCompletion(codexRecord("task-journal"));

    // Mixes reserved, unreserved, mismatched, journal-only, unknown and empty ids. A bad id has to
    // leave its error in its own result and not stop the ids after it.
    const std::vector<std::string> ids{"task-000",     "task-001",     "task-002", "task-003",
                                       "task-journal", "task-missing", "",         "task-005"};
    const auto many = subject.evidence(ids);
    // The batch also returns the snapshot and the journals it worked from; with nothing written in
    // between they equal a separate load.
    EXPECT_EQ(many.snapshot, subject.load());
    EXPECT_EQ(many.pendingCompletions, subject.recoverableCompletions());
    // Fatal on purpose, since the loop below indexes results by the position in ids.
    ASSERT_EQ(many.results.size(), ids.size());
    for (std::size_t index = 0; index < ids.size(); ++index) {
        SCOPED_TRACE(ids[index]);
        const auto& result = many.results[index];
        EXPECT_EQ(result.taskID, ids[index]);
        std::optional<NativeStudioTaskEvidenceLink> single;
        std::string singleError;
        try {
            // A single call throws where the batch stores an exception. Both are reduced to their
            // what() text for comparison, and an empty text stands for success.
            single = subject.evidence(ids[index]);
        } catch (const std::exception& error) {
            singleError = error.what();
        }
        EXPECT_EQ(result.link, single);
        std::string batchError;
        if (result.error) {
            try {
                // The stored exception can be read only by throwing it again, so its message is
                // fetched in the handler below.
                std::rethrow_exception(result.error);
            } catch (const std::exception& error) {
                batchError = error.what();
            }
        }
        EXPECT_EQ(batchError, singleError);
        // Each result holds exactly one of the two, a link or an error.
        EXPECT_EQ(result.link.has_value(), !result.error);
    }
    // Fixed expectations beside the comparison: if single and batch calls went wrong in the same
    // way, the loop would still see them as equal, but these two lines would not.
    EXPECT_EQ(many.results[2].link, std::nullopt);
    EXPECT_EQ(many.results[0].link->attemptBinding, NativeStudioAttemptBinding::matched);
}

} // namespace
} // namespace tavrix
