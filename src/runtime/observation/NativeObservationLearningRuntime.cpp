/*
 * Serves requests against an append-only ledger of JSON lines, each linked to the one before by
 * digest. request() classifies the operation, applies the rules of its class, then either lists
 * recent record ids or appends a record and returns a receipt. One LedgerIndex per folder, shared
 * by the process under serviceLock(), remembers the verified prefix and where its lines lie, so
 * refresh() need read only what was added. Writers also hold a flock on the folder from that
 * refresh to the append, because the new record must link to the digest that is last at that
 * moment. ledgerRecords() stands apart: it takes neither lock and decodes the lines without the
 * index.
 */
#include "runtime/observation/NativeObservationLearningRuntime.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LineFileTail.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/NativeImplementationTag.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

namespace tavrix {

namespace {

using ObservationLearningFailure = NativeObservationLearningError;
using ObservationLearningRecord = NativeObservationLearningLedgerRecord;

// A ledger line is one flat object; anything nested deeper is not a record.
constexpr std::size_t kLineDepth = 8;

[[noreturn]] void observationLearningFail(ObservationLearningFailure failure) {
    throw Error<ObservationLearningFailure>(failure);
}

// One mutex serves all folders, so requests on different ledgers also wait for each other.
std::mutex& serviceLock() {
    static std::mutex lock;
    return lock;
}

using SectionMember = NativeObservationLearningResponse::Section NativeObservationLearningResponse::*;
// Ties each JSON key to its response member. section(), encode() and decode() all walk this table,
// so a new section needs a member, a row here and a larger array size; a size without its row
// would leave an empty name with a null member pointer. Each name that sectionName() returns must
// be listed, because request() dereferences the result of section() without a test.
constexpr std::array<std::pair<std::string_view, SectionMember>, 18> kSections{{
    {"knowledge_results", &NativeObservationLearningResponse::knowledge_results},
    {"knowledge_corpus", &NativeObservationLearningResponse::knowledge_corpus},
    {"situations", &NativeObservationLearningResponse::situations},
    {"adaptations", &NativeObservationLearningResponse::adaptations},
    {"cues", &NativeObservationLearningResponse::cues},
    {"pattern_templates", &NativeObservationLearningResponse::pattern_templates},
    {"pattern_candidates", &NativeObservationLearningResponse::pattern_candidates},
    {"pattern_feedback", &NativeObservationLearningResponse::pattern_feedback},
    {"pattern_decisions", &NativeObservationLearningResponse::pattern_decisions},
    {"pattern_exports", &NativeObservationLearningResponse::pattern_exports},
    {"pattern_health", &NativeObservationLearningResponse::pattern_health},
    {"pattern_improvements", &NativeObservationLearningResponse::pattern_improvements},
    {"pattern_improvement_log", &NativeObservationLearningResponse::pattern_improvement_log},
    {"learning_cycles", &NativeObservationLearningResponse::learning_cycles},
    {"tool_health", &NativeObservationLearningResponse::tool_health},
    {"skill_health", &NativeObservationLearningResponse::skill_health},
    {"skill_improvements", &NativeObservationLearningResponse::skill_improvements},
    {"monitor_receipts", &NativeObservationLearningResponse::monitor_receipts},
}};

// The ledger's temporaries (of its first line), the names the writers' sweep removes.
constexpr TemporaryPrefix kObservationLearningTemporaries{".native-observation-learning-", ".tmp"};

// Kept as a std::string because the system calls need a terminated c_str(), which a string_view
// does not promise.
const std::string& ledgerName() {
    static const std::string name(NativeObservationLearningRuntime::ledgerFileName);
    return name;
}

// The open ledger and its status; an invalid descriptor when it does not exist.
struct OpenLedger {
    UniqueFd file;
    // Taken once, at the open. Its size is the end of each scan of the ledger, so bytes appended
    // later are left for a later request.
    FileIdentity identity;
};

OpenLedger observationLearningOpenLedger(int folder) {
    OpenLedger ledger;
    // O_NOFOLLOW makes a symbolic link at the name fail, O_NONBLOCK keeps the open from waiting on
    // a FIFO that has no writer, and O_CLOEXEC keeps the descriptor out of programs this process
    // executes.
    ledger.file.reset(sys::openat(folder, ledgerName().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!ledger.file) {
        // A ledger that does not exist yet is a normal state, which the callers detect by the
        // invalid descriptor.
        if (errno == ENOENT) return ledger;
        // ELOOP means a symbolic link and ENXIO a special file that cannot be opened this way, so
        // something other than a plain file holds the name. Other errors, such as EACCES, say
        // nothing about the file's kind and count as unavailable.
        observationLearningFail(errno == ELOOP || errno == ENXIO || errno == EISDIR
                                    ? ObservationLearningFailure::unsafeLedger
                                    : ObservationLearningFailure::ledgerUnavailable);
    }
    // The status comes from the descriptor, so it describes the file that will be read even if the
    // name is given to another file meanwhile.
    struct stat status {};
    if (sys::fstat(ledger.file.get(), &status) != 0)
        observationLearningFail(ObservationLearningFailure::ledgerUnavailable);
    SecureDirectory::requireSoleOwnedRegularFile(ledger.file.get(), ObservationLearningFailure::unsafeLedger);
    ledger.identity = FileIdentity::of(status);
    return ledger;
}

// What the service remembers of one ledger between requests: the verified prefix, and an index
// of its records by idempotency key (a hash of it, the line read again to compare) and by topic.
struct LedgerIndex {
    LineFileTail tail;
    std::size_t records = 0;
    // A multimap because different keys can share a hash; a hit is only a candidate until its line
    // has been read and the full key compared.
    std::unordered_multimap<std::size_t, LineFileSpan> byKey;
    // Spans stand in ledger order, since refresh() scans forward and request() adds new records at
    // the end. The listing of the latest records relies on this.
    std::unordered_map<std::string, std::vector<LineFileSpan>> byTopic;

    // The tail and the maps must be dropped together: a tail that still knew the file would make
    // the next refresh() report it as unchanged and leave the maps empty.
    void clear() {
        tail.forget();
        records = 0;
        byKey.clear();
        byTopic.clear();
    }
    // Must be called once per record and in ledger order, as nothing here detects a span that was
    // added before.
    void add(const ObservationLearningRecord& record, LineFileSpan span) {
        ++records;
        byKey.emplace(std::hash<std::string_view>{}(record.idempotency_key), span);
        // The topic is the text up to and including the first dot, so "pattern.catalog.export" is
        // filed under "pattern.". request() builds the same text for its lookup. An operation
        // without a dot can be found by key only.
        const std::size_t dot = record.operation.find('.');
        if (dot != std::string::npos) byTopic[record.operation.substr(0, dot + 1)].push_back(span);
    }
};

// One index per service folder for the whole process, used only under serviceLock().
LedgerIndex& indexOf(const std::filesystem::path& root) {
    static std::unordered_map<std::string, std::unique_ptr<LedgerIndex>> indexes;
    // Normalising is purely textual: "a/./b" and "a/b" share an index, while a symbolic link to
    // the same folder gets an index of its own.
    auto& slot = indexes[root.lexically_normal().string()];
    if (!slot) slot = std::make_unique<LedgerIndex>();
    return *slot;
}

ObservationLearningRecord decodeLine(std::string_view line) {
    const nlohmann::json value = OutsideJSON::parse(line, kLineDepth);
    // Text that is not JSON is reported through JSONDecoding, like a missing or mistyped field,
    // and not with one of this runtime's own codes.
    if (value.is_discarded()) JSONDecoding::corrupted("ledger", "a line is not JSON");
    return ObservationLearningRecord::decode(value);
}

// Calls `visit(offset, line)` for every non-empty line of bytes [from, to), read as a stream.
void forEachRecordLine(int file, std::uint64_t from, std::uint64_t to,
                       const std::function<void(std::uint64_t, std::string_view)>& visit) {
    // A failed read means the ledger is unavailable for now, whereas any other LineFileTailError
    // means its lines break the format. Exceptions of other types thrown by the visitor pass
    // through unchanged, which is how refresh() receives corruptLedger from verifyRecord().
    try {
        (void)LineFileTail::forEachTextLine(file, from, to, NativeObservationLearningRuntime::maximumLineBytes, visit);
    } catch (const Error<LineFileTailError>& failure) {
        observationLearningFail(failure.code() == LineFileTailError::readFailed
                                    ? ObservationLearningFailure::ledgerUnavailable
                                    : ObservationLearningFailure::corruptLedger);
    }
}

// An empty previous stands for the start of the ledger, where a link must be absent. Further on,
// the link must equal the digest of the line before; an absent link compares unequal and fails as
// well.
void verifyRecord(const ObservationLearningRecord& record, const std::string& previous) {
    if (previous.empty() ? record.previous_record_digest.has_value() : record.previous_record_digest != previous) {
        observationLearningFail(ObservationLearningFailure::corruptLedger);
    }
    // Recomputed from the decoded fields, so an edit to a field of a stored line shows up here.
    if (record.computedDigest() != record.record_digest)
        observationLearningFail(ObservationLearningFailure::corruptLedger);
    // The record digest covers the text of payload_digest but says nothing about its form, which
    // is checked here.
    if (!isSha256Hex(record.record_digest) || !isSha256Hex(record.payload_digest))
        observationLearningFail(ObservationLearningFailure::corruptLedger);
}

// Brings the index up to the open ledger: nothing for the file it verified last, the lines
// added since for a file that grew, the whole file otherwise. A failure forgets the index, so
// the next request verifies the whole file again. Returns the last record's digest (empty for
// a ledger without records).
std::string refresh(LedgerIndex& index, const OpenLedger& ledger) {
    // With the file gone, the entries of the former ledger must go too, or reads would try to use
    // spans that lead nowhere.
    if (!ledger.file) {
        index.clear();
        return {};
    }
    const auto change = [&] {
        try {
            return index.tail.compare(ledger.file.get(), ledger.identity);
        } catch (const Error<LineFileTailError>&) {
            // A comparison that fails is treated as a replaced file, which costs a full
            // verification but does not fail the request by itself.
            return LineFileTail::Change::replaced;
        }
    }();
    // The cheap path: no line is read or decoded, and the remembered digest is the link for the
    // next record.
    if (change == LineFileTail::Change::unchanged) return index.tail.chainDigest();
    std::uint64_t from = 0;
    std::string previous;
    // Only the added part is read, and its first record must link to the remembered digest. With
    // 900 bytes verified and a file of 1300, the scan covers bytes 900 to 1300.
    if (change == LineFileTail::Change::grown) {
        from = index.tail.verifiedSize();
        previous = index.tail.chainDigest();
    } else {
        index.clear();
    }
    try {
        forEachRecordLine(ledger.file.get(), from, ledger.identity.size,
                          [&](std::uint64_t offset, std::string_view line) {
                              ObservationLearningRecord record = decodeLine(line);
                              verifyRecord(record, previous);
                              previous = record.record_digest;
                              // The span covers the text of the line without its newline, the same
                              // measure request() uses for a line it has just written.
                              index.add(record, {offset, static_cast<std::uint32_t>(line.size())});
                          });
    } catch (...) {
        // A failure midway would leave some new lines in the maps while the tail still marks the
        // old prefix, so the next refresh() would add them a second time. Clearing both avoids
        // that, and the original error goes on to the caller.
        index.clear();
        throw;
    }
    // The tail is moved forward only after each line has passed. If that step fails, the maps stay
    // filled, and the current request can still use them.
    try {
        if (change == LineFileTail::Change::grown) {
            index.tail.extend(ledger.file.get(), ledger.identity, previous);
        } else {
            index.tail.remember(ledger.file.get(), ledger.identity, previous);
        }
    } catch (const Error<LineFileTailError>&) {
        // Verified but not remembered (the tail is forgotten): the next request verifies the whole file.
        noteDroppedError("observation ledger tail");
    }
    return previous;
}

// The record a span of the ledger holds.
ObservationLearningRecord readRecord(int file, LineFileSpan span) {
    // The span must come from an index that was refreshed against this same open file. Any failure
    // to read it is reported as ledgerUnavailable, whatever its code.
    std::string line;
    try {
        line = LineFileTail::readSpan(file, span);
    } catch (const Error<LineFileTailError>&) {
        observationLearningFail(ObservationLearningFailure::ledgerUnavailable);
    }
    return decodeLine(line);
}

// The receipt id follows from the record id, so a replay and the first answer carry the same one.
NativeObservationLearningReceipt receiptOf(const ObservationLearningRecord& record, std::string correlationID) {
    return {"receipt-" + record.record_id, record.operation, std::move(correlationID), record.payload_digest, true};
}

// The first record: the whole file appears with its one line or not at all, never replacing a
// ledger another writer made meanwhile (false then: the caller appends the line to it instead).
bool createLedger(int folder, const std::string& line) {
    // The order makes the ledger durable: the line is written and synced under a temporary name,
    // then published under the real one, then the folder is flushed so that the new name survives
    // a crash. Publishing before the sync could expose a ledger whose content is lost.
    try {
        AtomicFileWriter writer(folder, kObservationLearningTemporaries, ledgerName());
        writer.write(asBytes(line));
        writer.sync();
        // The inner handler separates a lost race from a real failure. Only a failed rename with
        // something now at the ledger's name returns false; the lookup does not follow links, so
        // even a dangling link counts as present and is left for the append to judge.
        try {
            writer.publishNew();
        } catch (const Error<AtomicFileWriterError>& failure) {
            struct stat existing {};
            if (failure.code() == AtomicFileWriterError::renameFailed &&
                sys::fstatat(folder, ledgerName().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                return false;
            }
            // Lands in the outer handler and becomes ledgerUnavailable.
            throw;
        }
        // If this flush fails, the caller gets an error although the ledger may already be in
        // place. A retry with the same key then finds the record and is answered with its receipt.
        writer.flushFolder();
        return true;
    } catch (const Error<AtomicFileWriterError>&) {
        observationLearningFail(ObservationLearningFailure::ledgerUnavailable);
    }
}

LineFileAppend::Appended appendRecordLine(int folder, const std::string& line) {
    try {
        // The maximum of uint64 as the limit means that the ledger's total size is not capped
        // here; only the single line is, in request().
        return LineFileAppend::append(folder, ledgerName(), line, std::numeric_limits<std::uint64_t>::max());
    } catch (const Error<LineFileAppendError>& failure) {
        // The first two codes mean that the file itself is not acceptable. The others, including a
        // ledger that vanished after it was opened, leave the switch and are reported as
        // unavailable.
        switch (failure.code()) {
        case LineFileAppendError::notRegularFile:
        case LineFileAppendError::notSoleOwned:
            observationLearningFail(ObservationLearningFailure::unsafeLedger);
        case LineFileAppendError::missing:
        case LineFileAppendError::tooLarge:
        case LineFileAppendError::writeFailed:
            break;
        }
        observationLearningFail(ObservationLearningFailure::ledgerUnavailable);
    }
}

} // namespace

// Request

nlohmann::json NativeObservationLearningRequest::encode() const {
    nlohmann::json out = {{"schema", schema},
                          {"operation", operation},
                          {"execution_class", execution_class},
                          {"idempotency_key", idempotency_key},
                          {"correlation_id", correlation_id}};
    // The optional fields keep absence apart from a value, which request() needs when it judges
    // the confirmation and the limit.
    json::putOptional(out, "subject_id", subject_id);
    json::putOptional(out, "payload_digest", payload_digest);
    json::putOptional(out, "explicit_user_confirmed", explicit_user_confirmed);
    json::putOptional(out, "limit", limit);
    return out;
}

NativeObservationLearningRequest NativeObservationLearningRequest::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // The incoming schema key is not read, so the request keeps the value it was constructed with.
    NativeObservationLearningRequest request;
    request.operation = JSONDecoding::requiredString(object, "operation");
    request.execution_class = JSONDecoding::requiredString(object, "execution_class");
    request.idempotency_key = JSONDecoding::requiredString(object, "idempotency_key");
    request.correlation_id = JSONDecoding::requiredString(object, "correlation_id");
    request.subject_id = JSONDecoding::optionalString(object, "subject_id");
    request.payload_digest = JSONDecoding::optionalString(object, "payload_digest");
    request.explicit_user_confirmed = JSONDecoding::optionalBoolean(object, "explicit_user_confirmed");
    // The number is taken as given, even if negative; request() applies the default and the lower
    // bound.
    if (const nlohmann::json* limit = JSONDecoding::optional(object, "limit")) {
        request.limit = JSONDecoding::int64(*limit, "limit");
    }
    return request;
}

// Ledger record

nlohmann::json NativeObservationLearningLedgerRecord::encode() const {
    // This object is both the stored line and the basis of the record digest. Schema and source
    // are written from constants and not from the members, so changing either constant makes each
    // existing line fail verifyRecord().
    nlohmann::json out = {{"schema", schemaValue},
                          {"record_id", record_id},
                          {"operation", operation},
                          {"execution_class", execution_class},
                          {"idempotency_key", idempotency_key},
                          {"correlation_id", correlation_id},
                          {"payload_digest", payload_digest}};
    json::putOptional(out, "previous_record_digest", previous_record_digest);
    out["record_digest"] = record_digest;
    out["source"] = nativeImplementationTag;
    return out;
}

NativeObservationLearningLedgerRecord NativeObservationLearningLedgerRecord::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    ObservationLearningRecord record;
    record.record_id = JSONDecoding::requiredString(object, "record_id");
    record.operation = JSONDecoding::requiredString(object, "operation");
    record.execution_class = JSONDecoding::requiredString(object, "execution_class");
    record.idempotency_key = JSONDecoding::requiredString(object, "idempotency_key");
    record.correlation_id = JSONDecoding::requiredString(object, "correlation_id");
    record.payload_digest = JSONDecoding::requiredString(object, "payload_digest");
    // Only the first record of a ledger goes without it; verifyRecord() decides whether its
    // absence is right.
    record.previous_record_digest = JSONDecoding::optionalString(object, "previous_record_digest");
    record.record_digest = JSONDecoding::requiredString(object, "record_digest");
    // The source and schema found in the line are not read. encode() writes the current constants,
    // so a line written with other values fails through its digest.
    record.source = std::string(nativeImplementationTag);
    return record;
}

// Hashes the encoded record without record_digest, which cannot cover itself. The link to the
// previous record stays in, and that is what chains the ledger. As the key is erased, the result
// is the same whether record_digest is still empty or already set, so request() and verifyRecord()
// can share this method.
std::string NativeObservationLearningLedgerRecord::computedDigest() const {
    nlohmann::json input = encode();
    input.erase("record_digest");
    return PlatformJSON::compactSortedSHA256(input);
}

// Receipt, claim boundary, response

nlohmann::json NativeObservationLearningReceipt::encode() const {
    return {{"receipt_id", receipt_id},
            {"operation", operation},
            {"correlation_id", correlation_id},
            {"payload_digest", payload_digest},
            {"recorded_before_response", true}};
}

NativeObservationLearningReceipt NativeObservationLearningReceipt::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // The closing true is set and not read from the JSON, in line with encode(), which writes it
    // as a constant.
    return {JSONDecoding::requiredString(object, "receipt_id"), JSONDecoding::requiredString(object, "operation"),
            JSONDecoding::requiredString(object, "correlation_id"),
            JSONDecoding::requiredString(object, "payload_digest"), true};
}

