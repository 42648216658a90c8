#pragma once
// The decision and completion interface "tavrix.native_rpd_llm_api.v1": one value answering
//   decide   ("rpd.decide")   scores candidate patterns against the cues, chooses one and fixes
//                             the next action; recorded idempotently in the ledger;
//   feedback ("rpd.feedback") records an observed outcome against a recorded decision, the same way;
//   health   ("llm.health")   lists the five providers and their routes from installation metadata;
//   complete ("llm.complete") runs one completion through the route's injected executor behind the
//                             permission gate and the person's privacy policy.
// Every operation is synchronous on the caller's thread and answers one NativeRPDLLMResponse or
// throws Error<NativeRPDLLMError>; the errors of the JSON writer and reader, of a ledger file that
// cannot be read or decoded, and of an executor under privacy mode "off" pass through unchanged.
//
// Ledger: "native-rpd-llm-ledger.json" in the data root (made 0700 when missing, opened without
// following links), a JSON array of entries, oldest first, only ever appended:
//   {"operation": "rpd.decide" | "rpd.feedback" (result) or the same + ".receipt",
//    "key", "digest", "decision"?, "pattern"?, "response"? (result entries only)}.
// Decide and feedback run under a blocking exclusive flock of "native-rpd-llm-ledger.json.lock"
// (0600, empty, never removed; one with a second link or another owner is unsafeFilesystem);
// once it is held, temporaries a killed writer left are removed. The
// ledger is read whole (a regular file with one link owned by the user), and each
// appended entry is published by writing the old bytes plus the entry to an exclusive 0600
// ".native-rpd-llm-ledger.<UUID>.tmp", flushing it, renaming it over the ledger and flushing the
// folder, so a reader sees the old ledger or the new one. A first-time request appends a receipt
// entry and then its result entry; a retry after a failure between the two appends only the result.
// Bound: maximumLedgerBytes for the reader and the writer alike. A larger ledger is not read
// (durabilityFailure), and a request whose entries (its receipt and its result) would make the
// ledger larger is refused the same way before the first of them is written, the ledger
// unchanged, so every recorded request still replays and no receipt names a result never given. An
// ordinary first-time decide adds about 1.6 kB: some 20,000 decisions fit.
// Cost: the runtime (and its copies) remembers the last ledger it read or wrote, bytes and
// entries, with the file's device, inode, size, modification and change time (FileIdentity). A call
// that finds that very file neither reads nor decodes it: it looks the key up in the remembered
// entries and, for a first-time request, writes the two replacements its format asks (about one
// plain durable rewrite each; bench/RPDLedgerBench.cpp). A file changed since is read whole, and
// the entries whose bytes are unchanged from the start of the file are taken over instead of
// decoded again; only the text after them is decoded.
//
// Construction creates, opens and reads nothing. Without a data root the runtime uses the user's
// own root (never the test root); without a privacy store it reads "privacy-settings.json" in the
// data root in use. Copies share the privacy store.

#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/host/NativeConnectionDetector.hpp"
#include "runtime/rpd/NativeRPDLLMRequests.hpp"
#include "runtime/rpd/NativeRPDLLMResponse.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// What an executor answers: the completion and whether it reached a provider or the network.
struct NativeLLMExecutionResult {
    NativeLLMCompletion completion;
    bool provider_or_network_called = false;
};

// One executor per route. The defaults call nothing, never fail and answer the not-configured
// completion: empty content, the request's model and provider, no tokens, ok false and the error
// "local_runtime_not_configured", "host_adapter_not_configured" or "zendry_app_login_required".
struct NativeLLMExecutors {
    using Executor = std::function<NativeLLMExecutionResult(const NativeLLMCompleteRequest&)>;
    Executor local;
    Executor hostAdapter;
    Executor external;

    explicit NativeLLMExecutors(Executor local = notConfigured("local_runtime_not_configured"),
                                Executor hostAdapter = notConfigured("host_adapter_not_configured"),
                                Executor external = notConfigured("zendry_app_login_required"));
    [[nodiscard]] static Executor notConfigured(std::string error);
};

class NativeRPDLLMRuntime {
  public:
    static constexpr std::string_view schema = nativeRPDLLMSchema;
    static constexpr std::string_view ledgerFileName = "native-rpd-llm-ledger.json";
    static constexpr std::string_view lockFileName = "native-rpd-llm-ledger.json.lock";
    static constexpr std::string_view temporaryPrefix = ".native-rpd-llm-ledger.";
    static constexpr std::string_view temporarySuffix = ".tmp";
    static constexpr std::size_t maximumLedgerBytes = 32u * 1024u * 1024u;
    static constexpr std::int64_t privacyMaxChars = 50000;
    static constexpr double privacyLifetimeSeconds = 300;

