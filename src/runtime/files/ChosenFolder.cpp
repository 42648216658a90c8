#include "runtime/files/ChosenFolder.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/PageBlock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix::ChosenFolder {

namespace {

constexpr std::size_t maximumRootBytes = 4096;
constexpr std::size_t maximumRelativeBytes = 1024;
constexpr std::size_t maximumRelativeParts = 32;
constexpr std::size_t readBufferBytes = 65536;
constexpr int maximumAncestorComparisons = 512;
// Reads at least this large populate their buffer before filling it.
constexpr std::int64_t populatedBufferBytes = 128 << 10;

// The allocator's bookkeeping between two buffers it handed out one after the other.
constexpr std::uintptr_t maximumAllocatorGap = 64;
// Synchronous collapse into huge pages (Linux 6.1); older kernels refuse it.
constexpr int madviseCollapse = 25;

constexpr std::array<std::string_view, 6> credentialFolders = {".ssh",   ".aws",    ".azure",
                                                               ".gnupg", ".claude", ".gemini"};
constexpr std::array<std::string_view, 23> refusedNames = {".git",
                                                           ".codex",
                                                           ".claude",
                                                           ".gemini",
                                                           ".ssh",
                                                           ".aws",
                                                           ".azure",
                                                           ".gnupg",
                                                           "auth.json",
                                                           ".credentials.json",
                                                           "credentials.json",
                                                           "credentials",
                                                           "oauth_creds.json",
                                                           "token.json",
                                                           "tokens.json",
                                                           ".netrc",
                                                           ".npmrc",
                                                           ".pypirc",
                                                           "cookies",
                                                           "cookies.sqlite",
                                                           "login data",
                                                           "id_rsa",
                                                           "id_ed25519"};
constexpr std::array<std::string_view, 3> refusedSuffixes = {".pem", ".key", ".keychain-db"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::vector<std::string> splitKeepingEmpty(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('/', start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool isRefusedPart(const std::string& lowered) {
    if (lowered.empty() || lowered == "." || lowered == ".." || contains(refusedNames, lowered)) {
        return true;
    }
    if (lowered == ".env" || lowered.starts_with(".env.")) {
        return true;
    }
    return std::any_of(refusedSuffixes.begin(), refusedSuffixes.end(),
                       [&](std::string_view suffix) { return lowered.ends_with(suffix); });
}

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

std::string_view description(ChosenFolderError failure) noexcept {
    switch (failure) {
    case ChosenFolderError::unsafePath:
        return "안전하지 않은 경로라서 열지 않았습니다.";
    case ChosenFolderError::missing:
        return "폴더나 파일이 없습니다.";
    case ChosenFolderError::link:
        return "링크는 따라가지 않습니다.";
    case ChosenFolderError::specialFile:
        return "일반 파일이나 폴더가 아닌 항목은 읽지 않습니다.";
    case ChosenFolderError::secondLink:
        return "이름이 둘 이상인 파일은 읽지 않습니다.";
    case ChosenFolderError::invalidRequest:
        return "읽을 범위나 한도가 올바르지 않습니다.";
    case ChosenFolderError::tooLarge:
        return "파일이 읽기 한도보다 큽니다.";
    case ChosenFolderError::changed:
        return "확인한 뒤나 읽는 동안 파일이나 폴더가 바뀌었습니다.";
    case ChosenFolderError::io:
        return "파일을 읽거나 쓰지 못했습니다.";
    }
    return {};
}

void raise(ChosenFolderError failure) { throw Error<ChosenFolderError>(failure, std::string(description(failure))); }

namespace {

// Why `name` in `parent` could not be opened without following links, from the open's errno. An
// open of a link as a folder fails as one of something that is no folder, so the name's own
// status tells the two apart.
[[noreturn]] void refuseOpen(int parent, const std::string& name, int error) {
    if (error == ENOENT) {
        raise(ChosenFolderError::missing);
    }
    if (error == ELOOP || error == ENOTDIR) {
        struct stat status {};
        if (sys::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            raise(S_ISLNK(status.st_mode) ? ChosenFolderError::link : ChosenFolderError::specialFile);
        }
    }
    if (error == ENXIO) {
        raise(ChosenFolderError::specialFile); // a socket
    }
    raise(ChosenFolderError::unsafePath);
}

// The folder `name` in `parent`, opened without following a link.
UniqueFd openFolder(int parent, const std::string& name) {
    UniqueFd child = DescriptorWalk::openChildDirectory(parent, name);
    if (!child) {
        refuseOpen(parent, name, errno);
    }
    return child;
}

} // namespace

nlohmann::json Identity::dictionary() const {
    return nlohmann::json{{"device", device},
                          {"inode", inode},
                          {"size", size},
                          {"links", links},
                          {"mtime_s", modified.seconds},
                          {"mtime_ns", modified.nanoseconds},
                          {"ctime_s", changed.seconds},
                          {"ctime_ns", changed.nanoseconds}};
}

Identity identity(int descriptor) {
    struct stat st {};
    if (sys::fstat(descriptor, &st) != 0) {
        raise(ChosenFolderError::io);
    }
    return identityOf(st);
}

Identity identityOf(const struct stat& st) {
    Identity identity;
    static_cast<FileIdentity&>(identity) = FileIdentity::of(st);
    identity.links = static_cast<std::uint64_t>(st.st_nlink);
    return identity;
}

void validateRoot(const std::filesystem::path& root) {
    const std::string& path = root.native();
    if (path.size() > maximumRootBytes || !unicode::isValidUtf8(path)) {
        raise(ChosenFolderError::unsafePath);
    }
    // Absolute, no "." or ".." component, no NUL; "/" itself has no component.
    const auto components = DescriptorWalk::absoluteComponents(path);
    if (!components || components->empty()) {
        raise(ChosenFolderError::unsafePath);
    }
    for (std::size_t i = 0; i < components->size(); ++i) {
        const std::string lowered = unicode::lowercased((*components)[i]);
        if (contains(credentialFolders, lowered)) {
            raise(ChosenFolderError::unsafePath);
        }
        // A Codex home is refused; only its "tmp" folder may hold a root.
        if (lowered == ".codex" &&
            (i + 1 == components->size() || unicode::lowercased((*components)[i + 1]) != "tmp")) {
            raise(ChosenFolderError::unsafePath);
        }
    }
}

void validateRelative(std::string_view relativePath) {
    if (relativePath.empty() || relativePath.size() > maximumRelativeBytes ||
        relativePath.find('\\') != std::string_view::npos) {
        raise(ChosenFolderError::unsafePath);
    }
    const auto scalars = unicode::decode(relativePath);
    if (!scalars || std::any_of(scalars->begin(), scalars->end(), unicode::isControlOrFormat)) {
        raise(ChosenFolderError::unsafePath);
    }
    const std::vector<std::string> parts = splitKeepingEmpty(relativePath);
    if (parts.size() > maximumRelativeParts) {
        raise(ChosenFolderError::unsafePath);
    }
    for (const std::string& part : parts) {
        if (isRefusedPart(unicode::lowercased(part))) {
            raise(ChosenFolderError::unsafePath);
        }
    }
}

UniqueFd openDirectory(const std::filesystem::path& root) {
    validateRoot(root);
    const std::vector<std::string> components = *DescriptorWalk::absoluteComponents(root.native());
    UniqueFd current(sys::openat(AT_FDCWD, "/", DescriptorWalk::directoryFlags));
    if (!current) {
        raise(ChosenFolderError::unsafePath);
    }
    for (const std::string& component : components) {
        current = openFolder(current.get(), component);
    }
    return current;
}

namespace {

// A selected file opened for reading: its folder descriptor, its own descriptor, its identity
// before any read and the byte span to read.
struct OpenedSelection {
    UniqueFd walked;
    int parent = -1;
    std::string leaf;
    UniqueFd file;
    Identity first;
    std::int64_t offset = 0;
    std::int64_t count = 0;
};

void checkOpened(OpenedSelection& opened, const struct stat& before, std::int64_t maximumBytes,
                 std::optional<ByteRange> selectedRange, const std::optional<Identity>& expectedIdentity);

OpenedSelection openSelected(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                             std::optional<ByteRange> selectedRange, const std::optional<Identity>& expectedIdentity) {
    validateRelative(relativePath);
    if (maximumBytes < 0 ||
        (selectedRange && (selectedRange->lower < 0 || selectedRange->upper < selectedRange->lower ||
                           selectedRange->upper - selectedRange->lower > maximumBytes))) {
        raise(ChosenFolderError::invalidRequest);
    }
    std::vector<std::string> parts;
    for (std::string& part : splitKeepingEmpty(relativePath)) {
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
    }
    if (parts.empty()) {
        raise(ChosenFolderError::invalidRequest);
    }

    OpenedSelection opened;
    // Intermediate folders are walked from a duplicate of the caller's descriptor; a file directly
    // in the folder is opened relative to the caller's descriptor itself.
    opened.parent = directory;
    if (parts.size() > 1) {
        opened.walked = UniqueFd(sys::dup(directory));
        if (!opened.walked) {
            raise(ChosenFolderError::io);
        }
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            opened.walked = openFolder(opened.walked.get(), parts[i]);
        }
        opened.parent = opened.walked.get();
    }
    opened.leaf = std::move(parts.back());
    opened.file =
        UniqueFd(sys::openat(opened.parent, opened.leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.file) {
        refuseOpen(opened.parent, opened.leaf, errno);
    }

    struct stat before {};
    if (sys::fstat(opened.file.get(), &before) != 0) {
        raise(ChosenFolderError::unsafePath);
    }
    checkOpened(opened, before, maximumBytes, selectedRange, expectedIdentity);
    return opened;
}

// The checks on an opened file's status before anything is read; fills in what to read.
void checkOpened(OpenedSelection& opened, const struct stat& before, std::int64_t maximumBytes,
                 std::optional<ByteRange> selectedRange, const std::optional<Identity>& expectedIdentity) {
    if (!S_ISREG(before.st_mode)) {
        raise(ChosenFolderError::specialFile);
    }
    if (before.st_nlink != 1) {
        raise(ChosenFolderError::secondLink);
    }
    if (before.st_size < 0) {
        raise(ChosenFolderError::tooLarge);
    }
    opened.first = identityOf(before);
    if (expectedIdentity && *expectedIdentity != opened.first) {
        raise(ChosenFolderError::changed);
    }
    opened.count = static_cast<std::int64_t>(opened.first.size);
    if (selectedRange) {
        if (opened.count < selectedRange->upper) {
            raise(ChosenFolderError::changed);
        }
        opened.offset = selectedRange->lower;
        opened.count = selectedRange->upper - selectedRange->lower;
    }
    if (opened.count > maximumBytes) {
        raise(ChosenFolderError::tooLarge);
    }
}

// Reads the selection's bytes in pieces of at most 64 KiB, each into the buffer `place` gives
// for its position and length, and hands each piece read to `consume`.
template <typename Place, typename Consume>
void readPieces(const OpenedSelection& opened, std::int64_t maximumBytes, Place place, Consume consume) {
    std::int64_t total = 0;
    while (total < opened.count) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(opened.count - total, readBufferBytes));
        std::uint8_t* target = place(total, want);
        const ssize_t n = sys::pread(opened.file.get(), target, want, static_cast<off_t>(opened.offset + total));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            raise(ChosenFolderError::io);
        }
        if (n == 0) {
            raise(ChosenFolderError::changed);
        }
        if (total + n > maximumBytes) {
            raise(ChosenFolderError::tooLarge);
        }
        consume(total, target, static_cast<std::size_t>(n));
        total += n;
    }
    // The open file and the name in its folder must still be what was read. One status of the
    // name answers both: while the file is held open its device and inode name no other file, so
    // a name with the first identity is that file, with the status the open file has now.
    struct stat afterName {};
    if (sys::fstatat(opened.parent, opened.leaf.c_str(), &afterName, AT_SYMLINK_NOFOLLOW) != 0 ||
        identityOf(afterName) != opened.first) {
        raise(ChosenFolderError::changed);
    }
    if (total != opened.count) {
        raise(ChosenFolderError::changed);
    }
}

// Reads the whole selection into `bytes`, which ends with exactly the bytes read.
void readInto(const OpenedSelection& opened, std::int64_t maximumBytes, Bytes& bytes) {
    bytes.resize(static_cast<std::size_t>(opened.count));
    readPieces(
        opened, maximumBytes, [&](std::int64_t position, std::size_t) { return bytes.data() + position; },
        [](std::int64_t, const std::uint8_t*, std::size_t) {});
}

// Read straight into the result. A large buffer has its pages made present in one call rather
// than one fault at a time.
SelectedFile readWhole(const OpenedSelection& opened, std::int64_t maximumBytes) {
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(opened.count));
    if (opened.count >= populatedBufferBytes) {
        makePresent(bytes.data(), static_cast<std::size_t>(opened.count));
    }
    readInto(opened, maximumBytes, bytes);
    return SelectedFile{std::move(bytes), opened.first};
}

} // namespace

