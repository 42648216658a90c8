// Compiled alone, not in a unity batch: its file-local names clash with other runtime sources.
#include "runtime/catalog/NativeAgentRegistryIdentityRuntime.hpp"

#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"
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

using Failure = NativeAgentRegistryIdentityError;
using Row = NativeAgentRegistryIdentityDiscoveryRow;
using Receipt = NativeAgentRegistryIdentityReceipt;
using Request = NativeAgentRegistryIdentityRequest;
namespace Text = NativeAgentRegistryIdentityText;

constexpr std::string_view receiptIDPrefix = "receipt.";
constexpr std::string_view identifiedStatus = "identified";
constexpr std::string_view identifiedEvent = "agent.identity_validated";
constexpr std::string_view discoveredState = "discovered";

bool isIdentifier(std::string_view text) {
    static const Regex pattern("^[a-z][a-z0-9._:-]{2,127}$");
    return pattern.matchesWhole(text);
}

bool isDigest(std::string_view text) { return isSha256Hex(text); }

// An RFC 3339 date-time that formats back, in UTC without a fraction, to the very same text:
// only "YYYY-MM-DDTHH:MM:SSZ" of a real instant passes.
bool isUTCTimestamp(std::string_view text) {
    const auto parsed = iso8601::parse(text);
    return parsed && iso8601::format(*parsed) == text;
}

std::string canonicalDigest(const nlohmann::json& value) { return sha256Hex(PlatformJSON::compactSorted(value)); }

std::string receiptIDFor(const std::string& requestDigest) {
    return std::string(receiptIDPrefix) + requestDigest.substr(0, 48);
}

bool validPlatforms(const std::vector<std::string>& platforms) {
    if (platforms.empty() || platforms.size() > 2) return false;
    if (!std::is_sorted(platforms.begin(), platforms.end())) return false;
    if (std::adjacent_find(platforms.begin(), platforms.end()) != platforms.end()) return false;
    return std::all_of(platforms.begin(), platforms.end(),
                       [](const std::string& p) { return p == "macos" || p == "windows"; });
}

bool validRow(const Row& row) {
    return isIdentifier(row.stableID) && isIdentifier(row.ownerHandle) && row.family == "agent" &&
           isDigest(row.subjectDigest) && isIdentifier(row.source.kind) && isIdentifier(row.source.provenanceHandle) &&
           isDigest(row.source.sourceDigest) && row.revision >= 1 && validPlatforms(row.supportedPlatforms);
}

// The one error for a row that repeats the stable id of an earlier one.
Failure duplicateFailure(const Row& first, const Row& repeat) {
    if (first == repeat) return Failure::exactDuplicateStableID;
    if (first.ownerHandle != repeat.ownerHandle) return Failure::stableIDOwnerConflict;
    if (first.subjectDigest != repeat.subjectDigest) return Failure::stableIDSubjectConflict;
    if (first.source.kind != repeat.source.kind || first.source.sourceDigest != repeat.source.sourceDigest) {
        return Failure::stableIDSourceConflict;
    }
    if (first.source.provenanceHandle != repeat.source.provenanceHandle) return Failure::stableIDProvenanceConflict;
    return Failure::invalidRequest;
}

// Steps two to eight of the bound check: the receipt names exactly this request, whose digest
// is `digest`.
bool boundTo(const Receipt& receipt, const Request& request, const std::string& digest) {
    if (receipt.idempotencyKey != request.idempotencyKey || receipt.correlationID != request.correlationID)
        return false;
    return receipt.requestDigest == digest &&
           receipt.snapshotDigest ==
               NativeAgentRegistryIdentityRuntime::canonicalSnapshotDigest(request.discoveryRows) &&
           receipt.rowCount == static_cast<std::int64_t>(request.discoveryRows.size()) &&
           receipt.stableIDDigest == NativeAgentRegistryIdentityRuntime::stableIDDigest(request.discoveryRows) &&
           receipt.identifiedAt == request.requestedAt && receipt.receiptID == receiptIDFor(digest);
}

// Held for a whole call, from opening the root to the write-back, by every instance.
std::mutex& ledgerLock() {
    static std::mutex lock;
    return lock;
}

// The advisory lock that serialises the read-modify-write with other processes: the lock file,
// created 0600 when missing and never through a link, must be a regular file of the user's with
// one link; the exclusive flock waits without a time limit, like the in-process lock.
FileLock lockLedgerFile(int rootDirectory) {
    return LockFile::acquire(rootDirectory, std::string(NativeAgentRegistryIdentityRuntime::lockFileName),
                             Failure::unsafeFilesystem);
}

