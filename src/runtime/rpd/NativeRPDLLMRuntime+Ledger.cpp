// The decision ledger: its file form, the lock around each decide and feedback, replay and the
// durable append.

#include "rpd/NativeRPDLLMRuntime.hpp"

#include "files/NativeLeftoverTemporaries.hpp"
#include "files/NativeUpdateDirectorySecurity.hpp"
#include "foundation/FileLock.hpp"
#include "foundation/Sys.hpp"
#include "foundation/Uuid.hpp"
#include "json/JSONDecoding.hpp"
#include "json/OutsideJSON.hpp"
#include "json/PlatformJSON.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace tavrix {

namespace {

using nlohmann::json;
namespace D = JSONDecoding;
namespace Security = NativeUpdateDirectorySecurity;

constexpr auto unsafe = NativeRPDLLMError::unsafeFilesystem;
constexpr auto durability = NativeRPDLLMError::durabilityFailure;

// True when something exists at `name`, links followed (a dangling link exists not).
bool existsFollowingLinks(int root, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(root, name.c_str(), &st, 0) == 0) return true;
    if (errno != ENOENT) fail(unsafe);
    return false;
}

FileLock acquireLock(int root) {
    const std::string name(NativeRPDLLMRuntime::lockFileName);
    if (existsFollowingLinks(root, name)) Security::requireAbsentOrRegularLeaf(name, root, unsafe);
    UniqueFd descriptor(sys::openat(root, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!descriptor) fail(NativeRPDLLMError::lockFailure);
    auto lock = FileLock::lock(std::move(descriptor));
    if (!lock) fail(NativeRPDLLMError::lockFailure);
    return std::move(*lock);
}

bool isJSONBlank(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

} // namespace

json NativeRPDLLMRuntime::encodeEntry(const Entry& entry) {
    json value{{"operation", entry.operation}, {"key", entry.key}, {"digest", entry.digest}};
    if (entry.decision) value["decision"] = *entry.decision;
    if (entry.pattern) value["pattern"] = *entry.pattern;
    if (entry.response) value["response"] = *entry.response;
    return value;
}

namespace {

NativeRPDLLMRuntime::Entry decodeEntry(const json& element) {
    const json& object = D::object(element);
    NativeRPDLLMRuntime::Entry entry;
    entry.operation = D::requiredString(object, "operation");
    entry.key = D::requiredString(object, "key");
    entry.digest = D::requiredString(object, "digest");
    entry.decision = D::optionalString(object, "decision");
    entry.pattern = D::optionalString(object, "pattern");
    if (const json* response = D::optional(object, "response")) entry.response = response->get<NativeRPDLLMResponse>();
    return entry;
}

// The ledger read one entry at a time: each entry's text parsed, decoded and dropped before the
// next, so no document of the whole ledger is ever built. Nothing when the text or an entry is
// faulty in any way; the whole-document reading then gives the error.
std::optional<std::vector<NativeRPDLLMRuntime::Entry>> decodedEntryByEntry(std::string_view text) {
    std::vector<NativeRPDLLMRuntime::Entry> entries;
    try {
        const bool read = OutsideJSON::forEachElement(text, [&](std::string_view value) {
            const json element = OutsideJSON::parse(value, PlatformJSON::maximumDepth - 1);
            if (element.is_discarded()) return false;
            entries.push_back(decodeEntry(element));
            return true;
        });
        if (read) return entries;
    } catch (const Error<JSONDecodingError>&) {
    } catch (const json::exception&) {
    }
    return std::nullopt;
}

} // namespace

std::vector<NativeRPDLLMRuntime::Entry> NativeRPDLLMRuntime::decodeLedger(ByteView bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto entries = decodedEntryByEntry(text)) return std::move(*entries);
    const json document = OutsideJSON::parse(text, PlatformJSON::maximumDepth);
    if (document.is_discarded()) D::corrupted("", "The ledger is not JSON");
    if (!document.is_array()) D::corrupted("", "Expected an array");
    std::vector<Entry> entries;
    entries.reserve(document.size());
    for (const json& element : document) entries.push_back(decodeEntry(element));
    return entries;
}

NativeRPDLLMResponse NativeRPDLLMRuntime::withLedger(const std::function<NativeRPDLLMResponse(Ledger&)>& body) const {
    const UniqueFd root = Security::openRoot(dataRoot_, true, 0700, unsafe);
    const FileLock lock = acquireLock(root.get());
    // Every writer holds the lock while its temporary exists: whatever matches now was left by a
    // writer that was killed. Tidying is best effort.
    (void)NativeLeftoverTemporaries::removeLeftovers(root.get(), [](std::string_view name) {
        return NativeLeftoverTemporaries::isUppercaseUuidName(name, temporaryPrefix, temporarySuffix);
    });
    Ledger ledger(root.get());
    const std::string name(ledgerFileName);
    if (existsFollowingLinks(root.get(), name)) {
        const UniqueFd file = Security::openExistingRegularLeaf(name, root.get(), unsafe);
        Security::requireSoleOwnedRegularFile(file.get(), unsafe);
        ledger.bytes_ = Security::readBounded(file.get(), maximumLedgerBytes, unsafe, durability);
        ledger.entries_ = decodeLedger(ledger.bytes_);
        ledger.fileExists_ = true;
    }
    return body(ledger);
}

std::optional<NativeRPDLLMResponse> NativeRPDLLMRuntime::Ledger::replay(std::string_view operation,
                                                                        std::string_view key,
                                                                        std::string_view digest) const {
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
    const std::string entryText = PlatformJSON::compactSorted(encodeEntry(entry));
    // The old array up to its closing bracket, then the entry: the entries before it keep their bytes.
    std::size_t head = 0;
    if (fileExists_) {
        std::size_t end = bytes_.size();
        while (end > 0 && isJSONBlank(bytes_[end - 1])) --end;
        head = end - 1; // the decoded array ends in "]"
    }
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
    const std::string temporary =
        std::string(temporaryPrefix) + Uuid::random().uppercaseString() + std::string(temporarySuffix);
    Security::atomicReplace(std::span<const ByteView>(pieces), name, temporary, root_, unsafe, durability, {});

    Bytes published;
    published.reserve((fileExists_ ? head : 1) + 1 + entryText.size() + 1);
    for (const ByteView piece : pieces) published.insert(published.end(), piece.begin(), piece.end());
    bytes_ = std::move(published);
    fileExists_ = true;
    entries_.push_back(std::move(entry));
}

} // namespace tavrix
