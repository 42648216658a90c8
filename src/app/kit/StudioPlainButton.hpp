#pragma once
// A plain-style button whose label is a row of child widgets (texts, symbols, badges): the
// whole rectangle is clickable, the children never take the mouse, and the button paints its own
// rounded fill and outline from colour functions read at every paint, so it follows the window's
// palette and the theme. The button's text() is its title for assistive technology; it is not
// drawn. StudioPaintedPanel paints the same look behind any content; StudioSymbolLabel shows one symbol of the icon
// table in one colour.

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>
#include <functional>

class QHBoxLayout;

namespace tavrix {

class StudioPlainButton : public QAbstractButton {
    Q_OBJECT
  public:
    // A colour from the palette the button draws with (a token function may ignore it).
    using Color = std::function<QColor(const QPalette&)>;
    struct Look {
        Color fill;    // none: no fill
        Color outline; // none: no outline
        qreal outlineWidth = 1;
        qreal radius = 0;
    };

    explicit StudioPlainButton(QWidget* parent = nullptr);

    // The row the label's children go in; its margins are the label's padding.
    [[nodiscard]] QHBoxLayout* row() const { return row_; }
    void setLook(Look look);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;

  private:
    QHBoxLayout* row_;
    Look look_;
};

// A plain panel painted with a button's look (fill and outline read at every paint).
class StudioPaintedPanel : public QWidget {
    Q_OBJECT
  public:
    explicit StudioPaintedPanel(StudioPlainButton::Look look, QWidget* parent = nullptr);
    void setLook(StudioPlainButton::Look look);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    StudioPlainButton::Look look_;
};

class StudioSymbolLabel : public QLabel {
    Q_OBJECT
  public:
    // `color` is read again whenever the palette changes and on retint().
    StudioSymbolLabel(QString symbol, int size, StudioPlainButton::Color color, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setColor(StudioPlainButton::Color color);
    [[nodiscard]] QString symbol() const { return symbol_; }
    void retint();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QString symbol_;
    int size_;
    StudioPlainButton::Color color_;
};

// Colours of the system palette, as the shared page patterns draw them.
namespace StudioSystemColor {
[[nodiscard]] StudioPlainButton::Color role(QPalette::ColorRole role, qreal opacity = 1.0);
[[nodiscard]] StudioPlainButton::Color fixed(QColor color);
// A design palette token (at an opacity), read at every paint so a theme switch shows at once.
[[nodiscard]] StudioPlainButton::Color token(QColor (*read)(), qreal opacity = 1.0);
} // namespace StudioSystemColor

// Sets the text colour of a label (or any widget drawing WindowText / ButtonText / Text).
void setStudioTextColor(QWidget* widget, const QColor& color);

} // namespace tavrix
