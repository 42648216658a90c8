#pragma once
// The active task the application remembers: the user-defaults entry "tavrix.activeTaskID",
// the task's id as text (white space and line ends around it mean nothing; an entry empty
// after trimming is no active task). The monitor reads it on every refresh; this store removes
// it when the runtime no longer knows the task, and only while it still names that task.
// Nothing here writes it.
//
// Beside it, the value types that describe a request before it is dispatched: the brief texts
// and how far its effects may reach. Plain values; nothing stores them.

#include "app/base/TavrixUserDefaults.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

enum class RequestImpactBoundary { unspecified, localOnly, externalHumanObserved };

inline constexpr std::array<RequestImpactBoundary, 3> kRequestImpactBoundaryAllCases{
    RequestImpactBoundary::unspecified, RequestImpactBoundary::localOnly, RequestImpactBoundary::externalHumanObserved};

// "unspecified", "local_only", "external_human_observed"; also the case's id.
[[nodiscard]] std::string_view rawValue(RequestImpactBoundary boundary) noexcept;
// The case whose raw string is exactly `raw`, or nothing.
[[nodiscard]] std::optional<RequestImpactBoundary> requestImpactBoundary(std::string_view raw) noexcept;

// JSON: the raw string; reading any other value is a JSONDecodingError.
void to_json(nlohmann::json& json, const RequestImpactBoundary& boundary);
void from_json(const nlohmann::json& json, RequestImpactBoundary& boundary);

struct RequestDispatchContextDraft {
    std::string outcomeBrief;
    std::string evidenceBrief;
    std::string situationBrief;
    std::string externalReviewCheckpoint;
    RequestImpactBoundary impactBoundary = RequestImpactBoundary::unspecified;
    friend bool operator==(const RequestDispatchContextDraft&, const RequestDispatchContextDraft&) = default;
};

namespace RequestDispatchContextStore {

inline constexpr std::string_view activeTaskIDKey = "tavrix.activeTaskID";

// Removes the entry when, both trimmed, it equals `taskID` exactly (case-sensitive, canonically
// equivalent texts equal) and `taskID` is not blank; true when the entry then reads empty.
// False changes nothing. Throws nothing: a removal the store could not write reads as false.
[[nodiscard]] bool detachActiveTask(const std::string& taskID, TavrixUserDefaults& defaults) noexcept;

} // namespace RequestDispatchContextStore

} // namespace tavrix
