/*
 * Defines plain value types whose equality compares every field, together with the string
 * constants behind some of their defaults. An authoring input has a subset of an entry's fields,
 * entries are collected in a store, and each entry can be reduced to a card for a packet. The
 * types hold data and convert it; they do not check that ids are unique or that a digest fits its
 * content, so code that fills them has to keep such rules itself.
 */
#pragma once
// The records of the pattern catalog's template store and of its read-only product packet, and the
// catalog's fixed value lists. The store file "pattern-catalog-templates.json" holds one
// NativePatternTemplateStore: {"schema": ..., "entries": [entry, ...]}, keys as the field names.
// On reading every key of an entry is required but "procedure_card_json" (absent or null: no card),
// an origin other than "seeded", "authored" or "forked" fails the decode, the schema value is kept
// as read and unknown keys are ignored. Decoding failures are JSONDecodingError.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

namespace NativePatternCatalogValues {

// The default schema of a new store. Because decode overwrites that default with whatever text it
// reads, comparing against this constant is left to the caller.
inline constexpr std::string_view templateStoreSchema = "tavrix.pattern_catalog_templates.v1";
// The element count is part of the type, so it must change with the list: one text too many does
// not compile, while a count that is too high leaves empty views at the end.
inline constexpr std::array<std::string_view, 10> defaultExcludedClaims{
    "live_public_marketplace", "cross_user_learning_service", "private_data_sharing",
    "credential_custody",      "provider_billing_proof",      "global_truth",
    "live_external_mutation",  "human_outcome_validation",    "pattern_executed",
    "template_shared_publicly"};
// Three sets of words exist side by side: "promote" here, "promoted" in localStatusValues and
// "promoted_local" in candidateStatusValues. No text appears in two of them, so a value from one
// list never matches in another.
inline constexpr std::array<std::string_view, 4> decisionValues{"promote", "demote", "stop", "hold"};
// Copied into each new packet as local_status_values, so a change here also changes the packet's
// JSON.
inline constexpr std::array<std::string_view, 6> localStatusValues{"available", "candidate", "candidate_unadopted",
                                                                   "promoted",  "demoted",   "stopped"};
inline constexpr std::array<std::string_view, 6> candidateStatusValues{
    "candidate_installed", "feedback_observed", "promoted_local", "demoted_local", "stopped_local", "held_local"};

// The texts of a fixed list, in order.
[[nodiscard]] std::vector<std::string> texts(std::span<const std::string_view> values);

} // namespace NativePatternCatalogValues

// JSON carries the text from originText, not the number, so the enumerators can be reordered
// without affecting stored files. Changing one of the texts does affect them.
enum class NativePatternTemplateOrigin { seeded, authored, forked };

// The view refers to a string literal and stays valid for the whole run of the program.
[[nodiscard]] std::string_view originText(NativePatternTemplateOrigin origin);

// Equality includes the revision and its digest: two entries with the same content but revisions 1
// and 2 are different.
struct NativePatternTemplateEntry {
    std::string template_id;
    std::string template_type;
    std::string intent;
    std::vector<std::string> cue_schema;
    std::vector<std::string> action_script_template;
    std::string action_script;
    std::vector<std::string> stop_rules;
    std::string verifier_template;
    std::string sanitized_example;
    bool local_adaptation_required = false;
    std::string promotion_rule;
    // This default and the revision of 1 below apply to entries built in code; decode requires
    // both keys and overwrites them.
    NativePatternTemplateOrigin origin = NativePatternTemplateOrigin::authored;
    std::int64_t revision = 1;
    std::string revision_digest;
    // Kept as text, so decoding an entry does not look inside it. Its mere presence changes the
    // local_status shown on the card.
    std::optional<std::string> procedure_card_json;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativePatternTemplateEntry decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternTemplateEntry&, const NativePatternTemplateEntry&) = default;
};

struct NativePatternTemplateStore {
    // The braces are needed: std::string converts from a string_view only explicitly, so
    // initialising with an equals sign would not compile.
    std::string schema{NativePatternCatalogValues::templateStoreSchema};
    std::vector<NativePatternTemplateEntry> entries;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativePatternTemplateStore decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternTemplateStore&, const NativePatternTemplateStore&) = default;
};

