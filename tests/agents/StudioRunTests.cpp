// A Studio run of each real program, as the application makes it: the application's own task
// coordinator (the broker's argument vectors, the process driver and its environment), the
// person's saved service settings, an approval prepared and confirmed, the finished record saved
// in the session file and read back, and the headline the conversation shows above it.
#include "AgentProgramHarness.hpp"
#include "app/store/StudioFinishedRecord.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <gtest/gtest.h>

namespace tavrix::test::agents {
namespace {

// The part of every prompt the rows look for in the real requests.
constexpr std::string_view studioPromptMark = "Tavrix studio prompt 7c41 for the real program";

class RealAgentsStudioRun : public AgentProgramTest {
  protected:
    // Saves the person's settings of the service (as CLI 서비스별 설정's 저장 does), runs one
    // task through the application's coordinator, stores the finished record as the Studio does
    // and returns the record the session file holds.
    NativeStudioTaskRecord runInStudio(NativeTaskExecutionProvider provider,
                                       const std::optional<std::string>& declaredModel, std::int64_t timeoutSeconds) {
        NativeStudioCLIServiceContractStore(provider).save(NativeStudioCLIServiceContract::make(
            provider, declaredModel, std::nullopt, timeoutSeconds, NativeTaskExecutionAuthorityMode::readOnly));
        const std::string route(rawValue(provider));
        const std::string prompt = std::string(studioPromptMark) + " (" + route + ")";
        auto coordinator = TavrixStudioStore::defaultTaskCoordinator();
        const std::string taskID = "studio-task-" + Uuid::random().lowercaseString();
        const auto scope = coordinator->prepareExecutionApproval(taskID, prompt, route, std::nullopt);
        coordinator->confirmExecutionApproval(scope);
        const auto completion = coordinator->complete(taskID, prompt, route, std::nullopt, {});

        NativeStudioTaskRecord running;
        running.id = taskID;
        running.prompt = prompt;
        running.provider = route;
        running.state = "running";
        running.startedAt = std::chrono::system_clock::now();
        running.updatedAt = running.startedAt;
        NativeStudioSessionStore store(NativeRuntimeDataRoot::tavrixRoot() / "studio");
        (void)store.save({finishedRecord(running, completion)}, 0, std::nullopt);
        const auto saved = store.load();
        EXPECT_EQ(saved.records.size(), 1U);
        return saved.records.empty() ? NativeStudioTaskRecord{} : saved.records.front();
    }

    // What the program printed, for failure messages.
    static std::string printed(const NativeStudioTaskRecord& record) {
        if (!record.receipt) return "no receipt; response: " + record.response;
        std::string arguments;
        for (const auto& argument : record.receipt->command.arguments)
            arguments += " [" + argument + "]";
        return "arguments:" + arguments + "\nstandard output:\n" + record.receipt->stdout_.text +
               "\nstandard error:\n" + record.receipt->stderr_.text;
    }

    // The program took every argument: nothing of a usage error in what it printed.
    static void expectNoUsageError(const NativeStudioTaskRecord& record) {
        ASSERT_TRUE(record.receipt) << record.response;
        for (const auto& text : {record.receipt->stderr_.text, record.receipt->stdout_.text}) {
            for (const char* sign : {"unexpected argument", "Unknown argument", "unknown option",
                                     "Usage:", "error: invalid value", "Not enough arguments"})
                EXPECT_EQ(text.find(sign), std::string::npos) << sign << "\n" << printed(record);
        }
    }

