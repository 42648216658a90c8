// The approval authority and its ledger: prepare, confirm, check and consume one grant,
// expiry, the exact file form, damaged and linked ledgers, locking and failing writes.
#include "BrokerTestRequests.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::writeFile;
using AuthorityError = NativeTaskExecutionApprovalAuthorityError;
using Authority = NativeTaskExecutionApprovalAuthorityRuntime;

class ApprovalAuthorityTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.dataRoot() / "task-execution-approvals"; }
    fs::path ledger() const { return root() / "approval-ledger.json"; }
    Authority authority(double lifetime = 300) const { return Authority(root(), clock, lifetime); }
    double clockSeconds() const { return secondsSinceReferenceDate(clock->now()); }

    static NativeTaskExecutionRequest request(const std::string& id, std::string prompt = "Summarise the change") {
        auto value = test::brokerRequest(NativeTaskExecutionProvider::codex, std::move(prompt));
        value.taskID = "task-" + id;
        value.correlationID = "corr-" + id;
        value.idempotencyKey = "idem-" + id;
        return value;
    }

    bool hasTemporaryFiles() const {
        if (!fs::exists(root())) return false;
        for (const auto& item : fs::directory_iterator(root())) {
            if (item.path().filename().string().starts_with(".approval-")) return true;
        }
        return false;
    }

    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
};

// The lifetime is clamped to 1...3,600 s (300 by default), and a grant lasts exactly that long.
TEST_F(ApprovalAuthorityTest, GrantLifetimeIsClamped) {
    EXPECT_EQ(Authority(root()).grantLifetime(), 300);
    EXPECT_EQ(Authority().root(), sandbox.dataRoot() / "task-execution-approvals");
    EXPECT_EQ(Authority(root()).ledgerName(), "approval-ledger.json");
    const std::pair<const char*, std::pair<double, double>> rows[] = {
        {"zero", {0, 1}},
        {"negative", {-5, 1}},
        {"not a number", {std::nan(""), 1}},
        {"half second", {0.5, 1}},
        {"default", {300, 300}},
        {"upper bound", {3600, 3600}},
        {"two hours", {7200, 3600}},
    };
    int index = 0;
    for (const auto& [label, values] : rows) {
        SCOPED_TRACE(label);
        auto subject = authority(values.first);
        EXPECT_EQ(subject.grantLifetime(), values.second);
        const auto id = std::to_string(100 + index++);
        subject.confirm(subject.prepare(request(id)));
        const auto json = nlohmann::json::parse(readFile(ledger()));
        const auto& grant = json["grants"].back();
        EXPECT_EQ(grant["expiresAt"].get<double>() - grant["confirmedAt"].get<double>(), values.second);
    }
}

// Without a ledger nothing is confirmed or consumable; the folder appears (0700), the file only at the first confirm.
TEST_F(ApprovalAuthorityTest, MissingLedgerIsEmptyAndFirstConfirmCreatesCompactSortedFile) {
    auto subject = authority();
    const auto runRequest = request("001");
    EXPECT_FALSE(subject.isConfirmed(runRequest));
    EXPECT_TRUE(subject.receipts().empty());
    EXPECT_THROW_CASE((void)subject.consume(runRequest), AuthorityError::approvalRequired);
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_FALSE(fs::exists(ledger()));

    const auto scope = subject.prepare(runRequest);
    subject.confirm(scope);
    const auto text = readFile(ledger());
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(text, PlatformJSON::compactSorted(json));
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 2u);
    EXPECT_TRUE(json.contains("grants"));
    EXPECT_TRUE(json.contains("receipts"));
    ASSERT_EQ(json["grants"].size(), 1u);
    EXPECT_EQ(json["grants"][0]["confirmedAt"].get<double>(), clockSeconds());
    EXPECT_EQ(json["grants"][0]["expiresAt"].get<double>(), clockSeconds() + 300);
    EXPECT_EQ(json["grants"][0]["scope"], scope.toJSON());
    EXPECT_EQ(test::fileMode(ledger()), 0600u);
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_FALSE(hasTemporaryFiles());
}

