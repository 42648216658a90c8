// The inspector's concept tab: dictionary lookup, the particle chips and the selected particle.
#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioInspectorKit.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/inspector/StudioInspectorView.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioInspectorKit::Button;
using Typography = TavrixTypography::Design;

namespace {

// Stands in for any box whose text is blank, including text made of spaces or line breaks alone;
// connotationBoxText makes the choice.
constexpr const char* emptyBoxText = "아직 등록된 내용이 없습니다.";
// Used just for a strictly empty rationale. A rationale of spaces passes this fallback by and ends
// up as emptyBoxText instead, because the box text is checked again for blankness.
constexpr const char* purposeFallback = "목적 및 선택 근거 기준 수립";
constexpr const char* cognitiveFallback = "작업 기억 부하 완화 및 RPD 멘탈 모델 강화 (인지 마찰 0)";

// A rounded box filled (and outlined) with colours read at every paint.
class Box : public QWidget {
  public:
    // The fill must be callable, since painting calls it without a test. An empty outline means no
    // border, and outlineWidth is then ignored.
    Box(StudioInspectorKit::Colour fill, qreal radius, StudioInspectorKit::Colour outline = {}, qreal outlineWidth = 0)
        : fill_(std::move(fill)), outline_(std::move(outline)), radius_(radius), outlineWidth_(outlineWidth) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A stroke is centred on its path, so half of it would fall outside the widget and be
        // clipped. Moving the path in by half the width keeps the whole line visible: a width of 1
        // gives an inset of 0.5.
        const qreal inset = outline_ ? outlineWidth_ / 2 : 0;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
        painter.fillPath(shape, fill_());
        if (outline_) {
            painter.setPen(QPen(outline_(), outlineWidth_));
            painter.drawPath(shape);
        }
    }

  private:
    StudioInspectorKit::Colour fill_;
    StudioInspectorKit::Colour outline_;
    qreal radius_;
    qreal outlineWidth_;
};

// At most two lines of a text, cut in the middle when it needs more. A source has few spaces
// (a path, a "tool:name" label): the lines break anywhere, so neither runs past the edge.
class MiddleElidedLabel : public QLabel {
  public:
    // The full text is kept apart from what is shown, and it is also the accessible name, so a
    // screen reader gets the uncut source. The Ignored width policy stops a long path from asking
    // the row for its full width; the label takes what the layout's stretch gives it.
    explicit MiddleElidedLabel(QString full) : full_(std::move(full)) {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setAccessibleName(full_);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAlignment(Qt::AlignRight | Qt::AlignTop);
        setText(full_);
    }
    [[nodiscard]] const QString& full() const { return full_; }

  protected:
    // Fits the text to the current width: first it is shortened to about two lines' worth, then
    // split by hand at one line break. Each pass starts again from full_, so a label that was
    // narrowed and then widened regains the characters it had lost.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QFontMetrics metrics(font());
        const int room = std::max(1, contentsRect().width());
        // The break falls between characters, so the first line can leave almost a character's
        // width unused, and the budget allows for that. With a room of 100 and an average
        // character of 6, text up to 194 wide stays whole and anything wider is elided to 188.
        QString rest = metrics.horizontalAdvance(full_) <= 2 * room - metrics.averageCharWidth()
                           ? full_
                           : metrics.elidedText(full_, Qt::ElideMiddle, 2 * room - 2 * metrics.averageCharWidth());
        // The first line takes as many characters as fit; the second the rest.
        qsizetype cut = rest.size();
        // Walks back from the end until the first line fits. At least one character stays on it,
        // so the loop also ends when the label is narrower than a single character.
        while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > room)
            --cut;
        // A character outside the basic plane takes two UTF-16 units. If the cut lands between
        // them, it moves back one so that both units go to the second line; splitting them would
        // show two broken glyphs.
        if (cut < rest.size() && rest.at(cut).isLowSurrogate()) --cut;
        const QString shown = cut < rest.size() ? rest.left(cut) + QLatin1Char('\n') + rest.mid(cut) : rest;
        // Setting a label's text asks for a new layout, which can resize the label and lead back
        // here. Setting it just when it differs lets that settle.
        if (shown != text()) setText(shown);
        setMaximumHeight(2 * metrics.lineSpacing());
    }

  private:
    QString full_;
};

