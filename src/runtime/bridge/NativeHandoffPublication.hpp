#pragma once
// Publishes a source session's offer of a task handoff into the project's session-bridge folder
// as "offer-<token>.json" (0600, one link; ExclusivePublication), in two calls. prepare
// reads the folder (NativeSessionBrokerSnapshot), refuses a task and contract that already have
// an offer (existingOffer) or a folder of 1024 records (capacity), builds the offer record and a
// Plan named by the SHA-256 of the canonical "tavrix.native_handoff_publication_plan.v1"
// document; it writes nothing (but takes away a killed publication's leftover pending file,
// ExclusivePublication::sweepLeftovers). execute needs that digest and a plan whose fields
// still give it, the offer bytes derived again from the preview and the offer time
// (approvalRequired), and a time within 900 s after the plan's (stalePlan), takes the folder's
// lock without waiting (busy), derives every check again, publishes, reads the folder back and
// returns a Receipt.
//
// A plan holds only while the folder is unchanged: any new record, even an observation written
// by a hook, makes execute refuse before writing (stale or stalePlan). Once the publication has
// started, every failure is commitUncertain: the offer may or may not exist (the publisher's own
// pending file is gone), nothing is retried, and an existing file is never replaced. Nothing
// here proves delivery: the authority is "unverified" and every receipt flag false. Stateless;
// any thread.
//
// Failures: approvalRequired, stalePlan, existingOffer, capacity, commitUncertain;
// foreignRepository is the host integration's. Errors of the snapshot, the record index, the
// JSON writers, the file primitives, the publisher and the preview pass through unchanged
// before the publication starts.

#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/files/ExclusivePublication.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHandoffPublicationFailure, approvalRequired, stalePlan, existingOffer, capacity,
                   commitUncertain, foreignRepository)

namespace NativeHandoffPublication {

using Failure = NativeHandoffPublicationFailure;

inline constexpr std::string_view planSchema = "tavrix.native_handoff_publication_plan.v1";
// A folder may hold this many records before an offer is added.
inline constexpr std::int64_t maximumRecordsBefore = 1023;

struct Plan {
    std::string status = "publication_planned_local";
    std::string digest;
    std::string offerSHA256;
    Bytes offerBytes;
    std::string fileName;
    std::string previewDigest;
    std::string snapshotSHA256;
    double offeredAt = 0;
    bool published = false;
    std::string authStatus = "unverified";
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool automaticRetryAllowed = false;
    std::filesystem::path repositoryRoot;
    NativeTaskHandoff::Preview preview;
    ExclusivePublication::Binding directoryBinding;
    std::string token;
    std::string expectedSnapshotSHA256;

    friend bool operator==(const Plan&, const Plan&) = default;
};

struct Receipt {
    std::string status = "offered_local";
    std::string planSHA256;
    std::string offerSHA256;
    std::string fileName;
    std::string snapshotSHA256;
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

[[nodiscard]] Plan prepare(const NativeTaskHandoff::Preview& preview, double now);
[[nodiscard]] Receipt execute(const Plan& plan, const std::string& approvedDigest, double now);
// The same; `hook` sees each phase of the publication and may throw to stop it.
[[nodiscard]] Receipt execute(const Plan& plan, const std::string& approvedDigest, double now, const Hook& hook);

} // namespace NativeHandoffPublication
} // namespace tavrix
