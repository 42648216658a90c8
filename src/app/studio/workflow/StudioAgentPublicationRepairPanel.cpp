/*
 * Builds the two views of a publication repair: a collapsible panel that collects the inputs and a
 * window-modal sheet that asks for consent. Both read their state back from one shared controller,
 * and its change signal, like the workflow session's, leads to a refresh() that recomputes what is
 * shown and enabled. A review starts in the panel, and when the controller stops being busy with a
 * review pending, the panel opens the sheet on that review. The sheet stays tied to the review's
 * id and turns to a closing page once another review, or none, is pending. Closing the sheet makes
 * the panel call cancel() on the controller.
 */
#include "app/studio/workflow/StudioAgentPublicationRepairPanel.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioDisclosure.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioWorkflowSession.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <utility>

namespace tavrix {

namespace {

QFont repairFont(int size = 12, QFont::Weight weight = QFont::Normal) {
    auto made = TavrixTypography::font(size);
    made.setWeight(weight);
    return made;
}

// Word wrap lets the long sentences used here break across lines instead of forcing the window
// wider. The parent owns the label.
QLabel* repairText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(repairFont());
    return label;
}

// The constructor QVBoxLayout(host) installs the layout on the host, so a host can be passed here
// once only. Leading alignment keeps items at their own width; callers whose rows must fill the
// width set the alignment again afterwards.
QVBoxLayout* repairColumn(QWidget* host, int spacing, int inset = 0) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    return layout;
}

} // namespace

// --- confirmation ----------------------------------------------------------------------------------