NativeObservationLearningClaimBoundary::NativeObservationLearningClaimBoundary()
    : implementation(nativeImplementationTag) {}

nlohmann::json NativeObservationLearningClaimBoundary::encode() const {
    return {{"implementation", implementation}, {"provider_effect", provider_effect}, {"human_outcome", human_outcome}};
}

// Gives a pointer to the member itself, so the caller can fill it in place, and null for a name
// that is not in the table.
NativeObservationLearningResponse::Section* NativeObservationLearningResponse::section(std::string_view key) {
    for (const auto& [name, member] : kSections) {
        if (name == key) return &(this->*member);
    }
    return nullptr;
}

const NativeObservationLearningResponse::Section*
NativeObservationLearningResponse::section(std::string_view key) const {
    // The non-const overload only takes an address, so casting const away here modifies nothing,
    // and the result is const again for the caller.
    return const_cast<NativeObservationLearningResponse*>(this)->section(key);
}

nlohmann::json NativeObservationLearningResponse::encode() const {
    // The four flags and the claim boundary are constants of the response and do not depend on the
    // request.
    nlohmann::json out = {{"schema", NativeObservationLearningRequest::schemaValue},
                          {"operation", operation},
                          {"execution_class", execution_class},
                          {"status", status},
                          {"idempotency_key", idempotency_key},
                          {"correlation_id", correlation_id},
                          {"legacy_sidecar_fallback", false},
                          {"network_called", false},
                          {"credential_accessed", false},
                          {"upstream_mutated", false},
                          {"claim_boundary", NativeObservationLearningClaimBoundary().encode()}};
    // Reads produce no receipt, so the key appears only in answers to writing requests.
    if (receipt) out["receipt"] = receipt->encode();
    for (const auto& [name, member] : kSections)
        json::putOptional(out, name, this->*member);
    return out;
}

