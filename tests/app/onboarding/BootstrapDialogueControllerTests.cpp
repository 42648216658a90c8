#include "app/onboarding/BootstrapDialogueController.hpp"
#include "app/onboarding/DesktopSessionReadiness.hpp"
#include "app/support/OnboardingFixture.hpp"
#include "support/TestSandbox.hpp"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavrix::BootstrapDialogueControllerTests {
namespace {

using LoginItem = DesktopSessionReadiness::LoginItemStatus;
using Stage = BootstrapDialogueStage;
using Kind = BootstrapCardType::Kind;
using DialogueController = BootstrapDialogueController;
using test::HeldSDK;
using test::OnboardingTest;
namespace fs = std::filesystem;

// Environment items come in a fixed order; the storage item reads only the data folder's own
// metadata and creates nothing.
TEST_F(OnboardingTest, EnvironmentItems) {
    const fs::path folder = sandbox.home() / ".local" / "share" / "Tavrix";
    const auto storage = [this] { return DialogueController::inspectEnvironment(environment()).at(2).status; };

    const auto items = DialogueController::inspectEnvironment(environment());
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].category, QStringLiteral("플랫폼"));
    EXPECT_EQ(items[1].category, QStringLiteral("프로세스"));
    EXPECT_EQ(items[2].category, QStringLiteral("저장소"));
#if defined(__x86_64__)
    EXPECT_EQ(items[0].status, QStringLiteral("x86_64"));
#elif defined(__aarch64__)
    EXPECT_EQ(items[0].status, QStringLiteral("arm64"));
#endif
    EXPECT_EQ(items[1].status, QStringLiteral("PID ") + QString::number(::getpid()));
    for (const auto& item : items)
        EXPECT_FALSE(item.isPassed);
    EXPECT_NE(items[0].id, items[1].id);

    EXPECT_EQ(storage(), QStringLiteral("UNVERIFIED"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    test::makeDirectory(sandbox.work() / "elsewhere");
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(sandbox.work() / "elsewhere", folder);
    EXPECT_EQ(storage(), QStringLiteral("UNVERIFIED"));
    fs::remove(folder);
    test::makeDirectory(folder);
    EXPECT_EQ(storage(), QStringLiteral("DIRECTORY_OBSERVED"));
    // The storage row names the data folder by its Linux path, not a macOS term.
    EXPECT_EQ(items[2].target, QStringLiteral("데이터 폴더 ") + QString::fromStdString(folder.string()));
}

// Only a granted privacy permission passes; the login item never does, whatever its state.
TEST_F(OnboardingTest, PermissionAndLoginItems) {
    switches.screenCapture = false;
    DialogueController controller(inspections(), {});
    auto items = controller.permissionItems();
    EXPECT_EQ(items.at(0).status, QStringLiteral("HOLD")); // checking
    controller.permissionReadiness().refreshPrivacyPermissions();
    items = controller.permissionItems();
    EXPECT_EQ(items.at(0).status, QStringLiteral("PASS"));
    EXPECT_TRUE(items.at(0).isPassed);
    EXPECT_EQ(items.at(1).status, QStringLiteral("HOLD"));
    EXPECT_FALSE(items.at(1).isPassed);

    const struct {
        LoginItem status;
        const char* label;
    } cases[] = {{LoginItem::checking, "확인 중"},
                 {LoginItem::notRegistered, "등록 안 됨"},
                 {LoginItem::enabled, "켜짐"},
                 {LoginItem::requiresApproval, "시스템 설정에서 승인 필요"},
                 {LoginItem::notFound, "앱 서비스를 찾지 못함"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto item = DialogueController::loginItem(c.status);
        EXPECT_EQ(item.status, QString::fromUtf8(c.label));
        EXPECT_EQ(item.target, QStringLiteral("로그인 항목 (XDG autostart)"));
        EXPECT_FALSE(item.isPassed);
    }
}

// One detected item per installed host, in row order; none installed gives the single
// not-detected item.
TEST_F(OnboardingTest, HostItems) {
    const auto items =
        DialogueController::hostItems({{QStringLiteral("Codex"), true, QStringLiteral("codex found")},
                                       {QStringLiteral("Claude Code"), false, QStringLiteral("-")},
                                       {QStringLiteral("Gemini CLI"), true, QStringLiteral("gemini found")}});
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].target, QStringLiteral("Codex"));
    EXPECT_EQ(items[1].target, QStringLiteral("Gemini CLI"));
    EXPECT_EQ(items[1].detail, QStringLiteral("gemini found"));
    for (const auto& item : items)
        EXPECT_EQ(item.status, QStringLiteral("DETECTED"));
    const auto none = DialogueController::hostItems({{QStringLiteral("Codex"), false, {}}});
    ASSERT_EQ(none.size(), 1U);
    EXPECT_EQ(none[0].status, QStringLiteral("NOT_DETECTED"));
    EXPECT_EQ(DialogueController::unverifiedItems().size(), 4U);
    EXPECT_EQ(DialogueController::unverifiedItems().at(3).target,
              QStringLiteral("소프트웨어 업데이트 모듈 · DT_RUNPATH"));
}