SelectedFile readSelected(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                          std::optional<ByteRange> selectedRange, const std::optional<Identity>& expectedIdentity) {
    return readWhole(openSelected(relativePath, directory, maximumBytes, selectedRange, expectedIdentity),
                     maximumBytes);
}

SelectedFile readOpened(UniqueFd file, const struct stat& status, std::string name, int directory,
                        std::int64_t maximumBytes) {
    if (!DescriptorWalk::isSingleComponent(name)) {
        raise(ChosenFolderError::unsafePath);
    }
    OpenedSelection opened;
    opened.parent = directory;
    opened.leaf = std::move(name);
    opened.file = std::move(file);
    checkOpened(opened, status, maximumBytes, std::nullopt, std::nullopt);
    return readWhole(opened, maximumBytes);
}

Identity readSelectedInto(std::string_view relativePath, int directory, std::int64_t maximumBytes, Bytes& bytes) {
    const OpenedSelection opened = openSelected(relativePath, directory, maximumBytes, std::nullopt, std::nullopt);
    readInto(opened, maximumBytes, bytes);
    return opened.first;
}

Identity readSelectedPlaced(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                            const Placement& place) {
    const OpenedSelection opened = openSelected(relativePath, directory, maximumBytes, std::nullopt, std::nullopt);
    std::uint8_t* const room = place(static_cast<std::size_t>(opened.count));
    readPieces(
        opened, maximumBytes, [room](std::int64_t position, std::size_t) { return room + position; },
        [](std::int64_t, const std::uint8_t*, std::size_t) {});
    return opened.first;
}

