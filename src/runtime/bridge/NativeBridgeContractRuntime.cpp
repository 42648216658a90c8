#include "runtime/bridge/NativeBridgeContractRuntime.hpp"

#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LineFileTail.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Identifier.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using BridgeContractFailure = NativeBridgeContractError;
using Operation = NativeBridgeContractOperation;
using Report = NativeBridgeContractReport;
using Event = NativePermissionEvent;
using Predecessor = NativePermissionPredecessor;
using BridgeContractRuntime = NativeBridgeContractRuntime;

// Identifiers of the API: "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$"; of events, flows, owner kinds
// and payload types: "^[a-z0-9][a-z0-9._:-]{0,127}$"; verbs: "^[a-z][a-z0-9]*(?:[._-][a-z0-9]+)*$".

constexpr std::array<std::string_view, 13> eventFieldNames{
    "schema_id", "event_id",       "flow_id",      "verb_id",    "owner_kind",    "owner_id",         "payload_type",
    "payload",   "payload_digest", "predecessors", "created_at", "record_digest", "connection_digest"};
constexpr std::array<std::string_view, 4> predecessorFieldNames{"verb_id", "event_id", "record_digest",
                                                                "connection_digest"};

std::mutex& bridgeContractProcessLock() {
    static std::mutex lock;
    return lock;
}

// The identifier patterns, checked by hand: every ledger line holds a dozen of them, and a read
// checks each line twice per append.
bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isLetterOrDigit(char c) { return isLowerOrDigit(c) || (c >= 'A' && c <= 'Z'); }
bool isIdentifierPunctuation(char c) { return c == '.' || c == '_' || c == ':' || c == '-'; }

// The API identifier pattern, or with `lowerOnly` the event identifier pattern.
bool matchesIdentifier(std::string_view text, bool lowerOnly) {
    if (text.empty() || text.size() > 128) return false;
    const auto allowedFirst = lowerOnly ? isLowerOrDigit : isLetterOrDigit;
    if (!allowedFirst(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [&](char c) { return allowedFirst(c) || isIdentifierPunctuation(c); });
}

bool isEventIdentifier(std::string_view text) { return matchesIdentifier(text, true); }

// The verb pattern: a lower-case letter, then runs of lower-case letters and digits, each separator
// (".", "_" or "-") followed by at least one of them.
bool matchesVerbPattern(std::string_view verb) {
    if (verb.empty() || verb.front() < 'a' || verb.front() > 'z') return false;
    bool afterSeparator = false;
    for (const char c : verb.substr(1)) {
        if (isLowerOrDigit(c)) {
            afterSeparator = false;
        } else if ((c == '.' || c == '_' || c == '-') && !afterSeparator) {
            afterSeparator = true;
        } else {
            return false;
        }
    }
    return !afterSeparator;
}

bool validOwner(std::string_view owner) {
    if (owner.empty() || owner.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
    // Up to 160 bytes of valid UTF-8 are at most 160 user-perceived characters.
    if (owner.size() <= 160) return unicode::isValidUtf8(owner);
    const auto count = unicode::graphemeCount(owner);
    return count && *count >= 1 && *count <= 160;
}

// An internet date-time with whole seconds and a zone; fractional seconds are refused.
bool validTimestamp(std::string_view text) {
    return text.find('.') == std::string_view::npos && iso8601::parse(text).has_value();
}

std::string recordKey(std::string_view verb, std::string_view event) {
    std::string key(verb);
    key += ':';
    key += event;
    return key;
}

bool predecessorOrder(const Predecessor& a, const Predecessor& b) {
    if (a.verb_id != b.verb_id) return a.verb_id < b.verb_id;
    return a.event_id < b.event_id;
}

bool validPredecessor(const Predecessor& predecessor) {
    return BridgeContractRuntime::validVerb(predecessor.verb_id) && isEventIdentifier(predecessor.event_id) &&
           isSha256Hex(predecessor.record_digest) && isSha256Hex(predecessor.connection_digest);
}

std::string_view text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Empty, or only tabs and space separators.
bool isBlankLine(std::string_view line) {
    if (!line.empty() && line.front() == '{') return false;
    const auto scalars = unicode::decode(line);
    if (!scalars) return false;
    return std::all_of(scalars->begin(), scalars->end(),
                       [](char32_t scalar) { return scalar == U'\t' || unicode::generalCategory(scalar) == "Zs"; });
}

template <std::size_t N>
bool hasExactKeys(const nlohmann::json& object, const std::array<std::string_view, N>& names) {
    if (!object.is_object() || object.size() != N) return false;
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view name) { return object.contains(std::string(name)); });
}

// The open file's whole content, refused above the size bound.

// ---- Bridge reports ----

// The reports file's document for `reports`, compact with sorted keys.
std::string encodedReports(const std::vector<Report>& reports) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& each : reports)
        list.push_back(each.encode());
    return PlatformJSON::compactSorted(nlohmann::json{{"reports", std::move(list)}});
}

} // namespace

