// The decision provenance ledger: the close receipt, listing and its line checks, receipt
// validity, refused texts, links, a last line without its break, the writers' lock and its
// sweep of leftovers, appends failing or killed at every system call, and a ledger moved aside.
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/session/SessionContinuityTesting.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using Failure = NativeSessionContinuityBootstrapError;
using Runtime = NativeSessionContinuityBootstrapRuntime;

class LedgerTest : public test::SessionContinuityTest {
  protected:
    static constexpr const char* corr = "bootstrap:0d6c2a4e-8f51-4b8e-9a77-1c3f5e2d9b10";

    NativeDecisionProvenanceReceipt validReceipt() const {
        NativeDecisionProvenanceReceipt receipt;
        receipt.record_id = "provenance-1";
        receipt.session_id = "session-1";
        receipt.correlation_id = corr;
        receipt.payload_digest = std::string(64, 'a');
        receipt.decision_summary.selected_action = "close";
        receipt.decision_summary.outcome = "closed";
        return receipt;
    }
};

// Closing writes one compact line without a parent, signed over its summary, and lists back.
TEST_F(LedgerTest, CloseSessionWritesOneLine) {
    EXPECT_EQ(runtime.listReceipts(), std::vector<NativeDecisionProvenanceReceipt>{});
    EXPECT_FALSE(fs::exists(root));

    const auto receipt = runtime.closeSession("session-1", std::nullopt, corr, "closed");
    EXPECT_EQ(receipt.record_id, "provenance-1");
    EXPECT_EQ(receipt.id(), "provenance-1");
    EXPECT_EQ(receipt.event_type, NativeProvenanceEvent::sessionClosed);
    EXPECT_EQ(receipt.payload_digest, "9da5edb0053e390e705591472eafa6d289cc2a46afda41799aa33ec61f452c36");
    EXPECT_EQ(receipt.occurred_at, test::fixedNow);
    const std::string text = test::readFile(ledgerPath());
    EXPECT_EQ(text, PlatformJSON::compactSorted(JSON(receipt)) + "\n");
    EXPECT_EQ(text.find("parent_session_id"), std::string::npos);
    EXPECT_TRUE(text.starts_with(R"({"correlation_id":")")) << text;
    EXPECT_EQ(test::fileMode(ledgerPath()), 0600u);
    EXPECT_EQ(names(), (std::set<std::string>{"decision-provenance-ledger.jsonl", ".session-continuity.lock"}));

    const auto second = runtime.closeSession("session-2", std::string("session-1"), corr, "closed");
    EXPECT_EQ(second.record_id, "provenance-3");
    EXPECT_EQ(runtime.listReceipts(), (std::vector<NativeDecisionProvenanceReceipt>{receipt, second}));
}

// Refused ids, outcomes and texts write nothing, not even the data root.
TEST_F(LedgerTest, RefusedCloseWritesNothing) {
    const std::tuple<const char*, std::string, std::optional<std::string>, std::string, std::string> rows[] = {
        {"session with a space", "a b", std::nullopt, corr, "closed"},
        {"parent with a space", "s", std::string("a b"), corr, "closed"},
        {"empty correlation", "s", std::nullopt, "", "closed"},
        {"outcome with a slash", "s", std::nullopt, corr, "a/b"},
    };
    for (const auto& [label, session, parent, correlation, outcome] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)runtime.closeSession(session, parent, correlation, outcome), Failure::invalidReceipt);
        EXPECT_FALSE(fs::exists(root));
    }
}

