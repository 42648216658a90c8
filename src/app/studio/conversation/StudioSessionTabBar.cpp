/*
 * Builds a row of new-conversation button, tab strip and session count, and keeps it in step with
 * the store's conversations. Clicks go one way and state comes back the other: a tab or the button
 * calls the store, and the tabs change only when the conversations signal a new list or a new
 * selection, which runs sync. sync rewrites the count, hands the sessions to the strip's model and
 * scrolls the active tab into view. A small event filter on the strip's viewport turns wheel
 * movement into horizontal scrolling.
 */
#include "app/studio/conversation/StudioSessionTabBar.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdlib>

namespace tavrix {

namespace {

// Sets both the scroll bar's height in the style sheet and the room added to the strip's fixed
// height, so the two stay equal.
constexpr int tabScrollBarHeight = 6;

// Turns an up-and-down wheel over the tab strip into sideways scrolling; a sideways wheel or
// touchpad swipe scrolls as it is.
class SidewaysWheel : public QObject {
  public:
    // The scroll area is also the filter's parent, so the filter is deleted with it and area_
    // needs no null check.
    explicit SidewaysWheel(QAbstractScrollArea* area) : QObject(area), area_(area) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        // Takes pixel deltas when the device gives them, otherwise half the angle delta, and in
        // both cases the axis that moved further; a tie goes to the vertical one. A wheel notch of
        // angle (0, -120) gives -60.
        const int along = !pixels.isNull() ? (std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y())
                                           : (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
        auto* bar = area_->horizontalScrollBar();
        // With no movement or no overflow the event is left unhandled and goes on to the viewport.
        if (along == 0 || bar->maximum() == 0) return false;
        // The sign is inverted: -60 raises the bar's value by 60 and shows tabs further right.
        // setValue clamps at both ends.
        bar->setValue(bar->value() - along);
        return true;
    }

  private:
    QAbstractScrollArea* area_;
};

} // namespace

StudioSessionTabBar::StudioSessionTabBar(TavrixStudioStore& store, QWidget* parent) : QWidget(parent), store_(&store) {
    namespace Palette = TavrixDesign::Palette;
    setObjectName(StudioViewKit::text(identifier));
    setAutoFillBackground(true);
    auto colours = palette();
    colours.setColor(QPalette::Window, Palette::paper());
    setPalette(colours);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 3, 12, 3);
    row->setSpacing(8);

    auto* create =
        StudioViewKit::flatButton(QStringLiteral("＋ 새 세션"), StudioViewKit::text(newSessionIdentifier), this);
    applyStudioAccessibility(create, {StudioViewKit::text(newSessionIdentifier), QStringLiteral("새 세션"),
                                      std::nullopt, QStringLiteral("새 대화 세션을 만듭니다")});
    create->setText(QStringLiteral("새 세션"));
    create->setFont(TavrixTypography::font(11, QFont::DemiBold));
    create->setStyleSheet(
        QStringLiteral(
            "QPushButton { padding: 6px 10px; border-radius: 6px; background: %1; color: %2; border: none; }")
            .arg(StudioViewKit::styleRgba(Palette::actionPrimary(), 0.12), Palette::actionPrimary().name()));
    // store_ is a QPointer and turns null when the store is destroyed, so the handlers here test
    // it before calling.
    connect(create, &QPushButton::clicked, this, [this] {
        if (store_) store_->createNewChatSession(std::nullopt, std::nullopt);
    });
    row->addWidget(create);

    strip_ = new StudioSessionTabView(new StudioSessionTabModel(StudioViewKit::text(sessionTabPrefix), this), this);
    strip_->setObjectName(StudioViewKit::text(tabScrollIdentifier));
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 46 pixels in total: the 28-pixel tabs with their spacing fit in the first 40, and the scroll
    // bar takes the other 6 whether it is visible or not.
    strip_->setFixedHeight(40 + tabScrollBarHeight);
    strip_->setStyleSheet(
        QStringLiteral("QListView { background: transparent; }"
                       "QScrollBar:horizontal { height: %1px; background: transparent; margin: 0; }"
                       "QScrollBar::handle:horizontal { background: %2; border-radius: 3px; min-width: 24px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
            .arg(tabScrollBarHeight)
            .arg(StudioViewKit::styleRgba(Palette::textMuted(), 0.45)));
    strip_->viewport()->setAutoFillBackground(false);
    // The filter goes on the viewport because that child widget, not the list itself, receives the
    // wheel events.
    strip_->viewport()->installEventFilter(new SidewaysWheel(strip_));
    // Nothing is lit here. The tab changes once the store reports the new selection and sync
    // passes it to the model.
    connect(strip_, &StudioSessionTabView::selectRequested, this, [this](const std::string& sessionID) {
        if (store_) store_->selectChatSession(sessionID);
    });
    connect(strip_, &StudioSessionTabView::closeRequested, this, [this](const std::string& sessionID) {
        if (store_) store_->deleteChatSession(sessionID);
    });
    row->addWidget(strip_, 1);

    count_ = new QLabel(this);
    count_->setObjectName(StudioViewKit::text(sessionCountIdentifier));
    // The count keeps its full width; the strip gives way.
    count_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    count_->setFont(TavrixTypography::font(10, QFont::Medium, TavrixTypography::Design::monospaced));
    count_->setStyleSheet(QStringLiteral("color: %1; padding-right: 8px;").arg(Palette::textMuted().name()));
    row->addWidget(count_);

    outer->addLayout(row);
    outer->addWidget(StudioViewKit::hairline(Palette::borderSubtle(), this));

    // Both signals lead to the same full sync. If one action emits both, the second run finds
    // equal rows and the model emits nothing. The signals report later changes only, hence the
    // direct call after the loop for the first fill.
    for (const auto signal :
         {&StudioConversations::chatSessionsChanged, &StudioConversations::activeChatSessionIdChanged})
        connect(&store.conversations(), signal, this, &StudioSessionTabBar::sync);
    sync();
}

// Reads the whole state from the store instead of taking it from the signal, so it can run at any
// time and repeatedly with the same result.
void StudioSessionTabBar::sync() {
    if (!store_) return;
    const auto& conversations = store_->conversations();
    const auto& sessions = conversations.chatSessions();
    count_->setText(QString::number(sessions.size()) + QStringLiteral("개 세션"));
    // Only the tabs that changed repaint; a new or removed conversation lays the strip out again.
    strip_->tabModel()->setSessions(sessions, conversations.activeChatSessionId());
    revealActiveTab();
    // The bar may not be laid out yet: once more after this turn.
    QMetaObject::invokeMethod(this, &StudioSessionTabBar::revealActiveTab, Qt::QueuedConnection);
}

void StudioSessionTabBar::revealActiveTab() { strip_->revealActive(); }

} // namespace tavrix
