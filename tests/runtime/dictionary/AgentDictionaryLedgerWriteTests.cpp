// The ledger's write protocol: the lock file, the outside-change check, keys kept from the
// previous file, sorted stable bytes, and what a failing system call leaves behind.
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <algorithm>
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

// A store that wrote the ledger is refused with externalChange when the file changed after its
// write by any other hand, and keeps its memory; the file keeps the other hand's bytes. After a
// reload it writes again.
TEST_F(AgentDictionaryLedgerWriteTest, OutsideWriteBetweenTwoWritesOfOneStore) {
    struct Case {
        const char* label;
        std::function<void()> outside;
    };
    const Case cases[] = {
        {"another store's write", [&] { open().persistUndefinedCandidate("outside", "s"); }},
        {"one byte edited in place",
         [&] {
             std::string bytes = readFile(ledgerPath());
             const auto at = bytes.find("\"first\"");
             ASSERT_NE(at, std::string::npos);
             bytes[at + 1] = 'F';
             std::fstream out(ledgerPath(), std::ios::in | std::ios::out | std::ios::binary);
             out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
         }},
        {"a new file with a blank appended",
         [&] {
             const std::string bytes = readFile(ledgerPath());
             fs::remove(ledgerPath());
             test::writeFile(ledgerPath(), bytes + " ");
         }},
        {"the file removed", [&] { fs::remove(ledgerPath()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(ledgerPath());
        auto store = open();
        store.persistUndefinedCandidate("first", "s");
        const auto ledger = store.ledger();
        const auto baseline = store.baselineData();
        c.outside();
        const bool exists = fs::exists(ledgerPath());
        const std::string outside = exists ? readFile(ledgerPath()) : std::string();

        EXPECT_THROW_CASE(store.persistUndefinedCandidate("second", "s"), Err::externalChange);
        EXPECT_THROW_CASE(store.setSemanticDriftDetectionActive(false), Err::externalChange);
        EXPECT_EQ(store.ledger(), ledger);
        EXPECT_EQ(store.baselineData(), baseline);
        EXPECT_EQ(store.entry("second"), nullptr);
        ASSERT_EQ(fs::exists(ledgerPath()), exists);
        if (exists) {
            EXPECT_EQ(readFile(ledgerPath()), outside);
        }

        if (!exists) continue; // a file gone since it was written reloads to externalChange too
        store.reload();
        store.persistUndefinedCandidate("second", "s");
        EXPECT_EQ(AgentDictionaryLedger::decode(readFile(ledgerPath())), store.ledger());
        EXPECT_EQ(store.ledger().candidates.front().term, "second");
    }
}

// Every write gives the document the protocol describes (the new ledger over the previous file's
// root, unknown keys kept by id), write after write of one store, whatever each changes.
TEST_F(AgentDictionaryLedgerWriteTest, EachWriteGivesTheMergedDocument) {
    auto first = test::dictionaryEntry("c1", "first", {"primero"});
    first["status"] = "candidate";
    first["reviewer_note"] = "keep me";
    auto second = test::dictionaryEntry("c2", "second/slash");
    second["status"] = "candidate";
    second["zz_later"] = {{"nested", {1, 2}}};
    auto ledger = test::ledgerDocument({first, second});
    ledger["aa_first_root"] = "before the candidates";
    ledger["future_root"] = {{"a", 1}};
    writeJSON(ledgerPath(), ledger);

    auto store = open();
    auto changed = store.ledger().candidates.at(1);
    changed.aliases = {"segundo"};
    struct Step {
        const char* label;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"drift flag", [&] { store.setSemanticDriftDetectionActive(false); }},
        {"accept", [&] { store.acceptCandidate("c1"); }},
        {"update", [&] { store.updateEntry(changed); }},
        {"record", [&] { store.persistUndefinedCandidate("third", "s"); }},
        {"reject a canonical entry", [&] { store.rejectCandidate("core.broker"); }},
        {"accept a canonical entry", [&] { store.acceptCandidate("core.agent"); }},
        {"reject that override", [&] { store.rejectCandidate("core.agent"); }},
        {"reject a candidate", [&] { store.rejectCandidate("c1"); }},
        {"drift flag back", [&] { store.setSemanticDriftDetectionActive(true); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        const std::string before = readFile(ledgerPath());
        step.change();
        const std::string bytes = readFile(ledgerPath());
        EXPECT_EQ(bytes, AgentDictionaryLedgerFile::mergedDocument(store.ledger(), before));
        EXPECT_EQ(bytes, PlatformJSON::prettySorted(nlohmann::json::parse(bytes)));
        EXPECT_EQ(store.baselineData(), bytes);
        EXPECT_EQ(AgentDictionaryLedger::decode(bytes), store.ledger());
        // The merged view kept up to date is the one a fresh load builds, and finds every handle.
        const auto fresh = open();
        EXPECT_EQ(fresh.ledger(), store.ledger());
        EXPECT_EQ(store.entries(), fresh.entries());
        for (const auto& entry : fresh.entries()) {
            for (const auto handle : entry.handles()) {
                ASSERT_NE(store.entry(handle), nullptr) << handle;
                EXPECT_EQ(store.entry(handle)->id, entry.id) << handle;
            }
        }
    }
    const auto written = nlohmann::json::parse(readFile(ledgerPath()));
    EXPECT_EQ(written["aa_first_root"], "before the candidates");
    EXPECT_EQ(written["future_root"], ledger["future_root"]);
    EXPECT_EQ(written["candidates"].back()["zz_later"], second["zz_later"]);
    EXPECT_EQ(written["candidates"].back()["aliases"], nlohmann::json({"segundo"}));
}

// A change that breaks a rule against candidates it did not touch (or the canonical entries) is
// refused with the very error the rules give for the whole new ledger, and nothing is written.
TEST_F(AgentDictionaryLedgerWriteTest, AChangeMeetsTheRulesAsAWhole) {
    auto ledger = test::ledgerDocument(
        {test::dictionaryEntry("c1", "first"), test::dictionaryEntry("c2", "second", {"Segundo"})});
    writeJSON(ledgerPath(), ledger);
    auto store = open();
    const std::string bytes = readFile(ledgerPath());
    const auto before = store.ledger();
    const auto withAliases = [&](std::string id, std::vector<std::string> aliases) {
        auto entry = AgentDictionaryEntry::fromJSON(test::dictionaryEntry(id, id + "-term"));
        entry.aliases = std::move(aliases);
        return entry;
    };
    struct Case {
        const char* label;
        AgentDictionaryEntry entry;
    };
    const Case cases[] = {
        {"a handle a later kept candidate has", withAliases("c1", {"ＳＥＧＵＮＤＯ"})},
        {"a handle an earlier kept candidate has", withAliases("c3", {"First"})},
        {"a canonical entry's handle", withAliases("c1", {"Broker"})},
        {"a blank alias", withAliases("c1", {"  "})},
        {"a bound verb not in the document",
         [&] {
             auto entry = withAliases("c1", {});
             entry.boundVerb = "없는동사";
             return entry;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto whole = before.candidates;
        const auto found = std::find_if(whole.begin(), whole.end(), [&](const auto& e) { return e.id == c.entry.id; });
        if (found != whole.end()) {
            *found = c.entry;
        } else {
            whole.insert(whole.begin(), c.entry);
        }
        std::string expected;
        try {
            AgentDictionary::validateCandidates(whole, store.canonical());
        } catch (const Error<AgentDictionaryError>& error) {
            expected = error.what();
        }
        ASSERT_FALSE(expected.empty());
        try {
            store.updateEntry(c.entry);
            ADD_FAILURE() << "written";
        } catch (const Error<AgentDictionaryError>& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
        EXPECT_EQ(readFile(ledgerPath()), bytes);
        EXPECT_EQ(store.ledger(), before);
    }
    // A handle freed by one change is free for the next.
    store.updateEntry(withAliases("c2", {}));
    store.updateEntry(withAliases("c1", {"segundo"}));
    EXPECT_EQ(store.entry("SEGUNDO")->id, "c1");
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
    if (test::leftOutWithoutFaultHook()) return;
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
    if (test::leftOutWithoutFaultHook("its kill loop")) return;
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

// A ledger its own reader would refuse (larger than the read bound) is never written: the write
// is refused before anything is touched, and the store and the file stay as they were.
TEST_F(AgentDictionaryLedgerWriteTest, ALedgerPastTheReadBoundIsNotWritten) {
    auto store = open();
    store.persistUndefinedCandidate("one", "s");
    const std::string bytes = readFile(ledgerPath());
    const auto before = store.ledger();
    auto huge = store.ledger().candidates.front();
    huge.meaning = std::string(AgentDictionaryLedgerFile::maximumFileBytes, 'm');
    EXPECT_THROW(store.updateEntry(huge), Error<AgentDictionaryFileError>);
    EXPECT_EQ(readFile(ledgerPath()), bytes);
    EXPECT_EQ(store.ledger(), before);
    EXPECT_EQ(store.baselineData(), bytes);
    store.setSemanticDriftDetectionActive(false); // the store writes on as before
    EXPECT_FALSE(open().ledger().semanticDriftDetectionActive);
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
