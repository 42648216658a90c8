#pragma once
// The task execution broker. For now it holds the one function that turns a request
// into the provider's argument list: the broker starts exactly this list after the
// executable, and the approval scope hashes exactly this list, so an approval covers
// the arguments that run. Pure: no state, clock, file access or failure.

#include "broker/NativeTaskExecutionRequest.hpp"

#include <string>
#include <vector>

namespace tavrix {

class NativeTaskExecutionBrokerRuntime {
public:
    // Not a validator: requests reach it after (or right before) the broker's validation,
    // which refuses every provider/profile/model combination this list does not cover.
    [[nodiscard]] static std::vector<std::string> argv(const NativeTaskExecutionRequest& request);
};

} // namespace tavrix
