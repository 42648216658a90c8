// Pending-completion journals: naming, modes, write-once, strict reading, listing limits,
// removal of journals a save has made redundant, durability under faults and under a killed writer.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "support/FaultLoop.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace file = NativeStudioSessionFile;
using StoreError = NativeStudioSessionStoreError;
using Record = NativeStudioTaskRecord;
using test::finishedRecord;
using test::namesIn;
using test::readFile;
using test::writeFile;

std::vector<std::string> journalsIn(const fs::path& folder) {
    auto names = namesIn(folder);
    std::erase_if(names,
                  [](const std::string& name) { return !name.starts_with("native-studio-pending-completion-"); });
    return names;
}

class PendingCompletionTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
    fs::path journalOf(const Record& record) const {
        return studio() / NativeStudioSessionStore::completionName(file::encodedRecord(record));
    }
    NativeStudioSessionStore store;
};

// A journal holds exactly the record's bytes, is named after their SHA-256, has mode 0600 and
// is written once: preserving the same record again leaves the file untouched.
TEST_F(PendingCompletionTest, JournalIsNamedByItsDigestAndWrittenOnce) {
    const auto record = finishedRecord("task-0001");
    store.preserveCompletion(record);
    const auto bytes = file::encodedRecord(record);
    const auto journal = studio() / ("native-studio-pending-completion-" + sha256Hex(bytes) + ".json");
    EXPECT_EQ(readFile(journal), bytes);
    EXPECT_EQ(test::fileMode(journal), 0600u);
    EXPECT_TRUE(NativeStudioSessionStore::validCompletionName(journal.filename().string()));

    test::setFileTimes(journal, 1'000'000'000);
    struct stat before {};
    ASSERT_EQ(::stat(journal.c_str(), &before), 0);
    store.preserveCompletion(record);
    struct stat after {};
    ASSERT_EQ(::stat(journal.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(namesIn(studio()),
              (std::vector<std::string>{".native-studio-session.lock", journal.filename().string()}));
    EXPECT_EQ(store.recoverableCompletions(), std::vector<Record>{file::storedForm(record)});
}

// Unfinished or invalid records are refused and nothing is written.
TEST_F(PendingCompletionTest, OnlyFinishedValidRecords) {
    for (const auto& state : {"running", "held"}) {
        SCOPED_TRACE(state);
        auto record = finishedRecord("task-0001");
        record.state = state;
        EXPECT_THROW_CASE(store.preserveCompletion(record), StoreError::invalidRecords);
    }
    auto invalid = finishedRecord("task-0001");
    invalid.state = "observed";
    EXPECT_THROW_CASE(store.preserveCompletion(invalid), StoreError::invalidRecords);
    EXPECT_FALSE(fs::exists(studio()));
    EXPECT_TRUE(store.recoverableCompletions().empty());
}

// A journal that was renamed, reformatted or misnamed breaks every later journal call;
// names without the journal prefix are ignored.
TEST_F(PendingCompletionTest, BrokenJournalsAreCorrupt) {
    const auto record = finishedRecord("task-0001");
    const auto bytes = file::encodedRecord(record);
    const auto pretty = nlohmann::json::parse(bytes).dump(2);
    for (const auto& [label, name, text] : std::vector<std::tuple<const char*, std::string, std::string>>{
             {"renamed", "native-studio-pending-completion-" + sha256Hex("other") + ".json", bytes},
             {"reformatted", "native-studio-pending-completion-" + sha256Hex(pretty) + ".json", pretty},
             {"not 64 hex digits", "native-studio-pending-completion-abc.json", bytes},
             {"upper-case digits", "native-studio-pending-completion-" + std::string(64, 'A') + ".json", bytes},
             {"unfinished", "", file::encodedRecord([&] {
                  auto running = record;
                  running.state = "running";
                  return running;
              }())},
         }) {
        SCOPED_TRACE(label);
        test::removeTree(studio());
        const auto target = name.empty() ? "native-studio-pending-completion-" + sha256Hex(text) + ".json" : name;
        writeFile(studio() / target, text);
        EXPECT_THROW_CASE((void)store.recoverableCompletions(), StoreError::corruptCompletionJournal);
        EXPECT_THROW_CASE(store.preserveCompletion(finishedRecord("task-0002")), StoreError::corruptCompletionJournal);
        EXPECT_TRUE(fs::exists(studio() / target));
    }
    test::removeTree(studio());
    writeFile(studio() / ".native-studio-session.lock", "");
    writeFile(studio() / "notes.txt", "x");
    writeFile(studio() / ".native-studio-pending-completion-ABC.tmp", "partial");
    store.preserveCompletion(record);
    EXPECT_EQ(store.recoverableCompletions().size(), 1u);
}

// Two journals of one task are both returned, ordered by updatedAt, startedAt, then id.
TEST_F(PendingCompletionTest, CompletionsAreSorted) {
    EXPECT_TRUE(store.recoverableCompletions().empty());
    auto late = finishedRecord("task-0001", "second answer");
    late.updatedAt = test::sampleTime(9);
    auto early = finishedRecord("task-0001", "first answer");
    auto sameTimesOtherID = finishedRecord("task-0000", "x");
    for (const auto& record : {late, early, sameTimesOtherID})
        store.preserveCompletion(record);
    const auto listed = store.recoverableCompletions();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "task-0000");
    EXPECT_EQ(listed[1].response, "first answer");
    EXPECT_EQ(listed[2].response, "second answer");
}

// 10,000 journals list; one more name with the prefix is recordLimitExceeded.
TEST_F(PendingCompletionTest, JournalCountLimit) {
    test::makeDirectory(studio());
    for (int i = 0; i < 10'000; ++i) {
        const auto bytes = file::encodedRecord(finishedRecord("task-" + std::to_string(i)));
        // Unsynced: the files only need to be there for this process.
        std::ofstream(studio() / NativeStudioSessionStore::completionName(bytes), std::ios::binary) << bytes;
    }
    EXPECT_EQ(store.recoverableCompletions().size(), 10'000u);
    writeFile(studio() / "native-studio-pending-completion-extra.json", "{}");
    EXPECT_THROW_CASE((void)store.recoverableCompletions(), StoreError::recordLimitExceeded);
    EXPECT_THROW_CASE(store.preserveCompletion(finishedRecord("task-x")), StoreError::recordLimitExceeded);
}

// A successful save removes the journals of the records it saved and of those its list
// replaced (the same task, prompt, provider, context and start, saved no older than the
// journal); a journal newer than the saved record, of another task or of another prompt stays.
TEST_F(PendingCompletionTest, SaveRemovesJournalsOfSavedRecords) {
    const auto first = finishedRecord("task-0001", "first answer");
    const auto second = finishedRecord("task-0001", "second answer");
    const auto other = finishedRecord("task-0002");
    for (const auto& record : {first, second, other})
        store.preserveCompletion(record);
    ASSERT_EQ(journalsIn(studio()).size(), 3u);

    // The earlier answer of the same start and time is one the reader never takes over the saved one.
    (void)store.save({second}, 0, std::nullopt);
    EXPECT_FALSE(fs::exists(journalOf(second)));
    EXPECT_FALSE(fs::exists(journalOf(first)));
    EXPECT_TRUE(fs::exists(journalOf(other)));
    EXPECT_EQ(store.recoverableCompletions(), std::vector<Record>{other});

    // A save that fails (stale revision) removes nothing.
    EXPECT_THROW_CASE((void)store.save({second, other}, 0, std::nullopt), StoreError::staleRevision);
    EXPECT_TRUE(fs::exists(journalOf(other)));
    (void)store.save({second, other}, 1, std::nullopt);
    EXPECT_TRUE(journalsIn(studio()).empty());

    // A run stopped by a quit, journalled unconfirmed, then saved acknowledged later: its journal
    // goes; one newer than the saved record, or of another prompt, stays.
    auto stopped = finishedRecord("task-0003");
    stopped.state = "termination_unconfirmed";
    auto acknowledged = stopped;
    acknowledged.state = "interrupted_acknowledged";
    acknowledged.updatedAt = test::sampleTime(30);
    auto newer = finishedRecord("task-0004", "older saved answer");
    auto newerJournal = newer;
    newerJournal.response = "a later answer";
    newerJournal.updatedAt = test::sampleTime(40);
    auto otherPrompt = finishedRecord("task-0005");
    auto otherPromptJournal = otherPrompt;
    otherPromptJournal.prompt = "another prompt";
    otherPromptJournal.updatedAt = test::sampleTime(0.5);
    for (const auto& record : {stopped, newerJournal, otherPromptJournal})
        store.preserveCompletion(record);
    (void)store.save({second, other, acknowledged, newer, otherPrompt}, 2, std::nullopt);
    EXPECT_FALSE(fs::exists(journalOf(stopped)));
    EXPECT_TRUE(fs::exists(journalOf(newerJournal)));
    EXPECT_TRUE(fs::exists(journalOf(otherPromptJournal)));
}

// A journalled local run under an earlier policy text can still be merged and saved.
TEST_F(PendingCompletionTest, JournalledLocalRunSavesUnderALaterPolicy) {
    const auto local = test::wrappedLocalRecord("task-0001");
    store.preserveCompletion(local);
    NativeStudioSessionStore later(studio(), [] { return std::string("a later policy text"); });
    const auto recovered = later.recoverableCompletions();
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(later.save(recovered, 0, test::oneConversation(recovered)).records, recovered);
    EXPECT_TRUE(journalsIn(studio()).empty());
}

// Every injected system-call failure gives a typed error; afterwards there is either no
// journal or the whole one, never a temporary file, and nothing stays open.
TEST_F(PendingCompletionTest, PreserveFaultsLeaveNoPartialJournal) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    store.preserveCompletion(finishedRecord("task-0000"));
    const auto record = finishedRecord("task-0001");
    const auto journal = journalOf(record);
    const auto descriptors = test::openDescriptorCount();
    test::forEachInjectedFault(
        {StoreError::durabilityFailure, StoreError::unsafeFilesystem, StoreError::corruptCompletionJournal},
        [&] { store.preserveCompletion(record); },
        [&](bool) {
            if (fs::exists(journal)) {
                EXPECT_EQ(readFile(journal), file::encodedRecord(record));
            }
            EXPECT_EQ(journalsIn(studio()).size(), fs::exists(journal) ? 2u : 1u);
            for (const auto& name : namesIn(studio()))
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
            EXPECT_EQ(test::openDescriptorCount(), descriptors);
            if (fs::exists(journal)) fs::remove(journal);
        });
}

// A writer killed at any moment leaves every journal whole: listing never finds a broken one.
// The temporaries killed writers left are gone after the next journal is written.
TEST_F(PendingCompletionTest, KilledWriterLeavesNoBrokenJournal) {
    store.preserveCompletion(finishedRecord("task-seed"));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            NativeStudioSessionStore writer(studio());
            for (int i = 0;; ++i) {
                writer.preserveCompletion(finishedRecord("task-" + std::to_string(round) + "-" + std::to_string(i),
                                                         std::string(200'000, 'r')));
            }
        }
        ::usleep(static_cast<useconds_t>(3'000 + round * 2'500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto listed = store.recoverableCompletions();
        EXPECT_GE(listed.size(), 1u);
    }
    store.preserveCompletion(finishedRecord("task-after"));
    for (const auto& name : namesIn(studio()))
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

} // namespace
} // namespace tavrix
