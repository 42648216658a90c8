#include "EvidenceTesting.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"

#include <algorithm>
#include <limits>

namespace tavrix::NativeEvidenceStateJournalTests {
namespace {

using namespace tavrix::test;
using JSON = nlohmann::json;

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// One UUID for everything: record ids and temporary names then do not depend on how many
// temporaries a root's writes took, so two roots given the same requests hold the same records.
Uuid sameUuid() { return *Uuid::parse("0000abcd-0000-4000-8000-00000000abcd"); }

// Two roots fed the same requests: one whose state document is always written whole, one
// whose changes go to the journal from the first stored response on.
class StateJournalTest : public SandboxTest {
  protected:
    fs::path wholeRoot() const { return sandbox.work() / "whole"; }
    fs::path journalRoot() const { return sandbox.work() / "journal"; }
    static fs::path state(const fs::path& root) { return root / std::string(Runtime::stateFileName); }
    static fs::path journal(const fs::path& root) { return root / std::string(Runtime::stateJournalFileName); }
    static fs::path ledger(const fs::path& root) { return root / std::string(Runtime::ledgerFileName); }

    Runtime wholeRuntime() const { return Runtime(wholeRoot(), clock, sameUuid, never); }
    Runtime journalRuntime() const { return Runtime(journalRoot(), clock, sameUuid, 1); }

    // The requests of a long-used root: appends, dispatches and each task transition.
    std::vector<Request> history(int rounds) {
        std::vector<Request> out;
        for (int i = 0; i < rounds; ++i) {
            const std::string n = std::to_string(100 + i);
            out.push_back(appendRequest("append-key-" + n, "observed-" + n));
            out.push_back(dispatchRequest("dispatch-key-" + n));
        }
        return out;
    }

    // Sends the request to both roots, then, for the tasks it made, moves them on through the
    // transitions; checks after each step that both give the same answer.
    void sendBoth(Runtime& whole, Runtime& journaled, const Request& request) {
        const Response a = whole.request(request);
        const Response b = journaled.request(request);
        ASSERT_EQ(JSON(a), JSON(b)) << request.idempotency_key;
        sent.push_back(request);
        if (!a.task || a.task->task_state != "reserved") return;
        NativeTaskSubject task = *a.task;
        for (const char* operation : {"task.start", "task.hold", "task.resume"}) {
            const Request next = transitionRequest(operation, request.idempotency_key + "-" + operation, task);
            const Response x = whole.request(next);
            const Response y = journaled.request(next);
            ASSERT_EQ(JSON(x), JSON(y)) << next.idempotency_key;
            sent.push_back(next);
            task = *x.task;
        }
    }

    // Two rounds of history sent to both roots, then the journaled root's files as they are.
    void keepJournaledRoot(Runtime& whole, Runtime& journaled) {
        for (const Request& request : history(2))
            ASSERT_NO_FATAL_FAILURE(sendBoth(whole, journaled, request));
        ASSERT_TRUE(fs::exists(journal(journalRoot())));
        ledgerBytes = readFile(ledger(journalRoot()));
        stateBytes = readFile(state(journalRoot()));
        journalBytes = readFile(journal(journalRoot()));
    }
    void restoreJournaledRoot() const {
        writeFile(ledger(journalRoot()), ledgerBytes);
        writeFile(state(journalRoot()), stateBytes);
        writeFile(journal(journalRoot()), journalBytes);
    }

