// The decision ledger: its file form, the lock around each decide and feedback, replay and the
// durable append.

#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/rpd/NativeRPDLLMRuntime.hpp"
#include "runtime/rpd/NativeRPDLedgerScanner.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <type_traits>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
namespace D = JSONDecoding;
namespace Scanner = NativeRPDLedgerScanner;

constexpr auto rpdLLMLedgerUnsafe = NativeRPDLLMError::unsafeFilesystem;
constexpr auto durability = NativeRPDLLMError::durabilityFailure;

// True when something exists at `name`, links followed (a dangling link exists not).
bool existsFollowingLinks(int root, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(root, name.c_str(), &st, 0) == 0) return true;
    if (errno != ENOENT) fail(rpdLLMLedgerUnsafe);
    return false;
}

FileLock acquireLock(int root) {
    const std::string name(NativeRPDLLMRuntime::lockFileName);
    if (existsFollowingLinks(root, name)) SecureDirectory::requireAbsentOrRegularLeaf(name, root, rpdLLMLedgerUnsafe);
    return LockFile::acquire(
        root, name, FileLock::Mode::exclusive, LockFile::Wait::unbounded(), [](LockFile::Refusal refusal, int) {
            fail(refusal == LockFile::Refusal::unsafe ? rpdLLMLedgerUnsafe : NativeRPDLLMError::lockFailure);
        });
}

// Room kept behind the ledger's bytes for the entries later calls append (a first-time request
// appends two, of about a kilobyte together): each growth of the buffer copies the whole ledger.
constexpr std::size_t appendRoom = 64 * 1024;

bool isJSONBlank(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

} // namespace

JSON NativeRPDLLMRuntime::encodeEntry(const Entry& entry) {
    JSON value{{"operation", entry.operation}, {"key", entry.key}, {"digest", entry.digest}};
    if (entry.decision) value["decision"] = *entry.decision;
    if (entry.pattern) value["pattern"] = *entry.pattern;
    if (entry.response) value["response"] = *entry.response;
    return value;
}

