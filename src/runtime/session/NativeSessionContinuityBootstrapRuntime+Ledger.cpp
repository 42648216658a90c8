// The decision provenance ledger of the session continuity runtime: appending a receipt,
// closing a session, listing and checking every line, and moving a ledger that does not read aside.
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime+Internal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace tavrix {

using SessionContinuityBootstrapLedgerFailure = NativeSessionContinuityBootstrapError;
using NativeSessionContinuity::isIdentifier;

namespace {

using JSON = nlohmann::json;

// Ledger lines are read straight into the receipt by a pull reader: the listing decodes every
// line of a file that only grows, so no document is built per line. The rules are those of the
// receipt's JSON form (required keys, optional parent, unknown keys ignored, a key at most once,
// the privacy block all false); every departure throws snapshotCorrupt.
namespace line_decoding {

using Kind = StrictJSONReader::Kind;

[[noreturn]] void corrupt() { fail(SessionContinuityBootstrapLedgerFailure::snapshotCorrupt); }

void text(StrictJSONReader& reader, std::string& out) {
    if (reader.peek() != Kind::string) corrupt();
    reader.readString(out);
}

void texts(StrictJSONReader& reader, std::vector<std::string>& out) {
    if (reader.peek() != Kind::array) corrupt();
    reader.beginArray();
    while (reader.nextElement())
        text(reader, out.emplace_back());
}

// Marks `key` met: its index among `members`' names, or `other` for a key the record does not
// know (its value is then to be skipped). A key met twice is refused.
template <std::size_t N>
std::size_t see(StrictJSONReader::Members<N>& members, std::string_view key) {
    const auto met = members.see(key);
    if (met.again) corrupt();
    return met.index;
}

constexpr std::array<std::string_view, 7> privacyKeys{
    "raw_prompt_stored",     "raw_output_stored",       "hidden_reasoning_stored",     "credentials_stored",
    "raw_transcript_stored", "filesystem_paths_stored", "environment_or_secret_stored"};
constexpr std::size_t requiredPrivacyKeys = 4;

void privacy(StrictJSONReader& reader) {
    if (reader.peek() != Kind::object) corrupt();
    reader.beginObject();
    StrictJSONReader::Members members(privacyKeys, requiredPrivacyKeys);
    while (const auto key = reader.nextKey()) {
        const std::size_t index = see(members, *key);
        if (index == members.other) {
            (void)reader.value();
            continue;
        }
        // An optional flag may be null (absent); a flag that is true is refused.
        if (index >= requiredPrivacyKeys && reader.skipNull()) continue;
        if (reader.peek() != Kind::boolean || reader.boolean()) corrupt();
    }
    if (!members.complete()) corrupt();
}

constexpr std::array<std::string_view, 7> summaryKeys{"claim",           "evidence",    "uncertainty", "alternatives",
                                                      "selected_action", "constraints", "outcome"};

void summary(StrictJSONReader& reader, NativeDecisionSummary& out) {
    if (reader.peek() != Kind::object) corrupt();
    reader.beginObject();
    StrictJSONReader::Members members(summaryKeys);
    while (const auto key = reader.nextKey()) {
        switch (see(members, *key)) {
        case 0:
            text(reader, out.claim);
            break;
        case 1:
            texts(reader, out.evidence);
            break;
        case 2:
            text(reader, out.uncertainty);
            break;
        case 3:
            texts(reader, out.alternatives);
            break;
        case 4:
            text(reader, out.selected_action);
            break;
        case 5:
            texts(reader, out.constraints);
            break;
        case 6:
            text(reader, out.outcome);
            break;
        default:
            (void)reader.value();
        }
    }
    if (!members.complete()) corrupt();
}

constexpr std::array<std::string_view, 11> receiptKeys{
    "record_id",     "session_id",       "correlation_id", "event_type",  "source",           "payload_digest",
    "evidence_refs", "decision_summary", "privacy",        "occurred_at", "parent_session_id"};
constexpr std::size_t requiredReceiptKeys = 10;

NativeDecisionProvenanceReceipt receipt(std::string_view line) {
    NativeDecisionProvenanceReceipt out;
    StrictJSONReader reader(line, 8);
    if (reader.peek() != Kind::object) corrupt();
    reader.beginObject();
    StrictJSONReader::Members members(receiptKeys, requiredReceiptKeys);
    std::string scratch;
    while (const auto key = reader.nextKey()) {
        switch (see(members, *key)) {
        case 0:
            text(reader, out.record_id);
            break;
        case 1:
            text(reader, out.session_id);
            break;
        case 2:
            text(reader, out.correlation_id);
            break;
        case 3: {
            text(reader, scratch);
            const auto event = provenanceEvent(scratch);
            if (!event) corrupt();
            out.event_type = *event;
            break;
        }
        case 4:
            text(reader, out.source);
            break;
        case 5:
            text(reader, out.payload_digest);
            break;
        case 6:
            texts(reader, out.evidence_refs);
            break;
        case 7:
            summary(reader, out.decision_summary);
            break;
        case 8:
            privacy(reader);
            break;
        case 9:
            text(reader, out.occurred_at);
            break;
        case 10:
            if (!reader.skipNull()) text(reader, out.parent_session_id.emplace());
            break;
        default:
            (void)reader.value();
        }
    }
    reader.finish();
    if (!members.complete()) corrupt();
    return out;
}

} // namespace line_decoding

} // namespace

bool NativeSessionContinuityBootstrapRuntime::valid(const NativeDecisionProvenanceReceipt& receipt) {
    const auto identifiers = [](const std::vector<std::string>& texts) {
        return std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return isIdentifier(text); });
    };
    const NativeDecisionSummary& summary = receipt.decision_summary;
    return isIdentifier(receipt.record_id) && isIdentifier(receipt.session_id) &&
           isIdentifier(receipt.correlation_id) && isSha256Hex(receipt.payload_digest) &&
           receipt.evidence_refs.size() <= 32 && identifiers(receipt.evidence_refs) &&
           NativeSessionContinuity::hasAtMostCharacters(summary.claim, 280) &&
           NativeSessionContinuity::hasAtMostCharacters(summary.uncertainty, 280) && summary.evidence.size() <= 16 &&
           summary.alternatives.size() <= 8 && summary.constraints.size() <= 16 &&
           isIdentifier(summary.selected_action) && isIdentifier(summary.outcome) && receipt.privacy.allFalse();
}

