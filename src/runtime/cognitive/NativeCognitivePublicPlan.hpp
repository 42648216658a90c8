#pragma once
// The cognitive public plan: a short plan a provider writes for the user to see (one to five
// milestone sentences, a verbal summary of what is checked now, and the prompt of a synthetic
// scene to be drawn later), asked for as one JSON object with no internal reasoning.
//
// One prepare call is one stage task "<task id>-cognitive-plan" run through an injected
// completion (the Studio task coordinator in the bound form). The plan is accepted only when
// the completion proves to be the one asked for: the same stage task and provider, a succeeded
// run whose receipt binds the digest of the exact prompt the provider received and the exact
// text returned. Every outcome is a status with digests as evidence; nothing throws, nothing is
// kept between calls, and the provider's effect is never claimed (providerOutcomeVerified is
// always false).
//
// Wire form of a plan (the provider's whole reply): a JSON object with exactly the keys
// "schema" ("tavrix.cognitive_public_plan.v1"), "milestones" (1 to 5 strings, each non-blank and
// at most 240 bytes), "verbal_summary" and "scene_prompt" (non-blank, at most 1200 bytes each)
// and "scene_source_role" ("synthetic"); at most 8192 bytes; fences or prose around it, a
// repeated key or any other key make it invalid. Values are kept as written.
//
// Digests are lower-case hexadecimal SHA-256. Receipts are digested in the platform JSON
// writer's compact sorted form of their own JSON encoding, and the task enters the prompt in
// that same form, so equal inputs give equal bytes on every call.
//
// Threads: the general form calls `complete` on the calling thread. The coordinator-bound form
// drives the coordinator, so it must be called on the coordinator's owner thread (a GUI caller
// runs it on a worker that owns the coordinator and posts the result back).

#include "runtime/foundation/Cancellation.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeCognitivePublicPlan {
    static constexpr std::string_view schema = "tavrix.cognitive_public_plan.v1";

    std::vector<std::string> milestones;
    std::string verbalSummary;
    std::string scenePrompt;
    std::string sceneSourceRole; // "synthetic" in every plan the runtime accepts

    // The wire form; nothing when any of its rules fails.
    [[nodiscard]] static std::optional<NativeCognitivePublicPlan> parse(std::string_view text);
    // The wire form's object (schema included), for writing with the platform JSON writer.
    [[nodiscard]] nlohmann::json toJSON() const;

    friend bool operator==(const NativeCognitivePublicPlan&, const NativeCognitivePublicPlan&) = default;
};

enum class NativeCognitivePlanStatus {
    ready,                 // "public_plan_ready"
    invalidTask,           // "invalid_task"
    capabilityUnavailable, // "capability_unavailable"
    cancelledBeforeStart,  // "cancelled_before_start"
    providerFailed,        // "provider_failed"
    receiptMissing,        // "receipt_missing"
    receiptMismatch,       // "receipt_mismatch"
    invalidPublicPlan,     // "invalid_public_plan"
};
[[nodiscard]] std::string_view rawValue(NativeCognitivePlanStatus status) noexcept;

struct NativeCognitivePlanEvidence {
    std::string stageTaskID;
    std::string requestSHA256; // of the prompt as the provider received it
    std::string outputSHA256;  // of the completion's text
    std::string receiptSHA256; // of the receipt's compact sorted JSON
    std::optional<std::string> declaredModel;
    std::optional<std::string> observedModel;

    friend bool operator==(const NativeCognitivePlanEvidence&, const NativeCognitivePlanEvidence&) = default;
};

struct NativeCognitivePlanResult {
    NativeCognitivePlanStatus status = NativeCognitivePlanStatus::invalidTask;
    std::string provider;
    std::optional<NativeCognitivePublicPlan> plan;       // only when ready
    std::optional<NativeCognitivePlanEvidence> evidence; // when ready or invalidPublicPlan
    std::optional<std::string> sourceState;              // the completion's state, once one came back
    bool providerOutcomeVerified = false;                // always false

    [[nodiscard]] bool providerOutputObserved() const noexcept { return evidence.has_value(); }

    friend bool operator==(const NativeCognitivePlanResult&, const NativeCognitivePlanResult&) = default;
};

class NativeCognitivePublicPlanRuntime {
  public:
    static constexpr std::string_view stageSuffix = "-cognitive-plan";

    // The prompt as the provider will receive it; may throw.
    using ExpectedReceiptPrompt = std::function<std::string(const std::string& prompt)>;
    // Runs the stage task (stage task id, prompt, provider) and returns its completion.
    using Complete = std::function<NativeStudioTaskCompletion(const std::string& stageTaskID, const std::string& prompt,
                                                              const std::string& provider)>;

    // The checks, the run and the proof described above. The token is looked at once, before
    // `complete` is called. A `complete` that throws instead of returning a completion gives
    // providerFailed without a source state.
    [[nodiscard]] NativeCognitivePlanResult prepare(const std::string& taskID, const std::string& task,
                                                    const std::string& provider,
                                                    const ExpectedReceiptPrompt& expectedReceiptPrompt,
                                                    const Complete& complete,
                                                    const CancellationToken& cancellation = {}) const;

    // The same over a coordinator: its executionPrompt, and its complete with no image and no
    // pre-launch check (command-line providers need the stage task's approval, prepared and
    // confirmed for makePrompt(task) under the stage task id). The token also goes to the
    // coordinator's run. Call on the coordinator's owner thread.
    [[nodiscard]] NativeCognitivePlanResult prepare(const std::string& taskID, const std::string& task,
                                                    const std::string& provider,
                                                    NativeStudioTaskCoordinator& coordinator,
                                                    const CancellationToken& cancellation = {}) const;

    // The stage task id of a task id.
    [[nodiscard]] static std::string stageTaskID(const std::string& taskID);
    // The fixed instructions followed by {"task":<task>} in compact sorted form; nothing when
    // the task is not valid UTF-8 or cannot be written.
    [[nodiscard]] static std::optional<std::string> makePrompt(const std::string& task);
};

} // namespace tavrix
