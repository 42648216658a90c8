#pragma once
// The execution-route picker of the composer: a menu button showing the selected route, the
// two connection-form items and one checkable row per selectable route with its availability.
// Choosing a row only records the route (and clears the execution notice); nothing runs. Each
// time the picker comes on screen it asks the store to refresh route availability.
//
// Rows are QActions named "tavrix.studio.execution-route.<raw value>".

#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QToolButton>
#include <array>
#include <optional>

class QAction;
class QMenu;

namespace tavrix {

class TavrixStudioStore;

class StudioModelRoutePicker : public QToolButton {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.execution-route";
    static constexpr const char* localConfigureIdentifier = "tavrix.studio.local.configure";
    static constexpr const char* cliConfigureIdentifier = "tavrix.studio.cli.configure";
    static constexpr std::array<StudioModelRoute, 4> listedRoutes{
        StudioModelRoute::codex, StudioModelRoute::claude, StudioModelRoute::gemini, StudioModelRoute::localQwen};

    // The route's texts as the picker shows them.
    struct RouteTexts {
        const char* buttonText;
        const char* spokenName;
        const char* note; // without a block reason; empty for routes not listed
        const char* help;
    };
    [[nodiscard]] static RouteTexts texts(StudioModelRoute route);
    [[nodiscard]] static QString rowIdentifier(StudioModelRoute route);

    explicit StudioModelRoutePicker(TavrixStudioStore& store, QWidget* parent = nullptr);

    [[nodiscard]] QMenu* routeMenu() const { return menu_; }
    [[nodiscard]] QAction* row(StudioModelRoute route) const;
    // Redraws label, rows and accessibility from the store.
    void refresh();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void choose(StudioModelRoute route);

    QPointer<TavrixStudioStore> store_;
    QMenu* menu_ = nullptr;
    QAction* localConfigure_ = nullptr;
    QAction* cliConfigure_ = nullptr;
    std::array<QAction*, 4> rows_{};
};

} // namespace tavrix
