#include "app/evidence/ContractEvidencePanel.hpp"

#include "app/design/AccessibleActionButton.hpp"
#include "runtime/ports/NativeContractCheckRuntime.hpp"
#include "runtime/ports/NativeReportEvidencePortRuntime.hpp"

#include <exception>
#include <string>

namespace tavrix {

namespace {

QString described(const std::exception& error) { return QString::fromUtf8(error.what()); }

} // namespace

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

nlohmann::json ContractEvidencePanel::fixturePacket() {
    return {{"task_id", "u02-fixture"},
            {"target", "tavrix-fixture"},
            {"artifact_kind", "route-contract"},
            {"direction", "plan-to-report"},
            {"contract_sha256", std::string(64, 'a')},
            {"evidence", nlohmann::json::array({{{"path", "receipt.json"}, {"sha256", std::string(64, 'b')}}})},
            {"instruction_is_grant", false},
            {"effect_verified", false}};
}

void ContractEvidencePanel::checkBinding() {
    try {
        const nlohmann::json plan = fixturePacket();
        const nlohmann::json report = fixturePacket();
        binding_ = NativeContractCheckRuntime::checkReceipt(plan, report);
        verdict_.reset();
        setNotice(QStringLiteral("계획과 보고의 identity·계약 digest·evidence binding이 일치합니다. 이 결과는 실행 "
                                 "권한이 아닙니다."));
    } catch (const std::exception& error) {
        binding_.reset();
        verdict_.reset();
        setNotice(QStringLiteral("계약 binding을 만들지 않았습니다: ") + described(error));
    }
    sync();
}

void ContractEvidencePanel::evaluateWithoutReadback() {
    if (!binding_) return;
    try {
        verdict_ = NativeReportEvidencePortRuntime::evaluate(*binding_, "reported_finished", std::nullopt);
        setNotice(QStringLiteral("독립 target readback이 없으므로 상태를 unknown으로 남겼습니다. 완료·효과를 주장할 수 "
                                 "없습니다."));
    } catch (const std::exception& error) {
        verdict_.reset();
        setNotice(QStringLiteral("보고 판정을 만들지 않았습니다: ") + described(error));
    }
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
    bindingRow_->setValue(bindingSummary(binding_));
    reportRow_->setValue(reportSummary(verdict_));
    originRow_->setValue(verdictOrigin(verdict_));
    judge_->setEnabled(binding_.has_value());
}

} // namespace tavrix
