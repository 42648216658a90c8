// The contract store: file form and modes, refusals of unsafe or malformed files, the
// bounded writer lock, verification by a receipt, and durability under injected faults.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Contract = NativeStudioLocalLLMServiceContract;
using ContractError = NativeStudioLocalLLMContractError;
using test::readFile;
using test::writeFile;

Contract configured() {
    return Contract::make("http://127.0.0.1:11434", NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b",
                          120, 2048, 0.7, NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
}

NativeStudioLocalLLMReceipt successFor(const Contract& contract) {
    NativeStudioLocalLLMReceipt receipt;
    receipt.receiptID = NativeStudioLocalLLMReceipt::newReceiptID();
    receipt.taskID = receipt.correlationID = receipt.idempotencyKey = "task-0001";
    receipt.endpoint = contract.endpoint;
    receipt.serviceKind = contract.serviceKind;
    receipt.protocolKind = contract.protocolKind;
    receipt.model = contract.model;
    receipt.state = "succeeded";
    receipt.startedAt = std::chrono::system_clock::now();
    receipt.updatedAt = receipt.startedAt + std::chrono::nanoseconds(123'456'789);
    receipt.httpStatus = 200;
    receipt.healthVerified = receipt.modelVerified = receipt.inferenceSucceeded = true;
    receipt.requestSHA256 = sha256Hex("request");
    receipt.responseSHA256 = sha256Hex("response");
    receipt.serverTerminationConfirmed = true;
    return receipt;
}

std::vector<std::string> contractFolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ContractStoreTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.dataRoot() / "studio"; }
    fs::path file() const { return studio() / "local-llm-service.json"; }
    NativeStudioLocalLLMContractStore store;
};

// The default location is <data root>/studio/local-llm-service.json.
TEST_F(ContractStoreTest, DefaultLocationIsUnderTheDataRoot) { EXPECT_EQ(store.contractURL(), file()); }

// The first save creates the 0700 folder, the 0600 lock file and the 0600 contract file,
// which holds the compact, key-sorted encoding without newline or verification keys.
TEST_F(ContractStoreTest, SaveWritesCompactSortedFileWithModes) {
    const auto stored = store.saveConfigured(configured());
    EXPECT_EQ(stored, configured());
    EXPECT_EQ(test::fileMode(studio()), 0700u);
    EXPECT_EQ(test::fileMode(file()), 0600u);
    EXPECT_EQ(test::fileMode(studio() / ".local-llm-service.lock"), 0600u);
    EXPECT_EQ(contractFolderNames(studio()),
              (std::vector<std::string>{".local-llm-service.lock", "local-llm-service.json"}));
    EXPECT_EQ(readFile(file()),
              R"({"endpoint":"http://127.0.0.1:11434","maxOutputTokens":2048,"model":"qwen2.5:7b",)"
              R"("protocolKind":"ollama","route":"local-qwen","schema":"tavrix.studio_local_llm_service.v1",)"
              R"("serviceKind":"ollama","status":"configured","temperature":0.7,"timeoutSeconds":120})");
    EXPECT_EQ(store.load(), stored);
    EXPECT_TRUE(readFile(studio() / ".local-llm-service.lock").empty());
}

// A contract handed in as verified is stored as configured, its verification dropped.
TEST_F(ContractStoreTest, SaveDropsVerification) {
    auto verified = configured();
    verified.status = NativeStudioLocalLLMContractStatus::verified;
    verified.verifiedAt = std::chrono::system_clock::now();
    verified.verificationReceiptID = "local-llm-receipt-1";
    verified.schema = "other";
    const auto stored = store.saveConfigured(verified);
    EXPECT_EQ(stored, configured());
    EXPECT_EQ(readFile(file()).find("verif"), std::string::npos);
}

// With no folder, load is missing and creates nothing.
TEST_F(ContractStoreTest, LoadWithoutFolderIsMissingAndCreatesNothing) {
    EXPECT_THROW_CASE((void)store.load(), ContractError::missing);
    EXPECT_FALSE(fs::exists(studio()));
    test::makeDirectory(studio());
    EXPECT_THROW_CASE((void)store.load(), ContractError::missing);
    EXPECT_TRUE(fs::is_empty(studio()));
}

