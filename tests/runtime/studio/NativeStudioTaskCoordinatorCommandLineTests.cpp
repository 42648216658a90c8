// Command-line tasks through the coordinator: approval preparation bound to the exact request,
// runs of fake provider scripts through the broker, the one attempt per task id, stops with a
// bounded watch for the exit, and reconciliation. Sleeps between polls go through a recording
// sleeper that moves the broker's fake clock, so no test waits out the real intervals.
#include "fakes/FakeClock.hpp"
#include "fakes/FakeStubbornProcessDriver.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Provider = NativeTaskExecutionProvider;
using Authority = NativeTaskExecutionApprovalAuthorityRuntime;

// Resolves every provider but cannot start a process.
class UnstartableDriver final : public NativeTaskExecutionProcessDriver {
  public:
    std::optional<fs::path> resolve(std::string_view name) override { return fs::path("/opt/fake/bin") / name; }
    std::shared_ptr<NativeTaskExecutionProcess> start(const fs::path&, const std::vector<std::string>&,
                                                      const std::optional<fs::path>&,
                                                      const NativeTaskExecutionLimits&) override {
        return nullptr;
    }
};

constexpr NativeTaskExecutionLimits kCommandLineLimits{120, 16'384, 16'384};
constexpr std::uint64_t kPoll = 200'000'000;
constexpr std::uint64_t kConfirm = 2'000'000'000;

class CommandLineRunTest : public test::SandboxTest {
  protected:
    struct Sleep {
        std::chrono::nanoseconds duration;
        bool cancellable;
    };

    fs::path bin() const { return sandbox.work() / "bin"; }
    fs::path startsFile() const { return sandbox.work() / "starts"; }
    fs::path attempts() const { return sandbox.dataRoot() / "studio" / "attempts"; }

    void fake(const std::string& name, const std::string& body) {
        test::makeDirectory(bin());
        test::writeFile(bin() / name, "#!/bin/sh\necho started >> '" + startsFile().string() + "'\n" + body + "\n",
                        0700);
    }
    int starts() const {
        std::ifstream in(startsFile());
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    }

    std::unique_ptr<NativeStudioTaskCoordinator>
    coordinator(std::shared_ptr<NativeTaskExecutionProcessDriver> driver = nullptr) {
        if (!driver) driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
        broker = std::make_shared<NativeTaskExecutionBrokerRuntime>(
            driver, clock, NativePrivacyPolicyStore(), NativeTaskExecutionApprovalPolicy::requireExplicitApproval,
            authority);
        NativeStudioTaskCoordinator::CLIContractStores stores;
        for (const auto provider : kNativeTaskExecutionProviderAllCases) {
            stores.emplace(provider, NativeStudioCLIServiceContractStore(provider));
        }
        auto subject = std::make_unique<NativeStudioTaskCoordinator>(
            broker, driver, NativePrivacyPolicyStore(), NativeStudioLocalLLMContractStore(), nullptr,
            NativeStudioAttemptReservationStore(attempts(), SystemClock::shared(), attemptPacing), std::move(stores),
            kCommandLineLimits, kPoll, kConfirm);
        // Moves the broker's clock by the asked time; lets the child run a little in real time.
        subject->setSleeper([this](std::chrono::nanoseconds duration, const CancellationToken& token) {
            sleeps.push_back({duration, token.stop_possible()});
            if (onSleep) onSleep(sleeps.size());
            if (advanceClock) clock->advance(duration);
            std::this_thread::sleep_for(5ms);
            return !token.stop_requested();
        });
        return subject;
    }

    NativeStudioTaskCompletion approveAndRun(NativeStudioTaskCoordinator& subject, const std::string& taskID,
                                             const std::string& prompt, const std::string& provider = "codex",
                                             const CancellationToken& token = {}) {
        subject.confirmExecutionApproval(subject.prepareExecutionApproval(taskID, prompt, provider, std::nullopt));
        return subject.complete(taskID, prompt, provider, std::nullopt, nullptr, token);
    }

