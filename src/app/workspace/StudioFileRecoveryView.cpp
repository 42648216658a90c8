/*
 * Builds the recovery form once and afterwards redraws it from the model. User input goes straight
 * from the widgets to the model's setters and actions; the model answers with `changed`, and sync
 * then copies its whole state back into the widgets. The plan and the last attempt each have a
 * block of their own that is shown only while the model holds one. Apart from that, the view tells
 * its owner where the approve button lies, through a callback that runs when the reported
 * rectangle changes.
 */
#include "app/workspace/StudioFileRecoveryView.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace tavrix {

namespace {

// Example: `digest` gives the object name `tavrix.permissions.recovery.digest`.
QString identifier(const char* name) { return QStringLiteral("tavrix.permissions.recovery.") + QLatin1String(name); }

// Prose wraps; a line holding a digest (one long word) does not.
QLabel* label(QWidget* parent, bool wraps, const char* name = nullptr) {
    auto* result = new QLabel(parent);
    result->setWordWrap(wraps);
    if (name != nullptr) result->setObjectName(identifier(name));
    return result;
}

QVBoxLayout* stack(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setSpacing(8);
    return layout;
}

} // namespace

// Without a model the view creates one, with a service of its own, and owns it as its QObject
// parent; a model passed in keeps the parent it has. An empty callback is replaced by one that
// does nothing, so reportApprovalFrame can call it without a check.
StudioFileRecoveryView::StudioFileRecoveryView(StudioFileRecoveryModel* model, FrameCallback approvalFrameChanged,
                                               QWidget* parent)
    : QGroupBox(StudioViewKit::text("기존 소스 파일 복구"), parent),
      model_(model != nullptr ? model
                              : new StudioFileRecoveryModel(std::make_shared<StudioFileRecoveryService>(), this)),
      approvalFrameChanged_(approvalFrameChanged ? std::move(approvalFrameChanged)
                                                 : FrameCallback([](const QRect&) {})) {
    setObjectName(identifier("form"));
    auto* layout = stack(this);

    // Each call also appends the field to the layout, so the order of the three calls below is the
    // order on screen.
    const auto field = [&](const char* prompt, const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(StudioViewKit::text(prompt));
        edit->setObjectName(identifier(name));
        layout->addWidget(edit);
        return edit;
    };
    workspaceField_ = field("작업 폴더 절대 경로", "workspace");
    targetField_ = field("대상 상대 경로 (예: src/module.py)", "target");
    replacementField_ = field("교체 내용 파일의 절대 경로", "replacement");
    // textEdited fires for the person's typing but not for setText, so the text that sync writes
    // back does not return to the model as an edit.
    connect(workspaceField_, &QLineEdit::textEdited, model_, &StudioFileRecoveryModel::setWorkspace);
    connect(targetField_, &QLineEdit::textEdited, model_, &StudioFileRecoveryModel::setTarget);
    connect(replacementField_, &QLineEdit::textEdited, model_, &StudioFileRecoveryModel::setReplacement);

    prepareButton_ = tavrixActionButton(new QPushButton(StudioViewKit::text("복구 계획 확인"), this));
    prepareButton_->setObjectName(identifier("prepare"));
    connect(prepareButton_, &QPushButton::clicked, model_, &StudioFileRecoveryModel::prepare);
    layout->addWidget(prepareButton_, 0, Qt::AlignLeft);

    // Everything about a plan sits in this one widget, so sync can show or hide it with a single
    // call.
    planBlock_ = new QWidget(this);
    planBlock_->setObjectName(identifier("plan"));
    auto* plan = stack(planBlock_);
    // The block is nested in the form's layout, which has margins already; without this its rows
    // would be indented against the fields above.
    plan->setContentsMargins(0, 0, 0, 0);
    targetLabel_ = label(planBlock_, true);
    currentLabel_ = label(planBlock_, false);
    replacementLabel_ = label(planBlock_, false);
    digestLabel_ = label(planBlock_, false, "digest");
    // Lets the person select and copy the digest by mouse or keyboard.
    digestLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* cost = label(planBlock_, true);
    cost->setText(StudioViewKit::text(
        "소요 시간: 미측정 · 위험: 기존 내용 변경 및 중단 시 결과 불명 가능 · 효과: 선택한 파일 교체, "
        "원본 백업 보존"));
    writersStoppedToggle_ =
        new QCheckBox(StudioViewKit::text("이 파일을 수정하는 다른 작업을 중지했습니다"), planBlock_);
    writersStoppedToggle_->setObjectName(identifier("writersStopped"));
    // toggled also fires when sync calls setChecked. That does not loop, because the model's
    // setter returns at once when the value is the one it holds.
    connect(writersStoppedToggle_, &QCheckBox::toggled, model_, &StudioFileRecoveryModel::setWritersStopped);
    auto* note = label(planBlock_, true);
    note->setText(StudioViewKit::text("위 확인은 사용자 확인이며 외부 프로세스 정지의 기술적 증명이 아닙니다."));
    note->setForegroundRole(QPalette::PlaceholderText);
    approveButton_ = tavrixActionButton(new QPushButton(StudioViewKit::text("이 계획의 파일 교체 승인"), planBlock_));
    approveButton_->setObjectName(identifier("approve"));
    // The layout may move or resize the button at a time when the model emits nothing; the filter
    // lets the view report those changes as well.
    approveButton_->installEventFilter(this);
    connect(approveButton_, &QPushButton::clicked, model_, &StudioFileRecoveryModel::approve);
    cancelButton_ = tavrixActionButton(new QPushButton(StudioViewKit::text("미실행 계획 취소"), planBlock_));
    cancelButton_->setObjectName(identifier("cancel"));
    connect(cancelButton_, &QPushButton::clicked, model_, &StudioFileRecoveryModel::cancel);
    for (QWidget* widget : std::initializer_list<QWidget*>{targetLabel_, currentLabel_, replacementLabel_, digestLabel_,
                                                           cost, writersStoppedToggle_, note}) {
        plan->addWidget(widget);
    }
    // Added apart from the loop above because the buttons need left alignment; without it they
    // would stretch across the full width.
    plan->addWidget(approveButton_, 0, Qt::AlignLeft);
    plan->addWidget(cancelButton_, 0, Qt::AlignLeft);
    layout->addWidget(planBlock_);

    attemptedBlock_ = new QWidget(this);
    attemptedBlock_->setObjectName(identifier("attempted"));
    auto* attempted = stack(attemptedBlock_);
    attempted->setContentsMargins(0, 0, 0, 0);
    attemptedLabel_ = label(attemptedBlock_, false, "attemptedDigest");
    attemptedLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    inspectButton_ =
        tavrixActionButton(new QPushButton(StudioViewKit::text("최근 시도 결과만 다시 확인"), attemptedBlock_));
    inspectButton_->setObjectName(identifier("inspect"));
    connect(inspectButton_, &QPushButton::clicked, model_, &StudioFileRecoveryModel::inspect);
    attempted->addWidget(attemptedLabel_);
    attempted->addWidget(inspectButton_, 0, Qt::AlignLeft);
    layout->addWidget(attemptedBlock_);

    progress_ = new QWidget(this);
    progress_->setObjectName(identifier("progress"));
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(progress_);
    // A range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage, as the
    // model publishes only whether a call is out.
    bar->setRange(0, 0);
    bar->setMaximumWidth(120);
    progressRow->addWidget(bar);
    progressRow->addWidget(
        new QLabel(StudioViewKit::text("처리 중 — 창을 닫아도 실행 취소를 뜻하지 않습니다"), progress_), 1);
    layout->addWidget(progress_);

    status_ = label(this, true, "status");
    layout->addWidget(status_);
    layout->addStretch(1);

    // Connected last, since sync touches widgets from every block above. The direct call draws the
    // starting state, because the model emits only on a change.
    connect(model_, &StudioFileRecoveryModel::changed, this, &StudioFileRecoveryView::sync);
    sync();
}

