// Recovery projections: a plan and an observation checked whole against their digests, the
// closeout evaluation that never allows closure, and the document reader.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/scopedfile/NativeRecoveryProjectionRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix::NativeRecoveryProjectionRuntimeTests {
namespace {

using nlohmann::json;
namespace Runtime = NativeRecoveryProjectionRuntime;

// Gives a plan a digest that matches its present content. Tests call it again after an edit, so
// that a refusal comes from the edited rule and not from a stale digest.
json signedPlan(json plan) {
    // The digest cannot cover itself, so an earlier one is removed first; signing an already
    // signed plan therefore gives the same result.
    plan.erase("plan_sha256");
    // The right side of an assignment is evaluated first since C++17, so the text is hashed before
    // the index on the left adds the new member. The sorted form makes the digest independent of
    // the order in which members were added.
    plan["plan_sha256"] = sha256Hex(PlatformJSON::compactSorted(plan));
    return plan;
}

// JSON has no octal numbers, so file modes are written in decimal: 420 is octal 0644.
json plan() {
    return signedPlan({{"workspace_root", "/home/a/work"},
                       {"target", "src/app.py"},
                       {"current_sha256", std::string(64, 'a')},
                       {"replacement_sha256", std::string(64, 'b')},
                       {"target_device", 1},
                       {"target_inode", 2},
                       {"file_mode", 420}});
}

// Works as signedPlan does, but under its own key; the plan_sha256 inside an observation is
// ordinary content and is covered by the digest.
json signedObservation(json observation) {
    observation.erase("observation_sha256");
    observation["observation_sha256"] = sha256Hex(PlatformJSON::compactSorted(observation));
    return observation;
}

// Builds a consistent observation for the given status. The starting values are those of
// current_postcondition_matches, and the branches below change only the columns in which another
// status differs.
json observation(std::string status) {
    json o{{"schema", "tavrix.recovery_observation.v1"},
           {"status", status},
           {"plan_sha256", std::string(64, 'a')},
           {"workspace_root_sha256", std::string(64, 'b')},
           {"target_ref_sha256", std::string(64, 'c')},
           {"receipt_sha256", std::string(64, 'd')},
           {"recorded_outcome", "effect_verified"},
           {"record_integrity_verified", true},
           {"backup_integrity_verified", true},
           {"current_sha256", std::string(64, 'e')},
           {"current_mode", 420},
           {"content_matches", true},
           {"mode_matches", true},
           {"current_postcondition_verified", true},
           {"verification_scope", "local_source_content_and_mode_at_observation"},
           {"observed_at", "2026-12-17T10:00:00Z"}};
    // These flags are false under every status; the "a proof flag set" row shows that a single
    // true one is refused.
    for (const auto* key :
         {"effect_verified", "causal_execution_verified", "provider_effect_verified", "human_identity_verified",
          "instruction_is_grant", "history_authenticated", "atomic_snapshot", "inspection_wrote_records"}) {
        o[key] = false;
    }
    // With nothing found, the seven facts about the record and the target are null, meaning
    // unknown, while the three verification flags stay booleans and become false.
    if (status == "not_found") {
        for (const auto* key : {"target_ref_sha256", "receipt_sha256", "recorded_outcome", "current_sha256",
                                "current_mode", "content_matches", "mode_matches"}) {
            o[key] = nullptr;
        }
        o["record_integrity_verified"] = false;
        o["backup_integrity_verified"] = false;
        o["current_postcondition_verified"] = false;
    } else if (status == "target_unavailable") {
        // The record was found but the target could not be read, so the receipt and outcome remain
        // and only the four facts about the present file become null.
        for (const auto* key : {"current_sha256", "current_mode", "content_matches", "mode_matches"})
            o[key] = nullptr;
        o["current_postcondition_verified"] = false;
    } else if (status == "current_postcondition_differs") {
        // One mismatch is enough for this status: mode_matches stays true while the content
        // differs.
        o["content_matches"] = false;
        o["current_postcondition_verified"] = false;
    }
    // Signing comes last because the digest has to cover the changes made for the status.
    return signedObservation(o);
}

// A valid plan gives its eight keys; each broken rule refuses it with the one text.
TEST(RecoveryProjection, PlanTable) {
    const auto projected = Runtime::projectPlan(plan());
    EXPECT_EQ(projected.size(), 8u);
    EXPECT_EQ(projected["authority"], "none");
    EXPECT_EQ(projected["plan_sha256"], plan()["plan_sha256"]);
    // 511, octal 0777, is the highest mode accepted; the table below refuses 512.
    EXPECT_NO_THROW((void)Runtime::projectPlan(signedPlan([] {
        auto p = plan();
        p["file_mode"] = 511;
        return p;
    }())));

    // Each edit breaks one value of an otherwise valid plan. Secrets and AppConfig are in mixed
    // case, so a check that compared only lower-case spellings would miss them.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> refusals = {
        {"device 0", [](json& p) { p["target_device"] = 0; }},
        {"mode 512", [](json& p) { p["file_mode"] = 512; }},
        {"file in the root", [](json& p) { p["target"] = "a.py"; }},
        {"git folder", [](json& p) { p["target"] = ".GIT/x.py"; }},
        {"secrets folder", [](json& p) { p["target"] = "a/Secrets/x.py"; }},
        {"database", [](json& p) { p["target"] = "src/x.db"; }},
        {"token in the name", [](json& p) { p["target"] = "src/my_token.py"; }},
        {"config in the name", [](json& p) { p["target"] = "src/AppConfig.ts"; }},
        {"hidden name", [](json& p) { p["target"] = "src/.x.py"; }},
        {"not a source suffix", [](json& p) { p["target"] = "src/a.go"; }},
        {"dot piece", [](json& p) { p["target"] = "src/../a.py"; }},
        {"relative root", [](json& p) { p["workspace_root"] = "work"; }},
        {"upper-case digest", [](json& p) { p["current_sha256"] = std::string(64, 'A'); }},
        {"fraction", [](json& p) { p["target_inode"] = 2.5; }},
    };
    for (const auto& [label, edit] : refusals) {
        SCOPED_TRACE(label);
        // A fresh plan for each row keeps one edit from carrying over into the next.
        auto p = plan();
        edit(p);
        EXPECT_THROW_CASE((void)Runtime::projectPlan(signedPlan(p)), NativeRecoveryPlanProjectionError::invalid);
    }
    auto extra = plan();
    extra["more"] = 1;
    EXPECT_THROW_CASE((void)Runtime::projectPlan(extra), NativeRecoveryPlanProjectionError::invalid);
    // 384 is within the accepted range, so the refusal comes from the digest, which was taken
    // while the mode was still 420.
    auto unsignedPlan = plan();
    unsignedPlan["file_mode"] = 384;
    // Written as a plain try block because the message text is checked too, not just the error
    // case.
    try {
        (void)Runtime::projectPlan(unsignedPlan);
        // Reached only if the changed plan was accepted.
        ADD_FAILURE();
    } catch (const Error<NativeRecoveryPlanProjectionError>& error) {
        EXPECT_STREQ(error.what(), "invalid_recovery_plan");
    }
}