NativeObservationLearningResponse NativeObservationLearningResponse::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Of the constant parts, only claim_boundary must be present as an object; its contents and
    // the four flags are not read back.
    NativeObservationLearningResponse response;
    response.operation = JSONDecoding::requiredString(object, "operation");
    response.execution_class = JSONDecoding::requiredString(object, "execution_class");
    response.status = JSONDecoding::requiredString(object, "status");
    response.idempotency_key = JSONDecoding::requiredString(object, "idempotency_key");
    response.correlation_id = JSONDecoding::requiredString(object, "correlation_id");
    (void)JSONDecoding::object(JSONDecoding::required(object, "claim_boundary"));
    if (const nlohmann::json* receipt = JSONDecoding::optional(object, "receipt")) {
        response.receipt = NativeObservationLearningReceipt::decode(*receipt);
    }
    // A section missing from the JSON stays unset, which differs from a section that holds an
    // empty list.
    for (const auto& [name, member] : kSections) {
        if (const nlohmann::json* list = JSONDecoding::optional(object, name)) {
            response.*member = JSONDecoding::strings(*list, name);
        }
    }
    return response;
}

// Runtime

NativeObservationLearningRuntime::NativeObservationLearningRuntime(std::optional<std::filesystem::path> dataRoot)
    : dataRoot_(dataRoot ? std::move(*dataRoot)
                         : NativeRuntimeDataRoot::userTavrixRoot() / "native-observation-learning") {}

