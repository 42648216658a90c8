/*
 * Issues identity receipts for agent snapshots and keeps them in a ledger file. A request first
 * passes rules that touch no file; then, under an in-process mutex and a file lock, a process-wide
 * memory of the ledger is brought up to date and searched by idempotency key. A hit returns the
 * stored receipt, a miss makes one from the request alone, and both paths end by replacing the
 * ledger file. The digests build on each other: the request digest covers the rows, the receipt id
 * is cut from it, and the receipt's own digest covers the rest of the receipt.
 */
#include "runtime/catalog/NativeAgentRegistryIdentityRuntime.hpp"

#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Identifier.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tavrix {
namespace {

using AgentRegistryIdentityFailure = NativeAgentRegistryIdentityError;
using AgentRegistryIdentityRow = NativeAgentRegistryIdentityDiscoveryRow;
using AgentRegistryIdentityReceipt = NativeAgentRegistryIdentityReceipt;
using AgentRegistryIdentityRequest = NativeAgentRegistryIdentityRequest;
namespace AgentRegistryIdentityText = NativeAgentRegistryIdentityText;

// These four texts are compared again whenever a stored receipt is checked, so changing one makes
// ledgers already on disk fail with storedReceiptInvalid.
constexpr std::string_view receiptIDPrefix = "receipt.";
constexpr std::string_view identifiedStatus = "identified";
constexpr std::string_view identifiedEvent = "agent.identity_validated";
constexpr std::string_view discoveredState = "discovered";

// An RFC 3339 date-time that formats back, in UTC without a fraction, to the very same text:
// only "YYYY-MM-DDTHH:MM:SSZ" of a real instant passes.
bool isUTCTimestamp(std::string_view text) {
    const auto parsed = iso8601::parse(text);
    // Comparing the text, not just the instant, leaves one spelling per moment:
    // "2024-05-01T12:00:00+02:00" comes back as "2024-05-01T10:00:00Z" and is refused.
    return parsed && iso8601::format(*parsed) == text;
}

// Sorted keys without whitespace make the digest depend on content alone, while array order still
// counts. A change of encoding here would invalidate the digests of stored receipts, which are
// computed again on reading.
std::string canonicalDigest(const nlohmann::json& value) { return sha256Hex(PlatformJSON::compactSorted(value)); }

std::string receiptIDFor(const std::string& requestDigest) {
    // The first 48 of the digest's 64 hex digits follow the 8-character prefix, giving 56
    // characters. The id is thus fixed by the request, which lets boundTo compute it again.
    return std::string(receiptIDPrefix) + requestDigest.substr(0, 48);
}

// Together these checks accept exactly three lists: macos, windows, and macos followed by windows.
// One spelling per set keeps equal sets from giving different snapshot digests.
bool validPlatforms(const std::vector<std::string>& platforms) {
    if (platforms.empty() || platforms.size() > 2) return false;
    if (!std::is_sorted(platforms.begin(), platforms.end())) return false;
    // Looking at neighbours is enough, because the list is known to be sorted by now.
    if (std::adjacent_find(platforms.begin(), platforms.end()) != platforms.end()) return false;
    return std::all_of(platforms.begin(), platforms.end(),
                       [](const std::string& p) { return p == "macos" || p == "windows"; });
}

// Judges one row by itself; order and repeated ids are left to validateRows. A row left at its
// default revision of 0 fails.
bool validRow(const AgentRegistryIdentityRow& row) {
    return isLowercaseIdentifier(row.stableID) && isLowercaseIdentifier(row.ownerHandle) && row.family == "agent" &&
           isSha256Hex(row.subjectDigest) && isLowercaseIdentifier(row.source.kind) &&
           isLowercaseIdentifier(row.source.provenanceHandle) && isSha256Hex(row.source.sourceDigest) &&
           row.revision >= 1 && validPlatforms(row.supportedPlatforms);
}

// The one error for a row that repeats the stable id of an earlier one.
AgentRegistryIdentityFailure duplicateFailure(const AgentRegistryIdentityRow& first,
                                              const AgentRegistryIdentityRow& repeat) {
    // The first difference found names the error, so the order of these tests matters: a repeat
    // with another owner and another subject is reported as an owner conflict.
    if (first == repeat) return AgentRegistryIdentityFailure::exactDuplicateStableID;
    if (first.ownerHandle != repeat.ownerHandle) return AgentRegistryIdentityFailure::stableIDOwnerConflict;
    if (first.subjectDigest != repeat.subjectDigest) return AgentRegistryIdentityFailure::stableIDSubjectConflict;
    if (first.source.kind != repeat.source.kind || first.source.sourceDigest != repeat.source.sourceDigest) {
        return AgentRegistryIdentityFailure::stableIDSourceConflict;
    }
    if (first.source.provenanceHandle != repeat.source.provenanceHandle)
        return AgentRegistryIdentityFailure::stableIDProvenanceConflict;
    // Reached when the rows differ only in revision or supported platforms, since both already
    // passed validRow and so share the same family.
    return AgentRegistryIdentityFailure::invalidRequest;
}

// Steps two to eight of the bound check: the receipt names exactly this request, whose digest
// is `digest`.
bool boundTo(const AgentRegistryIdentityReceipt& receipt, const AgentRegistryIdentityRequest& request,
             const std::string& digest) {
    if (receipt.idempotencyKey != request.idempotencyKey || receipt.correlationID != request.correlationID)
        return false;
    // The row digests and the count are derived anew from the request's rows rather than taken
    // from its expectedSnapshotDigest. The caller supplies the request digest, so it must have
    // been computed from this same request.
    return receipt.requestDigest == digest &&
           receipt.snapshotDigest ==
               NativeAgentRegistryIdentityRuntime::canonicalSnapshotDigest(request.discoveryRows) &&
           receipt.rowCount == static_cast<std::int64_t>(request.discoveryRows.size()) &&
           receipt.stableIDDigest == NativeAgentRegistryIdentityRuntime::stableIDDigest(request.discoveryRows) &&
           receipt.identifiedAt == request.requestedAt && receipt.receiptID == receiptIDFor(digest);
}

// Held for a whole call, from opening the root to the write-back, by every instance.
std::mutex& agentRegistryIdentityLedgerLock() {
    // One mutex serves all roots, and it is not recursive: code that holds it must not call
    // validate.
    static std::mutex lock;
    return lock;
}

// The advisory lock that serialises the read-modify-write with other processes: the lock file,
// created 0600 when missing and never through a link, must be a regular file of the user's with
// one link; the exclusive flock waits without a time limit, like the in-process lock.
FileLock lockLedgerFile(int rootDirectory) {
    return LockFile::acquire(rootDirectory, std::string(NativeAgentRegistryIdentityRuntime::lockFileName),
                             AgentRegistryIdentityFailure::unsafeFilesystem);
}

// What the last call under the lock read and verified, or wrote: the ledger, the file it
// stands for and each record's compact member text ("key":{...}), made once since a stored
// record never changes. Trusted only while the file's mark is unchanged; emptied by any call
// that fails after touching it, so the next call reads the file again. Held under agentRegistryIdentityLedgerLock().
struct AgentRegistryIdentityLedgerMemory {
    // Empty means that nothing held here may be used, and refresh will read the file.
    std::optional<FileIdentity> mark;
    NativeAgentRegistryIdentityLedger ledger{std::string(NativeAgentRegistryIdentityRuntime::canonicalProfile), {}};
    // Holds the same keys as ledger.records; the map's order is what puts the joined text in
    // sorted key order.
    std::map<std::string, std::string> members;
    // Sum of the member texts plus one comma each, used just to reserve space. A replaced text is
    // not subtracted, so callers add keys that are not yet held.
    std::size_t memberBytes = 0;

