// The decision resolution runtime: seeding, approve/reject/hold, digests, replays, refusals, the
// receipts check, and decisions failing at every system call.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/LedgerTampering.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/decision/DecisionTesting.hpp"

#include <array>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using ResolutionFailure = NativeDecisionResolutionError;

constexpr const char* approvedDigest = "a5d9382d4121d29b1eee5836772d9ce20ff851b98c5f0f60d2f5f1a7bdddbdca";

class ResolutionTest : public test::DecisionResolutionTest {
  protected:
    std::size_t lineCount() const {
        const std::string text = test::readIfPresent(receiptsPath());
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    void seedReserved() { runtime.seedTask({"task-abc", "reserved", zero}); }
};

// Approving a reserved task moves it to running under a new digest and records one line, whose
// receipt says it was written before the change.
TEST_F(ResolutionTest, ApproveRecordsOneLine) {
    seedReserved();
    const auto response = runtime.resolve(decide("approve", zero));
    EXPECT_EQ(response.status, "decision_approve_recorded");
    EXPECT_EQ(response.task, (Task{"task-abc", "running", approvedDigest}));
    EXPECT_EQ(std::string(approvedDigest), sha256Hex(std::string("task-abc|running|") + zero));
    const std::string requestDigest = sha256Hex(PlatformJSON::compactSorted(decide("approve", zero).json()));
    EXPECT_EQ(response.receipt.request_digest, requestDigest);
    EXPECT_EQ(response.receipt.receipt_id, "receipt-" + requestDigest.substr(0, 24));
    EXPECT_EQ(response.receipt.decision_id, "decision-task-abc");
    EXPECT_EQ(response.receipt.subject_digest_before, zero);
    EXPECT_EQ(response.receipt.subject_digest_after, approvedDigest);

    const std::string text = test::readFile(receiptsPath());
    ASSERT_EQ(lineCount(), 1u);
    const JSON line = JSON::parse(text);
    EXPECT_EQ(text, PlatformJSON::compactSorted(line) + "\n");
    EXPECT_EQ(line["request_digest"], requestDigest);
    EXPECT_EQ(line["receipt"]["recorded_before_mutation"], true);
    for (const char* flag : {"provider_effect", "network_called", "external_effect"}) {
        EXPECT_EQ(line["receipt"][flag], false) << flag;
    }
    const JSON form = response.json();
    EXPECT_EQ(form["schema"], "tavrix.native_decision_resolution_api.v1");
    for (const char* flag : {"legacy_sidecar_fallback", "network_called", "credential_accessed", "upstream_mutated"}) {
        EXPECT_EQ(form[flag], false) << flag;
    }
    EXPECT_EQ(NativeDecisionResolutionResponse::fromJSON(form), response);

    const JSON state = JSON::parse(test::readFile(statePath()));
    EXPECT_EQ(state["tasks"]["task-abc"]["task_state"], "running");
    EXPECT_EQ(state["idempotency"]["decide-key-0001"], JSON::parse(text));
    EXPECT_EQ(test::fileMode(folder()), 0700u);
    EXPECT_EQ(test::fileMode(statePath()), 0600u);
    EXPECT_EQ(test::fileMode(receiptsPath()), 0600u);
    EXPECT_EQ(test::namesIn(folder()), (std::set<std::string>{"receipts.jsonl", "resolution.lock", "state.json"}));
}

// A hold keeps the state but changes the digest, so the old digest is refused and the new one
// admitted; reject cancels.
TEST_F(ResolutionTest, HoldChangesTheDigest) {
    seedReserved();
    const auto held = runtime.resolve(decide("hold", zero, "hold-key-0001"));
    EXPECT_EQ(held.status, "decision_hold_recorded");
    EXPECT_EQ(held.task.task_state, "reserved");
    EXPECT_NE(held.task.subject_digest, zero);
    EXPECT_EQ(held.task.subject_digest, sha256Hex(std::string("task-abc|reserved|") + zero));
    EXPECT_THROW_CASE((void)runtime.resolve(decide("approve", zero, "approve-key-01")),
                      ResolutionFailure::expectedDigestMismatch);
    EXPECT_EQ(lineCount(), 1u);
    const auto rejected = runtime.resolve(decide("reject", held.task.subject_digest, "reject-key-01"));
    EXPECT_EQ(rejected.status, "decision_reject_recorded");
    EXPECT_EQ(rejected.task.task_state, "cancelled");
    EXPECT_EQ(lineCount(), 2u);
}

// Running and cancelled tasks admit no decision, and nothing is written.
TEST_F(ResolutionTest, FinalStatesAdmitNothing) {
    for (const char* state : {"running", "cancelled"}) {
        for (const char* decision : {"approve", "reject", "hold"}) {
            SCOPED_TRACE(std::string(state) + " " + decision);
            runtime.seedTask({"task-abc", state, zero});
            EXPECT_THROW_CASE((void)runtime.resolve(decide(decision, zero)), ResolutionFailure::illegalTransition);
        }
    }
    EXPECT_FALSE(fs::exists(receiptsPath()));
    // Seeding again replaces the record, without a receipt.
    seedReserved();
    EXPECT_EQ(runtime.resolve(decide("approve", zero)).task.task_state, "running");
}

// A recorded request answers its stored receipt with the current task and appends nothing; the
// same key with anything else changed is refused.
TEST_F(ResolutionTest, ReplayAndConflict) {
    seedReserved();
    const auto held = runtime.resolve(decide("hold", zero, "hold-key-0001"));
    const auto approved = runtime.resolve(decide("approve", held.task.subject_digest, "approve-key-01"));
    const std::string receipts = test::readFile(receiptsPath());
    const std::string state = test::readFile(statePath());

    const auto replay = runtime.resolve(decide("hold", zero, "hold-key-0001"));
    EXPECT_EQ(replay.status, "decision_hold_recorded");
    EXPECT_EQ(replay.receipt, held.receipt);
    EXPECT_EQ(replay.task, approved.task); // the task as it is now
    EXPECT_EQ(test::readFile(receiptsPath()), receipts);
    EXPECT_EQ(test::readFile(statePath()), state);

    EXPECT_THROW_CASE((void)runtime.resolve(decide("hold", zero, "hold-key-0001", "task-abc", "corr-2")),
                      ResolutionFailure::idempotencyConflict);
    // A replay after the task was seeded again shows the seeded record; without it, unknownTask.
    runtime.seedTask({"task-abc", "held", zero});
    EXPECT_EQ(runtime.resolve(decide("hold", zero, "hold-key-0001")).task, (Task{"task-abc", "held", zero}));
    JSON edited = JSON::parse(test::readFile(statePath()));
    edited["tasks"] = JSON::object();
    test::writeFile(statePath(), PlatformJSON::compactSorted(edited));
    EXPECT_THROW_CASE((void)runtime.resolve(decide("hold", zero, "hold-key-0001")), ResolutionFailure::unknownTask);
    EXPECT_EQ(test::readFile(receiptsPath()), receipts);
}

// Requests and seeds that fail their checks are refused before anything is created.
TEST_F(ResolutionTest, RefusedRequestsCreateNothing) {
    const auto with = [&](const std::function<void(Request&)>& change) {
        Request request = decide("approve", zero);
        change(request);
        return request;
    };
    const std::pair<const char*, Request> rows[] = {
        {"unconfirmed", with([](Request& r) { r.explicit_user_confirmed = false; })},
        {"other operation", with([](Request& r) { r.operation = "decision.approve"; })},
        {"other schema", with([](Request& r) { r.schema = "tavrix.native_decision_resolution_api.v2"; })},
        {"decision id off its task", with([](Request& r) { r.decision_id = "decision-x"; })},
        {"unknown decision", with([](Request& r) { r.decision = "defer"; })},
        {"key with an upper-case letter", with([](Request& r) { r.idempotency_key = "Abcdefgh"; })},
        {"key of 7", with([](Request& r) { r.idempotency_key = "abcdefg"; })},
        {"key with a colon", with([](Request& r) { r.idempotency_key = "abcd:efgh"; })},
        {"upper-case digest", with([](Request& r) { r.expected_digest = std::string(64, 'A'); })},
        {"full-width digest", with([](Request& r) { r.expected_digest = "\uFF10" + std::string(63, '0'); })},
        {"digest of 63", with([](Request& r) { r.expected_digest = std::string(63, '0'); })},
        {"task id of 129", with([](Request& r) {
             r.task_id = std::string(129, 't');
             r.decision_id = "decision-" + r.task_id;
         })},
        {"task id with a slash", with([](Request& r) {
             r.task_id = "a/b";
             r.decision_id = "decision-a/b";
         })},
        {"task id with a space", with([](Request& r) {
             r.task_id = "a b";
             r.decision_id = "decision-a b";
         })},
        {"empty correlation", with([](Request& r) { r.correlation_id = ""; })},
    };
    for (const auto& [label, request] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)runtime.resolve(request), ResolutionFailure::invalidRequest);
    }
    const std::pair<const char*, Task> seeds[] = {
        {"state done", {"task-abc", "done", zero}},
        {"upper-case digest", {"task-abc", "reserved", std::string(64, 'F')}},
        {"empty id", {"", "reserved", zero}},
    };
    for (const auto& [label, task] : seeds) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(runtime.seedTask(task), ResolutionFailure::invalidRequest);
    }
    EXPECT_FALSE(fs::exists(dataRoot));

    // The bounds that pass: a key of exactly 8 lower-case characters, a task id of 128 in any script.
    const std::string longID = std::string(120, 't') + "키.αβ_:-";
    runtime.seedTask({longID, "reserved", zero});
    EXPECT_NO_THROW((void)runtime.resolve(decide("approve", zero, "abcdefgh", longID)));
}

