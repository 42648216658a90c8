#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/studio/conversation/StudioComposerTextInput.hpp"

#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::StudioComposerTextInputTests {
namespace {

// The owner's side of the bindings: the text and focus it holds and what the editor told it.
struct Owner {
    QString text;
    bool focused = false;
    QString scope = QStringLiteral("session-1");
    bool singleLine = false;
    bool enabled = true;
    int submits = 0;
    int textWrites = 0;

    StudioComposerTextInput::Input input() {
        StudioComposerTextInput::Input made;
        made.text = text;
        made.setText = [this](const QString& value) {
            text = value;
            ++textWrites;
        };
        made.isFocused = focused;
        made.setFocused = [this](bool value) { focused = value; };
        made.placeholder = QStringLiteral("하고 싶은 일을 적어 주세요.");
        made.identifier = QStringLiteral("tavrix.studio.chat.draft");
        made.singleLine = singleLine;
        made.onSubmit = [this] { ++submits; };
        made.undoScope = scope;
        return made;
    }
};

class StudioComposerTextInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        editor = new StudioComposerTextInput(window.get());
        layout->addWidget(editor);
        window->resize(480, 200);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void apply() { editor->apply(owner.input(), owner.enabled); }
    void focusAtEnd() {
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
    }
    void openPreedit(const QString& text) {
        QInputMethodEvent event(text, {});
        QCoreApplication::sendEvent(editor, &event);
    }

    Owner owner;
    std::unique_ptr<QWidget> window;
    StudioComposerTextInput* editor = nullptr;
};

// The editor carries its identifier, its placeholder as accessible name and its text as value.
TEST_F(StudioComposerTextInputTest, IdentityAndValue) {
    owner.text = QStringLiteral("초안");
    apply();
    EXPECT_EQ(editor->objectName(), "tavrix.studio.chat.draft");
    EXPECT_EQ(editor->accessibleName(), "하고 싶은 일을 적어 주세요.");
    EXPECT_EQ(editor->placeholderText(), "하고 싶은 일을 적어 주세요.");
    EXPECT_EQ(studioAccessibilityValue(editor), "초안");
    EXPECT_EQ(editor->accessibilityValue(), "초안");
    EXPECT_EQ(owner.textWrites, 0);
}

