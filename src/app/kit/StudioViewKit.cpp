/*
 * Supplies pieces that pages, forms and sheets are put together from: text tints, label widths,
 * painted panels and dots, a text view as tall as its content, and form rows. Panels, dots and
 * tints take colours as token functions instead of values, so a later paint or tint reads the
 * current theme. tintText() leaves a helper on the widget that reapplies its token on a theme
 * change, while Tints recolours its whole list whenever apply() runs. For a form, beginForm()
 * comes first and returns the column that the stepper and footer helpers append to.
 */
#include "app/kit/StudioViewKit.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <memory>

namespace tavrix::StudioViewKit {

namespace {

// The token a tinted widget's text follows: a child of the widget, so it goes with it.
class TextTint final : public QObject {
  public:
    // tintText() finds the helper by this name and casts it unchecked, so no other direct child of
    // a tinted widget may carry it.
    static constexpr const char* name = "tavrix.textTint";

    explicit TextTint(QWidget* widget) : QObject(widget), widget_(widget) {
        setObjectName(QString::fromLatin1(name));
        followTheme(this, [this] { apply(); });
    }
    void set(Token token, qreal opacity) {
        token_ = token;
        opacity_ = opacity;
        apply();
    }

  private:
    void apply() const {
        // The token is null until set() runs, so a theme callback before that changes nothing.
        if (token_ != nullptr) setStudioTextColor(widget_, withOpacity(token_(), opacity_));
    }

    QWidget* widget_;
    Token token_ = nullptr;
    qreal opacity_ = 1.0;
};

} // namespace

// Tinting a widget again updates its one helper, so the last token wins and helpers do not pile
// up. The search stops at direct children; a deeper one would return the helper of a tinted child
// and recolour that child instead.
void tintText(QWidget* widget, Token token, qreal opacity) {
    if (widget == nullptr) return;
    auto* tint = static_cast<TextTint*>(
        widget->findChild<QObject*>(QString::fromLatin1(TextTint::name), Qt::FindDirectChildrenOnly));
    if (tint == nullptr) tint = new TextTint(widget);
    tint->set(token, opacity);
}

// Recolours all entries, not just the new one. If a widget is added twice, the later entry is
// applied last and wins.
void Tints::add(QWidget* widget, Token token, qreal opacity) {
    entries_.push_back(Entry{widget, token, opacity});
    apply();
}

void Tints::apply() const {
    for (const auto& entry : entries_) {
        if (!entry.widget) continue;
        QPalette palette = entry.widget->palette();
        const QColor color = withOpacity(entry.token(), entry.opacity);
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        palette.setColor(QPalette::ButtonText, color);
        entry.widget->setPalette(palette);
    }
}

void identify(QWidget* widget, const QString& identifier) {
    widget->setObjectName(identifier);
    widget->setAccessibleName(identifier);
}

// Adds seconds to the locale's short time format unless it has them. In "h:mm AP" the minutes
// start at index 2, so ":ss" goes in at 4 and gives "h:mm:ss AP"; a format without "mm" gets it at
// the end.
QString timeFormatWithSeconds(const QLocale& locale) {
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    if (!timeFormat.contains(QLatin1Char('s'))) {
        const auto minutes = timeFormat.indexOf(QStringLiteral("mm"));
        if (minutes >= 0)
            timeFormat.insert(minutes + 2, QStringLiteral(":ss"));
        else
            timeFormat += QStringLiteral(":ss");
    }
    return timeFormat;
}

namespace {

// The width `label` needs to show `text` (each line of it) whole in its face: the widest line's
// advance with a pixel to spare each side, its margins and its indent.
int widthForText(const QLabel* label, const QString& text) {
    int needed = 0;
    const QFontMetrics metrics(label->font());
    for (const QString& line : text.split(QLatin1Char('\n')))
        needed = std::max(needed, metrics.horizontalAdvance(line));
    const QMargins margins = label->contentsMargins();
    // A negative indent means QLabel chooses its own, and it counts as zero here: a 50-pixel line
    // with no margins and an indent of -1 needs 52.
    return needed + 2 + margins.left() + margins.right() + 2 * label->margin() + std::max(0, label->indent());
}

} // namespace

// Passing the longest text the label will ever show keeps its width steady as the text changes; an
// empty `widest` measures the current text. Set the font first, because the width is measured in
// it once. With `least` at 40, a text needing 52 gives 52 and one needing 30 gives 40.
void fixWidthForText(QLabel* label, int least, const QString& widest) {
    label->setFixedWidth(std::max(least, widthForText(label, widest.isEmpty() ? label->text() : widest)));
}

// The widest label has to be known before any width is set, hence two passes. The pointers must
// not be null.
void fixColumnWidthForText(const std::vector<QLabel*>& column, int least) {
    int width = least;
    for (const QLabel* label : column)
        width = std::max(width, widthForText(label, label->text()));
    for (QLabel* label : column)
        label->setFixedWidth(width);
}

// The label has no parent, so the caller must place it in a layout or own it.
QLabel* selectableLabel(const QString& content, const QFont& font, bool wrap) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

WrappingText::WrappingText(const QString& content, const QFont& font, QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Breaks even a single long word, since with the scroll bars off anything wider than the view
    // could not be reached.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(font);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The content's width makes no demand on the layout; the width that is given decides the
    // height through heightForWidth().
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setPlainText(content);
}

void WrappingText::setText(const QString& content) {
    // Setting the same text again would drop the reader's selection and cost a new layout for
    // nothing.
    if (toPlainText() == content) return;
    setPlainText(content);
    // The new text arrives without the line distance, so it is merged in again before the height
    // is next measured.
    applyLineSpacing();
    measured_.reset();
    updateGeometry();
}

void WrappingText::setLineSpacing(qreal points) {
    lineSpacing_ = points;
    applyLineSpacing();
    measured_.reset();
    updateGeometry();
}

void WrappingText::applyLineSpacing() {
    if (lineSpacing_ <= 0) return;
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
}

// Measures on a clone, so asking about a width does not lay out the visible document again.
// Layouts ask often, so the last answer is kept and reused while width, document revision and font
// all match.
int WrappingText::heightForWidth(int width) const {
    const int revision = document()->revision();
    if (measured_ && measured_->width == width && measured_->revision == revision && measured_->font == font())
        return measured_->height;
    const std::unique_ptr<QTextDocument> layout(document()->clone());
    layout->setDefaultFont(font());
    // At least 1, because a negative text width tells QTextDocument not to wrap at all.
    layout->setTextWidth(std::max(width - 2 * frameWidth(), 1));
    const int height = static_cast<int>(std::ceil(layout->size().height())) + 2 * frameWidth();
    measured_ = Measured{width, revision, font(), height};
    return height;
}

QSize WrappingText::sizeHint() const {
    // Before the first layout there is no width to measure, so 320 stands in.
    const int width = this->width() > 0 ? this->width() : 320;
    return {width, heightForWidth(width)};
}

// The full height is also the least height, since a shorter view has no scroll bar to reach the
// rest.
QSize WrappingText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void WrappingText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width can change the number of lines. The layout is asked again only while the height
    // is wrong, so resizing settles once it fits.
    if (height() != heightForWidth(width())) updateGeometry();
}

