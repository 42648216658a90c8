// The snapshot and index store of the session continuity runtime, and the file layer the
// ledger shares with it: opening the root, bounded reads and the durable whole-file write.
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime+Internal.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace tavrix {

namespace fs = std::filesystem;
using SessionContinuityBootstrapStoreFailure = NativeSessionContinuityBootstrapError;
namespace {
using JSON = nlohmann::json;
} // namespace

namespace session_detail {

// Failures leave as the exceptions of the reader, not as a continuity error; restoreSnapshot turns
// them into snapshotCorrupt.
JSON parseStrict(std::string_view text) {
    StrictJSONReader reader(text, 32);
    JSON value = reader.value();
    reader.finish();
    return value;
}

} // namespace session_detail

namespace {

// These names are part of the bytes that older digests cover. Adding, removing or renaming one
// makes every snapshot signed over the four flags fail verification.
constexpr std::string_view legacyPrivacyKeys[] = {"credentials_stored", "hidden_reasoning_stored", "raw_output_stored",
                                                  "raw_prompt_stored"};

// The digested form: every field but the digest, tasks sorted by bytes.
JSON unsignedForm(const NativeSessionSnapshot& snapshot) {
    // The sort works on a copy, so the caller's task order stays as it was. Tasks {"b","a"} and
    // {"a","b"} give the same digest, and byte order puts "task-10" before "task-2".
    NativeSessionSnapshot sorted = snapshot;
    std::sort(sorted.active_task_ids.begin(), sorted.active_task_ids.end());
    JSON form = sorted;
    // A digest cannot cover itself. With the field gone, the form is the same while signing, when
    // it may be empty, and while verifying, when it is filled.
    form.erase("integrity_digest");
    return form;
}

// The form older snapshots were signed over: the privacy block held only four flags.
JSON legacyUnsignedForm(const NativeSessionSnapshot& snapshot) {
    // Starts from the current form, so the two forms differ in the privacy block alone.
    JSON form = unsignedForm(snapshot);
    JSON privacy = JSON::object();
    for (const auto key : legacyPrivacyKeys)
        privacy[std::string(key)] = false;
    // The whole block is replaced and the flags of the snapshot are not consulted. restoreSnapshot
    // loses nothing by that, because valid has already required all of them to be false.
    form["privacy"] = std::move(privacy);
    return form;
}

} // namespace

fs::path NativeSessionContinuityBootstrapRuntime::defaultDataRoot() { return NativeRuntimeDataRoot::userTavrixRoot(); }

std::string NativeSessionContinuityBootstrapRuntime::defaultNow() {
    return iso8601::format(std::chrono::system_clock::now());
}

std::string NativeSessionContinuityBootstrapRuntime::defaultNextID() { return Uuid::random().lowercaseString(); }

// An empty std::function counts as unset, like an absent root. resolveDataHome_ is declared last
// and so set last: moving the path out of dataRoot_ leaves the optional engaged, and `!dataRoot_`
// still tells whether a root was passed.
NativeSessionContinuityBootstrapRuntime::NativeSessionContinuityBootstrapRuntime(std::optional<fs::path> dataRoot_,
                                                                                 std::function<std::string()> now_,
                                                                                 std::function<std::string()> nextID_)
    : dataRoot(dataRoot_ ? std::move(*dataRoot_) : defaultDataRoot()),
      now(now_ ? std::move(now_) : std::function<std::string()>(&defaultNow)),
      nextID(nextID_ ? std::move(nextID_) : std::function<std::string()>(&defaultNextID)),
      resolveDataHome_(!dataRoot_) {}

fs::path NativeSessionContinuityBootstrapRuntime::physicalRoot() const {
    // The user's data home may sit behind a link (a moved ~/.local/share); it is resolved once
    // here, and "Tavrix" itself is still opened strictly. An injected root is used as given.
    if (!resolveDataHome_) return dataRoot;
    // Only the parent is resolved; the last name is put back untouched. With ~/.local/share linked
    // to /data/share, the root becomes /data/share/Tavrix, and a link at Tavrix is still there for
    // the opener to refuse.
    return NativeRuntimeDataRoot::physicalDataHome(dataRoot.parent_path()) / dataRoot.filename();
}

// Root and files -----------------------------------------------------------------------------

NativeSessionContinuityBootstrapRuntime::OpenedRoot NativeSessionContinuityBootstrapRuntime::openEnsuredRoot() const {
    return OpenedRoot{SecureDirectory::openRoot(physicalRoot(), true, 0700,
                                                SessionContinuityBootstrapStoreFailure::unsafeFilesystem)};
}

std::optional<NativeSessionContinuityBootstrapRuntime::OpenedRoot>
NativeSessionContinuityBootstrapRuntime::openExistingRoot() const {
    const auto components = DescriptorWalk::absoluteComponents(physicalRoot().string());
    if (!components) fail(SessionContinuityBootstrapStoreFailure::unsafeFilesystem);
    UniqueFd root = DescriptorWalk::openFromRoot(*components);
    if (!root) {
        // errno belongs to the open just above, so no other call may come between. ENOENT alone
        // means that nothing is stored; another error, such as EACCES, fails, so a root that
        // cannot be reached is not taken for a first start.
        if (errno == ENOENT) return std::nullopt;
        fail(SessionContinuityBootstrapStoreFailure::unsafeFilesystem);
    }
    return OpenedRoot{std::move(root)};
}

// Only the creation matters here: the descriptor is dropped at once, and later steps open the root
// again for themselves.
void NativeSessionContinuityBootstrapRuntime::ensureRoot() const { (void)openEnsuredRoot(); }

namespace {

// A temporary of one of the three writers: its UUID in upper case, or in the lower case that
// earlier versions wrote.
bool isSessionContinuityTemporary(std::string_view name) {
    using R = NativeSessionContinuityBootstrapRuntime;
    // A new kind of temporary needs its prefix in this list, or the leftovers of its killed
    // writers stay in the root. The lock file and the three stored files match none of the
    // prefixes.
    for (const TemporaryPrefix& temporaries : {R::snapshotTemporaries, R::indexTemporaries, R::ledgerTemporaries}) {
        if (temporaries.matches(name) || temporaries.matchesLowercase(name)) return true;
    }
    return false;
}

} // namespace

NativeSessionContinuityBootstrapRuntime::WriterLock
NativeSessionContinuityBootstrapRuntime::lockWriters(const OpenedRoot& root,
                                                     std::optional<std::chrono::milliseconds> wait) const {
    // With a wait, the refusal handler separates a lock that stayed busy from one that could not
    // be taken; without one there is no time to run out, so a single failure is enough. The sweep
    // below must follow the lock: before it is held, a matching name may be the temporary of a
    // writer still at work.
    FileLock held = wait ? LockFile::acquire(root.fd.get(), std::string(lockFileName), FileLock::Mode::exclusive,
                                             LockFile::Wait::within(*wait),
                                             [](LockFile::Refusal refusal, int) {
                                                 fail(refusal == LockFile::Refusal::busy
                                                          ? SessionContinuityBootstrapStoreFailure::writersBusy
                                                          : SessionContinuityBootstrapStoreFailure::unsafeFilesystem);
                                             })
                         : LockFile::acquire(root.fd.get(), std::string(lockFileName),
                                             SessionContinuityBootstrapStoreFailure::unsafeFilesystem);
    // A folder that cannot be listed, or a leftover that cannot be removed, stops the write.
    if (!NativeLeftoverTemporaries::removeLeftovers(root.fd.get(), isSessionContinuityTemporary))
        fail(SessionContinuityBootstrapStoreFailure::unsafeFilesystem);
    // The lock moves into the returned object, so the caller has to keep that object in a variable
    // until its last write, as save does with `writing`.
    return WriterLock{std::move(held)};
}

std::optional<Bytes> NativeSessionContinuityBootstrapRuntime::readStored(const OpenedRoot& root, std::string_view name,
                                                                         std::size_t maximumBytes) const {
    UniqueFd file;
    try {
        // The catch below takes SecureDirectoryError alone. An unsafeFilesystem failure is thrown
        // as the runtime's own error type and passes through to the caller, so a refused file is
        // not reported as a missing one.
        file = SecureDirectory::openExistingRegularLeaf(std::string(name), root.fd.get(),
                                                        SessionContinuityBootstrapStoreFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt; // missingLeaf: nothing stored under the name
    }
    // Checked on the descriptor rather than the name: the file examined here is the one read
    // below, even if a writer renames a new one over the name in between.
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), SessionContinuityBootstrapStoreFailure::unsafeFilesystem);
    // Both failures are given the same code, so callers cannot tell a file past the bound from one
    // that failed to read.
    return SecureDirectory::readBounded(file.get(), maximumBytes,
                                        SessionContinuityBootstrapStoreFailure::snapshotCorrupt,
                                        SessionContinuityBootstrapStoreFailure::snapshotCorrupt);
}

