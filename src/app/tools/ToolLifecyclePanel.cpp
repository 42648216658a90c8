/*
 * Builds the widget tree once in the constructor and afterwards redraws it from the model. Typed
 * text goes to the model's setters and button clicks to its press(); the changed signal comes back
 * through refresh(), which rewrites buttons, boxes, notice and summary and then reconciles the
 * review sheet. syncReviewSheet opens or retires the dialog when the model's review id changes,
 * while fillReviewSheet swaps the dialog's content when the active conversation changes. Both rely
 * on reviewSheet_, shownPage_ and pageGeneration_, which are updated before a dialog or page is
 * let go, so that its late callbacks cannot act on a newer one.
 */
#include "app/tools/ToolLifecyclePanel.hpp"

#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixPublication.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;
using Design = TavrixTypography::Design;
using Step = ToolLifecyclePanelModel::Step;

namespace {

// Plain text format keeps notices that carry exception text from being read as rich text markup.
// The colour token is evaluated once, so the label keeps that colour until its palette is set
// again.
QLabel* makeLabel(const QString& content, const QFont& font, StudioViewKit::Token colour, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour());
    label->setPalette(palette);
    return label;
}

// A rounded card on the panel background, outlined in the subtle border, with its inner margin.
StudioViewKit::Panel* card(int margin, int spacing, QBoxLayout*& layout, bool horizontal, QWidget* parent) {
    // The layout comes back through the reference and is already installed on the card, so widgets
    // added to it become the card's children.
    auto* made = new StudioViewKit::Panel(Palette::panelBackground, 1, Palette::borderSubtle, 1, 8, parent);
    // The cast gives both branches one type, since QHBoxLayout* and QVBoxLayout* do not convert to
    // each other.
    layout = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(made)) : new QVBoxLayout(made);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return made;
}

// A null identifier is allowed: the field then takes its placeholder as accessible name, so
// assistive tools can still tell it from its neighbours.
QLineEdit* field(const char* placeholder, const char* identifier, const QFont& font, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(text(placeholder));
    edit->setFont(font);
    if (identifier) {
        StudioViewKit::identify(edit, StudioViewKit::text(identifier));
    } else {
        edit->setAccessibleName(text(placeholder));
    }
    return edit;
}

// Keeps a model text in step with a single-line field.
void bind(QLineEdit* edit, ToolLifecyclePanelModel& model, void (ToolLifecyclePanelModel::*setter)(std::string)) {
    // The model is the connection's context object, so the lambda, which holds a reference to it,
    // is no longer called once the model is destroyed. textChanged also fires for setText(), not
    // just for typing, so a starting text has to be set before binding if it should not be sent
    // back.
    QObject::connect(edit, &QLineEdit::textChanged, &model,
                     [&model, setter](const QString& typed) { (model.*setter)(typed.toStdString()); });
}

} // namespace

