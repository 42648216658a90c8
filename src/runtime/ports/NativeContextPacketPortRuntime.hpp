#pragma once
// The context packet port: from a task plan, a capability comparison and classified context
// fields it compiles the context the plan's steps may be given, and nothing more. The packet
// binds the plan and comparison by their digests, carries the values of "safe" fields and of
// every other field only its id and classification, states that nothing was delivered or done,
// and is sealed by "packet_sha256". A plan with input lineage ("tavrix.task_plan_port.v2")
// gives a ".v2" packet that also carries the plan's step dependencies and lineage, which must be
// exactly what the task plan port rebuilds from them.
//
// Packet ("tavrix.context_packet_port.v1", 12 keys): "schema", "plan_sha256",
// "comparison_sha256", "safe_context" ([{"field_id","value"}] ascending), "redacted_fields"
// ([{"field_id","classification"}] ascending), "delivery_state" "not_started", "authority"
// "none", "executor_called", "files_written", "network_called",
// "host_or_provider_effect_verified" (false), "packet_sha256". Version 2 adds "lineage_steps",
// "input_lineage" and "input_lineage_evidence_verified" false.
// Context fields: exactly "field_id" ("^[a-z][a-z0-9_-]{0,63}$", unique), "classification"
// ("safe", "sensitive", "unnecessary") and "value" (1 to 2048 UTF-8 bytes); at most 64.
// Digests: lower-case hex SHA-256 of PlatformJSON::compactSorted.
//
// A refusal is invalid with its reason code as the message: "invalid_source",
// "source_digest_mismatch", "invalid_lineage_plan", "invalid_context_fields",
// "invalid_context_field", "invalid_packet_lineage", "invalid_packet", "packet_digest_mismatch".
// The task plan port's own error passes through unchanged. Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeContextPacketPortError, invalid)

namespace NativeContextPacketPortRuntime {
using Error = NativeContextPacketPortError;

inline constexpr std::size_t maximumContextFields = 64;
inline constexpr std::size_t maximumValueBytes = 2048;

// Returns the validated packet. Throws Error<NativeContextPacketPortError>::invalid,
// Error<NativeTaskPlanPortError> or the JSON writer's error.
[[nodiscard]] nlohmann::json compile(const nlohmann::json& plan, const nlohmann::json& capabilityComparison,
                                     const std::vector<nlohmann::json>& contextFields);
// Returns `packet` unchanged when every rule holds; throws as compile does.
[[nodiscard]] nlohmann::json validate(const nlohmann::json& packet);

// "^[a-z][a-z0-9_-]{0,63}$": field ids here, step ids of the prompt draft port.
[[nodiscard]] bool validFieldID(const nlohmann::json& value);
// A string of 1 to 2048 UTF-8 bytes.
[[nodiscard]] bool validValue(const nlohmann::json& value);
// The lower-case hex SHA-256 of the canonical form of `document` without `sealKey`.
[[nodiscard]] std::string sealDigest(const nlohmann::json& document, std::string_view sealKey);
} // namespace NativeContextPacketPortRuntime

} // namespace tavrix
