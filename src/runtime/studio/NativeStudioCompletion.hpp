#pragma once
// One prompt answered by a command-line provider in a single blocking call, without an approval
// step, an attempt reservation or a termination watch: the prompt is wrapped with the
// information policy, started through the task execution broker with fixed limits (120 s,
// 16,384 bytes of stdout and of stderr), polled every 200 ms until the run ends, and turned into
// a small result. Offered for callers; the Studio's approved runs go through
// NativeStudioTaskCoordinator instead.
//
// Approval: this call never prepares or confirms an approval. Over a broker that has an
// approval authority (every broker production code builds) the broker refuses the start, the
// result says "approval_required" and nothing is started. A broker without an authority exists
// only under the broker's test-only approval policy, which only tests construct
// (tests/lint/check_sources.sh fails when any source under src/ outside the broker's own files
// names that policy), so no production path starts a command-line agent unapproved through this
// call.
//
// Every outcome is a result with a Korean sentence and a state word; nothing throws. The caller's
// cancellation token is looked at before the policy is read, before the start, after it, after
// every poll sleep and through the sleep itself; a started run that is cancelled is cancelled
// in the broker. No state between calls: each call makes new ids. The broker is driven from the
// calling thread only, like the coordinator's.

#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/foundation/Cancellation.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

struct NativeStudioCompletionResult {
    std::string text;     // the answer, or the sentence that says why there is none
    std::string provider; // the provider string the caller passed
    std::string state;
    std::optional<std::string> taskID; // once the broker knows the task

    friend bool operator==(const NativeStudioCompletionResult&, const NativeStudioCompletionResult&) = default;
};

class NativeStudioCompletion {
  public:
    using InformationPolicy = std::function<std::string()>;
    // Sleeps for the given time, or until the token is cancelled; true when the full time passed.
    using Sleeper = std::function<bool(std::chrono::nanoseconds, const CancellationToken&)>;

    static constexpr NativeTaskExecutionLimits limits{120, 16'384, 16'384};
    static constexpr std::chrono::nanoseconds pollInterval{200'000'000};

    // `informationPolicy` null means the bundle's policy block; `sleeper` null means
    // cancellableSleep.
    NativeStudioCompletion(std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker,
                           InformationPolicy informationPolicy = nullptr, Sleeper sleeper = nullptr);

    // Blocks until the run ends, is refused or is cancelled. Provider "codex", "claude" or
    // "gemini" (exact); never throws.
    [[nodiscard]] NativeStudioCompletionResult complete(const std::string& prompt, const std::string& provider,
                                                        const CancellationToken& cancellation = {});

    [[nodiscard]] const NativeTaskExecutionBrokerRuntime& broker() const noexcept { return *broker_; }

  private:
    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker_;
    InformationPolicy informationPolicy_;
    Sleeper sleeper_;
};

} // namespace tavrix