    std::size_t cancellableSleeps() const {
        return static_cast<std::size_t>(
            std::count_if(sleeps.begin(), sleeps.end(), [](auto& s) { return s.cancellable; }));
    }

    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<Authority> authority = std::make_shared<Authority>(Authority::defaultRoot(), clock, 300);
    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker;
    std::vector<Sleep> sleeps;
    std::function<void(std::size_t)> onSleep;
    bool advanceClock = false; // only where the broker's time limit is under test
    // How the reservation's wait for the attempts lock passes time (empty: real time).
    FileLock::Pacing attemptPacing;
    // The attempts lock, held exclusively by a row that needs another holder.
    UniqueFd heldAttemptsLock;
};

// A clock for the reservation's wait that passes the whole bound at its first pause.
FileLock::Pacing boundPassesAtFirstPause() {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return FileLock::Pacing{
        [now] { return *now; },
        [now](std::chrono::milliseconds) { *now += NativeStudioAttemptReservationStore::reservationLockWait + 1ms; }};
}

// Preparing the same task twice binds one scope: equal digests, one pending entry, no attempt yet.
TEST_F(CommandLineRunTest, PreparingTwiceGivesOnePendingScopeAndNoAttempt) {
    fake("codex", "printf 'ok'");
    auto subject = coordinator();
    const auto first = subject->prepareExecutionApproval("task-001", "Summarise the change", "codex", std::nullopt);
    const auto second = subject->prepareExecutionApproval("task-001", "Summarise the change", "codex", std::nullopt);

    EXPECT_EQ(first.scopeDigest, second.scopeDigest);
    EXPECT_EQ(first.schema, "tavrix.task_execution_approval_scope.v2");
    EXPECT_EQ(authority->pending().size(), 1u);
    EXPECT_TRUE(first.matchesTextInput(subject->executionPrompt("Summarise the change")));
    EXPECT_EQ(first.timeoutSeconds, 120);
    EXPECT_EQ(NativeStudioAttemptReservationStore().read("task-001"), std::nullopt);
    EXPECT_EQ(starts(), 0);

    subject->cancelExecutionApprovalPreparation(first);
    EXPECT_TRUE(authority->pending().empty());
}

// A contract that names no folder runs the agent in the private folder under the data root
// (0700, made on first use), never in the folder this process started in; the scope names it.
// A chosen folder is used as it is.
TEST_F(CommandLineRunTest, RunsInThePrivateFolderUnlessOneIsChosen) {
    fake("codex", "pwd");
    const fs::path privateFolder = sandbox.dataRoot() / "studio" / "command-line-workspace";
    const fs::path chosen = test::makeDirectory(sandbox.work() / "project");
    struct Row {
        const char* label;
        std::optional<fs::path> contractFolder;
        fs::path expected;
    };
    const Row rows[] = {{"no folder chosen", std::nullopt, privateFolder}, {"chosen folder", chosen, chosen}};
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        NativeStudioCLIServiceContractStore(Provider::codex)
            .save(NativeStudioCLIServiceContract::make(
                Provider::codex, std::nullopt,
                row.contractFolder ? std::optional(FileURL::encode(*row.contractFolder)) : std::nullopt, 120,
                NativeTaskExecutionAuthorityMode::readOnly));
        auto subject = coordinator();
        EXPECT_EQ(subject->privateWorkingFolder(), privateFolder);
        const std::string taskID = "task-00" + std::to_string(++index);
        const auto scope = subject->prepareExecutionApproval(taskID, "where", "codex", std::nullopt);
        EXPECT_EQ(scope.workingDirectory, std::optional(row.expected.string()));
        subject->confirmExecutionApproval(scope);
        const auto completion = subject->complete(taskID, "where", "codex", std::nullopt, nullptr);
        EXPECT_EQ(completion.state, "succeeded") << completion.text;
        EXPECT_EQ(completion.text, row.expected.string() + "\n");
    }
    EXPECT_EQ(test::fileMode(privateFolder), 0700u);
    EXPECT_TRUE(fs::is_empty(privateFolder));
}

