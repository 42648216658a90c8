#pragma once
// Ties the intent router's navigation to a Studio main view: attached each time the view is
// shown, detached each time it is hidden or destroyed. GUI thread only.

#include <QObject>
#include <QPointer>

class QWidget;

namespace tavrix {

class TavrixAppIntentRouter;
class StudioNavigation;

class TavrixIntentNavigationHost : public QObject {
    Q_OBJECT
  public:
    // A child of `view`; the router's navigation applies requests to `navigation`.
    TavrixIntentNavigationHost(QWidget* view, StudioNavigation& navigation, TavrixAppIntentRouter& router);
    ~TavrixIntentNavigationHost() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* view_;
    QPointer<StudioNavigation> navigation_;
    TavrixAppIntentRouter& router_;
    bool attached_ = false;
};

// Hosts the shared router's navigation in `view` over `navigation`.
void attachIntentNavigation(QWidget* view, StudioNavigation& navigation);

} // namespace tavrix
