#pragma once
// Small pieces shared by the conversation page's views and the service forms: text colours
// that follow the theme, identifiers, the time format with seconds, taking a built child out of the tree without
// destroying it under its own event handling, the frame, rows and foot of a service form, and the frame of a sheet.

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QBoxLayout;
class QFrame;
class QLabel;
class QLocale;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

class QMessageBox;
class QScrollArea;

namespace tavrix::StudioViewKit {

using Token = QColor (*)();

// Gives the text of `widget` (its palette's window text, text and button text) the colour of
// `token` at `opacity` in the theme shown, now and again after every change of theme for as long
// as the widget lives. A widget tinted again keeps only its newest token. No style sheet: a rule
// there would hide the palette.
void tintText(QWidget* widget, Token token, qreal opacity = 1.0);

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

// The locale's short time format with seconds added when it has none.
[[nodiscard]] QString timeFormatWithSeconds(const QLocale& locale);

// Fixes `label` at `least` pixels wide, or wider where its face on this machine needs more for
// its text (or for `widest`, the widest text it will show), so a column of labels never cuts one.
void fixWidthForText(QLabel* label, int least, const QString& widest = {});
// Fixes every label of `column` at one width: `least`, or what the widest of their texts needs.
void fixColumnWidthForText(const std::vector<QLabel*>& column, int least);

// A label whose text can be selected with the mouse and the keyboard.
[[nodiscard]] QLabel* selectableLabel(const QString& content, const QFont& font, bool wrap);

// Read-only, selectable plain text as tall as its lines at its width, breaking long words (paths,
// digests) anywhere rather than cutting them off; it draws no frame or background of its own.
// The height at a width is measured once per text, font and width, not on every layout pass.
class WrappingText : public QTextEdit {
    Q_OBJECT
  public:
    WrappingText(const QString& content, const QFont& font, QWidget* parent = nullptr);

    void setText(const QString& content);
    [[nodiscard]] QString text() const { return toPlainText(); }
    // Extra space between lines, in points (0: the font's own spacing).
    void setLineSpacing(qreal points);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void applyLineSpacing();

    qreal lineSpacing_ = 0;
    // The last height measured, and the width, document revision and font it was measured at.
    struct Measured {
        int width;
        int revision;
        QFont font;
        int height;
    };
    mutable std::optional<Measured> measured_;
};

// Hides the widget, takes it out of its parent and deletes it once control returns to the
// event loop; a null pointer is ignored.
void retireWidget(QWidget* widget);

// Retires the widget held and forgets it.
template <class T>
void retire(QPointer<T>& widget) {
    retireWidget(widget.data());
    widget = nullptr;
}

// The colour with its alpha scaled by `opacity`.
[[nodiscard]] QColor withOpacity(QColor color, qreal opacity);
// The colour at `opacity` as a style sheet writes it: "rgba(r,g,b,a)", the alpha with two decimals.
[[nodiscard]] QString styleRgba(const QColor& colour, qreal opacity);
// A band's bottom edge: a line one pixel high across the full width, in `colour`.
[[nodiscard]] QFrame* hairline(const QColor& colour, QWidget* parent);
// Runs `follow` one event-loop turn after `watched` was resized or its layout asked for a new pass
// (once for the events of one turn); it stops with the widget.
void followLayout(QWidget& watched, std::function<void()> follow);
// A flat push button with a pointing-hand cursor; with an identifier, also its object and
// accessible names (the accessible name the text).
[[nodiscard]] QPushButton* flatButton(const QString& text, const QString& identifier, QWidget* parent);

// A rounded panel painted in palette tokens, read at every paint so it follows the theme; a
// null border draws no outline.
class Panel : public QWidget {
  public:
    Panel(Token background, qreal backgroundOpacity, Token border, qreal borderOpacity, qreal radius,
          QWidget* parent = nullptr);
    // A faint shadow of `color` one point below the panel, painted with it (the panel's own shape
    // one point shorter): the look of a small drop shadow without an offscreen pass and a blur on
    // every repaint.
    void setShadow(QColor color);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Token background_;
    qreal backgroundOpacity_;
    Token border_;
    qreal borderOpacity_;
    qreal radius_;
    QColor shadow_;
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

// Hides a host with nothing to show; shows one with something to show once it has a parent (a
// host without a parent never opens a window of its own). Hosts call it again when placed.
void showIfPlaced(QWidget* host, bool present);

// The parts of a service form of the AI connection sheet.
// The form's frame: its identifier and title as accessible identity, its fixed width, and the
// column (24-point margins, 16 between parts) it is laid out in, holding the bold title.
[[nodiscard]] QVBoxLayout* beginForm(QWidget* form, const char* identifier, const QString& title, int width);

// A row of a form: a label filling the row, whose text the form keeps up to date, and a spin
// box from `low` to `high` in steps of `step` showing `value`; `changed` runs on every later
// change. With a `label` the box gets it as its accessible name, otherwise only its objectName.
struct FormStepperSpec {
    const char* identifier;
    std::optional<QString> label;
    int low;
    int high;
    int step;
    int value;
};
struct FormStepper {
    QLabel* text = nullptr;
    QSpinBox* box = nullptr;
};
[[nodiscard]] FormStepper addFormStepper(QBoxLayout& column, const FormStepperSpec& spec, QWidget* parent,
                                         std::function<void()> changed);

// The form's foot: the orange problem line, hidden until it holds a text, then the row of
// "닫기" (running `dismiss` when there is one), a spacer and the default "저장하고 선택"
// (running `save`).
struct FormFooter {
    QLabel* notice = nullptr;
    QPushButton* close = nullptr;
    QPushButton* save = nullptr;

    // Shows the problem line with the text, or hides it without one.
    void showNotice(const std::optional<QString>& text) const;
};
struct FormFooterIdentifiers {
    const char* notice;
    const char* close;
    const char* save;
};
[[nodiscard]] FormFooter addFormFooter(QBoxLayout& column, const FormFooterIdentifiers& identifiers, QWidget* form,
                                       std::function<void()> dismiss, std::function<void()> save);

// Paints a sheet in the root background with primary text and gives it its padded column
// (24-point margins, 12 between parts).
[[nodiscard]] QVBoxLayout* beginSheet(QWidget* sheet);
// `content` at the top of a frameless vertical scroll area (no horizontal scrolling, the
// viewport unpainted), inset by `margin` and followed by a stretch.
[[nodiscard]] QScrollArea* scrollingColumn(QWidget* content, int margin);

// Gives a message box's text and its informative text `textRoom` pixels of room at their right,
// so their longest line ends well inside the box rather than against its edge (the box is as
// wide as they need).
inline constexpr int textRoom = 24;
void giveTextRoom(QMessageBox& box);

} // namespace tavrix::StudioViewKit
