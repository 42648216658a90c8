#pragma once
// Records a person's decision ("approve", "reject" or "hold") on a decision task and moves the
// task on ("tavrix.native_decision_resolution_api.v1", operation "decision.resolve"); a second
// entry seeds the task records a caller puts up for decision. A decision id is "decision-" and
// the task id. A request carries the task's subject digest as the person saw it and is refused
// when the task changed since; every recorded decision, a hold included, gives the task a new
// digest (SHA-256 of "<task id>|<next state>|<old digest>").
//
// Files, in <data root>/native-decision-resolution-runtime/ (0700, made with missing parents by
// the first call that passes its checks):
//   state.json      {"idempotency":{key: {"receipt","request_digest"}},"tasks":{id: task}},
//                   compact sorted JSON (0600), replaced whole through a flushed temporary
//                   ".state-<UUID>.tmp" renamed over it, folder flushed.
//   receipts.jsonl  one {"receipt","request_digest"} per line, compact sorted JSON + LF (0600).
//                   Lines stand alone (no chain). A new line is one write() on an O_APPEND
//                   descriptor, then fsync; a write or flush that fails is cut off again
//                   (ftruncate to the old length). The first line creates the file whole
//                   through a flushed temporary ".receipts-<UUID>.tmp" renamed without
//                   replacing a name; when the file appeared meanwhile the line is appended.
//   resolution.lock empty (0600, a regular file of the user's with one link, never removed):
//                   exclusively flocked, without a time limit, around every call's read,
//                   append and save.
// Order: the receipt line is on disk before the state changes, and both before the answer. A
// failed save after the append leaves the line without its state change; the same request sent
// again records it again. Every call first checks the receipts lines (corruptLedger).
// Files are opened without following a link; the folder is reached from "/" without following
// one below the data root (the data root's own path is resolved).
//
// Serialisation: a std::mutex per object, one for the process and the lock file, all held for the
// whole call, so two objects or processes on one folder never lose each other's decisions.
// Cost: the process remembers the receipts file it last found valid (LineFileTail: device, inode,
// size, modification and change time and a SHA-256 of the bytes checked; its own lines join as
// written) and the state file it last read or wrote (its identity): a call checks only the
// receipts lines another writer added since, once the bytes checked before hash the same (all of
// them when the file is another one, shorter, or changed before its end), and parses the state
// only when the file changed; it still rewrites the state whole.
// Failures: NativeDecisionResolutionError: a link, a folder, a pipe or other special file, a
// second hard link or another owner at the name of the folder, the receipts, the state or the
// lock file is unsafeFile, refused before it is read, locked or re-moded; a receipts or state file
// past maximumFileBytes is fileTooLarge, refused before it is read.
// std::system_error (errno) for a folder, read, write, flush or open that fails otherwise (EILSEQ
// for a receipts file that is not UTF-8); Error<...> of the JSON reader for a state file that does
// not decode; AtomicFileWriterError for a failed replacement.

#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeDecisionResolutionError,
                   invalidRequest,         // a request or a seeded task fails its checks
                   invalidDecisionBinding, // never raised: a decision id off its task is invalidRequest
                   expectedDigestMismatch, // the task's digest is not the one the person saw
                   illegalTransition,      // the task's state admits no decision
                   unknownTask,            // no task with the request's id
                   idempotencyConflict,    // the key is recorded with another request digest
                   corruptLedger,          // a receipts line fails its checks
                   unsafeFile,             // a file or the folder is not this runtime's own plain one
                   fileTooLarge)           // a receipts or state file is past maximumFileBytes

struct NativeDecisionResolutionRequest {
    std::string schema;
    std::string operation;
    std::string decision_id;
    std::string task_id;
    std::string expected_digest;
    std::string decision;
    bool explicit_user_confirmed = false;
    std::string idempotency_key;
    std::string correlation_id;

    // schema is the API schema.
    NativeDecisionResolutionRequest(std::string operation, std::string decision_id, std::string task_id,
                                    std::string expected_digest, std::string decision, bool explicit_user_confirmed,
                                    std::string idempotency_key, std::string correlation_id);

