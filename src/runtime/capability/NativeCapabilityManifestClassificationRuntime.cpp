/*
 * Classifies a capability package manifest into one of four families and records the outcome as a
 * digest-sealed receipt in a JSON ledger file. A request is checked completely before the file
 * system is touched. Then a process-wide mutex and a lock file are taken, the ledger is read or
 * reused from memory, and the idempotency key decides between a new receipt and the stored one.
 * Both outcomes end by writing the whole ledger through a temporary and renewing the mark that
 * lets the next call skip reading. That kept ledger is shared by all runtimes in the process, so
 * it is touched only under both locks.
 */
#include "runtime/capability/NativeCapabilityManifestClassificationRuntime.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Identifier.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/ReceiptLedgerFile.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <unordered_set>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;
using CapabilityManifestClassificationRuntime = NativeCapabilityManifestClassificationRuntime;
using CapabilityManifestClassificationManifest = NativeCapabilityPackageManifestDocument;
using CapabilityManifestClassificationReceipt = NativeCapabilityManifestClassificationReceipt;
using CapabilityManifestClassificationNoEffect = NativeCapabilityManifestClassificationNoEffect;
using CapabilityManifestClassificationRequest = NativeCapabilityManifestClassificationRequest;
using CapabilityManifestClassificationFailure = NativeCapabilityManifestClassificationError;
namespace D = JSONDecoding;

namespace {

using JSON = nlohmann::json;

// Exactly three numeric parts and at most one suffix: "1.2.3" and "1.2.3-beta.1" match, "1.2" and
// "v1.2.3" do not. "1.2.3-a+b" fails too, because the suffix class holds no plus sign. Dependency
// ranges are tested with the same pattern, so each must be written as one plain version.
constexpr std::string_view capabilityManifestClassificationVersionPattern =
    "^[0-9]+\\.[0-9]+\\.[0-9]+(?:[-+][0-9A-Za-z.-]+)?$";
constexpr std::string_view manifestSchema = "tavrix.capability_lifecycle.package_manifest.v1";
constexpr std::string_view canonicalProfile = "tavrix.canonical_json.sha256.v1";
constexpr std::string_view operationName = "classify_capability_manifest";
constexpr std::string_view executionClass = "automatic_read_only";
constexpr std::string_view statusClassified = "classified";
constexpr std::string_view eventClassified = "capability.classified";
constexpr std::string_view stateUnclassified = "unclassified";
// The receipt ID is this prefix and the idempotency key, so key "a1" gives "classification.a1".
// The joined text must itself pass isLowercaseIdentifier, or verifyReceipt refuses the receipt
// when the ledger is next read.
constexpr std::string_view capabilityManifestClassificationReceiptPrefix = "classification.";
// Matched exactly, case included. The matching name also becomes the receipt's state_after, so a
// name removed here makes stored receipts of that family fail verification, and with them the
// whole ledger.
constexpr std::array<std::string_view, 4> capabilityManifestClassificationFamilies{"agent", "skill", "tool", "mcp"};
// Receipts nest one level below their map, their flags one more.
constexpr std::size_t capabilityManifestClassificationMaximumLedgerDepth = 8;

bool isFamily(std::string_view text) {
    return std::find(capabilityManifestClassificationFamilies.begin(), capabilityManifestClassificationFamilies.end(),
                     text) != capabilityManifestClassificationFamilies.end();
}

[[noreturn]] void capabilityManifestClassificationInvalidRequest() {
    fail(CapabilityManifestClassificationFailure::invalidRequest);
}
// Stands for a ledger that cannot be read, decoded, locked or written. A ledger that decodes but
// whose entries contradict each other or fail verification goes to storedInvalid instead.
[[noreturn]] void capabilityManifestClassificationDurability() {
    fail(CapabilityManifestClassificationFailure::durabilityFailure);
}
[[noreturn]] void storedInvalid() { fail(CapabilityManifestClassificationFailure::storedReceiptInvalid); }

// The receipt's own digest is left out of the text, so the result is the same before and after
// that field is filled. Every other field must already have its final value.
std::string receiptDigest(const CapabilityManifestClassificationReceipt& receipt) {
    std::string text;
    // Only spares reallocations; a longer receipt still fits.
    text.reserve(1200);
    receipt.appendCanonical(text, false);
    return sha256Hex(text);
}

// The structural rules of a manifest, in the order they are tested.
bool structureHolds(const CapabilityManifestClassificationManifest& m) {
    // The family is deliberately not judged in this function: the callers test it afterwards, so
    // an unknown family gets unsupportedFamily rather than invalidRequest.
    if (m.schema != manifestSchema || m.schemaVersion != 1 || m.canonicalProfile != canonicalProfile) return false;
    if (!isLowercaseIdentifier(m.packageID) ||
        !matchesAnchored(capabilityManifestClassificationVersionPattern, m.version) || !isSha256Hex(m.contentDigest))
        return false;
    if (!isLowercaseIdentifier(m.source.kind) || !isLowercaseIdentifier(m.source.provenanceHandle) ||
        !isSha256Hex(m.source.sourceDigest)) {
        return false;
    }
    const auto& trust = m.trustTuple;
    if (!isLowercaseIdentifier(trust.publisherID) || !isLowercaseIdentifier(trust.trustDomain) ||
        !isLowercaseIdentifier(trust.authorityScope) || !isLowercaseIdentifier(trust.updateChannel)) {
        return false;
    }
    // No dependencies at all is fine, and 32 is the last accepted count. Action handles below have
    // the same ceiling but need at least one entry.
    if (m.dependencies.size() > 32) return false;
    // The set holds views into the manifest's own strings, which stay put because the manifest is
    // a const reference for the whole call.
    std::unordered_set<std::string_view> dependencyIDs;
    for (const auto& dependency : m.dependencies) {
        // insert reports false for a package ID already seen, so one package cannot be listed
        // twice, even with different versions or digests.
        if (!dependencyIDs.insert(dependency.packageID).second) return false;
    }
    for (const auto& dependency : m.dependencies) {
        if (!isLowercaseIdentifier(dependency.packageID) ||
            !matchesAnchored(capabilityManifestClassificationVersionPattern, dependency.versionRange) ||
            !isSha256Hex(dependency.contentDigest)) {
            return false;
        }
    }
    if (m.actionHandles.empty() || m.actionHandles.size() > 32) return false;
    std::unordered_set<std::string_view> handles;
    for (const auto& handle : m.actionHandles) {
        if (!handles.insert(handle).second) return false;
    }
    if (!std::all_of(m.actionHandles.begin(), m.actionHandles.end(),
                     [](const std::string& handle) { return isLowercaseIdentifier(handle); })) {
        return false;
    }
    // All four assurances must be true and both write flags below false; one wrong flag makes the
    // manifest an invalid request.
    if (!(m.immutableSource && m.allowlistVerified && m.hashVerified && m.rollbackAvailable)) return false;
    if (m.nativeHostSlotWrite || m.upstreamMutation) return false;
    // Tests only that the digest has the form of a SHA-256. Whether it fits the content is decided
    // later by comparing it with canonicalManifestDigest, which has its own error.
    return isSha256Hex(m.manifestDigest);
}

// ---- The ledger ----

struct CapabilityManifestClassificationLedger {
    // Keyed by idempotency key, as is requestDigests, and loadLedger makes sure both maps have the
    // same keys. The ordering of std::map matters: encoded() relies on it to write members in
    // sorted order.
    std::map<std::string, CapabilityManifestClassificationReceipt> receipts;
    std::map<std::string, std::string> requestDigests;
};

// Reads one receipt where the reader stands; a missing, repeated or mistyped key is malformed.
class ReceiptReader {
  public:
    explicit ReceiptReader(StrictJSONReader& reader) : reader_(reader) {}

