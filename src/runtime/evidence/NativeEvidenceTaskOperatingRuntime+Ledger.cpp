// The evidence ledger of the evidence and task operating runtime: reading and checking the
// whole chain, appending one record, and the durable whole-file write the state shares.
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime+Internal.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tavrix {

using EvidenceTaskOperatingLedgerFailure = NativeEvidenceTaskOperatingError;
using ReadFailure = NativeEvidenceFileReadError;
using LedgerRead = NativeEvidenceTaskOperatingRuntime::LedgerRead;

namespace {

// A line is decoded straight into the record by a pull reader: every request decodes every
// line, so no document is built per line. Read keys must be strings (previous_record_digest
// may be null); other keys are skipped; a key met twice, or anything else off the form, makes
// the line invalid (nothing is returned).
namespace line_decoding {

using Kind = StrictJSONReader::Kind;

struct Invalid {};

void evidenceTaskOperatingLedgerText(StrictJSONReader& reader, std::string& out) {
    if (reader.peek() != Kind::string) throw Invalid{};
    reader.readString(out);
}

constexpr std::array<std::string_view, 10> keys{"record_id",     "correlation_id",        "subject", "event_type",
                                                "state",         "occurred_at",           "source",  "payload_digest",
                                                "record_digest", "previous_record_digest"};
constexpr std::size_t requiredKeys = 9;
constexpr std::array<std::string_view, 2> subjectKeys{"kind", "id"};

using Members = StrictJSONReader::Members<keys.size()>;

// Marks `key` met: its index among `members`' names, or `other` for a key read over. A key met
// twice makes the line invalid.
template <std::size_t N>
std::size_t evidenceTaskOperatingLedgerSee(StrictJSONReader::Members<N>& members, std::string_view key) {
    const auto met = members.see(key);
    if (met.again) throw Invalid{};
    return met.index;
}

void subject(StrictJSONReader& reader, NativeEvidenceSubject& out) {
    if (reader.peek() != Kind::object) throw Invalid{};
    reader.beginObject();
    StrictJSONReader::Members members(subjectKeys);
    while (const auto key = reader.nextKey()) {
        switch (evidenceTaskOperatingLedgerSee(members, *key)) {
        case 0:
            evidenceTaskOperatingLedgerText(reader, out.kind);
            break;
        case 1:
            evidenceTaskOperatingLedgerText(reader, out.id);
            break;
        default:
            (void)reader.value();
        }
    }
    if (!members.complete()) throw Invalid{};
}

std::optional<NativeEvidenceRecord> record(std::string_view line) {
    NativeEvidenceRecord out;
    try {
        StrictJSONReader reader(line, 64);
        if (reader.peek() != Kind::object) return std::nullopt;
        reader.beginObject();
        Members members(keys, requiredKeys);
        while (const auto key = reader.nextKey()) {
            switch (evidenceTaskOperatingLedgerSee(members, *key)) {
            case 0:
                evidenceTaskOperatingLedgerText(reader, out.record_id);
                break;
            case 1:
                evidenceTaskOperatingLedgerText(reader, out.correlation_id);
                break;
            case 2:
                subject(reader, out.subject);
                break;
            case 3:
                evidenceTaskOperatingLedgerText(reader, out.event_type);
                break;
            case 4:
                evidenceTaskOperatingLedgerText(reader, out.state);
                break;
            case 5:
                evidenceTaskOperatingLedgerText(reader, out.occurred_at);
                break;
            case 6:
                evidenceTaskOperatingLedgerText(reader, out.source);
                break;
            case 7:
                evidenceTaskOperatingLedgerText(reader, out.payload_digest);
                break;
            case 8:
                evidenceTaskOperatingLedgerText(reader, out.record_digest);
                break;
            case 9:
                if (!reader.skipNull()) evidenceTaskOperatingLedgerText(reader, out.previous_record_digest.emplace());
                break;
            default:
                (void)reader.value();
            }
        }
        reader.finish();
        if (!members.complete()) return std::nullopt;
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const Error<StrictJSONReaderError>&) {
        return std::nullopt;
    }
    return out;
}

} // namespace line_decoding

bool isKind(std::string_view kind) {
    return kind == "agent" || kind == "skill" || kind == "tool" || kind == "task" || kind == "operating";
}

// `length` bytes from `offset` on, as text; the file must still hold them.
std::string readRange(int file, off_t offset, std::size_t length) {
    std::string text(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = sys::pread(file, text.data() + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(ReadFailure::readFailed);
        done += static_cast<std::size_t>(n);
    }
    return text;
}

} // namespace

void evidence_detail::failAppend(const Error<LineFileAppendError>& failure) {
    switch (failure.code()) {
    case LineFileAppendError::missing:
    case LineFileAppendError::notRegularFile:
    case LineFileAppendError::notSoleOwned:
        fail(EvidenceTaskOperatingLedgerFailure::unsafeFilesystem);
    case LineFileAppendError::tooLarge:
        fail(ReadFailure::tooLarge);
    case LineFileAppendError::writeFailed:
        break;
    }
    fail(EvidenceTaskOperatingLedgerFailure::durabilityFailure);
}

std::optional<UniqueFd> evidence_detail::openStoredFile(int root, std::string_view name) {
    struct stat st {};
    if (sys::fstatat(root, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(EvidenceTaskOperatingLedgerFailure::unsafeFilesystem);
    }
    if (!S_ISREG(st.st_mode)) fail(EvidenceTaskOperatingLedgerFailure::unsafeFilesystem);
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(name), root,
                                                        EvidenceTaskOperatingLedgerFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt; // removed between the two looks: nothing stored
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), EvidenceTaskOperatingLedgerFailure::unsafeFilesystem);
    return file;
}

struct stat evidence_detail::statusOf(int file) {
    struct stat st {};
    if (sys::fstat(file, &st) != 0) fail(ReadFailure::readFailed);
    return st;
}

bool NativeEvidenceTaskOperatingRuntime::validRecord(const NativeEvidenceRecord& record) {
    using namespace evidence_detail;
    return isEvidenceHandle(record.record_id) && isIdentifier(record.correlation_id) && isKind(record.subject.kind) &&
           isIdentifier(record.subject.id) && isIdentifier(record.event_type) && hasCharacters(record.state, 1, 64) &&
           NativeEvidence::isSourceLabel(record.source) && isSha256Hex(record.payload_digest) &&
           isSha256Hex(record.record_digest);
}

LedgerRead NativeEvidenceTaskOperatingRuntime::checkLedger(std::string_view text) {
    LedgerRead read{"verified", {}, std::nullopt};
    continueCheck(text, read);
    return read;
}

void NativeEvidenceTaskOperatingRuntime::continueCheck(std::string_view text, LedgerRead& read) {
    bool intact = true;
    unicode::forEachLine(text, [&](std::string_view line) {
        auto record = line_decoding::record(line);
        const std::string* expected = read.records.empty() ? nullptr : &read.records.back().record_digest;
        intact = record && validRecord(*record) &&
                 (record->previous_record_digest ? expected && *expected == *record->previous_record_digest
                                                 : expected == nullptr) &&
                 sha256Hex(encodeEvidenceDigestInput(*record)) == record->record_digest;
        if (intact) read.records.push_back(std::move(*record));
        return intact;
    });
    if (!intact) {
        read.integrity = "corrupt";
        read.reason = "ledger_chain_invalid";
    }
}

void NativeEvidenceTaskOperatingRuntime::withCheckedLedger(const OpenedRoot& root,
                                                           const std::function<void(const LedgerRead&)>& use) const {
    using namespace evidence_detail;
    LedgerCache& cache = *ledgerCache_;
    const std::lock_guard guard(cache.mutex);
    const auto file = openStoredFile(root.fd.get(), ledgerFileName);
    if (!file) {
        cache.tail.forget();
        use(LedgerRead{"missing", {}, "ledger_missing"});
        return;
    }
    const FileIdentity found = FileIdentity::of(statusOf(file->get()));
    LineFileTail::Change change = LineFileTail::Change::replaced;
    try {
        change = cache.tail.compare(file->get(), found);
    } catch (const Error<LineFileTailError>&) {
        // The kept bytes cannot be compared: the file is read whole, as if replaced.
        noteDroppedError("evidence ledger tail");
    }
    if (change == LineFileTail::Change::unchanged) {
        use(cache.read);
        return;
    }
    if (static_cast<std::uint64_t>(found.size) > maximumLedgerBytes) fail(ReadFailure::tooLarge);
    // Grown past the verified prefix, which ended a line and still reads the same: only what
    // follows is read and checked, chained on from the last verified record. Anything else
    // (also the same size with new time stamps, an edit in place) is read whole.
    const bool grown = change == LineFileTail::Change::grown;
    const off_t from = grown ? static_cast<off_t>(cache.tail.verifiedSize()) : 0;
    LedgerRead read = grown ? std::move(cache.read) : LedgerRead{"verified", {}, std::nullopt};
    LineFileTail verified = grown ? cache.tail : LineFileTail{};
    cache.tail.forget();
    const std::string text = readRange(file->get(), from, static_cast<std::size_t>(found.size - from));
    if (!unicode::isValidUtf8(text)) fail(ReadFailure::notUTF8);
    continueCheck(text, read);
    if (read.integrity == "verified") {
        // Kept only when the file did not move while it was read (outside writers hold no lock).
        try {
            verified.extend(file->get(), found, std::string());
        } catch (const Error<LineFileTailError>&) {
            verified.forget();
            noteDroppedError("evidence ledger tail");
        }
        if (verified.known()) {
            cache.tail = std::move(verified);
            cache.read = std::move(read);
            use(cache.read);
            return;
        }
    }
    use(read);
}

LedgerRead NativeEvidenceTaskOperatingRuntime::readLedger(const OpenedRoot& root) const {
    LedgerRead out;
    withCheckedLedger(root, [&](const LedgerRead& read) { out = read; });
    return out;
}

NativeEvidenceTaskOperatingRuntime::LedgerSummary
NativeEvidenceTaskOperatingRuntime::readLedgerSummary(const OpenedRoot& root) const {
    LedgerSummary out;
    withCheckedLedger(root, [&](const LedgerRead& read) {
        out.integrity = read.integrity;
        out.count = read.validCount();
        out.reason = read.reason;
        if (!read.records.empty()) out.last = read.records.back();
    });
    return out;
}

// The first record creates the file whole. Later ones are added at its end by the shared line
// append (after a line feed when the last line lost its own; a failed write or flush is cut
// back to the old length). The bytes are those of a whole rewrite (the old content followed by
// the new line) without copying the old content.
void NativeEvidenceTaskOperatingRuntime::appendLedger(const OpenedRoot& root,
                                                      const NativeEvidenceRecord& record) const {
    using namespace evidence_detail;
    LedgerCache& cache = *ledgerCache_;
    const std::lock_guard guard(cache.mutex);
    const std::string name(ledgerFileName);
    std::string line = encodeEvidenceLine(record);
    line.push_back('\n');
    const auto file = openStoredFile(root.fd.get(), ledgerFileName);
    if (!file) {
        cache.tail.forget();
        atomicWrite(root, line, ledgerFileName, ledgerTemporaries);
        return;
    }
    const FileIdentity before = FileIdentity::of(statusOf(file->get()));
    if (static_cast<std::uint64_t>(before.size) + line.size() + 1 > maximumLedgerBytes) fail(ReadFailure::tooLarge);
    const bool cached = cache.tail.known() && cache.tail.identity() == before;
    LineFileTail kept = cache.tail;
    cache.tail.forget();
    LineFileAppend::Appended appended;
    try {
        appended = LineFileAppend::append(root.fd.get(), name, line, maximumLedgerBytes);
    } catch (const Error<LineFileAppendError>& failure) {
        evidence_detail::failAppend(failure);
    }
    if (!cached || !LineFileTail::isSingleTextLine(line)) return;
    // Kept only when the line went to the file that was checked, as it stood then, and nothing
    // moved it since.
    const auto after = FileIdentity::ofDescriptor(file->get());
    if (!after || !(*after == appended.after)) return;
    kept.appended(appended, line, std::string());
    if (kept.known()) {
        cache.read.records.push_back(record);
        cache.tail = std::move(kept);
    }
}

void NativeEvidenceTaskOperatingRuntime::atomicWrite(const OpenedRoot& root, std::string_view bytes,
                                                     std::string_view target,
                                                     const TemporaryPrefix& temporaries) const {
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(target), temporaries, uuids_(), root.fd.get(),
                                   EvidenceTaskOperatingLedgerFailure::unsafeFilesystem,
                                   EvidenceTaskOperatingLedgerFailure::durabilityFailure);
}

} // namespace tavrix
