#pragma once
// The observation-learning service: checks observation and learning requests, records each
// writing request once as a receipt in a hash-chained JSON Lines ledger, and answers reads by
// listing the identifiers of the latest ledger records of a topic. It performs no learning
// effect itself: an explicit decision is recorded and answered "unsupported_native_capability".
//
// Files: the ledger "native-observation-learning-ledger.jsonl" directly in the service folder
// (mode 0700). The first record creates the file through a flushed temporary
// (".native-observation-learning-<UUID>.tmp") published without replacing a name, so a ledger
// another writer made meanwhile gets the line appended instead; each later record is added at
// the end with one O_APPEND write and an fsync (LineFileAppend; a final line that lost its line
// break gets one first), so a reader sees the old records whole and at most one new line; a
// failed append cuts the file back to its old length. The file is read only when it is a
// regular file owned by this user with a single link.
//
// Growth: the monitor adds a record every 30 s for as long as the app runs, so the ledger has no
// size bound: it is read as a stream, one line at a time, and only a line is bounded
// (maximumLineBytes, for the reader and the writer alike: a request whose record would pass it
// is refused with recordTooLarge and nothing is written). The service remembers, for the whole
// process, what it verified of each ledger (LineFileTail: device, inode, size, modification
// and change time, a SHA-256 of the verified bytes, the last record's digest) and an index of
// the records by idempotency key and topic, so a request verifies only the lines added since its
// last one and reads only the records it answers with; its own appends join the index as
// written. A ledger that is no longer the file it verified (another inode, shorter, rewritten,
// or grown by another writer while an earlier byte changed) is verified whole again; one another
// writer grew is hashed again up to where it was verified, then only its new lines are read. A
// request thus costs the same after months as on the first day, once the process has verified
// the file; the first request of a process goes over the whole file.
//
// Locks: one process-wide mutex serialises whole requests; a writing request also holds an
// exclusive flock on the service folder's own descriptor from its check of the ledger to its
// write, so writers in other processes cannot slip a record in between, and removes under it the
// temporaries a killed writer left. Reads take no flock.
//
// Errors: everything throws Error<NativeObservationLearningError> except a ledger line that is
// not a record, which is a JSONDecodingError: a link, a pipe, a folder, a second hard link or
// another owner at the folder or the ledger is unsafeLedger; a line past maximumLineBytes, not
// UTF-8, or a broken chain is corruptLedger; a failed open, read, lock, write or flush is
// ledgerUnavailable (the ledger as it was, or with the new line whole when only a flush of the
// folder failed).

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeObservationLearningError, invalidRequest, explicitConfirmationRequired,
                   unsupportedNativeCapability, idempotencyConflict, corruptLedger,
                   unsafeLedger,      // a link, pipe, folder, hard link or foreign file at the folder or ledger
                   ledgerUnavailable, // opening, reading, locking, writing or flushing failed
                   recordTooLarge)    // the new record's line would pass maximumLineBytes

struct NativeObservationLearningRequest {
    static constexpr std::string_view schemaValue = "tavrix.native_observation_learning_api.v1";

    std::string schema{schemaValue};
    std::string operation;
    std::string execution_class;
    std::string idempotency_key;
    std::string correlation_id;
    std::optional<std::string> subject_id;
    std::optional<std::string> payload_digest;
    std::optional<bool> explicit_user_confirmed;
    std::optional<std::int64_t> limit;

    [[nodiscard]] nlohmann::json encode() const;
    // Keeps the fixed schema whatever the object holds; JSONDecodingError on a missing or
    // mistyped member.
    [[nodiscard]] static NativeObservationLearningRequest decode(const nlohmann::json& object);
    friend bool operator==(const NativeObservationLearningRequest&, const NativeObservationLearningRequest&) = default;
};

struct NativeObservationLearningLedgerRecord {
    static constexpr std::string_view schemaValue = "tavrix.native_observation_learning_ledger.v1";

    std::string schema{schemaValue};
    std::string record_id;
    std::string operation;
    std::string execution_class;
    std::string idempotency_key;
    std::string correlation_id;
    std::string payload_digest;
    std::optional<std::string> previous_record_digest;
    std::string record_digest;
    std::string source;

