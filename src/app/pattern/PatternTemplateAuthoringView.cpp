/*
 * Builds the authoring page once and from then on mirrors the model into it. Widget signals call
 * model setters and operations, the model emits changed, and sync copies the whole state back into
 * the widgets. That circle ends because the setters return early on equal values and text is
 * written only when it differs. build has to run before the first sync, which uses the widgets
 * without testing most of them. Showing the page starts a reload of the stored cards, whose
 * widgets are the one part that is torn down and made again.
 */
#include "app/pattern/PatternTemplateAuthoringView.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioDisclosure.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

using Field = PatternTemplateAuthoringModel::Field;
using Typography = TavrixTypography::Design;
namespace Named = TavrixDesign::Named;

// Installs the layout on host, which must not have one yet. The top alignment keeps rows together
// at the upper edge when host is taller than its content; margin applies to all four sides.
QVBoxLayout* patternTemplateAuthoringViewStack(QWidget* host, int spacing, int margin = 0) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

// Writes the alpha byte first, the order style sheets read: opaque pure red becomes #ffff0000. The
// plain name() would drop the alpha that translucent colours here depend on.
QString cssColor(const QColor& color) { return color.name(QColor::HexArgb); }

// A label in `color`'s colour of the theme shown, again after each switch (the window is not made anew).
QLabel* textLabel(const QString& text, const QFont& font, StudioViewKit::Token color, QWidget* parent,
                  bool wrap = true) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(wrap);
    StudioViewKit::tintText(label, color);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent,
                StudioViewKit::Token color = TavrixDesign::Palette::textSecondary) {
    return textLabel(text, TavrixTypography::caption(), color, parent);
}

// Wrapping is off so that a digest stays on one line, and mouse selection lets it be copied.
QLabel* monospacedCaption(const QString& text, QWidget* parent) {
    auto* label =
        textLabel(text, TavrixTypography::font(TavrixTypography::captionSize, QFont::Normal, Typography::monospaced),
                  TavrixDesign::Palette::textPrimary, parent, false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A read-only, selectable block of card text in monospaced caption type.
QPlainTextEdit* cardTextBlock(const QString& text, QWidget* parent) {
    auto* block = new QPlainTextEdit(text, parent);
    block->setReadOnly(true);
    block->setFont(TavrixTypography::font(TavrixTypography::captionSize, QFont::Normal, Typography::monospaced));
    // The height does not follow the text; a longer card scrolls inside its block.
    block->setFixedHeight(96);
    return block;
}

// A label in bold caption type and secondary colour, with a red "*" for a required field.
QWidget* fieldLabel(const QString& text, bool required, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QFont bold = TavrixTypography::font(TavrixTypography::captionSize, QFont::Bold);
    layout->addWidget(textLabel(text, bold, TavrixDesign::Palette::textSecondary, row, false));
    // The star is only a mark. Nothing here checks that the field is filled in; the register
    // button depends on canRegister, which looks at the identifier.
    if (required) layout->addWidget(textLabel(QStringLiteral("*"), bold, TavrixDesign::Ink::red, row, false));
    layout->addStretch(1);
    return row;
}

// QLineEdit::setText moves the cursor to the end and drops the selection. As sync runs after each
// edit, writing equal text would throw the user out of the middle of a word.
void setTextIfChanged(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

// Same guard for the editors, where setPlainText would also reset the cursor and the undo history
// and emit textChanged again.
void setTextIfChanged(QPlainTextEdit* edit, const QString& text) {
    if (edit->toPlainText() != text) edit->setPlainText(text);
}

} // namespace

// The model starts without a parent because this widget does not exist yet when the delegated
// constructor's argument is made. Once that constructor is done, setParent hands the model to the
// view, which then deletes it as a child.
PatternTemplateAuthoringView::PatternTemplateAuthoringView(QWidget* parent)
    : PatternTemplateAuthoringView(*new PatternTemplateAuthoringModel(std::nullopt, nullptr), parent) {
    model_->setParent(this);
}

// Takes no ownership: the model's parent is left as the caller set it.
PatternTemplateAuthoringView::PatternTemplateAuthoringView(PatternTemplateAuthoringModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("pattern-authoring"));
    build();
    connect(model_, &PatternTemplateAuthoringModel::changed, this, &PatternTemplateAuthoringView::sync);
    // The model may already hold text, a preview or messages, and it emits nothing just because a
    // view was attached, so the first copy is made by hand.
    sync();
}

// Runs for each show event, also the one Qt sends when a minimised window is restored. The reload
// emits changed before its job starts, so sync already runs inside this call and shows an empty
// list.
void PatternTemplateAuthoringView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (model_) model_->reloadProcedureCards();
}

