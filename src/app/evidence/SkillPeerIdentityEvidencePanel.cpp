/*
 * Builds the panel's button and rows and keeps three of the rows in step with the model's receipt.
 * A press goes through check to the model; when the model signals resultApplied, apply reads the
 * receipt, rewrites those rows and then emits the panel's own resultApplied, so a listener finds
 * the rows already updated. The panel keeps no copy of the receipt: source, result and pending ask
 * the model at each call.
 */
#include "app/evidence/SkillPeerIdentityEvidencePanel.hpp"

#include "app/design/AccessibleActionButton.hpp"
#include "app/evidence/SkillPeerIdentityEvidenceModel.hpp"

namespace tavrix {

SkillPeerIdentityEvidencePanel::SkillPeerIdentityEvidencePanel(std::filesystem::path source, QWidget* parent)
    : EvidencePanelFrame({QStringLiteral("공유 스킬 파일 동일성을 확인합니다"),
                          QStringLiteral("선택 파일 비교는 스킬 로딩이 아닙니다"),
                          QStringLiteral("명시한 SKILL.md 한 개와 peer 한 개의 physical identity만 읽습니다. vault "
                                         "scan·host slot write·skill routing은 하지 않습니다."),
                          QStringLiteral("skill-peer-identity.summary"), std::nullopt},
                         parent),
      model_(new SkillPeerIdentityEvidenceModel(std::move(source), this)) {
    setObjectName(QStringLiteral("skill-peer-identity"));
    addButton(new AccessibleActionButton(QStringLiteral("1. 선택 peer 동일성 검사"),
                                         QStringLiteral("skill-peer-identity.check"), true, false,
                                         [this] { check(); }));
    using Layout = EvidenceRow::Layout;
    // Before the first check the rows are filled by the same functions as afterwards, here with no
    // receipt, so each fallback word is written in one place.
    statusRow_ = addRow(QStringLiteral("검사 상태"), checkStatus(std::nullopt), Layout::topNatural);
    coverageRow_ = addRow(QStringLiteral("peer 범위"), peerCoverage(std::nullopt), Layout::topNatural);
    hostRow_ = addRow(QStringLiteral("host load"), hostLoad(std::nullopt), Layout::topNatural);
    (void)addRow(QStringLiteral("행동 경계"), QStringLiteral("host_skill_slot_written=false · vault_scanned=false"),
                 Layout::topNatural);
    // Connected after the rows exist, because apply uses the three row pointers without a null
    // test.
    connect(model_, &SkillPeerIdentityEvidenceModel::resultApplied, this, &SkillPeerIdentityEvidencePanel::apply);
}

const std::filesystem::path& SkillPeerIdentityEvidencePanel::source() const { return model_->source(); }
const std::optional<nlohmann::json>& SkillPeerIdentityEvidencePanel::result() const { return model_->result(); }
int SkillPeerIdentityEvidencePanel::pending() const { return model_->pending(); }

void SkillPeerIdentityEvidencePanel::check() { model_->check(); }

// An audit that left no receipt puts the rows back to their text from before the first check,
// since the functions then get an empty optional again.
void SkillPeerIdentityEvidencePanel::apply() {
    statusRow_->setValue(checkStatus(result()));
    coverageRow_->setValue(peerCoverage(result()));
    hostRow_->setValue(hostLoad(result()));
    Q_EMIT resultApplied();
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
