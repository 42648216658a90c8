// The execution approval gate, the run of one task and the staged strategy run. A run's
// coordinator call happens on the worker pool under the coordinator lock with a stop token that
// cancelExecution trips; its completion comes back in one queued call that is dropped when the
// context is gone. The GUI thread never waits for a run.
#include "app/store/StudioExecution.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioFinishedRecord.hpp"
#include "app/store/StudioSessionHistory.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/strategy/NativeLeanIRMCIIWorkflow.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <algorithm>

namespace tavrix {
namespace {

constexpr const char* scopeFailedNotice = "실행 승인 범위를 만들지 못했습니다. AI를 시작하지 않았습니다.";
constexpr const char* awaitingApprovalNotice =
    "실행 범위를 확인한 뒤 승인하세요. 아직 요청을 저장하거나 AI를 시작하지 않았습니다.";
constexpr const char* approvalMismatchNotice =
    "표시할 입력과 승인 범위가 다릅니다. 취소하고 다시 준비하세요. AI를 시작하지 않았습니다.";
constexpr const char* approvalSkillChangedNotice = "승인 대기 중 선택한 스킬이 바뀌었습니다. 취소하고 다시 선택하세요.";
constexpr const char* grantFailedNotice = "승인 범위를 기록하지 못했습니다. AI를 시작하지 않았습니다.";
constexpr const char* stageCancelledNotice = "다음 단계 승인을 취소했습니다. 앞 단계 결과는 보존합니다.";
constexpr const char* approvalCancelledNotice = "실행 승인을 취소했습니다. AI를 시작하지 않았습니다.";
constexpr const char* localWaitingNotice = "로컬 연결과 모델을 확인한 뒤 응답을 기다립니다.";
constexpr const char* runningNotice = "실행 중입니다. 중단하면 종료 여부를 확인합니다.";
constexpr const char* localStopNotice = "응답 수신을 중단합니다. 모델 서버의 작업 종료는 별도로 확인해야 합니다.";
constexpr const char* stopNotice = "중단을 요청했습니다. 실제 종료를 확인 중입니다.";
constexpr const char* strategyStartNotice = "스킬 원문과 첫 단계 입력을 읽고 있습니다. 아직 AI를 시작하지 않았습니다.";
constexpr const char* stageApprovalNotice = "이번 단계의 실제 전송 입력을 확인하고 승인하거나 취소하세요.";
constexpr const char* stageRunningNotice = "승인한 단계만 실행합니다. 결과를 확인한 뒤 다음 입력을 준비합니다.";
constexpr std::string_view busyNotice = "다른 작업이 실행 기록을 쓰는 중이라 보내지 않았습니다. 입력을 그대로 두었으니 "
                                        "잠시 후 다시 보내 주세요.";
constexpr const char* rootNotSavedText = "작업 기록을 저장하지 못했습니다. AI를 시작하지 않았습니다.";
constexpr std::string_view progressSchema = "tavrix.strategy_progress.v1";

// Journals a finished record; false when it could not be written. A journal in place but not
// confirmed is written.
bool journal(NativeStudioSessionStore& store, const NativeStudioTaskRecord& record) {
    try {
        store.preserveCompletion(record);
        return true;
    } catch (const Error<NativeStudioSessionStoreError>& error) {
        GuiWorker::logFailure("completion journal", std::current_exception());
        return error.code() == NativeStudioSessionStoreError::writtenUnconfirmed;
    } catch (const std::exception&) {
        GuiWorker::logFailure("completion journal", std::current_exception());
        return false;
    }
}

// Made ready when the worker that holds it ends, journal written or not.
struct RunRecordedMark {
    std::shared_ptr<std::promise<void>> recorded;
    explicit RunRecordedMark(std::shared_ptr<std::promise<void>> worker) : recorded(std::move(worker)) {}
    RunRecordedMark(const RunRecordedMark&) = delete;
    RunRecordedMark& operator=(const RunRecordedMark&) = delete;
    ~RunRecordedMark() { recorded->set_value(); }
};

// Runs `body` with the execution on the GUI thread and waits for the answer it passes to `reply`
// (at once or after a save) here, on a worker. A context that is gone, or an application that is
// quitting (its event loop may never run the body), answers with the cancellation error; the
// body's errors pass through.
template <class Result>
Result onGuiThread(const QPointer<QObject>& guard, StudioExecution* execution,
                   const std::shared_ptr<std::atomic<bool>>& quitting,
                   std::function<void(StudioExecution&, std::function<void(Result)>)> body) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, execution, promise, body = std::move(body)] {
            if (!guard) {
                promise->set_exception(std::make_exception_ptr(Error<CancellationError>(CancellationError::cancelled)));
                return;
            }
            try {
                body(*execution, [promise](Result result) { promise->set_value(std::move(result)); });
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (quitting->load()) fail(CancellationError::cancelled);
    return answer.get();
}

// As above for a body that answers at once.
template <class Result>
Result onGuiThread(const QPointer<QObject>& guard, StudioExecution* execution,
                   const std::shared_ptr<std::atomic<bool>>& quitting, std::function<Result(StudioExecution&)> body) {
    return onGuiThread<Result>(
        guard, execution, quitting,
        std::function<void(StudioExecution&, std::function<void(Result)>)>(
            [body = std::move(body)](StudioExecution& self, std::function<void(Result)> reply) { reply(body(self)); }));
}

nlohmann::json stageResult(const NativeStudioTaskCompletion& done) {
    nlohmann::json result{
        {"task_id", done.taskID}, {"state", done.state}, {"response", done.text}, {"provider", done.provider}};
    if (done.receipt) result["receipt"] = done.receipt->toJSON();
    if (done.localReceipt) result["local_receipt"] = done.localReceipt->toJSON();
    return result;
}

} // namespace

StudioExecution::StudioExecution(std::shared_ptr<NativeStudioSessionStore> sessionStore,
                                 std::shared_ptr<NativeStudioTaskCoordinator> coordinator,
                                 std::shared_ptr<std::mutex> coordinatorLock,
                                 std::shared_ptr<std::atomic<bool>> quitting, StudioSessionHistory& history,
                                 StudioConversations& conversations, QObject& context, Hooks hooks)
    : sessionStore_(std::move(sessionStore)), coordinator_(std::move(coordinator)),
      coordinatorLock_(std::move(coordinatorLock)), quitting_(std::move(quitting)), history_(history),
      conversations_(conversations), context_(&context), hooks_(std::move(hooks)) {}

// --- plain published fields ---------------------------------------------------------------------

void StudioExecution::changed(Field field) {
    switch (field) {
    case Field::executing:
        Q_EMIT isExecutingChanged();
        break;
    case Field::pendingApproval:
        Q_EMIT pendingExecutionApprovalChanged();
        break;
    case Field::latency:
        Q_EMIT lastProcessingLatencyMsChanged();
        break;
    }
}

void StudioExecution::setExecuting(bool executing) {
    isExecuting_ = executing;
    changed(Field::executing);
}
void StudioExecution::setPendingExecutionApproval(std::optional<StudioExecutionApproval> approval) {
    pendingExecutionApproval_ = std::move(approval);
    changed(Field::pendingApproval);
}
void StudioExecution::recordProcessingLatency(const NativeStudioTaskRecord& finished) {
    const auto elapsed = std::chrono::duration<double>(finished.updatedAt - finished.startedAt).count();
    setLastProcessingLatencyMs(std::max(0.0, elapsed * 1000));
}
void StudioExecution::setLastProcessingLatencyMs(double milliseconds) {
    lastProcessingLatencyMs_ = milliseconds;
    changed(Field::latency);
}

std::string StudioExecution::executionPrompt(const std::shared_ptr<NativeStudioTaskCoordinator>& coordinator,
                                             std::mutex& lock, const std::string& text) {
    if (!coordinator) fail(NativeInformationPolicyError::unavailable);
    const std::lock_guard held(lock);
    return coordinator->executionPrompt(text);
}

void StudioExecution::cancelScope(const NativeTaskExecutionApprovalScope& scope) {
    if (hooks_.cancelPreparation) hooks_.cancelPreparation(scope);
}

void StudioExecution::stopRun() {
    if (executionTask_) executionTask_->request_stop();
}

void StudioExecution::refuseWaitingStage() {
    if (!strategyApprovalContinuation_) return;
    auto decision = std::move(*strategyApprovalContinuation_);
    strategyApprovalContinuation_.reset();
    decision.set_value(false);
}

// --- approval gate ------------------------------------------------------------------------------

void StudioExecution::prepareApproval(const NativeStudioTaskRecord& record, const std::string& requestText,
                                      StudioModelRoute selected, std::function<void(bool)> accepted, Wrap wrap) {
    // The approval is kept only for the conversation, route, skill and composer it was asked for.
    struct Asked {
        std::optional<std::string> session;
        StudioModelRoute route;
        std::optional<NativeSkillCatalog::Selection> skill;
        std::string draft;
        bool operator==(const Asked&) const = default;
    };
    const auto asked = [this] {
        return Asked{conversations_.activeChatSessionId(), conversations_.activeModel(),
                     conversations_.selectedSkillBinding(), conversations_.composerDraft()};
    };
    approvalBeingPrepared_ = true;
    setExecuting(true);
    struct Prepared {
        Wrapped wrapped;
        std::optional<NativeTaskExecutionApprovalScope> scope;
    };
    GuiWorker::run(
        context_,
        [coordinator = coordinator_, lock = coordinatorLock_, record, requestText, wrap = std::move(wrap)] {
            Prepared prepared{wrap ? wrap(requestText) : Wrapped{requestText, std::nullopt}, std::nullopt};
            if (prepared.wrapped.refusal) return prepared;
            try {
                const std::lock_guard held(*lock);
                prepared.scope = coordinator->prepareExecutionApproval(record.id, prepared.wrapped.requestText,
                                                                       record.provider, std::nullopt);
            } catch (const std::exception&) {
                GuiWorker::logFailure("execution scope", std::current_exception());
            }
            return prepared;
        },
        [this, record, selected, before = asked(), asked, accepted = std::move(accepted)](Prepared prepared) {
            approvalBeingPrepared_ = false;
            setExecuting(false);
            const auto answer = [&accepted](bool outcome) {
                if (accepted) accepted(outcome);
            };
            if (isQuitting()) return answer(false);
            if (prepared.wrapped.refusal) {
                notice(std::move(*prepared.wrapped.refusal));
                return answer(false);
            }
            auto& scope = prepared.scope;
            if (!scope) {
                notice(scopeFailedNotice);
                return answer(false);
            }
            if (!(asked() == before) || pendingExecutionApproval_) {
                cancelScope(*scope);
                notice(composerChangedNotice);
                return answer(false);
            }
            const auto& sent = prepared.wrapped.requestText;
            StudioExecutionApproval approval;
            approval.id = Uuid::random().uppercaseString();
            approval.taskID = record.id;
            approval.prompt = sent;
            approval.provider = record.provider;
            approval.scope = std::move(scope);
            approval.record = record;
            approval.requestText = sent;
            approval.selected = selected;
            approval.sessionID = before.session;
            setPendingExecutionApproval(std::move(approval));
            hooks_.showApproval();
            notice(awaitingApprovalNotice);
            answer(true);
        });
}

bool StudioExecution::approvePendingExecutionApproval(const std::string& approvalID) {
    if (!pendingExecutionApproval_ || pendingExecutionApproval_->id != approvalID) return false;
    const auto approval = *pendingExecutionApproval_;
    if (approval.sessionID != conversations_.activeChatSessionId() || approval.selected != conversations_.activeModel())
        return false;
    const bool stage = approval.strategyRunID.has_value();
    if (stage) {
        if (!isExecuting_ || strategyRunID_ != approval.strategyRunID || !strategyApprovalContinuation_) return false;
    } else if (isExecuting_) {
        return false;
    }
    if (approvalBeingRecorded_) return false;
    // The scope's own digest of the shown text is checked here; the text the coordinator sends
    // for it (its policy document read again) is checked on the worker below.
    if (!approval.scope || !approval.scope->matchesTextInput(approval.requestText)) {
        notice(approvalMismatchNotice);
        return false;
    }
    if (approval.skillSelection && conversations_.selectedSkillBinding() != approval.skillSelection) {
        notice(approvalSkillChangedNotice);
        return false;
    }
    // The sent text is wrapped again, the skill file read and the grant written on a worker. The
    // sheet closes at once; the gate stays busy (approvalBeingRecorded_) until the answer. A
    // mismatch or a refused grant brings the approval back; one that lands after the
    // conversation, the route or the run changed is left unused, as a grant whose record was not
    // saved is.
    enum class ApprovalRecording { recorded, mismatch, skillChanged, grantFailed };
    approvalBeingRecorded_ = true;
    setPendingExecutionApproval(std::nullopt);
    GuiWorker::run(
        context_,
        [coordinator = coordinator_, lock = coordinatorLock_, scope = *approval.scope, skill = approval.skillSelection,
         requestText = approval.requestText] {
            bool matches = false;
            try {
                matches = executionPrompt(coordinator, *lock, requestText) == requestText;
            } catch (const std::exception&) {
                GuiWorker::logFailure("approval prompt check", std::current_exception());
            }
            if (!matches) return ApprovalRecording::mismatch;
            if (skill) {
                try {
                    NativeSkillCatalog::validate(*skill);
                } catch (const std::exception&) {
                    // The chosen skill changed on disk after it was shown: the answer the approval
                    // reports, no fault.
                    noteDroppedError("execution approval skill check");
                    return ApprovalRecording::skillChanged;
                }
            }
            try {
                const std::lock_guard held(*lock);
                coordinator->confirmExecutionApproval(scope);
            } catch (const std::exception&) {
                GuiWorker::logFailure("execution approval grant", std::current_exception());
                return ApprovalRecording::grantFailed;
            }
            return ApprovalRecording::recorded;
        },
        [this, approval, stage](ApprovalRecording recording) {
            approvalBeingRecorded_ = false;
            const bool stillWaiting =
                stage ? strategyRunID_ == approval.strategyRunID && strategyApprovalContinuation_.has_value()
                      : !isExecuting_ && approval.sessionID == conversations_.activeChatSessionId() &&
                            approval.selected == conversations_.activeModel();
            if (recording != ApprovalRecording::recorded) {
                if (stillWaiting && !pendingExecutionApproval_ && !isQuitting()) setPendingExecutionApproval(approval);
                notice(recording == ApprovalRecording::mismatch       ? approvalMismatchNotice
                       : recording == ApprovalRecording::skillChanged ? approvalSkillChangedNotice
                                                                      : grantFailedNotice);
                return;
            }
            if (!stillWaiting || isQuitting()) return;
            if (stage) {
                auto decision = std::move(*strategyApprovalContinuation_);
                strategyApprovalContinuation_.reset();
                decision.set_value(true);
                return;
            }
            (void)startPreparedExecution(approval.record, approval.requestText, approval.selected);
        });
    return true;
}

void StudioExecution::cancelPendingExecutionApproval() {
    if (!pendingExecutionApproval_) return;
    const auto approval = *pendingExecutionApproval_;
    if (approval.scope) cancelScope(*approval.scope);
    setPendingExecutionApproval(std::nullopt);
    if (approval.strategyRunID) {
        stopRun();
        refuseWaitingStage();
    }
    notice(approval.hasPriorStages ? stageCancelledNotice : approvalCancelledNotice);
    // A refused request goes back into an empty composer instead of being lost.
    if (!approval.strategyRunID && !approval.hasPriorStages && unicode::isBlank(conversations_.composerDraft()) &&
        !approval.record.prompt.empty()) {
        conversations_.setComposerDraft(approval.record.prompt);
    }
}

// --- one task -----------------------------------------------------------------------------------

bool StudioExecution::startPreparedExecution(const NativeStudioTaskRecord& record, const std::string& requestText,
                                             StudioModelRoute selected) {
    if (!coordinator_) return false;
    auto conversations = conversations_.candidate(record.id, record.prompt);
    NativeStudioRunStart start{record, {}};
    for (const auto& conversation : conversations.sessions) {
        if (conversation.id != conversations.selectedSessionID) continue;
        // The conversation with the run's task alone: the start record holds no other, and the
        // list save binds the task into the conversation as the saves before it leave it.
        start.conversation =
            NativeStudioConversation{conversation.id,        conversation.title,     conversation.modelRoute,
                                     conversation.createdAt, conversation.updatedAt, {record.id}};
    }
    // Busy from here: the run starts once its own record is in place, and the whole list is saved
    // after it, so a send never waits for the other saved tasks to be written, nor for a list
    // save under way (the start record has a lock of its own). The start record's folder is
    // flushed on this worker once the run is told to start, beside the run's attempt reservation
    // (whose flush the request waits for) rather than before it: the request waits for one
    // folder flush, and a crash after it leaves the reservation whatever became of the start.
    setExecuting(true);
    const auto session = conversations_.activeChatSessionId();
    const QPointer<QObject> guard(context_);
    auto landed = [this, record, requestText, selected, session,
                   target = start.conversation](const std::optional<std::string>& failed) {
        if (failed) {
            hooks_.issue(StudioSessionHistory::saveFailedIssue);
            setExecuting(false);
            if (isQuitting()) return;
            // Nothing ran: the prompt goes back into the conversation's empty composer,
            // beside the sentence that says why.
            notice(*failed);
            putBack(session, record.prompt);
            return;
        }
        if (isQuitting()) {
            setExecuting(false);
            return;
        }
        // The request goes out first: the run's worker starts before the list is shown and
        // handed to the save queue, and its answer lands in a later queued call.
        runTask(record, requestText, selected, target.id);
        // Held in memory at once, so that a run ending before the list save lands updates it.
        history_.holdUnsaved(record, target);
        // The list save is made, when it starts, to the list and conversations the saves
        // before it leave: the task goes into its conversation (or that comes back, when it
        // went meanwhile), whichever conversation is shown then stays shown.
        history_.persistPlanned(
            [this, record, target] {
                // The shown list holds the task (holdUnsaved) unless a save put another in
                // place meanwhile: shared as it is, or copied with the task first.
                auto records = history_.sharedSavedTasks();
                if (std::none_of(records->begin(), records->end(),
                                 [&](const auto& held) { return held.id == record.id; })) {
                    std::vector<NativeStudioTaskRecord> withTask;
                    withTask.reserve(records->size() + 1);
                    withTask.push_back(record);
                    withTask.insert(withTask.end(), records->begin(), records->end());
                    records = std::make_shared<const std::vector<NativeStudioTaskRecord>>(std::move(withTask));
                }
                NativeStudioConversationState state{conversations_.chatSessions(),
                                                    conversations_.activeChatSessionId()};
                auto owner = std::find_if(state.sessions.begin(), state.sessions.end(),
                                          [&](const auto& conversation) { return conversation.id == target.id; });
                if (owner == state.sessions.end()) {
                    auto added = target;
                    added.taskIds = {record.id};
                    state.sessions.push_back(std::move(added));
                } else {
                    if (std::find(owner->taskIds.begin(), owner->taskIds.end(), record.id) == owner->taskIds.end())
                        owner->taskIds.push_back(record.id);
                    owner->title = target.title;
                    owner->modelRoute = target.modelRoute;
                    owner->updatedAt = std::max(owner->updatedAt, target.updatedAt);
                }
                const bool shown = state.selectedSessionID &&
                                   std::any_of(state.sessions.begin(), state.sessions.end(),
                                               [&](const auto& c) { return c.id == *state.selectedSessionID; });
                if (!shown) state.selectedSessionID = target.id;
                return StudioSessionHistory::Plan{std::move(records), std::move(state)};
            },
            true, [this](bool) { hooks_.project(); });
        notice(selected == StudioModelRoute::localQwen ? localWaitingNotice : runningNotice);
    };
    GuiWorker::run(
        context_,
        [sessionStore = sessionStore_, start, guard, landed = std::move(landed)]() mutable {
            std::optional<std::string> failed;
            try {
                sessionStore->publishStart(start);
            } catch (const Error<NativeStudioSessionStoreError>& error) {
                // In place but not confirmed: as made (the next start or save finds it there).
                if (error.code() == NativeStudioSessionStoreError::writtenUnconfirmed) {
                    noteDroppedError("run start record confirmation");
                } else {
                    GuiWorker::logFailure("run start record", std::current_exception());
                    failed = std::string(error.what());
                }
            } catch (const std::exception&) {
                GuiWorker::logFailure("run start record", std::current_exception());
                failed = std::string(StudioSessionHistory::saveFailedIssue);
            }
            // The run is told to start; its folder is flushed here meanwhile.
            GuiWorker::post(guard, [landed = std::move(landed), failed]() mutable { landed(failed); });
            if (failed) return false;
            try {
                sessionStore->flushStarts();
            } catch (const std::exception&) {
                // In place, not confirmed: the list save that follows flushes the same folder.
                GuiWorker::logFailure("run start record flush", std::current_exception());
            }
            return true;
        },
        [](bool) {});
    return true;
}

void StudioExecution::runTask(const NativeStudioTaskRecord& record, const std::string& requestText,
                              StudioModelRoute selected, const std::optional<std::string>& session) {
    // A prompt that was not sent goes back to the composer of the conversation the task is in.
    executionTask_.emplace();
    const auto token = executionTask_->get_token();
    struct Finished {
        NativeStudioTaskRecord record;
        bool journalled = false;
    };
    // The result is journalled here, on the worker, before it is posted: a quit that ends the
    // event loop first loses nothing the next start cannot recover.
    auto recorded = std::make_shared<std::promise<void>>();
    runRecorded_ = recorded->get_future().share();
    GuiWorker::run(
        context_,
        [coordinator = coordinator_, sessionStore = sessionStore_, lock = coordinatorLock_, record, requestText,
         provider = std::string(Studio::rawValue(selected)), token, recorded] {
            const RunRecordedMark mark{recorded};
            NativeStudioTaskCompletion completion;
            {
                const std::lock_guard held(*lock);
                completion = coordinator->complete(record.id, requestText, provider, std::nullopt, nullptr, token);
            }
            Finished finished{finishedRecord(record, completion)};
            finished.journalled = journal(*sessionStore, finished.record);
            return finished;
        },
        [this, session](Finished finished) {
            const bool notSent =
                NativeStudioTaskCoordinator::wasRefusedAsBusy(finished.record.state, finished.record.response);
            auto prompt = finished.record.prompt;
            completeExecution(std::move(finished.record), finished.journalled,
                              [this, notSent, session, prompt = std::move(prompt)] {
                                  endRun();
                                  // Another step held the attempt record: the prompt waits in the
                                  // composer to be sent again, unless the person typed meanwhile.
                                  if (!notSent) return;
                                  notice(std::string(busyNotice));
                                  putBack(session, prompt);
                              });
        });
}

void StudioExecution::putBack(const std::optional<std::string>& conversation, const std::string& prompt) {
    if (prompt.empty()) return;
    conversations_.putBackDraft(conversation, prompt);
}

void StudioExecution::endRun() {
    setExecuting(false);
    executionTask_.reset();
    hooks_.refreshAvailability();
}

void StudioExecution::finishExecution(const NativeStudioTaskRecord& record, const NativeStudioTaskCompletion& result) {
    auto updated = finishedRecord(record, result);
    GuiWorker::run(
        context_, [sessionStore = sessionStore_, updated] { return journal(*sessionStore, updated); },
        [this, updated](bool journalled) { completeExecution(updated, journalled, {}); });
}

void StudioExecution::completeExecution(NativeStudioTaskRecord updated, bool journalled, std::function<void()> then) {
    if (updated.state == "termination_unconfirmed") hooks_.unconfirmed();
    // Shown at once in its conversation, whether or not its save lands soon: a busy lock delays
    // the save (it goes again until it lands), it never hides the answer.
    history_.showFinished(updated);
    hooks_.project();
    recordProcessingLatency(updated);
    notice(hooks_.stateLabel(updated.state));
    if (then) then();
    // The list shown holds the finished record in place of the running one (the saves that land
    // before this one keep it so): that list is saved, as the saves before it leave it.
    history_.persistPlanned([] { return StudioSessionHistory::Plan{}; }, false,
                            [this, journalled](bool saved) {
                                // Still shown; the journal brings it back at the next start unless it failed too.
                                if (!saved && !journalled) hooks_.issue(resultAndJournalLostIssue);
                                hooks_.project();
                            });
}

void StudioExecution::cancelExecution() {
    // A preparing approval has nothing to stop: its answer lands and is kept or dropped.
    if (!isExecuting_ || approvalBeingPrepared_) return;
    if (pendingExecutionApproval_ && pendingExecutionApproval_->strategyRunID) {
        cancelPendingExecutionApproval();
        return;
    }
    notice(conversations_.activeModel() == StudioModelRoute::localQwen ? localStopNotice : stopNotice);
    // The coordinator stops the provider and watches for its exit; the completion it returns
    // goes through finishExecution as usual.
    stopRun();
}

// --- strategy runs ------------------------------------------------------------------------------

void StudioExecution::startStrategyPreparation(const NativeStudioTaskRecord& record, StudioModelRoute selected,
                                               const NativeLeanIRMCIICommand& command,
                                               const std::optional<NativeSkillCatalog::Selection>& skillSelection,
                                               const std::filesystem::path& strategySkillURL) {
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
            GuiWorker::logFailure("strategy skill selection encoding", std::current_exception());
            run->skillSelection = nullptr;
        }
    }
    strategyRunID_ = run->runID;
    setExecuting(true);
    notice(strategyStartNotice);
    executionTask_.emplace();
    const auto token = executionTask_->get_token();

    const QPointer<QObject> guard(context_);
    auto* const self = this;
    const auto skillFile = skillSelection ? skillSelection->skillURL() : FileURL::encode(strategySkillURL);
    const auto provider = std::string(Studio::rawValue(selected));
    const bool local = selected == StudioModelRoute::localQwen;
    const auto coordinator = coordinator_;
    const auto lock = coordinatorLock_;
    const auto quitting = quitting_;
    using StageReply = std::function<void(std::optional<NativeStudioTaskCompletion>)>;
    using DoneReply = std::function<void(NativeStudioTaskCompletion)>;

    // A stage's text is wrapped here on the run's worker (the policy document is read again, the
    // coordinator may be busy), never on the GUI thread.
    NativeLeanIRMCIIWorkflow::PreparePrompt preparePrompt = [coordinator, lock, quitting](const std::string& prompt) {
        if (quitting->load()) fail(CancellationError::cancelled);
        return executionPrompt(coordinator, *lock, prompt);
    };
    NativeLeanIRMCIIWorkflow::Authorize authorize = [guard, self, run, token, local, coordinator, lock,
                                                     quitting](const std::string& stageID, const std::string& prompt,
                                                               const std::string&) {
        throwIfCancelled(token);
        if (local) return;
        if (!coordinator) fail(NativeInformationPolicyError::unavailable);
        // The stage's scope is prepared here on the run's worker (the settings and the search
        // path read, the approval kept); the GUI thread only shows it.
        const auto drop = [&coordinator, &lock](const NativeTaskExecutionApprovalScope& scope) {
            const std::lock_guard held(*lock);
            coordinator->cancelExecutionApprovalPreparation(scope);
        };
        NativeTaskExecutionApprovalScope scope;
        {
            const std::lock_guard held(*lock);
            scope = coordinator->prepareExecutionApproval(stageID, prompt, std::string(Studio::rawValue(run->route)),
                                                          std::nullopt);
        }
        if (!scope.matchesTextInput(prompt)) {
            drop(scope);
            fail(NativeInformationPolicyError::invalidPolicy);
        }
        std::shared_future<bool> decision;
        try {
            decision = onGuiThread<std::shared_future<bool>>(
                guard, self, quitting,
                std::function<std::shared_future<bool>(StudioExecution&)>(
                    [run, stageID, prompt, scope, token](StudioExecution& execution) {
                        return execution.openStageGate(*run, stageID, prompt, scope, token).share();
                    }));
        } catch (const Error<CancellationError>&) {
            // The window never showed the stage (the run went, or the app quits): nothing may
            // grant its scope.
            drop(scope);
            throw;
        }
        bool approved = false;
        {
            // Stopping the run while the stage waits withdraws the approval, which answers false.
            const std::stop_callback withdraw(token, [guard, self, runID = run->runID] {
                GuiWorker::post(guard, [self, runID] { self->strategyRunCancelled(runID); });
            });
            // At quit the waiting stage is refused; an answer the closed event loop never
            // delivers counts as refused.
            while (decision.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                if (quitting->load()) break;
            approved = decision.wait_for(std::chrono::seconds(0)) == std::future_status::ready && decision.get();
        }
        if (!approved) fail(CancellationError::cancelled);
        throwIfCancelled(token);
    };
    NativeLeanIRMCIIWorkflow::Complete complete = [guard, self, run, token, coordinator, lock,
                                                   quitting](const std::string& stageID, const std::string& prompt,
                                                             const std::string& stageProvider) {
        auto early = onGuiThread<std::optional<NativeStudioTaskCompletion>>(
            guard, self, quitting,
            std::function<void(StudioExecution&, StageReply)>(
                [run, stageID, stageProvider](StudioExecution& execution, StageReply reply) {
                    execution.beginStrategyStage(run, stageID, stageProvider, std::move(reply));
                }));
        if (early) return *early;
        NativeStudioTaskCompletion done;
        {
            const std::lock_guard held(*lock);
            done = coordinator->complete(stageID, prompt, stageProvider, std::nullopt, nullptr, token);
        }
        return onGuiThread<NativeStudioTaskCompletion>(
            guard, self, quitting,
            std::function<void(StudioExecution&, DoneReply)>(
                [run, stageID, stageProvider, done](StudioExecution& execution, DoneReply reply) {
                    execution.finishStrategyStage(run, stageID, stageProvider, done, std::move(reply));
                }));
    };

    // The run's end is worked out and journalled here, on the worker, before it is posted.
    auto recorded = std::make_shared<std::promise<void>>();
    runRecorded_ = recorded->get_future().share();
    GuiWorker::run(
        context_,
        [skillFile, skill = skillSelection, rootID = record.id, command, provider, preparePrompt, authorize, complete,
         token, run, sessionStore = sessionStore_, recorded] {
            const RunRecordedMark mark{recorded};
            NativeLeanIRMCIIWorkflow workflow(skillFile, skill);
            workflow.allowUnreceiptedFixture = false;
            StrategyEnd end;
            end.result = workflow.execute(rootID, command, provider, preparePrompt, authorize, complete, token);
            std::vector<nlohmann::json> stageResults;
            {
                const std::lock_guard held(run->mutex);
                end.rootSaved = run->rootSaved;
                stageResults = run->stageResults;
            }
            if (!end.rootSaved) return end;
            auto finished = end.result;
            try {
                auto object = nlohmann::json::parse(end.result.text, nullptr, false);
                if (object.is_discarded() || !object.is_object()) object = nlohmann::json::object();
                object["root_task_id"] = run->record.id;
                object["stage_results"] = stageResults;
                object["skill_selection"] = run->skillSelection;
                finished.text = PlatformJSON::compactSorted(object);
            } catch (const std::exception&) {
                GuiWorker::logFailure("strategy result encoding", std::current_exception());
                finished.text = end.result.text;
            }
            end.finished = finishedRecord(run->record, finished);
            end.journalled = journal(*sessionStore, *end.finished);
            return end;
        },
        [this, run](StrategyEnd end) { endStrategyRun(*run, std::move(end)); });
}

