/*
 * Checks the fields of a receipt and the files it names, and stops at the first breach by calling
 * fail with a failure kind and, for contract breaches, a short code. Lookups by name feed the
 * field checks; a path then goes through selected, which confines it to the given roots, and on to
 * readStable, which reads and hashes it through a descriptor, so that size and digest can be
 * compared. Roots should pass through resolvedRoots first, because selected refuses a link
 * anywhere in the path, the root's own part included. An OpenedFolders passed along the calls is
 * the only shared state: reads fill it, and selected uses it to skip repeated link checks.
 */
#include "runtime/responder/NativeProjectResponderReceiptChecks.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/responder/NativeProjectResponderInputs.hpp"
#include "runtime/responder/NativeProjectResponderVerificationError.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrix::NativeProjectResponderReceiptChecks {

namespace fs = std::filesystem;
using Failure = NativeProjectResponderVerificationError;

namespace {

[[noreturn]] void failContract(std::string code) { fail(Failure::invalidContract, std::move(code)); }

// lstat that treats a path holding a NUL byte (which no file can have) as not there.
bool statWithoutFollowing(const Path& path, struct stat& status) {
    // c_str() ends at the first NUL, so without this test lstat would look at a shorter, different
    // path and could report a file that was not asked for.
    if (path.native().find('\0') != std::string::npos) return false;
    return ::lstat(path.c_str(), &status) == 0;
}

// The components of a standardized absolute path, "/" first.
std::vector<std::string> pathComponents(const Path& path) {
    // The path "/a/b" gives "/", "a", "b". A trailing slash yields an empty last component, which
    // is dropped so that "/a/b/" compares equal to "/a/b".
    std::vector<std::string> components;
    for (const auto& component : path) {
        if (!component.empty()) components.push_back(component.string());
    }
    return components;
}

// Device and inode tell whether it is the same file; size and both times, to the nanosecond, tell
// whether it was touched. The change time also moves on a rewrite that restores the modification
// time.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

[[noreturn]] void refuseEndpoint() { failContract("local_qwen_endpoint_invalid"); }

} // namespace

Path standardized(const Path& path) { return NativeProjectResponderInputs::standardizedPath(path); }

namespace {

// Builds the cache key from components without the leading "/": {"a", "b"} gives "/a/b" and an
// empty list gives "/". The form has to equal the native parent path that selected passes to find,
// or its lookups would miss.
std::string folderKey(const std::vector<std::string>& components) {
    std::string key;
    for (const auto& component : components)
        key.append("/").append(component);
    return key.empty() ? std::string("/") : key;
}

} // namespace

// Returns a descriptor that the cache still owns, or -1 when the walk fails; failures are not
// remembered. The caller must not close it, and it stays valid only until a later open evicts it.
int OpenedFolders::open(const std::vector<std::string>& components) {
    std::string key = folderKey(components);
    if (const int kept = find(key); kept >= 0) return kept;
    UniqueFd folder = DescriptorWalk::openFromRoot(components);
    if (!folder) return -1;
    // The entry opened longest ago goes first; a hit does not move an entry back. Erasing it
    // closes its descriptor.
    if (folders_.size() == capacity) folders_.erase(folders_.begin());
    folders_.emplace_back(std::move(key), std::move(folder));
    return folders_.back().second.get();
}

int OpenedFolders::find(std::string_view folder) const {
    for (const auto& [key, descriptor] : folders_) {
        if (key == folder) return descriptor.get();
    }
    return -1;
}

