// The agent dictionary's two hot paths, each against a reference doing the plain part of the
// same work in the same run:
//   scan:  the runtime half of a prompt scan (the whole text and every word looked up in a store
//          of 2,000 entries with 3 handles each, entries taken once) over a 10,000-word prompt,
//          against one handle normalisation per word and a probe of a hash set of the
//          normalised handles (goal: ratio <= 2);
//   write: one ledger write of 5,000 candidates through the full protocol (rules, lock, outside
//          change check, merge with the previous file, pretty sorted atomic replace, read-back
//          and decode), against Python's json.dump(sort_keys=True, indent=2) + fsync + rename +
//          json.load of the same ledger, timed by timeit in a python3 child (goal: ratio <= 2).
// And the ledger's write at 100, 1,000 and 10,000 candidates (a canonical document of 200
// entries), each write beside its floor timed in the same iteration, a flushed rewrite of the
// same bytes (a temporary written and fsynced, renamed over, the folder fsynced):
//   drift_steady:  setSemanticDriftDetectionActive toggled, by one store that keeps writing
//                  (its first write, not timed, is the one after its load);
//   record_steady: persistUndefinedCandidate of a new term each time, by the same kind of store
//                  (the ledger grows by one candidate a write);
// "ratio" = write / floor, goal <= 3 at every size; the ratio's growth from 1,000 to 10,000
// candidates, goal <= 1.5.
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_AgentDictionary
//   build/release/bench/tavrix_bench_AgentDictionary
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/dictionary/ConnotationParticle.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrix::AgentDictionaryStore;

constexpr int entryCount = 2000;
constexpr int wordCount = 10000;
constexpr int candidateCount = 5000;

constexpr const char* pythonScript = R"PY(import json, os, sys, timeit
path = sys.argv[1]
with open(path, "rb") as f:
    ledger = json.load(f)
assert len(ledger["candidates"]) == int(sys.argv[2])
copy = path + ".python"
def write():
    tmp = copy + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(ledger, f, sort_keys=True, indent=2, ensure_ascii=False)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, copy)
    with open(copy, "rb") as f:
        return json.load(f)
number, _ = timeit.Timer(write).autorange()
print(min(timeit.Timer(write).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-dictionary-bench");
    return folder;
}

fs::path canonicalFile() { return scratch().path() / "canonical.json"; }
fs::path scanLedger() { return scratch().path() / "scan" / "agent-dictionary-ledger.json"; }
fs::path writeLedger() { return scratch().path() / "write" / "agent-dictionary-ledger.json"; }

nlohmann::json entry(const std::string& id, const std::string& term, std::vector<std::string> aliases,
                     const std::string& status) {
    return {{"id", id},
            {"term", term},
            {"aliases", aliases},
            {"scope", "bench"},
            {"status", status},
            {"meaning", "뜻 " + term},
            {"procedure", "절차"},
            {"condition", "조건"},
            {"purpose_rationale", "목적"},
            {"cognitive", ""},
            {"bound_verb", "관찰하다"},
            {"intent_route", "의미"},
            {"state_transition", "candidate -> accepted"},
            {"sources", {"bench"}},
            {"disallowed_meanings", nlohmann::json::array()}};
}

// Terms, a Latin alias with an accent and a Korean alias, so every kind of folding is used.
void writeCanonical(const fs::path& file, int count) {
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back(entry("bench." + n, "term" + n, {"Alías" + n, "용어" + n}, "accepted"));
    }
    const nlohmann::json document = {
        {"schema", "tavrix.agent-dictionary.v1"},
        {"version", "bench"},
        {"core_verbs", {"통어하다", "기억하다", "조율하다", "관찰하다", "개입하다", "표상하다", "결속하다"}},
        {"intent_routes",
         {{"fact", {"의미", "맥락", "순서", "조건", "근거"}}, {"decision", {"목적", "선택", "중요도", "자신감"}}}},
        {"entries", entries}};
    tavrix::bench::writeFlushed(file, tavrix::PlatformJSON::prettySorted(document));
}
void makeCanonical() { writeCanonical(canonicalFile(), entryCount); }

