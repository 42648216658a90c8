/*
 * Builds the page once in the constructor and keeps no pointer to the widgets it makes. The three
 * overrides below it work only through the hub, never through the embedded views, so the page's
 * idea of unsaved is exactly the hub's draft flag. Without a hub there is nothing unsaved, and
 * saving or discarding does nothing.
 */
#include "app/settings/BridgeInstallerSettingsSection.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/settings/OpenAIConnectionSettingsView.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

BridgeInstallerSettingsSection::BridgeInstallerSettingsSection(
    Hub& hub, const std::optional<StudioHostIntegrationView::Setup>& hostSetup, QWidget* parent)
    : SettingsSection(hub, Category::bridgeInstaller, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    auto* title = new QLabel(utf8(rawValue(Category::bridgeInstaller)), this);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);
    auto* scroll = new QScrollArea(this);
    // The content follows the viewport's width. With the horizontal bar off, anything wider would
    // be cut off and out of reach.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The host connection screen, embedded, above the advanced connection settings.
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new StudioHostIntegrationView(true, hostSetup, {}, content));
    stack->addWidget(new OpenAIConnectionSettingsView(hub, content));
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

bool BridgeInstallerSettingsSection::hasUnsavedChanges() const { return hub_ && hub_->isOpenAIEndpointDraftDirty(); }

void BridgeInstallerSettingsSection::saveChanges() {
    if (hub_) hub_->saveOpenAIEndpoint();
}

void BridgeInstallerSettingsSection::discardChanges() {
    if (!hub_) return;
    // With no snapshot to go back to, the draft becomes the empty string.
    const auto& snapshot = hub_->openAIConnectionSnapshot();
    hub_->setOpenAIEndpointDraft(snapshot ? QString::fromStdString(snapshot->endpoint) : QString());
}

} // namespace tavrix
