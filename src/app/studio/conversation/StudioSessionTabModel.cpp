/*
 * Turns the saved conversations into tab rows, paints them and reports what the person asks for.
 * The model holds a flat copy of id, title and two flags for each conversation; the delegate
 * measures and draws a tab from those roles, and the view turns mouse, keyboard and menu input
 * into select and close signals carrying the conversation's id. The view changes no row itself: a
 * request leaves as a signal, and the result comes back through setSessions. Measuring, painting
 * and hit testing share the same constants and helpers, so a change to the tab's geometry has to
 * keep them in agreement.
 */
#include "app/studio/conversation/StudioSessionTabModel.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>

namespace tavrix {

namespace {

// These sizes are used by sizeHint, paint and closeRect together; a new element in the tab needs
// its width added in sizeHint as well as its place in paint.
constexpr int sessionTabModelHorizontalPadding = 10;
constexpr int gap = 6;
constexpr int dotSize = 6;
constexpr int closeSize = 14;
constexpr int tabHeight = 28;

// The active title is bold and so usually wider, which is why a change of selection can also
// change a tab's width.
QFont titleFont(bool active) { return TavrixTypography::font(11, active ? QFont::Bold : QFont::Medium); }
QFont closeFont() { return TavrixTypography::font(8, QFont::Bold); }

// Replaces the colour's alpha rather than multiplying it; the argument is a copy, so the palette's
// colour stays as it was.
QColor sessionTabModelFaded(QColor colour, qreal opacity) {
    colour.setAlphaF(opacity);
    return colour;
}

// sizeHint and paint both cut the title here with the same font, so the text that is drawn is the
// text that was measured.
QString elidedTitle(const QString& title, bool active) {
    return QFontMetrics(titleFont(active))
        .elidedText(title, Qt::ElideRight, StudioSessionTabDelegate::maximumTitleWidth);
}

} // namespace

// --- model ------------------------------------------------------------------------------------

StudioSessionTabModel::StudioSessionTabModel(QString identifierPrefix, QObject* parent)
    : QAbstractListModel(parent), identifierPrefix_(std::move(identifierPrefix)) {}

// Builds the new rows first and compares them with the old ones to choose between a reset and
// single-row updates. With no active id, no tab is marked active.
void StudioSessionTabModel::setSessions(const std::vector<NativeStudioConversation>& sessions,
                                        const std::optional<std::string>& active) {
    std::vector<StudioSessionTab> tabs;
    tabs.reserve(sessions.size());
    for (const auto& session : sessions)
        tabs.push_back({session.id, session.title, active && *active == session.id, sessions.size() >= 2});
    // The size test comes first because std::equal with three iterators needs the second range to
    // be at least as long as the first. Ids are compared in order, so a mere reordering also
    // counts as different rows.
    const bool sameRows = tabs.size() == tabs_.size() &&
                          std::equal(tabs.begin(), tabs.end(), tabs_.begin(),
                                     [](const auto& one, const auto& other) { return one.id == other.id; });
    if (!sameRows) {
        // A reset invalidates persistent indexes and the view's current index, so it is kept for a
        // changed set or order of rows.
        beginResetModel();
        tabs_ = std::move(tabs);
        endResetModel();
        return;
    }
    // Here the count is unchanged, so the close flags are too, and only titles or the active flag
    // can differ. With rows A, B, C and the selection moving from A to B, rows 0 and 1 are
    // announced and C is skipped.
    for (std::size_t row = 0; row < tabs.size(); ++row) {
        if (tabs[row] == tabs_[row]) continue;
        tabs_[row] = std::move(tabs[row]);
        const auto changed = index(static_cast<int>(row), 0);
        Q_EMIT dataChanged(changed, changed);
    }
}

// Gives the first row with that id, or nullopt when there is none.
std::optional<int> StudioSessionTabModel::rowOf(const std::string& sessionID) const {
    const auto found =
        std::find_if(tabs_.begin(), tabs_.end(), [&](const StudioSessionTab& tab) { return tab.id == sessionID; });
    if (found == tabs_.end()) return std::nullopt;
    return static_cast<int>(found - tabs_.begin());
}

int StudioSessionTabModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a question about a tab's children; a flat list has none.
    return parent.isValid() ? 0 : static_cast<int>(tabs_.size());
}

QVariant StudioSessionTabModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, out-of-range and foreign indexes, so the vector access below stays within
    // bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& tab = tabs_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(tab.title);
    case Qt::AccessibleDescriptionRole:
        return selectionValue(tab.isActive);
    case identifierRole:
        return identifierPrefix_ + QString::fromStdString(tab.id);
    case sessionIDRole:
        return QString::fromStdString(tab.id);
    case isActiveRole:
        return tab.isActive;
    case closableRole:
        return tab.closable;
    default:
        return {};
    }
}

