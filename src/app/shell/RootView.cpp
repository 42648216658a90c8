/*
 * Connects the start-up controller to what the window shows. Controller signals reach RootView,
 * which passes the state to the monitor and then state and detail to the gate. The gate combines
 * that state with two flags that are set once and not cleared, splash finished and entered from
 * onboarding, to choose a screen, and showScreen swaps the widgets. Control flows back through the
 * retry callback, which the recovery button and the onboarding entry share. The placeholder panel
 * at the end stands apart from this path.
 */
#include "app/shell/RootView.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/onboarding/TavrixBootstrapDialogueView.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/shell/NativeRecoveryView.hpp"
#include "app/shell/ShellCollaborators.hpp"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace tavrix {

// --- gate ---------------------------------------------------------------------------------------

NativeBootstrapGateView::NativeBootstrapGateView(std::function<void()> retry, Builder studio, Builder onboarding,
                                                 QWidget* parent)
    : QStackedWidget(parent), retry_(std::move(retry)), studio_(std::move(studio)), onboarding_(std::move(onboarding)) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(QString::fromLatin1(identifier));
}

// A pure function of its three inputs, so the same inputs give the same screen in whatever order
// they arrived. For example, degraded gives onboarding at first; once entry from onboarding is
// recorded it gives the Studio, or the ready progress while the splash is unfinished.
NativeBootstrapGateView::Screen NativeBootstrapGateView::screenFor(ShellBootstrapState state, bool splashFinished,
                                                                   bool enteredFromOnboarding) {
    switch (state) {
    case ShellBootstrapState::ready:
        return splashFinished ? Screen::studio : Screen::readyProgress;
    case ShellBootstrapState::degraded:
        if (!enteredFromOnboarding) return Screen::onboarding;
        return splashFinished ? Screen::studio : Screen::readyProgress;
    case ShellBootstrapState::blocked:
        return Screen::recovery;
    default:
        return Screen::startingProgress;
    }
}

// The detail is stored before showScreen runs, because the recovery screen takes its text from
// detail_, both when it is built and when it is already up.
void NativeBootstrapGateView::setState(ShellBootstrapState state, const QString& detail) {
    state_ = state;
    detail_ = detail;
    showScreen(screenFor(state_, isSplashFinished_, enteredFromOnboarding_));
}

// If the state is still a starting one, this records the flag and the screen stays. A later ready
// then goes straight to the Studio without the second progress view.
void NativeBootstrapGateView::finishSplash() {
    isSplashFinished_ = true;
    showScreen(screenFor(state_, isSplashFinished_, enteredFromOnboarding_));
}

// The flag is set before the retry, so a state change that arrives during the call is already
// judged by it. No screen is switched here; that waits for the next setState.
void NativeBootstrapGateView::enterFromOnboarding() {
    enteredFromOnboarding_ = true;
    if (retry_) retry_();
}