// The private folder is put back to 0700 when it was opened up, and a link in its place is
// refused before anything is bound or started.
TEST_F(CommandLineRunTest, PrivateFolderIsPrivateAndNeverALink) {
    fake("codex", "pwd");
    auto subject = coordinator();
    const fs::path folder = subject->privateWorkingFolder();
    (void)subject->prepareExecutionApproval("task-001", "p", "codex", std::nullopt);
    fs::permissions(folder, fs::perms(0755));
    (void)subject->prepareExecutionApproval("task-001", "p", "codex", std::nullopt);
    EXPECT_EQ(test::fileMode(folder), 0700u);

    fs::remove(folder);
    const fs::path elsewhere = test::makeDirectory(sandbox.work() / "elsewhere");
    fs::create_directory_symlink(elsewhere, folder);
    const auto pending = authority->pending().size();
    EXPECT_THROW_CASE((void)subject->prepareExecutionApproval("task-002", "p", "codex", std::nullopt),
                      NativeTaskExecutionBrokerError::invalidRequest);
    EXPECT_EQ(authority->pending().size(), pending);
    EXPECT_EQ(starts(), 0);
}

// Preparation refusals carry the preflight's sentence and state; an image is only for codex.
TEST_F(CommandLineRunTest, PreparationRefusals) {
    fake("codex", "printf 'ok'");
    auto subject = coordinator();
    EXPECT_THROW_CASE((void)subject->prepareExecutionApproval(
                          "task-001", "p", "claude", NativeTaskExecutionImageInput{"/tmp/a.png", std::string(64, 'a')}),
                      NativeStudioTaskCoordinatorRequestError::capabilityUnavailable);
    for (const auto& [route, reason] : std::vector<std::pair<std::string, std::string>>{
             {"auto", "실행할 AI를 선택하세요. 로컬 모델은 연결 설정을 먼저 저장하세요."},
             {"local-qwen",
              "local-qwen은 이 Studio 실행 경로에서 지원하지 않습니다. codex, claude, gemini 중 하나를 고르세요."}}) {
        SCOPED_TRACE(route);
        try {
            (void)subject->prepareExecutionApproval("task-001", "p", route, std::nullopt);
            ADD_FAILURE() << "prepared";
        } catch (const NativeStudioTaskCoordinatorBlocked& blocked) {
            EXPECT_EQ(blocked.reason(), reason);
            EXPECT_EQ(blocked.state(), "blocked");
        }
    }
    EXPECT_THROW((void)subject->prepareExecutionApproval("task-001", std::string(40'000, 'p'), "codex", std::nullopt),
                 Error<NativeInformationPolicyError>);
    EXPECT_TRUE(authority->pending().empty());
}

// A run whose program's home variable is blank or relative is not started silently: the approval
// is not even asked for, and a run already approved before the variable changed is refused with the
// same sentence, nothing reserved and no process started.
TEST_F(CommandLineRunTest, UnusableHomeVariableIsToldBeforeTheApproval) {
    fake("claude", "printf 'ok'");
    const auto withValue = [this](const char* value) {
        Environment environment = processEnvironment();
        environment["CLAUDE_CONFIG_DIR"] = value;
        return std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()}, environment);
    };
    const std::string sentence =
        (NativeOutsideToolHomes::UnusableHome{NativeOutsideToolHomes::Program::claude, "rel/dir"}.sentence());
    auto refusing = coordinator(withValue("rel/dir"));
    try {
        (void)refusing->prepareExecutionApproval("task-001", "p", "claude", std::nullopt);
        ADD_FAILURE() << "prepared";
    } catch (const NativeStudioTaskCoordinatorBlocked& blocked) {
        EXPECT_EQ(blocked.reason(), sentence);
        EXPECT_EQ(blocked.state(), "blocked");
    }
    EXPECT_TRUE(authority->pending().empty());

    // Approved while the variable was usable, run after it changed.
    auto approving = coordinator(withValue("/srv/claude"));
    approving->confirmExecutionApproval(approving->prepareExecutionApproval("task-002", "p", "claude", std::nullopt));
    refusing = coordinator(withValue("  "));
    const auto refused = refusing->complete("task-002", "p", "claude", std::nullopt, nullptr, {});
    EXPECT_EQ(refused.text,
              (NativeOutsideToolHomes::UnusableHome{NativeOutsideToolHomes::Program::claude, "  "}.sentence()));
    EXPECT_EQ(refused.state, "blocked");
    EXPECT_FALSE(refused.receipt);
    EXPECT_EQ(NativeStudioAttemptReservationStore().read("task-002"), std::nullopt);
    EXPECT_EQ(starts(), 0);
}

