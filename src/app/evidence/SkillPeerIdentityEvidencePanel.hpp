#pragma once
// Compares the physical identity of one named skill file with itself as its one explicit peer
// and shows four rows of the audit's receipt. The audit reads the file, so a press
// ("skill-peer-identity.check") runs it on a worker and applies the receipt in one queued call;
// a panel closed meanwhile drops it. No skill is loaded, no vault scanned, no host slot
// written, nothing saved. Pressing again repeats the audit and replaces the receipt.

#include "app/evidence/EvidencePanelFrame.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace tavrix {

class SkillPeerIdentityEvidencePanel : public EvidencePanelFrame {
    Q_OBJECT
public:
    explicit SkillPeerIdentityEvidencePanel(std::filesystem::path source, QWidget* parent = nullptr);

    void check();

    [[nodiscard]] const std::filesystem::path& source() const { return source_; }
    [[nodiscard]] const std::optional<nlohmann::json>& result() const { return result_; }
    // Audits started and not yet applied.
    [[nodiscard]] int pending() const { return pending_; }

    [[nodiscard]] static QString checkStatus(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString peerCoverage(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString hostLoad(const std::optional<nlohmann::json>& receipt);

signals:
    void resultApplied();

private:
    void apply(std::optional<nlohmann::json> receipt);

    std::filesystem::path source_;
    std::optional<nlohmann::json> result_;
    int pending_ = 0;
    EvidenceRow* statusRow_;
    EvidenceRow* coverageRow_;
    EvidenceRow* hostRow_;
};

} // namespace tavrix