// Hides and detaches the widget at once, so its old parent no longer holds it, but leaves deletion
// to the event loop. That allows a call from one of the widget's own signal handlers.
void retireWidget(QWidget* widget) {
    if (widget == nullptr) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// The given opacity replaces the colour's own alpha, unlike withOpacity(), which multiplies it.
// Pure red at 0.5 gives "rgba(255,0,0,0.50)".
QString styleRgba(const QColor& colour, qreal opacity) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(opacity, 'f', 2));
}

QFrame* hairline(const QColor& colour, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(colour.name(QColor::HexArgb)));
    return line;
}

namespace {

// Runs a callback after the watched widget is resized or asks for layout. A burst of such events
// leads to one call, made later from the event loop when the layout has had its turn. As a child
// of the watched widget it is deleted with it, and a call still queued is then dropped.
class FollowsLayout : public QObject {
  public:
    FollowsLayout(QWidget& watched, std::function<void()> follow) : QObject(&watched), follow_(std::move(follow)) {
        watched.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) && !pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the callback, so a resize that the callback itself causes
                    // queues another call instead of being missed.
                    pending_ = false;
                    follow_();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> follow_;
    bool pending_ = false;
};

} // namespace

void followLayout(QWidget& watched, std::function<void()> follow) { new FollowsLayout(watched, std::move(follow)); }

QPushButton* flatButton(const QString& text, const QString& identifier, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    if (!identifier.isEmpty()) applyStudioAccessibility(button, {identifier, text});
    return button;
}

Panel::Panel(Token background, qreal backgroundOpacity, Token border, qreal borderOpacity, qreal radius,
             QWidget* parent)
    : QWidget(parent), background_(background), backgroundOpacity_(backgroundOpacity), border_(border),
      borderOpacity_(borderOpacity), radius_(radius) {}

void Panel::setShadow(QColor color) {
    shadow_ = color;
    update();
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the one-pixel border falls on whole pixels and is not
    // clipped.
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The panel gives up its bottom pixel to the shadow, which is the same shape one pixel lower
    // and painted first. At height 40 the panel then ends at 38.5 and the shadow at 39.5. A frame
    // 2 high or less goes without.
    if (shadow_.isValid() && shadow_.alpha() > 0 && frame.height() > 2) {
        frame.adjust(0, 0, 0, -1);
        QPainterPath below;
        below.addRoundedRect(frame.translated(0, 1), radius_, radius_);
        painter.fillPath(below, shadow_);
    }
    QPainterPath shape;
    shape.addRoundedRect(frame, radius_, radius_);
    painter.fillPath(shape, withOpacity(background_(), backgroundOpacity_));
    // Only the border may be null; the background token is called unchecked.
    if (border_ != nullptr) {
        painter.setPen(QPen(withOpacity(border_(), borderOpacity_), 1));
        painter.drawPath(shape);
    }
}

