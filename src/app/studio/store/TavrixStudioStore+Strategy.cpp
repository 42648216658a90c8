// The staged strategy run. The workflow runs on the worker pool and blocks there; each of its
// three hooks hands its store work to the GUI thread in one queued call and waits for the
// answer. A stage decision is a one-shot promise kept in strategyApprovalContinuation_; whoever
// decides takes it out of the field before fulfilling it. The coordinator runs a stage on the
// worker, under the coordinator lock, with the run's stop token.
#include "app/kit/GuiWorker.hpp"
#include "app/studio/store/StudioFinishedRecord.hpp"
#include "app/studio/store/TavrixStudioStore.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/strategy/NativeLeanIRMCIIWorkflow.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>

namespace tavrix {
namespace {

// The three notices follow the run's steps: preparation, a stage waiting at its gate, and a stage
// about to run. rootNotSavedText is different: it travels as the text of a blocked completion.
constexpr const char* strategyStartNotice = "스킬 원문과 첫 단계 입력을 읽고 있습니다. 아직 AI를 시작하지 않았습니다.";
constexpr const char* stageApprovalNotice = "이번 단계의 실제 전송 입력을 확인하고 승인하거나 취소하세요.";
constexpr const char* stageRunningNotice = "승인한 단계만 실행합니다. 결과를 확인한 뒤 다음 입력을 준비합니다.";
constexpr const char* rootNotSavedText = "작업 기록을 저장하지 못했습니다. AI를 시작하지 않았습니다.";
// Tags the progress JSON that finishStrategyStage writes into the root record's response while the
// run is still going.
constexpr std::string_view progressSchema = "tavrix.strategy_progress.v1";

// Runs `body` with the store on the GUI thread and waits for the answer it passes to `reply`
// (at once or after a save) here, on a worker. A store that is gone, or an application that is
// quitting (its event loop may never run the body), answers with the cancellation error; the
// body's errors pass through.
template <class Result>
Result onGuiThread(const QPointer<TavrixStudioStore>& guard, const std::shared_ptr<std::atomic<bool>>& quitting,
                   std::function<void(TavrixStudioStore&, std::function<void(Result)>)> body) {
    // Shared ownership matters here: at quit the caller can leave while the queued lambda still
    // waits in the event loop, and that lambda must still have a live promise to fulfil. Calling
    // this from the GUI thread would block the very loop that has to run the body.
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, promise, body = std::move(body)] {
            // The store is tested on the GUI thread, right before use, because it may have been
            // destroyed while the call sat in the queue.
            if (!guard) {
                promise->set_exception(std::make_exception_ptr(Error<CancellationError>(CancellationError::cancelled)));
                return;
            }
            // Catches what the body throws before it returns. A body that replies later, from a
            // save callback, is outside this block by then.
            try {
                body(*guard, [promise](Result result) { promise->set_value(std::move(result)); });
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    // Waits in 20 ms slices rather than without limit, so a shutdown that leaves the posted call
    // undelivered still releases the worker at the next check.
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (quitting->load()) fail(CancellationError::cancelled);
    return answer.get();
}

// As above for a body that answers at once.
template <class Result>
Result onGuiThread(const QPointer<TavrixStudioStore>& guard, const std::shared_ptr<std::atomic<bool>>& quitting,
                   std::function<Result(TavrixStudioStore&)> body) {
    // Naming the two-argument function type selects the overload above. If the body throws, reply
    // is not called and the exception reaches the worker through that overload's catch.
    return onGuiThread<Result>(
        guard, quitting,
        std::function<void(TavrixStudioStore&, std::function<void(Result)>)>(
            [body = std::move(body)](TavrixStudioStore& store, std::function<void(Result)> reply) {
                reply(body(store));
            }));
}

// The receipt keys are left out, not set to null, when the completion has none, so readers must
// treat them as optional.
nlohmann::json stageResult(const NativeStudioTaskCompletion& done) {
    nlohmann::json result{
        {"task_id", done.taskID}, {"state", done.state}, {"response", done.text}, {"provider", done.provider}};
    if (done.receipt) result["receipt"] = done.receipt->toJSON();
    if (done.localReceipt) result["local_receipt"] = done.localReceipt->toJSON();
    return result;
}

} // namespace

// Sets up the run state, builds the three workflow hooks and starts the worker. The hooks capture
// copies and a guarded pointer, since they execute off the GUI thread and can outlast the store.
// Fields of the run filled in here are not written again in this file; rootSaved and stageResults
// change later and are therefore read and written under run->mutex.
void TavrixStudioStore::startStrategyPreparation(const NativeStudioTaskRecord& record, StudioModelRoute selected,
                                                 const NativeLeanIRMCIICommand& command,
                                                 const std::optional<NativeSkillCatalog::Selection>& skillSelection) {
    auto run = std::make_shared<StrategyRun>();
    run->record = record;
    run->route = selected;
    run->command = command;
    run->skill = skillSelection;
    run->runID = Uuid::random().uppercaseString();
    run->skillSelection = nullptr;
    // A skill selection that cannot be encoded does not stop the run: the failure is logged and
    // the progress and result JSON carry null for it.
    if (skillSelection) {
        try {
            run->skillSelection = skillSelection->toJSON();
        } catch (const std::exception&) {
            GuiWorker::logFailure("strategy skill selection encoding", std::current_exception());
            run->skillSelection = nullptr;
        }
    }
    // This ID marks the current run. Gates and posted cancellations compare their own run ID with
    // it, so work left over from an earlier run has no effect.
    strategyRunID_ = run->runID;
    setExecuting(true);
    setExecutionNotice(strategyStartNotice);
    // A fresh stop source per run, so a stop requested for an earlier run cannot carry over into
    // this token.
    executionTask_.emplace();
    const auto token = executionTask_->get_token();

    const QPointer<TavrixStudioStore> guard(this);
    // Without a selection the workflow reads the configured default skill file.
    const auto skillFile =
        skillSelection ? skillSelection->skillURL() : FileURL::encode(collaborators_.strategySkillURL);
    const auto provider = std::string(Studio::rawValue(selected));
    const bool local = selected == StudioModelRoute::localQwen;
    const auto coordinator = collaborators_.taskCoordinator;
    const auto lock = coordinatorLock_;
    const auto quitting = quitting_;
    using StageReply = std::function<void(std::optional<NativeStudioTaskCompletion>)>;
    using DoneReply = std::function<void(NativeStudioTaskCompletion)>;

    NativeLeanIRMCIIWorkflow::PreparePrompt preparePrompt = [guard, quitting](const std::string& prompt) {
        return onGuiThread<std::string>(
            guard, quitting, std::function<std::string(TavrixStudioStore&)>([prompt](TavrixStudioStore& store) {
                return store.executionPrompt(prompt);
            }));
    };
    // Returning normally means approved; refusal, stop and quit throw the cancellation error. The
    // localQwen route returns before any gate is opened.
    NativeLeanIRMCIIWorkflow::Authorize authorize = [guard, run, token, local, quitting](const std::string& stageID,
                                                                                         const std::string& prompt,
                                                                                         const std::string&) {
        throwIfCancelled(token);
        if (local) return;
        // This first trip to the GUI thread only opens the gate and brings back a future. The wait
        // for the decision happens below on the worker, so the GUI thread stays free to receive
        // it.
        auto decision = onGuiThread<std::shared_future<bool>>(
            guard, quitting,
            std::function<std::shared_future<bool>(TavrixStudioStore&)>(
                [run, stageID, prompt, token](TavrixStudioStore& store) {
                    return store.openStageGate(*run, stageID, prompt, token).share();
                }));
        bool approved = false;
        {
            // Stopping the run while the stage waits withdraws the approval, which answers false.
            const std::stop_callback withdraw(token, [guard, runID = run->runID] {
                // A stop callback runs on whichever thread requests the stop, or right here if the
                // stop came before registration. It therefore posts to the GUI thread and does not
                // touch the store directly.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [guard, runID] {
                        if (guard) guard->strategyRunCancelled(runID);
                    },
                    Qt::QueuedConnection);
            });
            // At quit the store refuses the waiting stage; an answer the closed event loop never
            // delivers counts as refused.
            while (decision.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                if (quitting->load()) break;
            // The loop ends either with an answer or because of quitting. The zero wait tells the
            // two apart, so get() is not called on a future that could block forever.
            approved = decision.wait_for(std::chrono::seconds(0)) == std::future_status::ready && decision.get();
        }
        if (!approved) fail(CancellationError::cancelled);
        // A stop may arrive just after the approval; checking again keeps the approved stage from
        // starting.
        throwIfCancelled(token);
    };
    // Runs one stage in three steps: beginStrategyStage on the GUI thread, the coordinator call on
    // this worker, then finishStrategyStage on the GUI thread. The workflow gets its answer after
    // the progress save has been decided.
    NativeLeanIRMCIIWorkflow::Complete complete = [guard, run, token, coordinator, lock,
                                                   quitting](const std::string& stageID, const std::string& prompt,
                                                             const std::string& stageProvider) {
        auto early = onGuiThread<std::optional<NativeStudioTaskCompletion>>(
            guard, quitting,
            std::function<void(TavrixStudioStore&, StageReply)>(
                [run, stageID, stageProvider](TavrixStudioStore& store, StageReply reply) {
                    store.beginStrategyStage(run, stageID, stageProvider, std::move(reply));
                }));
        // A value here is a refusal, made when the root record could not be saved; the coordinator
        // is not called for this stage.
        if (early) return *early;
        NativeStudioTaskCompletion done;
        {
            // The lock covers the whole stage but must be released before the next GUI call.
            // openStageGate takes the same lock on the GUI thread, and a GUI thread waiting for it
            // could not run the body this worker would be waiting for.
            const std::lock_guard held(*lock);
            done = coordinator->complete(stageID, prompt, stageProvider, std::nullopt, nullptr, token);
        }
        return onGuiThread<NativeStudioTaskCompletion>(
            guard, quitting,
            std::function<void(TavrixStudioStore&, DoneReply)>(
                [run, stageID, stageProvider, done](TavrixStudioStore& store, DoneReply reply) {
                    store.finishStrategyStage(run, stageID, stageProvider, done, std::move(reply));
                }));
    };

