// Compiled alone, not in a unity batch: its file-local names clash with other runtime sources.
#include "observation/NativeObservationLearningRuntime.hpp"

#include "files/AtomicFileWriter.hpp"
#include "files/NativeRuntimeDataRoot.hpp"
#include "files/NativeUpdateDirectorySecurity.hpp"
#include "foundation/FileLock.hpp"
#include "foundation/NativeImplementationTag.hpp"
#include "foundation/Sha256.hpp"
#include "foundation/Sys.hpp"
#include "foundation/Unicode.hpp"
#include "foundation/UniqueFd.hpp"
#include "foundation/Uuid.hpp"

#include "json/JSONDecoding.hpp"
#include "json/JSONEncoding.hpp"
#include "json/OutsideJSON.hpp"
#include "json/PlatformJSON.hpp"
#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace tavrix {

namespace {

namespace Security = NativeUpdateDirectorySecurity;
using Failure = NativeObservationLearningError;
using Record = NativeObservationLearningLedgerRecord;

// A ledger line is one flat object; anything nested deeper is not a record.
constexpr std::size_t kLineDepth = 8;

[[noreturn]] void fail(Failure failure) { throw Error<Failure>(failure); }

std::system_error platformError(int error) { return std::system_error(error, std::generic_category()); }

bool isLowerHex64(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::mutex& serviceLock() {
    static std::mutex lock;
    return lock;
}

using SectionMember = NativeObservationLearningResponse::Section NativeObservationLearningResponse::*;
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

// What is on disk: the ledger's bytes, and whether the file exists at all.
struct LedgerFile {
    bool exists = false;
    std::string text;
};

// Opens the service folder without following links; nothing when it does not exist and
// `create` is false.
std::optional<UniqueFd> openFolder(const std::filesystem::path& root, bool create) {
    if (!create) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(root, error);
        if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    }
    return Security::openRoot(root, create, 0700, platformError(create ? EACCES : ENOTDIR));
}

LedgerFile readLedgerFile(int folder) {
    UniqueFd file;
    try {
        file = Security::openExistingRegularLeaf(std::string(NativeObservationLearningRuntime::ledgerFileName), folder,
                                                 platformError(EISDIR));
    } catch (const Error<NativeUpdateDirectorySecurityError>&) {
        return {};
    }
    Security::requireSoleOwnedRegularFile(file.get(), platformError(EPERM));
    const Bytes bytes = Security::readBounded(file.get(), NativeObservationLearningRuntime::maximumLedgerBytes,
                                              platformError(EFBIG), platformError(EIO));
    LedgerFile ledger{true, std::string(bytes.begin(), bytes.end())};
    if (!unicode::isValidUtf8(ledger.text)) throw platformError(EILSEQ);
    return ledger;
}

std::vector<Record> decodeLedger(std::string_view text) {
    std::vector<Record> records;
    unicode::forEachLine(text, [&](std::string_view line) {
        const nlohmann::json value = OutsideJSON::parse(line, kLineDepth);
        if (value.is_discarded()) JSONDecoding::corrupted("ledger", "a line is not JSON");
        records.push_back(Record::decode(value));
        return true;
    });
    return records;
}

void verifyLedger(const std::vector<Record>& records) {
    const std::string* previous = nullptr;
    for (const Record& record : records) {
        if (previous == nullptr ? record.previous_record_digest.has_value()
                                : record.previous_record_digest != *previous) {
            fail(Failure::corruptLedger);
        }
        if (record.computedDigest() != record.record_digest) fail(Failure::corruptLedger);
        if (!isLowerHex64(record.record_digest) || !isLowerHex64(record.payload_digest)) fail(Failure::corruptLedger);
        previous = &record.record_digest;
    }
}

NativeObservationLearningReceipt receiptOf(const Record& record, std::string correlationID) {
    return {"receipt-" + record.record_id, record.operation, std::move(correlationID), record.payload_digest, true};
}

// Adds `line` at the end of the existing ledger of `oldSize` bytes: one O_APPEND write and an
// fsync. On failure the file is cut back to its old length and the platform error is thrown.
void appendLine(int folder, std::size_t oldSize, bool needsBreak, const std::string& line) {
    const std::string name(NativeObservationLearningRuntime::ledgerFileName);
    UniqueFd file(sys::openat(folder, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) throw platformError(errno);
    Security::requireSoleOwnedRegularFile(file.get(), platformError(EPERM));
    struct stat status {};
    if (sys::fstat(file.get(), &status) != 0) throw platformError(errno);
    if (static_cast<std::size_t>(status.st_size) != oldSize) throw platformError(EAGAIN);
    const std::string bytes = needsBreak ? "\n" + line : line;
    const bool written = writeFully(file.get(), asBytes(bytes), true);
    const int writeError = errno;
    if (written && sys::fsync(file.get()) == 0) return;
    const int error = written ? errno : (writeError != 0 ? writeError : EIO);
    if (sys::ftruncate(file.get(), static_cast<off_t>(oldSize)) == 0) (void)sys::fsync(file.get());
    throw platformError(error);
}

void createLedger(int folder, const std::string& line) {
    AtomicFileWriter writer(folder, ".native-observation-learning-" + Uuid::random().uppercaseString() + ".tmp",
                            std::string(NativeObservationLearningRuntime::ledgerFileName));
    writer.write(asBytes(line));
    writer.commit();
}

} // namespace

// Request

nlohmann::json NativeObservationLearningRequest::encode() const {
    nlohmann::json out = {{"schema", schema},
                          {"operation", operation},
                          {"execution_class", execution_class},
                          {"idempotency_key", idempotency_key},
                          {"correlation_id", correlation_id}};
    json::putOptional(out, "subject_id", subject_id);
    json::putOptional(out, "payload_digest", payload_digest);
    json::putOptional(out, "explicit_user_confirmed", explicit_user_confirmed);
    json::putOptional(out, "limit", limit);
    return out;
}

NativeObservationLearningRequest NativeObservationLearningRequest::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeObservationLearningRequest request;
    request.operation = JSONDecoding::requiredString(object, "operation");
    request.execution_class = JSONDecoding::requiredString(object, "execution_class");
    request.idempotency_key = JSONDecoding::requiredString(object, "idempotency_key");
    request.correlation_id = JSONDecoding::requiredString(object, "correlation_id");
    request.subject_id = JSONDecoding::optionalString(object, "subject_id");
    request.payload_digest = JSONDecoding::optionalString(object, "payload_digest");
    request.explicit_user_confirmed = JSONDecoding::optionalBoolean(object, "explicit_user_confirmed");
    if (const nlohmann::json* limit = JSONDecoding::optional(object, "limit")) {
        request.limit = JSONDecoding::int64(*limit, "limit");
    }
    return request;
}

