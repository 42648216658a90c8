// The evidence and task operating service at 100, 1,000 and 10,000 ledger records.
//   append/N: one "evidence.append" request beside its floor in the same iteration, the floor
//             being the two appends its files' format asks of every writer: the same ledger line
//             appended to a copy of the same ledger and fsynced, and the same state line appended
//             to a copy of the state's journal and fsynced (a floor of the ledger line alone left
//             out the state's own flush, which no writer of these files can skip). The root
//             starts with N records and N stored responses and each iteration appends one more,
//             through one runtime that has already answered a request there (as a long-lived
//             service does; its first request reads and checks the whole ledger and state, as
//             any new runtime must). The service appends its line at the ledger's end; the state
//             file (a stored response per earlier append: 0.14 MB at 100, 1.4 MB at 1,000, 13.6 MB
//             at 10,000) is written whole below 32 KiB and takes one journal line above, folded
//             back in whole once the journal reaches half the document (every ~35 appends at
//             100, every few thousand at 10,000: the fold's cost is spread over those appends,
//             and the 300 appends timed at each size include it where it falls). Each size runs
//             three times, each from the same N (the journal an earlier run left removed, its
//             keys new), and is judged on the median run.
//             "ratio" = our time / floor time (goal <= 3 at every size); "growth" (judged at the
//             end) = ratio at 10,000 / ratio at 1,000 (goal <= 1.5; the floor's appends cost the
//             same at any size, so the ratio grows as our time does, without the disk's moves
//             between runs; the time's growth and the floor's are printed beside it).
//   status/N: one "operating.status" request from a new runtime (which has kept nothing, so it
//             reads and checks every line: decode, field checks,
//             chain link, digest recomputed) beside Python reading the same file and re-digesting
//             every line (json.loads, json.dumps with sorted keys, sha256), timed by timeit in a
//             python3 child (its start is not counted). "ratio" = our time / Python's; goal <= 1.
//             status+state/N also loads a state file of N stored responses, as a long-used root has
//             (13.6 MB at 10,000), and so does its reference: Python then also reads that file and
//             decodes it with json.loads (a reference that checked the ledger alone left out the
//             larger part of the work; goal <= 1 as before).
// The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_EvidenceLedger
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeEvidenceTaskOperatingRequest;
using tavrix::NativeEvidenceTaskOperatingResponse;
using Runtime = tavrix::NativeEvidenceTaskOperatingRuntime;
using JSON = nlohmann::json;

const std::string pythonScript = std::string(R"PY(import hashlib, json, sys, timeit
def best(fn):
    number, _ = timeit.Timer(fn).autorange()
    return min(timeit.Timer(fn).repeat(repeat=5, number=number)) / number * 1e9
)PY") + tavrix::bench::pythonLedgerCheck +
                                 R"PY(def status(ledger, state):
    check(ledger)
    if state:
        with open(state, "rb") as f:
            json.loads(f.read().decode("utf-8"))
for name in sys.argv[2:]:
    ledger, _, state = name.partition("+")
    print(name, best(lambda: status(sys.argv[1] + "/" + ledger, state and sys.argv[1] + "/" + state)))
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-evidence-bench");
    return folder;
}

NativeEvidenceTaskOperatingRequest appendRequest(std::string key) {
    NativeEvidenceTaskOperatingRequest r;
    r.operation = "evidence.append";
    r.execution_class = "automatic_same_trust_bounded";
    r.idempotency_key = std::move(key);
    r.correlation_id = "bench-correlation";
    r.subject = tavrix::NativeEvidenceSubject{"agent", "agent.alpha"};
    r.event_type = "agent_observed";
    r.state = "observed";
    r.payload_digest = std::string(64, 'b');
    r.source = "native_peer";
    return r;
}

struct Files {
    std::string ledger;
    std::string state; // N stored append responses
};

// The files a root holds after N appends, made directly (N real appends would rewrite N files).
const Files& files(int count) {
    static std::map<int, Files> made;
    auto& out = made[count];
    if (!out.ledger.empty()) return out;
    std::optional<std::string> previous;
    JSON responses = JSON::object();
    for (int i = 0; i < count; ++i) {
        const auto request = appendRequest("append-key-" + std::to_string(100000 + i));
        const auto record = Runtime::makeRecord(tavrix::Uuid::random(), std::chrono::system_clock::now(),
                                                request.correlation_id, *request.subject, *request.event_type,
                                                *request.state, *request.source, *request.payload_digest, previous);
        previous = record.record_digest;
        out.ledger += tavrix::encodeEvidenceLine(record) + "\n";
        NativeEvidenceTaskOperatingResponse response;
        response.operation = request.operation;
        response.execution_class = request.execution_class;
        response.status = "evidence_recorded";
        response.idempotency_key = request.idempotency_key;
        response.correlation_id = request.correlation_id;
        response.request_digest = Runtime::digest(JSON(request));
        response.integrity = "verified";
        response.last_valid_offset = i + 1;
        response.records = std::vector<tavrix::NativeEvidenceRecord>{record};
        responses[request.idempotency_key] = response;
    }
    out.state = tavrix::PlatformJSON::compactSorted(JSON{{"responses", responses}, {"tasks", JSON::array()}});
    return out;
}

// The append's figures, judged at the end: the ratio at every size and its growth.
tavrix::bench::FloorFigures appendFigures("append", "records", "its two plain appends", 3, 1.5);
constexpr int appendCounts[] = {100, 1'000, 10'000};

