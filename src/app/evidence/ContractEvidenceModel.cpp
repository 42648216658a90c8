#include "app/evidence/ContractEvidenceModel.hpp"

#include "runtime/ports/NativeContractCheckRuntime.hpp"
#include "runtime/ports/NativeReportEvidencePortRuntime.hpp"

#include <exception>
#include <string>

namespace tavrix {

namespace {

QString contractFailure(const std::exception& error) { return QString::fromUtf8(error.what()); }

} // namespace

nlohmann::json ContractEvidenceModel::fixturePacket() {
    return {{"task_id", "u02-fixture"},
            {"target", "tavrix-fixture"},
            {"artifact_kind", "route-contract"},
            {"direction", "plan-to-report"},
            {"contract_sha256", std::string(64, 'a')},
            {"evidence", nlohmann::json::array({{{"path", "receipt.json"}, {"sha256", std::string(64, 'b')}}})},
            {"instruction_is_grant", false},
            {"effect_verified", false}};
}

QString ContractEvidenceModel::checkBinding(const nlohmann::json& plan, const nlohmann::json& report) {
    verdict_.reset();
    try {
        binding_ = NativeContractCheckRuntime::checkReceipt(plan, report);
        return QStringLiteral("계획과 보고의 identity·계약 digest·evidence binding이 일치합니다. 이 결과는 실행 "
                              "권한이 아닙니다.");
    } catch (const std::exception& error) {
        binding_.reset();
        return QStringLiteral("계약 binding을 만들지 않았습니다: ") + contractFailure(error);
    }
}

std::optional<QString> ContractEvidenceModel::evaluateWithoutReadback() {
    if (!binding_) return std::nullopt;
    try {
        verdict_ = NativeReportEvidencePortRuntime::evaluate(*binding_, "reported_finished", std::nullopt);
        return QStringLiteral("독립 target readback이 없으므로 상태를 unknown으로 남겼습니다. 완료·효과를 주장할 수 "
                              "없습니다.");
    } catch (const std::exception& error) {
        verdict_.reset();
        return QStringLiteral("보고 판정을 만들지 않았습니다: ") + contractFailure(error);
    }
}

} // namespace tavrix