std::future<bool> StudioExecution::openStageGate(const StrategyRun& run, const std::string& stageID,
                                                 const std::string& prompt,
                                                 const NativeTaskExecutionApprovalScope& scope,
                                                 const CancellationToken& token) {
    if (token.stop_requested() || strategyRunID_ != run.runID || pendingExecutionApproval_ ||
        strategyApprovalContinuation_) {
        cancelScope(scope);
        fail(CancellationError::cancelled);
    }
    return awaitStrategyApproval(run, stageID, prompt, scope, token);
}

std::future<bool> StudioExecution::awaitStrategyApproval(const StrategyRun& run, const std::string& stageID,
                                                         const std::string& prompt,
                                                         const NativeTaskExecutionApprovalScope& scope,
                                                         const CancellationToken& token) {
    std::promise<bool> decision;
    auto answer = decision.get_future();
    if (token.stop_requested() || strategyRunID_ != run.runID) {
        cancelScope(scope);
        decision.set_value(false);
        return answer;
    }
    strategyApprovalContinuation_ = std::move(decision);
    const auto& saved = history_.savedTasks();
    StudioExecutionApproval approval;
    approval.id = Uuid::random().uppercaseString();
    approval.taskID = stageID;
    approval.prompt = prompt;
    approval.provider = std::string(Studio::rawValue(run.route));
    approval.scope = scope;
    approval.record = run.record;
    approval.requestText = prompt;
    approval.selected = run.route;
    approval.sessionID = conversations_.activeChatSessionId();
    approval.strategyRunID = run.runID;
    approval.hasPriorStages =
        std::any_of(saved.begin(), saved.end(), [&](const auto& record) { return record.id == run.record.id; });
    approval.skillSelection = run.skill;
    setPendingExecutionApproval(std::move(approval));
    hooks_.showStage();
    notice(stageApprovalNotice);
    return answer;
}

