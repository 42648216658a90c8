/*
 * Converts the request records to JSON and back, and compares them through that same JSON.
 * nlohmann finds the `to_json` and `from_json` overloads by argument type, so nested candidates,
 * messages, routes and providers are converted without naming their converters. Writers of whole
 * requests start from `header` and add their members; readers ask for an object first and then
 * take one required member after another. Equality writes both sides and leaves the comparison to
 * `nativeRPDLLMEqual`, so a field left out of a writer would be ignored by `==` too.
 */
#include "runtime/rpd/NativeRPDLLMRequests.hpp"

#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {

namespace {

using JSON = nlohmann::json;
namespace D = JSONDecoding;

// The key goes to both calls, because the second is handed only the member's value and learns its
// name from the argument.
std::vector<std::string> requiredStrings(const JSON& object, std::string_view key) {
    return D::strings(D::required(object, key), key);
}

template <class T>
std::vector<T> requiredRecords(const JSON& object, std::string_view key) {
    const JSON& member = D::required(object, key);
    // Tested before `get`, which would raise nlohmann's own type_error for a non-array instead of
    // the decoding error that carries the key. The next step relies on `corrupted` not returning.
    if (!member.is_array()) D::corrupted(key, "Expected an array");
    // Each element goes through T's `from_json`, so T must be default-constructible, and one bad
    // element fails the whole list. An empty array gives an empty vector.
    return member.get<std::vector<T>>();
}

// nlohmann::json keeps object keys sorted by name, so the members added afterwards can be assigned
// in any order without changing the dumped text.
JSON header(std::string_view operation) {
    return JSON{{"schema", std::string(nativeRPDLLMSchema)}, {"operation", std::string(operation)}};
}

template <class T>
bool requestsEqual(const T& a, const T& b) {
    // NaN is unequal to itself in JSON as well, so a request holding a NaN score does not even
    // equal its own copy.
    return nativeRPDLLMEqual(JSON(a), JSON(b));
}

} // namespace

void to_json(JSON& value, const NativeRPDLLMCandidate& candidate) {
    // Each inner pair starts with a string, which is how nlohmann recognises the list as an object
    // and not an array. An empty vector is written as [], so the key is still there when the
    // reader requires it.
    value = JSON{{"pattern_id", candidate.pattern_id},
                 {"pattern_type", candidate.pattern_type},
                 {"triggers", candidate.triggers},
                 {"context_signals", candidate.context_signals},
                 {"confidence_score", candidate.confidence_score},
                 {"expected_outcomes", candidate.expected_outcomes},
                 {"abort_conditions", candidate.abort_conditions}};
}
void from_json(const JSON& value, NativeRPDLLMCandidate& candidate) {
    // Fields are assigned as they are read, so a failure halfway leaves `candidate` partly filled.
    // Through `get` the half-read object is discarded; a caller passing its own object must not
    // rely on it after an error.
    const JSON& object = D::object(value);
    candidate.pattern_id = D::requiredString(object, "pattern_id");
    candidate.pattern_type = D::requiredString(object, "pattern_type");
    candidate.triggers = requiredStrings(object, "triggers");
    candidate.context_signals = requiredStrings(object, "context_signals");
    candidate.confidence_score = D::requiredNumber(object, "confidence_score");
    candidate.expected_outcomes = requiredStrings(object, "expected_outcomes");
    candidate.abort_conditions = requiredStrings(object, "abort_conditions");
}
bool operator==(const NativeRPDLLMCandidate& a, const NativeRPDLLMCandidate& b) { return requestsEqual(a, b); }

void to_json(JSON& value, const NativeRPDDecideRequest& request) {
    // Replaces the whole value, so anything it held before is gone.
    value = header(NativeRPDDecideRequest::operation);
    value["idempotency_key"] = request.idempotency_key;
    value["cues"] = request.cues;
    value["constraints"] = request.constraints;
    value["prior_context_feedback"] = request.prior_context_feedback;
    value["risk_level"] = request.risk_level;
    value["candidates"] = request.candidates;
    value["min_recognition_score"] = request.min_recognition_score;
}
void from_json(const JSON& value, NativeRPDDecideRequest& request) {
    const JSON& object = D::object(value);
    request.idempotency_key = D::requiredString(object, "idempotency_key");
    request.cues = requiredStrings(object, "cues");
    request.constraints = requiredStrings(object, "constraints");
    request.prior_context_feedback = requiredStrings(object, "prior_context_feedback");
    request.risk_level = D::requiredString(object, "risk_level");
    // Candidates keep their array order, and equality respects it: the same two candidates in
    // swapped order make two unequal requests.
    request.candidates = requiredRecords<NativeRPDLLMCandidate>(object, "candidates");
    request.min_recognition_score = D::requiredNumber(object, "min_recognition_score");
}
bool operator==(const NativeRPDDecideRequest& a, const NativeRPDDecideRequest& b) { return requestsEqual(a, b); }