// Turns a receipt's path into a standardized path that exists, lies at or below a root and has no
// link in it. The result is only a name, so the reader repeats the link check when it opens the
// file.
Path selected(const std::optional<std::string>& path, const std::vector<Path>& roots, const OpenedFolders* folders) {
    if (!path || path->empty()) fail(Failure::missingPath);
    const Path given(*path);
    // A relative path is taken from the first root. Dots are removed before the comparison below:
    // with root "/work", "x/../a" becomes "/work/a" and is accepted, while "../a" becomes "/a" and
    // is refused.
    const Path candidate = standardized(!path->starts_with('/') && !roots.empty() ? roots.front() / given : given);
    const auto candidateComponents = pathComponents(candidate);
    for (const auto& root : roots) {
        const auto rootComponents = pathComponents(standardized(root));
        // Whole components are compared, not characters, so root "/work/a" does not admit
        // "/work/ab". The size test comes first because std::equal would otherwise read past the
        // end of a shorter candidate.
        if (candidateComponents.size() < rootComponents.size() ||
            !std::equal(rootComponents.begin(), rootComponents.end(), candidateComponents.begin())) {
            continue;
        }
        // Below a folder already reached without a link only the last component is left to check.
        const int folder = folders != nullptr && candidate.native().find('\0') == std::string::npos &&
                                   candidate.has_parent_path() && !candidate.filename().empty()
                               ? folders->find(candidate.parent_path().native())
                               : -1;
        if (folder >= 0) {
            struct stat status {};
            // Asked relative to the open descriptor, so the answer is about the folder that was
            // walked, even if its name now leads elsewhere.
            if (::fstatat(folder, candidate.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(Failure::missingPath);
            }
            if (S_ISLNK(status.st_mode)) fail(Failure::unsafePath);
            return candidate;
        }
        rejectSymlinkComponents(candidate);
        struct stat status {};
        if (!statWithoutFollowing(candidate, status)) fail(Failure::missingPath);
        return candidate;
    }
    fail(Failure::pathOutsideAllowedRoots);
}

// Tests "/a", then "/a/b" and so on, since lstat looks at the last component only and would pass
// through a link higher up. A prefix that does not exist is not refused here; selected finds that
// out with its own status call afterwards.
void rejectSymlinkComponents(const Path& path) {
    Path prefix("/");
    bool first = true;
    for (const auto& component : standardized(path)) {
        if (first) {
            first = false;
            continue;
        }
        if (component.empty()) continue;
        prefix /= component;
        struct stat status {};
        if (statWithoutFollowing(prefix, status) && S_ISLNK(status.st_mode)) fail(Failure::unsafePath);
    }
}

// A link that points to a directory gives false, as does a path that does not exist.
bool isDirectory(const Path& path) {
    struct stat status {};
    return statWithoutFollowing(path, status) && S_ISDIR(status.st_mode);
}

std::vector<Path> resolvedRoots(const std::vector<Path>& roots) {
    std::vector<Path> resolved;
    resolved.reserve(roots.size());
    for (const auto& root : roots) {
        std::error_code error;
        // Resolving links here lets a root be configured through a link and still pass the link
        // check in selected. Order is kept, because the first root is the base for relative paths.
        const Path real = fs::canonical(standardized(root), error);
        if (error) fail(Failure::missingPath);
        const Path directory = standardized(real);
        if (!isDirectory(directory)) fail(Failure::missingPath);
        resolved.push_back(directory);
    }
    return resolved;
}

namespace {

// The stable read behind `read`, `verifyFile` and `artifact`: each chunk is hashed (when `hasher`
// is given) right after it is read, while it is still in cache, so a file is read and hashed in
// one pass. Kept bytes are read straight into `kept`; others go through one small buffer.
template <class Kept>
void readStable(const Path& path, std::size_t limit, const ReadHook& afterChunk, Kept* kept, Sha256Hasher* hasher,
                OpenedFolders* folders, std::size_t* size = nullptr) {
    // Opened from "/" one directory at a time without following a link, so the link check
    // and the open are one step.
    auto components = DescriptorWalk::absoluteComponents(path.native());
    // The path "/" has no components and so no file name to open.
    if (!components || components->empty()) fail(Failure::unsafeOrOversizedFile);
    const std::string name = components->back();
    components->pop_back();
    UniqueFd walked;
    int parent = -1;
    if (folders != nullptr) {
        // This descriptor belongs to the cache, while the one in the other branch belongs to
        // walked, declared outside the branches so that it outlives the openat below.
        parent = folders->open(*components);
    } else {
        walked = DescriptorWalk::openFromRoot(*components);
        parent = walked.get();
    }
    if (parent < 0) fail(Failure::unsafeOrOversizedFile);
    // O_NOFOLLOW covers the last component, which the directory walk did not reach. O_NONBLOCK
    // keeps the open from hanging on a FIFO without a writer; the regular file test comes only
    // after the open.
    const UniqueFd descriptor(
        ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!descriptor) fail(Failure::unsafeOrOversizedFile);

    struct stat before {};
    // A second hard link is refused because the same content could then be reached and changed
    // under another name. The size is tested before any buffer is sized from it.
    if (::fstat(descriptor.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1 ||
        before.st_size < 0 || static_cast<std::uint64_t>(before.st_size) > limit) {
        fail(Failure::unsafeOrOversizedFile);
    }
    const auto expected = static_cast<std::size_t>(before.st_size);
    // Kept bytes up to the reported size go straight into their place; anything after that
    // (a file that grew) goes into the small buffer, where it is only counted.
    if (kept != nullptr) kept->resize(expected);
    std::array<std::uint8_t, readChunk> chunkBuffer;
    std::size_t used = 0;
    for (;;) {
        // With 10 bytes expected, the first reads fill the 10 kept bytes and the next goes to
        // chunkBuffer, where 0 means end of file. If the file grew by 3 bytes, used ends at 13,
        // kept is not overrun and the check after the loop refuses the read.
        const bool inPlace = kept != nullptr && used < expected;
        std::uint8_t* const target = inPlace ? kept->data() + used : chunkBuffer.data();
        // One byte more than the limit is requested where the chunk size allows, so a file past a
        // small limit shows up in a single read.
        const std::size_t room = inPlace ? std::min(expected - used, readChunk) : std::min(limit + 1, readChunk);
        const ssize_t got = ::read(descriptor.get(), target, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(Failure::unsafeOrOversizedFile);
        }
        if (got == 0) break;
        const ByteView chunk(target, static_cast<std::size_t>(got));
        used += chunk.size();
        if (used > limit) fail(Failure::unsafeOrOversizedFile);
        if (hasher != nullptr) hasher->update(chunk);
        if (afterChunk) afterChunk();
    }
    if (size != nullptr) *size = used;

    // The descriptor must still show the file as it was before the read, and the path must still
    // name that same inode. The second test catches a file replaced by a rename, which leaves the
    // open descriptor's content untouched. A file that shrank fails on used != expected, so the
    // unfilled tail of kept is not handed out.
    struct stat after {};
    struct stat named {};
    if (::fstat(descriptor.get(), &after) != 0 || !sameFile(before, after) || used != expected ||
        !statWithoutFollowing(path, named) || named.st_dev != after.st_dev || named.st_ino != after.st_ino) {
        fail(Failure::fileChangedDuringRead);
    }
}

} // namespace

Bytes read(const Path& path, std::size_t limit, const ReadHook& afterChunk, OpenedFolders* folders) {
    Bytes data;
    readStable(path, limit, afterChunk, &data, nullptr, folders);
    return data;
}

std::string sha256(ByteView bytes) { return sha256Hex(bytes); }

// The digest's form is checked before the file is touched, so a malformed receipt is reported as
// such even when the file is missing. No bytes are kept; only the hash is compared.
void verifyFile(const Path& path, const std::optional<std::string>& expectedHash, std::string_view label,
                OpenedFolders* folders) {
    if (!expectedHash || !isSha256Hex(*expectedHash)) failContract("invalid_" + std::string(label) + "_sha256");
    Sha256Hasher hasher;
    readStable<Bytes>(path, fileLimit, {}, nullptr, &hasher, folders);
    if (hexLower(hasher.finish()) != *expectedHash) failContract(std::string(label) + "_hash_mismatch");
}

// Reads three members that share a prefix: for "x" they are x_bytes, x_sha256 and x_ref. Size and
// digest must be well formed even when the reference is null, which yields an empty Artifact
// without touching a file. An absent reference is a contract failure, not a null one.
Artifact artifact(std::string_view prefix, const Members& receipt, const Path& root, bool keepBytes,
                  OpenedFolders* folders) {
    const std::string name(prefix);
    const auto expectedSize = intValue(receipt, name + "_bytes");
    const auto expectedDigest = string(receipt, name + "_sha256");
    if (!expectedDigest || !isSha256Hex(*expectedDigest)) failContract("invalid_" + name + "_sha256");
    if (!expectedSize || *expectedSize < 0) failContract("invalid_" + name + "_bytes");
    const auto ref = nullableString(receipt, name + "_ref");
    if (!ref) return {};
    const Path file = selected(ref, {root}, folders);
    // Read and hashed in one pass; the bytes are kept only when asked for.
    ArtifactBytes bytes;
    Sha256Hasher hasher;
    std::size_t size = 0;
    readStable(file, fileLimit, {}, keepBytes ? &bytes : nullptr, &hasher, folders, &size);
    // Size and digest must both match before any bytes are returned; a size of 0 is valid for an
    // empty file.
    if (size != static_cast<std::uint64_t>(*expectedSize) || hexLower(hasher.finish()) != *expectedDigest) {
        fail(Failure::artifactMismatch);
    }
    if (!keepBytes) return {true, std::nullopt};
    return {true, std::move(bytes)};
}

std::string digest(const std::optional<std::string>& text, std::string_view field) {
    if (!text || !isSha256Hex(*text)) failContract("invalid_" + std::string(field));
    return *text;
}

// Accepts 1 to 128 ASCII characters starting with a letter or digit: "a.b-1" passes, ".a" does
// not. The ranges are spelled out so that the locale has no say, and the emptiness test must stay
// ahead of front() and begin() + 1.
std::string safeID(const std::optional<std::string>& text, std::string_view field) {
    const auto isAlphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    const bool valid = text && !text->empty() && text->size() <= 128 && isAlphanumeric(text->front()) &&
                       std::all_of(text->begin() + 1, text->end(),
                                   [&](char c) { return isAlphanumeric(c) || c == '-' || c == '.' || c == '_'; });
    if (!valid) failContract("invalid_" + std::string(field));
    return *text;
}

WallTime date(const std::optional<std::string>& text, std::string_view field) {
    if (text) {
        if (const auto time = iso8601::parse(*text)) return *time;
    }
    failContract("invalid_" + std::string(field));
}

// Keeps apart what string() merges: an absent member fails as missing, JSON null gives nullopt,
// and a value of another type fails as invalid.
std::optional<std::string> nullableString(const Members& members, std::string_view key) {
    const JSONValue* member = valueIfPresent(members, key);
    if (member == nullptr) failContract("missing_" + std::string(key));
    if (std::holds_alternative<JSONValue::Null>(member->value)) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&member->value)) return *text;
    failContract("invalid_" + std::string(key));
}

