/*
 * Builds the outcomes of an agent detail request and converts the records to and from JSON. A
 * viewed outcome carries the subject, health and relationships plus a receipt holding their
 * digests, while an unavailable one carries a reason instead. The digests are taken over the same
 * JSON that the to_json functions write, so changing a key or value there changes the digests as
 * well. Decoding checks presence and type but not the meaning of the text, and the outcome decoder
 * picks the type to read from the status field.
 */
#include "runtime/catalog/NativeAgentDetailRecords.hpp"

#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

namespace tavrix {

namespace {
namespace D = JSONDecoding;
namespace Text = NativeAgentDetailText;

} // namespace

// Ties the receipt to one request and to the exact records shown, by digest rather than by copy.
// The request digest and the expected summary digest are taken as given, while the other three are
// computed here from the records' JSON. The viewing time is the request's own time, not a clock
// reading, so equal inputs give an equal receipt.
NativeAgentDetailViewReceipt::NativeAgentDetailViewReceipt(const NativeAgentDetailRequest& request,
                                                           const std::string& requestDigest,
                                                           const NativeAgentDetailSubject& subject,
                                                           const NativeAgentDetailHealth& health,
                                                           const NativeAgentDetailRelationships& relationships)
    : schema(Text::schema), operation(Text::operation), status(Text::viewed),
      receipt_id("view." + requestDigest.substr(0, 48)), correlation_id(request.correlation_id),
      request_digest(requestDigest), summary_digest(request.expected_summary_digest),
      subject_digest(PlatformJSON::compactSortedSHA256(nlohmann::json(subject))),
      health_digest(PlatformJSON::compactSortedSHA256(nlohmann::json(health))),
      relationship_digest(PlatformJSON::compactSortedSHA256(nlohmann::json(relationships))),
      event("agent.detail_viewed"), state_before(Text::summary), state_after(Text::viewed),
      viewed_at(request.requested_at), ephemeral(true) {
    // Must run after the other fields are set, because it hashes them; a field changed afterwards
    // would no longer agree with this digest.
    view_receipt_digest = PlatformJSON::compactSortedSHA256(NativeAgentDetailViewReceiptJSON::unsignedForm(*this));
}

// Takes the records by value and moves them in. The caller must pass the same records the receipt
// was built from, as its digests are not compared with them here.
NativeAgentDetailViewedOutcome::NativeAgentDetailViewedOutcome(const NativeAgentDetailRequest& request,
                                                               NativeAgentDetailSubject subjectValue,
                                                               NativeAgentDetailHealth healthValue,
                                                               NativeAgentDetailRelationships relationshipsValue,
                                                               NativeAgentDetailViewReceipt viewReceipt)
    : schema(Text::schema), operation(Text::operation), status(Text::viewed),
      selected_stable_id(request.selected_stable_id), correlation_id(request.correlation_id),
      state_before(Text::summary), state_after(Text::viewed), subject(std::move(subjectValue)),
      health(std::move(healthValue)), relationships(std::move(relationshipsValue)),
      view_receipt(std::move(viewReceipt)) {}

// Echoes the selected id and correlation id so the answer can be matched to its request. No view
// receipt is made, since nothing was viewed; the reason code is stored as given.
NativeAgentDetailUnavailableOutcome::NativeAgentDetailUnavailableOutcome(const NativeAgentDetailRequest& request,
                                                                         std::string reasonCode)
    : schema(Text::schema), operation(Text::operation), status(Text::unavailable),
      selected_stable_id(request.selected_stable_id), correlation_id(request.correlation_id),
      state_before(Text::summary), state_after(Text::unavailable), reason(std::move(reasonCode)) {}

// Goes by the alternative held, not by the status text inside it, so editing that field does not
// change this answer.
std::string_view statusOf(const NativeAgentDetailOutcome& outcome) {
    return std::holds_alternative<NativeAgentDetailViewedOutcome>(outcome) ? Text::viewed : Text::unavailable;
}

void to_json(nlohmann::json& json, const NativeAgentDetailRequest& request) {
    json = nlohmann::json{{"schema", request.schema},
                          {"operation", request.operation},
                          {"execution_class", request.execution_class},
                          {"selected_stable_id", request.selected_stable_id},
                          {"expected_summary_digest", request.expected_summary_digest},
                          {"correlation_id", request.correlation_id},
                          {"requested_at", request.requested_at}};
}

// Fills a local value first and assigns it at the end, so a missing or mistyped key leaves the
// caller's request untouched. The larger records below are read in the same way. Schema, operation
// and digests are accepted as any string.
void from_json(const nlohmann::json& json, NativeAgentDetailRequest& request) {
    D::object(json);
    NativeAgentDetailRequest read;
    read.schema = D::requiredString(json, "schema");
    read.operation = D::requiredString(json, "operation");
    read.execution_class = D::requiredString(json, "execution_class");
    read.selected_stable_id = D::requiredString(json, "selected_stable_id");
    read.expected_summary_digest = D::requiredString(json, "expected_summary_digest");
    read.correlation_id = D::requiredString(json, "correlation_id");
    read.requested_at = D::requiredString(json, "requested_at");
    request = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentDetailSubject& subject) {
    json = nlohmann::json{{"stable_id", subject.stable_id}, {"family", subject.family}};
}

void from_json(const nlohmann::json& json, NativeAgentDetailSubject& subject) {
    D::object(json);
    // The values are positional and both are strings, so swapping them would still compile. Both
    // reads finish before the assignment, which keeps the old subject if one of them fails.
    subject = NativeAgentDetailSubject{D::requiredString(json, "stable_id"), D::requiredString(json, "family")};
}

void to_json(nlohmann::json& json, const NativeAgentDetailHealth& health) {
    json = nlohmann::json{
        {"status", health.status}, {"monitor_handle", health.monitor_handle}, {"observed_at", health.observed_at}};
}

void from_json(const nlohmann::json& json, NativeAgentDetailHealth& health) {
    D::object(json);
    // Three strings in positional order: status, monitor handle, observation time. A swap would go
    // unnoticed by the compiler.
    health = NativeAgentDetailHealth{D::requiredString(json, "status"), D::requiredString(json, "monitor_handle"),
                                     D::requiredString(json, "observed_at")};
}

void to_json(nlohmann::json& json, const NativeAgentDetailFixedRelation& relation) {
    json = nlohmann::json{{"relation", relation.relation}, {"target_handle", relation.target_handle}};
}

void from_json(const nlohmann::json& json, NativeAgentDetailFixedRelation& relation) {
    D::object(json);
    // The relation name comes first and the target handle second, matching the positional order of
    // the record.
    relation =
        NativeAgentDetailFixedRelation{D::requiredString(json, "relation"), D::requiredString(json, "target_handle")};
}

// The fixed relations become an array of objects through their own to_json above. The order of
// that array is part of the relationship digest, so the same relations in another order hash
// differently.
void to_json(nlohmann::json& json, const NativeAgentDetailRelationships& relationships) {
    json = nlohmann::json{{"relationship_state", relationships.relationship_state},
                          {"fixed", relationships.fixed},
                          {"not_bound", relationships.not_bound}};
}

void from_json(const nlohmann::json& json, NativeAgentDetailRelationships& relationships) {
    D::object(json);
    NativeAgentDetailRelationships read;
    read.relationship_state = D::requiredString(json, "relationship_state");
    const auto& fixed = D::required(json, "fixed");
    // Without this test the loop would accept other shapes: nlohmann::json iterates a null as
    // empty and an object by its values, so a null would pass as a list with no relations.
    if (!fixed.is_array()) fail(JSONDecodingError::typeMismatch, "fixed: Expected an array");
    // Drops whatever entries a default-built value may start with, so the result holds just those
    // in the JSON, in their order and with repeats kept.
    read.fixed.clear();
    for (const auto& relation : fixed)
        read.fixed.push_back(relation.get<NativeAgentDetailFixedRelation>());
    // The key name is passed along with the value, as the value alone does not say where it came
    // from.
    read.not_bound = D::strings(D::required(json, "not_bound"), "not_bound");
    relationships = std::move(read);
}

// The argument is unnamed because no state is read from it: each listed key is written as false.
// Adding a key to the list therefore changes the JSON of a view receipt and, with it, the
// receipt's digest.
void to_json(nlohmann::json& json, const NativeAgentDetailNoEffect&) {
    json = nlohmann::json::object();
    for (const auto key : NativeAgentDetailNoEffect::keys)
        json[std::string(key)] = false;
}

// Requires an object but does not look at its keys, so an empty object decodes too. The result is
// the default value, which to_json writes out with the full key list.
void from_json(const nlohmann::json& json, NativeAgentDetailNoEffect& noEffect) {
    D::object(json);
    noEffect = NativeAgentDetailNoEffect{};
}

// Gives the part of the receipt that its digest covers: all the written fields except
// view_receipt_digest, which cannot be part of its own input. The constructor hashes this form and
// to_json extends it, so a new receipt field belongs here to be both written and covered.
nlohmann::json NativeAgentDetailViewReceiptJSON::unsignedForm(const NativeAgentDetailViewReceipt& receipt) {
    return nlohmann::json{{"schema", receipt.schema},
                          {"operation", receipt.operation},
                          {"status", receipt.status},
                          {"receipt_id", receipt.receipt_id},
                          {"correlation_id", receipt.correlation_id},
                          {"request_digest", receipt.request_digest},
                          {"summary_digest", receipt.summary_digest},
                          {"subject_digest", receipt.subject_digest},
                          {"health_digest", receipt.health_digest},
                          {"relationship_digest", receipt.relationship_digest},
                          {"event", receipt.event},
                          {"state_before", receipt.state_before},
                          {"state_after", receipt.state_after},
                          {"viewed_at", receipt.viewed_at},
                          {"ephemeral", receipt.ephemeral},
                          {"no_effect", receipt.no_effect}};
}

void to_json(nlohmann::json& json, const NativeAgentDetailViewReceipt& receipt) {
    // Starting from the hashed form keeps the written receipt and the digested one in step;
    // removing view_receipt_digest from the output gives back exactly what was hashed.
    json = NativeAgentDetailViewReceiptJSON::unsignedForm(receipt);
    json["view_receipt_digest"] = receipt.view_receipt_digest;
}

// The stored digest is read like any other string and not recomputed. A reader who needs to know
// that it fits the fields has to hash unsignedForm and compare.
void from_json(const nlohmann::json& json, NativeAgentDetailViewReceipt& receipt) {
    D::object(json);
    NativeAgentDetailViewReceipt read;
    read.schema = D::requiredString(json, "schema");
    read.operation = D::requiredString(json, "operation");
    read.status = D::requiredString(json, "status");
    read.receipt_id = D::requiredString(json, "receipt_id");
    read.correlation_id = D::requiredString(json, "correlation_id");
    read.request_digest = D::requiredString(json, "request_digest");
    read.summary_digest = D::requiredString(json, "summary_digest");
    read.subject_digest = D::requiredString(json, "subject_digest");
    read.health_digest = D::requiredString(json, "health_digest");
    read.relationship_digest = D::requiredString(json, "relationship_digest");
    read.event = D::requiredString(json, "event");
    read.state_before = D::requiredString(json, "state_before");
    read.state_after = D::requiredString(json, "state_after");
    read.viewed_at = D::requiredString(json, "viewed_at");
    read.ephemeral = D::requiredBoolean(json, "ephemeral");
    // The nested object must be present even though its content does not affect the decoded value.
    read.no_effect = D::required(json, "no_effect").get<NativeAgentDetailNoEffect>();
    read.view_receipt_digest = D::requiredString(json, "view_receipt_digest");
    receipt = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentDetailViewedOutcome& outcome) {
    json = nlohmann::json{{"schema", outcome.schema},
                          {"operation", outcome.operation},
                          {"status", outcome.status},
                          {"selected_stable_id", outcome.selected_stable_id},
                          {"correlation_id", outcome.correlation_id},
                          {"state_before", outcome.state_before},
                          {"state_after", outcome.state_after},
                          {"subject", outcome.subject},
                          {"health", outcome.health},
                          {"relationships", outcome.relationships},
                          {"view_receipt", outcome.view_receipt}};
}

// The four nested records are decoded by their own from_json, and a failure in any of them leaves
// the caller's outcome as it was. The digests in the view receipt are not checked against the
// subject, health and relationships read beside it.
void from_json(const nlohmann::json& json, NativeAgentDetailViewedOutcome& outcome) {
    D::object(json);
    NativeAgentDetailViewedOutcome read;
    read.schema = D::requiredString(json, "schema");
    read.operation = D::requiredString(json, "operation");
    read.status = D::requiredString(json, "status");
    read.selected_stable_id = D::requiredString(json, "selected_stable_id");
    read.correlation_id = D::requiredString(json, "correlation_id");
    read.state_before = D::requiredString(json, "state_before");
    read.state_after = D::requiredString(json, "state_after");
    read.subject = D::required(json, "subject").get<NativeAgentDetailSubject>();
    read.health = D::required(json, "health").get<NativeAgentDetailHealth>();
    read.relationships = D::required(json, "relationships").get<NativeAgentDetailRelationships>();
    read.view_receipt = D::required(json, "view_receipt").get<NativeAgentDetailViewReceipt>();
    outcome = std::move(read);
}

void to_json(nlohmann::json& json, const NativeAgentDetailUnavailableOutcome& outcome) {
    // Unlike the viewed form, this one writes no_effect at the top level, because there is no view
    // receipt to carry it.
    json = nlohmann::json{{"schema", outcome.schema},
                          {"operation", outcome.operation},
                          {"status", outcome.status},
                          {"selected_stable_id", outcome.selected_stable_id},
                          {"correlation_id", outcome.correlation_id},
                          {"state_before", outcome.state_before},
                          {"state_after", outcome.state_after},
                          {"reason", outcome.reason},
                          {"no_effect", outcome.no_effect}};
}

// Status is read as plain text here; matching it to this type is done by decode, so calling this
// directly accepts another status as well.
void from_json(const nlohmann::json& json, NativeAgentDetailUnavailableOutcome& outcome) {
    D::object(json);
    NativeAgentDetailUnavailableOutcome read;
    read.schema = D::requiredString(json, "schema");
    read.operation = D::requiredString(json, "operation");
    read.status = D::requiredString(json, "status");
    read.selected_stable_id = D::requiredString(json, "selected_stable_id");
    read.correlation_id = D::requiredString(json, "correlation_id");
    read.state_before = D::requiredString(json, "state_before");
    read.state_after = D::requiredString(json, "state_after");
    read.reason = D::requiredString(json, "reason");
    read.no_effect = D::required(json, "no_effect").get<NativeAgentDetailNoEffect>();
    outcome = std::move(read);
}

namespace NativeAgentDetailOutcomeJSON {

// The visitor converts whichever alternative is held through its to_json and adds no wrapper or
// type tag. The status field in the payload is thus the one thing decode can tell the two forms
// apart by, and the constructors set it to match their type.
nlohmann::json encode(const NativeAgentDetailOutcome& outcome) {
    return std::visit([](const auto& payload) { return nlohmann::json(payload); }, outcome);
}

// Reads the status first, then hands the whole object to the chosen type, which reads the status
// again as one of its fields. Encoding a constructed outcome and decoding it therefore returns to
// the same alternative.
NativeAgentDetailOutcome decode(const nlohmann::json& json) {
    D::object(json);
    const std::string status = D::requiredString(json, "status");
    if (status == Text::viewed) return json.get<NativeAgentDetailViewedOutcome>();
    if (status == Text::unavailable) return json.get<NativeAgentDetailUnavailableOutcome>();
    // Reached when the status is a string but neither known value; a missing or non-string status
    // already failed in requiredString. The comparison is exact, so a different letter case ends
    // here too. This call must not return, as the function has no value to give after it.
    fail(NativeAgentSkillError::invalidRequest);
}

} // namespace NativeAgentDetailOutcomeJSON

} // namespace tavrix
