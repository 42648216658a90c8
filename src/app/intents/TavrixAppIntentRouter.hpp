#pragma once
// Carries outside requests (intents from the command line or a later launch) into the running
// application. Every request is accepted at once with a "queued"/"pending" receipt and the
// primary window is brought forward; the request is applied to the Studio store while the
// Studio main view is on screen (navigation attached), or else kept and applied in arrival
// order at the next attach, each application leaving a second receipt with its outcome.
// Receipts live in memory for the life of the process. GUI thread only.

#include "app/intents/TavrixAppIntents.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class StudioNavigation;

class TavrixAppIntentRouter {
  public:
    using Request = TavrixIntentRequest;

    enum class ReceiptStatus { queued, applied, visible, verificationFailed };
    enum class Verification {
        pending,
        storeStateMatched,
        storeStateMismatch,
        windowVisibleFixture,
        windowNotVisibleFixture
    };

    struct ApplyResult {
        ReceiptStatus status = ReceiptStatus::queued;
        Verification verification = Verification::pending;
        friend bool operator==(const ApplyResult&, const ApplyResult&) = default;
    };

    struct Receipt {
        std::int64_t sequence = 0;
        std::string requestID;
        std::string correlationID;
        Request request;
        ReceiptStatus status = ReceiptStatus::queued;
        Verification verification = Verification::pending;
        friend bool operator==(const Receipt&, const Receipt&) = default;
    };

    using Navigation = std::function<ApplyResult(const Request&)>;

    explicit TavrixAppIntentRouter(std::function<void()> presentWindow);

    // Created on first use; its present action opens the primary window through
    // WorkspaceSceneRouter::shared(), or marks the opening pending when no window opener is
    // installed yet.
    [[nodiscard]] static TavrixAppIntentRouter& shared();

    // Accepts a request; identifiers default to "request-"/"correlation-" and a new lower-case
    // UUID. Returns the first ("queued"/"pending") receipt, also when the request was applied at once.
    Receipt submit(const Request& request, std::optional<std::string> requestID = std::nullopt,
                   std::optional<std::string> correlationID = std::nullopt);

    // Applies one request to the Studio's navigation and the settings hub and checks the result;
    // steps that change state are never undone. `additionalVerification` is evaluated last, only
    // when the navigation's checks held; false then reports a mismatch.
    [[nodiscard]] static ApplyResult apply(
        const Request& request, StudioNavigation& navigation,
        const std::function<TavrixSettingsHubManager&()>& settings = []() -> TavrixSettingsHubManager& {
            return TavrixSettingsHubManager::shared();
        },
        const std::function<bool()>& additionalVerification = [] { return true; });

    // Installs the navigation and applies every pending request in arrival order.
    void attachNavigation(Navigation navigation);
    void detachNavigation();
    [[nodiscard]] bool isAttached() const { return static_cast<bool>(navigation_); }

    [[nodiscard]] const std::vector<Receipt>& receipts() const { return receipts_; }
    [[nodiscard]] std::size_t pendingCount() const { return pendingEnvelopes_.size(); }

    // Called with every receipt as it is issued (for the shell's diagnostics).
    std::function<void(const Receipt&)> onReceipt;

  private:
    struct Envelope {
        std::string requestID;
        std::string correlationID;
        Request request;
    };

    const Receipt& appendReceipt(const Envelope& envelope, ReceiptStatus status, Verification verification);

    std::function<void()> presentWindow_;
    Navigation navigation_;
    std::vector<Envelope> pendingEnvelopes_;
    std::vector<Receipt> receipts_;
};

[[nodiscard]] std::string_view rawValue(TavrixAppIntentRouter::ReceiptStatus status);
[[nodiscard]] std::string_view rawValue(TavrixAppIntentRouter::Verification verification);

// The navigation of a Studio main view over its store's `navigation`: applies a request with the
// shared settings hub.
[[nodiscard]] TavrixAppIntentRouter::Navigation studioNavigation(StudioNavigation& navigation);

} // namespace tavrix
