#pragma once
// Guarantees that a Studio task runs at most once: before a task goes to the broker or
// to the local model route, its one attempt is reserved here, and a task ID that was
// reserved once can never be reserved again (no release, no expiry, no update).
//
// Files, in the root folder (default <data root>/studio/attempts, mode 0700):
//   ".native-studio-attempt.lock"  empty, 0600, created by the first reservation; only flocked.
//   "native-studio-attempt-<H>.json", H = SHA-256 hex of the task ID's UTF-8 bytes (91
//   characters; the task ID itself never reaches a path), 0600, one link, created once.
//   ".native-studio-attempt-<H>.tmp"  the record while it is written, flushed and then
//   hard-linked to the final name (linkat never replaces a name), then removed. The final
//   name is never created empty, so a killed writer leaves no reservation or a complete one.
//   A temporary a killed writer left is removed by the next reservation once it holds the
//   lock; until then readers accept a reservation whose second link is its own temporary.
// A reservation file holds exactly one compact JSON object, keys sorted, "/" unescaped,
// no trailing newline, at most 8192 bytes:
//   {"attemptID":"studio-attempt-<uuid>","correlationID":T,"idempotencyKey":T,
//    "promptSHA256":…,"provider":"codex"|"claude"|"gemini"|"local-qwen",
//    "requestSHA256":…,"reservedAt":<seconds since 2001-01-01Z>,
//    "schema":"tavrix.native_studio_attempt_reservation.v1","taskID":T}
// A reader accepts a file only when re-encoding what it decoded gives the same bytes.
//
// Locking: a reservation holds an exclusive flock on the lock file from before it looks
// for an earlier reservation until after it has read its own back; a read holds it shared.
// A reservation waits up to 2 s (polled every 2 ms) for another holder, a reader's short
// hold included, and is reservationBusy only when the lock is still held after that; it
// runs on a worker, never on the GUI thread. A read makes one try and is reservationBusy at
// once. Each call opens its own descriptor, so two calls in one process exclude each other
// like two processes. The file itself is created with O_EXCL, a second guard should the
// lock ever be bypassed.
//
// Failure: every call closes what it opened and releases its lock. A failure before the link
// removes the temporary (the task stays unreserved; an existing final name at the link is
// alreadyReserved); a failure after it (removing the temporary, folder flush, root re-check,
// read-back) leaves the reservation, so the task counts as reserved. A leftover temporary
// that cannot be removed, or a clock reading outside the storable dates, is
// durabilityFailure before anything is written. Nothing else changes what is stored.
// Errors carry no text.
//
// An empty reservation file (left by a writer of an earlier version killed between creating
// the final name and writing it) is that task's interrupted attempt: read reports no
// reservation (ReadResult::interrupted in a batch read), and the task stays reserved, so
// every later reservation of it is alreadyReserved. Reservation files are read only up to
// 8192 bytes, judged from their size before reading (corruptJournal).

#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceContract.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class NativeStudioAttemptProvider { codex, claude, gemini, localQwen };

// "codex", "claude", "gemini", "local-qwen".
[[nodiscard]] std::string_view rawValue(NativeStudioAttemptProvider value);
template <>
std::optional<NativeStudioAttemptProvider> fromRawValue(std::string_view raw);

TAVRIX_ERROR_CASES(NativeStudioAttemptReservationError, invalidRequest, alreadyReserved, requestConflict,
                   unsafeFilesystem, corruptJournal, durabilityFailure, reservationBusy)

struct NativeStudioAttemptReservation {
    static constexpr std::string_view schemaValue = "tavrix.native_studio_attempt_reservation.v1";
    static constexpr std::string_view attemptIDPrefix = "studio-attempt-";

    std::string schema{schemaValue};
    std::string attemptID;
    std::string taskID;
    NativeStudioAttemptProvider provider = NativeStudioAttemptProvider::codex;
    std::string correlationID;
    std::string idempotencyKey;
    std::string promptSHA256;
    std::string requestSHA256;
    WallTime reservedAt; // whole microseconds, so the stored number reads back to the same time

    bool operator==(const NativeStudioAttemptReservation&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws JSONDecodingError for a missing member, a wrong type or an unknown provider.
    [[nodiscard]] static NativeStudioAttemptReservation fromJSON(const nlohmann::json& json);
    // The stored form: compact, keys sorted, "/" unescaped.
    [[nodiscard]] std::string encoded() const;
};

class NativeStudioAttemptReservationStore {
  public:
    static constexpr std::string_view lockFileName = ".native-studio-attempt.lock";
    static constexpr std::string_view fileNamePrefix = "native-studio-attempt-";
    static constexpr std::size_t maximumFileBytes = 8192;
    static constexpr std::size_t maximumTaskIDBytes = 1024;
    static constexpr std::size_t maximumPromptBytes = 32768;
    // How long a reservation waits for another holder of the lock, and how often it looks.
    static constexpr std::chrono::milliseconds reservationLockWait{2'000};
    static constexpr std::chrono::milliseconds reservationLockPoll{2};

    // The coordinator's store: <data root>/studio/attempts. Touches nothing.
    NativeStudioAttemptReservationStore();
    // The store on `root` (an absolute folder path). Touches nothing. `lockPacing` is how a
    // reservation's wait for the lock passes time (empty: the steady clock and a real sleep).
    explicit NativeStudioAttemptReservationStore(std::filesystem::path root, const Clock& clock = SystemClock::shared(),
                                                 FileLock::Pacing lockPacing = {});

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // Reserves the attempt of a command-line task; returns the record as written and read back.
    NativeStudioAttemptReservation reserve(const NativeTaskExecutionRequest& request) const;
    // Reserves the attempt of a local-route task. The request digest covers
    // {"contract":…,"prompt":…,"taskID":…}; the contract must pass the contract store's
    // check, whose error (NativeStudioLocalLLMContractError::invalid) is passed on unchanged.
    NativeStudioAttemptReservation reserveLocal(const std::string& taskID, const std::string& prompt,
                                                const NativeStudioLocalLLMServiceContract& contract) const;
    // The task's reservation, or nothing when it was never reserved or its attempt was
    // interrupted before its record was written (a missing root is not created).
    [[nodiscard]] std::optional<NativeStudioAttemptReservation> read(const std::string& taskID) const;

    // One name's outcome in a batch read: the reservation (or nothing), or the error reading
    // that name alone would have thrown.
    struct ReadResult {
        std::optional<NativeStudioAttemptReservation> reservation;
        std::exception_ptr error;
        // The task's attempt was reserved but interrupted before its record was written
        // (an empty reservation file); `reservation` is then nothing.
        bool interrupted = false;
    };
    // The reservations of many tasks under one shared lock, in the order asked; each entry is
    // what read(taskID) gives or throws for that id.
    [[nodiscard]] std::vector<ReadResult> read(const std::vector<std::string>& taskIDs) const;

    // "native-studio-attempt-" + SHA-256 hex of the task ID + ".json".
    [[nodiscard]] static std::string fileName(const std::string& taskID);

  private:
    NativeStudioAttemptReservation reserve(const std::string& taskID, const std::string& prompt,
                                           NativeStudioAttemptProvider provider,
                                           const std::string& requestSHA256) const;

    std::filesystem::path root_;
    const Clock* clock_;
    FileLock::Pacing lockPacing_;
};

} // namespace tavrix
