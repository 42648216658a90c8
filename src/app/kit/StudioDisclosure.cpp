/*
 * The button's checked state is the single record of whether the section is open. A click and
 * setExpanded() both change it, and the toggled handler then updates arrow and body and emits
 * expandedChanged.
 */
#include "app/kit/StudioDisclosure.hpp"

#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

QVBoxLayout* disclosureColumn(QWidget* host, int spacing) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

StudioDisclosure::StudioDisclosure(const QString& title, bool expanded, QWidget* parent) : QWidget(parent) {
    auto* layout = disclosureColumn(this, 8);
    button_ = new QToolButton(this);
    button_->setText(title);
    button_->setCheckable(true);
    // Set before toggled is connected, so construction announces nothing; arrow and body therefore
    // get their first state by hand here.
    button_->setChecked(expanded);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setAutoRaise(true);
    button_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    button_->setAccessibleName(title);
    layout->addWidget(button_);
    body_ = new QWidget(this);
    bodyLayout_ = disclosureColumn(body_, 12);
    body_->setVisible(expanded);
    layout->addWidget(body_);
    connect(button_, &QToolButton::toggled, this, [this](bool on) {
        button_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        body_->setVisible(on);
        Q_EMIT expandedChanged(on);
    });
}

bool StudioDisclosure::isExpanded() const { return button_->isChecked(); }
// Setting the value it already has emits no toggled, so listeners hear of real changes alone.
void StudioDisclosure::setExpanded(bool expanded) { button_->setChecked(expanded); }

} // namespace tavrix
