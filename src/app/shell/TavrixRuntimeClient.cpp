/*
 * Passes start-up's questions to the shared installer and cuts each result down to its status and
 * active flag, while the mutex guards the one kept auto-update outcome.
 */
#include "shell/TavrixRuntimeClient.hpp"

namespace tavrix {

TavrixRuntimeClient::TavrixRuntimeClient(std::shared_ptr<NativeSDKRuntimeInstaller> installer)
    : installer_(std::move(installer)) {}

SDKRuntimeInstallStatus TavrixRuntimeClient::installStatus(const NativeSDKRuntimeInstallResult& result) {
    SDKRuntimeInstallStatus status;
    status.status = result.status;
    status.active = result.active;
    return status;
}

SDKRuntimeInstallStatus TavrixRuntimeClient::runSDKRuntimeStartupAutoUpdate() {
    // Held for the whole run, so a second caller waits for the first outcome instead of
    // running the update again.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!didRunSDKStartupAutoUpdate_ || !lastSDKStartupAutoUpdate_) {
        didRunSDKStartupAutoUpdate_ = true;
        lastSDKStartupAutoUpdate_ = installer_->autoUpdateExistingInstall();
    }
    // The outcome was stored above under the same lock, so the optional holds a value here.
    return installStatus(*lastSDKStartupAutoUpdate_);
}

// Asks the installer each time and does not take this client's mutex, which a running start-up
// update holds throughout.
SDKRuntimeInstallStatus TavrixRuntimeClient::sdkRuntimeStatus() { return installStatus(installer_->status()); }

std::optional<NativeSDKRuntimeInstallResult> TavrixRuntimeClient::lastSDKStartupAutoUpdate() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lastSDKStartupAutoUpdate_;
}

} // namespace tavrix