// request() tests an operation against this set and the two below, and refuses a name found in
// none of them. The sets share no name, so each operation has one class. A new read also needs a
// branch in sectionName(), or it falls into "pattern_health".
const std::set<std::string, std::less<>>& NativeObservationLearningRuntime::readOnly() {
    static const std::set<std::string, std::less<>> names{"knowledge.search",
                                                          "knowledge.corpus_status",
                                                          "situation.recent",
                                                          "situation.by_type",
                                                          "situation.adaptations",
                                                          "cue.recent",
                                                          "pattern.catalog.list",
                                                          "pattern.catalog.candidates",
                                                          "pattern.monitor.health",
                                                          "pattern.monitor.all",
                                                          "pattern.monitor.improve",
                                                          "pattern.improve.preview",
                                                          "pattern.improve.log",
                                                          "learning.recent",
                                                          "tool.health",
                                                          "skill.monitor.health",
                                                          "skill.monitor.all",
                                                          "skill.monitor.improve",
                                                          "monitor.receipts"};
    return names;
}

// These operations write a record without a user's confirmation but must bring a payload digest.
const std::set<std::string, std::less<>>& NativeObservationLearningRuntime::automatic() {
    static const std::set<std::string, std::less<>> names{
        "situation.collect",    "cue.observe",    "pattern.monitor.observe", "tool.observe",
        "skill.monitor.record", "learning.cycle", "monitor.automatic_cycle"};
    return names;
}

