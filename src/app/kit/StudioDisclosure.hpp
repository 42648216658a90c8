#pragma once
// A titled section that opens and closes with a checkable arrow button: the arrow points right
// while closed and down while open, the body shows only while open, and every change is
// announced. The title is also the button's accessible name. GUI thread only.

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace tavrix {

class StudioDisclosure : public QWidget {
    Q_OBJECT
  public:
    StudioDisclosure(const QString& title, bool expanded, QWidget* parent = nullptr);
    [[nodiscard]] QToolButton* button() const { return button_; }
    [[nodiscard]] QWidget* body() const { return body_; }
    [[nodiscard]] QVBoxLayout* bodyLayout() const { return bodyLayout_; }
    [[nodiscard]] bool isExpanded() const;
    void setExpanded(bool expanded);

  Q_SIGNALS:
    void expandedChanged(bool expanded);

  private:
    QToolButton* button_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
};

} // namespace tavrix