// What the runtime remembers of the reports file it last verified or wrote: the file's identity,
// its reports and their encoding. A file of that identity is not read or verified again.
struct NativeBridgeContractRuntime::ReportsCache {
    bool known = false;
    FileIdentity identity;
    std::vector<Report> reports;
    std::string encoded;
};

namespace {

// The verified reports of the folder's file, from memory while the file is the one remembered.
const std::vector<Report>& loadReports(BridgeContractRuntime::ReportsCache& cache, int folder) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(BridgeContractRuntime::reportsFileName), folder,
                                                        BridgeContractFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        cache = BridgeContractRuntime::ReportsCache{};
        return cache.reports;
    }
    cache.known = false;
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), BridgeContractFailure::unsafeFilesystem);
    struct stat status {};
    if (sys::fstat(file.get(), &status) != 0) fail(BridgeContractFailure::durabilityFailure);
    const FileIdentity identity = FileIdentity::of(status);
    if (!cache.reports.empty() && identity == cache.identity) {
        cache.known = true;
        return cache.reports;
    }
    std::vector<Report> reports;
    try {
        const Bytes bytes = SecureDirectory::readBounded(file.get(), BridgeContractRuntime::maximumFileBytes,
                                                         BridgeContractFailure::durabilityFailure,
                                                         BridgeContractFailure::durabilityFailure);
        const nlohmann::json document = OutsideJSON::parse(text(bytes), PlatformJSON::maximumDepth);
        if (document.is_discarded()) fail(BridgeContractFailure::durabilityFailure);
        const auto& list = JSONDecoding::required(JSONDecoding::object(document), "reports");
        if (!list.is_array()) fail(BridgeContractFailure::durabilityFailure);
        reports.reserve(list.size());
        for (const auto& each : list)
            reports.push_back(Report::fromJSON(each));
        for (const auto& report : reports) {
            if (!BridgeContractRuntime::verify(report)) fail(BridgeContractFailure::storedReceiptInvalid);
        }
    } catch (const Error<BridgeContractFailure>&) {
        cache = BridgeContractRuntime::ReportsCache{};
        throw;
    } catch (const Error<JSONDecodingError>&) {
        cache = BridgeContractRuntime::ReportsCache{};
        fail(BridgeContractFailure::durabilityFailure);
    } catch (const Error<PlatformJSONError>&) { // a report's digest cannot be recomputed
        cache = BridgeContractRuntime::ReportsCache{};
        fail(BridgeContractFailure::durabilityFailure);
    }
    cache.encoded = encodedReports(reports);
    cache.reports = std::move(reports);
    cache.identity = identity;
    cache.known = true;
    return cache.reports;
}

// The open folder of the reports, checked to still be `root`.
UniqueFd openReportsFolder(const fs::path& root) {
    UniqueFd folder = SecureDirectory::openRoot(root, true, 0700, BridgeContractFailure::unsafeFilesystem);
    if (!SecureDirectory::matchesRoot(root, folder.get())) fail(BridgeContractFailure::unsafeFilesystem);
    return folder;
}

// ---- Verb ledgers ----

// Releases the held ledger locks in the reverse order of taking.
struct HeldLocks {
    std::vector<FileLock> locks;
    HeldLocks() = default;
    HeldLocks(const HeldLocks&) = delete;
    HeldLocks& operator=(const HeldLocks&) = delete;
    ~HeldLocks() {
        while (!locks.empty())
            locks.pop_back();
    }
};

std::chrono::steady_clock::time_point steadyNow(const FileLock::Pacing& pacing) {
    return pacing.now ? pacing.now() : std::chrono::steady_clock::now();
}

// The exclusive flock of the lock file `name` (0600, one NUL byte written under the lock when
// empty, made when missing), waited for until `deadline` in pauses of lockPoll
// (durabilityFailure at the deadline).
FileLock takeLockFile(int folder, const std::string& name, std::chrono::steady_clock::time_point deadline,
                      const FileLock::Pacing& pacing) {
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyNow(pacing)));
    FileLock lock = LockFile::acquire(
        folder, name, FileLock::Mode::exclusive, LockFile::Wait::within(left, BridgeContractRuntime::lockPoll, pacing),
        [](LockFile::Refusal refusal, int) {
            fail(refusal == LockFile::Refusal::busy ? BridgeContractFailure::durabilityFailure
                                                    : BridgeContractFailure::unsafeFilesystem);
        });
    struct stat status {};
    if (sys::fstat(lock.fd(), &status) != 0) fail(BridgeContractFailure::unsafeFilesystem);
    if (status.st_size == 0) {
        const char nul = '\0';
        if (sys::write(lock.fd(), &nul, 1) != 1 || sys::fsync(lock.fd()) != 0)
            fail(BridgeContractFailure::durabilityFailure);
    }
    if (::lseek(lock.fd(), 0, SEEK_SET) != 0) fail(BridgeContractFailure::durabilityFailure);
    return lock;
}

// The report file's temporaries.
constexpr TemporaryPrefix bridgeReportsTemporaries{".native-bridge-contract-"};

// Removes what killed writers left under the temporaries' names; the caller holds the lock every
// such writer holds. Tidying only: a leftover that cannot go stays.
void sweepTemporaries(int folder, const TemporaryPrefix& temporaries) {
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder, temporaries);
}

} // namespace

