// The update policy runtime: keys, permissions with idempotent answers, preflight of a verified
// offer, phases in order, the state file's safety and durability, and two writing processes.
#include "fakes/FakeClock.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavrix::NativeUpdatePolicyRuntimeTests {
namespace {

namespace fs = std::filesystem;
using PolicyErr = NativeUpdatePolicyError;
using Runtime = NativeUpdatePolicyRuntime;
using test::fileMode;
using test::readFile;
using test::writeFile;

// Two well-formed digests that differ in every character. Tests switch from one to the other to
// change a permission's scope without making the request malformed.
const std::string kScopeA(64, 'a');
const std::string kScopeB(64, 'b');

// An offer that passes preflight with the fixture's defaults: its build 120 is above the current
// 110, its expiry lies seven months after the fake clock's start, and its signature decodes to 64
// bytes. Refusal tests change one field of it at a time, so a new rule in the runtime must still
// accept this base.
NativeUpdateManifest offer() {
    NativeUpdateManifest manifest;
    manifest.manifest_digest = std::string(64, 'c');
    manifest.target_version = "1.2.0";
    manifest.target_build = 120;
    manifest.expires_at = "2026-12-31T00:00:00Z";
    manifest.artifact_url = "https://updates.example.test/a.zip";
    manifest.artifact_sha256 = std::string(64, 'f');
    manifest.artifact_size = 1024;
    manifest.native_signature = Base64::encode(Bytes(64, 9));
    manifest.signature_verified = true;
    manifest.replay_safe = true;
    return manifest;
}

// Lists temporaries directly inside the folder, without descending into subfolders. The folder has
// to exist already, since the iterator throws on a missing path.
std::vector<std::string> policyLeftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".tmp")) names.push_back(entry.path().filename().string());
    }
    return names;
}

class PolicyTest : public test::SandboxTest {
  protected:
    // Time stands still until a test moves it, so expiry results do not depend on the day the
    // suite runs.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>(*iso8601::parse("2026-06-01T00:00:00Z"));
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path stateFile() const { return root() / "native-update-policy.json"; }
    // Declared after the clock because members are initialised in declaration order; placed
    // earlier, it would receive a clock pointer that is not yet constructed.
    Runtime runtime{root(), clock};

    // The scope's first four characters go into the key, giving "grant-updates.check-aaaa" for
    // scope A. Another scope thus gets another key instead of an idempotency conflict, while a
    // second call with the same scope repeats the earlier requests.
    void grantAll(const std::string& scope = kScopeA) {
        for (const auto id : Runtime::permissionIDs) {
            (void)runtime.grant(id, scope, true, "grant-" + std::string(id) + "-" + scope.substr(0, 4));
        }
    }
    // Calling this twice with the defaults is the same request under the same key, which tests use
    // to provoke a replay. Pass another key to start a separate preflight.
    NativeUpdatePolicyResponse preflight(const NativeUpdateManifest& manifest = offer(),
                                         const std::string& key = "preflight-1") {
        return runtime.preflight("macos", "arm64", "1.1.0", 110, manifest, key);
    }
};

// Malformed keys are refused before any folder or lock is made.
TEST_F(PolicyTest, MalformedKeysTouchNothing) {
    // The keys fail in different ways: seven characters, a leading dot, an upper-case letter, a
    // character outside the set, and nothing at all.
    for (const char* key : {"abcdefg", ".abcdefgh", "Abcdefgh", "abcdefgh!", ""}) {
        SCOPED_TRACE(key);
        EXPECT_THROW_CASE((void)runtime.status(key), PolicyErr::invalidRequest);
        EXPECT_THROW_CASE((void)runtime.grant("updates.check", kScopeA, true, key), PolicyErr::invalidRequest);
        EXPECT_THROW_CASE((void)preflight(offer(), key), PolicyErr::invalidRequest);
        EXPECT_THROW_CASE((void)runtime.phaseAuthorize("update-x", kScopeA, "check", key), PolicyErr::invalidRequest);
    }
    // The missing root shows that the key check runs ahead of all filesystem work in the four
    // calls above.
    EXPECT_FALSE(fs::exists(root()));
    // The longest accepted key has 128 characters; one more is refused.
    EXPECT_TRUE(Runtime::validKey(std::string(128, 'a')));
    EXPECT_FALSE(Runtime::validKey(std::string(129, 'a')));
}

