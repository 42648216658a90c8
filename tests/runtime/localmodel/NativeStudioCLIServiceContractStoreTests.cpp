// The command-line service contract store: the exact file per provider, the validation
// rules, refusals of files written for another provider or unsafe on disk, the writer lock
// of each provider, and durability under injected faults.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"
#include "runtime/localmodel/NativeStudioToolCall.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using CLIContract = NativeStudioCLIServiceContract;
using CLIContractError = NativeStudioCLIServiceContractError;
using Provider = NativeTaskExecutionProvider;
using test::readFile;
using test::writeFile;

// Runs the contract store inside a sandboxed data root and checks the files it leaves as well as
// its answers. contractFor builds read-only contracts, including ones that break the rules, and
// the store is what must refuse them. The fixture spells out the expected paths, so tests can
// plant files, links and folders where a store will look. The later tests follow a save through
// its lock, its temporary file and the rename, with a busy lock, leftovers of earlier writers and
// failing system calls.
CLIContract contractFor(Provider provider, std::optional<std::string> model = std::nullopt,
                        std::optional<std::string> directory = std::nullopt, std::int64_t timeout = 300) {
    return CLIContract::make(provider, std::move(model), std::move(directory), timeout,
                             NativeTaskExecutionAuthorityMode::readOnly);
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// list. Names that begin with a dot are included, which is how lock files and temporaries show up
// in the expectations.
std::vector<std::string> serviceFolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The helpers only compute paths and do not create the studio folder, so a test can start without
// one and see whether the store makes it.
class CLIContractStoreTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
    // The path is put together here and not taken from a store, so comparing it with contractURL()
    // is a real check.
    fs::path file(Provider provider) const {
        return studio() / ("cli-service-" + std::string(rawValue(provider)) + ".json");
    }
};

// Each provider's default file is <data root>/studio/cli-service-<provider>.json, and a save
// writes exactly the compact sorted bytes: the four required keys alone when nothing optional
// is set, all six otherwise; "/" is not escaped.
TEST_F(CLIContractStoreTest, ExactFileBytesPerProvider) {
    const fs::path work = test::makeDirectory(sandbox.work() / "project");
    // The same encoded URL goes into the contract and into the expected bytes, so the row holds
    // wherever the sandbox lies.
    const std::string url = FileURL::encode(work);
    struct Row {
        Provider provider;
        CLIContract contract;
        std::string bytes;
    };
    // The rows also cover both ends of the timeout range, 1 and 86400. In sorted order
    // declaredModel falls between authorityMode and provider, and workingDirectory comes last.
    for (const auto& row : std::vector<Row>{
             {Provider::codex, contractFor(Provider::codex, std::nullopt, std::nullopt, 120),
              R"({"authorityMode":"read_only","provider":"codex","schema":"tavrix.studio_cli_service.v1",)"
              R"("timeoutSeconds":120})"},
             {Provider::claude, contractFor(Provider::claude, "claude-sonnet-4/x", url, 86400),
              R"({"authorityMode":"read_only","declaredModel":"claude-sonnet-4/x","provider":"claude",)"
              R"("schema":"tavrix.studio_cli_service.v1","timeoutSeconds":86400,"workingDirectory":")" +
                  url + R"("})"},
             {Provider::gemini, contractFor(Provider::gemini, "gemini-2.5-pro", std::nullopt, 1),
              R"({"authorityMode":"read_only","declaredModel":"gemini-2.5-pro","provider":"gemini",)"
              R"("schema":"tavrix.studio_cli_service.v1","timeoutSeconds":1})"},
         }) {
        SCOPED_TRACE(rawValue(row.provider));
        NativeStudioCLIServiceContractStore store(row.provider);
        EXPECT_EQ(store.contractURL(), file(row.provider));
        EXPECT_EQ(store.save(row.contract), row.contract);
        EXPECT_EQ(readFile(file(row.provider)), row.bytes);
        // Mode 0600 lets only the owner read and write the file.
        EXPECT_EQ(test::fileMode(file(row.provider)), 0600u);
        EXPECT_EQ(store.load(), row.contract);
    }
    // No test code made this folder, so its owner-only mode comes from the save that created it.
    EXPECT_EQ(test::fileMode(studio()), 0700u);
    EXPECT_EQ(test::fileMode(studio() / ".cli-service-codex.lock"), 0600u);
    // The full listing shows two things: lock files stay in place after a save, and no temporary
    // is left. The dot sorts before the letter c, so the locks come first.
    EXPECT_EQ(
        serviceFolderNames(studio()),
        (std::vector<std::string>{".cli-service-claude.lock", ".cli-service-codex.lock", ".cli-service-gemini.lock",
                                  "cli-service-claude.json", "cli-service-codex.json", "cli-service-gemini.json"}));
}