// Failures between the approval and the start, each with its sentence and state: a grant check
// that cannot read the ledger and a reservation that cannot be written leave nothing reserved;
// a start that fails after the reservation is "interrupted" and spends the task id.
TEST_F(CommandLineRunTest, FailuresAroundTheReservation) {
    struct Row {
        const char* label;
        std::function<void()> afterApproval;
        std::shared_ptr<NativeTaskExecutionProcessDriver> driver;
        std::string state;
        std::string text;
        bool reserved;
    };
    const std::vector<Row> rows{
        {"approval ledger unreadable",
         [] { test::writeFile(Authority::defaultRoot() / std::string(Authority::ledgerFileName), "{"); }, nullptr,
         "approval_required", "실행 승인 범위를 안전하게 확인하지 못했습니다. 아직 실행하지 않았습니다.", false},
        {"reservation folder is a file", [this] { test::writeFile(attempts(), "not a folder"); }, nullptr, "blocked",
         "실행 시도를 안전하게 기록하지 못해 작업을 시작하지 않았습니다. 기록 상태를 확인하세요.", false},
        {"start fails after the reservation", [] {}, std::make_shared<UnstartableDriver>(), "interrupted",
         "실행 시도가 예약된 뒤 시작 결과를 확인하지 못했습니다. 같은 작업을 다시 실행하지 않습니다.", true},
        // Another step holds the attempt record past the reservation's wait: a busy answer of its
        // own that asks for a retry, not a failure to record.
        {"attempt record held past the wait",
         [this] {
             test::makeDirectory(attempts());
             heldAttemptsLock.reset(
                 ::open((attempts() / std::string(NativeStudioAttemptReservationStore::lockFileName)).c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600));
             ASSERT_EQ(::flock(heldAttemptsLock.get(), LOCK_EX | LOCK_NB), 0);
         },
         nullptr, "blocked", std::string(NativeStudioTaskCoordinator::reservationBusyCommandLineText), false},
    };
    attemptPacing = boundPassesAtFirstPause();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(sandbox.dataRoot());
        fake("codex", "printf 'ran'");
        auto subject = coordinator(row.driver);
        subject->confirmExecutionApproval(subject->prepareExecutionApproval("task-001", "p", "codex", std::nullopt));
        row.afterApproval();
        const auto completion = subject->complete("task-001", "p", "codex", std::nullopt, nullptr);

        EXPECT_EQ(completion.state, row.state);
        EXPECT_EQ(completion.text, row.text);
        EXPECT_EQ(completion.provider, "codex");
        EXPECT_FALSE(completion.receipt);
        EXPECT_TRUE(completion.tokenUsage);
        EXPECT_EQ(starts(), 0);
        EXPECT_TRUE(subject->unresolvedTaskIDs().empty());
        heldAttemptsLock.reset();
        if (!row.reserved) {
            EXPECT_FALSE(fs::is_directory(attempts()) && NativeStudioAttemptReservationStore().read("task-001"));
            continue;
        }
        EXPECT_TRUE(NativeStudioAttemptReservationStore().read("task-001"));
        // Its grant was spent by the failed start; a new approval still cannot run the id again.
        const auto again = approveAndRun(*subject, "task-001", "p once more");
        EXPECT_EQ(again.state, "interrupted");
        EXPECT_EQ(again.text, "이 작업의 이전 실행 시도가 남아 있습니다. 시작 여부를 확인할 수 없어 같은 작업을 다시 "
                              "실행하지 않습니다.");
    }
}

