/*
 * Builds the shared widgets of list-and-detail pages as free functions that keep no state between
 * calls. Larger pieces are made from smaller ones: the sidebar head and captions use the text
 * helpers, and a detail page puts the notice strip under its header. Most functions return a
 * widget without a parent, which the caller must add to a layout; several also hand back the inner
 * layout to be filled. Button clicks run the callbacks passed in, so the page decides what
 * refreshing or closing means.
 */
#include "app/archive/ArchivePageKit.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioMasterDetailLayout.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix::ArchivePageKit {

namespace Color = StudioSystemColor;

QLabel* text(const QString& content, qreal size, QFont::Weight weight, TavrixTypography::Design design) {
    auto* label = new QLabel(content);
    // Without this QLabel guesses the format, and content that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(TavrixTypography::font(size, weight, design));
    return label;
}

// Changes the label it is given and returns the same pointer, so it can be wrapped around text()
// in a single expression; selectable works the same way.
QLabel* secondary(QLabel* label) {
    StudioViewKit::tintText(label, TavrixDesign::Palette::textSecondary);
    return label;
}

QLabel* selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// Installs a layout on `page`, so the page must not have one yet, and a second call on the same
// page would not take effect.
QVBoxLayout* masterDetail(QWidget* page, QWidget* sidebar) {
    auto* detail = new QWidget;
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new StudioMasterDetailLayout(320, sidebar, detail, page));
    return detailLayout;
}

Sidebar sidebar() {
    Sidebar made;
    made.widget = new QWidget;
    made.column = new QVBoxLayout(made.widget);
    made.column->setContentsMargins(0, 0, 0, 0);
    made.column->setSpacing(0);
    return made;
}

QWidget* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    // A plain shadow gives a flat line without the raised or sunken look, and naming a palette
    // role instead of a colour lets the line change with the palette.
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Without an outline the panel still gets a border entry, transparent and 0 wide. Adding `content`
// to the layout makes it a child of the panel, so it is deleted along with the card.
QWidget* card(QPalette::ColorRole role, int radius, int padding, QWidget* content, bool outlined) {
    auto* panel = new StudioPaintedPanel(
        {Color::role(role), outlined ? Color::role(QPalette::WindowText, 0.08) : Color::fixed(Qt::transparent),
         outlined ? 1.0 : 0.0, static_cast<qreal>(radius)});
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    return panel;
}

// `refresh` must hold a callable: it is invoked unchecked, and an empty std::function throws when
// called.
SidebarHead sidebarHead(const QString& icon, const QString& title, const QColor& color, const QString& countIdentifier,
                        const QString& refreshIdentifier, std::function<void()> refresh) {
    SidebarHead head;
    head.widget = new StudioPaintedPanel({Color::role(QPalette::Window), Color::fixed(Qt::transparent), 0, 0});
    head.column = new QVBoxLayout(head.widget);
    head.column->setContentsMargins(10, 10, 10, 10);
    head.column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new StudioSymbolLabel(icon, 14, Color::fixed(color)));
    auto* label = text(title, 14, QFont::Bold);
    setStudioTextColor(label, color);
    row->addWidget(label);
    // Takes up the spare width, which pushes the count and the refresh button to the right end.
    row->addStretch(1);
    // Starts out empty; the page writes the number through the returned `count` pointer whenever
    // its list changes.
    head.count = secondary(text({}, 11, QFont::Medium, TavrixTypography::Design::monospaced));
    applyStudioAccessibility(head.count, {countIdentifier});
    row->addWidget(head.count);
    auto* button = new StudioPlainButton;
    button->row()->addWidget(
        new StudioSymbolLabel(QStringLiteral("arrow.clockwise"), 11, Color::role(QPalette::WindowText)));
    // The button shows an icon alone, so the accessible name is what tells a screen reader its
    // purpose.
    applyStudioAccessibility(button, {refreshIdentifier, QString::fromUtf8("다시 읽기")});
    QObject::connect(button, &QAbstractButton::clicked, button, [refresh = std::move(refresh)] { refresh(); });
    row->addWidget(button);
    head.column->addLayout(row);
    return head;
}

// The strip does not hide itself: a click just runs `close`, and the page has to take the strip
// away. As with `refresh`, the callback must not be empty.
QWidget* noticeStrip(const QString& notice, const QString& identifier, std::function<void()> close) {
    QColor tint = TavrixDesign::Named::green();
    // The alpha is set on a local copy, so the icon and texts below still get the full green over
    // a 12 % background.
    tint.setAlphaF(0.12F);
    auto* bar = new StudioPaintedPanel({Color::fixed(tint), Color::fixed(Qt::transparent), 0, 0});
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(6);
    row->addWidget(
        new StudioSymbolLabel(QStringLiteral("checkmark.circle.fill"), 11, Color::fixed(TavrixDesign::Named::green())));
    auto* label = text(notice, 11);
    setStudioTextColor(label, TavrixDesign::Named::green());
    row->addWidget(label);
    row->addStretch(1);
    auto* button = new StudioPlainButton;
    auto* buttonText = text(QString::fromUtf8("닫기"), 11);
    setStudioTextColor(buttonText, TavrixDesign::Named::green());
    button->row()->addWidget(buttonText);
    // The button's identifier is derived from the strip's: "skills.notice" would give
    // "skills.notice.close". Changing the strip's identifier therefore changes both.
    applyStudioAccessibility(button, {identifier + QStringLiteral(".close"), QString::fromUtf8("닫기")});
    QObject::connect(button, &QAbstractButton::clicked, bar, [close = std::move(close)] { close(); });
    row->addWidget(button);
    applyStudioAccessibility(bar, {identifier, notice});
    return bar;
}

CaptionedBox captionedBox(const QString& caption) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Added before the column is returned, so whatever the caller appends lands below the caption.
    column->addWidget(secondary(text(caption, 11, QFont::Bold)));
    return {box, column};
}

DetailPage detailPage(QWidget* header, const std::optional<QString>& notice, const QString& noticeIdentifier,
                      std::function<void()> closeNotice) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    // Presence decides, not content: an optional holding an empty string still shows a strip.
    // Without a notice `closeNotice` goes unused and may be empty. Header and strip sit outside
    // the scroll area, so they stay in place while the sections scroll.
    if (notice) column->addWidget(noticeStrip(*notice, noticeIdentifier, std::move(closeNotice)));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the body follow the width of the viewport, so wrapping labels break there instead of
    // widening the page.
    scroll->setWidgetResizable(true);
    // A bar that came and went would change the width available to the sections, and wrapped text
    // would reflow as content grows past the pane.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget;
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(16, 16, 16, 16);
    sections->setSpacing(14);
    // The body already has its layout here; QScrollArea expects that to be set before the widget
    // is handed over.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    return {page, sections};
}

QWidget* emptyDetail(const QString& icon, const QString& message, const QString& identifier) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    // This stretch and the equal one at the end share the spare height, which keeps icon and
    // message in the vertical middle.
    column->addStretch(1);
    column->addWidget(new StudioSymbolLabel(icon, 36, Color::role(QPalette::PlaceholderText)), 0, Qt::AlignHCenter);
    auto* label = secondary(text(message, 14));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    applyStudioAccessibility(label, {identifier, message});
    column->addWidget(label);
    column->addStretch(1);
    return page;
}

void copyPlainText(const QString& content) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Uses the default clipboard mode, so on X11 the separate mouse selection is left alone.
    clipboard->setText(content);
}

} // namespace tavrix::ArchivePageKit