// Ledger record

nlohmann::json NativeObservationLearningLedgerRecord::encode() const {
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
    Record record;
    record.record_id = JSONDecoding::requiredString(object, "record_id");
    record.operation = JSONDecoding::requiredString(object, "operation");
    record.execution_class = JSONDecoding::requiredString(object, "execution_class");
    record.idempotency_key = JSONDecoding::requiredString(object, "idempotency_key");
    record.correlation_id = JSONDecoding::requiredString(object, "correlation_id");
    record.payload_digest = JSONDecoding::requiredString(object, "payload_digest");
    record.previous_record_digest = JSONDecoding::optionalString(object, "previous_record_digest");
    record.record_digest = JSONDecoding::requiredString(object, "record_digest");
    record.source = std::string(nativeImplementationTag);
    return record;
}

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
    return {JSONDecoding::requiredString(object, "receipt_id"), JSONDecoding::requiredString(object, "operation"),
            JSONDecoding::requiredString(object, "correlation_id"),
            JSONDecoding::requiredString(object, "payload_digest"), true};
}

NativeObservationLearningClaimBoundary::NativeObservationLearningClaimBoundary()
    : implementation(nativeImplementationTag) {}

nlohmann::json NativeObservationLearningClaimBoundary::encode() const {
    return {{"implementation", implementation}, {"provider_effect", provider_effect}, {"human_outcome", human_outcome}};
}

NativeObservationLearningResponse::Section* NativeObservationLearningResponse::section(std::string_view key) {
    for (const auto& [name, member] : kSections) {
        if (name == key) return &(this->*member);
    }
    return nullptr;
}

const NativeObservationLearningResponse::Section*
NativeObservationLearningResponse::section(std::string_view key) const {
    return const_cast<NativeObservationLearningResponse*>(this)->section(key);
}

nlohmann::json NativeObservationLearningResponse::encode() const {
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
    if (receipt) out["receipt"] = receipt->encode();
    for (const auto& [name, member] : kSections)
        json::putOptional(out, name, this->*member);
    return out;
}

NativeObservationLearningResponse NativeObservationLearningResponse::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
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

const std::set<std::string, std::less<>>& NativeObservationLearningRuntime::automatic() {
    static const std::set<std::string, std::less<>> names{
        "situation.collect",    "cue.observe",    "pattern.monitor.observe", "tool.observe",
        "skill.monitor.record", "learning.cycle", "monitor.automatic_cycle"};
    return names;
}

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
    if (holds("catalog.list")) return "pattern_templates";
    if (holds("candidates")) return "pattern_candidates";
    if (holds("improve.log")) return "pattern_improvement_log";
    if (holds("improve")) return "pattern_improvements";
    return "pattern_health";
}

