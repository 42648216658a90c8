/*
 * A plain text editor whose text, focus and actions are bound to an owner through the values and
 * callbacks given to apply(). Edits run from Qt's textChanged through textDidChange() to the
 * owner, which may answer by calling apply() again in the middle of the edit; reporting_ marks
 * that time, and pendingText_ holds an answer until the edit is over. boundText_ and boundFocused_
 * remember what the owner last knew, which stops changes from echoing back and forth. The widget
 * also measures its own height from the wrapped text. After detach() nothing is reported any more.
 */
#include "app/studio/conversation/StudioComposerTextInput.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {
// Bounds the layout width, and with it the text measuredHeight() has to look at: at most 6 *
// (16384 + 1) = 98310 characters.
constexpr qreal maximumWidth = 16384;

// Callers rule out NaN first, because clamp would hand it back unchanged.
qreal clampedWidth(qreal width) { return std::clamp(width, qreal(1), maximumWidth); }

// UTF-8 length of a UTF-16 text without building the bytes (a lone surrogate counts as the
// three bytes of its replacement character).
qsizetype utf8Length(QStringView text) {
    // By example: "a" counts 1, "é" 2, "한" 3, and an emoji stored as a surrogate pair 4 for its
    // two units.
    qsizetype bytes = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && index + 1 < text.size() &&
                   QChar::isLowSurrogate(text[index + 1].unicode())) {
            bytes += 4;
            // Steps over the low half, which the pair's four bytes already cover.
            ++index;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}
} // namespace

StudioComposerTextInput::StudioComposerTextInput(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setBackgroundVisible(false);
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    // The document has no margin of its own; the space above and below comes from the viewport
    // margins, which measuredHeight() adds as 2 * verticalInset. The two must change together.
    document()->setDocumentMargin(0);
    setViewportMargins(0, verticalInset, 0, verticalInset);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(TavrixTypography::font(fontSize));
    // Gives the editor a usable width before any layout has placed it.
    resize(fallbackWidth, unmeasurableHeight);
    connect(this, &QPlainTextEdit::textChanged, this, &StudioComposerTextInput::textDidChange);
}

// Takes over the owner's current values and callbacks. The bound values are stored before the
// document is touched, so when replaceText() sets that same text, textDidChange() finds no
// difference and does not report it back.
void StudioComposerTextInput::apply(const Input& input, bool enabled) {
    if (!attached_) return;
    // A new undo scope (another conversation) starts a fresh history at the start of the text.
    if (!undoScope_ || *undoScope_ != input.undoScope) {
        document()->clearUndoRedoStacks();
        auto cursor = textCursor();
        cursor.setPosition(0);
        setTextCursor(cursor);
        undoScope_ = input.undoScope;
    }
    boundText_ = input.text;
    setText_ = input.setText;
    boundFocused_ = input.isFocused;
    setFocused_ = input.setFocused;
    submit_ = input.onSubmit;
    notice_ = input.onNotice;
    if (reporting_) {
        // Called back from inside the editor's own edit (a key, a paste): the document is still
        // being changed by Qt, so nothing here may replace it, restyle it or lay it out again.
        if (toPlainText() != input.text) pendingText_ = input.text;
        return;
    }

    singleLine_ = input.singleLine;
    setPlaceholderText(input.placeholder);
    setReadOnly(!enabled);
    setTextInteractionFlags(enabled ? Qt::TextEditorInteraction
                                    : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    // This call settles the text itself, so an answer still waiting for the timer is out of date.
    pendingText_.reset();
    // Compared first because replaceText() drops the undo history, which must survive an owner
    // that merely repeats what was typed.
    if (toPlainText() != input.text) replaceText(input.text);
    applyStudioAccessibility(
        this, StudioAccessibility{input.identifier, input.placeholder, std::nullopt, std::nullopt, toPlainText()});

    setFont(TavrixTypography::font(fontSize));
    auto colours = palette();
    colours.setColor(QPalette::Text, TavrixDesign::Palette::textPrimary());
    colours.setColor(QPalette::PlaceholderText, TavrixDesign::Palette::textMuted());
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Highlight, TavrixDesign::Palette::actionPrimary());
    setPalette(colours);

    viewport()->update();
    updateGeometry();
    applyFocus(enabled);
}

