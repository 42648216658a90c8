#pragma once
// What the contract evidence scene holds and how it gets it: the contract check port binds a plan
// packet to a report packet, and the report evidence port judges that binding as "reported_finished"
// without an independent read-back. Both ports are pure, so each call runs where it is made and
// hands back the notice to show. A new binding clears the verdict; a port failure clears what it
// would have replaced, and the notice names what was not made and why.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class ContractEvidenceModel {
  public:
    // The plan and report packet of the scene, built afresh on each call.
    [[nodiscard]] static nlohmann::json fixturePacket();

    [[nodiscard]] const std::optional<nlohmann::json>& binding() const { return binding_; }
    [[nodiscard]] const std::optional<nlohmann::json>& verdict() const { return verdict_; }

    // Binds `report` to `plan` and forgets any verdict; the notice.
    QString checkBinding(const nlohmann::json& plan, const nlohmann::json& report);
    // Judges the binding without a read-back; the notice, or none (and no change) while unbound.
    std::optional<QString> evaluateWithoutReadback();

  private:
    std::optional<nlohmann::json> binding_;
    std::optional<nlohmann::json> verdict_;
};

} // namespace tavrix
