// The decision packet runtime: the envelope checks, the packet rules and the ten projections.
#include "runtime/decision/NativeDecisionPacketRuntime.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tavrix {

namespace fs = std::filesystem;
using DecisionPacketFailure = NativeDecisionPacketError;
using DecisionPacketValue = NativeDecisionPacketValue;
using DecisionPacketFields = NativeDecisionPacketFields;

namespace {

using JSON = nlohmann::json;

// Operations that pass validateEnvelope only as automatic_read_only and without a confirmation set
// to true. An operation in neither this list nor the next is refused, so a new one has to join one
// of them and also needs its own branch in request(), whose last else takes whatever is left.
constexpr std::array<std::string_view, 4> automaticReadOnly{"guardrail.validate", "expression.packet",
                                                            "semantic.correction_packet", "token.management_packet"};
// These need execution class explicit_user_decision and a confirmation that is present and true.
// Membership settles only the envelope; the fields an operation accepts are set in its branch of
// request().
constexpr std::array<std::string_view, 6> decisionPacketExplicitUserDecision{
    "prototype_cycle.ndm",           "vemora.packet",
    "zkrt.judgment_packet",          "vector_language.ratings",
    "vector_language.packet_export", "vector_language.packet_push"};
// Keys refused whatever the operation. Only the packet's own keys are compared, exactly as
// spelled. The check runs before the confirmation check, so such a packet ends as invalidRequest
// even when the confirmation is missing as well.
constexpr std::array<std::string_view, 7> forbiddenFields{"prompt",        "transcript", "messages",     "raw_text",
                                                          "absolute_path", "credential", "pairing_token"};
// Counted in grapheme clusters, not bytes, so an accepted text can take more than 4096 bytes.
constexpr std::size_t decisionPacketMaximumTextCharacters = 4096;

template <std::size_t N>
bool decisionPacketContains(const std::array<std::string_view, N>& set, std::string_view text) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

[[noreturn]] void decisionPacketInvalid() { fail(DecisionPacketFailure::invalidRequest); }

// Letters, marks and numbers of any script, and ".", "_", ":", "-".
bool isIdentifierScalar(char32_t scalar) {
    if (scalar == '.' || scalar == '_' || scalar == ':' || scalar == '-') return true;
    // A general category is a two-letter code whose first letter is the major class: "Lu" gives L
    // and "Nd" gives N, which pass, while a space, "Zs", gives Z and does not.
    const char major = unicode::generalCategory(scalar).front();
    return major == 'L' || major == 'M' || major == 'N';
}

bool validID(std::string_view text, std::size_t minimum) {
    // The length counts grapheme clusters, but the character rule below runs over scalars. Eight
    // letters with a combining mark on each are 16 scalars and still count as 8, just enough for
    // an idempotency key. A text that yields no count or does not decode is refused.
    const auto length = unicode::graphemeCount(text);
    if (!length || *length < minimum || *length > 128) return false;
    const auto scalars = unicode::decode(text);
    return scalars && std::all_of(scalars->begin(), scalars->end(), isIdentifierScalar);
}

// A text field: not blank once trimmed, at most 4096 characters as given.
bool validText(const DecisionPacketValue& value) {
    const std::string* text = value.text();
    if (!text || unicode::isBlank(*text)) return false;
    // Measured before trimming: 4096 letters and a trailing space count 4097 and are refused,
    // although the trimmed text would fit.
    const auto length = unicode::graphemeCount(*text);
    return length && *length <= decisionPacketMaximumTextCharacters;
}

// Equal sizes plus every listed key present leave no room for an extra key. With {a, b} listed, a
// packet {a, c} has the right size but fails on b. This holds only while the listed keys are
// distinct.
bool keysAre(const DecisionPacketFields& packet, std::initializer_list<std::string_view> keys) {
    if (packet.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return packet.contains(std::string(key)); });
}

// The result points into `packet`, so it is usable only while that map keeps the entry; null
// stands for an absent key.
const DecisionPacketValue* member(const DecisionPacketFields& packet, std::string_view key) {
    const auto it = packet.find(std::string(key));
    return it == packet.end() ? nullptr : &it->second;
}

// Takes a null pointer so that callers can pass the result of member() directly. An absent,
// non-integer or negative value gives nothing; zero is a valid count.
std::optional<std::int64_t> count(const DecisionPacketValue* value) {
    if (!value) return std::nullopt;
    const auto number = value->integerValue();
    if (!number || *number < 0) return std::nullopt;
    return number;
}

// The trimmed text of the packet's one allowed key.
std::string requiredString(const DecisionPacketFields& packet, std::string_view key) {
    if (!keysAre(packet, {key})) decisionPacketInvalid();
    const DecisionPacketValue* value = member(packet, key);
    // keysAre has already proved the key present, so the pointer is not null here.
    if (!validText(*value)) decisionPacketInvalid();
    // The caller hashes this trimmed form, so "ok" and " ok " get the same candidate digest. The
    // texts that semanticFields passes on stay untrimmed.
    return unicode::trimWhiteSpaceAndNewlines(*value->text());
}

