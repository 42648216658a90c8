/*
 * Answers agent and skill list requests, and skill sync requests, from a state file kept under one
 * data root, and supplies the directory, lock and file steps around it. A request has its key
 * checked first, then receives a state through withState and copies the records, sorted by id,
 * into a response. ensureRoot returns the directory descriptor against which acquireLock and
 * readLockedState resolve their file names, so both work on the directory that was opened.
 * readStateForDetail takes a separate path that creates nothing and takes no lock. Names are
 * checked before opening, and the opened descriptor is checked again because the entry may change
 * in between.
 */
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <system_error>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using Failure = NativeAgentSkillError;
using State = NativeAgentSkillRuntime::State;

// One leading lowercase letter or digit plus 7 to 127 further characters gives a length of 8 to
// 128: "agent-01" passes, while "agent-1" is one character short.
constexpr std::string_view idempotencyKeyPattern = "^[a-z0-9][a-z0-9._-]{7,127}$";
// An O_PATH descriptor serves as a base for the *at calls, not for reading. O_NOFOLLOW covers the
// last component alone; links earlier in the path are still followed.
constexpr int rootFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void agentSkillPosixFailure(int error) {
    // An error of 0 would throw an exception whose code means success, so EIO stands in.
    throw std::system_error(error == 0 ? EIO : error, std::generic_category());
}

// The existence test follows links, so a dangling link is absent. Only a test that reports the
// name missing (ENOENT) counts as absence; any other failure leaves the item to the kind check,
// so a failed query never passes an existing state for an empty one.
bool existsFollowing(int directory, const char* name) {
    struct stat st {};
    return sys::fstatat(directory, name, &st, 0) == 0 || errno != ENOENT;
}

// The kind check: the item itself (a link is not followed) must be of the wanted kind.
void requireKind(int directory, const char* name, bool directory_kind) {
    struct stat st {};
    if (sys::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) agentSkillPosixFailure(errno);
    // A link fails both tests, even one that points at an item of the wanted kind.
    if (directory_kind ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) fail(Failure::unsafeFilesystem);
}

// Creates the folder and its missing parents with mode 0700; an existing entry is left to the kind check.
void createDirectories(const fs::path& path) {
    fs::path prefix;
    for (const auto& component : path) {
        prefix /= component;
        if (component == prefix.root_path() || component.empty()) continue;
        // EEXIST is the normal result for parents already there, and also covers another process
        // creating the same folder first. For "/a/b" the root is skipped, then "/a" and "/a/b" are
        // tried in turn.
        if (sys::mkdirat(AT_FDCWD, prefix.c_str(), 0700) != 0 && errno != EEXIST) agentSkillPosixFailure(errno);
    }
}

// A regular file of ours with one link, within the bound, read whole from an open descriptor.
template <class E>
Bytes readStateBytes(int file, const E& readError) {
    struct stat st {};
    if (sys::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) fail(Failure::unsafeFilesystem);
    SecureDirectory::requireSoleOwnedRegularFile(file, Failure::unsafeFilesystem);
    return SecureDirectory::readBounded(file, NativeAgentSkillRuntime::maximumStateBytes, Failure::unsafeFilesystem,
                                        readError);
}

// Sorted by id, stably: identifiers compare by the bytes of their canonical (NFC) form, which for
// ASCII identifiers is the identifier itself.
template <class T>
std::vector<T> sortedByID(std::vector<T>&& records) {
    // The keys are views into either a record's own id or this vector, so neither may be resized
    // while the keys are in use.
    std::vector<std::string> normalised(records.size());
    std::vector<std::string_view> keys(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& id = records[i].id;
        const bool ascii =
            std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            keys[i] = id;
        } else {
            // An id that cannot be normalised sorts by its raw bytes. An "e" followed by U+0301
            // becomes the bytes C3 A9, equal to the precomposed letter, so two such ids keep their
            // input order.
            normalised[i] = unicode::nfc(id).value_or(id);
            keys[i] = normalised[i];
        }
    }
    // Positions are sorted instead of records, so keys[i] keeps matching records[i]. Ids "b", "a",
    // "B" give the order 2, 1, 0, as uppercase bytes come first.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<T> sorted;
    sorted.reserve(records.size());
    // Records are moved only after sorting ends, because the ASCII keys point into their ids.
    for (const std::size_t index : order)
        sorted.push_back(std::move(records[index]));
    return sorted;
}

} // namespace

NativeAgentSkillRuntime::NativeAgentSkillRuntime(std::optional<fs::path> root, std::optional<fs::path> agentMonitorPath)
    : dataRoot(root ? std::move(*root) : defaultDataRoot()), agentMonitorPathOverride(std::move(agentMonitorPath)) {}

fs::path NativeAgentSkillRuntime::defaultDataRoot() { return NativeRuntimeDataRoot::userTavrixRoot(); }

void NativeAgentSkillRuntime::validateIdempotencyKey(std::string_view key) {
    if (!matchesAnchored(idempotencyKeyPattern, key)) fail(Failure::invalidRequest);
}

std::string NativeAgentSkillRuntime::readRequestDigest(std::string_view key, std::string_view operation) {
    // Sorted, compact JSON fixes the bytes being hashed, and including the operation gives one key
    // different digests for "agent.list" and "skill.list".
    return sha256Hex(PlatformJSON::compactSorted(nlohmann::json{{"key", key}, {"op", operation}}));
}

