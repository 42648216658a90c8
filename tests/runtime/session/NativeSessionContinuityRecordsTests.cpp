// The stored records and bootstrap documents of the session continuity runtime: JSON forms,
// decoding rules, the privacy block, the text cursor, states and events.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/session/NativeBootstrapDocuments.hpp"
#include "runtime/session/NativeSessionContinuityRecords.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// Checks the continuity records in memory, without a file or a running session: values are built,
// encoded through nlohmann JSON, compared as compact sorted text and decoded again. The privacy
// text below is shared: it is the expected output of the privacy and snapshot tests and the
// starting point for edited inputs that must be refused. Small text parsers, for the cursor,
// events, states and identifiers, are driven by tables or single cases. The bootstrap tests share
// one report builder, whose value is also nested in a result to exercise the whole document.
const char* const privacyJSON = R"({"credentials_stored":false,"environment_or_secret_stored":false,)"
                                R"("filesystem_paths_stored":false,"hidden_reasoning_stored":false,)"
                                R"("raw_output_stored":false,"raw_prompt_stored":false,"raw_transcript_stored":false})";

// The privacy block is always written all false; decoding takes the three newer keys as optional
// and refuses any true flag with the fixed message.
TEST(NativeContinuityPrivacy, WritesFalseAndRefusesTrueFlags) {
    // The encoder does not copy this field: a value claiming true still comes out as false, so a
    // caller cannot write a true flag by setting the struct.
    NativeContinuityPrivacy claimed;
    claimed.credentials_stored = true;
    EXPECT_EQ(PlatformJSON::compactSorted(JSON(claimed)), privacyJSON);

    // A block with just the four original keys must equal a default one, which shows that the
    // absent newer flags take their default value instead of causing an error.
    const JSON legacy = JSON::parse(R"({"raw_prompt_stored":false,"raw_output_stored":false,)"
                                    R"("hidden_reasoning_stored":false,"credentials_stored":false})");
    EXPECT_EQ(legacy.get<NativeContinuityPrivacy>(), NativeContinuityPrivacy{});

    // The list mixes two required keys with two optional ones, since being optional excuses a
    // key's absence but not a true value. The block is parsed afresh each time so that one flag
    // alone is true.
    for (const char* key :
         {"raw_prompt_stored", "credentials_stored", "raw_transcript_stored", "environment_or_secret_stored"}) {
        SCOPED_TRACE(key);
        JSON flagged = JSON::parse(privacyJSON);
        flagged[key] = true;
        EXPECT_THROW_MESSAGE((void)flagged.get<NativeContinuityPrivacy>(), JSONDecodingError::dataCorrupted,
                             "privacy flags must all be false");
    }
    // This key is one of the four that the older form already had, so its absence is an error,
    // unlike that of the three newer ones.
    JSON missing = JSON::parse(privacyJSON);
    missing.erase("hidden_reasoning_stored");
    EXPECT_THROW_CASE((void)missing.get<NativeContinuityPrivacy>(), JSONDecodingError::keyNotFound);
}

// The text cursor is a signed base-10 integer; anything else counts as 0.
TEST(NativeSessionSnapshot, ReadsTheCursorText) {
    // The whole text has to be a number: "7a" gives 0, not 7, and a second sign or a leading space
    // also gives 0. The last three rows mark the 64-bit limits: the maximum parses, and one above
    // it gives 0 instead of clamping to the maximum or wrapping to the minimum.
    const std::pair<std::optional<std::string>, std::int64_t> rows[] = {{std::nullopt, 0},
                                                                        {"+7", 7},
                                                                        {"-3", -3},
                                                                        {"7a", 0},
                                                                        {"", 0},
                                                                        {"+", 0},
                                                                        {"-", 0},
                                                                        {"+-3", 0},
                                                                        {" 7", 0},
                                                                        {"9223372036854775807", INT64_MAX},
                                                                        {"-9223372036854775808", INT64_MIN},
                                                                        {"9223372036854775808", 0}};
    for (const auto& [text, value] : rows) {
        SCOPED_TRACE(text.value_or("(absent)"));
        EXPECT_EQ(NativeSessionSnapshot::cursorValue(text), value);
        // Passing the optional text to the constructor must agree with the helper checked above,
        // so both routes read a cursor alike.
        const NativeSessionSnapshot snapshot(1, "s", std::nullopt, "today", "x", std::nullopt, {}, std::nullopt, text,
                                             "t", "", {});
        EXPECT_EQ(snapshot.last_event_cursor, value);
    }
}

