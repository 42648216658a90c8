#pragma once
// The target side's last step of a session-bridge handoff: reserve the offer (a render claim,
// NativeHandoffReservation), render the handoff for the target host session
// (NativeHostContextPayload, "packet" or "hook", at most 32768 bytes ending in one line feed)
// and hand the bytes to the caller's write callback while the session-bridge folder's lock is
// held. Nothing here writes the output to a file.
//
// prepare plans the reservation and renders the output; its Plan is named by the SHA-256 of
// the canonical "tavrix.native_handoff_output_plan.v1" document, which covers the reservation
// plan's digest, the format and the exact output bytes. execute needs that digest
// (approvalRequired), records the reservation (its errors pass on unchanged), then under the
// folder lock proves the claim is in place byte for byte, calls the callback once, and proves
// again that neither the claim nor the folder changed. Once the reservation is recorded every
// failure is outputUncertain: the claim stays, and the output may have been handed over. A
// second execute of a plan is refused by the reservation, so an output is handed over at most
// once per plan. Nothing proves delivery: the receipt says "unverified" and
// "delivery_unconfirmed". Stateless; the callback runs on the calling thread.
//
// Failures: approvalRequired, outputUncertain; foreignRepository is the host integration's.

#include "runtime/bridge/NativeHandoffReservation.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHandoffOutputFailure, approvalRequired, foreignRepository, outputUncertain)

namespace NativeHandoffOutput {

using Failure = NativeHandoffOutputFailure;

inline constexpr std::string_view planSchema = "tavrix.native_handoff_output_plan.v1";

// The raw values name the host context payload's forms.
enum class Format { packet, hook };

// "packet", "hook".
[[nodiscard]] std::string_view rawValue(Format format) noexcept;
// The format of exactly that raw value, or nothing.
[[nodiscard]] std::optional<Format> format(std::string_view rawValue) noexcept;

struct Plan {
    std::string status = "output_planned_local";
    std::string digest;
    Bytes outputBytes;
    std::string outputSHA256;
    Format format = Format::packet;
    std::string previewDigest;
    std::string offerSHA256;
    std::string reservationPlanSHA256;
    bool outputAttempted = false;
    bool reservationRecorded = false;
    // The claim the output quotes is the planned one, not yet recorded.
    bool embeddedClaimIsPreview = true;
    std::string authStatus = "unverified";
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool automaticRetryAllowed = false;
    std::filesystem::path repositoryRoot;
    NativeTaskHandoff::Preview preview;
    NativeHandoffReservation::Plan reservation;

    friend bool operator==(const Plan&, const Plan&) = default;
};

struct Receipt {
    std::string status = "output_returned_local";
    std::string planSHA256;
    std::string outputSHA256;
    std::int64_t byteCount = 0;
    std::string offerSHA256;
    std::string claimSHA256;
    std::string claimFileName;
    std::string snapshotSHA256;
    bool outputCallbackReturned = true;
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

// Receives the output bytes while the folder's lock is held; may throw.
using WriteOutput = std::function<void(ByteView)>;
// Runs once the claim is recorded, before the lock is taken again; may throw.
using AfterReservation = std::function<void()>;

// Errors of the reservation's prepare and of the payload pass on unchanged.
[[nodiscard]] Plan prepare(const NativeTaskHandoff::Preview& preview, const std::string& offerSHA256, Format format,
                           double now);
[[nodiscard]] Receipt execute(const Plan& plan, const std::string& approvedDigest, double now,
                              const WriteOutput& writeOutput);
// The same; an error of `afterReservation` is outputUncertain.
[[nodiscard]] Receipt execute(const Plan& plan, const std::string& approvedDigest, double now,
                              const AfterReservation& afterReservation, const WriteOutput& writeOutput);

} // namespace NativeHandoffOutput
} // namespace tavrix
