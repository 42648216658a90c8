#include "runtime/provenance/NativeUnifiedObservableProvenanceRuntime.hpp"

#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>

namespace tavrix {

using UnifiedObservableProvenanceFailure = NativeUnifiedObservableProvenanceError;
using UnifiedObservableProvenanceRuntime = NativeUnifiedObservableProvenanceRuntime;
namespace values = NativeUOPValues;

struct UnifiedObservableProvenanceRuntime::Held {
    UniqueFd root;
    FileLock lock;
};

namespace {

using JSON = nlohmann::json;

// Deep enough for every document of the ledger, with room for unknown members.
constexpr std::size_t maximumDocumentDepth = 64;

const std::string& bundleName() {
    static const std::string name(UnifiedObservableProvenanceRuntime::bundleFileName);
    return name;
}

const std::string& receiptName() {
    static const std::string name(UnifiedObservableProvenanceRuntime::receiptFileName);
    return name;
}

// The regular file `name`, open, of one link and ours; nothing when it does not exist. A link,
// anything but a regular file, a second hard link or another owner is unsafeFilesystem.
std::optional<UniqueFd> openDocument(int root, const std::string& name) {
    UniqueFd file;
    try {
        file =
            SecureDirectory::openExistingRegularLeaf(name, root, UnifiedObservableProvenanceFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt;
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), UnifiedObservableProvenanceFailure::unsafeFilesystem);
    return file;
}

std::string readOpenDocument(int file) {
    const Bytes bytes = SecureDirectory::readBounded(file, UnifiedObservableProvenanceRuntime::maximumFileBytes,
                                                     UnifiedObservableProvenanceFailure::ledgerTooLarge,
                                                     UnifiedObservableProvenanceFailure::durabilityFailure);
    return std::string(bytes.begin(), bytes.end());
}

// The whole document `name`, bounded (ledgerTooLarge above the bound); nothing when it does not
// exist. A read error is durabilityFailure.
std::optional<std::string> readDocument(int root, const std::string& name) {
    const auto file = openDocument(root, name);
    if (!file) return std::nullopt;
    return readOpenDocument(file->get());
}

FileIdentity identityOf(int file) {
    struct stat st {};
    if (sys::fstat(file, &st) != 0) fail(UnifiedObservableProvenanceFailure::durabilityFailure);
    return FileIdentity::of(st);
}

// One JSON value and nothing after it, UTF-8 and nesting checked; the reader's own error otherwise.
JSON parseDocument(std::string_view text) {
    StrictJSONReader reader(text, maximumDocumentDepth);
    JSON value = reader.value();
    reader.finish();
    return value;
}

// True when anything, a link included, stands at `name`.
bool leafExists(int root, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    fail(UnifiedObservableProvenanceFailure::durabilityFailure);
}

[[noreturn]] void missingFile() { throw std::system_error(ENOENT, std::generic_category(), "missing ledger file"); }

// The temporaries of the bundle's and the ledger's files.
constexpr TemporaryPrefix unifiedObservableProvenanceTemporaries{".native-uop-"};

} // namespace

// What a process remembers of one data root's bundle: the file it last verified (or wrote) and
// the bundle it holds, so an unchanged file is neither parsed nor proved again. An entry is read
// and changed only under that root's lock; the map itself has its own mutex.
struct UnifiedObservableProvenanceRuntime::VerifiedBundle {
    FileIdentity identity;
    NativeUOPBundle bundle;
    // Its records as the bundle's bytes hold them (NativeUOPCanonical::recordsText), once an
    // append needed them: each later append encodes its own record alone.
    std::optional<std::string> recordsText;
};

std::optional<UnifiedObservableProvenanceRuntime::VerifiedBundle>&
UnifiedObservableProvenanceRuntime::rememberedBundle(const std::filesystem::path& dataRoot) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<std::optional<VerifiedBundle>>> remembered;
    const std::lock_guard lock(mutex);
    auto& slot = remembered[dataRoot.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::optional<VerifiedBundle>>();
    return *slot;
}

UnifiedObservableProvenanceRuntime::NativeUnifiedObservableProvenanceRuntime(
    std::optional<std::filesystem::path> dataRoot, const NativeUOPSafeHandleRegistry& registry)
    : dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), registry_(registry) {}