// What the runtime remembers of each ledger it verified: the records, where each event id
// stands, and the file's verified tail, so that a later step parses and proves only the lines
// added since. `epoch` counts ledgers found replaced (rewritten, shortened, another file): a
// record's ancestry proven before a replacement is proven again.
struct NativeBridgeContractRuntime::VerbLedgerCache {
    struct Ledger {
        LineFileTail tail;
        std::vector<Event> records;
        std::unordered_map<std::string, std::size_t> positions;
        // Records [0, proven) have their ancestry proven in `epoch`.
        std::size_t proven = 0;
        std::uint64_t epoch = 0;
        // Every ledger a proven record's ancestry passes through.
        std::set<std::string> ancestors;
    };
    std::map<std::string, Ledger> ledgers;
    std::uint64_t epoch = 1;
};

namespace {

using Cache = NativeBridgeContractRuntime::VerbLedgerCache;

// The open ledger file of `verb` (a sole-owned regular file), or an invalid descriptor when
// there is none.
UniqueFd openLedger(const std::string& verb, int folder) {
    UniqueFd file;
    try {
        file =
            SecureDirectory::openExistingRegularLeaf(verb + ".jsonl", folder, BridgeContractFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return {};
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), BridgeContractFailure::unsafeFilesystem);
    return file;
}

FileIdentity bridgeContractIdentityOf(int file) {
    struct stat status {};
    if (sys::fstat(file, &status) != 0) fail(BridgeContractFailure::durabilityFailure);
    return FileIdentity::of(status);
}

// Parses and checks the lines of bytes [from, to) of a ledger of `verb` (each record on its
// own, not its ancestors), adding them to `records` and `positions`. Every line passes the
// blank-line test before any is parsed.
void readLines(int file, const std::string& verb, std::uint64_t from, std::uint64_t to, std::vector<Event>& records,
               std::unordered_map<std::string, std::size_t>& positions) {
    try {
        (void)LineFileTail::forEachLine(file, from, to, BridgeContractRuntime::maximumFileBytes,
                                        [&](std::uint64_t, std::string_view line) {
                                            if (!unicode::isValidUtf8(line) || isBlankLine(line)) {
                                                fail(BridgeContractFailure::storedReceiptInvalid);
                                            }
                                        });
        (void)LineFileTail::forEachLine(
            file, from, to, BridgeContractRuntime::maximumFileBytes, [&](std::uint64_t, std::string_view line) {
                const nlohmann::json json = OutsideJSON::parse(line, PlatformJSON::maximumDepth);
                if (json.is_discarded()) fail(JSONDecodingError::dataCorrupted, "The given data was not valid JSON.");
                if (!hasExactKeys(json, eventFieldNames)) fail(BridgeContractFailure::storedReceiptInvalid);
                const auto& predecessors = json["predecessors"];
                if (!predecessors.is_array()) fail(BridgeContractFailure::storedReceiptInvalid);
                for (const auto& each : predecessors) {
                    if (!hasExactKeys(each, predecessorFieldNames)) fail(BridgeContractFailure::storedReceiptInvalid);
                }
                Event record = Event::fromJSON(json);
                if (!positions.emplace(record.event_id, records.size()).second)
                    fail(BridgeContractFailure::storedReceiptInvalid);
                if (!BridgeContractRuntime::verify(record, verb)) fail(BridgeContractFailure::storedReceiptInvalid);
                records.push_back(std::move(record));
            });
    } catch (const Error<LineFileTailError>&) {
        fail(BridgeContractFailure::durabilityFailure);
    }
}

// Brings the remembered ledger of `verb` up to its file: nothing to do when the file is the one
// verified, only the new lines when it grew, everything (and a new epoch) otherwise. A ledger
// that fails is forgotten, so every later step meets the failure again.
Cache::Ledger& refresh(Cache& cache, const std::string& verb, int folder) {
    Cache::Ledger& ledger = cache.ledgers[verb];
    try {
        const UniqueFd file = openLedger(verb, folder);
        if (!file) {
            if (ledger.tail.known() || !ledger.records.empty()) ++cache.epoch;
            ledger = Cache::Ledger{};
            return ledger;
        }
        const FileIdentity now = bridgeContractIdentityOf(file.get());
        if (now.size > BridgeContractRuntime::maximumFileBytes) fail(BridgeContractFailure::durabilityFailure);
        const LineFileTail::Change change = ledger.tail.compare(file.get(), now);
        if (change == LineFileTail::Change::unchanged) return ledger;
        if (change == LineFileTail::Change::replaced) {
            if (ledger.tail.known() || !ledger.records.empty()) ++cache.epoch;
            ledger = Cache::Ledger{};
        }
        std::vector<Event> records = ledger.records;
        auto positions = ledger.positions;
        const std::uint64_t from = ledger.tail.verifiedSize();
        readLines(file.get(), verb, from, now.size, records, positions);
        ledger.records = std::move(records);
        ledger.positions = std::move(positions);
        try {
            // From where it was verified (the whole file once the ledger was found replaced).
            ledger.tail.extend(file.get(), now, ledger.records.empty() ? "" : ledger.records.back().record_digest);
        } catch (const Error<LineFileTailError>&) {
            fail(BridgeContractFailure::durabilityFailure);
        }
        return ledger;
    } catch (...) {
        cache.ledgers.erase(verb);
        ++cache.epoch;
        throw;
    }
}

// The record of `predecessor` in its ledger, of `flow` and with its digests, or nothing.
const Event* findPredecessor(const Cache::Ledger& ledger, const Predecessor& predecessor, const std::string& flow) {
    const auto found = ledger.positions.find(predecessor.event_id);
    if (found == ledger.positions.end()) return nullptr;
    const Event& record = ledger.records[found->second];
    if (record.flow_id != flow || record.record_digest != predecessor.record_digest ||
        record.connection_digest != predecessor.connection_digest) {
        return nullptr;
    }
    return &record;
}

// Proves the ancestry of `start`, depth first in stored predecessor order, with an explicit
// stack (a flow may chain across any number of ledgers). A record already in `verified`, or in
// the proven part of its ledger, is proven; one met again on its own path is a cycle. Every
// ledger passed through is added to `ancestors`.
void verifyAncestors(Cache& cache, const Event& start, int folder, std::set<std::string>& verified,
                     std::set<std::string>& ancestors, std::set<std::string>& refreshed) {
    struct Frame {
        Event record;
        std::string key;
        std::size_t next = 0;
        std::set<std::string> seen;
    };
    std::set<std::string> visiting;
    std::vector<Frame> stack;
    const auto enter = [&](Event record) {
        std::string key = recordKey(record.verb_id, record.event_id);
        if (verified.contains(key)) return;
        if (visiting.contains(key)) fail(BridgeContractFailure::storedReceiptInvalid);
        visiting.insert(key);
        stack.push_back(Frame{std::move(record), std::move(key), 0, {}});
    };
    enter(start);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.record.predecessors.size()) {
            verified.insert(frame.key);
            visiting.erase(frame.key);
            stack.pop_back();
            continue;
        }
        const Predecessor predecessor = frame.record.predecessors[frame.next++];
        if (!frame.seen.insert(recordKey(predecessor.verb_id, predecessor.event_id)).second) {
            fail(BridgeContractFailure::storedReceiptInvalid);
        }
        const std::string flow = frame.record.flow_id;
        if (refreshed.insert(predecessor.verb_id).second) (void)refresh(cache, predecessor.verb_id, folder);
        const Cache::Ledger& ledger = cache.ledgers[predecessor.verb_id];
        ancestors.insert(predecessor.verb_id);
        const Event* found = findPredecessor(ledger, predecessor, flow);
        if (found == nullptr) fail(BridgeContractFailure::storedReceiptInvalid);
        const std::size_t position = ledger.positions.at(predecessor.event_id);
        if (ledger.epoch == cache.epoch && position < ledger.proven) {
            ancestors.insert(ledger.ancestors.begin(), ledger.ancestors.end());
            verified.insert(recordKey(predecessor.verb_id, predecessor.event_id));
            continue;
        }
        enter(*found); // may reallocate the stack: `frame` is not used after this
    }
}