// Without a state file every decision is an unknown task.
TEST_F(ResolutionTest, NoStateIsAnUnknownTask) {
    EXPECT_THROW_CASE((void)runtime.resolve(decide("approve", zero)), ResolutionFailure::unknownTask);
    EXPECT_FALSE(fs::exists(receiptsPath()));
}

// Every line of the receipts file must read and hold together; empty files and blank lines pass.
TEST_F(ResolutionTest, ReceiptsCheck) {
    seedReserved();
    const auto approved = runtime.resolve(decide("approve", zero));
    const std::string line = test::readFile(receiptsPath());
    const auto edited = [&](const std::function<void(JSON&)>& change) {
        JSON entry = JSON::parse(line);
        change(entry);
        return PlatformJSON::compactSorted(entry) + "\n";
    };
    const std::pair<const char*, std::string> corrupt[] = {
        {"not JSON", line + "not json\n"},
        {"request digests differ", edited([](JSON& e) { e["request_digest"] = std::string(64, 'b'); })},
        {"receipt id off its digest", edited([](JSON& e) { e["receipt"]["receipt_id"] = "receipt-000"; })},
        {"a receipt key missing", edited([](JSON& e) { e["receipt"].erase("decision"); })},
    };
    for (const auto& [label, text] : corrupt) {
        SCOPED_TRACE(label);
        test::writeFile(receiptsPath(), text);
        EXPECT_THROW_CASE((void)runtime.resolve(decide("approve", zero)), ResolutionFailure::corruptLedger);
        EXPECT_THROW_CASE(runtime.seedTask({"task-new", "reserved", zero}), ResolutionFailure::corruptLedger);
    }
    const std::pair<const char*, std::string> passing[] = {
        {"empty", ""},
        {"blank lines", "\n" + line + "\n\n" + line},
        {"unknown keys", edited([](JSON& e) { e["note"] = 1; })},
    };
    for (const auto& [label, text] : passing) {
        SCOPED_TRACE(label);
        test::writeFile(receiptsPath(), text);
        EXPECT_EQ(runtime.resolve(decide("approve", zero)).receipt, approved.receipt);
    }
}

