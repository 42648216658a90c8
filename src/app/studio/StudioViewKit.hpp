#pragma once
// Small pieces shared by the conversation page's views: text colours that follow the theme,
// identifiers, and taking a built child out of the tree without destroying it under its own
// event handling.

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;

namespace tavrix::StudioViewKit {

using Token = QColor (*)();

// Widgets and the palette tokens of their text; apply() sets them again after a theme change.
class Tints {
  public:
    void add(QWidget* widget, Token token, qreal opacity = 1.0);
    void apply() const;

  private:
    struct Entry {
        QPointer<QWidget> widget;
        Token token;
        qreal opacity;
    };
    std::vector<Entry> entries_;
};

[[nodiscard]] inline QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// objectName and accessible name from an identifier.
void identify(QWidget* widget, const QString& identifier);

// A label whose text can be selected with the mouse and the keyboard.
[[nodiscard]] QLabel* selectableLabel(const QString& content, const QFont& font, bool wrap);

// Hides the widget, takes it out of its parent and deletes it once control returns to the
// event loop; a null pointer is ignored.
void retire(QWidget* widget);

// The colour with its alpha scaled by `opacity`.
[[nodiscard]] QColor withOpacity(QColor color, qreal opacity);

// A rounded panel painted in palette tokens, read at every paint so it follows the theme; a
// null border draws no outline.
class Panel : public QWidget {
  public:
    Panel(Token background, qreal backgroundOpacity, Token border, qreal borderOpacity, qreal radius,
          QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Token background_;
    qreal backgroundOpacity_;
    Token border_;
    qreal borderOpacity_;
    qreal radius_;
};

// A filled circle `diameter` points wide in one token's colour.
class Dot : public QWidget {
  public:
    Dot(Token fill, int diameter, QWidget* parent = nullptr);
    void setColor(Token fill);
    [[nodiscard]] Token color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Token color_;
};

// Shows or hides a host that lives in a parent's layout; a host without a parent stays as it is.
void showIfPlaced(QWidget* host, bool present);

} // namespace tavrix::StudioViewKit
