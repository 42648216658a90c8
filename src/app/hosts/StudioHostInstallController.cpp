/*
 * Runs host inspection, plan preparation and plan application on workers and publishes what they
 * return. An operation that calls a service returns early while busy_ is set, clears the last
 * action's state, raises busy and gives the worker its own reference to the service. The queued
 * result stores its values first and lowers busy last, so one changed signal shows the finished
 * state. A plan comes from preview or previewReplacement and is used up by approve, provided the
 * digest handed in matches.
 */
#include "app/hosts/StudioHostInstallController.hpp"

#include "app/base/GuiWorker.hpp"

#include <utility>

namespace tavrix {

namespace {

// Forwards each call to an integration it owns by value, so a worker holding the shared pointer
// needs nothing from the controller that started it.
class NativeHostInstallService final : public StudioHostInstallController::Service {
  public:
    explicit NativeHostInstallService(NativeHostIntegration integration) : integration_(std::move(integration)) {}

    std::vector<NativeHostIntegrationRow> inspect() const override { return integration_.inspect(); }
    NativeHostIntegration::InstallPlan
    prepareInstall(const std::string& hostID, const std::optional<std::string>& replacingCommand) const override {
        return integration_.prepareInstall(hostID, replacingCommand);
    }
    NativeHostConfigurationTransaction::Result applyInstall(const NativeHostIntegration::InstallPlan& plan,
                                                            const std::string& approvedDigest) const override {
        return integration_.applyInstall(plan, approvedDigest);
    }
    std::vector<NativeHostIntegration::ReplacementCandidate>
    replacementCandidates(const std::string& hostID) const override {
        return integration_.replacementCandidates(hostID);
    }
    NativeHostIntegration::InstallPlan prepareReplacement(const std::string& hostID,
                                                          const std::string& candidateID) const override {
        return integration_.prepareReplacement(hostID, candidateID);
    }

