/*
 * Keeps the lifecycle of installed capabilities in one JSON file under a data root and changes it
 * one action at a time. A public action checks its arguments, then hands mutate a function that
 * builds the next version of the stored record. Under the process lock and the file lock, mutate
 * loads and validates the store, runs that function, adds a receipt and writes the whole store
 * back. The runtimes of a process share one kept copy of the store, reused while the file's mark
 * is unchanged. Digests bind the data: a record carries the digest of its own fields, and receipt
 * ids are derived from the digests before and after.
 */
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Identifier.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unordered_set>

namespace tavrix {

namespace fs = std::filesystem;
using CapabilityLifecycleRuntime = NativeCapabilityLifecycleRuntime;
using CapabilityLifecycleRecord = NativeCapabilityLifecycleRecord;
using CapabilityLifecycleReceipt = NativeCapabilityReceipt;
using CapabilityLifecycleStore = NativeCapabilityLifecycleStore;
using CapabilityLifecycleFailure = NativeCapabilityLifecycleError;

namespace {

using JSON = nlohmann::json;

// The store's own fields nest five levels at the deepest: store, record list, record, improvement
// evidence, approval receipt. A new field that nests deeper must still fit this bound, or the
// reader refuses a file that save has written.
constexpr std::size_t capabilityLifecycleMaximumDepth = 32;
constexpr std::array<std::string_view, 5> capabilityLifecycleFamilies{"agent", "skill", "tool", "mcp", "sdk"};
constexpr std::array<std::string_view, 3> capabilityLifecycleUpdateChannels{"stable", "preview", "local"};

// The one way out for a store that cannot be opened, read, validated or written. Because it does
// not return, callers may use a value right after the check that calls it, as
// validateImprovementEvidence does with the state it has just tested.
[[noreturn]] void capabilityLifecycleDurability() { fail(CapabilityLifecycleFailure::durabilityFailure); }

template <std::size_t N>
bool capabilityLifecycleOneOf(const std::array<std::string_view, N>& words, std::string_view value) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

// Compares character codes directly, so the result does not depend on the process locale as
// std::islower would.
bool capabilityLifecycleLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// "^[a-f0-9]{64}$"

// "^[0-9]+\.[0-9]+\.[0-9]+(?:[-+][0-9A-Za-z.-]+)?$"
bool isVersion(std::string_view text) {
    // The position only moves forward: three runs of digits with dots between them, then an
    // optional tail. With "1.2.3-rc.1" it stands at 5 after the loop, takes the "-" and checks
    // "rc.1". "1.2" fails in the third round because no dot is left.
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && digit(text[at]))
            ++at;
        // A part needs at least one digit, so "1..3" is refused. Leading zeros pass, and since the
        // digits are never turned into a number, a long part cannot overflow.
        if (at == start) return false;
    }
    if (at == text.size()) return true;
    if (text[at] != '-' && text[at] != '+') return false;
    ++at;
    // A separator with nothing after it, as in "1.2.3-", is refused here; std::all_of would accept
    // the empty tail. A second "+" is refused by the character test below, so "1.2.3+a+b" is no
    // version.
    if (at == text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), [](char c) {
        return digit(c) || capabilityLifecycleLowerLetter(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    });
}

// Every runtime value of the process takes turns on this one lock; it is not reentrant.
std::mutex& capabilityLifecycleProcessLock() {
    // A function-local static is initialized once even when several threads arrive together. Since
    // the mutex is not reentrant, a transform run by mutate must not call record or another
    // action: the thread would lock a mutex it already holds.
    static std::mutex lock;
    return lock;
}

// The data root opened without following a link and without changing it, or nothing when it
// (or a folder above it) does not exist.
UniqueFd capabilityLifecycleOpenExistingFolder(const fs::path& root) {
    const auto components = DescriptorWalk::absoluteComponents(root.string());
    if (!components) capabilityLifecycleDurability();
    UniqueFd folder = DescriptorWalk::openFromRoot(*components);
    // Only ENOENT counts as "nothing installed yet" and gives back an empty descriptor. Other
    // failures are raised, so that an unreadable root is not mistaken for an empty store. errno
    // has to be read before another call can change it.
    if (!folder && errno != ENOENT) capabilityLifecycleDurability();
    return folder;
}

// The store in the folder, as read; the empty store when there is no file.
CapabilityLifecycleStore readStore(int folder, std::size_t bound) {
    UniqueFd file;
    try {
        // Failures raised as CapabilityLifecycleFailure are a different error type and pass
        // through the handler below; only the directory error is turned into an empty store.
        file = SecureDirectory::openExistingRegularLeaf(std::string(CapabilityLifecycleRuntime::storeFileName), folder,
                                                        CapabilityLifecycleFailure::durabilityFailure);
    } catch (const Error<SecureDirectoryError>&) {
        return {}; // missingLeaf: nothing stored yet
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), CapabilityLifecycleFailure::durabilityFailure);
    const Bytes bytes = SecureDirectory::readBounded(file.get(), bound, CapabilityLifecycleFailure::durabilityFailure,
                                                     CapabilityLifecycleFailure::durabilityFailure);
    file.reset();
    try {
        // Parse errors and shape errors both become durabilityFailure, so callers of the runtime
        // see one error family. Whether the values agree with each other is not decided here but
        // in validateLoadedStore.
        return CapabilityLifecycleStore::decode(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            capabilityLifecycleMaximumDepth);
    } catch (const Error<StrictJSONReaderError>&) {
        capabilityLifecycleDurability();
    } catch (const Error<JSONDecodingError>&) {
        capabilityLifecycleDurability();
    }
}

} // namespace

// The store the process last read and validated, or wrote, under the process lock, and the file
// it stands for (trusted only while the file's mark is unchanged), with what an action looks up
// in it: each live record's position by id, and every receipt's id and idempotency key.
struct CapabilityLifecycleRuntime::Loaded {
    // Text keys found by a text view without making a string.
    struct TextHash {
        using is_transparent = void;
        // std::hash gives the same value for a string and for a view of the same text, which
        // lookup by view depends on. Together with is_transparent and std::equal_to<>, it lets
        // find and contains take a std::string_view without building a key.
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    // Empty means that no file vouches for the store: nothing was loaded, no file existed, or an
    // action is halfway through. validatedStore then reads the file again.
    std::optional<FileIdentity> mark;
    CapabilityLifecycleStore store;
    // Holds positions, not pointers, because the record list moves its elements when it grows or
    // when one is erased. Whoever changes the order of store.records must correct these positions
    // too, as mutate does.
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> recordAt;
    std::unordered_set<std::string, TextHash, std::equal_to<>> receiptIDs;
    std::unordered_set<std::string, TextHash, std::equal_to<>> idempotencyKeys;

