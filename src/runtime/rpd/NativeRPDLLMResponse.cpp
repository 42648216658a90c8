/*
 * Converts responses and their nested records to JSON and back, maps routes and providers to their
 * names, and supplies the equality that the request code uses as well. Writing a response pulls in
 * the nested writers, and reading one descends through `readOptional` into the nested readers.
 * Optional fields are left out of the JSON when empty. Several members are written as constants
 * with no field behind them and are not read back, so decoding a document and encoding it again
 * restores the constants whatever the document said.
 */
#include "runtime/rpd/NativeRPDLLMResponse.hpp"

#include "runtime/foundation/NativeImplementationTag.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <array>
#include <utility>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
namespace D = JSONDecoding;

// One table serves both directions, so a route is readable and writable only if it has a row here.
// The count must match the rows: a row too few is filled with a default pair that has an empty
// name, without a compile error.
constexpr std::array<std::pair<NativeRPDLLMRoute, std::string_view>, 3> routeNames{{
    {NativeRPDLLMRoute::credentialFreeLocalRuntime, "credential_free_local_runtime"},
    {NativeRPDLLMRoute::authenticatedLocalHostAdapter, "authenticated_local_host_adapter"},
    {NativeRPDLLMRoute::zendryAppLoginExternal, "zendry_app_login_external"},
}};
// These names are the JSON form of a provider wherever one occurs, in completions, health rows and
// the response itself, so changing one breaks the reading of documents already written.
constexpr std::array<std::pair<NativeLLMProvider, std::string_view>, 5> providerNames{{
    {NativeLLMProvider::localRuntime, "local_runtime"},
    {NativeLLMProvider::claude, "claude"},
    {NativeLLMProvider::codex, "codex"},
    {NativeLLMProvider::antigravity, "antigravity"},
    {NativeLLMProvider::zendry, "zendry"},
}};

// Exact, case-sensitive match from the first row on: "claude" finds its row, "Claude" gives
// nullopt. Callers decide whether that is an error.
template <class E, std::size_t N>
std::optional<E> parseRaw(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view raw) {
    for (const auto& [value, name] : names) {
        if (name == raw) return value;
    }
    return std::nullopt;
}

// The returned view points at a string literal in the table and stays valid after the call. A
// value without a row gives an empty view instead of a failure.
template <class E, std::size_t N>
std::string_view nameOf(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
    for (const auto& [candidate, name] : names) {
        if (candidate == value) return name;
    }
    return {};
}

// Builds a deep copy in which keys and texts are in Unicode form NFC, recursing once per nesting
// level. An é stored as U+00E9 and one stored as e plus U+0301 both come out as U+00E9, so a plain
// JSON comparison then finds them equal.
JSON normalised(const JSON& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Text for which `nfc` gives no result is kept as it is and so compares byte by byte.
        return unicode::nfc(text).value_or(text);
    }
    if (value.is_array()) {
        JSON out = JSON::array();
        for (const auto& element : value)
            out.push_back(normalised(element));
        return out;
    }
    if (value.is_object()) {
        JSON out = JSON::object();
        // Two keys that differ only in composition fall together here and the later one wins.
        // Items come in byte order, so "e" plus U+0301 is visited before U+00E9 and the value
        // under the composed key remains.
        for (const auto& [key, element] : value.items())
            out[unicode::nfc(key).value_or(key)] = normalised(element);
        return out;
    }
    // Numbers, booleans and null need no change. nlohmann compares numbers by value across integer
    // and floating types, so 1 equals 1.0 in the comparison that follows.
    return value;
}

// Sees exactly what `to_json` writes. A field added to a record but not to its writer would not
// count in `==`, while an empty optional and one holding false differ, because only the second
// produces a key.
template <class T>
bool recordsEqual(const T& a, const T& b) {
    return nativeRPDLLMEqual(JSON(a), JSON(b));
}

template <class T>
void putOptional(JSON& object, const char* key, const std::optional<T>& value) {
    // An empty optional leaves no key at all, not a null. A present value is converted by its own
    // `to_json`, so this works for records, enums and lists alike.
    if (value) object[key] = *value;
}

template <class T>
std::optional<T> readOptional(const JSON& object, std::string_view key) {
    // A null pointer means there is nothing to read and yields nullopt. A member that is present
    // but malformed still throws; it is not treated as absent.
    if (const JSON* member = D::optional(object, key)) return member->get<T>();
    return std::nullopt;
}

// Goes through `D::number` with the key, where the template's `get<double>()` would raise
// nlohmann's own type_error for a wrong type.
std::optional<double> readOptionalNumber(const JSON& object, std::string_view key) {
    if (const JSON* member = D::optional(object, key)) return D::number(*member, key);
    return std::nullopt;
}