  private:
    NativeHostIntegration integration_;
};

// The applied result (or why it failed) and the rows inspected afterwards, which come either way.
using HostApplyOutcome =
    std::pair<Outcome<NativeHostConfigurationTransaction::Result>, std::vector<NativeHostIntegrationRow>>;

// The rows of a fresh inspection; an inspection cannot fail, but nothing thrown may leave a worker.
std::vector<NativeHostIntegrationRow> inspectRows(const StudioHostInstallController::Service& service) {
    try {
        return service.inspect();
    } catch (const std::exception&) {
        // The caller gets an empty list and the reason goes to the log, so an apply that has
        // already finished still reports its own result.
        GuiWorker::logFailure("host inspection", std::current_exception());
        return {};
    }
}

} // namespace

std::shared_ptr<const StudioHostInstallController::Service>
StudioHostInstallController::service(NativeHostIntegration integration) {
    return std::make_shared<NativeHostInstallService>(std::move(integration));
}

StudioHostInstallController::StudioHostInstallController(std::shared_ptr<const Service> service,
                                                         std::shared_ptr<const Service> replacementService,
                                                         QObject* parent)
    : QObject(parent), service_(std::move(service)), replacementService_(std::move(replacementService)) {}

// Resets what belongs to one action and leaves rows and candidates alone. It emits nothing; the
// caller follows with setBusy or changed.
void StudioHostInstallController::clearActionState() {
    plan_.reset();
    result_.reset();
    message_.reset();
}

// The list and its host go together, because the view shows the candidates under the host whose id
// is held here. Emits nothing either.
void StudioHostInstallController::closeCandidates() {
    replacementCandidates_.clear();
    replacementHostID_.reset();
}

// Emits on each call, so callers change the other fields first and let this one signal publish
// them together.
void StudioHostInstallController::setBusy(bool busy) {
    busy_ = busy;
    Q_EMIT changed();
}

void StudioHostInstallController::refresh() {
    if (busy_) return;
    closeCandidates();
    clearActionState();
    setBusy(true);
    GuiWorker::run(
        this, [service = service_] { return inspectRows(*service); },
        [this](std::vector<NativeHostIntegrationRow> rows) {
            rows_ = std::move(rows);
            setBusy(false);
        });
}

void StudioHostInstallController::cancel() {
    if (busy_) return;
    closeCandidates();
    clearActionState();
    Q_EMIT changed();
}

void StudioHostInstallController::preview(std::string hostID, std::optional<std::string> replacingCommand) {
    if (busy_) return;
    // An open candidate list stays open.
    clearActionState();
    setBusy(true);
    GuiWorker::runCatching(
        this, "host install preview",
        [service = service_, hostID, replacingCommand] { return service->prepareInstall(hostID, replacingCommand); },
        [this](Outcome<NativeHostIntegration::InstallPlan> outcome) {
            // A failed preparation has no value, which leaves plan_ empty and the message as the
            // only outcome.
            plan_ = std::move(outcome.value);
            if (!plan_) message_ = previewFailedMessage;
            setBusy(false);
        });
}

void StudioHostInstallController::inspectReplacements(std::string hostID) {
    // Without a replacement service it returns before touching any state, so a plan on show stays.
    if (busy_ || !replacementService_) return;
    closeCandidates();
    clearActionState();
    replacementHostID_ = hostID;
    setBusy(true);
    GuiWorker::runCatching(
        this, "host replacement candidates",
        [service = replacementService_, hostID] { return service->replacementCandidates(hostID); },
        [this](Outcome<std::vector<NativeHostIntegration::ReplacementCandidate>> outcome) {
            if (outcome.value) {
                replacementCandidates_ = std::move(*outcome.value);
            } else {
                message_ = candidatesFailedMessage;
            }
            setBusy(false);
        });
}

void StudioHostInstallController::previewReplacement(std::string hostID, std::string candidateID) {
    if (busy_ || !replacementService_) return;
    // The list closes before the plan is prepared.
    closeCandidates();
    // hostID and candidateID are this call's own copies, so emptying the list they may have been
    // read from cannot invalidate them.
    clearActionState();
    setBusy(true);
    GuiWorker::runCatching(
        this, "host replacement preview",
        [service = replacementService_, hostID, candidateID] {
            return service->prepareReplacement(hostID, candidateID);
        },
        [this](Outcome<NativeHostIntegration::InstallPlan> outcome) {
            plan_ = std::move(outcome.value);
            if (!plan_) message_ = replacementFailedMessage;
            setBusy(false);
        });
}

void StudioHostInstallController::approve(const std::string& expectedDigest) {
    if (busy_ || !plan_) return;
    // On a mismatch the plan is kept and nothing is applied: with a plan of digest "b2" and "a1"
    // handed in, only the message changes, and the plan can still be cancelled or approved with
    // "b2".
    if (plan_->digest() != expectedDigest) {
        message_ = mismatchMessage;
        Q_EMIT changed();
        return;
    }
    // Taken out before it is applied: a second approval finds no plan.
    InstallPlan taken = std::move(*plan_);
    clearActionState();
    // A plan that replaces a command goes through the replacement service if there is one;
    // otherwise service_ applies it.
    const std::shared_ptr<const Service> applying =
        taken.replacedCommand && replacementService_ ? replacementService_ : service_;
    setBusy(true);
    GuiWorker::run(
        this,
        [applying, service = service_, taken = std::move(taken)] {
            auto apply = [&] { return applying->applyInstall(taken, taken.digest()); };
            // A failed apply becomes an outcome without a value, so the inspection below still
            // runs. It has to come second, or the rows would show the settings from before the
            // change, and it uses service_ whichever service applied, as refresh does.
            HostApplyOutcome outcome{GuiWorker::attempt("host install apply", apply), {}};
            outcome.second = inspectRows(*service);
            return outcome;
        },
        [this](HostApplyOutcome outcome) {
            result_ = std::move(outcome.first.value);
            if (!result_) {
                message_ = applyFailedMessage;
            } else {
                // A result that could not be verified is still kept, so the view can show its
                // status and where the original was preserved.
                message_ = result_->localVerified ? verifiedMessage : unverifiedMessage;
            }
            rows_ = std::move(outcome.second);
            setBusy(false);
        });
}

} // namespace tavrix
