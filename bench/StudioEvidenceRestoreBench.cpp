// Restoring the Studio at start: the evidence links of 1,000 saved tasks, each with its attempt
// reservation, from one call of the many-task evidence(taskIDs), beside the floor in the same
// iteration: one plain read (open, read whole, close) of every file in the store's folder and its
// attempts folder, the same bytes the restore reads. Like the restore, the floor lists the store's
// folder (journal names are known only by listing) and opens attempt files by name, as they are
// named after their task. The "ratio" counter is restore time / floor time. The scratch folder is
// removed at exit.
//
//   cmake --preset release && cmake --build --preset release
//   build/release/bench/tavrix_bench_StudioEvidenceRestore
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "runtime/studio/NativeStudioTaskEvidenceLink.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrix::NativeStudioSessionStore;
using tavrix::NativeStudioTaskRecord;

constexpr int kTasks = 1'000;

fs::path benchRoot() {
    static const tavrix::bench::ScratchFolder scratch("tavrix-evidence-bench");
    static const fs::path root = scratch.path() / "studio";
    return root;
}

NativeStudioTaskRecord record(int index) {
    NativeStudioTaskRecord record;
    record.id = "task-" + std::to_string(index);
    record.prompt =
        "Review src/runtime/studio/NativeStudioSessionStore.cpp and list what could fail #" + std::to_string(index);
    record.provider = "codex";
    record.state = "succeeded";
    record.startedAt = tavrix::fromSecondsSinceReferenceDate(800'000'000.25 + index);
    record.updatedAt = record.startedAt + std::chrono::milliseconds(1500);
    record.response = std::string(600, 'r') + " 답변 " + std::to_string(index);
    return record;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

// The attempt reservation each task's run would have left, in the store's documented form.
void writeAttempt(const fs::path& folder, const NativeStudioTaskRecord& task) {
    tavrix::NativeStudioAttemptReservation reservation;
    reservation.attemptID = "studio-attempt-" + tavrix::Uuid::random().uppercaseString();
    reservation.taskID = reservation.correlationID = reservation.idempotencyKey = task.id;
    reservation.provider = tavrix::NativeStudioAttemptProvider::codex;
    reservation.promptSHA256 = tavrix::sha256Hex(task.effectivePrompt());
    reservation.requestSHA256 = tavrix::sha256Hex("request of " + task.id);
    reservation.reservedAt = std::chrono::floor<std::chrono::microseconds>(task.startedAt);
    writeFile(folder / tavrix::NativeStudioAttemptReservationStore::fileName(task.id), reservation.encoded());
}

void readWhole(const fs::path& file, std::vector<char>& buffer) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) std::abort();
    buffer.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
}

// Every regular file of the folder, found by listing it, and every named attempt file, each
// opened, read whole and closed.
double floorRead(const fs::path& folder, const std::vector<fs::path>& attemptFiles) {
    const auto began = std::chrono::steady_clock::now();
    std::vector<char> buffer;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) readWhole(entry.path(), buffer);
    }
    for (const auto& file : attemptFiles)
        readWhole(file, buffer);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void BM_RestoreEvidence(benchmark::State& state) {
    const auto folder = benchRoot() / "restore";
    fs::remove_all(folder);
    NativeStudioSessionStore store(folder);
    std::vector<NativeStudioTaskRecord> tasks;
    std::vector<std::string> ids;
    for (int index = 0; index < kTasks; ++index) {
        tasks.push_back(record(index));
        ids.push_back(tasks.back().id);
    }
    (void)store.save(tasks, 0, std::nullopt);
    const auto attempts = folder / "attempts";
    fs::create_directory(attempts);
    fs::permissions(attempts, fs::perms::owner_all);
    writeFile(attempts / tavrix::NativeStudioAttemptReservationStore::lockFileName, "");
    for (const auto& task : tasks)
        writeAttempt(attempts, task);

    // Every task must come back as a link bound to its attempt, or the timing means nothing.
    for (const auto& result : store.evidence(ids).results) {
        if (!result.link || result.link->attemptBinding != tavrix::NativeStudioAttemptBinding::matched) {
            state.SkipWithError("a task did not restore with its evidence link");
            return;
        }
    }

    std::vector<fs::path> attemptFiles = {attempts / tavrix::NativeStudioAttemptReservationStore::lockFileName};
    for (const auto& id : ids) {
        attemptFiles.push_back(attempts / tavrix::NativeStudioAttemptReservationStore::fileName(id));
    }
    double storeSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store.evidence(ids));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        storeSeconds += elapsed;
        floorSeconds += floorRead(folder, attemptFiles);
        state.SetIterationTime(elapsed);
    }
    state.counters["ratio"] = storeSeconds / floorSeconds;
    state.counters["tasks"] = kTasks;
}

BENCHMARK(BM_RestoreEvidence)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return tavrix::bench::benchMain(argc, argv); }
