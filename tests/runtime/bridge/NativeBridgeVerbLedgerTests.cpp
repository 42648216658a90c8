#include "runtime/bridge/NativeBridgeContractRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerTampering.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using LedgerFailure = NativeBridgeContractError;
using LedgerEvent = NativePermissionEvent;
using LedgerPredecessor = NativePermissionPredecessor;

class VerbLedgerTest : public test::SandboxTest {
  protected:
    fs::path ledgerData() const { return sandbox.work() / "bridge"; }
    fs::path ledgerFolder() const { return ledgerData() / "state" / "verb-ledgers"; }
    fs::path ledgerFile(const std::string& verb) const { return ledgerFolder() / (verb + ".jsonl"); }
    NativeBridgeContractRuntime ledgerRuntime(FileLock::Pacing pacing = {}) const {
        return NativeBridgeContractRuntime(ledgerData(), SystemClock::shared(), std::move(pacing));
    }
    LedgerEvent appendEvent(const std::string& verb, const std::string& event, const std::string& flow = "flow-1",
                            std::vector<LedgerPredecessor> predecessors = {},
                            const std::optional<std::string>& createdAt = "2026-03-01T09:30:00Z",
                            const NativeCanonicalJSON::Object& payload = {}) const {
        return ledgerRuntime().appendPermissionEvent(verb, event, flow, "user", "Local User", "permission.grant",
                                                     payload, std::move(predecessors), createdAt);
    }
};

LedgerPredecessor ledgerLink(const LedgerEvent& event) {
    return {event.verb_id, event.event_id, event.record_digest, event.connection_digest};
}

// A record made as an append makes it, for ledgers a test writes itself.
LedgerEvent ledgerSealed(std::string verb, std::string event, std::vector<LedgerPredecessor> predecessors) {
    LedgerEvent record;
    record.schema_id = "tavrix.verb_event.v1";
    record.event_id = std::move(event);
    record.flow_id = "flow-1";
    record.verb_id = std::move(verb);
    record.owner_kind = "user";
    record.owner_id = "Local User";
    record.payload_type = "permission.grant";
    record.payload_digest = NativeBridgeContractRuntime::payloadDigest(record.payload);
    record.predecessors = std::move(predecessors);
    record.created_at = "2026-03-01T09:30:00Z";
    record.record_digest = NativeBridgeContractRuntime::recordDigest(record);
    record.connection_digest = NativeBridgeContractRuntime::connectionDigest(record);
    return record;
}

std::string ledgerLine(const LedgerEvent& record) { return PlatformJSON::compactSorted(record.encode()) + "\n"; }

// The first append makes the folder, a one-NUL lock file and a one-line ledger with the known
// digest; the same event again (another time) is replayed; other content under its id is refused.
TEST_F(VerbLedgerTest, AppendAndReplay) {
    const auto first = appendEvent("bridge.permission", "evt-1");
    EXPECT_EQ(first.record_digest, "3a7dfadf968a5a0d8fbc49a5bb9a4c7e6cdb4392b1d0b64735db66a478af1e3b");
    EXPECT_EQ(test::fileMode(ledgerFolder()), 0700u);
    EXPECT_EQ(test::fileMode(ledgerFolder() / "bridge.permission.jsonl.lock"), 0600u);
    EXPECT_EQ(test::readFile(ledgerFolder() / "bridge.permission.jsonl.lock"), std::string(1, '\0'));
    const std::string line = ledgerLine(first);
    EXPECT_EQ(test::readFile(ledgerFile("bridge.permission")), line);

    EXPECT_EQ(appendEvent("bridge.permission", "evt-1", "flow-1", {}, "2026-03-02T10:00:00Z"), first);
    EXPECT_EQ(test::readFile(ledgerFile("bridge.permission")), line);
    EXPECT_THROW_CASE((void)appendEvent("bridge.permission", "evt-1", "flow-1", {}, std::nullopt,
                                        {{"a", NativeCanonicalJSON::number(1)}}),
                      LedgerFailure::invalidVerbEvent);
    EXPECT_EQ(test::readFile(ledgerFile("bridge.permission")), line);
    EXPECT_EQ(ledgerRuntime().permissionEvents("bridge.permission"), std::vector<LedgerEvent>{first});
    EXPECT_TRUE(ledgerRuntime().permissionEvents("other").empty());
    EXPECT_TRUE(fs::exists(ledgerFolder() / "other.jsonl.lock"));
    EXPECT_FALSE(fs::exists(ledgerFile("other")));
}