void makePresent(std::span<const ByteView> buffers) noexcept {
    // Buffers that follow each other in memory (apart from the allocator's few bytes between
    // them) form runs; only whole huge-page blocks inside a run are collapsed, so no memory
    // outside the buffers is made resident.
    std::vector<ByteView> sorted;
    try {
        sorted.reserve(buffers.size());
    } catch (const std::bad_alloc&) {
        return; // only a hint
    }
    for (const ByteView buffer : buffers) {
        if (!buffer.empty()) {
            sorted.push_back(buffer);
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](ByteView a, ByteView b) { return std::less<const std::uint8_t*>()(a.data(), b.data()); });
    const std::uintptr_t huge = PageBlock::hugePageBytes();
    std::size_t start = 0;
    while (start < sorted.size()) {
        std::size_t end = start + 1;
        auto runEnd = reinterpret_cast<std::uintptr_t>(sorted[start].data() + sorted[start].size());
        while (end < sorted.size()) {
            const auto next = reinterpret_cast<std::uintptr_t>(sorted[end].data());
            if (next < runEnd || next - runEnd > maximumAllocatorGap) {
                break;
            }
            runEnd = std::max(runEnd, next + sorted[end].size());
            ++end;
        }
        const auto runStart = reinterpret_cast<std::uintptr_t>(sorted[start].data());
        const std::uintptr_t first = (runStart + huge - 1) & ~(huge - 1);
        const std::uintptr_t last = runEnd & ~(huge - 1);
        if (huge > 0 && last > first) {
            (void)::madvise(reinterpret_cast<void*>(first), last - first, madviseCollapse);
        }
        start = end;
    }
    for (const ByteView buffer : sorted) {
        makePresent(buffer.data(), buffer.size());
    }
}

