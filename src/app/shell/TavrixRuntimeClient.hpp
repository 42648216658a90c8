#pragma once
// The application's in-process client of the runtime library, as far as start-up uses it: the
// SDK runtime's start-up auto update and its status, read from the installer it is given (by
// default the one over the shipped packet and the user's own data root).
//
// Both calls block on file input and output; the start-up controller makes them on a worker.
// They may come from any thread.

#include "sdk/NativeSDKRuntimeInstaller.hpp"
#include "shell/ShellCollaborators.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace tavrix {

class TavrixRuntimeClient final : public TavrixClient {
public:
    explicit TavrixRuntimeClient(
        std::shared_ptr<NativeSDKRuntimeInstaller> installer = std::make_shared<NativeSDKRuntimeInstaller>());

    // The first call runs the installer's auto update of an existing install and keeps its
    // outcome; later calls return that outcome without running again. Never throws.
    SDKRuntimeInstallStatus runSDKRuntimeStartupAutoUpdate() override;
    // The installer's status: its status text and whether a verified version is active.
    SDKRuntimeInstallStatus sdkRuntimeStatus() override;

    // The kept outcome of the start-up auto update, once it ran.
    [[nodiscard]] std::optional<NativeSDKRuntimeInstallResult> lastSDKStartupAutoUpdate() const;

    // The status the start-up controller reads, from an installer result.
    [[nodiscard]] static SDKRuntimeInstallStatus installStatus(const NativeSDKRuntimeInstallResult& result);

private:
    std::shared_ptr<NativeSDKRuntimeInstaller> installer_;
    mutable std::mutex mutex_;
    bool didRunSDKStartupAutoUpdate_ = false;
    std::optional<NativeSDKRuntimeInstallResult> lastSDKStartupAutoUpdate_;
};

} // namespace tavrix
