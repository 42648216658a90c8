#pragma once
// What switches between the sub-pages of a Studio screen:
//   StudioSubsceneNavigation    a compact pop-up menu of one screen's sub-pages; the active one is
//                               checked and choosing one asks the navigation to go to it
//   StudioPageNavigationHeader  the bar across the top of a page: the header with the screen's
//                               name, and the menu at its trailing end
// studioScreen() gives a screen's name and its sub-pages; the left rail lists the same. The
// views keep no state: they follow the navigation's activeSubScene. GUI thread only.

#include "app/kit/StudioPageChrome.hpp"
#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class QAction;
class QMenu;
class QToolButton;

namespace tavrix {

class StudioNavigation;

// A screen as the person sees it: its display name ("대화", "나침반", "지도", "보관함", "설정")
// and its sub-pages in declaration order.
struct StudioScreen {
    QString name;
    std::vector<StudioSubScene> destinations;
};
[[nodiscard]] StudioScreen studioScreen(StudioViewMode mode);

class StudioSubsceneNavigation : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* menuIdentifierPrefix = "tavrix.subscene-menu.";
    static constexpr const char* entryIdentifierPrefix = "tavrix.subscene.";

    StudioSubsceneNavigation(StudioNavigation& navigation, StudioViewMode scene, QWidget* parent = nullptr);

    [[nodiscard]] QToolButton* button() const { return button_; }
    [[nodiscard]] QMenu* menu() const { return menu_; }
    // The menu's entries in destination order.
    [[nodiscard]] const std::vector<QAction*>& entries() const { return entries_; }

  private:
    void sync();
    void restyle();

    QPointer<StudioNavigation> navigation_;
    StudioViewMode scene_;
    StudioScreen screen_;
    QToolButton* button_ = nullptr;
    QMenu* menu_ = nullptr;
    std::vector<QAction*> entries_;
};

class StudioPageNavigationHeader : public QWidget {
    Q_OBJECT
  public:
    StudioPageNavigationHeader(StudioNavigation& navigation, StudioViewMode scene, const QString& detail,
                               QWidget* parent = nullptr);
    // Makes this bar for `scene`'s pages, following `navigation`.
    [[nodiscard]] static StudioPageBarMaker maker(StudioNavigation& navigation, StudioViewMode scene);

    [[nodiscard]] StudioPageHeader* header() const { return header_; }
    [[nodiscard]] StudioSubsceneNavigation* navigation() const { return navigation_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    StudioPageHeader* header_ = nullptr;
    StudioSubsceneNavigation* navigation_ = nullptr;
};

} // namespace tavrix
