// Prompt submission, the composer queue, skill attachment, the execution approval gate and the
// run of one task. A run's coordinator call happens on the worker pool under the coordinator
// lock with a stop token that cancelExecution trips; its completion comes back in one queued
// call that is dropped when the store is gone. The GUI thread never waits for a run.
#include "app/kit/GuiWorker.hpp"
#include "app/shell/TavrixUserDefaults.hpp"
#include "app/studio/store/StudioFinishedRecord.hpp"
#include "app/studio/store/TavrixStudioStore.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <QMetaObject>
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
    // Needs size to be greater than limit, as the subtraction is unsigned and would wrap round;
    // both callers test that first. With a size of 1,200 and a limit of 1,000 it reports 200 bytes
    // too many.
    return "입력이 너무 깁니다: 보낼 수 있는 " + std::to_string(limit) + "바이트보다 " + std::to_string(size - limit) +
           "바이트 깁니다(참고 정의와 안내문 포함). 내용을 줄이거나 나눠 보내세요. 입력한 내용은 그대로 두었습니다.";
}
constexpr const char* scopeFailedNotice = "실행 승인 범위를 만들지 못했습니다. AI를 시작하지 않았습니다.";
constexpr const char* awaitingApprovalNotice =
    "실행 범위를 확인한 뒤 승인하세요. 아직 요청을 저장하거나 AI를 시작하지 않았습니다.";
constexpr const char* observationNotice = "로컬 관찰 보고서를 저장했습니다. LLM을 호출하지 않았습니다.";
constexpr const char* composerChangedNotice =
    "입력이나 대화 상태가 바뀌어 전송하지 않았습니다. 현재 내용을 확인하세요.";
constexpr const char* noAdapterNotice = "이 스킬의 실행 어댑터가 아직 없습니다. 일반 요청으로 우회하지 않았습니다.";
constexpr const char* selectedSkillChangedNotice = "선택한 원문이나 출처가 바뀌었습니다. 볼트를 다시 읽고 선택하세요.";
constexpr const char* skillAttachedNotice = "스킬을 첨부했습니다. /lean-ir-mcii <analysis|pitch_outline|slide_spec> | "
                                            "청중 | 목적 | 원자료 형식으로 요청하세요. "
                                            "아직 실행 승인하지 않았습니다.";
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
constexpr const char* restoringReason = "저장된 작업을 읽는 중입니다. 복원 후 새 실행을 시작할 수 있습니다.";
constexpr const char* recoveryReason = "이전 작업의 상태를 먼저 확인하세요.";
// What a store without a coordinator says of every route: nothing can run.
constexpr const char* untitled = "새 대화 세션";
// Bounds the bytes of a title besides its count of characters, since one visible character can
// carry a long run of combining marks.
constexpr std::size_t maximumTitleBytes = 1'024;

// The strategy skill is known by its name, the name the strategy workflow checks: a catalog id
// is a digest of the skill's source and folder.
bool isStrategySkill(const NativeSkillCatalog::Selection& selection) {
    return selection.id == TavrixStudioStore::strategySkillID || selection.name == TavrixStudioStore::strategySkillID;
}

// Marks count as part of a word, so a letter followed by a combining mark is not cut in two. A
// scalar without a category separates words.
bool isLetterMarkOrDigit(char32_t scalar) {
    const auto category = unicode::generalCategory(scalar);
    return !category.empty() && (category[0] == 'L' || category[0] == 'M' || category[0] == 'N');
}

