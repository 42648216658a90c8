/*
 * Keeps one small JSON state file per channel, working through an open descriptor of the root
 * folder while holding that channel's lock. Both load and commit read through loadUnlocked, which
 * turns a missing file into the empty state and passes stored bytes through decoded and
 * validateState. A caller loads a state, derives the next one and hands both to commit, which
 * reads the file again and writes only if it still equals the first. Both operations finish by
 * checking that the root path still matches the descriptor they used.
 */
#include "runtime/update/NativeUpdateReplayStateStore.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>

namespace tavrix {

namespace {

using UpdateReplayStateStoreError = NativeUpdateReplayStateStoreError;

// Shared by the state, lock and temporary names. Changing it would leave stored states unfound,
// and each channel would load as empty again.
constexpr std::string_view kFilePrefix = "native-update-replay-";

// The ranges are spelled out so that the result does not depend on the locale. The empty test is
// needed because all_of is true for an empty range.
bool isKeyID(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

} // namespace

std::filesystem::path NativeUpdateReplayStateStore::defaultRoot() { return NativeRuntimeDataRoot::userTavrixRoot(); }

NativeUpdateReplayStateStore::NativeUpdateReplayStateStore(std::optional<std::filesystem::path> dataRoot,
                                                           CancellationToken stop)
    : root_(dataRoot ? std::move(*dataRoot) : defaultRoot()), stop_(std::move(stop)) {}

bool NativeUpdateReplayStateStore::isAllowedChannel(std::string_view channel) {
    return std::find(allowedChannels.begin(), allowedChannels.end(), channel) != allowedChannels.end();
}

// Passes validateState by its sequence 0 branch, so commit accepts it as `previous` for a
// channel's first commit.
NativeUpdateReplayState NativeUpdateReplayStateStore::emptyState(std::string_view channel) {
    return {std::string(channel), 0, "0.0.0", 0, "", ""};
}

std::string NativeUpdateReplayStateStore::stateFileName(std::string_view channel) {
    return std::string(kFilePrefix) + std::string(channel) + ".json";
}

std::string NativeUpdateReplayStateStore::lockFileName(std::string_view channel) {
    return std::string(kFilePrefix) + std::string(channel) + ".lock";
}

bool NativeUpdateReplayStateStore::validateState(const NativeUpdateReplayState& state) {
    if (!isAllowedChannel(state.channel) || state.highestSequence < 0 || state.highestBuild < 0 ||
        state.highestVersion.empty()) {
        return false;
    }
    // Sequence 0 means nothing was accepted, so no build, digest or key may be recorded. From 1 on
    // all three are required: sequence 1 with build 0 is refused.
    if (state.highestSequence == 0) {
        return state.highestBuild == 0 && state.lastManifestDigest.empty() && state.lastKeyID.empty();
    }
    return state.highestBuild > 0 && isSha256Hex(state.lastManifestDigest) && isKeyID(state.lastKeyID);
}

std::string NativeUpdateReplayStateStore::encoded(const NativeUpdateReplayState& state) {
    return PlatformJSON::compactSorted(state.toJSON());
}

NativeUpdateReplayState NativeUpdateReplayStateStore::decoded(std::string_view bytes) {
    NativeUpdateReplayState state;
    try {
        state = NativeUpdateReplayState::fromJSON(nlohmann::json::parse(bytes));
    } catch (const nlohmann::json::exception&) { // not JSON
        fail(UpdateReplayStateStoreError::invalidState);
    } catch (const Error<JSONDecodingError>&) { // not the six keys with their types
        fail(UpdateReplayStateStoreError::invalidState);
    }
    // Well-typed JSON can still break the rules, such as a negative sequence, so they are checked
    // after decoding.
    if (!validateState(state)) fail(UpdateReplayStateStoreError::invalidState);
    return state;
}

// The caller must hold the channel's lock and have checked the channel; the descriptor is borrowed
// and stays open.
NativeUpdateReplayState NativeUpdateReplayStateStore::loadUnlocked(std::string_view channel, int rootDescriptor) const {
    UniqueFd file;
    // The store's own unsafeFilesystem error is not caught here, so a file refused as unsafe is
    // never mistaken for a channel without a state.
    try {
        file = SecureDirectory::openExistingRegularLeaf(stateFileName(channel), rootDescriptor,
                                                        UpdateReplayStateStoreError::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return emptyState(channel); // missingLeaf: nothing accepted yet
    }
    // A state reached through a second hard link, or owned by someone else, is not ours to trust.
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), UpdateReplayStateStoreError::unsafeFilesystem);
    const Bytes bytes =
        SecureDirectory::readBounded(file.get(), maximumStateBytes, UpdateReplayStateStoreError::invalidState,
                                     UpdateReplayStateStoreError::invalidState);
    file.reset();
    NativeUpdateReplayState state = decoded(toString(bytes));
    // A valid "beta" state copied over the "stable" file would pass decoded; this comparison
    // refuses it.
    if (state.channel != channel) fail(UpdateReplayStateStoreError::invalidState);
    return state;
}

NativeUpdateReplayState NativeUpdateReplayStateStore::load(std::string_view channel) const {
    // Comes before the channel is put into a file name, so text such as "../x" never reaches the
    // file system.
    if (!isAllowedChannel(channel)) fail(UpdateReplayStateStoreError::invalidState);
    // Declared before the lock, so it is destroyed after it and the folder stays open until the
    // lock is released.
    const UniqueFd root = SecureDirectory::openRoot(root_, true, 0700, UpdateReplayStateStoreError::unsafeFilesystem);
    const FileLock lock =
        LockFile::acquire(root.get(), lockFileName(channel), UpdateReplayStateStoreError::unsafeFilesystem, stop_);
    NativeUpdateReplayState state = loadUnlocked(channel, root.get());
    if (!SecureDirectory::matchesRoot(root_, root.get())) fail(UpdateReplayStateStoreError::unsafeFilesystem);
    return state;
}

void NativeUpdateReplayStateStore::commit(const NativeUpdateReplayState& previous,
                                          const NativeUpdateReplayState& next) const {
    if (!validateState(previous) || !validateState(next)) fail(UpdateReplayStateStoreError::invalidState);
    // Forward only; the version text is not compared.
    if (next.channel != previous.channel || next.highestSequence < previous.highestSequence ||
        next.highestBuild < previous.highestBuild ||
        (next.highestSequence == previous.highestSequence && next.lastManifestDigest != previous.lastManifestDigest)) {
        fail(UpdateReplayStateStoreError::invalidState);
    }
    const UniqueFd root = SecureDirectory::openRoot(root_, true, 0700, UpdateReplayStateStoreError::unsafeFilesystem);
    const FileLock lock =
        LockFile::acquire(root.get(), lockFileName(next.channel), UpdateReplayStateStoreError::unsafeFilesystem, stop_);
    // The channel is part of the prefix because the lock covers one channel only: the cleanup
    // below must not remove another channel's temporary while it is in use.
    const std::string temporaryPrefix = "." + std::string(kFilePrefix) + next.channel + "-";
    const TemporaryPrefix temporaries{temporaryPrefix};
    // Every commit of the channel holds its lock while its temporary exists, so one found now
    // was left by a commit that was killed; tidying is best effort.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(root.get(), temporaries);
    // If two processes both load sequence 5 and one commits 6, the other finds 6 here and stops
    // instead of overwriting it.
    if (loadUnlocked(next.channel, root.get()) != previous) fail(UpdateReplayStateStoreError::concurrentChange);
    const std::string bytes = encoded(next);
    SecureDirectory::atomicReplace(asBytes(bytes), stateFileName(next.channel), temporaries, root.get(),
                                   UpdateReplayStateStoreError::unsafeFilesystem,
                                   UpdateReplayStateStoreError::durabilityFailure);
    if (!SecureDirectory::matchesRoot(root_, root.get())) fail(UpdateReplayStateStoreError::unsafeFilesystem);
}

} // namespace tavrix
