/*
 * Turns the session-bridge folder into a Snapshot and checks a handoff preview against it. A
 * reading flows from openBroker through scan, which lists and classifies names and then reads
 * records. The first Scan is handed to the second as a store of parsed values, so the two must run
 * in that order, and sameReadings may afterwards compare just identities and bytes. Once the
 * readings agree, inspect lends the record values to the index and the digest and puts them back
 * into their entries. prepareHandoff builds on inspect: it matches the preview's two observations
 * to entries and derives one OfferState per matching offer from the index.
 */
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"

#include "runtime/bridge/NativeSessionObservation.hpp"
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeSessionBrokerSnapshot {

namespace {

namespace fs = std::filesystem;
using ChosenFolder::Identity;
using NativeBrokerJSON::Value;

// Compared as a whole, so a chmod or chown between two readings counts as a change even when the
// folder itself is the same one.
struct DirectoryVersion {
    Identity identity;
    std::uint32_t uid = 0;
    std::uint32_t mode = 0;
    friend bool operator==(const DirectoryVersion&, const DirectoryVersion&) = default;
};

// One reading's result. When pending is above 0 or limited is set, entries stays empty and names
// alone tells what was listed.
struct Scan {
    std::vector<std::string> names;
    std::int64_t pending = 0;
    bool limited = false;
    std::map<std::string, Entry> entries;
    DirectoryVersion version;
};

// Marked noreturn so that callers may go on after a failed check as if the checked condition held.
[[noreturn]] void refuse(Failure failure) { fail(failure); }

// The folder below an open repository root, or nothing when a component does not exist.
std::optional<UniqueFd> openBroker(int root) {
    // A duplicate, because the walk below replaces and closes what it holds, while root still
    // belongs to the caller.
    UniqueFd current(sys::dup(root));
    if (!current) refuse(Failure::unsafePath);
    for (const char* name : {"runs", "host-receipts", "session-bridge"}) {
        // Opened one component at a time relative to its parent, since O_NOFOLLOW guards just the
        // last component of a path. A link at any of the three makes the open fail with an error
        // other than ENOENT, which ends as unsafePath rather than as a missing folder.
        const int next = sys::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            if (errno == ENOENT) return std::nullopt;
            refuse(Failure::unsafePath);
        }
        // The parent may be let go only now: openat above still needed it to resolve the name.
        current = UniqueFd(next);
    }
    return current;
}

// Checks the open folder and returns what later calls compare. Since scan and requireSamePath both
// go through here, a folder that becomes writable by group or others between the readings is
// refused as unsafePath before any comparison says changed.
DirectoryVersion version(int directory) {
    struct stat st {};
    if (sys::fstat(directory, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        !S_ISDIR(st.st_mode)) {
        refuse(Failure::unsafePath);
    }
    return DirectoryVersion{ChosenFolder::identityOf(st), static_cast<std::uint32_t>(st.st_uid),
                            static_cast<std::uint32_t>(st.st_mode)};
}

bool matches(std::string_view name, std::string_view prefix, std::size_t digits, std::string_view suffix) {
    // The exact length comes first, so prefix and suffix cannot overlap and the substr below
    // yields exactly the digits. For "event-" the name must have 6 + 24 + 5 = 35 characters.
    if (name.size() != prefix.size() + digits + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view stem = name.substr(prefix.size(), digits);
    // Uppercase hex does not match, so in scan a name with "A" to "F" in its digits makes the
    // whole folder unsafePath.
    return std::all_of(stem.begin(), stem.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isRecordName(std::string_view name) {
    return matches(name, "event-", 24, ".json") || matches(name, "offer-", 24, ".json") ||
           matches(name, "claim-", 64, ".json") || matches(name, "replacement-", 64, ".json");
}

// The record file `name`, checked. `earlier` is the same name's entry from the reading before, if
// any: when the file read now has its identity and bytes, its parsed and checked value and digest
// are taken over from it (they are what parsing and checking these bytes gives).
bool isOwnSoleRegularFile(const struct stat& st, uid_t user) {
    // A link count of 1 means no other name leads to the same file, through which it could be
    // rewritten from outside the folder.
    return st.st_uid == user && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// The record file's bytes, refused (unsafePath) unless it is a regular file with one link owned
// by `user`, and not a link. Opened first (links not followed, never blocking) and checked by
// the open file's status; only a name that does not open is looked at by name, so that a link
// or a vanished file is refused as it would be before any open.
ChosenFolder::SelectedFile readRecordFile(int directory, const std::string& name, uid_t user) {
    // Without O_NONBLOCK, a FIFO bearing a record name would hold the open until a writer came;
    // with it the open returns and the regular-file check below refuses it.
    UniqueFd file(sys::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!file) {
        if (sys::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnSoleRegularFile(st, user)) {
            refuse(Failure::unsafePath);
        }
        // Reached when the name looks right but did not open, for example for lack of read
        // permission. readSelected then reports its own error; should it succeed after all, the
        // file read must still be the one whose status was checked.
        ChosenFolder::SelectedFile read = ChosenFolder::readSelected(name, directory, maximumRecordBytes);
        if (!(read.identity == ChosenFolder::identityOf(st))) refuse(Failure::changed);
        return read;
    }
    // The status comes from the descriptor that is then read, so replacing the name between check
    // and read cannot slip in a different file.
    if (sys::fstat(file.get(), &st) != 0 || !isOwnSoleRegularFile(st, user)) refuse(Failure::unsafePath);
    return ChosenFolder::readOpened(std::move(file), st, name, directory, maximumRecordBytes);
}

Entry readRecord(int directory, const std::string& name, uid_t user, Entry* earlier) {
    ChosenFolder::SelectedFile file = readRecordFile(directory, name, user);
    // Identity alone is not enough: the bytes must match too before the earlier parse and digest
    // are reused.
    if (earlier != nullptr && earlier->identity == file.identity && earlier->bytes == file.bytes) {
        Entry entry;
        entry.fileName = name;
        entry.rawSHA256 = earlier->rawSHA256;
        // Leaves the earlier entry's value moved-from. Its identity and bytes stay intact, and
        // sameReadings needs nothing else from it.
        entry.value = std::move(earlier->value);
        entry.bytes = std::move(file.bytes);
        entry.identity = file.identity;
        return entry;
    }
    Value value = NativeBrokerJSON::parse(file.bytes);
    NativeBrokerRecordIndex::validateRecord(value, name);
    Entry entry;
    entry.fileName = name;
    // Hashes the raw bytes, so it has to run before file.bytes is moved into the entry two lines
    // down.
    entry.rawSHA256 = sha256Hex(ByteView(file.bytes));
    entry.value = std::move(value);
    entry.bytes = std::move(file.bytes);
    entry.identity = file.identity;
    return entry;
}

// One reading of the folder; `earlier`, the reading before it, lends the values of unchanged files.
Scan scan(int directory, Scan* earlier = nullptr) {
    // Taken before listing and again after the last record is read; a difference between the two
    // means the listing and the records may not belong together.
    const DirectoryVersion start = version(directory);
    // One name past the bound is enough to know the folder is over it.
    auto names = directoryNames(directory, maximumRecords);
    if (!names) refuse(Failure::unsafePath);
    Scan result;
    result.names = std::move(*names);
    // Listing order is not fixed, so without the sort two readings of an unchanged folder could
    // differ in names.
    std::sort(result.names.begin(), result.names.end());
    // Exactly 1024 names still pass; 1025 set limited.
    result.limited = result.names.size() > maximumRecords;
    for (const std::string& name : result.names) {
        if (matches(name, ".pending-", 24, "")) {
            ++result.pending;
        } else if (!isRecordName(name)) {
            // One foreign name refuses the whole folder, even while a publication is pending.
            // Names are classified before any record is opened, so this shows up ahead of errors
            // in record contents.
            refuse(Failure::unsafePath);
        }
    }
    // Records are skipped when a write is under way or the list is cut short, since an index over
    // part of the records could miss a claim or a replacement.
    if (result.pending == 0 && !result.limited) {
        const uid_t user = ::geteuid();
        for (const std::string& name : result.names) {
            Entry* before = nullptr;
            if (earlier != nullptr) {
                const auto found = earlier->entries.find(name);
                if (found != earlier->entries.end()) before = &found->second;
            }
            result.entries.emplace(name, readRecord(directory, name, user, before));
        }
    }
    result.version = version(directory);
    if (!(result.version == start)) refuse(Failure::changed);
    return result;
}

// The folder reached again by its path must still be the one just read.
void requireSamePath(const fs::path& repositoryRoot, const DirectoryVersion& expected) {
    // Opens the folder anew from its full path. The descriptor used for scanning keeps pointing at
    // the old folder after a rename, so only this reveals that the path now leads elsewhere.
    const UniqueFd again = ChosenFolder::openDirectory(brokerDirectory(repositoryRoot));
    if (!(version(again.get()) == expected)) refuse(Failure::changed);
}

// Compares device and inode alone, not the whole Identity as DirectoryVersion does, and reports a
// mismatch as ChosenFolderError::changed instead of this namespace's Failure.
void requireSameRoot(const fs::path& repositoryRoot, const Identity& root) {
    const UniqueFd again = ChosenFolder::openDirectory(repositoryRoot);
    const Identity now = ChosenFolder::identity(again.get());
    if (now.device != root.device || now.inode != root.inode) ChosenFolder::raise(ChosenFolderError::changed);
}

// Ignores value and rawSHA256 on purpose: the first reading's values may have been moved into the
// second. Equal sizes plus a match for each name of the first prove both maps hold the same names.
// For an incomplete folder both maps are empty, and names, counts and version decide.
bool sameReadings(const Scan& first, const Scan& second) {
    if (!(first.version == second.version) || first.names != second.names || first.pending != second.pending ||
        first.limited != second.limited || first.entries.size() != second.entries.size()) {
        return false;
    }
    for (const auto& [name, entry] : first.entries) {
        const auto other = second.entries.find(name);
        if (other == second.entries.end() || !(other->second.identity == entry.identity) ||
            other->second.bytes != entry.bytes) {
            return false;
        }
    }
    return true;
}

// JSON may write a time as 1000 or 1000.5; both come out as double. A value that is neither gives
// 0, so callers pass fields already validated as numbers.
double seconds(const Value& number) {
    if (const auto integer = number.integer()) return static_cast<double>(*integer);
    return number.real().value_or(0);
}

// Dereferences without checking: the key must be present and hold a string, which holds for
// records that passed the index validation. The reference lives no longer than the record.
const std::string& text(const Value& record, std::string_view key) { return *record[key]->string(); }

// Ties one side of the preview to the snapshot in two steps: the named file must still have the
// inspected raw digest, and its record must be the newest for that host and session. A file that
// is intact but has been followed by a later observation of the same session thus fails as
// staleSelection.
void requireSelected(const Snapshot& snapshot, const std::vector<Value>& latest,
                     const NativeSessionObservation::Inspection& inspection) {
    const auto entry = snapshot.entries.find(inspection.fileName);
    if (entry == snapshot.entries.end() || entry->second.rawSHA256 != inspection.receiptSHA256) {
        refuse(Failure::staleSelection);
    }
    const auto newest = std::find_if(latest.begin(), latest.end(), [&](const Value& observation) {
        return text(observation, "host") == inspection.hostID &&
               text(observation, "session_sha256") == inspection.sessionSHA256;
    });
    if (newest == latest.end()) refuse(Failure::staleSelection);
    // A cwd_sha256 that is not a string gives a null pointer here and is treated as a mismatch.
    const std::string* cwd = (*newest)["cwd_sha256"]->string();
    if (cwd == nullptr || *cwd != inspection.cwdSHA256) refuse(Failure::staleSelection);
    // Host, session and folder may agree for two different events of one session, so the full
    // records are compared, in canonical form.
    if (NativeBrokerJSON::canonical(*newest) != NativeBrokerJSON::canonical(entry->second.value)) {
        refuse(Failure::staleSelection);
    }
}

} // namespace

fs::path brokerDirectory(const fs::path& repositoryRoot) {
    return NativeSessionObservation::receiptDirectory(repositoryRoot);
}

// Sorting the canonical forms makes the digest independent of the order of records: records whose
// forms are {"a":1} and {"a":2} give [{"a":1},{"a":2}] either way round. Duplicates are kept, and
// an empty list hashes "[]".
std::string snapshotDigest(const std::vector<Value>& records) {
    std::vector<Bytes> canonical;
    canonical.reserve(records.size());
    for (const Value& record : records) {
        canonical.push_back(NativeBrokerJSON::canonical(record));
    }
    std::sort(canonical.begin(), canonical.end());
    // The canonical array is its elements' canonical forms joined by ",".
    Bytes array{'['};
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        if (i > 0) array.push_back(',');
        array.insert(array.end(), canonical[i].begin(), canonical[i].end());
    }
    array.push_back(']');
    return sha256Hex(ByteView(array));
}

Snapshot inspect(const fs::path& repositoryRoot, double now, const BetweenScans& betweenScans) {
    if (!std::isfinite(now) || now < 0) refuse(Failure::unsafePath);
    Identity rootIdentity;
    std::optional<UniqueFd> broker;
    {
        // The root is held open just for this block; afterwards its identity is what remains, to
        // be compared when the path is opened again.
        const UniqueFd root = ChosenFolder::openDirectory(repositoryRoot);
        rootIdentity = ChosenFolder::identity(root.get());
        broker = openBroker(root.get());
    }
    if (!broker) {
        // A root swapped during the walk must not be reported as a project without a bridge
        // folder.
        requireSameRoot(repositoryRoot, rootIdentity);
        return Snapshot{};
    }
    Scan first = scan(broker->get());
    requireSamePath(repositoryRoot, first.version);
    if (betweenScans) betweenScans();
    Scan second = scan(broker->get(), &first); // from here on, first's entries keep bytes and identities only
    requireSamePath(repositoryRoot, second.version);
    requireSameRoot(repositoryRoot, rootIdentity);
    // Compared after the path checks, so a replaced folder is reported as such before differences
    // in content are considered.
    if (!sameReadings(first, second)) refuse(Failure::changed);

    Snapshot snapshot;
    // Testing the first reading suffices, as sameReadings has shown the second to have the same
    // counts. A folder that is merely over the limit ends as "incomplete" with pendingWriteCount
    // 0.
    if (first.pending > 0 || first.limited) {
        snapshot.status = "incomplete";
        snapshot.pendingWriteCount = first.pending;
        return snapshot;
    }
    // The values are lent to the checks and the digest, not copied, and go back to their entries.
    std::vector<Value> records;
    records.reserve(second.entries.size());
    for (auto& [name, entry] : second.entries) {
        records.push_back(std::move(entry.value));
    }
    NativeBrokerRecordIndex::Index index = NativeBrokerRecordIndex::validate(records);
    (void)NativeBrokerRecordIndex::latestObservations(index, now);
    snapshot.status = "observed_local";
    snapshot.recordCount = static_cast<std::int64_t>(records.size());
    snapshot.snapshotSHA256 = snapshotDigest(records);
    // Relies on records still being in the map's order, in which they were moved out.
    // snapshotDigest sorts its own canonical copies, not this vector; reordering records before
    // this point would attach values to the wrong file names.
    auto record = records.begin();
    for (auto& [name, entry] : second.entries) {
        entry.value = std::move(*record++);
    }
    snapshot.entries = std::move(second.entries);
    snapshot.index = std::move(index);
    return snapshot;
}

Preflight prepareHandoff(const NativeTaskHandoff::Preview& preview, double now) {
    // Everything below uses the revalidated copy, not the caller's preview, so the digests and
    // paths compared are the ones just confirmed.
    const NativeTaskHandoff::Preview checked = NativeTaskHandoff::revalidate(preview, now);
    const Snapshot snapshot = inspect(checked.repositoryRoot, now);
    // A "missing" folder also ends here as incomplete, since a handoff needs observations to check
    // against.
    if (snapshot.status != "observed_local" || !snapshot.index || !snapshot.snapshotSHA256) {
        refuse(Failure::incomplete);
    }
    const NativeBrokerRecordIndex::Index& index = *snapshot.index;
    const std::vector<Value> latest = NativeBrokerRecordIndex::latestObservations(index, now);
    requireSelected(snapshot, latest, checked.source);
    requireSelected(snapshot, latest, checked.target);
    (void)NativeTaskHandoff::revalidate(checked, now);

    // Offers carry the hash of the task id rather than the id, so the preview's id is hashed once
    // for the comparison in the loop.
    const std::string task = sha256Hex(checked.taskID);
    Preflight preflight;
    preflight.previewDigest = checked.digest;
    preflight.snapshotSHA256 = *snapshot.snapshotSHA256;
    for (const auto& [digest, offer] : index.offers) {
        if (text(offer, "task_id_sha256") != task || text(offer, "contract_sha256") != checked.contractSHA256) {
            continue;
        }
        OfferState state;
        state.offerSHA256 = digest;
        state.status = index.claims.contains(digest) ? "delivery_unconfirmed" : "offered_unclaimed";
        const auto count = index.counts.find(digest);
        state.matchingRecordCount = count == index.counts.end() ? 0 : count->second;
        state.selectedTarget = text(offer, "target_host") == checked.targetHost &&
                               text(offer, "target_session_sha256") == checked.targetSessionSHA256;
        state.offeredAt = seconds(*offer["offered_at"]);
        // An offer dated in the future is not fresh. With offeredAt 1000, now 1900 is still fresh
        // (900 seconds), while 1901 and 999 are not.
        state.offerFresh = state.offeredAt <= now && now - state.offeredAt <= offerFreshSeconds;
        // replacements is keyed by the digest of the offer being replaced, and the new offer sits
        // inside the plan. If A was replaced by B, looking up A here yields B's digest.
        if (const auto replaced = index.replacements.find(digest); replaced != index.replacements.end()) {
            state.replacementOfferSHA256 =
                NativeBrokerRecordIndex::offerDigest(*(*replaced->second["plan"])["replacement_offer"]);
        }
        // The opposite direction has no key, so the plans are searched for one whose new offer is
        // this one: for B the search finds the entry keyed A. It stops at the first match.
        for (const auto& [original, replacement] : index.replacements) {
            if (NativeBrokerRecordIndex::offerDigest(*(*replacement["plan"])["replacement_offer"]) == digest) {
                state.replacesOfferSHA256 = original;
                break;
            }
        }
        preflight.offers.push_back(std::move(state));
    }
    return preflight;
}

} // namespace tavrix::NativeSessionBrokerSnapshot
