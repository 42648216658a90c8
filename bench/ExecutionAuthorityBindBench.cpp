// The execution-authority binding of a snapshot of 100,000 rows (a chain: each tool row depends
// on the next), measured beside only encoding the same rows as canonical JSON and hashing them,
// which every binding must do once to check the snapshot's digest. Printed as a ratio
// (binding / encoding and hashing; the goal is at most 2).
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ExecutionAuthorityBind
//   build/release/bench/tavrix_bench_ExecutionAuthorityBind
#include "BenchSupport.hpp"
#include "runtime/verification/NativeAgentDefinitionExecutionAuthorityRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Runtime = tavrix::NativeAgentDefinitionExecutionAuthorityRuntime;
using Family = tavrix::NativeAgentDefinitionCapabilityFamily;
using Reference = tavrix::NativeAgentDefinitionCapabilityReference;

// This counts the mcp, sdk and skill rows too, so the chain itself has 99,997 tool rows, numbered
// 0 to 99,996.
constexpr int rowCount = 100000;

// Only family and id vary. The other two fields are the same everywhere, so a reference listed as
// a dependency equals the one its own row carries.
Reference reference(Family family, const std::string& id) { return {family, id, 1, std::string(64, 'a')}; }

// Padding to six digits keeps text order the same as number order: tool.n000009 sorts before
// tool.n000010, where unpadded names would not. The largest index, 99,996, still fits the width.
std::string toolID(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "tool.n%06d", i);
    return text;
}

// The request and the snapshot have to agree with each other, so one constructor builds both. Each
// digest is taken only after the fields it is computed from are filled in; changing a row or a
// request field later means taking the digests again.
struct Fixture {
    tavrix::NativeAgentDefinitionExecutionAuthorityRequest request;
    tavrix::NativeAgentDefinitionExecutionAuthoritySnapshot snapshot;

    Fixture() {
        const auto mcp = reference(Family::mcp, "mcp.files");
        const auto sdk = reference(Family::sdk, "sdk.core");
        const auto skill = reference(Family::skill, "skill.review");
        snapshot.schema = Runtime::snapshotSchema;
        snapshot.rows.push_back({mcp, "read_only_local", "none", {}});
        snapshot.rows.push_back({sdk, "read_only_local", "none", {mcp}});
        snapshot.rows.push_back({skill, "read_only_local", "none", {mcp, sdk}});
        for (int i = 0; i < rowCount - 3; ++i) {
            std::vector<Reference> next;
            // The last tool row, i = 99,996, gets an empty list and ends the chain. Without this
            // test it would name tool.n099997, which has no row.
            if (i + 1 < rowCount - 3) next.push_back(reference(Family::tool, toolID(i + 1)));
            snapshot.rows.push_back({reference(Family::tool, toolID(i)), "read_only_local", "none", std::move(next)});
        }
        snapshot.snapshotDigest = Runtime::canonicalSnapshotDigest(snapshot.rows);
        request.schema = Runtime::schema;
        request.executionClass = Runtime::executionClass;
        request.definitionID = "agent.reviewer";
        request.definitionRevision = 1;
        request.definitionDigest = std::string(64, '1');
        request.modelPolicy = {"model.local", 1, std::string(64, '2'), 600, 4};
        // Of the tools, only the head of the chain is named here. The other 99,996 are linked to
        // the request solely through the dependencies of the rows.
        request.capabilityReferences = {mcp, sdk, skill, reference(Family::tool, toolID(0))};
        request.authorityRequirements = {"authority.local.read"};
        request.permissionManifestDigest = std::string(64, '3');
        request.draftRestore = {"draft.reviewer", 1, std::string(64, '4')};
        // This ties the request to the snapshot built above, and is set before the next line
        // because the request digest is computed from the whole request.
        request.expectedSnapshotDigest = snapshot.snapshotDigest;
        request.requestDigest = Runtime::canonicalRequestDigest(request);
        // One untimed binding is verified first, so a fixture whose receipt does not verify stops
        // the program and no figures are printed for it. Unlike assert, this check stays in a
        // release build.
        if (!Runtime::verifyReceipt(Runtime{}.bind(request, snapshot))) std::abort();
    }
};

// Built on the first call and then shared by both benchmarks and main. Callers fetch it before
// their timed loop, which keeps the building of 100,000 rows out of the figures.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_Bind(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(Runtime{}.bind(f.request, f.snapshot));
}
BENCHMARK(BM_Bind)->Unit(benchmark::kMillisecond);

void BM_EncodeAndHash(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(Runtime::canonicalSnapshotDigest(f.snapshot.rows));
}
BENCHMARK(BM_EncodeAndHash)->Unit(benchmark::kMillisecond);

// Returns the shortest round, since interruptions by the system only ever add time. Rounds of 5, 3
// and 4 ns give 3. With no rounds the result is 0, which must not be used as a divisor.
template <class Work>
double bestNanoseconds(int rounds, Work work) {
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto began = std::chrono::steady_clock::now();
        work();
        const double took = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
        // The first round is taken unconditionally: best starts at 0, and no measured time would
        // be below that.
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
    // The ratio comes from ten rounds of its own per side, so it does not depend on which
    // benchmarks the command line selected.
    const double bind = bestNanoseconds(10, [&] { benchmark::DoNotOptimize(Runtime{}.bind(f.request, f.snapshot)); });
    const double reference =
        bestNanoseconds(10, [&] { benchmark::DoNotOptimize(Runtime::canonicalSnapshotDigest(f.snapshot.rows)); });
    std::printf("binding %d rows: %.2f ms, encoding and hashing them %.2f ms -> ratio %.2f (goal <= 2)\n", rowCount,
                bind / 1e6, reference / 1e6, bind / reference);
    (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("binding %d rows ratio <= 2", rowCount),
                                   (bind / reference) <= 2, tavrix::bench::figureOf(bind / reference));
    return tavrix::bench::finish();
}
