// Compiled alone, not in a unity batch: its file-local names clash with other runtime sources.
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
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
using JSON = nlohmann::json;
using Runtime = NativeCapabilityLifecycleRuntime;
using Record = NativeCapabilityLifecycleRecord;
using Receipt = NativeCapabilityReceipt;
using Store = NativeCapabilityLifecycleStore;
using Failure = NativeCapabilityLifecycleError;

namespace {

constexpr std::size_t maximumDepth = 32;
constexpr std::array<std::string_view, 5> families{"agent", "skill", "tool", "mcp", "sdk"};
constexpr std::array<std::string_view, 3> updateChannels{"stable", "preview", "local"};

[[noreturn]] void durability() { fail(Failure::durabilityFailure); }

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& words, std::string_view value) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

bool lowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// "^[a-z][a-z0-9._:-]{2,127}$"
bool isIdentifier(std::string_view text) {
    if (text.size() < 3 || text.size() > 128 || !lowerLetter(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return lowerLetter(c) || digit(c) || c == '.' || c == '_' || c == ':' || c == '-';
    });
}

// "^[a-f0-9]{64}$"
bool isHex64(std::string_view text) { return isSha256Hex(text); }

// "^[0-9]+\.[0-9]+\.[0-9]+(?:[-+][0-9A-Za-z.-]+)?$"
bool isVersion(std::string_view text) {
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && digit(text[at]))
            ++at;
        if (at == start) return false;
    }
    if (at == text.size()) return true;
    if (text[at] != '-' && text[at] != '+') return false;
    ++at;
    if (at == text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), [](char c) {
        return digit(c) || lowerLetter(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    });
}

// Every runtime value of the process takes turns on this one lock; it is not reentrant.
std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

// The data root opened without following a link and without changing it, or nothing when it
// (or a folder above it) does not exist.
UniqueFd openExistingFolder(const fs::path& root) {
    const auto components = DescriptorWalk::absoluteComponents(root.string());
    if (!components) durability();
    UniqueFd folder = DescriptorWalk::openFromRoot(*components);
    if (!folder && errno != ENOENT) durability();
    return folder;
}

// The store in the folder, as read; the empty store when there is no file.
Store readStore(int folder, std::size_t bound) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(Runtime::storeFileName), folder,
                                                        Failure::durabilityFailure);
    } catch (const Error<SecureDirectoryError>&) {
        return {}; // missingLeaf: nothing stored yet
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), Failure::durabilityFailure);
    const Bytes bytes =
        SecureDirectory::readBounded(file.get(), bound, Failure::durabilityFailure, Failure::durabilityFailure);
    file.reset();
    try {
        return Store::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maximumDepth);
    } catch (const Error<StrictJSONReaderError>&) {
        durability();
    } catch (const Error<JSONDecodingError>&) {
        durability();
    }
}

// The store the process last read and validated, or wrote, under the process lock, and the file
// it stands for: trusted only while the file's mark is unchanged.
struct KeptStore {
    std::optional<FileIdentity> mark;
    Store store;
};

KeptStore& keptStore() {
    static KeptStore kept;
    return kept;
}

// Keeps `store` as the one now in the folder's file.
void rememberStore(int folder, Store store) {
    KeptStore& kept = keptStore();
    kept.store = std::move(store);
    kept.mark = FileIdentity::ofName(folder, std::string(Runtime::storeFileName).c_str());
}

} // namespace

// ---- Digests ----

Runtime::NativeCapabilityLifecycleRuntime(std::optional<fs::path> dataRoot, std::size_t storeBound)
    : dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), storeBound_(storeBound) {}

std::string Runtime::canonicalSHA256(const JSON& value) { return PlatformJSON::compactSortedSHA256(value); }

std::string Runtime::recordDigest(const Record& record) {
    std::string text;
    record.appendCanonical(text, false);
    return sha256Hex(text);
}

