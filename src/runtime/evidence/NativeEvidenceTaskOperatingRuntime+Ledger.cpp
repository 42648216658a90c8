// The evidence ledger of the evidence and task operating runtime: reading and checking the
// whole chain, appending one record, and the durable whole-file write the state shares.
#include "evidence/NativeEvidenceTaskOperatingRuntime+Internal.hpp"

#include "files/NativeUpdateDirectorySecurity.hpp"
#include "foundation/Sha256.hpp"
#include "foundation/Sys.hpp"
#include "foundation/Unicode.hpp"
#include "json/StrictJSONReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tavrix {

namespace Security = NativeUpdateDirectorySecurity;
using Failure = NativeEvidenceTaskOperatingError;
using ReadFailure = NativeEvidenceFileReadError;
using LedgerRead = NativeEvidenceTaskOperatingRuntime::LedgerRead;
using namespace evidence_detail;

namespace {

// A line is decoded straight into the record by a pull reader: every request decodes every
// line, so no document is built per line. Read keys must be strings (previous_record_digest
// may be null); other keys are skipped; a key met twice, or anything else off the form, makes
// the line invalid (nothing is returned).
namespace line_decoding {

using Kind = StrictJSONReader::Kind;

struct Invalid {};

void text(StrictJSONReader& reader, std::string& out) {
    if (reader.peek() != Kind::string) throw Invalid{};
    reader.readString(out);
}

constexpr std::array<std::string_view, 10> keys{"record_id",   "correlation_id", "subject",
                                                "event_type",  "state",          "occurred_at",
                                                "source",      "payload_digest", "record_digest",
                                                "previous_record_digest"};
constexpr unsigned requiredBits = (1U << 9) - 1;

unsigned keyBit(std::string_view key) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return 1U << i;
    }
    return 0;
}

void see(unsigned& seen, unsigned bit) {
    if ((seen & bit) != 0) throw Invalid{};
    seen |= bit;
}

void skipUnknown(StrictJSONReader& reader, std::string_view key, std::vector<std::string>& unknown) {
    if (std::find(unknown.begin(), unknown.end(), key) != unknown.end()) throw Invalid{};
    unknown.emplace_back(key);
    (void)reader.value();
}

void subject(StrictJSONReader& reader, NativeEvidenceSubject& out) {
    if (reader.peek() != Kind::object) throw Invalid{};
    reader.beginObject();
    unsigned seen = 0;
    std::vector<std::string> unknown;
    while (const auto key = reader.nextKey()) {
        if (*key == "kind") {
            see(seen, 1);
            text(reader, out.kind);
        } else if (*key == "id") {
            see(seen, 2);
            text(reader, out.id);
        } else {
            skipUnknown(reader, *key, unknown);
        }
    }
    if (seen != 3) throw Invalid{};
}

std::optional<NativeEvidenceRecord> record(std::string_view line) {
    NativeEvidenceRecord out;
    try {
        StrictJSONReader reader(line, 64);
        if (reader.peek() != Kind::object) return std::nullopt;
        reader.beginObject();
        unsigned seen = 0;
        std::vector<std::string> unknown;
        while (const auto key = reader.nextKey()) {
            const unsigned bit = keyBit(*key);
            if (bit == 0) {
                skipUnknown(reader, *key, unknown);
                continue;
            }
            see(seen, bit);
            switch (bit) {
            case 1U << 0: text(reader, out.record_id); break;
            case 1U << 1: text(reader, out.correlation_id); break;
            case 1U << 2: subject(reader, out.subject); break;
            case 1U << 3: text(reader, out.event_type); break;
            case 1U << 4: text(reader, out.state); break;
            case 1U << 5: text(reader, out.occurred_at); break;
            case 1U << 6: text(reader, out.source); break;
            case 1U << 7: text(reader, out.payload_digest); break;
            case 1U << 8: text(reader, out.record_digest); break;
            default:
                if (!reader.skipNull()) text(reader, out.previous_record_digest.emplace());
            }
        }
        reader.finish();
        if ((seen & requiredBits) != requiredBits) return std::nullopt;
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

// The ledger file's bytes as text, or nothing when there is no ledger.
std::optional<std::string> readLedgerText(int root, std::string_view name, std::size_t maximumBytes) {
    struct stat st {};
    if (sys::fstatat(root, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(Failure::unsafeFilesystem);
    }
    if (!S_ISREG(st.st_mode)) fail(Failure::unsafeFilesystem);
    UniqueFd file;
    try {
        file = Security::openExistingRegularLeaf(std::string(name), root, Failure::unsafeFilesystem);
    } catch (const Error<NativeUpdateDirectorySecurityError>&) {
        return std::nullopt; // removed between the two looks: nothing stored
    }
    Security::requireSoleOwnedRegularFile(file.get(), Failure::unsafeFilesystem);
    const Bytes bytes = Security::readBounded(file.get(), maximumBytes, ReadFailure::tooLarge, ReadFailure::readFailed);
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!unicode::isValidUtf8(text)) fail(ReadFailure::notUTF8);
    return text;
}

} // namespace

bool NativeEvidenceTaskOperatingRuntime::validRecord(const NativeEvidenceRecord& record) {
    return isEvidenceHandle(record.record_id) && isIdentifier(record.correlation_id) && isKind(record.subject.kind) &&
           isIdentifier(record.subject.id) && isIdentifier(record.event_type) && hasCharacters(record.state, 1, 64) &&
           NativeEvidence::isSourceLabel(record.source) && isSha256Hex(record.payload_digest) &&
           isSha256Hex(record.record_digest);
}

LedgerRead NativeEvidenceTaskOperatingRuntime::checkLedger(std::string_view text) {
    LedgerRead read{"verified", {}, std::nullopt};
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
    return read;
}

LedgerRead NativeEvidenceTaskOperatingRuntime::readLedger(const OpenedRoot& root) const {
    const auto text = readLedgerText(root.fd.get(), ledgerFileName, maximumLedgerBytes);
    if (!text) return LedgerRead{"missing", {}, "ledger_missing"};
    return checkLedger(*text);
}

void NativeEvidenceTaskOperatingRuntime::appendLedger(const OpenedRoot& root,
                                                      const NativeEvidenceRecord& record) const {
    std::string content = readLedgerText(root.fd.get(), ledgerFileName, maximumLedgerBytes).value_or(std::string());
    // A last line that lost its line break (a crash, a hand edit) is ended first: the old
    // record is kept as it was, and the new one starts a line of its own.
    if (!content.empty() && content.back() != '\n') content.push_back('\n');
    content += encodeEvidenceLine(record);
    content.push_back('\n');
    atomicWrite(root, content, ledgerFileName, ledgerTemporaryPrefix);
}

void NativeEvidenceTaskOperatingRuntime::atomicWrite(const OpenedRoot& root, std::string_view bytes,
                                                     std::string_view target, std::string_view prefix) const {
    const std::string temporary = std::string(prefix) + "-" + uuids_().uppercaseString() + ".tmp";
    Security::atomicReplace(asBytes(bytes), std::string(target), temporary, root.fd.get(), Failure::unsafeFilesystem,
                            Failure::durabilityFailure);
}

} // namespace tavrix