// Shared steps -------------------------------------------------------------------------------------

UnifiedObservableProvenanceRuntime::Held UnifiedObservableProvenanceRuntime::hold() const {
    UniqueFd root =
        SecureDirectory::openRoot(dataRoot_, true, 0700, UnifiedObservableProvenanceFailure::unsafeFilesystem);
    const std::string lockName(lockFileName);
    SecureDirectory::requireAbsentOrRegularLeaf(lockName, root.get(),
                                                UnifiedObservableProvenanceFailure::unsafeFilesystem);
    FileLock lock = LockFile::acquire(root.get(), lockName, FileLock::Mode::exclusive, LockFile::Wait::unbounded(),
                                      [](LockFile::Refusal refusal, int error) {
                                          const bool unsafe =
                                              refusal == LockFile::Refusal::unsafe ||
                                              (refusal == LockFile::Refusal::unopened && error == ELOOP);
                                          fail(unsafe ? UnifiedObservableProvenanceFailure::unsafeFilesystem
                                                      : UnifiedObservableProvenanceFailure::lockFailure);
                                      });
    Held held{std::move(root), std::move(lock)};
    // Temporaries exist only under the lock: any found now were left by a killed writer.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(held.root.get(),
                                                                  unifiedObservableProvenanceTemporaries);
    finishInterruptedTombstone(held.root.get());
    return held;
}

void UnifiedObservableProvenanceRuntime::finishInterruptedTombstone(int root) const {
    if (!leafExists(root, receiptName())) return;
    auto bundle = readBundle(root);
    if (!bundle || bundle->lifecycle.state != values::deleteRequestedState || bundle->records.empty() ||
        !bundle->lifecycle.delete_request) {
        return;
    }
    NativeUOPDeletionReceipt receipt;
    try {
        receipt = readReceipt(root);
        NativeUOPBundleRules::verifyReceipt(receipt);
    } catch (const Error<UnifiedObservableProvenanceFailure>&) {
        return; // not the receipt a tombstone writes: the ledger stays refused
    } catch (const Error<StrictJSONReaderError>&) {
        return;
    } catch (const Error<JSONDecodingError>&) {
        return;
    }
    // A tombstone killed between its receipt and its bundle left exactly this receipt: the one the
    // bundle's delete request and last record give, with the tombstone it names. Anything else
    // stays as it is and keeps the ledger refused.
    const auto& request = *bundle->lifecycle.delete_request;
    NativeUOPTombstone tombstone(receipt.tombstone_handle, receipt.tombstone_created_at, receipt.deleted_record_count,
                                 receipt.last_record_digest, "");
    if (receipt.root_correlation_id != bundle->root_correlation_id ||
        receipt.delete_request_handle != request.request_handle ||
        receipt.delete_requested_at != request.requested_at ||
        receipt.deleted_record_count != static_cast<std::int64_t>(bundle->records.size()) ||
        receipt.last_record_digest != bundle->records.back().record_digest ||
        NativeUOPCanonical::tombstoneDigest(tombstone) != receipt.tombstone_digest) {
        return;
    }
    NativeUOPBundleRules::verifyBundle(*bundle, registry_);
    tombstone.tombstone_digest = receipt.tombstone_digest;
    const NativeUOPBundle changed = tombstoned(*bundle, tombstone);
    if (NativeUOPCanonical::makeReceipt(changed.root_correlation_id, *changed.lifecycle.delete_request, tombstone) !=
        receipt) {
        return;
    }
    verifyLedger(root, changed, &receipt);
    // Rolled forward: the deletion the person asked for is finished as the tombstone would have.
    writeBundle(root, changed);
}

