// Reading "receipt.json" of an artifact folder: every key, value and version rule, or invalidRequest.
#include "runtime/hostconfig/NativeHostConfigurationModel.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <set>

namespace tavrix::NativeHostConfigurationTransaction {

namespace {

using nlohmann::json;

// These keys are in every accepted receipt. parseReceipt adds further keys by version and demands
// the exact set: 17 keys for a plain version 1, 20 for version 1 with a metadata policy, 20 for
// versions 2 and 3, and 24 for version 4.
constexpr std::array<std::string_view, 17> baseKeys{"schema",
                                                    "status",
                                                    "transaction_completion_proven",
                                                    "host_id",
                                                    "target",
                                                    "scope",
                                                    "plan_sha256",
                                                    "before_sha256",
                                                    "after_sha256",
                                                    "backup",
                                                    "authentication_verified",
                                                    "host_receipt_verified",
                                                    "provider_effect_verified",
                                                    "runtime_invocation_proven",
                                                    "host_received",
                                                    "provider_effect_proven",
                                                    "auth_status"};
// Each of these must be present as a JSON false; a receipt that claims one of them as true is
// refused. All are base keys too, so the exact key set guarantees that the later lookup finds
// them.
constexpr std::array<std::string_view, 7> falseFlags{
    "transaction_completion_proven", "authentication_verified", "host_receipt_verified", "provider_effect_verified",
    "runtime_invocation_proven",     "host_received",           "provider_effect_proven"};

// Exactly one version digit follows this prefix, so a text ending in "v10" is one character too
// long and is refused.
constexpr std::string_view schemaPrefix = "tavrix.host_configuration_receipt.v";

[[noreturn]] void refuse() { raise(FailureCase::invalidRequest); }

void require(bool condition) {
    if (!condition) {
        refuse();
    }
}

// The type test has to come first, because get_ref throws the library's own type error on a value
// that is not a string.
bool isDigestValue(const json& value) { return value.is_string() && isDigest(value.get_ref<const std::string&>()); }

// A missing key or a value of another type counts as a mismatch and does not throw, so this can be
// asked before the key set is known to be exact.
bool isText(const json& object, const char* key, std::string_view expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// The path exactly as a directory path reads back: no "//", no trailing "/", no "." or "..".
bool readsBack(const std::string& path) {
    // Refuses the empty path and "/" itself. The first character is not looked at here; callers
    // test for the leading '/' themselves.
    if (path.size() < 2 || path.back() == '/') {
        return false;
    }
    std::size_t start = 1;
    while (start <= path.size()) {
        // For the last component find() returns npos, which min() turns into the path's length.
        // With "/a//b" the parts are "a" and then an empty one at index 3, which refuses the path.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void checkRecoverySource(const json& value, const Path& targetURL, const Path& scopeRoot,
                         const Path& artifactDirectory) {
    require(value.is_string());
    const std::string& source = value.get_ref<const std::string&>();
    // The shape is settled before the path is split. A receipt may not name its own folder as the
    // source, since a recovery writes into a new folder.
    require(source.starts_with('/') && source != artifactDirectory.native() && readsBack(source));
    const std::vector<std::string> parts = relativeParts(source, scopeRoot);
    // The source folder has to lie in the same directory as the target and its last part has to be
    // an artifact name.
    require(parentPath(source) == parentPath(targetURL.native()) && isArtifactName(parts.back()));
}

} // namespace

// The schema selects the version, the version selects the key set, and only then are the remaining
// values read. The host, paths and folder passed in are what the receipt must repeat character for
// character; the first broken rule ends with invalidRequest.
ReceiptFields parseReceipt(ByteView bytes, const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                           const Path& artifactDirectory) {
    // The limit is tested before any parsing work; a receipt of exactly the maximum size is still
    // accepted.
    require(static_cast<std::int64_t>(bytes.size()) <= maximumReceiptBytes);
    json parsed;
    try {
        NativeJSONSetting::validateObject(bytes);
        parsed = json::parse(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        // Errors of the validator and of the JSON library leave here as the same invalidRequest as
        // any other broken rule.
        refuse();
    }
    require(parsed.is_object());
    // Read only through find() until the key set is known to be exact.
    const json& receipt = parsed;

    std::set<std::string> allowed(baseKeys.begin(), baseKeys.end());
    const auto schema = receipt.find("schema");
    require(schema != receipt.end() && schema->is_string());
    const std::string& schemaText = schema->get_ref<const std::string&>();
    int version = 1;
    if (schemaText.starts_with(schemaPrefix) && schemaText.size() == schemaPrefix.size() + 1) {
        const char digit = schemaText.back();
        // "v3" gives '3' - '0' = 3, while "v7" gives 0. Version 0 takes the branch for versions
        // below 2 and is refused at its end.
        version = digit >= '1' && digit <= '4' ? digit - '0' : 0;
    } else {
        version = 0;
    }

    const auto beforeFound = receipt.find("before_sha256");
    // A missing key reads as null for now; the key set check further down refuses that case. A
    // null stands for a target that did not exist before the transaction.
    const json before = beforeFound != receipt.end() ? *beforeFound : json();
    // The three metadata keys come as a group and only in version 1. One of the other two without
    // "metadata_policy" is never added to the allowed set and so fails the key check.
    if (receipt.contains("metadata_policy")) {
        require(version == 1 && isText(receipt, "metadata_policy", "retainOriginalProvenance"));
        const auto preserved = receipt.find("original_inode_metadata_preserved");
        // The flag has to agree with "before_sha256": with a null there, no earlier file existed
        // and the flag must be false; with a digest it must be true.
        require(preserved != receipt.end() && preserved->is_boolean() && preserved->get<bool>() == !before.is_null());
        const auto provenance = receipt.find("replacement_provenance_sha256");
        require(provenance != receipt.end() && (provenance->is_null() || isDigestValue(*provenance)));
        allowed.insert({"metadata_policy", "original_inode_metadata_preserved", "replacement_provenance_sha256"});
    }

    if (version >= 2) {
        allowed.insert({"operation", "recovery_source", "recovery_source_receipt_sha256"});
        const auto receiptDigest = receipt.find("recovery_source_receipt_sha256");
        // The key itself is required even where its value may be null, as in version 4 with a
        // missing source receipt.
        require(receiptDigest != receipt.end());
        if (version == 4) {
            allowed.insert({"recovery_source_receipt_status", "recovery_source_file", "recovery_source_sha256",
                            "recovery_source_observation_sha256"});
            const bool missing = isText(receipt, "recovery_source_receipt_status", "missing");
            require(missing || isText(receipt, "recovery_source_receipt_status", "invalid"));
            require(isText(receipt, "recovery_source_file", "backup") ||
                    isText(receipt, "recovery_source_file", "staged"));
            const auto sourceDigest = receipt.find("recovery_source_sha256");
            const auto after = receipt.find("after_sha256");
            // The digest of the recovery source must equal the digest of the published bytes,
            // because restoring a selected file publishes that file's content.
            require(sourceDigest != receipt.end() && isDigestValue(*sourceDigest) && after != receipt.end() &&
                    *sourceDigest == *after);
            const auto observation = receipt.find("recovery_source_observation_sha256");
            require(observation != receipt.end() && isDigestValue(*observation));
            // The status and the digest must fit together: a missing source receipt has no digest,
            // an invalid one was still read and has one.
            require(missing ? receiptDigest->is_null() : isDigestValue(*receiptDigest));
        } else {
            require(isDigestValue(*receiptDigest));
        }
        // Object keys are unique, so an equal count together with every key being allowed proves
        // the sets equal. From here on operator[] on the const object is defined, which it is not
        // for an absent key.
        require(receipt.size() == allowed.size());
        for (const auto& [key, value] : receipt.items()) {
            require(allowed.contains(key));
        }
        static constexpr std::array<std::string_view, 3> operations{"restore_original", "restore_absence",
                                                                    "restore_selected"};
        // Versions 2, 3 and 4 map to indexes 0, 1 and 2, so version 3 must say "restore_absence".
        require(isText(receipt, "operation", operations[static_cast<std::size_t>(version - 2)]));
        checkRecoverySource(receipt["recovery_source"], targetURL, scopeRoot, artifactDirectory);
    } else {
        require(receipt.size() == allowed.size());
        for (const auto& [key, value] : receipt.items()) {
            require(allowed.contains(key));
        }
        // This is where an unknown schema, carried as version 0, is refused.
        require(version == 1);
    }

    require(isText(receipt, "status", "local_bytes_observed") && isText(receipt, "host_id", hostID) &&
            isText(receipt, "target", targetURL.native()) && isText(receipt, "scope", scopeRoot.native()) &&
            isText(receipt, "auth_status", "unverified") && isDigestValue(receipt["plan_sha256"]));
    for (const std::string_view flag : falseFlags) {
        const json& value = receipt[std::string(flag)];
        require(value.is_boolean() && !value.get<bool>());
    }

    const json& after = receipt["after_sha256"];
    // Version 3 leaves no file at the target, so it has no digest afterwards; the other versions
    // must have one.
    require(version == 3 ? after.is_null() : isDigestValue(after));
    const json& backup = receipt["backup"];
    if (before.is_null()) {
        // Without an earlier file there is nothing to back up, and an absence recovery is
        // impossible because it needs a file to move away.
        require(version != 3 && backup.is_null());
    } else {
        require(isDigestValue(before));
        // An install may record equal digests before and after; a recovery that changes nothing is
        // refused.
        require(version != 1 || before != after);
        // The backup path must point into the folder being read, so a receipt copied into another
        // folder does not pass.
        require(backup.is_string() && backup.get_ref<const std::string&>() == artifactDirectory.native() + "/backup");
    }

    static constexpr std::array<std::string_view, 4> names{"install", "restore_original", "restore_absence",
                                                           "restore_selected"};
    ReceiptFields fields;
    // Here the index is version - 1, because "install" has no operation key in the receipt and is
    // derived from version 1 alone.
    fields.operation = std::string(names[static_cast<std::size_t>(version - 1)]);
    fields.originalPlan = receipt["plan_sha256"].get<std::string>();
    if (!before.is_null()) {
        fields.beforeHash = before.get<std::string>();
    }
    if (!after.is_null()) {
        fields.afterHash = after.get<std::string>();
    }
    return fields;
}

// Works out target and scope from the receipt itself, for a caller that knows only the folder and
// the host. An unusable folder or receipt gives nullopt.
std::optional<ReceiptLocation> receiptLocation(const std::string& hostID, const Path& artifactDirectory) {
    const std::string& folder = artifactDirectory.native();
    // The folder name is judged before the disk is touched.
    if (!folder.starts_with('/') || !readsBack(folder) || !isArtifactName(artifactDirectory.filename().native())) {
        return std::nullopt;
    }
    Bytes bytes;
    try {
        bytes = readAbsoluteFile(artifactDirectory / "receipt.json", maximumReceiptBytes).bytes;
    } catch (const Failure&) {
        return std::nullopt;
    } catch (const Error<ChosenFolderError>&) {
        return std::nullopt;
    }
    json parsed;
    try {
        NativeJSONSetting::validateObject(bytes);
        parsed = json::parse(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto target = parsed.find("target");
    const auto scope = parsed.find("scope");
    if (target == parsed.end() || scope == parsed.end() || !target->is_string() || !scope->is_string()) {
        return std::nullopt;
    }
    const std::string& targetText = target->get_ref<const std::string&>();
    const std::string& scopeText = scope->get_ref<const std::string&>();
    // The leading '/' is tested separately because readsBack skips it. The target must be a direct
    // neighbour of the artifact folder.
    if (!targetText.starts_with('/') || !scopeText.starts_with('/') || !readsBack(targetText) ||
        parentPath(targetText) != parentPath(folder)) {
        return std::nullopt;
    }
    // Target and scope are compared with their own text here, so this pass decides on the rest:
    // host, key set, flags, digests, backup path and recovery source.
    try {
        (void)parseReceipt(bytes, hostID, Path(targetText), Path(scopeText), artifactDirectory);
    } catch (const Failure&) {
        return std::nullopt;
    }
    return ReceiptLocation{Path(targetText), Path(scopeText)};
}

} // namespace tavrix::NativeHostConfigurationTransaction
