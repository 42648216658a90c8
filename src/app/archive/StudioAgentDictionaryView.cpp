/*
 * Draws the dictionary page: a search and category bar, a feedback banner, and below them either a
 * term list with a detail pane or a concept map. The view keeps almost no state of its own: clicks
 * and typing call the model, and the model's change signals call back into the rebuild and refresh
 * methods, which read the model again. List rows and the detail pane are thrown away and built
 * anew, while the banner, count and buttons are updated in place. The constructor builds the
 * widgets before its first refresh calls, because those calls use them without null checks.
 */
#include "app/archive/StudioAgentDictionaryView.hpp"

#include "app/archive/ArchiveListModel.hpp"
#include "app/archive/ArchivePageKit.hpp"
#include "app/archive/StudioAgentDictionaryModel.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioMasterDetailLayout.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioSearchFilterBar.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace tavrix {

namespace {

namespace Color = StudioSystemColor;
namespace Named = TavrixDesign::Named;
namespace Kit = ArchivePageKit;
using TavrixTypography::Design;

// Replaces the colour's alpha outright instead of scaling it. The colour is taken by value, so the
// caller's copy keeps its own alpha. Alpha runs from 0 (clear) to 1 (solid).
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QLabel* colored(QLabel* label, const QColor& color) {
    setStudioTextColor(label, color);
    return label;
}

// Text in an accent's text tone, readable on the theme's grounds.
QLabel* toned(QLabel* label, const QColor& accent) { return colored(label, TavrixDesign::readableText(accent)); }

// Used for text that comes from an entry and may be long. Wrapping keeps such a label from forcing
// the pane wider, and the mouse flag lets the reader select and copy it.
QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFrame* divider(QFrame::Shape shape = QFrame::HLine) {
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame is drawn in the foreground role, so pointing that role at Mid lets the line
    // follow the palette instead of holding a fixed colour.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// A panel painted with `look` holding a column with the given padding and spacing.
StudioPaintedPanel* panel(StudioPlainButton::Look look, int padding, int spacing, QVBoxLayout** column) {
    // The panel has no parent yet, so the caller must add it to a layout, which then owns it. The
    // column is handed back through the last argument because callers fill it after this returns;
    // it belongs to the panel and must not be deleted separately.
    auto* made = new StudioPaintedPanel(std::move(look));
    *column = new QVBoxLayout(made);
    (*column)->setContentsMargins(padding, padding, padding, padding);
    (*column)->setSpacing(spacing);
    return made;
}

// A small tag: text on its colour, corners rounded at 3.
QWidget* tag(const QString& text, QFont::Weight weight, const QColor& textColor, const QColor& fill) {
    auto* made = new StudioPaintedPanel({Color::fixed(fill), {}, 1, 3});
    auto* row = new QHBoxLayout(made);
    row->setContentsMargins(4, 1, 4, 1);
    row->addWidget(colored(Kit::text(text, 9, weight), textColor));
    // A fixed policy holds the tag at its size hint, so it hugs its text when the row around it
    // has room to spare.
    made->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return made;
}

// "채택" in green or "후보" in orange.
QWidget* statusBadge(const std::string& status, bool isSelected) {
    // The comparison is exact. An empty status, or one spelled "Accepted", is shown as a candidate
    // in orange.
    const bool accepted = status == "accepted";
    const QColor tone = accepted ? Named::green() : Named::orange();
    const QString text = QString::fromUtf8(accepted ? "채택" : "후보");
    if (isSelected) return tag(text, QFont::Bold, Qt::white, withAlpha(Qt::white, 0.2));
    return tag(text, QFont::Bold, TavrixDesign::readableText(tone), withAlpha(tone, 0.12));
}

// A filled button in `tone` with white text; faded while disabled.
StudioPlainButton* prominentButton(const QString& symbol, const QString& title, qreal size, const QColor& tone) {
    auto* button = new StudioPlainButton;
    button->row()->setContentsMargins(10, 5, 10, 5);
    button->row()->setSpacing(4);
    // The symbol is optional. The extract and save buttons pass an empty string and get a row with
    // the title alone.
    if (!symbol.isEmpty())
        button->row()->addWidget(new StudioSymbolLabel(symbol, static_cast<int>(size), Color::fixed(Qt::white)));
    button->row()->addWidget(colored(Kit::text(title, size, QFont::Bold), Qt::white));
    // The tone darkened where needed for the white title to read on it.
    const QColor fill = TavrixDesign::readableOn(tone, Qt::white);
    // The fill is a function rather than a fixed colour, so it looks at the button's enabled state
    // whenever it is evaluated. That lets setEnabled alone change the look, with no second setLook
    // call. Capturing the raw button pointer works because the look is handed to that same button.
    button->setLook(
        {[button, fill](const QPalette&) { return button->isEnabled() ? fill : withAlpha(fill, 0.4); }, {}, 1, 6});
    // The visible title is the label in the row. The text set here is what callers read back with
    // text() when they name the button for accessibility, so both must come from the same title.
    button->setText(title);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// An outlined button with text in `tone`.
StudioPlainButton* borderedButton(const QString& symbol, const QString& title, QFont::Weight weight,
                                  const QColor& tone) {
    auto* button = new StudioPlainButton;
    button->row()->setContentsMargins(10, 5, 10, 5);
    button->row()->setSpacing(4);
    button->row()->addWidget(new StudioSymbolLabel(symbol, 11, Color::fixed(tone)));
    button->row()->addWidget(toned(Kit::text(title, 11, weight), tone));
    button->setLook({Color::role(QPalette::Button), Color::role(QPalette::Mid), 1, 6});
    // Kept equal to the label in the row, since the review box reads it back as the accessible
    // name.
    button->setText(title);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// One card of the detail pane. The field is a pointer to a member of the entry, so a single loop
// can read a different string for each card. The colour is a function pointer, called when the
// card is built, so no colour is computed during static initialisation.
struct Lens {
    const char* badge;
    const char* title;
    QColor (*color)();
    std::string AgentDictionaryEntry::*field;
    const char* fallback;
};

// The order here is the order of the cards on screen. The last string of each row stands in when
// the entry's field is empty: an entry without a procedure shows "절차 정의 미비 (검토 필요)" on its green
// card.
const std::array<Lens, 5> lenses{{
    {"선언적 (What)", "의미 및 정의", Named::blue, &AgentDictionaryEntry::meaning, "정의되지 않음 (검토 필요)"},
    {"절차적 (How)", "수행 순서 및 행동", Named::green, &AgentDictionaryEntry::procedure, "절차 정의 미비 (검토 필요)"},
    {"상황적 (When)", "적용 조건 및 맥락", Named::orange, &AgentDictionaryEntry::condition,
     "조건 정의 미비 (검토 필요)"},
    {"목적·근거 (Purpose & Grounding)", "목적 및 선택 근거", Named::purple, &AgentDictionaryEntry::purposeRationale,
     "목적 정의 미비 (검토 필요)"},
    {"인지과학 메타 (Cognitive Meta)", "멘탈 모델 및 인지 마찰 저감 기제", Named::teal,
     &AgentDictionaryEntry::cognitive, "작업 기억 부하 완화 및 RPD 멘탈 모델 강화 (인지 마찰 0)"},
}};

// One input of the edit form. The name is appended to the edit field prefix to form the input's
// identifier, so names must stay distinct. The value points at the member of the edit values that
// the input both shows and writes.
struct EditField {
    const char* name;
    const char* label;
    QColor (*color)();
    const char* placeholder;
    QString DictionaryEditValues::*value;
};

// Table order matters twice: it sets the order of the inputs, and refreshEditFields pairs input
// number i with row i of this table. With index 1, for example, the second input is matched with
// the procedure value.
const std::array<EditField, 5> editFields{{
    {"meaning", "선언적 의미 (What)", Named::blue, "의미 및 공식 정의를 입력하세요…", &DictionaryEditValues::meaning},
    {"procedure", "절차적 행동 (How)", Named::green, "수행 순서 및 행동 지침…", &DictionaryEditValues::procedure},
    {"condition", "상황적 맥락 (When)", Named::orange, "적용 조건 및 상황 맥락…", &DictionaryEditValues::condition},
    {"purpose", "목적 및 근거 (Purpose)", Named::purple, "목적 및 선택 근거…", &DictionaryEditValues::purpose},
    {"cognitive", "인지과학 메타 (Cognitive)", Named::teal, "멘탈 모델 및 인지 마찰 저감 기제…",
     &DictionaryEditValues::cognitive},
}};

// Takes a child out of the page at once; it is deleted on the next turn, since the signal being
// handled may have come from inside it.
void retire(QWidget* child) {
    // Hidden first, because a widget without a parent counts as a window of its own. Clearing the
    // parent also removes it from its layout, so the replacement does not share the space with it
    // until the deferred delete runs.
    child->hide();
    child->setParent(nullptr);
    child->deleteLater();
}

} // namespace

// The constructors delegate in a chain: the shared engine is passed to the second, which wraps an
// engine in a new model, and the third does the building.
StudioAgentDictionaryView::StudioAgentDictionaryView(QWidget* parent)
    : StudioAgentDictionaryView(TavrixConnotationEngine::shared(), parent) {}

StudioAgentDictionaryView::StudioAgentDictionaryView(TavrixConnotationEngine& engine, QWidget* parent)
    : StudioAgentDictionaryView(new StudioAgentDictionaryModel(engine), parent) {}

StudioAgentDictionaryView::StudioAgentDictionaryView(StudioAgentDictionaryModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
    // The view takes ownership here, including of a model passed in by a caller, who must not
    // delete it or keep using it after the view is gone. The model must not be null, as it is used
    // at once.
    model->setParent(this);
    setObjectName(QString::fromLatin1(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar works on raw strings, so each category travels as its raw value and is turned back
    // with fromRaw. The same string is the key and the visible label, which is why the label
    // function below returns its argument unchanged.
    QStringList categories;
    for (const auto category : DictionaryCategories::allCases)
        categories << QString::fromUtf8(DictionaryCategories::rawValue(category));
    filterBar_ = new StudioSearchFilterBar(
        {[this] { return model_->searchText(); }, [this](const QString& text) { model_->setSearchText(text); }},
        {[this] { return QString::fromUtf8(DictionaryCategories::rawValue(model_->selectedCategory())); },
         [this](const QString& raw) {
             // A string that matches no category is ignored, leaving the current selection as it
             // was.
             if (const auto category = DictionaryCategories::fromRaw(raw.toStdString()))
                 model_->setSelectedCategory(*category);
         }},
        categories, [](const QString& raw) { return raw; },
        [](const QString& raw) -> std::optional<QString> {
            const auto category = DictionaryCategories::fromRaw(raw.toStdString());
            if (!category) return std::nullopt;
            return QString::fromUtf8(DictionaryCategories::icon(*category));
        },
        QString::fromUtf8("용어, 의미, 결속 동사 검색…"));
    auto* bar = new QWidget;
    auto* barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(14, 10, 14, 10);
    barColumn->addWidget(filterBar_);
    column->addWidget(bar);
    column->addWidget(makeBanner());

    modes_ = new QStackedWidget;
    auto* detailScroll = new QScrollArea;
    detailScroll->setFrameShape(QFrame::NoFrame);
    // The detail widget is stretched to the viewport, so its text wraps to the pane's width and
    // the stretch at the end of a short page has spare height to fill.
    detailScroll->setWidgetResizable(true);
    auto* detail = new QWidget;
    detail->setObjectName(QString::fromLatin1(detailIdentifier));
    detail->setAutoFillBackground(false);
    // Holds one child at a time, the current detail content. rebuildDetail swaps that child, while
    // this layout and the scroll area around it stay for the life of the view.
    detailLayout_ = new QVBoxLayout(detail);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailScroll->setWidget(detail);
    detailScroll->viewport()->setAutoFillBackground(false);
    listPage_ = new StudioMasterDetailLayout(320, makeSidebar(), detailScroll);
    modes_->addWidget(listPage_);
    conceptPage_ = makeConceptMap();
    modes_->addWidget(conceptPage_);
    column->addWidget(modes_, 1);

    StudioAgentDictionaryModel* m = model_;
    // Shared by each signal that can change which entries are listed. The detail is rebuilt too,
    // because the selected entry may have changed its content or gone, not just its place in the
    // list.
    const auto listChanged = [this] {
        rebuildList();
        refreshCount();
        rebuildDetail();
    };
    connect(m, &StudioAgentDictionaryModel::dictionaryEntriesChanged, this, listChanged);
    connect(m, &StudioAgentDictionaryModel::searchTextChanged, this, [this, listChanged] {
        // The search text can be changed from outside the bar, so the bar is told to read it again
        // through the getters it was given.
        filterBar_->refresh();
        listChanged();
    });
    connect(m, &StudioAgentDictionaryModel::selectedCategoryChanged, this, [this, listChanged] {
        filterBar_->refresh();
        // Switches between the list and the concept map before the list is refilled for the new
        // category.
        refreshMode();
        listChanged();
    });
    // A new selection moves the highlight and swaps the detail but leaves the rows alone. Going
    // through rebuildList would also scroll the list to the top under the user's click.
    connect(m, &StudioAgentDictionaryModel::selectedEntryIdChanged, this, [this] {
        restyleRows();
        rebuildDetail();
    });
    connect(m, &StudioAgentDictionaryModel::isEditingChanged, this, &StudioAgentDictionaryView::rebuildDetail);
    // Typing changes the edit values on each keystroke. Updating the inputs in place matters here:
    // rebuilding the detail would replace the very line edit that has the cursor.
    connect(m, &StudioAgentDictionaryModel::editValuesChanged, this, &StudioAgentDictionaryView::refreshEditFields);
    connect(m, &StudioAgentDictionaryModel::bannerFeedbackChanged, this, &StudioAgentDictionaryView::refreshBanner);
    connect(m, &StudioAgentDictionaryModel::conceptMapContentChanged, this, [this] {
        // Empty content brings back the loading text, so the page is not left blank.
        conceptText_->setPlainText(model_->conceptMapContent().isEmpty() ? QString::fromUtf8(conceptMapLoading)
                                                                         : model_->conceptMapContent());
    });
    connect(m, &StudioAgentDictionaryModel::newTermInputChanged, this, [this] {
        // Skipped when the text already matches, which is the case after typing. Calling setText
        // anyway would move the cursor to the end and drop the undo history in the middle of a
        // word.
        if (termField_->text() != model_->newTermInput()) termField_->setText(model_->newTermInput());
        refreshExtract();
    });
    // Being busy affects both the extract button in the sidebar and the write buttons in the
    // detail pane, so both are refreshed.
    connect(m, &StudioAgentDictionaryModel::isBusyChanged, this, [this] {
        refreshExtract();
        refreshWriteButtons();
    });
    // The signals report only later changes, so the state the model already holds has to be drawn
    // once by hand.
    refreshMode();
    refreshBanner();
    listChanged();
    refreshExtract();
}

void StudioAgentDictionaryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the page comes on screen; a window raised again is not the page coming back.
    if (event->spontaneous()) return;
    // The constructor asks for no data, so the first show is what starts loading. Later shows load
    // again, so coming back to the page picks up changes made in the meantime.
    model_->loadDictionary();
    model_->loadConceptMap();
}

void StudioAgentDictionaryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The ground colour is fetched on each paint instead of being stored, so a repaint is enough
    // to pick up a new one.
    painter.fillRect(rect(), TavrixDesign::Palette::rootBackground());
}

// --- banner and modes ---------------------------------------------------------------------------

QWidget* StudioAgentDictionaryView::makeBanner() {
    banner_ = new StudioPaintedPanel({Color::fixed(withAlpha(Named::green(), 0.12)), {}, 1, 0});
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(6);
    row->addWidget(new StudioSymbolLabel(QStringLiteral("checkmark.circle.fill"), 12, Color::fixed(Named::green())));
    bannerText_ = Kit::text({}, 11, QFont::DemiBold);
    // Lets the reader copy the feedback text.
    bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(bannerText_);
    row->addStretch(1);
    auto* dismiss = new StudioPlainButton;
    dismiss->row()->addWidget(
        new StudioSymbolLabel(QStringLiteral("xmark"), 11, Color::role(QPalette::PlaceholderText)));
    applyStudioAccessibility(dismiss, {QString::fromLatin1(bannerDismissIdentifier), QString::fromUtf8("닫기")});
    connect(dismiss, &QAbstractButton::clicked, this, [this] { model_->dismissBanner(); });
    row->addWidget(dismiss);
    return banner_;
}

void StudioAgentDictionaryView::refreshBanner() {
    const auto& feedback = model_->bannerFeedback();
    // Whether a value is present decides visibility, not its text: an empty string that is set
    // still shows the banner. The first call comes after the banner was added to the page's
    // layout, since showing a widget that has no parent would open it as a window.
    banner_->setVisible(feedback.has_value());
    bannerText_->setText(feedback.value_or(QString()));
    applyStudioAccessibility(banner_, {QString::fromLatin1(bannerIdentifier), feedback.value_or(QString())});
}

void StudioAgentDictionaryView::refreshMode() {
    // The concept map is the one category with a page of its own; the others share the list page.
    modes_->setCurrentWidget(model_->selectedCategory() == DictionaryCategory::conceptMap ? conceptPage_ : listPage_);
}

QWidget* StudioAgentDictionaryView::makeConceptMap() {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(conceptMapIdentifier));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    QVBoxLayout* headColumn = nullptr;
    auto* head = panel({Color::role(QPalette::Base), {}, 1, 8}, 14, 2, &headColumn);
    headColumn->addWidget(Kit::text(QString::fromUtf8("정본 개념 관계망 (Canonical Concept Map)"), 16, QFont::Bold));
    headColumn->addWidget(
        Kit::secondary(Kit::text(QString::fromUtf8("references/concept-map.md (16대 핵심 개념 및 관계도)"), 11)));
    column->addWidget(head);
    // Plain text, never read as markup; selectable and copyable, scrolling by itself.
    conceptText_ = new QPlainTextEdit;
    conceptText_->setObjectName(QString::fromLatin1(conceptMapIdentifier) + QStringLiteral(".text"));
    conceptText_->setReadOnly(true);
    // Must come after setReadOnly, which resets these flags itself. In the other order, selecting
    // with the keyboard could be lost.
    conceptText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    conceptText_->setFrameShape(QFrame::NoFrame);
    conceptText_->setFont(TavrixTypography::font(12, QFont::Normal, Design::monospaced));
    conceptText_->document()->setDocumentMargin(14);
    conceptText_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: palette(window); border-radius: 8px; }"));
    conceptText_->setPlainText(QString::fromUtf8(conceptMapLoading));
    column->addWidget(conceptText_, 1);
    return page;
}

// --- sidebar ------------------------------------------------------------------------------------

QWidget* StudioAgentDictionaryView::makeSidebar() {
    auto* sidebar = new QWidget;
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new StudioPaintedPanel({Color::role(QPalette::Base, 0.5), {}, 1, 0});
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(14, 8, 14, 8);
    // Created empty. refreshCount fills it in at the end of the constructor and after each change
    // to the list.
    count_ = Kit::secondary(Kit::text({}, 11, QFont::Bold));
    count_->setObjectName(QString::fromLatin1(countIdentifier));
    headRow->addWidget(count_);
    headRow->addStretch(1);
    headRow->addWidget(toned(Kit::text(QString::fromUtf8("7대 동사 · 9대 목적 결속"), 10), Named::indigo()));
    column->addWidget(head);
    column->addWidget(divider());

    listModel_ = new ArchiveListModel(this);
    list_ = ArchiveList::makeView(listModel_, QString::fromLatin1(listIdentifier), QString::fromUtf8("용어 목록"));
    // The connection is tied to the selection model the view has at this moment. Calling setModel
    // on the view later would install a new selection model and leave this handler behind, so the
    // rows are replaced through listModel_ instead.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        const int row = current.row();
        // The row is -1 when there is no current item, for example in an empty list. The upper
        // check guards the lookup in listed_, which must match the displayed rows one for one.
        if (row < 0 || row >= static_cast<int>(listed_.size())) return;
        const auto& id = listed_[static_cast<std::size_t>(row)];
        const auto& entries = model_->dictionaryEntries();
        // A row knows only its id, so the entry is looked up among the model's full entries. If it
        // has since been removed, the click does nothing.
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&id](const AgentDictionaryEntry& candidate) { return candidate.id == id; });
        if (found != entries.end()) model_->selectEntry(*found);
    });
    column->addWidget(list_, 1);
    column->addWidget(divider());

    auto* termRow = new StudioPaintedPanel({Color::role(QPalette::Window), {}, 1, 0});
    auto* row = new QHBoxLayout(termRow);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    termField_ = new QLineEdit;
    termField_->setPlaceholderText(QString::fromUtf8("새 용어 추출/등록…"));
    termField_->setFont(TavrixTypography::font(11));
    applyStudioAccessibility(termField_, {QString::fromLatin1(termFieldIdentifier), QString::fromUtf8("새 용어")});
    // Listens to textEdited, which fires for typing but not for setText. The text written back
    // when the model changes therefore does not come round to the model again.
    connect(termField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setNewTermInput(text); });
    row->addWidget(termField_, 1);
    extract_ = prominentButton({}, QString::fromUtf8("추출"), 11, TavrixDesign::Palette::actionPrimary());
    applyStudioAccessibility(extract_, {QString::fromLatin1(extractIdentifier), QString::fromUtf8("추출")});
    connect(extract_, &QAbstractButton::clicked, this, [this] { model_->extractTerm(); });
    row->addWidget(extract_);
    column->addWidget(termRow);
    return sidebar;
}

