// Verification of an outside project responder run ("antigravity", exit code 0) with three
// artifacts of 4 MiB (answer, standard error, provider stream) and 20 context files of 64 KiB,
// measured in the same run as the least the same work needs: reading each of those files, the
// profile, the source of truth and the two documents once and hashing them once with OpenSSL's
// EVP SHA-256. The ratio (verify time / reference time) is printed at the end, goal <= 1.5.

#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/responder/NativeProjectResponderReceiptVerifier.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr int contextCount = 20;
constexpr std::size_t contextBytes = 64 * 1024;
// Sizes both the artifacts and the reference's read buffer. Three artifacts of about 4.2 MB
// outweigh the 20 contexts (20 * 65,536 = 1,310,720 bytes in all), so artifact hashing dominates
// the reference time.
constexpr std::size_t artifactBytes = 4 * 1024 * 1024;

std::string sha(const std::string& text) { return tavrix::sha256Hex(std::string_view(text)); }

// Replaces any earlier content and keeps the bytes exactly as given, so a digest of the string is
// also the digest of the file. A failed open leaves the stream in a failed state, so it ends the
// process here too.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::abort();
}

// Builds one consistent run on disk: every digest and size in the JSON is computed from the same
// string that is written to the file. A file added to the run must also go into the files list, or
// the reference does less work than it is compared with.
struct OutsideRun {
    tavrix::bench::ScratchFolder folder{"tavrix-receipt-verify-bench"};
    fs::path repo, project, agents, runs;
    std::vector<fs::path> files; // everything the verifier reads, for the reference

    OutsideRun() {
        // Symbolic links in the temporary path are resolved first, because these paths are stored
        // as text in the JSON and project_root is also hashed as text.
        const fs::path base = fs::canonical(folder.path());
        repo = base / "repo";
        project = repo / "proj";
        agents = base / "agents";
        runs = repo / "runs";
        for (const auto& path : {project / "docs", agents, runs})
            fs::create_directories(path);
        const std::string profile = "id = \"rep\"\n";
        const std::string source = "The source of truth.\n";
        write(agents / "rep.toml", profile);
        write(project / "SOT.md", source);
        files = {agents / "rep.toml", project / "SOT.md"};

        json refs = json::array();
        std::string context(contextBytes, 'c');
        // Newlines at offsets 0, 80, 160 and so on make lines of 79 characters.
        for (std::size_t i = 0; i < context.size(); i += 80)
            context[i] = '\n';
        for (int i = 0; i < contextCount; ++i) {
            // Offset 0 holds a newline, so offset 1 is the first visible character. It runs from
            // 'a' to 't' over the 20 files, which gives each one different content and a different
            // digest.
            context[1] = static_cast<char>('a' + i);
            const fs::path file = project / "docs" / ("context-" + std::to_string(i) + ".md");
            write(file, context);
            files.push_back(file);
            refs.push_back({{"path", file.string()}, {"sha256", sha(context)}});
        }
        json binding = {{"schema", "morlenn.project_responder_binding.v1"},
                        {"project_id", "proj"},
                        {"project_root", project.string()},
                        {"project_root_sha256", sha(project.string())},
                        {"representative_id", "rep"},
                        {"representative_kind", "agent"},
                        {"representative_config_ref", (agents / "rep.toml").string()},
                        {"representative_config_sha256", sha(profile)},
                        {"canonical_sot_ref", (project / "SOT.md").string()},
                        {"canonical_sot_sha256", sha(source)},
                        {"default_provider", "codex"},
                        {"skills", json::array({"answer"})},
                        {"required_outputs", json::array({"reply"})},
                        {"write_boundary", {{"project_surface_read_only", true}}},
                        {"context_refs", refs},
                        {"missing_optional_refs", json::array()},
                        {"session_id", nullptr}};
        // The digest covers the compact dump of the binding before this member exists, so it must
        // stay the last change to the binding. nlohmann::json keeps object keys sorted, so the
        // order in which the members are listed above does not affect it.
        binding["binding_sha256"] = sha(binding.dump());
        const std::vector<std::string> command{"antigravity", "run"};
        // The request embeds the whole binding, while the receipt below carries only its digest.
        // The members that both documents hold, such as the command and the question and prompt
        // digests, must be kept equal when either is edited.
        const json request = {{"schema", "morlenn.project_responder_request.v1"},
                              {"binding", binding},
                              {"requested_provider", "antigravity"},
                              {"default_provider", "codex"},
                              {"model", nullptr},
                              {"authority_mode", "read_only"},
                              {"source_session_sha256", nullptr},
                              {"session_required", false},
                              {"question_sha256", sha("q")},
                              {"prompt_sha256", sha("p")},
                              {"command", command}};

        // The provider's answer: plain text, as long as fits in a 4 MiB stream line.
        const std::string head = "{\"event\":\"result\",\"result\":{\"status\":\"SUCCESS\",\"response\":\"";
        const std::string tail = "\"}}\n";
        // The wrapper is taken off the length so that the stream comes to exactly 4 MiB: 59 bytes
        // of head and 4 of tail leave 4,194,304 - 63 = 4,194,241 bytes of answer.
        std::string answer(artifactBytes - head.size() - tail.size(), 'a');
        // The answer holds only letters and blanks, so it needs no JSON escaping and can be pasted
        // raw between head and tail. A quote, backslash or newline here would make the stream line
        // invalid JSON.
        for (std::size_t i = 0; i < answer.size(); i += 97)
            answer[i] = ' ';
        const std::string stream = head + answer + tail;
        std::string standardError(artifactBytes, 'e');
        json receipt = {{"schema", "morlenn.project_responder_receipt.v2"},
                        {"request_id", "run-1"},
                        {"project_id", "proj"},
                        {"representative_id", "rep"},
                        {"binding_sha256", binding["binding_sha256"]},
                        {"requested_provider", "antigravity"},
                        {"default_provider", "codex"},
                        {"authority_mode", "read_only"},
                        {"source_session_sha256", nullptr},
                        {"session_required", false},
                        {"question_sha256", sha("q")},
                        {"prompt_sha256", sha("p")},
                        {"command", command},
                        {"started_at", "2026-01-02T03:04:05Z"},
                        {"finished_at", "2026-01-02T03:04:09Z"},
                        {"exit_code", 0},
                        {"status", "failed_or_unverified"},
                        {"provider_cli_response_observed", true},
                        {"model_identity_verified", false},
                        {"host_session_binding_observed", false},
                        {"binding_stable_after_run", true},
                        {"answer_truncated_in_output", false},
                        {"agent_binding_acknowledged", false},
                        {"response_contract_schema", nullptr},
                        {"answer_text_sha256", nullptr}};
        // Pointers avoid copying the 4 MiB strings into the array.
        const std::pair<std::string, const std::string*> artifacts[] = {
            {"answer", &answer}, {"stderr", &standardError}, {"provider_stream", &stream}};
        // The prefix names both the file and its three receipt members: "answer" gives answer.out,
        // answer_ref, answer_bytes (4,194,241) and answer_sha256.
        for (const auto& [prefix, bytes] : artifacts) {
            const fs::path file = runs / (prefix + ".out");
            write(file, *bytes);
            files.push_back(file);
            receipt[prefix + "_ref"] = file.string();
            receipt[prefix + "_bytes"] = bytes->size();
            receipt[prefix + "_sha256"] = sha(*bytes);
        }
        // Written only now because the loop above completes the receipt. The indentation does not
        // disturb binding_sha256, which was taken from the compact form.
        write(runs / "request.json", request.dump(2));
        write(runs / "receipt.json", receipt.dump(2));
        files.push_back(runs / "request.json");
        // The list now has 27 entries: profile and source of truth, 20 contexts, three artifacts
        // and the two documents.
        files.push_back(runs / "receipt.json");
    }
};

