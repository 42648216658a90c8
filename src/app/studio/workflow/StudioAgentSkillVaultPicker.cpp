/*
 * Builds the sheet's title, cancel button and note up front, but leaves the vault model and its
 * view to the first show, so an undisplayed picker loads nothing. A pick travels from the vault
 * view through choose() to the select callback; cancelling travels to the cancel callback. Neither
 * path closes the dialog here: that is left to the owner of the callbacks.
 */
#include "app/studio/workflow/StudioAgentSkillVaultPicker.hpp"

#include "app/archive/StudioSkillVaultView.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;

StudioAgentSkillVaultPicker::StudioAgentSkillVaultPicker(TavrixStudioStore& store, std::string roleID,
                                                         OnSelect onSelect, OnCancel onCancel, QWidget* parent,
                                                         SkillVaultStore::Loader loader)
    : QDialog(parent), store_(&store), roleID_(std::move(roleID)), onSelect_(std::move(onSelect)),
      onCancel_(std::move(onCancel)), loader_(std::move(loader)) {
    StudioViewKit::identify(this, QString::fromUtf8(identifier));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(780, 520);
    resize(960, 680);
    const QString title = QString::fromStdString(roleID_) + text(titleSuffix);
    setWindowTitle(title);

    auto* layout = StudioViewKit::beginSheet(this);
    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(title, this);
    // The title starts with the role ID, and QLabel would otherwise guess the format and could
    // render an ID containing tags as rich text.
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(QStringLiteral("agent-workflow.skill-picker-title"));
    heading->setFont(TavrixTypography::font(16, QFont::DemiBold));
    header->addWidget(heading, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("취소"), this);
    applyStudioAccessibility(cancel, {QString::fromUtf8(cancelIdentifier), QStringLiteral("취소")});
    // Push buttons in a QDialog are auto-default, so without this Enter could press cancel.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    header->addWidget(cancel, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* note = new QLabel(text(noteText), this);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setFont(TavrixTypography::font(12));
    QPalette secondary = note->palette();
    secondary.setColor(QPalette::WindowText, Palette::textSecondary());
    note->setPalette(secondary);
    layout->addWidget(note);
}

void StudioAgentSkillVaultPicker::choose(const NativeSkillCatalog::Selection& selection) {
    if (onSelect_) onSelect_(selection);
}

// The vault model is made once, when the picker first shows, and starts loading at once.
void StudioAgentSkillVaultPicker::showEvent(QShowEvent* event) {
    // Later shows keep the same model and view.
    if (!vault_ && store_) {
        QPointer<TavrixStudioStore> store = store_;
        // The model calls this lambda for its sources; the guarded pointer makes it answer with
        // empty sources once the store is gone.
        vault_ =
            new SkillVaultStore([store] { return store ? store->agentSkillSources() : SkillVaultStore::Sources{}; },
                                loader_, nullptr, true, this);
        QPointer<StudioAgentSkillVaultPicker> guard(this);
        vaultView_ = new StudioSkillVaultView(
            vault_, *store_,
            [guard](const NativeSkillCatalog::Selection& selection) {
                if (guard) guard->choose(selection);
            },
            this);
        layout()->addWidget(vaultView_);
    }
    QDialog::showEvent(event);
}

void StudioAgentSkillVaultPicker::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (vault_) vault_->cancelLoad();
}

// Escape: the same as "취소". The sheet closes the picker by clearing its request.
void StudioAgentSkillVaultPicker::reject() {
    // QDialog::reject() is deliberately not called, so the dialog stays visible until the owner
    // hides it. QDialog's close handling also comes through here, so the window's close button
    // behaves like Escape. With no cancel callback, neither does anything.
    if (onCancel_) onCancel_();
}

} // namespace tavrix
