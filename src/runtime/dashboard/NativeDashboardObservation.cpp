/*
 * Turns the bytes of an observation envelope into a NativeDashboardObservation, or throws at the
 * first check that fails. The envelope is parsed, its canonical text is hashed, and that text is
 * parsed again into the document the result is filled from. The choice of helper decides the error
 * a caller sees: shape checks throw malformed, while fixed and claimFlag throw unsupportedClaim.
 * Key-set checks have to come before the lookups, because many of those dereference value[key]
 * without a null test.
 */
#include "runtime/dashboard/NativeDashboardObservation.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace tavrix {

namespace {

using DashboardObservationFailure = NativeDashboardObservation::Failure;
using Value = NativeBrokerJSON::Value;

// hasExactly demands as many members as this array has entries, so a field added to the document
// needs a new entry and a larger declared size. A size above the number of initialisers would
// leave an empty key that documents would then have to contain.
constexpr std::array<std::string_view, 22> documentKeys{"schema",
                                                        "project_id",
                                                        "reason",
                                                        "observed_at_utc",
                                                        "evidence",
                                                        "local_policy",
                                                        "counts",
                                                        "count_scope",
                                                        "seven_verbs",
                                                        "four_gates",
                                                        "gates_pass_ratio",
                                                        "service_health",
                                                        "authentication_status",
                                                        "live_session_status",
                                                        "host_delivery_status",
                                                        "visual",
                                                        "health_verified",
                                                        "provider_runtime_proven",
                                                        "project_attribution_verified",
                                                        "action_executed",
                                                        "effect_verified",
                                                        "instruction_is_grant"};
constexpr std::array<std::string_view, 4> countKeys{"session_candidates", "log_steps", "known_safe_cues",
                                                    "pending_healing_records"};
constexpr std::array<std::string_view, 7> verbs{"govern",    "memorize",  "orchestrate", "observe",
                                                "intercept", "represent", "expose"};

[[noreturn]] void refuse(DashboardObservationFailure failure) { fail(failure); }

// Compares the member count first, then looks up each key. With distinct keys, an equal count and
// no failed lookup leave no room for an extra member: against countKeys, a fifth member fails on
// the count and a misspelt one on the lookup.
template <class Keys>
bool hasExactly(const Value& value, const Keys& keys) {
    const auto* members = value.objectMembers();
    if (members == nullptr || members->size() != std::size(keys)) return false;
    return std::all_of(std::begin(keys), std::end(keys), [&](std::string_view key) { return value[key] != nullptr; });
}

void requireExactly(const Value& value, std::initializer_list<std::string_view> keys) {
    if (!hasExactly(value, keys)) refuse(DashboardObservationFailure::malformed);
}

const Value& member(const Value& value, std::string_view key) {
    const auto* found = value[key];
    if (found == nullptr) refuse(DashboardObservationFailure::malformed);
    return *found;
}

// A bounded text of at most `maximum` user-perceived characters.
std::string text(const Value* value, std::size_t maximum) {
    if (value == nullptr || value->string() == nullptr) refuse(DashboardObservationFailure::malformed);
    const std::string& content = *value->string();
    // The length is bounded twice, for project_id by 512 here and by 128 graphemes below. One
    // user-perceived character can take several bytes, so neither limit can stand in for the
    // other. A text whose graphemes cannot be counted is refused as well.
    if (!NativeHandoffJSON::text(content, maximum * 4)) refuse(DashboardObservationFailure::malformed);
    const auto characters = unicode::graphemeCount(content);
    if (!characters || *characters > maximum) refuse(DashboardObservationFailure::malformed);
    return content;
}

// Members that are not listed are ignored, so a key-set check has to catch those. A missing key, a
// value that is no string and an empty or non-object value all end as unsupportedClaim, not
// malformed.
void fixed(const Value& value, std::initializer_list<std::pair<std::string_view, std::string_view>> expected) {
    const auto* members = value.objectMembers();
    if (members == nullptr || members->empty()) refuse(DashboardObservationFailure::unsupportedClaim);
    for (const auto& [key, wanted] : expected) {
        const auto* found = value[key];
        if (found == nullptr || found->string() == nullptr || *found->string() != wanted) {
            refuse(DashboardObservationFailure::unsupportedClaim);
        }
    }
}

void claimFlag(const Value& value, std::string_view key) {
    const auto* found = value[key];
    // Comparing with an optional that holds false lets one test refuse both true and a value that
    // is no boolean. An absent flag is refused too: leaving a claim out does not count as denying
    // it.
    if (found == nullptr || found->boolean() != std::optional<bool>(false))
        refuse(DashboardObservationFailure::unsupportedClaim);
}

std::int64_t count(const Value& value) {
    const auto number = value.integer();
    if (!number || *number < 0) refuse(DashboardObservationFailure::malformed);
    return *number;
}

WallTime observedTime(const Value* value) {
    if (value == nullptr || value->string() == nullptr) refuse(DashboardObservationFailure::malformed);
    const std::string& stamp = *value->string();
    // Accepts UTC spellings alone: a stamp ending in Z or +00:00 goes on to the parser, while one
    // ending in +09:00 is malformed even if it names the same instant.
    if (stamp.size() > 64 || !(stamp.ends_with("Z") || stamp.ends_with("+00:00")))
        refuse(DashboardObservationFailure::malformed);
    const auto parsed = iso8601::parse(stamp);
    if (!parsed) refuse(DashboardObservationFailure::malformed);
    return *parsed;
}

} // namespace