    // The live record with this id, or null.
    [[nodiscard]] const CapabilityLifecycleRecord* find(std::string_view id) const {
        // The returned pointer goes straight into store.records. It is valid until the next change
        // of that list, and only under the process lock.
        const auto found = recordAt.find(id);
        return found == recordAt.end() ? nullptr : &store.records[found->second];
    }

    // The lookups for the store as it stands (a validated store: ids, receipt ids and keys unique).
    void index() {
        // Must run after validateLoadedStore: emplace keeps the first entry of a repeated id, and
        // the sets swallow repeats, so duplicates would vanish here without notice.
        recordAt.clear();
        receiptIDs.clear();
        idempotencyKeys.clear();
        recordAt.reserve(store.records.size());
        receiptIDs.reserve(store.receipts.size());
        idempotencyKeys.reserve(store.receipts.size());
        for (std::size_t i = 0; i < store.records.size(); ++i)
            recordAt.emplace(store.records[i].id, i);
        for (const auto& receipt : store.receipts) {
            receiptIDs.insert(receipt.receiptID);
            idempotencyKeys.insert(receipt.idempotencyKey);
        }
    }

    // Nothing kept: the next call reads the file again.
    void forget() {
        // Clears the store and its lookups together; a position left in recordAt would point past
        // the end of the emptied record list.
        mark.reset();
        store = {};
        recordAt.clear();
        receiptIDs.clear();
        idempotencyKeys.clear();
    }
};

namespace {

CapabilityLifecycleRuntime::Loaded& keptStore() {
    // There is one slot for the whole process, whatever data root a runtime uses. Runtimes on
    // different roots replace each other's copy, and the comparison of marks in validatedStore
    // decides whether the copy fits the file at hand. Access needs the process lock.
    static CapabilityLifecycleRuntime::Loaded kept;
    return kept;
}

} // namespace

// ---- Digests ----

CapabilityLifecycleRuntime::NativeCapabilityLifecycleRuntime(std::optional<fs::path> dataRoot, std::size_t storeBound)
    : dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), storeBound_(storeBound) {}

std::string CapabilityLifecycleRuntime::canonicalSHA256(const JSON& value) {
    return PlatformJSON::compactSortedSHA256(value);
}

// The digest field itself is left out, since a digest cannot cover its own value. sealed and
// validateRecord both go through here, so a change to the canonical form makes the records already
// on disk fail validation.
std::string CapabilityLifecycleRuntime::recordDigest(const CapabilityLifecycleRecord& record) {
    std::string text;
    record.appendCanonical(text, false);
    return sha256Hex(text);
}

// The id is a pure function of the four values, which is what lets validateReceipt recompute it.
// The text is put together by hand, so keys, order and quoting must stay as they are: any change
// gives different ids and makes stored receipts invalid.
std::string CapabilityLifecycleRuntime::receiptID(std::string_view action, std::string_view idempotencyKey,
                                                  const std::optional<std::string>& beforeDigest,
                                                  std::string_view afterDigest) {
    // {"action","after","before","key"} in their sorted order.
    std::string text = "{\"action\":";
    PlatformJSON::appendQuoted(text, action);
    text += ",\"after\":";
    PlatformJSON::appendQuoted(text, afterDigest);
    text += ",\"before\":";
    // A first install has no earlier record. The key is still written, with empty text as its
    // value, so the shape of the hashed text is the same with and without a predecessor.
    PlatformJSON::appendQuoted(text, beforeDigest ? std::string_view(*beforeDigest) : std::string_view());
    text += ",\"key\":";
    PlatformJSON::appendQuoted(text, idempotencyKey);
    text += '}';
    return "receipt." + sha256Hex(text).substr(0, 24);
}

// Covers the capability id and the trust tuple besides the versions and the evidence, so an
// approved digest cannot be carried over to another capability or to the same one under another
// trust.
std::string CapabilityLifecycleRuntime::previewDigest(const ImprovementPreviewEnvelope& envelope) {
    return canonicalSHA256(envelope.toJSON());
}

// ---- Checks ----

bool CapabilityLifecycleRuntime::validTrust(const NativeCapabilityTrustTuple& trust) {
    return isLowercaseIdentifier(trust.publisherID) && isLowercaseIdentifier(trust.trustDomain) &&
           isLowercaseIdentifier(trust.authorityScope) &&
           capabilityLifecycleOneOf(capabilityLifecycleUpdateChannels, trust.updateChannel);
}

// Accepts 1 to 32 different handles: an empty list, 33 handles or one handle given twice all fail.
// The set holds views into the caller's strings, which outlive it, so no text is copied.
bool CapabilityLifecycleRuntime::validHandles(const std::vector<std::string>& handles) {
    if (handles.empty() || handles.size() > 32) return false;
    std::unordered_set<std::string_view> seen;
    for (const auto& handle : handles) {
        if (!seen.insert(handle).second) return false;
    }
    return std::all_of(handles.begin(), handles.end(),
                       [](const std::string& handle) { return isLowercaseIdentifier(handle); });
}

void CapabilityLifecycleRuntime::validateReceipt(const std::optional<CapabilityLifecycleReceipt>& receipt) {
    // Receipts inside a record are optional, so an absent one passes here. Whether one has to be
    // there is decided by validateRecord and validateImprovementEvidence.
    if (!receipt) return;
    // Recomputing the id shows that action, key and both digests are still the ones it was made
    // from. A change to one of these fields alone in the file gives another id and fails.
    if (!receipt->recordedBeforeMutation ||
        receipt->receiptID !=
            receiptID(receipt->action, receipt->idempotencyKey, receipt->beforeDigest, receipt->afterDigest)) {
        capabilityLifecycleDurability();
    }
}

