// The export ledger of the decision packet runtime: files and modes of a first export, the hash
// chain, replays and conflicts, line checks, links, and exports failing or killed at every call.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerTampering.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/decision/DecisionTesting.hpp"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using Failure = NativeDecisionPacketError;

constexpr const char* p1Digest24 = "6909eb0842a059320f2844cb";

class ExportTest : public test::DecisionPacketTest {
  protected:
    fs::path exportPath() const { return exportFolder() / (std::string("packet-") + p1Digest24 + ".json"); }

    std::vector<std::string> receiptLines() const {
        std::vector<std::string> out;
        std::istringstream in(test::readFile(receiptsPath()));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    void writeLines(const std::vector<std::string>& lines) const {
        std::string text;
        for (const auto& line : lines)
            text += line + "\n";
        test::writeFile(receiptsPath(), text);
    }

    // Both the next export and the listing refuse the file as it stands.
    void expectCorrupt() {
        EXPECT_THROW_CASE((void)runtime.exportReceipts(), Failure::corruptLedger);
        EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0009")), Failure::corruptLedger);
    }
};

// A first export makes both folders 0700, the export file and one receipts line without a
// previous digest, and answers from that receipt.
TEST_F(ExportTest, FirstExportWritesFileAndOneLine) {
    const auto response = runtime.request(exportRequest());
    EXPECT_EQ(response.status, "packet_exported_local");
    ASSERT_TRUE(response.packet_export);
    const std::string packetDigest = Runtime::digest({{"packet_name", "p1"}});
    EXPECT_TRUE(packetDigest.starts_with(p1Digest24));
    const std::string handle = std::string("decision-packets/packet-") + p1Digest24 + ".json";
    EXPECT_EQ(response.packet_export->json()["fields"],
              JSON({{"packet_name", "p1"},
                    {"safe_relative_handle", handle},
                    {"packet_digest", packetDigest},
                    {"receipt_id", std::string("decision-packet-receipt-") + p1Digest24},
                    {"recorded_before_response", true},
                    {"claim_boundary", "local export receipt only; no collector push or external effect is proven"}}));

    EXPECT_EQ(test::fileMode(ledgerFolder()), 0700u);
    EXPECT_EQ(test::fileMode(exportFolder()), 0700u);
    EXPECT_EQ(test::fileMode(exportPath()), 0600u);
    EXPECT_EQ(test::fileMode(receiptsPath()), 0600u);
    EXPECT_EQ(
        test::readFile(exportPath()),
        R"({"claim_boundary":"local export only; no collector push or external effect is proven","packet_digest":")" +
            packetDigest + R"(","safe_relative_handle":")" + handle +
            R"(","schema":"tavrix.native_decision_packet_export.v1"})");

    const auto lines = receiptLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("previous_record_digest"), std::string::npos);
    const JSON line = JSON::parse(lines[0]);
    EXPECT_EQ(line["schema"], "tavrix.native_decision_packet_receipt.v1");
    EXPECT_EQ(line["receipt"]["receipt_id"], std::string("decision-packet-receipt-") + p1Digest24);
    EXPECT_EQ(line["request_digest"], response.request_digest);
    EXPECT_EQ(line["idempotency_key"], "export-key-0001");
    EXPECT_EQ(line["correlation_id"], "corr-1");
    // The line is the canonical form of the record, and its digest is over that form with "".
    EXPECT_EQ(lines[0], PlatformJSON::compactSorted(line));
    JSON unsigned_ = line;
    unsigned_["record_digest"] = "";
    EXPECT_EQ(line["record_digest"], Runtime::digest(unsigned_));

    EXPECT_EQ(runtime.exportReceipts(), (std::vector<NativeDecisionPacketExportReceipt>{
                                            {std::string("decision-packet-receipt-") + p1Digest24,
                                             "vector_language.packet_export", response.request_digest, handle, true}}));
    EXPECT_EQ(test::namesIn(ledgerFolder()), (std::set<std::string>{"decision-packets", "receipts.jsonl"}));
}

