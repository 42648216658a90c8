/*
 * Folds history rows into one JSON summary in a single forward pass. Rows of other projects and
 * rows without a schema key are only tallied; the rest go through the full record check, and
 * through the proposal check when their status is "proposal_pending". The pass carries a count per
 * error signature, the proposals by id and the event ids already used, so row order matters: an
 * ordinal is judged against the count built so far. A refusal throws out of the pass, so a caller
 * gets a complete summary or none.
 */
#include "runtime/ports/NativeHealingStateProjection.hpp"

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/ports/NativeProductPort.hpp"

#include <array>
#include <map>
#include <optional>
#include <set>

namespace tavrix::NativeHealingStateProjection {
namespace {

// One to 64 ASCII characters, the first a lowercase letter. The project id, event ids and proposal
// ids all have to match it.
constexpr std::string_view slugPattern = "^[a-z][a-z0-9_-]{0,63}$";
// Both limits count UTF-8 bytes, not characters: 128 two-byte letters fill a line exactly.
constexpr std::size_t lineBytes = 256;
constexpr std::size_t blockBytes = 4096;

// Required in a record, even where the value may be null. Together with optionalKeys this is a
// closed set, so a record has 17 to 20 keys, and a new field must be added to one of the lists or
// its rows are refused.
constexpr std::array<std::string_view, 17> recordKeys{"event_id",
                                                      "error_signature",
                                                      "root_cause",
                                                      "action_taken",
                                                      "recovered_resources",
                                                      "preventive_rule_id",
                                                      "timestamp",
                                                      "project_id",
                                                      "project_scope",
                                                      "schema",
                                                      "status",
                                                      "action_executed",
                                                      "remediation_executed",
                                                      "effect_verified",
                                                      "rpd_written",
                                                      "attribution_verified",
                                                      "instruction_is_grant"};
// validateRecord only tolerates these names; whether they may appear, and with what value, depends
// on the status and is decided in project and validateProposal.
constexpr std::array<std::string_view, 3> optionalKeys{"proposal", "proposal_id", "classification_ordinal"};
// Each name also stands in recordKeys, so the presence check has already covered it when
// validateRecord reads it with at().
constexpr std::array<std::string_view, 6> falseFlags{"action_executed", "remediation_executed", "effect_verified",
                                                     "rpd_written",     "attribution_verified", "instruction_is_grant"};
constexpr std::array<std::string_view, 8> proposalKeys{"proposal_id",     "level",           "error_signature",
                                                       "proposed_action", "risk_assessment", "status",
                                                       "created_at",      "project_id"};

// Being noreturn matters: the checks below dereference pointers and optionals right after a
// refusal branch without an else.
[[noreturn]] void refuse(const char* code) { fail(Error::invalid, code); }

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view key) {
    return std::find(set.begin(), set.end(), key) != set.end();
}

// The statuses that raise a signature's count. "reported_unverified" is also valid in a record but
// stays out of this set, so it adds to the record total alone.
bool isCountedStatus(std::string_view status) {
    static const std::set<std::string, std::less<>> counted{"remediation_proposed", "proposal_pending",
                                                            "rpd_promotion_pending"};
    return counted.contains(status);
}

// A string, not empty, at most `maximumBytes` of UTF-8, already in NFC, not only blanks, and
// without control characters; tab and line feed only where `multiline`.
bool isText(const nlohmann::json* value, std::size_t maximumBytes, bool multiline) {
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty() || text.size() > maximumBytes) return false;
    // Text must already be composed, so one visible signature cannot arrive in two encodings and
    // be counted apart: "e" followed by U+0301 is refused, the single U+00E9 passes.
    const auto composed = unicode::nfc(text);
    if (!composed || *composed != text || unicode::isBlank(text)) return false;
    const auto scalars = unicode::decode(text);
    if (!scalars) return false;
    // Works on code points rather than bytes, so control and format characters outside ASCII are
    // caught too. A carriage return is refused even in multiline text.
    for (const char32_t scalar : *scalars) {
        if (multiline && (scalar == U'\t' || scalar == U'\n')) continue;
        if (unicode::isControlOrFormat(scalar)) return false;
    }
    return true;
}

bool isText(const nlohmann::json& object, std::string_view key, std::size_t maximumBytes, bool multiline) {
    return isText(NativeProductPort::member(object, key), maximumBytes, multiline);
}