// An approved codex task runs, is polled every 200 ms until it exits, and succeeds; its id never runs again.
TEST_F(CommandLineRunTest, ApprovedRunSucceedsAndItsIdIsSpent) {
    fake("codex", "/bin/sleep 0.3; printf 'the answer'");
    auto subject = coordinator();
    const auto completion = approveAndRun(*subject, "task-001", "Summarise the change");

    EXPECT_EQ(completion.state, "succeeded");
    EXPECT_EQ(completion.text, "the answer");
    EXPECT_EQ(completion.provider, "codex");
    EXPECT_EQ(completion.taskID, "task-001");
    ASSERT_TRUE(completion.receipt);
    EXPECT_EQ(completion.receipt->exitCode, 0);
    EXPECT_EQ(completion.receipt->inputSHA256, sha256Hex(subject->executionPrompt("Summarise the change")));
    ASSERT_TRUE(completion.tokenUsage);
    EXPECT_FALSE(sleeps.empty());
    for (const auto& sleep : sleeps)
        EXPECT_EQ(sleep.duration, 200ms);
    EXPECT_EQ(starts(), 1);
    const auto attempt = NativeStudioAttemptReservationStore().read("task-001");
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->promptSHA256, completion.receipt->inputSHA256);
    // The approval ledger's last receipt says what happened: the process started with the request.
    const auto receipts = authority->receipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.back().taskID, "task-001");
    EXPECT_TRUE(receipts.back().processStarted);
    EXPECT_TRUE(receipts.back().providerCalled);
    const auto ledger =
        nlohmann::json::parse(test::readFile(Authority::defaultRoot() / std::string(Authority::ledgerFileName)));
    EXPECT_EQ(ledger["receipts"].back()["processStarted"], true);
    EXPECT_EQ(ledger["receipts"].back()["providerCalled"], true);

    // The grant is spent; a new approval for the same id is refused on both routes and nothing starts.
    EXPECT_EQ(subject->complete("task-001", "Summarise the change", "codex", std::nullopt, nullptr).state,
              "approval_required");
    const auto again = approveAndRun(*subject, "task-001", "Summarise the change once more");
    EXPECT_EQ(again.state, "interrupted");
    EXPECT_EQ(
        again.text,
        "이 작업의 이전 실행 시도가 남아 있습니다. 시작 여부를 확인할 수 없어 같은 작업을 다시 실행하지 않습니다.");
    NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
        "http://127.0.0.1:9", NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 30, 256, 0.2,
        NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    const auto local = subject->complete("task-001", "Summarise the change", "local-qwen", std::nullopt, nullptr);
    EXPECT_EQ(local.state, "interrupted");
    EXPECT_EQ(starts(), 1);
}

// A prompt changed after approval finds no grant: nothing is reserved or started.
TEST_F(CommandLineRunTest, ChangedPromptFindsNoGrant) {
    fake("codex", "printf 'ran'");
    auto subject = coordinator();
    subject->confirmExecutionApproval(subject->prepareExecutionApproval("task-001", "Prompt A", "codex", std::nullopt));
    const auto completion = subject->complete("task-001", "Prompt B", "codex", std::nullopt, nullptr);

    EXPECT_EQ(completion.state, "approval_required");
    EXPECT_EQ(completion.text, "실행 범위를 확인하고 승인해야 합니다. 아직 실행하지 않았습니다.");
    EXPECT_FALSE(completion.receipt);
    EXPECT_EQ(starts(), 0);
    EXPECT_FALSE(fs::exists(attempts()));
}

// A failing pre-launch check holds the run before the start; the reservation stays.
TEST_F(CommandLineRunTest, PreLaunchCheckHoldsTheRun) {
    fake("codex", "printf 'ran'");
    auto subject = coordinator();
    subject->confirmExecutionApproval(subject->prepareExecutionApproval("task-001", "p", "codex", std::nullopt));
    int calls = 0;
    const auto completion = subject->complete("task-001", "p", "codex", std::nullopt, [&] {
        if (++calls == 2) throw std::runtime_error("risk changed");
    });
    EXPECT_EQ(completion.state, "risk_held_before_start");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(starts(), 0);
    EXPECT_TRUE(NativeStudioAttemptReservationStore().read("task-001"));
}

