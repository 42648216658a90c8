#pragma once
// Lets code outside the window (the intent router, a later launch) open the primary window.
// Until the scene bridge inside the window has been shown, a request is only remembered; the
// bridge honours it once, the next time it is shown. GUI thread only.

#include <QWidget>
#include <functional>

namespace tavrix {

class WorkspaceSceneRouter {
  public:
    [[nodiscard]] static WorkspaceSceneRouter& shared();

    // Opens the primary window now, or remembers the request until an opener is installed.
    void requestPrimaryWindow();

    std::function<void()> openPrimaryWindow;
    bool openPending = false;
};

// Draws nothing, is hidden from assistive technology, and installs the window opener into
// a router each time it is shown.
class WorkspaceSceneBridge : public QWidget {
    Q_OBJECT
  public:
    WorkspaceSceneBridge(std::function<void()> openWindow, WorkspaceSceneRouter& router, QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::function<void()> openWindow_;
    WorkspaceSceneRouter& router_;
};

} // namespace tavrix
