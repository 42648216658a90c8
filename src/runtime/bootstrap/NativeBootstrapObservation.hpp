#pragma once
// A modest record of what the runtime can see of its own installation: which outside tools
// have configuration files, which local resources exist, which control-plane policy is in
// force, what the host registration inventory reports and whether accessibility is trusted.
// It claims configuration only: registration, host load and receipt, provider effect and
// overall health are always "unknown" and the gate evaluation "not_evaluated"; validate()
// refuses a record that claims more.
//
// JSON: one object with the field names below as keys; "observed_at" is ISO 8601 UTC with
// whole seconds; "registration_observations" is left out when absent. Decoding a missing or
// mistyped member throws nlohmann::json's exception; a bad date throws invalidDate.

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/host/NativeConnectionInfo.hpp"
#include "runtime/host/NativeSourceEvidence.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeBootstrapObservationStoreFailure, invalidObservation, unsafeFilesystem, busy,
                   writeOutcomeUncertain)
TAVRIX_ERROR_CASES(NativeBootstrapObservationDecodingError, invalidDate)

struct NativeBootstrapObservation {
    static constexpr std::string_view schemaID = "tavrix.bootstrap_observation.v1";

    std::string schema{schemaID};
    WallTime observed_at{};
    std::vector<NativeConnectionInfo> connections;
    std::vector<NativeSourceEvidence> resources;
    std::string morlenn_policy = "unknown";
    std::string tavrix_policy = "unknown";
    std::string registration = "unknown";
    std::string host_loaded = "unknown";
    std::string host_received = "unknown";
    std::string provider_effect = "unknown";
    std::string overall_health = "unknown";
    std::string gate_evaluation = "not_evaluated";
    bool accessibility_trusted = false;
    std::optional<std::map<std::string, std::string>> registration_observations;

    NativeBootstrapObservation() = default;
    NativeBootstrapObservation(WallTime observedAt, std::vector<NativeConnectionInfo> connections,
                               std::vector<NativeSourceEvidence> resources, std::string morlennPolicy,
                               std::string tavrixPolicy, bool accessibilityTrusted,
                               std::optional<std::map<std::string, std::string>> registrationObservations);

    // Throws NativeBootstrapObservationStoreFailure::invalidObservation when a rule is broken.
    void validate() const;

    // Providers with a present "host_config" evidence item, by display name, in order.
    [[nodiscard]] std::vector<std::string> configurationDetectedHosts() const;
    // True when there is at least one resource and every one is present.
    [[nodiscard]] bool localResourcesPresent() const;
    [[nodiscard]] std::string registrationLabel() const;
    [[nodiscard]] std::string policyLabel() const;

    friend bool operator==(const NativeBootstrapObservation&, const NativeBootstrapObservation&) = default;
};

void to_json(nlohmann::json& json, const NativeBootstrapObservation& observation);
void from_json(const nlohmann::json& json, NativeBootstrapObservation& observation);

} // namespace tavrix
