// The request form with its field widgets, and the summary, decision, handoff and feedback
// sections of the selected request.
#include "app/agreement/StudioActionAgreementModel.hpp"
#include "app/agreement/StudioActionAgreementView.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>
#include <tuple>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
using Model = StudioActionAgreementModel;

// Read out as the accessible description of a disabled identity field, where an editable one would
// give its prompt. inputRow() decodes it as UTF-8 because the text is Korean.
constexpr const char* identityNotice = "저장된 요청의 identity 또는 참여자 정보는 기존 host 경로에서만 바꿉니다.";

// Builds the style sheet for one widget class, so that line edits and text editors look alike. The
// four values go in through one arg() call, which leaves a percent sign inside a value alone.
QString fieldSheet(const char* type) {
    // HexArgb keeps the alpha channel, which the default name() format would drop. QColor(30, 30,
    // 34) becomes "#ff1e1e22", a form that Qt style sheets read with the alpha first.
    const auto css = [](const QColor& color) { return color.name(QColor::HexArgb); };
    return QStringLiteral("%1 { background-color: %2; color: %3; border: 1px solid %4; border-radius: 8px; }")
        .arg(QLatin1String(type), css(Palette::fieldBackground()), css(QColor(30, 30, 34)),
             css(Palette::borderSubtle()));
}

// An empty identifier is allowed: the button then gets its title as accessible name and no
// identifier. The button belongs to `parent`; the caller still has to add it to a layout and
// connect its click.
QPushButton* sectionButton(const QString& title, const QString& identifier, bool prominent, bool destructive,
                           QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setCursor(Qt::PointingHandCursor);
    // Return in a field never presses a button of the sheet.
    button->setAutoDefault(false);
    if (!identifier.isEmpty()) {
        applyStudioAccessibility(button, {identifier, title});
    } else {
        button->setAccessibleName(title);
    }
    tavrixButtonStyle(button, true, prominent, destructive);
    return button;
}

// Installs the column as the layout of `host`, so the host must not have a layout yet. Margins
// start at zero; a caller that wants some sets them on the returned layout, as feedbackSection()
// does for the source field.
QVBoxLayout* stack(QWidget* host, int spacing) {
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

} // namespace

// --- pure texts -----------------------------------------------------------------------------------

QString StudioActionAgreementView::lines(const std::vector<std::string>& entries, const QString& empty) {
    // No entries gives the caller's `empty` text unchanged, without a bullet. Otherwise the
    // entries "a" and "b" become "• a" and "• b" on two lines, with no trailing line break.
    if (entries.empty()) return empty;
    QStringList result;
    for (const auto& entry : entries)
        result << QStringLiteral("• ") + StudioViewKit::text(entry);
    return result.join(QLatin1Char('\n'));
}

// The order of the checks matters: the acting user is matched by id before the role is looked at.
// An owner with id "kim" reads "내 사용자" while "kim" is the selected actor, and "Owner" once someone
// else is. A role with no label here is shown as stored.
QString StudioActionAgreementView::participantLabel(const NativeActionAgreementParticipant& participant,
                                                    const QString& selectedActor) {
    if (StudioViewKit::text(participant.id) == selectedActor) return QStringLiteral("내 사용자");
    if (participant.role == "owner") return QStringLiteral("Owner");
    if (participant.role == "reviewer") return QStringLiteral("Reviewer");
    if (participant.role == "user") return QStringLiteral("사용자");
    return StudioViewKit::text(participant.role);
}

// Turns the stored word into a sentence about the current revision, so it suits a decision taken
// from currentDecision(). An unknown word comes back as stored, which keeps a new kind of decision
// visible.
QString StudioActionAgreementView::decisionLabel(const std::string& decision) {
    if (decision == "agree") return QStringLiteral("현재 수정안에 동의");
    if (decision == "hold") return QStringLiteral("현재 수정안을 보류");
    if (decision == "reject") return QStringLiteral("현재 수정안을 거절");
    return StudioViewKit::text(decision);
}

