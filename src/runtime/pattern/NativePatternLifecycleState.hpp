/*
 * Declares plain value types that share no state and refer to each other only by id strings or by
 * holding copies. A candidate is the central record; feedback, decision and export events name it
 * through candidate_id, and the lifecycle state collects all four kinds. The packets wrap such
 * records with fixed explanatory texts for output. Their defaults are part of the JSON they
 * produce, so editing a default string changes the output, and a new field has to be added to
 * encode, and to decode where there is one, by hand.
 */
#pragma once
// The records of the pattern catalog's lifecycle state file "pattern-catalog-lifecycle.json" and the
// packets of simulation, candidate install, feedback and decisions. The file holds one
// NativePatternLifecycleState; every record is a JSON object whose keys are its field names.
// On reading every key is required (a missing key or a value of the wrong type fails the whole
// read with JSONDecodingError), unknown keys are ignored and the stored schema is kept as read.
// Arrays keep insertion order; nothing is ever removed from them.

#include "runtime/pattern/NativePatternTemplateStore.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

// One template taken up for a local context. Feedback, decision and export events carry the same
// candidate_id and template_id, so changing an id here does not change the events that already
// hold it.
struct NativePatternCandidate {
    std::string candidate_id;
    std::string template_id;
    // Start value for a new candidate, the same text as the status of
    // NativePatternCandidatePacket; the two are separate strings and do not follow each other.
    std::string status{"candidate_installed"};
    std::string local_context_summary;
    std::string evidence_surface;
    std::string recognized_cue;
    std::string expected_evidence_path;
    // Both counts start at zero and are stored next to the event arrays, not derived from them, so
    // code that adds an event has to keep them in step.
    std::int64_t feedback_count = 0;
    std::int64_t decision_count = 0;
    std::string claim_boundary{"local candidate ledger only"};

    // Returns a new JSON value that holds copies of the fields; later changes to the candidate do
    // not reach it.
    [[nodiscard]] nlohmann::json encode() const;
    // Static because it builds a new candidate from JSON instead of updating an existing one.
    [[nodiscard]] static NativePatternCandidate decode(const nlohmann::json& value);
    // Compares every member, so a new field takes part in equality at once. Comparing a value with
    // its encoded and decoded self therefore reveals a field that was forgotten in either method,
    // as long as it differs from its default.
    friend bool operator==(const NativePatternCandidate&, const NativePatternCandidate&) = default;
};

// One observed signal about a candidate. It repeats the template_id next to the candidate_id, so
// the template can be told from the event without finding the candidate first.
struct NativePatternFeedbackEvent {
    std::string feedback_id;
    std::string candidate_id;
    std::string template_id;
    std::string feedback_signal;
    std::string outcome;
    std::string evidence_surface;
    // Stored with each event and required on reading, although new events all start with the same
    // text.
    std::string claim_boundary{"local feedback signal only"};

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativePatternFeedbackEvent decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternFeedbackEvent&, const NativePatternFeedbackEvent&) = default;
};

// One decision about a candidate, kept as an event of its own beside the candidate's current
// status.
struct NativePatternDecisionEvent {
    std::string decision_id;
    std::string candidate_id;
    std::string template_id;
    std::string decision;
    // A copy of a status text held by the event; it is not linked to
    // NativePatternCandidate::status.
    std::string candidate_status;
    std::string evidence_surface;
    std::string claim_boundary{"local Decision ledger only"};

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativePatternDecisionEvent decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternDecisionEvent&, const NativePatternDecisionEvent&) = default;
};

// The record of one export of a candidate, kept in the state's "exports".
struct NativePatternExportEvent {
    // Identifies the export itself, apart from candidate_id, so several exports of one candidate
    // can be told apart.
    std::string export_id;
    std::string candidate_id;
    std::string template_id;
    // The status text held by this export, independent of what the candidate's status becomes
    // afterwards.
    std::string candidate_status;
    std::string claim_boundary{"sanitized local export packet only"};

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativePatternExportEvent decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternExportEvent&, const NativePatternExportEvent&) = default;
};

