/*
 * Runs the catalog's feedback and decision calls on real files and checks the returned packet, the
 * error with its detail text, and the bytes on disk. A candidate has to be installed first,
 * because both calls look it up by id; feedback then opens the way to promotion, and a decision
 * changes the candidate's status and count. The lifecycle and templates files carry the state from
 * one call to the next, so some tests edit them in between. Equal bytes before and after a call
 * show that a refusal or a repeat changed nothing.
 */
#include "PatternCatalogTestSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {
namespace {

using Case = NativePatternCatalogError;

class PatternDecisionTest : public PatternCatalogTest {
  protected:
    // Returns the generated candidate id, which the later calls need, not the template id. The
    // default is a seeded template, so installing works in an empty catalog.
    std::string installedDecisionCandidate(const std::string& templateID = "continue_signal_safe_unit") {
        return catalog().installCandidate(templateID, "ctx", "ev").candidate.candidate_id;
    }
    // Sets one member of the first stored candidate.
    void editFirstDecisionCandidate(const std::string& key, const nlohmann::json& value) {
        // Needs a file that already holds a candidate. On an empty list nlohmann's operator[]
        // would add an element instead of failing, and the test would go on with a made-up
        // candidate.
        nlohmann::json stored = nlohmann::json::parse(test::readFile(lifecycleFile()));
        stored["candidates"][0][key] = value;
        test::writeFile(lifecycleFile(), stored.dump());
    }
};

// The ids are the catalog's prefix and 12 hex digits of the joined inputs.
TEST(PatternEventIDs, MatchTheirExamples) {
    // Literal digests belong here because the later tests compare with these same functions and
    // would not notice a changed formula. Such a change would also stop a repeat from matching the
    // event already stored.
    EXPECT_EQ(NativePatternCatalogRuntime::feedbackID("pcand_x", "s", "observed", "c"), "pfb_81df9836c399");
    EXPECT_EQ(NativePatternCatalogRuntime::decisionID("pcand_x", "promote", "c"), "pdec_9641676a279b");
}

// Refused requests read nothing: no folder is made, and a damaged file does not matter.
TEST_F(PatternDecisionTest, BadRequestsAreRefusedBeforeAnyRead) {
    // The signal is checked before the candidate: pcand_x does not exist either, yet the error
    // names the blank signal.
    expectPatternFailure(patternFailure(Case::invalidRequest, "feedback_signal is required"),
                         [&] { return catalog().recordFeedback("pcand_x", " \t", "o", "e"); });
    expectPatternFailure(patternFailure(Case::candidateNotFound, "pcand_x"),
                         [&] { return catalog().recordFeedback("pcand_x", "s", "o", "e"); });
    expectPatternFailure(patternFailure(Case::candidateNotFound, " pcand_x"),
                         [&] { return catalog().decide(" pcand_x", "hold", "e"); });
    EXPECT_FALSE(std::filesystem::exists(catalogFolder()));

    // From here a read would end in a JSON error, so getting the request error instead shows which
    // check ran first.
    test::writeFile(lifecycleFile(), "{ not json");
    // A line feed is not trimmed from a decision, though outer spaces and tabs are, as the
    // accepted "  Promote\t" shows further down.
    expectPatternFailure(patternFailure(Case::unsupportedDecision, "promote\n"),
                         [&] { return catalog().decide("pcand_x", "promote\n", "e"); });
    expectPatternFailure(patternFailure(Case::unsupportedDecision, "publish"),
                         [&] { return catalog().decide("pcand_x", "publish", "e"); });
    expectPatternFailure(patternFailure(Case::invalidRequest, "feedback_signal is required"),
                         [&] { return catalog().recordFeedback("pcand_x", "", "o", "e"); });
    // A valid decision does reach the read, which proves the file is damaged enough to fail; that
    // failure must not replace the file.
    EXPECT_THROW_CASE((void)catalog().decide("pcand_x", "hold", "e"), JSONDecodingError::dataCorrupted);
    EXPECT_EQ(test::readFile(lifecycleFile()), "{ not json");
}

// Feedback is recorded once per id; an empty outcome is "observed"; the first feedback moves the
// status while no decision has been made, later ones only count.
TEST_F(PatternDecisionTest, FeedbackIsRecordedOnceAndCounted) {
    const std::string id = installedDecisionCandidate();
    // The id is hashed from the cleaned values, which lets this padded call and the plain one
    // below meet on the same id.
    const NativePatternFeedbackPacket first = catalog().recordFeedback("  " + id + "\t", " worked ", "   ", "ev");
    EXPECT_EQ(first.status, "feedback_observed");
    EXPECT_EQ(first.feedback.candidate_id, id);
    EXPECT_EQ(first.feedback.feedback_signal, "worked");
    EXPECT_EQ(first.feedback.outcome, "observed");
    EXPECT_EQ(first.feedback.feedback_id, NativePatternCatalogRuntime::feedbackID(id, "worked", "observed", "ev"));
    EXPECT_EQ(first.candidate.status, "feedback_observed");
    EXPECT_EQ(first.candidate.feedback_count, 1);
    const std::string once = test::readFile(lifecycleFile());

    const NativePatternFeedbackPacket repeat = catalog().recordFeedback(id, "worked", "observed", "ev");
    EXPECT_EQ(repeat.feedback, first.feedback);
    EXPECT_EQ(repeat.candidate.feedback_count, 1);
    EXPECT_EQ(test::readFile(lifecycleFile()), once);

    (void)catalog().decide(id, "stop", "ev");
    // New texts give a new id, so the count goes from 1 to 2. The packet's status tells what this
    // call did, while the candidate keeps the status its decision gave it.
    const NativePatternFeedbackPacket afterStop = catalog().recordFeedback(id, "again", "fine", "ev");
    EXPECT_EQ(afterStop.status, "feedback_observed");
    EXPECT_EQ(afterStop.candidate.status, "stopped_local");
    EXPECT_EQ(afterStop.candidate.feedback_count, 2);
    const NativePatternLifecycleState state = catalog().listCandidates();
    EXPECT_EQ(state.feedback.size(), 2u);
    EXPECT_EQ(state.candidates[0], afterStop.candidate);
}

// Promotion needs a feedback; then it succeeds, and "  Promote\t" counts as promote.
TEST_F(PatternDecisionTest, PromotionIsGatedOnFeedback) {
    const std::string id = installedDecisionCandidate();
    const std::string installed = test::readFile(lifecycleFile());
    expectPatternFailure(patternFailure(Case::promotionRequiresFeedback),
                         [&] { return catalog().decide(id, "promote", "ev"); });
    EXPECT_EQ(test::readFile(lifecycleFile()), installed);

    (void)catalog().recordFeedback(id, "s", "", "ev");
    const NativePatternDecisionPacket promoted = catalog().decide(id, "  Promote\t", "ev");
    EXPECT_EQ(promoted.status, "promoted_local");
    EXPECT_EQ(promoted.decision.decision, "promote");
    EXPECT_EQ(promoted.decision.candidate_status, "promoted_local");
    EXPECT_EQ(promoted.decision.decision_id, NativePatternCatalogRuntime::decisionID(id, "promote", "ev"));
    EXPECT_EQ(promoted.candidate.status, "promoted_local");
    EXPECT_EQ(promoted.candidate.decision_count, 1);
    EXPECT_EQ(promoted.excluded_claims.size(), 10u);

    // Repeating it at once is a replay: the same packet, nothing written.
    const std::string recorded = test::readFile(lifecycleFile());
    EXPECT_EQ(catalog().decide(id, "promote", "ev"), promoted);
    EXPECT_EQ(test::readFile(lifecycleFile()), recorded);
}

// Promote, demote, promote on one evidence is a stale replay; another evidence is a new decision.
TEST_F(PatternDecisionTest, StaleReplayIsRefused) {
    const std::string id = installedDecisionCandidate();
    (void)catalog().recordFeedback(id, "s", "", "ev");
    (void)catalog().decide(id, "promote", "ev1");
    (void)catalog().decide(id, "demote", "ev1");
    const std::string before = test::readFile(lifecycleFile());
    // The same candidate, decision and evidence give the first promotion's id again, but the
    // demotion has changed the status since. Returning the old packet would report a status that
    // no longer holds.
    expectPatternFailure(patternFailure(Case::invalidRequest, "stale_decision_replay"),
                         [&] { return catalog().decide(id, "promote", "ev1"); });
    EXPECT_EQ(test::readFile(lifecycleFile()), before);
    const NativePatternDecisionPacket fresh = catalog().decide(id, "promote", "ev2");
    EXPECT_EQ(fresh.candidate.decision_count, 3);
    EXPECT_EQ(fresh.candidate.status, "promoted_local");
    EXPECT_EQ(catalog().listCandidates().decisions.size(), 3u);
}

// The promotion gate looks the template up: a missing one or a procedure card's is refused, while
// the other decisions need neither feedback nor template.
TEST_F(PatternDecisionTest, PromotionGateChecksTheTemplate) {
    // Feedback is given first so that the template is the only thing left to refuse the promotion.
    const std::string id = installedDecisionCandidate("pattern_template_import_export");
    (void)catalog().recordFeedback(id, "s", "", "ev");
    nlohmann::json store = nlohmann::json::parse(test::readFile(templatesFile()));
    store["entries"][2]["procedure_card_json"] = "";
    test::writeFile(templatesFile(), store.dump());
    expectPatternFailure(patternFailure(Case::invalidRequest, "procedure_review_required"),
                         [&] { return catalog().decide(id, "promote", "ev"); });
    for (const char* decision : {"demote", "stop", "hold"}) {
        SCOPED_TRACE(decision);
        EXPECT_NO_THROW((void)catalog().decide(id, decision, "ev"));
    }
    // A store that exists but lacks the entry is not refilled; removing the whole file, further
    // down, is what brings the seeded entries back.
    store["entries"].erase(2);
    test::writeFile(templatesFile(), store.dump());
    expectPatternFailure(patternFailure(Case::templateNotFound, "pattern_template_import_export"),
                         [&] { return catalog().decide(id, "promote", "ev"); });
    // A missing store is seeded by the gate.
    std::filesystem::remove(templatesFile());
    // The refused promotions left no event, so this is a new decision and not a replay, and the
    // feedback still counts after three other decisions.
    EXPECT_EQ(catalog().decide(id, "promote", "ev").status, "promoted_local");
    EXPECT_TRUE(std::filesystem::exists(templatesFile()));
}

// Counts at the largest value never wrap: the call is refused and the file stays as it was.
TEST_F(PatternDecisionTest, CountsAtTheLimitAreRefused) {
    const std::string id = installedDecisionCandidate();
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // The counts are planted without matching events, which the reader accepts. One more than
    // 9223372036854775807 would be signed overflow, undefined in C++, so the limit has to be
    // tested before adding.
    editFirstDecisionCandidate("feedback_count", largest);
    editFirstDecisionCandidate("decision_count", largest);
    const std::string before = test::readFile(lifecycleFile());
    expectPatternFailure(patternFailure(Case::invalidRequest, "counter_overflow"),
                         [&] { return catalog().recordFeedback(id, "s", "o", "ev"); });
    expectPatternFailure(patternFailure(Case::invalidRequest, "counter_overflow"),
                         [&] { return catalog().decide(id, "hold", "ev"); });
    EXPECT_EQ(test::readFile(lifecycleFile()), before);
    EXPECT_EQ(catalog().listCandidates().candidates[0].feedback_count, largest);
}

} // namespace
} // namespace tavrix
