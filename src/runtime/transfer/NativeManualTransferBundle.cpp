/*
 * Builds a Plan from a selection, then turns an approved Plan into files on disk and a Receipt.
 * prepare filters the paths by category and consent before it reads a file, and hashes the JSON of
 * the finished plan; that digest is both the approval token and part of the bundle folder's name.
 * execute opens both folders again, holds the checked contents in memory and writes payloads,
 * manifest, checksums and receipt in that order. The source and bundle descriptors stay open
 * through two read-back passes, while requireFolder keeps reopening the paths to show that they
 * still lead to the same folders.
 */
#include "runtime/transfer/NativeManualTransferBundle.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/transfer/NativeTransferBundle.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace tavrix::NativeManualTransfer {

namespace {

using nlohmann::json;

// Lower-cases each part after splitting, so comparisons with the lower-case category names ignore
// case: "Skills/A.md" gives "skills" and "a.md".
std::vector<std::string> loweredParts(std::string_view text) {
    std::vector<std::string> parts = NativeTransferBundle::nonEmptyParts(text);
    for (std::string& part : parts) {
        part = unicode::lowercased(part);
    }
    return parts;
}

bool contains(const std::vector<std::string>& parts, std::string_view value) {
    return std::find(parts.begin(), parts.end(), value) != parts.end();
}

// A folder's path as written into documents and compared: no trailing "/".
std::string rootText(const std::filesystem::path& root) {
    std::string text = root.native();
    // The size test keeps the root folder as "/" instead of emptying it: "/data//" becomes
    // "/data", "/" stays. prepare appends its own "/" to this text when it looks for nesting.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Opens the path anew, because a descriptor already held keeps pointing at the old folder after a
// rename and could not show that the path now leads elsewhere.
void requireFolder(const std::filesystem::path& root, const Identity& expected) {
    const UniqueFd again = openDirectory(root);
    if (!identity(again.get()).sameFile(expected)) {
        raise(Failure::stalePlan);
    }
}

// The order is part of the hashed bytes, so the same categories give the same digest however the
// caller listed them.
json categoriesArray(const std::set<std::string>& enabled) {
    json array = json::array();
    for (const std::string& name : enabled) { // std::set iterates ascending
        array.push_back(name);
    }
    return array;
}

// Digests and read-back comparisons work on these exact bytes, so a change to the JSON form
// changes the digest of every plan.
Bytes serialize(const json& document) { return toBytes(PlatformJSON::compactSorted(document)); }

// The text behind the digest, hashed but not written into the bundle. It covers each field of the
// Plan except the digest itself, so a different file identity, sensitivity finding or consent
// needs a new approval. The destination is represented by device and inode only, the source by its
// whole dictionary.
json planDocument(const Plan& plan) {
    json entries = json::array();
    for (const Entry& entry : plan.entries) {
        entries.push_back(json{
            {"relative_path", entry.relativePath},
            {"category", entry.category},
            {"byte_count", entry.byteCount},
            {"sha256", entry.sha256},
            {"identity", entry.identity.dictionary()},
            {"sensitivity", json{{"policy_version", entry.sensitivity.policyVersion},
                                 {"status", std::string(NativeExportSensitivity::rawValue(entry.sensitivity.status))},
                                 {"reason_ids", entry.sensitivity.reasonIDs}}},
        });
    }
    return json{
        {"schema", std::string(planSchema)},
        {"source_root", rootText(plan.sourceRoot)},
        {"destination_root", rootText(plan.destinationRoot)},
        {"source_identity", plan.sourceIdentity.dictionary()},
        {"destination_device", plan.destinationIdentity.device},
        {"destination_inode", plan.destinationIdentity.inode},
        {"mode", plan.options.mode},
        {"enabled_categories", categoriesArray(plan.options.enabledCategories)},
        {"session_content_approved", plan.options.sessionContentApproved},
        {"entries", std::move(entries)},
    };
}

// Position links an entry to its file: entry 3 is stored as "payload-0003". File identities and
// sensitivity findings are left out here; plan_sha256 ties the manifest to the plan that held
// them. The two false flags are constants, not measurements.
json manifestDocument(const Plan& plan) {
    json entries = json::array();
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const Entry& entry = plan.entries[i];
        entries.push_back(json{
            {"payload", payloadName(i)},
            {"relative_path", entry.relativePath},
            {"category", entry.category},
            {"byte_count", entry.byteCount},
            {"sha256", entry.sha256},
        });
    }
    return json{
        {"schema", std::string(manifestSchema)},
        {"plan_sha256", plan.digest},
        {"source_root", rootText(plan.sourceRoot)},
        {"destination_root", rootText(plan.destinationRoot)},
        {"mode", plan.options.mode},
        {"enabled_categories", categoriesArray(plan.options.enabledCategories)},
        {"session_content_approved", plan.options.sessionContentApproved},
        {"entries", std::move(entries)},
        {"network_called", false},
        {"source_mutated", false},
        {"claim_boundary", std::string(claimBoundary)},
    };
}

// Claims only observed bytes, because it is written before the last checks of execute have run.
// The verified status exists solely in the Receipt that execute returns. The manifest's hash binds
// this document to one manifest, and through it to the payload hashes.
json receiptDocument(const Plan& plan, std::string_view manifestSHA256) {
    return json{
        {"schema", std::string(receiptSchema)},
        {"status", "local_bytes_observed"},
        {"transaction_completion_proven", false},
        {"plan_sha256", plan.digest},
        {"manifest_sha256", std::string(manifestSHA256)},
        {"file_count", plan.entries.size()},
        {"bytes", plan.totalBytes()},
        {"network_called", false},
        {"source_mutated", false},
        {"provider_effect_proven", false},
        {"remote_sync_proven", false},
    };
}

// One of the bundle's own files, read back; anything but the expected bytes is verificationFailed.
Bytes readBundleFile(const std::string& name, int bundle) {
    try {
        // The limit for payloads also bounds the manifest, the checksum file and the receipt, as
        // they are read back through this call too.
        return readSelected(name, bundle, maximumFileBytes).bytes;
    } catch (const Error<Failure>&) {
        raise(Failure::verificationFailed);
    }
}

// Compares with the bytes still held in memory, so no hash is needed.
void requireBundleFile(const std::string& name, int bundle, const Bytes& written) {
    if (readBundleFile(name, bundle) != written) {
        raise(Failure::verificationFailed);
    }
}

// Every payload matches its entry and every source file is still the one planned; then the manifest.
void readBack(const Plan& plan, int source, int bundle, const Bytes& manifest) {
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const Entry& entry = plan.entries[i];
        const Bytes payload = readBundleFile(payloadName(i), bundle);
        // Size and hash both come from the approved plan, not from the contents that were just
        // written.
        if (static_cast<std::int64_t>(payload.size()) != entry.byteCount || hash(payload) != entry.sha256) {
            raise(Failure::verificationFailed);
        }
        // Not wrapped like the bundle's own files: a source file that has vanished leaves with the
        // case the primitive gives it, not as verificationFailed.
        const SelectedFile again = readSelected(entry.relativePath, source, maximumFileBytes);
        // The identity counts as well as the hash, so a source file replaced by another with equal
        // bytes still makes the plan stale.
        if (again.identity != entry.identity || hash(again.bytes) != entry.sha256) {
            raise(Failure::stalePlan);
        }
    }
    requireBundleFile("manifest.json", bundle, manifest);
}

} // namespace