// A receipts file found valid is checked again past the length it had: a bad line another writer
// appends after a good call is refused, and so is the file put back shorter and damaged.
TEST_F(ResolutionTest, ReceiptsAddedSinceAreChecked) {
    seedReserved();
    (void)runtime.resolve(decide("approve", zero));
    const std::string good = test::readFile(receiptsPath());
    const int file = ::open(receiptsPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "not json\n", 9), 9);
    ::close(file);
    EXPECT_THROW_CASE((void)runtime.resolve(decide("approve", zero)), ResolutionFailure::corruptLedger);
    test::writeFile(receiptsPath(), good);
    EXPECT_NO_THROW((void)runtime.resolve(decide("approve", zero)));
    test::writeFile(receiptsPath(), "x\n");
    EXPECT_THROW_CASE(runtime.seedTask({"task-new", "reserved", zero}), ResolutionFailure::corruptLedger);

    // Checked and remembered, then record 1 edited in place (its times put back) and a line that a
    // copy of the folder recorded appended: the file grew with its last checked line as it was,
    // but the bytes checked before no longer read the same. A replay, a new decision and a seed
    // are refused, and nothing is written.
    test::removeTree(folder());
    for (const char* task : {"task-1", "task-2", "task-3"}) {
        runtime.seedTask({task, "reserved", zero});
        (void)runtime.resolve(decide("approve", zero, std::string("key-for-") + task, task));
    }
    const std::string checked = test::readFile(receiptsPath());
    const std::string firstID = JSON::parse(checked.substr(0, checked.find('\n')))["receipt"]["receipt_id"];
    std::string otherID = firstID;
    otherID.back() = otherID.back() == '0' ? '1' : '0';
    const std::string tampered =
        test::editFirstRecordThenAppendGrownLine(dataRoot, receiptsPath(), firstID, otherID, [&](const fs::path& copy) {
            Runtime other(copy);
            other.seedTask({"task-4", "reserved", zero});
            (void)other.resolve(decide("approve", zero, "key-for-task-4", "task-4"));
        });
    EXPECT_THROW_CASE((void)runtime.resolve(decide("approve", zero, "key-for-task-2", "task-2")),
                      ResolutionFailure::corruptLedger);
    EXPECT_THROW_CASE((void)runtime.resolve(decide("approve", zero, "key-for-task-5", "task-5")),
                      ResolutionFailure::corruptLedger);
    EXPECT_THROW_CASE(runtime.seedTask({"task-new", "reserved", zero}), ResolutionFailure::corruptLedger);
    EXPECT_EQ(test::readFile(receiptsPath()), tampered);
}

