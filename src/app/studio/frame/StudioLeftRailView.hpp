#pragma once
// The navigation column at the left edge of the Studio window: the conversation, compass, map
// and archive screens as an outline (settings is reached from the top bar, the menu and the
// palette). A screen row has a disclosure button that shows or hides its sub-pages and a
// button that navigates to the screen; a sub-page row navigates to its sub-page. The active
// screen's row takes the accent colour, the active sub-page's row a fill and a check mark.
//
// The expanded set is the rail's own: it starts as given (the main view gives an empty one),
// gains the active screen when the rail first comes on screen and every screen that later
// becomes active; only the disclosure buttons take screens out. Everything else follows the
// navigation. Exactly the navigation's railWidth wide. GUI thread only.

#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QWidget>
#include <array>
#include <map>
#include <set>

class QLabel;

namespace tavrix {

class StudioPlainButton;
class StudioSymbolLabel;
class StudioNavigation;

class StudioLeftRailView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.rail";
    static constexpr const char* heading = "탐색 목록";
    static constexpr const char* outlineIdentifierPrefix = "tavrix.outline.";
    static constexpr std::array<StudioViewMode, 4> listedScreens{StudioViewMode::dispatch, StudioViewMode::orient,
                                                                 StudioViewMode::pipeline, StudioViewMode::knowledge};

    StudioLeftRailView(StudioNavigation& navigation, std::set<StudioViewMode> expandedScenes = {},
                       QWidget* parent = nullptr);

    [[nodiscard]] const std::set<StudioViewMode>& expandedScenes() const { return expandedScenes_; }
    // The controls of a listed screen and of a listed sub-page (none for others).
    [[nodiscard]] StudioPlainButton* disclosure(StudioViewMode screen) const;
    [[nodiscard]] StudioPlainButton* screenButton(StudioViewMode screen) const;
    [[nodiscard]] StudioPlainButton* pageRow(StudioSubScene page) const;
    // "Ctrl+1" … "Ctrl+4": the screen's menu shortcut as this platform writes it.
    [[nodiscard]] static QString caption(StudioViewMode screen);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    struct ScreenRow {
        StudioPlainButton* disclosure = nullptr;
        StudioSymbolLabel* chevron = nullptr;
        StudioPlainButton* button = nullptr;
        QLabel* title = nullptr;
        QLabel* caption = nullptr;
        QWidget* pages = nullptr;
    };
    struct PageRow {
        StudioPlainButton* button = nullptr;
        QLabel* title = nullptr;
        StudioSymbolLabel* check = nullptr;
    };

    void expand(StudioViewMode screen);
    void toggle(StudioViewMode screen);
    void screenChanged();
    void sync();
    void restyle();

    QPointer<StudioNavigation> navigation_;
    std::set<StudioViewMode> expandedScenes_;
    std::map<StudioViewMode, ScreenRow> screens_;
    std::map<StudioSubScene, PageRow> pages_;
    QLabel* heading_ = nullptr;
    StudioViewMode seenScreen_;
    bool appeared_ = false;
};

} // namespace tavrix
