/*
 * Holds the value rules, the handle registry, the JSON forms and the chain check for ledger
 * records. Decoding fills a record from JSON without judging its handles or its digest;
 * verification then tests each record against the rules, its position and the digest of the one
 * before it. The digest is recomputed from the canonical bytes, not from the JSON object built
 * here, so both must describe the same members. The standard registry is the only shared state,
 * and it does not change once built.
 */
#include "runtime/provenance/NativeUOPRecord.hpp"

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/provenance/NativeUOPCanonical.hpp"

#include <array>

namespace tavrix {

namespace {
using JSON = nlohmann::json;
} // namespace
using UOPRecordFailure = NativeUnifiedObservableProvenanceError;

// Value rules -----------------------------------------------------------------------------------

bool NativeUOPRules::isIdentifier(std::string_view text) {
    // Between 1 and 128 characters, the first a letter or digit: "record-1" passes, while
    // "-record" and empty text do not.
    return matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", text);
}

// The pattern alone would let a thirteenth month through, since it only counts digits; the parse
// refuses it. The parse runs only when the shape already matches.
bool NativeUOPRules::isTimestamp(std::string_view text) {
    // The shape first (whole seconds, a zone), then a real date and time.
    return matchesAnchored("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:Z|[+-][0-9]{2}:[0-9]{2})$",
                           text) &&
           iso8601::parse(text).has_value();
}

bool NativeUOPRules::isEventType(std::string_view text) {
    static constexpr std::array<std::string_view, 5> types = {
        "session.opened", "decision.recorded", "export.authorized", "delete.requested", "tombstone.created"};
    // The comparison is exact, so a different case or a stray space makes the type unknown.
    for (const auto type : types) {
        if (text == type) return true;
    }
    return false;
}

// Summary and registry ----------------------------------------------------------------------------

NativeUOPSafeSummary::NativeUOPSafeSummary(std::string claim, std::optional<std::string> uncertainty,
                                           std::vector<std::string> alternatives, std::string action,
                                           std::vector<std::string> constraints, std::string outcome)
    : claim_handle(std::move(claim)), uncertainty_handle(std::move(uncertainty)),
      alternative_handles(std::move(alternatives)), selected_action_handle(std::move(action)),
      constraint_handles(std::move(constraints)), outcome_handle(std::move(outcome)) {}

const NativeUOPSafeHandleRegistry& NativeUOPSafeHandleRegistry::standard() {
    // The lambda fills the sets before the object becomes const, and may call the private
    // constructor because it stands inside a member function. The returned reference stays valid
    // until static objects are destroyed at exit.
    static const NativeUOPSafeHandleRegistry registry = [] {
        NativeUOPSafeHandleRegistry built;
        built.claims_ = {"claim.bootstrap_started", "claim.safe_scene_restored", "claim.decision_recorded",
                         "claim.export_authorized", "claim.delete_requested",    "claim.tombstone_created"};
        built.uncertainties_ = {"uncertainty.none", "uncertainty.provider_effect_unproven",
                                "uncertainty.previous_scene_unavailable"};
        built.actions_ = {"action.restore_cached_scene", "action.open_safe_default", "action.record_decision",
                          "action.authorize_export",     "action.request_delete",    "action.create_tombstone"};
        built.constraints_ = {"constraint.no_raw_content", "constraint.no_hidden_reasoning",
                              "constraint.no_credentials", "constraint.digest_only_evidence",
                              "constraint.retention_policy_required"};
        built.outcomes_ = {"outcome.shell_usable", "outcome.decision_receipted", "outcome.export_ready",
                           "outcome.delete_pending", "outcome.tombstoned"};
        return built;
    }();
    return registry;
}

// Checks list sizes before looking up their entries, and stops at the first failure. Duplicate
// handles and empty lists are accepted; 8 alternatives pass and 9 are refused.
bool NativeUOPSafeHandleRegistry::summary(const NativeUOPSafeSummary& summary) const {
    if (!claims_.contains(summary.claim_handle)) return false;
    // An absent uncertainty passes without a lookup. It is distinct from the registered handle
    // "uncertainty.none", and the two give different bytes and digests.
    if (summary.uncertainty_handle && !uncertainties_.contains(*summary.uncertainty_handle)) return false;
    if (summary.alternative_handles.size() > maximumAlternatives) return false;
    if (summary.constraint_handles.size() > maximumConstraints) return false;
    for (const auto& handle : summary.alternative_handles) {
        // Alternatives are actions that could have been chosen, so they share one set with the
        // selected action.
        if (!actions_.contains(handle)) return false;
    }
    if (!actions_.contains(summary.selected_action_handle)) return false;
    for (const auto& handle : summary.constraint_handles) {
        if (!constraints_.contains(handle)) return false;
    }
    return outcomes_.contains(summary.outcome_handle);
}

// JSON forms --------------------------------------------------------------------------------------

namespace {

// Both branches are wrapped in JSON because the conditional operator needs a common type for the
// text and the null.
JSON optionalText(const std::optional<std::string>& value) { return value ? JSON(*value) : JSON(nullptr); }

// Null or absent is nothing; anything but a string is a type mismatch.

} // namespace

// The JSON library finds these overloads by argument type, which lets a record's form assign its
// privacy and summary directly. The order of the assignments has no effect on the canonical bytes,
// as the encoder sorts the keys.
void to_json(JSON& json, const NativeUOPPrivacy& privacy) {
    json = JSON::object();
    json["raw_prompt_stored"] = privacy.raw_prompt_stored;
    json["raw_output_stored"] = privacy.raw_output_stored;
    json["hidden_reasoning_stored"] = privacy.hidden_reasoning_stored;
    json["credentials_stored"] = privacy.credentials_stored;
    json["raw_transcript_stored"] = privacy.raw_transcript_stored;
    json["filesystem_paths_stored"] = privacy.filesystem_paths_stored;
    json["environment_or_secret_stored"] = privacy.environment_or_secret_stored;
}

void from_json(const JSON& json, NativeUOPPrivacy& privacy) {
    using namespace JSONDecoding;
    // The function is named in full because the new reference has the same name and already hides
    // it within its own initializer.
    const JSON& object = JSONDecoding::object(json);
    NativeUOPPrivacy read;
    read.raw_prompt_stored = requiredBoolean(object, "raw_prompt_stored");
    read.raw_output_stored = requiredBoolean(object, "raw_output_stored");
    read.hidden_reasoning_stored = requiredBoolean(object, "hidden_reasoning_stored");
    read.credentials_stored = requiredBoolean(object, "credentials_stored");
    read.raw_transcript_stored = requiredBoolean(object, "raw_transcript_stored");
    read.filesystem_paths_stored = requiredBoolean(object, "filesystem_paths_stored");
    read.environment_or_secret_stored = requiredBoolean(object, "environment_or_secret_stored");
    // A default block has every flag false, so this one comparison tests all seven. A flag that is
    // missing or not a boolean has already failed above with a decoding error.
    if (read != NativeUOPPrivacy{}) fail(UOPRecordFailure::invalidRequest);
    // Assigned only after every check, so a throw leaves the caller's value as it was.
    privacy = read;
}

void to_json(JSON& json, const NativeUOPSafeSummary& summary) {
    json = JSON::object();
    json["claim_handle"] = summary.claim_handle;
    json["uncertainty_handle"] = optionalText(summary.uncertainty_handle);
    json["alternative_handles"] = summary.alternative_handles;
    json["selected_action_handle"] = summary.selected_action_handle;
    json["constraint_handles"] = summary.constraint_handles;
    json["outcome_handle"] = summary.outcome_handle;
}

void from_json(const JSON& json, NativeUOPSafeSummary& summary) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(json);
    NativeUOPSafeSummary read;
    read.claim_handle = requiredString(object, "claim_handle");
    // A missing key and an explicit null both become an empty optional, which is written back as
    // null, so the two forms lead to the same digest.
    read.uncertainty_handle = JSONDecoding::optionalString(object, "uncertainty_handle");
    read.alternative_handles = strings(required(object, "alternative_handles"), "alternative_handles");
    read.selected_action_handle = requiredString(object, "selected_action_handle");
    read.constraint_handles = strings(required(object, "constraint_handles"), "constraint_handles");
    read.outcome_handle = requiredString(object, "outcome_handle");
    summary = std::move(read);
}

