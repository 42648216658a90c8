/*
 * Lays out the bar across the top of the window and turns its controls into requests to the
 * navigation. Screen buttons, settings and the AI connection button call it directly; the view
 * menu selects arrangements and switches the side panels and focus mode. The bar redraws from the
 * navigation's signals: syncScreens() marks the current screen's button, and syncMenu() updates
 * the menu's symbols, checks and titles. restyle() reapplies theme colours and runs both. The
 * screens table and screenButtons_ share one index, as do the presets and presetActions_, so their
 * orders must stay paired.
 */
#include "app/studio/frame/StudioTopBarView.hpp"

#include "app/agreement/StudioActionAgreementEntry.hpp"
#include "app/agreement/StudioActionAgreementModel.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/shell/StudioPageWindows.hpp"
#include "app/shell/TavrixAlwaysOnBootstrapSupervisor.hpp"
#include "app/store/CognitiveLayoutPreset.hpp"
#include "app/store/StudioNavigation.hpp"
#include "app/studio/frame/StudioBootstrapLiveStatusPill.hpp"
#include "app/studio/frame/StudioUpdateStatusSource.hpp"
#include "app/studio/inspector/SpatialCognitiveCanvasView.hpp"
#include "runtime/studio/NativeStudioRoute.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

// One screen button: where it leads, its label as UTF-8 bytes, and the digit named in its help
// text.
struct Screen {
    StudioViewMode mode;
    const char* title;
    Qt::Key key;
};

// The order here is the order of the buttons. The keys are only used to write help texts; no
// shortcut is bound from this table, so a changed key has to be matched where the shortcut is
// defined.
constexpr std::array<Screen, 4> screens{{
    {StudioViewMode::dispatch, "대화", Qt::Key_1},
    {StudioViewMode::orient, "나침반", Qt::Key_2},
    {StudioViewMode::pipeline, "지도", Qt::Key_3},
    {StudioViewMode::knowledge, "보관함", Qt::Key_4},
}};

// Room above the view menu's first section title, so it does not sit on the menu's edge.
constexpr int menuTopMargin = 6;

// NativeText gives the platform's own spelling, so the modifier may appear as a symbol instead of
// "Ctrl".
QString nativeShortcut(Qt::Key key) { return QKeySequence(Qt::CTRL | key).toString(QKeySequence::NativeText); }

// An empty symbol makes a text-only button, as the screen buttons are.
QPushButton* plainButton(const QString& title, const QString& symbol, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(TavrixTypography::font(12));
    if (!symbol.isEmpty()) {
        button->setIcon(TavrixIcons::icon(symbol));
        // The name is kept on the button because restyle() needs it to draw the icon again in the
        // new text colour.
        button->setProperty(TavrixIcons::symbolProperty, symbol);
    }
    return button;
}

} // namespace

// For orient this gives "나침반 (Ctrl+2)" where the platform writes the modifier as Ctrl. A mode
// outside the table, such as settings, gives an empty string.
QString StudioTopBarView::screenHelp(StudioViewMode mode) {
    for (const auto& screen : screens) {
        if (screen.mode == mode)
            return QString::fromUtf8(screen.title) + QStringLiteral(" (") + nativeShortcut(screen.key) +
                   QStringLiteral(")");
    }
    return {};
}

