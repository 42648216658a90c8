#pragma once
// The Studio's saved tasks, on the GUI thread: the list and revision last read or written, the
// save queue, the restoration at start and the recovery gate. Every assignment of a field emits
// its signal, equal values included. The conversations it saves, restores and shows are the
// conversations piece's (`conversations`, held by reference); the owner shows what the views read
// of the tasks, and this piece tells it when through its hooks.
//
// Saved tasks live in the Studio session store (NativeStudioSessionStore): every save names the
// revision last read or written; a save is refused while restoring or after a failed
// restoration. Saves (a lock wait of up to 2 s, an fsync'd rename and a read-back) run one at a
// time on the worker pool in the order asked, each against the revision its predecessor left,
// and land in one queued call on `context`, dropped when it is gone; `isSavingSession` holds
// meanwhile. A save whose lock another process held for the whole wait is not a failure: it
// says it waits (saveWaitingIssue), a worker watches the lock for a window that grows from 2 s
// to 30 s and the save goes again (made anew from what is shown then) as soon as the lock frees
// or the window ends, until it lands or the process quits; the saves asked after it wait their
// turn. A save whose new file landed without being confirmed is taken as landed (its revision,
// its list) with a notice that says so. Any other failure keeps what is shown and says what
// failed and that 저장 다시 확인 saves again (notSavedIssue).
//
// Runs are shown at once: a started run's record and its conversation (holdUnsaved), and its
// finished record (showFinished), stay shown in place of what a landed save holds until a save
// holds them as shown; while a save of them waits or failed, isWaitingToBeSaved marks them. A
// quit before that keeps their start records and journals, which the next restoration folds in. The reading half of the
// restoration runs on the worker pool and touches only the session store; its result comes back the same way. A
// restoration that finds the store's lock held elsewhere for the whole of its wait shows waitingIssue and reads again
// on the worker, until the lock frees (or the process quits); it stays restoring meanwhile. A run recorded as started
// whose list save never landed is restored with the list (NativeStudioSessionStore::withRunStarts). Nothing is re-run,
// resumed or terminated on restart: a task found "running" or "held" becomes "interrupted" and raises the recovery gate
// until the person acknowledges it.

#include "app/store/StudioConversations.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(StudioCompletionMergeError, contradictingCompletion)