std::string Runtime::receiptID(std::string_view action, std::string_view idempotencyKey,
                               const std::optional<std::string>& beforeDigest, std::string_view afterDigest) {
    // {"action","after","before","key"} in their sorted order.
    std::string text = "{\"action\":";
    PlatformJSON::appendQuoted(text, action);
    text += ",\"after\":";
    PlatformJSON::appendQuoted(text, afterDigest);
    text += ",\"before\":";
    PlatformJSON::appendQuoted(text, beforeDigest ? std::string_view(*beforeDigest) : std::string_view());
    text += ",\"key\":";
    PlatformJSON::appendQuoted(text, idempotencyKey);
    text += '}';
    return "receipt." + sha256Hex(text).substr(0, 24);
}

std::string Runtime::previewDigest(const ImprovementPreviewEnvelope& envelope) {
    return canonicalSHA256(envelope.toJSON());
}

// ---- Checks ----

bool Runtime::validTrust(const NativeCapabilityTrustTuple& trust) {
    return isIdentifier(trust.publisherID) && isIdentifier(trust.trustDomain) && isIdentifier(trust.authorityScope) &&
           oneOf(updateChannels, trust.updateChannel);
}

bool Runtime::validHandles(const std::vector<std::string>& handles) {
    if (handles.empty() || handles.size() > 32) return false;
    std::unordered_set<std::string_view> seen;
    for (const auto& handle : handles) {
        if (!seen.insert(handle).second) return false;
    }
    return std::all_of(handles.begin(), handles.end(), [](const std::string& handle) { return isIdentifier(handle); });
}

void Runtime::validateReceipt(const std::optional<Receipt>& receipt) {
    if (!receipt) return;
    if (!receipt->recordedBeforeMutation ||
        receipt->receiptID !=
            receiptID(receipt->action, receipt->idempotencyKey, receipt->beforeDigest, receipt->afterDigest)) {
        durability();
    }
}

void Runtime::validateImprovementEvidence(const Record& record) {
    const auto state = record.typedImprovementState();
    if (!state) durability();
    using State = NativeCapabilityImprovementState;
    if (!record.improvementEvidence) {
        if (*state != State::none && *state != State::applied && *state != State::rolledBack) durability();
        return;
    }
    const auto& evidence = *record.improvementEvidence;
    if (!validHandles(evidence.feedbackHandles) || !isHex64(evidence.feedbackDigest) ||
        !isVersion(evidence.baseVersion) || !isHex64(evidence.baseContentDigest)) {
        durability();
    }
    if (!evidence.candidateContentDigest) {
        if (evidence.candidateVersion) durability();
    } else if (!evidence.candidateVersion || !isVersion(*evidence.candidateVersion) ||
               !isHex64(*evidence.candidateContentDigest)) {
        durability();
    }
    const bool previewed = evidence.previewDigest.has_value();
    if (evidence.diffHandle.has_value() != previewed || evidence.diffDigest.has_value() != previewed ||
        evidence.evidenceHandles.empty() == previewed) {
        durability();
    }
    if (previewed) {
        if (!evidence.candidateVersion || !evidence.candidateContentDigest || !isIdentifier(*evidence.diffHandle) ||
            !isHex64(*evidence.diffDigest) || !validHandles(evidence.evidenceHandles) ||
            !isHex64(*evidence.previewDigest)) {
            durability();
        }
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
        if (*evidence.previewDigest != previewDigest(envelope)) durability();
    }
    if (evidence.approvalReceipt) {
        validateReceipt(evidence.approvalReceipt);
        if (evidence.approvalReceipt->action != "improvement_approval" || !previewed ||
            evidence.approvalReceipt->afterDigest != *evidence.previewDigest) {
            durability();
        }
    }
    const bool atBase = record.version == evidence.baseVersion && record.contentDigest == evidence.baseContentDigest;
    const bool approved = evidence.approvalReceipt.has_value();
    bool holds = false;
    switch (*state) {
    case State::none:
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
        holds = previewed && approved && atBase;
        break;
    case State::applied:
        holds = previewed && approved && evidence.candidateVersion == record.version &&
                evidence.candidateContentDigest == record.contentDigest;
        break;
    }
    if (!holds) durability();
}

