#pragma once
// Where the keyboard goes when a window's sheets and questions come and go. A desktop need not
// give the keyboard to a window because it appears (one that keeps new windows from taking the
// focus does not), so a sheet asks for it once it is shown, each time; a page put into a sheet
// that is already shown takes the focus from the page it replaces; and a question asked over a
// sheet gives the keyboard back to that sheet when it is answered, rather than leaving it to the
// desktop, which may hand it to the window the sheet blocks. GUI thread only.

class QWidget;

namespace tavrix::StudioWindowKeyboard {

// The shown top-level `window` comes to the front and asks for the keyboard.
void take(QWidget& window);
// The first widget inside `content` that takes the focus with Tab gets it; nothing changes when
// none does.
void focusFirstIn(QWidget& content);
// When the top-level `question` closes, `window` (the window that had the keyboard when it was
// asked), still shown, takes the keyboard back. The watch ends with either of them.
void giveBackWhenClosed(QWidget& question, QWidget* window);

} // namespace tavrix::StudioWindowKeyboard
