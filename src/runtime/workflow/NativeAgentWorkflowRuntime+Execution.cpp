// Role execution: confirmation of the approved scope, the role lease, the "running" save and
// its read-back, one run of the role's Studio task, the outcome and its save; cancellation,
// risk stops, reconciliation of unconfirmed roles and verified input snapshots.
//
// The coordinator's `complete` blocks while the agent runs, so with an executor it runs on a
// worker thread. Everything that reads or changes the run (the task body's gates, the
// pre-launch check's snapshot and decision, the outcome) is posted back to the owner thread;
// the worker waits for those answers, the owner never waits for the worker. The pre-launch
// check's file reads run off the owner thread, on copies.
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/workflow/NativeAgentWorkflowRuntime.hpp"

#include <algorithm>
#include <thread>

namespace tavrix {

namespace {
using WorkflowError = NativeAgentWorkflowError;

// Tells from the state name alone that no agent was launched. It is asked when a completion has no
// receipt, and a name outside this list counts as possibly started, which keeps the lease held.
bool nothingStarted(const std::string& state) {
    return state == "risk_held_before_start" || state == "approval_required" || state == "cancelled_before_start" ||
           state == "capability_unavailable" || state == "unavailable";
}

// Brings live completions into the stored form so that they can be compared with a loaded
// checkpoint, whose completions have another type. Sorted keys make equal content give equal
// bytes.
std::string storedBytes(const std::map<std::string, NativeStudioTaskCompletion>& completions) {
    auto object = nlohmann::json::object();
    for (const auto& [roleID, completion] : completions)
        object[roleID] = NativeAgentWorkflowStoredCompletion(completion).toJSON();
    return PlatformJSON::compactSorted(object, PlatformJSON::Slash::unescaped);
}

// Must render with the same options as the overload above, or equal completions would compare as
// different in requireSaved.
std::string storedBytes(const std::map<std::string, NativeAgentWorkflowStoredCompletion>& completions) {
    auto object = nlohmann::json::object();
    for (const auto& [roleID, completion] : completions)
        object[roleID] = completion.toJSON();
    return PlatformJSON::compactSorted(object, PlatformJSON::Slash::unescaped);
}
} // namespace

// The pre-launch check's file reads: copies taken on the owner thread, and what the reads
// found. `read` touches nothing else, so it runs on any thread, even after the run is gone.
struct NativeAgentWorkflowRuntime::PreLaunchReads {
    std::optional<NativeAgentWorkflowJournal> journal;
    std::string runID;
    // Shared ownership keeps the lease object alive while it is being read, even if the run drops
    // its own entry meanwhile.
    std::shared_ptr<NativeAgentWorkflowRoleLease> lease; // none when the run holds none
    std::vector<NativeAgentWorkflowSkill> boundSkills;
    SkillSourceProvider sourceProvider; // asked for the sources with the reads

    // Failures are kept here instead of thrown, so that decidePreLaunch can raise them in its own
    // order of steps.
    std::exception_ptr leaseFailure;
    // Empty both when nothing was read and when the journal had no checkpoint for the run;
    // requireSaved refuses either.
    std::optional<NativeAgentWorkflowJournal::LoadedCheckpoint> loaded;
    std::exception_ptr loadFailure;
    std::exception_ptr skillFailure; // also the source list's own failure