// A run that exceeds the contract's time limit is reported as timed out, with its exit seen.
TEST_F(CommandLineRunTest, TimedOutRunIsReportedAsTimedOut) {
    fake("codex", "/bin/sleep 30");
    NativeStudioCLIServiceContractStore(Provider::codex)
        .save(NativeStudioCLIServiceContract::make(Provider::codex, std::nullopt, std::nullopt, 1,
                                                   NativeTaskExecutionAuthorityMode::readOnly));
    auto subject = coordinator();
    advanceClock = true;
    const auto completion = approveAndRun(*subject, "task-001", "p");

    EXPECT_EQ(completion.state, "timed_out");
    EXPECT_EQ(completion.text, "AI 작업이 시간 제한을 초과했습니다.");
    ASSERT_TRUE(completion.receipt);
    EXPECT_EQ(completion.receipt->state, NativeTaskExecutionState::timedOut);
    EXPECT_TRUE(subject->unresolvedTaskIDs().empty());
}

// A cancelled run whose exit is not seen is watched for 2 s in ten uncancellable checks, then
// marked unconfirmed; new command-line work is refused until reconciliation sees the exit.
TEST_F(CommandLineRunTest, CancelledRunWithoutExitIsUnconfirmedUntilReconciled) {
    auto driver = std::make_shared<test::FakeStubbornProcessDriver>();
    auto subject = coordinator(driver);
    CancellationSource cancel;
    onSleep = [&](std::size_t count) {
        if (count == 2) cancel.request_stop();
    };
    const auto completion = approveAndRun(*subject, "task-001", "p", "codex", cancel.get_token());

    EXPECT_EQ(completion.state, "termination_unconfirmed");
    EXPECT_EQ(completion.text,
              "프로세스에 중단을 요청했지만 실제 종료를 확인하지 못했습니다. 종료 영수증이 확인될 때까지 "
              "새 작업을 막습니다.");
    ASSERT_TRUE(completion.receipt);
    EXPECT_EQ(completion.receipt->state, NativeTaskExecutionState::cancelled);
    EXPECT_TRUE(driver->process->terminated);
    EXPECT_EQ(cancellableSleeps(), 2u);
    ASSERT_EQ(sleeps.size(), 12u);
    for (std::size_t index = 2; index < sleeps.size(); ++index) {
        EXPECT_FALSE(sleeps[index].cancellable);
        EXPECT_EQ(sleeps[index].duration, 200ms);
    }
    EXPECT_EQ(subject->unresolvedTaskIDs(), std::set<std::string>{"task-001"});

    const auto blocked = subject->complete("task-002", "p", "claude", std::nullopt, nullptr);
    EXPECT_EQ(blocked.state, "blocked");
    EXPECT_EQ(blocked.text, "이전 작업 task-001의 종료 결과를 다시 확인해야 합니다. 상태를 다시 확인하기 전까지 새 "
                            "작업을 보낼 수 없습니다.");

    EXPECT_EQ(subject->reconcileUnconfirmedTask("task-001"), std::nullopt);
    EXPECT_EQ(subject->reconcileUnconfirmedTask("task-other"), std::nullopt);
    driver->process->exited = true;
    const auto reconciled = subject->reconcileUnconfirmedTask(std::nullopt);
    ASSERT_TRUE(reconciled);
    EXPECT_EQ(reconciled->state, "cancelled");
    EXPECT_EQ(reconciled->provider, "codex");
    EXPECT_TRUE(subject->unresolvedTaskIDs().empty());
}

// While a command-line task is unresolved the local route is refused before its contract is
// read, in run and in availability alike.
TEST_F(CommandLineRunTest, UnresolvedTaskRefusesTheLocalRoute) {
    auto driver = std::make_shared<test::FakeStubbornProcessDriver>();
    auto subject = coordinator(driver);
    CancellationSource cancel;
    onSleep = [&](std::size_t count) {
        if (count == 1) cancel.request_stop();
    };
    ASSERT_EQ(approveAndRun(*subject, "task-001", "p", "codex", cancel.get_token()).state, "termination_unconfirmed");
    // No contract is saved: a read would answer "unavailable".
    const auto local = subject->complete("task-002", "p", "local-qwen", std::nullopt, nullptr);
    EXPECT_EQ(local.state, "blocked");
    EXPECT_EQ(local.text, "이전 작업의 종료 결과를 먼저 확인하세요.");
    EXPECT_EQ(local.provider, "local-qwen");
    EXPECT_FALSE(local.localReceipt);
    EXPECT_TRUE(local.tokenUsage);
    EXPECT_EQ(subject->availability("local-qwen"), "이전 작업의 종료 결과를 다시 확인해야 합니다.");
    EXPECT_FALSE(NativeStudioAttemptReservationStore().read("task-002"));
}