// Receipts, state and lock files the process has just found valid and remembered, then turned
// into a link to an outside file, a hard link shared with one, a file of another owner, a sparse
// 3 GiB file or a FIFO: the next call is refused with the runtime's own case (unsafeFile, or
// fileTooLarge for a file past the bound; a lock file's bytes are never read), and the outside
// file keeps its bytes.
TEST_F(ResolutionTest, PlantedFilesAreRefusedAfterRememberedOnes) {
    const fs::path outside = sandbox.work() / "outside";
    const auto outcome = [&]() -> std::string {
        try {
            runtime.seedTask({"task-new", "reserved", zero});
            return "accepted";
        } catch (const Error<ResolutionFailure>& error) {
            return std::string(tavrixCaseName(error.code()));
        } catch (const std::system_error& error) {
            return std::string("system error ") + std::to_string(error.code().value());
        }
    };
    const fs::path lockPath = folder() / std::string(NativeDecisionResolutionRuntime::lockFileName);
    const std::pair<const char*, fs::path> targets[] = {
        {"the receipts", receiptsPath()}, {"the state", statePath()}, {"the lock file", lockPath}};
    struct Attack {
        const char* label;
        std::function<void(const fs::path&)> plant;
        std::array<const char*, 3> outcomes; // at the receipts, the state, the lock file
    };
    const std::vector<Attack> attacks{
        {"link",
         [&](const fs::path& file) {
             test::writeFile(outside, "{}\n");
             fs::remove(file);
             fs::create_symlink(outside, file);
         },
         {"unsafeFile", "unsafeFile", "unsafeFile"}},
        {"hard link",
         [&](const fs::path& file) { fs::create_hard_link(file, outside); },
         {"unsafeFile", "unsafeFile", "unsafeFile"}},
        {"another owner",
         [&](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
         {"unsafeFile", "unsafeFile", "unsafeFile"}},
        {"sparse 3 GiB",
         [&](const fs::path& file) { ASSERT_EQ(::truncate(file.c_str(), off_t{3} << 30), 0); },
         {"fileTooLarge", "fileTooLarge", "accepted"}},
        {"fifo",
         [&](const fs::path& file) {
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         {"unsafeFile", "unsafeFile", "unsafeFile"}},
    };
    for (std::size_t target = 0; target < std::size(targets); ++target) {
        for (const auto& attack : attacks) {
            const std::string label = std::string(attack.label) + " at " + targets[target].first;
            SCOPED_TRACE(label);
            if (std::string_view(attack.label) == "another owner" && test::leftOutUnlessRoot(label)) continue;
            test::removeTree(folder());
            fs::remove(outside);
            seedReserved();
            (void)runtime.resolve(decide("approve", zero)); // every file remembered now
            attack.plant(targets[target].second);
            const std::string outsideBytes = fs::exists(outside) ? test::readFile(outside) : "";
            EXPECT_EQ(outcome(), attack.outcomes[target]);
            if (fs::exists(outside)) {
                EXPECT_EQ(test::readFile(outside), outsideBytes);
            }
        }
    }
}

// A receipts file whose last line lost its line feed (or kept only a carriage return) takes the
// next receipt on a line of its own: the old line stays, the file still checks with one line
// more, and later decisions go on working.
TEST_F(ResolutionTest, AppendAfterALastLineWithoutItsLineFeed) {
    const auto lines = [&] {
        std::vector<JSON> out;
        std::istringstream in(test::readFile(receiptsPath()));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line != "\r") out.push_back(JSON::parse(line));
        }
        return out;
    };
    for (const char* ending : {"}", "}\r", "}\r\n"}) {
        SCOPED_TRACE(JSON(ending).dump());
        fs::remove_all(folder());
        seedReserved();
        (void)runtime.resolve(decide("approve", zero));
        std::string text = test::readFile(receiptsPath());
        text.replace(text.size() - 2, 2, ending);
        test::writeFile(receiptsPath(), text);
        const auto before = lines();
        ASSERT_EQ(before.size(), 1u);

        runtime.seedTask({"task-def", "reserved", zero});
        const auto second = runtime.resolve(decide("hold", zero, "decide-key-0002", "task-def"));
        EXPECT_EQ(second.status, "decision_hold_recorded");
        EXPECT_TRUE(test::readFile(receiptsPath()).starts_with(text)) << "the old bytes stay as they were";
        const auto after = lines();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(after[1]["request_digest"], second.receipt.request_digest);

        const auto third = runtime.resolve(decide("reject", second.task.subject_digest, "decide-key-0003", "task-def"));
        EXPECT_EQ(third.task.task_state, "cancelled");
        runtime.seedTask({"task-ghi", "reserved", zero});
        EXPECT_EQ(lines().size(), 3u);
    }
}