// Built on the first call and kept for the program's life, so the reference stays valid. "runs" is
// absent although category() files such paths under "sessions"; code that tests raw path parts has
// to name it separately.
const std::set<std::string>& categories() {
    static const std::set<std::string> names{"skills", "sessions", "knowledge", "ledgers"};
    return names;
}

const std::set<std::string>& supportedModes() {
    static const std::set<std::string> modes{"vault_only", "full_workspace", "custom"};
    return modes;
}

// For a plan from prepare the sum stays within maximumTotalBytes, far below what the type holds.
std::int64_t Plan::totalBytes() const {
    std::int64_t total = 0;
    for (const Entry& entry : entries) {
        total += entry.byteCount;
    }
    return total;
}

std::string Plan::bundleName() const { return "tavrix-transfer-" + digest; }

// Pads to four digits and never cuts: 7 gives "payload-0007", 127 gives "payload-0127", 12345
// keeps its five digits. Within maximumSelectedFiles the names therefore sort in plan order.
std::string payloadName(std::size_t index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    return "payload-" + digits;
}

std::string category(std::string_view relativePath, const std::optional<std::filesystem::path>& sourceRoot) {
    const std::vector<std::string> relative = loweredParts(relativePath);
    // Of the source folder only its own name counts: the folders above it are where the person
    // keeps the project (~/knowledge/app), not what its files are.
    std::vector<std::string> folder = sourceRoot ? loweredParts(sourceRoot->native()) : std::vector<std::string>{};
    // Keeps the last part only: "/home/u/sessions/app" leaves "app", so the "sessions" above it
    // has no effect. A missing root or "/" leaves the list empty.
    if (folder.size() > 1) folder.erase(folder.begin(), folder.end() - 1);
    // Tested before the other categories so that session content cannot pass under another name:
    // "skills/runs/a.txt" is "sessions", not "skills", and so needs consent.
    if (contains(relative, "sessions") || contains(relative, "runs") || contains(folder, "sessions") ||
        contains(folder, "runs")) {
        return "sessions";
    }
    // The first match from the left wins, and the file's own name counts as a part:
    // "docs/knowledge/skills/x" is "knowledge".
    for (const std::string& part : relative) {
        if (categories().contains(part)) {
            return part;
        }
    }
    if (!folder.empty() && categories().contains(folder.back())) {
        return folder.back();
    }
    return "workspace";
}

