// The approved tool revision store: the ledger's place, approval before anything is made, the
// first write, idempotent repeats and conflicts, the file's order, entry checks on every read,
// bounded and link-free reading, one lock for every store object, and durable replacement.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/tools/NativeToolLifecycleStore.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"
#include "support/tools/ToolLifecycleTestValues.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix::NativeToolLifecycleStoreTests {
namespace {

namespace fs = std::filesystem;
using Store = NativeToolLifecycleStore;
using Err = NativeToolLifecycleError;
using FileErr = NativeToolLifecycleStoreFileError;
using Stored = NativeToolLifecycleStoredRevision;
using nlohmann::json;
using test::approvedRevision;
using test::panelSpec;
using test::readFile;
using test::writeFile;

const std::string kToken = "normalize_text-r2-input-contract";
const std::string kTokenDigest = "0f61bfe630f90568ff0cd031644a2d652db79560098ebc3ce264548855e90944";

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ToolLifecycleStoreTest : public test::SandboxTest {
  protected:
    fs::path dataRoot() const { return sandbox.work() / "data"; }
    fs::path folder() const { return dataRoot() / "tool-lifecycle"; }
    fs::path ledger() const { return folder() / "approved-revisions.json"; }

    // A ledger file whose one entry is changed by `edit` (as JSON).
    template <class Edit>
    void writeEditedLedger(Edit&& edit) const {
        json entry = Stored::make(approvedRevision(), kTokenDigest).toJSON();
        edit(entry);
        writeFile(ledger(), PlatformJSON::prettySorted(json::array({entry}), PlatformJSON::Slash::unescaped));
    }

    Store store{dataRoot()};
};

// The ledger's place: below a given data root, else below the product data root.
TEST_F(ToolLifecycleStoreTest, Location) {
    EXPECT_EQ(store.storeURL(), ledger());
    EXPECT_EQ(Store().storeURL(), sandbox.dataRoot() / "tool-lifecycle" / "approved-revisions.json");
}

// Without a file there is nothing kept, and a load makes nothing.
TEST_F(ToolLifecycleStoreTest, LoadWithoutFileMakesNothing) {
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(fs::exists(dataRoot()));
    test::makeDirectory(folder(), 0755);
    EXPECT_TRUE(store.load().empty());
    EXPECT_EQ(test::fileMode(folder()), 0755u);
    EXPECT_FALSE(fs::exists(ledger()));
}

// No confirmation, no token or an empty one: refused before any folder is made.
TEST_F(ToolLifecycleStoreTest, PersistNeedsConfirmationAndToken) {
    struct Row {
        const char* label;
        std::optional<std::string> token;
        bool confirmed;
    };
    const Row rows[] = {{"unconfirmed", kToken, false}, {"no token", std::nullopt, true}, {"empty token", "", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)store.persist(approvedRevision(), row.token, row.confirmed), Err::approvalRequired);
        EXPECT_FALSE(fs::exists(dataRoot()));
    }
    // A token of spaces is a token.
    EXPECT_EQ(store.persist(approvedRevision(), " ", true).approvalTokenDigest,
              NativeToolLifecycleDigest::approvalToken(" "));
}

// The first persist makes the private folder (and missing parents) and a file of one entry holding the token's digest,
// never the token.
TEST_F(ToolLifecycleStoreTest, FirstPersist) {
    const auto revision = approvedRevision();
    const Stored kept = store.persist(revision, kToken, true);
    EXPECT_EQ(kept, Stored::make(revision, kTokenDigest));
    EXPECT_EQ(kept.approvalTokenDigest, kTokenDigest);
    EXPECT_EQ(test::fileMode(dataRoot()), 0700u); // made with it
    EXPECT_EQ(test::fileMode(folder()), 0700u);
    EXPECT_EQ(test::fileMode(ledger()), 0600u);
    const std::string bytes = readFile(ledger());
    EXPECT_EQ(bytes, Store::encodeLedger({kept}));
    EXPECT_EQ(bytes.find(kToken), std::string::npos);
    EXPECT_NE(bytes.find("\"approvalTokenDigest\" : \"" + kTokenDigest + "\""), std::string::npos);
    EXPECT_TRUE(bytes.starts_with("[\n  {\n    \"approvalTokenDigest\""));
    EXPECT_EQ(store.load(), std::vector<Stored>{kept});
    EXPECT_EQ(folderNames(folder()), (std::vector<std::string>{"approved-revisions.json", "approved-revisions.lock"}));
    EXPECT_EQ(test::fileMode(folder() / "approved-revisions.lock"), 0600u);
}

