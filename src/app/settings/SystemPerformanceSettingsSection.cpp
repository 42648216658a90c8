/*
 * Builds the settings page that binds the hub's process and browser values to rows, and holds the
 * background-process list below them. Edits go straight into the hub, and the page counts as
 * unsaved while the hub's current values differ from its saved set. Saving and reverting are
 * handed to the hub, so the page keeps no copy of a value. The list is made separately, by a call
 * that must come after construction because it fills a slot the constructor lays out.
 */
#include "app/settings/SystemPerformanceSettingsSection.hpp"

#include "app/background/StudioBackgroundProcessView.hpp"
#include "app/background/TavrixBackgroundProcessManager.hpp"
#include "app/design/TavrixButtonStyle.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

SystemPerformanceSettingsSection::SystemPerformanceSettingsSection(Hub& hub,
                                                                   TavrixBackgroundProcessManager* backgroundManager,
                                                                   QWidget* parent)
    : SettingsSection(hub, Category::systemPerformance, parent), backgroundManager_(backgroundManager) {
    auto* form = titledForm();
    auto* stayAwake =
        boundField("stayAwakeMode", &Hub::stayAwakeMode, &Hub::setStayAwakeMode, &Hub::stayAwakeModeChanged);
    stayAwake->setToolTip(QStringLiteral("설정 파일의 system.stay_awake_mode에 그대로 저장되는 값입니다. "
                                         "기본값은 system_only(시스템만 깨어 있음)입니다."));
    form->addRow(QStringLiteral("잠자기 방지"), stayAwake);
    // These switches are only stored: say so, so no one waits for an effect.
    form->addRow(QString(), boundLine(
                                "stayAwakeModeMeaning",
                                [](const Hub& h) {
                                    // The match is exact: "system_only" gives the first sentence,
                                    // while any other text, such as "System_only" or an empty
                                    // field, is described as a mode the user set.
                                    return (h.stayAwakeMode() == QStringLiteral("system_only")
                                                ? QStringLiteral("시스템만 깨어 있게 하는 모드입니다. ")
                                                : QStringLiteral("직접 지정한 모드입니다. ")) +
                                           QStringLiteral("이 페이지의 값으로는 아직 어떤 프로세스도 깨우거나 "
                                                          "늦추거나 멈추지 않습니다.");
                                },
                                &Hub::stayAwakeModeChanged));
    form->addRow(QString(), boundSwitch("cpuNice10Active", QStringLiteral("CPU nice 10"), &Hub::cpuNice10Active,
                                        &Hub::setCpuNice10Active, &Hub::cpuNice10ActiveChanged));
    form->addRow(QString(), boundSwitch("cdpPort9222MultiplexerActive", QStringLiteral("CDP 9222 멀티플렉서"),
                                        &Hub::cdpPort9222MultiplexerActive, &Hub::setCdpPort9222MultiplexerActive,
                                        &Hub::cdpPort9222MultiplexerActiveChanged));
    auto* browser = new QHBoxLayout;
    browser->addWidget(boundLine(
                           "cdpBrowserObservation", [](const Hub& h) { return h.cdpBrowserObservation(); },
                           &Hub::cdpBrowserObservationChanged),
                       1);
    auto* probe = actionButton("refreshCDPBrowserObservation", QStringLiteral("다시 확인"));
    tavrixButtonStyle(probe, true, false, false);
    connect(probe, &QPushButton::clicked, this, [this] {
        if (hub_) hub_->refreshCDPBrowserObservation();
    });
    browser->addWidget(probe, 0, Qt::AlignTop);
    form->addRow(QStringLiteral("브라우저 연결"), browser);
    // hasUnsavedChanges() does not compare this switch, so flipping it alone does not make leaving
    // the page ask about saving.
    form->addRow(QString(),
                 boundSwitch("emergencyKillTriggered", QStringLiteral("비상 정지"), &Hub::emergencyKillTriggered,
                             &Hub::setEmergencyKillTriggered, &Hub::emergencyKillTriggeredChanged));
    // With no message the optional falls back to an empty string, so the row stays but shows no
    // text.
    form->addRow(QString(),
                 boundLine(
                     "lastInstallMessage", [](const Hub& h) { return h.lastInstallMessage().value_or(QString()); },
                     &Hub::lastInstallMessageChanged));
    addSaveRow(form, "saveTavrixModelSettings", &Hub::saveTavrixModelSettings);
    // The background-process page below the rows, made the first time this page is shown.
    backgroundSlot_ = new QVBoxLayout;
    backgroundSlot_->setContentsMargins(0, 0, 0, 0);
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Inserted before the column's last item, which stays last: with 3 items the slot goes in at
    // index 2. The cast is unchecked, so the section's layout must remain a QVBoxLayout.
    column->insertLayout(column->count() - 1, backgroundSlot_);
}

bool SystemPerformanceSettingsSection::hasUnsavedChanges() const {
    if (!hub_) return false;
    const Hub& hub = *hub_;
    const TavrixModelSettingsSections& saved = hub.savedTavrixModelSettings();
    // The hub holds a QString and the saved set a std::string, hence the conversion; case and
    // spaces count as differences. Setting a value back to the saved one makes the page unchanged
    // again.
    return hub.stayAwakeMode().toStdString() != saved.stayAwakeMode ||
           hub.thermalThrottlingGuard() != saved.thermalThrottlingGuard ||
           hub.cpuNice10Active() != saved.cpuNice10Active ||
           hub.cdpPort9222MultiplexerActive() != saved.cdpPort9222MultiplexerActive;
}

void SystemPerformanceSettingsSection::saveChanges() {
    if (hub_) hub_->saveTavrixModelSettings();
}

void SystemPerformanceSettingsSection::discardChanges() {
    if (hub_) hub_->revertTavrixModelSettings();
}

void SystemPerformanceSettingsSection::showBackgroundProcesses() {
    // The hub view calls this whenever it syncs the selection to this page and again on a reveal,
    // so a second call must not add another list.
    if (backgroundView_) return;
    auto& manager = backgroundManager_ ? *backgroundManager_ : TavrixBackgroundProcessManager::shared();
    backgroundView_ = new StudioBackgroundProcessView(manager, this);
    // A floor that the hub view's reveal may raise to the viewport height: a 700 pixel viewport
    // gives 700, a 400 pixel one keeps 480.
    backgroundView_->setMinimumHeight(480);
    backgroundSlot_->addWidget(backgroundView_);
}

} // namespace tavrix
