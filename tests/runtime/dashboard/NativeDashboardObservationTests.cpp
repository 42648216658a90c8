// The dashboard observation reader: one valid envelope and the failure each change earns.
#include "runtime/dashboard/NativeDashboardObservation.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using JSON = nlohmann::json;
using Failure = NativeDashboardObservation::Failure;
using namespace std::chrono_literals;

// The same instant as observed_at_utc in observationDocument; the two must change together or the
// age checks shift.
const WallTime observedAt = *iso8601::parse("2026-12-17T07:00:00Z");
// An age of 10 seconds is well within the default limit of 300, so rows about other faults do not
// meet a time failure first.
const WallTime now = observedAt + 10s;

// Builds a new valid document on each call, so one row's edit cannot reach the next. The key set
// is closed: a top-level key added or dropped here makes the reader refuse it. The observed alert
// grade appears in both evidence and local_policy, and the two must match.
JSON observationDocument() {
    JSON verbs = JSON::object();
    for (const char* verb : {"govern", "memorize", "orchestrate", "observe", "intercept", "represent", "expose"})
        verbs[verb] = {{"keyword_count", 2}, {"execution_status", "unverified"}, {"effect_verified", false}};
    JSON gates = JSON::object();
    // Gate keys are the texts 1 to 4, not array positions, so verbs and gates are both objects
    // with a fixed key set.
    for (const char* gate : {"1", "2", "3", "4"})
        gates[gate] = {{"status", "unverified"}, {"sequence_verified", false}};
    // The doubled braces matter: nlohmann::json turns a list of pairs that start with text into an
    // object. {{"logs", "read"}} is an object with one key, whereas {"logs", "read"} would be an
    // array of two texts.
    return {{"schema", "tavrix.dashboard_observation.v1"},
            {"project_id", "tavrix"},
            {"reason", "local log counts"},
            {"observed_at_utc", "2026-12-17T07:00:00Z"},
            {"evidence",
             {{"project_attribution_verified", false},
              {"health_verified", false},
              {"provider_runtime_proven", false},
              {"policy_scope", "local_log_counts_only"},
              {"source_status", {{"logs", "read"}}},
              {"observation_status", "complete"},
              {"policy_evaluation_verified", true},
              {"observed_alert_grade", "attention"}}},
            {"local_policy",
             {{"grade", "critical"},
              {"evaluation_verified", true},
              {"scope", "local_log_counts_only"},
              {"observed_alert_grade", "attention"}}},
            {"counts",
             {{"session_candidates", 3}, {"log_steps", 40}, {"known_safe_cues", 0}, {"pending_healing_records", 1}}},
            {"count_scope", "local_log_counts_not_actions_or_live_sessions"},
            {"seven_verbs", verbs},
            {"four_gates", gates},
            {"gates_pass_ratio", "UNVERIFIED"},
            {"service_health", "unverified"},
            {"authentication_status", "not_probed"},
            {"live_session_status", "unverified"},
            {"host_delivery_status", "unverified"},
            {"visual", {{"status", "awaiting_visual_authoring"}, {"emitted", false}, {"visual_audit_verified", false}}},
            {"health_verified", false},
            {"provider_runtime_proven", false},
            {"project_attribution_verified", false},
            {"action_executed", false},
            {"effect_verified", false},
            {"instruction_is_grant", false}};
}

// Seals a document: the digest is taken over the compact, key-sorted text, and that same text is
// stored beside it. All three parts agree, so a test chooses its fault by editing before or after
// this call.
JSON envelope(const JSON& document) {
    const std::string canonical = PlatformJSON::compactSorted(document);
    return {{"observation", document}, {"sha256", sha256Hex(canonical)}, {"canonical_json", canonical}};
}

// Sends the value through its serialised bytes, so the reader parses text as it would real input.
// The temporary string lives until the call returns.
NativeDashboardObservation read(const JSON& value, WallTime at = now, double maximumAge = 300) {
    return NativeDashboardObservation::read(asBytes(value.dump()), "tavrix", at, maximumAge);
}