// The live host source reads the host detection: one row per host, and a codex executable in
// the person's ~/.local/bin is found; nothing is written.
TEST_F(OnboardingTest, LiveHostSourceFindsAnInstalledHost) {
    const auto bin = sandbox.home() / ".local/bin";
    std::filesystem::create_directories(bin);
    test::writeFile(bin / "codex", "#!/bin/sh\nexit 0\n", 0755);
    const auto rows = DialogueController::inspectLocalHosts();
    ASSERT_EQ(rows.size(), 5U);
    const auto codex = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.installed; });
    ASSERT_NE(codex, rows.end());
    EXPECT_TRUE(codex->title.contains(QStringLiteral("Codex")));
    EXPECT_FALSE(std::filesystem::exists(sandbox.home() / ".codex"));
}

// With both permissions granted and no hosts, one start runs all five stages and offers entry.
TEST_F(OnboardingTest, DialogueRunsThroughWhenGranted) {
    int completions = 0;
    DialogueController controller(inspections(), [&completions] { ++completions; });
    controller.start();
    EXPECT_EQ(stagesOf(controller),
              (std::vector<Stage>{Stage::welcome, Stage::permissions, Stage::hosts, Stage::ontology, Stage::ready}));
    EXPECT_EQ(controller.messages().at(2).text,
              QStringLiteral("[HOSTS] 설치 관찰 (0개): 감지한 설치 없음\n인증·실제 수신·작업 효과는 미확인입니다. "
                             "설정을 변경하지 않았습니다."));
    EXPECT_EQ(controller.messages().at(4).cardType.kind, Kind::completionAction);
    EXPECT_EQ(controller.currentStage(), Stage::ready);
    EXPECT_TRUE(controller.canEnterStudio());

    controller.start();
    EXPECT_EQ(controller.messages().size(), 5U);
    controller.completeAndEnterStudio();
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(controller.canEnterStudio());
}

// Two installed hosts are named in the hosts message.
TEST_F(OnboardingTest, DialogueNamesDetectedHosts) {
    DialogueController controller(
        inspections({{QStringLiteral("Codex"), true, {}}, {QStringLiteral("Gemini CLI"), true, {}}}), {});
    controller.start();
    EXPECT_TRUE(
        controller.messages().at(2).text.startsWith(QStringLiteral("[HOSTS] 설치 관찰 (2개): Codex · Gemini CLI\n")));
    EXPECT_EQ(controller.messages().at(2).cardType.items.size(), 2U);
}

// A missing permission stops the dialogue at the permission card; continuing without it runs on;
// a permission revoked before entry refuses entry; entry then needs the ready stage again.
TEST_F(OnboardingTest, DialogueWaitsForPermissions) {
    switches.screenCapture = false;
    int completions = 0;
    DialogueController controller(inspections(), [&completions] { ++completions; });
    controller.start();
    ASSERT_EQ(controller.messages().size(), 3U);
    EXPECT_TRUE(controller.messages().at(2).text.startsWith(QStringLiteral("[PERMISSIONS] 아직 허용되지 않은")));
    EXPECT_EQ(controller.messages().at(2).cardType.kind, Kind::permissionAction);
    EXPECT_EQ(controller.currentStage(), Stage::permissions);
    EXPECT_FALSE(controller.canEnterStudio());

    controller.confirmPermissionsAndProceed();
    EXPECT_EQ(controller.messages().size(), 5U);

    controller.continueWithoutPermissions();
    EXPECT_EQ(controller.currentStage(), Stage::ready);
    EXPECT_TRUE(controller.isBootstrapped());
    EXPECT_TRUE(controller.canEnterStudio());
    const auto before = controller.messages().size();

    switches.accessibility = false;
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(controller.isBootstrapped());
    EXPECT_FALSE(controller.canEnterStudio());
    EXPECT_EQ(controller.currentStage(), Stage::permissions);
    ASSERT_EQ(controller.messages().size(), before + 2);
    EXPECT_EQ(controller.messages().at(before).text,
              QStringLiteral("[PERMISSIONS] 진입 직전 재확인에서 권한 변경을 감지했습니다."));
    EXPECT_EQ(controller.messages().at(before + 1).cardType.kind, Kind::permissionAction);

    // Granted again and re-checked: the dialogue reaches the ready stage and entry goes through.
    switches.accessibility = true;
    switches.screenCapture = true;
    controller.confirmPermissionsAndProceed();
    EXPECT_TRUE(controller.canEnterStudio());
    controller.completeAndEnterStudio();
    controller.completeAndEnterStudio();
    controller.confirmPermissionsAndProceed();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(controller.hasEnteredStudio());
}