// A second key chains to the first line; the same packet shares its file, handle and receipt id.
TEST_F(ExportTest, SecondKeyChainsToTheFirstLine) {
    (void)runtime.request(exportRequest());
    (void)runtime.request(exportRequest("export-key-0002"));
    (void)runtime.request(exportRequest("export-key-0003", "corr-3", "p2"));
    const auto lines = receiptLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(JSON::parse(lines[1])["previous_record_digest"], JSON::parse(lines[0])["record_digest"]);
    EXPECT_EQ(JSON::parse(lines[2])["previous_record_digest"], JSON::parse(lines[1])["record_digest"]);
    const auto receipts = runtime.exportReceipts();
    ASSERT_EQ(receipts.size(), 3u);
    EXPECT_EQ(receipts[0].receipt_id, receipts[1].receipt_id);
    EXPECT_EQ(receipts[0].safe_relative_handle, receipts[1].safe_relative_handle);
    EXPECT_NE(receipts[0].request_digest, receipts[1].request_digest);
    EXPECT_NE(receipts[2].receipt_id, receipts[0].receipt_id);
    EXPECT_EQ(test::namesIn(exportFolder()).size(), 2u);
}

// The same request again answers the same receipt and writes nothing; the same key with another
// request is refused.
TEST_F(ExportTest, ReplayAndConflict) {
    const auto first = runtime.request(exportRequest());
    const std::string receipts = test::readFile(receiptsPath());
    const std::string exported = test::readFile(exportPath());
    test::setFileTimes(receiptsPath(), 1000);
    EXPECT_EQ(runtime.request(exportRequest()), first);
    EXPECT_EQ(test::readFile(receiptsPath()), receipts);
    EXPECT_EQ(test::readFile(exportPath()), exported);
    struct stat st {};
    ASSERT_EQ(::stat(receiptsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000); // not rewritten

    EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0001", "corr-2")), Failure::idempotencyConflict);
    EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0001", "corr-1", "p2")),
                      Failure::idempotencyConflict);
    EXPECT_EQ(test::readFile(receiptsPath()), receipts);
}

// Any change to a line, a lost first line, a first line given a previous digest or an upper-case
// digest breaks the chain for exports and listings alike; blank lines and unknown keys do not.
TEST_F(ExportTest, LineChecks) {
    (void)runtime.request(exportRequest());
    (void)runtime.request(exportRequest("export-key-0002"));
    const auto lines = receiptLines();
    const auto changed = [&](std::size_t index, const std::function<void(JSON&)>& edit) {
        std::vector<std::string> out = lines;
        JSON record = JSON::parse(out[index]);
        edit(record);
        out[index] = PlatformJSON::compactSorted(record);
        return out;
    };
    std::string oneCharacter = lines[0];
    oneCharacter[oneCharacter.find("corr-1")] = 'k';
    const std::pair<const char*, std::vector<std::string>> corrupt[] = {
        {"a changed character", {oneCharacter, lines[1]}},
        {"the first line deleted", {lines[1]}},
        {"a previous digest on the first line",
         changed(0, [](JSON& r) { r["previous_record_digest"] = std::string(64, 'a'); })},
        {"an upper-case request digest", changed(1,
                                                 [](JSON& r) {
                                                     std::string digest = r["request_digest"];
                                                     for (auto& c : digest)
                                                         c = static_cast<char>(
                                                             std::toupper(static_cast<unsigned char>(c)));
                                                     r["request_digest"] = digest;
                                                 })},
        {"a torn line", {lines[0], lines[1].substr(0, 40)}},
        {"another schema", changed(0, [](JSON& r) { r["schema"] = "tavrix.native_decision_packet_receipt.v2"; })},
        {"a missing key", changed(0, [](JSON& r) { r.erase("correlation_id"); })},
    };
    for (const auto& [label, content] : corrupt) {
        SCOPED_TRACE(label);
        writeLines(content);
        expectCorrupt();
    }

    writeLines(changed(0, [](JSON& r) { r["note"] = "kept"; }));
    EXPECT_EQ(runtime.exportReceipts().size(), 2u);
    test::writeFile(receiptsPath(), lines[0] + "\n\n\r\n" + lines[1] + "\n");
    EXPECT_EQ(runtime.exportReceipts().size(), 2u);
    // A file left without its final line feed still gets the next record on a line of its own.
    test::writeFile(receiptsPath(), lines[0] + "\n" + lines[1]);
    (void)runtime.request(exportRequest("export-key-0003"));
    EXPECT_EQ(runtime.exportReceipts().size(), 3u);
}