// A valid envelope gives the values the dashboard shows and the fixed unproven fields.
TEST(NativeDashboardObservation, ReadsValidEnvelope) {
    const auto value = envelope(observationDocument());
    const auto observation = read(value);
    EXPECT_EQ(observation.projectID, "tavrix");
    EXPECT_EQ(observation.observedAt, observedAt);
    EXPECT_EQ(observation.observationStatus, "complete");
    // The policy grade and the alert grade differ in the fixture, so a reader that swapped the two
    // fields would fail here.
    EXPECT_EQ(observation.localPolicyGrade, "critical");
    EXPECT_EQ(observation.observedAlertGrade, "attention");
    // Comparing the whole map also catches an extra or lost key, and shows that a zero count is
    // kept.
    EXPECT_EQ(
        observation.counts,
        (std::map<std::string, std::int64_t>{
            {"session_candidates", 3}, {"log_steps", 40}, {"known_safe_cues", 0}, {"pending_healing_records", 1}}));
    EXPECT_EQ(observation.keywordCounts.size(), 7U);
    EXPECT_EQ(observation.keywordCounts.at("expose"), 2);
    EXPECT_EQ(observation.snapshotSHA256, value.at("sha256"));
    EXPECT_EQ(observation.serviceHealth, "unverified");
    EXPECT_EQ(observation.authenticationStatus, "not_probed");
    EXPECT_FALSE(observation.actionExecuted || observation.effectVerified || observation.providerRuntimeProven);
}

