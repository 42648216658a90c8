/*
 * Turns the packet documents from JSON into C++ values and back. Reading goes from text through
 * the strict reader to a JSON tree, then through checks of keys and types, and the packet's fields
 * become variant values by recursion. Writing runs the other way: json() and packetJSON call each
 * other for nested objects. Only shape and types are checked here, not what a schema, operation or
 * digest says. Numbers are narrowed to signed 64 bits on reading, so a document may come back in
 * another form: 2.0 is written again as 2.
 */
#include "runtime/decision/NativeDecisionPacketDocuments.hpp"

#include "runtime/foundation/NativeImplementationTag.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cmath>

namespace tavrix {

namespace {

using JSON = nlohmann::json;

// Requests nest packets of objects and arrays; nothing a caller sends is deeper than this.
constexpr std::size_t decisionPacketDocumentsMaximumDepth = 128;

// A whole number within signed 64 bits, as the platform's integer decoding reads it.
std::int64_t wholeNumber(const JSON& value) {
    // The unsigned test has to come first, because nlohmann's is_number_integer() is also true for
    // unsigned numbers. Without it 9223372036854775808 would skip the bound and come out of
    // get<std::int64_t>() as a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) JSONDecoding::corrupted("", "Number does not fit");
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // Only floating-point numbers get this far. 2.0 passes and gives 2, 2.5 fails the trunc
    // comparison, and 1e19 fails the range. The range is tested before the cast below because
    // casting a double that does not fit is undefined behaviour.
    const double d = value.get<double>();
    // -2^63 is exact as a double; 2^63 is the first value out of range.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0 || std::trunc(d) != d) {
        JSONDecoding::corrupted("", "Number does not fit");
    }
    return static_cast<std::int64_t>(d);
}

} // namespace

// Like the other factories, starts from the null value and assigns; the type assigned selects the
// variant alternative, which is all that kind() later looks at.
NativeDecisionPacketValue NativeDecisionPacketValue::string(std::string text) {
    NativeDecisionPacketValue value;
    value.value_ = std::move(text);
    return value;
}

NativeDecisionPacketValue NativeDecisionPacketValue::integer(std::int64_t number) {
    NativeDecisionPacketValue value;
    value.value_ = number;
    return value;
}

NativeDecisionPacketValue NativeDecisionPacketValue::boolean(bool flag) {
    NativeDecisionPacketValue value;
    value.value_ = flag;
    return value;
}

NativeDecisionPacketValue NativeDecisionPacketValue::object(Object members) {
    NativeDecisionPacketValue value;
    value.value_ = std::move(members);
    return value;
}

NativeDecisionPacketValue NativeDecisionPacketValue::array(Array elements) {
    NativeDecisionPacketValue value;
    value.value_ = std::move(elements);
    return value;
}

NativeDecisionPacketValue::Kind NativeDecisionPacketValue::kind() const noexcept {
    // The numbers are positions in the declaration of value_, not values of Kind, whose null comes
    // last while the variant's empty state is index 0. Reordering the alternatives means changing
    // these cases too.
    switch (value_.index()) {
    case 1:
        return Kind::string;
    case 2:
        return Kind::integer;
    case 3:
        return Kind::boolean;
    case 4:
        return Kind::object;
    case 5:
        return Kind::array;
    default:
        return Kind::null;
    }
}

std::optional<std::string> NativeDecisionPacketValue::stringValue() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    return std::nullopt;
}

std::optional<std::int64_t> NativeDecisionPacketValue::integerValue() const {
    if (const auto* number = std::get_if<std::int64_t>(&value_)) return *number;
    return std::nullopt;
}

// The pointer refers into this value, so it must not be used after the value is assigned to or
// destroyed.
const std::string* NativeDecisionPacketValue::text() const noexcept { return std::get_if<std::string>(&value_); }

JSON NativeDecisionPacketValue::json() const {
    switch (kind()) {
    case Kind::string:
        return std::get<std::string>(value_);
    case Kind::integer:
        return std::get<std::int64_t>(value_);
    case Kind::boolean:
        return std::get<bool>(value_);
    case Kind::object:
        return packetJSON(std::get<Object>(value_));
    case Kind::array: {
        // Made an array explicitly: a default JSON is null, so an empty Array would otherwise be
        // written as null instead of [].
        JSON out = JSON::array();
        for (const auto& element : std::get<Array>(value_))
            out.push_back(element.json());
        return out;
    }
    case Kind::null:
        break;
    }
    return nullptr;
}

