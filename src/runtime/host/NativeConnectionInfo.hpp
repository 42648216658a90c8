#pragma once
// One outside tool's detection result:
// {"provider", "state", "secret_inspection", "auth_status", "runtime_verified",
//  "source_evidence": [NativeSourceEvidence...], "message"}, encoded and decoded with
// exactly these keys. Decoding a member that is missing or of another type throws
// nlohmann::json's exception.

#include "runtime/host/NativeSourceEvidence.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

struct NativeConnectionInfo {
    std::string provider;
    std::string state;
    bool secret_inspection = false;
    std::string auth_status;
    bool runtime_verified = false;
    std::vector<NativeSourceEvidence> source_evidence;
    std::string message;

    // Some "cli_path" or "app_bundle" evidence is present.
    [[nodiscard]] bool installation_detected() const;
    // Some "local_marker" evidence is present.
    [[nodiscard]] bool local_marker_present() const;

    friend bool operator==(const NativeConnectionInfo&, const NativeConnectionInfo&) = default;
};

void to_json(nlohmann::json& json, const NativeConnectionInfo& connection);
void from_json(const nlohmann::json& json, NativeConnectionInfo& connection);

} // namespace tavrix
