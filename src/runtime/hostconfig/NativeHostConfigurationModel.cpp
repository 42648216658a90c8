/*
 * Turns path text into checked components, walks directories by descriptor from "/" or a scope
 * root, and records the identity of what it passes through. Targets and dependency files are then
 * read under size limits, with their mode, owner, access list and `user.` attributes. Much of the
 * code works in two halves: an observation is taken once and stored in a plan, and the
 * re-validation functions repeat it later and raise stalePlan on a difference. A change noticed
 * while a reading is in progress is reported in the same way. Failures leave as a thrown Failure,
 * so a returned value has passed the checks of its function.
 */
#include "runtime/hostconfig/NativeHostConfigurationModel.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <acl/libacl.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <set>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeHostConfigurationTransaction {

namespace {

constexpr std::size_t maximumPathBytes = 4096;
constexpr std::size_t maximumComponents = 128;
// Applies to the whole list the system returns, including names outside `user.` that are skipped
// afterwards.
constexpr std::size_t maximumNameListBytes = 16384;
constexpr std::size_t maximumAttributeNames = 64;
// Counts the "user." prefix, which leaves 250 bytes for the rest of a name.
constexpr std::size_t maximumAttributeNameBytes = 255;
// One budget for a file's attributes together: each recorded name plus one byte, and each value.
constexpr std::size_t maximumAttributeBytes = 65536;
constexpr std::string_view recordedAttributePrefix = "user.";
// O_NONBLOCK keeps the open from waiting when the name has meanwhile become a FIFO, and O_NOFOLLOW
// makes it fail when the last component is a symbolic link.
constexpr int hostConfigurationModelFileOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// Text that does not decode counts as holding a control character, so callers refuse malformed
// text through the same test.
bool holdsControl(std::string_view text) {
    const auto scalars = unicode::decode(text);
    if (!scalars) {
        return true;
    }
    return std::any_of(scalars->begin(), scalars->end(), [](char32_t c) { return unicode::isControlOrFormat(c); });
}

// Writes a slash before each of the first `count` parts: {"etc", "app"} with 1 gives "/etc", and 0
// gives an empty string rather than "/". `count` must not exceed the number of parts.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += '/';
        path += parts[i];
    }
    return path;
}

// The immutable and append-only flags are the ones that stop a transaction's renames and writes.
// A file system that has no inode flags has none set.
bool flagsClear(int descriptor) {
    int flags = 0;
    if (sys::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
        // Any other error means the flags could not be learned, and that is reported as not clear
        // so the caller refuses the file.
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOTSUP;
    }
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0;
}

// Asks for the list's size, reads it into a buffer of that size, and keeps the checked `user.`
// names. The size limit is applied before anything is allocated.
std::vector<std::string> listAttributeNames(int descriptor) {
    const ssize_t size = sys::flistxattr(descriptor, nullptr, 0);
    if (size < 0) {
        // A file system without extended attributes: the file has none.
        if (errno == ENOTSUP || errno == EOPNOTSUPP) {
            return {};
        }
        raise(FailureCase::unsafePath);
    }
    if (static_cast<std::size_t>(size) > maximumNameListBytes) {
        raise(FailureCase::sizeLimit);
    }
    // At least one byte is passed because a size of zero would ask for the length again instead of
    // copying. With one byte, an attribute added after an empty first answer makes the second call
    // fail.
    std::string list(std::max<std::size_t>(static_cast<std::size_t>(size), 1), '\0');
    const ssize_t second = sys::flistxattr(descriptor, list.data(), list.size());
    // A list that grew no longer fits and returns -1, and one that shrank returns a smaller count;
    // both show a change between the two calls.
    if (second != size) {
        raise(FailureCase::stalePlan);
    }
    if (size == 0) {
        return {};
    }
    list.resize(static_cast<std::size_t>(size));
    // Names are separated by their closing NUL. With the last byte known to be NUL, the search in
    // the loop below finds an end for every name.
    if (list.back() != '\0') {
        raise(FailureCase::unsafePath);
    }
    std::vector<std::string> names;
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = list.find('\0', start);
        std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            raise(FailureCase::unsafePath);
        }
        // Skipped before the count and the text checks, so system names neither use up the 64
        // places nor cause a refusal by their spelling.
        if (!name.starts_with(recordedAttributePrefix)) {
            continue;
        }
        // Tested before the name is added: 64 names pass and the 65th raises.
        if (names.size() == maximumAttributeNames) {
            raise(FailureCase::sizeLimit);
        }
        if (name.size() > maximumAttributeNameBytes || holdsControl(name) || !seen.insert(name).second) {
            raise(FailureCase::unsafePath);
        }
        names.push_back(std::move(name));
    }
    // The system promises no order, and readBoundedAttributes compares two listings element by
    // element.
    std::sort(names.begin(), names.end());
    return names;
}

