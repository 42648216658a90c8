/*
 * Forwards the views' reads and operations to the store and its parts, keeping no copy of any
 * value. Several change signals are merged into the single changed(), which says nothing about
 * what changed, so listeners read again what they show. Hooks come first for the check-in summary
 * and its refresh, and are the only route for the toast.
 */
#include "app/studio/conversation/StudioConversationModel.hpp"

namespace tavrix {

// The store is kept as a plain reference and must outlive every call on this model.
StudioStoreConversationModel::StudioStoreConversationModel(TavrixStudioStore& store, Hooks hooks, QObject* parent)
    : StudioConversationModel(parent), store_(store), hooks_(std::move(hooks)) {
    connect(&store_, &TavrixStudioStore::executionNoticeChanged, this, &StudioConversationModel::changed);
    connect(&store_.conversations(), &StudioConversations::selectedSkillBindingChanged, this,
            &StudioConversationModel::changed);
    // One loop serves both signals because their member pointers have the same type; a signal with
    // other parameters needs its own connect.
    for (const auto signal : {&StudioExecution::pendingExecutionApprovalChanged, &StudioExecution::isExecutingChanged})
        connect(&store_.execution(), signal, this, &StudioConversationModel::changed);
    // With a summary hook set, the store's summary is not what the views see, so its signal is not
    // forwarded; the owner calls notifyChanged() instead. The hook is tested once, here, through
    // hooks_ because the parameter has been moved from.
    if (!hooks_.checkinAlertSummary)
        connect(&store_, &TavrixStudioStore::checkinAlertSummaryChanged, this, &StudioConversationModel::changed);
}

std::optional<StudioConversationModel::Approval> StudioStoreConversationModel::pendingExecutionApproval() const {
    const auto& pending = store_.execution().pendingExecutionApproval();
    // The scope is dereferenced below, so an approval without one is reported like no approval at
    // all.
    if (!pending || !pending->scope) return std::nullopt;
    Approval approval;
    approval.id = pending->id;
    approval.requestText = pending->requestText;
    approval.scope = *pending->scope;
    approval.hasPriorStages = pending->hasPriorStages;
    approval.skillSelection = pending->skillSelection;
    return approval;
}

std::optional<std::string> StudioStoreConversationModel::executionNotice() const { return store_.executionNotice(); }

std::optional<NativeSkillCatalog::Selection> StudioStoreConversationModel::selectedSkillBinding() const {
    return store_.conversations().selectedSkillBinding();
}

bool StudioStoreConversationModel::isExecuting() const { return store_.execution().isExecuting(); }

std::optional<StudioConversationModel::CheckinSummary> StudioStoreConversationModel::checkinAlertSummary() const {
    // The hook's answer is final: an empty result is returned as it is, without falling back to
    // the store.
    if (hooks_.checkinAlertSummary) return hooks_.checkinAlertSummary();
    const auto& stored = store_.checkinAlertSummary();
    if (!stored) return std::nullopt;
    CheckinSummary summary;
    summary.pid = stored->pid;
    summary.uptimeFormatted = stored->uptimeFormatted;
    summary.buildVersion = stored->buildVersion;
    // Services are copied field by field into the views' own type, in the store's order.
    for (const auto& service : stored->services)
        summary.services.push_back({service.name, service.status, service.isReady, service.detail});
    return summary;
}

bool StudioStoreConversationModel::approvePendingExecutionApproval(const std::string& approvalID) {
    return store_.execution().approvePendingExecutionApproval(approvalID);
}

void StudioStoreConversationModel::cancelPendingExecutionApproval() {
    store_.execution().cancelPendingExecutionApproval();
}

bool StudioStoreConversationModel::clearSelectedSkill() { return store_.clearSelectedSkill(); }

void StudioStoreConversationModel::setActiveToastMessage(std::optional<std::string> message) {
    // Without the hook the message is dropped.
    if (hooks_.setActiveToastMessage) hooks_.setActiveToastMessage(std::move(message));
}

void StudioStoreConversationModel::refreshLiveCheckinSummary() {
    // Tested apart from the summary hook. An owner replacing the summary's source sets both: with
    // only the summary hook, this refreshes the store's summary, which checkinAlertSummary() then
    // does not read.
    if (hooks_.refreshLiveCheckinSummary) {
        hooks_.refreshLiveCheckinSummary();
    } else {
        store_.refreshLiveCheckinSummary();
    }
}

bool StudioStoreConversationModel::submitPrompt(const std::string& prompt) { return store_.submitPrompt(prompt); }

} // namespace tavrix