// The ledger of `verb` with every record's ancestry proven: the file and every ledger its
// proven records descend from are brought up to date (a few status calls when nothing
// changed), and only records not yet proven in the current epoch are walked.
const Cache::Ledger& readVerb(Cache& cache, const std::string& verb, int folder) {
    for (;;) {
        const std::uint64_t epoch = cache.epoch;
        std::set<std::string> refreshed{verb};
        (void)refresh(cache, verb, folder);
        for (const std::string& ancestor : std::set<std::string>(cache.ledgers[verb].ancestors)) {
            if (refreshed.insert(ancestor).second) (void)refresh(cache, ancestor, folder);
        }
        Cache::Ledger& ledger = cache.ledgers[verb];
        if (ledger.epoch != cache.epoch) {
            ledger.proven = 0;
            ledger.ancestors.clear();
        }
        std::set<std::string> verified;
        std::set<std::string> ancestors = ledger.ancestors;
        for (std::size_t i = ledger.proven; i < ledger.records.size(); ++i) {
            verifyAncestors(cache, ledger.records[i], folder, verified, ancestors, refreshed);
        }
        if (cache.epoch != epoch) continue; // a ledger on the way was replaced: prove again
        Cache::Ledger& proven = cache.ledgers[verb];
        proven.ancestors = std::move(ancestors);
        proven.proven = proven.records.size();
        proven.epoch = cache.epoch;
        return proven;
    }
}

} // namespace

// ---- Construction and the answers without files ----

BridgeContractRuntime::NativeBridgeContractRuntime(std::optional<fs::path> dataRoot, const Clock& clock,
                                                   FileLock::Pacing pacing)
    : clock_(&clock), pacing_(std::move(pacing)), verbCache_(std::make_shared<VerbLedgerCache>()),
      reportsCache_(std::make_shared<ReportsCache>()) {
    if (dataRoot) {
        root_ = *dataRoot;
        verbRoot_ = *dataRoot / "state" / "verb-ledgers";
    } else {
        const fs::path tavrix = NativeRuntimeDataRoot::userTavrixRoot();
        root_ = tavrix / "native-bridge-contract";
        verbRoot_ = tavrix / "state" / "verb-ledgers";
    }
}

