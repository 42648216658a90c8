// The controller's answers to the updater, driven by a scripted updater: which checks may run,
// which items match the transaction, when downloads are pointed at the blocked address, when the
// hand-off continues, and what the end of a cycle keeps.
#include "app/update/SignedUpdateOrigin.hpp"
#include "app/update/TavrixServerUpdateController.hpp"
#include "app/update/UpdatePermissionScopes.hpp"
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrix::UpdateFrameworkGateTests {
namespace {

using Controller = TavrixServerUpdateController;

TavrixUpdateItem itemFor(const Controller::UpdateTransaction& transaction) {
    TavrixUpdateItem item;
    item.buildNumber = std::to_string(transaction.targetBuild);
    item.displayVersion = transaction.targetVersion;
    item.archiveURL = transaction.artifactURL;
    item.archiveLength = static_cast<std::uint64_t>(transaction.artifactSize);
    item.properties = {{"enclosure", {{"ed25519", transaction.nativeSignature}}}};
    return item;
}

// The statuses the controller shows, in order.
struct StatusLog {
    std::vector<QString> seen;
    explicit StatusLog(Controller& controller) {
        QObject::connect(&controller, &UpdateCheckController::statusChanged, [this](const QString& text, bool) {
            if (seen.empty() || seen.back() != text) seen.push_back(text);
        });
    }
};

// Asks shouldProceedWithUpdate and waits for its answer.
std::optional<UpdateError> proceed(Controller& controller, const TavrixUpdateItem& item, TavrixUpdateCheckKind kind) {
    std::optional<std::optional<UpdateError>> answer;
    controller.shouldProceedWithUpdate(item, kind, [&](std::optional<UpdateError> given) { answer = given; });
    EXPECT_TRUE(test::spinEventsUntil([&] { return answer.has_value(); }));
    return answer.value_or(std::nullopt);
}

TavrixDownloadRequest download(Controller& controller, const TavrixUpdateItem& item, const std::string& url) {
    std::optional<TavrixDownloadRequest> answer;
    controller.willDownloadUpdate(item, TavrixDownloadRequest{url, std::nullopt, ""},
                                  [&](TavrixDownloadRequest given) { answer = std::move(given); });
    EXPECT_TRUE(test::spinEventsUntil([&] { return answer.has_value(); }));
    return answer.value_or(TavrixDownloadRequest{});
}

struct GateFixture {
    test::TestSandbox sandbox;
    test::SignedUpdateOrigin origin{sandbox};
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<test::GrantingPrompts> prompts = std::make_shared<test::GrantingPrompts>();
    Controller controller{test::controllerOptions(origin, sandbox, clock, prompts)};
};

// Only the user-visible and the background check are admitted, each with a check authorized at
// most 15 s before.
TEST(UpdateFrameworkGateTest, CheckKindsAndFreshness) {
    GateFixture f;
    EXPECT_EQ(f.controller.mayPerformUpdateCheck(TavrixUpdateCheckKind::background)->code(), 21); // no transaction
    f.controller.adoptTransactionForTesting(f.origin.automaticTransaction(f.clock->now()));
    const auto third = f.controller.mayPerformUpdateCheck(TavrixUpdateCheckKind::updateInformation);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->code(), 20);
    EXPECT_EQ(third->localizedDescription(), "Tavrix 서버 업데이트는 승인된 확인 흐름만 허용합니다.");
    f.clock->advance(std::chrono::seconds(15));
    EXPECT_FALSE(f.controller.mayPerformUpdateCheck(TavrixUpdateCheckKind::background));
    f.clock->advance(std::chrono::seconds(1));
    const auto stale = f.controller.mayPerformUpdateCheck(TavrixUpdateCheckKind::background);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->code(), 21);
    EXPECT_EQ(stale->localizedDescription(), "업데이트 확인 권한이 없거나 만료되어 안전하게 중단했습니다.");
    EXPECT_TRUE(f.controller.allowedSystemProfileKeys().empty());
}

