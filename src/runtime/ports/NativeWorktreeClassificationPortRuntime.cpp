/*
 * The two validated words are copied into a receipt whose automatic actions are fixed to false;
 * neither word can switch one on.
 */
#include "runtime/ports/NativeWorktreeClassificationPortRuntime.hpp"

#include "runtime/ports/NativeProductPort.hpp"

namespace tavrix::NativeWorktreeClassificationPortRuntime {

nlohmann::json observe(const nlohmann::json& request) {
    // A refused classification ends the call before the state is looked at. Both values are
    // checked before they are dereferenced below.
    const auto classification = NativeProductPort::oneOf(request, "classification", {"source", "generated", "hold"});
    if (!classification) fail(Error::invalid);
    const auto state = NativeProductPort::oneOf(request, "state", {"known", "unknown", "pending"});
    if (!state) fail(Error::invalid);
    // Both "unknown" and "pending" ask for manual review, and the classification has no influence
    // on that.
    return {{"schema", "tavrix.worktree_classification_port.v1"},
            {"classification", *classification},
            {"state", *state},
            {"automatic_resume", false},
            {"automatic_retry", false},
            {"automatic_delete", false},
            {"recovery_expectation", *state == "known" ? "observation_only" : "manual_review_required"},
            {"authority", "none"}};
}

} // namespace tavrix::NativeWorktreeClassificationPortRuntime
