#pragma once
// The three surface documents the product's scripts write under <data root>/surface (the
// operations summary, the apply-ready event and the completion state), decoded into plain
// records. Keys are written in snake case; every key goes through dashboardFieldName before it
// is matched, so "label_ko" and "labelKo" both reach the field labelKo. Unknown keys are
// ignored. A required field that is missing, null or of the wrong JSON type, or an optional one
// present with the wrong type (null counts as absent), makes the whole document unreadable:
// DashboardDocumentError. Nothing here writes a document.

#include "runtime/foundation/Error.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// keyNotFound: a required field is missing; valueNotFound: a required field is null;
// typeMismatch: a field holds the wrong JSON type; dataCorrupted: the text is not a JSON
// object within the size and depth bounds.
TAVRIX_ERROR_CASES(DashboardDocumentError, dataCorrupted, keyNotFound, valueNotFound, typeMismatch)

// The snake-case key rule: split at underscores, the first piece lower-cased, every further
// piece with its first letter upper-cased and the rest lower-cased, joined; underscores at the
// very start or end kept; a key without inner underscores unchanged.
[[nodiscard]] std::string dashboardFieldName(std::string_view key);

enum class DashboardLocale { ko, en };
inline constexpr std::array<DashboardLocale, 2> allDashboardLocales{DashboardLocale::ko, DashboardLocale::en};
[[nodiscard]] std::string_view text(DashboardLocale locale) noexcept;
// Exactly "ko" or "en".
[[nodiscard]] std::optional<DashboardLocale> dashboardLocale(std::string_view text) noexcept;

// An element that is only counted; any JSON value is one.
struct DashboardSummaryItem {};

struct DashboardPage {
    std::string id;
    std::string labelKo;
    std::string labelEn;
    std::string path;
    std::optional<std::string> group;
    std::optional<std::string> navLevel;
    std::optional<std::string> purposeKo;
    std::optional<std::string> purposeEn;
    std::optional<std::string> noteKo;
    std::optional<std::string> noteEn;

    friend bool operator==(const DashboardPage&, const DashboardPage&) = default;
};

struct SessionBurdenSummary {
    std::optional<bool> exactSessionSizeAvailable;
    std::optional<double> snapshotSizeKb;
};

struct ManagedOperation {
    std::string id;
    std::optional<std::string> labelKo;
    std::optional<std::string> labelEn;
    std::optional<std::string> categoryKo;
    std::optional<std::string> categoryEn;
    std::optional<std::string> authorityKo;
    std::optional<std::string> authorityEn;
    std::optional<std::string> command; // described only; never executed
    std::optional<std::string> evidencePath;
    std::optional<std::string> descriptionKo;
    std::optional<std::string> descriptionEn;
    std::optional<bool> enabled;
    std::optional<bool> nativeSupported;
    std::optional<bool> rerenderAfter;
    std::optional<bool> writesLocalEvidence;
    std::optional<std::string> blockedReasonKo;
    std::optional<std::string> blockedReasonEn;

    friend bool operator==(const ManagedOperation&, const ManagedOperation&) = default;
};

struct OperationsSummary {
    std::vector<DashboardPage> pages;
    std::optional<std::vector<DashboardSummaryItem>> currentIssues;
    std::optional<std::vector<DashboardSummaryItem>> learningLoop;
    std::optional<std::vector<DashboardSummaryItem>> dominantPatterns;
    std::optional<std::vector<DashboardSummaryItem>> problemPatterns;
    std::optional<SessionBurdenSummary> sessionBurden;
    std::optional<std::vector<ManagedOperation>> managedOperations;
};

struct ApplyAction {
    std::string id;
    std::string label;
    std::optional<std::string> labelKo;
    std::optional<std::string> labelEn;
    std::optional<std::string> scope;
    std::optional<std::string> scopeKo;
    std::optional<std::string> scopeEn;
    std::string command; // described only; never executed
    std::string targetPath;

    friend bool operator==(const ApplyAction&, const ApplyAction&) = default;
};

struct ApplyReadySummary {
    std::string status;
    std::optional<std::int64_t> changedPreviewActionsCount;
    std::optional<std::string> applyRightsOwnedBy;
    std::optional<std::string> nextAction;
    std::optional<std::vector<std::string>> supportedLocales; // as written, not checked
    std::optional<std::string> defaultLocale;                 // as written, not checked
    std::vector<ApplyAction> applyableActions;
};

struct CompletionScore {
    std::int64_t passed = 0;
    std::int64_t total = 0;
    std::optional<bool> allPassed;
};

struct CompletionCheck {
    std::string id;
    std::optional<std::string> labelKo;
    std::optional<std::string> labelEn;
    std::string status;
    std::optional<std::vector<std::string>> evidencePaths;
    std::optional<std::string> detailKo;
    std::optional<std::string> detailEn;
};

struct CompletionScopeState {
    std::optional<std::string> status;
    std::optional<std::string> judgment;
    std::optional<CompletionScore> must;
    std::optional<CompletionScore> should;
    std::optional<std::vector<std::string>> failedMustQueue;
    std::optional<std::vector<CompletionCheck>> checks;
    std::optional<std::vector<std::string>> blockers;
    std::optional<std::string> ownerAction;
};

struct CompletionState {
    std::optional<std::string> generatedAt;
    std::optional<std::string> schemaVersion;
    std::optional<std::string> workflowState;
    std::optional<std::string> blockerState;
    std::optional<std::string> retentionState;
    std::optional<std::string> scope;
    std::string judgment;
    std::optional<bool> allMustPassed;
    std::optional<std::string> currentScore;
    std::optional<std::vector<std::string>> failedMustQueue;
    std::optional<CompletionScopeState> localAppRelease;
    std::optional<CompletionScopeState> liveExternalPromotion;
    std::optional<std::vector<std::string>> verificationSet;
    std::optional<std::string> reportArtifactPath;
    std::optional<std::string> nextAction;
};

namespace DashboardSurfaceDocuments {

inline constexpr std::size_t maximumDepth = 64;

// From a parsed document; throw DashboardDocumentError.
[[nodiscard]] OperationsSummary decodeOperationsSummary(const nlohmann::json& document);
[[nodiscard]] ApplyReadySummary decodeApplyReadySummary(const nlohmann::json& document);
[[nodiscard]] CompletionState decodeCompletionState(const nlohmann::json& document);

// From the document's text, nested at most maximumDepth deep.
[[nodiscard]] nlohmann::json parse(std::string_view text);

} // namespace DashboardSurfaceDocuments

} // namespace tavrix

template <>
struct std::hash<tavrix::DashboardPage> {
    std::size_t operator()(const tavrix::DashboardPage& page) const noexcept;
};
template <>
struct std::hash<tavrix::ManagedOperation> {
    std::size_t operator()(const tavrix::ManagedOperation& operation) const noexcept;
};
template <>
struct std::hash<tavrix::ApplyAction> {
    std::size_t operator()(const tavrix::ApplyAction& action) const noexcept;
};
