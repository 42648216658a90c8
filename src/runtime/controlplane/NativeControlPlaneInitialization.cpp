/*
 * Sets up a control-plane root folder in two steps and reports on an existing one. prepare writes
 * nothing and returns a plan whose digest covers the policy hashes, the mode and the identities of
 * the parent and root; apply takes that digest back as approval, locks the parent and then the
 * root, and publishes the files. inspect grades what is on disk under shared locks. The broker
 * folder functions follow the same pattern, with a digest over the present state that is computed
 * again under the root's lock before folders are made. Once publication has begun, a failure is
 * reported as outcomeUncertain.
 */
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"

#include "runtime/bootstrap/NativeBootstrapObservationReader.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeControlPlaneInitialization {

namespace {

namespace fs = std::filesystem;
namespace Reader = NativeBootstrapObservationReader;
using ChosenFolder::Identity;
using nlohmann::json;

// The schema strings are part of hashed documents, so changing one changes the digests made from
// it. intentSchema and intentStage are also compared by intentMatches: an intent already on disk
// with another value is graded invalidIntent.
constexpr std::string_view planSchema = "tavrix.control_plane_initialization_plan.v1";
constexpr std::string_view intentSchema = "tavrix.control_plane_initialization_intent.v1";
constexpr std::string_view intentStage = "intent_before_activation";
constexpr std::string_view brokerPlanSchema = "tavrix.broker_directory_plan.v1";
// Leaf names used inside contracts and state. They must agree with activationPath and
// ownershipPath, because apply writes by these names and then reads back through those paths.
constexpr std::string_view activationName = "control-plane-activation-v2.json";
constexpr std::string_view ownershipName = "control-plane-ownership-v2.json";

// The status of `name` in a folder, not following a link: what it is and its identity.
struct NameStatus {
    struct stat st {};
    Identity identity;
};

// Nothing when the name does not exist; unsafeFilesystem for any other failure.
std::optional<NameStatus> statusAt(int directory, const std::string& name) {
    // O_PATH with O_NOFOLLOW opens the name itself, even when it is a symbolic link. A dangling
    // link therefore counts as present, and fstat below reports a link rather than its target.
    const UniqueFd handle(sys::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW));
    if (!handle) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail(Failure::unsafeFilesystem);
    }
    NameStatus status;
    if (sys::fstat(handle.get(), &status.st) != 0) {
        fail(Failure::unsafeFilesystem);
    }
    status.identity = ChosenFolder::identity(handle.get());
    return status;
}

// Compares device and inode alone. Adding entries to a folder changes its times but not these two,
// so a folder that apply has just filled still matches the identity taken before.
bool sameObject(const Identity& a, const Identity& b) { return a.device == b.device && a.inode == b.inode; }

// Opens the path afresh, so comparing the result with a held descriptor shows whether the path
// still leads to that same folder.
Identity identityOfPath(const fs::path& folder) {
    const UniqueFd opened = ChosenFolder::openDirectory(folder);
    return ChosenFolder::identity(opened.get());
}

