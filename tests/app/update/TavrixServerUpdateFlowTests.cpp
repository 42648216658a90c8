// The person's check over a fake HTTPS origin with a signed manifest, the approval dialog, and
// quitting while a worker waits for an approval.
#include "app/update/SignedUpdateOrigin.hpp"
#include "app/update/TavrixServerUpdateController.hpp"
#include "app/update/UpdatePermissionScopes.hpp"
#include "app/update/UpdateTestInfo.hpp"
#include "fakes/FakeClock.hpp"
#include "fakes/FakeHTTPSOrigin.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/update/UpdateTestKeys.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::TavrixServerUpdateFlowTests {
namespace {

using namespace std::chrono_literals;

QMessageBox* approvalDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->isVisible() && box->objectName() == QStringLiteral("updatePermissionApproval")) {
            return box;
        }
    }
    return nullptr;
}

// The label has to match in full, and the result is nullptr when no button carries it. Callers use
// the result directly, so a changed button text has to be changed in the tests as well.
QPushButton* button(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons()) {
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

// Says yes to everything without a dialog and keeps a record. The calls can come from the
// controller's worker while the test thread reads, hence the mutex around both vectors. Messages
// are stored as title, a bar and the text, so a test can match the title alone by its prefix.
struct AllowAll final : UpdatePrompts {
    std::mutex mutex;
    std::vector<QString> approvals;
    std::vector<QString> messages;
    bool approve(const QString& label, const QString&) override {
        std::lock_guard lock(mutex);
        approvals.push_back(label);
        return true;
    }
    void showMessage(const QString& title, const QString& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(title + "|" + message);
    }
};

// Turns each call into a word, so that one vector comparison checks both which calls were made and
// their order. The log is borrowed, not owned: it has to outlive the driver, which is why the test
// declares it before the controller.
struct RecordingDriver final : TavrixUpdaterDriver {
    std::vector<std::string>* log;
    explicit RecordingDriver(std::vector<std::string>* l) : log(l) {}
    void start() override { log->push_back("start"); }
    void setAutomaticallyChecksForUpdates(bool on) override { log->push_back(on ? "auto on" : "auto off"); }
    void setAutomaticallyDownloadsUpdates(bool on) override { log->push_back(on ? "downloads on" : "downloads off"); }
    void checkForUpdates() override { log->push_back("check"); }
    void checkForUpdatesInBackground() override { log->push_back("background"); }
};

// A person's check asks for the three permissions, verifies the manifest signed by the test's own
// key on the fake origin, binds a transaction and lets the updater check.
TEST(TavrixServerUpdateFlowTest, PersonsCheckOverHTTPS) {
    test::TestSandbox sandbox;
    const test::TestCertificate certificate(sandbox.work());
    test::FakeHTTPSOrigin origin(certificate);
    std::string manifest;
    // Atomic because the server's handler counts while the test thread reads.
    std::atomic<int> requests{0};
    // The handler holds the manifest text by reference and copies it for each answer, so the text
    // may be filled in later, as long as that happens before the first check.
    origin.server.Get("/v1/updates/manifest/stable.json", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.set_content(manifest, "application/json");
    });
    origin.start();

    const test::Ed25519TestKey key;
    test::ManifestFixture fixture;
    // The order matters: the URL is set first so that the signature is made over the final
    // document, and the dump comes last so that the served text includes the signature.
    fixture.artifact()["url"] = origin.origin() + "/v1/artifacts/tavrix-1.2.0.zip";
    fixture.signWith(key);
    manifest = fixture.document.dump();

    // One key feeds two entries below, the manifest key itself and its SHA-256 fingerprint.
    // Replacing it in one place only would make them disagree.
    const Bytes publicKey = key.publicKey();
    const nlohmann::json info{
        {"TAVRIXServerUpdaterEnabled", true},
        {"TAVRIXUpdateOrigin", origin.origin()},
        {"TAVRIXUpdaterFeedURL", origin.origin() + "/v1/updates/linux/stable/appcast.xml"},
        {"TAVRIXUpdaterArchivePublicKey", Base64::encode(Bytes(32, 1))},
        {"TAVRIXUpdaterVerifyBeforeExtraction", true},
        {"TAVRIXUpdateManifestPublicKey", Base64::encode(publicKey)},
        {"TAVRIXUpdateChannel", "stable"},
        {"TAVRIXUpdateKeyID", test::ManifestFixture::keyID},
        {"TAVRIXUpdatePublicKeyFingerprint", sha256Hex(ByteView(publicKey))},
        {"TAVRIXMacOSPublisherTeamID", test::ManifestFixture::teamID},
        {"TAVRIXUpdateCheckIntervalSeconds", "3600"},
        {"CFBundleShortVersionString", "1.0.0"},
        {"CFBundleVersion", "10"},
    };
    // Confirms that the dictionary counts as configured before a controller is built on it;
    // otherwise a wrong key would show up only as a check that never gets going.
    ASSERT_TRUE(UpdateSettings::updateConfiguration(info));

    std::vector<std::string> driverLog;
    auto prompts = std::make_shared<AllowAll>();
    TavrixServerUpdateController::Options options;
    // The dictionary is captured by value, so these options can serve the second controller below
    // too.
    options.info = [info] { return info; };
    options.dataRoot = sandbox.dataRoot();
    options.clock = std::make_shared<test::FakeClock>();
    options.transport =
        std::make_shared<CurlUpdateHTTPTransport>(CurlUpdateHTTPTransport::Options{certificate.cert, 20, 30});
    options.prompts = prompts;
    options.architecture = "arm64";
    options.makeDriver = [&driverLog] { return std::make_unique<RecordingDriver>(&driverLog); };
    // Drops the callback, so no automatic cycle can start and disturb the counts of requests and
    // driver calls.
    options.schedule = [](std::chrono::seconds, std::function<void()>) {};
    TavrixServerUpdateController controller(options);

    bool finished = false;
    // Connected before the check starts, so that the signal cannot be missed.
    QObject::connect(&controller, &TavrixServerUpdateController::userCheckFinished, [&] { finished = true; });
    controller.checkForUpdatesWithPermissions();
    // The check goes on after the call returns, yet the controller already reports busy by then.
    EXPECT_TRUE(controller.isBusy());
    ASSERT_TRUE(test::spinEventsUntil([&] { return finished; }));
    EXPECT_TRUE(prompts->messages.empty()) << (prompts->messages.empty() ? "" : prompts->messages[0].toStdString());
    EXPECT_EQ(controller.statusText(), QStringLiteral("서명 검증 완료 · 업데이트 확인 중"));
    EXPECT_EQ(prompts->approvals.size(), 3u);
    // Approvals, signature and transaction together cost a single manifest request.
    EXPECT_EQ(requests.load(), 1);
    ASSERT_TRUE(controller.activeTransaction());
    // The target, 1.2.0 build 120, is newer than the running 1.0.0 build 10 from the dictionary.
    EXPECT_EQ(controller.activeTransaction()->targetVersion, "1.2.0");
    EXPECT_EQ(controller.activeTransaction()->targetBuild, 120);
    EXPECT_TRUE(controller.activeTransaction()->userInitiated);
    EXPECT_TRUE(controller.activeTransaction()->authorizedAt.contains(TavrixServerUpdateController::Phase::check));
    // The automatic checks and downloads are switched off before the check, and the absence of
    // "background" shows that the person's check went through the visible route.
    EXPECT_EQ(driverLog, (std::vector<std::string>{"start", "auto off", "downloads off", "check"}));

    // A second check of the same scope asks for nothing more.
    TavrixServerUpdateController again(options);
    bool againFinished = false;
    QObject::connect(&again, &TavrixServerUpdateController::userCheckFinished, [&] { againFinished = true; });
    again.checkForUpdatesWithPermissions();
    ASSERT_TRUE(test::spinEventsUntil([&] { return againFinished; }));
    EXPECT_EQ(prompts->approvals.size(), 3u);
}

