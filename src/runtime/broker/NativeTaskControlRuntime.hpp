#pragma once
// The rule set for the control record of one task: create it under a policy that
// bounds its time and retries, move it through its lifecycle, reserve a retry after
// a final outcome, project it into something safe to show (never a raw log), and
// turn a person's assessment of a finished task into a receipt.
//
// A pure state machine: no input or output, no state, no lock. Every operation takes
// a record value and returns a new value or throws Error<NativeTaskControlError>;
// the input is never changed. Storing records and serialising changes to one task
// are the caller's business.
//
// JSON forms (plain objects, no schema member; camel-case keys):
//   policy     {"timeoutSeconds","retryLimit"}
//   record     {"taskID","state","timeoutSeconds","retryCount"[,"resultDigest"]}
//   projection {"taskID","lifecycleState","projectionStatus","progressLabel",
//               "safeLogHandle","timeoutSeconds","retryCount","sidecarRemovable":false}
//   receipt    {"taskID","assessment","reasonHandle","resultDigest","idempotencyKey",
//               "resultRewritten":false,"sidecarRemovable":false}
// The always-false flags are constants: written on encode, ignored on decode.
// Decoding faults (missing key, wrong type, unknown state) throw nlohmann::json exceptions.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// `idempotencyConflict` is part of the vocabulary but raised by no operation here.
TAVRIX_ERROR_CASES(NativeTaskControlError, invalidIdentity, invalidTransition, invalidPolicy, idempotencyConflict,
                   assessmentRequiresTerminal)

// Stored by raw value: "reserved", "running", "held", "succeeded", "failed",
// "timed_out", "cancelled", "retry_reserved".
enum class NativeTaskControlState { reserved, running, held, succeeded, failed, timedOut, cancelled, retryReserved };

[[nodiscard]] std::string_view rawValue(NativeTaskControlState state) noexcept;
[[nodiscard]] std::optional<NativeTaskControlState> nativeTaskControlState(std::string_view raw) noexcept;
// succeeded, failed, timedOut and cancelled: a result exists, a retry may be reserved,
// an assessment may be made.
[[nodiscard]] bool isFinal(NativeTaskControlState state) noexcept;

struct NativeTaskControlPolicy {
    std::int64_t timeoutSeconds = 0;
    std::int64_t retryLimit = 0;

    bool operator==(const NativeTaskControlPolicy&) const = default;
};

struct NativeTaskControlRecord {
    std::string taskID;
    NativeTaskControlState state = NativeTaskControlState::reserved;
    std::int64_t timeoutSeconds = 0;
    std::int64_t retryCount = 0;
    std::optional<std::string> resultDigest; // 64 lower-case hex digits once a final state is entered

    bool operator==(const NativeTaskControlRecord&) const = default;
};

struct NativeTaskSafeProjection {
    std::string taskID;
    NativeTaskControlState lifecycleState = NativeTaskControlState::reserved;
    std::string projectionStatus; // "projected" or "projection_stale"
    std::string progressLabel;
    std::string safeLogHandle; // "task-log.<taskID>" or "redacted"
    std::int64_t timeoutSeconds = 0;
    std::int64_t retryCount = 0;
    static constexpr bool sidecarRemovable = false;

    bool operator==(const NativeTaskSafeProjection&) const = default;
};

struct NativeTaskAssessmentReceipt {
    std::string taskID;
    std::string assessment; // "approved", "held" or "rejected"
    std::string reasonHandle;
    std::string resultDigest;
    std::string idempotencyKey;
    static constexpr bool resultRewritten = false;
    static constexpr bool sidecarRemovable = false;

    bool operator==(const NativeTaskAssessmentReceipt&) const = default;
};

namespace NativeTaskControlRuntime {

// A new record in `reserved`. invalidIdentity for a malformed task ID; invalidPolicy
// unless the time limit lies in 1...86400 s and the retry limit in 0...3.
[[nodiscard]] NativeTaskControlRecord create(std::string_view taskID, const NativeTaskControlPolicy& policy);

// reserved→running; running→held or a final state; held→running; retryReserved→running.
// A final target needs a lower-case SHA-256 digest, which the result carries; for
// running and held the given digest is ignored. Anything else: invalidTransition.
[[nodiscard]] NativeTaskControlRecord transition(const NativeTaskControlRecord& record, NativeTaskControlState target,
                                                 const std::optional<std::string>& resultDigest = std::nullopt);

// From a final state, with a well-formed key (checked, not stored) and retries left
// under `policy`: the record in retryReserved, retry count + 1, the policy's time limit.
// Otherwise invalidTransition.
[[nodiscard]] NativeTaskControlRecord retry(const NativeTaskControlRecord& record, std::string_view idempotencyKey,
                                            const NativeTaskControlPolicy& policy);

// What may be shown of a record. A raw log with "/" or (any case) "secret" or
// "reasoning" makes the projection stale and redacts the log handle; the raw log
// itself never enters the projection.
[[nodiscard]] NativeTaskSafeProjection project(const NativeTaskControlRecord& record, bool sourceFresh,
                                               const std::optional<std::string>& rawLog = std::nullopt);

// A person's judgement of a finished task. assessmentRequiresTerminal unless the record
// is final with a digest; invalidIdentity for another word or a malformed handle or key.
[[nodiscard]] NativeTaskAssessmentReceipt assess(const NativeTaskControlRecord& record, std::string_view assessment,
                                                 std::string_view reasonHandle, std::string_view idempotencyKey);

} // namespace NativeTaskControlRuntime

void to_json(nlohmann::json& json, NativeTaskControlState state);
void from_json(const nlohmann::json& json, NativeTaskControlState& state);
void to_json(nlohmann::json& json, const NativeTaskControlPolicy& policy);
void from_json(const nlohmann::json& json, NativeTaskControlPolicy& policy);
void to_json(nlohmann::json& json, const NativeTaskControlRecord& record);
void from_json(const nlohmann::json& json, NativeTaskControlRecord& record);
void to_json(nlohmann::json& json, const NativeTaskSafeProjection& projection);
void from_json(const nlohmann::json& json, NativeTaskSafeProjection& projection);
void to_json(nlohmann::json& json, const NativeTaskAssessmentReceipt& receipt);
void from_json(const nlohmann::json& json, NativeTaskAssessmentReceipt& receipt);

} // namespace tavrix