void PatternTemplateAuthoringView::build() {
    // The scroll area takes the page's whole height; its content starts at the top.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QString::fromLatin1(scrollIdentifier));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without a horizontal bar, text wider than the page could not be scrolled to, which is why
    // captions and headings wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);
    auto* column = patternTemplateAuthoringViewStack(content, 16, 20);
    column->addWidget(makeHeader(content));
    column->addWidget(makeProcedureImport(content));
    column->addWidget(makeProcedureReadback(content));
    // Both banners are made once and keep their place in the column; sync shows or hides them. The
    // last argument receives the label that sync fills.
    successBanner_ =
        makeBanner(content, QStringLiteral("pattern-authoring.success"), QStringLiteral("checkmark.circle.fill"),
                   Named::green, TavrixDesign::Ink::green, &successText_);
    column->addWidget(successBanner_);
    errorBanner_ =
        makeBanner(content, QStringLiteral("pattern-authoring.error"), QStringLiteral("exclamationmark.triangle.fill"),
                   Named::red, TavrixDesign::Ink::red, &errorText_);
    column->addWidget(errorBanner_);
    column->addWidget(makeFormCard(content));
    column->addWidget(makeActionButtons(content));
    column->addWidget(makeSummaryCard(content));
    column->addStretch(1);
    // Called once the content has its layout and rows; the scroll area then owns the widget.
    scroll->setWidget(content);
}

QWidget* PatternTemplateAuthoringView::makeHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* layout = patternTemplateAuthoringViewStack(header, 4);
    layout->addWidget(textLabel(QStringLiteral("Pattern Template Authoring"), TavrixTypography::font(22, QFont::Bold),
                                TavrixDesign::Palette::textPrimary, header));
    layout->addWidget(
        caption(QStringLiteral("새로운 안전한 재사용 패턴 템플릿을 정의하고 로컬 카탈로그에 등록합니다. 개인 "
                               "데이터 및 민감한 경로는 제외됩니다."),
                header));
    return header;
}

