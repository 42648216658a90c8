/*
 * Builds a fixed-width palette with a search field, AI route chips, a scrolling command list and a
 * footer, and turns typing and clicks into calls on the store, its navigation or the settings hub.
 * Return in the field runs a keyword test that picks a screen, an update check or sending the text
 * as a prompt, while each command row runs its own closure. Both paths close the palette through
 * one shared step. The chosen route lives in the store's conversations, and the chips are redrawn
 * from it. Styling is reapplied on a theme change.
 */
#include "app/studio/frame/TavrixQuickCommandPaletteView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
using Typography = TavrixTypography::Design;

// `text` is what the chip shows and `label` is its accessible name. They differ only for the
// automatic route, whose label asks the person to choose an AI.
struct RouteChip {
    StudioModelRoute route;
    const char* text;
    const char* label;
};
// The order is shared with chips_: the constructor fills chips_ by walking this table, and
// syncChips reads routeChips[i].label for chips_[i]. Adding chips in any other way would give them
// the wrong accessible names.
constexpr RouteChip routeChips[] = {
    {StudioModelRoute::autoRoute, "Auto-Router", "실행할 AI를 선택하세요"},
    {StudioModelRoute::gemini, "Gemini CLI", "Gemini CLI"},
    {StudioModelRoute::claude, "Claude Code", "Claude Code"},
    {StudioModelRoute::codex, "Codex CLI", "Codex CLI"},
    {StudioModelRoute::localQwen, "로컬 모델", "로컬 모델"},
};

// NativeText spells the keys the platform's way, so Ctrl+2 reads "Ctrl+2" on Windows and uses the
// command symbol on macOS. The result is only display text; no key is bound here.
QString shortcut(QKeyCombination keys) { return QKeySequence(keys).toString(QKeySequence::NativeText); }

// HexArgb keeps the alpha of both colours, which plain name() would drop. The two colours fill %1
// and %2 together, then each later arg() takes the lowest marker left: padV 2 and padH 6 give
// "padding: 2px 6px".
QString badgeStyle(qreal padV, qreal padH, const QColor& text, const QColor& background) {
    return QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: %3px %4px; }")
        .arg(text.name(QColor::HexArgb), background.name(QColor::HexArgb))
        .arg(padV)
        .arg(padH);
}

using StudioSystemColor::token;

QWidget* quickCommandPaletteViewDivider(QWidget* parent) {
    auto* line = new StudioViewKit::Panel(Palette::borderSubtle, 1, nullptr, 0, 0, parent);
    line->setFixedHeight(1);
    return line;
}

} // namespace

