// The agent workflow run: creation and its checks, restore from a checkpoint, readiness and
// blocking, the checkpoint after each change, and role preparation with its task input.
#include "runtime/bridge/NativeTaskPlanPortRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/skill/NativeSkillSourceBinding.hpp"
#include "support/FaultLoop.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <sys/stat.h>

namespace tavrix::NativeAgentWorkflowRuntimeTests {
namespace {

using namespace test;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The task input inside a prepared prompt (its keys are sorted, "acceptance" first).
J taskInput(const std::string& prompt) {
    const auto start = prompt.find("{\"acceptance\"");
    EXPECT_NE(start, std::string::npos);
    return J::parse(prompt.substr(start));
}

// Creation checks run in order and a refused run writes nothing.
TEST_F(WorkflowRunTest, CreationRefusals) {
    struct Row {
        const char* label;
        std::string runID;
        std::string goal;
        std::vector<NativeAgentWorkflowRole> roles;
        std::function<void(const std::function<void()>&)> expect;
    };
    const auto workflow = [](WE expected) {
        return [expected](const std::function<void()>& body) { EXPECT_THROW_CASE(body(), expected); };
    };
    const auto port = [](std::string code) {
        return [code](const std::function<void()>& body) {
            try {
                body();
                ADD_FAILURE() << "created";
            } catch (const Error<NativeTaskPlanPortError>& error) {
                EXPECT_EQ(NativeTaskPlanPortRuntime::code(error), code);
            }
        };
    };
    auto upper = role("a");
    upper.skills[0].sha256 = sha256Hex(std::string_view("Be brief."));
    std::transform(upper.skills[0].sha256.begin(), upper.skills[0].sha256.end(), upper.skills[0].sha256.begin(),
                   ::toupper);
    const std::vector<Row> rows{
        {"run id of 49", "r" + std::string(48, 'a'), "g", {role("a")}, workflow(WE::invalidRole)},
        {"upper-case run id", "Run", "g", {role("a")}, workflow(WE::invalidRole)},
        {"empty goal", "run-1", "", {role("a")}, workflow(WE::invalidRole)},
        {"goal of 1,025 bytes", "run-1", std::string(1025, 'g'), {role("a")}, workflow(WE::invalidRole)},
        {"upper-case skill digest", "run-1", "g", {upper}, workflow(WE::skillDigestMismatch)},
        {"repeated role id", "run-1", "g", {role("a"), role("a")}, port("duplicate_step_id")},
        {"cycle", "run-1", "g", {role("a", {"b"}), role("b", {"a"})}, port("cyclic_dependencies")},
    };
    coordinator = makeCoordinator();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        row.expect([&] { Workflow(row.runID, row.goal, row.roles, coordinator, journal(), false, riskCheck()); });
    }
    EXPECT_FALSE(fs::exists(folder()));