// The folder routine: create (when asked) and open a subfolder, checking owner and mode.
UniqueFd child(const std::string& name, int directory, bool create) {
    // EEXIST is accepted because the folder is opened and checked below in either case; a folder
    // left by an earlier attempt is reused if it passes.
    if (create && sys::mkdirat(directory, name.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(Failure::unsafeFilesystem);
    }
    UniqueFd folder = DescriptorWalk::openChildDirectory(directory, name);
    if (!folder) {
        fail(Failure::unsafeFilesystem);
    }
    struct stat st {};
    if (sys::fstat(folder.get(), &st) != 0) {
        fail(Failure::unsafeFilesystem);
    }
    // Permission bits only: a folder made inside a set-group-ID folder inherits that bit.
    const mode_t bits = st.st_mode & 0777;
    // The owner needs read, write and search, and neither group nor others may write. A subfolder
    // with mode 0755 passes and one with 0775 is refused; the root must be exactly 0700, so 0755
    // is refused there.
    const bool ownerOk = st.st_uid == ::getuid() && (bits & S_IRWXU) == S_IRWXU && (bits & (S_IWGRP | S_IWOTH)) == 0;
    if (!ownerOk || (name == rootName && bits != 0700)) {
        fail(Failure::unsafeFilesystem);
    }
    return folder;
}

// Anything under the name counts, a link or a folder included, since statusAt looks at the name
// without following it.
void absent(const std::string& name, int directory) {
    if (statusAt(directory, name)) {
        fail(Failure::existingPolicy);
    }
}

// None of the three policy files exists in the root.
void requireAbsent(int root) {
    absent(std::string(intentPath), root);
    for (const auto& [folderName, fileName] : {std::pair{"contracts", activationName}, {"state", ownershipName}}) {
        // Without the folder its policy file cannot exist either, so there is nothing to open. An
        // existing but empty contracts or state folder is accepted.
        if (!statusAt(root, folderName)) {
            continue;
        }
        const UniqueFd folder = child(folderName, root, false);
        absent(std::string(fileName), folder.get());
    }
}

// Takes ownership of the descriptor; callers go on through the lock's fd(). When no lock is
// obtained the call ends with busy.
FileLock lockFolder(UniqueFd folder, FileLock::Mode mode) {
    auto lock = FileLock::tryLock(std::move(folder), mode);
    if (!lock) {
        fail(Failure::busy);
    }
    return std::move(*lock);
}

UniqueFd duplicate(int descriptor) {
    UniqueFd copy(sys::dup(descriptor));
    if (!copy) {
        fail(Failure::unsafeFilesystem);
    }
    return copy;
}

void requireRootName(const fs::path& root, Failure failure) {
    if (root.filename() != rootName) {
        fail(failure);
    }
}

// Equality covers identity as well as bytes, so two snapshots can differ even when a file was
// replaced by another with the same content.
struct PolicyFile {
    Bytes bytes;
    Identity identity;
    friend bool operator==(const PolicyFile&, const PolicyFile&) = default;
};
using Snapshot = std::map<std::string, PolicyFile>;

// Reads the policy files that exist, keyed by their path below the root. A missing folder or file
// is left out without error, while one of the wrong kind, owner, link count or mode stops the
// whole reading.
Snapshot snapshot(int root) {
    Snapshot files;
    for (const std::string_view path : policyPaths) {
        const std::size_t slash = path.find('/');
        UniqueFd folder;
        if (slash != std::string_view::npos) {
            const std::string folderName(path.substr(0, slash));
            if (!statusAt(root, folderName)) {
                continue;
            }
            folder = child(folderName, root, false);
        } else {
            // A path without a slash lies in the root itself. The copy lets folder close its
            // descriptor at the end of the pass while the caller's stays open.
            folder = duplicate(root);
        }
        const std::string leaf(slash == std::string_view::npos ? path : path.substr(slash + 1));
        const auto status = statusAt(folder.get(), leaf);
        if (!status) {
            continue;
        }
        // One link only, because a second hard link would let the content change through another
        // name. The mode must be exactly 0600, so a file with 0644 is refused.
        if (!S_ISREG(status->st.st_mode) || status->st.st_uid != ::getuid() || status->st.st_nlink != 1 ||
            (status->st.st_mode & 0777) != 0600) {
            fail(Failure::unsafeFilesystem);
        }
        ChosenFolder::SelectedFile read = ChosenFolder::readSelected(leaf, folder.get(), maximumPolicyBytes);
        // The status and the read are separate opens of the same name; differing identities mean
        // the file changed or was replaced between them.
        if (read.identity != status->identity) {
            fail(Failure::stalePlan);
        }
        files[std::string(path)] = PolicyFile{std::move(read.bytes), read.identity};
    }
    return files;
}

// Returns a pointer into object, valid only while object lives. Null stands for both a missing key
// and a value that is not a string, so get_ref on the result cannot meet a wrong type.
const json* textMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? &*found : nullptr;
}

