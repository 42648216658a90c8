#pragma once
// Decides once per process whether this launch is the user's primary instance, and carries
// activations from later launches to it.
//   primary:   this process holds the instance lock (ProcessLifetimeLock) for its whole life
//              and listens on the activation channel;
//   secondary: another live process holds it;
//   failure:   the lock folder or file could not be verified (see fixedFailureMessage).
// An activation that arrives before a handler is installed is remembered (at most one) and
// delivered to the next handler. A message with a payload is never an activation: it is an
// intent line, handed to the intent handler through `mainQueue` while the channel's thread
// waits (at most `intentReplyTimeout`) for the handler's reply line to send back; without an
// intent handler it is ignored and gets no reply.
// Handlers always run through `mainQueue`, never on the caller's or the channel's thread.
// `stateGuard_` is held only to read or write fields, never across file, socket or handler calls.

#include "single_instance/ActivationChannel.hpp"
#include "single_instance/ProcessLifetimeLock.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class SingleInstanceLaunchDisposition { primary, secondary, failure };

class SingleInstanceCoordinator {
  public:
    using Handler = std::function<void()>;
    // Takes one intent line, returns the reply line (empty: none).
    using IntentHandler = std::function<std::string(const std::string& line)>;
    using MainQueue = std::function<void(std::function<void()>)>;
    // Returns the checked lock folder; may throw.
    using DirectoryProvider = std::function<std::filesystem::path()>;

    struct Options {
        std::unique_ptr<ActivationChannel> channel;
        DirectoryProvider instanceDirectoryProvider;
        MainQueue mainQueue;
        // Pauses between promotion attempts (after a first attempt without pause).
        std::vector<std::chrono::microseconds> promotionRetryDelays =
            std::vector<std::chrono::microseconds>(5, std::chrono::microseconds(20000));
        std::chrono::milliseconds intentReplyTimeout = std::chrono::milliseconds(5000);
    };

    static constexpr std::string_view fixedFailureMessage =
        "Tavrix startup blocked: the per-user instance lock could not be verified.";

    explicit SingleInstanceCoordinator(Options options);
    ~SingleInstanceCoordinator();
    SingleInstanceCoordinator(const SingleInstanceCoordinator&) = delete;
    SingleInstanceCoordinator& operator=(const SingleInstanceCoordinator&) = delete;

    // Claims the lock once; later calls answer from what the first claim recorded.
    [[nodiscard]] SingleInstanceLaunchDisposition claimApplicationInstance();
    // Replaces the handler; runs it once now (through the main queue) if an activation is pending.
    void installActivationHandler(Handler handler);
    // Replaces the intent handler; intents arriving while there is none are ignored.
    void installIntentHandler(IntentHandler handler);
    // Sends one intent line to the primary. Absent when no primary took it; otherwise the
    // primary's reply line (empty when it gave none).
    [[nodiscard]] std::optional<std::string> postIntent(std::string_view line);
    // Asks the primary to come forward; false when none listens.
    bool signalPrimaryActivation();
    // Wakes the primary, then tries a few times to take over a lock that is being released.
    [[nodiscard]] SingleInstanceLaunchDisposition signalPrimaryActivationAndAttemptPromotion();
    // Whether the activation posted by the last signal reached a listening primary. A secondary
    // whose activation was not delivered has handed nothing over.
    [[nodiscard]] bool lastActivationDelivered();

  private:
    std::string receive(const std::string& payload);
    std::string answerIntent(const std::string& line);
    void becomePrimary(std::unique_ptr<ProcessLifetimeLock> lock);

    std::unique_ptr<ActivationChannel> channel_;
    DirectoryProvider instanceDirectoryProvider_;
    MainQueue mainQueue_;
    std::vector<std::chrono::microseconds> promotionRetryDelays_;

    std::mutex stateGuard_;
    std::unique_ptr<ProcessLifetimeLock> processLock_;
    std::optional<std::filesystem::path> instanceDirectory_;
    Handler activationHandler_;
    // Shared with queued intent work, which may run after this object is gone.
    std::shared_ptr<IntentHandler> intentHandler_;
    std::chrono::milliseconds intentReplyTimeout_;
    bool activationPending_ = false;
    bool lastActivationDelivered_ = false;
};

} // namespace tavrix
