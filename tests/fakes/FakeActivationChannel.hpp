#pragma once
// An activation channel inside one process: post() hands the payload straight to the
// listening receiver (on the caller's thread) and records what was sent.

#include "ActivationChannel.hpp"

#include <string>
#include <vector>

namespace tavrix::test {

class FakeActivationChannel final : public ActivationChannel {
public:
    struct Shared {
        Receiver receiver;
        std::vector<std::string> posted;
        int listenCalls = 0;
    };
    explicit FakeActivationChannel(Shared& shared) : shared_(shared) {}

    bool startListening(Receiver receiver) override {
        ++shared_.listenCalls;
        shared_.receiver = std::move(receiver);
        return true;
    }
    void stopListening() override { shared_.receiver = nullptr; }
    bool post(std::string_view payload) override {
        shared_.posted.emplace_back(payload);
        if (!shared_.receiver) return false;
        shared_.receiver(std::string(payload));
        return true;
    }

private:
    Shared& shared_;
};

} // namespace tavrix::test
