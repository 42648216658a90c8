// Preparing and revalidating a task handoff preview at its largest (two contract files of
// 512 KiB, a packet of 16 KiB, 16 evidence files of 4 MiB: 65 MiB in all), measured in the same
// run as the least any checker of the same files must do: prepare beside reading every file twice
// and hashing it once with OpenSSL's EVP SHA-256, revalidate beside three reads and one hash. Each
// reference reads a file through one reused 1 MiB buffer. Printed as ratios (ours / reference;
// the goal is at most 1.5). A third line compares prepare with the same reading done into buffers
// that are kept, as a preview keeps every byte it pinned: where fresh memory is dear (a loaded
// virtual machine) that, not the reading or hashing, is what prepare pays for. The repository
// lives in a scratch folder removed at exit.

#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace Handoff = tavrix::NativeTaskHandoff;
namespace Observation = tavrix::NativeSessionObservation;

constexpr double now = 1765836000.0;
constexpr std::size_t evidenceCount = 16;
const std::string cwd(64, 'c');

// Text of `bytes` bytes: `head`, filler lines, then `tail`.
std::string padded(const std::string& head, const std::string& tail, std::size_t bytes) {
    std::string text = head;
    const std::string line = "Filler text outside the block, read and hashed like the rest.\n";
    while (text.size() + line.size() + tail.size() <= bytes) {
        text += line;
    }
    text.append(bytes - text.size() - tail.size(), '.');
    return text + tail;
}

struct Fixture {
    tavrix::bench::ScratchFolder scratch{"tavrix-task-handoff"};
    fs::path root;
    std::vector<std::string> evidencePaths;
    std::vector<fs::path> files;
    Observation::Inspection source;
    Observation::Inspection target;
    Handoff::Preview preview;

    Fixture() {
        root = scratch.path() / "repo";
        const fs::path receipts = Observation::receiptDirectory(root);
        fs::create_directories(receipts);
        fs::permissions(receipts, fs::perms::owner_all, fs::perm_options::replace);
        const json work = {{"schema", "tavrix.work_contract.v1"},
                           {"authority", "existing_scope_grants_only"},
                           {"instruction_is_grant", false},
                           {"axiom", "Keep presuppositions."},
                           {"conditions", {"tests pass"}}};
        const json hosts = {{"authority", "existing_scope_grants_only"},
                            {"hosts",
                             {{"codex", {{"hook_event", "UserPromptSubmit"}, {"delivery", "context"}}},
                              {"claude", {{"hook_event", "UserPromptSubmit"}, {"delivery", "context"}}}}}};
        write("AGENTS.md", padded("```tavrix-host-integration\n" + hosts.dump(2) + "\n```\n", "", 512u << 10));
        write("SYSTEM_CONTRACT.md", padded("```tavrix-work-contract\n" + work.dump(2) + "\n```\n", "", 512u << 10));
        const std::string contract = tavrix::sha256Hex(
            tavrix::ByteView(tavrix::NativeHandoffJSON::canonical({{"work", work}, {"host_integration", hosts}})));

        json evidence = json::array();
        for (std::size_t i = 0; i < evidenceCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "evidence/file-%02zu.log", i);
            const std::string text = padded("log " + std::to_string(i) + "\n", "", 4u << 20);
            write(name, text);
            evidencePaths.emplace_back(name);
            evidence.push_back({{"path", name}, {"sha256", tavrix::sha256Hex(text)}});
        }
        json packet = {{"schema", "tavrix.task_handoff.v1"},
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
                       {"evidence", evidence},
                       {"note", ""}};
        const std::size_t size = packet.dump().size();
        packet["note"] = std::string((16u << 10) - size, 'n');
        write("handoff/task-1.json", packet.dump());

        source = observe(receipts, std::string(24, 'a'), "codex", "Stop", std::string(64, 'a'));
        target = observe(receipts, std::string(24, 'b'), "claude", "UserPromptSubmit", std::string(64, 'b'));
        preview = prepare();
    }

    void write(const std::string& relative, const std::string& text) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        tavrix::bench::writeFlushed(path, text);
        files.push_back(path);
    }

    static Observation::Inspection observe(const fs::path& receipts, const std::string& selector, const char* host,
                                           const char* event, const std::string& session) {
        const json record = {{"schema", "tavrix.bridge_observation.v1"},
                             {"host", host},
                             {"event", event},
                             {"session_sha256", session},
                             {"cwd_sha256", cwd},
                             {"observed_at", now},
                             {"auth_status", "unverified"},
                             {"source_claim_untrusted", true}};
        const std::string name = "event-" + selector + ".json";
        tavrix::bench::writeFlushed(receipts / name, record.dump());
        return Observation::inspect(receipts, name, host, session, cwd, now);
    }

    Handoff::Preview prepare() const {
        return Handoff::prepare(root, "handoff/task-1.json", evidencePaths, source, target, now);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The reference: every file read `reads` times through one reused buffer, hashed on the first
// reading unless `hashed` is false.
void readAndHash(const std::vector<fs::path>& files, int reads, std::vector<unsigned char>& buffer, EVP_MD_CTX* context,
                 const EVP_MD* sha256, bool hashed = true) {
    for (const fs::path& path : files) {
        for (int round = 0; round < reads; ++round) {
            const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool hashing = hashed && round == 0;
            if (file < 0 || (hashing && EVP_DigestInit_ex(context, sha256, nullptr) != 1)) {
                std::abort();
            }
            ssize_t count = 0;
            while ((count = ::read(file, buffer.data(), buffer.size())) > 0) {
                if (hashing) {
                    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(count));
                }
                benchmark::DoNotOptimize(buffer.data());
            }
            ::close(file);
            if (count < 0) {
                std::abort();
            }
            if (hashing) {
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                EVP_DigestFinal_ex(context, digest, &length);
                benchmark::DoNotOptimize(digest);
            }
        }
    }
}

