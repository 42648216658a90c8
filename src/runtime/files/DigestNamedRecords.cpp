/*
 * Ties a record's name to its content in both directions: publish derives the name from the bytes
 * before the atomic replace, and readBytes digests what it read and refuses a mismatch. isName
 * guards reading, sizing and removal, while names filters by prefix alone, so a malformed entry
 * reaches those checks instead of staying hidden. Failures are raised through the caller's
 * callables, and the code after such a call relies on it not returning.
 */
#include "runtime/files/DigestNamedRecords.hpp"

#include "runtime/files/DirectoryNames.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace tavrix {

namespace {

constexpr std::size_t kDigestDigits = 64;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

} // namespace

DigestNamedRecords::DigestNamedRecords(Naming naming, Bounds bounds, Failures failures)
    : naming_(naming), bounds_(bounds), failures_(std::move(failures)) {}

std::string DigestNamedRecords::nameOf(std::string_view bytes) const {
    return std::string(naming_.prefix) + sha256Hex(bytes) + std::string(naming_.suffix);
}

bool DigestNamedRecords::isName(std::string_view name) const {
    // With the exact length settled first, prefix and suffix cannot overlap and the substring
    // below is the 64 characters between them.
    if (name.size() != naming_.prefix.size() + kDigestDigits + naming_.suffix.size()) return false;
    if (!name.starts_with(naming_.prefix) || !name.ends_with(naming_.suffix)) return false;
    const auto digest = name.substr(naming_.prefix.size(), kDigestDigits);
    return std::all_of(digest.begin(), digest.end(), isLowerHex);
}

std::vector<std::string> DigestNamedRecords::names(int folder) const {
    auto listed = directoryNames(folder);
    if (!listed) failures_.unsafe();
    std::erase_if(*listed, [this](const std::string& name) { return !name.starts_with(naming_.prefix); });
    std::sort(listed->begin(), listed->end());
    return std::move(*listed);
}

std::optional<std::string> DigestNamedRecords::readBytes(int folder, const std::string& name) const {
    if (!isName(name)) failures_.broken();
    UniqueFd file;
    try {
        file = SecureDirectory::detail::openExistingRegularLeaf(name, folder, failures_.unsafe);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt; // no such name
    }
    // Checked on the open descriptor, so the result holds for the file that is then read, even if
    // the name is replaced meanwhile.
    SecureDirectory::detail::requireSoleOwnedRegularFile(file.get(), failures_.unsafe, true);
    std::string bytes = SecureDirectory::detail::readBoundedText(file.get(), bounds_.recordBytes, failures_.broken,
                                                                 failures_.durability);
    // Catches altered or shortened content as well as a record renamed to another record's name.
    if (nameOf(bytes) != name) failures_.broken();
    return bytes;
}

// Checks the name's form and the file's kind, but not the digest, so a size does not prove that
// the record is intact.
std::optional<std::size_t> DigestNamedRecords::sizeOf(int folder, const std::string& name) const {
    if (!isName(name)) failures_.broken();
    struct stat status {};
    if (sys::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        failures_.durability();
    }
    if (!S_ISREG(status.st_mode)) failures_.broken();
    return static_cast<std::size_t>(status.st_size);
}

std::string DigestNamedRecords::publish(int folder, std::string_view bytes,
                                        const SecureDirectory::detail::Raise* unconfirmed,
                                        bool leaveFolderUnflushed) const {
    if (bytes.size() > bounds_.recordBytes) failures_.tooLarge();
    std::string name = nameOf(bytes);
    const ByteView pieces[] = {asBytes(bytes)};
    SecureDirectory::ReplaceSteps steps;
    steps.leaveFolderUnflushed = leaveFolderUnflushed;
    // The random UUID keeps the temporary apart from one that a killed writer left behind for the
    // same record.
    SecureDirectory::detail::atomicReplace(pieces, name, naming_.temporaries.name(Uuid::random()), folder,
                                           failures_.unsafe, failures_.durability, unconfirmed, steps);
    return name;
}

std::size_t DigestNamedRecords::remove(int folder, std::span<const std::string> names) const noexcept {
    std::size_t removed = 0;
    for (const auto& name : names) {
        // A name of another form is passed over, so a wrong list cannot unlink other files in the
        // folder.
        if (!isName(name)) continue;
        if (sys::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
    }
    // The removals are made durable together; a flush that fails leaves them for the next one.
    if (removed > 0) (void)sys::fsync(folder);
    return removed;
}

} // namespace tavrix
