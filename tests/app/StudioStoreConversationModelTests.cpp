/*
 * Checks a conversation model that sits between a studio store and the views. One test writes to
 * the store and reads the values back through the model, then cancels through the model and looks
 * at both the store and a view. The other compares a model with no hooks against one whose hooks
 * return fixed samples or log their calls. Each test builds its own store in the sandbox and
 * passes it to the model by reference, so the store is declared first and outlives the model.
 */
#include "studio/StudioConversationModel.hpp"

#include "RecordingConversationModel.hpp"
#include "shell/TavrixUserDefaults.hpp"
#include "studio/StudioExecutionApprovalView.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace tavrix {
namespace {

class StudioStoreConversationModelTest : public test::SandboxTest {
  protected:
    std::unique_ptr<TavrixStudioStore> makeStore() {
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false);
    }

    // A fixture member, so it outlives the stores that the test bodies hold as locals.
    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// The store's pending approval, notice and busy flag reach the views, with a change signal for
// each; cancel goes to the store, which drops the approval.
TEST_F(StudioStoreConversationModelTest, ReadsTheStoreAndCancelsThroughIt) {
    auto store = makeStore();
    StudioStoreConversationModel model(*store, {});
    QSignalSpy changed(&model, &StudioConversationModel::changed);
    EXPECT_FALSE(model.pendingExecutionApproval());

    // Only the scope of the sample is kept; its id is thrown away, and the approval set next
    // carries "task-1" instead.
    const auto scope = test::sampleApproval("unused", "abc", "abc").scope;
    store->setPendingExecutionApproval(TavrixStudioStore::StudioExecutionApproval{"task-1", "abc", "codex", scope});
    const auto approval = model.pendingExecutionApproval();
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->id, "task-1");
    EXPECT_EQ(approval->requestText, "abc");
    EXPECT_EQ(approval->scope, scope);
    EXPECT_FALSE(approval->hasPriorStages);
    EXPECT_FALSE(approval->skillSelection);

    store->setExecutionNotice("N");
    store->setExecuting(true);
    EXPECT_EQ(model.executionNotice(), std::optional<std::string>("N"));
    EXPECT_TRUE(model.isExecuting());
    // Approval, notice and busy flag make three changes since the spy was attached, so three
    // signals are the minimum; extra ones are tolerated.
    EXPECT_GE(changed.count(), 3);

    // Built while the approval is already pending, so the first check covers the initial read. The
    // same view must then turn absent after the cancel, without being rebuilt.
    StudioExecutionApprovalView view(model);
    EXPECT_TRUE(view.isPresent());
    model.cancelPendingExecutionApproval();
    EXPECT_FALSE(store->pendingExecutionApproval());
    EXPECT_FALSE(view.isPresent());

    // An approval without a bound scope has nothing to show.
    store->setPendingExecutionApproval(TavrixStudioStore::StudioExecutionApproval{"task-2", "abc", "codex", std::nullopt});
    EXPECT_FALSE(model.pendingExecutionApproval());
}

// What the store does not carry comes from the owner's hooks; without them nothing is read and
// every operation does nothing and reports false.
TEST_F(StudioStoreConversationModelTest, MissingOperationsComeFromHooks) {
    auto store = makeStore();
    StudioStoreConversationModel bare(*store, {});
    EXPECT_FALSE(bare.selectedSkillBinding());
    EXPECT_FALSE(bare.checkinAlertSummary());
    EXPECT_FALSE(bare.approvePendingExecutionApproval("ap1"));
    EXPECT_FALSE(bare.clearSelectedSkill());
    EXPECT_FALSE(bare.submitPrompt("/local-status"));
    // These two calls return nothing to check; the test only requires that they come back normally
    // with no hook set.
    bare.setActiveToastMessage("t");
    bare.refreshLiveCheckinSummary();

    std::vector<std::string> calls;
    StudioStoreConversationModel::Hooks hooks;
    // Nothing in this test gives the store an approval, so "ap1" below can only come from this
    // hook.
    hooks.pendingExecutionApproval = [](const TavrixStudioStore&) {
        return std::optional(test::sampleApproval("ap1", "abc", "abc"));
    };
    hooks.selectedSkillBinding = [] { return std::optional(test::sampleSkill()); };
    hooks.checkinAlertSummary = [] { return std::optional(StudioConversationModel::CheckinSummary{42, "u", "b", {}}); };
    hooks.approvePendingExecutionApproval = [&](const std::string& id) {
        calls.push_back("approve " + id);
        return true;
    };
    hooks.clearSelectedSkill = [&] {
        calls.push_back("clear");
        return true;
    };
    // Dereferences the message unchecked, so this hook may only be called with a value, as it is
    // with "t" below.
    hooks.setActiveToastMessage = [&](std::optional<std::string> message) { calls.push_back("toast " + *message); };
    hooks.refreshLiveCheckinSummary = [&] { calls.push_back("refresh"); };
    hooks.submitPrompt = [&](const std::string& prompt) {
        calls.push_back("submit " + prompt);
        return true;
    };
    StudioStoreConversationModel model(*store, hooks);
    EXPECT_EQ(model.pendingExecutionApproval()->id, "ap1");
    EXPECT_EQ(model.selectedSkillBinding(), test::sampleSkill());
    EXPECT_EQ(model.checkinAlertSummary()->pid, 42);
    EXPECT_TRUE(model.approvePendingExecutionApproval("ap1"));
    EXPECT_TRUE(model.clearSelectedSkill());
    model.setActiveToastMessage("t");
    model.refreshLiveCheckinSummary();
    EXPECT_TRUE(model.submitPrompt("/local-status"));
    // Comparing the whole list proves the order, the forwarded arguments and that each logging
    // hook ran exactly once.
    EXPECT_EQ(calls, (std::vector<std::string>{"approve ap1", "clear", "toast t", "refresh", "submit /local-status"}));
    // Attached after the calls above, so the count of 1 belongs to notifyChanged alone.
    QSignalSpy changed(&model, &StudioConversationModel::changed);
    model.notifyChanged();
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace tavrix
