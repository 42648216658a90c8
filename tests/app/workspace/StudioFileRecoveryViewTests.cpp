// The file recovery form: what it shows in each state of its model, what it enables, and the
// approval button's frame.
#include "app/support/StudioStoreSettle.hpp"
#include "app/workspace/StudioFileRecoveryView.hpp"
#include "support/RecoveryCheckout.hpp"
#include "support/TestSandbox.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tavrix::StudioFileRecoveryViewTests {
namespace {

namespace fs = std::filesystem;

// False means the model was still busy after 60 seconds. The extra pass of the event loop lets
// events queued by the last change run before a test reads the widgets.
bool settleRecoveryView(const StudioFileRecoveryModel& model) {
    if (!test::settleUntil([&] { return !(model.busy()); }, std::chrono::seconds(60))) return false;
    QCoreApplication::processEvents();
    return true;
}

// Looks a widget up by the object name the form gives it: "digest" finds
// "tavrix.permissions.recovery.digest". The result is null when no child of type W has that name,
// and the tests use it unchecked, so these short names and the form's object names must change
// together.
template <class W>
W* recoveryChild(const QWidget& view, const char* name) {
    return view.findChild<W*>(QStringLiteral("tavrix.permissions.recovery.") + QLatin1String(name));
}

class RecoveryViewTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // Canonical, so that no symbolic link in the sandbox's own path ends up in the paths typed
        // into the form.
        base = fs::canonical(sandbox.work());
        checkout.emplace(base);
        workspace = base / "ws";
        replacement = base / "replacement.py";
        test::writeFile(workspace / "src" / "a.py", "old = 1\n");
        test::writeFile(replacement, "new = 2\n");
        model = new StudioFileRecoveryModel(std::make_shared<StudioFileRecoveryService>(checkout->root()));
        // Every frame the form reports is kept in order; the tests compare the last one, since
        // layout may report others on the way.
        view = std::make_unique<StudioFileRecoveryView>(model, [this](const QRect& frame) { frames.push_back(frame); });
        // From here the view deletes the model, so the fixture's raw pointer is valid only as long
        // as the view.
        model->setParent(view.get());
        view->resize(900, 700);
        // The window has to be shown: isVisible() is false for any child of a hidden window, and
        // shown() relies on it.
        view->show();
        QCoreApplication::processEvents();
    }
    // Goes through the widgets, so the path from field to model is tested too. Typing adds to what
    // a field holds, so call it once, on empty fields. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void typeAndPlan() {
        QTest::keyClicks(recoveryChild<QLineEdit>(*view, "workspace"), QString::fromStdString(workspace.native()));
        QTest::keyClicks(recoveryChild<QLineEdit>(*view, "target"), QStringLiteral("src/a.py"));
        QTest::keyClicks(recoveryChild<QLineEdit>(*view, "replacement"), QString::fromStdString(replacement.native()));
        QTest::mouseClick(recoveryChild<QPushButton>(*view, "prepare"), Qt::LeftButton);
        ASSERT_TRUE(settleRecoveryView(*model));
        ASSERT_TRUE(model->proposal());
        // The plan block has just appeared; this pass lets the layout place the approval button
        // before its frame is compared.
        QCoreApplication::processEvents();
    }
    bool shown(const char* name) const { return recoveryChild<QWidget>(*view, name)->isVisible(); }
    // The button's rectangle in the view's coordinates, as the callback reports it: a button at
    // (10, 5) in a block at (0, 300) gives (10, 305) with the button's own size.
    QRect approveFrame() const {
        const auto* button = recoveryChild<QPushButton>(*view, "approve");
        return QRect(button->mapTo(view.get(), QPoint(0, 0)), button->size());
    }

    fs::path base;
    std::optional<test::RecoveryCheckout> checkout;
    fs::path workspace;
    fs::path replacement;
    std::vector<QRect> frames;
    StudioFileRecoveryModel* model = nullptr;
    // Declared last and so destroyed first: the callback writes to `frames`, which must outlive
    // the view.
    std::unique_ptr<StudioFileRecoveryView> view;
};

// A fresh form: empty fields, no plan, no last attempt, the opening message.
TEST_F(RecoveryViewTest, FreshForm) {
    EXPECT_EQ(view->title(), QString::fromUtf8("기존 소스 파일 복구"));
    for (const char* name : {"workspace", "target", "replacement"}) {
        EXPECT_TRUE(recoveryChild<QLineEdit>(*view, name)->text().isEmpty()) << name;
    }
    EXPECT_EQ(recoveryChild<QLineEdit>(*view, "target")->placeholderText(),
              QString::fromUtf8("대상 상대 경로 (예: src/module.py)"));
    EXPECT_FALSE(shown("plan"));
    EXPECT_FALSE(shown("attempted"));
    EXPECT_FALSE(shown("progress"));
    EXPECT_EQ(recoveryChild<QLabel>(*view, "status")->text(),
              QString::fromUtf8("대상은 작업 폴더 안의 기존 소스 파일 한 개입니다."));
    // No frame is reported, not even an empty one, until a plan has been shown.
    EXPECT_TRUE(frames.empty());
}

