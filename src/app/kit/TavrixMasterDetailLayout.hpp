#pragma once
// The shared two-pane frame of list-and-detail pages: the sidebar at exactly the given width
// (not resizable, no collapse control) on the control background at 30 %, a divider, and the
// detail taking every other point of width and height on the window background. It keeps no
// state; the page builds both contents and owns what they show. Below the sidebar's width plus
// minimumDetailWidth the two panes scroll sideways together instead of narrowing the detail.

#include <QWidget>

namespace tavrix {

class TavrixMasterDetailLayout : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.master-detail";
    static constexpr int minimumDetailWidth = 360;

    // Takes both contents as children.
    TavrixMasterDetailLayout(int sidebarWidth, QWidget* sidebar, QWidget* detail, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* sidebarPane() const { return sidebarPane_; }
    [[nodiscard]] QWidget* detailPane() const { return detailPane_; }

  private:
    QWidget* sidebarPane_ = nullptr;
    QWidget* detailPane_ = nullptr;
};

} // namespace tavrix