    static void expectStored(const NativeStudioTaskRecord& record, const std::string& state, int exitCode) {
        EXPECT_EQ(record.state, state) << printed(record);
        ASSERT_TRUE(record.receipt) << record.response;
        EXPECT_EQ(record.receipt->exitCode, std::optional<std::int32_t>(exitCode)) << printed(record);
    }
};

// Codex: the Studio vector is taken whole; the request carries the prompt, the read-only sandbox
// and the saved model; the run is stored failed with Codex's own exit code; and its standard
// error, which the conversation shows as the answer, has no approval warning.
TEST_F(RealAgentsStudioRun, CodexRunReachesTheStandIn) {
    logInWithFakeKeys();
    writeFile(sandbox.home() / ".codex" / "config.toml", codexQuietSettings());
    const auto record = runInStudio(NativeTaskExecutionProvider::codex, "gpt-5.5", 120);
    expectNoUsageError(record);
    expectStored(record, "failed", 1);
    const auto posts = requestsTo(standIn.requests(), "/v1/responses");
    ASSERT_FALSE(posts.empty()) << standIn.summary() << printed(record);
    for (const auto& request : posts) {
        if (request.method != "POST") continue;
        const auto body = request.json();
        EXPECT_EQ(body.value("model", ""), "gpt-5.5");
        EXPECT_NE(request.body.find(studioPromptMark), std::string::npos);
        EXPECT_NE(request.body.find("read-only"), std::string::npos) << "no read-only sandbox in the request";
    }
    ASSERT_TRUE(record.receipt);
    EXPECT_EQ(record.receipt->stderr_.text.find("configured to ask a human for approval"), std::string::npos)
        << printed(record);
    EXPECT_EQ(record.response.find("configured to ask a human for approval"), std::string::npos) << record.response;
    expectNothingElsewhere();
}

// A ctest entry of its own: the run lasts its whole limit.
class RealClaudeStudioTimeLimit : public RealAgentsStudioRun {};

// Claude Code: the Studio vector is taken whole; the request carries the prompt, plan mode and
// the saved model as Claude names it; Claude's retries against the 401 are stopped at the
// saved time limit, stored as timed out, and the headline names the limit, not the exit code
// that Tavrix's own stop signal left.
TEST_F(RealClaudeStudioTimeLimit, RetriesStopAtTheTimeLimit) {
    logInWithFakeKeys();
    // Claude 2.1.358 retries a 401 for well over a minute, so the limit comes first; and it leaves
    // a busy machine time enough to start Claude and send its first request.
    const auto record = runInStudio(NativeTaskExecutionProvider::claude, "sonnet", 25);
    expectNoUsageError(record);
    EXPECT_EQ(record.state, "timed_out") << printed(record);
    // The stop was seen through to Claude's exit.
    ASSERT_TRUE(record.receipt);
    EXPECT_TRUE(record.receipt->exitCode) << printed(record);
    const auto posts = requestsTo(standIn.requests(), "/v1/messages");
    ASSERT_FALSE(posts.empty()) << standIn.summary() << printed(record);
    for (const auto& request : posts) {
        EXPECT_EQ(request.json().value("model", ""), "claude-sonnet-5-6");
        EXPECT_NE(request.body.find(studioPromptMark), std::string::npos);
        EXPECT_NE(request.body.find("Plan mode is active"), std::string::npos) << "no plan mode in the request";
    }
    const auto headline = TavrixStudioStore::turnOutcomeNotice(record);
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->find("종료 코드"), std::string::npos) << *headline;
    EXPECT_NE(headline->find("시간 제한"), std::string::npos) << *headline;
    expectNothingElsewhere();
}

// Gemini CLI: the Studio vector is taken whole; the request goes to the saved model in plan mode
// with the prompt; the 401 ends the run, stored failed with Gemini's own exit code.
TEST_F(RealAgentsStudioRun, GeminiRunReachesTheStandIn) {
    logInWithFakeKeys();
    writeFile(sandbox.home() / ".gemini" / "settings.json",
              R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
    const auto record = runInStudio(NativeTaskExecutionProvider::gemini, "gemini-2.5-pro", 120);
    expectNoUsageError(record);
    expectStored(record, "failed", 1);
    const auto posts = requestsTo(standIn.requests(), "/v1beta/models/");
    ASSERT_FALSE(posts.empty()) << standIn.summary() << printed(record);
    for (const auto& request : posts) {
        EXPECT_EQ(request.path, "/v1beta/models/gemini-2.5-pro:streamGenerateContent");
        EXPECT_NE(request.body.find(studioPromptMark), std::string::npos);
        EXPECT_NE(request.body.find("Active Approval Mode: Plan"), std::string::npos) << "no plan mode in the request";
    }
    expectNothingElsewhere();
}

// Not logged in, each program ends at once with its own code, and the run is stored failed with
// it; nothing is sent anywhere.
TEST_F(RealAgentsStudioRun, NotLoggedInRunsAreStoredFailedWithTheProgramsCode) {
    writeFile(sandbox.home() / ".codex" / "config.toml", codexQuietSettings(false));
    for (const auto& [provider, exitCode] : {std::pair{NativeTaskExecutionProvider::codex, 1},
                                             {NativeTaskExecutionProvider::claude, 1},
                                             {NativeTaskExecutionProvider::gemini, 41}}) {
        SCOPED_TRACE(std::string(rawValue(provider)));
        const auto record = runInStudio(provider, std::nullopt, 120);
        expectNoUsageError(record);
        expectStored(record, "failed", exitCode);
        // The next run starts from a fresh session file.
        removeTree(NativeRuntimeDataRoot::tavrixRoot() / "studio" / "native-studio-session.json");
    }
    EXPECT_EQ(standIn.summary(), "");
    expectNothingElsewhere();
}

} // namespace
} // namespace tavrix::test::agents