// Status on an empty root makes the folder and lock, writes no state, and answers with no permissions.
TEST_F(PolicyTest, StatusOnAnEmptyRoot) {
    const auto response = runtime.status("update-status-all.00000000");
    EXPECT_EQ(fileMode(root()), 0700u);
    EXPECT_EQ(fileMode(root() / "native-update-policy.lock"), 0600u);
    EXPECT_FALSE(fs::exists(stateFile()));
    EXPECT_EQ(response.schema, "tavrix.native_update_api.v1");
    EXPECT_EQ(response.operation, "update.status");
    EXPECT_EQ(response.status, "status");
    // A pinned literal: a change in how the request is digested shows up here, even if the code
    // stays consistent with itself.
    EXPECT_EQ(response.request_digest, "440f7d5f935c1b9ad7717dcaaa929a2ae649458b1ab783ce6357b7f91cda5474");
    // The optional holds an empty map, which differs from an absent one. The JSON check at the end
    // makes the same point: an empty object is written, not null.
    EXPECT_EQ(response.permissions, (std::map<std::string, NativeUpdatePermissionRecord>{}));
    EXPECT_EQ(response.automatic_check_only, true);
    EXPECT_FALSE(response.receipt_id.has_value());
    EXPECT_EQ(response.toJSON()["permissions"], nlohmann::json::object());
}

// Grants need one of the three ids, a lower-case digest and an explicit decision; refusals write nothing.
TEST_F(PolicyTest, GrantRefusalsWriteNothing) {
    struct Case {
        const char* label;
        const char* permission;
        std::string scope;
        bool decision;
    };
    // Rows differ from a valid grant in one respect each, so a row that stops throwing points at
    // the rule that was lost. They can share a key because a refused grant stores nothing under
    // it.
    for (const auto& c : std::vector<Case>{{"no decision", "updates.check", kScopeA, false},
                                           {"updates.all", "updates.all", kScopeA, true},
                                           {"upper-case scope", "updates.check", std::string(64, 'A'), true},
                                           {"short scope", "updates.check", std::string(63, 'a'), true}}) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW_CASE((void)runtime.grant(c.permission, c.scope, c.decision, "grant-refused-1"),
                          PolicyErr::policyRejected);
    }
    EXPECT_FALSE(fs::exists(root()));
}