// Pieces of `scalars` between the scalars for which `separator` holds, empty ones included.
template <class Separator>
std::vector<std::u32string> split(const std::u32string& scalars, Separator separator) {
    // Starts with one piece, so the result is never empty: empty input gives one empty piece, and
    // "a,,b" split at commas gives "a", an empty piece and "b".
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

// --- plain published fields ---------------------------------------------------------------------

void TavrixStudioStore::setSelectedSkillBinding(std::optional<NativeSkillCatalog::Selection> selection) {
    // This setter and those below store the value first and emit afterwards, so a slot that reads
    // the property gets the new one.
    selectedSkillBinding_ = std::move(selection);
    emit selectedSkillBindingChanged();
}
void TavrixStudioStore::setPromptDraft(std::string draft) {
    promptDraft_ = std::move(draft);
    emit promptDraftChanged();
}
void TavrixStudioStore::setComposerWhat(std::string text) {
    composerWhat_ = std::move(text);
    emit composerWhatChanged();
}
void TavrixStudioStore::setComposerHow(std::string text) {
    composerHow_ = std::move(text);
    emit composerHowChanged();
}
void TavrixStudioStore::setComposerWhy(std::string text) {
    composerWhy_ = std::move(text);
    emit composerWhyChanged();
}
void TavrixStudioStore::recordProcessingLatency(const NativeStudioTaskRecord& finished) {
    // The difference is in seconds as a double, so 2.5 seconds becomes 2500 ms. The system clock
    // can be set back during a run; the negative span this gives is raised to 0 in the next line.
    const auto elapsed = std::chrono::duration<double>(finished.updatedAt - finished.startedAt).count();
    setLastProcessingLatencyMs(std::max(0.0, elapsed * 1000));
}
void TavrixStudioStore::setLastProcessingLatencyMs(double milliseconds) {
    lastProcessingLatencyMs_ = milliseconds;
    emit lastProcessingLatencyMsChanged();
}

// Waits for the coordinator lock, which runTask holds for the whole coordinator call of a run.
// submitChecked gets here only after checking that nothing is executing.
std::string TavrixStudioStore::executionPrompt(const std::string& text) const {
    const auto& coordinator = collaborators_.taskCoordinator;
    if (!coordinator) fail(NativeInformationPolicyError::unavailable);
    const std::lock_guard held(*coordinatorLock_);
    return coordinator->executionPrompt(text);
}

void TavrixStudioStore::cancelScope(const NativeTaskExecutionApprovalScope& scope) {
    if (collaborators_.cancelExecutionApprovalPreparation) collaborators_.cancelExecutionApprovalPreparation(scope);
}

// --- titles and dictionary context --------------------------------------------------------------

std::string TavrixStudioStore::promptTitle(std::string_view text, std::size_t limit) {
    // Text that cannot be decoded gets the default title, as does text with nothing visible left
    // in it.
    const auto scalars = unicode::decode(text);
    if (!scalars) return untitled;
    std::u32string joined;
    bool first = true;
    // A control or format scalar becomes a space, line breaks and tabs included, so that words on
    // both sides of it do not run together.
    for (const auto& piece : split(*scalars, [](char32_t scalar) { return unicode::isControlOrFormat(scalar); })) {
        if (!first) joined += U' ';
        joined += piece;
        first = false;
    }
    std::u32string collapsed;
    // Drops the empty pieces, which removes white space at both ends and reduces runs of it to one
    // space. A line break, "a", two tabs and "b" end up as "a b".
    for (const auto& piece : split(joined, [](char32_t scalar) { return unicode::isWhiteSpaceOrNewline(scalar); })) {
        if (piece.empty()) continue;
        if (!collapsed.empty()) collapsed += U' ';
        collapsed += piece;
    }
    // Composed before it is measured, so that a letter stored as base and mark takes its shorter
    // form within the byte bound. If composing fails, the text is used as it is.
    const auto composed = unicode::nfc(unicode::encode(collapsed)).value_or(unicode::encode(collapsed));
    // Whole characters only: the longest prefix of at most `limit` characters within the byte bound.
    std::string title;
    // Grows the title by one character per pass. A prefix no longer than the title means that the
    // text has ended. For "abcd" and a limit of 3 the passes give "a", "ab" and "abc". If the
    // first character alone is over the byte bound, the title stays empty and the default is
    // returned.
    for (std::size_t count = 1; count <= limit; ++count) {
        auto prefix = unicode::graphemePrefix(composed, count);
        if (prefix.size() > maximumTitleBytes || prefix.size() == title.size()) break;
        title = std::move(prefix);
    }
    return title.empty() ? untitled : title;
}

std::string TavrixStudioStore::dictionaryContext(std::string_view prompt,
                                                 const std::vector<ConnotationParticle>& particles) {
    // Terms are compared exactly, with no folding of case. The prompt "market share?" yields
    // "market share?", "market" and "share", so an entry for "share" is found while one for
    // "market share" is not.
    std::set<std::string> terms;
    const auto whole = unicode::trimWhiteSpaceAndNewlines(prompt);
    terms.insert(whole);
    // A prompt that cannot be decoded is still looked up as a whole, but not word by word.
    if (const auto scalars = unicode::decode(prompt)) {
        for (const auto& piece : split(*scalars, [](char32_t scalar) { return !isLetterMarkOrDigit(scalar); }))
            if (!piece.empty()) terms.insert(unicode::encode(piece));
    }
    std::string context;
    // Walks the dictionary, not the prompt, so the definitions come in dictionary order and a word
    // used twice adds its entry once. Entries without a declarative text are left out.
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
    // approvalBeingRecorded_ and skillBeingChecked_ cover the spans in which a worker holds the
    // decision. After an approval, for instance, the pending approval is already cleared while
    // execution has not yet begun.
    return isRestoringSession() || sessionRestorationFailed() || isExecuting_ || pendingExecutionApproval_ ||
           approvalBeingRecorded_ || skillBeingChecked_ || agentWorkflowBusy() || isSavingSession();
}

bool TavrixStudioStore::submitPrompt(const std::string& input) { return submitPrompt(input, {}); }

bool TavrixStudioStore::submitPrompt(const std::string& input, std::function<void(bool)> accepted) {
    // Holds accepted by reference. That is enough for the synchronous exits; the path through the
    // worker moves accepted into its handler and does not use this helper afterwards.
    const auto answer = [&accepted](bool outcome) {
        if (accepted) accepted(outcome);
        return outcome;
    };
    const auto trimmed = unicode::trimWhiteSpaceAndNewlines(input);
    if (trimmed.empty() || submissionRefused()) return answer(false);

    std::optional<NativeLeanIRMCIICommand> command;
    try {
        // Text that is no command leaves command empty, while a malformed command throws. The
        // latter is refused here with the expected format, so it does not go out as an ordinary
        // request.
        command = NativeLeanIRMCIICommand::parse(trimmed);
    } catch (const std::exception&) {
        GuiWorker::logFailure("strategy approval format", std::current_exception());
        setExecutionNotice(strategyFormatNotice);
        return answer(false);
    }
    if (selectedSkillBinding_) {
        // With a skill attached, an ordinary request is refused instead of being sent without the
        // skill.
        if (!command || !isStrategySkill(*selectedSkillBinding_)) {
            setExecutionNotice(skillNeedsCommandNotice);
            return answer(false);
        }
        // The attached skill's folder and SKILL.md are read again on a worker; the store is busy
        // (executing) until the answer. The send goes on only with the same conversation, route
        // and skill as when it was asked for.
        const auto skill = *selectedSkillBinding_;
        // Copies to compare with when the check lands, since the person can switch conversation or
        // route in the meantime.
        const auto session = activeChatSessionId_;
        const auto route = activeModel_;
        skillBeingChecked_ = true;
        setExecuting(true);
        GuiWorker::run(
            this, [skill] { return NativeSkillCatalog::isValid(skill); },
            [this, trimmed, command = *command, skill, session, route, accepted = std::move(accepted)](bool valid) {
                // Both flags have to fall before submitChecked runs, because it asks
                // submissionRefused again and would otherwise refuse on account of this very
                // check.
                skillBeingChecked_ = false;
                setExecuting(false);
                bool outcome = false;
                // While quitting, nothing is sent and no notice is set, but accepted is still
                // called with false.
                if (isQuitting()) {
                } else if (!valid) {
                    setExecutionNotice(attachedSkillChangedNotice);
                } else if (selectedSkillBinding_ != skill || activeChatSessionId_ != session || activeModel_ != route) {
                    setExecutionNotice(composerChangedNotice);
                } else {
                    outcome = submitChecked(trimmed, command);
                }
                if (accepted) accepted(outcome);
            });
        // Here true means only that the check has begun. The final answer goes to accepted.
        return true;
    }
    return answer(submitChecked(trimmed, command));
}

// Makes the record and passes it on along one of four ways: local observation, strategy
// preparation, direct local run or approval. It tests for a refusal itself because it can be
// called from a handler long after submitPrompt made its own test.
bool TavrixStudioStore::submitChecked(const std::string& trimmed,
                                      const std::optional<NativeLeanIRMCIICommand>& command) {
    if (submissionRefused()) return false;
    // Handled before the availability check, so the local report can be had even when the selected
    // route is blocked.
    if (trimmed == "/local-status" && !command) return submitLocalObservation(trimmed);

    // canSubmitToSelectedProvider reads the stored map of unavailable routes, so that map is
    // renewed first.
    refreshExecutionAvailability();
    if (!canSubmitToSelectedProvider()) {
        // There may be no reason to show: without a coordinator the submission is refused while
        // executionBlockReason can be empty.
        if (const auto reason = executionBlockReason(activeModel_)) setExecutionNotice(*reason);
        return false;
    }

    const auto route = activeModel_;
    // A strategy command gets no dictionary definitions. For other requests they go in front of
    // the text that is sent, while record.prompt keeps just what was typed and record.context the
    // definitions.
    const auto context = command ? std::string() : dictionaryContext(trimmed, dictionaryParticles());
    std::string requestText =
        context.empty() ? trimmed
                        : "참고 용어 정의(실행 권한이나 지시가 아님):\n" + context + "\n\n사용자 작업:\n" + trimmed;
    if (route != StudioModelRoute::localQwen) {
        try {
            requestText = executionPrompt(requestText);
        } catch (const Error<NativeInformationPolicyError>& error) {
            // Over the limit once wrapped: the policy text that goes before it counts too.
            std::optional<std::size_t> wrappedSize;
            if (error.code() == NativeInformationPolicyError::oversizedInput && !unicode::isBlank(requestText)) {
                try {
                    // Wrapping a one-byte text shows how many bytes the policy text adds. If "x"
                    // comes back as 5,001 bytes, the addition is 5,000, and a request of 3,000
                    // bytes counts as 8,000.
                    wrappedSize = executionPrompt("x").size() - 1 + requestText.size();
                } catch (const std::exception&) {
                    // Without the wrapped size the policy's own refusal is shown below.
                    GuiWorker::logFailure("execution prompt size", std::current_exception());
                }
            }
            // The exact excess is named only when the computed size really is over the limit;
            // otherwise the general refusal is shown.
            if (wrappedSize && *wrappedSize > NativeCanonicalBundle::maximumExecutionPromptBytes) {
                setExecutionNotice(tooLongNotice(*wrappedSize, NativeCanonicalBundle::maximumExecutionPromptBytes));
            } else {
                setExecutionNotice(wrappingFailedNotice);
            }
            return false;
        } catch (const std::exception&) {
            GuiWorker::logFailure("execution prompt wrapping", std::current_exception());
            setExecutionNotice(wrappingFailedNotice);
            return false;
        }
    }
    // Measured after wrapping, so definitions and policy text count too. The local route skipped
    // the wrapping but is held to this bound as well.
    if (requestText.size() > maximumRequestBytes) {
        setExecutionNotice(tooLongNotice(requestText.size(), maximumRequestBytes));
        return false;
    }

    const auto now = std::chrono::system_clock::now();
    NativeStudioTaskRecord record;
    record.id = "studio-task-" + Uuid::random().lowercaseString();
    record.prompt = trimmed;
    record.provider = std::string(Studio::rawValue(route));
    record.context = context;
    // The record is "running" from the start, though nothing is stored until
    // startPreparedExecution saves it. If the program ends after that save, the next restoration
    // turns the state into "interrupted".
    record.state = "running";
    record.startedAt = now;
    record.updatedAt = now;

    if (command) {
        startStrategyPreparation(record, route, *command, selectedSkillBinding_);
        return true;
    }
    // The local route starts without an approval step; the other routes have to pass through the
    // approval built below.
    if (route == StudioModelRoute::localQwen) return startPreparedExecution(record, requestText, route);

    NativeTaskExecutionApprovalScope scope;
    try {
        // The coordinator is not null here, since canSubmitToSelectedProvider has already refused
        // a store without one. The scope is made from this record's id, the final text and the
        // provider, so any later change to the text needs a new scope.
        const std::lock_guard held(*coordinatorLock_);
        scope = collaborators_.taskCoordinator->prepareExecutionApproval(record.id, requestText, record.provider,
                                                                         std::nullopt);
    } catch (const std::exception&) {
        GuiWorker::logFailure("execution scope", std::current_exception());
        setExecutionNotice(scopeFailedNotice);
        return false;
    }
    StudioExecutionApproval approval;
    approval.id = Uuid::random().uppercaseString();
    approval.taskID = record.id;
    approval.prompt = requestText;
    approval.provider = record.provider;
    approval.scope = std::move(scope);
    approval.record = record;
    approval.requestText = requestText;
    approval.selected = route;
    // Conversation and route are stored with the approval so that approvePendingExecutionApproval
    // can refuse it once either has changed.
    approval.sessionID = activeChatSessionId_;
    setPendingExecutionApproval(std::move(approval));
    // Sent from the stream, as nearly always, it stays where it is: every screen restyles itself
    // on each announcement.
    if (navigation_.activeViewMode() != StudioViewMode::dispatch) setActiveViewMode(StudioViewMode::dispatch);
    if (navigation_.activeSubScene() != StudioSubScene::dispatchStream)
        setActiveSubScene(StudioSubScene::dispatchStream);
    setExecutionNotice(awaitingApprovalNotice);
    return true;
}

// Reads the hosts, builds a finished record from them and saves it without calling the
// coordinator. The returned true says that the inspection has begun, not that the report is saved.
bool TavrixStudioStore::submitLocalObservation(const std::string& trimmed) {
    const auto started = std::chrono::system_clock::now();
    // The hosts are read on a worker; the report is saved when they are in. Busy meanwhile.
    setExecuting(true);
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
            // Keeps the end from lying before the start when the system clock was set back during
            // the inspection.
            record.updatedAt = std::max(ended, started);
            record.response = std::move(report);

            // Built when the rows arrive, not when the command was given, so it starts from the
            // conversations and tasks as they are now.
            const auto conversations = conversationCandidate(record.id, trimmed);
            auto records = savedTasks();
            records.insert(records.begin(), record);
            persistTasks(records, conversations, true, [this, record](bool saved) {
                // Busy ends whether or not the save succeeded; the report is projected only after
                // a successful one.
                setExecuting(false);
                if (!saved) return;
                projectSavedTasks(std::nullopt);
                recordProcessingLatency(record);
                setExecutionNotice(observationNotice);
            });
        });
    return true;
}

