/*
 * Holds five display states that the constructor limits to a few fixed words, and turns them into
 * Korean label and value rows. Because nothing else gets past the constructor, the row texts need
 * no error case.
 */
#include "runtime/ports/NativeReceiptProjection.hpp"

namespace tavrix {

namespace {

bool stepState(const std::string& value) { return value == "not_run" || value == "unknown"; }

// Any word other than "not_run" reads as unconfirmed, which is right only because `stepState` has
// already limited the input to two words.
std::string stepValue(const std::string& value) { return value == "not_run" ? "실행하지 않음" : "미확인"; }

} // namespace

NativeReceiptProjection::NativeReceiptProjection(std::string evidenceLayer, std::string registration,
                                                 std::string hostReceived, std::string providerEffect,
                                                 std::string health) {
    // All five values are checked before any is moved into a member.
    if (evidenceLayer != "source_local" || !stepState(registration) || !stepState(hostReceived) ||
        !stepState(providerEffect) || (health != "unknown" && health != "not_evaluated")) {
        fail(NativeReceiptProjectionError::invalidState);
    }
    evidenceLayer_ = std::move(evidenceLayer);
    registration_ = std::move(registration);
    hostReceived_ = std::move(hostReceived);
    providerEffect_ = std::move(providerEffect);
    health_ = std::move(health);
}

NativeReceiptProjection
NativeReceiptProjection::bootstrap(const std::optional<NativeBootstrapObservation>& observation) {
    return NativeReceiptProjection("source_local", "not_run", "unknown", "unknown",
                                   observation ? "unknown" : "not_evaluated");
}

std::vector<std::pair<std::string, std::string>> NativeReceiptProjection::rows() const {
    // The first value is fixed text since only one evidence layer is accepted.
    return {{"증거 층", "로컬 소스 관찰"},
            {"Hook 등록", stepValue(registration_)},
            {"호스트 로드·수신", stepValue(hostReceived_)},
            {"실제 실행 효과", stepValue(providerEffect_)},
            {"전체 건강도", health_ == "not_evaluated" ? "평가하지 않음" : "미확인 · Gate 평가하지 않음"}};
}

} // namespace tavrix
