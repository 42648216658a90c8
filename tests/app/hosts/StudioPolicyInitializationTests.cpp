// The operating-contract controller, its panel and its self-test on temporary product folders.
#include "app/hosts/StudioPolicyInitializationController.hpp"
#include "app/hosts/StudioPolicyInitializationFixture.hpp"
#include "app/hosts/StudioPolicyInitializationPanel.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "support/TestSandbox.hpp"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrix::StudioPolicyInitializationTests {
namespace {

namespace fs = std::filesystem;
namespace CP = NativeControlPlaneInitialization;
using PolicyController = StudioPolicyInitializationController;

// Waits up to 30 seconds for the controller to go idle, then runs one event pass so that a panel
// following it can update. False means it was still busy at the deadline, and tests stop there.
bool settlePolicy(const PolicyController& controller) {
    if (!test::settleUntil([&] { return !(controller.busy()); }, std::chrono::seconds(30))) return false;
    QCoreApplication::processEvents();
    return true;
}

// The visible labels' texts of a panel, top to bottom.
QStringList visiblePolicyTexts(const QWidget& panel) {
    QStringList texts;
    for (auto* label : panel.findChildren<QLabel*>()) {
        // A line naming a path is read whole; a narrow panel shows it cut in the middle.
        const auto* path = qobject_cast<const StudioPathLabel*>(label);
        if (label->isVisibleTo(&panel)) texts << (path != nullptr ? path->wholeText() : label->text());
    }
    // Buttons are added after the labels, wherever they sit in the panel, and by object name
    // instead of caption. An expected list therefore holds the label texts first and the button
    // identifiers last.
    for (auto* button : panel.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&panel)) texts << button->objectName();
    }
    return texts;
}

class PolicyInitializationTest : public test::SandboxTest {
  protected:
    // A fresh private containing folder and its product folder path.
    fs::path freshRoot(const std::string& name) {
        // Only the containing folder is created. freshRoot("stale") makes "stale" in the work
        // folder and returns the product path inside it, which doesn't exist yet; tests rely on
        // that when they check that nothing was written.
        return test::makeDirectory(sandbox.work() / name) / std::string(CP::rootName);
    }
};

// Any contract file already there refuses a preview with no plan; the inspection stays shown.
TEST_F(PolicyInitializationTest, ExistingContractIsNotOverwritten) {
    // Each round places a single contract file in a folder of its own, so every path in the list
    // is shown to block the preview without help from the others.
    for (std::size_t index = 0; index < CP::policyPaths.size(); ++index) {
        const std::string path(CP::policyPaths[index]);
        SCOPED_TRACE(path);
        const fs::path root = freshRoot("existing-" + std::to_string(index));
        // freshRoot leaves the product folder uncreated, so it is made here before the file goes
        // in.
        test::makeDirectory(root);
        test::writeFile(root / path, "{}");
        PolicyController controller(root);
        // No refresh comes first, yet an inspection is expected below: a preview reads the
        // folder's state itself.
        controller.preview("connected");
        ASSERT_TRUE(settlePolicy(controller));
        EXPECT_EQ(controller.message(), PolicyController::existingMessage);
        EXPECT_EQ(controller.plan(), std::nullopt);
        ASSERT_TRUE(controller.inspection().has_value());
        EXPECT_NE(controller.inspection()->status, CP::Status::notInitialized);
        // The file must still hold its two characters, so the refusal left the existing contract
        // untouched.
        EXPECT_EQ(test::readFile(root / path), "{}");
    }
}