// Works from the parts to the whole: first the form of each field, then the fields that must come
// together, then the digests, and last whether the improvement state fits the evidence present.
// The later steps rely on the earlier ones, for example when they read the optional fields.
void CapabilityLifecycleRuntime::validateImprovementEvidence(const CapabilityLifecycleRecord& record) {
    const auto state = record.typedImprovementState();
    if (!state) capabilityLifecycleDurability();
    using State = NativeCapabilityImprovementState;
    if (!record.improvementEvidence) {
        // Three states can stand without evidence. A fresh install has "none", and
        // autoUpdateSameTrust clears the evidence while setting "applied" or "rolled_back". The
        // other three describe a flow under way and mean nothing without it.
        if (*state != State::none && *state != State::applied && *state != State::rolledBack)
            capabilityLifecycleDurability();
        return;
    }
    const auto& evidence = *record.improvementEvidence;
    if (!validHandles(evidence.feedbackHandles) || !isSha256Hex(evidence.feedbackDigest) ||
        !isVersion(evidence.baseVersion) || !isSha256Hex(evidence.baseContentDigest)) {
        capabilityLifecycleDurability();
    }
    // Candidate version and candidate digest come as a pair. The first branch refuses a version
    // without a digest, the second a digest without a version.
    if (!evidence.candidateContentDigest) {
        if (evidence.candidateVersion) capabilityLifecycleDurability();
    } else if (!evidence.candidateVersion || !isVersion(*evidence.candidateVersion) ||
               !isSha256Hex(*evidence.candidateContentDigest)) {
        capabilityLifecycleDurability();
    }
    // The preview digest stands for the whole preview. With it, the diff handle, the diff digest
    // and at least one evidence handle must be there; without it, all of them must be missing. A
    // half-filled preview is refused either way.
    const bool previewed = evidence.previewDigest.has_value();
    if (evidence.diffHandle.has_value() != previewed || evidence.diffDigest.has_value() != previewed ||
        evidence.evidenceHandles.empty() == previewed) {
        capabilityLifecycleDurability();
    }
    if (previewed) {
        if (!evidence.candidateVersion || !evidence.candidateContentDigest ||
            !isLowercaseIdentifier(*evidence.diffHandle) || !isSha256Hex(*evidence.diffDigest) ||
            !validHandles(evidence.evidenceHandles) || !isSha256Hex(*evidence.previewDigest)) {
            capabilityLifecycleDurability();
        }
        // Rebuilt from the record and its evidence exactly as previewImprovement builds it. The
        // two must list the same fields, or each previewed record would be refused by mutate
        // before it is saved.
        const ImprovementPreviewEnvelope envelope{record.id,
                                                  evidence.baseVersion,
                                                  evidence.baseContentDigest,
                                                  *evidence.candidateVersion,
                                                  *evidence.candidateContentDigest,
                                                  record.trustTuple,
                                                  evidence.feedbackDigest,
                                                  *evidence.diffHandle,
                                                  *evidence.diffDigest,
                                                  evidence.evidenceHandles};
        if (*evidence.previewDigest != previewDigest(envelope)) capabilityLifecycleDurability();
    }
    if (evidence.approvalReceipt) {
        validateReceipt(evidence.approvalReceipt);
        // An approval counts for one preview only: its after digest must be the stored preview
        // digest. A receipt made for another action fails even when its own id is correct.
        if (evidence.approvalReceipt->action != "improvement_approval" || !previewed ||
            evidence.approvalReceipt->afterDigest != *evidence.previewDigest) {
            capabilityLifecycleDurability();
        }
    }
    // Until a candidate is applied, the record must still be at the version and content the
    // evidence was gathered on. The switch below demands this in each state except "applied".
    const bool atBase = record.version == evidence.baseVersion && record.contentDigest == evidence.baseContentDigest;
    const bool approved = evidence.approvalReceipt.has_value();
    bool holds = false;
    switch (*state) {
    case State::none:
        // Evidence in state "none" comes from observeImprovement called without a candidate:
        // feedback is on file, but there is nothing yet to preview.
        holds = !previewed && !evidence.candidateContentDigest && !approved && atBase;
        break;
    case State::candidate:
        holds = evidence.candidateContentDigest && !previewed && !approved && atBase;
        break;
    case State::previewed:
        holds = previewed && !approved && atBase;
        break;
    case State::approved:
    case State::rolledBack:
        // "approved" and "rolled_back" look alike here because a failed apply changes neither
        // version nor content and keeps the evidence. With base 1.0.0 and candidate 1.1.0, the
        // record is still at 1.0.0 in both.
        holds = previewed && approved && atBase;
        break;
    case State::applied:
        // After a successful apply the record has moved to the candidate: base 1.0.0, candidate
        // 1.1.0, record 1.1.0. An empty optional compares unequal to a string, so a missing
        // candidate fails as well.
        holds = previewed && approved && evidence.candidateVersion == record.version &&
                evidence.candidateContentDigest == record.contentDigest;
        break;
    }
    if (!holds) capabilityLifecycleDurability();
}

// Runs on each record and snapshot read from the file and on each new version before mutate stores
// it, so an action cannot save a record that the next load would refuse for these rules. A new
// rule here therefore applies to existing files too.
void CapabilityLifecycleRuntime::validateRecord(const CapabilityLifecycleRecord& record) {
    if (!capabilityLifecycleOneOf(capabilityLifecycleFamilies, record.family) || !isLowercaseIdentifier(record.id) ||
        !isVersion(record.version) || !isSha256Hex(record.contentDigest) || !validTrust(record.trustTuple) ||
        !isLowercaseIdentifier(record.uopRootCorrelationID) || !isSha256Hex(record.uopRootDigest) ||
        !record.typedImprovementState() || record.revision < 1 || !record.explicitFirstInstall ||
        record.legacySidecarFallback || record.networkCalled || record.credentialAccessed ||
        record.nativeHostSlotWritten || record.providerAdapterCreated || record.upstreamMutated ||
        record.rollbackReceipt.has_value() != record.previousContentDigest.has_value() ||
        record.recordDigest != recordDigest(record)) {
        capabilityLifecycleDurability();
    }
    validateReceipt(record.activationReceipt);
    validateReceipt(record.rollbackReceipt);
    validateImprovementEvidence(record);
}

// The store rules, in their order: unique record ids, receipt ids and idempotency keys; every
// live record, then every snapshot; every receipt.
void CapabilityLifecycleRuntime::validateLoadedStore(const CapabilityLifecycleStore& store) {
    // The sets hold views into the store being checked, which must not change while this runs.
    // Uniqueness comes first because index and the lookups of mutate take it for granted.
    std::unordered_set<std::string_view> ids;
    for (const auto& record : store.records) {
        if (!ids.insert(record.id).second) capabilityLifecycleDurability();
    }
    std::unordered_set<std::string_view> receiptIDs;
    for (const auto& receipt : store.receipts) {
        if (!receiptIDs.insert(receipt.receiptID).second) capabilityLifecycleDurability();
    }
    std::unordered_set<std::string_view> keys;
    for (const auto& receipt : store.receipts) {
        if (!keys.insert(receipt.idempotencyKey).second) capabilityLifecycleDurability();
    }
    for (const auto& record : store.records)
        validateRecord(record);
    for (const auto& [key, snapshot] : store.rollbackSnapshots)
        validateRecord(snapshot);
    for (const auto& receipt : store.receipts)
        validateReceipt(receipt);
}