// Every required name must be present, and each member must be in one of the two lists. A required
// member holding JSON null counts as present; value types are left to the readers of the single
// fields.
void exactFields(const Members& members, std::span<const std::string_view> required,
                 std::span<const std::string_view> optional, std::string_view name) {
    const auto listed = [](std::span<const std::string_view> names, std::string_view member) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view candidate) { return unicode::canonicallyEqual(candidate, member); });
    };
    const bool complete = std::all_of(required.begin(), required.end(),
                                      [&](std::string_view key) { return valueIfPresent(members, key) != nullptr; });
    const bool known = std::all_of(members.begin(), members.end(), [&](const JSONValue::Member& member) {
        return listed(required, member.first) || listed(optional, member.first);
    });
    if (!complete || !known) failContract("invalid_" + std::string(name) + "_fields");
}

// The first match wins. Names are compared by Unicode canonical equivalence, so a composed and a
// decomposed accent are the same name. The pointer refers into members and lasts only as long as
// that container is unchanged.
const JSONValue* valueIfPresent(const Members& members, std::string_view name) {
    for (const auto& member : members) {
        if (unicode::canonicallyEqual(member.first, name)) return &member.second;
    }
    return nullptr;
}

const JSONValue& value(const Members& members, std::string_view name) {
    const JSONValue* member = valueIfPresent(members, name);
    if (member == nullptr) failContract("missing_" + std::string(name));
    return *member;
}