// The five badge colours are fixed and do not follow the theme. They are plain functions so that
// the table in makeDetail can hold pointers to them and the outline callables can call them while
// painting.
QColor badgeBlue() { return {0, 122, 255}; }
QColor badgePurple() { return {175, 82, 222}; }
QColor badgeOrange() { return {255, 149, 0}; }
QColor badgeRed() { return {255, 59, 48}; }
QColor badgeGreen() { return {52, 199, 89}; }

QFont chipFont(bool selected) { return TavrixTypography::font(10, selected ? QFont::Bold : QFont::Medium); }

} // namespace

// --- pure pieces ----------------------------------------------------------------------------------

std::optional<std::string> connotationClipboardJSON(const ConnotationParticle& particle) {
    // A failure while the document is built or encoded is logged and turned into nullopt, so no
    // exception reaches the click handler that calls this.
    try {
        nlohmann::json document = nlohmann::json::object();
        document["term"] = particle.term;
        document["declarative"] = particle.declarative;
        document["procedural"] = particle.procedural;
        document["conditional"] = particle.conditional;
        document["cognitive"] = particle.cognitive;
        document["sha256"] = particle.sha256Hash;
        // The key is written for every particle: one without a status is exported as "legacy"
        // rather than with the field left out.
        document["dictionary_status"] = particle.dictionaryStatus.value_or("legacy");
        document["source_context"] = particle.sourceContext;
        return PlatformJSON::prettySorted(document);
    } catch (...) {
        GuiWorker::logFailure("connotation clipboard encoding", std::current_exception());
        return std::nullopt;
    }
}

// Shows the first 12 characters and always adds an ellipsis, whatever the digest's length. The
// whole digest is available through the copied JSON.
QString connotationDigestFooter(const std::string& sha256Hash) {
    return QStringLiteral("SHA-256: ") + StudioViewKit::text(sha256Hash).left(12) + QChar(0x2026);
}

// Trimming serves the blank test alone. Text that has content is returned as it came, with its
// leading and trailing white space.
QString connotationBoxText(const std::string& content) {
    const QString shown = StudioViewKit::text(content);
    return shown.trimmed().isEmpty() ? QString::fromUtf8(emptyBoxText) : shown;
}

std::string connotationPurposeContent(const std::string& purposeRationale) {
    return purposeRationale.empty() ? purposeFallback : purposeRationale;
}

std::string connotationCognitiveContent(const std::string& cognitive) {
    return cognitive.empty() ? cognitiveFallback : cognitive;
}

// --- chip grid ---------------------------------------------------------------------------------------

ConnotationChipGrid::ConnotationChipGrid(TavrixConnotationEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
    // The grid is as tall as all its rows need, but buttons exist just for the rows near the
    // visible part. chips_ maps a particle's index in the engine's list to its button, so anything
    // that reorders or replaces the list must drop the map.
    setObjectName(QStringLiteral("studio.dictionary.chips"));
    // The vertical policy is Fixed because the height is computed here from the particle count and
    // the width; it is set again whenever either of them changes.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&engine, &TavrixConnotationEngine::particlesChanged, this, &ConnotationChipGrid::particlesChanged);
    connect(&engine, &TavrixConnotationEngine::activeParticleChanged, this, &ConnotationChipGrid::markSelection);
    setFixedHeight(neededHeight(width()));
}

// One viewport is watched at a time, so the filter comes off the earlier one first. With a null
// viewport the grid counts its whole area as visible and builds all its chips.
void ConnotationChipGrid::watch(QWidget* viewport) {
    if (viewport_) viewport_->removeEventFilter(this);
    viewport_ = viewport;
    if (viewport) viewport->installEventFilter(this);
}