NativeUOPBundle UnifiedObservableProvenanceRuntime::tombstoned(const NativeUOPBundle& bundle,
                                                               const NativeUOPTombstone& tombstone) {
    NativeUOPBundle changed = bundle;
    changed.records.clear();
    changed.lifecycle.state = std::string(values::tombstonedState);
    changed.lifecycle.retention_policy_handle = std::string(values::tombstoneRetention);
    changed.lifecycle.export_authorization.reset();
    changed.lifecycle.tombstone = tombstone;
    return changed;
}

UnifiedObservableProvenanceRuntime::VerifiedBundle* UnifiedObservableProvenanceRuntime::keptVerified(int root) const {
    auto& remembered = rememberedBundle(dataRoot_);
    const auto file = openDocument(root, bundleName());
    if (!file) {
        remembered.reset();
        return nullptr;
    }
    const FileIdentity identity = identityOf(file->get());
    if (remembered && remembered->identity == identity) {
        // The bundle file is the one verified last: only the receipt beside it is looked at again.
        verifyLedger(root, remembered->bundle, nullptr, true);
        return &*remembered;
    }
    remembered.reset();
    NativeUOPBundle bundle = parseDocument(readOpenDocument(file->get())).get<NativeUOPBundle>();
    verifyLedger(root, bundle);
    remembered = VerifiedBundle{identity, std::move(bundle), std::nullopt};
    return &*remembered;
}

std::optional<NativeUOPBundle> UnifiedObservableProvenanceRuntime::loadVerified(int root) const {
    const VerifiedBundle* kept = keptVerified(root);
    if (kept == nullptr) return std::nullopt;
    return kept->bundle;
}

void UnifiedObservableProvenanceRuntime::writeBundle(int root, const NativeUOPBundle& bundle) const {
    auto& remembered = rememberedBundle(dataRoot_);
    remembered.reset();
    write(root, bundleName(), NativeUOPCanonical::bundleBytes(bundle));
    // The file just written holds this bundle; a failure to look at it only costs the next step a
    // whole verification.
    try {
        if (const auto file = openDocument(root, bundleName()))
            remembered = VerifiedBundle{identityOf(file->get()), bundle, std::nullopt};
    } catch (const Error<UnifiedObservableProvenanceFailure>&) {
        remembered.reset();
    }
}

std::optional<NativeUOPBundle> UnifiedObservableProvenanceRuntime::readBundle(int root) {
    const auto text = readDocument(root, bundleName());
    if (!text) return std::nullopt;
    return parseDocument(*text).get<NativeUOPBundle>();
}

NativeUOPBundle UnifiedObservableProvenanceRuntime::loadExisting(int root) const {
    auto bundle = loadVerified(root);
    if (!bundle) fail(UnifiedObservableProvenanceFailure::integrityFailure);
    return std::move(*bundle);
}

NativeUOPDeletionReceipt UnifiedObservableProvenanceRuntime::readReceipt(int root) {
    const auto text = readDocument(root, receiptName());
    if (!text) missingFile();
    return parseDocument(*text).get<NativeUOPDeletionReceipt>();
}

void UnifiedObservableProvenanceRuntime::verifyLedger(int root, const NativeUOPBundle& bundle,
                                                      const NativeUOPDeletionReceipt* pendingReceipt,
                                                      bool recordsVerified) const {
    if (recordsVerified) {
        NativeUOPBundleRules::verifyLifecycle(bundle);
    } else {
        NativeUOPBundleRules::verifyBundle(bundle, registry_);
    }
    if (bundle.lifecycle.state != values::tombstonedState) {
        if (leafExists(root, receiptName())) fail(UnifiedObservableProvenanceFailure::lifecycleViolation);
        return;
    }
    const NativeUOPDeletionReceipt receipt = pendingReceipt ? *pendingReceipt : readReceipt(root);
    NativeUOPBundleRules::verifyReceipt(receipt);
    NativeUOPBundleRules::verifyReceiptMatches(receipt, bundle);
}