// The order matters: model_ must exist before makeIntakeInput() and makeConfirmation(), which read
// it, and refresh() has to come last because it uses the buttons, boxes and labels without null
// checks.
ToolLifecyclePanel::ToolLifecyclePanel(NativeToolLifecycleStore store, NativeAgentSkillRuntime agentSkillRuntime,
                                       bool visualPreview, TavrixStudioStore* studio, WorkflowReviewPage reviewPage,
                                       QWidget* parent)
    : QWidget(parent), studio_(studio), reviewPage_(std::move(reviewPage)) {
    StudioViewKit::identify(this, StudioViewKit::text(identifier));
    // The model is a child of the panel and asks for the session when a review is made, not now.
    // The QPointer makes that question answer "no session" when the panel is already gone.
    model_ = new ToolLifecyclePanelModel(
        std::move(store), std::move(agentSkillRuntime), visualPreview,
        [self = QPointer<ToolLifecyclePanel>(this)]() -> std::optional<std::string> {
            auto* active = self ? self->studio() : nullptr;
            return active ? active->conversations().activeChatSessionId() : std::nullopt;
        },
        this);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    column->addWidget(new TavrixRoleBoundaryNote(
        TavrixContentRole::automaticObservation, text("고정 core · 유연한 개선 판단 · 명시적 승인"),
        text("요청은 출처 span으로 먼저 점검합니다. 근거 없는 값은 보류 질문으로 바뀌며, 그 뒤에만 등록된 "
             "normalize_text의 실패 영수증과 개선 preview를 다룹니다."),
        content));
    column->addWidget(makeIntakeInput());

    // The nine steps go on to further lines in a narrow sheet instead of widening the panel.
    auto* buttons = new StudioFlowLayout(nullptr, 12, 8);
    // Button order is the order of the model's steps, and the same index addresses the step and
    // its button here and in refresh().
    for (std::size_t index = 0; index < ToolLifecyclePanelModel::steps.size(); ++index) {
        const auto& step = ToolLifecyclePanelModel::steps[index];
        // The empty action is a placeholder; the refresh() at the end of the constructor supplies
        // the enabled state and the real press handler.
        auto* button = new AccessibleActionButton(
            text(step.title), StudioViewKit::text(step.identifier), false, step.prominent, [] {}, content);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        buttons->addWidget(button);
        stepButtons_[index] = button;
    }
    column->addLayout(buttons);

    // Both boxes are created without a parent and get one when the column, installed on content,
    // takes them in. The last argument is filled by the call, so that refresh() can enable the
    // confirm button later.
    approvalBox_ = makeConfirmation(
        "다음 명세를 source-local preview로 승인할까요? source·package·host·provider는 바꾸지 않습니다.", "취소",
        "tool-lifecycle.approve-cancel", "revision preview 승인", "tool-lifecycle.approve-confirm",
        &ToolLifecyclePanelModel::cancelApproval, &ToolLifecyclePanelModel::confirmApproval, approveConfirm_);
    persistenceBox_ = makeConfirmation(
        "승인한 revision metadata만 Tavrix 로컬 원장에 보관할까요? source·package·host/MCP·provider는 바꾸지 않습니다.",
        "취소", "tool-lifecycle.persist-cancel", "로컬 원장에 보관", "tool-lifecycle.persist-confirm",
        &ToolLifecyclePanelModel::cancelPersistence, &ToolLifecyclePanelModel::confirmPersistence, persistConfirm_);
    column->addWidget(approvalBox_);
    column->addWidget(persistenceBox_);

    notice_ = makeLabel({}, TavrixTypography::font(12, QFont::Medium), Palette::textPrimary, content);
    StudioViewKit::identify(notice_, StudioViewKit::text(noticeIdentifier));
    column->addWidget(notice_);

    QBoxLayout* rows = nullptr;
    auto* summary = card(16, 8, rows, false, content);
    StudioViewKit::identify(summary, StudioViewKit::text(summaryIdentifier));
    const QFont rowFont = TavrixTypography::font(10, QFont::Normal, Design::monospaced);
    std::vector<QLabel*> labels;
    // One row for each slot of summaryValues_, paired by index with the model's labels and values.
    // The identifiers count from one: index 0 becomes "tool-lifecycle.summary.1" and index 10
    // becomes "tool-lifecycle.summary.11".
    for (std::size_t index = 0; index < summaryValues_.size(); ++index) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* label =
            makeLabel(text(ToolLifecyclePanelModel::summaryLabels[index]), rowFont, Palette::textSecondary, summary);
        // Labels stay on one line because the shared column is sized to the widest of them; the
        // value beside it wraps instead.
        label->setWordWrap(false);
        labels.push_back(label);
        auto* value = makeLabel({}, rowFont, Palette::textSecondary, summary);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        StudioViewKit::identify(value, StudioViewKit::text(summaryRowPrefix) + QString::number(index + 1));
        // The accessible name of a value is its identifier, so the row's visible label is attached
        // as description to say what the value means.
        value->setAccessibleDescription(label->text());
        row->addWidget(label, 0, Qt::AlignTop);
        row->addWidget(value, 1, Qt::AlignTop);
        rows->addLayout(row);
        summaryValues_[index] = value;
    }
    // The labels' column is as wide as its widest label in the face this machine has, 90 px at least.
    StudioViewKit::fixColumnWidthForText(labels, 90);
    column->addWidget(summary);

    column->addWidget(
        makeLabel(text("이 장면은 요청 원문을 저장하지 않고, 도구 생성 코드도 실행하지 않습니다. 승인된 "
                       "metadata는 agent·skill 검토 후보로만 묶을 수 있으며, 실제 handler 등록·배포·agent/skill "
                       "binding·host/MCP 연결은 별도 권한과 검증 영수증이 필요합니다."),
                  TavrixTypography::font(11), Palette::textSecondary, content));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new TavrixPublicationSection(TavrixContentRole::evidenceRecord,
                                                  text("도구를 정의하고, 사용 영수증으로 개선합니다"), content, this));

    // Connected once all widgets exist; the direct refresh() then draws the starting state, for
    // which no signal arrives.
    connect(model_, &ToolLifecyclePanelModel::changed, this, &ToolLifecyclePanel::refresh);
    refresh();
}

