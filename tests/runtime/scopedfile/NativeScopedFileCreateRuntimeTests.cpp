// Propose, confirm and commit of one new workspace file, journalled before any byte is written.
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/scopedfile/NativeScopedFileCreateRuntime.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix::NativeScopedFileCreateRuntimeTests {
namespace {

namespace fs = std::filesystem;
using CreateFailure = NativeScopedFileCreateError;
using CreateRuntime = NativeScopedFileCreateRuntime;
using CreateStatus = NativeScopedFileCreateReceipt::Status;
using test::makeDirectory;
using test::writeFile;

// The draft allows "d" and denies "d/private", so the default target "d/a.txt" passes every rule.
// The authority field keeps its default here; a test that wants a refusal on it must set it
// afterwards. Rows elsewhere depend on these exact folder names, so a change here changes what
// they prove.
NativeScopeDraft createScope(std::vector<std::string> writeSet = {"d/a.txt"}) {
    NativeScopeDraft draft;
    draft.projectRoot = "project-1";
    draft.allow = {"d"};
    draft.deny = {"d/private"};
    draft.fileAccess = NativeScopeFileAccess{};
    // The member must hold a value before the arrow operator reaches into it, which is why an
    // empty access object is assigned first.
    draft.fileAccess->writeSet = std::move(writeSet);
    return draft;
}

Bytes bytesOf(std::size_t count, char fill = 'x') { return Bytes(count, static_cast<std::uint8_t>(fill)); }

// Uses lstat, so a symbolic link is reported as itself and not as what it points to. A failed call
// is only an expectation: the test goes on with the zeroed struct, and later comparisons then fail
// too.
struct stat statusOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// Tests share one runtime, one project folder and one journal path per fixture. Helpers look at
// the journal on disk and not at the runtime's state, so they also work after a child process was
// killed or another process wrote there.
class ScopedFileCreateTest : public test::SandboxTest {
  protected:
    // Creates the project and its folder "d" but leaves the journal folder out, so a test can show
    // that a refused request did not create it.
    void SetUp() override {
        root = makeDirectory(sandbox.work() / "project");
        makeDirectory(root / "d");
    }

    // The hook handed to the runtime looks up onCheckpoint when it is called, not when the runtime
    // is built. A test can therefore set or replace the hook after the fixture exists. The lambda
    // holds the fixture's address, so the runtime must not outlive it.
    CreateRuntime makeRuntime() {
        return CreateRuntime(journal, [this](CreateRuntime::Checkpoint checkpoint) {
            // Calling an empty std::function throws, and a throw from the hook counts as a failed
            // attempt, so tests without a hook need this check.
            if (onCheckpoint) onCheckpoint(checkpoint);
        });
    }

    NativeScopedFileCreateProposal prepare(const std::string& path, const Bytes& content) {
        return runtime.prepare(root, path, content, std::nullopt, std::nullopt);
    }

    // Runs the whole path of prepare, confirm and commit without a scope, with a new proposal and
    // approval on each call. A refusal in any of the three steps reaches the caller as an
    // exception.
    NativeScopedFileCreateReceipt create(const std::string& path, const Bytes& content) {
        const auto proposal = prepare(path, content);
        return runtime.commit(proposal, runtime.confirm(proposal, proposal.digest, true), std::nullopt);
    }

    // The journal's records and temporaries by name.
    std::vector<std::string> journalNames() const {
        std::vector<std::string> names;
        // A directory iterator throws on a folder that does not exist; an absent journal counts as
        // one with no names.
        if (!fs::exists(journal)) return names;
        // Directory order is unspecified, so callers should compare the whole list only when they
        // expect a single name.
        for (const auto& entry : fs::directory_iterator(journal))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::optional<std::string> onlyRecord() const {
        std::optional<std::string> record;
        for (const auto& name : journalNames()) {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. A temporary begins with a dot and a note with "target-", so neither is taken
            // for a record.
            if (name.rfind("attempt-", 0) == 0) {
                // With two records this reports a failure but goes on, and the later one read is
                // returned.
                EXPECT_FALSE(record) << "more than one record";
                record = test::readFile(journal / name);
            }
        }
        return record;
    }
    // An attempt at "d/a.txt" killed once its file had its name and its note, before the first
    // byte, on a fresh journal: the empty file it made, with the record and note it wrote. The
    // kill point is found once (the first at which the file is there, empty, and noted with its
    // change time) and reused.
    void leaveEmptyFileOfAnUnknownAttempt() {
        // Returning here leaves nothing prepared and does not tell the caller, so a caller that
        // needs the empty file must make the same check itself.
        if (test::leftOutWithoutFaultHook()) return;
        // Static, so the search is paid for once per test process. Zero means that no kill point
        // has been found yet.
        static int killPoint = 0;
        const fs::path target = root / "d" / "a.txt";
        // Starts from an empty journal and no target, then lets a forked child run the create and
        // die at its nth counted call. The child works on its own copy of the fixture, so only
        // what it did on disk reaches the parent.
        const auto killAt = [&](int nth) {
            fs::remove_all(journal);
            fs::remove(target);
            const pid_t child = ::fork();
            if (child == 0) {
                // Armed after the fork, so only the child's calls are counted and the parent is
                // never killed.
                fault::armExit(nth);
                // The child must not return into the test framework. Each way out uses _exit,
                // which skips destructors and exit handlers, so the child does not tear down the
                // sandbox the parent still uses.
                try {
                    (void)create("d/a.txt", bytesOf(10, 'e'));
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            // Waiting makes sure the child's last write is on disk before the parent looks. The
            // exit status itself is not judged; the files left behind decide whether this was the
            // wanted kill point.
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        };
        // Existence is tested before size because file_size throws on an absent file. The note
        // counts only once it has its change time, since an earlier kill can leave a note that
        // lacks it.
        const auto left = [&] {
            if (!fs::exists(target) || fs::file_size(target) != 0) return false;
            for (const auto& name : journalNames()) {
                if (name.rfind("target-", 0) == 0) {
                    return nlohmann::json::parse(test::readFile(journal / name)).contains("changedSeconds");
                }
            }
            return false;
        };
        // Without a known point the search starts at 1. Had it stopped at 17, the next call would
        // start at 17 and normally end after one child; should the state differ there, it simply
        // searches on. The limit of 1000 keeps the loop finite when no call leaves the wanted
        // state.
        for (int nth = killPoint == 0 ? 1 : killPoint; nth < 1000; ++nth) {
            killAt(nth);
            if (left()) {
                killPoint = nth;
                break;
            }
        }
        // These assertions end only this helper, not the test that called it. They also catch a
        // search that ran to its limit without success.
        ASSERT_TRUE(left());
        const auto record = onlyRecord();
        ASSERT_TRUE(record);
        ASSERT_EQ(nlohmann::json::parse(*record).at("status"), "outcome_unknown");
    }
    // Only the leading dot tells a temporary from a finished record, so the prefix here must keep
    // it.
    bool temporaryLeft() const {
        for (const auto& name : journalNames()) {
            if (name.rfind(".attempt-", 0) == 0) return true;
        }
        return false;
    }

    fs::path root;
    fs::path journal = sandbox.dataRoot() / "native-scoped-file-create-journal";
    std::function<void(CreateRuntime::Checkpoint)> onCheckpoint;
    // Members are built in declaration order. This one comes last because makeRuntime reads the
    // journal path, and the hook it installs refers to onCheckpoint.
    CreateRuntime runtime = makeRuntime();
};

// Each unacceptable request is refused by prepare with its own case, and nothing is written.
TEST_F(ScopedFileCreateTest, PrepareRefusesEachUnacceptableRequest) {
    writeFile(root / "d" / "existing.txt", "e");
    makeDirectory(root / "d" / "folder");
    // The link's target does not exist, so a check that follows links would find nothing at this
    // name. The row for it expects targetExists, which pins that the name itself is what counts.
    fs::create_symlink(root / "d" / "gone", root / "d" / "dangling");
    fs::create_directory_symlink(root / "d", root / "link");
    fs::create_directory_symlink(root, sandbox.work() / "alias");
    // Makes the entries n0 to n128. The target stays inside the allowed folder and the write set,
    // so the number of deny entries is the only ground for refusing that row.
    std::vector<std::string> long129;
    for (int i = 0; i < 129; ++i)
        long129.push_back("n" + std::to_string(i));
    auto wideDeny = createScope();
    wideDeny.deny = long129;
    auto notCandidate = createScope();
    notCandidate.authority = "granted";

    // One request with the failure it must give. The scope and root id are separate optionals so
    // that a row can pass one without the other, which is itself a refused case.
    struct Row {
        const char* label;
        fs::path root;
        std::string path;
        std::size_t bytes;
        std::optional<NativeScopeDraft> scope;
        std::optional<std::string> rootID;
        CreateFailure expected;
    };
    // Puts each row's own path in the write set, so that the row fails on the rule it names.
    // "e.txt", for example, is listed for writing but lies outside the allowed folder "d".
    const auto scoped = [](std::vector<std::string> writeSet) {
        return std::optional(createScope(std::move(writeSet)));
    };
    // The dot and empty-part rows join text instead of path objects, so the odd spelling reaches
    // prepare as written.
    const std::string work = sandbox.work().string();
    // The roots with a bracket, brace, star or question mark are never created on disk, yet
    // broadRoot is expected and not unsafeFilesystem. The rows thus also pin that a root's
    // spelling is judged before its absence matters.
    const Row rows[] = {
        {"65,537 bytes", root, "d/a.txt", 65'537, {}, {}, CreateFailure::sizeLimit},
        {"the test data root", sandbox.root(), "a.txt", 1, {}, {}, CreateFailure::unsafeFilesystem},
        {"the journal", journal, "a.txt", 1, {}, {}, CreateFailure::unsafeFilesystem},
        {"inside the journal", journal / "inner", "a.txt", 1, {}, {}, CreateFailure::unsafeFilesystem},
        {"two folder names", "/tmp/x", "a.txt", 1, {}, {}, CreateFailure::broadRoot},
        {"bracket", sandbox.work() / "a[b", "a.txt", 1, {}, {}, CreateFailure::broadRoot},
        {"brace", sandbox.work() / "a{b", "a.txt", 1, {}, {}, CreateFailure::broadRoot},
        {"star", sandbox.work() / "a*b", "a.txt", 1, {}, {}, CreateFailure::broadRoot},
        {"question mark", sandbox.work() / "a?b", "a.txt", 1, {}, {}, CreateFailure::broadRoot},
        {"dot", work + "/./project", "a.txt", 1, {}, {}, CreateFailure::broadRoot},
        {"empty part", work + "//project", "a.txt", 1, {}, {}, CreateFailure::broadRoot},
        {"relative root", "work/project/x", "a.txt", 1, {}, {}, CreateFailure::broadRoot},
        {"colon", root, "a:b", 1, {}, {}, CreateFailure::invalidPath},
        {"glob", root, "x*.txt", 1, {}, {}, CreateFailure::invalidPath},
        {"absolute", root, "/a", 1, {}, {}, CreateFailure::invalidPath},
        {"dot-dot", root, "a/../b", 1, {}, {}, CreateFailure::invalidPath},
        {"secret name", root, ".env", 1, {}, {}, CreateFailure::invalidPath},
        {"no parent", root, "missing/a.txt", 1, {}, {}, CreateFailure::unsafeFilesystem},
        {"link on the way", root, "link/a.txt", 1, {}, {}, CreateFailure::unsafeFilesystem},
        {"root through a link", sandbox.work() / "alias", "d/a.txt", 1, {}, {}, CreateFailure::unsafeFilesystem},
        {"file there", root, "d/existing.txt", 1, {}, {}, CreateFailure::targetExists},
        {"folder there", root, "d/folder", 1, {}, {}, CreateFailure::targetExists},
        {"dangling link there", root, "d/dangling", 1, {}, {}, CreateFailure::targetExists},
        {"outside writeSet", root, "d/b.txt", 1, scoped({"d/a.txt"}), "project-1", CreateFailure::invalidPath},
        {"outside allow", root, "e.txt", 1, scoped({"e.txt"}), "project-1", CreateFailure::invalidPath},
        {"at a deny", root, "d/private", 1, scoped({"d/private"}), "project-1", CreateFailure::invalidPath},
        {"below a deny", root, "d/private/x", 1, scoped({"d/private/x"}), "project-1", CreateFailure::invalidPath},
        {"above a deny", root, "d", 1, scoped({"d"}), "project-1", CreateFailure::invalidPath},
        {"129 entries", root, "d/a.txt", 1, wideDeny, "project-1", CreateFailure::invalidPath},
        {"scope without root id", root, "d/a.txt", 1, createScope(), {}, CreateFailure::staleProposal},
        {"root id without scope", root, "d/a.txt", 1, {}, "project-1", CreateFailure::staleProposal},
        {"another root id", root, "d/a.txt", 1, createScope(), "project-2", CreateFailure::staleProposal},
        {"not a candidate", root, "d/a.txt", 1, notCandidate, "project-1", CreateFailure::staleProposal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The row's byte count becomes the content length, so only the size row exceeds the limit
        // and the others use a single byte.
        EXPECT_THROW_CASE((void)runtime.prepare(row.root, row.path, bytesOf(row.bytes), row.scope, row.rootID),
                          row.expected);
    }
    // Must stand before any commit in this test, because a commit creates the folder.
    EXPECT_FALSE(fs::exists(journal));
    // The accepted side of the size limit: 65,536 bytes pass where the table's 65,537 are refused,
    // with the same root and path.
    EXPECT_EQ(prepare("d/a.txt", bytesOf(65'536)).byteCount, 65'536);
    // Shows that the scope and id used in the refused rows are acceptable together, so those rows
    // fail for their one changed value.
    EXPECT_EQ(runtime.prepare(root, "d/a.txt", bytesOf(1), createScope(), "project-1").taskScope, createScope());
}

// A verified create leaves a 0600 file, a 0700 journal and one record of exactly eight sorted keys
// whose name and digests are SHA-256 of fixed canonical documents of the pinned identities.
TEST_F(ScopedFileCreateTest, CommitWritesFileAndVerifiedRecord) {
    // Five letters and a newline, which gives the byte count of 6 in the digest, the receipt and
    // the record below.
    const Bytes content = toBytes("hello\n");
    const auto proposal = prepare("d/a.txt", content);
    // Read from disk independently of the proposal. Adding a file to a folder changes neither its
    // device nor its inode, so these values also hold after the commit.
    const auto rootStatus = statusOf(root);
    const auto parentStatus = statusOf(root / "d");
    // The keys stand in alphabetical order without spaces, because a hash covers every byte. The
    // root path is inserted without JSON escaping, so the expected text holds only for sandbox
    // paths that need none.
    const std::string identities =
        "\"parentDevice\":" + number(parentStatus.st_dev) + ",\"parentInode\":" + number(parentStatus.st_ino) +
        ",\"relativePath\":\"d/a.txt\",\"rootDevice\":" + number(rootStatus.st_dev) +
        ",\"rootInode\":" + number(rootStatus.st_ino) + ",\"rootPath\":\"" + root.string() + "\"";
    // The key covers only where the file goes, not what it holds. Two proposals with different
    // content for one target therefore share a key, and with it a record name.
    const std::string key = sha256Hex("{" + identities + "}");
    const std::string contentSHA = sha256Hex(content);
    EXPECT_EQ(proposal.attemptKey, key);
    EXPECT_EQ(proposal.contentSHA256, contentSHA);
    // The digest adds the length, the content hash and the schema to the same identities, so it
    // changes with the content where the key does not. "byteCount" and "contentSHA256" sort before
    // the identities and "schema" after them.
    EXPECT_EQ(proposal.digest, sha256Hex("{\"byteCount\":6,\"contentSHA256\":\"" + contentSHA + "\"," + identities +
                                         ",\"schema\":\"tavrix.native_scoped_file_create.v1\"}"));

    const auto receipt = runtime.commit(proposal, runtime.confirm(proposal, proposal.digest, true), std::nullopt);
    EXPECT_EQ(receipt, (NativeScopedFileCreateReceipt{CreateStatus::completedVerified, proposal.digest, "d/a.txt",
                                                      contentSHA, 6, std::nullopt}));
    EXPECT_EQ(test::readFile(root / "d" / "a.txt"), "hello\n");
    EXPECT_EQ(test::fileMode(root / "d" / "a.txt"), 0600u);
    EXPECT_EQ(test::fileMode(journal), 0700u);
    const fs::path record = journal / ("attempt-" + key + ".json");
    EXPECT_EQ(test::fileMode(record), 0600u);
    // Compared byte for byte, so key order, spacing and the absence of a failure key are all part
    // of what is pinned.
    EXPECT_EQ(test::readFile(record),
              "{\"attemptKey\":\"" + key + "\",\"byteCount\":6,\"contentSHA256\":\"" + contentSHA +
                  "\",\"proposalDigest\":\"" + proposal.digest + "\",\"relativePath\":\"d/a.txt\",\"rootPath\":\"" +
                  root.string() +
                  "\",\"schema\":\"tavrix.native_scoped_file_create_attempt.v1\",\"status\":\"completed_verified\"}");
    // The whole listing is one name, which shows that neither a temporary nor a "target-" note
    // remains after a verified create.
    EXPECT_EQ(journalNames(), std::vector<std::string>{record.filename().string()});
}

// One target is attempted once: an existing file is refused first, a removed one by its record,
// whatever the content; neither refusal touches the file or the record.
TEST_F(ScopedFileCreateTest, SecondAttemptAtOneTargetIsRefused) {
    const auto proposal = prepare("d/a.txt", toBytes("hello\n"));
    const auto approval = runtime.confirm(proposal, proposal.digest, true);
    ASSERT_EQ(runtime.commit(proposal, approval, std::nullopt).status, CreateStatus::completedVerified);
    const auto record = onlyRecord();
    ASSERT_TRUE(record);
    // The same proposal and approval are used again on purpose: the expected error is the existing
    // file and not a spent approval.
    EXPECT_THROW_CASE((void)runtime.commit(proposal, approval, std::nullopt), CreateFailure::targetExists);
    EXPECT_EQ(onlyRecord(), record);
    EXPECT_EQ(test::readFile(root / "d" / "a.txt"), "hello\n");

    fs::remove(root / "d" / "a.txt");
    // With the file gone the approval still passes, and the record under the same key is what
    // refuses.
    EXPECT_THROW_CASE((void)runtime.commit(proposal, approval, std::nullopt), CreateFailure::duplicateAttempt);
    // Different content gives a new digest but the same attempt key, so it meets the same record.
    EXPECT_THROW_CASE((void)create("d/a.txt", toBytes("other")), CreateFailure::duplicateAttempt);
    EXPECT_EQ(onlyRecord(), record);
    EXPECT_FALSE(fs::exists(root / "d" / "a.txt"));
    EXPECT_FALSE(temporaryLeft());
    // Another target in the same folder is a new attempt.
    EXPECT_EQ(create("d/b.txt", toBytes("b")).status, CreateStatus::completedVerified);
}

// Empty content creates an empty file, verified; the hook is not called for a write that never happens.
TEST_F(ScopedFileCreateTest, EmptyContentCreatesEmptyFile) {
    std::vector<CreateRuntime::Checkpoint> seen;
    onCheckpoint = [&](CreateRuntime::Checkpoint checkpoint) { seen.push_back(checkpoint); };
    // The target lies directly in the project, so here the root is also the parent folder.
    EXPECT_EQ(create("a.txt", {}).status, CreateStatus::completedVerified);
    EXPECT_EQ(fs::file_size(root / "a.txt"), 0u);
    EXPECT_EQ(seen, std::vector<CreateRuntime::Checkpoint>{CreateRuntime::Checkpoint::journalDurable});
}

// After the reservation nothing is thrown: a failing hook or a file changed under the writer ends
// in an "outcome_unknown" receipt and record naming the failure, and what was written stays.
TEST_F(ScopedFileCreateTest, FailuresAfterReservationAreReportedNotThrown) {
    // A row throws from the hook at one checkpoint. An empty fileBytes means that no target may
    // exist afterwards, which is different from an empty file.
    struct Row {
        const char* label;
        CreateRuntime::Checkpoint at;
        std::size_t bytes;
        CreateFailure failure;
        std::optional<std::size_t> fileBytes; // what is left in the target
    };
    // The second row's content is longer than one chunk. The hook throws after the first 4096
    // bytes, so the remaining 5,904 are never written and the partial file stays. In the first row
    // the hook runs before the target is made.
    const Row rows[] = {
        {"hook at journalDurable", CreateRuntime::Checkpoint::journalDurable, 6, CreateFailure::interrupted, {}},
        {"hook at firstWrite", CreateRuntime::Checkpoint::firstWrite, 10'000, CreateFailure::interrupted, 4096},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row needs its own name, "d/f1" then "d/f2", because the record of a failed attempt
        // blocks another one at the same target.
        const std::string path = "d/f" + std::to_string(++n);
        // Captures the loop's row by reference, so the hook has to be replaced before any create
        // that runs after the loop, as the growing-file case does.
        onCheckpoint = [&](CreateRuntime::Checkpoint checkpoint) {
            if (checkpoint == row.at) throw std::runtime_error("stop here");
        };
        Bytes content(row.bytes);
        // A repeating alphabet makes the position visible: byte 4095 is 'n', since 4095 mod 26 is
        // 13. As 26 does not divide 4096, a chunk taken from the wrong offset would not match the
        // expected prefix.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<std::uint8_t>('a' + i % 26);
        const auto proposal = prepare(path, content);
        const auto receipt = runtime.commit(proposal, runtime.confirm(proposal, proposal.digest, true), std::nullopt);
        EXPECT_EQ(receipt.status, CreateStatus::outcomeUnknown);
        EXPECT_EQ(receipt.failure, row.failure);
        EXPECT_EQ(receipt.proposalDigest, proposal.digest);
        const std::string record = test::readFile(journal / CreateRuntime::recordName(proposal.attemptKey));
        // The text is fixed to "interrupted" because both rows expect that failure; a row with
        // another one needs this line to follow it.
        EXPECT_NE(record.find("\"failure\":\"interrupted\""), std::string::npos) << record;
        EXPECT_NE(record.find("\"status\":\"outcome_unknown\""), std::string::npos) << record;
        if (row.fileBytes) {
            EXPECT_EQ(test::readFile(root / path), std::string(content.begin(), content.begin() + *row.fileBytes));
        } else {
            EXPECT_FALSE(fs::exists(root / path));
        }
    }
    // The file grows under the writer after its first chunk: the length check fails.
    onCheckpoint = [&](CreateRuntime::Checkpoint checkpoint) {
        // Runs once the three bytes of "abc" are in the file. Opening without O_CREAT also
        // requires that the file already exists at this checkpoint. The two appended bytes make
        // the length 5 where 3 was proposed.
        if (checkpoint == CreateRuntime::Checkpoint::firstWrite) {
            const int fd = ::open((root / "d" / "grown").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, "zz", 2), 2);
            ::close(fd);
        }
    };
    const auto grown = create("d/grown", toBytes("abc"));
    EXPECT_EQ(grown.status, CreateStatus::outcomeUnknown);
    EXPECT_EQ(grown.failure, CreateFailure::verificationFailed);
    // The foreign bytes stay as well: a failed check neither truncates nor removes the file.
    EXPECT_EQ(test::readFile(root / "d" / "grown"), "abczz");
    EXPECT_FALSE(temporaryLeft());
}

// Confirmation and approval are checked before anything is opened for writing.
TEST_F(ScopedFileCreateTest, ConfirmAndCommitRefuseStaleOrForeignApprovals) {
    const auto proposal = runtime.prepare(root, "d/a.txt", toBytes("hello"), createScope(), "project-1");
    // Only the content changes, at the same length of five, while the digest field keeps its old
    // value. The mismatch can therefore be found only by working the digest out again from the
    // content.
    auto tampered = proposal;
    tampered.content = toBytes("HELLO");
    // The proposal is altered as well as unconfirmed, so this pins the order: the missing
    // confirmation is reported first.
    EXPECT_THROW_CASE((void)runtime.confirm(tampered, proposal.digest, false), CreateFailure::confirmationRequired);
    EXPECT_THROW_CASE((void)runtime.confirm(tampered, proposal.digest, true), CreateFailure::staleProposal);
    // Swapping the first digit for '0', or for '1' if it was '0', always gives a different digest
    // of the same length and alphabet.
    std::string otherDigest = proposal.digest;
    otherDigest[0] = otherDigest[0] == '0' ? '1' : '0';
    EXPECT_THROW_CASE((void)runtime.confirm(proposal, otherDigest, true), CreateFailure::staleProposal);

    const auto approval = runtime.confirm(proposal, proposal.digest, true);
    // Shares the journal path and the hook with the fixture's runtime, so an approval from it
    // differs only in the instance that issued it.
    CreateRuntime other = makeRuntime();
    const auto foreign = other.confirm(proposal, proposal.digest, true);
    // Gives an approval from the right instance for a different digest, to be used with the first
    // proposal.
    const auto second = runtime.prepare(root, "d/a.txt", toBytes("hello!"), createScope(), "project-1");
    const auto otherApproval = runtime.confirm(second, second.digest, true);
    // The added deny does not touch "d/a.txt", which stays permitted. The commit is refused all
    // the same, because the scope is no longer the one that was proposed.
    auto changedScope = createScope();
    changedScope.deny.push_back("d/more");
    struct Row {
        const char* label;
        std::optional<NativeScopedFileCreateApproval> approval;
        std::optional<NativeScopeDraft> current;
        CreateFailure expected;
    };
    const Row rows[] = {
        {"no approval", std::nullopt, createScope(), CreateFailure::confirmationRequired},
        {"another instance", foreign, createScope(), CreateFailure::confirmationRequired},
        {"another digest", otherApproval, createScope(), CreateFailure::confirmationRequired},
        {"scope changed", approval, changedScope, CreateFailure::staleProposal},
        {"scope gone", approval, std::nullopt, CreateFailure::staleProposal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)runtime.commit(proposal, row.approval, row.current), row.expected);
    }
    // The approval is genuine and the digest field still matches it, so commit has to notice the
    // changed content by itself.
    EXPECT_THROW_CASE((void)runtime.commit(tampered, approval, createScope()), CreateFailure::staleProposal);
    EXPECT_FALSE(fs::exists(journal));
    // The approval refused above still works here, so a refused commit does not use it up.
    EXPECT_EQ(runtime.commit(proposal, approval, createScope()).status, CreateStatus::completedVerified);
}

// A root or parent replaced by a same-named folder after prepare is refused before the reservation.
TEST_F(ScopedFileCreateTest, ReplacedFoldersAreRefusedBeforeTheReservation) {
    const auto proposal = prepare("d/a.txt", toBytes("hello"));
    const auto approval = runtime.confirm(proposal, proposal.digest, true);
    // Renaming instead of deleting keeps the old folder in existence, so the new "d" cannot be
    // given its inode number and is sure to look different.
    fs::rename(root / "d", root / "d-old");
    makeDirectory(root / "d");
    EXPECT_THROW_CASE((void)runtime.commit(proposal, approval, std::nullopt), CreateFailure::staleParent);
    // Now both the root and the parent differ from the proposal, and the root is expected to be
    // reported first.
    fs::rename(root, sandbox.work() / "project-old");
    makeDirectory(root / "d");
    EXPECT_THROW_CASE((void)runtime.commit(proposal, approval, std::nullopt), CreateFailure::staleRoot);
    EXPECT_EQ(onlyRecord(), std::nullopt);
    EXPECT_FALSE(fs::exists(root / "d" / "a.txt"));
}

// With each of commit's system calls failing in turn: a typed error before the reservation, a
// receipt after it; the record, when there is one, is whole and agrees with the receipt, and no
// temporary is left.
TEST_F(ScopedFileCreateTest, FaultAtEachCallOfCommit) {
    // More than one 4096-byte chunk, so the sweep also hits a write after the first.
    const Bytes content = bytesOf(5000, 'q');
    // Has no upper bound of its own: it ends with the first nth that is larger than the number of
    // calls commit makes, when nothing fires and the commit runs through.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        fs::remove_all(journal);
        fs::remove(root / "d" / "a.txt");
        // Prepared and confirmed before the fault is armed, so the count starts with commit's own
        // calls.
        const auto proposal = prepare("d/a.txt", content);
        const auto approval = runtime.confirm(proposal, proposal.digest, true);
        std::optional<NativeScopedFileCreateReceipt> receipt;
        std::optional<CreateFailure> thrown;
        bool fired = false;
        {
            // The block limits the fault to the commit, so the file reads below are not hit by it.
            // Whether it fired is read while the scope is still active.
            fault::Scope scope(nth, EIO);
            try {
                // Only the runtime's typed error is caught, so an exception of any other kind
                // fails the test.
                receipt = runtime.commit(proposal, approval, std::nullopt);
            } catch (const Error<CreateFailure>& failure) {
                thrown = failure.code();
            }
            fired = fault::fired();
        }
        EXPECT_FALSE(temporaryLeft());
        const auto record = onlyRecord();
        if (!fired) {
            ASSERT_TRUE(receipt);
            EXPECT_EQ(receipt->status, CreateStatus::completedVerified);
            if (!test::leftOutWithoutFaultHook()) {
                // Guards against a sweep that passes because the hook counted hardly any calls.
                EXPECT_GT(nth, 20);
            }
            break;
        }
        if (thrown) {
            // Before the reservation nothing; a reservation whose final flush failed stays whole.
            EXPECT_FALSE(fs::exists(root / "d" / "a.txt"));
            // A thrown error may still leave a record behind. It then has to be a journal failure,
            // and the record may claim no more than an unknown outcome.
            if (record) {
                EXPECT_EQ(*thrown, CreateFailure::journalFailure);
                EXPECT_EQ(nlohmann::json::parse(*record).at("status"), "outcome_unknown");
            }
            continue;
        }
        ASSERT_TRUE(receipt);
        ASSERT_TRUE(record);
        const auto stored = nlohmann::json::parse(*record);
        EXPECT_EQ(stored.at("status"), NativeScopedFileCreateReceipt::text(receipt->status));
        if (receipt->status == CreateStatus::outcomeUnknown) {
            ASSERT_TRUE(receipt->failure);
            EXPECT_EQ(stored.at("failure"), tavrixCaseName(*receipt->failure));
        } else {
            // Reached when a call failed but commit still verified the file. The record must then
            // carry no failure, and the file must hold all 5000 bytes.
            EXPECT_FALSE(stored.contains("failure"));
            EXPECT_EQ(test::readFile(root / "d" / "a.txt"), std::string(content.begin(), content.end()));
        }
    }
}

// A writer killed at any call leaves no record, or a whole "outcome_unknown" or
// "completed_verified" one; never an empty or partial record.
TEST_F(ScopedFileCreateTest, KilledCommitNeverLeavesAnEmptyRecord) {
    // The three callables reset the disk, run the create that is killed, and inspect what it left.
    // The reset is needed each round because a record from the round before would refuse the
    // create.
    const int kills = test::forEachKilledCall(
        [&] {
            fs::remove_all(journal);
            fs::remove(root / "d" / "a.txt");
        },
        [&] { (void)create("d/a.txt", bytesOf(5000, 'k')); },
        [&] {
            const auto record = onlyRecord();
            // A kill before the record has its final name is an accepted outcome, so there is
            // nothing more to check.
            if (!record) return;
            ASSERT_FALSE(record->empty());
            const auto stored = nlohmann::json::parse(*record);
            const std::string status = stored.at("status");
            EXPECT_TRUE(status == "outcome_unknown" || status == "completed_verified") << *record;
            // The same number of keys as a verified record has, so a reader can rely on a full
            // record after a kill too.
            EXPECT_EQ(stored.size(), 8u);
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 20);
    }
}

// A writer killed at any call never leaves a target that blocks for good only because it is
// empty: an empty file the kill left is taken up by the next create, which ends verified; no
// file and a record stays a repeated attempt, a partial file stays an existing target.
TEST_F(ScopedFileCreateTest, CreateAfterAKilledOneTakesUpItsEmptyFile) {
    const fs::path target = root / "d" / "a.txt";
    // Counts the rounds that reached the take-up branch, so the test cannot pass without having
    // exercised it.
    int takenUp = 0;
    const int kills = test::forEachKilledCall(
        [&] {
            fs::remove_all(journal);
            fs::remove(target);
        },
        [&] { (void)create("d/a.txt", bytesOf(5000, 'k')); },
        [&] {
            const bool emptyFile = fs::exists(target) && fs::file_size(target) == 0;
            // True for any file with content, including one that already has all 5000 bytes when
            // the kill came late.
            const bool partialFile = fs::exists(target) && !emptyFile;
            // Read before the branches below, since each of them runs a create that may change the
            // journal.
            const bool recorded = onlyRecord().has_value();
            if (emptyFile) {
                const auto proposal = prepare("d/a.txt", toBytes("again\n"));
                // The proposal itself says that an earlier attempt ended unknown, so a caller can
                // know this before confirming.
                EXPECT_TRUE(proposal.earlierOutcomeUnknown);
                const auto receipt =
                    runtime.commit(proposal, runtime.confirm(proposal, proposal.digest, true), std::nullopt);
                EXPECT_EQ(receipt.status, CreateStatus::completedVerified);
                EXPECT_EQ(test::readFile(target), "again\n");
                // The verified record has replaced the unknown one. The helper also reports a
                // second record, so the two cannot stand side by side.
                EXPECT_EQ(nlohmann::json::parse(*onlyRecord()).at("status"), "completed_verified");
                EXPECT_FALSE(temporaryLeft());
                ++takenUp;
            } else if (partialFile) {
                EXPECT_THROW_CASE((void)create("d/a.txt", toBytes("again\n")), CreateFailure::targetExists);
            } else if (recorded) {
                EXPECT_THROW_CASE((void)create("d/a.txt", toBytes("again\n")), CreateFailure::duplicateAttempt);
            } else {
                // Neither file nor record is there, so nothing was reserved and the target is
                // still open to a first attempt.
                EXPECT_EQ(create("d/a.txt", toBytes("again\n")).status, CreateStatus::completedVerified);
            }
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 20);
        EXPECT_GT(takenUp, 0);
    }
}

// A create taking up an earlier attempt's empty file, killed at any call, leaves a whole record
// and either that empty file, which the next create takes up again, or the file it was writing.
TEST_F(ScopedFileCreateTest, KilledTakeUpLeavesTheEmptyFileForTheNextCreate) {
    const fs::path target = root / "d" / "a.txt";
    int takenUpAgain = 0;
    const int kills = test::forEachKilledCall(
        [&] { leaveEmptyFileOfAnUnknownAttempt(); }, [&] { (void)create("d/a.txt", bytesOf(5000, 't')); },
        [&] {
            const auto record = onlyRecord();
            // Unlike a first create, a take-up starts with a record on disk, so its absence at any
            // kill point is a failure.
            ASSERT_TRUE(record);
            const auto stored = nlohmann::json::parse(*record);
            EXPECT_EQ(stored.at("schema"), "tavrix.native_scoped_file_create_attempt.v1");
            const std::string status = stored.at("status");
            EXPECT_TRUE(status == "outcome_unknown" || status == "completed_verified") << *record;
            // Throws if the target is gone, so it also demands that a take-up never removes the
            // file it works on.
            if (fs::file_size(target) == 0) {
                EXPECT_EQ(create("d/a.txt", toBytes("third")).status, CreateStatus::completedVerified);
                EXPECT_EQ(test::readFile(target), "third");
                EXPECT_FALSE(temporaryLeft());
                ++takenUpAgain;
            } else {
                EXPECT_THROW_CASE((void)create("d/a.txt", toBytes("third")), CreateFailure::targetExists);
            }
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 10);
        EXPECT_GT(takenUpAgain, 0);
    }
}

// The empty file of an earlier unknown attempt is taken up only while it is still that file:
// written into, replaced (also by a new file the note names by its inode number), linked twice,
// given away, its mode touched, or without its note or the note's times, it stays an existing
// target, and nothing is changed.
TEST_F(ScopedFileCreateTest, OnlyTheUntouchedEmptyFileOfAnUnknownAttemptIsTakenUp) {
    if (test::leftOutWithoutFaultHook("the killed attempt each row starts from")) return;
    const fs::path target = root / "d" / "a.txt";
    // Each change gets the path of the note and alters one thing about the file or its note. The
    // lambdas refer to local variables of the test, so the rows must not outlive it.
    struct Row {
        const char* label;
        std::function<void(const fs::path& note)> change;
    };
    const std::vector<Row> rows{
        {"bytes written into it", [&](const fs::path&) { writeFile(target, "x", 0600); }},
        {"replaced by another empty file",
         [&](const fs::path&) {
             // The new file has the same name, size and mode as the old one, so only its identity
             // and times can tell them apart. It is made beside the target and renamed over it.
             writeFile(root / "d" / "other", "", 0600);
             fs::rename(root / "d" / "other", target);
         }},
        {"a second link", [&](const fs::path&) { fs::create_hard_link(target, sandbox.work() / "second"); }},
        {"another owner", [&](const fs::path&) { ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0); }},
        {"its note removed", [&](const fs::path& note) { fs::remove(note); }},
        // What a reused inode number looks like: the file deleted, a new empty file made at the
        // name and the note naming that file's number. Its birth and change times are its own.
        {"deleted, a new empty file with its inode noted",
         [&](const fs::path& note) {
             // The device and inode in the note are rewritten to match the new file, so a check of
             // these two alone would accept it. Only the times left in the note still describe the
             // deleted file.
             fs::remove(target);
             writeFile(target, "", 0600);
             auto noted = nlohmann::json::parse(test::readFile(note));
             noted["device"] = static_cast<std::uint64_t>(statusOf(target).st_dev);
             noted["inode"] = static_cast<std::uint64_t>(statusOf(target).st_ino);
             writeFile(note, noted.dump(), 0600);
         }},
        {"its mode changed and put back",
         [&](const fs::path&) {
             // The mode ends as it began, but each chmod moves the file's change time, and that no
             // longer agrees with the note.
             fs::permissions(target, fs::perms::owner_read);
             fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a note without its times",
         [&](const fs::path& note) {
             auto noted = nlohmann::json::parse(test::readFile(note));
             for (const auto* key : {"bornSeconds", "bornNanoseconds", "changedSeconds", "changedNanoseconds"})
                 noted.erase(key);
             writeFile(note, noted.dump(), 0600);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The question about root rights is asked only for this row, because giving a file to
        // another owner normally needs them.
        if (std::string_view(row.label) == "another owner" && test::leftOutUnlessRoot(row.label)) continue;
        leaveEmptyFileOfAnUnknownAttempt();
        // Gives an empty string when no note is found. That must be caught before it is joined to
        // the journal path, as the result would name the journal folder itself and the change
        // would act on that.
        const auto noteName = [&] {
            for (const auto& name : journalNames()) {
                if (name.rfind("target-", 0) == 0) return name;
            }
            return std::string();
        }();
        ASSERT_FALSE(noteName.empty());
        row.change(journal / noteName);
        // Taken after the row's change, so the later comparison shows only what prepare did.
        const auto record = onlyRecord();
        const auto file = test::readFile(target);
        EXPECT_THROW_CASE((void)prepare("d/a.txt", toBytes("again")), CreateFailure::targetExists);
        EXPECT_EQ(onlyRecord(), record);
        EXPECT_EQ(test::readFile(target), file);
        // Clears away the extra link of one row; for the other rows the file is not there and the
        // call does nothing.
        fs::remove(sandbox.work() / "second");
    }

    // Prepared while it was the untouched file, replaced before commit: refused under the lock.
    leaveEmptyFileOfAnUnknownAttempt();
    // Prepare accepts the file here, so the refusal that follows comes from commit looking again
    // and not from the proposal.
    const auto proposal = prepare("d/a.txt", toBytes("again"));
    EXPECT_TRUE(proposal.earlierOutcomeUnknown);
    const auto approval = runtime.confirm(proposal, proposal.digest, true);
    writeFile(root / "d" / "other", "", 0600);
    fs::rename(root / "d" / "other", target);
    const auto record = onlyRecord();
    EXPECT_THROW_CASE((void)runtime.commit(proposal, approval, std::nullopt), CreateFailure::targetExists);
    EXPECT_EQ(onlyRecord(), record);
    EXPECT_EQ(fs::file_size(target), 0u);

    // Untouched, it is taken up, and the completed attempt's note goes.
    leaveEmptyFileOfAnUnknownAttempt();
    EXPECT_EQ(create("d/a.txt", toBytes("again")).status, CreateStatus::completedVerified);
    EXPECT_EQ(test::readFile(target), "again");
    // The journal held a record and a note before this create; the one name left is the record.
    EXPECT_EQ(journalNames().size(), 1u);
    // A verified target is never taken up again, even once emptied.
    fs::resize_file(target, 0);
    // The file is empty again, but its record says "completed_verified" and its note is gone, so
    // size alone does not reopen the target.
    EXPECT_THROW_CASE((void)prepare("d/a.txt", toBytes("third")), CreateFailure::targetExists);
}

// Temporaries a killed writer left are removed under the lock; other names are left alone.
TEST_F(ScopedFileCreateTest, LeftoverTemporariesAreRemovedUnderTheLock) {
    makeDirectory(journal);
    // The content is a record cut off in the middle, as an interrupted write would leave it.
    const std::string leftover = ".attempt-" + Uuid::random().uppercaseString() + ".tmp";
    // Differs from the other name in the letter case of the UUID, which pins that clean-up goes by
    // the exact form of the name and not just by its prefix and ending.
    const std::string lowerCase = ".attempt-" + Uuid::random().lowercaseString() + ".tmp";
    writeFile(journal / leftover, "{\"sta");
    writeFile(journal / lowerCase, "keep");
    ASSERT_EQ(create("d/a.txt", toBytes("a")).status, CreateStatus::completedVerified);
    EXPECT_FALSE(fs::exists(journal / leftover));
    EXPECT_TRUE(fs::exists(journal / lowerCase));
}

// A commit waits as long as another holder keeps the journal folder locked, then proceeds.
TEST_F(ScopedFileCreateTest, CommitWaitsForTheJournalLock) {
    makeDirectory(journal);
    const int held = ::open(journal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, so it also holds off a second open of the
    // folder within this process. That is what lets a thread stand in for another process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Runs on the thread that holds the lock, so this test would hang if prepare or confirm waited
    // for it.
    const auto proposal = prepare("d/a.txt", toBytes("a"));
    const auto approval = runtime.confirm(proposal, proposal.digest, true);
    std::atomic<bool> done = false;
    std::optional<NativeScopedFileCreateReceipt> receipt;
    // The receipt is a plain variable written by this thread, so the test reads it only after the
    // join; the flag read earlier has to be atomic.
    std::thread committer([&] {
        receipt = runtime.commit(proposal, approval, std::nullopt);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    // The waiting commit has not reserved anything, so the record too is written under the lock.
    EXPECT_EQ(onlyRecord(), std::nullopt);
    ::close(held);
    // Closing the only descriptor of that open folder released the lock, and the commit can now
    // finish.
    committer.join();
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, CreateStatus::completedVerified);
}

// Two processes creating 200 files each under the journal's lock keep all 400 attempts: each
// record says "completed_verified" for its own file, and each file holds its content.
TEST_F(ScopedFileCreateTest, TwoProcessesKeepEveryAttempt) {
    constexpr int perProcess = 200;
    // The process number is part of the name, as in "d/p0-7" and "d/p1-7", so the two sets never
    // meet and a refusal cannot come from a shared target.
    const auto nameOf = [](int process, int i) { return "d/p" + std::to_string(process) + "-" + std::to_string(i); };
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        // Each process builds its own runtime without a hook, so the two share only the folders on
        // disk.
        const CreateRuntime own(journal, nullptr);
        for (int i = 0; i < perProcess; ++i) {
            // Each file holds its own relative path, so the parent can check a file from its
            // record alone.
            const auto proposal =
                own.prepare(root, nameOf(process, i), toBytes(nameOf(process, i)), std::nullopt, std::nullopt);
            const auto receipt = own.commit(proposal, own.confirm(proposal, proposal.digest, true), std::nullopt);
            // The non-zero result makes the run count as failed in the parent, where an
            // expectation inside the child might go unseen.
            if (receipt.status != CreateStatus::completedVerified) return 2;
        }
        return 0;
    }));
    std::size_t records = 0;
    for (const auto& name : journalNames()) {
        // Every name has to be a record, so a leftover note or temporary fails the test as well.
        ASSERT_EQ(name.rfind("attempt-", 0), 0u) << name;
        const auto stored = nlohmann::json::parse(test::readFile(journal / name));
        EXPECT_EQ(stored.at("status"), "completed_verified");
        const std::string path = stored.at("relativePath");
        EXPECT_EQ(test::readFile(root / path), path);
        ++records;
    }
    // Two times 200 gives 400. Fewer would mean that one process had lost or overwritten the
    // other's record.
    EXPECT_EQ(records, 2u * perProcess);
}

// The ordinary construction keeps its journal in the data root.
TEST_F(ScopedFileCreateTest, OrdinaryJournalLivesInTheDataRoot) {
    // Built without a journal path or hook, and const, so prepare, confirm and commit must all be
    // callable on a constant runtime.
    const CreateRuntime ordinary;
    EXPECT_EQ(ordinary.journalRoot(), NativeRuntimeDataRoot::tavrixRoot() / "native-scoped-file-create-journal");
    const auto proposal = ordinary.prepare(root, "a.txt", toBytes("a"), std::nullopt, std::nullopt);
    EXPECT_EQ(ordinary.commit(proposal, ordinary.confirm(proposal, proposal.digest, true), std::nullopt).status,
              CreateStatus::completedVerified);
    // The record name is built from the attempt key by the same function the runtime offers to
    // callers, so the location can be checked without listing the folder.
    EXPECT_TRUE(fs::exists(ordinary.journalRoot() / CreateRuntime::recordName(proposal.attemptKey)));
    EXPECT_EQ(test::fileMode(ordinary.journalRoot()), 0700u);
}

// Receipt statuses have exactly two texts.
TEST(ScopedFileCreateReceiptTest, StatusTexts) {
    EXPECT_EQ(NativeScopedFileCreateReceipt::parseStatus("completed_verified"), CreateStatus::completedVerified);
    EXPECT_EQ(NativeScopedFileCreateReceipt::parseStatus("outcome_unknown"), CreateStatus::outcomeUnknown);
    // Near misses: empty, a capital letter, part of a valid text, and a trailing space. Parsing
    // compares the whole text exactly, without trimming or folding case, and gives no value
    // instead of a default.
    for (const char* other : {"", "Completed_verified", "unknown", "outcome_unknown "}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(NativeScopedFileCreateReceipt::parseStatus(other), std::nullopt);
    }
}

} // namespace
} // namespace tavrix::NativeScopedFileCreateRuntimeTests
