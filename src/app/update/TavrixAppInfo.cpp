/*
 * Finds the application's JSON dictionary and parses it under fixed size and depth limits.
 * TavrixAppInfo::main picks the path on its first call, from its argument or from the running
 * executable's location, and keeps the parsed result for the life of the process. A file that
 * fails a limit or does not parse as an object yields an empty object, so callers meet absent keys
 * instead of an error.
 */
#include "app/update/TavrixAppInfo.hpp"

#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/OutsideJSON.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace tavrix {

namespace {

std::optional<std::string> readBounded(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging on a FIFO at this path; the S_ISREG test below then
    // rejects it.
    UniqueFd fd(sys::openat(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (sys::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > TavrixAppInfo::maximumBytes) {
        return std::nullopt;
    }
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 8192> chunk{};
    while (true) {
        const ssize_t n = sys::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(chunk.data(), static_cast<std::size_t>(n));
        // The file may grow after fstat, so the limit is checked again on the bytes really read.
        if (data.size() > TavrixAppInfo::maximumBytes) return std::nullopt;
    }
    return data;
}

fs::path defaultFile() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return fs::path(TavrixAppInfo::fileName);
    return TavrixAppInfo::locate(executable.parent_path());
}

} // namespace

fs::path TavrixAppInfo::locate(const fs::path& executableDirectory) {
    std::error_code error;
    // For /usr/bin this gives /usr/share/tavrix/app-info.json; the ".." is removed as text,
    // without resolving links.
    const fs::path installed =
        (executableDirectory / ".." / "share" / "tavrix" / TavrixAppInfo::fileName).lexically_normal();
    // symlink_status does not follow a final link, in step with O_NOFOLLOW in readBounded.
    if (fs::is_regular_file(fs::symlink_status(installed, error))) return installed;
    return executableDirectory / "resources" / TavrixAppInfo::fileName;
}

nlohmann::json TavrixAppInfo::read(const fs::path& file) {
    const auto bytes = readBounded(file);
    if (!bytes) return nlohmann::json::object();
    nlohmann::json document = OutsideJSON::parse(*bytes, maximumDepth);
    if (document.is_discarded() || !document.is_object()) return nlohmann::json::object();
    return document;
}

const nlohmann::json& TavrixAppInfo::main(const std::optional<fs::path>& file) {
    // Only the first call initialises the static, so a path passed later has no effect.
    static const nlohmann::json dictionary = read(file ? *file : defaultFile());
    return dictionary;
}

} // namespace tavrix