NativeBridgeContractResponse BridgeContractRuntime::manifest() const {
    auto response = NativeBridgeContractResponse::answering(Operation::manifest);
    response.manifest = NativeBridgeManifest::fixed();
    return response;
}

NativeBridgeContractResponse BridgeContractRuntime::permissions() const {
    auto response = NativeBridgeContractResponse::answering(Operation::permissions);
    response.permissions = NativeBridgePermissionPacket{};
    return response;
}

NativeBridgeContractResponse BridgeContractRuntime::revoke(const std::string& permissionID) const {
    if (!isIdentifier(permissionID)) fail(BridgeContractFailure::invalidIdentifier);
    auto response = NativeBridgeContractResponse::answering(Operation::revoke);
    NativeBridgeRevokeReceipt receipt;
    receipt.schema = std::string(schema);
    receipt.status = std::string(statusText(Operation::revoke));
    receipt.permission_id = permissionID;
    receipt.claim_boundary = std::string(NativeBridgeContractResponse::claimBoundary);
    response.revoke = std::move(receipt);
    return response;
}

// ---- Reports ----

std::string BridgeContractRuntime::canonicalDigest(const nlohmann::json& value) {
    return PlatformJSON::compactSortedSHA256(value);
}

std::string BridgeContractRuntime::receiptDigest(const Report& report) {
    nlohmann::json unsignedForm = {
        {"reportID", report.report_id}, {"actionID", report.action_id}, {"createdAt", report.created_at}};
    if (report.schema != Report::earlierSchema) {
        unsignedForm["requestID"] = report.request_id.value_or("");
        unsignedForm["correlationID"] = report.correlation_id.value_or("");
        if (report.expected_permission_scope_signature) {
            unsignedForm["expectedPermissionScopeSignature"] = *report.expected_permission_scope_signature;
        }
        unsignedForm["rememberApprovalRequested"] = report.remember_approval_requested.value_or(false);
        unsignedForm["executionState"] = report.execution_state.value_or("");
        unsignedForm["postconditionStatus"] = report.postcondition_status.value_or("");
    }
    return canonicalDigest(unsignedForm);
}

bool BridgeContractRuntime::verify(const Report& report) {
    if (!isIdentifier(report.report_id) || !isIdentifier(report.action_id)) return false;
    if (report.status != Report::blocked || report.policy_decision != Report::blocked ||
        report.reason != Report::blockedReason) {
        return false;
    }
    if (!report.explicit_user_confirmed || !report.no_effect.noneHappened()) return false;
    if (report.schema == Report::currentSchema) {
        if (!report.request_id || !isIdentifier(*report.request_id) || !report.correlation_id ||
            !isIdentifier(*report.correlation_id) || !report.remember_approval_requested || !report.execution_state ||
            !report.postcondition_status) {
            return false;
        }
    } else if (report.schema != Report::earlierSchema) {
        return false;
    }
    return report.receipt_digest == receiptDigest(report);
}

NativeBridgeContractResponse BridgeContractRuntime::reports(int limit) const {
    if (limit < 1 || limit > 100) fail(BridgeContractFailure::invalidLimit);
    std::vector<Report> stored;
    {
        const std::lock_guard guard(bridgeContractProcessLock());
        const UniqueFd folder = openReportsFolder(root_);
        stored = loadReports(*reportsCache_, folder.get());
    }
    const auto count = std::min(stored.size(), static_cast<std::size_t>(limit));
    auto response = NativeBridgeContractResponse::answering(Operation::reports);
    response.reports.emplace(stored.rbegin(), stored.rbegin() + static_cast<std::ptrdiff_t>(count));
    return response;
}

NativeBridgeContractResponse BridgeContractRuntime::report(const std::string& id) const {
    if (!isIdentifier(id)) fail(BridgeContractFailure::invalidIdentifier);
    std::optional<Report> found;
    {
        const std::lock_guard guard(bridgeContractProcessLock());
        const UniqueFd folder = openReportsFolder(root_);
        const auto& stored = loadReports(*reportsCache_, folder.get());
        const auto match =
            std::find_if(stored.begin(), stored.end(), [&](const Report& report) { return report.report_id == id; });
        if (match != stored.end()) found = *match;
    }
    if (!found) fail(BridgeContractFailure::unknownReport);
    auto response = NativeBridgeContractResponse::answering(Operation::report);
    response.report = std::move(found);
    return response;
}

