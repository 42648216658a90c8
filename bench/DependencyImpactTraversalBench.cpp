// The dependency-impact walks on a random graph of 1,000,000 edges over 200,000 ids: reach from
// one id, and the ids on a directed cycle with every id included, against Python doing the same
// breadth-first walk and the same iterative Tarjan search (successor lists sorted) on the same
// edges. Python times itself with timeit in a python3 child before our runs and again after them,
// so its process start and the reading of the edges are not counted, and gives its best of five
// runs; ours is timed the same way (bench::timeitBest: the best of five), so a loaded machine
// moves both alike. The line after each run gives how many times the faster Python's time ours is
// (goal: at most 0.5). The scratch folder is removed when Python is done.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_DependencyImpactTraversal
//   build/release/bench/tavrix_bench_DependencyImpactTraversal
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/verification/NativeAgentDependencyImpactRuntime.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

using Runtime = tavrix::NativeAgentDependencyImpactRuntime;

constexpr int idCount = 200000;
constexpr int edgeCount = 1000000;

constexpr const char* pythonScript = R"PY(import sys, timeit
adjacency = {}
ids = set()
with open(sys.argv[1]) as f:
    for line in f:
        a, b = line.split()
        adjacency.setdefault(a, []).append(b)
        ids.add(a); ids.add(b)
start = "n0"

def reach():
    work = list(adjacency.get(start, []))
    visited = set()
    position = 0
    while position < len(work):
        node = work[position]
        if node not in visited:
            visited.add(node)
            for successor in adjacency.get(node, []):
                if successor not in visited:
                    work.append(successor)
        position += 1
    visited.discard(start)
    return sorted(visited, key=str.lower)

def cycles():
    index = {}; low = {}; on_stack = set(); stack = []; result = set(); counter = 0
    for root in sorted(ids, key=str.lower):
        if root in index:
            continue
        index[root] = low[root] = counter; counter += 1; stack.append(root); on_stack.add(root)
        frames = [(root, sorted(adjacency.get(root, []), key=str.lower), [0])]
        while frames:
            node, successors, position = frames[-1]
            if position[0] < len(successors):
                successor = successors[position[0]]; position[0] += 1
                if successor not in ids:
                    continue
                if successor not in index:
                    index[successor] = low[successor] = counter; counter += 1
                    stack.append(successor); on_stack.add(successor)
                    frames.append((successor, sorted(adjacency.get(successor, []), key=str.lower), [0]))
                elif successor in on_stack:
                    low[node] = min(low[node], index[successor])
                continue
            frames.pop()
            if low[node] == index[node]:
                component = []
                while True:
                    popped = stack.pop(); on_stack.discard(popped); component.append(popped)
                    if popped == node:
                        break
                if len(component) > 1 or node in adjacency.get(node, []):
                    result.update(component)
            if frames:
                parent = frames[-1][0]
                low[parent] = min(low[parent], low[node])
    return sorted(result, key=str.lower)

for work in (reach, cycles):
    print(min(timeit.Timer(work).repeat(repeat=5, number=1)) * 1e9)
)PY";

struct Graph {
    Runtime::Adjacency adjacency;
    Runtime::IncludedSet included;
    std::string edges;
};

const Graph& graph() {
    static const Graph built = [] {
        Graph g;
        std::uint64_t state = 0x9e3779b97f4a7c15ULL;
        const auto next = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<int>((state >> 33) % idCount);
        };
        std::ostringstream text;
        for (int i = 0; i < edgeCount; ++i) {
            const std::string from = "n" + std::to_string(next());
            const std::string to = "n" + std::to_string(next());
            g.adjacency[from].push_back(to);
            g.included.insert(from);
            g.included.insert(to);
            text << from << ' ' << to << '\n';
        }
        g.edges = text.str();
        return g;
    }();
    return built;
}

std::map<std::string, double> pythonNanoseconds;
std::map<std::string, double> oursNanoseconds;

void reach(benchmark::State& state) {
    const std::string start = "n0";
    for (auto _ : state) {
        const double best = tavrix::bench::timeitBest([] {}, [&] { return Runtime::reach(start, graph().adjacency); });
        oursNanoseconds["reach/1m-edges"] = best;
        state.SetIterationTime(best * 1e-9);
    }
}

void cycles(benchmark::State& state) {
    for (auto _ : state) {
        const double best = tavrix::bench::timeitBest(
            [] {}, [&] { return Runtime::directedCycleNodes(graph().adjacency, graph().included); });
        oursNanoseconds["cycles/1m-edges"] = best;
        state.SetIterationTime(best * 1e-9);
    }
}

// Python's best of each walk; the faster of this and an earlier run is kept.
void runPython() {
    const tavrix::bench::ScratchFolder scratch("tavrix-dependency-bench");
    const auto& folder = scratch.path();
    std::ofstream(folder / "edges.txt", std::ios::binary) << graph().edges;
    const auto output = tavrix::bench::runPython(folder, pythonScript, {(folder / "edges.txt").string()});
    double reachNanoseconds = 0;
    double cyclesNanoseconds = 0;
    if (output) std::istringstream(*output) >> reachNanoseconds >> cyclesNanoseconds;
    if (reachNanoseconds <= 0 || cyclesNanoseconds <= 0) {
        std::printf("python3 could not be run: no ratio\n");
        return;
    }
    for (const auto& [name, nanoseconds] :
         {std::pair{"reach/1m-edges", reachNanoseconds}, std::pair{"cycles/1m-edges", cyclesNanoseconds}}) {
        double& kept = pythonNanoseconds[name];
        kept = kept > 0 ? std::min(kept, nanoseconds) : nanoseconds;
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runPython();
    benchmark::RegisterBenchmark("reach/1m-edges", reach)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cycles/1m-edges", cycles)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    tavrix::bench::runSelected();
    if (!oursNanoseconds.empty()) runPython();
    for (const auto& [name, ours] : oursNanoseconds) {
        const auto python = pythonNanoseconds.find(name);
        if (python == pythonNanoseconds.end()) continue;
        std::printf("    %s: ours %.0f ns, python %.0f ns -> %.2fx Python's time (goal <= 0.5)\n", name.c_str(), ours,
                    python->second, ours / python->second);
        (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("%s ratio <= 0.5", name.c_str()),
                                       (ours / python->second) <= 0.5, tavrix::bench::figureOf(ours / python->second));
    }
    return tavrix::bench::finish();
}
