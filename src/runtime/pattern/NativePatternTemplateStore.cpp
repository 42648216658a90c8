/*
 * Converts the template store, its entries, authoring inputs, cards and packets to JSON, and reads
 * the first three back. Decoding runs from the top down: the store checks its own shape, then
 * hands each array element to the entry decoder, which pulls fields by name through the
 * JSONDecoding helpers. Encoding walks the same tree with the same key names, so a key changed on
 * one side must be changed on the other. Cards go one way only: they are projected from entries
 * and written out.
 */
#include "runtime/pattern/NativePatternTemplateStore.hpp"

#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

namespace tavrix {

namespace NativePatternCatalogValues {

// Each view is copied into an owning string, so the result can be kept in a record and changed
// without touching the list it came from. An empty span gives an empty vector.
std::vector<std::string> texts(std::span<const std::string_view> values) {
    return std::vector<std::string>(values.begin(), values.end());
}

} // namespace NativePatternCatalogValues

namespace {

std::vector<std::string> stringList(const nlohmann::json& object, std::string_view key) {
    return JSONDecoding::strings(JSONDecoding::required(object, key), key);
}

// The inverse of originText. The match is exact and case-sensitive: "forked" is accepted, "Forked"
// falls through to the error.
NativePatternTemplateOrigin originOf(const std::string& text) {
    if (text == "seeded") return NativePatternTemplateOrigin::seeded;
    if (text == "authored") return NativePatternTemplateOrigin::authored;
    if (text == "forked") return NativePatternTemplateOrigin::forked;
    // No return follows, so the function relies on this call not coming back.
    JSONDecoding::corrupted("origin", "not a template origin");
}

} // namespace

std::string_view originText(NativePatternTemplateOrigin origin) {
    // There is no default label, so a compiler that warns about switches can point out an
    // enumerator added later. A new one needs a text here and a line in originOf, or entries
    // written with it could not be read back.
    switch (origin) {
    case NativePatternTemplateOrigin::seeded:
        return "seeded";
    case NativePatternTemplateOrigin::authored:
        return "authored";
    case NativePatternTemplateOrigin::forked:
        return "forked";
    }
    // Reached only by a value outside the three enumerators, for example one cast from an integer.
    // It is written as "authored", the same origin a new entry starts with.
    return "authored";
}

nlohmann::json NativePatternTemplateEntry::encode() const {
    // Every element is a pair that starts with a string, which is what makes nlohmann::json build
    // an object here instead of an array.
    nlohmann::json out = {{"template_id", template_id},
                          {"template_type", template_type},
                          {"intent", intent},
                          {"cue_schema", cue_schema},
                          {"action_script_template", action_script_template},
                          {"action_script", action_script},
                          {"stop_rules", stop_rules},
                          {"verifier_template", verifier_template},
                          {"sanitized_example", sanitized_example},
                          {"local_adaptation_required", local_adaptation_required},
                          {"promotion_rule", promotion_rule},
                          {"origin", originText(origin)},
                          {"revision", revision},
                          {"revision_digest", revision_digest}};
    // Added apart from the rest because the card may be missing; decode reads it with
    // optionalString to match.
    json::putOptional(out, "procedure_card_json", procedure_card_json);
    return out;
}

NativePatternTemplateEntry NativePatternTemplateEntry::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    // Fields are read one after another, so with several bad ones the error names the first in
    // this order: a missing "intent" is reported before an unknown "origin".
    NativePatternTemplateEntry entry;
    entry.template_id = JSONDecoding::requiredString(object, "template_id");
    entry.template_type = JSONDecoding::requiredString(object, "template_type");
    entry.intent = JSONDecoding::requiredString(object, "intent");
    entry.cue_schema = stringList(object, "cue_schema");
    entry.action_script_template = stringList(object, "action_script_template");
    entry.action_script = JSONDecoding::requiredString(object, "action_script");
    entry.stop_rules = stringList(object, "stop_rules");
    entry.verifier_template = JSONDecoding::requiredString(object, "verifier_template");
    entry.sanitized_example = JSONDecoding::requiredString(object, "sanitized_example");
    entry.local_adaptation_required = JSONDecoding::requiredBoolean(object, "local_adaptation_required");
    entry.promotion_rule = JSONDecoding::requiredString(object, "promotion_rule");
    entry.origin = originOf(JSONDecoding::requiredString(object, "origin"));
    entry.revision = JSONDecoding::requiredInt64(object, "revision");
    // Revision and digest are taken over as stored. The digest is not recomputed from the other
    // fields here.
    entry.revision_digest = JSONDecoding::requiredString(object, "revision_digest");
    entry.procedure_card_json = JSONDecoding::optionalString(object, "procedure_card_json");
    return entry;
}