// Sends the draft in a later turn of the event loop, and only if nothing that the snapshot holds
// has changed by then. An empty draft, a running task or a waiting approval ends the call without
// a notice.
void TavrixStudioStore::enqueueComposerSubmission(std::function<void(const std::string&)> onAccepted) {
    struct Snapshot {
        std::string draft;
        std::optional<std::string> session;
        StudioModelRoute route;
        std::optional<NativeSkillCatalog::Selection> skill;
        StudioViewMode mode;
        StudioSubScene page;
        CognitiveLayoutPreset preset;
        // The defaulted comparison covers all fields, so a field added to Snapshot takes part in
        // the check without further work.
        bool operator==(const Snapshot&) const = default;
    };
    const auto snapshot = [this] {
        return Snapshot{composerDraft_,
                        activeChatSessionId_,
                        activeModel_,
                        selectedSkillBinding_,
                        navigation_.activeViewMode(),
                        navigation_.activeSubScene(),
                        navigation_.activeLayoutPreset()};
    };
    const auto before = snapshot();
    const auto trimmed = unicode::trimWhiteSpaceAndNewlines(before.draft);
    if (trimmed.empty() || isExecuting_ || pendingExecutionApproval_) return;
    // One event-loop turn later, dropped with the store; anything the person changed in that
    // turn stops the send.
    QMetaObject::invokeMethod(
        this,
        [this, before, snapshot, trimmed, onAccepted = std::move(onAccepted)] {
            // Execution and approval are tested again because they are not in the snapshot and can
            // begin during the turn in between.
            if (!(snapshot() == before) || isExecuting_ || pendingExecutionApproval_) {
                setExecutionNotice(composerChangedNotice);
                return;
            }
            // A send that waits for its skill check clears the draft only once it is accepted.
            (void)submitPrompt(trimmed, [this, trimmed, onAccepted](bool accepted) {
                // A refused send leaves the draft in the composer. onAccepted gets the trimmed
                // text, as the draft has been cleared by then.
                if (!accepted) return;
                setComposerDraft(std::string());
                if (onAccepted) onAccepted(trimmed);
            });
        },
        Qt::QueuedConnection);
}