std::vector<NativeObservationLearningLedgerRecord> NativeObservationLearningRuntime::ledgerRecords() const {
    const std::optional<UniqueFd> folder = openFolder(dataRoot_, false);
    if (!folder) return {};
    return decodeLedger(readLedgerFile(folder->get()).text);
}

NativeObservationLearningResponse
NativeObservationLearningRuntime::request(const NativeObservationLearningRequest& request) const {
    const std::lock_guard<std::mutex> serial(serviceLock());

    const std::string& operation = request.operation;
    const bool isRead = readOnly().contains(operation);
    const bool isAutomatic = automatic().contains(operation);
    const bool isExplicit = explicitOperations().contains(operation);
    if (!isRead && !isAutomatic && !isExplicit) fail(Failure::invalidRequest);
    const std::optional<std::size_t> keyLength = unicode::graphemeCount(request.idempotency_key);
    if (!keyLength || *keyLength < 8) fail(Failure::invalidRequest);
    if (request.correlation_id.empty()) fail(Failure::invalidRequest);

    const auto validDigest = [&] { return request.payload_digest && isLowerHex64(*request.payload_digest); };
    if (isRead) {
        if (request.execution_class != "automatic_read_only") fail(Failure::invalidRequest);
    } else if (isAutomatic) {
        if (request.execution_class != "automatic_same_trust_bounded") fail(Failure::invalidRequest);
        if (!validDigest()) fail(Failure::invalidRequest);
    } else {
        if (request.execution_class != "explicit_user_decision") fail(Failure::explicitConfirmationRequired);
        if (request.explicit_user_confirmed != true) fail(Failure::explicitConfirmationRequired);
        if (!validDigest()) fail(Failure::invalidRequest);
    }

    NativeObservationLearningResponse response;
    response.operation = operation;
    response.execution_class = request.execution_class;
    response.idempotency_key = request.idempotency_key;
    response.correlation_id = request.correlation_id;
    if (isExplicit) {
        response.status = "unsupported_native_capability";
    } else {
        std::string status = operation;
        std::replace(status.begin(), status.end(), '.', '_');
        response.status = status + "_listed";
    }

    if (isRead) {
        std::vector<Record> records;
        if (const std::optional<UniqueFd> folder = openFolder(dataRoot_, false)) {
            records = decodeLedger(readLedgerFile(folder->get()).text);
        }
        verifyLedger(records);
        const std::string topic = operation.substr(0, operation.find('.')) + ".";
        std::vector<std::string> matches;
        for (const Record& record : records) {
            if (record.operation.starts_with(topic)) matches.push_back(record.record_id);
        }
        const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(0, request.limit.value_or(20)));
        const std::size_t skip = matches.size() > count ? matches.size() - count : 0;
        *response.section(sectionName(operation)) =
            std::vector<std::string>(matches.begin() + static_cast<std::ptrdiff_t>(skip), matches.end());
        return response;
    }

    // A writing request: the folder is made, then held under an exclusive flock on its own
    // descriptor from the read of the ledger to the write of the new line.
    const std::optional<UniqueFd> folder = openFolder(dataRoot_, true);
    UniqueFd lockDescriptor(sys::dup(folder->get()));
    if (!lockDescriptor.valid()) throw platformError(errno);
    const std::optional<FileLock> held = FileLock::lock(std::move(lockDescriptor));
    if (!held) throw platformError(errno != 0 ? errno : ENOLCK);

    const LedgerFile file = readLedgerFile(folder->get());
    const std::vector<Record> records = decodeLedger(file.text);
    verifyLedger(records);

    const auto stored = std::find_if(records.begin(), records.end(), [&](const Record& record) {
        return record.idempotency_key == request.idempotency_key;
    });
    if (stored != records.end()) {
        if (stored->operation != operation || stored->execution_class != request.execution_class ||
            stored->payload_digest != *request.payload_digest) {
            fail(Failure::idempotencyConflict);
        }
        response.receipt = receiptOf(*stored, stored->correlation_id);
        return response;
    }

    Record record;
    record.record_id = "observation-" + sha256Hex(request.idempotency_key).substr(0, 24);
    record.operation = operation;
    record.execution_class = request.execution_class;
    record.idempotency_key = request.idempotency_key;
    record.correlation_id = request.correlation_id;
    record.payload_digest = *request.payload_digest;
    if (!records.empty()) record.previous_record_digest = records.back().record_digest;
    record.source = std::string(nativeImplementationTag);
    record.record_digest = record.computedDigest();
    const std::string line = PlatformJSON::compactSorted(record.encode()) + "\n";

    if (!file.exists) {
        createLedger(folder->get(), line);
    } else {
        const bool needsBreak = !file.text.empty() && !file.text.ends_with('\n');
        appendLine(folder->get(), file.text.size(), needsBreak, line);
    }
    response.receipt = receiptOf(record, request.correlation_id);
    return response;
}

} // namespace tavrix