void StudioAgentDictionaryView::refreshCount() {
    // Counts the entries left after search and category, not the whole dictionary.
    count_->setText(QString::number(model_->filteredEntries().size()) + QString::fromUtf8("개 항목"));
}

void StudioAgentDictionaryView::refreshExtract() { extract_->setEnabled(model_->canExtract()); }

std::string StudioAgentDictionaryView::highlightedId() const {
    const auto* selected = model_->selectedEntry();
    // An empty string means nothing is selected, and restyleRows turns it into an empty optional.
    // An entry whose own id is empty could therefore not be highlighted.
    return selected ? selected->id : std::string();
}

ArchiveListRow StudioAgentDictionaryView::makeRow(const AgentDictionaryEntry& entry) {
    ArchiveListRow row;
    row.title = StudioViewKit::text(entry.term);
    row.tag = StudioViewKit::text(entry.boundVerb);
    row.tagOnChip = true;
    const bool accepted = entry.status == "accepted";
    row.badge = QString::fromUtf8(accepted ? "채택" : "후보");
    row.badgeColor = accepted ? Named::green() : Named::orange();
    // An entry without a meaning still gets a second line, so it stands out in the list as
    // undefined.
    row.detail = entry.meaning.empty() ? QString::fromUtf8("미정의 검토 후보") : StudioViewKit::text(entry.meaning);
    row.identifier = QString::fromLatin1(rowIdentifierPrefix) + StudioViewKit::text(entry.id);
    return row;
}

