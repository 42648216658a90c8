/*
 * Draws the four act cards of the pipeline canvas, with zoom and selection driven from outside,
 * and the chip that stands for one session turn. A click on a card only writes its number to the
 * selected-act binding; the highlight changes when the binding's observer runs the view's sync(),
 * which passes the selection to the cards and then refreshes the stage. The stage has two modes:
 * at scale 1 the real card widgets show and take the mouse themselves, and at another scale they
 * are hidden, painted through a transform and clicked by mapping the pointer back. Both modes end
 * in the card's clicked signal, so the action is wired once.
 */
#include "app/pipeline/CausalPipelineLifecycleView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioInspectorKit.hpp"
#include "app/pipeline/PipelineCanvasKit.hpp"
#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace CanvasKit = PipelineCanvasKit;
namespace Palette = TavrixDesign::Palette;
namespace Named = TavrixDesign::Named;
using Design = TavrixTypography::Design;

constexpr CanvasKit::CardShadow actShadow{0.15, 8, 0.04, 3, 2};

QColor mutedGray() { return StudioViewKit::withOpacity(Named::gray(), 0.5); }

// The padded act row, drawn scaled around its centre. Its size is the unscaled row's; at a
// scale other than 1 the row itself is hidden and painted through a transform, and a click is
// mapped back to the card under it.
class ScaledStage : public QWidget {
  public:
    // The row becomes a child of the stage, which therefore deletes it. The scale is kept as a
    // function and read anew on each use, so nothing here notices a zoom change by itself: the
    // owner has to call sync() after one.
    ScaledStage(QWidget* row, std::function<double()> scale) : row_(row), scale_(std::move(scale)) {
        row_->setParent(this);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

    [[nodiscard]] QSize sizeHint() const override { return row_->sizeHint(); }

    // Must run after a change of scale, selection or card size. The row sits in no layout, so its
    // geometry is set by hand to its size hint.
    void sync() {
        const QSize size = row_->sizeHint();
        setFixedSize(size);
        row_->setGeometry(QRect(QPoint(), size));
        // Hiding the row is also what routes the mouse: while it shows, the cards get the events;
        // once hidden, they fall through to the stage's own handlers.
        row_->setVisible(scaled() == 1.0);
        // Needed even when just the selection changed, because at another scale the stage paints
        // the hidden cards and has to redraw them itself.
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (scaled() == 1.0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(transform());
        // render() also works on a hidden widget. DrawChildren alone leaves out the row's
        // background, so what lies behind the stage stays visible between the cards.
        row_->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    void mousePressEvent(QMouseEvent* event) override { pressed_ = cardAt(event->position()); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        auto* card = cardAt(event->position());
        // A click counts when press and release land on the same card. The null test comes first,
        // since a press and a release that both miss the cards would otherwise compare equal.
        if (card && card == pressed_) card->click();
        pressed_ = nullptr;
    }

  private:
    [[nodiscard]] double scaled() const { return scale_ ? scale_() : 1.0; }
    // Maps a row point p to centre + factor * (p - centre); Qt applies the calls last to first, so
    // the centre is moved to the origin, scaled, then moved back. With the centre at x = 500 and a
    // factor of 0.5, x = 600 is drawn at 550, and the inverse takes a click at 550 back to 600.
    // QRectF keeps the half pixel that an integer centre would lose.
    [[nodiscard]] QTransform transform() const {
        const QPointF centre = QRectF(rect()).center();
        const double factor = scaled();
        return QTransform::fromTranslate(centre.x(), centre.y())
            .scale(factor, factor)
            .translate(-centre.x(), -centre.y());
    }
    // Gives the card drawn under a stage position, or null between cards, at scale 1 (the cards
    // handle their own mouse there) and when the transform has no inverse, as with a factor of 0.
    [[nodiscard]] PipelineActCard* cardAt(QPointF position) const {
        if (scaled() == 1.0) return nullptr;
        bool invertible = false;
        const QPointF inRow = transform().inverted(&invertible).map(position);
        if (!invertible) return nullptr;
        // childAt() returns the deepest widget, often a label inside a card, so the search climbs
        // the parents until it meets the card.
        for (QWidget* child = row_->childAt(inRow.toPoint()); child; child = child->parentWidget()) {
            if (auto* card = qobject_cast<PipelineActCard*>(child)) return card;
        }
        return nullptr;
    }

    QWidget* row_;
    std::function<double()> scale_;
    // A QPointer, so a card deleted between press and release turns null and does not dangle.
    QPointer<PipelineActCard> pressed_;
};

} // namespace

// --- act card -----------------------------------------------------------------------------------

PipelineActCard::PipelineActCard(int actNumber, const QString& title, const QString& subtitle,
                                 const QString& description, const QString& badge, const QColor& badgeColor,
                                 bool isSelected, std::function<void()> action, QWidget* parent)
    : StudioPlainButton(parent), actNumber_(actNumber), badgeColor_(badgeColor), isSelected_(isSelected) {
    setFixedSize(width, height);
    row()->setContentsMargins(16, 16, 16, 16);
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    // This stretch and the one after the description share the spare height, which keeps the
    // content vertically centred in the fixed-size card.
    column->addStretch(1);

    auto* header = new QHBoxLayout;
    auto* chip = new StudioPaintedPanel({StudioSystemColor::fixed(StudioViewKit::withOpacity(badgeColor, 0.12)),
                                         StudioSystemColor::fixed(Qt::transparent), 0, 4});
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(6, 3, 6, 3);
    badge_ = CanvasKit::text(badge, 9.5, QFont::Black, badgeColor, Design::monospaced);
    chipRow->addWidget(badge_);
    header->addWidget(chip);
    header->addStretch(1);
    // Labels created with tints_ are recoloured by tints_.apply() on a theme change. The badge and
    // the subtitle use the act's own fixed colour and are not registered.
    act_ = CanvasKit::text(QStringLiteral("ACT %1").arg(actNumber), 11, QFont::Bold, Palette::textMuted, tints_,
                           Design::monospaced);
    header->addWidget(act_);
    column->addLayout(header);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    title_ = CanvasKit::text(title, 13.5, QFont::Bold, Palette::textPrimary, tints_);
    subtitle_ = CanvasKit::text(subtitle, 11, QFont::Medium, badgeColor);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    column->addLayout(titles);

    description_ = new CanvasKit::ClampedText(description, TavrixTypography::font(10.5), 3,
                                              CanvasKit::token(Palette::textSecondary));
    column->addWidget(description_);
    column->addStretch(1);
    row()->addLayout(column);

    // Reached by a direct click and by the stage's click() alike. An empty action is allowed and
    // does nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
    // Comes last because restyle() reads the title and subtitle labels, which must exist by then.
    restyle();
}

// Changes the look only and does not run the action, so sync() can call it without writing back to
// the binding.
void PipelineActCard::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    restyle();
}

void PipelineActCard::restyle() {
    CanvasKit::styleCard(this, badgeColor_, isSelected_, 12, 2, actShadow);
    applyStudioAccessibility(this, {QStringLiteral("tavrix.pipeline.act.%1").arg(actNumber_),
                                    QStringLiteral("ACT %1 %2").arg(actNumber_).arg(title_->text()), subtitle_->text(),
                                    std::nullopt, selectionValue(isSelected_)});
    // Reads the accessible name, so it has to follow the call above that receives the new one.
    setText(accessibleName());
}

// --- turn chip ----------------------------------------------------------------------------------

QString SessionTurnChip::promptPreview(const std::string& prompt) {
    // Invalid bytes are shown replaced, as every text of the chip is.
    std::string text = QString::fromStdString(prompt).toStdString();
    // Replacing single bytes cannot split a character: in UTF-8 the line feed byte never occurs
    // inside a multi-byte sequence.
    for (auto& byte : text) {
        if (byte == '\n') byte = ' ';
    }
    // Counts grapheme clusters, not bytes, so an emoji or a composed Hangul syllable is not cut in
    // half. Exactly 18 stay whole; 19 become 18 plus three dots. If no count is available, 0 is
    // used and the text is shown uncut.
    if (unicode::graphemeCount(text).value_or(0) > previewLength)
        return QString::fromStdString(unicode::graphemePrefix(text, previewLength)) + QStringLiteral("...");
    return QString::fromStdString(text);
}

QString SessionTurnChip::latencyText(double totalLatencyMs) { return CanvasKit::fixed(totalLatencyMs, 2, "ms"); }

// The record is read only here, so later changes to the flow do not reach the chip. The index
// counts from 0: index 0 reads "Turn 1", while its accessibility identifier ends in 0.
SessionTurnChip::SessionTurnChip(int index, const InteractionFlowRecord& flow, bool isSelected,
                                 std::function<void()> action, QWidget* parent)
    : StudioPlainButton(parent), index_(index), isSelected_(isSelected) {
    row()->setContentsMargins(10, 5, 10, 5);
    row()->setSpacing(6);
    dot_ = new StudioPaintedPanel({}, this);
    dot_->setFixedSize(6, 6);
    row()->addWidget(dot_);
    turn_ = CanvasKit::text(QStringLiteral("Turn %1").arg(index + 1), 11, QFont::Medium, Palette::textPrimary());
    row()->addWidget(turn_);
    preview_ = CanvasKit::text(promptPreview(flow.prompt), 10, QFont::Normal, Palette::textMuted());
    row()->addWidget(preview_);
    latency_ = CanvasKit::text(latencyText(flow.totalLatencyMs), 9.5, QFont::DemiBold, Palette::textMuted(),
                               Design::monospaced);
    row()->addWidget(latency_);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    // The colours are resolved at the moment of the call and depend on the selection, so a theme
    // change repeats the whole restyle.
    StudioInspectorKit::followTheme(this, [this] { restyle(); });
    restyle();
}

void SessionTurnChip::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    restyle();
}

