#pragma once
// The tool lifecycle panel: under the title "도구를 정의하고, 사용 영수증으로 개선합니다" (an
// evidence-record section) a boundary note, the request-draft card with its editors (or, in
// visual preview, a read-only placeholder), the row of the nine step buttons, the approval and
// persistence confirmation boxes, the status line, the eleven-line summary card and a closing
// note. Everything it shows and does is its ToolLifecyclePanelModel's; the panel binds the
// editors to the model and draws it again on every change. Each time it comes on screen it
// asks the model to count the stored revisions.
//
// Step 7 opens the agent workflow review sheet on the review request: the agent workflow sheet
// when the Studio's active chat session is the one the request was made in, else only the line
// "대화가 바뀌었습니다. 현재 대화에서 검토 입력을 다시 여세요.". Closing the sheet clears the
// model's presentation. The agent workflow sheet is the Studio's own page: whoever places the
// panel hands in its maker.
//
// GUI thread only. Identifiers: every item's objectName (buttons: the step's identifier, with
// the title as accessible name; other items: identifier as objectName and accessible name).

#include "app/tools/ToolLifecyclePanelModel.hpp"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tavrix {

class AccessibleActionButton;
class TavrixStudioStore;

class ToolLifecyclePanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tool-lifecycle.panel";
    static constexpr const char* noticeIdentifier = "tool-lifecycle.notice";
    static constexpr const char* summaryIdentifier = "tool-lifecycle.receipt-summary";
    static constexpr const char* summaryRowPrefix = "tool-lifecycle.summary.";
    static constexpr const char* confirmationIdentifier = "tool-lifecycle.confirmation";
    static constexpr const char* previewIdentifier = "tool-lifecycle.intake-preview";
    static constexpr const char* reviewSheetIdentifier = "tool-lifecycle.review-sheet";
    static constexpr const char* sessionChangedText = "대화가 바뀌었습니다. 현재 대화에서 검토 입력을 다시 여세요.";

    // The agent workflow sheet's page for a review. `make` builds it over the Studio store for
    // the request under `parent` and calls `dismissed` when the page asks to close; `withdraw`
    // runs the page's disappearance steps (what it prepared is withdrawn) before it goes.
    struct WorkflowReviewPage {
        std::function<QWidget*(TavrixStudioStore& studio, const std::string& request, std::function<void()> dismissed,
                               QWidget* parent)>
            make;
        std::function<void(QWidget* page)> withdraw;
    };

    // `studio` is the Studio store whose active chat session step 7 reads and whose agent
    // workflow sheet it opens; none: TavrixStudioStore::shared(). Without `reviewPage.make` the
    // review sheet of the active conversation stays empty.
    ToolLifecyclePanel(NativeToolLifecycleStore store, NativeAgentSkillRuntime agentSkillRuntime, bool visualPreview,
                       TavrixStudioStore* studio = nullptr, WorkflowReviewPage reviewPage = {},
                       QWidget* parent = nullptr);
    ~ToolLifecyclePanel() override;

    [[nodiscard]] ToolLifecyclePanelModel& model() const { return *model_; }
    // The workflow review sheet while it is open.
    [[nodiscard]] QDialog* reviewSheet() const { return reviewSheet_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* makeIntakeInput();
    QWidget* makeEditableFields(QWidget* parent);
    QWidget* makeConfirmation(const char* question, const char* cancelTitle, const char* cancelIdentifier,
                              const char* confirmTitle, const char* confirmIdentifier,
                              void (ToolLifecyclePanelModel::*cancel)(), void (ToolLifecyclePanelModel::*confirm)(),
                              AccessibleActionButton*& confirmButton);
    void refresh();
    void syncReviewSheet();
    // The sheet's content for the active conversation: the agent workflow sheet, or the line.
    void fillReviewSheet();
    // Closes the review sheet (at once, or on the next turn of the event loop).
    void retireReviewSheet(bool now);
    // Withdraws the workflow page shown in the sheet; its dismissal no longer counts.
    void withdrawReviewPage();
    TavrixStudioStore* studio() const;

    ToolLifecyclePanelModel* model_ = nullptr;
    QPointer<TavrixStudioStore> studio_;
    WorkflowReviewPage reviewPage_;
    QPointer<QWidget> shownPage_;
    std::uint64_t pageGeneration_ = 0;
    std::array<AccessibleActionButton*, 9> stepButtons_{};
    QWidget* approvalBox_ = nullptr;
    QWidget* persistenceBox_ = nullptr;
    AccessibleActionButton* approveConfirm_ = nullptr;
    AccessibleActionButton* persistConfirm_ = nullptr;
    QLabel* notice_ = nullptr;
    std::array<QLabel*, 11> summaryValues_{};
    QPointer<QDialog> reviewSheet_;
    std::optional<QUuid> shownReview_;
};

} // namespace tavrix