// Validity bounds of a receipt: the limit passes, one more fails.
TEST_F(LedgerTest, ReceiptValidityBounds) {
    EXPECT_TRUE(Runtime::valid(validReceipt()));
    using Change = std::function<void(NativeDecisionProvenanceReceipt&)>;
    const std::tuple<const char*, Change, Change> rows[] = {
        {"claim characters", [](auto& r) { r.decision_summary.claim = std::string(279, 'c') + "한"; },
         [](auto& r) { r.decision_summary.claim = std::string(280, 'c') + "한"; }},
        {"uncertainty characters", [](auto& r) { r.decision_summary.uncertainty = std::string(280, 'u'); },
         [](auto& r) { r.decision_summary.uncertainty = std::string(281, 'u'); }},
        {"evidence refs", [](auto& r) { r.evidence_refs.assign(32, "e"); },
         [](auto& r) { r.evidence_refs.assign(33, "e"); }},
        {"summary evidence", [](auto& r) { r.decision_summary.evidence.assign(16, "e"); },
         [](auto& r) { r.decision_summary.evidence.assign(17, "e"); }},
        {"alternatives", [](auto& r) { r.decision_summary.alternatives.assign(8, "a"); },
         [](auto& r) { r.decision_summary.alternatives.assign(9, "a"); }},
        {"constraints", [](auto& r) { r.decision_summary.constraints.assign(16, "c"); },
         [](auto& r) { r.decision_summary.constraints.assign(17, "c"); }},
        {"evidence ref form", [](auto& r) { r.evidence_refs = {"boot-1"}; },
         [](auto& r) { r.evidence_refs = {"boot 1"}; }},
        {"digest form", [](auto& r) { r.payload_digest = std::string(64, 'f'); },
         [](auto& r) { r.payload_digest = std::string(64, 'F'); }},
        {"privacy", [](auto&) {}, [](auto& r) { r.privacy.raw_output_stored = true; }},
        {"record id", [](auto& r) { r.record_id = std::string(128, 'r'); },
         [](auto& r) { r.record_id = std::string(129, 'r'); }},
    };
    for (const auto& [label, atLimit, past] : rows) {
        SCOPED_TRACE(label);
        auto passing = validReceipt();
        atLimit(passing);
        EXPECT_TRUE(Runtime::valid(passing));
        auto failing = validReceipt();
        past(failing);
        EXPECT_FALSE(Runtime::valid(failing));
    }
}