// The whole lifecycle file; a default-built state is the initial one (four empty arrays).
struct NativePatternLifecycleState {
    // Default for new states only; a decoded state carries the text from its file.
    std::string schema{"tavrix.pattern_catalog_lifecycle.v1"};
    std::string status{"local_lifecycle_active"};
    std::string claim_boundary{"local pattern lifecycle ledger only"};
    // The accepted texts are written into the file with the data, so a reader of the JSON can see
    // them without this program. They are informative here: neither encode nor decode checks
    // records against them.
    std::vector<std::string> candidate_status_values{
        NativePatternCatalogValues::texts(NativePatternCatalogValues::candidateStatusValues)};
    std::vector<std::string> decision_values{
        NativePatternCatalogValues::texts(NativePatternCatalogValues::decisionValues)};
    // The four record vectors start empty and are held by value, so copying a state copies its
    // complete history.
    std::vector<NativePatternCandidate> candidates;
    std::vector<NativePatternFeedbackEvent> feedback;
    std::vector<NativePatternDecisionEvent> decisions;
    std::vector<NativePatternExportEvent> exports;
    std::vector<std::string> excluded_claims{
        NativePatternCatalogValues::texts(NativePatternCatalogValues::defaultExcludedClaims)};

    // Calls the encode of every record it holds, so the cost grows with the full history and not
    // only with recent changes.
    [[nodiscard]] nlohmann::json encode() const;
    // Adding a required key here or in a record makes files written before the change fail to
    // decode, because no default is filled in for a missing key.
    [[nodiscard]] static NativePatternLifecycleState decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternLifecycleState&, const NativePatternLifecycleState&) = default;
};

// What simulating a template against a local context shows; records nothing.
struct NativePatternSimulationPacket {
    std::string schema{"tavrix.pattern_catalog_simulation_packet.v1"};
    // Starts true, and encode writes it unchanged; it is not worked out from the other fields.
    bool ok = true;
    std::string status{"candidate_simulated"};
    std::string template_id;
    std::string template_type;
    std::string local_context;
    std::string evidence_surface;
    std::string recognized_cue;
    std::string intended_action;
    std::vector<std::string> action_script_template;
    std::string expected_evidence_path;
    std::vector<std::string> stop_rules;
    // False unless set, and written as a JSON boolean even then, so a missing key never has to
    // stand for false.
    bool local_adaptation_required = false;
    std::string promotion_rule;
    std::string simulation_result{"candidate_only"};
    std::string next_local_decision{"install_as_candidate_or_stop"};
    std::string claim_boundary{"local simulation only"};
    // Has no initializer here because the constructor fills it with the defaults and three
    // additions.
    std::vector<std::string> excluded_claims;
    std::string fixed_check{"template exists in pass-local catalog state and stop rules are visible"};
    std::string flexible_boundary{"LLM or skill layers may interpret fit, but this packet does not decide usefulness"};
    std::string decision_boundary{"candidate install, execution, feedback scoring, promotion, demotion, and sharing "
                                  "remain separate local Decision actions"};

    // Declaring a constructor means this type is not an aggregate: it is default-built and then
    // filled field by field, and designated initializers do not work on it.
    NativePatternSimulationPacket();
    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativePatternSimulationPacket&, const NativePatternSimulationPacket&) = default;
};

// Combines the installed candidate with the simulation that goes with it, both as full copies, so
// the packet can be read without the state file.
struct NativePatternCandidatePacket {
    std::string schema{"tavrix.pattern_catalog_candidate_packet.v1"};
    bool ok = true;
    std::string status{"candidate_installed"};
    NativePatternCandidate candidate;
    // Brings its own excluded_claims, three entries longer than the packet's list below; the two
    // lists are not merged.
    NativePatternSimulationPacket simulation;
    std::string next_local_decision{"observe_feedback_or_stop"};
    std::string claim_boundary{"local candidate ledger only"};
    std::vector<std::string> excluded_claims{
        NativePatternCatalogValues::texts(NativePatternCatalogValues::defaultExcludedClaims)};
    std::string fixed_check{"candidate id is deterministic and stored in the local lifecycle ledger"};
    std::string flexible_boundary{"fit and usefulness remain local interpretation until feedback is observed"};
    std::string decision_boundary{"promotion, demotion, stop, and export remain explicit local Decision actions"};

    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativePatternCandidatePacket&, const NativePatternCandidatePacket&) = default;
};

