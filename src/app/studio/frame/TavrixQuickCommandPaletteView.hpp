#pragma once
// The quick command palette: one field that takes a command (a few Korean keywords go to a
// screen or check for updates) or any other text, sent at once as a prompt to the chosen AI; the
// chosen AI as a row of chips; seven command rows; a close button. Closing is always the same
// two steps: the store's isQuickCommandPaletteVisible becomes false, then `dismiss` runs (the
// presenting sheet's). Return in the field runs the typed text; Escape anywhere closes. The
// palette keeps only its typed text; everything else is the store's. GUI thread only.

#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace tavrix {

class StudioPlainButton;
class TavrixSettingsHubManager;
class TavrixStudioStore;

class TavrixQuickCommandPaletteView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.command-palette";
    static constexpr const char* inputIdentifier = "tavrix.command-palette.input";
    static constexpr const char* clearIdentifier = "tavrix.command-palette.clear";
    static constexpr const char* routeIdentifierPrefix = "tavrix.command-palette.route.";
    static constexpr const char* commandIdentifierPrefix = "tavrix.command-palette.command.";
    static constexpr const char* closeIdentifier = "tavrix.command-palette.close";
    static constexpr const char* accessibleLabel = "빠른 명령 팔레트";
    static constexpr int paletteWidth = 620;
    static constexpr int commandListMaximumHeight = 240;

    // One command row: its symbol, title, the caption of its badge and what it does.
    struct CommandRowItem {
        QString icon;
        QString title;
        QString shortcut;
        QString word; // the identifier's last word
        std::function<void()> action;
    };

    TavrixQuickCommandPaletteView(TavrixStudioStore& store, TavrixSettingsHubManager& settings,
                                  std::function<void()> dismiss, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* input() const { return input_; }
    [[nodiscard]] StudioPlainButton* clearButton() const { return clear_; }
    [[nodiscard]] StudioPlainButton* chip(StudioModelRoute route) const;
    [[nodiscard]] const std::vector<StudioPlainButton*>& commandRows() const { return commandRows_; }
    [[nodiscard]] QScrollArea* commandList() const { return commandList_; }
    [[nodiscard]] QPushButton* closeButton() const { return close_; }

    // Runs the typed text: a keyword's command, else the trimmed text as a prompt.
    void executeCommandOrPrompt();
    // Clears the store's flag, then dismisses.
    void closePalette();

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    [[nodiscard]] std::vector<CommandRowItem> commands();
    void goTo(StudioViewMode mode);
    void checkForUpdates();
    void syncChips();
    void restyle();

    QPointer<TavrixStudioStore> store_;
    TavrixSettingsHubManager& settings_;
    std::function<void()> dismiss_;
    QLineEdit* input_ = nullptr;
    StudioPlainButton* clear_ = nullptr;
    std::vector<std::pair<StudioModelRoute, StudioPlainButton*>> chips_;
    std::vector<StudioPlainButton*> commandRows_;
    QScrollArea* commandList_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<QWidget*> bands_;
};

} // namespace tavrix