// A grant's answer is stored under its key; repeating it replays the answer and records it again.
TEST_F(PolicyTest, GrantIsIdempotentAndRecordedAgain) {
    const std::string key = "update-grant-updates.check-aaaaaaaaaaaaaaaa.00000000";
    const auto granted = runtime.grant("updates.check", kScopeA, true, key);
    // Pinned like the status digest, and with the same form as a preflight receipt: "receipt-"
    // followed by 24 hexadecimal characters.
    EXPECT_EQ(granted.receipt_id, "receipt-47926173e749cdf55811047c");
    EXPECT_EQ(granted.status, "grant_recorded");
    EXPECT_EQ(granted.permission_id, "updates.check");
    EXPECT_EQ(granted.active, true);
    EXPECT_EQ(granted.scope_digest, kScopeA);
    EXPECT_FALSE(granted.automatic_check_only.has_value());
    EXPECT_EQ(fileMode(stateFile()), 0600u);

    // The revoke comes between the grant and its repeat so that the repeat has something to undo.
    // Without it, the test could not tell a replay that records the permission again from one that
    // merely returns the stored answer.
    const auto revoked = runtime.revoke("updates.check", kScopeA, true, "revoke-check-1");
    EXPECT_EQ(revoked.status, "revoke_recorded");
    EXPECT_EQ(revoked.active, false);
    EXPECT_EQ(runtime.status("status-check-1").permissions->at("updates.check").active, false);

    // The answer equals the first one in every field, and the status below shows the permission
    // active again. A late repeat of an old grant therefore overrides a newer revoke.
    EXPECT_EQ(runtime.grant("updates.check", kScopeA, true, key), granted);
    EXPECT_EQ(runtime.status("status-check-1").permissions->at("updates.check"),
              (NativeUpdatePermissionRecord{kScopeA, true}));

    // The same key with another permission is a different request, so the stored answer must not
    // be returned for it.
    EXPECT_THROW_CASE((void)runtime.grant("updates.download", kScopeA, true, key), PolicyErr::idempotencyConflict);
    // With only one permission granted, the preflight fails on policy before its reused key is
    // compared. Once grantAll has supplied the rest, the same call gets as far as the key and
    // reports the conflict.
    EXPECT_THROW_CASE((void)runtime.preflight("macos", "arm64", "1.1.0", 110, offer(), key), PolicyErr::policyRejected);
    grantAll();
    EXPECT_THROW_CASE((void)runtime.preflight("macos", "arm64", "1.1.0", 110, offer(), key),
                      PolicyErr::idempotencyConflict);

    // A revoke of a permission never granted is recorded as inactive.
    (void)runtime.revoke("updates.apply", kScopeB, true, "revoke-apply-1");
    // The record takes the scope given to the revoke. Until then this permission was active under
    // scope A from grantAll; now it is inactive under scope B.
    EXPECT_EQ(runtime.status("status-check-2").permissions->at("updates.apply"),
              (NativeUpdatePermissionRecord{kScopeB, false}));
}

// Preflight refuses an offer or a request the policy does not allow, before taking the lock.
TEST_F(PolicyTest, PreflightRefusals) {
    // With the permissions in place, a refusal below must come from the changed field or argument.
    grantAll();
    struct Case {
        const char* label;
        std::function<void(NativeUpdateManifest&)> change;
        bool accepted = false;
    };
    // Limits are tested from both sides. The clock reads 00:00:00Z, so an expiry at that instant
    // is already too late, while 00:00:00.250Z is accepted. The offset row, 09:00:01+09:00, equals
    // 00:00:01Z, one second ahead, and passes only if the offset is applied; a signature must
    // decode to exactly 64 bytes.
    const std::vector<Case> cases{
        {"target build = current", [](auto& m) { m.target_build = 110; }},
        {"size 0", [](auto& m) { m.artifact_size = 0; }},
        {"plain http", [](auto& m) { m.artifact_url = "http://updates.example.test/a.zip"; }},
        {"scheme in upper case", [](auto& m) { m.artifact_url = "HTTPS://updates.example.test/a.zip"; }},
        {"63-byte signature", [](auto& m) { m.native_signature = Base64::encode(Bytes(63, 9)); }},
        {"65-byte signature", [](auto& m) { m.native_signature = Base64::encode(Bytes(65, 9)); }},
        {"expires now", [](auto& m) { m.expires_at = "2026-06-01T00:00:00Z"; }},
        {"expiry without zone", [](auto& m) { m.expires_at = "2026-12-31T00:00:00"; }},
        {"digest in upper case", [](auto& m) { m.manifest_digest = std::string(64, 'C'); }},
        {"signature not verified", [](auto& m) { m.signature_verified = false; }},
        {"not replay safe", [](auto& m) { m.replay_safe = false; }},
        {"fractional seconds", [](auto& m) { m.expires_at = "2026-06-01T00:00:00.250Z"; }, true},
        {"offset", [](auto& m) { m.expires_at = "2026-06-01T09:00:01+09:00"; }, true},
    };
    int accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto manifest = offer();
        c.change(manifest);
        // The number moves on only after an accepted row, so the refused rows all use
        // "preflight-case-0" with differing manifests. The first accepted row then uses that same
        // key without a conflict, which shows that a refusal leaves no answer behind.
        const std::string key = "preflight-case-" + std::to_string(accepted);
        if (c.accepted) {
            EXPECT_EQ(preflight(manifest, key).status, "preflight_authorized");
            ++accepted;
        } else {
            EXPECT_THROW_CASE((void)preflight(manifest, key), PolicyErr::policyRejected);
        }
    }
    // Here the offer is valid and the description of the running installation is wrong: platform,
    // architecture, version or build.
    for (const auto& [label, call] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"linux", [&] { (void)runtime.preflight("linux", "x86_64", "1.1.0", 110, offer(), "preflight-x-1"); }},
             {"armv7", [&] { (void)runtime.preflight("macos", "armv7", "1.1.0", 110, offer(), "preflight-x-1"); }},
             {"empty version", [&] { (void)runtime.preflight("macos", "arm64", "", 110, offer(), "preflight-x-1"); }},
             {"build 0", [&] { (void)runtime.preflight("macos", "arm64", "1.1.0", 0, offer(), "preflight-x-1"); }}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(call(), PolicyErr::policyRejected);
    }
}

