#pragma once
// How a later launch reaches the running primary instance. A message with no payload is an
// activation (bring the workspace window forward); a payload is one intent line for the
// primary to route. Only the primary listens, and only while it holds the instance lock.

#include <functional>
#include <string>
#include <string_view>

namespace tavrix {

class ActivationChannel {
public:
    // Called on the channel's own thread, once per message.
    using Receiver = std::function<void(const std::string& payload)>;

    virtual ~ActivationChannel() = default;

    // The caller holds the instance lock, so an endpoint left by an exited primary may be
    // replaced. False when the channel cannot listen.
    [[nodiscard]] virtual bool startListening(Receiver receiver) = 0;
    // Stops delivering; safe to repeat.
    virtual void stopListening() = 0;
    // Sends one message and waits until the primary has read it. False when no primary listens.
    virtual bool post(std::string_view payload) = 0;
};

} // namespace tavrix