// The button is a child that the base class deletes later, when this class's members are already
// gone. Removing the filter first keeps its last events away from this object.
StudioFileRecoveryView::~StudioFileRecoveryView() { approveButton_->removeEventFilter(this); }

// Runs on each `changed`, which one action can emit several times: approve clears the plan, sets
// the attempt, raises busy and clears the statement, with a redraw after each. Every step here
// must therefore cope with such states in between and with being repeated.
void StudioFileRecoveryView::sync() {
    const auto show = [](QLineEdit* edit, const QString& value) {
        // setText moves the cursor to the end, so without the comparison typing in the middle of a
        // path would throw the cursor out of place after each letter.
        if (edit->text() != value) edit->setText(value);
    };
    show(workspaceField_, model_->workspace());
    show(targetField_, model_->target());
    show(replacementField_, model_->replacement());
    const bool busy = model_->busy();
    // Matches the model, which ignores these actions while busy. Locking the path fields also
    // keeps the person from making a plan out of date while it is being prepared.
    for (QWidget* control : std::initializer_list<QWidget*>{workspaceField_, targetField_, replacementField_,
                                                            prepareButton_, cancelButton_, inspectButton_}) {
        control->setEnabled(!busy);
    }

    const auto& proposal = model_->proposal();
    // Without a plan the labels keep their old text, but the block that holds them is hidden.
    planBlock_->setVisible(proposal.has_value());
    if (proposal) {
        const QString folder = QString::fromStdString(proposal->workspaceRoot.native());
        // Example: root `/work` and target `src/module.py` are shown as `/work/src/module.py`.
        targetLabel_->setText(StudioViewKit::text("대상: ") + folder + QLatin1Char('/') +
                              QString::fromStdString(proposal->relativeTarget));
        currentLabel_->setText(StudioViewKit::text("현재 SHA-256: ") + QString::fromStdString(proposal->currentSHA256));
        replacementLabel_->setText(StudioViewKit::text("교체 SHA-256: ") +
                                   QString::fromStdString(proposal->replacementSHA256));
        digestLabel_->setText(StudioViewKit::text("승인할 계획: ") + QString::fromStdString(proposal->planDigest));
    }
    if (writersStoppedToggle_->isChecked() != model_->writersStopped()) {
        writersStoppedToggle_->setChecked(model_->writersStopped());
    }
    // The plan is not checked here: without one the block is hidden, and the model's approve
    // returns by itself.
    approveButton_->setEnabled(!busy && model_->writersStopped());

    const auto& attempted = model_->attempted();
    attemptedBlock_->setVisible(attempted.has_value());
    if (attempted) {
        attemptedLabel_->setText(StudioViewKit::text("최근 시도 계획: ") +
                                 QString::fromStdString(attempted->planDigest));
    }
    progress_->setVisible(busy);
    status_->setText(model_->message());
    // Last, after visibility and texts are set. Qt may apply the new layout only later; the
    // button's move or resize event then brings a second report through eventFilter.
    reportApprovalFrame();
}

bool StudioFileRecoveryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == approveButton_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                      event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        reportApprovalFrame();
    }
    // The event is only watched: the base class decides whether it goes on, so the button still
    // handles its own moves and resizes.
    return QGroupBox::eventFilter(watched, event);
}

void StudioFileRecoveryView::reportApprovalFrame() {
    // The rectangle is in this view's coordinates. With the plan block at (9, 150) and the button
    // at (0, 200) inside it, the frame starts at (9, 350). Without a plan it is a null rectangle,
    // which tells the owner that there is nothing to approve.
    const QRect frame =
        model_->proposal() ? QRect(approveButton_->mapTo(this, QPoint(0, 0)), approveButton_->size()) : QRect();
    if (frame == reportedFrame_) return;
    // Stored before the callback runs, so a callback that leads back here with the same frame ends
    // at the comparison above.
    reportedFrame_ = frame;
    approvalFrameChanged_(frame);
}

} // namespace tavrix