// Explains a binding summary in words. Three cases are told apart: exactly "unbound", text
// starting with "bound_read_only;", and anything else, which is returned as it is. The semicolon
// is part of the test, so a bare "bound_read_only" falls into the last case.
QString StudioActionAgreementView::agreementLabel(const std::string& bindingSummary) {
    const QString summary = StudioViewKit::text(bindingSummary);
    if (summary == QLatin1String("unbound"))
        return QStringLiteral("등록 action·permission 연결 정보가 없습니다. 기존 host 확인 결과를 기다립니다.");
    if (!summary.startsWith(QLatin1String("bound_read_only;"))) return summary;
    QStringList pieces;
    // "bound_read_only; permission_id=p1; scope_signature=s1" splits into three pieces, the last
    // two with a leading space. The loops below strip spaces and tabs from both ends; without that
    // the startsWith() test on the key would miss them.
    for (const QString& raw : summary.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString piece = raw;
        while (!piece.isEmpty() && (piece.front() == QLatin1Char(' ') || piece.front() == QLatin1Char('\t')))
            piece.remove(0, 1);
        while (!piece.isEmpty() && (piece.back() == QLatin1Char(' ') || piece.back() == QLatin1Char('\t')))
            piece.chop(1);
        pieces << piece;
    }
    // Looks a key up by prefix, so the key is passed with its equals sign. The first matching
    // piece wins: "permission_id=p1" gives "p1". A missing key gives "알 수 없음", while a key with
    // nothing after it gives empty text.
    const auto value = [&pieces](const QString& key) {
        for (const QString& piece : pieces) {
            if (piece.startsWith(key)) return QString(piece).remove(key);
        }
        return QStringLiteral("알 수 없음");
    };
    return QStringLiteral("기존 host가 읽은 등록·권한 연결 정보입니다. permission ID: ") +
           value(QStringLiteral("permission_id=")) + QStringLiteral(", scope signature: ") +
           value(QStringLiteral("scope_signature=")) + QStringLiteral(".");
}

// Two known words get a sentence which also says that this screen does not start the execution.
// Any other summary is shown as stored.
QString StudioActionAgreementView::executionText(const std::string& executionSummary) {
    if (executionSummary == "not_started")
        return QStringLiteral("실행 기록이 없습니다. 이 화면에서는 실행을 시작하지 않습니다.");
    if (executionSummary == "ready")
        return QStringLiteral("기존 host가 기록한 결과를 읽었습니다. 실행은 이 화면에서 시작하지 않습니다.");
    return StudioViewKit::text(executionSummary);
}

// A decision counts as current only when its revision equals the snapshot's. If a participant
// agreed at revision 1 and the snapshot is at revision 2, the result is null and the participant
// is pending again. The first match in stored order is taken. The pointer refers into
// `snapshot.decisions`, so it must not outlive the snapshot or a change to that vector.
const NativeActionAgreementDecision*
StudioActionAgreementView::currentDecision(const NativeActionAgreementSnapshot& snapshot,
                                           const std::string& participantID) {
    const auto found = std::find_if(snapshot.decisions.begin(), snapshot.decisions.end(), [&](const auto& decision) {
        return decision.actor == participantID && decision.revision == snapshot.revision;
    });
    return found == snapshot.decisions.end() ? nullptr : &*found;
}

// Puts a heading block above the text already in the prompt. With title "정리", actor "kim" and
// revision 3 the block names "정리", "kim" and 3, then a "---" line, then `draft` in full. It is
// pure text building; handOff() does the reading and storing.
QString StudioActionAgreementView::handoffDraft(const NativeActionAgreementSnapshot& snapshot,
                                                const QString& selectedActor, const QString& draft) {
    // The title stands for the goal when there is one, and the longer goal text is used only when
    // the title is empty. Both operands are strings of the snapshot, so the reference binds to one
    // of them without a copy.
    const std::string& goal = snapshot.spec.title.empty() ? snapshot.spec.goal : snapshot.spec.title;
    return QStringLiteral("[합의된 액션 요청]\n• 목표: ") + StudioViewKit::text(goal) + QStringLiteral("\n• 승인자: ") +
           selectedActor + QStringLiteral("\n• 리비전: ") + QString::number(snapshot.revision) +
           QStringLiteral("\n\n---\n") + draft;
}

// --- form -----------------------------------------------------------------------------------------