// A cancelled run whose exit shows up during the watch ends as cancelled and locks nothing.
TEST_F(CommandLineRunTest, CancelledRunThatExitsIsConfirmed) {
    auto driver = std::make_shared<test::FakeStubbornProcessDriver>();
    auto subject = coordinator(driver);
    CancellationSource cancel;
    onSleep = [&](std::size_t count) {
        if (count == 1) cancel.request_stop();
        if (count == 4) driver->process->exited = true;
    };
    const auto completion = approveAndRun(*subject, "task-001", "p", "codex", cancel.get_token());
    EXPECT_EQ(completion.state, "cancelled");
    EXPECT_EQ(completion.text, "작업이 취소되었습니다.");
    EXPECT_EQ(sleeps.size(), 4u);
    EXPECT_TRUE(subject->unresolvedTaskIDs().empty());
}

// Cancelled before anything started: refused, and the reserved id is spent when cancelled after the reservation.
TEST_F(CommandLineRunTest, CancelledBeforeStart) {
    fake("codex", "printf 'ran'");
    auto subject = coordinator();
    CancellationSource cancel;
    cancel.request_stop();
    subject->confirmExecutionApproval(subject->prepareExecutionApproval("task-001", "p", "codex", std::nullopt));
    const auto before = subject->complete("task-001", "p", "codex", std::nullopt, nullptr, cancel.get_token());
    EXPECT_EQ(before.state, "cancelled_before_start");
    EXPECT_FALSE(fs::exists(attempts()));

    CancellationSource later;
    const auto afterReservation = subject->complete(
        "task-001", "p", "codex", std::nullopt, [&] { later.request_stop(); }, later.get_token());
    EXPECT_EQ(afterReservation.state, "cancelled_before_start");
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(subject->complete("task-001", "p", "codex", std::nullopt, nullptr).state, "interrupted");
}

// How receipts read as completions: empty output, truncated output and error texts.
TEST_F(CommandLineRunTest, ReceiptProjection) {
    struct Row {
        const char* label;
        std::string script;
        std::string state;
        std::string text;
    };
    const std::vector<Row> rows{
        {"white space only", "printf '  \\n'", "failed", "AI가 빈 출력을 반환했습니다."},
        {"white space with stderr", "printf ' '; printf ' warn \\n' >&2", "failed", "warn"},
        {"failure uses stderr", "printf 'out'; printf ' bad input ' >&2; exit 3", "failed", "bad input"},
        {"failure falls back to stdout", "printf ' out '; exit 3", "failed", "out"},
        {"failure without output", "exit 3", "failed", "AI 작업이 실패했습니다."},
        {"stdout kept untrimmed", "printf ' spaced \\n'", "succeeded", " spaced \n"},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fake("codex", row.script);
        auto subject = coordinator();
        const auto completion = approveAndRun(*subject, "task-10" + std::to_string(index++), "p");
        EXPECT_EQ(completion.state, row.state);
        EXPECT_EQ(completion.text, row.text);
    }
    // The broker may end the child for its output before the child finishes by itself; the
    // child exits 0 either way, so the run succeeds with exactly the kept bytes.
    fake("codex", "trap 'exit 0' TERM; /usr/bin/head -c 20000 /dev/zero | /usr/bin/tr '\\0' 'a'; exit 0");
    auto subject = coordinator();
    const auto truncated = approveAndRun(*subject, "task-200", "p");
    EXPECT_EQ(truncated.state, "succeeded");
    EXPECT_EQ(truncated.text, std::string(16'384, 'a') + "\n[출력 일부가 잘렸습니다.]");
}

} // namespace
} // namespace tavrix
