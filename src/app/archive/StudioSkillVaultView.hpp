#pragma once
// The skill vault page: the skills of a SkillVaultStore listed, searched and filtered on the
// left, the selected skill's SKILL.md on the right. Attach mode (no role callback) attaches the
// skill to the Studio's next prompt and copies its SKILL.md; role-selection mode (the agent
// workflow's skill picker) hands the checked skill to the callback. A hand-over is checked when
// the button is pressed and again in a later queued call tied to the press by a UUID; it is
// dropped when the page left the screen or the Studio's conversation changed in between. Every
// control carries its identifier as objectName and accessible name.

#include "app/archive/SkillVaultStore.hpp"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QScrollArea;
class QVBoxLayout;

namespace tavrix {

class ArchiveListModel;
struct ArchiveListRow;

class StudioPlainButton;
class StudioDetailHeaderView;
class StudioSearchFilterBar;
class TavrixStudioStore;

class StudioSkillVaultView : public QWidget {
    Q_OBJECT
  public:
    using RoleCallback = std::function<void(const NativeSkillCatalog::Selection&)>;

    static constexpr const char* identifier = "tavrix.skill-vault";
    static constexpr const char* statusIdentifier = "tavrix.skill-vault.status";
    static constexpr const char* readIssuesIdentifier = "tavrix.skill-vault.read-issues";
    static constexpr const char* rowIdentifierPrefix = "tavrix.skill-vault.row.";
    static constexpr const char* emptyStateIdentifier = "tavrix.skill-vault.empty-state";
    static constexpr const char* roleSourceIdentifier = "tavrix.skill-vault.role-source";
    static constexpr const char* selectForRoleIdentifier = "tavrix.skill-vault.select-for-role";
    static constexpr const char* attachIdentifier = "tavrix.skill-vault.attach";
    static constexpr const char* listIdentifier = "tavrix.skill-vault.list";
    static constexpr const char* countIdentifier = "tavrix.skill-vault.count";
    static constexpr const char* reloadIdentifier = "tavrix.skill-vault.reload";
    static constexpr const char* noticeIdentifier = "tavrix.skill-vault.copied-notice";
    static constexpr const char* noticeCloseIdentifier = "tavrix.skill-vault.copied-notice.close";
    static constexpr const char* markdownIdentifier = "tavrix.skill-vault.markdown";
    static constexpr const char* pluginIdentifier = "tavrix.skill-vault.plugin";
    static constexpr const char* roleConversationChangedStatus =
        "대화가 바뀌어 원문을 전달하지 않았습니다. 현재 역할 초안에서 다시 선택하세요.";

    // No store: SkillVaultStore::shared(). A callback puts the page in role-selection mode.
    StudioSkillVaultView(SkillVaultStore* store, TavrixStudioStore& studio, RoleCallback onSelectForRole = nullptr,
                         QWidget* parent = nullptr);

    [[nodiscard]] SkillVaultStore& store() const { return *store_; }
    [[nodiscard]] const std::optional<QString>& copiedNotice() const { return copiedNotice_; }
    [[nodiscard]] bool isPageVisible() const { return isVisible_; }
    [[nodiscard]] bool handOverPending() const { return roleSelectionToken_.has_value(); }
    // None while no skill is selected.
    [[nodiscard]] StudioDetailHeaderView* header() const { return header_; }

    // The header actions.
    void copyMarkdown(const SkillVaultItem& item);
    void selectForRole(const SkillVaultItem& item);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* makeSidebar();
    [[nodiscard]] static ArchiveListRow row(const SkillVaultItem& item);
    QWidget* makeDetail(const SkillVaultItem& item);
    QWidget* makeEmptyState() const;
    void rebuildList();
    void syncListSelection();
    void rebuildDetail();
    void refreshIssues();
    void refreshCount();
    void setCopiedNotice(std::optional<QString> notice);
    void setRoleSelectionToken(std::optional<QUuid> token);

    QPointer<SkillVaultStore> store_;
    QPointer<TavrixStudioStore> studio_;
    RoleCallback onSelectForRole_;
    std::optional<QString> copiedNotice_;
    bool isVisible_ = false;
    std::optional<QUuid> roleSelectionToken_;
    // The rows of the list, in order.
    std::vector<SkillVaultItem> shown_;

    QLabel* count_ = nullptr;
    StudioSearchFilterBar* filterBar_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* issuesGroup_ = nullptr;
    StudioPlainButton* issuesToggle_ = nullptr;
    QLabel* issuesLabel_ = nullptr;
    QScrollArea* issuesArea_ = nullptr;
    QVBoxLayout* issuesLines_ = nullptr;
    ArchiveListModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QWidget* detailContent_ = nullptr;
    StudioDetailHeaderView* header_ = nullptr;
};

} // namespace tavrix
