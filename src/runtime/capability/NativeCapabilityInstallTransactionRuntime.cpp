#include "runtime/capability/NativeCapabilityInstallTransactionRuntime.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

using Json = nlohmann::json;
using CapabilityInstallTransactionFailure = NativeCapabilityInstallTransactionError;

constexpr std::size_t chunkBytes = 1 << 20;
constexpr mode_t folderMode = 0700;

[[noreturn]] void platformFailure(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The prefix of a temporary beside the target `target`: ".<target>." (".<target>.<UUID>.tmp", the
// names the leftover sweep's isDottedTargetUuidName accepts).
std::string temporaryPrefixOf(const std::string& target) { return "." + target + "."; }

UniqueFd openArtifact(const std::filesystem::path& path, off_t& size) {
    UniqueFd fd(sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) platformFailure(errno, "open artifact");
    struct stat st {};
    if (sys::fstat(fd.get(), &st) != 0) platformFailure(errno, "status of artifact");
    if (!S_ISREG(st.st_mode)) platformFailure(EINVAL, "artifact is not a regular file");
    size = st.st_size;
    return fd;
}

// Reads the artifact from its start, chunk by chunk, handing each chunk to `sink`; returns
// the digest of everything read.
template <class Sink>
std::string hashFromStart(int fd, std::vector<std::uint8_t>& buffer, Sink&& sink) {
    Sha256Hasher hasher;
    off_t offset = 0;
    for (;;) {
        const ssize_t got = sys::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            platformFailure(errno, "read artifact");
        }
        if (got == 0) break;
        const ByteView chunk(buffer.data(), static_cast<std::size_t>(got));
        hasher.update(chunk);
        sink(chunk);
        offset += got;
    }
    const auto digest = hasher.finish();
    return hexLower(ByteView(digest.data(), digest.size()));
}

// Opens root/<name> as a folder without following a link, creating it 0700 when missing.
UniqueFd openOrCreateChild(int parent, const char* name) {
    if (sys::mkdirat(parent, name, folderMode) != 0 && errno != EEXIST) platformFailure(errno, "create folder");
    UniqueFd fd = DescriptorWalk::openChildDirectory(parent, name);
    if (!fd) platformFailure(errno, "open folder");
    return fd;
}

enum class Presence { absent, regular };

// Whether `name` exists in the folder, without following a link; anything but a regular
// file under that name is refused.
Presence presence(int folder, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Presence::absent;
        platformFailure(errno, "status of file");
    }
    if (!S_ISREG(st.st_mode)) platformFailure(EEXIST, "not a regular file");
    return Presence::regular;
}