// validate() refuses each broken rule and accepts the edges of each range.
TEST_F(CLIContractStoreTest, ValidationRules) {
    // Only validate() is called on this store, so the rows judge the rules without a file on disk
    // playing a part.
    NativeStudioCLIServiceContractStore store(Provider::claude);
    const fs::path real = test::makeDirectory(sandbox.work() / "real");
    // The link leads to an ordinary folder that is accepted under its own path, so the link alone
    // makes the two link rows fail.
    fs::create_directory_symlink(real, sandbox.work() / "link");
    // One letter and 127 more make exactly 128 characters, the longest model accepted; the next
    // row adds one and is refused.
    const std::string model128 = "m" + std::string(127, 'x');
    auto otherSchema = contractFor(Provider::claude);
    // contractFor has no parameter for the schema, so the field is changed on a finished contract
    // that is otherwise valid.
    otherSchema.schema = "tavrix.studio_cli_service.v2";
    struct Row {
        const char* label;
        CLIContract contract;
        bool valid;
    };
    // A working directory need not exist: real/later/deeper passes with two missing levels. A link
    // on the way is refused even when the last part is missing, as link/sub shows.
    for (const auto& row : std::vector<Row>{
             {"plain", contractFor(Provider::claude), true},
             {"other schema", otherSchema, false},
             {"other provider", contractFor(Provider::codex), false},
             {"timeout 86400", contractFor(Provider::claude, std::nullopt, std::nullopt, 86400), true},
             {"timeout 86401", contractFor(Provider::claude, std::nullopt, std::nullopt, 86401), false},
             {"timeout 0", contractFor(Provider::claude, std::nullopt, std::nullopt, 0), false},
             {"model 128", contractFor(Provider::claude, model128), true},
             {"model 129", contractFor(Provider::claude, model128 + "x"), false},
             {"model empty", contractFor(Provider::claude, ""), false},
             {"model with space", contractFor(Provider::claude, "a b"), false},
             {"model with newline", contractFor(Provider::claude, "model\n"), false},
             {"folder", contractFor(Provider::claude, std::nullopt, FileURL::encode(real)), true},
             {"folder not there yet",
              contractFor(Provider::claude, std::nullopt, FileURL::encode(real / "later" / "deeper")), true},
             {"web URL", contractFor(Provider::claude, std::nullopt, "https://example.com/project"), false},
             {"relative file URL", contractFor(Provider::claude, std::nullopt, "file:project"), false},
             {"bare path", contractFor(Provider::claude, std::nullopt, real.string()), false},
             {"through a link", contractFor(Provider::claude, std::nullopt, FileURL::encode(sandbox.work() / "link")),
              false},
             {"below a link",
              contractFor(Provider::claude, std::nullopt, FileURL::encode(sandbox.work() / "link" / "sub")), false},
         }) {
        SCOPED_TRACE(row.label);
        if (row.valid) {
            EXPECT_NO_THROW(store.validate(row.contract));
        } else {
            EXPECT_THROW_CASE(store.validate(row.contract), CLIContractError::invalid);
        }
    }
}

// A claude store refuses a file written for codex on load, and refuses to save a codex
// contract (nothing is written).
TEST_F(CLIContractStoreTest, StoreKeepsToItsProvider) {
    NativeStudioCLIServiceContractStore codex(Provider::codex);
    (void)codex.save(contractFor(Provider::codex));
    // The second argument replaces the default path, so the claude store reads the file the codex
    // store just wrote. That file is valid in itself, and only its provider is wrong for this
    // store.
    NativeStudioCLIServiceContractStore claude(Provider::claude, file(Provider::codex));
    EXPECT_THROW_CASE((void)claude.load(), CLIContractError::invalid);

    NativeStudioCLIServiceContractStore claudeDefault(Provider::claude);
    EXPECT_THROW_CASE((void)claudeDefault.save(contractFor(Provider::codex)), CLIContractError::invalid);
    // The refused save must leave no file under the claude store's own name, where a later load
    // would find it.
    EXPECT_FALSE(fs::exists(file(Provider::claude)));
}

