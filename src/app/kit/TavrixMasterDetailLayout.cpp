/*
 * Builds two painted panes side by side with a line between them, handing each content widget to
 * its pane through that pane's layout, so Qt's parent chain deletes everything with the frame.
 */
#include "app/kit/TavrixMasterDetailLayout.hpp"

#include "app/kit/StudioPlainButton.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tavrix {

namespace {

QWidget* pane(StudioPlainButton::Color fill, QWidget* content, const char* name, QWidget* parent) {
    auto* pane = new StudioPaintedPanel({std::move(fill), {}, 1, 0}, parent);
    pane->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A null content leaves an empty pane that still paints its fill and keeps its place in the
    // row.
    if (content) column->addWidget(content);
    return pane;
}

} // namespace

TavrixMasterDetailLayout::TavrixMasterDetailLayout(int sidebarWidth, QWidget* sidebar, QWidget* detail, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(identifier));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebarPane_ = pane(StudioSystemColor::role(QPalette::Base, 0.3), sidebar, "tavrix.master-detail.sidebar", this);
    sidebarPane_->setFixedWidth(sidebarWidth);
    row->addWidget(sidebarPane_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    row->addWidget(divider);
    detailPane_ = pane(StudioSystemColor::role(QPalette::Window), detail, "tavrix.master-detail.detail", this);
    detailPane_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Only this item has a stretch factor, so a 900-wide frame with a 260 sidebar leaves it 640
    // less the divider's width.
    row->addWidget(detailPane_, 1);
}

} // namespace tavrix