// The apply approval shows its question and the two buttons; only "허용" allows, and Return
// (an empty `pressed`) answers "지금은 안 함".
TEST(TavrixServerUpdateFlowTest, ApprovalDialogButtons) {
    QtUpdatePrompts prompts;
    const QString label = UpdatePermissions::label("updates.apply");
    for (const auto& [pressed, allowed] :
         {std::pair{QStringLiteral("허용"), true}, std::pair{QStringLiteral("지금은 안 함"), false},
          std::pair{QString(), false}}) {
        SCOPED_TRACE(pressed.toStdString());
        // The dialog runs its own loop: look at it and press from a timer inside that loop.
        QString text;
        QStringList buttons;
        // Both flags start as true, the failing value, so the expectations below pass only if the
        // timer has really inspected a dialog.
        bool defaultIsAllow = true;
        bool allowIsAutoDefault = true;
        QTimer poll;
        // Ticks do nothing until the dialog is visible. The pressed text is copied into the
        // closure under its own name because it is a structured binding.
        QObject::connect(&poll, &QTimer::timeout, [&, pressed = pressed] {
            QMessageBox* box = approvalDialog();
            if (box == nullptr) return;
            // Stopped before anything is pressed, so each case inspects and answers its dialog
            // once.
            poll.stop();
            // Everything is read before the press, since the answer closes the dialog.
            text = box->text();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            defaultIsAllow = box->defaultButton() == button(*box, QStringLiteral("허용"));
            // In a Qt dialog, an auto-default button takes Return when it has the focus. The
            // allowing button must therefore be neither the default nor auto-default, or a stray
            // Return could grant the permission.
            allowIsAutoDefault = button(*box, QStringLiteral("허용"))->autoDefault();
            if (pressed.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Return);
            } else {
                button(*box, pressed)->click();
            }
        });
        poll.start(5);
        // approve blocks until it has an answer, while the dialog needs this thread's event loop,
        // so the call goes to another thread.
        auto answer = std::async(std::launch::async, [&] { return prompts.approve(label, QStringLiteral("교체")); });
        // Waiting zero seconds only polls the future. A plain get() here would stop the event loop
        // that the dialog depends on, and no answer could come.
        ASSERT_TRUE(test::spinEventsUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), allowed);
        EXPECT_EQ(text, QStringLiteral("앱 교체와 복구 권한을 허용할까요?"));
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("허용"), QStringLiteral("지금은 안 함")}));
        EXPECT_FALSE(defaultIsAllow);
        EXPECT_FALSE(allowIsAutoDefault);
    }
}

