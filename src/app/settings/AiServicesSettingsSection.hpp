#pragma once
// The settings window's AI services page: the Claude Code and Codex models as editable lists over
// the hub's model lists and the Gemini CLI authentication type as a field, each written by its own
// "저장" ("settings.aiServices.saveClaudeModel", "…saveGeminiAuthType", "…saveChatGptModel"),
// enabled while the control shows a value that differs from what the tool's file holds, with the
// tool's feedback line below it (under Claude Code's also claudePlanModeNote, what the Studio's
// plan-mode runs make of the short names); then the privacy page (PrivacySettingsView) and a button that asks
// for the raw file page ("settings.aiServices.openPhysicalFiles", physicalFilesRequested). A
// value typed and not saved stays over a load or a failed save. GUI thread only.

#include "app/settings/SettingsSection.hpp"

#include <functional>
#include <vector>

namespace tavrix {

class AiServicesSettingsSection : public SettingsSection {
    Q_OBJECT
  public:
    static constexpr const char* openPhysicalFilesIdentifier = "settings.aiServices.openPhysicalFiles";
    // Under the Claude Code model ("settings.aiServices.claudePlanModeNote").
    static constexpr const char* claudePlanModeNote =
        "Studio의 Claude Code 실행은 계획 모드(--permission-mode plan)입니다. 계획 모드에서 Claude Code는 haiku "
        "대신 sonnet을, opusplan 대신 opus를 씁니다. sonnet, opus와 전체 모델 이름(예: "
        "claude-3-5-haiku-20241022)은 그대로 씁니다.";

    explicit AiServicesSettingsSection(Hub& hub, QWidget* parent = nullptr);

    [[nodiscard]] bool hasUnsavedChanges() const override;
    // Saves each tool whose control differs from what is stored.
    void saveChanges() override;
    void discardChanges() override;
    void refreshSaveButtons() override;

  Q_SIGNALS:
    // The raw file page's button was pressed.
    void physicalFilesRequested();

  private:
    // One tool's value: what the control shows, what is stored, its save and its put-back.
    struct ToolEdit {
        std::function<QString()> shown;
        std::function<QString()> stored;
        std::function<void()> save;
        std::function<void()> discard;
        QPushButton* button = nullptr;
    };
    std::vector<ToolEdit> toolEdits_;
};

} // namespace tavrix
