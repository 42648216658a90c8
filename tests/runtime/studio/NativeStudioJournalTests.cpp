// The session store's two write-once journals, one row each: the pending completions (a finished
// record each) and the run starts (a started run each). What both keep: the name of a record's
// digest, mode 0600, written once; strict reading that never removes or skips a broken file and
// names the journal's own case; the count bound; durability under faults and a killed writer.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace tavrix::NativeStudioJournalTests {
namespace {

namespace fs = std::filesystem;
namespace file = NativeStudioSessionFile;
using StoreError = NativeStudioSessionStoreError;
using Record = NativeStudioTaskRecord;
using test::finishedRecord;
using test::namesIn;
using test::readFile;
using test::writeFile;

// The id of a journal's nth record, in the order both journals list them.
std::string idOf(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "task-%05d", n);
    return id;
}

Record runningRecord(const std::string& id, double startedAt) {
    auto record = finishedRecord(id, "");
    record.state = "running";
    record.startedAt = record.updatedAt = test::sampleTime(startedAt);
    return record;
}

NativeStudioRunStart startOf(const Record& record) { return {record, test::conversation("session-1", {record.id})}; }

// One journal: its names, its own case for a broken file, how the store writes and lists its nth
// record, and the few ways its writer differs.
struct Journal {
    const char* label; // the test's name for its row
    std::string prefix;
    std::string lockFile;
    StoreError broken;
    // The sentence the writer's refusal by a broken record carries, where the writer words its
    // failures.
    std::optional<std::string> brokenSentence;
    // The writer reads every record before it writes (so that any broken one refuses it), rather
    // than only counting and sizing the others.
    bool writerReadsEveryRecord;
    // The writer refuses the record that would pass the count bound.
    bool writerKeepsTheCountBound;
    // Every failure of the writer carries a sentence, and a record in place but not confirmed
    // is its own case.
    bool writerTellsUnconfirmed;
    std::function<std::string(int n)> bytesOf;
    std::function<void(NativeStudioSessionStore&, int n)> preserve;
    // The bytes of each record the store recovers, in its order.
    std::function<std::vector<std::string>(const NativeStudioSessionStore&)> recovered;
    std::function<bool(std::string_view)> validName;
    // Files of a record's name that hold something other than one of its records.
    std::function<std::vector<std::pair<const char*, std::string>>()> wrongContents;
    // What the writer reports when a system call fails with one of `faultErrors`.
    std::vector<StoreError> faultCases;
    std::vector<int> faultErrors;
};

void PrintTo(const Journal& journal, std::ostream* out) { *out << journal.label; }

std::vector<Journal> journals() {
    Journal completions{
        "PendingCompletions",
        "native-studio-pending-completion-",
        ".native-studio-pending-completion.lock",
        StoreError::corruptCompletionJournal,
        "작업 결과 복구 기록을 읽지 못했습니다. 원본을 보존하고 복구 기록을 더 쓰지 않습니다.",
        true,
        false,
        true,
        [](int n) { return file::encodedRecord(finishedRecord(idOf(n))); },
        [](NativeStudioSessionStore& store, int n) { store.preserveCompletion(finishedRecord(idOf(n))); },
        [](const NativeStudioSessionStore& store) {
            std::vector<std::string> bytes;
            for (const auto& record : store.recoverableCompletions())
                bytes.push_back(file::encodedRecord(record));
            return bytes;
        },
        &NativeStudioSessionStore::validCompletionName,
        [] {
            auto running = finishedRecord(idOf(1));
            running.state = "running";
            return std::vector<std::pair<const char*, std::string>>{{"unfinished", file::encodedRecord(running)}};
        },
        {StoreError::durabilityFailure, StoreError::writtenUnconfirmed, StoreError::lockTimeout,
         StoreError::corruptCompletionJournal},
        {EIO, ENOSPC, EDQUOT},
    };
    Journal starts{
        "RunStarts",
        "native-studio-run-start-",
        ".native-studio-run-start.lock",
        StoreError::corruptRunStart,
        "작업 시작 기록을 읽지 못했습니다. 원본을 보존하고 새 실행을 멈췄습니다.",
        false,
        true,
        true,
        [](int n) { return NativeStudioSessionStore::encodedRunStart(startOf(runningRecord(idOf(n), 10 + n))); },
        [](NativeStudioSessionStore& store, int n) { store.preserveStart(startOf(runningRecord(idOf(n), 10 + n))); },
        [](const NativeStudioSessionStore& store) {
            std::vector<std::string> bytes;
            for (const auto& start : store.recoverableStarts())
                bytes.push_back(NativeStudioSessionStore::encodedRunStart(start));
            return bytes;
        },
        &NativeStudioSessionStore::validRunStartName,
        [] {
            const auto start = startOf(runningRecord(idOf(1), 11));
            auto finished = start;
            finished.record.state = "succeeded";
            const auto two = file::encoded(NativeStudioSessionSnapshot{
                0,
                {start.record, runningRecord(idOf(2), 12)},
                NativeStudioConversationState{{test::conversation("session-1", {idOf(1), idOf(2)})}, "session-1"}});
            const auto revised = file::encoded(NativeStudioSessionSnapshot{
                4, {start.record}, NativeStudioConversationState{{start.conversation}, "session-1"}});
            return std::vector<std::pair<const char*, std::string>>{
                {"finished", NativeStudioSessionStore::encodedRunStart(finished)},
                {"two runs", two},
                {"a revision", revised},
                {"a bare record", file::encodedRecord(start.record)},
            };
        },
        {StoreError::durabilityFailure, StoreError::writtenUnconfirmed, StoreError::lockTimeout},
        {EIO, ENOSPC, EDQUOT},
    };
    return {completions, starts};
}