void UnifiedObservableProvenanceRuntime::write(int root, std::string_view name, const std::string& bytes) {
    // What the reader would refuse is never written.
    if (bytes.size() > maximumFileBytes) fail(UnifiedObservableProvenanceFailure::ledgerTooLarge);
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(name), unifiedObservableProvenanceTemporaries, root,
                                   UnifiedObservableProvenanceFailure::unsafeFilesystem,
                                   UnifiedObservableProvenanceFailure::durabilityFailure);
}

template <class Change>
NativeUOPBundle UnifiedObservableProvenanceRuntime::mutate(const Held& held, std::string_view rootCorrelationID,
                                                           Change&& change) const {
    const int root = held.root.get();
    auto bundle = loadVerified(root);
    if (!bundle || bundle->root_correlation_id != rootCorrelationID)
        fail(UnifiedObservableProvenanceFailure::invalidRequest);
    NativeUOPBundle changed = std::move(*bundle);
    change(changed);
    // A change touches the lifecycle only: the records stay the verified ones.
    verifyLedger(root, changed, nullptr, true);
    writeBundle(root, changed);
    return changed;
}

// Operations --------------------------------------------------------------------------------------

NativeUOPBundle UnifiedObservableProvenanceRuntime::start(std::string_view rootCorrelationID,
                                                          std::string_view retentionPolicyHandle) const {
    const Held held = hold();
    const auto existing = readBundle(held.root.get());
    if (!NativeUOPRules::isIdentifier(rootCorrelationID) || !values::isRetentionHandle(retentionPolicyHandle)) {
        fail(UnifiedObservableProvenanceFailure::invalidRequest);
    }
    if (existing) {
        if (existing->root_correlation_id != rootCorrelationID ||
            existing->lifecycle.retention_policy_handle != retentionPolicyHandle) {
            fail(UnifiedObservableProvenanceFailure::lifecycleViolation);
        }
        return *existing;
    }
    NativeUOPBundle bundle{std::string(rootCorrelationID), std::string(retentionPolicyHandle)};
    writeBundle(held.root.get(), bundle);
    return bundle;
}

NativeUOPRecord UnifiedObservableProvenanceRuntime::append(std::string_view rootCorrelationID,
                                                           std::string_view eventType, std::string_view occurredAt,
                                                           const NativeUOPSafeSummary& safeSummary,
                                                           const std::vector<std::string>& evidenceDigestRefs) const {
    const Held held = hold();
    const int root = held.root.get();
    VerifiedBundle* const kept = keptVerified(root);
    NativeUOPBundle* const bundle = kept != nullptr ? &kept->bundle : nullptr;
    if (!bundle || bundle->root_correlation_id != rootCorrelationID || bundle->lifecycle.state != values::activeState ||
        !registry_.summary(safeSummary) || !NativeUOPRules::isEventType(eventType) ||
        !NativeUOPRules::isTimestamp(occurredAt) || !NativeUOPRecords::validEvidence(evidenceDigestRefs)) {
        fail(UnifiedObservableProvenanceFailure::invalidRequest);
    }
    const auto count = static_cast<std::int64_t>(bundle->records.size());
    NativeUOPRecord record;
    record.record_id = "record-" + std::to_string(count + 1);
    record.root_correlation_id = bundle->root_correlation_id;
    record.sequence = count + 1;
    if (count > 0) record.previous_record_digest = bundle->records.back().record_digest;
    record.event_type = std::string(eventType);
    record.occurred_at = std::string(occurredAt);
    record.safe_summary = safeSummary;
    record.evidence_digest_refs = evidenceDigestRefs;
    record.record_digest = NativeUOPCanonical::recordDigest(record);
    // The records before it are the verified ones: the new record and the lifecycle are checked.
    NativeUOPRecords::verifyRecord(record, count + 1, count > 0 ? &bundle->records.back().record_digest : nullptr,
                                   bundle->root_correlation_id, registry_);
    // The remembered bundle takes the record in place, and only the new record is encoded; a step
    // that fails forgets it all, so the next one reads and proves the file again.
    auto& remembered = rememberedBundle(dataRoot_);
    try {
        if (!kept->recordsText) kept->recordsText = NativeUOPCanonical::recordsText(bundle->records);
        bundle->records.push_back(record);
        NativeUOPCanonical::appendToRecordsText(*kept->recordsText, record);
        verifyLedger(root, *bundle, nullptr, true);
        write(root, bundleName(), NativeUOPCanonical::bundleBytes(*bundle, *kept->recordsText));
    } catch (...) {
        remembered.reset();
        throw;
    }
    // The file just written holds this bundle; a failure to look at it only costs the next step a
    // whole verification.
    try {
        if (const auto file = openDocument(root, bundleName())) {
            kept->identity = identityOf(file->get());
        } else {
            remembered.reset();
        }
    } catch (const Error<UnifiedObservableProvenanceFailure>&) {
        remembered.reset();
    }
    return record;
}