    void forget() { *this = AgentRegistryIdentityLedgerMemory{}; }
    void add(const std::string& key, NativeAgentRegistryIdentityStoredReceipt stored) {
        // The text is built before anything is stored, so a record that cannot be encoded throws
        // with both maps unchanged. The record itself is moved last, after its JSON has been made
        // from it.
        std::string member = PlatformJSON::quoted(key);
        member += ':';
        member += PlatformJSON::compactSorted(nlohmann::json{
            {"requestDigest", stored.requestDigest}, {"request", stored.request}, {"receipt", stored.receipt}});
        memberBytes += member.size() + 1;
        members.insert_or_assign(key, std::move(member));
        ledger.records.insert_or_assign(key, std::move(stored));
    }
    // The ledger's file form (encodeLedger's bytes), joined from the kept member texts.
    [[nodiscard]] std::string encoded() const {
        // This hand-written frame must keep the sorted key order and match encodeLedger byte for
        // byte; change the two together.
        std::string out = "{\"canonical_profile\":" + PlatformJSON::quoted(ledger.canonicalProfile) + ",\"records\":{";
        // The 2 is for the closing braces. Members of 100 and 120 bytes give memberBytes 222, one
        // more than needed, since the last member has no comma.
        out.reserve(out.size() + memberBytes + 2);
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) out += ',';
            first = false;
            out += member;
        }
        out += "}}";
        return out;
    }
};

