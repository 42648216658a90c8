/*
 * Runs a two-stage repair: preview() reviews the typed inputs and stores the result in pending_,
 * and confirm() moves it to attempted_ before asking the workflow session to repair and then
 * select the candidate. At most one of the two is set at a time, and busy_ keeps a second
 * operation from starting. Replies arrive through callbacks that hold a guarded pointer to the
 * controller; the preview and confirm callbacks also compare inputGeneration_ with the value
 * captured at the start. If the outcome is uncertain, attempted_ stays, so that readback() can
 * repeat the selection step alone.
 */
#include "app/studio/workflow/StudioAgentPublicationRepairController.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/store/StudioWorkflowSession.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <QPointer>
#include <charconv>
#include <utility>

namespace tavrix {

// Keeps only a reference to the session, which must therefore outlive this controller.
StudioAgentPublicationRepairController::StudioAgentPublicationRepairController(StudioWorkflowSession& workflow,
                                                                               QObject* parent)
    : QObject(parent), workflow_(workflow) {}

// Like the other setters, it checks nothing: size and revision rules wait for preview(), and
// assigning identical text still counts as an edit.
void StudioAgentPublicationRepairController::setSourceJSON(std::string text) {
    sourceJSON_ = std::move(text);
    invalidate();
}
void StudioAgentPublicationRepairController::setCandidateJSON(std::string text) {
    candidateJSON_ = std::move(text);
    invalidate();
}
void StudioAgentPublicationRepairController::setSourceRevision(std::string text) {
    sourceRevision_ = std::move(text);
    invalidate();
}
void StudioAgentPublicationRepairController::setTemporaryLeaf(std::string text) {
    temporaryLeaf_ = std::move(text);
    invalidate();
}

// Leaves busy_ alone, because a running operation still owns it and its callback releases it.
// Clearing it here would let a second operation start beside the first.
void StudioAgentPublicationRepairController::invalidate() {
    ++inputGeneration_;
    pending_.reset();
    attempted_.reset();
    status_ = "inputs_changed";
    message_.reset();
    Q_EMIT changed();
}

// An empty optional means no run was selected, which differs from an expired weak pointer, meaning
// a run was selected and has since gone.
StudioAgentPublicationRepairController::RunIdentity StudioAgentPublicationRepairController::currentIdentity() const {
    if (!workflow_.agentWorkflow()) return std::nullopt;
    return std::weak_ptr<NativeAgentWorkflowRuntime>(workflow_.agentWorkflow());
}

// A review made with no run selected stays current only while there is still none. Otherwise the
// very same run object must be alive and selected; an equal but different run does not count.
bool StudioAgentPublicationRepairController::isCurrent(const RunIdentity& identity) const {
    const auto& current = workflow_.agentWorkflow();
    if (!identity) return !current;
    // An expired object is never the current one, even if a new one took its address.
    const auto held = identity->lock();
    return held && held == current;
}

// Covers state only. The ticket, digest and consent are checked in confirm().
bool StudioAgentPublicationRepairController::canConfirm() const {
    return !busy_ && pending_ && isCurrent(pending_->selectedIdentity);
}

// While confirm() runs, attempted_ is already set, so it is busy_ that holds readback back until
// the outcome is known.
bool StudioAgentPublicationRepairController::canReadback() const {
    return !busy_ && attempted_ && isCurrent(attempted_->selectedIdentity);
}

// The sign is stripped by hand because std::from_chars accepts no leading plus. For example "+12"
// gives 12 and "007" gives 7, while " 7", "12a" and "-3" give nothing.
std::optional<std::int64_t> StudioAgentPublicationRepairController::parseRevision(const std::string& text) {
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone "+" or "-" ends here, as does empty text.
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits, such as 9223372036854775808, is reported as an error by
    // from_chars and refused instead of being wrapped or clamped.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (negative || value < 1) return std::nullopt;
    return value;
}

// Shared by the synchronous checks and the callback in preview(). It releases busy_ and announces
// the change, so callers return straight after it.
void StudioAgentPublicationRepairController::failReview() {
    pending_.reset();
    status_ = "input";
    message_ = reviewFailedMessage;
    busy_ = false;
    Q_EMIT changed();
}

void StudioAgentPublicationRepairController::preview() {
    if (busy_) return;
    pending_.reset();
    attempted_.reset();
    message_.reset();
    status_ = "input";
    // Set before the local checks, so an immediate refusal emits changed twice: once busy, once
    // through failReview().
    busy_ = true;
    Q_EMIT changed();

    const auto revision = parseRevision(sourceRevision_);
    if (!revision || !planTextFits(sourceJSON_) || !planTextFits(candidateJSON_)) return failReview();
    Bytes source = toBytes(sourceJSON_);
    Bytes candidate = toBytes(candidateJSON_);
    NativeAgentWorkflowReplacementReview review;
    try {
        review =
            NativeAgentWorkflowReplacementReview::reviewReplacement(source, sha256Hex(ByteView(source)), candidate);
    } catch (...) {
        GuiWorker::logFailure("publication repair review", std::current_exception());
        return failReview();
    }
    // Set after the review returns, so these values replace whatever it carried: the typed
    // revision is bound in, and the review stays a proposal without permission to execute.
    review.sourceCheckpointRevision = *revision;
    review.status = "proposal_only";
    review.executionAuthorized = false;
    review.sourceModified = false;

    // Captured just before the request, so the reply is compared with the inputs and run that it
    // was made for.
    const auto generation = inputGeneration_;
    const auto identity = currentIdentity();
    QPointer<StudioAgentPublicationRepairController> guard(this);
    workflow_.reviewAgentWorkflowPublicationRepair(
        source, candidate, review, temporaryLeaf_,
        [guard, generation, identity, source, candidate,
         review](Outcome<NativeAgentWorkflowPublicationRepairReview> outcome) {
            if (!guard) return;
            auto& self = *guard;
            // Checked before the error, so a late failure cannot replace the "inputs_changed"
            // status. Only busy_ is still to be released.
            if (self.inputGeneration_ != generation) {
                // The inputs changed meanwhile: the answer belongs to texts no
                // longer shown.
                self.busy_ = false;
                Q_EMIT self.changed();
                return;
            }
            if (outcome.error || !outcome.value || !self.isCurrent(identity)) return self.failReview();
            // Stores the captured bytes, not the current text members, so a confirmation acts on
            // exactly what was reviewed.
            self.pending_ = Preview{Uuid::random(), source, candidate, review, *outcome.value, identity};
            self.status_ = "reviewed";
            self.message_ = reviewedMessage;
            self.busy_ = false;
            Q_EMIT self.changed();
        });
}

void StudioAgentPublicationRepairController::cancel() {
    if (busy_ || !pending_) return;
    pending_.reset();
    status_ = "cancelled";
    message_ = cancelledMessage;
    Q_EMIT changed();
}

void StudioAgentPublicationRepairController::confirm(const Uuid& ticketID, const std::string& checkpointSHA256,
                                                     bool consent) {
    if (busy_ || !pending_) return;
    // Missing consent keeps pending_, so the same ticket can be confirmed again with consent
    // given.
    if (!consent) {
        message_ = consentMessage;
        Q_EMIT changed();
        return;
    }
    // Each review has a new ticket, so a confirmation from an earlier one fails here. Any mismatch
    // discards the review, and a new preview is needed.
    if (ticketID != pending_->id || checkpointSHA256 != pending_->repair.checkpointSHA256 ||
        !isCurrent(pending_->selectedIdentity)) {
        pending_.reset();
        status_ = "selection_changed";
        message_ = staleMessage;
        Q_EMIT changed();
        return;
    }
    attempted_ = std::move(pending_);
    // Moving from an optional leaves it engaged with a moved-from value; without this reset
    // pending_ would still look like a usable review.
    pending_.reset();
    busy_ = true;
    Q_EMIT changed();

    const auto generation = inputGeneration_;
    // A copy, because an input edit during the repair resets attempted_ while the callbacks still
    // need the data.
    const Preview preview = *attempted_;
    QPointer<StudioAgentPublicationRepairController> guard(this);
    workflow_.repairAgentWorkflowPublication(
        preview.source, preview.candidate, preview.review, preview.repair, checkpointSHA256,
        [guard, generation, preview](Outcome<NativeAgentWorkflowCheckpoint> outcome) {
            if (!guard) return;
            auto& self = *guard;
            if (self.inputGeneration_ != generation) {
                self.busy_ = false;
                Q_EMIT self.changed();
                return;
            }
            // Any repair error is treated as uncertain, not as a clean failure, and attempted_ is
            // kept for readback().
            if (outcome.error) return self.finishSelection(false);
            // The repaired candidate becomes the workflow session's run; a failure here leaves it uncertain.
            self.workflow_.recoverRegisteredAgentWorkflowReplacement(preview.source, preview.candidate, preview.review,
                                                                     [guard, generation](std::exception_ptr error) {
                                                                         // Guard and generation are tested again because the
                                                                         // controller may be destroyed or edited during this
                                                                         // second step too. busy_ stays set across both
                                                                         // steps.
                                                                         if (!guard) return;
                                                                         if (guard->inputGeneration_ != generation) {
                                                                             guard->busy_ = false;
                                                                             Q_EMIT guard->changed();
                                                                             return;
                                                                         }
                                                                         guard->finishSelection(!error);
                                                                     });
        });
}

// On failure attempted_ is kept, which is what makes canReadback() true while the same run stays
// selected.
void StudioAgentPublicationRepairController::finishSelection(bool selected) {
    busy_ = false;
    if (selected) {
        attempted_.reset();
        status_ = "repaired";
        message_ = repairedMessage;
    } else {
        status_ = "uncertain";
        message_ = uncertainMessage;
    }
    Q_EMIT changed();
}

// Repeats only the selection call with the stored bytes and review, never the repair itself.
void StudioAgentPublicationRepairController::readback() {
    if (!canReadback()) return;
    busy_ = true;
    Q_EMIT changed();
    const auto& attempted = *attempted_;
    QPointer<StudioAgentPublicationRepairController> guard(this);
    workflow_.recoverRegisteredAgentWorkflowReplacement(attempted.source, attempted.candidate, attempted.review,
                                                        [guard](std::exception_ptr error) {
                                                            if (!guard) return;
                                                            auto& self = *guard;
                                                            self.busy_ = false;
                                                            if (!error) {
                                                                self.attempted_.reset();
                                                                self.status_ = "readback_recovered";
                                                                self.message_ = readbackMessage;
                                                            } else {
                                                                // Keeps attempted_ and the status, so the readback
                                                                // can be tried again.
                                                                self.message_ = readbackFailedMessage;
                                                            }
                                                            Q_EMIT self.changed();
                                                        });
}

} // namespace tavrix