namespace {

NativeRPDLLMRuntime::Entry decodeEntry(const JSON& element) {
    const JSON& object = D::object(element);
    NativeRPDLLMRuntime::Entry entry;
    entry.operation = D::requiredString(object, "operation");
    entry.key = D::requiredString(object, "key");
    entry.digest = D::requiredString(object, "digest");
    entry.decision = D::optionalString(object, "decision");
    entry.pattern = D::optionalString(object, "pattern");
    if (const JSON* response = D::optional(object, "response")) entry.response = response->get<NativeRPDLLMResponse>();
    return entry;
}

// The ledger read one entry at a time by the general reader: each entry's text parsed, decoded
// and dropped before the next, so no document of the whole ledger is ever built. Each entry's end
// is recorded as an offset in `text` plus `offset`. False when the text or an entry is faulty in
// any way; the whole-document reading then gives the error.
bool decodedByGeneralReader(std::string_view text, std::size_t offset, std::vector<NativeRPDLLMRuntime::Entry>& entries,
                            std::vector<std::size_t>& ends) {
    static_assert(std::is_nothrow_move_constructible_v<NativeRPDLLMRuntime::Entry>);
    try {
        return OutsideJSON::forEachElement(text, [&](std::string_view value) {
            const JSON element = OutsideJSON::parse(value, PlatformJSON::maximumDepth - 1);
            if (element.is_discarded()) return false;
            entries.push_back(decodeEntry(element));
            ends.push_back(offset + static_cast<std::size_t>(value.data() - text.data()) + value.size());
            return true;
        });
    } catch (const Error<JSONDecodingError>&) {
        noteDroppedError("RPD ledger: an entry that does not decode");
    } catch (const JSON::exception&) {
        noteDroppedError("RPD ledger: an entry that does not decode");
    }
    return false;
}

// As decodedByGeneralReader, but the entries in the plain form this system writes are read
// directly; from the first entry that is not (see NativeRPDLedgerScanner), the rest of the array
// goes to the general reader.
bool decodedEntryByEntry(std::string_view text, std::size_t offset, std::vector<NativeRPDLLMRuntime::Entry>& entries,
                         std::vector<std::size_t>& ends) {
    std::size_t at = Scanner::skipBlanks(text, 0);
    if (at == text.size() || text[at] != '[') return false;
    at = Scanner::skipBlanks(text, at + 1);
    if (at < text.size() && text[at] == ']') return Scanner::skipBlanks(text, at + 1) == text.size();
    const std::size_t first = entries.size();
    const std::size_t began = at;
    // Each entry is read in its place: an entry is large, and every growth of the array moves
    // all before it. Once a few are read, the array is sized for as many more as their average
    // size says the rest holds, with room for the entries the call appends.
    constexpr std::size_t sample = 64, room = 64;
    const auto reserve = [&](std::size_t count) {
        if (entries.capacity() < count) entries.reserve(std::max(count, 2 * first));
        if (ends.capacity() < count) ends.reserve(std::max(count, 2 * first));
    };
    reserve(first + sample + room);
    while (true) {
        const std::size_t start = at;
        if (entries.size() == first + sample) {
            const std::size_t average = std::max<std::size_t>((start - began) / sample, 1);
            const std::size_t rest = (text.size() - start) / average;
            reserve(entries.size() + rest + rest / 8 + room);
        }
        if (!Scanner::entry(text, at, entries.emplace_back())) {
            entries.pop_back();
            if (entries.size() == first) return decodedByGeneralReader(text, offset, entries, ends);
            // The rest read as an array of its own: "[" in place of the comma, offsets kept.
            std::string rest;
            rest.reserve(text.size() - start + 1);
            rest += '[';
            rest.append(text.substr(start));
            return decodedByGeneralReader(rest, offset + start - 1, entries, ends);
        }
        ends.push_back(offset + at);
        at = Scanner::skipBlanks(text, at);
        if (at < text.size() && text[at] == ',') {
            at = Scanner::skipBlanks(text, at + 1);
            if (at == text.size() || text[at] == ']') return false; // a comma before the end
            continue;
        }
        return at < text.size() && text[at] == ']' && Scanner::skipBlanks(text, at + 1) == text.size();
    }
}

std::vector<NativeRPDLLMRuntime::Entry> decodedWhole(std::string_view text) {
    const JSON document = OutsideJSON::parse(text, PlatformJSON::maximumDepth);
    if (document.is_discarded()) D::corrupted("", "The ledger is not JSON");
    if (!document.is_array()) D::corrupted("", "Expected an array");
    std::vector<NativeRPDLLMRuntime::Entry> entries;
    entries.reserve(document.size());
    for (const JSON& element : document)
        entries.push_back(decodeEntry(element));
    return entries;
}

// How many bytes `a` and `b` share from the start; whole blocks compared by memcmp first.
std::size_t sharedPrefix(std::string_view a, ByteView b) {
    constexpr std::size_t block = 4096;
    const std::size_t length = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at + block <= length && std::memcmp(a.data() + at, b.data() + at, block) == 0)
        at += block;
    while (at < length && static_cast<std::uint8_t>(a[at]) == b[at])
        ++at;
    return at;
}

// Takes over from `previous` the entries whose text, and everything before it, `text` holds
// unchanged, and decodes the rest of the array after them. False when no entry can be taken
// over or the rest does not read; the caller then reads the whole text.
bool decodedAfterKnownEntries(std::string_view text, NativeRPDLLMRuntime::DecodedLedger& previous) {
    if (previous.ends.size() != previous.entries.size()) return false;
    const std::size_t shared = sharedPrefix(text, previous.bytes);
    // Entry k's text ends at ends[k] and reads the same wherever the array goes on after it.
    const auto kept = static_cast<std::size_t>(std::upper_bound(previous.ends.begin(), previous.ends.end(), shared) -
                                               previous.ends.begin());
    if (kept == 0) return false;
    previous.entries.resize(kept);
    previous.ends.resize(kept);
    const std::size_t at = Scanner::skipBlanks(text, previous.ends.back());
    if (at == text.size()) return false;
    if (text[at] == ']') return Scanner::skipBlanks(text, at + 1) == text.size();
    if (text[at] != ',') return false;
    // The rest read as an array of its own: "[" in place of the comma, so offsets stay those of `text`.
    const std::size_t next = Scanner::skipBlanks(text, at + 1);
    if (next == text.size() || text[next] == ']') return false;
    std::string rest;
    rest.reserve(text.size() - at);
    rest += '[';
    rest.append(text.substr(at + 1));
    return decodedEntryByEntry(rest, at, previous.entries, previous.ends);
}

} // namespace