// Bands are added from top to bottom, and restyle() runs last because it and syncChips() look up
// children created here. store_ is tested before later uses, but settings_ is not, so the settings
// hub has to outlive the palette.
TavrixQuickCommandPaletteView::TavrixQuickCommandPaletteView(TavrixStudioStore& store,
                                                             TavrixSettingsHubManager& settings,
                                                             std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), store_(&store), settings_(settings), dismiss_(std::move(dismiss)) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QString::fromUtf8(accessibleLabel)});
    setFixedWidth(paletteWidth);
    auto* column = new QVBoxLayout(this);
    // The outline stays clear of the bands.
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);

    // Search bar.
    auto* search = new StudioViewKit::Panel(Palette::paper, 1, nullptr, 0, 0, this);
    auto* searchRow = new QHBoxLayout(search);
    searchRow->setContentsMargins(16, 14, 16, 14);
    searchRow->setSpacing(10);
    auto* glass = new StudioSymbolLabel(QStringLiteral("magnifyingglass"), 16, token(Palette::actionPrimary), search);
    searchRow->addWidget(glass);
    input_ = new QLineEdit(search);
    input_->setFrame(false);
    input_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    input_->setPlaceholderText(QStringLiteral("이동할 화면이나 보낼 질문을 입력하세요"));
    input_->setFont(TavrixTypography::font(14, QFont::Medium));
    applyStudioAccessibility(input_,
                             {QString::fromLatin1(inputIdentifier), QStringLiteral("이동할 화면 또는 보낼 질문"),
                              QStringLiteral("명령을 입력하거나 질문을 입력한 뒤 Return 키를 누르세요.")});
    connect(input_, &QLineEdit::returnPressed, this, &TavrixQuickCommandPaletteView::executeCommandOrPrompt);
    searchRow->addWidget(input_, 1);
    clear_ = new StudioPlainButton(search);
    clear_->row()->addWidget(new StudioSymbolLabel(QStringLiteral("xmark.circle.fill"), 14, token(Palette::textMuted)));
    applyStudioAccessibility(clear_, {QString::fromLatin1(clearIdentifier), QStringLiteral("입력 지우기"),
                                      QStringLiteral("현재 입력한 명령 또는 프롬프트를 지웁니다.")});
    // Without focus of its own, the button leaves the cursor in the field when clicked, so typing
    // can go on at once.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setVisible(false);
    // Clearing emits textChanged with an empty string, and the connection below then hides the
    // button again.
    connect(clear_, &QAbstractButton::clicked, input_, &QLineEdit::clear);
    connect(input_, &QLineEdit::textChanged, clear_,
            [this](const QString& text) { clear_->setVisible(!text.isEmpty()); });
    searchRow->addWidget(clear_);
    auto* escape = new QLabel(QStringLiteral("ESC"), search);
    escape->setObjectName(QStringLiteral("tavrix.command-palette.escape"));
    escape->setFont(TavrixTypography::font(9, QFont::Bold, Typography::monospaced));
    searchRow->addWidget(escape);
    column->addWidget(search);
    column->addWidget(quickCommandPaletteViewDivider(this));

    // Route row.
    auto* routes = new StudioViewKit::Panel(Palette::layerBackground, 0.5, nullptr, 0, 0, this);
    auto* routeRow = new QHBoxLayout(routes);
    routeRow->setContentsMargins(16, 8, 16, 8);
    routeRow->setSpacing(6);
    auto* routeTitle = new QLabel(QStringLiteral("실행할 AI"), routes);
    routeTitle->setObjectName(QStringLiteral("tavrix.command-palette.route-title"));
    routeTitle->setFont(TavrixTypography::font(11, QFont::Bold));
    routeRow->addWidget(routeTitle);
    for (const auto& entry : routeChips) {
        auto* chip = new StudioPlainButton(routes);
        chip->setText(QString::fromUtf8(entry.text));
        chip->row()->setContentsMargins(8, 4, 8, 4);
        chip->row()->setSpacing(4);
        chip->row()->addWidget(new StudioSymbolLabel(QStringLiteral("checkmark"), 9, token(Palette::actionPrimary)));
        auto* chipText = new QLabel(QString::fromUtf8(entry.text));
        chipText->setObjectName(QStringLiteral("text"));
        chip->row()->addWidget(chipText);
        const auto route = entry.route;
        // syncChips() made the chip checkable, so a click has already flipped its checked state by
        // the time this runs. The sync afterwards restores it from the store, which also keeps the
        // active chip checked when it is clicked again.
        connect(chip, &QAbstractButton::clicked, this, [this, route] {
            // The store may refuse and put the previous route back; the chips follow it.
            if (store_) store_->conversations().setActiveModel(route);
            syncChips();
        });
        routeRow->addWidget(chip);
        chips_.emplace_back(route, chip);
    }
    routeRow->addStretch(1);
    column->addWidget(routes);
    column->addWidget(quickCommandPaletteViewDivider(this));

    // Command list.
    commandList_ = new QScrollArea(this);
    commandList_->setObjectName(QStringLiteral("tavrix.command-palette.commands"));
    commandList_->setFrameShape(QFrame::NoFrame);
    // The rows follow the viewport's width, so no horizontal bar is needed; a list taller than the
    // maximum height scrolls vertically.
    commandList_->setWidgetResizable(true);
    commandList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    commandList_->setMaximumHeight(commandListMaximumHeight);
    auto* list = new QWidget(commandList_);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(4);
    // The vector from commands() lives until the loop ends. Each connection keeps its own copy of
    // the action, so the rows go on working after the vector is gone.
    for (auto& item : commands()) {
        auto* row = new StudioPlainButton(list);
        row->setText(item.title);
        row->row()->setContentsMargins(12, 8, 12, 8);
        row->row()->setSpacing(10);
        auto* icon = new StudioSymbolLabel(item.icon, 13, token(Palette::actionPrimary));
        // A fixed icon column lines up the titles even where the symbols differ in width.
        icon->setFixedWidth(20);
        row->row()->addWidget(icon);
        auto* title = new QLabel(item.title);
        // restyle() finds this label and the badge by object name and uses them without a null
        // test, so the names must change in both places together.
        title->setObjectName(QStringLiteral("title"));
        title->setFont(TavrixTypography::font(12.5, QFont::Medium));
        row->row()->addWidget(title);
        row->row()->addStretch(1);
        auto* badge = new QLabel(item.shortcut);
        badge->setObjectName(QStringLiteral("badge"));
        badge->setFont(TavrixTypography::font(10, QFont::Bold, Typography::monospaced));
        row->row()->addWidget(badge);
        row->setLook({token(Palette::paper), {}, 1, 6});
        // The identifier is the prefix plus the row's word, such as "orient", so the words have to
        // stay distinct and renaming one changes the row's identifier.
        applyStudioAccessibility(row, {QString::fromLatin1(commandIdentifierPrefix) + item.word, item.title,
                                       QStringLiteral("이 명령을 실행하고 명령 팔레트를 닫습니다."), std::nullopt,
                                       QStringLiteral("단축키 ") + item.shortcut});
        connect(row, &QAbstractButton::clicked, this, item.action);
        rows->addWidget(row);
        commandRows_.push_back(row);
    }
    commandList_->setWidget(list);
    // This must follow setWidget(), which turns the widget's background filling on. With it off
    // again, the viewport colour set in restyle() shows between the rows.
    list->setAutoFillBackground(false);
    column->addWidget(commandList_);
    column->addWidget(quickCommandPaletteViewDivider(this));

    // Footer.
    auto* footer = new StudioViewKit::Panel(Palette::paper, 1, nullptr, 0, 0, this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 10, 16, 10);
    auto* note = new QLabel(QStringLiteral("질문을 입력하고 Return을 누르면 선택한 AI로 바로 보냅니다."), footer);
    note->setObjectName(QStringLiteral("tavrix.command-palette.note"));
    note->setFont(TavrixTypography::font(11, QFont::Normal, Typography::monospaced));
    footerRow->addWidget(note);
    footerRow->addStretch(1);
    close_ = new QPushButton(QStringLiteral("닫기"), footer);
    // In a QDialog push buttons are auto-default, and the Return that submits the field could
    // press this one as well.
    close_->setAutoDefault(false);
    close_->setFont(TavrixTypography::font(13, QFont::DemiBold));
    close_->setCursor(Qt::PointingHandCursor);
    applyStudioAccessibility(close_, {QString::fromLatin1(closeIdentifier), QStringLiteral("닫기"),
                                      QStringLiteral("빠른 명령을 닫습니다.")});
    connect(close_, &QPushButton::clicked, this, &TavrixQuickCommandPaletteView::closePalette);
    footerRow->addWidget(close_);
    column->addWidget(footer);

    // The route can also change outside the palette, so the chips listen to the conversations and
    // not just to their own clicks.
    connect(&store.conversations(), &StudioConversations::activeModelChanged, this,
            &TavrixQuickCommandPaletteView::syncChips);
    // The theme is written after its announcement: read the tokens one turn later.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            &TavrixQuickCommandPaletteView::restyle, Qt::QueuedConnection);
    restyle();
}

