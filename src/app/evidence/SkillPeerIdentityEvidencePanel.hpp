#pragma once
// Compares the physical identity of one named skill file with itself as its one explicit peer
// and shows four rows of the audit's receipt. The audit reads the file, so a press
// ("skill-peer-identity.check") has the scene's model (SkillPeerIdentityEvidenceModel) run it on
// a worker and apply the receipt in one queued call; a panel closed meanwhile drops it. No skill is loaded, no vault
// scanned, no host slot written, nothing saved. Pressing again repeats the audit and replaces the receipt.

#include "app/evidence/EvidencePanelFrame.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class SkillPeerIdentityEvidenceModel;

class SkillPeerIdentityEvidencePanel : public EvidencePanelFrame {
    Q_OBJECT
  public:
    explicit SkillPeerIdentityEvidencePanel(std::filesystem::path source, QWidget* parent = nullptr);

    void check();

    [[nodiscard]] const std::filesystem::path& source() const;
    [[nodiscard]] const std::optional<nlohmann::json>& result() const;
    // Audits started and not yet applied.
    [[nodiscard]] int pending() const;

    [[nodiscard]] static QString checkStatus(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString peerCoverage(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString hostLoad(const std::optional<nlohmann::json>& receipt);

  Q_SIGNALS:
    void resultApplied();

  private:
    void apply();

    SkillPeerIdentityEvidenceModel* model_;
    EvidenceRow* statusRow_;
    EvidenceRow* coverageRow_;
    EvidenceRow* hostRow_;
};

} // namespace tavrix
