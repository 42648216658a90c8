#pragma once
// The prompt editor of every Studio composer: a plain-text editor whose text and focus are
// two-way bound to the owner's state through apply().
//
// - Return inserts a newline, or submits in single-line mode; Ctrl+Return and Ctrl+keypad-Enter
//   (exactly Ctrl among Shift, Ctrl, Alt and Meta) submit in both modes, only while the editor
//   has focus in the active window. Nothing submits while input-method preedit text is open.
// - Edits keep the document's own undo history; it is cleared when the undo scope changes,
//   when the bound text is replaced from outside and on detach().
// - The height follows the text: between 1 and 3 lines (single-line) or 3 and 6 lines, plus
//   2 pixels above and below; taller text scrolls.
// - The owner's enabled flag makes the editor editable or read-only; text stays selectable.
// - The accessible value is the text; an accessible value write replaces the text as one
//   undoable edit, which flows back through the text binding.
// - A paste or drop takes the plain text only, read once from the source; one that would make
//   the text longer than a task's prompt may be (in UTF-8 bytes) is refused whole, the text and
//   caret stay as they were and the owner's notice callback gets refusedPasteNotice.
// Every write is guarded by a comparison, so typing causes no replacement and no update loop.
// An apply() that arrives from the owner while the editor reports its own edit never touches
// the document there; a differing text is put in once that edit has finished.

#include <QPlainTextEdit>
#include <QVariant>
#include <functional>
#include <optional>

namespace tavrix {

class StudioComposerTextInput : public QPlainTextEdit {
    Q_OBJECT
  public:
    static constexpr int fallbackWidth = 460;
    static constexpr int unmeasurableHeight = 60;
    static constexpr int verticalInset = 2;
    static constexpr qreal fontSize = 13;
    // The longest text (UTF-8 bytes) a paste or drop may leave in the editor.
    static constexpr qsizetype maximumTextBytes = 32'768;
    static constexpr const char* refusedPasteNotice =
        "붙여 넣은 글이 너무 길어 넣지 않았습니다. 요청 한 개에는 32,768바이트(한글 약 1만 자)까지 넣을 수 "
        "있습니다. 입력하던 내용은 그대로 있습니다.";

    struct Input {
        QString text;
        // The text binding's write side; absent: edits are not written anywhere.
        std::function<void(const QString&)> setText;
        bool isFocused = false;
        std::function<void(bool)> setFocused;
        QString placeholder;
        QString identifier;
        bool singleLine = false;
        std::function<void()> onSubmit;
        QString undoScope;
        // Told when a paste or drop was refused, with the notice to show.
        std::function<void(const QString&)> onNotice;
    };

    explicit StudioComposerTextInput(QWidget* parent = nullptr);

    // Takes the owner's current inputs and enabled flag.
    void apply(const Input& input, bool enabled);
    // Drops every binding, makes the editor read-only and clears its undo history; later
    // keys, edits and focus changes reach nobody.
    void detach();

    [[nodiscard]] bool isSingleLine() const { return singleLine_; }
    [[nodiscard]] bool isEditable() const { return !isReadOnly(); }
    [[nodiscard]] bool isAttached() const { return attached_; }
    [[nodiscard]] bool hasMarkedText() const;
    [[nodiscard]] std::optional<QString> undoScope() const { return undoScope_; }

    // Line height L of the editor's font.
    [[nodiscard]] qreal lineHeight() const;
    // Height for a width: ceil(4 + clamp(content, min, max)), where min/max are L/3L
    // (single-line) or 3L/6L; an empty text measures min.
    [[nodiscard]] int measuredHeight(qreal width) const;
    // A proposed width when finite, else the viewport's width when positive, else 460;
    // clamped to 1...16384.
    [[nodiscard]] qreal measurementWidth(std::optional<qreal> proposed = std::nullopt) const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // A paste or drop: the source's plain text, refused when too long (see above).
    void insertFromMimeData(const QMimeData* source) override;

    [[nodiscard]] QString accessibilityValue() const { return toPlainText(); }
    // Ignored while read-only, for a value that is not text or for the current text.
    void setAccessibilityValue(const QVariant& value);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void textDidChange();
    void focusChanged(bool focused);
    void submitIfStillAllowed();
    void applyFocus(bool enabled);
    void announceValue();
    void replaceText(const QString& text);

    bool attached_ = true;
    bool singleLine_ = false;
    std::optional<QString> boundText_;
    std::function<void(const QString&)> setText_;
    std::optional<bool> boundFocused_;
    std::function<void(bool)> setFocused_;
    std::function<void()> submit_;
    std::function<void(const QString&)> notice_;
    std::optional<QString> undoScope_;
    // Set while the editor's own edit is reported to the owner.
    bool reporting_ = false;
    // A replacement that arrived while reporting, put in once the edit is over.
    std::optional<QString> pendingText_;
};

} // namespace tavrix
