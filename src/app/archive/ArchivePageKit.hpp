#pragma once
// The pieces the knowledge archive's list-and-detail pages share: plain-text labels in the
// type scale, the sidebar's top block (title with icon, count, refresh button), rounded cards,
// the green copy notice with its "닫기" button, the centred empty detail, and the copy to the
// clipboard (cleared first, then one plain text). Each identified control carries its
// identifier as objectName and accessible name.

#include "app/design/TavrixTypography.hpp"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tavrix::ArchivePageKit {

[[nodiscard]] QLabel* text(const QString& content, qreal size, QFont::Weight weight = QFont::Normal,
                           TavrixTypography::Design design = TavrixTypography::Design::regular);
// In the secondary colour.
[[nodiscard]] QLabel* secondary(QLabel* label);
// Selectable with the mouse, wrapping.
[[nodiscard]] QLabel* selectable(QLabel* label);
[[nodiscard]] QWidget* divider();
// `content` padded by `padding` on a palette role, corners rounded at `radius`, optionally with
// a 1-point outline in the text colour at 8 %.
[[nodiscard]] QWidget* card(QPalette::ColorRole role, int radius, int padding, QWidget* content, bool outlined = false);

// The page's two panes: `sidebar` on the left (320 points wide), and on the right the detail pane,
// whose layout (no margins, no spacing) is returned for the caller to fill.
[[nodiscard]] QVBoxLayout* masterDetail(QWidget* page, QWidget* sidebar);

// A list page's store signals and what the page does on each, connected on the page: new items
// (`items`), a new search text or chip (`filters`, both signals), a new selection (`selection`).
template <class Store>
struct StoreSignals {
    void (Store::*items)();
    void (Store::*search)();
    void (Store::*chip)();
    void (Store::*selection)();
};
struct PageUpdates {
    std::function<void()> items;
    std::function<void()> filters;
    std::function<void()> selection;
};
template <class Store>
void followStore(QObject* page, Store* store, StoreSignals<Store> signal, PageUpdates updates) {
    QObject::connect(store, signal.items, page, updates.items);
    QObject::connect(store, signal.search, page, updates.filters);
    QObject::connect(store, signal.chip, page, updates.filters);
    QObject::connect(store, signal.selection, page, updates.selection);
}

// The sidebar's column, no margins and no spacing: the head, a divider and the list go in it.
struct Sidebar {
    QWidget* widget = nullptr;
    QVBoxLayout* column = nullptr;
};
[[nodiscard]] Sidebar sidebar();

struct SidebarHead {
    QWidget* widget = nullptr;
    QVBoxLayout* column = nullptr; // the rows below the title row go here
    QLabel* count = nullptr;
};
// The window-coloured top block: the icon and title (bold 14 pt in `color`), the count and a
// refresh button showing only "arrow.clockwise" that calls `refresh`.
[[nodiscard]] SidebarHead sidebarHead(const QString& icon, const QString& title, const QColor& color,
                                      const QString& countIdentifier, const QString& refreshIdentifier,
                                      std::function<void()> refresh);

// A bold 11-point secondary caption over the rows the caller adds to `column`, 6 points apart.
struct CaptionedBox {
    QWidget* widget = nullptr;
    QVBoxLayout* column = nullptr;
};
[[nodiscard]] CaptionedBox captionedBox(const QString& caption);

// The detail pane of a selected item: `header`, the copy notice while there is one (its "닫기"
// calls `closeNotice`), then a scrolling body (scroll bar always shown) whose sections the caller
// adds to `sections`, 14 points apart inside a 16-point padding, ending them with a stretch.
struct DetailPage {
    QWidget* page = nullptr;
    QVBoxLayout* sections = nullptr;
};
[[nodiscard]] DetailPage detailPage(QWidget* header, const std::optional<QString>& notice,
                                    const QString& noticeIdentifier, std::function<void()> closeNotice);

// The green strip of a copy notice; "닫기" calls `close`.
[[nodiscard]] QWidget* noticeStrip(const QString& notice, const QString& identifier, std::function<void()> close);
// The icon at 36 pt over the message at 14 pt, both secondary, centred in the pane.
[[nodiscard]] QWidget* emptyDetail(const QString& icon, const QString& message, const QString& identifier);

// Clears the clipboard, then puts `content` on it as plain text.
void copyPlainText(const QString& content);

} // namespace tavrix::ArchivePageKit