// A snapshot writes its keys sorted with optional ones left out, and reads back equal; unknown
// keys are ignored and a missing required key fails.
TEST(NativeSessionSnapshot, RoundTripsItsJSONForm) {
    // The cursor is given as an integer here, so no text parsing is involved. The slash in the
    // time checks that the writer does not escape it as "\/".
    const NativeSessionSnapshot bare(1, "session-1", std::nullopt, "today", "safe-default", std::nullopt, {"t1"},
                                     std::nullopt, std::int64_t{3}, "now/then", "d", {});
    EXPECT_EQ(PlatformJSON::compactSorted(JSON(bare)),
              std::string(R"({"active_task_ids":["t1"],"integrity_digest":"d","last_event_cursor":3,)") +
                  R"("local_scene_id":"safe-default","privacy":)" + privacyJSON +
                  R"(,"scene":"today","schema":"tavrix.native_session_continuity_bootstrap_api.v1",)" +
                  R"("schema_version":1,"session_id":"session-1","updated_at":"now/then"})");
    // Decoding does not verify the signature: the digest "d" is accepted and kept as it stands.
    // Checking it is a separate step from reading the JSON.
    EXPECT_EQ(JSON(bare).get<NativeSessionSnapshot>(), bare);

    // The three optional identifiers are filled in, so the round trip also covers keys that the
    // bare snapshot leaves out.
    NativeSessionSnapshot full = bare;
    full.previous_session_id = "session-0";
    full.selection_id = "sel";
    full.active_agent_id = "agent";
    JSON encoded = full;
    encoded["extra"] = 1;
    EXPECT_EQ(encoded.get<NativeSessionSnapshot>(), full);
    encoded.erase("updated_at");
    EXPECT_THROW_CASE((void)encoded.get<NativeSessionSnapshot>(), JSONDecodingError::keyNotFound);

    // With no digest given, last_snapshot_digest is missing from the expected text, not written as
    // null.
    const NativeSessionIndex index("session-1", std::nullopt, "today", "t");
    EXPECT_EQ(PlatformJSON::compactSorted(JSON(index)),
              R"({"last_snapshot_id":"session-1","safe_default_scene":"today",)"
              R"("schema":"tavrix.native_session_continuity_bootstrap_api.v1","updated_at":"t"})");
    EXPECT_EQ(JSON(index).get<NativeSessionIndex>(), index);
}

// Events and states read back from exactly their texts; any other text gives nothing.
TEST(NativeSessionContinuityRecords, EventAndStateTexts) {
    EXPECT_EQ(rawValue(NativeProvenanceEvent::codeChangeReceipt), "code.change.receipt");
    EXPECT_EQ(provenanceEvent("bootstrap.completed"), NativeProvenanceEvent::bootstrapCompleted);
    // Matching is case-sensitive, and the lookup function answers an unknown text with an empty
    // optional.
    EXPECT_EQ(provenanceEvent("Session.opened"), std::nullopt);
    // The same kind of unknown text throws when it arrives through JSON, so a stored record with
    // an unrecognised event fails to decode.
    EXPECT_THROW_CASE((void)JSON("session.reopened").get<NativeProvenanceEvent>(), JSONDecodingError::dataCorrupted);

    EXPECT_EQ(text(NativeBootstrapState::shell_usable_cached), "shell_usable_cached");
    EXPECT_EQ(bootstrapState("blocked"), NativeBootstrapState::blocked);
    EXPECT_EQ(bootstrapState("Ready"), std::nullopt);
    // States are ordered, with checking before ready; reordering the enumerators could break code
    // that compares them.
    EXPECT_LT(NativeBootstrapState::checking, NativeBootstrapState::ready);
}

// The identifier pattern: 1 to 128 ASCII characters, a letter or digit first.
TEST(NativeSessionContinuityRecords, IdentifierPattern) {
    using NativeSessionContinuity::isIdentifier;
    // The length limit is tested on both sides, 128 and 129. "é" fails because its bytes lie
    // outside ASCII, and "a\n" guards against a pattern whose end anchor would accept a trailing
    // newline.
    const std::pair<std::string, bool> rows[] = {{"a", true},
                                                 {std::string(128, 'a'), true},
                                                 {std::string(129, 'a'), false},
                                                 {"", false},
                                                 {".x", false},
                                                 {"-x", false},
                                                 {"a b", false},
                                                 {"a/b", false},
                                                 {"bootstrap:0f0e-x_y.z", true},
                                                 {"é", false},
                                                 {"a\n", false}};
    for (const auto& [candidate, expected] : rows) {
        SCOPED_TRACE(candidate);
        EXPECT_EQ(isIdentifier(candidate), expected);
    }
}