// What the last call under the lock read and verified, or wrote: the ledger, the file it
// stands for and each record's compact member text ("key":{...}), made once since a stored
// record never changes. Trusted only while the file's mark is unchanged; emptied by any call
// that fails after touching it, so the next call reads the file again. Held under ledgerLock().
struct LedgerMemory {
    std::optional<FileIdentity> mark;
    NativeAgentRegistryIdentityLedger ledger{std::string(NativeAgentRegistryIdentityRuntime::canonicalProfile), {}};
    std::map<std::string, std::string> members;
    std::size_t memberBytes = 0;

    void forget() { *this = LedgerMemory{}; }
    void add(const std::string& key, NativeAgentRegistryIdentityStoredReceipt stored) {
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
        std::string out = "{\"canonical_profile\":" + PlatformJSON::quoted(ledger.canonicalProfile) + ",\"records\":{";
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

LedgerMemory& ledgerMemory() {
    static LedgerMemory memory;
    return memory;
}

std::string temporaryLedgerName() {
    return ".native-agent-registry-identities-" + Uuid::random().uppercaseString() + ".tmp";
}

} // namespace

NativeAgentRegistryIdentityRuntime::NativeAgentRegistryIdentityRuntime(std::optional<std::filesystem::path> dataRoot)
    : root(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()) {}

std::string NativeAgentRegistryIdentityRuntime::canonicalSnapshotDigest(const std::vector<Row>& rows) {
    return canonicalDigest(nlohmann::json(rows));
}

std::string NativeAgentRegistryIdentityRuntime::stableIDDigest(const std::vector<Row>& rows) {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& row : rows)
        ids.push_back(row.stableID);
    return canonicalDigest(ids);
}

std::string NativeAgentRegistryIdentityRuntime::requestDigest(const Request& request) {
    return canonicalDigest(nlohmann::json(request));
}

void NativeAgentRegistryIdentityRuntime::validateRows(const std::vector<Row>& rows) {
    if (rows.empty() || rows.size() > maximumRows) fail(Failure::invalidRequest);
    for (const auto& row : rows) {
        if (!validRow(row)) fail(Failure::invalidRequest);
    }
    if (!std::is_sorted(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.stableID < b.stableID; })) {
        fail(Failure::invalidRequest);
    }
    std::map<std::string_view, const Row*> seen;
    for (const auto& row : rows) {
        const auto [at, inserted] = seen.emplace(row.stableID, &row);
        if (!inserted) fail(duplicateFailure(*at->second, row));
    }
}

void NativeAgentRegistryIdentityRuntime::validateRequest(const Request& request) {
    if (request.schema != Text::schema || request.operation != Text::operation ||
        request.executionClass != Text::executionClass || !isIdentifier(request.idempotencyKey) ||
        !isIdentifier(request.correlationID) || !isUTCTimestamp(request.requestedAt) ||
        !isDigest(request.expectedSnapshotDigest)) {
        fail(Failure::invalidRequest);
    }
    validateRows(request.discoveryRows);
    if (canonicalSnapshotDigest(request.discoveryRows) != request.expectedSnapshotDigest) {
        fail(Failure::snapshotDigestMismatch);
    }
}

Receipt NativeAgentRegistryIdentityRuntime::makeReceipt(const Request& request, const std::string& requestDigest) {
    Receipt receipt;
    receipt.schema = Text::schema;
    receipt.operation = Text::operation;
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
    receipt.receiptReplayed = false;
    receipt.identifiedAt = request.requestedAt;
    receipt.identityReceiptDigest = canonicalDigest(NativeAgentRegistryIdentityReceiptJSON::unsignedForm(receipt));
    return receipt;
}

bool NativeAgentRegistryIdentityRuntime::verifyReceipt(const Receipt& receipt) {
    return receipt.schema == Text::schema && receipt.operation == Text::operation &&
           receipt.status == identifiedStatus && receipt.event == identifiedEvent && receipt.rowCount >= 1 &&
           receipt.rowCount <= static_cast<std::int64_t>(maximumRows) && receipt.stateBefore == discoveredState &&
           receipt.stateAfter == identifiedStatus && !receipt.receiptReplayed && isUTCTimestamp(receipt.identifiedAt) &&
           isIdentifier(receipt.receiptID) && isIdentifier(receipt.idempotencyKey) &&
           isIdentifier(receipt.correlationID) && isDigest(receipt.requestDigest) && isDigest(receipt.snapshotDigest) &&
           isDigest(receipt.stableIDDigest) && isDigest(receipt.identityReceiptDigest) && !receipt.noEffect.anySet() &&
           receipt.identityReceiptDigest ==
               canonicalDigest(NativeAgentRegistryIdentityReceiptJSON::unsignedForm(receipt));
}

bool NativeAgentRegistryIdentityRuntime::verifyReceipt(const Receipt& receipt, const Request& request) {
    return verifyReceipt(receipt) && boundTo(receipt, request, requestDigest(request));
}