// Ties an intent to the two policy files now on disk: their hashes, the root path and the mode
// must all equal what the intent recorded. Changing one byte of the ownership file changes its
// hash and so breaks the match.
bool intentMatches(const std::optional<json>& intent, const fs::path& root, const std::string& mode,
                   const PolicyFile& activation, const PolicyFile& ownership) {
    if (!intent || !intent->is_object()) {
        return false;
    }
    const std::set<std::string> expectedKeys = {"schema",
                                                "stage",
                                                "root",
                                                "mode",
                                                "plan_sha256",
                                                "source_activation_sha256",
                                                "activation_sha256",
                                                "ownership_sha256",
                                                "host_receipt",
                                                "provider_outcome"};
    std::set<std::string> keys;
    for (const auto& item : intent->items()) {
        keys.insert(item.key());
    }
    // The key set must be exact; one extra or one missing key refuses the intent, even if the
    // remaining values match.
    if (keys != expectedKeys) {
        return false;
    }
    const auto equals = [&](const char* key, std::string_view value) {
        const json* member = textMember(*intent, key);
        return member != nullptr && member->get_ref<const std::string&>() == value;
    };
    const auto isDigest = [&](const char* key) {
        const json* member = textMember(*intent, key);
        return member != nullptr && isSha256Hex(member->get_ref<const std::string&>());
    };
    // plan_sha256 and source_activation_sha256 are checked for form only, since neither the plan
    // document nor the source template is at hand here to hash again.
    return equals("schema", intentSchema) && equals("stage", intentStage) && equals("root", root.string()) &&
           equals("mode", mode) && equals("host_receipt", "not_collected") &&
           equals("provider_outcome", "not_evaluated") &&
           equals("activation_sha256", ChosenFolder::hash(activation.bytes)) &&
           equals("ownership_sha256", ChosenFolder::hash(ownership.bytes)) && isDigest("plan_sha256") &&
           isDigest("source_activation_sha256");
}

// The one serialised form used for the hashed plans and for the stored activation and intent.
// Sorted keys keep a digest independent of the order in which members were added; changing this
// form would change the digests.
Bytes compactBytes(const json& document) { return toBytes(PlatformJSON::compactSorted(document)); }

// A bundled template, read twice through its folder; the reads must agree.
Bytes readTemplate(const fs::path& file) {
    const UniqueFd folder = ChosenFolder::openDirectory(file.parent_path());
    const std::string name = file.filename().string();
    const ChosenFolder::SelectedFile one = ChosenFolder::readSelected(name, folder.get(), maximumPolicyBytes);
    const ChosenFolder::SelectedFile two = ChosenFolder::readSelected(name, folder.get(), maximumPolicyBytes);
    if (one.identity != two.identity || one.bytes != two.bytes) {
        fail(Failure::invalidTemplate);
    }
    return one.bytes;
}

// Called only after changes to the disk, hence outcomeUncertain: when fsync fails, the new entries
// may or may not survive a crash.
void flush(int descriptor) {
    if (sys::fsync(descriptor) != 0) {
        fail(Failure::outcomeUncertain);
    }
}

void requireSameFolderAsPath(int descriptor, const fs::path& path) {
    if (!sameObject(ChosenFolder::identity(descriptor), identityOfPath(path))) {
        fail(Failure::outcomeUncertain);
    }
}

