#pragma once
// Texts a view cuts: the check the least-size tests make beside the whole-button one.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace tavrix::test {

namespace cut_texts_detail {

// Runs the layout passes a change just before the check asked for (a worker's answer that landed
// in the last turn of the event loop posts them), so the check measures the layout that text
// gets, never the one before it. A pass can ask for its parent's, hence a few rounds.
inline void settleLayouts() {
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

inline std::string name(const QWidget* widget, const QString& text) {
    return (widget->objectName().isEmpty() ? text
                                           : widget->objectName() + QStringLiteral(" \"") + text + QStringLiteral("\""))
        .toStdString();
}

// Where `widget` is clipped by a container between it and `window`: the container's class and
// name, or nothing. Inside a scroll area the part beyond its viewport is reached by scrolling
// in each direction that scrolls (a bar that may show, or a bar-less strip that scrolls across),
// so only the directions that do not count.
inline QString clippedBy(const QWidget& window, const QWidget* widget) {
    QRect area = widget->rect();
    for (const QWidget* holder = widget; holder != &window && holder->parentWidget() != nullptr;
         holder = holder->parentWidget()) {
        const QWidget* parent = holder->parentWidget();
        area.translate(holder->pos());
        const QRect room = parent->rect();
        bool scrollsAcross = false;
        bool scrollsDown = false;
        if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
            scroll != nullptr && scroll->viewport() == parent) {
            // A strip with no bars that scrolls across (a row of chips) scrolls all the same.
            const bool strip = scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                               scroll->horizontalScrollBar()->maximum() > 0;
            scrollsAcross = strip || scroll->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            scrollsDown = scroll->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        }
        const bool across = scrollsAcross || (area.left() >= room.left() && area.right() <= room.right());
        const bool down = scrollsDown || (area.top() >= room.top() && area.bottom() <= room.bottom());
        if (!across || !down)
            return QString::fromLatin1(parent->metaObject()->className()) + QLatin1Char(' ') + parent->objectName() +
                   QStringLiteral(" (%1,%2 %3x%4 in %5x%6)")
                       .arg(area.x())
                       .arg(area.y())
                       .arg(area.width())
                       .arg(area.height())
                       .arg(room.width())
                       .arg(room.height());
        if (scrollsAcross) area.setLeft(room.left()), area.setRight(room.right());
        if (scrollsDown) area.setTop(room.top()), area.setBottom(room.bottom());
        area = area.intersected(room);
    }
    return {};
}

} // namespace cut_texts_detail

