#pragma once
// The pieces the pipeline canvas's mode views share: texts in the type scale tinted with
// palette tokens (kept in a Tints list, set again after a theme change), wrapped text cut at a
// number of lines with an ellipsis, the look of a selectable card or chip (fill, outline and
// drop shadow, paper and an accent outline when selected) and the small formats they show.

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <string>

class QLabel;

namespace tavrix::PipelineCanvasKit {

using Token = StudioViewKit::Token;
using Design = TavrixTypography::Design;

// A palette token (at an opacity) as a button colour, read at every paint.
[[nodiscard]] StudioPlainButton::Color token(Token color, qreal opacity = 1.0);

// A plain-text label in the type scale whose colour is `color`, kept by `tints`.
[[nodiscard]] QLabel* text(const QString& content, qreal size, QFont::Weight weight, Token color,
                           StudioViewKit::Tints& tints, Design design = Design::regular);
// The same in a fixed colour.
[[nodiscard]] QLabel* text(const QString& content, qreal size, QFont::Weight weight, const QColor& color,
                           Design design = Design::regular);

// Plain text wrapped at its width between words (at spaces and after the underscores inside a
// name) and cut after `maxLines` lines, the last shown line ending in "…" when text is left over;
// 0 lines shows all of it; a word wider than a line is cut with "…". Its height follows its width.
class ClampedText : public QWidget {
  public:
    ClampedText(const QString& content, const QFont& font, int maxLines, StudioPlainButton::Color color,
                QWidget* parent = nullptr);

    void setText(const QString& content);
    [[nodiscard]] const QString& text() const { return text_; }
    void setColor(StudioPlainButton::Color color);
    // The lines drawn at `width`.
    [[nodiscard]] QStringList shownLines(int width) const;
    [[nodiscard]] int maxLines() const { return maxLines_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    [[nodiscard]] int naturalWidth() const;

    QString text_;
    int maxLines_;
    StudioPlainButton::Color color_;
};

// The look of a selectable card: `paper` with a `selectedWidth` outline in `accent` and the
// accent's shadow when selected, `layerBackground` with a 1-point `borderSubtle` outline and a
// faint black shadow otherwise. The shadow is offset `shadowY` down.
struct CardShadow {
    qreal selectedOpacity;
    qreal selectedRadius;
    qreal plainOpacity;
    qreal plainRadius;
    qreal offsetY;
};
void styleCard(StudioPlainButton* card, const QColor& accent, bool selected, qreal radius, qreal selectedWidth,
               const CardShadow& shadow);
void styleCard(StudioPaintedPanel* card, const QColor& accent, bool selected, qreal radius, qreal selectedWidth,
               const CardShadow& shadow);

// A 1-point line in `borderSubtle` across its parent.
[[nodiscard]] QWidget* divider();

// `value` with `decimals` digits after the point, then `unit` directly ("12.346ms").
[[nodiscard]] QString fixed(double value, int decimals, const char* unit);

// A UTF-8 text from the store as shown (invalid bytes replaced).
[[nodiscard]] inline QString shown(const std::string& utf8) { return QString::fromStdString(utf8); }

} // namespace tavrix::PipelineCanvasKit
