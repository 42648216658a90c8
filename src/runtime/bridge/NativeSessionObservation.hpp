#pragma once
// Reads one observation record that a host's hook script left in a repository's session-bridge
// folder, <repository>/runs/host-receipts/session-bridge/event-<24 hex>.json, and binds it to the
// host, session hash and working-folder hash the caller names. The writers are outside this
// program and unauthenticated: an Inspection says what was observed and, in fixed flags, what is
// not proven; it grants nothing.
//
// Record: at most 16 KiB, one JSON object with exactly the keys "schema"
// ("tavrix.bridge_observation.v1"), "host", "event" (an event of that host: codex and claude
// "UserPromptSubmit" or "Stop", gemini "BeforeAgent" or "AfterAgent"), "session_sha256",
// "cwd_sha256", "observed_at" (seconds, a number >= 0), "auth_status" ("unverified") and
// "source_claim_untrusted" (true). A marker ".pending-<same 24 hex>" beside it means its writer is
// still at work, and the record is not judged.
//
// The folder must belong to the current user and be writable by no one else; the record must be a
// regular file of the current user with one link. It is read twice (with a hook in between for
// tests) and the folder opened twice; a different identity, other bytes or another folder is
// selectionChanged. A record is good for 900 s after its "observed_at".
//
// Stateless, lock-free, writes nothing. Failures carry fixed Korean texts; errors of the file
// primitives (ChosenFolderError, e.g. unsafePath or tooLarge) and of the hook pass
// through unchanged.

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tavrix::NativeSessionObservation {

TAVRIX_ERROR_CASES(Failure, invalidSelection, invalidObservation, staleObservation, selectionChanged, unsafeReceipt,
                   publicationPending)

// The fixed user-facing text of each case (also the thrown error's message).
[[nodiscard]] std::string_view description(Failure failure) noexcept;
// Throws Error<Failure> carrying the case's description.
[[noreturn]] void raise(Failure failure);

inline constexpr std::string_view schema = "tavrix.bridge_observation.v1";
// Where the hook scripts leave their records, relative to the repository root.
inline constexpr std::string_view receiptFolder = "runs/host-receipts/session-bridge";
inline constexpr std::int64_t maximumRecordBytes = 16384;
inline constexpr double maximumAgeSeconds = 900;

// The receipt folder of a repository.
[[nodiscard]] std::filesystem::path receiptDirectory(const std::filesystem::path& repositoryRoot);

struct Inspection {
    std::string status = "selected_metadata_observed";
    std::string fileName;
    std::string hostID;
    std::string event;
    std::string sessionSHA256;
    std::string cwdSHA256;
    // SHA-256 of the record's bytes as read.
    std::string receiptSHA256;
    // Seconds: the record's "observed_at" and the time of the inspection.
    double observedAt = 0;
    double inspectedAt = 0;
    // What no inspection proves; fixed.
    bool withinDeclaredTTL = true;
    std::string authStatus = "unverified";
    bool sourceClaimUntrusted = true;
    bool latestObservationProven = false;
    bool sessionLivenessProven = false;
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool newLoginAttempted = false;
    // For revalidation only: the folder as passed, its identity when first opened, the record's.
    std::filesystem::path receiptDirectory;
    ChosenFolder::Identity directoryIdentity;
    ChosenFolder::Identity fileIdentity;

    friend bool operator==(const Inspection&, const Inspection&) = default;
};

// Runs between the two reads of the record (tests change the file there); may throw.
using AfterRead = std::function<void()>;

// Checks the selection (invalidSelection), opens and checks the folder, reads and checks the
// record (invalidObservation), its age against `now` (staleObservation), calls `afterRead` when
// given, reads the record and opens the folder again (selectionChanged), with the pending marker
// looked for before each read and at the end (publicationPending).
[[nodiscard]] Inspection inspect(const std::filesystem::path& receiptDirectory, std::string_view fileName,
                                 std::string_view hostID, std::string_view sessionSHA256, std::string_view cwdSHA256,
                                 double now, const AfterRead& afterRead = {});

// Inspects the same record again at `now`; it must still be the same folder, file and bytes
// (selectionChanged). Returns the new inspection.
[[nodiscard]] Inspection revalidate(const Inspection& earlier, double now);

} // namespace tavrix::NativeSessionObservation