// Released, a waiting approval answers "no" before its dialog is shown, an open dialog closes
// unanswered, and later approvals answer "no" at once.
TEST(TavrixServerUpdateFlowTest, ReleaseAnswersNo) {
    {
        QtUpdatePrompts prompts;
        auto answer = std::async(std::launch::async, [&] { return prompts.approve(QStringLiteral("x"), {}); });
        // Still pending after 100 ms: approve waits for the GUI thread, which is busy in this very
        // line, and does not answer by itself.
        EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout); // the GUI thread has not run
        prompts.release();
        // No events have been processed yet, so the release alone has to wake the waiting thread.
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(answer.get());
        // Runs whatever the call had queued for the GUI thread; even then no dialog may appear for
        // an approval that is already answered.
        QCoreApplication::processEvents();
        EXPECT_EQ(approvalDialog(), nullptr);
    }
    // A new object is needed because a release is lasting: the last expectation of this test shows
    // that a released one keeps refusing.
    QtUpdatePrompts prompts;
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (approvalDialog() == nullptr) return;
        poll.stop();
        // Proves that the release came while the dialog was open, and not before it as in the
        // first half.
        shown = true;
        prompts.release();
    });
    poll.start(5);
    auto answer = std::async(std::launch::async, [&] { return prompts.approve(QStringLiteral("x"), {}); });
    ASSERT_TRUE(test::spinEventsUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(shown);
    // The answer may arrive a little before the dialog is gone, so its closing is waited for
    // instead of checked once.
    EXPECT_TRUE(test::spinEventsUntil([&] { return approvalDialog() == nullptr; }));
    // Called on the GUI thread itself. If a dialog opened here, nothing would press its buttons,
    // since the timer has been stopped.
    EXPECT_FALSE(prompts.approve(QStringLiteral("x"), {}));
}

