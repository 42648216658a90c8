/*
 * Reads a column of paths from a SQLite database through a read-only connection, closes it, and
 * then looks at the metadata of each path without opening the files. Limits on rows, path length
 * and time bound the work. The database file's identity is taken before reading and compared twice
 * afterwards, so counts are reported only if the same file is still in place. Failures inside the
 * audit are thrown and turned by inspect into a reason in the report, which starts out as
 * unavailable.
 */
#include "runtime/ports/NativeExplicitSessionPathAuditRuntime.hpp"

#include "runtime/files/FileIdentity.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/FileURL.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrix::NativeExplicitSessionPathAuditRuntime {

namespace {

// These cases stay internal: inspect catches them and reports their reason string.
TAVRIX_ERROR_CASES(AuditError, deadline, rowLimit, invalidPath, invalidDatabase, readFailed)

std::string_view reason(AuditError error) {
    switch (error) {
    case AuditError::deadline:
        return "deadline_exceeded";
    case AuditError::rowLimit:
        return "row_limit_exceeded";
    case AuditError::invalidPath:
        return "invalid_rollout_path";
    case AuditError::invalidDatabase:
        return "database_not_regular_or_symlink";
    case AuditError::readFailed:
        return "database_read_failed";
    }
    return "database_read_failed";
}

using Deadline = std::chrono::steady_clock::time_point;

nlohmann::json baseReport(const std::filesystem::path& database) {
    // The counts start as null, meaning not measured, which a reader can tell apart from a
    // measured 0. A failed audit leaves them that way.
    return {{"schema", "tavrix.explicit_session_path_audit.v1"},
            {"database", database.string()},
            {"scope", "explicit SQLite mode=ro transaction and path metadata only"},
            {"status", "unavailable"},
            {"reason", "not_started"},
            {"rows_seen", nullptr},
            {"present_regular", nullptr},
            {"missing_count", nullptr},
            {"nonregular_count", nullptr},
            {"problems", nlohmann::json::array()},
            {"session_content_read", false},
            {"auth_read", false},
            {"database_written", false},
            {"wal_checkpointed", false},
            {"recovery_attempted", false},
            {"host_readback", "unknown"},
            {"claim_boundary", "A bounded selected-DB path observation only; no session selection, session content, "
                               "host receipt, or product acceptance is proven."}};
}

FileIdentity identity(const std::filesystem::path& database) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link is refused even when it points to a regular
    // file. A missing database ends up here too.
    if (::lstat(database.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(AuditError::invalidDatabase);
    }
    return FileIdentity::of(status);
}

// The open connection and statement; on every exit the statement is finalized, the transaction
// rolled back and the connection closed.
class ReadOnlySession {
  public:
    // The statement goes first: sqlite3_close_v2 would otherwise keep the connection alive until
    // its last statement is finalized.
    ~ReadOnlySession() {
        if (statement_ != nullptr) {
            sqlite3_finalize(statement_);
        }
        if (database_ != nullptr) {
            // The result is ignored on purpose of cleanup: if BEGIN never ran there is nothing to
            // roll back, and the call merely reports an error.
            sqlite3_exec(database_, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close_v2(database_);
        }
    }
    sqlite3* database_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

std::vector<std::string> readPaths(const std::filesystem::path& database, Deadline deadline, const Clock& clock) {
    ReadOnlySession session;
    const std::string uri = FileURL::encode(database) + "?mode=ro";
    // SQLITE_OPEN_URI is needed for "?mode=ro" to be read as an option and not as part of a file
    // name. NOMUTEX fits because the connection stays within this one call.
    const int opened = sqlite3_open_v2(uri.c_str(), &session.database_,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can hand back a handle even when opening fails. The session already holds it, so the
    // throw still closes it.
    if (opened != SQLITE_OK || session.database_ == nullptr) {
        fail(AuditError::readFailed);
    }
    // A plain BEGIN is deferred, so the read snapshot starts with the first step of the SELECT.
    // query_only makes SQLite refuse changes on this connection.
    if (sqlite3_exec(session.database_, "PRAGMA query_only=ON; BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(AuditError::readFailed);
    }
    // The LIMIT must stay above maximumRows; otherwise the row limit check below could never be
    // reached and a cut-off list would pass as complete.
    if (sqlite3_prepare_v2(session.database_, "SELECT rollout_path FROM threads LIMIT 10001", -1, &session.statement_,
                           nullptr) != SQLITE_OK ||
        session.statement_ == nullptr) {
        fail(AuditError::readFailed);
    }
    if (clock.monotonicNow() >= deadline) {
        fail(AuditError::deadline);
    }
    std::vector<std::string> paths;
    for (;;) {
        const int stepped = sqlite3_step(session.statement_);
        if (stepped == SQLITE_DONE) {
            return paths;
        }
        if (stepped != SQLITE_ROW) {
            fail(AuditError::readFailed);
        }
        // Tested only when a further row has arrived, so a table with exactly maximumRows rows
        // still passes.
        if (paths.size() == maximumRows) {
            fail(AuditError::rowLimit);
        }
        // A NULL or a value of another type fails the whole audit instead of becoming one entry in
        // the problem list.
        if (sqlite3_column_type(session.statement_, 0) != SQLITE_TEXT) {
            fail(AuditError::invalidPath);
        }
        const auto* text = sqlite3_column_text(session.statement_, 0);
        // The size is asked for after the text, so it is the length of the UTF-8 form just
        // returned.
        const int bytes = sqlite3_column_bytes(session.statement_, 0);
        if (text == nullptr || bytes < 0 || static_cast<std::size_t>(bytes) > maximumPathBytes) {
            fail(AuditError::invalidPath);
        }
        // SQLite's buffer lasts only until the next step, so the bytes are copied. The explicit
        // length keeps embedded NULs, which pathProblem then rejects.
        paths.emplace_back(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
        if (clock.monotonicNow() >= deadline) {
            fail(AuditError::deadline);
        }
    }
}

// Nothing for a regular file; otherwise the problem's reason.
std::optional<std::string> pathProblem(const std::string& path) {
    // A NUL must be caught here because c_str() would end at it and lstat would look at a
    // different, shorter path.
    bool unsafe = path.empty() || path.find('\0') != std::string::npos || path.front() != '/';
    // For "/a/../b" the parts are an empty one, "a" and "..", where the loop stops. The path is
    // refused as written, without resolving it.
    for (std::size_t start = 0; !unsafe && start <= path.size();) {
        const std::size_t end = path.find('/', start);
        const std::string_view part =
            std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        unsafe = part == "..";
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (unsafe) {
        return "invalid_relative_or_unsafe_path";
    }
    struct stat status {};
    // A symbolic link is not followed and so counts as nonregular, whatever it points to.
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? "missing" : "access_failed";
    }
    if (!S_ISREG(status.st_mode)) {
        return "nonregular";
    }
    return std::nullopt;
}

void audit(nlohmann::json& report, const std::filesystem::path& database, double deadlineSeconds,
           const std::function<void()>& afterRead, const Clock& clock) {
    // The cap keeps the conversion in range: 1e9 seconds are 1e18 nanoseconds, below the 64-bit
    // limit of about 9.2e18. An infinite deadline is cut to the same value.
    const auto budget = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(deadlineSeconds, 1e9)));
    const Deadline deadline = clock.monotonicNow() + budget;
    const FileIdentity first = identity(database);
    const std::vector<std::string> paths = readPaths(database, deadline, clock);
    // The connection is already closed here and the identity not yet compared, so a database file
    // replaced during the callback is noticed.
    if (afterRead) {
        afterRead();
    }
    if (identity(database) != first) {
        report["status"] = "unknown";
        report["reason"] = "database_inode_changed";
        return;
    }
    // An empty table is unknown, not ok, because no path was observed.
    if (paths.empty()) {
        report["status"] = "unknown";
        report["reason"] = "zero_rows";
        report["rows_seen"] = 0;
        return;
    }
    std::size_t present = 0;
    std::size_t missing = 0;
    std::size_t nonregular = 0;
    nlohmann::json problems = nlohmann::json::array();
    for (const std::string& path : paths) {
        if (clock.monotonicNow() >= deadline) {
            fail(AuditError::deadline);
        }
        const std::optional<std::string> problem = pathProblem(path);
        if (!problem) {
            ++present;
            continue;
        }
        // Everything except "missing" is counted as nonregular, including unsafe paths and failed
        // access, so the three counts add up to the number of rows. The exact reason stays in the
        // problem entry.
        ++(*problem == "missing" ? missing : nonregular);
        problems.push_back({{"path", path}, {"reason", *problem}});
    }
    // Repeated because checking the paths takes time too. On a change the counts gathered so far
    // are dropped and stay null in the report.
    if (identity(database) != first) {
        report["status"] = "unknown";
        report["reason"] = "database_inode_changed";
        return;
    }
    // The counts are written only now, so a deadline met halfway through the paths leaves no
    // partial numbers behind.
    const bool clean = problems.empty();
    report["status"] = clean ? "path_presence_ok" : "needs_attention";
    report["reason"] = clean ? "complete_bounded_snapshot" : "path_problems";
    report["rows_seen"] = paths.size();
    report["present_regular"] = present;
    report["missing_count"] = missing;
    report["nonregular_count"] = nonregular;
    report["problems"] = std::move(problems);
}

} // namespace

nlohmann::json inspect(const std::filesystem::path& database, double deadlineSeconds,
                       const std::function<void()>& afterRead, const Clock& clock) {
    nlohmann::json report = baseReport(database);
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(deadlineSeconds > 0)) {
        report["reason"] = "deadline_exceeded";
        return report;
    }
    try {
        audit(report, database, deadlineSeconds, afterRead, clock);
    } catch (const Error<AuditError>& error) {
        // Only the reason is replaced; the status stays "unavailable" from the base report.
        report["reason"] = reason(error.code());
    } catch (...) { // anything else met while reading counts as a failed read
        report["reason"] = "database_read_failed";
    }
    return report;
}

} // namespace tavrix::NativeExplicitSessionPathAuditRuntime