// Keeps three states apart: absent, false and true. Callers must not read an empty result as
// false.
std::optional<bool> readOptionalBoolean(const JSON& object, std::string_view key) {
    if (const JSON* member = D::optional(object, key)) return D::boolean(*member, key);
    return std::nullopt;
}

} // namespace

std::string_view rawValue(NativeRPDLLMRoute route) noexcept { return nameOf(routeNames, route); }
std::string_view rawValue(NativeLLMProvider provider) noexcept { return nameOf(providerNames, provider); }
// Unknown text gives nullopt here, without an exception; the `from_json` overloads below turn that
// into a decoding error.
std::optional<NativeRPDLLMRoute> nativeRPDLLMRoute(std::string_view raw) noexcept { return parseRaw(routeNames, raw); }
std::optional<NativeLLMProvider> nativeLLMProvider(std::string_view raw) noexcept {
    return parseRaw(providerNames, raw);
}

// Without this overload nlohmann would store the enum as its number, and `from_json` expects a
// name.
void to_json(JSON& value, NativeRPDLLMRoute route) { value = std::string(rawValue(route)); }
void from_json(const JSON& value, NativeRPDLLMRoute& route) {
    // The error names "route" whatever key the value was stored under, because only the value
    // arrives here.
    const auto parsed = nativeRPDLLMRoute(D::string(value, "route"));
    // `corrupted` must not return, since dereferencing the empty optional afterwards would be
    // undefined. The target keeps its old value on failure.
    if (!parsed) D::corrupted("route", "Unknown route");
    route = *parsed;
}
void to_json(JSON& value, NativeLLMProvider provider) { value = std::string(rawValue(provider)); }
void from_json(const JSON& value, NativeLLMProvider& provider) {
    // Same scheme as for routes: the type is checked first, then the name, and `provider` is
    // assigned only after both succeed.
    const auto parsed = nativeLLMProvider(D::string(value, "provider"));
    if (!parsed) D::corrupted("provider", "Unknown provider");
    provider = *parsed;
}

// Both sides are normalised afresh on each call, so the cost grows with the size of both documents
// even when they differ early. Array order counts, object key order does not.
bool nativeRPDLLMEqual(const JSON& a, const JSON& b) { return normalised(a) == normalised(b); }

// ---- Receipt ----

void to_json(JSON& value, const NativeRPDLLMReceipt& receipt) {
    // The last member is a constant without a field. A receipt document that says false there
    // still decodes, is written back as true, and compares equal to one that said true.
    value = JSON{{"receipt_id", receipt.receipt_id},
                 {"operation", receipt.operation},
                 {"idempotency_key", receipt.idempotency_key},
                 {"request_digest", receipt.request_digest},
                 {"recorded_before_mutation", true}};
}
void from_json(const JSON& value, NativeRPDLLMReceipt& receipt) {
    const JSON& object = D::object(value);
    receipt.receipt_id = D::requiredString(object, "receipt_id");
    receipt.operation = D::requiredString(object, "operation");
    receipt.idempotency_key = D::requiredString(object, "idempotency_key");
    receipt.request_digest = D::requiredString(object, "request_digest");
}
bool operator==(const NativeRPDLLMReceipt& a, const NativeRPDLLMReceipt& b) { return recordsEqual(a, b); }

// ---- Claim boundary ----

JSON NativeRPDLLMClaimBoundary::fixedJSON() {
    // Shared by the boundary's own writer and by the response writer, so the two cannot drift
    // apart. A fresh object is built on each call, and changing the result affects no one else.
    return JSON{{"native_implementation", std::string(nativeImplementationTag)},
                {"sidecar_removal", "not_proven"},
                {"provider_effect", "not_proven"},
                {"human_outcome", "not_proven"}};
}
void to_json(JSON& value, const NativeRPDLLMClaimBoundary&) { value = NativeRPDLLMClaimBoundary::fixedJSON(); }
// Requires an object but ignores its contents: the type has nothing to fill, and writing it again
// yields the fixed texts.
void from_json(const JSON& value, NativeRPDLLMClaimBoundary&) { (void)D::object(value); }

// ---- Completion ----