void StudioAgentDictionaryView::rebuildList() {
    // Filled in the same loop as the rows, so that listed_[n] is the id of row n, and completed
    // before setRows, so a selection change raised by the new rows already finds matching ids.
    listed_.clear();
    std::vector<ArchiveListRow> rows;
    for (const auto* entry : model_->filteredEntries()) {
        listed_.push_back(entry->id);
        rows.push_back(makeRow(*entry));
    }
    listModel_->setRows(std::move(rows));
    restyleRows();
    // Comes last, so a new search or category starts at the top even if selecting the highlighted
    // row scrolled the list.
    list_->scrollToTop();
}

void StudioAgentDictionaryView::restyleRows() {
    const std::string now = highlightedId();
    ArchiveList::select(list_, listed_, now.empty() ? std::nullopt : std::optional(now));
}

// --- detail -------------------------------------------------------------------------------------

void StudioAgentDictionaryView::rebuildDetail() {
    // The rebuild is often started by a button inside the old content, such as the edit toggle,
    // whose click is still being handled. Deleting the content directly would destroy that button
    // under its own signal.
    if (auto* old = detailContent_) retire(old);
    // These pointers lead into the content just retired. They are cleared before building, because
    // makeEditForm appends the new inputs and the indexes must start at 0 again.
    editFields_.clear();
    const auto* selected = model_->selectedEntry();
    detailContent_ = selected ? makeDetail(*selected) : makeEmptyDetail();
    detailLayout_->addWidget(detailContent_);
    // New buttons start out enabled, so a rebuild during a busy spell has to disable them again.
    refreshWriteButtons();
}