// A decision failing at any one of its system calls reports an error (all but the release of the
// lock file once everything is written) and leaves each file whole: the receipts file holds the
// old lines or one more, the state the old or the new document, and no temporary remains. Sent
// again, the decision is recorded.
TEST_F(ResolutionTest, FailingDecisionLeavesFilesWhole) {
    seedReserved();
    (void)runtime.resolve(decide("hold", zero, "hold-key-0001"));
    runtime.seedTask({"task-abc", "reserved", zero});
    const std::string receipts = test::readFile(receiptsPath());
    const std::string state = test::readFile(statePath());
    test::forEachInjectedFault<test::DecisionFault>(
        {test::DecisionFault::corruptLedger, test::DecisionFault::passedOn},
        [&] { test::reportingFaults([&] { (void)runtime.resolve(decide("approve", zero)); }); },
        [&](bool threw) {
            const std::string afterReceipts = test::readFile(receiptsPath());
            const std::string afterState = test::readFile(statePath());
            // Only a failure once everything is written (releasing the lock file) goes unreported.
            if (!threw) {
                EXPECT_NE(afterState, state);
            }
            EXPECT_TRUE(afterReceipts == receipts || (afterReceipts.starts_with(receipts) &&
                                                      std::count(afterReceipts.begin(), afterReceipts.end(), '\n') ==
                                                          std::count(receipts.begin(), receipts.end(), '\n') + 1))
                << afterReceipts;
            const JSON parsed = JSON::parse(afterState);
            const std::string taskState = parsed["tasks"]["task-abc"]["task_state"];
            EXPECT_TRUE(afterState == state || taskState == "running") << afterState;
            // The state never runs ahead of the receipts.
            if (afterState != state) {
                EXPECT_NE(afterReceipts, receipts);
            }
            EXPECT_EQ(test::temporariesUnder(folder()), std::set<std::string>{});
            test::writeFile(receiptsPath(), receipts);
            test::writeFile(statePath(), state);
        });
    EXPECT_EQ(runtime.resolve(decide("approve", zero)).task.task_state, "running");
}

namespace flush_probe {
// Set by the fault action: whether the new line was already in the file when the failing call ran.
std::string receiptsPath;
std::string before;
bool lineWasWritten = false;
void look() { lineWasWritten = test::readFile(receiptsPath).size() > before.size(); }
} // namespace flush_probe