// A prompt of 10,000 words: one in eight names an entry (in any of its written forms), the
// rest are ordinary words, with punctuation between some of them.
std::string makePrompt() {
    const char* plain[] = {"the",    "build", "failed", "after",  "merge", "so",
                           "please", "check", "logs",   "그리고", "다시"};
    std::string text;
    for (int i = 0; i < wordCount; ++i) {
        const int n = (i * 7919) % entryCount;
        if (i % 8 == 0) {
            const int kind = i % 3;
            text += kind == 0   ? "TERM" + std::to_string(n)
                    : kind == 1 ? "alias" + std::to_string(n)
                                : "용어" + std::to_string(n);
        } else {
            text += plain[i % 11];
        }
        text += i % 5 == 0 ? ", " : " ";
    }
    return text;
}

std::size_t scanOnce(const AgentDictionaryStore& store, const std::string& prompt) {
    std::unordered_set<std::string> seen;
    for (const auto& candidate : tavrix::ConnotationScan::candidates(prompt)) {
        const auto* found = store.entry(candidate);
        if (found != nullptr) seen.insert(found->id);
    }
    return seen.size();
}

struct Reference {
    std::unordered_set<std::string> handles;
    std::vector<std::string> words;
};

std::size_t referenceOnce(const Reference& reference) {
    std::size_t hits = 0;
    for (const auto& word : reference.words) {
        hits += reference.handles.contains(tavrix::AgentDictionary::normalizedHandle(word)) ? 1 : 0;
    }
    return hits;
}

template <class F>
double bestNanoseconds(int runs, F&& body) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double elapsed =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        best = run == 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

// A ledger of `count` candidates as the store writes one.
nlohmann::json candidateLedger(int count) {
    nlohmann::json candidates = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        auto made = entry("candidate-" + std::to_string(i), "후보 " + std::to_string(i), {}, "candidate");
        made["sources"] = {"studio:bench " + std::to_string(i)};
        candidates.push_back(made);
    }
    return {{"schema", "tavrix.agent-dictionary-ledger.v1"},
            {"canonical_version", "bench"},
            {"semantic_drift_detection_active", true},
            {"candidates", candidates}};
}

// A store whose ledger holds 5,000 candidates, written through the store itself.
void makeWriteLedger() {
    fs::create_directories(writeLedger().parent_path());
    tavrix::bench::writeFlushed(writeLedger(), tavrix::PlatformJSON::prettySorted(candidateLedger(candidateCount)));
}

std::optional<double> pythonNanoseconds() {
    return tavrix::bench::firstPositive(tavrix::bench::runPython(
        scratch().path(), pythonScript, {writeLedger().string(), std::to_string(candidateCount)}));
}

// The sized steps' canonical document and a ledger of `count` candidates as the store writes
// one, each in its own folder.
constexpr int sizedCanonicalEntries = 200;
fs::path sizedCanonicalFile() { return scratch().path() / "sized-canonical.json"; }

void makeSizedCanonical() { writeCanonical(sizedCanonicalFile(), sizedCanonicalEntries); }

fs::path sizedLedger(const std::string& step, int count) {
    const fs::path folder = scratch().path() / (step + "-" + std::to_string(count));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path file = folder / "agent-dictionary-ledger.json";
    tavrix::bench::writeFlushed(file, tavrix::PlatformJSON::prettySorted(candidateLedger(count)));
    return file;
}

const int sizedCounts[] = {100, 1'000, 10'000};
tavrix::bench::FloorFigures driftFigures("drift_steady", "candidates", "a flushed rewrite");
tavrix::bench::FloorFigures recordFigures("record_steady", "candidates", "a flushed rewrite");

// One store writes again and again, each write beside the floor of the bytes it left.
template <class Write>
void sizedWrite(benchmark::State& state, const std::string& step, tavrix::bench::FloorFigures& figures, Write&& write) {
    const int count = static_cast<int>(state.range(0));
    const fs::path ledger = sizedLedger(step, count);
    AgentDictionaryStore store(sizedCanonicalFile(), ledger);
    int made = 0;
    write(store, made++); // the first write after the load, not timed
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        write(store, made++);
        const double elapsed = tavrix::bench::secondsSince(began);
        ours += elapsed;
        floor += tavrix::bench::floorReplaceOf(ledger.parent_path(), ledger.filename().string());
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(ledger)) / 1e6;
    figures.add(count, ours, floor, static_cast<double>(state.iterations()));
}