NativeDecisionProvenanceReceipt
NativeSessionContinuityBootstrapRuntime::append(const std::string& session, const std::optional<std::string>& parent,
                                                const std::string& correlation, NativeProvenanceEvent event,
                                                std::vector<std::string> evidence, NativeDecisionSummary summary,
                                                std::optional<std::chrono::milliseconds> lockWait) const {
    NativeDecisionProvenanceReceipt receipt;
    receipt.record_id = "provenance-" + nextID();
    receipt.session_id = session;
    receipt.parent_session_id = parent;
    receipt.correlation_id = correlation;
    receipt.event_type = event;
    receipt.source = std::string(receiptSource);
    receipt.payload_digest = digest(JSON(summary));
    receipt.evidence_refs = std::move(evidence);
    receipt.decision_summary = std::move(summary);
    receipt.occurred_at = now();
    // The record is settled before the root is touched: a refused one writes nothing at all.
    if (!valid(receipt)) fail(SessionContinuityBootstrapLedgerFailure::invalidReceipt);
    std::string line = PlatformJSON::compactSorted(JSON(receipt));
    if (!unicode::isValidUtf8(line) || unicode::holdsLineBreak(line))
        fail(SessionContinuityBootstrapLedgerFailure::invalidReceipt);
    line.push_back('\n');

    const OpenedRoot root = openEnsuredRoot();
    const WriterLock writing = lockWriters(root, lockWait);
    // The line is added at the end of the existing ledger (one O_APPEND write and a flush; a last
    // line without its break gets one first; a failed write is cut back): a link or a file that
    // is not ours alone is refused, never written through, and a ledger the reader would refuse
    // with the line added is left as it is.
    try {
        (void)LineFileAppend::append(root.fd.get(), std::string(ledgerFileName), line, maximumLedgerBytes);
        return receipt;
    } catch (const Error<LineFileAppendError>& error) {
        switch (error.code()) {
        case LineFileAppendError::missing:
            break; // the first record: published whole below
        case LineFileAppendError::notRegularFile:
        case LineFileAppendError::notSoleOwned:
            fail(SessionContinuityBootstrapLedgerFailure::unsafeFilesystem);
        case LineFileAppendError::tooLarge:
            fail(SessionContinuityBootstrapLedgerFailure::snapshotCorrupt);
        case LineFileAppendError::writeFailed:
            fail(SessionContinuityBootstrapLedgerFailure::durabilityFailure);
        }
    }
    // No ledger yet: it appears with its first line whole, never empty.
    atomicWrite(root, line, ledgerFileName, ledgerTemporaries);
    return receipt;
}