Uuid NativeSessionContinuityBootstrapRuntime::temporaryID() const {
    // Each atomicWrite draws one identifier, so a save takes two from nextID, the snapshot's
    // first. An injected sequence has to count them; a text such as "id-7" is used up and replaced
    // by a random UUID.
    const auto drawn = Uuid::parse(nextID());
    return drawn ? *drawn : Uuid::random();
}

void NativeSessionContinuityBootstrapRuntime::atomicWrite(const OpenedRoot& root, std::string_view bytes,
                                                          std::string_view target,
                                                          const TemporaryPrefix& temporaries) const {
    // The caller must hold the writers' lock. The temporary lies in the root during this call, and
    // another writer that got the lock would remove it as a leftover.
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(target), temporaries, temporaryID(), root.fd.get(),
                                   SessionContinuityBootstrapStoreFailure::unsafeFilesystem,
                                   SessionContinuityBootstrapStoreFailure::durabilityFailure);
}

// Signing --------------------------------------------------------------------------------------

std::string NativeSessionContinuityBootstrapRuntime::digest(const JSON& record) {
    // Sorted keys and compact text give equal records equal bytes, whatever order the fields were
    // set in. Any change to that text form invalidates the digests already stored.
    return sha256Hex(PlatformJSON::compactSorted(record));
}