void StudioExecution::strategyRunCancelled(const std::string& runID) {
    if (strategyRunID_ != runID) return;
    if (pendingExecutionApproval_ && pendingExecutionApproval_->strategyRunID == runID)
        cancelPendingExecutionApproval();
    // A stage still waiting belongs to this run (one run at a time): it is refused as well.
    refuseWaitingStage();
}

void StudioExecution::beginStrategyStage(const std::shared_ptr<StrategyRun>& shared, const std::string& stageID,
                                         const std::string& provider,
                                         std::function<void(std::optional<NativeStudioTaskCompletion>)> reply) {
    const auto& run = *shared;
    const auto start = [this, shared, stageID, reply] {
        notice(stageRunningNotice);
        strategyChildOwners_[stageID] = shared->record.id;
        reply(std::nullopt);
    };
    const auto& savedTasks = history_.savedTasks();
    const bool saved = std::any_of(savedTasks.begin(), savedTasks.end(),
                                   [&](const auto& record) { return record.id == run.record.id; });
    if (saved) return start();
    auto records = savedTasks;
    records.insert(records.begin(), run.record);
    history_.persistTasks(records, conversations_.candidate(run.record.id, run.record.prompt), true,
                          [this, shared, stageID, provider, reply, start](bool kept) {
                              if (!kept) {
                                  NativeStudioTaskCompletion refused;
                                  refused.text = rootNotSavedText;
                                  refused.provider = provider;
                                  refused.state = "blocked";
                                  refused.taskID = stageID;
                                  return reply(refused);
                              }
                              {
                                  const std::lock_guard held(shared->mutex);
                                  shared->rootSaved = true;
                              }
                              hooks_.project();
                              start();
                          });
}

