#pragma once
// The shared two-pane frame of list-and-detail pages: the sidebar at exactly the given width
// (not resizable, no collapse control) on the control background at 30 %, a divider, and the
// detail taking every other point of width and height on the window background. It keeps no
// state; the page builds both contents and owns what they show. Below the sidebar's width plus
// minimumDetailWidth the two panes stack instead of narrowing the detail: the sidebar above at
// the whole width (at least minimumStackedSidebarHeight tall, so its list shows a few rows), a
// divider, the detail below (at least minimumStackedDetailHeight tall),
// sharing the height and scrolling down together when they need more; nothing scrolls sideways.

#include <QWidget>

class QBoxLayout;
class QFrame;
class QScrollArea;

namespace tavrix {

class StudioMasterDetailLayout : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.master-detail";
    static constexpr int minimumDetailWidth = 360;
    static constexpr int minimumStackedDetailHeight = 320;
    static constexpr int minimumStackedSidebarHeight = 300;

    // Takes both contents as children.
    StudioMasterDetailLayout(int sidebarWidth, QWidget* sidebar, QWidget* detail, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* sidebarPane() const { return sidebarPane_; }
    [[nodiscard]] QWidget* detailPane() const { return detailPane_; }
    // Whether the panes stand one above the other at this width.
    [[nodiscard]] bool isStacked() const { return stacked_; }
    // The width below which they stack: the sidebar, the divider and minimumDetailWidth.
    [[nodiscard]] int stacksBelow() const { return stacksBelow_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setStacked(bool stacked);

    int sidebarWidth_ = 0;
    int stacksBelow_ = 0;
    bool stacked_ = false;
    QBoxLayout* row_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QFrame* divider_ = nullptr;
    QWidget* sidebarPane_ = nullptr;
    QWidget* detailPane_ = nullptr;
};

} // namespace tavrix