// Lays out the import in the order of its use: text, inspection, preview, then save or cancel. The
// handlers only call the model; which buttons are enabled and whether the preview shows is decided
// in sync.
QWidget* PatternTemplateAuthoringView::makeProcedureImport(QWidget* parent) {
    importSection_ = new StudioDisclosure(QStringLiteral("절차 카드 후보 가져오기"), false, parent);
    // The open state is kept in the model, since sync sets it again on each change; without this
    // handler the next sync would close a section the user had just opened.
    connect(importSection_, &StudioDisclosure::expandedChanged, this, [this](bool on) {
        if (model_) model_->setProcedureExpanded(on);
    });
    QWidget* body = importSection_->body();
    QVBoxLayout* rows = importSection_->bodyLayout();
    rows->setSpacing(8);
    rows->addWidget(
        caption(QStringLiteral("canonical JSON을 입력하세요. 검사는 저장하지 않으며, 후보 저장은 채택이나 실행 "
                               "승인이 아닙니다."),
                body));

    cardEditor_ = new QPlainTextEdit(body);
    applyStudioAccessibility(cardEditor_,
                             {QStringLiteral("procedure-card.input"), QStringLiteral("절차 카드 canonical JSON")});
    cardEditor_->setFont(TavrixTypography::font(TavrixTypography::bodySize, QFont::Normal, Typography::monospaced));
    cardEditor_->setFixedHeight(120);
    // QPlainTextEdit's signal carries no text, so the whole content is read again. An edit that
    // changes the bytes drops the preview, so what can be saved is the text that was inspected.
    connect(cardEditor_, &QPlainTextEdit::textChanged, this, [this] {
        if (model_) model_->setProcedureText(cardEditor_->toPlainText());
    });
    rows->addWidget(cardEditor_);

    inspectButton_ = new QPushButton(QStringLiteral("카드 검사"), body);
    applyStudioAccessibility(inspectButton_, {QStringLiteral("procedure-card.inspect"), QStringLiteral("카드 검사")});
    connect(inspectButton_, &QPushButton::clicked, this, [this] {
        if (model_) model_->inspectCard();
    });
    rows->addWidget(inspectButton_, 0, Qt::AlignLeft);

    // One container for everything that depends on a preview, so sync hides it with a single call.
    preview_ = new QWidget(body);
    preview_->setObjectName(QStringLiteral("procedure-card.preview"));
    auto* previewRows = patternTemplateAuthoringViewStack(preview_, 8);
    // This label, the digest and the raw text start empty, because their content exists only after
    // an inspection; sync fills them.
    previewSteps_ = textLabel(QString(), TavrixTypography::body(), TavrixDesign::Palette::textPrimary, preview_);
    previewRows->addWidget(previewSteps_);
    previewDigest_ = monospacedCaption(QString(), preview_);
    previewRows->addWidget(previewDigest_);
    previewRows->addWidget(caption(QStringLiteral("출처·민감정보·실행 검토는 아직 완료되지 않았습니다."), preview_));
    previewRaw_ = new StudioDisclosure(QStringLiteral("저장할 원문 확인"), false, preview_);
    previewText_ = cardTextBlock(QString(), previewRaw_->body());
    previewRaw_->bodyLayout()->addWidget(previewText_);
    previewRows->addWidget(previewRaw_);
    rows->addWidget(preview_);

    saveCardButton_ = new QPushButton(QStringLiteral("확인한 카드를 후보로 저장"), body);
    applyStudioAccessibility(saveCardButton_,
                             {QStringLiteral("procedure-card.save"), QStringLiteral("확인한 카드를 후보로 저장")});
    // saveCard drops the preview and emits changed before its job ends, so the click itself hides
    // the preview and disables both buttons.
    connect(saveCardButton_, &QPushButton::clicked, this, [this] {
        if (model_) model_->saveCard();
    });
    cancelButton_ = new QPushButton(QStringLiteral("검사 취소"), body);
    cancelButton_->setAccessibleName(QStringLiteral("검사 취소"));
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (model_) model_->cancelInspection();
    });
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addWidget(saveCardButton_);
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    // The button row was made without a parent; addLayout gives it one.
    rows->addLayout(buttons);
    return importSection_;
}

QWidget* PatternTemplateAuthoringView::makeProcedureReadback(QWidget* parent) {
    // The zero is a starting title only; sync replaces it with the real count.
    readbackSection_ = new StudioDisclosure(QStringLiteral("저장된 절차 카드 후보 (0)"), false, parent);
    connect(readbackSection_, &StudioDisclosure::expandedChanged, this, [this](bool on) {
        if (model_) model_->setReadbackExpanded(on);
    });
    QWidget* body = readbackSection_->body();
    QVBoxLayout* rows = readbackSection_->bodyLayout();
    rows->setSpacing(8);
    refreshButton_ = new QPushButton(QStringLiteral("저장된 후보 새로고침"), body);
    applyStudioAccessibility(refreshButton_,
                             {QStringLiteral("procedure-card.refresh"), QStringLiteral("저장된 후보 새로고침")});
    connect(refreshButton_, &QPushButton::clicked, this, [this] {
        if (model_) model_->reloadProcedureCards();
    });
    rows->addWidget(refreshButton_, 0, Qt::AlignLeft);
    // Kept apart from the empty-state label below: sync shows the error or the empty message, not
    // both at once.
    readError_ = caption(QString(), body, TavrixDesign::Ink::red);
    readError_->setObjectName(QStringLiteral("procedure-card.read-error"));
    rows->addWidget(readError_);
    emptyState_ = caption(QStringLiteral("저장된 절차 카드 후보가 없습니다."), body);
    emptyState_->setObjectName(QStringLiteral("procedure-card.empty"));
    rows->addWidget(emptyState_);
    // The cards get their own container, so rebuildStoredCards can empty this layout completely
    // without touching the refresh button or the two messages.
    storedList_ = new QWidget(body);
    storedList_->setObjectName(QStringLiteral("procedure-card.stored"));
    storedLayout_ = patternTemplateAuthoringViewStack(storedList_, 8);
    rows->addWidget(storedList_);
    return readbackSection_;
}

