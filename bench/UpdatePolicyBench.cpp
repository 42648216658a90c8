// Update checks, each beside a reference doing the same work in the same iteration:
//  - BM_VerifyManifest: the signed manifest verifier over a 1 MiB manifest, against parsing the
//    bytes, writing the canonical signed payload (PlatformJSON::compactSorted) and one in-process
//    OpenSSL Ed25519 verify of it (goal: ratio at most 1.3).
//  - BM_Grant: a grant (repeated under its key, so the state keeps its size) over a state of 1,000
//    stored answers, against a plain durable write of the same state bytes: temporary written,
//    fsynced, renamed, folder fsynced (goal: ratio at most 2).
// Each line's "ratio" counter is measured time / reference time. Keys are made here; the scratch
// folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_UpdatePolicy
//   build/release/bench/tavrix_bench_UpdatePolicy
#include "BenchFloors.hpp"
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/update/NativeSignedUpdateManifestVerifier.hpp"
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrix::Bytes;

// Makes one Ed25519 key pair on the first call and keeps it in a static for the whole process. The
// signer, the reference verify and the raw public key handed to the verifier all come from it, so
// they match each other. Callers borrow the pointer and must not free it.
EVP_PKEY* benchKey() {
    static EVP_PKEY* key = [] {
        EVP_PKEY* made = nullptr;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        // These OpenSSL calls return 1 on success and zero or a negative number on failure, hence
        // the comparison with 1. The null test comes first so that the other two calls are skipped
        // without a context.
        if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &made) != 1) {
            std::abort();
        }
        EVP_PKEY_CTX_free(context);
        return made;
    }();
    return key;
}

Bytes rawPublicKey() {
    Bytes raw(32);
    // Goes in as the room in the buffer and comes back as the bytes written; a raw Ed25519 public
    // key is 32 bytes.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(benchKey(), raw.data(), &length) != 1) std::abort();
    return raw;
}

Bytes signPayload(const std::string& payload) {
    // An Ed25519 signature has a fixed length of 64 bytes, so no first call is needed to ask for
    // the size.
    Bytes signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL accepts no
    // separate digest for it. It also takes the message in one call, so the whole payload must be
    // in memory.
    if (EVP_DigestSignInit(context, nullptr, nullptr, nullptr, benchKey()) != 1 ||
        EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size()) != 1) {
        std::abort();
    }
    EVP_MD_CTX_free(context);
    return signature;
}

