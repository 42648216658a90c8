// One scoped create of a 4 KiB file (proposal check, root and parent walks, journal lock, the
// reservation written, flushed and linked, the new file's identity noted before and after it has
// its name, the file written, flushed and read back, the record replaced) against a plain loop
// doing the same writes, flushes, links and renames on folders it holds open, in the same
// process. The two notes are work every such create must do: a create killed between making the
// file and completing its record must leave the file recognisable as its own, so the next call
// can finish or undo it; the plain loop therefore replaces a note of the same size twice (written
// and flushed, renamed, the folder flushed) and removes it at the end, as the commit does. Only
// the commit is timed; each run prepares a fresh target untimed. The line printed at the end is
// the commit's best time over the plain loop's best (goal: at most 1.5). The scratch folder is
// removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_ScopedFileCreate
//   build/release/bench/tavrix_bench_ScopedFileCreate
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/scopedfile/NativeScopedFileCreateRuntime.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tavrix::NativeScopedFileCreateRuntime;

constexpr std::size_t contentBytes = 4096;
constexpr int runs = 200;

const tavrix::bench::ScratchFolder& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-scoped-create-bench");
    return folder;
}

std::filesystem::path base() { return std::filesystem::canonical(scratch().path()); }

const tavrix::Bytes& content() {
    static const tavrix::Bytes bytes = [] {
        tavrix::Bytes made(contentBytes);
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = static_cast<std::uint8_t>("abcdefghij\n"[i % 11]);
        return made;
    }();
    return bytes;
}

void require(bool condition) {
    if (!condition) {
        std::printf("a plain step failed: no ratio\n");
        std::exit(1);
    }
}

bool writeAll(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

// The reference: the same record (about 400 bytes) written, flushed and linked, the file written,
// flushed and read back, the record replaced by a rename, each folder flushed after its change.
struct PlainLoop {
    int journal = ::open((base() / "plain-journal").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int parent = ::open((base() / "plain" / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string record = std::string(400, 'r');
    std::string noteBytes = std::string(200, 'n');
    int next = 0;

    void writeRecord(const std::string& temporary) const {
        const int fd = ::openat(journal, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        require(fd >= 0 && writeAll(fd, record.data(), record.size()) && ::fsync(fd) == 0);
        ::close(fd);
    }

    std::string run() {
        const std::string n = std::to_string(next++);
        const std::string name = "attempt-" + n + ".json";
        std::string temporary = ".attempt-" + tavrix::Uuid::random().uppercaseString() + ".tmp";
        writeRecord(temporary);
        require(::linkat(journal, temporary.c_str(), journal, name.c_str(), 0) == 0);
        require(::unlinkat(journal, temporary.c_str(), 0) == 0 && ::fsync(journal) == 0);

        const std::string leaf = "f" + n + ".txt";
        const std::string noteName = "target-" + n + ".json";
        const auto replaceNote = [&] {
            const std::string noteTemporary = ".attempt-" + tavrix::Uuid::random().uppercaseString() + ".tmp";
            const int note =
                ::openat(journal, noteTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            require(note >= 0 && writeAll(note, noteBytes.data(), noteBytes.size()) && ::fsync(note) == 0);
            ::close(note);
            require(::renameat(journal, noteTemporary.c_str(), journal, noteName.c_str()) == 0 &&
                    ::fsync(journal) == 0);
        };
        replaceNote(); // the file made, not named yet
        const int fd = ::openat(parent, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        require(fd >= 0);
        replaceNote(); // named
        for (std::size_t offset = 0; offset < content().size(); offset += 4096) {
            require(writeAll(fd, content().data() + offset, std::min<std::size_t>(4096, content().size() - offset)));
        }
        require(::fsync(fd) == 0);
        ::close(fd);
        require(::fsync(parent) == 0);
        tavrix::Bytes back(content().size());
        const int reader = ::openat(parent, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        require(reader >= 0 && ::read(reader, back.data(), back.size()) == static_cast<ssize_t>(back.size()));
        ::close(reader);

        temporary = ".attempt-" + tavrix::Uuid::random().uppercaseString() + ".tmp";
        writeRecord(temporary);
        require(::renameat(journal, temporary.c_str(), journal, name.c_str()) == 0 && ::fsync(journal) == 0);
        require(::unlinkat(journal, noteName.c_str(), 0) == 0);
        return tavrix::sha256Hex(back);
    }
};

// Our commit, with a proposal for a fresh target prepared and confirmed before the clock starts.
struct ScopedLoop {
    NativeScopedFileCreateRuntime runtime{base() / "journal", {}};
    int next = 0;

    template <class Timed>
    void run(Timed&& timed) {
        const auto proposal = runtime.prepare(base() / "project", "d/f" + std::to_string(next++) + ".txt", content(),
                                              std::nullopt, std::nullopt);
        const auto approval = runtime.confirm(proposal, proposal.digest, true);
        timed([&] { return runtime.commit(proposal, approval, std::nullopt).contentSHA256; });
    }
};

template <class Step>
double bestNanoseconds(Step&& step) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        double elapsed = 0;
        step([&](auto&& work) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(work());
            elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        });
        best = run == 0 ? elapsed : std::min(best, elapsed);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const char* folder : {"project/d", "plain/d", "plain-journal"})
        std::filesystem::create_directories(base() / folder);
    ScopedLoop scoped;
    PlainLoop plain;
    require(plain.journal >= 0 && plain.parent >= 0);
    bool verified = false;
    scoped.run([&](auto&& work) { verified = work() == tavrix::sha256Hex(content()); });
    if (!verified || plain.run() != tavrix::sha256Hex(content())) {
        std::printf("the scoped create wrote other bytes: no ratio\n");
        return 1;
    }
    benchmark::RegisterBenchmark("prepare-confirm-commit/4KiB", [&](benchmark::State& state) {
        for (auto _ : state)
            scoped.run([](auto&& work) { benchmark::DoNotOptimize(work()); });
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("plain-write-fsync-link-rename/4KiB", [&](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(plain.run());
    })->Unit(benchmark::kMicrosecond);
    tavrix::bench::runSelected();

    const auto plainStep = [&](auto&& time) { time([&] { return plain.run(); }); };
    const double plainBefore = bestNanoseconds(plainStep);
    const double ours = bestNanoseconds([&](auto&& time) { scoped.run(time); });
    const double reference = std::min(plainBefore, bestNanoseconds(plainStep));
    std::printf("scoped create of 4 KiB: commit %.1f us, plain writes+fsyncs+links+renames %.1f us (best runs) -> "
                "ratio %.2f (goal <= 1.5)\n",
                ours / 1e3, reference / 1e3, ours / reference);
    (void)tavrix::bench::judgeGoal("scoped create commit ratio to its plain writes <= 1.5", ours / reference <= 1.5,
                                   tavrix::bench::figureOf(ours / reference));
    ::close(plain.journal);
    ::close(plain.parent);
    return tavrix::bench::finish();
}
