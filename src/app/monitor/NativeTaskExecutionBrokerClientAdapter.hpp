#pragma once
// The application's one task-execution broker, through which the monitor polls the active
// task, with a policy preparation over the same broker. Made on first use of `shared()` and
// kept until the process ends:
//   driver: the system process driver over the default executable search directories, with
//           the inherited environment;
//   broker: that driver, the system clock, the privacy settings at the data root's
//           "privacy-settings.json" (a valid test data root redirects it), explicit approval
//           required and the broker's default approval authority;
//   policy preparation: the bundle's information policy, read anew each time it is asked.
// No task is started through this adapter, so its broker knows none: every poll fails with
// NativeTaskExecutionBrokerError::unknownTask. The broker serialises its own state; the adapter
// has no lock. Construction touches no file.

#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionPolicyPreparationRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionRequest.hpp"

#include <map>
#include <string>

namespace tavrix {

class NativeTaskExecutionBrokerClientAdapter {
  public:
    [[nodiscard]] static NativeTaskExecutionBrokerClientAdapter& shared();

    NativeTaskExecutionBrokerClientAdapter(const NativeTaskExecutionBrokerClientAdapter&) = delete;
    NativeTaskExecutionBrokerClientAdapter& operator=(const NativeTaskExecutionBrokerClientAdapter&) = delete;

    [[nodiscard]] NativeTaskExecutionBrokerRuntime& broker() noexcept { return broker_; }
    [[nodiscard]] NativeTaskExecutionPolicyPreparationRuntime& policyPreparation() noexcept {
        return policyPreparation_;
    }

  private:
    NativeTaskExecutionBrokerClientAdapter();

    NativeTaskExecutionBrokerRuntime broker_;
    // Task requests held for callers by task id; nothing in the application fills it yet.
    std::map<std::string, NativeTaskExecutionRequest> requests_;
    NativeTaskExecutionPolicyPreparationRuntime policyPreparation_;
};

} // namespace tavrix
