#pragma once
// One observation of an installed agent runtime and one operation an interface offers on it,
// projected into a receipt the interface can show ("tavrix.agent_runtime_ui_projection.v1"): the
// state the runtime would reach, how far the observation can be trusted, and the handles of the
// task, its correlation and its chain. Nothing is carried out: no process is touched, no
// provider called, no credential read, no file written; the receipt's no-effect block says so.
//
// JSON keys are the field names. Decoding needs the fifteen keys besides "schema" with their
// types and ignores others; the schema and the no-effect flags are never read (always the
// constants). Texts compare by canonical equivalence. Pure; no state; any thread.

#include "runtime/foundation/Error.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

enum class NativeAgentRuntimeUIOperation { preview, hold, resume, retry, cancel, drain, quarantine, assess };
enum class NativeAgentRuntimeUIHealth {
    healthy,
    degraded,
    failing,
    unobserved_insufficient,
    unobserved_stale,
    blocked_corrupt
};
enum class NativeAgentRuntimeUIBootstrap { ready, degraded, blocked, unavailable, deferred, not_configured };

inline constexpr std::array<NativeAgentRuntimeUIOperation, 8> kNativeAgentRuntimeUIOperationAllCases{
    NativeAgentRuntimeUIOperation::preview,    NativeAgentRuntimeUIOperation::hold,
    NativeAgentRuntimeUIOperation::resume,     NativeAgentRuntimeUIOperation::retry,
    NativeAgentRuntimeUIOperation::cancel,     NativeAgentRuntimeUIOperation::drain,
    NativeAgentRuntimeUIOperation::quarantine, NativeAgentRuntimeUIOperation::assess};
inline constexpr std::array<NativeAgentRuntimeUIHealth, 6> kNativeAgentRuntimeUIHealthAllCases{
    NativeAgentRuntimeUIHealth::healthy,          NativeAgentRuntimeUIHealth::degraded,
    NativeAgentRuntimeUIHealth::failing,          NativeAgentRuntimeUIHealth::unobserved_insufficient,
    NativeAgentRuntimeUIHealth::unobserved_stale, NativeAgentRuntimeUIHealth::blocked_corrupt};
inline constexpr std::array<NativeAgentRuntimeUIBootstrap, 6> kNativeAgentRuntimeUIBootstrapAllCases{
    NativeAgentRuntimeUIBootstrap::ready,    NativeAgentRuntimeUIBootstrap::degraded,
    NativeAgentRuntimeUIBootstrap::blocked,  NativeAgentRuntimeUIBootstrap::unavailable,
    NativeAgentRuntimeUIBootstrap::deferred, NativeAgentRuntimeUIBootstrap::not_configured};

// The case names ("preview", "unobserved_stale", "not_configured", ...).
[[nodiscard]] std::string_view rawValue(NativeAgentRuntimeUIOperation value);
[[nodiscard]] std::string_view rawValue(NativeAgentRuntimeUIHealth value);
[[nodiscard]] std::string_view rawValue(NativeAgentRuntimeUIBootstrap value);
// The case whose raw value is exactly `raw` (case-sensitive), or nothing.
template <class E>
[[nodiscard]] std::optional<E> fromRawValue(std::string_view raw);
template <>
std::optional<NativeAgentRuntimeUIOperation> fromRawValue(std::string_view raw);
template <>
std::optional<NativeAgentRuntimeUIHealth> fromRawValue(std::string_view raw);
template <>
std::optional<NativeAgentRuntimeUIBootstrap> fromRawValue(std::string_view raw);

// Only invalidIdentity is raised by the projection.
TAVRIX_ERROR_CASES(NativeAgentRuntimeUIProjectionError, invalidIdentity, invalidOperation, invalidObservation)

// Held in memory only.
struct NativeAgentRuntimeUIProjectionRequest {
    std::string agentID;
    std::string taskID;
    std::string correlationID;
    std::string chainID;
    NativeAgentRuntimeUIOperation operation = NativeAgentRuntimeUIOperation::preview;
    bool sourceFresh = false;
    bool unsafeObservation = false;
    NativeAgentRuntimeUIHealth health = NativeAgentRuntimeUIHealth::healthy;
    NativeAgentRuntimeUIBootstrap bootstrap = NativeAgentRuntimeUIBootstrap::ready;
};

// Six constants, all false. Encodes all six keys; decodes from any JSON object.
struct NativeAgentRuntimeUINoEffect {
    static constexpr bool processEffect = false;
    static constexpr bool processCancelled = false;
    static constexpr bool providerCalled = false;
    static constexpr bool updateApplied = false;
    static constexpr bool credentialAccessed = false;
    static constexpr bool sidecarRemovable = false;

    [[nodiscard]] nlohmann::json json() const;
    // typeMismatch unless `value` is an object; its members are not read.
    [[nodiscard]] static NativeAgentRuntimeUINoEffect fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentRuntimeUINoEffect&, const NativeAgentRuntimeUINoEffect&) { return true; }
};

struct NativeAgentRuntimeUIProjectionReceipt {
    static constexpr std::string_view schema = "tavrix.agent_runtime_ui_projection.v1";
    std::string operation;
    std::string status;
    std::string stateAfter;
    std::string agentID;
    std::string taskID;
    std::string correlationHandle;
    std::string chainHandle;
    std::string health;
    std::string bootstrap;
    bool stale = true;
    std::string progressLabel;
    std::string safeLogHandle;
    std::string evidenceClass;
    std::string externalGap;
    NativeAgentRuntimeUINoEffect noEffect;

    // All sixteen keys, "noEffect" as a nested object.
    [[nodiscard]] nlohmann::json json() const;
    // JSONDecodingError for a missing key or a value of the wrong type; "schema" is not read.
    [[nodiscard]] static NativeAgentRuntimeUIProjectionReceipt fromJSON(const nlohmann::json& value);
    friend bool operator==(const NativeAgentRuntimeUIProjectionReceipt& a,
                           const NativeAgentRuntimeUIProjectionReceipt& b);
};

namespace NativeAgentRuntimeUIProjectionRuntime {

inline constexpr bool sidecarRemovable = false;

// The receipt of the request. invalidIdentity, and nothing built, when `agentID`, `taskID`,
// `correlationID` or `chainID` (checked in that order) does not match
// "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$". Status and state follow the operation alone; health and
// bootstrap are reported, never interpreted; only a fresh and safe observation is "proven".
[[nodiscard]] NativeAgentRuntimeUIProjectionReceipt project(const NativeAgentRuntimeUIProjectionRequest& request);

} // namespace NativeAgentRuntimeUIProjectionRuntime
} // namespace tavrix
