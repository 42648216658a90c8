/*
 * Gives the store's sources one table for each closed set of member names or words, and the
 * readers that test a JSON value against them. The readers are made to be chained: find() gives a
 * pointer or null, and stringOf(), integerOf() and isNormalText() accept that null and answer
 * "nothing" or false, so an absent member and one of the wrong type end in the same branch.
 * member() is the exception that fails at once.
 */
#pragma once
// The member sets, vocabularies and small checks the store's record rules share. Internal to
// the store's sources.

#include "runtime/agreement/NativeActionAgreementCanonical.hpp"
#include "runtime/agreement/NativeActionAgreementError.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrix::NativeActionAgreementRules {

using Json = nlohmann::json;
using Names = std::span<const std::string_view>;

// Checked with hasExactly(), so a name added here makes each stored record without it fail as
// "record fields". The order has no meaning.
inline constexpr std::string_view recordFields[] = {"binding",     "decisions",   "execution", "feedback", "history",
                                                    "proposal_id", "record_hash", "revision",  "schema",   "spec"};
// The seven names of specTexts, the five of specLists and participants, 13 in all. A name added
// here alone would be required but its value left unchecked by validateSpec().
inline constexpr std::string_view specFields[] = {
    "action_id", "allowed_effect", "alternatives", "constraints",      "goal", "need", "owner", "participants",
    "resources", "risks",          "rollback",     "success_criteria", "title"};
inline constexpr std::string_view specTexts[] = {"action_id", "title",          "need",    "goal",
                                                 "owner",     "allowed_effect", "rollback"};
inline constexpr std::string_view specLists[] = {"resources", "alternatives", "constraints", "risks",
                                                 "success_criteria"};
inline constexpr std::string_view participantFields[] = {"id", "role"};
inline constexpr std::string_view feedbackFields[] = {"actor",           "at",       "kind",     "note",
                                                      "proposal_digest", "revision", "sequence", "source_ref"};
inline constexpr std::string_view decisionFields[] = {"actor",           "at",       "decision",  "note",
                                                      "proposal_digest", "revision", "source_ref"};
inline constexpr std::string_view historyFields[] = {"actor",         "at",      "details", "event_hash", "operation",
                                                     "previous_hash", "sequence"};
// These three must be present, while the two registered_ names below are optional. A binding thus
// has three to five members, which is why it is checked against two lists and not with
// hasExactly().
inline constexpr std::string_view bindingRequired[] = {"action_id", "permission_id", "permission_scope_signature"};
inline constexpr std::string_view bindingAllowed[] = {"action_id", "permission_id", "permission_scope_signature",
                                                      "registered_action", "registered_scope"};

inline constexpr std::string_view roles[] = {"user", "owner", "reviewer"};
inline constexpr std::string_view feedbackKinds[] = {"comment", "request_changes"};
inline constexpr std::string_view decisionValues[] = {"agree", "hold", "reject"};
// status() shows these words as the record's status, except "executing", which it replaces.
inline constexpr std::string_view executionStates[] = {"executing", "completed", "failed", "unknown"};

inline bool among(std::string_view value, Names names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// True when the object's keys are exactly `names`.
inline bool hasExactly(const Json& object, Names names) {
    // Equal counts plus the presence of each name prove equality, as neither the keys nor the
    // names repeat. With {id, role, x} against two names the count already differs; with {id, x}
    // the lookup of role fails.
    if (!object.is_object() || object.size() != names.size()) return false;
    return std::all_of(names.begin(), names.end(), [&](std::string_view name) { return object.contains(name); });
}

// The member, or nothing when absent (the object must be an object).
inline const Json* find(const Json& object, std::string_view key) {
    // A member that holds null still gives a pointer, so absent and null stay distinct. The
    // pointer refers into the object and ends with it.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The member that a validated record always has; corruptRecord(word) when it is absent.
inline const Json& member(const Json& object, std::string_view key, const char* word) {
    const Json* value = object.is_object() ? find(object, key) : nullptr;
    if (value == nullptr) failAgreementRecord(word);
    return *value;
}

// The integer a member holds, when it holds one within int64.
inline std::optional<std::int64_t> integerOf(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // Unsigned values need their own test, since 9223372036854775808 is one above the int64
    // maximum and would convert to a negative number. A value such as 2.0 is stored as a float and
    // was already refused above.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

// The string a member holds, when it holds one.
inline const std::string* stringOf(const Json* value) {
    // Points at the string inside the JSON value without copying, so it must not outlive that
    // value or a change to it.
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A string in text normal form (or identifier normal form).
inline bool isNormalText(const Json* value, bool identifier = false) {
    const std::string* text = stringOf(value);
    return text != nullptr && NativeActionAgreementCanonical::isNormal(*text, identifier);
}

} // namespace tavrix::NativeActionAgreementRules