// Preflight needs all three permissions active, and its digest covers their scopes.
TEST_F(PolicyTest, PreflightNeedsEveryPermission) {
    (void)runtime.grant("updates.check", kScopeA, true, "grant-check-1");
    (void)runtime.grant("updates.download", kScopeA, true, "grant-download-1");
    // Two permissions out of three are not enough, although the apply permission is first used by
    // the install phase.
    EXPECT_THROW_CASE((void)preflight(), PolicyErr::policyRejected);
    (void)runtime.grant("updates.apply", kScopeA, true, "grant-apply-1");
    const auto first = preflight();
    // Transaction and receipt ids take the same first 24 characters of the request digest and
    // differ only in their prefix, so either can be traced back to the request.
    EXPECT_EQ(first.transaction_id, "update-" + first.request_digest.substr(0, 24));
    EXPECT_EQ(first.receipt_id, "receipt-" + first.request_digest.substr(0, 24));
    EXPECT_EQ(first.manifest_digest, offer().manifest_digest);
    EXPECT_EQ(preflight(), first);
    // The repeated preflight must not open a second transaction.
    EXPECT_EQ(Runtime::State::decoded(readFile(stateFile())).transactions.size(), 1u);
    (void)runtime.grant("updates.apply", kScopeB, true, "grant-apply-2");
    // The caller sends identical arguments, but the apply scope has moved from A to B. Scopes are
    // part of the digest, so the old key now stands for another request and conflicts.
    EXPECT_THROW_CASE((void)preflight(), PolicyErr::idempotencyConflict);
}

// Phases go check, download, install, each once; repeats replay; only check is automatic-only.
TEST_F(PolicyTest, PhasesRunOnceInOrder) {
    grantAll();
    const auto pre = preflight();
    const std::string tx = *pre.transaction_id;
    const std::string digest = offer().manifest_digest;
    // Asking for download first is refused, since check has not been authorized yet.
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(tx, digest, "download", "phase-download-0"),
                      PolicyErr::policyRejected);
    const auto check = runtime.phaseAuthorize(tx, digest, "check", "phase-check-1");
    EXPECT_EQ(check.status, "phase_authorized");
    EXPECT_EQ(check.permission_id, "updates.check");
    EXPECT_EQ(check.automatic_check_only, true);
    // The same key replays the stored answer even though the phase is done; the next line shows
    // that a new key for the same phase is refused.
    EXPECT_EQ(runtime.phaseAuthorize(tx, digest, "check", "phase-check-1"), check);
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(tx, digest, "check", "phase-check-2"), PolicyErr::policyRejected);
    const auto download = runtime.phaseAuthorize(tx, digest, "download", "phase-download-1");
    EXPECT_FALSE(download.automatic_check_only.has_value());
    const auto install = runtime.phaseAuthorize(tx, digest, "install", "phase-install-1");
    // Phase and permission names differ here: the install phase is covered by updates.apply.
    EXPECT_EQ(install.permission_id, "updates.apply");
    EXPECT_FALSE(install.automatic_check_only.has_value());
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(tx, digest, "install", "phase-install-2"),
                      PolicyErr::policyRejected);

    // Malformed input and a wrong but well-formed request give different errors. A 63-character
    // digest or the phase name "apply" is an invalid request; an unknown transaction or a digest
    // that does not match the transaction is a policy refusal.
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(tx, std::string(63, 'c'), "check", "phase-bad-1"),
                      PolicyErr::invalidRequest);
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(tx, digest, "apply", "phase-bad-1"), PolicyErr::invalidRequest);
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize("update-unknown", digest, "check", "phase-bad-1"),
                      PolicyErr::policyRejected);
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(tx, std::string(64, 'e'), "check", "phase-bad-1"),
                      PolicyErr::policyRejected);
}