void reference(benchmark::State& state, int reads) {
    Fixture& f = fixture();
    EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* const context = EVP_MD_CTX_new();
    std::vector<unsigned char> buffer(1 << 20);
    for (auto _ : state) {
        readAndHash(f.files, reads, buffer, context, sha256);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha256);
}

// The same reference, except that each file is first read into a buffer of its own that is kept
// until all are read, as a preview must keep them: the floor of any preparation that holds the
// bytes it pinned. Printed for comparison; the goal is against the plain reference.
void BM_ReadIntoHeldBuffers(benchmark::State& state) {
    Fixture& f = fixture();
    EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* const context = EVP_MD_CTX_new();
    std::vector<unsigned char> buffer(1 << 20);
    for (auto _ : state) {
        std::vector<std::vector<unsigned char>> held;
        for (const fs::path& path : f.files) {
            const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat status {};
            if (file < 0 || ::fstat(file, &status) != 0 || EVP_DigestInit_ex(context, sha256, nullptr) != 1) {
                std::abort();
            }
            std::vector<unsigned char>& bytes = held.emplace_back(static_cast<std::size_t>(status.st_size));
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t count = ::read(file, bytes.data() + done, bytes.size() - done);
                if (count <= 0) {
                    std::abort();
                }
                done += static_cast<std::size_t>(count);
            }
            ::close(file);
            EVP_DigestUpdate(context, bytes.data(), bytes.size());
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(context, digest, &length);
            benchmark::DoNotOptimize(digest);
        }
        readAndHash(f.files, 1, buffer, context, sha256, false); // the second reading
        benchmark::DoNotOptimize(held.data());
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha256);
}

void BM_Prepare(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const Handoff::Preview preview = f.prepare();
        benchmark::DoNotOptimize(preview.digest.data());
    }
}

void BM_ReadTwiceHashOnce(benchmark::State& state) { reference(state, 2); }

void BM_Revalidate(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const Handoff::Preview preview = Handoff::revalidate(f.preview, now);
        benchmark::DoNotOptimize(preview.digest.data());
    }
}

void BM_ReadThriceHashOnce(benchmark::State& state) { reference(state, 3); }

BENCHMARK(BM_Prepare)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIntoHeldBuffers)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTwiceHashOnce)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Revalidate)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadThriceHashOnce)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's time per iteration for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median of them; otherwise the single run.
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const std::string stem = name.substr(0, name.find('/'));
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[stem] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration) {
                times_[stem] = run.GetAdjustedRealTime();
            }
        }
        for (const auto& [stem, time] : medians_) {
            times_[stem] = time;
        }
    }

    void printComparison() const {
        std::printf("\n%-34s %10s %14s %8s\n", "handoff (19 files, 65 MiB)", "ours ms", "reference ms", "ratio");
        line("prepare / 2 reads + 1 hash", "BM_Prepare", "BM_ReadTwiceHashOnce");
        line("revalidate / 3 reads + 1 hash", "BM_Revalidate", "BM_ReadThriceHashOnce");
        line("prepare / bytes held (comparison)", "BM_Prepare", "BM_ReadIntoHeldBuffers");
    }

  private:
    void line(const char* label, const char* ours, const char* reference) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(reference);
        if (a == times_.end() || b == times_.end() || b->second <= 0) {
            std::printf("%-34s ratio n/a\n", label);
            return;
        }
        std::printf("%-34s %10.1f %14.1f %7.2fx (goal <= 1.5)\n", label, a->second, b->second, a->second / b->second);
        (void)tavrix::bench::judgeGoal(tavrix::bench::formatted("%s ratio <= 1.5", label),
                                       (a->second / b->second) <= 1.5, tavrix::bench::figureOf(a->second / b->second));
    }

    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    reporter.printComparison();
    return tavrix::bench::finish();
}