class JournalTest : public test::SandboxTest, public ::testing::WithParamInterface<Journal> {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
    const Journal& journal() const { return GetParam(); }
    std::string nameOf(const std::string& bytes) const { return journal().prefix + sha256Hex(bytes) + ".json"; }
    fs::path pathOf(int n) const { return studio() / nameOf(journal().bytesOf(n)); }
    std::vector<std::string> recordsIn() const {
        auto names = namesIn(studio());
        std::erase_if(names, [this](const std::string& name) { return !name.starts_with(journal().prefix); });
        return names;
    }
    void preserve(int n) { journal().preserve(store, n); }
    std::vector<std::string> recovered() const { return journal().recovered(store); }
    NativeStudioSessionStore store;
};

// A record holds exactly its bytes, is named after their SHA-256, has mode 0600 and is written
// once: the same record again leaves the file untouched.
TEST_P(JournalTest, NamedByItsDigestAndWrittenOnce) {
    preserve(1);
    const auto bytes = journal().bytesOf(1);
    const auto path = studio() / (journal().prefix + sha256Hex(bytes) + ".json");
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(test::fileMode(path), 0600u);
    EXPECT_TRUE(journal().validName(path.filename().string()));

    test::setFileTimes(path, 1'000'000'000);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    preserve(1);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(namesIn(studio()), (std::vector<std::string>{journal().lockFile, path.filename().string()}));
    EXPECT_EQ(recovered(), std::vector<std::string>{bytes});
}

// A record that was renamed, reformatted, misnamed or holds anything but one of the journal's
// records breaks recovery with the journal's own case and is never removed, not by a save
// either. A writer that reads every record is refused by it as well; one that only counts the
// others is refused by a name that is not a digest's alone (with its sentence, where the writer
// words its failures). Names without the prefix are ignored.
TEST_P(JournalTest, BrokenFilesNameTheirJournal) {
    const auto bytes = journal().bytesOf(1);
    const auto pretty = nlohmann::json::parse(bytes).dump(2);
    std::vector<std::tuple<std::string, std::string, std::string>> rows{
        {"renamed", journal().prefix + sha256Hex(std::string_view("other")) + ".json", bytes},
        {"reformatted", nameOf(pretty), pretty},
        {"not 64 hex digits", journal().prefix + "abc.json", bytes},
        {"upper-case digits", journal().prefix + std::string(64, 'A') + ".json", bytes},
    };
    for (const auto& [label, text] : journal().wrongContents())
        rows.emplace_back(label, nameOf(text), text);
    const auto saved = finishedRecord(idOf(1));
    for (const auto& [label, name, text] : rows) {
        SCOPED_TRACE(label);
        test::removeTree(studio());
        writeFile(studio() / name, text);
        EXPECT_THROW_CASE((void)recovered(), journal().broken);
        if (journal().writerReadsEveryRecord || !journal().validName(name)) {
            test::expectThrowCase([&] { preserve(3); }, journal().broken, journal().brokenSentence);
            EXPECT_FALSE(fs::exists(pathOf(3)));
        } else {
            preserve(3);
            EXPECT_TRUE(fs::exists(pathOf(3)));
        }
        EXPECT_THROW_CASE((void)recovered(), journal().broken);
        (void)store.save({saved}, 0, test::oneConversation({saved}));
        EXPECT_TRUE(fs::exists(studio() / name));
        EXPECT_EQ(readFile(studio() / name), text);
    }
    test::removeTree(studio());
    writeFile(studio() / journal().lockFile, "");
    writeFile(studio() / "notes.txt", "x");
    writeFile(studio() / ("." + journal().prefix + "ABC.tmp"), "partial");
    preserve(1);
    EXPECT_EQ(recovered(), std::vector<std::string>{bytes});
}

// 10,000 records list; one more fails the listing and the next write with recordLimitExceeded,
// with nothing written. A writer that keeps the bound refuses the 10,001st record itself.
TEST_P(JournalTest, CountLimit) {
    test::makeDirectory(studio());
    const auto plant = [&](int n) {
        const auto bytes = journal().bytesOf(n);
        // Unsynced: the files only need to be there for this process.
        std::ofstream(studio() / nameOf(bytes), std::ios::binary) << bytes;
    };
    for (int n = 0; n < 10'000; ++n)
        plant(n);
    EXPECT_EQ(recovered().size(), 10'000u);
    if (journal().writerKeepsTheCountBound) {
        EXPECT_THROW_CASE(preserve(10'000), StoreError::recordLimitExceeded);
        EXPECT_FALSE(fs::exists(pathOf(10'000)));
    }
    plant(10'000);
    EXPECT_THROW_CASE((void)recovered(), StoreError::recordLimitExceeded);
    EXPECT_THROW_CASE(preserve(10'001), StoreError::recordLimitExceeded);
    EXPECT_FALSE(fs::exists(pathOf(10'001)));
}

// Every injected system-call failure gives one of the writer's cases (with its sentence, where
// the writer words them, a full disk told as one); afterwards there is either no new record or the whole one, never a
// temporary file, and nothing stays open. Where the writer tells an unconfirmed record apart, a
// record there after a failure is that case, and only then.
TEST_P(JournalTest, PreserveFaultsLeaveNoPartialRecord) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    const auto& cases = journal().faultCases;
    for (const int error : journal().faultErrors) {
        SCOPED_TRACE(error);
        test::removeTree(studio());
        preserve(0);
        const auto path = pathOf(1);
        const auto descriptors = test::openDescriptorCount();
        std::optional<StoreError> reported;
        test::forEachInjectedFault(
            {StoreError::durabilityFailure, StoreError::unsafeFilesystem, StoreError::corruptCompletionJournal,
             StoreError::writtenUnconfirmed, StoreError::lockTimeout},
            [&] {
                reported.reset();
                try {
                    preserve(1);
                } catch (const Error<StoreError>& failure) {
                    reported = failure.code();
                    EXPECT_NE(std::find(cases.begin(), cases.end(), failure.code()), cases.end()) << failure.what();
                    if (journal().writerTellsUnconfirmed) {
                        EXPECT_NE(std::string(failure.what()), std::string(failure.caseName()));
                        // A full disk is told as one.
                        if (failure.code() == StoreError::durabilityFailure && error != EIO) {
                            EXPECT_TRUE(std::string(failure.what()).starts_with("디스크가 가득 차서"))
                                << failure.what();
                        }
                    }
                    throw;
                }
            },
            [&](bool threw) {
                const bool there = fs::exists(path);
                if (there) {
                    EXPECT_EQ(readFile(path), journal().bytesOf(1));
                }
                if (journal().writerTellsUnconfirmed) {
                    if (there && threw) {
                        EXPECT_EQ(reported, StoreError::writtenUnconfirmed);
                    }
                    if (!there) {
                        EXPECT_NE(reported, StoreError::writtenUnconfirmed);
                    }
                }
                EXPECT_EQ(recordsIn().size(), there ? 2u : 1u);
                for (const auto& name : namesIn(studio()))
                    EXPECT_FALSE(name.ends_with(".tmp")) << name;
                EXPECT_EQ(test::openDescriptorCount(), descriptors);
                if (there) fs::remove(path);
            },
            error);
        EXPECT_EQ(recovered().size(), 2u);
    }
}

// A writer killed before any of its system calls leaves every record readable, the new one
// whole or absent, and the next write after every kill succeeds and leaves no temporary.
TEST_P(JournalTest, KilledWriterLeavesEveryRecordWhole) {
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(studio());
            preserve(0);
        },
        [&] {
            NativeStudioSessionStore writer(studio());
            journal().preserve(writer, 1);
        },
        [&] {
            const auto listed = recovered();
            ASSERT_TRUE(listed.size() == 1 || listed.size() == 2) << listed.size();
            EXPECT_EQ(listed.front(), journal().bytesOf(0));
            if (listed.size() == 2) {
                EXPECT_EQ(listed.back(), journal().bytesOf(1));
            }
            preserve(2);
            const auto next = recovered();
            EXPECT_EQ(next.size(), listed.size() + 1);
            EXPECT_EQ(next.back(), journal().bytesOf(2));
            for (const auto& name : namesIn(studio()))
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
        });
    if (fault::available()) {
        EXPECT_GT(kills, 5);
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalTest, ::testing::ValuesIn(journals()),
                         [](const ::testing::TestParamInfo<Journal>& row) { return std::string(row.param.label); });

} // namespace
} // namespace tavrix::NativeStudioJournalTests
