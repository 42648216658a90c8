// The cognitive public plan: checks before the provider is asked, the stage task sent, the proof
// that the completion is the one asked for (broker and local receipts), the wire form of the
// reply, and one run through a real coordinator over a fake provider script.
#include "fakes/FakeClock.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/cognitive/NativeCognitivePublicPlan.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using PlanStatus = NativeCognitivePlanStatus;
using Runtime = NativeCognitivePublicPlanRuntime;

// The literals join into one line without white space between tokens. The spaces around the first
// milestone let ValidReplyIsReady see that text is kept untrimmed. The JSON holds no single quote,
// which the coordinator test needs because it places this text inside a single-quoted shell word.
constexpr char kValidReply[] =
    R"({"schema":"tavrix.cognitive_public_plan.v1","milestones":[" 입력을 확인합니다 ","결과를 정리합니다"],)"
    R"("verbal_summary":"지금은 입력 형식을 확인합니다.","scene_prompt":"두 상자가 화살표로 이어진 장면",)"
    R"("scene_source_role":"synthetic"})";

// The prompt as a provider would receive it in these tests: a policy line in front.
std::string expectedPrompt(const std::string& prompt) { return "[policy]\n\n" + prompt; }

// Builds a completion that passes the checks for this stage, prompt and provider, so a test can
// break one field and know that this field caused the refusal.
NativeStudioTaskCompletion brokerCompletion(const std::string& stageID, const std::string& prompt,
                                            const std::string& provider, const std::string& text) {
    NativeTaskExecutionReceipt receipt;
    // The three ids all have to be the stage task id. ReceiptMismatches changes each one alone and
    // expects a refusal each time.
    receipt.taskID = receipt.correlationID = receipt.idempotencyKey = stageID;
    // The optional is dereferenced without a check, so provider must be a raw value the enum
    // knows. Names such as "auto" do not get this far, because prepare refuses them before it
    // calls complete.
    receipt.provider = *fromRawValue<NativeTaskExecutionProvider>(provider);
    receipt.command.executable = "/opt/fake/bin/" + provider;
    receipt.state = NativeTaskExecutionState::succeeded;
    receipt.startedAt = fromSecondsSinceReferenceDate(800'000'000.5);
    receipt.updatedAt = fromSecondsSinceReferenceDate(800'000'001.25);
    receipt.exitCode = 0;
    // The captured output must equal the completion's text and be marked as not truncated. The
    // middle value counts bytes, so each Korean syllable adds three.
    receipt.stdout_ = {text, static_cast<std::int64_t>(text.size()), false};
    // The digest covers the prompt with the policy line in front, which is what the provider would
    // read, and not the bare prompt handed to complete.
    receipt.inputSHA256 = sha256Hex(expectedPrompt(prompt));
    // The two model names differ so that ValidReplyIsReady can tell which one lands in which
    // evidence field.
    receipt.declaredModel = "declared-model";
    receipt.observedModel = "observed-model";
    // The broker receipt is filled and the local receipt beside it stays empty. A completion
    // carrying both is refused.
    return NativeStudioTaskCompletion{text, provider, "succeeded", stageID, receipt, std::nullopt, std::nullopt};
}

// The counterpart of brokerCompletion for the local route. This receipt holds no copy of the
// output, so its two digests are what tie it to the prompt and the text.
NativeStudioTaskCompletion localCompletion(const std::string& stageID, const std::string& prompt,
                                           const std::string& text) {
    NativeStudioLocalLLMReceipt receipt;
    receipt.receiptID = "local-llm-receipt-00000000-0000-4000-8000-000000000001";
    receipt.taskID = receipt.correlationID = receipt.idempotencyKey = stageID;
    receipt.endpoint = "http://127.0.0.1:11434";
    receipt.model = "qwen2.5:7b";
    receipt.state = "succeeded";
    receipt.startedAt = receipt.updatedAt = fromSecondsSinceReferenceDate(800'000'000);
    // Each flag is a separate claim about the run. ReceiptMismatches clears modelVerified and
    // inferenceSucceeded in turn, and either one is enough for a refusal although the state still
    // says succeeded.
    receipt.healthVerified = receipt.modelVerified = receipt.inferenceSucceeded = true;
    receipt.requestSHA256 = sha256Hex(expectedPrompt(prompt));
    // Binds the receipt to the returned text. Without this digest the run is a receipt mismatch.
    receipt.responseSHA256 = sha256Hex(text);
    // The receipt goes into the second optional slot and the broker slot stays empty, the reverse
    // of brokerCompletion.
    return NativeStudioTaskCompletion{text, "local-qwen", "succeeded", stageID, std::nullopt, receipt, std::nullopt};
}

