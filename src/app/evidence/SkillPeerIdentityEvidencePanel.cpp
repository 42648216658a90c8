#include "app/evidence/SkillPeerIdentityEvidencePanel.hpp"

#include "app/design/AccessibleActionButton.hpp"
#include "app/kit/GuiWorker.hpp"
#include "runtime/skill/NativeSkillPeerIdentityRuntime.hpp"

namespace tavrix {

SkillPeerIdentityEvidencePanel::SkillPeerIdentityEvidencePanel(std::filesystem::path source, QWidget* parent)
    : EvidencePanelFrame({QStringLiteral("공유 스킬 파일 동일성을 확인합니다"),
                          QStringLiteral("선택 파일 비교는 스킬 로딩이 아닙니다"),
                          QStringLiteral("명시한 SKILL.md 한 개와 peer 한 개의 physical identity만 읽습니다. vault "
                                         "scan·host slot write·skill routing은 하지 않습니다."),
                          QStringLiteral("skill-peer-identity.summary"), std::nullopt},
                         parent),
      source_(std::move(source)) {
    setObjectName(QStringLiteral("skill-peer-identity"));
    addButton(new AccessibleActionButton(QStringLiteral("1. 선택 peer 동일성 검사"),
                                                     QStringLiteral("skill-peer-identity.check"), true, false,
                                                     [this] { check(); }));
    using Layout = EvidenceRow::Layout;
    statusRow_ = addRow(QStringLiteral("검사 상태"), checkStatus(std::nullopt), Layout::topNatural);
    coverageRow_ = addRow(QStringLiteral("peer 범위"), peerCoverage(std::nullopt), Layout::topNatural);
    hostRow_ = addRow(QStringLiteral("host load"), hostLoad(std::nullopt), Layout::topNatural);
    (void)addRow(QStringLiteral("행동 경계"), QStringLiteral("host_skill_slot_written=false · vault_scanned=false"),
                 Layout::topNatural);
}

void SkillPeerIdentityEvidencePanel::check() {
    ++pending_;
    GuiWorker::run(
        this,
        [source = source_]() -> std::optional<nlohmann::json> {
            // The audit reports every file problem inside its receipt; only running out of
            // memory could end it, and then no receipt is shown.
            try {
                return NativeSkillPeerIdentityRuntime::audit(source, {source});
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        [this](std::optional<nlohmann::json> receipt) { apply(std::move(receipt)); });
}

void SkillPeerIdentityEvidencePanel::apply(std::optional<nlohmann::json> receipt) {
    --pending_;
    result_ = std::move(receipt);
    statusRow_->setValue(checkStatus(result_));
    coverageRow_->setValue(peerCoverage(result_));
    hostRow_->setValue(hostLoad(result_));
    emit resultApplied();
}

QString SkillPeerIdentityEvidencePanel::checkStatus(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::string(receipt, "status", "not_run");
}

QString SkillPeerIdentityEvidencePanel::peerCoverage(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::string(receipt, "peer_coverage", "not_requested");
}

QString SkillPeerIdentityEvidencePanel::hostLoad(const std::optional<nlohmann::json>& receipt) {
    return EvidenceReceipt::string(receipt, "host_loaded", "unknown");
}

} // namespace tavrix