// These operations write a record too, and need the user's confirmation besides the payload
// digest.
const std::set<std::string, std::less<>>& NativeObservationLearningRuntime::explicitOperations() {
    static const std::set<std::string, std::less<>> names{"knowledge.add",
                                                          "situation.adaptation.install",
                                                          "pattern.catalog.simulate",
                                                          "pattern.catalog.candidate",
                                                          "pattern.catalog.feedback",
                                                          "pattern.catalog.decision",
                                                          "pattern.catalog.export",
                                                          "pattern.improve.apply",
                                                          "skill.monitor.apply"};
    return names;
}

// Maps a read operation to the response section it fills. The order of the tests matters:
// "skill.monitor.improve" must be caught before the general "skill", and "improve.log" before
// "improve".
std::string NativeObservationLearningRuntime::sectionName(std::string_view operation) {
    const auto begins = [&](std::string_view prefix) { return operation.starts_with(prefix); };
    const auto holds = [&](std::string_view part) { return operation.find(part) != std::string_view::npos; };
    if (begins("knowledge")) return operation == "knowledge.corpus_status" ? "knowledge_corpus" : "knowledge_results";
    if (begins("situation")) return operation == "situation.adaptations" ? "adaptations" : "situations";
    if (begins("cue")) return "cues";
    if (begins("learning")) return "learning_cycles";
    if (begins("tool")) return "tool_health";
    if (begins("skill.monitor.improve")) return "skill_improvements";
    if (begins("skill")) return "skill_health";
    if (begins("monitor")) return "monitor_receipts";
    // Only the pattern operations are left by now. "pattern.monitor.health" did not match
    // "monitor" above, because that test looks at the start of the name.
    if (holds("catalog.list")) return "pattern_templates";
    if (holds("candidates")) return "pattern_candidates";
    if (holds("improve.log")) return "pattern_improvement_log";
    if (holds("improve")) return "pattern_improvements";
    // What remains of the reads is "pattern.monitor.health" and "pattern.monitor.all".
    return "pattern_health";
}