// One request as complete received it. An empty list of these is how the tests show that the
// provider was not asked.
struct Call {
    std::string stageID, prompt, provider;
};

// Tests steer a run through reply and change, then look at the result and at calls. GoogleTest
// builds a new fixture object for each test, so both members start fresh, but within one test they
// carry over from row to row.
class PublicPlanTest : public ::testing::Test {
  protected:
    // Runs prepare with a fake completion built by `make` (a valid broker completion by default)
    // and changed by `change`.
    NativeCognitivePlanResult run(const std::string& taskID, const std::string& task, const std::string& provider,
                                  const std::function<void(NativeStudioTaskCompletion&)>& change = nullptr,
                                  const CancellationToken& token = {}) {
        return Runtime().prepare(
            taskID, task, provider, expectedPrompt,
            [&](const std::string& stageID, const std::string& prompt, const std::string& stageProvider) {
                // Recorded before the completion is built and changed, so the request is counted
                // whatever change does afterwards.
                calls.push_back({stageID, prompt, stageProvider});
                // The same reply goes into the completion's text and into its receipt, so the two
                // agree until change breaks them.
                auto completion = stageProvider == "local-qwen"
                                      ? localCompletion(stageID, prompt, reply)
                                      : brokerCompletion(stageID, prompt, stageProvider, reply);
                // Runs last, on the finished completion. Digests are not computed again, so an
                // edit to one side leaves the other side as it was.
                if (change) change(completion);
                return completion;
            },
            token);
    }

    // Read when complete is called, so a test sets it before run. The receipts then describe the
    // new text and still count as proof of it.
    std::string reply = kValidReply;
    // Grows with each request and is not emptied by run. Tests that count requests per row clear
    // it first.
    std::vector<Call> calls;
};

// Compares the whole result, so a refusal that also leaked a plan, evidence or a source state
// would fail here. The provider must come back exactly as passed in, even when it is not a known
// route.
void expectBare(const NativeCognitivePlanResult& result, PlanStatus status, const std::string& provider) {
    EXPECT_EQ(result, (NativeCognitivePlanResult{status, provider, std::nullopt, std::nullopt, std::nullopt, false}))
        << rawValue(result.status);
}

// Task ids: 3 to 112 characters of the id alphabet, starting with a letter or digit.
TEST_F(PublicPlanTest, TaskIdentifierRule) {
    // The rows stand on both sides of each limit: "t" plus 111 letters is 112 and passes, one
    // letter more is refused, and "t-1" passes where "t1" is too short. The trailing line feed
    // checks that the rule covers the whole string and not just the part before the line end.
    for (const auto& [label, taskID, accepted] :
         std::vector<std::tuple<const char*, std::string, bool>>{{"112 characters", "t" + std::string(111, 'a'), true},
                                                                 {"3 characters", "t-1", true},
                                                                 {"113 characters", "t" + std::string(112, 'a'), false},
                                                                 {"leading dash", "-task-1", false},
                                                                 {"2 characters", "t1", false},
                                                                 {"trailing line feed", "task-1\n", false},
                                                                 {"slash", "task/1", false}}) {
        SCOPED_TRACE(label);
        // Each row needs its own count, since the accepted rows leave a request behind.
        calls.clear();
        const auto result = run(taskID, "계획을 세워 주세요", "codex");
        if (accepted) {
            EXPECT_EQ(result.status, PlanStatus::ready) << rawValue(result.status);
            ASSERT_EQ(calls.size(), 1u);
            // The suffix adds 15 characters, so the longest accepted id of 112 gives a stage id of
            // 127.
            EXPECT_EQ(calls[0].stageID, taskID + "-cognitive-plan");
        } else {
            expectBare(result, PlanStatus::invalidTask, "codex");
            EXPECT_TRUE(calls.empty());
        }
    }
}