// The order matters: restyle() and syncMenu() use the buttons, labels and menu actions without
// null tests, so they run only after all of these have been created.
StudioTopBarView::StudioTopBarView(StudioNavigation& navigation, StudioConversations& conversations, QWidget* parent)
    : QWidget(parent), navigation_(&navigation), conversations_(&conversations) {
    setObjectName(QString::fromLatin1(identifier));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(16);

    // Product mark: one element, "Tavrix".
    mark_ = new QWidget(this);
    applyStudioAccessibility(mark_, {QStringLiteral("tavrix.studio.mark"), QStringLiteral("Tavrix")});
    auto* markRow = new QHBoxLayout(mark_);
    markRow->setContentsMargins(0, 0, 0, 0);
    markRow->setSpacing(7);
    auto* glyph = new QLabel(QStringLiteral("⬡"), mark_);
    // restyle() finds the two labels of the mark by their object names, so these must match the
    // names used there.
    glyph->setObjectName(QStringLiteral("tavrix.studio.mark.glyph"));
    glyph->setAccessibleName(QStringLiteral("Tavrix"));
    markRow->addWidget(glyph);
    auto* name = new QLabel(QStringLiteral("Tavrix"), mark_);
    name->setObjectName(QStringLiteral("tavrix.studio.mark.name"));
    name->setFont(TavrixTypography::font(14, QFont::Bold, TavrixTypography::Design::serif));
    markRow->addWidget(name);
    row->addWidget(mark_);
    // This stretch and the one after the switcher share the spare width equally. The switcher
    // therefore sits midway between the side groups, and in the middle of the bar only if both
    // groups are equally wide.
    row->addStretch(1);

    // Screen switch.
    auto* switcher = new QHBoxLayout;
    switcher->setSpacing(4);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const auto& screen = screens[i];
        auto* button = plainButton(QString::fromUtf8(screen.title), {}, this);
        const auto mode = screen.mode;
        connect(button, &QPushButton::clicked, this, [this, mode] {
            if (navigation_) navigation_->navigate(mode);
        });
        // Stored under the table's index, by which syncScreens() pairs button and screen again.
        screenButtons_[i] = button;
        switcher->addWidget(button);
    }
    row->addLayout(switcher);
    row->addStretch(1);

    // View menu.
    viewButton_ = new QToolButton(this);
    viewButton_->setText(QStringLiteral("보기"));
    viewButton_->setFont(TavrixTypography::font(12));
    viewButton_->setAutoRaise(true);
    viewButton_->setPopupMode(QToolButton::InstantPopup);
    applyStudioAccessibility(viewButton_,
                             {QString::fromLatin1(viewOptionsIdentifier), QStringLiteral("작업 화면과 보조 정보 보기"),
                              std::nullopt, QStringLiteral("작업 화면, 탐색 목록, 상세 정보와 집중 모드")});
    // Must come before setMenu(), since it creates viewMenu_.
    buildViewMenu();
    viewButton_->setMenu(viewMenu_);
    row->addWidget(viewButton_);

    // Either maker may return null, in which case the bar simply has no such element.
    if (auto* entry = makeActionAgreementEntry()) row->addWidget(entry);
    if (auto* pill = makeStatusPill()) row->addWidget(pill);

    aiConnection_ = plainButton(QStringLiteral("AI 연결"), QStringLiteral("link"), this);
    applyStudioAccessibility(aiConnection_,
                             {QString::fromLatin1(aiConnectionIdentifier), QStringLiteral("AI 연결"), std::nullopt,
                              QStringLiteral("설치된 AI 앱과 CLI를 감지하고 Tavrix에 연결합니다")});
    // Only sets the sheet on the navigation; the bar opens nothing itself.
    connect(aiConnection_, &QPushButton::clicked, this, [this] {
        if (navigation_) navigation_->setAIConnectionSheet(StudioAIConnectionSheet::chooser);
    });
    row->addWidget(aiConnection_);

    settings_ = plainButton(QStringLiteral("설정"), QStringLiteral("gearshape"), this);
    applyStudioAccessibility(settings_,
                             {QString::fromLatin1(settingsIdentifier), QStringLiteral("전역 설정 열기"), std::nullopt,
                              QStringLiteral("설정 (") +
                                  QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText) +
                                  QStringLiteral(")")});
    connect(settings_, &QPushButton::clicked, this, [this] {
        if (navigation_) navigation_->navigate(StudioViewMode::settings);
    });
    row->addWidget(settings_);

    // Screen changes touch only the buttons; the four signals below touch only the menu.
    connect(&navigation, &StudioNavigation::activeViewModeChanged, this, &StudioTopBarView::syncScreens);
    // The braced list needs one common type, so a signal can join this loop only if it has the
    // same signature as the others.
    for (auto signal : {&StudioNavigation::activeLayoutPresetChanged, &StudioNavigation::isRailVisibleChanged,
                        &StudioNavigation::isInspectorVisibleChanged, &StudioNavigation::isZenModeChanged})
        connect(&navigation, signal, this, &StudioTopBarView::syncMenu);
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, &StudioTopBarView::restyle,
            Qt::QueuedConnection);
    restyle();
    syncMenu();
}

QWidget* StudioTopBarView::makeActionAgreementEntry() {
    return new StudioActionAgreementEntry(new StudioActionAgreementModel, conversations_.data(), navigation_.data(),
                                          this);
}

QWidget* StudioTopBarView::makeStatusPill() {
    return new StudioBootstrapLiveStatusPill(TavrixAlwaysOnBootstrapSupervisor::shared(),
                                             StudioUpdateStatusSource::shared(), this);
}

