// Permission scope digests, policy keys, the permission walk and the controller's flows.
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/LogCapture.hpp"
#include "app/update/SignedUpdateOrigin.hpp"
#include "app/update/TavrixServerUpdateController.hpp"
#include "app/update/UpdatePermissionScopes.hpp"
#include "app/update/UpdateTestInfo.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace tavrix::UpdatePermissionScopesTests {
namespace {

using namespace UpdatePermissions;

// Returned by value, so a test can alter its copy, as DigestsAndKeys does with the archive key.
// Build 10 and version 1.0.0 sit just below the 11 and 1.1.0 that BindingChecks offers as the
// target.
nlohmann::json fixture() {
    auto info = test::configuredUpdateInfo();
    info["CFBundleShortVersionString"] = "1.0.0";
    info["CFBundleVersion"] = "10";
    return info;
}

// Plays the person: answers from a prepared list and records what was asked. The mutex covers the
// calls, but tests read the lists directly, so they should look only when no flow is still
// prompting.
struct ScriptedPrompts final : UpdatePrompts {
    std::mutex mutex;
    std::vector<QString> approvals;
    std::vector<QString> messages;
    std::vector<bool> answers; // popped front; allow when empty
    bool approve(const QString& label, const QString& effect) override {
        std::lock_guard lock(mutex);
        // Title and effect are joined with a bar, which lets PermissionWalk match the title by
        // prefix without fixing the effect text.
        approvals.push_back(approvalTitle(label) + "|" + effect);
        // Running out of answers means consent, so a list of {true, false} declines the second
        // question and allows the third and later ones.
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void showMessage(const QString& title, const QString&) override {
        std::lock_guard lock(mutex);
        // The body text is dropped; tests can check the title and how many messages appeared, not
        // the explanation.
        messages.push_back(title);
    }
};

// The scope digest is fixed by the configuration and changes with the archive key text.
TEST(UpdatePermissionScopesTest, DigestsAndKeys) {
    // The configuration is optional, so it is asserted before each dereference; a fixture that
    // stopped being valid ends the test here rather than in undefined behaviour.
    const auto configuration = UpdateSettings::updateConfiguration(fixture());
    ASSERT_TRUE(configuration);
    // Written out rather than recomputed, so a change to the scope's fields, their encoding or the
    // fixture shows up here instead of cancelling out on both sides.
    EXPECT_EQ(permissionScopeDigest("updates.check", *configuration),
              "c39d1b8d08e9e291aaaebf155327545b0c7bdb44f59e41223cf7c6c1d5dd3ad2");
    EXPECT_EQ(permissionScope("updates.check", *configuration)["native_update_key_fingerprint"],
              "51643eac9777b63a7b268174d1fd4276daedec9bc9ea0bc6e5abf69047bc54f6");
    EXPECT_EQ(permissionScope("updates.check", *configuration)["platform"], "macos");
    auto other = fixture();
    // Just the key text differs from the first configuration, so the unequal digests below can
    // come from nothing else.
    other["TAVRIXUpdaterArchivePublicKey"] = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const auto otherConfiguration = UpdateSettings::updateConfiguration(other);
    ASSERT_TRUE(otherConfiguration);
    EXPECT_NE(permissionScopeDigest("updates.check", *otherConfiguration),
              permissionScopeDigest("updates.check", *configuration));
    // A plain try block is used because the code inside the error matters too. Reaching
    // ADD_FAILURE means the unknown permission was accepted.
    try {
        (void)permissionScope("updates.other", *configuration);
        ADD_FAILURE();
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.code(), 10);
    }
    // Letters are lowered, and the space and the colon each become a hyphen: "Status Before:Grant"
    // gives "status-before-grant" between the fixed ends.
    EXPECT_EQ(nativeKey("Status Before:Grant"), "update-status-before-grant.00000000");
    EXPECT_EQ(approvalTitle(label("updates.apply")), QStringLiteral("앱 교체와 복구 권한을 허용할까요?"));
}

// Granted scopes are not asked again; a declined download keeps check and the next walk asks the rest.
TEST(UpdatePermissionScopesTest, PermissionWalk) {
    const test::TestSandbox sandbox;
    const auto root = sandbox.work();
    const NativeUpdatePolicyRuntime policy(root);
    const auto configuration = UpdateSettings::updateConfiguration(fixture());
    ScriptedPrompts prompts;
    // Check is allowed and download declined. The walk stops at the refusal, so two questions are
    // recorded below and apply is not reached.
    prompts.answers = {true, false};
    EXPECT_FALSE(ensureRequiredPermissions(policy, configuration, prompts));
    EXPECT_EQ(prompts.approvals.size(), 2u);
    // The check grant alone is not enough: this holds once check, download and apply are all
    // granted.
    EXPECT_FALSE(allPermissionsActive(policy, configuration));
    prompts.approvals.clear();
    // The answers are used up, so both remaining questions are allowed. Check is missing from the
    // list because its grant was stored by the declined walk.
    EXPECT_TRUE(ensureRequiredPermissions(policy, configuration, prompts));
    // Asserted rather than expected, since the next two lines index the list.
    ASSERT_EQ(prompts.approvals.size(), 2u);
    EXPECT_TRUE(prompts.approvals[0].startsWith(QStringLiteral("업데이트 내려받기 권한을 허용할까요?")));
    EXPECT_TRUE(prompts.approvals[1].startsWith(QStringLiteral("앱 교체와 복구 권한을 허용할까요?")));
    prompts.approvals.clear();
    EXPECT_TRUE(ensureRequiredPermissions(policy, configuration, prompts));
    EXPECT_TRUE(prompts.approvals.empty());
    EXPECT_TRUE(allPermissionsActive(policy, configuration));
}

// A policy that cannot be read holds no permission, as before, and the read's case is a warning;
// the walk over it shows the store's message and logs the same case.
TEST(UpdatePermissionScopesTest, UnreadablePolicyIsInactiveAndLogged) {
    const test::TestSandbox sandbox;
    const auto root = sandbox.work();
    // A directory where the state file belongs makes the read fail for any user, root included,
    // which removing permission bits would not do.
    std::filesystem::create_directory(root / NativeUpdatePolicyRuntime::stateFileName);
    const NativeUpdatePolicyRuntime policy(root);
    const auto configuration = UpdateSettings::updateConfiguration(fixture());
    {
        // Each block has its own capture, so the exact comparison sees the warnings of one call
        // and not those of the other.
        test::LogCapture log;
        EXPECT_FALSE(allPermissionsActive(policy, configuration));
        EXPECT_EQ(log.matching("warning", ""),
                  std::vector<std::string>{
                      "warning: update permission status failed: NativeUpdatePolicyError.unsafeFilesystem"});
    }
    {
        test::LogCapture log;
        ScriptedPrompts prompts;
        // The failure comes back as false with a message instead of an exception, so callers need
        // no handler for an unreadable policy.
        EXPECT_FALSE(ensureRequiredPermissions(policy, configuration, prompts));
        EXPECT_EQ(prompts.messages, std::vector<QString>{QStringLiteral("업데이트 권한을 저장하지 못했습니다")});
        EXPECT_EQ(log.matching("warning", ""),
                  std::vector<std::string>{
                      "warning: update permission store failed: NativeUpdatePolicyError.unsafeFilesystem"});
    }
}

// Stands in for the timer. The two lists grow together: delays[i] is how long the controller asked
// to wait before fires[i], and nothing runs until a test calls it.
struct Recorder {
    std::vector<std::chrono::seconds> delays;
    std::vector<std::function<void()>> fires;
};

// Counts constructions and ignores every request. The counter belongs to the test and is held by
// pointer, so it must outlive the driver's construction.
struct CountingDriver final : TavrixUpdaterDriver {
    int* made;
    explicit CountingDriver(int* m) : made(m) { ++*made; }
    void start() override {}
    void setAutomaticallyChecksForUpdates(bool) override {}
    void setAutomaticallyDownloadsUpdates(bool) override {}
    void checkForUpdates() override {}
    void checkForUpdatesInBackground() override {}
};

// The recorder and the counter are captured by reference, so a test must declare them before its
// controller to have them destroyed after it. The info is copied into its callback and may be a
// temporary.
TavrixServerUpdateController::Options options(const std::filesystem::path& root, nlohmann::json info,
                                              std::shared_ptr<ScriptedPrompts> prompts, Recorder& recorder,
                                              int& drivers) {
    TavrixServerUpdateController::Options o;
    o.info = [info] { return info; };
    o.dataRoot = root;
    o.clock = std::make_shared<test::FakeClock>();
    o.prompts = prompts;
    o.makeDriver = [&drivers] { return std::make_unique<CountingDriver>(&drivers); };
    // Keeps the callback instead of waiting, so a test can go through delays of up to an hour
    // without any time passing.
    o.schedule = [&recorder](std::chrono::seconds delay, std::function<void()> fire) {
        recorder.delays.push_back(delay);
        recorder.fires.push_back(std::move(fire));
    };
    return o;
}

// Without a configuration nothing starts and a check says so.
TEST(TavrixServerUpdateControllerTest, Unconfigured) {
    const test::TestSandbox sandbox;
    Recorder recorder;
    int drivers = 0;
    auto prompts = std::make_shared<ScriptedPrompts>();
    TavrixServerUpdateController controller(
        options(sandbox.work(), nlohmann::json::object(), prompts, recorder, drivers));
    // An empty object yields no configuration. The call must leave the waiting status and schedule
    // nothing, as the next two checks show.
    controller.startIfConfigured();
    EXPECT_EQ(controller.statusText(), QStringLiteral("수동 확인 대기"));
    EXPECT_TRUE(recorder.delays.empty());
    // Unlike the silent start above, a check asked for by the person must answer, so the status
    // changes and one message appears before the call returns.
    controller.checkForUpdatesWithPermissions();
    EXPECT_EQ(controller.statusText(), QStringLiteral("업데이트 연결 미설정"));
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0], QStringLiteral("업데이트가 아직 연결되지 않았습니다"));
}

// One driver and one loop; the first cycle at 30 s; no grant pauses; only check fails its preflight.
TEST(TavrixServerUpdateControllerTest, AutomaticCycles) {
    const test::TestSandbox sandbox;
    const auto root = sandbox.work();
    Recorder recorder;
    int drivers = 0;
    auto prompts = std::make_shared<ScriptedPrompts>();
    TavrixServerUpdateController controller(options(root, fixture(), prompts, recorder, drivers));
    // Called twice on purpose: the second call must be a no-op, or there would be two drivers and
    // two scheduled cycles.
    controller.startIfConfigured();
    controller.startIfConfigured();
    EXPECT_EQ(drivers, 1);
    ASSERT_EQ(recorder.delays.size(), 1u);
    EXPECT_EQ(recorder.delays[0], std::chrono::seconds(30));
    EXPECT_EQ(controller.statusText(), QStringLiteral("서버 업데이트 준비됨 · 권한 기반 자동 확인 대기"));

    // Runs the cycle by hand in place of the 30 s wait. Its end is recognized by the controller
    // scheduling the next one, so the test waits for the list to grow and then reads the status.
    recorder.fires.back()();
    ASSERT_TRUE(test::spinEventsUntil([&] { return recorder.delays.size() == 2; }));
    EXPECT_EQ(controller.statusText(), QStringLiteral("자동 확인 일시정지 · 확인 권한 필요"));
    // A missing grant is retried after an hour, far later than the 300 s used when the policy
    // cannot be read.
    EXPECT_EQ(recorder.delays[1], std::chrono::seconds(3600));

    const auto configuration = UpdateSettings::updateConfiguration(fixture());
    // Granted directly in the store, not through a prompt, with the digest of the same
    // configuration the controller was given. Download and apply stay ungranted.
    grant(NativeUpdatePolicyRuntime(root), "updates.check", permissionScopeDigest("updates.check", *configuration));
    recorder.fires.back()();
    ASSERT_TRUE(test::spinEventsUntil([&] { return recorder.delays.size() == 3; }));
    EXPECT_EQ(controller.statusText(), QStringLiteral("자동 확인 완료 · 현재 앱 계속 사용"));
    // Covers both cycles so far: an automatic one, even without its permission, pauses or fails
    // and must not ask the person.
    EXPECT_TRUE(prompts->approvals.empty());

    // A state file that is not one leaves the loop retrying in 300 s.
    std::filesystem::remove(root / "native-update-policy.json");
    // create_directory fails if a file of that name exists, so the state file written by the grant
    // has to be removed first.
    std::filesystem::create_directory(root / "native-update-policy.json");
    recorder.fires.back()();
    ASSERT_TRUE(test::spinEventsUntil([&] { return recorder.delays.size() == 4; }));
    EXPECT_EQ(controller.statusText(), QStringLiteral("자동 확인 대기 · 로컬 정책 재연결 중"));
    EXPECT_EQ(recorder.delays[3], std::chrono::seconds(300));
}

// A check while another process holds the policy lock waits off the GUI thread: that thread makes
// no system call for it (the call and the turning loop meanwhile), and the check ends once the lock
// is free.
TEST(TavrixServerUpdateControllerTest, PolicyLockHeldElsewhere) {
    const test::TestSandbox sandbox;
    const auto root = sandbox.work();
    Recorder recorder;
    int drivers = 0;
    auto prompts = std::make_shared<ScriptedPrompts>();
    TavrixServerUpdateController controller(options(root, fixture(), prompts, recorder, drivers));
    // flock belongs to the open file description, so this separate open conflicts with another one
    // even inside the same process. No second process is needed to play the holder.
    const int fd = ::open((root / "native-update-policy.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Taken before the check starts; otherwise the check could get through before there was
    // anything to wait for.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    bool finished = false;
    QObject::connect(&controller, &TavrixServerUpdateController::userCheckFinished, [&] { finished = true; });
    // Measures the call and one turn of the loop, so work the call merely queues onto this thread
    // would be counted as well.
    const long calls = test::systemCallsDuring([&] {
        controller.checkForUpdatesWithPermissions();
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    // Together with the busy state this shows the check is really held up by the lock. Without it,
    // a count of zero could also come from a check that had already given up.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(controller.isBusy());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // The lock is released only after those checks, and the wait then proves that the check
    // resumes by itself.
    ASSERT_TRUE(test::spinEventsUntil([&] { return finished; }));
    // All three granted by the scripted person; the fetch from the unreachable origin fails.
    EXPECT_EQ(controller.statusText(), QStringLiteral("안전하게 중단됨"));
    // A failed check must clear the busy state as well, or later checks would stay blocked.
    EXPECT_FALSE(controller.isBusy());
}

// The binding checks refuse a short transaction id, a foreign port and a check without its flag.
TEST(TavrixServerUpdateControllerTest, BindingChecks) {
    const auto configuration = UpdateSettings::updateConfiguration(fixture());
    // A manifest that passes: target 1.1.0 build 11 lies above the fixture's 1.0.0 build 10, and
    // the artifact address is on the update host. Each refusal below copies it or the response and
    // changes one field.
    NativeUpdateManifest manifest;
    manifest.manifest_digest = std::string(64, 'a');
    manifest.target_version = "1.1.0";
    manifest.target_build = 11;
    manifest.expires_at = "2100-01-01T00:00:00Z";
    manifest.artifact_url = "https://updates.example.test/a.tar";
    manifest.artifact_sha256 = std::string(64, 'b');
    manifest.artifact_size = 5;
    NativeUpdatePolicyResponse response;
    response.operation = "update.preflight";
    response.status = "preflight_authorized";
    // Twenty-four characters after the prefix are accepted here; the case below drops one to 23
    // and is refused, which pins the lower bound.
    response.transaction_id = "update-" + std::string(24, 'c');
    response.manifest_digest = manifest.manifest_digest;
    // Real time, not the fake clock, which is why the expiry years are as far off as 2100 and
    // 2000.
    const WallTime now = std::chrono::system_clock::now();
    // Must succeed, since an exception would end the test. It shows that the refusals come from
    // their single edits, and its result is what the authorization below has to match.
    const auto transaction = TavrixServerUpdateController::bindPreflight(response, manifest, configuration, true, now);
    // Takes copies and is true for error 18 with this exact message. Acceptance or another code
    // gives false, so a refusal for a different reason does not pass.
    const auto refused = [&](NativeUpdatePolicyResponse r, NativeUpdateManifest m) {
        try {
            (void)TavrixServerUpdateController::bindPreflight(r, m, configuration, true, now);
        } catch (const UpdateError& error) {
            return error.code() == 18 && error.localizedDescription() ==
                                             "서명 manifest 사전검증 결과가 현재 앱과 정확히 결합되지 않았습니다.";
        }
        return false;
    };
    auto shortID = response;
    shortID.transaction_id = "update-" + std::string(23, 'c');
    EXPECT_TRUE(refused(shortID, manifest));
    auto otherPort = manifest;
    // Scheme, host and path are unchanged, so the port alone makes the address foreign.
    otherPort.artifact_url = "https://updates.example.test:8443/a.tar";
    EXPECT_TRUE(refused(response, otherPort));
    auto past = manifest;
    past.expires_at = "2000-01-01T00:00:00Z";
    EXPECT_TRUE(refused(response, past));

    // Agrees with the transaction in id and digest and names the right phase and permission. The
    // one thing left unset is the automatic check flag.
    NativeUpdatePolicyResponse check;
    check.operation = "update.phase_authorize";
    check.status = "phase_authorized";
    check.transaction_id = transaction.transactionID;
    check.manifest_digest = transaction.manifestDigest;
    check.phase = "check";
    check.permission_id = "updates.check";
    try {
        TavrixServerUpdateController::validateAuthorization(check, TavrixServerUpdateController::Phase::check,
                                                            transaction);
        // Reached when the response is accepted without its flag, which is the failure this block
        // looks for.
        ADD_FAILURE();
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.localizedDescription(), "업데이트 단계 권한이 취소되었거나 현재 트랜잭션과 일치하지 않습니다.");
    }
    // The same response with just the flag added must now pass. The call has no result to compare;
    // a throw would fail the test.
    check.automatic_check_only = true;
    TavrixServerUpdateController::validateAuthorization(check, TavrixServerUpdateController::Phase::check, transaction);
}

} // namespace
} // namespace tavrix::UpdatePermissionScopesTests