// One approval covers exactly one run: prepare, confirm, consume once; a second consume needs a new approval.
TEST_F(ApprovalAuthorityTest, GrantIsConsumedExactlyOnce) {
    auto subject = authority();
    const auto runRequest = request("001");
    const auto scope = subject.prepare(runRequest);
    EXPECT_EQ(subject.pending().at(scope.scopeDigest), scope);
    EXPECT_FALSE(subject.isConfirmed(runRequest));
    EXPECT_THROW_CASE((void)subject.consume(runRequest), AuthorityError::approvalRequired);

    subject.confirm(scope);
    EXPECT_TRUE(subject.pending().empty());
    EXPECT_TRUE(subject.isConfirmed(runRequest));
    EXPECT_TRUE(authority().isConfirmed(runRequest)) << "grants are visible to every instance";

    clock->advance(2s);
    EXPECT_EQ(subject.consume(runRequest), scope);
    const auto receipts = subject.receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0],
              (NativeTaskExecutionApprovalReceipt{"tavrix.task_execution_approval_receipt.v1", scope.scopeDigest,
                                                  "task-001", clockSeconds(), false, false}));
    EXPECT_TRUE(nlohmann::json::parse(readFile(ledger()))["grants"].empty());
    EXPECT_FALSE(subject.isConfirmed(runRequest));
    EXPECT_THROW_CASE((void)subject.consume(runRequest), AuthorityError::approvalRequired);

    // A consumed digest can never be granted again; the pending entry stays.
    const auto again = subject.prepare(runRequest);
    EXPECT_THROW_CASE(subject.confirm(again), AuthorityError::grantAlreadyConsumed);
    EXPECT_EQ(subject.pending().count(again.scopeDigest), 1u);
}

// A started run marks its receipt: both flags set, the ledger still compact and sorted, every
// other receipt unchanged; marking again writes nothing; a digest without a receipt is refused.
TEST_F(ApprovalAuthorityTest, RecordStartMarksOnlyThatReceipt) {
    auto subject = authority();
    const auto first = request("001");
    const auto second = request("002");
    for (const auto& run : {first, second}) {
        subject.confirm(subject.prepare(run));
        (void)subject.consume(run);
    }
    const auto digest = NativeTaskExecutionApprovalScope::bind(second).scopeDigest;
    subject.recordStart(digest);
    const auto receipts = subject.receipts();
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_FALSE(receipts[0].processStarted || receipts[0].providerCalled);
    EXPECT_TRUE(receipts[1].processStarted && receipts[1].providerCalled);
    EXPECT_EQ(receipts[1].scopeDigest, digest);
    const auto text = readFile(ledger());
    EXPECT_EQ(text, PlatformJSON::compactSorted(nlohmann::json::parse(text)));
    EXPECT_EQ(authority().receipts(), receipts) << "another instance reads the marked file";

    subject.recordStart(digest);
    EXPECT_EQ(readFile(ledger()), text);
    EXPECT_THROW_CASE(subject.recordStart(std::string(64, 'a')), AuthorityError::approvalRequired);
    EXPECT_EQ(readFile(ledger()), text);
    EXPECT_FALSE(hasTemporaryFiles());
}

// A grant at its expiry instant is no longer confirmed, and consuming it changes nothing on disk.
TEST_F(ApprovalAuthorityTest, GrantAtExpiryInstantIsExpired) {
    auto subject = authority(300);
    const auto runRequest = request("001");
    subject.confirm(subject.prepare(runRequest));
    clock->advance(299s);
    EXPECT_TRUE(subject.isConfirmed(runRequest));
    clock->advance(1s);
    EXPECT_FALSE(subject.isConfirmed(runRequest));
    const auto before = readFile(ledger());
    EXPECT_THROW_CASE((void)subject.consume(runRequest), AuthorityError::expiredGrant);
    EXPECT_EQ(readFile(ledger()), before);
    EXPECT_TRUE(subject.receipts().empty());
}