// The same revision and token again returns the kept entry and writes nothing; another token, or
// another revision under the same tool and number, is a conflict.
TEST_F(ToolLifecycleStoreTest, RepeatsAndConflicts) {
    const Stored kept = store.persist(approvedRevision(), kToken, true);
    const std::string bytes = readFile(ledger());
    struct stat before {};
    ASSERT_EQ(::stat(ledger().c_str(), &before), 0);
    EXPECT_EQ(store.persist(approvedRevision(), kToken, true), kept);
    EXPECT_EQ(readFile(ledger()), bytes);
    struct stat after {};
    ASSERT_EQ(::stat(ledger().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // not replaced

    EXPECT_THROW_CASE((void)store.persist(approvedRevision(), kToken + " ", true), Err::persistenceConflict);
    auto other = approvedRevision();
    other.revisedTool.purpose = "another purpose";
    EXPECT_THROW_CASE((void)store.persist(other, kToken, true), Err::persistenceConflict);
    EXPECT_EQ(readFile(ledger()), bytes);
}

// Entries are kept sorted by tool, then revision.
TEST_F(ToolLifecycleStoreTest, Order) {
    const auto toolB = panelSpec(1, "tool_b");
    const auto toolA2 = panelSpec(2, "tool_a");
    const auto toolA1 = panelSpec(1, "tool_a");
    (void)store.persist(approvedRevision(toolB), "t", true);
    (void)store.persist(approvedRevision(toolA2), "t", true);
    (void)store.persist(approvedRevision(toolA1), "t", true);
    std::vector<std::pair<std::string, std::int64_t>> order;
    for (const auto& entry : store.load()) {
        order.emplace_back(entry.revision.revisedTool.toolID, entry.revision.revisedTool.revision);
    }
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{{"tool_a", 2}, {"tool_a", 3}, {"tool_b", 2}}));
}