// After the offer expires no phase is authorized, not even a repeat of an answered request.
TEST_F(PolicyTest, ExpiryStopsEveryPhase) {
    grantAll();
    const std::string tx = *preflight().transaction_id;
    const std::string digest = offer().manifest_digest;
    (void)runtime.phaseAuthorize(tx, digest, "check", "phase-check-1");
    // Set to the very instant in expires_at, so the test also fixes that the offer is no longer
    // valid at that moment.
    clock->set(*iso8601::parse("2026-12-31T00:00:00Z"));
    // This key was answered a moment ago. The refusal shows that expiry is tested before a stored
    // answer is handed out.
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(tx, digest, "check", "phase-check-1"), PolicyErr::policyRejected);
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(tx, digest, "download", "phase-download-1"),
                      PolicyErr::policyRejected);
}

// A phase needs its permission with the scope of the preflight; a change to an earlier phase's does not matter.
TEST_F(PolicyTest, ScopeChangesStopOnlyTheirPhaseAndLater) {
    grantAll();
    const std::string digest = offer().manifest_digest;
    const std::string first = *preflight(offer(), "preflight-1").transaction_id;
    (void)runtime.phaseAuthorize(first, digest, "check", "first-check-1");
    (void)runtime.grant("updates.check", kScopeB, true, "regrant-check-b");
    // The check phase is already behind this transaction, so the new scope of its permission has
    // no effect on download or install.
    EXPECT_EQ(runtime.phaseAuthorize(first, digest, "download", "first-download-1").status, "phase_authorized");
    EXPECT_EQ(runtime.phaseAuthorize(first, digest, "install", "first-install-1").status, "phase_authorized");

    (void)runtime.grant("updates.check", kScopeA, true, "regrant-check-a");
    // The offer and scopes match the first preflight and only the key is new, yet check can be
    // authorized once more below. The second preflight thus begins its own run of phases.
    const std::string second = *preflight(offer(), "preflight-2").transaction_id;
    (void)runtime.phaseAuthorize(second, digest, "check", "second-check-1");
    (void)runtime.grant("updates.download", kScopeB, true, "regrant-download-b");
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(second, digest, "download", "second-download-1"),
                      PolicyErr::policyRejected);
    // The scope of updates.apply has not changed. Install stays blocked because download, the
    // phase before it, could not be authorized.
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(second, digest, "install", "second-install-1"),
                      PolicyErr::policyRejected);
    (void)runtime.revoke("updates.download", kScopeA, true, "revoke-download-a");
    // The recorded scope is A again, as at preflight, but the record is inactive. A matching scope
    // alone does not authorize a phase.
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize(second, digest, "download", "second-download-1"),
                      PolicyErr::policyRejected);
}