// Gives "c" for "a/b/c", and "a" for "a".
std::string lastComponent(std::string_view entry) {
    const std::size_t slash = entry.rfind('/');
    return std::string(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
}

// Describes the broker folders as they stand, without creating one. The digest covers the root's
// identity, both policy hashes, the identity of each existing folder and the missing list, so a
// change in one of these gives another digest. validatePolicy is false when the caller already
// holds the root's exclusive lock, because inspect would try to lock the same root again.
BrokerDirectoryPlan brokerDirectoryPlan(const fs::path& root, bool validatePolicy) {
    if (validatePolicy) {
        const Status status = inspect(root).status;
        if (status != Status::validWithMatchingIntent && status != Status::validWithoutIntent) {
            fail(Failure::invalidTemplate);
        }
    }
    const UniqueFd rootFolder = ChosenFolder::openDirectory(root);
    const Identity rootIdentity = ChosenFolder::identity(rootFolder.get());
    std::map<std::string, std::string> policySHA256;
    for (const std::string_view path : {activationPath, ownershipPath}) {
        const ChosenFolder::SelectedFile read = ChosenFolder::readSelected(path, rootFolder.get(), maximumPolicyBytes);
        policySHA256[std::string(path)] = ChosenFolder::hash(read.bytes);
    }
    UniqueFd current = duplicate(rootFolder.get());
    json existing = json::array();
    std::vector<std::string> missing;
    // The entries are nested, parent before child, so each is looked up inside the one opened
    // before it. After the first gap the rest are missing without a lookup: if the first exists
    // and the second does not, existing holds one entry and missing holds the others.
    for (const std::string_view entry : preparedBrokerDirectories) {
        if (!missing.empty() || !statusAt(current.get(), lastComponent(entry))) {
            missing.emplace_back(entry);
            continue;
        }
        UniqueFd opened = child(lastComponent(entry), current.get(), false);
        existing.push_back(json{{"path", entry}, {"identity", ChosenFolder::identity(opened.get()).dictionary()}});
        current = std::move(opened);
    }
    // The hashes and folders above were read through the held descriptor; this confirms that the
    // root path still leads there before the result is tied to that path.
    if (!sameObject(identityOfPath(root), rootIdentity)) {
        ChosenFolder::raise(ChosenFolderError::changed);
    }
    const json document = {{"schema", brokerPlanSchema},
                           {"root", root.string()},
                           {"root_identity", rootIdentity.dictionary()},
                           {"policy_sha256", policySHA256},
                           {"existing", existing},
                           {"missing", missing},
                           {"create_only", true}};
    return BrokerDirectoryPlan{root, missing, ChosenFolder::hash(compactBytes(document)), policySHA256};
}

} // namespace

std::string_view rawValue(Status status) {
    switch (status) {
    case Status::notInitialized:
        return "not_initialized";
    case Status::partial:
        return "partial_publication";
    case Status::invalidPolicy:
        return "invalid_policy";
    case Status::invalidIntent:
        return "invalid_intent";
    case Status::validWithoutIntent:
        return "valid_policy_without_intent";
    case Status::validWithMatchingIntent:
        return "valid_policy_with_matching_intent";
    }
    // Reached only by a value outside the enumeration, which gives an empty view.
    return {};
}

// Locks the parent and then the root, the same order as apply, and keeps both locks until it
// returns. The locks are shared, and one that cannot be had ends the call with busy. The grading
// then goes from presence to policy to intent, and the first step that does not hold decides the
// status.
Inspection inspect(const fs::path& root) {
    requireRootName(root, Failure::unsafeFilesystem);
    const fs::path parentPath = root.parent_path();
    UniqueFd parentFolder = ChosenFolder::openDirectory(parentPath);
    const Identity parentIdentity = ChosenFolder::identity(parentFolder.get());
    const FileLock parent = lockFolder(std::move(parentFolder), FileLock::Mode::shared);

    Inspection inspection{};
    inspection.root = root;
    if (!statusAt(parent.fd(), std::string(rootName))) {
        // Before reporting that the root is absent, confirms that the parent path still leads to
        // the folder that was searched.
        if (!sameObject(identityOfPath(parentPath), parentIdentity)) {
            ChosenFolder::raise(ChosenFolderError::changed);
        }
        return inspection;
    }
    UniqueFd rootFolder = child(std::string(rootName), parent.fd(), false);
    const Identity rootIdentity = ChosenFolder::identity(rootFolder.get());
    const FileLock held = lockFolder(std::move(rootFolder), FileLock::Mode::shared);

    // Two full readings must agree in bytes and identity, which catches a writer that does not
    // take the locks and changes a file between them.
    const Snapshot first = snapshot(held.fd());
    const Snapshot second = snapshot(held.fd());
    if (!sameObject(identityOfPath(root), rootIdentity) || !sameObject(identityOfPath(parentPath), parentIdentity)) {
        ChosenFolder::raise(ChosenFolderError::changed);
    }
    if (first != second) {
        fail(Failure::stalePlan);
    }
    for (const std::string_view path : policyPaths) {
        if (first.contains(std::string(path))) {
            inspection.presentPaths.emplace_back(path);
        }
    }
    if (inspection.presentPaths.empty()) {
        return inspection;
    }
    const auto activation = first.find(std::string(activationPath));
    const auto ownership = first.find(std::string(ownershipPath));
    // Both policy files are needed. An apply that stopped after the ownership file, or after the
    // intent, is graded partial here because the activation is written last.
    if (activation == first.end() || ownership == first.end()) {
        inspection.status = Status::partial;
        return inspection;
    }
    const auto mode = Reader::validatedActivation(activation->second.bytes, ownership->second.bytes);
    if (!mode) {
        inspection.status = Status::invalidPolicy;
        return inspection;
    }
    inspection.mode = mode;
    const auto intent = first.find(std::string(intentPath));
    if (intent == first.end()) {
        inspection.status = Status::validWithoutIntent;
        return inspection;
    }
    const auto intentObject = Reader::safeObject(intent->second.bytes);
    if (!intentMatches(intentObject, root, *mode, activation->second, ownership->second)) {
        inspection.status = Status::invalidIntent;
        return inspection;
    }
    inspection.status = Status::validWithMatchingIntent;
    inspection.intentMatchesCurrentFiles = true;
    // Claimed, because the value is copied from the intent and has only been checked to look like
    // a digest. The key is present and holds a string, as intentMatches has established.
    inspection.claimedPlanSHA256 = (*intentObject)["plan_sha256"].get<std::string>();
    return inspection;
}