std::vector<NativeRPDLLMRuntime::Entry> NativeRPDLLMRuntime::decodeLedger(ByteView bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<Entry> entries;
    std::vector<std::size_t> ends;
    if (decodedEntryByEntry(text, 0, entries, ends)) return entries;
    return decodedWhole(text);
}

NativeRPDLLMRuntime::DecodedLedger NativeRPDLLMRuntime::decodeLedger(Bytes bytes, DecodedLedger previous) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    DecodedLedger decoded;
    if (decodedAfterKnownEntries(text, previous)) {
        decoded.entries = std::move(previous.entries);
        decoded.ends = std::move(previous.ends);
    } else if (!decodedEntryByEntry(text, 0, decoded.entries, decoded.ends)) {
        decoded.entries = decodedWhole(text);
        decoded.ends.clear(); // offsets unknown: nothing is taken over next time
    }
    decoded.bytes = std::move(bytes);
    return decoded;
}

NativeRPDLLMResponse NativeRPDLLMRuntime::withLedger(const std::function<NativeRPDLLMResponse(Ledger&)>& body) const {
    const UniqueFd root = SecureDirectory::openRoot(dataRoot_, true, 0700, rpdLLMLedgerUnsafe);
    const FileLock lock = acquireLock(root.get());
    // Every writer holds the lock while its temporary exists: whatever matches now was left by a
    // writer that was killed. Tidying is best effort.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(root.get(),
                                                                  TemporaryPrefix{temporaryPrefix, temporarySuffix});
    Ledger ledger(root.get());
    const std::string name(ledgerFileName);
    if (existsFollowingLinks(root.get(), name)) {
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf(name, root.get(), rpdLLMLedgerUnsafe);
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), rpdLLMLedgerUnsafe);
        const std::optional<FileIdentity> mark = FileIdentity::ofDescriptor(file.get());
        if (!mark) fail(durability);
        DecodedLedger previous;
        std::optional<FileIdentity> previousMark;
        {
            const std::lock_guard guard(ledgerMemory_->mutex);
            previous = std::move(ledgerMemory_->last);
            previousMark = ledgerMemory_->mark;
            ledgerMemory_->last = {};
            ledgerMemory_->mark.reset();
        }
        if (previousMark && *previousMark == *mark && previous.bytes.size() == static_cast<std::size_t>(mark->size)) {
            // The very file last read or written: neither read nor compared again.
            ledger.bytes_ = std::move(previous.bytes);
            ledger.entries_ = std::move(previous.entries);
            ledger.ends_ = std::move(previous.ends);
        } else {
            Bytes bytes =
                SecureDirectory::readBounded(file.get(), maximumLedgerBytes, durability, durability, appendRoom);
            DecodedLedger decoded = decodeLedger(std::move(bytes), std::move(previous));
            ledger.bytes_ = std::move(decoded.bytes);
            ledger.entries_ = std::move(decoded.entries);
            ledger.ends_ = std::move(decoded.ends);
        }
        ledger.mark_ = mark;
        ledger.fileExists_ = true;
    }
    // Whatever the body does, the ledger as last read or published is remembered for the next call.
    struct Remember {
        LedgerMemory& memory;
        Ledger& ledger;
        ~Remember() {
            if (!ledger.fileExists_) return;
            const std::lock_guard guard(memory.mutex);
            memory.last = DecodedLedger{std::move(ledger.bytes_), std::move(ledger.entries_), std::move(ledger.ends_)};
            memory.mark = ledger.mark_;
        }
    } remember{*ledgerMemory_, ledger};
    return body(ledger);
}

