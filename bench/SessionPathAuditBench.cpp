// The explicit session path audit of a session database with 10,000 rows, each naming a regular
// rollout file, measured beside Python doing the same reading: sqlite3 opened read-only through
// its URI, the same query, os.lstat of every path (timed by timeit in a python3 child, whose start
// is not timed). Printed as a ratio (audit / Python; the goal is at most 1.5). The database and
// files live in a scratch folder removed at exit.

#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/ports/NativeExplicitSessionPathAuditRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace Audit = tavrix::NativeExplicitSessionPathAuditRuntime;

// The Python query's LIMIT of 10001 is one above this, so it reads every row; raising the count
// past that limit would trip the script's final assert.
constexpr int rowCount = 10000;

// Takes the database path and the expected number of present files, and prints one number:
// nanoseconds per audit, the best mean of five repeats. The path is percent-encoded because it
// becomes part of a URI.
constexpr const char* pythonScript = R"PY(import os, sqlite3, sys, timeit, urllib.parse
uri = "file://" + urllib.parse.quote(sys.argv[1]) + "?mode=ro"
def audit():
    con = sqlite3.connect(uri, uri=True)
    try:
        con.execute("PRAGMA query_only=ON")
        present = 0
        for (path,) in con.execute("SELECT rollout_path FROM threads LIMIT 10001"):
            try:
                os.lstat(path)
                present += 1
            except FileNotFoundError:
                pass
    finally:
        con.close()
    assert present == int(sys.argv[2])
number, _ = timeit.Timer(audit).autorange()
print(min(timeit.Timer(audit).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

struct Fixture {
    tavrix::bench::ScratchFolder scratch{"tavrix-session-paths"};
    fs::path database;

    // Creates each rollout file and its row together, so every path in the table exists. The
    // inserts are gathered into one string and run in a single transaction, which spares SQLite a
    // commit per row.
    Fixture() {
        const fs::path sessions = scratch.path() / "sessions";
        fs::create_directories(sessions);
        database = scratch.path() / "state.sqlite";
        sqlite3* db = nullptr;
        if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) std::abort();
        std::string sql = "CREATE TABLE threads (id INTEGER PRIMARY KEY, rollout_path TEXT); BEGIN;";
        for (int i = 0; i < rowCount; ++i) {
            char name[64];
            // Five digits cover indexes 0 to 9999; row 42 names "rollout-00042.jsonl".
            std::snprintf(name, sizeof name, "rollout-%05d.jsonl", i);
            const fs::path file = sessions / name;
            tavrix::bench::writeFlushed(file, "{}\n");
            sql += "INSERT INTO threads (rollout_path) VALUES ('" + file.string() + "');";
        }
        sql += "COMMIT;";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        // Closed before anything is measured, so the audit and Python each open a finished
        // database with no other connection on it.
        sqlite3_close(db);
    }
};

// Built on first use and shared by the benchmark, the closing measurement and the Python child, so
// all of them read the same database.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_Inspect(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const nlohmann::json report = Audit::inspect(f.database, 60);
        // Any other reason means the audit did not cover the whole table, and its time would not
        // be comparable.
        if (report["reason"] != "complete_bounded_snapshot") std::abort();
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_Inspect)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the fastest of the rounds, in nanoseconds to match the script's output. The first round is
// taken unconditionally, since best starts at 0 and no real time could be below that.
double bestNanoseconds(int rounds) {
    Fixture& f = fixture();
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Audit::inspect(f.database, 60));
        const double took = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
        if (i == 0 || took < best) best = took;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrix::bench::runSelected();

    Fixture& f = fixture();
    const auto python = tavrix::bench::firstPositive(
        tavrix::bench::runPython(f.scratch.path(), pythonScript, {f.database.string(), std::to_string(rowCount)}));
    // Measured here rather than taken from the benchmark's report, so the ratio is available even
    // when a filter skips BM_Inspect.
    const double ours = bestNanoseconds(10);
    if (!python) {
        std::printf("python3 could not be run: no ratio\n");
        return 0;
    }
    // Both times are in nanoseconds, so dividing by 1e6 gives milliseconds: 30,000,000 against
    // 25,000,000 would print 30.00 ms, 25.00 ms and a ratio of 1.20, within the goal.
    std::printf("session path audit of %d rows: ours %.2f ms, Python sqlite3 + os.lstat %.2f ms -> ratio %.2f "
                "(goal <= 1.5)\n",
                rowCount, ours / 1e6, *python / 1e6, ours / *python);
    (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("session path audit of %d rows ratio <= 1.5", rowCount),
                                   (ours / *python) <= 1.5, tavrix::bench::figureOf(ours / *python));
    return tavrix::bench::finish();
}