// Whether a snapshot is stored under `name`. One that is there is taken as the verified
// artifact's only when it is a regular file of the user's with one link (else a platform error:
// a planted link or another's file never becomes the registered snapshot), of the artifact's
// size and hashing to its digest (else digestMismatch). Opened without following a link or
// blocking on a FIFO.
bool verifiedSnapshotPresent(int packages, const std::string& name, const std::string& digest, off_t size,
                             std::vector<std::uint8_t>& buffer) {
    UniqueFd fd(sys::openat(packages, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return false;
        platformFailure(errno == ELOOP ? EEXIST : errno, "open snapshot");
    }
    struct stat st {};
    if (sys::fstat(fd.get(), &st) != 0) platformFailure(errno, "status of snapshot");
    if (!S_ISREG(st.st_mode)) platformFailure(EEXIST, "not a regular file");
    if (st.st_nlink != 1 || st.st_uid != ::geteuid()) platformFailure(EPERM, "snapshot not the user's alone");
    if (st.st_size != size || hashFromStart(fd.get(), buffer, [](ByteView) {}) != digest) {
        fail(CapabilityInstallTransactionFailure::digestMismatch);
    }
    return true;
}

// Whether anything exists under `name`, a link included; never follows one.
bool exists(int folder, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    platformFailure(errno, "status of file");
}

// Flushes the writer's file and publishes it under `name` without replacing anything: false
// when something took the name meanwhile (the temporary is removed then).
bool publishUnlessPresent(AtomicFileWriter& writer, int folder, const std::string& name) {
    writer.sync();
    try {
        writer.publishNew();
    } catch (const Error<AtomicFileWriterError>& error) {
        if (error.code() == AtomicFileWriterError::renameFailed && exists(folder, name)) return false;
        throw;
    }
    writer.flushFolder();
    return true;
}

// Replaces `name` whole; `published` turns true once the new file is in place, before the
// folder flush that may still fail.
void writeJSON(int folder, const std::string& name, const Json& value, bool& published) {
    AtomicFileWriter writer(folder, TemporaryPrefix{temporaryPrefixOf(name)}, name);
    const auto text = PlatformJSON::compactSorted(value, PlatformJSON::Slash::escaped);
    writer.write(asBytes(text));
    writer.sync();
    writer.publish();
    published = true;
    writer.flushFolder();
}

// Publishes `name` only when no file of that name exists; false when one appeared meanwhile.
bool writeNewJSON(int folder, const std::string& name, const Json& value) {
    AtomicFileWriter writer(folder, TemporaryPrefix{temporaryPrefixOf(name)}, name);
    const auto text = PlatformJSON::compactSorted(value, PlatformJSON::Slash::escaped);
    writer.write(asBytes(text));
    return publishUnlessPresent(writer, folder, name);
}

// Copies the artifact to packages/<name> through an exclusive 0600 temporary, hashing the
// bytes again as they go. Returns true when this call published the snapshot, false when a
// file of that name appeared meanwhile; digestMismatch when the bytes read now are not the
// verified ones (nothing is published then).
bool storeSnapshot(int artifact, int packages, const std::string& name, const std::string& digest,
                   std::vector<std::uint8_t>& buffer) {
    AtomicFileWriter writer(packages, TemporaryPrefix{temporaryPrefixOf(name)}, name);
    const auto copied = hashFromStart(artifact, buffer, [&](ByteView chunk) { writer.write(chunk); });
    if (copied != digest) fail(CapabilityInstallTransactionFailure::digestMismatch); // the writer removes its temporary
    if (publishUnlessPresent(writer, packages, name)) return true;
    (void)presence(packages, name); // stored meanwhile by a concurrent install; a regular file only
    return false;
}

const Json& receiptMember(const Json& json, const char* key) {
    if (!json.is_object()) fail(CapabilityInstallTransactionFailure::invalidRequest);
    const auto found = json.find(key);
    if (found == json.end()) fail(CapabilityInstallTransactionFailure::invalidRequest);
    return *found;
}

std::string receiptText(const Json& json, const char* key) {
    const auto& value = receiptMember(json, key);
    if (!value.is_string()) fail(CapabilityInstallTransactionFailure::invalidRequest);
    return value.get<std::string>();
}

bool receiptFlag(const Json& json, const char* key) {
    const auto& value = receiptMember(json, key);
    if (!value.is_boolean()) fail(CapabilityInstallTransactionFailure::invalidRequest);
    return value.get<bool>();
}

} // namespace

Json NativeCapabilityInstallTransactionReceipt::toJSON() const {
    return Json{{"schema", schema},
                {"capabilityID", capabilityID},
                {"artifactDigest", artifactDigest},
                {"snapshotURL", snapshotURL},
                {"intentWrittenBeforeCommit", intentWrittenBeforeCommit},
                {"registryCommittedAtomically", registryCommittedAtomically},
                {"overrideCreated", overrideCreated},
                {"networkCalled", networkCalled},
                {"credentialAccessed", credentialAccessed},
                {"providerStarted", providerStarted},
                {"installedApplication", installedApplication}};
}

NativeCapabilityInstallTransactionReceipt NativeCapabilityInstallTransactionReceipt::fromJSON(const Json& json) {
    NativeCapabilityInstallTransactionReceipt receipt;
    receipt.capabilityID = receiptText(json, "capabilityID");
    receipt.artifactDigest = receiptText(json, "artifactDigest");
    receipt.snapshotURL = receiptText(json, "snapshotURL");
    receipt.intentWrittenBeforeCommit = receiptFlag(json, "intentWrittenBeforeCommit");
    receipt.registryCommittedAtomically = receiptFlag(json, "registryCommittedAtomically");
    receipt.overrideCreated = receiptFlag(json, "overrideCreated");
    return receipt;
}

NativeCapabilityInstallTransactionRuntime::NativeCapabilityInstallTransactionRuntime(std::filesystem::path root)
    : root_(std::move(root)) {}