// A state file that is not a state is refused as policy; one that is not a plain file as unsafe.
TEST_F(PolicyTest, DamagedOrLinkedStateFiles) {
    (void)runtime.status("status-plain-1");
    struct Case {
        const char* label;
        std::function<void()> plant;
        PolicyErr expected;
    };
    // The rows separate content from file type. The link leads to a perfectly valid state, so its
    // refusal can come only from being a link. In the row without flags, one incomplete stored
    // response is enough to make the whole state unreadable.
    const std::vector<Case> cases{
        {"empty object", [&] { writeFile(stateFile(), "{}"); }, PolicyErr::policyRejected},
        {"empty file", [&] { writeFile(stateFile(), ""); }, PolicyErr::policyRejected},
        {"response without flags",
         [&] {
             writeFile(stateFile(),
                       "{\"permissions\":{},\"transactions\":{},\"responses\":{\"k\":{\"schema\":\"s\"}}}");
         },
         PolicyErr::policyRejected},
        {"symbolic link",
         [&] {
             writeFile(sandbox.work() / "elsewhere.json", "{\"permissions\":{},\"transactions\":{},\"responses\":{}}");
             fs::create_symlink(sandbox.work() / "elsewhere.json", stateFile());
         },
         PolicyErr::unsafeFilesystem},
        {"directory", [&] { fs::create_directory(stateFile()); }, PolicyErr::unsafeFilesystem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous row planted, whether file, link or directory; a link is removed
        // without touching its target. Neither removal fails when nothing is there.
        fs::remove_all(stateFile());
        fs::remove(sandbox.work() / "elsewhere.json");
        c.plant();
        EXPECT_THROW_CASE((void)runtime.status("status-plain-1"), c.expected);
        // The writing call must refuse as well, rather than replace the damaged state with a new
        // one.
        EXPECT_THROW_CASE((void)runtime.grant("updates.check", kScopeA, true, "grant-check-1"), c.expected);
    }
}

// The state file is refused from its size above the bound, before a byte is read (a 3 GiB sparse
// file costs nothing), by every call; at the bound it still reads.
TEST_F(PolicyTest, StateAboveTheBoundIsRefusedFromItsSize) {
    (void)runtime.status("status-plain-1");
    const std::string empty = "{\"permissions\":{},\"responses\":{},\"transactions\":{}}";
    struct Case {
        const char* label;
        std::uintmax_t size;
        bool refused;
    };
    // The bound is inclusive: a file of exactly maximumStateBytes is read, one more byte is
    // refused.
    const Case cases[] = {
        {"at the bound", Runtime::maximumStateBytes, false},
        {"one byte over", Runtime::maximumStateBytes + 1, true},
        {"three gibibytes", 3ull << 30, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        writeFile(stateFile(), empty);
        // Trailing blanks keep the state valid; the rest of a sparse file reads as zeros.
        if (!item.refused) writeFile(stateFile(), empty + std::string(item.size - empty.size(), ' '));
        // For the row at the bound this changes nothing, as the padding already gives that size.
        // For the others it extends the short file without writing the added bytes.
        fs::resize_file(stateFile(), item.size);
        if (!item.refused) {
            EXPECT_TRUE(runtime.status("status-plain-1").permissions->empty());
            continue;
        }
        EXPECT_THROW_CASE((void)runtime.status("status-plain-1"), PolicyErr::durabilityFailure);
        EXPECT_THROW_CASE((void)runtime.grant("updates.check", kScopeA, true, "grant-check-1"),
                          PolicyErr::durabilityFailure);
        // This transaction does not exist, which would normally be a policy refusal. The
        // durability error shows that the size is judged before any lookup.
        EXPECT_THROW_CASE((void)runtime.phaseAuthorize("update-000000000000000000000000", std::string(64, 'c'), "check",
                                                       "phase-check-1"),
                          PolicyErr::durabilityFailure);
        // A refused call neither shortens nor replaces the oversized file.
        EXPECT_EQ(fs::file_size(stateFile()), item.size);
        EXPECT_TRUE(policyLeftovers(root()).empty());
    }
}

// A wait for the lock held by another holder ends with the cancellation error once the
// runtime's token is cancelled, and leaves the state as it was.
TEST_F(PolicyTest, LockWaitEndsWithTheStopToken) {
    (void)runtime.grant("updates.check", kScopeA, true, "grant-check-1");
    const std::string before = readFile(stateFile());
    // Opened without O_CREAT, so it relies on the grant above having created the lock file.
    const UniqueFd lockFile(::open((root() / "native-update-policy.lock").c_str(), O_RDWR | O_CLOEXEC));
    // The lock receives its own duplicate descriptor, so lockFile and the lock each close a
    // separate one.
    auto held = FileLock::tryLock(UniqueFd(::dup(lockFile.get())));
    ASSERT_TRUE(held);
    CancellationSource stop;
    // Shares the folder and clock with the fixture's runtime but carries a token, so cancelling
    // affects this instance alone.
    const Runtime stoppable(root(), clock, stop.get_token());
    std::thread canceller([&] {
        // The delay gives the grant time to reach its wait, so that the cancellation arrives while
        // it is waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    EXPECT_THROW_CASE((void)stoppable.grant("updates.download", kScopeB, true, "grant-download-1"),
                      CancellationError::cancelled);
    canceller.join();
    // The token is already cancelled and the lock still held, so a reading call ends the same way.
    EXPECT_THROW_CASE((void)stoppable.status("status-plain-1"), CancellationError::cancelled);
    held.reset();
    EXPECT_EQ(readFile(stateFile()), before);
}

// A transaction stored without phases and scopes reads with both empty and authorizes nothing.
TEST_F(PolicyTest, TransactionWithoutScopesAuthorizesNothing) {
    grantAll();
    auto state = Runtime::State::decoded(readFile(stateFile()));
    // Digest and expiry are valid and the permissions are active, which leaves the missing scopes
    // as the reason for the refusal below.
    state.transactions["update-bare"] = Runtime::Transaction{offer().manifest_digest, {}, "2026-12-31T00:00:00Z", {}};
    auto json = state.toJSON();
    // Erasing the members, rather than leaving them empty, exercises the reader's handling of
    // absent ones. The unknown "extra" member must not stop the read either.
    json["transactions"]["update-bare"].erase("permissions");
    json["transactions"]["update-bare"].erase("scopeDigests");
    json["extra"] = 1;
    writeFile(stateFile(), json.dump());
    EXPECT_TRUE(Runtime::State::decoded(readFile(stateFile())).transactions.at("update-bare").scopeDigests.empty());
    EXPECT_THROW_CASE((void)runtime.phaseAuthorize("update-bare", offer().manifest_digest, "check", "bare-check-1"),
                      PolicyErr::policyRejected);
}

// The state file's writer lays out exactly the compact sorted form, and its reader takes that form back.
TEST_F(PolicyTest, StateFileFormIsTheCompactSortedForm) {
    grantAll();
    const std::string tx = *preflight().transaction_id;
    (void)runtime.phaseAuthorize(tx, offer().manifest_digest, "check", "phase-check-1");
    (void)runtime.revoke("updates.apply", kScopeB, true, "revoke-apply-1");
    auto state = Runtime::State::decoded(readFile(stateFile()));
    // Status answers are not stored by the runtime, so one is inserted by hand to get a response
    // with a permissions map into the file. Its message adds a slash and quotes, where two writers
    // could differ in escaping.
    auto withEverything = runtime.status("status-all-0001");
    withEverything.message = "a/b \"c\"";
    state.responses["status-all-0001"] = withEverything;
    // Covers the other extreme: a transaction with no expiry and empty collections.
    state.transactions["update-bare"] = Runtime::Transaction{std::string(64, 'c'), {}, std::nullopt, {}};
    const std::string bytes = state.encoded();
    // Compares the state's own writer with the general JSON writer byte for byte. A field added to
    // one path and not the other fails here, as does a change in key order.
    EXPECT_EQ(bytes, PlatformJSON::compactSorted(state.toJSON()));
    EXPECT_EQ(Runtime::State::decoded(bytes), state);
    EXPECT_EQ(Runtime::State::fromJSON(nlohmann::json::parse(bytes)), state);
    // Optional members written as null read as absent; unknown members are skipped.
    auto json = state.toJSON();
    json["responses"]["status-all-0001"]["phase"] = nullptr;
    json["transactions"]["update-bare"]["scopeDigests"] = nullptr;
    json["unknown"] = {{"deep", {1, 2, {{"x", nullptr}}}}};
    EXPECT_EQ(Runtime::State::decoded(json.dump()), state);
    // The forms are, in order: a missing top-level member, text after a complete document, a
    // permission record lacking a field, and an array where an object belongs.
    for (const char* broken : {"{\"permissions\":{},\"transactions\":{}}",
                               "{\"permissions\":{},\"transactions\":{},"
                               "\"responses\":{}} x",
                               "{\"permissions\":{\"p\":{\"scope\":\"s\"}},\"transactions\":{},"
                               "\"responses\":{}}",
                               "{\"permissions\":[],\"transactions\":{},\"responses\":{}}"}) {
        SCOPED_TRACE(broken);
        EXPECT_THROW_CASE((void)Runtime::State::decoded(broken), PolicyErr::policyRejected);
    }
}

// Every failed system call of a grant gives a typed error, the old state (the new one only once
// renamed), and no temporary left behind.
TEST_F(PolicyTest, FaultLoopOverGrant) {
    if (test::leftOutWithoutFaultHook()) return;
    grantAll();
    const std::string oldBytes = readFile(stateFile());
    std::string newBytes;
    test::forEachInjectedFault<PolicyErr>(
        {PolicyErr::unsafeFilesystem, PolicyErr::durabilityFailure},
        [&] { (void)runtime.grant("updates.download", kScopeB, true, "grant-under-fault"); },
        [&](bool threw) {
            const std::string now = readFile(stateFile());
            // Either the bytes are untouched or the file decodes and holds the new key; a
            // half-written file satisfies neither. A call that threw may still leave the new
            // state, if the failure came after the rename.
            EXPECT_TRUE(now == oldBytes || Runtime::State::decoded(now).responses.contains("grant-under-fault"));
            // Success without a changed file would mean that a failed write went unreported.
            if (!threw) {
                EXPECT_NE(now, oldBytes);
            }
            EXPECT_TRUE(policyLeftovers(root()).empty());
            // Puts the old state back so that the next attempt is a first grant again, not a
            // replay of a key already stored.
            writeFile(stateFile(), oldBytes);
        });
    const auto state = Runtime::State::decoded(readFile(stateFile()));
    EXPECT_EQ(state.permissions.at("updates.download"), (NativeUpdatePermissionRecord{kScopeB, true}));
}

// Two processes granting under different keys both land: the lock serialises whole read-decide-write turns.
TEST_F(PolicyTest, TwoProcessesGrantingBothLand) {
    (void)runtime.status("status-first-1");
    constexpr int kGrants = 20;
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit code, as assertion failures recorded in its memory
        // would not reach the parent. Exceptions are caught so that none unwinds into the copied
        // test runner, and _exit skips the destructors and exit handlers that belong to the
        // parent.
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kGrants; ++i) {
                try {
                    (void)runtime.grant("updates.check", kScopeA, true,
                                        "grant-p" + std::to_string(process) + "-" + std::to_string(i) + "-0000");
                } catch (...) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        // Waiting for both children first means the state is read after the last write.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Both processes grant the same permission and scope, so the keys, from "grant-p0-0-0000" to
    // "grant-p1-19-0000", are what tells the grants apart. Two times 20 gives 40 stored answers;
    // if one process overwrote the other's turn, the count would be lower.
    EXPECT_EQ(Runtime::State::decoded(readFile(stateFile())).responses.size(), 2u * kGrants);
}

} // namespace
} // namespace tavrix::NativeUpdatePolicyRuntimeTests