// A plan made for another folder or declaration, or a failing prepare, is the plan failure.
TEST_F(PolicyInitializationTest, StalePlansAreRefused) {
    // One root serves the three cases because none of them may write; the check at the end of each
    // round confirms that it still doesn't exist.
    const fs::path root = freshRoot("stale");
    const struct {
        const char* label;
        PolicyController::Prepare prepare;
    } cases[] = {
        {"another root",
         [](const fs::path& at, const std::string& mode) {
             // Starts from a genuine plan for the requested folder and changes its root alone, so
             // the refusal can only come from comparing the plan's root with the controller's.
             CP::Plan plan = CP::prepareBundled(at, mode);
             plan.root = at.parent_path() / "Other" / "Tavrix";
             return plan;
         }},
        {"another mode",
         [](const fs::path& at, const std::string&) { return CP::prepareBundled(at, "keep_detached"); }},
        {"throws", [](const fs::path&, const std::string&) -> CP::Plan { throw std::runtime_error("template"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PolicyController controller(root, c.prepare);
        // The request is for "connected". The second case answers with a sound plan for
        // "keep_detached", which must be refused just like the plan for another folder and the
        // thrown error.
        controller.preview("connected");
        ASSERT_TRUE(settlePolicy(controller));
        EXPECT_EQ(controller.message(), PolicyController::planFailedMessage);
        EXPECT_EQ(controller.plan(), std::nullopt);
        EXPECT_FALSE(fs::exists(root));
    }
}

// A wrong digest keeps the plan; the shown digest places the contract and reads it back; a
// second approval does nothing.
TEST_F(PolicyInitializationTest, ApprovesTheShownDigestOnce) {
    const fs::path root = freshRoot("approve");
    PolicyController controller(root);
    // With no plan to approve, the call is a no-op: it doesn't even leave a mismatch message.
    controller.approve("nothing");
    EXPECT_EQ(controller.message(), std::nullopt);

    controller.preview("connected");
    ASSERT_TRUE(settlePolicy(controller));
    ASSERT_TRUE(controller.plan().has_value());
    // Copied out because approving drops the plan, and the same digest is needed again for the
    // second approval.
    const std::string digest = controller.plan()->digest;
    controller.approve("wrong");
    // The mismatch is found within the call itself, so no work starts and the message can be read
    // without settling.
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.message(), PolicyController::mismatchMessage);
    ASSERT_TRUE(controller.plan().has_value());
    EXPECT_EQ(controller.plan()->digest, digest);
    EXPECT_FALSE(fs::exists(root));

    controller.approve(digest);
    // Checked before settling: the plan is gone as soon as approve returns, so a second click
    // during the apply has nothing left to approve.
    EXPECT_EQ(controller.plan(), std::nullopt);
    ASSERT_TRUE(settlePolicy(controller));
    EXPECT_EQ(controller.message(), PolicyController::appliedMessage);
    ASSERT_TRUE(controller.result().has_value());
    EXPECT_TRUE(controller.result()->readbackVerified);
    ASSERT_TRUE(controller.inspection().has_value());
    EXPECT_EQ(controller.inspection()->status, CP::Status::validWithMatchingIntent);

    // Kept so that a second write of the contract would show up as a difference in this file.
    const std::string intent = test::readFile(root / std::string(CP::intentPath));
    // The digest was right a moment ago, but its plan has been used up. The call therefore starts
    // nothing and leaves the success message in place.
    controller.approve(digest);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.message(), PolicyController::appliedMessage);
    EXPECT_EQ(test::readFile(root / std::string(CP::intentPath)), intent);

    // Cancelling clears the result and its message but keeps the inspection, which describes the
    // folder rather than the finished attempt.
    controller.cancel();
    EXPECT_EQ(controller.result(), std::nullopt);
    EXPECT_EQ(controller.message(), std::nullopt);
    EXPECT_TRUE(controller.inspection().has_value());
}

// A failing apply shows its message, drops the plan, and is not run again.
TEST_F(PolicyInitializationTest, FailingApplyIsNotRepeated) {
    const fs::path root = freshRoot("failing");
    int applies = 0;
    // The empty second argument supplies no prepare of the test's own, and the preview below still
    // yields a plan. Only the apply step is replaced, by one that counts its calls and throws.
    PolicyController controller(root, {}, [&applies](const CP::Plan&, const std::string&) -> CP::Receipt {
        ++applies;
        throw Error<CP::Failure>(CP::Failure::outcomeUncertain);
    });
    controller.preview("connected");
    ASSERT_TRUE(settlePolicy(controller));
    const std::string digest = controller.plan()->digest;
    controller.approve(digest);
    ASSERT_TRUE(settlePolicy(controller));
    EXPECT_EQ(controller.message(), PolicyController::applyFailedMessage);
    EXPECT_EQ(controller.plan(), std::nullopt);
    EXPECT_EQ(controller.result(), std::nullopt);
    // An inspection is still available after the failure, so the state of the folder can be shown
    // next to the error message.
    ASSERT_TRUE(controller.inspection().has_value());
    // Repeats the same digest. The failed attempt already dropped the plan, so the counter must
    // stay at 1.
    controller.approve(digest);
    ASSERT_TRUE(settlePolicy(controller));
    EXPECT_EQ(applies, 1);
}

// Another holder's exclusive lock on the containing folder makes the contract unreadable.
TEST_F(PolicyInitializationTest, LockedFolderIsUnreadable) {
    const fs::path root = freshRoot("locked");
    // The lock is taken on the containing folder, not on the product folder, which doesn't exist
    // here. O_DIRECTORY makes the open fail if the path is anything but a directory.
    const int held = ::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A lock on an open file description of its own, as another process's would be.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    PolicyController controller(root);
    controller.refresh();
    ASSERT_TRUE(settlePolicy(controller));
    EXPECT_EQ(controller.message(), PolicyController::unreadableMessage);
    EXPECT_EQ(controller.inspection(), std::nullopt);
    ::flock(held, LOCK_UN);
    (void)::close(held);
    // The same controller recovers once the lock is released: a new refresh clears the unreadable
    // message and fills the inspection, so the failure isn't remembered.
    controller.refresh();
    ASSERT_TRUE(settlePolicy(controller));
    EXPECT_EQ(controller.message(), std::nullopt);
    EXPECT_TRUE(controller.inspection().has_value());
}

// While a call is out every operation returns at once and changes nothing.
TEST_F(PolicyInitializationTest, BusyIgnoresEverything) {
    const fs::path root = freshRoot("busy");
    // The gate keeps the preview unfinished until the test releases it, which makes the busy state
    // certain instead of a matter of timing. It is a shared future so that the lambda can be
    // copied and can wait more than once.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    PolicyController controller(root, [gate](const fs::path& at, const std::string& mode) {
        gate.wait();
        return CP::prepareBundled(at, mode);
    });
    controller.preview("connected");
    // The calls below prove something only while the preview is held at the gate, so the test
    // stops here if it is not.
    ASSERT_TRUE(controller.busy());
    controller.refresh();
    // Asks for a different declaration than the preview under way. Had it been accepted or queued,
    // the plan's mode at the end would be "keep_detached" instead of "connected".
    controller.preview("keep_detached");
    controller.cancel();
    controller.approve("x");
    EXPECT_EQ(controller.message(), std::nullopt);
    release.set_value();
    ASSERT_TRUE(settlePolicy(controller));
    ASSERT_TRUE(controller.plan().has_value());
    EXPECT_EQ(controller.plan()->mode, "connected");
}