// Each change to the valid envelope meets its own failure.
TEST(NativeDashboardObservation, FailureTable) {
    using Change = std::function<JSON()>;
    // Edits first and seals afterwards. The digest then matches the changed document, so the
    // failure comes from its content and not from a mismatch.
    const auto document = [](const std::function<void(JSON&)>& edit) {
        // Captures edit by copy, because the returned function runs in the loop below, after the
        // temporary passed in is gone.
        return [edit] {
            auto value = observationDocument();
            edit(value);
            return envelope(value);
        };
    };
    // Edits after sealing, for faults in the envelope itself or between its three parts.
    const auto raw = [](const std::function<void(JSON&)>& edit) {
        return [edit] {
            auto value = envelope(observationDocument());
            edit(value);
            return value;
        };
    };
    // Malformed covers broken shape: missing or extra keys, bad text forms, counts that are not
    // whole and non-negative. UnsupportedClaim covers keys that are present but say more than the
    // reader accepts. A claim flag shows the split: missing is malformed, while true, 0 and null
    // are each unsupported, so only a real false passes.
    const struct {
        const char* label;
        Change change;
        Failure failure;
    } rows[] = {
        {"fourth envelope key", raw([](JSON& v) { v["extra"] = 1; }), Failure::malformed},
        {"no canonical text", raw([](JSON& v) { v.erase("canonical_json"); }), Failure::malformed},
        {"upper-case digest", raw([](JSON& v) {
             // The digest keeps its value and changes only its letter case, yet it is refused for
             // its form, before any question of a mismatch.
             auto digest = v.at("sha256").get<std::string>();
             // The cast to unsigned char is needed because std::toupper is undefined for negative
             // values other than EOF.
             for (auto& c : digest)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             v["sha256"] = digest;
         }),
         Failure::malformed},
        {"digest of other text", raw([](JSON& v) { v["sha256"] = sha256Hex(std::string_view("other")); }),
         Failure::digestMismatch},
        {"canonical 4 against 3", raw([](JSON& v) { v["observation"]["counts"]["session_candidates"] = 4; }),
         Failure::digestMismatch},
        {"extra top-level key", document([](JSON& v) { v["note"] = "x"; }), Failure::malformed},
        {"missing top-level key", document([](JSON& v) { v.erase("reason"); }), Failure::malformed},
        {"project dot", document([](JSON& v) { v["project_id"] = "."; }), Failure::malformed},
        {"project with slash", document([](JSON& v) { v["project_id"] = "a/b"; }), Failure::malformed},
        {"project with backslash", document([](JSON& v) { v["project_id"] = "a\\b"; }), Failure::malformed},
        {"project trailing blank", document([](JSON& v) { v["project_id"] = "tavrix "; }), Failure::malformed},
        {"project 129 characters", document([](JSON& v) { v["project_id"] = std::string(129, 'p'); }),
         Failure::malformed},
        {"other project", document([](JSON& v) { v["project_id"] = "other"; }), Failure::projectMismatch},
        {"zone +09:00", document([](JSON& v) { v["observed_at_utc"] = "2026-12-17T16:00:00+09:00"; }),
         Failure::malformed},
        {"space for T", document([](JSON& v) { v["observed_at_utc"] = "2026-12-17 07:00:00Z"; }), Failure::malformed},
        {"claim flag true", document([](JSON& v) { v["action_executed"] = true; }), Failure::unsupportedClaim},
        {"claim flag missing", document([](JSON& v) { v.erase("effect_verified"); }), Failure::malformed},
        {"claim flag as 0", document([](JSON& v) { v["instruction_is_grant"] = 0; }), Failure::unsupportedClaim},
        {"claim flag null", document([](JSON& v) { v["health_verified"] = nullptr; }), Failure::unsupportedClaim},
        {"schema v2", document([](JSON& v) { v["schema"] = "tavrix.dashboard_observation.v2"; }),
         Failure::unsupportedClaim},
        {"unverified policy with healthy grade", document([](JSON& v) {
             // Both verification flags drop together, so the two objects still agree on them and
             // the healthy grade is what stands out against an unverified policy.
             v["evidence"]["policy_evaluation_verified"] = false;
             v["local_policy"]["evaluation_verified"] = false;
             v["local_policy"]["grade"] = "healthy";
         }),
         Failure::unsupportedClaim},
        {"verified policy on partial observation",
         document([](JSON& v) { v["evidence"]["observation_status"] = "partial"; }), Failure::unsupportedClaim},
        {"alert grades differ", document([](JSON& v) { v["local_policy"]["observed_alert_grade"] = "none"; }),
         Failure::unsupportedClaim},
        {"nested claim flag true", document([](JSON& v) { v["seven_verbs"]["govern"]["effect_verified"] = true; }),
         Failure::unsupportedClaim},
        {"gate key missing", document([](JSON& v) { v["four_gates"].erase("4"); }), Failure::malformed},
        {"count -1", document([](JSON& v) { v["counts"]["log_steps"] = -1; }), Failure::malformed},
        {"count 1.5", document([](JSON& v) { v["counts"]["log_steps"] = 1.5; }), Failure::malformed},
        {"count true", document([](JSON& v) { v["counts"]["log_steps"] = true; }), Failure::malformed},
        {"count as text", document([](JSON& v) { v["counts"]["log_steps"] = "3"; }), Failure::malformed},
        {"keyword count written 2.0", raw([](JSON& v) {
             // The canonical text is edited directly and hashed again, so the digest matches. The
             // observation still holds 2, which equals 2.0 by value; the refusal is about how the
             // count is written in the canonical text.
             auto canonical = v.at("canonical_json").get<std::string>();
             const std::string integer = "\"keyword_count\":2";
             // Relies on the compact form, with no blank after the colon. Only the first match
             // changes, which in sorted order is the one under expose. If the text were not found,
             // replace would throw std::out_of_range.
             canonical.replace(canonical.find(integer), integer.size(), "\"keyword_count\":2.0");
             v["canonical_json"] = canonical;
             v["sha256"] = sha256Hex(canonical);
         }),
         Failure::malformed},
        {"source status not an object", document([](JSON& v) { v["evidence"]["source_status"] = "read"; }),
         Failure::malformed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)read(row.change()), row.failure);
    }
}

// A nested object that omits its claim flag fails its key set before the flag is read.
TEST(NativeDashboardObservation, MissingNestedClaimFlag) {
    auto document = observationDocument();
    // Erased before sealing, so the digest holds. A wrong value in a nested flag gives
    // unsupportedClaim instead, as the row for the govern verb shows.
    document["visual"].erase("emitted");
    EXPECT_THROW_CASE((void)read(envelope(document)), Failure::malformed);
}