AgentRegistryIdentityLedgerMemory& agentRegistryIdentityLedgerMemory() {
    // The memory does not note which root it belongs to; the file mark tells ledgers apart.
    // Instances that alternate between two roots therefore make each other read the file again.
    static AgentRegistryIdentityLedgerMemory memory;
    return memory;
}

// The ledger's temporaries.
constexpr TemporaryPrefix agentRegistryIdentityTemporaries{".native-agent-registry-identities-"};

} // namespace

// The default root is looked up just when no path is given; an empty path counts as given.
NativeAgentRegistryIdentityRuntime::NativeAgentRegistryIdentityRuntime(std::optional<std::filesystem::path> dataRoot)
    : root(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()) {}

std::string
NativeAgentRegistryIdentityRuntime::canonicalSnapshotDigest(const std::vector<AgentRegistryIdentityRow>& rows) {
    // Covers all fields of the rows and their order, so a caller must digest the rows in the order
    // in which it sends them.
    return canonicalDigest(nlohmann::json(rows));
}

std::string NativeAgentRegistryIdentityRuntime::stableIDDigest(const std::vector<AgentRegistryIdentityRow>& rows) {
    // Started as an array so that no rows would encode as [] and not as null.
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& row : rows)
        ids.push_back(row.stableID);
    return canonicalDigest(ids);
}

std::string NativeAgentRegistryIdentityRuntime::requestDigest(const AgentRegistryIdentityRequest& request) {
    // The correlation id and the requested time count too, so a retry must resend the first
    // request unchanged; a fresh timestamp under the same key ends in replayConflict.
    return canonicalDigest(nlohmann::json(request));
}

void NativeAgentRegistryIdentityRuntime::validateRows(const std::vector<AgentRegistryIdentityRow>& rows) {
    // Accepts 1 to 512 rows; an empty snapshot is refused rather than given a receipt.
    if (rows.empty() || rows.size() > maximumRows) fail(AgentRegistryIdentityFailure::invalidRequest);
    for (const auto& row : rows) {
        // All rows are checked before any are compared, so duplicateFailure can rely on both of
        // its rows being valid.
        if (!validRow(row)) fail(AgentRegistryIdentityFailure::invalidRequest);
    }
    // Equal neighbours count as sorted, so a repeated id gets past this test and receives its more
    // exact error below: a, a, b passes here, while b, a fails as invalidRequest.
    if (!std::is_sorted(rows.begin(), rows.end(),
                        [](const AgentRegistryIdentityRow& a, const AgentRegistryIdentityRow& b) {
                            return a.stableID < b.stableID;
                        })) {
        fail(AgentRegistryIdentityFailure::invalidRequest);
    }
    // Keys and pointers refer into rows, which stays unchanged while the map lives, so no row is
    // copied.
    std::map<std::string_view, const AgentRegistryIdentityRow*> seen;
    for (const auto& row : rows) {
        const auto [at, inserted] = seen.emplace(row.stableID, &row);
        if (!inserted) fail(duplicateFailure(*at->second, row));
    }
}