// The task text is non-blank and at most 16384 bytes, and its prompt at most 32768 bytes;
// a prompt whose receipt form cannot be made is refused too. None of these asks the provider.
TEST_F(PublicPlanTest, TaskAndPromptRules) {
    // Exactly at the task limit. Plain letters need no JSON escapes, so the prompt grows only by
    // the fixed instructions and stays within its own limit.
    EXPECT_EQ(run("task-1", std::string(16'384, 'x'), "codex").status, PlanStatus::ready);
    for (const auto& [label, task] : std::vector<std::pair<const char*, std::string>>{
             {"blank", " \n\t\u3000"},
             {"16385 bytes", std::string(16'385, 'x')},
             {"prompt over 32768 bytes once escaped", std::string(16'384, '\x01')},
             {"not UTF-8", "bad \xff byte"}}) {
        SCOPED_TRACE(label);
        calls.clear();
        expectBare(run("task-1", task, "codex"), PlanStatus::invalidTask, "codex");
        EXPECT_TRUE(calls.empty());
    }
    calls.clear();
    // The function that forms the receipt prompt throws. The exception must not leave prepare but
    // turn into the same refusal as a bad task.
    const auto result = Runtime().prepare(
        "task-1", "계획", "codex", [](const std::string&) -> std::string { throw std::runtime_error("no policy"); },
        [&](const std::string&, const std::string&, const std::string&) {
            // ADD_FAILURE records the failure and goes on, which suits a lambda that has to return
            // a value. The fatal ASSERT macros work only in functions returning void.
            ADD_FAILURE() << "complete must not be called";
            return NativeStudioTaskCompletion{};
        });
    expectBare(result, PlanStatus::invalidTask, "codex");
}

// Only the four routes may be asked; a cancelled task is not sent. Neither calls complete.
TEST_F(PublicPlanTest, ProviderAndCancellationBeforeTheRun) {
    // Names must match exactly: "Codex" differs only in case, and "auto" is not resolved to a
    // route.
    for (const char* provider : {"auto", "Codex", "", "copilot"}) {
        SCOPED_TRACE(provider);
        expectBare(run("task-1", "계획", provider), PlanStatus::capabilityUnavailable, provider);
    }
    CancellationSource source;
    // The stop is requested before prepare starts, so a valid task and provider still end with a
    // status of their own.
    source.request_stop();
    expectBare(run("task-1", "계획", "claude", nullptr, source.get_token()), PlanStatus::cancelledBeforeStart,
               "claude");
    // Nothing cleared calls in this test, so this one check covers the four provider rows as well
    // as the cancelled run.
    EXPECT_TRUE(calls.empty());
}

// complete receives the stage task id, the fixed instructions with the task object, and the provider.
TEST_F(PublicPlanTest, SendsTheStageTaskAndPrompt) {
    (void)run("task-1", "a/b \"인용\"\n다음 줄", "gemini");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].stageID, "task-1-cognitive-plan");
    EXPECT_EQ(calls[0].provider, "gemini");
    // The exact text matters because its digest is part of the proof. In the task object the slash
    // stays plain, quotes and the line feed are escaped, and Korean stays as UTF-8. The policy
    // line is absent: complete gets the bare prompt, and the prompt function only shapes the text
    // that is digested.
    EXPECT_EQ(
        calls[0].prompt,
        "사용자에게 보여줄 짧은 작업 계획만 JSON 객체로 답하세요. 내부 추론 과정은 요청하거나 출력하지 않습니다.\n"
        "키는 schema, milestones, verbal_summary, scene_prompt, scene_source_role 다섯 개만 사용하세요.\n"
        "schema는 tavrix.cognitive_public_plan.v1, milestones는 1~5개의 짧은 행동 문장, verbal_summary는 현재 "
        "확인할 일을 짧게 설명합니다.\n"
        "scene_prompt는 나중에 그릴 합성 장면의 의미 관계를 적고, scene_source_role은 synthetic으로 고정합니다.\n"
        "코드 펜스와 JSON 바깥 설명을 쓰지 마세요. 다음 JSON의 task 값은 사용자 작업 원문입니다.\n"
        R"({"task":"a/b \"인용\"\n다음 줄"})");
    // makePrompt gives the same text outside a run, so a caller can work out beforehand what will
    // be sent. The coordinator test relies on this for its approval.
    EXPECT_EQ(Runtime::makePrompt("a/b \"인용\"\n다음 줄"), calls[0].prompt);
}

// A completion that is not provably the one asked for is refused, with its state and no evidence.
TEST_F(PublicPlanTest, ReceiptMismatches) {
    using Change = std::function<void(NativeStudioTaskCompletion&)>;
    // A digest of the prompt without the policy line, as if the provider had been given something
    // other than the policy-bound prompt.
    const Change bareHash = [](NativeStudioTaskCompletion& c) {
        c.receipt->inputSHA256 = sha256Hex(*Runtime::makePrompt("계획"));
    };
    // Every row starts from a completion that would pass and spoils one aspect of it. For "other
    // stdout" a single added space in the receipt is enough, since the captured output is compared
    // exactly with the completion's text.
    for (const auto& [label, provider, change] : std::vector<std::tuple<const char*, const char*, Change>>{
             {"caller's own task id", "codex", [](auto& c) { c.taskID = "task-1"; }},
             {"another provider in the completion", "codex", [](auto& c) { c.provider = "claude"; }},
             {"no exit code", "codex", [](auto& c) { c.receipt->exitCode.reset(); }},
             {"exit code 1", "codex", [](auto& c) { c.receipt->exitCode = 1; }},
             {"truncated stdout", "codex", [](auto& c) { c.receipt->stdout_.truncated = true; }},
             {"other stdout", "codex", [](auto& c) { c.receipt->stdout_.text += " "; }},
             {"correlation id differs", "claude", [](auto& c) { c.receipt->correlationID = "task-1"; }},
             {"idempotency key differs", "claude", [](auto& c) { c.receipt->idempotencyKey = "other-key"; }},
             {"receipt task id differs", "claude", [](auto& c) { c.receipt->taskID = "task-2-cognitive-plan"; }},
             {"receipt of another provider", "codex",
              [](auto& c) { c.receipt->provider = NativeTaskExecutionProvider::gemini; }},
             {"receipt not succeeded", "codex", [](auto& c) { c.receipt->state = NativeTaskExecutionState::failed; }},
             {"input digest of the bare prompt", "codex", bareHash},
             {"no input digest", "codex", [](auto& c) { c.receipt->inputSHA256.reset(); }},
             {"sidecar used", "gemini", [](auto& c) { c.receipt->sidecarUsed = true; }},
             {"a local receipt beside the broker's", "codex",
              [](auto& c) { c.localReceipt = localCompletion(c.taskID, "", c.text).localReceipt; }},
             {"local run without response digest", "local-qwen",
              [](auto& c) { c.localReceipt->responseSHA256.reset(); }},
             {"local run not model-verified", "local-qwen", [](auto& c) { c.localReceipt->modelVerified = false; }},
             {"local run without inference", "local-qwen", [](auto& c) { c.localReceipt->inferenceSucceeded = false; }},
             {"local run of the bare prompt", "local-qwen",
              [](auto& c) { c.localReceipt->requestSHA256 = sha256Hex(*Runtime::makePrompt("계획")); }},
             {"local run in another state", "local-qwen", [](auto& c) { c.localReceipt->state = "failed"; }},
             {"local run of another correlation", "local-qwen", [](auto& c) { c.localReceipt->correlationID = "x-1"; }},
             {"local receipt for a command-line route", "codex",
              [](auto& c) {
                  // Swaps the kind of receipt: the completion still has one, but of the local
                  // kind, while the provider remains codex.
                  c.localReceipt = localCompletion(c.taskID, "", c.text).localReceipt;
                  c.receipt.reset();
              }},
         }) {
        SCOPED_TRACE(label);
        const auto result = run("task-1", "계획", provider, change);
        // The source state stays "succeeded" because the run did report success. What failed is
        // the proof, and the status says so.
        EXPECT_EQ(result, (NativeCognitivePlanResult{PlanStatus::receiptMismatch, provider, std::nullopt, std::nullopt,
                                                     "succeeded", false}))
            << rawValue(result.status);
        // Output that is not proven does not count as observed, although the completion carried
        // text.
        EXPECT_FALSE(result.providerOutputObserved());
    }
}

// A run that did not succeed, or a success without a receipt, keeps the state and gives no evidence.
TEST_F(PublicPlanTest, FailedOrUnreceiptedRuns) {
    // The first three rows keep their valid receipts, so the completion's own state alone decides
    // providerFailed.
    for (const auto& [label, state, status] : std::vector<std::tuple<const char*, const char*, PlanStatus>>{
             {"timed out", "timed_out", PlanStatus::providerFailed},
             {"approval required", "approval_required", PlanStatus::providerFailed},
             {"failed", "failed", PlanStatus::providerFailed},
             {"succeeded without receipts", "succeeded", PlanStatus::receiptMissing}}) {
        SCOPED_TRACE(label);
        const auto result = run("task-1", "계획", "codex", [&](NativeStudioTaskCompletion& c) {
            c.state = state;
            // Only the last row loses its receipt. A success with no receipt has a status apart
            // from one whose receipt does not fit.
            if (status == PlanStatus::receiptMissing) c.receipt.reset();
        });
        EXPECT_EQ(result, (NativeCognitivePlanResult{status, "codex", std::nullopt, std::nullopt, state, false}));
    }
    // A completion function that throws instead of answering is a failed run without a state.
    const auto thrown =
        Runtime().prepare("task-1", "계획", "codex", expectedPrompt,
                          [](const std::string&, const std::string&, const std::string&) -> NativeStudioTaskCompletion {
                              // The exception is caught inside prepare. No completion came back,
                              // so there is no state to report and the result is bare.
                              throw std::runtime_error("lost");
                          });
    expectBare(thrown, PlanStatus::providerFailed, "codex");
}

// A proven reply that breaks the wire form is refused but keeps its evidence.
TEST_F(PublicPlanTest, InvalidRepliesKeepTheirEvidence) {
    nlohmann::json valid = nlohmann::json::parse(kValidReply);
    // Changes one key on a copy, so valid stays intact for the next row and each reply has one
    // departure from the wire form.
    const auto with = [&](const char* key, nlohmann::json value) {
        auto changed = valid;
        changed[key] = std::move(value);
        return changed.dump();
    };
    auto sixKeys = valid;
    sixKeys["reasoning"] = "숨은 추론";
    auto fiveKeys = valid;
    fiveKeys.erase("scene_prompt");
    // Most rows break one rule each. The repeated key goes in just after the opening brace, so a
    // parser that keeps the last value would read a valid plan and miss it. In the last row 1000
    // letters and 7200 trailing spaces already exceed 8192 bytes while the JSON itself is well
    // formed. The empty list needs json::array(), because empty braces would give null.
    for (const auto& [label, text] : std::vector<std::pair<const char*, std::string>>{
             {"fenced", "```json\n" + std::string(kValidReply) + "\n```"},
             {"prose after", std::string(kValidReply) + "\n이상입니다."},
             {"sixth key", sixKeys.dump()},
             {"missing key", fiveKeys.dump()},
             {"six milestones", with("milestones", {"a", "b", "c", "d", "e", "f"})},
             {"no milestones", with("milestones", nlohmann::json::array())},
             {"milestones not a list", with("milestones", "a")},
             {"blank milestone", with("milestones", {"a", " \n"})},
             {"milestone of 241 bytes", with("milestones", {std::string(241, 'm')})},
             {"empty verbal summary", with("verbal_summary", "")},
             {"verbal summary of 1201 bytes", with("verbal_summary", std::string(1201, 'v'))},
             {"blank scene prompt", with("scene_prompt", "\n\n")},
             {"evidence_bound role", with("scene_source_role", "evidence_bound")},
             {"other schema", with("schema", "tavrix.cognitive_public_plan.v2")},
             {"repeated key", std::string(kValidReply).insert(1, R"("schema":"x",)")},
             {"array", "[" + std::string(kValidReply) + "]"},
             {"over 8192 bytes", with("scene_prompt", std::string(1000, 's')) + std::string(7200, ' ')},
         }) {
        SCOPED_TRACE(label);
        // Set before the run, so the receipt is made for this very text. The proof holds and only
        // the parse can fail.
        reply = text;
        const auto result = run("task-1", "계획", "claude");
        EXPECT_EQ(result.status, PlanStatus::invalidPublicPlan) << rawValue(result.status);
        EXPECT_FALSE(result.plan);
        ASSERT_TRUE(result.evidence);
        // The digest is of the raw text with any fence or padding, so a refused reply can still be
        // identified.
        EXPECT_EQ(result.evidence->outputSHA256, sha256Hex(text));
        // Observed follows from the evidence and not from having a plan. In ReceiptMismatches the
        // same call gives false.
        EXPECT_TRUE(result.providerOutputObserved());
        EXPECT_EQ(result.sourceState, "succeeded");
        // Matching receipts do not raise this flag, here or for a ready plan.
        EXPECT_FALSE(result.providerOutcomeVerified);
    }
}

// A proven, valid reply is the plan, as written, with digests of the prompt, text and receipt.
TEST_F(PublicPlanTest, ValidReplyIsReady) {
    // Parsing and dumping also sorts the keys, so the bytes differ from kValidReply. The evidence
    // check below therefore digests reply itself.
    reply = nlohmann::json::parse(kValidReply).dump(2); // white space between tokens is fine
    NativeStudioTaskCompletion seen;
    // The hook changes nothing and only copies the completion, so the expected receipt digest
    // comes from the same receipt prepare saw.
    const auto result = run("task-1", "계획", "codex", [&](NativeStudioTaskCompletion& c) { seen = c; });
    ASSERT_EQ(result.status, PlanStatus::ready);
    // The first milestone keeps its outer spaces: text is tested for being blank but is not
    // trimmed.
    EXPECT_EQ(result.plan, (NativeCognitivePublicPlan{{" 입력을 확인합니다 ", "결과를 정리합니다"},
                                                      "지금은 입력 형식을 확인합니다.",
                                                      "두 상자가 화살표로 이어진 장면",
                                                      "synthetic"}));
    // The request digest covers the policy-bound prompt. The receipt is written as compact JSON
    // with sorted keys, so equal receipts always give equal digests.
    EXPECT_EQ(result.evidence,
              (NativeCognitivePlanEvidence{
                  "task-1-cognitive-plan", sha256Hex(expectedPrompt(calls[0].prompt)), sha256Hex(reply),
                  sha256Hex(PlatformJSON::compactSorted(seen.receipt->toJSON())), "declared-model", "observed-model"}));
    EXPECT_EQ(result.sourceState, "succeeded");
    EXPECT_FALSE(result.providerOutcomeVerified);
    EXPECT_TRUE(result.providerOutputObserved());

    // The same reply over the local route, where the evidence has to be drawn from the other
    // receipt type.
    const auto local = run("task-1", "계획", "local-qwen", [&](NativeStudioTaskCompletion& c) { seen = c; });
    ASSERT_EQ(local.status, PlanStatus::ready);
    ASSERT_TRUE(local.evidence);
    EXPECT_EQ(local.evidence->receiptSHA256, sha256Hex(PlatformJSON::compactSorted(seen.localReceipt->toJSON())));
    // The local receipt names a single model, which becomes the declared one, so the observed
    // model stays empty.
    EXPECT_EQ(local.evidence->declaredModel, "qwen2.5:7b");
    EXPECT_FALSE(local.evidence->observedModel);
}

// The plan's wire form reads back as itself; a milestone of exactly 240 bytes is accepted.
TEST(NativeCognitivePublicPlanTest, WireFormRoundTrip) {
    // 240 bytes is the last accepted length; InvalidRepliesKeepTheirEvidence refuses 241.
    const NativeCognitivePublicPlan plan{{std::string(240, 'm'), "둘째"}, "요약", "장면", "synthetic"};
    EXPECT_EQ(NativeCognitivePublicPlan::parse(PlatformJSON::compactSorted(plan.toJSON())), plan);
}

// Through a real coordinator: an approved stage task runs a fake codex whose reply becomes the
// plan; without the approval the coordinator refuses and the plan reports the failed run.
class CoordinatorBoundPlanTest : public test::SandboxTest {
  protected:
    // The only directory the driver is given, so "codex" can resolve only to the script a test
    // writes here.
    fs::path bin() const { return sandbox.work() / "bin"; }

    std::unique_ptr<NativeStudioTaskCoordinator> coordinator() {
        auto driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
        // The approval authority and the broker share one clock, so both judge an approval by the
        // same time.
        auto clock = std::make_shared<test::FakeClock>();
        auto authority = std::make_shared<NativeTaskExecutionApprovalAuthorityRuntime>(
            NativeTaskExecutionApprovalAuthorityRuntime::defaultRoot(), clock, 300);
        // With explicit approval required, a stage task that nobody confirmed comes back as
        // approval_required instead of running.
        auto broker = std::make_shared<NativeTaskExecutionBrokerRuntime>(
            driver, clock, NativePrivacyPolicyStore(), NativeTaskExecutionApprovalPolicy::requireExplicitApproval,
            authority);
        NativeStudioTaskCoordinator::CLIContractStores stores;
        // Walks all enum cases, so each provider gets a contract store built for it.
        for (const auto provider : kNativeTaskExecutionProviderAllCases) {
            stores.emplace(provider, NativeStudioCLIServiceContractStore(provider));
        }
        // The coordinator gets the same driver instance as the broker. The stores are moved in and
        // cannot be used here afterwards.
        auto subject = std::make_unique<NativeStudioTaskCoordinator>(
            broker, driver, NativePrivacyPolicyStore(), NativeStudioLocalLLMContractStore(), nullptr,
            NativeStudioAttemptReservationStore(), std::move(stores), NativeTaskExecutionLimits{120, 16'384, 16'384},
            200'000'000, 2'000'000'000);
        // Ignores the requested time and waits 5 real milliseconds, so polling stays short while
        // the child process still gets time to finish. It returns false once a stop is requested.
        subject->setSleeper([](std::chrono::nanoseconds, const CancellationToken& token) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return !token.stop_requested();
        });
        return subject;
    }
};

TEST_F(CoordinatorBoundPlanTest, ApprovedStageTaskGivesThePlan) {
    test::makeDirectory(bin());
    // printf with '%s' writes the reply without a line feed and without reading percent signs or
    // backslashes in it as format codes. The output digest below depends on these exact bytes.
    // Mode 0700 lets the owner execute the script.
    test::writeFile(bin() / "codex", "#!/bin/sh\nprintf '%s' '" + std::string(kValidReply) + "'\n", 0700);
    auto subject = coordinator();

    // Has its own task id, so the refused attempt and the approved one below have different stage
    // ids.
    const auto unapproved = Runtime().prepare("task-9", "계획", "codex", *subject);
    EXPECT_EQ(unapproved.status, PlanStatus::providerFailed);
    // The coordinator's state is passed on, so a caller can tell a missing approval from other
    // failed runs.
    EXPECT_EQ(unapproved.sourceState, "approval_required");
    EXPECT_FALSE(unapproved.evidence);

    // The approval needs the prompt that prepare will build, so both start from the same task
    // text.
    const auto prompt = Runtime::makePrompt("계획");
    ASSERT_TRUE(prompt);
    // Must come before prepare, and for the stage task id instead of "task-1", because the stage
    // id is the one the coordinator is asked to run.
    subject->confirmExecutionApproval(
        subject->prepareExecutionApproval(Runtime::stageTaskID("task-1"), *prompt, "codex", std::nullopt));
    const auto result = Runtime().prepare("task-1", "계획", "codex", *subject);
    ASSERT_EQ(result.status, PlanStatus::ready) << rawValue(result.status) << " " << result.sourceState.value_or("");
    ASSERT_TRUE(result.evidence);
    // The coordinator's own executionPrompt takes the place of expectedPrompt here: the evidence
    // digests the prompt as the coordinator sends it.
    EXPECT_EQ(result.evidence->requestSHA256, sha256Hex(subject->executionPrompt(*prompt)));
    EXPECT_EQ(result.evidence->outputSHA256, sha256Hex(std::string(kValidReply)));
    EXPECT_EQ(result.plan, NativeCognitivePublicPlan::parse(kValidReply));
}

} // namespace
} // namespace tavrix
