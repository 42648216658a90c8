// Python-compatible canonical JSON against Python itself, on the same three documents:
// a small record, a 1 MB record and a list of 10,000 records. Python's json.dumps (with
// sort_keys=True, separators=(",", ":"), ensure_ascii=False) and json.loads are timed in
// a python3 child on the same bytes, once before our runs and once after them; Python times
// itself with timeit, so its process start is not counted, and gives each of its five repeats
// (each the mean of its own runs). Ours runs five repetitions, each the mean of its own
// iterations. The goals hold on every document and every repetition: parse at least 5 times and
// encode at least 10 times as fast as Python. Both sides' repeats are put in order, and each of
// ours is judged against Python's of the same rank (the faster of the two Python runs at that
// rank): our best against Python's best, our worst against Python's worst. The goal is NOT MET
// when any repetition misses it. (Our worst repetition against Python's best repeat judged a
// loaded machine's slowest moment of ours against its quickest of Python's.) Each line gives
// our best, median and worst repetition, Python's, and the least of the ratios. The scratch
// folder for Python's files is removed when Python is done.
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
def repeats(fn):
    number, _ = timeit.Timer(fn).autorange()
    return " ".join(str(t / number * 1e9) for t in sorted(timeit.Timer(fn).repeat(repeat=5, number=number)))
for name in sys.argv[2:]:
    with open(sys.argv[1] + "/" + name + ".json", "rb") as f:
        text = f.read()
    value = json.loads(text)
    dumps = lambda: json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    with open(sys.argv[1] + "/" + name + ".python", "wb") as f:
        f.write(dumps().encode("utf-8"))
    print(name, repeats(dumps), repeats(lambda: json.loads(text)))
)PY";

// How many repeats Python's timeit gives, and how many repetitions ours runs.
constexpr int pythonRepeats = 5;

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

// Nanoseconds per operation, by "<op>/<document>": Python's repeats and our repetitions, each the
// mean of its own runs.
using Times = std::map<std::string, std::vector<double>>;
std::map<std::string, std::vector<double>> ourRepetitions;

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

// Shows every run as the console does and keeps each repetition's time.
class RepetitionReporter : public benchmark::ConsoleReporter {
  public:
    // Called once with the repetitions of a benchmark, then once with their aggregates.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            ourRepetitions[run.run_name.function_name].push_back(
                run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }
};

// The goals: parsing at least 5 times and encoding at least 10 times as fast as Python, on
// every document, in every repetition.
double goalOf(const std::string& name) { return name.starts_with("parse/") ? 5.0 : 10.0; }

// Python's times (none when python3 could not be run); the first run also says whether our
// text is Python's.
Times runPython(bool compare) {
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
    Times found;
    if (status == 0) {
        std::ifstream times(folder / "times.txt");
        std::string name;
        while (times >> name) {
            std::vector<double> dumps(pythonRepeats), loads(pythonRepeats);
            for (double& value : dumps)
                times >> value;
            for (double& value : loads)
                times >> value;
            if (!times) break;
            found["encode/" + name] = std::move(dumps);
            found["parse/" + name] = std::move(loads);
        }
        for (const auto& document : documents()) {
            if (!compare) break;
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
    return found;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // As many as Python's timeit repeats.
    constexpr int repetitions = pythonRepeats;
    const Times before = runPython(true);
    for (const auto& document : documents()) {
        benchmark::RegisterBenchmark(("encode/" + document.name).c_str(), encode, &document)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(repetitions);
        benchmark::RegisterBenchmark(("parse/" + document.name).c_str(), decode, &document)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(repetitions);
    }
    RepetitionReporter reporter;
    tavrix::bench::runSelected(&reporter);
    const Times after = ourRepetitions.empty() ? Times{} : runPython(false);
    for (auto& [name, times] : ourRepetitions) {
        const auto first = before.find(name);
        const auto second = after.find(name);
        if (first == before.end() || second == after.end() || times.size() != static_cast<std::size_t>(repetitions)) {
            tavrix::bench::stepFailed(name + ": Python was not timed before and after it");
            continue;
        }
        std::sort(times.begin(), times.end());
        // Python's repeat of each rank: the faster of its two runs'.
        std::vector<double> python(times.size());
        for (std::size_t rank = 0; rank < times.size(); ++rank)
            python[rank] = std::min(first->second[rank], second->second[rank]);
        double ratio = python.front() / times.front();
        for (std::size_t rank = 0; rank < times.size(); ++rank)
            ratio = std::min(ratio, python[rank] / times[rank]);
        const double goal = goalOf(name);
        const bool met = ratio >= goal;
        const std::size_t middle = times.size() / 2;
        std::printf("    %-22s ours best %10.0f ns, median %10.0f, worst %10.0f; python best %10.0f, median %10.0f,"
                    " worst %10.0f -> every repetition at least %.2fx faster than Python's of the same rank (goal >="
                    " %.0fx: %s)\n",
                    name.c_str(), times.front(), times[middle], times.back(), python.front(), python[middle],
                    python.back(), ratio, goal, met ? "met" : "NOT MET");
        char bound[16];
        std::snprintf(bound, sizeof bound, "%.0f", goal);
        (void)tavrix::bench::judgeGoal(name + " every repetition >= " + bound + "x python", met,
                                       tavrix::bench::figureOf(ratio));
    }
    return tavrix::bench::finish();
}