// Links, oversized, malformed and rule-breaking files are refused on load.
TEST_F(ContractStoreTest, LoadRefusesUnsafeAndInvalidFiles) {
    const std::string good = configured().encoded();
    struct Row {
        const char* label;
        std::function<void()> prepare;
        ContractError expected;
    };
    const std::vector<Row> rows = {
        {"file is a link",
         [&] {
             writeFile(sandbox.work() / "elsewhere.json", good);
             fs::create_symlink(sandbox.work() / "elsewhere.json", file());
         },
         ContractError::unsafeFilesystem},
        {"file is a folder", [&] { test::makeDirectory(file()); }, ContractError::unsafeFilesystem},
        {"folder is a link",
         [&] {
             test::removeTree(studio());
             test::makeDirectory(sandbox.work() / "real-studio");
             writeFile(sandbox.work() / "real-studio" / "local-llm-service.json", good);
             fs::create_symlink(sandbox.work() / "real-studio", studio());
         },
         ContractError::unsafeFilesystem},
        {"64,001 bytes", [&] { writeFile(file(), good + std::string(64'001 - good.size(), ' ')); },
         ContractError::invalid},
        {"malformed JSON", [&] { writeFile(file(), "{\"schema\":"); }, ContractError::invalid},
        {"key given twice", [&] { writeFile(file(), good.substr(0, good.size() - 1) + R"(,"model":"other"})"); },
         ContractError::invalid},
        {"byte-order mark", [&] { writeFile(file(), "\xEF\xBB\xBF" + good); }, ContractError::invalid},
        {"breaks a rule",
         [&] {
             auto contract = configured();
             contract.endpoint = "http://localhost:11434";
             writeFile(file(), contract.encoded());
         },
         ContractError::invalid},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(studio());
        test::makeDirectory(studio());
        row.prepare();
        EXPECT_THROW_CASE((void)store.load(), row.expected);
    }
}

// A file of exactly 64,000 bytes still loads (trailing blanks are JSON white space); a file
// without the optional keys loads with their defaults.
TEST_F(ContractStoreTest, LoadAcceptsLimitAndFillsDefaults) {
    test::makeDirectory(studio());
    const std::string good = configured().encoded();
    writeFile(file(), good + std::string(64'000 - good.size(), ' '));
    EXPECT_EQ(store.load(), configured());
    writeFile(file(), R"({"schema":"tavrix.studio_local_llm_service.v1","route":"local-qwen",)"
                      R"("endpoint":"http://127.0.0.1:8080/","protocolKind":"openai_compatible","model":"m",)"
                      R"("timeoutSeconds":30,"status":"configured"})");
    const auto loaded = store.load();
    EXPECT_EQ(loaded.serviceKind, NativeStudioLocalLLMServiceKind::llamaCPP);
    EXPECT_EQ(loaded.maxOutputTokens, 1024);
    EXPECT_EQ(loaded.temperature, 0.2);
}

// A save over a present but malformed or unsafe file refuses and leaves it byte for byte.
TEST_F(ContractStoreTest, SaveNeverOverwritesABadFile) {
    test::makeDirectory(studio());
    writeFile(file(), "{not json");
    EXPECT_THROW_CASE((void)store.saveConfigured(configured()), ContractError::invalid);
    EXPECT_EQ(readFile(file()), "{not json");
    fs::remove(file());
    writeFile(sandbox.work() / "target.json", "keep");
    fs::create_symlink(sandbox.work() / "target.json", file());
    EXPECT_THROW_CASE((void)store.saveConfigured(configured()), ContractError::unsafeFilesystem);
    EXPECT_EQ(readFile(sandbox.work() / "target.json"), "keep");
    EXPECT_TRUE(fs::is_symlink(file()));
}

// A contract that breaks a rule is refused before anything is written.
TEST_F(ContractStoreTest, SaveRefusesInvalidContract) {
    auto contract = configured();
    contract.timeoutSeconds = 301;
    EXPECT_THROW_CASE((void)store.saveConfigured(contract), ContractError::invalid);
    EXPECT_FALSE(fs::exists(file()));
}

// While another open file description holds the lock, a save waits about 2 s (never less
// than 1.9 s), trying the lock at most every 10 ms, and then fails with durabilityFailure,
// leaving the file alone.
TEST_F(ContractStoreTest, BusyLockTimesOutAfterTwoSeconds) {
    (void)store.saveConfigured(configured());
    const std::string before = readFile(file());
    UniqueFd other(::open((studio() / ".local-llm-service.lock").c_str(), O_RDWR | O_CLOEXEC));
    auto holder = FileLock::tryLock(std::move(other));
    ASSERT_TRUE(holder);
    auto changed = configured();
    changed.model = "other";
    const auto started = std::chrono::steady_clock::now();
    {
        const fault::Scope counting(0, 0); // counts the system calls, fails none
        EXPECT_THROW_CASE((void)store.saveConfigured(changed), ContractError::durabilityFailure);
        // 2 s of 10 ms pauses allow about 200 lock attempts, besides the few calls that open the files.
        if (!test::leftOutWithoutFaultHook()) {
            EXPECT_LE(fault::calls(), 300);
        }
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
    EXPECT_EQ(readFile(file()), before);
}

// A lock file with a second name, or of another user, is refused as unsafe before its mode
// is touched, and nothing is written.
TEST_F(ContractStoreTest, SharedOrForeignLockFileIsRefusedUntouched) {
    const auto lock = studio() / ".local-llm-service.lock";
    const auto other = sandbox.work() / "other-name";
    const struct {
        const char* label;
        std::function<void()> plant;
    } rows[] = {
        {"second hard link", [&] { fs::create_hard_link(lock, other); }},
        {"another owner", [&] { ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (std::string_view(row.label) == "another owner" && test::leftOutUnlessRoot(row.label)) continue;
        test::removeTree(studio());
        std::error_code ignored;
        fs::remove(other, ignored);
        writeFile(lock, "", 0644);
        row.plant();
        EXPECT_THROW_CASE((void)store.saveConfigured(configured()), ContractError::unsafeFilesystem);
        EXPECT_EQ(test::fileMode(lock), 0644u);
        EXPECT_EQ(contractFolderNames(studio()), std::vector<std::string>{".local-llm-service.lock"});
    }
}

// A temporary a killed writer left is removed by the next writer once it holds the lock; a
// name of another form, and a link or a folder under the exact form, are left alone.
TEST_F(ContractStoreTest, NextWriterRemovesLeftoverTemporaries) {
    (void)store.saveConfigured(configured());
    const auto outside = sandbox.work() / "outside.txt";
    writeFile(outside, "not the store's");
    const auto named = [](const std::string& uuid) { return ".local-llm-service-" + uuid + ".tmp"; };
    const std::string leftover = named(Uuid::random().uppercaseString());
    const std::string lowercase = named(Uuid::random().lowercaseString());
    const std::string link = named(Uuid::random().uppercaseString());
    const std::string folder = named(Uuid::random().uppercaseString());
    writeFile(studio() / leftover, "{\"endpoint\":");
    writeFile(studio() / lowercase, "x");
    fs::create_symlink(outside, studio() / link);
    fs::create_directory(studio() / folder);

    (void)store.saveConfigured(configured());
    std::vector<std::string> expected{".local-llm-service.lock", "local-llm-service.json", lowercase, link, folder};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contractFolderNames(studio()), expected);
    EXPECT_EQ(readFile(outside), "not the store's");
}

// A successful call's receipt turns the stored contract verified; the date and receipt id
// come from the receipt, and the file reads back equal.
TEST_F(ContractStoreTest, MarkVerifiedRecordsTheReceipt) {
    const auto stored = store.saveConfigured(configured());
    const auto receipt = successFor(stored);
    const auto verified = store.markVerified(stored, receipt);
    EXPECT_EQ(verified.status, NativeStudioLocalLLMContractStatus::verified);
    EXPECT_EQ(verified.verificationReceiptID, receipt.receiptID);
    ASSERT_TRUE(verified.verifiedAt);
    EXPECT_LT(std::chrono::abs(*verified.verifiedAt - receipt.updatedAt), std::chrono::microseconds(1));
    EXPECT_EQ(store.load(), verified);
    // Marking again with the stored contract renews the verification.
    const auto again = successFor(verified);
    EXPECT_EQ(store.markVerified(verified, again).verificationReceiptID, again.receiptID);
    // A configured save drops it.
    EXPECT_EQ(store.saveConfigured(verified).status, NativeStudioLocalLLMContractStatus::configured);
}

// markVerified refuses a missing file, a contract changed meanwhile and receipts that do not
// prove a successful call; the file stays configured.
TEST_F(ContractStoreTest, MarkVerifiedRefusals) {
    EXPECT_THROW_CASE((void)store.markVerified(configured(), successFor(configured())), ContractError::missing);
    const auto stored = store.saveConfigured(configured());
    auto changed = stored;
    changed.model = "llama3";
    (void)store.saveConfigured(changed);
    EXPECT_THROW_CASE((void)store.markVerified(stored, successFor(stored)), ContractError::staleRevision);
    const auto current = store.saveConfigured(stored);
    const std::string before = readFile(file());

    using Change = std::function<void(NativeStudioLocalLLMReceipt&)>;
    for (const auto& [label, change] : std::vector<std::pair<const char*, Change>>{
             {"status 300", [](auto& r) { r.httpStatus = 300; }},
             {"no status", [](auto& r) { r.httpStatus.reset(); }},
             {"termination absent", [](auto& r) { r.serverTerminationConfirmed.reset(); }},
             {"termination false", [](auto& r) { r.serverTerminationConfirmed = false; }},
             {"updated before started", [](auto& r) { r.updatedAt = r.startedAt - std::chrono::seconds(1); }},
             {"state failed", [](auto& r) { r.state = "failed"; }},
             {"other endpoint", [](auto& r) { r.endpoint = "http://127.0.0.1:11435"; }},
             {"other model", [](auto& r) { r.model = "x"; }},
             {"ids differ", [](auto& r) { r.correlationID = "task-0002"; }},
             {"bad task id", [](auto& r) { r.taskID = r.correlationID = r.idempotencyKey = "t"; }},
             {"already persisted", [](auto& r) { r.contractPersisted = true; }},
             {"model not verified", [](auto& r) { r.modelVerified = false; }},
             {"no response digest", [](auto& r) { r.responseSHA256.reset(); }},
             {"cancelled", [](auto& r) { r.clientCancellationRequested = r.clientCancellationConfirmed = true; }},
             {"proxy inherited", [](auto& r) { r.proxyInherited = true; }},
             {"short receipt id", [](auto& r) { r.receiptID = "ab"; }},
         }) {
        SCOPED_TRACE(label);
        auto receipt = successFor(current);
        change(receipt);
        EXPECT_THROW_CASE((void)store.markVerified(current, receipt), ContractError::invalid);
        EXPECT_EQ(readFile(file()), before);
    }
}

// Every injected system-call failure gives a typed error; before the rename the old bytes
// stay and no temporary file is left; nothing is left open.
TEST_F(ContractStoreTest, FaultsLeaveOldBytesAndNoTemporary) {
    if (test::leftOutWithoutFaultHook()) return;
    (void)store.saveConfigured(configured());
    const std::string before = readFile(file());
    auto changed = configured();
    changed.model = "changed";
    const std::string after = changed.encoded();
    const auto descriptors = test::openDescriptorCount();
    test::forEachInjectedFault(
        {ContractError::durabilityFailure, ContractError::unsafeFilesystem, ContractError::invalid},
        [&] { (void)store.saveConfigured(changed); },
        [&](bool threw) {
            const std::string now = readFile(file());
            // A failed write leaves the old bytes (or, after the rename, the new ones); a fault the
            // store could absorb (releasing the lock) leaves the new contract.
            EXPECT_TRUE(threw ? (now == before || now == after) : now == after) << now;
            EXPECT_EQ(contractFolderNames(studio()),
                      (std::vector<std::string>{".local-llm-service.lock", "local-llm-service.json"}));
            EXPECT_EQ(test::openDescriptorCount(), descriptors);
            writeFile(file(), before);
        });
    EXPECT_EQ(readFile(file()), after);
}

} // namespace
} // namespace tavrix
