// Taking a role lease reads every listed run as loading it does: whatever a run file holds, the
// lease fails as `load` of that run fails, also when the same run's valid bytes were read by an
// earlier lease, and a run rewritten since is judged by what it holds now.
#include "fuzz/FuzzSupport.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"
#include "support/TestSandbox.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeAgentWorkflowRoleLeaseTests {
namespace {

using J = nlohmann::json;
using JE = NativeAgentWorkflowJournalError;
using Journal = NativeAgentWorkflowJournal;
using Checkpoint = NativeAgentWorkflowCheckpoint;
namespace fs = std::filesystem;

Checkpoint checkpoint(const std::string& runID) {
    NativeAgentWorkflowRole writer;
    writer.id = "writer";
    writer.prompt = "Write the change in src/login";
    writer.skills = {{"style", "Be brief.", sha256Hex(std::string_view("Be brief.")), std::nullopt}};
    Checkpoint c;
    c.runID = runID;
    c.goal = "Fix the login bug";
    c.roles = {writer};
    c.states = {{"writer", "queued"}};
    return c;
}

// The review a replacement run of "run-1" as "run-2" carries.
NativeAgentWorkflowReplacementReview review() {
    NativeAgentWorkflowReplacementReview r;
    r.sourceSHA256 = std::string(64, 'a');
    r.candidateSHA256 = std::string(64, 'b');
    r.sourceRunID = "run-1";
    r.candidateRunID = "run-2";
    r.roleIDs = {"writer"};
    r.sourceCheckpointRevision = 1;
    return r;
}

using fuzz::outcome;

std::string upper(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The outcome of the journal's failure `code`, with the sentence the journal gives it.
std::string journalError(JE code) {
    std::string text;
    if (code == JE::corrupt) text = Journal::corruptText;
    if (code == JE::unsafeStorage) text = Journal::unsafeText;
    return outcome([code, text] { text.empty() ? fail(code) : fail(code, text); });
}

class WorkflowRoleLease : public test::JournalFolderTest {
  protected:
    std::string lease(const std::string& runID) const {
        return outcome([&] { journal().acquireRoleLease(runID, "writer")->release(); });
    }
    std::string load(const std::string& runID) const {
        return outcome([&] { (void)journal().load(runID); });
    }
};

// A run file whose content is not a valid checkpoint of its run fails the lease as it fails
// `load`, after its valid bytes were read by a lease before; its valid bytes pass again.
TEST_F(WorkflowRoleLease, InvalidRunContentFailsAsLoadDoes) {
    const auto j = journal();
    (void)j.save(checkpoint("run-1"), 0);
    (void)j.save(checkpoint("run-2"), 0);
    const auto valid = test::readFile(runFile("run-2"));
    const auto other = test::readFile(runFile("run-1"));
    ASSERT_EQ(lease("run-1"), "ok");

    const auto cp = checkpoint("run-2").toJSON();
    auto nullIntake = cp;
    nullIntake["reviewedIntake"] = nullptr;
    auto changedGoal = cp;
    changedGoal["goal"] = "Another goal";
    auto noGoal = cp;
    noGoal.erase("goal");
    const std::string corrupt = journalError(JE::corrupt);
    const struct {
        const char* label;
        std::string bytes;
        std::string expected; // empty: whatever `load` gives, which must be a failure
    } cases[] = {
        {"digest of nothing", envelope(cp, std::string(64, 'a')), corrupt},
        {"digest of another checkpoint", envelope(changedGoal, sha256Hex(Journal::encode(cp))), corrupt},
        {"digest in upper case", envelope(cp, upper(sha256Hex(Journal::encode(cp)))), corrupt},
        {"run id of another run", envelope(checkpoint("run-3").toJSON()), corrupt},
        {"bytes of another run", other, corrupt},
        {"null reviewed intake", envelope(nullIntake), corrupt},
        {"missing goal", envelope(noGoal), corrupt},
        {"revision 0", envelope(cp, std::nullopt, 0), corrupt},
        {"revision as text", envelope(cp, std::nullopt, "1"), corrupt},
        {"other schema", envelope(cp, std::nullopt, 1, "tavrix.agent_workflow_checkpoint.v2"), corrupt},
        {"repeated key", valid.substr(0, valid.size() - 1) + R"(,"revision":2})", ""},
        {"cut short", valid.substr(0, valid.size() / 2), ""},
        {"empty", "", ""},
        {"trailing text", valid + "x", ""},
        {"not an object", "[" + valid + "]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(runFile("run-2"), c.bytes);
        const auto loaded = load("run-2");
        EXPECT_NE(loaded, "ok");
        if (!c.expected.empty()) {
            EXPECT_EQ(loaded, c.expected);
        }
        EXPECT_EQ(lease("run-1"), loaded);
        test::writeFile(runFile("run-2"), valid);
        EXPECT_EQ(lease("run-1"), "ok");
    }
}

// Bytes that are not the journal's own form but decode to a checkpoint with the stored digest
// are valid for the lease as for `load`.
TEST_F(WorkflowRoleLease, OtherFormsOfValidContentPass) {
    const auto j = journal();
    (void)j.save(checkpoint("run-1"), 0);
    const auto cp = checkpoint("run-2");
    auto unknownKey = cp.toJSON();
    unknownKey["later"] = {{"b", 1}, {"a", "x/y"}};
    const J envelopeJSON = {{"schema", Journal::checkpointSchema},
                            {"revision", 3},
                            {"checkpoint", cp.toJSON()},
                            {"sha256", Journal::digest(cp)}};
    const std::string reordered = R"({"sha256":")" + Journal::digest(cp) + R"(","checkpoint":)" +
                                  Journal::encode(cp.toJSON()) + R"(,"schema":")" +
                                  std::string(Journal::checkpointSchema) + R"(","revision":3})";
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"unknown key", envelope(unknownKey, Journal::digest(cp))},
        {"spaced", envelopeJSON.dump(2)},
        {"keys in another order", reordered},
        {"escaped slash and letters",
         [&] {
             auto text = envelope(cp.toJSON());
             const auto at = text.find("src/login");
             return text.replace(at, 9, R"(src\/\u006cogin)");
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(runFile("run-2"), c.bytes);
        ASSERT_EQ(load("run-2"), "ok");
        EXPECT_EQ(j.load("run-2")->checkpoint, cp);
        EXPECT_EQ(lease("run-1"), "ok");
        EXPECT_EQ(lease("run-2"), "ok");
    }
}