void to_json(JSON& json, const NativeUOPRecord& record) {
    // Adds the digest to the unsigned form, so both forms share a single list of members.
    json = NativeUOPRecords::unsignedJSON(record);
    json["record_digest"] = record.record_digest;
}

void from_json(const JSON& json, NativeUOPRecord& record) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(json);
    NativeUOPRecord read;
    read.record_id = requiredString(object, "record_id");
    read.root_correlation_id = requiredString(object, "root_correlation_id");
    read.sequence = requiredInt64(object, "sequence");
    read.previous_record_digest = JSONDecoding::optionalString(object, "previous_record_digest");
    read.event_type = requiredString(object, "event_type");
    read.occurred_at = requiredString(object, "occurred_at");
    // Runs the summary decoder above, and its errors pass straight through. The target record is
    // untouched by them, since it is assigned only at the end.
    read.safe_summary = required(object, "safe_summary").get<NativeUOPSafeSummary>();
    read.evidence_digest_refs = strings(required(object, "evidence_digest_refs"), "evidence_digest_refs");
    read.privacy = required(object, "privacy").get<NativeUOPPrivacy>();
    // Taken as stored and not recomputed; a wrong digest decodes normally and is caught by
    // verifyRecord.
    read.record_digest = requiredString(object, "record_digest");
    record = std::move(read);
}