nlohmann::json NativePatternTemplateStore::encode() const {
    // Started as an array, not as a default null value, so that a store without entries writes []
    // and passes the array check in decode.
    nlohmann::json list = nlohmann::json::array();
    for (const NativePatternTemplateEntry& entry : entries)
        list.push_back(entry.encode());
    return {{"schema", schema}, {"entries", std::move(list)}};
}

NativePatternTemplateStore NativePatternTemplateStore::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternTemplateStore store;
    store.schema = JSONDecoding::requiredString(object, "schema");
    const nlohmann::json& list = JSONDecoding::required(object, "entries");
    // This must come before the loop: nlohmann::json also iterates over the values of an object
    // and treats null as empty, so {"x": {...}} would otherwise be read as a list of one entry.
    if (!list.is_array()) JSONDecoding::corrupted("entries", "not an array");
    store.entries.reserve(list.size());
    // Order is kept and duplicate template ids stay separate entries. One entry that fails to
    // decode fails the whole store, since the partly filled local is dropped with the exception.
    for (const nlohmann::json& entry : list)
        store.entries.push_back(NativePatternTemplateEntry::decode(entry));
    return store;
}

nlohmann::json NativePatternTemplateAuthoringInput::encode() const {
    return {{"template_id", template_id},
            {"template_type", template_type},
            {"intent", intent},
            {"cue_schema", cue_schema},
            {"action_script_template", action_script_template},
            {"stop_rules", stop_rules},
            {"verifier_template", verifier_template},
            {"sanitized_example", sanitized_example},
            {"local_adaptation_required", local_adaptation_required},
            {"promotion_rule", promotion_rule}};
}

// The key names are the same as in an entry, so the JSON of an entry also decodes here; its action
// script, origin, revision, digest and procedure card are simply not looked up.
NativePatternTemplateAuthoringInput NativePatternTemplateAuthoringInput::decode(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativePatternTemplateAuthoringInput input;
    input.template_id = JSONDecoding::requiredString(object, "template_id");
    input.template_type = JSONDecoding::requiredString(object, "template_type");
    input.intent = JSONDecoding::requiredString(object, "intent");
    input.cue_schema = stringList(object, "cue_schema");
    input.action_script_template = stringList(object, "action_script_template");
    input.stop_rules = stringList(object, "stop_rules");
    input.verifier_template = JSONDecoding::requiredString(object, "verifier_template");
    input.sanitized_example = JSONDecoding::requiredString(object, "sanitized_example");
    input.local_adaptation_required = JSONDecoding::requiredBoolean(object, "local_adaptation_required");
    input.promotion_rule = JSONDecoding::requiredString(object, "promotion_rule");
    return input;
}

// A card keeps only part of its entry: the scripts, the example, the revision and its digest are
// left out, so an entry cannot be rebuilt from one.
NativePatternCard NativePatternCard::of(const NativePatternTemplateEntry& entry) {
    NativePatternCard card;
    card.template_id = entry.template_id;
    card.template_type = entry.template_type;
    // The first cue alone is shown, so the order of cue_schema matters: {"retry", "timeout"} gives
    // "retry". The emptiness test has to stay, because front() on an empty vector is undefined.
    card.recognized_cue = entry.cue_schema.empty() ? std::string() : entry.cue_schema.front();
    card.intent = entry.intent;
    card.stop_rules = entry.stop_rules;
    card.expected_evidence_path = entry.verifier_template;
    // Decided by whether a procedure card is present, not by what it contains. The other four
    // localStatusValues are not produced here.
    card.local_status = entry.procedure_card_json ? "candidate_unadopted" : "available";
    card.local_adaptation_required = entry.local_adaptation_required;
    card.promotion_rule = entry.promotion_rule;
    card.origin = std::string(originText(entry.origin));
    return card;
}

nlohmann::json NativePatternCard::encode() const {
    return {{"template_id", template_id},       {"template_type", template_type},
            {"recognized_cue", recognized_cue}, {"intent", intent},
            {"stop_rules", stop_rules},         {"expected_evidence_path", expected_evidence_path},
            {"local_status", local_status},     {"local_adaptation_required", local_adaptation_required},
            {"promotion_rule", promotion_rule}, {"origin", origin}};
}

nlohmann::json NativePatternCatalogProductPacket::encode() const {
    // As in the store, an array from the start, so a packet without cards writes [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const NativePatternCard& card : cards)
        list.push_back(card.encode());
    return {{"schema", schema},
            {"ok", ok},
            {"status", status},
            {"catalog_status", catalog_status},
            {"claim_boundary", claim_boundary},
            {"model_sentence", model_sentence},
            {"verifier_phrase", verifier_phrase},
            {"catalog_flow", catalog_flow},
            {"product_surface_rule", product_surface_rule},
            {"local_status_values", local_status_values},
            {"cards", std::move(list)},
            {"excluded_claims", excluded_claims},
            {"fixed_check", fixed_check},
            {"flexible_boundary", flexible_boundary},
            {"decision_boundary", decision_boundary},
            {"stop_rules", stop_rules}};
}

} // namespace tavrix