// confirm needs the very scope prepared on this instance; cancelPreparation forgets only an equal scope.
TEST_F(ApprovalAuthorityTest, ConfirmRequiresThePendingScope) {
    auto subject = authority();
    const auto scope = subject.prepare(request("001"));
    auto other = authority();
    EXPECT_THROW_CASE(other.confirm(scope), AuthorityError::scopeMismatch);
    auto altered = scope;
    altered.correlationID = "corr-other";
    EXPECT_THROW_CASE(subject.confirm(altered), AuthorityError::scopeMismatch);
    subject.cancelPreparation(altered);
    EXPECT_EQ(subject.pending().size(), 1u);
    subject.cancelPreparation(NativeTaskExecutionApprovalScope::bind(request("002")));
    EXPECT_EQ(subject.pending().size(), 1u);

    subject.confirm(scope);
    EXPECT_THROW_CASE(subject.confirm(scope), AuthorityError::scopeMismatch);

    const auto cancelled = subject.prepare(request("003"));
    subject.cancelPreparation(cancelled);
    EXPECT_TRUE(subject.pending().empty());
    EXPECT_THROW_CASE(subject.confirm(cancelled), AuthorityError::scopeMismatch);
    EXPECT_FALSE(fs::exists(root() / "other"));
}

// A request changed after approval finds no grant; the old grant stays until a later confirm prunes it once expired.
TEST_F(ApprovalAuthorityTest, ChangedRequestNeedsNewApprovalAndConfirmPrunesExpiredGrants) {
    auto subject = authority(60);
    const auto approved = request("001");
    const auto scopeA = subject.prepare(approved);
    subject.confirm(scopeA);
    EXPECT_THROW_CASE((void)subject.consume(request("001", "Summarise the change!")), AuthorityError::approvalRequired);
    EXPECT_TRUE(subject.isConfirmed(approved));

    subject.confirm(subject.prepare(request("002")));
    EXPECT_EQ(nlohmann::json::parse(readFile(ledger()))["grants"].size(), 2u) << "a valid grant stays";

    clock->advance(61s);
    subject.confirm(subject.prepare(request("003")));
    const auto grants = nlohmann::json::parse(readFile(ledger()))["grants"];
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0]["scope"]["taskID"], "task-003");
}

// A stored grant under the request's own digest whose scope differs is a scope mismatch, and nothing is written.
TEST_F(ApprovalAuthorityTest, StoredScopeThatDiffersIsMismatch) {
    auto subject = authority();
    const auto runRequest = request("001");
    subject.confirm(subject.prepare(runRequest));
    auto json = nlohmann::json::parse(readFile(ledger()));
    json["grants"][0]["scope"]["stdoutLimitBytes"] = 1;
    writeFile(ledger(), PlatformJSON::compactSorted(json));
    const auto before = readFile(ledger());
    EXPECT_THROW_CASE((void)subject.consume(runRequest), AuthorityError::scopeMismatch);
    EXPECT_FALSE(subject.isConfirmed(runRequest));
    EXPECT_EQ(readFile(ledger()), before);
}

