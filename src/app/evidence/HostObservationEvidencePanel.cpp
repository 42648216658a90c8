/*
 * Connects one button to the model and renders the receipt through static readers that take the
 * receipt as an argument. A press runs observe, which updates the model and the notice and then
 * calls sync to rewrite the rows. The constructor ends with the same sync, so the state before the
 * first press comes from the readers' fallbacks.
 */
#include "app/evidence/HostObservationEvidencePanel.hpp"

#include "app/design/AccessibleActionButton.hpp"

namespace tavrix {

HostObservationEvidencePanel::HostObservationEvidencePanel(QWidget* parent)
    : EvidencePanelFrame(
          {QStringLiteral("호스트 관찰 경계를 확인합니다"), QStringLiteral("metadata 관찰은 host 수신이 아닙니다"),
           QStringLiteral("이 장면은 고정 metadata fixture만 검사합니다. host event·설정 읽기·hook "
                          "등록·화면 조작·provider 호출을 하지 않습니다."),
           QStringLiteral("host-observation.summary"),
           QStringLiteral("호스트 event를 받지 않았습니다. fixture metadata만 아직 준비하지 않았습니다.")},
          parent) {
    setObjectName(QStringLiteral("host-observation"));
    addButton(new AccessibleActionButton(QStringLiteral("1. 비간섭 metadata 검사"),
                                         QStringLiteral("host-observation.check"), true, false, [this] { observe(); }));
    using Layout = EvidenceRow::Layout;
    // The rows start blank because sync fills them below; it dereferences all four pointers and so
    // must come after the last addRow.
    statusRow_ = addRow(QStringLiteral("관찰 상태"), QString(), Layout::topWrapping);
    receivedRow_ = addRow(QStringLiteral("host 수신"), QString(), Layout::topWrapping);
    noninterferenceRow_ = addRow(QStringLiteral("화면 비간섭"), QString(), Layout::topWrapping);
    authorityRow_ = addRow(QStringLiteral("권한·실행"), QString(), Layout::topWrapping);
    sync();
}

void HostObservationEvidencePanel::observe() {
    // The model call has to come before sync: it replaces or clears the receipt that sync reads.
    setNotice(model_.observe());
    sync();
}

QString HostObservationEvidencePanel::observationStatus(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::string(receipt, "status", "not_run");
}

QString HostObservationEvidencePanel::hostReceived(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::flag(receipt, "host_received");
}

QString HostObservationEvidencePanel::noninterferenceSummary(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::flag(receipt, "ui_noninterference_verified");
}

// Only authority comes from the receipt; the execution and provider parts are constant text that
// no receipt can change. Without a receipt the row reads "authority=none · execution=false ·
// provider=false".
QString HostObservationEvidencePanel::authorityExecutionSummary(const std::optional<nlohmann::json>& receipt) {
    return QStringLiteral("authority=") + EvidenceReceipt::string(receipt, "authority", "none") +
           QStringLiteral(" · execution=false · provider=false");
}

void HostObservationEvidencePanel::sync() {
    statusRow_->setValue(observationStatus(receipt()));
    receivedRow_->setValue(hostReceived(receipt()));
    noninterferenceRow_->setValue(noninterferenceSummary(receipt()));
    authorityRow_->setValue(authorityExecutionSummary(receipt()));
}

} // namespace tavrix
