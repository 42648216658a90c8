#pragma once
// The window-modal dialog in which a person chooses the skill source for one role of the plan
// draft. It shows the skill vault in its role-selection mode over a vault model of its own, made
// on first display from the Studio store's agent skill sources, and hands the chosen skill back
// unchanged. It never changes the draft itself.
//
// GUI thread only. "취소" and Escape call the cancel callback; hiding the dialog, by any path,
// stops a vault load still running.

#include "app/archive/SkillVaultStore.hpp"
#include "app/archive/StudioSkillVaultView.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>

namespace tavrix {

class TavrixStudioStore;

class StudioAgentSkillVaultPicker : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "agent-workflow.skill-picker";
    static constexpr const char* cancelIdentifier = "agent-workflow.skill-picker-cancel";
    static constexpr const char* titleSuffix = " 역할에 넣을 원문 선택";
    static constexpr const char* noteText =
        "출처를 선택하면 초안 편집기로 돌아가 읽을 문서를 확인합니다. 아직 초안을 바꾸거나 실행하지 않습니다.";

    using OnSelect = std::function<void(const NativeSkillCatalog::Selection&)>;
    using OnCancel = std::function<void()>;

    // No loader: the vault's own.
    StudioAgentSkillVaultPicker(TavrixStudioStore& store, std::string roleID, OnSelect onSelect, OnCancel onCancel,
                                QWidget* parent = nullptr, SkillVaultStore::Loader loader = nullptr);

    // None before the first display.
    [[nodiscard]] SkillVaultStore* vault() const { return vault_; }
    [[nodiscard]] StudioSkillVaultView* vaultView() const { return vaultView_; }
    [[nodiscard]] const std::string& roleID() const { return roleID_; }

    // What the vault view calls with a checked choice.
    void choose(const NativeSkillCatalog::Selection& selection);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;

  private:
    QPointer<TavrixStudioStore> store_;
    std::string roleID_;
    OnSelect onSelect_;
    OnCancel onCancel_;
    SkillVaultStore::Loader loader_;
    QPointer<SkillVaultStore> vault_;
    QPointer<StudioSkillVaultView> vaultView_;
};

} // namespace tavrix