// n columns need n minimum widths and n - 1 gaps, so adding one gap to the width makes the
// division exact. If the minimum were 80 and the gap 4, a width of 250 would give 254 / 84 = 3
// columns. A grid narrower than one chip still has one column, which keeps later divisions from
// dividing by zero.
int ConnotationChipGrid::columnCount() const { return std::max(1, (width() + spacing) / (minimumChipWidth + spacing)); }

// Measured with the bold font whether or not a chip is selected, so that selecting one does not
// change the row height and move the rows below.
int ConnotationChipGrid::chipHeight() const { return QFontMetrics(chipFont(true)).height() + 8; }

// Rows are rounded up: 7 particles in 3 columns give (7 + 2) / 3 = 3 rows, which take three chip
// heights and two gaps. Zero particles return early, as the gap term would otherwise turn
// negative. The column formula has to match columnCount, or cells would fall outside the height
// set here.
int ConnotationChipGrid::neededHeight(int width) const {
    const int count = static_cast<int>(engine_.particles().size());
    if (count == 0) return 0;
    const int columns = std::max(1, (width + spacing) / (minimumChipWidth + spacing));
    const int rows = (count + columns - 1) / columns;
    return rows * chipHeight() + (rows - 1) * spacing;
}

// Both edges are rounded, not the width, so rounding errors do not add up along a row. For a width
// of 100, a gap of 4 and 3 columns a cell is 30.67 wide; the cells run 0 to 31, 35 to 65 and 69 to
// 100, and the last one ends exactly at the grid's edge.
QRect ConnotationChipGrid::cell(int index) const {
    const int columns = columnCount();
    const double cellWidth = static_cast<double>(width() - spacing * (columns - 1)) / columns;
    const int column = index % columns;
    const int row = index / columns;
    const int left = static_cast<int>(std::lround(column * (cellWidth + spacing)));
    const int right = static_cast<int>(std::lround(column * (cellWidth + spacing) + cellWidth));
    return {left, row * (chipHeight() + spacing), std::max(0, right - left), chipHeight()};
}

// An index may now stand for a different particle, so the built chips are dropped instead of
// relabelled. The height follows the new count at once, and the queued update then builds chips
// against the new geometry.
void ConnotationChipGrid::particlesChanged() {
    for (auto& [index, chip] : chips_)
        StudioViewKit::retire(chip);
    chips_.clear();
    setFixedHeight(neededHeight(width()));
    scheduleUpdate();
}

void ConnotationChipGrid::scheduleUpdate() {
    // Layout passes, scrolling and resizing come in bursts: the chips are built once after them.
    if (updateQueued_) return;
    updateQueued_ = true;
    // The grid is the context of the queued call, so Qt drops a pending call if the grid is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so a request raised while chips are being built queues
            // another pass and is not lost.
            updateQueued_ = false;
            updateChips();
        },
        Qt::QueuedConnection);
}

// Pushes the bold font and the accessible value to the chips that exist. The colours need no push,
// because their callables look the selection up when called, and chips built later take their
// state in updateChips.
void ConnotationChipGrid::markSelection() {
    const auto& active = engine_.activeParticle();
    const auto& particles = engine_.particles();
    for (auto& [index, chip] : chips_) {
        // Passes over buttons that are already gone and indexes beyond the list, which can be
        // shorter than when the chips were built.
        if (!chip || index >= static_cast<int>(particles.size())) continue;
        const bool selected = active && active->id == particles[static_cast<std::size_t>(index)].id;
        // The cast holds because updateChips alone fills the map, and it puts nothing but Button
        // objects in it.
        auto* button = static_cast<Button*>(chip.data());
        auto style = button->style();
        style.font = chipFont(selected);
        button->setStyle(style);
        button->setProperty(StudioAccessibilityKeys::value, selectionValue(selected));
    }
}