    FakeClock clock;
    std::vector<Request> sent;
    std::string ledgerBytes;
    std::string stateBytes;
    std::string journalBytes;
};

// A root whose changes go to the journal answers every request as the root written whole
// does, before and after a new runtime reads it; each time the journal is folded back in, the
// document is byte for byte the whole rewrite's, and so is the ledger at every step.
TEST_F(StateJournalTest, JournaledStateMatchesTheWholeRewrite) {
    Runtime whole = wholeRuntime();
    Runtime journaled = journalRuntime();
    int folded = 0;
    int journaledSteps = 0;
    int step = 0;
    for (const Request& request : history(40)) {
        // Every fifth request comes from runtimes of their own, which keep nothing yet.
        if (++step % 5 == 0) {
            whole = wholeRuntime();
            journaled = journalRuntime();
        }
        ASSERT_NO_FATAL_FAILURE(sendBoth(whole, journaled, request));
        EXPECT_EQ(readFile(ledger(journalRoot())), readFile(ledger(wholeRoot())));
        if (fs::exists(journal(journalRoot()))) {
            ++journaledSteps;
            EXPECT_EQ(fileMode(journal(journalRoot())), 0600u);
        } else {
            ++folded;
            EXPECT_EQ(readFile(state(journalRoot())), readFile(state(wholeRoot())));
        }
    }
    EXPECT_GT(folded, 3) << "the journal is folded into the document again and again";
    EXPECT_GT(journaledSteps, 20);
    EXPECT_FALSE(fs::exists(journal(wholeRoot())));

    // Every stored response and the task list, as a runtime that reads both files sees them.
    const Runtime freshWhole = wholeRuntime();
    const Runtime freshJournaled = journalRuntime();
    for (const Request& request : sent) {
        EXPECT_EQ(JSON(freshJournaled.request(request)), JSON(freshWhole.request(request))) << request.idempotency_key;
    }
    const Response tasks = freshJournaled.request(readRequest("task.list"));
    EXPECT_EQ(JSON(tasks), JSON(freshWhole.request(readRequest("task.list"))));
    EXPECT_EQ(tasks.tasks->size(), 40u);
}

// What a crash or an outside hand leaves in the journal: a line cut short by a write that never
// finished is written over; lines the document already holds change nothing; a whole line that
// does not decode fails every request as a broken document does; a link is refused.
TEST_F(StateJournalTest, JournalLeftoversAndDamage) {
    Runtime whole = wholeRuntime();
    Runtime journaled = journalRuntime();
    for (const Request& request : history(3))
        ASSERT_NO_FATAL_FAILURE(sendBoth(whole, journaled, request));
    // Until the journal is folded into the document, keeping what it held last: its lines are
    // then in the document as well.
    const fs::path lines = journal(journalRoot());
    std::string heldLines;
    for (int i = 0; i < 60 && (heldLines.empty() || fs::exists(lines)); ++i) {
        heldLines = fs::exists(lines) ? readFile(lines) : "";
        ASSERT_NO_FATAL_FAILURE(sendBoth(whole, journaled, appendRequest("fold-key-" + std::to_string(i), "f")));
    }
    ASSERT_FALSE(heldLines.empty());
    ASSERT_FALSE(fs::exists(lines));
    const auto sameAsWhole = [&] {
        const Runtime fresh = journalRuntime();
        for (const Request& request : sent) {
            EXPECT_EQ(JSON(fresh.request(request)), JSON(whole.request(request))) << request.idempotency_key;
        }
        EXPECT_EQ(JSON(fresh.request(readRequest("task.list"))), JSON(whole.request(readRequest("task.list"))));
    };
    {
        SCOPED_TRACE("a line cut short");
        writeFile(lines, R"({"key":"cut-short","respon)");
        sameAsWhole();
        journaled = journalRuntime();
        ASSERT_NO_FATAL_FAILURE(sendBoth(whole, journaled, appendRequest("after-cut-key", "c")));
        const std::string now = readFile(lines);
        EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1);
        EXPECT_TRUE(now.starts_with("{\"key\":\"after-cut-key\"") && now.ends_with("\n")) << now;
        sameAsWhole();
    }
    {
        SCOPED_TRACE("lines the document already holds");
        writeFile(lines, heldLines + readFile(lines));
        sameAsWhole();
        journaled = journalRuntime();
        ASSERT_NO_FATAL_FAILURE(sendBoth(whole, journaled, appendRequest("after-held-key", "h")));
        sameAsWhole();
    }
    const std::string after = fs::exists(lines) ? readFile(lines) : "";
    SCOPED_TRACE("a line that does not decode");
    const std::string ledgerBefore = readFile(ledger(journalRoot()));
    writeFile(journal(journalRoot()), after + "{\"key\":7}\n");
    EXPECT_THROW((void)journalRuntime().request(appendRequest("refused-key", "r")), Error<JSONDecodingError>);
    writeFile(journal(journalRoot()), after + "not json\n");
    EXPECT_THROW((void)journalRuntime().request(readRequest("task.list")), Error<StrictJSONReaderError>);
    EXPECT_EQ(readFile(ledger(journalRoot())), ledgerBefore) << "nothing is appended over a broken state";