QWidget* StudioActionAgreementView::form() {
    auto* content = new QWidget;
    auto* column = stack(content, 12);
    // Read once while the form is built. It decides whether the identity fields are locked and
    // whether the notice appears, and the widgets made here do not change that later, so a change
    // of selection needs a new form.
    const bool selected = model_->selectedSnapshot().has_value();
    const QString perLine = QStringLiteral("한 줄에 하나씩");
    column->addWidget(formHeader());
    column->addWidget(inputRow(QStringLiteral("Action ID"), QStringLiteral("예: periodic-review"), selected,
                               &Model::actionID, &Model::setActionID, &Model::actionIDChanged));
    column->addWidget(inputRow(QStringLiteral("제목"), QStringLiteral("요청을 한 문장으로"), false, &Model::title,
                               &Model::setTitle, &Model::titleChanged));
    column->addWidget(textArea(QStringLiteral("필요한 이유"), QStringLiteral("왜 이 action이 필요한지"), &Model::need,
                               &Model::setNeed, &Model::needChanged));
    column->addWidget(textArea(QStringLiteral("목표"), QStringLiteral("무엇을 확인하거나 바꿀지"), &Model::goal,
                               &Model::setGoal, &Model::goalChanged));
    column->addWidget(ownerPair());
    // With a stored request the Action ID, owner and user ID are disabled, and this panel tells
    // the person why. For a new request they can be edited and the panel is left out.
    if (selected) {
        auto* notice = new StudioViewKit::Panel(Palette::layerBackground, 1, nullptr, 0, 8);
        notice->setObjectName(QStringLiteral("action-agreement.read-only-notice"));
        auto* layout = new QVBoxLayout(notice);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(label(QStringLiteral("저장된 요청의 Action ID·owner·참가자는 이 수정안에서 바꾸지 않습니다. "
                                               "참가자 변경은 기존 host 경로에서 처리한 뒤 결과를 다시 읽습니다."),
                                11, QFont::Normal, Palette::textSecondary));
        column->addWidget(notice);
    }
    column->addWidget(inputRow(QStringLiteral("허용 효과"), QStringLiteral("예: local"), false, &Model::allowedEffect,
                               &Model::setAllowedEffect, &Model::allowedEffectChanged));
    column->addWidget(
        listArea(QStringLiteral("자원"), perLine, &Model::resources, &Model::setResources, &Model::resourcesChanged));
    column->addWidget(listArea(QStringLiteral("대안"), perLine, &Model::alternatives, &Model::setAlternatives,
                               &Model::alternativesChanged));
    column->addWidget(listArea(QStringLiteral("제약"), perLine, &Model::constraints, &Model::setConstraints,
                               &Model::constraintsChanged));
    column->addWidget(listArea(QStringLiteral("위험"), perLine, &Model::risks, &Model::setRisks, &Model::risksChanged));
    column->addWidget(textArea(QStringLiteral("복구 방법"), QStringLiteral("중단·되돌림 조건"), &Model::rollback,
                               &Model::setRollback, &Model::rollbackChanged));
    column->addWidget(listArea(QStringLiteral("성공 기준"), perLine, &Model::successCriteria,
                               &Model::setSuccessCriteria, &Model::successCriteriaChanged));
    auto* card = sectionCard(content);
    card->setObjectName(QStringLiteral("action-agreement.form"));
    return card;
}

// The heading and the button title follow the selection at build time, but the click does not:
// save() looks at the selection again to choose between a new request and a revision. The button
// keeps one identifier for both cases.
QWidget* StudioActionAgreementView::formHeader() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const bool selected = model_->selectedSnapshot().has_value();
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* heading = label(selected ? QStringLiteral("현재 수정안 편집") : QStringLiteral("새 요청 작성"), 16,
                          QFont::Bold, Palette::textPrimary, false);
    heading->setObjectName(QStringLiteral("action-agreement.form-title"));
    titles->addWidget(heading);
    titles->addWidget(label(QStringLiteral("목적과 범위를 적습니다."), 11, QFont::Normal, Palette::textSecondary));
    layout->addLayout(titles, 1);
    auto* save = sectionButton(selected ? QStringLiteral("수정안 저장") : QStringLiteral("새 요청 저장"),
                               QStringLiteral("action-agreement.save-revision"), true, false, row);
    // Qt maps CTRL to the Command key on macOS, so this is Command-S there and Ctrl-S elsewhere.
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save, &QPushButton::clicked, this, &StudioActionAgreementView::save);
    layout->addWidget(save, 0, Qt::AlignVCenter);
    return row;
}