// The dialog is parented to the window rather than to the panel, so it would otherwise outlive the
// panel. It is deleted at once, while the members that withdrawReviewPage() needs are still alive.
ToolLifecyclePanel::~ToolLifecyclePanel() { retireReviewSheet(true); }

void ToolLifecyclePanel::retireReviewSheet(bool now) {
    auto* sheet = reviewSheet_.data();
    if (!sheet) return;
    // Cleared before anything is withdrawn or closed, so that a nested call finds no sheet and
    // returns.
    reviewSheet_ = nullptr;
    // An agent workflow sheet withdraws what it prepared before it goes; its closing no longer
    // speaks for the presentation.
    withdrawReviewPage();
    // Removes the link from finished to dismissWorkflowReview(). When review B replaces review A,
    // the model already holds B while A's dialog closes; with the link in place, that close would
    // dismiss B.
    sheet->disconnect(this);
    if (now) {
        delete sheet;
        return;
    }
    // Deletion is deferred because this can run inside the dialog's own finished signal: finished,
    // dismissWorkflowReview(), changed, refresh(), syncReviewSheet(), then here. Deleting the
    // sender at this point would pull it away in the middle of its emission.
    sheet->close();
    sheet->deleteLater();
}

void ToolLifecyclePanel::withdrawReviewPage() {
    // Outdates the dismissed callbacks handed out so far. A page built at generation 4 carries 4;
    // after this step the counter is 5, and a late call from that page is ignored.
    ++pageGeneration_;
    QWidget* page = shownPage_.data();
    shownPage_ = nullptr;
    // The page may already have been destroyed, in which case the QPointer gave null, and the
    // withdraw hook is optional.
    if (page && reviewPage_.withdraw) reviewPage_.withdraw(page);
}

TavrixStudioStore* ToolLifecyclePanel::studio() const {
    // studio_ is a QPointer, so a store that was passed in and has since been destroyed also reads
    // as null and the shared store takes over.
    return studio_ ? studio_.data() : &TavrixStudioStore::shared();
}

void ToolLifecyclePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. They are skipped, so the stored revisions are counted when the application itself
    // shows the panel.
    if (!event->spontaneous()) model_->reloadStoredRevisions();
}