// Compares the whole mode, file type included, besides identity and ownership. It says nothing
// about attributes or access lists, which are read separately.
bool sameMetadataStatus(const struct stat& a, const struct stat& b) {
    return ChosenFolder::identityOf(a) == ChosenFolder::identityOf(b) && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

} // namespace

Failure::Failure(FailureCase failureCase) : Error<FailureCase>(failureCase) {}

// The number is kept twice, as text for a reader and as a value for code: error 18 gives
// "publicationDenied(18)".
Failure::Failure(FailureCase failureCase, std::int32_t errorNumber)
    : Error<FailureCase>(failureCase, "publicationDenied(" + std::to_string(errorNumber) + ")"),
      errorNumber_(errorNumber) {}

Failure Failure::publicationDenied(std::int32_t errorNumber) {
    return Failure(FailureCase::publicationDenied, errorNumber);
}

Failure Failure::invalidContent(ContentFault fault) {
    Failure failure(FailureCase::invalidContent);
    failure.contentFault_ = std::move(fault);
    return failure;
}

void raise(FailureCase failureCase) { throw Failure(failureCase); }

// These strings are the inverse of metadataPolicy below, and prepare writes one into the plan
// document. Changing a spelling changes the digest of such plans.
std::string_view rawValue(MetadataPolicy policy) noexcept {
    return policy == MetadataPolicy::strictCopy ? "strictCopy" : "retainOriginalProvenance";
}

// The match is exact and case-sensitive; unknown text gives no value instead of falling back to a
// policy.
std::optional<MetadataPolicy> metadataPolicy(std::string_view raw) noexcept {
    if (raw == "strictCopy") {
        return MetadataPolicy::strictCopy;
    }
    if (raw == "retainOriginalProvenance") {
        return MetadataPolicy::retainOriginalProvenance;
    }
    return std::nullopt;
}

// ---- Paths ----

std::vector<std::string> absoluteParts(const Path& path) {
    const std::string& text = path.native();
    if (!text.starts_with('/') || text == "/" || text.size() > maximumPathBytes) {
        raise(FailureCase::unsafePath);
    }
    // A path the system would read differently from its text ("//", a trailing "/", "." or "..")
    // is refused rather than repaired.
    std::vector<std::string> parts;
    // Starts after the leading slash. "/etc/app/" splits into "etc", "app" and an empty last part,
    // and that empty part is what refuses the trailing slash.
    std::size_t start = 1;
    while (true) {
        const std::size_t end = text.find('/', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") {
            raise(FailureCase::unsafePath);
        }
        parts.push_back(std::move(part));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (parts.size() > maximumComponents) {
        raise(FailureCase::unsafePath);
    }
    for (const std::string& part : parts) {
        if (holdsControl(part)) {
            raise(FailureCase::unsafePath);
        }
    }
    return parts;
}

// Compares whole components, not text, so scope "/home/u" does not contain "/home/user/f". For
// "/home/u/.c/f" the result is {".c", "f"}. A target equal to the scope is refused, so the result
// has at least one part and callers may use back().
std::vector<std::string> relativeParts(const Path& target, const Path& scopeRoot) {
    const std::vector<std::string> scope = absoluteParts(scopeRoot);
    std::vector<std::string> parts = absoluteParts(target);
    if (parts.size() <= scope.size() || !std::equal(scope.begin(), scope.end(), parts.begin())) {
        raise(FailureCase::invalidRequest);
    }
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(scope.size()));
    return parts;
}

// Works on text alone: "/a/b" gives "/a", and "/a" gives "/".
std::string parentPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

bool isDigest(std::string_view text) noexcept { return isSha256Hex(text); }

bool isInspectableHost(std::string_view hostID) noexcept {
    static constexpr std::array<std::string_view, 5> hosts{"codex", "claude", "gemini", "antigravity", "perplexity"};
    return std::find(hosts.begin(), hosts.end(), hostID) != hosts.end();
}

bool isArtifactName(std::string_view name) {
    if (!name.starts_with(artifactPrefix)) {
        return false;
    }
    const std::string_view rest = name.substr(artifactPrefix.size());
    const auto uuid = Uuid::parse(rest);
    // The parsed value is written out again and compared with the input, which leaves one accepted
    // spelling for each UUID whatever other forms the parser takes.
    return uuid && uuid->lowercaseString() == rest;
}

