// Folder inspection under a recorded grant, with requests and receipts in one locked store.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/scopedfile/NativeWorkspaceInspectionAuthority.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrix::NativeWorkspaceInspectionAuthorityTests {
namespace {

namespace fs = std::filesystem;
using InspectionFailure = NativeWorkspaceInspectionAuthorityError;
using Authority = NativeWorkspaceInspectionAuthorityRuntime;
using Checkpoint = Authority::ExecutionCheckpoint;
using test::makeDirectory;
using test::writeFile;

// The store and the inspected folder lie side by side in the sandbox, so writing the store never
// changes the counts of an inspection.
class WorkspaceInspectionTest : public test::SandboxTest {
  protected:
    // The workspace's direct entries are what an inspection counts: four files with the hidden
    // one, two directories, and one link.
    void SetUp() override {
        storeRoot = sandbox.work() / "authority";
        workspace = makeDirectory(sandbox.work() / "workspace");
        writeFile(workspace / "a.txt", "a");
        writeFile(workspace / "b.txt", "b");
        writeFile(workspace / "c.txt", "c");
        writeFile(workspace / ".hidden", "h");
        makeDirectory(workspace / "src");
        makeDirectory(workspace / "docs");
        // The link points at a directory but is neither followed nor counted as one. It falls
        // under `otherCount`.
        fs::create_directory_symlink(workspace / "src", workspace / "link");
    }
    // Every instance made here uses the same store root and the same clock counter. A second
    // instance thus acts like a restarted process that knows only what is on disk, while time runs
    // on. Each clock call moves one second: 1,800,000,000, then 1,800,000,001, and so on.
    Authority authority() {
        return Authority(storeRoot, [this] {
            return WallTime{} + std::chrono::seconds(1'800'000'000 + (clockStep++) * clockDirection);
        });
    }
    fs::path storeFile() const { return storeRoot / std::string(Authority::storeFileName); }
    nlohmann::json storedJSON() const { return nlohmann::json::parse(test::readFile(storeFile())); }
    // Writes the same compact, key-sorted form the runtime writes, so an edited store differs from
    // a valid one only by the edit itself.
    void storeJSON(const nlohmann::json& json) const { writeFile(storeFile(), PlatformJSON::compactSorted(json)); }

    fs::path storeRoot;
    fs::path workspace;
    long long clockStep = 0;
    // Set to -1 to make each later clock call return an earlier time.
    long long clockDirection = 1;
};

// Preparing pins the folder's path and identity; a link in the path is refused.
TEST_F(WorkspaceInspectionTest, PreparePinsPathAndIdentity) {
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    // The identity is built from the device and inode numbers, so it names the folder itself and
    // not just its path.
    struct stat st {};
    ASSERT_EQ(::stat(workspace.c_str(), &st), 0);
    EXPECT_EQ(scope.workspaceIdentity,
              "dev:" + std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ";ino:" + std::to_string(st.st_ino));
    EXPECT_EQ(scope.workspacePath, workspace.string());
    // The payload is spelled out by hand, with its keys in alphabetical order and no spaces. This
    // pins the exact bytes under the digest: a renamed key, another order or a changed separator
    // would give every folder a new scope digest.
    const std::string payload = "{\"effect\":\"" + std::string(Authority::effect) + "\",\"handlerID\":\"" +
                                std::string(Authority::handlerID) + "\",\"handlerVersion\":\"v1\",\"permissionID\":\"" +
                                std::string(Authority::permissionID) + "\",\"schema\":\"" +
                                std::string(Authority::schema) + "\",\"workspaceIdentity\":\"" +
                                scope.workspaceIdentity + "\",\"workspacePath\":\"" + workspace.string() + "\"}";
    EXPECT_EQ(scope.scopeDigest, sha256Hex(payload));
    // A trailing slash is dropped before the path is pinned, so both spellings give an equal
    // scope.
    EXPECT_EQ(runtime.prepare(workspace.string() + "/"), scope);
    fs::create_directory_symlink(workspace, sandbox.work() / "alias");
    EXPECT_THROW_CASE((void)runtime.prepare(sandbox.work() / "alias"), InspectionFailure::invalidWorkspace);
    // This path leads to the very same folder, yet a ".." part is refused and not resolved.
    EXPECT_THROW_CASE((void)runtime.prepare(workspace / ".." / "workspace"), InspectionFailure::invalidWorkspace);
}

// A receipt's digest is the digest of its unsigned payload in the canonical form, whatever its texts hold.
TEST(WorkspaceInspectionReceipt, DigestCoversTheUnsignedPayload) {
    NativeWorkspaceInspectionReceipt receipt;
    receipt.receiptID = "inspection-1";
    // Quotes, a slash, a backslash and a non-ASCII letter each test the escaping, since a
    // different escape would change the digest.
    receipt.requestID = "request/\"1\"\\\u00e9";
    receipt.correlationID = "correlation-1";
    receipt.status = "completed_verified";
    receipt.scopeDigest = std::string(64, 'a');
    receipt.directoryCount = 2;
    receipt.fileCount = -4;
    // This count does not fit in 32 bits, and the one before it is negative; both must be written
    // as plain integers.
    receipt.otherCount = 9'000'000'000;
    receipt.observedAt = "2027-01-15T08:00:00Z";
    // The digest field and `networkCalled` are set here but absent from the payload below, so the
    // test also shows that the digest does not depend on them.
    receipt.receiptDigest = "ignored";
    receipt.networkCalled = true;
    const nlohmann::json payload{{"receiptID", receipt.receiptID},
                                 {"requestID", receipt.requestID},
                                 {"correlationID", receipt.correlationID},
                                 {"status", receipt.status},
                                 {"scopeDigest", receipt.scopeDigest},
                                 {"directoryCount", 2},
                                 {"fileCount", -4},
                                 {"otherCount", 9'000'000'000},
                                 {"observedAt", receipt.observedAt}};
    // The receipt's own digest must match the one of a separately built JSON object, and that in
    // turn is SHA-256 over the compact sorted text.
    EXPECT_EQ(receipt.computedDigest(), Authority::digest(payload));
    EXPECT_EQ(Authority::digest(payload), sha256Hex(PlatformJSON::compactSorted(payload)));
}

// A fresh root reads as an empty store; the folder is made 0700 and no file is written.
TEST_F(WorkspaceInspectionTest, FreshRootReadsAsEmpty) {
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    EXPECT_TRUE(runtime.pendingRequests().empty());
    EXPECT_FALSE(runtime.recordedReceipt("request-1").has_value());
    // Without a store there is no grant, so the status is inactive and has no grant time.
    EXPECT_EQ(runtime.status(scope), (NativeWorkspaceInspectionGrantStatus{scope.scopeDigest, false, std::nullopt}));
    EXPECT_EQ(test::fileMode(storeRoot), 0700U);
    EXPECT_FALSE(fs::exists(storeFile()));
    // A malformed identifier is an error, unlike a well-formed but unknown one, which simply gives
    // no receipt.
    EXPECT_THROW_CASE((void)runtime.recordedReceipt("x"), InspectionFailure::invalidIdentifier);
}

// Held, granted, inspected, replayed: the main road of one request.
TEST_F(WorkspaceInspectionTest, HeldThenGrantedThenCompletedAndReplayed) {
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    // With no grant, the request is written to the pending list and nothing is counted.
    const auto held = runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
    EXPECT_EQ(held.status, "held_permission");
    EXPECT_EQ(held.directoryCount + held.fileCount + held.otherCount, 0);
    EXPECT_EQ(held.receiptDigest, held.computedDigest());
    ASSERT_EQ(runtime.pendingRequests().size(), 1U);
    EXPECT_EQ(runtime.pendingRequests()[0].requestID, "request-1");
    // A held result is returned to the caller but not recorded as the request's receipt. That is
    // what lets the same request ID run for real later on.
    EXPECT_FALSE(runtime.recordedReceipt("request-1").has_value());
    EXPECT_EQ(test::readFile(storeFile()), PlatformJSON::compactSorted(storedJSON()));

    // The order of the checks matters. Both identifiers are malformed here too, but the missing
    // confirmation is reported first.
    EXPECT_THROW_CASE((void)runtime.grant(scope, scope.scopeDigest, false, "!", "?"),
                      InspectionFailure::confirmationRequired);
    EXPECT_THROW_CASE((void)runtime.grant(scope, scope.scopeDigest, true, "!", "correlation-1"),
                      InspectionFailure::invalidIdentifier);
    EXPECT_THROW_CASE((void)runtime.grant(scope, std::string(64, 'a'), true, "request-1", "correlation-1"),
                      InspectionFailure::staleScope);
    // "request-1" is already pending under "correlation-1", so it cannot be granted under another
    // correlation.
    EXPECT_THROW_CASE((void)runtime.grant(scope, scope.scopeDigest, true, "request-1", "correlation-2"),
                      InspectionFailure::staleScope);
    const auto grant = runtime.grant(scope, scope.scopeDigest, true, "request-1", "correlation-1");
    // The identifier is the 6 characters of "grant-" and 36 more.
    EXPECT_EQ(grant.grantID.size(), 42U);
    EXPECT_EQ(grant.grantID.rfind("grant-", 0), 0U);
    EXPECT_TRUE(grant.active);
    // While a grant is active, granting again returns that same grant, even for another request,
    // and creates nothing new.
    EXPECT_EQ(runtime.grant(scope, scope.scopeDigest, true, "request-9", "correlation-9"), grant);
    EXPECT_EQ(runtime.status(scope).grantedAt, grant.grantedAt);
    // A grant does not run the held request. It stays pending until the caller inspects again with
    // the same IDs.
    EXPECT_EQ(runtime.pendingRequests().size(), 1U);

    const auto done = runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
    EXPECT_EQ(done.status, "completed_verified");
    // 11 characters of "inspection-" and 36 more make 47.
    EXPECT_EQ(done.receiptID.size(), 47U);
    EXPECT_EQ(done.receiptID.rfind("inspection-", 0), 0U);
    EXPECT_EQ(done.fileCount, 4);
    EXPECT_EQ(done.directoryCount, 2);
    EXPECT_EQ(done.otherCount, 1);
    EXPECT_FALSE(done.idempotentReplay);
    // Completing the request takes it off the pending list and stores its receipt.
    EXPECT_TRUE(runtime.pendingRequests().empty());
    EXPECT_EQ(runtime.recordedReceipt("request-1"), done);

    // Calling again with the same IDs returns the stored receipt. Only the replay flag differs, so
    // it is reset before the two are compared.
    auto replay = runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
    EXPECT_TRUE(replay.idempotentReplay);
    replay.idempotentReplay = false;
    EXPECT_EQ(replay, done);
    // A request ID stays bound to its first correlation, even after it has completed.
    EXPECT_THROW_CASE((void)runtime.inspect(scope, "request-1", "correlation-2", scope.scopeDigest),
                      InspectionFailure::staleScope);
}

// An inspection stopped after its reservation stays "outcome_unknown" and is replayed, never rerun.
TEST_F(WorkspaceInspectionTest, InterruptedInspectionIsReplayedAsUnknown) {
    // The two points lie on either side of the counting: after the reservation is on disk, and
    // after the folder was inspected but before the result is stored. In both cases the store can
    // only say that the outcome is unknown.
    for (const Checkpoint point : {Checkpoint::reservationPersisted, Checkpoint::inspectionFinished}) {
        SCOPED_TRACE(point == Checkpoint::reservationPersisted ? "reservation" : "finished");
        // Without a clean store, the second round would find "request-1" from the first and replay
        // it instead of reaching its checkpoint.
        fs::remove_all(storeRoot);
        auto runtime = authority();
        const auto scope = runtime.prepare(workspace);
        (void)runtime.grant(scope, scope.scopeDigest, true, "grant-request", "correlation-1");
        // Throwing from the checkpoint stands in for a process that stops there. The exception
        // must reach the caller unchanged.
        runtime.executionCheckpoint = [point](Checkpoint reached) {
            if (reached == point) throw std::runtime_error("stopped");
        };
        EXPECT_THROW((void)runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest), std::runtime_error);
        // A new instance reads the receipt, so this is what was saved on disk and not what the
        // stopped instance remembers.
        const auto stored = authority().recordedReceipt("request-1");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->status, "outcome_unknown");
        // An unknown outcome keeps its request on the pending list, whereas a completed one leaves
        // it.
        EXPECT_EQ(authority().pendingRequests().size(), 1U);
        auto fresh = authority();
        int calls = 0;
        // Neither checkpoint is reached during a replay, which shows that no second inspection
        // starts.
        fresh.executionCheckpoint = [&](Checkpoint) { ++calls; };
        const auto replay = fresh.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
        EXPECT_TRUE(replay.idempotentReplay);
        EXPECT_EQ(replay.receiptID, stored->receiptID);
        EXPECT_EQ(calls, 0);
    }
}

// Revoking withdraws the grant (kept inactive); a new grant gets a new identifier.
TEST_F(WorkspaceInspectionTest, RevokeHoldsNewRequestsAgain) {
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    // Revoking where nothing was granted succeeds and adds no grant.
    const auto none = runtime.revoke(scope, "revoke-0", "correlation-0");
    EXPECT_EQ(none.status, "revoked");
    // The store may or may not exist by now. The file test must come first, because `storedJSON`
    // needs a file to parse.
    EXPECT_FALSE(fs::exists(storeFile()) && !storedJSON()["grants"].empty());
    const auto first = runtime.grant(scope, scope.scopeDigest, true, "grant-1", "correlation-1");
    (void)runtime.revoke(scope, "revoke-1", "correlation-1");
    EXPECT_FALSE(runtime.status(scope).active);
    // The earlier grant no longer counts, so a new request is held as if there had never been one.
    EXPECT_EQ(runtime.inspect(scope, "request-2", "correlation-2", scope.scopeDigest).status, "held_permission");
    const auto second = runtime.grant(scope, scope.scopeDigest, true, "grant-2", "correlation-2");
    EXPECT_NE(second.grantID, first.grantID);
    // The revoked grant stays in the list beside the new one.
    EXPECT_EQ(storedJSON()["grants"].size(), 2U);
    // "request-2" was held after the revocation and now completes under the second grant.
    EXPECT_EQ(runtime.inspect(scope, "request-2", "correlation-2", scope.scopeDigest).status, "completed_verified");
}

// A folder replaced at the same path is a different scope for every operation.
TEST_F(WorkspaceInspectionTest, SwappedFolderIsStaleEverywhere) {
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    // The old folder is moved and not deleted. It keeps its inode number in use, so the new folder
    // at the same path is bound to get a different identity.
    fs::rename(workspace, sandbox.work() / "old");
    makeDirectory(workspace);
    EXPECT_THROW_CASE((void)runtime.status(scope), InspectionFailure::staleScope);
    EXPECT_THROW_CASE((void)runtime.grant(scope, scope.scopeDigest, true, "grant-1", "correlation-1"),
                      InspectionFailure::staleScope);
    EXPECT_THROW_CASE((void)runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest),
                      InspectionFailure::staleScope);
    EXPECT_THROW_CASE((void)runtime.revoke(scope, "revoke-1", "correlation-1"), InspectionFailure::staleScope);
    // The path is the same but the identity is not, and the digest covers both.
    EXPECT_NE(runtime.prepare(workspace).scopeDigest, scope.scopeDigest);
}

