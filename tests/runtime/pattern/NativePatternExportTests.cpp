#include "PatternCatalogTestSupport.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"
#include "support/ProcedureCardSample.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativePatternExportTests {
namespace {

using Catalog = NativePatternCatalogRuntime;

class PatternExportTest : public PatternCatalogTest {
  protected:
    [[nodiscard]] std::string installedCandidate(const std::string& templateID = "continue_signal_safe_unit") const {
        return catalog().installCandidate(templateID, "ctx", "ev").candidate.candidate_id;
    }
};

// The export id is "pexp_" and the first 12 hex digits of the candidate id's SHA-256.
TEST_F(PatternExportTest, ExportIDOfAbc) {
    EXPECT_EQ(Catalog::exportID("abc"), "pexp_ba7816bf8f01");
    EXPECT_EQ(Catalog::exportID("pcand_x").size(), 17u);
}

// The packet carries the template's own fields and the fixed texts, nothing of the local context
// or history, and its event is recorded once.
TEST_F(PatternExportTest, ExportIsSanitisedAndRecordedOnce) {
    const std::string id = installedCandidate();
    const NativePatternExportPacket packet = catalog().exportCandidate(id);
    EXPECT_EQ(packet.schema, Catalog::exportSchema);
    EXPECT_TRUE(packet.ok);
    EXPECT_EQ(packet.status, "sanitized_export_ready");
    EXPECT_EQ(packet.claim_boundary, "sanitized local export packet only");
    ASSERT_EQ(packet.excluded_claims.size(), 12u);
    EXPECT_EQ(packet.excluded_claims.front(), "live_public_marketplace");
    EXPECT_EQ(packet.excluded_claims[9], "template_shared_publicly");
    EXPECT_EQ(packet.excluded_claims[10], "raw_local_context_exported");
    EXPECT_EQ(packet.excluded_claims[11], "private_run_evidence_exported");
    EXPECT_EQ(packet.exportEvent.export_id, Catalog::exportID(id));
    EXPECT_EQ(packet.exportEvent.candidate_id, id);
    EXPECT_EQ(packet.exportEvent.template_id, "continue_signal_safe_unit");
    EXPECT_EQ(packet.exportEvent.candidate_status, "candidate_installed");
    const NativePatternTemplateEntry& seeded = Catalog::seedTemplates().front();
    EXPECT_EQ(packet.template_packet.intent, seeded.intent);
    EXPECT_EQ(packet.template_packet.action_script, seeded.action_script);
    EXPECT_EQ(packet.template_packet.stop_rules, seeded.stop_rules);

    const nlohmann::json encoded = packet.encode();
    EXPECT_EQ(NativePatternExportPacket::decode(encoded), packet);
    for (const char* key : {"sanitized_example", "origin", "revision", "revision_digest", "procedure_card_json",
                            "local_adaptation_required"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(encoded["template_packet"].contains(key));
    }
    const std::string text = encoded.dump();
    for (const char* local : {"\"ctx\"", "evidence_surface", "recognized_cue", "expected_evidence_path"}) {
        EXPECT_EQ(text.find(local), std::string::npos) << local;
    }
    EXPECT_EQ(catalog().listCandidates().exports, std::vector<NativePatternExportEvent>{packet.exportEvent});

    // Again, after the status changed: the current status comes back, the stored event stays
    // and nothing is written.
    (void)catalog().recordFeedback(id, "worked", "", "ev");
    const std::string bytes = test::readFile(lifecycleFile());
    const NativePatternExportPacket again = catalog().exportCandidate("\t " + id + " ");
    EXPECT_EQ(again.exportEvent.candidate_status, "feedback_observed");
    EXPECT_EQ(again.template_packet, packet.template_packet);
    EXPECT_EQ(test::readFile(lifecycleFile()), bytes);
    EXPECT_EQ(catalog().listCandidates().exports.front().candidate_status, "candidate_installed");
}

// A stopped candidate exports like any other and its event carries that status.
TEST_F(PatternExportTest, StoppedCandidateExports) {
    const std::string id = installedCandidate();
    (void)catalog().decide(id, "stop", "ev");
    EXPECT_EQ(catalog().exportCandidate(id).exportEvent.candidate_status, "stopped_local");
    EXPECT_EQ(catalog().listCandidates().exports.front().candidate_status, "stopped_local");
}

// A procedure card's candidate is refused, and the lifecycle file stays as it was.
TEST_F(PatternExportTest, ProcedureCardCandidateNeedsReview) {
    const NativePatternTemplateEntry card = catalog().importProcedureCard(test::procedureCardText());
    const std::string id = installedCandidate(card.template_id);
    const NativePatternLifecycleState before = catalog().listCandidates();
    const std::string bytes = test::readFile(lifecycleFile());
    expectPatternFailure(
        patternFailure(NativePatternCatalogError::invalidRequest, "procedure_sensitivity_review_required"),
        [&] { return catalog().exportCandidate(id); });
    EXPECT_EQ(test::readFile(lifecycleFile()), bytes);
    EXPECT_EQ(catalog().listCandidates(), before);
}

// Unknown candidates (none while there is no folder, which is not made) and a trailing line break
// are candidateNotFound with the id as passed; a candidate whose template is gone is
// templateNotFound.
TEST_F(PatternExportTest, MissingCandidatesAndTemplates) {
    expectPatternFailure(patternFailure(NativePatternCatalogError::candidateNotFound, "pcand_x"),
                         [&] { return catalog().exportCandidate("pcand_x"); });
    EXPECT_FALSE(std::filesystem::exists(catalogFolder()));
    const std::string id = installedCandidate();
    expectPatternFailure(patternFailure(NativePatternCatalogError::candidateNotFound, id + "\n"),
                         [&] { return catalog().exportCandidate(id + "\n"); });

    (void)catalog().authorTemplate(patternAbcInput());
    const std::string orphan = installedCandidate("abc");
    std::filesystem::remove(templatesFile());
    expectPatternFailure(patternFailure(NativePatternCatalogError::templateNotFound, "abc"),
                         [&] { return catalog().exportCandidate(orphan); });
    // The missing store was seeded on the way.
    EXPECT_EQ(catalog().listCards().cards.size(), 3u);
}

// Events stand in the order of each candidate's first export.
TEST_F(PatternExportTest, EventsKeepFirstExportOrder) {
    const std::string first = installedCandidate();
    const std::string second = installedCandidate("rpd_safest_unit_execution");
    (void)catalog().exportCandidate(second);
    (void)catalog().exportCandidate(first);
    (void)catalog().exportCandidate(second);
    const NativePatternLifecycleState state = catalog().listCandidates();
    ASSERT_EQ(state.exports.size(), 2u);
    EXPECT_EQ(state.exports[0].candidate_id, second);
    EXPECT_EQ(state.exports[1].candidate_id, first);
}

} // namespace
} // namespace tavrix::NativePatternExportTests