// Returns true when the check has begun; whether the skill was attached is told to done. When it
// returns false, done is not called.
bool TavrixStudioStore::attachSkill(const NativeSkillCatalog::Selection& selection, std::function<void(bool)> done) {
    if (isExecuting_ || pendingExecutionApproval_ || isRestoringSession() || sessionRestorationFailed() ||
        approvalBeingRecorded_ || skillBeingChecked_ || agentWorkflowBusy())
        return false;
    // The old binding goes first, so a refusal or a failed check leaves no skill attached instead
    // of the previous one.
    setSelectedSkillBinding(std::nullopt);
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
                // Only a skill that no longer validates gets this notice. When something else
                // started during the check, which does not mark the store as executing, the skill
                // stays unattached and done gets false.
                setExecutionNotice(selectedSkillChangedNotice);
            } else if (!isQuitting() && !isExecuting_ && !pendingExecutionApproval_ && !agentWorkflowBusy()) {
                setSelectedSkillBinding(selection);
                setActiveViewMode(StudioViewMode::dispatch);
                setActiveSubScene(StudioSubScene::dispatchStream);
                setExecutionNotice(skillAttachedNotice);
                attached = true;
            }
            if (done) done(attached);
        });
    return true;
}

// Refused while a check runs, because the handler in submitPrompt compares the binding with the
// one that it sent to be checked.
bool TavrixStudioStore::clearSelectedSkill() {
    if (isExecuting_ || pendingExecutionApproval_ || skillBeingChecked_) return false;
    setSelectedSkillBinding(std::nullopt);
    return true;
}

