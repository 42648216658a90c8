#include "tools/NativeToolLifecycleStore.hpp"

#include "files/DescriptorWalk.hpp"
#include "files/NativeRuntimeDataRoot.hpp"
#include "files/NativeUpdateDirectorySecurity.hpp"
#include "foundation/Bytes.hpp"
#include "foundation/Sha256.hpp"
#include "foundation/UniqueFd.hpp"
#include "foundation/Uuid.hpp"
#include "json/JSONDecoding.hpp"
#include "json/PlatformJSON.hpp"
#include "json/StrictJSONScan.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <numeric>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
namespace Security = NativeUpdateDirectorySecurity;
using FileError = NativeToolLifecycleStoreFileError;
using Stored = NativeToolLifecycleStoredRevision;
using NativeToolLifecycleText::same;

constexpr std::string_view temporaryPrefix = ".approved-revisions-";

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

// The checked entries of the ledger in the open folder; none when there is no ledger.
std::vector<Stored> readLedger(int folder) {
    UniqueFd file;
    try {
        file = Security::openExistingRegularLeaf(std::string(NativeToolLifecycleStore::fileName), folder,
                                                 FileError::unsafeFile);
    } catch (const Error<NativeUpdateDirectorySecurityError>&) {
        return {}; // missingLeaf: nothing kept yet
    }
    Security::requireSoleOwnedRegularFile(file.get(), FileError::unsafeFile);
    const Bytes bytes = Security::readBounded(file.get(), NativeToolLifecycleStore::maximumFileBytes,
                                              FileError::tooLarge, FileError::readFailed);
    file.reset();
    return NativeToolLifecycleStore::decodeLedger(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The order of the file: tool identifier (by composed scalars), then revision; stable.
void sortEntries(std::vector<Stored>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(NativeToolLifecycleText::sortKey(entry.revision.revisedTool.toolID));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        return entries[a].revision.revisedTool.revision < entries[b].revision.revisedTool.revision;
    });
    std::vector<Stored> sorted;
    sorted.reserve(entries.size());
    for (const std::size_t index : order) sorted.push_back(std::move(entries[index]));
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
    for (const auto& element : document) entries.push_back(Stored::fromJSON(element));
    if (!std::all_of(entries.begin(), entries.end(), passesEntryChecks)) {
        fail(NativeToolLifecycleError::invalidStoredRevision);
    }
    return entries;
}

std::string NativeToolLifecycleStore::encodeLedger(const std::vector<Stored>& entries) {
    nlohmann::json document = nlohmann::json::array();
    for (const auto& entry : entries) document.push_back(entry.toJSON());
    return PlatformJSON::prettySorted(document, PlatformJSON::Slash::unescaped);
}

std::vector<Stored> NativeToolLifecycleStore::load() const {
    const std::lock_guard turn(ledgerLock());
    const UniqueFd folder = openExistingFolder(root_);
    if (!folder) return {};
    return readLedger(folder.get());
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
    const UniqueFd folder = Security::openRoot(root_, true, 0700, FileError::folderUnavailable);
    std::vector<Stored> entries = readLedger(folder.get());

    const auto& tool = entry.revision.revisedTool;
    const auto kept = std::find_if(entries.begin(), entries.end(), [&](const Stored& existing) {
        const auto& other = existing.revision.revisedTool;
        return other.revision == tool.revision && same(other.toolID, tool.toolID);
    });
    if (kept != entries.end()) {
        if (*kept == entry) return *kept;
        fail(NativeToolLifecycleError::persistenceConflict);
    }

    entries.push_back(entry);
    sortEntries(entries);
    const std::string bytes = encodeLedger(entries);
    const std::string temporaryName = std::string(temporaryPrefix) + Uuid::random().uppercaseString() + ".tmp";
    Security::atomicReplace(asBytes(bytes), std::string(fileName), temporaryName, folder.get(), FileError::unsafeFile,
                            FileError::writeFailed);
    return entry;
}

} // namespace tavrix