// An approval that only the quit ends: it waits until released (at most 10 s, then says so).
struct WaitingPrompts final : UpdatePrompts {
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool released = false;
    bool timedOut = false;
    bool approve(const QString&, const QString&) override {
        std::unique_lock lock(mutex);
        waiting = true;
        // The predicate covers a release that comes before the wait begins, as well as spurious
        // wake-ups. wait_for returns the predicate's last value, so timedOut becomes true only if
        // released is still false after 10 s.
        timedOut = !changed.wait_for(lock, 10s, [&] { return released; });
        return false;
    }
    void showMessage(const QString&, const QString&) override {}
    void release() override {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        // Notified after the lock is dropped, so the woken thread can take the mutex at once.
        changed.notify_all();
    }
    bool isWaiting() {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

// Quitting while the worker waits for an approval releases it: the application's loop ends and
// the worker is done.
TEST(TavrixServerUpdateFlowTest, QuitDuringApprovalWait) {
    test::TestSandbox sandbox;
    const nlohmann::json info = test::configuredUpdateInfo();
    auto prompts = std::make_shared<WaitingPrompts>();
    TavrixServerUpdateController::Options options;
    options.info = [info] { return info; };
    options.dataRoot = sandbox.dataRoot();
    options.clock = std::make_shared<test::FakeClock>();
    options.prompts = prompts;
    options.schedule = [](std::chrono::seconds, std::function<void()>) {};
    TavrixServerUpdateController controller(options);
    controller.checkForUpdatesWithPermissions();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Quits only once the worker is inside approve; quitting earlier would not exercise the
        // wait at all.
        if (prompts->isWaiting()) QCoreApplication::quit();
    });
    poll.start(5);
    QElapsedTimer clock;
    clock.start();
    (void)QCoreApplication::exec();
    // The limit equals the 10 s that approve waits at most, so a loop that ended only through that
    // timeout would fail here.
    EXPECT_LT(clock.elapsed(), 10000);
    // The last local, so it is unlocked before the controller is destroyed and cannot hold up a
    // worker that still needs the mutex.
    std::lock_guard lock(prompts->mutex);
    EXPECT_TRUE(prompts->released);
    EXPECT_FALSE(prompts->timedOut);
}

// A transport that answers nothing: every request fails at once, without a network.
struct RefusingTransport final : UpdateHTTPTransport {
    std::atomic<int> requests{0};
    void get(const std::string&, const std::string&, const Sink&) override {
        ++requests;
        throw UpdateError(1, "업데이트 서버에 연결하지 못했습니다.");
    }
};

// Builds the options shared by the tests without a server. The schedule is left unset: each caller
// supplies its own before constructing the controller, either dropping the callbacks or collecting
// them.
TavrixServerUpdateController::Options offlineOptions(const test::TestSandbox& sandbox,
                                                     std::shared_ptr<UpdatePrompts> prompts,
                                                     std::shared_ptr<UpdateHTTPTransport> transport) {
    const nlohmann::json info = test::configuredUpdateInfo();
    TavrixServerUpdateController::Options options;
    options.info = [info] { return info; };
    options.dataRoot = sandbox.dataRoot();
    options.clock = std::make_shared<test::FakeClock>();
    options.prompts = std::move(prompts);
    options.transport = std::move(transport);
    return options;
}

// With the policy's lock held by another process, a person's check waits for it; quitting then
// ends that wait: the application's loop and the controller's worker are both done within two
// seconds, and nothing is told about a failure.
TEST(TavrixServerUpdateFlowTest, QuitWhileAnotherProcessHoldsThePolicyLock) {
    test::TestSandbox sandbox;
    std::filesystem::create_directories(sandbox.dataRoot());
    // Replaces whatever mode the umask produced with access for the owner only.
    std::filesystem::permissions(sandbox.dataRoot(), std::filesystem::perms::owner_all);
    // Taken before the controller exists and, being declared earlier, released after it is
    // destroyed, so the lock stays held for the controller's whole life.
    test::LockHeldElsewhere holder(sandbox.dataRoot() / "native-update-policy.lock");
    ASSERT_TRUE(holder.held());
    auto prompts = std::make_shared<AllowAll>();
    auto options = offlineOptions(sandbox, prompts, std::make_shared<RefusingTransport>());
    options.schedule = [](std::chrono::seconds, std::function<void()>) {};
    TavrixServerUpdateController controller(options);
    controller.checkForUpdatesWithPermissions();
    // The status changes before the call returns, although the worker cannot get any further.
    EXPECT_EQ(controller.statusText(), "로컬 권한과 서명 manifest 확인 중");
    // The worker is in its wait for the lock by now; then 종료.
    QTimer::singleShot(300, [] { QCoreApplication::quit(); });
    (void)QCoreApplication::exec();
    // Started after the loop has ended, so it measures only how long the worker takes to stop.
    QElapsedTimer clock;
    clock.start();
    controller.stopWorker();
    EXPECT_LT(clock.elapsed(), 2000);
    std::lock_guard lock(prompts->mutex);
    // No approval was asked for, so the check never got past the lock, and the broken-off wait is
    // not reported to the person as an error.
    EXPECT_TRUE(prompts->approvals.empty());
    EXPECT_TRUE(prompts->messages.empty());
}

