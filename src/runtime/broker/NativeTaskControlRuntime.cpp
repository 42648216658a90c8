/*
 * Moves a task's control record through its life by checking each request against fixed rules and
 * handing back a changed copy. A record begins in create, goes through transition until it reaches
 * a final state with a result digest, and from there can be judged by assess or sent round again
 * by retry. project can be called on a record in any state and decides how much of it is shown.
 * One table of state names serves both name lookups and, through them, the JSON converters. The
 * decoders check types and integer range, not the identifier, policy or digest rules, which the
 * operations apply.
 */
#include "runtime/broker/NativeTaskControlRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <array>
#include <limits>
#include <utility>

namespace tavrix {

namespace {

using TaskControlState = NativeTaskControlState;

// One leading letter or digit plus 2 to 127 further characters gives a length of 3 to 128: "a.b"
// passes, while "ab" is too short and "-ab" starts wrongly. Slash and space are not in the set.
constexpr std::string_view identifierPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";
// One day, 24 × 60 × 60; create accepts this value itself and refuses 86,401.
constexpr std::int64_t maximumTimeoutSeconds = 86'400;
constexpr std::int64_t maximumRetryLimit = 3;

// These strings are the JSON form of a state, so renaming one makes existing records undecodable.
// Both lookups scan the table, so the order is free, but a new state needs a row here and a larger
// array size.
constexpr std::array<std::pair<TaskControlState, std::string_view>, 8> rawValues{{
    {TaskControlState::reserved, "reserved"},
    {TaskControlState::running, "running"},
    {TaskControlState::held, "held"},
    {TaskControlState::succeeded, "succeeded"},
    {TaskControlState::failed, "failed"},
    {TaskControlState::timedOut, "timed_out"},
    {TaskControlState::cancelled, "cancelled"},
    {TaskControlState::retryReserved, "retry_reserved"},
}};

// A move to the same state is refused, and so is retryReserved as a target from anywhere, because
// retry sets that state itself without asking this function.
bool isAllowedMove(TaskControlState from, TaskControlState to) {
    switch (from) {
    case TaskControlState::reserved:
        return to == TaskControlState::running;
    case TaskControlState::running:
        return to == TaskControlState::held || isFinal(to);
    case TaskControlState::held:
        return to == TaskControlState::running;
    case TaskControlState::retryReserved:
        // A reserved retry starts its run the way a fresh reservation does.
        return to == TaskControlState::running;
    // A final state has no way out through transition; retry is the one operation that leads on
    // from it.
    case TaskControlState::succeeded:
    case TaskControlState::failed:
    case TaskControlState::timedOut:
    case TaskControlState::cancelled:
        return false;
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer; it is
    // refused too.
    return false;
}

// "/" anywhere, or "secret" / "reasoning" in any letter case.
bool isSensitiveLog(std::string_view rawLog) {
    if (rawLog.find('/') != std::string_view::npos) {
        return true;
    }
    // Full Unicode lowercasing is kept for valid UTF-8. A log with a broken byte, such as "SECRET"
    // followed by 0xFF, takes the ASCII path and is still searched instead of being let through or
    // rejected.
    const std::string lowered =
        unicode::isValidUtf8(rawLog) ? unicode::lowercased(rawLog) : unicode::asciiLowercased(rawLog);
    return lowered.find("secret") != std::string::npos || lowered.find("reasoning") != std::string::npos;
}

// Three states have a label of their own. reserved and the four final states share the general
// one, so the outcome of a finished task is read from lifecycleState and not from this text.
std::string_view progressLabel(TaskControlState state) {
    switch (state) {
    case TaskControlState::running:
        return "execution observed";
    case TaskControlState::held:
        return "execution held";
    case TaskControlState::retryReserved:
        return "retry reserved";
    default:
        return "task state observed";
    }
}

// at() throws for a missing key and also when json is not an object, so the member readers need no
// check of their own for either.
const nlohmann::json& taskControlMember(const nlohmann::json& json, const char* key) { return json.at(key); }

// Floating-point numbers are refused even when whole: 60 is accepted, 60.0 is a type error.
std::int64_t int64Member(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = taskControlMember(json, key);
    if (!value.is_number_integer()) {
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be an integer", &value);
    }
    // The parser stores non-negative integers as unsigned, and get would convert without a range
    // check: 9223372036854775808 would come out as a negative number.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw nlohmann::json::out_of_range::create(406, std::string("\"") + key + "\" is out of range", &value);
    }
    return value.get<std::int64_t>();
}

// get would refuse a wrong type as well; the check here puts the key's name into the message.
std::string stringMember(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = taskControlMember(json, key);
    if (!value.is_string()) {
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a string", &value);
    }
    return value.get<std::string>();
}

// get ends up in the from_json for states below, so an unknown name throws there.
TaskControlState stateMember(const nlohmann::json& json, const char* key) {
    return taskControlMember(json, key).get<TaskControlState>();
}

} // namespace

// The fallback answers for values outside the enumerators, since a noexcept function cannot report
// them by throwing.
std::string_view rawValue(NativeTaskControlState state) noexcept {
    for (const auto& [candidate, raw] : rawValues) {
        if (candidate == state) {
            return raw;
        }
    }
    return "reserved";
}

// The match is exact, including case: "timed_out" is found, "Timed_Out" and "timedOut" give
// nullopt.
std::optional<NativeTaskControlState> nativeTaskControlState(std::string_view raw) noexcept {
    for (const auto& [candidate, text] : rawValues) {
        if (text == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

// transition, retry and assess all rest on this list, so adding a state here also makes it need a
// digest, open to retry and open to assessment.
bool isFinal(NativeTaskControlState state) noexcept {
    return state == TaskControlState::succeeded || state == TaskControlState::failed ||
           state == TaskControlState::timedOut || state == TaskControlState::cancelled;
}

namespace NativeTaskControlRuntime {

NativeTaskControlRecord create(std::string_view taskID, const NativeTaskControlPolicy& policy) {
    if (!matchesAnchored(identifierPattern, taskID)) {
        fail(NativeTaskControlError::invalidIdentity);
    }
    // A retry limit of 0 is valid and means that no retry will be granted.
    if (policy.timeoutSeconds < 1 || policy.timeoutSeconds > maximumTimeoutSeconds || policy.retryLimit < 0 ||
        policy.retryLimit > maximumRetryLimit) {
        fail(NativeTaskControlError::invalidPolicy);
    }
    // The record keeps the time limit but not the retry limit, which is why retry has to be given
    // a policy again.
    return NativeTaskControlRecord{std::string(taskID), TaskControlState::reserved, policy.timeoutSeconds, 0,
                                   std::nullopt};
}

NativeTaskControlRecord transition(const NativeTaskControlRecord& record, NativeTaskControlState target,
                                   const std::optional<std::string>& resultDigest) {
    if (!isAllowedMove(record.state, target)) {
        fail(NativeTaskControlError::invalidTransition);
    }
    // The copy carries over any digest from an earlier attempt. It stays through retry, running
    // and held until the next final move replaces it, so a digest alone does not show that a task
    // is finished.
    NativeTaskControlRecord next = record;
    next.state = target;
    // The digest is needed for every final state, so failed, timedOut and cancelled require one as
    // much as succeeded does.
    if (isFinal(target)) {
        if (!resultDigest || !isSha256Hex(*resultDigest)) {
            fail(NativeTaskControlError::invalidTransition);
        }
        next.resultDigest = resultDigest;
    }
    return next;
}

NativeTaskControlRecord retry(const NativeTaskControlRecord& record, std::string_view idempotencyKey,
                              const NativeTaskControlPolicy& policy) {
    // With a limit of 3, a record at count 2 passes and becomes 3, and the next call is refused;
    // with a limit of 0 the first call already fails. The three causes share one error.
    if (!matchesAnchored(identifierPattern, idempotencyKey) || !isFinal(record.state) ||
        record.retryCount >= policy.retryLimit) {
        fail(NativeTaskControlError::invalidTransition);
    }
    NativeTaskControlRecord next = record;
    next.state = TaskControlState::retryReserved;
    // The new attempt runs under the limit of the policy passed in here, which may differ from the
    // one the record was created with.
    next.timeoutSeconds = policy.timeoutSeconds;
    next.retryCount = record.retryCount + 1;
    return next;
}

NativeTaskSafeProjection project(const NativeTaskControlRecord& record, bool sourceFresh,
                                 const std::optional<std::string>& rawLog) {
    NativeTaskSafeProjection projection;
    projection.taskID = record.taskID;
    projection.lifecycleState = record.state;
    projection.timeoutSeconds = record.timeoutSeconds;
    projection.retryCount = record.retryCount;
    const std::string logHandle = "task-log." + record.taskID;
    // The log is tested before freshness, so a sensitive log hides the handle whether or not the
    // source is fresh. A stale source alone keeps the handle. State, time limit and retry count
    // are filled in on all three paths.
    if (rawLog && isSensitiveLog(*rawLog)) {
        projection.projectionStatus = "projection_stale";
        projection.progressLabel = "status unavailable";
        projection.safeLogHandle = "redacted";
    } else if (!sourceFresh) {
        projection.projectionStatus = "projection_stale";
        projection.progressLabel = "status unavailable";
        projection.safeLogHandle = logHandle;
    } else {
        projection.projectionStatus = "projected";
        projection.progressLabel = std::string(progressLabel(record.state));
        projection.safeLogHandle = logHandle;
    }
    return projection;
}

NativeTaskAssessmentReceipt assess(const NativeTaskControlRecord& record, std::string_view assessment,
                                   std::string_view reasonHandle, std::string_view idempotencyKey) {
    // Both tests are needed: a retried record can hold an old digest without being final, and a
    // decoded record can be final without a digest.
    if (!isFinal(record.state) || !record.resultDigest) {
        fail(NativeTaskControlError::assessmentRequiresTerminal);
    }
    if ((assessment != "approved" && assessment != "held" && assessment != "rejected") ||
        !matchesAnchored(identifierPattern, reasonHandle) || !matchesAnchored(identifierPattern, idempotencyKey)) {
        fail(NativeTaskControlError::invalidIdentity);
    }
    // The digest is copied from the record, so the receipt names the exact result that was judged.
    return NativeTaskAssessmentReceipt{record.taskID, std::string(assessment), std::string(reasonHandle),
                                       *record.resultDigest, std::string(idempotencyKey)};
}

} // namespace NativeTaskControlRuntime

void to_json(nlohmann::json& json, NativeTaskControlState state) { json = std::string(rawValue(state)); }

// The output is assigned last, so a wrong type or unknown name leaves the caller's state as it
// was.
void from_json(const nlohmann::json& json, NativeTaskControlState& state) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "task control state must be a string", &json);
    }
    const auto decoded = nativeTaskControlState(json.get_ref<const std::string&>());
    if (!decoded) {
        throw nlohmann::json::other_error::create(501, "unknown task control state", &json);
    }
    state = *decoded;
}

void to_json(nlohmann::json& json, const NativeTaskControlPolicy& policy) {
    json = nlohmann::json{{"timeoutSeconds", policy.timeoutSeconds}, {"retryLimit", policy.retryLimit}};
}

// Braced initialisers run left to right, so a fault in timeoutSeconds is reported before one in
// retryLimit. The permitted ranges are not tested here but in create.
void from_json(const nlohmann::json& json, NativeTaskControlPolicy& policy) {
    policy = NativeTaskControlPolicy{int64Member(json, "timeoutSeconds"), int64Member(json, "retryLimit")};
}

void to_json(nlohmann::json& json, const NativeTaskControlRecord& record) {
    json = nlohmann::json{{"taskID", record.taskID},
                          {"state", record.state},
                          {"timeoutSeconds", record.timeoutSeconds},
                          {"retryCount", record.retryCount}};
    // Without a digest the key is left out and not written as null.
    if (record.resultDigest) {
        json["resultDigest"] = *record.resultDigest;
    }
}

// Decoding fills a local record that is moved out at the end, so an exception halfway leaves the
// caller's record unchanged.
void from_json(const nlohmann::json& json, NativeTaskControlRecord& record) {
    NativeTaskControlRecord decoded;
    decoded.taskID = stringMember(json, "taskID");
    decoded.state = stateMember(json, "state");
    decoded.timeoutSeconds = int64Member(json, "timeoutSeconds");
    decoded.retryCount = int64Member(json, "retryCount");
    // A missing key and an explicit null both mean no digest; any other non-string value throws.
    // The hex form is not checked at this point.
    if (const auto found = json.find("resultDigest"); found != json.end() && !found->is_null()) {
        decoded.resultDigest = stringMember(json, "resultDigest");
    }
    record = std::move(decoded);
}

void to_json(nlohmann::json& json, const NativeTaskSafeProjection& projection) {
    json = nlohmann::json{{"taskID", projection.taskID},
                          {"lifecycleState", projection.lifecycleState},
                          {"projectionStatus", projection.projectionStatus},
                          {"progressLabel", projection.progressLabel},
                          {"safeLogHandle", projection.safeLogHandle},
                          {"timeoutSeconds", projection.timeoutSeconds},
                          {"retryCount", projection.retryCount},
                          {"sidecarRemovable", NativeTaskSafeProjection::sidecarRemovable}};
}

// Status, label and handle are taken as any string, without comparing them with the texts project
// produces.
void from_json(const nlohmann::json& json, NativeTaskSafeProjection& projection) {
    NativeTaskSafeProjection decoded;
    decoded.taskID = stringMember(json, "taskID");
    decoded.lifecycleState = stateMember(json, "lifecycleState");
    decoded.projectionStatus = stringMember(json, "projectionStatus");
    decoded.progressLabel = stringMember(json, "progressLabel");
    decoded.safeLogHandle = stringMember(json, "safeLogHandle");
    decoded.timeoutSeconds = int64Member(json, "timeoutSeconds");
    decoded.retryCount = int64Member(json, "retryCount");
    projection = std::move(decoded);
}

void to_json(nlohmann::json& json, const NativeTaskAssessmentReceipt& receipt) {
    json = nlohmann::json{{"taskID", receipt.taskID},
                          {"assessment", receipt.assessment},
                          {"reasonHandle", receipt.reasonHandle},
                          {"resultDigest", receipt.resultDigest},
                          {"idempotencyKey", receipt.idempotencyKey},
                          {"resultRewritten", NativeTaskAssessmentReceipt::resultRewritten},
                          {"sidecarRemovable", NativeTaskAssessmentReceipt::sidecarRemovable}};
}

// Like the other decoders, this one changes the target only after all five members have been read.
void from_json(const nlohmann::json& json, NativeTaskAssessmentReceipt& receipt) {
    NativeTaskAssessmentReceipt decoded;
    decoded.taskID = stringMember(json, "taskID");
    decoded.assessment = stringMember(json, "assessment");
    decoded.reasonHandle = stringMember(json, "reasonHandle");
    decoded.resultDigest = stringMember(json, "resultDigest");
    decoded.idempotencyKey = stringMember(json, "idempotencyKey");
    receipt = std::move(decoded);
}

} // namespace tavrix
