// The one-shot completion: refusals before anything is prepared, the approval authority that
// keeps it from starting anything, and runs of fake provider scripts through a test broker
// (approvals off) with the projection of each receipt into a result. Poll sleeps go through a
// recording sleeper that waits a few real milliseconds, so no test waits out 200 ms.
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/studio/NativeStudioCompletion.hpp"
#include "support/TestSandbox.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StudioCompletionTest : public test::SandboxTest {
  protected:
    fs::path bin() const { return sandbox.work() / "bin"; }
    fs::path startsFile() const { return sandbox.work() / "starts"; }

    // A provider script on the test PATH that notes each start; only shell built-ins and
    // absolute paths work, the child's PATH is the search folder alone.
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

    std::shared_ptr<NativeTaskExecutionBrokerRuntime>
    testBroker(NativeTaskExecutionApprovalPolicy policy = NativeTaskExecutionApprovalPolicy::automaticForTests) {
        auto driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
        return std::make_shared<NativeTaskExecutionBrokerRuntime>(driver, nullptr, NativePrivacyPolicyStore(), policy);
    }

    NativeStudioCompletion completion(std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker) {
        return NativeStudioCompletion(
            std::move(broker),
            [this] {
                ++policyCalls;
                return NativeCanonicalBundle::informationPolicy();
            },
            [this](std::chrono::nanoseconds duration, const CancellationToken& token) {
                sleeps.push_back(duration);
                if (onSleep) return onSleep();
                std::this_thread::sleep_for(5ms);
                return !token.stop_requested();
            });
    }

    int policyCalls = 0;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::function<bool()> onSleep;
};

// Providers other than the three command-line ones are refused before the policy is read.
TEST_F(StudioCompletionTest, RefusesOtherProvidersBeforeReadingThePolicy) {
    fake("codex", "printf 'ran'");
    auto broker = testBroker();
    auto subject = completion(broker);
    for (const auto& [provider, text] : std::vector<std::pair<std::string, std::string>>{
             {"auto", "auto 라우팅은 Studio 완료에서 허용하지 않습니다. codex, claude, gemini 중 하나를 명시하세요."},
             {"local-qwen",
              "local-qwen은 Studio 완료 provider로 허용하지 않습니다. codex, claude, gemini 중 하나를 명시하세요."},
             {"Codex", "지원하지 않는 provider입니다. codex, claude, gemini 중 하나를 명시하세요."},
             {"", "지원하지 않는 provider입니다. codex, claude, gemini 중 하나를 명시하세요."}}) {
        SCOPED_TRACE(provider);
        EXPECT_EQ(subject.complete("질문", provider),
                  (NativeStudioCompletionResult{text, provider, "blocked", std::nullopt}));
    }
    EXPECT_EQ(policyCalls, 0);
    EXPECT_TRUE(broker->entries().empty());
    EXPECT_EQ(starts(), 0);
}

// Over a broker with an approval authority nothing starts: "approval_required", no task id.
TEST_F(StudioCompletionTest, BrokerWithAuthorityStartsNothing) {
    fake("codex", "printf 'ran'");
    auto broker = testBroker(NativeTaskExecutionApprovalPolicy::requireExplicitApproval);
    ASSERT_TRUE(broker->approvalAuthority());
    const auto result = completion(broker).complete("질문", "codex");
    EXPECT_EQ(result, (NativeStudioCompletionResult{
                          "실행 범위를 확인한 뒤 명시적으로 승인해야 합니다. 아직 프로세스를 시작하지 않았습니다.",
                          "codex", "approval_required", std::nullopt}));
    EXPECT_TRUE(broker->entries().empty());
    EXPECT_FALSE(fs::exists(startsFile()));
}