void makePresent(const std::uint8_t* start, std::size_t length) noexcept {
    // Only whole pages inside the span; a kernel without this advice leaves them to fault in.
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t page = PageBlock::pageBytes();
    const std::uintptr_t first = (address + page - 1) & ~(page - 1);
    const std::uintptr_t end = (address + length) & ~(page - 1);
    if (start != nullptr && end > first) {
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
}

bool readSelectedAgain(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                       const Identity& earlierIdentity, ByteView earlierBytes) {
    const OpenedSelection opened = openSelected(relativePath, directory, maximumBytes, std::nullopt, std::nullopt);
    if (opened.first != earlierIdentity || static_cast<std::size_t>(opened.count) != earlierBytes.size()) {
        // Read to the end anyway, so the outcome is the one a full read would give.
        readPieces(
            opened, maximumBytes,
            [buffer = Bytes(readBufferBytes)](std::int64_t, std::size_t) mutable { return buffer.data(); },
            [](std::int64_t, const std::uint8_t*, std::size_t) {});
        return false;
    }
    // Compare piece by piece through one small buffer instead of holding a second copy.
    Bytes buffer(static_cast<std::size_t>(std::min<std::int64_t>(opened.count, readBufferBytes)));
    bool same = true;
    readPieces(
        opened, maximumBytes, [&](std::int64_t, std::size_t) { return buffer.data(); },
        [&](std::int64_t position, const std::uint8_t* piece, std::size_t length) {
            same = same && std::memcmp(piece, earlierBytes.data() + position, length) == 0;
        });
    return same;
}

void writeNew(ByteView bytes, const std::string& name, int directory) {
    // Callers pass fixed names; one that could reach another folder is refused like any failed create.
    if (!DescriptorWalk::isSingleComponent(name)) {
        raise(ChosenFolderError::io);
    }
    UniqueFd file(sys::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        raise(ChosenFolderError::io);
    }
    if (!writeFully(file.get(), bytes, true) || sys::fsync(file.get()) != 0) {
        raise(ChosenFolderError::io);
    }
}

bool isWithin(int directory, const Identity& ancestor) {
    UniqueFd current(sys::dup(directory));
    if (!current) {
        raise(ChosenFolderError::io);
    }
    for (int compared = 1;; ++compared) {
        struct stat here {};
        if (sys::fstat(current.get(), &here) != 0) {
            raise(ChosenFolderError::io);
        }
        if (static_cast<std::uint64_t>(here.st_dev) == ancestor.device &&
            static_cast<std::uint64_t>(here.st_ino) == ancestor.inode) {
            return true;
        }
        UniqueFd parent = DescriptorWalk::openChildDirectory(current.get(), "..");
        if (!parent) {
            raise(ChosenFolderError::unsafePath);
        }
        struct stat above {};
        if (sys::fstat(parent.get(), &above) != 0) {
            raise(ChosenFolderError::io);
        }
        if (sameObject(above, here)) {
            return false; // the file-system root
        }
        if (compared == maximumAncestorComparisons) {
            raise(ChosenFolderError::unsafePath);
        }
        current = std::move(parent);
    }
}

std::string hash(ByteView bytes) { return sha256Hex(bytes); }

} // namespace tavrix::ChosenFolder
