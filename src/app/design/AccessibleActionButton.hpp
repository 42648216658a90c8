#pragma once
// A real push button that automation and assistive technology find by a fixed identifier:
// objectName and accessible name are set once, at creation, and never follow later titles.
// refresh() takes the owner's current title, enabled state, emphasis and action; a click
// always runs the action of the latest refresh. Its colours are those around it (its window's,
// the application's), also when a new theme replaces them; only a prominent button's text is its
// own, the accent shaded from the palette around it. QWidget::update() keeps its usual meaning.

#include <QPushButton>
#include <functional>

namespace tavrix {

class AccessibleActionButton : public QPushButton {
    Q_OBJECT
  public:
    AccessibleActionButton(const QString& title, const QString& identifier, bool isEnabled, bool prominent,
                           std::function<void()> action, QWidget* parent = nullptr);

    void refresh(const QString& title, bool isEnabled, bool prominent, std::function<void()> action);
    [[nodiscard]] bool prominent() const { return prominent_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void performAction();
    void applyPalette();

    std::function<void()> action_;
    bool prominent_ = false;
    bool tinting_ = false; // applyPalette is setting the palette
};

} // namespace tavrix
