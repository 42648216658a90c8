// The ledger's write protocol: the lock file, the outside-change check, keys kept from the
// previous file, sorted stable bytes, and what a failing system call leaves behind.
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/KillLoop.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Err = AgentDictionaryError;
using test::readFile;
using test::writeJSON;

class AgentDictionaryLedgerWriteTest : public test::SandboxTest {
  protected:
    void SetUp() override { writeJSON(canonicalPath(), test::standardCanonical()); }
    fs::path canonicalPath() const { return sandbox.work() / "canonical.json"; }
    fs::path folder() const { return sandbox.work() / "a" / "b"; }
    fs::path ledgerPath() const { return folder() / "agent-dictionary-ledger.json"; }
    fs::path lockPath() const { return folder() / "agent-dictionary-ledger.json.lock"; }
    AgentDictionaryStore open() const { return AgentDictionaryStore(canonicalPath(), ledgerPath()); }
};

// Of two stores that read the same ledger, the second writer is refused and the file keeps the
// first one's change; a store that saw no file is refused once another writer made it.
TEST_F(AgentDictionaryLedgerWriteTest, SecondWriterIsRefused) {
    auto first = open();
    auto second = open();
    auto third = open();
    first.persistUndefinedCandidate("one", "s");
    const std::string bytes = readFile(ledgerPath());
    EXPECT_THROW_MESSAGE(second.persistUndefinedCandidate("two", "s"), Err::externalChange,
                         "사전 원장이 읽은 뒤 다른 작성자에 의해 변경되었습니다.");
    EXPECT_EQ(readFile(ledgerPath()), bytes);
    EXPECT_TRUE(second.ledger().candidates.empty());

    second.reload();
    second.persistUndefinedCandidate("two", "s");
    EXPECT_EQ(second.ledger().candidates.size(), 2u);
    EXPECT_THROW_CASE(third.setSemanticDriftDetectionActive(false), Err::externalChange);
    EXPECT_THROW_CASE(first.persistUndefinedCandidate("three", "s"), Err::externalChange);
}

