#include "app/base/TavrixUserDefaults.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"
#include "app/studio/conversation/StudioExecutionApprovalView.hpp"
#include "app/support/RecordingConversationModel.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::StudioStoreConversationModelTests {
namespace {

class StudioStoreConversationModelTest : public test::SandboxTest {
  protected:
    std::unique_ptr<TavrixStudioStore> makeStore() {
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false);
    }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// The store's pending approval (its id, request text, scope, stage flag and skill), notice, busy
// flag and attached skill reach the views, with a change signal for each; approve, cancel,
// detach and submit go to the store.
TEST_F(StudioStoreConversationModelTest, ReadsTheStoreAndActsThroughIt) {
    auto store = makeStore();
    StudioStoreConversationModel model(*store, {});
    QSignalSpy changed(&model, &StudioConversationModel::changed);
    EXPECT_FALSE(model.pendingExecutionApproval());

    const auto scope = test::sampleApproval("unused", "abc", "abc").scope;
    TavrixStudioStore::StudioExecutionApproval pending{"task-1", "prompt", "codex", scope};
    pending.id = "ap-7";
    pending.requestText = "abc";
    pending.hasPriorStages = true;
    pending.skillSelection = test::sampleSkill();
    store->execution().setPendingExecutionApproval(pending);
    const auto approval = model.pendingExecutionApproval();
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->id, "ap-7");
    EXPECT_EQ(approval->requestText, "abc");
    EXPECT_EQ(approval->scope, scope);
    EXPECT_TRUE(approval->hasPriorStages);
    EXPECT_EQ(approval->skillSelection, test::sampleSkill());
    // An id that is not the pending one is refused by the store.
    EXPECT_FALSE(model.approvePendingExecutionApproval("other"));
    EXPECT_TRUE(store->execution().pendingExecutionApproval());

    store->setExecutionNotice("N");
    store->execution().setExecuting(true);
    EXPECT_EQ(model.executionNotice(), std::optional<std::string>("N"));
    EXPECT_TRUE(model.isExecuting());
    EXPECT_GE(changed.count(), 3);
    // Busy: the store refuses a prompt.
    EXPECT_FALSE(model.submitPrompt("hello"));

    StudioExecutionApprovalView view(model);
    EXPECT_TRUE(view.isPresent());
    model.cancelPendingExecutionApproval();
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    EXPECT_FALSE(view.isPresent());
    store->execution().setExecuting(false);

    // An approval without a bound scope has nothing to show.
    store->execution().setPendingExecutionApproval(
        TavrixStudioStore::StudioExecutionApproval{"task-2", "abc", "codex", std::nullopt});
    EXPECT_FALSE(model.pendingExecutionApproval());
    store->execution().cancelPendingExecutionApproval();

    // The attached skill is the store's, and detaching goes through it.
    const int before = changed.count();
    store->conversations().setSelectedSkillBinding(test::sampleSkill());
    EXPECT_GT(changed.count(), before);
    EXPECT_EQ(model.selectedSkillBinding(), test::sampleSkill());
    EXPECT_TRUE(model.clearSelectedSkill());
    EXPECT_FALSE(store->conversations().selectedSkillBinding());
    EXPECT_FALSE(model.selectedSkillBinding());
}

// The check-in summary and the toast come from the owner's hooks; without them the toast does
// nothing and the check-in summary is the store's.
TEST_F(StudioStoreConversationModelTest, CheckinAndToastComeFromHooks) {
    auto store = makeStore();
    StudioStoreConversationModel bare(*store, {});
    EXPECT_FALSE(bare.checkinAlertSummary());
    bare.setActiveToastMessage("t");
    bare.refreshLiveCheckinSummary();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->checkinAlertSummary());
    ASSERT_TRUE(bare.checkinAlertSummary());
    EXPECT_EQ(bare.checkinAlertSummary()->pid, store->checkinAlertSummary()->pid);
    EXPECT_EQ(bare.checkinAlertSummary()->services.size(), store->checkinAlertSummary()->services.size());

    std::vector<std::string> calls;
    StudioStoreConversationModel::Hooks hooks;
    hooks.checkinAlertSummary = [] { return std::optional(StudioConversationModel::CheckinSummary{42, "u", "b", {}}); };
    hooks.setActiveToastMessage = [&](std::optional<std::string> message) { calls.push_back("toast " + *message); };
    hooks.refreshLiveCheckinSummary = [&] { calls.push_back("refresh"); };
    StudioStoreConversationModel model(*store, hooks);
    EXPECT_EQ(model.checkinAlertSummary()->pid, 42);
    model.setActiveToastMessage("t");
    model.refreshLiveCheckinSummary();
    EXPECT_EQ(calls, (std::vector<std::string>{"toast t", "refresh"}));
    QSignalSpy changed(&model, &StudioConversationModel::changed);
    model.notifyChanged();
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace tavrix::StudioStoreConversationModelTests