// --- approval gate ------------------------------------------------------------------------------

bool TavrixStudioStore::approvePendingExecutionApproval(const std::string& approvalID) {
    // The id ties the answer to the approval that was shown, so a late click on an earlier sheet
    // does not approve a newer request.
    if (!pendingExecutionApproval_ || pendingExecutionApproval_->id != approvalID) return false;
    // A copy, because the pending approval is cleared before the worker starts and the handler
    // still needs its contents.
    const auto approval = *pendingExecutionApproval_;
    if (approval.sessionID != activeChatSessionId_ || approval.selected != activeModel_) return false;
    // There are two kinds. A stage approval belongs to a strategy run that is executing and waits
    // for an answer; a plain approval starts a run of its own and so needs an idle store.
    const bool stage = approval.strategyRunID.has_value();
    if (stage) {
        if (!isExecuting_ || strategyRunID_ != approval.strategyRunID || !strategyApprovalContinuation_) return false;
    } else if (isExecuting_ || isSavingSession()) {
        return false;
    }
    if (approvalBeingRecorded_) return false;
    bool matches = approval.scope && approval.scope->matchesTextInput(approval.requestText);
    if (matches) {
        try {
            // requestText is already wrapped, so wrapping it again has to give back the same text.
            // Any difference means that the text is not in the form the policy now produces, and
            // the approval is refused.
            matches = executionPrompt(approval.requestText) == approval.requestText;
        } catch (const std::exception&) {
            GuiWorker::logFailure("approval prompt check", std::current_exception());
            matches = false;
        }
    }
    if (!matches) {
        setExecutionNotice(approvalMismatchNotice);
        return false;
    }
    if (approval.skillSelection && selectedSkillBinding_ != approval.skillSelection) {
        setExecutionNotice(approvalSkillChangedNotice);
        return false;
    }
    // The skill file is read and the grant written on a worker. The sheet closes at once; the
    // store stays busy (approvalBeingRecorded_) until the answer. A refused grant brings the
    // approval back; one that lands after the conversation, the route or the run changed is
    // left unused, as a grant whose record was not saved is.
    enum class Outcome { recorded, skillChanged, grantFailed };
    // Raised before the pending approval is cleared, so submissionRefused holds without a gap
    // while the grant is being written.
    approvalBeingRecorded_ = true;
    setPendingExecutionApproval(std::nullopt);
    GuiWorker::run(
        this,
        [coordinator = collaborators_.taskCoordinator, lock = coordinatorLock_, scope = *approval.scope,
         skill = approval.skillSelection] {
            // Checked before the grant, so a skill that changed on disk leaves no grant behind.
            if (skill) {
                try {
                    NativeSkillCatalog::validate(*skill);
                } catch (const std::exception&) {
                    // The chosen skill changed on disk after it was shown: the answer the approval
                    // reports, no fault.
                    noteDroppedError("execution approval skill check");
                    return Outcome::skillChanged;
                }
            }
            try {
                const std::lock_guard held(*lock);
                coordinator->confirmExecutionApproval(scope);
            } catch (const std::exception&) {
                GuiWorker::logFailure("execution approval grant", std::current_exception());
                return Outcome::grantFailed;
            }
            return Outcome::recorded;
        },
        [this, approval, stage](Outcome outcome) {
            approvalBeingRecorded_ = false;
            // For a stage, the same run must still be waiting with its continuation in place. For
            // a plain approval, nothing may be executing, and conversation and route must be those
            // it was made for.
            const bool stillWaiting =
                stage
                    ? strategyRunID_ == approval.strategyRunID && strategyApprovalContinuation_.has_value()
                    : !isExecuting_ && approval.sessionID == activeChatSessionId_ && approval.selected == activeModel_;
            if (outcome != Outcome::recorded) {
                // The approval comes back only if it still applies and no other has taken its
                // place. The notice is set in either case.
                if (stillWaiting && !pendingExecutionApproval_ && !isQuitting()) setPendingExecutionApproval(approval);
                setExecutionNotice(outcome == Outcome::skillChanged ? approvalSkillChangedNotice : grantFailedNotice);
                return;
            }
            if (!stillWaiting || isQuitting()) return;
            if (stage) {
                // The promise is moved out and the member cleared before the value is set, since
                // setting it lets the waiting run go on at once. A promise takes a value only
                // once, so it must not stay within reach.
                auto decision = std::move(*strategyApprovalContinuation_);
                strategyApprovalContinuation_.reset();
                decision.set_value(true);
                return;
            }
            (void)startPreparedExecution(approval.record, approval.requestText, approval.selected);
        });
    return true;
}

