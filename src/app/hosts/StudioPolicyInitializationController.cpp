/*
 * Moves inspection, planning and applying off the GUI thread and publishes what comes back.
 * refresh(), preview() and an accepted approve() share one path: begin() empties the published
 * state and marks it busy, the worker builds a value from captured copies only, and the landing
 * callback stores that value and calls end(). Worker code touches no member, so the state needs no
 * lock. The plan left by preview() is what approve() consumes; without one, approve() does
 * nothing.
 */
#include "app/hosts/StudioPolicyInitializationController.hpp"

#include "app/base/GuiWorker.hpp"

#include <utility>

namespace tavrix {

namespace CP = NativeControlPlaneInitialization;

namespace {

// What a read found: the inspection, a plan where one was asked for, and the notice to show.
struct PolicyRead {
    std::optional<CP::Inspection> inspection;
    std::optional<CP::Plan> plan;
    // Points at one of the header's fixed texts, so the pointer stays valid across threads; null
    // means there is nothing to tell.
    const char* message = nullptr;
};

// The receipt of an apply (or why it failed) and the inspection made afterwards either way.
using PolicyApplyOutcome = std::pair<Outcome<CP::Receipt>, std::optional<CP::Inspection>>;

// Turns a throwing inspection into an empty value after logging it, so callers on the worker only
// have to test for presence.
std::optional<CP::Inspection> inspectQuietly(const std::filesystem::path& root) {
    try {
        return CP::inspect(root);
    } catch (const std::exception&) {
        GuiWorker::logFailure("policy inspection", std::current_exception());
        return std::nullopt;
    }
}

} // namespace

StudioPolicyInitializationController::StudioPolicyInitializationController(std::filesystem::path root, Prepare prepare,
                                                                           Apply apply, QObject* parent)
    : QObject(parent), root_(std::move(root)), prepare_(std::move(prepare)), apply_(std::move(apply)) {
    if (!prepare_) {
        prepare_ = [](const std::filesystem::path& at, const std::string& mode) {
            return CP::prepareBundled(at, mode);
        };
    }
    if (!apply_) {
        apply_ = [](const CP::Plan& plan, const std::string& digest) { return CP::apply(plan, digest); };
    }
}

// The inspection goes too, so nothing read before the operation is shown as current while it runs.
// The busy flag is set before the signal because listeners redraw from it.
void StudioPolicyInitializationController::begin() {
    plan_.reset();
    result_.reset();
    inspection_.reset();
    message_.reset();
    busy_ = true;
    Q_EMIT changed();
}

// Busy is cleared first so that a listener of either signal may start the next operation at once;
// begun any earlier, it would be ignored.
void StudioPolicyInitializationController::end() {
    busy_ = false;
    Q_EMIT changed();
    Q_EMIT finished();
}

void StudioPolicyInitializationController::refresh() {
    if (busy_) return;
    begin();
    GuiWorker::run(
        this,
        [root = root_] {
            PolicyRead outcome;
            outcome.inspection = inspectQuietly(root);
            if (!outcome.inspection) outcome.message = unreadableMessage;
            return outcome;
        },
        [this](PolicyRead outcome) {
            inspection_ = std::move(outcome.inspection);
            if (outcome.message) message_ = outcome.message;
            end();
        });
}

void StudioPolicyInitializationController::preview(const std::string& mode) {
    if (busy_) return;
    begin();
    GuiWorker::run(
        this,
        [root = root_, prepare = prepare_, mode] {
            PolicyRead outcome;
            outcome.inspection = inspectQuietly(root);
            if (!outcome.inspection) {
                outcome.message = planFailedMessage;
                return outcome;
            }
            // Partial and damaged contracts stop here as well, before prepare is called. The
            // inspection is still returned, so the status appears beside the message.
            if (outcome.inspection->status != CP::Status::notInitialized) {
                outcome.message = existingMessage;
                return outcome;
            }
            auto prepared = [&] { return prepare(root, mode); };
            Outcome<CP::Plan> plan = GuiWorker::attempt("policy initialization preview", prepared);
            // A plan made for another folder or declaration is stale.
            if (plan.value && plan.value->root == root && plan.value->mode == mode) {
                outcome.plan = std::move(plan.value);
                return outcome;
            }
            outcome.message = planFailedMessage;
            return outcome;
        },
        [this](PolicyRead outcome) {
            // Inspection, plan and message are all stored before end() signals, so listeners never
            // see a half-updated result.
            inspection_ = std::move(outcome.inspection);
            plan_ = std::move(outcome.plan);
            if (outcome.message) message_ = outcome.message;
            end();
        });
}

// Completes within the call: it emits changed but not finished, as no worker result is awaited.
void StudioPolicyInitializationController::cancel() {
    if (busy_) return;
    plan_.reset();
    result_.reset();
    message_.reset();
    Q_EMIT changed();
}

void StudioPolicyInitializationController::approve(std::string expectedDigest) {
    if (busy_ || !plan_) return;
    // A mismatch keeps the plan, so the right digest can still be approved afterwards.
    if (expectedDigest != plan_->digest || plan_->root != root_) {
        message_ = mismatchMessage;
        Q_EMIT changed();
        return;
    }
    // Taken out before it is applied: whatever follows, this approval never runs again.
    CP::Plan taken = std::move(*plan_);
    // Must follow the move above, since begin() resets the held plan.
    begin();
    GuiWorker::run(
        this,
        [root = root_, apply = apply_, taken = std::move(taken), expectedDigest = std::move(expectedDigest)] {
            auto applied = [&] { return apply(taken, expectedDigest); };
            PolicyApplyOutcome outcome{GuiWorker::attempt("policy initialization apply", applied), {}};
            // Read after a failed apply too, so the state shown is what is on disk now and not
            // what the plan intended.
            outcome.second = inspectQuietly(root);
            return outcome;
        },
        [this](PolicyApplyOutcome outcome) {
            result_ = std::move(outcome.first.value);
            message_ = result_ ? appliedMessage : applyFailedMessage;
            inspection_ = std::move(outcome.second);
            end();
        });
}

} // namespace tavrix
