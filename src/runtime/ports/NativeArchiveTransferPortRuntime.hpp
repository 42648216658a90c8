#pragma once
// The archive transfer port: a proposal to move an archive, named by the source's digest, to a
// target that nobody has approved yet. The receipt only proposes: nothing was copied, no
// restore or remote sync is proven, and approval is still required.
// Request: "target_id" (non-empty string), "source_digest" (64 lower-case hex digits, nothing
// else), "target_approved" (a boolean that must be false), checked in that order; other keys
// are ignored. Receipt, 11 keys: "schema" "tavrix.archive_transfer_port.v1", "status"
// "proposal_only", "target_id", "source_digest", "copy_performed", "restore_proven",
// "remote_sync_proven", "provider_effect_verified" (false), "approval_required" true,
// "recovery_limit" "no_automatic_restore", "authority" "none".
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeArchiveTransferPortError, invalid)

namespace NativeArchiveTransferPortRuntime {
using Error = NativeArchiveTransferPortError;
// Throws Error<NativeArchiveTransferPortError>::invalid.
[[nodiscard]] nlohmann::json propose(const nlohmann::json& request);
} // namespace NativeArchiveTransferPortRuntime

} // namespace tavrix
