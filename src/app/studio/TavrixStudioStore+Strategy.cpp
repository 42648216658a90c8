// The staged strategy run. The workflow runs on the worker pool and blocks there; each of its
// three hooks hands its store work to the GUI thread in one queued call and waits for the
// answer. A stage decision is a one-shot promise kept in strategyApprovalContinuation_; whoever
// decides takes it out of the field before fulfilling it. The coordinator runs a stage on the
// worker, under the coordinator lock, with the run's stop token.
#include "studio/TavrixStudioStore.hpp"

#include "bundle/NativeCanonicalBundle.hpp"
#include "foundation/FileURL.hpp"
#include "foundation/Uuid.hpp"
#include "json/PlatformJSON.hpp"
#include "shell/GuiWorker.hpp"
#include "strategy/NativeLeanIRMCIIWorkflow.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace tavrix {
namespace {

constexpr const char* strategyStartNotice = "스킬 원문과 첫 단계 입력을 읽고 있습니다. 아직 AI를 시작하지 않았습니다.";
constexpr const char* stageApprovalNotice = "이번 단계의 실제 전송 입력을 확인하고 승인하거나 취소하세요.";
constexpr const char* stageRunningNotice = "승인한 단계만 실행합니다. 결과를 확인한 뒤 다음 입력을 준비합니다.";
constexpr const char* rootNotSavedText = "작업 기록을 저장하지 못했습니다. AI를 시작하지 않았습니다.";
constexpr std::string_view progressSchema = "tavrix.strategy_progress.v1";

// Runs `body` with the store on the GUI thread and waits for its result here, on a worker.
// A store that is gone answers with the cancellation error; the body's errors pass through.
template <class Result>
Result onGuiThread(const QPointer<TavrixStudioStore>& guard, std::function<Result(TavrixStudioStore&)> body) {
    // Shared because the lambda's call operator is const and could not fulfil a promise held by
    // value.
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    // Posted to the application object and not to the store, so the lambda still runs and answers
    // when the store has been destroyed in the meantime. The guard is tested there, on the GUI
    // thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, promise, body = std::move(body)] {
            if (!guard) {
                promise->set_exception(std::make_exception_ptr(Error<CancellationError>(CancellationError::cancelled)));
                return;
            }
            try {
                promise->set_value(body(*guard));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    // Blocks until the lambda has run. On the GUI thread this would wait forever, since the queued
    // call needs that thread's event loop.
    return answer.get();
}

// One element of the "stage_results" array. Receipts appear only when present, so readers must not
// expect the keys.
nlohmann::json stageResult(const NativeStudioTaskCompletion& done) {
    nlohmann::json result{{"task_id", done.taskID}, {"state", done.state}, {"response", done.text},
                          {"provider", done.provider}};
    if (done.receipt) result["receipt"] = done.receipt->toJSON();
    if (done.localReceipt) result["local_receipt"] = done.localReceipt->toJSON();
    return result;
}

} // namespace

void TavrixStudioStore::startStrategyPreparation(const NativeStudioTaskRecord& record, StudioModelRoute selected,
                                                 const NativeLeanIRMCIICommand& command,
                                                 const std::optional<NativeSkillCatalog::Selection>& skillSelection) {
    // Shared by the hooks and the end handler. Its fields are filled before the worker starts;
    // afterwards only finishStrategyStage() changes it, on the GUI thread, so it needs no lock.
    auto run = std::make_shared<StrategyRun>();
    run->record = record;
    run->route = selected;
    run->command = command;
    run->skill = skillSelection;
    run->runID = Uuid::random().uppercaseString();
    run->skillSelection = nullptr;
    if (skillSelection) {
        try {
            run->skillSelection = skillSelection->toJSON();
        } catch (const std::exception&) {
            // A selection that cannot be serialised is recorded as null and does not stop the run.
            run->skillSelection = nullptr;
        }
    }
    // Marks this run as the current one. openStageGate(), awaitStrategyApproval() and
    // strategyRunCancelled() compare against it to turn away calls from a run that has ended.
    strategyRunID_ = run->runID;
    setExecuting(true);
    setExecutionNotice(strategyStartNotice);
    executionTask_.emplace();
    const auto token = executionTask_->get_token();

    const QPointer<TavrixStudioStore> guard(this);
    const auto skillFile =
        skillSelection ? skillSelection->skillURL() : FileURL::encode(collaborators_.strategySkillURL);
    const auto provider = std::string(Studio::rawValue(selected));
    const bool local = selected == StudioModelRoute::localQwen;
    // Copied here so that the worker uses its own references to the coordinator and lock and never
    // reads the store's fields.
    const auto coordinator = collaborators_.taskCoordinator;
    const auto lock = coordinatorLock_;

    NativeLeanIRMCIIWorkflow::PreparePrompt preparePrompt = [guard](const std::string& prompt) {
        return onGuiThread<std::string>(guard, [prompt](TavrixStudioStore& store) { return store.executionPrompt(prompt); });
    };
    NativeLeanIRMCIIWorkflow::Authorize authorize = [guard, run, token, local](const std::string& stageID,
                                                                                 const std::string& prompt,
                                                                                 const std::string&) {
        throwIfCancelled(token);
        // The local route runs without asking, so no gate is opened for its stages.
        if (local) return;
        // Waits twice: here until the GUI thread has opened the gate and handed back a future,
        // then below, on the worker, for the user's decision. Waiting for the decision inside the
        // GUI call would freeze the window that has to give it.
        auto decision = onGuiThread<std::future<bool>>(guard, [run, stageID, prompt, token](TavrixStudioStore& store) {
            return store.openStageGate(*run, stageID, prompt, token);
        });
        bool approved = false;
        {
            // Stopping the run while the stage waits withdraws the approval, which answers false.
            const std::stop_callback withdraw(token, [guard, runID = run->runID] {
                // The callback runs on whichever thread requests the stop, so it only queues the
                // withdrawal. If the stop came before registration, the constructor calls it at
                // once, which covers the gap after the gate opened.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [guard, runID] {
                        if (guard) guard->strategyRunCancelled(runID);
                    },
                    Qt::QueuedConnection);
            });
            approved = decision.get();
        }
        if (!approved) fail(CancellationError::cancelled);
        // A stop can arrive just after the approval; without this second check the approved stage
        // would still start.
        throwIfCancelled(token);
    };
    NativeLeanIRMCIIWorkflow::Complete complete = [guard, run, token, coordinator, lock](
                                                      const std::string& stageID, const std::string& prompt,
                                                      const std::string& stageProvider) {
        auto early = onGuiThread<std::optional<NativeStudioTaskCompletion>>(
            guard, [run, stageID, stageProvider](TavrixStudioStore& store) {
                return store.beginStrategyStage(*run, stageID, stageProvider);
            });
        // Set only when the root record could not be saved; the coordinator is then never called
        // for this stage.
        if (early) return *early;
        NativeStudioTaskCompletion done;
        {
            // Held for the coordinator's call alone. It must be released before the next hop to
            // the GUI thread, which may be waiting for the same lock in openStageGate() and could
            // then never answer.
            const std::lock_guard held(*lock);
            done = coordinator->complete(stageID, prompt, stageProvider, std::nullopt, nullptr, token);
        }
        return onGuiThread<NativeStudioTaskCompletion>(guard, [run, stageID, stageProvider, done](TavrixStudioStore& store) {
            return store.finishStrategyStage(*run, stageID, stageProvider, done);
        });
    };

    // The first function runs on the worker and touches the store only through the hooks; the
    // second receives the result and ends the run.
    GuiWorker::run(
        this,
        [skillFile, skill = skillSelection, rootID = record.id, command, provider, preparePrompt, authorize, complete,
         token] {
            NativeLeanIRMCIIWorkflow workflow(skillFile, skill);
            workflow.allowUnreceiptedFixture = false;
            return workflow.execute(rootID, command, provider, preparePrompt, authorize, complete, token);
        },
        [this, run](NativeStudioTaskCompletion result) { endStrategyRun(*run, result); });
}