// Both paths must lie below the scope, and the artifact folder must be a sibling of the target,
// judged by equal parent text. The parts returned are the target's; the artifact's are used just
// for the name check.
std::vector<std::string> inspectionParts(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                                         const Path& artifactDirectory) {
    std::vector<std::string> parts = relativeParts(targetURL, scopeRoot);
    const std::vector<std::string> artifactParts = relativeParts(artifactDirectory, scopeRoot);
    if (!isInspectableHost(hostID) || parentPath(artifactDirectory.native()) != parentPath(targetURL.native()) ||
        !isArtifactName(artifactParts.back())) {
        raise(FailureCase::invalidRequest);
    }
    return parts;
}

// ---- Directories ----

UniqueFd openAbsoluteDirectory(const Path& path) {
    const std::vector<std::string> parts = absoluteParts(path);
    UniqueFd directory = DescriptorWalk::openFromRoot(parts);
    // A missing directory and one that may not be opened both end as unsafePath here; callers
    // cannot tell them apart.
    if (!directory) {
        raise(FailureCase::unsafePath);
    }
    return directory;
}

// Records each directory on the way down, without "/" itself: "/a/b" gives records for "/a" and
// "/a/b". The path "/" has no parts and is refused by absoluteParts.
std::vector<DirectoryRecord> absoluteDirectoryChain(const Path& path) {
    const std::vector<std::string> parts = absoluteParts(path);
    UniqueFd current = DescriptorWalk::openFromRoot({});
    if (!current) {
        raise(FailureCase::unsafePath);
    }
    std::vector<DirectoryRecord> chain;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Each child is opened relative to the descriptor just recorded, so the chain describes
        // one connected walk even if a path is renamed meanwhile.
        UniqueFd next = DescriptorWalk::openChildDirectory(current.get(), parts[i]);
        if (!next) {
            raise(FailureCase::unsafePath);
        }
        current = std::move(next);
        chain.push_back(DirectoryRecord{joined(parts, i + 1), ChosenFolder::identity(current.get())});
    }
    return chain;
}

// Device and inode alone decide. Directory checks use this rather than full equality, because
// other status of a directory may change while it remains the same directory.
bool sameFile(const Identity& a, const Identity& b) noexcept { return a.device == b.device && a.inode == b.inode; }

// Opens every recorded path afresh from "/". Another directory standing at the same path raises
// stalePlan, while a path that no longer opens raises unsafePath. An empty chain passes.
void checkChain(const std::vector<DirectoryRecord>& chain) {
    for (const DirectoryRecord& record : chain) {
        const UniqueFd directory = openAbsoluteDirectory(record.url);
        if (!sameFile(ChosenFolder::identity(directory.get()), record.identity)) {
            raise(FailureCase::stalePlan);
        }
    }
}

bool sameChain(const std::vector<DirectoryRecord>& a, const std::vector<DirectoryRecord>& b) {
    // The sizes are compared first because this form of std::equal reads as many elements from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.url == y.url && sameFile(x.identity, y.identity);
           });
}

ParentWalk walkParent(int root, const Path& scope, const std::vector<std::string>& parts, bool allowMissing) {
    ParentWalk walk;
    // The walk owns a duplicate, so the caller's root descriptor stays open and in the caller's
    // hands when the walk moves on.
    walk.directory = UniqueFd(sys::dup(root));
    if (!walk.directory) {
        raise(FailureCase::ioFailure);
    }
    std::string path = scope.native();
    walk.chain.push_back(DirectoryRecord{path, ChosenFolder::identity(walk.directory.get())});
    // Stops before the last part, which is the target's own name. With scope "/s", parts {"a",
    // "b", "f"} and only "a" present, the chain holds "/s" and "/s/a", and missing holds "/s/a/b".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += '/';
        path += parts[i];
        // Below a missing directory nothing can exist, so deeper paths are listed without trying
        // to open them.
        if (!walk.missing.empty()) {
            walk.missing.push_back(path);
            continue;
        }
        // The branches below read errno from this call, so nothing that may change it can be put
        // between them. Only ENOENT can count as missing; a link or a denied open is refused even
        // when missing directories are allowed.
        UniqueFd next = DescriptorWalk::openChildDirectory(walk.directory.get(), parts[i]);
        if (next) {
            walk.directory = std::move(next);
            walk.chain.push_back(DirectoryRecord{path, ChosenFolder::identity(walk.directory.get())});
        } else if (errno == ENOENT && allowMissing) {
            walk.missing.push_back(path);
        } else {
            raise(FailureCase::unsafePath);
        }
    }
    return walk;
}