// Absent, null and wrongly typed members all give nullopt, which digest, safeID and date then
// report as invalid.
std::optional<std::string> string(const Members& members, std::string_view name) {
    const JSONValue* member = valueIfPresent(members, name);
    if (member == nullptr) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&member->value)) return *text;
    return std::nullopt;
}

std::optional<std::string> stringValue(const Members& members, std::string_view name) { return string(members, name); }

// Only a value held as a 64-bit integer counts; text such as "5" is not converted.
std::optional<std::int64_t> intValue(const Members& members, std::string_view name) {
    const JSONValue* member = valueIfPresent(members, name);
    if (member == nullptr) return std::nullopt;
    if (const auto* number = std::get_if<std::int64_t>(&member->value)) return *number;
    return std::nullopt;
}

std::optional<bool> boolValue(const Members& members, std::string_view name) {
    const JSONValue* member = valueIfPresent(members, name);
    if (member == nullptr) return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&member->value)) return *flag;
    return std::nullopt;
}

// The command must be the fixed name, a URL and the model, in that order. Each breach gives the
// same code. The returned model is the request's own spelling, which may differ in bytes from the
// canonically equal one in the command.
std::string verifyLocalQwenCommand(const Members& request, const JSONValue::Array& command) {
    const auto text = [](const JSONValue& element) { return std::get_if<std::string>(&element.value); };
    if (command.size() != 3 || text(command[0]) == nullptr ||
        !unicode::canonicallyEqual(*text(command[0]), "local-qwen-http")) {
        refuseEndpoint();
    }
    const auto model = stringValue(request, "model");
    if (!model) refuseEndpoint();
    if (text(command[2]) == nullptr || !unicode::canonicallyEqual(*text(command[2]), *model)) refuseEndpoint();
    if (text(command[1]) == nullptr) refuseEndpoint();
    const auto url = HttpURL::parse(*text(command[1]));
    if (!url || unicode::asciiLowercased(url->scheme) != "http") refuseEndpoint();
    std::string host = unicode::asciiLowercased(url->host);
    // An IPv6 host may come in brackets, while the comparison below uses the bare form. The size
    // test protects front() and back() from an empty host.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Only the two literal loopback addresses pass. A name such as localhost is refused, since
    // what it resolves to depends on the machine's configuration.
    if (host != "127.0.0.1" && host != "::1") refuseEndpoint();
    if (!url->path.empty() && url->path != "/") refuseEndpoint();
    if (url->query || url->fragment || url->user || url->password) refuseEndpoint();
    // A URL without a port is accepted; a given port must be from 1 to 65535, so 0 is refused.
    if (url->port && (*url->port < 1 || *url->port > 65535)) refuseEndpoint();
    return *model;
}

} // namespace tavrix::NativeProjectResponderReceiptChecks
