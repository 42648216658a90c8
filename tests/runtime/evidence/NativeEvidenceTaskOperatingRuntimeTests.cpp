/*
 * Drives the evidence runtime through whole requests and then checks the answer, the ledger and
 * the state file on disk against one another. The fixture supplies a sandboxed root, a runtime and
 * request builders; a dispatch gives a task subject, and a later transition has to carry the
 * subject from the latest answer, because its digest is compared with the stored one.
 * State-changing requests are remembered by idempotency key, so a step that should run anew needs
 * a key of its own. Refusal tests compare file contents, line counts or the root's absence before
 * and after, so a refusal that still wrote something fails them. Other tests plant damaged state,
 * altered lock files or a held lock and then send ordinary requests.
 */
#include "EvidenceTesting.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "support/PlantedFiles.hpp"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tavrix::test {
namespace {

using JSON = nlohmann::json;

// A first dispatch on an empty root creates the 0700 root, the 0600 lock, a one-line ledger and
// a canonical state file, and answers with the new reserved task and its receipt.
TEST_F(EvidenceTest, FirstDispatchCreatesTheFilesAndAnswersWithTheReservedTask) {
    Request request = dispatchRequest();
    // Set before sending because the request digest checked below is computed from the request,
    // and the task and receipt ids are cut from that digest.
    request.goal_digest = std::string(64, 'a');
    const Response response = runtime.request(request);

    EXPECT_EQ(fileMode(root()), 0700u);
    EXPECT_EQ(fileMode(lockPath()), 0600u);
    EXPECT_EQ(fileMode(ledgerPath()), 0600u);
    // The set is compared whole, so a leftover temporary file or a journal beside the three files
    // would fail here too.
    EXPECT_EQ(names(), (std::set<std::string>{"native-evidence-ledger.jsonl", "native-evidence-task-operating.lock",
                                              "native-evidence-task-operating-state.json"}));

    const std::string ledger = readFile(ledgerPath());
    ASSERT_FALSE(ledger.empty());
    EXPECT_EQ(ledger.back(), '\n');
    // The first line feed is also the last byte, which proves exactly one record was written and
    // that its line is finished.
    EXPECT_EQ(ledger.find('\n'), ledger.size() - 1);
    const JSON line = JSON::parse(ledger);
    // The first record has nothing before it to chain to, so the member is left out altogether and
    // is not written as null or empty.
    EXPECT_FALSE(line.contains("previous_record_digest"));
    EXPECT_EQ(line["event_type"], "task_dispatched");
    EXPECT_EQ(line["state"], "reserved");
    EXPECT_EQ(line["source"], "native_linux");
    // Encoding the parsed line again must give the same bytes: sorted keys, no spaces, one line
    // feed. A change in key order or spacing would show up here even though the JSON still meant
    // the same.
    EXPECT_EQ(PlatformJSON::compactSorted(line) + "\n", ledger);

    const std::string state = readFile(statePath());
    // Unlike a ledger line, the state document ends without a line feed; it is one canonical JSON
    // value and nothing more.
    EXPECT_NE(state.back(), '\n');
    EXPECT_EQ(PlatformJSON::compactSorted(JSON::parse(state)), state);
    EXPECT_EQ(JSON::parse(state)["tasks"].size(), 1u);
    EXPECT_EQ(JSON::parse(state)["responses"].size(), 1u);

    EXPECT_EQ(response.status, "task_dispatched");
    ASSERT_TRUE(response.task && response.receipt);
    EXPECT_EQ(response.task->task_state, "reserved");
    EXPECT_EQ(response.task->revision, 1);
    // Task and receipt ids are a prefix plus the first 24 characters of the request digest, so
    // they follow from the request itself and need no random source.
    EXPECT_EQ(response.task->task_id, "task-" + response.request_digest.substr(0, 24));
    EXPECT_EQ(response.receipt->receipt_id, "receipt-" + response.request_digest.substr(0, 24));
    // A task that did not exist has no earlier subject to digest, so 64 zeros fill the field; the
    // retry further down, which also makes a new task, expects the same.
    EXPECT_EQ(response.receipt->subject_digest_before, std::string(64, '0'));
    EXPECT_EQ(response.receipt->subject_digest_after, response.task->subject_digest);
    EXPECT_EQ(response.receipt->evidence_record_id, line["record_id"]);
    // The digest is worked out again here from the request's canonical JSON, so a change to how
    // requests are encoded changes the digest and the ids cut from it.
    EXPECT_EQ(response.request_digest, sha256Hex(PlatformJSON::compactSorted(JSON(request))));
    EXPECT_EQ(response.task->subject_digest, Runtime::digest(taskDigestInput(*response.task)));
    EXPECT_EQ(response.integrity, "verified");
    // After a single record the offset is 1: it counts records, not bytes.
    EXPECT_EQ(response.last_valid_offset, 1);
}

// Each task operation moves a task only along its transitions; a stale digest, an unknown task
// or a transition not allowed is refused with its own case and adds no ledger line.
TEST_F(EvidenceTest, TransitionsFollowTheTable) {
    int keys = 0;
    // Gives step-key-1001, step-key-1002 and so on. A reused key would replay the stored answer or
    // raise a conflict, and the transition under test would never run.
    const auto key = [&] { return "step-key-" + std::to_string(1000 + ++keys); };
    const auto run = [&](Request request) { return runtime.request(request); };
    const auto lineCount = [&] {
        const std::string text = readFile(ledgerPath());
        return std::count(text.begin(), text.end(), '\n');
    };
    // Takes the line count on both sides of the failing request, so it checks the kind of failure
    // and that the ledger did not grow.
    const auto refused = [&](Request request, Failure expected) {
        const auto before = lineCount();
        EXPECT_THROW_CASE((void)run(request), expected);
        EXPECT_EQ(lineCount(), before);
    };

    const NativeTaskSubject reserved = *dispatch().task;
    // The second task stays reserved while the first is moved along, and the later blocks then
    // start from it.
    const NativeTaskSubject other = *dispatch("dispatch-key-0002").task;
    {
        SCOPED_TRACE("start a reserved task");
        const Response started = run(transitionRequest("task.start", key(), reserved));
        EXPECT_EQ(started.status, "task_started");
        EXPECT_EQ(started.task->task_state, "running");
        EXPECT_EQ(started.task->revision, 2);
        const auto listed = *runtime.request(readRequest("task.list")).tasks;
        ASSERT_EQ(listed.size(), 2u);
        const JSON state = JSON::parse(readFile(statePath()));
        // The order was first task, second task; starting the first takes it out of its place and
        // puts it last.
        EXPECT_EQ(state["tasks"].back()["task_id"], reserved.task_id) << "a changed task moves to the end";
        SCOPED_TRACE("start again");
        // The subject from the latest answer is passed, so its digest is current and the refusal
        // can only come from the running state.
        refused(transitionRequest("task.start", key(), *started.task), Failure::illegalTransition);
        SCOPED_TRACE("stale digest");
        // Holding a running task is allowed, as the second block shows. What fails here is the
        // digest: this subject is still the one from revision 1, while the stored task is at
        // revision 2.
        refused(transitionRequest("task.hold", key(), reserved), Failure::expectedDigestMismatch);

        SCOPED_TRACE("cancel twice");
        // The first cancel of a running task only records the wish; a second one, sent with the
        // digest from the first answer, completes it.
        const Response requested = run(transitionRequest("task.cancel", key(), *started.task));
        EXPECT_EQ(requested.status, "task_cancel_requested");
        EXPECT_EQ(requested.task->task_state, "cancel_requested");
        const Response cancelled = run(transitionRequest("task.cancel", key(), *requested.task));
        EXPECT_EQ(cancelled.status, "task_cancelled");
        EXPECT_EQ(cancelled.task->task_state, "cancelled");
        // Reserved is 1, running 2, cancel_requested 3 and cancelled 4; the two refused steps in
        // between did not use up a revision.
        EXPECT_EQ(cancelled.task->revision, 4);
    }
    {
        SCOPED_TRACE("result on a reserved task");
        Request result = transitionRequest("task.result", key(), other);
        // State and digest are filled in so that the request passes validation and the refusal
        // comes from the task still being reserved.
        result.result_state = "succeeded";
        result.result_digest = digestC;
        refused(result, Failure::illegalTransition);

        SCOPED_TRACE("result on a held task");
        const auto running = *run(transitionRequest("task.start", key(), other)).task;
        const auto held = *run(transitionRequest("task.hold", key(), running)).task;
        EXPECT_EQ(held.task_state, "held");
        // Built again from the held subject, since the request refused above carried the digest of
        // the reserved one.
        result = transitionRequest("task.result", key(), held);
        result.result_state = "failed";
        result.result_digest = digestC;
        const Response recorded = run(result);
        EXPECT_EQ(recorded.status, "task_result_recorded");
        EXPECT_EQ(recorded.task->task_state, "failed");
        EXPECT_EQ(recorded.task->result_digest, digestC);

        SCOPED_TRACE("retry of the failed task");
        // A retry starts as a dispatch and then drops the goal, the agent and the authorization
        // receipt. The new task still reports the earlier task's agent, so that value is taken
        // from the task named in retry_of_task_id.
        Request retry = dispatchRequest(key());
        retry.operation = "task.retry";
        retry.goal_digest.reset();
        retry.agent_id.reset();
        retry.authorization_receipt_id.reset();
        retry.retry_of_task_id = other.task_id;
        const Response retried = run(retry);
        EXPECT_EQ(retried.status, "task_retry_reserved");
        EXPECT_EQ(retried.task->task_state, "reserved");
        EXPECT_EQ(retried.task->retry_of_task_id, other.task_id);
        EXPECT_EQ(retried.task->agent_id, other.agent_id);
        EXPECT_EQ(retried.receipt->subject_digest_before, std::string(64, '0'));
        const Request status = [&] {
            Request r = readRequest("task.status");
            r.task_id = other.task_id;
            return r;
        }();
        // The whole subject is compared, digest and revision included, so a retry that touched the
        // failed task in any field would be caught.
        EXPECT_EQ(*runtime.request(status).task, *recorded.task) << "the retried task stays as it was";

        SCOPED_TRACE("retry of a running task and of an unknown one");
        const auto runningAgain = *run(transitionRequest("task.start", key(), *retried.task)).task;
        // The request body changes with each attempt, so the key has to change as well; with the
        // old key the answer would be an idempotency conflict and not the transition error.
        retry.idempotency_key = key();
        retry.retry_of_task_id = runningAgain.task_id;
        refused(retry, Failure::illegalTransition);
        retry.idempotency_key = key();
        // An unknown task named as the source of a retry counts as an illegal transition, whereas
        // a direct operation on an unknown task, as in the last block, reports unknownTask.
        retry.retry_of_task_id = "task-unknown";
        refused(retry, Failure::illegalTransition);
    }
    {
        SCOPED_TRACE("start of an unknown task");
        NativeTaskSubject unknown = reserved;
        unknown.task_id = "task-unknown";
        refused(transitionRequest("task.start", key(), unknown), Failure::unknownTask);
    }
}

// Validation refuses what the API does not accept before any file is touched, and accepts the
// cases at its edges.
TEST_F(EvidenceTest, ValidationRefusesBeforeTouchingFiles) {
    // Takes the request by value and returns the altered copy, which lets a table row state its
    // one change inline.
    const auto with = [](Request request, auto&& change) {
        change(request);
        return request;
    };
    struct Row {
        const char* label;
        Request request;
        bool accepted;
    };
    const Row rows[] = {
        {"limit 0", with(readRequest("evidence.list"), [](Request& r) { r.limit = 0; }), false},
        {"limit 501", with(readRequest("evidence.list"), [](Request& r) { r.limit = 501; }), false},
        {"limit -1", with(readRequest("evidence.list"), [](Request& r) { r.limit = -1; }), false},
        {"limit 500", with(readRequest("evidence.list"), [](Request& r) { r.limit = 500; }), true},
        {"task.list limit 501", with(readRequest("task.list"), [](Request& r) { r.limit = 501; }), false},
        {"key of 7", readRequest("task.list", "abcdefg"), false},
        {"key starting with -", readRequest("task.list", "-abcdefgh"), false},
        {"key with upper case", readRequest("task.list", "abcdEfgh"), false},
        {"monitor key", readRequest("task.list", "operating-status-0d6c2a4e-8f51-4b8e-9a77-1c3f5e2d9b10"), true},
        {"unknown operation", readRequest("task.erase"), false},
        {"unknown class", with(readRequest("task.list"), [](Request& r) { r.execution_class = "automatic"; }), false},
        {"empty correlation", with(readRequest("task.list"), [](Request& r) { r.correlation_id = ""; }), false},
        {"activity as a user decision",
         with(readRequest("activity.stream"), [](Request& r) { r.execution_class = "explicit_user_decision"; }), false},
        {"pending as a user decision",
         with(readRequest("decisions.pending"), [](Request& r) { r.execution_class = "explicit_user_decision"; }),
         false},
        {"list as a user decision",
         with(readRequest("evidence.list"), [](Request& r) { r.execution_class = "explicit_user_decision"; }), true},
        {"unconfirmed view",
         with(viewRequest("view-key-0001", NativeEvidenceRecord{}),
              [](Request& r) {
                  // Handle and record digest are filled in, which leaves the missing confirmation
                  // as the point of the row.
                  r.evidence_handle = "evidence-0123456789abcdef01234567";
                  r.target_record_digest = digestA;
                  r.explicit_user_confirmed = false;
              }),
         false},
        {"append without source", with(appendRequest("append-key-0001"), [](Request& r) { r.source.reset(); }), false},
        {"append with state of 65", appendRequest("append-key-0001", std::string(65, 's')), false},
        {"append with state of 64", appendRequest("append-key-0001", std::string(64, 's')), true},
        {"append with state of 64 clusters",
         appendRequest("append-key-0002",
                       [] {
                           std::string text;
                           // Each round adds an e and a combining accent: 3 bytes and 2 code
                           // points but one visible character. The text is 192 bytes and 128 code
                           // points long, yet it is accepted, so the limit of 64 counts grapheme
                           // clusters.
                           for (int i = 0; i < 64; ++i)
                               text += "e\xCC\x81";
                           return text;
                       }()),
         true},
        {"append with subject kind user",
         with(appendRequest("append-key-0003"), [](Request& r) { r.subject->kind = "user"; }), false},
        {"dispatch with 65 bindings",
         with(dispatchRequest("dispatch-key-0009"),
              [](Request& r) {
                  r.capability_bindings = std::vector<NativeCapabilityBinding>(65, {"skill", "skill.a", digestA});
              }),
         false},
        {"dispatch with an agent binding",
         with(dispatchRequest("dispatch-key-0009"),
              [](Request& r) {
                  r.capability_bindings = std::vector<NativeCapabilityBinding>{{"agent", "agent.a", digestA}};
              }),
         false},
        {"dispatch with no bindings",
         with(dispatchRequest("dispatch-key-0010"),
              [](Request& r) { r.capability_bindings = std::vector<NativeCapabilityBinding>{}; }),
         true},
        {"unconfirmed retry",
         with(dispatchRequest("retry-key-0001"),
              [](Request& r) {
                  r.operation = "task.retry";
                  r.retry_of_task_id = "task-1";
                  r.explicit_user_confirmed.reset();
              }),
         false},
        {"result outside the five",
         with(readRequest("task.result"),
              [](Request& r) {
                  r.task_id = "task-1";
                  r.expected_digest = digestA;
                  r.result_state = "done";
                  r.result_digest = digestA;
              }),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.accepted) {
            // Accepted rows are only validated and not run. Running one of the appends would
            // create the root, and the refused rows after it could no longer show that nothing was
            // touched.
            EXPECT_NO_THROW(Runtime::validate(row.request));
        } else {
            EXPECT_THROW_CASE((void)runtime.request(row.request), Failure::invalidRequest);
            // All rows share one sandbox, so this also holds for the rows that went before.
            EXPECT_FALSE(fs::exists(root()));
        }
    }
}

// A state holding a character the ledger splits lines at (U+0085, U+2028, U+2029) would be
// written raw and corrupt the ledger for good: it is refused and nothing is written, while an
// escaped line feed stays accepted and the ledger still verifies.
TEST_F(EvidenceTest, StateWithARawLineBreakIsRefused) {
    // Each literal is split before the b because b is a hex digit: written together, \x85b would
    // be read as one escape too large for a char.
    for (const char* state : {"a\xC2\x85"
                              "b",
                              "a\xE2\x80\xA8"
                              "b",
                              "a\xE2\x80\xA9"
                              "b"}) {
        SCOPED_TRACE(state);
        EXPECT_THROW_CASE((void)runtime.request(appendRequest("append-key-0001", state)), Failure::invalidRequest);
        EXPECT_FALSE(fs::exists(root()));
    }
    // JSON writes this line feed as a backslash and an n, so the record still takes up one ledger
    // line.
    const Response appended = runtime.request(appendRequest("append-key-0002", "a\nb"));
    EXPECT_EQ(appended.records->front().state, "a\nb");
    (void)dispatch();
    // The dispatch added a second record behind the one with the escaped line feed, so the check
    // covers reading that record back and chaining onto it.
    const Response read = runtime.request(readRequest("evidence.integrity"));
    EXPECT_EQ(read.integrity, "verified");
    EXPECT_EQ(read.records->size(), 2u);
    EXPECT_EQ(read.records->front(), appended.records->front());
}

// A repeated state-changing request replays the stored response and changes no file; the same
// key with another digest conflicts; a repeated read runs again.
TEST_F(EvidenceTest, MutationsReplayByKeyAndConflictOnAnotherDigest) {
    const Response first = dispatch();
    const std::string ledger = readFile(ledgerPath());
    const std::string state = readFile(statePath());
    const Response again = dispatch();
    EXPECT_EQ(again, first);
    EXPECT_EQ(readFile(ledgerPath()), ledger);
    EXPECT_EQ(readFile(statePath()), state);

    Request other = dispatchRequest();
    // One changed field is enough to give the request another digest under the same key.
    other.correlation_id = "corr-other";
    EXPECT_THROW_CASE((void)runtime.request(other), Failure::idempotencyConflict);
    EXPECT_EQ(readFile(ledgerPath()), ledger);
    EXPECT_EQ(readFile(statePath()), state);

    // The key already belongs to the dispatch, yet the read neither conflicts nor replays: reads
    // are not matched against stored responses.
    const Response list = runtime.request(readRequest("evidence.list", "dispatch-key-0001"));
    EXPECT_EQ(list.status, "evidence_listed");
    appendRecords(1);
    // The same read now sees the dispatch record and the appended one, which a replayed answer
    // would not.
    EXPECT_EQ(runtime.request(readRequest("evidence.list", "dispatch-key-0001")).records->size(), 2u);
}

// A stored response is replayed with the fixed flags and claim boundary, whatever the file says.
TEST_F(EvidenceTest, StoredResponseReplaysWithFixedFlags) {
    const Response first = dispatch();
    JSON state = JSON::parse(readFile(statePath()));
    // Both edits still decode, so the replay goes through and has to put the fixed values back
    // over what the file holds.
    state["responses"]["dispatch-key-0001"]["network_called"] = true;
    state["responses"]["dispatch-key-0001"]["claim_boundary"] = JSON::object();
    writeFile(statePath(), state.dump());
    const Response replayed = dispatch();
    EXPECT_EQ(replayed, first);
    EXPECT_EQ(JSON(replayed)["network_called"], false);
    EXPECT_EQ(JSON(replayed)["claim_boundary"]["implementation"], "native_linux");
}

// The named entries pass the request on as it is: its own operation decides what runs.
TEST_F(EvidenceTest, NamedEntriesRunTheRequestsOwnOperation) {
    (void)dispatch();
    // A call through operatingStatus with a task.list request lists tasks, and further down
    // holdTask with operating.status reports status without holding anything.
    const Response listed = runtime.operatingStatus(readRequest("task.list"));
    EXPECT_EQ(listed.status, "task_listed");
    EXPECT_EQ(listed.tasks->size(), 1u);
    Request pending = readRequest("decisions.pending");
    pending.execution_class = "explicit_user_decision";
    // The entry validates like a plain request: this operation does not accept the
    // explicit_user_decision class.
    EXPECT_THROW_CASE((void)runtime.pendingDecisions(pending), Failure::invalidRequest);
    const Response status = runtime.holdTask(readRequest("operating.status"));
    EXPECT_EQ(status.status, "operating_reported");
}

// A state file that does not decode fails every request with the decoding error and stays as it
// is; a link in place of the lock file is refused before the state is read.
TEST_F(EvidenceTest, BrokenStateAndUnsafeLockAreRefused) {
    (void)dispatch();
    JSON state = JSON::parse(readFile(statePath()));
    state["tasks"][0]["revision"] = "3";
    writeFile(statePath(), state.dump());
    // Kept as text because it still contains the stored response, which the duplicate key cases
    // below reuse after the responses member is erased.
    const std::string broken = readFile(statePath());
    EXPECT_THROW_CASE((void)runtime.request(readRequest("task.list")), JSONDecodingError::typeMismatch);
    EXPECT_EQ(readFile(statePath()), broken);
    // The revision is a number again, so the missing responses member is the only decoding error
    // left.
    state["tasks"][0]["revision"] = 3;
    state.erase("responses");
    writeFile(statePath(), state.dump());
    EXPECT_THROW_CASE((void)runtime.request(readRequest("operating.status")), JSONDecodingError::keyNotFound);
    // A key given twice, among the stored responses or beside them, is malformed; a member the
    // state does not know is read past.
    const std::string response = JSON::parse(broken)["responses"].begin().value().dump();
    // Put together as text because a parsed JSON object holds one value per key and could not
    // express the repeat.
    writeFile(statePath(), R"({"responses":{"k1":)" + response + R"(,"k1":)" + response + R"(},"tasks":[]})");
    EXPECT_THROW_CASE((void)runtime.request(readRequest("operating.status")), StrictJSONReaderError::malformed);
    // The repeated member is one the state does not know, so duplicates are looked for even among
    // members that are otherwise skipped.
    writeFile(statePath(), R"({"note":1,"responses":{},"note":2,"tasks":[]})");
    EXPECT_THROW_CASE((void)runtime.request(readRequest("operating.status")), StrictJSONReaderError::malformed);
    writeFile(statePath(), R"({"note":[1,{"a":2}],"responses":{"k1":)" + response + R"(},"tasks":[]})");
    EXPECT_EQ(runtime.request(readRequest("operating.status")).status, "operating_reported");

    fs::remove(statePath());
    fs::remove(lockPath());
    fs::create_symlink(sandbox.work() / "elsewhere.lock", lockPath());
    EXPECT_THROW_CASE((void)runtime.request(readRequest("task.list")), Failure::unsafeFilesystem);
    // The link points at a file that does not exist. Opening it with creation allowed would have
    // made that file, so its absence shows the link was not followed.
    EXPECT_FALSE(fs::exists(sandbox.work() / "elsewhere.lock"));
}

// A lock file with a second link or another owner is refused before its mode is set; the
// ledger and the state stay as they were.
TEST_F(EvidenceTest, SharedOrForeignLockFileIsRefusedUntouched) {
    (void)dispatch();
    const std::string ledger = readFile(ledgerPath());
    const std::string state = readFile(statePath());
    for (const bool secondLink : {true, false}) {
        SCOPED_TRACE(secondLink ? "second link" : "another owner");
        // Giving a file to another owner needs root, so this round is skipped for ordinary users
        // while the second link round still runs.
        if (!secondLink && test::leftOutUnlessRoot("another owner")) continue;
        fs::remove(lockPath());
        // The mode is deliberately not the 0600 the runtime uses; if the mode were set before the
        // checks, the comparison below would find 0600.
        writeFile(lockPath(), "", 0644);
        if (secondLink) {
            fs::create_hard_link(lockPath(), sandbox.work() / "second-lock");
        } else {
            ASSERT_EQ(::chown(lockPath().c_str(), 65534, 65534), 0);
        }
        // A new key makes this a real change; the key already used would ask only for a replay and
        // leave the files alone in any case.
        EXPECT_THROW_CASE((void)dispatch("dispatch-key-0002"), Failure::unsafeFilesystem);
        EXPECT_EQ(fileMode(lockPath()), 0644u);
        EXPECT_EQ(readFile(ledgerPath()), ledger);
        EXPECT_EQ(readFile(statePath()), state);
        std::error_code ignored;
        fs::remove(sandbox.work() / "second-lock", ignored);
    }
}

// A request waits for the lock another process holds and proceeds once it is released.
TEST_F(EvidenceTest, RequestWaitsForTheLock) {
    (void)dispatch();
    // A flock lock belongs to the open file description, so this separate open blocks the
    // runtime's own open even though both are in the same process. The earlier dispatch made sure
    // the lock file exists.
    const int fd = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        appendRecords(1);
        done = true;
    });
    // The pause gives the waiter time to reach the lock. A thread that starts late cannot fail the
    // check, since done is still false then.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // Joined only after the unlock; joining while the lock is held would leave both threads
    // waiting for each other.
    waiter.join();
    EXPECT_TRUE(done.load());
    // One record from the dispatch and one from the waiter, so the delayed request was carried out
    // once.
    EXPECT_EQ(records().size(), 2u);
}

// The default root is the user's data home with "Tavrix", whatever the test data root says.
TEST(EvidenceRuntimeRoot, DefaultRootIgnoresTheTestRoot) {
    // Declared before the runtime because the expected default root lies under this sandbox's
    // home.
    TestSandbox sandbox;
    const Runtime runtime;
    EXPECT_EQ(runtime.dataRoot(), sandbox.home() / ".local" / "share" / "Tavrix");
}

} // namespace
} // namespace tavrix::test
