/*
 * Holds the state behind the agreement sheet (form text, list, selection, last message) and
 * carries the user's actions to the ledger store. An action copies what it needs from the form and
 * the selection, then submit runs the store call on a single worker thread and passes the outcome
 * to a callback that updates the published state. Writes go through submitWrite, which also reads
 * the list again, so a successful write refreshes list, selection and form together. Errors become
 * Korean text in the feedback message. Setters signal only real changes.
 */
#include "app/agreement/StudioActionAgreementModel.hpp"

#include "app/kit/QuitBound.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

namespace tavrix {

namespace {

std::string utf8(const QString& value) { return value.toStdString(); }

// One entry per line, the form that list() splits again when the form is read back.
QString joined(const std::vector<std::string>& entries) {
    QStringList lines;
    for (const auto& entry : entries)
        lines << StudioViewKit::text(entry);
    return lines.join(QLatin1Char('\n'));
}

// Blocks in the dialog's own event loop until the user is done. Cancelling, or a selection that is
// not exactly one folder, gives nullopt, which chooseFolder takes as no change.
std::optional<std::filesystem::path> chooseWithDialog(const std::filesystem::path& start, const QString& message) {
    QFileDialog dialog(QApplication::activeWindow(), message, QString::fromStdString(start.string()));
    // Directory mode refuses a name that is not an existing folder.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("선택"));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.size() != 1) return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

// Field names of the store's input words and their labels, tried in this order.
constexpr std::array<std::pair<const char*, const char*>, 15> fieldLabels{{
    {"action_id", "Action ID"},
    {"title", "제목"},
    {"need", "필요한 이유"},
    {"goal", "목표"},
    {"owner", "Owner"},
    {"userID", "사용자 ID"},
    {"resources", "자원"},
    {"allowed_effect", "허용 효과"},
    {"alternatives", "대안"},
    {"constraints", "제약"},
    {"risks", "위험"},
    {"rollback", "복구 방법"},
    {"success_criteria", "성공 기준"},
    {"note", "의견"},
    {"source_ref", "출처 참조"},
}};

} // namespace

// The store is built from root_, so root_ must be declared before store_ in the class: members are
// initialised in declaration order, whatever this list says.
StudioActionAgreementModel::StudioActionAgreementModel(std::optional<std::filesystem::path> root, QObject* parent)
    : QObject(parent), root_(root ? std::move(*root) : defaultRoot()),
      store_(std::make_shared<NativeActionAgreementStore>(root_)), chooser_(chooseWithDialog) {
    // With one thread the store jobs of this model run one at a time, so a list reading never
    // overlaps one of its own writes.
    worker_->setMaxThreadCount(1);
}

StudioActionAgreementModel::~StudioActionAgreementModel() {
    // A write already on the worker finishes there; its result is dropped with the model.
    QuitBound::handOver(std::move(worker_));
}

std::filesystem::path StudioActionAgreementModel::defaultRoot() {
    return NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) / "Tavrix" / "action-agreements";
}

// --- form ------------------------------------------------------------------------------------------

void StudioActionAgreementModel::setField(QString& field, const QString& value,
                                          void (StudioActionAgreementModel::*signal)()) {
    // Equal text ends here without a signal, so a widget that writes back the value it has just
    // been given does not start an endless round. The field is assigned before the signal, so a
    // slot already reads the new value.
    if (field == value) return;
    field = value;
    Q_EMIT(this->*signal)();
}

void StudioActionAgreementModel::setActionID(const QString& v) {
    setField(actionID_, v, &StudioActionAgreementModel::actionIDChanged);
}
void StudioActionAgreementModel::setTitle(const QString& v) {
    setField(title_, v, &StudioActionAgreementModel::titleChanged);
}
void StudioActionAgreementModel::setNeed(const QString& v) {
    setField(need_, v, &StudioActionAgreementModel::needChanged);
}
void StudioActionAgreementModel::setGoal(const QString& v) {
    setField(goal_, v, &StudioActionAgreementModel::goalChanged);
}
void StudioActionAgreementModel::setOwner(const QString& v) {
    setField(owner_, v, &StudioActionAgreementModel::ownerChanged);
}
void StudioActionAgreementModel::setUserID(const QString& v) {
    setField(userID_, v, &StudioActionAgreementModel::userIDChanged);
}
void StudioActionAgreementModel::setResources(const QString& v) {
    setField(resources_, v, &StudioActionAgreementModel::resourcesChanged);
}
void StudioActionAgreementModel::setAllowedEffect(const QString& v) {
    setField(allowedEffect_, v, &StudioActionAgreementModel::allowedEffectChanged);
}
void StudioActionAgreementModel::setAlternatives(const QString& v) {
    setField(alternatives_, v, &StudioActionAgreementModel::alternativesChanged);
}
void StudioActionAgreementModel::setConstraints(const QString& v) {
    setField(constraints_, v, &StudioActionAgreementModel::constraintsChanged);
}
void StudioActionAgreementModel::setRisks(const QString& v) {
    setField(risks_, v, &StudioActionAgreementModel::risksChanged);
}
void StudioActionAgreementModel::setRollback(const QString& v) {
    setField(rollback_, v, &StudioActionAgreementModel::rollbackChanged);
}
void StudioActionAgreementModel::setSuccessCriteria(const QString& v) {
    setField(successCriteria_, v, &StudioActionAgreementModel::successCriteriaChanged);
}
void StudioActionAgreementModel::setFeedbackNote(const QString& v) {
    setField(feedbackNote_, v, &StudioActionAgreementModel::feedbackNoteChanged);
}
void StudioActionAgreementModel::setFeedbackSourceRef(const QString& v) {
    setField(feedbackSourceRef_, v, &StudioActionAgreementModel::feedbackSourceRefChanged);
}
void StudioActionAgreementModel::setSelectedActor(const QString& v) {
    setField(selectedActor_, v, &StudioActionAgreementModel::selectedActorChanged);
}

// Overwrites whatever was typed in these fields. The note, the source reference and the actor are
// not part of the spec; select() resets those.
void StudioActionAgreementModel::populateForm(const NativeActionAgreementSpec& spec) {
    setActionID(StudioViewKit::text(spec.actionID));
    setTitle(StudioViewKit::text(spec.title));
    setNeed(StudioViewKit::text(spec.need));
    setGoal(StudioViewKit::text(spec.goal));
    setOwner(StudioViewKit::text(spec.owner));
    setUserID(StudioViewKit::text(spec.userID));
    setAllowedEffect(StudioViewKit::text(spec.allowedEffect));
    setRollback(StudioViewKit::text(spec.rollback));
    setResources(joined(spec.resources));
    setAlternatives(joined(spec.alternatives));
    setConstraints(joined(spec.constraints));
    setRisks(joined(spec.risks));
    setSuccessCriteria(joined(spec.successCriteria));
}

// Single fields are passed on as typed, untrimmed; the multi-line ones go through list(). Callers
// take this copy before the job starts, so the worker never touches the form's strings.
NativeActionAgreementSpec StudioActionAgreementModel::formSpec() const {
    NativeActionAgreementSpec spec;
    spec.actionID = utf8(actionID_);
    spec.title = utf8(title_);
    spec.need = utf8(need_);
    spec.goal = utf8(goal_);
    spec.owner = utf8(owner_);
    spec.userID = utf8(userID_);
    spec.resources = list(resources_);
    spec.allowedEffect = utf8(allowedEffect_);
    spec.alternatives = list(alternatives_);
    spec.constraints = list(constraints_);
    spec.risks = list(risks_);
    spec.rollback = utf8(rollback_);
    spec.successCriteria = list(successCriteria_);
    return spec;
}

// The chosen actor counts only while it is among the snapshot's user IDs. With IDs u1 and u2, a
// choice of u3 yields u1; with no IDs at all the result is the user named in the spec.
QString StudioActionAgreementModel::allowedActor(const Snapshot& snapshot) const {
    const auto& ids = snapshot.userIDs;
    if (std::find(ids.begin(), ids.end(), utf8(selectedActor_)) != ids.end()) return selectedActor_;
    if (!ids.empty()) return StudioViewKit::text(ids.front());
    return StudioViewKit::text(snapshot.spec.userID);
}

// Splits at line breaks, trims each piece and drops blank ones, keeping order and duplicates. "a",
// CR LF, "  b ", LF, LF gives the two entries "a" and "b".
std::vector<std::string> StudioActionAgreementModel::list(const QString& value) {
    // Static, so the pattern is built once. CR LF stands first in the alternation so that the pair
    // matches as one break.
    static const QRegularExpression breaks(
        QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    std::vector<std::string> entries;
    for (const QString& piece : value.split(breaks, Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) entries.push_back(utf8(trimmed));
    }
    return entries;
}

// Text of nothing but spaces counts as empty and gives the fallback; other text comes back
// trimmed.
QString StudioActionAgreementModel::nonEmpty(const QString& value, const QString& fallback) {
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

// Gives a record its own reference when the user typed none: kind "feedback" yields
// "studio.action-agreement.feedback." followed by a new random UUID.
QString StudioActionAgreementModel::correlation(const QString& kind) {
    return QStringLiteral("studio.action-agreement.") + kind + QLatin1Char('.') +
           StudioViewKit::text(Uuid::random().lowercaseString());
}

// Rethrows the stored exception to find its type, so the pointer must not be null; the callers
// here ask only after an outcome that is not ok. Codes without a text of their own, and failures
// of other types, end at the general text at the bottom.
QString StudioActionAgreementModel::message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error<NativeActionAgreementError>& failure) {
        switch (failure.code()) {
        case NativeActionAgreementError::invalidInput:
            // The one code whose text depends on the message the error carries, not on the code
            // alone.
            return inputMessage(failure.message());
        case NativeActionAgreementError::corruptRecord:
            return StudioViewKit::text("협의 원장 검증에 실패했습니다. 원본을 바꾸지 않았습니다.");
        case NativeActionAgreementError::unsafeFilesystem:
            return StudioViewKit::text(
                "협의 폴더 또는 링크 상태를 확인하지 못했습니다. 안전을 위해 저장하지 않았습니다.");
        case NativeActionAgreementError::missingProposal:
            return StudioViewKit::text("선택한 협의 요청을 찾지 못했습니다. 다시 읽어 현재 상태를 확인하세요.");
        case NativeActionAgreementError::staleSnapshot:
            return StudioViewKit::text(
                "다른 작성자가 원장을 바꿨습니다. 자동으로 덮어쓰지 않았습니다. 다시 읽은 뒤 내용을 확인하세요.");
        case NativeActionAgreementError::durabilityFailure:
            return StudioViewKit::text("저장 확인에 실패했습니다. 다시 읽어 현재 원장 상태를 확인하세요.");
        case NativeActionAgreementError::lockTimeout:
            return StudioViewKit::text("다른 작성자가 협의 원장을 저장하고 있습니다. 잠시 후 다시 읽어 주세요.");
        case NativeActionAgreementError::unsupportedAuthorityOperation:
            break;
        }
    } catch (...) {
        // Any other failure reads as the general text below.
        noteDroppedError("agreement error text");
    }
    return StudioViewKit::text("협의 기록을 처리하지 못했습니다. 원장을 다시 읽어 현재 상태를 확인하세요.");
}

// Goes from the most specific to the most general: whole phrases first, then field names as
// prefixes, then a sentence that quotes the word itself. The comparisons are exact, so a phrase
// reworded in the store would drop to one of the later steps.
QString StudioActionAgreementModel::inputMessage(const std::string& word) {
    if (word == "revision required after request_changes")
        return StudioViewKit::text(
            "수정 요청이 기록되어 있습니다. 내용을 반영한 수정안을 먼저 저장한 뒤 의사를 남겨 주세요.");
    if (word == "execution already started")
        return StudioViewKit::text("실행 기록이 있어 이 요청은 편집하거나 새 의사를 기록할 수 없습니다.");
    if (word == "proposal already exists")
        return StudioViewKit::text(
            "같은 Action ID의 요청이 이미 있습니다. 기존 요청을 선택하거나 다른 Action ID를 입력하세요.");
    // Has to come before the field loop: the phrase begins with "owner" and would otherwise be
    // reported there as an empty Owner field.
    if (word == "owner and user must differ") return StudioViewKit::text("Owner와 사용자 ID는 서로 달라야 합니다.");
    if (word == "actor" || word == "user actor required")
        return StudioViewKit::text("현재 요청에 참여하는 사용자만 의견·수정·의사를 기록할 수 있습니다.");
    if (word == "feedback limit" || word == "history limit" || word == "record size")
        return StudioViewKit::text("협의 기록 한도를 초과했습니다. 현재 원장을 다시 읽고 새 요청으로 나누어 주세요.");
    // A prefix is enough, so "title" followed by further detail still gets the title's label. No
    // name in the table is the beginning of another, so at most one can match.
    for (const auto& [field, label] : fieldLabels) {
        if (std::string_view(word).starts_with(field))
            return StudioViewKit::text(label) + StudioViewKit::text("을(를) 비우지 말고 올바른 형식으로 입력하세요.");
    }
    return StudioViewKit::text("입력값을 확인하세요. ") + StudioViewKit::text(word) +
           StudioViewKit::text(" 항목이 비어 있거나 형식에 맞지 않습니다.");
}

// --- published state -------------------------------------------------------------------------------

void StudioActionAgreementModel::setSnapshots(std::vector<Snapshot> snapshots) {
    if (snapshots == snapshots_) return;
    snapshots_ = std::move(snapshots);
    Q_EMIT snapshotsChanged();
}

void StudioActionAgreementModel::setSelectedSnapshot(std::optional<Snapshot> snapshot) {
    // Compares whole snapshots, not just their IDs, so a new revision of the selected proposal
    // does signal.
    if (snapshot == selectedSnapshot_) return;
    selectedSnapshot_ = std::move(snapshot);
    Q_EMIT selectedSnapshotChanged();
}

void StudioActionAgreementModel::setFeedbackMessage(const QString& message) {
    // The same text twice in a row signals once, so a listener is not told of a second success
    // with an identical message.
    if (message == feedbackMessage_) return;
    feedbackMessage_ = message;
    Q_EMIT feedbackMessageChanged();
}

void StudioActionAgreementModel::setLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

// --- worker ----------------------------------------------------------------------------------------

void StudioActionAgreementModel::submit(Work work, Done done) {
    // Signals only when the model turns busy or idle. With two overlapping jobs the count goes 0,
    // 1, 2, 1, 0 and only the first and last steps emit.
    if (pending_++ == 0) Q_EMIT busyChanged();
    // The job holds its own share of the store, so setRoot can replace store_ while a job still
    // runs on the old one.
    GuiWorker::runCatching(
        *worker_, this, "action agreements", [store = store_, work = std::move(work)] { return work(*store); },
        [this, done = std::move(done)](Outcome<StoreReading> outcome) {
            // The callback runs before the count drops, so its changes are published while the
            // model is still busy, and a job it submits itself causes no brief idle signal.
            done(outcome);
            if (--pending_ == 0) Q_EMIT busyChanged();
        });
}

void StudioActionAgreementModel::submitWrite(std::function<Snapshot(NativeActionAgreementStore&)> write,
                                             std::function<QString(const Snapshot&)> success) {
    // The write and the following list reading form one job on one store, so no other job of this
    // model comes between them. If the write throws, the list is not read.
    submit(
        [write = std::move(write)](NativeActionAgreementStore& store) {
            StoreReading reading;
            // The write comes first so that the list read next already contains its result.
            reading.updated = write(store);
            reading.list = store.list();
            return reading;
        },
        [this, success = std::move(success)](Outcome<StoreReading>& outcome) {
            // A write whose list read failed leaves the list and the selection as they were.
            if (!outcome.ok()) return setFeedbackMessage(message(outcome.error));
            setSnapshots(std::move(outcome.value->list));
            // Fills the form from the stored result and clears the note and source fields. After a
            // failure this is not reached, so the user's text stays for another try.
            select(*outcome.value->updated);
            setFeedbackMessage(success(*outcome.value->updated));
        });
}

// --- actions ---------------------------------------------------------------------------------------

void StudioActionAgreementModel::load() {
    // Counts loads still under way. When two overlap, the first to finish leaves 1 and the loading
    // flag stays on until the second is done.
    ++loads_;
    setLoading(true);
    submit(
        [](NativeActionAgreementStore& store) {
            return StoreReading{std::nullopt, store.list()};
        },
        [this](Outcome<StoreReading>& outcome) {
            --loads_;
            // On failure only the message changes; the earlier list and selection stay visible.
            if (!outcome.ok()) {
                setFeedbackMessage(message(outcome.error));
            } else {
                setSnapshots(std::move(outcome.value->list));
                // Looks the selected proposal up by ID in the new list. If it is found, select()
                // also puts the stored text back into the form, replacing unsaved edits; if it is
                // gone, the selection is cleared but the form keeps its text.
                if (selectedSnapshot_) {
                    const auto id = selectedSnapshot_->proposalID;
                    const auto kept = std::find_if(snapshots_.begin(), snapshots_.end(),
                                                   [&](const Snapshot& snapshot) { return snapshot.proposalID == id; });
                    if (kept != snapshots_.end()) {
                        // Passes a copy, because select() emits signals, and a slot that changed
                        // snapshots_ would leave a reference into the list dangling.
                        select(Snapshot(*kept));
                    } else {
                        setSelectedSnapshot(std::nullopt);
                    }
                }
                setFeedbackMessage(StudioViewKit::text(snapshots_.empty() ? emptyMessage : reloadedMessage));
            }
            setLoading(loads_ > 0);
        });
}

// Takes the snapshot as the new starting point for the whole form. Emptying the note and source
// keeps text written for one proposal from being recorded on another.
void StudioActionAgreementModel::select(const Snapshot& snapshot) {
    setSelectedSnapshot(snapshot);
    populateForm(snapshot.spec);
    // The first listed user is preselected, the same choice allowedActor falls back to.
    setSelectedActor(StudioViewKit::text(snapshot.userIDs.empty() ? snapshot.spec.userID : snapshot.userIDs.front()));
    setFeedbackNote({});
    setFeedbackSourceRef({});
}

void StudioActionAgreementModel::chooseFolder() {
    if (!chooser_) return;
    // Starts in the parent of the current folder, so its siblings are in view.
    const auto chosen = chooser_(root_.parent_path(), StudioViewKit::text(chooseFolderMessage));
    if (!chosen) return;
    setRoot(*chosen);
}

// Choosing the current folder again skips the signal but still opens a new store and reloads.
void StudioActionAgreementModel::setRoot(const std::filesystem::path& folder) {
    if (folder != root_) {
        root_ = folder;
        Q_EMIT rootChanged();
    }
    store_ = std::make_shared<NativeActionAgreementStore>(root_);
    // Cleared before load(), whose callback would otherwise search the new folder for a proposal
    // selected in the old one.
    setSelectedSnapshot(std::nullopt);
    load();
}

void StudioActionAgreementModel::beginNewRequest() {
    // Without a selection, saveRevision creates a new request instead of revising the previous
    // one.
    setSelectedSnapshot(std::nullopt);
    setActionID({});
    setTitle({});
    setNeed({});
    setGoal({});
    setOwner({});
    setUserID(QString::fromLatin1(defaultUserID));
    setResources({});
    setAllowedEffect(QString::fromLatin1(defaultAllowedEffect));
    setAlternatives({});
    setConstraints({});
    setRisks({});
    setRollback({});
    setSuccessCriteria({});
    setFeedbackNote({});
    setFeedbackSourceRef({});
    // Relies on setUserID above having run, so the actor starts as the default user.
    setSelectedActor(userID_);
    setFeedbackMessage(StudioViewKit::text(newRequestMessage));
}

void StudioActionAgreementModel::create() {
    // The spec is captured here, at the call, so later typing does not alter what is written. On
    // success the new request becomes the selection and the next save is a revision.
    submitWrite([spec = formSpec()](NativeActionAgreementStore& store) { return store.create(spec); },
                [](const Snapshot&) { return StudioViewKit::text(createdMessage); });
}

void StudioActionAgreementModel::saveRevision() {
    if (!selectedSnapshot_) return create();
    const std::string actor = utf8(allowedActor(*selectedSnapshot_));
    const std::string note =
        utf8(nonEmpty(feedbackNote_, StudioViewKit::text("Studio에서 사용자가 수정안을 저장했습니다.")));
    // The selected snapshot travels with the new spec, so the store receives the state the edit
    // was based on.
    submitWrite([selected = *selectedSnapshot_, spec = formSpec(), actor,
                 note](NativeActionAgreementStore& store) { return store.revise(selected, spec, actor, note); },
                [](const Snapshot& updated) {
                    return StudioViewKit::text("수정안을 revision ") + QString::number(updated.revision) +
                           StudioViewKit::text("로 저장했습니다. 이전 동의는 현재 수정안의 동의가 아닙니다.");
                });
}

void StudioActionAgreementModel::addFeedback(const QString& kind) {
    if (!selectedSnapshot_) return setFeedbackMessage(StudioViewKit::text(selectFirstMessage));
    const std::string actor = utf8(allowedActor(*selectedSnapshot_));
    // Passed on exactly as typed, with no standard text for a blank note, unlike in saveRevision
    // and recordDecision.
    const std::string note = utf8(feedbackNote_);
    const std::string source = utf8(nonEmpty(feedbackSourceRef_, correlation(QStringLiteral("feedback"))));
    // Affects only the success message; the store receives the kind itself.
    const bool changes = kind == QLatin1String("request_changes");
    submitWrite([selected = *selectedSnapshot_, actor, kind = utf8(kind), note, source](
                    NativeActionAgreementStore& store) { return store.feedback(selected, actor, kind, note, source); },
                [changes](const Snapshot&) { return StudioViewKit::text(changes ? changesMessage : commentMessage); });
}

void StudioActionAgreementModel::recordDecision(const QString& decision) {
    if (!selectedSnapshot_) return setFeedbackMessage(StudioViewKit::text(selectFirstMessage));
    const std::string actor = utf8(allowedActor(*selectedSnapshot_));
    // Standard note for a blank field. A value other than "agree" or "hold" gets the rejection
    // text, while the decision string goes to the store unchanged.
    const char* fallback = decision == QLatin1String("agree")  ? "현재 수정안에 동의합니다."
                           : decision == QLatin1String("hold") ? "현재 수정안의 결정을 보류합니다."
                                                               : "현재 수정안을 거절합니다.";
    const std::string note = utf8(nonEmpty(feedbackNote_, StudioViewKit::text(fallback)));
    // A typed reference is used trimmed; a blank one becomes a generated reference of the
    // "decision" kind.
    const std::string source = utf8(nonEmpty(feedbackSourceRef_, correlation(QStringLiteral("decision"))));
    submitWrite(
        [selected = *selectedSnapshot_, actor, decision = utf8(decision), note,
         source](NativeActionAgreementStore& store) { return store.decide(selected, actor, decision, note, source); },
        [](const Snapshot&) { return StudioViewKit::text(decisionMessage); });
}

// Works on the selected snapshot without the worker, so unsaved form edits are not in the copied
// text.
void StudioActionAgreementModel::copyReviewMaterial() {
    if (!selectedSnapshot_) return setFeedbackMessage(StudioViewKit::text(selectToCopyMessage));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(StudioViewKit::text(selectedSnapshot_->markdown));
    setFeedbackMessage(StudioViewKit::text(copiedMessage));
}

} // namespace tavrix
