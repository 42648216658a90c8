#pragma once
// The small pieces the orient page's sections are built from: rounded panels painted from
// fixed colours, labels in the page's type sizes, flat buttons with an identifier, and the
// system colours of the page's window. GUI thread only.

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace tavrix::StudioOrientKit {

// A rounded rectangle filled and outlined (a transparent outline draws none).
class Panel : public QWidget {
  public:
    Panel(QColor fill, qreal radius, QColor outline = Qt::transparent, QWidget* parent = nullptr);
    void setColors(QColor fill, QColor outline);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
    QColor outline_;
    qreal radius_;
};

[[nodiscard]] QColor withAlpha(QColor color, qreal opacity);
// The window's own background and the control background of its palette.
[[nodiscard]] QColor windowBackground();
[[nodiscard]] QColor controlBackground();
[[nodiscard]] QColor primaryText();
[[nodiscard]] QColor secondaryText();
[[nodiscard]] QColor accent();

enum class Face { regular, monospaced };
[[nodiscard]] QLabel* label(const QString& text, qreal size, QFont::Weight weight, const QColor& color, QWidget* parent,
                            Face face = Face::regular, bool wrap = false);
// A flat button: `identifier` below "tavrix.orient.", text in `color` on `fill` (transparent:
// none), padded and rounded.
[[nodiscard]] QPushButton* button(const QString& text, const char* identifier, qreal size, QFont::Weight weight,
                                  const QColor& color, const QColor& fill, QWidget* parent, int padX = 0, int padY = 0,
                                  int radius = 0);
void restyleButton(QPushButton* button, const QColor& color, const QColor& fill, const QColor& border, int padX,
                   int padY, int radius);
[[nodiscard]] QString identifier(const QString& suffix);
// A vertical scroll view over `content`, on the root background.
[[nodiscard]] QScrollArea* scrolling(QWidget* content, QWidget* parent);

} // namespace tavrix::StudioOrientKit

namespace tavrix::StudioOrientKit {
// True when the text holds something besides spaces and tabs (any white space but line breaks).
[[nodiscard]] bool hasContentBesideSpaces(const QString& text);
} // namespace tavrix::StudioOrientKit