// Owner and user ID share the row equally through stretch 1 each. Both are locked together once a
// stored request is selected, because a revision from this form does not change who takes part.
QWidget* StudioActionAgreementView::ownerPair() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const bool selected = model_->selectedSnapshot().has_value();
    layout->addWidget(inputRow(QStringLiteral("Owner"), QStringLiteral("기존 host owner ID"), selected, &Model::owner,
                               &Model::setOwner, &Model::ownerChanged),
                      1, Qt::AlignTop);
    layout->addWidget(inputRow(QStringLiteral("사용자 ID"), QStringLiteral("내 사용자 ID"), selected, &Model::userID,
                               &Model::setUserID, &Model::userIDChanged),
                      1, Qt::AlignTop);
    return row;
}

// Ties a line edit to one text property of the model, given as getter, setter and change signal.
// Typing goes to the model through the setter; a change made elsewhere comes back through the
// signal. The three pointers must belong to the same property, or the field would show one value
// and write another.
QWidget* StudioActionAgreementView::inputRow(const QString& title, const QString& prompt, bool disabled,
                                             const QString& (Model::*get)() const, void (Model::*set)(const QString&),
                                             void (Model::*changed)()) {
    auto* host = new QWidget;
    auto* column = stack(host, 4);
    column->addWidget(label(title, 11, QFont::DemiBold, Palette::textPrimary, false));
    auto* field = new QLineEdit(host);
    field->setPlaceholderText(prompt);
    // Filled before the connections are made, so building the row writes nothing back to the
    // model.
    field->setText((model_->*get)());
    field->setFont(TavrixTypography::font(13));
    field->setTextMargins(12, 8, 12, 8);
    field->setStyleSheet(fieldSheet("QLineEdit"));
    field->setEnabled(!disabled);
    field->setAccessibleName(title);
    field->setAccessibleDescription(disabled ? QString::fromUtf8(identityNotice) : prompt);
    // The lambdas hold a guarded pointer that turns null when the model is destroyed. An edit
    // arriving after that is dropped.
    QPointer<Model> model = model_;
    // textEdited fires for input by the person and not for setText(), so a value coming from the
    // model is not sent back to it. With textChanged it would be.
    connect(field, &QLineEdit::textEdited, this, [model, set](const QString& value) {
        if (model) (model->*set)(value);
    });
    // The field is the context object, so the connection ends when the field is deleted, which
    // matters because the model can outlive a rebuilt form. The comparison skips setText() when
    // the text already matches; otherwise each keystroke would come back through the model and
    // move the cursor to the end.
    connect(model_.data(), changed, field, [field, model, get] {
        if (model && field->text() != (model->*get)()) field->setText((model->*get)());
    });
    column->addWidget(field);
    return host;
}

// The multi-line counterpart of inputRow(), with the same getter, setter and signal contract. It
// has no disabled state. The prompt is given as the accessible description and is not drawn in the
// editor.
QWidget* StudioActionAgreementView::textArea(const QString& title, const QString& prompt,
                                             const QString& (Model::*get)() const, void (Model::*set)(const QString&),
                                             void (Model::*changed)()) {
    auto* host = new QWidget;
    auto* column = stack(host, 4);
    column->addWidget(label(title, 11, QFont::DemiBold, Palette::textPrimary, false));
    auto* editor = new QPlainTextEdit(host);
    editor->setPlainText((model_->*get)());
    editor->setFont(TavrixTypography::font(12));
    editor->setMinimumHeight(62);
    editor->setFixedHeight(72);
    // Tab moves on to the next field instead of inserting a tab character, so the keyboard can get
    // through the whole form.
    editor->setTabChangesFocus(true);
    editor->setStyleSheet(fieldSheet("QPlainTextEdit") + QStringLiteral(" QPlainTextEdit { padding: 4px; }"));
    editor->setAccessibleName(title);
    editor->setAccessibleDescription(prompt);
    QPointer<Model> model = model_;
    // QPlainTextEdit has no signal for typed input alone, so this also fires after setPlainText()
    // below. The loop closes there: the model is given the text it already holds, and the
    // comparison in the other connection then finds no difference.
    connect(editor, &QPlainTextEdit::textChanged, this, [editor, model, set] {
        if (model) (model->*set)(editor->toPlainText());
    });
    // The comparison does two jobs. It ends the round trip between editor and model, and it spares
    // the text being typed, since setPlainText() resets the cursor and clears the undo history.
    connect(model_.data(), changed, editor, [editor, model, get] {
        if (model && editor->toPlainText() != (model->*get)()) editor->setPlainText((model->*get)());
    });
    column->addWidget(editor);
    return host;
}

