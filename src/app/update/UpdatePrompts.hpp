#pragma once
// The two dialogs of the update controller behind one seam: the approval of one update
// permission and the warning alert. Callable from any thread; the Qt implementation shows a
// modal QMessageBox on the GUI thread and makes only the calling worker wait for the answer
// (an approval asked on the GUI thread itself runs the dialog there).

#include <QString>
#include <memory>

namespace tavrix {

class UpdatePrompts {
  public:
    virtual ~UpdatePrompts() = default;
    // "<label> 권한을 허용할까요?" with the effect above the fixed note; "허용" / "지금은 안 함".
    // True only for "허용".
    [[nodiscard]] virtual bool approve(const QString& label, const QString& effect) = 0;
    // A warning: the title as message text, the message as informative text, one button "확인".
    virtual void showMessage(const QString& title, const QString& message) = 0;
    // Answers every waiting and every later approval "no" (quitting). Safe to repeat.
    virtual void release() {}
};

// A worker's approval waits for the dialog's answer or for `release`, whichever comes first; a
// released dialog closes unanswered. The warning does not block its caller.
class QtUpdatePrompts final : public UpdatePrompts {
  public:
    QtUpdatePrompts();
    [[nodiscard]] bool approve(const QString& label, const QString& effect) override;
    void showMessage(const QString& title, const QString& message) override;
    void release() override;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace tavrix