Plan prepareBundled(const fs::path& root, std::string_view mode) {
    const auto activationTemplate = NativeCanonicalBundle::file(activationPath);
    const auto ownershipTemplate = NativeCanonicalBundle::file(ownershipPath);
    if (!activationTemplate || !ownershipTemplate) {
        fail(Failure::invalidTemplate);
    }
    const Bytes activation = readTemplate(*activationTemplate);
    const Bytes ownership = readTemplate(*ownershipTemplate);
    return prepare(root, mode, activation, ownership);
}

// Takes the template bytes, checks them and works out everything apply will write. The parent
// folder must already exist; a root that exists must hold none of the three policy files. Only the
// parent and root are looked at, and nothing is created.
Plan prepare(const fs::path& root, std::string_view mode, ByteView activation, ByteView ownership) {
    if (root.filename() != rootName || (mode != "connected" && mode != "keep_detached") ||
        !Reader::validatedActivation(activation, ownership)) {
        fail(Failure::invalidTemplate);
    }
    const UniqueFd parent = ChosenFolder::openDirectory(root.parent_path());
    const Identity parentIdentity = ChosenFolder::identity(parent.get());
    // Left empty when the root does not exist, which the plan records as an empty object. apply
    // then requires the root to be absent still; one that appeared in the meantime makes the plan
    // stale.
    std::optional<Identity> rootIdentity;
    if (statusAt(parent.get(), std::string(rootName))) {
        const UniqueFd rootFolder = child(std::string(rootName), parent.get(), false);
        requireAbsent(rootFolder.get());
        rootIdentity = ChosenFolder::identity(rootFolder.get());
    }

    json activationObject = json::parse(activation.begin(), activation.end());
    // The requested mode replaces the template's, so the stored bytes can differ from the source.
    // Both hashes are kept: sourceDigest for the bytes as given, activationDigest for those that
    // will be written.
    activationObject["mode"] = mode;
    const Bytes storedActivation = compactBytes(activationObject);
    const std::string sourceDigest = ChosenFolder::hash(activation);
    const std::string activationDigest = ChosenFolder::hash(storedActivation);
    const std::string ownershipDigest = ChosenFolder::hash(ownership);

    const json planDocument = {
        {"schema", planSchema},
        {"root", root.string()},
        {"mode", mode},
        {"source_activation_sha256", sourceDigest},
        {"activation_sha256", activationDigest},
        {"ownership_sha256", ownershipDigest},
        {"parent_identity", parentIdentity.dictionary()},
        {"root_identity", rootIdentity ? rootIdentity->dictionary() : json::object()},
        {"create_only", true},
        {"prepare_broker_directories", preparedBrokerDirectories},
    };
    // Must be computed before the intent is built, because the intent carries it as plan_sha256.
    // For the same reason the plan document holds no hash of the intent.
    const std::string digest = ChosenFolder::hash(compactBytes(planDocument));
    const json intent = {
        {"schema", intentSchema},
        {"stage", intentStage},
        {"root", root.string()},
        {"mode", mode},
        {"plan_sha256", digest},
        {"source_activation_sha256", sourceDigest},
        {"activation_sha256", activationDigest},
        {"ownership_sha256", ownershipDigest},
        {"host_receipt", "not_collected"},
        {"provider_outcome", "not_evaluated"},
    };
    return Plan{.root = root,
                .mode = std::string(mode),
                .digest = digest,
                .sourceActivationSHA256 = sourceDigest,
                .ownershipSHA256 = ownershipDigest,
                .activation = storedActivation,
                .ownership = Bytes(ownership.begin(), ownership.end()),
                .intent = compactBytes(intent),
                .parentIdentity = parentIdentity,
                .rootIdentity = rootIdentity};
}

