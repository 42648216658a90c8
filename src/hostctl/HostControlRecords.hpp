#pragma once
// The JSON forms TavrixHostControl prints for the runtime's records: each record as an object
// whose keys are the record's field names, in the runtime's own spelling; an optional field that
// is absent is left out. Paths are written as their text. Nothing here reads or writes files.

#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/hostconfig/NativeHostConfigurationDiagnosis.hpp"
#include "runtime/hostconfig/NativeHostConfigurationRecovery.hpp"
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace tavrix::hostctl {

[[nodiscard]] nlohmann::json recordOf(const NativeControlPlaneInitialization::Inspection& inspection);
// What a person approves of an initialization plan; the documents themselves as their digests.
[[nodiscard]] nlohmann::json recordOf(const NativeControlPlaneInitialization::Plan& plan);
[[nodiscard]] nlohmann::json recordOf(const NativeControlPlaneInitialization::Receipt& receipt);
[[nodiscard]] nlohmann::json recordOf(const NativeControlPlaneInitialization::BrokerDirectoryPlan& plan);
[[nodiscard]] nlohmann::json recordOf(const std::vector<NativeHostIntegrationRow>& rows);
[[nodiscard]] nlohmann::json recordOf(const NativeHostIntegration::InstallPlan& plan);
// The eight fields of a plan any caller may read.
[[nodiscard]] nlohmann::json recordOf(const NativeHostConfigurationTransaction::Plan& plan);
[[nodiscard]] nlohmann::json recordOf(const NativeHostConfigurationTransaction::Result& result);
[[nodiscard]] nlohmann::json recordOf(const NativeHostConfigurationTransaction::Inspection& inspection);
[[nodiscard]] nlohmann::json recordOf(const NativeHostConfigurationTransaction::ArtifactInspection& inspection);
[[nodiscard]] nlohmann::json recordOf(const NativeHostConfigurationTransaction::RecoveryPlan& plan);
[[nodiscard]] nlohmann::json recordOf(const NativeHostConfigurationTransaction::SelectedRecoveryPlan& plan);
[[nodiscard]] nlohmann::json recordOf(const NativeHostConfigurationTransaction::AbsenceRecoveryPlan& plan);
[[nodiscard]] nlohmann::json recordOf(const NativeHostConfigurationTransaction::StagingDiagnosis& diagnosis);
// A target's current bytes: "exists", and when it does "byteCount", "sha256" and the bytes as
// "content" (UTF-8 text) or, when they are not UTF-8, "contentBase64".
[[nodiscard]] nlohmann::json targetRecord(const std::optional<Bytes>& bytes);

} // namespace tavrix::hostctl
