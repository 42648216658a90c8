#pragma once
// The local log observation the project's dashboard script prints: counts derived from the
// product's own logs and a local policy grade, bound to a digest, to one project and to a time
// no older than the caller allows. Everything the document cannot know (service health,
// authentication, live sessions, host delivery) must be written as "unverified" or
// "not_probed" and every claim flag as false; a document that claims more is refused, never
// trimmed.
//
// Envelope: exactly {"observation": {...}, "sha256": <64 lower-case hex>, "canonical_json":
// <text of at most 1 MiB>}; the digest is over the bytes of "canonical_json", whose parsed value
// must equal "observation" (numbers by value) and is the document that is read. The input is
// at most 4 MiB and parsed with NativeBrokerJSON (depth 64).
// Pure: no file, no clock (the caller passes `now`), no network. Safe on any thread.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tavrix {

namespace NativeDashboardObservationFailureCases {
TAVRIX_ERROR_CASES(Failure, malformed, digestMismatch, projectMismatch, unsupportedClaim, stale, future)
}

struct NativeDashboardObservation {
    using Failure = NativeDashboardObservationFailureCases::Failure;

    static constexpr std::string_view schema = "tavrix.dashboard_observation.v1";
    static constexpr std::size_t maximumInputBytes = 4'194'304;
    static constexpr std::size_t maximumCanonicalBytes = 1'048'576;

    std::string projectID;
    WallTime observedAt{};
    std::string observationStatus;
    std::string localPolicyGrade;
    std::string observedAlertGrade;
    std::map<std::string, std::int64_t> counts;
    std::map<std::string, std::int64_t> keywordCounts;
    std::string snapshotSHA256;
    std::string serviceHealth = "unverified";
    std::string authenticationStatus = "not_probed";
    std::string hostDeliveryStatus = "unverified";
    bool actionExecuted = false;
    bool effectVerified = false;
    bool providerRuntimeProven = false;

    // Checks in a fixed order, the first failure deciding: size and arguments, envelope,
    // digest, document keys, fixed values and claim flags, project, reason, time (`future`,
    // then `stale` past `maximumAgeSeconds`; exactly that age passes), then the nested objects.
    // Throws Error<Failure>.
    [[nodiscard]] static NativeDashboardObservation read(ByteView bytes, std::string_view expectedProjectID,
                                                         WallTime now, double maximumAgeSeconds);

    friend bool operator==(const NativeDashboardObservation&, const NativeDashboardObservation&) = default;
};

} // namespace tavrix