// Multi-line: Return inserts a newline; Ctrl+Return and Ctrl+keypad-Enter submit once each;
// Ctrl+Shift+Return is not a submit key.
TEST_F(StudioComposerTextInputTest, MultiLineKeys) {
    owner.text = QStringLiteral("a");
    apply();
    focusAtEnd();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(owner.text, "a\n");
    EXPECT_EQ(owner.submits, 0);

    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(owner.submits, 1);
    QTest::keyClick(editor, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(owner.submits, 2);
    EXPECT_EQ(owner.text, "a\n");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(owner.submits, 2);
}

// Single-line: Return submits and inserts nothing; Ctrl+Return submits too.
TEST_F(StudioComposerTextInputTest, SingleLineReturnSubmits) {
    owner.singleLine = true;
    owner.text = QStringLiteral("질문");
    apply();
    focusAtEnd();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(owner.submits, 1);
    EXPECT_EQ(editor->toPlainText(), "질문");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(owner.submits, 2);
}

// While an input-method composition is open no key submits, in either mode.
TEST_F(StudioComposerTextInputTest, PreeditBlocksSubmit) {
    for (const bool singleLine : {false, true}) {
        SCOPED_TRACE(singleLine ? "single-line" : "multi-line");
        owner.singleLine = singleLine;
        owner.text = QStringLiteral("한");
        apply();
        focusAtEnd();
        openPreedit(QStringLiteral("ㄱ"));
        ASSERT_TRUE(editor->hasMarkedText());
        const int before = owner.submits;
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        if (singleLine) QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(owner.submits, before);
        openPreedit(QString());
        EXPECT_FALSE(editor->hasMarkedText());
    }
}

// A disabled editor stays selectable, never submits, accepts no typing and ignores value writes.
TEST_F(StudioComposerTextInputTest, DisabledEditor) {
    owner.singleLine = true;
    owner.enabled = false;
    owner.text = QStringLiteral("읽기 전용");
    apply();
    focusAtEnd();
    EXPECT_FALSE(editor->isEditable());
    EXPECT_TRUE(editor->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("x"));
    editor->setAccessibilityValue(QStringLiteral("바뀐 값"));
    EXPECT_EQ(owner.submits, 0);
    EXPECT_EQ(owner.text, "읽기 전용");
    EXPECT_EQ(editor->toPlainText(), "읽기 전용");
    EXPECT_EQ(owner.textWrites, 0);
}

// An accessible value write is one undoable edit that reaches the binding; values that are not
// text, or equal the current text, change nothing.
TEST_F(StudioComposerTextInputTest, AccessibilityValueWrite) {
    owner.text = QStringLiteral("처음");
    apply();
    editor->setAccessibilityValue(QVariant(42));
    editor->setAccessibilityValue(QStringLiteral("처음"));
    EXPECT_EQ(owner.textWrites, 0);
    EXPECT_EQ(editor->document()->availableUndoSteps(), 0);

    editor->setAccessibilityValue(QStringLiteral("새 요청"));
    EXPECT_EQ(owner.text, "새 요청");
    EXPECT_EQ(owner.textWrites, 1);
    editor->undo();
    EXPECT_EQ(owner.text, "처음");
    EXPECT_FALSE(editor->document()->isUndoAvailable());
}

// A new undo scope empties the undo history and puts the caret at 0, even for the same text.
TEST_F(StudioComposerTextInputTest, UndoScopeChangeClearsHistory) {
    apply();
    focusAtEnd();
    QTest::keyClicks(editor, QStringLiteral("abc"));
    ASSERT_EQ(owner.text, "abc");
    ASSERT_GT(editor->document()->availableUndoSteps(), 0);
    apply(); // same scope: the history stays
    EXPECT_GT(editor->document()->availableUndoSteps(), 0);
    EXPECT_EQ(editor->textCursor().position(), 3);

    owner.scope = QStringLiteral("session-2");
    apply();
    EXPECT_EQ(editor->document()->availableUndoSteps(), 0);
    EXPECT_EQ(editor->textCursor().position(), 0);
    EXPECT_EQ(editor->undoScope(), "session-2");
    EXPECT_EQ(editor->toPlainText(), "abc");
}

// An outside replace keeps the caret at min(new length, old position), clears the history and
// writes nothing back.
TEST_F(StudioComposerTextInputTest, OutsideReplaceKeepsCaret) {
    struct Case {
        const char* label;
        QString replacement;
        int caretBefore;
        int caretAfter;
    };
    const Case cases[] = {
        {"shorter", QStringLiteral("hi"), 11, 2},
        {"longer", QStringLiteral("hello world, again"), 5, 5},
        {"cleared", QString(), 7, 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        owner.text = QStringLiteral("hello world");
        apply();
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("!"));
        owner.text = QStringLiteral("hello world");
        apply();
        auto cursor = editor->textCursor();
        cursor.setPosition(item.caretBefore);
        editor->setTextCursor(cursor);
        const int writes = owner.textWrites;
        owner.text = item.replacement;
        apply();
        EXPECT_EQ(editor->toPlainText(), item.replacement);
        EXPECT_EQ(editor->textCursor().position(), item.caretAfter);
        EXPECT_EQ(editor->document()->availableUndoSteps(), 0);
        EXPECT_EQ(owner.textWrites, writes);
    }
}

// Height: empty ceil(4 + L) single-line and ceil(4 + 3L) multi-line, growing to ceil(4 + 3L)
// and ceil(4 + 6L); widths clamp to 1...16384 and fall back to the viewport's width.
TEST_F(StudioComposerTextInputTest, HeightRule) {
    const qreal line = QFontMetricsF(TavrixTypography::font(13)).lineSpacing();
    EXPECT_DOUBLE_EQ(editor->lineHeight(), line);
    QString longText;
    for (int index = 0; index < 12; ++index)
        longText += QStringLiteral("줄 %1\n").arg(index);
    struct Case {
        const char* label;
        bool singleLine;
        QString text;
        qreal lines;
    };
    const Case cases[] = {
        {"single empty", true, QString(), 1},
        {"multi empty", false, QString(), 3},
        {"single two lines", true, QStringLiteral("a\nb"), 2},
        {"single long", true, longText, 3},
        {"multi long", false, longText, 6},
        {"multi five paragraphs", false, QStringLiteral("a\nb\nc\nd\ne"), 5},
        {"multi six paragraphs", false, QStringLiteral("a\nb\nc\nd\ne\nf"), 6},
        {"single three paragraphs", true, QStringLiteral("a\nb\nc"), 3},
        {"multi one long line", false, QString(3'000, QLatin1Char('a')), 6},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        owner.singleLine = item.singleLine;
        owner.text = item.text;
        apply();
        EXPECT_EQ(editor->measuredHeight(400), static_cast<int>(std::ceil(4 + item.lines * line)));
    }
    EXPECT_EQ(editor->measurementWidth(0.0), 1);
    EXPECT_EQ(editor->measurementWidth(1e9), 16384);
    EXPECT_EQ(editor->measurementWidth(std::nullopt), editor->viewport()->width());
    StudioComposerTextInput unplaced;
    unplaced.viewport()->resize(0, 0);
    EXPECT_EQ(unplaced.measurementWidth(std::numeric_limits<qreal>::infinity()), 460);
}

// The focus flag moves focus only inside the active window, and real focus changes flow back.
TEST_F(StudioComposerTextInputTest, FocusBinding) {
    owner.focused = true;
    apply();
    EXPECT_TRUE(editor->hasFocus());
    editor->clearFocus();
    EXPECT_FALSE(owner.focused);

    owner.focused = true;
    apply();
    ASSERT_TRUE(editor->hasFocus());
    owner.enabled = false;
    apply();
    EXPECT_FALSE(editor->hasFocus());
}

// After detach nothing reaches the owner: no submit, no text, and the history is gone.
TEST_F(StudioComposerTextInputTest, DetachDropsBindings) {
    owner.singleLine = true;
    owner.text = QStringLiteral("보낼 글");
    apply();
    focusAtEnd();
    editor->detach();
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    editor->setAccessibilityValue(QStringLiteral("다른 글"));
    EXPECT_EQ(owner.submits, 0);
    EXPECT_EQ(owner.textWrites, 0);
    EXPECT_FALSE(editor->isEditable());
    EXPECT_EQ(editor->document()->availableUndoSteps(), 0);
    EXPECT_FALSE(editor->undoScope().has_value());
}

// A paste keeps the editor within a task prompt's UTF-8 bound, counted for the text it would
// leave: one past the bound is refused whole with the notice, the text, caret and history as
// they were; the selection it replaces does not count.
TEST_F(StudioComposerTextInputTest, PasteBoundedByPromptBytes) {
    constexpr qsizetype bound = StudioComposerTextInput::maximumTextBytes;
    struct Case {
        const char* label;
        QString typed;
        bool selectAll;
        QString pasted;
        bool inserted;
    };
    const Case cases[] = {
        {"short", QStringLiteral("abc"), false, QStringLiteral("붙임"), true},
        {"up to the bound", QStringLiteral("abc"), false, QString(bound - 3, QLatin1Char('x')), true},
        {"one byte past", QStringLiteral("abc"), false, QString(bound - 2, QLatin1Char('x')), false},
        {"replaced selection is not counted", QStringLiteral("가나다"), true, QString(bound, QLatin1Char('x')), true},
        {"three-byte letters", QString(), false, QString(bound / 3 + 1, QChar(0xAC00)), false},
        {"a megabyte", QStringLiteral("먼저 쓴 글"), false, QString(1 << 20, QChar(0xAC00)), false},
    };
    std::vector<QString> notices;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        notices.clear();
        owner.text = item.typed;
        owner.scope = QString::fromLatin1(item.label);
        auto input = owner.input();
        input.onNotice = [&notices](const QString& notice) { notices.push_back(notice); };
        editor->apply(input, true);
        focusAtEnd();
        if (item.selectAll) editor->selectAll();
        const bool undoBefore = editor->document()->isUndoAvailable();
        QMimeData data;
        data.setText(item.pasted);
        editor->insertFromMimeData(&data);
        if (item.inserted) {
            EXPECT_EQ(editor->toPlainText(), (item.selectAll ? QString() : item.typed) + item.pasted);
            EXPECT_EQ(owner.text, editor->toPlainText());
            EXPECT_TRUE(notices.empty());
        } else {
            EXPECT_EQ(editor->toPlainText(), item.typed);
            EXPECT_EQ(owner.text, item.typed);
            EXPECT_EQ(editor->textCursor().position(), item.typed.size());
            EXPECT_EQ(editor->document()->isUndoAvailable(), undoBefore);
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices.front(), QString::fromUtf8(StudioComposerTextInput::refusedPasteNotice));
        }
    }
    // Only plain text is taken; a source with nothing else changes nothing.
    QMimeData html;
    html.setHtml(QStringLiteral("<b>x</b>"));
    const QString before = editor->toPlainText();
    editor->insertFromMimeData(&html);
    editor->insertFromMimeData(nullptr);
    EXPECT_EQ(editor->toPlainText(), before);
}

// An owner that answers an edit with another text (from inside the change) never has the
// document replaced under Qt's edit: the paste lands, then the owner's text replaces it once.
TEST_F(StudioComposerTextInputTest, OwnerAnswerDuringEditWaitsForTheEdit) {
    int applies = 0;
    std::function<StudioComposerTextInput::Input()> input = [&] {
        auto made = owner.input();
        made.setText = [&](const QString& value) {
            owner.text = value.toUpper();
            ++owner.textWrites;
            ++applies;
            editor->apply(input(), true);
        };
        return made;
    };
    owner.text = QStringLiteral("ab");
    editor->apply(input(), true);
    focusAtEnd();
    QMimeData data;
    data.setText(QStringLiteral("cd\nef"));
    editor->insertFromMimeData(&data);
    EXPECT_EQ(editor->toPlainText(), "abcd\nef"); // still Qt's edit
    EXPECT_EQ(applies, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->toPlainText(), "ABCD\nEF");
    EXPECT_EQ(owner.text, "ABCD\nEF");
    EXPECT_EQ(applies, 1);
}

} // namespace
} // namespace tavrix::StudioComposerTextInputTests