    // One ledger entry.
    struct Entry {
        std::string operation;
        std::string key;
        std::string digest;
        std::optional<std::string> decision;
        std::optional<std::string> pattern;
        std::optional<NativeRPDLLMResponse> response;
    };

    explicit NativeRPDLLMRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                 NativeLLMExecutors executors = NativeLLMExecutors(),
                                 std::optional<NativeConnectionDetector> connectionDetector = std::nullopt,
                                 std::shared_ptr<const NativePrivacyPolicyStore> privacyPolicyStore = nullptr);

    [[nodiscard]] NativeRPDLLMResponse decide(const NativeRPDDecideRequest& request) const;
    [[nodiscard]] NativeRPDLLMResponse feedback(const NativeRPDFeedbackRequest& request) const;
    [[nodiscard]] NativeRPDLLMResponse health(const NativeLLMHealthRequest& request) const;
    [[nodiscard]] NativeRPDLLMResponse complete(const NativeLLMCompleteRequest& request) const;

    // The request digest: SHA-256 of the request's canonical JSON (fixed members included).
    [[nodiscard]] static std::string digest(const nlohmann::json& request);
    template <class Request>
    [[nodiscard]] static std::string digest(const Request& request) {
        return digest(nlohmann::json(request));
    }
    // 8 to 128 characters, each one of "abcdefghijklmnopqrstuvwxyz0123456789._-".
    [[nodiscard]] static bool validID(std::string_view text);

    [[nodiscard]] const std::filesystem::path& dataRoot() const noexcept { return dataRoot_; }
    [[nodiscard]] const NativeLLMExecutors& executors() const noexcept { return executors_; }
    [[nodiscard]] const NativeConnectionDetector& connectionDetector() const noexcept { return connectionDetector_; }
    [[nodiscard]] const NativePrivacyPolicyStore& privacyPolicyStore() const noexcept { return *privacyPolicyStore_; }

    // The ledger's entries in the JSON form above; decoding fails with the JSON decoding error.
    [[nodiscard]] static std::vector<Entry> decodeLedger(ByteView bytes);
    [[nodiscard]] static nlohmann::json encodeEntry(const Entry& entry);

    // A ledger's bytes, its entries and where each entry's text ends in the bytes.
    struct DecodedLedger {
        Bytes bytes;
        std::vector<Entry> entries;
        std::vector<std::size_t> ends;
    };
    // The entries of `bytes` as decodeLedger gives them, with the same errors; the entries of
    // `previous` whose text lies in the part of the bytes both share from the start are taken over.
    [[nodiscard]] static DecodedLedger decodeLedger(Bytes bytes, DecodedLedger previous);

    // The open, locked ledger inside one decide or feedback.
    class Ledger {
      public:
        [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
        // The stored response of operation `operation` for the key, or nothing; idempotencyConflict
        // when an entry of the operation (or its receipt) carries the key with another digest.
        [[nodiscard]] std::optional<NativeRPDLLMResponse> replay(std::string_view operation, std::string_view key,
                                                                 std::string_view digest) const;
        // Publishes the ledger with `entry` appended, then holds it.
        void append(Entry entry);
        // Publishes the ledger with each entry appended in turn, one replacement each, once the
        // bound was checked for all of them: past it, nothing is written.
        void append(std::vector<Entry> entries);

      private:
        friend class NativeRPDLLMRuntime;
        explicit Ledger(int root) : root_(root) {}
        [[nodiscard]] std::size_t head() const; // bytes_ up to the array's closing bracket
        void publish(Entry entry, const std::string& entryText);
        int root_;
        bool fileExists_ = false;
        std::optional<FileIdentity> mark_; // of the file bytes_ holds; nothing when unknown
        Bytes bytes_;
        std::vector<Entry> entries_;
        std::vector<std::size_t> ends_;
    };
    // The last ledger a call of this runtime or a copy read or wrote.
    struct LedgerMemory {
        std::mutex mutex;
        DecodedLedger last;
        std::optional<FileIdentity> mark; // of the file `last` was read from or written to
    };

  private:
    [[nodiscard]] NativeRPDLLMResponse withLedger(const std::function<NativeRPDLLMResponse(Ledger&)>& body) const;
    [[nodiscard]] NativeRPDLLMResponse privacyCompletion(const NativeLLMCompleteRequest& request,
                                                         const std::string& opaqueDigest,
                                                         const NativePrivacySettings& settings) const;

    std::filesystem::path dataRoot_;
    NativeLLMExecutors executors_;
    NativeConnectionDetector connectionDetector_;
    std::shared_ptr<const NativePrivacyPolicyStore> privacyPolicyStore_;
    std::shared_ptr<LedgerMemory> ledgerMemory_;
};

} // namespace tavrix