void Runtime::validateRecord(const Record& record) {
    if (!oneOf(families, record.family) || !isIdentifier(record.id) || !isVersion(record.version) ||
        !isHex64(record.contentDigest) || !validTrust(record.trustTuple) ||
        !isIdentifier(record.uopRootCorrelationID) || !isHex64(record.uopRootDigest) ||
        !record.typedImprovementState() || record.revision < 1 || !record.explicitFirstInstall ||
        record.legacySidecarFallback || record.networkCalled || record.credentialAccessed ||
        record.nativeHostSlotWritten || record.providerAdapterCreated || record.upstreamMutated ||
        record.rollbackReceipt.has_value() != record.previousContentDigest.has_value() ||
        record.recordDigest != recordDigest(record)) {
        durability();
    }
    validateReceipt(record.activationReceipt);
    validateReceipt(record.rollbackReceipt);
    validateImprovementEvidence(record);
}

namespace {

// The store rules; records from `fromRecord`, receipts from `fromReceipt` and the snapshots
// kept under their ids are checked one by one, the others only for uniqueness.
template <class CheckRecord, class CheckReceipt>
void validateStore(const Store& store, std::size_t fromRecord, std::size_t fromReceipt, CheckRecord checkRecord,
                   CheckReceipt checkReceipt) {
    std::unordered_set<std::string_view> ids;
    for (const auto& record : store.records) {
        if (!ids.insert(record.id).second) durability();
    }
    std::unordered_set<std::string_view> receiptIDs;
    for (const auto& receipt : store.receipts) {
        if (!receiptIDs.insert(receipt.receiptID).second) durability();
    }
    std::unordered_set<std::string_view> keys;
    for (const auto& receipt : store.receipts) {
        if (!keys.insert(receipt.idempotencyKey).second) durability();
    }
    for (std::size_t i = fromRecord; i < store.records.size(); ++i)
        checkRecord(store.records[i]);
    if (fromReceipt == 0) {
        for (const auto& [key, snapshot] : store.rollbackSnapshots)
            checkRecord(snapshot);
    } else {
        for (std::size_t i = fromReceipt; i < store.receipts.size(); ++i) {
            const auto found = store.rollbackSnapshots.find(store.receipts[i].receiptID);
            if (found != store.rollbackSnapshots.end()) checkRecord(found->second);
        }
    }
    for (std::size_t i = fromReceipt; i < store.receipts.size(); ++i)
        checkReceipt(store.receipts[i]);
}

} // namespace

void Runtime::validateLoadedStore(const Store& store) {
    validateStore(store, 0, 0, validateRecord, [](const Receipt& receipt) { validateReceipt(receipt); });
}

const Store& Runtime::validatedStore(int folder) const {
    KeptStore& kept = keptStore();
    std::optional<FileIdentity> found;
    try {
        const UniqueFd file =
            SecureDirectory::openExistingRegularLeaf(std::string(storeFileName), folder, Failure::durabilityFailure);
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), Failure::durabilityFailure);
        found = FileIdentity::ofDescriptor(file.get());
        if (!found) durability();
    } catch (const Error<SecureDirectoryError>&) {
        // missingLeaf: nothing stored yet
        noteDroppedError("capability store read");
    }
    // The kept store may have been read under a larger bound.
    if (found && static_cast<std::uintmax_t>(found->size) > storeBound_) durability();
    if (found && kept.mark && *kept.mark == *found) return kept.store;
    kept.mark.reset();
    kept.store = readStore(folder, storeBound_);
    validateLoadedStore(kept.store);
    kept.mark = found;
    return kept.store;
}

// ---- Files ----