// Returns the shared kept store, not a copy, so the reference is good only while the caller holds
// the process lock. The file is opened and checked on each call, even when the kept store can be
// used again; what is saved then is the reading, decoding and validating.
const CapabilityLifecycleRuntime::Loaded& CapabilityLifecycleRuntime::validatedStore(int folder) const {
    Loaded& kept = keptStore();
    std::optional<FileIdentity> found;
    try {
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf(std::string(storeFileName), folder,
                                                                       CapabilityLifecycleFailure::durabilityFailure);
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), CapabilityLifecycleFailure::durabilityFailure);
        // Taken from the open descriptor, so the mark belongs to the very file that was just
        // checked, even if the name is given to another file meanwhile.
        found = FileIdentity::ofDescriptor(file.get());
        if (!found) capabilityLifecycleDurability();
    } catch (const Error<SecureDirectoryError>&) {
        // missingLeaf: nothing stored yet
        noteDroppedError("capability store read");
    }
    // The kept store may have been read under a larger bound.
    if (found && static_cast<std::uintmax_t>(found->size) > storeBound_) capabilityLifecycleDurability();
    // With no file, found is empty and this shortcut does not apply. The code below then puts an
    // empty store in the slot, so records of a deleted file do not live on in memory.
    if (found && kept.mark && *kept.mark == *found) return kept;
    // Dropped before reading, so that a failed read leaves an empty slot and not an old store
    // under an old mark.
    kept.forget();
    kept.store = readStore(folder, storeBound_);
    try {
        validateLoadedStore(kept.store);
    } catch (...) {
        kept.forget();
        throw;
    }
    // The mark is set last, once the store is validated and indexed. It was taken before the
    // content was read: if the file is replaced between the two, the mark belongs to the older
    // file, does not match on the next call, and the store is read again.
    kept.index();
    kept.mark = found;
    return kept;
}

// ---- Files ----

void CapabilityLifecycleRuntime::save(int folder, const CapabilityLifecycleStore& store,
                                      std::uint64_t storedBytes) const {
    // What an action adds is small beside a large store: room for an eighth more, and some.
    const std::uint64_t expected = storedBytes + storedBytes / 8 + 64 * 1024;
    const std::string bytes =
        store.canonicalText(static_cast<std::size_t>(std::min<std::uint64_t>(expected, storeBound_)));
    // A store its own reader would refuse is never written.
    if (bytes.size() > storeBound_) capabilityLifecycleDurability();
    const std::string temporary(temporaryFileName);
    // Under the file lock a temporary can only be one a killed writer left.
    if (sys::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) capabilityLifecycleDurability();
    try {
        AtomicFileWriter writer(folder, temporary, std::string(storeFileName));
        writer.write(asBytes(bytes));
        writer.commit();
    } catch (const Error<AtomicFileWriterError>&) {
        capabilityLifecycleDurability();
    }
}

// ---- Lookup and the mutation frame ----

std::optional<CapabilityLifecycleRecord> CapabilityLifecycleRuntime::record(std::string_view id) const {
    // Takes no file lock and does not create the data root: a missing folder simply means that the
    // record does not exist.
    const std::lock_guard guard(capabilityLifecycleProcessLock());
    const UniqueFd folder = capabilityLifecycleOpenExistingFolder(dataRoot_);
    if (!folder) return std::nullopt;
    const CapabilityLifecycleRecord* found = validatedStore(folder.get()).find(id);
    if (found == nullptr) return std::nullopt;
    // Returned as a copy, because the kept store may change as soon as the process lock is
    // released.
    return *found;
}

// An action on an unknown id is an invalid transition, not an invalid request: the id may be well
// formed, and only the store can tell that nothing is there.
const CapabilityLifecycleRecord& CapabilityLifecycleRuntime::requiredRecord(std::string_view id, const Loaded& store) {
    const CapabilityLifecycleRecord* found = store.find(id);
    if (found == nullptr) fail(CapabilityLifecycleFailure::invalidTransition);
    return *found;
}

// The frame each action runs in. The transform gets the validated store, must leave it alone, and
// returns the complete, sealed next version of one record or throws. Nothing is changed before the
// transform and the checks after it have passed, so a refused action leaves both the file and the
// kept store as they were.
NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::mutate(const std::string& action,
                                                                     const std::string& idempotencyKey,
                                                                     const Transform& transform) const {
    if (!isLowercaseIdentifier(idempotencyKey)) fail(CapabilityLifecycleFailure::invalidRequest);
    const std::lock_guard guard(capabilityLifecycleProcessLock());

    const UniqueFd folder =
        SecureDirectory::openRoot(dataRoot_, true, 0700, CapabilityLifecycleFailure::durabilityFailure);
    // Held from here to the return, so that loading, checking and writing form one step for other
    // processes that take this lock. The process lock is taken first, and both are released in
    // reverse order when the function ends.
    const FileLock fileLock = LockFile::acquire(folder.get(), std::string(lockFileName), FileLock::Mode::exclusive,
                                                LockFile::Wait::within(lockWait, std::chrono::milliseconds(2)),
                                                CapabilityLifecycleFailure::durabilityFailure);

    const Loaded& loaded = validatedStore(folder.get());
    // A repeated key is refused, not answered with the earlier response. Keys are shared by all
    // actions and capabilities, and receipts are only ever added, so a key once stored stays used.
    if (loaded.idempotencyKeys.contains(idempotencyKey)) fail(CapabilityLifecycleFailure::invalidTransition);

    CapabilityLifecycleRecord next = transform(loaded).first;
    // Points into the kept store. Its digest is copied now, because the old record is moved away
    // further down and must not be read through this pointer afterwards.
    const CapabilityLifecycleRecord* old = loaded.find(next.id);
    std::optional<std::string> before;
    if (old != nullptr) before = old->recordDigest;
    // The action's receipt names the digest of the finished record and so cannot be part of that
    // record. It lives in the store's receipt list; receipts kept inside a record are made by
    // innerReceipt over digests known before sealing.
    CapabilityLifecycleReceipt receipt =
        CapabilityLifecycleReceipt::make(receiptID(action, idempotencyKey, before, next.recordDigest), action,
                                         idempotencyKey, before, next.recordDigest);
    // The store rules for what this action adds; what was loaded keeps its verdict. The record
    // ids stay unique by construction: the new version replaces the old.
    if (loaded.receiptIDs.contains(receipt.receiptID)) capabilityLifecycleDurability();
    validateRecord(next);
    validateReceipt(receipt);

    // The action goes into the kept store in place; when the save fails, the kept store is
    // dropped and the next call reads the file again.
    Loaded& kept = keptStore();
    // Read before the mark is cleared in the next step. With no file yet it is 0, and save starts
    // from its fixed extra room alone.
    const std::uint64_t storedBytes = kept.mark ? kept.mark->size : 0;
    kept.mark.reset(); // until the new file is in place and marked
    CapabilityLifecycleStore& store = kept.store;
    try {
        store.receipts.push_back(receipt);
        kept.receiptIDs.insert(receipt.receiptID);
        kept.idempotencyKeys.insert(receipt.idempotencyKey);
        if (old != nullptr) {
            const std::size_t at = kept.recordAt.at(next.id);
            // The previous version is kept under the id of the receipt that replaced it. Moving
            // leaves an emptied element in the list, which the next step erases.
            store.rollbackSnapshots.insert_or_assign(receipt.receiptID, std::move(store.records[at]));
            store.records.erase(store.records.begin() + static_cast<std::ptrdiff_t>(at));
            // Records behind the gap move up by one. With A, B, C at 0, 1, 2, a change to A puts B
            // at 0 and C at 1, and the new A goes to the end at 2, which keeps the list in order
            // of last change.
            for (std::size_t i = at; i < store.records.size(); ++i)
                kept.recordAt[store.records[i].id] = i;
        }
        kept.recordAt.insert_or_assign(next.id, store.records.size());
        store.records.push_back(next);
        save(folder.get(), store, storedBytes);
    } catch (...) {
        // A throw can come at any step, an allocation included, and leave list and lookups out of
        // step. Dropping everything is simpler than undoing it, and the file remains the source
        // for the next call.
        kept.forget();
        throw;
    }
    // Taken while the file lock is still held, so another process that honours the lock cannot
    // have replaced the file in between.
    kept.mark = FileIdentity::ofName(folder.get(), std::string(storeFileName).c_str());

    // The state alone would not do, because "rolled_back" stays on the record through later
    // actions. After a failed update, a pause still sees it but must report "applied_local_only";
    // only the two actions that run a postflight may report a rollback.
    const bool rolledBack = (action == "same_trust_update" || action == "apply_improvement") &&
                            next.typedImprovementState() == NativeCapabilityImprovementState::rolledBack;
    NativeCapabilityLifecycleResponse response;
    response.schema = std::string(schema);
    response.action = action;
    response.status = rolledBack ? "rolled_back_after_failed_postflight" : "applied_local_only";
    // Must come before the record is moved into the response, which empties the source text.
    response.uopDigest = next.uopRootDigest;
    response.record = std::move(next);
    // This is the receipt of the action itself, also for actions that keep a receipt of their own
    // inside the record, such as activate.
    response.receipt = std::move(receipt);
    response.uopHandle = std::string(uopHandle);
    return response;
}