// Record rules ------------------------------------------------------------------------------------

JSON NativeUOPRecords::unsignedJSON(const NativeUOPRecord& record) {
    // A member added here also needs a place in the canonical writer, which produces the bytes
    // that are really hashed. In one place only, it would make the encoded JSON form and the
    // digested bytes differ.
    JSON json = JSON::object();
    json["record_id"] = record.record_id;
    json["root_correlation_id"] = record.root_correlation_id;
    json["sequence"] = record.sequence;
    json["previous_record_digest"] = optionalText(record.previous_record_digest);
    json["event_type"] = record.event_type;
    json["occurred_at"] = record.occurred_at;
    json["safe_summary"] = record.safe_summary;
    json["evidence_digest_refs"] = record.evidence_digest_refs;
    json["privacy"] = record.privacy;
    return json;
}

bool NativeUOPRecords::validEvidence(const std::vector<std::string>& digests) {
    // An empty list is valid, and so are repeated digests; 32 entries pass and 33 do not.
    if (digests.size() > maximumEvidenceDigests) return false;
    for (const auto& digest : digests) {
        if (!isSha256Hex(digest)) return false;
    }
    return true;
}

void NativeUOPRecords::verifyRecord(const NativeUOPRecord& record, std::int64_t position, const std::string* previous,
                                    std::string_view rootCorrelationID, const NativeUOPSafeHandleRegistry& registry) {
    // The first record must carry no previous digest and a later one must carry exactly the given
    // one. An empty optional never equals a string, so a later record without a link counts as
    // unchained.
    const bool chained = previous ? record.previous_record_digest == *previous : !record.previous_record_digest;
    // The tests run left to right and stop at the first failure, so the hash, the costliest step,
    // is computed only for a record that passed all the others. If record 2's time is altered, its
    // own digest no longer matches; if that digest is replaced too, record 3's link to it breaks.
    // Every failure gives the same error, which does not tell which rule was broken.
    if (!NativeUOPRules::isIdentifier(record.record_id) || record.root_correlation_id != rootCorrelationID ||
        record.sequence != position || !chained || !NativeUOPRules::isEventType(record.event_type) ||
        !NativeUOPRules::isTimestamp(record.occurred_at) || !registry.summary(record.safe_summary) ||
        !validEvidence(record.evidence_digest_refs) || !isSha256Hex(record.record_digest) ||
        record.record_digest != NativeUOPCanonical::recordDigest(record)) {
        fail(UOPRecordFailure::integrityFailure);
    }
}

void NativeUOPRecords::verifyRecords(const std::vector<NativeUOPRecord>& records, std::string_view rootCorrelationID,
                                     const NativeUOPSafeHandleRegistry& registry) {
    // Null marks the start of the chain. An empty list never enters the loop and passes, as it
    // must for a new or tombstoned bundle.
    const std::string* previous = nullptr;
    std::int64_t position = 0;
    for (const auto& record : records) {
        // The position is raised before the call, so the first record is checked against sequence
        // 1. A gap, a repeat or a swapped pair of records therefore fails.
        verifyRecord(record, ++position, previous, rootCorrelationID, registry);
        // Points into the vector instead of copying the digest, which holds because the list is
        // not changed during the loop.
        previous = &record.record_digest;
    }
}

} // namespace tavrix
