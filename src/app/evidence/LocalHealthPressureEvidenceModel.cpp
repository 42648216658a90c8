/*
 * Feeds literal observations to the assessment and stores the result; an exception from it would
 * pass on to the caller.
 */
#include "app/evidence/LocalHealthPressureEvidenceModel.hpp"

#include "runtime/ports/NativeLocalHealthPressureRuntime.hpp"

namespace tavrix {

void LocalHealthPressureEvidenceModel::assess() {
    packet_ = NativeLocalHealthPressureRuntime::assess("present", "present", "present", std::nullopt, {"present"},
                                                       false, 300);
}

} // namespace tavrix
