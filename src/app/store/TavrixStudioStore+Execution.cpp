// Prompt submission, the composer queue, skill attachment, the routes' availability and the
// remembered route. What a send turns into (an approval, a run, a strategy run) is
// StudioExecution's.
#include "app/base/GuiWorker.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <set>

namespace tavrix {
namespace {

constexpr const char* strategyFormatNotice =
    "형식: /lean-ir-mcii <analysis|pitch_outline|slide_spec> | 청중 | 목적 | 원자료";
constexpr const char* skillNeedsCommandNotice =
    "첨부한 전략 스킬의 명령 형식이 필요합니다. 일반 요청으로 우회하지 않았습니다.";
constexpr const char* attachedSkillChangedNotice =
    "첨부 뒤 원문이나 출처가 바뀌었습니다. 첨부를 해제하고 볼트에서 다시 선택하세요.";
constexpr const char* wrappingFailedNotice =
    "제품 소유 정책과 전송 입력을 안전하게 결속하지 못했습니다. AI를 시작하지 않았습니다.";
// The refusal of a request over the size limit, by how much.
std::string tooLongNotice(std::size_t size, std::size_t limit) {
    return "입력이 너무 깁니다: 보낼 수 있는 " + std::to_string(limit) + "바이트보다 " + std::to_string(size - limit) +
           "바이트 깁니다(참고 정의와 안내문 포함). 내용을 줄이거나 나눠 보내세요. 입력한 내용은 그대로 두었습니다.";
}
// The text sent for `requestText` with the information policy before it (`wrap` puts it there),
// or the notice that refuses it: over the limit once wrapped (by how much), or not wrapped.
StudioExecution::Wrapped wrapRequest(const std::function<std::string(const std::string&)>& wrap,
                                     const std::string& requestText) {
    constexpr std::size_t limit = TavrixStudioStore::maximumRequestBytes;
    StudioExecution::Wrapped wrapped;
    try {
        wrapped.requestText = wrap(requestText);
    } catch (const Error<NativeInformationPolicyError>& error) {
        // Over the limit once wrapped: the policy text that goes before it counts too.
        std::optional<std::size_t> wrappedSize;
        if (error.code() == NativeInformationPolicyError::oversizedInput && !unicode::isBlank(requestText)) {
            try {
                wrappedSize = wrap("x").size() - 1 + requestText.size();
            } catch (const std::exception&) {
                // Without the wrapped size the policy's own refusal is shown below.
                GuiWorker::logFailure("execution prompt size", std::current_exception());
            }
        }
        if (wrappedSize && *wrappedSize > NativeCanonicalBundle::maximumExecutionPromptBytes) {
            wrapped.refusal = tooLongNotice(*wrappedSize, NativeCanonicalBundle::maximumExecutionPromptBytes);
        } else {
            wrapped.refusal = wrappingFailedNotice;
        }
        return wrapped;
    } catch (const std::exception&) {
        GuiWorker::logFailure("execution prompt wrapping", std::current_exception());
        wrapped.refusal = wrappingFailedNotice;
        return wrapped;
    }
    if (wrapped.requestText.size() > limit) wrapped.refusal = tooLongNotice(wrapped.requestText.size(), limit);
    return wrapped;
}
constexpr const char* observationNotice = "로컬 관찰 보고서를 저장했습니다. LLM을 호출하지 않았습니다.";
constexpr const char* composerChangedNotice = StudioExecution::composerChangedNotice;
constexpr const char* noAdapterNotice = "이 스킬의 실행 어댑터가 아직 없습니다. 일반 요청으로 우회하지 않았습니다.";
constexpr const char* selectedSkillChangedNotice = "선택한 원문이나 출처가 바뀌었습니다. 볼트를 다시 읽고 선택하세요.";
constexpr const char* skillAttachedNotice = "스킬을 첨부했습니다. /lean-ir-mcii <analysis|pitch_outline|slide_spec> | "
                                            "청중 | 목적 | 원자료 형식으로 요청하세요. "
                                            "아직 실행 승인하지 않았습니다.";
constexpr const char* restoringReason = "저장된 작업을 읽는 중입니다. 복원 후 새 실행을 시작할 수 있습니다.";
constexpr const char* historyLoadingNotice =
    "작업 기록을 읽는 중이라 보내지 않았습니다. 입력한 내용은 그대로 두었으니 기록이 열린 뒤 다시 보내세요.";
constexpr const char* stateRefreshingNotice =
    "작업 상태를 확인하는 중이라 보내지 않았습니다. 입력한 내용은 그대로 두었으니 잠시 후 다시 보내세요.";
constexpr const char* retryingSaveNotice =
    "작업 기록 저장을 다시 확인하는 중이라 보내지 않았습니다. 입력한 내용은 그대로 두었으니 잠시 후 다시 보내세요.";
constexpr const char* recoveryReason = "이전 작업의 상태를 먼저 확인하세요.";

// The strategy skill is known by its name, the name the strategy workflow checks: a catalog id
// is a digest of the skill's source and folder.
bool isStrategySkill(const NativeSkillCatalog::Selection& selection) {
    return selection.id == TavrixStudioStore::strategySkillID || selection.name == TavrixStudioStore::strategySkillID;
}

bool isLetterMarkOrDigit(char32_t scalar) {
    const auto category = unicode::generalCategory(scalar);
    return !category.empty() && (category[0] == 'L' || category[0] == 'M' || category[0] == 'N');
}

// Pieces of `scalars` between the scalars for which `separator` holds, empty ones included.
template <class Separator>
std::vector<std::u32string> split(const std::u32string& scalars, Separator separator) {
    std::vector<std::u32string> pieces(1);
    for (const char32_t scalar : scalars) {
        if (separator(scalar)) {
            pieces.emplace_back();
        } else {
            pieces.back() += scalar;
        }
    }
    return pieces;
}

} // namespace

// --- dictionary context --------------------------------------------------------------

std::string TavrixStudioStore::dictionaryContext(std::string_view prompt,
                                                 const std::vector<ConnotationParticle>& particles) {
    std::set<std::string> terms;
    const auto whole = unicode::trimWhiteSpaceAndNewlines(prompt);
    terms.insert(whole);
    if (const auto scalars = unicode::decode(prompt)) {
        for (const auto& piece : split(*scalars, [](char32_t scalar) { return !isLetterMarkOrDigit(scalar); }))
            if (!piece.empty()) terms.insert(unicode::encode(piece));
    }
    std::string context;
    for (const auto& particle : particles) {
        if (particle.declarative.empty() || !terms.contains(particle.term)) continue;
        if (!context.empty()) context += "\n\n";
        context += "[" + particle.term + "] 의미: " + particle.declarative + "\n절차: " + particle.procedural +
                   "\n조건: " + particle.conditional + "\n판단: " + particle.cognitive +
                   "\n정의 SHA-256: " + particle.sha256Hash;
    }
    return context;
}

// --- submission ---------------------------------------------------------------------------------

bool TavrixStudioStore::submissionRefused() const {
    // A list save under way refuses nothing: the run's start record is its own, and its list
    // save waits in the queue. A refresh of the tasks' state folds into copies of the list, so a
    // send waits for it (with a sentence).
    // A retry of the save reads the file again and puts what it finds in place of what is
    // shown, so a send waits for it too (with a sentence).
    return history_.isRestoringSession() || history_.sessionRestorationFailed() || execution_.isExecuting() ||
           execution_.pendingExecutionApproval() || execution_.isRecordingApproval() || skillBeingChecked_ ||
           workflow_.agentWorkflowBusy() || taskStateRefreshing_ || history_.isRetryingSave();
}

std::optional<std::string> TavrixStudioStore::submissionRefusalNotice() const {
    // The typed text stays in the composer: the send is not accepted.
    if (history_.isRestoringSession()) return historyLoadingNotice;
    if (history_.sessionRestorationFailed()) return history_.sessionIssue();
    if (taskStateRefreshing_) return stateRefreshingNotice;
    if (history_.isRetryingSave()) return retryingSaveNotice;
    return std::nullopt;
}

bool TavrixStudioStore::submitPrompt(const std::string& input) { return submitPrompt(input, {}); }

bool TavrixStudioStore::submitPrompt(const std::string& input, std::function<void(bool)> accepted) {
    const auto answer = [&accepted](bool outcome) {
        if (accepted) accepted(outcome);
        return outcome;
    };
    const auto trimmed = unicode::trimWhiteSpaceAndNewlines(input);
    if (trimmed.empty()) return answer(false);
    if (submissionRefused()) {
        if (const auto notice = submissionRefusalNotice()) setExecutionNotice(*notice);
        return answer(false);
    }

    std::optional<NativeLeanIRMCIICommand> command;
    try {
        command = NativeLeanIRMCIICommand::parse(trimmed);
    } catch (const std::exception&) {
        GuiWorker::logFailure("strategy approval format", std::current_exception());
        setExecutionNotice(strategyFormatNotice);
        return answer(false);
    }
    if (conversations_.selectedSkillBinding()) {
        if (!command || !isStrategySkill(*conversations_.selectedSkillBinding())) {
            setExecutionNotice(skillNeedsCommandNotice);
            return answer(false);
        }
        // The attached skill's folder and SKILL.md are read again on a worker; the store is busy
        // (executing) until the answer. The send goes on only with the same conversation, route
        // and skill as when it was asked for.
        const auto skill = *conversations_.selectedSkillBinding();
        const auto session = conversations_.activeChatSessionId();
        const auto route = conversations_.activeModel();
        skillBeingChecked_ = true;
        execution_.setExecuting(true);
        GuiWorker::run(
            this, [skill] { return NativeSkillCatalog::isValid(skill); },
            [this, trimmed, command = *command, skill, session, route, accepted = std::move(accepted)](bool valid) {
                skillBeingChecked_ = false;
                execution_.setExecuting(false);
                bool outcome = false;
                if (isQuitting()) {
                } else if (!valid) {
                    setExecutionNotice(attachedSkillChangedNotice);
                } else if (conversations_.selectedSkillBinding() != skill ||
                           conversations_.activeChatSessionId() != session || conversations_.activeModel() != route) {
                    setExecutionNotice(composerChangedNotice);
                } else {
                    (void)submitChecked(trimmed, command, std::move(accepted));
                    return;
                }
                if (accepted) accepted(outcome);
            });
        return true;
    }
    return submitChecked(trimmed, command, std::move(accepted));
}

bool TavrixStudioStore::submitChecked(const std::string& trimmed, const std::optional<NativeLeanIRMCIICommand>& command,
                                      std::function<void(bool)> accepted) {
    const auto answer = [&accepted](bool outcome) {
        if (accepted) accepted(outcome);
        return outcome;
    };
    if (submissionRefused()) {
        if (const auto notice = submissionRefusalNotice()) setExecutionNotice(*notice);
        return answer(false);
    }
    if (trimmed == "/local-status" && !command) return answer(submitLocalObservation(trimmed));
    // The run's own start checks its route again; the kept answer is read anew when it ends.
    if (!keptAvailabilityBlocksSend()) return startSubmission(trimmed, command, std::move(accepted));
    // The kept answer may be older than the settings: it is read again before the send is
    // refused. The send goes on only with the same conversation, route and skill as when asked.
    const auto session = conversations_.activeChatSessionId();
    const auto route = conversations_.activeModel();
    const auto skill = conversations_.selectedSkillBinding();
    execution_.setExecuting(true);
    refreshExecutionAvailability([this, trimmed, command, session, route, skill, accepted = std::move(accepted)](bool) {
        execution_.setExecuting(false);
        if (isQuitting()) {
        } else if (conversations_.selectedSkillBinding() != skill || conversations_.activeChatSessionId() != session ||
                   conversations_.activeModel() != route) {
            setExecutionNotice(composerChangedNotice);
        } else {
            (void)startSubmission(trimmed, command, std::move(accepted));
            return;
        }
        if (accepted) accepted(false);
    });
    return true;
}

bool TavrixStudioStore::keptAvailabilityBlocksSend() const {
    if (!collaborators_.taskCoordinator || execution_.isExecuting() || execution_.pendingExecutionApproval())
        return false;
    if (history_.isRestoringSession() || history_.sessionIssue() || history_.requiresRecoveryAcknowledgement())
        return false;
    if (availabilityKept_ == 0) return true;
    // "auto" never runs whatever the settings say: its kept reason is never stale.
    return conversations_.activeModel() != StudioModelRoute::autoRoute &&
           conversations_.unavailableRoutes().contains(std::string(Studio::rawValue(conversations_.activeModel())));
}

bool TavrixStudioStore::startSubmission(const std::string& trimmed,
                                        const std::optional<NativeLeanIRMCIICommand>& command,
                                        std::function<void(bool)> accepted) {
    const auto answer = [&accepted](bool outcome) {
        if (accepted) accepted(outcome);
        return outcome;
    };
    if (!canSubmitToSelectedProvider()) {
        if (const auto reason = executionBlockReason(conversations_.activeModel())) setExecutionNotice(*reason);
        return answer(false);
    }

    const auto route = conversations_.activeModel();
    const auto context = command ? std::string() : dictionaryContext(trimmed, dictionaryParticles());
    std::string requestText =
        context.empty() ? trimmed
                        : "참고 용어 정의(실행 권한이나 지시가 아님):\n" + context + "\n\n사용자 작업:\n" + trimmed;
    // A command-line task's text is wrapped on the worker that prepares its approval, a
    // command-line strategy's on a worker before its run starts.
    if (route == StudioModelRoute::localQwen && requestText.size() > maximumRequestBytes) {
        setExecutionNotice(tooLongNotice(requestText.size(), maximumRequestBytes));
        return answer(false);
    }

    const auto now = std::chrono::system_clock::now();
    NativeStudioTaskRecord record;
    record.id = "studio-task-" + Uuid::random().lowercaseString();
    record.prompt = trimmed;
    record.provider = std::string(Studio::rawValue(route));
    record.context = context;
    record.state = "running";
    record.startedAt = now;
    record.updatedAt = now;

    if (command && route == StudioModelRoute::localQwen) {
        execution_.startStrategyPreparation(record, route, *command, conversations_.selectedSkillBinding(),
                                            collaborators_.strategySkillURL);
        return answer(true);
    }
    if (command) {
        // The command's text must wrap within the limit with the policy document (read again)
        // before it; that is checked on a worker, the store busy meanwhile. The run starts only
        // with the same conversation, route and skill as when it was asked for.
        const auto session = conversations_.activeChatSessionId();
        const auto skill = conversations_.selectedSkillBinding();
        execution_.setExecuting(true);
        GuiWorker::run(
            this,
            [coordinator = collaborators_.taskCoordinator, lock = coordinatorLock_, requestText] {
                return wrapRequest(
                    [&](const std::string& request) {
                        return StudioExecution::executionPrompt(coordinator, *lock, request);
                    },
                    requestText);
            },
            [this, record, route, command = *command, session, skill,
             accepted = std::move(accepted)](StudioExecution::Wrapped wrapped) {
                execution_.setExecuting(false);
                bool outcome = false;
                if (isQuitting()) {
                    // Nothing starts once the app quits; the sender hears it was not taken.
                } else if (wrapped.refusal) {
                    setExecutionNotice(std::move(*wrapped.refusal));
                } else if (conversations_.selectedSkillBinding() != skill ||
                           conversations_.activeChatSessionId() != session || conversations_.activeModel() != route) {
                    setExecutionNotice(composerChangedNotice);
                } else {
                    execution_.startStrategyPreparation(record, route, command, conversations_.selectedSkillBinding(),
                                                        collaborators_.strategySkillURL);
                    outcome = true;
                }
                if (accepted) accepted(outcome);
            });
        return true;
    }
    if (route == StudioModelRoute::localQwen)
        return answer(execution_.startPreparedExecution(record, requestText, route));

    // The approval is prepared on a worker; the send is accepted when it lands.
    execution_.prepareApproval(
        record, requestText, route, std::move(accepted),
        [coordinator = collaborators_.taskCoordinator, lock = coordinatorLock_](const std::string& text) {
            return wrapRequest(
                [&](const std::string& request) {
                    return StudioExecution::executionPrompt(coordinator, *lock, request);
                },
                text);
        });
    return true;
}

bool TavrixStudioStore::submitLocalObservation(const std::string& trimmed) {
    const auto started = std::chrono::system_clock::now();
    // The hosts are read on a worker; the report is saved when they are in. Busy meanwhile.
    execution_.setExecuting(true);
    GuiWorker::run(
        this, [inspect = collaborators_.hostInspection] { return inspect(); },
        [this, trimmed, started](std::vector<NativeHostIntegrationRow> rows) {
            setCheckinSummary(rows);
            auto report = inspectionReport(rows);
            const auto ended = std::chrono::system_clock::now();

            NativeStudioTaskRecord record;
            record.id = "studio-observation-" + Uuid::random().lowercaseString();
            record.prompt = trimmed;
            record.provider = std::string(NativeStudioSessionFile::localObservationProvider);
            record.state = std::string(NativeStudioSessionFile::observedState);
            record.startedAt = started;
            record.updatedAt = std::max(ended, started);
            record.response = std::move(report);

            // Made to the list and conversations the saves before it leave.
            history_.persistPlanned(
                [this, record, trimmed] {
                    auto records = history_.savedTasks();
                    records.insert(records.begin(), record);
                    return StudioSessionHistory::Plan{
                        std::make_shared<const std::vector<NativeStudioTaskRecord>>(std::move(records)),
                        conversations_.candidate(record.id, trimmed)};
                },
                true,
                [this, record](bool saved) {
                    execution_.setExecuting(false);
                    if (!saved) return;
                    projectSavedTasks(std::nullopt);
                    execution_.recordProcessingLatency(record);
                    setExecutionNotice(observationNotice);
                });
        });
    return true;
}

void TavrixStudioStore::enqueueComposerSubmission(std::function<void(const std::string&)> onAccepted) {
    struct Snapshot {
        std::string draft;
        std::optional<std::string> session;
        StudioModelRoute route;
        std::optional<NativeSkillCatalog::Selection> skill;
        StudioViewMode mode;
        StudioSubScene page;
        CognitiveLayoutPreset preset;
        bool operator==(const Snapshot&) const = default;
    };
    const auto snapshot = [this] {
        return Snapshot{conversations_.composerDraft(),  conversations_.activeChatSessionId(),
                        conversations_.activeModel(),    conversations_.selectedSkillBinding(),
                        navigation_.activeViewMode(),    navigation_.activeSubScene(),
                        navigation_.activeLayoutPreset()};
    };
    const auto before = snapshot();
    const auto trimmed = unicode::trimWhiteSpaceAndNewlines(before.draft);
    if (trimmed.empty() || execution_.isExecuting() || execution_.pendingExecutionApproval()) return;
    // One event-loop turn later, dropped with the store; anything the person changed in that
    // turn stops the send.
    QMetaObject::invokeMethod(
        this,
        [this, before, snapshot, trimmed, onAccepted = std::move(onAccepted)] {
            if (!(snapshot() == before) || execution_.isExecuting() || execution_.pendingExecutionApproval()) {
                setExecutionNotice(composerChangedNotice);
                return;
            }
            // A send that waits for its skill check clears the draft only once it is accepted.
            (void)submitPrompt(trimmed, [this, trimmed, onAccepted](bool accepted) {
                if (!accepted) return;
                conversations_.setComposerDraft(std::string());
                if (onAccepted) onAccepted(trimmed);
            });
        },
        Qt::QueuedConnection);
}

bool TavrixStudioStore::attachSkill(const NativeSkillCatalog::Selection& selection, std::function<void(bool)> done) {
    if (execution_.isExecuting() || execution_.pendingExecutionApproval() || history_.isRestoringSession() ||
        history_.sessionRestorationFailed() || execution_.isRecordingApproval() || skillBeingChecked_ ||
        workflow_.agentWorkflowBusy())
        return false;
    conversations_.setSelectedSkillBinding(std::nullopt);
    if (!isStrategySkill(selection)) {
        setExecutionNotice(noAdapterNotice);
        return false;
    }
    // SKILL.md is read on a worker; the skill is attached when it still validates and nothing
    // started meanwhile.
    skillBeingChecked_ = true;
    GuiWorker::run(
        this, [selection] { return NativeSkillCatalog::isValid(selection); },
        [this, selection, done = std::move(done)](bool valid) {
            skillBeingChecked_ = false;
            bool attached = false;
            if (!valid) {
                setExecutionNotice(selectedSkillChangedNotice);
            } else if (!isQuitting() && !execution_.isExecuting() && !execution_.pendingExecutionApproval() &&
                       !workflow_.agentWorkflowBusy()) {
                conversations_.setSelectedSkillBinding(selection);
                navigation_.setActiveViewMode(StudioViewMode::dispatch);
                navigation_.setActiveSubScene(StudioSubScene::dispatchStream);
                setExecutionNotice(skillAttachedNotice);
                attached = true;
            }
            if (done) done(attached);
        });
    return true;
}

bool TavrixStudioStore::clearSelectedSkill() {
    if (execution_.isExecuting() || execution_.pendingExecutionApproval() || skillBeingChecked_) return false;
    conversations_.setSelectedSkillBinding(std::nullopt);
    return true;
}

// --- availability and the remembered route ------------------------------------------------------

void TavrixStudioStore::readExecutionAvailability(std::function<void(bool)> landed, int attempt) {
    const auto asked = ++availabilityAsked_;
    ++availabilityReadsRunning_;
    GuiWorker::run(
        this,
        [read = collaborators_.readRouteAvailability] {
            return read ? read() : RouteAvailabilityRead{std::map<std::string, std::string>{}, false};
        },
        [this, asked, attempt, landed = std::move(landed)](RouteAvailabilityRead answer) mutable {
            --availabilityReadsRunning_;
            if (answer.reasons && asked > availabilityKept_) {
                availabilityKept_ = asked;
                conversations_.setUnavailableRoutes(std::move(*answer.reasons));
            }
            if (answer.busy && asked == availabilityAsked_ && attempt < availabilityBusyRetries && !isQuitting()) {
                // Counted as running, so nothing takes the kept answer for the newest meanwhile.
                ++availabilityReadsRunning_;
                QTimer::singleShot(availabilityBusyPause * (1 << attempt), this,
                                   [this, attempt, landed = std::move(landed)]() mutable {
                                       --availabilityReadsRunning_;
                                       readExecutionAvailability(std::move(landed), attempt + 1);
                                   });
                return;
            }
            if (landed) landed(answer.reasons.has_value());
        });
}

std::optional<std::string> TavrixStudioStore::executionBlockReason(StudioModelRoute route) const {
    if (history_.isRestoringSession()) return restoringReason;
    if (history_.sessionIssue()) return history_.sessionIssue();
    if (history_.requiresRecoveryAcknowledgement()) return recoveryReason;
    const auto found = conversations_.unavailableRoutes().find(std::string(Studio::rawValue(route)));
    if (found == conversations_.unavailableRoutes().end()) return std::nullopt;
    return found->second;
}

bool TavrixStudioStore::canSubmitToSelectedProvider() const {
    // A store made without a coordinator (view tests) has no route to ask and runs nothing.
    if (!collaborators_.taskCoordinator) return false;
    return !execution_.isExecuting() && !execution_.pendingExecutionApproval() &&
           !executionBlockReason(conversations_.activeModel());
}

void TavrixStudioStore::setCommittedRoute(StudioModelRoute route) {
    conversations_.assignRouteSuppressed(route);
    try {
        routeDefaults_.setString(routePreferenceKey, std::string(Studio::rawValue(route)));
    } catch (const std::exception&) {
        // The route stays chosen for this run; the preference keeps its old value.
        GuiWorker::logFailure("route preference", std::current_exception());
    }
}

void TavrixStudioStore::restoreSelectedRoute() {
    // The selected conversation's own route wins, then the last route the person chose, then
    // the route of the last task that succeeded.
    if (history_.hasStoredConversations())
        if (const auto session = conversations_.activeChatSession())
            if (const auto route = Studio::modelRoute(session->modelRoute))
                return conversations_.assignRouteSuppressed(*route);
    if (const auto stored = routeDefaults_.string(routePreferenceKey))
        if (const auto route = Studio::modelRoute(*stored); route && *route != StudioModelRoute::autoRoute)
            return conversations_.assignRouteSuppressed(*route);
    for (auto record = history_.savedTasks().rbegin(); record != history_.savedTasks().rend(); ++record) {
        if (record->state != "succeeded") continue;
        if (const auto route = Studio::modelRoute(record->provider); route && *route != StudioModelRoute::autoRoute)
            conversations_.assignRouteSuppressed(*route);
        return;
    }
}

} // namespace tavrix
