#pragma once
// The durable, tamper-evident record of each model attempt, in
// <dataRoot>/native-drumo-model-attempts/ (folder 0700, set again on every open). Per attempt,
// H = SHA-256 of the attempt identifier's bytes (the identifier is never part of a name):
//   H.json       the record: {"attemptID", "envelopeSHA256", "events": [rows], "requestDigest",
//                "version": 1}, compact, keys sorted, "/" not escaped; each row is {"event",
//                "previousSHA256", "rowSHA256", "sequence"}, chained from the genesis hash
//                (SHA-256 of "native-drumo-model-attempt-journal-v1"); at most 512 rows, 1 MiB.
//   .H.lock      empty, 0600, made by reserve and never removed.
//   .H.json.<UUID>.tmp  the replacement while it is written; renamed over the record. One a
//                killed writer left is removed under the lock by the attempt's next write.
//
// Locking: every operation holds flock on the attempt's lock file (no time-out) from before
// the record is read until after it is replaced, so read-check-append is atomic across
// threads, journals and processes; attempts never contend. Nothing is kept in memory.
//
// Readers see the old record or the new one. A record that is not a regular file with one link
// owned by the effective user, or that fails decoding, any invariant
// (chain, digests, transitions, verified-output evidence) or the size bound is refused whole
// as journalIntegrityFailure and never repaired; a write that cannot complete is
// journalUnavailable and leaves the old record (after the rename only the folder's flush can
// fail, with the new record in place). Event times, and a verified receipt's time, are
// floored to microseconds before they are written, so a row read back hashes alike.

#include "runtime/drumo/NativeDrumoModelAttemptRequest.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavrix {

class NativeDrumoFileAttemptJournal final : public NativeDrumoModelAttemptJournal {
  public:
    static constexpr std::size_t maximumRows = 512;
    static constexpr std::size_t maximumRecordBytes = 1048576;
    static constexpr std::string_view folderName = "native-drumo-model-attempts";
    static constexpr std::string_view version = "native-drumo-model-attempt-journal-v1";

    // Touches no file.
    explicit NativeDrumoFileAttemptJournal(const std::filesystem::path& dataRoot);

    [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }

    // Makes the folder, the lock and an empty record (true), or finds a record for the same
    // request digest (false); another digest is requestConflict.
    [[nodiscard]] bool reserve(const std::string& attemptID, const std::string& requestDigest) override;
    // Adds the event as the next row of its attempt's record.
    void append(const NativeDrumoModelAttemptEvent& event) override;
    // The recorded events in row order; empty, and nothing made, when none are recorded.
    [[nodiscard]] std::vector<NativeDrumoModelAttemptEvent> readEvents(const std::string& attemptID) const;

    // The genesis hash the first row chains to.
    [[nodiscard]] static std::string genesisHash();

  private:
    std::filesystem::path folder_;
};

} // namespace tavrix