// Recurses once per nesting level and builds containers from finished children, so one unreadable
// number deep inside throws out of the whole call and no partial value is returned.
NativeDecisionPacketValue NativeDecisionPacketValue::fromJSON(const JSON& value) {
    switch (value.type()) {
    case JSON::value_t::null:
        return null();
    case JSON::value_t::boolean:
        return boolean(value.get<bool>());
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
    case JSON::value_t::number_float:
        // All three number forms share one conversion, so 2 and 2.0 become equal values.
        return integer(wholeNumber(value));
    case JSON::value_t::string:
        return string(value.get<std::string>());
    case JSON::value_t::object: {
        Object members;
        for (const auto& [key, member] : value.items())
            members.emplace(key, fromJSON(member));
        return object(std::move(members));
    }
    case JSON::value_t::array: {
        Array elements;
        elements.reserve(value.size());
        for (const auto& element : value)
            elements.push_back(fromJSON(element));
        return array(std::move(elements));
    }
    // Binary and discarded values, which a nlohmann tree can hold besides the JSON types, end up
    // at the error below.
    default:
        break;
    }
    JSONDecoding::corrupted("", "The given data was not a packet value");
}

JSON packetJSON(const NativeDecisionPacketFields& fields) {
    // Starts as an object so that a packet without fields is written as {} and not as null.
    JSON out = JSON::object();
    for (const auto& [key, value] : fields)
        out[key] = value.json();
    return out;
}