void Runtime::save(int folder, const Store& store, std::size_t loadedRecords, std::size_t loadedReceipts) const {
    validateStore(store, loadedRecords, loadedReceipts, validateRecord,
                  [](const Receipt& receipt) { validateReceipt(receipt); });
    const std::string bytes = store.canonicalText();
    // A store its own reader would refuse is never written.
    if (bytes.size() > storeBound_) durability();
    const std::string temporary(temporaryFileName);
    // Under the file lock a temporary can only be one a killed writer left.
    if (sys::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) durability();
    try {
        AtomicFileWriter writer(folder, temporary, std::string(storeFileName));
        writer.write(asBytes(bytes));
        writer.commit();
    } catch (const Error<AtomicFileWriterError>&) {
        durability();
    }
}

// ---- Lookup and the mutation frame ----

std::optional<Record> Runtime::record(std::string_view id) const {
    const std::lock_guard guard(processLock());
    const UniqueFd folder = openExistingFolder(dataRoot_);
    if (!folder) return std::nullopt;
    const Store& store = validatedStore(folder.get());
    const auto found =
        std::find_if(store.records.begin(), store.records.end(), [&](const Record& record) { return record.id == id; });
    if (found == store.records.end()) return std::nullopt;
    return *found;
}

const Record& Runtime::requiredRecord(std::string_view id, const Store& store) {
    const auto found =
        std::find_if(store.records.begin(), store.records.end(), [&](const Record& record) { return record.id == id; });
    if (found == store.records.end()) fail(Failure::invalidTransition);
    return *found;
}

NativeCapabilityLifecycleResponse Runtime::mutate(const std::string& action, const std::string& idempotencyKey,
                                                  const Transform& transform) const {
    if (!isIdentifier(idempotencyKey)) fail(Failure::invalidRequest);
    const std::lock_guard guard(processLock());

    const UniqueFd folder = SecureDirectory::openRoot(dataRoot_, true, 0700, Failure::durabilityFailure);
    const FileLock fileLock =
        LockFile::acquire(folder.get(), std::string(lockFileName), FileLock::Mode::exclusive,
                          LockFile::Wait::within(lockWait, std::chrono::milliseconds(2)), Failure::durabilityFailure);

    Store store = validatedStore(folder.get());
    if (std::any_of(store.receipts.begin(), store.receipts.end(),
                    [&](const Receipt& receipt) { return receipt.idempotencyKey == idempotencyKey; })) {
        fail(Failure::invalidTransition);
    }

    Record next = transform(store).first;
    const auto old = std::find_if(store.records.begin(), store.records.end(),
                                  [&](const Record& record) { return record.id == next.id; });
    std::optional<std::string> before;
    if (old != store.records.end()) before = old->recordDigest;
    Receipt receipt = Receipt::make(receiptID(action, idempotencyKey, before, next.recordDigest), action,
                                    idempotencyKey, before, next.recordDigest);

    store.receipts.push_back(receipt);
    if (old != store.records.end()) store.rollbackSnapshots.insert_or_assign(receipt.receiptID, *old);
    std::erase_if(store.records, [&](const Record& record) { return record.id == next.id; });
    store.records.push_back(next);
    keptStore().mark.reset(); // until the new file is in place and marked
    save(folder.get(), store, store.records.size() - 1, store.receipts.size() - 1);

    const bool rolledBack = (action == "same_trust_update" || action == "apply_improvement") &&
                            next.typedImprovementState() == NativeCapabilityImprovementState::rolledBack;
    NativeCapabilityLifecycleResponse response;
    response.schema = std::string(schema);
    response.action = action;
    response.status = rolledBack ? "rolled_back_after_failed_postflight" : "applied_local_only";
    response.uopDigest = next.uopRootDigest;
    response.record = std::move(next);
    response.receipt = std::move(receipt);
    response.uopHandle = std::string(uopHandle);
    rememberStore(folder.get(), std::move(store));
    return response;
}

// ---- Install ----