// A damaged ledger fails every operation with durabilityFailure and a linked one with unsafeStorage; neither is
// touched.
TEST_F(ApprovalAuthorityTest, DamagedOrLinkedLedgerFailsEveryOperation) {
    const std::pair<const char*, std::string> damaged[] = {
        {"only grants", R"({"grants":[]})"},
        {"empty", ""},
        {"not json", "grants"},
        {"grants not an array", R"({"grants":{},"receipts":[]})"},
        {"grant without scope", R"({"grants":[{"confirmedAt":1,"expiresAt":2}],"receipts":[]})"},
        {"receipt flag as text",
         R"({"grants":[],"receipts":[{"consumedAt":1,"processStarted":"no","providerCalled":false,"schema":"s","scopeDigest":"d","taskID":"t"}]})"},
    };
    test::makeDirectory(sandbox.root() / "ApplicationSupport");
    test::makeDirectory(sandbox.dataRoot());
    test::makeDirectory(root());
    auto check = [&](AuthorityError expected) {
        auto subject = authority();
        const auto runRequest = request("001");
        const auto scope = subject.prepare(runRequest);
        EXPECT_THROW_CASE(subject.confirm(scope), expected);
        EXPECT_EQ(subject.pending().size(), 1u);
        EXPECT_THROW_CASE((void)subject.isConfirmed(runRequest), expected);
        EXPECT_THROW_CASE((void)subject.consume(runRequest), expected);
        EXPECT_THROW_CASE((void)subject.receipts(), expected);
    };
    for (const auto& [label, text] : damaged) {
        SCOPED_TRACE(label);
        writeFile(ledger(), text);
        check(AuthorityError::durabilityFailure);
        EXPECT_EQ(readFile(ledger()), text);
    }

    fs::remove(ledger());
    writeFile(sandbox.work() / "valid.json", R"({"grants":[],"receipts":[]})");
    fs::create_symlink(sandbox.work() / "valid.json", ledger());
    {
        SCOPED_TRACE("linked ledger");
        check(AuthorityError::unsafeStorage);
        EXPECT_TRUE(fs::is_symlink(ledger()));
    }
    fs::remove(ledger());
    fs::rename(root(), sandbox.work() / "moved");
    fs::create_directory_symlink(sandbox.work() / "moved", root());
    {
        SCOPED_TRACE("linked root");
        check(AuthorityError::unsafeStorage);
    }
}

// A ledger whose inode has a second hard link (here a grant made in an outside file and
// linked in) is refused with unsafeStorage by every operation; the grant is never reported.
TEST_F(ApprovalAuthorityTest, HardLinkedLedgerIsRefused) {
    const auto runRequest = request("001");
    const fs::path elsewhere = sandbox.work() / "elsewhere";
    {
        Authority outside(elsewhere, clock, 300);
        outside.confirm(outside.prepare(runRequest));
    }
    const fs::path outsideLedger = elsewhere / "approval-ledger.json";
    const std::string granted = readFile(outsideLedger);
    auto subject = authority();
    EXPECT_FALSE(subject.isConfirmed(runRequest)); // makes the root
    fs::create_hard_link(outsideLedger, ledger());

    EXPECT_THROW_CASE((void)subject.isConfirmed(runRequest), AuthorityError::unsafeStorage);
    EXPECT_THROW_CASE((void)subject.consume(runRequest), AuthorityError::unsafeStorage);
    EXPECT_THROW_CASE((void)subject.receipts(), AuthorityError::unsafeStorage);
    EXPECT_THROW_CASE(subject.confirm(subject.prepare(request("002"))), AuthorityError::unsafeStorage);
    EXPECT_EQ(readFile(outsideLedger), granted);
    EXPECT_EQ(fs::hard_link_count(ledger()), 2u);
}

