#include "LockHolder.hpp"
#include "fakes/FakeActivationChannel.hpp"
#include "single_instance/SingleInstanceCoordinator.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavrix {
namespace {

using Disposition = SingleInstanceLaunchDisposition;

class SingleInstanceCoordinatorTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.work() / "SingleInstance"; }

    std::unique_ptr<SingleInstanceCoordinator> makeCoordinator() {
        SingleInstanceCoordinator::Options options;
        options.channel = std::make_unique<test::FakeActivationChannel>(channel);
        options.instanceDirectoryProvider = [this] {
            ++providerCalls;
            if (providerThrows) throw std::runtime_error("no folder");
            return folder();
        };
        options.mainQueue = [this](std::function<void()> work) {
            std::lock_guard guard(queueGuard);
            mainQueue.push_back(std::move(work));
        };
        options.intentReplyTimeout = std::chrono::milliseconds(5000);
        options.promotionRetryDelays = {std::chrono::microseconds(1000), std::chrono::microseconds(1000)};
        return std::make_unique<SingleInstanceCoordinator>(std::move(options));
    }
    void drainMainQueue() {
        auto pending = std::move(mainQueue);
        mainQueue.clear();
        for (auto& work : pending)
            work();
    }

    test::FakeActivationChannel::Shared channel;
    std::vector<std::function<void()>> mainQueue;
    std::mutex queueGuard;
    int providerCalls = 0;
    bool providerThrows = false;
};

// A primary claim listens, and later claims answer primary without touching the folder again.
TEST_F(SingleInstanceCoordinatorTest, PrimaryClaimIsRemembered) {
    auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->claimApplicationInstance(), Disposition::primary);
    EXPECT_EQ(channel.listenCalls, 1);
    providerThrows = true;
    EXPECT_EQ(coordinator->claimApplicationInstance(), Disposition::primary);
    EXPECT_EQ(providerCalls, 1);
}

// A secondary claim does not listen, and later claims answer secondary without reopening the file.
TEST_F(SingleInstanceCoordinatorTest, SecondaryClaimIsRemembered) {
    test::LockHolder holder(folder());
    auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->claimApplicationInstance(), Disposition::secondary);
    EXPECT_EQ(channel.listenCalls, 0);
    holder.exit();
    EXPECT_EQ(coordinator->claimApplicationInstance(), Disposition::secondary);
    EXPECT_EQ(providerCalls, 1);
}

// A folder that cannot be provided is a failure.
TEST_F(SingleInstanceCoordinatorTest, ProviderFailureIsFailure) {
    providerThrows = true;
    auto coordinator = makeCoordinator();
    EXPECT_EQ(coordinator->claimApplicationInstance(), Disposition::failure);
    EXPECT_EQ(channel.listenCalls, 0);
}

// Two activations before the handler exists run it once; payload messages are never activations.
TEST_F(SingleInstanceCoordinatorTest, PendingActivationRunsHandlerOnce) {
    auto coordinator = makeCoordinator();
    ASSERT_EQ(coordinator->claimApplicationInstance(), Disposition::primary);
    ASSERT_TRUE(channel.receiver);
    EXPECT_TRUE(coordinator->signalPrimaryActivation());
    EXPECT_TRUE(coordinator->signalPrimaryActivation());
    EXPECT_TRUE(coordinator->lastActivationDelivered());
    EXPECT_TRUE(mainQueue.empty());

    int runs = 0;
    coordinator->installActivationHandler([&] { ++runs; });
    EXPECT_EQ(runs, 0) << "handlers run on the main queue, not inline";
    drainMainQueue();
    EXPECT_EQ(runs, 1);

    channel.receiver("{\"intent\":\"x\"}\n");
    drainMainQueue();
    EXPECT_EQ(runs, 1);

    channel.receiver("");
    drainMainQueue();
    EXPECT_EQ(runs, 2);
}

// A payload that arrives before the handler does not leave an activation pending.
TEST_F(SingleInstanceCoordinatorTest, PayloadBeforeHandlerIsIgnored) {
    auto coordinator = makeCoordinator();
    ASSERT_EQ(coordinator->claimApplicationInstance(), Disposition::primary);
    channel.receiver("payload");
    int runs = 0;
    coordinator->installActivationHandler([&] { ++runs; });
    drainMainQueue();
    EXPECT_EQ(runs, 0);
}

// An intent line runs the intent handler on the main queue and its reply goes back to the
// sender; without a handler (or past the wait) the line is taken with no reply, and it is never
// an activation. Without a primary nothing is taken.
TEST_F(SingleInstanceCoordinatorTest, IntentLinesAreAnsweredOnTheMainQueue) {
    auto coordinator = makeCoordinator();
    ASSERT_EQ(coordinator->claimApplicationInstance(), Disposition::primary);
    int activations = 0;
    coordinator->installActivationHandler([&] { ++activations; });

    // No handler: taken, no reply, nothing queued.
    EXPECT_EQ(coordinator->postIntent("{\"x\":1}"), std::optional<std::string>(""));
    EXPECT_TRUE(mainQueue.empty());

    std::vector<std::string> lines;
    coordinator->installIntentHandler([&](const std::string& line) {
        lines.push_back(line);
        return "reply:" + line;
    });
    // The main queue runs on another thread here, as the GUI thread does for the channel's thread.
    std::atomic<bool> stop = false;
    std::thread gui([&] {
        while (!stop) {
            std::vector<std::function<void()>> pending;
            {
                std::lock_guard guard(queueGuard);
                pending = std::move(mainQueue);
                mainQueue.clear();
            }
            for (auto& work : pending)
                work();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto reply = coordinator->postIntent("line");
    stop = true;
    gui.join();
    EXPECT_EQ(reply, std::optional<std::string>("reply:line"));
    EXPECT_EQ(lines, std::vector<std::string>{"line"});
    EXPECT_EQ(activations, 0);

    channel.responder = nullptr;
    channel.receiver = nullptr;
    EXPECT_EQ(coordinator->postIntent("line"), std::nullopt);
}

// A secondary that signals takes over once the holder has gone; without a recorded folder it
// fails. With no listening primary the activation is reported as not delivered.
TEST_F(SingleInstanceCoordinatorTest, PromotionAfterHolderExits) {
    auto unclaimed = makeCoordinator();
    EXPECT_EQ(unclaimed->signalPrimaryActivationAndAttemptPromotion(), Disposition::failure);

    test::LockHolder holder(folder());
    auto coordinator = makeCoordinator();
    ASSERT_EQ(coordinator->claimApplicationInstance(), Disposition::secondary);
    EXPECT_EQ(coordinator->signalPrimaryActivationAndAttemptPromotion(), Disposition::secondary);
    EXPECT_FALSE(coordinator->lastActivationDelivered());
    holder.exit();
    const auto postedBefore = channel.posted.size();
    EXPECT_EQ(coordinator->signalPrimaryActivationAndAttemptPromotion(), Disposition::primary);
    EXPECT_EQ(channel.posted.size(), postedBefore + 1);
    EXPECT_EQ(channel.listenCalls, 1);
    EXPECT_EQ(coordinator->claimApplicationInstance(), Disposition::primary);
}

} // namespace
} // namespace tavrix