std::optional<NativeRPDLLMResponse>
NativeRPDLLMRuntime::Ledger::replay(std::string_view operation, std::string_view key, std::string_view digest) const {
    const std::string receiptOperation = std::string(operation) + ".receipt";
    const Entry* newest = nullptr;
    for (const Entry& entry : entries_) {
        if (entry.key != key || (entry.operation != operation && entry.operation != receiptOperation)) continue;
        if (entry.digest != digest) fail(NativeRPDLLMError::idempotencyConflict);
        if (entry.operation == operation) newest = &entry;
    }
    if (newest == nullptr) return std::nullopt;
    return newest->response;
}

void NativeRPDLLMRuntime::Ledger::append(Entry entry) {
    std::vector<Entry> entries;
    entries.push_back(std::move(entry));
    append(std::move(entries));
}

std::size_t NativeRPDLLMRuntime::Ledger::head() const {
    if (!fileExists_) return 0;
    std::size_t end = bytes_.size();
    while (end > 0 && isJSONBlank(bytes_[end - 1]))
        --end;
    return end - 1; // the decoded array ends in "]"
}

void NativeRPDLLMRuntime::Ledger::append(std::vector<Entry> entries) {
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const Entry& entry : entries)
        texts.push_back(PlatformJSON::compactSorted(encodeEntry(entry)));
    // A ledger its own reader would refuse is never written, nor the first of entries whose last
    // would make one: the file stays as it is.
    std::size_t published = fileExists_ ? head() : 1; // the old array up to its bracket, or "["
    bool separated = fileExists_ && !entries_.empty();
    for (const std::string& text : texts) {
        published += (separated ? 1 : 0) + text.size();
        separated = true;
    }
    published += 1; // "]"
    if (published > maximumLedgerBytes) fail(durability);
    for (std::size_t i = 0; i < entries.size(); ++i)
        publish(std::move(entries[i]), texts[i]);
}

void NativeRPDLLMRuntime::Ledger::publish(Entry entry, const std::string& entryText) {
    // The old array up to its closing bracket, then the entry: the entries before it keep their bytes.
    const std::size_t head = this->head();
    static constexpr std::string_view open = "[", comma = ",", close = "]";
    const ByteView pieces[] = {
        fileExists_ ? ByteView(bytes_.data(), head) : asBytes(open),
        fileExists_ && !entries_.empty() ? asBytes(comma) : ByteView(),
        asBytes(entryText),
        asBytes(close),
    };
    const std::string name(ledgerFileName);
    struct stat st {};
    if (!fileExists_ && sys::fstatat(root_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        // A dangling link counts as no ledger: the new file takes its place.
        if (sys::unlinkat(root_, name.c_str(), 0) != 0) fail(durability);
    }
    mark_.reset(); // the file is no longer the one read: its mark is taken again once it is published
    SecureDirectory::atomicReplace(std::span<const ByteView>(pieces), name,
                                   TemporaryPrefix{temporaryPrefix, temporarySuffix}, root_, rpdLLMLedgerUnsafe,
                                   durability, {});
    mark_ = FileIdentity::ofName(root_, name.c_str());

    // The published bytes, built in place: the old array up to its bracket stays where it is.
    const bool endsKnown = fileExists_ && ends_.size() == entries_.size();
    if (!fileExists_) bytes_.assign(open.begin(), open.end());
    bytes_.resize(fileExists_ ? head : open.size());
    // A buffer that has to grow keeps room for more (see appendRoom).
    std::size_t size = bytes_.size();
    for (const ByteView piece : std::span<const ByteView>(pieces).subspan(1))
        size += piece.size();
    if (bytes_.capacity() < size) bytes_.reserve(size + size / 8 + appendRoom);
    for (const ByteView piece : std::span<const ByteView>(pieces).subspan(1)) {
        bytes_.insert(bytes_.end(), piece.begin(), piece.end());
    }
    fileExists_ = true;
    entries_.push_back(std::move(entry));
    if (endsKnown || entries_.size() == 1) {
        ends_.resize(entries_.size() - 1);
        ends_.push_back(bytes_.size() - close.size());
    } else {
        ends_.clear();
    }
}

} // namespace tavrix