NativeCapabilityInstallTransactionReceipt
NativeCapabilityInstallTransactionRuntime::install(const NativeCapabilityInstallTransactionRequest& request) const {
    if (!request.explicitFirstInstallConfirmed) fail(CapabilityInstallTransactionFailure::confirmationRequired);
    if (!request.signatureVerified) fail(CapabilityInstallTransactionFailure::signatureMismatch);
    if (request.suppliedTrust.ownerID != request.expectedTrust.ownerID)
        fail(CapabilityInstallTransactionFailure::ownerMismatch);
    if (request.suppliedTrust.trustDomain != request.expectedTrust.trustDomain)
        fail(CapabilityInstallTransactionFailure::trustMismatch);

    off_t artifactSize = 0;
    const UniqueFd artifact = openArtifact(request.artifactURL, artifactSize);
    std::vector<std::uint8_t> buffer(chunkBytes);
    const auto digest = hashFromStart(artifact.get(), buffer, [](ByteView) {});
    if (digest != request.expectedDigest) fail(CapabilityInstallTransactionFailure::digestMismatch);

    const auto components = DescriptorWalk::absoluteComponents(root_.native());
    if (!components) platformFailure(EINVAL, "install root is not an absolute path");
    const UniqueFd root = DescriptorWalk::openFromRoot(*components, folderMode);
    if (!root) platformFailure(errno, "open install root");
    // One install at a time per root, from the snapshot check to the clean-up: a failing install
    // never takes back a snapshot another one has just registered.
    const FileLock otherInstalls = LockFile::acquire(root.get(), std::string(lockFileName),
                                                     std::system_error(EPERM, std::generic_category(), "install lock"));
    const UniqueFd packages = openOrCreateChild(root.get(), "packages");
    // Every writer holds the lock while its temporaries exist: whatever matches now (a partial
    // snapshot copy included) was left by an install that was killed. Tidying is best effort.
    for (const int folder : {root.get(), packages.get()}) {
        (void)NativeLeftoverTemporaries::removeLeftovers(folder, [](std::string_view name) {
            return NativeLeftoverTemporaries::isDottedTargetUuidName(name, ".tmp");
        });
    }

    const std::string snapshotName = digest + ".pkg";
    bool snapshotCreated = false;
    if (!verifiedSnapshotPresent(packages.get(), snapshotName, digest, artifactSize, buffer)) {
        snapshotCreated = storeSnapshot(artifact.get(), packages.get(), snapshotName, digest, buffer);
    }

    // Until the registry names the snapshot, a failure takes back the snapshot this call created.
    bool registryWritten = false;
    try {
        if (request.failurePoint == NativeCapabilityInstallFailurePoint::afterSnapshot)
            fail(CapabilityInstallTransactionFailure::injectedFailure);
        bool intentWritten = false;
        writeJSON(
            root.get(), "intent.json",
            Json{{"capability_id", request.capabilityID}, {"artifact_digest", digest}, {"state", "intent_durable"}},
            intentWritten);
        if (request.failurePoint == NativeCapabilityInstallFailurePoint::afterIntent)
            fail(CapabilityInstallTransactionFailure::injectedFailure);
        writeJSON(root.get(), "registry.json",
                  Json{{"entries", Json::array({Json{{"capability_id", request.capabilityID},
                                                     {"artifact_digest", digest},
                                                     {"owner_id", request.expectedTrust.ownerID},
                                                     {"trust_domain", request.expectedTrust.trustDomain},
                                                     {"availability", "inactive"}}})}},
                  registryWritten);
        NativeCapabilityInstallTransactionReceipt receipt;
        receipt.capabilityID = request.capabilityID;
        receipt.artifactDigest = digest;
        receipt.snapshotURL = (root_ / "packages" / snapshotName).string();
        receipt.intentWrittenBeforeCommit = true;
        receipt.registryCommittedAtomically = true;
        if (!exists(root.get(), "user-override.json")) {
            receipt.overrideCreated =
                writeNewJSON(root.get(), "user-override.json", Json{{"overrides", Json::object()}});
        }
        return receipt;
    } catch (...) {
        if (snapshotCreated && !registryWritten) (void)sys::unlinkat(packages.get(), snapshotName.c_str(), 0);
        throw;
    }
}

} // namespace tavrix
