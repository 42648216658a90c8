#include "provenance/NativeUnifiedObservableProvenanceRuntime.hpp"

#include "files/NativeRuntimeDataRoot.hpp"
#include "files/NativeUpdateDirectorySecurity.hpp"
#include "foundation/Bytes.hpp"
#include "foundation/FileLock.hpp"
#include "foundation/Sys.hpp"
#include "foundation/UniqueFd.hpp"
#include "foundation/Uuid.hpp"
#include "json/StrictJSONReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tavrix {

using JSON = nlohmann::json;
using Failure = NativeUnifiedObservableProvenanceError;
using Runtime = NativeUnifiedObservableProvenanceRuntime;
namespace security = NativeUpdateDirectorySecurity;
namespace values = NativeUOPValues;

struct Runtime::Held {
    UniqueFd root;
    FileLock lock;
};

namespace {

// Deep enough for every document of the ledger, with room for unknown members.
constexpr std::size_t maximumDocumentDepth = 64;

const std::string& bundleName() {
    static const std::string name(Runtime::bundleFileName);
    return name;
}

const std::string& receiptName() {
    static const std::string name(Runtime::receiptFileName);
    return name;
}

// The whole regular file `name`, bounded; nothing when it does not exist. A link or anything but a
// regular file is unsafeFilesystem, a read error durabilityFailure, an oversized file integrityFailure.
std::optional<std::string> readDocument(int root, const std::string& name) {
    UniqueFd file;
    try {
        file = security::openExistingRegularLeaf(name, root, Failure::unsafeFilesystem);
    } catch (const Error<NativeUpdateDirectorySecurityError>&) {
        return std::nullopt;
    }
    const Bytes bytes =
        security::readBounded(file.get(), Runtime::maximumFileBytes, Failure::integrityFailure, Failure::durabilityFailure);
    return std::string(bytes.begin(), bytes.end());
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
    fail(Failure::durabilityFailure);
}

[[noreturn]] void missingFile() { throw std::system_error(ENOENT, std::generic_category(), "missing ledger file"); }

std::string temporaryName() { return ".native-uop-" + Uuid::random().uppercaseString() + ".tmp"; }

} // namespace

Runtime::NativeUnifiedObservableProvenanceRuntime(std::optional<std::filesystem::path> dataRoot,
                                                  const NativeUOPSafeHandleRegistry& registry)
    : dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), registry_(registry) {}

// Shared steps -------------------------------------------------------------------------------------

Runtime::Held Runtime::hold() const {
    UniqueFd root = security::openRoot(dataRoot_, true, 0700, Failure::unsafeFilesystem);
    const std::string lockName(lockFileName);
    security::requireAbsentOrRegularLeaf(lockName, root.get(), Failure::unsafeFilesystem);
    UniqueFd file(sys::openat(root.get(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                              0600));
    if (!file) {
        if (errno == ELOOP) fail(Failure::unsafeFilesystem);
        fail(Failure::lockFailure);
    }
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0) fail(Failure::lockFailure);
    if (!S_ISREG(st.st_mode)) fail(Failure::unsafeFilesystem);
    auto lock = FileLock::lock(std::move(file), FileLock::Mode::exclusive);
    if (!lock) fail(Failure::lockFailure);
    return Held{std::move(root), std::move(*lock)};
}

std::optional<NativeUOPBundle> Runtime::readBundle(int root) {
    const auto text = readDocument(root, bundleName());
    if (!text) return std::nullopt;
    return parseDocument(*text).get<NativeUOPBundle>();
}

NativeUOPBundle Runtime::readExistingBundle(int root) {
    auto bundle = readBundle(root);
    if (!bundle) fail(Failure::integrityFailure);
    return std::move(*bundle);
}

NativeUOPDeletionReceipt Runtime::readReceipt(int root) {
    const auto text = readDocument(root, receiptName());
    if (!text) missingFile();
    return parseDocument(*text).get<NativeUOPDeletionReceipt>();
}

void Runtime::verifyLedger(int root, const NativeUOPBundle& bundle,
                           const NativeUOPDeletionReceipt* pendingReceipt) const {
    NativeUOPBundleRules::verifyBundle(bundle, registry_);
    if (bundle.lifecycle.state != values::tombstonedState) {
        if (leafExists(root, receiptName())) fail(Failure::lifecycleViolation);
        return;
    }
    const NativeUOPDeletionReceipt receipt = pendingReceipt ? *pendingReceipt : readReceipt(root);
    NativeUOPBundleRules::verifyReceipt(receipt);
    NativeUOPBundleRules::verifyReceiptMatches(receipt, bundle);
}

void Runtime::write(int root, std::string_view name, const std::string& bytes) {
    security::atomicReplace(asBytes(bytes), std::string(name), temporaryName(), root, Failure::unsafeFilesystem,
                            Failure::durabilityFailure);
}

