/*
 * Converts the impact boundary to and from its raw text, and removes the remembered active task
 * when it matches a given id. The spellings live in rawValue alone; parsing and JSON both go
 * through it, so they cannot drift apart.
 */
#include "app/shell/RequestDispatchContextStore.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/monitor/TavrixMonitorSnapshot.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {
using TavrixMonitor::trimmed;

std::string_view rawValue(RequestImpactBoundary boundary) noexcept {
    switch (boundary) {
    case RequestImpactBoundary::unspecified:
        return "unspecified";
    case RequestImpactBoundary::localOnly:
        return "local_only";
    case RequestImpactBoundary::externalHumanObserved:
        return "external_human_observed";
    }
    return "unspecified";
}

// Searches the list of cases, so a new case must be added to that array as well as to rawValue, or
// its text will not parse.
std::optional<RequestImpactBoundary> requestImpactBoundary(std::string_view raw) noexcept {
    for (const auto boundary : kRequestImpactBoundaryAllCases) {
        if (rawValue(boundary) == raw) return boundary;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, const RequestImpactBoundary& boundary) { json = std::string(rawValue(boundary)); }

void from_json(const nlohmann::json& json, RequestImpactBoundary& boundary) {
    if (!json.is_string())
        throw Error<JSONDecodingError>(JSONDecodingError::typeMismatch, "impact boundary: not a string");
    const auto found = requestImpactBoundary(json.get_ref<const std::string&>());
    // Thrown before the assignment, so a failed read leaves the caller's value as it was.
    if (!found) throw Error<JSONDecodingError>(JSONDecodingError::dataCorrupted, "impact boundary: unknown case");
    boundary = *found;
}

bool RequestDispatchContextStore::detachActiveTask(const std::string& taskID, TavrixUserDefaults& defaults) noexcept {
    try {
        const auto wanted = trimmed(taskID);
        const auto stored = trimmed(defaults.string(std::string(activeTaskIDKey)).value_or(""));
        // The blank check matters because a missing entry reads as empty text and would otherwise
        // match a blank id.
        if (wanted.empty() || !unicode::canonicallyEqual(stored, wanted)) return false;
        defaults.remove(std::string(activeTaskIDKey));
        // Reads the entry back, so success rests on what the defaults now hold and not on the
        // removal having returned.
        return trimmed(defaults.string(std::string(activeTaskIDKey)).value_or("")).empty();
    } catch (const std::exception&) {
        GuiWorker::logFailure("active task detach", std::current_exception());
        return false;
    }
}

} // namespace tavrix