namespace {

// The change of both export forms.
auto exportChange(std::string_view authorizationHandle, std::string_view authorizedAt) {
    return [authorizationHandle, authorizedAt](NativeUOPBundle& bundle) {
        if (bundle.lifecycle.state != values::activeState || authorizationHandle != values::exportAuthorizationHandle ||
            !NativeUOPRules::isTimestamp(authorizedAt) || bundle.records.empty()) {
            fail(UnifiedObservableProvenanceFailure::lifecycleViolation);
        }
        bundle.lifecycle.state = std::string(values::exportedState);
        bundle.lifecycle.export_authorization = NativeUOPExportAuthorization(
            std::string(authorizationHandle), std::string(authorizedAt), bundle.records.back().record_digest);
    };
}

} // namespace

NativeUOPBundle UnifiedObservableProvenanceRuntime::authorizeExport(std::string_view rootCorrelationID,
                                                                    std::string_view authorizationHandle,
                                                                    std::string_view authorizedAt) const {
    const Held held = hold();
    return mutate(held, rootCorrelationID, exportChange(authorizationHandle, authorizedAt));
}

NativeUOPBundle UnifiedObservableProvenanceRuntime::authorizeExport(std::string_view rootCorrelationID,
                                                                    std::string_view authorizationHandle,
                                                                    std::string_view authorizedAt,
                                                                    std::string_view exportDigest) const {
    const Held held = hold();
    const NativeUOPBundle current = loadExisting(held.root.get());
    if (current.records.empty() || current.records.back().record_digest != exportDigest) {
        fail(UnifiedObservableProvenanceFailure::lifecycleViolation);
    }
    return mutate(held, rootCorrelationID, exportChange(authorizationHandle, authorizedAt));
}

NativeUOPBundle UnifiedObservableProvenanceRuntime::requestDelete(std::string_view rootCorrelationID,
                                                                  std::string_view requestHandle,
                                                                  std::string_view requestedAt) const {
    const Held held = hold();
    return mutate(held, rootCorrelationID, [requestHandle, requestedAt](NativeUOPBundle& bundle) {
        const auto& state = bundle.lifecycle.state;
        if ((state != values::activeState && state != values::exportedState) ||
            requestHandle != values::deleteRequestHandle || !NativeUOPRules::isTimestamp(requestedAt)) {
            fail(UnifiedObservableProvenanceFailure::lifecycleViolation);
        }
        bundle.lifecycle.state = std::string(values::deleteRequestedState);
        bundle.lifecycle.export_authorization.reset();
        bundle.lifecycle.delete_request = NativeUOPDeleteRequest(std::string(requestHandle), std::string(requestedAt));
    });
}