    // The longest run id and goal pass.
    const std::string longest = "r" + std::string(47, 'a');
    const Workflow run(longest, std::string(1024, 'g'), {role("a")}, coordinator, journal(), false);
    EXPECT_TRUE(fs::exists(runFile(longest)));
}

// Roles are held sorted by id, saved in that order; a required checkpoint must exist.
TEST_F(WorkflowRunTest, RolesSortedAndRequiredCheckpoint) {
    const auto run = makeRun({role("b"), role("a")});
    ASSERT_EQ(run->roles().size(), 2u);
    EXPECT_EQ(run->roles()[0].id, "a");
    EXPECT_EQ(run->roles()[1].id, "b");
    const auto saved = journal().load("run-1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->revision, 1);
    EXPECT_EQ(saved->checkpoint.roles[0].id, "a");
    EXPECT_EQ(saved->checkpoint.states, (std::map<std::string, std::string>{{"a", "queued"}, {"b", "queued"}}));
    EXPECT_EQ(run->readyRoleIDs(), (std::vector<std::string>{"a", "b"}));

    EXPECT_THROW_CASE((void)makeRun({role("a")}, true, true, "run-2"), WE::checkpointMismatch);
    EXPECT_THROW_CASE((void)makeRun({role("a")}, false, true, "run-3"), WE::checkpointMismatch);
    EXPECT_FALSE(fs::exists(runFile("run-2")));
}

class WorkflowRestore : public WorkflowRunTest {
  protected:
    // Saves a checkpoint of roles a, b (b after a) with the given states and completions.
    void saveCheckpoint(std::map<std::string, std::string> states,
                        std::map<std::string, NativeAgentWorkflowStoredCompletion> completions = {}) {
        NativeAgentWorkflowCheckpoint c;
        c.runID = "run-1";
        c.goal = "Fix the login bug";
        c.roles = {role("a"), role("b", {"a"})};
        c.states = std::move(states);
        c.completions = std::move(completions);
        (void)journal().save(c, 0);
    }
};

// A role saved "running" comes back unconfirmed and stops the run; one awaiting approval
// comes back queued without a preview.
TEST_F(WorkflowRestore, RunningAndAwaitingApproval) {
    saveCheckpoint({{"a", "running"}, {"b", "queued"}});
    auto run = makeRun({role("a"), role("b", {"a"})});
    EXPECT_EQ(run->states().at("a"), "unconfirmed");
    EXPECT_EQ(run->states().at("b"), "blocked");
    EXPECT_TRUE(run->stopped());
    EXPECT_TRUE(run->readyRoleIDs().empty());
    EXPECT_EQ(run->journalRevision(), 1);
    run.reset();

    fs::remove(runFile("run-1"));
    saveCheckpoint({{"a", "awaiting_approval"}, {"b", "queued"}});
    run = makeRun({role("a"), role("b", {"a"})});
    EXPECT_EQ(run->states().at("a"), "queued");
    EXPECT_FALSE(run->stopped());
    EXPECT_EQ(run->readyRoleIDs(), std::vector<std::string>{"a"});
    EXPECT_EQ(run->preparedInput("a", ""), std::nullopt);
}

// Checkpoints that do not prove what they say are refused and left as they are.
TEST_F(WorkflowRestore, Refusals) {
    auto truncated = succeeded("agent-run-1-a", "done");
    truncated.receipt->stdout_.truncated = true;
    struct Row {
        const char* label;
        std::map<std::string, std::string> states;
        std::map<std::string, NativeAgentWorkflowStoredCompletion> completions;
    };
    const std::vector<Row> rows{
        {"succeeded with truncated stdout", {{"a", "succeeded"}, {"b", "queued"}}, {{"a", truncated}}},
        {"missing state key", {{"a", "queued"}}, {}},
        {"unknown state", {{"a", "paused"}, {"b", "queued"}}, {}},
        {"cancelled without proof", {{"a", "cancelled"}, {"b", "queued"}}, {{"a", succeeded("agent-run-1-a", "x")}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove(runFile("run-1"));
        saveCheckpoint(row.states, row.completions);
        const auto before = readText(runFile("run-1"));
        EXPECT_THROW_CASE((void)makeRun({role("a"), role("b", {"a"})}), WE::checkpointMismatch);
        EXPECT_EQ(readText(runFile("run-1")), before);
    }

    // A failed role whose completion proves a cancellation before start is restored cancelled.
    fs::remove(runFile("run-1"));
    NativeAgentWorkflowStoredCompletion cancelled;
    cancelled.provider = "codex";
    cancelled.state = "cancelled_before_start";
    cancelled.taskID = "agent-run-1-a";
    saveCheckpoint({{"a", "failed"}, {"b", "queued"}}, {{"a", cancelled}});
    const auto run = makeRun({role("a"), role("b", {"a"})});
    EXPECT_EQ(run->states().at("a"), "cancelled");
    EXPECT_EQ(run->states().at("b"), "blocked");
}

// A failure travels down a chain of dependants in one blocking run.
TEST_F(WorkflowRunTest, BlockingChain) {
    NativeAgentWorkflowCheckpoint c;
    c.runID = "run-1";
    c.goal = "Fix the login bug";
    c.roles = {role("a", {}, false), role("b", {"a"}), role("c", {"b"}), role("d")};
    c.states = {{"a", "failed"}, {"b", "queued"}, {"c", "queued"}, {"d", "queued"}};
    (void)journal().save(c, 0);
    const auto run = makeRun(c.roles);
    EXPECT_EQ(run->states().at("b"), "blocked");
    EXPECT_EQ(run->states().at("c"), "blocked");
    EXPECT_EQ(run->states().at("d"), "queued");
    EXPECT_FALSE(run->stopped());
    EXPECT_EQ(run->readyRoleIDs(), std::vector<std::string>{"d"});
}

// A reviewed intake with a file scope keeps every role out of reach.
TEST_F(WorkflowRunTest, FileScopeIsNeverRun) {
    const std::string request = "Fix the login bug and add a regression test.";
    NativeIntentIntakeCandidate candidate;
    candidate.goal = "Fix the login bug";
    candidate.deliverables = {"a regression test"};
    const auto draft = NativeIntentIntakeRuntime::prepare(
        "req-1", "proj", request, candidate, NativeIntentIntakeRuntime::exactMatchProvenance(request, candidate), {},
        std::string("2026-01-31T08:15:00Z"));
    const auto scope = NativeIntentIntakeRuntime::scope(draft, "proj", {"docs"}, {}, std::vector<std::string>{"docs"},
                                                        std::vector<std::string>{});
    const std::vector<NativeAgentWorkflowRole> roles{role("a")};
    const auto intake = NativeAgentWorkflowReviewedIntake::make(
        draft, std::string("session-1"), 3, std::string(64, 'b'),
        NativeAgentWorkflowReviewedIntake::contentSHA256("run-1", "Fix the login bug", roles), scope);
    const auto run = makeRun(roles, true, false, "run-1", intake);
    EXPECT_TRUE(run->readyRoleIDs().empty());
    EXPECT_THROW_CASE((void)run->prepare("a"), NativeTaskExecutionBrokerError::fileScopeEnforcementUnsupported);
    EXPECT_EQ(run->states().at("a"), "queued");
}

// A save that fails freezes the run and keeps the change that preceded it.
TEST_F(WorkflowRunTest, FailedCheckpointWrite) {
    fake("printf ok");
    const auto run = makeRun({role("a"), role("b")});
    int changes = 0;
    run->onChange = [&] { ++changes; };
    ASSERT_EQ(::chmod(folder().c_str(), 0750), 0);
    EXPECT_THROW_CASE((void)run->prepare("a"), JE::unsafeStorage);
    EXPECT_EQ(run->persistenceIssue(), "checkpoint_write_failed");
    EXPECT_EQ(run->states().at("a"), "awaiting_approval");
    EXPECT_TRUE(run->readyRoleIDs().empty());
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "queued");
}

// Whichever system call of the first save fails, creation ends with a typed error or a
// complete run file, and no temporary leaf stays.
TEST_F(WorkflowRunTest, CreationWriteFaults) {
    coordinator = makeCoordinator();
    (void)fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    forEachInjectedFault<JE>(
        {JE::unsafeStorage, JE::corrupt, JE::durabilityFailure},
        [&] { Workflow run("run-1", "Fix the login bug", {role("a")}, coordinator, journal(), false, riskCheck()); },
        [&](bool) {
            for (const auto& entry : fs::directory_iterator(folder())) {
                EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
            }
            if (fs::exists(runFile("run-1"))) {
                EXPECT_NO_THROW((void)journal().load("run-1"));
                fs::remove(runFile("run-1"));
            }
        });
}

// Whichever system call of a preparation's save fails, the error is typed, the run keeps the
// new state and freezes, and the folder holds the old checkpoint or the new one, no leaf. A save
// whose new checkpoint is in place (its folder flush or read-back failed) has landed: the run
// is not frozen, and its next save names the new revision.
TEST_F(WorkflowRunTest, PreparationWriteFaults) {
    coordinator = makeCoordinator();
    const auto fresh = [&] {
        std::error_code ignored;
        fs::remove(runFile("run-1"), ignored);
        return makeRun({role("a")});
    };
    auto run = fresh();
    forEachInjectedFault<JE>(
        {JE::unsafeStorage, JE::corrupt, JE::durabilityFailure},
        [&] {
            try {
                (void)run->prepare("a");
            } catch (const Error<JE>&) {
                throw;
            } catch (...) {
                // The coordinator's own reads met the fault: nothing was prepared or saved.
                EXPECT_EQ(run->states().at("a"), "queued");
                EXPECT_FALSE(run->persistenceIssue());
            }
        },
        [&](bool threw) {
            if (threw) {
                EXPECT_EQ(run->persistenceIssue(), "checkpoint_write_failed");
                EXPECT_EQ(run->states().at("a"), "awaiting_approval");
            }
            for (const auto& entry : fs::directory_iterator(folder()))
                EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
            const auto saved = journal().load("run-1");
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->checkpoint.states.at("a"), saved->revision == 1 ? "queued" : "awaiting_approval");
            if (saved->revision == 2) {
                EXPECT_FALSE(threw);
                EXPECT_FALSE(run->persistenceIssue());
                run->cancelPreparation("a");
                EXPECT_EQ(journal().load("run-1")->revision, 3);
            }
            run = fresh();
        });
    EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "awaiting_approval");
}

// The task id, the predecessor outputs in role order, and a second preparation that changes
// nothing.
TEST_F(WorkflowRestore, PreparationInput) {
    NativeAgentWorkflowCheckpoint c;
    c.runID = "run-1";
    c.goal = "Fix the login bug";
    c.roles = {role("a"), role("b"), role("writer", {"b", "a"})};
    c.states = {{"a", "succeeded"}, {"b", "succeeded"}, {"writer", "queued"}};
    c.completions = {{"a", succeeded("agent-run-1-a", "from a/1")}, {"b", succeeded("agent-run-1-b", "from b")}};
    (void)journal().save(c, 0);
    const auto run = makeRun(c.roles);
    int changes = 0;
    run->onChange = [&] { ++changes; };

    const auto scope = run->prepare("writer");
    EXPECT_EQ(scope.taskID, "agent-run-1-writer");
    EXPECT_EQ(run->states().at("writer"), "awaiting_approval");
    EXPECT_EQ(run->journalRevision(), 2);
    EXPECT_EQ(changes, 1);
    const auto prompt = run->preparedInput("writer", scope.scopeDigest);
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->find("from a/1") != std::string::npos); // "/" written as is
    const auto input = taskInput(*prompt);
    EXPECT_EQ(input["predecessor_outputs"],
              J::parse(R"([{"reported_output":"from a/1","role_id":"a"},{"reported_output":"from b","role_id":"b"}])"));
    EXPECT_EQ(input["boundary"], std::string(Workflow::boundaryText));
    EXPECT_EQ(input["role"], "writer");
    EXPECT_EQ(input["task"], "Do writer");
    EXPECT_EQ(input["acceptance_sha256"], run->acceptanceContract("writer")->sha256());
    EXPECT_EQ(input["risk_policy_sha256"], run->riskContract("writer")->sha256());
    EXPECT_FALSE(input.contains("selected_predecessor_inputs"));