// The four statuses with their columns, the dispositions, and the combinations refused.
TEST(RecoveryProjection, ObservationsAndCloseouts) {
    const std::pair<const char*, const char*> dispositions[] = {
        {"not_found", "evidence_not_found"},
        {"target_unavailable", "target_unavailable"},
        {"current_postcondition_matches", "postcondition_observed_not_closed"},
        {"current_postcondition_differs", "postcondition_differs_not_closed"},
    };
    for (const auto& [status, disposition] : dispositions) {
        SCOPED_TRACE(status);
        const auto projected = Runtime::projectObservation(observation(status));
        EXPECT_EQ(projected.size(), 10u);
        const auto closeout = Runtime::evaluateObservationCloseout(observation(status));
        EXPECT_EQ(closeout.size(), 9u);
        EXPECT_EQ(closeout["disposition"], disposition);
        // Holds even for current_postcondition_matches: an observed match is reported but does not
        // permit closing.
        EXPECT_EQ(closeout["closeout_allowed"], false);
    }
    // A missing receipt is tolerated when the target is unavailable, although the builder normally
    // supplies one.
    auto unavailable = observation("target_unavailable");
    unavailable["receipt_sha256"] = nullptr;
    EXPECT_NO_THROW((void)Runtime::projectObservation(signedObservation(unavailable)));
    // 96 bytes is the longest accepted value, and the run of x shows that the field is not
    // required to be a date.
    auto longest = observation("not_found");
    longest["observed_at"] = std::string(96, 'x');
    EXPECT_NO_THROW((void)Runtime::projectObservation(signedObservation(longest)));

    // The status names the valid observation each edit starts from, since several rules depend on
    // it. For example, setting content_matches to true under current_postcondition_differs leaves
    // both comparisons true, which contradicts the status.
    const std::vector<std::tuple<const char*, std::string, std::function<void(json&)>>> refusals = {
        {"97 bytes", "not_found", [](json& o) { o["observed_at"] = std::string(97, 'x'); }},
        {"line break", "not_found", [](json& o) { o["observed_at"] = "a\nb"; }},
        {"format character", "not_found", [](json& o) { o["observed_at"] = "a\u200Bb"; }},
        {"not_found with a receipt", "not_found", [](json& o) { o["receipt_sha256"] = std::string(64, 'd'); }},
        {"matches, mode differs", "current_postcondition_matches", [](json& o) { o["mode_matches"] = false; }},
        {"differs, both match", "current_postcondition_differs", [](json& o) { o["content_matches"] = true; }},
        {"reference not a digest", "current_postcondition_differs", [](json& o) { o["target_ref_sha256"] = "x"; }},
        {"mode 512", "current_postcondition_differs", [](json& o) { o["current_mode"] = 512; }},
        {"a proof flag set", "not_found", [](json& o) { o["atomic_snapshot"] = true; }},
        {"outcome unknown", "target_unavailable", [](json& o) { o["recorded_outcome"] = "done"; }},
        {"one key fewer", "not_found", [](json& o) { o.erase("atomic_snapshot"); }},
    };
    for (const auto& [label, status, edit] : refusals) {
        SCOPED_TRACE(label);
        auto o = observation(status);
        edit(o);
        // Signed after the edit, so the digest agrees and the broken rule itself must cause the
        // refusal.
        EXPECT_THROW_CASE((void)Runtime::projectObservation(signedObservation(o)),
                          NativeRecoveryObservationProjectionError::invalid);
        // The closeout evaluation must refuse the same observations with the same error, so it
        // cannot be used to get round the projection's checks.
        EXPECT_THROW_CASE((void)Runtime::evaluateObservationCloseout(signedObservation(o)),
                          NativeRecoveryObservationProjectionError::invalid);
    }
    // The new text would be acceptable in itself, being short and printable; only the digest left
    // from before the change gives it away.
    auto tampered = observation("not_found");
    tampered["observed_at"] = "changed";
    EXPECT_THROW_CASE((void)Runtime::projectObservation(tampered), NativeRecoveryObservationProjectionError::invalid);
}

// Objects are read; an array is not a packet; a bare value or non-JSON is the reader's error.
TEST(RecoveryProjection, ReadingDocuments) {
    EXPECT_EQ(Runtime::object(R"({"a":1})"), (json{{"a", 1}}));
    // An array is well-formed JSON, so this refusal concerns the kind of document and has a
    // different error type from unreadable text.
    EXPECT_THROW_CASE((void)Runtime::object("[1]"), NativeRecoveryProjectionRuntimeError::invalidPacket);
    // The byte 0xFF cannot occur in UTF-8. It is reported as an invalid packet, unlike the
    // malformed but valid UTF-8 texts below.
    EXPECT_THROW_CASE((void)Runtime::object("\xFF"), NativeRecoveryProjectionRuntimeError::invalidPacket);
    // Bare values share the reader's error with cut-off and empty text, even though 1 or true is
    // valid JSON by itself; callers that tell the errors apart must expect this.
    for (const char* text : {"1", "\"text\"", "true", "{", ""}) {
        SCOPED_TRACE(text);
        EXPECT_THROW_CASE((void)Runtime::object(text), JSONDecodingError::dataCorrupted);
    }
}

} // namespace
} // namespace tavrix::NativeRecoveryProjectionRuntimeTests