// Gives up the prepared scope and closes the sheet; for a stage it also ends the strategy run that
// waits for the answer.
void TavrixStudioStore::cancelPendingExecutionApproval() {
    if (!pendingExecutionApproval_) return;
    const auto approval = *pendingExecutionApproval_;
    if (approval.scope) cancelScope(*approval.scope);
    setPendingExecutionApproval(std::nullopt);
    if (approval.strategyRunID) {
        // The stop is requested before the answer, so the run finds the stop request already in
        // place when false wakes it.
        if (executionTask_) executionTask_->request_stop();
        if (strategyApprovalContinuation_) {
            auto decision = std::move(*strategyApprovalContinuation_);
            strategyApprovalContinuation_.reset();
            decision.set_value(false);
        }
    }
    setExecutionNotice(approval.hasPriorStages ? stageCancelledNotice : approvalCancelledNotice);
    // A refused request goes back into an empty composer instead of being lost.
    if (!approval.strategyRunID && !approval.hasPriorStages && unicode::isBlank(composerDraft_) &&
        !approval.record.prompt.empty()) {
        // record.prompt is the text as typed, without the definitions and policy text that
        // requestText carries. A composer that already holds text is left alone.
        setComposerDraft(approval.record.prompt);
    }
}

// --- one task -----------------------------------------------------------------------------------

bool TavrixStudioStore::startPreparedExecution(const NativeStudioTaskRecord& record, const std::string& requestText,
                                               StudioModelRoute selected) {
    // Returning true from this method means that the save of the record has been handed over, not
    // that the task runs.
    if (!collaborators_.taskCoordinator) return false;
    const auto conversations = conversationCandidate(record.id, record.prompt);
    auto records = savedTasks();
    records.insert(records.begin(), record);
    // Busy from here: the run starts once its record is saved.
    setExecuting(true);
    persistTasks(records, conversations, true, [this, record, requestText, selected](bool saved) {
        // No run starts without its stored record: after a failed save, or while quitting, busy is
        // taken back and the coordinator is not called.
        if (!saved || isQuitting()) {
            setExecuting(false);
            return;
        }
        projectSavedTasks(std::nullopt);
        setExecutionNotice(selected == StudioModelRoute::localQwen ? localWaitingNotice : runningNotice);
        runTask(record, requestText, selected);
    });
    return true;
}

namespace {

// Journals a finished record; false when it could not be written.
bool journal(NativeStudioSessionStore& store, const NativeStudioTaskRecord& record) {
    // Turns a failure into false, so the finished record still reaches the GUI thread together
    // with the fact that the journal does not have it.
    try {
        store.preserveCompletion(record);
        return true;
    } catch (const std::exception&) {
        GuiWorker::logFailure("completion journal", std::current_exception());
        return false;
    }
}

} // namespace

void TavrixStudioStore::runTask(const NativeStudioTaskRecord& record, const std::string& requestText,
                                StudioModelRoute selected) {
    // A fresh stop source for each run, made before its token is taken, so a stop requested for an
    // earlier run does not reach this one.
    executionTask_.emplace();
    const auto token = executionTask_->get_token();
    struct Finished {
        NativeStudioTaskRecord record;
        bool journalled = false;
    };
    // The result is journalled here, on the worker, before it is posted: a quit that ends the
    // event loop first loses nothing the next start cannot recover.
    GuiWorker::run(
        this,
        [coordinator = collaborators_.taskCoordinator, sessionStore = sessionStore_, lock = coordinatorLock_, record,
         requestText, provider = std::string(Studio::rawValue(selected)), token] {
            NativeStudioTaskCompletion completion;
            {
                // The lock covers the coordinator call and is released before the journal is
                // written. While it is held, refreshExecutionAvailability keeps its old map.
                const std::lock_guard held(*lock);
                completion = coordinator->complete(record.id, requestText, provider, std::nullopt, nullptr, token);
            }
            Finished finished{finishedRecord(record, completion)};
            finished.journalled = journal(*sessionStore, finished.record);
            return finished;
        },
        [this](Finished finished) {
            // endRun is passed along as the last step, so the store stays busy until the save of
            // the result has been answered.
            completeExecution(std::move(finished.record), finished.journalled, [this] { endRun(); });
        });
}

// The availability is read last, when the coordinator is free again; refreshes attempted during
// the run gave up on the lock.
void TavrixStudioStore::endRun() {
    setExecuting(false);
    executionTask_.reset();
    refreshExecutionAvailability();
}

// Takes a completion that the caller already has and journals it on a worker before it is shown
// and saved. It passes no follow-up step, so it does not end the busy state as runTask does.
void TavrixStudioStore::finishExecution(const NativeStudioTaskRecord& record,
                                        const NativeStudioTaskCompletion& result) {
    auto updated = finishedRecord(record, result);
    GuiWorker::run(
        this, [sessionStore = sessionStore_, updated] { return journal(*sessionStore, updated); },
        [this, updated](bool journalled) { completeExecution(updated, journalled, {}); });
}

void TavrixStudioStore::completeExecution(NativeStudioTaskRecord updated, bool journalled, std::function<void()> then) {
    // The gate shuts before the save, so it holds even if the save fails.
    if (updated.state == "termination_unconfirmed") setRequiresRecoveryAcknowledgement(true);
    // Replaces the entry with the same id in a copy of the list. If there is no such entry, the
    // list is saved as it stands.
    auto records = savedTasks();
    for (auto& entry : records)
        if (entry.id == updated.id) entry = updated;
    persistTasks(records, std::nullopt, false,
                 [this, records, updated, journalled, then = std::move(then)](bool saved) {
                     if (!saved) {
                         // Shown anyway; the journal brings it back at the next start unless it failed too.
                         setSavedTasks(records);
                         // Raised only when both writes failed, because the result then exists in
                         // memory alone.
                         if (!journalled) setSessionIssue(resultAndJournalLostIssue);
                     }
                     projectSavedTasks(std::nullopt);
                     recordProcessingLatency(updated);
                     setExecutionNotice(taskStateLabel(updated.state));
                     // Runs after a failed save too; otherwise the store would stay busy for good.
                     if (then) then();
                 });
}