    const auto again = run->prepare("writer");
    EXPECT_EQ(again, scope);
    EXPECT_EQ(run->journalRevision(), 2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(run->preparedInput("writer", "other"), std::nullopt);

    run->cancelPreparation("writer");
    EXPECT_EQ(run->states().at("writer"), "queued");
    EXPECT_EQ(run->preparedInput("writer", scope.scopeDigest), std::nullopt);
    EXPECT_TRUE(authority->pending().empty());
    EXPECT_THROW_CASE(run->cancelPreparation("writer"), WE::notReady);
}

// An empty binding list selects nothing and hides raw predecessor output.
TEST_F(WorkflowRunTest, EmptyBindingList) {
    auto bound = role("a");
    bound.inputBindings = std::vector<NativeAgentWorkflowInputBinding>{};
    const auto run = makeRun({bound});
    const auto scope = run->prepare("a");
    const auto input = taskInput(*run->preparedInput("a", scope.scopeDigest));
    EXPECT_EQ(input["selected_predecessor_inputs"], J::object());
    EXPECT_EQ(input["input_bindings"], J::array());
    EXPECT_FALSE(input.contains("predecessor_outputs"));
}

// Preparation refusals: a held risk, an input over the limit.
TEST_F(WorkflowRunTest, PreparationRefusals) {
    coordinator = makeCoordinator();
    Workflow unobserved("run-1", "Fix the login bug", {role("a")}, coordinator, journal(), false);
    int changes = 0;
    unobserved.onChange = [&] { ++changes; };
    EXPECT_THROW_CASE((void)unobserved.prepare("a"), NativeAgentRiskError::held);
    EXPECT_EQ(unobserved.riskReceipts().at("a").status, "unknown");
    EXPECT_EQ(unobserved.states().at("a"), "queued");
    EXPECT_EQ(changes, 1);

    auto large = role("b");
    large.prompt = std::string(16'384, 'p');
    large.skills = {skill("style", std::string(16'384, 'i'))};
    const auto run = makeRun({large}, true, false, "run-2");
    EXPECT_THROW_CASE((void)run->prepare("b"), WE::invalidRole);
    EXPECT_EQ(run->states().at("b"), "queued");

    signalled.insert("b");
    const auto held = makeRun({role("b")}, true, false, "run-3");
    EXPECT_THROW_CASE((void)held->prepare("b"), NativeAgentRiskError::held);
    EXPECT_EQ(held->riskReceipts().at("b").status, "held");
}

// A bound skill changed on disk since the plan was written withdraws the preparation: a changed
// bound document is changedSource, a changed SKILL.md the catalog's own refusal.
TEST_F(WorkflowRunTest, ChangedSkillSource) {
    const auto alpha = boundSkill();
    const auto sources = alpha.sources;
    const auto& skills = alpha.folder;
    auto bound = role("a");
    bound.skills = {alpha.skill};

    coordinator = makeCoordinator();
    Workflow run(
        "run-1", "Fix the login bug", {bound}, coordinator, journal(), false, riskCheck(),
        [sources] { return sources; }, std::nullopt, executor());
    int changes = 0;
    run.onChange = [&] { ++changes; };
    const auto expectWithdrawn = [&](const NativeTaskExecutionApprovalScope& scope) {
        EXPECT_EQ(run.states().at("a"), "queued");
        EXPECT_EQ(run.preparedInput("a", scope.scopeDigest), std::nullopt);
        EXPECT_TRUE(authority->pending().empty());
        EXPECT_EQ(journal().load("run-1")->checkpoint.states.at("a"), "queued");
    };

    auto scope = run.prepare("a");
    EXPECT_EQ(authority->pending().size(), 1u);
    rewrite(skills / "references" / "a.md", "Document B\n");
    changes = 0;
    EXPECT_THROW_CASE((void)run.confirmAndExecute("a", scope.scopeDigest), NativeSkillSourceError::changedSource);
    expectWithdrawn(scope);
    EXPECT_EQ(changes, 1);
    EXPECT_THROW_CASE((void)run.prepare("a"), NativeSkillSourceError::changedSource);

    rewrite(skills / "references" / "a.md", "Document A\n");
    scope = run.prepare("a");
    rewrite(skills / "SKILL.md", "---\nname: Alpha\ndescription: d\n---\nDo another thing.\n");
    EXPECT_THROW_CASE((void)run.confirmAndExecute("a", scope.scopeDigest), NativeSkillCatalogFailure::changedRoot);
    expectWithdrawn(scope);
    EXPECT_EQ(starts(), 0);
}

// A binding that requires verified artifacts waits for an accepted snapshot of the source role,
// then hands its frozen value and its receipt to the dependant.
TEST_F(WorkflowRunTest, VerifiedInputSnapshot) {
    auto consumer = role("b", {"a"});
    consumer.inputBindings =
        std::vector<NativeAgentWorkflowInputBinding>{{"a", "report", "count", "artifact_snapshot_verified"}};
    NativeAgentWorkflowCheckpoint c;
    c.runID = "run-1";
    c.goal = "Fix the login bug";
    c.roles = {role("a"), consumer};
    c.states = {{"a", "succeeded"}, {"b", "queued"}};
    c.completions = {{"a", succeeded("agent-run-1-a", "done")}};
    (void)journal().save(c, 0);
    const auto run = makeRun(c.roles);
    EXPECT_TRUE(run->readyRoleIDs().empty());

    const auto artifacts = makeDirectory(sandbox.work() / "artifacts");
    writeFile(artifacts / "report.json", "3");
    const auto contract = *run->acceptanceContract("a");
    auto snapshot = NativeArtifactVerificationRuntime::verifyInputSnapshot(contract, contract.sha256(), artifacts,
                                                                           {{"c1", "report.json"}}, {"report"});
    auto early = snapshot;
    early.receipt.observedAt = WallTime(std::chrono::seconds(1'700'000'000));
    auto otherRun = snapshot;
    otherRun.receipt.runID = "run-9";
    for (const auto& [label, refused] : std::vector<std::pair<const char*, NativeArtifactInputSnapshot>>{
             {"observed before the agent ended", early}, {"another run", otherRun}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(run->acceptInputSnapshot(refused), WE::notReady);
    }
    int changes = 0;
    run->onChange = [&] { ++changes; };
    run->acceptInputSnapshot(snapshot);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(run->readyRoleIDs(), std::vector<std::string>{"b"});
    const auto scope = run->prepare("b");
    const auto input = taskInput(*run->preparedInput("b", scope.scopeDigest));
    EXPECT_EQ(input["selected_predecessor_inputs"], J({{"count", 3}}));
    EXPECT_EQ(input["verified_input_boundary"], std::string(Workflow::verifiedInputBoundaryText));
    ASSERT_EQ(input["verified_input_observations"].size(), 1u);
    EXPECT_TRUE(input["verified_input_observations"][0]["observedAt"].is_number_float());
    EXPECT_FALSE(input.contains("predecessor_outputs"));

    // With a dependant prepared, no new snapshot is taken; dropping it takes the role out again.
    EXPECT_THROW_CASE(run->acceptInputSnapshot(snapshot), WE::notReady);
    run->cancelPreparation("b");
    run->invalidateInputSnapshot("a");
    EXPECT_TRUE(run->readyRoleIDs().empty());
}

// Without an observation function the risk evaluation is "unknown"; a failing one leaves an
// "unknown" receipt and passes its failure on.
TEST_F(WorkflowRunTest, EvaluateRisk) {
    coordinator = makeCoordinator();
    Workflow plain("run-1", "Fix the login bug", {role("a")}, coordinator, std::nullopt, false);
    EXPECT_EQ(plain.evaluateRisk("a").status, "unknown");
    Workflow failing("run-2", "Fix the login bug", {role("a")}, coordinator, std::nullopt, false,
                     [](const std::string&, const std::string&) -> std::optional<NativeAgentRiskObservation> {
                         fail(NativeAgentRiskError::invalidObservation);
                     });
    EXPECT_THROW_CASE((void)failing.evaluateRisk("a"), NativeAgentRiskError::invalidObservation);
    EXPECT_EQ(failing.riskReceipts().at("a").status, "unknown");
    EXPECT_EQ(failing.riskReceipts().at("a").recoveryOwner, "operator");
    EXPECT_THROW_CASE((void)plain.acceptanceContract("zz"), WE::invalidRole);
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowRuntimeTests
