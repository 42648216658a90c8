#include "runtime/tools/NativeToolLifecycleStore.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONScan.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <numeric>
#include <utility>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using FileError = NativeToolLifecycleStoreFileError;
using Stored = NativeToolLifecycleStoredRevision;
using NativeToolLifecycleText::same;

constexpr TemporaryPrefix toolLifecycleStoreTemporaries{".approved-revisions-"};

// Every store object of the process takes turns on this one lock.
std::mutex& ledgerLock() {
    static std::mutex lock;
    return lock;
}

// The store's folder opened without following a link and without changing it, or nothing when
// it (or a folder above it) does not exist.
UniqueFd openExistingFolder(const fs::path& root) {
    const auto components = DescriptorWalk::absoluteComponents(root.string());
    if (!components) fail(FileError::folderUnavailable);
    UniqueFd folder = DescriptorWalk::openFromRoot(*components);
    if (!folder) {
        if (errno == ENOENT) return UniqueFd();
        fail(FileError::folderUnavailable);
    }
    return folder;
}

// The ledger in the open folder, opened for reading after the checks every read makes; nothing
// when there is no ledger.
std::optional<UniqueFd> openLedger(int folder) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(NativeToolLifecycleStore::fileName), folder,
                                                        FileError::unsafeFile);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt; // missingLeaf: nothing kept yet
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), FileError::unsafeFile);
    return file;
}

// The checked entries of the open ledger.
std::vector<Stored> readLedger(int file) {
    const Bytes bytes = SecureDirectory::readBounded(file, NativeToolLifecycleStore::maximumFileBytes,
                                                     FileError::tooLarge, FileError::readFailed);
    return NativeToolLifecycleStore::decodeLedger(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// An entry's place in the file: its tool identifier's sort key, then its revision.
using Place = std::pair<std::string, std::int64_t>;

Place placeOf(const Stored& entry) {
    return {NativeToolLifecycleText::sortKey(entry.revision.revisedTool.toolID), entry.revision.revisedTool.revision};
}

// An entry as an element of the file's array: its pretty text one level in.
std::string elementText(const Stored& entry) {
    const std::string text = PlatformJSON::prettySorted(entry.toJSON(), PlatformJSON::Slash::unescaped);
    std::string out = "  ";
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n') out += "  "; // a line break inside a string is escaped: these are the layout's
    }
    return out;
}

// The ledger the process last read and checked, or wrote, under the lock: the file it stands
// for and its entries by place with their element texts, made once (an entry never changes).
// Kept only for a file in the store's own order with one entry per place, so that joining the
// texts gives the bytes encodeLedger would write; trusted only while the file's mark holds.
struct LedgerMemory {
    std::optional<FileIdentity> mark;
    std::map<Place, std::pair<Stored, std::string>> entries;
    std::size_t textBytes = 0;

    void forget() { *this = LedgerMemory{}; }
    void add(Place place, Stored entry) {
        std::string text = elementText(entry);
        textBytes += text.size() + 2;
        entries.insert_or_assign(std::move(place), std::pair{std::move(entry), std::move(text)});
    }
    // Fills the memory from checked entries read from a file with `mark`; false (and empty)
    // when they are not in the store's order or repeat a place.
    bool fill(const std::vector<Stored>& read, const FileIdentity& found) {
        forget();
        const Place* previous = nullptr;
        for (const auto& entry : read) {
            Place place = placeOf(entry);
            if (previous != nullptr && !(*previous < place)) {
                forget();
                return false;
            }
            add(std::move(place), entry);
            previous = &std::prev(entries.end())->first;
        }
        mark = found;
        return true;
    }
    [[nodiscard]] std::vector<Stored> list() const {
        std::vector<Stored> out;
        out.reserve(entries.size());
        for (const auto& [place, item] : entries)
            out.push_back(item.first);
        return out;
    }
    // encodeLedger's bytes for the kept entries (not empty).
    [[nodiscard]] std::string encoded() const {
        std::string out = "[\n";
        out.reserve(textBytes + 4);
        bool first = true;
        for (const auto& [place, item] : entries) {
            if (!first) out += ",\n";
            first = false;
            out += item.second;
        }
        out += "\n]";
        return out;
    }
};

// Held under ledgerLock() (and, for a write, the lock file).
LedgerMemory& ledgerMemory() {
    static LedgerMemory memory;
    return memory;
}

// The entries of the ledger in the folder, from the memory while the file is the one it stands
// for, otherwise read, checked and kept when they can be.
std::vector<Stored> currentEntries(int folder, LedgerMemory& memory, bool& remembered) {
    const std::optional<UniqueFd> file = openLedger(folder);
    if (!file) {
        memory.forget();
        remembered = true;
        return {};
    }
    const std::optional<FileIdentity> found = FileIdentity::ofDescriptor(file->get());
    if (!found) fail(FileError::readFailed);
    if (memory.mark && *memory.mark == *found) {
        remembered = true;
        return {};
    }
    memory.forget();
    std::vector<Stored> entries = readLedger(file->get());
    remembered = memory.fill(entries, *found);
    return entries;
}

// The order of the file: tool identifier (by composed scalars), then revision; stable.
void sortEntries(std::vector<Stored>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries)
        keys.push_back(NativeToolLifecycleText::sortKey(entry.revision.revisedTool.toolID));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        return entries[a].revision.revisedTool.revision < entries[b].revision.revisedTool.revision;
    });
    std::vector<Stored> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t index : order)
        sorted.push_back(std::move(entries[index]));
    entries = std::move(sorted);
}

} // namespace