// A permission accepted as missing and then granted leaves the accepted set; entry goes through.
TEST_F(OnboardingTest, DialogueAcceptsALaterGrant) {
    switches.screenCapture = false;
    int completions = 0;
    DialogueController controller(inspections(), [&completions] { ++completions; });
    controller.start();
    controller.continueWithoutPermissions();
    EXPECT_EQ(controller.allowedMissingPermissions(),
              std::set<DialogueController::PrivacyPermission>{DialogueController::PrivacyPermission::screenCapture});
    switches.screenCapture = true;
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(controller.allowedMissingPermissions().empty());
}

// Reaching the ready stage reads the SDK offer once. What follows depends on the offer: an
// active runtime adds nothing, an unreadable packet says so and offers nothing, and an
// installable one offers its digest.
TEST_F(OnboardingTest, DialogueOffersTheSDKInstall) {
    const std::string digest(64, 'a');
    const struct {
        const char* name;
        BootstrapSDKOffer offer;
        std::size_t messages;
        std::optional<Kind> last;
        bool canInstall;
        const char* status; // status of the last message's single item, if any
    } cases[] = {
        {"active", {true, QString::fromStdString(digest), "ready", {}}, 5, Kind::completionAction, false, nullptr},
        {"not installed",
         {false, QString::fromStdString(digest), "not_installed", {}},
         6,
         Kind::sdkInstallAction,
         true,
         nullptr},
        {"invalid store",
         {false, QString::fromStdString(digest), "active_state_invalid", {}},
         6,
         Kind::sdkInstallAction,
         true,
         nullptr},
        {"packet unreadable",
         {false, {}, {}, "SDK packet is missing."},
         6,
         Kind::inspectionDetails,
         false,
         "UNAVAILABLE"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        HeldSDK sdk;
        auto given = inspections();
        given.sdkRuntime = sdk.calls();
        DialogueController controller(given, {});
        controller.start();
        ASSERT_EQ(sdk.previews, 1);
        EXPECT_EQ(controller.messages().size(), 5U);
        EXPECT_FALSE(controller.canInstallSDK());
        sdk.answerOffer(row.offer);
        ASSERT_EQ(controller.messages().size(), row.messages);
        const auto& last = controller.messages().back();
        EXPECT_EQ(last.cardType.kind, *row.last);
        EXPECT_EQ(last.stage, Stage::ready);
        EXPECT_EQ(controller.canInstallSDK(), row.canInstall);
        EXPECT_TRUE(controller.canEnterStudio());
        if (row.last == Kind::sdkInstallAction) {
            EXPECT_EQ(last.cardType.digest.toStdString(), digest);
            // The step is named in Korean, as the items are.
            EXPECT_TRUE(last.text.startsWith(QStringLiteral("[런타임 설치] "))) << last.text.toStdString();
        }
        if (row.status) {
            ASSERT_EQ(last.cardType.items.size(), 1U);
            EXPECT_EQ(last.cardType.items[0].category, QStringLiteral("런타임"));
            EXPECT_EQ(last.cardType.items[0].status, row.status);
            EXPECT_EQ(last.cardType.items[0].detail, row.offer.error);
        }
        // A refused entry runs the stages again but asks for no second offer.
        switches.accessibility = false;
        controller.completeAndEnterStudio();
        switches.accessibility = true;
        controller.confirmPermissionsAndProceed();
        EXPECT_EQ(sdk.previews, 1);
        EXPECT_EQ(controller.canInstallSDK(), row.canInstall);
    }
}

// The confirmation installs the digest shown, once; entry waits for the answer. A failed
// install says why and can be confirmed again; a done one offers nothing more.
TEST_F(OnboardingTest, DialogueInstallsTheConfirmedDigest) {
    HeldSDK sdk;
    auto given = inspections();
    given.sdkRuntime = sdk.calls();
    int completions = 0;
    DialogueController controller(given, [&completions] { ++completions; });
    controller.start();
    const QString digest(64, QLatin1Char('b'));
    sdk.answerOffer({false, digest, QStringLiteral("not_installed"), {}});

    controller.confirmSDKInstall();
    controller.confirmSDKInstall();
    ASSERT_EQ(sdk.installs, std::vector<QString>{digest});
    EXPECT_TRUE(controller.isInstallingSDK());
    EXPECT_FALSE(controller.canEnterStudio());
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 0);

    sdk.answerInstall({false, {}, QStringLiteral("The SDK runtime ledger lock could not be acquired."), {}});
    EXPECT_FALSE(controller.isInstallingSDK());
    EXPECT_FALSE(controller.hasInstalledSDK());
    ASSERT_EQ(controller.messages().back().cardType.items.size(), 1U);
    EXPECT_EQ(controller.messages().back().cardType.items[0].status, "FAILED");
    EXPECT_EQ(controller.messages().back().cardType.items[0].detail,
              "The SDK runtime ledger lock could not be acquired.");
    EXPECT_TRUE(controller.canInstallSDK());
    EXPECT_TRUE(controller.canEnterStudio());

    controller.confirmSDKInstall();
    ASSERT_EQ(sdk.installs.size(), 2U);
    sdk.answerInstall({true, digest, {}, {}});
    EXPECT_TRUE(controller.hasInstalledSDK());
    EXPECT_FALSE(controller.canInstallSDK());
    EXPECT_EQ(controller.messages().back().cardType.items.at(0).status, "ACTIVATED");
    EXPECT_TRUE(controller.messages().back().cardType.items.at(0).detail.contains(digest));
    controller.confirmSDKInstall();
    EXPECT_EQ(sdk.installs.size(), 2U);
    controller.completeAndEnterStudio();
    EXPECT_EQ(completions, 1);
}