// The run is built on the first call and shared, so both benchmarks read the same files however
// often the library calls them to settle the iteration count.
OutsideRun& outsideRun() {
    static OutsideRun value;
    return value;
}

// Zero means no result yet. The values are in the unit the benchmarks are registered with,
// milliseconds, so both registrations must keep the same unit for the ratio to hold.
double verifySeconds = 0;
double referenceSeconds = 0;

void BM_Verify(benchmark::State& state) {
    // Fetched before the timed loop, so building the files is not measured.
    auto& files = outsideRun();
    const tavrix::NativeProjectResponderReceiptVerifier verifier;
    for (auto _ : state) {
        const auto consumption =
            verifier.verify(files.runs / "request.json", files.runs / "receipt.json", files.repo, {files.agents}, {});
        // The reporter drops runs marked with an error, so the time of a verification that stopped
        // short does not enter the ratio.
        if (!consumption.providerStreamArtifactVerified) state.SkipWithError("the stream was expected to verify");
        benchmark::DoNotOptimize(consumption);
    }
}

void BM_ReadAndHashOnce(benchmark::State& state) {
    auto& files = outsideRun();
    // Allocated once, outside the timing. One fread per file must take in the whole file, so the
    // buffer has to stay larger than the largest one, 4,194,304 bytes.
    std::vector<char> buffer(artifactBytes + 1);
    for (auto _ : state) {
        for (const auto& path : files.files) {
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (file == nullptr) std::abort();
            const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
            std::fclose(file);
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (EVP_Digest(buffer.data(), count, digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
            benchmark::DoNotOptimize(digest);
        }
    }
}

// Real time is used because waiting for file reads does not count as CPU time.
BENCHMARK(BM_Verify)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndHashOnce)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's real time per iteration for the ratio: the median
// over the repetitions when --benchmark_repetitions asks for several, else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& result : runs) {
            if (result.error_occurred) continue;
            // With repetitions, single runs and aggregate rows both arrive here. Runs of 10, 12
            // and 11 ms are stored in turn, then the median row replaces them with 11. Mean and
            // deviation rows are skipped.
            const bool median = result.run_type == Run::RT_Aggregate && result.aggregate_name == "median";
            if (result.run_type != Run::RT_Iteration && !median) continue;
            // A prefix test is needed because the library appends to the name, as in "/real_time"
            // and "_median". Every other name counts as the reference.
            const bool verify = result.benchmark_name().starts_with("BM_Verify");
            if (median) (verify ? verifyMedian : referenceMedian) = true;
            // Once a side has its median, a later single run must not overwrite it. The flags are
            // members because the rows can come in separate calls.
            if (!median && (verify ? verifyMedian : referenceMedian)) continue;
            (verify ? verifySeconds : referenceSeconds) = result.GetAdjustedRealTime();
        }
    }

  private:
    bool verifyMedian = false;
    bool referenceMedian = false;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    tavrix::bench::runSelected(&reporter);
    // A side that was filtered out or failed leaves its time at zero; no ratio is printed then,
    // which also avoids dividing by zero.
    if (verifySeconds > 0 && referenceSeconds > 0) {
        std::printf("\nverify / read-and-hash-once: %.2fx (goal <= 1.5)\n", verifySeconds / referenceSeconds);
        (void)tavrix::bench::judgeGoal("verify / read-and-hash-once ratio <= 1.5",
                                       (verifySeconds / referenceSeconds) <= 1.5,
                                       tavrix::bench::figureOf(verifySeconds / referenceSeconds));
    }
    return tavrix::bench::finish();
}