    [[nodiscard]] nlohmann::json json() const;
    // Every key but "schema" required ("schema" is not read); Error<JSONDecodingError> otherwise.
    [[nodiscard]] static NativeDecisionResolutionRequest fromJSON(const nlohmann::json& document);
    friend bool operator==(const NativeDecisionResolutionRequest&, const NativeDecisionResolutionRequest&) = default;
};

struct NativeDecisionTask {
    std::string task_id;
    std::string task_state; // "reserved", "held", "running" or "cancelled"
    std::string subject_digest;

    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeDecisionTask fromJSON(const nlohmann::json& document);
    friend bool operator==(const NativeDecisionTask&, const NativeDecisionTask&) = default;
};

struct NativeDecisionResolutionReceipt {
    std::string receipt_id;
    std::string operation;
    std::string decision_id;
    std::string task_id;
    std::string decision;
    std::string idempotency_key;
    std::string correlation_id;
    std::string request_digest;
    std::string subject_digest_before;
    std::string subject_digest_after;
    // Fixed: written always, never read back.
    static constexpr bool recorded_before_mutation = true;
    static constexpr bool provider_effect = false;
    static constexpr bool network_called = false;
    static constexpr bool external_effect = false;

    [[nodiscard]] nlohmann::json json() const;
    // The ten string keys, all required.
    [[nodiscard]] static NativeDecisionResolutionReceipt fromJSON(const nlohmann::json& document);
    friend bool operator==(const NativeDecisionResolutionReceipt&, const NativeDecisionResolutionReceipt&) = default;
};

struct NativeDecisionResolutionResponse {
    static constexpr std::string_view schema = "tavrix.native_decision_resolution_api.v1";
    std::string status;
    NativeDecisionTask task;
    NativeDecisionResolutionReceipt receipt;
    // Fixed: written always, never read back.
    static constexpr bool legacy_sidecar_fallback = false;
    static constexpr bool network_called = false;
    static constexpr bool credential_accessed = false;
    static constexpr bool upstream_mutated = false;

    [[nodiscard]] nlohmann::json json() const;
    // Reads "status", "task" and "receipt".
    [[nodiscard]] static NativeDecisionResolutionResponse fromJSON(const nlohmann::json& document);
    friend bool operator==(const NativeDecisionResolutionResponse&, const NativeDecisionResolutionResponse&) = default;
};

class NativeDecisionResolutionRuntime {
  public:
    static constexpr std::string_view schema = "tavrix.native_decision_resolution_api.v1";
    static constexpr std::string_view folderName = "native-decision-resolution-runtime";
    static constexpr std::string_view stateFileName = "state.json";
    static constexpr std::string_view receiptsFileName = "receipts.jsonl";
    static constexpr std::string_view lockFileName = "resolution.lock";
    // Files this large were not written here: a receipts or state file past it is refused
    // (fileTooLarge).
    static constexpr std::size_t maximumFileBytes = 256 * 1024 * 1024;

    // One idempotency entry, and one line of the receipts file.
    struct Ledger {
        std::string request_digest;
        NativeDecisionResolutionReceipt receipt;
        [[nodiscard]] nlohmann::json json() const;
        [[nodiscard]] static Ledger fromJSON(const nlohmann::json& document);
        friend bool operator==(const Ledger&, const Ledger&) = default;
    };

    struct State {
        std::map<std::string, NativeDecisionTask> tasks;
        std::map<std::string, Ledger> idempotency;
        [[nodiscard]] nlohmann::json json() const;
        [[nodiscard]] static State fromJSON(const nlohmann::json& document);
    };

    // The folder is <dataRoot>/native-decision-resolution-runtime. Touches no file.
    explicit NativeDecisionResolutionRuntime(const std::filesystem::path& dataRoot);

    const std::filesystem::path root;

    // Creates the task record or replaces the one with its id; writes no receipt.
    void seedTask(const NativeDecisionTask& task);
    // Records the decision, or answers a recorded one again (current task, stored receipt).
    [[nodiscard]] NativeDecisionResolutionResponse resolve(const NativeDecisionResolutionRequest& request);

    // True when a receipts line reads and holds together (request digests equal, receipt id
    // "receipt-" and 24 digits of it).
    [[nodiscard]] static bool validLine(std::string_view line);

  private:
    std::mutex queue_;
};

} // namespace tavrix
