#include "app/evidence/ContractEvidencePanel.hpp"

#include "app/design/AccessibleActionButton.hpp"

namespace tavrix {

ContractEvidencePanel::ContractEvidencePanel(QWidget* parent)
    : EvidencePanelFrame(
          {QStringLiteral("계획·보고 계약을 검사합니다"), QStringLiteral("계약 일치와 완료 판정은 다른 일입니다"),
           QStringLiteral("고정 fixture의 plan/report binding만 대조합니다. 독립 target readback이 없으므로 "
                          "완료·효과·실행을 주장하지 않습니다."),
           QStringLiteral("contract-evidence.summary"), QStringLiteral("계획과 보고는 아직 검사하지 않았습니다.")},
          parent) {
    setObjectName(QStringLiteral("contract-evidence"));
    addButton(new AccessibleActionButton(QStringLiteral("1. 계약 binding 검사"),
                                         QStringLiteral("contract-evidence.check"), true, false,
                                         [this] { checkBinding(); }));
    judge_ = new AccessibleActionButton(QStringLiteral("2. readback 없는 보고 판정"),
                                        QStringLiteral("contract-evidence.report-without-readback"), false, false,
                                        [this] { evaluateWithoutReadback(); });
    addButton(judge_);
    using Layout = EvidenceRow::Layout;
    bindingRow_ = addRow(QStringLiteral("계약 binding"), QString(), Layout::topWrapping);
    reportRow_ = addRow(QStringLiteral("보고 판정"), QString(), Layout::topWrapping);
    originRow_ = addRow(QStringLiteral("판정 근거"), QString(), Layout::topWrapping);
    (void)addRow(QStringLiteral("행동 경계"),
                 QStringLiteral("planning=false · execution=false · provider=false · host_config=false"),
                 Layout::topWrapping);
    sync();
}

void ContractEvidencePanel::checkBinding() {
    setNotice(model_.checkBinding(fixturePacket(), fixturePacket()));
    sync();
}

void ContractEvidencePanel::evaluateWithoutReadback() {
    const auto notice = model_.evaluateWithoutReadback();
    if (!notice) return;
    setNotice(*notice);
    sync();
}

QString ContractEvidencePanel::bindingSummary(const std::optional<nlohmann::json>& binding) {
    if (!binding) return QStringLiteral("not_checked");
    return EvidenceReceipt::string(binding, "status", "invalid") + QStringLiteral(" · authority=") +
           EvidenceReceipt::string(binding, "authority", "unknown");
}

QString ContractEvidencePanel::reportSummary(const std::optional<nlohmann::json>& verdict) {
    if (!verdict) return QStringLiteral("not_run");
    return EvidenceReceipt::string(verdict, "status", "invalid") + QStringLiteral(" · completion_claim_allowed=") +
           EvidenceReceipt::flag(verdict, "completion_claim_allowed");
}

QString ContractEvidencePanel::verdictOrigin(const std::optional<nlohmann::json>& verdict) {
    return EvidenceReceipt::string(verdict, "verdict_origin", "not_run");
}

void ContractEvidencePanel::sync() {
    bindingRow_->setValue(bindingSummary(binding()));
    reportRow_->setValue(reportSummary(verdict()));
    originRow_->setValue(verdictOrigin(verdict()));
    judge_->setEnabled(binding().has_value());
}

} // namespace tavrix
