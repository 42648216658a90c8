#pragma once
// Five display states of what the runtime has established about its bootstrap: the evidence
// layer (always the local source observation), the hook registration, a host receiving the
// hook, a real provider effect and overall health. It never claims more than "did not run",
// "unconfirmed" or "not evaluated". `rows` gives the five Korean label/value pairs the Studio's
// bootstrap observation panel shows. A plain value with no state, files or effects.

#include "runtime/bootstrap/NativeBootstrapObservation.hpp"
#include "runtime/foundation/Error.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeReceiptProjectionError, invalidState)

class NativeReceiptProjection {
  public:
    // Checks, in order and exactly (no trimming, case-sensitive): evidenceLayer "source_local";
    // registration, hostReceived and providerEffect each "not_run" or "unknown"; health
    // "unknown" or "not_evaluated". Throws Error<NativeReceiptProjectionError>::invalidState.
    NativeReceiptProjection(std::string evidenceLayer, std::string registration, std::string hostReceived,
                            std::string providerEffect, std::string health);

    // Registration "not_run", host and provider "unknown"; health "not_evaluated" without an
    // observation and "unknown" with any observation, whatever it says.
    [[nodiscard]] static NativeReceiptProjection
    bootstrap(const std::optional<NativeBootstrapObservation>& observation);

    // ("증거 층", …), ("Hook 등록", …), ("호스트 로드·수신", …), ("실제 실행 효과", …), ("전체 건강도", …).
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> rows() const;

    [[nodiscard]] const std::string& evidenceLayer() const noexcept { return evidenceLayer_; }
    [[nodiscard]] const std::string& registration() const noexcept { return registration_; }
    [[nodiscard]] const std::string& hostReceived() const noexcept { return hostReceived_; }
    [[nodiscard]] const std::string& providerEffect() const noexcept { return providerEffect_; }
    [[nodiscard]] const std::string& health() const noexcept { return health_; }

    friend bool operator==(const NativeReceiptProjection&, const NativeReceiptProjection&) = default;

  private:
    std::string evidenceLayer_;
    std::string registration_;
    std::string hostReceived_;
    std::string providerEffect_;
    std::string health_;
};

} // namespace tavrix
