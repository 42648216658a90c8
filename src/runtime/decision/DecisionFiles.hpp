#pragma once
// File steps shared by the two decision runtimes (packets and resolution); not for other callers.
//
// A runtime folder is reached from "/" one component at a time without following a link: the
// part of the path above the folder that exists is first resolved to its real path (the caller's
// data root may sit behind a link), the folder itself and everything below it never is. Failures
// of the system that no runtime maps to a case of its own are thrown as std::system_error with
// the call's errno (EIO when it set none), the platform's error as the callers receive it.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrix::decision_files {

// Throws std::system_error for `error` (EIO when it is 0).
[[noreturn]] void failSystem(int error);

// `folder` with the existing part of its parent resolved to its real path.
[[nodiscard]] std::filesystem::path physicalFolder(const std::filesystem::path& folder);

// The status of `name` in the folder, following a link (`follow`) or not. Nothing when the name
// does not exist (ENOENT, or ENOTDIR/ELOOP from a dangling link when following); any other
// failure throws.
[[nodiscard]] std::optional<struct stat> status(int directory, const std::string& name, bool follow);

// A read-only descriptor of `name`, opened without following a link and without waiting on a
// pipe; an invalid descriptor with errno set on failure.
[[nodiscard]] UniqueFd openForReading(int directory, const std::string& name);

// Every byte of the open file, refused with `tooLarge` (thrown as it is) before anything is
// read when the file holds more than `maximumBytes`; a read failure throws std::system_error.
template <class TooLarge>
[[nodiscard]] Bytes readAll(int descriptor, std::size_t maximumBytes, const TooLarge& tooLarge);

// The text of the bytes when they are valid UTF-8; std::system_error (EILSEQ) otherwise.
[[nodiscard]] std::string utf8Text(Bytes bytes);

} // namespace tavrix::decision_files

#include "runtime/files/SecureDirectory.hpp"

#include <cerrno>
#include <system_error>

namespace tavrix::decision_files {

template <class TooLarge>
Bytes readAll(int descriptor, std::size_t maximumBytes, const TooLarge& tooLarge) {
    return SecureDirectory::readBounded(descriptor, maximumBytes, tooLarge, SecureDirectory::PlatformError{});
}

} // namespace tavrix::decision_files
