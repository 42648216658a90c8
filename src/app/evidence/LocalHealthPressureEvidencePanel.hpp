#pragma once
// Runs the local health pressure assessment over fixed observations (root entry point, skill and
// registration "present", no scan list, ignore statuses ["present"], Tavrix checks left out,
// 300 seconds) and shows four rows of its receipt. The assessment only computes, so it runs on
// the press ("local-health-pressure.check") on the GUI thread, through the scene's model
// (LocalHealthPressureEvidenceModel); no process is looked for or
// ended and no setting written. Pressing again repeats it and replaces the receipt.

#include "app/evidence/EvidencePanelFrame.hpp"
#include "app/evidence/LocalHealthPressureEvidenceModel.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class LocalHealthPressureEvidencePanel : public EvidencePanelFrame {
    Q_OBJECT
  public:
    explicit LocalHealthPressureEvidencePanel(QWidget* parent = nullptr);

    void assess();

    [[nodiscard]] const std::optional<nlohmann::json>& packet() const { return model_.packet(); }

    [[nodiscard]] static QString verdict(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString scanAvailability(const std::optional<nlohmann::json>& receipt);
    [[nodiscard]] static QString systemHealth(const std::optional<nlohmann::json>& receipt);

  private:
    LocalHealthPressureEvidenceModel model_;
    EvidenceRow* verdictRow_;
    EvidenceRow* scanRow_;
    EvidenceRow* healthRow_;
};

} // namespace tavrix
