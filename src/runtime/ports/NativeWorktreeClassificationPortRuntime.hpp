#pragma once
// The worktree classification port: a path class and how well its state is known become a
// receipt that promises no automatic resume, retry or delete. Request: "classification"
// ("source", "generated" or "hold"), "state" ("known", "unknown" or "pending"), checked in that
// order; other keys are ignored. Receipt, 8 keys and no "status": "schema"
// "tavrix.worktree_classification_port.v1", "classification", "state", "automatic_resume",
// "automatic_retry", "automatic_delete" (false), "recovery_expectation" ("observation_only" for
// a known state, else "manual_review_required"), "authority" "none".
// Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeWorktreeClassificationPortError, invalid)

namespace NativeWorktreeClassificationPortRuntime {
using Error = NativeWorktreeClassificationPortError;
// Throws Error<NativeWorktreeClassificationPortError>::invalid.
[[nodiscard]] nlohmann::json observe(const nlohmann::json& request);
} // namespace NativeWorktreeClassificationPortRuntime

} // namespace tavrix
