/*
 * Offers the sub-pages of one screen as a pop-up menu and places that menu in a page's top bar.
 * studioScreen() supplies the name and page list, from which the menu builds its entries once.
 * Choosing an entry calls the navigation, and sync() then brings the button text and check marks
 * in line with the page that is really active. The header adds only layout and painting; the menu
 * inside it follows the navigation and the theme by itself.
 */
#include "app/studio/frame/StudioSubsceneNavigation.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

// The switch has no default, so a compiler can warn when a new mode lacks a name; the empty string
// after it is for values outside the enum.
QString screenName(StudioViewMode mode) {
    switch (mode) {
    case StudioViewMode::dispatch:
        return QStringLiteral("대화");
    case StudioViewMode::orient:
        return QStringLiteral("나침반");
    case StudioViewMode::pipeline:
        return QStringLiteral("지도");
    case StudioViewMode::knowledge:
        return QStringLiteral("보관함");
    case StudioViewMode::settings:
        return QStringLiteral("설정");
    }
    return {};
}

// The receiver is the connection's context: its destruction ends the connection, which matters
// because the callbacks passed here capture its this pointer.
void followThemeOf(QObject* receiver, std::function<void()> restyle) {
    // The theme is written after its announcement: read the tokens one turn later.
    QObject::connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, receiver, std::move(restyle),
                     Qt::QueuedConnection);
}

} // namespace

// Filters the full page list and so keeps its order. A mode without pages gives an empty
// destinations list, which callers have to allow for.
StudioScreen studioScreen(StudioViewMode mode) {
    StudioScreen screen{screenName(mode), {}};
    for (const auto page : Studio::allSubScenes())
        if (Studio::mode(page) == mode) screen.destinations.push_back(page);
    return screen;
}

// --- sub-page menu ----------------------------------------------------------------------------------

StudioSubsceneNavigation::StudioSubsceneNavigation(StudioNavigation& navigation, StudioViewMode scene, QWidget* parent)
    : QWidget(parent), navigation_(&navigation), scene_(scene), screen_(studioScreen(scene)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = new QToolButton(this);
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button_->setFont(TavrixTypography::font(13, QFont::DemiBold));
    button_->setCursor(Qt::PointingHandCursor);
    menu_ = new QMenu(button_);
    // Entries are added in destination order, so entries_[i] belongs to screen_.destinations[i];
    // sync() relies on this pairing.
    for (const auto page : screen_.destinations) {
        auto* entry = menu_->addAction(StudioViewKit::text(Studio::title(page)));
        entry->setObjectName(QString::fromLatin1(entryIdentifierPrefix) + StudioViewKit::text(Studio::rawValue(page)));
        entry->setCheckable(true);
        connect(entry, &QAction::triggered, this, [this, page] {
            // Also for the active entry: the navigation decides that nothing changes.
            if (navigation_) navigation_->navigate(page);
            // Qt flips a checkable entry before triggered arrives, so choosing the active page
            // would leave it unchecked. If the page does not change, no signal need follow, and
            // this call restores the mark.
            sync();
        });
        entries_.push_back(entry);
    }
    button_->setMenu(menu_);
    row->addWidget(button_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&navigation, &StudioNavigation::activeSubSceneChanged, this, &StudioSubsceneNavigation::sync);
    sync();
    restyle();
    followThemeOf(this, [this] { restyle(); });
}

void StudioSubsceneNavigation::sync() {
    if (!navigation_) return;
    const auto active = navigation_->activeSubScene();
    const bool ours = Studio::mode(active) == scene_;
    // The active page is shown when it belongs to this screen, or when there is no page to fall
    // back on, which also keeps front() off an empty list. Otherwise the first page is shown: an
    // orient menu while a pipeline page is active shows orient's first page, with no entry
    // checked.
    const auto shown = ours || screen_.destinations.empty() ? active : screen_.destinations.front();
    button_->setText(StudioViewKit::text(Studio::title(shown)));
    for (std::size_t i = 0; i < entries_.size(); ++i)
        entries_[i]->setChecked(screen_.destinations[i] == active);
    applyStudioAccessibility(button_,
                             {QString::fromLatin1(menuIdentifierPrefix) + StudioViewKit::text(Studio::rawValue(scene_)),
                              screen_.name + QStringLiteral(" 하위 페이지"), std::nullopt, std::nullopt,
                              StudioViewKit::text(Studio::title(active))});
}

void StudioSubsceneNavigation::restyle() {
    // The colours are written into the style text as fixed values, so a theme change needs the
    // whole text built again.
    button_->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 8px; padding: 9px 12px; } "
                       "QToolButton::menu-indicator { image: none; width: 0; }")
            .arg(Palette::textPrimary().name(), Palette::paper().name(), Palette::borderSubtle().name()));
}

// --- navigation header ------------------------------------------------------------------------------

StudioPageNavigationHeader::StudioPageNavigationHeader(StudioNavigation& navigation, StudioViewMode scene,
                                                       const QString& detail, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(16);
    header_ = new StudioPageHeader(studioScreen(scene).name, detail, this);
    row->addWidget(header_, 1);
    navigation_ = new StudioSubsceneNavigation(navigation, scene, this);
    row->addWidget(navigation_, 0, Qt::AlignVCenter);
    // Maximum keeps the bar from growing beyond its preferred height when the page has room to
    // spare.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // Only the painted background needs this; the menu restyles itself.
    followThemeOf(this, [this] { update(); });
}

// The returned function may outlive the navigation, so it holds a QPointer and gives nullptr once
// the navigation is gone; its caller must accept that. The bar it makes belongs to the parent
// passed in.
StudioPageBarMaker StudioPageNavigationHeader::maker(StudioNavigation& navigation, StudioViewMode scene) {
    QPointer<StudioNavigation> held(&navigation);
    return [held, scene](const QString& detail, QWidget* parent) -> QWidget* {
        if (!held) return nullptr;
        return new StudioPageNavigationHeader(*held, scene, detail, parent);
    };
}

void StudioPageNavigationHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::paper());
    // The divider lies over the bar's bottom edge.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Palette::borderSubtle());
}

} // namespace tavrix
