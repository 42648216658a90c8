// The export ledger of the decision packet runtime: folders, the export file, the hash-chained
// receipts file, replays and the listing.
#include "runtime/decision/DecisionFiles.hpp"
#include "runtime/decision/NativeDecisionPacketRuntime.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tavrix {

using DecisionPacketLedgerFailure = NativeDecisionPacketError;
using StoredReceipt = NativeDecisionPacketRuntime::StoredReceipt;
namespace files = decision_files;

namespace {

using JSON = nlohmann::json;

constexpr std::string_view exportTemporaryPrefix = ".packet-";
constexpr std::string_view receiptsTemporaryPrefix = ".receipts-";
constexpr std::string_view decisionPacketLedgerTemporarySuffix = ".tmp";

std::string handleFor(std::string_view packetDigest) {
    return "decision-packets/packet-" + std::string(packetDigest.substr(0, 24)) + ".json";
}

std::string receiptIDFor(std::string_view packetDigest) {
    return "decision-packet-receipt-" + std::string(packetDigest.substr(0, 24));
}

// Passes when `name` is absent (with `allowMissing`) or present and not a link. Presence
// follows a link, so a dangling one counts as absent.
void ensureNoSymlink(int directory, const std::string& name, bool allowMissing) {
    if (!files::status(directory, name, true)) {
        if (allowMissing) return;
        fail(DecisionPacketLedgerFailure::unsafeFilesystem);
    }
    const auto own = files::status(directory, name, false);
    if (!own || S_ISLNK(own->st_mode)) fail(DecisionPacketLedgerFailure::unsafeFilesystem);
}

// The folder `name` in `parent`, made 0700 when missing; a link or anything but a folder is unsafe.
UniqueFd ensureSafeDirectory(int parent, const std::string& name) {
    if (files::status(parent, name, true)) {
        ensureNoSymlink(parent, name, false);
    } else if (sys::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        files::failSystem(errno);
    }
    UniqueFd folder(sys::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) fail(DecisionPacketLedgerFailure::unsafeFilesystem);
        files::failSystem(errno);
    }
    return folder;
}

// The root folder (its parent's existing part resolved) opened strictly from "/"; made (with
// missing parents, 0700) when `create`. Nothing when it does not exist and `create` is false.
std::optional<UniqueFd> openRoot(const std::filesystem::path& root, bool create) {
    UniqueFd folder = DescriptorWalk::openAbsolute(files::physicalFolder(root).string(),
                                                   create ? std::optional<mode_t>(0700) : std::nullopt);
    if (folder) return folder;
    if (errno == ELOOP || errno == ENOTDIR || errno == EINVAL) fail(DecisionPacketLedgerFailure::unsafeFilesystem);
    if (errno == ENOENT && !create) return std::nullopt;
    files::failSystem(errno);
}

// A temporary name of this ledger: exactly a prefix, an upper-case UUID and ".tmp".
bool isLedgerTemporary(std::string_view name) {
    return NativeLeftoverTemporaries::isUppercaseUuidName(name, exportTemporaryPrefix,
                                                          decisionPacketLedgerTemporarySuffix) ||
           NativeLeftoverTemporaries::isUppercaseUuidName(name, receiptsTemporaryPrefix,
                                                          decisionPacketLedgerTemporarySuffix);
}

// Replaces `name` in the folder with `bytes` through a flushed temporary; a failed write is a
// durabilityFailure and leaves the old file. A folder flush that fails after the rename leaves
// the new file in place and still reports the failure.
void replaceWhole(int directory, const std::string& name, std::string_view bytes, std::string_view prefix) {
    try {
        AtomicFileWriter writer(directory, TemporaryPrefix{prefix, decisionPacketLedgerTemporarySuffix}, name);
        writer.write(asBytes(bytes));
        writer.commit();
    } catch (const Error<AtomicFileWriterError>&) {
        fail(DecisionPacketLedgerFailure::durabilityFailure);
    }
}

} // namespace

// Stored receipts ------------------------------------------------------------------------------