// An install whose new version is active but was not confirmed on disk shows as installed, with
// the installer's sentence beside the digest; nothing more is offered.
TEST_F(OnboardingTest, DialogueShowsAnUnconfirmedInstallAsInstalled) {
    HeldSDK sdk;
    auto given = inspections();
    given.sdkRuntime = sdk.calls();
    DialogueController controller(given, {});
    controller.start();
    const QString digest(64, QLatin1Char('d'));
    sdk.answerOffer({false, digest, QStringLiteral("not_installed"), {}});
    controller.confirmSDKInstall();
    const QString note = QStringLiteral("SDK 런타임을 새 버전으로 바꿨지만 디스크에 기록됐는지 확인하지 못했습니다.");
    sdk.answerInstall({true, digest, {}, note});
    EXPECT_TRUE(controller.hasInstalledSDK());
    EXPECT_FALSE(controller.canInstallSDK());
    const auto& item = controller.messages().back().cardType.items.at(0);
    EXPECT_EQ(item.status, "ACTIVATED");
    EXPECT_TRUE(item.detail.contains(digest));
    EXPECT_TRUE(item.detail.contains(note)) << item.detail.toStdString();
}

// An offer that arrives after entry is dropped; so is any answer once the dialogue is gone.
TEST_F(OnboardingTest, LateSDKAnswersChangeNothing) {
    HeldSDK sdk;
    auto given = inspections();
    given.sdkRuntime = sdk.calls();
    {
        DialogueController controller(given, {});
        controller.start();
        controller.completeAndEnterStudio();
        sdk.answerOffer({false, QString(64, QLatin1Char('c')), QStringLiteral("not_installed"), {}});
        EXPECT_EQ(controller.messages().size(), 5U);
        EXPECT_FALSE(controller.canInstallSDK());
    }
    auto controller = std::make_unique<DialogueController>(given, std::function<void()>{});
    controller->start();
    sdk.answerOffer({false, QString(64, QLatin1Char('c')), QStringLiteral("not_installed"), {}});
    controller->confirmSDKInstall();
    ASSERT_EQ(sdk.installs.size(), 1U);
    controller.reset();
    sdk.answerInstall({true, QString(64, QLatin1Char('c')), {}, {}});
}

} // namespace
} // namespace tavrix::BootstrapDialogueControllerTests
