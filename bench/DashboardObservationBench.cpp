// Reading a dashboard observation whose "canonical_json" is about 1 MiB (a large "source_status"
// object) beside Python doing the least of the same work on the same bytes: json.loads of the
// envelope, hashlib.sha256 of the canonical text, json.loads of that text and one comparison,
// timed by itself in a python3 child. Our read also checks every key, value and claim flag. The
// line printed at the end is our best over Python's best (goal: at most 1). The scratch folder is
// removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_DashboardObservation
//   build/release/bench/tavrix_bench_DashboardObservation
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/dashboard/NativeDashboardObservation.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrix::NativeDashboardObservation;

const tavrix::bench::ScratchFolder& scratch() {
    // Created on the first call and destroyed with the other statics at exit, so the input file
    // written in main is still there while Python runs.
    static const tavrix::bench::ScratchFolder folder("tavrix-dashboard-observation-bench");
    return folder;
}

// The file is read before the clock starts, so only parsing, hashing and comparing are timed. The
// script keeps the fastest of seven single runs, as the loop in main does, and prints nanoseconds.
// A wrong digest or a mismatch raises before anything is printed.
constexpr const char* pythonScript = R"PY(import hashlib, json, sys, time
data = open(sys.argv[1], "rb").read()
def run():
    envelope = json.loads(data)
    canonical = envelope["canonical_json"]
    if hashlib.sha256(canonical.encode("utf-8")).hexdigest() != envelope["sha256"]: raise ValueError("digest")
    if json.loads(canonical) != envelope["observation"]: raise ValueError("mismatch")
best = None
for _ in range(7):
    start = time.perf_counter_ns()
    run()
    elapsed = time.perf_counter_ns() - start
    best = elapsed if best is None else min(best, elapsed)
print(best)
)PY";

std::string envelopeText(tavrix::WallTime observedAt) {
    json sources = json::object();
    // Grows by size rather than by a fixed count: entries are added until their estimated text
    // reaches 1,000,000 bytes.
    for (std::size_t i = 0, size = 0; size < 1'000'000; ++i) {
        json entry = {{"path", "logs/agent-" + std::to_string(i) + ".jsonl"},
                      {"lines", i * 7},
                      {"status", i % 3 == 0 ? "read" : "skipped"},
                      {"ratio", static_cast<double>(i) / 8.0}};
        // The 16 allows for the key and punctuation around each entry: "log-10000" with its
        // quotes, colon and comma takes 13. The entry must be measured before the next line moves
        // it away.
        size += entry.dump().size() + 16;
        sources["log-" + std::to_string(i)] = std::move(entry);
    }
    json verbs = json::object();
    for (const char* verb : {"govern", "memorize", "orchestrate", "observe", "intercept", "represent", "expose"})
        verbs[verb] = {{"keyword_count", 5}, {"execution_status", "unverified"}, {"effect_verified", false}};
    json gates = json::object();
    for (const char* gate : {"1", "2", "3", "4"})
        gates[gate] = {{"status", "unverified"}, {"sequence_verified", false}};
    // Some facts stand here more than once: the grade "attention" three times, and
    // health_verified, provider_runtime_proven and project_attribution_verified both in the
    // evidence and at the top level. Change the copies together to keep the document consistent
    // with itself.
    const json document = {
        {"schema", "tavrix.dashboard_observation.v1"},
        {"project_id", "tavrix"},
        {"reason", "local log counts"},
        {"observed_at_utc", tavrix::iso8601::format(observedAt)},
        {"evidence",
         {{"project_attribution_verified", false},
          {"health_verified", false},
          {"provider_runtime_proven", false},
          {"policy_scope", "local_log_counts_only"},
          {"source_status", sources},
          {"observation_status", "complete"},
          {"policy_evaluation_verified", true},
          {"observed_alert_grade", "attention"}}},
        {"local_policy",
         {{"grade", "attention"},
          {"evaluation_verified", true},
          {"scope", "local_log_counts_only"},
          {"observed_alert_grade", "attention"}}},
        {"counts",
         {{"session_candidates", 3}, {"log_steps", 40}, {"known_safe_cues", 0}, {"pending_healing_records", 1}}},
        {"count_scope", "local_log_counts_not_actions_or_live_sessions"},
        {"seven_verbs", verbs},
        {"four_gates", gates},
        {"gates_pass_ratio", "UNVERIFIED"},
        {"service_health", "unverified"},
        {"authentication_status", "not_probed"},
        {"live_session_status", "unverified"},
        {"host_delivery_status", "unverified"},
        {"visual", {{"status", "awaiting_visual_authoring"}, {"emitted", false}, {"visual_audit_verified", false}}},
        {"health_verified", false},
        {"provider_runtime_proven", false},
        {"project_attribution_verified", false},
        {"action_executed", false},
        {"effect_verified", false},
        {"instruction_is_grant", false}};
    // The digest is taken over this exact string, which is also what the envelope carries;
    // formatting the document again for either use could break the match that the Python script
    // tests.
    const std::string canonical = tavrix::PlatformJSON::compactSorted(document);
    // The document goes in twice, as an object and as a string whose quotes are escaped on
    // dumping, so the envelope is more than twice as large as the canonical text alone.
    return json{{"observation", document}, {"sha256", tavrix::sha256Hex(canonical)}, {"canonical_json", canonical}}
        .dump();
}

// The input path reaches the script as sys.argv[1]. An empty result means there is no figure to
// compare with, which main tests before dividing.
std::optional<double> pythonNanoseconds(const fs::path& input) {
    return tavrix::bench::firstPositive(tavrix::bench::runPython(scratch().path(), pythonScript, {input.string()}));
}

} // namespace

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv first, so the next check sees just what
    // is left over.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Cut to whole seconds and taken once: the same instant is written into observed_at_utc and
    // handed to each read, so the two agree however long the benchmark runs.
    const auto observedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string text = envelopeText(observedAt);
    const auto read = [&] {
        return NativeDashboardObservation::read(tavrix::asBytes(text), "tavrix", observedAt, 300);
    };
    // The closure holds read and text by reference and runs inside runSelected, while both are
    // still alive in main.
    benchmark::RegisterBenchmark("read/1MiB-canonical", [&](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(read());
        // Counts the whole envelope, not just the canonical text inside it.
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    })->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();

    // Timed again by hand because the library reports a mean over many iterations, while Python
    // reports its single fastest run; the ratio needs a best of seven on both sides.
    double ours = 0;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(read());
        const double elapsed =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        // The first run sets the value, since a minimum taken against the initial 0 would stay 0.
        ours = run == 0 ? elapsed : std::min(ours, elapsed);
    }
    const auto input = scratch().path() / "envelope.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it; binary mode keeps the bytes the same as those read above.
    std::ofstream(input, std::ios::binary) << text;
    const auto python = pythonNanoseconds(input);
    if (!python) {
        std::printf("python3 could not be run: no ratio\n");
        return 0;
    }
    // Both figures are nanoseconds, divided by 1e6 for display. A ratio below 1 means our read was
    // faster: 6 ms against 8 ms gives 0.75 and meets the goal.
    std::printf(
        "read a %zu-byte observation envelope: ours %.2f ms, python %.2f ms (best runs) -> ratio %.2f (goal <= 1)\n",
        text.size(), ours / 1e6, *python / 1e6, ours / *python);
    (void)tavrix::bench::judgeGoal(
        tavrix::bench::formatted("read a %zu-byte observation envelope ratio <= 1", text.size()), (ours / *python) <= 1,
        tavrix::bench::figureOf(ours / *python));
    return tavrix::bench::finish();
}
