// One edit of an action agreement record (a user's decision, alternating "agree" and "hold") on a
// record that already holds 100, 1,000 and 2,000 history entries (2,048 is the most a record
// may hold, so the largest level stays below it with room for the edits the run makes). The
// edits follow one another through the same store, each on the snapshot the last one answered,
// as a negotiation does. Each edit writes the whole record (its format: one canonical document)
// through a flushed temporary renamed over it. Its floor, timed in the same iteration, is one
// plain durable rewrite of the same bytes (temporary written and fsynced, renamed, folder
// fsynced). "ratio" = our time / floor time per size; goal at most 3 at the largest size, and no
// growth faster than the bytes (both growths from 1,000 are printed at the end). The scratch
// folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ActionAgreementEdit
//   build/release/bench/tavrix_bench_ActionAgreementEdit
#include "ActionAgreementBenchRecord.hpp"
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/agreement/AgreementStoreProbe.hpp"
#include "runtime/agreement/NativeActionAgreementCanonical.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "runtime/foundation/Clock.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using Probe = NativeActionAgreementStoreProbe;
using Json = nlohmann::json;

constexpr int editsPerLevel = 40;

const bench::ScratchFolder& scratch() {
    static const bench::ScratchFolder folder("tavrix-action-agreement-edit-bench");
    return folder;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record of `entries` history entries as a negotiation leaves it: the create, one comment per
// ten entries (at most 512), decisions of both sides, and short notes.
std::string recordOf(const NativeActionAgreementStore& store, int entries) {
    Json record = bench::createdAgreementRecord(store);
    const std::string digest = Probe::proposalDigest(record);
    NativeActionAgreementSnapshot base;
    base.revision = 1;
    base.proposalDigest = digest;
    for (int i = 1; static_cast<int>(record["history"].size()) < entries; ++i) {
        if (i % 10 == 0 && record["feedback"].size() < 512) {
            const auto sequence = static_cast<std::int64_t>(record["feedback"].size()) + 1;
            Json row{{"actor", "user.local"},     {"at", "2026-01-01T00:00:00.000Z"},
                     {"kind", "comment"},         {"note", "검토 " + std::to_string(i)},
                     {"proposal_digest", digest}, {"revision", 1},
                     {"sequence", sequence},      {"source_ref", "chat:" + std::to_string(i)}};
            record["feedback"].push_back(row);
            Probe::appendHistory(store, record, "user.local", "feedback",
                                 Json{{"feedback_row", row}, {"cleared_decisions", Json::object()}});
        } else if (i % 3 == 0) {
            Probe::recordDecision(store, record, base, i % 2 == 0 ? "user.local" : "owner.host", "agree",
                                  "결정 " + std::to_string(i), "review:" + std::to_string(i));
        } else {
            Probe::appendHistory(store, record, "owner.host", "note", Json::object());
        }
    }
    Probe::seal(record);
    (void)Probe::validate(record, "periodic-review");
    return NativeActionAgreementCanonical::encoded(record) + "\n";
}

struct Timing {
    double ours = 0;
    double floor = 0;
    double megabytes = 0;
};
std::map<int, Timing> timings;

void BM_Decide(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const fs::path root = scratch().path() / ("edit-" + std::to_string(entries));
    const fs::path floorFolder = scratch().path() / ("floor-" + std::to_string(entries));
    fs::create_directories(root);
    fs::create_directories(floorFolder);
    NativeActionAgreementStore store(root, std::make_shared<bench::FixedClock>());
    const fs::path file = root / "periodic-review.json";
    bench::writeFlushed(file, recordOf(store, entries));
    NativeActionAgreementSnapshot snapshot = store.show("periodic-review");
    int next = 0;
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        const std::string decision = next % 2 == 0 ? "agree" : "hold";
        const std::string note = "bench " + std::to_string(next++);
        const auto began = std::chrono::steady_clock::now();
        snapshot = store.decide(snapshot, "user.local", decision, note, "bench:" + note);
        const double elapsed = bench::secondsSince(began);
        ours += elapsed;
        floor += bench::floorReplace(floorFolder, "periodic-review.json", readWhole(file));
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = ours / floor;
    const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
    state.counters["record_MB"] = megabytes;
    if (state.iterations() > 0) {
        const auto n = static_cast<double>(state.iterations());
        timings[entries] = Timing{ours / n, floor / n, megabytes};
    }
}

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("decide/2000", "ratio", 3);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("decide", BM_Decide)
        ->Arg(100)
        ->Arg(1'000)
        ->Arg(2'000)
        ->Iterations(editsPerLevel)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    for (const auto& [entries, timing] : timings) {
        std::printf(
            "decide on %d history entries (%.2f MB): ours %.3f ms, plain durable rewrite %.3f ms -> ratio %.2f\n",
            entries, timing.megabytes, timing.ours * 1e3, timing.floor * 1e3, timing.ours / timing.floor);
    }
    if (timings.count(1'000) != 0 && timings.count(2'000) != 0) {
        const Timing& small = timings.at(1'000);
        const Timing& large = timings.at(2'000);
        std::printf("decide growth, 2,000 history entries against 1,000: ours %.2fx, floor %.2fx, bytes %.2fx\n",
                    large.ours / small.ours, large.floor / small.floor, large.megabytes / small.megabytes);
    }
    return tavrix::bench::finish();
}