std::string NativeAgentRegistryIdentityRuntime::encodeLedger(const NativeAgentRegistryIdentityLedger& ledger) {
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
    try {
        const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
        D::object(json);
        ledger.canonicalProfile = D::requiredString(json, "canonical_profile");
        const auto& records = D::object(D::required(json, "records"));
        for (const auto& [key, item] : records.items()) {
            D::object(item);
            NativeAgentRegistryIdentityStoredReceipt stored;
            stored.requestDigest = D::requiredString(item, "requestDigest");
            stored.request = D::required(item, "request").get<Request>();
            stored.receipt = D::required(item, "receipt").get<Receipt>();
            ledger.records.emplace(key, std::move(stored));
        }
    } catch (const std::exception&) {
        fail(Failure::durabilityFailure);
    }
    if (ledger.canonicalProfile != canonicalProfile) fail(Failure::storedReceiptInvalid);
    for (const auto& [key, stored] : ledger.records) {
        if (key != stored.request.idempotencyKey || stored.requestDigest != requestDigest(stored.request) ||
            !verifyReceipt(stored.receipt) || !boundTo(stored.receipt, stored.request, stored.requestDigest)) {
            fail(Failure::storedReceiptInvalid);
        }
    }
    return ledger;
}

NativeAgentRegistryIdentityLedger NativeAgentRegistryIdentityRuntime::load(int rootDirectory) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(ledgerFileName), rootDirectory,
                                                        Failure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return NativeAgentRegistryIdentityLedger{std::string(canonicalProfile), {}}; // nothing validated yet
    }
    const Bytes bytes = SecureDirectory::readBounded(file.get(), maximumLedgerBytes, Failure::durabilityFailure,
                                                     Failure::durabilityFailure);
    file.reset();
    return decodeLedger(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// Brings the memory to the ledger in the folder: kept as it is while the file's mark is the one
// it stands for, otherwise read, checked whole and kept anew. A file that fails leaves the
// memory empty.
void refresh(LedgerMemory& memory, int rootDirectory, const std::function<NativeAgentRegistryIdentityLedger()>& read) {
    const std::string name(NativeAgentRegistryIdentityRuntime::ledgerFileName);
    std::optional<FileIdentity> found;
    {
        UniqueFd file;
        try {
            file = SecureDirectory::openExistingRegularLeaf(name, rootDirectory, Failure::unsafeFilesystem);
        } catch (const Error<SecureDirectoryError>&) {
            memory.forget(); // nothing validated yet
            return;
        }
        // A ledger with a second link or another owner is not this store's own file.
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), Failure::unsafeFilesystem);
        found = FileIdentity::ofDescriptor(file.get());
        if (!found) fail(Failure::unsafeFilesystem);
    }
    if (memory.mark && *memory.mark == *found) return;
    memory.forget();
    NativeAgentRegistryIdentityLedger ledger = read();
    for (auto& [key, stored] : ledger.records)
        memory.add(key, std::move(stored));
    memory.ledger.canonicalProfile = std::move(ledger.canonicalProfile);
    memory.mark = found;
}

} // namespace

Receipt NativeAgentRegistryIdentityRuntime::validate(const Request& request) const {
    validateRequest(request);
    const std::string digest = requestDigest(request);

    const std::lock_guard<std::mutex> guard(ledgerLock());
    const UniqueFd directory = SecureDirectory::openRoot(root, true, 0700, Failure::unsafeFilesystem);
    if (!SecureDirectory::matchesRoot(root, directory.get())) fail(Failure::unsafeFilesystem);
    const FileLock otherProcesses = lockLedgerFile(directory.get());
    LedgerMemory& memory = ledgerMemory();
    // Any failure from here on leaves the memory empty, so the next call reads the file again.
    ForgetUnlessKept guardMemory(memory);
    refresh(memory, directory.get(), [&] { return load(directory.get()); });

    Receipt result;
    if (const auto found = memory.ledger.records.find(request.idempotencyKey); found != memory.ledger.records.end()) {
        const auto& stored = found->second;
        if (stored.requestDigest != digest || stored.request != request) fail(Failure::replayConflict);
        if (!verifyReceipt(stored.receipt) || !boundTo(stored.receipt, request, digest)) {
            fail(Failure::storedReceiptInvalid);
        }
        result = stored.receipt;
    } else {
        result = makeReceipt(request, digest);
        try {
            memory.add(request.idempotencyKey, NativeAgentRegistryIdentityStoredReceipt{digest, request, result});
        } catch (const std::exception&) {
            fail(Failure::durabilityFailure);
        }
    }

    const std::string bytes = memory.encoded();
    // A ledger its own reader would refuse is never written.
    if (bytes.size() > maximumLedgerBytes) fail(Failure::durabilityFailure);
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(ledgerFileName), temporaryLedgerName(), directory.get(),
                                   Failure::unsafeFilesystem, Failure::durabilityFailure);
    memory.mark = FileIdentity::ofName(directory.get(), std::string(ledgerFileName).c_str());
    guardMemory.kept = memory.mark.has_value();
    return result;
}

} // namespace tavrix