std::string StoredReceipt::encoded() const {
    // Keys in the sorted order of the canonical writer (see the tests), written field by field:
    // every line of the file is encoded again when the chain is checked.
    std::string out;
    out.reserve(640);
    const auto member = [&out](std::string_view key, std::string_view value, bool first = false) {
        if (!first) out += ',';
        PlatformJSON::appendQuoted(out, key);
        out += ':';
        PlatformJSON::appendQuoted(out, value);
    };
    out += '{';
    member("correlation_id", correlation_id, true);
    member("idempotency_key", idempotency_key);
    member("packet_digest", packet_digest);
    if (previous_record_digest) member("previous_record_digest", *previous_record_digest);
    out += R"(,"receipt":{)";
    member("operation", receipt.operation, true);
    member("receipt_id", receipt.receipt_id);
    out += R"(,"recorded_before_response":)";
    out += receipt.recorded_before_response ? "true" : "false";
    member("request_digest", receipt.request_digest);
    member("safe_relative_handle", receipt.safe_relative_handle);
    out += '}';
    member("record_digest", record_digest);
    member("request_digest", request_digest);
    member("schema", schema);
    out += '}';
    return out;
}

std::string StoredReceipt::computedDigest() const {
    StoredReceipt unsigned_ = *this;
    unsigned_.record_digest.clear();
    return sha256Hex(unsigned_.encoded());
}

std::optional<StoredReceipt> NativeDecisionPacketRuntime::decodeStoredReceipt(std::string_view line) {
    try {
        StrictJSONReader reader(line, 16);
        const JSON document = reader.value();
        reader.finish();
        using namespace JSONDecoding;
        StoredReceipt record;
        record.schema = requiredString(document, "schema");
        record.receipt = NativeDecisionPacketExportReceipt::fromJSON(required(document, "receipt"));
        record.idempotency_key = requiredString(document, "idempotency_key");
        record.correlation_id = requiredString(document, "correlation_id");
        record.request_digest = requiredString(document, "request_digest");
        record.packet_digest = requiredString(document, "packet_digest");
        record.previous_record_digest = optionalString(document, "previous_record_digest");
        record.record_digest = requiredString(document, "record_digest");
        return record;
    } catch (const Error<StrictJSONReaderError>&) {
        noteDroppedError("decision packet: a receipts line that is no stored receipt");
    } catch (const Error<JSONDecodingError>&) {
        noteDroppedError("decision packet: a receipts line that is no stored receipt");
    } catch (const nlohmann::json::exception&) {
        noteDroppedError("decision packet: a receipts line that is no stored receipt");
    }
    return std::nullopt;
}

// Reading and checking ----------------------------------------------------------------------------

namespace {

// The record of one line, checked against the record before it (nothing for the first line).
StoredReceipt checkedRecord(std::string_view line, const std::string* previous) {
    auto record = NativeDecisionPacketRuntime::decodeStoredReceipt(line);
    if (!record) fail(DecisionPacketLedgerFailure::corruptLedger);
    const bool chained = previous ? record->previous_record_digest == *previous : !record->previous_record_digest;
    if (record->schema != NativeDecisionPacketRuntime::receiptSchema || !chained ||
        record->record_digest != record->computedDigest() || !isSha256Hex(record->request_digest) ||
        !isSha256Hex(record->packet_digest) || !record->receipt.recorded_before_response ||
        record->receipt.receipt_id != receiptIDFor(record->packet_digest) ||
        record->receipt.safe_relative_handle != handleFor(record->packet_digest)) {
        fail(DecisionPacketLedgerFailure::corruptLedger);
    }
    return std::move(*record);
}

} // namespace

std::vector<StoredReceipt> NativeDecisionPacketRuntime::verifiedReceiptRecords(int ledgerFolder) const {
    const std::string name(receiptsFileName);
    if (!files::status(ledgerFolder, name, true)) return {};
    ensureNoSymlink(ledgerFolder, name, false);
    UniqueFd file = files::openForReading(ledgerFolder, name);
    if (!file) {
        if (errno == ELOOP) fail(DecisionPacketLedgerFailure::unsafeFilesystem);
        files::failSystem(errno);
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), DecisionPacketLedgerFailure::unsafeFilesystem);
    const std::string content =
        files::utf8Text(files::readAll(file.get(), maximumReceiptsBytes, DecisionPacketLedgerFailure::corruptLedger));

    std::vector<StoredReceipt> records;
    for (const std::string_view line : unicode::lines(content)) {
        records.push_back(checkedRecord(line, records.empty() ? nullptr : &records.back().record_digest));
    }
    return records;
}