bool opensslVerify(const std::string& payload, const Bytes& signature) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Only a return of 1 means the signature matches; a mismatch (0) and an error (negative) both
    // become false.
    const bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, benchKey()) == 1 &&
                    EVP_DigestVerify(context, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

// A valid manifest whose signed payload carries about 1 MiB of release notes.
std::string largeManifest() {
    json notes = json::array();
    std::size_t bytes = 0;
    // The loop stops on bytes, not on a count of notes. The first text is 69 bytes in UTF-8 and
    // counts as 72. Keys, ids and escapes are not counted, so the finished document is somewhat
    // larger than 1 MiB.
    for (int i = 0; bytes < 1024 * 1024; ++i) {
        std::string line =
            "Fixed item " + std::to_string(i) + ": the updater/verifier keeps \"quotes\" and 한국어 text.";
        // Must stay ahead of the push_back, which moves the line away.
        bytes += line.size() + 3;
        notes.push_back(json{{"id", i}, {"text", std::move(line)}});
    }
    json document = {
        {"schema", "tavrix.server_update_manifest.v1"},
        {"signed",
         {{"manifest_id", "m-bench"},
          {"sequence", 5},
          {"channel", "stable"},
          {"status", "active"},
          {"release_notes", std::move(notes)},
          {"product",
           {{"id", "tavrix"}, {"macos_bundle_id", "me.pelor.tavrix"}, {"windows_product_id", "com.morlenn.tavrix"}}},
          {"version", {{"semver", "1.2.0"}, {"build", 120}}},
          {"published_at", "2026-01-01T00:00:00Z"},
          {"expires_at", "2026-12-31T00:00:00Z"},
          {"minimum_updater_protocol", 1},
          {"policy",
           {{"requires_explicit_enablement", true},
            {"preserve_user_data", true},
            {"required_permissions", {"updates.check", "updates.download", "updates.apply"}}}},
          {"artifacts",
           {{{"artifact_id", "mac-arm64"},
             {"platform", "macos"},
             {"arch", "arm64"},
             {"target", "macos-arm64"},
             {"package_type", "zip"},
             {"content_type", "application/zip"},
             {"minimum_os", "13.0"},
             {"native_signature_format",
              std::string(tavrix::NativeSignedUpdateManifestVerifier::macOSNativeSignatureFormat)},
             {"native_signature", tavrix::Base64::encode(Bytes(64, 7))},
             {"url", "https://updates.example.test/a.zip"},
             {"sha256", std::string(64, 'b')},
             {"size_bytes", 1048576},
             {"signing_policy",
              {{"developer_id_team_id", "TEAM"},
               {"require_hardened_runtime", true},
               {"require_notarization", true},
               {"require_stapled_ticket", true},
               {"require_gatekeeper", true}}}}}}}}};
    // The signature covers the canonical text of "signed" alone and is added beside it afterwards.
    // The reference rebuilds this text from the parsed document, so a change in either place makes
    // its verify fail and abort the run.
    const std::string payload = tavrix::PlatformJSON::compactSorted(document["signed"]);
    document["signatures"] = json::array(
        {{{"key_id", "bench"}, {"algorithm", "ed25519"}, {"signature", tavrix::Base64::encode(signPayload(payload))}}});
    return document.dump();
}

void BM_VerifyManifest(benchmark::State& state) {
    const std::string text = largeManifest();
    const Bytes raw(text.begin(), text.end());
    const Bytes key = rawPublicKey();
    // A fixed time between the manifest's published_at and expires_at, so the run does not depend
    // on the machine's clock.
    const auto now = *tavrix::iso8601::parse("2026-06-01T00:00:00Z");
    const tavrix::NativeUpdateReplayState previous{"stable", 0, "0.0.0", 0, "", ""};
    // Decoded once, before the loop, so the reference time includes no Base64 work for the
    // signature.
    const Bytes signature = *tavrix::Base64::decode(json::parse(text)["signatures"][0]["signature"].get<std::string>());
    double measured = 0;
    double reference = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        // The returned value is a temporary that dies at the end of this statement, before the
        // clock is read again, so releasing it counts as the verifier's time.
        benchmark::DoNotOptimize(tavrix::NativeSignedUpdateManifestVerifier::verify(
            raw, key, "bench", "https://updates.example.test", "stable", "macos", "arm64", "1.1.0", 110, "TEAM", "",
            now, previous));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        measured += elapsed;
        // Only the verifier's time is reported to the library, in seconds; the reference shows up
        // through the ratio alone.
        state.SetIterationTime(elapsed);

        began = std::chrono::steady_clock::now();
        {
            // The document is released inside the timing, as the verifier's is.
            const json document = json::parse(text);
            const std::string payload = tavrix::PlatformJSON::compactSorted(document["signed"]);
            if (!opensslVerify(payload, signature)) std::abort();
        }
        reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    // A ratio of sums, not a mean of ratios: 13 ms and 12 ms against 10 ms and 10 ms gives 25 / 20
    // = 1.25. The goal check finds this counter by its name.
    state.counters["ratio"] = measured / reference;
    state.counters["bytes"] = static_cast<double>(raw.size());
}

// The folder is made on the first call, so a run that filters out BM_Grant creates none.
fs::path benchRoot() {
    static const tavrix::bench::ScratchFolder scratch("tavrix-update-bench");
    return scratch.path();
}

// The library may call this several times, and each call seeds the same keys in the same folder.
void BM_Grant(benchmark::State& state) {
    const auto folder = benchRoot() / "policy";
    fs::create_directories(folder);
    // Replaces the mode, leaving group and others without access whatever the umask allowed.
    fs::permissions(folder, fs::perms::owner_all);
    using Runtime = tavrix::NativeUpdatePolicyRuntime;
    const Runtime runtime(folder);
    const std::string scope(64, 'a');
    for (int i = 0; i < 1000; ++i) {
        (void)runtime.grant(i % 2 ? "updates.check" : "updates.download", scope, true,
                            "grant-" + std::to_string(i) + "-0000");
    }
    // The last seeded key. Since 999 is odd it was granted for "updates.check", so the timed call
    // below repeats that request exactly.
    const std::string key = "grant-999-0000";
    // Read only after the seeding, so the plain write carries the bytes of the full state.
    std::ifstream stored(folder / "native-update-policy.json", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    double measured = 0;
    double reference = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runtime.grant("updates.check", scope, true, key));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        measured += elapsed;
        state.SetIterationTime(elapsed);
        // Adds the seconds the plain write reports. It goes to another file in the same folder,
        // leaving the policy state untouched.
        reference += tavrix::bench::floorReplace(folder, "floor.json", bytes);
    }
    state.counters["ratio"] = measured / reference;
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// Manual time makes the library use the values given to SetIterationTime; otherwise the reference
// work in each iteration would be counted too.
BENCHMARK(BM_VerifyManifest)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grant)->Repetitions(tavrix::bench::floorRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// The goals the header states, judged on each run's counters.
[[maybe_unused]] const bool goalsJudged = tavrix::bench::goalOnCounter("BM_VerifyManifest", "ratio", 1.3) &&
                                          tavrix::bench::goalOnCounter("BM_Grant", "ratio", 2);
} // namespace

// Benchmarks and goals are registered by static initializers, so both are in place before main
// starts.
int main(int argc, char** argv) { return tavrix::bench::benchMain(argc, argv); }
