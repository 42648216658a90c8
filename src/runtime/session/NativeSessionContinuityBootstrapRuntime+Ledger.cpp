// The decision provenance ledger of the session continuity runtime: appending a receipt,
// closing a session, listing and checking every line.
#include "session/NativeSessionContinuityBootstrapRuntime+Internal.hpp"

#include "files/NativeUpdateDirectorySecurity.hpp"
#include "foundation/Sha256.hpp"
#include "foundation/Unicode.hpp"
#include "json/JSONDecoding.hpp"
#include "json/PlatformJSON.hpp"
#include "json/StrictJSONReader.hpp"

#include <algorithm>

namespace tavrix {

namespace Security = NativeUpdateDirectorySecurity;
using Failure = NativeSessionContinuityBootstrapError;
using JSON = nlohmann::json;
using NativeSessionContinuity::isIdentifier;

namespace {

// The length in bytes of the line break starting at `p` (LF, CR, CRLF, VT, FF, U+0085, U+2028,
// U+2029 in UTF-8), or 0. The text is valid UTF-8, so these byte runs are never part of another
// character.
std::size_t lineBreakLength(const char* p, const char* end) noexcept {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    if (c == '\r') return (p + 1 < end && p[1] == '\n') ? 2 : 1;
    if (c == 0xC2 && p + 1 < end && static_cast<unsigned char>(p[1]) == 0x85) return 2;
    if (c == 0xE2 && p + 2 < end && static_cast<unsigned char>(p[1]) == 0x80 &&
        (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9)) {
        return 3;
    }
    return 0;
}

// True when an encoded record holds a break the listing would split at. The writer escapes the
// control characters, so only U+0085, U+2028 and U+2029 can appear, from a text of the record.
bool holdsLineBreak(std::string_view encoded) noexcept {
    const char* const end = encoded.data() + encoded.size();
    for (const char* p = encoded.data(); p < end; ++p) {
        if (lineBreakLength(p, end) != 0) return true;
    }
    return false;
}

// The non-empty pieces of the text between line breaks, in order.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> pieces;
    const char* const end = text.data() + text.size();
    const char* start = text.data();
    for (const char* p = start; p < end;) {
        const std::size_t length = lineBreakLength(p, end);
        if (length == 0) {
            ++p;
            continue;
        }
        if (p > start) pieces.emplace_back(start, static_cast<std::size_t>(p - start));
        p += length;
        start = p;
    }
    if (end > start) pieces.emplace_back(start, static_cast<std::size_t>(end - start));
    return pieces;
}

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

NativeDecisionProvenanceReceipt NativeSessionContinuityBootstrapRuntime::append(
    const std::string& session, const std::optional<std::string>& parent, const std::string& correlation,
    NativeProvenanceEvent event, std::vector<std::string> evidence, NativeDecisionSummary summary) const {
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
    if (!valid(receipt)) fail(Failure::invalidReceipt);
    std::string line = PlatformJSON::compactSorted(JSON(receipt));
    if (!unicode::isValidUtf8(line) || holdsLineBreak(line)) fail(Failure::invalidReceipt);
    line.push_back('\n');

    const OpenedRoot root = openEnsuredRoot();
    // The ledger is checked as a listing checks it before a byte of it is used: a link or a
    // file that is not ours alone is refused, never read through and replaced by a copy.
    const std::string existing = readStored(root, ledgerFileName, maximumLedgerBytes).value_or(std::string());
    if (!unicode::isValidUtf8(existing)) fail(Failure::snapshotCorrupt);
    const ByteView pieces[] = {asBytes(existing), asBytes(line)};
    const std::string temporary = std::string(ledgerTemporaryPrefix) + "-" + nextID() + ".tmp";
    Security::atomicReplace(std::span<const ByteView>(pieces), std::string(ledgerFileName), temporary, root.fd.get(),
                            Failure::unsafeFilesystem, Failure::durabilityFailure, {});
    return receipt;
}

NativeDecisionProvenanceReceipt NativeSessionContinuityBootstrapRuntime::closeSession(
    const std::string& sessionID, const std::optional<std::string>& parentSessionID, const std::string& correlationID,
    const std::string& outcome) const {
    if (!isIdentifier(sessionID) || !isIdentifier(correlationID) ||
        (parentSessionID && !isIdentifier(*parentSessionID))) {
        fail(Failure::invalidReceipt);
    }
    NativeDecisionSummary summary;
    summary.claim = "session_lifecycle_closed";
    summary.uncertainty = "none";
    summary.selected_action = "close";
    summary.constraints = {"structured_observable_summary_only"};
    summary.outcome = outcome;
    return append(sessionID, parentSessionID, correlationID, NativeProvenanceEvent::sessionClosed, {},
                  std::move(summary));
}

std::vector<NativeDecisionProvenanceReceipt> NativeSessionContinuityBootstrapRuntime::listReceipts() const {
    const auto root = openExistingRoot();
    if (!root) return {};
    const auto text = readStored(*root, ledgerFileName, maximumLedgerBytes);
    if (!text) return {};
    if (!unicode::isValidUtf8(*text)) fail(Failure::snapshotCorrupt);
    std::vector<NativeDecisionProvenanceReceipt> receipts;
    for (const std::string_view line : lines(*text)) {
        try {
            auto receipt = session_detail::parseStrict(line).get<NativeDecisionProvenanceReceipt>();
            if (!valid(receipt)) fail(Failure::snapshotCorrupt);
            receipts.push_back(std::move(receipt));
        } catch (const Error<JSONDecodingError>&) {
            fail(Failure::snapshotCorrupt);
        } catch (const Error<StrictJSONReaderError>&) {
            fail(Failure::snapshotCorrupt);
        }
    }
    return receipts;
}

} // namespace tavrix
