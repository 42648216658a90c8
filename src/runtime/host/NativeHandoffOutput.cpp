/*
 * Plans the output of a handoff and later hands it over against an approved digest. prepare builds
 * a Plan holding the reservation and the rendered bytes; execute has holdsApproval rebuild what
 * that Plan states, records the reservation, and runs check on both sides of the callback while
 * the folder is locked. The Plan is what carries state from one call to the other, so its contents
 * are proven again instead of being taken as given.
 */
#include "runtime/host/NativeHandoffOutput.hpp"

#include "runtime/bridge/NativeBrokerStep.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/files/ExclusivePublication.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/host/NativeHostContextPayload.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeHandoffOutput {

namespace {

namespace Snapshot = NativeSessionBrokerSnapshot;
namespace Reservation = NativeHandoffReservation;

void require(bool holds) {
    if (!holds) fail(Failure::outputUncertain);
}

// The claim the reservation recorded, proven unchanged in the locked folder: the preview still
// holds, the folder shows exactly the snapshot the reservation left, and the claim file is the
// planned bytes. Returns the claim file's identity.
ChosenFolder::Identity check(const Plan& plan, const Reservation::Receipt& claim, int locked, double now) {
    const NativeTaskHandoff::Preview fresh = NativeTaskHandoff::revalidate(plan.preview, now);
    const Snapshot::Snapshot snapshot = Snapshot::inspect(plan.repositoryRoot, now);
    require(fresh.digest == plan.previewDigest);
    require(claim.offerSHA256 == plan.offerSHA256);
    require(snapshot.status == "observed_local" && snapshot.snapshotSHA256 == claim.snapshotSHA256);
    const auto entry = snapshot.entries.find(claim.fileName);
    // The claim is reached by two routes, the folder entry's raw digest and the index's parsed
    // claim encoded canonically again. Both must give claimSHA256, so the file and the index
    // cannot disagree about it.
    require(entry != snapshot.entries.end() && entry->second.rawSHA256 == claim.claimSHA256 && snapshot.index);
    const auto recorded = snapshot.index->claims.find(plan.offerSHA256);
    require(recorded != snapshot.index->claims.end());
    require(sha256Hex(ByteView(NativeBrokerJSON::canonical(recorded->second))) == claim.claimSHA256);

    const ChosenFolder::SelectedFile read = ChosenFolder::readSelected(
        claim.fileName, locked, static_cast<std::int64_t>(ExclusivePublication::maximumRecordBytes));
    struct stat st {};
    // The name is looked up again relative to the locked descriptor, without following a symlink,
    // so the checks below describe the entry itself and not a link's target.
    require(sys::fstatat(locked, claim.fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
    // No permission bit may be set for group or others: 0600 & 077 is 0 and passes, 0640 & 077 is
    // 040 and fails.
    require(st.st_uid == ::geteuid() && (st.st_mode & 077) == 0);
    // A different file put under this name between the read and the stat is noticed here.
    require(ChosenFolder::identityOf(st) == read.identity);
    require(read.bytes == plan.reservation.claimBytes);
    return read.identity;
}

// The digest of the plan document as the plan's own fields give it, the output's digest and
// length taken from the bytes that would be handed over.
std::string digestOf(const Plan& plan) {
    // output_sha256 and output_byte_count are computed from outputBytes, not copied from
    // plan.outputSHA256; holdsApproval compares that stored field separately.
    const nlohmann::json document = {{"schema", planSchema},
                                     {"repository_root", plan.repositoryRoot.string()},
                                     {"preview_sha256", plan.previewDigest},
                                     {"reservation_plan_sha256", plan.reservation.digest},
                                     {"offer_sha256", plan.offerSHA256},
                                     {"format", rawValue(plan.format)},
                                     {"output_sha256", sha256Hex(ByteView(plan.outputBytes))},
                                     {"output_byte_count", static_cast<std::int64_t>(plan.outputBytes.size())}};
    return NativeBrokerStep::documentDigest(document);
}

// True when everything execute acts on is what the approved digest names: the document rebuilt
// from the fields, the embedded reservation holding its own digest, and the output rendered
// again from the preview and that reservation.
bool holdsApproval(const Plan& plan, const std::string& approvedDigest) {
    // plan.digest is itself a field of the plan, so matching it alone proves little and the digest
    // is rebuilt too. The nested reservation and preview must agree with the outer fields, because
    // execute records the nested reservation but takes the offer and root from the outer ones.
    if (approvedDigest != plan.digest || digestOf(plan) != approvedDigest ||
        plan.outputSHA256 != sha256Hex(ByteView(plan.outputBytes)) ||
        plan.reservationPlanSHA256 != plan.reservation.digest || plan.reservation.offerSHA256 != plan.offerSHA256 ||
        plan.reservation.previewDigest != plan.previewDigest || !(plan.reservation.preview == plan.preview) ||
        plan.preview.digest != plan.previewDigest || plan.preview.repositoryRoot != plan.repositoryRoot ||
        plan.reservation.repositoryRoot != plan.repositoryRoot ||
        !Reservation::holdsApproval(plan.reservation, plan.reservation.digest)) {
        return false;
    }
    // This runs before the claim is recorded and outside execute's try, so an error thrown by
    // encode reaches the caller unchanged.
    const auto payloadFormat = NativeHostContextPayload::format(rawValue(plan.format));
    return payloadFormat &&
           NativeHostContextPayload::encode(plan.preview, plan.reservation, *payloadFormat) == plan.outputBytes;
}

} // namespace

std::string_view rawValue(Format value) noexcept { return value == Format::hook ? "hook" : "packet"; }

std::optional<Format> format(std::string_view raw) noexcept {
    if (raw == "packet") return Format::packet;
    if (raw == "hook") return Format::hook;
    return std::nullopt;
}

Plan prepare(const NativeTaskHandoff::Preview& preview, const std::string& offerSHA256, Format format, double now) {
    Plan plan;
    // The reservation comes first because the payload embeds its planned claim.
    plan.reservation = Reservation::prepare(preview, offerSHA256, now);
    // The payload names its forms by the same raw values.
    const auto payloadFormat = NativeHostContextPayload::format(rawValue(format));
    // The dereference holds because rawValue gives only "packet" or "hook", and the payload's
    // format accepts both.
    plan.outputBytes = NativeHostContextPayload::encode(preview, plan.reservation, *payloadFormat);
    plan.outputSHA256 = sha256Hex(ByteView(plan.outputBytes));
    plan.format = format;
    plan.previewDigest = preview.digest;
    plan.offerSHA256 = offerSHA256;
    plan.reservationPlanSHA256 = plan.reservation.digest;
    plan.repositoryRoot = preview.repositoryRoot;
    plan.preview = preview;
    // The digest comes last: digestOf reads the fields set above, and a later change to one of
    // them makes holdsApproval refuse the plan.
    plan.digest = digestOf(plan);
    return plan;
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, double now, const WriteOutput& writeOutput) {
    // The empty braces make an empty AfterReservation, which tests false and is skipped.
    return execute(plan, approvedDigest, now, {}, writeOutput);
}

Receipt execute(const Plan& plan, const std::string& approvedDigest, double now,
                const AfterReservation& afterReservation, const WriteOutput& writeOutput) {
    if (!holdsApproval(plan, approvedDigest)) fail(Failure::approvalRequired);
    const Reservation::Receipt claim = Reservation::execute(plan.reservation, plan.reservation.digest, now);

    // The claim exists from here: whatever fails, the output may have been handed over.
    try {
        if (afterReservation) afterReservation();
        const std::filesystem::path folder = Snapshot::brokerDirectory(plan.repositoryRoot);
        const ExclusivePublication::Binding binding = ExclusivePublication::inspectDirectory(folder);
        return ExclusivePublication::withLock(folder, binding, [&](int locked) {
            const ChosenFolder::Identity before = check(plan, claim, locked, now);
            NativeBrokerStep::requireBinding(locked, folder, binding, true);
            writeOutput(ByteView(plan.outputBytes));
            // Both checks get the same now, so time spent in the callback does not enter the value
            // they judge by. Comparing identities also catches a claim file replaced by another
            // with equal bytes.
            require(check(plan, claim, locked, now) == before);
            NativeBrokerStep::requireBinding(locked, folder, binding, true);

            Receipt receipt;
            receipt.planSHA256 = plan.digest;
            receipt.outputSHA256 = plan.outputSHA256;
            receipt.byteCount = static_cast<std::int64_t>(plan.outputBytes.size());
            receipt.offerSHA256 = plan.offerSHA256;
            receipt.claimSHA256 = claim.claimSHA256;
            receipt.claimFileName = claim.fileName;
            receipt.snapshotSHA256 = claim.snapshotSHA256;
            return receipt;
        });
    } catch (...) {
        // The original exception is not passed on, so a caller cannot tell a throwing callback
        // from a changed claim.
        fail(Failure::outputUncertain);
    }
}

} // namespace tavrix::NativeHandoffOutput
