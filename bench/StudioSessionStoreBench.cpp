// Session store save and load at 100, 1,000 and 10,000 records, each beside its floor in the
// same iteration. The floor of a save is a plain durable write of the same bytes: a temporary
// file written, fsynced, renamed and the folder fsynced. The floor of a load is a plain read of
// the stored file: open, read whole, close. Each line's "ratio" counter is store time / floor
// time (the goal for saving 10,000 records is at most 1.5). A run's start record beside 100,
// 1,000 and 10,000 saved tasks is timed beside a plain durable write of its bytes, with its
// ratio, the ratio's growth from 1,000 to 10,000 and "within_goal" (ratio <= 3, growth <= 1.5),
// and the CPU its own thread spends ("cpu_ms"), which a shared disk's flushes do not blur. The
// saves and the starts run three times at each size and are judged on the median run, which a
// stall of the shared disk in one run does not move. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioSessionStore
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeStudioSessionStore;
using tavrix::NativeStudioTaskRecord;

fs::path benchRoot() {
    static const tavrix::bench::ScratchFolder scratch("tavrix-session-bench");
    static const fs::path root = scratch.path() / "studio";
    return root;
}

std::vector<NativeStudioTaskRecord> records(int count) {
    std::vector<NativeStudioTaskRecord> list;
    list.reserve(static_cast<std::size_t>(count));
    const auto start = tavrix::fromSecondsSinceReferenceDate(800'000'000.25);
    for (int i = 0; i < count; ++i) {
        NativeStudioTaskRecord record;
        record.id = "task-" + std::to_string(i);
        record.prompt =
            "Review src/runtime/studio/NativeStudioSessionStore.cpp and list what could fail #" + std::to_string(i);
        record.provider = "codex";
        record.state = "succeeded";
        record.startedAt = start + std::chrono::seconds(i);
        record.updatedAt = record.startedAt + std::chrono::milliseconds(1500);
        record.response = std::string(600, 'r') + " 답변 " + std::to_string(i);
        list.push_back(std::move(record));
    }
    return list;
}

// Opens the file, reads it whole and closes it: what any reader of the same bytes must do.
double floorLoad(const fs::path& path) {
    const auto began = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) std::abort();
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void BM_Save(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto folder = benchRoot() / ("save-" + std::to_string(count));
    fs::remove_all(folder);
    NativeStudioSessionStore store(folder);
    const auto list = records(count);
    std::int64_t revision = store.save(list, 0, std::nullopt).revision;
    const auto bytes = tavrix::NativeStudioSessionFile::encoded({revision + 1, list, std::nullopt});
    double storeSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        revision = store.save(list, revision, std::nullopt).revision;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        storeSeconds += elapsed;
        floorSeconds += tavrix::bench::floorReplace(folder, "floor.json", bytes);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = storeSeconds / floorSeconds;
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_Load(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto folder = benchRoot() / ("load-" + std::to_string(count));
    fs::remove_all(folder);
    NativeStudioSessionStore store(folder);
    (void)store.save(records(count), 0, std::nullopt);
    const auto file = folder / std::string(NativeStudioSessionStore::sessionFileName);
    double storeSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store.load());
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        storeSeconds += elapsed;
        floorSeconds += floorLoad(file);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = storeSeconds / floorSeconds;
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}

// One run-start record (preserveStart) beside a session file of `count` saved tasks, each
// beside its floor in the same iteration: a plain durable write of the same bytes. The start is
// taken back by a list save outside the timed part, as the Studio's list save after a start does.
tavrix::bench::StepFigures& runStartFigures() {
    static tavrix::bench::StepFigures figures;
    return figures;
}