std::optional<std::string> NativeSessionContinuityBootstrapRuntime::moveLedgerAside(std::int64_t epochSeconds) const {
    const auto root = openExistingRoot();
    if (!root) return std::nullopt;
    const std::string ledger(ledgerFileName);
    // Nothing to move creates nothing, not even the lock file.
    struct stat status {};
    const auto present = [&] {
        if (sys::fstatat(root->fd.get(), ledger.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
        if (errno == ENOENT) return false;
        throw Error<NativeSessionContinuityBootstrapError>(SessionContinuityBootstrapLedgerFailure::ledgerMoveFailed,
                                                           ledger, errno);
    };
    if (!present()) return std::nullopt;
    const WriterLock writing = lockWriters(*root);
    if (!present()) return std::nullopt;
    // Never over an earlier moved ledger (two recoveries within one second).
    const std::string moved = ledger + std::string(movedLedgerExtension) + std::to_string(epochSeconds);
    if (!SecureDirectory::renameWithoutReplacing(root->fd.get(), ledger, moved)) {
        throw Error<NativeSessionContinuityBootstrapError>(SessionContinuityBootstrapLedgerFailure::ledgerMoveFailed,
                                                           moved, errno);
    }
    try {
        AtomicFileWriter empty(root->fd.get(), ledgerTemporaries, ledger);
        empty.sync();
        empty.publishNew();
        empty.flushFolder();
    } catch (const Error<AtomicFileWriterError>& error) {
        throw Error<NativeSessionContinuityBootstrapError>(
            SessionContinuityBootstrapLedgerFailure::ledgerReplacementFailed, ledger, error.errorNumber());
    }
    return moved;
}

NativeDecisionProvenanceReceipt NativeSessionContinuityBootstrapRuntime::closeSession(
    const std::string& sessionID, const std::optional<std::string>& parentSessionID, const std::string& correlationID,
    const std::string& outcome, std::optional<std::chrono::milliseconds> lockWait) const {
    if (!isIdentifier(sessionID) || !isIdentifier(correlationID) ||
        (parentSessionID && !isIdentifier(*parentSessionID))) {
        fail(SessionContinuityBootstrapLedgerFailure::invalidReceipt);
    }
    NativeDecisionSummary summary;
    summary.claim = "session_lifecycle_closed";
    summary.uncertainty = "none";
    summary.selected_action = "close";
    summary.constraints = {"structured_observable_summary_only"};
    summary.outcome = outcome;
    return append(sessionID, parentSessionID, correlationID, NativeProvenanceEvent::sessionClosed, {},
                  std::move(summary), lockWait);
}

std::vector<NativeDecisionProvenanceReceipt> NativeSessionContinuityBootstrapRuntime::listReceipts() const {
    const auto root = openExistingRoot();
    if (!root) return {};
    const auto bytes = readStored(*root, ledgerFileName, maximumLedgerBytes);
    if (!bytes) return {};
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!unicode::isValidUtf8(text)) fail(SessionContinuityBootstrapLedgerFailure::snapshotCorrupt);
    std::vector<NativeDecisionProvenanceReceipt> receipts;
    const auto pieces = unicode::lines(text);
    receipts.reserve(pieces.size());
    for (const std::string_view line : pieces) {
        try {
            auto receipt = line_decoding::receipt(line);
            if (!valid(receipt)) fail(SessionContinuityBootstrapLedgerFailure::snapshotCorrupt);
            receipts.push_back(std::move(receipt));
        } catch (const Error<StrictJSONReaderError>&) {
            fail(SessionContinuityBootstrapLedgerFailure::snapshotCorrupt);
        }
    }
    return receipts;
}

} // namespace tavrix