// ---- Files ----

std::optional<Snapshot> selectedOrNil(const std::string& name, int directory, std::int64_t maximumBytes) {
    struct stat st {};
    if (sys::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        raise(FailureCase::unsafePath);
    }
    // A symbolic link is seen as itself here and is not a regular file. A link count above one
    // means the same content is reachable, and changeable, under another name.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        raise(FailureCase::unsafePath);
    }
    try {
        return ChosenFolder::readSelected(name, directory, maximumBytes);
    } catch (const Error<ChosenFolderError>& failure) {
        // The file passed the checks above a moment ago, so a read failure other than excess size
        // is taken as a change in between.
        raise(failure.code() == ChosenFolderError::tooLarge ? FailureCase::sizeLimit : FailureCase::stalePlan);
    }
}

Snapshot readAbsoluteFile(const Path& path, std::int64_t maximumBytes) {
    const std::vector<std::string> parts = absoluteParts(path);
    const UniqueFd parent = openAbsoluteDirectory(parentPath(path.native()));
    auto snapshot = selectedOrNil(parts.back(), parent.get(), maximumBytes);
    if (!snapshot) {
        // The caller names a file it expects to exist, so absence is a difference and not an empty
        // result.
        raise(FailureCase::stalePlan);
    }
    return std::move(*snapshot);
}

// Two absent snapshots are equal. Otherwise identity and bytes must both match, so a file replaced
// by one with the same content still raises.
void sameSnapshot(const std::optional<Snapshot>& a, const std::optional<Snapshot>& b) {
    if (a.has_value() != b.has_value() || (a && (a->identity != b->identity || a->bytes != b->bytes))) {
        raise(FailureCase::stalePlan);
    }
}

std::string byteStatus(const std::optional<Bytes>& bytes, const std::optional<std::string>& expected) {
    // With no digest expected, the file should be absent: present bytes are "different" and absent
    // ones "not_applicable". "missing" is kept for a file that was expected.
    if (!expected) {
        return bytes ? "different" : "not_applicable";
    }
    if (!bytes) {
        return "missing";
    }
    return sha256Hex(*bytes) == *expected ? "matching" : "different";
}

// ---- Metadata ----

void rejectExtendedACL(int descriptor) {
    // Cleared so that an old ENOENT or ENOTSUP cannot be mistaken for the reason of this failure;
    // a failure that leaves errno at 0 is refused.
    errno = 0;
    acl_t acl = acl_get_fd(descriptor);
    if (acl == nullptr) {
        // A file system without access lists cannot hold an extended one.
        if (errno != ENOENT && errno != ENOTSUP && errno != EOPNOTSUPP) {
            raise(FailureCase::unsafePath);
        }
        return;
    }
    // acl_equiv_mode returns 0 when the mode bits express the whole list, 1 when there is more,
    // such as an entry for a named user, and -1 on error. Both other results refuse the file.
    const bool plain = acl_valid(acl) == 0 && acl_equiv_mode(acl, nullptr) == 0;
    acl_free(acl);
    if (!plain) {
        raise(FailureCase::unsafePath);
    }
}

std::vector<std::string> attributeNames(int descriptor) { return listAttributeNames(descriptor); }

std::map<std::string, Bytes> readBoundedAttributes(int descriptor) {
    struct stat first {};
    if (sys::fstat(descriptor, &first) != 0 || !S_ISREG(first.st_mode) || first.st_nlink != 1) {
        raise(FailureCase::unsafePath);
    }
    const std::vector<std::string> names = attributeNames(descriptor);
    // The names are charged before any value is read, each with one byte for its end: "user.a"
    // costs 7.
    std::size_t used = 0;
    for (const std::string& name : names) {
        used += name.size() + 1;
    }
    std::map<std::string, Bytes> attributes;
    for (const std::string& name : names) {
        const ssize_t size = sys::fgetxattr(descriptor, name.c_str(), nullptr, 0);
        if (size < 0) {
            raise(FailureCase::stalePlan);
        }
        // With 65000 bytes used, a value of 536 fits and one of 537 raises. std::min keeps the
        // unsigned subtraction from wrapping round.
        if (static_cast<std::size_t>(size) > maximumAttributeBytes - std::min(used, maximumAttributeBytes)) {
            raise(FailureCase::sizeLimit);
        }
        Bytes value(std::max<std::size_t>(static_cast<std::size_t>(size), 1));
        const ssize_t read = sys::fgetxattr(descriptor, name.c_str(), value.data(), value.size());
        if (read != size) {
            raise(FailureCase::stalePlan);
        }
        value.resize(static_cast<std::size_t>(size));
        attributes.emplace(name, std::move(value));
        used += static_cast<std::size_t>(size);
    }
    struct stat second {};
    // Names and status are taken again after the last value, so a set of attributes or an owner
    // that changed during the loop is not returned as one observation.
    if (attributeNames(descriptor) != names || sys::fstat(descriptor, &second) != 0 ||
        !sameMetadataStatus(first, second)) {
        raise(FailureCase::stalePlan);
    }
    return attributes;
}

