#pragma once
// The workspace window: objectName "tavrix-primary" (the recovery window: "tavrix-recovery"),
// title "Tavrix", at least 720 by 560 and never smaller than its content's own minimum (the
// Studio's 960 by 640 plus the menu bar), so nothing of the content is cut off at the window's
// edge; first shown at 1280 by 800, or on a screen with less free room, as large as fits there
// with its frame, centred (StudioWindowPlacement::fitOnScreen). Its content is the launch
// surface with the scene bridge behind it. Closing it quits the application only when it is
// the last window (Qt's last-window rule); the quit steps run then, at aboutToQuit.

#include <QMainWindow>
#include <functional>

namespace tavrix {

class TavrixPrimaryWindow : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr const char* primaryIdentifier = "tavrix-primary";
    static constexpr const char* recoveryIdentifier = "tavrix-recovery";
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 560;
    static constexpr int idealWidth = 1280;
    static constexpr int idealHeight = 800;

    // `openWindow` is what the scene bridge installs into the router; `makeContent` builds the
    // root view shown in front of it (absent: the placeholder).
    TavrixPrimaryWindow(const QString& identifier, std::function<void()> openWindow,
                        std::function<QWidget*()> makeContent = {}, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;

  private:
    // Raises the minimum to what the laid-out content needs, never below 720 by 560.
    void keepContentWhole();
};

// What the window shows when it is given no root view: the
// application's name and the theme in force, drawn with the design tokens.
class TavrixShellPlaceholder : public QWidget {
    Q_OBJECT
  public:
    explicit TavrixShellPlaceholder(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tavrix