std::string NativeDecisionPacketRuntime::refreshReceiptIndex(int receipts, const FileIdentity& identity) {
    LineFileTail::Change change = LineFileTail::Change::replaced;
    try {
        change = receiptsTail_.compare(receipts, identity);
    } catch (const Error<LineFileTailError>&) {
        // The remembered tail cannot be compared: the file is read again as if replaced.
        noteDroppedError("decision packet: receipts tail comparison");
    }
    if (change == LineFileTail::Change::unchanged) return receiptsTail_.chainDigest();
    std::uint64_t from = 0;
    std::string previous;
    if (change == LineFileTail::Change::grown) {
        from = receiptsTail_.verifiedSize();
        previous = receiptsTail_.chainDigest();
    } else {
        forgetReceiptIndex();
    }
    LineFileTail verified = receiptsTail_;
    receiptsTail_.forget(); // remembered again only once every added line has passed
    try {
        (void)LineFileTail::forEachTextLine(
            receipts, from, identity.size, maximumReceiptsBytes, [&](std::uint64_t, std::string_view line) {
                StoredReceipt record = checkedRecord(line, previous.empty() ? nullptr : &previous);
                previous = record.record_digest;
                receiptsByKey_.try_emplace(record.idempotency_key, std::move(record));
            });
    } catch (const Error<LineFileTailError>& failure) {
        forgetReceiptIndex();
        if (failure.code() == LineFileTailError::notText) files::failSystem(EILSEQ);
        if (failure.code() == LineFileTailError::lineTooLong) fail(DecisionPacketLedgerFailure::corruptLedger);
        files::failSystem(EIO);
    } catch (...) {
        forgetReceiptIndex();
        throw;
    }
    try {
        if (change == LineFileTail::Change::grown) {
            verified.extend(receipts, identity, previous);
        } else {
            verified.remember(receipts, identity, previous);
        }
        receiptsTail_ = std::move(verified);
    } catch (const Error<LineFileTailError>&) {
        // Verified but not remembered: the index serves this export, the next reads the whole file again.
        noteDroppedError("decision packet: remembering the receipts tail");
    }
    return previous;
}

void NativeDecisionPacketRuntime::forgetReceiptIndex() noexcept {
    receiptsTail_.forget();
    receiptsByKey_.clear();
}

