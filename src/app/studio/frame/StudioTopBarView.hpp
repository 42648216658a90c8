#pragma once
// The 48-point strip across the top of the Studio window, left to right: the product mark, the
// switch between the four work screens, the view menu ("보기": layout presets, the two side
// panels and focus mode), the action-agreement entry, the live status pill, "AI 연결" (the AI
// connection sheet's chooser) and "설정" (the settings screen). Everything goes through the
// navigation; the bar keeps no state of its own and follows the navigation's signals. The entry
// hands an agreed request to the conversations as the composer's prompt.
//
// The panel toggles of the view menu leave focus mode first (forgetting the panels remembered
// for it), so turning one on in focus mode shows that panel alone.

#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QWidget>
#include <array>

class QAction;
class QMenu;
class QPushButton;
class QToolButton;

namespace tavrix {

class StudioConversations;
class StudioNavigation;

class StudioTopBarView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.top-bar";
    static constexpr const char* modeIdentifierPrefix = "tavrix.studio.mode.";
    static constexpr const char* viewOptionsIdentifier = "tavrix.studio.view-options";
    static constexpr const char* aiConnectionIdentifier = "tavrix.studio.ai-connection.open";
    static constexpr const char* settingsIdentifier = "tavrix.settings.open";
    static constexpr const char* railToggleTitle = "탐색 목록";
    static constexpr const char* inspectorToggleTitle = "상세 정보";
    static constexpr const char* enterFocusTitle = "집중 모드 시작";
    static constexpr const char* leaveFocusTitle = "집중 모드 종료";
    static constexpr int barHeight = 48;

    StudioTopBarView(StudioNavigation& navigation, StudioConversations& conversations, QWidget* parent = nullptr);

    // The view menu's rows, in order: the six presets, then the two panel toggles and focus mode.
    [[nodiscard]] QMenu* viewMenu() const { return viewMenu_; }
    [[nodiscard]] const std::array<QAction*, 6>& presetActions() const { return presetActions_; }
    [[nodiscard]] QAction* railToggle() const { return railToggle_; }
    [[nodiscard]] QAction* inspectorToggle() const { return inspectorToggle_; }
    [[nodiscard]] QAction* focusAction() const { return focusAction_; }

    // "대화 (Ctrl+1)": a screen's title and its shortcut as this platform writes it.
    [[nodiscard]] static QString screenHelp(StudioViewMode mode);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // The entry to the action agreements, with its own model on the default folder.
    [[nodiscard]] QWidget* makeActionAgreementEntry();
    // The live status pill over the application's supervisor and update controller.
    [[nodiscard]] QWidget* makeStatusPill();

    void buildViewMenu();
    void setPanel(bool rail, bool on);
    void syncScreens();
    void syncMenu();
    void restyle();

    QPointer<StudioNavigation> navigation_;
    QPointer<StudioConversations> conversations_;
    std::array<QPushButton*, 4> screenButtons_{};
    // The screen whose tab is lit: the active one, or while settings are open the one behind them.
    StudioViewMode litScreen_ = StudioViewMode::dispatch;
    QToolButton* viewButton_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    std::array<QAction*, 6> presetActions_{};
    QAction* railToggle_ = nullptr;
    QAction* inspectorToggle_ = nullptr;
    QAction* focusAction_ = nullptr;
    QWidget* mark_ = nullptr;
    QPushButton* aiConnection_ = nullptr;
    QPushButton* settings_ = nullptr;
};

} // namespace tavrix
