/*
 * Examines a path in steps, from its cleaned text over link and file metadata to a hash of the
 * bytes, and fills a receipt as far as it gets. Each step that cannot go on returns the receipt
 * with its own status. Comparison observes two paths one after the other and relates the receipts,
 * so it judges two moments, not one shared snapshot.
 */
#include "runtime/ports/NativeIdentityPortRuntime.hpp"

#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix::NativeIdentityPortRuntime {
namespace {

// Removes "." components and resolves ".." lexically, without touching the disk.
std::string standardised(std::string_view path) {
    // "/a/./b/../c/" becomes "/a/c", "/../x" becomes "/x", while the relative "../x" keeps its
    // dots. The parts are views into `path`, joined into a new string at the end.
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound is inclusive so that an empty path or one ending in a slash still gives a last,
    // empty part, which is dropped; start then passes the size and the loop ends.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    return result;
}

// The baseline has null for every identity field; observe fills in what it learns.
nlohmann::json receipt(std::string_view status, const std::string& selected, bool symlink) {
    return {{"schema", "tavrix.identity_port.v1"},
            {"status", status},
            {"selected_path", selected},
            {"realpath", nullptr},
            {"sha256", nullptr},
            {"device", nullptr},
            {"inode", nullptr},
            {"symlink_observed", symlink},
            {"read_only", true},
            {"link_replaced", false}};
}

nlohmann::json failure(std::string_view status, const std::string& selected, bool symlink) {
    return receipt(status, selected, symlink);
}

// Reads the whole file through one open; nothing when the open or a read fails, when the
// opened file is not the one examined (another device or inode: the name was swapped), or when
// the byte count is not `expected` (the file changed since it was examined). The identity and
// the bytes of an observation thus always come from one file.
std::optional<std::string> readExactly(const std::string& path, const struct stat& examined) {
    // O_NONBLOCK keeps the open from waiting if the name has become a FIFO since it was examined,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    struct stat opened {};
    // Asks the open descriptor rather than the path, so a later rename cannot change the answer.
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != examined.st_dev ||
        opened.st_ino != examined.st_ino) {
        return std::nullopt;
    }
    // observe has already limited this size to maximumReadBytes, so the read stays bounded. An
    // empty file expects 0 bytes.
    const auto expected = static_cast<std::size_t>(examined.st_size);
    // A private type for both failure arguments of the reader, so the catch below takes only these
    // and turns them into an empty result.
    struct Unreadable {};
    try {
        std::string bytes = SecureDirectory::readBoundedText(file.get(), expected, Unreadable{}, Unreadable{});
        if (bytes.size() != expected) return std::nullopt;
        return bytes;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

} // namespace

nlohmann::json observe(std::string_view path) {
    const auto selected = standardised(path);
    if (selected.empty() || selected.front() != '/') return failure("absolute_path_required", selected, false);

    struct stat linkStatus {};
    // lstat looks at the last component itself. A link in a parent directory is followed and does
    // not set "symlink_observed".
    if (::lstat(selected.c_str(), &linkStatus) != 0) return failure("unavailable", selected, false);
    const bool symlink = S_ISLNK(linkStatus.st_mode);

    // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(selected.c_str(), nullptr), &std::free);
    struct stat fileStatus {};
    if (resolved == nullptr || ::stat(resolved.get(), &fileStatus) != 0) {
        return failure(symlink ? "broken_link" : "unavailable", selected, symlink);
    }
    const std::string realPath(resolved.get());

    // Starts with the status for a non-regular file and overwrites it as later steps succeed; a
    // directory thus leaves with its real path but no device or inode.
    auto result = receipt("not_regular_file", selected, symlink);
    result["realpath"] = realPath;
    if (!S_ISREG(fileStatus.st_mode)) return result;

    const auto size = static_cast<std::uint64_t>(fileStatus.st_size);
    result["device"] = static_cast<std::uint64_t>(fileStatus.st_dev);
    result["inode"] = static_cast<std::uint64_t>(fileStatus.st_ino);
    // A file of exactly 2097152 bytes is still hashed; one byte more returns device and inode with
    // a null hash.
    if (size > maximumReadBytes) {
        result["status"] = "size_limit_exceeded";
        return result;
    }
    const auto bytes = readExactly(realPath, fileStatus);
    // Builds a new receipt, dropping the path, device and inode gathered so far, since they may no
    // longer describe the file at that name.
    if (!bytes) return failure("unavailable", selected, symlink);
    result["status"] = "observed";
    result["sha256"] = sha256Hex(std::string_view(*bytes));
    return result;
}

nlohmann::json compare(std::string_view sourcePath, std::string_view peerPath) {
    auto source = observe(sourcePath);
    auto peer = observe(peerPath);
    std::string relation = "unverified";
    if (source.at("status") == "observed" && peer.at("status") == "observed") {
        // Bytes are compared before identity, so one file that changed between the two
        // observations is "different_bytes". Two hard links to an unchanged file are "same_file",
        // a copy is "same_bytes_separate_file".
        if (source.at("sha256") != peer.at("sha256"))
            relation = "different_bytes";
        else if (source.at("device") == peer.at("device") && source.at("inode") == peer.at("inode"))
            relation = "same_file";
        else
            relation = "same_bytes_separate_file";
    }
    return {{"schema", "tavrix.identity_peer_comparison.v1"},
            {"source", std::move(source)},
            {"peer", std::move(peer)},
            {"relation", relation},
            {"read_only", true},
            {"link_replaced", false},
            {"runtime_execution", "not_run"}};
}

} // namespace tavrix::NativeIdentityPortRuntime