NativeBridgeContractResponse
BridgeContractRuntime::run(const std::string& actionID, bool explicitUserConfirmed,
                           const std::optional<std::string>& expectedPermissionScopeSignature, bool rememberApproval,
                           const std::string& requestID, const std::string& correlationID) const {
    if (!isIdentifier(actionID)) fail(BridgeContractFailure::invalidIdentifier);
    const auto manifestCards = NativeBridgeManifest::fixed().cards;
    if (std::none_of(manifestCards.begin(), manifestCards.end(),
                     [&](const NativeBridgeManifestCard& card) { return card.action_id == actionID; })) {
        fail(BridgeContractFailure::unknownAction);
    }
    if (!explicitUserConfirmed) fail(BridgeContractFailure::explicitConfirmationRequired);
    if (!isIdentifier(requestID) || !isIdentifier(correlationID)) fail(BridgeContractFailure::invalidIdentifier);
    if (expectedPermissionScopeSignature && !isSha256Hex(*expectedPermissionScopeSignature)) {
        fail(BridgeContractFailure::invalidIdentifier);
    }

    const std::lock_guard guard(bridgeContractProcessLock());
    const UniqueFd folder = openReportsFolder(root_);
    // Another process appending a report at the same time would lose one of them: the lock is
    // held from the load until the new file is in place.
    const FileLock held =
        takeLockFile(folder.get(), std::string(reportsFileName) + ".lock", steadyNow(pacing_) + lockDeadline, pacing_);
    if (!SecureDirectory::matchesRoot(root_, folder.get())) fail(BridgeContractFailure::unsafeFilesystem);
    sweepTemporaries(folder.get(), bridgeReportsTemporaries);
    ReportsCache& cache = *reportsCache_;
    const std::size_t storedCount = loadReports(cache, folder.get()).size();

    Report report;
    report.schema = std::string(Report::currentSchema);
    report.report_id = "bridge-" + Uuid::random().lowercaseString();
    report.action_id = actionID;
    report.status = std::string(Report::blocked);
    report.policy_decision = std::string(Report::blocked);
    report.reason = std::string(Report::blockedReason);
    report.explicit_user_confirmed = true;
    report.created_at = iso8601::format(clock_->now());
    report.request_id = requestID;
    report.correlation_id = correlationID;
    report.expected_permission_scope_signature = expectedPermissionScopeSignature;
    report.remember_approval_requested = rememberApproval;
    report.execution_state = std::string(Report::blocked);
    report.postcondition_status = std::string(Report::notObserved);
    report.receipt_digest = receiptDigest(report);

    // The new document is the remembered encoding with the new report added: the bytes a whole
    // encoding gives, without encoding every stored report again. The reader's bound is the
    // writer's: a file its reader would refuse is never written.
    const std::string added = PlatformJSON::compactSorted(report.encode());
    std::string bytes;
    if (storedCount == 0) {
        bytes = encodedReports({report});
    } else {
        bytes.reserve(cache.encoded.size() + added.size() + 1);
        bytes.append(cache.encoded, 0, cache.encoded.size() - 2); // without the closing "]}"
        bytes += ',';
        bytes += added;
        bytes += "]}";
    }
    if (bytes.size() > maximumFileBytes) fail(BridgeContractFailure::durabilityFailure);
    std::vector<Report> reports = std::move(cache.reports);
    cache = ReportsCache{};
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(reportsFileName), bridgeReportsTemporaries, folder.get(),
                                   BridgeContractFailure::unsafeFilesystem, BridgeContractFailure::durabilityFailure);
    // Remembered as written: under the lock, the file in place is the one just renamed there.
    try {
        const UniqueFd written = SecureDirectory::openExistingRegularLeaf(std::string(reportsFileName), folder.get(),
                                                                          BridgeContractFailure::unsafeFilesystem);
        struct stat status {};
        if (sys::fstat(written.get(), &status) == 0 && static_cast<std::size_t>(status.st_size) == bytes.size()) {
            reports.push_back(report);
            cache.reports = std::move(reports);
            cache.encoded = std::move(bytes);
            cache.identity = FileIdentity::of(status);
            cache.known = true;
        }
    } catch (const Error<SecureDirectoryError>&) {
        cache = ReportsCache{}; // gone already: the next call reads what is there
    } catch (const Error<BridgeContractFailure>&) {
        cache = ReportsCache{}; // the report is stored; only the memory of it is lost
    }

    auto response = NativeBridgeContractResponse::answering(Operation::run);
    response.report = std::move(report);
    return response;
}

// ---- Verb ledgers ----

bool BridgeContractRuntime::validVerb(std::string_view verb) {
    return !verb.empty() && verb.size() <= 96 && verb.find("..") == std::string_view::npos && matchesVerbPattern(verb);
}

std::string BridgeContractRuntime::payloadDigest(const NativeCanonicalJSON::Object& payload) {
    return canonicalDigest(NativeCanonicalJSON::object(payload).toJSON());
}

std::string BridgeContractRuntime::recordDigest(const Event& event) { return canonicalDigest(event.basis()); }

std::string BridgeContractRuntime::connectionDigest(const Event& event) {
    std::vector<std::string> predecessorDigests;
    predecessorDigests.reserve(event.predecessors.size());
    for (const auto& each : event.predecessors)
        predecessorDigests.push_back(each.connection_digest);
    std::sort(predecessorDigests.begin(), predecessorDigests.end());
    return sha256Hex(
        PlatformJSON::compactSorted(nlohmann::json{{"schema_id", std::string(Event::connectionSchema)},
                                                   {"flow_id", event.flow_id},
                                                   {"record_digest", event.record_digest},
                                                   {"predecessor_connection_digests", predecessorDigests}}));
}

