/*
 * Shows three values taken from the packet and one constant row about what the panel does not do.
 * The same static readers give the text before the first press, from an empty receipt, and after
 * each assessment, so the fallbacks are defined in one place. The constant row is never updated,
 * so its pointer isn't kept.
 */
#include "app/evidence/LocalHealthPressureEvidencePanel.hpp"

#include "app/design/AccessibleActionButton.hpp"

namespace tavrix {

// The nullopt at the end of the texts means the frame creates no notice label, so setNotice would
// have no effect on this panel.
LocalHealthPressureEvidencePanel::LocalHealthPressureEvidencePanel(QWidget* parent)
    : EvidencePanelFrame({QStringLiteral("로컬 health·scan pressure를 분리해 봅니다"),
                          QStringLiteral("공급된 관찰값만 판정합니다"),
                          QStringLiteral("고정 fixture의 상태만 읽습니다. 프로세스를 탐색·종료하거나 설정을 쓰지 "
                                         "않으며 system health를 증명하지 않습니다."),
                          QStringLiteral("local-health-pressure.summary"), std::nullopt},
                         parent) {
    setObjectName(QStringLiteral("local-health-pressure"));
    addButton(new AccessibleActionButton(QStringLiteral("1. fixture pressure 판정"),
                                         QStringLiteral("local-health-pressure.check"), true, false,
                                         [this] { assess(); }));
    using Layout = EvidenceRow::Layout;
    // With no receipt the three readers give "not_run", "false" and "unknown".
    verdictRow_ = addRow(QStringLiteral("판정"), verdict(std::nullopt), Layout::centredNatural);
    scanRow_ = addRow(QStringLiteral("scan 입력"), scanAvailability(std::nullopt), Layout::centredNatural);
    healthRow_ = addRow(QStringLiteral("system health"), systemHealth(std::nullopt), Layout::centredNatural);
    (void)addRow(QStringLiteral("행동 경계"), QStringLiteral("process_terminated=false · configuration_written=false"),
                 Layout::centredNatural);
}

void LocalHealthPressureEvidencePanel::assess() {
    // The model must assess first; the rows are then written from the packet it has just stored.
    model_.assess();
    const auto& packet = model_.packet();
    verdictRow_->setValue(verdict(packet));
    scanRow_->setValue(scanAvailability(packet));
    healthRow_->setValue(systemHealth(packet));
}

QString LocalHealthPressureEvidencePanel::verdict(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::string(receipt, "status", "not_run");
}

QString LocalHealthPressureEvidencePanel::scanAvailability(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::flag(receipt, "scan_available");
}

// The fallback is "unknown" rather than "not_run", so a receipt without this member claims nothing
// about health.
QString LocalHealthPressureEvidencePanel::systemHealth(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::string(receipt, "system_health", "unknown");
}

} // namespace tavrix
