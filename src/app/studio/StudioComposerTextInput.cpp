/*
 * Edits plain text whose text, focus and submit action belong to an owner outside the widget. The
 * owner pushes state in through apply(); edits and focus changes go back through the stored
 * callbacks, and boundText_ and boundFocused_ hold the last agreed state so that pushed values are
 * not echoed. detach() ends the exchange. The height follows the wrapped text within limits set by
 * singleLine_, and changes to text or width ask the parent layout to measure again.
 */
#include "studio/StudioComposerTextInput.hpp"

#include "design/TavrixDesign.hpp"
#include "design/TavrixTypography.hpp"
#include "studio/StudioAccessibility.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {
constexpr qreal maximumWidth = 16384;

// NaN would pass through the clamp, so the callers test with isfinite first.
qreal clampedWidth(qreal width) { return std::clamp(width, qreal(1), maximumWidth); }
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
    document()->setDocumentMargin(0);
    // The inset lies outside the viewport and the document margin is zero, which is why
    // measuredHeight() adds twice verticalInset to the bare line heights.
    setViewportMargins(0, verticalInset, 0, verticalInset);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(TavrixTypography::font(fontSize));
    resize(fallbackWidth, unmeasurableHeight);
    connect(this, &QPlainTextEdit::textChanged, this, &StudioComposerTextInput::textDidChange);
}