// Listing with no receipts file answers nothing and creates nothing.
TEST_F(ExportTest, ListingWithoutAFileCreatesNothing) {
    EXPECT_TRUE(runtime.exportReceipts().empty());
    EXPECT_FALSE(fs::exists(root));
    test::makeDirectory(ledgerFolder());
    EXPECT_TRUE(runtime.exportReceipts().empty());
    EXPECT_EQ(test::namesIn(ledgerFolder()), std::set<std::string>{});
}

// Links at either file or either folder, and a file where a folder belongs, are unsafe; what is
// there stays as it was.
TEST_F(ExportTest, LinksAndNonFoldersAreUnsafe) {
    const fs::path outside = sandbox.work() / "outside";
    test::writeFile(outside, "outside");
    test::makeDirectory(sandbox.work() / "outside-folder");
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"receipts file",
         [&] {
             (void)runtime.request(exportRequest());
             fs::remove(receiptsPath());
             fs::create_symlink(outside, receiptsPath());
         }},
        {"export file",
         [&] {
             (void)runtime.request(exportRequest());
             fs::remove(receiptsPath());
             fs::remove(exportPath());
             fs::create_symlink(outside, exportPath());
         }},
        {"ledger folder",
         [&] {
             test::makeDirectory(root);
             fs::create_symlink(sandbox.work() / "outside-folder", ledgerFolder());
         }},
        {"root",
         [&] {
             test::makeDirectory(root.parent_path());
             fs::create_symlink(sandbox.work() / "outside-folder", root);
         }},
        {"export folder a file",
         [&] {
             test::makeDirectory(ledgerFolder());
             test::writeFile(exportFolder(), "not a folder");
         }},
    };
    for (const auto& [label, plant] : rows) {
        SCOPED_TRACE(label);
        test::removeTree(root);
        plant();
        EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0007")), Failure::unsafeFilesystem);
        EXPECT_EQ(test::readFile(outside), "outside");
        EXPECT_EQ(test::namesIn(sandbox.work() / "outside-folder"), std::set<std::string>{});
        test::removeTree(root);
    }
}

// An export failing at any one of its system calls reports an error and leaves every file whole:
// the receipts file holds the old lines or the old lines and the new one, no temporary remains,
// and the export then goes through. Only a failure while tidying old temporaries, which is best
// effort, lets the export complete.
TEST_F(ExportTest, FailingExportLeavesFilesWhole) {
    (void)runtime.request(exportRequest());
    const std::string before = test::readFile(receiptsPath());
    const std::string exported = test::readFile(exportPath());
    test::forEachInjectedFault<test::DecisionFault>(
        {test::DecisionFault::unsafeFilesystem, test::DecisionFault::durabilityFailure,
         test::DecisionFault::corruptLedger, test::DecisionFault::passedOn},
        [&] {
            test::reportingFaults([&] { (void)runtime.request(exportRequest("export-key-0002", "corr-2", "p2")); });
        },
        [&](bool threw) {
            const std::string after = test::readFile(receiptsPath());
            EXPECT_TRUE(after == before || (after.starts_with(before) && after.size() > before.size())) << after;
            if (!threw) {
                EXPECT_NE(after, before);
            }
            EXPECT_EQ(test::readFile(exportPath()), exported);
            EXPECT_EQ(test::temporariesUnder(ledgerFolder()), std::set<std::string>{});
            const auto listed = runtime.exportReceipts();
            EXPECT_GE(listed.size(), 1u);
            test::writeFile(receiptsPath(), before);
        });
    EXPECT_EQ(runtime.exportReceipts().size(), 2u);
}

// An export killed before any one of its system calls leaves a chain that verifies and is a
// prefix of what the export would have written; the next export tidies what it left.
TEST_F(ExportTest, KilledExportLeavesAVerifiedPrefix) {
    if (test::leftOutWithoutFaultHook()) return;
    (void)runtime.request(exportRequest());
    (void)runtime.request(exportRequest("export-key-0002"));
    const std::string before = test::readFile(receiptsPath());
    const auto reset = [&] {
        test::removeTree(exportFolder());
        test::writeFile(receiptsPath(), before);
        for (const auto& name : test::temporariesUnder(ledgerFolder()))
            fs::remove(ledgerFolder() / name);
    };
    reset();
    (void)runtime.request(exportRequest("export-key-0003", "corr-3", "p3"));
    const auto full = runtime.exportReceipts();
    ASSERT_EQ(full.size(), 3u);

    std::size_t keptOld = 0;
    const int kills = test::forEachKilledCall(
        reset, [&] { (void)runtime.request(exportRequest("export-key-0003", "corr-3", "p3")); },
        [&] {
            const auto listed = runtime.exportReceipts();
            ASSERT_GE(listed.size(), 2u);
            ASSERT_LE(listed.size(), full.size());
            EXPECT_TRUE(std::equal(listed.begin(), listed.end(), full.begin()));
            keptOld += listed.size() == 2 ? 1 : 0;
            // The same export sent again completes, and leaves no temporary behind.
            (void)runtime.request(exportRequest("export-key-0003", "corr-3", "p3"));
            EXPECT_EQ(runtime.exportReceipts(), full);
            EXPECT_EQ(test::temporariesUnder(ledgerFolder()), std::set<std::string>{});
        });
    EXPECT_GT(kills, 5);
    EXPECT_GT(keptOld, 3u);
    EXPECT_LT(keptOld, static_cast<std::size_t>(kills));
}

