/*
 * Returns a receipt of fixed values plus the request's target id and source digest once three
 * checks pass; target_approved is tested but not copied.
 */
#include "runtime/ports/NativeArchiveTransferPortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeArchiveTransferPortRuntime {

nlohmann::json propose(const nlohmann::json& request) {
    const auto target = NativeProductPort::nonEmptyString(request, "target_id");
    if (!target) fail(Error::invalid);
    const auto source = NativeProductPort::digest(request, "source_digest");
    if (!source) fail(Error::invalid);
    const auto approved = NativeProductPort::lenientBoolean(request, "target_approved");
    // Two cases share this refusal: no boolean could be read, or it is true. An approved target
    // would contradict the receipt, which states that approval is required.
    if (!approved || *approved) fail(Error::invalid);
    return {{"schema", "tavrix.archive_transfer_port.v1"},
            {"status", "proposal_only"},
            {"target_id", *target},
            {"source_digest", *source},
            {"copy_performed", false},
            {"restore_proven", false},
            {"remote_sync_proven", false},
            {"provider_effect_verified", false},
            {"approval_required", true},
            {"recovery_limit", "no_automatic_restore"},
            {"authority", "none"}};
}

} // namespace tavrix::NativeArchiveTransferPortRuntime