QHash<int, QByteArray> StudioSessionTabModel::roleNames() const {
    // Starts from the base names so that the standard roles keep theirs.
    auto names = QAbstractListModel::roleNames();
    names.insert(identifierRole, "identifier");
    names.insert(sessionIDRole, "sessionID");
    names.insert(isActiveRole, "isActive");
    names.insert(closableRole, "closable");
    return names;
}

// --- delegate ---------------------------------------------------------------------------------

StudioSessionTabDelegate::StudioSessionTabDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// QRect::right() is left + width - 1, hence the + 1. For a tab at (0, 0) of 100 by 28 the mark
// starts at x = 99 - 10 - 14 + 1 = 76 and y = 7, leaving 10 pixels free on its right.
QRect StudioSessionTabDelegate::closeRect(const QRect& tab) {
    return {tab.right() - sessionTabModelHorizontalPadding - closeSize + 1, tab.top() + (tab.height() - closeSize) / 2,
            closeSize, closeSize};
}

// Adds up the parts from left to right: 10 + 6 + 6 + title + 10, and 6 + 14 more with a close
// mark. A 100-pixel title gives 132 without the mark and 152 with it.
QSize StudioSessionTabDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const bool active = index.data(StudioSessionTabModel::isActiveRole).toBool();
    const int title = QFontMetrics(titleFont(active)).horizontalAdvance(elidedTitle(index.data().toString(), active));
    int width = sessionTabModelHorizontalPadding + dotSize + gap + title + sessionTabModelHorizontalPadding;
    if (index.data(StudioSessionTabModel::closableRole).toBool()) width += gap + closeSize;
    return {width, tabHeight};
}

void StudioSessionTabDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    namespace Palette = TavrixDesign::Palette;
    const bool active = index.data(StudioSessionTabModel::isActiveRole).toBool();
    const bool closable = index.data(StudioSessionTabModel::closableRole).toBool();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it sharp
    // under antialiasing and inside the tab's rectangle.
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(box, 6, 6);
    if (active)
        painter->fillPath(outline, Palette::layerBackground());
    else if (option.state & QStyle::State_MouseOver)
        painter->fillPath(outline, sessionTabModelFaded(Palette::layerBackground(), 0.5));
    // Keyboard focus wins over the active state for the outline, so the current tab can be told
    // apart from the lit one.
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    painter->setPen(QPen(focused ? Palette::actionPrimary()
                                 : (active ? sessionTabModelFaded(Palette::actionPrimary(), 0.4)
                                           : sessionTabModelFaded(Palette::borderSubtle(), 0.5)),
                         focused ? 1.5 : 1.0));
    painter->drawPath(outline);

    int left = option.rect.left() + sessionTabModelHorizontalPadding;
    const int middle = option.rect.top() + option.rect.height() / 2;
    painter->setPen(Qt::NoPen);
    painter->setBrush(active ? Palette::actionPrimary() : sessionTabModelFaded(Palette::textMuted(), 0.4));
    painter->drawEllipse(QRectF(left, middle - dotSize / 2.0, dotSize, dotSize));
    left += dotSize + gap;

    const QString title = elidedTitle(index.data().toString(), active);
    // The title ends a gap before the close mark, or at the padding when there is none. In the
    // 152-pixel tab the mark starts at 128, so the title runs from 22 to 122.
    const int right =
        closable ? closeRect(option.rect).left() - gap : option.rect.right() - sessionTabModelHorizontalPadding;
    painter->setFont(titleFont(active));
    painter->setPen(active ? Palette::textPrimary() : Palette::textSecondary());
    // std::max keeps the width from going negative when the rectangle is narrower than the tab's
    // fixed parts.
    painter->drawText(QRect(left, option.rect.top(), std::max(0, right - left + 1), option.rect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, title);
    if (closable) {
        painter->setFont(closeFont());
        painter->setPen(Palette::textMuted());
        painter->drawText(closeRect(option.rect), Qt::AlignCenter, QStringLiteral("✕"));
    }
    painter->restore();
}