void NativeAgentRegistryIdentityRuntime::validateRequest(const AgentRegistryIdentityRequest& request) {
    // The fixed texts and the forms of the fields come first, before any row is looked at or
    // hashed.
    if (request.schema != AgentRegistryIdentityText::schema ||
        request.operation != AgentRegistryIdentityText::operation ||
        request.executionClass != AgentRegistryIdentityText::executionClass ||
        !isLowercaseIdentifier(request.idempotencyKey) || !isLowercaseIdentifier(request.correlationID) ||
        !isUTCTimestamp(request.requestedAt) || !isSha256Hex(request.expectedSnapshotDigest)) {
        fail(AgentRegistryIdentityFailure::invalidRequest);
    }
    validateRows(request.discoveryRows);
    // Tested last, so snapshotDigestMismatch means that the rows and the digest are each well
    // formed but do not belong together.
    if (canonicalSnapshotDigest(request.discoveryRows) != request.expectedSnapshotDigest) {
        fail(AgentRegistryIdentityFailure::snapshotDigestMismatch);
    }
}

AgentRegistryIdentityReceipt
NativeAgentRegistryIdentityRuntime::makeReceipt(const AgentRegistryIdentityRequest& request,
                                                const std::string& requestDigest) {
    // The no-effect flags keep their false defaults, which verifyReceipt demands.
    AgentRegistryIdentityReceipt receipt;
    receipt.schema = AgentRegistryIdentityText::schema;
    receipt.operation = AgentRegistryIdentityText::operation;
    receipt.status = identifiedStatus;
    receipt.receiptID = receiptIDFor(requestDigest);
    receipt.idempotencyKey = request.idempotencyKey;
    receipt.correlationID = request.correlationID;
    receipt.requestDigest = requestDigest;
    receipt.event = identifiedEvent;
    receipt.snapshotDigest = canonicalSnapshotDigest(request.discoveryRows);
    receipt.rowCount = static_cast<std::int64_t>(request.discoveryRows.size());
    receipt.stableIDDigest = stableIDDigest(request.discoveryRows);
    receipt.stateBefore = discoveredState;
    receipt.stateAfter = identifiedStatus;
    // Stays false for a replay as well: the stored receipt is returned unchanged, and
    // verifyReceipt refuses a receipt with this flag set.
    receipt.receiptReplayed = false;
    // Taken from the request and not from a clock, so the same request gives the same receipt and
    // boundTo can compare the two.
    receipt.identifiedAt = request.requestedAt;
    // Must come after all other assignments, since the digest covers those fields; one set later
    // would make verifyReceipt fail.
    receipt.identityReceiptDigest = canonicalDigest(NativeAgentRegistryIdentityReceiptJSON::unsignedForm(receipt));
    return receipt;
}

bool NativeAgentRegistryIdentityRuntime::verifyReceipt(const AgentRegistryIdentityReceipt& receipt) {
    // The plain comparisons run first and the digest is computed last, when all of them hold.
    // Success says nothing about which request the receipt belongs to; that is the work of
    // boundTo.
    return receipt.schema == AgentRegistryIdentityText::schema &&
           receipt.operation == AgentRegistryIdentityText::operation && receipt.status == identifiedStatus &&
           receipt.event == identifiedEvent && receipt.rowCount >= 1 &&
           receipt.rowCount <= static_cast<std::int64_t>(maximumRows) && receipt.stateBefore == discoveredState &&
           receipt.stateAfter == identifiedStatus && !receipt.receiptReplayed && isUTCTimestamp(receipt.identifiedAt) &&
           isLowercaseIdentifier(receipt.receiptID) && isLowercaseIdentifier(receipt.idempotencyKey) &&
           isLowercaseIdentifier(receipt.correlationID) && isSha256Hex(receipt.requestDigest) &&
           isSha256Hex(receipt.snapshotDigest) && isSha256Hex(receipt.stableIDDigest) &&
           isSha256Hex(receipt.identityReceiptDigest) && !receipt.noEffect.anySet() &&
           receipt.identityReceiptDigest ==
               canonicalDigest(NativeAgentRegistryIdentityReceiptJSON::unsignedForm(receipt));
}

bool NativeAgentRegistryIdentityRuntime::verifyReceipt(const AgentRegistryIdentityReceipt& receipt,
                                                       const AgentRegistryIdentityRequest& request) {
    return verifyReceipt(receipt) && boundTo(receipt, request, requestDigest(request));
}