Dot::Dot(Token fill, int diameter, QWidget* parent) : QWidget(parent), color_(fill) {
    setFixedSize(diameter, diameter);
}

void Dot::setColor(Token fill) {
    color_ = fill;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_());
    painter.drawEllipse(QRectF(rect()));
}

// Showing a widget that has no parent would open it as a window of its own, so it stays as it is
// until it is placed and this is called again.
void showIfPlaced(QWidget* host, bool present) {
    if (!present) {
        host->setHidden(true);
    } else if (host->parentWidget() != nullptr) {
        host->setHidden(false);
    }
}

// The form must not have a layout yet, because the column is installed as its layout.
QVBoxLayout* beginForm(QWidget* form, const char* identifier, const QString& title, int width) {
    applyStudioAccessibility(form, {QString::fromLatin1(identifier), title});
    form->setFixedWidth(width);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* heading = new QLabel(title, form);
    heading->setFont(TavrixTypography::font(17, QFont::Bold));
    column->addWidget(heading);
    return column;
}

FormStepper addFormStepper(QBoxLayout& column, const FormStepperSpec& spec, QWidget* parent,
                           std::function<void()> changed) {
    auto* row = new QHBoxLayout;
    FormStepper stepper;
    stepper.text = new QLabel(parent);
    row->addWidget(stepper.text, 1);
    stepper.box = new QSpinBox(parent);
    if (spec.label) {
        applyStudioAccessibility(stepper.box, {QString::fromLatin1(spec.identifier), *spec.label});
    } else {
        stepper.box->setObjectName(QString::fromLatin1(spec.identifier));
    }
    // The range goes before the value because setValue() clamps to it: with the spin box's default
    // top of 99, a value of 200 would be cut even if `high` is 500.
    stepper.box->setRange(spec.low, spec.high);
    stepper.box->setSingleStep(spec.step);
    stepper.box->setValue(spec.value);
    // Connected after the starting value is set, so building the row does not report a change.
    // `changed` is called unchecked and must not be empty.
    QObject::connect(stepper.box, &QSpinBox::valueChanged, parent, [changed = std::move(changed)] { changed(); });
    row->addWidget(stepper.box);
    column.addLayout(row);
    return stepper;
}

void FormFooter::showNotice(const std::optional<QString>& text) const {
    // Only a missing text hides the notice; an empty string still shows an empty line.
    notice->setVisible(text.has_value());
    notice->setText(text.value_or(QString()));
}

FormFooter addFormFooter(QBoxLayout& column, const FormFooterIdentifiers& identifiers, QWidget* form,
                         std::function<void()> dismiss, std::function<void()> save) {
    FormFooter footer;
    footer.notice = new QLabel(form);
    footer.notice->setObjectName(QString::fromLatin1(identifiers.notice));
    footer.notice->setFont(TavrixTypography::font(12));
    footer.notice->setWordWrap(true);
    tintText(footer.notice, TavrixDesign::Palette::cautionText);
    column.addWidget(footer.notice);

    auto* row = new QHBoxLayout;
    footer.close = new QPushButton(QStringLiteral("닫기"), form);
    applyStudioAccessibility(footer.close, {QString::fromLatin1(identifiers.close), QStringLiteral("닫기")});
    row->addWidget(footer.close);
    row->addStretch(1);
    footer.save = tavrixActionButton(new QPushButton(QStringLiteral("저장하고 선택"), form));
    applyStudioAccessibility(footer.save, {QString::fromLatin1(identifiers.save), QStringLiteral("저장하고 선택")});
    row->addWidget(footer.save);
    column.addLayout(row);
    QObject::connect(footer.close, &QPushButton::clicked, form, [dismiss = std::move(dismiss)] {
        // `dismiss` may be empty, which makes closing do nothing, but `save` below is called
        // unchecked and must be given.
        if (dismiss) dismiss();
    });
    QObject::connect(footer.save, &QPushButton::clicked, form, [save = std::move(save)] { save(); });
    return footer;
}

QVBoxLayout* beginSheet(QWidget* sheet) {
    // A plain widget paints its Window colour only with this on. The two colours are read once,
    // when the sheet is set up.
    sheet->setAutoFillBackground(true);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, TavrixDesign::Palette::rootBackground());
    palette.setColor(QPalette::WindowText, TavrixDesign::Palette::textPrimary());
    sheet->setPalette(palette);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    return layout;
}

QScrollArea* scrollingColumn(QWidget* content, int margin) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, so the content wraps to it instead of needing the
    // horizontal bar that is off.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(content);
    // Keeps content shorter than the viewport at the top.
    layout->addStretch(1);
    area->setWidget(holder);
    return area;
}

void giveTextRoom(QMessageBox& box) {
    // Matches the object names QMessageBox gives its two text labels, so other labels in the box
    // keep their padding.
    box.setStyleSheet(
        QStringLiteral("QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { padding-right: %1px; }")
            .arg(textRoom));
}

} // namespace tavrix::StudioViewKit