template <class Change>
NativeUOPBundle Runtime::mutate(const Held& held, std::string_view rootCorrelationID, Change&& change) const {
    const int root = held.root.get();
    auto bundle = readBundle(root);
    if (!bundle || bundle->root_correlation_id != rootCorrelationID) fail(Failure::invalidRequest);
    verifyLedger(root, *bundle);
    NativeUOPBundle changed = *bundle;
    change(changed);
    verifyLedger(root, changed);
    write(root, bundleName(), NativeUOPCanonical::bundleBytes(changed));
    return changed;
}

// Operations --------------------------------------------------------------------------------------

NativeUOPBundle Runtime::start(std::string_view rootCorrelationID, std::string_view retentionPolicyHandle) const {
    const Held held = hold();
    const auto existing = readBundle(held.root.get());
    if (!NativeUOPRules::isIdentifier(rootCorrelationID) || !values::isRetentionHandle(retentionPolicyHandle)) {
        fail(Failure::invalidRequest);
    }
    if (existing) {
        if (existing->root_correlation_id != rootCorrelationID ||
            existing->lifecycle.retention_policy_handle != retentionPolicyHandle) {
            fail(Failure::lifecycleViolation);
        }
        return *existing;
    }
    NativeUOPBundle bundle{std::string(rootCorrelationID), std::string(retentionPolicyHandle)};
    write(held.root.get(), bundleName(), NativeUOPCanonical::bundleBytes(bundle));
    return bundle;
}

