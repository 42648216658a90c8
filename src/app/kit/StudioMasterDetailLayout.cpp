/*
 * Builds both panes in one box layout inside a scroll area and switches between side by side and
 * stacked by turning that layout's direction. Each resize compares the widget's width with a
 * threshold computed once in the constructor. The constructor sets up the side-by-side state by
 * hand, and setStacked() must undo and restore the same properties.
 */
#include "app/kit/StudioMasterDetailLayout.hpp"

#include "app/kit/StudioPlainButton.hpp"

#include <QBoxLayout>
#include <QFrame>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// Adding the content to the column makes it a child of the pane; a null content leaves an empty
// painted pane.
QWidget* pane(StudioPlainButton::Color fill, QWidget* content, const char* name, QWidget* parent) {
    auto* pane = new StudioPaintedPanel({std::move(fill), {}, 1, 0}, parent);
    pane->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (content) column->addWidget(content);
    return pane;
}

} // namespace

StudioMasterDetailLayout::StudioMasterDetailLayout(int sidebarWidth, QWidget* sidebar, QWidget* detail, QWidget* parent)
    : QWidget(parent), sidebarWidth_(sidebarWidth) {
    setObjectName(QString::fromLatin1(identifier));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Narrower than the sidebar and a readable detail, the two panes stack rather than squeezing
    // the detail until its words break; wider, the detail takes it all.
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Must match the unstacked case in setStacked(), which returns early until the state first
    // changes.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* panes = new QWidget;
    auto* row = new QBoxLayout(QBoxLayout::LeftToRight, panes);
    row_ = row;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebarPane_ = pane(StudioSystemColor::role(QPalette::Base, 0.3), sidebar, "tavrix.master-detail.sidebar", panes);
    sidebarPane_->setFixedWidth(sidebarWidth);
    row->addWidget(sidebarPane_);
    auto* divider = divider_ = new QFrame(panes);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    row->addWidget(divider);
    // Taken after the divider's frame is set up, as its hint depends on that. A sidebar of 240
    // gives 600 plus the divider's width.
    stacksBelow_ = sidebarWidth + divider->sizeHint().width() + minimumDetailWidth;
    detailPane_ = pane(StudioSystemColor::role(QPalette::Window), detail, "tavrix.master-detail.detail", panes);
    detailPane_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    detailPane_->setMinimumWidth(minimumDetailWidth);
    row->addWidget(detailPane_, 1);
    scroll->setWidget(panes);
    // These come after setWidget(), which turns on the content's background filling.
    scroll->viewport()->setAutoFillBackground(false);
    panes->setAutoFillBackground(false);
    outer->addWidget(scroll);
}

void StudioMasterDetailLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Uses this widget's own width, not the viewport's, so a scroll bar appearing cannot flip the
    // mode back and forth.
    setStacked(width() < stacksBelow_);
}

void StudioMasterDetailLayout::setStacked(bool stacked) {
    if (stacked == stacked_) return;
    stacked_ = stacked;
    row_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    divider_->setFrameShape(stacked ? QFrame::HLine : QFrame::VLine);
    if (stacked) {
        // setFixedWidth() had set both minimum and maximum, so both are released for the pane to
        // span the full width.
        sidebarPane_->setMinimumWidth(0);
        sidebarPane_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        sidebarPane_->setFixedWidth(sidebarWidth_);
    }
    // Dropping the minimum lets the detail become narrower than 360 without sideways scrolling.
    detailPane_->setMinimumWidth(stacked ? 0 : minimumDetailWidth);
    // Stacked, the column scrolls down when the two panes are taller than the page, the list
    // keeps a few rows and the detail room to read in.
    detailPane_->setMinimumHeight(stacked ? minimumStackedDetailHeight : 0);
    sidebarPane_->setMinimumHeight(stacked ? minimumStackedSidebarHeight : 0);
    scroll_->setVerticalScrollBarPolicy(stacked ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Stacked, both panes have stretch 1 and share spare height; side by side, the sidebar's 0
    // leaves spare width to the detail.
    row_->setStretchFactor(sidebarPane_, stacked ? 1 : 0);
}

} // namespace tavrix