// The appended line is flushed before anything else happens: the first call that fails after the
// line reached the file is its flush, and that failure is reported with the line cut off again,
// so no answer or state change ever rests on an unflushed receipt.
TEST_F(ResolutionTest, AppendedLineIsFlushedBeforeTheStateChanges) {
    if (test::leftOutWithoutFaultHook()) return;
    seedReserved();
    (void)runtime.resolve(decide("hold", zero, "hold-key-0001"));
    runtime.seedTask({"task-abc", "reserved", zero});
    const std::string receipts = test::readFile(receiptsPath());
    const std::string state = test::readFile(statePath());
    flush_probe::receiptsPath = receiptsPath();
    flush_probe::before = receipts;
    bool found = false;
    for (int nth = 1; nth < 200 && !found; ++nth) {
        flush_probe::lineWasWritten = false;
        int reported = 0;
        {
            fault::Scope scope(nth, EIO, &flush_probe::look);
            try {
                (void)runtime.resolve(decide("approve", zero));
            } catch (const std::system_error& error) {
                reported = error.code().value();
            } catch (const std::exception&) {
                reported = -1;
            }
            if (!fault::fired()) break;
        }
        if (flush_probe::lineWasWritten) {
            found = true;
            SCOPED_TRACE(nth);
            EXPECT_EQ(reported, EIO);
            EXPECT_EQ(test::readFile(receiptsPath()), receipts);
            EXPECT_EQ(test::readFile(statePath()), state);
        }
        test::writeFile(receiptsPath(), receipts);
        test::writeFile(statePath(), state);
    }
    EXPECT_TRUE(found);
}

// A save that fails after the append leaves the line without its state change; the same request
// sent again records a second line with the same receipt id and then saves.
TEST_F(ResolutionTest, SaveFailureLeavesTheLineAndRetryRecordsAgain) {
    if (test::leftOutWithoutFaultHook()) return;
    seedReserved();
    (void)runtime.resolve(decide("hold", zero, "hold-key-0001"));
    runtime.seedTask({"task-abc", "reserved", zero});
    const std::string receipts = test::readFile(receiptsPath());
    const std::string state = test::readFile(statePath());
    bool found = false;
    for (int nth = 1; nth < 200 && !found; ++nth) {
        {
            fault::Scope scope(nth, EIO);
            try {
                (void)runtime.resolve(decide("approve", zero));
            } catch (const Error<AtomicFileWriterError>&) {
            } catch (const std::system_error&) {
            }
            if (!fault::fired()) break;
        }
        found = test::readFile(receiptsPath()) != receipts && test::readFile(statePath()) == state;
        if (!found) {
            test::writeFile(receiptsPath(), receipts);
            test::writeFile(statePath(), state);
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(lineCount(), 2u);
    const auto response = runtime.resolve(decide("approve", zero));
    EXPECT_EQ(lineCount(), 3u);
    EXPECT_EQ(response.task.task_state, "running");
    std::istringstream in(test::readFile(receiptsPath()));
    std::vector<JSON> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(JSON::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], lines[2]);
}

// Two processes deciding 200 tasks each at the same time, from no receipts file: every decision
// reported as recorded has its receipt line and its task moved on and its key kept in the state.
TEST_F(ResolutionTest, TwoProcessesKeepEveryDecision) {
    constexpr int perProcess = 200;
    const auto taskOf = [](int process, int i) { return "task-p" + std::to_string(process) + "-" + std::to_string(i); };
    const auto keyOf = [](int process, int i) { return "key-p" + std::to_string(process) + "-" + std::to_string(i); };
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < perProcess; ++i)
            runtime.seedTask({taskOf(process, i), "reserved", zero});
    }
    ASSERT_FALSE(fs::exists(receiptsPath()));
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        Runtime mine(dataRoot);
        int failed = 0;
        for (int i = 0; i < perProcess; ++i) {
            try {
                const auto response = mine.resolve(decide("approve", zero, keyOf(process, i), taskOf(process, i)));
                if (response.task.task_state != "running") ++failed;
            } catch (...) {
                ++failed;
            }
        }
        return failed == 0 ? 0 : 1;
    }));
    std::istringstream in(test::readFile(receiptsPath()));
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(Runtime::validLine(line)) << line;
    EXPECT_EQ(lines, 2u * perProcess);
    const JSON state = JSON::parse(test::readFile(statePath()));
    EXPECT_EQ(state["idempotency"].size(), 2u * perProcess);
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < perProcess; ++i) {
            EXPECT_EQ(state["tasks"][taskOf(process, i)]["task_state"], "running") << taskOf(process, i);
            EXPECT_TRUE(state["idempotency"].contains(keyOf(process, i))) << keyOf(process, i);
        }
    }
    EXPECT_EQ(test::fileMode(folder() / "resolution.lock"), 0600u);
}

} // namespace
} // namespace tavrix