std::string NativeSessionContinuityBootstrapRuntime::unsignedDigest(const NativeSessionSnapshot& snapshot) {
    return digest(unsignedForm(snapshot));
}

std::string NativeSessionContinuityBootstrapRuntime::legacyUnsignedDigest(const NativeSessionSnapshot& snapshot) {
    return digest(legacyUnsignedForm(snapshot));
}

bool NativeSessionContinuityBootstrapRuntime::valid(const NativeSessionSnapshot& snapshot) {
    using NativeSessionContinuity::isIdentifier;
    // An absent identifier is accepted; a present one must keep the same pattern as the required
    // ones, so an empty string is not a way to say "none".
    const auto optionalIdentifier = [](const std::optional<std::string>& text) { return !text || isIdentifier(*text); };
    // 64 tasks pass and 65 do not; a cursor of 0 passes and -1 does not. updated_at is held to its
    // length only and is not parsed as a time, and repeated task ids are not looked for. Version
    // and digest are left to the callers, which answer a wrong version with different errors.
    return snapshot.schema == schema && isIdentifier(snapshot.session_id) &&
           optionalIdentifier(snapshot.previous_session_id) && isIdentifier(snapshot.scene) &&
           isIdentifier(snapshot.local_scene_id) && optionalIdentifier(snapshot.selection_id) &&
           snapshot.active_task_ids.size() <= 64 &&
           std::all_of(snapshot.active_task_ids.begin(), snapshot.active_task_ids.end(),
                       [](const std::string& task) { return isIdentifier(task); }) &&
           optionalIdentifier(snapshot.active_agent_id) && snapshot.last_event_cursor >= 0 &&
           NativeSessionContinuity::hasAtMostCharacters(snapshot.updated_at, 64) && snapshot.privacy.allFalse();
}