bool BridgeContractRuntime::verify(const Event& event, std::string_view expectedVerb) {
    if (event.schema_id != Event::schemaValue) return false;
    if (event.verb_id != expectedVerb || !validVerb(event.verb_id)) return false;
    if (!isEventIdentifier(event.event_id) || !isEventIdentifier(event.flow_id) ||
        !isEventIdentifier(event.owner_kind)) {
        return false;
    }
    if (!validOwner(event.owner_id) || !isEventIdentifier(event.payload_type)) return false;
    if (!validTimestamp(event.created_at)) return false;
    if (!isSha256Hex(event.payload_digest) || !isSha256Hex(event.record_digest) ||
        !isSha256Hex(event.connection_digest)) {
        return false;
    }
    if (!std::is_sorted(event.predecessors.begin(), event.predecessors.end(), predecessorOrder)) return false;
    std::set<std::string> keys;
    for (const auto& each : event.predecessors) {
        if (!validPredecessor(each) || !keys.insert(recordKey(each.verb_id, each.event_id)).second) return false;
    }
    return event.payload_digest == payloadDigest(event.payload) && event.record_digest == recordDigest(event) &&
           event.connection_digest == connectionDigest(event);
}

namespace {

// Runs `body` with the open ledger folder while holding the lock files of `verbs` (repeats
// removed, ascending), all taken before one deadline.
template <class Body>
auto withVerbLedgerLocks(const fs::path& verbRoot, const FileLock::Pacing& pacing, std::vector<std::string> verbs,
                         Body&& body) {
    std::sort(verbs.begin(), verbs.end());
    verbs.erase(std::unique(verbs.begin(), verbs.end()), verbs.end());
    for (const auto& verb : verbs) {
        if (!BridgeContractRuntime::validVerb(verb)) fail(BridgeContractFailure::invalidVerbEvent);
    }
    const UniqueFd folder = SecureDirectory::openRoot(verbRoot, true, 0700, BridgeContractFailure::unsafeFilesystem);
    const auto deadline = steadyNow(pacing) + BridgeContractRuntime::lockDeadline;
    HeldLocks held;
    for (const auto& verb : verbs) {
        held.locks.push_back(takeLockFile(folder.get(), verb + ".jsonl.lock", deadline, pacing));
    }
    if (!SecureDirectory::matchesRoot(verbRoot, folder.get())) fail(BridgeContractFailure::unsafeFilesystem);
    return body(folder.get());
}

} // namespace

std::vector<Event> BridgeContractRuntime::permissionEvents(const std::string& verbID) const {
    if (!validVerb(verbID)) fail(BridgeContractFailure::invalidVerbEvent);
    const std::lock_guard guard(bridgeContractProcessLock());
    return withVerbLedgerLocks(verbRoot_, pacing_, {verbID},
                               [&](int folder) { return readVerb(*verbCache_, verbID, folder).records; });
}