// A ledger larger than the bound is refused with durabilityFailure from its size alone,
// before anything is read (a sparse 3 GiB file), and is left as it was.
TEST_F(ApprovalAuthorityTest, LedgerSizeIsBounded) {
    auto subject = authority();
    const auto runRequest = request("001");
    EXPECT_FALSE(subject.isConfirmed(runRequest)); // makes the root
    const auto sparse = [&](off_t size) {
        const UniqueFd file(::open(ledger().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(file.valid());
        ASSERT_EQ(::ftruncate(file.get(), size), 0);
    };
    for (const off_t size : {off_t{3} << 30, static_cast<off_t>(Authority::maximumLedgerBytes) + 1}) {
        SCOPED_TRACE(size);
        sparse(size);
        EXPECT_THROW_CASE((void)subject.isConfirmed(runRequest), AuthorityError::durabilityFailure);
        EXPECT_THROW_CASE((void)subject.receipts(), AuthorityError::durabilityFailure);
        EXPECT_THROW_CASE((void)subject.consume(runRequest), AuthorityError::durabilityFailure);
        EXPECT_THROW_CASE(subject.confirm(subject.prepare(runRequest)), AuthorityError::durabilityFailure);
        EXPECT_EQ(fs::file_size(ledger()), static_cast<std::uintmax_t>(size));
    }
    EXPECT_FALSE(hasTemporaryFiles());
}

// A confirm or consume, once it holds the exclusive lock, removes what killed writers left:
// regular files of the user named exactly ".approval-<UUID>.tmp". Readers remove nothing,
// and nothing else under a similar name is touched.
TEST_F(ApprovalAuthorityTest, WritersRemoveLeftoverTemporaries) {
    auto subject = authority();
    const auto runRequest = request("001");
    EXPECT_FALSE(subject.isConfirmed(runRequest)); // makes the root
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const fs::path leftover = root() / (".approval-" + uuid + ".tmp");
    const fs::path second = root() / ".approval-0B8F6F7E-6A55-4A8E-9D4B-3C1F2A7B9E10.tmp";
    const fs::path lowerCase = root() / ".approval-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.tmp";
    const fs::path notUUID = root() / ".approval-leftover.tmp";
    const fs::path folder = root() / ".approval-11111111-2222-4333-8444-555555555555.tmp";
    const fs::path link = root() / ".approval-66666666-7777-4888-9999-AAAAAAAAAAAA.tmp";
    for (const auto& path : {leftover, second, lowerCase, notUUID})
        writeFile(path, "partial");
    test::makeDirectory(folder);
    fs::create_symlink(sandbox.work() / "target", link);

    EXPECT_TRUE(subject.receipts().empty());
    EXPECT_FALSE(subject.isConfirmed(runRequest));
    EXPECT_TRUE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(second));

    subject.confirm(subject.prepare(runRequest));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(readFile(lowerCase), "partial");
    EXPECT_EQ(readFile(notUUID), "partial");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(link));

    writeFile(leftover, "partial");
    (void)subject.consume(runRequest);
    EXPECT_FALSE(fs::exists(leftover));
}

// Unknown members are ignored and whole-number times written without a fraction read back.
TEST_F(ApprovalAuthorityTest, ReaderIgnoresUnknownMembers) {
    test::makeDirectory(sandbox.root() / "ApplicationSupport");
    test::makeDirectory(sandbox.dataRoot());
    test::makeDirectory(root());
    writeFile(
        ledger(),
        R"({"extra":true,"grants":[],"receipts":[{"consumedAt":5,"note":1,"processStarted":false,"providerCalled":false,"schema":"other","scopeDigest":"d","taskID":"t"}]})");
    const auto receipts = authority().receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].consumedAt, 5.0);
    EXPECT_EQ(receipts[0].schema, "other");
}