// An item that differs from the manifest in any bound field, or arrives after the manifest
// expired, is refused with error 28; the transaction stays until the cycle ends.
TEST(UpdateFrameworkGateTest, ItemMustBeTheManifestsArtifact) {
    GateFixture f;
    const auto transaction = f.origin.automaticTransaction(f.clock->now());
    f.controller.adoptTransactionForTesting(transaction);
    const std::string message =
        "TavrixUpdater 대상이 서명 manifest의 만료·버전·빌드·주소·크기·아카이브 서명과 일치하지 않습니다.";
    using Edit = std::function<void(TavrixUpdateItem&)>;
    const std::vector<std::pair<const char*, Edit>> rows = {
        {"version", [](TavrixUpdateItem& i) { i.displayVersion = "1.3.1"; }},
        {"build", [](TavrixUpdateItem& i) { i.buildNumber = "03"; }},
        {"url", [](TavrixUpdateItem& i) { *i.archiveURL += "?x"; }},
        {"no url", [](TavrixUpdateItem& i) { i.archiveURL.reset(); }},
        {"length", [](TavrixUpdateItem& i) { i.archiveLength += 1; }},
        {"signature", [](TavrixUpdateItem& i) { i.properties["enclosure"]["ed25519"] = "AAAA"; }},
        {"signature not text", [](TavrixUpdateItem& i) { i.properties["enclosure"]["ed25519"] = 7; }},
        {"no enclosure", [](TavrixUpdateItem& i) { i.properties = nlohmann::json::object(); }},
    };
    for (const auto& [label, edit] : rows) {
        SCOPED_TRACE(label);
        TavrixUpdateItem item = itemFor(transaction);
        edit(item);
        const auto refused = proceed(f.controller, item, TavrixUpdateCheckKind::background);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code(), 28);
        EXPECT_EQ(refused->localizedDescription(), message);
        EXPECT_TRUE(f.controller.activeTransaction());
    }
    EXPECT_FALSE(proceed(f.controller, itemFor(transaction), TavrixUpdateCheckKind::background));
    EXPECT_EQ(f.controller.statusText(), QStringLiteral("업데이트 발견 · 사용자 선택 대기"));
    EXPECT_EQ(proceed(f.controller, itemFor(transaction), TavrixUpdateCheckKind::userVisible)->code(), 23);
    EXPECT_EQ(proceed(f.controller, itemFor(transaction), TavrixUpdateCheckKind::updateInformation)->code(), 22);
    f.clock->set(transaction.manifestExpiresAt);
    EXPECT_EQ(proceed(f.controller, itemFor(transaction), TavrixUpdateCheckKind::background)->code(), 28);
}

// After an automatic check, a download is pointed at the blocked address, the transaction is
// dropped and the person is told.
TEST(UpdateFrameworkGateTest, DownloadAfterAutomaticCheckIsBlocked) {
    GateFixture f;
    const auto transaction = f.origin.automaticTransaction(f.clock->now());
    f.controller.adoptTransactionForTesting(transaction);
    const auto request = download(f.controller, itemFor(transaction), transaction.artifactURL);
    EXPECT_EQ(request.url, "http://127.0.0.1:1/__tavrix_update_authorization_blocked");
    EXPECT_FALSE(request.expectedLength);
    EXPECT_EQ(f.controller.statusText(), QStringLiteral("내려받기 권한 취소 · 차단됨"));
    EXPECT_FALSE(f.controller.activeTransaction());
    EXPECT_FALSE(f.controller.isBusy());
    const auto alerts = f.prompts->taken();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0],
              QStringLiteral("업데이트 내려받기를 차단했습니다|자동 확인은 내려받기나 설치를 시작할 수 없습니다."));
    // Without any transaction the download is blocked too (25).
    EXPECT_EQ(download(f.controller, itemFor(transaction), transaction.artifactURL).url,
              Controller::blockedDownloadAddress);
    EXPECT_EQ(f.prompts->taken().back(),
              QStringLiteral("업데이트 내려받기를 차단했습니다|내려받기 트랜잭션이 없습니다."));
}