// Works from cheap to costly: the request, the path texts, the categories, and only then the
// folders and file contents. The first refusal ends it, and nothing is written.
Plan prepare(const std::filesystem::path& sourceRoot, const std::vector<std::string>& relativePaths,
             const std::filesystem::path& destinationRoot, const Options& options) {
    if (!supportedModes().contains(options.mode)) {
        raise(Failure::unsupportedMode);
    }
    const bool enabledKnown = std::all_of(options.enabledCategories.begin(), options.enabledCategories.end(),
                                          [](const std::string& name) { return categories().contains(name); });
    // Unknown category names are refused here, "workspace" among them, so the enabled set can be
    // trusted to hold only names from categories().
    if (!enabledKnown || relativePaths.empty() || relativePaths.size() > maximumSelectedFiles) {
        raise(Failure::invalidRequest);
    }
    validateRoot(sourceRoot);
    validateRoot(destinationRoot);
    const std::string sourceText = rootText(sourceRoot);
    const std::string destinationText = rootText(destinationRoot);
    // The added "/" limits the match to whole parts: "/a/bc" is not inside "/a/b", but "/a/b/c"
    // is. This looks at text alone; the opened folders are compared further down.
    if (sourceText == destinationText || sourceText.starts_with(destinationText + "/") ||
        destinationText.starts_with(sourceText + "/")) {
        raise(Failure::invalidRequest);
    }

    std::vector<std::string> paths;
    paths.reserve(relativePaths.size());
    for (const std::string& path : relativePaths) {
        // Text that is not UTF-8 stays as it is and is refused by validateRelative below.
        paths.push_back(unicode::nfc(path).value_or(path));
    }
    // Sorting makes payload numbers and the digest independent of the order in which files were
    // picked.
    std::stable_sort(paths.begin(), paths.end());
    std::set<std::string> lowered;
    for (const std::string& path : paths) {
        // Refuses exact repeats and also names that differ only in case, such as "Notes.md" and
        // "notes.md", which could not exist side by side on a case-insensitive volume.
        if (!lowered.insert(unicode::lowercased(path)).second) {
            raise(Failure::invalidRequest);
        }
    }

    const bool vaultOnly = options.mode == "vault_only";
    // An empty path leaves only the folder's own name to decide, so this holds for a source folder
    // named like a category, or "runs".
    const bool folderIsCategory = categories().contains(category("", sourceRoot));
    std::vector<std::string> pathCategories;
    for (const std::string& path : paths) {
        validateRelative(path);
        std::string fileCategory = category(path, sourceRoot);
        if (vaultOnly) {
            const std::vector<std::string> parts = loweredParts(path);
            // In this mode a category deeper in the path is not enough. "docs/skills/a.md" has the
            // category "skills", yet under "/home/u/app" it is refused because it starts with
            // "docs"; under "/home/u/skills" the folder itself satisfies the test.
            const bool firstIsCategory =
                !parts.empty() && (categories().contains(parts.front()) || parts.front() == "runs");
            if (!firstIsCategory && !folderIsCategory) {
                raise(Failure::disabledCategory);
            }
        }
        // Workspace files need no enabling in the other two modes, as the enabled set cannot name
        // them.
        if (fileCategory == "workspace") {
            if (vaultOnly) {
                raise(Failure::disabledCategory);
            }
        } else if (!options.enabledCategories.contains(fileCategory)) {
            raise(Failure::disabledCategory);
        }
        // Sessions need two separate permissions: the category enabled above and the consent flag
        // here.
        if (fileCategory == "sessions" && !options.sessionContentApproved) {
            raise(Failure::sessionConsentRequired);
        }
        pathCategories.push_back(std::move(fileCategory));
    }

    Plan plan;
    plan.sourceRoot = sourceRoot;
    plan.destinationRoot = destinationRoot;
    plan.options = options;
    {
        const UniqueFd source = openDirectory(sourceRoot);
        const UniqueFd destination = openDirectory(destinationRoot);
        plan.sourceIdentity = identity(source.get());
        plan.destinationIdentity = identity(destination.get());
        // Compares the opened folders by identity, which finds nesting that differing path texts
        // would hide. Both directions are tested, since either would mix the bundle with the
        // source.
        if (NativeManualTransfer::isWithin(source.get(), plan.destinationIdentity) ||
            NativeManualTransfer::isWithin(destination.get(), plan.sourceIdentity)) {
            raise(Failure::invalidRequest);
        }

        std::int64_t total = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SelectedFile file = readSelected(paths[i], source.get(), maximumFileBytes);
            total += static_cast<std::int64_t>(file.bytes.size());
            // Checked after each read, so at most one file beyond the limit has been held. A total
            // of exactly maximumTotalBytes is accepted.
            if (total > maximumTotalBytes) {
                raise(Failure::sizeLimit);
            }
            // Only facts about the file are kept; its bytes are dropped at the end of the round. A
            // blocking sensitivity result does not stop planning: it is recorded here, and execute
            // refuses it.
            plan.entries.push_back(Entry{
                .relativePath = paths[i],
                .category = pathCategories[i],
                .byteCount = static_cast<std::int64_t>(file.bytes.size()),
                .sha256 = hash(file.bytes),
                .sensitivity = NativeExportSensitivity::assess(file.bytes),
                .identity = file.identity,
            });
        }
    }
    // The files were read through the open descriptors, so the paths are checked once more in case
    // either was swapped meanwhile.
    requireFolder(sourceRoot, plan.sourceIdentity);
    requireFolder(destinationRoot, plan.destinationIdentity);

    // Must come last, because the document reads the other fields of the plan.
    plan.digest = hash(serialize(planDocument(plan)));
    return plan;
}