void StudioComposerTextInput::apply(const Input& input, bool enabled) {
    if (!attached_) return;
    // A new undo scope (another conversation) starts a fresh history at the start of the text.
    if (!undoScope_ || *undoScope_ != input.undoScope) {
        document()->clearUndoRedoStacks();
        auto cursor = textCursor();
        // The text replacement further down starts from this selection, so a new scope ends with
        // the caret at 0 even when its text differs too.
        cursor.setPosition(0);
        setTextCursor(cursor);
        undoScope_ = input.undoScope;
    }
    // Stored before setPlainText() below: the textChanged signal it raises then finds the text
    // equal to boundText_ and does not call setText_.
    boundText_ = input.text;
    setText_ = input.setText;
    boundFocused_ = input.isFocused;
    setFocused_ = input.setFocused;
    submit_ = input.onSubmit;

    singleLine_ = input.singleLine;
    setPlaceholderText(input.placeholder);
    setReadOnly(!enabled);
    // setReadOnly() sets interaction flags of its own, so this must come after it; a disabled
    // field can still be selected by mouse and keyboard.
    setTextInteractionFlags(enabled ? Qt::TextEditorInteraction
                                    : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    if (toPlainText() != input.text) {
        // Replaced from outside: keep the caret inside the new text, drop the history.
        const auto old = textCursor();
        const int oldLocation = old.selectionStart();
        const int oldLength = old.selectionEnd() - old.selectionStart();
        setPlainText(input.text);
        const int length = static_cast<int>(toPlainText().size());
        // With 8 to 12 selected and a new text of 10 characters, location is 8 and selected is
        // min(2, 4) = 2, so 8 to 10 stays selected.
        const int location = std::min(length, oldLocation);
        const int selected = std::min(length - location, oldLength);
        auto cursor = textCursor();
        cursor.setPosition(location);
        cursor.setPosition(location + selected, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        document()->clearUndoRedoStacks();
        announceValue();
    }
    applyStudioAccessibility(this, StudioAccessibility{input.identifier, input.placeholder, std::nullopt,
                                                       std::nullopt, toPlainText()});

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

void StudioComposerTextInput::applyFocus(bool enabled) {
    // Focus follows the flag only inside the active window; elsewhere a later apply does it.
    if (!isVisible() || !window()->isActiveWindow()) return;
    // An unset flag counts as not wanted. When a disabled field loses focus while the flag is
    // still true, focusChanged() reports false to the owner.
    const bool wanted = boundFocused_.value_or(false);
    if (wanted && enabled && !hasFocus()) {
        setFocus(Qt::OtherFocusReason);
    } else if ((!wanted || !enabled) && hasFocus()) {
        clearFocus();
    }
}

void StudioComposerTextInput::detach() {
    // Cleared first, so nothing the later steps trigger is reported, and a late apply() cannot
    // bring the callbacks back.
    attached_ = false;
    setReadOnly(true);
    document()->clearUndoRedoStacks();
    boundText_.reset();
    setText_ = nullptr;
    boundFocused_.reset();
    setFocused_ = nullptr;
    submit_ = nullptr;
    undoScope_.reset();
}

// Text still being composed by an input method sits in the block's layout, not in toPlainText(),
// so submitting now would leave it out.
bool StudioComposerTextInput::hasMarkedText() const {
    const auto block = textCursor().block();
    const auto* layout = block.layout();
    return layout != nullptr && !layout->preeditAreaText().isEmpty();
}

void StudioComposerTextInput::textDidChange() {
    setProperty(StudioAccessibilityKeys::value, toPlainText());
    viewport()->update();
    updateGeometry();
    announceValue();
    if (!attached_ || !boundText_) return;
    const QString current = toPlainText();
    if (current == *boundText_) return;
    // Updated before the callback, which may lead back into this object and should meet the
    // current state.
    boundText_ = current;
    if (setText_) setText_(current);
}

void StudioComposerTextInput::announceValue() {
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(this, toPlainText());
    QAccessible::updateAccessibility(&event);
}

void StudioComposerTextInput::setAccessibilityValue(const QVariant& value) {
    if (!attached_ || !isEditable()) return;
    if (value.typeId() != QMetaType::QString) return;
    const QString text = value.toString();
    if (text == toPlainText()) return;
    // One edit block: one undo step, reported back like typing.
    auto cursor = textCursor();
    // Editing through the cursor keeps the undo history, which setPlainText() would discard. The
    // change reaches the owner through textDidChange().
    cursor.beginEditBlock();
    cursor.setPosition(0);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void StudioComposerTextInput::submitIfStillAllowed() {
    if (!attached_ || !isEditable() || hasMarkedText()) return;
    // The callback may call detach() or apply() and so replace submit_ while it runs; the local
    // copy keeps it alive.
    if (auto submit = submit_) submit();
}

void StudioComposerTextInput::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey) {
        // The mask drops the keypad flag, so Enter on the number pad counts as unmodified. Control
        // submits in both modes, plain Enter only when singleLine_ is set; other combinations, and
        // Enter during composition, go to the base class.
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

void StudioComposerTextInput::focusChanged(bool focused) {
    // Focus set by applyFocus() already matches the flag and stops here, so only changes from
    // elsewhere reach the owner.
    if (!attached_ || !boundFocused_ || *boundFocused_ == focused) return;
    boundFocused_ = focused;
    if (setFocused_) setFocused_(focused);
}

void StudioComposerTextInput::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // A new width can wrap the text differently, which makes the previous height hint stale.
    updateGeometry();
}

qreal StudioComposerTextInput::lineHeight() const { return QFontMetricsF(font()).lineSpacing(); }

qreal StudioComposerTextInput::measurementWidth(std::optional<qreal> proposed) const {
    if (proposed && std::isfinite(*proposed)) return clampedWidth(*proposed);
    // Before layout the viewport may have no usable width, and fallbackWidth then stands in.
    const qreal content = viewport()->width();
    return clampedWidth(content > 0 && std::isfinite(content) ? content : fallbackWidth);
}

int StudioComposerTextInput::measuredHeight(qreal width) const {
    const qreal line = lineHeight();
    if (!(line > 0)) return unmeasurableHeight;
    // With a line height of 20, a single-line field spans 20 to 60 and a multi-line one 60 to 120,
    // insets excluded. Four wrapped lines in the latter give 80; nine stop at 120 and the rest
    // scrolls.
    const qreal minimum = singleLine_ ? line : 3 * line;
    const qreal maximum = singleLine_ ? 3 * line : 6 * line;
    qreal content = minimum;
    const QString text = toPlainText();
    if (!text.isEmpty()) {
        // Lay the text out at the width on a scratch document and count the visual lines.
        QTextDocument scratch;
        scratch.setDocumentMargin(0);
        scratch.setDefaultFont(font());
        QTextOption option = scratch.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        scratch.setDefaultTextOption(option);
        scratch.setPlainText(text);
        // Lines are counted per block only after layout has run, which the size() call below
        // forces.
        scratch.setTextWidth(std::isfinite(width) ? clampedWidth(width) : measurementWidth());
        (void)scratch.size();
        int lines = 0;
        // Each block counts for at least one line, so "a", a blank line and "b" make three.
        for (auto block = scratch.begin(); block.isValid(); block = block.next())
            lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
        content = lines * line;
    }
    // Rounded up so that a fractional line height does not cut off the last row of pixels.
    return static_cast<int>(std::ceil(2 * verticalInset + std::min(std::max(minimum, content), maximum)));
}

QSize StudioComposerTextInput::sizeHint() const {
    const qreal width = measurementWidth();
    return {static_cast<int>(width), measuredHeight(width)};
}

// Width may shrink to 1, but the height stays that of the full hint.
QSize StudioComposerTextInput::minimumSizeHint() const { return {1, sizeHint().height()}; }

} // namespace tavrix
