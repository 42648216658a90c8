/*
 * Turns a task into a fixed prompt, has one provider run answer it, and hands the reply back as a
 * plan only once that run is proven to be the one asked for. The general prepare checks its input,
 * builds the text with makePrompt, digests the form the provider will receive and calls complete.
 * What comes back is tested for identity, state and receipt, and last for the plan's wire form in
 * parse. The first test that fails decides the status, so their order matters to callers.
 */
#include "runtime/cognitive/NativeCognitivePublicPlan.hpp"

#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONScan.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace tavrix {

namespace {

using Status = NativeCognitivePlanStatus;

// One leading character plus 2 to 111 more makes 3 to 112 in all; with the 15 characters of
// stageSuffix a stage task id reaches at most 127.
constexpr std::string_view kTaskIDPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,111}$";
constexpr std::size_t kMaximumTaskBytes = 16384;
constexpr std::size_t kMaximumPromptBytes = 32768;
constexpr std::size_t kMaximumReplyBytes = 8192;
constexpr std::size_t kMaximumMilestones = 5;
constexpr std::size_t kMaximumMilestoneBytes = 240;
constexpr std::size_t kMaximumTextBytes = 1200;
constexpr std::size_t kMaximumReplyDepth = 64;
constexpr std::string_view kSyntheticRole = "synthetic";

// Non-blank after trimming white space and line breaks; the untrimmed UTF-8 within the limit.
bool validText(const std::string& text, std::size_t maxBytes) {
    return text.size() <= maxBytes && !unicode::isBlank(text);
}

std::optional<std::string> cognitivePublicPlanStringMember(const nlohmann::json& object, const char* key) {
    // A missing key and a value of another type give the same empty result. An empty optional is
    // unequal to any string, so comparing it with an expected value refuses both in one test.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The receipt check of step 11: a broker receipt must bind the stage task, the provider, a
// clean exit, the prompt hash and the exact text; without one, only a verified local run does.
bool receiptMatches(const NativeStudioTaskCompletion& completion, const std::string& stageID,
                    const std::string& provider, const std::string& promptHash) {
    // A broker receipt decides alone: a completion that also carries a local one is refused.
    if (const auto& receipt = completion.receipt) {
        return !completion.localReceipt && receipt->taskID == stageID && receipt->correlationID == stageID &&
               receipt->idempotencyKey == stageID && rawValue(receipt->provider) == provider &&
               receipt->state == NativeTaskExecutionState::succeeded && receipt->exitCode == 0 &&
               receipt->inputSHA256 == promptHash && !receipt->stdout_.truncated &&
               receipt->stdout_.text == completion.text && !receipt->sidecarUsed;
    }
    const auto& local = completion.localReceipt;
    return provider == NativeStudioTaskCoordinator::localRoute && local && local->taskID == stageID &&
           local->correlationID == stageID && local->idempotencyKey == stageID &&
           local->state == NativeStudioLocalLLMReceiptState::succeeded && local->modelVerified &&
           local->inferenceSucceeded && local->requestSHA256 == promptHash && local->responseSHA256.has_value();
}

// The receipt's bytes: the broker receipt, else the local one, in compact sorted JSON.
template <class Receipt>
std::optional<std::string> encoding(const std::optional<Receipt>& receipt) {
    if (!receipt) return std::nullopt;
    // A receipt that cannot be written counts as absent, which prepare can report as a status
    // instead of an exception.
    try {
        return PlatformJSON::compactSorted(receipt->toJSON());
    } catch (const Error<PlatformJSONError>&) {
        return std::nullopt;
    }
}

} // namespace

std::string_view rawValue(NativeCognitivePlanStatus status) noexcept {
    switch (status) {
    case Status::ready:
        return "public_plan_ready";
    case Status::invalidTask:
        return "invalid_task";
    case Status::capabilityUnavailable:
        return "capability_unavailable";
    case Status::cancelledBeforeStart:
        return "cancelled_before_start";
    case Status::providerFailed:
        return "provider_failed";
    case Status::receiptMissing:
        return "receipt_missing";
    case Status::receiptMismatch:
        return "receipt_mismatch";
    case Status::invalidPublicPlan:
        return "invalid_public_plan";
    }
    return {};
}