// The folders are made 0700, the lock file 0600 and kept; the ledger is pretty, sorted at every
// level, and the same ledger written twice gives the same bytes.
TEST_F(AgentDictionaryLedgerWriteTest, FileShape) {
    auto store = open();
    store.persistUndefinedCandidate("one", "s");
    EXPECT_EQ(test::fileMode(folder()), 0700u);
    EXPECT_EQ(test::fileMode(lockPath()), 0600u);
    const std::string bytes = readFile(ledgerPath());
    EXPECT_EQ(bytes, PlatformJSON::prettySorted(nlohmann::json::parse(bytes)));
    EXPECT_EQ(store.baselineData(), bytes);
    EXPECT_NE(bytes.find("\"canonical_version\" : \"1.0\""), std::string::npos);

    store.setSemanticDriftDetectionActive(true);
    EXPECT_EQ(readFile(ledgerPath()), bytes);
    EXPECT_TRUE(fs::exists(lockPath()));
    for (const auto& entry : fs::directory_iterator(folder())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

// Keys this version does not know survive at the root and in a changed candidate; removing the
// candidate drops its keys.
TEST_F(AgentDictionaryLedgerWriteTest, UnknownKeysSurvive) {
    auto candidate = test::dictionaryEntry("c1", "kept");
    candidate["status"] = "candidate";
    candidate["reviewer_note"] = "keep me";
    auto ledger = test::ledgerDocument({candidate});
    ledger["future_root"] = {{"a", 1}};
    writeJSON(ledgerPath(), ledger);

    auto store = open();
    store.acceptCandidate("c1");
    auto written = nlohmann::json::parse(readFile(ledgerPath()));
    EXPECT_EQ(written["future_root"], ledger["future_root"]);
    EXPECT_EQ(written["candidates"][0]["reviewer_note"], "keep me");
    EXPECT_EQ(written["candidates"][0]["status"], "accepted");

    store.rejectCandidate("c1");
    store.persistUndefinedCandidate("kept", "s");
    written = nlohmann::json::parse(readFile(ledgerPath()));
    EXPECT_EQ(written["future_root"], ledger["future_root"]);
    EXPECT_FALSE(written["candidates"][0].contains("reviewer_note"));
}

// A lock file with a second link, or a link in its place, refuses every write and leaves the
// ledger and the store as they were.
TEST_F(AgentDictionaryLedgerWriteTest, UnsafeLockFile) {
    auto store = open();
    store.persistUndefinedCandidate("one", "s");
    const std::string bytes = readFile(ledgerPath());
    const auto before = store.ledger();

    ASSERT_EQ(::link(lockPath().c_str(), (folder() / "second-link").c_str()), 0);
    EXPECT_THROW_MESSAGE(store.persistUndefinedCandidate("two", "s"), Err::lockUnavailable,
                         "사전 원장 잠금을 얻지 못했습니다: lock file ownership or regular file mismatch");
    fs::remove(folder() / "second-link");

    fs::remove(lockPath());
    fs::create_symlink(sandbox.work() / "elsewhere.lock", lockPath());
    EXPECT_THROW_CASE(store.persistUndefinedCandidate("two", "s"), Err::lockUnavailable);
    EXPECT_FALSE(fs::exists(sandbox.work() / "elsewhere.lock"));
    EXPECT_EQ(readFile(ledgerPath()), bytes);
    EXPECT_EQ(store.ledger(), before);

    fs::remove(lockPath());
    store.persistUndefinedCandidate("two", "s");
    EXPECT_EQ(test::fileMode(lockPath()), 0600u);
}

// A ledger that became a link or a folder since loading is refused as not an owned regular file.
TEST_F(AgentDictionaryLedgerWriteTest, LedgerReplacedByALink) {
    auto store = open();
    store.persistUndefinedCandidate("one", "s");
    const fs::path target = sandbox.work() / "target.json";
    fs::copy_file(ledgerPath(), target);
    fs::remove(ledgerPath());
    fs::create_symlink(target, ledgerPath());
    EXPECT_THROW_MESSAGE(store.persistUndefinedCandidate("two", "s"), Err::corruptedLedger,
                         "사전 원장을 읽지 못했습니다. 원본은 보존했습니다: ledger is not an owned regular file");
    EXPECT_TRUE(fs::is_symlink(ledgerPath()));
}

// A ledger with a second hard link to an outside file, or another user's ledger, is refused
// when a store loads it and when a store that loaded it writes; the outside file keeps its
// bytes, mode and owner.
TEST_F(AgentDictionaryLedgerWriteTest, LedgerOfAnotherLinkOrOwner) {
    const fs::path outside = sandbox.work() / "outside.json";
    struct Case {
        const char* label;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"second hard link",
         [&] {
             fs::remove(ledgerPath());
             fs::create_hard_link(outside, ledgerPath());
         }},
        {"another owner",
         [&] {
             fs::remove(ledgerPath());
             fs::copy_file(outside, ledgerPath());
             ASSERT_EQ(::chown(ledgerPath().c_str(), 4242, 4242), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string_view(c.label) == "another owner" && test::leftOutUnlessRoot(c.label)) continue;
        fs::remove(ledgerPath());
        fs::remove(outside);
        auto store = open();
        store.persistUndefinedCandidate("one", "s");
        fs::copy_file(ledgerPath(), outside);
        fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
        const std::string bytes = readFile(outside);
        c.plant();

        EXPECT_THROW_MESSAGE(store.persistUndefinedCandidate("two", "s"), Err::corruptedLedger,
                             "사전 원장을 읽지 못했습니다. 원본은 보존했습니다: ledger is not an owned regular file");
        EXPECT_THROW_CASE(open(), Err::corruptedLedger);
        struct stat status {};
        ASSERT_EQ(::stat(outside.c_str(), &status), 0);
        EXPECT_EQ(readFile(outside), bytes);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
}

// With each system call of a write failing in turn, the error is typed, the store's memory is
// unchanged and the file holds the old or the new ledger, never anything else.
TEST_F(AgentDictionaryLedgerWriteTest, FailingSystemCalls) {
    ASSERT_TRUE(fault::available());
    {
        auto seed = open();
        seed.persistUndefinedCandidate("old", "s");
    }
    const std::string oldBytes = readFile(ledgerPath());
    std::string newBytes;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        test::writeFile(ledgerPath(), oldBytes);
        auto store = open();
        const auto before = store.ledger();
        bool threw = false;
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                store.persistUndefinedCandidate("new", "s");
            } catch (const Error<AgentDictionaryError>& error) {
                threw = true;
                EXPECT_TRUE(error.code() == Err::lockUnavailable || error.code() == Err::readbackMismatch ||
                            error.code() == Err::corruptedLedger)
                    << error.what();
            } catch (const Error<AgentDictionaryFileError>&) {
                threw = true;
            }
            fired = fault::fired();
        }
        if (!fired) {
            EXPECT_FALSE(threw);
            EXPECT_EQ(store.ledger().candidates.size(), 2u);
            newBytes = readFile(ledgerPath());
            break;
        }
        if (threw) {
            EXPECT_EQ(store.ledger(), before);
            const std::string now = readFile(ledgerPath());
            if (now != oldBytes) {
                const auto ledger = AgentDictionaryLedger::decode(now);
                EXPECT_EQ(ledger.candidates.size(), 2u);
                EXPECT_EQ(ledger.candidates.at(0).term, "new");
            }
        }
        ASSERT_LT(nth, 200);
    }
    EXPECT_NE(newBytes, oldBytes);
}

// A writer killed at any system call leaves the old ledger or the new one under the name, both
// loadable, and the next write tidies its temporary away.
TEST_F(AgentDictionaryLedgerWriteTest, KilledWriter) {
    {
        auto seed = open();
        seed.persistUndefinedCandidate("old", "s");
    }
    const std::string oldBytes = readFile(ledgerPath());
    const int kills = test::forEachKilledCall([&] { test::writeFile(ledgerPath(), oldBytes); },
                                              [&] {
                                                  auto store = open();
                                                  store.persistUndefinedCandidate("new", "s");
                                              },
                                              [&] {
                                                  const auto store = open();
                                                  const auto count = store.ledger().candidates.size();
                                                  EXPECT_TRUE(count == 1 || count == 2) << count;
                                                  if (count == 2) {
                                                      EXPECT_EQ(store.ledger().candidates[0].term, "new");
                                                  }
                                                  auto writer = open();
                                                  writer.persistUndefinedCandidate("after", "s");
                                                  for (const auto& entry : fs::directory_iterator(folder())) {
                                                      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp"))
                                                          << entry.path();
                                                  }
                                              });
    EXPECT_GT(kills, 5);
}

// A ledger larger than the read bound is refused as unreadable and left as it is.
TEST_F(AgentDictionaryLedgerWriteTest, OversizedLedger) {
    test::makeDirectory(folder().parent_path());
    test::makeDirectory(folder());
    {
        std::ofstream out(ledgerPath(), std::ios::binary);
        out.seekp(static_cast<std::streamoff>(AgentDictionaryLedgerFile::maximumFileBytes));
        out.put('x');
    }
    EXPECT_THROW_CASE(open(), Err::corruptedLedger);
    EXPECT_EQ(fs::file_size(ledgerPath()), AgentDictionaryLedgerFile::maximumFileBytes + 1);
}

} // namespace
} // namespace tavrix