void SessionTurnChip::restyle() {
    setLook({CanvasKit::token(isSelected_ ? Palette::paper : Palette::layerBackground),
             isSelected_ ? StudioSystemColor::fixed(Named::blue()) : StudioSystemColor::fixed(Qt::transparent), 1.2,
             6});
    dot_->setLook({isSelected_ ? StudioSystemColor::fixed(Named::blue()) : StudioSystemColor::fixed(mutedGray()),
                   StudioSystemColor::fixed(Qt::transparent), 0, 3});
    turn_->setFont(TavrixTypography::font(11, isSelected_ ? QFont::Bold : QFont::Medium));
    setStudioTextColor(turn_, Palette::textPrimary());
    setStudioTextColor(preview_, isSelected_ ? Palette::textPrimary() : Palette::textMuted());
    setStudioTextColor(latency_, isSelected_ ? Named::blue() : Palette::textMuted());
    applyStudioAccessibility(this, {QStringLiteral("tavrix.pipeline.turn.%1").arg(index_), turn_->text(),
                                    preview_->text(), std::nullopt, selectionValue(isSelected_)});
    setText(turn_->text());
}

// --- lifecycle view -------------------------------------------------------------------------------

const std::array<PipelineAct, 4>& CausalPipelineLifecycleView::acts() {
    // Built on the first call and shared by reference afterwards. The numbers must run from 1 to 4
    // without gaps or repeats, because the view stores each card at index actNumber - 1. The texts
    // are UTF-8 and are converted when the cards are made.
    static const std::array<PipelineAct, 4> table{{
        {1, "1. 현재 상태 확인", "현재 사실 모으기", "지금 일어난 일과 확인한 사실을 모읍니다.", "사실 확인",
         QColor(37, 99, 235)},
        {2, "2. 완료 조건 정하기", "완료 조건과 차이 정리", "완료 기준과 남은 문제, 지켜야 할 조건을 정합니다.",
         "함께 검토", QColor(124, 58, 237)},
        {3, "3. 대안 살펴보기", "되돌릴 수 있는 대안 비교", "가능한 방법을 비교하고 되돌릴 방법을 확인합니다.",
         "대안 비교", QColor(217, 119, 6)},
        {4, "4. 결과 확인", "변경과 영수증 대조", "검증 항목을 대조하고 연결된 영수증을 확인합니다.", "영수증 확인",
         QColor(5, 150, 105)},
    }};
    return table;
}