// Pending requests come back ordered by their creation time, not by store order.
TEST_F(WorkspaceInspectionTest, PendingRequestsAreOrderedByCreation) {
    // The clock runs backwards, so "request-a" is stored first but has the latest time. Sorting by
    // time must turn the stored order around.
    clockDirection = -1;
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    for (const char* id : {"request-a", "request-b", "request-c"}) {
        (void)runtime.inspect(scope, id, "correlation-1", scope.scopeDigest);
    }
    std::vector<std::string> order;
    for (const auto& request : runtime.pendingRequests())
        order.push_back(request.requestID);
    EXPECT_EQ(order, (std::vector<std::string>{"request-c", "request-b", "request-a"}));
}

// A store that breaks a rule fails every operation and is never rewritten.
TEST_F(WorkspaceInspectionTest, InvalidStoreFailsEveryOperation) {
    // This builds a store with two grants, the first revoked and the second active, one completed
    // receipt, and an empty pending list. The rows below rely on these positions.
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    (void)runtime.grant(scope, scope.scopeDigest, true, "grant-1", "correlation-1");
    (void)runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
    (void)runtime.revoke(scope, "revoke-1", "correlation-1");
    (void)runtime.grant(scope, scope.scopeDigest, true, "grant-2", "correlation-2");
    const nlohmann::json valid = storedJSON();
    EXPECT_EQ(test::readFile(storeFile()), PlatformJSON::compactSorted(valid));
    EXPECT_EQ(valid["pending"].size(), 0U);
    EXPECT_EQ(valid["receipts"].size(), 1U);

    // Two inactive grants of one digest are fine.
    {
        // Only active grants must be unique for a digest, so a second copy of the revoked one is
        // accepted.
        nlohmann::json json = valid;
        auto copy = json["grants"][0];
        copy["grantID"] = "grant-copy";
        json["grants"].push_back(copy);
        storeJSON(json);
        EXPECT_NO_THROW((void)runtime.pendingRequests());
    }
    // Each row changes one copy of the valid store, so rows do not affect one another.
    struct Row {
        const char* label;
        std::function<void(nlohmann::json&)> edit;
    };
    const Row rows[] = {
        {"edited receipt digest", [](nlohmann::json& j) { j["receipts"][0]["receiptDigest"] = std::string(64, '0'); }},
        {"two active grants",
         [](nlohmann::json& j) {
             // Index 1 is the active grant. The copy gets its own ID, so what clashes is two
             // active grants for one scope.
             auto copy = j["grants"][1];
             copy["grantID"] = "grant-copy";
             j["grants"].push_back(copy);
         }},
        {"two receipts of a request", [](nlohmann::json& j) { j["receipts"].push_back(j["receipts"][0]); }},
        {"stored replay", [](nlohmann::json& j) { j["receipts"][0]["idempotentReplay"] = true; }},
        {"unknown outcome without its request",
         [](nlohmann::json& j) {
             // The pending list is empty in this store, so the receipt claims an unknown outcome
             // for a request that is not there.
             auto& r = j["receipts"][0];
             r["status"] = "outcome_unknown";
             r["directoryCount"] = 0;
             r["fileCount"] = 0;
             r["otherCount"] = 0;
         }},
        {"fractional timestamp", [](nlohmann::json& j) { j["grants"][0]["grantedAt"] = "2027-01-15T08:00:00.5Z"; }},
        {"missing list", [](nlohmann::json& j) { j.erase("pending"); }},
        {"count as text", [](nlohmann::json& j) { j["receipts"][0]["fileCount"] = "4"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        nlohmann::json json = valid;
        row.edit(json);
        storeJSON(json);
        // The bytes are kept to prove that the failing calls, including those that would normally
        // write, leave the file exactly as found.
        const std::string before = test::readFile(storeFile());
        EXPECT_THROW_CASE((void)runtime.pendingRequests(), InspectionFailure::storedRecordInvalid);
        EXPECT_THROW_CASE((void)runtime.status(scope), InspectionFailure::storedRecordInvalid);
        EXPECT_THROW_CASE((void)runtime.recordedReceipt("request-1"), InspectionFailure::storedRecordInvalid);
        // The identifiers are new and well formed, so the error can only come from the store.
        EXPECT_THROW_CASE((void)runtime.grant(scope, scope.scopeDigest, true, "grant-3", "correlation-3"),
                          InspectionFailure::storedRecordInvalid);
        EXPECT_THROW_CASE((void)runtime.inspect(scope, "request-3", "correlation-3", scope.scopeDigest),
                          InspectionFailure::storedRecordInvalid);
        EXPECT_THROW_CASE((void)runtime.revoke(scope, "revoke-3", "correlation-3"),
                          InspectionFailure::storedRecordInvalid);
        EXPECT_EQ(test::readFile(storeFile()), before);
    }
    // Text that is no JSON at all gives the same error as JSON that breaks a rule.
    writeFile(storeFile(), "not json");
    EXPECT_THROW_CASE((void)runtime.pendingRequests(), InspectionFailure::storedRecordInvalid);
}

// A store name that is a link, or a root reached through one, is unsafe for reads and writes.
TEST_F(WorkspaceInspectionTest, LinkedStoreIsUnsafe) {
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    (void)runtime.grant(scope, scope.scopeDigest, true, "grant-1", "correlation-1");
    // The link leads to the valid store just moved away, so the content gives no cause for
    // refusal; the link itself does.
    fs::rename(storeFile(), sandbox.work() / "elsewhere.json");
    fs::create_symlink(sandbox.work() / "elsewhere.json", storeFile());
    EXPECT_THROW_CASE((void)runtime.pendingRequests(), InspectionFailure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)runtime.revoke(scope, "revoke-1", "correlation-1"), InspectionFailure::unsafeFilesystem);
    // The refused revocation did not replace the link with a regular file.
    EXPECT_TRUE(fs::is_symlink(storeFile()));

    fs::create_directory_symlink(storeRoot, sandbox.work() / "root-link");
    Authority linked(sandbox.work() / "root-link");
    EXPECT_THROW_CASE((void)linked.pendingRequests(), InspectionFailure::unsafeFilesystem);
}

// The store is read whole only up to its bound; a larger file is unreadable, and kept as it is.
TEST_F(WorkspaceInspectionTest, OversizedStoreIsUnreadable) {
    auto runtime = authority();
    const auto scope = runtime.prepare(workspace);
    (void)runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
    // The file grows to one byte over the bound. The error is `durabilityFailure` and not
    // `storedRecordInvalid`, so the size is judged before the content.
    fs::resize_file(storeFile(), Authority::maximumStoreBytes + 1);
    EXPECT_THROW_CASE((void)runtime.pendingRequests(), InspectionFailure::durabilityFailure);
    EXPECT_THROW_CASE((void)runtime.revoke(scope, "revoke-1", "correlation-1"), InspectionFailure::durabilityFailure);
    EXPECT_EQ(fs::file_size(storeFile()), Authority::maximumStoreBytes + 1);
}

// Without a root the store lives in the data root's inspection folder.
TEST_F(WorkspaceInspectionTest, DefaultRootIsUnderTheDataRoot) {
    // Neither a root nor a clock is passed, so both defaults are in use.
    Authority runtime;
    EXPECT_EQ(runtime.root(), sandbox.dataRoot() / "native-workspace-inspection-authority");
    const auto scope = runtime.prepare(workspace);
    (void)runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
    // The file name is written out here and not taken from `storeFileName`, so a changed name
    // would fail the test instead of silently losing existing stores.
    EXPECT_TRUE(fs::is_regular_file(sandbox.dataRoot() / "native-workspace-inspection-authority" /
                                    "native-workspace-inspection-authority.json"));
}

// A failing system call leaves the earlier store readable and its records intact.
TEST_F(WorkspaceInspectionTest, FailingSystemCallsKeepTheStore) {
    // The scope is prepared before any fault is injected, so all rounds work on the same one.
    const auto scope = authority().prepare(workspace);
    {
        // "request-0" is left held on purpose: it is the earlier record that must survive every
        // fault below.
        auto runtime = authority();
        (void)runtime.inspect(scope, "request-0", "correlation-0", scope.scopeDigest);
    }
    int run = 0;
    test::forEachInjectedFault<InspectionFailure>(
        {InspectionFailure::unsafeFilesystem, InspectionFailure::durabilityFailure, InspectionFailure::invalidWorkspace,
         InspectionFailure::staleScope},
        [&] {
            auto runtime = authority();
            // Each round needs its own ID. A repeated one could be answered by a replay and would
            // then skip the calls under test.
            const std::string id = "request-" + std::to_string(++run);
            (void)runtime.grant(scope, scope.scopeDigest, true, id, "correlation-1");
            // A round that meets no fault has to complete fully. Later rounds may find the grant
            // already active, and they simply get it back.
            EXPECT_EQ(runtime.inspect(scope, id, "correlation-1", scope.scopeDigest).status, "completed_verified");
        },
        [&](bool) {
            // A new instance checks the store from disk after each round, whether the round failed
            // or not.
            auto runtime = authority();
            const auto pending = runtime.pendingRequests();
            EXPECT_FALSE(pending.empty());
            // Pending requests are sorted by creation time and the shared clock only moves
            // forward, so the oldest one comes first even if failed rounds left others behind.
            EXPECT_EQ(pending.front().requestID, "request-0");
            for (const auto& entry : fs::directory_iterator(storeRoot)) {
                // `rfind` with position 0 matches only at the start of the name, so `npos` means
                // that no temporary file remains.
                EXPECT_EQ(entry.path().filename().string().rfind(".inspection-", 0), std::string::npos);
            }
        });
}

// A process killed at any call of an inspection leaves a valid store: nothing, or the reservation.
TEST_F(WorkspaceInspectionTest, KilledInspectionLeavesAValidStore) {
    const auto scope = authority().prepare(workspace);
    (void)authority().grant(scope, scope.scopeDigest, true, "grant-1", "correlation-1");
    // This snapshot holds the grant but no request. Restoring it before each kill makes every run
    // start at the same point.
    const std::string granted = test::readFile(storeFile());
    const int kills = test::forEachKilledCall(
        [&] { writeFile(storeFile(), granted); },
        [&] {
            auto runtime = authority();
            (void)runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
        },
        [&] {
            auto runtime = authority();
            // No receipt means that the process died before its reservation was stored.
            const auto receipt = runtime.recordedReceipt("request-1");
            if (receipt) {
                // Once a reservation exists, the kill came either before the result was stored or
                // after it; there is no third state.
                EXPECT_TRUE(receipt->status == "outcome_unknown" || receipt->status == "completed_verified");
                // The same receipt ID shows that the stored receipt is replayed and no new
                // inspection is made.
                EXPECT_EQ(runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest).receiptID,
                          receipt->receiptID);
            } else {
                (void)runtime.inspect(scope, "request-1", "correlation-1", scope.scopeDigest);
            }
            // The grant was stored before the kill and must not be lost with the interrupted
            // write.
            EXPECT_TRUE(runtime.status(scope).active);
            // The next writer removed whatever temporary the killed one left.
            for (const auto& entry : fs::directory_iterator(storeFile().parent_path())) {
                EXPECT_EQ(entry.path().filename().string().rfind(".inspection-", 0), std::string::npos);
            }
        });
    // Without the fault hook nothing can be killed, so the count is checked only when the hook is
    // there. The minimum guards against a loop that passes because it hardly ran.
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 5);
    }
}

} // namespace
} // namespace tavrix::NativeWorkspaceInspectionAuthorityTests
