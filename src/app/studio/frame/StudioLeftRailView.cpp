/*
 * Builds the rail's outline once and from then on only changes how it looks. The constructor
 * creates a row for each listed screen with its sub-pages beneath, and keeps pointers to the parts
 * in two maps. A click on a screen or page only asks the navigation to move; the navigation's
 * signals then come back to screenChanged() or sync(), which redraw the rows. A disclosure click
 * edits expandedScenes_ and calls sync() directly. Theme changes go through restyle(), which also
 * ends in sync(), so rows get their state-dependent look in one place.
 */
#include "app/studio/frame/StudioLeftRailView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioNavigation.hpp"
#include "app/studio/frame/StudioSubsceneNavigation.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

using StudioSystemColor::token;

// The raw value goes into accessibility identifiers, so these do not depend on the Korean display
// name.
QString identifierWord(StudioViewMode screen) { return StudioViewKit::text(Studio::rawValue(screen)); }

} // namespace

// The digit follows from the position in listedScreens: counting starts at Qt::Key_1 and moves on
// one key per entry, so pipeline, the third, gets Ctrl+3. Reordering the array therefore changes
// the captions, while the top bar keeps its own table of keys, and the two must agree. A screen
// outside the list, such as settings, gives an empty string.
QString StudioLeftRailView::caption(StudioViewMode screen) {
    int key = Qt::Key_1;
    for (const auto listed : listedScreens) {
        if (listed == screen)
            return QKeySequence(Qt::CTRL | static_cast<Qt::Key>(key)).toString(QKeySequence::NativeText);
        ++key;
    }
    return {};
}

