// Planning a change: what the target, its directories and the dependency files are now, named by
// the SHA-256 of a canonical plan document.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/hostconfig/NativeHostConfigurationFormat.hpp"
#include "runtime/hostconfig/NativeHostConfigurationModel.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <set>

namespace tavrix::NativeHostConfigurationTransaction {

namespace {

using nlohmann::json;

constexpr std::size_t maximumHostIDBytes = 128;
constexpr std::uint16_t specialModeBits = 07000;

// The limit counts bytes, not characters. Any clean text passes, since the fixed list of
// inspectable hosts is not consulted here.
bool validHostID(const std::string& hostID) {
    if (hostID.empty() || hostID.size() > maximumHostIDBytes) {
        return false;
    }
    const auto scalars = unicode::decode(hostID);
    return scalars &&
           std::none_of(scalars->begin(), scalars->end(), [](char32_t c) { return unicode::isControlOrFormat(c); });
}

// A value enters the plan document as its length and digest, not as its content. std::map yields
// the names in sorted order, so equal attributes give an equal array.
json attributeList(const std::map<std::string, Bytes>& attributes) {
    json list = json::array();
    for (const auto& [name, value] : attributes) {
        list.push_back(json{{"name", name}, {"bytes", value.size()}, {"sha256", sha256Hex(value)}});
    }
    return list;
}

// Keeps the order of the walk, outermost first; the order of an array is part of the text that is
// hashed.
json directoryList(const std::vector<DirectoryRecord>& chain) {
    json list = json::array();
    for (const DirectoryRecord& record : chain) {
        list.push_back(
            json{{"path", record.url}, {"device", record.identity.device}, {"inode", record.identity.inode}});
    }
    return list;
}

// Absence is written as null, so the key is present in the document either way.
json orNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// checkedTargetMetadata returns the setuid, setgid and sticky bits as part of the mode; planning
// refuses a file that has any of them, for the target and for a replacement source alike.
FileMetadata checkedMetadata(const std::string& name, int directory, const Identity& identity) {
    FileMetadata metadata = checkedTargetMetadata(name, directory, identity);
    if ((metadata.mode & specialModeBits) != 0) {
        raise(FailureCase::unsafePath);
    }
    return metadata;
}

} // namespace

// The ordinary form, with no replacement or recovery, so the new content must pass
// requireReadableContent.
Plan prepare(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
             const std::optional<Bytes>& expectedBefore, const Bytes& after, const std::vector<Path>& dependencies,
             MetadataPolicy metadataPolicy) {
    return prepare(hostID, targetURL, scopeRoot, expectedBefore, after, dependencies, std::nullopt, std::nullopt,
                   std::nullopt, false, std::nullopt, metadataPolicy);
}

Plan prepare(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
             const std::optional<Bytes>& expectedBefore, const Bytes& after, const std::vector<Path>& dependencies,
             const std::optional<Path>& replacementSource, const std::optional<Path>& recoverySource,
             const std::optional<std::string>& recoveryReceiptSHA256, bool restoresAbsence,
             const std::optional<SelectedRecoveryContext>& selectedRecovery, MetadataPolicy metadataPolicy) {
    // The checks on the request itself come before the first directory is opened.
    if (!validHostID(hostID) || dependencies.size() > maximumDependencies) {
        raise(FailureCase::invalidRequest);
    }
    if (static_cast<std::int64_t>(after.size()) > maximumTargetBytes ||
        (expectedBefore && static_cast<std::int64_t>(expectedBefore->size()) > maximumTargetBytes)) {
        raise(FailureCase::sizeLimit);
    }
    const std::vector<std::string> parts = relativeParts(targetURL, scopeRoot);

    const UniqueFd scope = openAbsoluteDirectory(scopeRoot);
    const std::vector<DirectoryRecord> scopeChain = absoluteDirectoryChain(scopeRoot);
    // The scope was opened once and then walked a second time for its chain. The last record must
    // be the directory already held, or the two walks saw different directories.
    if (scopeChain.empty() || !sameFile(scopeChain.back().identity, ChosenFolder::identity(scope.get()))) {
        raise(FailureCase::stalePlan);
    }
    // Missing directories are allowed: they are listed in the plan as ones to be created.
    const ParentWalk walk = walkParent(scope.get(), scopeRoot, parts, true);

    std::optional<Snapshot> current;
    // When parents are missing, walk.directory is a higher ancestor. Looking the name up there
    // could find an unrelated file.
    if (walk.missing.empty()) {
        current = selectedOrNil(parts.back(), walk.directory.get(), maximumTargetBytes);
    }
    const std::optional<Bytes> currentBytes = current ? std::optional<Bytes>(current->bytes) : std::nullopt;
    // Absent and empty are different: a caller expecting an empty file does not match a target
    // that is missing. Two absent values mean that a new file is planned.
    if (currentBytes != expectedBefore) {
        raise(FailureCase::stalePlan);
    }

    std::optional<FileMetadata> targetMetadata;
    if (current) {
        targetMetadata = checkedMetadata(parts.back(), walk.directory.get(), current->identity);
    }

    std::optional<FileMetadata> replacementMetadata;
    if (replacementSource) {
        const std::vector<std::string> sourceParts = absoluteParts(*replacementSource);
        const UniqueFd sourceParent = openAbsoluteDirectory(parentPath(replacementSource->native()));
        const auto source = selectedOrNil(sourceParts.back(), sourceParent.get(), maximumTargetBytes);
        // The source must hold exactly the bytes of `after`, so that its metadata and the content
        // to be written belong together.
        if (!source || source->bytes != after) {
            raise(FailureCase::stalePlan);
        }
        replacementMetadata = checkedMetadata(sourceParts.back(), sourceParent.get(), source->identity);
    }
    // Without a replacement source there is no metadata to apply, which counts as equal. With a
    // source and no target the result is false.
    const bool metadataEqual =
        !replacementMetadata ||
        (targetMetadata && targetMetadata->mode == replacementMetadata->mode &&
         targetMetadata->uid == replacementMetadata->uid && targetMetadata->gid == replacementMetadata->gid &&
         targetMetadata->attributes == replacementMetadata->attributes);
    // A plan that would change nothing is refused; a difference in metadata alone is enough to go
    // on. Restoring absence is exempt because `after` is empty there, and removing an empty file
    // would look like no change.
    if (current && current->bytes == after && metadataEqual && !restoresAbsence) {
        raise(FailureCase::invalidRequest);
    }
    // New content must read as its host reads the file; a recovery puts bytes back as they were.
    if (!replacementSource && !recoverySource && !restoresAbsence && !selectedRecovery) {
        requireReadableContent(hostID, targetURL, after);
    }

    // Sorted by path so that the order in which the caller lists dependencies does not alter the
    // digest.
    std::vector<Path> sorted = dependencies;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Path& a, const Path& b) { return a.native() < b.native(); });
    std::vector<DependencyRecord> records;
    std::set<std::string> seen;
    std::int64_t total = 0;
    for (const Path& dependency : sorted) {
        // Duplicates are found by path text. The target cannot be its own dependency, since
        // applying the plan would make that record stale.
        if (!seen.insert(dependency.native()).second || dependency.native() == targetURL.native()) {
            raise(FailureCase::invalidRequest);
        }
        (void)absoluteParts(dependency);
        // Taken before the read and checked again after it, so the bytes come from a file reached
        // through the recorded directories.
        const std::vector<DirectoryRecord> chain = absoluteDirectoryChain(parentPath(dependency.native()));
        const Snapshot snapshot = readAbsoluteFile(dependency, maximumDependencyBytes);
        total += static_cast<std::int64_t>(snapshot.bytes.size());
        if (total > maximumDependencyTotal) {
            raise(FailureCase::sizeLimit);
        }
        checkChain(chain);
        records.push_back(DependencyRecord{dependency.native(), snapshot.identity, sha256Hex(snapshot.bytes), chain});
    }

    const std::string afterSHA256 = sha256Hex(after);
    // The replacement source must also be listed as a dependency with the same identity and
    // digest. Its record is then covered by validateDependencies, and a change between the two
    // reads above is caught here.
    if (replacementSource) {
        const bool listed = std::any_of(records.begin(), records.end(), [&](const DependencyRecord& record) {
            return record.url == replacementSource->native() && record.identity == replacementMetadata->identity &&
                   record.sha256 == afterSHA256;
        });
        if (!listed) {
            raise(FailureCase::stalePlan);
        }
    }

    const std::optional<std::string> beforeSHA256 =
        current ? std::optional<std::string>(sha256Hex(current->bytes)) : std::nullopt;
    std::vector<DirectoryRecord> directoryChain = scopeChain;
    // The first record of walk.chain is the scope root, which already ends scopeChain. For scope
    // "/home/u" and target "/home/u/.c/f" the result is "/home", "/home/u", "/home/u/.c", each
    // once.
    directoryChain.insert(directoryChain.end(), walk.chain.begin() + 1, walk.chain.end());

    json dependencyList = json::array();
    for (const DependencyRecord& record : records) {
        dependencyList.push_back(json{{"path", record.url},
                                      {"identity", record.identity.dictionary()},
                                      {"sha256", record.sha256},
                                      {"directories", directoryList(record.directoryChain)}});
    }
    // Starts as the v1 form. The blocks below replace values or add keys for special plans, so an
    // ordinary plan carries none of the recovery keys.
    json document{
        {"schema", "tavrix.host_configuration_plan.v1"},
        {"host_id", hostID},
        {"target", targetURL.native()},
        {"scope", scopeRoot.native()},
        {"before_sha256", orNull(beforeSHA256)},
        {"after_sha256", afterSHA256},
        {"target_identity", current ? current->identity.dictionary() : json(nullptr)},
        {"target_mode", targetMetadata ? json(targetMetadata->mode) : json(nullptr)},
        {"target_uid", targetMetadata ? json(targetMetadata->uid) : json(nullptr)},
        {"target_gid", targetMetadata ? json(targetMetadata->gid) : json(nullptr)},
        {"target_attributes",
         attributeList(targetMetadata ? targetMetadata->attributes : std::map<std::string, Bytes>{})},
        {"directories", directoryList(directoryChain)},
        {"created_directories", walk.missing},
        {"dependencies", dependencyList},
    };

    // Only the policy that differs from strictCopy is written; a strictCopy plan has no such key.
    // It cannot be combined with a replacement, a recovery source or restored absence.
    if (metadataPolicy == MetadataPolicy::retainOriginalProvenance) {
        if (replacementSource || recoverySource || restoresAbsence) {
            raise(FailureCase::invalidRequest);
        }
        document["metadata_policy"] = std::string(rawValue(metadataPolicy));
    }
    // The source's metadata becomes part of the digest, because it is what the restored file is to
    // carry.
    if (replacementMetadata && recoverySource) {
        document["schema"] = "tavrix.host_configuration_plan.v2";
        document["operation"] = "restore_original";
        document["recovery_source"] = recoverySource->native();
        document["recovery_source_receipt_sha256"] = orNull(recoveryReceiptSHA256);
        document["replacement_metadata"] = json{{"uid", replacementMetadata->uid},
                                                {"gid", replacementMetadata->gid},
                                                {"mode", replacementMetadata->mode},
                                                {"attributes", attributeList(replacementMetadata->attributes)}};
    }
    // Needs an existing target to remove, empty `after`, and both the recovery source and its
    // receipt digest. With no replacement source, the v2 block above has not run.
    if (restoresAbsence) {
        if (!current || replacementSource || !after.empty() || !recoverySource || !recoveryReceiptSHA256) {
            raise(FailureCase::invalidRequest);
        }
        document["schema"] = "tavrix.host_configuration_plan.v3";
        document["operation"] = "restore_absence";
        // Null states that no file is to remain. plan.afterSHA256 below still holds the digest of
        // the empty bytes.
        document["after_sha256"] = nullptr;
        document["recovery_source"] = recoverySource->native();
        document["recovery_source_receipt_sha256"] = *recoveryReceiptSHA256;
    }
    // Builds on the v2 block, which has run whenever these conditions hold: its recovery and
    // replacement_metadata keys stay, and schema and operation are overwritten. This block must
    // therefore come after it.
    if (selectedRecovery) {
        if (restoresAbsence || !replacementMetadata || !recoverySource) {
            raise(FailureCase::invalidRequest);
        }
        document["schema"] = "tavrix.host_configuration_plan.v4";
        document["operation"] = "restore_selected";
        document["recovery_source_receipt_status"] = selectedRecovery->receiptStatus;
        document["recovery_source_file"] = selectedRecovery->sourceFileName;
        document["recovery_source_sha256"] = afterSHA256;
        document["recovery_source_observation_sha256"] = selectedRecovery->observationSHA256;
    }

    Plan plan;
    plan.hostID = hostID;
    plan.targetURL = targetURL;
    plan.scopeRoot = scopeRoot;
    plan.beforeSHA256 = beforeSHA256;
    plan.afterSHA256 = afterSHA256;
    // Computed after the last change to the document. Compact text with sorted keys makes the
    // digest depend on the values and not on the order in which keys were added.
    plan.digest = sha256Hex(PlatformJSON::compactSorted(document));
    plan.createdDirectoryPaths = walk.missing;
    plan.metadataPolicy = metadataPolicy;
    plan.before = currentBytes;
    plan.after = after;
    // The target fields are set together or not at all; validateTarget relies on a mode implying
    // an identity.
    if (current) {
        plan.targetIdentity = current->identity;
        plan.targetMode = targetMetadata->mode;
        plan.targetUID = targetMetadata->uid;
        plan.targetGID = targetMetadata->gid;
        plan.targetAttributes = targetMetadata->attributes;
    }
    // These values are moved out, so the document and its digest, which read them, must be
    // finished before this point.
    plan.directoryChain = std::move(directoryChain);
    plan.dependencies = std::move(records);
    plan.replacementMetadata = std::move(replacementMetadata);
    plan.recoverySource = recoverySource;
    plan.recoveryReceiptSHA256 = recoveryReceiptSHA256;
    plan.restoresAbsence = restoresAbsence;
    plan.selectedRecovery = selectedRecovery;
    return plan;
}

} // namespace tavrix::NativeHostConfigurationTransaction