// Each entry gives icon, title, badge text, identifier word and action, in that order. The badge
// is plain text: the update row shows a word there instead of keys.
std::vector<TavrixQuickCommandPaletteView::CommandRowItem> TavrixQuickCommandPaletteView::commands() {
    // Makes the action for a screen row. The inner closure copies `this` and the mode, so it stays
    // valid after this local helper is gone.
    const auto screen = [this](StudioViewMode mode) {
        return [this, mode] {
            if (store_) store_->navigation().navigate(mode);
            closePalette();
        };
    };
    return {
        {QStringLiteral("safari"), QStringLiteral("나침반"), shortcut(Qt::CTRL | Qt::Key_2), QStringLiteral("orient"),
         screen(StudioViewMode::orient)},
        {QStringLiteral("bubble.left.and.bubble.right.fill"), QStringLiteral("대화"), shortcut(Qt::CTRL | Qt::Key_1),
         QStringLiteral("dispatch"), screen(StudioViewMode::dispatch)},
        {QStringLiteral("flowchart.fill"), QStringLiteral("지도"), shortcut(Qt::CTRL | Qt::Key_3),
         QStringLiteral("pipeline"), screen(StudioViewMode::pipeline)},
        {QStringLiteral("books.vertical.fill"), QStringLiteral("보관함"), shortcut(Qt::CTRL | Qt::Key_4),
         QStringLiteral("knowledge"), screen(StudioViewMode::knowledge)},
        // With the palette showing, the store closes it and completes the switch a turn later.
        {QStringLiteral("gearshape.fill"), QStringLiteral("설정"), shortcut(Qt::CTRL | Qt::Key_Comma),
         QStringLiteral("settings"), screen(StudioViewMode::settings)},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("업데이트 확인"), QStringLiteral("Update"),
         QStringLiteral("update"),
         [this] {
             // The palette is closed before the check starts, so it is already dismissed when the
             // check shows a result. `this` is still used after closing, so the dismiss callback
             // must not delete the palette synchronously.
             closePalette();
             checkForUpdates();
         }},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("새 대화 시작"), shortcut(Qt::CTRL | Qt::Key_N),
         QStringLiteral("new-conversation"),
         [this] {
             // The chat is cleared before the switch, so the conversation screen is asked for with
             // the new conversation already started. Closing sits outside the test and happens
             // even without a store.
             if (store_) {
                 store_->clearChat();
                 store_->navigation().navigate(StudioViewMode::dispatch);
             }
             closePalette();
         }},
    };
}