// ---- Install ----

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::installChecked(
    const std::string& family, const std::string& id, const std::string& version, const std::string& contentDigest,
    const NativeCapabilityTrustTuple& trustTuple, const std::string& uopRootCorrelationID,
    const std::string& uopRootDigest, const std::string& idempotencyKey) const {
    // Captures by reference, which holds because mutate calls the function before it returns. The
    // other actions depend on the same thing.
    return mutate("install", idempotencyKey, [&](const Loaded& store) {
        // Retire and uninstall keep the record in the store, so an id once installed cannot be
        // installed a second time, whatever its package state.
        if (store.find(id) != nullptr) fail(CapabilityLifecycleFailure::invalidTransition);
        CapabilityLifecycleRecord record;
        record.id = id;
        record.family = family;
        record.version = version;
        record.contentDigest = contentDigest;
        record.trustTuple = trustTuple;
        record.definitionState = "validated";
        record.packageState = "installed";
        record.availabilityState = "inactive";
        record.taskState = "idle";
        record.healthState = "unobserved";
        record.improvementState = std::string(text(NativeCapabilityImprovementState::none));
        record.explicitFirstInstall = true;
        record.uopRootCorrelationID = uopRootCorrelationID;
        record.uopRootDigest = uopRootDigest;
        record.revision = 1;
        // Last, because the digest covers the fields set above it. A field changed afterwards
        // would make validateRecord refuse the record.
        record.recordDigest = recordDigest(record);
        return std::pair{std::move(record), std::optional<CapabilityLifecycleReceipt>()};
    });
}

NativeCapabilityLifecycleResponse
CapabilityLifecycleRuntime::install(const std::string& family, const std::string& id, const std::string& version,
                                    const std::string& contentDigest, const NativeCapabilityTrustTuple& trustTuple,
                                    const std::string& uopRootCorrelationID, const std::string& uopRootDigest,
                                    const std::string& idempotencyKey, bool explicitUserConfirmed) const {
    // Confirmation is asked for before the arguments are looked at, so an unconfirmed call gets
    // confirmationRequired even when its arguments are wrong as well.
    if (!explicitUserConfirmed) fail(CapabilityLifecycleFailure::confirmationRequired);
    if (!capabilityLifecycleOneOf(capabilityLifecycleFamilies, family) || !isLowercaseIdentifier(id) ||
        !isVersion(version) || !isSha256Hex(contentDigest) || !validTrust(trustTuple) ||
        !isLowercaseIdentifier(uopRootCorrelationID) || !isSha256Hex(uopRootDigest)) {
        fail(CapabilityLifecycleFailure::invalidRequest);
    }
    return installChecked(family, id, version, contentDigest, trustTuple, uopRootCorrelationID, uopRootDigest,
                          idempotencyKey);
}

NativeCapabilityLifecycleResponse
CapabilityLifecycleRuntime::install(const NativeAgentInstallAuthorization& authorization,
                                    const NativeCapabilityTrustTuple& trustTuple,
                                    const std::string& uopRootCorrelationID, const std::string& uopRootDigest,
                                    const std::string& idempotencyKey, bool explicitUserConfirmed, WallTime now) const {
    const auto& a = authorization;
    // An authorization that expires exactly at now is already expired. The trust tuple must equal
    // the authorized one in all four fields, so it cannot be widened between authorization and
    // install.
    if (!a.installAuthorized || !(a.expiresAt > now) || a.trustTuple != trustTuple)
        fail(CapabilityLifecycleFailure::invalidRequest);
    // The list holds pointers, so the seven digests are checked without copying them. Only their
    // form is tested here, not what they were taken over.
    for (const std::string* digest : {&a.draftDigest, &a.definitionDigest, &a.manifestDigest, &a.registryDigest,
                                      &a.permissionManifestDigest, &a.validationDigest, &a.previewDigest}) {
        if (!isSha256Hex(*digest)) fail(CapabilityLifecycleFailure::invalidRequest);
    }
    if (a.providerAdapterCreated || a.processStarted || a.networkCalled || a.credentialAccessed ||
        a.nativeHostSlotWritten || a.upstreamMutated) {
        fail(CapabilityLifecycleFailure::invalidRequest);
    }
    // Here the authorization is judged before the confirmation: a call that lacks both gets
    // invalidRequest. The order decides which error the caller sees.
    if (!explicitUserConfirmed) fail(CapabilityLifecycleFailure::confirmationRequired);
    if (!isLowercaseIdentifier(a.capabilityID) || !isVersion(a.packageVersion) || !isSha256Hex(a.contentDigest) ||
        !validTrust(trustTuple) || !isLowercaseIdentifier(uopRootCorrelationID) || !isSha256Hex(uopRootDigest)) {
        fail(CapabilityLifecycleFailure::invalidRequest);
    }
    return installChecked("agent", a.capabilityID, a.packageVersion, a.contentDigest, trustTuple, uopRootCorrelationID,
                          uopRootDigest, idempotencyKey);
}