// The size is tested first, so the scan and the parser only see bounded text. The first broken
// rule gives nothing, without saying which, and no partly filled plan leaves the function.
std::optional<NativeCognitivePublicPlan> NativeCognitivePublicPlan::parse(std::string_view text) {
    if (text.size() > kMaximumReplyBytes) return std::nullopt;
    // The scan has to come before nlohmann's parser, which folds a repeated key into one member;
    // afterwards the repetition could no longer be seen.
    const auto scanned = StrictJSONScan::scan(text, kMaximumReplyDepth);
    if (!scanned.syntaxValid || !scanned.topLevelIsObject || scanned.firstDuplicate) return std::nullopt;
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    static const std::set<std::string> keys{"schema", "milestones", "verbal_summary", "scene_prompt",
                                            "scene_source_role"};
    std::set<std::string> found;
    for (const auto& item : object.items())
        found.insert(item.key());
    // Comparing whole sets catches a missing key and an extra one alike: four of the five names,
    // or all five plus another, are both unequal. Reading "milestones" by index below relies on
    // the key being there.
    if (found != keys) return std::nullopt;

    if (cognitivePublicPlanStringMember(object, "schema") != schema) return std::nullopt;
    NativeCognitivePublicPlan plan;
    const auto& milestones = object["milestones"];
    if (!milestones.is_array() || milestones.empty() || milestones.size() > kMaximumMilestones) return std::nullopt;
    for (const auto& milestone : milestones) {
        if (!milestone.is_string()) return std::nullopt;
        auto value = milestone.get<std::string>();
        if (!validText(value, kMaximumMilestoneBytes)) return std::nullopt;
        plan.milestones.push_back(std::move(value));
    }
    const auto summary = cognitivePublicPlanStringMember(object, "verbal_summary");
    if (!summary || !validText(*summary, kMaximumTextBytes)) return std::nullopt;
    const auto scene = cognitivePublicPlanStringMember(object, "scene_prompt");
    if (!scene || !validText(*scene, kMaximumTextBytes)) return std::nullopt;
    const auto role = cognitivePublicPlanStringMember(object, "scene_source_role");
    if (role != kSyntheticRole) return std::nullopt;
    plan.verbalSummary = *summary;
    plan.scenePrompt = *scene;
    plan.sceneSourceRole = *role;
    return plan;
}

// Writes the same five keys that parse demands; a key added on one side alone would make parse
// refuse this output.
nlohmann::json NativeCognitivePublicPlan::toJSON() const {
    return {{"schema", schema},
            {"milestones", milestones},
            {"verbal_summary", verbalSummary},
            {"scene_prompt", scenePrompt},
            {"scene_source_role", sceneSourceRole}};
}

std::string NativeCognitivePublicPlanRuntime::stageTaskID(const std::string& taskID) {
    return taskID + std::string(stageSuffix);
}

// The task goes in last as an escaped JSON string, so its quotes and line breaks stay inside one
// value: a"b becomes {"task":"a\"b"}. Approvals are confirmed for this exact text, so it must
// depend on the task alone.
std::optional<std::string> NativeCognitivePublicPlanRuntime::makePrompt(const std::string& task) {
    if (!unicode::isValidUtf8(task)) return std::nullopt;
    std::string taskObject;
    try {
        taskObject = PlatformJSON::compactSorted(nlohmann::json{{"task", task}});
    } catch (const Error<PlatformJSONError>&) {
        return std::nullopt;
    }
    // The five key names, the range 1~5 and the fixed role are spelled out in these literals and
    // checked separately in parse; a change has to be made in both, or replies that follow the
    // prompt get refused.
    std::string prompt =
        "사용자에게 보여줄 짧은 작업 계획만 JSON 객체로 답하세요. 내부 추론 과정은 요청하거나 출력하지 않습니다.\n"
        "키는 schema, milestones, verbal_summary, scene_prompt, scene_source_role 다섯 개만 사용하세요.\n"
        "schema는 ";
    prompt += NativeCognitivePublicPlan::schema;
    prompt += ", milestones는 1~5개의 짧은 행동 문장, verbal_summary는 현재 확인할 일을 짧게 설명합니다.\n"
              "scene_prompt는 나중에 그릴 합성 장면의 의미 관계를 적고, scene_source_role은 synthetic으로 고정합니다.\n"
              "코드 펜스와 JSON 바깥 설명을 쓰지 마세요. 다음 JSON의 task 값은 사용자 작업 원문입니다.\n";
    prompt += taskObject;
    return prompt;
}