void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("append-" + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    const Runtime runtime(root);
    const fs::path ledger = root / std::string(Runtime::ledgerFileName);
    const fs::path stateFile = root / std::string(Runtime::stateFileName);
    const fs::path floorFile = root / "floor.jsonl";
    const fs::path journal = root / std::string(Runtime::stateJournalFileName);
    const fs::path floorJournal = root / "floor.journal";
    const Files& made = files(count);
    // Every run starts from the same N stored responses: a journal an earlier run left would add
    // its appends to them.
    fs::remove(journal);
    tavrix::bench::writeFlushed(ledger, made.ledger);
    tavrix::bench::writeFlushed(stateFile, made.state);
    tavrix::bench::writeFlushed(floorFile, made.ledger);
    tavrix::bench::writeFlushed(floorJournal, "");
    // Keys no earlier run used, so that every request appends (an earlier key is a replay).
    static int appended = 0;
    (void)runtime.request(appendRequest("append-key-warm-" + std::to_string(++appended)));
    double ours = 0;
    double floor = 0;
    std::string line;
    std::string journalLine;
    for (auto _ : state) {
        const auto request = appendRequest("append-key-bench-" + std::to_string(++appended));
        const auto journalBefore = fs::exists(journal) ? fs::file_size(journal) : 0;
        const auto began = std::chrono::steady_clock::now();
        const auto response = runtime.request(request);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (response.status != "evidence_recorded" || !response.records || response.records->empty()) {
            state.SkipWithError("the append did not complete");
            break;
        }
        line = tavrix::encodeEvidenceLine(response.records->front()) + "\n";
        // The state's line this append wrote (a fold, which rewrites the document instead, keeps
        // the line of the append before it).
        if (fs::exists(journal) && fs::file_size(journal) > journalBefore) {
            std::ifstream in(journal, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(journalBefore));
            journalLine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ours += elapsed;
        floor += tavrix::bench::floorAppend(floorFile, line);
        if (!journalLine.empty()) floor += tavrix::bench::floorAppend(floorJournal, journalLine);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
    state.counters["ledger_MB"] = static_cast<double>(made.ledger.size()) / 1e6;
    state.counters["state_MB"] = static_cast<double>(made.state.size()) / 1e6;
    appendFigures.add(count, ours, floor, static_cast<double>(state.iterations()));
}

// Python's time per count, without and with the state file.
std::map<std::pair<int, bool>, double> pythonSeconds;

void runStatus(benchmark::State& state, bool withState) {
    const int count = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ((withState ? "status-state-" : "status-") + std::to_string(count));
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);
    tavrix::bench::writeFlushed(root / std::string(Runtime::ledgerFileName), files(count).ledger);
    if (withState) tavrix::bench::writeFlushed(root / std::string(Runtime::stateFileName), files(count).state);
    NativeEvidenceTaskOperatingRequest request;
    request.operation = "operating.status";
    request.execution_class = "automatic_read_only";
    request.idempotency_key = "operating-status-bench";
    request.correlation_id = "bench-correlation";
    double ours = 0;
    for (auto _ : state) {
        // A new runtime each time: it keeps nothing yet, so every line is read and checked.
        const Runtime runtime(root);
        const auto began = std::chrono::steady_clock::now();
        const auto response = runtime.request(request);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (response.snapshot->evidence_count != count || response.integrity != "verified") std::abort();
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    const auto python = pythonSeconds.find({count, withState});
    if (python != pythonSeconds.end() && state.iterations() > 0) {
        state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / python->second;
    }
}

void BM_Status(benchmark::State& state) { runStatus(state, false); }
void BM_StatusWithState(benchmark::State& state) { runStatus(state, true); }

// Python's time per check of each ledger, before our runs, in the same program.
void runPython() {
    const fs::path folder = scratch().path() / "python";
    fs::create_directories(folder);
    std::vector<std::string> arguments = {folder.string()};
    for (const int count : {1'000, 10'000}) {
        tavrix::bench::writeFlushed(folder / std::to_string(count), files(count).ledger);
        tavrix::bench::writeFlushed(folder / ("state-" + std::to_string(count)), files(count).state);
        arguments.push_back(std::to_string(count));
        arguments.push_back(std::to_string(count) + "+state-" + std::to_string(count));
    }
    const auto output = tavrix::bench::runPython(folder, pythonScript, arguments);
    if (!output) {
        std::printf("python3 could not be run: no status ratios\n");
        return;
    }
    std::istringstream times(*output);
    std::string name;
    double nanoseconds = 0;
    while (times >> name >> nanoseconds)
        pythonSeconds[{std::stoi(name), name.find('+') != std::string::npos}] = nanoseconds * 1e-9;
    for (const auto& [key, seconds] : pythonSeconds) {
        std::printf("python re-digesting every line, %d lines%s: %.3f ms\n", key.first,
                    key.second ? ", and decoding the state file" : "", seconds * 1e3);
    }
}

} // namespace

namespace {
// The status goals, judged on each run's counters (the append's are judged at the end).
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("status", "ratio", 1);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    auto* append = benchmark::RegisterBenchmark("append", BM_Append);
    for (const int count : appendCounts)
        append->Arg(count);
    append->Iterations(300)
        ->Repetitions(tavrix::bench::floorRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("status", BM_Status)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("status+state", BM_StatusWithState)
        ->Arg(1'000)
        ->Arg(10'000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    appendFigures.report(appendCounts);
    return tavrix::bench::finish();
}