void to_json(JSON& value, const NativeLLMCompletion& completion) {
    value = JSON{{"content", completion.content},
                 {"model", completion.model},
                 {"provider", completion.provider},
                 {"input_tokens", completion.input_tokens},
                 {"output_tokens", completion.output_tokens},
                 {"ok", completion.ok}};
    // Added after the object is built, because an initialiser list cannot leave a member out. `ok`
    // and `error` are independent here; no rule ties a failed completion to a present error.
    putOptional(value, "error", completion.error);
}
void from_json(const JSON& value, NativeLLMCompletion& completion) {
    const JSON& object = D::object(value);
    completion.content = D::requiredString(object, "content");
    completion.model = D::requiredString(object, "model");
    completion.provider = D::required(object, "provider").get<NativeLLMProvider>();
    completion.input_tokens = D::requiredInt64(object, "input_tokens");
    completion.output_tokens = D::requiredInt64(object, "output_tokens");
    completion.ok = D::requiredBoolean(object, "ok");
    // Assigned even when the member is absent, so an error left from an earlier use of the same
    // object does not survive.
    completion.error = D::optionalString(object, "error");
}
bool operator==(const NativeLLMCompletion& a, const NativeLLMCompletion& b) { return recordsEqual(a, b); }

// ---- Health row ----

void to_json(JSON& value, const NativeLLMHealthProvider& row) {
    // The three false members are constants, not observations taken from the row. `from_json`
    // passes over them, so a document claiming true there decodes to the same row as one claiming
    // false.
    value = JSON{{"provider", row.provider},
                 {"route", row.route},
                 {"state", row.state},
                 {"credential_discovery", false},
                 {"credential_storage_queried", false},
                 {"provider_or_network_called", false},
                 {"explicit_user_action", row.explicit_user_action}};
}
void from_json(const JSON& value, NativeLLMHealthProvider& row) {
    const JSON& object = D::object(value);
    row.provider = D::required(object, "provider").get<NativeLLMProvider>();
    row.route = D::required(object, "route").get<NativeRPDLLMRoute>();
    row.state = D::requiredString(object, "state");
    row.explicit_user_action = D::requiredString(object, "explicit_user_action");
}
bool operator==(const NativeLLMHealthProvider& a, const NativeLLMHealthProvider& b) { return recordsEqual(a, b); }

// ---- Decision ----

void to_json(JSON& value, const NativeRPDDecision& decision) {
    // `feedback_scope` and `current_decision_outcome_observed` are fixed and have no field, so no
    // decision value can make this writer claim an observed outcome.
    value = JSON{{"status", decision.status},
                 {"decision_then", decision.decision_then},
                 {"recognition_score", decision.recognition_score},
                 {"cue_score", decision.cue_score},
                 {"simulation_verdict", decision.simulation_verdict},
                 {"adaptation_decision", decision.adaptation_decision},
                 {"simulation_reasons", decision.simulation_reasons},
                 {"feedback_scope", "prior_context_only"},
                 {"current_decision_outcome_observed", false}};
    putOptional(value, "pattern_id", decision.pattern_id);
    putOptional(value, "recognition_candidate_id", decision.recognition_candidate_id);
    putOptional(value, "pattern_type", decision.pattern_type);
    // A score of 0 is present and written; only an empty optional drops the key. The two therefore
    // read back differently and compare unequal.
    putOptional(value, "next_confidence_score", decision.next_confidence_score);
}
void from_json(const JSON& value, NativeRPDDecision& decision) {
    const JSON& object = D::object(value);
    decision.status = D::requiredString(object, "status");
    decision.decision_then = D::requiredString(object, "decision_then");
    decision.pattern_id = D::optionalString(object, "pattern_id");
    decision.recognition_candidate_id = D::optionalString(object, "recognition_candidate_id");
    decision.pattern_type = D::optionalString(object, "pattern_type");
    decision.recognition_score = D::requiredNumber(object, "recognition_score");
    decision.cue_score = D::requiredNumber(object, "cue_score");
    decision.simulation_verdict = D::requiredString(object, "simulation_verdict");
    decision.adaptation_decision = D::requiredString(object, "adaptation_decision");
    // Absence is allowed here, unlike for the two scores above, whose members must be present even
    // when they are 0.
    decision.next_confidence_score = readOptionalNumber(object, "next_confidence_score");
    decision.simulation_reasons = D::strings(D::required(object, "simulation_reasons"), "simulation_reasons");
}
bool operator==(const NativeRPDDecision& a, const NativeRPDDecision& b) { return recordsEqual(a, b); }

// ---- Feedback observation ----