// The listing splits at every line break, skips blank lines and a missing last break, and
// does not recompute the digest; any bad line fails the whole listing.
TEST_F(LedgerTest, ListingChecksEveryLine) {
    const auto first = runtime.closeSession("session-1", std::nullopt, corr, "closed");
    const auto second = runtime.closeSession("session-2", std::nullopt, corr, "closed");
    const std::string a = PlatformJSON::compactSorted(JSON(first));
    const std::string b = PlatformJSON::compactSorted(JSON(second));
    for (const char* separator :
         {"\n", "\r", "\r\n", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\n\n\r\n"}) {
        SCOPED_TRACE(separator);
        test::writeFile(ledgerPath(), "\n" + a + separator + b);
        EXPECT_EQ(runtime.listReceipts(), (std::vector<NativeDecisionProvenanceReceipt>{first, second}));
    }

    JSON edited = JSON(second);
    edited["decision_summary"]["claim"] = "edited after writing";
    test::writeFile(ledgerPath(), a + "\n" + edited.dump() + "\n");
    EXPECT_EQ(runtime.listReceipts().at(1).decision_summary.claim, "edited after writing");

    const auto mutated = [&](auto change) {
        JSON copy = JSON(second);
        change(copy);
        return copy.dump();
    };
    const std::pair<const char*, std::string> bad[] = {
        {"cut last line", a + "\n" + b.substr(0, b.size() - 5) + "\n"},
        {"unknown event", mutated([](JSON& j) { j["event_type"] = "session.reopened"; })},
        {"upper-case digest", mutated([](JSON& j) { j["payload_digest"] = std::string(64, 'A'); })},
        {"true privacy flag", mutated([](JSON& j) { j["privacy"]["credentials_stored"] = true; })},
        {"missing key", mutated([](JSON& j) { j.erase("occurred_at"); })},
        {"bad session id", mutated([](JSON& j) { j["session_id"] = "a b"; })},
        {"not utf-8", a + "\n\xFF\n"},
    };
    for (const auto& [label, text] : bad) {
        SCOPED_TRACE(label);
        test::writeFile(ledgerPath(), text);
        EXPECT_THROW_CASE((void)runtime.listReceipts(), Failure::snapshotCorrupt);
        EXPECT_EQ(test::readFile(ledgerPath()), text);
    }

    // Appending does not check existing lines; the next listing still fails.
    test::writeFile(ledgerPath(), bad[1].second + "\n");
    EXPECT_NO_THROW((void)runtime.closeSession("session-3", std::nullopt, corr, "closed"));
    EXPECT_THROW_CASE((void)runtime.listReceipts(), Failure::snapshotCorrupt);
}

// A text holding a break the listing would split at is refused before anything is written.
TEST_F(LedgerTest, AppendRefusesTextsTheListingWouldSplit) {
    for (const char* breakText : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        SCOPED_TRACE(breakText);
        const Runtime clock(
            root, [breakText] { return std::string("2026") + breakText; }, [] { return std::string("1"); });
        EXPECT_THROW_CASE((void)clock.closeSession("session-1", std::nullopt, corr, "closed"), Failure::invalidReceipt);
        EXPECT_FALSE(fs::exists(root));
    }
    const Runtime controls(
        root, [] { return std::string("a\nb\u00e9"); }, [] { return std::string("1"); });
    (void)controls.closeSession("session-1", std::nullopt, corr, "closed");
    EXPECT_EQ(controls.listReceipts().at(0).occurred_at, "a\nb\u00e9");
}

// A link or a second hard link at the ledger's name is refused by listing and appending alike:
// nothing is read through it, and link and target stay as they were.
TEST_F(LedgerTest, RefusesLinkedLedgers) {
    (void)runtime.closeSession("session-1", std::nullopt, corr, "closed");
    const fs::path outside = sandbox.work() / "elsewhere.jsonl";
    fs::rename(ledgerPath(), outside);
    const std::string target = test::readFile(outside);

    fs::create_symlink(outside, ledgerPath());
    EXPECT_THROW_CASE((void)runtime.listReceipts(), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)runtime.closeSession("session-2", std::nullopt, corr, "closed"), Failure::unsafeFilesystem);
    EXPECT_TRUE(fs::is_symlink(ledgerPath()));
    EXPECT_EQ(fs::read_symlink(ledgerPath()), outside);
    EXPECT_EQ(test::readFile(outside), target);
    EXPECT_EQ(names(), (std::set<std::string>{"decision-provenance-ledger.jsonl", ".session-continuity.lock"}));

    fs::remove(ledgerPath());
    fs::create_hard_link(outside, ledgerPath());
    EXPECT_THROW_CASE((void)runtime.listReceipts(), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)runtime.closeSession("session-2", std::nullopt, corr, "closed"), Failure::unsafeFilesystem);
    EXPECT_EQ(test::readFile(outside), target);

    fs::remove(ledgerPath());
    fs::create_directory(ledgerPath());
    EXPECT_THROW_CASE((void)runtime.listReceipts(), Failure::unsafeFilesystem);
}

// A ledger whose last record lost its line break (or ends in a lone CR) takes the next record
// on a line of its own: every record lists, and later appends go on working. The append adds
// only bytes at the end, never rewriting the ledger.
TEST_F(LedgerTest, AppendAfterAMissingLineBreak) {
    const auto first = runtime.closeSession("session-1", std::nullopt, corr, "closed");
    const std::string line = PlatformJSON::compactSorted(JSON(first));
    for (const std::string ending : {"", "\r", "\r\n", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(ending));
        test::writeFile(ledgerPath(), line + ending);
        const auto second = runtime.closeSession("session-2", std::nullopt, corr, "closed");
        EXPECT_EQ(runtime.listReceipts(), (std::vector<NativeDecisionProvenanceReceipt>{first, second}));
        const auto third = runtime.closeSession("session-3", std::nullopt, corr, "closed");
        EXPECT_EQ(runtime.listReceipts(), (std::vector<NativeDecisionProvenanceReceipt>{first, second, third}));
        // A line feed is added unless the ledger ends with one (a lone CR becomes CR LF).
        const std::string separator = ending.ends_with('\n') ? ending : ending + "\n";
        EXPECT_EQ(test::readFile(ledgerPath()), line + separator + PlatformJSON::compactSorted(JSON(second)) + "\n" +
                                                    PlatformJSON::compactSorted(JSON(third)) + "\n");
    }
}

