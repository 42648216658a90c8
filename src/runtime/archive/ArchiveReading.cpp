/*
 * Opens one named entry relative to an already open folder and reads byte ranges from the
 * descriptor that results, so later steps do not go back through a path. openRegularFile reports
 * the length that callers pass on to readRange. The other two functions are text helpers that
 * touch no file.
 */
#include "runtime/archive/ArchiveReading.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tavrix::ArchiveReading {

UniqueFd openChildFolder(int folder, const std::string& name) {
    if (!DescriptorWalk::isSingleComponent(name)) return UniqueFd();
    return DescriptorWalk::openChildDirectory(folder, name);
}

UniqueFd openRegularFile(int folder, const std::string& name, std::size_t& size) {
    size = 0;
    if (!DescriptorWalk::isSingleComponent(name)) return UniqueFd();
    // The open comes before the type check, so the file that is checked is the one later read.
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer.
    UniqueFd file(sys::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) return UniqueFd();
    struct stat status {};
    if (sys::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return UniqueFd();
    size = static_cast<std::size_t>(status.st_size);
    return file;
}

std::optional<std::string> readRange(int file, std::size_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, so the loop continues from `done`.
        const auto n = sys::pread(file, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return std::nullopt; // shorter than it said: changed while read
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string_view trimSpacesAndTabs(std::string_view text) noexcept {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string sortKey(std::string_view name) {
    auto normal = unicode::nfc(name);
    // A name without an NFC form sorts by its own bytes.
    return normal ? std::move(*normal) : std::string(name);
}

} // namespace tavrix::ArchiveReading