NativeCapabilityLifecycleResponse Runtime::installChecked(const std::string& family, const std::string& id,
                                                          const std::string& version, const std::string& contentDigest,
                                                          const NativeCapabilityTrustTuple& trustTuple,
                                                          const std::string& uopRootCorrelationID,
                                                          const std::string& uopRootDigest,
                                                          const std::string& idempotencyKey) const {
    return mutate("install", idempotencyKey, [&](Store& store) {
        if (std::any_of(store.records.begin(), store.records.end(),
                        [&](const Record& record) { return record.id == id; })) {
            fail(Failure::invalidTransition);
        }
        Record record;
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
        record.recordDigest = recordDigest(record);
        return std::pair{std::move(record), std::optional<Receipt>()};
    });
}

NativeCapabilityLifecycleResponse Runtime::install(const std::string& family, const std::string& id,
                                                   const std::string& version, const std::string& contentDigest,
                                                   const NativeCapabilityTrustTuple& trustTuple,
                                                   const std::string& uopRootCorrelationID,
                                                   const std::string& uopRootDigest, const std::string& idempotencyKey,
                                                   bool explicitUserConfirmed) const {
    if (!explicitUserConfirmed) fail(Failure::confirmationRequired);
    if (!oneOf(families, family) || !isIdentifier(id) || !isVersion(version) || !isHex64(contentDigest) ||
        !validTrust(trustTuple) || !isIdentifier(uopRootCorrelationID) || !isHex64(uopRootDigest)) {
        fail(Failure::invalidRequest);
    }
    return installChecked(family, id, version, contentDigest, trustTuple, uopRootCorrelationID, uopRootDigest,
                          idempotencyKey);
}

NativeCapabilityLifecycleResponse Runtime::install(const NativeAgentInstallAuthorization& authorization,
                                                   const NativeCapabilityTrustTuple& trustTuple,
                                                   const std::string& uopRootCorrelationID,
                                                   const std::string& uopRootDigest, const std::string& idempotencyKey,
                                                   bool explicitUserConfirmed, WallTime now) const {
    const auto& a = authorization;
    if (!a.installAuthorized || !(a.expiresAt > now) || a.trustTuple != trustTuple) fail(Failure::invalidRequest);
    for (const std::string* digest : {&a.draftDigest, &a.definitionDigest, &a.manifestDigest, &a.registryDigest,
                                      &a.permissionManifestDigest, &a.validationDigest, &a.previewDigest}) {
        if (!isHex64(*digest)) fail(Failure::invalidRequest);
    }
    if (a.providerAdapterCreated || a.processStarted || a.networkCalled || a.credentialAccessed ||
        a.nativeHostSlotWritten || a.upstreamMutated) {
        fail(Failure::invalidRequest);
    }
    if (!explicitUserConfirmed) fail(Failure::confirmationRequired);
    if (!isIdentifier(a.capabilityID) || !isVersion(a.packageVersion) || !isHex64(a.contentDigest) ||
        !validTrust(trustTuple) || !isIdentifier(uopRootCorrelationID) || !isHex64(uopRootDigest)) {
        fail(Failure::invalidRequest);
    }
    return installChecked("agent", a.capabilityID, a.packageVersion, a.contentDigest, trustTuple, uopRootCorrelationID,
                          uopRootDigest, idempotencyKey);
}

// ---- Shared parts of the actions ----

const Record& Runtime::changeableRecord(std::string_view id, const Store& store) {
    const Record& stored = requiredRecord(id, store);
    // The next revision would not fit: nothing may wrap or go back.
    if (stored.revision == std::numeric_limits<std::int64_t>::max()) fail(Failure::invalidTransition);
    return stored;
}

Record Runtime::successor(const Record& stored) {
    Record next = stored;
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
    next.recordDigest.clear();
    return next;
}

Record Runtime::sealed(Record record) {
    record.recordDigest = recordDigest(record);
    return record;
}

Receipt Runtime::innerReceipt(std::string action, const std::string& idempotencyKey, const std::string& beforeDigest,
                              const std::string& afterDigest) {
    std::string id = receiptID(action, idempotencyKey, beforeDigest, afterDigest);
    return Receipt::make(std::move(id), std::move(action), idempotencyKey, beforeDigest, afterDigest);
}