// Brings chips_ in line with the visible rows: it works out the index range, removes chips outside
// it, moves the ones that stay and builds the missing ones. Scrolling by one row therefore touches
// about one row of buttons, however long the list is.
void ConnotationChipGrid::updateChips() {
    const auto& particles = engine_.particles();
    const int count = static_cast<int>(particles.size());
    // A hidden or empty grid keeps no buttons. showEvent queues a new pass when it appears again.
    if (count == 0 || width() <= 0 || !isVisible()) {
        for (auto& [index, chip] : chips_)
            StudioViewKit::retire(chip);
        chips_.clear();
        return;
    }
    QRect visible = rect();
    // The viewport's rectangle is brought into grid coordinates and cut to the grid. mapFrom needs
    // the viewport to be an ancestor of the grid, which holds once the grid sits in the scroll
    // area's content.
    if (viewport_) visible &= QRect(mapFrom(viewport_, QPoint(0, 0)), viewport_->size());
    const int columns = columnCount();
    const int rowHeight = chipHeight() + spacing;
    const int rows = (count + columns - 1) / columns;
    // This start describes an empty range. If nothing is visible, begin and end both come out as 0
    // and the loop below removes all the chips.
    int first = 0;
    int last = -1;
    if (!visible.isEmpty()) {
        // One row beyond each edge, so a short scroll finds its chips built.
        first = std::max(0, visible.top() / rowHeight - 1);
        // With a row step of 30 and a visible span from 95 to 250, the rows in view are 3 to 8 and
        // the built ones 2 to 9, held within the existing rows.
        last = std::min(rows - 1, visible.bottom() / rowHeight + 1);
    }
    const int begin = first * columns;
    // The end is exclusive and capped at the count, because the last row may be partly filled.
    // Rows 2 to 9 in 4 columns cover the indexes from 8 up to 40, or up to the count if that is
    // smaller.
    const int end = std::min(count, (last + 1) * columns);
    for (auto it = chips_.begin(); it != chips_.end();) {
        if (it->first < begin || it->first >= end || !it->second) {
            StudioViewKit::retire(it->second);
            it = chips_.erase(it);
        } else {
            // A chip that stays is still placed again, since a new width changes the cells even
            // when its index remains in range.
            it->second->setGeometry(cell(it->first));
            ++it;
        }
    }
    const auto& active = engine_.activeParticle();
    for (int index = begin; index < end; ++index) {
        if (chips_.count(index)) continue;
        const auto& particle = particles[static_cast<std::size_t>(index)];
        const bool selected = active && active->id == particle.id;
        // The chip's colour callables hold the grid weakly and find the particle by index at each
        // call. If the grid is gone or the list has become shorter, they answer "not selected" and
        // read nothing out of range.
        QPointer<ConnotationChipGrid> grid(this);
        const auto isSelected = [grid, index] {
            if (!grid) return false;
            const auto& shownActive = grid->engine_.activeParticle();
            const auto& shown = grid->engine_.particles();
            return shownActive && index < static_cast<int>(shown.size()) &&
                   shownActive->id == shown[static_cast<std::size_t>(index)].id;
        };
        auto* chip =
            new Button(StudioViewKit::text(particle.term),
                       {chipFont(selected),
                        [isSelected] { return isSelected() ? Palette::actionPrimary() : Palette::layerBackground(); },
                        [isSelected] { return isSelected() ? QColor(Qt::white) : Palette::textSecondary(); }, 6, 4, 3,
                        QString(), 4, true, true},
                       this);
        chip->setObjectName(QStringLiteral("studio.dictionary.chip.%1").arg(index));
        chip->setProperty(StudioAccessibilityKeys::value, selectionValue(selected));
        // The index is resolved against the list as it is at the click, so a list that has shrunk
        // makes the click do nothing.
        connect(chip, &QAbstractButton::clicked, this, [this, index] {
            const auto& shown = engine_.particles();
            if (index < static_cast<int>(shown.size()))
                engine_.setActiveParticle(shown[static_cast<std::size_t>(index)]);
        });
        chip->setGeometry(cell(index));
        // A child added to a parent that is already visible stays hidden until it is shown. The
        // geometry is set first, so it appears in its place.
        chip->show();
        chips_.emplace(index, chip);
    }
}