// While another holder has the exclusive folder lock, a read waits for it (no busy error, no time limit).
TEST_F(ApprovalAuthorityTest, ReadWaitsForTheFolderLock) {
    auto subject = authority();
    const auto runRequest = request("001");
    subject.confirm(subject.prepare(runRequest));
    UniqueFd handle(sys::openat(AT_FDCWD, root().c_str(), O_RDONLY | O_DIRECTORY));
    auto held = FileLock::lock(std::move(handle));
    ASSERT_TRUE(held);
    std::atomic<bool> finished{false};
    bool answer = false;
    std::thread reader([&] {
        answer = subject.isConfirmed(runRequest);
        finished = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(finished.load());
    held.reset();
    reader.join();
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(answer);
}

// Each failing system call of confirm and consume gives a typed error (or, for the final
// unlock, success) and no temporary; the old ledger stays until the rename, and a failed
// confirm keeps its pending entry. Wherever the ledger shows the new grant or receipt after the
// failure, the error is writtenUnconfirmed with its sentence: the grant is written, or spent, and
// the confirm's pending entry is gone.
TEST_F(ApprovalAuthorityTest, WriteFaultsKeepOldLedgerAndLeaveNoTemporary) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    auto subject = authority();
    subject.confirm(subject.prepare(request("000")));
    const auto baseline = readFile(ledger());
    const auto runRequest = request("001");

    auto faultLoopWith = [&](int errorNumber, const std::string& before, const std::function<void()>& operation,
                             const std::function<void(bool stillBefore)>& afterEach) {
        int total = 0;
        {
            writeFile(ledger(), before);
            fault::Scope counting(0, 0);
            operation();
            total = fault::calls();
        }
        const auto after = readFile(ledger());
        ASSERT_GE(total, 8);
        bool sawNew = false;
        for (int nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE("failing call " + std::to_string(nth));
            writeFile(ledger(), before);
            bool threw = false;
            try {
                fault::Scope scope(nth, errorNumber);
                operation();
            } catch (const Error<AuthorityError>& error) {
                threw = true;
                EXPECT_NE(std::string(error.what()), std::string(error.caseName()));
                if (readFile(ledger()) == after) {
                    EXPECT_EQ(error.code(), AuthorityError::writtenUnconfirmed) << error.caseName();
                    EXPECT_EQ(error.what(), std::string(Authority::writtenUnconfirmedText));
                } else {
                    EXPECT_EQ(error.code(), AuthorityError::durabilityFailure) << error.caseName();
                    if (errorNumber != EIO) {
                        EXPECT_TRUE(std::string(error.what()).starts_with("디스크가 가득 차서")) << error.what();
                    }
                }
            }
            const auto now = readFile(ledger());
            EXPECT_TRUE(now == before || now == after);
            if (!threw) {
                EXPECT_EQ(now, after);
            }
            if (sawNew) {
                EXPECT_EQ(now, after) << "the old ledger came back after the rename";
            }
            sawNew = sawNew || now == after;
            EXPECT_FALSE(hasTemporaryFiles());
            afterEach(now == before);
        }
        EXPECT_TRUE(sawNew);
    };
    // Runs `operation` failing each of its system calls in turn with each of the storage's errors,
    // starting from `before`: every failure carries its sentence, a full disk told as one, and
    // none of them is an unsafe folder.
    auto faultLoop = [&](const std::string& before, const std::function<void()>& operation,
                         const std::function<void(bool stillBefore)>& afterEach) {
        for (const int errorNumber : {EIO, ENOSPC, EDQUOT}) {
            SCOPED_TRACE("errno " + std::to_string(errorNumber));
            faultLoopWith(errorNumber, before, operation, afterEach);
        }
    };

    {
        SCOPED_TRACE("confirm");
        std::unique_ptr<Authority> fresh;
        NativeTaskExecutionApprovalScope scope;
        faultLoop(
            baseline,
            [&] {
                fresh = std::make_unique<Authority>(root(), clock, 300);
                scope = fresh->prepare(runRequest);
                fresh->confirm(scope);
            },
            [&](bool stillBefore) {
                EXPECT_EQ(fresh->pending().count(scope.scopeDigest), stillBefore ? 1u : 0u);
                EXPECT_EQ(fresh->isConfirmed(runRequest), !stillBefore);
            });
    }

    writeFile(ledger(), baseline);
    subject.confirm(subject.prepare(runRequest));
    const auto granted = readFile(ledger());
    {
        SCOPED_TRACE("consume");
        faultLoop(
            granted, [&] { (void)subject.consume(runRequest); },
            [&](bool stillBefore) {
                EXPECT_EQ(subject.isConfirmed(runRequest), stillBefore);
                if (!stillBefore) {
                    EXPECT_THROW_CASE((void)subject.consume(runRequest), AuthorityError::approvalRequired);
                }
            });
    }
}

// The first grant into a fresh folder, every system call of it failing in turn with a full disk,
// a full quota or an I/O error (the folder made, its lock, the temporary, the flushes): the
// confirm says that with its sentence, a full disk as a full disk, never an unsafe folder; the
// scope stays pending, and it is confirmed once the disk takes it.
TEST_F(ApprovalAuthorityTest, FirstGrantOnAFullDiskIsNeverAnUnsafeFolder) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    for (const int error : {ENOSPC, EDQUOT, EIO}) {
        SCOPED_TRACE(error);
        int failures = 0;
        std::unique_ptr<Authority> subject;
        NativeTaskExecutionApprovalScope scope;
        test::forEachInjectedFault(
            {AuthorityError::durabilityFailure, AuthorityError::writtenUnconfirmed},
            [&] {
                fs::remove_all(root());
                subject = std::make_unique<Authority>(root(), clock, 300);
                scope = subject->prepare(request("100"));
                try {
                    subject->confirm(scope);
                } catch (const Error<AuthorityError>& failure) {
                    ++failures;
                    if (failure.code() == AuthorityError::durabilityFailure) {
                        EXPECT_TRUE(std::string(failure.what())
                                        .starts_with(error == EIO ? "디스크 입출력 오류로 " : "디스크가 가득 차서"))
                            << failure.what();
                        EXPECT_EQ(subject->pending().count(scope.scopeDigest), 1u);
                    }
                    throw;
                }
            },
            [&](bool) { EXPECT_FALSE(hasTemporaryFiles()); }, error);
        EXPECT_GT(failures, 5);
        EXPECT_TRUE(subject->isConfirmed(request("100")));
    }
}

