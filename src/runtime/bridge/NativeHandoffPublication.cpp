/*
 * Turns a handoff preview into one new offer file in two phases, joined by the plan value passed
 * between them. The first phase fixes the file name, the record bytes and the snapshot digest
 * predicted for after the write, and names them by one digest. The second checks the plan in
 * memory, repeats the folder checks inside the lock, writes, and compares a fresh reading of the
 * folder with the prediction. The order matters: before attempt.begin() a refusal names its own
 * cause, after it the state on disk counts as uncertain.
 */
#include "runtime/bridge/NativeHandoffPublication.hpp"

#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/bridge/NativeBrokerStep.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"

#include <nlohmann/json.hpp>

namespace tavrix::NativeHandoffPublication {

namespace {

namespace Snapshot = NativeSessionBrokerSnapshot;
using NativeBrokerJSON::Value;

[[noreturn]] void refuse(Failure failure) { fail(failure); }

// The snapshot a step acts on: "observed_local" with the digest the plan was made from.
Snapshot::Snapshot requireSnapshot(const std::filesystem::path& root, double now, const std::string& snapshotSHA256) {
    Snapshot::Snapshot snapshot = Snapshot::inspect(root, now);
    // An absent snapshot digest compares unequal to the string, so a folder without one is refused
    // just like a changed one.
    if (snapshot.status != "observed_local" || snapshot.snapshotSHA256 != snapshotSHA256) refuse(Failure::stalePlan);
    // 1023 records pass and leave room for the offer as number 1024; a folder already at 1024 is
    // refused.
    if (snapshot.recordCount > maximumRecordsBefore) refuse(Failure::capacity);
    return snapshot;
}

std::string offerName(const std::string& token) { return "offer-" + token + ".json"; }

// The digest of the plan document as the plan's own fields give it, the offer's digest taken
// from the bytes that would be published.
std::string digestOf(const Plan& plan) {
    // The name is rebuilt from the token and the digest from the bytes; the stored fileName and
    // offerSHA256 are not read here, so holdsApproval compares them separately.
    nlohmann::json document = {{"schema", planSchema},
                               {"repository_root", plan.repositoryRoot.string()},
                               {"preview_sha256", plan.previewDigest},
                               {"snapshot_sha256", plan.snapshotSHA256},
                               {"offer_sha256", sha256Hex(ByteView(plan.offerBytes))},
                               {"file_name", offerName(plan.token)},
                               {"expected_snapshot_sha256", plan.expectedSnapshotSHA256}};
    NativeBrokerStep::addBinding(document, plan.directoryBinding);
    return NativeBrokerStep::documentDigest(document);
}

// True when everything execute acts on is what the approved digest names: the document rebuilt
// from the fields, and the offer bytes derived again from the preview and the offer time.
bool holdsApproval(const Plan& plan, const std::string& approvedDigest) {
    // The digest covers only what digestOf reads. The further comparisons tie the remaining fields
    // to it: offeredAt has no entry of its own in the document, but changing it changes the
    // derived offer bytes. The time is tested before offerRecord uses it, since && stops at the
    // first false.
    return approvedDigest == plan.digest && digestOf(plan) == approvedDigest &&
           plan.fileName == offerName(plan.token) && plan.offerSHA256 == sha256Hex(ByteView(plan.offerBytes)) &&
           plan.preview.digest == plan.previewDigest && plan.preview.repositoryRoot == plan.repositoryRoot &&
           NativeBrokerStep::isUsableTime(plan.offeredAt) &&
           plan.offerBytes == NativeBrokerJSON::canonical(NativeBrokerStep::offerRecord(plan.preview, plan.offeredAt));
}

} // namespace

Plan prepare(const NativeTaskHandoff::Preview& preview, double now) {
    // Tested before the sweep, so a call with an unusable time leaves the folder untouched.
    if (!NativeBrokerStep::isUsableTime(now)) refuse(Failure::stalePlan);
    const std::filesystem::path folder = Snapshot::brokerDirectory(preview.repositoryRoot);
    (void)ExclusivePublication::sweepLeftovers(folder);
    // Taken before the folder is read and compared again after both readings, so a directory
    // exchanged in between ends in stalePlan.
    const ExclusivePublication::Binding binding = ExclusivePublication::inspectDirectory(folder);
    const Snapshot::Preflight preflight = Snapshot::prepareHandoff(preview, now);
    if (!preflight.offers.empty()) refuse(Failure::existingOffer);
    // This second reading must give the digest the preflight saw; otherwise the check for existing
    // offers and the predicted digest could describe different folder contents.
    const Snapshot::Snapshot snapshot = requireSnapshot(preview.repositoryRoot, now, preflight.snapshotSHA256);
    if (!(ExclusivePublication::inspectDirectory(folder) == binding)) refuse(Failure::stalePlan);

    const Value record = NativeBrokerStep::offerRecord(preview, now);
    Plan plan;
    plan.token = NativeBrokerStep::drawToken();
    plan.fileName = offerName(plan.token);
    // The record is checked together with its file name here, so a rejected record stops before
    // there is a plan to approve.
    NativeBrokerRecordIndex::validateRecord(record, plan.fileName);
    plan.offerBytes = NativeBrokerJSON::canonical(record);
    if (plan.offerBytes.size() > ExclusivePublication::maximumRecordBytes) refuse(Failure::capacity);
    plan.offerSHA256 = sha256Hex(ByteView(plan.offerBytes));
    // Predicts the folder's digest with this record added; execute accepts its write only if the
    // folder then gives exactly this value.
    plan.expectedSnapshotSHA256 = NativeBrokerStep::expectedSnapshotDigest(snapshot, record);
    plan.previewDigest = preview.digest;
    plan.snapshotSHA256 = preflight.snapshotSHA256;
    plan.offeredAt = now;
    plan.repositoryRoot = preview.repositoryRoot;
    plan.preview = preview;
    plan.directoryBinding = binding;
    // Must come last, because digestOf reads the fields set above.
    plan.digest = digestOf(plan);
    return plan;
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, double now) {
    return execute(plan, approvedDigest, now, {});
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, double now, const Hook& hook) {
    // Approval comes before the time check, so a plan that is both altered and expired reports
    // approvalRequired.
    if (!holdsApproval(plan, approvedDigest)) refuse(Failure::approvalRequired);
    if (!NativeBrokerStep::isWithinPlanLifetime(plan.offeredAt, now)) refuse(Failure::stalePlan);
    const std::filesystem::path folder = Snapshot::brokerDirectory(plan.repositoryRoot);
    return NativeBrokerStep::underLock(
        folder, plan.directoryBinding, Failure::commitUncertain, [&](int locked, NativeBrokerStep::Attempt& attempt) {
            const Snapshot::Preflight preflight = Snapshot::prepareHandoff(plan.preview, now);
            // The preview is digested again under the lock, so a change in the handoff or in the
            // folder since prepare stops the step before anything is written.
            if (preflight.previewDigest != plan.previewDigest || preflight.snapshotSHA256 != plan.snapshotSHA256) {
                refuse(Failure::stalePlan);
            }
            if (!preflight.offers.empty()) refuse(Failure::existingOffer);
            const Snapshot::Snapshot before = requireSnapshot(plan.repositoryRoot, now, plan.snapshotSHA256);
            // Stands before attempt.begin(), while a refusal still means that no offer was
            // written.
            NativeBrokerStep::requireBinding(locked, folder, plan.directoryBinding, true);

            attempt.begin();
            const std::string name =
                ExclusivePublication::publish(plan.offerBytes, plan.token, locked, folder, plan.directoryBinding, hook);
            const Snapshot::Snapshot after = Snapshot::inspect(plan.repositoryRoot, now);
            const auto entry = after.entries.find(plan.fileName);
            // The publisher's return alone is not taken as proof. With 7 records before, the
            // folder must now hold 8, give the predicted digest and list the file with the planned
            // raw digest, and no indexed claim may name the offer yet.
            const bool proven = name == plan.fileName && after.status == "observed_local" &&
                                after.recordCount == before.recordCount + 1 &&
                                after.snapshotSHA256 == plan.expectedSnapshotSHA256 && entry != after.entries.end() &&
                                entry->second.rawSHA256 == plan.offerSHA256 &&
                                !(after.index && after.index->claims.contains(plan.offerSHA256));
            if (!proven) refuse(Failure::commitUncertain);
            // The handoff may have changed during the write. The offer file then exists but no
            // longer matches its preview, so no receipt is given.
            if (NativeTaskHandoff::revalidate(plan.preview, now).digest != plan.previewDigest) {
                refuse(Failure::commitUncertain);
            }
            NativeBrokerStep::requireBinding(locked, folder, plan.directoryBinding, false);

            Receipt receipt;
            receipt.planSHA256 = plan.digest;
            receipt.offerSHA256 = plan.offerSHA256;
            receipt.fileName = name;
            receipt.snapshotSHA256 = plan.expectedSnapshotSHA256;
            return receipt;
        });
}

} // namespace tavrix::NativeHandoffPublication
