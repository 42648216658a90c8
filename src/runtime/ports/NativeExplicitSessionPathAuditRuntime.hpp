#pragma once
// Whether the rollout files that an explicitly selected session database (an outside coding
// tool's SQLite database, table "threads", column "rollout_path") names still exist as regular
// files. Only the list of paths is read, inside a read-only transaction of a read-only, URI-opened
// connection ("file://...?mode=ro"), and only each path's metadata (lstat); no session content is
// read, nothing is written, no write-ahead log is checkpointed, nothing is recovered.
//
// Bounded by a deadline in seconds, by 10000 rows and by 4096 bytes per path. The database file
// must be a regular file (not a link) whose device, inode and change time stay the same through
// the audit, or the answer is "unknown". Every call returns a report with the same seventeen keys
// ("tavrix.explicit_session_path_audit.v1") and a claim boundary; nothing is thrown.

#include "runtime/foundation/Clock.hpp"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

namespace tavrix::NativeExplicitSessionPathAuditRuntime {

inline constexpr std::size_t maximumRows = 10000;
inline constexpr std::size_t maximumPathBytes = 4096;

// `afterRead` runs once after the rows are read and the database closed, before its identity is
// taken again (tests change the database there). The clock gives the deadline's time.
[[nodiscard]] nlohmann::json inspect(const std::filesystem::path& database, double deadlineSeconds,
                                     const std::function<void()>& afterRead = {},
                                     const Clock& clock = SystemClock::shared());

} // namespace tavrix::NativeExplicitSessionPathAuditRuntime