QWidget* ToolLifecyclePanel::makeIntakeInput() {
    QBoxLayout* stack = nullptr;
    auto* section = card(16, 12, stack, false, nullptr);
    stack->addWidget(
        makeLabel(text("요청 초안"), TavrixTypography::font(13, QFont::DemiBold), Palette::textPrimary, section));
    stack->addWidget(
        makeLabel(text("입력은 이 화면 메모리에서만 사용합니다. 후보 문자열이 요청과 정확히 일치할 때만 source "
                       "span으로 연결하며, 의미를 추측하지 않습니다."),
                  TavrixTypography::font(11), Palette::textSecondary, section));
    // In visual preview no editors are made, so nothing can be typed here that reaches the model;
    // the placeholder lines below stand in their place.
    if (!model_->visualPreview()) {
        stack->addWidget(makeEditableFields(section));
        return section;
    }
    QBoxLayout* lines = nullptr;
    auto* preview = new StudioViewKit::Panel(Palette::panelBackground, 1, Palette::borderSubtle, 1, 8, section);
    lines = new QVBoxLayout(preview);
    lines->setContentsMargins(12, 12, 12, 12);
    lines->setSpacing(8);
    lines->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StudioViewKit::identify(preview, StudioViewKit::text(previewIdentifier));
    preview->setMinimumHeight(72);
    const QFont mono = TavrixTypography::font(11, QFont::Normal, Design::monospaced);
    lines->addWidget(makeLabel(text("요청 원문 · 입력 대기"), mono, Palette::textPrimary, preview));
    lines->addWidget(
        makeLabel(text("목표 · 산출물 · 대상 · 금지 행동 · 성공 신호"), mono, Palette::textSecondary, preview));
    lines->addWidget(makeLabel(text("정확 일치한 문자열만 span으로 연결하고, 일치하지 않으면 보류 질문으로 남깁니다."),
                               mono, Palette::textSecondary, preview));
    stack->addWidget(preview);
    return section;
}

// Each editor writes straight into the model as its text changes. Results of steps already run are
// not touched by that; they are replaced when the steps run again.
QWidget* ToolLifecyclePanel::makeEditableFields(QWidget* parent) {
    auto& model = *model_;
    auto* fields = new QWidget(parent);
    auto* stack = new QVBoxLayout(fields);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto* request = new QPlainTextEdit(fields);
    request->setFont(TavrixTypography::font(11, QFont::Normal, Design::monospaced));
    request->setMinimumHeight(72);
    request->setMaximumHeight(120);
    // Tab leaves the editor instead of inserting a tab character, so the keyboard can reach the
    // fields below.
    request->setTabChangesFocus(true);
    StudioViewKit::identify(request, QStringLiteral("tool-lifecycle.intake-request"));
    // This signal carries no text, so the whole document is read each time; the setter ignores
    // text that has not changed.
    connect(request, &QPlainTextEdit::textChanged, &model,
            [&model, request] { model.setRequestText(request->toPlainText().toStdString()); });
    stack->addWidget(request);

    const auto row = [&](std::initializer_list<QLineEdit*> edits) {
        auto* layout = new QHBoxLayout;
        layout->setSpacing(12);
        for (auto* edit : edits)
            layout->addWidget(edit, 1, Qt::AlignVCenter);
        stack->addLayout(layout);
    };
    const QFont small = TavrixTypography::font(11);
    // font() is the panel's own widget font, used for the two required fields; the others take the
    // size 11 face.
    auto* goal = field("목표", "tool-lifecycle.intake-goal", font(), fields);
    auto* deliverables = field("산출물 · 줄로 구분", "tool-lifecycle.intake-deliverables", font(), fields);
    bind(goal, model, &ToolLifecyclePanelModel::setIntakeGoal);
    bind(deliverables, model, &ToolLifecyclePanelModel::setIntakeDeliverables);
    row({goal, deliverables});

    auto* owner = field("canonical owner", "tool-lifecycle.source-owner", small, fields);
    auto* grade = field("외부 출처 등급", "tool-lifecycle.source-grade", small, fields);
    // Shows the model's starting grade. It is set before bind(), so it does not travel back to the
    // setter.
    grade->setText(QString::fromStdString(model.externalSourceGrade()));
    bind(owner, model, &ToolLifecyclePanelModel::setCanonicalOwner);
    bind(grade, model, &ToolLifecyclePanelModel::setExternalSourceGrade);
    row({owner, grade});

    stack->addWidget(
        makeLabel(text("외부 후보는 이 화면에서 수집하지 않습니다. owner와 등급을 명시해 보류 판정만 만들며, 미검증 "
                       "후보는 승격하지 않습니다."),
                  small, Palette::textSecondary, fields));

    // These three pass no identifier and are therefore known by their placeholder text.
    auto* target = field("대상 · 선택", nullptr, small, fields);
    auto* prohibited = field("금지 행동 · 줄로 구분", nullptr, small, fields);
    auto* success = field("성공 신호 · 선택", nullptr, small, fields);
    bind(target, model, &ToolLifecyclePanelModel::setIntakeTarget);
    bind(prohibited, model, &ToolLifecyclePanelModel::setIntakeProhibitedActions);
    bind(success, model, &ToolLifecyclePanelModel::setIntakeSuccessSignal);
    row({target, prohibited, success});
    return fields;
}

