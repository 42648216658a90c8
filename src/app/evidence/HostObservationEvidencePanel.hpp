#pragma once
// Runs the host observation port over fixed hook metadata and shows in four rows what the
// receipt does and does not establish. The port is pure and runs on the press
// ("host-observation.check"), on the GUI thread, through the scene's model
// (HostObservationEvidenceModel); no host event is received, no setting read,
// nothing started or saved. A failure clears the receipt and the notice says none was made.

#include "app/evidence/EvidencePanelFrame.hpp"
#include "app/evidence/HostObservationEvidenceModel.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class HostObservationEvidencePanel : public EvidencePanelFrame {
    Q_OBJECT
  public:
    explicit HostObservationEvidencePanel(QWidget* parent = nullptr);

    void observe();

    [[nodiscard]] const std::optional<nlohmann::json>& receipt() const { return model_.receipt(); }

    [[nodiscard]] static nlohmann::json fixture() { return HostObservationEvidenceModel::fixture(); }
    [[nodiscard]] static QString observationStatus(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString hostReceived(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString noninterferenceSummary(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString authorityExecutionSummary(const std::optional<nlohmann::json>& receipt);

  private:
    void sync();

    HostObservationEvidenceModel model_;
    EvidenceRow* statusRow_;
    EvidenceRow* receivedRow_;
    EvidenceRow* noninterferenceRow_;
    EvidenceRow* authorityRow_;
};

} // namespace tavrix
