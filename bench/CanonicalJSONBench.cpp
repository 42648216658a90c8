// Python-compatible canonical JSON against Python itself, on the same three documents:
// a small record, a 1 MB record and a list of 10,000 records. Python's json.dumps (with
// sort_keys=True, separators=(",", ":"), ensure_ascii=False) and json.loads are timed in
// a python3 child on the same bytes, before our runs and in the same program; Python times
// itself with timeit, so its process start is not counted, and keeps the best of five repeats.
// Ours is measured the same way: the best of five repetitions, each the mean of its own
// iterations (their median is printed beside it). Each line ends with how many times
// faster we are, beside the goal (parse at least 4x, encode at least 10x, on every document) and
// whether it was met. The scratch folder for Python's files is removed when Python is done.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_CanonicalJSON
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"
#include "support/ChildProcess.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace B = tavrix::NativeBrokerJSON;
using B::Value;

constexpr const char* pythonScript = R"PY(import json, sys, timeit
def best(fn):
    number, _ = timeit.Timer(fn).autorange()
    return min(timeit.Timer(fn).repeat(repeat=5, number=number)) / number * 1e9
for name in sys.argv[2:]:
    with open(sys.argv[1] + "/" + name + ".json", "rb") as f:
        text = f.read()
    value = json.loads(text)
    dumps = lambda: json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    with open(sys.argv[1] + "/" + name + ".python", "wb") as f:
        f.write(dumps().encode("utf-8"))
    print(name, best(dumps), best(lambda: json.loads(text)))
)PY";

std::mt19937_64 randomBits(20260101);

int below(int bound) { return static_cast<int>(randomBits() % static_cast<std::uint64_t>(bound)); }

std::string word(int length) {
    static const char* pieces[] = {"agent", "task", "/src/", "한글",   "é",    "\"q\"",
                                   "\\",    "\n",   "ok",    "review", "🙂", "x"};
    std::string out;
    for (int k = 0; k < length; ++k)
        out += pieces[below(12)];
    return out;
}

Value record(int id) {
    return Value::object({
        {"schema", "tavrix.broker.offer.v1"},
        {"id", id},
        {"sessionId", word(3)},
        {"title", word(4)},
        {"path", "/home/user/project/" + word(2)},
        {"score", static_cast<double>(below(1000000)) / 997.0},
        {"ratio", 1e-7 * below(1000)},
        {"count", static_cast<long long>(randomBits() >> 20)},
        {"accepted", below(2) == 0},
        {"parent", nullptr},
        {"tags", Value(Value::Array{word(1), word(1), word(2)})},
        {"meta", Value::object({{"host", "codex"}, {"attempt", below(5)}, {"elapsed", 0.25 * below(400)}})},
    });
}

Value bigRecord() {
    std::vector<Value::Member> members;
    members.emplace_back("schema", "tavrix.broker.snapshot.v1");
    members.emplace_back("log", word(40000));
    Value::Array samples;
    for (int k = 0; k < 30000; ++k)
        samples.push_back(k % 2 == 0 ? Value(below(100000) - 50000) : Value(below(1000000) / 1024.0));
    members.emplace_back("samples", Value(std::move(samples)));
    for (int k = 0; k < 1200; ++k)
        members.emplace_back("entry-" + std::to_string(k), record(k));
    return Value::object(std::move(members));
}

Value recordList() {
    Value::Array records;
    for (int k = 0; k < 10000; ++k)
        records.push_back(record(k));
    return Value::object({{"records", Value(std::move(records))}});
}

struct Document {
    std::string name;
    Value value;
    tavrix::Bytes bytes;
};

std::vector<Document>& documents() {
    static std::vector<Document> all = [] {
        std::vector<Document> made;
        made.push_back({"small", record(1), {}});
        made.push_back({"1MB", bigRecord(), {}});
        made.push_back({"10000records", recordList(), {}});
        for (auto& document : made)
            document.bytes = B::canonical(document.value);
        return made;
    }();
    return all;
}

// Python's nanoseconds per operation, by "<op>/<document>".
std::map<std::string, double> pythonTimes;

void encode(benchmark::State& state, const Document* document) {
    for (auto _ : state)
        benchmark::DoNotOptimize(B::canonicalText(document->value));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document->bytes.size()));
}

void decode(benchmark::State& state, const Document* document) {
    for (auto _ : state)
        benchmark::DoNotOptimize(B::parse(document->bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document->bytes.size()));
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Called once with the repetitions of a benchmark, then once with their aggregates.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        std::vector<double> times;
        std::string name;
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            name = run.run_name.function_name;
            times.push_back(run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                            benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
        const auto python = pythonTimes.find(name);
        if (times.empty() || python == pythonTimes.end()) return;
        std::sort(times.begin(), times.end());
        const double ours = times.front();
        const double median = times[times.size() / 2];
        // The goals: parsing at least 4 times and encoding at least 10 times as fast as
        // Python, on every document.
        const double goal = name.starts_with("parse/") ? 4.0 : 10.0;
        const double ratio = python->second / ours;
        std::printf("    %-24s ours %12.0f ns (median %.0f)  python %12.0f ns  -> %.2fx faster than Python (goal >= "
                    "%.0fx: %s)\n",
                    name.c_str(), ours, median, python->second, ratio, goal, ratio >= goal ? "met" : "NOT MET");
    }
};

bool runPython() {
    const tavrix::bench::ScratchFolder scratch("tavrix-json-bench");
    const auto& folder = scratch.path();
    std::vector<std::string> arguments = {"python3", "-I", "-B", (folder / "time.py").string(), folder.string()};
    std::ofstream(folder / "time.py") << pythonScript;
    for (const auto& document : documents()) {
        std::ofstream(folder / (document.name + ".json"), std::ios::binary)
            .write(reinterpret_cast<const char*>(document.bytes.data()),
                   static_cast<std::streamsize>(document.bytes.size()));
        arguments.push_back(document.name);
    }
    const auto status = tavrix::test::runToCompletion(arguments, folder / "times.txt");
    bool ok = status == 0;
    if (ok) {
        std::ifstream times(folder / "times.txt");
        std::string name;
        double dumps = 0, loads = 0;
        while (times >> name >> dumps >> loads) {
            pythonTimes["encode/" + name] = dumps;
            pythonTimes["parse/" + name] = loads;
        }
        for (const auto& document : documents()) {
            std::ifstream python(folder / (document.name + ".python"), std::ios::binary);
            std::stringstream bytes;
            bytes << python.rdbuf();
            const bool same = bytes.str() == B::canonicalText(document.value);
            std::printf("%-14s %9zu bytes, identical to Python's json.dumps: %s\n", document.name.c_str(),
                        document.bytes.size(), same ? "yes" : "NO");
        }
    } else {
        std::printf("python3 could not be run: no ratios\n");
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // As many as Python's timeit repeats.
    constexpr int repetitions = 5;
    runPython();
    for (const auto& document : documents()) {
        benchmark::RegisterBenchmark(("encode/" + document.name).c_str(), encode, &document)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(repetitions);
        benchmark::RegisterBenchmark(("parse/" + document.name).c_str(), decode, &document)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(repetitions);
    }
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    return tavrix::bench::finish();
}