// The text label is handed back through the pointer, which must not be null, so the caller can
// keep it for sync. accent is called here for a plain colour, while ink is passed on as a token so
// that textLabel can tint again after a theme switch.
QFrame* PatternTemplateAuthoringView::makeBanner(QWidget* parent, const QString& name, const QString& symbol,
                                                 StudioViewKit::Token accent, StudioViewKit::Token ink, QLabel** text) {
    const QColor color = accent();
    auto* banner = new QFrame(parent);
    banner->setObjectName(name);
    QColor background = color;
    background.setAlphaF(0.1);
    banner->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }").arg(name, cssColor(background)));
    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    auto* icon = new QLabel(banner);
    icon->setPixmap(TavrixIcons::tinted(symbol, color, 14));
    icon->setProperty(TavrixIcons::symbolProperty, symbol);
    // Top alignment keeps the icon beside the first line when a long message wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    *text = textLabel(QString(), TavrixTypography::font(TavrixTypography::captionSize, QFont::Bold), ink, banner);
    (*text)->setObjectName(name + QStringLiteral(".text"));
    (*text)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The stretch gives the text all the width the icon leaves over.
    layout->addWidget(*text, 1);
    return banner;
}

// Makes the form from a table, one group per row. A row fills one slot at its Field index, in
// lineFields_ or in textFields_; the slot in the other array must stay null, because sync tests
// both to find the widget.
QWidget* PatternTemplateAuthoringView::makeFormCard(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("pattern-template.form"));
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    // The dot in the object name is escaped, as a bare dot would begin a class selector.
    card->setStyleSheet(QStringLiteral("QFrame#pattern-template\\.form { border-radius: 10px; }"));
    auto* layout = patternTemplateAuthoringViewStack(card, 14, 16);

    // Strings are UTF-8 and converted when used. height counts only for multi-line rows, so the
    // others hold 0.
    struct Row {
        Field field;
        const char* label;
        bool required;
        bool multiLine;
        int height;
        const char* identifier;
        const char* hint; // placeholder of a single-line field, accessible name of an editor
    };
    // The table order is the order on the page, while storage goes by the Field value, so rows can
    // be moved freely. The pattern in the first label, one letter plus 2 to 127 more characters
    // and so 3 to 128 in all, is display text and is not applied here.
    const Row rows[] = {
        {Field::templateID, "Template Identifier (^[a-z][a-z0-9._-]{2,127}$)", true, false, 0, "pattern-template.id",
         "예: safe_build_iteration_flow"},
        {Field::intent, "Intent (목적 및 의도)", true, false, 0, "pattern-template.intent",
         "패턴이 해결하려는 핵심 목적을 간결히 설명하세요."},
        {Field::cueSchema, "Cue Schema (트리거 신호, 줄바꿈 또는 쉼표 구분)", true, true, 60, "pattern-template.cues",
         "패턴 트리거 신호"},
        {Field::actionScript, "Action Script Steps (실행 스크립트 단계, 줄바꿈 구분)", true, true, 80,
         "pattern-template.actions", "패턴 실행 단계"},
        {Field::stopRules, "Stop Rules (안전 중지 규칙, 줄바꿈 또는 쉼표 구분)", true, true, 60,
         "pattern-template.stops", "패턴 중지 규칙"},
        {Field::verifier, "Verifier Template (검증기 템플릿)", true, false, 0, "pattern-template.verifier",
         "예: test_pass_and_evidence_integrity_verifier"},
        {Field::sanitizedExample, "Sanitized Example (비식별화된 실행 예시)", false, false, 0,
         "pattern-template.example", "개인 식별 정보가 없는 예시 실행 시나리오"},
        {Field::promotionRule, "Promotion Rule (승격 기준)", true, false, 0, "pattern-template.promotion",
         "예: Promote only after 3 consecutive successful verified runs"},
    };
    QColor outline = TavrixDesign::Palette::textSecondary();
    outline.setAlphaF(0.3);
    for (const Row& row : rows) {
        const QString label = QString::fromUtf8(row.label);
        auto* group = new QWidget(card);
        auto* groupLayout = patternTemplateAuthoringViewStack(group, 6);
        groupLayout->addWidget(fieldLabel(label, row.required, group));
        const int index = static_cast<int>(row.field);
        // A copy for the handlers below: they outlive this function, so they must not refer to row
        // or rows.
        const Field field = row.field;
        if (row.multiLine) {
            auto* editor = new QPlainTextEdit(group);
            applyStudioAccessibility(editor, {QString::fromUtf8(row.identifier), QString::fromUtf8(row.hint)});
            editor->setFont(TavrixTypography::font(TavrixTypography::bodySize, QFont::Normal, Typography::monospaced));
            editor->setFixedHeight(row.height);
            editor->setStyleSheet(
                QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; }").arg(cssColor(outline)));
            // editor is captured because this signal has no argument; the line edit's signal
            // brings the new text with it.
            connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, field] {
                if (model_) model_->setField(field, editor->toPlainText());
            });
            textFields_[index] = editor;
            groupLayout->addWidget(editor);
        } else {
            auto* edit = new QLineEdit(group);
            applyStudioAccessibility(edit, {QString::fromUtf8(row.identifier), label});
            edit->setPlaceholderText(QString::fromUtf8(row.hint));
            connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) {
                if (model_) model_->setField(field, text);
            });
            lineFields_[index] = edit;
            groupLayout->addWidget(edit);
        }
        layout->addWidget(group);
    }
    localAdaptation_ = new QCheckBox(QStringLiteral("Local Adaptation Required (로컬 환경 적응 필수)"), card);
    applyStudioAccessibility(localAdaptation_, {QStringLiteral("pattern-template.local-adaptation"),
                                                QStringLiteral("Local Adaptation Required (로컬 환경 적응 필수)")});
    // toggled also fires when sync changes the box, but then the model already has that value and
    // its setter returns without a signal.
    connect(localAdaptation_, &QCheckBox::toggled, this, [this](bool on) {
        if (model_) model_->setLocalAdaptationRequired(on);
    });
    layout->addWidget(localAdaptation_);
    return card;
}