// Returns null for a route that has no chip.
StudioPlainButton* TavrixQuickCommandPaletteView::chip(StudioModelRoute route) const {
    for (const auto& [chipRoute, button] : chips_)
        if (chipRoute == route) return button;
    return nullptr;
}

// The single way out for rows, Escape, the close button and typed commands. The navigation's flag
// goes down before the owner is told, so the callback already sees the palette as hidden; an empty
// callback is skipped, since calling one would throw.
void TavrixQuickCommandPaletteView::closePalette() {
    if (store_) store_->navigation().setQuickCommandPaletteVisible(false);
    if (dismiss_) dismiss_();
}

void TavrixQuickCommandPaletteView::checkForUpdates() { settings_.checkForUpdates(); }

// Switches the screen without closing the palette, which leaves each caller to choose the order of
// the two steps.
void TavrixQuickCommandPaletteView::goTo(StudioViewMode mode) {
    if (store_) store_->navigation().navigate(mode);
}

// Blank input does nothing and leaves the palette open. Otherwise the branch order decides: "설정
// 업데이트" holds two keywords but opens settings, because that test comes first. A keyword anywhere
// in a longer question also counts, so such a question is treated as a command and is not sent as
// a prompt.
void TavrixQuickCommandPaletteView::executeCommandOrPrompt() {
    const QString text = input_->text().trimmed();
    if (text.isEmpty()) return;
    // Plain substring tests, first match wins; the typed text stays (the next palette starts empty).
    const auto has = [&text](const char* word) { return text.contains(QString::fromUtf8(word)); };
    if (has("설정")) {
        // Unlike the other screen branches this closes first, so settings are requested with the
        // palette already hidden and the switch need not wait for the store to close it.
        closePalette();
        goTo(StudioViewMode::settings);
    } else if (has("캔버스") || has("파이프라인")) {
        goTo(StudioViewMode::pipeline);
        closePalette();
    } else if (has("원장") || has("불변식")) {
        goTo(StudioViewMode::knowledge);
        closePalette();
    } else if (has("업데이트")) {
        closePalette();
        checkForUpdates();
    } else {
        // What becomes of the prompt (approval, refusal, a run) is the store's.
        goTo(StudioViewMode::dispatch);
        closePalette();
        // `text` is a trimmed copy taken at the start, so closing the palette cannot change what
        // is sent. toStdString() encodes it as UTF-8.
        if (store_) store_->submitPrompt(text.toStdString());
    }
}