// Expects the Plan as prepare returned it: the approved digest is compared with the stored one,
// not computed anew. Errors thrown by either hook pass through and leave the bundle as it stands.
Receipt execute(const Plan& plan, std::string_view approvedDigest, const std::function<void()>& afterPayloadWrite,
                const std::function<void()>& afterReceiptWrite) {
    if (approvedDigest != plan.digest) {
        raise(Failure::approvalRequired);
    }
    // One blocked entry refuses the whole transfer, before a folder is opened.
    for (const Entry& entry : plan.entries) {
        if (!entry.sensitivity.canExport()) {
            raise(Failure::sensitivityBlocked);
        }
    }

    const UniqueFd source = openDirectory(plan.sourceRoot);
    const UniqueFd destination = openDirectory(plan.destinationRoot);
    if (!identity(source.get()).sameFile(plan.sourceIdentity) ||
        !identity(destination.get()).sameFile(plan.destinationIdentity)) {
        raise(Failure::stalePlan);
    }

    // All files are checked before the first is written, and the payloads come from these buffers.
    // A source change after this point therefore cannot alter what is written; the read-back
    // reports it as stalePlan.
    std::vector<Bytes> contents;
    contents.reserve(plan.entries.size());
    for (const Entry& entry : plan.entries) {
        SelectedFile file = readSelected(entry.relativePath, source.get(), maximumFileBytes);
        if (file.identity != entry.identity || hash(file.bytes) != entry.sha256) {
            raise(Failure::stalePlan);
        }
        contents.push_back(std::move(file.bytes));
    }
    requireFolder(plan.sourceRoot, plan.sourceIdentity);
    requireFolder(plan.destinationRoot, plan.destinationIdentity);

    // From here on a failure leaves the partial bundle folder for inspection.
    const std::string bundleName = plan.bundleName();
    const std::filesystem::path bundlePath = plan.destinationRoot / bundleName;
    // Creation is relative to the opened destination, and mkdirat either makes the folder or
    // fails, so there is no gap between a check and the creation. errno is read before another
    // call can overwrite it.
    if (sys::mkdirat(destination.get(), bundleName.c_str(), 0700) != 0) {
        raise(errno == EEXIST ? Failure::destinationExists : Failure::ioFailure);
    }
    const UniqueFd bundle(sys::openat(destination.get(), bundleName.c_str(), DescriptorWalk::directoryFlags));
    if (!bundle) {
        raise(Failure::ioFailure);
    }
    const Identity bundleIdentity = identity(bundle.get());
    // Confirms that the full path reported in the Receipt leads to the folder behind the
    // descriptor.
    requireFolder(bundlePath, bundleIdentity);

    for (std::size_t i = 0; i < contents.size(); ++i) {
        writeNew(contents[i], payloadName(i), bundle.get());
        if (afterPayloadWrite) {
            afterPayloadWrite();
        }
    }
    const Bytes manifest = serialize(manifestDocument(plan));
    writeNew(manifest, "manifest.json", bundle.get());
    std::vector<std::string> payloadHashes;
    for (const Entry& entry : plan.entries) {
        payloadHashes.push_back(entry.sha256);
    }
    // Uses the planned hashes; readBack then proves that the payload files match them.
    const Bytes checksums = checksumFile(manifest, payloadHashes);
    writeNew(checksums, "SHA256SUMS", bundle.get());

    // Runs before the receipt is written, so a bundle whose payloads or manifest fail this pass
    // never gets one.
    readBack(plan, source.get(), bundle.get(), manifest);
    requireFolder(plan.sourceRoot, plan.sourceIdentity);
    requireFolder(plan.destinationRoot, plan.destinationIdentity);
    requireFolder(bundlePath, bundleIdentity);
    // Flushing the bundle folder keeps the names inside it, flushing the destination keeps the
    // name of the bundle itself. Both precede the receipt, which should not outlast the files it
    // describes.
    if (sys::fsync(bundle.get()) != 0 || sys::fsync(destination.get()) != 0) {
        raise(Failure::ioFailure);
    }

    const Bytes receipt = serialize(receiptDocument(plan, hash(manifest)));
    writeNew(receipt, "receipt.json", bundle.get());
    if (afterReceiptWrite) {
        afterReceiptWrite();
    }
    requireBundleFile("receipt.json", bundle.get(), receipt);
    if (sys::fsync(bundle.get()) != 0) {
        raise(Failure::verificationFailed);
    }

    // The second pass catches changes made since the first, including any made while the receipt
    // hook ran.
    readBack(plan, source.get(), bundle.get(), manifest);
    requireFolder(plan.sourceRoot, plan.sourceIdentity);
    requireFolder(bundlePath, bundleIdentity);

    std::set<std::string> expected{"manifest.json", "receipt.json", "SHA256SUMS"};
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        expected.insert(payloadName(i));
    }
    // Equality refuses extra names as well as missing ones: a plan of two files must show exactly
    // five names.
    if (NativeTransferBundle::inventory(bundle.get()) != expected) {
        raise(Failure::verificationFailed);
    }
    // readBack does not cover this file, so it is compared on its own.
    requireBundleFile("SHA256SUMS", bundle.get(), checksums);

    return Receipt{
        .status = "verified_local_copy",
        .bundleURL = bundlePath,
        .planSHA256 = plan.digest,
        .fileCount = static_cast<std::int64_t>(plan.entries.size()),
        .bytes = plan.totalBytes(),
        .networkCalled = false,
        .sourceMutated = false,
    };
}

// Hash, two spaces and name form the line that checksum tools such as sha256sum read. A payload's
// name comes from its position, so the hashes must be in plan order; two hashes give three lines.
Bytes checksumFile(ByteView manifest, const std::vector<std::string>& payloadHashes) {
    std::string text = hash(manifest) + "  manifest.json\n";
    for (std::size_t i = 0; i < payloadHashes.size(); ++i) {
        text += payloadHashes[i] + "  " + payloadName(i) + "\n";
    }
    return toBytes(text);
}

} // namespace tavrix::NativeManualTransfer
