// Explicit session path audit: the fixed report, the database checks, the row and path bounds,
// path classification, changes of the database and the deadline.
#include "runtime/ports/NativeExplicitSessionPathAuditRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Audit = NativeExplicitSessionPathAuditRuntime;
using JSON = nlohmann::json;

// A clock whose monotonic time moves one second each time it is read.
class SteppingClock final : public Clock {
  public:
    [[nodiscard]] WallTime now() const override { return WallTime{}; }
    [[nodiscard]] std::chrono::steady_clock::time_point monotonicNow() const override {
        // The counter is raised after use, so the first read gives 0 s, the second 1 s and so on.
        // Elapsed time thus counts clock reads, which makes the deadline tests exact.
        return std::chrono::steady_clock::time_point{} + std::chrono::seconds(reads_++);
    }

  private:
    // Mutable because monotonicNow is const in the Clock interface yet has to advance the count.
    mutable std::atomic<int> reads_{0};
};

class NativeExplicitSessionPathAuditTest : public test::SandboxTest {
  protected:
    // Only a path at first: the file does not exist until create() runs. Tests may point it
    // elsewhere before that.
    fs::path database = sandbox.work() / "state.sqlite";

    // Creates the database with a "threads" table holding `values` (SQL literals) as paths.
    void create(const std::vector<std::string>& values, bool withTable = true) const {
        // Plain CREATE TABLE fails if the table exists, so a test that calls this twice has to
        // remove the file in between. A failed ASSERT leaves only this helper, not the calling
        // test.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        // rollout_path has no declared type, so SQLite stores NULL and integers as they are. With
        // a TEXT column, 42 would turn into the text '42' and the test for a value of the wrong
        // type would lose its point.
        std::string sql = withTable ? "CREATE TABLE threads (id INTEGER PRIMARY KEY, rollout_path);"
                                    : "CREATE TABLE sessions (id INTEGER);";
        // One transaction around the inserts keeps the 10,000-row test fast; otherwise SQLite
        // would commit each row separately.
        sql += "BEGIN;";
        for (const std::string& value : values) {
            sql += "INSERT INTO threads (rollout_path) VALUES (" + value + ");";
        }
        sql += "COMMIT;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Quotes the text so that SQLite stores it as a string. Values passed to create() without
    // this, such as NULL or 42, keep their own type.
    static std::string literal(const std::string& text) { return "'" + text + "'"; }

    std::string rollout(const std::string& name) const {
        const fs::path path = sandbox.work() / "sessions" / name;
        test::writeFile(path, "{}\n");
        return path.string();
    }
};

// The report always has the same seventeen keys; without a positive deadline nothing is touched.
TEST_F(NativeExplicitSessionPathAuditTest, DeadlineNotPositive) {
    // NaN needs its own case because its comparisons with zero are false, so a check for deadline
    // <= 0 alone would let it through.
    for (const double deadline : {0.0, -1.0, std::nan("")}) {
        // The database does not exist, yet the reason is the deadline, which shows that the
        // deadline is tested before the file.
        const JSON report = Audit::inspect(sandbox.work() / "absent.sqlite", deadline);
        EXPECT_EQ(report.size(), 17U);
        EXPECT_EQ(report["status"], "unavailable");
        EXPECT_EQ(report["reason"], "deadline_exceeded");
        // Counts are null rather than 0, so a reader can tell "not counted" from "counted none".
        for (const char* count : {"rows_seen", "present_regular", "missing_count", "nonregular_count"}) {
            EXPECT_TRUE(report[count].is_null()) << count;
        }
    }
}

// Regular files pass; the report states what it did not do.
TEST_F(NativeExplicitSessionPathAuditTest, AllRegular) {
    create({literal(rollout("a.jsonl")), literal(rollout("b.jsonl"))});
    // Kept to compare the file byte for byte after the audit, which backs up the database_written
    // flag with evidence.
    const std::string before = test::readFile(database);
    const JSON report = Audit::inspect(database, 30);
    EXPECT_EQ(report.size(), 17U);
    EXPECT_EQ(report["schema"], "tavrix.explicit_session_path_audit.v1");
    EXPECT_EQ(report["database"], database.string());
    EXPECT_EQ(report["status"], "path_presence_ok");
    EXPECT_EQ(report["reason"], "complete_bounded_snapshot");
    EXPECT_EQ(report["rows_seen"], 2);
    EXPECT_EQ(report["present_regular"], 2);
    EXPECT_EQ(report["missing_count"], 0);
    EXPECT_EQ(report["nonregular_count"], 0);
    EXPECT_EQ(report["problems"], JSON::array());
    for (const char* flag :
         {"session_content_read", "auth_read", "database_written", "wal_checkpointed", "recovery_attempted"}) {
        EXPECT_EQ(report[flag], false) << flag;
    }
    EXPECT_EQ(report["host_readback"], "unknown");
    EXPECT_EQ(test::readFile(database), before);
}

// Problems are listed in row order; unsafe paths count as nonregular.
TEST_F(NativeExplicitSessionPathAuditTest, PathProblems) {
    test::makeDirectory(sandbox.work() / "folder");
    // The link points to an existing regular file and is still expected to be nonregular, so links
    // are judged themselves and not followed.
    fs::create_symlink(rollout("target.jsonl"), sandbox.work() / "link.jsonl");
    // Of the seven rows, one is regular and one missing. The relative path, the one with "..", the
    // empty one, the folder and the link make the five counted as nonregular.
    create({literal(rollout("ok.jsonl")), literal((sandbox.work() / "gone.jsonl").string()),
            literal("relative/a.jsonl"), literal("/tmp/../etc/passwd"), literal(""),
            literal((sandbox.work() / "folder").string()), literal((sandbox.work() / "link.jsonl").string())});
    const JSON report = Audit::inspect(database, 30);
    EXPECT_EQ(report["status"], "needs_attention");
    EXPECT_EQ(report["reason"], "path_problems");
    EXPECT_EQ(report["rows_seen"], 7);
    EXPECT_EQ(report["present_regular"], 1);
    EXPECT_EQ(report["missing_count"], 1);
    EXPECT_EQ(report["nonregular_count"], 5);
    std::vector<std::string> reasons;
    for (const JSON& problem : report["problems"]) {
        reasons.push_back(problem["reason"]);
    }
    EXPECT_EQ(reasons,
              (std::vector<std::string>{"missing", "invalid_relative_or_unsafe_path", "invalid_relative_or_unsafe_path",
                                        "invalid_relative_or_unsafe_path", "nonregular", "nonregular"}));
    // The regular first row has no entry in the list, so index 0 is the missing file and index 1
    // is the third row.
    EXPECT_EQ(report["problems"][1]["path"], "relative/a.jsonl");
}

// Database faults end the audit with their reason and no counts.
TEST_F(NativeExplicitSessionPathAuditTest, DatabaseFaults) {
    const auto reasonFor = [&](const fs::path& path) {
        const JSON report = Audit::inspect(path, 30);
        EXPECT_EQ(report["status"], "unavailable");
        EXPECT_TRUE(report["rows_seen"].is_null());
        return report["reason"].get<std::string>();
    };
    // Nothing has been created yet. A missing database and a symlink to a valid one give the same
    // reason.
    EXPECT_EQ(reasonFor(database), "database_not_regular_or_symlink");
    create({literal(rollout("a.jsonl"))});
    fs::create_symlink(database, sandbox.work() / "linked.sqlite");
    EXPECT_EQ(reasonFor(sandbox.work() / "linked.sqlite"), "database_not_regular_or_symlink");

    fs::remove(database);
    // A valid database without the threads table: it fails while being read, with the same reason
    // as a file that is not a database.
    create({}, false);
    EXPECT_EQ(reasonFor(database), "database_read_failed");

    fs::remove(database);
    test::writeFile(database, "not a database");
    EXPECT_EQ(reasonFor(database), "database_read_failed");

    // A NULL, an integer and a text of 4097 characters. The valid row before each shows that one
    // such value ends the whole audit, whereas an empty or relative path is only listed as a
    // problem.
    for (const std::string& value : {std::string("NULL"), std::string("42"), literal(std::string(4097, 'a'))}) {
        SCOPED_TRACE(value.substr(0, 8));
        fs::remove(database);
        create({literal(rollout("a.jsonl")), value});
        EXPECT_EQ(reasonFor(database), "invalid_rollout_path");
    }
}

// 10,000 rows are read in full; one more is refused. An empty table is "zero_rows".
TEST_F(NativeExplicitSessionPathAuditTest, RowBounds) {
    const std::string path = rollout("a.jsonl");
    // The same path fills all the rows, so the limit applies to rows and not to distinct files.
    create(std::vector<std::string>(10000, literal(path)));
    JSON report = Audit::inspect(database, 60);
    EXPECT_EQ(report["reason"], "complete_bounded_snapshot");
    EXPECT_EQ(report["rows_seen"], 10000);

    fs::remove(database);
    create(std::vector<std::string>(10001, literal(path)));
    report = Audit::inspect(database, 60);
    EXPECT_EQ(report["reason"], "row_limit_exceeded");
    EXPECT_TRUE(report["rows_seen"].is_null());

    fs::remove(database);
    create({});
    report = Audit::inspect(database, 60);
    // An empty table was read successfully, so the status is "unknown" rather than "unavailable"
    // and rows_seen is a real 0. The path counts stay null.
    EXPECT_EQ(report["status"], "unknown");
    EXPECT_EQ(report["reason"], "zero_rows");
    EXPECT_EQ(report["rows_seen"], 0);
    EXPECT_TRUE(report["present_regular"].is_null());
}

// A database whose status changes between the read and the check is not trusted.
TEST_F(NativeExplicitSessionPathAuditTest, DatabaseChanged) {
    create({literal(rollout("a.jsonl"))});
    // The callback changes only the file's mode. Its contents and inode number stay the same, yet
    // the snapshot is rejected under the inode reason.
    const JSON report = Audit::inspect(database, 30, [&] { ::chmod(database.c_str(), 0640); });
    EXPECT_EQ(report["status"], "unknown");
    EXPECT_EQ(report["reason"], "database_inode_changed");
    EXPECT_TRUE(report["rows_seen"].is_null());
}

// The deadline is checked while rows are read and before each path.
TEST_F(NativeExplicitSessionPathAuditTest, DeadlinePasses) {
    create({literal(rollout("a.jsonl")), literal(rollout("b.jsonl")), literal(rollout("c.jsonl"))});
    // Clock reads: start 0, before rows 1, after rows 2-4, paths 5-7.
    for (const auto& [seconds, reason] : {std::pair{6.5, "deadline_exceeded"},
                                          {3.5, "deadline_exceeded"},
                                          {1.0, "deadline_exceeded"},
                                          {7.5, "complete_bounded_snapshot"}}) {
        // With 6.5, the reads at 5 and 6 pass and the one at 7 stops before the last path. With
        // 3.5, the read at 4 stops after the third row. With 1.0, the first check is already at 1,
        // so reaching the deadline counts as exceeding it. With 7.5, even the last read at 7 is in
        // time.
        SCOPED_TRACE(seconds);
        const SteppingClock clock;
        const JSON report = Audit::inspect(database, seconds, {}, clock);
        EXPECT_EQ(report["reason"], reason);
        if (std::string(reason) == "deadline_exceeded") {
            EXPECT_EQ(report["status"], "unavailable");
            EXPECT_TRUE(report["present_regular"].is_null());
        }
    }
}

// A "?" or "#" in the database's path cannot change how it is opened.
TEST_F(NativeExplicitSessionPathAuditTest, QueryCharactersInPath) {
    // In an SQLite URI, "?" starts the parameters, mode=rwc asks for read, write and create, and
    // "#" starts a fragment. Left unescaped, the name would end at "odd". create() passes a plain
    // path, so the file really has this name and the audit has to find it.
    database = sandbox.work() / "odd?mode=rwc#x.sqlite";
    create({literal(rollout("a.jsonl"))});
    EXPECT_EQ(Audit::inspect(database, 30)["reason"], "complete_bounded_snapshot");
}

} // namespace
} // namespace tavrix