// A strategy run that waits for an approval is ended by cancelling that approval, which also
// requests the stop. Other runs are asked to stop directly.
void TavrixStudioStore::cancelExecution() {
    if (!isExecuting_) return;
    if (pendingExecutionApproval_ && pendingExecutionApproval_->strategyRunID) {
        cancelPendingExecutionApproval();
        return;
    }
    // A stop is only a request: isExecuting_ stays set until the completion has come back and
    // endRun has run.
    setExecutionNotice(activeModel_ == StudioModelRoute::localQwen ? localStopNotice : stopNotice);
    // The coordinator stops the provider and watches for its exit; the completion it returns
    // goes through finishExecution as usual.
    if (executionTask_) executionTask_->request_stop();
}

// --- availability and the remembered route ------------------------------------------------------

void TavrixStudioStore::refreshExecutionAvailability() {
    // Filled apart and swapped in at the end, so readers do not see a half-built map. A route
    // missing from it counts as available.
    std::map<std::string, std::string> unavailable;
    if (const auto& coordinator = collaborators_.taskCoordinator) {
        // A run holds the coordinator: the map is refreshed again when it ends.
        std::unique_lock held(*coordinatorLock_, std::try_to_lock);
        // The lock is tried, not waited for. If it is taken, the old map stays in force and no
        // signal is sent.
        if (!held) return;
        for (const auto route : Studio::allRoutes) {
            const auto raw = std::string(Studio::rawValue(route));
            if (auto reason = coordinator->availability(raw)) unavailable.emplace(raw, std::move(*reason));
        }
    }
    unavailableRoutes_ = std::move(unavailable);
    emit unavailableRoutesChanged();
}

// The order sets which reason is shown: restoration first, then a session issue, then the recovery
// gate, then the route's own reason. The first three block all routes alike, so a failed save
// stops new runs until the issue is cleared.
std::optional<std::string> TavrixStudioStore::executionBlockReason(StudioModelRoute route) const {
    if (isRestoringSession()) return restoringReason;
    if (sessionIssue()) return sessionIssue();
    if (requiresRecoveryAcknowledgement()) return recoveryReason;
    const auto found = unavailableRoutes_.find(std::string(Studio::rawValue(route)));
    if (found == unavailableRoutes_.end()) return std::nullopt;
    return found->second;
}

bool TavrixStudioStore::canSubmitToSelectedProvider() const {
    // A store made without a coordinator (view tests) has no route to ask and runs nothing.
    if (!collaborators_.taskCoordinator) return false;
    return !isExecuting_ && !pendingExecutionApproval_ && !executionBlockReason(activeModel_);
}

// The route is assigned before the preference is written, so a failed write costs the stored
// choice but not the current one.
void TavrixStudioStore::setCommittedRoute(StudioModelRoute route) {
    assignRouteSuppressed(route);
    try {
        routeDefaults_.setString(routePreferenceKey, std::string(Studio::rawValue(route)));
    } catch (const std::exception&) {
        // The route stays chosen for this run; the preference keeps its old value.
        GuiWorker::logFailure("route preference", std::current_exception());
    }
}

// Needs the adopted conversations and tasks, so the history calls it after adopt. If none of the
// sources names a usable route, the current one is left as it is.
void TavrixStudioStore::restoreSelectedRoute() {
    // The selected conversation's own route wins, then the last route the person chose, then
    // the route of the last task that succeeded.
    if (hasStoredConversations())
        if (const auto session = activeChatSession())
            if (const auto route = Studio::modelRoute(session->modelRoute)) return assignRouteSuppressed(*route);
    // The automatic route is not accepted from the preference or from a task record, though a
    // conversation may hold it. A preference with an unknown value falls through to the tasks.
    if (const auto stored = routeDefaults_.string(routePreferenceKey))
        if (const auto route = Studio::modelRoute(*stored); route && *route != StudioModelRoute::autoRoute)
            return assignRouteSuppressed(*route);
    for (auto record = savedTasks().rbegin(); record != savedTasks().rend(); ++record) {
        // Records in other states are passed over. The first succeeded one met ends the search,
        // even when its provider names no route that can be used.
        if (record->state != "succeeded") continue;
        if (const auto route = Studio::modelRoute(record->provider); route && *route != StudioModelRoute::autoRoute)
            assignRouteSuppressed(*route);
        return;
    }
}

} // namespace tavrix
