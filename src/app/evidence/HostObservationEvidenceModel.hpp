#pragma once
// What the host observation scene holds: the host observation port's receipt for one hook
// metadata request (by default the scene's fixture). The port is pure, so observe runs where it
// is called and hands back the notice to show; a failure clears the receipt and the notice says
// none was made.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class HostObservationEvidenceModel {
  public:
    explicit HostObservationEvidenceModel(nlohmann::json request = fixture());

    // Codex's "UserPromptSubmit" hook metadata with no screen effect and nothing received.
    [[nodiscard]] static nlohmann::json fixture();

    [[nodiscard]] const std::optional<nlohmann::json>& receipt() const { return receipt_; }

    // Observes the request again, replacing the receipt; the notice.
    QString observe();

  private:
    const nlohmann::json request_;
    std::optional<nlohmann::json> receipt_;
};

} // namespace tavrix
