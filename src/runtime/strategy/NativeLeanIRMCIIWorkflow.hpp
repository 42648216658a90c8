#pragma once
// The staged strategy workflow: one strategy command becomes three model stages, "canvas"
// (a Lean Canvas of nine sourced blocks), "ir" (the goal in four parts and investor questions)
// and "mcii" (wish, outcome, obstacle and plan; in the mode "slide_spec" also slides), each a
// Studio task of its own ("<taskID>-<role>") that the person approves before it runs.
//
// The workflow trusts none of its inputs. It reads the shared strategy skill
// "lean-ir-mcii-strategy" completely and pins its text and digests, then reads it again before
// each stage, after each approval and after each accepted reply, and stops when anything changed.
// It checks that each stage's completion belongs to the stage task, succeeded, carries a run
// receipt computed over exactly the approved prompt, and has the required structure. Every record
// says that it proves only local structure: source truth, provider outcome and investor outcome
// are not verified.
//
// execute() blocks and calls its three callbacks on the caller's thread; a callback reports that
// the person cancelled by throwing Error<CancellationError>, any other exception is a refusal.
// The app runs execute() on a worker and answers the callbacks from its GUI thread. Nothing is
// written and nothing is kept after execute() returns; the returned completion's text is the
// whole outcome (a workflow record or a failure record, indented JSON with sorted keys).

#include "runtime/foundation/Cancellation.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "runtime/strategy/NativeLeanIRMCIICommand.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

struct NativeLeanIRMCIIWorkflow {
    static constexpr std::string_view schema = "tavrix.lean_ir_mcii_workflow.v1";
    static constexpr std::string_view skillName = "lean-ir-mcii-strategy";

    // The stage prompt, wrapped for execution (the coordinator's executionPrompt in the app).
    using PreparePrompt = std::function<std::string(const std::string& prompt)>;
    // Returns once the person approved the stage; throws when refused, unprepared or cancelled.
    using Authorize =
        std::function<void(const std::string& stageTaskID, const std::string& prompt, const std::string& provider)>;
    // Runs the approved stage.
    using Complete = std::function<NativeStudioTaskCompletion(const std::string& stageTaskID, const std::string& prompt,
                                                              const std::string& provider)>;
    // Told the relative path of each skill document right after it was read.
    using AfterSourceRead = std::function<void(std::string_view relativePath)>;

    // The file URL of the skill's "SKILL.md".
    std::string skillURL;
    // The skill the person attached, if any.
    std::optional<NativeSkillCatalog::Selection> selection;
    // Fixture runs only: a stage without a run receipt passes, and no input digest is compared.
    bool allowUnreceiptedFixture = false;
    AfterSourceRead afterSourceRead;

    NativeLeanIRMCIIWorkflow(std::string skillFileURL, std::optional<NativeSkillCatalog::Selection> attached);

    // Runs the three stages. Never throws; `provider` is the chosen route string, passed to the
    // callbacks and required back in every stage completion. `cancellation` is the caller's task.
    [[nodiscard]] NativeStudioTaskCompletion execute(const std::string& taskID, const NativeLeanIRMCIICommand& command,
                                                     const std::string& provider, const PreparePrompt& preparePrompt,
                                                     const Authorize& authorize, const Complete& complete,
                                                     const CancellationToken& cancellation = {}) const;
};

} // namespace tavrix
