#pragma once
// Pure judgements of the documents a file recovery exchanges with its scripts, touching no
// file: the plan projection checks a recovery plan and its digest, the observation projection
// an observation document and its digest, and the closeout evaluation turns a valid observation
// into a disposition that never grants closure. Each returns a small object that repeats what
// was proven and states in fixed false flags what was not; each refuses anything else with its
// one error, never saying why.
//
// Digests: lower-case hex SHA-256 of PlatformJSON::compactSorted (sorted keys, no blanks, "/"
// unescaped), the bytes the recovery scripts hash. Integers are read as NativeHandoffJSON reads
// them (int64 only; a fraction is not an integer).

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeRecoveryPlanProjectionError, invalid)
TAVRIX_ERROR_CASES(NativeRecoveryObservationProjectionError, invalid)
TAVRIX_ERROR_CASES(NativeRecoveryCloseoutProjectionError, invalid)
TAVRIX_ERROR_CASES(NativeRecoveryProjectionRuntimeError, invalidPacket)

namespace NativeRecoveryPlanProjection {
using Error = NativeRecoveryPlanProjectionError;
inline constexpr std::string_view errorText = "invalid_recovery_plan";
// The eight-key projection; throws invalid ("invalid_recovery_plan").
[[nodiscard]] nlohmann::json project(const nlohmann::json& document);
} // namespace NativeRecoveryPlanProjection

namespace NativeRecoveryObservationProjection {
using Error = NativeRecoveryObservationProjectionError;
inline constexpr std::string_view errorText = "invalid_recovery_observation";
// The ten-key projection; throws invalid ("invalid_recovery_observation").
[[nodiscard]] nlohmann::json project(const nlohmann::json& document);
} // namespace NativeRecoveryObservationProjection

namespace NativeRecoveryCloseoutProjection {
using Error = NativeRecoveryCloseoutProjectionError;
inline constexpr std::string_view errorText = "invalid_recovery_closeout";
// The nine-key evaluation; "closeout_allowed" is always false. Throws what the observation
// projection throws, or invalid ("invalid_recovery_closeout").
[[nodiscard]] nlohmann::json evaluate(const nlohmann::json& document);
} // namespace NativeRecoveryCloseoutProjection

namespace NativeRecoveryProjectionRuntime {
[[nodiscard]] nlohmann::json projectPlan(const nlohmann::json& document);
[[nodiscard]] nlohmann::json projectObservation(const nlohmann::json& document);
[[nodiscard]] nlohmann::json evaluateObservationCloseout(const nlohmann::json& document);
// The object of a JSON text: invalidPacket for text that is not UTF-8 or a top level that is not
// an object; text that is not JSON, or a bare number, text or literal at the top level, fails
// with the reader's own error (Error<JSONDecodingError> dataCorrupted).
[[nodiscard]] nlohmann::json object(std::string_view text);
} // namespace NativeRecoveryProjectionRuntime

} // namespace tavrix