// An entry failing a check blocks load and persist alike, and the file stays as it was.
TEST_F(ToolLifecycleStoreTest, EntryChecksOnEveryRead) {
    struct Row {
        const char* label;
        std::function<void(json&)> edit;
    };
    const Row rows[] = {
        {"schema", [](json& e) { e["schema"] = "tavrix.tool_lifecycle_stored_revision.v2"; }},
        {"storage", [](json& e) { e["storage"] = "shared"; }},
        {"mutated", [](json& e) { e["sourceOrHostMutated"] = true; }},
        {"handler changed", [](json& e) { e["registeredHandlerChanged"] = true; }},
        {"revision schema", [](json& e) { e["revision"]["schema"] = "x"; }},
        {"revision status", [](json& e) { e["revision"]["status"] = "approved"; }},
        {"revision mutated", [](json& e) { e["revision"]["sourceOrHostMutated"] = true; }},
        {"next authority", [](json& e) { e["revision"]["nextAuthority"] = "owner"; }},
        {"upper-case digest",
         [](json& e) {
             e["approvalTokenDigest"] = "0F61BFE630F90568FF0CD031644A2D652DB79560098EBC3CE264548855E90944";
         }},
        {"short digest", [](json& e) { e["approvalTokenDigest"] = "0f61"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeEditedLedger(row.edit);
        const std::string bytes = readFile(ledger());
        EXPECT_THROW_CASE((void)store.load(), Err::invalidStoredRevision);
        EXPECT_THROW_CASE((void)store.persist(approvedRevision(panelSpec(5)), kToken, true),
                          Err::invalidStoredRevision);
        EXPECT_EQ(readFile(ledger()), bytes);
    }
    // Digests and tool spec rules inside the revision are not checked.
    writeEditedLedger([](json& e) {
        e["revision"]["revisedToolDigest"] = "not a digest";
        e["revision"]["revisedTool"]["operation"] = "run";
    });
    EXPECT_EQ(store.load().size(), 1u);
}

// A revision whose entry would fail the checks is refused before anything is made.
TEST_F(ToolLifecycleStoreTest, RefusesAnEntryItCouldNotReadBack) {
    auto revision = approvedRevision();
    revision.status = "draft";
    EXPECT_THROW_CASE((void)store.persist(revision, kToken, true), Err::invalidStoredRevision);
    EXPECT_FALSE(fs::exists(dataRoot()));
}

// Unknown keys are read and dropped at the next rewrite.
TEST_F(ToolLifecycleStoreTest, UnknownKeysDroppedOnRewrite) {
    writeEditedLedger([](json& e) {
        e["note"] = "kept by hand";
        e["revision"]["revisedTool"]["extra"] = json::array({1, 2});
    });
    ASSERT_EQ(store.load().size(), 1u);
    (void)store.persist(approvedRevision(panelSpec(7)), "t", true);
    const std::string bytes = readFile(ledger());
    EXPECT_EQ(bytes.find("note"), std::string::npos);
    EXPECT_EQ(bytes.find("extra"), std::string::npos);
    EXPECT_EQ(store.load().size(), 2u);
}

// Bytes that are not an array of stored revisions are the JSON reader's errors, from load and
// persist, and the file stays.
TEST_F(ToolLifecycleStoreTest, ReaderErrors) {
    struct Row {
        const char* label;
        std::string bytes;
        JSONDecodingError error;
    };
    const Row rows[] = {
        {"not JSON", "not json", JSONDecodingError::dataCorrupted},
        {"empty", "", JSONDecodingError::dataCorrupted},
        {"cut short", "[{\"schema\":", JSONDecodingError::dataCorrupted},
        {"too deep", std::string(100, '[') + std::string(100, ']'), JSONDecodingError::dataCorrupted},
        {"object", "{}", JSONDecodingError::typeMismatch},
        {"element not an object", "[1]", JSONDecodingError::typeMismatch},
        {"missing key", "[{}]", JSONDecodingError::keyNotFound},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(ledger(), row.bytes);
        EXPECT_THROW_CASE((void)store.load(), row.error);
        EXPECT_THROW_CASE((void)store.persist(approvedRevision(), kToken, true), row.error);
        EXPECT_EQ(readFile(ledger()), row.bytes);
    }
}

// A file over the read bound is refused before it is read, and left as it is.
TEST_F(ToolLifecycleStoreTest, OversizedFileIsRefused) {
    writeFile(ledger(), "[]");
    ASSERT_EQ(::truncate(ledger().c_str(), static_cast<off_t>(Store::maximumFileBytes) + 1), 0);
    EXPECT_THROW_CASE((void)store.load(), FileErr::tooLarge);
    EXPECT_THROW_CASE((void)store.persist(approvedRevision(), kToken, true), FileErr::tooLarge);
    EXPECT_EQ(fs::file_size(ledger()), Store::maximumFileBytes + 1);
}

// Links are never followed: not at the ledger, not at its folder or above.
TEST_F(ToolLifecycleStoreTest, LinksAreRefused) {
    const fs::path elsewhere = sandbox.work() / "elsewhere";
    test::makeDirectory(elsewhere);
    writeFile(elsewhere / "approved-revisions.json", "[]");

    test::makeDirectory(folder());
    fs::create_symlink(elsewhere / "approved-revisions.json", ledger());
    EXPECT_THROW_CASE((void)store.load(), FileErr::unsafeFile);
    EXPECT_THROW_CASE((void)store.persist(approvedRevision(), kToken, true), FileErr::unsafeFile);

    fs::remove(ledger());
    fs::create_hard_link(elsewhere / "approved-revisions.json", ledger());
    EXPECT_THROW_CASE((void)store.load(), FileErr::unsafeFile);

    fs::remove_all(folder());
    fs::create_directory_symlink(elsewhere, folder());
    EXPECT_THROW_CASE((void)store.load(), FileErr::folderUnavailable);
    EXPECT_THROW_CASE((void)store.persist(approvedRevision(), kToken, true), FileErr::folderUnavailable);
    EXPECT_EQ(readFile(elsewhere / "approved-revisions.json"), "[]");
}

// Two store objects on one folder take turns: no persist is lost between threads.
TEST_F(ToolLifecycleStoreTest, StoreObjectsShareOneLock) {
    const Store first(dataRoot());
    const Store second(dataRoot());
    constexpr int threads = 4;
    constexpr int perThread = 8;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const Store& mine = t % 2 == 0 ? first : second;
            for (int i = 0; i < perThread; ++i) {
                (void)mine.persist(
                    approvedRevision(panelSpec(1, "tool_" + std::to_string(t) + "_" + std::to_string(i))), "t", true);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(store.load().size(), static_cast<std::size_t>(threads * perThread));
}

// A persist failing at any one system call reports a file error and leaves the old ledger whole
// (or, failing only after the rename, the new one) and no temporary.
TEST_F(ToolLifecycleStoreTest, FaultLoop) {
    const Stored first = store.persist(approvedRevision(), kToken, true);
    const std::string oldBytes = readFile(ledger());
    const auto added = approvedRevision(panelSpec(1, "another_tool"));
    const std::string newBytes = Store::encodeLedger({Stored::make(added, kTokenDigest), first});
    test::forEachInjectedFault<FileErr>(
        {FileErr::folderUnavailable, FileErr::unsafeFile, FileErr::readFailed, FileErr::writeFailed},
        [&] { (void)store.persist(added, kToken, true); },
        [&](bool threw) {
            const std::string now = readFile(ledger());
            EXPECT_TRUE(now == oldBytes || now == newBytes);
            if (!threw) {
                EXPECT_EQ(now, newBytes);
            }
            EXPECT_EQ(folderNames(folder()),
                      (std::vector<std::string>{"approved-revisions.json", "approved-revisions.lock"}));
            writeFile(ledger(), oldBytes);
        });
    EXPECT_EQ(readFile(ledger()), newBytes);
}

// A writer killed before any one of its system calls leaves the old ledger or the new one, never
// a mix or an empty file; the next persist works.
TEST_F(ToolLifecycleStoreTest, KilledWriterLeavesOldOrNew) {
    if (test::leftOutWithoutFaultHook()) return;
    const Stored first = Stored::make(approvedRevision(), kTokenDigest);
    const std::string oldBytes = Store::encodeLedger({first});
    const auto added = approvedRevision(panelSpec(1, "another_tool"));
    const std::string newBytes = Store::encodeLedger({Stored::make(added, kTokenDigest), first});
    std::size_t keptOld = 0;
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(folder());
            writeFile(ledger(), oldBytes);
        },
        [&] { (void)store.persist(added, kToken, true); },
        [&] {
            const std::string now = readFile(ledger());
            EXPECT_TRUE(now == oldBytes || now == newBytes) << now;
            keptOld += now == oldBytes ? 1 : 0;
            for (const auto& name : folderNames(folder())) {
                EXPECT_TRUE(name == "approved-revisions.json" || name == "approved-revisions.lock" ||
                            (name.starts_with(".approved-revisions-") && name.ends_with(".tmp")))
                    << name;
            }
            EXPECT_EQ(store.persist(added, kToken, true), Stored::make(added, kTokenDigest));
            EXPECT_EQ(readFile(ledger()), newBytes);
            // The next write clears what the killed one left.
            (void)store.persist(approvedRevision(panelSpec(1, "third_tool")), kToken, true);
            EXPECT_EQ(folderNames(folder()),
                      (std::vector<std::string>{"approved-revisions.json", "approved-revisions.lock"}));
            EXPECT_EQ(store.load().size(), 3u);
        });
    EXPECT_GT(kills, 5);
    EXPECT_GT(keptOld, 0u);
    EXPECT_LT(keptOld, static_cast<std::size_t>(kills));
}

// Two processes persisting 200 entries each at the same time: every entry reported as kept is in
// the ledger, which reads back whole, and the process's remembered ledger never hides the other
// process's entries.
TEST_F(ToolLifecycleStoreTest, TwoProcessesKeepEveryEntry) {
    constexpr int perProcess = 200;
    (void)store.persist(approvedRevision(), kToken, true); // the folder and the lock file exist
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        int failed = 0;
        for (int i = 0; i < perProcess; ++i) {
            const auto added = approvedRevision(panelSpec(1, "p" + std::to_string(process) + "_" + std::to_string(i)));
            try {
                // A wait for the other process's lock may run out on a busy machine: that refusal
                // writes nothing and is tried again, as a caller would.
                test::retryWhileBusy(NativeToolLifecycleStoreFileError::busy, [&] {
                    if (!(store.persist(added, kToken, true) == Stored::make(added, kTokenDigest))) ++failed;
                });
            } catch (...) {
                ++failed;
            }
        }
        return failed == 0 ? 0 : 1;
    }));
    const auto entries = Store::decodeLedger(readFile(ledger()));
    EXPECT_EQ(entries.size(), 2u * perProcess + 1);
    EXPECT_EQ(store.load(), entries);
    EXPECT_EQ(Store::encodeLedger(entries), readFile(ledger()));
    EXPECT_EQ(test::fileMode(folder() / "approved-revisions.lock"), 0600u);
}