    CapabilityManifestClassificationReceipt read() {
        CapabilityManifestClassificationReceipt receipt;
        // An entry's position is its bit in `seen`: "schema" is bit 0 and
        // "classification_receipt_digest" bit 17. A new string key therefore means raising the
        // array size and moving the two bits and the full mask below.
        const std::array<std::pair<std::string_view, std::string CapabilityManifestClassificationReceipt::*>, 18> texts{
            {
                {"schema", &CapabilityManifestClassificationReceipt::schema},
                {"operation", &CapabilityManifestClassificationReceipt::operation},
                {"status", &CapabilityManifestClassificationReceipt::status},
                {"receipt_id", &CapabilityManifestClassificationReceipt::receiptID},
                {"idempotency_key", &CapabilityManifestClassificationReceipt::idempotencyKey},
                {"correlation_id", &CapabilityManifestClassificationReceipt::correlationID},
                {"request_digest", &CapabilityManifestClassificationReceipt::requestDigest},
                {"event", &CapabilityManifestClassificationReceipt::event},
                {"package_id", &CapabilityManifestClassificationReceipt::packageID},
                {"classified_family", &CapabilityManifestClassificationReceipt::classifiedFamily},
                {"manifest_digest", &CapabilityManifestClassificationReceipt::manifestDigest},
                {"content_digest", &CapabilityManifestClassificationReceipt::contentDigest},
                {"source_digest", &CapabilityManifestClassificationReceipt::sourceDigest},
                {"trust_tuple_digest", &CapabilityManifestClassificationReceipt::trustTupleDigest},
                {"state_before", &CapabilityManifestClassificationReceipt::stateBefore},
                {"state_after", &CapabilityManifestClassificationReceipt::stateAfter},
                {"classified_at", &CapabilityManifestClassificationReceipt::classifiedAt},
                {"classification_receipt_digest",
                 &CapabilityManifestClassificationReceipt::classificationReceiptDigest},
            }};
        constexpr std::uint32_t replayedBit = 1u << 18;
        constexpr std::uint32_t noEffectBit = 1u << 19;
        // Twenty set bits, 0xFFFFF: 18 for the strings, one for receipt_replayed and one for
        // no_effect. The final comparison succeeds only when every one of them was met.
        constexpr std::uint32_t all = (1u << 20) - 1;
        std::uint32_t seen = 0;
        std::unordered_set<std::string> others;
        reader_.beginObject();
        while (const auto key = reader_.nextKey()) {
            const auto text =
                std::find_if(texts.begin(), texts.end(), [&](const auto& entry) { return entry.first == *key; });
            if (text != texts.end()) {
                // Marked before the value is read, so a repeated key is refused before it can
                // overwrite the first value.
                mark(seen, 1u << static_cast<unsigned>(text - texts.begin()));
                reader_.readString(receipt.*(text->second));
            } else if (*key == "receipt_replayed") {
                mark(seen, replayedBit);
                receipt.receiptReplayed = reader_.boolean();
            } else if (*key == "no_effect") {
                mark(seen, noEffectBit);
                receipt.noEffect = CapabilityManifestClassificationNoEffect::fromJSON(reader_.value());
            } else {
                // An unknown key is tolerated once and refused when repeated. Its value is still
                // read, which moves the reader on to the next key, and is then dropped: it takes
                // no part in the digest and is gone after the next write.
                if (!others.insert(std::string(*key)).second) capabilityManifestClassificationDurability();
                (void)reader_.value();
            }
        }
        if (seen != all) capabilityManifestClassificationDurability();
        return receipt;
    }