// The person's whole road through the updater, each phase authorized just before it: the
// statuses in order, the request carrying the manifest's length and digest, the continuation
// called once the apply phase is authorized, and a clean end while installing keeps the
// transaction.
TEST(UpdateFrameworkGateTest, PersonsUpdateRoad) {
    GateFixture f;
    StatusLog log(f.controller);
    ASSERT_TRUE(test::runPersonsCheck(f.controller));
    const auto transaction = *f.controller.activeTransaction();
    EXPECT_TRUE(transaction.userInitiated);
    const auto item = itemFor(transaction);
    EXPECT_FALSE(f.controller.mayPerformUpdateCheck(TavrixUpdateCheckKind::userVisible));
    EXPECT_FALSE(proceed(f.controller, item, TavrixUpdateCheckKind::userVisible));
    EXPECT_TRUE(f.controller.activeTransaction()->authorizedAt.contains(Controller::Phase::download));
    EXPECT_EQ(proceed(f.controller, item, TavrixUpdateCheckKind::background)->code(), 24);
    const auto request = download(f.controller, item, transaction.artifactURL);
    EXPECT_EQ(request.url, transaction.artifactURL);
    EXPECT_EQ(request.expectedLength, static_cast<std::uint64_t>(transaction.artifactSize));
    EXPECT_EQ(request.expectedSHA256, transaction.artifactSHA256);
    f.controller.didDownloadUpdate(item);
    bool continued = false;
    EXPECT_TRUE(f.controller.shouldPostponeRelaunch(item, [&] { continued = true; }));
    EXPECT_FALSE(continued); // only once the apply phase is authorized
    ASSERT_TRUE(test::spinEventsUntil([&] { return continued; }));
    EXPECT_TRUE(f.controller.activeTransaction()->authorizedAt.contains(Controller::Phase::apply));
    f.controller.willInstallUpdate(item);
    f.controller.didFinishUpdateCycle(TavrixUpdateCheckKind::userVisible, std::nullopt);
    EXPECT_TRUE(f.controller.activeTransaction()); // the hand-off is under way
    EXPECT_FALSE(f.controller.isBusy());
    const std::vector<QString> tail(log.seen.end() - 6, log.seen.end());
    EXPECT_EQ(tail,
              (std::vector<QString>{
                  QStringLiteral("업데이트 발견 · 내려받기 권한 확인됨"), QStringLiteral("서명된 업데이트 내려받는 중"),
                  QStringLiteral("내려받기 완료 · 설치 승인 대기"), QStringLiteral("설치 권한 재확인 중"),
                  QStringLiteral("설치 승인됨 · 안전한 교체 시작"), QStringLiteral("검증된 업데이트 설치 중")}));
    EXPECT_TRUE(f.prompts->taken().empty());
}

// A download request for another address than the artifact's is blocked with error 27.
TEST(UpdateFrameworkGateTest, DownloadOfAnotherAddressIsBlocked) {
    GateFixture f;
    ASSERT_TRUE(test::runPersonsCheck(f.controller));
    const auto transaction = *f.controller.activeTransaction();
    const auto request = download(f.controller, itemFor(transaction), transaction.artifactURL + "?other");
    EXPECT_EQ(request.url, Controller::blockedDownloadAddress);
    EXPECT_FALSE(f.controller.activeTransaction());
    EXPECT_EQ(
        f.prompts->taken().back(),
        QStringLiteral("업데이트 내려받기를 차단했습니다|내려받기 주소가 사전검증 manifest와 일치하지 않습니다."));
}

