// The task coordinator: its refusal of a broker without an approval authority, route
// availability in the exact sentences the Studio shows, and local-route runs under a
// reserved attempt against a fake Ollama server on 127.0.0.1.
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Provider = NativeTaskExecutionProvider;

// Resolves only the executables it was given; never starts anything.
class FakeDriver final : public NativeTaskExecutionProcessDriver {
  public:
    explicit FakeDriver(std::set<std::string> installed) : installed_(std::move(installed)) {}
    // A name outside the set gives nullopt, which is how the "missing gemini executable" row below
    // gets its sentence. A known name such as codex becomes /opt/fake/bin/codex; that path need
    // not exist, because start() launches nothing.
    std::optional<fs::path> resolve(std::string_view name) override {
        if (!installed_.contains(std::string(name))) return std::nullopt;
        return fs::path("/opt/fake/bin") / name;
    }
    std::shared_ptr<NativeTaskExecutionProcess> start(const fs::path&, const std::vector<std::string>&,
                                                      const std::optional<fs::path>&,
                                                      const NativeTaskExecutionLimits&) override {
        // ADD_FAILURE marks the test as failed without leaving the function, so the caller still
        // gets a null process and the test runs on to its other checks.
        ADD_FAILURE() << "no process may be started";
        return nullptr;
    }

  private:
    std::set<std::string> installed_;
};

// Checks the shape shared by local refusals that end before a request is made: exact state and
// sentence, the local provider, no local receipt, yet a token usage value that is present. The
// "model not offered" case does not fit here, since it comes back with a local receipt.
void expectRefusal(const NativeStudioTaskCompletion& completion, const std::string& state, const std::string& text) {
    EXPECT_EQ(completion.state, state);
    EXPECT_EQ(completion.text, text);
    EXPECT_EQ(completion.provider, "local-qwen");
    EXPECT_FALSE(completion.localReceipt);
    EXPECT_TRUE(completion.tokenUsage);
}

constexpr NativeTaskExecutionLimits kCoordinatorLimits{120, 16'384, 16'384};