// What a person supplies for a new or revised template; the catalog derives the rest.
struct NativePatternTemplateAuthoringInput {
    std::string template_id;
    std::string template_type;
    std::string intent;
    std::vector<std::string> cue_schema;
    std::vector<std::string> action_script_template;
    std::vector<std::string> stop_rules;
    std::string verifier_template;
    std::string sanitized_example;
    // The default counts only for inputs built in code; decode refuses JSON without the key.
    bool local_adaptation_required = false;
    std::string promotion_rule;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativePatternTemplateAuthoringInput decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternTemplateAuthoringInput&,
                           const NativePatternTemplateAuthoringInput&) = default;
};

// The read-only card of one template.
struct NativePatternCard {
    std::string template_id;
    std::string template_type;
    // Empty when the entry has no cues.
    std::string recognized_cue;
    std::string intent;
    std::vector<std::string> stop_rules;
    // Filled from the entry's verifier_template, under a different name.
    std::string expected_evidence_path;
    std::string local_status;
    bool local_adaptation_required = false;
    std::string promotion_rule;
    // Holds the text of the origin, not the enum, so it is encoded as it stands.
    std::string origin;

    // The card of a store entry.
    [[nodiscard]] static NativePatternCard of(const NativePatternTemplateEntry& entry);
    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativePatternCard&, const NativePatternCard&) = default;
};

// The result of listCards: fixed texts around one card per store entry.
struct NativePatternCatalogProductPacket {
    std::string schema{"tavrix.pattern_catalog_product_surface.v1"};
    // This flag and the status texts are defaults, not findings: encode writes them without
    // testing anything, so a packet with no cards still says ok unless its builder changes it.
    bool ok = true;
    std::string status{"local_catalog_available"};
    std::string catalog_status{"pass-local-tavrix-pattern-catalog-v0"};
    std::string claim_boundary{"local pattern catalog only"};
    std::string model_sentence{"Tavrix Pattern Catalog v0 is a local catalog of shareable templates, not a live "
                               "public marketplace or cross-user learning service."};
    std::string verifier_phrase{
        "Pattern Catalog v0 contains template candidates that must be simulated and promoted locally before use."};
    std::vector<std::string> catalog_flow{"select_template",         "inspect_stop_rules",
                                          "simulate_in_local_field", "install_as_candidate",
                                          "collect_local_feedback",  "promote_demote_or_stop_locally"};
    std::vector<std::string> product_surface_rule{"template_card", "local_simulation", "candidate_install",
                                                  "local_promotion_state"};
    // An owning copy made for each packet, so changing it in one packet leaves the constant and
    // other packets alone.
    std::vector<std::string> local_status_values{
        NativePatternCatalogValues::texts(NativePatternCatalogValues::localStatusValues)};
    // The one field that starts empty; whoever builds the packet has to fill it.
    std::vector<NativePatternCard> cards;
    std::vector<std::string> excluded_claims{
        NativePatternCatalogValues::texts(NativePatternCatalogValues::defaultExcludedClaims)};
    std::string fixed_check{"root pattern catalog state exists, has pass-local status, and entries can be rendered "
                            "as read-only product cards"};
    std::string flexible_boundary{"LLM or skill layers may interpret which template fits a situation, but this "
                                  "packet only lists available local templates"};
    std::string decision_boundary{"simulation, candidate install, promotion, demotion, and sharing remain explicit "
                                  "local Decision-layer actions"};
    // These rules belong to the packet as a whole. Each card carries separate stop_rules taken
    // from its own entry.
    std::vector<std::string> stop_rules{"no_raw_private_data_sharing",
                                        "no_private_run_evidence_sharing",
                                        "no_personal_confidence_or_adaptation_history_sharing",
                                        "no_credential_or_token_sharing",
                                        "no_provider_billing_proof_sharing",
                                        "no_automatic_global_truth",
                                        "local_simulation_before_promotion"};

    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativePatternCatalogProductPacket&,
                           const NativePatternCatalogProductPacket&) = default;
};

} // namespace tavrix