namespace {

using Body = std::pair<Record, std::optional<Receipt>>;

bool allPassed(const std::vector<NativeCapabilityReadinessCheck>& checks) {
    return std::all_of(checks.begin(), checks.end(), [](const auto& check) { return check.passed; });
}

} // namespace

// ---- Readiness and availability ----

std::string Runtime::readinessDigest(const std::vector<NativeCapabilityReadinessCheck>& checks) {
    JSON array = JSON::array();
    for (const auto& check : checks)
        array.push_back(check.toJSON());
    return canonicalSHA256(array);
}

NativeCapabilityLifecycleResponse Runtime::readinessCheck(const std::string& id,
                                                          const std::vector<NativeCapabilityReadinessCheck>& checks,
                                                          const std::string& idempotencyKey) const {
    if (checks.empty()) fail(Failure::invalidRequest);
    for (const auto& check : checks) {
        if (!isIdentifier(check.checkID) || !isHex64(check.evidenceDigest)) fail(Failure::invalidRequest);
    }
    return mutate("readiness_check", idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        if (stored.packageState != "installed" ||
            (stored.availabilityState != "inactive" && stored.availabilityState != "blocked")) {
            fail(Failure::invalidTransition);
        }
        Record next = successor(stored);
        next.availabilityState = allPassed(checks) ? "ready" : "blocked";
        next.readinessChecks = checks;
        next.activationReceipt.reset();
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse Runtime::activate(const std::string& id, bool authorityPresent,
                                                    const std::string& idempotencyKey) const {
    if (!authorityPresent) fail(Failure::authorityMissing);
    return mutate("activate", idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        if (stored.packageState != "installed" || stored.availabilityState != "ready" ||
            stored.readinessChecks.empty() || !allPassed(stored.readinessChecks)) {
            fail(Failure::invalidTransition);
        }
        Receipt activation = innerReceipt("activation_readiness", idempotencyKey, stored.recordDigest,
                                          readinessDigest(stored.readinessChecks));
        Record next = successor(stored);
        next.availabilityState = "active";
        next.activationReceipt = activation;
        return Body{sealed(std::move(next)), std::move(activation)};
    });
}

NativeCapabilityLifecycleResponse Runtime::availabilityAction(const std::string& id, const std::string& action,
                                                              std::string_view from, std::string_view to,
                                                              const std::string& idempotencyKey) const {
    return mutate(action, idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        if (stored.packageState != "installed" || stored.availabilityState != from) fail(Failure::invalidTransition);
        Record next = successor(stored);
        next.availabilityState = std::string(to);
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse Runtime::pause(const std::string& id, const std::string& idempotencyKey) const {
    return availabilityAction(id, "pause", "active", "paused", idempotencyKey);
}

NativeCapabilityLifecycleResponse Runtime::resume(const std::string& id, bool authorityPresent,
                                                  const std::string& idempotencyKey) const {
    if (!authorityPresent) fail(Failure::authorityMissing);
    return availabilityAction(id, "resume", "paused", "active", idempotencyKey);
}

NativeCapabilityLifecycleResponse Runtime::terminalAction(const std::string& id, const std::string& action,
                                                          std::string_view package,
                                                          const std::string& idempotencyKey) const {
    return mutate(action, idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        if (stored.taskState == "running") fail(Failure::invalidTransition);
        // Uninstall without a retire first only while nothing is available.
        if (package == "uninstalled" && stored.packageState != "retired" && stored.availabilityState != "inactive") {
            fail(Failure::invalidTransition);
        }
        Record next = successor(stored);
        next.packageState = std::string(package);
        next.availabilityState = "inactive";
        next.activationReceipt.reset();
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse Runtime::retire(const std::string& id, bool explicitUserConfirmed,
                                                  const std::string& idempotencyKey) const {
    if (!explicitUserConfirmed) fail(Failure::confirmationRequired);
    return terminalAction(id, "retire", "retired", idempotencyKey);
}

NativeCapabilityLifecycleResponse Runtime::uninstall(const std::string& id, bool explicitUserConfirmed,
                                                     const std::string& idempotencyKey) const {
    if (!explicitUserConfirmed) fail(Failure::confirmationRequired);
    return terminalAction(id, "uninstall", "uninstalled", idempotencyKey);
}

// ---- Same-trust update ----

NativeCapabilityLifecycleResponse Runtime::autoUpdateSameTrust(const std::string& id, const std::string& version,
                                                               const std::string& contentDigest,
                                                               const NativeCapabilityTrustTuple& trustTuple,
                                                               bool postflightPassed,
                                                               const std::string& idempotencyKey) const {
    if (!isVersion(version) || !isHex64(contentDigest) || !validTrust(trustTuple)) fail(Failure::invalidRequest);
    return mutate("same_trust_update", idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        if (!stored.explicitFirstInstall || stored.trustTuple != trustTuple || stored.contentDigest == contentDigest) {
            fail(Failure::trustDriftRequiresConfirmation);
        }
        Receipt rollback = innerReceipt("rollback_snapshot", idempotencyKey, stored.recordDigest, stored.contentDigest);
        Record next = successor(stored);
        if (postflightPassed) {
            next.version = version;
            next.contentDigest = contentDigest;
            next.trustTuple = trustTuple;
        }
        next.improvementState = std::string(text(postflightPassed ? NativeCapabilityImprovementState::applied
                                                                  : NativeCapabilityImprovementState::rolledBack));
        next.previousContentDigest = stored.contentDigest;
        next.rollbackReceipt = rollback;
        next.improvementEvidence.reset();
        return Body{sealed(std::move(next)), std::move(rollback)};
    });
}

// ---- Improvement ----

NativeCapabilityLifecycleResponse Runtime::observeImprovement(const std::string& id,
                                                              const std::vector<std::string>& feedbackHandles,
                                                              const std::string& feedbackDigest,
                                                              const std::optional<std::string>& candidateVersion,
                                                              const std::optional<std::string>& candidateContentDigest,
                                                              const std::string& idempotencyKey) const {
    if (!validHandles(feedbackHandles) || !isHex64(feedbackDigest) ||
        candidateVersion.has_value() != candidateContentDigest.has_value()) {
        fail(Failure::invalidRequest);
    }
    if (candidateVersion && (!isVersion(*candidateVersion) || !isHex64(*candidateContentDigest))) {
        fail(Failure::invalidRequest);
    }
    using State = NativeCapabilityImprovementState;
    return mutate("observe_improvement", idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        const auto state = stored.typedImprovementState();
        if (stored.packageState != "installed" ||
            (state != State::none && state != State::applied && state != State::rolledBack) ||
            (candidateContentDigest && *candidateContentDigest == stored.contentDigest)) {
            fail(Failure::invalidTransition);
        }
        NativeCapabilityImprovementEvidence evidence;
        evidence.feedbackHandles = feedbackHandles;
        evidence.feedbackDigest = feedbackDigest;
        evidence.baseVersion = stored.version;
        evidence.baseContentDigest = stored.contentDigest;
        evidence.candidateVersion = candidateVersion;
        evidence.candidateContentDigest = candidateContentDigest;
        Record next = successor(stored);
        next.improvementEvidence = std::move(evidence);
        next.improvementState = std::string(text(candidateVersion ? State::candidate : State::none));
        return Body{sealed(std::move(next)), std::nullopt};
    });
}

NativeCapabilityLifecycleResponse Runtime::previewImprovement(const std::string& id, const std::string& diffHandle,
                                                              const std::string& diffDigest,
                                                              const std::vector<std::string>& evidenceHandles,
                                                              const std::string& idempotencyKey) const {
    if (!isIdentifier(diffHandle) || !isHex64(diffDigest) || !validHandles(evidenceHandles)) {
        fail(Failure::invalidRequest);
    }
    using State = NativeCapabilityImprovementState;
    return mutate("preview_improvement", idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        const auto& evidence = stored.improvementEvidence;
        if (stored.packageState != "installed" || stored.typedImprovementState() != State::candidate || !evidence ||
            !evidence->candidateVersion || !evidence->candidateContentDigest ||
            evidence->baseVersion != stored.version || evidence->baseContentDigest != stored.contentDigest) {
            fail(Failure::invalidTransition);
        }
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
        Record next = successor(stored);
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

NativeCapabilityLifecycleResponse Runtime::approveImprovement(const std::string& id, const std::string& previewDigest,
                                                              bool explicitUserConfirmed,
                                                              const std::string& idempotencyKey) const {
    if (!explicitUserConfirmed) fail(Failure::confirmationRequired);
    if (!isHex64(previewDigest)) fail(Failure::invalidRequest);
    using State = NativeCapabilityImprovementState;
    return mutate("approve_improvement", idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        const auto& evidence = stored.improvementEvidence;
        // Whatever stands between the person's approval and the stored preview, the approval
        // names a digest that is not the one to approve.
        if (stored.packageState != "installed" || stored.typedImprovementState() != State::previewed || !evidence ||
            evidence->previewDigest != previewDigest) {
            fail(Failure::digestMismatch);
        }
        Receipt approval = innerReceipt("improvement_approval", idempotencyKey, stored.recordDigest, previewDigest);
        Record next = successor(stored);
        next.improvementEvidence->previewDigest = previewDigest;
        next.improvementEvidence->approvalReceipt = approval;
        next.improvementState = std::string(text(State::approved));
        return Body{sealed(std::move(next)), std::move(approval)};
    });
}

NativeCapabilityLifecycleResponse Runtime::applyApprovedImprovement(const std::string& id, const std::string& version,
                                                                    const std::string& contentDigest,
                                                                    const NativeCapabilityTrustTuple& trustTuple,
                                                                    const std::string& approvedPreviewDigest,
                                                                    bool postflightPassed,
                                                                    const std::string& idempotencyKey) const {
    if (!isVersion(version) || !isHex64(contentDigest) || !validTrust(trustTuple) || !isHex64(approvedPreviewDigest)) {
        fail(Failure::invalidRequest);
    }
    using State = NativeCapabilityImprovementState;
    return mutate("apply_improvement", idempotencyKey, [&](Store& store) {
        const Record& stored = changeableRecord(id, store);
        const auto& evidence = stored.improvementEvidence;
        if (stored.packageState != "installed" || !stored.explicitFirstInstall ||
            stored.typedImprovementState() != State::approved || !evidence) {
            fail(Failure::invalidTransition);
        }
        if (stored.trustTuple != trustTuple) fail(Failure::trustDriftRequiresConfirmation);
        if (evidence->previewDigest != approvedPreviewDigest || !evidence->approvalReceipt ||
            evidence->approvalReceipt->afterDigest != approvedPreviewDigest) {
            fail(Failure::digestMismatch);
        }
        if (evidence->approvalReceipt->action != "improvement_approval" || evidence->candidateVersion != version ||
            evidence->candidateContentDigest != contentDigest || stored.version != evidence->baseVersion ||
            stored.contentDigest != evidence->baseContentDigest || stored.contentDigest == contentDigest) {
            fail(Failure::invalidTransition);
        }
        Receipt rollback =
            innerReceipt("improvement_rollback_snapshot", idempotencyKey, stored.recordDigest, stored.contentDigest);
        Record next = successor(stored);
        if (postflightPassed) {
            next.version = version;
            next.contentDigest = contentDigest;
            next.trustTuple = trustTuple;
        }
        next.improvementState = std::string(text(postflightPassed ? State::applied : State::rolledBack));
        next.previousContentDigest = stored.contentDigest;
        next.rollbackReceipt = rollback;
        return Body{sealed(std::move(next)), std::move(rollback)};
    });
}

} // namespace tavrix