// Views pass mouse events to the delegate even with edit triggers switched off, so the mark needs
// no widget of its own.
bool StudioSessionTabDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    // A release on the close mark closes the tab instead of selecting it.
    if (event->type() == QEvent::MouseButtonRelease && index.data(StudioSessionTabModel::closableRole).toBool()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // option.rect is the tab's rectangle in the viewport, as in paint, so the clickable area
        // is the square where the mark is drawn.
        if (mouse->button() == Qt::LeftButton && closeRect(option.rect).contains(mouse->position().toPoint())) {
            Q_EMIT closeRequested(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// --- list -------------------------------------------------------------------------------------

StudioSessionTabView::StudioSessionTabView(StudioSessionTabModel* model, QWidget* parent)
    : QListView(parent), model_(model) {
    setModel(model);
    auto* delegate = new StudioSessionTabDelegate(this);
    setItemDelegate(delegate);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setSpacing(3);
    // The lit tab comes from the model's active flag, not from the view's selection. The view
    // still keeps a current index, which the keyboard handling relies on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("대화 세션"));
    // One gesture can emit both clicked and activated; requestSelect drops the second if the first
    // has already made the tab active.
    connect(this, &QListView::clicked, this, &StudioSessionTabView::requestSelect);
    connect(this, &QListView::activated, this, &StudioSessionTabView::requestSelect);
    connect(delegate, &StudioSessionTabDelegate::closeRequested, this, &StudioSessionTabView::requestClose);
}

void StudioSessionTabView::revealActive() {
    const auto& tabs = model_->tabs();
    const auto active =
        std::find_if(tabs.begin(), tabs.end(), [](const StudioSessionTab& tab) { return tab.isActive; });
    if (active == tabs.end()) return;
    const auto index = model_->index(static_cast<int>(active - tabs.begin()), 0);
    // Lay the tabs out and size the scroll range now rather than on a later turn, so the scroll
    // lands where they are (a tab that became the selected one is drawn bold, a little wider).
    doItemsLayout();
    updateGeometries();
    // Wholly in view with a little room beside it, the tab's spacing included.
    constexpr int margin = 12;
    // visualRect is relative to the viewport and already includes the scroll position, so the
    // corrections below are added to the bar's present value. setValue clamps to the bar's range,
    // which is why the range had to be brought up to date first.
    const QRect tab = visualRect(index);
    auto* bar = horizontalScrollBar();
    if (tab.right() + margin >= viewport()->width()) {
        // With a viewport of 300 and a tab ending at 320 the bar moves by 320 + 12 - 300 + 1 = 33;
        // the tab then ends at 287 with 12 pixels free beside it.
        bar->setValue(bar->value() + tab.right() + margin - viewport()->width() + 1);
    } else if (tab.left() - margin < 0) {
        // A tab starting at -20 moves the bar by -32 and ends up starting at 12, unless the bar
        // reaches its minimum first.
        bar->setValue(bar->value() + tab.left() - margin);
    }
}

// Clicks, activation, Space and the menu all end here. An invalid index, as when there is no
// current tab, and the tab that is already active are ignored.
void StudioSessionTabView::requestSelect(const QModelIndex& index) {
    if (!index.isValid() || index.data(StudioSessionTabModel::isActiveRole).toBool()) return;
    Q_EMIT selectRequested(index.data(StudioSessionTabModel::sessionIDRole).toString().toStdString());
}

// Checks the close flag again because Delete can arrive for a tab without a close mark; the last
// remaining conversation therefore cannot be closed from here.
void StudioSessionTabView::requestClose(const QModelIndex& index) {
    if (!index.isValid() || !index.data(StudioSessionTabModel::closableRole).toBool()) return;
    Q_EMIT closeRequested(index.data(StudioSessionTabModel::sessionIDRole).toString().toStdString());
}

// Space and Delete are consumed even when the request is ignored. Return and Enter go to the base
// class, which reports them through activated.
void StudioSessionTabView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
        requestSelect(currentIndex());
        return;
    case Qt::Key_Delete:
        requestClose(currentIndex());
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void StudioSessionTabView::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse request refers to the tab under the pointer, which need not be the current one; a
    // request from the keyboard has no such tab and uses the current index.
    const auto index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid()) return;
    QMenu menu(this);
    auto* open = menu.addAction(QString::fromUtf8(openActionText));
    open->setEnabled(!index.data(StudioSessionTabModel::isActiveRole).toBool());
    auto* close = menu.addAction(QString::fromUtf8(closeActionText));
    close->setEnabled(index.data(StudioSessionTabModel::closableRole).toBool());
    // exec runs its own event loop, so the model may be reset while the menu is open. The
    // persistent index then becomes invalid, and the choice is dropped instead of hitting another
    // conversation.
    const QPersistentModelIndex target(index);
    auto* chosen = menu.exec(event->globalPos());
    if (!target.isValid()) return;
    // chosen is null when the menu is dismissed and matches neither action. Both requests read the
    // flags afresh, so a change made while the menu was open counts.
    if (chosen == open)
        requestSelect(target);
    else if (chosen == close)
        requestClose(target);
}

} // namespace tavrix