NativeSessionSnapshot NativeSessionContinuityBootstrapRuntime::signedSnapshot(const NativeSessionSnapshot& snapshot) {
    if (snapshot.schema_version != NativeSessionContinuity::snapshotSchemaVersion || !valid(snapshot)) {
        fail(SessionContinuityBootstrapStoreFailure::invalidSnapshot);
    }
    NativeSessionSnapshot signedCopy = snapshot;
    signedCopy.schema = std::string(schema);
    // Puts the returned tasks in the order in which they will be stored. The digest does not
    // depend on this line, since unsignedForm sorts its own copy.
    std::sort(signedCopy.active_task_ids.begin(), signedCopy.active_task_ids.end());
    // Any digest that came in is left out of the form and replaced, so signing a signed snapshot
    // again gives the same result. makeResult relies on that: it signs, and save signs once more.
    signedCopy.integrity_digest = unsignedDigest(signedCopy);
    return signedCopy;
}

// Saving and restoring ---------------------------------------------------------------------

NativeSessionSnapshot NativeSessionContinuityBootstrapRuntime::save(const NativeSessionSnapshot& snapshot) const {
    const OpenedRoot root = openEnsuredRoot();
    // Signing comes before the lock, so a snapshot that cannot be signed fails without waiting for
    // other writers and without touching the stored files.
    const NativeSessionSnapshot signedCopy = signedSnapshot(snapshot);
    // Held until the return, across both replacements. Otherwise a second save could slip between
    // them and leave its snapshot beside this index.
    const WriterLock writing = lockWriters(root);
    atomicWrite(root, PlatformJSON::compactSorted(JSON(signedCopy)), snapshotFileName, snapshotTemporaries);
    // Built from the signed copy, so session and digest match the snapshot just written. The scene
    // is "today" whatever the snapshot holds, as in the index that makeResult builds; change both
    // together.
    const NativeSessionIndex index(signedCopy.session_id, signedCopy.integrity_digest, "today", signedCopy.updated_at);
    atomicWrite(root, PlatformJSON::compactSorted(JSON(index)), indexFileName, indexTemporaries);
    return signedCopy;
}

std::optional<NativeSessionSnapshot> NativeSessionContinuityBootstrapRuntime::restoreSnapshot() const {
    const auto root = openExistingRoot();
    if (!root) return std::nullopt;
    const auto bytes = readStored(*root, snapshotFileName, maximumSnapshotBytes);
    if (!bytes) return std::nullopt;
    NativeSessionSnapshot snapshot;
    try {
        // Reading the text and decoding the fields fail with different error types; both end as
        // snapshotCorrupt.
        snapshot = session_detail::parseStrict(toString(*bytes)).get<NativeSessionSnapshot>();
    } catch (const Error<JSONDecodingError>&) {
        fail(SessionContinuityBootstrapStoreFailure::snapshotCorrupt);
    } catch (const Error<StrictJSONReaderError>&) {
        fail(SessionContinuityBootstrapStoreFailure::snapshotCorrupt);
    }
    // Tested before valid, so that a newer snapshot is reported as futureSchema even if it breaks
    // today's rules. With the current version 1, a 2 stops here and a 0 is corrupt below. Decoding
    // came first, though: a newer file whose fields do not decode is already snapshotCorrupt.
    if (snapshot.schema_version > NativeSessionContinuity::snapshotSchemaVersion)
        fail(SessionContinuityBootstrapStoreFailure::futureSchema);
    if (snapshot.schema_version < NativeSessionContinuity::snapshotSchemaVersion || !valid(snapshot)) {
        fail(SessionContinuityBootstrapStoreFailure::snapshotCorrupt);
    }
    // The digest is recomputed from the decoded fields, not from the bytes of the file, so key
    // order, spacing and task order do not affect the match.
    if (snapshot.integrity_digest == unsignedDigest(snapshot)) return snapshot;
    // The re-signed copy carries a new digest, so what the caller sees differs from the digest in
    // the file until the next save.
    if (snapshot.integrity_digest == legacyUnsignedDigest(snapshot)) return signedSnapshot(snapshot);
    fail(SessionContinuityBootstrapStoreFailure::snapshotCorrupt);
}

} // namespace tavrix
