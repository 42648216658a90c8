#pragma once
// An activation channel inside one process: post() hands the payload straight to the
// listening responder (on the caller's thread), returns its reply and records what was sent.
// A test may stand in for a listening primary by setting `receiver` (no reply) itself.

#include "single_instance/ActivationChannel.hpp"

#include <string>
#include <vector>

namespace tavrix::test {

class FakeActivationChannel final : public ActivationChannel {
  public:
    struct Shared {
        // Both set while listening; `receiver` drops the reply.
        Receiver receiver;
        Responder responder;
        std::vector<std::string> posted;
        int listenCalls = 0;
    };
    explicit FakeActivationChannel(Shared& shared) : shared_(shared) {}

    using ActivationChannel::post;
    bool startServing(Responder responder) override {
        ++shared_.listenCalls;
        shared_.responder = std::move(responder);
        shared_.receiver = [responder = shared_.responder](const std::string& payload) { (void)responder(payload); };
        return true;
    }
    void stopListening() override {
        shared_.receiver = nullptr;
        shared_.responder = nullptr;
    }
    bool post(std::string_view payload, std::string* reply) override {
        shared_.posted.emplace_back(payload);
        std::string answer;
        if (shared_.responder) {
            answer = shared_.responder(std::string(payload));
        } else if (shared_.receiver) {
            shared_.receiver(std::string(payload));
        } else {
            return false;
        }
        if (reply) *reply = std::move(answer);
        return true;
    }

  private:
    Shared& shared_;
};

} // namespace tavrix::test