// A selection of 4 characters at 8, put into a new text of 10, stays at 8 and shrinks to 2; in a
// text of 5 it becomes a bare caret at 5.
void StudioComposerTextInput::replaceText(const QString& text) {
    // Replaced from outside: keep the caret inside the new text, drop the history.
    const auto old = textCursor();
    const int oldLocation = old.selectionStart();
    const int oldLength = old.selectionEnd() - old.selectionStart();
    setPlainText(text);
    const int length = static_cast<int>(toPlainText().size());
    const int location = std::min(length, oldLocation);
    const int selected = std::min(length - location, oldLength);
    auto cursor = textCursor();
    cursor.setPosition(location);
    cursor.setPosition(location + selected, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    document()->clearUndoRedoStacks();
    announceValue();
}

void StudioComposerTextInput::applyFocus(bool enabled) {
    // Focus follows the flag only inside the active window; elsewhere a later apply does it.
    if (!isVisible() || !window()->isActiveWindow()) return;
    // An unset flag counts as not wanted. Taking focus as asked is not reported, since
    // boundFocused_ already says true; losing it because the editor was disabled while the flag is
    // true is reported as false.
    const bool wanted = boundFocused_.value_or(false);
    if (wanted && enabled && !hasFocus()) {
        setFocus(Qt::OtherFocusReason);
    } else if ((!wanted || !enabled) && hasFocus()) {
        clearFocus();
    }
}

// attached_ falls first, as the reporting, submitting and delayed replacement code checks it.
// Clearing the callbacks also releases whatever they captured.
void StudioComposerTextInput::detach() {
    attached_ = false;
    setReadOnly(true);
    document()->clearUndoRedoStacks();
    boundText_.reset();
    setText_ = nullptr;
    boundFocused_.reset();
    setFocused_ = nullptr;
    submit_ = nullptr;
    notice_ = nullptr;
    undoScope_.reset();
    pendingText_.reset();
}

// Text an input method is still composing, such as an unfinished Hangul syllable, sits in the
// caret paragraph's preedit area and not yet in the document. Return must not submit during that
// time.
bool StudioComposerTextInput::hasMarkedText() const {
    const auto block = textCursor().block();
    const auto* layout = block.layout();
    return layout != nullptr && !layout->preeditAreaText().isEmpty();
}

void StudioComposerTextInput::textDidChange() {
    const QString current = toPlainText();
    setProperty(StudioAccessibilityKeys::value, current);
    viewport()->update();
    updateGeometry();
    announceValue();
    if (!attached_ || !boundText_) return;
    // Ends the round trip: a text that came from the owner is not sent back to it.
    if (current == *boundText_) return;
    boundText_ = current;
    if (!setText_) return;
    // Only the outermost call clears reporting_ and schedules the pending text; a nested change
    // leaves both to it.
    const bool outer = !reporting_;
    reporting_ = true;
    // Called through a copy, because the owner may call apply(), which assigns setText_ while the
    // function is still running.
    const auto write = setText_;
    write(current);
    if (!outer) return;
    reporting_ = false;
    if (!pendingText_) return;
    // The owner answered with another text: it replaces the document once Qt's edit is over.
    QPointer<StudioComposerTextInput> self(this);
    QTimer::singleShot(0, this, [self] {
        // Checked again when the timer fires, as a later apply() or detach() may have cleared the
        // pending text. The exchange below empties it before the replacement starts.
        if (!self || !self->attached_ || !self->pendingText_) return;
        const QString wanted = *std::exchange(self->pendingText_, std::nullopt);
        if (self->toPlainText() != wanted) self->replaceText(wanted);
    });
}

void StudioComposerTextInput::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || isReadOnly()) return;
    // The text is read from the source once; Qt then works on a copy this editor owns, so a
    // clipboard that changes hands while a large transfer is read cannot pull the data away.
    const QString pasted = source->text();
    if (pasted.isEmpty()) return;
    const auto cursor = textCursor();
    const QString current = toPlainText();
    const QStringView kept = QStringView(current);
    const qsizetype start = cursor.selectionStart();
    const qsizetype end = cursor.selectionEnd();
    // The size after the paste, with the selection replaced: 10 ASCII characters with 4 selected
    // and 6 pasted make 12 bytes.
    const qsizetype resulting = utf8Length(kept.first(start)) + utf8Length(pasted) + utf8Length(kept.sliced(end));
    // A text of exactly the limit is accepted. A larger one is refused whole, not shortened, and
    // the document stays as it was.
    if (resulting > maximumTextBytes) {
        if (auto notice = notice_) notice(QString::fromUtf8(refusedPasteNotice));
        return;
    }
    QMimeData copy;
    copy.setText(pasted);
    QPlainTextEdit::insertFromMimeData(&copy);
}

void StudioComposerTextInput::announceValue() {
    // Without an assistive client, this avoids copying the whole text on every change.
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(this, toPlainText());
    QAccessible::updateAccessibility(&event);
}