// When the apply phase is refused (the apply permission was revoked meanwhile), the
// continuation is never called and the transaction is dropped; an item that no longer matches
// is refused before anything is asked.
TEST(UpdateFrameworkGateTest, RefusedApplyNeverContinues) {
    GateFixture f;
    ASSERT_TRUE(test::runPersonsCheck(f.controller));
    const auto transaction = *f.controller.activeTransaction();
    const auto config = UpdateSettings::updateConfiguration(f.origin.info());
    ASSERT_TRUE(config);
    NativeUpdatePolicyRuntime policy(f.sandbox.dataRoot(), f.clock);
    (void)policy.revoke("updates.apply", UpdatePermissions::permissionScopeDigest("updates.apply", *config), true,
                        UpdatePermissions::nativeKey("test-revoke-apply"));
    bool continued = false;
    bool dropped = false;
    struct DropSignal {
        bool* dropped;
        ~DropSignal() { *dropped = true; }
    };
    {
        auto signal = std::make_shared<DropSignal>(DropSignal{&dropped});
        EXPECT_TRUE(f.controller.shouldPostponeRelaunch(itemFor(transaction), [&, signal] { continued = true; }));
    }
    ASSERT_TRUE(
        test::spinEventsUntil([&] { return f.controller.statusText() == QStringLiteral("설치 권한 취소 · 차단됨"); }));
    EXPECT_TRUE(test::spinEventsUntil([&] { return dropped; }));
    EXPECT_FALSE(continued);
    EXPECT_FALSE(f.controller.activeTransaction());
    EXPECT_FALSE(f.controller.isBusy());
    EXPECT_TRUE(f.prompts->taken().back().startsWith(QStringLiteral("업데이트 설치를 차단했습니다|")));

    // No transaction, or a mismatching item: blocked at once.
    EXPECT_TRUE(f.controller.shouldPostponeRelaunch(itemFor(transaction), [&] { continued = true; }));
    EXPECT_EQ(f.controller.statusText(), QStringLiteral("설치 트랜잭션 없음 · 차단됨"));
    f.controller.adoptTransactionForTesting(transaction);
    TavrixUpdateItem other = itemFor(transaction);
    other.displayVersion = "9.9.9";
    EXPECT_TRUE(f.controller.shouldPostponeRelaunch(other, [&] { continued = true; }));
    EXPECT_EQ(f.controller.statusText(), QStringLiteral("설치 대상 불일치 · 차단됨"));
    EXPECT_FALSE(f.controller.activeTransaction());
    QCoreApplication::processEvents();
    EXPECT_FALSE(continued);
}

// The end of a cycle: with an error it drops the transaction and says so; without one it
// drops it too unless the hand-off is under way, and names the kind of check.
TEST(UpdateFrameworkGateTest, CycleEnd) {
    GateFixture f;
    const auto transaction = f.origin.automaticTransaction(f.clock->now());
    f.controller.adoptTransactionForTesting(transaction);
    f.controller.didFinishUpdateCycle(TavrixUpdateCheckKind::background, std::string("feed unreachable"));
    EXPECT_EQ(f.controller.statusText(), QStringLiteral("업데이트 확인 실패 · 현재 앱 계속 사용"));
    EXPECT_FALSE(f.controller.activeTransaction());
    for (const auto& [kind, status] : {std::pair{TavrixUpdateCheckKind::background, "자동 업데이트 확인 완료"},
                                       std::pair{TavrixUpdateCheckKind::userVisible, "업데이트 확인 완료"}}) {
        f.controller.adoptTransactionForTesting(transaction);
        f.controller.didFinishUpdateCycle(kind, std::nullopt);
        EXPECT_EQ(f.controller.statusText(), QString::fromUtf8(status));
        EXPECT_FALSE(f.controller.activeTransaction());
    }
    // Installing without a fresh apply authorization is named, and a clean end then clears.
    f.controller.adoptTransactionForTesting(transaction);
    f.controller.willInstallUpdate(itemFor(transaction));
    EXPECT_EQ(f.controller.statusText(), QStringLiteral("설치 권한 만료 · 재실행 차단 상태"));
    f.controller.didFinishUpdateCycle(TavrixUpdateCheckKind::userVisible, std::nullopt);
    EXPECT_FALSE(f.controller.activeTransaction());
}

} // namespace
} // namespace tavrix::UpdateFrameworkGateTests