// The ledger a persist writes is the one encodeLedger gives for the entries in the store's order,
// also when persists follow each other on the ledger the process remembers, and a file changed
// by another writer in between is read again.
TEST_F(ToolLifecycleStoreTest, SuccessivePersistsWriteTheStoreOrder) {
    std::vector<Stored> expected;
    for (const std::string tool : {"m_tool", "a_tool", "z_tool", "b_tool"}) {
        const auto added = approvedRevision(panelSpec(1, tool));
        expected.push_back(store.persist(added, kToken, true));
        std::vector<Stored> sorted = expected;
        std::sort(sorted.begin(), sorted.end(), [](const Stored& a, const Stored& b) {
            return a.revision.revisedTool.toolID < b.revision.revisedTool.toolID;
        });
        EXPECT_EQ(readFile(ledger()), Store::encodeLedger(sorted)) << tool;
        EXPECT_EQ(store.load(), sorted);
    }
    // Another writer leaves one entry only: the next persist builds on that file.
    const Stored only = Stored::make(approvedRevision(panelSpec(1, "m_tool")), kTokenDigest);
    writeFile(ledger(), Store::encodeLedger({only}));
    EXPECT_EQ(store.load(), std::vector<Stored>{only});
    const Stored added = store.persist(approvedRevision(panelSpec(1, "c_tool")), kToken, true);
    EXPECT_EQ(readFile(ledger()), Store::encodeLedger({added, only}));
}

