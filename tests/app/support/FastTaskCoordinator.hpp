#pragma once
// A task coordinator for tests: `driver` starts the providers, the contract, privacy and
// reservation stores are the data root's defaults (or the given reservation store), and its polls and termination
// checks take a few milliseconds instead of their real intervals.

#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace tavrix::test {

inline std::shared_ptr<NativeStudioTaskCoordinator>
fastTaskCoordinator(std::shared_ptr<NativeTaskExecutionProcessDriver> driver,
                    NativeStudioAttemptReservationStore attempts = NativeStudioAttemptReservationStore()) {
    NativeStudioTaskCoordinator::CLIContractStores stores;
    for (const auto provider : kNativeTaskExecutionProviderAllCases)
        stores.emplace(provider, NativeStudioCLIServiceContractStore(provider));
    auto made = std::make_shared<NativeStudioTaskCoordinator>(
        nullptr, std::move(driver), NativePrivacyPolicyStore(), NativeStudioLocalLLMContractStore(), nullptr,
        std::move(attempts), std::move(stores), NativeTaskExecutionLimits{120, 16'384, 16'384}, 20'000'000,
        2'000'000'000);
    made->setSleeper([](std::chrono::nanoseconds, const CancellationToken& token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return !token.stop_requested();
    });
    return made;
}

} // namespace tavrix::test
