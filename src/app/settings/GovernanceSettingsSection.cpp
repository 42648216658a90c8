/*
 * Builds a settings page whose rows read and write the hub directly and refresh on its change
 * signals, then answers the base class's questions about unsaved changes by comparing the hub's
 * live values with its last saved ones.
 */
#include "app/settings/GovernanceSettingsSection.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace tavrix {

GovernanceSettingsSection::GovernanceSettingsSection(Hub& hub, QWidget* parent)
    : SettingsSection(hub, Category::governance, parent) {
    auto* form = titledForm();
    auto* mode =
        boundField("governanceMode", &Hub::governanceMode, &Hub::setGovernanceMode, &Hub::governanceModeChanged);
    mode->setToolTip(
        QStringLiteral("설정 파일의 governance.mode에 그대로 저장되는 값입니다. 기본값은 strict(엄격)입니다."));
    form->addRow(QStringLiteral("거버넌스 모드"), mode);
    // The empty row label puts this line in the field column, directly under the mode it explains.
    form->addRow(QString(), boundLine(
                                "governanceModeMeaning",
                                [](const Hub& h) {
                                    // The match is exact: "strict" gives the strict text, while
                                    // "Strict" or an empty value counts as a custom mode.
                                    return h.governanceMode() == QStringLiteral("strict")
                                               ? QStringLiteral("엄격 모드입니다.")
                                               : QStringLiteral("직접 지정한 모드입니다.");
                                },
                                &Hub::governanceModeChanged));
    form->addRow(QString(),
                 boundSwitch("failClosedInvariantsEnabled", QStringLiteral("불변식 위반 시 닫힘(fail-closed)"),
                             &Hub::failClosedInvariantsEnabled, &Hub::setFailClosedInvariantsEnabled,
                             &Hub::failClosedInvariantsEnabledChanged));
    form->addRow(QStringLiteral("검증 상태"),
                 boundLine(
                     "governanceVerificationStatus", [](const Hub& h) { return h.governanceVerificationStatus(); },
                     &Hub::governanceVerificationStatusChanged));
    addSaveRow(form, "saveTavrixModelSettings", &Hub::saveTavrixModelSettings);
}

bool GovernanceSettingsSection::hasUnsavedChanges() const {
    if (!hub_) return false;
    const Hub& hub = *hub_;
    const TavrixModelSettingsSections& saved = hub.savedTavrixModelSettings();
    // Red-team intensity and speculative execution count too, although this page builds no control
    // for them, so a change made to them elsewhere also makes the result true.
    return hub.governanceMode().toStdString() != saved.governanceMode ||
           hub.redTeamIntensity().toStdString() != saved.redTeamIntensity ||
           hub.speculativeExecutionEnabled() != saved.speculativeExecutionEnabled ||
           hub.failClosedInvariantsEnabled() != saved.failClosedInvariantsEnabled;
}

void GovernanceSettingsSection::saveChanges() {
    // Runs the same hub call as the page's save row, so both routes store the same values.
    if (hub_) hub_->saveTavrixModelSettings();
}

void GovernanceSettingsSection::discardChanges() {
    if (hub_) hub_->revertTavrixModelSettings();
}

} // namespace tavrix
