#include "bridge/NativeHandoffPublication.hpp"

#include "bridge/NativeBrokerRecordIndex.hpp"
#include "bridge/NativeBrokerStep.hpp"
#include "bridge/NativeSessionBrokerSnapshot.hpp"
#include "foundation/Sha256.hpp"
#include "json/NativeBrokerJSON.hpp"

#include <nlohmann/json.hpp>

namespace tavrix::NativeHandoffPublication {

namespace {

namespace Snapshot = NativeSessionBrokerSnapshot;
using NativeBrokerJSON::Value;

[[noreturn]] void refuse(Failure failure) { fail(failure); }

// The snapshot a step acts on: "observed_local" with the digest the plan was made from.
Snapshot::Snapshot requireSnapshot(const std::filesystem::path& root, double now, const std::string& snapshotSHA256) {
    Snapshot::Snapshot snapshot = Snapshot::inspect(root, now);
    if (snapshot.status != "observed_local" || snapshot.snapshotSHA256 != snapshotSHA256) refuse(Failure::stalePlan);
    if (snapshot.recordCount > maximumRecordsBefore) refuse(Failure::capacity);
    return snapshot;
}

} // namespace

Plan prepare(const NativeTaskHandoff::Preview& preview, double now) {
    if (!NativeBrokerStep::isUsableTime(now)) refuse(Failure::stalePlan);
    const std::filesystem::path folder = Snapshot::brokerDirectory(preview.repositoryRoot);
    const NativeBrokerPublicationIO::Binding binding = NativeBrokerPublicationIO::inspectDirectory(folder);
    const Snapshot::Preflight preflight = Snapshot::prepareHandoff(preview, now);
    if (!preflight.offers.empty()) refuse(Failure::existingOffer);
    const Snapshot::Snapshot snapshot = requireSnapshot(preview.repositoryRoot, now, preflight.snapshotSHA256);
    if (!(NativeBrokerPublicationIO::inspectDirectory(folder) == binding)) refuse(Failure::stalePlan);

    const Value record = NativeBrokerStep::offerRecord(preview, now);
    Plan plan;
    plan.token = NativeBrokerStep::drawToken();
    plan.fileName = "offer-" + plan.token + ".json";
    NativeBrokerRecordIndex::validateRecord(record, plan.fileName);
    plan.offerBytes = NativeBrokerJSON::canonical(record);
    if (plan.offerBytes.size() > NativeBrokerPublicationIO::maximumRecordBytes) refuse(Failure::capacity);
    plan.offerSHA256 = sha256Hex(ByteView(plan.offerBytes));
    plan.expectedSnapshotSHA256 = NativeBrokerStep::expectedSnapshotDigest(snapshot, record);

    nlohmann::json document = {{"schema", planSchema},
                               {"repository_root", preview.repositoryRoot.string()},
                               {"preview_sha256", preview.digest},
                               {"snapshot_sha256", preflight.snapshotSHA256},
                               {"offer_sha256", plan.offerSHA256},
                               {"file_name", plan.fileName},
                               {"expected_snapshot_sha256", plan.expectedSnapshotSHA256}};
    NativeBrokerStep::addBinding(document, binding);
    plan.digest = NativeBrokerStep::documentDigest(document);

    plan.previewDigest = preview.digest;
    plan.snapshotSHA256 = preflight.snapshotSHA256;
    plan.offeredAt = now;
    plan.repositoryRoot = preview.repositoryRoot;
    plan.preview = preview;
    plan.directoryBinding = binding;
    return plan;
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, double now) {
    return execute(plan, approvedDigest, now, {});
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, double now, const Hook& hook) {
    if (approvedDigest != plan.digest) refuse(Failure::approvalRequired);
    if (!NativeBrokerStep::isWithinPlanLifetime(plan.offeredAt, now)) refuse(Failure::stalePlan);
    const std::filesystem::path folder = Snapshot::brokerDirectory(plan.repositoryRoot);
    return NativeBrokerStep::underLock(
        folder, plan.directoryBinding, Failure::commitUncertain, [&](int locked, NativeBrokerStep::Attempt& attempt) {
            const Snapshot::Preflight preflight = Snapshot::prepareHandoff(plan.preview, now);
            if (preflight.previewDigest != plan.previewDigest || preflight.snapshotSHA256 != plan.snapshotSHA256) {
                refuse(Failure::stalePlan);
            }
            if (!preflight.offers.empty()) refuse(Failure::existingOffer);
            const Snapshot::Snapshot before = requireSnapshot(plan.repositoryRoot, now, plan.snapshotSHA256);
            NativeBrokerStep::requireBinding(locked, folder, plan.directoryBinding, true);

            attempt.begin();
            const std::string name = NativeBrokerPublicationIO::publish(plan.offerBytes, plan.token, locked, folder,
                                                                        plan.directoryBinding, hook);
            const Snapshot::Snapshot after = Snapshot::inspect(plan.repositoryRoot, now);
            const auto entry = after.entries.find(plan.fileName);
            const bool proven = name == plan.fileName && after.status == "observed_local" &&
                                after.recordCount == before.recordCount + 1 &&
                                after.snapshotSHA256 == plan.expectedSnapshotSHA256 && entry != after.entries.end() &&
                                entry->second.rawSHA256 == plan.offerSHA256 &&
                                !(after.index && after.index->claims.contains(plan.offerSHA256));
            if (!proven) refuse(Failure::commitUncertain);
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