// ---- Shared parts of the actions ----

const CapabilityLifecycleRecord& CapabilityLifecycleRuntime::changeableRecord(std::string_view id,
                                                                              const Loaded& store) {
    // The actions on an existing record start here, so the check of the revision comes before
    // successor adds one to it. Without it, the addition would overflow a signed integer, which is
    // undefined behaviour.
    const CapabilityLifecycleRecord& stored = requiredRecord(id, store);
    // The next revision would not fit: nothing may wrap or go back.
    if (stored.revision == std::numeric_limits<std::int64_t>::max())
        fail(CapabilityLifecycleFailure::invalidTransition);
    return stored;
}

// Starts from a copy, so whatever an action does not set is carried over, including readiness
// checks, receipts and improvement evidence. An action that must end one of these has to reset it
// itself, as terminalAction does with the activation receipt.
CapabilityLifecycleRecord CapabilityLifecycleRuntime::successor(const CapabilityLifecycleRecord& stored) {
    CapabilityLifecycleRecord next = stored;
    next.taskState = "idle";
    next.healthState = "unobserved";
    next.explicitFirstInstall = true;
    next.legacySidecarFallback = false;
    next.networkCalled = false;
    next.credentialAccessed = false;
    next.nativeHostSlotWritten = false;
    next.providerAdapterCreated = false;
    next.upstreamMutated = false;
    next.revision = stored.revision + 1;
    // The copied digest belongs to the old version. Clearing it means that a record not passed
    // through sealed fails validateRecord instead of carrying a stale digest.
    next.recordDigest.clear();
    return next;
}

// The last step of a transform: a change made after sealing no longer matches the digest.
CapabilityLifecycleRecord CapabilityLifecycleRuntime::sealed(CapabilityLifecycleRecord record) {
    record.recordDigest = recordDigest(record);
    return record;
}

// Makes a receipt that is kept inside the record. It uses the same idempotency key as the action
// around it, which does not break the uniqueness rule, because only the store's own receipt list
// is checked for repeated keys.
CapabilityLifecycleReceipt CapabilityLifecycleRuntime::innerReceipt(std::string action,
                                                                    const std::string& idempotencyKey,
                                                                    const std::string& beforeDigest,
                                                                    const std::string& afterDigest) {
    // Computed before the action text is moved into the receipt; doing both in one call would
    // leave the order of the two to the compiler.
    std::string id = receiptID(action, idempotencyKey, beforeDigest, afterDigest);
    return CapabilityLifecycleReceipt::make(std::move(id), std::move(action), idempotencyKey, beforeDigest,
                                            afterDigest);
}

namespace {

using Body = std::pair<CapabilityLifecycleRecord, std::optional<CapabilityLifecycleReceipt>>;

// True for an empty list, so callers must rule that out themselves: readinessCheck refuses empty
// input, and activate tests for it separately.
bool allPassed(const std::vector<NativeCapabilityReadinessCheck>& checks) {
    return std::all_of(checks.begin(), checks.end(), [](const auto& check) { return check.passed; });
}

} // namespace

// ---- Readiness and availability ----

std::string CapabilityLifecycleRuntime::readinessDigest(const std::vector<NativeCapabilityReadinessCheck>& checks) {
    JSON array = JSON::array();
    for (const auto& check : checks)
        array.push_back(check.toJSON());
    return canonicalSHA256(array);
}

