#pragma once
// The checked reading of one host-session observation record: what a host hook claimed (host,
// event, session and working-folder digests, time) and, in fixed fields, what that claim does
// not prove. The record is an unauthenticated script's claim; every "proven" flag is false and
// the auth status "unverified". The session bridge makes and revalidates inspections; the
// session observation port reads `withinDeclaredTTL`.

#include "files/NativeManualTransfer.hpp"

#include <filesystem>
#include <string>

namespace tavrix::NativeSessionObservation {

struct Inspection {
    std::string status = "selected_metadata_observed";
    std::string fileName;
    std::string hostID;
    std::string event;
    std::string sessionSHA256;
    std::string cwdSHA256;
    // SHA-256 of the record's bytes exactly as read.
    std::string receiptSHA256;
    double observedAt = 0;
    double inspectedAt = 0;
    // The record is still within the lifetime it declared.
    bool withinDeclaredTTL = true;
    std::string authStatus = "unverified";
    bool sourceClaimUntrusted = true;
    bool latestObservationProven = false;
    bool sessionLivenessProven = false;
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool newLoginAttempted = false;
    // The folder the record was read from, and the identities the revalidation compares.
    std::filesystem::path receiptDirectory;
    NativeManualTransfer::Identity directoryIdentity;
    NativeManualTransfer::Identity fileIdentity;

    friend bool operator==(const Inspection&, const Inspection&) = default;
};

} // namespace tavrix::NativeSessionObservation