// The rows must exist before the closing restyle(), because its sync() walks both maps to give
// colours, symbols and accessibility texts to parts that are created here without them.
StudioLeftRailView::StudioLeftRailView(StudioNavigation& navigation, std::set<StudioViewMode> expandedScenes,
                                       QWidget* parent)
    : QWidget(parent), navigation_(&navigation), expandedScenes_(std::move(expandedScenes)),
      seenScreen_(navigation.activeViewMode()) {
    setObjectName(QString::fromLatin1(identifier));
    // Read once and cut to whole pixels; nothing here follows a later change of the width.
    setFixedWidth(static_cast<int>(navigation.railWidth()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    heading_ = new StudioHeadingLabel(QString::fromUtf8(heading), this);
    heading_->setFont(TavrixTypography::font(13, QFont::DemiBold));
    heading_->setContentsMargins(14, 14, 14, 14);
    heading_->setAccessibleName(QString::fromUtf8(heading));
    column->addWidget(heading_);
    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("tavrix.studio.rail.divider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, which is why no horizontal scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    list->setFont(TavrixTypography::font(12));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(8);
    for (const auto screen : listedScreens) {
        const auto outline = studioScreen(screen);
        ScreenRow row;
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        row.disclosure = new StudioPlainButton(list);
        row.disclosure->setFixedSize(20, 28);
        row.chevron = new StudioSymbolLabel(QStringLiteral("chevron.right"), 12, {}, row.disclosure);
        row.disclosure->row()->addWidget(row.chevron);
        // The screen is captured by value, since the loop variable is gone by the time of the
        // click.
        connect(row.disclosure, &QAbstractButton::clicked, this, [this, screen] { toggle(screen); });
        line->addWidget(row.disclosure);

        row.button = new StudioPlainButton(list);
        row.button->setText(outline.name);
        row.title = new QLabel(outline.name, row.button);
        row.title->setFont(TavrixTypography::font(12, QFont::DemiBold));
        row.button->row()->addWidget(row.title);
        row.button->row()->addStretch(1);
        row.caption = new QLabel(caption(screen), row.button);
        row.caption->setFont(TavrixTypography::caption());
        row.button->row()->addWidget(row.caption);
        row.button->setMinimumHeight(28);
        // Nothing is redrawn here: the highlight moves when the navigation announces the new
        // screen. The QPointer test covers a navigation destroyed before the rail.
        connect(row.button, &QAbstractButton::clicked, this, [this, screen] {
            if (navigation_) navigation_->navigate(screen);
        });
        line->addWidget(row.button, 1);
        rows->addLayout(line);

        // One container per screen, so sync() folds or unfolds all of its pages with a single
        // setVisible().
        row.pages = new QWidget(list);
        auto* pageColumn = new QVBoxLayout(row.pages);
        pageColumn->setContentsMargins(20, 0, 0, 0);
        pageColumn->setSpacing(8);
        for (const auto page : outline.destinations) {
            PageRow pageRow;
            pageRow.button = new StudioPlainButton(row.pages);
            const QString title = StudioViewKit::text(Studio::title(page));
            // sync() reads this text back as the row's accessible name.
            pageRow.button->setText(title);
            pageRow.button->row()->setContentsMargins(10, 8, 10, 8);
            pageRow.title = new QLabel(title, pageRow.button);
            pageRow.button->row()->addWidget(pageRow.title);
            pageRow.button->row()->addStretch(1);
            pageRow.check = new StudioSymbolLabel(QStringLiteral("checkmark"), 12, {}, pageRow.button);
            pageRow.button->row()->addWidget(pageRow.check);
            connect(pageRow.button, &QAbstractButton::clicked, this, [this, page] {
                if (navigation_) navigation_->navigate(page);
            });
            pageColumn->addWidget(pageRow.button);
            // Studio::mode() gives a page one screen, so a page is not listed under two screens
            // and its key does not collide.
            pages_.emplace(page, pageRow);
        }
        rows->addWidget(row.pages);
        // The row is copied, but it holds only pointers; the widgets belong to their Qt parents.
        screens_.emplace(screen, row);
    }
    // Takes up the spare height, so collapsed rows stay together at the top.
    rows->addStretch(1);
    // QScrollArea::setWidget() switches the widget's background filling on, so it has to be
    // switched off again afterwards; the earlier call alone would not last.
    scroll->setWidget(list);
    // The rail's own paper shows through the list.
    list->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // A screen change may open a row and so needs screenChanged(); a change of sub-page only needs
    // a redraw.
    connect(&navigation, &StudioNavigation::activeViewModeChanged, this, &StudioLeftRailView::screenChanged);
    connect(&navigation, &StudioNavigation::activeSubSceneChanged, this, &StudioLeftRailView::sync);
    // The theme is written after its announcement: read the tokens one turn later.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, &StudioLeftRailView::restyle,
            Qt::QueuedConnection);
    restyle();
}

// find() rather than operator[], which would insert an empty row for an unlisted screen and leave
// sync() with null pointers.
StudioPlainButton* StudioLeftRailView::disclosure(StudioViewMode screen) const {
    const auto found = screens_.find(screen);
    return found == screens_.end() ? nullptr : found->second.disclosure;
}

StudioPlainButton* StudioLeftRailView::screenButton(StudioViewMode screen) const {
    const auto found = screens_.find(screen);
    return found == screens_.end() ? nullptr : found->second.button;
}

StudioPlainButton* StudioLeftRailView::pageRow(StudioSubScene page) const {
    const auto found = pages_.find(page);
    return found == pages_.end() ? nullptr : found->second.button;
}

// Only the first showing expands the active row. Without appeared_, hiding and showing the rail
// again would reopen a row the person had collapsed.
void StudioLeftRailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_ || !navigation_) return;
    appeared_ = true;
    // Read again because the navigation may have moved between construction and the first showing.
    seenScreen_ = navigation_->activeViewMode();
    expand(seenScreen_);
}

void StudioLeftRailView::expand(StudioViewMode screen) {
    expandedScenes_.insert(screen);
    sync();
}

void StudioLeftRailView::toggle(StudioViewMode screen) {
    // erase() returns how many entries it removed: 1 means the screen was open and is now closed,
    // 0 means it was closed and has to be inserted.
    if (!expandedScenes_.erase(screen)) expandedScenes_.insert(screen);
    sync();
}