// A writer killed mid-run leaves a ledger that reads, whose receipts are a prefix of those it wrote.
TEST_F(ApprovalAuthorityTest, KilledWriterLeavesReadablePrefix) {
    test::makeDirectory(sandbox.root() / "ApplicationSupport");
    test::makeDirectory(sandbox.dataRoot());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            auto writer = authority();
            for (int i = 0; i < 100000; ++i) {
                char id[32];
                std::snprintf(id, sizeof id, "%05d", i);
                const auto runRequest = request(id);
                writer.confirm(writer.prepare(runRequest));
                (void)writer.consume(runRequest);
            }
        } catch (...) {
        }
        ::_exit(0);
    }
    // Let it write for a while, then kill it wherever it is.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        if (fs::exists(ledger()) && fs::file_size(ledger()) > 2000) break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto receipts = authority().receipts();
    ASSERT_FALSE(receipts.empty());
    for (std::size_t i = 0; i < receipts.size(); ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "%05zu", i);
        EXPECT_EQ(receipts[i].taskID, std::string("task-") + id);
    }
}

// A ledger the process has just verified and remembered, then turned into a hard link shared
// with an outside file, a file of another owner, a sparse 3 GiB file or a FIFO: every step is
// refused with the store's own error, as for a ledger never seen before, and the outside file
// keeps its bytes, mode and modification time.
TEST_F(ApprovalAuthorityTest, PlantedLedgersAreRefusedAfterARememberedOne) {
    // In the order of test::plantRows().
    const AuthorityError errors[] = {AuthorityError::unsafeStorage, AuthorityError::unsafeStorage,
                                     AuthorityError::durabilityFailure, AuthorityError::unsafeStorage};
    const auto& planted = test::plantRows();
    for (std::size_t i = 0; i < planted.size(); ++i) {
        SCOPED_TRACE(planted[i].label);
        if (test::leftOutUnlessRoot(planted[i])) continue;
        test::removeTree(root());
        auto subject = authority();
        subject.confirm(subject.prepare(request("001")));
        (void)subject.consume(request("001")); // the ledger is now the one the process remembers
        const fs::path kept = test::plantInPlace(planted[i].plant, ledger(), sandbox.work());
        const auto before = test::snapshotOf(kept);
        EXPECT_THROW_CASE((void)subject.receipts(), errors[i]);
        EXPECT_THROW_CASE(subject.confirm(subject.prepare(request("002"))), errors[i]);
        EXPECT_THROW_CASE((void)subject.consume(request("001")), errors[i]);
        EXPECT_EQ(test::snapshotOf(kept), before);
    }
}

} // namespace
} // namespace tavrix