// Runs the full version with a hook that does nothing.
Receipt apply(const Plan& plan, std::string_view approvedDigest) {
    return apply(plan, approvedDigest, [](PublicationCheckpoint) {});
}

// The caller hands back the digest it approved, and nothing is opened or created until it equals
// the plan's. The hook runs after each publication step, with the locks still held.
Receipt apply(const Plan& plan, std::string_view approvedDigest, const PublicationHook& checkpoint) {
    if (approvedDigest != plan.digest) {
        fail(Failure::approvalRequired);
    }
    const fs::path parentPath = plan.root.parent_path();
    UniqueFd parentFolder = ChosenFolder::openDirectory(parentPath);
    if (!sameObject(ChosenFolder::identity(parentFolder.get()), plan.parentIdentity)) {
        fail(Failure::stalePlan);
    }
    const FileLock parent = lockFolder(std::move(parentFolder), FileLock::Mode::exclusive);
    const std::string name(rootName);

    // The disk must still be as prepare saw it. A root that exists needs a recorded identity with
    // the same device and inode; a root that is absent needs no recorded identity, and mkdirat
    // must then create it. A folder made by someone else in between fails with EEXIST and so
    // counts as stale.
    if (statusAt(parent.fd(), name)) {
        const UniqueFd existing = child(name, parent.fd(), false);
        if (!plan.rootIdentity || !sameObject(ChosenFolder::identity(existing.get()), *plan.rootIdentity)) {
            fail(Failure::stalePlan);
        }
        requireAbsent(existing.get());
    } else {
        if (plan.rootIdentity || sys::mkdirat(parent.fd(), name.c_str(), 0700) != 0) {
            fail(Failure::stalePlan);
        }
    }
    if (!statusAt(parent.fd(), name)) {
        fail(Failure::unsafeFilesystem);
    }
    const FileLock root = lockFolder(child(name, parent.fd(), false), FileLock::Mode::exclusive);
    if (plan.rootIdentity && !sameObject(ChosenFolder::identity(root.fd()), *plan.rootIdentity)) {
        fail(Failure::stalePlan);
    }
    // Repeated because the earlier check ran before the root's lock was held; a file could have
    // been added between the two.
    requireAbsent(root.fd());

    // From here on something may have been created: every failure is uncertain.
    try {
        const UniqueFd contracts = child("contracts", root.fd(), true);
        const UniqueFd state = child("state", root.fd(), true);
        const UniqueFd runs = child("runs", root.fd(), true);
        const UniqueFd hostReceipts = child("host-receipts", runs.get(), true);
        const UniqueFd sessionBridge = child("session-bridge", hostReceipts.get(), true);
        // fsync on a folder makes the names inside it durable. The innermost goes first; the names
        // contracts, state and runs become durable when the root is flushed after the intent is
        // written.
        flush(sessionBridge.get());
        flush(hostReceipts.get());
        flush(runs.get());
        checkpoint(PublicationCheckpoint::foldersCreated);

        // The order matters: ownership, then intent, then activation. inspect needs both policy
        // files for a valid grade, so an interruption before the last write leaves a partial
        // state, and by the time activation appears the intent describing it is already in place.
        // Each file's folder is flushed before the next file is written.
        ChosenFolder::writeNew(plan.ownership, std::string(ownershipName), state.get());
        flush(state.get());
        checkpoint(PublicationCheckpoint::ownershipWritten);
        ChosenFolder::writeNew(plan.intent, std::string(intentPath), root.fd());
        flush(root.fd());
        checkpoint(PublicationCheckpoint::intentWritten);
        ChosenFolder::writeNew(plan.activation, std::string(activationName), contracts.get());
        flush(contracts.get());
        flush(root.fd());
        // Makes the root's own name durable, which matters when this call created it.
        flush(parent.fd());
        checkpoint(PublicationCheckpoint::activationWritten);

        // Reads the files back through the root by their full policy paths, which also confirms
        // that the leaf names used for writing lead to the same places.
        for (const auto& [path, expected] : {std::pair{activationPath, &plan.activation},
                                             {ownershipPath, &plan.ownership},
                                             {intentPath, &plan.intent}}) {
            if (ChosenFolder::readSelected(path, root.fd(), maximumPolicyBytes).bytes != *expected) {
                fail(Failure::outcomeUncertain);
            }
        }
        requireSameFolderAsPath(root.fd(), plan.root);
        // Matched by index with preparedBrokerDirectories, so the two must keep the same order and
        // length; a longer list there would read past the end of this array.
        const std::array<int, 3> held = {runs.get(), hostReceipts.get(), sessionBridge.get()};
        for (std::size_t i = 0; i < preparedBrokerDirectories.size(); ++i) {
            requireSameFolderAsPath(held[i], plan.root / fs::path(preparedBrokerDirectories[i]));
        }
        if (!sameObject(identityOfPath(parentPath), plan.parentIdentity)) {
            fail(Failure::outcomeUncertain);
        }
    } catch (const std::exception&) {
        // Replaces the inner error, including a std::exception thrown by the hook. Nothing is
        // rolled back: files already written stay, and a new prepare then stops with
        // existingPolicy.
        fail(Failure::outcomeUncertain);
    }
    return Receipt{.root = plan.root, .planSHA256 = plan.digest, .mode = plan.mode};
}