StudioAgentPublicationRepairConfirmation::StudioAgentPublicationRepairConfirmation(
    StudioAgentPublicationRepairController& controller, StudioWorkflowSession& workflow,
    StudioAgentPublicationRepairController::Preview selected, QWidget* parent)
    : QDialog(parent), controller_(controller), workflow_(workflow), selected_(std::move(selected)) {
    // Window modality blocks the parent window while the sheet is up but leaves the application's
    // other windows usable. The sheet holds references to the controller and the session, so both
    // must outlive it.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(440, 460);
    resize(640, 520);
    auto* outer = repairColumn(this, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    // The evidence of the review shown.
    auto* evidence = new QWidget(pages_);
    auto* rows = repairColumn(evidence, 12, 24);
    auto* title = new QLabel(QStringLiteral("사본을 보존하고 후보 등록만 복구합니다"), evidence);
    title->setFont(repairFont(16, QFont::DemiBold));
    rows->addWidget(title);
    auto* scroll = new QScrollArea(evidence);
    // The list follows the viewport's width, so long digests and paths wrap again when the dialog
    // is resized. With the vertical bar permanently on, that width does not jump when the content
    // grows past the viewport.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* listRows = repairColumn(list, 12);
    // The values take the list's whole width: a leading-aligned item would keep its size hint,
    // the width a text view has before it is first laid out.
    listRows->setAlignment(Qt::AlignTop);
    // References into selected_, which is const and belongs to the dialog. The rows therefore show
    // the review the dialog was opened with, even if the controller has moved on.
    const auto& repair = selected_.repair;
    const auto& review = selected_.review;
    // The labels are narrow UTF-8 literals, so the loop below must convert them with fromUtf8. The
    // order here is the order on screen.
    const std::pair<const char*, QString> evidenceRows[] = {
        {"저장 경로", StudioViewKit::text(repair.storagePath)},
        {"원본 ID", StudioViewKit::text(review.sourceRunID)},
        {"후보 ID", StudioViewKit::text(repair.candidateRunID)},
        {"원본 JSON SHA-256", StudioViewKit::text(review.sourceSHA256)},
        {"후보 JSON SHA-256", StudioViewKit::text(review.candidateSHA256)},
        {"후보 checkpoint SHA-256", StudioViewKit::text(repair.checkpointSHA256)},
        {"후보 파일 SHA-256", StudioViewKit::text(repair.fileSHA256)},
        {"보존할 사본", StudioViewKit::text(repair.temporaryLeaf)},
        {"원본 revision · inode · device", revisionLine(repair)},
    };
    for (const auto& [label, value] : evidenceRows) {
        auto* row = new QWidget(list);
        auto* column = repairColumn(row, 8);
        column->setAlignment(Qt::AlignTop);
        auto* name = repairText(QString::fromUtf8(label), row);
        tints_.add(name, TavrixDesign::Palette::textSecondary);
        column->addWidget(name);
        auto mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSize(12);
        column->addWidget(new StudioViewKit::WrappingText(value, mono, row));
        listRows->addWidget(row);
    }
    auto* notice = repairText(QStringLiteral("동일 내용을 새 후보 파일로 저장하고 후보를 선택합니다. 원본·기존 사본은 "
                                             "남깁니다. AI 실행·호스트·인증·MCP·외부 효과는 승인하지 않습니다."),
                              list);
    // 392 is the minimum width of 440 less the page's inset of 24 on both sides: 440 - 48 = 392.
    // On a wider dialog the notice keeps this line length while the value rows stretch.
    notice->setMaximumWidth(392);
    listRows->addWidget(notice);
    scroll->setWidget(list);
    // Applied once after the loop, when each row's label has been added to the set.
    tints_.apply();
    rows->addWidget(scroll, 1);
    consent_ = new QCheckBox(QStringLiteral("복구와 후보 선택만 확인했습니다"), evidence);
    consent_->setFont(repairFont());
    StudioViewKit::identify(consent_, QStringLiteral("agent-repair.consent"));
    rows->addWidget(consent_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("취소"), evidence);
    StudioViewKit::identify(cancel, QStringLiteral("agent-repair.cancel"));
    // Push buttons in a QDialog are auto-default unless told otherwise, which would let Enter
    // press this one while it has focus.
    cancel->setAutoDefault(false);
    confirm_ = tavrixActionButton(new QPushButton(QStringLiteral("사본 보존 복구"), evidence));
    StudioViewKit::identify(confirm_, QStringLiteral("agent-repair.confirm"));
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    rows->addLayout(buttons);
    // The first page added gets index 0 and the dropped page below gets index 1. refresh() and
    // showsDropped() use these numbers, so the order of the two addWidget calls must stay.
    pages_->addWidget(evidence);

    // What is left once the review shown was dropped.
    auto* dropped = new QWidget(pages_);
    auto* droppedRows = repairColumn(dropped, 12, 24);
    droppedRows->setAlignment(Qt::AlignCenter);
    auto* droppedLabel = repairText(QString::fromUtf8(droppedText), dropped);
    droppedLabel->setAlignment(Qt::AlignCenter);
    droppedRows->addWidget(droppedLabel);
    auto* close = new QPushButton(QStringLiteral("닫기"), dropped);
    droppedRows->addWidget(close, 0, Qt::AlignCenter);
    pages_->addWidget(dropped);

    // Escape rejects the dialog on either page; "취소" and "닫기" do the same.
    connect(cancel, &QPushButton::clicked, this, [this] {
        controller_.cancel();
        reject();
    });
    // No cancel() is needed here: reject() emits finished, and the panel answers that signal with
    // cancel(). The same signal follows accept(), so the panel's cancel() comes after confirm() as
    // well.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] {
        // Repeats the conditions that enable the button, because the controller is asked again at
        // the moment of the click rather than at the last refresh.
        if (!consent_->isChecked() || !controller_.canConfirm()) return;
        // The id and checkpoint digest come from the review on screen, not from whatever is
        // pending now, so the controller is told exactly what the user agreed to.
        controller_.confirm(selected_.id, selected_.repair.checkpointSHA256, consent_->isChecked());
        accept();
    });
    // The confirm button depends on the checkbox, the controller and the workflow session, so a
    // change in any of the three recomputes it. The direct call at the end sets the first state,
    // since no signal has fired yet.
    connect(consent_, &QCheckBox::toggled, this, [this] { refresh(); });
    connect(&controller_, &StudioAgentPublicationRepairController::changed, this, [this] { refresh(); });
    connect(&workflow_, &StudioWorkflowSession::agentWorkflowStatesChanged, this, [this] { refresh(); });
    refresh();
}