class StudioSessionHistory : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* saveFailedIssue =
        "작업 기록을 저장하지 못했습니다. 원본과 화면의 기록은 그대로 두었으니 저장 다시 확인을 누르세요.";
    // What a save that did not land adds to the store's sentence of why.
    static constexpr const char* notSavedAdvice = "화면의 기록은 남겨 두었으니 저장 다시 확인을 누르세요.";
    static constexpr const char* saveWaitingIssue =
        "다른 프로세스가 작업 기록을 쓰고 있어 저장을 기다리는 중입니다. 실행은 멈추지 않고, 화면의 요청과 "
        "답변은 잠금이 풀리면 바로 저장합니다. 새 작업은 저장이 끝난 뒤 보낼 수 있습니다.";
    static constexpr const char* quitUnsavedIssue =
        "다른 프로세스가 작업 기록을 쓰고 있어 저장하지 못한 채 닫습니다. 시작 기록과 결과 복구 기록은 남겨 "
        "두었으니 다음에 열 때 다시 보입니다.";
    static constexpr const char* readFailedIssue = "작업 기록을 읽지 못했습니다. 원본을 보존하고 새 실행을 멈췄습니다.";
    static constexpr const char* waitingIssue = "작업 기록을 다른 프로세스가 쓰고 있어 기다리는 중입니다.";
    static constexpr const char* savingNotice = "작업 기록을 저장하는 중입니다. 저장이 끝난 뒤 다시 시도하세요.";
    static constexpr const char* retryFailedIssue =
        "다른 곳에서 바뀐 기록이 화면의 기록과 맞지 않아 합치지 않았습니다. 기존 기록과 복구 파일을 보존했습니다.";
    // What a retry that did not land adds to the store's sentence of why.
    static constexpr const char* retryKeptAdvice = "기존 기록과 복구 파일을 보존했습니다.";
    static constexpr const char* retryBusyIssue =
        "다른 프로세스가 작업 기록을 쓰고 있어 이번에는 다시 확인하지 못했습니다. 기존 기록과 복구 파일을 "
        "보존했으니 잠시 후 다시 누르세요.";
    // Shown beside a run's turns while the save of what they show waits or failed.
    static constexpr const char* waitingToBeSavedMark = "저장 대기 중";
    // The first and the longest wait for the lock between two tries of a held-up save.
    static constexpr std::chrono::milliseconds firstLockWatch{2'000};
    static constexpr std::chrono::milliseconds longestLockWatch{30'000};
    static constexpr const char* recoveryGateNotice =
        "종료를 확인하지 못한 이전 작업이 있습니다. 보관함에서 확인하세요.";
    static constexpr const char* acknowledgedNotice =
        "새 작업을 보낼 수 있습니다. 이전 작업은 종료 미확인 기록으로 남겼습니다.";
    static constexpr const char* restorationNotice =
        "앱이 닫히기 전 작업의 종료를 확인하지 못했습니다. 자동으로 다시 실행하지 않았습니다.";
    static constexpr const char* acknowledgementNotice =
        "사용자가 이전 작업을 확인하고 새 작업을 허용했습니다. 이전 프로세스의 종료는 확인되지 않았습니다.";
    static constexpr const char* legacyConversationID = "legacy_unknown";
    static constexpr const char* legacyConversationTitle = "소유 대화 미확인 · 이전 기록";

    using EvidenceMap = std::map<std::string, NativeStudioTaskEvidenceLink>;

    enum class Field { savedTasks, sessionIssue, restoring, recoveryAcknowledgement, saving };

    struct Hooks {
        // The saved tasks were replaced: rebuild what the views read, with this evidence if read.
        std::function<void(const std::optional<EvidenceMap>&)> project;
        // The saved route preference applies again (after a restoration or a retried save).
        std::function<void()> restoreSelectedRoute;
        // Whether a new run could start changed.
        std::function<void()> refreshExecutionAvailability;
        std::function<void(std::string)> notice;
        // A run is live: a retry or an acknowledgement waits for its end.
        std::function<bool()> executing;
        // Another step that counts as saving (a refresh of the tasks' state) is under way.
        std::function<bool()> otherSaveRunning;
    };

    // A save that names no conversations takes those `conversations` shows when it starts; a save
    // that lands, a restoration and a run's record shown before its save show theirs there.
    StudioSessionHistory(std::shared_ptr<NativeStudioSessionStore> sessionStore, StudioConversations& conversations,
                         QObject& context, Hooks hooks);

    // The saved list, one immutable copy shared with the saves that write it.
    using Records = std::shared_ptr<const std::vector<NativeStudioTaskRecord>>;
    [[nodiscard]] const std::vector<NativeStudioTaskRecord>& savedTasks() const { return *savedTasks_; }
    [[nodiscard]] const Records& sharedSavedTasks() const { return savedTasks_; }
    [[nodiscard]] std::int64_t sessionRevision() const { return sessionRevision_; }
    [[nodiscard]] bool hasStoredConversations() const { return hasStoredConversations_; }
    [[nodiscard]] bool isRestoringSession() const { return isRestoringSession_; }
    [[nodiscard]] bool sessionRestorationFailed() const { return sessionRestorationFailed_; }
    [[nodiscard]] const std::optional<std::string>& sessionIssue() const { return sessionIssue_; }
    [[nodiscard]] bool requiresRecoveryAcknowledgement() const { return requiresRecoveryAcknowledgement_; }
    // A save is queued or running.
    [[nodiscard]] bool isSavingSession() const {
        return !saveQueue_.empty() || saveInFlight_ || (hooks_.otherSaveRunning && hooks_.otherSaveRunning());
    }

    // Saves the whole list with the given conversations (none: the ones current when the save
    // starts) on a worker, after the saves asked before it; `done` gets true on the GUI thread
    // when the file was written and adopted (at once with false while restoring or after a
    // failed restoration).
    void persistTasks(const std::vector<NativeStudioTaskRecord>& records,
                      const std::optional<NativeStudioConversationState>& conversations, bool adoptingUnboundDraft,
                      std::function<void(bool)> done = {});
    // What a save writes, made when it starts from the saved list and the conversations as the
    // saves before it left them (records none: the saved list as it stands).
    struct Plan {
        Records records;
        std::optional<NativeStudioConversationState> conversations;
    };
    // The same with the change made when the save starts, so that a change asked while other
    // saves run is made to what they leave, not to what was shown when it was asked.
    void persistPlanned(std::function<Plan()> plan, bool adoptingUnboundDraft, std::function<void(bool)> done = {});
    // Records the selected conversation beside the list (NativeStudioSessionStore::saveSelection)
    // once the saves before it landed, over the revision they left. The last selection asked
    // wins: it goes after every save asked before it, one that still waited to start is dropped
    // and neither saved nor answered. `done` gets true once it is recorded.
    void persistSelection(std::string id, std::function<void(bool)> done = {});
    // The selection waiting for its save or being saved, if any: what a landing list save keeps shown.
    [[nodiscard]] const std::optional<std::string>& pendingSelection() const { return pendingSelection_; }
    // A started run's record shown at once, in `conversation` (shown with it, which comes back
    // when it went), before the list holding it is saved: kept in the saved list and its
    // conversation shown through the saves that land before its own (dropped once a saved list
    // holds it as shown). A save made meanwhile whose list holds it and whose conversations do not
    // binds it to `conversation`, so that no save writes a task without its conversation.
    void holdUnsaved(const NativeStudioTaskRecord& record, const NativeStudioConversation& conversation);
    // A finished run's record shown at once in place of its running one (or first, when the list
    // shown does not hold it), kept shown until a landed save holds it so.
    void showFinished(const NativeStudioTaskRecord& record);
    // The task is a run's record shown that no landed save holds as shown while a save of it
    // waits for the lock or failed.
    [[nodiscard]] bool isWaitingToBeSaved(const std::string& taskID) const;
    // The sentence of a save that did not land: the store's, and what the person can do.
    [[nodiscard]] static std::string notSavedIssue(const std::string& why);
    // A retry of the save (retrySessionSave) is under way: it reads the file again and puts what
    // it finds in place of what is shown.
    [[nodiscard]] bool isRetryingSave() const { return retrying_; }
    // Reads on the worker pool; `isRestoringSession` holds until the answer lands.
    void restoreSavedTasksInBackground();
    // Reads here, on the calling thread, without evidence.
    void restoreSavedTasks();
    // Reads, merges the journal and the tasks in memory, and saves, on a worker.
    void retrySessionSave();
    // Saves the unconfirmed tasks as acknowledged and lowers the gate once that landed.
    void acknowledgeRecoveredTasks();

    void setSavedTasks(std::vector<NativeStudioTaskRecord> tasks);
    void setSessionIssue(std::optional<std::string> issue);
    void setRequiresRecoveryAcknowledgement(bool required);
    // Raises the gate (with its notice) when a saved task's end is unconfirmed, lowers it otherwise.
    void updateRecoveryGate();
    [[nodiscard]] bool anyUnconfirmed() const;

    // Folds journal records into the stored ones, oldest first: a newer finished record
    // replaces its own; unknown ids are ignored; a record of another prompt, provider,
    // context or start throws StudioCompletionMergeError.
    [[nodiscard]] static std::vector<NativeStudioTaskRecord>
    mergeCompletions(std::vector<NativeStudioTaskRecord> completions, std::vector<NativeStudioTaskRecord> records);
    [[nodiscard]] static std::vector<NativeStudioTaskRecord>
    observedRecords(std::vector<NativeStudioTaskRecord> records);
    [[nodiscard]] static std::string preservingResponse(const std::string& response, const std::string& notice,
                                                        const std::string& field);
    [[nodiscard]] static NativeStudioConversationState
    legacyConversationState(const std::vector<NativeStudioTaskRecord>& records);

    // The owner's other step that counts as saving (Hooks::otherSaveRunning) started or ended.
    void otherSaveChanged() { changed(Field::saving); }

  Q_SIGNALS:
    void savedTasksChanged();
    void sessionIssueChanged();
    void isRestoringSessionChanged();
    void requiresRecoveryAcknowledgementChanged();
    void isSavingSessionChanged();

  private:
    struct SaveJob {
        std::function<Plan()> plan;
        bool adoptingUnboundDraft = false;
        std::function<void(bool)> done;
        // A selection record (of this conversation) instead of a list save.
        bool selection = false;
        std::string selectionID;
    };
    void startSelectionSave(SaveJob job);
    // A selection waits in the queue (at most one does: the last one asked).
    [[nodiscard]] bool selectionQueued() const;
    void startNextSave();
    // How a list save ended on its worker: the snapshot now stored (also when it landed without
    // being confirmed), or that the lock stayed busy, or the sentence of why it failed.
    struct SaveOutcome {
        std::optional<NativeStudioSessionSnapshot> saved;
        bool unconfirmed = false;
        bool busy = false;
        std::string sentence;
    };
    void landSave(SaveJob job, SaveOutcome outcome);
    // The held-up save goes again once the lock frees or the watch's window ends.
    void watchLockThenSave();
    // Whether a save of the shown runs is held up (waiting or failed); re-marks their turns.
    void setSaveHeldUp(bool heldUp);
    // `state` with every held record bound to its conversation (which comes back when it went),
    // selecting that one when nothing is selected.
    [[nodiscard]] NativeStudioConversationState withUnsavedBound(NativeStudioConversationState state) const;

    struct Restoration {
        bool failed = false;
        // The lock was held elsewhere for the whole wait: nothing was read.
        bool busy = false;
        NativeStudioSessionSnapshot snapshot;
        std::vector<NativeStudioTaskRecord> records;
        EvidenceMap evidence;
    };
    [[nodiscard]] static Restoration readRestoration(const NativeStudioSessionStore& store, bool withEvidence);
    void readRestorationInBackground();
    void setRestoringSession(bool restoring);
    void adopt(const NativeStudioSessionSnapshot& snapshot, std::vector<NativeStudioTaskRecord> records);
    // Emits the field's signal; `saving` when a save queue starts or empties.
    void changed(Field field);

    std::shared_ptr<NativeStudioSessionStore> sessionStore_;
    StudioConversations& conversations_;
    QObject* context_;
    Hooks hooks_;

    bool isRestoringSession_ = false;
    bool sessionRestorationFailed_ = false;
    std::optional<std::string> sessionIssue_;
    Records savedTasks_ = std::make_shared<std::vector<NativeStudioTaskRecord>>();
    struct Unsaved {
        NativeStudioTaskRecord record;
        NativeStudioConversation conversation;
    };
    // Binds each held record `plan` writes to its conversation when the plan's conversations do not.
    void bindUnsaved(Plan& plan) const;
    std::vector<Unsaved> unsaved_;
    bool saveHeldUp_ = false;
    int lockWatches_ = 0;
    bool retrying_ = false;
    std::optional<std::string> pendingSelection_;
    std::int64_t sessionRevision_ = 0;
    bool hasStoredConversations_ = false;
    bool requiresRecoveryAcknowledgement_ = false;
    std::deque<SaveJob> saveQueue_;
    bool saveInFlight_ = false;
};

} // namespace tavrix