    [[nodiscard]] nlohmann::json encode() const;
    // Takes the fixed schema and source whatever the line holds.
    [[nodiscard]] static NativeObservationLearningLedgerRecord decode(const nlohmann::json& object);
    // The canonical digest of the record without `record_digest`, over the fixed schema and source.
    [[nodiscard]] std::string computedDigest() const;
    friend bool operator==(const NativeObservationLearningLedgerRecord&,
                           const NativeObservationLearningLedgerRecord&) = default;
};

struct NativeObservationLearningReceipt {
    std::string receipt_id;
    std::string operation;
    std::string correlation_id;
    std::string payload_digest;
    bool recorded_before_response = true;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeObservationLearningReceipt decode(const nlohmann::json& object);
    friend bool operator==(const NativeObservationLearningReceipt&, const NativeObservationLearningReceipt&) = default;
};

struct NativeObservationLearningClaimBoundary {
    std::string implementation;
    std::string provider_effect{"not_proven"};
    std::string human_outcome{"not_proven"};

    NativeObservationLearningClaimBoundary();
    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativeObservationLearningClaimBoundary&,
                           const NativeObservationLearningClaimBoundary&) = default;
};

struct NativeObservationLearningResponse {
    using Section = std::optional<std::vector<std::string>>;

    std::string schema{NativeObservationLearningRequest::schemaValue};
    std::string operation;
    std::string execution_class;
    std::string status;
    std::string idempotency_key;
    std::string correlation_id;
    bool legacy_sidecar_fallback = false;
    bool network_called = false;
    bool credential_accessed = false;
    bool upstream_mutated = false;
    NativeObservationLearningClaimBoundary claim_boundary;
    std::optional<NativeObservationLearningReceipt> receipt;
    Section knowledge_results, knowledge_corpus, situations, adaptations, cues, pattern_templates, pattern_candidates,
        pattern_feedback, pattern_decisions, pattern_exports, pattern_health, pattern_improvements,
        pattern_improvement_log, learning_cycles, tool_health, skill_health, skill_improvements, monitor_receipts;

    // The section named `key`, or nullptr for a name that is not a section.
    [[nodiscard]] Section* section(std::string_view key);
    [[nodiscard]] const Section* section(std::string_view key) const;

    [[nodiscard]] nlohmann::json encode() const;
    // Reads the variable members; the schema, the four flags and the claim boundary keep their
    // fixed values.
    [[nodiscard]] static NativeObservationLearningResponse decode(const nlohmann::json& object);
    friend bool operator==(const NativeObservationLearningResponse&,
                           const NativeObservationLearningResponse&) = default;
};

class NativeObservationLearningRuntime {
  public:
    static constexpr std::string_view schema = NativeObservationLearningRequest::schemaValue;
    static constexpr std::string_view ledgerFileName = "native-observation-learning-ledger.jsonl";
    // The longest line a reader takes and a writer writes (without its line feed).
    static constexpr std::size_t maximumLineBytes = std::size_t{1} * 1024 * 1024;

    // `dataRoot` is the service folder; without one, the user's own Tavrix folder
    // (userTavrixRoot(), never the test root) + "native-observation-learning". Touches no file.
    explicit NativeObservationLearningRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt);

    [[nodiscard]] const std::filesystem::path& dataRoot() const { return dataRoot_; }

    // Serves one request; blocks the caller while it runs. Callable from any thread.
    [[nodiscard]] NativeObservationLearningResponse request(const NativeObservationLearningRequest& request) const;
    // Every record of the ledger in file order, decoded but not verified; none without a file.
    [[nodiscard]] std::vector<NativeObservationLearningLedgerRecord> ledgerRecords() const;

    [[nodiscard]] static const std::set<std::string, std::less<>>& readOnly();
    [[nodiscard]] static const std::set<std::string, std::less<>>& automatic();
    [[nodiscard]] static const std::set<std::string, std::less<>>& explicitOperations();
    // The section a read operation fills.
    [[nodiscard]] static std::string sectionName(std::string_view operation);

  private:
    std::filesystem::path dataRoot_;
};

} // namespace tavrix