// A new width can change the number of columns and so the height. Setting the height causes one
// more resize; the width is then unchanged, the heights agree and the cycle stops.
void ConnotationChipGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int needed = neededHeight(width());
    if (needed != height()) setFixedHeight(needed);
    scheduleUpdate();
}

void ConnotationChipGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleUpdate();
}

// Covers shifts within the content, such as the feedback line above appearing or going. Scrolling
// moves the content and not the grid inside it, so the tab connects the scroll bar separately.
void ConnotationChipGrid::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    scheduleUpdate();
}

// Reacts to the viewport's own resize, which can uncover rows while the grid keeps its size. The
// event is passed on and not consumed.
bool ConnotationChipGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) scheduleUpdate();
    return QWidget::eventFilter(watched, event);
}

// --- the tab -------------------------------------------------------------------------------------------

ConnotationInspectorTab::ConnotationInspectorTab(TavrixConnotationEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(&engine) {
    StudioViewKit::identify(this, QString::fromLatin1(identifier));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(content);
    // Has to follow setWidget, which turns background filling on for the content.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // Header.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(StudioInspectorKit::label(QString::fromUtf8(title), TavrixTypography::font(12, QFont::Bold),
                                                Palette::textPrimary, tints_));
    auto* subtitleLabel =
        StudioInspectorKit::label(QString::fromUtf8(subtitle), TavrixTypography::font(9.5), Palette::textMuted, tints_);
    subtitleLabel->setWordWrap(true);
    titles->addWidget(subtitleLabel);
    header->addLayout(titles, 1);
    auto* badgeBox = new Box([] { return Palette::layerBackground(); }, 3);
    auto* badgeLayout = new QHBoxLayout(badgeBox);
    badgeLayout->setContentsMargins(5, 2, 5, 2);
    badgeLayout->addWidget(StudioInspectorKit::label(QString::fromUtf8(badge), TavrixTypography::font(8.5, QFont::Bold),
                                                     Palette::textSecondary, tints_));
    header->addWidget(badgeBox, 0, Qt::AlignTop);
    column->addLayout(header);

    // Input row.
    auto* input = new QHBoxLayout;
    input->setSpacing(6);
    auto* fieldBox = new Box([] { return Palette::layerBackground(); }, 4, [] { return Palette::borderSubtle(); }, 1);
    auto* fieldLayout = new QHBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(8, 5, 8, 5);
    field_ = new QLineEdit(fieldBox);
    field_->setObjectName(QString::fromLatin1(fieldIdentifier));
    field_->setAccessibleName(QString::fromUtf8(placeholder));
    field_->setPlaceholderText(QString::fromUtf8(placeholder));
    field_->setFrame(false);
    field_->setFont(TavrixTypography::font(11));
    auto fieldPalette = field_->palette();
    // A transparent base lets the rounded box behind the field show through.
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(fieldPalette);
    tints_.add(field_, Palette::textPrimary);
    fieldLayout->addWidget(field_);
    input->addWidget(fieldBox, 1);
    lookup_ = new Button(QString::fromUtf8(lookupTitle),
                         {TavrixTypography::font(10.5, QFont::Bold), [] { return Palette::actionPrimary(); },
                          [] { return QColor(Qt::white); }, 10, 5, 4});
    applyStudioAccessibility(lookup_, {QString::fromLatin1(lookupIdentifier), QString::fromUtf8(lookupTitle)});
    input->addWidget(lookup_);
    column->addLayout(input);
    connect(field_, &QLineEdit::returnPressed, this, &ConnotationInspectorTab::lookUp);
    connect(lookup_, &QAbstractButton::clicked, this, &ConnotationInspectorTab::lookUp);
    // Command-Return anywhere in the tab, also when the field does not have the focus.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Return and the keypad's Enter are different keys, so each gets its own shortcut.
        // Qt::CTRL means Command on macOS and Control elsewhere.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        // Limits the shortcut to times when the focus is in this tab, leaving the same keys free
        // for the rest of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &ConnotationInspectorTab::lookUp);
    }

    // Feedback line.
    auto* feedbackBox = new Box([] { return Palette::layerBackground(); }, 3);
    auto* feedbackLayout = new QHBoxLayout(feedbackBox);
    feedbackLayout->setContentsMargins(6, 6, 6, 6);
    feedback_ = StudioInspectorKit::label(QString(), TavrixTypography::font(9.5, QFont::DemiBold), Palette::textPrimary,
                                          tints_);
    feedback_->setObjectName(QString::fromLatin1(feedbackIdentifier));
    feedback_->setWordWrap(true);
    feedbackLayout->addWidget(feedback_);
    column->addWidget(feedbackBox);

    // Chips.
    grid_ = new ConnotationChipGrid(engine, content);
    grid_->watch(scroll_->viewport());
    column->addWidget(grid_);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, grid_, &ConnotationChipGrid::scheduleUpdate);

    // Detail.
    detailLayout_ = new QVBoxLayout;
    // The detail panel has a layout of its own so that a rebuilt panel returns to the same place,
    // between the chips and the closing stretch.
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(detailLayout_);
    column->addStretch(1);

    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
    connect(&engine, &TavrixConnotationEngine::extractionFeedbackChanged, this,
            &ConnotationInspectorTab::refreshFeedback);
    connect(&engine, &TavrixConnotationEngine::activeParticleChanged, this, &ConnotationInspectorTab::rebuildDetail);
    // The signals report later changes alone; feedback or a particle the engine already holds is
    // picked up by these two calls. They come last because both use widgets made above.
    refreshFeedback();
    rebuildDetail();
}