std::string NativeAgentRegistryIdentityRuntime::encodeLedger(const NativeAgentRegistryIdentityLedger& ledger) {
    // Started as an object so that a ledger without records writes {} and not null.
    nlohmann::json records = nlohmann::json::object();
    for (const auto& [key, stored] : ledger.records) {
        records[key] = nlohmann::json{
            {"requestDigest", stored.requestDigest}, {"request", stored.request}, {"receipt", stored.receipt}};
    }
    return PlatformJSON::compactSorted(
        nlohmann::json{{"canonical_profile", ledger.canonicalProfile}, {"records", std::move(records)}});
}

NativeAgentRegistryIdentityLedger NativeAgentRegistryIdentityRuntime::decodeLedger(std::string_view bytes) {
    namespace D = JSONDecoding;
    NativeAgentRegistryIdentityLedger ledger;
    // Bytes that do not parse or have the wrong shape end as durabilityFailure; the content checks
    // stand after the block and report storedReceiptInvalid.
    try {
        const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
        D::object(json);
        ledger.canonicalProfile = D::requiredString(json, "canonical_profile");
        const auto& records = D::object(D::required(json, "records"));
        for (const auto& [key, item] : records.items()) {
            D::object(item);
            NativeAgentRegistryIdentityStoredReceipt stored;
            stored.requestDigest = D::requiredString(item, "requestDigest");
            stored.request = D::required(item, "request").get<AgentRegistryIdentityRequest>();
            stored.receipt = D::required(item, "receipt").get<AgentRegistryIdentityReceipt>();
            ledger.records.emplace(key, std::move(stored));
        }
    } catch (const nlohmann::json::exception&) {
        fail(AgentRegistryIdentityFailure::durabilityFailure);
    } catch (const Error<JSONDecodingError>&) {
        fail(AgentRegistryIdentityFailure::durabilityFailure);
    }
    if (ledger.canonicalProfile != canonicalProfile) fail(AgentRegistryIdentityFailure::storedReceiptInvalid);
    for (const auto& [key, stored] : ledger.records) {
        // The stored digest is compared with a computed one before boundTo relies on it. A single
        // bad entry refuses the whole ledger, so no receipt is handed out from the remaining ones.
        if (key != stored.request.idempotencyKey || stored.requestDigest != requestDigest(stored.request) ||
            !verifyReceipt(stored.receipt) || !boundTo(stored.receipt, stored.request, stored.requestDigest)) {
            fail(AgentRegistryIdentityFailure::storedReceiptInvalid);
        }
    }
    return ledger;
}

NativeAgentRegistryIdentityLedger NativeAgentRegistryIdentityRuntime::load(int rootDirectory) {
    UniqueFd file;
    try {
        // The error types are kept apart: SecureDirectoryError is taken as no ledger yet and gives
        // an empty one, while unsafeFilesystem passes through to the caller.
        file = SecureDirectory::openExistingRegularLeaf(std::string(ledgerFileName), rootDirectory,
                                                        AgentRegistryIdentityFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return NativeAgentRegistryIdentityLedger{std::string(canonicalProfile), {}}; // nothing validated yet
    }
    const Bytes bytes =
        SecureDirectory::readBounded(file.get(), maximumLedgerBytes, AgentRegistryIdentityFailure::durabilityFailure,
                                     AgentRegistryIdentityFailure::durabilityFailure);
    // Decoding works on the bytes alone, so the descriptor is closed first.
    file.reset();
    return decodeLedger(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// Brings the memory to the ledger in the folder: kept as it is while the file's mark is the one
// it stands for, otherwise read, checked whole and kept anew. A file that fails leaves the
// memory empty.
void refresh(AgentRegistryIdentityLedgerMemory& memory, int rootDirectory,
             const std::function<NativeAgentRegistryIdentityLedger()>& read) {
    const std::string name(NativeAgentRegistryIdentityRuntime::ledgerFileName);
    std::optional<FileIdentity> found;
    {
        // The block closes this descriptor before read opens the file again.
        UniqueFd file;
        try {
            file = SecureDirectory::openExistingRegularLeaf(name, rootDirectory,
                                                            AgentRegistryIdentityFailure::unsafeFilesystem);
        } catch (const Error<SecureDirectoryError>&) {
            memory.forget(); // nothing validated yet
            return;
        }
        // A ledger with a second link or another owner is not this store's own file.
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), AgentRegistryIdentityFailure::unsafeFilesystem);
        // The mark is taken before the content is read. Should the file change in between, the
        // kept mark is the older one, and the next call sees a difference and reads again.
        found = FileIdentity::ofDescriptor(file.get());
        if (!found) fail(AgentRegistryIdentityFailure::unsafeFilesystem);
    }
    if (memory.mark && *memory.mark == *found) return;
    // Emptied before reading, so a failing read or check cannot leave old records behind.
    memory.forget();
    NativeAgentRegistryIdentityLedger ledger = read();
    for (auto& [key, stored] : ledger.records)
        memory.add(key, std::move(stored));
    memory.ledger.canonicalProfile = std::move(ledger.canonicalProfile);
    // Set last, once all records are in, so that a partly filled memory has no mark and is not
    // taken for the file.
    memory.mark = found;
}

} // namespace

