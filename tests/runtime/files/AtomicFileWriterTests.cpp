// The atomic file writer: a temporary beside its target, written, synced and published by rename
// or by link, and removed when it is dropped unpublished.
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace tavrix::AtomicFileWriterTests {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The error type a store would pass in.
TAVRIX_ERROR_CASES(WriterStoreError, unsafe)

bool hasTemporaryFiles(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") {
            return true;
        }
    }
    return false;
}

class AtomicFileWriterTest : public test::SandboxTest {
  protected:
    fs::path work() const { return sandbox.work(); }
    UniqueFd openStore() { return SecureDirectory::openRoot(work() / "store", true, 0700, WriterStoreError::unsafe); }
};

// A writer dropped without commit removes its temporary and publishes nothing.
TEST_F(AtomicFileWriterTest, WriterWithoutCommitPublishesNothing) {
    const UniqueFd root = openStore();
    writeFile(work() / "store" / "settings.json", "old");
    {
        AtomicFileWriter writer(root.get(), ".w.tmp", "settings.json");
        writer.write(asBytes("new"));
        EXPECT_TRUE(fs::exists(work() / "store" / ".w.tmp"));
    }
    EXPECT_FALSE(fs::exists(work() / "store" / ".w.tmp"));
    EXPECT_EQ(readFile(work() / "store" / "settings.json"), "old");
}

// A commit in steps: no bytes after sync(), no publish() before it; either failure removes the temporary.
TEST_F(AtomicFileWriterTest, WriterStepsKeepTheirOrder) {
    const UniqueFd root = openStore();
    writeFile(work() / "store" / "settings.json", "old");
    {
        AtomicFileWriter writer(root.get(), ".w.tmp", "settings.json");
        writer.write(asBytes("new"));
        EXPECT_THROW_CASE(writer.publish(), AtomicFileWriterError::writeFailed);
        EXPECT_FALSE(fs::exists(work() / "store" / ".w.tmp"));
    }
    {
        AtomicFileWriter writer(root.get(), ".w.tmp", "settings.json");
        writer.write(asBytes("new"));
        writer.sync();
        EXPECT_THROW_CASE(writer.write(asBytes("more")), AtomicFileWriterError::writeFailed);
        EXPECT_FALSE(fs::exists(work() / "store" / ".w.tmp"));
    }
    {
        AtomicFileWriter writer(root.get(), ".w.tmp", "settings.json");
        writer.write(asBytes("new"));
        writer.sync();
        EXPECT_EQ(readFile(work() / "store" / "settings.json"), "old");
        writer.publish();
        writer.flushFolder();
    }
    EXPECT_EQ(readFile(work() / "store" / "settings.json"), "new");
    EXPECT_FALSE(hasTemporaryFiles(work() / "store"));
}

