/*
 * Wraps each submitted request in an envelope, records a queued receipt, and then either runs the
 * attached navigation or parks the envelope until one is attached. Both paths report through
 * appendReceipt, and the envelope's two identifiers tie an outcome receipt to its queued one. The
 * state changes themselves sit in apply, which judges success by reading the state back after its
 * calls. studioNavigation packs apply into the kind of callable that attachNavigation installs.
 */
#include "app/intents/TavrixAppIntentRouter.hpp"

#include "app/intents/WorkspaceSceneRouter.hpp"
#include "app/store/StudioNavigation.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <QPointer>

namespace tavrix {

TavrixAppIntentRouter::TavrixAppIntentRouter(std::function<void()> presentWindow)
    : presentWindow_(std::move(presentWindow)) {}

TavrixAppIntentRouter& TavrixAppIntentRouter::shared() {
    // The function-local static is built once, on the first call. The scene router's opener is
    // looked up each time the lambda runs, so one installed later is still found.
    static TavrixAppIntentRouter router([] {
        auto& scenes = WorkspaceSceneRouter::shared();
        if (scenes.openPrimaryWindow) {
            scenes.openPrimaryWindow();
        } else {
            scenes.openPending = true;
        }
    });
    return router;
}

const TavrixAppIntentRouter::Receipt&
TavrixAppIntentRouter::appendReceipt(const Envelope& envelope, ReceiptStatus status, Verification verification) {
    Receipt receipt;
    // Numbers start at 1 and follow the list's length, which works because receipts are only ever
    // appended. Two requests waiting for a navigation get 1 and 2 as queued, and their outcomes
    // become 3 and 4 at the attach.
    receipt.sequence = static_cast<std::int64_t>(receipts_.size()) + 1;
    receipt.requestID = envelope.requestID;
    receipt.correlationID = envelope.correlationID;
    receipt.request = envelope.request;
    receipt.status = status;
    receipt.verification = verification;
    receipts_.push_back(std::move(receipt));
    // Runs after the receipt is stored, so a listener that reads receipts() already finds it
    // there.
    if (onReceipt) onReceipt(receipts_.back());
    return receipts_.back();
}

TavrixAppIntentRouter::Receipt TavrixAppIntentRouter::submit(const Request& request,
                                                             std::optional<std::string> requestID,
                                                             std::optional<std::string> correlationID) {
    Envelope envelope;
    envelope.requestID = requestID ? std::move(*requestID) : "request-" + Uuid::random().lowercaseString();
    envelope.correlationID =
        correlationID ? std::move(*correlationID) : "correlation-" + Uuid::random().lowercaseString();
    envelope.request = request;
    // Kept by value: appendReceipt returns a reference into a vector, and the outcome receipt
    // appended below may reallocate it.
    Receipt first = appendReceipt(envelope, ReceiptStatus::queued, Verification::pending);
    if (navigation_) {
        // A copy: the navigation may detach (and so replace) itself.
        const Navigation navigation = navigation_;
        const ApplyResult result = navigation(request);
        appendReceipt(envelope, result.status, result.verification);
    } else {
        pendingEnvelopes_.push_back(std::move(envelope));
    }
    // Comes last, so an attached navigation has already been run when the window is presented.
    if (presentWindow_) presentWindow_();
    return first;
}

void TavrixAppIntentRouter::attachNavigation(Navigation navigation) {
    navigation_ = std::move(navigation);
    // The list is emptied before any request runs, so a nested attach from within a navigation
    // cannot apply the same envelope twice.
    std::vector<Envelope> taken = std::move(pendingEnvelopes_);
    pendingEnvelopes_.clear();
    // The loop calls this copy, so the remaining requests are still applied if one of them clears
    // or replaces navigation_.
    const Navigation installed = navigation_;
    for (const Envelope& envelope : taken) {
        const ApplyResult result = installed(envelope.request);
        appendReceipt(envelope, result.status, result.verification);
    }
}

void TavrixAppIntentRouter::detachNavigation() { navigation_ = nullptr; }

TavrixAppIntentRouter::ApplyResult
TavrixAppIntentRouter::apply(const Request& request, StudioNavigation& navigation,
                             const std::function<TavrixSettingsHubManager&()>& settings,
                             const std::function<bool()>& additionalVerification) {
    bool matched = false;
    if (const auto* workspace = std::get_if<TavrixIntentWorkspace>(&request.target)) {
        const StudioViewMode mode = TavrixIntents::viewMode(*workspace);
        navigation.setQuickCommandPaletteVisible(false);
        navigation.dismissSettings();
        navigation.navigate(mode);
        // Success needs all three conditions. Reaching pipeline with the settings hub still
        // showing therefore counts as a mismatch.
        matched = navigation.activeViewMode() == mode && !navigation.isSettingsHubVisible() &&
                  !navigation.isQuickCommandPaletteVisible();
    } else {
        const auto category = TavrixIntents::settingsCategory(std::get<TavrixIntentSettingsCategory>(request.target));
        // The hub manager is asked for only on this branch; its category is set before navigating,
        // so the choice is in place when the settings view is requested.
        TavrixSettingsHubManager& hub = settings();
        hub.setSelectedCategory(category);
        navigation.setQuickCommandPaletteVisible(false);
        navigation.navigate(StudioViewMode::settings);
        matched = hub.selectedCategory() == category && navigation.activeViewMode() == StudioViewMode::settings &&
                  navigation.isSettingsHubVisible() && !navigation.isQuickCommandPaletteVisible();
    }
    // An empty function means no extra condition; calling one unchecked would throw
    // std::bad_function_call.
    if (matched && additionalVerification && !additionalVerification()) matched = false;
    if (matched) return {ReceiptStatus::applied, Verification::storeStateMatched};
    return {ReceiptStatus::verificationFailed, Verification::storeStateMismatch};
}

std::string_view rawValue(TavrixAppIntentRouter::ReceiptStatus status) {
    switch (status) {
    case TavrixAppIntentRouter::ReceiptStatus::queued:
        return "queued";
    case TavrixAppIntentRouter::ReceiptStatus::applied:
        return "applied";
    case TavrixAppIntentRouter::ReceiptStatus::visible:
        return "visible";
    case TavrixAppIntentRouter::ReceiptStatus::verificationFailed:
        return "verification_failed";
    }
    // Reached only by a value outside the enumeration, where running off the end of the function
    // would be undefined behaviour.
    return "queued";
}

std::string_view rawValue(TavrixAppIntentRouter::Verification verification) {
    switch (verification) {
    case TavrixAppIntentRouter::Verification::pending:
        return "pending";
    case TavrixAppIntentRouter::Verification::storeStateMatched:
        return "store_state_matched";
    case TavrixAppIntentRouter::Verification::storeStateMismatch:
        return "store_state_mismatch";
    case TavrixAppIntentRouter::Verification::windowVisibleFixture:
        return "window_visible_fixture";
    case TavrixAppIntentRouter::Verification::windowNotVisibleFixture:
        return "window_not_visible_fixture";
    }
    return "pending";
}

TavrixAppIntentRouter::Navigation studioNavigation(StudioNavigation& navigation) {
    // QPointer turns null when the navigation object is destroyed, so a callable that outlives it
    // answers with a mismatch and does not touch the dead object.
    QPointer<StudioNavigation> guarded(&navigation);
    return [guarded](const TavrixAppIntentRouter::Request& request) -> TavrixAppIntentRouter::ApplyResult {
        if (!guarded) {
            return {TavrixAppIntentRouter::ReceiptStatus::verificationFailed,
                    TavrixAppIntentRouter::Verification::storeStateMismatch};
        }
        return TavrixAppIntentRouter::apply(request, *guarded);
    };
}

} // namespace tavrix