// Builds one hidden question box whose two buttons call the given model methods. The box does not
// hide itself after a click: the model lowers its pending flag and emits changed, and refresh()
// then sets the visibility. Both boxes share one identifier, so the buttons' identifiers are what
// tells them apart.
QWidget* ToolLifecyclePanel::makeConfirmation(const char* question, const char* cancelTitle,
                                              const char* cancelIdentifier, const char* confirmTitle,
                                              const char* confirmIdentifier, void (ToolLifecyclePanelModel::*cancel)(),
                                              void (ToolLifecyclePanelModel::*confirm)(),
                                              AccessibleActionButton*& confirmButton) {
    QBoxLayout* layout = nullptr;
    auto* box = card(12, 12, layout, true, nullptr);
    StudioViewKit::identify(box, StudioViewKit::text(confirmationIdentifier));
    // The question takes the room it needs to stay on one line where it can; the spacer the rest.
    layout->addWidget(makeLabel(text(question), TavrixTypography::font(11), Palette::textSecondary, box), 1,
                      Qt::AlignVCenter);
    layout->addStretch(0);
    auto* model = model_;
    auto* cancelButton = new AccessibleActionButton(
        text(cancelTitle), StudioViewKit::text(cancelIdentifier), true, false, [model, cancel] { (model->*cancel)(); },
        box);
    confirmButton = new AccessibleActionButton(
        text(confirmTitle), StudioViewKit::text(confirmIdentifier), true, true,
        [model, confirm] { (model->*confirm)(); }, box);
    layout->addWidget(cancelButton, 0, Qt::AlignVCenter);
    layout->addWidget(confirmButton, 0, Qt::AlignVCenter);
    // Hidden explicitly, so that it does not appear together with the panel before a step asks for
    // confirmation.
    box->hide();
    return box;
}

// Rewrites everything from the model without comparing to what is shown. It runs on each changed
// signal, including the one a keystroke causes, so it has to stay cheap and must not write to the
// editors.
void ToolLifecyclePanel::refresh() {
    auto& model = *model_;
    for (std::size_t index = 0; index < stepButtons_.size(); ++index) {
        const auto& step = ToolLifecyclePanelModel::steps[index];
        const Step which = step.step;
        // The handler captures the step by value, because the loop variable is gone by the time of
        // the click.
        stepButtons_[index]->refresh(text(step.title), model.isEnabled(which), step.prominent,
                                     [&model, which] { model.press(which); });
    }
    approvalBox_->setVisible(model.pendingApproval());
    persistenceBox_->setVisible(model.pendingPersistence());
    approveConfirm_->setEnabled(model.canConfirm());
    persistConfirm_->setEnabled(model.canConfirm());
    notice_->setText(QString::fromStdString(model.notice()));
    const auto values = model.summaryValues();
    for (std::size_t index = 0; index < values.size(); ++index)
        summaryValues_[index]->setText(QString::fromStdString(values[index]));
    syncReviewSheet();
}

