// Cancellation tokens: cancellable sleeps and the shared cancellation error.
#include "runtime/foundation/Cancellation.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// A cancelled token wakes a sleep at once.
TEST(Cancellation, SleepEndsWhenCancelled) {
    CancellationSource source;
    EXPECT_TRUE(cancellableSleep(std::chrono::milliseconds(1), source.get_token()));
    source.request_stop();
    EXPECT_FALSE(cancellableSleep(std::chrono::hours(1), source.get_token()));
}

// The shared cancellation error is thrown only once the token was cancelled; an empty token never is.
TEST(Cancellation, ThrowsTheSharedErrorOnceCancelled) {
    CancellationSource source;
    EXPECT_NO_THROW(throwIfCancelled(source.get_token()));
    EXPECT_NO_THROW(throwIfCancelled(CancellationToken{}));
    source.request_stop();
    EXPECT_THROW_CASE(throwIfCancelled(source.get_token()), CancellationError::cancelled);
}

} // namespace
} // namespace tavrix