// A text area whose title asks for one entry per line. The model keeps the text exactly as typed,
// blank lines included, so typing a line break is not undone by a cleaned-up value coming back.
QWidget* StudioActionAgreementView::listArea(const QString& title, const QString& prompt,
                                             const QString& (Model::*get)() const, void (Model::*set)(const QString&),
                                             void (Model::*changed)()) {
    return textArea(title + QStringLiteral(" · 한 줄에 하나"), prompt, get, set, changed);
}

// With a selection this stores a revision and stays on the current tab. Without one it creates a
// request and moves to the deliberation tab, but only after the store has answered, because
// create() returns before the write is done.
void StudioActionAgreementView::save() {
    if (!model_) return;
    if (model_->selectedSnapshot()) return model_->saveRevision();
    // The deliberation tab follows once the new request is selected.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(model_.data(), &Model::busyChanged, this, [this, connection] {
        // busyChanged also fires when the work starts. That call finds the model busy and returns,
        // leaving the connection in place for the call that marks the end.
        if (!model_ || model_->busy()) return;
        // Makes this a one-time reaction; otherwise later actions, such as adding a comment, would
        // also switch the tab when they finish.
        disconnect(*connection);
        // A create that ends without a selected snapshot leaves the person on the form, with what
        // they typed.
        if (model_->selectedSnapshot()) setSelectedTab(DetailTab::deliberation);
    });
    // Called after the connection is made, so that the change to busy and back cannot be missed.
    model_->create();
}

// --- summary rows ---------------------------------------------------------------------------------

QWidget* StudioActionAgreementView::summaryField(const QString& title, const QString& value) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* name = label(title, 11, QFont::DemiBold, Palette::textSecondary, false);
    StudioViewKit::fixWidthForText(name, 82);
    layout->addWidget(name, 0, Qt::AlignTop);
    auto* shown = label(value, 12, QFont::Normal, Palette::textPrimary);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setAccessibleName(title);
    layout->addWidget(shown, 1, Qt::AlignTop);
    return row;
}

// Like summaryField(), but with a wider title column, a muted value and no text selection.
// handoffSection() uses it for explanatory sentences.
QWidget* StudioActionAgreementView::statusLine(const QString& title, const QString& detailText) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* name = label(title, 11, QFont::DemiBold, Palette::textPrimary, false);
    StudioViewKit::fixWidthForText(name, 88);
    layout->addWidget(name, 0, Qt::AlignTop);
    auto* shown = label(detailText, 11, QFont::Normal, Palette::textSecondary);
    shown->setAccessibleName(title);
    layout->addWidget(shown, 1, Qt::AlignTop);
    return row;
}

// --- deliberation sections ------------------------------------------------------------------------

QWidget* StudioActionAgreementView::actorPicker(const NativeActionAgreementSnapshot& snapshot) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(label(QStringLiteral("기록하는 사용자"), 11, QFont::DemiBold, Palette::textPrimary, false));
    auto* picker = new QComboBox(row);
    applyStudioAccessibility(picker, {QStringLiteral("action-agreement.actor"), QStringLiteral("기록하는 사용자")});
    // The id is stored as item data as well as text, and the lookups go through the data, so the
    // shown text could change without affecting which user is chosen.
    for (const auto& id : snapshot.userIDs)
        picker->addItem(StudioViewKit::text(id), StudioViewKit::text(id));
    // findData() gives -1 when the actor is not among the snapshot's users, and the box then shows
    // no choice instead of silently naming the first user.
    picker->setCurrentIndex(picker->findData(model_->selectedActor()));
    QPointer<Model> model = model_;
    // activated fires when the person picks an item and not for setCurrentIndex(), so the update
    // from the model below does not write back to it.
    connect(picker, &QComboBox::activated, this, [model, picker](int index) {
        if (model && index >= 0) model->setSelectedActor(picker->itemData(index).toString());
    });
    connect(model_.data(), &Model::selectedActorChanged, picker, [model, picker] {
        if (model) picker->setCurrentIndex(picker->findData(model->selectedActor()));
    });
    layout->addWidget(picker);
    layout->addStretch(1);
    return row;
}

