#pragma once
// The reservation of a task handoff offer: the render-claim record written for it and the
// values it was made from. The host context payload checks its output against these.

#include "foundation/Bytes.hpp"

#include <filesystem>
#include <string>

namespace tavrix::NativeHandoffReservation {

struct Plan {
    std::string previewDigest;
    std::filesystem::path repositoryRoot;
    // The render-claim record as written.
    Bytes claimBytes;
    std::string claimSHA256;
    std::string offerSHA256;
    std::string idempotencyKey;
    // Seconds since 1970, as the claim's "claimed_at".
    double claimedAt = 0;

    friend bool operator==(const Plan&, const Plan&) = default;
};

} // namespace tavrix::NativeHandoffReservation
