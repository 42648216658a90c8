/*
 * Follows one view's Show and Hide events through an event filter and attaches or detaches the
 * router's navigation to match. attached_ records which call came last, so the two alternate even
 * when an event repeats.
 */
#include "app/intents/TavrixIntentNavigationHost.hpp"

#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QEvent>
#include <QWidget>

namespace tavrix {

TavrixIntentNavigationHost::TavrixIntentNavigationHost(QWidget* view, StudioNavigation& navigation,
                                                       TavrixAppIntentRouter& router)
    : QObject(view), view_(view), navigation_(&navigation), router_(router) {
    view->installEventFilter(this);
    // A view that is already visible may send no further Show event, so the first attach happens
    // here.
    if (view->isVisible()) {
        attached_ = true;
        router_.attachNavigation(studioNavigation(navigation));
    }
}

TavrixIntentNavigationHost::~TavrixIntentNavigationHost() {
    if (attached_) router_.detachNavigation();
}

bool TavrixIntentNavigationHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        // navigation_ reads as null once its object is destroyed; a later show then attaches
        // nothing.
        if (event->type() == QEvent::Show && !attached_ && navigation_) {
            attached_ = true;
            router_.attachNavigation(studioNavigation(*navigation_));
        } else if (event->type() == QEvent::Hide && attached_) {
            attached_ = false;
            router_.detachNavigation();
        }
    }
    return QObject::eventFilter(watched, event);
}

void attachIntentNavigation(QWidget* view, StudioNavigation& navigation) {
    new TavrixIntentNavigationHost(view, navigation, TavrixAppIntentRouter::shared());
}

} // namespace tavrix
