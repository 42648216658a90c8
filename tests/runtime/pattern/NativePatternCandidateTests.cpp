/*
 * Drives the candidate side of the catalog: simulating a template, installing the result, listing
 * it back, and refusing ids or stored JSON that do not fit. Most tests go through catalog() and
 * then read the files behind it, so a result is checked both as a returned packet and as what is
 * on disk. Several edit the stored JSON between two calls and rely on the next call loading that
 * edit. Order matters there: a call that creates the file comes before the edit, and bytes read
 * after the edit are the baseline for showing that later calls wrote nothing.
 */
#include "PatternCatalogTestSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {
namespace {

using Case = NativePatternCatalogError;

// The argument may be several code points that display as one character; the count is of whole
// repeats, and zero or less gives an empty string.
std::string repeatedGrapheme(const std::string& grapheme, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += grapheme;
    return out;
}

// Candidate ids cover the template, the whole context and the whole evidence surface.
TEST(PatternCandidateID, IsPrefixedAndCoversEveryInput) {
    // A literal value pins the derivation itself: ids are stored in the lifecycle file, so a
    // changed derivation would stop repeat installs from finding their candidates.
    EXPECT_EQ(NativePatternCatalogRuntime::candidateID("a", "b", "c"), "pcand_a52dd81bfd5e");
    EXPECT_NE(NativePatternCatalogRuntime::candidateID("a", "b", ""),
              NativePatternCatalogRuntime::candidateID("a", "b", "c"));
    // Six characters of "pcand_" plus twelve of digest make 18, and an empty evidence surface does
    // not shorten it.
    EXPECT_EQ(NativePatternCatalogRuntime::candidateID("a", "b", "").size(), 18u);
}

// Without a lifecycle file the listing is the initial state, and nothing is made.
TEST_F(PatternCatalogTest, ListingWithoutAFileIsTheInitialStateAndMakesNothing) {
    const NativePatternLifecycleState state = catalog().listCandidates();
    EXPECT_EQ(state, NativePatternLifecycleState{});
    EXPECT_EQ(state.schema, "tavrix.pattern_catalog_lifecycle.v1");
    EXPECT_EQ(state.candidate_status_values.size(), 6u);
    EXPECT_EQ(state.decision_values.size(), 4u);
    EXPECT_EQ(state.excluded_claims.size(), 10u);
    EXPECT_TRUE(state.candidates.empty() && state.feedback.empty() && state.decisions.empty() && state.exports.empty());
    EXPECT_FALSE(std::filesystem::exists(catalogFolder()));
    (void)catalog().listCards();
    // listCards has seeded the template store by now, so this covers the folder being there while
    // the lifecycle file is not.
    EXPECT_EQ(catalog().listCandidates(), NativePatternLifecycleState{});
    EXPECT_FALSE(std::filesystem::exists(lifecycleFile()));
}

// A simulation seeds a missing store and writes nothing else.
TEST_F(PatternCatalogTest, SimulationSeedsTheStoreOnlyAndCarriesThirteenClaims) {
    const NativePatternSimulationPacket packet =
        catalog().simulate(" continue_signal_safe_unit ", "  fixing tests\t", "");
    EXPECT_TRUE(std::filesystem::exists(templatesFile()));
    EXPECT_FALSE(std::filesystem::exists(lifecycleFile()));
    EXPECT_EQ(packet.template_id, "continue_signal_safe_unit");
    EXPECT_EQ(packet.local_context, "fixing tests");
    // Empty evidence stays empty, unlike a blank context, which is replaced by a placeholder text.
    EXPECT_EQ(packet.evidence_surface, "");
    EXPECT_EQ(packet.recognized_cue, "TYPE_CONTINUE_ONLY or TYPE_CONTINUE_UNCERTAIN");
    EXPECT_EQ(packet.intended_action, NativePatternCatalogRuntime::seedTemplates()[0].action_script);
    // An assertion that stops the test, because the checks below index up to 12 and a shorter list
    // would be read out of range.
    ASSERT_EQ(packet.excluded_claims.size(), 13u);
    EXPECT_EQ(packet.excluded_claims[10], "template_installed");
    EXPECT_EQ(packet.excluded_claims[12], "template_shared");
    EXPECT_EQ(packet.encode().size(), 21u);
}

// Installing writes one candidate; the same install again writes nothing and returns it as stored.
TEST_F(PatternCatalogTest, InstallRecordsOnceAndRepeatsReturnTheStoredCandidate) {
    const NativePatternCandidatePacket first = catalog().installCandidate("rpd_safest_unit_execution", "ctx", "ev");
    EXPECT_EQ(first.status, "candidate_installed");
    EXPECT_EQ(first.excluded_claims.size(), 10u);
    // Simulating after the install gives an equal packet, so a simulation must not depend on
    // stored candidates or carry anything that varies between calls.
    EXPECT_EQ(first.simulation, catalog().simulate("rpd_safest_unit_execution", "ctx", "ev"));
    const NativePatternCandidate& candidate = first.candidate;
    EXPECT_EQ(candidate.candidate_id,
              NativePatternCatalogRuntime::candidateID("rpd_safest_unit_execution", "ctx", "ev"));
    EXPECT_EQ(candidate.status, "candidate_installed");
    EXPECT_EQ(candidate.recognized_cue, "recurring_cue_or_pattern_candidate_visible");
    EXPECT_EQ(candidate.expected_evidence_path, "rpd_self_pattern_adaptation_and_rpd_growth_environment_verifiers");
    EXPECT_EQ(candidate.claim_boundary, "local candidate ledger only");
    // Owner read and write only; group and others get no access to the recorded contexts.
    EXPECT_EQ(test::fileMode(lifecycleFile()), 0600u);
    const std::string written = test::readFile(lifecycleFile());
    // Comparing with a one-element vector proves both the count and the content, and stops the
    // test before the edits below index candidates[0].
    ASSERT_EQ(catalog().listCandidates().candidates, std::vector<NativePatternCandidate>{candidate});

    // A stored candidate that has moved on comes back as stored, under the install status.
    nlohmann::json stored = nlohmann::json::parse(written);
    stored["candidates"][0]["status"] = "promoted_local";
    stored["candidates"][0]["feedback_count"] = 2;
    test::writeFile(lifecycleFile(), stored.dump());
    // Taken after the edit, so the last comparison shows whether the second install rewrote the
    // file.
    const std::string edited = test::readFile(lifecycleFile());
    const NativePatternCandidatePacket again = catalog().installCandidate("rpd_safest_unit_execution", "ctx", "ev");
    EXPECT_EQ(again.status, "candidate_installed");
    EXPECT_EQ(again.candidate.status, "promoted_local");
    EXPECT_EQ(again.candidate.feedback_count, 2);
    EXPECT_EQ(test::readFile(lifecycleFile()), edited);
}

// Context normalisation: spaces and tabs only are "not provided"; a line break is kept; the
// summary holds the first 180 characters while the packet and the id use the whole text.
TEST_F(PatternCatalogTest, LocalContextIsNormalisedAndSummarised) {
    // U+3000 is the ideographic space, three bytes in UTF-8, so trimming has to recognise whole
    // code points and not just the ASCII space and tab.
    const NativePatternCandidatePacket blank =
        catalog().installCandidate("continue_signal_safe_unit", "  \t\u3000", "e");
    EXPECT_EQ(blank.simulation.local_context, "local context not provided");
    EXPECT_EQ(blank.candidate.local_context_summary, "local context not provided");
    // The id is built from the placeholder, not from the raw blanks, so every blank context for
    // the same template and evidence lands on one candidate.
    EXPECT_EQ(blank.candidate.candidate_id,
              NativePatternCatalogRuntime::candidateID("continue_signal_safe_unit", "local context not provided", "e"));

    const NativePatternCandidatePacket lineBreak = catalog().installCandidate("continue_signal_safe_unit", "\n", "e");
    EXPECT_EQ(lineBreak.simulation.local_context, "\n");
    EXPECT_EQ(lineBreak.candidate.local_context_summary, "\n");

    // An "e" with a combining acute accent is one visible character but two code points and three
    // bytes. The context is therefore 500 characters, 1000 code points and 1500 bytes, which tells
    // the possible ways of counting apart.
    const std::string longContext = repeatedGrapheme("e\u0301", 500);
    const NativePatternCandidatePacket summarised =
        catalog().installCandidate("continue_signal_safe_unit", longContext, "e");
    EXPECT_EQ(summarised.simulation.local_context, longContext);
    // 180 characters here are 540 bytes. A cut at 180 code points would keep 90 of them, and a cut
    // at 180 bytes only 60.
    EXPECT_EQ(summarised.candidate.local_context_summary, repeatedGrapheme("e\u0301", 180));
    // Long contexts that share their first 180 characters must stay separate candidates, so the id
    // cannot be built from the summary.
    EXPECT_EQ(summarised.candidate.candidate_id,
              NativePatternCatalogRuntime::candidateID("continue_signal_safe_unit", longContext, "e"));
    EXPECT_EQ(catalog().listCandidates().candidates.size(), 3u);
}

// Template ids are trimmed of spaces and tabs only; a miss carries the id as passed.
TEST_F(PatternCatalogTest, TemplateLookupTrimsSpacesButNotLineBreaks) {
    EXPECT_EQ(catalog().installCandidate(" continue_signal_safe_unit\t", "c", "e").candidate.template_id,
              "continue_signal_safe_unit");
    // The first id is a seeded one plus a line break. Trimming leaves the break in place, so the
    // lookup misses and the failure carries the break too.
    for (const std::string id : {"continue_signal_safe_unit\n", "unknown"}) {
        SCOPED_TRACE(id);
        expectPatternFailure(patternFailure(Case::templateNotFound, id),
                             [&] { return catalog().simulate(id, "c", "e"); });
        expectPatternFailure(patternFailure(Case::templateNotFound, id),
                             [&] { return catalog().installCandidate(id, "c", "e"); });
    }
    // Only the install at the top counts; the refused ones recorded no candidate.
    EXPECT_EQ(catalog().listCandidates().candidates.size(), 1u);
}

// A template without cues recognises the empty cue.
TEST_F(PatternCatalogTest, TemplateWithoutCuesRecognisesNothing) {
    (void)catalog().listCards();
    nlohmann::json stored = nlohmann::json::parse(test::readFile(templatesFile()));
    // Index 2 must be the template installed below, so this edit depends on the order in which the
    // store is seeded.
    stored["entries"][2]["cue_schema"] = nlohmann::json::array();
    test::writeFile(templatesFile(), stored.dump());
    const NativePatternCandidatePacket packet = catalog().installCandidate("pattern_template_import_export", "c", "e");
    // An empty cue list is accepted, not refused, and the empty cue passes from the simulation
    // into the stored candidate.
    EXPECT_EQ(packet.simulation.recognized_cue, "");
    EXPECT_EQ(packet.candidate.recognized_cue, "");
}

// Another stored schema is kept; a state without "exports" fails every load and is not rewritten.
TEST_F(PatternCatalogTest, LifecycleSchemaIsKeptAndAMissingKeyFailsEveryLoad) {
    (void)catalog().installCandidate("continue_signal_safe_unit", "one", "e");
    nlohmann::json stored = nlohmann::json::parse(test::readFile(lifecycleFile()));
    stored["schema"] = "older.lifecycle.v0";
    test::writeFile(lifecycleFile(), stored.dump());
    (void)catalog().installCandidate("continue_signal_safe_unit", "two", "e");
    // The context "two" makes a new id, which forces a real load and rewrite. Repeating "one"
    // would write nothing and prove nothing about the schema.
    EXPECT_EQ(catalog().listCandidates().schema, "older.lifecycle.v0");

    stored = nlohmann::json::parse(test::readFile(lifecycleFile()));
    stored.erase("exports");
    test::writeFile(lifecycleFile(), stored.dump());
    const std::string broken = test::readFile(lifecycleFile());
    // The id comes from the template store, which still loads on its own. The install below
    // therefore fails on the lifecycle file and not on an unknown template.
    const std::string id = catalog().listCards().cards[0].template_id;
    EXPECT_THROW_CASE((void)catalog().listCandidates(), JSONDecodingError::keyNotFound);
    EXPECT_THROW_CASE((void)catalog().installCandidate(id, "three", "e"), JSONDecodingError::keyNotFound);
    // No candidate has this id, yet the error is the missing key: the state is loaded before the
    // candidate is looked up.
    EXPECT_THROW_CASE((void)catalog().recordFeedback("pcand_x", "s", "", "e"), JSONDecodingError::keyNotFound);
    EXPECT_THROW_CASE((void)catalog().decide("pcand_x", "hold", "e"), JSONDecodingError::keyNotFound);
    EXPECT_EQ(test::readFile(lifecycleFile()), broken);

    // The outermost braces are the argument list of array(), and the pairs inside form one object,
    // so "exports" holds a single record with five keys.
    stored["exports"] = nlohmann::json::array({{{"export_id", "pexp_1"},
                                                {"candidate_id", "c"},
                                                {"template_id", "t"},
                                                {"candidate_status", "held_local"},
                                                {"claim_boundary", "sanitized local export packet only"}}});
    // With "exports" back, the quoted number is the one thing wrong, and decoding must not convert
    // it.
    stored["candidates"][0]["feedback_count"] = "1";
    test::writeFile(lifecycleFile(), stored.dump());
    EXPECT_THROW_CASE((void)catalog().listCandidates(), JSONDecodingError::typeMismatch);
    stored["candidates"][0]["feedback_count"] = 1;
    test::writeFile(lifecycleFile(), stored.dump());
    // The export names candidate "c", which is not in the list, and still loads: decoding checks
    // keys and types, not references between records.
    EXPECT_EQ(catalog().listCandidates().exports.size(), 1u);
}

// The lifecycle records survive their own JSON form.
TEST(PatternLifecycleRecords, RoundTripTheirJSON) {
    NativePatternLifecycleState state;
    NativePatternCandidate candidate;
    candidate.candidate_id = "pcand_000000000000";
    // A count other than zero, so that a field lost on the way cannot pass by matching a zero
    // default.
    candidate.feedback_count = 3;
    state.candidates.push_back(candidate);
    // The values are matched to fields by position. Most are strings, so a reordered struct would
    // still compile with values in the wrong fields.
    state.feedback.push_back({"pfb_1", "pcand_000000000000", "t", "s", "observed", "", "local feedback signal only"});
    state.decisions.push_back(
        {"pdec_1", "pcand_000000000000", "t", "hold", "held_local", "e", "local Decision ledger only"});
    state.exports.push_back({"pexp_1", "pcand_000000000000", "t", "held_local", "sanitized local export packet only"});
    // Each of the four lists holds one record, so dropping any list in either direction breaks the
    // equality.
    EXPECT_EQ(NativePatternLifecycleState::decode(state.encode()), state);
}

} // namespace
} // namespace tavrix