// Reads the metadata of the file whose bytes were read earlier under `identity`. The checks stand
// on both sides of the attribute read, so the result belongs to one file that did not visibly
// change.
FileMetadata checkedTargetMetadata(const std::string& name, int directory, const Identity& identity) {
    const UniqueFd file(sys::openat(directory, name.c_str(), hostConfigurationModelFileOpenFlags));
    if (!file) {
        raise(FailureCase::stalePlan);
    }
    struct stat first {};
    // The name is opened anew here, and the identity ties this descriptor to the earlier reading.
    if (sys::fstat(file.get(), &first) != 0 || !S_ISREG(first.st_mode) || first.st_nlink != 1 ||
        ChosenFolder::identityOf(first) != identity) {
        raise(FailureCase::stalePlan);
    }
    // Only a file owned by the effective user is accepted; ownership by another user is refused
    // even if the file can be written.
    if (first.st_uid != ::geteuid() || !flagsClear(file.get())) {
        raise(FailureCase::unsafePath);
    }
    rejectExtendedACL(file.get());
    std::map<std::string, Bytes> attributes = readBoundedAttributes(file.get());
    rejectExtendedACL(file.get());
    struct stat second {};
    struct stat named {};
    if (sys::fstat(file.get(), &second) != 0 ||
        sys::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        raise(FailureCase::stalePlan);
    }
    // The name's status can only show the flags through the open file, which is the same inode.
    if (!sameMetadataStatus(first, second) || !sameMetadataStatus(second, named) || !flagsClear(file.get())) {
        raise(FailureCase::stalePlan);
    }
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100644
    // becomes 0644.
    return FileMetadata{ChosenFolder::identityOf(second), static_cast<std::uint16_t>(second.st_mode & 07777),
                        second.st_uid, second.st_gid, std::move(attributes)};
}

// ---- Re-validation ----

void validateTarget(const Plan& plan, const std::string& name, int parent, bool missing) {
    // `missing` says that the target's parent directory does not exist, so there is no directory
    // in which to look the name up.
    if (missing) {
        return;
    }
    const auto current = selectedOrNil(name, parent, maximumTargetBytes);
    // The presence test comes first; when it finds both sides equal, a present `current` implies
    // that the plan's identity can be read.
    if (current.has_value() != plan.targetIdentity.has_value() ||
        (current && current->identity != *plan.targetIdentity)) {
        raise(FailureCase::stalePlan);
    }
    const std::optional<Bytes> bytes = current ? std::optional<Bytes>(current->bytes) : std::nullopt;
    if (bytes != plan.before) {
        raise(FailureCase::stalePlan);
    }
    // A plan for an absent target carries no mode. prepare sets mode and identity together, so
    // past this line `current` holds a file.
    if (!plan.targetMode) {
        return;
    }
    const FileMetadata metadata = checkedTargetMetadata(name, parent, current->identity);
    if (metadata.mode != *plan.targetMode || std::optional(metadata.uid) != plan.targetUID ||
        std::optional(metadata.gid) != plan.targetGID || metadata.attributes != plan.targetAttributes) {
        raise(FailureCase::stalePlan);
    }
}

void validateDependencies(const std::vector<DependencyRecord>& dependencies) {
    std::int64_t total = 0;
    for (const DependencyRecord& record : dependencies) {
        // The chain is checked before and after the read, because the file is opened by path and
        // must come from the recorded directories.
        checkChain(record.directoryChain);
        const Snapshot snapshot = readAbsoluteFile(record.url, maximumDependencyBytes);
        total += static_cast<std::int64_t>(snapshot.bytes.size());
        // Two files of the largest size, 33554432 bytes each, reach the total exactly and pass;
        // one more byte raises.
        if (total > maximumDependencyTotal) {
            raise(FailureCase::sizeLimit);
        }
        if (snapshot.identity != record.identity || sha256Hex(snapshot.bytes) != record.sha256) {
            raise(FailureCase::stalePlan);
        }
        checkChain(record.directoryChain);
    }
}

} // namespace tavrix::NativeHostConfigurationTransaction