// Joins the note input, the optional source and the two buttons with the entries already stored.
// The inputs are bound to the model, so a half-written note survives when this section is built
// again.
QWidget* StudioActionAgreementView::feedbackSection(const NativeActionAgreementSnapshot& snapshot) {
    auto* content = new QWidget;
    auto* column = stack(content, 12);
    column->addWidget(label(QStringLiteral("의견과 수정 요청"), 16, QFont::Bold, Palette::textPrimary, false));
    column->addWidget(actorPicker(snapshot));
    column->addWidget(textArea(QStringLiteral("의견"), QStringLiteral("우려, 조건, 수정 이유를 적습니다."),
                               &Model::feedbackNote, &Model::setFeedbackNote, &Model::feedbackNoteChanged));
    auto* source = new QWidget;
    auto* sourceColumn = stack(source, 0);
    // Replaces the zero margins from stack() with a gap of 4 at the top, below the disclosure
    // title.
    sourceColumn->setContentsMargins(0, 4, 0, 0);
    sourceColumn->addWidget(inputRow(QStringLiteral("출처 참조"), QStringLiteral("비워 두면 UI correlation ID를 기록"),
                                     false, &Model::feedbackSourceRef, &Model::setFeedbackSourceRef,
                                     &Model::feedbackSourceRefChanged));
    column->addWidget(disclosure(QStringLiteral("출처 참조 (선택)"), source));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* comment = sectionButton(QStringLiteral("의견 남기기"), QStringLiteral("action-agreement.feedback"), false,
                                  false, content);
    // The note, source and actor are not passed along: addFeedback() takes them from the model at
    // the moment of the click. The word names the kind of entry and must be one the model accepts.
    connect(comment, &QPushButton::clicked, this, [this] {
        if (model_) model_->addFeedback(QStringLiteral("comment"));
    });
    auto* changes = sectionButton(QStringLiteral("수정 요청"), QStringLiteral("action-agreement.revision-request"),
                                  false, false, content);
    connect(changes, &QPushButton::clicked, this, [this] {
        if (model_) model_->addFeedback(QStringLiteral("request_changes"));
    });
    buttons->addWidget(comment);
    buttons->addWidget(changes);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // With no entries the list widget is not created at all, so a lookup by its object name finds
    // nothing.
    if (!snapshot.feedback.empty()) {
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("action-agreement.feedback-list"));
        auto* listColumn = stack(list, 8);
        // Entries of all revisions are shown in stored order, which is why the line carries the
        // revision. A comment by "kim" on revision 2 starts with "kim · comment · revision 2",
        // followed by the note and the source on lines of their own.
        for (const auto& entry : snapshot.feedback) {
            auto* block = new StudioViewKit::Panel(Palette::layerBackground, 1, nullptr, 0, 8);
            auto* blockLayout = new QVBoxLayout(block);
            blockLayout->setContentsMargins(8, 8, 8, 8);
            auto* line = label(
                StudioViewKit::text(entry.actor) + QStringLiteral(" · ") + StudioViewKit::text(entry.kind) +
                    QStringLiteral(" · revision ") + QString::number(entry.revision) + QLatin1Char('\n') +
                    StudioViewKit::text(entry.note) + QStringLiteral("\n출처: ") + StudioViewKit::text(entry.sourceRef),
                11, QFont::Normal, Palette::textSecondary);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            blockLayout->addWidget(line);
            listColumn->addWidget(block);
        }
        column->addWidget(list);
    }
    auto* card = sectionCard(content);
    card->setObjectName(QStringLiteral("action-agreement.feedback-section"));
    return card;
}

