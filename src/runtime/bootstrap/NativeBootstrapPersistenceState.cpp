/*
 * Runs a supplied write and records its outcome as a status line and a time, where only a write
 * that returns normally moves the time forward.
 */
#include "runtime/bootstrap/NativeBootstrapPersistenceState.hpp"

namespace tavrix {

void NativeBootstrapPersistenceState::persist(const NativeBootstrapObservation& observation,
                                              const std::function<void(const NativeBootstrapObservation&)>& write) {
    try {
        write(observation);
        // Reached only when write did not throw. The time stored is the observation's own, not the
        // moment of saving.
        lastSavedAt = observation.observed_at;
        message = "원자적 저장 · 다시 읽기 확인";
    } catch (const Error<NativeBootstrapObservationStoreFailure>& error) {
        message = error.code() == NativeBootstrapObservationStoreFailure::writeOutcomeUncertain
                      ? "저장 결과 미확인 · 마지막 확인 시각 유지"
                      : "저장 실패 · 마지막 확인 시각 유지";
    } catch (...) {
        message = "저장 실패 · 마지막 확인 시각 유지";
    }
}

} // namespace tavrix