// The packet unchanged once its keys are exactly `required` (plus `optionalInteger` when it is
// named and present), every required one a text and the optional one a count.
DecisionPacketFields semanticFields(const DecisionPacketFields& packet,
                                    std::initializer_list<std::string_view> required,
                                    std::optional<std::string_view> optionalInteger = std::nullopt) {
    // This pass refuses keys that are not listed; the next one finds listed keys that are absent.
    // Both are needed, since neither looks at the other's case.
    for (const auto& [key, value] : packet) {
        const bool listed = std::find(required.begin(), required.end(), key) != required.end() ||
                            (optionalInteger && key == *optionalInteger);
        if (!listed) decisionPacketInvalid();
    }
    for (const auto key : required) {
        const DecisionPacketValue* value = member(packet, key);
        if (!value || !validText(*value)) decisionPacketInvalid();
    }
    if (optionalInteger) {
        // An absent optional key passes here. The ratings operation needs it, so its branch in
        // request() checks for it with keysAre first.
        const DecisionPacketValue* value = member(packet, *optionalInteger);
        if (value && !count(value)) decisionPacketInvalid();
    }
    return packet;
}

// Takes the fields by value, so the caller's packet is not changed. An added entry replaces one of
// the same key, which keeps the runtime's own claim_boundary and state texts in force.
DecisionPacketFields plus(DecisionPacketFields fields,
                          std::initializer_list<std::pair<std::string_view, DecisionPacketValue>> added) {
    for (const auto& [key, value] : added)
        fields.insert_or_assign(std::string(key), value);
    return fields;
}

DecisionPacketValue text(std::string_view value) { return DecisionPacketValue::string(std::string(value)); }

void validateEnvelope(const NativeDecisionPacketRequest& request) {
    if (request.schema != NativeDecisionPacketRuntime::schema) decisionPacketInvalid();
    const bool automatic = decisionPacketContains(automaticReadOnly, request.operation);
    if (!automatic && !decisionPacketContains(decisionPacketExplicitUserDecision, request.operation))
        decisionPacketInvalid();
    if (!validID(request.idempotency_key, 8)) decisionPacketInvalid();
    if (!validID(request.correlation_id, 1)) decisionPacketInvalid();
    for (const auto& [key, value] : request.packet) {
        if (decisionPacketContains(forbiddenFields, key)) decisionPacketInvalid();
    }
    if (automatic) {
        // An absent confirmation counts as false, so both absent and false pass, and only an
        // explicit true is refused for an automatic operation.
        if (request.execution_class != "automatic_read_only" || request.explicit_user_confirmed.value_or(false)) {
            decisionPacketInvalid();
        }
        return;
    }
    if (request.execution_class != "explicit_user_decision") decisionPacketInvalid();
    // The last envelope check, with its own failure code, so it is reported only when the rest of
    // the envelope holds. The packet's fields are checked later, so an unconfirmed packet with bad
    // fields gets this failure first.
    if (!request.explicit_user_confirmed.value_or(false)) fail(DecisionPacketFailure::explicitConfirmationRequired);
}

} // namespace

fs::path NativeDecisionPacketRuntime::defaultDataRoot() {
    return NativeRuntimeDataRoot::userTavrixRoot() / std::string(folderName);
}

NativeDecisionPacketRuntime::NativeDecisionPacketRuntime(std::optional<fs::path> dataRoot_)
    : dataRoot(dataRoot_ ? std::move(*dataRoot_) : defaultDataRoot()) {}

std::string NativeDecisionPacketRuntime::digest(const JSON& value) {
    // Sorting the keys makes the digest independent of the order in which they were written.
    return sha256Hex(PlatformJSON::compactSorted(value));
}