void ToolLifecyclePanel::syncReviewSheet() {
    const auto& review = model_->workflowReview();
    const std::optional<QUuid> wanted = review ? std::optional(review->id) : std::nullopt;
    // Nothing to do when the wanted review is already shown and its dialog still exists, or when
    // none is wanted and none was shown. If the dialog has vanished while the model still holds
    // the review, the second condition lets it be opened again.
    if (wanted == shownReview_ && (!wanted || reviewSheet_)) return;
    shownReview_ = wanted;
    retireReviewSheet(false);
    if (!review) return;
    // The parent is the top-level window, which is the one that window modality blocks.
    auto* sheet = tavrixReturnPressesNoButton(new QDialog(window()));
    sheet->setObjectName(StudioViewKit::text(reviewSheetIdentifier));
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // A close by the user clears the review in the model; the changed signal that follows leads
    // back here without a review and retires the dialog. The receiver must be the panel, because
    // retireReviewSheet() cuts exactly the sheet's connections to it.
    connect(sheet, &QDialog::finished, this, [this] { model_->dismissWorkflowReview(); });
    // The content follows the active conversation for as long as the sheet is open.
    connect(&studio()->conversations(), &StudioConversations::activeChatSessionIdChanged, sheet,
            [this] { fillReviewSheet(); });
    // Set before filling, since fillReviewSheet() finds the dialog through this member; shown
    // afterwards, so it opens with its content in place.
    reviewSheet_ = sheet;
    fillReviewSheet();
    sheet->show();
}

// Can be called any number of times. If the dialog already shows the right thing, page or line, it
// returns early, so a page in use is not rebuilt by a conversation signal that leaves the match
// unchanged.
void ToolLifecyclePanel::fillReviewSheet() {
    auto* sheet = reviewSheet_.data();
    const auto& review = model_->workflowReview();
    if (!sheet || !review) return;
    // The review belongs to the conversation it was made in; for another only the line shows.
    auto* store = studio();
    const bool matches = store->conversations().activeChatSessionId() == review->sessionID;
    QWidget* view = shownPage_.data();
    // Limited to direct children, so a label of the same name inside the workflow page is not
    // mistaken for the line.
    auto* changed =
        sheet->findChild<QLabel*>(QStringLiteral("tool-lifecycle.review-session-changed"), Qt::FindDirectChildrenOnly);
    if (matches && view) return;
    if (!matches && changed) return;
    if (view) {
        // The page has to withdraw what it prepared while it still exists, hence before it is
        // retired.
        withdrawReviewPage();
        StudioViewKit::retireWidget(view);
    }
    if (changed) StudioViewKit::retireWidget(changed);
    // The cast holds because syncReviewSheet() gives the dialog a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(sheet->layout());
    if (matches) {
        layout->setContentsMargins(0, 0, 0, 0);
        if (!reviewPage_.make) return;
        // The callback acts only while the panel lives and its page is still the current
        // generation. Switching to another conversation withdraws the page and raises the counter,
        // so a dismissal arriving after that leaves the review open.
        auto dismissed = [self = QPointer<ToolLifecyclePanel>(this), generation = pageGeneration_] {
            if (self && self->pageGeneration_ == generation) self->model_->dismissWorkflowReview();
        };
        QWidget* content = reviewPage_.make(*store, review->text, std::move(dismissed), sheet);
        shownPage_ = content;
        layout->addWidget(content);
        sheet->resize(680, 760);
        return;
    }
    // The line needs its own margins; the page case above sets them back to zero because the same
    // layout is reused when the conversation returns.
    layout->setContentsMargins(24, 24, 24, 24);
    auto* line = makeLabel(text(sessionChangedText), TavrixTypography::font(13), Palette::textPrimary, sheet);
    StudioViewKit::identify(line, QStringLiteral("tool-lifecycle.review-session-changed"));
    layout->addWidget(line);
}

} // namespace tavrix