  private:
    // Sets one bit per key and fails when it is already set. A key that never came is found only
    // after the loop, by comparing with the full mask.
    static void mark(std::uint32_t& seen, std::uint32_t bit) {
        if (seen & bit) capabilityManifestClassificationDurability();
        seen |= bit;
    }

    StrictJSONReader& reader_;
};

// Checks the shape only: both maps present, and no key repeated at any level walked here. Reader
// and decoding errors pass through for loadLedger to translate; whether the entries agree is also
// left to loadLedger.
CapabilityManifestClassificationLedger decodeLedger(std::string_view text) {
    StrictJSONReader reader(text, capabilityManifestClassificationMaximumLedgerDepth);
    CapabilityManifestClassificationLedger ledger;
    bool haveReceipts = false;
    bool haveDigests = false;
    std::unordered_set<std::string> others;
    reader.beginObject();
    while (const auto key = reader.nextKey()) {
        if (*key == "receipts") {
            if (haveReceipts) capabilityManifestClassificationDurability();
            haveReceipts = true;
            reader.beginObject();
            while (const auto entry = reader.nextKey()) {
                // The name is copied before the receipt is read, as the same reader then goes on
                // to other keys.
                std::string name(*entry);
                CapabilityManifestClassificationReceipt receipt = ReceiptReader(reader).read();
                // emplace does not replace an existing entry, so a repeated idempotency key shows
                // up as false and refuses the file instead of letting one receipt hide another.
                if (!ledger.receipts.emplace(std::move(name), std::move(receipt)).second)
                    capabilityManifestClassificationDurability();
            }
        } else if (*key == "requestDigests") {
            if (haveDigests) capabilityManifestClassificationDurability();
            haveDigests = true;
            reader.beginObject();
            while (const auto entry = reader.nextKey()) {
                std::string name(*entry);
                std::string digest = reader.string();
                if (!ledger.requestDigests.emplace(std::move(name), std::move(digest)).second)
                    capabilityManifestClassificationDurability();
            }
        } else {
            if (!others.insert(std::string(*key)).second) capabilityManifestClassificationDurability();
            (void)reader.value();
        }
    }
    reader.finish();
    // An empty map is accepted but an absent one is not: {"receipts":{},"requestDigests":{}}
    // decodes to an empty ledger, while {} is refused.
    if (!haveReceipts || !haveDigests) capabilityManifestClassificationDurability();
    return ledger;
}

// The ledger in the folder, read and checked; the empty ledger when there is no file.
CapabilityManifestClassificationLedger loadLedger(int folder, std::size_t bound) {
    const auto bytes = ReceiptLedgerFile::read(folder, CapabilityManifestClassificationRuntime::ledgerFileName, bound,
                                               CapabilityManifestClassificationFailure::unsafeFilesystem,
                                               CapabilityManifestClassificationFailure::durabilityFailure);
    if (!bytes) return {}; // nothing classified yet
    CapabilityManifestClassificationLedger ledger;
    try {
        // The view borrows from `bytes`, which outlives the decoding; the ledger returned owns its
        // strings.
        ledger = decodeLedger(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const Error<StrictJSONReaderError>&) {
        capabilityManifestClassificationDurability();
    } catch (const Error<JSONDecodingError>&) {
        capabilityManifestClassificationDurability();
    }
    // Equal sizes plus a successful lookup for every receipt prove that the key sets are the same.
    // With receipts {a, b} and digests {a, c} the sizes agree, but the lookup of b fails.
    if (ledger.receipts.size() != ledger.requestDigests.size()) storedInvalid();
    for (const auto& [key, receipt] : ledger.receipts) {
        const auto digest = ledger.requestDigests.find(key);
        if (digest == ledger.requestDigests.end()) storedInvalid();
        // The request digest is held twice, in the receipt and in the second map, and both must
        // agree. One bad entry refuses the whole ledger, so a call with an unrelated key fails as
        // well.
        if (receipt.idempotencyKey != key || digest->second != receipt.requestDigest ||
            !CapabilityManifestClassificationRuntime::verifyReceipt(receipt)) {
            storedInvalid();
        }
    }
    return ledger;
}

// The ledger the process last read and checked, or wrote, under both locks: the file it stands
// for, the ledger and each receipt's member text ("key":{...}), made once (a receipt never
// changes). Trusted only while the file's mark is unchanged; emptied by a call that fails after
// changing it, so the next call reads the file again.
struct CapabilityManifestClassificationLedgerMemory {
    // Empty when the kept ledger matches no known file. currentLedger then never reuses it.
    std::optional<FileIdentity> mark;
    CapabilityManifestClassificationLedger ledger;
    // Has the same keys as the ledger's two maps, since add() is the one place that fills all
    // three. Changing a receipt in the ledger directly would leave its text here out of date and
    // the old text would be written.
    std::map<std::string, std::string> receiptTexts;
    // An estimate used to reserve space in encoded(), not a length to rely on: replacing an
    // existing key counts it again.
    std::size_t textBytes = 0;

    void forget() { *this = CapabilityManifestClassificationLedgerMemory{}; }
    // Leaves the mark alone, so after a call the memory may be ahead of the file. The caller must
    // write the ledger and renew the mark, or forget the memory.
    void add(const std::string& key, CapabilityManifestClassificationReceipt receipt, std::string digest) {
        std::string text;
        PlatformJSON::appendQuoted(text, key);
        text += ':';
        // Must come before the receipt is moved into the map below. The text includes the
        // receipt's digest, since this is the form that is stored.
        receipt.appendCanonical(text, true);
        // The text already holds the quoted key and its colon. The 8 covers the digest entry's
        // four quotes, one colon and one comma, and the comma between receipts, seven characters
        // in all when nothing needs escaping.
        textBytes += text.size() + key.size() + digest.size() + 8;
        receiptTexts.insert_or_assign(key, std::move(text));
        ledger.receipts.insert_or_assign(key, std::move(receipt));
        ledger.requestDigests.insert_or_assign(key, std::move(digest));
    }
    // The ledger's file form, the receipts joined from their kept texts.
    [[nodiscard]] std::string encoded() const {
        // Gives compact JSON with sorted keys: "receipts" comes before "requestDigests", and both
        // maps iterate in key order. The fixed parts take 13 + 20 + 2 = 35 characters, which the
        // 64 reserved beyond textBytes covers; an empty ledger is just those 35.
        std::string out;
        out.reserve(textBytes + 64);
        out += "{\"receipts\":{";
        bool first = true;
        for (const auto& [key, text] : receiptTexts) {
            if (!first) out += ',';
            first = false;
            out += text;
        }
        out += "},\"requestDigests\":{";
        first = true;
        for (const auto& [key, digest] : ledger.requestDigests) {
            if (!first) out += ',';
            first = false;
            PlatformJSON::appendQuoted(out, key);
            out += ':';
            PlatformJSON::appendQuoted(out, digest);
        }
        out += "}}";
        return out;
    }
};

// Held under both locks of a classification.
CapabilityManifestClassificationLedgerMemory& capabilityManifestClassificationLedgerMemory() {
    // One object for the whole process, whatever root a runtime was built with. Runtimes on
    // different roots therefore displace each other's ledger, and the mark comparison in
    // currentLedger is what makes each read its own file again.
    static CapabilityManifestClassificationLedgerMemory memory;
    return memory;
}

// Brings the memory to the ledger in the folder: kept while the file's mark is the one it
// stands for, otherwise read, checked whole and kept anew.
CapabilityManifestClassificationLedgerMemory& currentLedger(int folder, std::size_t bound) {
    CapabilityManifestClassificationLedgerMemory& memory = capabilityManifestClassificationLedgerMemory();
    std::optional<FileIdentity> found;
    {
        UniqueFd file;
        try {
            // Opened on each call even when the memory is current, because the mark has to come
            // from the file as it is now. Only SecureDirectoryError is caught; a leaf refused as
            // unsafeFilesystem ends the call.
            file = SecureDirectory::openExistingRegularLeaf(
                std::string(CapabilityManifestClassificationRuntime::ledgerFileName), folder,
                CapabilityManifestClassificationFailure::unsafeFilesystem);
        } catch (const Error<SecureDirectoryError>&) {
            memory.forget(); // missingLeaf: nothing classified yet
            return memory;
        }
        // Taken before loadLedger reads the file by name in a separate step. The lock file keeps
        // other classifications from replacing the ledger between the two, so the mark and the
        // content belong together.
        found = FileIdentity::ofDescriptor(file.get());
        if (!found) capabilityManifestClassificationDurability();
    }
    // The kept ledger may have been read under a larger bound.
    if (static_cast<std::uintmax_t>(found->size) > bound) capabilityManifestClassificationDurability();
    // On a match nothing is parsed or verified again, which saves recomputing a digest for every
    // stored receipt.
    if (memory.mark && *memory.mark == *found) return memory;
    // Emptied before the read, so when loadLedger throws, no entries of the former file remain.
    memory.forget();
    CapabilityManifestClassificationLedger read = loadLedger(folder, bound);
    // at() cannot miss here, as loadLedger has just found a request digest for each receipt.
    // Adding also renders each receipt's text, which later writes reuse.
    for (auto& [key, receipt] : read.receipts)
        memory.add(key, std::move(receipt), read.requestDigests.at(key));
    // Set last: if an add() throws halfway, the mark is still empty and the partial ledger is not
    // reused.
    memory.mark = found;
    return memory;
}

// Copies the request's values without testing them, so classify must have accepted the request
// first. `digest` is the digest of the whole request, not of the manifest.
CapabilityManifestClassificationReceipt buildReceipt(const CapabilityManifestClassificationRequest& request,
                                                     const std::string& digest) {
    const CapabilityManifestClassificationManifest& manifest = request.capabilityPackageManifest;
    CapabilityManifestClassificationReceipt receipt;
    receipt.schema = std::string(CapabilityManifestClassificationRuntime::schema);
    receipt.operation = std::string(operationName);
    receipt.status = std::string(statusClassified);
    receipt.receiptID = std::string(capabilityManifestClassificationReceiptPrefix) + request.idempotencyKey;
    receipt.idempotencyKey = request.idempotencyKey;
    receipt.correlationID = request.correlationID;
    receipt.requestDigest = digest;
    receipt.event = std::string(eventClassified);
    receipt.packageID = manifest.packageID;
    receipt.classifiedFamily = manifest.family;
    receipt.manifestDigest = manifest.manifestDigest;
    receipt.contentDigest = manifest.contentDigest;
    receipt.sourceDigest = manifest.source.sourceDigest;
    receipt.trustTupleDigest = CapabilityManifestClassificationRuntime::trustTupleDigest(manifest.trustTuple);
    receipt.stateBefore = std::string(stateUnclassified);
    receipt.stateAfter = manifest.family;
    receipt.receiptReplayed = false;
    // The time comes from the request and no clock is read. Together with the fixed fields this
    // makes the receipt depend on the request alone.
    receipt.classifiedAt = request.requestedAt;
    receipt.noEffect = CapabilityManifestClassificationNoEffect{};
    // Has to remain the last assignment, because the digest covers all the fields set above.
    receipt.classificationReceiptDigest = receiptDigest(receipt);
    return receipt;
}

// Used both to name new temporaries and to find those left by killed writers. The two uses must
// share one prefix, or leftovers would no longer be recognised.
constexpr std::string_view capabilityManifestClassificationTemporaryPrefix =
    ".native-capability-manifest-classifications-";

// Replaces the ledger with `bytes` through an exclusive temporary; the caller holds both locks.
// A ledger its own reader would refuse is never written.
void writeLedger(int folder, const std::string& bytes, std::size_t bound) {
    // Uses the same limit as currentLedger, and a ledger of exactly `bound` bytes passes in both.
    // The test comes before any file is created, so a ledger that has grown too large leaves the
    // old file as it was.
    if (bytes.size() > bound) capabilityManifestClassificationDurability();
    const std::string target(CapabilityManifestClassificationRuntime::ledgerFileName);
    SecureDirectory::requireAbsentOrRegularLeaf(target, folder,
                                                CapabilityManifestClassificationFailure::unsafeFilesystem);
    try {
        // The new bytes go to a temporary in the same folder and take the ledger's name at commit,
        // so a failure while writing leaves the former ledger in place.
        AtomicFileWriter writer(folder, TemporaryPrefix{capabilityManifestClassificationTemporaryPrefix}, target);
        writer.write(asBytes(bytes));
        writer.commit();
    } catch (const Error<AtomicFileWriterError>& error) {
        // These two codes concern what was found in the folder and are reported as
        // unsafeFilesystem; every other writer error counts as a durability failure.
        if (error.code() == AtomicFileWriterError::temporaryUnavailable ||
            error.code() == AtomicFileWriterError::notRegularFile) {
            fail(CapabilityManifestClassificationFailure::unsafeFilesystem);
        }
        capabilityManifestClassificationDurability();
    }
}

} // namespace

// ---- The request ----

CapabilityManifestClassificationRequest::NativeCapabilityManifestClassificationRequest(
    CapabilityManifestClassificationManifest manifest, std::string expectedDigest, std::string key,
    std::string correlation, std::string at)
    : capabilityPackageManifest(std::move(manifest)), expectedManifestDigest(std::move(expectedDigest)),
      idempotencyKey(std::move(key)), correlationID(std::move(correlation)), requestedAt(std::move(at)) {}

// requestDigest is taken over this object, so each of the eight members takes part in telling a
// replay from a conflict. Adding, renaming or dropping one changes the digest of every request,
// and keys already in the ledger would then answer with replayConflict.
JSON CapabilityManifestClassificationRequest::toJSON() const {
    return JSON{{"schema", schema},
                {"operation", operation},
                {"execution_class", executionClass},
                {"capability_package_manifest", capabilityPackageManifest.toJSON()},
                {"expected_manifest_digest", expectedManifestDigest},
                {"idempotency_key", idempotencyKey},
                {"correlation_id", correlationID},
                {"requested_at", requestedAt}};
}

// Checks presence and types only. A wrong schema, operation or execution class is accepted here
// and refused by classify.
CapabilityManifestClassificationRequest CapabilityManifestClassificationRequest::fromJSON(const JSON& json) {
    const JSON& object = D::object(json);
    CapabilityManifestClassificationRequest request;
    request.schema = D::requiredString(object, "schema");
    request.operation = D::requiredString(object, "operation");
    request.executionClass = D::requiredString(object, "execution_class");
    request.capabilityPackageManifest =
        CapabilityManifestClassificationManifest::fromJSON(D::required(object, "capability_package_manifest"));
    request.expectedManifestDigest = D::requiredString(object, "expected_manifest_digest");
    request.idempotencyKey = D::requiredString(object, "idempotency_key");
    request.correlationID = D::requiredString(object, "correlation_id");
    request.requestedAt = D::requiredString(object, "requested_at");
    return request;
}

// ---- Digests and checks ----

CapabilityManifestClassificationRuntime::NativeCapabilityManifestClassificationRuntime(std::optional<fs::path> dataRoot,
                                                                                       std::size_t ledgerBound)
    : root_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), ledgerBound_(ledgerBound) {}

