#include "app/intents/TavrixIntentNavigationHost.hpp"

#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QEvent>
#include <QWidget>

namespace tavrix {

TavrixIntentNavigationHost::TavrixIntentNavigationHost(QWidget* view, TavrixStudioStore& store,
                                                       TavrixAppIntentRouter& router)
    : QObject(view), view_(view), store_(&store), router_(router) {
    view->installEventFilter(this);
    if (view->isVisible()) {
        attached_ = true;
        router_.attachNavigation(studioNavigation(store));
    }
}

TavrixIntentNavigationHost::~TavrixIntentNavigationHost() {
    if (attached_) router_.detachNavigation();
}

bool TavrixIntentNavigationHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        if (event->type() == QEvent::Show && !attached_ && store_) {
            attached_ = true;
            router_.attachNavigation(studioNavigation(*store_));
        } else if (event->type() == QEvent::Hide && attached_) {
            attached_ = false;
            router_.detachNavigation();
        }
    }
    return QObject::eventFilter(watched, event);
}

void attachIntentNavigation(QWidget* view, TavrixStudioStore& store) {
    new TavrixIntentNavigationHost(view, store, TavrixAppIntentRouter::shared());
}

} // namespace tavrix