QWidget* StudioActionAgreementView::decisionSection(const NativeActionAgreementSnapshot& snapshot) {
    auto* content = new QWidget;
    auto* column = stack(content, 12);
    column->addWidget(
        label(QStringLiteral("현재 수정안에 대한 내 의사"), 16, QFont::Bold, Palette::textPrimary, false));
    column->addWidget(
        label(QStringLiteral("선택한 사용자의 결정만 기록합니다."), 11, QFont::Normal, Palette::textSecondary));
    column->addWidget(actorPicker(snapshot));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // One row per button: title, identifier, stored word, prominent, destructive. The third value
    // is what recordDecision() receives, so it has to stay one of the words the model knows; the
    // title can change freely.
    const std::array<std::tuple<const char*, const char*, const char*, bool, bool>, 3> choices{{
        {"이 안에 동의", "action-agreement.decide-agree", "agree", true, false},
        {"보류", "action-agreement.decide-hold", "hold", false, false},
        {"거절", "action-agreement.decide-reject", "reject", false, true},
    }};
    for (const auto& [title, name, value, prominent, destructive] : choices) {
        auto* button =
            sectionButton(QString::fromUtf8(title), QString::fromLatin1(name), prominent, destructive, content);
        // Agree is the single prominent row, so it alone gets Ctrl+Return (Command-Return on
        // macOS). Marking a second row prominent would give two buttons the same shortcut, which
        // Qt treats as ambiguous.
        if (prominent) button->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
        // The lambda keeps its own copy of the word, because the array and the loop bindings are
        // gone by the time of a click.
        const QString decision = QString::fromLatin1(value);
        connect(button, &QPushButton::clicked, this, [this, decision] {
            if (model_) model_->recordDecision(decision);
        });
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    buttons->addStretch(1);
    auto* dispatch = new QPushButton(QStringLiteral("디스패치 실행"), content);
    dispatch->setObjectName(QStringLiteral("action-agreement.dispatch"));
    dispatch->setAccessibleName(QStringLiteral("디스패치 실행"));
    dispatch->setCursor(Qt::PointingHandCursor);
    dispatch->setAutoDefault(false);
    dispatch->setIcon(TavrixIcons::tinted(QStringLiteral("paperplane.fill"), Qt::white, 12));
    dispatch->setProperty(TavrixIcons::symbolProperty, QStringLiteral("paperplane.fill"));
    dispatch->setFont(TavrixTypography::font(11, QFont::Bold));
    // The platform's bordered prominent look, tinted indigo.
    dispatch->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: #5856d6; border: none; "
                                           "border-radius: 6px; padding: 5px 10px; }"));
    // The click makes no store call and records no decision; it goes to handOff(), which prepares
    // the prompt text and leaves the sheet.
    connect(dispatch, &QPushButton::clicked, this, &StudioActionAgreementView::handOff);
    buttons->addWidget(dispatch, 0, Qt::AlignVCenter);
    column->addLayout(buttons);
    column->addWidget(participantDecisions(snapshot));
    // This is the history: decisions of all revisions, with the stored word and the note. The
    // participant rows above show just the decision that applies to the current revision.
    if (!snapshot.decisions.empty()) {
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("action-agreement.decision-list"));
        auto* listColumn = stack(list, 4);
        for (const auto& entry : snapshot.decisions) {
            listColumn->addWidget(label(StudioViewKit::text(entry.actor) + QStringLiteral(" · ") +
                                            StudioViewKit::text(entry.decision) + QStringLiteral(" · revision ") +
                                            QString::number(entry.revision) + QLatin1Char('\n') +
                                            StudioViewKit::text(entry.note),
                                        11, QFont::Normal, Palette::textSecondary));
        }
        column->addWidget(list);
    }
    auto* card = sectionCard(content);
    card->setObjectName(QStringLiteral("action-agreement.decision-section"));
    return card;
}

