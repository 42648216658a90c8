#pragma once
// The observation spine: a stateless checker for windows of observation events, each the
// report of one finished run of an invocation. It checks that a list of events is consistent,
// projects events to prefixed handles and a success word, judges the health of a window and
// validates a bootstrap observation against a fixed vocabulary. Pure functions; any thread.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeObservationSpineError, corrupt, orphan, duplicate, invalid)

struct NativeObservationEvent {
    std::string eventID;
    std::string invocationID;
    std::string runID;
    std::int64_t sequence = 0;
    bool terminal = false;
    bool success = false;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeObservationEvent decode(const nlohmann::json& object);
    friend bool operator==(const NativeObservationEvent&, const NativeObservationEvent&) = default;
};

struct NativeObservationWindow {
    std::optional<std::string> startedAt;
    std::optional<std::string> endedAt;
    bool stale = false;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeObservationWindow decode(const nlohmann::json& object);
    friend bool operator==(const NativeObservationWindow&, const NativeObservationWindow&) = default;
};

struct NativeObservationSafeProjection {
    std::string eventHandle;
    std::string invocationHandle;
    std::string runHandle;
    std::string status;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeObservationSafeProjection decode(const nlohmann::json& object);
    friend bool operator==(const NativeObservationSafeProjection&, const NativeObservationSafeProjection&) = default;
};

struct NativeObservationBootstrap {
    bool cachedShellUsable = true;
    std::string prerequisite;
    std::string providerRouteDetection;
    std::string updateCheck;
    bool providerCalled = false;
    bool updateApplied = false;
    bool credentialAccessed = false;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeObservationBootstrap decode(const nlohmann::json& object);
    friend bool operator==(const NativeObservationBootstrap&, const NativeObservationBootstrap&) = default;
};

enum class NativeObservationHealth {
    healthy,
    degraded,
    failing,
    unobserved_insufficient,
    unobserved_stale,
    blocked_corrupt
};

// The JSON form: the case name.
[[nodiscard]] std::string_view toString(NativeObservationHealth health);
[[nodiscard]] std::optional<NativeObservationHealth> observationHealthFromString(std::string_view text);

namespace NativeObservationSpineRuntime {

inline constexpr std::string_view schema = "tavrix.observation_spine.v1";
inline constexpr bool sidecarRemovable = false;

// Passes for an empty list; otherwise ids well formed, sequences strictly rising from above 0,
// no event, invocation or run id used twice, and every run terminal.
void verifyCorrelation(const std::vector<NativeObservationEvent>& events);
[[nodiscard]] std::vector<NativeObservationSafeProjection>
safeProjection(const std::vector<NativeObservationEvent>& events);
[[nodiscard]] NativeObservationHealth health(const std::vector<NativeObservationEvent>& events,
                                             const NativeObservationWindow& window);
[[nodiscard]] NativeObservationBootstrap
observeBootstrap(std::string_view prerequisite, std::string_view providerRouteDetection, std::string_view updateCheck);

} // namespace NativeObservationSpineRuntime
} // namespace tavrix