NativeUOPBundle UnifiedObservableProvenanceRuntime::tombstoneHeld(const Held& held, std::string_view rootCorrelationID,
                                                                  std::string_view tombstoneHandle,
                                                                  std::string_view createdAt) const {
    const int root = held.root.get();
    auto bundle = loadVerified(root);
    if (!bundle || bundle->root_correlation_id != rootCorrelationID)
        fail(UnifiedObservableProvenanceFailure::invalidRequest);
    auto& lifecycle = bundle->lifecycle;
    if (lifecycle.state != values::deleteRequestedState || tombstoneHandle != values::tombstoneHandle ||
        !NativeUOPRules::isTimestamp(createdAt) || bundle->records.empty() || !lifecycle.delete_request) {
        fail(UnifiedObservableProvenanceFailure::lifecycleViolation);
    }
    NativeUOPTombstone tombstone(std::string(tombstoneHandle), std::string(createdAt),
                                 static_cast<std::int64_t>(bundle->records.size()),
                                 bundle->records.back().record_digest, "");
    tombstone.tombstone_digest = NativeUOPCanonical::tombstoneDigest(tombstone);

    const NativeUOPBundle changed = tombstoned(*bundle, tombstone);
    const NativeUOPDeletionReceipt receipt =
        NativeUOPCanonical::makeReceipt(changed.root_correlation_id, *changed.lifecycle.delete_request, tombstone);

    // Everything is checked before the first byte is written, the receipt against the bundle in
    // memory. The receipt goes first, so a tombstoned bundle never stands without it; should the
    // bundle then not be published, the receipt is taken back, so the ledger stays usable as it was.
    // A kill between the two writes leaves the receipt beside the delete-requested bundle; the next
    // call recognises it under the lock and finishes the tombstone (finishInterruptedTombstone).
    verifyLedger(root, changed, &receipt);
    const std::string bundleBytes = NativeUOPCanonical::bundleBytes(changed);
    const std::string receiptBytes = NativeUOPCanonical::encode(receipt);
    rememberedBundle(dataRoot_).reset();
    try {
        write(root, receiptName(), receiptBytes);
        writeBundle(root, changed);
    } catch (...) {
        bool published = false;
        try {
            published = readDocument(root, bundleName()) == bundleBytes;
        } catch (const std::exception&) {
            // Unreadable counts as not published: the receipt is taken back below.
            noteDroppedError("provenance bundle read-back");
        }
        if (!published && sys::unlinkat(root, receiptName().c_str(), 0) == 0) {
            (void)sys::fsync(root);
        }
        throw;
    }
    return changed;
}

NativeUOPBundle UnifiedObservableProvenanceRuntime::tombstone(std::string_view rootCorrelationID,
                                                              std::string_view tombstoneHandle,
                                                              std::string_view createdAt) const {
    const Held held = hold();
    return tombstoneHeld(held, rootCorrelationID, tombstoneHandle, createdAt);
}

NativeUOPBundle UnifiedObservableProvenanceRuntime::tombstone(std::string_view rootCorrelationID,
                                                              std::string_view tombstoneHandle,
                                                              std::string_view createdAt,
                                                              std::string_view tombstoneDigest) const {
    const Held held = hold();
    const NativeUOPBundle current = loadExisting(held.root.get());
    if (current.root_correlation_id != rootCorrelationID || current.records.empty()) {
        fail(UnifiedObservableProvenanceFailure::lifecycleViolation);
    }
    const NativeUOPTombstone expected(std::string(tombstoneHandle), std::string(createdAt),
                                      static_cast<std::int64_t>(current.records.size()),
                                      current.records.back().record_digest, "");
    if (NativeUOPCanonical::tombstoneDigest(expected) != tombstoneDigest)
        fail(UnifiedObservableProvenanceFailure::integrityFailure);
    return tombstoneHeld(held, rootCorrelationID, tombstoneHandle, createdAt);
}

NativeUOPBundle UnifiedObservableProvenanceRuntime::verify() const {
    const Held held = hold();
    return loadExisting(held.root.get());
}

NativeUOPDeletionReceipt UnifiedObservableProvenanceRuntime::deletionReceipt() const {
    UniqueFd root;
    {
        Held held = hold();
        const NativeUOPBundle bundle = loadExisting(held.root.get());
        if (bundle.lifecycle.state != values::tombstonedState)
            fail(UnifiedObservableProvenanceFailure::lifecycleViolation);
        root = std::move(held.root);
    }
    // Read after the lock is released: the receipt of a tombstoned ledger is never rewritten.
    NativeUOPDeletionReceipt receipt = readReceipt(root.get());
    NativeUOPBundleRules::verifyReceipt(receipt);
    return receipt;
}

} // namespace tavrix