// Pairs a feedback event with its candidate, so feedback_count can be read beside the signal.
// Nothing in the type forces the two candidate_id values to agree; whoever fills the packet has to
// ensure it.
struct NativePatternFeedbackPacket {
    std::string schema{"tavrix.pattern_catalog_feedback_packet.v1"};
    bool ok = true;
    std::string status{"feedback_observed"};
    NativePatternFeedbackEvent feedback;
    NativePatternCandidate candidate;
    std::string next_local_decision{"promote_demote_stop_or_hold"};
    std::string claim_boundary{"local feedback signal only"};
    std::vector<std::string> excluded_claims{
        NativePatternCatalogValues::texts(NativePatternCatalogValues::defaultExcludedClaims)};
    std::string fixed_check{"feedback is linked to an existing local candidate"};
    std::string flexible_boundary{"one feedback signal is not a general human outcome or cross-user proof"};
    std::string decision_boundary{"candidate decision remains explicit and verifier-scoped"};

    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativePatternFeedbackPacket&, const NativePatternFeedbackPacket&) = default;
};

// Pairs a decision event with its candidate. The status appears as the packet's own, as
// candidate_status in the event and as the candidate's status, three separate strings that must be
// set individually.
struct NativePatternDecisionPacket {
    std::string schema{"tavrix.pattern_catalog_decision_packet.v1"};
    bool ok = true;
    // The only packet status without a default text, so it has to be set before encoding;
    // otherwise it is written as "".
    std::string status;
    NativePatternDecisionEvent decision;
    NativePatternCandidate candidate;
    std::string next_local_decision{"export_sanitized_template_or_continue_observing"};
    std::string claim_boundary{"local Decision ledger only"};
    std::vector<std::string> excluded_claims{
        NativePatternCatalogValues::texts(NativePatternCatalogValues::defaultExcludedClaims)};
    // A fixed text that describes the order of steps; this type performs neither the lookup nor
    // the gate it names.
    std::string fixed_check{"decision is recorded only after candidate lookup and promotion feedback gate"};
    std::string flexible_boundary{
        "local promotion is not cross-user truth, public sharing, or human outcome validation"};
    std::string decision_boundary{"public sharing and external publication remain outside this local lifecycle"};

    [[nodiscard]] nlohmann::json encode() const;
    friend bool operator==(const NativePatternDecisionPacket&, const NativePatternDecisionPacket&) = default;
};

// The template part of an export packet: the template's own fields and nothing of the local
// context, evidence or history (no example, origin, revision, digest or procedure card).
struct NativePatternExportTemplatePacket {
    std::string template_id;
    std::string template_type;
    std::string intent;
    std::vector<std::string> cue_schema;
    std::vector<std::string> action_script_template;
    std::string action_script;
    std::string verifier_template;
    std::vector<std::string> stop_rules;
    std::string promotion_rule;
    // Travels with the template as text for the receiver. The text itself filters nothing; what is
    // left out is settled by the fields that of copies.
    std::string sanitization_rule{"exclude local_context_summary, private run evidence, credentials, provider "
                                  "billing proof, and personal confidence history"};

    // The packet of a stored template.
    [[nodiscard]] static NativePatternExportTemplatePacket of(const NativePatternTemplateEntry& entry);
    [[nodiscard]] nlohmann::json encode() const;
    // Lets a template packet be read back, which the simulation, candidate, feedback and decision
    // packets do not offer.
    [[nodiscard]] static NativePatternExportTemplatePacket decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternExportTemplatePacket&,
                           const NativePatternExportTemplatePacket&) = default;
};

// The result of exporting a candidate.
struct NativePatternExportPacket {
    std::string schema{"tavrix.pattern_catalog_export_packet.v1"};
    bool ok = true;
    std::string status{"sanitized_export_ready"};
    // The member cannot bear the name of its JSON key because export is a C++ keyword, so encode
    // and decode map it by hand.
    NativePatternExportEvent exportEvent; // "export"
    NativePatternExportTemplatePacket template_packet;
    std::string claim_boundary{"sanitized local export packet only"};
    // Filled by the constructor for a new packet and replaced as a whole by decode.
    std::vector<std::string> excluded_claims;
    std::string fixed_check{"export packet contains template fields only and omits private local adaptation history"};
    std::string flexible_boundary{"receiver-side adaptation and trust scoring are outside this export packet"};
    std::string decision_boundary{"public publishing, marketplace listing, and cross-user import execution remain "
                                  "separate external actions"};

    // The default excluded claims, then "raw_local_context_exported" and
    // "private_run_evidence_exported".
    NativePatternExportPacket();
    [[nodiscard]] nlohmann::json encode() const;
    // Builds a default packet first and then overwrites every field, so the constructor's texts
    // and claims do not mix with those read.
    [[nodiscard]] static NativePatternExportPacket decode(const nlohmann::json& value);
    friend bool operator==(const NativePatternExportPacket&, const NativePatternExportPacket&) = default;
};

} // namespace tavrix
