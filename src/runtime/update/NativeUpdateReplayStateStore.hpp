#pragma once
// Keeps, per update channel, the replay state of the last accepted server update manifest,
// so an older or substituted manifest is refused across launches.
//
// Files, directly in the root folder (0700, set again on every open; made when missing):
//   native-update-replay-<channel>.json   the state, 0600: one compact JSON object, keys sorted,
//       "/" not escaped, no newline, no schema:
//       {"channel":"stable","highestBuild":2,"highestSequence":1,"highestVersion":"1.1.0",
//        "lastKeyID":"k1","lastManifestDigest":"<64 hex>"}
//   native-update-replay-<channel>.lock   empty, only locked (0600; never removed)
//   .native-update-replay-<channel>-<UUID>.tmp   a commit's new state before its rename; one
//       left by a killed commit is removed by the channel's next commit, under the lock
// Channels: "stable", "beta", "dev", "recovery"; no other text becomes a file name.
//
// Locking: load and commit hold an exclusive flock on the channel's lock file, waiting without
// limit (but not past the store's stop token: then the cancellation error), from before the first read to after the
// last step; channels do not block each other. Nothing is held between load and commit: commit re-reads the file under
// the lock and refuses (concurrentChange) when it no longer holds `previous`, instead of losing an update. Durability:
// the new state is written to an exclusive temporary, flushed, renamed over the state file and the folder flushed, so a
// reader (or a restart after a kill) sees the old state or the new one. A failure leaves the old file and no temporary,
// except a failed folder flush or a failed final root check, after which the new state is already in place. Errors
// carry no text: invalidState (unknown channel, a state breaking the rules, a backward commit, an unreadable or foreign
// file), concurrentChange, unsafeFilesystem (links, non-regular files, a root that moved), durabilityFailure (write,
// flush, rename).

#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/update/NativeSignedUpdateManifestVerifier.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeUpdateReplayStateStoreError, invalidState, concurrentChange, unsafeFilesystem,
                   durabilityFailure)

class NativeUpdateReplayStateStore {
  public:
    static constexpr std::array<std::string_view, 4> allowedChannels{"stable", "beta", "dev", "recovery"};
    // A state is a few hundred bytes; a file above this is not one of ours.
    static constexpr std::size_t maximumStateBytes = 64 * 1024;

    // <user data home>/Tavrix; the test data root is not consulted.
    [[nodiscard]] static std::filesystem::path defaultRoot();

    // Touches no file. `stop` ends a wait for a lock.
    explicit NativeUpdateReplayStateStore(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                          CancellationToken stop = {});

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // The channel's state, or its empty state (sequence 0, version "0.0.0") when none is stored.
    [[nodiscard]] NativeUpdateReplayState load(std::string_view channel) const;
    // Replaces `previous` (what load returned and the verifier saw) with `next` (the verifier's
    // next state), forward only.
    void commit(const NativeUpdateReplayState& previous, const NativeUpdateReplayState& next) const;

    [[nodiscard]] static bool isAllowedChannel(std::string_view channel);
    [[nodiscard]] static NativeUpdateReplayState emptyState(std::string_view channel);
    [[nodiscard]] static bool validateState(const NativeUpdateReplayState& state);
    // The state file's bytes for `state`.
    [[nodiscard]] static std::string encoded(const NativeUpdateReplayState& state);
    // A state file's bytes read back; invalidState for anything that is not a valid state.
    [[nodiscard]] static NativeUpdateReplayState decoded(std::string_view bytes);
    [[nodiscard]] static std::string stateFileName(std::string_view channel);
    [[nodiscard]] static std::string lockFileName(std::string_view channel);

  private:
    [[nodiscard]] NativeUpdateReplayState loadUnlocked(std::string_view channel, int rootDescriptor) const;

    std::filesystem::path root_;
    CancellationToken stop_;
};

} // namespace tavrix
