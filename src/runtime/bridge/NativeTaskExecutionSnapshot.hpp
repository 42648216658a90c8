#pragma once
// Checks a task execution snapshot ("tavrix.task_execution_snapshot.v1"): what a host session last
// knew of the sub-tasks of one run, handed over with a task. A report, never a grant: the document
// itself must say its source is untrusted, that nothing was received or verified, and that the
// receiver re-checks before acting ("freshness" "snapshot_only_recheck_before_action").
//
// Exactly sixteen keys; "observed_at" is "YYYY-MM-DDTHH:MM:SS+00:00" or the same with six fraction
// digits that are not all zero; "tasks" holds 1 to 256 sub-tasks, each "pending",
// "outcome_unknown", "reported_finished" or "reported_resolved" with the keys of its state, no
// attempt digest used twice; "snapshot_sha256" is the SHA-256 of the canonical JSON without that
// key, and the whole canonical form is at most 64 KiB.
//
// A pure function; every refusal is the one case invalidState.

#include "runtime/foundation/Error.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeTaskExecutionSnapshotError, invalidState)

namespace NativeTaskExecutionSnapshot {

inline constexpr std::string_view schema = "tavrix.task_execution_snapshot.v1";
inline constexpr std::size_t maximumTasks = 256;
inline constexpr std::size_t maximumCanonicalBytes = 65536;

// The state of every sub-task of `state`, once it is a valid snapshot of run `taskID` in project
// `projectID` (null, or a text) under the contract digest `contractSHA256`.
[[nodiscard]] std::map<std::string, std::string> validate(const nlohmann::json& state, std::string_view taskID,
                                                          const nlohmann::json& projectID,
                                                          std::string_view contractSHA256);

} // namespace NativeTaskExecutionSnapshot
} // namespace tavrix