// Static, so it serialises all runtimes in the process, including those with different roots. They
// need it because they share the kept ledger; the lock file does the same between processes.
std::mutex& CapabilityManifestClassificationRuntime::lock() {
    static std::mutex mutex;
    return mutex;
}

std::string CapabilityManifestClassificationRuntime::canonicalManifestDigest(
    const CapabilityManifestClassificationManifest& manifest) {
    return PlatformJSON::compactSortedSHA256(manifest.projectionJSON());
}

std::string CapabilityManifestClassificationRuntime::trustTupleDigest(
    const CapabilityManifestClassificationManifest::TrustTuple& trustTuple) {
    return PlatformJSON::compactSortedSHA256(trustTuple.toJSON());
}

std::string
CapabilityManifestClassificationRuntime::requestDigest(const CapabilityManifestClassificationRequest& request) {
    return PlatformJSON::compactSortedSHA256(request.toJSON());
}

// Form is tested before family, and family before the digest, so the error names the first rule
// that fails. classify applies the same tests in the same order with one more comparison between
// them; a rule changed here has to be changed there too.
void CapabilityManifestClassificationRuntime::checkManifest(const CapabilityManifestClassificationManifest& manifest) {
    if (!structureHolds(manifest)) capabilityManifestClassificationInvalidRequest();
    if (!isFamily(manifest.family)) fail(CapabilityManifestClassificationFailure::unsupportedFamily);
    if (canonicalManifestDigest(manifest) != manifest.manifestDigest)
        fail(CapabilityManifestClassificationFailure::manifestDigestMismatch);
}