// The mean CPU time of the calling thread in one start, by saved tasks: the part of a start that
// a shared disk's flushes do not blur.
std::map<int, double>& runStartCpuSeconds() {
    static std::map<int, double> seconds;
    return seconds;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_RunStart(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto folder = benchRoot() / ("start-" + std::to_string(count));
    fs::remove_all(folder);
    NativeStudioSessionStore store(folder);
    auto list = records(count);
    tavrix::NativeStudioConversation conversation;
    conversation.id = "session-1";
    conversation.title = "대화";
    conversation.modelRoute = "codex";
    conversation.createdAt = conversation.updatedAt = tavrix::fromSecondsSinceReferenceDate(800'000'000.25);
    for (const auto& record : list)
        conversation.taskIds.push_back(record.id);
    std::int64_t revision =
        store.save(list, 0, tavrix::NativeStudioConversationState{{conversation}, "session-1"}).revision;
    double storeSeconds = 0;
    double floorSeconds = 0;
    double cpuSeconds = 0;
    int index = 0;
    for (auto _ : state) {
        NativeStudioTaskRecord running = list.front();
        running.id = "started-" + std::to_string(index++);
        running.state = "running";
        running.response.clear();
        const tavrix::NativeStudioRunStart start{running, conversation};
        const auto bytes = NativeStudioSessionStore::encodedRunStart(start);
        const double cpu = threadCpuSeconds();
        const auto began = std::chrono::steady_clock::now();
        store.preserveStart(start);
        const double elapsed = tavrix::bench::secondsSince(began);
        cpuSeconds += threadCpuSeconds() - cpu;
        storeSeconds += elapsed;
        floorSeconds += tavrix::bench::floorReplace(folder, "floor.json", bytes);
        state.SetIterationTime(elapsed);
        state.PauseTiming();
        // Taken back as a list save does, so that the next start meets none pending.
        fs::remove(folder / NativeStudioSessionStore::runStartName(bytes));
        state.ResumeTiming();
    }
    (void)revision;
    runStartFigures().add(count, storeSeconds, floorSeconds, static_cast<double>(state.iterations()));
    if (state.iterations() > 0) runStartCpuSeconds()[count] = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = storeSeconds / floorSeconds;
    state.counters["cpu_ms"] = state.iterations() > 0 ? cpuSeconds * 1000 / static_cast<double>(state.iterations()) : 0;
    state.counters["within_goal"] = storeSeconds <= 3 * floorSeconds ? 1 : 0;
}

BENCHMARK(BM_Save)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Repetitions(tavrix::bench::floorRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(100)->Arg(1'000)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunStart)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Repetitions(tavrix::bench::floorRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_Save/10000", "ratio", 1.5);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    (void)tavrix::bench::runSelected();
    auto& figures = runStartFigures();
    if (!figures.seconds.empty()) {
        for (const int count : {100, 1'000, 10'000})
            if (figures.seconds.count(count) == 0) tavrix::bench::stepFailed("run start at " + std::to_string(count));
        figures.print("run start", "saved tasks", "a plain durable write");
        if (figures.ratio.count(1'000) != 0 && figures.ratio.count(10'000) != 0) {
            // The ratio's growth: the floor, a write of the same start record, costs the same at any size.
            const double growth = figures.ratio.at(10'000) / figures.ratio.at(1'000);
            double worst = 0;
            for (const auto& [count, ratio] : figures.ratio)
                worst = std::max(worst, ratio);
            const bool within = worst <= 3 && growth <= 1.5;
            std::printf("run start %s (ratio <= 3, growth <= 1.5): worst ratio %.2fx, growth %.2fx\n",
                        within ? "within_goal" : "NOT within_goal", worst, growth);
            (void)tavrix::bench::judgeGoal("run start ratio to a plain durable write <= 3 and growth from 1,000 to "
                                           "10,000 saved tasks <= 1.5",
                                           within,
                                           tavrix::bench::figureOf(worst) + ", " + tavrix::bench::figureOf(growth));
            const auto& cpu = runStartCpuSeconds();
            if (cpu.count(1'000) != 0 && cpu.count(10'000) != 0 && cpu.at(1'000) > 0) {
                std::printf("run start CPU of its own thread: %.3f / %.3f / %.3f ms at 100 / 1,000 / 10,000, "
                            "growth %.2fx\n",
                            cpu.count(100) != 0 ? cpu.at(100) * 1000 : 0.0, cpu.at(1'000) * 1000, cpu.at(10'000) * 1000,
                            cpu.at(10'000) / cpu.at(1'000));
            }
        }
    }
    return tavrix::bench::finish();
}