// Without the folder or the file, load is `missing` and creates nothing.
TEST_F(CLIContractStoreTest, MissingFolderOrFile) {
    NativeStudioCLIServiceContractStore store(Provider::gemini);
    EXPECT_THROW_CASE((void)store.load(), CLIContractError::missing);
    // A save creates the studio folder when it is needed, but a load must not.
    EXPECT_FALSE(fs::exists(studio()));
    test::makeDirectory(studio());
    EXPECT_THROW_CASE((void)store.load(), CLIContractError::missing);
    // The listing is empty, so the failed load left no lock file behind either.
    EXPECT_EQ(serviceFolderNames(studio()), std::vector<std::string>{});
}

// Files that are present but unsafe, too big or malformed are refused, and a save never
// overwrites them.
TEST_F(CLIContractStoreTest, RefusesBadFilesAndNeverOverwritesThem) {
    NativeStudioCLIServiceContractStore store(Provider::codex);
    const std::string valid = contractFor(Provider::codex).encoded();
    // The closing brace is cut off and put back after a long extra member. The text stays
    // well-formed JSON, so only its size, 64,000 letters plus the contract itself, can be the
    // reason for refusal.
    const std::string padded = valid.substr(0, valid.size() - 1) + ",\"x\":\"" + std::string(64'000, 'a') + "\"}";
    struct Row {
        const char* label;
        // Planting is kept as a function because the studio folder is removed before each row;
        // files made while the list is built would be gone by then.
        std::function<void()> plant;
        CLIContractError expected;
    };
    // The text is captured by value, since the inner lambda runs after plantText has returned and
    // its parameter no longer exists.
    const auto plantText = [&](std::string text) { return [this, text] { writeFile(file(Provider::codex), text); }; };
    // Content that cannot be accepted is `invalid`, while a wrong kind of entry at the path is
    // `unsafeFilesystem`. load() and save() must give the same error for a row.
    for (
        const auto& row : std::vector<Row>{
            {"not JSON", plantText("{"), CLIContractError::invalid},
            {"array", plantText("[]"), CLIContractError::invalid},
            {"duplicate key", plantText(valid.substr(0, valid.size() - 1) + ",\"timeoutSeconds\":5}"),
             CLIContractError::invalid},
            {"missing timeout",
             plantText(R"({"authorityMode":"read_only","provider":"codex","schema":"tavrix.studio_cli_service.v1"})"),
             CLIContractError::invalid},
            {"timeout as text",
             plantText(
                 R"({"authorityMode":"read_only","provider":"codex","schema":"tavrix.studio_cli_service.v1","timeoutSeconds":"120"})"),
             CLIContractError::invalid},
            {"unknown authority",
             plantText(
                 R"({"authorityMode":"write","provider":"codex","schema":"tavrix.studio_cli_service.v1","timeoutSeconds":120})"),
             CLIContractError::invalid},
            {"over 64000 bytes", plantText(padded), CLIContractError::invalid},
            {"symbolic link",
             [&] {
                 // The link's target holds a valid contract, so following the link would succeed;
                 // the refusal must come from the link itself.
                 writeFile(sandbox.work() / "elsewhere.json", valid);
                 test::makeDirectory(studio());
                 fs::create_symlink(sandbox.work() / "elsewhere.json", file(Provider::codex));
             },
             CLIContractError::unsafeFilesystem},
            {"directory", [&] { fs::create_directories(file(Provider::codex)); }, CLIContractError::unsafeFilesystem},
        }) {
        SCOPED_TRACE(row.label);
        test::removeTree(studio());
        row.plant();
        EXPECT_THROW_CASE((void)store.load(), row.expected);
        // symlink_status looks at the entry without following it, so the planted link does not
        // count as a regular file. Only for a regular file are there bytes to compare after the
        // save.
        const bool isFile = fs::is_regular_file(fs::symlink_status(file(Provider::codex)));
        const std::string before = isFile ? readFile(file(Provider::codex)) : "";
        // The contract being saved is valid, so the error can only come from what already stands
        // at the path. A save therefore has to examine the old file before it replaces it.
        EXPECT_THROW_CASE((void)store.save(contractFor(Provider::codex)), row.expected);
        if (isFile) {
            EXPECT_EQ(readFile(file(Provider::codex)), before);
        }
    }
    // Unknown keys are ignored and the size limit is 64,000 bytes exactly.
    test::removeTree(studio());
    std::string atLimit = valid.substr(0, valid.size() - 1) + ",\"x\":\"\"}";
    // The text ends in two quotes and a brace, so two places before the end lies between the
    // quotes. The filler is as long as the room left, which brings the total to exactly 64,000
    // bytes.
    atLimit.insert(atLimit.size() - 2, std::string(64'000 - atLimit.size(), 'a'));
    ASSERT_EQ(atLimit.size(), 64'000u);
    writeFile(file(Provider::codex), atLimit);
    // The loaded contract equals the plain one, so the long x member was read past and not kept.
    EXPECT_EQ(store.load(), contractFor(Provider::codex));
}

// A studio folder reached through a symbolic link is refused for reading and writing.
TEST_F(CLIContractStoreTest, LinkedFolderIsUnsafe) {
    const fs::path real = test::makeDirectory(sandbox.work() / "studio-real");
    // Making the link does not create the folders above it, so they have to exist first.
    fs::create_directories(studio().parent_path());
    fs::create_directory_symlink(real, studio());
    NativeStudioCLIServiceContractStore store(Provider::codex);
    EXPECT_THROW_CASE((void)store.load(), CLIContractError::unsafeFilesystem);
    EXPECT_THROW_CASE((void)store.save(contractFor(Provider::codex)), CLIContractError::unsafeFilesystem);
    // The real folder stays empty, without even a lock file, so the link is refused before the
    // save creates anything behind it.
    EXPECT_EQ(serviceFolderNames(real), std::vector<std::string>{});
}

// While another holder has a provider's lock file, a save for that provider gives up after
// about 2 s with durabilityFailure, trying the lock at most every 10 ms; another provider's
// save is not held up.
TEST_F(CLIContractStoreTest, BusyLockIsPerProvider) {
    NativeStudioCLIServiceContractStore codex(Provider::codex);
    NativeStudioCLIServiceContractStore gemini(Provider::gemini);
    (void)codex.save(contractFor(Provider::codex));
    // This first save also creates the lock file, which the open below needs because it does not
    // pass O_CREAT.
    const std::string before = readFile(file(Provider::codex));
    UniqueFd other(::open((studio() / ".cli-service-codex.lock").c_str(), O_RDWR | O_CLOEXEC));
    // The descriptor moves into the lock holder, which lives to the end of the test, so the lock
    // stays taken during both saves below.
    auto holder = FileLock::tryLock(std::move(other));
    ASSERT_TRUE(holder);
    // This save runs while the codex lock is held; a lock shared between providers would make it
    // fail.
    EXPECT_EQ(gemini.save(contractFor(Provider::gemini)), contractFor(Provider::gemini));
    const auto started = std::chrono::steady_clock::now();
    {
        const fault::Scope counting(0, 0); // counts the system calls, fails none
        EXPECT_THROW_CASE((void)codex.save(contractFor(Provider::codex, "gpt-5")), CLIContractError::durabilityFailure);
        // 2 s of 10 ms pauses allow about 200 lock attempts, besides the few calls that open the files.
        if (!test::leftOutWithoutFaultHook()) {
            EXPECT_LE(fault::calls(), 300);
        }
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the save kept trying and did not give up at the first busy
    // answer; the upper bound shows that the wait ends.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
    // The refused contract names a model and the old one does not, so unchanged bytes prove that
    // nothing was written without the lock.
    EXPECT_EQ(readFile(file(Provider::codex)), before);
}

// A provider's writer, once it holds that provider's lock, removes the temporaries killed
// writers of that provider left; another provider's temporaries, a name of another form, and a
// link or a folder under the exact form are left alone.
TEST_F(CLIContractStoreTest, NextWriterRemovesItsLeftoverTemporaries) {
    NativeStudioCLIServiceContractStore codex(Provider::codex);
    (void)codex.save(contractFor(Provider::codex));
    const auto outside = sandbox.work() / "outside.txt";
    // The text lets the end of the test tell whether clearing the link touched the file it points
    // to.
    writeFile(outside, "not the store's");
    const auto named = [](const char* provider, const std::string& uuid) {
        return std::string(".cli-service-") + provider + "-" + uuid + ".tmp";
    };
    // The exact form is the provider's name, a UUID in upper case and .tmp. This is the only
    // planted entry the next save may remove.
    const std::string leftover = named("codex", Uuid::random().uppercaseString());
    // Each of these misses the form in one way: another provider, a UUID in lower case, and a
    // short text that is no UUID.
    const std::vector<std::string> files{named("claude", Uuid::random().uppercaseString()),
                                         named("codex", Uuid::random().lowercaseString()), named("codex", "ABC")};
    const std::string link = named("codex", Uuid::random().uppercaseString());
    const std::string folder = named("codex", Uuid::random().uppercaseString());
    // The content is a contract cut off in the middle, as a writer killed during its write would
    // leave it.
    writeFile(studio() / leftover, "{\"authorityMode\":");
    for (const auto& name : files)
        writeFile(studio() / name, "x");
    // The link and the folder carry names of the exact form, so only their kind can spare them;
    // the removal has to look at more than the name.
    fs::create_symlink(outside, studio() / link);
    fs::create_directory(studio() / folder);

    (void)codex.save(contractFor(Provider::codex, "gpt-5"));
    // The leftover is absent from the expected names, and so is any temporary of the save that has
    // just run.
    std::vector<std::string> expected{".cli-service-codex.lock", "cli-service-codex.json", link, folder};
    expected.insert(expected.end(), files.begin(), files.end());
    // The UUIDs are random, so the order of the names is only known after sorting.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(serviceFolderNames(studio()), expected);
    EXPECT_EQ(readFile(outside), "not the store's");
}

// Every injected system-call failure gives a typed error; before the rename the old bytes
// stay, no temporary file is left and nothing is left open.
TEST_F(CLIContractStoreTest, FaultsLeaveOldBytesAndNoTemporary) {
    // Without the fault hook no failure can be injected, so the test ends here.
    if (test::leftOutWithoutFaultHook()) return;
    // The first save puts the file and its lock in place, so the failures below strike a
    // replacement and there are old bytes to keep.
    NativeStudioCLIServiceContractStore store(Provider::claude);
    (void)store.save(contractFor(Provider::claude));
    const std::string before = readFile(file(Provider::claude));
    const auto changed = contractFor(Provider::claude, "opus");
    const std::string after = changed.encoded();
    // The count is taken after the first save and before any failure, so a descriptor that a
    // failed save forgets to close shows up as a difference.
    const auto descriptors = test::openDescriptorCount();
    // The list holds the errors a failed save may raise. The first function is the save under
    // test, and the second checks the folder, told by `threw` whether that save failed.
    test::forEachInjectedFault(
        {CLIContractError::durabilityFailure, CLIContractError::unsafeFilesystem, CLIContractError::invalid},
        [&] { (void)store.save(changed); },
        [&](bool threw) {
            const std::string now = readFile(file(Provider::claude));
            // A save that threw may still have put the new bytes in place, if the failing call
            // came after the rename. Either full version is accepted then, but never a mixture;
            // without an error only the new bytes will do.
            EXPECT_TRUE(threw ? (now == before || now == after) : now == after) << now;
            EXPECT_EQ(serviceFolderNames(studio()),
                      (std::vector<std::string>{".cli-service-claude.lock", "cli-service-claude.json"}));
            EXPECT_EQ(test::openDescriptorCount(), descriptors);
            // Once the new contract is in place the old one is saved back, so the next round again
            // starts from the old bytes. Otherwise a save that changed nothing would look like a
            // success.
            if (now == after) (void)store.save(contractFor(Provider::claude));
        });
}

// Tool calls compare all three fields, the arguments as text.
TEST(NativeStudioToolCallTest, EqualityComparesArgumentsAsText) {
    const NativeStudioToolCall call{"call-001", "read_file", R"({"path":"a","limit":2})"};
    EXPECT_EQ(call, (NativeStudioToolCall{"call-001", "read_file", R"({"path":"a","limit":2})"}));
    // Both texts describe the same JSON object, but the members stand in another order, so the
    // calls differ. One space after a colon is enough as well, as the next line shows.
    EXPECT_NE(call, (NativeStudioToolCall{"call-001", "read_file", R"({"limit":2,"path":"a"})"}));
    EXPECT_NE(call, (NativeStudioToolCall{"call-001", "read_file", R"({"path": "a","limit":2})"}));
    EXPECT_NE(call, (NativeStudioToolCall{"call-002", "read_file", R"({"path":"a","limit":2})"}));
    EXPECT_NE(call, (NativeStudioToolCall{"call-001", "write_file", R"({"path":"a","limit":2})"}));
}

} // namespace
} // namespace tavrix
