#pragma once
// The one reader of a project's session-bridge folder, <repository>/runs/host-receipts/
// session-bridge (records: NativeBrokerRecordIndex). inspect reads the folder twice and returns
// a Snapshot only when both readings agree: every record with its raw digest, the validated
// index and one digest over all records (SHA-256 of the canonical JSON array of the record
// values, ordered by their canonical bytes; file names and whitespace do not enter it).
// prepareHandoff checks a task handoff preview against a fresh snapshot.
//
// The folder is reached through "runs", "host-receipts" and "session-bridge", none a link; it
// belongs to the current user and is writable by no one else; it holds only record names and
// ".pending-" + 24 hex (a publication under way). Record files are regular files of the
// current user with one link, at most 16384 bytes. At most 1024 names are read: a folder with
// more, or with a pending file, is "incomplete" and its records are not read.
//
// A reader takes no lock: it compares the folder's version (identity, owner, mode) before and
// after each reading and through its path, and each file's identity around its read (changed).
// Reads only; never creates, changes, deletes or locks a file. Any thread.
//
// Failures: unsafePath (the folder, a component or an entry is not as above, a listing failed,
// or `now` is not finite and >= 0), changed, incomplete, staleSelection; foreignRepository is
// the host integration's. Errors of the file primitives, the broker JSON parser, the record
// index and the preview's revalidation pass through unchanged.

#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeSessionBrokerSnapshotFailure, unsafePath, changed, incomplete, staleSelection,
                   foreignRepository)

namespace NativeSessionBrokerSnapshot {

using Failure = NativeSessionBrokerSnapshotFailure;

inline constexpr std::size_t maximumRecords = 1024;
inline constexpr std::int64_t maximumRecordBytes = 16384;
// An offer is fresh while `now` - "offered_at" lies in [0, 900].
inline constexpr double offerFreshSeconds = 900;

// The session-bridge folder of a repository.
[[nodiscard]] std::filesystem::path brokerDirectory(const std::filesystem::path& repositoryRoot);

// One record file as read.
struct Entry {
    std::string fileName;
    // SHA-256 of the file's bytes.
    std::string rawSHA256;
    NativeBrokerJSON::Value value;
    Bytes bytes;
    ChosenFolder::Identity identity;

    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Snapshot {
    // "missing", "incomplete" or "observed_local".
    std::string status = "missing";
    std::int64_t recordCount = 0;
    std::int64_t pendingWriteCount = 0;
    // Only for "observed_local".
    std::optional<std::string> snapshotSHA256;
    // What no snapshot proves; fixed.
    bool atomicSnapshot = false;
    bool historyAuthenticated = false;
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool automaticRetryAllowed = false;
    std::string authStatus = "unverified";
    bool sourceClaimUntrusted = true;
    // File name -> record (only for "observed_local").
    std::map<std::string, Entry> entries;
    std::optional<NativeBrokerRecordIndex::Index> index;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// One offer of the previewed task and contract.
struct OfferState {
    std::string offerSHA256;
    // "delivery_unconfirmed" when claimed, else "offered_unclaimed".
    std::string status;
    std::int64_t matchingRecordCount = 0;
    // The offer is for the preview's target host and session.
    bool selectedTarget = false;
    double offeredAt = 0;
    bool offerFresh = false;
    // The offer that replaced this one / the offer this one replaces.
    std::optional<std::string> replacementOfferSHA256;
    std::optional<std::string> replacesOfferSHA256;

    friend bool operator==(const OfferState&, const OfferState&) = default;
};

struct Preflight {
    std::string status = "broker_checked_local";
    std::string previewDigest;
    std::string snapshotSHA256;
    // Ascending by offer digest.
    std::vector<OfferState> offers;
    // What no preflight proves; fixed.
    bool published = false;
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool automaticRetryAllowed = false;
    std::string authStatus = "unverified";
    bool sessionLivenessProven = false;
    bool historyAuthenticated = false;
    bool sourceClaimUntrusted = true;

    friend bool operator==(const Preflight&, const Preflight&) = default;
};

// Runs after the first reading and before the second (tests change the folder there); may throw.
using BetweenScans = std::function<void()>;

// The snapshot digest of a folder holding exactly `records` (their canonical writer's errors pass on).
[[nodiscard]] std::string snapshotDigest(const std::vector<NativeBrokerJSON::Value>& records);

// Reads the folder twice at `now`; "missing" when it does not exist.
[[nodiscard]] Snapshot inspect(const std::filesystem::path& repositoryRoot, double now,
                               const BetweenScans& betweenScans = {});

// Revalidates the preview, takes a snapshot (incomplete unless "observed_local"), requires that
// the preview's source and target observations are the newest fresh ones of their sessions
// (staleSelection), revalidates once more and lists the offers of the preview's task and contract.
[[nodiscard]] Preflight prepareHandoff(const NativeTaskHandoff::Preview& preview, double now);

} // namespace NativeSessionBrokerSnapshot
} // namespace tavrix
