#pragma once
// Checks decision packets (ten operations of "tavrix.native_decision_packet_api.v1") and answers
// each with a deterministic local projection; one operation, the packet export, also records an
// export file and a hash-chained receipt. Every answer states its four no-effect flags false
// and the fixed claim boundary; the collector push is always answered as unsupported.
//
// Files, all below `dataRoot` (default <user data home>/Tavrix/native-decision-packet; the test
// data-root override does not apply to it), created by the first export that passes its checks:
//   decision-packet-runtime/                          the ledger's folder (0700)
//   decision-packet-runtime/decision-packets/         export files (0700)
//   decision-packet-runtime/decision-packets/packet-<24 hex of the packet digest>.json
//       {"claim_boundary","packet_digest","safe_relative_handle","schema"}, compact sorted JSON,
//       no final line feed (0600)
//   decision-packet-runtime/receipts.jsonl            one stored receipt per line (0600):
//       {"correlation_id","idempotency_key","packet_digest","previous_record_digest"?,
//        "receipt":{...},"record_digest","request_digest","schema"}, compact sorted JSON + LF.
//       record_digest = SHA-256 of the record with record_digest "" (previous left out on line 1);
//       previous_record_digest = the line before's record_digest.
// Missing folders (the root's parents included) are made 0700; existing ones are left as they
// are. A link at the root, at either folder or at either file, or a file where a folder belongs,
// is unsafeFilesystem; folders above the root are resolved, not checked.
//
// Writing: the export file, replaced through a flushed temporary (".packet-<UUID>.tmp") renamed
// over it, folder flushed; then the receipts line, appended with one write on an O_APPEND
// descriptor and flushed (LineFileAppend: a file ending without a line feed gets one first, a
// failed write is cut back), or, for the first line, the file published whole the same way
// (".receipts-<UUID>.tmp"); all before the answer is given. A writer killed anywhere leaves a
// chain that verifies and is a prefix of what it meant to write (at worst an export file without
// its receipt, and a temporary that the next export removes). Replays (same key and request)
// write nothing; the same key with another request is refused.
// Cost: each object remembers the receipts file it last verified (device, inode, size,
// modification and change time, a SHA-256 of the verified bytes and the chain's last digest;
// LineFileTail) and the first record of every key, so an export checks only the lines added
// since (its own line joins as written; a file another writer grew is hashed again up to where
// it was verified); a file that is no longer that one, or whose verified bytes changed, is
// checked whole again. The listing reads and checks the whole file
// (bench/DecisionLedgerBench.cpp).
//
// Serialisation: a std::mutex per object, held for the whole call; between objects and processes
// an exclusive flock on the ledger folder, waited for without limit, held from the chain check
// to the receipts write. Listing takes no file lock and creates nothing.
//
// Failures: NativeDecisionPacketError; std::system_error (errno) for a folder that cannot be
// made or a file that cannot be read or locked; Error<...> of the JSON reader for a request
// text that is not a request. Checks of the request happen before any file is touched.

#include "runtime/decision/NativeDecisionPacketDocuments.hpp"
#include "runtime/files/LineFileTail.hpp"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrix {

class NativeDecisionPacketRuntime {
  public:
    static constexpr std::string_view schema = "tavrix.native_decision_packet_api.v1";
    static constexpr std::string_view folderName = "native-decision-packet";
    static constexpr std::string_view ledgerFolderName = "decision-packet-runtime";
    static constexpr std::string_view exportFolderName = "decision-packets";
    static constexpr std::string_view receiptsFileName = "receipts.jsonl";
    static constexpr std::string_view exportSchema = "tavrix.native_decision_packet_export.v1";
    static constexpr std::string_view receiptSchema = "tavrix.native_decision_packet_receipt.v1";
    // A receipts file this large was not written here; it is refused as corruptLedger.
    static constexpr std::size_t maximumReceiptsBytes = 256 * 1024 * 1024;

    // <user data home>/Tavrix/native-decision-packet.
    [[nodiscard]] static std::filesystem::path defaultDataRoot();

    // Without a folder, defaultDataRoot(). Touches no file.
    explicit NativeDecisionPacketRuntime(std::optional<std::filesystem::path> dataRoot);

    const std::filesystem::path dataRoot;

    // Checks the request and answers it; an export also records its file and receipt.
    [[nodiscard]] NativeDecisionPacketResponse request(const NativeDecisionPacketRequest& request);
    // The receipts of every line, in file order, once the whole chain verifies; empty when there
    // is no receipts file.
    [[nodiscard]] std::vector<NativeDecisionPacketExportReceipt> exportReceipts();

    // The canonical digest of a JSON value: SHA-256 of its compact sorted form, "/" unescaped.
    [[nodiscard]] static std::string digest(const nlohmann::json& value);

    // One stored line of the receipts file.
    struct StoredReceipt {
        std::string schema;
        NativeDecisionPacketExportReceipt receipt;
        std::string idempotency_key;
        std::string correlation_id;
        std::string request_digest;
        std::string packet_digest;
        std::optional<std::string> previous_record_digest;
        std::string record_digest;

        // Compact sorted JSON, no line feed.
        [[nodiscard]] std::string encoded() const;
        // The digest over this record with record_digest "".
        [[nodiscard]] std::string computedDigest() const;
        friend bool operator==(const StoredReceipt&, const StoredReceipt&) = default;
    };
    // Reads one line; nothing when it is not a stored receipt (unknown keys are ignored).
    [[nodiscard]] static std::optional<StoredReceipt> decodeStoredReceipt(std::string_view line);

  private:
    [[nodiscard]] NativeDecisionPacketExportReceipt appendExportReceipt(const NativeDecisionPacketRequest& request,
                                                                        const std::string& requestDigest,
                                                                        const std::string& packetDigest);
    // Every line of the receipts file, read whole and checked along the chain.
    [[nodiscard]] std::vector<StoredReceipt> verifiedReceiptRecords(int ledgerFolder) const;
    // Brings receiptsTail_ and receiptsByKey_ up to the open receipts file of `identity`: the lines
    // added since they were taken are checked, the whole file when it is no longer the one they
    // describe. A failure forgets both. Returns the last record's digest (empty for none).
    [[nodiscard]] std::string refreshReceiptIndex(int receipts, const FileIdentity& identity);
    void forgetReceiptIndex() noexcept;

    std::mutex queue_;
    // Under queue_: what this object last verified of the receipts file, and the first record
    // of every idempotency key in it.
    LineFileTail receiptsTail_;
    std::unordered_map<std::string, StoredReceipt> receiptsByKey_;
};

} // namespace tavrix