bool CapabilityManifestClassificationRuntime::isInternetDateTime(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SS" and a zone: no fraction, no date alone, no missing zone.
    const auto digitsAt = [&](std::initializer_list<std::size_t> positions) {
        return std::all_of(positions.begin(), positions.end(),
                           [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; });
    };
    // Must come before any character is looked at, since the positions below index the text
    // unchecked. "2000-01-31T08:30:00Z" has 20 characters and "2000-01-31T08:30:00+02:00" has 25;
    // a fraction or a missing zone gives another length or fails the tests below.
    if (text.size() != 20 && text.size() != 25) return false;
    if (!digitsAt({0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) || text[4] != '-' || text[7] != '-' ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return false;
    }
    if (text.size() == 20) {
        if (text[19] != 'Z') return false;
    } else if ((text[19] != '+' && text[19] != '-') || !digitsAt({20, 21, 23, 24}) || text[22] != ':') {
        return false;
    }
    // The tests above see only digits and separators, so a month of 13 gets this far; whether the
    // numbers make a real time is left to the parser.
    return iso8601::parse(text).has_value();
}

bool CapabilityManifestClassificationRuntime::verifyReceipt(const CapabilityManifestClassificationReceipt& r) {
    // The digest is taken first, whatever else fails.
    const std::string digest = receiptDigest(r);
    // Judges the receipt by itself, which is all loadLedger can do without the request. A receipt
    // marked as replayed or with any effect flag set is refused, so neither can stand in the
    // ledger.
    return r.schema == schema && r.operation == operationName && r.status == statusClassified &&
           r.event == eventClassified && r.stateBefore == stateUnclassified && r.stateAfter == r.classifiedFamily &&
           !r.receiptReplayed && isInternetDateTime(r.classifiedAt) && isLowercaseIdentifier(r.receiptID) &&
           isLowercaseIdentifier(r.idempotencyKey) && isLowercaseIdentifier(r.correlationID) &&
           isLowercaseIdentifier(r.packageID) && isSha256Hex(r.requestDigest) && isSha256Hex(r.manifestDigest) &&
           isSha256Hex(r.contentDigest) && isSha256Hex(r.sourceDigest) && isSha256Hex(r.trustTupleDigest) &&
           isSha256Hex(r.classificationReceiptDigest) && isFamily(r.classifiedFamily) && !r.noEffect.anySet() &&
           r.classificationReceiptDigest == digest;
}

bool CapabilityManifestClassificationRuntime::verifyReceipt(const CapabilityManifestClassificationReceipt& r,
                                                            const CapabilityManifestClassificationManifest& manifest) {
    // The manifest's digest is computed again from its content, so a receipt cannot match a
    // manifest that merely carries the right digest text. It is last because && stops at the first
    // mismatch and spares that work.
    return verifyReceipt(r) && r.packageID == manifest.packageID && r.classifiedFamily == manifest.family &&
           r.manifestDigest == manifest.manifestDigest && r.contentDigest == manifest.contentDigest &&
           r.sourceDigest == manifest.source.sourceDigest &&
           r.trustTupleDigest == trustTupleDigest(manifest.trustTuple) &&
           manifest.manifestDigest == canonicalManifestDigest(manifest);
}

bool CapabilityManifestClassificationRuntime::verifyReceipt(const CapabilityManifestClassificationReceipt& r,
                                                            const CapabilityManifestClassificationRequest& request) {
    // The strictest of the three forms. It ties the receipt to one exact request and also tests
    // that the receipt ID is the prefix plus this key, where the plain form asks only for a valid
    // identifier.
    return verifyReceipt(r, request.capabilityPackageManifest) && r.requestDigest == requestDigest(request) &&
           r.idempotencyKey == request.idempotencyKey && r.correlationID == request.correlationID &&
           r.classifiedAt == request.requestedAt &&
           r.receiptID == std::string(capabilityManifestClassificationReceiptPrefix) + request.idempotencyKey &&
           r.manifestDigest == request.expectedManifestDigest;
}

// ---- Classification ----

CapabilityManifestClassificationReceipt
CapabilityManifestClassificationRuntime::classify(const CapabilityManifestClassificationRequest& request) const {
    // Everything down to the request digest works on the request alone. A refused request
    // therefore creates no folder, takes no lock and leaves the ledger unread.
    if (request.schema != schema || request.operation != operationName || request.executionClass != executionClass) {
        capabilityManifestClassificationInvalidRequest();
    }
    if (!isInternetDateTime(request.requestedAt)) capabilityManifestClassificationInvalidRequest();
    if (!isLowercaseIdentifier(request.idempotencyKey) || request.idempotencyKey.size() > maximumKeyLength ||
        !isLowercaseIdentifier(request.correlationID)) {
        capabilityManifestClassificationInvalidRequest();
    }
    if (!isSha256Hex(request.expectedManifestDigest)) capabilityManifestClassificationInvalidRequest();
    const CapabilityManifestClassificationManifest& manifest = request.capabilityPackageManifest;
    if (!structureHolds(manifest)) capabilityManifestClassificationInvalidRequest();
    if (!isFamily(manifest.family)) fail(CapabilityManifestClassificationFailure::unsupportedFamily);
    // With the comparison after it, this makes three values agree: the digest the caller expects,
    // the one the manifest declares and the one computed from its content. The cheap text
    // comparison goes first.
    if (request.expectedManifestDigest != manifest.manifestDigest)
        fail(CapabilityManifestClassificationFailure::manifestDigestMismatch);
    if (canonicalManifestDigest(manifest) != manifest.manifestDigest)
        fail(CapabilityManifestClassificationFailure::manifestDigestMismatch);
    const std::string digest = requestDigest(request);
    const std::string& key = request.idempotencyKey;

    // The mutex is taken before the file lock and, as locals are destroyed in reverse order,
    // released after it. The guard on the memory is declared later still, so a failed call empties
    // the memory while both locks are held.
    const std::lock_guard guard(lock());
    // From the root check on, the lock, the ledger and its temporaries are all reached through
    // this descriptor rather than by resolving the root path again.
    const UniqueFd folder =
        SecureDirectory::openRoot(root_, true, 0700, CapabilityManifestClassificationFailure::unsafeFilesystem);
    if (!SecureDirectory::matchesRoot(root_, folder.get()))
        fail(CapabilityManifestClassificationFailure::unsafeFilesystem);
    const FileLock fileLock = LockFile::acquire(
        folder.get(), std::string(lockFileName), FileLock::Mode::exclusive,
        LockFile::Wait::within(lockWait, std::chrono::milliseconds(2)), [](LockFile::Refusal refusal, int error) {
            // ELOOP on opening means that the lock file's name met a symbolic link, so it counts
            // as an unsafe file system. Other refusals, such as not getting the lock in time,
            // become durability failures.
            const bool unsafe =
                refusal == LockFile::Refusal::unsafe || (refusal == LockFile::Refusal::unopened && error == ELOOP);
            fail(unsafe ? CapabilityManifestClassificationFailure::unsafeFilesystem
                        : CapabilityManifestClassificationFailure::durabilityFailure);
        });
    // Every writer holds the lock while its temporary exists.
    ReceiptLedgerFile::removeKilledWriters(folder.get(), capabilityManifestClassificationTemporaryPrefix);

    CapabilityManifestClassificationLedgerMemory& memory = currentLedger(folder.get(), ledgerBound_);
    // Any failure from here on leaves the memory empty: the next call reads the file again.
    ForgetUnlessKept keep(memory);
    const CapabilityManifestClassificationLedger& ledger = memory.ledger;
    CapabilityManifestClassificationReceipt result;
    const auto stored = ledger.receipts.find(key);
    if (stored == ledger.receipts.end()) {
        result = buildReceipt(request, digest);
        // The receipt is in memory before it is on disk. If the write below fails, the guard
        // empties the memory, so the next call does not take this key for a stored one.
        memory.add(key, result, digest);
    } else {
        // The key alone does not make a replay; the whole request must be the same. Sending key
        // "a1" again with only requested_at changed gives another digest and ends in
        // replayConflict, with the stored receipt untouched.
        const auto storedDigest = ledger.requestDigests.find(key);
        if (storedDigest == ledger.requestDigests.end() || storedDigest->second != digest)
            fail(CapabilityManifestClassificationFailure::replayConflict);
        // The request digests already agree here, so a mismatch means that the stored receipt is
        // at fault, not the request; hence storedReceiptInvalid rather than a conflict.
        if (stored->second.requestDigest != digest || !verifyReceipt(stored->second, request)) storedInvalid();
        // A replay returns the stored receipt unchanged, with receipt_replayed still false, so
        // both answers are identical and carry the same digest.
        result = stored->second;
    }
    // Runs for replays too, which write the same receipts again. The file may get a new identity
    // each time, so the mark must be taken afterwards.
    writeLedger(folder.get(), memory.encoded(), ledgerBound_);
    // Still under both locks, so the name refers to the ledger just written and no other
    // classification can have replaced it.
    memory.mark = FileIdentity::ofName(folder.get(), std::string(ledgerFileName).c_str());
    // When no mark could be taken, the call still succeeds, because the ledger is already written.
    // Only the memory is given up, and the next call reads the file.
    keep.kept = memory.mark.has_value();
    return result;
}

} // namespace tavrix
