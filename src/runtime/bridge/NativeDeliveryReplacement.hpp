#pragma once
// Replaces an unconfirmed delivery: for an offer a target has claimed (its render claim says
// "delivery_unconfirmed"), publishes one replacement record "replacement-" + the claim's
// idempotency key + ".json" (0600, one link; ExclusivePublication::publishReplacement) into
// the project's session-bridge folder. The record carries a new offer of the same handoff inside
// a sealed "tavrix.delivery_replacement_plan.v1" protocol plan that quotes the original offer and
// claim whole. Nothing existing changes: every record file present at preparation stays byte for
// byte, and an offer with a replacement cannot be replaced again (alreadyReplaced).
//
// prepare checks that the original offer is claimed (unconfirmedClaimRequired), unreplaced and of
// the preview's task, contract and source host (incompatibleOriginal), that the claim is strictly
// older than the new offer time (stalePlan) and that everything fits (capacity), and returns a
// Plan named by the SHA-256 of the canonical "tavrix.native_delivery_replacement_plan.v1"
// document; the publication's token stays outside it, so two preparations of one folder state
// have one digest. It writes nothing (but takes away a killed publication's leftover pending
// file, ExclusivePublication::sweepLeftovers). execute needs that digest, a plan whose
// fields still give it, the caller's own statement of the original offer, target host and
// target session, and both confirmations (approvalRequired), and a time within 900 s after the
// offer time (stalePlan); it takes the folder's lock without waiting (busy), derives the plan
// again (stalePlan unless the digest is the same; approvalRequired unless the record, key and
// target are the plan's and the caller's), publishes the record so derived, reads the folder
// back and returns a Receipt.
//
// Once the record is in place every failure is commitUncertain; nothing is rolled back or
// retried, and an existing file is never replaced. Nothing here proves delivery, quiescence or a
// person's identity: every such flag is false. Stateless; any thread.
//
// Failures: approvalRequired, stalePlan, unconfirmedClaimRequired, alreadyReplaced,
// incompatibleOriginal, capacity, commitUncertain; foreignRepository is the host integration's.
// Errors of the snapshot, the record index, the JSON writers, the file primitives, the publisher
// (its commitUncertain becomes this one's) and the preview pass through unchanged.

#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/files/ExclusivePublication.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeDeliveryReplacementFailure, approvalRequired, stalePlan, unconfirmedClaimRequired,
                   alreadyReplaced, incompatibleOriginal, capacity, commitUncertain, foreignRepository)

namespace NativeDeliveryReplacement {

using Failure = NativeDeliveryReplacementFailure;

inline constexpr std::string_view planSchema = "tavrix.native_delivery_replacement_plan.v1";
// A folder may hold this many records before a replacement is added.
inline constexpr std::int64_t maximumRecordsBefore = 1023;

struct Plan {
    std::string status = "replacement_planned_local";
    std::string digest;
    std::string protocolPlanSHA256;
    // The protocol plan with its "plan_sha256", canonical.
    Bytes protocolPlanBytes;
    std::string originalOfferSHA256;
    std::string replacementOfferSHA256;
    std::string recordSHA256;
    std::string fileName;
    std::string previewDigest;
    std::string snapshotSHA256;
    // Seconds since 1970, the replacement offer's "offered_at".
    double offeredAt = 0;
    std::string targetHost;
    std::string targetSessionSHA256;
    bool published = false;
    std::string authStatus = "unverified";
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool automaticRetryAllowed = false;
    bool humanIdentityVerified = false;
    bool quiescenceVerified = false;
    std::filesystem::path repositoryRoot;
    NativeTaskHandoff::Preview preview;
    ExclusivePublication::Binding directoryBinding;
    // The render claim's "idempotency_key".
    std::string key;
    std::string token;
    // The replacement record, canonical.
    Bytes recordBytes;
    // Every record file at preparation: name -> SHA-256 of its bytes.
    std::map<std::string, std::string> originalRecordSHA256;
    std::string expectedSnapshotSHA256;

    friend bool operator==(const Plan&, const Plan&) = default;
};

struct Receipt {
    std::string status = "replacement_offered_local";
    std::string planSHA256;
    std::string protocolPlanSHA256;
    std::string originalOfferSHA256;
    std::string replacementOfferSHA256;
    std::string recordSHA256;
    std::string fileName;
    std::string snapshotSHA256;
    bool originalDeliveryUnconfirmed = true;
    bool originalRecordsPreserved = true;
    bool duplicateDeliveryRiskAcknowledged = true;
    std::string authStatus = "unverified";
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool automaticRetryAllowed = false;
    bool humanIdentityVerified = false;
    bool quiescenceVerified = false;

    friend bool operator==(const Receipt&, const Receipt&) = default;
};

using Hook = std::function<void(ExclusivePublication::Phase)>;

// The replacement offer is made at `now`.
[[nodiscard]] Plan prepare(const NativeTaskHandoff::Preview& preview, const std::string& originalOfferSHA256,
                           double now);
[[nodiscard]] Receipt execute(const Plan& plan, const std::string& approvedDigest,
                              const std::string& allowOriginalOfferSHA256, const std::string& allowTargetHost,
                              const std::string& allowTargetSessionSHA256, bool acknowledgeDuplicateDeliveryRisk,
                              bool quiescentDeliveryConfirmed, double now);
// The same; `hook` sees each phase of the publication and may throw to stop it.
[[nodiscard]] Receipt execute(const Plan& plan, const std::string& approvedDigest,
                              const std::string& allowOriginalOfferSHA256, const std::string& allowTargetHost,
                              const std::string& allowTargetSessionSHA256, bool acknowledgeDuplicateDeliveryRisk,
                              bool quiescentDeliveryConfirmed, double now, const Hook& hook);

} // namespace NativeDeliveryReplacement
} // namespace tavrix