// An object that has checked the file checks the lines added since by anyone else: it answers
// their keys, chains after them, and refuses a line that breaks the chain, as a new object does,
// and a line edited in place with the file's times put back.
TEST_F(ExportTest, LinesAddedSinceAreChecked) {
    (void)runtime.request(exportRequest());
    Runtime other{root};
    const auto added = other.request(exportRequest("export-key-0002", "corr-2", "p2"));
    EXPECT_EQ(runtime.request(exportRequest("export-key-0002", "corr-2", "p2")), added);
    EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0002")), Failure::idempotencyConflict);
    (void)runtime.request(exportRequest("export-key-0003"));
    const auto lines = receiptLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(JSON::parse(lines[2])["previous_record_digest"], JSON::parse(lines[1])["record_digest"]);
    EXPECT_EQ(runtime.exportReceipts().size(), 3u);

    // A copy of the first line at the end: it names no previous record.
    std::string grown = test::readFile(receiptsPath());
    test::writeFile(receiptsPath(), grown + lines[0] + "\n");
    EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0004")), Failure::corruptLedger);
    EXPECT_THROW_CASE((void)Runtime{root}.request(exportRequest("export-key-0004")), Failure::corruptLedger);
    test::writeFile(receiptsPath(), grown);
    (void)runtime.request(exportRequest("export-key-0004"));
    EXPECT_EQ(runtime.exportReceipts().size(), 4u);

    // A line edited in place, same size, its times put back: the change time tells; the object
    // that checked the file refuses its next export and writes nothing.
    test::editInPlaceKeepingTimes(receiptsPath(), "export-key-0002", "export-key-0009");
    const std::string inPlace = test::readFile(receiptsPath());
    EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0005")), Failure::corruptLedger);
    EXPECT_THROW_CASE((void)runtime.exportReceipts(), Failure::corruptLedger);
    EXPECT_EQ(test::readFile(receiptsPath()), inPlace);

    // Checked and remembered, then record 1 edited in place (its times put back) and a line
    // chained on in a copy of the folder appended: the file grew with its last checked line as it
    // was, but the bytes checked before no longer read the same. The object refuses a replay (a
    // look-up of a key it checked) and a new export, and writes nothing.
    test::removeTree(root);
    (void)runtime.request(exportRequest("export-key-0001"));
    (void)runtime.request(exportRequest("export-key-0002", "corr-2", "p2"));
    (void)runtime.request(exportRequest("export-key-0003"));
    const std::string tampered = test::editFirstRecordThenAppendGrownLine(
        root, receiptsPath(), "export-key-0001", "export-key-0008",
        [](const fs::path& copy) { (void)Runtime{copy}.request(exportRequest("export-key-0004")); });
    EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0002", "corr-2", "p2")), Failure::corruptLedger);
    EXPECT_THROW_CASE((void)runtime.request(exportRequest("export-key-0005")), Failure::corruptLedger);
    EXPECT_EQ(test::readFile(receiptsPath()), tampered);
}

// Two objects on one folder take turns: every export of both ends up on one unbroken chain.
TEST_F(ExportTest, TwoObjectsKeepOneChain) {
    Runtime other{root};
    std::thread a([&] {
        for (int i = 0; i < 20; ++i)
            (void)runtime.request(exportRequest("key-a-" + std::to_string(100 + i)));
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i)
            (void)other.request(exportRequest("key-b-" + std::to_string(100 + i)));
    });
    a.join();
    b.join();
    EXPECT_EQ(runtime.exportReceipts().size(), 40u);
}

} // namespace
} // namespace tavrix
