#include "single_instance/SingleInstanceCoordinator.hpp"

#include "single_instance/SecureInstancePath.hpp"

#include <condition_variable>
#include <thread>

namespace tavrix {

using Kind = ProcessLifetimeLockAcquisition::Kind;

SingleInstanceCoordinator::SingleInstanceCoordinator(Options options)
    : channel_(std::move(options.channel)), instanceDirectoryProvider_(std::move(options.instanceDirectoryProvider)),
      mainQueue_(std::move(options.mainQueue)), promotionRetryDelays_(std::move(options.promotionRetryDelays)),
      intentReplyTimeout_(options.intentReplyTimeout) {}

SingleInstanceCoordinator::~SingleInstanceCoordinator() {
    // Joins the channel's thread before the fields its receiver touches go away.
    if (channel_) channel_->stopListening();
}

void SingleInstanceCoordinator::becomePrimary(std::unique_ptr<ProcessLifetimeLock> lock) {
    {
        std::lock_guard guard(stateGuard_);
        processLock_ = std::move(lock);
    }
    // Only the lock holder may replace the channel's endpoint. Without a channel the
    // instance still runs; it just cannot be brought forward by a later launch.
    if (channel_) {
        (void)channel_->startServing([this](const std::string& payload) { return receive(payload); });
    }
}

SingleInstanceLaunchDisposition SingleInstanceCoordinator::claimApplicationInstance() {
    {
        std::lock_guard guard(stateGuard_);
        if (processLock_) return SingleInstanceLaunchDisposition::primary;
        if (instanceDirectory_) return SingleInstanceLaunchDisposition::secondary;
    }
    std::filesystem::path directory;
    try {
        if (!instanceDirectoryProvider_) return SingleInstanceLaunchDisposition::failure;
        directory = instanceDirectoryProvider_();
    } catch (...) {
        return SingleInstanceLaunchDisposition::failure;
    }
    ProcessLifetimeLockAcquisition acquisition = ProcessLifetimeLock::acquire(directory);
    switch (acquisition.kind) {
    case Kind::primary: {
        {
            std::lock_guard guard(stateGuard_);
            instanceDirectory_ = directory;
        }
        becomePrimary(std::move(acquisition.lock));
        return SingleInstanceLaunchDisposition::primary;
    }
    case Kind::secondary: {
        std::lock_guard guard(stateGuard_);
        instanceDirectory_ = directory;
        return SingleInstanceLaunchDisposition::secondary;
    }
    case Kind::failure:
        break;
    }
    return SingleInstanceLaunchDisposition::failure;
}

void SingleInstanceCoordinator::installActivationHandler(Handler handler) {
    Handler toRun;
    {
        std::lock_guard guard(stateGuard_);
        activationHandler_ = std::move(handler);
        if (activationPending_ && activationHandler_) {
            activationPending_ = false;
            toRun = activationHandler_;
        }
    }
    if (toRun && mainQueue_) mainQueue_(std::move(toRun));
}

std::string SingleInstanceCoordinator::receive(const std::string& payload) {
    // A message with content is an intent line, not an activation.
    if (!payload.empty()) return answerIntent(payload);
    Handler toRun;
    {
        std::lock_guard guard(stateGuard_);
        if (!activationHandler_) {
            activationPending_ = true;
            return {};
        }
        toRun = activationHandler_;
    }
    if (mainQueue_) mainQueue_(std::move(toRun));
    return {};
}

void SingleInstanceCoordinator::installIntentHandler(IntentHandler handler) {
    std::lock_guard guard(stateGuard_);
    intentHandler_ = handler ? std::make_shared<IntentHandler>(std::move(handler)) : nullptr;
}

std::string SingleInstanceCoordinator::answerIntent(const std::string& line) {
    std::shared_ptr<IntentHandler> handler;
    {
        std::lock_guard guard(stateGuard_);
        handler = intentHandler_;
    }
    if (!handler || !mainQueue_) return {};
    struct Answer {
        std::mutex guard;
        std::condition_variable ready;
        std::optional<std::string> reply;
    };
    auto answer = std::make_shared<Answer>();
    mainQueue_([handler, answer, line] {
        std::string reply = (*handler)(line);
        std::lock_guard guard(answer->guard);
        answer->reply = std::move(reply);
        answer->ready.notify_all();
    });
    std::unique_lock lock(answer->guard);
    if (!answer->ready.wait_for(lock, intentReplyTimeout_, [&] { return answer->reply.has_value(); })) return {};
    return *answer->reply;
}

std::optional<std::string> SingleInstanceCoordinator::postIntent(std::string_view line) {
    std::string reply;
    if (!channel_ || line.empty() || !channel_->post(line, &reply)) return std::nullopt;
    return reply;
}

bool SingleInstanceCoordinator::signalPrimaryActivation() {
    const bool delivered = channel_ && channel_->post({});
    std::lock_guard guard(stateGuard_);
    lastActivationDelivered_ = delivered;
    return delivered;
}

bool SingleInstanceCoordinator::lastActivationDelivered() {
    std::lock_guard guard(stateGuard_);
    return lastActivationDelivered_;
}

SingleInstanceLaunchDisposition SingleInstanceCoordinator::signalPrimaryActivationAndAttemptPromotion() {
    (void)signalPrimaryActivation();
    std::optional<std::filesystem::path> directory;
    {
        std::lock_guard guard(stateGuard_);
        if (processLock_) return SingleInstanceLaunchDisposition::primary;
        directory = instanceDirectory_;
    }
    if (!directory) return SingleInstanceLaunchDisposition::failure;

    std::vector<std::chrono::microseconds> delays{std::chrono::microseconds(0)};
    delays.insert(delays.end(), promotionRetryDelays_.begin(), promotionRetryDelays_.end());
    for (const auto delay : delays) {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        UniqueFd folder;
        try {
            folder = SecureInstancePath::ensureOwnedDirectory(*directory, true);
        } catch (const Error<SecureInstancePathError>&) {
            return SingleInstanceLaunchDisposition::failure;
        }
        ProcessLifetimeLockAcquisition attempt = ProcessLifetimeLock::acquireIn(folder.get());
        if (attempt.kind == Kind::secondary) continue;
        if (attempt.kind == Kind::failure) return SingleInstanceLaunchDisposition::failure;
        becomePrimary(std::move(attempt.lock));
        return SingleInstanceLaunchDisposition::primary;
    }
    return SingleInstanceLaunchDisposition::secondary;
}

} // namespace tavrix