void ConnotationInspectorTab::lookUp() {
    if (!engine_) return;
    const std::string typed = field_->text().toStdString();
    if (typed.empty()) return;
    // The answer arrives through a callback, when the field may already be gone, so the callback
    // holds it weakly along with a copy of the text that was asked for.
    QPointer<QLineEdit> field = field_;
    engine_->extractAndPersistAsync(typed, manualContext, this, [field, typed](const ConnotationParticle& particle) {
        // An unsaved term stays for another try; text typed since the lookup was asked stays too.
        if (!field || particle.dictionaryStatus == TavrixConnotationEngine::unsavedStatus) return;
        if (field->text().toStdString() == typed) field->clear();
    });
}

void ConnotationInspectorTab::refreshFeedback() {
    // The conditional makes a temporary optional, and binding it to the const reference keeps it
    // alive to the end of the function.
    const auto& feedback = engine_ ? engine_->extractionFeedback() : std::nullopt;
    feedback_->setText(feedback ? StudioViewKit::text(*feedback) : QString());
    // The surrounding box is hidden, not just the label, so that no empty padded strip stays
    // between the input row and the chips.
    feedback_->parentWidget()->setVisible(feedback.has_value());
}

// Replaces the whole panel instead of updating its labels. The old one goes first, so with no
// active particle the place stays empty.
void ConnotationInspectorTab::rebuildDetail() {
    StudioViewKit::retire(detail_);
    if (!engine_ || !engine_->activeParticle()) return;
    detail_ = makeDetail(*engine_->activeParticle());
    detailLayout_->addWidget(detail_);
}