void NativeBootstrapGateView::showScreen(Screen screen) {
    // current_ is a QPointer and turns null if the widget was destroyed elsewhere, in which case
    // the same screen is built again. hasScreen_ keeps the initial value of screen_ from passing
    // for a screen already shown.
    if (hasScreen_ && screen == screen_ && current_) {
        // Same screen: only the recovery view follows the detail line.
        if (screen == Screen::recovery)
            if (auto* recovery = qobject_cast<NativeRecoveryView*>(current_.data())) recovery->setDetail(detail_);
        return;
    }
    QWidget* next = nullptr;
    // The progress view may call back late; the guarded pointer turns that call into nothing once
    // the gate is gone.
    QPointer<NativeBootstrapGateView> guard(this);
    const auto finish = [guard] {
        if (guard) guard->finishSplash();
    };
    switch (screen) {
    case Screen::startingProgress:
    case Screen::readyProgress: {
        auto* progress = new RuntimeStartupView(QString::fromUtf8(RuntimeStartupView::gateTitle), finish,
                                                RuntimeStartupView::startupSteps(), timing_);
        // Both places carry the view's own accessibility id; the gate's name tells them apart.
        progress->setProperty("gatePlace",
                              QString::fromLatin1(screen == Screen::startingProgress ? startingProgressIdentifier
                                                                                     : readyProgressIdentifier));
        next = progress;
        break;
    }
    case Screen::studio:
        // An empty builder yields a blank widget, because the code below needs a real widget to
        // add.
        next = studio_ ? studio_() : new QWidget;
        break;
    case Screen::onboarding:
        next = onboarding_ ? onboarding_() : new QWidget;
        // Another kind of widget from the builder is shown as it is, but without this signal it
        // offers no way into the Studio through the gate.
        if (auto* onboarding = qobject_cast<OnboardingView*>(next))
            connect(onboarding, &OnboardingView::readyForToday, this, &NativeBootstrapGateView::enterFromOnboarding);
        break;
    case Screen::recovery:
        next = new NativeRecoveryView(detail_, retry_);
        break;
    }
    QWidget* previous = current_;
    // The new screen is added and made current before the old one is removed, so the stack does
    // not pick some other page in between.
    addWidget(next);
    setCurrentWidget(next);
    current_ = next;
    screen_ = screen;
    hasScreen_ = true;
    if (previous) {
        removeWidget(previous);
        // What the screen left held goes back to the system once it is gone.
        GuiWorker::returnFreedMemoryAfter(previous);
        // Deferred, because this call can come from the old screen's own callback or signal, such
        // as a finished progress sequence; deleting it at once would destroy an object whose code
        // is still running.
        previous->deleteLater();
    }
    if (screen == Screen::studio) {
        // The Studio fades in; the effect goes once it is fully shown.
        auto* effect = new QGraphicsOpacityEffect(next);
        // Fully transparent before the first paint, so the Studio does not flash at full strength
        // ahead of the fade. With the InOutQuad curve over 350 ms the opacity is 0.125 after a
        // quarter of the time and 0.5 at 175 ms.
        effect->setOpacity(0);
        next->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", next);
        fade->setDuration(fadeMilliseconds);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        QPointer<QWidget> studio(next);
        // Removing the effect also deletes it, as the widget owns it. Effect and animation both
        // belong to the Studio widget, so leaving the Studio during the fade takes them along.
        connect(fade, &QPropertyAnimation::finished, next, [studio] {
            if (studio) studio->setGraphicsEffect(nullptr);
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Emitted last, when screen() already returns the new value. A call that keeps the same screen
    // returns earlier and emits nothing.
    Q_EMIT screenChanged();
}

// --- root view --------------------------------------------------------------------------------------

RootView::RootView(NativeAppRuntimeController& appRuntime, std::shared_ptr<TavrixAppMonitor> monitor,
                   NativeBootstrapGateView::Builder studio, NativeBootstrapGateView::Builder onboarding,
                   QWidget* parent)
    : QWidget(parent), appRuntime_(appRuntime), monitor_(std::move(monitor)) {
    setObjectName(QString::fromLatin1(identifier));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The gate keeps this callback, so it holds a guarded pointer rather than the reference and a
    // retry after the controller is destroyed does nothing.
    QPointer<NativeAppRuntimeController> runtime(&appRuntime_);
    gate_ = new NativeBootstrapGateView(
        [runtime] {
            if (runtime) runtime->retryStartupChecks();
        },
        std::move(studio), std::move(onboarding));
    layout->addWidget(gate_);
    // Gives the gate a screen at once instead of leaving it empty until the first signal.
    gate_->setState(appRuntime_.state(), appRuntime_.detail());
    connect(&appRuntime_, &NativeAppRuntimeController::stateChanged, this, &RootView::stateChanged);
    // A detail can change while the state stays the same; setState then just refreshes the
    // recovery text.
    connect(&appRuntime_, &NativeAppRuntimeController::detailChanged, this,
            [this] { gate_->setState(appRuntime_.state(), appRuntime_.detail()); });
}

// Qt sends a show event each time the view is shown again, so started_ limits the start to the
// first. It is set before start(), so a show event arriving during that call cannot start the
// controller twice.
void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    started_ = true;
    // The monitor hears the current state before the controller starts its checks.
    if (monitor_) monitor_->transition(appRuntime_.state());
    appRuntime_.start();
}

void RootView::stateChanged() {
    if (monitor_) monitor_->transition(appRuntime_.state());
    gate_->setState(appRuntime_.state(), appRuntime_.detail());
}

// --- slot placeholders ----------------------------------------------------------------------------------

StudioSlotPlaceholder::StudioSlotPlaceholder(const char* identifier, QString title, QString caption,
                                             std::function<void()> onShow, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), caption_(std::move(caption)), onShow_(std::move(onShow)) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(title_);
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, qOverload<>(&QWidget::update),
            Qt::QueuedConnection);
}

// Runs the callback on each show, not just the first, so it must bear being repeated.
void StudioSlotPlaceholder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (onShow_) onShow_();
}

void StudioSlotPlaceholder::paintEvent(QPaintEvent*) {
    namespace Palette = TavrixDesign::Palette;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Palette::rootBackground());
    // Leaves 48 pixels on each side until the panel reaches 560. A width of 400 gives a panel of
    // 304 starting at 48; a width of 800 gives 560 starting at 120.
    const int panelWidth = qMin(width() - 96, 560);
    const QRect panel((width() - panelWidth) / 2, height() / 2 - 90, panelWidth, 180);
    painter.fillRect(panel, Palette::panelBackground());
    painter.setPen(Palette::borderSubtle());
    // drawRect with a one-pixel pen reaches one pixel past the rectangle's right and bottom, so
    // both are pulled in to keep the border inside the panel.
    painter.drawRect(panel.adjusted(0, 0, -1, -1));
    painter.fillRect(QRect(panel.left(), panel.top(), 4, panel.height()), Palette::actionPrimary());
    QFont heading = font();
    heading.setPointSize(22);
    heading.setWeight(QFont::DemiBold);
    painter.setFont(heading);
    painter.setPen(Palette::textPrimary());
    // In the 180-pixel panel the title takes the band from 24 to 90 and the caption the one from
    // 96 to 156, so the two do not overlap.
    painter.drawText(panel.adjusted(32, 24, -32, -90), Qt::AlignLeft | Qt::AlignVCenter, title_);
    QFont body = font();
    body.setPointSize(12);
    painter.setFont(body);
    painter.setPen(Palette::textSecondary());
    painter.drawText(panel.adjusted(32, 96, -32, -24), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, caption_);
}

} // namespace tavrix