// An internet date-time in UTC to the second: "Z" or "+00:00", no fraction.
std::optional<WallTime> utcInstant(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // Fixes the shape before parsing: "2024-05-01T10:00:00Z" goes on to the parser, while
    // "2024-05-01T10:00:00.5Z" and an offset of "+02:00" end here.
    if (!matchesAnchored("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|\\+00:00)$", text)) {
        return std::nullopt;
    }
    return iso8601::parse(text);
}

// Checks what can be judged without the counts. The `events` set belongs to the caller and lives
// for the whole pass, which is how a repeated event id is found across rows.
void validateRecord(const nlohmann::json& row, std::string_view projectID, std::set<std::string, std::less<>>& events) {
    // Presence comes first because the later at() calls would otherwise throw the JSON library's
    // own exception instead of a reason code.
    for (const auto key : recordKeys) {
        if (!row.contains(key)) refuse("invalid_record");
    }
    for (const auto& [key, value] : row.items()) {
        if (!contains(recordKeys, key) && !contains(optionalKeys, key)) refuse("invalid_record");
    }
    // The row was selected by "project_scope"; "project_id" has to name the same project, so a row
    // with two different owners is refused.
    const auto& project = row.at("project_id");
    if (!project.is_string() || project.get_ref<const std::string&>() != projectID) refuse("invalid_record");
    // The order inside the condition counts: isText proves a string before get_ref reads it, and
    // the insert runs last, so only well-formed ids enter the set. A second use of an id makes the
    // insert report false.
    const auto& event = row.at("event_id");
    if (!isText(&event, lineBytes, false) || !matchesAnchored(slugPattern, event.get_ref<const std::string&>()) ||
        !events.insert(event.get<std::string>()).second) {
        refuse("invalid_record");
    }
    if (!isText(row, "error_signature", lineBytes, false)) refuse("invalid_record");
    for (const char* key : {"root_cause", "action_taken", "recovered_resources"}) {
        if (!isText(row, key, blockBytes, true)) refuse("invalid_record");
    }
    // Null stands for no rule and is accepted, but the key itself must be there.
    const auto& rule = row.at("preventive_rule_id");
    if (!rule.is_null() && !isText(&rule, lineBytes, false)) refuse("invalid_record");
    const auto& status = row.at("status");
    if (!status.is_string() ||
        !(isCountedStatus(status.get_ref<const std::string&>()) || status == "reported_unverified")) {
        refuse("invalid_record");
    }
    // Compares JSON values, so only the boolean false passes; null, 0 and "false" are refused.
    for (const auto flag : falseFlags) {
        if (row.at(flag) != false) refuse("invalid_record");
    }
}

// The pending proposal of a "proposal_pending" record, checked against the record.
const nlohmann::json& validateProposal(const nlohmann::json& row, std::string_view projectID) {
    const auto* proposal = NativeProductPort::member(row, "proposal");
    const auto* recordProposalID = NativeProductPort::member(row, "proposal_id");
    if (proposal == nullptr || !proposal->is_object() || recordProposalID == nullptr ||
        !recordProposalID->is_string()) {
        refuse("proposal_mismatch");
    }
    // Equal size plus the presence of every listed key means exactly these keys, because a JSON
    // object holds a key once.
    if (proposal->size() != proposalKeys.size()) refuse("proposal_mismatch");
    for (const auto key : proposalKeys) {
        if (!proposal->contains(key)) refuse("proposal_mismatch");
    }
    const auto& id = proposal->at("proposal_id");
    if (!id.is_string() || id != *recordProposalID || !matchesAnchored(slugPattern, id.get_ref<const std::string&>())) {
        refuse("proposal_mismatch");
    }
    // The record's signature has already passed isText, so equality vouches for the proposal's
    // copy without a second text check.
    if (proposal->at("project_id") != projectID || proposal->at("error_signature") != row.at("error_signature")) {
        refuse("proposal_mismatch");
    }
    if (proposal->at("level") != "level_2_human_gated" || proposal->at("status") != "pending")
        refuse("proposal_mismatch");
    if (!isText(*proposal, "proposed_action", blockBytes, true) ||
        !isText(*proposal, "risk_assessment", blockBytes, true)) {
        refuse("proposal_mismatch");
    }
    const auto created = utcInstant(&proposal->at("created_at"));
    const auto recorded = utcInstant(&row.at("timestamp"));
    // Equal instants pass: a proposal created at 10:00:00Z may be recorded at 10:00:00+00:00, but
    // not at 09:59:59Z.
    if (!created || !recorded || *recorded < *created) refuse("proposal_mismatch");
    return *proposal;
}

} // namespace

