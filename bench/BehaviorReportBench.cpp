// The behaviour report assessment of a plan and a report of about 1 MB each (1,000 requirements,
// each with its evidence receipt), measured beside Python doing only the binding part of the same
// work: json.dumps(sort_keys=True, separators=(",", ":")) of {"plan", "report"} and the SHA-256 of
// its UTF-8 bytes (timed by timeit in a python3 child, whose start is not timed). Printed as a
// ratio (assessment / Python; the goal is at most 1). The pair's file lives in a scratch folder
// removed at exit.

#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/verification/NativeBehaviorReportRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace Report = tavrix::NativeBehaviorReportRuntime;
using nlohmann::json;

constexpr int requirementCount = 1000;

// Reading and parsing the file stay outside bind, so only the dump and the hash are timed.
// autorange picks how many calls make one sample; the fastest of five samples is divided by that
// count and scaled to nanoseconds: 0.3 s for 20 calls prints 15000000.0. That is the unit
// bestNanoseconds returns.
constexpr const char* pythonScript = R"PY(import hashlib, json, sys, timeit
with open(sys.argv[1], "rb") as f:
    pair = json.loads(f.read())
plan, report = pair["plan"], pair["report"]
def bind():
    text = json.dumps({"plan": plan, "report": report}, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode("utf-8")).hexdigest()
number, _ = timeit.Timer(bind).autorange()
print(min(timeit.Timer(bind).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

// Makes 64 hex digits that look like a SHA-256 but hash nothing; the same seed gives the same text
// on every run. The arithmetic is unsigned, so overflow wraps and a seed of -1 is valid. Digits
// come from bits 16 to 19 because the lowest bits of such a generator repeat after a few steps.
std::string digestOf(int seed) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    unsigned value = static_cast<unsigned>(seed) * 2654435761u;
    for (int i = 0; i < 64; ++i) {
        value = value * 1103515245u + 12345u;
        out.push_back(hex[(value >> 16) & 0xF]);
    }
    return out;
}

// Everything both sides measure is built once here, and the timed code only reads it. The scratch
// folder has to outlive the Python run that opens pairFile.
struct Fixture {
    tavrix::bench::ScratchFolder scratch{"tavrix-behavior-report"};
    json plan;
    json report;
    std::filesystem::path pairFile;

    Fixture() {
        const json identity = {{"task_id", "task-20261218-001"},
                               {"target", "services/payments/api"},
                               {"artifact_kind", "service_build"},
                               {"direction", "outbound"}};
        json contract = identity;
        json requirements = json::array();
        json evidence = json::object();
        const std::string note(820, 'n');
        for (int i = 0; i < requirementCount; ++i) {
            const std::string id = "requirement-" + std::to_string(i);
            // The kind cycles with i, so requirement 4 is an external_response; its receipt below
            // reuses the same kind and id.
            const std::string kind = i % 3 == 0 ? "deployment" : i % 3 == 1 ? "external_response" : "user_flow";
            requirements.push_back({{"id", id}, {"kind", kind}, {"description", note + " check " + id}});
            evidence[id] = {{"task_id", identity["task_id"]},
                            {"target", identity["target"]},
                            {"kind", kind},
                            {"status", "pass"},
                            {"subject", id},
                            {"observer", "ci/runner-" + std::to_string(i % 7)},
                            {"observed_at", "2026-12-18T06:30:00Z"},
                            {"sha256", digestOf(i)},
                            {"log", std::string(560, 'l')},
                            {"attempts", i % 4},
                            {"duration", 0.25 * (i % 40)}};
        }
        contract["requirements"] = std::move(requirements);
        plan = {{"contract", std::move(contract)},
                {"planned", identity},
                {"contract_sha256", digestOf(-1)},
                {"instruction_is_grant", false},
                {"claims", json::array()}};
        // The identity object and the digestOf(-1) text are the ones the plan holds, so the two
        // documents agree. The inner list of two claims becomes a JSON array, because its elements
        // are not key and value pairs.
        report = {{"actual", identity},
                  {"contract_sha256", digestOf(-1)},
                  {"instruction_is_grant", false},
                  {"claims", {"local_complete", "production_ready"}},
                  {"evidence", std::move(evidence)}};
        // One untimed assessment proves the pair passes with all 1,000 receipts checked. Without
        // it, an early rejection could be timed as if it were the full work.
        const json result = Report::assess(plan, report);
        if (result["status"] != "contract_checks_passed" ||
            result["checked_receipts"].size() != static_cast<std::size_t>(requirementCount)) {
            std::abort();
        }
        pairFile = scratch.path() / "pair.json";
        tavrix::bench::writeFlushed(pairFile, json{{"plan", plan}, {"report", report}}.dump());
        std::printf("plan %zu bytes, report %zu bytes\n", plan.dump().size(), report.dump().size());
    }
};

// Built on first use: before BM_Assess enters its timed loop, or in main if no benchmark asked for
// it.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_Assess(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(Report::assess(f.plan, f.report));
}
BENCHMARK(BM_Assess)->Unit(benchmark::kMillisecond);

// Returns the fastest round, as the Python side does: 12, 9 and 11 give 9. The first round must
// set best, since no time is below its initial 0. Freeing the result is part of the time.
double bestNanoseconds(int rounds) {
    Fixture& f = fixture();
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Report::assess(f.plan, f.report));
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
    const auto python =
        tavrix::bench::firstPositive(tavrix::bench::runPython(f.scratch.path(), pythonScript, {f.pairFile.string()}));
    const double ours = bestNanoseconds(20);
    // Without a reference the goal is not judged, and the run still exits with 0.
    if (!python) {
        std::printf("python3 could not be run: no ratio\n");
        return 0;
    }
    // The goal is judged on the unrounded ratio, so 1.004 prints as 1.00 and still misses it.
    std::printf("behaviour report of %d requirements: ours %.2f ms, Python json.dumps + sha256 %.2f ms -> ratio %.2f "
                "(goal <= 1)\n",
                requirementCount, ours / 1e6, *python / 1e6, ours / *python);
    (void)tavrix::bench::judgeGoal(
        tavrix::bench::formatted("behaviour report of %d requirements ratio <= 1", requirementCount),
        (ours / *python) <= 1, tavrix::bench::figureOf(ours / *python));
    return tavrix::bench::finish();
}
