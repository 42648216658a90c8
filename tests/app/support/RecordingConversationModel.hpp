/*
 * Stands in for the conversation model in tests: the getters return public fields as the test set
 * them, and the operations pass through record(), which logs the call and then runs the reaction.
 * Assigning a field emits nothing, so a test calls publish() once its values are in place.
 */
#pragma once
// A conversation model that holds plain values and records every operation asked of it, in
// order, as "name" or "name(argument)". Operations change nothing unless a test sets a reaction.

#include "app/studio/conversation/StudioConversationModel.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::test {

class RecordingConversationModel final : public StudioConversationModel {
  public:
    std::optional<Approval> approval;
    std::optional<std::string> notice;
    std::optional<NativeSkillCatalog::Selection> skill;
    bool executing = false;
    std::optional<CheckinSummary> summary;
    std::optional<std::string> toast;
    std::vector<std::string> calls;
    // Runs after an operation was recorded (for a model that reacts like the store).
    std::function<void(const std::string&)> reaction;

    // Tells the views that values changed.
    void publish() { Q_EMIT changed(); }

    [[nodiscard]] std::optional<Approval> pendingExecutionApproval() const override { return approval; }
    [[nodiscard]] std::optional<std::string> executionNotice() const override { return notice; }
    [[nodiscard]] std::optional<NativeSkillCatalog::Selection> selectedSkillBinding() const override { return skill; }
    [[nodiscard]] bool isExecuting() const override { return executing; }
    [[nodiscard]] std::optional<CheckinSummary> checkinAlertSummary() const override { return summary; }

    // Returns false and leaves `approval` set, so the caller sees an approval that did not go
    // through; a reaction can clear the field first.
    bool approvePendingExecutionApproval(const std::string& approvalID) override {
        record("approvePendingExecutionApproval(" + approvalID + ")");
        return false;
    }
    void cancelPendingExecutionApproval() override { record("cancelPendingExecutionApproval"); }
    bool clearSelectedSkill() override {
        record("clearSelectedSkill");
        return true;
    }
    void setActiveToastMessage(std::optional<std::string> message) override {
        // Stored before recording, so a reaction already sees the new toast. A missing message and
        // an empty one are both logged as "activeToastMessage()"; only `toast` tells them apart.
        toast = message;
        record("activeToastMessage(" + message.value_or("") + ")");
    }
    void refreshLiveCheckinSummary() override { record("refreshLiveCheckinSummary"); }
    bool submitPrompt(const std::string& prompt) override {
        record("submitPrompt(" + prompt + ")");
        return true;
    }

  private:
    // The call is logged before the reaction runs, so operations the reaction triggers appear
    // after it in `calls`. The check is needed because calling an empty std::function throws.
    void record(const std::string& call) {
        calls.push_back(call);
        if (reaction) reaction(call);
    }
};

// An approval of `input` whose scope was bound to `boundInput`.
inline StudioConversationModel::Approval sampleApproval(const std::string& id, const std::string& input,
                                                        const std::string& boundInput) {
    StudioConversationModel::Approval approval;
    approval.id = id;
    approval.requestText = input;
    approval.scope.schema = std::string(NativeTaskExecutionApprovalScope::schemaValue);
    approval.scope.taskID = "task-1";
    approval.scope.provider = NativeTaskExecutionProvider::codex;
    approval.scope.timeoutSeconds = 3600;
    // The hash comes from `boundInput`, not from requestText. Equal arguments give a scope that
    // matches its request; "a" with "b" gives one whose hash belongs to other text.
    approval.scope.inputSHA256 = sha256Hex(std::string_view(boundInput));
    return approval;
}

// Only the folder and kind vary: the id, the name and the 64-character last argument are fixed and
// not computed from the folder, so samples for two folders still share them.
inline NativeSkillCatalog::Selection sampleSkill(const std::string& folderURL = "file:///home/user/skills/writer/",
                                                 NativeSkillCatalog::Kind kind = NativeSkillCatalog::Kind::owned) {
    return NativeSkillCatalog::Selection("skill-id-1", "writer", folderURL, kind, std::string(64, 'a'));
}

} // namespace tavrix::test