// Time: exactly the maximum age passes, beyond it is stale, ahead of now is future; time comes
// before the nested objects; the arguments are checked first.
TEST(NativeDashboardObservation, TimeAndArguments) {
    // One envelope serves all the clock checks; only the time passed to the reader moves.
    const auto valid = envelope(observationDocument());
    EXPECT_NO_THROW((void)read(valid, observedAt + 300s));
    // Half a second beyond the limit is already stale, so the age must not be cut to whole
    // seconds: 300.5 would become 300 and pass.
    EXPECT_THROW_CASE((void)read(valid, observedAt + 300500ms), Failure::stale);
    EXPECT_THROW_CASE((void)read(valid, observedAt - 1s), Failure::future);
    EXPECT_NO_THROW((void)read(valid, observedAt));
    // An infinite limit would let no observation go stale, and NaN makes every ordered comparison
    // false, so a plain "age above limit" test would never trigger. The reader has to refuse these
    // limits outright.
    for (const double age :
         {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(age);
        EXPECT_THROW_CASE((void)read(valid, now, age), Failure::malformed);
    }

    // Carries two faults at once. The count of -1 alone gives malformed, so getting stale at 301
    // seconds proves which check runs first.
    auto staleAndBad = observationDocument();
    staleAndBad["counts"]["log_steps"] = -1;
    EXPECT_THROW_CASE((void)read(envelope(staleAndBad), observedAt + 301s), Failure::stale);

    // Fractional seconds and a zero offset are accepted spellings of UTC, while the failure table
    // refuses +09:00 even though it names the same instant.
    for (const char* stamp : {"2026-12-17T07:00:00.250Z", "2026-12-17T07:00:00+00:00"}) {
        SCOPED_TRACE(stamp);
        auto document = observationDocument();
        document["observed_at_utc"] = stamp;
        EXPECT_NO_THROW((void)read(envelope(document)));
    }
}

// Numbers compare by value: an observation writing 3.0 for a canonical 3 reads as 3.
TEST(NativeDashboardObservation, NumbersByValue) {
    auto value = envelope(observationDocument());
    // Changed after sealing, so the observation says 3.0 where the canonical text says 3. The
    // digest covers only the canonical text and still matches. A 4 in the same place is a digest
    // mismatch.
    value["observation"]["counts"]["session_candidates"] = 3.0;
    EXPECT_EQ(read(value).counts.at("session_candidates"), 3);
}

// Size bounds: 4 MiB of input at most, 1 MiB of canonical text at most.
TEST(NativeDashboardObservation, SizeBounds) {
    // 4 MiB is 4 × 1,048,576 = 4,194,304 bytes, so this is one byte over.
    const std::string huge(4'194'305, ' ');
    EXPECT_THROW_CASE((void)NativeDashboardObservation::read(asBytes(huge), "tavrix", now, 300), Failure::malformed);
    auto value = envelope(observationDocument());
    // One byte over 1 MiB. The envelope around it stays far below 4 MiB, so the outer bound is not
    // what refuses it.
    const std::string longText(1'048'577, ' ');
    value["canonical_json"] = longText;
    // Hashed again so that the result is not digestMismatch.
    value["sha256"] = sha256Hex(longText);
    EXPECT_THROW_CASE((void)read(value), Failure::malformed);
    // This input fits the 4 MiB bound, so it reaches the parser, where 100,000 unclosed levels
    // must end in the reader's own failure and not in a stack overflow.
    EXPECT_THROW_CASE((void)NativeDashboardObservation::read(asBytes(std::string(100'000, '[')), "tavrix", now, 300),
                      Failure::malformed);
}

// Bytes the strict reader refuses, as the envelope or as its canonical text, are malformed: the
// reader's own failure, never the strict check's error.
TEST(NativeDashboardObservation, UnreadableTextIsMalformed) {
    // The first three texts are not JSON. The array is valid JSON but not an object. The
    // duplicated key matters because a lenient parser would keep one of the two values and carry
    // on.
    const struct {
        const char* label;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"unclosed object", "{"},
        {"a bare word", "observation"},
        {"a top-level array", "[1]"},
        {"a duplicated key", R"({"sha256":"a","sha256":"b"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // First the text is the whole input, so the envelope itself cannot be read.
        EXPECT_THROW_CASE((void)NativeDashboardObservation::read(asBytes(row.text), "tavrix", now, 300),
                          Failure::malformed);
        // Then the same text sits inside a good envelope. Serialising escapes its quotes, so the
        // outer JSON stays valid, and the digest is recomputed to match. Only the parse of the
        // canonical text is left to fail.
        JSON value = envelope(observationDocument());
        value["canonical_json"] = row.text;
        value["sha256"] = sha256Hex(row.text);
        EXPECT_THROW_CASE((void)read(value), Failure::malformed);
    }
}

} // namespace
} // namespace tavrix