QWidget* PatternTemplateAuthoringView::makeActionButtons(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The button has no text of its own; the spinner and label are laid out inside it. Its
    // accessible name therefore has to be set by hand.
    registerButton_ = tavrixActionButton(new QPushButton(row));
    applyStudioAccessibility(registerButton_,
                             {QStringLiteral("pattern-template.register"), QStringLiteral("템플릿 등록하기")});
    registerButton_->setMinimumWidth(120);
    auto* inner = new QHBoxLayout(registerButton_);
    inner->setContentsMargins(10, 0, 10, 0);
    inner->setSpacing(6);
    registerSpinner_ = new QProgressBar(registerButton_);
    // A range from 0 to 0 makes the bar a busy indicator with no percentage, as the length of a
    // job is not known.
    registerSpinner_->setRange(0, 0);
    registerSpinner_->setTextVisible(false);
    registerSpinner_->setFixedSize(16, 8);
    inner->addWidget(registerSpinner_);
    auto* registerLabel = new QLabel(QStringLiteral("템플릿 등록하기"), registerButton_);
    registerLabel->setFont(TavrixTypography::font(TavrixTypography::bodySize, QFont::Bold));
    // Without this the label would be the target of a click on the words instead of the button
    // beneath.
    registerLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(registerLabel);
    registerButton_->setMinimumHeight(30);
    // A button does not size itself by a layout inside it, so the width is worked out here.
    // Margins of 10 and 10, the 16 wide spinner and the spacing of 6 make 42, and 52 leaves 10
    // spare: a label of 100 gives 152, one of 60 gives 112 and so the floor of 120.
    registerButton_->setMinimumWidth(std::max(120, registerLabel->sizeHint().width() + 52));
    connect(registerButton_, &QPushButton::clicked, this, [this] {
        if (model_) model_->saveTemplate();
    });
    layout->addWidget(registerButton_);

    sampleButton_ = new QPushButton(QStringLiteral("기본 템플릿 채우기"), row);
    applyStudioAccessibility(sampleButton_,
                             {QStringLiteral("pattern-template.fill-sample"), QStringLiteral("기본 템플릿 채우기")});
    // Replaces all eight fields at once, including what the user has typed, without asking.
    connect(sampleButton_, &QPushButton::clicked, this, [this] {
        if (model_) model_->fillSample();
    });
    layout->addWidget(sampleButton_);
    clearButton_ = new QPushButton(QStringLiteral("입력 초기화"), row);
    clearButton_->setFlat(true);
    applyStudioAccessibility(clearButton_, {QStringLiteral("pattern-template.clear"), QStringLiteral("입력 초기화")});
    connect(clearButton_, &QPushButton::clicked, this, [this] {
        if (model_) model_->clearForm();
    });
    layout->addWidget(clearButton_);
    layout->addStretch(1);
    return row;
}