void driftSteady(benchmark::State& state) {
    sizedWrite(state, "drift", driftFigures,
               [](AgentDictionaryStore& store, int made) { store.setSemanticDriftDetectionActive(made % 2 == 0); });
}

void recordSteady(benchmark::State& state) {
    sizedWrite(state, "record", recordFigures, [](AgentDictionaryStore& store, int made) {
        (void)store.persistUndefinedCandidate("새 용어 " + std::to_string(made), "studio:bench");
    });
}

void scan(benchmark::State& state) {
    const AgentDictionaryStore store(canonicalFile(), scanLedger());
    const std::string prompt = makePrompt();
    for (auto _ : state)
        benchmark::DoNotOptimize(scanOnce(store, prompt));
}

void write(benchmark::State& state) {
    AgentDictionaryStore store(canonicalFile(), writeLedger());
    bool flag = false;
    for (auto _ : state) {
        store.setSemanticDriftDetectionActive(flag);
        flag = !flag;
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    makeCanonical();
    makeWriteLedger();
    benchmark::RegisterBenchmark("scan/10000-words-2000-entries", scan)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("write/5000-candidates", write)->Unit(benchmark::kMillisecond)->UseRealTime();
    makeSizedCanonical();
    using Body = void (*)(benchmark::State&);
    for (const auto& [name, function] : {std::pair<const char*, Body>{"drift_steady", driftSteady},
                                         std::pair<const char*, Body>{"record_steady", recordSteady}}) {
        auto* registered = benchmark::RegisterBenchmark(name, function);
        for (const int count : sizedCounts)
            registered->Arg(count);
        registered->Repetitions(tavrix::bench::floorRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    tavrix::bench::runSelected();
    driftFigures.report(sizedCounts);
    recordFigures.report(sizedCounts);

    // Scan against the reference, both best of several runs.
    const AgentDictionaryStore scanStore(canonicalFile(), scanLedger());
    const std::string prompt = makePrompt();
    Reference reference;
    for (const auto& entry : scanStore.entries()) {
        for (const auto handle : entry.handles())
            reference.handles.insert(tavrix::AgentDictionary::normalizedHandle(handle));
    }
    auto pieces = tavrix::ConnotationScan::candidates(prompt);
    reference.words.assign(pieces.begin() + 1, pieces.end());
    std::size_t found = 0;
    std::size_t hits = 0;
    const double ours = bestNanoseconds(20, [&] { found = scanOnce(scanStore, prompt); });
    const double plain = bestNanoseconds(20, [&] { hits = referenceOnce(reference); });
    std::printf("scan of %zu words over %d entries x 3 handles: ours %.2f ms (%zu entries), normalise+probe %.2f ms "
                "(%zu hits) -> ratio %.2f (goal <= 2)\n",
                reference.words.size(), entryCount, ours / 1e6, found, plain / 1e6, hits, ours / plain);
    (void)tavrix::bench::judgeGoal("scan ratio to normalise+probe <= 2", ours / plain <= 2,
                                   tavrix::bench::figureOf(ours / plain));

    // Write against Python, Python timed before and after ours.
    const auto pythonBefore = pythonNanoseconds();
    AgentDictionaryStore writeStore(canonicalFile(), writeLedger());
    bool flag = false;
    const double written = bestNanoseconds(10, [&] {
        writeStore.setSemanticDriftDetectionActive(flag);
        flag = !flag;
    });
    const auto pythonAfter = pythonNanoseconds();
    std::optional<double> python = pythonBefore;
    if (pythonAfter && (!python || *pythonAfter < *python)) python = pythonAfter;
    if (!python) {
        std::printf("python3 could not be run: no write ratio\n");
        return tavrix::bench::finish();
    }
    std::printf("write of %d candidates (%.1f MB): ours %.2f ms, python dump+fsync+rename+load %.2f ms -> ratio %.2f "
                "(goal <= 2)\n",
                candidateCount, static_cast<double>(fs::file_size(writeLedger())) / 1e6, written / 1e6, *python / 1e6,
                written / *python);
    (void)tavrix::bench::judgeGoal("write of 5,000 candidates ratio to python <= 2", written / *python <= 2,
                                   tavrix::bench::figureOf(written / *python));
    return tavrix::bench::finish();
}