std::future<bool> TavrixStudioStore::openStageGate(const StrategyRun& run, const std::string& stageID,
                                                   const std::string& prompt, const CancellationToken& token) {
    throwIfCancelled(token);
    // One gate at a time, and only for the current run. The error travels through onGuiThread() to
    // the worker and ends the authorisation there.
    if (strategyRunID_ != run.runID || pendingExecutionApproval_ || strategyApprovalContinuation_)
        fail(CancellationError::cancelled);
    NativeTaskExecutionApprovalScope scope;
    {
        const std::lock_guard held(*coordinatorLock_);
        scope = collaborators_.taskCoordinator->prepareExecutionApproval(
            stageID, prompt, std::string(Studio::rawValue(run.route)), std::nullopt);
    }
    // The approval must cover exactly the text the user will be shown. A scope that does not match
    // is cancelled before failing, so it is not left open.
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
    // Taken before the promise moves into the field; afterwards the local promise has no state to
    // give out.
    auto answer = decision.get_future();
    // The stop may have been requested while the scope was being prepared. The future is then
    // already answered with false, and no approval is shown.
    if (token.stop_requested() || strategyRunID_ != run.runID) {
        cancelScope(scope);
        decision.set_value(false);
        return answer;
    }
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
    // The root record is saved only once a first stage has been approved, so this is false for the
    // first gate and true from the second on.
    approval.hasPriorStages = std::any_of(savedTasks_.begin(), savedTasks_.end(),
                                          [&](const auto& record) { return record.id == run.record.id; });
    approval.skillSelection = run.skill;
    setPendingExecutionApproval(std::move(approval));
    // Switches to the dispatch stream so that the waiting approval is in view.
    setActiveViewMode(StudioViewMode::dispatch);
    setActiveSubScene(StudioSubScene::dispatchStream);
    setExecutionNotice(stageApprovalNotice);
    return answer;
}

