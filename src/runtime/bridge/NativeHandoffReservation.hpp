#pragma once
// The target session's claim of a published task handoff offer: one render-claim record
// "claim-" + idempotency key + ".json" (0600, one link; ExclusivePublication::publishClaim)
// in the project's session-bridge folder, in two calls. The key is the SHA-256 of the target
// host, NUL, the target session digest, NUL and the offer digest, so one target never holds two
// claims for an offer and a claimed offer cannot be claimed again.
//
// prepare checks that the offer is the current, fresh (at most 900 s old), unclaimed offer of
// the preview's handoff and target (offerUnavailable, notCurrentOffer, ambiguousOffer), that the
// folder holds at most 1023 records (capacity), builds the claim and returns a Plan named by the
// SHA-256 of the canonical "tavrix.native_handoff_reservation_plan.v1" document; it writes
// nothing (but takes away a killed publication's leftover pending file,
// ExclusivePublication::sweepLeftovers). execute needs that digest and a plan whose fields
// still give it (holdsApproval; approvalRequired) and a time within 900 s after the plan's
// (stalePlan), takes the folder's lock without waiting (busy), derives the offer checks again,
// publishes the claim, reads the folder back and returns a Receipt.
//
// A plan holds only while the folder is unchanged. Once the publication has started, every
// failure is commitUncertain: the claim may or may not exist, nothing is rolled back or retried,
// and an existing file is never replaced. A claim proves no delivery: "delivery_unconfirmed" is
// true, the authority "unverified" and every proof flag false. Stateless; any thread.
//
// Failures: approvalRequired, stalePlan, offerUnavailable, notCurrentOffer, ambiguousOffer,
// capacity, commitUncertain; foreignRepository is the host integration's. Errors of the snapshot,
// the record index, the JSON writers, the file primitives, the publisher and the preview pass
// through unchanged before the publication starts.

#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/files/ExclusivePublication.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHandoffReservationFailure, approvalRequired, stalePlan, offerUnavailable, notCurrentOffer,
                   ambiguousOffer, capacity, commitUncertain, foreignRepository)

namespace NativeHandoffReservation {

using Failure = NativeHandoffReservationFailure;

inline constexpr std::string_view planSchema = "tavrix.native_handoff_reservation_plan.v1";
// A folder may hold this many records before a claim is added.
inline constexpr std::int64_t maximumRecordsBefore = 1023;

struct Plan {
    std::string status = "reservation_planned_local";
    std::string digest{};
    std::string offerSHA256{};
    std::string claimSHA256{};
    // The render-claim record as written (canonical broker JSON).
    Bytes claimBytes{};
    std::string idempotencyKey{};
    std::string fileName{};
    std::string previewDigest{};
    std::string snapshotSHA256{};
    // Seconds since 1970, as the claim's "claimed_at".
    double claimedAt = 0;
    bool reserved = false;
    bool deliveryUnconfirmed = true;
    std::string authStatus = "unverified";
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool automaticRetryAllowed = false;
    std::filesystem::path repositoryRoot{};
    NativeTaskHandoff::Preview preview{};
    ExclusivePublication::Binding directoryBinding{};
    std::string token{};
    std::string expectedSnapshotSHA256{};

    friend bool operator==(const Plan&, const Plan&) = default;
};

struct Receipt {
    std::string status = "render_reserved_local";
    std::string planSHA256;
    std::string offerSHA256;
    std::string claimSHA256;
    std::string idempotencyKey;
    std::string fileName;
    std::string snapshotSHA256;
    bool deliveryUnconfirmed = true;
    std::string authStatus = "unverified";
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool automaticRetryAllowed = false;
    bool historyAuthenticated = false;
    bool sessionLivenessProven = false;
    bool sourceClaimUntrusted = true;

    friend bool operator==(const Receipt&, const Receipt&) = default;
};

using Hook = std::function<void(ExclusivePublication::Phase)>;

// True when `approvedDigest` is the plan's digest and the plan's fields still give it: the plan
// document rebuilt from them, the claim bytes derived again from the preview, the offer and the
// claim time. execute refuses any other plan with approvalRequired.
[[nodiscard]] bool holdsApproval(const Plan& plan, const std::string& approvedDigest);
[[nodiscard]] Plan prepare(const NativeTaskHandoff::Preview& preview, const std::string& offerSHA256, double now);
[[nodiscard]] Receipt execute(const Plan& plan, const std::string& approvedDigest, double now);
// The same; `hook` sees each phase of the publication and may throw to stop it.
[[nodiscard]] Receipt execute(const Plan& plan, const std::string& approvedDigest, double now, const Hook& hook);

} // namespace NativeHandoffReservation
} // namespace tavrix
