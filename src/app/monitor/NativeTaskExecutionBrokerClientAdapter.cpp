/*
 * Builds one process-wide adapter and wires its policy preparation to the broker it holds.
 */
#include "app/monitor/NativeTaskExecutionBrokerClientAdapter.hpp"

#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/host/NativeConnectionDetector.hpp"

#include <memory>

namespace tavrix {

NativeTaskExecutionBrokerClientAdapter& NativeTaskExecutionBrokerClientAdapter::shared() {
    // Threads racing on the first call still get one instance, as C++ guards the initialisation of
    // a local static.
    static NativeTaskExecutionBrokerClientAdapter adapter;
    return adapter;
}

// The header must keep broker_ declared ahead of policyPreparation_, whose constructor is handed
// it.
NativeTaskExecutionBrokerClientAdapter::NativeTaskExecutionBrokerClientAdapter()
    : broker_(std::make_shared<NativeSystemTaskExecutionProcessDriver>(
                  NativeConnectionDetector::defaultExecutableSearchPaths(std::nullopt)),
              nullptr, NativePrivacyPolicyStore(NativePrivacyPolicyStore::defaultSettingsURL()),
              NativeTaskExecutionApprovalPolicy::requireExplicitApproval, nullptr),
      policyPreparation_(broker_, [] { return NativeCanonicalBundle::informationPolicy(); }) {}

} // namespace tavrix
