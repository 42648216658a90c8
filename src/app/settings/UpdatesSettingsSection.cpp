/*
 * Lays out the updates page as a title, a check button and a status label. A click only asks the
 * hub to check; the result comes back through the hub's status signal, which makes the label read
 * the text again.
 */
#include "app/settings/UpdatesSettingsSection.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

UpdatesSettingsSection::UpdatesSettingsSection(Hub& hub, QWidget* parent)
    : SettingsSection(hub, Category::updates, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    auto* title = new QLabel(utf8(rawValue(Category::updates)), this);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);
    auto* check = new QPushButton(QString::fromUtf8(checkTitle), this);
    applyStudioAccessibility(check, {QString::fromLatin1(checkIdentifier), QString::fromUtf8(checkTitle)});
    // Does not touch the label: progress appears when the hub announces a new status text.
    connect(check, &QPushButton::clicked, this, [this] {
        if (hub_) hub_->checkForUpdates();
    });
    column->addWidget(check, 0, Qt::AlignLeft);
    auto* status = new QLabel(this);
    status->setObjectName(QString::fromLatin1(statusIdentifier));
    status->setFont(TavrixTypography::font(12));
    status->setWordWrap(true);
    StudioViewKit::tintText(status, TavrixDesign::Palette::textSecondary);
    const auto showStatus = [this, status] {
        if (hub_) status->setText(hub_->updateStatusText());
    };
    // The label is the connection's context, so the connection ends with it and showStatus cannot
    // run on a deleted label.
    connect(&hub, &Hub::updateStatusTextChanged, status, showStatus);
    // Fills in the current status, which would otherwise stay blank until the next change.
    showStatus();
    column->addWidget(status);
    // Takes up the spare height so the rows stay together at the top.
    column->addStretch(1);
}

} // namespace tavrix