// One row per participant, including those who have not decided. A decision for an earlier
// revision shows as pending, since currentDecision() does not match it.
QWidget* StudioActionAgreementView::participantDecisions(const NativeActionAgreementSnapshot& snapshot) {
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("action-agreement.participants"));
    auto* column = stack(host, 8);
    column->addWidget(label(QStringLiteral("참여자별 현재 의사"), 11, QFont::DemiBold, Palette::textSecondary, false));
    const QString actor = model_->selectedActor();
    for (const auto& participant : snapshot.participants) {
        auto* row = new StudioViewKit::Panel(Palette::layerBackground, 1, nullptr, 0, 8);
        // The row name carries the participant id and is what tells rows apart. The label,
        // decision and marker names inside are the same in each row, so they have to be looked up
        // within a row.
        row->setObjectName(QStringLiteral("action-agreement.participant.") + StudioViewKit::text(participant.id));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name =
            label(participantLabel(participant, actor) + QStringLiteral(" · ") + StudioViewKit::text(participant.id),
                  11, QFont::DemiBold, Palette::textPrimary);
        name->setObjectName(QStringLiteral("action-agreement.participant-label"));
        texts->addWidget(name);
        // Null means no decision for this revision. The pointer is used only inside this pass of
        // the loop, while the snapshot is certainly alive.
        const auto* decision = currentDecision(snapshot, participant.id);
        auto* decisionLine =
            decision ? label(decisionLabel(decision->decision), 11, QFont::Normal, Palette::textPrimary)
                     : label(QStringLiteral("현재 수정안에 대한 의사 대기"), 11, QFont::Normal, Palette::textSecondary);
        decisionLine->setObjectName(QStringLiteral("action-agreement.participant-decision"));
        texts->addWidget(decisionLine);
        layout->addLayout(texts, 1);
        auto* marker = label(decision ? QStringLiteral("기록됨") : QStringLiteral("대기"), 10, QFont::Bold,
                             Palette::textSecondary, false);
        marker->setFont(TavrixTypography::font(10, QFont::Bold, TavrixTypography::Design::monospaced));
        marker->setObjectName(QStringLiteral("action-agreement.participant-marker"));
        layout->addWidget(marker, 0, Qt::AlignTop);
        column->addWidget(row);
    }
    return host;
}

// Shows what the host reported about binding and execution as plain sentences, with the digest
// beside the copy button. Nothing here changes the agreement: the one button copies the review
// text.
QWidget* StudioActionAgreementView::handoffSection(const NativeActionAgreementSnapshot& snapshot) {
    auto* content = new QWidget;
    auto* column = stack(content, 12);
    column->addWidget(label(QStringLiteral("실행으로 넘기기 전"), 16, QFont::Bold, Palette::textPrimary, false));
    column->addWidget(statusLine(QStringLiteral("등록·권한 연결"), agreementLabel(snapshot.bindingSummary)));
    column->addWidget(statusLine(QStringLiteral("기존 host 결과"), executionText(snapshot.executionSummary)));
    column->addWidget(label(QStringLiteral("권한 결과를 확인합니다. 실행 권한은 이 화면에서 만들지 않습니다."), 11,
                            QFont::Normal, Palette::textSecondary));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* copy = sectionButton(QStringLiteral("검토 자료 복사"), QStringLiteral("action-agreement.copy-markdown"),
                               false, false, content);
    connect(copy, &QPushButton::clicked, this, [this] {
        if (model_) model_->copyReviewMaterial();
    });
    row->addWidget(copy);
    auto* digest = StudioViewKit::selectableLabel(
        QStringLiteral("digest: ") + StudioViewKit::text(snapshot.proposalDigest),
        TavrixTypography::font(10, QFont::Normal, TavrixTypography::Design::monospaced), false);
    digest->setObjectName(QStringLiteral("action-agreement.digest"));
    // The color is set on a copy of the palette, which has to be handed back with setPalette() to
    // take effect. Only the text color changes; the other roles stay as they were.
    QPalette palette = digest->palette();
    palette.setColor(QPalette::WindowText, Palette::textMuted());
    digest->setPalette(palette);
    row->addWidget(digest, 1);
    column->addLayout(row);
    auto* card = sectionCard(content);
    card->setObjectName(QStringLiteral("action-agreement.handoff-section"));
    return card;
}

void StudioActionAgreementView::handOff() {
    // Without a selected request there is nothing to describe, so the click has no effect and the
    // sheet stays open.
    if (!model_ || !model_->selectedSnapshot()) return;
    if (conversations_) {
        // The existing draft is read and passed in, so what the person had already typed ends up
        // below the request block instead of being overwritten. The draft is stored before the
        // view mode changes, so the text is in place when the dispatch view comes up.
        conversations_->setPromptDraft(handoffDraft(*model_->selectedSnapshot(), model_->selectedActor(),
                                                    QString::fromStdString(conversations_->promptDraft()))
                                           .toStdString());
        if (navigation_) navigation_->setActiveViewMode(StudioViewMode::dispatch);
    }
    // Sent last, because the receiver may close the sheet in response; no member is used after it.
    // It is also sent when there is no conversation store to take the draft.
    Q_EMIT dismissRequested();
}

} // namespace tavrix