// Returns the records in ledger order, or an empty list when the folder or the file is missing,
// and creates neither. Only the form of each line is checked; the digests and links are not
// compared here.
std::vector<NativeObservationLearningLedgerRecord> NativeObservationLearningRuntime::ledgerRecords() const {
    const std::optional<UniqueFd> folder =
        SecureDirectory::openRootIfPresent(dataRoot_, 0700, ObservationLearningFailure::unsafeLedger);
    if (!folder) return {};
    const OpenLedger ledger = observationLearningOpenLedger(folder->get());
    std::vector<ObservationLearningRecord> records;
    if (!ledger.file) return records;
    // Reading stops at the size seen when the file was opened, so a record appended during the
    // scan is left out.
    forEachRecordLine(ledger.file.get(), 0, ledger.identity.size,
                      [&](std::uint64_t, std::string_view line) { records.push_back(decodeLine(line)); });
    return records;
}

NativeObservationLearningResponse
NativeObservationLearningRuntime::request(const NativeObservationLearningRequest& request) const {
    // Held for the whole request, file access and the wait for the flock included. The index
    // reference taken below is valid to use only under it.
    const std::lock_guard<std::mutex> serial(serviceLock());

    const std::string& operation = request.operation;
    const bool isRead = readOnly().contains(operation);
    const bool isAutomatic = automatic().contains(operation);
    const bool isExplicit = explicitOperations().contains(operation);
    if (!isRead && !isAutomatic && !isExplicit) observationLearningFail(ObservationLearningFailure::invalidRequest);
    // The length is counted in graphemes and not bytes, so a letter with a combining accent counts
    // as one. "abcdefg" has 7 and is refused, and so is a key for which no count can be given.
    const std::optional<std::size_t> keyLength = unicode::graphemeCount(request.idempotency_key);
    if (!keyLength || *keyLength < 8) observationLearningFail(ObservationLearningFailure::invalidRequest);
    if (request.correlation_id.empty()) observationLearningFail(ObservationLearningFailure::invalidRequest);

    // Both writing classes must pass this test, which is why the code below may dereference
    // payload_digest without asking again.
    const auto validDigest = [&] { return request.payload_digest && isSha256Hex(*request.payload_digest); };
    if (isRead) {
        if (request.execution_class != "automatic_read_only")
            observationLearningFail(ObservationLearningFailure::invalidRequest);
    } else if (isAutomatic) {
        if (request.execution_class != "automatic_same_trust_bounded")
            observationLearningFail(ObservationLearningFailure::invalidRequest);
        if (!validDigest()) observationLearningFail(ObservationLearningFailure::invalidRequest);
    } else {
        // For an explicit operation a wrong class reads as missing confirmation, so the caller
        // gets that code and not invalidRequest.
        if (request.execution_class != "explicit_user_decision")
            observationLearningFail(ObservationLearningFailure::explicitConfirmationRequired);
        // The field is optional, and the comparison refuses an absent value as well as false.
        if (request.explicit_user_confirmed != true)
            observationLearningFail(ObservationLearningFailure::explicitConfirmationRequired);
        if (!validDigest()) observationLearningFail(ObservationLearningFailure::invalidRequest);
    }

    NativeObservationLearningResponse response;
    response.operation = operation;
    response.execution_class = request.execution_class;
    response.idempotency_key = request.idempotency_key;
    response.correlation_id = request.correlation_id;
    if (isExplicit) {
        // The capability is reported as unsupported, yet the request goes on and is recorded
        // below, so the answer still carries a receipt.
        response.status = "unsupported_native_capability";
    } else {
        // "cue.recent" becomes "cue_recent_listed"; an automatic write gets the same suffix, as in
        // "tool_observe_listed".
        std::string status = operation;
        std::replace(status.begin(), status.end(), '.', '_');
        response.status = status + "_listed";
    }

    LedgerIndex& index = indexOf(dataRoot_);
    if (isRead) {
        // Stays empty when the folder, the ledger or the topic is missing, and the answer then
        // holds an empty list, not an error.
        std::vector<std::string> latest;
        // A read does not create the folder and does not take the flock, so a writer in another
        // process may append meanwhile; the size taken at the open keeps its bytes out of the
        // scan.
        if (const std::optional<UniqueFd> folder =
                SecureDirectory::openRootIfPresent(dataRoot_, 0700, ObservationLearningFailure::unsafeLedger)) {
            const OpenLedger ledger = observationLearningOpenLedger(folder->get());
            (void)refresh(index, ledger);
            // Records are chosen by topic and not by operation: "cue.recent" lists what
            // "cue.observe" wrote, as both begin with "cue.".
            const std::string topic = operation.substr(0, operation.find('.')) + ".";
            const auto found = index.byTopic.find(topic);
            if (found != index.byTopic.end()) {
                const std::vector<LineFileSpan>& spans = found->second;
                // Without a limit 20 records are listed, and a negative limit counts as 0 and
                // lists none.
                const std::size_t count =
                    static_cast<std::size_t>(std::max<std::int64_t>(0, request.limit.value_or(20)));
                // The size is compared first because the subtraction is unsigned and 5 - 20 would
                // wrap around. With 50 spans and a count of 20, skip is 30, so entries 30 to 49
                // are listed, the oldest of them first.
                const std::size_t skip = spans.size() > count ? spans.size() - count : 0;
                for (std::size_t i = skip; i < spans.size(); ++i) {
                    // The index keeps positions only, so each listed record is read from the file
                    // again.
                    latest.push_back(readRecord(ledger.file.get(), spans[i]).record_id);
                }
            }
        }
        *response.section(sectionName(operation)) = std::move(latest);
        return response;
    }

    // A writing request: the folder is made, then held under an exclusive flock on its own
    // descriptor from the check of the ledger to the write of the new line.
    const UniqueFd folder = SecureDirectory::openRoot(dataRoot_, true, 0700, ObservationLearningFailure::unsafeLedger);
    // FileLock takes over the descriptor it is given, so it gets a duplicate. A duplicate refers
    // to the same open folder, so the lock applies to that folder while the original stays usable
    // for opening files in it.
    UniqueFd lockDescriptor(sys::dup(folder.get()));
    if (!lockDescriptor.valid()) observationLearningFail(ObservationLearningFailure::ledgerUnavailable);
    // Waiting for another process could last, so the wait ends when this process is asked to quit.
    const CancellationToken quit = ProcessQuit::token();
    const std::optional<FileLock> held = FileLock::lockUnlessCancelled(std::move(lockDescriptor), quit);
    // Tested before held, so that a quit is reported as a cancellation and only a real locking
    // failure as ledgerUnavailable.
    throwIfCancelled(quit);
    if (!held) observationLearningFail(ObservationLearningFailure::ledgerUnavailable);
    // Temporaries exist only under the lock: any found now were left by a killed writer.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder.get(), kObservationLearningTemporaries);

    // Opened only after the lock is held; a digest read earlier could be out of date by the time
    // of the append, and the new record would break the chain.
    const OpenLedger ledger = observationLearningOpenLedger(folder.get());
    const std::string lastDigest = refresh(index, ledger);
    const auto [first, last] = index.byKey.equal_range(std::hash<std::string_view>{}(request.idempotency_key));
    for (auto match = first; match != last; ++match) {
        const ObservationLearningRecord stored = readRecord(ledger.file.get(), match->second);
        // A different key with the same hash, so the search goes on.
        if (stored.idempotency_key != request.idempotency_key) continue;
        // The correlation id is not compared, so a retry may carry a new one. Any other difference
        // under the same key is a conflict, and nothing is written.
        if (stored.operation != operation || stored.execution_class != request.execution_class ||
            stored.payload_digest != *request.payload_digest) {
            observationLearningFail(ObservationLearningFailure::idempotencyConflict);
        }
        // A replay answers with the correlation id of the stored record, not with that of the
        // retry, and leaves the ledger as it is.
        response.receipt = receiptOf(stored, stored.correlation_id);
        return response;
    }

    ObservationLearningRecord record;
    // Derived from the key alone, using 24 of the 64 hex digits of its hash, so the id is the same
    // whenever and wherever the key is recorded.
    record.record_id = "observation-" + sha256Hex(request.idempotency_key).substr(0, 24);
    record.operation = operation;
    record.execution_class = request.execution_class;
    record.idempotency_key = request.idempotency_key;
    record.correlation_id = request.correlation_id;
    record.payload_digest = *request.payload_digest;
    // An empty digest means the ledger has no records, and the first record must carry no link, or
    // verifyRecord() would refuse it.
    if (!lastDigest.empty()) record.previous_record_digest = lastDigest;
    record.source = std::string(nativeImplementationTag);
    // Must follow all the assignments above, since the digest covers those fields; one set
    // afterwards would make the stored line fail verification.
    record.record_digest = record.computedDigest();
    const std::string line = PlatformJSON::compactSorted(record.encode()) + "\n";
    // The newline is not counted. forEachRecordLine() reads with the same limit, so a longer line
    // is refused here, before anything is written, rather than left in a ledger that could not be
    // read back.
    if (line.size() - 1 > maximumLineBytes) observationLearningFail(ObservationLearningFailure::recordTooLarge);

    // A new ledger, or a line added to one another writer made meanwhile, is read from the file by
    // the next request; a line added to the ledger the index verified joins the index as written.
    if (!ledger.file) {
        index.clear();
        // If another writer created the ledger first, the line is appended to that file with the
        // digest already computed, and the next refresh() checks it there.
        if (!createLedger(folder.get(), line)) (void)appendRecordLine(folder.get(), line);
    } else {
        const LineFileAppend::Appended appended = appendRecordLine(folder.get(), line);
        // The tail can be carried forward only when the text is exactly one line; otherwise it is
        // forgotten, and the next request verifies the whole file.
        if (LineFileTail::isSingleTextLine(line)) {
            index.tail.appended(appended, line, record.record_digest);
        } else {
            index.tail.forget();
        }
        // appended() may have given up on the tail, so it is asked again. Adding a span without a
        // known tail would leave an entry that the next full scan adds once more, hence the
        // clearing.
        if (index.tail.known()) {
            // lineOffset is where the line begins in the file, and the length again leaves out the
            // newline.
            index.add(record, {appended.lineOffset, static_cast<std::uint32_t>(line.size() - 1)});
        } else {
            index.clear();
        }
    }
    // Built only after the line was written; if a step above throws, the caller gets no receipt.
    response.receipt = receiptOf(record, request.correlation_id);
    return response;
}

} // namespace tavrix