// Returns a panel without a parent; the caller's addWidget gives it one. The particle is a
// reference to the engine's current value, so whatever outlives this call must hold a copy.
QWidget* ConnotationInspectorTab::makeDetail(const ConnotationParticle& particle) {
    auto* panel = new Box([] { return StudioViewKit::withOpacity(Palette::layerBackground(), 0.5); }, 6,
                          [] { return Palette::borderSubtle(); }, 1);
    panel->setObjectName(QString::fromLatin1(detailIdentifier));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    auto* term =
        StudioInspectorKit::label(QStringLiteral("[") + StudioViewKit::text(particle.term) + QStringLiteral("]"),
                                  TavrixTypography::font(13, QFont::Bold), Palette::actionPrimary, tints_);
    term->setObjectName(QStringLiteral("term"));
    titleRow->addWidget(term);
    titleRow->addStretch(1);
    auto* source = new MiddleElidedLabel(StudioViewKit::text(particle.sourceContext));
    source->setObjectName(QStringLiteral("source"));
    source->setFont(TavrixTypography::font(8.5, QFont::Normal, Typography::monospaced));
    tints_.add(source, Palette::textMuted);
    titleRow->addWidget(source, 1);
    column->addLayout(titleRow);

    // The content is held by value because the two fallback functions return temporaries, which
    // references would outlive. The position in the table also numbers the object names, box.0 to
    // box.4.
    const struct {
        const char* badge;
        QColor (*color)();
        std::string content;
    } boxes[] = {
        {"📘 선언적 지식 (What)", badgeBlue, particle.declarative},
        {"🟣 절차적 지식 (How)", badgePurple, particle.procedural},
        {"🟠 상황·조건 지식 (When / Context)", badgeOrange, particle.conditional},
        {"🔴 목적·판단근거 (Purpose & Grounding)", badgeRed, connotationPurposeContent(particle.purposeRationale)},
        {"🟢 인지과학 메타 지식 (Cognitive Meta)", badgeGreen,
         connotationCognitiveContent(particle.cognitive)},
    };
    int number = 0;
    for (const auto& box : boxes) {
        auto* made = new Box([] { return Palette::paper(); }, 4,
                             [color = box.color] { return StudioViewKit::withOpacity(color(), 0.25); }, 0.8);
        made->setObjectName(QStringLiteral("box.%1").arg(number++));
        auto* lines = new QVBoxLayout(made);
        lines->setContentsMargins(8, 8, 8, 8);
        lines->setSpacing(3);
        auto* badgeLabel = new QLabel(QString::fromUtf8(box.badge));
        badgeLabel->setFont(TavrixTypography::font(9, QFont::Bold));
        auto badgePalette = badgeLabel->palette();
        badgePalette.setColor(QPalette::WindowText, box.color());
        badgeLabel->setPalette(badgePalette);
        lines->addWidget(badgeLabel);
        auto* content =
            StudioViewKit::selectableLabel(connotationBoxText(box.content), TavrixTypography::font(10.5), true);
        content->setObjectName(QStringLiteral("content"));
        tints_.add(content, Palette::textPrimary);
        lines->addWidget(content);
        column->addWidget(made);
    }

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 4, 0, 0);
    auto* digest = StudioInspectorKit::label(connotationDigestFooter(particle.sha256Hash),
                                             TavrixTypography::font(8.5, QFont::Normal, Typography::monospaced),
                                             Palette::textMuted, tints_);
    digest->setObjectName(QString::fromLatin1(footerIdentifier));
    footer->addWidget(digest);
    footer->addStretch(1);
    auto* copy = new Button(QString::fromUtf8(copyTitle),
                            {TavrixTypography::font(9.5, QFont::DemiBold), [] { return Palette::layerBackground(); },
                             [] { return Palette::textPrimary(); }, 6, 3, 3, QStringLiteral("doc.on.doc"), 3});
    applyStudioAccessibility(copy, {QString::fromLatin1(copyIdentifier), QString::fromUtf8(copyTitle)});
    // The handler has its own copy of the particle, so it copies what this panel shows even after
    // the engine has moved on. If encoding fails it returns before touching the clipboard, and the
    // earlier contents stay.
    connect(copy, &QAbstractButton::clicked, this, [particle] {
        const auto document = connotationClipboardJSON(particle);
        if (!document) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(StudioViewKit::text(*document));
    });
    footer->addWidget(copy);
    column->addLayout(footer);
    return panel;
}

} // namespace tavrix