NativeDashboardObservation NativeDashboardObservation::read(ByteView bytes, std::string_view expectedProjectID,
                                                            WallTime now, double maximumAgeSeconds) {
    // 1-3. Size, arguments, envelope parse.
    if (bytes.size() > maximumInputBytes) refuse(DashboardObservationFailure::malformed);
    // With an infinite limit the stale check below could never fire, and with NaN its comparison
    // would be false for every age, so both are refused along with zero and negative limits.
    if (!std::isfinite(maximumAgeSeconds) || !(maximumAgeSeconds > 0)) refuse(DashboardObservationFailure::malformed);
    Value envelope;
    try {
        envelope = NativeBrokerJSON::parse(Bytes(bytes.begin(), bytes.end()));
    } catch (const Error<NativeBrokerJSONInvalid>&) {
        refuse(DashboardObservationFailure::malformed);
    } catch (const Error<NativeJSONSettingError>&) {
        // The strict check the parser runs first refuses with its own error.
        refuse(DashboardObservationFailure::malformed);
    }
    // 4-9. Envelope, digest, the canonical text's value.
    requireExactly(envelope, {"observation", "sha256", "canonical_json"});
    const auto* digest = envelope["sha256"]->string();
    if (digest == nullptr || !NativeHandoffJSON::isHash(*digest)) refuse(DashboardObservationFailure::malformed);
    const auto* canonical = envelope["canonical_json"]->string();
    if (canonical == nullptr || canonical->size() > maximumCanonicalBytes)
        refuse(DashboardObservationFailure::malformed);
    // The hash covers the text as received, before it is parsed, so even a changed space alters
    // it. A text that is broken JSON and also has the wrong digest is reported as digestMismatch.
    if (sha256Hex(*canonical) != *digest) refuse(DashboardObservationFailure::digestMismatch);
    Value document;
    try {
        document = NativeBrokerJSON::parse(toBytes(*canonical));
    } catch (const Error<NativeBrokerJSONInvalid>&) {
        refuse(DashboardObservationFailure::malformed);
    } catch (const Error<NativeJSONSettingError>&) {
        refuse(DashboardObservationFailure::malformed);
    }
    // The digest does not cover the observation member. Without this comparison it could say
    // something different from the hashed document that is read below.
    if (!envelope["observation"]->semanticEquals(document)) refuse(DashboardObservationFailure::digestMismatch);

    // 10-12. Key set, fixed values, claim flags.
    if (!hasExactly(document, documentKeys)) refuse(DashboardObservationFailure::malformed);
    // The key set is already proved, so what can fail here is a value: service_health written as
    // "healthy" gives unsupportedClaim.
    fixed(document, {{"schema", schema},
                     {"count_scope", "local_log_counts_not_actions_or_live_sessions"},
                     {"gates_pass_ratio", "UNVERIFIED"},
                     {"service_health", "unverified"},
                     {"authentication_status", "not_probed"},
                     {"live_session_status", "unverified"},
                     {"host_delivery_status", "unverified"}});
    for (const char* flag : {"health_verified", "provider_runtime_proven", "project_attribution_verified",
                             "action_executed", "effect_verified", "instruction_is_grant"}) {
        claimFlag(document, flag);
    }

    // 13-17. Project, reason, time.
    NativeDashboardObservation result;
    result.projectID = text(document["project_id"], 128);
    // An id that could act as a path is refused before it is compared, so "a/b" or ".." is
    // malformed even when the caller expects that very string.
    if (result.projectID.find_first_of("/\\") != std::string::npos || result.projectID == "." ||
        result.projectID == "..") {
        refuse(DashboardObservationFailure::malformed);
    }
    if (result.projectID != expectedProjectID) refuse(DashboardObservationFailure::projectMismatch);
    (void)text(document["reason"], 512);
    result.observedAt = observedTime(document["observed_at_utc"]);
    // Fractions of a second count. With a limit of 60, an age of 60 passes, 60.5 is stale and -0.5
    // is future.
    const double age = std::chrono::duration<double>(now - result.observedAt).count();
    if (age < 0) refuse(DashboardObservationFailure::future);
    if (age > maximumAgeSeconds) refuse(DashboardObservationFailure::stale);

    // 18. Visual.
    const Value& visual = member(document, "visual");
    requireExactly(visual, {"status", "emitted", "visual_audit_verified"});
    fixed(visual, {{"status", "awaiting_visual_authoring"}});
    claimFlag(visual, "emitted");
    claimFlag(visual, "visual_audit_verified");

    // 19. Counts.
    const Value& counts = member(document, "counts");
    if (!hasExactly(counts, countKeys)) refuse(DashboardObservationFailure::malformed);
    for (const auto& [key, value] : *counts.objectMembers())
        result.counts[key] = count(value);

    // 20. The seven verbs.
    const Value& sevenVerbs = member(document, "seven_verbs");
    if (!hasExactly(sevenVerbs, verbs)) refuse(DashboardObservationFailure::malformed);
    for (const auto& [verb, entry] : *sevenVerbs.objectMembers()) {
        // Only keyword_count reaches the result. The other two members must carry their no-claim
        // values, so a counted keyword cannot pass for a verb that ran.
        requireExactly(entry, {"keyword_count", "execution_status", "effect_verified"});
        fixed(entry, {{"execution_status", "unverified"}});
        claimFlag(entry, "effect_verified");
        result.keywordCounts[verb] = count(*entry["keyword_count"]);
    }

    // 21. The four gates.
    const Value& gates = member(document, "four_gates");
    requireExactly(gates, {"1", "2", "3", "4"});
    // The gates are checked but leave nothing in the result; an entry that claims a verified
    // sequence refuses the whole document.
    for (const auto& [gate, entry] : *gates.objectMembers()) {
        requireExactly(entry, {"status", "sequence_verified"});
        fixed(entry, {{"status", "unverified"}});
        claimFlag(entry, "sequence_verified");
    }

    // 22. Evidence.
    const Value& evidence = member(document, "evidence");
    requireExactly(evidence,
                   {"project_attribution_verified", "health_verified", "provider_runtime_proven", "policy_scope",
                    "source_status", "observation_status", "policy_evaluation_verified", "observed_alert_grade"});
    for (const char* flag : {"project_attribution_verified", "health_verified", "provider_runtime_proven"})
        claimFlag(evidence, flag);
    fixed(evidence, {{"policy_scope", "local_log_counts_only"}});
    // Only the type matters here: the contents of source_status are neither inspected nor stored.
    if (evidence["source_status"]->objectMembers() == nullptr) refuse(DashboardObservationFailure::malformed);
    const auto oneOf = [](const Value* value, std::initializer_list<std::string_view> allowed) {
        if (value->string() == nullptr ||
            std::find(allowed.begin(), allowed.end(), *value->string()) == allowed.end()) {
            refuse(DashboardObservationFailure::malformed);
        }
        return *value->string();
    };
    result.observationStatus =
        oneOf(evidence["observation_status"], {"complete", "partial", "unobserved", "error", "incomplete"});
    // Unlike the claim flags, this one may be true or false. It stays an optional so that it can
    // be compared with the policy's own flag below.
    const auto evaluated = evidence["policy_evaluation_verified"]->boolean();
    if (!evaluated) refuse(DashboardObservationFailure::malformed);
    result.observedAlertGrade =
        oneOf(evidence["observed_alert_grade"], {"none", "healthy", "attention", "critical", "unverified"});

    // 23. Local policy and the grade rule.
    const Value& policy = member(document, "local_policy");
    requireExactly(policy, {"grade", "evaluation_verified", "scope", "observed_alert_grade"});
    // evaluated holds a value by now, so a policy flag that is no boolean differs from it and ends
    // as unsupportedClaim, just like one that contradicts the evidence.
    if (policy["evaluation_verified"]->boolean() != evaluated) refuse(DashboardObservationFailure::unsupportedClaim);
    fixed(policy, {{"scope", "local_log_counts_only"}, {"observed_alert_grade", result.observedAlertGrade}});
    const auto* grade = policy["grade"]->string();
    if (grade == nullptr) refuse(DashboardObservationFailure::malformed);
    // A real grade needs both a finished evaluation and complete observation. Evaluated with
    // status "partial" and grade "healthy" fails, and so does "healthy" without an evaluation,
    // where "unverified" is the one grade allowed.
    const bool gradeHolds = *evaluated ? result.observationStatus == "complete" &&
                                             (*grade == "healthy" || *grade == "attention" || *grade == "critical")
                                       : *grade == "unverified";
    if (!gradeHolds) refuse(DashboardObservationFailure::unsupportedClaim);
    result.localPolicyGrade = *grade;

    // 24.
    result.snapshotSHA256 = *digest;
    // serviceHealth, authenticationStatus, hostDeliveryStatus and the three booleans are not
    // assigned in this function. Their member defaults equal the values the document was just
    // forced to hold, so a change to either side must be made to both.
    return result;
}

} // namespace tavrix