    // The reads are independent: a failure in one is recorded and the next still runs.
    void read() {
        if (lease) {
            try {
                lease->validate();
            } catch (...) {
                leaseFailure = std::current_exception();
            }
        }
        if (journal) {
            try {
                loaded = journal->load(runID);
            } catch (...) {
                loadFailure = std::current_exception();
            }
        }
        if (!boundSkills.empty()) {
            try {
                // Skills bound to a source cannot be checked without a provider, so its absence is
                // recorded as a failure and not passed over.
                if (!sourceProvider) fail(NativeSkillSourceError::sourceNotAllowed);
                checkSkillCaptures(boundSkills, sourceProvider());
            } catch (...) {
                skillFailure = std::current_exception();
            }
        }
    }
};

struct NativeAgentWorkflowRuntime::ExecutionTask {
    // The task has a source of its own, so that cancelExecution, a risk stop and the destructor
    // can stop it without any hold on the caller's token.
    CancellationSource source;
    // Forwards a cancellation of the caller's token to `source`.
    std::unique_ptr<std::stop_callback<std::function<void()>>> forward;
};

NativeAgentWorkflowRuntime::~NativeAgentWorkflowRuntime() {
    // Reset before the stops are requested: request_stop runs its callbacks at once on this
    // thread, and work that is posted from there or still queued must already find the run gone.
    // The worker threads are detached, so nothing waits for them here.
    alive_.reset();
    for (auto& [roleID, task] : executionTasks_) {
        (void)roleID;
        task->source.request_stop();
    }
}

// Builds an outcome without a receipt for a role that was held back. nothingStarted knows its
// state, so finishExecution can release the lease once the outcome is saved.
NativeStudioTaskCompletion NativeAgentWorkflowRuntime::heldCompletion(const NativeAgentWorkflowRole& role,
                                                                      std::string_view text) const {
    NativeStudioTaskCompletion completion;
    completion.text = std::string(text);
    completion.provider = std::string(rawValue(role.provider));
    completion.state = "risk_held_before_start";
    completion.taskID = taskID(role.id);
    return completion;
}

void NativeAgentWorkflowRuntime::releaseLease(const std::string& roleID) {
    const auto lease = roleLeases_.find(roleID);
    // A role without a lease is no error, which lets the failure paths call this without checking
    // first.
    if (lease == roleLeases_.end()) return;
    // If the release throws, the entry stays in the map and the lease still counts as held.
    lease->second->release();
    roleLeases_.erase(lease);
}

void NativeAgentWorkflowRuntime::validateRoleLease(const std::string& roleID) const {
    if (!journal_) return;
    const auto lease = roleLeases_.find(roleID);
    // With a journal a role must hold its lease to go on; without one no leases are taken and the
    // check above returns early.
    if (lease == roleLeases_.end()) fail(WorkflowError::notReady);
    lease->second->validate();
}

void NativeAgentWorkflowRuntime::requireDispatchableState(const std::string& roleID) const {
    const auto state = states_.find(roleID);
    // One unconfirmed role blocks the dispatch of every other, because the end of its agent is not
    // known.
    if (state == states_.end() || state->second != "running" || stopped_ || persistenceIssue_ ||
        std::any_of(states_.begin(), states_.end(), [](const auto& entry) { return entry.second == "unconfirmed"; })) {
        fail(WorkflowError::notReady);
    }
}

void NativeAgentWorkflowRuntime::requireSaved(
    const std::optional<NativeAgentWorkflowJournal::LoadedCheckpoint>& loaded) const {
    if (!loaded) fail(WorkflowError::checkpointMismatch);
    const auto& saved = loaded->checkpoint;
    // Anything that differs between memory and the journal refuses the launch, so an agent starts
    // just from a state that a later load would show as well. Completions are compared through
    // their stored bytes.
    if (loaded->revision != journalRevision_ || saved.runID != runID_ || saved.goal != goal_ || saved.roles != roles_ ||
        saved.states != states_ || saved.stopped != stopped_ || saved.replacementSource != replacementSource_ ||
        saved.reviewedIntake != reviewedIntake_ || storedBytes(saved.completions) != storedBytes(completions_)) {
        fail(WorkflowError::checkpointMismatch);
    }
}

void NativeAgentWorkflowRuntime::checkDispatchReadback(const std::string& roleID, bool readJournal) const {
    validateRoleLease(roleID);
    requireDispatchableState(roleID);
    if (!journal_ || !readJournal) return;
    requireSaved(journal_->load(runID_));
}

// Answers with a held completion when the role must not start and with nothing when it may.
// Callers pass a held one to finishExecution, so a refusal is saved like any other outcome.
std::optional<NativeStudioTaskCompletion> NativeAgentWorkflowRuntime::dispatchGate(const std::string& roleID) {
    const auto& current = *role(roleID);
    try {
        // A start prepared by `beginExecution` read its checkpoint back there.
        const auto early = begunStarts_.find(roleID);
        const bool readEarly = early != begunStarts_.end();
        const bool matched = readEarly && early->second.readBackMatched;
        // The prepared answer serves one launch. `matched` is copied out beforehand because
        // erasing invalidates the iterator.
        if (readEarly) begunStarts_.erase(early);
        if (readEarly && !matched) fail(WorkflowError::checkpointMismatch);
        if (readEarly) {
            // Its lease was checked with that read; the check before the launch checks it again.
            requireDispatchableState(roleID);
        } else {
            checkDispatchReadback(roleID);
        }
    } catch (...) {
        // Setting the issue blocks later dispatches too, through requireDispatchableState. A risk
        // refusal further down leaves it alone, since the journal is not in doubt there.
        persistenceIssue_ = "dispatch_readback_failed";
        markChanged();
        return heldCompletion(current, readbackHeldText);
    }
    try {
        checkRisk(roleID);
    } catch (...) {
        return heldCompletion(current, riskHeldText);
    }
    return std::nullopt;
}

// The form for a run without an executor: the same snapshot, reads and decision as on the worker's
// path, all on the calling thread.
void NativeAgentWorkflowRuntime::preLaunchCheck(const std::string& roleID) {
    const auto reads = preLaunchSnapshot(roleID);
    reads->read();
    decidePreLaunch(roleID, *reads);
}

std::shared_ptr<NativeAgentWorkflowRuntime::PreLaunchReads>
NativeAgentWorkflowRuntime::preLaunchSnapshot(const std::string& roleID) const {
    auto reads = std::make_shared<PreLaunchReads>();
    reads->journal = journal_;
    reads->runID = runID_;
    // A missing lease stays null and read skips it; decidePreLaunch then refuses the role if there
    // is a journal.
    if (const auto lease = roleLeases_.find(roleID); lease != roleLeases_.end()) reads->lease = lease->second;
    for (const auto& skill : role(roleID)->skills) {
        if (skill.sourceBinding) reads->boundSkills.push_back(skill);
    }
    // The sources are asked for with the reads, off the owner thread.
    if (!reads->boundSkills.empty()) reads->sourceProvider = skillSourceProvider_;
    return reads;
}

void NativeAgentWorkflowRuntime::decidePreLaunch(const std::string& roleID, const PreLaunchReads& reads) {
    // The steps in the order of the read-back, the inputs, the risk and the skills: a refusal
    // leaves the effects of the steps before it only.
    if (journal_) {
        const auto lease = roleLeases_.find(roleID);
        // The lease must still be the one that was read. If it was released or replaced while the
        // reads ran, their result says nothing about the present holder.
        if (lease == roleLeases_.end() || lease->second != reads.lease) fail(WorkflowError::notReady);
        if (reads.leaseFailure) std::rethrow_exception(reads.leaseFailure);
    }
    // Checked afresh, since the run may have changed during the reads: a risk stop in between sets
    // stopped_ and ends the launch here.
    requireDispatchableState(roleID);
    if (journal_) {
        if (reads.loadFailure) std::rethrow_exception(reads.loadFailure);
        requireSaved(reads.loaded);
    }
    (void)resolvedInputs(*role(roleID));
    checkRisk(roleID);
    if (reads.skillFailure) {
        withdrawAfterSkillFailure(roleID);
        std::rethrow_exception(reads.skillFailure);
    }
}

NativeStudioTaskCompletion NativeAgentWorkflowRuntime::applyPostflightRisk(NativeStudioTaskCompletion completion,
                                                                           const std::string& roleID) {
    // Without a receipt there is no execution to judge, so the completion passes unchanged.
    if (!completion.receipt) return completion;
    try {
        checkRisk(roleID);
    } catch (...) {
        stopped_ = true;
        // The run is stopped in either case, but these two states are kept. Rewriting
        // termination_unconfirmed would make finishExecution record the role as failed instead of
        // unconfirmed, and reconcileUnconfirmed would then refuse it.
        if (completion.state != "termination_unconfirmed" && completion.state != "interrupted") {
            completion.state = "risk_held_after_execution";
        }
    }
    return completion;
}

void NativeAgentWorkflowRuntime::releaseConfirmedRoleLease(const std::string& roleID,
                                                           const NativeStudioTaskCompletion& completion) {
    // A receipt must carry an exit code as proof that the agent ended; without a receipt the state
    // must say that nothing started. In all other cases the lease stays, so that no second start
    // of the role can overlap an agent that may still run.
    if (completion.receipt ? completion.receipt->exitCode.has_value() : nothingStarted(completion.state)) {
        releaseLease(roleID);
    }
}

// Turns a completion into the role's final state and settles the caller's promise. It changes the
// run, so it belongs on the owner thread.
void NativeAgentWorkflowRuntime::finishExecution(
    const std::string& roleID, NativeStudioTaskCompletion completion,
    const std::shared_ptr<std::promise<NativeStudioTaskCompletion>>& result) {
    const auto& current = *role(roleID);
    auto checked = applyPostflightRisk(std::move(completion), roleID);
    completions_[roleID] = checked;
    std::string state;
    // The reported state is not enough. A run that says succeeded but has empty text, no receipt
    // or a truncated stdout falls through to the branches below.
    if (checked.state == "succeeded" && !checked.text.empty() && checked.receipt &&
        !checked.receipt->stdout_.truncated) {
        state = "succeeded";
    } else if (checked.state == "termination_unconfirmed" || checked.state == "interrupted") {
        state = "unconfirmed";
    } else if (confirmedCancellation(checked)) {
        state = "cancelled";
    } else {
        state = "failed";
    }
    states_[roleID] = state;
    // With stopOnFailure set, a cancelled or unconfirmed role stops the run just as a failed one
    // does.
    if (state != "succeeded" && current.stopOnFailure) stopped_ = true;
    propagateFailure();
    // The outcome is announced after its save. When `live` is false the run is gone, so that case
    // is handled first and touches nothing but the promise.
    checkpointLater([this, roleID, checked, result](bool live, std::exception_ptr failure) {
        if (!live) {
            return result->set_exception(
                failure ? failure : std::make_exception_ptr(Error<WorkflowError>(WorkflowError::notReady)));
        }
        if (failure) {
            executionTasks_.erase(roleID); // the lease stays held
            return result->set_exception(failure);
        }
        try {
            releaseConfirmedRoleLease(roleID, checked);
            markChanged();
            executionTasks_.erase(roleID);
        } catch (...) {
            return result->set_exception(std::current_exception());
        }
        // Settled last, so that a waiter who wakes up finds the lease decided and the task entry
        // removed.
        result->set_value(checked);
    });
}

std::future<NativeStudioTaskCompletion>
NativeAgentWorkflowRuntime::confirmAndExecute(const std::string& roleID, const std::string& scopeDigest,
                                              const CancellationToken& cancellation) {
    saveRunningState(roleID, scopeDigest, cancellation);
    return launchExecution(roleID, cancellation);
}

// The first half of a start split in two. A failed save of the running state throws, whereas a
// read-back mismatch or a refused approval is just recorded for startExecution to act on.
void NativeAgentWorkflowRuntime::beginExecution(const std::string& roleID, const std::string& scopeDigest,
                                                const CancellationToken& cancellation) {
    saveRunningState(roleID, scopeDigest, cancellation);
    bool matched = true;
    try {
        checkDispatchReadback(roleID);
    } catch (...) {
        matched = false;
    }
    // The approval is confirmed here as well, so the owner thread does not wait for the
    // authority's ledger or the coordinator's lock; `startExecution` acts on the answer.
    std::exception_ptr refusal;
    try {
        coordinator_->confirmExecutionApproval(previews_.at(roleID).scope);
    } catch (...) {
        refusal = std::current_exception();
    }
    // Written after both answers are known; startExecution refuses a role without this entry.
    begunStarts_[roleID] = {matched, refusal};
}

std::future<NativeStudioTaskCompletion>
NativeAgentWorkflowRuntime::startExecution(const std::string& roleID, const CancellationToken& cancellation) {
    const auto state = states_.find(roleID);
    // The last condition stops a second call from launching the same role twice while its task is
    // still listed.
    if (!begunStarts_.contains(roleID) || state == states_.end() || state->second != "running" ||
        executionTasks_.contains(roleID)) {
        fail(WorkflowError::notReady);
    }
    return launchExecution(roleID, cancellation);
}

void NativeAgentWorkflowRuntime::saveRunningState(const std::string& roleID, const std::string& scopeDigest,
                                                  const CancellationToken& cancellation) {
    const auto* current = role(roleID);
    // An unknown role is an approval that matches nothing, not a contract question.
    if (!current) fail(WorkflowError::approvalMismatch);
    // Nothing runs without a journal to record it and both contracts to judge it by.
    if (!journal_ || !acceptanceContract(roleID) || !riskContract(roleID)) {
        fail(WorkflowError::executionContractRequired);
    }
    const auto ready = readyRoleIDs();
    const auto preview = previews_.find(roleID);
    // The digest must be that of the preview held now, so an approval given for an earlier preview
    // of the role is refused.
    if (std::find(ready.begin(), ready.end(), roleID) == ready.end() || preview == previews_.end() ||
        preview->second.scope.scopeDigest != scopeDigest) {
        fail(WorkflowError::approvalMismatch);
    }
    // Up to this point nothing has been changed, so a cancelled start leaves no trace.
    throwIfCancelled(cancellation);
    checkSkillSources(roleID);
    try {
        checkRisk(roleID);
    } catch (...) {
        markChanged();
        throw;
    }
    // The lease comes before the state change, so a role that is held elsewhere keeps its old
    // state. The right side of the assignment is evaluated first, so a failed acquisition leaves
    // no empty entry in the map.
    roleLeases_[roleID] = journal_->acquireRoleLease(runID_, roleID);
    states_[roleID] = "running";
    try {
        checkpoint();
    } catch (...) {
        // No agent has been launched yet, so the lease can be given back at once.
        releaseLease(roleID);
        throw;
    }
}

std::future<NativeStudioTaskCompletion>
NativeAgentWorkflowRuntime::launchExecution(const std::string& roleID, const CancellationToken& cancellation) {
    const auto* current = role(roleID);
    if (const auto begun = begunStarts_.find(roleID); begun != begunStarts_.end()) {
        // The approval was already asked for in beginExecution, so its answer is used here and the
        // coordinator is not asked again.
        if (begun->second.approvalRefusal) return refuseUnconfirmedApproval(roleID, begun->second.approvalRefusal);
    } else {
        try {
            coordinator_->confirmExecutionApproval(previews_.at(roleID).scope);
        } catch (...) {
            return refuseUnconfirmedApproval(roleID, std::current_exception());
        }
    }
    const auto approved = previews_.at(roleID);
    // The approval is used up: another start needs a new preview. The copy above keeps the
    // approved prompt for the launch.
    previews_.erase(roleID);
    markChanged();

    // Shared with the worker, which still needs the stop token after the entry in executionTasks_
    // is erased.
    auto task = std::make_shared<ExecutionTask>();
    if (cancellation.stop_possible()) {
        // A token that is already stopped fires the callback during construction, so an early
        // cancellation is not lost. The callback captures the source and not the task, which would
        // make the task own itself.
        task->forward = std::make_unique<std::stop_callback<std::function<void()>>>(
            cancellation, std::function<void()>([source = task->source]() mutable { source.request_stop(); }));
    }
    executionTasks_[roleID] = task;
    auto result = std::make_shared<std::promise<NativeStudioTaskCompletion>>();
    auto future = result->get_future();
    const std::string provider(rawValue(current->provider));
    const std::string id = taskID(roleID);

    if (!executor_) {
        // Everything on the calling thread.
        std::optional<NativeStudioTaskCompletion> completion;
        try {
            completion = dispatchGate(roleID);
            // A held completion skips the coordinator and goes straight to the outcome.
            if (!completion) {
                completion = coordinator_->complete(
                    id, approved.prompt, provider, std::nullopt, [this, roleID] { preLaunchCheck(roleID); },
                    task->source.get_token());
            }
            finishExecution(roleID, std::move(*completion), result);
        } catch (...) {
            result->set_exception(std::current_exception());
        }
        return future;
    }

    // The task body starts on a later turn of the owner thread.
    const std::weak_ptr<int> alive = alive_;
    // The coordinator and the executor are captured as copies because the worker uses them when
    // the run may be gone. Whether a reader exists is captured as a plain flag, so the worker need
    // not look at the member from its own thread.
    executor_([this, alive, roleID, id, provider, prompt = approved.prompt, task, result, coordinator = coordinator_,
               executor = executor_, readsOffOwner = preLaunchReader_ != nullptr]() {
        if (!alive.lock()) {
            result->set_exception(std::make_exception_ptr(Error<WorkflowError>(WorkflowError::notReady)));
            return;
        }
        try {
            // The gate is passed on the owner thread before any worker exists, so a held role
            // costs no thread.
            if (auto held = dispatchGate(roleID)) return finishExecution(roleID, std::move(*held), result);
        } catch (...) {
            result->set_exception(std::current_exception());
            return;
        }
        std::thread([this, alive, roleID, id, provider, prompt, task, result, coordinator, executor,
                     readsOffOwner]() mutable {
            using Answer = std::shared_ptr<std::promise<void>>;
            // Runs `job` on the owner thread and waits until `job`, or what it handed on, keeps
            // the promise; a failure is thrown here, and so is a promise dropped unkept.
            const auto onOwner = [&](std::function<void(const Answer&)> job) {
                auto answer = std::make_shared<std::promise<void>>();
                auto done = answer->get_future();
                // The promise is moved into the job and the worker keeps no reference. If the
                // executor drops the job, the promise is destroyed with it and the wait below ends
                // with a broken promise instead of lasting forever.
                executor([alive, job = std::move(job), answer = std::move(answer)]() {
                    try {
                        if (!alive.lock()) fail(WorkflowError::notReady);
                        job(answer);
                    } catch (...) {
                        answer->set_exception(std::current_exception());
                    }
                });
                done.get();
            };
            // Settles the answer with the step's success or its failure. It captures nothing, so
            // the reader's callback can carry a copy of it.
            const auto keep = [](const Answer& answer, const std::function<void()>& step) {
                try {
                    step();
                    answer->set_value();
                } catch (...) {
                    answer->set_exception(std::current_exception());
                }
            };
            // The snapshot and the decision on the owner thread, the reads off it: through the
            // reader, or here.
            const auto checkBeforeLaunch = [&] {
                if (readsOffOwner) {
                    return onOwner([this, alive, roleID, keep](const Answer& answer) {
                        auto reads = preLaunchSnapshot(roleID);
                        // The job returns as soon as the reads are handed over, which frees the
                        // owner thread. The answer is kept later, by the callback, and the worker
                        // waits until then.
                        preLaunchReader_([reads] { reads->read(); },
                                         [this, alive, roleID, reads, answer, keep](std::exception_ptr failure) {
                                             keep(answer, [&] {
                                                 // Looked at again because the run may have ended
                                                 // while the reads were under way.
                                                 if (!alive.lock()) fail(WorkflowError::notReady);
                                                 // A failure of the reader itself; what the single
                                                 // reads ran into is recorded inside `reads`.
                                                 if (failure) std::rethrow_exception(failure);
                                                 decidePreLaunch(roleID, *reads);
                                             });
                                         });
                    });
                }
                std::shared_ptr<PreLaunchReads> reads;
                // Capturing locals by reference works here because the worker stays blocked in
                // onOwner until the job has answered. The wait also makes the new snapshot visible
                // to this thread.
                onOwner([&](const Answer& answer) { keep(answer, [&] { reads = preLaunchSnapshot(roleID); }); });
                reads->read();
                onOwner([&](const Answer& answer) { keep(answer, [&] { decidePreLaunch(roleID, *reads); }); });
            };
            auto completion =
                coordinator->complete(id, prompt, provider, std::nullopt, checkBeforeLaunch, task->source.get_token());
            // Posted without waiting for an answer; the caller learns the end through `result`.
            executor([this, alive, roleID, result, completion = std::move(completion)]() mutable {
                if (!alive.lock()) {
                    result->set_exception(std::make_exception_ptr(Error<WorkflowError>(WorkflowError::notReady)));
                    return;
                }
                try {
                    finishExecution(roleID, std::move(completion), result);
                } catch (...) {
                    result->set_exception(std::current_exception());
                }
            });
        }).detach();
    });
    return future;
}

// Takes back a start whose approval was not confirmed: the role awaits approval again, the lease
// is released and the refusal is reported. Its preview is not erased on this path, so the role can
// be approved anew.
std::future<NativeStudioTaskCompletion>
NativeAgentWorkflowRuntime::refuseUnconfirmedApproval(const std::string& roleID, std::exception_ptr refusal) {
    begunStarts_.erase(roleID);
    states_[roleID] = "awaiting_approval";
    if (checkpointWriter_ && journal_) {
        auto result = std::make_shared<std::promise<NativeStudioTaskCompletion>>();
        auto future = result->get_future();
        // With a background writer the refusal arrives through the future, while the direct save
        // below throws it. Callers must handle both.
        checkpointLater([this, roleID, refusal, result](bool live, std::exception_ptr failure) {
            if (live) {
                releaseLease(roleID);
                markChanged();
            }
            // A failed save outranks the refusal, since the journal may then still show the role
            // as running.
            result->set_exception(failure ? failure : refusal);
        });
        return future;
    }
    try {
        checkpoint();
    } catch (...) {
        releaseLease(roleID);
        throw;
    }
    releaseLease(roleID);
    markChanged();
    std::rethrow_exception(refusal);
}

void NativeAgentWorkflowRuntime::cancelExecution(const std::string& roleID) {
    const auto state = states_.find(roleID);
    const auto task = executionTasks_.find(roleID);
    if (state == states_.end() || state->second != "running" || task == executionTasks_.end()) {
        fail(WorkflowError::notReady);
    }
    // This is a request and nothing more: the role stays running until finishExecution records how
    // the agent ended.
    task->second->source.request_stop();
}

NativeAgentRiskReceipt NativeAgentWorkflowRuntime::requestRiskStop(const std::string& roleID,
                                                                   std::function<void(std::exception_ptr)> saved) {
    const auto state = states_.find(roleID);
    const auto task = executionTasks_.find(roleID);
    // A role takes one risk stop; a second request is refused while the first is on record.
    if (state == states_.end() || state->second != "running" || persistenceIssue_ ||
        riskStopRequestedRoles_.contains(roleID) || task == executionTasks_.end()) {
        fail(WorkflowError::notReady);
    }
    // An own reference, so the stop below reaches the task whatever happens to the map entry in
    // between.
    const auto execution = task->second;
    auto receipt = evaluateRisk(roleID);
    // Judged before the stop is recorded: without a held receipt that names at least one branch,
    // the run is not stopped.
    if (receipt.status != "held" || receipt.branches.empty()) fail(NativeAgentRiskError::invalidObservation);
    riskStopRequestedRoles_.insert(roleID);
    stopped_ = true;
    propagateFailure();
    if (checkpointWriter_ && journal_) {
        checkpointLater([saved = std::move(saved)](bool, std::exception_ptr failure) {
            if (saved) saved(failure);
        });
        // The stop does not wait for the save, whose result goes to `saved`.
        execution->source.request_stop();
        markChanged();
        return receipt;
    }
    std::exception_ptr failure;
    try {
        checkpoint();
    } catch (...) {
        // The failure is set aside so that the agent is stopped even when the save fails, and it
        // is raised afterwards. On this direct path the caller learns the result by return or
        // exception, not through `saved`.
        failure = std::current_exception();
    }
    execution->source.request_stop();
    markChanged();
    if (failure) std::rethrow_exception(failure);
    return receipt;
}

// Settles a role whose agent had no known end, from what the coordinator can now report. False
// means that there is no report yet and that the role is unchanged.
bool NativeAgentWorkflowRuntime::reconcileUnconfirmed(const std::string& roleID) {
    const auto* current = role(roleID);
    // The role is looked up first, so states_.at is not reached for an unknown id.
    if (!current || states_.at(roleID) != "unconfirmed" || persistenceIssue_) fail(WorkflowError::notReady);
    if (const auto lease = roleLeases_.find(roleID); lease != roleLeases_.end()) lease->second->validate();
    const auto id = taskID(roleID);
    const std::string provider(rawValue(current->provider));
    auto reported = coordinator_->reconcileUnconfirmedTask(id);
    if (!reported) return false;
    // The report must belong to this very task and provider, inside the receipt as well, and must
    // carry an exit code, the proof that the agent has ended.
    if (reported->taskID != id || reported->provider != provider || !reported->receipt ||
        reported->receipt->taskID != reported->taskID || reported->receipt->provider != current->provider ||
        !reported->receipt->exitCode) {
        fail(WorkflowError::checkpointMismatch);
    }
    // Copied out before the report is moved from in the next step.
    const auto receipt = *reported->receipt;
    auto checked = applyPostflightRisk(std::move(*reported), roleID);
    completions_[roleID] = checked;
    std::string state;
    // Both states count, because the risk check may have rewritten one of them: a receipt that
    // says succeeded next to a completion that is now risk_held_after_execution does not make the
    // role succeeded.
    if (checked.state == "succeeded" && !checked.text.empty() && receipt.state == NativeTaskExecutionState::succeeded &&
        !receipt.stdout_.truncated) {
        state = "succeeded";
    } else {
        state = confirmedCancellation(checked) ? "cancelled" : "failed";
        if (current->stopOnFailure) stopped_ = true;
    }
    states_[roleID] = state;
    propagateFailure();
    // The lease is released after this save, so if it throws the role stays leased.
    checkpoint();
    releaseConfirmedRoleLease(roleID, checked);
    markChanged();
    return true;
}

void NativeAgentWorkflowRuntime::acceptInputSnapshot(const NativeArtifactInputSnapshot& snapshot) {
    const auto refuse = [] { fail(WorkflowError::notReady); };
    if (isRunning() || persistenceIssue_ || stopped_) refuse();
    const auto& receipt = snapshot.receipt;
    // A snapshot of another run, one that did not pass and one dated in the future are all
    // refused.
    if (receipt.runID != runID_ || receipt.status != "pass" || receipt.observedAt > SystemClock::shared().now()) {
        refuse();
    }
    const auto& roleID = receipt.roleID;
    const auto state = states_.find(roleID);
    const auto completion = completions_.find(roleID);
    // The source role must have succeeded by its state, its completion and its receipt. The
    // observation may not be older than the receipt's last update: an equal time passes, an
    // earlier one could show files from before the agent was done.
    if (state == states_.end() || state->second != "succeeded" || completion == completions_.end() ||
        completion->second.state != "succeeded" || !completion->second.receipt ||
        completion->second.receipt->state != NativeTaskExecutionState::succeeded ||
        receipt.observedAt < completion->second.receipt->updatedAt) {
        refuse();
    }
    const auto contract = acceptanceContract(roleID);
    // A snapshot judged by other acceptance criteria than the role has now does not count.
    if (!contract || contract->sha256() != receipt.acceptanceSHA256) refuse();
    for (const auto& dependant : roles_) {
        const bool depends = std::find(dependant.dependencies.begin(), dependant.dependencies.end(), roleID) !=
                             dependant.dependencies.end();
        // A dependant that already has a preview was shown without this snapshot, so taking it now
        // could change the inputs beneath a prompt that is up for approval.
        if (depends && previews_.contains(dependant.id)) refuse();
    }
    // Replaces an earlier snapshot of the role and keeps beside it the completion it was checked
    // against.
    inputSnapshots_[roleID] = InputSnapshot{snapshot, completion->second};
    markChanged();
}

void NativeAgentWorkflowRuntime::invalidateInputSnapshot(const std::string& sourceRoleID) {
    // Announced just when something was removed, so a repeated call has no effect.
    if (inputSnapshots_.erase(sourceRoleID) > 0) markChanged();
}

} // namespace tavrix