void to_json(JSON& value, const NativeRPDFeedbackRequest& request) {
    value = header(NativeRPDFeedbackRequest::operation);
    value["idempotency_key"] = request.idempotency_key;
    value["rpd_decision_id"] = request.rpd_decision_id;
    value["pattern_id"] = request.pattern_id;
    value["event"] = request.event;
    // nlohmann dumps a NaN or an infinity as null, which the reader refuses because it requires a
    // number.
    value["recognition_score"] = request.recognition_score;
    value["cue_score"] = request.cue_score;
    value["feedback_signal"] = request.feedback_signal;
    value["evidence_surface"] = request.evidence_surface;
}
void from_json(const JSON& value, NativeRPDFeedbackRequest& request) {
    const JSON& object = D::object(value);
    request.idempotency_key = D::requiredString(object, "idempotency_key");
    request.rpd_decision_id = D::requiredString(object, "rpd_decision_id");
    request.pattern_id = D::requiredString(object, "pattern_id");
    request.event = D::requiredString(object, "event");
    request.recognition_score = D::requiredNumber(object, "recognition_score");
    request.cue_score = D::requiredNumber(object, "cue_score");
    request.feedback_signal = D::requiredString(object, "feedback_signal");
    request.evidence_surface = D::requiredString(object, "evidence_surface");
}
bool operator==(const NativeRPDFeedbackRequest& a, const NativeRPDFeedbackRequest& b) { return requestsEqual(a, b); }

void to_json(JSON& value, const NativeLLMHealthRequest& request) {
    value = header(NativeLLMHealthRequest::operation);
    value["idempotency_key"] = request.idempotency_key;
    value["dry_run"] = request.dry_run;
    value["credential_discovery"] = request.credential_discovery;
    value["provider_or_network_call"] = request.provider_or_network_call;
}
void from_json(const JSON& value, NativeLLMHealthRequest& request) {
    const JSON& object = D::object(value);
    request.idempotency_key = D::requiredString(object, "idempotency_key");
    // The struct's default of true is no fallback here: a document without `dry_run` is refused
    // rather than taken as a dry run.
    request.dry_run = D::requiredBoolean(object, "dry_run");
    request.credential_discovery = D::requiredBoolean(object, "credential_discovery");
    request.provider_or_network_call = D::requiredBoolean(object, "provider_or_network_call");
}
bool operator==(const NativeLLMHealthRequest& a, const NativeLLMHealthRequest& b) { return requestsEqual(a, b); }

void to_json(JSON& value, const NativeLLMMessage& message) {
    value = JSON{{"role", message.role}, {"content", message.content}};
}
void from_json(const JSON& value, NativeLLMMessage& message) {
    const JSON& object = D::object(value);
    // No list of roles is applied at this point, unlike route and provider, which are matched
    // against fixed names.
    message.role = D::requiredString(object, "role");
    message.content = D::requiredString(object, "content");
}
bool operator==(const NativeLLMMessage& a, const NativeLLMMessage& b) { return requestsEqual(a, b); }

void to_json(JSON& value, const NativeLLMCompleteRequest& request) {
    value = header(NativeLLMCompleteRequest::operation);
    value["idempotency_key"] = request.idempotency_key;
    // The route's own `to_json` writes a name such as "credential_free_local_runtime"; without
    // that overload nlohmann would store the enum's number, which the reader does not accept.
    value["route"] = request.route;
    value["provider"] = request.provider;
    value["model"] = request.model;
    value["messages"] = request.messages;
    value["max_tokens"] = request.max_tokens;
    value["temperature"] = request.temperature;
    value["explicit_user_permission"] = request.explicit_user_permission;
}
void from_json(const JSON& value, NativeLLMCompleteRequest& request) {
    const JSON& object = D::object(value);
    request.idempotency_key = D::requiredString(object, "idempotency_key");
    // Ends in the route's `from_json`, which reports an unknown name itself, so no further test is
    // needed here.
    request.route = D::required(object, "route").get<NativeRPDLLMRoute>();
    request.provider = D::required(object, "provider").get<NativeLLMProvider>();
    request.model = D::requiredString(object, "model");
    request.messages = requiredRecords<NativeLLMMessage>(object, "messages");
    request.max_tokens = D::requiredInt64(object, "max_tokens");
    request.temperature = D::requiredNumber(object, "temperature");
    request.explicit_user_permission = D::requiredBoolean(object, "explicit_user_permission");
}
bool operator==(const NativeLLMCompleteRequest& a, const NativeLLMCompleteRequest& b) { return requestsEqual(a, b); }

} // namespace tavrix
