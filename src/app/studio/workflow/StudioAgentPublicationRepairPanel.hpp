#pragma once
// Row b of the agent workflow sheet: the collapsible section that takes the four exact inputs of
// a publication repair, starts the read-only review, offers the read-back of an uncertain repair
// and shows the last result text; and the window-modal confirmation that shows what the review
// found, asks for an explicit consent and starts the repair. Every decision is the controller's;
// the views only order the calls.
//
// GUI thread only. The panel owns its controller for its whole life. A confirmation is made per
// review ticket, with the consent off; however it closes, the panel then calls `cancel`.

#include "app/kit/StudioViewKit.hpp"
#include "app/studio/workflow/StudioAgentPublicationRepairController.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tavrix {

class StudioDisclosure;
class StudioWorkflowSession;

class StudioAgentPublicationRepairConfirmation : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* droppedText = "검토가 바뀌었습니다. 다시 검토하세요.";

    StudioAgentPublicationRepairConfirmation(StudioAgentPublicationRepairController& controller,
                                             StudioWorkflowSession& workflow,
                                             StudioAgentPublicationRepairController::Preview selected,
                                             QWidget* parent = nullptr);

    [[nodiscard]] const StudioAgentPublicationRepairController::Preview& selected() const { return selected_; }
    // The review this sheet shows is no longer the pending one.
    [[nodiscard]] bool showsDropped() const;
    // "원본 revision · inode · device", in full unsigned decimal.
    [[nodiscard]] static QString revisionLine(const NativeAgentWorkflowPublicationRepairReview& repair);

  private:
    void refresh();

    StudioAgentPublicationRepairController& controller_;
    StudioWorkflowSession& workflow_;
    const StudioAgentPublicationRepairController::Preview selected_;
    QStackedWidget* pages_ = nullptr;
    QCheckBox* consent_ = nullptr;
    QPushButton* confirm_ = nullptr;
    StudioViewKit::Tints tints_;
};

class StudioAgentPublicationRepairPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* introText =
        "정확한 원본·후보 JSON과 원본 checkpoint revision, 보존된 .workflow-UUID.tmp 이름이 필요합니다. 검토는 읽기 "
        "전용이고 복구는 실행 승인이 아닙니다.";

    explicit StudioAgentPublicationRepairPanel(StudioWorkflowSession& workflow, QWidget* parent = nullptr);

    [[nodiscard]] StudioAgentPublicationRepairController& controller() const { return *controller_; }
    [[nodiscard]] StudioAgentPublicationRepairConfirmation* confirmation() const { return confirmation_; }
    [[nodiscard]] bool isExpanded() const;

  private:
    void preview();
    // Hands the edited plan texts to the controller (each converted once, not per keystroke).
    void handOverPlanTexts();
    void openConfirmation();
    void refresh();

    StudioWorkflowSession& workflow_;
    StudioAgentPublicationRepairController* controller_ = nullptr;
    StudioDisclosure* section_ = nullptr;
    QWidget* body_ = nullptr;
    QPlainTextEdit* source_ = nullptr;
    QPlainTextEdit* candidate_ = nullptr;
    QLineEdit* revision_ = nullptr;
    QLineEdit* leaf_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    QPushButton* readbackButton_ = nullptr;
    QLabel* result_ = nullptr;
    QPointer<StudioAgentPublicationRepairConfirmation> confirmation_;
    bool reviewing_ = false; // a review started here has not answered yet
    // The plan editors changed since their texts were last handed to the controller.
    bool sourceEdited_ = false;
    bool candidateEdited_ = false;
};

} // namespace tavrix