CausalPipelineLifecycleView::CausalPipelineLifecycleView(PipelineBinding<int> selectedAct,
                                                         PipelineBinding<double> scale, QWidget* parent)
    : QScrollArea(parent), selectedAct_(std::move(selectedAct)), scale_(std::move(scale)) {
    setObjectName(QStringLiteral("tavrix.pipeline.lifecycle"));
    setFrameShape(QFrame::NoFrame);
    // The stage keeps the fixed size it sets in sync() and is not stretched to the viewport; when
    // the viewport is larger, the alignment below centres it.
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(24);
    for (const auto& act : acts()) {
        // An arrow goes before each card but the first, giving three arrows for four cards.
        if (act.actNumber > 1) {
            auto* arrow =
                new StudioSymbolLabel(QStringLiteral("arrow.right"), 14, CanvasKit::token(Palette::textMuted));
            arrow->setObjectName(QStringLiteral("tavrix.pipeline.arrow"));
            layout->addWidget(arrow, 0, Qt::AlignVCenter);
        }
        const int number = act.actNumber;
        auto* card =
            new PipelineActCard(number, QString::fromUtf8(act.title), QString::fromUtf8(act.subtitle),
                                QString::fromUtf8(act.description), QString::fromUtf8(act.badge), act.badgeColor,
                                selectedAct_.get() == number, [this, number] { selectedAct_.set(number); });
        // Act 3 is stored in cards_[2], the same shift that card() uses for its lookup.
        cards_[static_cast<std::size_t>(number - 1)] = card;
        layout->addWidget(card, 0, Qt::AlignVCenter);
    }
    auto* stage = new ScaledStage(row, [this] { return scale_.get(); });
    setWidget(stage);
    // Has to follow setWidget(), which switches background filling on for the widget it takes
    // over.
    stage->setAutoFillBackground(false); // the canvas's stage shows through
    // Observers are attached once the cards and the stage exist, since sync() uses them without a
    // null check. A binding may come without observe; its changes then show at the next sync().
    if (selectedAct_.observe) selectedAct_.observe(this, [this] { sync(); });
    if (scale_.observe) scale_.observe(this, [this] { sync(); });
    sync();
}

PipelineActCard* CausalPipelineLifecycleView::card(int actNumber) const {
    if (actNumber < 1 || actNumber > 4) return nullptr;
    return cards_[static_cast<std::size_t>(actNumber - 1)];
}

void CausalPipelineLifecycleView::sync() {
    const int selected = selectedAct_.get();
    for (auto* card : cards_)
        card->setSelected(card->actNumber() == selected);
    // The cast is unchecked and relies on the scroll area still holding the stage set in the
    // constructor, so another widget must not be put in its place. The stage comes after the cards
    // so that it takes its size and repaints with their new look.
    static_cast<ScaledStage*>(widget())->sync();
}

} // namespace tavrix