    // The run's end is worked out and journalled here, on the worker, before it is posted.
    GuiWorker::run(
        this,
        [skillFile, skill = skillSelection, rootID = record.id, command, provider, preparePrompt, authorize, complete,
         token, run, sessionStore = sessionStore_] {
            NativeLeanIRMCIIWorkflow workflow(skillFile, skill);
            workflow.allowUnreceiptedFixture = false;
            StrategyEnd end;
            end.result = workflow.execute(rootID, command, provider, preparePrompt, authorize, complete, token);
            std::vector<nlohmann::json> stageResults;
            {
                // The stage callbacks write these two fields on the GUI thread, so they are copied
                // out under the mutex and the encoding below works on the copies.
                const std::lock_guard held(run->mutex);
                end.rootSaved = run->rootSaved;
                stageResults = run->stageResults;
            }
            // With rootSaved false, finished stays empty: nothing is journalled, and
            // endStrategyRun shows the result as a notice.
            if (!end.rootSaved) return end;
            auto finished = end.result;
            try {
                // Parsing with exceptions off turns bad JSON into a discarded value. Text that is
                // not a JSON object is replaced by an empty one: a result of [1,2] becomes an
                // object holding just the three keys set below. Keys of the same name in a real
                // object are overwritten.
                auto object = nlohmann::json::parse(end.result.text, nullptr, false);
                if (object.is_discarded() || !object.is_object()) object = nlohmann::json::object();
                object["root_task_id"] = run->record.id;
                object["stage_results"] = stageResults;
                object["skill_selection"] = run->skillSelection;
                finished.text = PlatformJSON::compactSorted(object);
            } catch (const std::exception&) {
                // If encoding fails, the workflow's own text is kept, so the run still ends with a
                // finished record.
                GuiWorker::logFailure("strategy result encoding", std::current_exception());
                finished.text = end.result.text;
            }
            end.finished = finishedRecord(run->record, finished);
            try {
                // A journal failure is logged and passed on as journalled = false; the finished
                // record is still handed to endStrategyRun.
                sessionStore->preserveCompletion(*end.finished);
                end.journalled = true;
            } catch (const std::exception&) {
                GuiWorker::logFailure("strategy completion journal", std::current_exception());
                end.journalled = false;
            }
            return end;
        },
        [this, run](StrategyEnd end) { endStrategyRun(*run, std::move(end)); });
}

// Runs on the GUI thread, called from the authorize hook. What it throws travels back to the
// worker through onGuiThread; a normal return is a future that turns true on approval and false on
// refusal.
std::future<bool> TavrixStudioStore::openStageGate(const StrategyRun& run, const std::string& stageID,
                                                   const std::string& prompt, const CancellationToken& token) {
    throwIfCancelled(token);
    // One decision can be open at a time. A stale run, an approval already on screen or an
    // unanswered promise refuses the new gate, so an existing promise is not overwritten.
    if (strategyRunID_ != run.runID || pendingExecutionApproval_ || strategyApprovalContinuation_)
        fail(CancellationError::cancelled);
    NativeTaskExecutionApprovalScope scope;
    {
        // Preparing a scope uses the same coordinator that runs stages on the worker, hence the
        // shared lock. It is released before the approval is shown.
        const std::lock_guard held(*coordinatorLock_);
        scope = collaborators_.taskCoordinator->prepareExecutionApproval(
            stageID, prompt, std::string(Studio::rawValue(run.route)), std::nullopt);
    }
    // The scope must cover exactly the prompt the user will see. A mismatch cancels the scope
    // before throwing, so it is not left prepared without a decision.
    if (!scope.matchesTextInput(prompt)) {
        cancelScope(scope);
        fail(NativeInformationPolicyError::invalidPolicy);
    }
    return awaitStrategyApproval(run, stageID, prompt, scope, token);
}

std::future<bool> TavrixStudioStore::awaitStrategyApproval(const StrategyRun& run, const std::string& stageID,
                                                           const std::string& prompt,
                                                           const NativeTaskExecutionApprovalScope& scope,
                                                           const CancellationToken& token) {
    std::promise<bool> decision;
    // The future is taken before the promise is moved into the field; both keep the same shared
    // state, so the move does not break the link.
    auto answer = decision.get_future();
    // A run stopped or replaced by now gets a future that already holds false, and no approval is
    // shown.
    if (token.stop_requested() || strategyRunID_ != run.runID) {
        cancelScope(scope);
        decision.set_value(false);
        return answer;
    }
    // The promise is stored before the approval is published, so whoever decides finds something
    // to fulfil.
    strategyApprovalContinuation_ = std::move(decision);
    StudioExecutionApproval approval;
    approval.id = Uuid::random().uppercaseString();
    approval.taskID = stageID;
    approval.prompt = prompt;
    approval.provider = std::string(Studio::rawValue(run.route));
    approval.scope = scope;
    approval.record = run.record;
    approval.requestText = prompt;
    approval.selected = run.route;
    approval.sessionID = activeChatSessionId_;
    approval.strategyRunID = run.runID;
    // beginStrategyStage saves the root record before the first stage runs. For a root not saved
    // earlier this is false at the first gate and true from the second on.
    approval.hasPriorStages = std::any_of(savedTasks().begin(), savedTasks().end(),
                                          [&](const auto& record) { return record.id == run.record.id; });
    approval.skillSelection = run.skill;
    setPendingExecutionApproval(std::move(approval));
    setActiveViewMode(StudioViewMode::dispatch);
    setActiveSubScene(StudioSubScene::dispatchStream);
    setExecutionNotice(stageApprovalNotice);
    return answer;
}

// Arrives as a queued call, possibly late. If run A's stop is delivered after run B has started,
// the IDs differ and B's approval is left alone.
void TavrixStudioStore::strategyRunCancelled(const std::string& runID) {
    if (strategyRunID_ != runID) return;
    if (pendingExecutionApproval_ && pendingExecutionApproval_->strategyRunID == runID)
        cancelPendingExecutionApproval();
    // A stage still waiting belongs to this run (one run at a time): it is refused as well.
    if (strategyApprovalContinuation_) {
        // The field is emptied before the promise is fulfilled. A promise accepts one value, so a
        // second decision must find nothing here, and the next openStageGate would refuse while
        // the field is still set.
        auto decision = std::move(*strategyApprovalContinuation_);
        strategyApprovalContinuation_.reset();
        decision.set_value(false);
    }
}

// Replies with nullopt when the stage may run, or with a blocked completion when it may not. The
// root record is saved before the AI starts, so stage progress has a record to go into.
void TavrixStudioStore::beginStrategyStage(const std::shared_ptr<StrategyRun>& shared, const std::string& stageID,
                                           const std::string& provider,
                                           std::function<void(std::optional<NativeStudioTaskCompletion>)> reply) {
    const auto& run = *shared;
    // Captures the shared pointer and not the run reference, because the save callback can call it
    // after this function has returned.
    const auto start = [this, shared, stageID, reply] {
        setExecutionNotice(stageRunningNotice);
        strategyChildOwners_[stageID] = shared->record.id;
        reply(std::nullopt);
    };
    const bool saved = std::any_of(savedTasks().begin(), savedTasks().end(),
                                   [&](const auto& record) { return record.id == run.record.id; });
    // Later stages find the root record already in the list and start without another save here.
    if (saved) return start();
    auto records = savedTasks();
    records.insert(records.begin(), run.record);
    persistTasks(records, conversationCandidate(run.record.id, run.record.prompt), true,
                 [this, shared, stageID, provider, reply, start](bool kept) {
                     if (!kept) {
                         // A failed save becomes an ordinary completion in state "blocked" rather
                         // than an exception, so the workflow receives it as the stage's outcome.
                         NativeStudioTaskCompletion refused;
                         refused.text = rootNotSavedText;
                         refused.provider = provider;
                         refused.state = "blocked";
                         refused.taskID = stageID;
                         return reply(refused);
                     }
                     {
                         // The worker reads rootSaved under this mutex when the workflow ends.
                         const std::lock_guard held(shared->mutex);
                         shared->rootSaved = true;
                     }
                     projectSavedTasks(std::nullopt);
                     start();
                 });
}

// Records the stage's result, then saves the progress so far into the root record. The worker
// stays blocked until reply is called, so the next stage cannot begin ahead of this save.
void TavrixStudioStore::finishStrategyStage(const std::shared_ptr<StrategyRun>& shared, const std::string& stageID,
                                            const std::string& provider, const NativeStudioTaskCompletion& done,
                                            std::function<void(NativeStudioTaskCompletion)> reply) {
    auto& run = *shared;
    std::vector<nlohmann::json> stageResults;
    {
        const std::lock_guard held(run.mutex);
        // Appended before the save is tried, so the stage is still part of the final stage_results
        // if the save fails.
        run.stageResults.push_back(stageResult(done));
        stageResults = run.stageResults;
    }
    // Keeps the stage's text and receipts but changes the state to "blocked". It captures locals
    // by reference, so it must be called before this function returns; the save callback below
    // stores its result, not the lambda.
    const auto blocked = [&] {
        NativeStudioTaskCompletion refused;
        refused.text = done.text;
        refused.provider = provider;
        refused.state = "blocked";
        refused.taskID = stageID;
        refused.receipt = done.receipt;
        refused.localReceipt = done.localReceipt;
        return refused;
    };
    std::vector<NativeStudioTaskRecord> records;
    try {
        // Holds the whole list, not just the newest stage: after the second stage, stage_results
        // has two entries. Each save replaces the previous progress text.
        const auto progress = PlatformJSON::compactSorted(nlohmann::json{{"schema", progressSchema},
                                                                         {"root_task_id", run.record.id},
                                                                         {"skill_selection", run.skillSelection},
                                                                         {"stage_results", stageResults}});
        // Works on a copy of the list, so an encoding or copying failure leaves the store's own
        // records as they were.
        records = savedTasks();
        for (auto& record : records) {
            if (record.id != run.record.id) continue;
            record.updatedAt = std::chrono::system_clock::now();
            record.response = progress;
        }
    } catch (const std::exception&) {
        GuiWorker::logFailure("strategy progress save", std::current_exception());
        return reply(blocked());
    }
    persistTasks(records, std::nullopt, false, [this, done, reply, refused = blocked()](bool kept) {
        // The workflow sees the real completion only once the progress is kept; otherwise it gets
        // the blocked one.
        if (!kept) return reply(refused);
        projectSavedTasks(std::nullopt);
        reply(done);
    });
}

// Runs on the GUI thread after the worker has finished. A run with a finished record goes through
// completeExecution, which is handed cleanUp; any other shows its state and text, then cleans up
// directly.
void TavrixStudioStore::endStrategyRun(const StrategyRun& run, StrategyEnd end) {
    const auto cleanUp = [this] {
        // Clearing the ID turns a cancellation still in the queue into a no-op. Availability is
        // refreshed last, after the run's state has been cleared.
        strategyRunID_.reset();
        setExecuting(false);
        executionTask_.reset();
        setSelectedSkillBinding(std::nullopt);
        refreshExecutionAvailability();
    };
    if (end.finished) {
        completeExecution(std::move(*end.finished), end.journalled, cleanUp);
        return;
    }
    (void)run;
    setExecutionNotice(taskStateLabel(end.result.state) + "\n" + end.result.text);
    cleanUp();
}

} // namespace tavrix