// A policy that cannot be read, or a prompt that cannot be wrapped, prepares nothing.
TEST_F(StudioCompletionTest, PolicyOrPromptProblemsPrepareNothing) {
    fake("codex", "printf 'ran'");
    auto broker = testBroker();
    const std::string text = "현재 정보 처리 정책과 입력을 확인하지 못해 실행을 준비하지 않았습니다.";
    NativeStudioCompletion failingPolicy(broker, []() -> std::string { throw std::runtime_error("no policy"); });
    EXPECT_EQ(failingPolicy.complete("질문", "claude"),
              (NativeStudioCompletionResult{text, "claude", "blocked", std::nullopt}));
    auto subject = completion(broker);
    for (const auto& [label, prompt] : std::vector<std::pair<const char*, std::string>>{
             {"blank", " \n\t"}, {"too long once wrapped", std::string(32'768, 'x')}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(subject.complete(prompt, "gemini"),
                  (NativeStudioCompletionResult{text, "gemini", "blocked", std::nullopt}));
    }
    EXPECT_TRUE(broker->entries().empty());
    EXPECT_EQ(starts(), 0);
}

// A task cancelled before the start is answered "cancelled" without a task id or a process.
TEST_F(StudioCompletionTest, CancelledBeforeStart) {
    fake("codex", "printf 'ran'");
    auto broker = testBroker();
    CancellationSource source;
    source.request_stop();
    EXPECT_EQ(completion(broker).complete("질문", "codex", source.get_token()),
              (NativeStudioCompletionResult{"작업이 취소되었습니다.", "codex", "cancelled", std::nullopt}));
    EXPECT_TRUE(broker->entries().empty());
    EXPECT_EQ(starts(), 0);
}

// Finished runs become results by their receipt; only stderr words a failure.
TEST_F(StudioCompletionTest, ReceiptsBecomeResults) {
    // The broker may end the child, or stop reading, once it has kept enough output; the child
    // exits 0 either way, so the run succeeds with exactly the kept bytes.
    const std::string longOutput =
        "trap 'exit 0' TERM; trap '' PIPE; i=0; while [ $i -lt 2000 ]; do printf 'aaaaaaaaaa'; i=$((i+1)); done; "
        "exit 0";
    struct Row {
        const char* label;
        const char* provider;
        std::string script;
        std::string text;
        std::string state;
    };
    for (const auto& row : std::vector<Row>{
             {"answer", "codex", "printf '  the answer\\n'", "  the answer\n", "succeeded"},
             {"truncated stdout", "claude", longOutput, std::string(16'384, 'a') + "\n[출력 일부가 잘렸습니다.]",
              "succeeded"},
             {"blank stdout", "gemini", "printf ' \\n'", "provider가 빈 출력을 반환했습니다.", "failed"},
             {"blank stdout with stderr", "codex", "printf '\\n'; printf ' warn \\n' >&2", "warn", "failed"},
             {"exit 1 with stdout only", "codex", "printf 'x'; exit 1", "provider 작업이 실패했습니다.", "failed"},
             {"exit 1 with stderr", "claude", "printf 'x'; printf '\\n boom \\n' >&2; exit 1", "boom", "failed"},
         }) {
        SCOPED_TRACE(row.label);
        fake(row.provider, row.script);
        const auto result = completion(testBroker()).complete("질문", row.provider);
        EXPECT_EQ(result.text, row.text);
        EXPECT_EQ(result.state, row.state);
        EXPECT_EQ(result.provider, row.provider);
        ASSERT_TRUE(result.taskID);
        EXPECT_TRUE(matchesAnchored("^studio-completion-[0-9a-f-]{36}$", *result.taskID)) << *result.taskID;
    }
    for (const auto duration : sleeps)
        EXPECT_EQ(duration, 200ms);
}

// Each call sends the policy-wrapped prompt under three new ids with the fixed limits.
TEST_F(StudioCompletionTest, EachCallMakesNewIds) {
    fake("codex", "printf 'ok'");
    auto broker = testBroker();
    auto subject = completion(broker);
    const auto first = subject.complete("같은 질문", "codex");
    const auto second = subject.complete("같은 질문", "codex");
    ASSERT_TRUE(first.taskID && second.taskID);
    EXPECT_NE(*first.taskID, *second.taskID);
    ASSERT_EQ(broker->entries().size(), 2u);
    for (const auto& [taskID, entry] : broker->entries()) {
        SCOPED_TRACE(taskID);
        const std::string uuid = taskID.substr(std::string("studio-completion-").size());
        EXPECT_EQ(entry.request.correlationID, "studio-completion-correlation-" + uuid);
        EXPECT_EQ(entry.request.idempotencyKey, "studio-completion-idempotency-" + uuid);
        EXPECT_EQ(entry.request.prompt,
                  NativeCanonicalBundle::executionPrompt("같은 질문", NativeCanonicalBundle::informationPolicy()));
        EXPECT_EQ(entry.request.limits, (NativeTaskExecutionLimits{120, 16'384, 16'384}));
        EXPECT_FALSE(entry.request.authorityMode);
        EXPECT_FALSE(entry.request.declaredModel);
        EXPECT_EQ(entry.state, NativeTaskExecutionState::succeeded);
    }
    EXPECT_EQ(policyCalls, 2);
}

// Broker refusals get their sentence and state word; nothing started means no task id.
TEST_F(StudioCompletionTest, BrokerRefusals) {
    auto broker = testBroker();
    EXPECT_EQ(completion(broker).complete("질문", "gemini"),
              (NativeStudioCompletionResult{"provider 실행 파일을 사용할 수 없습니다. 설치와 PATH를 확인하세요.",
                                            "gemini", "unavailable", std::nullopt}));

    fake("codex", "printf 'ran'");
    NativePrivacyPolicyStore().save(NativePrivacySettings::make(NativePrivacyMode::substitute, {"secret-name"}));
    EXPECT_EQ(completion(broker).complete("질문", "codex"),
              (NativeStudioCompletionResult{"개인정보 보호가 켜져 있어 CLI 실행을 막았습니다. CLI는 도구·파일·대화 "
                                            "기록의 외부 전송까지 치환한다고 보장할 수 없습니다.",
                                            "codex", "blocked", std::nullopt}));
    EXPECT_TRUE(broker->entries().empty());
    EXPECT_EQ(starts(), 0);

    // A home variable the program cannot use: the broker's sentence names it.
    NativePrivacyPolicyStore().save(NativePrivacySettings::defaultOff());
    Environment environment = processEnvironment();
    environment["CODEX_HOME"] = "rel/dir";
    const auto unusable = std::make_shared<NativeTaskExecutionBrokerRuntime>(
        std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()}, environment), nullptr,
        NativePrivacyPolicyStore(), NativeTaskExecutionApprovalPolicy::automaticForTests);
    EXPECT_EQ(completion(unusable).complete("질문", "codex"),
              (NativeStudioCompletionResult{
                  NativeOutsideToolHomes::UnusableHome{NativeOutsideToolHomes::Program::codex, "rel/dir"}.sentence(),
                  "codex", "blocked", std::nullopt}));
    EXPECT_TRUE(unusable->entries().empty());
    EXPECT_EQ(starts(), 0);
}

// A cancel while polling cancels the broker's entry; the result names the started task.
TEST_F(StudioCompletionTest, CancelWhilePollingCancelsTheRun) {
    fake("codex", "/bin/sleep 30");
    auto broker = testBroker();
    CancellationSource source;
    onSleep = [&] {
        source.request_stop();
        return false;
    };
    const auto result = completion(broker).complete("질문", "codex", source.get_token());
    EXPECT_EQ(result.state, "cancelled");
    EXPECT_EQ(result.text, "작업이 취소되었습니다.");
    ASSERT_TRUE(result.taskID);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(broker->lookup(*result.taskID).state, NativeTaskExecutionState::cancelled);
}

} // namespace
} // namespace tavrix