// Taking the writers' lock removes what killed writers left: each store's temporary names with an
// upper-case UUID, and with the lower-case UUID earlier versions wrote, regular files only; other
// names (a UUID in mixed case among them), and links under such a name, stay.
TEST_F(LedgerTest, WritersRemoveLeftoverTemporaries) {
    const std::string uuid = "0f8e5d2a-6b1c-4e3f-9a7d-2c4b6e8f0a1b";
    const std::string upper = "0F8E5D2A-6B1C-4E3F-9A7D-2C4B6E8F0A1B";
    fs::create_directories(root);
    const std::vector<std::string> leftovers{
        ".provenance-" + uuid + ".tmp",  ".session-snapshot-" + uuid + ".tmp",  ".session-index-" + uuid + ".tmp",
        ".provenance-" + upper + ".tmp", ".session-snapshot-" + upper + ".tmp", ".session-index-" + upper + ".tmp"};
    for (const auto& name : leftovers)
        test::writeFile(root / name, std::string(4096, 'x'));
    const std::vector<std::string> kept{".provenance-0F8E5D2A-6b1c-4e3f-9a7d-2c4b6e8f0a1b.tmp", ".provenance-12.tmp",
                                        ".other-" + uuid + ".tmp", ".provenance-" + uuid + ".tmpx"};
    for (const auto& name : kept)
        test::writeFile(root / name, "keep");
    const std::string linked = ".provenance-1f8e5d2a-6b1c-4e3f-9a7d-2c4b6e8f0a1b.tmp";
    fs::create_symlink(sandbox.work() / "target", root / linked);

    (void)runtime.closeSession("session-1", std::nullopt, corr, "closed");
    for (const auto& name : leftovers)
        EXPECT_FALSE(fs::exists(root / name)) << name;
    for (const auto& name : kept)
        EXPECT_EQ(test::readFile(root / name), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(root / linked));
    EXPECT_EQ(test::fileMode(root / ".session-continuity.lock"), 0600u);

    test::writeFile(root / leftovers[1], "x");
    (void)runtime.save(snapshotWith({"task-1"}));
    EXPECT_FALSE(fs::exists(root / leftovers[1]));
}