// Sets the text on behalf of assistive technology. Values that are not strings are ignored, not
// converted, and an equal text adds no undo step.
void StudioComposerTextInput::setAccessibilityValue(const QVariant& value) {
    if (!attached_ || !isEditable()) return;
    if (value.typeId() != QMetaType::QString) return;
    const QString text = value.toString();
    if (text == toPlainText()) return;
    // One edit block: one undo step, reported back like typing.
    auto cursor = textCursor();
    cursor.beginEditBlock();
    cursor.setPosition(0);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

// Checks the state at the moment of submitting. The callback is copied first because the owner may
// call apply() from it and so replace submit_.
void StudioComposerTextInput::submitIfStillAllowed() {
    if (!attached_ || !isEditable() || hasMarkedText()) return;
    if (auto submit = submit_) submit();
}

// Control+Return submits in both modes, plain Return only in single-line mode. Other combinations,
// and Return while text is being composed, go on to QPlainTextEdit.
void StudioComposerTextInput::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey) {
        // The mask drops the keypad flag, so Enter on the number pad counts as unmodified.
        const auto modifiers =
            event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (modifiers == Qt::ControlModifier) {
            if (isEditable() && !hasMarkedText() && window()->isActiveWindow() && hasFocus()) {
                event->accept();
                submitIfStillAllowed();
                return;
            }
        } else if (modifiers == Qt::NoModifier) {
            if (attached_ && isEditable() && singleLine_ && !hasMarkedText()) {
                event->accept();
                submitIfStillAllowed();
                return;
            }
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void StudioComposerTextInput::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    focusChanged(true);
}

void StudioComposerTextInput::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    focusChanged(false);
}

// Reports only a change from what the owner last knew. An unset boundFocused_ means there is no
// focus binding to report to.
void StudioComposerTextInput::focusChanged(bool focused) {
    if (!attached_ || !boundFocused_ || *boundFocused_ == focused) return;
    boundFocused_ = focused;
    if (setFocused_) setFocused_(focused);
}

// A new width wraps the text differently, so the layout has to ask for the height again.
void StudioComposerTextInput::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    updateGeometry();
}

qreal StudioComposerTextInput::lineHeight() const { return QFontMetricsF(font()).lineSpacing(); }

// A finite proposal wins after clamping: 0 becomes 1 and 20000 becomes 16384. Otherwise the
// viewport's width counts, and fallbackWidth while that is still 0.
qreal StudioComposerTextInput::measurementWidth(std::optional<qreal> proposed) const {
    if (proposed && std::isfinite(*proposed)) return clampedWidth(*proposed);
    const qreal content = viewport()->width();
    return clampedWidth(content > 0 && std::isfinite(content) ? content : fallbackWidth);
}

// Height for the text at a width, held between 3 and 6 lines, or 1 and 3 in single-line mode. With
// 16-pixel lines in the larger mode, one line of text gives 48, four give 64 and eight give 96,
// each plus both insets.
int StudioComposerTextInput::measuredHeight(qreal width) const {
    const qreal line = lineHeight();
    // Written as a negation so that NaN is caught too.
    if (!(line > 0)) return unmeasurableHeight;
    const qreal minimum = singleLine_ ? line : 3 * line;
    const qreal maximum = singleLine_ ? 3 * line : 6 * line;
    qreal content = minimum;
    const int maximumLines = singleLine_ ? 3 : 6;
    const qreal layoutWidth = std::isfinite(width) ? clampedWidth(width) : measurementWidth();
    // Only the start of the text can decide the height: past the first maximumLines paragraphs
    // and past one character per pixel of every line, the editor is at its tallest anyway.
    QString text = toPlainText();
    bool cut = false;
    // At width 300 and six lines this is 6 * 301 = 1806 characters.
    const qsizetype prefix =
        static_cast<qsizetype>(maximumLines) * (static_cast<qsizetype>(std::ceil(layoutWidth)) + 1);
    if (text.size() > prefix) {
        text.truncate(prefix);
        cut = true;
    }
    // In the larger mode the sixth line break already means six full paragraphs, so the maximum
    // holds without a layout. ++at moves past the break just found.
    for (qsizetype at = 0, breaks = 0; (at = text.indexOf(QLatin1Char('\n'), at)) >= 0; ++at) {
        if (++breaks == maximumLines) {
            text.truncate(at);
            cut = true;
            break;
        }
    }
    if (cut) {
        content = maximum;
    } else if (!text.isEmpty()) {
        // Lay the text out at the width on a scratch document and count the visual lines.
        QTextDocument scratch;
        // Margin, font and wrap mode must match the editor's, or the lines counted here would
        // differ from those on screen.
        scratch.setDocumentMargin(0);
        scratch.setDefaultFont(font());
        QTextOption option = scratch.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        scratch.setDefaultTextOption(option);
        scratch.setPlainText(text);
        // lineCount() means something only after a layout, which the size() call below brings
        // about.
        scratch.setTextWidth(layoutWidth);
        (void)scratch.size();
        int lines = 0;
        // An empty paragraph still takes up a line, hence at least one for each block.
        for (auto block = scratch.begin(); block.isValid(); block = block.next())
            lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
        content = lines * line;
    }
    // Rounded up, so a fractional line height does not clip the last line.
    return static_cast<int>(std::ceil(2 * verticalInset + std::min(std::max(minimum, content), maximum)));
}

// The vertical size policy is fixed, so this height is the one a layout gives the editor.
QSize StudioComposerTextInput::sizeHint() const {
    const qreal width = measurementWidth();
    return {static_cast<int>(width), measuredHeight(width)};
}

// The width may shrink almost to nothing, but the height may not fall below the measured one.
QSize StudioComposerTextInput::minimumSizeHint() const { return {1, sizeHint().height()}; }

} // namespace tavrix