// QString::number writes plain digits without locale grouping, so the values can be compared with
// other output as they stand. Revision 7, inode 4210 and device 3 give "7 · 4210 · 3".
QString
StudioAgentPublicationRepairConfirmation::revisionLine(const NativeAgentWorkflowPublicationRepairReview& repair) {
    return QStringLiteral("%1 · %2 · %3")
        .arg(QString::number(repair.sourceRevision), QString::number(repair.inode), QString::number(repair.device));
}

bool StudioAgentPublicationRepairConfirmation::showsDropped() const { return pages_->currentIndex() == 1; }

// The sheet is current only while the pending review has its own id. If it was opened for one id
// and a new review replaces that, the ids differ, page 1 appears and confirm is disabled even with
// the consent still ticked.
void StudioAgentPublicationRepairConfirmation::refresh() {
    const auto& pending = controller_.pending();
    const bool current = pending && pending->id == selected_.id;
    pages_->setCurrentIndex(current ? 0 : 1);
    confirm_->setEnabled(current && consent_->isChecked() && controller_.canConfirm());
}

// --- panel -----------------------------------------------------------------------------------------

StudioAgentPublicationRepairPanel::StudioAgentPublicationRepairPanel(StudioWorkflowSession& workflow, QWidget* parent)
    : QWidget(parent), workflow_(workflow), controller_(new StudioAgentPublicationRepairController(workflow, this)) {
    auto* outer = repairColumn(this, 0);
    section_ = new StudioDisclosure(QStringLiteral("중단된 후보 등록 복구"), false, this);
    outer->addWidget(section_);
    // The inputs sit in a widget of their own inside the disclosure, so refresh() can disable them
    // together while the section header stays usable.
    body_ = new QWidget(section_->body());
    section_->bodyLayout()->addWidget(body_);
    auto* rows = repairColumn(body_, 12);
    rows->addWidget(repairText(QString::fromUtf8(introText), body_));
    // Adds the caption and the editor to the column as it is called, so the order of the calls is
    // the order on screen. The same holds for the single-line helper below.
    const auto editor = [&](const char* label, const char* accessible, const char* identifier) {
        rows->addWidget(repairText(QString::fromUtf8(label), body_));
        auto* made = new QPlainTextEdit(body_);
        made->setFont(repairFont());
        made->setMinimumHeight(100);
        StudioViewKit::identify(made, QString::fromUtf8(identifier));
        made->setAccessibleName(QString::fromUtf8(accessible));
        rows->addWidget(made);
        return made;
    };
    source_ = editor("원본 계획 JSON", "복구 원본 계획 JSON", "agent-repair.source");
    candidate_ = editor("후보 계획 JSON", "복구 후보 계획 JSON", "agent-repair.candidate");
    const auto field = [&](const char* placeholder, const char* identifier) {
        auto* made = new QLineEdit(body_);
        made->setFont(repairFont());
        made->setPlaceholderText(QString::fromUtf8(placeholder));
        StudioViewKit::identify(made, QString::fromUtf8(identifier));
        rows->addWidget(made);
        return made;
    };
    revision_ = field("원본 checkpoint revision", "agent-repair.revision");
    // Shows the revision the controller already holds. textEdited reports typing and not setText,
    // so filling the field from code does not send the value back.
    revision_->setText(StudioViewKit::text(controller_->sourceRevision()));
    leaf_ = field("보존된 .workflow-UUID.tmp 이름", "agent-repair.backup-leaf");
    previewButton_ = new QPushButton(QStringLiteral("복구 대상 검토"), body_);
    StudioViewKit::identify(previewButton_, QStringLiteral("agent-repair.preview"));
    rows->addWidget(previewButton_, 0, Qt::AlignLeading);
    readbackButton_ = new QPushButton(QStringLiteral("등록 결과 다시 읽기"), body_);
    StudioViewKit::identify(readbackButton_, QStringLiteral("agent-repair.readback"));
    rows->addWidget(readbackButton_, 0, Qt::AlignLeading);
    result_ = repairText({}, body_);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StudioViewKit::identify(result_, QStringLiteral("agent-repair.result"));
    rows->addWidget(result_);

    // Every edit drops what was reviewed at once; the plan texts (up to 8 MiB each) are converted
    // and handed over only when a review asks for them.
    connect(source_, &QPlainTextEdit::textChanged, this, [this] {
        sourceEdited_ = true;
        controller_->inputEdited();
    });
    connect(candidate_, &QPlainTextEdit::textChanged, this, [this] {
        candidateEdited_ = true;
        controller_->inputEdited();
    });
    // These values are short, so they go to the controller on each keystroke and need no edited
    // flag.
    connect(revision_, &QLineEdit::textEdited, this,
            [this](const QString& text) { controller_->setSourceRevision(text.toStdString()); });
    connect(leaf_, &QLineEdit::textEdited, this,
            [this](const QString& text) { controller_->setTemporaryLeaf(text.toStdString()); });
    connect(previewButton_, &QPushButton::clicked, this, [this] { preview(); });
    connect(readbackButton_, &QPushButton::clicked, this, [this] { controller_->readback(); });
    connect(controller_, &StudioAgentPublicationRepairController::changed, this, [this] { refresh(); });
    connect(&workflow_, &StudioWorkflowSession::agentWorkflowStatesChanged, this, [this] { refresh(); });
    refresh();
}

