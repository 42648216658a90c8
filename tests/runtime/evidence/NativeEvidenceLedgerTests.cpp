#include "EvidenceTesting.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerTampering.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace tavrix::test {
namespace {

using JSON = nlohmann::json;

// Without a ledger file the ledger reads "missing": listings answer empty, tasks still list and
// a view finds a gap; a file of nothing but a line feed verifies with no records.
TEST_F(EvidenceTest, MissingAndEmptyLedgers) {
    const Response listed = runtime.request(readRequest("evidence.list"));
    EXPECT_EQ(listed.status, "evidence_listed");
    EXPECT_EQ(listed.integrity, "missing");
    EXPECT_EQ(listed.integrity_reason, "ledger_missing");
    EXPECT_EQ(listed.last_valid_offset, 0);
    EXPECT_TRUE(listed.records && listed.records->empty());
    EXPECT_EQ(runtime.request(readRequest("task.list")).status, "task_listed");
    NativeEvidenceRecord absent;
    absent.record_id = "evidence-0123456789abcdef01234567";
    absent.record_digest = digestA;
    EXPECT_EQ(runtime.request(viewRequest("view-key-0001", absent)).status, "evidence_gap");
    EXPECT_FALSE(fs::exists(statePath())) << "a refused view is not stored";

    for (const char* text : {"", "\n", "\n\r\n\n"}) {
        SCOPED_TRACE(JSON(text).dump());
        writeFile(ledgerPath(), text);
        const Response read = runtime.request(readRequest("evidence.integrity"));
        EXPECT_EQ(read.integrity, "verified");
        EXPECT_FALSE(read.integrity_reason);
        EXPECT_EQ(read.last_valid_offset, 0);
    }
}

// A ledger whose third line breaks the chain is corrupt from there: listings show the first two
// records, task reads and every mutation are refused without a file changing, the snapshot and
// a view say so.
TEST_F(EvidenceTest, CorruptLedgerKeepsItsValidPrefix) {
    appendRecords(3);
    const auto all = records();
    JSON third = JSON::parse(PlatformJSON::compactSorted(JSON(all[2])));
    third["source"] = "native_linux";
    replaceLedgerLine(2, PlatformJSON::compactSorted(third));
    const std::string ledger = readFile(ledgerPath());
    const std::string state = readFile(statePath());

    const Response listed = runtime.request(readRequest("evidence.list"));
    EXPECT_EQ(listed.status, "evidence_corrupt");
    EXPECT_EQ(listed.integrity, "corrupt");
    EXPECT_EQ(listed.integrity_reason, "ledger_chain_invalid");
    EXPECT_EQ(listed.last_valid_offset, 2);
    EXPECT_EQ(*listed.records, std::vector<NativeEvidenceRecord>(all.begin(), all.begin() + 2));
    for (const char* operation : {"task.list", "decisions.pending"}) {
        SCOPED_TRACE(operation);
        EXPECT_THROW_CASE((void)runtime.request(readRequest(operation)), Failure::corruptLedger);
    }
    for (const Request& mutation : {dispatchRequest(), appendRequest("append-key-9999")}) {
        SCOPED_TRACE(mutation.operation);
        EXPECT_THROW_CASE((void)runtime.request(mutation), Failure::corruptLedger);
    }
    const Response status = runtime.request(readRequest("operating.status"));
    EXPECT_EQ(status.status, "operating_reported");
    EXPECT_EQ(status.snapshot->integrity, "corrupt");
    EXPECT_EQ(status.snapshot->evidence_count, 2);
    const Response viewed = runtime.request(viewRequest("view-key-0001", all[0]));
    EXPECT_EQ(viewed.status, "evidence_blocked");
    EXPECT_EQ(viewed.block_handle, "block.evidence.chain_invalid");
    EXPECT_EQ(readFile(ledgerPath()), ledger);
    EXPECT_EQ(readFile(statePath()), state);
}

// Each kind of damage makes the ledger corrupt at the first affected line; lines without their
// fixed members, blank lines and CRLF ends still verify.
TEST_F(EvidenceTest, LedgerChecksEveryLine) {
    appendRecords(3);
    const std::string sound = readFile(ledgerPath());
    const auto all = records();
    const auto lineOf = [&](const NativeEvidenceRecord& record) { return PlatformJSON::compactSorted(JSON(record)); };
    const auto edited = [&](std::size_t index, auto&& change) {
        JSON line = JSON::parse(lineOf(all[index]));
        change(line);
        return PlatformJSON::compactSorted(line);
    };
    struct Row {
        const char* label;
        std::string text;
        std::int64_t valid;
    };
    const std::string first = lineOf(all[0]) + "\n", second = lineOf(all[1]) + "\n", third = lineOf(all[2]) + "\n";
    const Row rows[] = {
        {"first line with a previous digest",
         edited(0, [](JSON& l) { l["previous_record_digest"] = digestA; }) + "\n" + second + third, 0},
        {"lines swapped", first + third + second, 1},
        {"middle line removed", first + third, 1},
        {"occurred_at changed",
         first + edited(1, [](JSON& l) { l["occurred_at"] = "2030-01-01T00:00:00Z"; }) + "\n" + third, 1},
        {"correlation of 129", first + edited(1, [](JSON& l) { l["correlation_id"] = std::string(129, 'c'); }) + "\n",
         1},
        {"state of 65", first + edited(1, [](JSON& l) { l["state"] = std::string(65, 's'); }) + "\n", 1},
        {"unknown source", first + edited(1, [](JSON& l) { l["source"] = "elsewhere"; }) + "\n", 1},
        {"not an object", first + "[1]\n", 1},
        {"digest as a number", first + edited(1, [](JSON& l) { l["record_digest"] = 1; }) + "\n", 1},
        {"last line removed", first + second, 2},
        {"fixed members edited or gone",
         edited(0,
                [](JSON& l) {
                    l["schema"] = "other";
                    l["integrity"] = "corrupt";
                    l.erase("claim_boundary");
                }) +
             "\n" + second + third,
         3},
        {"blank lines and CRLF", "\n" + lineOf(all[0]) + "\r\n\r\n" + lineOf(all[1]) + "\r\n" + lineOf(all[2]), 3},
        {"null previous digest on the first line",
         edited(0, [](JSON& l) { l["previous_record_digest"] = nullptr; }) + "\n" + second, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(ledgerPath(), row.text);
        const Response read = runtime.request(readRequest("evidence.integrity"));
        const bool intact = row.valid == 3 || std::string(row.label) == "last line removed" ||
                            std::string(row.label) == "null previous digest on the first line";
        EXPECT_EQ(read.integrity, intact ? "verified" : "corrupt");
        EXPECT_EQ(read.last_valid_offset, row.valid);
        EXPECT_TRUE(std::equal(read.records->begin(), read.records->end(), all.begin()));
    }
    writeFile(ledgerPath(), sound);
}

// A ledger whose last line lost its line feed (or kept only a carriage return) takes the next
// record on a line of its own: the append verifies with one record more, and every later
// request still works.
TEST_F(EvidenceTest, AppendAfterALastLineWithoutItsLineFeed) {
    for (const char* ending : {"}", "}\r", "}\r\n"}) {
        SCOPED_TRACE(JSON(ending).dump());
        fs::remove_all(root());
        writeLedger(2);
        std::string text = readFile(ledgerPath());
        text.replace(text.size() - 2, 2, ending);
        writeFile(ledgerPath(), text);

        const Response dispatched = dispatch();
        EXPECT_EQ(dispatched.status, "task_dispatched");
        EXPECT_EQ(dispatched.integrity, "verified");
        EXPECT_EQ(dispatched.last_valid_offset, 3);
        const std::string after = readFile(ledgerPath());
        EXPECT_TRUE(after.starts_with(text)) << "the old bytes stay as they were";
        EXPECT_EQ(after.substr(text.size()),
                  (text.back() == '\n' ? "" : "\n") + encodeEvidenceLine(records().back()) + "\n");
        EXPECT_EQ(records().size(), 3u);

        EXPECT_EQ(runtime.request(appendRequest("append-key-2001")).last_valid_offset, 4);
        EXPECT_EQ(runtime.request(readRequest("task.list")).tasks->size(), 1u);
        Request status = readRequest("task.status");
        status.task_id = dispatched.task->task_id;
        EXPECT_EQ(runtime.request(status).status, "task_status_reported");
        EXPECT_EQ(runtime.request(readRequest("decisions.pending", "read-key-0002")).integrity, "verified");
        const Response started = runtime.request(transitionRequest("task.start", "start-key-0001", *dispatched.task));
        EXPECT_EQ(started.status, "task_started");
        EXPECT_EQ(started.last_valid_offset, 5);
    }
}

// A ledger that is a link (even to a sound ledger) or a folder is refused by every request that
// reads it; bytes that are not UTF-8 are a read error, not a corrupt ledger.
TEST_F(EvidenceTest, UnsafeOrUnreadableLedgerIsRefused) {
    appendRecords(2);
    const fs::path elsewhere = sandbox.work() / "ledger.jsonl";
    fs::rename(ledgerPath(), elsewhere);
    fs::create_symlink(elsewhere, ledgerPath());
    EXPECT_THROW_CASE((void)runtime.request(readRequest("evidence.list")), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)runtime.request(appendRequest("append-key-9999")), Failure::unsafeFilesystem);
    fs::remove(ledgerPath());
    fs::create_directory(ledgerPath());
    EXPECT_THROW_CASE((void)runtime.request(readRequest("operating.status")), Failure::unsafeFilesystem);
    fs::remove(ledgerPath());
    writeFile(ledgerPath(), "\xff\n");
    EXPECT_THROW_CASE((void)runtime.request(readRequest("evidence.list")), NativeEvidenceFileReadError::notUTF8);
}

// Two records appended in turn chain: the second names the first's digest, and their ids differ.
TEST_F(EvidenceTest, AppendedRecordsChain) {
    const Response first = runtime.request(appendRequest("append-key-0001"));
    const Response second = runtime.request(appendRequest("append-key-0002"));
    EXPECT_EQ(first.status, "evidence_recorded");
    EXPECT_FALSE(first.receipt || first.task);
    const auto& a = first.records->front();
    const auto& b = second.records->front();
    EXPECT_FALSE(a.previous_record_digest);
    EXPECT_EQ(b.previous_record_digest, a.record_digest);
    EXPECT_NE(a.record_id, b.record_id);
    EXPECT_EQ(a.source, "native_peer");
    EXPECT_EQ(a.occurred_at, iso8601::format(clock.now()));
    EXPECT_EQ(JSON::parse(readFile(statePath()))["tasks"].size(), 0u);
}

// A granted view appends one audit record chained to the ledger's tail, shows the record's safe
// detail, and replays by key; a view of the wrong digest is blocked and appends nothing.
TEST_F(EvidenceTest, AuditedViewRecordsBeforeItAnswers) {
    appendRecords(3);
    const auto all = records();
    const std::string before = readFile(ledgerPath());

    NativeEvidenceRecord wrong = all[0];
    wrong.record_digest = digestC;
    const Response blocked = runtime.request(viewRequest("view-key-0001", wrong));
    EXPECT_EQ(blocked.status, "evidence_blocked");
    EXPECT_EQ(blocked.block_handle, "block.evidence.digest_mismatch");
    EXPECT_EQ(readFile(ledgerPath()), before);

    const Response viewed = runtime.request(viewRequest("view-key-0001", all[0]));
    EXPECT_EQ(viewed.status, "evidence_viewed");
    EXPECT_EQ(viewed.last_valid_offset, 4);
    const auto after = records();
    ASSERT_EQ(after.size(), 4u);
    const auto& audit = after[3];
    EXPECT_EQ(audit.event_type, "evidence.viewed");
    EXPECT_EQ(audit.state, "viewed");
    EXPECT_EQ(audit.source, "native_linux");
    EXPECT_EQ(audit.subject, all[0].subject);
    EXPECT_EQ(audit.previous_record_digest, all[2].record_digest);
    ASSERT_TRUE(viewed.view_receipt && viewed.evidence_detail);
    EXPECT_EQ(viewed.view_receipt->audit_record_id, audit.record_id);
    EXPECT_EQ(viewed.view_receipt->audit_record_digest, audit.record_digest);
    EXPECT_EQ(audit.payload_digest, viewed.view_receipt->view_digest);
    EXPECT_EQ(viewed.view_receipt->view_digest, Runtime::digest(JSON{{"schema", "tavrix.evidence_view.v1"},
                                                                     {"request_digest", viewed.request_digest},
                                                                     {"evidence_handle", all[0].record_id},
                                                                     {"target_record_digest", all[0].record_digest},
                                                                     {"correlation_id", "corr-view"},
                                                                     {"event", "evidence.viewed"}}));
    const JSON detail = JSON(viewed)["evidence_detail"];
    EXPECT_TRUE(detail.contains("previous_record_digest") && detail["previous_record_digest"].is_null());
    EXPECT_FALSE(detail.contains("schema") || detail.contains("integrity") || detail.contains("claim_boundary"));
    EXPECT_EQ(detail["semantic_projection"], JSON::object());
    EXPECT_EQ(JSON(viewed)["view_receipt"]["recorded_before_response"], true);

    EXPECT_EQ(runtime.request(viewRequest("view-key-0001", all[0])), viewed);
    EXPECT_EQ(records().size(), 4u) << "a replayed view adds no second audit record";
}

// A dispatch failing at any one of its system calls reports a typed error and leaves each file
// whole, old or new, and no temporary; the ledger still verifies, and the next attempt works.
TEST_F(EvidenceTest, DispatchSurvivesEveryFailedCall) {
    if (test::leftOutWithoutFaultHook()) return;
    appendRecords(2);
    const std::string ledger = readFile(ledgerPath());
    const std::string state = readFile(statePath());
    int keys = 0;
    std::string key;
    test::forEachInjectedFault<Failure>(
        {Failure::unsafeFilesystem, Failure::durabilityFailure, Failure::lockFailure},
        [&] {
            key = "dispatch-key-" + std::to_string(1000 + ++keys);
            try {
                (void)runtime.request(dispatchRequest(key));
            } catch (const Error<NativeEvidenceFileReadError>& failure) {
                // A failed read reports the file-read error; the loop takes one error type, so
                // it is folded in here once its case is checked.
                EXPECT_EQ(failure.code(), NativeEvidenceFileReadError::readFailed);
                throw Error<Failure>(Failure::durabilityFailure);
            }
        },
        [&](bool threw) {
            for (const auto& name : names())
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
            const std::string nowLedger = readFile(ledgerPath());
            EXPECT_TRUE(nowLedger == ledger || nowLedger.starts_with(ledger)) << "the ledger is old or new";
            const std::string nowState = readFile(statePath());
            const bool stored = JSON::parse(nowState)["responses"].contains(key);
            EXPECT_TRUE(nowState == state || stored) << "the state is old or new";
            // Only tidying of leftovers may fail unnoticed; then the dispatch went through.
            if (!threw) {
                EXPECT_TRUE(stored);
            }
            EXPECT_EQ(runtime.request(readRequest("evidence.integrity")).integrity, "verified");
            writeFile(ledgerPath(), ledger);
            writeFile(statePath(), state);
        });
    EXPECT_EQ(runtime.request(readRequest("task.list")).tasks->size(), 1u);
}

// A dispatch killed before any one of its system calls leaves a ledger that verifies and is a
// prefix of what the whole dispatch writes; the next request clears the leftover temporaries.
TEST_F(EvidenceTest, KilledDispatchLeavesAVerifiedPrefix) {
    if (test::leftOutWithoutFaultHook()) return;
    appendRecords(2);
    const std::string ledger = readFile(ledgerPath());
    const std::string state = readFile(statePath());
    const unsigned start = *counter;
    const auto reset = [&] {
        writeFile(ledgerPath(), ledger);
        writeFile(statePath(), state);
        *counter = start;
    };
    reset();
    (void)dispatch();
    const auto full = records();
    const std::string fullState = readFile(statePath());
    std::size_t keptOld = 0;
    const int kills = test::forEachKilledCall(
        reset, [&] { (void)dispatch(); },
        [&] {
            const std::string nowState = readFile(statePath());
            EXPECT_TRUE(nowState == state || nowState == fullState);
            const Response read = runtime.request(readRequest("evidence.integrity"));
            EXPECT_EQ(read.integrity, "verified");
            ASSERT_GE(read.records->size(), 2u);
            ASSERT_LE(read.records->size(), full.size());
            EXPECT_TRUE(std::equal(read.records->begin(), read.records->end(), full.begin()));
            keptOld += read.records->size() == 2 ? 1 : 0;
            for (const auto& name : names())
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
        });
    EXPECT_GT(kills, 5);
    EXPECT_GT(keptOld, 0u);
    EXPECT_LT(keptOld, static_cast<std::size_t>(kills));
}

// A request killed at any one of its system calls (the state file's rename among them, after
// the record is in the ledger) and then sent again is recorded exactly once: the repeat finds
// its own record at the ledger's end, stores the response the whole run gives, and appends
// nothing; a further repeat is a plain replay.
TEST_F(EvidenceTest, RepeatAfterAKillRecordsOnce) {
    if (test::leftOutWithoutFaultHook()) return;
    for (const Request& request : {appendRequest("append-key-9001"), dispatchRequest("dispatch-key-9001")}) {
        SCOPED_TRACE(request.operation);
        fs::remove_all(root());
        appendRecords(2);
        const std::string ledger = readFile(ledgerPath());
        const std::string state = readFile(statePath());
        const unsigned start = *counter;
        const auto reset = [&] {
            writeFile(ledgerPath(), ledger);
            writeFile(statePath(), state);
            *counter = start;
        };
        reset();
        const Response whole = runtime.request(request);
        ASSERT_EQ(whole.last_valid_offset, 3);
        std::size_t orphaned = 0;
        const int kills = test::forEachKilledCall(
            reset, [&] { (void)runtime.request(request); },
            [&] {
                const bool recorded = records().size() == 3;
                const bool stored = JSON::parse(readFile(statePath()))["responses"].contains(request.idempotency_key);
                orphaned += recorded && !stored ? 1 : 0;
                *counter = start;
                EXPECT_EQ(runtime.request(request), whole);
                EXPECT_EQ(runtime.request(request), whole);
                const Response read = runtime.request(readRequest("evidence.integrity"));
                EXPECT_EQ(read.integrity, "verified");
                EXPECT_EQ(read.last_valid_offset, 3) << "one new record, not two";
            });
        EXPECT_GT(kills, 5);
        EXPECT_GT(orphaned, 0u) << "some kill fell between the ledger append and the state write";
    }
}

// The record at the ledger's end is adopted only by a request that left it: a second append
// of the same event under another key appends its own record, as does a repeat once another
// record followed the first.
TEST_F(EvidenceTest, OnlyAnUnansweredLastRecordIsAdopted) {
    const Response first = runtime.request(appendRequest("append-key-0001"));
    const Response second = runtime.request(appendRequest("append-key-0002"));
    EXPECT_NE(second.records->front().record_id, first.records->front().record_id);
    EXPECT_EQ(second.last_valid_offset, 2);

    // An orphan: the record is in the ledger, the state has no response for it.
    const std::string state = readFile(statePath());
    const Response third = runtime.request(appendRequest("append-key-0003", "settled"));
    writeFile(statePath(), state);
    (void)runtime.request(appendRequest("append-key-0004", "other"));
    const Response repeated = runtime.request(appendRequest("append-key-0003", "settled"));
    EXPECT_NE(repeated.records->front().record_id, third.records->front().record_id);
    EXPECT_EQ(records().size(), 5u);
}

// Appends write at the ledger's end: after 1,000 of them the file holds exactly the bytes the
// whole rewrite makes (the old content followed by each new line), whether the runtime that
// appends has kept the verified ledger or checks it afresh.
TEST_F(EvidenceTest, AppendedLedgerMatchesTheWholeRewrite) {
    std::string rewritten;
    for (int i = 0; i < 1000; ++i) {
        const Request request = appendRequest("append-key-" + std::to_string(10000 + i));
        // Every 250th append comes from a runtime of its own, which keeps nothing yet.
        const Response response =
            i % 250 == 0 ? Runtime(root(), clock, countedUuids(counter)).request(request) : runtime.request(request);
        ASSERT_EQ(response.last_valid_offset, i + 1);
        // The whole rewrite: the old content followed by the new line.
        rewritten = rewritten + encodeEvidenceLine(response.records->front()) + "\n";
    }
    EXPECT_EQ(readFile(ledgerPath()), rewritten);
    const std::string state = readFile(statePath());
    EXPECT_EQ(state, PlatformJSON::compactSorted(JSON::parse(state))) << "the state file stays canonical";
    // Every response is stored: in the document, or in a line of the journal that follows it.
    std::set<std::string> stored;
    const JSON document = JSON::parse(state);
    for (const auto& [key, value] : document.at("responses").items())
        stored.insert(key);
    const fs::path journal = root() / std::string(Runtime::stateJournalFileName);
    if (fs::exists(journal)) {
        std::istringstream lines(readFile(journal));
        for (std::string line; std::getline(lines, line);)
            stored.insert(JSON::parse(line).at("key").get<std::string>());
    }
    EXPECT_EQ(stored.size(), 1000u);
    const Response fresh = Runtime(root(), clock, countedUuids(counter)).request(readRequest("evidence.integrity"));
    EXPECT_EQ(fresh.integrity, "verified");
    EXPECT_EQ(*fresh.records, records());
}

// A runtime that has kept the verified ledger still sees every change made behind its back:
// an edit in place of the same size (also with the file's times put back), a file put in its
// place, lines added or taken away at the end; a record another writer chained on correctly
// verifies. An append to a ledger found corrupt writes nothing.
TEST_F(EvidenceTest, KeptLedgerSeesEditsBehindItsBack) {
    appendRecords(3);
    const std::string sound = readFile(ledgerPath());
    const auto all = records();
    const std::size_t second = sound.find('\n') + 1;
    const auto digitAt = [&](std::size_t lineStart) {
        return sound.find("\"occurred_at\":\"", lineStart) + std::string("\"occurred_at\":\"").size() + 3;
    };
    const auto withDigit = [&](std::size_t at) {
        std::string text = sound;
        text[at] = text[at] == '1' ? '2' : '1';
        return text;
    };
    const auto outside =
        Runtime::makeRecord(countedUuids(counter)(), clock.now(), "corr-outside", {"agent", "agent.beta"},
                            "agent_observed", "observed", "native_peer", digestC, all.back().record_digest);
    struct Row {
        const char* label;
        std::function<void()> edit;
        const char* integrity;
        std::int64_t valid;
    };
    const Row rows[] = {
        {"a middle line edited in place, same size", [&] { writeFile(ledgerPath(), withDigit(digitAt(second))); },
         "corrupt", 1},
        {"a middle line edited in place, same size, its times put back",
         [&] {
             const std::size_t third = sound.find('\n', second) + 1;
             editInPlaceKeepingTimes(ledgerPath(), sound.substr(second, third - second),
                                     withDigit(digitAt(second)).substr(second, third - second));
         },
         "corrupt", 1},
        {"record 1 edited in place, its times put back, then a record chained on in a copy appended",
         [&] {
             (void)editFirstRecordThenAppendGrownLine(
                 root(), ledgerPath(), sound.substr(0, second), withDigit(digitAt(0)).substr(0, second),
                 [&](const fs::path& copy) {
                     (void)Runtime(copy, clock, countedUuids(counter)).request(appendRequest("append-key-5000"));
                 });
         },
         "corrupt", 0},
        {"the last line edited in place, same size",
         [&] { writeFile(ledgerPath(), withDigit(digitAt(sound.rfind('\n', sound.size() - 2) + 1))); }, "corrupt", 2},
        {"an edited copy put in its place",
         [&] {
             writeFile(sandbox.work() / "copy.jsonl", withDigit(digitAt(0)));
             fs::rename(sandbox.work() / "copy.jsonl", ledgerPath());
         },
         "corrupt", 0},
        {"a line that does not chain added", [&] { writeFile(ledgerPath(), sound + sound.substr(0, second)); },
         "corrupt", 3},
        {"the last line taken away",
         [&] { writeFile(ledgerPath(), sound.substr(0, sound.rfind('\n', sound.size() - 2) + 1)); }, "verified", 2},
        {"a chained record added", [&] { writeFile(ledgerPath(), sound + encodeEvidenceLine(outside) + "\n"); },
         "verified", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(ledgerPath(), sound);
        ASSERT_EQ(records(), all);
        ASSERT_EQ(records(), all) << "read twice: the second read answers from what was kept";
        // Past one tick of a file system with coarse time stamps, so the edit's stamps differ
        // on any kernel (this kernel stamps a file that was looked at finely anyway).
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        row.edit();
        const Response read = runtime.request(readRequest("evidence.integrity"));
        EXPECT_EQ(read.integrity, row.integrity);
        EXPECT_EQ(read.last_valid_offset, row.valid);
        EXPECT_EQ(Runtime(root(), clock, countedUuids(counter)).request(readRequest("evidence.integrity")), read)
            << "the same answer as a runtime that checks the whole file";
        if (std::string(row.integrity) == "corrupt") {
            const std::string edited = readFile(ledgerPath());
            EXPECT_THROW_CASE((void)runtime.request(appendRequest("append-key-9999")), Failure::corruptLedger);
            EXPECT_EQ(readFile(ledgerPath()), edited);
        }
    }
}

} // namespace
} // namespace tavrix::test
