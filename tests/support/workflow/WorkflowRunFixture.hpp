#pragma once
// A workflow run over the real Studio task coordinator: fake provider scripts in a temporary
// PATH folder, a broker with an approval authority on a fake clock, a journal folder in the
// sandbox, a risk function the test steers, and an owner-thread queue the test pumps by hand.
#include "fakes/FakeClock.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/skill/NativeSkillSourceBinding.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"
#include "runtime/workflow/NativeAgentWorkflowRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace tavrix::test {

namespace fs = std::filesystem;
using J = nlohmann::json;
using Workflow = NativeAgentWorkflowRuntime;
using Journal = NativeAgentWorkflowJournal;
using WE = NativeAgentWorkflowError;
using JE = NativeAgentWorkflowJournalError;

// Jobs for the owner thread; the test thread runs them.
class OwnerQueue {
  public:
    void post(std::function<void()> job) {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_all();
    }
    // Runs posted jobs on the calling thread until `done` holds (gives up after many idle turns).
    template <class Done>
    bool pumpUntil(Done&& done) {
        for (int idle = 0; idle < 6000;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !jobs_.empty(); });
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
            }
            if (job) {
                job();
            } else {
                ++idle;
            }
            if (done()) return true;
        }
        return false;
    }
    [[nodiscard]] std::size_t size() {
        const std::lock_guard lock(mutex_);
        return jobs_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

inline J criterionJSON() {
    return {{"criterion_id", "c1"},        {"artifact_id", "report"}, {"expected", 3}, {"rule", "exact_json"},
            {"evidence_source", "stdout"}, {"author", "alice"},       {"version", "1"}};
}

inline J riskPolicyJSON() {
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

inline NativeAgentWorkflowSkill skill(const std::string& id = "style", const std::string& instructions = "Be brief.") {
    return {id, instructions, sha256Hex(instructions), std::nullopt};
}

// A role with both execution contracts and one skill.
inline NativeAgentWorkflowRole role(const std::string& id, std::vector<std::string> dependencies = {},
                                    bool stopOnFailure = true) {
    NativeAgentWorkflowRole r;
    r.id = id;
    r.prompt = "Do " + id;
    r.dependencies = std::move(dependencies);
    r.skills = {skill()};
    r.stopOnFailure = stopOnFailure;
    r.acceptance = std::vector{NativeAgentAcceptanceCriterion::fromJSON(criterionJSON())};
    r.riskPolicy = NativeAgentRiskPolicy::fromJSON(riskPolicyJSON());
    return r;
}

// The JSON of a plan over `roles`.
inline J workflowPlanJSON(const std::vector<NativeAgentWorkflowRole>& roles, const std::string& runID = "run-1",
                          const std::string& goal = "Fix the login bug") {
    J roleList = J::array();
    for (const auto& made : roles)
        roleList.push_back(made.toJSON());
    return {{"schema", "tavrix.agent_workflow_plan.v1"}, {"runID", runID}, {"goal", goal}, {"roles", roleList}};
}

inline NativeTaskExecutionReceipt receipt(const std::string& taskID, NativeTaskExecutionState state,
                                          const std::string& out, std::optional<std::int32_t> exitCode = 0) {
    NativeTaskExecutionReceipt r;
    r.taskID = taskID;
    r.correlationID = taskID;
    r.idempotencyKey = taskID;
    r.provider = NativeTaskExecutionProvider::codex;
    r.command = {"/usr/bin/codex", {"exec"}};
    r.state = state;
    r.startedAt = WallTime(std::chrono::seconds(1'700'000'000));
    r.updatedAt = WallTime(std::chrono::seconds(1'700'000'005));
    r.exitCode = exitCode;
    r.stdout_.text = out;
    r.stdout_.capturedBytes = static_cast<std::int64_t>(out.size());
    return r;
}

inline NativeAgentWorkflowStoredCompletion succeeded(const std::string& taskID, const std::string& text) {
    NativeAgentWorkflowStoredCompletion c;
    c.text = text;
    c.provider = "codex";
    c.state = "succeeded";
    c.taskID = taskID;
    c.receipt = receipt(taskID, NativeTaskExecutionState::succeeded, text);
    return c;
}

// A journal in the sandbox's "journal" folder.
class JournalFolderTest : public SandboxTest {
  protected:
    fs::path folder() const { return sandbox.work() / "journal"; }
    Journal journal() const { return Journal(folder()); }
    fs::path runFile(const std::string& id) const { return folder() / ("run-" + id + ".json"); }
    // The envelope of `checkpointJSON` in the journal's own form, with its digest unless one is given.
    static std::string envelope(const J& checkpointJSON, std::optional<std::string> digest = std::nullopt,
                                const J& revision = 1,
                                const std::string& schema = std::string(Journal::checkpointSchema)) {
        return Journal::encode({{"schema", schema},
                                {"revision", revision},
                                {"checkpoint", checkpointJSON},
                                {"sha256", digest ? *digest : sha256Hex(Journal::encode(checkpointJSON))}});
    }
};

class WorkflowRunTest : public JournalFolderTest {
  protected:
    static constexpr NativeTaskExecutionLimits limits{120, 16'384, 16'384};

    fs::path bin() const { return sandbox.work() / "bin"; }
    fs::path startsFile() const { return sandbox.work() / "starts"; }

    // A provider script that notes each start, then runs `body`.
    void fake(const std::string& body, const std::string& name = "codex") {
        makeDirectory(bin());
        writeFile(bin() / name, "#!/bin/sh\necho started >> '" + startsFile().string() + "'\n" + body + "\n", 0700);
    }
    // A script body that waits until the test opens the gate, then prints `text`. Providers run
    // with PATH set to their search folders only, so the wait names its sleep in full.
    std::string gated(const std::string& text) const {
        return "while [ ! -e '" + gate().string() + "' ]; do /bin/sleep 0.01; done; printf '" + text + "'";
    }
    fs::path gate() const { return sandbox.work() / "gate"; }
    void openGate() const { std::ofstream(gate()) << "open"; }
    int starts() const {
        std::ifstream in(startsFile());
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    }

    std::shared_ptr<NativeStudioTaskCoordinator>
    makeCoordinator(std::shared_ptr<NativeTaskExecutionProcessDriver> driver = nullptr) {
        if (!fs::exists(bin() / "codex")) fake("printf ok");
        if (!driver) driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
        broker = std::make_shared<NativeTaskExecutionBrokerRuntime>(
            driver, clock, NativePrivacyPolicyStore(), NativeTaskExecutionApprovalPolicy::requireExplicitApproval,
            authority);
        NativeStudioTaskCoordinator::CLIContractStores stores;
        for (const auto provider : kNativeTaskExecutionProviderAllCases)
            stores.emplace(provider, NativeStudioCLIServiceContractStore(provider));
        auto made = std::make_shared<NativeStudioTaskCoordinator>(
            broker, driver, NativePrivacyPolicyStore(), NativeStudioLocalLLMContractStore(), nullptr,
            NativeStudioAttemptReservationStore(), std::move(stores), limits, 200'000'000, 1'000'000'000);
        // Polls let the child run a little; the watch for an exit gives it a little longer.
        made->setSleeper([this](std::chrono::nanoseconds, const CancellationToken& token) {
            if (token.stop_possible() && onPoll) onPoll();
            if (!token.stop_possible() && onWatch) onWatch();
            std::this_thread::sleep_for(std::chrono::milliseconds(token.stop_possible() ? 5 : 50));
            return !token.stop_requested();
        });
        return made;
    }

    // A skill "alpha" in the data root's skills folder (SKILL.md, and "references/a.md" chosen as
    // its one conditional document), bound as captured now, and the sources it is read from.
    struct BoundSkill {
        NativeAgentWorkflowSkill skill;
        std::vector<NativeSkillCatalog::Source> sources;
        fs::path folder;
    };
    BoundSkill boundSkill() {
        const auto folder = sandbox.dataRoot() / "skills" / "alpha";
        const auto row = [](const std::string& id, const std::string& path, const std::string& when) {
            return J{
                {"id", id}, {"path", path}, {"when", when}, {"purpose", "read it"}, {"read_policy", "complete_file"}};
        };
        writeFile(folder / "SKILL.md", "---\nname: Alpha\ndescription: d\n---\nDo the thing.\n");
        writeFile(folder / "references" / "a.md", "Document A\n");
        writeFile(folder / "references" / "reading-manifest.json",
                  PlatformJSON::prettySorted(J{{"schema_version", "1.0"},
                                               {"protocol", "complete_reading_v1"},
                                               {"partial_reading_forbidden", true},
                                               {"required_documents", {row("skill", "SKILL.md", "always")}},
                                               {"conditional_documents", {row("a", "references/a.md", "when a")}}}));
        auto sources = NativeSkillCatalog::sources(std::nullopt, sandbox.dataRoot(), std::nullopt);
        const auto scanned = NativeSkillCatalog::scan(sources);
        EXPECT_EQ(scanned.entries.size(), 1u);
        const auto captured = NativeSkillSourceBinding::capture(NativeSkillCatalog::Selection(scanned.entries.at(0)),
                                                                {"a"}, sources, std::nullopt);
        return {{"alpha", captured.instructions, sha256Hex(captured.instructions), captured.binding},
                std::move(sources),
                folder};
    }
    // Rewrites a file in place: its folder stays the same.
    static void rewrite(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    Workflow::RiskObservationCheck riskCheck() {
        return [this](const std::string& roleID, const std::string& digest) {
            ++riskCalls;
            NativeAgentRiskObservation observation{digest, {}};
            if (signalAll || signalled.contains(roleID)) observation.signals = {NativeAgentRiskSignal::conflict};
            return std::optional<NativeAgentRiskObservation>(observation);
        };
    }

    Workflow::Executor executor() {
        return [queue = owner](std::function<void()> job) { queue->post(std::move(job)); };
    }

    std::unique_ptr<Workflow> makeRun(std::vector<NativeAgentWorkflowRole> roles, bool withJournal = true,
                                      bool requireExisting = false, const std::string& runID = "run-1",
                                      std::optional<NativeAgentWorkflowReviewedIntake> intake = std::nullopt) {
        if (!coordinator) coordinator = makeCoordinator();
        std::optional<Journal> j;
        if (withJournal) j = journal();
        return std::make_unique<Workflow>(runID, "Fix the login bug", std::move(roles), coordinator, j, requireExisting,
                                          riskCheck(), nullptr, std::move(intake), executor());
    }

    // Waits for the execution, running the owner's jobs meanwhile.
    NativeStudioTaskCompletion finish(std::future<NativeStudioTaskCompletion>& future) {
        EXPECT_TRUE(
            owner->pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }

    // Prepares and runs one role to its end.
    NativeStudioTaskCompletion execute(Workflow& run, const std::string& roleID) {
        const auto scope = run.prepare(roleID);
        auto future = run.confirmAndExecute(roleID, scope.scopeDigest);
        return finish(future);
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime> authority =
        std::make_shared<NativeTaskExecutionApprovalAuthorityRuntime>(
            NativeTaskExecutionApprovalAuthorityRuntime::defaultRoot(), clock, 300);
    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker;
    std::shared_ptr<NativeStudioTaskCoordinator> coordinator;
    std::shared_ptr<OwnerQueue> owner = std::make_shared<OwnerQueue>();
    std::set<std::string> signalled;
    std::atomic<bool> signalAll{false};
    std::function<void()> onPoll;  // a poll sleep while the agent runs (worker thread)
    std::function<void()> onWatch; // a sleep of the watch for a stopped agent's exit (worker thread)
    int riskCalls = 0;
};

} // namespace tavrix::test