// One automatic cycle that cannot read the policy state (a folder, a link, a lock file that is
// no file) waits for its retry and leaves no check starting: once the state is readable again,
// the person's next check runs.
TEST(TavrixServerUpdateFlowTest, FailedStatusReadLetsTheNextCheckRun) {
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> plant;
    };
    // Each entry puts something other than a regular file where the policy expects one. The link's
    // target is never created, so that link dangles.
    const Case cases[] = {
        {"state is a folder", [](const fs::path& root) { fs::create_directory(root / "native-update-policy.json"); }},
        {"state is a link",
         [](const fs::path& root) { fs::create_symlink(root / "elsewhere.json", root / "native-update-policy.json"); }},
        {"lock is a folder", [](const fs::path& root) { fs::create_directory(root / "native-update-policy.lock"); }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        test::TestSandbox sandbox;
        const fs::path root = sandbox.dataRoot();
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all);
        item.plant(root);
        auto prompts = std::make_shared<AllowAll>();
        auto options = offlineOptions(sandbox, prompts, std::make_shared<RefusingTransport>());
        // Callbacks are collected instead of timed, so the test decides when the automatic cycle
        // runs. The vector is declared before the controller and outlives it.
        std::vector<std::function<void()>> scheduled;
        options.schedule = [&scheduled](std::chrono::seconds, std::function<void()> fire) {
            scheduled.push_back(std::move(fire));
        };
        TavrixServerUpdateController controller(options);
        std::vector<std::uint64_t> cycles;
        QObject::connect(&controller, &TavrixServerUpdateController::automaticCycleFinished,
                         [&cycles](std::uint64_t next) { cycles.push_back(next); });
        controller.startIfConfigured();
        ASSERT_EQ(scheduled.size(), 1u);
        // Fires the one scheduled cycle by hand; its end arrives through the signal, hence the
        // spinning.
        scheduled.back()();
        ASSERT_TRUE(test::spinEventsUntil([&] { return !cycles.empty(); }));
        // The signal carries the delay until the next cycle, which after a failed read is the
        // retry delay.
        EXPECT_EQ(cycles.front(), TavrixServerUpdateController::statusRetrySeconds);
        EXPECT_EQ(controller.statusText(), "자동 확인 대기 · 로컬 정책 재연결 중");

        // remove deletes an empty folder or the link itself and does not fail on a missing path,
        // so these two lines clear up after all three cases.
        fs::remove(root / "native-update-policy.json");
        fs::remove(root / "native-update-policy.lock");
        bool finished = false;
        QObject::connect(&controller, &TavrixServerUpdateController::userCheckFinished,
                         [&finished] { finished = true; });
        controller.checkForUpdatesWithPermissions();
        // The new status shows that the check was accepted; a start left over from the failed
        // cycle would have blocked it.
        EXPECT_EQ(controller.statusText(), "로컬 권한과 서명 manifest 확인 중");
        ASSERT_TRUE(test::spinEventsUntil([&] { return finished; }));
        // The check ran: it asked for the three permissions and reached the preflight, which this
        // build (no version) does not meet.
        std::lock_guard lock(prompts->mutex);
        EXPECT_EQ(prompts->approvals.size(), 3u);
        ASSERT_EQ(prompts->messages.size(), 1u);
        EXPECT_TRUE(prompts->messages.front().startsWith(QStringLiteral("업데이트를 시작하지 않았습니다|")))
            << prompts->messages.front().toStdString();
    }
}

} // namespace
} // namespace tavrix::TavrixServerUpdateFlowTests
