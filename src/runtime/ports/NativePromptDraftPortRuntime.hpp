#pragma once
// The prompt draft port: the text of a prompt for one step of a task plan, written from nothing
// but a frozen (sealed) context packet of the context packet port. The text holds the step id,
// the packet digest and the packet's safe context as "- id: value" lines; a version 2 packet adds,
// under a heading that calls them declarations only, the canonical JSON of the lineage rows
// whose "target_step" is this step. Nothing is delivered.
//
// Draft ("tavrix.prompt_draft_port.v1", 11 keys): "schema", "step_id", "packet_sha256",
// "draft_text" (at most 8192 UTF-8 bytes), "delivery_state" "not_started", "authority" "none",
// "executor_called", "files_written", "network_called", "host_or_provider_effect_verified"
// (false), and "draft_sha256" (lower-case hex SHA-256 of PlatformJSON::compactSorted of the rest).
// Step ids match "^[a-z][a-z0-9_-]{0,63}$".
//
// A refusal is invalid with its reason code as the message: "invalid_step_id",
// "packet_boundary_mismatch", "packet_digest_mismatch", "unknown_consumer_step",
// "invalid_packet", "invalid_draft", "draft_digest_mismatch". For a version 2 packet the errors
// of the context packet port and the task plan port pass through unchanged.
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativePromptDraftPortError, invalid)

namespace NativePromptDraftPortRuntime {
using Error = NativePromptDraftPortError;

inline constexpr std::size_t maximumDraftBytes = 8192;

// Returns the validated draft. Throws Error<NativePromptDraftPortError>::invalid, the context
// packet port's or task plan port's error for a version 2 packet, or the JSON writer's error.
[[nodiscard]] nlohmann::json compile(const nlohmann::json& packet, std::string_view stepID);
// Returns `draft` unchanged when every rule holds.
[[nodiscard]] nlohmann::json validate(const nlohmann::json& draft);
} // namespace NativePromptDraftPortRuntime

} // namespace tavrix
