// Reading a session-bridge folder of 1024 records (the most a snapshot reads) into a snapshot,
// measured in the same run as the least any reader of the same files must do: reading every file
// twice and hashing it twice with OpenSSL's EVP SHA-256. Printed as a ratio (ours / reference;
// the goal is at most 3). Then an offer publication is timed: execute, which holds the folder's
// lock for nearly all of its run (re-checks, publication, read-back), on a folder of 64 records;
// its median and 99th percentile are printed. Scratch folders are removed at exit.

#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/bridge/NativeHandoffPublication.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace Snapshot = tavrix::NativeSessionBrokerSnapshot;
namespace Publication = tavrix::NativeHandoffPublication;
namespace Handoff = tavrix::NativeTaskHandoff;
namespace Observation = tavrix::NativeSessionObservation;

// One fixed clock value stamps the observations and is passed to the inspect, prepare and execute
// calls, so every record has age zero whatever day the benchmark runs.
constexpr double now = 1765836000.0;
// Shaped like a hex SHA-256 digest (64 characters, 'c' being a hex digit). The same value goes
// into each record and into the check that reads it back, so the two must stay equal.
const std::string cwd(64, 'c');

// Pads the index to 24 hex digits, so 10 becomes "00000000000000000000000a". Distinct indexes give
// distinct file names, and small ones cannot collide with the all-'a' and all-'b' selectors used
// in preview().
std::string selector(std::size_t i) {
    // Room for 24 digits and the terminator; a 64-bit index needs at most 16 digits, so the
    // padding width is never exceeded.
    char text[32];
    std::snprintf(text, sizeof text, "%024zx", i);
    return text;
}

json observation(const std::string& host, const std::string& event, const std::string& session) {
    return {{"schema", "tavrix.bridge_observation.v1"},
            {"host", host},
            {"event", event},
            {"session_sha256", session},
            {"cwd_sha256", cwd},
            {"observed_at", now},
            {"auth_status", "unverified"},
            {"source_claim_untrusted", true}};
}

// A repository with the contract files, one handoff packet with one evidence file, a codex source
// and a claude target observation, and `records` observation records in all.
struct Repository {
    // Member order matters: root is built from scratch, and receipts from root. Being declared
    // first, the scratch folder is also destroyed last.
    tavrix::bench::ScratchFolder scratch{"tavrix-session-broker"};
    fs::path root = scratch.path() / "repo";
    fs::path receipts = Observation::receiptDirectory(root);
    // Paths written through writeRecord, in order; BM_ReadAndHashTwice walks this list, so a
    // record written any other way would be missing from the reference's work.
    std::vector<fs::path> records;

    // Observations numbered `first` to `count` - 1.
    Repository(std::size_t count, std::size_t first) {
        fs::create_directories(receipts);
        // Replace, not add: whatever group and other bits the umask left are dropped, leaving the
        // folder to its owner (0700).
        fs::permissions(receipts, fs::perms::owner_all, fs::perm_options::replace);
        // Starting above zero leaves room for records added later: with count 64 and first 2 this
        // writes 62, and the two from preview() bring the folder to 64.
        for (std::size_t i = first; i < count; ++i) {
            writeRecord("event-" + selector(i) + ".json",
                        observation("gemini", "AfterAgent", tavrix::sha256Hex(std::to_string(i))).dump(2));
        }
    }

    void writeRecord(const std::string& name, const std::string& text) {
        tavrix::bench::writeFlushed(receipts / name, text);
        records.push_back(receipts / name);
    }

    // Builds the input of a publication in dependency order: contract files, evidence, the packet
    // that quotes hashes of both, then the two observations, and last the call to prepare that
    // takes them together. Each call appends two paths to records, so it is meant to run once per
    // repository.
    Handoff::Preview preview() {
        const json work = {{"schema", "tavrix.work_contract.v1"},
                           {"authority", "existing_scope_grants_only"},
                           {"instruction_is_grant", false},
                           {"axiom", "Keep presuppositions."},
                           {"conditions", {"tests pass"}}};
        const json hosts = {{"authority", "existing_scope_grants_only"},
                            {"hosts",
                             {{"codex", {{"hook_event", "UserPromptSubmit"}, {"delivery", "context"}}},
                              {"claude", {{"hook_event", "UserPromptSubmit"}, {"delivery", "context"}}}}}};
        tavrix::bench::writeFlushed(root / "AGENTS.md", "```tavrix-host-integration\n" + hosts.dump(2) + "\n```\n");
        tavrix::bench::writeFlushed(root / "SYSTEM_CONTRACT.md",
                                    "```tavrix-work-contract\n" + work.dump(2) + "\n```\n");
        // Hashed from the same two JSON values that were written into the fenced blocks above, in
        // canonical form. Editing either value therefore changes the files and the packet's
        // contract_sha256 together.
        const std::string contract = tavrix::sha256Hex(
            tavrix::ByteView(tavrix::NativeHandoffJSON::canonical({{"work", work}, {"host_integration", hosts}})));
        fs::create_directories(root / "evidence");
        fs::create_directories(root / "handoff");
        // One string serves as both the evidence file's content and the input of the hash in the
        // packet, so they cannot drift apart.
        const std::string log = "build passed\n";
        tavrix::bench::writeFlushed(root / "evidence/log.txt", log);
        const json packet = {{"schema", "tavrix.task_handoff.v1"},
                             {"contract_sha256", contract},
                             {"authority", "existing_scope_grants_only"},
                             {"source_host", "codex"},
                             {"task_id", "task-1"},
                             {"goal", "Finish the parser"},
                             {"scope", {"src"}},
                             {"constraints", {"keep the API"}},
                             {"completed", json::array()},
                             {"pending", json::array()},
                             {"next_action", "continue"},
                             {"evidence", {{{"path", "evidence/log.txt"}, {"sha256", tavrix::sha256Hex(log)}}}}};
        tavrix::bench::writeFlushed(root / "handoff/task-1.json", packet.dump());
        // Writes a record, then reads it back through Observation::inspect with the same host,
        // session, cwd and time. The session character is repeated 64 times to give a
        // digest-shaped value.
        const auto observe = [&](const std::string& sel, const char* host, const char* event, char session) {
            const std::string name = "event-" + sel + ".json";
            writeRecord(name, observation(host, event, std::string(64, session)).dump());
            return Observation::inspect(receipts, name, host, std::string(64, session), cwd, now);
        };
        const auto source = observe(std::string(24, 'a'), "codex", "Stop", 'a');
        const auto target = observe(std::string(24, 'b'), "claude", "UserPromptSubmit", 'b');
        return Handoff::prepare(root, "handoff/task-1.json", {"evidence/log.txt"}, source, target, now);
    }
};