class CoordinatorTest : public test::SandboxTest {
  protected:
    // Builds a coordinator over the fixture's stores, with every other collaborator replaceable. A
    // null broker makes the coordinator create its own default one. State that has to outlast one
    // coordinator lives on disk under the sandbox, so a test can change files and then call this
    // again.
    std::unique_ptr<NativeStudioTaskCoordinator>
    coordinator(std::set<std::string> installed = {"codex", "claude", "gemini"},
                std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker = nullptr,
                std::uint64_t pollInterval = 200'000'000, FileLock::Pacing attemptPacing = {}) {
        auto driver = std::make_shared<FakeDriver>(std::move(installed));
        NativeStudioTaskCoordinator::CLIContractStores stores;
        // Each provider gets a contract store, so availability() can look up any command-line
        // route. The two coordinators built by hand further down pass an empty map instead,
        // because they are used for the local route and for prompt wrapping alone.
        for (const auto provider : kNativeTaskExecutionProviderAllCases) {
            stores.emplace(provider, NativeStudioCLIServiceContractStore(provider));
        }
        // The attempt store is rooted in studio/attempts under the sandbox, the same directory in
        // which the tests later look for reservation and lock files.
        return std::make_unique<NativeStudioTaskCoordinator>(
            std::move(broker), driver, privacy, contracts, nullptr,
            NativeStudioAttemptReservationStore(sandbox.dataRoot() / "studio" / "attempts", SystemClock::shared(),
                                                std::move(attemptPacing)),
            std::move(stores), kCoordinatorLimits, pollInterval, 2'000'000'000);
    }
    // Saves a contract that points at the fake server. The server's base address is copied into
    // it, so the tests start the server first. The model name has to equal a name listed by
    // /api/tags for a chat to follow; LocalRefusals lists "other" to get the opposite.
    NativeStudioLocalLLMServiceContract saveOllamaContract(const test::FakeHTTPServer& server) {
        return contracts.saveConfigured(NativeStudioLocalLLMServiceContract::make(
            server.base(), NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 30, 256, 0.2,
            NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    }

    NativePrivacyPolicyStore privacy;
    NativeStudioLocalLLMContractStore contracts;
};

// A coordinator is never built over a broker that would start runs without an approval:
// such a broker is refused; a given broker with an authority and the default broker are taken.
TEST_F(CoordinatorTest, RefusesBrokerWithoutApprovalAuthority) {
    auto driver = std::make_shared<FakeDriver>(std::set<std::string>{});
    auto unapproved = std::make_shared<NativeTaskExecutionBrokerRuntime>(
        driver, nullptr, privacy, NativeTaskExecutionApprovalPolicy::automaticForTests);
    // Confirms the precondition of the next check: with this policy the broker really has no
    // authority, so the refusal below can be put down to that.
    ASSERT_FALSE(unapproved->approvalAuthority());
    EXPECT_THROW_CASE((void)coordinator({}, unapproved), NativeStudioTaskCoordinatorError::approvalAuthorityRequired);

    // Built from the same driver and privacy store, with the policy argument left at its default.
    // That one difference turns the refusal above into acceptance.
    auto approved = std::make_shared<NativeTaskExecutionBrokerRuntime>(driver, nullptr, privacy);
    // Comparing addresses shows that the given broker itself is used, not a copy or a replacement.
    EXPECT_EQ(&coordinator({}, approved)->broker(), approved.get());

    const auto defaulted = coordinator();
    ASSERT_TRUE(defaulted->broker().approvalAuthority());
    // With no broker given, the default one keeps its approvals under the sandbox's data root,
    // apart from studio/attempts.
    EXPECT_EQ(defaulted->broker().approvalAuthority()->root(), sandbox.dataRoot() / "task-execution-approvals");
    EXPECT_EQ(defaulted->pollIntervalNanoseconds(), 200'000'000u);
    EXPECT_TRUE(defaulted->unresolvedTaskIDs().empty());
}

// A poll interval of 0 is stored as 1.
TEST_F(CoordinatorTest, ZeroPollIntervalBecomesOne) {
    EXPECT_EQ(coordinator({}, nullptr, 0)->pollIntervalNanoseconds(), 1u);
}

// availability() answers each route with the Studio's exact sentence, or nothing.
TEST_F(CoordinatorTest, AvailabilityTexts) {
    // One availability question. setUp prepares the files after the data root has been emptied,
    // and an expected value of nullopt means that the route is ready and has nothing to report.
    struct Row {
        const char* label;
        std::function<void()> setUp;
        std::set<std::string> installed;
        std::string provider;
        std::optional<std::string> expected;
    };
    const std::set<std::string> all{"codex", "claude", "gemini"};
    const auto nothing = [] {};
    // Substitution and blocking of external providers are separate modes, but both stop a
    // command-line route with the same sentence; the rows try one with claude and the other with
    // codex.
    const auto substitute = [this] {
        privacy.save(NativePrivacySettings::make(NativePrivacyMode::substitute, {"secret-name"}));
    };
    const auto blockExternal = [this] {
        privacy.save(NativePrivacySettings::make(NativePrivacyMode::blockExternal, {}));
    };
    for (const auto& row : std::vector<Row>{
             {"local-qwen without a contract", nothing, all, "local-qwen", "로컬 모델 연결 설정이 필요합니다."},
             {"local-qwen with an invalid contract",
              [this] { test::writeFile(contracts.contractURL(), R"({"schema":"x"})"); }, all, "local-qwen",
              "로컬 모델 연결 설정을 안전하게 읽지 못했습니다."},
             {"local-qwen with unreadable privacy settings",
              [this] {
                  (void)contracts.saveConfigured(NativeStudioLocalLLMServiceContract::make(
                      "http://127.0.0.1:11434", NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen", 30, 256,
                      0.2, NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
                  // The valid contract is saved before the settings are broken, so the answer can
                  // come from the privacy file alone. It shows that the local route reads the
                  // privacy settings too and reports their failure with the sentence for an
                  // unreadable contract.
                  test::writeFile(privacy.settingsURL(), "[]");
              },
              all, "local-qwen", "로컬 모델 연결 설정을 안전하게 읽지 못했습니다."},
             {"local-qwen with a contract",
              [this] {
                  (void)contracts.saveConfigured(NativeStudioLocalLLMServiceContract::make(
                      "http://127.0.0.1:11434", NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen", 30, 256,
                      0.2, NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
              },
              all, "local-qwen", std::nullopt},
             {"auto", nothing, all, "auto", "실행할 AI를 선택하세요. 로컬 모델은 연결 설정을 먼저 저장하세요."},
             {"unknown provider", nothing, all, "copilot",
              "지원하지 않는 AI입니다. codex, claude, gemini 중 하나를 고르세요."},
             {"capitalised provider", nothing, all, "Codex",
              "지원하지 않는 AI입니다. codex, claude, gemini 중 하나를 고르세요."},
             {"privacy substitute", substitute, all, "claude",
              "개인정보 보호가 켜져 있어 CLI 실행을 막았습니다. 보호 설정을 확인하세요."},
             {"privacy block external", blockExternal, all, "codex",
              "개인정보 보호가 켜져 있어 CLI 실행을 막았습니다. 보호 설정을 확인하세요."},
             {"privacy unreadable", [this] { test::writeFile(privacy.settingsURL(), "{"); }, all, "codex",
              "개인정보 보호 설정을 안전하게 읽지 못해 CLI 실행을 막았습니다."},
             {"missing gemini executable",
              nothing,
              {"codex", "claude"},
              "gemini",
              "gemini 실행 파일을 찾지 못했습니다. 설치 상태와 PATH를 확인하세요."},
             {"invalid codex contract",
              [this] { test::writeFile(sandbox.dataRoot() / "studio" / "cli-service-codex.json", "{}"); }, all, "codex",
              "codex 실행 설정을 안전하게 읽지 못했습니다."},
             {"codex ready with the default contract", nothing, all, "codex", std::nullopt},
         }) {
        SCOPED_TRACE(row.label);
        // Drops whatever the previous row left behind. Without it the broken settings of the
        // "privacy unreadable" row would still be there for the gemini row, which would then get
        // the privacy sentence and not the one about a missing executable.
        test::removeTree(sandbox.dataRoot());
        row.setUp();
        // The coordinator is built after setUp, with the executables of this row, so both the
        // files and the driver are in their final state when the question is asked.
        EXPECT_EQ(coordinator(row.installed)->availability(row.provider), row.expected);
    }
}

// executionPrompt() wraps with the supplied policy and passes its failure on.
TEST_F(CoordinatorTest, ExecutionPromptUsesThePolicySupplier) {
    const auto policy = NativeCanonicalBundle::informationPolicy();
    EXPECT_EQ(coordinator()->executionPrompt("Fix it"), NativeCanonicalBundle::executionPrompt("Fix it", policy));
    // The lambda spells out its return type because its body has no return statement; a deduced
    // type would be void and would not fit a supplier of strings.
    auto failing =
        NativeStudioTaskCoordinator(nullptr, std::make_shared<FakeDriver>(std::set<std::string>{}), privacy, contracts,
                                    nullptr, NativeStudioAttemptReservationStore(), {}, kCoordinatorLimits, 1, 1,
                                    []() -> std::string { fail(NativeInformationPolicyError::unavailable); });
    // Construction went through without an error. The supplier's failure comes out here with its
    // own error case, not turned into a coordinator error.
    EXPECT_THROW_CASE((void)failing.executionPrompt("Fix it"), NativeInformationPolicyError::unavailable);
    const auto refused = failing.completeLocal("task-0001", "Fix it");
    // No contract is saved in this test, so the run may stop at the missing contract
    // ("unavailable") or at the failing policy ("blocked"); both are accepted. The next test saves
    // a contract first and so pins down the second outcome.
    EXPECT_TRUE(refused.state == "unavailable" || refused.state == "blocked");
}

// A policy supplier that fails once the contract is read blocks the local task with its
// sentence, before anything is reserved or sent.
TEST_F(CoordinatorTest, LocalRunBlockedWhenThePolicyCannotBeRead) {
    (void)contracts.saveConfigured(NativeStudioLocalLLMServiceContract::make(
        "http://127.0.0.1:9", NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 30, 256, 0.2,
        NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    NativeStudioTaskCoordinator subject(nullptr, std::make_shared<FakeDriver>(std::set<std::string>{}), privacy,
                                        contracts, nullptr, NativeStudioAttemptReservationStore(), {},
                                        kCoordinatorLimits, 1, 1,
                                        []() -> std::string { fail(NativeInformationPolicyError::unavailable); });
    // Goes through complete() with the provider named, where the other local tests call
    // completeLocal(); "local-qwen" has to lead to the same local refusal.
    const auto refused = subject.complete("task-0001", "Fix it", "local-qwen", std::nullopt, nullptr);
    expectRefusal(refused, "blocked",
                  "제품 소유 정책과 로컬 전송 입력을 안전하게 결속하지 못했습니다. 작업을 보내지 않았습니다.");
    EXPECT_EQ(refused.taskID, "task-0001");
    EXPECT_FALSE(refused.receipt);
    // The absent record matters to the user: a leftover reservation would make a later send of
    // task-0001 "interrupted", while this refusal leaves the id free to be sent again.
    EXPECT_EQ(NativeStudioAttemptReservationStore().read("task-0001"), std::nullopt);
}

// A local run succeeds and leaves its reservation under studio/attempts; the same task id
// again is "interrupted" and sends nothing.
TEST_F(CoordinatorTest, LocalRunOnceAndNeverAgain) {
    test::FakeHTTPServer server;
    // Atomic because the handler counts on a server thread while the test reads on its own.
    std::atomic<int> chats{0};
    // The listed name equals the model in the saved contract, which lets the run go on from the
    // model check to the chat.
    server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
    });
    server.server.Post("/api/chat", [&](const httplib::Request&, httplib::Response& response) {
        ++chats;
        response.set_content(R"({"message":{"role":"assistant","content":"고쳤습니다."}})", "application/json");
    });
    server.start();
    (void)saveOllamaContract(server);
    auto subject = coordinator();

    const auto first = subject->completeLocal("task-0001", "Fix the bug");
    EXPECT_EQ(first.state, "succeeded");
    EXPECT_EQ(first.text, "고쳤습니다.");
    EXPECT_EQ(first.provider, "local-qwen");
    EXPECT_EQ(first.taskID, "task-0001");
    EXPECT_FALSE(first.receipt);
    ASSERT_TRUE(first.localReceipt);
    // The digest in the receipt covers the policy-wrapped prompt that was sent, not the bare "Fix
    // the bug".
    EXPECT_EQ(first.localReceipt->requestSHA256, sha256Hex(subject->executionPrompt("Fix the bug")));
    ASSERT_TRUE(first.tokenUsage);
    // The fake reply holds a message and no token counts, so usage is present as a value but
    // marked unavailable; it is not reported as zero.
    EXPECT_EQ(first.tokenUsage->state, NativeStudioTokenUsageState::usageUnavailable);
    EXPECT_TRUE(fs::is_regular_file(sandbox.dataRoot() / "studio" / "attempts" /
                                    NativeStudioAttemptReservationStore::fileName("task-0001")));
    // A store built with default arguments finds the record, so its default root is the directory
    // the helper passes explicitly. The record stays after success, and that is what refuses the
    // second send.
    const auto reservation = NativeStudioAttemptReservationStore().read("task-0001");
    ASSERT_TRUE(reservation);
    EXPECT_EQ(reservation->provider, NativeStudioAttemptProvider::localQwen);
    // Counts requests of every kind, so the comparison after the second run would also catch a
    // mere /api/tags lookup, which the chat counter cannot see.
    const int requestsAfterFirst = server.requests();
    EXPECT_EQ(chats.load(), 1);

    const auto second = subject->completeLocal("task-0001", "Fix the bug");
    EXPECT_EQ(second.state, "interrupted");
    EXPECT_EQ(
        second.text,
        "이 작업의 이전 로컬 실행 시도가 남아 있습니다. 시작 여부를 확인할 수 없어 같은 작업을 다시 보내지 않습니다.");
    EXPECT_FALSE(second.localReceipt);
    EXPECT_EQ(server.requests(), requestsAfterFirst);
    EXPECT_EQ(chats.load(), 1);
}

// Local refusals before any request: no contract, a contract that fails validation, a
// cancelled task, a malformed task id and a prompt too long to wrap; a model that is not
// offered maps to "unavailable".
TEST_F(CoordinatorTest, LocalRefusals) {
    test::FakeHTTPServer server;
    server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"models":[{"name":"other"}]})", "application/json");
    });
    server.start();
    // This one coordinator serves the whole test while the contract file is absent, broken and
    // then valid, so each call has to read the file as it is at that moment.
    auto subject = coordinator();
    auto result = subject->completeLocal("task-0001", "hi");
    expectRefusal(result, "unavailable", "로컬 모델 연결 설정이 필요합니다.");
    ASSERT_TRUE(result.tokenUsage);

    // A contract that exists but cannot be validated gives "blocked", while a missing one gave
    // "unavailable" just above.
    test::writeFile(contracts.contractURL(), R"({"schema":"x"})");
    result = subject->completeLocal("task-0001", "hi");
    expectRefusal(result, "blocked", "로컬 모델 연결 설정을 안전하게 읽지 못했습니다.");

    fs::remove(contracts.contractURL());
    (void)saveOllamaContract(server);
    // The stop is requested before the call, so the token is already set when completeLocal()
    // receives it and no timing is involved.
    std::stop_source stop;
    stop.request_stop();
    result = subject->completeLocal("task-0002", "hi", stop.get_token());
    expectRefusal(result, "cancelled_before_start", "작업이 시작되기 전에 취소되었습니다.");

    // The text has 32,768 characters even before the policy is added. Failure to wrap it shares
    // its sentence with an unreadable policy, because in both cases no bound input exists that
    // could be sent.
    result = subject->completeLocal("task-0003", std::string(32'768, 'a'));
    EXPECT_EQ(result.state, "blocked");
    EXPECT_EQ(result.text, "제품 소유 정책과 로컬 전송 입력을 안전하게 결속하지 못했습니다. 작업을 보내지 않았습니다.");

    // The id is "task" followed by one control byte. A malformed id ends as "failed", unlike the
    // "blocked" of a bad contract or prompt.
    result = subject->completeLocal("task\x01", "hi");
    expectRefusal(result, "failed", "로컬 실행 요청이 유효하지 않아 작업을 보내지 않았습니다.");
    // Zero covers the model lookup as well, so the five refusals above all came before any contact
    // with the server. The check has to stand before task-0004, which does reach it.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(fs::exists(sandbox.dataRoot() / "studio" / "attempts" /
                            NativeStudioAttemptReservationStore::fileName("task-0002")));

    result = subject->completeLocal("task-0004", "hi");
    EXPECT_EQ(result.state, "unavailable");
    EXPECT_EQ(result.text, "설정한 로컬 모델을 서비스에서 찾지 못했습니다.");
    // This refusal follows a real exchange with the server, so it carries a receipt, with its own
    // state name beside the completion's "unavailable".
    ASSERT_TRUE(result.localReceipt);
    EXPECT_EQ(result.localReceipt->state, "model_unavailable");
    EXPECT_TRUE(subject->unresolvedTaskIDs().empty());
}

// A local send while another step holds the attempt record past the reservation's wait: the
// coordinator's own lock is free during the wait (availability answers from another thread),
// and the answer is its own sentence, a refusal that asks for a retry; nothing was reserved or sent, and once the
// record is free the same task goes out.
TEST_F(CoordinatorTest, LocalSendBusyPastTheWaitAsksForARetry) {
    test::FakeHTTPServer server;
    server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
    });
    server.server.Post("/api/chat", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"message":{"role":"assistant","content":"보냈습니다."}})", "application/json");
    });
    server.start();
    (void)saveOllamaContract(server);
    const fs::path attempts = sandbox.dataRoot() / "studio" / "attempts";
    // O_CREAT makes the lock file but not its parent directories, so the directory has to exist
    // before the open below.
    test::makeDirectory(attempts);
    UniqueFd holder(::open((attempts / std::string(NativeStudioAttemptReservationStore::lockFileName)).c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // A flock lock belongs to the open file description, so it also shuts out a store in this same
    // process that opens the file for itself. LOCK_NB turns an unexpected holder into a failed
    // assertion in place of a hang.
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

    // The wait's first pause lets the test look, then passes the whole bound.
    std::promise<void> waiting;
    std::promise<void> looked;
    auto lookedDone = looked.get_future().share();
    // The fake clock sits behind a shared pointer copied into both pacing callbacks, so they see
    // the same time and it lives as long as they do.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    std::atomic<int> pauses{0};
    FileLock::Pacing pacing{[now] { return *now; },
                            [&, now](std::chrono::milliseconds) {
                                // Just the first pause reports to the test, because a second
                                // set_value() on the same promise would throw. Every pause then
                                // moves the clock one millisecond past the full wait, so the bound
                                // is exceeded without real sleeping.
                                if (pauses++ == 0) {
                                    waiting.set_value();
                                    // Holds the sender inside its wait until the test has put its
                                    // questions to the coordinator.
                                    lookedDone.wait();
                                }
                                *now += NativeStudioAttemptReservationStore::reservationLockWait +
                                        std::chrono::milliseconds(1);
                            }};
    auto subject = coordinator({"codex", "claude", "gemini"}, nullptr, 200'000'000, pacing);
    std::optional<NativeStudioTaskCompletion> busy;
    std::thread send([&] { busy = subject->completeLocal("task-0001", "Fix the bug"); });
    waiting.get_future().wait();
    // If the coordinator kept its own lock across the wait, this thread would wait for that lock
    // while the sender waits for looked, and neither could go on.
    EXPECT_EQ(subject->availability("local-qwen"), std::nullopt);
    EXPECT_TRUE(subject->unresolvedTaskIDs().empty());
    // Has to come before the join, since the sender stays in its first pause until this is set.
    // After the join busy can be read without further locking.
    looked.set_value();
    send.join();

    ASSERT_TRUE(busy);
    expectRefusal(*busy, "blocked", std::string(NativeStudioTaskCoordinator::reservationBusyLocalText));
    // The busy refusal can be recognised from the state and the text alone, without the rest of
    // the completion.
    EXPECT_TRUE(NativeStudioTaskCoordinator::wasRefusedAsBusy(busy->state, busy->text));
    EXPECT_NE(busy->text.find("잠시 후 다시 보내 주세요"), std::string::npos);
    EXPECT_EQ(server.requests(), 0);
    // Closing the descriptor releases the flock, which the second send of this task needs in order
    // to reserve.
    holder.reset();
    EXPECT_FALSE(NativeStudioAttemptReservationStore().read("task-0001"));

    const auto sent = subject->completeLocal("task-0001", "Fix the bug");
    EXPECT_EQ(sent.state, "succeeded");
    EXPECT_EQ(sent.text, "보냈습니다.");
}

} // namespace
} // namespace tavrix
