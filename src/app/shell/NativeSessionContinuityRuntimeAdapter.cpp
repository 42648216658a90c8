/*
 * Forwards the shell's session calls to the runtime object it owns and translates between the two
 * sets of types. A bootstrap call converts the readiness on the way in, runs the runtime, then
 * converts the state on the way out. No exception is caught here, so failures reach the caller.
 * The factory at the end hands an adapter with the default root to a new controller.
 */
#include "app/shell/NativeSessionContinuityRuntimeAdapter.hpp"

#include "app/shell/TavrixSessionContinuityController.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"

namespace tavrix {

// resolveDataHome_ remembers whether the caller gave a root, since runtime_.dataRoot holds a path
// in both cases and cannot tell them apart later.
NativeSessionContinuityRuntimeAdapter::NativeSessionContinuityRuntimeAdapter(
    std::optional<std::filesystem::path> dataRoot)
    : runtime_(dataRoot), resolveDataHome_(!dataRoot) {}

// A root given by the caller is reported as it stands. For the default root just the parent is
// resolved and the last component put back: if the data home /home/a/data is a link to /disk/data,
// /home/a/data/Tavrix is reported as /disk/data/Tavrix.
std::filesystem::path NativeSessionContinuityRuntimeAdapter::dataRoot() const {
    if (!resolveDataHome_) return runtime_.dataRoot;
    return NativeRuntimeDataRoot::physicalDataHome(runtime_.dataRoot.parent_path()) / runtime_.dataRoot.filename();
}

// The list is dropped, so the caller learns no more than whether the read returned or threw.
void NativeSessionContinuityRuntimeAdapter::listReceipts() { (void)runtime_.listReceipts(); }

std::optional<std::string> NativeSessionContinuityRuntimeAdapter::moveLedgerAside(std::int64_t epochSeconds) {
    return runtime_.moveLedgerAside(epochSeconds);
}

// The switch has no default, which lets a compiler warn when a new runtime state is not mapped
// here.
ShellBootstrapState NativeSessionContinuityRuntimeAdapter::shellState(NativeBootstrapState state) {
    switch (state) {
    case NativeBootstrapState::cold_start:
        return ShellBootstrapState::cold_start;
    case NativeBootstrapState::authority_acquired:
        return ShellBootstrapState::authority_acquired;
    case NativeBootstrapState::snapshot_validated:
        return ShellBootstrapState::snapshot_validated;
    case NativeBootstrapState::shell_usable_cached:
        return ShellBootstrapState::shell_usable_cached;
    case NativeBootstrapState::checking:
        return ShellBootstrapState::checking;
    case NativeBootstrapState::ready:
        return ShellBootstrapState::ready;
    case NativeBootstrapState::degraded:
        return ShellBootstrapState::degraded;
    case NativeBootstrapState::blocked:
        return ShellBootstrapState::blocked;
    }
    // Reached just for a value outside the listed states. It counts as blocked, so an unknown
    // state cannot pass for a usable one.
    return ShellBootstrapState::blocked;
}

// A field added to both readiness types must be copied here as well; otherwise the runtime sees
// its default value and nothing reports the gap.
NativeBootstrapReadiness
NativeSessionContinuityRuntimeAdapter::nativeReadiness(const ShellBootstrapReadiness& readiness) {
    NativeBootstrapReadiness native;
    native.authority_available = readiness.authority_available;
    native.local_data_writable = readiness.local_data_writable;
    native.ledger_integrity_verified = readiness.ledger_integrity_verified;
    native.sdk_authority_verified = readiness.sdk_authority_verified;
    native.provider_detected = readiness.provider_detected;
    native.update_check_status = readiness.update_check_status;
    native.available_task_ids = readiness.available_task_ids;
    native.platform = readiness.platform;
    return native;
}

ShellBootstrapResult NativeSessionContinuityRuntimeAdapter::bootstrap(const std::string& correlationID,
                                                                      const ShellBootstrapReadiness& readiness) {
    const NativeBootstrapResult native = runtime_.bootstrap(correlationID, nativeReadiness(readiness));
    ShellBootstrapResult result;
    result.session_id = native.session_id;
    result.previous_session_id = native.previous_session_id;
    result.final_state = shellState(native.final_state);
    result.bootstrap_report = native.bootstrap_report;
    return result;
}

void NativeSessionContinuityRuntimeAdapter::closeSession(const std::string& sessionID,
                                                         const std::optional<std::string>& parentSessionID,
                                                         const std::string& correlationID, const std::string& outcome,
                                                         std::chrono::milliseconds lockWait) {
    (void)runtime_.closeSession(sessionID, parentSessionID, correlationID, outcome, lockWait);
}

// The controller shares ownership of the adapter through its options, so the runtime lives at
// least as long as the controller keeps that pointer.
std::shared_ptr<TavrixSessionContinuityController> makeSessionContinuityController() {
    TavrixSessionContinuityController::Options options;
    options.runtime = std::make_shared<NativeSessionContinuityRuntimeAdapter>();
    return std::make_shared<TavrixSessionContinuityController>(std::move(options));
}

} // namespace tavrix