bool StudioAgentPublicationRepairPanel::isExpanded() const { return section_->isExpanded(); }

// An editor that was not touched since the last hand-over is skipped. After a first review,
// changing just the candidate converts and sends the candidate alone. The flags are cleared
// together because both texts are then up to date.
void StudioAgentPublicationRepairPanel::handOverPlanTexts() {
    if (sourceEdited_) controller_->setSourceJSON(source_->toPlainText().toStdString());
    if (candidateEdited_) controller_->setCandidateJSON(candidate_->toPlainText().toStdString());
    sourceEdited_ = candidateEdited_ = false;
}

void StudioAgentPublicationRepairPanel::preview() {
    // A second request during a running one would hand over new texts in the middle of it.
    if (controller_->busy()) return;
    handOverPlanTexts();
    // The review answers from a worker; the sheet opens when it lands with a pending review.
    reviewing_ = true;
    // reviewing_ is set before this call so that a change signalled from inside it is already
    // treated as the answer. The refresh() after it covers a controller that is not busy on
    // return, where the flag would otherwise stay set.
    controller_->preview();
    refresh();
}

void StudioAgentPublicationRepairPanel::openConfirmation() {
    // confirmation_ is a QPointer and becomes null when the closed dialog deletes itself, so at
    // most one sheet is tracked at a time and a later review can open a new one. A review that
    // ended without a pending result opens nothing.
    if (confirmation_ || !controller_->pending()) return;
    auto* dialog = new StudioAgentPublicationRepairConfirmation(*controller_, workflow_, *controller_->pending(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = dialog;
    // However the sheet closes, a review still pending is dropped.
    connect(dialog, &QDialog::finished, this, [this] { controller_->cancel(); });
    // open() returns at once, unlike exec(), so the result arrives through the finished signal
    // connected above.
    dialog->open();
}

void StudioAgentPublicationRepairPanel::refresh() {
    const auto& controller = *controller_;
    // The end of a review is recognised by the controller no longer being busy while reviewing_ is
    // set. The flag is cleared before the sheet opens, so a refresh set off by the opening cannot
    // open it again.
    if (reviewing_ && !controller.busy()) {
        reviewing_ = false;
        openConfirmation();
    }
    body_->setEnabled(!controller.busy());
    previewButton_->setEnabled(!controller.busy());
    // The button exists all the time and appears just when the controller offers a read-back. It
    // lies inside body_, so it is also disabled while the controller is busy.
    readbackButton_->setVisible(controller.canReadback());
    result_->setVisible(controller.message().has_value());
    result_->setText(controller.message() ? StudioViewKit::text(*controller.message()) : QString());
}

} // namespace tavrix