void to_json(JSON& value, const NativeRPDFeedbackObservation& feedback) {
    // Carries the same seven values as the feedback request, without its idempotency key. Both
    // proven flags are constants, so recording feedback never states that a task ran or that a
    // person saw a result.
    value = JSON{{"rpd_decision_id", feedback.rpd_decision_id},
                 {"pattern_id", feedback.pattern_id},
                 {"event", feedback.event},
                 {"recognition_score", feedback.recognition_score},
                 {"cue_score", feedback.cue_score},
                 {"feedback_signal", feedback.feedback_signal},
                 {"evidence_surface", feedback.evidence_surface},
                 {"task_execution_proven", false},
                 {"human_outcome_proven", false}};
}
void from_json(const JSON& value, NativeRPDFeedbackObservation& feedback) {
    // Fields are overwritten one after another, so an error midway leaves a mix of old and new
    // values in `feedback`.
    const JSON& object = D::object(value);
    feedback.rpd_decision_id = D::requiredString(object, "rpd_decision_id");
    feedback.pattern_id = D::requiredString(object, "pattern_id");
    feedback.event = D::requiredString(object, "event");
    feedback.recognition_score = D::requiredNumber(object, "recognition_score");
    feedback.cue_score = D::requiredNumber(object, "cue_score");
    feedback.feedback_signal = D::requiredString(object, "feedback_signal");
    feedback.evidence_surface = D::requiredString(object, "evidence_surface");
}
bool operator==(const NativeRPDFeedbackObservation& a, const NativeRPDFeedbackObservation& b) {
    return recordsEqual(a, b);
}

// ---- Response ----

void to_json(JSON& value, const NativeRPDLLMResponse& response) {
    // The schema, the three false flags and the claim boundary are the same for every response,
    // whatever the operation, and so can never make two responses unequal.
    value = JSON{{"schema", std::string(nativeRPDLLMSchema)},
                 {"operation", response.operation},
                 {"status", response.status},
                 {"idempotency_key", response.idempotency_key},
                 {"request_digest", response.request_digest},
                 {"legacy_sidecar_fallback", false},
                 {"credential_accessed", false},
                 {"credential_storage_queried", false},
                 {"claim_boundary", NativeRPDLLMClaimBoundary::fixedJSON()}};
    putOptional(value, "receipt", response.receipt);
    putOptional(value, "rpd_decision_id", response.rpd_decision_id);
    putOptional(value, "decision", response.decision);
    putOptional(value, "feedback", response.feedback);
    putOptional(value, "route", response.route);
    putOptional(value, "provider", response.provider);
    putOptional(value, "completion", response.completion);
    // A present but empty list is written as [] and reads back as an empty list, while an absent
    // one has no key and reads back as nullopt.
    putOptional(value, "providers", response.providers);
    putOptional(value, "external_dispatch_authorized", response.external_dispatch_authorized);
    putOptional(value, "provider_or_network_called", response.provider_or_network_called);
}
void from_json(const JSON& value, NativeRPDLLMResponse& response) {
    // The constant members are not looked at: a document with another `schema` text, or with
    // `credential_accessed` true, still decodes if the required members are there.
    const JSON& object = D::object(value);
    response.operation = D::requiredString(object, "operation");
    response.status = D::requiredString(object, "status");
    response.idempotency_key = D::requiredString(object, "idempotency_key");
    response.request_digest = D::requiredString(object, "request_digest");
    // Optional means that the key may be missing, not that its content may be incomplete: a
    // receipt without `request_digest` fails the whole response.
    response.receipt = readOptional<NativeRPDLLMReceipt>(object, "receipt");
    response.rpd_decision_id = D::optionalString(object, "rpd_decision_id");
    response.decision = readOptional<NativeRPDDecision>(object, "decision");
    response.feedback = readOptional<NativeRPDFeedbackObservation>(object, "feedback");
    response.route = readOptional<NativeRPDLLMRoute>(object, "route");
    response.provider = readOptional<NativeLLMProvider>(object, "provider");
    response.completion = readOptional<NativeLLMCompletion>(object, "completion");
    // Spelled out instead of using `readOptional`, so that a `providers` member of the wrong type
    // fails with the decoding error and its key before nlohmann's vector conversion is reached.
    if (const JSON* rows = D::optional(object, "providers")) {
        if (!rows->is_array()) D::corrupted("providers", "Expected an array");
        response.providers = rows->get<std::vector<NativeLLMHealthProvider>>();
    } else {
        // Clears rows left from an earlier use of the same object; the other optionals get this
        // from plain assignment.
        response.providers.reset();
    }
    // An absent flag stays empty, so the caller can tell "not stated" from a stated false.
    response.external_dispatch_authorized = readOptionalBoolean(object, "external_dispatch_authorized");
    response.provider_or_network_called = readOptionalBoolean(object, "provider_or_network_called");
}
bool operator==(const NativeRPDLLMResponse& a, const NativeRPDLLMResponse& b) { return recordsEqual(a, b); }

} // namespace tavrix