// On a fresh private folder the self-test passes with its thirteen keys.
TEST_F(PolicyInitializationTest, ExercisePasses) {
    const fs::path root = freshRoot("exercise");
    PolicyController controller(root);
    // Stays empty until the callback delivers an outcome, which then holds either the report or an
    // error.
    std::optional<Outcome<nlohmann::json>> outcome;
    StudioPolicyInitializationFixture::exercise(controller, root.parent_path(),
                                                [&](Outcome<nlohmann::json> landed) { outcome = std::move(landed); });
    // Waits for the callback rather than for the controller to go idle, since the report is what
    // the checks need.
    ASSERT_TRUE(test::settleUntil([&] { return outcome.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(outcome->value) << StudioPolicyInitializationFixture::describe(outcome->error);
    const auto* report = &*outcome->value;
    EXPECT_EQ(report->size(), 13u);
    EXPECT_EQ((*report)["status"], "pass_fixture_exercise");
    // Ties the report to the disk: the digest it names must be the one the controller's inspection
    // found in the contract.
    EXPECT_EQ((*report)["plan_sha256"], *controller.inspection()->claimedPlanSHA256);
    // Masking keeps just the permission bits, and the equality demands 0700: full access for the
    // owner and none for group or others.
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::mask, fs::perms::owner_all);
}

// The panel: before a refresh only its fixed lines; an absent contract offers the picker; the
// chosen declaration is the plan's; an approval shows its read-back; busy disables everything.
TEST_F(PolicyInitializationTest, PanelFollowsController) {
    const fs::path root = freshRoot("panel");
    // The gate holds back only the prepare step. The refresh below settles while it is still
    // closed; the preview then waits, so the disabled panel can be observed.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    PolicyController controller(root, [gate](const fs::path& at, const std::string& mode) {
        gate.wait();
        return CP::prepareBundled(at, mode);
    });
    StudioPolicyInitializationPanel panel(controller, "connected");
    // The whole list is compared, so an extra visible line or button would fail as well. The
    // refresh identifier stands last because buttons follow labels, and it is the one button
    // offered before the first refresh.
    EXPECT_EQ(visiblePolicyTexts(panel),
              (QStringList{"Tavrix 운영 계약", "계약 상태 미확인", QString::fromStdString(root.string()),
                           "계약·출처 해시 일치는 과거 승인이나 호스트 수신의 증거가 아닙니다.",
                           StudioPolicyInitializationPanel::refreshIdentifier}));

    controller.refresh();
    ASSERT_TRUE(settlePolicy(controller));
    auto* status = panel.findChild<QLabel*>(StudioPolicyInitializationPanel::statusIdentifier);
    EXPECT_EQ(status->text(), "운영 계약 없음 · 초기화 계획 확인 가능");
    auto* picker = panel.findChild<QComboBox*>(StudioPolicyInitializationPanel::modeIdentifier);
    // The panel is never shown in this test, so visibility is asked relative to the panel;
    // isVisible() would be false throughout.
    ASSERT_TRUE(picker->isVisibleTo(&panel));
    // The picker starts on the "connected" mode given to the panel's constructor, seen here by its
    // caption.
    EXPECT_EQ(picker->currentText(), "연결 선택");
    auto* preview = panel.findChild<QPushButton*>(StudioPolicyInitializationPanel::previewIdentifier);
    ASSERT_TRUE(preview->isVisibleTo(&panel));

    // Moves away from the initial choice, so that "keep_detached" in the plan below can only come
    // from the picker and not from the constructor's value.
    picker->setCurrentIndex(picker->findText("연결 해제 유지"));
    preview->click();
    EXPECT_TRUE(controller.busy());
    EXPECT_FALSE(panel.isEnabled());
    // Once set, the gate stays open, so a later prepare would pass through without waiting.
    release.set_value();
    ASSERT_TRUE(settlePolicy(controller));
    EXPECT_TRUE(panel.isEnabled());
    ASSERT_TRUE(controller.plan().has_value());
    EXPECT_EQ(controller.plan()->mode, "keep_detached");
    // With a plan on show the picker is hidden, so the declaration can't be changed beneath a
    // digest that is awaiting approval.
    EXPECT_FALSE(picker->isVisibleTo(&panel));
    EXPECT_TRUE(visiblePolicyTexts(panel).contains("승인할 계획 SHA-256: " +
                                                   QString::fromStdString(controller.plan()->digest)));

    auto* approve = panel.findChild<QPushButton*>(StudioPolicyInitializationPanel::approveIdentifier);
    ASSERT_NE(approve, nullptr);
    EXPECT_TRUE(approve->isEnabled());
    EXPECT_TRUE(approve->isVisibleTo(&panel));
    approve->click();
    ASSERT_TRUE(settlePolicy(controller));
    // If there is no result, the controller's message is printed to say why the apply failed.
    ASSERT_TRUE(controller.result().has_value()) << controller.message().value_or("");
    EXPECT_TRUE(visiblePolicyTexts(panel).contains("이번 적용의 다시 읽기: 확인됨"));
    EXPECT_TRUE(visiblePolicyTexts(panel).contains("현재 문맥 연결 선언: keep_detached"));
    EXPECT_EQ(status->text(), "계약·출처 해시 일치 · 과거 완료 미확인");
    // A valid contract is now in place, so the panel no longer offers a preview. The button is
    // still found in the tree, merely hidden.
    EXPECT_FALSE(
        panel.findChild<QPushButton*>(StudioPolicyInitializationPanel::previewIdentifier)->isVisibleTo(&panel));
}

} // namespace
} // namespace tavrix::StudioPolicyInitializationTests