// Predecessors are stored sorted and must exist in the same flow; timestamps keep their zone but
// not fractions; field rules are checked before any file.
TEST_F(VerbLedgerTest, PredecessorsAndFields) {
    const auto a1 = appendEvent("a", "1");
    const auto a2 = appendEvent("a", "2");
    const auto b1 = appendEvent("b", "1");
    const auto c = appendEvent("c", "1", "flow-1", {ledgerLink(b1), ledgerLink(a2), ledgerLink(a1)});
    ASSERT_EQ(c.predecessors.size(), 3u);
    EXPECT_EQ(c.predecessors[0].event_id, "1");
    EXPECT_EQ(c.predecessors[0].verb_id, "a");
    EXPECT_EQ(c.predecessors[1].event_id, "2");
    EXPECT_EQ(c.predecessors[2].verb_id, "b");
    EXPECT_EQ(ledgerRuntime().permissionEvents("c"), std::vector<LedgerEvent>{c});
    EXPECT_THROW_CASE((void)appendEvent("c", "2", "flow-2", {ledgerLink(a1)}), LedgerFailure::missingPredecessor);
    EXPECT_THROW_CASE((void)appendEvent("c", "3", "flow-1", {{"none", "1", a1.record_digest, a1.connection_digest}}),
                      LedgerFailure::missingPredecessor);
    EXPECT_THROW_CASE((void)appendEvent("c", "4", "flow-1", {ledgerLink(a1), ledgerLink(a1)}),
                      LedgerFailure::invalidVerbEvent);

    EXPECT_THROW_CASE((void)appendEvent("d", "1", "flow-1", {}, "2026-03-01T09:30:00.000Z"),
                      LedgerFailure::invalidVerbEvent);
    EXPECT_EQ(appendEvent("d", "2", "flow-1", {}, "2026-03-01T18:30:00+09:00").created_at, "2026-03-01T18:30:00+09:00");

    const auto runtime = ledgerRuntime();
    for (const auto& [label, verb, event, owner] :
         {std::tuple{"upper-case event", std::string("e"), std::string("Evt"), std::string("o")},
          {"verb of 97", std::string(97, 'v'), std::string("e"), std::string("o")},
          {"double dot verb", std::string("a..b"), std::string("e"), std::string("o")},
          {"owner of 161", std::string("e"), std::string("e"), std::string(161, 'o')},
          {"owner with a line feed", std::string("e"), std::string("e"), std::string("a\nb")}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(
            (void)runtime.appendPermissionEvent(verb, event, "flow-1", "user", owner, "t", {}, {}, std::nullopt),
            LedgerFailure::invalidVerbEvent);
    }
    EXPECT_NO_THROW((void)runtime.appendPermissionEvent(std::string(96, 'v'), "e", "flow-1", "user",
                                                        std::string(160, 'o'), "t", {}, {}, std::nullopt));
    EXPECT_THROW_CASE((void)runtime.permissionEvents("Bad"), LedgerFailure::invalidVerbEvent);
}

// The verb rule agrees with its pattern on a range of texts.
TEST_F(VerbLedgerTest, VerbRuleMatchesItsPattern) {
    for (const std::string verb : {"a", "bridge.permission", "a-b_c.d9", "a1", "9a", "A", "a.", "a..b", "a.-b", "-a",
                                   "a_", "ab__c", "a b", "é", "", "bridge.permission.x-y"}) {
        SCOPED_TRACE(verb);
        const bool pattern =
            matchesAnchored("^[a-z][a-z0-9]*(?:[._-][a-z0-9]+)*$", verb) && verb.find("..") == std::string::npos;
        EXPECT_EQ(NativeBridgeContractRuntime::validVerb(verb), pattern);
    }
}

// A ledger breaking any rule fails every read and append that reaches it; a cut line fails with
// the JSON reader's own error.
TEST_F(VerbLedgerTest, DamagedLedgersAreRefused) {
    const auto base = appendEvent("base", "b1");
    const auto child = appendEvent("child", "c1", "flow-1", {ledgerLink(base)});
    const std::string baseLine = ledgerLine(base);
    const std::string childLine = ledgerLine(child);
    auto extra = base.encode();
    extra["extra"] = 1;
    auto edited = base;
    edited.owner_id = "Someone Else";
    for (const auto& [label, verb, content] :
         {std::tuple{"extra key", std::string("base"), PlatformJSON::compactSorted(extra) + "\n"},
          {"blank line", std::string("base"), baseLine + " \t\n"},
          {"repeated event id", std::string("base"), baseLine + baseLine},
          {"edited ancestor", std::string("base"), ledgerLine(edited)}}) {
        SCOPED_TRACE(label);
        test::writeFile(ledgerFile(verb), content);
        EXPECT_THROW_CASE((void)ledgerRuntime().permissionEvents(verb), LedgerFailure::storedReceiptInvalid);
        EXPECT_THROW_CASE((void)ledgerRuntime().permissionEvents("child"), LedgerFailure::storedReceiptInvalid);
        EXPECT_THROW_CASE((void)appendEvent("child", "c2"), LedgerFailure::storedReceiptInvalid);
        EXPECT_EQ(test::readFile(ledgerFile("child")), childLine);
        test::writeFile(ledgerFile("base"), baseLine);
    }
    test::writeFile(ledgerFile("base"), baseLine.substr(0, 40) + "\n");
    EXPECT_THROW_CASE((void)ledgerRuntime().permissionEvents("base"), JSONDecodingError::dataCorrupted);
    // A line nested far deeper than any record is the reader's error too, not a crash.
    test::writeFile(ledgerFile("base"), std::string(100000, '[') + std::string(100000, ']') + "\n");
    EXPECT_THROW_CASE((void)ledgerRuntime().permissionEvents("base"), JSONDecodingError::dataCorrupted);
}

// A last line that lost its line feed (or ends in a carriage return only) is read as a record;
// the next append writes the line feed first and keeps the stored bytes, and all four verify.
TEST_F(VerbLedgerTest, LastLineWithoutLineFeed) {
    for (const auto& [label, ending] :
         {std::pair<std::string, std::string>{"line feed", "\n"}, {"none", ""}, {"carriage return", "\r"}}) {
        SCOPED_TRACE(label);
        test::removeTree(ledgerData());
        const auto first = appendEvent("ending", "e1");
        const auto second = appendEvent("ending", "e2");
        const auto third = appendEvent("ending", "e3");
        std::string stored = test::readFile(ledgerFile("ending"));
        stored.pop_back();
        stored += ending;
        test::writeFile(ledgerFile("ending"), stored);
        EXPECT_EQ(ledgerRuntime().permissionEvents("ending").size(), 3u);

        const auto fourth = appendEvent("ending", "e4");
        EXPECT_EQ(test::readFile(ledgerFile("ending")), stored + (ending == "\n" ? "" : "\n") + ledgerLine(fourth));
        EXPECT_EQ(ledgerRuntime().permissionEvents("ending"), (std::vector<LedgerEvent>{first, second, third, fourth}));
        EXPECT_EQ(appendEvent("ending", "e3"), third);
    }
}

// The reader's bound is the writer's: a ledger of exactly 64 MiB is written and reads back;
// an append past it is refused with durabilityFailure and the ledger stays byte for byte.
TEST_F(VerbLedgerTest, SizeBoundForReaderAndWriter) {
    const auto padded = [](std::size_t bytes) {
        return NativeCanonicalJSON::Object{{"pad", NativeCanonicalJSON::string(std::string(bytes, 'x'))}};
    };
    const auto lineSize = [&](const std::string& event, std::size_t bytes) {
        LedgerEvent record = ledgerSealed("bound", event, {});
        record.payload = padded(bytes);
        return ledgerLine(record).size();
    };
    const std::size_t room = NativeBridgeContractRuntime::maximumFileBytes - lineSize("e2", 0);
    const auto small = appendEvent("bound", "e1");
    const std::size_t fill = room - ledgerLine(small).size();

    // One byte too many: refused, nothing changes.
    const std::string before = test::readFile(ledgerFile("bound"));
    EXPECT_THROW_CASE((void)appendEvent("bound", "e2", "flow-1", {}, "2026-03-01T09:30:00Z", padded(fill + 1)),
                      LedgerFailure::durabilityFailure);
    EXPECT_EQ(test::readFile(ledgerFile("bound")), before);
    EXPECT_THROW_CASE((void)appendEvent("fresh", "e1", "flow-1", {}, "2026-03-01T09:30:00Z",
                                        padded(NativeBridgeContractRuntime::maximumFileBytes)),
                      LedgerFailure::durabilityFailure);
    EXPECT_FALSE(fs::exists(ledgerFile("fresh")));

    // Exactly at the bound: written, and read back.
    const auto full = appendEvent("bound", "e2", "flow-1", {}, "2026-03-01T09:30:00Z", padded(fill));
    EXPECT_EQ(fs::file_size(ledgerFile("bound")), NativeBridgeContractRuntime::maximumFileBytes);
    EXPECT_EQ(ledgerRuntime().permissionEvents("bound"), (std::vector<LedgerEvent>{small, full}));
    const std::string atBound = test::readFile(ledgerFile("bound"));
    EXPECT_THROW_CASE((void)appendEvent("bound", "e3"), LedgerFailure::durabilityFailure);
    EXPECT_EQ(test::readFile(ledgerFile("bound")), atBound);
}

// A lock file that is a folder or a link, or a ledger that is a link, is refused.
TEST_F(VerbLedgerTest, UnsafeLockFilesAndLedgers) {
    (void)appendEvent("fine", "e1");
    test::makeDirectory(ledgerFolder() / "folder.jsonl.lock");
    EXPECT_THROW_CASE((void)ledgerRuntime().permissionEvents("folder"), LedgerFailure::unsafeFilesystem);
    fs::create_symlink(ledgerFolder() / "fine.jsonl.lock", ledgerFolder() / "linked.jsonl.lock");
    EXPECT_THROW_CASE((void)appendEvent("linked", "e1"), LedgerFailure::unsafeFilesystem);
    fs::create_symlink(ledgerFile("fine"), ledgerFile("alias"));
    EXPECT_THROW_CASE((void)ledgerRuntime().permissionEvents("alias"), LedgerFailure::unsafeFilesystem);
}

// A lock file held by another process makes an append fail at the deadline, with the wait's
// clock and pause injected: about 500 pauses of 10 ms.
TEST_F(VerbLedgerTest, HeldLockTimesOut) {
    (void)appendEvent("held", "e1");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open((ledgerFolder() / "held.jsonl.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto now = std::chrono::steady_clock::time_point{};
    int pauses = 0;
    FileLock::Pacing pacing{[&] { return now; },
                            [&](std::chrono::milliseconds step) {
                                ++pauses;
                                now += step;
                            }};
    const std::string before = test::readFile(ledgerFile("held"));
    EXPECT_THROW_CASE((void)ledgerRuntime(pacing).appendPermissionEvent("held", "e2", "flow-1", "user", "u", "t", {},
                                                                        {}, std::nullopt),
                      LedgerFailure::durabilityFailure);
    EXPECT_EQ(pauses, 500);
    EXPECT_EQ(test::readFile(ledgerFile("held")), before);
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_NO_THROW((void)appendEvent("held", "e2"));
}

// A ledger that is a hard link to an outside file, another user's, 3 GiB or a FIFO is refused
// with the store's own error by reads and appends, and the planted file stays as it was.
TEST_F(VerbLedgerTest, PlantedLedgersAreRefused) {
    (void)appendEvent("planted", "e1");
    const std::string valid = test::readFile(ledgerFile("planted"));
    for (const test::PlantRow& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const fs::path watched = test::plant(row.plant, ledgerFile("planted"), sandbox.work(), valid);
        const test::FileSnapshot before = test::snapshotOf(watched);
        const LedgerFailure expected =
            row.plant == test::Plant::sparse3GiB ? LedgerFailure::durabilityFailure : LedgerFailure::unsafeFilesystem;
        EXPECT_THROW_CASE((void)ledgerRuntime().permissionEvents("planted"), expected);
        EXPECT_THROW_CASE((void)appendEvent("planted", "e2"), expected);
        EXPECT_EQ(test::snapshotOf(watched), before);
        fs::remove(ledgerFile("planted"));
    }
}

// One runtime remembers what it verified and still sees every change: lines another writer
// added are verified, a bad line added, an ancestor rewritten or a line edited in place (its
// times put back) fails every read that reaches it, and the restored ledgers read again.
TEST_F(VerbLedgerTest, RememberedLedgersSeeEveryChange) {
    const NativeBridgeContractRuntime runtime = ledgerRuntime();
    const auto append = [&](const std::string& verb, const std::string& event, std::vector<LedgerPredecessor> links) {
        return runtime.appendPermissionEvent(verb, event, "flow-1", "user", "Local User", "permission.grant", {},
                                             std::move(links), "2026-03-01T09:30:00Z");
    };
    const auto base = append("base", "b1", {});
    const auto child = append("child", "c1", {ledgerLink(base)});
    EXPECT_EQ(runtime.permissionEvents("child"), std::vector<LedgerEvent>{child});
    const std::string baseBytes = test::readFile(ledgerFile("base"));

    const auto other = appendEvent("base", "b2");
    EXPECT_EQ(runtime.permissionEvents("base"), (std::vector<LedgerEvent>{base, other}));
    const std::string grown = test::readFile(ledgerFile("base"));

    auto edited = base;
    edited.owner_id = "Someone Else";
    for (const auto& [label, content] : {std::pair<std::string, std::string>{"a blank line added", grown + " \n"},
                                         {"a second record of one id added", grown + ledgerLine(other)},
                                         {"the ancestor rewritten", ledgerLine(edited) + ledgerLine(other)}}) {
        SCOPED_TRACE(label);
        test::writeFile(ledgerFile("base"), content);
        EXPECT_THROW_CASE((void)runtime.permissionEvents("base"), LedgerFailure::storedReceiptInvalid);
        EXPECT_THROW_CASE((void)runtime.permissionEvents("child"), LedgerFailure::storedReceiptInvalid);
        EXPECT_THROW_CASE((void)append("child", "c2", {}), LedgerFailure::storedReceiptInvalid);
        test::writeFile(ledgerFile("base"), grown);
        EXPECT_EQ(runtime.permissionEvents("child"), std::vector<LedgerEvent>{child});
    }
    test::writeFile(ledgerFile("base"), baseBytes);
    EXPECT_EQ(runtime.permissionEvents("base"), std::vector<LedgerEvent>{base});
    // Edited in place, same size, its times put back: the change time tells; nothing is written.
    test::editInPlaceKeepingTimes(ledgerFile("base"), "Local User", "Local Usex");
    const std::string inPlace = test::readFile(ledgerFile("base"));
    EXPECT_THROW_CASE((void)runtime.permissionEvents("base"), LedgerFailure::storedReceiptInvalid);
    EXPECT_THROW_CASE((void)append("base", "b3", {}), LedgerFailure::storedReceiptInvalid);
    EXPECT_EQ(test::readFile(ledgerFile("base")), inPlace);
    test::writeFile(ledgerFile("base"), baseBytes);
    EXPECT_EQ(runtime.permissionEvents("base"), std::vector<LedgerEvent>{base});
    EXPECT_EQ(append("child", "c2", {ledgerLink(base)}).event_id, "c2");
    EXPECT_EQ(ledgerRuntime().permissionEvents("child").size(), 2u);

    // Record 1 edited in place (its times put back), then a record chained on in a copy of the
    // store appended: the ledger grew with its last verified line as it was, but the bytes
    // verified before no longer read the same. The runtime's next read and append fail and
    // nothing is written.
    (void)append("base", "b2", {});
    (void)append("base", "b3", {});
    ASSERT_EQ(runtime.permissionEvents("base").size(), 3u);
    const std::string tampered = test::editFirstRecordThenAppendGrownLine(
        ledgerData(), ledgerFile("base"), "Local User", "Local Usex", [](const fs::path& copy) {
            (void)NativeBridgeContractRuntime(copy, SystemClock::shared())
                .appendPermissionEvent("base", "b4", "flow-1", "user", "Local User", "permission.grant", {}, {},
                                       "2026-03-01T09:30:00Z");
        });
    EXPECT_THROW_CASE((void)runtime.permissionEvents("base"), LedgerFailure::storedReceiptInvalid);
    EXPECT_THROW_CASE((void)append("base", "b5", {}), LedgerFailure::storedReceiptInvalid);
    EXPECT_EQ(test::readFile(ledgerFile("base")), tampered);
}

// Two processes appending 200 events each to one ledger keep all 400, and the chain verifies.
// An append that gives up at the lock's deadline (durabilityFailure, nothing written) is asked
// again, as a caller would.
TEST_F(VerbLedgerTest, TwoProcessesKeepEveryRecord) {
    (void)appendEvent("shared", "seed");
    test::runInChildProcesses(2, [&](int index) {
        const NativeBridgeContractRuntime runtime = ledgerRuntime();
        for (int i = 0; i < 200;) {
            try {
                (void)runtime.appendPermissionEvent("shared", "w" + std::to_string(index) + "-" + std::to_string(i),
                                                    "flow-1", "user", "u", "t", {}, {}, std::nullopt);
                ++i;
            } catch (const Error<LedgerFailure>& error) {
                if (error.code() != LedgerFailure::durabilityFailure) throw;
            }
        }
        return true;
    });
    EXPECT_EQ(ledgerRuntime().permissionEvents("shared").size(), 401u);
}

// A flow chained over 20,000 ledgers of one line each is verified without running out of stack.
TEST_F(VerbLedgerTest, LongAncestryReads) {
    test::makeDirectory(ledgerData());
    test::makeDirectory(ledgerData() / "state");
    test::makeDirectory(ledgerFolder());
    std::vector<LedgerPredecessor> previous;
    LedgerEvent last;
    constexpr int ledgers = 20000;
    for (int i = 0; i < ledgers; ++i) {
        last = ledgerSealed("v" + std::to_string(i), "e" + std::to_string(i), previous);
        std::ofstream(ledgerFile(last.verb_id), std::ios::binary) << ledgerLine(last); // no flush: 20,000 files
        previous = {ledgerLink(last)};
    }
    EXPECT_EQ(ledgerRuntime().permissionEvents(last.verb_id), std::vector<LedgerEvent>{last});
}

// An append that fails at any system call reports a typed error and leaves the old ledger and
// no temporary (unless the new ledger was already in place: a failed folder flush or read-back).
TEST_F(VerbLedgerTest, FailedAppendKeepsTheOldLedger) {
    (void)appendEvent("fault", "e1");
    const std::string before = test::readFile(ledgerFile("fault"));
    test::forEachInjectedFault<LedgerFailure>(
        {LedgerFailure::unsafeFilesystem, LedgerFailure::durabilityFailure}, [&] { (void)appendEvent("fault", "e2"); },
        [&](bool threw) {
            // A failed unlock at the end changes nothing: the lock goes with its closed file.
            const auto records = ledgerRuntime().permissionEvents("fault");
            if (!threw || test::readFile(ledgerFile("fault")) != before) {
                EXPECT_EQ(records.size(), 2u);
            }
            for (const auto& entry : fs::directory_iterator(ledgerFolder())) {
                EXPECT_FALSE(entry.path().filename().native().ends_with(".tmp")) << entry.path();
            }
            test::writeFile(ledgerFile("fault"), before);
        });
    EXPECT_EQ(ledgerRuntime().permissionEvents("fault").size(), 2u);
}

// A writer killed at any system call leaves a ledger that verifies and is a prefix of what the
// appends would have written.
TEST_F(VerbLedgerTest, KilledAppendLeavesAPrefix) {
    std::vector<LedgerEvent> written;
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(ledgerData());
            written = {appendEvent("kill", "e1")};
        },
        [&] { (void)appendEvent("kill", "e2"); },
        [&] {
            const auto records = ledgerRuntime().permissionEvents("kill");
            ASSERT_GE(records.size(), 1u);
            ASSERT_LE(records.size(), 2u);
            EXPECT_EQ(records[0], written[0]);
            if (records.size() == 2) {
                EXPECT_EQ(records[1].event_id, "e2");
            }
            // The next append succeeds and takes away what the killed one left.
            (void)appendEvent("kill", "e3");
            EXPECT_EQ(ledgerRuntime().permissionEvents("kill").size(), records.size() + 1);
            for (const auto& entry : fs::directory_iterator(ledgerFolder())) {
                EXPECT_FALSE(entry.path().filename().native().ends_with(".tmp")) << entry.path();
            }
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
    }
}

} // namespace
} // namespace tavrix