    SCOPED_TRACE("a link in the journal's place");
    writeFile(sandbox.work() / "elsewhere", after);
    fs::remove(journal(journalRoot()));
    fs::create_symlink(sandbox.work() / "elsewhere", journal(journalRoot()));
    try {
        (void)journalRuntime().request(readRequest("task.list"));
        ADD_FAILURE() << "a linked journal was read";
    } catch (const Error<Failure>& failure) {
        EXPECT_EQ(failure.code(), Failure::unsafeFilesystem);
    }
}

// A journaled change failing at any one of its system calls reports a typed error and leaves
// the journal of whole lines only; a new runtime then reads either the old state or the new one,
// and the ledger still verifies.
TEST_F(StateJournalTest, JournalSurvivesEveryFailedCall) {
    if (test::leftOutWithoutFaultHook()) return;
    Runtime whole = wholeRuntime();
    Runtime journaled = journalRuntime();
    ASSERT_NO_FATAL_FAILURE(keepJournaledRoot(whole, journaled));
    int keys = 0;
    std::string key;
    forEachInjectedFault<Failure>(
        {Failure::unsafeFilesystem, Failure::durabilityFailure, Failure::lockFailure},
        [&] {
            key = "append-key-fault-" + std::to_string(++keys);
            try {
                (void)journaled.request(appendRequest(key, "faulted"));
            } catch (const Error<NativeEvidenceFileReadError>& failure) {
                EXPECT_EQ(failure.code(), NativeEvidenceFileReadError::readFailed);
                throw Error<Failure>(Failure::durabilityFailure);
            }
        },
        [&](bool threw) {
            const std::string nowJournal = fs::exists(journal(journalRoot())) ? readFile(journal(journalRoot())) : "";
            EXPECT_TRUE(nowJournal.empty() || nowJournal.back() == '\n') << "only whole lines";
            const Runtime fresh = journalRuntime();
            const Response replay = fresh.request(appendRequest(key, "faulted"));
            if (!threw) {
                EXPECT_EQ(replay.last_valid_offset, static_cast<std::int64_t>(sent.size()) + 1);
            }
            EXPECT_EQ(fresh.request(readRequest("evidence.integrity")).integrity, "verified");
            restoreJournaledRoot();
        });
    const Runtime fresh = journalRuntime();
    for (const Request& request : sent) {
        EXPECT_EQ(JSON(fresh.request(request)), JSON(whole.request(request))) << request.idempotency_key;
    }
}

// A journaled request killed before any one of its system calls and then sent again is
// recorded once and answered as the whole run answers; the journal holds whole lines only, or
// a last line cut short that the repeat writes over.
TEST_F(StateJournalTest, RepeatAfterAKilledJournalWrite) {
    if (test::leftOutWithoutFaultHook()) return;
    Runtime whole = wholeRuntime();
    Runtime journaled = journalRuntime();
    ASSERT_NO_FATAL_FAILURE(keepJournaledRoot(whole, journaled));
    auto counter = std::make_shared<unsigned>(1000);
    const auto counted = [&] { return Runtime(journalRoot(), clock, countedUuids(counter), 1); };
    const auto reset = [&] {
        restoreJournaledRoot();
        *counter = 1000;
    };
    const Request request = dispatchRequest("dispatch-key-killed");
    reset();
    const Response expected = counted().request(request);
    ASSERT_EQ(expected.last_valid_offset, static_cast<std::int64_t>(sent.size()) + 1);
    const int kills = forEachKilledCall(
        reset, [&] { (void)counted().request(request); },
        [&] {
            *counter = 1000;
            const Runtime fresh = counted();
            EXPECT_EQ(JSON(fresh.request(request)), JSON(expected));
            EXPECT_EQ(JSON(fresh.request(request)), JSON(expected));
            const Response read = fresh.request(readRequest("evidence.integrity"));
            EXPECT_EQ(read.integrity, "verified");
            EXPECT_EQ(read.last_valid_offset, expected.last_valid_offset) << "one new record, not two";
            const std::string lines = readFile(journal(journalRoot()));
            EXPECT_TRUE(lines.starts_with(journalBytes) && lines.ends_with("\n"));
        });
    EXPECT_GT(kills, 5);
}

} // namespace
} // namespace tavrix::NativeEvidenceStateJournalTests
