// The request entry of the evidence and task operating runtime: validation, the request
// digest, the choice between the read step and the idempotent state-changing step.
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime+Internal.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>

namespace tavrix {

namespace fs = std::filesystem;
using EvidenceTaskOperatingFailure = NativeEvidenceTaskOperatingError;
using EvidenceTaskOperatingRequest = NativeEvidenceTaskOperatingRequest;
using Response = NativeEvidenceTaskOperatingResponse;

namespace evidence_detail {

namespace {
// Plain range tests keep these checks independent of the locale and accept ASCII only. A byte of a
// multi-byte UTF-8 character fails every range, whether char is signed or not.
bool isAlnum(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Uppercase hex is refused, so a handle has one spelling and can be compared as plain text.
bool isLowerHex(char c) noexcept { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9'); }
} // namespace

// The empty test must come before front(), which is undefined on an empty view. Punctuation is
// allowed from the second character on: "task:42" passes, ":42" does not. The limit of 128 counts
// bytes, which equal characters here because only ASCII passes.
bool isIdentifier(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128 || !isAlnum(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [](char c) { return isAlnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

// Accepts the form that makeRecord builds: 9 characters of prefix plus 24 hex digits, 33 in all.
// The size test runs first, so begin() + head.size() stays inside the text. A change to the handle
// length in makeRecord has to be matched here, or evidence.view would refuse the new handles.
bool isEvidenceHandle(std::string_view text) noexcept {
    constexpr std::string_view head = "evidence-";
    return text.size() == head.size() + 24 && text.starts_with(head) &&
           std::all_of(text.begin() + head.size(), text.end(), isLowerHex);
}

// The bounds are inclusive and count graphemes, not bytes: an accented letter stored in two bytes
// counts as one. There is no limit in bytes, so a text within the maximum can still be much longer
// than that number suggests.
bool hasCharacters(std::string_view text, std::size_t minimum, std::size_t maximum) {
    // A grapheme holds at least one byte: a short ASCII text needs no segmentation.
    if (text.size() < minimum) return false;
    // The count is optional. When none comes back the text is refused, whatever the bounds are.
    const auto count = unicode::graphemeCount(text);
    return count && *count >= minimum && *count <= maximum;
}

// Scans the UTF-8 bytes for U+0085 (C2 85), U+2028 (E2 80 A8) and U+2029 (E2 80 A9). Other line
// breaks, such as a plain newline, are not reported here. In well-formed UTF-8 a lead byte cannot
// occur inside another character, so a match is a real one.
bool holdsRawLineBreak(std::string_view text) noexcept {
    // Written as i + 1 < size() because size() - 1 would wrap to a huge value on an empty text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        // The cast is needed: where char is signed, a byte such as 0xC2 is negative and would
        // never equal the constant.
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (c == 0xC2 && next == 0x85) return true;
        // The loop only guarantees two bytes, so the third is checked for here. A text that ends
        // in E2 80 is not a match.
        if (c == 0xE2 && next == 0x80 && i + 2 < text.size()) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) return true;
        }
    }
    return false;
}

// The states task.result accepts as an outcome. "unknown" is one of them, so a task can be closed
// without a known outcome; any other spelling or letter case is refused.
bool isTerminalState(std::string_view state) noexcept {
    return state == "succeeded" || state == "failed" || state == "cancelled" || state == "interrupted" ||
           state == "unknown";
}

} // namespace evidence_detail

namespace {

// Operations in this list take the read step in request, where no response is stored under the
// key. The array size must match the entries: a spare slot would hold an empty name, and
// isOperation would then accept an empty operation.
constexpr std::array<std::string_view, 9> readOperations{"evidence.list",   "evidence.integrity", "task.list",
                                                         "task.status",     "operating.status",   "operating.logs",
                                                         "activity.stream", "decisions.pending",  "judgment.recent"};
// evidence.view belongs here although it shows existing evidence: a successful view is stored
// under its idempotency key and written with the state. A new operation needs an entry in one of
// the two lists and a branch in validFor, otherwise validate refuses it.
constexpr std::array<std::string_view, 9> changingOperations{"evidence.append", "evidence.view", "task.dispatch",
                                                             "task.start",      "task.hold",     "task.resume",
                                                             "task.cancel",     "task.result",   "task.retry"};

bool isReadOperation(std::string_view operation) {
    return std::find(readOperations.begin(), readOperations.end(), operation) != readOperations.end();
}

bool isOperation(std::string_view operation) {
    return isReadOperation(operation) ||
           std::find(changingOperations.begin(), changingOperations.end(), operation) != changingOperations.end();
}

// "^[a-z0-9][a-z0-9._-]{7,127}$": 8 to 128 characters.
bool isIdempotencyKey(std::string_view text) noexcept {
    const auto lowerAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // Both length bounds are inclusive: "job-0001" has 8 characters and passes, "job-1" is too
    // short. The size test also guards front() against an empty key.
    if (text.size() < 8 || text.size() > 128 || !lowerAlnum(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [&](char c) { return lowerAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

// A missing value fails just like a malformed one. Since noexcept is part of the pointer type,
// only checks declared noexcept can be passed; hasCharacters is not, so it is called directly.
bool present(const std::optional<std::string>& text, bool (*check)(std::string_view) noexcept) {
    return text && check(*text);
}

// Both signs are required: the execution class alone is not enough, and an absent confirmation
// flag counts as false.
bool confirmed(const EvidenceTaskOperatingRequest& request) {
    return request.execution_class == "explicit_user_decision" && request.explicit_user_confirmed.value_or(false);
}

// Checks the fields that the named operation needs. It does not reject extra fields that the
// operation has no use for. The general fields are already checked by validate before this runs.
bool validFor(const EvidenceTaskOperatingRequest& r) {
    using namespace evidence_detail;
    const std::string& op = r.operation;
    // These three reads insist on the read-only class; the reads in the next branch accept any
    // class that validate lets through.
    if (op == "activity.stream" || op == "decisions.pending" || op == "judgment.recent") {
        return r.execution_class == "automatic_read_only";
    }
    if (op == "evidence.list" || op == "evidence.integrity" || op == "task.list" || op == "operating.status" ||
        op == "operating.logs") {
        return true;
    }
    if (op == "evidence.append") {
        static constexpr std::array<std::string_view, 5> kinds{"agent", "skill", "tool", "task", "operating"};
        // A state holding U+0085, U+2028 or U+2029 would be written raw and split the ledger
        // line in two for every reader: refused here, before anything is written.
        return r.subject && std::find(kinds.begin(), kinds.end(), r.subject->kind) != kinds.end() &&
               isIdentifier(r.subject->id) && present(r.event_type, isIdentifier) && r.state &&
               hasCharacters(*r.state, 1, 64) && !holdsRawLineBreak(*r.state) &&
               present(r.payload_digest, isSha256Hex) && r.source && NativeEvidence::isSourceLabel(*r.source);
    }
    if (op == "evidence.view") {
        return confirmed(r) && present(r.evidence_handle, isEvidenceHandle) &&
               present(r.target_record_digest, isSha256Hex);
    }
    if (op == "task.dispatch") {
        // Only skills and tools can be bound, each pinned by a digest as well as an id.
        const auto bindingValid = [](const NativeCapabilityBinding& binding) {
            return (binding.kind == "skill" || binding.kind == "tool") && isIdentifier(binding.id) &&
                   isSha256Hex(binding.digest);
        };
        const auto& bindings = r.capability_bindings;
        const auto& references = r.permission_references;
        // Both lists are optional, and an empty list passes like an absent one. The limit of 64
        // entries is tested before the entries are walked, so an oversized list costs no per-entry
        // work.
        return confirmed(r) && present(r.goal_digest, isSha256Hex) && present(r.agent_id, isIdentifier) &&
               present(r.authorization_receipt_id, isIdentifier) && (!bindings || bindings->size() <= 64) &&
               (!references || references->size() <= 64) &&
               (!bindings || std::all_of(bindings->begin(), bindings->end(), bindingValid)) &&
               (!references || std::all_of(references->begin(), references->end(),
                                           [](const std::string& reference) { return isIdentifier(reference); }));
    }
    // The caller must name the task and also send an expected digest; a request with the id alone
    // is refused before any state is loaded.
    if (op == "task.start" || op == "task.hold" || op == "task.resume" || op == "task.cancel") {
        return present(r.task_id, isIdentifier) && present(r.expected_digest, isSha256Hex);
    }
    if (op == "task.status") return present(r.task_id, isIdentifier);
    if (op == "task.result") {
        return present(r.task_id, isIdentifier) && present(r.expected_digest, isSha256Hex) && r.result_state &&
               isTerminalState(*r.result_state) && present(r.result_digest, isSha256Hex);
    }
    if (op == "task.retry") return present(r.retry_of_task_id, isIdentifier) && confirmed(r);
    // Reached when an operation has no branch above, so a name added only to the lists stays
    // refused.
    return false;
}

} // namespace

// Construction -----------------------------------------------------------------------------------

NativeEvidenceTaskOperatingRuntime::NativeEvidenceTaskOperatingRuntime(std::optional<fs::path> dataRoot,
                                                                       const Clock& clock, std::function<Uuid()> uuids,
                                                                       std::size_t journalFromBytes)
    : dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), resolveDataHome_(!dataRoot),
      journalFromBytes_(journalFromBytes), clock_(&clock),
      uuids_(uuids ? std::move(uuids) : std::function<Uuid()>(&Uuid::random)),
      ledgerCache_(std::make_shared<LedgerCache>()), stateCache_(std::make_shared<StateCache>()) {}

fs::path NativeEvidenceTaskOperatingRuntime::physicalRoot() const {
    // The user's data home may sit behind a link (a moved ~/.local/share); it is resolved once
    // here and "Tavrix" itself is still opened strictly. A given root is used as it is.
    if (!resolveDataHome_) return dataRoot_;
    // Only the parent is resolved and the last component is put back unresolved. If ~/.local/share
    // links to /data/share, the root ~/.local/share/Tavrix becomes /data/share/Tavrix.
    return NativeRuntimeDataRoot::physicalDataHome(dataRoot_.parent_path()) / dataRoot_.filename();
}

// Pure pieces ------------------------------------------------------------------------------------

void NativeEvidenceTaskOperatingRuntime::validate(const EvidenceTaskOperatingRequest& r) {
    using namespace evidence_detail;
    static constexpr std::array<std::string_view, 3> classes{"automatic_read_only", "automatic_same_trust_bounded",
                                                             "explicit_user_decision"};
    // The cheap general tests come first and short-circuit, so validFor only sees a known
    // operation and class. An absent limit is fine; 0 and 501 are refused.
    const bool common = isOperation(r.operation) &&
                        std::find(classes.begin(), classes.end(), r.execution_class) != classes.end() &&
                        isIdempotencyKey(r.idempotency_key) && isIdentifier(r.correlation_id) &&
                        (!r.limit || (*r.limit >= 1 && *r.limit <= 500));
    if (!common || !validFor(r)) fail(EvidenceTaskOperatingFailure::invalidRequest);
}

// Stored responses keep these digests and later requests are compared with them, so a change in
// the JSON form would make a repeated request look like a different one.
std::string NativeEvidenceTaskOperatingRuntime::digest(const nlohmann::json& value) {
    return sha256Hex(PlatformJSON::compactSorted(value));
}

// The result depends on the arguments alone, with no clock or random source read here, so the same
// inputs give the same record.
NativeEvidenceRecord NativeEvidenceTaskOperatingRuntime::makeRecord(
    const Uuid& id, WallTime time, std::string correlationID, NativeEvidenceSubject subject, std::string eventType,
    std::string state, std::string source, std::string payloadDigest, std::optional<std::string> previous) {
    std::string hex = id.lowercaseString();
    // The hyphens must go before the cut, or they would land in the handle and isEvidenceHandle
    // would refuse it.
    hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
    NativeEvidenceRecord record;
    // The id 123e4567-e89b-12d3-a456-426614174000 gives evidence-123e4567e89b12d3a4564266; the
    // last 8 of the 32 hex digits are dropped.
    record.record_id = "evidence-" + hex.substr(0, 24);
    record.correlation_id = std::move(correlationID);
    record.subject = std::move(subject);
    record.event_type = std::move(eventType);
    record.state = std::move(state);
    record.occurred_at = iso8601::format(time);
    record.source = std::move(source);
    record.payload_digest = std::move(payloadDigest);
    record.previous_record_digest = std::move(previous);
    // Must stay the last assignment: the digest is taken over the record as it stands, so a field
    // set later would not be covered by it.
    record.record_digest = sha256Hex(encodeEvidenceDigestInput(record));
    return record;
}

// Supplies the id and time from the injected sources and leaves the rest to makeRecord. The clock
// is held by address, so the object given to the constructor must outlive this runtime. Note that
// the previous digest comes first here and last in makeRecord.
NativeEvidenceRecord NativeEvidenceTaskOperatingRuntime::newRecord(const std::optional<std::string>& previous,
                                                                   std::string correlationID,
                                                                   NativeEvidenceSubject subject, std::string eventType,
                                                                   std::string state, std::string source,
                                                                   std::string payloadDigest) const {
    return makeRecord(uuids_(), clock_->now(), std::move(correlationID), std::move(subject), std::move(eventType),
                      std::move(state), std::move(source), std::move(payloadDigest), previous);
}

// The request pass -------------------------------------------------------------------------------

Response NativeEvidenceTaskOperatingRuntime::request(const EvidenceTaskOperatingRequest& request) const {
    // Runs before the digest and the lock, so a malformed request touches no stored state.
    validate(request);
    const std::string requestDigest = digest(nlohmann::json(request));
    // Reads need a valid idempotency key too, but it is neither looked up nor stored: a repeated
    // read runs again and shows the current state.
    if (isReadOperation(request.operation)) {
        return withLock(
            [&](State& state, const OpenedRoot& root) { return readOnly(request, requestDigest, state, root); });
    }
    // Lookup, change and store share one withLock call. Split into several, another request with
    // the same key could come in between the lookup and the store and carry out the change twice.
    return withLock([&](State& state, const OpenedRoot& root) {
        if (const auto stored = state.responses.find(request.idempotency_key); stored != state.responses.end()) {
            // A key stands for one exact request. Reusing it with different content is a conflict,
            // not a replay and not a new change.
            if (stored->second.request_digest != requestDigest) fail(EvidenceTaskOperatingFailure::idempotencyConflict);
            // The replay returns the first response as stored, without calling mutate or view
            // again, so a retry after a lost answer adds nothing.
            return stored->second;
        }
        Response response;
        if (request.operation == "evidence.view") {
            response = view(request, requestDigest, readLedger(root), state, root);
            // A refused view is not remembered: the same key may be tried again once the ledger changed.
            if (response.status != "evidence_viewed") return response;
        } else {
            response = mutate(request, requestDigest, state, root);
        }
        // The response must enter the state before writeState, which is given the state and this
        // key. A step that throws leaves before this line, so its key is not remembered.
        state.responses[request.idempotency_key] = response;
        writeState(root, state, request.idempotency_key);
        return response;
    });
}

// The named entries from here on add nothing to the request: r.operation selects the step, so the
// caller must set it to match the method it calls. All of them reach request through holdTask, and
// a change made in holdTask therefore affects every one.
Response NativeEvidenceTaskOperatingRuntime::appendEvidence(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::listEvidence(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::evidenceIntegrity(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::viewEvidence(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::listTasks(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::dispatchTask(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::startTask(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::taskStatus(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
// The shared way into request for the other named entries; nothing specific to holding a task
// belongs here.
Response NativeEvidenceTaskOperatingRuntime::holdTask(const EvidenceTaskOperatingRequest& r) const {
    return request(r);
}
Response NativeEvidenceTaskOperatingRuntime::resumeTask(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::cancelTask(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::recordTaskResult(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::retryTask(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::operatingStatus(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::operatingLogs(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::activityStream(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
// The request must carry the class automatic_read_only when its operation is decisions.pending, or
// validate refuses it; the same goes for activity.stream and judgment.recent.
Response NativeEvidenceTaskOperatingRuntime::pendingDecisions(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}
Response NativeEvidenceTaskOperatingRuntime::recentJudgments(const EvidenceTaskOperatingRequest& r) const {
    return holdTask(r);
}

} // namespace tavrix
