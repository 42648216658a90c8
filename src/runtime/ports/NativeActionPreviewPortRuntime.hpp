#pragma once
// The action preview port: a list of planned actions (each a change to one target, with its
// effect class and the SHA-256 of the target before and after) becomes a preview receipt in
// which every action carries the risk and the approval it would need, sorted by action id and
// sealed with the digest of the receipt itself. Nothing is approved, executed or written.
//
// Planned action: exactly "action_id" (^[a-z][a-z0-9_-]{0,63}$, unique), "effect_class"
// ("read", "local_write", "local_delete", "external"), "target_ref" and "change_summary"
// (non-empty text of at most 1024 UTF-8 bytes), "before_sha256" and "after_sha256" (equal for
// "read").
// Receipt, exactly 9 keys: "schema" "tavrix.action_preview_port.v1", "actions" (1 to 64
// previews: the six action keys, "risk", "approval_requirement", "effect_verified" false),
// "authority" "none", "approval_recorded", "execution_started", "files_written",
// "network_called", "host_or_provider_effect_verified" (false) and "preview_sha256": the
// SHA-256 of the canonical JSON of the receipt without that key.
// Refusals carry a reason code: "invalid_actions", "invalid_action", "invalid_preview",
// "preview_digest_mismatch".
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeActionPreviewPortError, invalid)

namespace NativeActionPreviewPortRuntime {
using Error = NativeActionPreviewPortError;
// The sealed receipt; throws Error<NativeActionPreviewPortError>::invalid with the code.
[[nodiscard]] nlohmann::json preview(const std::vector<nlohmann::json>& actions);
// The receipt unchanged when it is valid and its seal holds; throws as preview.
[[nodiscard]] nlohmann::json validate(const nlohmann::json& receipt);
[[nodiscard]] inline const std::string& code(const tavrix::Error<NativeActionPreviewPortError>& error) {
    return error.message();
}
} // namespace NativeActionPreviewPortRuntime

} // namespace tavrix