// A reviewed intake that no longer matches its run fails the lease with the intake's own error,
// as it fails `load`.
TEST_F(WorkflowRoleLease, StaleReviewedIntakeFailsAsLoadDoes) {
    NativeIntentIntakeCandidate candidate;
    candidate.goal = "Fix the login bug";
    candidate.deliverables = {"a regression test"};
    const std::string request = "Fix the login bug and add a regression test.";
    const auto intake = NativeIntentIntakeRuntime::prepare(
        "req-1", "proj", request, candidate, NativeIntentIntakeRuntime::exactMatchProvenance(request, candidate), {},
        std::string("2026-01-31T08:15:00Z"));
    auto cp = checkpoint("run-2");
    cp.reviewedIntake = NativeAgentWorkflowReviewedIntake::make(
        intake, std::nullopt, 1, std::string(64, 'b'),
        NativeAgentWorkflowReviewedIntake::contentSHA256(cp.runID, cp.goal, cp.roles), std::nullopt);
    const auto j = journal();
    (void)j.save(checkpoint("run-1"), 0);
    (void)j.save(cp, 0);
    ASSERT_EQ(lease("run-1"), "ok");
    auto edited = cp.toJSON();
    edited["roles"][0]["prompt"] = "Write another change";
    test::writeFile(runFile("run-2"), envelope(edited));
    const auto loaded = load("run-2");
    EXPECT_EQ(loaded, outcome([] { fail(NativeAgentWorkflowError::staleReviewedIntake); }));
    EXPECT_EQ(lease("run-1"), loaded);
}

// The checks of the file itself hold for a run whose bytes were read before: a second link or
// open mode bits fail the listing, hence the lease, as unsafe storage.
TEST_F(WorkflowRoleLease, FileChecksHoldForKnownContent) {
    const auto j = journal();
    (void)j.save(checkpoint("run-1"), 0);
    (void)j.save(checkpoint("run-2"), 0);
    ASSERT_EQ(lease("run-1"), "ok");
    const auto unsafe = journalError(JE::unsafeStorage);
    fs::create_hard_link(runFile("run-2"), sandbox.work() / "second");
    EXPECT_EQ(lease("run-1"), unsafe);
    EXPECT_EQ(load("run-2"), unsafe);
    fs::remove(sandbox.work() / "second");
    EXPECT_EQ(lease("run-1"), "ok");
    fs::permissions(runFile("run-2"), static_cast<fs::perms>(0640));
    EXPECT_EQ(lease("run-1"), unsafe);
    EXPECT_EQ(load("run-2"), unsafe);
    fs::permissions(runFile("run-2"), static_cast<fs::perms>(0600));
    EXPECT_EQ(lease("run-1"), "ok");
}

// A run's replacement record is judged as it stands now: a valid record naming the run
// supersedes it, an inconsistent one is corrupt, one naming another run changes nothing, and
// a rewrite without the record lets the run's roles lease again.
TEST_F(WorkflowRoleLease, ReplacementRecordAsStoredNow) {
    const auto j = journal();
    (void)j.save(checkpoint("run-1"), 0);
    (void)j.save(checkpoint("run-2"), 0);
    ASSERT_EQ(lease("run-1"), "ok");
    auto otherCandidate = review();
    otherCandidate.candidateRunID = "run-9";
    auto noRevision = review();
    noRevision.sourceCheckpointRevision.reset();
    auto revisionZero = review();
    revisionZero.sourceCheckpointRevision = 0;
    auto otherSource = review();
    otherSource.sourceRunID = "run-7";
    const struct {
        const char* label;
        NativeAgentWorkflowReplacementReview record;
        std::string expected;
    } cases[] = {
        {"valid", review(), journalError(JE::superseded)},
        {"another candidate", otherCandidate, journalError(JE::corrupt)},
        {"no source revision", noRevision, journalError(JE::corrupt)},
        {"source revision 0", revisionZero, journalError(JE::corrupt)},
        {"another source", otherSource, "ok"},
    };
    std::int64_t revision = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto replacement = checkpoint("run-2");
        replacement.replacementSource = c.record;
        revision = j.save(replacement, revision);
        EXPECT_EQ(lease("run-1"), c.expected);
        EXPECT_EQ(lease("run-2"), "ok");
        revision = j.save(checkpoint("run-2"), revision);
        EXPECT_EQ(lease("run-1"), "ok");
    }
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowRoleLeaseTests
