/*
 * Checks lists of observation events, derives handles and a health verdict from them, validates
 * bootstrap words, and converts the related structs to and from JSON. verifyCorrelation is the
 * gate: safeProjection lets its errors through to the caller, while health turns them into a
 * verdict. The decoders do not apply the rules on ids, sequence or vocabulary, so a decoded event
 * meets them only when its list is passed to one of these functions. Nothing is kept between
 * calls.
 */
#include "runtime/observation/NativeObservationSpineRuntime.hpp"

#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace tavrix {

namespace {

using SpineError = NativeObservationSpineError;

[[noreturn]] void fail(SpineError error) { throw Error<SpineError>(error); }

// Compares ASCII ranges instead of calling a locale-aware function, so bytes of non-ASCII text are
// refused whatever the locale.
bool isIDLead(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$"
bool validID(std::string_view id) {
    // The empty test has to come first, since front() on an empty view is undefined. The limit of
    // 128 is one leading character plus the 127 the pattern allows after it.
    if (id.empty() || id.size() > 128 || !isIDLead(id.front())) return false;
    return std::all_of(id.begin() + 1, id.end(),
                       [](char c) { return isIDLead(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

// Indexed by the enum's numeric value in both directions, so the order must match the enumerators
// of NativeObservationHealth: failing has the value 2 and finds "failing" at index 2.
constexpr std::array<std::string_view, 6> kHealthNames{
    "healthy", "degraded", "failing", "unobserved_insufficient", "unobserved_stale", "blocked_corrupt"};

constexpr std::array<std::string_view, 6> kBootstrapWords{"ready",       "degraded", "blocked",
                                                          "unavailable", "deferred", "not_configured"};

} // namespace

nlohmann::json NativeObservationEvent::encode() const {
    return {{"eventID", eventID},   {"invocationID", invocationID}, {"runID", runID},
            {"sequence", sequence}, {"terminal", terminal},         {"success", success}};
}

NativeObservationEvent NativeObservationEvent::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Aggregate initialisation fills members by position, so the reads must follow the struct's
    // declaration order; swapping two of the string reads would still compile and mix up the ids.
    return {JSONDecoding::requiredString(object, "eventID"),   JSONDecoding::requiredString(object, "invocationID"),
            JSONDecoding::requiredString(object, "runID"),     JSONDecoding::requiredInt64(object, "sequence"),
            JSONDecoding::requiredBoolean(object, "terminal"), JSONDecoding::requiredBoolean(object, "success")};
}

nlohmann::json NativeObservationWindow::encode() const {
    nlohmann::json out = nlohmann::json::object();
    json::putOptional(out, "startedAt", startedAt);
    json::putOptional(out, "endedAt", endedAt);
    out["stale"] = stale;
    return out;
}

NativeObservationWindow NativeObservationWindow::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    return {JSONDecoding::optionalString(object, "startedAt"), JSONDecoding::optionalString(object, "endedAt"),
            JSONDecoding::requiredBoolean(object, "stale")};
}

nlohmann::json NativeObservationSafeProjection::encode() const {
    return {{"eventHandle", eventHandle},
            {"invocationHandle", invocationHandle},
            {"runHandle", runHandle},
            {"status", status}};
}

NativeObservationSafeProjection NativeObservationSafeProjection::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    return {JSONDecoding::requiredString(object, "eventHandle"),
            JSONDecoding::requiredString(object, "invocationHandle"), JSONDecoding::requiredString(object, "runHandle"),
            JSONDecoding::requiredString(object, "status")};
}

nlohmann::json NativeObservationBootstrap::encode() const {
    return {{"cachedShellUsable", cachedShellUsable},
            {"prerequisite", prerequisite},
            {"providerRouteDetection", providerRouteDetection},
            {"updateCheck", updateCheck},
            {"providerCalled", providerCalled},
            {"updateApplied", updateApplied},
            {"credentialAccessed", credentialAccessed}};
}

NativeObservationBootstrap NativeObservationBootstrap::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // The three words are stored as read; observeBootstrap is where they are held to
    // kBootstrapWords.
    return {JSONDecoding::requiredBoolean(object, "cachedShellUsable"),
            JSONDecoding::requiredString(object, "prerequisite"),
            JSONDecoding::requiredString(object, "providerRouteDetection"),
            JSONDecoding::requiredString(object, "updateCheck"),
            JSONDecoding::requiredBoolean(object, "providerCalled"),
            JSONDecoding::requiredBoolean(object, "updateApplied"),
            JSONDecoding::requiredBoolean(object, "credentialAccessed")};
}

std::string_view toString(NativeObservationHealth health) { return kHealthNames[static_cast<std::size_t>(health)]; }

std::optional<NativeObservationHealth> observationHealthFromString(std::string_view text) {
    for (std::size_t i = 0; i < kHealthNames.size(); ++i) {
        if (kHealthNames[i] == text) return static_cast<NativeObservationHealth>(i);
    }
    return std::nullopt;
}

namespace NativeObservationSpineRuntime {

void verifyCorrelation(const std::vector<NativeObservationEvent>& events) {
    // Starting from 0 with a strict comparison makes the first valid sequence 1. Gaps are allowed:
    // 1, 5, 9 passes, while 1, 5, 5 fails at the third event.
    std::int64_t previous = 0;
    // One set for each kind of id, so the same text may serve as both an event id and a run id;
    // only a repeat within one kind is a duplicate.
    std::set<std::string, std::less<>> eventIDs, invocationIDs, runIDs;
    for (const NativeObservationEvent& event : events) {
        if (!validID(event.eventID) || !validID(event.invocationID) || !validID(event.runID)) fail(SpineError::corrupt);
        // Tested before the sets, so the very same event listed twice is reported as corrupt and
        // not as duplicate.
        if (event.sequence <= previous) fail(SpineError::corrupt);
        if (!eventIDs.insert(event.eventID).second) fail(SpineError::duplicate);
        if (!invocationIDs.insert(event.invocationID).second) fail(SpineError::duplicate);
        if (!runIDs.insert(event.runID).second) fail(SpineError::duplicate);
        if (!event.terminal) fail(SpineError::orphan);
        previous = event.sequence;
    }
}

std::vector<NativeObservationSafeProjection> safeProjection(const std::vector<NativeObservationEvent>& events) {
    verifyCorrelation(events);
    std::vector<NativeObservationSafeProjection> projections;
    projections.reserve(events.size());
    for (const NativeObservationEvent& event : events) {
        // An id may itself contain colons, so it is whatever follows the first one: the event id
        // "a:1" becomes "event:a:1".
        projections.push_back({"event:" + event.eventID, "invocation:" + event.invocationID, "run:" + event.runID,
                               event.success ? "success" : "failure"});
    }
    return projections;
}

NativeObservationHealth health(const std::vector<NativeObservationEvent>& events,
                               const NativeObservationWindow& window) {
    try {
        verifyCorrelation(events);
    } catch (const Error<SpineError>&) {
        // Orphan and duplicate errors end in this verdict too. It is settled before the window is
        // looked at, so an inconsistent list is reported even when the window is stale or lacks
        // its bounds.
        return NativeObservationHealth::blocked_corrupt;
    }
    // An empty list passes verification and must be caught here: further down, 0 successes out of
    // 0 events would count as healthy.
    if (!window.startedAt || !window.endedAt || events.empty()) return NativeObservationHealth::unobserved_insufficient;
    if (window.stale) return NativeObservationHealth::unobserved_stale;
    const auto succeeded = static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [](const NativeObservationEvent& event) { return event.success; }));
    if (succeeded == events.size()) return NativeObservationHealth::healthy;
    // Doubling avoids the rounding of an integer division. With 3 events, 1 success gives 2 < 3
    // and is failing; 2 successes out of 4 give 4 < 4, which is false, so an even split is
    // degraded.
    if (succeeded * 2 < events.size()) return NativeObservationHealth::failing;
    return NativeObservationHealth::degraded;
}

NativeObservationBootstrap observeBootstrap(std::string_view prerequisite, std::string_view providerRouteDetection,
                                            std::string_view updateCheck) {
    for (const std::string_view value : {prerequisite, providerRouteDetection, updateCheck}) {
        if (std::find(kBootstrapWords.begin(), kBootstrapWords.end(), value) == kBootstrapWords.end()) {
            fail(SpineError::invalid);
        }
    }
    // The flags keep their member defaults whatever the words say: cachedShellUsable is true, the
    // other three are false.
    NativeObservationBootstrap bootstrap;
    bootstrap.prerequisite = std::string(prerequisite);
    bootstrap.providerRouteDetection = std::string(providerRouteDetection);
    bootstrap.updateCheck = std::string(updateCheck);
    return bootstrap;
}

} // namespace NativeObservationSpineRuntime
} // namespace tavrix