QWidget* StudioAgentDictionaryView::makeEmptyDetail() const {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(10);
    // Equal stretches above and below keep the symbol and message in the middle of the pane's
    // height.
    column->addStretch(1);
    column->addWidget(
        new StudioSymbolLabel(QStringLiteral("books.vertical"), 36, Color::role(QPalette::PlaceholderText)), 0,
        Qt::AlignHCenter);
    auto* message = Kit::secondary(Kit::text(QString::fromUtf8(emptyDetail), 13));
    message->setAlignment(Qt::AlignCenter);
    column->addWidget(message);
    column->addStretch(1);
    return page;
}

QWidget* StudioAgentDictionaryView::makeDetail(const AgentDictionaryEntry& entry) {
    const bool accepted = isAcceptedDictionaryEntry(entry);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    // The review box, with approve, edit and reject, is built only for entries not yet accepted.
    // An accepted entry has none of these buttons, and refreshWriteButtons allows for that.
    if (!accepted) column->addWidget(makeReviewBox(entry));

    auto* header = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(wrapped(Kit::text(StudioViewKit::text(entry.term), 20, QFont::Bold)));
    titleRow->addWidget(statusBadge(entry.status, false), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    names->addLayout(titleRow);
    // Without aliases the whole line is left out, so no bare heading remains. The sources panel
    // further down follows the same rule.
    if (!entry.aliases.empty()) {
        QStringList aliases;
        for (const auto& alias : entry.aliases)
            aliases << StudioViewKit::text(alias);
        names->addWidget(
            wrapped(Kit::secondary(Kit::text(QString::fromUtf8("별칭: ") + aliases.join(QStringLiteral(", ")), 11))));
    }
    header->addLayout(names, 1);
    QVBoxLayout* routeColumn = nullptr;
    auto* route = panel({Color::fixed(withAlpha(Named::indigo(), 0.08)), {}, 1, 6}, 8, 3, &routeColumn);
    auto* verb =
        toned(Kit::text(QString::fromUtf8("결속 동사: ") + StudioViewKit::text(entry.boundVerb), 11, QFont::Bold),
              Named::indigo());
    verb->setAlignment(Qt::AlignTrailing);
    routeColumn->addWidget(verb);
    auto* intent = Kit::secondary(
        Kit::text(QString::fromUtf8("목적 경로: ") + StudioViewKit::text(entry.intentRoute), 10, QFont::Medium));
    intent->setAlignment(Qt::AlignTrailing);
    routeColumn->addWidget(intent);
    header->addWidget(route, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(divider());

    // Both conditions are needed: if editing is still on when an accepted entry is shown, the
    // reader gets the read-only cards and not a form.
    if (model_->isEditing() && !accepted) {
        column->addWidget(makeEditForm(entry));
    } else {
        column->addWidget(makeLensSection(entry));
    }

    if (!entry.sources.empty()) {
        QVBoxLayout* sourceColumn = nullptr;
        auto* sources = panel({Color::role(QPalette::Base), {}, 1, 6}, 10, 6, &sourceColumn);
        sourceColumn->addWidget(
            Kit::secondary(Kit::text(QString::fromUtf8("정본 출처 (Canonical Sources)"), 12, QFont::Bold)));
        for (const auto& source : entry.sources)
            sourceColumn->addWidget(wrapped(Kit::secondary(Kit::text(
                QString::fromUtf8("• ") + StudioViewKit::text(source), 11, QFont::Normal, Design::monospaced))));
        column->addWidget(sources);
    }
    // Takes up the spare height, so a short entry stays at the top of the pane instead of
    // spreading its sections apart.
    column->addStretch(1);
    return page;
}

QWidget* StudioAgentDictionaryView::makeLensSection(const AgentDictionaryEntry& entry) const {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(wrapped(Kit::secondary(
        Kit::text(QString::fromUtf8("5-Lens 결속 지식 체계 (1차 4-Lens + 2차 인지과학 메타 지식)"), 13, QFont::Bold))));
    for (const auto& lens : lenses) {
        const QColor tone = lens.color();
        QVBoxLayout* cardColumn = nullptr;
        auto* card =
            panel({Color::fixed(withAlpha(tone, 0.04)), Color::fixed(withAlpha(tone, 0.25)), 1, 6}, 12, 4, &cardColumn);
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->addWidget(toned(Kit::text(QString::fromUtf8(lens.badge), 10, QFont::Bold), tone));
        line->addWidget(
            Kit::secondary(Kit::text(QString::fromUtf8("· ") + QString::fromUtf8(lens.title), 11, QFont::DemiBold)));
        line->addStretch(1);
        cardColumn->addLayout(line);
        // Reads the member named by the table row. The first row yields the meaning, the second
        // the procedure, and so on through the table.
        const std::string& text = entry.*(lens.field);
        cardColumn->addWidget(
            wrapped(Kit::text(text.empty() ? QString::fromUtf8(lens.fallback) : StudioViewKit::text(text), 12)));
        column->addWidget(card);
    }
    return section;
}

// --- review -------------------------------------------------------------------------------------

QWidget* StudioAgentDictionaryView::makeReviewBox(const AgentDictionaryEntry& entry) {
    const QColor orange = Named::orange();
    QVBoxLayout* column = nullptr;
    auto* box =
        panel({Color::fixed(withAlpha(orange, 0.08)), Color::fixed(withAlpha(orange, 0.3)), 1, 8}, 12, 8, &column);
    // This box is found by its own object name; the three buttons inside carry separate
    // identifiers.
    box->setObjectName(QString::fromLatin1(reviewIdentifier));
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new StudioSymbolLabel(QStringLiteral("clock.arrow.circlepath"), 13, Color::fixed(orange)));
    title->addWidget(toned(Kit::text(QString::fromUtf8("검토 후보 용어"), 13, QFont::Bold), orange));
    title->addStretch(1);
    title->addWidget(Kit::secondary(Kit::text(QString::fromUtf8("미승인 상태 (원장 보관 중)"), 10)));
    column->addLayout(title);
    column->addWidget(wrapped(Kit::secondary(Kit::text(
        QString::fromUtf8("이 용어는 아직 정본 단어사전에 공식 채택되지 않았습니다. 5-Lens 메타데이터를 보완하여 공식 "
                          "승인/등록하거나 반려할 수 있습니다."),
        11))));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* approve = prominentButton(QStringLiteral("checkmark.seal.fill"), QString::fromUtf8("승인 및 정본 사전 등록"),
                                    11, Named::green());
    applyStudioAccessibility(approve, {QString::fromLatin1(approveIdentifier), approve->text()});
    // The entry is captured by copy. The reference points at data held by the model, which may
    // change or drop the entry while this button still exists; the copy stays valid for as long as
    // the connection does. The edit, reject and save buttons do the same.
    connect(approve, &QAbstractButton::clicked, this, [this, entry] { model_->approveCandidate(entry); });
    buttons->addWidget(approve);
    // Read once, at build time. The label and symbol still follow the mode, because a change of
    // the editing flag rebuilds the whole detail pane.
    const bool editing = model_->isEditing();
    auto* edit = borderedButton(editing ? QStringLiteral("xmark") : QStringLiteral("pencil"),
                                QString::fromUtf8(editing ? "편집 취소" : "5-Lens 편집"), QFont::DemiBold,
                                TavrixDesign::Palette::actionPrimary());
    applyStudioAccessibility(edit, {QString::fromLatin1(editIdentifier), edit->text()});
    connect(edit, &QAbstractButton::clicked, this, [this, entry] { model_->toggleEditing(entry); });
    buttons->addWidget(edit);
    buttons->addStretch(1);
    auto* reject = borderedButton(QStringLiteral("trash"), QString::fromUtf8("반려/삭제"), QFont::Normal, Named::red());
    applyStudioAccessibility(reject, {QString::fromLatin1(rejectIdentifier), reject->text()});
    connect(reject, &QAbstractButton::clicked, this, [this, entry] { model_->rejectCandidate(entry); });
    buttons->addWidget(reject);
    column->addLayout(buttons);
    return box;
}

QWidget* StudioAgentDictionaryView::makeEditForm(const AgentDictionaryEntry& entry) {
    QVBoxLayout* column = nullptr;
    auto* form = panel({Color::role(QPalette::Base), {}, 1, 8}, 14, 12, &column);
    column->addWidget(toned(Kit::text(QString::fromUtf8("5-Lens 메타데이터 편집"), 13, QFont::Bold), Named::indigo()));
    for (const auto& field : editFields) {
        auto* group = new QVBoxLayout;
        group->setSpacing(4);
        group->addWidget(toned(Kit::text(QString::fromUtf8(field.label), 11, QFont::Bold), field.color()));
        auto* input = new QLineEdit;
        input->setPlaceholderText(QString::fromUtf8(field.placeholder));
        // Typed text is stored in the model on each keystroke, so when the pane is rebuilt during
        // editing, the new inputs start with what the user had written.
        input->setText(model_->editValues().*(field.value));
        applyStudioAccessibility(input,
                                 {QString::fromLatin1(editFieldIdentifierPrefix) + QString::fromLatin1(field.name),
                                  QString::fromUtf8(field.label)});
        // Copies the member pointer, so the handler depends on neither the loop variable nor the
        // table.
        const auto member = field.value;
        connect(input, &QLineEdit::textEdited, this, [this, member](const QString& text) {
            // The model takes the values as a whole, so the current set is copied, one member is
            // changed and the set is handed back. The other fields keep what was typed in them.
            auto values = model_->editValues();
            values.*member = text;
            model_->setEditValues(values);
        });
        group->addWidget(input);
        column->addLayout(group);
        // Appended in table order, which refreshEditFields relies on.
        editFields_.push_back(input);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* save = prominentButton({}, QString::fromUtf8("수정 내용 저장 후 승인"), 11, Named::green());
    applyStudioAccessibility(save, {QString::fromLatin1(saveIdentifier), save->text()});
    // The captured entry is the one the form was built from and does not contain the user's edits;
    // those are in the model's edit values.
    connect(save, &QAbstractButton::clicked, this, [this, entry] { model_->saveAndApproveCandidate(entry); });
    row->addWidget(save);
    column->addLayout(row);
    return form;
}

void StudioAgentDictionaryView::refreshEditFields() {
    const auto& values = model_->editValues();
    // With no form on screen editFields_ is empty and the loop does nothing. The second bound
    // keeps the index inside the table as well.
    for (std::size_t i = 0; i < editFields_.size() && i < editFields.size(); ++i) {
        const QString& value = values.*(editFields[i].value);
        // The input being typed in already matches the model, so it is skipped and keeps its
        // cursor position; only inputs that differ are rewritten.
        if (editFields_[i]->text() != value) editFields_[i]->setText(value);
    }
}

void StudioAgentDictionaryView::refreshWriteButtons() {
    if (!detailContent_) return;
    const bool enabled = !model_->isBusy();
    // The buttons are looked up by object name inside the current content, so no pointers to them
    // have to be kept across rebuilds. A missing one is skipped: the save button exists only while
    // the form is shown. The edit button is not in the list and stays usable while the model is
    // busy.
    for (const char* name : {approveIdentifier, rejectIdentifier, saveIdentifier}) {
        if (auto* button = detailContent_->findChild<QWidget*>(QString::fromLatin1(name))) button->setEnabled(enabled);
    }
}

} // namespace tavrix