// A writer waits while another process holds the lock, then writes.
TEST_F(LedgerTest, WriterWaitsForTheLock) {
    (void)runtime.closeSession("session-1", std::nullopt, corr, "closed");
    UniqueFd held(::open((root / ".session-continuity.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        (void)runtime.closeSession("session-2", std::nullopt, corr, "closed");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(runtime.listReceipts().size(), 2u);
}

// A close given a wait of its own (the application's quit) gives up once it has passed while
// another writer keeps the lock: writersBusy, the ledger's bytes as they were; with the lock free
// it writes at once.
TEST_F(LedgerTest, CloseWithinItsWaitGivesUpOnAHeldLock) {
    (void)runtime.closeSession("session-1", std::nullopt, corr, "closed");
    const std::string before = test::readFile(ledgerPath());
    UniqueFd held(::open((root / ".session-continuity.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    EXPECT_THROW_CASE(
        (void)runtime.closeSession("session-2", std::nullopt, corr, "closed", std::chrono::milliseconds(20)),
        Failure::writersBusy);
    EXPECT_EQ(test::readFile(ledgerPath()), before);
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
    const auto written = runtime.closeSession("session-2", std::nullopt, corr, "closed", std::chrono::milliseconds(20));
    EXPECT_EQ(runtime.listReceipts().back(), written);
}

// An append failing at any system call reports a typed error (the final unlock aside, which
// comes after the write) and leaves the former ledger or the ledger with the new line, and no
// temporary file.
TEST_F(LedgerTest, AppendFailingAtEachCallKeepsOldOrNew) {
    const auto first = runtime.closeSession("session-1", std::nullopt, corr, "closed");
    const std::string before = test::readFile(ledgerPath());
    test::forEachInjectedFault<Failure>(
        {Failure::unsafeFilesystem, Failure::durabilityFailure, Failure::snapshotCorrupt},
        [&] { (void)runtime.closeSession("session-2", std::nullopt, corr, "closed"); },
        [&](bool threw) {
            const auto listed = runtime.listReceipts();
            ASSERT_FALSE(listed.empty());
            EXPECT_EQ(listed.front(), first);
            EXPECT_LE(listed.size(), 2u);
            // Only the writers' final unlock may fail unreported: the record is written by then.
            if (!threw) {
                EXPECT_EQ(listed.size(), 2u);
            }
            if (listed.size() == 1) {
                EXPECT_EQ(test::readFile(ledgerPath()), before);
            }
            for (const auto& name : names())
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
            test::writeFile(ledgerPath(), before);
        });
    EXPECT_EQ(runtime.listReceipts().size(), 2u);
}

// An append killed before any one of its system calls leaves a ledger that lists and is a prefix
// of what the append would have written: the old records, or the old records and the new one.
TEST_F(LedgerTest, KilledAppendLeavesAListablePrefix) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    (void)runtime.closeSession("session-1", std::nullopt, corr, "closed");
    (void)runtime.closeSession("session-2", std::nullopt, corr, "closed");
    const std::string before = test::readFile(ledgerPath());
    const auto full = [&] {
        test::writeFile(ledgerPath(), before);
        *counter = 10;
        (void)runtime.closeSession("session-3", std::nullopt, corr, "closed");
        return runtime.listReceipts();
    }();
    std::size_t keptOld = 0;
    const int kills = test::forEachKilledCall(
        [&] {
            test::writeFile(ledgerPath(), before);
            *counter = 10;
        },
        [&] { (void)runtime.closeSession("session-3", std::nullopt, corr, "closed"); },
        [&] {
            const auto listed = runtime.listReceipts();
            ASSERT_GE(listed.size(), 2u);
            ASSERT_LE(listed.size(), full.size());
            EXPECT_TRUE(std::equal(listed.begin(), listed.end(), full.begin()));
            keptOld += listed.size() == 2 ? 1 : 0;
            // At most the killed append's own temporary is left, which the next writer removes.
            for (const auto& name : names()) {
                EXPECT_TRUE(name == "decision-provenance-ledger.jsonl" || Runtime::ledgerTemporaries.matches(name) ||
                            name == ".session-continuity.lock")
                    << name;
                if (Runtime::ledgerTemporaries.matches(name)) fs::remove(root / name);
            }
        });
    EXPECT_GT(kills, 5);
    EXPECT_GT(keptOld, 3u);
    EXPECT_LT(keptOld, static_cast<std::size_t>(kills));
}

class LedgerRecoveryTest : public LedgerTest {
  protected:
    static constexpr std::int64_t seconds = 1767225600;
    const std::string ledger = "decision-provenance-ledger.jsonl";
    const std::string moved = ledger + ".corrupt_1767225600";
    const std::string lock = ".session-continuity.lock";

    // An empty data root but for a damaged ledger.
    void damagedLedger() const {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::create_directories(root);
        test::writeFile(ledgerPath(), "receipt\n{broken\n");
    }
};

// Moving the ledger aside renames it to its name + ".corrupt_<seconds>" and starts an empty
// ledger (0600) in its place, which lists as empty and takes the next append; with no root or no
// ledger there is nothing to move, and nothing is created.
TEST_F(LedgerRecoveryTest, MovingTheLedgerAsideStartsAnEmptyOne) {
    EXPECT_EQ(runtime.moveLedgerAside(seconds), std::nullopt);
    EXPECT_FALSE(fs::exists(root));
    fs::create_directories(root);
    EXPECT_EQ(runtime.moveLedgerAside(seconds), std::nullopt);
    EXPECT_TRUE(names().empty());

    damagedLedger();
    EXPECT_EQ(runtime.moveLedgerAside(seconds), moved);
    EXPECT_EQ(names(), (std::set<std::string>{ledger, moved, lock}));
    EXPECT_EQ(test::readFile(root / moved), "receipt\n{broken\n");
    EXPECT_EQ(test::readFile(ledgerPath()), "");
    EXPECT_EQ(test::fileMode(ledgerPath()), 0600u);
    EXPECT_TRUE(runtime.listReceipts().empty());
    const auto closed = runtime.closeSession("session-1", std::nullopt, corr, "closed");
    EXPECT_EQ(runtime.listReceipts(), std::vector<NativeDecisionProvenanceReceipt>{closed});
}

// A second move within the same second would replace the ledger moved first: ledgerMoveFailed,
// naming the moved file and keeping the errno, and both files stay as they are.
TEST_F(LedgerRecoveryTest, ASecondMoveInTheSameSecondIsRefused) {
    damagedLedger();
    ASSERT_EQ(runtime.moveLedgerAside(seconds), moved);
    test::writeFile(ledgerPath(), "second damage\n");
    try {
        (void)runtime.moveLedgerAside(seconds);
        ADD_FAILURE() << "a second move in the same second went through";
    } catch (const Error<Failure>& error) {
        EXPECT_EQ(error.code(), Failure::ledgerMoveFailed);
        EXPECT_EQ(error.message(), moved);
        EXPECT_EQ(error.errorNumber(), EEXIST);
    }
    EXPECT_EQ(test::readFile(root / moved), "receipt\n{broken\n");
    EXPECT_EQ(test::readFile(ledgerPath()), "second damage\n");
    EXPECT_EQ(runtime.moveLedgerAside(seconds + 1), ledger + ".corrupt_1767225601");
}

// A link under the ledger's name is moved as a link: what it points to is never read or written.
TEST_F(LedgerRecoveryTest, ALinkedLedgerIsMovedAsTheLink) {
    fs::create_directories(root);
    test::writeFile(sandbox.work() / "elsewhere", "outside\n");
    fs::create_symlink(sandbox.work() / "elsewhere", ledgerPath());
    EXPECT_EQ(runtime.moveLedgerAside(seconds), moved);
    EXPECT_TRUE(fs::is_symlink(root / moved));
    EXPECT_EQ(test::readFile(sandbox.work() / "elsewhere"), "outside\n");
    EXPECT_EQ(test::readFile(ledgerPath()), "");
}

// Failing at any system call, a move reports a typed error and leaves the damaged bytes under one
// of the two names, beside at most the fresh empty ledger and the lock file: no temporary.
TEST_F(LedgerRecoveryTest, MovingAsideFailingAtEachCallKeepsTheDamagedBytes) {
    damagedLedger();
    test::forEachInjectedFault<Failure>(
        {Failure::unsafeFilesystem, Failure::ledgerMoveFailed, Failure::ledgerReplacementFailed},
        [&] { (void)runtime.moveLedgerAside(seconds); },
        [&](bool threw) {
            const bool movedAway = fs::exists(root / moved);
            EXPECT_EQ(test::readFile(movedAway ? root / moved : ledgerPath()), "receipt\n{broken\n");
            for (const auto& name : names())
                EXPECT_TRUE(name == ledger || name == moved || name == lock) << name;
            // Only the folder's last flush may fail unreported: the empty ledger is in place by then.
            if (!threw) {
                EXPECT_EQ(test::readFile(ledgerPath()), "");
            }
            damagedLedger();
        });
    EXPECT_EQ(test::readFile(root / moved), "receipt\n{broken\n");
    EXPECT_EQ(test::readFile(ledgerPath()), "");
}

// A move killed before any one of its system calls leaves the damaged bytes under one of the two
// names and, at most, its own temporary, which the next writer removes: the ledger then lists
// (empty when it was moved) and takes an append.
TEST_F(LedgerRecoveryTest, KilledMoveAsideLeavesAStateTheNextCallsTake) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    const int kills = test::forEachKilledCall(
        [&] { damagedLedger(); }, [&] { (void)runtime.moveLedgerAside(seconds); },
        [&] {
            const bool movedAway = fs::exists(root / moved);
            EXPECT_EQ(test::readFile(movedAway ? root / moved : ledgerPath()), "receipt\n{broken\n");
            for (const auto& name : names()) {
                EXPECT_TRUE(name == ledger || name == moved || name == lock || Runtime::ledgerTemporaries.matches(name))
                    << name;
            }
            if (!movedAway) return;
            EXPECT_TRUE(runtime.listReceipts().empty());
            (void)runtime.closeSession("session-1", std::nullopt, corr, "closed");
            EXPECT_EQ(runtime.listReceipts().size(), 1u);
            for (const auto& name : names())
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
        });
    EXPECT_GT(kills, 3);
}

} // namespace
} // namespace tavrix