// Builds a fresh report that ends blocked, with one passed check. The schema and the flags are not
// arguments, so the tests see what the constructor sets.
NativeBootstrapReport report() {
    return NativeBootstrapReport("boot-1", "linux", {NativeBootstrapState::cold_start, NativeBootstrapState::blocked},
                                 NativeBootstrapState::blocked,
                                 {{"data-1", "local_data_writable", "passed", true, "t"}}, {});
}

// The report's initialiser fixes its schema and flags; decoding refuses an unknown state but not
// another schema.
TEST(NativeBootstrapDocuments, ReportFixesItsFlagsAndDecodesLeniently) {
    const auto made = report();
    EXPECT_EQ(made.schema, "tavrix.native_session_continuity_bootstrap_api.v1");
    EXPECT_TRUE(made.shell_usable_before_checks_complete);
    EXPECT_FALSE(made.legacy_sidecar_fallback || made.network_called || made.credential_accessed ||
                 made.upstream_mutated);
    JSON encoded = made;
    EXPECT_EQ(encoded.get<NativeBootstrapReport>(), made);
    // The foreign schema is kept as read, not replaced by the constructor's constant, so a caller
    // that cares about the schema must compare it itself.
    encoded["schema"] = "another.schema";
    EXPECT_EQ(encoded.get<NativeBootstrapReport>().schema, "another.schema");
    // The state name differs from a known one just by its capital letter, and that is enough to
    // refuse the whole report.
    encoded["terminal_state"] = "Ready";
    EXPECT_THROW_CASE((void)encoded.get<NativeBootstrapReport>(), JSONDecodingError::dataCorrupted);
}

// Readiness needs every key and ignores extra ones; a result without a restored snapshot leaves
// out its optional keys, and the order of the stale list matters for equality.
TEST(NativeBootstrapDocuments, ReadinessAndResultForms) {
    JSON readiness = JSON::parse(R"({"authority_available":true,"local_data_writable":true,)"
                                 R"("ledger_integrity_verified":true,"sdk_authority_verified":false,)"
                                 R"("provider_detected":false,"update_check_status":"passed",)"
                                 R"("available_task_ids":["t1"],"platform":"linux","extra":0})");
    EXPECT_EQ(readiness.get<NativeBootstrapReadiness>().available_task_ids, std::vector<std::string>{"t1"});
    // A missing task list is not read as an empty one.
    readiness.erase("available_task_ids");
    EXPECT_THROW_CASE((void)readiness.get<NativeBootstrapReadiness>(), JSONDecodingError::keyNotFound);

    NativeResumeReceipt resume{"resume-1", "session-1", "missing", "today", "snapshot_missing", "t", {}, {}};
    // The result's own terminal state is ready while the nested report's is blocked; the two are
    // stored separately and must both survive the round trip.
    NativeBootstrapResult result("session-1", std::nullopt, {NativeBootstrapState::cold_start},
                                 NativeBootstrapState::ready, std::nullopt, "safe_default", {"t1", "t2"}, {}, {}, {},
                                 resume, report(), {});
    const JSON encoded = result;
    // These checks look for the key itself, since a null value would still count as contained.
    EXPECT_FALSE(encoded.contains("previous_session_id"));
    EXPECT_FALSE(encoded.contains("restored_snapshot"));
    EXPECT_FALSE(encoded["resume_receipt"].contains("snapshot_digest"));
    EXPECT_FALSE(result.network_called || result.credential_accessed || result.legacy_sidecar_fallback);
    EXPECT_EQ(encoded.get<NativeBootstrapResult>(), result);
    // The copy holds the same two identifiers as {"t1", "t2"}, swapped. Equality compares them as
    // a sequence, so code that builds this list needs a stable order if results are to compare
    // equal.
    NativeBootstrapResult reordered = result;
    reordered.stale_detached_task_ids = {"t2", "t1"};
    EXPECT_NE(reordered, result);
}

} // namespace
} // namespace tavrix