// A ledger whose rewrite would pass the read bound is refused before anything is written, the
// file unchanged; the largest ledger under the bound reads back whole.
TEST_F(ToolLifecycleStoreTest, WriterKeepsTheReadBound) {
    const auto entryFor = [](int i) {
        char id[16];
        std::snprintf(id, sizeof id, "t%06d", i); // one width: every entry's text is as long
        return Stored::make(approvedRevision(panelSpec(1, id)), kTokenDigest);
    };
    const std::size_t text = Store::encodeLedger({entryFor(0)}).size() - 4; // "[\n" text "\n]"
    // 4 + n * text + 2 * (n - 1) <= bound
    const std::size_t most = (Store::maximumFileBytes - 2) / (text + 2);
    std::vector<Stored> entries;
    entries.reserve(most);
    for (std::size_t i = 0; i < most; ++i)
        entries.push_back(entryFor(static_cast<int>(i)));
    const std::string bytes = Store::encodeLedger(entries);
    ASSERT_LE(bytes.size(), Store::maximumFileBytes);
    ASSERT_GT(bytes.size() + text + 2, Store::maximumFileBytes);
    writeFile(ledger(), bytes);
    EXPECT_EQ(store.load().size(), most);
    EXPECT_THROW_CASE((void)store.persist(entryFor(static_cast<int>(most)).revision, kToken, true), FileErr::tooLarge);
    EXPECT_EQ(readFile(ledger()), bytes);
    EXPECT_EQ(folderNames(folder()), (std::vector<std::string>{"approved-revisions.json", "approved-revisions.lock"}));
}

// Planted files at the ledger: a hard link to an outside file, a file of another owner, a sparse
// 3 GiB file and a FIFO are refused with the store's own error, and the outside file keeps its
// bytes, mode and modification time.
TEST_F(ToolLifecycleStoreTest, AttackTable) {
    const fs::path outside = sandbox.work() / "outside.json";
    const std::string outsideBytes = Store::encodeLedger({Stored::make(approvedRevision(), kTokenDigest)});
    struct Row {
        const char* label;
        std::function<void()> plant;
        FileErr error;
    };
    const std::vector<Row> rows{
        {"hard link", [&] { fs::create_hard_link(outside, ledger()); }, FileErr::unsafeFile},
        {"another owner",
         [&] {
             writeFile(ledger(), outsideBytes);
             ASSERT_EQ(::chown(ledger().c_str(), 65534, 65534), 0);
         },
         FileErr::unsafeFile},
        {"sparse 3 GiB",
         [&] {
             writeFile(ledger(), "[]");
             ASSERT_EQ(::truncate(ledger().c_str(), off_t{3} << 30), 0);
         },
         FileErr::tooLarge},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(ledger().c_str(), 0600), 0); }, FileErr::unsafeFile},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (std::string_view(row.label) == "another owner" && test::leftOutUnlessRoot(row.label)) continue;
        test::removeTree(folder());
        test::makeDirectory(folder());
        writeFile(outside, outsideBytes);
        ASSERT_EQ(::chmod(outside.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(::stat(outside.c_str(), &before), 0);
        row.plant();
        EXPECT_THROW_CASE((void)store.load(), row.error);
        EXPECT_THROW_CASE((void)store.persist(approvedRevision(panelSpec(1, "another_tool")), kToken, true), row.error);
        struct stat after {};
        ASSERT_EQ(::stat(outside.c_str(), &after), 0);
        EXPECT_EQ(readFile(outside), outsideBytes);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

} // namespace
} // namespace tavrix::NativeToolLifecycleStoreTests