// Shows the last entry saved in this model. Registering a template and saving a card both write
// savedTemplate_, so either can fill this card.
QWidget* PatternTemplateAuthoringView::makeSummaryCard(QWidget* parent) {
    summary_ = new QFrame(parent);
    summary_->setObjectName(QStringLiteral("pattern-template.summary"));
    summary_->setAutoFillBackground(true);
    summary_->setBackgroundRole(QPalette::Base);
    auto* layout = patternTemplateAuthoringViewStack(summary_, 8, 12);
    layout->addWidget(textLabel(QStringLiteral("등록된 템플릿 요약"), TavrixTypography::font(12, QFont::Bold),
                                TavrixDesign::Palette::textPrimary, summary_));
    summaryID_ = monospacedCaption(QString(), summary_);
    layout->addWidget(summaryID_);
    summaryRevision_ = monospacedCaption(QString(), summary_);
    // monospacedCaption has already tinted the label in the primary colour, so the secondary one
    // must be set after it.
    StudioViewKit::tintText(summaryRevision_, TavrixDesign::Palette::textSecondary);
    layout->addWidget(summaryRevision_);
    return summary_;
}

// Copies everything rather than the part that changed, since changed does not say what did. Calls
// here may fire widget signals into the model while it runs; they bring back values the model
// already has, so they end there. Anything added here should keep to that rule, or sync would call
// itself again.
void PatternTemplateAuthoringView::sync() {
    if (!model_) return;
    const PatternTemplateAuthoringModel& m = *model_;
    const bool busy = m.busy();

    importSection_->setExpanded(m.procedureExpanded());
    setTextIfChanged(cardEditor_, QString::fromStdString(m.procedureDraft().text()));
    inspectButton_->setEnabled(m.canInspect());
    const auto& preview = m.procedureDraft().preview();
    preview_->setVisible(preview.has_value());
    if (preview) {
        // The count is the number of entries in action_script_template, so four steps read as
        // "4단계".
        previewSteps_->setText(QStringLiteral("미채택 후보 · %1단계").arg(preview->action_script_template.size()));
        previewDigest_->setText(QStringLiteral("카드 해시: ") + QString::fromStdString(preview->revision_digest));
        // A preview without card JSON shows an empty block.
        setTextIfChanged(previewText_, QString::fromStdString(preview->procedure_card_json.value_or(std::string())));
    } else {
        // Closes the raw text together with its preview, so the next inspected card starts folded.
        previewRaw_->setExpanded(false);
    }
    saveCardButton_->setEnabled(m.canSaveCard());
    cancelButton_->setEnabled(!busy && preview.has_value());

    readbackSection_->setExpanded(m.readbackExpanded());
    const QString title = QStringLiteral("저장된 절차 카드 후보 (%1)").arg(m.storedProcedureCards().size());
    readbackSection_->button()->setText(title);
    readbackSection_->button()->setAccessibleName(title);
    // This blocks only the button; showing the page can still start a reload while a save is
    // running.
    refreshButton_->setEnabled(!busy);
    readError_->setVisible(m.procedureReadError().has_value());
    readError_->setText(m.procedureReadError().value_or(QString()));
    // A failed read leaves the list empty too, so the error is tested first; otherwise the page
    // would claim that nothing is stored. The message also appears during a reload, because the
    // list is cleared at its start.
    emptyState_->setVisible(!m.procedureReadError() && m.storedProcedureCards().empty());
    rebuildStoredCards();

    successBanner_->setVisible(m.successMessage().has_value());
    successText_->setText(m.successMessage().value_or(QString()));
    errorBanner_->setVisible(m.errorMessage().has_value());
    errorText_->setText(m.errorMessage().value_or(QString()));

    // The bound is the number of Field values and has to grow with the enum and the widget arrays.
    // Each index has either a line edit or an editor, hence the two tests.
    for (int i = 0; i < 8; ++i) {
        const QString& value = m.field(static_cast<Field>(i));
        if (lineFields_[i]) setTextIfChanged(lineFields_[i], value);
        if (textFields_[i]) setTextIfChanged(textFields_[i], value);
    }
    localAdaptation_->setChecked(m.localAdaptationRequired());
    registerButton_->setEnabled(m.canRegister());
    // busy also covers saving a card, so the spinner in the register button runs then as well.
    registerSpinner_->setVisible(busy);
    sampleButton_->setEnabled(!busy);
    clearButton_->setEnabled(!busy);

    const auto& saved = m.savedTemplate();
    summary_->setVisible(saved.has_value());
    if (saved) {
        summaryID_->setText(QStringLiteral("ID: ") + QString::fromStdString(saved->template_id));
        // substr with a start of 0 does not throw on a digest shorter than 16 characters; it gives
        // the whole of it. The digest goes in last, so a percent sign in it could not be taken for
        // a marker.
        summaryRevision_->setText(QStringLiteral("Revision: %1 · Digest: %2...")
                                      .arg(saved->revision)
                                      .arg(QString::fromStdString(saved->revision_digest.substr(0, 16))));
    }
}