NativeToolLifecycleStore::NativeToolLifecycleStore(std::optional<fs::path> dataRoot)
    : root_((dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::tavrixRoot()) / folderName),
      storeURL_(root_ / fileName) {}

bool NativeToolLifecycleStore::passesEntryChecks(const Stored& entry) {
    const auto& revision = entry.revision;
    return same(entry.schema, Stored::schemaValue) && same(entry.storage, Stored::storageValue) &&
           !entry.sourceOrHostMutated && !entry.registeredHandlerChanged &&
           same(revision.schema, NativeToolLifecycleRevision::schemaValue) &&
           same(revision.status, NativeToolLifecycleRevision::statusValue) && !revision.sourceOrHostMutated &&
           same(revision.nextAuthority, NativeToolLifecycleRevision::nextAuthorityValue) &&
           isSha256Hex(entry.approvalTokenDigest);
}

std::vector<Stored> NativeToolLifecycleStore::decodeLedger(std::string_view bytes) {
    if (!StrictJSONScan::scan(bytes, maximumDepth).syntaxValid) {
        JSONDecoding::corrupted("", "The given data was not valid JSON.");
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception&) {
        JSONDecoding::corrupted("", "The given data was not valid JSON.");
    }
    if (!document.is_array()) fail(JSONDecodingError::typeMismatch, ": Expected an array");
    std::vector<Stored> entries;
    entries.reserve(document.size());
    for (const auto& element : document)
        entries.push_back(Stored::fromJSON(element));
    if (!std::all_of(entries.begin(), entries.end(), passesEntryChecks)) {
        fail(NativeToolLifecycleError::invalidStoredRevision);
    }
    return entries;
}

std::string NativeToolLifecycleStore::encodeLedger(const std::vector<Stored>& entries) {
    nlohmann::json document = nlohmann::json::array();
    for (const auto& entry : entries)
        document.push_back(entry.toJSON());
    return PlatformJSON::prettySorted(document, PlatformJSON::Slash::unescaped);
}

std::vector<Stored> NativeToolLifecycleStore::load() const {
    const std::lock_guard turn(ledgerLock());
    const UniqueFd folder = openExistingFolder(root_);
    if (!folder) return {};
    LedgerMemory& memory = ledgerMemory();
    bool remembered = false;
    std::vector<Stored> entries = currentEntries(folder.get(), memory, remembered);
    return remembered ? memory.list() : entries;
}

Stored NativeToolLifecycleStore::persist(const NativeToolLifecycleRevision& revision,
                                         const std::optional<std::string>& approvalToken,
                                         bool explicitUserConfirmed) const {
    if (!explicitUserConfirmed || !approvalToken || approvalToken->empty()) {
        fail(NativeToolLifecycleError::approvalRequired);
    }
    Stored entry = Stored::make(revision, NativeToolLifecycleDigest::approvalToken(*approvalToken));
    // Written, an entry failing the checks would block every later read: refused before any write.
    if (!passesEntryChecks(entry)) fail(NativeToolLifecycleError::invalidStoredRevision);

    const std::lock_guard turn(ledgerLock());
    const UniqueFd folder = SecureDirectory::openRoot(root_, true, 0700, FileError::folderUnavailable);
    const FileLock otherProcesses =
        LockFile::acquire(folder.get(), std::string(lockFileName), FileLock::Mode::exclusive,
                          LockFile::Wait::withinUntilQuit(lockWait), [](LockFile::Refusal refusal, int) {
                              if (refusal == LockFile::Refusal::busy) fail(FileError::busy, std::string(busyText));
                              fail(FileError::unsafeFile);
                          });
    if (!NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder.get(), toolLifecycleStoreTemporaries))
        fail(FileError::writeFailed);

    LedgerMemory& memory = ledgerMemory();
    // Any failure from here on leaves the memory empty: the next call reads the file again.
    ForgetUnlessKept guardMemory(memory);
    bool remembered = false;
    std::vector<Stored> entries = currentEntries(folder.get(), memory, remembered);

    const auto& tool = entry.revision.revisedTool;
    Place place = placeOf(entry);
    if (remembered) {
        if (const auto kept = memory.entries.find(place); kept != memory.entries.end()) {
            guardMemory.kept = true;
            if (kept->second.first == entry) return kept->second.first;
            fail(NativeToolLifecycleError::persistenceConflict);
        }
    } else {
        const auto kept = std::find_if(entries.begin(), entries.end(), [&](const Stored& existing) {
            const auto& other = existing.revision.revisedTool;
            return other.revision == tool.revision && same(other.toolID, tool.toolID);
        });
        if (kept != entries.end()) {
            if (*kept == entry) return *kept;
            fail(NativeToolLifecycleError::persistenceConflict);
        }
    }

    std::string bytes;
    if (remembered) {
        memory.add(std::move(place), entry);
        bytes = memory.encoded();
    } else {
        entries.push_back(entry);
        sortEntries(entries);
        bytes = encodeLedger(entries);
    }
    // A ledger its own reader would refuse is never written.
    if (bytes.size() > maximumFileBytes) fail(FileError::tooLarge);
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(fileName), toolLifecycleStoreTemporaries, folder.get(),
                                   FileError::unsafeFile, FileError::writeFailed);
    if (const auto written = FileIdentity::ofName(folder.get(), std::string(fileName).c_str())) {
        if (remembered) {
            memory.mark = written;
            guardMemory.kept = true;
        } else {
            guardMemory.kept = memory.fill(entries, *written);
        }
    }
    return entry;
}

} // namespace tavrix