void StudioExecution::finishStrategyStage(const std::shared_ptr<StrategyRun>& shared, const std::string& stageID,
                                          const std::string& provider, const NativeStudioTaskCompletion& done,
                                          std::function<void(NativeStudioTaskCompletion)> reply) {
    auto& run = *shared;
    std::vector<nlohmann::json> stageResults;
    {
        const std::lock_guard held(run.mutex);
        run.stageResults.push_back(stageResult(done));
        stageResults = run.stageResults;
    }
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
        const auto progress = PlatformJSON::compactSorted(nlohmann::json{{"schema", progressSchema},
                                                                         {"root_task_id", run.record.id},
                                                                         {"skill_selection", run.skillSelection},
                                                                         {"stage_results", stageResults}});
        records = history_.savedTasks();
        for (auto& record : records) {
            if (record.id != run.record.id) continue;
            record.updatedAt = std::chrono::system_clock::now();
            record.response = progress;
        }
    } catch (const std::exception&) {
        GuiWorker::logFailure("strategy progress save", std::current_exception());
        return reply(blocked());
    }
    history_.persistTasks(records, std::nullopt, false, [this, done, reply, refused = blocked()](bool kept) {
        if (!kept) return reply(refused);
        hooks_.project();
        reply(done);
    });
}

void StudioExecution::endStrategyRun(const StrategyRun& run, StrategyEnd end) {
    const auto cleanUp = [this] {
        strategyRunID_.reset();
        setExecuting(false);
        executionTask_.reset();
        conversations_.setSelectedSkillBinding(std::nullopt);
        hooks_.refreshAvailability();
    };
    if (end.finished) {
        completeExecution(std::move(*end.finished), end.journalled, cleanUp);
        return;
    }
    (void)run;
    notice(hooks_.stateLabel(end.result.state) + "\n" + end.result.text);
    cleanUp();
}

} // namespace tavrix