Event BridgeContractRuntime::appendPermissionEvent(const std::string& verbID, const std::string& eventID,
                                                   const std::string& flowID, const std::string& ownerKind,
                                                   const std::string& ownerID, const std::string& payloadType,
                                                   const NativeCanonicalJSON::Object& payload,
                                                   std::vector<Predecessor> predecessors,
                                                   const std::optional<std::string>& createdAt) const {
    if (!validVerb(verbID) || !isEventIdentifier(eventID) || !isEventIdentifier(flowID) ||
        !isEventIdentifier(ownerKind) || !validOwner(ownerID) || !isEventIdentifier(payloadType)) {
        fail(BridgeContractFailure::invalidVerbEvent);
    }
    std::stable_sort(predecessors.begin(), predecessors.end(), predecessorOrder);
    std::set<std::string> keys;
    for (const auto& each : predecessors) {
        if (!validPredecessor(each) || !keys.insert(recordKey(each.verb_id, each.event_id)).second) {
            fail(BridgeContractFailure::invalidVerbEvent);
        }
    }

    const std::lock_guard guard(bridgeContractProcessLock());
    std::vector<std::string> verbs{verbID};
    for (const auto& each : predecessors)
        verbs.push_back(each.verb_id);
    return withVerbLedgerLocks(verbRoot_, pacing_, std::move(verbs), [&](int folder) {
        Cache& cache = *verbCache_;
        std::set<std::string> ancestors = readVerb(cache, verbID, folder).ancestors;
        {
            const Cache::Ledger& ledger = cache.ledgers[verbID];
            const auto position = ledger.positions.find(eventID);
            if (position != ledger.positions.end()) {
                const Event& stored = ledger.records[position->second];
                const bool same = stored.flow_id == flowID && stored.owner_kind == ownerKind &&
                                  stored.owner_id == ownerID && stored.payload_type == payloadType &&
                                  NativeCanonicalJSON::object(stored.payload) == NativeCanonicalJSON::object(payload) &&
                                  stored.predecessors == predecessors;
                if (!same) fail(BridgeContractFailure::invalidVerbEvent);
                return stored;
            }
        }
        for (const auto& predecessor : predecessors) {
            const Cache::Ledger& ledger = readVerb(cache, predecessor.verb_id, folder);
            if (findPredecessor(ledger, predecessor, flowID) == nullptr)
                fail(BridgeContractFailure::missingPredecessor);
            ancestors.insert(predecessor.verb_id);
            ancestors.insert(ledger.ancestors.begin(), ledger.ancestors.end());
        }
        // The predecessors' reads may have found a ledger replaced: the ledger is read again.
        const Cache::Ledger& current = readVerb(cache, verbID, folder);
        const FileIdentity verified = current.tail.identity();
        const bool verifiedKnown = current.tail.known();
        const std::string created = createdAt ? *createdAt : iso8601::format(clock_->now());
        if (!validTimestamp(created)) fail(BridgeContractFailure::invalidVerbEvent);

        Event event;
        event.schema_id = std::string(Event::schemaValue);
        event.event_id = eventID;
        event.flow_id = flowID;
        event.verb_id = verbID;
        event.owner_kind = ownerKind;
        event.owner_id = ownerID;
        event.payload_type = payloadType;
        event.payload = payload;
        event.payload_digest = payloadDigest(payload);
        event.predecessors = predecessors;
        event.created_at = created;
        event.record_digest = recordDigest(event);
        event.connection_digest = connectionDigest(event);

        // The stored bytes stay as they are: the line is appended after them (after a line feed
        // when the last line lacks one), and only that line is read back. A ledger its own reader
        // would refuse is never written. The first line makes the file whole.
        const std::string name = verbID + ".jsonl";
        const std::string line = PlatformJSON::compactSorted(event.encode()) + '\n';
        const std::string temporaryPrefix = "." + name + ".";
        const TemporaryPrefix temporaries{temporaryPrefix};
        sweepTemporaries(folder, temporaries);
        Cache::Ledger& ledger = cache.ledgers[verbID];
        std::uint64_t lineOffset = 0;
        FileIdentity before;
        bool appended = false;
        try {
            const LineFileAppend::Appended done = LineFileAppend::append(folder, name, line, maximumFileBytes);
            lineOffset = done.lineOffset;
            before = done.before;
            appended = true;
        } catch (const Error<LineFileAppendError>& error) {
            switch (error.code()) {
            case LineFileAppendError::missing:
                break;
            case LineFileAppendError::notRegularFile:
            case LineFileAppendError::notSoleOwned:
                fail(BridgeContractFailure::unsafeFilesystem);
            case LineFileAppendError::tooLarge:
            case LineFileAppendError::writeFailed:
                fail(BridgeContractFailure::durabilityFailure);
            }
        }
        if (!appended) {
            if (line.size() > maximumFileBytes) fail(BridgeContractFailure::durabilityFailure);
            if (verifiedKnown && verified.size > 0) {
                cache.ledgers.erase(verbID);
                ++cache.epoch;
                fail(BridgeContractFailure::durabilityFailure); // the verified ledger went away under the lock
            }
            SecureDirectory::atomicReplace(asBytes(line), name, temporaries, folder,
                                           BridgeContractFailure::unsafeFilesystem,
                                           BridgeContractFailure::durabilityFailure);
        }

        // Read back: the new line where it was written, in the file that was verified.
        const UniqueFd file = openLedger(verbID, folder);
        if (!file) fail(BridgeContractFailure::durabilityFailure);
        const FileIdentity after = bridgeContractIdentityOf(file.get());
        const bool sameAsVerified = !appended || (verifiedKnown ? before == verified : before.size == 0);
        std::string readBack(line.size(), '\0');
        const bool lineThere = after.size == lineOffset + line.size() &&
                               sys::pread(file.get(), readBack.data(), readBack.size(),
                                          static_cast<off_t>(lineOffset)) == static_cast<ssize_t>(readBack.size()) &&
                               readBack == line;
        if (!sameAsVerified || !lineThere) {
            cache.ledgers.erase(verbID);
            ++cache.epoch;
            const auto& reread = readVerb(cache, verbID, folder);
            const auto position = reread.positions.find(eventID);
            if (position == reread.positions.end() || !(reread.records[position->second] == event)) {
                fail(BridgeContractFailure::durabilityFailure);
            }
            return event;
        }
        ledger.positions.emplace(event.event_id, ledger.records.size());
        ledger.records.push_back(event);
        ledger.ancestors = std::move(ancestors);
        ledger.proven = ledger.records.size();
        try {
            if (appended && verifiedKnown) {
                ledger.tail.appended(LineFileAppend::Appended{before, after, lineOffset}, line, event.record_digest);
            } else {
                ledger.tail.remember(file.get(), after, event.record_digest);
            }
        } catch (const Error<LineFileTailError>&) {
            cache.ledgers.erase(verbID);
            fail(BridgeContractFailure::durabilityFailure);
        }
        return event;
    });
}

} // namespace tavrix