// Must be called with a live model, which sync has tested. Does nothing while the shown ids still
// match the model's cards.
void PatternTemplateAuthoringView::rebuildStoredCards() {
    const auto& cards = model_->storedProcedureCards();
    std::vector<std::string> ids;
    ids.reserve(cards.size());
    for (const NativePatternTemplateEntry& entry : cards)
        ids.push_back(entry.template_id);
    // sync runs on each keystroke in the form, and rebuilding then would fold the cards the user
    // has opened. Order counts as well as content. A reload of a filled list still rebuilds twice,
    // first to empty and then to the new cards.
    if (ids == shownCards_) return;
    shownCards_ = std::move(ids);
    // takeAt returns null once the layout is empty, which ends the loop. It only detaches the
    // item, so the widget and the item are deleted separately, the widget first because it is
    // reached through the item.
    while (QLayoutItem* item = storedLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const NativePatternTemplateEntry& entry : cards) {
        // These sections are not connected to the model: their open state lives in the widget
        // alone and is lost when the list is rebuilt.
        auto* group = new StudioDisclosure(QString::fromStdString(entry.intent), false, storedList_);
        // The id at the end tells the sections apart by object name.
        group->setObjectName(QStringLiteral("procedure-card.stored.") + QString::fromStdString(entry.template_id));
        QVBoxLayout* rows = group->bodyLayout();
        rows->setSpacing(8);
        rows->addWidget(caption(QStringLiteral("미채택 후보 · 출처·민감정보·실행 검토 대기"), group->body()));
        rows->addWidget(monospacedCaption(QStringLiteral("카드 해시: ") + QString::fromStdString(entry.revision_digest),
                                          group->body()));
        // An entry stored without card JSON gets an empty block instead of none.
        rows->addWidget(
            cardTextBlock(QString::fromStdString(entry.procedure_card_json.value_or(std::string())), group->body()));
        storedLayout_->addWidget(group);
    }
}

} // namespace tavrix