// A linked publication never replaces a target; it leaves one name with one link, and an unlink
// that fails once is retried, so the temporary name is gone then too.
TEST_F(AtomicFileWriterTest, LinkedPublication) {
    const UniqueFd root = openStore();
    const fs::path target = work() / "store" / "run.json";
    writeFile(target, "old");
    {
        AtomicFileWriter writer(root.get(), ".l.tmp", "run.json");
        writer.write(asBytes("new"));
        writer.sync();
        EXPECT_THROW_CASE(writer.publishLinked(), AtomicFileWriterError::renameFailed);
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_FALSE(hasTemporaryFiles(work() / "store"));
    fs::remove(target);
    {
        AtomicFileWriter writer(root.get(), ".l.tmp", "run.json");
        writer.write(asBytes("new"));
        writer.sync();
        writer.publishLinked();
        writer.flushFolder();
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(fs::hard_link_count(target), 1U);
    EXPECT_FALSE(fs::exists(work() / "store" / ".l.tmp"));
    if (test::leftOutWithoutFaultHook()) return;
    fs::remove(target);
    {
        AtomicFileWriter writer(root.get(), ".l.tmp", "run.json");
        writer.write(asBytes("again"));
        writer.sync();
        fault::Scope scope(2, EIO); // the unlink after the link
        EXPECT_THROW_CASE(writer.publishLinked(), AtomicFileWriterError::unlinkFailed);
    }
    EXPECT_EQ(readFile(target), "again");
    EXPECT_EQ(fs::hard_link_count(target), 1U);
    EXPECT_FALSE(fs::exists(work() / "store" / ".l.tmp"));
}

// The temporary's creation fails as what it is: a name already taken (a file or a link) is
// temporaryUnavailable, and so is a folder that refuses the name; a storage that cannot take the
// file (a full disk or quota, an input/output error) is a failed write. Nothing is created.
TEST_F(AtomicFileWriterTest, CreationFailuresSayWhatFailed) {
    const UniqueFd root = openStore();
    writeFile(work() / "store" / ".taken.tmp", "someone else's");
    fs::create_symlink(work() / "elsewhere", work() / "store" / ".link.tmp");
    for (const char* taken : {".taken.tmp", ".link.tmp"}) {
        SCOPED_TRACE(taken);
        EXPECT_THROW_CASE(AtomicFileWriter(root.get(), taken, "settings.json"),
                          AtomicFileWriterError::temporaryUnavailable);
    }
    EXPECT_EQ(readFile(work() / "store" / ".taken.tmp"), "someone else's");
    EXPECT_FALSE(fs::exists(work() / "elsewhere"));
    if (test::leftOutWithoutFaultHook()) return;
    const struct {
        int error;
        AtomicFileWriterError expected;
    } rows[] = {{ENOSPC, AtomicFileWriterError::writeFailed},
                {EDQUOT, AtomicFileWriterError::writeFailed},
                {EIO, AtomicFileWriterError::writeFailed},
                {EACCES, AtomicFileWriterError::temporaryUnavailable},
                {ELOOP, AtomicFileWriterError::temporaryUnavailable}};
    for (const auto& row : rows) {
        for (const int nth : {1, 2}) { // the creation, then the status of what was created
            SCOPED_TRACE("errno " + std::to_string(row.error) + " at call " + std::to_string(nth));
            fault::Scope scope(nth, row.error);
            try {
                AtomicFileWriter writer(root.get(), ".new.tmp", "settings.json");
                ADD_FAILURE() << "created";
            } catch (const Error<AtomicFileWriterError>& error) {
                EXPECT_EQ(error.code(), nth == 1 || isStorageFailure(row.error) ? row.expected
                                                                                : AtomicFileWriterError::notRegularFile)
                    << error.caseName();
            }
            EXPECT_FALSE(fs::exists(work() / "store" / ".new.tmp"));
        }
    }
}

// The temporaries of one store: the prefix and suffix its writers and its sweep share.
constexpr TemporaryPrefix storeTemporaries{".store-", ".json.tmp"};

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A writer made from a store's prefix names its temporary <prefix><upper-case UUID><suffix> beside
// the target, a new name each time, and one the store's sweep takes for its own.
TEST_F(AtomicFileWriterTest, APrefixNamesTheTemporaryTheSweepTakes) {
    const UniqueFd root = openStore();
    std::set<std::string> seen;
    for (int round = 0; round < 3; ++round) {
        AtomicFileWriter writer(root.get(), storeTemporaries, "settings.json");
        const std::string& name = writer.temporaryName();
        SCOPED_TRACE(name);
        EXPECT_TRUE(name.starts_with(".store-") && name.ends_with(".json.tmp"));
        EXPECT_TRUE(NativeLeftoverTemporaries::isUppercaseUuidName(name, ".store-", ".json.tmp"));
        EXPECT_TRUE(storeTemporaries.matches(name));
        std::set<std::string> expected{name};
        if (round > 0) expected.insert("settings.json");
        EXPECT_EQ(namesIn(work() / "store"), expected);
        EXPECT_TRUE(seen.insert(name).second);
        writer.write(asBytes("new"));
        writer.commit();
    }
    EXPECT_EQ(test::readFile(work() / "store" / "settings.json"), "new");
    EXPECT_EQ(storeTemporaries.name(*Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e")),
              ".store-0F8FAD5B-D9CB-469F-A165-70867728950E.json.tmp");
}

// A prefix-named write failing at any wrapped call (an input/output error, a full disk) throws the
// writer's own error and leaves the old bytes (the new ones when only the folder's flush failed)
// and no temporary behind.
TEST_F(AtomicFileWriterTest, APrefixNamedWriteFailingAnywhereLeavesNoTemporary) {
    const UniqueFd root = openStore();
    const fs::path target = work() / "store" / "settings.json";
    for (const int error : {EIO, ENOSPC}) {
        SCOPED_TRACE(error);
        writeFile(target, "old");
        test::forEachInjectedFault<AtomicFileWriterError>(
            {AtomicFileWriterError::writeFailed, AtomicFileWriterError::notRegularFile,
             AtomicFileWriterError::flushFailed, AtomicFileWriterError::closeFailed,
             AtomicFileWriterError::renameFailed, AtomicFileWriterError::directoryFlushFailed},
            [&] {
                AtomicFileWriter writer(root.get(), storeTemporaries, "settings.json");
                writer.write(asBytes("new"));
                writer.commit();
            },
            [&](bool threw) {
                EXPECT_TRUE(threw);
                const std::string bytes = readFile(target);
                EXPECT_TRUE(bytes == "old" || bytes == "new") << bytes;
                EXPECT_EQ(namesIn(work() / "store"), std::set<std::string>{"settings.json"});
                writeFile(target, "old");
            },
            error);
        EXPECT_EQ(readFile(target), "new");
    }
}

// A prefix-named writer killed before any of its calls leaves the old file or the new one, never
// a mix; what else it leaves is its temporary, which the store's sweep over the same prefix
// removes (a name of another prefix stays), and the next write then succeeds.
TEST_F(AtomicFileWriterTest, AKilledPrefixNamedWriterLeavesWhatTheSweepRemoves) {
    const UniqueFd root = openStore();
    const fs::path target = work() / "store" / "settings.json";
    const std::string other = ".other-0F8FAD5B-D9CB-469F-A165-70867728950E.json.tmp";
    const auto write = [&](std::string_view bytes) {
        AtomicFileWriter writer(root.get(), storeTemporaries, "settings.json");
        writer.write(asBytes(bytes));
        writer.commit();
    };
    const int kills = test::forEachKilledCall(
        [&] {
            for (const auto& name : namesIn(work() / "store"))
                fs::remove(work() / "store" / name);
            writeFile(target, "old");
            writeFile(work() / "store" / other, "someone else's");
        },
        [&] { write("new"); },
        [&] {
            const std::string bytes = readFile(target);
            EXPECT_TRUE(bytes == "old" || bytes == "new") << bytes;
            for (const auto& name : namesIn(work() / "store")) {
                EXPECT_TRUE(name == "settings.json" || name == other || storeTemporaries.matches(name)) << name;
            }
            EXPECT_TRUE(NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(root.get(), storeTemporaries));
            EXPECT_EQ(namesIn(work() / "store"), (std::set<std::string>{"settings.json", other}));
            write("next");
            EXPECT_EQ(readFile(target), "next");
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 4);
    }
}

} // namespace
} // namespace tavrix::AtomicFileWriterTests