std::vector<NativeDecisionPacketExportReceipt> NativeDecisionPacketRuntime::exportReceipts() {
    const std::lock_guard queue(queue_);
    const auto root = openRoot(dataRoot, false);
    if (!root) return {};
    UniqueFd ledger(sys::openat(root->get(), std::string(ledgerFolderName).c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!ledger) {
        if (errno == ENOENT) return {};
        if (errno == ELOOP || errno == ENOTDIR) fail(DecisionPacketLedgerFailure::unsafeFilesystem);
        files::failSystem(errno);
    }
    std::vector<NativeDecisionPacketExportReceipt> receipts;
    for (auto& record : verifiedReceiptRecords(ledger.get()))
        receipts.push_back(std::move(record.receipt));
    return receipts;
}

// Appending ---------------------------------------------------------------------------------------

NativeDecisionPacketExportReceipt
NativeDecisionPacketRuntime::appendExportReceipt(const NativeDecisionPacketRequest& request,
                                                 const std::string& requestDigest, const std::string& packetDigest) {
    const auto root = openRoot(dataRoot, true);
    const UniqueFd ledger = ensureSafeDirectory(root->get(), std::string(ledgerFolderName));

    // Other objects and processes on the same folder wait here; the lock is on a description of
    // its own, so it ends with this call whatever else holds the folder open.
    auto lock = FileLock::lock(UniqueFd(sys::openat(ledger.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!lock) files::failSystem(errno);

    // The receipts file, its lines added since this object last looked verified, and the key
    // looked up in what was verified.
    const std::string receiptsName(receiptsFileName);
    UniqueFd receipts;
    FileIdentity identity;
    std::string lastDigest; // of the last record, empty when there is none
    if (files::status(ledger.get(), receiptsName, true)) {
        ensureNoSymlink(ledger.get(), receiptsName, false);
        receipts = files::openForReading(ledger.get(), receiptsName);
        if (!receipts) {
            if (errno == ELOOP) fail(DecisionPacketLedgerFailure::unsafeFilesystem);
            files::failSystem(errno);
        }
        SecureDirectory::requireSoleOwnedRegularFile(receipts.get(), DecisionPacketLedgerFailure::unsafeFilesystem);
        struct stat st {};
        if (sys::fstat(receipts.get(), &st) != 0) files::failSystem(errno);
        identity = FileIdentity::of(st);
        if (identity.size > maximumReceiptsBytes) fail(DecisionPacketLedgerFailure::corruptLedger);
        lastDigest = refreshReceiptIndex(receipts.get(), identity);
    } else {
        forgetReceiptIndex();
    }
    if (const auto found = receiptsByKey_.find(request.idempotency_key); found != receiptsByKey_.end()) {
        const StoredReceipt& record = found->second;
        if (record.request_digest == requestDigest && record.packet_digest == packetDigest &&
            record.receipt.operation == request.operation) {
            return record.receipt;
        }
        fail(DecisionPacketLedgerFailure::idempotencyConflict);
    }

    // Under the lock, a temporary of this ledger is what a killed writer left; tidying is best effort.
    (void)NativeLeftoverTemporaries::removeLeftovers(ledger.get(), isLedgerTemporary);

    const std::string handle = handleFor(packetDigest);
    const std::string exportName = handle.substr(exportFolderName.size() + 1);
    const UniqueFd exports = ensureSafeDirectory(ledger.get(), std::string(exportFolderName));
    (void)NativeLeftoverTemporaries::removeLeftovers(exports.get(), isLedgerTemporary);
    ensureNoSymlink(exports.get(), exportName, true);
    const std::string document = PlatformJSON::compactSorted(
        {{"schema", exportSchema},
         {"packet_digest", packetDigest},
         {"safe_relative_handle", handle},
         {"claim_boundary", "local export only; no collector push or external effect is proven"}});
    ensureNoSymlink(exports.get(), exportName, true);
    replaceWhole(exports.get(), exportName, document, exportTemporaryPrefix);
    ensureNoSymlink(exports.get(), exportName, false);

    StoredReceipt record;
    record.schema = receiptSchema;
    record.receipt = {receiptIDFor(packetDigest), request.operation, requestDigest, handle, true};
    record.idempotency_key = request.idempotency_key;
    record.correlation_id = request.correlation_id;
    record.request_digest = requestDigest;
    record.packet_digest = packetDigest;
    if (!lastDigest.empty()) record.previous_record_digest = lastDigest;
    record.record_digest = record.computedDigest();

    const std::string line = record.encoded() + "\n";
    ensureNoSymlink(ledger.get(), receiptsName, true);
    if (!receipts) {
        replaceWhole(ledger.get(), receiptsName, line, receiptsTemporaryPrefix);
        ensureNoSymlink(ledger.get(), receiptsName, false);
        receiptsByKey_.try_emplace(record.idempotency_key, record);
        return record.receipt; // the next export verifies the one line
    }
    // One write on an O_APPEND descriptor; a file edited to end without a line feed gets one
    // first, so the record still stands on a line of its own.
    LineFileAppend::Appended appended;
    try {
        appended = LineFileAppend::append(ledger.get(), receiptsName, line, maximumReceiptsBytes);
    } catch (const Error<LineFileAppendError>& failure) {
        forgetReceiptIndex();
        switch (failure.code()) {
        case LineFileAppendError::notRegularFile:
        case LineFileAppendError::notSoleOwned:
        case LineFileAppendError::missing:
            fail(DecisionPacketLedgerFailure::unsafeFilesystem);
        default:
            fail(DecisionPacketLedgerFailure::durabilityFailure);
        }
    }
    ensureNoSymlink(ledger.get(), receiptsName, false);
    // The line joins what was verified as written, when it went to the file that was verified
    // as it stood then; anything else is read again by the next export.
    if (appended.before == identity && LineFileTail::isSingleTextLine(line)) {
        receiptsTail_.appended(appended, line, record.record_digest);
    } else {
        receiptsTail_.forget();
    }
    if (!receiptsTail_.known()) {
        forgetReceiptIndex();
        return record.receipt;
    }
    receiptsByKey_.try_emplace(record.idempotency_key, record);
    return record.receipt;
}

} // namespace tavrix