void TavrixStudioStore::strategyRunCancelled(const std::string& runID) {
    // The call was queued and may arrive after its run has ended or another has begun; it must not
    // refuse the newer run's stage.
    if (strategyRunID_ != runID) return;
    if (pendingExecutionApproval_ && pendingExecutionApproval_->strategyRunID == runID) cancelPendingExecutionApproval();
    // A stage still waiting belongs to this run (one run at a time): it is refused as well.
    if (strategyApprovalContinuation_) {
        // Moving out of an optional leaves it engaged, hence the reset. With the field empty
        // first, nothing can fulfil the same promise twice, which would throw std::future_error.
        auto decision = std::move(*strategyApprovalContinuation_);
        strategyApprovalContinuation_.reset();
        decision.set_value(false);
    }
}

std::optional<NativeStudioTaskCompletion> TavrixStudioStore::beginStrategyStage(const StrategyRun& run,
                                                                                const std::string& stageID,
                                                                                const std::string& provider) {
    const auto saved = [&] {
        return std::any_of(savedTasks_.begin(), savedTasks_.end(),
                           [&](const auto& record) { return record.id == run.record.id; });
    };
    // The first stage to get here writes the root task, at the front of the list; later stages
    // find it and skip this. A run refused at its first gate therefore leaves no saved task.
    if (!saved()) {
        auto records = savedTasks_;
        records.insert(records.begin(), run.record);
        // The flag lets a draft typed before any session existed move into the session this save
        // creates.
        if (!persistTasks(records, conversationCandidate(run.record.id, run.record.prompt), true)) {
            NativeStudioTaskCompletion refused;
            refused.text = rootNotSavedText;
            refused.provider = provider;
            refused.state = "blocked";
            refused.taskID = stageID;
            return refused;
        }
        projectSavedTasks(std::nullopt);
    }
    setExecutionNotice(stageRunningNotice);
    // Lets a stage's id be traced back to the root task it belongs to.
    strategyChildOwners_[stageID] = run.record.id;
    return std::nullopt;
}

NativeStudioTaskCompletion TavrixStudioStore::finishStrategyStage(StrategyRun& run, const std::string& stageID,
                                                                  const std::string& provider,
                                                                  const NativeStudioTaskCompletion& done) {
    // Recorded before saving, so endStrategyRun() still includes this stage if the save below
    // fails.
    run.stageResults.push_back(stageResult(done));
    bool kept = false;
    try {
        // The whole progress is rewritten after each stage: after two stages the array holds both
        // results. Its shape is the one preservingResponse() recognises, so a run cut short keeps
        // its results and gains a notice key on restore.
        const auto progress = PlatformJSON::compactSorted(nlohmann::json{{"schema", progressSchema},
                                                                          {"root_task_id", run.record.id},
                                                                          {"skill_selection", run.skillSelection},
                                                                          {"stage_results", run.stageResults}});
        auto records = savedTasks_;
        for (auto& record : records) {
            if (record.id != run.record.id) continue;
            // Only the time and response change here; the root task's state is left for the end of
            // the run.
            record.updatedAt = std::chrono::system_clock::now();
            record.response = progress;
        }
        kept = persistTasks(records, std::nullopt, false);
    } catch (const std::exception&) {
        kept = false;
    }
    if (kept) {
        projectSavedTasks(std::nullopt);
        return done;
    }
    // A result that could not be saved is reported as "blocked" whatever its own state was. The
    // text and receipts are passed on, so the finished work is not lost to the workflow.
    NativeStudioTaskCompletion blocked;
    blocked.text = done.text;
    blocked.provider = provider;
    blocked.state = "blocked";
    blocked.taskID = stageID;
    blocked.receipt = done.receipt;
    blocked.localReceipt = done.localReceipt;
    return blocked;
}

void TavrixStudioStore::endStrategyRun(const StrategyRun& run, const NativeStudioTaskCompletion& result) {
    // No root record means that no stage began, or that its first save failed. There is then no
    // task to finish, and the outcome is shown only as a notice.
    const bool saved = std::any_of(savedTasks_.begin(), savedTasks_.end(),
                                   [&](const auto& record) { return record.id == run.record.id; });
    if (saved) {
        auto finished = result;
        try {
            auto object = nlohmann::json::parse(result.text, nullptr, false);
            if (object.is_discarded() || !object.is_object()) object = nlohmann::json::object();
            // These three keys replace any of the same name in the workflow's result, so the final
            // record holds the stages collected here; its other keys are kept.
            object["root_task_id"] = run.record.id;
            object["stage_results"] = run.stageResults;
            object["skill_selection"] = run.skillSelection;
            finished.text = PlatformJSON::compactSorted(object);
        } catch (const std::exception&) {
            // If the combined object cannot be serialised, the task is finished with the
            // workflow's text unchanged.
            finished.text = result.text;
        }
        finishExecution(run.record, finished);
    } else {
        setExecutionNotice(taskStateLabel(result.state) + "\n" + result.text);
    }
    // From here a late strategyRunCancelled() for this run finds no match and does nothing.
    // Availability is refreshed last, once the run's state has been cleared.
    strategyRunID_.reset();
    setExecuting(false);
    executionTask_.reset();
    setSelectedSkillBinding(std::nullopt);
    refreshExecutionAvailability();
}

} // namespace tavrix