nlohmann::json project(const std::vector<nlohmann::json>& rows, std::string_view projectID) {
    // Runs before the loop, so a bad project id is refused even for an empty history.
    if (!matchesAnchored(slugPattern, projectID)) refuse("invalid_project_id");
    std::map<std::string, std::int64_t, std::less<>> counts;
    auto proposals = nlohmann::json::object();
    std::set<std::string, std::less<>> events;
    std::int64_t records = 0;
    std::int64_t excluded = 0;
    std::int64_t legacy = 0;

    for (const auto& row : rows) {
        // Needed in every row, including legacy rows and those of other projects: without a scope
        // nobody can tell whose row it is, and the whole history is refused.
        const auto* scope = NativeProductPort::member(row, "project_scope");
        if (scope == nullptr || !scope->is_string()) refuse("invalid_project_envelope");
        if (scope->get_ref<const std::string&>() != projectID) {
            ++excluded;
            continue;
        }
        // Presence of the key alone separates legacy rows. They skip validation, so their event
        // ids are not entered in the set, but one of them is enough to withhold continuity below.
        if (!row.contains("schema")) {
            ++legacy;
            continue;
        }
        // Must come before the status is read, as it proves that "status" is a string.
        validateRecord(row, projectID, events);
        const auto& status = row.at("status").get_ref<const std::string&>();
        if (status == "proposal_pending") {
            const auto& proposal = validateProposal(row, projectID);
            const auto& id = proposal.at("proposal_id").get_ref<const std::string&>();
            // An id may occur once in the history, even if both proposals are identical; otherwise
            // the later one would silently replace the earlier.
            if (proposals.contains(id)) refuse("duplicate_proposal_id");
            proposals[id] = proposal;
        } else if (row.contains("proposal") || row.contains("proposal_id")) {
            refuse("unexpected_proposal");
        }
        // Such a record takes no place in the numbering of its signature, so it may not carry an
        // ordinal.
        if (status == "reported_unverified") {
            if (row.contains("classification_ordinal")) refuse("unexpected_classification_ordinal");
            ++records;
            continue;
        }
        const auto& signature = row.at("error_signature").get_ref<const std::string&>();
        const auto found = counts.find(signature);
        // The 1-based place of this record among the counted ones of its signature: after two
        // earlier records, next is 3.
        const std::int64_t next = (found == counts.end() ? 0 : found->second) + 1;
        if (const auto* ordinal = NativeProductPort::member(row, "classification_ordinal")) {
            // The ordinal is optional, but if present it must be an integer equal to that place.
            // With next at 3, a 2 or a 4 is refused, which exposes a lost, repeated or reordered
            // row.
            if (!ordinal->is_number_integer() || *ordinal != next) refuse("invalid_classification_ordinal");
            // The first record of a signature must be a proposal status, the later ones a
            // promotion status: ordinal 1 fits "proposal_pending", ordinal 2 only
            // "rpd_promotion_pending".
            const bool fits = next == 1 ? (status == "remediation_proposed" || status == "proposal_pending")
                                        : status == "rpd_promotion_pending";
            if (!fits) refuse("invalid_classification_ordinal");
        }
        counts[signature] = next;
        ++records;
    }

    auto failureCounts = nlohmann::json::object();
    for (const auto& [signature, count] : counts)
        failureCounts[signature] = count;
    // Stays false when the records are all "reported_unverified": record_count is then above zero
    // while the history status is "no_recorded_proposals".
    const bool counted = !counts.empty();
    // Legacy rows outrank counted ones: one legacy row and three counted records give
    // "legacy_unverified" and continuity false, with the three still in failure_counts.
    return {{"failure_counts", std::move(failureCounts)},
            {"proposals", std::move(proposals)},
            {"record_count", records},
            {"excluded_records", excluded},
            {"legacy_records", legacy},
            {"continuity_verified", legacy == 0 && counted},
            {"history_status", legacy > 0 ? "legacy_unverified"
                               : counted  ? "restored_recorded_proposals"
                                          : "no_recorded_proposals"},
            {"authority", "none"},
            {"files_written", false},
            {"network_called", false},
            {"effect_verified", false}};
}

} // namespace tavrix::NativeHealingStateProjection