NativeCapabilityLifecycleResponse
CapabilityLifecycleRuntime::readinessCheck(const std::string& id,
                                           const std::vector<NativeCapabilityReadinessCheck>& checks,
                                           const std::string& idempotencyKey) const {
    if (checks.empty()) fail(CapabilityLifecycleFailure::invalidRequest);
    for (const auto& check : checks) {
        if (!isLowercaseIdentifier(check.checkID) || !isSha256Hex(check.evidenceDigest))
            fail(CapabilityLifecycleFailure::invalidRequest);
    }
    return mutate("readiness_check", idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        // Checks can be run again while the capability is inactive or blocked, so a failed round
        // can be repeated. Once it is ready, active or paused, this action is refused.
        if (stored.packageState != "installed" ||
            (stored.availabilityState != "inactive" && stored.availabilityState != "blocked")) {
            fail(CapabilityLifecycleFailure::invalidTransition);
        }
        CapabilityLifecycleRecord next = successor(stored);
        // One failed check is enough for "blocked". Failed checks are stored too, so the record
        // shows what stood in the way.
        next.availabilityState = allPassed(checks) ? "ready" : "blocked";
        next.readinessChecks = checks;
        next.activationReceipt.reset();
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::activate(const std::string& id, bool authorityPresent,
                                                                       const std::string& idempotencyKey) const {
    if (!authorityPresent) fail(CapabilityLifecycleFailure::authorityMissing);
    return mutate("activate", idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        // The stored checks are tested again and not just the word "ready", because validateRecord
        // does not compare availability with the checks, and the receipt below vouches for them.
        if (stored.packageState != "installed" || stored.availabilityState != "ready" ||
            stored.readinessChecks.empty() || !allPassed(stored.readinessChecks)) {
            fail(CapabilityLifecycleFailure::invalidTransition);
        }
        // Binds the activation to the exact checks it rests on: the before digest is the record's,
        // the after digest that of the stored checks.
        CapabilityLifecycleReceipt activation = innerReceipt(
            "activation_readiness", idempotencyKey, stored.recordDigest, readinessDigest(stored.readinessChecks));
        CapabilityLifecycleRecord next = successor(stored);
        next.availabilityState = "active";
        next.activationReceipt = activation;
        return Body{sealed(std::move(next)), std::move(activation)};
    });
}

NativeCapabilityLifecycleResponse
CapabilityLifecycleRuntime::availabilityAction(const std::string& id, const std::string& action, std::string_view from,
                                               std::string_view to, const std::string& idempotencyKey) const {
    // Pause and resume differ only in the words passed in. The record must stand exactly at the
    // starting state, so pausing twice fails the second time. The activation receipt is carried
    // over, and a resume does not make a new one.
    return mutate(action, idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        if (stored.packageState != "installed" || stored.availabilityState != from)
            fail(CapabilityLifecycleFailure::invalidTransition);
        CapabilityLifecycleRecord next = successor(stored);
        next.availabilityState = std::string(to);
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::pause(const std::string& id,
                                                                    const std::string& idempotencyKey) const {
    return availabilityAction(id, "pause", "active", "paused", idempotencyKey);
}

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::resume(const std::string& id, bool authorityPresent,
                                                                     const std::string& idempotencyKey) const {
    // Authority is asked for again on resume; an earlier activation does not stand in for it.
    // Pausing needs none.
    if (!authorityPresent) fail(CapabilityLifecycleFailure::authorityMissing);
    return availabilityAction(id, "resume", "paused", "active", idempotencyKey);
}

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::terminalAction(const std::string& id,
                                                                             const std::string& action,
                                                                             std::string_view package,
                                                                             const std::string& idempotencyKey) const {
    return mutate(action, idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        // Records built here are set to "idle", so "running" can only come from a loaded file. The
        // test must look at the stored record, since successor resets the field.
        if (stored.taskState == "running") fail(CapabilityLifecycleFailure::invalidTransition);
        // Uninstall without a retire first only while nothing is available.
        if (package == "uninstalled" && stored.packageState != "retired" && stored.availabilityState != "inactive") {
            fail(CapabilityLifecycleFailure::invalidTransition);
        }
        CapabilityLifecycleRecord next = successor(stored);
        next.packageState = std::string(package);
        next.availabilityState = "inactive";
        // The activation ends with the package. Without this, successor would carry the receipt
        // into a record that is no longer active.
        next.activationReceipt.reset();
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::retire(const std::string& id, bool explicitUserConfirmed,
                                                                     const std::string& idempotencyKey) const {
    if (!explicitUserConfirmed) fail(CapabilityLifecycleFailure::confirmationRequired);
    return terminalAction(id, "retire", "retired", idempotencyKey);
}

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::uninstall(const std::string& id,
                                                                        bool explicitUserConfirmed,
                                                                        const std::string& idempotencyKey) const {
    if (!explicitUserConfirmed) fail(CapabilityLifecycleFailure::confirmationRequired);
    return terminalAction(id, "uninstall", "uninstalled", idempotencyKey);
}

// ---- Same-trust update ----

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::autoUpdateSameTrust(
    const std::string& id, const std::string& version, const std::string& contentDigest,
    const NativeCapabilityTrustTuple& trustTuple, bool postflightPassed, const std::string& idempotencyKey) const {
    if (!isVersion(version) || !isSha256Hex(contentDigest) || !validTrust(trustTuple))
        fail(CapabilityLifecycleFailure::invalidRequest);
    return mutate("same_trust_update", idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        // The same error answers two cases: another trust tuple, and a content digest equal to the
        // stored one, which would be no update at all.
        if (!stored.explicitFirstInstall || stored.trustTuple != trustTuple || stored.contentDigest == contentDigest) {
            fail(CapabilityLifecycleFailure::trustDriftRequiresConfirmation);
        }
        // The after digest is the old content digest, the content to go back to, and not that of
        // the new version.
        CapabilityLifecycleReceipt rollback =
            innerReceipt("rollback_snapshot", idempotencyKey, stored.recordDigest, stored.contentDigest);
        CapabilityLifecycleRecord next = successor(stored);
        // A failed postflight is recorded too, not refused: 1.0.0 at revision 4 stays 1.0.0 but
        // becomes revision 5 with state "rolled_back". The idempotency key is used up in both
        // cases.
        if (postflightPassed) {
            next.version = version;
            next.contentDigest = contentDigest;
            next.trustTuple = trustTuple;
        }
        next.improvementState = std::string(text(postflightPassed ? NativeCapabilityImprovementState::applied
                                                                  : NativeCapabilityImprovementState::rolledBack));
        // Set together with the rollback receipt, because validateRecord wants both or neither.
        // After a failed postflight it equals the current content digest.
        next.previousContentDigest = stored.contentDigest;
        next.rollbackReceipt = rollback;
        // The evidence describes an improvement of the old content. It must go, since "applied"
        // with evidence would require its candidate to be the installed version. This also ends an
        // improvement that was still under way.
        next.improvementEvidence.reset();
        return Body{sealed(std::move(next)), std::move(rollback)};
    });
}

// ---- Improvement ----

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::observeImprovement(
    const std::string& id, const std::vector<std::string>& feedbackHandles, const std::string& feedbackDigest,
    const std::optional<std::string>& candidateVersion, const std::optional<std::string>& candidateContentDigest,
    const std::string& idempotencyKey) const {
    // Candidate version and digest are given together or not at all. Their form is checked in a
    // second step, which may then read both once one is known to be there.
    if (!validHandles(feedbackHandles) || !isSha256Hex(feedbackDigest) ||
        candidateVersion.has_value() != candidateContentDigest.has_value()) {
        fail(CapabilityLifecycleFailure::invalidRequest);
    }
    if (candidateVersion && (!isVersion(*candidateVersion) || !isSha256Hex(*candidateContentDigest))) {
        fail(CapabilityLifecycleFailure::invalidRequest);
    }
    using State = NativeCapabilityImprovementState;
    return mutate("observe_improvement", idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        const auto state = stored.typedImprovementState();
        if (stored.packageState != "installed" ||
            (state != State::none && state != State::applied && state != State::rolledBack) ||
            (candidateContentDigest && *candidateContentDigest == stored.contentDigest)) {
            fail(CapabilityLifecycleFailure::invalidTransition);
        }
        NativeCapabilityImprovementEvidence evidence;
        evidence.feedbackHandles = feedbackHandles;
        evidence.feedbackDigest = feedbackDigest;
        // Fixes the base at the version installed now. Later steps compare with it, so an approval
        // cannot be applied on top of other content.
        evidence.baseVersion = stored.version;
        evidence.baseContentDigest = stored.contentDigest;
        evidence.candidateVersion = candidateVersion;
        evidence.candidateContentDigest = candidateContentDigest;
        CapabilityLifecycleRecord next = successor(stored);
        next.improvementEvidence = std::move(evidence);
        // Without a candidate the state stays "none" although evidence is stored. A later call
        // with a candidate is then still allowed and replaces that evidence.
        next.improvementState = std::string(text(candidateVersion ? State::candidate : State::none));
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::previewImprovement(
    const std::string& id, const std::string& diffHandle, const std::string& diffDigest,
    const std::vector<std::string>& evidenceHandles, const std::string& idempotencyKey) const {
    if (!isLowercaseIdentifier(diffHandle) || !isSha256Hex(diffDigest) || !validHandles(evidenceHandles)) {
        fail(CapabilityLifecycleFailure::invalidRequest);
    }
    using State = NativeCapabilityImprovementState;
    return mutate("preview_improvement", idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        const auto& evidence = stored.improvementEvidence;
        // The record must be at "candidate", so a preview cannot be replaced by a second one. The
        // candidate fields are tested before the envelope below reads them.
        if (stored.packageState != "installed" || stored.typedImprovementState() != State::candidate || !evidence ||
            !evidence->candidateVersion || !evidence->candidateContentDigest ||
            evidence->baseVersion != stored.version || evidence->baseContentDigest != stored.contentDigest) {
            fail(CapabilityLifecycleFailure::invalidTransition);
        }
        // The same fields as in validateImprovementEvidence, taken from the stored evidence and
        // the new arguments. mutate rebuilds the digest from the new record, so a field that
        // differs here makes the action fail.
        const ImprovementPreviewEnvelope envelope{stored.id,
                                                  evidence->baseVersion,
                                                  evidence->baseContentDigest,
                                                  *evidence->candidateVersion,
                                                  *evidence->candidateContentDigest,
                                                  stored.trustTuple,
                                                  evidence->feedbackDigest,
                                                  diffHandle,
                                                  diffDigest,
                                                  evidenceHandles};
        CapabilityLifecycleRecord next = successor(stored);
        // The evidence is there because next is a copy of the stored record, whose evidence was
        // tested above. The reference changes the copy, not the kept store.
        auto& previewed = *next.improvementEvidence;
        previewed.diffHandle = diffHandle;
        previewed.diffDigest = diffDigest;
        previewed.evidenceHandles = evidenceHandles;
        previewed.previewDigest = previewDigest(envelope);
        previewed.approvalReceipt.reset();
        next.improvementState = std::string(text(State::previewed));
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse
CapabilityLifecycleRuntime::approveImprovement(const std::string& id, const std::string& previewDigest,
                                               bool explicitUserConfirmed, const std::string& idempotencyKey) const {
    if (!explicitUserConfirmed) fail(CapabilityLifecycleFailure::confirmationRequired);
    if (!isSha256Hex(previewDigest)) fail(CapabilityLifecycleFailure::invalidRequest);
    using State = NativeCapabilityImprovementState;
    return mutate("approve_improvement", idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        const auto& evidence = stored.improvementEvidence;
        // Whatever stands between the person's approval and the stored preview, the approval
        // names a digest that is not the one to approve.
        if (stored.packageState != "installed" || stored.typedImprovementState() != State::previewed || !evidence ||
            evidence->previewDigest != previewDigest) {
            fail(CapabilityLifecycleFailure::digestMismatch);
        }
        // The after digest is the approved preview digest, which is how validation and
        // applyApprovedImprovement later tell what the approval covers.
        CapabilityLifecycleReceipt approval =
            innerReceipt("improvement_approval", idempotencyKey, stored.recordDigest, previewDigest);
        CapabilityLifecycleRecord next = successor(stored);
        next.improvementEvidence->previewDigest = previewDigest;
        next.improvementEvidence->approvalReceipt = approval;
        next.improvementState = std::string(text(State::approved));
        return Body{sealed(std::move(next)), std::move(approval)};
    });
}

NativeCapabilityLifecycleResponse CapabilityLifecycleRuntime::applyApprovedImprovement(
    const std::string& id, const std::string& version, const std::string& contentDigest,
    const NativeCapabilityTrustTuple& trustTuple, const std::string& approvedPreviewDigest, bool postflightPassed,
    const std::string& idempotencyKey) const {
    if (!isVersion(version) || !isSha256Hex(contentDigest) || !validTrust(trustTuple) ||
        !isSha256Hex(approvedPreviewDigest)) {
        fail(CapabilityLifecycleFailure::invalidRequest);
    }
    using State = NativeCapabilityImprovementState;
    return mutate("apply_improvement", idempotencyKey, [&](const Loaded& store) {
        const CapabilityLifecycleRecord& stored = changeableRecord(id, store);
        const auto& evidence = stored.improvementEvidence;
        // Checked in stages, so that the error tells the reason: first the state of the flow, then
        // the trust, then the approved digest, and last whether version and content are those of
        // the approved candidate.
        if (stored.packageState != "installed" || !stored.explicitFirstInstall ||
            stored.typedImprovementState() != State::approved || !evidence) {
            fail(CapabilityLifecycleFailure::invalidTransition);
        }
        if (stored.trustTuple != trustTuple) fail(CapabilityLifecycleFailure::trustDriftRequiresConfirmation);
        if (evidence->previewDigest != approvedPreviewDigest || !evidence->approvalReceipt ||
            evidence->approvalReceipt->afterDigest != approvedPreviewDigest) {
            fail(CapabilityLifecycleFailure::digestMismatch);
        }
        // The caller names version and content again, and both must be the approved candidate. The
        // record must also still be at the base the preview was made for.
        if (evidence->approvalReceipt->action != "improvement_approval" || evidence->candidateVersion != version ||
            evidence->candidateContentDigest != contentDigest || stored.version != evidence->baseVersion ||
            stored.contentDigest != evidence->baseContentDigest || stored.contentDigest == contentDigest) {
            fail(CapabilityLifecycleFailure::invalidTransition);
        }
        CapabilityLifecycleReceipt rollback =
            innerReceipt("improvement_rollback_snapshot", idempotencyKey, stored.recordDigest, stored.contentDigest);
        CapabilityLifecycleRecord next = successor(stored);
        // On failure only the version, content and trust stay as they were; state, rollback fields
        // and revision are still written. With base 1.0.0 and candidate 1.1.0, success stores
        // 1.1.0 as "applied", failure 1.0.0 as "rolled_back".
        if (postflightPassed) {
            next.version = version;
            next.contentDigest = contentDigest;
            next.trustTuple = trustTuple;
        }
        next.improvementState = std::string(text(postflightPassed ? State::applied : State::rolledBack));
        next.previousContentDigest = stored.contentDigest;
        next.rollbackReceipt = rollback;
        // Unlike autoUpdateSameTrust, the evidence with its approval is kept, and
        // validateImprovementEvidence checks it against the outcome. observeImprovement replaces
        // it when the next round starts.
        return Body{sealed(std::move(next)), std::move(rollback)};
    });
}

} // namespace tavrix
