#pragma once
// How a later launch reaches the running primary instance. A message with no payload is an
// activation (bring the workspace window forward); a payload is one intent line for the
// primary to route, which the primary may answer with one reply line. Only the primary
// listens, and only while it holds the instance lock.

#include <functional>
#include <string>
#include <string_view>

namespace tavrix {

class ActivationChannel {
  public:
    // Called on the channel's own thread, once per message.
    using Receiver = std::function<void(const std::string& payload)>;
    // The same, returning the reply line for the sender (without its line end); empty: no reply.
    using Responder = std::function<std::string(const std::string& payload)>;

    virtual ~ActivationChannel() = default;

    // The caller holds the instance lock, so an endpoint left by an exited primary may be
    // replaced. False when the channel cannot listen.
    [[nodiscard]] virtual bool startServing(Responder responder) = 0;
    // Listens without ever replying.
    [[nodiscard]] bool startListening(Receiver receiver) {
        return startServing([receiver = std::move(receiver)](const std::string& payload) {
            receiver(payload);
            return std::string();
        });
    }
    // Stops delivering; safe to repeat.
    virtual void stopListening() = 0;
    // Sends one message and waits until the primary has read it (and, with `reply`, for the
    // primary's reply line, left empty when it gave none). False when no primary listens.
    virtual bool post(std::string_view payload, std::string* reply) = 0;
    bool post(std::string_view payload) { return post(payload, nullptr); }
};

} // namespace tavrix