// Creates the actions once, without preset icons or check states; syncMenu() supplies those and is
// called again on each relevant change.
void StudioTopBarView::buildViewMenu() {
    viewMenu_ = new QMenu(this);
    viewMenu_->setObjectName(QStringLiteral("tavrix.studio.view-options.menu"));
    // The section's title clear of the menu's top edge.
    viewMenu_->setContentsMargins(0, menuTopMargin, 0, 0);
    viewMenu_->addSection(QStringLiteral("작업 화면"));
    for (std::size_t i = 0; i < CognitiveLayoutPresets::allCases.size(); ++i) {
        const auto preset = CognitiveLayoutPresets::allCases[i];
        // Each arrangement names, at its right, the screen it shows (choosing one goes there).
        const auto mode =
            Studio::viewMode(NativeStudioRoute::mode(std::string(CognitiveLayoutPresets::rawValue(preset))));
        const auto screen =
            std::find_if(screens.begin(), screens.end(), [mode](const Screen& each) { return each.mode == mode; });
        // Qt menus draw the text after a tab in the shortcut column, which puts the screen's name
        // at the right edge. It is display text only and binds no key.
        auto* action = viewMenu_->addAction(StudioViewKit::text(CognitiveLayoutPresets::displayName(preset)) +
                                            QLatin1Char('\t') + QString::fromUtf8(screen->title));
        action->setObjectName(QStringLiteral("tavrix.studio.view-options.preset.") +
                              StudioViewKit::text(CognitiveLayoutPresets::rawValue(preset)));
        connect(action, &QAction::triggered, this, [this, preset] {
            if (!navigation_) return;
            // The follow-ups below read the active preset back instead of assuming the choice took
            // effect, so neither runs if the navigation reports another preset.
            navigation_->selectLayoutPreset(preset);
            // The map screen keeps its canvas; the spatial view opens in a window of its own
            // beside it, once the navigation has taken the preset.
            if (preset == CognitiveLayoutPreset::spatialCanvas &&
                navigation_->activeLayoutPreset() == CognitiveLayoutPreset::spatialCanvas)
                StudioPageWindows::open(StudioPageWindows::Page::spatialCanvas, this,
                                        [] { return new SpatialCognitiveCanvasView; });
            // The summary is the compass's overview, whichever compass page was open.
            if (preset == CognitiveLayoutPreset::compactStatus &&
                navigation_->activeLayoutPreset() == CognitiveLayoutPreset::compactStatus)
                navigation_->navigate(StudioSubScene::orientOverview);
        });
        presetActions_[i] = action;
    }
    viewMenu_->addSeparator();
    railToggle_ = viewMenu_->addAction(QString::fromUtf8(railToggleTitle));
    railToggle_->setObjectName(QStringLiteral("tavrix.studio.view-options.rail"));
    railToggle_->setCheckable(true);
    // triggered comes from the person's choice and not from setChecked(), so the updates in
    // syncMenu() do not call setPanel() again.
    connect(railToggle_, &QAction::triggered, this, [this](bool on) { setPanel(true, on); });
    inspectorToggle_ = viewMenu_->addAction(QString::fromUtf8(inspectorToggleTitle));
    inspectorToggle_->setObjectName(QStringLiteral("tavrix.studio.view-options.inspector"));
    inspectorToggle_->setCheckable(true);
    connect(inspectorToggle_, &QAction::triggered, this, [this](bool on) { setPanel(false, on); });
    focusAction_ = viewMenu_->addAction(QString::fromUtf8(enterFocusTitle));
    focusAction_->setObjectName(QStringLiteral("tavrix.studio.view-options.focus"));
    // One action both enters and leaves focus mode; syncMenu() swaps its title to match.
    connect(focusAction_, &QAction::triggered, this, [this] {
        if (navigation_) navigation_->toggleZenMode();
    });
}

// Brings one panel to the state the person chose: rail selects which panel, on is the check state
// Qt has already given the entry.
void StudioTopBarView::setPanel(bool rail, bool on) {
    if (!navigation_) return;
    const bool current = rail ? navigation_->isRailVisible() : navigation_->isInspectorVisible();
    // Nothing to switch, but the entry has been flipped by the click, so its check is set again
    // from the navigation. Returning here also matters because the calls at the end toggle:
    // outside focus mode they reach the wanted state only if it differs from the current one.
    if (on == current) return syncMenu();
    // Choosing a panel by hand ends focus mode first, and the visibility remembered from before it
    // is cleared.
    if (navigation_->isZenMode()) {
        navigation_->setZenMode(false);
        navigation_->clearPreZenVisibility();
    }
    if (rail) {
        navigation_->toggleRail();
    } else {
        navigation_->toggleInspector();
    }
}