void StudioLeftRailView::screenChanged() {
    if (!navigation_) return;
    // The navigation announces every assignment; only a change of screen expands its row, so a
    // collapsed active row stays collapsed.
    const auto screen = navigation_->activeViewMode();
    // Example: orient is active and collapsed. If orient is announced again it equals seenScreen_
    // and stays collapsed; if pipeline is announced, it differs, is remembered and gets expanded.
    if (screen == seenScreen_) {
        sync();
        return;
    }
    seenScreen_ = screen;
    expand(screen);
}

// Derives the look of all rows from the navigation and expandedScenes_ and writes to neither, so
// it can be called at any time and repeatedly. Once the navigation is gone it returns and the last
// look stays.
void StudioLeftRailView::sync() {
    if (!navigation_) return;
    const auto activeScreen = navigation_->activeViewMode();
    const auto activePage = navigation_->activeSubScene();
    // When settings is the active screen, none of these rows matches and all take the secondary
    // colour.
    for (auto& [screen, row] : screens_) {
        const bool expanded = expandedScenes_.contains(screen);
        const bool active = screen == activeScreen;
        const QString name = studioScreen(screen).name;
        row.chevron->setSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
        // The disclosure button reports open or closed, while the screen button below reports
        // whether it is selected; the two states are independent.
        applyStudioAccessibility(row.disclosure, {QString::fromLatin1(outlineIdentifierPrefix) +
                                                      identifierWord(screen) + QStringLiteral(".disclosure"),
                                                  name + QStringLiteral(" 하위 페이지"), std::nullopt, std::nullopt,
                                                  expanded ? QStringLiteral("펼쳐짐") : QStringLiteral("접힘")});
        applyStudioAccessibility(
            row.button, {QString::fromLatin1(outlineIdentifierPrefix) + identifierWord(screen), name, std::nullopt,
                         name + QStringLiteral(" (") + caption(screen) + QStringLiteral(")"), selectionValue(active)});
        const QColor tone = active ? Palette::actionPrimary() : Palette::textSecondary();
        setStudioTextColor(row.title, tone);
        setStudioTextColor(row.caption, tone);
        // The function returns the tone captured now and ignores the palette it is given, so a new
        // theme reaches the chevron only through another sync().
        row.chevron->setColor([tone](const QPalette&) { return tone; });
        row.pages->setVisible(expanded);
    }
    for (auto& [page, row] : pages_) {
        const bool active = page == activePage;
        // An inactive page gets an empty colour, which removes the fill left from when it was
        // active.
        row.button->setLook({active ? token(Palette::layerBackground) : StudioPlainButton::Color{}, {}, 1, 6});
        row.check->setVisible(active);
        row.check->setColor(token(Palette::textPrimary));
        setStudioTextColor(row.title, Palette::textPrimary());
        applyStudioAccessibility(
            row.button, {QString::fromLatin1(outlineIdentifierPrefix) + StudioViewKit::text(Studio::rawValue(page)),
                         row.button->text(), std::nullopt, std::nullopt,
                         active ? QStringLiteral("현재 페이지") : QStringLiteral("선택 안 됨")});
    }
}

// The heading is coloured here because sync() does not touch it, and update() is needed for the
// paper and lines that paintEvent() draws.
void StudioLeftRailView::restyle() {
    setStudioTextColor(heading_, Palette::textPrimary());
    sync();
    update();
}

// The divider widget only reserves a strip one pixel high in the layout; its colour is painted
// here, behind it, at its geometry, which is already in the rail's coordinates. The trailing line
// takes the last column: in a rail 240 pixels wide, x is 239.
void StudioLeftRailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::paper());
    // The heading's divider, and the line along the trailing edge.
    if (auto* divider = findChild<QWidget*>(QStringLiteral("tavrix.studio.rail.divider")))
        painter.fillRect(divider->geometry(), Palette::borderSubtle());
    painter.fillRect(QRect(width() - 1, 0, 1, height()), Palette::borderSubtle());
}

} // namespace tavrix
