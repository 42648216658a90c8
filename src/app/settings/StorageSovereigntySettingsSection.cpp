/*
 * Assembles the storage page: two folder fields, the federation switch, three ejection buttons, a
 * save row and the openers of two dialogs. Fields and switch write into the hub as they are
 * edited, and hasUnsavedChanges compares the hub with its saved values to tell whether something
 * is pending. The dialogs work on a different object, the model settings manager, which is fetched
 * through modelSettings_ when a button is clicked.
 */
#include "app/settings/StorageSovereigntySettingsSection.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/kit/StudioWindowKeyboard.hpp"
#include "app/settings/GitHubSyncSettingsSheet.hpp"
#include "app/settings/StorageDirectoriesSettingsSheet.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string_view>
#include <utility>

namespace tavrix {

StorageSovereigntySettingsSection::StorageSovereigntySettingsSection(
    Hub& hub, std::function<TavrixModelSettingsManager&()> modelSettings, QWidget* parent)
    : SettingsSection(hub, Category::storageSovereignty, parent), modelSettings_(std::move(modelSettings)) {
    auto* form = titledForm();
    form->addRow(QStringLiteral("지식 저장소 경로"),
                 boundField("knowledgeRootPath", &Hub::knowledgeRootPath, &Hub::setKnowledgeRootPath,
                            &Hub::knowledgeRootPathChanged));
    form->addRow(QStringLiteral("동기화 폴더"), boundField("halvoSyncDirPath", &Hub::halvoSyncDirPath,
                                                           &Hub::setHalvoSyncDirPath, &Hub::halvoSyncDirPathChanged));
    auto* federation =
        boundSwitch("zendryFederationActive", QStringLiteral("연합 학습 참여"), &Hub::zendryFederationActive,
                    &Hub::setZendryFederationActive, &Hub::zendryFederationActiveChanged);
    federation->setToolTip(QStringLiteral("켜면 학습 신호를 다른 사용자와 나누는 연합 학습에 참여합니다. "
                                          "켜기 전에는 아무것도 보내지 않습니다."));
    form->addRow(QString(), federation);
    auto* stages = new QHBoxLayout;
    const std::pair<const char*, const char*> stageModes[] = {
        {"disable", "일시 정지"}, {"export", "독립 내보내기"}, {"purge", "완전 삭제"}};
    for (const auto& [mode, title] : stageModes) {
        // The mode becomes part of the control name, as in "executeCleanEjection.purge", which
        // keeps the three buttons apart. The temporary from toLatin1() lives until the
        // actionButton call ends, long enough because the name is copied into a QString there.
        const QString operation = QStringLiteral("executeCleanEjection.") + QString::fromLatin1(mode);
        // Wrapping mode in a string_view compares the characters; comparing two const char
        // pointers would compare addresses. Only "purge" gets the destructive style.
        auto* button =
            actionButton(operation.toLatin1().constData(), QString::fromUtf8(title), std::string_view(mode) == "purge");
        connect(button, &QPushButton::clicked, this, [this, mode = QString::fromLatin1(mode)] {
            if (hub_) hub_->executeCleanEjection(mode);
        });
        stages->addWidget(button);
    }
    stages->addStretch(1);
    form->addRow(QStringLiteral("3단계 탈출"), stages);
    // Before there is a message the optional is empty, and value_or turns that into a blank line.
    form->addRow(QString(), boundLine(
                                "lastEjectionStatusMessage",
                                [](const Hub& h) { return h.lastEjectionStatusMessage().value_or(QString()); },
                                &Hub::lastEjectionStatusMessageChanged));
    // The two folders and the switch are kept by this page's own save.
    addSaveRow(form, "saveStorageSettings", &Hub::saveStorageSettings);
    addSheetButtons(form);
}

// The two sheets over the model settings manager, each opened window-modal. The two long titles
// stand one under the other: side by side they do not fit the sheet's width.
void StorageSovereigntySettingsSection::addSheetButtons(QFormLayout* form) {
    auto* sheets = new QVBoxLayout;
    // make is a generic parameter because each lambda passed in has its own type. It is copied
    // into the click handler, which outlives opener.
    const auto opener = [this, sheets](const char* operation, const char* title, auto make) {
        auto* button = actionButton(operation, QString::fromUtf8(title));
        // Replaces the style actionButton just applied: the middle flag goes from true to false.
        tavrixButtonStyle(button, true, false, false);
        connect(button, &QPushButton::clicked, this, [this, make] {
            // Manager and parent window are looked up at the click, so the sheet is attached to
            // the window the page is in at that moment.
            QDialog* sheet = make(modelSettings_(), window());
            // Each click creates a new sheet and open() returns at once, so nothing here could
            // delete it later; without this attribute closed sheets would pile up as children of
            // the window.
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
            StudioWindowKeyboard::take(*sheet);
        });
        sheets->addWidget(button, 0, Qt::AlignLeading);
    };
    opener("openGitHubSyncSettings", GitHubSyncSettingsSheet::title,
           [](TavrixModelSettingsManager& settings, QWidget* parent) -> QDialog* {
               return new GitHubSyncSettingsSheet(settings, parent);
           });
    opener("openStorageDirectoriesSettings", StorageDirectoriesSettingsSheet::title,
           [](TavrixModelSettingsManager& settings, QWidget* parent) -> QDialog* {
               return new StorageDirectoriesSettingsSheet(settings, parent);
           });
    form->addRow(QStringLiteral("로컬 저장소"), sheets);
}

// Also compares the store driver and the four sync flags, which have no control on this page, so a
// pending change to one of them marks it unsaved too. The sync folder has its own saved value
// outside the shared sections. With "/a" saved, typing "/b" gives true and typing "/a" again gives
// false.
bool StorageSovereigntySettingsSection::hasUnsavedChanges() const {
    if (!hub_) return false;
    const Hub& hub = *hub_;
    const TavrixModelSettingsSections& saved = hub.savedTavrixModelSettings();
    return hub.knowledgeStoreDriver().toStdString() != saved.knowledgeStoreDriver ||
           hub.knowledgeRootPath().toStdString() != saved.knowledgeRootPath ||
           hub.zendryFederationActive() != saved.zendryFederationActive ||
           hub.syncCollaborativeLearning() != saved.syncCollaborativeLearning ||
           hub.syncExperienceSignals() != saved.syncExperienceSignals ||
           hub.syncPatternCatalog() != saved.syncPatternCatalog ||
           hub.syncConceptGlossary() != saved.syncConceptGlossary ||
           hub.halvoSyncDirPath() != hub.savedHalvoSyncDirPath();
}

void StorageSovereigntySettingsSection::saveChanges() {
    if (hub_) hub_->saveStorageSettings();
}

// Both reverts are needed because the saved values live in two places: without the second, a
// changed sync folder would still count as unsaved. The controls follow through the hub's change
// signals.
void StorageSovereigntySettingsSection::discardChanges() {
    if (!hub_) return;
    hub_->revertTavrixModelSettings();
    hub_->revertHalvoSyncDirPath();
}

} // namespace tavrix
