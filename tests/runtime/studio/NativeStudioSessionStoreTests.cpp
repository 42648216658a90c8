// The session store: first save and modes, the revision check, strict loading, save-side
// validation, unsafe folders, the bounded lock, token usage, durability under injected faults,
// and the acceptance of successful local runs whose receipts digest the policy-wrapped prompt.
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "support/FaultLoop.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/file.h>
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

// A child process that holds the lock file exclusively for `holdFor`, started once it holds it.
class LockHolder {
  public:
    LockHolder(const fs::path& lockFile, std::chrono::milliseconds holdFor) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            const timespec pause{holdFor.count() / 1000, (holdFor.count() % 1000) * 1'000'000};
            ::nanosleep(&pause, nullptr);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        const auto got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        if (got != 1) throw std::runtime_error("lock holder did not start");
    }
    ~LockHolder() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
};

class SessionStoreTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
    fs::path sessionFile() const { return studio() / "native-studio-session.json"; }
    NativeStudioSessionStore store;

    // A stored snapshot at the given revision with one conversation of the given records.
    NativeStudioSessionSnapshot storeWith(const std::vector<Record>& records) {
        return store.save(records, 0, test::oneConversation(records));
    }
};

// A fresh store loads empty; the first save makes the 0700 folder, the 0600 lock file and
// exactly the minimal 0600 session file.
TEST_F(SessionStoreTest, FirstSaveOfAFreshStore) {
    EXPECT_EQ(store.root(), studio());
    const auto empty = store.load();
    EXPECT_EQ(empty.revision, 0);
    EXPECT_TRUE(empty.records.empty());
    EXPECT_FALSE(empty.conversations);
    EXPECT_FALSE(fs::exists(studio()));

    const auto saved = store.save({}, 0, std::nullopt);
    EXPECT_EQ(saved.revision, 1);
    EXPECT_EQ(readFile(sessionFile()), R"({"records":[],"revision":1})");
    EXPECT_EQ(test::fileMode(sessionFile()), 0600u);
    EXPECT_EQ(test::fileMode(studio() / ".native-studio-session.lock"), 0600u);
    EXPECT_EQ(test::fileMode(studio()), 0700u);
    EXPECT_EQ(namesIn(studio()),
              (std::vector<std::string>{".native-studio-session.lock", "native-studio-session.json"}));
    EXPECT_EQ(store.load(), saved);
}