// The plan block with its digests; approval only with the statement; the frame follows the
// button; a path edit removes the block and the statement.
TEST_F(RecoveryViewTest, PlanBlockAndApprovalGate) {
    typeAndPlan();
    const auto& proposal = *model->proposal();
    EXPECT_TRUE(shown("plan"));
    EXPECT_EQ(recoveryChild<QLabel>(*view, "digest")->text(),
              QString::fromUtf8("승인할 계획: ") + QString::fromStdString(proposal.planDigest));
    EXPECT_EQ(recoveryChild<QLabel>(*view, "status")->text(),
              QString::fromUtf8("계획만 만들었습니다. 아직 파일을 변경하지 않았습니다."));
    auto* approve = recoveryChild<QPushButton>(*view, "approve");
    auto* toggle = recoveryChild<QCheckBox>(*view, "writersStopped");
    EXPECT_FALSE(approve->isEnabled());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), approveFrame());
    // Equality alone would also hold for two empty rectangles.
    EXPECT_FALSE(frames.back().isEmpty());

    toggle->click();
    EXPECT_TRUE(model->writersStopped());
    EXPECT_TRUE(approve->isEnabled());

    // One Backspace turns "src/a.py" into "src/a.p", which is enough of an edit to make the plan
    // stale.
    QTest::keyClick(recoveryChild<QLineEdit>(*view, "target"), Qt::Key_Backspace);
    EXPECT_FALSE(shown("plan"));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(model->writersStopped());
    // An empty rectangle tells the callback's owner that there is no approval button now.
    EXPECT_EQ(frames.back(), QRect());
}

// Cancel removes the plan and says so; approval moves the plan to the last-attempt block,
// turns the statement off and, while it runs, disables every field and button.
TEST_F(RecoveryViewTest, CancelApproveAndBusy) {
    typeAndPlan();
    QTest::mouseClick(recoveryChild<QPushButton>(*view, "cancel"), Qt::LeftButton);
    EXPECT_FALSE(shown("plan"));
    EXPECT_EQ(recoveryChild<QLabel>(*view, "status")->text(),
              QString::fromUtf8("미실행 계획을 취소했습니다. 이전 실행 기록은 삭제하지 않습니다."));

    // Cancelling kept the three paths, so a new plan needs no retyping. The checks below come
    // before settling, while the call is still out.
    QTest::mouseClick(recoveryChild<QPushButton>(*view, "prepare"), Qt::LeftButton);
    EXPECT_TRUE(shown("progress"));
    for (const char* name : {"workspace", "target", "replacement", "prepare"}) {
        EXPECT_FALSE(recoveryChild<QWidget>(*view, name)->isEnabled()) << name;
    }
    ASSERT_TRUE(settleRecoveryView(*model));
    ASSERT_TRUE(model->proposal());
    // Copied now, because approval empties the model's proposal.
    const std::string digest = model->proposal()->planDigest;
    // Without the statement the approval button is disabled and the click below would do nothing.
    recoveryChild<QCheckBox>(*view, "writersStopped")->click();
    QTest::mouseClick(recoveryChild<QPushButton>(*view, "approve"), Qt::LeftButton);
    EXPECT_FALSE(shown("plan"));
    EXPECT_TRUE(shown("attempted"));
    EXPECT_TRUE(shown("progress"));
    EXPECT_FALSE(recoveryChild<QWidget>(*view, "inspect")->isEnabled());
    EXPECT_FALSE(recoveryChild<QCheckBox>(*view, "writersStopped")->isChecked());
    EXPECT_EQ(recoveryChild<QLabel>(*view, "attemptedDigest")->text(),
              QString::fromUtf8("최근 시도 계획: ") + QString::fromStdString(digest));
    ASSERT_TRUE(settleRecoveryView(*model));
    EXPECT_FALSE(shown("progress"));
    EXPECT_EQ(recoveryChild<QLabel>(*view, "status")->text(),
              QString::fromUtf8("파일 교체와 현재 내용 재확인을 마쳤습니다. 원본 백업은 보존했습니다."));
    EXPECT_EQ(frames.back(), QRect());

    // Observing again only compares: the target already holds "new = 2", so it matches, and the
    // last attempt stays on show.
    QTest::mouseClick(recoveryChild<QPushButton>(*view, "inspect"), Qt::LeftButton);
    ASSERT_TRUE(settleRecoveryView(*model));
    EXPECT_TRUE(shown("attempted"));
    EXPECT_EQ(recoveryChild<QLabel>(*view, "status")->text(),
              QString::fromUtf8(
                  "현재 내용과 모드가 기대값과 같습니다. 이전 실패를 성공으로 바꾸거나 재실행을 승인하지 않습니다."));
}

// Without a model the form makes its own, and without a checkout the plan fails with its message.
TEST_F(RecoveryViewTest, OwnModelWithoutCheckout) {
    // This form is never shown, so only its label text is checked, not visibility. Passing `own`
    // to the lookup keeps it apart from the fixture's view, which has children of the same names.
    StudioFileRecoveryView own;
    ASSERT_NE(own.model(), nullptr);
    own.model()->setWorkspace(QString::fromStdString(workspace.native()));
    own.model()->setTarget(QStringLiteral("src/a.py"));
    own.model()->setReplacement(QString::fromStdString(replacement.native()));
    own.model()->prepare();
    ASSERT_TRUE(settleRecoveryView(*own.model()));
    EXPECT_EQ(recoveryChild<QLabel>(own, "status")->text(),
              QString::fromUtf8("계획을 만들지 못했습니다. 경로·파일 형식·번들 실행기를 확인하세요."));
}

} // namespace
} // namespace tavrix::StudioFileRecoveryViewTests