// Built on the first call and then shared, so both benchmarks read the very same files. Callers
// fetch it before their timing loop, which keeps the writing of 1024 records out of the figures.
Repository& full() {
    static Repository instance(Snapshot::maximumRecords, 0);
    return instance;
}

void BM_Inspect(benchmark::State& state) {
    Repository& r = full();
    for (auto _ : state) {
        const Snapshot::Snapshot snapshot = Snapshot::inspect(r.root, now);
        // A snapshot that skipped records would look fast; stopping here keeps such a run from
        // giving a ratio.
        if (snapshot.recordCount != static_cast<std::int64_t>(Snapshot::maximumRecords)) std::abort();
        benchmark::DoNotOptimize(snapshot.snapshotSHA256->data());
    }
}

// The reference: every file read and hashed, twice, through one reused buffer.
void BM_ReadAndHashTwice(benchmark::State& state) {
    Repository& r = full();
    // Fetched once, outside the loop, so that the algorithm lookup is not charged to each file.
    EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* const context = EVP_MD_CTX_new();
    std::vector<unsigned char> buffer(1 << 16);
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            for (const fs::path& path : r.records) {
                const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (file < 0 || EVP_DigestInit_ex(context, sha256, nullptr) != 1) std::abort();
                ssize_t count = 0;
                // The loop ends on 0 (end of file) or a negative count (error). Because count
                // outlives the loop, the two are told apart after the file is closed.
                while ((count = ::read(file, buffer.data(), buffer.size())) > 0) {
                    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(count));
                }
                ::close(file);
                if (count < 0) std::abort();
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                EVP_DigestFinal_ex(context, digest, &length);
                benchmark::DoNotOptimize(digest);
            }
        }
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha256);
}

// Wall time is used because much of the work is file reading, where CPU time would leave out
// waiting. Both benchmarks need the same clock and unit, since their figures are divided directly.
BENCHMARK(BM_Inspect)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndHashTwice)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregate rows (mean, median and so on) and failed runs are left out, so that they
            // cannot overwrite a measured time.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string name = run.benchmark_name();
                // UseRealTime adds a suffix, so "BM_Inspect/real_time" is stored as "BM_Inspect",
                // the key printComparison looks up. With repetitions, the last one reported wins.
                times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
            }
        }
    }

    void printComparison() const {
        const auto a = times_.find("BM_Inspect");
        const auto b = times_.find("BM_ReadAndHashTwice");
        // A benchmark filter on the command line can leave either entry out; then there is nothing
        // to divide.
        if (a == times_.end() || b == times_.end() || b->second <= 0) {
            std::printf("\ninspect / 2 reads + 2 hashes: ratio n/a\n");
            return;
        }
        std::printf("\n%-34s %10s %14s %8s\n", "session bridge (1024 records)", "ours ms", "reference ms", "ratio");
        std::printf("%-34s %10.2f %14.2f %7.2fx (goal <= 3)\n", "inspect / 2 reads + 2 hashes", a->second, b->second,
                    a->second / b->second);
        (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("%s ratio <= 3", "inspect / 2 reads + 2 hashes"),
                                       (a->second / b->second) <= 3, tavrix::bench::figureOf(a->second / b->second));
    }

  private:
    std::map<std::string, double> times_;
};

// Publishes one offer per round into a folder of 64 records, removing it afterwards, and prints
// the median and 99th percentile of execute.
void timeExecute() {
    Repository repository(64, 2);
    const Handoff::Preview preview = repository.preview();
    std::vector<double> samples;
    // The plan is prepared before the clock starts and the published file is removed after it
    // stops, so only execute is timed. The removal also brings the folder back to 64 records, so
    // each round starts from the same size.
    for (int round = 0; round < 200; ++round) {
        const Publication::Plan plan = Publication::prepare(preview, now);
        const auto began = std::chrono::steady_clock::now();
        const Publication::Receipt receipt = Publication::execute(plan, plan.digest, now);
        samples.push_back(tavrix::bench::secondsSince(began) * 1000);
        fs::remove(repository.receipts / receipt.fileName);
    }
    // The percentiles are read by position, so the samples must be in order: with 200 of them the
    // median is index 100 and the 99th percentile index 198, the second slowest.
    std::sort(samples.begin(), samples.end());
    std::printf("%-34s median %.2f ms, p99 %.2f ms (%zu runs)\n", "execute under the lock (64 records)",
                samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.size());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    reporter.printComparison();
    // Runs outside the benchmark library, so a filter on the command line does not switch it off.
    timeExecute();
    return tavrix::bench::finish();
}