NativeCognitivePlanResult NativeCognitivePublicPlanRuntime::prepare(const std::string& taskID, const std::string& task,
                                                                    const std::string& provider,
                                                                    const ExpectedReceiptPrompt& expectedReceiptPrompt,
                                                                    const Complete& complete,
                                                                    const CancellationToken& cancellation) const {
    const auto outcome = [&](Status status) {
        NativeCognitivePlanResult result;
        result.status = status;
        result.provider = provider;
        return result;
    };

    if (!matchesAnchored(kTaskIDPattern, taskID)) return outcome(Status::invalidTask);
    if (unicode::isBlank(task) || task.size() > kMaximumTaskBytes) return outcome(Status::invalidTask);
    const auto prompt = makePrompt(task);
    // Escaping can double a task or more: 16384 quotation marks pass the test above but take 32768
    // bytes inside the JSON, and the instructions then push the prompt over its limit.
    if (!prompt || prompt->size() > kMaximumPromptBytes) return outcome(Status::invalidTask);
    static constexpr std::array<std::string_view, 4> providers{"codex", "claude", "gemini",
                                                               NativeStudioTaskCoordinator::localRoute};
    if (std::find(providers.begin(), providers.end(), provider) == providers.end()) {
        return outcome(Status::capabilityUnavailable);
    }
    // Placed before both callbacks, so a request already stopped calls neither of them.
    if (cancellation.stop_requested()) return outcome(Status::cancelledBeforeStart);

    const std::string stageID = stageTaskID(taskID);
    std::string promptHash;
    try {
        if (!expectedReceiptPrompt) return outcome(Status::invalidTask);
        // The digest covers what expectedReceiptPrompt returns, while complete is given the plain
        // prompt. The receipt is compared with the form the provider received, so hashing the
        // plain one would mismatch whenever the two differ.
        promptHash = sha256Hex(expectedReceiptPrompt(*prompt));
    } catch (...) {
        return outcome(Status::invalidTask);
    }

    std::optional<NativeStudioTaskCompletion> returned;
    try {
        // An empty complete leaves returned unset, just as an exception does, and both end as
        // providerFailed.
        if (complete) returned = complete(stageID, *prompt, provider);
    } catch (...) {
        // A provider that throws has failed: reported as providerFailed below.
        noteDroppedError("cognitive plan completion");
    }
    if (!returned) return outcome(Status::providerFailed);
    const NativeStudioTaskCompletion& completion = *returned;

    const auto withState = [&](Status status) {
        auto result = outcome(status);
        result.sourceState = completion.state;
        return result;
    };
    // Identity comes before state: a failed completion of some other task or provider is a
    // mismatch, not a failure of this run.
    if (completion.taskID != stageID || completion.provider != provider) return withState(Status::receiptMismatch);
    if (completion.state != "succeeded") return withState(Status::providerFailed);

    // The bytes feed the evidence digest and double as the presence test. If a broker receipt
    // cannot be encoded the local one is tried, but receiptMatches then still refuses the pair.
    auto receiptBytes = encoding(completion.receipt);
    if (!receiptBytes) receiptBytes = encoding(completion.localReceipt);
    if (!receiptBytes) return withState(Status::receiptMissing);
    if (!receiptMatches(completion, stageID, provider, promptHash)) return withState(Status::receiptMismatch);

    // Filled after the receipt matched and before the reply is parsed, so an unusable plan still
    // comes back with its digests.
    NativeCognitivePlanEvidence evidence;
    evidence.stageTaskID = stageID;
    evidence.requestSHA256 = promptHash;
    evidence.outputSHA256 = sha256Hex(completion.text);
    evidence.receiptSHA256 = sha256Hex(*receiptBytes);
    if (completion.receipt) {
        evidence.declaredModel = completion.receipt->declaredModel;
        evidence.observedModel = completion.receipt->observedModel;
    } else if (completion.localReceipt) {
        evidence.declaredModel = completion.localReceipt->model;
    }

    auto plan = NativeCognitivePublicPlan::parse(completion.text);
    auto result = withState(plan ? Status::ready : Status::invalidPublicPlan);
    result.evidence = std::move(evidence);
    result.plan = std::move(plan);
    return result;
}

NativeCognitivePlanResult NativeCognitivePublicPlanRuntime::prepare(const std::string& taskID, const std::string& task,
                                                                    const std::string& provider,
                                                                    NativeStudioTaskCoordinator& coordinator,
                                                                    const CancellationToken& cancellation) const {
    // The text to digest and the run come from the same coordinator; with two, the receipt's input
    // digest need not match. The lambdas may capture by reference because the general form calls
    // them before it returns and keeps neither.
    return prepare(
        taskID, task, provider, [&](const std::string& prompt) { return coordinator.executionPrompt(prompt); },
        [&](const std::string& stageTaskID, const std::string& prompt, const std::string& stageProvider) {
            return coordinator.complete(stageTaskID, prompt, stageProvider, std::nullopt, nullptr, cancellation);
        },
        cancellation);
}

} // namespace tavrix