namespace {

NativeDecisionPacketFields fieldsFromJSON(const JSON& value, std::string_view key) {
    // Must precede the loop: items() also walks arrays, with the index as key, so ["a"] would
    // otherwise be taken for the fields {"0": "a"}.
    if (!value.is_object()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an object");
    NativeDecisionPacketFields fields;
    for (const auto& [name, member] : value.items())
        fields.emplace(name, NativeDecisionPacketValue::fromJSON(member));
    return fields;
}

} // namespace

NativeDecisionPacketRequest::NativeDecisionPacketRequest(std::string schema_, std::string operation_,
                                                         std::string execution_class_, std::string idempotency_key_,
                                                         std::string correlation_id_,
                                                         std::optional<bool> explicit_user_confirmed_,
                                                         NativeDecisionPacketFields packet_)
    : schema(std::move(schema_)), operation(std::move(operation_)), execution_class(std::move(execution_class_)),
      idempotency_key(std::move(idempotency_key_)), correlation_id(std::move(correlation_id_)),
      explicit_user_confirmed(explicit_user_confirmed_), packet(std::move(packet_)) {}

JSON NativeDecisionPacketRequest::json() const {
    // nlohmann makes an object of a brace list when each element is a pair that starts with a
    // string; an element of another shape would turn the whole list into an array.
    JSON out = {{"schema", schema},
                {"operation", operation},
                {"execution_class", execution_class},
                {"idempotency_key", idempotency_key},
                {"correlation_id", correlation_id},
                {"packet", packetJSON(packet)}};
    // Tests presence, not the flag: a confirmation of false is written as false.
    if (explicit_user_confirmed) out["explicit_user_confirmed"] = *explicit_user_confirmed;
    return out;
}

NativeDecisionPacketRequest NativeDecisionPacketRequest::fromJSON(const JSON& document) {
    using namespace JSONDecoding;
    std::optional<bool> confirmed;
    // Absence stays distinct from false, and a value of another type is an error rather than a
    // missing confirmation.
    if (const auto* value = optional(document, "explicit_user_confirmed")) {
        confirmed = boolean(*value, "explicit_user_confirmed");
    }
    // C++ leaves the order in which these arguments are evaluated open, so with several bad keys
    // it is not fixed which one the error names.
    return NativeDecisionPacketRequest(
        requiredString(document, "schema"), requiredString(document, "operation"),
        requiredString(document, "execution_class"), requiredString(document, "idempotency_key"),
        requiredString(document, "correlation_id"), confirmed, fieldsFromJSON(required(document, "packet"), "packet"));
}

NativeDecisionPacketRequest NativeDecisionPacketRequest::decode(std::string_view text) {
    // The depth limit also bounds the recursion of NativeDecisionPacketValue::fromJSON for
    // requests that come in this way; a tree passed straight to fromJSON has no such limit here.
    StrictJSONReader reader(text, decisionPacketDocumentsMaximumDepth);
    const JSON document = reader.value();
    // Finishing the reader before fromJSON lets an error in the text come ahead of one about a
    // key.
    reader.finish();
    return fromJSON(document);
}

JSON NativeDecisionPacketProjection::json() const { return {{"fields", packetJSON(fields)}}; }

NativeDecisionPacketProjection NativeDecisionPacketProjection::fromJSON(const JSON& document) {
    return NativeDecisionPacketProjection(fieldsFromJSON(JSONDecoding::required(document, "fields"), "fields"));
}

JSON NativeDecisionPacketClaimBoundary::json() {
    return {{"implementation", std::string(nativeImplementationTag)},
            {"packet_result", "local_deterministic_projection_only"},
            {"external_effect", "not_proven"},
            {"human_outcome", "not_proven"},
            {"sidecar_removal", "not_proven"}};
}

JSON NativeDecisionPacketResponse::json() const {
    JSON out = {{"schema", schema},
                {"operation", operation},
                {"execution_class", execution_class},
                {"status", status},
                {"idempotency_key", idempotency_key},
                {"correlation_id", correlation_id},
                {"request_digest", request_digest},
                {"legacy_sidecar_fallback", legacy_sidecar_fallback},
                {"network_called", network_called},
                {"credential_accessed", credential_accessed},
                {"upstream_mutated", upstream_mutated},
                {"claim_boundary", NativeDecisionPacketClaimBoundary::json()}};
    // Pointers avoid copying the projections and are used only within this call. A projection
    // member added to the struct needs a row here too, or it counts in operator== but is never
    // written.
    const std::pair<const char*, const std::optional<NativeDecisionPacketProjection>*> projections[] = {
        {"guardrail_result", &guardrail_result},
        {"prototype_cycle", &prototype_cycle},
        {"expression_packet", &expression_packet},
        {"semantic_correction_packet", &semantic_correction_packet},
        {"token_management_packet", &token_management_packet},
        {"vemora_packet", &vemora_packet},
        {"zkrt_judgment_packet", &zkrt_judgment_packet},
        {"ratings_packet", &ratings_packet},
        {"packet_export", &packet_export},
        {"unsupported_native_capability", &unsupported_native_capability},
    };
    for (const auto& [key, projection] : projections) {
        // The first star reaches the optional, which is then tested for presence; a projection
        // that is set but has no fields still appears, as {"fields": {}}.
        if (*projection) out[key] = (*projection)->json();
    }
    return out;
}

// StoredReceipt::encoded() writes these five keys by hand for the ledger, so a key added here has
// to be added there and in fromJSON as well.
JSON NativeDecisionPacketExportReceipt::json() const {
    return {{"receipt_id", receipt_id},
            {"operation", operation},
            {"request_digest", request_digest},
            {"safe_relative_handle", safe_relative_handle},
            {"recorded_before_response", recorded_before_response}};
}

NativeDecisionPacketExportReceipt NativeDecisionPacketExportReceipt::fromJSON(const JSON& document) {
    using namespace JSONDecoding;
    // The struct starts with recorded_before_response true; requiring the key keeps that default
    // from standing in for a missing one. A false is accepted here and refused later by the
    // ledger's check of each record.
    NativeDecisionPacketExportReceipt receipt;
    receipt.receipt_id = requiredString(document, "receipt_id");
    receipt.operation = requiredString(document, "operation");
    receipt.request_digest = requiredString(document, "request_digest");
    receipt.safe_relative_handle = requiredString(document, "safe_relative_handle");
    receipt.recorded_before_response =
        boolean(required(document, "recorded_before_response"), "recorded_before_response");
    return receipt;
}

} // namespace tavrix