// The texts shown under `window` that do not fit where they are drawn: a one-line label whose
// text is wider than its contents; a wrapping label shorter than its wrapped text, or so narrow
// that one of its words is broken across lines; a push or tool button narrower than its text
// needs; a tab whose title is wider than its tab; and any of these labels and buttons that lies
// partly outside a container that clips it. Each entry names the text and the widths.
inline std::vector<std::string> cutTexts(const QWidget& window) {
    cut_texts_detail::settleLayouts();
    using cut_texts_detail::clippedBy;
    using cut_texts_detail::name;
    std::vector<std::string> cut;
    const auto clipped = [&](const QWidget* widget, const QString& text) {
        const QString by = clippedBy(window, widget);
        if (!by.isEmpty()) cut.push_back(name(widget, text) + " is clipped by " + by.toStdString());
    };
    for (const auto* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty() || label->size().isEmpty()) continue;
        if (label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            continue;
        const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
        if (label->wordWrap()) {
            int longest = 0;
            for (const QString& word :
                 label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                longest = std::max(longest, label->fontMetrics().horizontalAdvance(word));
            if (longest > room)
                cut.push_back(name(label, label->text()) + " breaks a word: it needs " + std::to_string(longest) +
                              " of " + std::to_string(room));
            else if (label->height() < label->heightForWidth(label->width()))
                cut.push_back(name(label, label->text()) + " is " + std::to_string(label->height()) + " tall of " +
                              std::to_string(label->heightForWidth(label->width())));
        } else {
            const int needed = label->fontMetrics().horizontalAdvance(label->text().split(QLatin1Char('\n')).first());
            if (needed > room)
                cut.push_back(name(label, label->text()) + " needs " + std::to_string(needed) + " of " +
                              std::to_string(room));
        }
        clipped(label, label->text());
    }
    for (const auto* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->text().isEmpty() || button->size().isEmpty()) continue;
        if (const auto* push = qobject_cast<const QPushButton*>(button);
            push != nullptr || qobject_cast<const QToolButton*>(button) != nullptr) {
            QString shown = button->text();
            shown.remove(QLatin1Char('&'));
            int needed = button->fontMetrics().horizontalAdvance(shown.split(QLatin1Char('\n')).first());
            if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
            // What the style leaves for the label inside the frame and padding.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = shown;
            option.icon = button->icon();
            option.iconSize = button->iconSize();
            const int room =
                push != nullptr
                    ? button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width()
                    : button->width();
            if (needed > room)
                cut.push_back(name(button, button->text()) + " needs " + std::to_string(needed) + " of " +
                              std::to_string(room));
        }
        clipped(button, button->text());
    }
    for (const auto* bar : window.findChildren<QTabBar*>()) {
        if (!bar->isVisibleTo(&window)) continue;
        for (int i = 0; i < bar->count(); ++i) {
            const int needed = bar->fontMetrics().horizontalAdvance(bar->tabText(i));
            const int room = bar->tabRect(i).width() - (bar->tabIcon(i).isNull() ? 0 : bar->iconSize().width());
            if (needed > room)
                cut.push_back(name(bar, bar->tabText(i)) + " needs " + std::to_string(needed) + " of " +
                              std::to_string(room));
        }
    }
    return cut;
}

// The scroll areas under `window` that scroll sideways where the page should fit across: any
// shown area whose horizontal bar may show and has room to move (a bar-less strip of chips that
// scrolls across is meant to and is left out). Each entry names the area, its viewport's width
// and the deepest widget wider than that viewport, the one that holds the page open.
inline std::vector<std::string> sidewaysScrolls(const QWidget& window) {
    cut_texts_detail::settleLayouts();
    const auto least = [](const QWidget* widget) {
        return std::max({widget->minimumWidth(), widget->minimumSizeHint().width(),
                         widget->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed ? widget->width() : 0});
    };
    std::vector<std::string> wide;
    for (const auto* scroll : window.findChildren<QAbstractScrollArea*>()) {
        if (!scroll->isVisibleTo(&window) || scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ||
            scroll->horizontalScrollBar()->maximum() <= 0)
            continue;
        const int room = scroll->viewport()->width();
        std::string entry = QString::fromLatin1(scroll->metaObject()->className()).toStdString() + " " +
                            scroll->objectName().toStdString() + " scrolls " +
                            std::to_string(scroll->horizontalScrollBar()->maximum()) + " across a viewport of " +
                            std::to_string(room) + ", held open by";
        // Down the widgets that are wider than the viewport or ask to be: the last is the one to mend.
        const QWidget* holder = scroll->viewport();
        for (bool deeper = true; deeper;) {
            deeper = false;
            const QWidget* next = nullptr;
            for (const auto* child : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!child->isVisibleTo(&window)) continue;
                if (child->geometry().right() < room && least(child) <= room) continue;
                if (next == nullptr || least(child) > least(next)) next = child;
            }
            if (next != nullptr) {
                holder = next;
                deeper = true;
                entry += std::string(" ") + holder->metaObject()->className() + "(" +
                         holder->objectName().toStdString() + ") " + std::to_string(holder->x()) + "+" +
                         std::to_string(holder->width()) + " min " + std::to_string(least(holder));
                if (const auto* label = qobject_cast<const QLabel*>(holder))
                    entry += " \"" + label->text().left(30).toStdString() + "\"";
            }
        }
        wide.push_back(entry);
    }
    return wide;
}

} // namespace tavrix::test
