#pragma once
// Acceptance contracts of workflow roles: a short list of criteria, each naming an
// artifact, the source its value is read from and the exact value it must have. A
// contract is checked and digested when built; afterwards it only compares supplied
// values with the expected ones. It reads nothing and cannot tell where a value came
// from, so its receipt always says "supplied_values_only" with every proof flag false.
// Stateless values; safe on any thread.

#include "runtime/bridge/NativeCanonicalJSON.hpp"
#include "runtime/foundation/Error.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentAcceptanceError, invalidCriteria, invalidObservation)

namespace NativeAgentWorkflowIdentifier {
// 1 to 48 characters matching ^[a-z][a-z0-9_-]{0,47}$ (run, role, criterion, artifact ids).
[[nodiscard]] bool valid(std::string_view text) noexcept;
// Not blank once trimmed, at most 512 UTF-8 bytes as given (evidence source, author,
// version, recovery owner).
[[nodiscard]] bool limitedText(std::string_view text);
} // namespace NativeAgentWorkflowIdentifier

struct NativeAgentAcceptanceCriterion {
    std::string criterionID;
    std::string artifactID;
    NativeCanonicalJSON expected;
    std::string rule;
    std::string evidenceSource;
    std::string author;
    std::string version;

    bool operator==(const NativeAgentAcceptanceCriterion&) const = default;

    // Snake-case keys: criterion_id, artifact_id, expected, rule, evidence_source, author, version.
    [[nodiscard]] nlohmann::json toJSON() const;
    // All seven keys required, no value checked (the contract checks).
    [[nodiscard]] static NativeAgentAcceptanceCriterion fromJSON(const nlohmann::json& json);
};

struct NativeAgentAcceptanceObservation {
    NativeCanonicalJSON value;
    std::string evidenceSource;
    std::string acceptanceSHA256;
};

struct NativeAgentAcceptanceReceipt {
    std::string acceptanceSHA256;
    std::string status; // "values_match", "mismatch" or "unknown"
    std::map<std::string, std::string> checks;
    std::string claimScope{"supplied_values_only"};
    bool evidenceInspected = false;
    bool approvalAuthenticated = false;
    bool effectVerified = false;
    bool completionClaimAllowed = false;

    bool operator==(const NativeAgentAcceptanceReceipt&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // All eight keys required, no value checked.
    [[nodiscard]] static NativeAgentAcceptanceReceipt fromJSON(const nlohmann::json& json);
};

class NativeAgentAcceptanceContract {
  public:
    static constexpr std::string_view schema = "tavrix.native_agent_acceptance.v1";
    static constexpr std::size_t maximumCriteria = 32;
    static constexpr std::size_t maximumValueBytes = 4096;
    static constexpr std::size_t maximumDepth = 32;

    // Checks ids, the criteria and their values, sorts the criteria by id and digests
    // them with the run and role; fails with invalidCriteria.
    NativeAgentAcceptanceContract(std::string runID, std::string roleID,
                                  std::vector<NativeAgentAcceptanceCriterion> criteria);

    // The construction checks alone, without sorting or digesting (for readers that only
    // refuse invalid criteria); fails with invalidCriteria exactly when the constructor would.
    static void validate(std::string_view runID, std::string_view roleID,
                         const std::vector<NativeAgentAcceptanceCriterion>& criteria);

    [[nodiscard]] const std::string& runID() const noexcept { return runID_; }
    [[nodiscard]] const std::string& roleID() const noexcept { return roleID_; }
    [[nodiscard]] const std::vector<NativeAgentAcceptanceCriterion>& criteria() const noexcept { return criteria_; }
    [[nodiscard]] const std::string& sha256() const noexcept { return sha256_; }

    bool operator==(const NativeAgentAcceptanceContract&) const = default;

    // Compares the supplied values keyed by criterion id; invalidObservation for an
    // unknown id, another contract digest or evidence source, or an over-long value.
    [[nodiscard]] NativeAgentAcceptanceReceipt
    evaluate(const std::map<std::string, NativeAgentAcceptanceObservation>& observations) const;

    // Text a person typed (or a file held) as one value: blank, over 4,096 bytes,
    // nested deeper than 32 or more than one value → invalidObservation; the strict
    // object reader's failure (syntax, fraction, duplicate key) is passed on unchanged.
    [[nodiscard]] static NativeCanonicalJSON parseSubmittedValue(std::string_view text);

  private:
    std::string runID_;
    std::string roleID_;
    std::vector<NativeAgentAcceptanceCriterion> criteria_;
    std::string sha256_;
};

} // namespace tavrix