NativeUOPRecord Runtime::append(std::string_view rootCorrelationID, std::string_view eventType,
                                std::string_view occurredAt, const NativeUOPSafeSummary& safeSummary,
                                const std::vector<std::string>& evidenceDigestRefs) const {
    const Held held = hold();
    const int root = held.root.get();
    auto bundle = readBundle(root);
    if (!bundle || bundle->root_correlation_id != rootCorrelationID ||
        bundle->lifecycle.state != values::activeState || !registry_.summary(safeSummary) ||
        !NativeUOPRules::isEventType(eventType) || !NativeUOPRules::isTimestamp(occurredAt) ||
        !NativeUOPRecords::validEvidence(evidenceDigestRefs)) {
        fail(Failure::invalidRequest);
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
    bundle->records.push_back(record);
    verifyLedger(root, *bundle);
    write(root, bundleName(), NativeUOPCanonical::bundleBytes(*bundle));
    return record;
}

namespace {

// The change of both export forms.
auto exportChange(std::string_view authorizationHandle, std::string_view authorizedAt) {
    return [authorizationHandle, authorizedAt](NativeUOPBundle& bundle) {
        if (bundle.lifecycle.state != values::activeState || authorizationHandle != values::exportAuthorizationHandle ||
            !NativeUOPRules::isTimestamp(authorizedAt) || bundle.records.empty()) {
            fail(Failure::lifecycleViolation);
        }
        bundle.lifecycle.state = std::string(values::exportedState);
        bundle.lifecycle.export_authorization = NativeUOPExportAuthorization(
            std::string(authorizationHandle), std::string(authorizedAt), bundle.records.back().record_digest);
    };
}

} // namespace

NativeUOPBundle Runtime::authorizeExport(std::string_view rootCorrelationID, std::string_view authorizationHandle,
                                         std::string_view authorizedAt) const {
    const Held held = hold();
    return mutate(held, rootCorrelationID, exportChange(authorizationHandle, authorizedAt));
}

NativeUOPBundle Runtime::authorizeExport(std::string_view rootCorrelationID, std::string_view authorizationHandle,
                                         std::string_view authorizedAt, std::string_view exportDigest) const {
    const Held held = hold();
    const NativeUOPBundle current = readExistingBundle(held.root.get());
    verifyLedger(held.root.get(), current);
    if (current.records.empty() || current.records.back().record_digest != exportDigest) {
        fail(Failure::lifecycleViolation);
    }
    return mutate(held, rootCorrelationID, exportChange(authorizationHandle, authorizedAt));
}

NativeUOPBundle Runtime::requestDelete(std::string_view rootCorrelationID, std::string_view requestHandle,
                                       std::string_view requestedAt) const {
    const Held held = hold();
    return mutate(held, rootCorrelationID, [requestHandle, requestedAt](NativeUOPBundle& bundle) {
        const auto& state = bundle.lifecycle.state;
        if ((state != values::activeState && state != values::exportedState) ||
            requestHandle != values::deleteRequestHandle || !NativeUOPRules::isTimestamp(requestedAt)) {
            fail(Failure::lifecycleViolation);
        }
        bundle.lifecycle.state = std::string(values::deleteRequestedState);
        bundle.lifecycle.export_authorization.reset();
        bundle.lifecycle.delete_request = NativeUOPDeleteRequest(std::string(requestHandle), std::string(requestedAt));
    });
}

NativeUOPBundle Runtime::tombstoneHeld(const Held& held, std::string_view rootCorrelationID,
                                       std::string_view tombstoneHandle, std::string_view createdAt) const {
    const int root = held.root.get();
    auto bundle = readBundle(root);
    if (!bundle || bundle->root_correlation_id != rootCorrelationID) fail(Failure::invalidRequest);
    verifyLedger(root, *bundle);
    auto& lifecycle = bundle->lifecycle;
    if (lifecycle.state != values::deleteRequestedState || tombstoneHandle != values::tombstoneHandle ||
        !NativeUOPRules::isTimestamp(createdAt) || bundle->records.empty() || !lifecycle.delete_request) {
        fail(Failure::lifecycleViolation);
    }
    NativeUOPTombstone tombstone(std::string(tombstoneHandle), std::string(createdAt),
                                 static_cast<std::int64_t>(bundle->records.size()),
                                 bundle->records.back().record_digest, "");
    tombstone.tombstone_digest = NativeUOPCanonical::tombstoneDigest(tombstone);

    NativeUOPBundle changed = *bundle;
    changed.records.clear();
    changed.lifecycle.state = std::string(values::tombstonedState);
    changed.lifecycle.retention_policy_handle = std::string(values::tombstoneRetention);
    changed.lifecycle.export_authorization.reset();
    changed.lifecycle.tombstone = tombstone;
    const NativeUOPDeletionReceipt receipt =
        NativeUOPCanonical::makeReceipt(changed.root_correlation_id, *changed.lifecycle.delete_request, tombstone);

    // Everything is checked before the first byte is written, the receipt against the bundle in
    // memory. The receipt goes first, so a tombstoned bundle never stands without it; should the
    // bundle then not be published, the receipt is taken back, so the ledger stays usable as it was.
    verifyLedger(root, changed, &receipt);
    const std::string bundleBytes = NativeUOPCanonical::bundleBytes(changed);
    const std::string receiptBytes = NativeUOPCanonical::encode(receipt);
    try {
        write(root, receiptName(), receiptBytes);
        write(root, bundleName(), bundleBytes);
    } catch (...) {
        bool published = false;
        try {
            published = readDocument(root, bundleName()) == bundleBytes;
        } catch (const std::exception&) {
        }
        if (!published && sys::unlinkat(root, receiptName().c_str(), 0) == 0) {
            (void)sys::fsync(root);
        }
        throw;
    }
    return changed;
}

NativeUOPBundle Runtime::tombstone(std::string_view rootCorrelationID, std::string_view tombstoneHandle,
                                   std::string_view createdAt) const {
    const Held held = hold();
    return tombstoneHeld(held, rootCorrelationID, tombstoneHandle, createdAt);
}

NativeUOPBundle Runtime::tombstone(std::string_view rootCorrelationID, std::string_view tombstoneHandle,
                                   std::string_view createdAt, std::string_view tombstoneDigest) const {
    const Held held = hold();
    const NativeUOPBundle current = readExistingBundle(held.root.get());
    verifyLedger(held.root.get(), current);
    if (current.root_correlation_id != rootCorrelationID || current.records.empty()) {
        fail(Failure::lifecycleViolation);
    }
    const NativeUOPTombstone expected(std::string(tombstoneHandle), std::string(createdAt),
                                      static_cast<std::int64_t>(current.records.size()),
                                      current.records.back().record_digest, "");
    if (NativeUOPCanonical::tombstoneDigest(expected) != tombstoneDigest) fail(Failure::integrityFailure);
    return tombstoneHeld(held, rootCorrelationID, tombstoneHandle, createdAt);
}

NativeUOPBundle Runtime::verify() const {
    const Held held = hold();
    NativeUOPBundle bundle = readExistingBundle(held.root.get());
    verifyLedger(held.root.get(), bundle);
    return bundle;
}

NativeUOPDeletionReceipt Runtime::deletionReceipt() const {
    UniqueFd root;
    {
        Held held = hold();
        const NativeUOPBundle bundle = readExistingBundle(held.root.get());
        verifyLedger(held.root.get(), bundle);
        if (bundle.lifecycle.state != values::tombstonedState) fail(Failure::lifecycleViolation);
        root = std::move(held.root);
    }
    // Read after the lock is released: the receipt of a tombstoned ledger is never rewritten.
    NativeUOPDeletionReceipt receipt = readReceipt(root.get());
    NativeUOPBundleRules::verifyReceipt(receipt);
    return receipt;
}

} // namespace tavrix