NativeDecisionPacketResponse NativeDecisionPacketRuntime::request(const NativeDecisionPacketRequest& request) {
    const std::lock_guard queue(queue_);
    validateEnvelope(request);
    NativeDecisionPacketResponse response;
    response.schema = schema;
    response.operation = request.operation;
    response.execution_class = request.execution_class;
    response.idempotency_key = request.idempotency_key;
    response.correlation_id = request.correlation_id;
    response.request_digest = digest(request.json());
    response.status = "packet_projected";

    const DecisionPacketFields& packet = request.packet;
    const std::string& operation = request.operation;
    const auto project = [](DecisionPacketFields fields) { return NativeDecisionPacketProjection(std::move(fields)); };
    if (operation == "guardrail.validate") {
        const std::string candidate = requiredString(packet, "candidate");
        // "valid" is true in every answer, because requiredString has thrown before this point for
        // a candidate that fails. The answer carries the digest of the candidate, not its text.
        response.guardrail_result =
            project({{"valid", DecisionPacketValue::boolean(true)},
                     {"candidate_digest", text(sha256Hex(candidate))},
                     {"claim_boundary", text("validation only; no policy enforcement or external effect is proven")}});
    } else if (operation == "expression.packet") {
        response.expression_packet =
            project(plus(semanticFields(packet, {"situation", "final_expression"}),
                         {{"claim_boundary", text("expression projection only; corpus naturalness is not proven")}}));
    } else if (operation == "semantic.correction_packet") {
        response.semantic_correction_packet =
            project(plus(semanticFields(packet, {"observed_phrase", "canonical_meaning", "relation_type"}),
                         {{"routing_decision", text("candidate")},
                          {"claim_boundary", text("semantic routing candidate only; no user transcript is stored")}}));
    } else if (operation == "token.management_packet") {
        // Reading the counts before the key check is harmless: an absent key gives a null pointer,
        // which count() turns into nothing, and the test below refuses it.
        const auto budget = count(member(packet, "budget_limit"));
        const auto consumed = count(member(packet, "consumed"));
        if (!keysAre(packet, {"budget_limit", "consumed"}) || !budget || !consumed) decisionPacketInvalid();
        // With a budget of 100, consumed 130 is over and leaves 0 remaining; consumed 100 also
        // leaves 0 but is still within budget. Both counts are non-negative, so the subtraction
        // cannot overflow.
        const bool over = *consumed > *budget;
        response.token_management_packet =
            project({{"budget_limit", DecisionPacketValue::integer(*budget)},
                     {"consumed", DecisionPacketValue::integer(*consumed)},
                     {"remaining", DecisionPacketValue::integer(over ? 0 : *budget - *consumed)},
                     {"state", text(over ? "over_budget" : "within_budget")},
                     {"claim_boundary", text("local accounting only; provider custody and billing are not proven")}});
    } else if (operation == "prototype_cycle.ndm") {
        response.prototype_cycle = project(
            plus(semanticFields(packet, {"desired_state", "cue", "smallest_safe_action"}),
                 {{"promotion_state", text("candidate")},
                  {"claim_boundary", text("local NDM candidate only; no learning or human outcome is proven")}}));
    } else if (operation == "vemora.packet") {
        response.vemora_packet =
            project(plus(semanticFields(packet, {"situation", "cue", "action"}),
                         {{"decision_state", text("candidate")},
                          {"claim_boundary", text("local Vemora packet only; execution commitment is not proven")}}));
    } else if (operation == "zkrt.judgment_packet") {
        response.zkrt_judgment_packet =
            project(plus(semanticFields(packet, {"question", "claim", "evidence_summary"}),
                         {{"judgment_state", text("candidate")},
                          {"claim_boundary", text("ZKRT candidate only; approval and outcome are not proven")}}));
    } else if (operation == "vector_language.ratings") {
        const auto ratings = count(member(packet, "rating_count"));
        if (!keysAre(packet, {"rater_id", "consent_ref", "rating_count"}) || !ratings) decisionPacketInvalid();
        // semanticFields returns rating_count with the rest, and the added entry replaces it with
        // the integer that count() read.
        response.ratings_packet = project(
            plus(semanticFields(packet, {"rater_id", "consent_ref"}, "rating_count"),
                 {{"state", text("validated_local_candidate")},
                  {"claim_boundary",
                   text("de-identified local rating validation only; collection and external effect are not proven")},
                  {"rating_count", DecisionPacketValue::integer(*ratings)}}));
    } else if (operation == "vector_language.packet_export") {
        // Has to come before appendExportReceipt, so that a packet with wrong fields is refused
        // before an export file or receipt is written.
        DecisionPacketFields fields = semanticFields(packet, {"packet_name"});
        // Covers the packet alone, while request_digest covers the request, so two requests that
        // carry the same packet share this digest.
        const std::string packetDigest = digest(packetJSON(packet));
        // If recording fails, the exception leaves request() before the export status is set, so
        // no answer claims an export that was not recorded.
        const auto receipt = appendExportReceipt(request, response.request_digest, packetDigest);
        response.status = "packet_exported_local";
        response.packet_export = project(plus(
            std::move(fields),
            {{"safe_relative_handle", text(receipt.safe_relative_handle)},
             {"packet_digest", text(packetDigest)},
             {"receipt_id", text(receipt.receipt_id)},
             {"recorded_before_response", DecisionPacketValue::boolean(receipt.recorded_before_response)},
             {"claim_boundary", text("local export receipt only; no collector push or external effect is proven")}}));
    } else { // "vector_language.packet_push"
        // The only key allowed is packet_digest, and an empty packet passes too.
        for (const auto& [key, value] : packet) {
            if (key != "packet_digest") decisionPacketInvalid();
            if (const std::string* digestText = value.text(); digestText && !isSha256Hex(*digestText))
                decisionPacketInvalid();
        }
        // An accepted push is answered, not thrown: this status replaces "packet_projected", and
        // no call is made on the way.
        response.status = "unsupported_native_capability";
        response.unsupported_native_capability = project(
            {{"capability", text("vector_language.packet_push")},
             {"reason", text("network collector push and pairing token are outside the native packet contract")},
             {"network_called", DecisionPacketValue::boolean(false)},
             {"external_effect", text("not_proven")}});
    }
    return response;
}

} // namespace tavrix