NativeAgentSkillResponse NativeAgentSkillRuntime::listAgents(const std::string& key) const {
    return read(key, "agent.list");
}

NativeAgentSkillResponse NativeAgentSkillRuntime::listSkills(const std::string& key) const {
    return read(key, "skill.list");
}

NativeAgentSkillResponse NativeAgentSkillRuntime::syncSkills(const std::string& key) const {
    return read(key, "skill.sync");
}

NativeAgentSkillResponse NativeAgentSkillRuntime::read(const std::string& key, std::string_view operation) const {
    // Checked before withState, so a malformed key fails without the state being requested.
    validateIdempotencyKey(key);
    return withState([&](const State& state) {
        NativeAgentSkillResponse response;
        response.operation = operation;
        // Sync changes nothing in the state: it returns the same skills as "skill.list" and
        // differs in its labels and digest.
        response.action = operation == "skill.sync" ? "sync" : "list";
        response.execution_class = "automatic_read_only";
        response.status = operation == "skill.sync" ? "detected_read_only" : "listed";
        response.idempotency_key = key;
        response.request_digest = readRequestDigest(key, operation);
        if (operation == "agent.list") {
            // The state is const and sortedByID moves records out of its argument, so it is given
            // a copy.
            response.agents = sortedByID(std::vector<NativeAgentSubject>(state.agents));
        } else {
            response.skills = sortedByID(std::vector<NativeSkillSubject>(state.skills));
        }
        return response;
    });
}

UniqueFd NativeAgentSkillRuntime::ensureRoot() const {
    const char* path = dataRoot.c_str();
    // A dangling link counts as absent here; mkdirat then reports EEXIST for it, and the kind
    // check below refuses it.
    if (!existsFollowing(AT_FDCWD, path)) createDirectories(dataRoot);
    requireKind(AT_FDCWD, path, true);
    UniqueFd root(sys::openat(AT_FDCWD, path, rootFlags));
    if (!root) {
        // These arise when the entry stops being a plain directory after the kind check, so they
        // are reported just as that check would.
        if (errno == ELOOP || errno == ENOTDIR) fail(Failure::unsafeFilesystem);
        agentSkillPosixFailure(errno);
    }
    return root;
}

FileLock NativeAgentSkillRuntime::acquireLock(int root) {
    const std::string name(lockFileName);
    if (existsFollowing(root, name.c_str())) requireKind(root, name.c_str(), false);
    return LockFile::acquire(root, name, FileLock::Mode::exclusive, LockFile::Wait::withinUntilQuit(lockWait),
                             [](LockFile::Refusal refusal, int) {
                                 if (refusal == LockFile::Refusal::busy) fail(Failure::busy, std::string(busyText));
                                 fail(refusal == LockFile::Refusal::unsafe ? Failure::unsafeFilesystem
                                                                           : Failure::lockFailure);
                             });
}

// An empty result means the file still matches the known identity, not that it is absent. An
// absent file yields an empty State with found left unset.
std::optional<State> NativeAgentSkillRuntime::readLockedState(int root, const std::optional<FileIdentity>& known,
                                                              std::optional<FileIdentity>& found) {
    found.reset();
    const std::string name(stateFileName);
    if (!existsFollowing(root, name.c_str())) return State{};
    requireKind(root, name.c_str(), false);
    // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since the kind check;
    // the fstat below then rejects it.
    const UniqueFd file(sys::openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) agentSkillPosixFailure(errno);
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) fail(Failure::unsafeFilesystem);
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), Failure::unsafeFilesystem);
    const FileIdentity mark = FileIdentity::of(st);
    // An oversized file never takes this shortcut, even with a matching identity, and goes on to
    // the bounded read.
    if (known && *known == mark && static_cast<std::size_t>(st.st_size) <= maximumStateBytes) {
        found = mark;
        return std::nullopt;
    }
    const Bytes bytes = readStateBytes(file.get(), SecureDirectory::PlatformError{});
    State state = State::decode(bytes);
    // Set only after decoding succeeds, so a file that fails to decode is not reported as a known
    // identity.
    found = mark;
    return state;
}

std::optional<Bytes> NativeAgentSkillRuntime::readOnlyRegularFileData(int directory, std::string_view name) {
    const std::string leaf(name);
    const UniqueFd file(sys::openat(directory, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        // Only a missing name counts as no data; a link or a permission failure is
        // unsafeFilesystem.
        if (errno == ENOENT) return std::nullopt;
        fail(Failure::unsafeFilesystem);
    }
    return readStateBytes(file.get(), Failure::unsafeFilesystem);
}

State NativeAgentSkillRuntime::readStateForDetail() const {
    struct stat st {};
    // Unlike ensureRoot's existence test, this does not follow links, so a dangling link at the
    // root is refused instead of read as an empty state.
    if (sys::fstatat(AT_FDCWD, dataRoot.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        fail(Failure::unsafeFilesystem);
    }
    if (!S_ISDIR(st.st_mode)) fail(Failure::unsafeFilesystem);
    const UniqueFd root(sys::openat(AT_FDCWD, dataRoot.c_str(), rootFlags));
    if (!root) fail(Failure::unsafeFilesystem);
    const auto bytes = readOnlyRegularFileData(root.get(), stateFileName);
    if (!bytes) return {};
    return State::decode(*bytes);
}

} // namespace tavrix
