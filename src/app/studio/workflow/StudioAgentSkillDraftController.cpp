/*
 * Keeps the plan text and rewrites it, guarding each slow operation against changes made
 * meanwhile. Choosing a skill runs in two steps: select reads the reading list on a worker and
 * landOptions stores it, then attach captures the documents and landCapture writes them into the
 * plan. invalidate ties these together: it drops the choice, the prepared intake and the notice,
 * and moves generation_ on so that late skill readings are ignored. Because it also clears the
 * notice, every operation sets its own notice last. Saving and loading use the separate
 * journalBusy_ flag and compare the text instead of the generation. Intake requests run entirely
 * on the calling thread and report failure by throwing.
 */
#include "app/studio/workflow/StudioAgentSkillDraftController.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlanDraft.hpp"

#include <QString>
#include <algorithm>
#include <utility>

namespace tavrix {

namespace {

// Plan bytes back to text; an invalid sequence becomes U+FFFD.
std::string decodedText(const Bytes& bytes) {
    // The byte count is passed explicitly, so the bytes need no terminating zero.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toStdString();
}

// Whitespace alone counts as blank, so "  \n" is treated as a field that was not filled in.
bool blank(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

// Every field typed must occur in the request word for word: a text that is not blank needs at
// least one span, and so does every entry of the two lists, each looked up alone.
void requireEveryFieldFound(const std::string& request, const NativeIntentIntakeCandidate& candidate,
                            const NativeIntentIntakeProvenance& found) {
    // A blank text passes without a span; only a text with content and no match is refused.
    const auto missing = [](const std::string& text, const std::vector<NativeIntentSourceSpan>& spans) {
        return !blank(text) && spans.empty();
    };
    if (missing(candidate.goal, found.goal) || missing(candidate.target, found.target) ||
        missing(candidate.successSignal, found.successSignal))
        fail(NativeIntentIntakeError::invalidProvenance);
    // The member pointers let one loop serve both lists: the first names the list in the
    // candidate, the second the matching spans in the provenance.
    const auto eachFound = [&](std::vector<std::string> NativeIntentIntakeCandidate::*list,
                               std::vector<NativeIntentSourceSpan> NativeIntentIntakeProvenance::*spans) {
        for (const auto& entry : candidate.*list) {
            if (blank(entry)) continue;
            // Spans are kept per list, not per entry, so one match could hide a miss. With
            // deliverables {"report", "chart"} and a request that only mentions "report", the list
            // as a whole has a span; looked up alone, "chart" has none and is refused.
            auto alone = candidate;
            alone.*list = {entry};
            if ((NativeIntentIntakeRuntime::exactMatchProvenance(request, alone).*spans).empty())
                fail(NativeIntentIntakeError::invalidProvenance);
        }
    };
    eachFound(&NativeIntentIntakeCandidate::deliverables, &NativeIntentIntakeProvenance::deliverables);
    eachFound(&NativeIntentIntakeCandidate::prohibitedActions, &NativeIntentIntakeProvenance::prohibitedActions);
}

} // namespace

StudioAgentSkillDraftController::StudioAgentSkillDraftController(TavrixStudioStore& store, std::string text,
                                                                 std::optional<std::int64_t> revision,
                                                                 OptionsLoader optionsLoader,
                                                                 CaptureLoader captureLoader, QObject* parent)
    : QObject(parent), store_(&store), optionsLoader_(std::move(optionsLoader)),
      captureLoader_(std::move(captureLoader)), text_(std::move(text)), revision_(revision) {
    // An empty std::function throws when called, so an absent loader is replaced here and select
    // can call it without a check.
    if (!optionsLoader_)
        optionsLoader_ = [](const Selection& selection, const Sources& sources, const CancellationToken& token) {
            return NativeSkillSourceBinding::readingOptions(selection, sources, token);
        };
    if (!captureLoader_)
        captureLoader_ = [](const Selection& selection, const std::vector<std::string>& ids, const Sources& sources,
                            const std::string& manifest, const CancellationToken& token) {
            // A capture that throws leaves this lambda and is handled by the worker code in
            // attach; only the later recheck is caught here.
            Capture capture{NativeSkillSourceBinding::capture(selection, ids, sources, manifest, {}, token), nullptr};
            try {
                capture.snapshot.binding.validateCurrent(capture.snapshot.instructions, sources, token);
            } catch (...) {
                // The failure travels inside the result instead of being thrown, and landCapture
                // looks at it after its own checks of context and binding. A reading that went
                // stale meanwhile therefore gets the changed-context notice, not the attach
                // failure one.
                capture.currentCheck = std::current_exception();
            }
            return capture;
        };
}

StudioAgentSkillDraftController::~StudioAgentSkillDraftController() {
    // A reading still out stops; its answer finds no controller.
    if (loadTask_) loadTask_->request_stop();
}

std::string StudioAgentSkillDraftController::hash(const std::string& text) { return sha256Hex(text); }

// --- the draft -------------------------------------------------------------------------------------

void StudioAgentSkillDraftController::setText(std::string text) {
    // Setting the same text again is a no-op, so it keeps a skill choice, a prepared intake and
    // the notice. Callers that need these cleared in any case must call invalidate themselves.
    if (text == text_) return;
    text_ = std::move(text);
    // The new text and the dropped role cache come before invalidate, because its signals can run
    // slots at once and a slot that asks for roleIDs must get those of the new text.
    roleIDsCurrent_ = false;
    invalidate();
    Q_EMIT textChanged();
}

void StudioAgentSkillDraftController::setRevision(std::optional<std::int64_t> revision) {
    // An unchanged revision returns early for the same reason as an unchanged text: nothing that
    // depends on it has gone out of date.
    if (revision == revision_) return;
    revision_ = revision;
    invalidate();
    Q_EMIT revisionChanged();
}

void StudioAgentSkillDraftController::setSelectedRoleID(std::optional<std::string> roleID) {
    // The id is not checked against the plan here. An unknown role is accepted and shows up later,
    // when context finds no such role and select answers with noRoleNotice.
    if (roleID == selectedRoleID_) return;
    selectedRoleID_ = std::move(roleID);
    invalidate();
    Q_EMIT selectedRoleIDChanged();
}

const std::vector<std::string>& StudioAgentSkillDraftController::roleIDs() const {
    if (!roleIDsCurrent_) {
        try {
            roleIDs_ = NativeAgentWorkflowPlanDraft::draftRoleIDs(asBytes(text_));
        } catch (...) {
            // The draft is read as it is typed: one that does not parse yet names no roles.
            noteDroppedError("skill draft roles");
            roleIDs_.clear();
        }
        // Set after a failed parse too, so a broken draft is parsed once and then answers with an
        // empty list until the text changes.
        roleIDsCurrent_ = true;
    }
    return roleIDs_;
}

std::optional<std::string> StudioAgentSkillDraftController::activeSessionID() const {
    // store_ is a QPointer and turns null when the store is destroyed; from then on there is no
    // active conversation.
    return store_ ? store_->conversations().activeChatSessionId() : std::nullopt;
}

StudioAgentSkillDraftController::Sources StudioAgentSkillDraftController::currentSources() const {
    // Without a store the list is empty, so a choice made from a list with entries no longer
    // matches and is dropped as stale.
    return store_ ? store_->agentSkillSources() : Sources{};
}

std::optional<StudioAgentSkillDraftController::Context> StudioAgentSkillDraftController::context() const {
    // A context exists only while the selected role is present in the current text. It is built
    // afresh on each call, and comparing it with an earlier copy is how a change of text, role or
    // conversation is noticed.
    if (!selectedRoleID_) return std::nullopt;
    const auto& ids = roleIDs();
    if (std::find(ids.begin(), ids.end(), *selectedRoleID_) == ids.end()) return std::nullopt;
    return Context{text_, *selectedRoleID_, activeSessionID()};
}

// --- transient state -------------------------------------------------------------------------------

void StudioAgentSkillDraftController::setNotice(std::optional<std::string> notice) {
    // This setter and the ones below emit even when the value is the same, so invalidate raises
    // their signals also when there was nothing to clear.
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
}
void StudioAgentSkillDraftController::setLoading(bool loading) {
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}
void StudioAgentSkillDraftController::setSelection(std::optional<Selection> selection) {
    selection_ = std::move(selection);
    Q_EMIT selectionChanged();
}
void StudioAgentSkillDraftController::setReadingOptions(
    std::optional<NativeSkillSourceBinding::ReadingOptions> options) {
    readingOptions_ = std::move(options);
    Q_EMIT readingOptionsChanged();
}
void StudioAgentSkillDraftController::setConditionalDocumentIDs(std::set<std::string> ids) {
    conditionalDocumentIDs_ = std::move(ids);
    Q_EMIT conditionalDocumentIDsChanged();
}
void StudioAgentSkillDraftController::setIntakeDraft(std::optional<NativeIntentIntakeDraft> draft) {
    intakeDraft_ = std::move(draft);
    Q_EMIT intakeDraftChanged();
}

void StudioAgentSkillDraftController::invalidate() {
    setIntakeDraft(std::nullopt);
    intakeContext_.reset();
    // Answers carry the generation they began under. If a reading starts at 5 and another select
    // moves the counter to 6, the first answer still arrives with 5 and is ignored.
    ++generation_;
    if (loadTask_) {
        // The stop request only ends work early; it is the generation that keeps a result already
        // queued from landing.
        loadTask_->request_stop();
        loadTask_.reset();
    }
    setLoading(false);
    setSelection(std::nullopt);
    setReadingOptions(std::nullopt);
    setConditionalDocumentIDs({});
    // The context and sources go together with the options they were recorded for, so attach
    // cannot pair an old reading list with a new state.
    choiceContext_.reset();
    choiceSources_.clear();
    setNotice(std::nullopt);
}

void StudioAgentSkillDraftController::stale() {
    invalidate();
    // Must follow invalidate, which would otherwise wipe the notice.
    setNotice(changedContextNotice);
}

void StudioAgentSkillDraftController::attachFailed() {
    invalidate();
    setNotice(attachFailedNotice);
}

// --- skill choice ----------------------------------------------------------------------------------

void StudioAgentSkillDraftController::select(const Selection& selection) {
    invalidate();
    const auto taken = context();
    if (!taken) return setNotice(noRoleNotice);
    // Taken after invalidate has moved the counter; a value read before it would never match when
    // the answer lands.
    const auto generation = generation_;
    auto sources = currentSources();
    setSelection(selection);
    setLoading(true);
    setNotice(readingListNotice);
    CancellationSource task;
    // The stored copy shares its stop state with the token given to the worker, which is how
    // invalidate and the destructor reach the running read.
    loadTask_ = task;
    struct Read {
        std::optional<NativeSkillSourceBinding::ReadingOptions> options;
        bool failed = false;
    };
    // The worker lambda holds copies of the loader, selection, sources and token and does not
    // capture the controller. Only the second lambda touches members.
    GuiWorker::run(
        this,
        [loader = optionsLoader_, selection, sources, token = task.get_token()] {
            Read read;
            try {
                read.options = loader(selection, sources, token);
            } catch (...) {
                GuiWorker::logFailure("skill reading options", std::current_exception());
                read.failed = true;
            }
            // A loader may return normally after a stop request, so what it read is marked failed
            // whatever it contains.
            if (token.stop_requested()) read.failed = true;
            return read;
        },
        [this, generation, taken = *taken, sources](Read read) {
            landOptions(generation, taken, sources, std::move(read.options), read.failed);
        });
}

void StudioAgentSkillDraftController::landOptions(std::uint64_t generation, const Context& taken,
                                                  const Sources& sources,
                                                  std::optional<NativeSkillSourceBinding::ReadingOptions> options,
                                                  bool failed) {
    // Checked before anything else and left without a notice, because a newer operation may
    // already own the loading flag, the selection and the notice.
    if (generation != generation_) return;
    if (failed || !options) {
        invalidate();
        return setNotice(readingListFailedNotice);
    }
    // Changes of text and role already move the generation, but a switch of conversation or a
    // change of skill sources in the store does not, so both are compared here.
    if (context() != taken || currentSources() != sources) return stale();
    setReadingOptions(std::move(options));
    // Recorded only once the list has arrived. attach needs this context, so it cannot go ahead on
    // a selection whose reading list is still missing.
    choiceContext_ = context();
    choiceSources_ = sources;
    setLoading(false);
    loadTask_.reset();
    setNotice(readingListReadyNotice);
}

void StudioAgentSkillDraftController::setConditional(const std::string& id, bool selected) {
    // Ticks are frozen while a reading is out, so the ids given to a capture stay the ones on
    // screen.
    if (isLoading_ || !readingOptions_) return;
    const auto& documents = readingOptions_->conditionalDocuments;
    // Only ids offered as conditional documents by the current reading list can be ticked; others
    // are ignored silently.
    if (std::none_of(documents.begin(), documents.end(), [&id](const auto& document) { return document.id == id; }))
        return;
    auto ids = conditionalDocumentIDs_;
    if (selected) {
        ids.insert(id);
    } else {
        ids.erase(id);
    }
    // Ticking a document twice, or clearing one that was not ticked, leaves the set equal and
    // emits nothing. The generation stays put, since ticks belong to the choice and do not make it
    // stale.
    if (ids != conditionalDocumentIDs_) setConditionalDocumentIDs(std::move(ids));
}

void StudioAgentSkillDraftController::attach() {
    // Also reached when a reading is still out: stale then stops that reading and clears the
    // choice, so a second press during a capture cancels the first. If the role has vanished from
    // the text, context is empty and the comparison fails as well.
    if (isLoading_ || !choiceContext_ || choiceContext_ != context() || !selection_ || !readingOptions_ ||
        currentSources() != choiceSources_)
        return stale();
    // Everything the capture depends on is copied at this moment, so landCapture can compare the
    // answer with what was asked for. The ids come from a std::set and are therefore ascending and
    // free of duplicates.
    HeldCapture held{
        *selection_,    std::vector<std::string>(conditionalDocumentIDs_.begin(), conditionalDocumentIDs_.end()),
        choiceSources_, readingOptions_->manifestSHA256,
        generation_,    *choiceContext_};
    setLoading(true);
    setNotice(capturingNotice);
    CancellationSource task;
    loadTask_ = task;
    struct Read {
        std::optional<Capture> capture;
        bool failed = false;
    };
    GuiWorker::run(
        this,
        [loader = captureLoader_, held, token = task.get_token()] {
            Read read;
            try {
                read.capture = loader(held.selection, held.ids, held.sources, held.manifestSHA256, token);
            } catch (...) {
                GuiWorker::logFailure("skill capture", std::current_exception());
                read.failed = true;
            }
            if (token.stop_requested()) read.failed = true;
            return read;
        },
        [this, held](Read read) { landCapture(held, std::move(read.capture), read.failed); });
}

void StudioAgentSkillDraftController::landCapture(const HeldCapture& held, std::optional<Capture> capture,
                                                  bool failed) {
    if (held.generation != generation_) return;
    if (failed || !capture) return attachFailed();
    // Everything the person could have changed meanwhile, then what was asked of the reader.
    const std::vector<std::string> ticked(conditionalDocumentIDs_.begin(), conditionalDocumentIDs_.end());
    // The insertion below works on the held text, so it must still equal the current one, or edits
    // made during the capture would be lost.
    if (context() != held.context || currentSources() != held.sources || selection_ != held.selection ||
        ticked != held.ids)
        return stale();
    const auto& binding = capture->snapshot.binding;
    const auto manifest = binding.documentSHA256.find(std::string(NativeSkillSourceBinding::manifestPath));
    // The captured manifest must have the digest seen with the reading list. Otherwise the
    // documents were chosen from a list that the manifest no longer describes.
    if (binding.selection != held.selection || binding.conditionalDocumentIDs != held.ids ||
        manifest == binding.documentSHA256.end() || manifest->second != held.manifestSHA256)
        return attachFailed();
    if (capture->currentCheck) return attachFailed();
    std::string text;
    try {
        // The skill id is "source-" plus at most the first 32 characters of the selection id: a
        // 64-character id gives 39 characters, a shorter one is used whole. Selections that share
        // those 32 characters get the same skill id.
        NativeAgentWorkflowSkill skill{"source-" + held.selection.id.substr(0, 32), capture->snapshot.instructions,
                                       hash(capture->snapshot.instructions), binding};
        text = decodedText(
            NativeAgentWorkflowPlanDraft::insertingSkill(skill, asBytes(held.context.text), held.context.roleID));
    } catch (...) {
        GuiWorker::logFailure("skill attach", std::current_exception());
        return attachFailed();
    }
    // Called explicitly because setText returns early on an equal text, and the finished choice
    // and loading flag must be cleared then too.
    invalidate();
    setText(std::move(text));
    // The message reads held and the local capture, not the members, which invalidate has just
    // emptied.
    setNotice(held.context.roleID + " 역할 초안에 " + held.selection.name + "을 추가했습니다. 문서 " +
              std::to_string(binding.documentSHA256.size()) + "개 · 원문 SHA-256 " + binding.sourceSHA256 +
              ". 저장·등록·실행은 하지 않았습니다.");
}

void StudioAgentSkillDraftController::cancel() {
    // Read before invalidate clears both values. With nothing chosen, cancel only clears the
    // notice and a prepared intake; a save or load that is out goes on.
    const bool chosen = selection_.has_value() || isLoading_;
    invalidate();
    if (chosen) setNotice(cancelledNotice);
}

// --- journal ---------------------------------------------------------------------------------------

void StudioAgentSkillDraftController::saveDraft() {
    if (journalBusy_ || !store_) return;
    invalidate();
    journalBusy_ = true;
    struct Saved {
        std::optional<std::int64_t> revision; // nothing: not saved
        bool unconfirmed = false;
    };
    // The journal is fetched from the store here, on the GUI thread, and the text and revision are
    // copied with it, so later typing does not alter what is written.
    GuiWorker::run(
        this,
        [journal = store_->workflow().agentWorkflowJournal(), text = text_, revision = revision_]() -> Saved {
            // Stays 0 when the editor has no revision and the journal holds no draft, which marks
            // a first save.
            std::int64_t expected = 0;
            try {
                if (revision) {
                    expected = *revision;
                } else if (journal.loadDraft()) {
                    // A draft this editor never read is never overwritten.
                    fail(NativeAgentWorkflowJournalError::staleRevision);
                }
                return Saved{journal.saveDraft(text, expected), false};
            } catch (const Error<NativeAgentWorkflowJournalError>& error) {
                GuiWorker::logFailure("skill draft save", std::current_exception());
                // The new draft is in place, only not confirmed: its revision is the stored one.
                if (error.code() == NativeAgentWorkflowJournalError::writtenUnconfirmed) {
                    // Worked out from what was sent, as the error takes the place of a return
                    // value: an editor at revision 7 gets 8, and a first save gets 1.
                    return Saved{expected + 1, true};
                }
                return Saved{};
            } catch (...) {
                GuiWorker::logFailure("skill draft save", std::current_exception());
                return Saved{};
            }
        },
        [this, sent = text_](Saved outcome) {
            // Released before any return below, so a failed save can be tried again at once.
            journalBusy_ = false;
            const auto saved = outcome.revision;
            if (!saved) return setNotice(saveFailedNotice);
            // Text typed while the save was out is newer than what was saved.
            if (text_ != sent) {
                // Keeps the newer text but takes over the stored revision, so the next save builds
                // on the draft just written. setRevision may clear the notice, hence the order.
                setRevision(saved);
                return setNotice(outcome.unconfirmed ? savedUnconfirmedNotice : savedBeforeEditNotice);
            }
            // The text is the one saved: only its revision moves, and a skill selection begun
            // while the save was out stays.
            if (saved != revision_) {
                // Assigned directly because setRevision would invalidate. An intake prepared
                // during the save still carries the old revision in its context, so reviewedIntake
                // will refuse it.
                revision_ = saved;
                Q_EMIT revisionChanged();
            }
            setNotice(outcome.unconfirmed ? savedUnconfirmedNotice : savedNotice);
        });
}

void StudioAgentSkillDraftController::loadDraft() {
    if (journalBusy_ || !store_) return;
    invalidate();
    journalBusy_ = true;
    struct Read {
        std::optional<NativeAgentWorkflowJournal::LoadedDraft> draft;
        bool failed = false;
    };
    GuiWorker::run(
        this,
        [journal = store_->workflow().agentWorkflowJournal()] {
            Read read;
            try {
                read.draft = journal.loadDraft();
            } catch (...) {
                GuiWorker::logFailure("skill draft load", std::current_exception());
                read.failed = true;
            }
            return read;
        },
        [this, before = text_](Read read) {
            journalBusy_ = false;
            if (read.failed) return setNotice(loadFailedNotice);
            // Text typed while the read was out is never replaced by what was read.
            if (text_ != before) return setNotice(loadKeptEditNotice);
            if (!read.draft) {
                // With nothing stored the editor gives up its revision, so its next save is
                // treated as a first one.
                setRevision(std::nullopt);
                return setNotice(nothingStoredNotice);
            }
            setText(std::move(read.draft->text));
            setRevision(read.draft->revision);
            // The role was picked in the previous text, so it has to be chosen again. These three
            // setters can each clear the notice, which is why it comes after them.
            setSelectedRoleID(std::nullopt);
            setNotice(loadedNotice);
        });
}

// --- reviewed request and file scope ---------------------------------------------------------------

void StudioAgentSkillDraftController::prepareIntake(const std::string& requestID, const std::string& projectID,
                                                    const std::string& request,
                                                    const NativeIntentIntakeCandidate& candidate) {
    // Runs before the checks, so when one of them throws, an earlier intake is already gone; the
    // plan text is unchanged.
    invalidate();
    const auto provenance = NativeIntentIntakeRuntime::exactMatchProvenance(request, candidate);
    requireEveryFieldFound(request, candidate, provenance);
    auto draft =
        NativeIntentIntakeRuntime::prepare(requestID, projectID, request, candidate, provenance, {}, std::nullopt);
    // Set before the draft is moved from and before its signal, so the digest is still readable
    // and a slot that calls reviewedIntake finds a matching context.
    intakeContext_ = IntakeContext{text_, revision_, activeSessionID(), projectID, draft.sourceRequestSHA256};
    setIntakeDraft(std::move(draft));
    setNotice(intakePreparedNotice);
}

NativeIntentIntakeDraft StudioAgentSkillDraftController::reviewedIntake(const std::string& request,
                                                                        const std::string& projectID) {
    const IntakeContext current{text_, revision_, activeSessionID(), projectID, hash(request)};
    // Comparing the request by digest means that one changed character, even a space, makes the
    // intake unusable. It must also still have the draftCandidate status.
    if (intakeDraft_ && intakeContext_ == current && intakeDraft_->status == NativeIntentIntakeDraft::draftCandidate)
        return *intakeDraft_;
    setIntakeDraft(std::nullopt);
    intakeContext_.reset();
    fail(NativeAgentWorkflowError::notReady);
}

void StudioAgentSkillDraftController::applyReviewedIntake(const std::string& request, const std::string& projectID) {
    const auto intake = reviewedIntake(request, projectID);
    // setText comes after this call, so if it throws the draft is unchanged. A changed text then
    // drops the prepared intake, and applying again needs a new prepareIntake.
    auto text = decodedText(NativeAgentWorkflowPlanDraft::attachingReviewedIntake(
        intake, asBytes(text_), activeSessionID(), revision_, hash(text_), std::nullopt));
    setText(std::move(text));
    setNotice(intakeAppliedNotice);
}

void StudioAgentSkillDraftController::applyFileScope(
    const std::string& projectRoot, const std::vector<std::string>& allow, const std::vector<std::string>& deny,
    const std::vector<std::string>& readSet, const std::vector<std::string>& writeSet, const std::string& expectedText,
    const std::optional<std::int64_t>& expectedRevision) {
    // Checked first, so the paths are applied only to the very text and revision the caller was
    // looking at.
    if (text_ != expectedText || revision_ != expectedRevision) fail(NativeAgentWorkflowError::staleReviewedIntake);
    // The intake is taken from the plan text itself, not from intakeDraft_, so a scope can be set
    // long after the prepared intake was cleared, for instance on a draft loaded from the journal.
    const auto plan = NativeAgentWorkflowPlan::decode(asBytes(text_));
    if (!plan.reviewedIntake || plan.reviewedIntake->sessionID != activeSessionID())
        fail(NativeAgentWorkflowError::invalidReviewedIntake);
    const auto& intake = plan.reviewedIntake->intake;
    auto scope = NativeIntentIntakeRuntime::scope(intake, projectRoot, allow, deny, readSet, writeSet);
    // Attaches the same intake again, this time with the scope, where applyReviewedIntake passes
    // none.
    auto text = decodedText(NativeAgentWorkflowPlanDraft::attachingReviewedIntake(
        intake, asBytes(text_), activeSessionID(), revision_, hash(text_), std::move(scope)));
    setText(std::move(text));
    setNotice(fileScopeAppliedNotice);
}

} // namespace tavrix
