/*
 * Reserves one published offer for its target by writing a claim file whose name follows from the
 * target and the offer. Both phases run the same offer check, which accepts an offer only if it is
 * fresh, unclaimed and the latest one for that target. The first phase builds the claim and
 * predicts the folder's digest; the second repeats the check under the lock, publishes, and looks
 * for the claim in a new reading. The plan carries all state between the phases, and its digest is
 * what the caller approves.
 */
#include "runtime/bridge/NativeHandoffReservation.hpp"

#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/bridge/NativeBrokerRecordPublication.hpp"
#include "runtime/bridge/NativeBrokerStep.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"

#include <compare>
#include <nlohmann/json.hpp>
#include <vector>

namespace tavrix::NativeHandoffReservation {

namespace {

namespace Snapshot = NativeSessionBrokerSnapshot;
using NativeBrokerJSON::Value;

[[noreturn]] void refuse(Failure failure) { fail(failure); }

// "offered_at" of an offer when it is a number with `now` - it in [0, 900].
std::optional<double> freshOfferTime(const Value& offer, double now) {
    const std::optional<double> offeredAt = NativeBrokerStep::number(offer["offered_at"]);
    if (!offeredAt) return std::nullopt;
    const double age = now - *offeredAt;
    // Written as a negated range so that a NaN age, for which both comparisons are false, is
    // refused too. For an offer made at 1000, a now of 1900 gives age 900 and passes; 1901 is too
    // late, and 999 gives -1, an offer from the future.
    if (!(age >= 0 && age <= Snapshot::offerFreshSeconds)) return std::nullopt;
    return offeredAt;
}

// The folder's snapshot once the offer is proven to be the current, fresh, unclaimed offer of
// this preview's handoff and target.
Snapshot::Snapshot checkedSnapshot(const NativeTaskHandoff::Preview& preview, const std::string& offerSHA256,
                                   double now) {
    // Text that is not 64 lower-case hex digits cannot be an offer digest, so it is refused before
    // the folder is read.
    if (!ExclusivePublication::isLowerHex(offerSHA256, 64)) refuse(Failure::offerUnavailable);
    const Snapshot::Preflight preflight = Snapshot::prepareHandoff(preview, now);
    Snapshot::Snapshot snapshot = Snapshot::inspect(preview.repositoryRoot, now);
    // The preflight and the snapshot are two readings; equal digests show that they saw the same
    // content. The index must be present because the lookups below dereference it.
    if (preflight.previewDigest != preview.digest || snapshot.status != "observed_local" ||
        snapshot.snapshotSHA256 != preflight.snapshotSHA256 || !snapshot.index) {
        refuse(Failure::stalePlan);
    }
    const NativeBrokerRecordIndex::Index& index = *snapshot.index;
    const auto found = index.offers.find(offerSHA256);
    // An unknown offer and one already claimed give the same failure.
    if (found == index.offers.end() || index.claims.contains(offerSHA256)) refuse(Failure::offerUnavailable);
    const Value& offer = found->second;
    if (!freshOfferTime(offer, now)) refuse(Failure::offerUnavailable);

    // The nine values the offer shares with the preview are those of the preview's own offer record.
    if (!NativeBrokerStep::sameTexts(offer, NativeBrokerStep::offerRecord(preview, now),
                                     {"handoff_ref", "handoff_sha256", "contract_sha256", "task_id_sha256",
                                      "source_host", "source_session_sha256", "target_host", "target_session_sha256",
                                      "cwd_sha256"})) {
        refuse(Failure::offerUnavailable);
    }

    // freshOfferTime has already taken a number from this field, so it can be dereferenced.
    const Value& chosenTime = *offer["offered_at"];
    // Looks for a rival among the other unclaimed, fresh offers to the same target, whichever
    // handoff they carry. If the chosen offer dates from 1000, a rival from 1005 gives
    // notCurrentOffer, one from 1000 gives ambiguousOffer, and one from 990 is passed over. With
    // both a later and an equal rival, the first one met in the index decides the failure.
    for (const auto& [digest, other] : index.offers) {
        if (digest == offerSHA256 || index.claims.contains(digest) || other.objectMembers() == nullptr) continue;
        if (!NativeBrokerStep::sameTexts(other, offer, {"target_host", "target_session_sha256"}) ||
            !freshOfferTime(other, now)) {
            continue;
        }
        // The JSON numbers themselves are compared, not the doubles from freshOfferTime.
        const std::optional<std::strong_ordering> order = other["offered_at"]->compareNumbers(chosenTime);
        if (order == std::strong_ordering::greater) refuse(Failure::notCurrentOffer);
        if (order == std::strong_ordering::equal) refuse(Failure::ambiguousOffer);
    }
    return snapshot;
}

Value claimRecord(const NativeTaskHandoff::Preview& preview, const std::string& offerSHA256, const std::string& key,
                  double now) {
    // Built from the arguments alone, with no clock or random value, because holdsApproval must be
    // able to build the same bytes again from the plan. A field added here changes the claim bytes
    // and with them the plan digest.
    return Value::object({{"schema", std::string(NativeBrokerRecordIndex::claimSchema)},
                          {"status", "render_reserved_local"},
                          {"offer_sha256", offerSHA256},
                          {"idempotency_key", key},
                          {"target_host", preview.targetHost},
                          {"target_session_sha256", preview.targetSessionSHA256},
                          {"claimed_at", now},
                          {"auth_status", "unverified"},
                          {"host_received", false},
                          {"provider_effect_proven", false},
                          {"delivery_unconfirmed", true}});
}

// Nothing random enters the name, so a second claim by the same target for the same offer meets
// the existing file instead of landing beside it.
std::string claimName(const std::string& key) { return "claim-" + key + ".json"; }

// The digest of the plan document as the plan's own fields give it, the claim's digest taken
// from the bytes that would be published.
std::string digestOf(const Plan& plan) {
    // claimedAt enters only through the claim bytes. The stored claimSHA256 and fileName are not
    // read here; holdsApproval compares them itself.
    nlohmann::json document = {{"schema", planSchema},
                               {"repository_root", plan.repositoryRoot.string()},
                               {"preview_sha256", plan.previewDigest},
                               {"snapshot_sha256", plan.snapshotSHA256},
                               {"offer_sha256", plan.offerSHA256},
                               {"claim_sha256", sha256Hex(ByteView(plan.claimBytes))},
                               {"file_name", claimName(plan.idempotencyKey)},
                               {"expected_snapshot_sha256", plan.expectedSnapshotSHA256}};
    NativeBrokerStep::addBinding(document, plan.directoryBinding);
    return NativeBrokerStep::documentDigest(document);
}

} // namespace

bool holdsApproval(const Plan& plan, const std::string& approvedDigest) {
    const NativeTaskHandoff::Preview& preview = plan.preview;
    // Works on the plan's values alone and does not read the folder. The key is derived again from
    // the preview's target and the offer digest, so a plan cannot pair one target's key with
    // another target's preview. The time is tested before claimRecord uses it.
    return approvedDigest == plan.digest && digestOf(plan) == approvedDigest &&
           plan.claimSHA256 == sha256Hex(ByteView(plan.claimBytes)) &&
           plan.fileName == claimName(plan.idempotencyKey) &&
           plan.idempotencyKey ==
               NativeBrokerRecordIndex::claimKey(preview.targetHost, preview.targetSessionSHA256, plan.offerSHA256) &&
           preview.digest == plan.previewDigest && preview.repositoryRoot == plan.repositoryRoot &&
           NativeBrokerStep::isUsableTime(plan.claimedAt) &&
           plan.claimBytes ==
               NativeBrokerJSON::canonical(claimRecord(preview, plan.offerSHA256, plan.idempotencyKey, plan.claimedAt));
}

Plan prepare(const NativeTaskHandoff::Preview& preview, const std::string& offerSHA256, double now) {
    // Refused before the sweep, so a bad time changes nothing in the folder.
    if (!NativeBrokerStep::isUsableTime(now) || !NativeBrokerStep::isWithinRange(now)) refuse(Failure::stalePlan);
    const std::filesystem::path folder = Snapshot::brokerDirectory(preview.repositoryRoot);
    (void)ExclusivePublication::sweepLeftovers(folder);
    // Compared again once the folder has been read, so that the plan is bound to the directory its
    // snapshot came from.
    const ExclusivePublication::Binding binding = ExclusivePublication::inspectDirectory(folder);
    const Snapshot::Snapshot snapshot = checkedSnapshot(preview, offerSHA256, now);
    // At 1023 records the claim becomes number 1024; at 1024 no plan is made.
    if (snapshot.recordCount > maximumRecordsBefore) refuse(Failure::capacity);
    if (!(ExclusivePublication::inspectDirectory(folder) == binding)) refuse(Failure::stalePlan);

    Plan plan;
    // The key comes first because both the file name and the record contain it.
    plan.idempotencyKey =
        NativeBrokerRecordIndex::claimKey(preview.targetHost, preview.targetSessionSHA256, offerSHA256);
    plan.fileName = claimName(plan.idempotencyKey);
    const Value record = claimRecord(preview, offerSHA256, plan.idempotencyKey, now);
    NativeBrokerRecordIndex::validateRecord(record, plan.fileName);
    plan.claimBytes = NativeBrokerJSON::canonical(record);
    plan.claimSHA256 = sha256Hex(ByteView(plan.claimBytes));
    // The claim is validated together with the records already in the folder, so a conflict
    // between them shows before a plan exists. The call is made for its refusal; its result is
    // dropped.
    std::vector<Value> records{record};
    for (const auto& [name, entry] : snapshot.entries)
        records.push_back(entry.value);
    (void)NativeBrokerRecordIndex::validate(records);
    plan.expectedSnapshotSHA256 = NativeBrokerStep::expectedSnapshotDigest(snapshot, record);
    // Unlike an offer's token, this one is not part of the final file name; it goes to
    // publishClaim beside the key.
    plan.token = NativeBrokerStep::drawToken();
    plan.offerSHA256 = offerSHA256;
    plan.previewDigest = preview.digest;
    // checkedSnapshot has matched this digest with the preflight's, so it is present.
    plan.snapshotSHA256 = *snapshot.snapshotSHA256;
    plan.claimedAt = now;
    plan.repositoryRoot = preview.repositoryRoot;
    plan.preview = preview;
    plan.directoryBinding = binding;
    // Computed after the fields it reads are filled in; setting one of them later would make
    // holdsApproval fail.
    plan.digest = digestOf(plan);
    return plan;
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, double now) {
    return execute(plan, approvedDigest, now, {});
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, double now, const Hook& hook) {
    if (!holdsApproval(plan, approvedDigest)) refuse(Failure::approvalRequired);
    // This limits the age of the plan, not of the offer, which has its own limit in
    // checkedSnapshot.
    if (!NativeBrokerStep::isWithinRange(now) || !NativeBrokerStep::isWithinPlanLifetime(plan.claimedAt, now)) {
        refuse(Failure::stalePlan);
    }
    const std::filesystem::path folder = Snapshot::brokerDirectory(plan.repositoryRoot);
    return NativeBrokerStep::underLock(
        folder, plan.directoryBinding, Failure::commitUncertain, [&](int locked, NativeBrokerStep::Attempt& attempt) {
            // Run again under the lock because the offer can expire, be claimed or be overtaken
            // after prepare. For an offer from 1000, a plan made at 1800 and executed at 1950 is
            // only 150 s old, but the offer's age of 950 is past the limit, so freshOfferTime
            // returns nothing.
            const Snapshot::Snapshot before = checkedSnapshot(plan.preview, plan.offerSHA256, now);
            // The offer may still qualify while other records have changed; the predicted digest
            // would then no longer hold, so the plan is given up.
            if (before.snapshotSHA256 != plan.snapshotSHA256) refuse(Failure::stalePlan);
            if (before.recordCount > maximumRecordsBefore) refuse(Failure::capacity);
            NativeBrokerStep::requireBinding(locked, folder, plan.directoryBinding, true);

            // The dividing line for errors: the checks above refuse with their own cause, while
            // everything below may leave a claim in the folder.
            attempt.begin();
            const std::string name = ExclusivePublication::publishClaim(
                plan.claimBytes, plan.idempotencyKey, plan.token, locked, folder, plan.directoryBinding, hook);
            const Snapshot::Snapshot after = Snapshot::inspect(plan.repositoryRoot, now);
            const auto entry = after.entries.find(plan.fileName);
            // Proves the file itself: one record more than before, say 13 after 12, the predicted
            // folder digest, and the planned digest for the raw bytes. The index is required
            // because the next step searches it.
            bool proven = name == plan.fileName && after.status == "observed_local" &&
                          after.recordCount == before.recordCount + 1 &&
                          after.snapshotSHA256 == plan.expectedSnapshotSHA256 && entry != after.entries.end() &&
                          entry->second.rawSHA256 == plan.claimSHA256 && after.index;
            if (proven) {
                // Proves the parsed record as well: the index must list a claim under this offer,
                // and its canonical form must hash to the planned claim.
                const auto claim = after.index->claims.find(plan.offerSHA256);
                proven = claim != after.index->claims.end() &&
                         sha256Hex(ByteView(NativeBrokerJSON::canonical(claim->second))) == plan.claimSHA256;
            }
            if (!proven) refuse(Failure::commitUncertain);
            // A preview that changed during the write withholds the receipt, although the claim
            // file was found.
            if (NativeTaskHandoff::revalidate(plan.preview, now).digest != plan.previewDigest) {
                refuse(Failure::commitUncertain);
            }
            // The directory is checked once more after the readings, so the receipt speaks of the
            // folder the plan was bound to.
            NativeBrokerStep::requireBinding(locked, folder, plan.directoryBinding, false);

            Receipt receipt;
            receipt.planSHA256 = plan.digest;
            receipt.offerSHA256 = plan.offerSHA256;
            receipt.claimSHA256 = plan.claimSHA256;
            receipt.idempotencyKey = plan.idempotencyKey;
            receipt.fileName = name;
            receipt.snapshotSHA256 = plan.expectedSnapshotSHA256;
            return receipt;
        });
}

} // namespace tavrix::NativeHandoffReservation