BrokerDirectoryPlan prepareBrokerDirectories(const fs::path& root) { return brokerDirectoryPlan(root, true); }

// Creates the missing folders of an approved plan and returns a fresh plan of the result. If
// folders were missing, the returned digest differs from the approved one, so applying the old
// plan a second time is stale.
BrokerDirectoryPlan applyBrokerDirectories(const BrokerDirectoryPlan& plan, std::string_view approvedDigest) {
    if (approvedDigest != plan.digest) {
        fail(Failure::approvalRequired);
    }
    const FileLock root = lockFolder(ChosenFolder::openDirectory(plan.root), FileLock::Mode::exclusive);
    // Computed again under the exclusive lock, so a change since approval is caught. If a missing
    // folder has since been made, it moves from missing to existing and the digest no longer
    // matches.
    if (brokerDirectoryPlan(plan.root, false).digest != approvedDigest) {
        fail(Failure::stalePlan);
    }
    UniqueFd current = duplicate(root.fd());

    // From here on folders may have been created: every failure is uncertain.
    try {
        for (const std::string_view entry : preparedBrokerDirectories) {
            UniqueFd next = child(lastComponent(entry), current.get(), true);
            // Flushes the parent, still in current, so that the new folder's name is durable
            // before the walk steps into it.
            flush(current.get());
            current = std::move(next);
            requireSameFolderAsPath(current.get(), plan.root / fs::path(entry));
        }
        flush(current.get());
        requireSameFolderAsPath(root.fd(), plan.root);
        BrokerDirectoryPlan after = brokerDirectoryPlan(plan.root, false);
        // No folder may be missing any more, and both policy files must hash as they did in the
        // approved plan, which shows they held the same content before and after.
        if (!after.missingDirectories.empty() || after.policySHA256 != plan.policySHA256) {
            fail(Failure::outcomeUncertain);
        }
        return after;
    } catch (const std::exception&) {
        // As in apply, the inner error is dropped and folders already created are left in place.
        fail(Failure::outcomeUncertain);
    }
}

} // namespace tavrix::NativeControlPlaneInitialization