AgentRegistryIdentityReceipt
NativeAgentRegistryIdentityRuntime::validate(const AgentRegistryIdentityRequest& request) const {
    // Runs before the locks and before the folder is created, so a refused request leaves no trace
    // on disk.
    validateRequest(request);
    const std::string digest = requestDigest(request);

    // The order is mutex, then file lock, and both are held until the call returns. Without them
    // two calls could read the same ledger and the later write would drop the other's new receipt.
    const std::lock_guard<std::mutex> guard(agentRegistryIdentityLedgerLock());
    const UniqueFd directory =
        SecureDirectory::openRoot(root, true, 0700, AgentRegistryIdentityFailure::unsafeFilesystem);
    // The path must still lead to the directory just opened, because the steps below work through
    // its descriptor and not through the path.
    if (!SecureDirectory::matchesRoot(root, directory.get())) fail(AgentRegistryIdentityFailure::unsafeFilesystem);
    const FileLock otherProcesses = lockLedgerFile(directory.get());
    AgentRegistryIdentityLedgerMemory& memory = agentRegistryIdentityLedgerMemory();
    // Any failure from here on leaves the memory empty, so the next call reads the file again.
    ForgetUnlessKept guardMemory(memory);
    // The reading is passed in as a function because load is private to the class and refresh is a
    // free function.
    refresh(memory, directory.get(), [&] { return load(directory.get()); });

    AgentRegistryIdentityReceipt result;
    if (const auto found = memory.ledger.records.find(request.idempotencyKey); found != memory.ledger.records.end()) {
        const auto& stored = found->second;
        // A used key must come with the very same request. The digest settles most differences,
        // and the field-by-field comparison confirms the match.
        if (stored.requestDigest != digest || stored.request != request)
            fail(AgentRegistryIdentityFailure::replayConflict);
        // Checked here again because refresh skips the checks when the file's mark is unchanged
        // and the records come from memory.
        if (!verifyReceipt(stored.receipt) || !boundTo(stored.receipt, request, digest)) {
            fail(AgentRegistryIdentityFailure::storedReceiptInvalid);
        }
        result = stored.receipt;
    } else {
        result = makeReceipt(request, digest);
        try {
            // From here the memory holds a record that the file lacks; if a later step throws, the
            // guard empties it, so the receipt is not replayed without having been stored.
            memory.add(request.idempotencyKey, NativeAgentRegistryIdentityStoredReceipt{digest, request, result});
        } catch (const Error<PlatformJSONError>&) {
            fail(AgentRegistryIdentityFailure::durabilityFailure);
        }
    }

    // A replay comes through here too and writes the same records again, so it also needs a
    // writable folder.
    const std::string bytes = memory.encoded();
    // A ledger its own reader would refuse is never written.
    if (bytes.size() > maximumLedgerBytes) fail(AgentRegistryIdentityFailure::durabilityFailure);
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(ledgerFileName), agentRegistryIdentityTemporaries,
                                   directory.get(), AgentRegistryIdentityFailure::unsafeFilesystem,
                                   AgentRegistryIdentityFailure::durabilityFailure);
    // The rename put a new file under the name, so the earlier mark no longer fits and is taken
    // afresh while the locks are held.
    memory.mark = FileIdentity::ofName(directory.get(), std::string(ledgerFileName).c_str());
    // Without a mark the memory is dropped, yet the call still succeeds because the ledger is
    // already written; the next call just reads it again.
    guardMemory.kept = memory.mark.has_value();
    return result;
}

} // namespace tavrix
