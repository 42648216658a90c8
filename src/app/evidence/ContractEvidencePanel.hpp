#pragma once
// Runs the contract check port over a fixed plan/report fixture and then judges the report
// without an independent read-back, showing in four rows what the receipts do and do not
// establish. Both ports are pure and run on the press, on the GUI thread, through the scene's
// model (ContractEvidenceModel); nothing is read, written or started, and nothing is saved.
// States: unchecked (no binding, no verdict) → bound (button 1, "contract-evidence.check") →
// judged (button 2, "contract-evidence.report-without-readback", enabled only while bound).
// Button 1 always clears the verdict. A port failure clears what it would have replaced and
// the notice names what was not made.

#include "app/evidence/ContractEvidenceModel.hpp"
#include "app/evidence/EvidencePanelFrame.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class AccessibleActionButton;

class ContractEvidencePanel : public EvidencePanelFrame {
    Q_OBJECT
  public:
    explicit ContractEvidencePanel(QWidget* parent = nullptr);

    void checkBinding();
    void evaluateWithoutReadback();

    [[nodiscard]] const std::optional<nlohmann::json>& binding() const { return model_.binding(); }
    [[nodiscard]] const std::optional<nlohmann::json>& verdict() const { return model_.verdict(); }

    // The plan and report packet, built afresh on each call.
    [[nodiscard]] static nlohmann::json fixturePacket() { return ContractEvidenceModel::fixturePacket(); }
    [[nodiscard]] static QString bindingSummary(const std::optional<nlohmann::json>& binding);
    [[nodiscard]] static QString reportSummary(const std::optional<nlohmann::json>& verdict);
    [[nodiscard]] static QString verdictOrigin(const std::optional<nlohmann::json>& verdict);

  private:
    void sync();

    ContractEvidenceModel model_;
    AccessibleActionButton* judge_;
    EvidenceRow* bindingRow_;
    EvidenceRow* reportRow_;
    EvidenceRow* originRow_;
};

} // namespace tavrix
