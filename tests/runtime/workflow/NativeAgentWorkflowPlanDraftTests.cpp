// Plan drafts edited on the text a person saw, replacement reviews and the portable task plan.
#include "runtime/bridge/NativeTaskPlanPortRuntime.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlanDraft.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix::NativeAgentWorkflowPlanDraftTests {
namespace {

using J = nlohmann::json;
using WE = NativeAgentWorkflowError;
using Review = NativeAgentWorkflowReplacementReview;
namespace Draft = NativeAgentWorkflowPlanDraft;

// Passes only when the body throws Error<E> carrying exactly the expected code. E is deduced from
// the second argument alone, because the first has a fixed std::function type, so callers can hand
// in a plain lambda. An Error of another enum, or any other exception, is not caught here and
// reaches GoogleTest as a failure of the whole test.
template <class E>
void expectFailure(const std::function<void()>& body, E expected) {
    try {
        body();
        // ADD_FAILURE records a non-fatal failure and does not throw, so a body that returns
        // normally fails the test while the remaining checks still run.
        ADD_FAILURE() << "no failure";
    } catch (const Error<E>& error) {
        EXPECT_EQ(error.code(), expected);
    }
}

J criterion() {
    return {{"criterion_id", "c1"},        {"artifact_id", "report"}, {"expected", 3}, {"rule", "exact_json"},
            {"evidence_source", "stdout"}, {"author", "alice"},       {"version", "1"}};
}

J riskPolicy() {
    // One entry is built for each member of allSignals instead of a hand-written list, so the
    // policy keeps covering the full set when signals are added or removed.
    J conditions = J::object();
    for (const auto signal : NativeAgentRisk::allSignals) {
        conditions[std::string(NativeAgentRisk::text(signal))] = {{"action", "hold"}, {"expected_state", "held"}};
    }
    return {{"effects", {"read"}},
            {"data_classification", "private"},
            {"stop_conditions", conditions},
            {"recovery_owner", "operator"},
            {"retry_policy", "never"}};
}

// The digest is computed from the same instructions, so the pair always agrees; a test that needs
// a mismatch has to overwrite sha256 afterwards.
J skill(const std::string& id, const std::string& instructions) {
    return {{"id", id}, {"instructions", instructions}, {"sha256", sha256Hex(instructions)}};
}

// A role with both contracts, acceptance and riskPolicy, filled in. The replacement tests depend
// on this: they start from a complete role and alter or erase one part at a time.
J role(const std::string& id, std::vector<std::string> dependencies = {}) {
    return {{"id", id},
            {"prompt", "Do " + id},
            {"provider", "codex"},
            {"dependencies", dependencies},
            {"stopOnFailure", true},
            {"skills", {skill("style", "Be brief.")}},
            {"acceptance", {criterion()}},
            {"riskPolicy", riskPolicy()}};
}

// Two plans built with different run ids are otherwise identical, which is the starting point for
// the replacement tests. Role 0 is planner and role 1 is builder, which depends on it; the tests
// edit roles by these indexes.
J plan(const std::string& runID = "run-1") {
    return {{"schema", "tavrix.agent_workflow_plan.v1"},
            {"runID", runID},
            {"goal", "Fix the login bug"},
            {"roles", {role("planner"), role("builder", {"planner"})}}};
}

// The goal here differs from the one in settled(), so a test can tell that attaching an intake has
// replaced it.
J draft(std::vector<J> roles) {
    return {{"schema", "tavrix.agent_workflow_plan.v1"}, {"runID", "run-1"}, {"goal", "Old goal"}, {"roles", roles}};
}

// Leaves out the dependencies, the stop flag and both contracts, since a draft may still lack
// them. The skills array is present but empty, ready for a skill to be inserted.
J bareRole(const std::string& id) {
    return {{"id", id}, {"prompt", "Do " + id}, {"provider", "codex"}, {"skills", J::array()}};
}

// Digests in these tests are taken over these exact bytes. dump() without arguments writes compact
// JSON with sorted keys, so equal values give equal bytes.
Bytes bytes(const J& json) { return toBytes(json.dump()); }

// The goal and the deliverable are both copied word for word from the request, so
// exactMatchProvenance can locate them in it. Changing the request text means changing these
// strings with it.
NativeIntentIntakeDraft settled() {
    const std::string request = "Fix the login bug and add a regression test.";
    NativeIntentIntakeCandidate c;
    c.goal = "Fix the login bug";
    c.deliverables = {"a regression test"};
    return NativeIntentIntakeRuntime::prepare("req-1", "proj", request, c,
                                              NativeIntentIntakeRuntime::exactMatchProvenance(request, c), {},
                                              std::string("2026-01-31T08:15:00Z"));
}

NativeAgentWorkflowSkill workflowSkill(const std::string& id, const std::string& instructions) {
    return {id, instructions, sha256Hex(instructions), std::nullopt};
}

// Role ids come back in document order; empty drafts give none; bad or repeated ids are refused.
TEST(WorkflowPlanDraft, RoleIDs) {
    EXPECT_TRUE(Draft::draftRoleIDs(bytes(draft({}))).empty());
    // The ids are given as b, then a, so a result sorted by name would fail.
    EXPECT_EQ(Draft::draftRoleIDs(bytes(draft({bareRole("b"), bareRole("a")}))), (std::vector<std::string>{"b", "a"}));
    // The three lists cover a capital letter, a leading digit and the same valid id used twice.
    for (const auto& roles :
         std::vector<std::vector<J>>{{bareRole("Writer")}, {bareRole("1st")}, {bareRole("a"), bareRole("a")}}) {
        SCOPED_TRACE(roles.front().at("id").get<std::string>());
        expectFailure([&] { (void)Draft::draftRoleIDs(bytes(draft(roles))); }, WE::invalidRole);
    }
}

// A skill is appended raw ("/" unescaped, keys sorted, pretty); bounds, repeats and unknown roles fail.
TEST(WorkflowPlanDraft, InsertingSkill) {
    const auto base = bytes(draft({bareRole("a")}));
    // Kept for later: this draft already holds s1, which the repeated-id row below needs.
    const auto once = Draft::insertingSkill(workflowSkill("s1", "a/b"), base, "a");
    const auto text = toString(once);
    EXPECT_NE(text.find("\"a/b\""), std::string::npos);
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_LT(text.find("\"goal\""), text.find("\"roles\""));
    EXPECT_NE(text.find("\n  \""), std::string::npos);
    const auto p = NativeAgentWorkflowPlan::decode(once, true, false);
    ASSERT_EQ(p.roles.at(0).skills.size(), 1U);
    EXPECT_EQ(p.roles.at(0).skills.at(0).instructions, "a/b");

    // The largest size accepted is 16,384 bytes; the first row of the table uses one byte more and
    // is refused.
    EXPECT_NO_THROW((void)Draft::insertingSkill(workflowSkill("big", std::string(16'384, 'x')), base, "a"));
    // Id and instructions are both valid here, so the digest of a different text is the only
    // reason left to refuse this skill.
    auto wrongDigest = workflowSkill("s2", "text");
    wrongDigest.sha256 = sha256Hex(std::string_view("other"));
    const struct {
        const char* label;
        NativeAgentWorkflowSkill skill;
        Bytes draft;
        const char* role;
    } cases[] = {
        {"16385 bytes", workflowSkill("big", std::string(16'385, 'x')), base, "a"},
        {"empty", workflowSkill("e", ""), base, "a"},
        {"repeated id", workflowSkill("s1", "again"), once, "a"},
        {"unknown role", workflowSkill("s3", "x"), base, "z"},
        {"bad id", workflowSkill("S", "x"), base, "a"},
        {"digest", wrongDigest, base, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectFailure([&] { (void)Draft::insertingSkill(c.skill, c.draft, c.role); }, WE::invalidRole);
    }
}

// An intake attaches only to the text that was shown; afterwards the draft is bound to it.
TEST(WorkflowPlanDraft, AttachingReviewedIntake) {
    const auto base = bytes(draft({bareRole("a")}));
    // Overwrites the closing brace with a space and adds the brace again, so {"a":1} would become
    // {"a":1 }. The JSON value is unchanged and only the bytes differ, which shows that the check
    // covers the text itself and not its parsed meaning.
    auto edited = base;
    edited.back() = ' ';
    edited.push_back('}');
    expectFailure(
        [&] {
            (void)Draft::attachingReviewedIntake(settled(), edited, std::nullopt, 1, sha256Hex(base), std::nullopt);
        },
        WE::staleReviewedIntake);

    const auto attached =
        Draft::attachingReviewedIntake(settled(), base, std::string("session-1"), 1, sha256Hex(base), std::nullopt);
    const auto p = NativeAgentWorkflowPlan::decode(attached, true, false);
    EXPECT_EQ(p.goal, "Fix the login bug");
    ASSERT_TRUE(p.reviewedIntake);
    // The stored digest is that of the draft before the intake was attached, not of the returned
    // bytes.
    EXPECT_EQ(p.reviewedIntake->baseDraftSHA256, sha256Hex(base));
    EXPECT_EQ(p.reviewedIntake->sessionID, "session-1");
    // A second attach must quote the digest of the current bytes. The first attach rewrote the
    // draft, so the digest of base no longer matches what is being edited.
    const auto again =
        Draft::attachingReviewedIntake(settled(), attached, std::nullopt, 2, sha256Hex(attached), std::nullopt);
    EXPECT_NO_THROW((void)NativeAgentWorkflowPlan::decode(again, true, false));
    // A skill would change the reviewed plan content: the intake must be attached again after it.
    expectFailure([&] { (void)Draft::insertingSkill(workflowSkill("s1", "x"), again, "a"); }, WE::staleReviewedIntake);
}

// Attaching without a file scope keeps the draft's scope; attaching with one replaces it.
TEST(WorkflowPlanDraft, AttachingKeepsOrReplacesFileScope) {
    using Paths = std::vector<std::string>;
    const auto docs = NativeIntentIntakeRuntime::scope(settled(), "proj", {"docs"}, {}, Paths{"docs"}, Paths{});
    const auto src = NativeIntentIntakeRuntime::scope(settled(), "proj", {"src"}, {}, Paths{"src"}, Paths{"src"});
    const auto base = bytes(draft({bareRole("a")}));
    // Each call takes the previous result and its digest, so the three attaches form a chain: docs
    // is set, then kept when no scope is passed, then replaced by src.
    const auto scoped = Draft::attachingReviewedIntake(settled(), base, std::nullopt, 1, sha256Hex(base), docs);
    const auto kept =
        Draft::attachingReviewedIntake(settled(), scoped, std::nullopt, 2, sha256Hex(scoped), std::nullopt);
    EXPECT_EQ(NativeAgentWorkflowPlan::decode(kept, true, false).reviewedIntake->fileScope, docs);
    const auto replaced = Draft::attachingReviewedIntake(settled(), kept, std::nullopt, 3, sha256Hex(kept), src);
    EXPECT_EQ(NativeAgentWorkflowPlan::decode(replaced, true, false).reviewedIntake->fileScope, src);
}

// A candidate differing only in run id (and contracts) gives a proposal-only review.
TEST(WorkflowPlanDraft, ReviewReplacementAccepts) {
    const auto source = bytes(plan());
    auto candidateJSON = plan("run-2");
    // Roles in another order, contracts changed.
    std::swap(candidateJSON["roles"][0], candidateJSON["roles"][1]);
    // After the swap index 0 is builder, so it is builder's criterion that changes from 3 to 4.
    candidateJSON["roles"][0]["acceptance"][0]["expected"] = 4;
    const auto candidate = bytes(candidateJSON);
    const auto review = Review::reviewReplacement(source, sha256Hex(source), candidate);
    EXPECT_EQ(review.status, "proposal_only");
    EXPECT_FALSE(review.executionAuthorized);
    EXPECT_FALSE(review.sourceModified);
    EXPECT_FALSE(review.sourceCheckpointRevision);
    // The source order is planner, builder. The expected list matches the candidate's order and is
    // also alphabetical.
    EXPECT_EQ(review.roleIDs, (std::vector<std::string>{"builder", "planner"}));
    EXPECT_EQ(review.sourceRunID, "run-1");
    EXPECT_EQ(review.candidateRunID, "run-2");
    EXPECT_EQ(review.candidateSHA256, sha256Hex(candidate));

    // A review has no checkpoint revision until it is bound, and 1 is the lowest value accepted
    // here. Binding returns a new review and leaves the original as it was.
    expectFailure([&] { (void)review.boundToCheckpoint(0); }, WE::replacementMismatch);
    expectFailure([&] { (void)review.boundToCheckpoint(-1); }, WE::replacementMismatch);
    const auto bound = review.boundToCheckpoint(1);
    EXPECT_EQ(bound.sourceCheckpointRevision, 1);
    EXPECT_EQ(Review::fromJSON(bound.toJSON()), bound);

    // Stored JSON cannot raise a review's standing: whatever these three fields claim, reading
    // gives back proposal_only and false for both flags.
    auto claimed = bound.toJSON();
    claimed["status"] = "approved";
    claimed["executionAuthorized"] = true;
    claimed["sourceModified"] = true;
    const auto read = Review::fromJSON(claimed);
    EXPECT_EQ(read.status, "proposal_only");
    EXPECT_FALSE(read.executionAuthorized);
    EXPECT_FALSE(read.sourceModified);
}

// Anything but the run id and the contracts differing is refused with its own case.
TEST(WorkflowPlanDraft, ReviewReplacementRefusals) {
    const auto source = bytes(plan());
    struct Row {
        const char* label;
        std::function<void(J&)> edit;
        WE expected;
    };
    // Each edit runs on a plan with run id run-2, so the first row has to set run-1 to make the
    // ids equal. The last two rows differ from the rest in their error: a missing contract,
    // whether one role lacks its risk policy or loses both contracts, gives
    // executionContractRequired instead of a mismatch.
    const std::vector<Row> rows{
        {"same run id", [](J& c) { c["runID"] = "run-1"; }, WE::replacementMismatch},
        {"prompt", [](J& c) { c["roles"][0]["prompt"] = "Do planner!"; }, WE::replacementMismatch},
        {"goal", [](J& c) { c["goal"] = "Other"; }, WE::replacementMismatch},
        {"provider", [](J& c) { c["roles"][0]["provider"] = "claude"; }, WE::replacementMismatch},
        {"stop flag", [](J& c) { c["roles"][0]["stopOnFailure"] = false; }, WE::replacementMismatch},
        {"role count", [](J& c) { c["roles"].erase(0); }, WE::replacementMismatch},
        {"no risk policy", [](J& c) { c["roles"][0].erase("riskPolicy"); }, WE::executionContractRequired},
        {"no contracts",
         [](J& c) {
             c["roles"][1].erase("riskPolicy");
             c["roles"][1].erase("acceptance");
         },
         WE::executionContractRequired},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Built anew for each row so that edits do not pile up.
        auto candidate = plan("run-2");
        row.edit(candidate);
        expectFailure([&] { (void)Review::reviewReplacement(source, sha256Hex(source), bytes(candidate)); },
                      row.expected);
    }
    // The candidate differs only in its run id, so the refusal comes from a source digest that
    // does not match the source bytes.
    expectFailure([&] { (void)Review::reviewReplacement(source, std::string(64, '0'), bytes(plan("run-2"))); },
                  WE::replacementMismatch);
}

// One step per role with the prompt cut to 256 characters; lineage only when some role has bindings.
TEST(WorkflowPlanDraft, PortableTaskPlan) {
    NativeAgentWorkflowRole a;
    a.id = "a";
    a.prompt = std::string(300, 'p');
    NativeAgentWorkflowRole b;
    b.id = "b";
    // Three bytes that form a single UTF-8 character, so byte length and character length differ
    // for this prompt.
    b.prompt = "\xEA\xB0\x80";
    b.dependencies = {"a"};
    const auto plain = Draft::portableTaskPlan({a, b});
    EXPECT_EQ(plain.at("schema"), "tavrix.task_plan_port.v1");
    EXPECT_EQ(plain.at("steps").at(0).at("goal"), std::string(256, 'p'));
    EXPECT_EQ(plain.at("steps").at(0).at("verification"), "observe exact broker completion");

    NativeAgentWorkflowRole c;
    c.id = "c";
    c.prompt = "Do c";
    c.dependencies = {"a"};
    c.inputBindings = std::vector<NativeAgentWorkflowInputBinding>{{"a", "out", "in", "reported"}};
    // Compared with the accepted list below, only b is extra. It depends on a but has no input
    // bindings, which the plain plan allowed; once c brings bindings, the same role is refused.
    expectFailure([&] { (void)Draft::portableTaskPlan({a, b, c}); }, WE::invalidRole);
    const auto lineage = Draft::portableTaskPlan({a, c});
    EXPECT_EQ(lineage.at("schema"), "tavrix.task_plan_port.v2");
    EXPECT_EQ(lineage.at("input_lineage").at(0).at("target_step"), "c");

    // a now depends on b while b already depends on a. The error comes from the task plan port and
    // has its own enum, so expectFailure with a workflow error would not catch it; this check
    // looks at the type only.
    NativeAgentWorkflowRole cycle = a;
    cycle.dependencies = {"b"};
    EXPECT_THROW((void)Draft::portableTaskPlan({cycle, b}), Error<NativeTaskPlanPortError>);
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowPlanDraftTests
