#include "monitor/NativeTaskExecutionBrokerClientAdapter.hpp"

#include "broker/NativePrivacyPolicyStore.hpp"
#include "broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "bundle/NativeCanonicalBundle.hpp"
#include "host/NativeConnectionDetector.hpp"

#include <memory>

namespace tavrix {

NativeTaskExecutionBrokerClientAdapter& NativeTaskExecutionBrokerClientAdapter::shared() {
    static NativeTaskExecutionBrokerClientAdapter adapter;
    return adapter;
}

NativeTaskExecutionBrokerClientAdapter::NativeTaskExecutionBrokerClientAdapter()
    : broker_(std::make_shared<NativeSystemTaskExecutionProcessDriver>(
                  NativeConnectionDetector::defaultExecutableSearchPaths(std::nullopt)),
              nullptr, NativePrivacyPolicyStore(NativePrivacyPolicyStore::defaultSettingsURL()),
              NativeTaskExecutionApprovalPolicy::requireExplicitApproval, nullptr),
      policyPreparation_(broker_, [] { return NativeCanonicalBundle::informationPolicy(); }) {}

} // namespace tavrix
