#pragma once
// Why an artifact folder's "staged" file was never published: the checks an apply makes between
// staging and publication, run again read-only against the folder, up to the first that fails.
// Takes no lock, changes nothing and never throws.

#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"

namespace tavrix::NativeHostConfigurationTransaction {

struct StagingDiagnosis {
    // The first checkpoint that failed, in running order: "artifact_path", "dependencies",
    // "target_snapshot", "staged_snapshot", "staged_metadata_read", "staged_mode_owner_group",
    // "staged_attributes", "final_recheck"; "prepublication_observation" when all passed.
    std::string checkpoint;
    bool passed = false;
    // The case name of the transaction failure that stopped the check, "observation_unavailable"
    // for any other failure; nothing when passed.
    std::optional<std::string> failureCode;
    // "expected_count", "observed_count", "missing_count", "unexpected_count", "changed_count":
    // present once the attributes were compared (a plan with before bytes or replacement metadata).
    std::optional<std::map<std::string, std::int64_t>> attributeDifferences;
    friend bool operator==(const StagingDiagnosis&, const StagingDiagnosis&) = default;
};

[[nodiscard]] StagingDiagnosis diagnoseStaging(const Plan& plan, const Path& artifactDirectory) noexcept;

} // namespace tavrix::NativeHostConfigurationTransaction
