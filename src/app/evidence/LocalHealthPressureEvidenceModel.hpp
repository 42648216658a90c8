#pragma once
// What the local health pressure scene holds: the assessment of fixed observations (root entry
// point, skill and registration "present", no scan list, ignore statuses ["present"], Tavrix
// checks left out, 300 seconds). The assessment only computes, so it runs where it is called;
// no process is looked for or ended and no setting written. Assessing again replaces the packet.

#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class LocalHealthPressureEvidenceModel {
  public:
    [[nodiscard]] const std::optional<nlohmann::json>& packet() const { return packet_; }

    void assess();

  private:
    std::optional<nlohmann::json> packet_;
};

} // namespace tavrix