// Saves grow the revision by one; a save against another revision is refused with both
// revisions and leaves the bytes alone.
TEST_F(SessionStoreTest, StaleRevisionIsRefused) {
    std::int64_t revision = 0;
    for (int i = 0; i < 5; ++i)
        revision = store.save({finishedRecord("task-000" + std::to_string(i))}, revision, {}).revision;
    EXPECT_EQ(revision, 5);
    const auto before = readFile(sessionFile());
    try {
        (void)store.save({}, 4, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const NativeStudioSessionStaleRevision& error) {
        EXPECT_EQ(error.code(), StoreError::staleRevision);
        EXPECT_EQ(error.expected(), 4);
        EXPECT_EQ(error.actual(), 5);
    }
    EXPECT_EQ(readFile(sessionFile()), before);
    EXPECT_EQ(namesIn(studio()),
              (std::vector<std::string>{".native-studio-session.lock", "native-studio-session.json"}));
}

// A save large enough to be written in several pieces at once stores exactly the text of the
// snapshot it returns, the kept conversations included, and leaves nothing behind when refused.
TEST_F(SessionStoreTest, LargeSavesStoreTheWholeText) {
    std::vector<Record> records;
    for (int i = 0; i < 3'000; ++i) {
        records.push_back(finishedRecord("task-" + std::to_string(i), std::string(1'500, 'r') + std::to_string(i)));
    }
    const auto conversations = test::oneConversation(records);
    const auto first = store.save(records, 0, conversations);
    ASSERT_GT(file::reservedPieces(records, conversations, 4).size(), 1U);
    EXPECT_EQ(readFile(sessionFile()), file::encoded(first));
    EXPECT_EQ(store.load(), first);

    records[1'234].response = "changed";
    const auto second = store.save(records, first.revision, std::nullopt);
    EXPECT_EQ(second.conversations, conversations);
    EXPECT_EQ(readFile(sessionFile()), file::encoded(second));
    EXPECT_EQ(store.load(), second);

    const auto before = readFile(sessionFile());
    EXPECT_THROW_CASE((void)store.save(records, first.revision, std::nullopt), StoreError::staleRevision);
    records.push_back(finishedRecord("task-not-in-a-conversation"));
    EXPECT_THROW_CASE((void)store.save(records, second.revision, std::nullopt), StoreError::invalidRecords);
    records.back() = records.front(); // a repeated id, refused before the folder is touched
    EXPECT_THROW_CASE((void)store.save(records, second.revision, std::nullopt), StoreError::invalidRecords);
    EXPECT_EQ(readFile(sessionFile()), before);
    EXPECT_EQ(namesIn(studio()),
              (std::vector<std::string>{".native-studio-session.lock", "native-studio-session.json"}));
}

// A negative revision is refused before anything is created; the largest revision cannot grow.
TEST_F(SessionStoreTest, RevisionsThatCannotBeUsed) {
    EXPECT_THROW_CASE((void)store.save({}, -1, std::nullopt), StoreError::invalidRecords);
    EXPECT_FALSE(fs::exists(studio()));
    // Records that break a rule are refused before anything is created as well.
    EXPECT_THROW_CASE((void)store.save({finishedRecord("task-0001"), finishedRecord("task-0001")}, 0, std::nullopt),
                      StoreError::invalidRecords);
    EXPECT_FALSE(fs::exists(studio()));
    const std::string largest = R"({"records":[],"revision":9223372036854775807})";
    writeFile(sessionFile(), largest);
    EXPECT_THROW_CASE((void)store.save({}, std::numeric_limits<std::int64_t>::max(), std::nullopt),
                      StoreError::invalidRecords);
    EXPECT_EQ(readFile(sessionFile()), largest);
}

// Stored conversations are kept when none are passed, so a new record needs the updated state.
TEST_F(SessionStoreTest, ConversationsAreKept) {
    const auto first = storeWith({finishedRecord("task-0001")});
    EXPECT_TRUE(first.conversations);
    const std::vector<Record> both{finishedRecord("task-0001"), finishedRecord("task-0002")};
    EXPECT_THROW_CASE((void)store.save(both, first.revision, std::nullopt), StoreError::invalidRecords);
    const auto second = store.save(both, first.revision, test::oneConversation(both));
    EXPECT_EQ(second.revision, 2);
    EXPECT_EQ(store.load(), second);
    // Passing nothing keeps what is stored.
    const auto third = store.save(both, second.revision, std::nullopt);
    EXPECT_EQ(third.conversations, second.conversations);
}

// Anything in the file that breaks the format or a rule makes the whole store corrupt.
TEST_F(SessionStoreTest, StrictLoading) {
    const std::string record = file::encodedRecord(finishedRecord("task-0001"));
    auto withoutContext = nlohmann::json::parse(record);
    withoutContext.erase("context");
    auto unknownKey = nlohmann::json::parse(record);
    unknownKey["note"] = "x";
    for (
        const auto& [label, text] : std::vector<std::pair<const char*, std::string>>{
            {"duplicated key", R"({"records":[],"revision":1,"revision":2})"},
            {"unknown record key", R"({"records":[)" + unknownKey.dump() + R"(],"revision":1})"},
            {"missing context", R"({"records":[)" + withoutContext.dump() + R"(],"revision":1})"},
            {"wrong schema version",
             R"({"conversations":{"selectedSessionID":null,"sessions":[]},"records":[],"revision":1,"schemaVersion":3})"},
            {"negative revision", R"({"records":[],"revision":-3})"},
            {"duplicate record", R"({"records":[)" + record + "," + record + R"(],"revision":1})"},
            {"not JSON", "{"},
            {"byte-order mark", "\xEF\xBB\xBF"
                                R"({"records":[],"revision":1})"},
            {"over 16 MiB", R"({"records":[],"revision":1})" + std::string(16'777'217 - 27, ' ')},
        }) {
        SCOPED_TRACE(label);
        writeFile(sessionFile(), text);
        EXPECT_THROW_CASE((void)store.load(), StoreError::corruptStore);
        EXPECT_THROW_CASE((void)store.save({}, 1, std::nullopt), StoreError::corruptStore);
        EXPECT_EQ(readFile(sessionFile()), text);
    }
}

// Records and conversations handed in are checked before anything is written.
TEST_F(SessionStoreTest, SaveValidation) {
    const auto saved = store.save({}, 0, std::nullopt);
    const auto before = readFile(sessionFile());
    auto observationByCLI = finishedRecord("task-0001");
    observationByCLI.state = "observed";
    auto hostnameReceipt = test::localRecord("task-0001", "", "");
    hostnameReceipt.localReceipt->requestSHA256 = hostnameReceipt.effectiveRequestSHA256();
    hostnameReceipt.localReceipt->endpoint = "http://localhost:11434";
    auto twoConversations = test::oneConversation({finishedRecord("task-0001")});
    twoConversations.sessions.push_back(test::conversation("session-2", {"task-0001"}));
    auto decomposedTitle = test::oneConversation({finishedRecord("task-0001")});
    decomposedTitle.sessions[0].title = "\u1112\u1161\u11AB\u1100\u1173\u11AF";

    struct Case {
        const char* label;
        std::vector<Record> records;
        std::optional<NativeStudioConversationState> conversations;
    };
    for (const auto& row : std::vector<Case>{
             {"observation state with a command-line provider", {observationByCLI}, std::nullopt},
             {"duplicate id", {finishedRecord("task-0001"), finishedRecord("task-0001", "other")}, std::nullopt},
             {"record in two conversations", {finishedRecord("task-0001")}, twoConversations},
             {"title in decomposed Hangul", {finishedRecord("task-0001")}, decomposedTitle},
             {"local receipt not on 127.0.0.1", {hostnameReceipt}, std::nullopt},
         }) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)store.save(row.records, saved.revision, row.conversations), StoreError::invalidRecords);
        EXPECT_EQ(readFile(sessionFile()), before);
    }
    std::vector<Record> tooMany;
    for (int i = 0; i <= 10'000; ++i)
        tooMany.push_back(finishedRecord("task-" + std::to_string(i)));
    EXPECT_THROW_CASE((void)store.save(tooMany, saved.revision, std::nullopt), StoreError::recordLimitExceeded);
    EXPECT_EQ(readFile(sessionFile()), before);
    // Records each within their limits but over 16 MiB together: refused once the text passes
    // the limit, without writing anything.
    std::vector<Record> tooLarge;
    for (int i = 0; i < 3; ++i)
        tooLarge.push_back(finishedRecord("task-" + std::to_string(i), std::string(8'000'000, 'r')));
    EXPECT_THROW_CASE((void)store.save(tooLarge, saved.revision, std::nullopt), StoreError::encodedSizeLimitExceeded);
    EXPECT_EQ(readFile(sessionFile()), before);
    EXPECT_EQ(test::namesIn(studio()),
              (std::vector<std::string>{".native-studio-session.lock", "native-studio-session.json"}));
}

// A link anywhere on the folder's path, or in place of the session file, is refused.
TEST_F(SessionStoreTest, LinksAreRefused) {
    (void)store.save({}, 0, std::nullopt);
    const auto real = sandbox.work() / "real-studio";
    fs::rename(studio(), real);
    fs::create_directory_symlink(real, studio());
    EXPECT_THROW_CASE((void)store.load(), StoreError::unsafeFilesystem);
    EXPECT_THROW_CASE((void)store.save({}, 1, std::nullopt), StoreError::unsafeFilesystem);
    fs::remove(studio());
    fs::rename(real, studio());

    const auto dataRoot = sandbox.dataRoot();
    const auto moved = sandbox.work() / "moved-root";
    fs::rename(dataRoot, moved);
    fs::create_directory_symlink(moved, dataRoot);
    EXPECT_THROW_CASE((void)store.load(), StoreError::unsafeFilesystem);
    EXPECT_THROW_CASE((void)store.save({}, 1, std::nullopt), StoreError::unsafeFilesystem);
    fs::remove(dataRoot);
    fs::rename(moved, dataRoot);

    fs::rename(sessionFile(), studio() / "elsewhere.json");
    fs::create_symlink(studio() / "elsewhere.json", sessionFile());
    EXPECT_THROW_CASE((void)store.load(), StoreError::unsafeFilesystem);
    EXPECT_THROW_CASE((void)store.save({}, 1, std::nullopt), StoreError::unsafeFilesystem);
    fs::remove(sessionFile());
    fs::create_directory(sessionFile());
    EXPECT_THROW_CASE((void)store.load(), StoreError::unsafeFilesystem);
    EXPECT_THROW_CASE((void)store.save({}, 0, std::nullopt), StoreError::unsafeFilesystem);
}

// A hard link planted under a lock's name is refused before the lock file's mode is set: the
// writers of that lock (the list's, the journals', the start records') fail with
// unsafeFilesystem, with a sentence, and the outside file keeps its mode and bytes; the writers
// of the other locks are not held up by it.
TEST_F(SessionStoreTest, HardLinkedLockFileIsRefused) {
    struct Row {
        const char* lock;
        std::function<void(NativeStudioSessionStore&)> refused;
        std::function<void(NativeStudioSessionStore&)> unaffected;
    };
    auto running = finishedRecord("task-0002", "");
    running.state = "running";
    const std::vector<Row> rows{
        {".native-studio-session.lock", [](auto& subject) { (void)subject.save({}, 1, std::nullopt); },
         [](auto& subject) { subject.preserveCompletion(finishedRecord("task-0001")); }},
        {".native-studio-pending-completion.lock",
         [](auto& subject) { subject.preserveCompletion(finishedRecord("task-0001")); },
         [](auto& subject) { (void)subject.save({}, 1, std::nullopt); }},
        {".native-studio-run-start.lock",
         [&](auto& subject) {
             subject.preserveStart({running, test::conversation("session-1", {running.id})});
         },
         [](auto& subject) { subject.preserveCompletion(finishedRecord("task-0001")); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lock);
        test::removeTree(studio());
        (void)store.save({}, 0, std::nullopt);
        const auto lockFile = studio() / row.lock;
        const auto outside = sandbox.work() / "outside.txt";
        writeFile(outside, "not the store's", 0644);
        fs::remove(lockFile);
        fs::create_hard_link(outside, lockFile);

        try {
            row.refused(store);
            ADD_FAILURE() << "not refused";
        } catch (const Error<StoreError>& error) {
            EXPECT_EQ(error.code(), StoreError::unsafeFilesystem);
            EXPECT_NE(std::string(error.what()), std::string(error.caseName()));
        }
        EXPECT_EQ(test::fileMode(outside), 0644u);
        EXPECT_EQ(readFile(outside), "not the store's");
        EXPECT_NO_THROW(row.unaffected(store));
        EXPECT_EQ(test::fileMode(outside), 0644u);
        fs::remove(outside);
    }
}

// Temporaries a killed writer left behind are removed by the next writer of their kind once it
// holds their lock: a save removes the list's, a journal's writer the journals' (each kind is
// made only under its own lock, so the other kind's may belong to a live writer); a name of
// another form, a link or a folder under the exact form, and the file a link points to are left
// alone.
TEST_F(SessionStoreTest, NextWriterRemovesLeftoverTemporaries) {
    const auto outside = sandbox.work() / "outside.txt";
    writeFile(outside, "not the store's");
    const auto uuid = [] { return Uuid::random().uppercaseString(); };
    const std::string lowercase = Uuid::random().lowercaseString();
    struct Row {
        const char* label;
        std::function<void(std::int64_t)> write;
        bool removesList;
        std::vector<std::string> lockFiles;
    };
    for (const auto& row : std::vector<Row>{
             {"save", [&](std::int64_t revision) { (void)store.save({}, revision, std::nullopt); }, true, {}},
             {"journal",
              [&](std::int64_t) { store.preserveCompletion(finishedRecord("task-0001")); },
              false,
              {".native-studio-pending-completion.lock"}},
         }) {
        SCOPED_TRACE(row.label);
        test::removeTree(studio());
        const auto saved = store.save({}, 0, std::nullopt);
        const std::string listLeftover = ".native-studio-session-" + uuid() + ".tmp";
        const std::string journalLeftover = ".native-studio-pending-completion-" + uuid() + ".tmp";
        for (const auto& name : {listLeftover, journalLeftover})
            writeFile(studio() / name, std::string(4'096, 'p'));
        const std::string link = ".native-studio-session-" + uuid() + ".tmp";
        const std::string folder = ".native-studio-pending-completion-" + uuid() + ".tmp";
        std::vector<std::string> kept{".native-studio-session-" + lowercase + ".tmp",
                                      ".native-studio-session-" + uuid() + ".tmp.old",
                                      ".native-studio-session-ABC.tmp",
                                      ".native-studio-session.tmp",
                                      ".other-" + uuid() + ".tmp",
                                      link,
                                      folder};
        for (std::size_t index = 0; index + 2 < kept.size(); ++index)
            writeFile(studio() / kept[index], "x");
        fs::create_symlink(outside, studio() / link);
        fs::create_directory(studio() / folder);

        row.write(saved.revision);
        auto expected = kept;
        expected.insert(expected.end(), {".native-studio-session.lock", "native-studio-session.json"});
        expected.insert(expected.end(), row.lockFiles.begin(), row.lockFiles.end());
        expected.push_back(row.removesList ? journalLeftover : listLeftover);
        std::sort(expected.begin(), expected.end());
        auto names = namesIn(studio());
        std::erase_if(names,
                      [](const std::string& name) { return name.starts_with("native-studio-pending-completion-"); });
        EXPECT_EQ(names, expected);
        EXPECT_EQ(readFile(outside), "not the store's");
    }
}

// Another process holding the lock for 3 s makes load and save give up after about 2 s;
// one that lets go after 1 s only delays them.
TEST_F(SessionStoreTest, BusyLockWaitsAboutTwoSeconds) {
    (void)store.save({}, 0, std::nullopt);
    const auto lockFile = studio() / ".native-studio-session.lock";
    const auto before = readFile(sessionFile());
    using Clock = std::chrono::steady_clock;
    for (const auto& [label, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"load", [&] { (void)store.load(); }},
             {"save", [&] { (void)store.save({}, 1, std::nullopt); }},
         }) {
        SCOPED_TRACE(label);
        {
            LockHolder holder(lockFile, std::chrono::milliseconds(3'000));
            const auto started = Clock::now();
            EXPECT_THROW_CASE(call(), StoreError::lockTimeout);
            const auto waited = Clock::now() - started;
            EXPECT_GE(waited, std::chrono::milliseconds(1'950));
            EXPECT_LT(waited, std::chrono::milliseconds(2'900));
        }
        EXPECT_EQ(readFile(sessionFile()), before);
    }
    {
        LockHolder holder(lockFile, std::chrono::milliseconds(1'000));
        EXPECT_EQ(store.load().revision, 1);
    }
    {
        LockHolder holder(lockFile, std::chrono::milliseconds(1'000));
        EXPECT_EQ(store.save({}, 1, std::nullopt).revision, 2);
    }
}

// Token usage is recorded once per finished task in a conversation.
TEST_F(SessionStoreTest, RecordTokenUsage) {
    auto running = finishedRecord("task-0002");
    running.state = "running";
    const auto saved = storeWith({finishedRecord("task-0001"), running});
    auto usage = NativeStudioTokenUsage::unavailable(test::sampleTime(10));
    const auto updated = store.recordTokenUsage("task-0001", usage, saved.revision);
    EXPECT_EQ(updated.revision, saved.revision + 1);
    EXPECT_EQ(updated.records[0].tokenUsage, usage);
    EXPECT_EQ(updated.records[0].updatedAt, test::sampleTime(10));
    // The same usage again changes nothing; another one is refused.
    EXPECT_EQ(store.recordTokenUsage("task-0001", usage, updated.revision), updated);
    EXPECT_EQ(store.load().revision, updated.revision);
    usage.measuredAt = test::sampleTime(11);
    EXPECT_THROW_CASE((void)store.recordTokenUsage("task-0001", usage, updated.revision), StoreError::invalidRecords);
    EXPECT_THROW_CASE((void)store.recordTokenUsage("task-0002", usage, updated.revision), StoreError::invalidRecords);
    EXPECT_THROW_CASE((void)store.recordTokenUsage("task-0009", usage, updated.revision), StoreError::invalidRecords);
    EXPECT_THROW_CASE((void)store.recordTokenUsage("task-0001", usage, 0), StoreError::staleRevision);
}

// A task in no conversation (a store without conversations) cannot take token usage.
TEST_F(SessionStoreTest, RecordTokenUsageNeedsAConversation) {
    const auto saved = store.save({finishedRecord("task-0001")}, 0, std::nullopt);
    EXPECT_THROW_CASE((void)store.recordTokenUsage("task-0001", NativeStudioTokenUsage::unavailable(test::sampleTime()),
                                                   saved.revision),
                      StoreError::invalidRecords);
}

// A successful local run, whose receipt digests the policy-wrapped prompt, saves and loads.
// Records already stored under an earlier policy text stay readable and can be saved again;
// a digest that fits neither form is still refused.
TEST_F(SessionStoreTest, SuccessfulLocalRunSavesAndLoads) {
    const auto local = test::wrappedLocalRecord("task-0001");
    const auto saved = storeWith({local});
    EXPECT_EQ(store.load(), saved);
    EXPECT_EQ(saved.records[0].localReceipt->requestSHA256, local.localReceipt->requestSHA256);
    // The run's digest without context wrapping works too.
    const auto plain = test::wrappedLocalRecord("task-0002", "");
    const std::vector<Record> both{saved.records[0], plain};
    EXPECT_EQ(store.save(both, saved.revision, test::oneConversation(both)).records.size(), 2u);

    // The policy changed since the records were stored: loading and saving them still work.
    NativeStudioSessionStore updatedPolicy(studio(), [] { return std::string("an unrelated policy text"); });
    const auto reloaded = updatedPolicy.load();
    EXPECT_EQ(reloaded.records.size(), 2u);
    EXPECT_EQ(updatedPolicy.save(reloaded.records, reloaded.revision, std::nullopt).revision, reloaded.revision + 1);
    // A new record under the old policy's digest does not fit the current policy.
    auto foreign = test::wrappedLocalRecord("task-0003");
    auto records = reloaded.records;
    records.push_back(foreign);
    EXPECT_THROW_CASE((void)updatedPolicy.save(records, reloaded.revision + 1, test::oneConversation(records)),
                      StoreError::invalidRecords);
    foreign.localReceipt->requestSHA256 = sha256Hex("something else");
    records.back() = foreign;
    EXPECT_THROW_CASE((void)store.save(records, reloaded.revision + 1, test::oneConversation(records)),
                      StoreError::invalidRecords);
}

// A file written under an older policy text, with a digest that fits no current form, loads.
TEST_F(SessionStoreTest, OlderPolicyDigestIsNotCorruption) {
    auto record = test::localRecord("task-0001", "", sha256Hex("wrapped under last year's policy"));
    const auto text = file::encoded({7, {record}, test::oneConversation({record})});
    writeFile(sessionFile(), text);
    const auto loaded = store.load();
    EXPECT_EQ(loaded.revision, 7);
    ASSERT_EQ(loaded.records.size(), 1u);
    EXPECT_EQ(store.save(loaded.records, 7, std::nullopt).revision, 8);
}

// The first write into a fresh data root, every system call of it failing in turn with a full
// disk, a full quota or an I/O error (the folders made, the lock file, the temporary, the flushes):
// the list save, a journal and a start record each say that with their sentence (a full disk as
// a full disk) and never call the folder unsafe; nothing is left but what was whole.
TEST_F(SessionStoreTest, FirstWriteOnAFullDiskIsNeverAnUnsafeFolder) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    auto running = finishedRecord("task-run", "");
    running.state = "running";
    const std::vector<std::pair<const char*, std::function<void(NativeStudioSessionStore&)>>> writers{
        {"list save", [](auto& subject) { (void)subject.save({}, 0, std::nullopt); }},
        {"journal", [](auto& subject) { subject.preserveCompletion(finishedRecord("task-0001")); }},
        {"start record",
         [&](auto& subject) {
             subject.preserveStart({running, test::conversation("session-1", {running.id})});
         }},
    };
    for (const auto& [label, write] : writers) {
        for (const int error : {ENOSPC, EDQUOT, EIO}) {
            SCOPED_TRACE(std::string(label) + ", errno " + std::to_string(error));
            int failures = 0;
            test::forEachInjectedFault(
                {StoreError::durabilityFailure, StoreError::writtenUnconfirmed},
                [&] {
                    fs::remove_all(studio());
                    NativeStudioSessionStore subject(studio());
                    try {
                        write(subject);
                    } catch (const Error<StoreError>& failure) {
                        ++failures;
                        if (failure.code() == StoreError::durabilityFailure) {
                            EXPECT_TRUE(std::string(failure.what())
                                            .starts_with(error == EIO ? "디스크 입출력 오류로 " : "디스크가 가득 차서"))
                                << failure.what();
                        }
                        throw;
                    }
                },
                [&](bool) {
                    if (!fs::exists(studio())) return;
                    for (const auto& name : namesIn(studio()))
                        EXPECT_FALSE(name.ends_with(".tmp")) << name;
                },
                error);
            EXPECT_GT(failures, 5);
        }
    }
}

// Every injected system-call failure gives a typed error with its sentence; the stored bytes are
// the old ones or, once renamed, the new ones, no temporary file is left and nothing stays open.
// Wherever a fresh load shows the new revision the failure is "written, not confirmed", and only
// there. A full disk (ENOSPC, EDQUOT) or an I/O error is never an unsafe folder, and a full disk
// is told as one.
TEST_F(SessionStoreTest, SaveFaultsLeaveOldBytesAndNoTemporary) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    // A small save is written on the saving thread; a large one on others while the stored file
    // is checked, whose system calls fail in turn as well.
    std::vector<Record> large;
    for (int i = 0; i < 1'500; ++i) {
        large.push_back(finishedRecord("task-" + std::to_string(i), std::string(1'500, 'r')));
    }
    ASSERT_GT(file::reservedPieces(large, test::oneConversation(large), 4).size(), 1U);
    for (const int error : {EIO, ENOSPC, EDQUOT}) {
        for (const auto& next :
             {std::vector<Record>{finishedRecord("task-0001"), finishedRecord("task-0002")}, large}) {
            SCOPED_TRACE(std::to_string(next.size()) + " records, errno " + std::to_string(error));
            std::filesystem::remove_all(studio());
            const auto saved = storeWith({next[0]});
            const auto before = readFile(sessionFile());
            const auto descriptors = test::openDescriptorCount();
            std::optional<StoreError> reported;
            int unconfirmed = 0;
            // A file that cannot be examined reads as corrupt, as an oversized one does.
            test::forEachInjectedFault(
                {StoreError::durabilityFailure, StoreError::writtenUnconfirmed, StoreError::corruptStore},
                [&] {
                    reported.reset();
                    try {
                        (void)store.save(next, saved.revision, test::oneConversation(next));
                    } catch (const Error<StoreError>& failure) {
                        reported = failure.code();
                        EXPECT_NE(std::string(failure.what()), std::string(failure.caseName()));
                        if (failure.code() == StoreError::durabilityFailure && error != EIO) {
                            EXPECT_TRUE(std::string(failure.what()).starts_with("디스크가 가득 차서"))
                                << failure.what();
                        }
                        throw;
                    }
                },
                [&](bool threw) {
                    const auto now = readFile(sessionFile());
                    const auto stored = store.load();
                    const bool landed = stored.revision == saved.revision + 1;
                    EXPECT_TRUE(now == before || (landed && stored.records.size() == next.size()));
                    if (threw) {
                        EXPECT_EQ(reported == StoreError::writtenUnconfirmed, landed)
                            << (reported ? std::string(tavrixCaseName(*reported)) : std::string("nothing"));
                    }
                    unconfirmed += reported == StoreError::writtenUnconfirmed ? 1 : 0;
                    EXPECT_EQ(namesIn(studio()),
                              (std::vector<std::string>{".native-studio-session.lock", "native-studio-session.json"}));
                    EXPECT_EQ(test::openDescriptorCount(), descriptors);
                    // Put the old file back for the next round.
                    if (now != before) writeFile(sessionFile(), before);
                },
                error);
            // The folder's flush and the read-back each fail once after the rename.
            EXPECT_GE(unconfirmed, 2);
        }
    }
}

} // namespace
} // namespace tavrix

namespace tavrix {
namespace {

class SelectionRecordTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
    NativeStudioSessionStore store;
};

// Two conversations, the first selected.
NativeStudioConversationState twoConversations(const Record& a, const Record& b) {
    return NativeStudioConversationState{
        {test::conversation("session-a", {a.id}), test::conversation("session-b", {b.id})}, "session-a"};
}

// A selection is recorded without rewriting the session file, and a load shows it while the
// file is at the revision it was recorded over; a list save writes its own selection and the
// record goes. A record that names no conversation, or an older revision, leaves the file's own.
TEST_F(SelectionRecordTest, SelectionIsRecordedBesideTheList) {
    const auto a = finishedRecord("task-a");
    const auto b = finishedRecord("task-b");
    (void)store.save({a, b}, 0, twoConversations(a, b));
    const auto session = studio() / "native-studio-session.json";
    const auto before = readFile(session);
    struct stat written {};
    ASSERT_EQ(::stat(session.c_str(), &written), 0);

    store.saveSelection(1, "session-b");
    struct stat after {};
    ASSERT_EQ(::stat(session.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, written.st_ino);
    EXPECT_EQ(readFile(session), before);
    EXPECT_EQ(readFile(studio() / "native-studio-selection.json"), R"({"revision":1,"selectedSessionID":"session-b"})");
    EXPECT_EQ(test::fileMode(studio() / "native-studio-selection.json"), 0600u);
    const auto loaded = store.load();
    ASSERT_TRUE(loaded.conversations);
    EXPECT_EQ(loaded.conversations->selectedSessionID, "session-b");
    EXPECT_EQ(loaded.revision, 1);

    // A save with no conversation state keeps the stored one, the recorded selection with it.
    const auto saved = store.save({a, b}, 1, std::nullopt);
    EXPECT_EQ(saved.conversations->selectedSessionID, "session-b");
    EXPECT_FALSE(fs::exists(studio() / "native-studio-selection.json"));
    EXPECT_EQ(store.load().conversations->selectedSessionID, "session-b");

    // Over another revision it is refused, whether this store or another wrote the file last;
    // naming a conversation the file lacks, the file's own stands.
    (void)store.save({a, b}, 2, twoConversations(a, b));
    EXPECT_THROW_CASE(store.saveSelection(2, "session-b"), StoreError::staleRevision);
    EXPECT_THROW_CASE(NativeStudioSessionStore(studio()).saveSelection(4, "session-b"), StoreError::staleRevision);
    EXPECT_FALSE(fs::exists(studio() / "native-studio-selection.json"));
    EXPECT_EQ(store.load().conversations->selectedSessionID, "session-a");
    store.saveSelection(3, "session-gone");
    EXPECT_EQ(store.load().conversations->selectedSessionID, "session-a");
    // Another writer's save since: the file is read again, and the selection refused.
    (void)NativeStudioSessionStore(studio()).save({a, b}, 3, twoConversations(a, b));
    EXPECT_THROW_CASE(store.saveSelection(3, "session-b"), StoreError::staleRevision);

    // Refused before anything is written.
    EXPECT_THROW_CASE(store.saveSelection(-1, "session-a"), StoreError::invalidRecords);
    EXPECT_THROW_CASE(store.saveSelection(3, "session.a"), StoreError::invalidRecords);
    EXPECT_FALSE(fs::exists(studio() / "native-studio-selection.json"));
}

// A selection record that is not one in its canonical form holds no selection and refuses
// nothing: the file's own selection shows, a selection or list save replaces or removes it. One
// that is a link is unsafe, as every file of the store.
TEST_F(SelectionRecordTest, BrokenSelectionHoldsNoSelection) {
    const auto a = finishedRecord("task-a");
    const auto b = finishedRecord("task-b");
    (void)store.save({a, b}, 0, twoConversations(a, b));
    const auto record = studio() / "native-studio-selection.json";
    std::int64_t revision = 1;
    for (const auto& [label, text] : std::vector<std::pair<const char*, std::string>>{
             {"pretty", "{\"revision\": 1, \"selectedSessionID\": \"session-b\"}"},
             {"another key", R"({"extra":1,"revision":1,"selectedSessionID":"session-b"})"},
             {"a number id", R"({"revision":1,"selectedSessionID":7})"},
             {"negative", R"({"revision":-1,"selectedSessionID":"session-b"})"},
             {"not JSON", "session-b"},
             {"too large", std::string(5'000, ' ')},
         }) {
        SCOPED_TRACE(label);
        writeFile(record, text);
        EXPECT_EQ(store.load().conversations->selectedSessionID, "session-a");
        EXPECT_EQ(NativeStudioSessionStore(studio()).load().conversations->selectedSessionID, "session-a");
        // A selection replaces it.
        store.saveSelection(revision, "session-b");
        EXPECT_EQ(store.load().conversations->selectedSessionID, "session-b");
        // A list save over a broken one removes it.
        writeFile(record, text);
        const auto saved = store.save({a, b}, revision, std::nullopt);
        EXPECT_EQ(saved.conversations->selectedSessionID, "session-a");
        EXPECT_FALSE(fs::exists(record));
        revision = saved.revision;
    }
    fs::create_symlink(studio() / "elsewhere.json", record);
    EXPECT_THROW_CASE((void)store.load(), StoreError::unsafeFilesystem);
}

// Every injected failure of a selection write gives a typed error with its sentence and leaves
// the session file as it was and no temporary file; a selection in place after a failure is
// "written, not confirmed", and only then.
TEST_F(SelectionRecordTest, SelectionFaultsLeaveTheListAsItWas) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    const auto a = finishedRecord("task-a");
    const auto b = finishedRecord("task-b");
    (void)store.save({a, b}, 0, twoConversations(a, b));
    const auto before = readFile(studio() / "native-studio-session.json");
    std::optional<StoreError> reported;
    test::forEachInjectedFault(
        {StoreError::durabilityFailure, StoreError::unsafeFilesystem, StoreError::lockTimeout, StoreError::corruptStore,
         StoreError::writtenUnconfirmed},
        [&] {
            reported.reset();
            try {
                NativeStudioSessionStore(studio()).saveSelection(1, "session-b");
            } catch (const Error<StoreError>& failure) {
                reported = failure.code();
                EXPECT_NE(std::string(failure.what()), std::string(failure.caseName()));
                throw;
            }
        },
        [&](bool threw) {
            EXPECT_EQ(readFile(studio() / "native-studio-session.json"), before);
            for (const auto& name : namesIn(studio()))
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
            const auto loaded = store.load();
            EXPECT_TRUE(loaded.conversations->selectedSessionID == "session-a" ||
                        loaded.conversations->selectedSessionID == "session-b");
            if (threw) {
                EXPECT_EQ(reported == StoreError::writtenUnconfirmed,
                          loaded.conversations->selectedSessionID == "session-b");
            }
            fs::remove(studio() / "native-studio-selection.json");
        });
    EXPECT_EQ(store.load().conversations->selectedSessionID, "session-b");
}

} // namespace
} // namespace tavrix