// Redraws every chip from the store's active route, so it can be called at any time and repeated
// freely. If the active route has no chip, none is lit.
void TavrixQuickCommandPaletteView::syncChips() {
    if (!store_) return;
    const auto active = store_->conversations().activeModel();
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        auto* chip = chips_[i].second;
        const bool selected = chips_[i].first == active;
        chip->setLook({selected ? token(Palette::actionPrimary, 0.15) : token(Palette::layerBackground), {}, 1, 6});
        // The lookup has no name, so it relies on the check mark being the chip's only symbol; a
        // second symbol would need a name to tell them apart.
        auto* check = chip->findChild<StudioSymbolLabel*>();
        check->setVisible(selected);
        check->retint();
        auto* text = chip->findChild<QLabel*>(QStringLiteral("text"));
        text->setFont(TavrixTypography::font(11, selected ? QFont::Bold : QFont::Medium));
        setStudioTextColor(text, selected ? Palette::actionPrimary() : Palette::textSecondary());
        applyStudioAccessibility(
            chip, {QString::fromLatin1(routeIdentifierPrefix) + StudioViewKit::text(Studio::rawValue(chips_[i].first)),
                   QString::fromUtf8(routeChips[i].label), QStringLiteral("질문을 보낼 AI를 선택합니다."), std::nullopt,
                   selectionValue(selected)});
        // setChecked() is ignored on a button that is not checkable, so this comes first. Setting
        // the state emits toggled but not clicked, so it does not run the handler that changes the
        // route.
        chip->setCheckable(true);
        chip->setChecked(selected);
    }
}

// Style sheets hold colours as finished text, so they have to be rebuilt from the current palette
// whenever the theme changes. The constructor uses the same path for the first styling.
void TavrixQuickCommandPaletteView::restyle() {
    setStudioTextColor(this, Palette::textPrimary());
    setStudioTextColor(input_, Palette::textPrimary());
    if (auto* escape = findChild<QLabel*>(QStringLiteral("tavrix.command-palette.escape")))
        escape->setStyleSheet(badgeStyle(2, 5, Palette::textMuted(), Palette::layerBackground()));
    if (auto* title = findChild<QLabel*>(QStringLiteral("tavrix.command-palette.route-title")))
        setStudioTextColor(title, Palette::textSecondary());
    if (auto* note = findChild<QLabel*>(QStringLiteral("tavrix.command-palette.note")))
        setStudioTextColor(note, Palette::textMuted());
    for (auto* row : commandRows_) {
        setStudioTextColor(row->findChild<QLabel*>(QStringLiteral("title")), Palette::textPrimary());
        row->findChild<QLabel*>(QStringLiteral("badge"))
            ->setStyleSheet(badgeStyle(2, 6, Palette::textSecondary(), Palette::layerBackground()));
        for (auto* symbol : row->findChildren<StudioSymbolLabel*>())
            symbol->retint();
    }
    // Searches the whole tree, which also reaches the symbols outside the command rows, such as
    // the magnifying glass and the clear button.
    for (auto* symbol : findChildren<StudioSymbolLabel*>())
        symbol->retint();
    close_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 8px; padding: 9px 16px; }")
            .arg(Palette::textPrimary().name(), Palette::panelBackground().name(), Palette::borderStrong().name()));
    commandList_->viewport()->setStyleSheet(QStringLiteral("background: %1;").arg(Palette::paper().name()));
    // Chip colours depend on the selection as well as the theme, so they are left to syncChips().
    syncChips();
    // The background and outline are painted by paintEvent(), not by a style sheet, and need a
    // repaint to take the new colours.
    update();
}

// Runs on every show, not just the first. This focus reason does not select the field's text, as
// arriving by Tab would.
void TavrixQuickCommandPaletteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Typing starts in the field at once.
    input_->setFocus(Qt::OtherFocusReason);
}

// The line edit ignores Escape, so the key reaches this handler even while the field has focus.
// Accepting it keeps a surrounding sheet or window from acting on the same key press; other keys
// go to the base class.
void TavrixQuickCommandPaletteView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        closePalette();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The mask depends on the current size, so it is rebuilt on each resize. It also cuts the child
// panels, which would otherwise paint square corners over the rounded outline.
void TavrixQuickCommandPaletteView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The content is clipped to the rounded shape (inside its sheet; a window keeps its frame).
    if (isWindow()) return;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void TavrixQuickCommandPaletteView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset of 0.75 is half the 1.5 pen width, so the outer edge of the stroke lands exactly
    // on the widget's edge and is not cut off.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    // The fill goes first so that the outline, centred on the same path, is drawn whole on top of
    // it.
    painter.fillPath(shape, Palette::paper());
    painter.setPen(QPen(Palette::borderSubtle(), 1.5));
    painter.drawPath(shape);
}

} // namespace tavrix
