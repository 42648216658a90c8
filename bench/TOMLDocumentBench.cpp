// The TOML reader over one table of 1,000, 3,000, 10,000 and 30,000 keys (each line
// `key_N = "value N"`, the shape of a large config.toml's one crowded table), beside Python's
// tomllib.loads of the same text, timed by timeit in a python3 child (its start not counted; its
// best mean of five repeats; ours is the best of fifteen rounds, each round parsing every size). Every new key is
// checked against the keys before it, so the reader's time must grow with the keys, not with their square: the goal is
// that 30,000 keys take at most 4.5 times as long as 10,000 (three times the keys). "ratio" = ours / Python's, printed
// for comparison. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_TOMLDocument
//   build/release/bench/tavrix_bench_TOMLDocument
#include "BenchFolder.hpp"
#include "BenchPython.hpp"
#include "BenchSupport.hpp"
#include "runtime/codex/TOMLDocument.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* pythonScript = R"PY(import sys, timeit, tomllib
with open(sys.argv[1], "rb") as f:
    text = f.read().decode("utf-8")
def parse():
    return tomllib.loads(text)
assert len(parse()) == int(sys.argv[2])
number, _ = timeit.Timer(parse).autorange()
print(min(timeit.Timer(parse).repeat(repeat=5, number=number)) / number * 1e9)
)PY";

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-toml-bench");
    return folder;
}

std::string tableOf(int keys) {
    std::string text;
    for (int i = 0; i < keys; ++i)
        text += "key_" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
    return text;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const int counts[] = {1'000, 3'000, 10'000, 30'000};
    std::map<int, std::string> texts;
    for (const int count : counts)
        texts[count] = tableOf(count);
    // Every size is parsed once a round, the sizes one after another, and each keeps its best
    // round: what the machine's other work does to one round it does to every size alike.
    std::map<int, double> ours;
    std::map<int, std::size_t> keys;
    for (int round = 0; round < 15; ++round) {
        for (const int count : counts) {
            const double time = tavrix::bench::bestNanoseconds(1, [&] {
                keys[count] = tavrix::TOMLDocument::parse(texts[count]).keys.size();
                return keys[count];
            });
            ours[count] = round == 0 ? time : std::min(ours[count], time);
        }
    }
    for (const int count : counts) {
        const std::string& text = texts[count];
        const fs::path file = scratch().path() / ("table-" + std::to_string(count) + ".toml");
        tavrix::bench::writeFlushed(file, text);
        if (keys[count] != static_cast<std::size_t>(count)) {
            tavrix::bench::stepFailed("parse of " + std::to_string(count) + " keys read " +
                                      std::to_string(keys[count]));
            continue;
        }
        const auto python = tavrix::bench::firstPositive(
            tavrix::bench::runPython(scratch().path(), pythonScript, {file.string(), std::to_string(count)}));
        if (python) {
            std::printf("one table of %6d keys: ours %8.3f ms, python tomllib %8.3f ms, ratio %.2f\n", count,
                        ours[count] / 1e6, *python / 1e6, ours[count] / *python);
        } else {
            std::printf("one table of %6d keys: ours %8.3f ms (python3 could not be run)\n", count, ours[count] / 1e6);
        }
    }
    if (ours[10'000] > 0 && ours[30'000] > 0) {
        const double growth = ours[30'000] / ours[10'000];
        std::printf("30,000 keys against 10,000: %.2fx the time (goal <= 4.5)\n", growth);
        (void)tavrix::bench::judgeGoal("parse of 30,000 keys against 10,000 <= 4.5", growth <= 4.5,
                                       tavrix::bench::figureOf(growth));
    } else {
        tavrix::bench::stepFailed("the parse at 10,000 and 30,000 keys");
    }
    return tavrix::bench::finish();
}
