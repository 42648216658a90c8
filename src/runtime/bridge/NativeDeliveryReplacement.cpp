/*
 * Plans and publishes one record that offers a claimed delivery again. prepareAt does all the
 * checking and building, from folder state, preview and offer time to record bytes and plan
 * digest, and both prepare and execute go through it. Under the folder lock execute derives the
 * plan a second time with the original offer time, publishes only if the digest comes out the
 * same, then reads the folder back to prove the result. The order matters: errors before
 * publication keep their own meaning, while errors after it can only say that the outcome is
 * uncertain.
 */
#include "runtime/bridge/NativeDeliveryReplacement.hpp"

#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/bridge/NativeBrokerRecordPublication.hpp"
#include "runtime/bridge/NativeBrokerStep.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"

#include <compare>
#include <nlohmann/json.hpp>
#include <vector>

namespace tavrix::NativeDeliveryReplacement {

namespace {

namespace Snapshot = NativeSessionBrokerSnapshot;
using NativeBrokerJSON::Value;

[[noreturn]] void refuse(Failure failure) { fail(failure); }

// Hashing the canonical form lets a record read back from the folder be compared with
// recordSHA256, which is taken over canonical bytes too.
std::string digestOf(const Value& value) { return sha256Hex(ByteView(NativeBrokerJSON::canonical(value))); }

// The digest of the plan document as the plan's own fields give it, the record's digest taken
// from the bytes that would be published.
std::string planDigest(const Plan& plan) {
    // The record is hashed from recordBytes, not copied from recordSHA256, so altered bytes change
    // the digest even if the stored hash is left alone. The token, key and target are not fields
    // of this document, which is why execute compares key and target separately.
    nlohmann::json document = {{"schema", planSchema},
                               {"repository_root", plan.repositoryRoot.string()},
                               {"preview_sha256", plan.previewDigest},
                               {"protocol_plan_sha256", plan.protocolPlanSHA256},
                               {"record_sha256", sha256Hex(ByteView(plan.recordBytes))},
                               {"file_name", plan.fileName},
                               {"snapshot_sha256", plan.snapshotSHA256},
                               {"expected_snapshot_sha256", plan.expectedSnapshotSHA256},
                               {"original_record_bytes", plan.originalRecordSHA256}};
    NativeBrokerStep::addBinding(document, plan.directoryBinding);
    return NativeBrokerStep::documentDigest(document);
}

// The plan for replacing `originalOfferSHA256` with an offer made at `offeredAt`.
Plan prepareAt(const NativeTaskHandoff::Preview& preview, const std::string& originalOfferSHA256, double now,
               double offeredAt) {
    // `now` and `offeredAt` are equal in a first preparation and differ when execute derives the
    // plan again. An offer made at 1000 is accepted up to and including 1900; 1901 is stale, and
    // so is 999.
    if (!NativeBrokerStep::isUsableTime(now) || !NativeBrokerStep::isUsableTime(offeredAt) ||
        !NativeBrokerStep::isWithinRange(now) || !NativeBrokerStep::isWithinPlanLifetime(offeredAt, now)) {
        refuse(Failure::stalePlan);
    }
    // The digest's form is checked before the folder is touched, so a malformed argument gets the
    // same answer as an offer without a claim.
    if (!ExclusivePublication::isLowerHex(originalOfferSHA256, 64)) refuse(Failure::unconfirmedClaimRequired);
    const std::filesystem::path folder = Snapshot::brokerDirectory(preview.repositoryRoot);
    // Taken before the records are read and compared again near the end, so that a folder changed
    // or swapped in between does not yield a plan.
    const ExclusivePublication::Binding binding = ExclusivePublication::inspectDirectory(folder);
    const Snapshot::Preflight preflight = Snapshot::prepareHandoff(preview, now);
    const Snapshot::Snapshot snapshot = Snapshot::inspect(preview.repositoryRoot, now);
    // The preflight and the snapshot are two separate readings. Requiring equal digests shows that
    // both saw the same records, and the index is used only after this test.
    if (snapshot.status != "observed_local" || snapshot.snapshotSHA256 != preflight.snapshotSHA256 ||
        preflight.previewDigest != preview.digest || !snapshot.index) {
        refuse(Failure::stalePlan);
    }
    const NativeBrokerRecordIndex::Index& index = *snapshot.index;
    // Offers, claims and replacements are all looked up by the original offer's digest. An unknown
    // offer and an offer nobody has claimed are refused alike.
    const auto offer = index.offers.find(originalOfferSHA256);
    const auto claim = index.claims.find(originalOfferSHA256);
    if (offer == index.offers.end() || claim == index.claims.end()) refuse(Failure::unconfirmedClaimRequired);
    if (index.replacements.contains(originalOfferSHA256)) refuse(Failure::alreadyReplaced);
    const Value& original = offer->second;
    const Value& originalClaim = claim->second;
    const Value replacementOffer = NativeBrokerStep::offerRecord(preview, offeredAt);
    // Only task, contract and source host must agree; the target is not compared here.
    if (!NativeBrokerStep::sameTexts(original, replacementOffer,
                                     {"task_id_sha256", "contract_sha256", "source_host"})) {
        refuse(Failure::incompatibleOriginal);
    }
    // Only a strictly earlier claim passes. With a claim at 1000, an offer at 1000 is refused and
    // one at 1000.5 goes on; a claim without the field is refused as well.
    const Value* claimedAt = originalClaim["claimed_at"];
    if (claimedAt == nullptr || claimedAt->compareNumbers(Value(offeredAt)) != std::strong_ordering::less) {
        refuse(Failure::stalePlan);
    }
    // 1023 existing records leave room for this one as number 1024; a folder already holding 1024
    // is refused.
    if (snapshot.recordCount > maximumRecordsBefore) refuse(Failure::capacity);

    std::vector<Value::Member> protocol = {
        {"schema", std::string(NativeBrokerRecordIndex::planSchema)},
        {"intent", "replace_delivery_unconfirmed"},
        {"root", preview.repositoryRoot.string()},
        {"receipt_dir", folder.string()},
        {"snapshot_sha256", *snapshot.snapshotSHA256},
        {"original_offer", original},
        {"original_claim", originalClaim},
        {"replacement_offer", replacementOffer},
        {"approval_kind", "explicit_local_caller_confirmation"},
        {"host_received", false},
        {"provider_effect_proven", false},
        {"human_identity_verified", false},
        {"quiescence_verified", false},
        {"instruction_is_grant", false},
    };
    // The digest covers the fourteen members above and is appended afterwards, since it cannot
    // cover itself. Anyone recomputing it has to leave "plan_sha256" out first.
    const std::string protocolPlanSHA256 = digestOf(Value::object(protocol));
    protocol.emplace_back("plan_sha256", protocolPlanSHA256);
    const Value protocolPlan = Value::object(std::move(protocol));
    Bytes protocolPlanBytes = NativeBrokerJSON::canonical(protocolPlan);
    // Measured with "plan_sha256" included, because this is the form embedded in the record.
    if (protocolPlanBytes.size() > NativeBrokerRecordIndex::maximumPlanBytes) refuse(Failure::capacity);

    const Value* keyValue = originalClaim["idempotency_key"];
    const std::string key = keyValue != nullptr && keyValue->string() != nullptr ? *keyValue->string() : std::string();
    // Naming the file after the claim's key ties the replacement to that claim. The name is part
    // of the plan digest and is compared with the name the publisher returns.
    const std::string fileName = "replacement-" + key + ".json";
    const Value record = Value::object({{"schema", std::string(NativeBrokerRecordIndex::replacementSchema)},
                                        {"status", "replacement_offered_local"},
                                        {"plan", protocolPlan},
                                        {"approved_plan_sha256", protocolPlanSHA256},
                                        {"acknowledge_duplicate_delivery_risk", true},
                                        {"quiescent_delivery_confirmed", true},
                                        {"host_received", false},
                                        {"provider_effect_proven", false},
                                        {"instruction_is_grant", false}});
    NativeBrokerRecordIndex::validateRecord(record, fileName);
    // The new record is validated together with all existing ones, so a conflict between records
    // shows up while nothing has been written yet.
    std::vector<Value> records;
    records.reserve(snapshot.entries.size() + 1);
    for (const auto& [name, entry] : snapshot.entries)
        records.push_back(entry.value);
    records.push_back(record);
    (void)NativeBrokerRecordIndex::validate(records);
    Bytes recordBytes = NativeBrokerJSON::canonical(record);
    if (recordBytes.size() > ExclusivePublication::maximumRecordBytes) refuse(Failure::capacity);

    Plan plan;
    plan.recordSHA256 = sha256Hex(ByteView(recordBytes));
    // Computed before publication, so execute can compare the folder it reads back with a value
    // fixed in advance and covered by the approved digest.
    plan.expectedSnapshotSHA256 = NativeBrokerStep::expectedSnapshotDigest(snapshot, record);
    // These hashes of the raw files serve twice: they are part of the plan digest, and after
    // publication they prove that the earlier files are unchanged.
    for (const auto& [name, entry] : snapshot.entries)
        plan.originalRecordSHA256.emplace(name, entry.rawSHA256);
    if (!(ExclusivePublication::inspectDirectory(folder) == binding)) refuse(Failure::stalePlan);

    // Each derivation draws its own token. The digest must leave it out, or the plan derived again
    // in execute could not match the approved one.
    plan.token = NativeBrokerStep::drawToken();

    plan.protocolPlanSHA256 = protocolPlanSHA256;
    plan.protocolPlanBytes = std::move(protocolPlanBytes);
    plan.originalOfferSHA256 = originalOfferSHA256;
    plan.replacementOfferSHA256 = digestOf(replacementOffer);
    plan.fileName = fileName;
    plan.previewDigest = preview.digest;
    plan.snapshotSHA256 = *snapshot.snapshotSHA256;
    plan.offeredAt = offeredAt;
    plan.targetHost = preview.targetHost;
    plan.targetSessionSHA256 = preview.targetSessionSHA256;
    plan.repositoryRoot = preview.repositoryRoot;
    plan.preview = preview;
    plan.directoryBinding = binding;
    plan.key = key;
    plan.recordBytes = std::move(recordBytes);
    // Must stay the last assignment, because planDigest reads the fields set above.
    plan.digest = planDigest(plan);
    return plan;
}

} // namespace

// The sweep belongs to prepare alone. execute calls prepareAt directly and so does not sweep while
// it holds the lock.
Plan prepare(const NativeTaskHandoff::Preview& preview, const std::string& originalOfferSHA256, double now) {
    (void)ExclusivePublication::sweepLeftovers(Snapshot::brokerDirectory(preview.repositoryRoot));
    return prepareAt(preview, originalOfferSHA256, now, now);
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, const std::string& allowOriginalOfferSHA256,
                const std::string& allowTargetHost, const std::string& allowTargetSessionSHA256,
                bool acknowledgeDuplicateDeliveryRisk, bool quiescentDeliveryConfirmed, double now) {
    return execute(plan, approvedDigest, allowOriginalOfferSHA256, allowTargetHost, allowTargetSessionSHA256,
                   acknowledgeDuplicateDeliveryRisk, quiescentDeliveryConfirmed, now, {});
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, const std::string& allowOriginalOfferSHA256,
                const std::string& allowTargetHost, const std::string& allowTargetSessionSHA256,
                bool acknowledgeDuplicateDeliveryRisk, bool quiescentDeliveryConfirmed, double now, const Hook& hook) {
    // Comparing the approval with plan.digest alone would miss a plan whose fields were edited
    // after preparation, so the digest is also computed again from those fields. The caller must
    // name offer, host and session separately, and both confirmations must be true. All of this is
    // settled before the lock is taken.
    if (approvedDigest != plan.digest || planDigest(plan) != approvedDigest ||
        allowOriginalOfferSHA256 != plan.originalOfferSHA256 || allowTargetHost != plan.targetHost ||
        allowTargetSessionSHA256 != plan.targetSessionSHA256 || !acknowledgeDuplicateDeliveryRisk ||
        !quiescentDeliveryConfirmed) {
        refuse(Failure::approvalRequired);
    }
    if (!NativeBrokerStep::isWithinRange(now) || !NativeBrokerStep::isWithinPlanLifetime(plan.offeredAt, now)) {
        refuse(Failure::stalePlan);
    }
    const std::filesystem::path folder = Snapshot::brokerDirectory(plan.repositoryRoot);
    try {
        return NativeBrokerStep::underLock(
            folder, plan.directoryBinding, Failure::commitUncertain,
            [&](int locked, NativeBrokerStep::Attempt& committed) {
                // What is published is derived again from the approved inputs; the caller's plan
                // only names them.
                const Plan fresh = prepareAt(plan.preview, plan.originalOfferSHA256, now, plan.offeredAt);
                // Reusing plan.offeredAt keeps the offer, and with it the record bytes, the same
                // although `now` has moved on. A record added or altered since preparation changes
                // the digest and ends here as stalePlan.
                if (fresh.digest != approvedDigest) refuse(Failure::stalePlan);
                // Key and target are not fields of the digest document, so a matching digest does
                // not vouch for the caller's copies of them.
                if (fresh.recordBytes != plan.recordBytes || fresh.key != plan.key ||
                    fresh.targetHost != allowTargetHost || fresh.targetSessionSHA256 != allowTargetSessionSHA256) {
                    refuse(Failure::approvalRequired);
                }
                // Nothing has been written yet, so the folder must still match the binding in
                // every part.
                NativeBrokerStep::requireBinding(locked, folder, plan.directoryBinding, true);
                // The derived bytes and key are published, but with the caller's plan.token; the
                // token drawn for `fresh` goes unused.
                const std::string name = ExclusivePublication::publishReplacement(
                    fresh.recordBytes, fresh.key, plan.token, locked, folder, plan.directoryBinding, hook);
                // Set only after the publisher has returned, so its own errors keep their type and
                // reach the catch below. From here on any exception, including one from reading
                // the folder back, becomes commitUncertain.
                committed.begin();

                const Snapshot::Snapshot after = Snapshot::inspect(plan.repositoryRoot, now);
                const auto entry = after.entries.find(fresh.fileName);
                // The name, the snapshot digest and the file's raw hash must all match what was
                // derived before the write. The index is tested here because the lookup further
                // down dereferences it.
                bool proven = name == fresh.fileName && after.status == "observed_local" &&
                              after.snapshotSHA256 == fresh.expectedSnapshotSHA256 && entry != after.entries.end() &&
                              entry->second.rawSHA256 == fresh.recordSHA256 && after.index;
                // Each file known at preparation must still be there with the same bytes; one
                // missing or altered file is enough to withdraw the proof.
                for (const auto& [original, sha256] : fresh.originalRecordSHA256) {
                    const auto kept = after.entries.find(original);
                    proven = proven && kept != after.entries.end() && kept->second.rawSHA256 == sha256;
                }
                if (proven) {
                    // The index must also list the record as the replacement of this very offer;
                    // the file's presence under the right name is not enough.
                    const auto replacement = after.index->replacements.find(plan.originalOfferSHA256);
                    proven = replacement != after.index->replacements.end() &&
                             digestOf(replacement->second) == fresh.recordSHA256;
                }
                // The handoff may have changed while the record was being published, so the
                // preview is checked once more. By now a mismatch can only be reported as
                // uncertain, as the record stays in place.
                if (!proven || NativeTaskHandoff::revalidate(plan.preview, now).digest != plan.previewDigest) {
                    refuse(Failure::commitUncertain);
                }
                // The publication itself alters the folder, so only device, inode, owner and mode
                // are compared this time.
                NativeBrokerStep::requireBinding(locked, folder, plan.directoryBinding, false);

                Receipt receipt;
                receipt.planSHA256 = fresh.digest;
                receipt.protocolPlanSHA256 = fresh.protocolPlanSHA256;
                receipt.originalOfferSHA256 = fresh.originalOfferSHA256;
                receipt.replacementOfferSHA256 = fresh.replacementOfferSHA256;
                receipt.recordSHA256 = fresh.recordSHA256;
                receipt.fileName = name;
                // The expected digest can be reported as the actual one, since the check above
                // required them to be equal.
                receipt.snapshotSHA256 = fresh.expectedSnapshotSHA256;
                return receipt;
            });
    } catch (const Error<ExclusivePublication::Failure>& error) {
        // Translates the publisher's own uncertain outcome, which can arise before the attempt is
        // marked. Its other failures, such as a busy lock, pass on unchanged.
        if (error.code() == ExclusivePublication::Failure::commitUncertain) refuse(Failure::commitUncertain);
        throw;
    }
}

} // namespace tavrix::NativeDeliveryReplacement