void StudioTopBarView::syncScreens() {
    // Settings never enters litScreen_: going from orient to settings leaves it at orient, so that
    // button stays marked while its neighbours stay plain.
    if (!navigation_) return;
    // Settings open as a sheet over the screen the person was on: its tab stays lit.
    if (navigation_->activeViewMode() != StudioViewMode::settings) litScreen_ = navigation_->activeViewMode();
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const bool active = litScreen_ == screens[i].mode;
        auto* button = screenButtons_[i];
        applyStudioAccessibility(
            button,
            {QString::fromLatin1(modeIdentifierPrefix) + QString::fromUtf8(Studio::rawValue(screens[i].mode)),
             QString::fromUtf8(screens[i].title), std::nullopt, screenHelp(screens[i].mode), selectionValue(active)});
        button->setFont(TavrixTypography::font(12, active ? QFont::DemiBold : QFont::Normal));
        // The background and text colours are fixed in the style text, so restyle() has to come
        // through here after a theme change.
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 7px 14px; border: none; border-radius: 6px; "
                                             "background: %1; color: %2; }")
                                  .arg(active ? Palette::layerBackground().name() : QStringLiteral("transparent"),
                                       (active ? Palette::actionPrimary() : Palette::textSecondary()).name()));
    }
}

void StudioTopBarView::syncMenu() {
    if (!navigation_) return;
    const auto current = navigation_->activeLayoutPreset();
    for (std::size_t i = 0; i < presetActions_.size(); ++i) {
        // presetActions_ was filled in the order of allCases, so the same index gives the action's
        // preset.
        const auto preset = CognitiveLayoutPresets::allCases[i];
        const bool active = preset == current;
        auto* action = presetActions_[i];
        // The active arrangement shows a check mark in place of its own icon; the others get
        // theirs back, which clears the mark from the previous choice.
        const QString symbol =
            active ? QStringLiteral("checkmark") : StudioViewKit::text(CognitiveLayoutPresets::icon(preset));
        // Drawn in the theme's text colour, so the symbols show on a dark menu too.
        action->setIcon(QIcon(TavrixIcons::tinted(symbol, Palette::textPrimary(), 32)));
        // Records the symbol now shown, which changes with the selection.
        action->setProperty(TavrixIcons::symbolProperty, symbol);
        applyStudioAccessibility(action, {action->objectName(),
                                          StudioViewKit::text(CognitiveLayoutPresets::displayName(preset)),
                                          std::nullopt, std::nullopt, selectionValue(active)});
    }
    // The navigation's flags win over whatever a click did to the checks, including when a panel
    // was switched from outside this menu.
    railToggle_->setChecked(navigation_->isRailVisible());
    inspectorToggle_->setChecked(navigation_->isInspectorVisible());
    focusAction_->setText(QString::fromUtf8(navigation_->isZenMode() ? leaveFocusTitle : enterFocusTitle));
}

// Rebuilds what holds a fixed colour: style texts and tinted icons do not change by themselves
// when the theme does.
void StudioTopBarView::restyle() {
    // Yields a declaration such as "color: #1a2b3c;", used alone for labels and inserted at %1 in
    // the button styles. QColor::name() leaves out the alpha channel, so a translucent colour
    // would become opaque.
    const auto color = [](QColor c) { return QStringLiteral("color: %1;").arg(c.name()); };
    mark_->findChild<QLabel*>(QStringLiteral("tavrix.studio.mark.glyph"))
        ->setStyleSheet(color(Palette::actionPrimary()));
    mark_->findChild<QLabel*>(QStringLiteral("tavrix.studio.mark.name"))->setStyleSheet(color(Palette::textPrimary()));
    viewButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px 6px; %1 } "
                                              "QToolButton::menu-indicator { image: none; width: 0; }")
                                   .arg(color(Palette::textPrimary())));
    // These two share a style and have a symbol stored by plainButton(); the screen buttons get
    // their own style in syncScreens().
    for (auto* button : {aiConnection_, settings_}) {
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 4px 6px; %1 }").arg(color(Palette::textPrimary())));
        // The symbol in the text's colour, so it reads on a dark bar too.
        button->setIcon(QIcon(
            TavrixIcons::tinted(button->property(TavrixIcons::symbolProperty).toString(), Palette::textPrimary(), 32)));
    }
    // Both write theme colours into the buttons and menu icons, so they belong to a restyle even
    // when the navigation has not changed.
    syncScreens();
    syncMenu();
    update();
}

void StudioTopBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::paper());
    // Covers the last row of pixels inside the bar, so the line adds nothing to its height: in a
    // bar 48 pixels high, y is 47.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Palette::borderSubtle());
}

} // namespace tavrix
