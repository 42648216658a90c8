#pragma once
// What the knowledge archive's readers share: folders opened from "/" one component at a time
// and files opened relative to them, never through a symbolic link and never blocking on a
// FIFO or device (a file that is not regular counts as missing), read whole within a bound;
// and the small text steps of their rules. Stateless; safe from any thread.

#include "runtime/foundation/UniqueFd.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::ArchiveReading {

// The folder `name` inside `folder`, or an invalid descriptor when `name` is no plain name, is
// missing, a link or not a folder. (A folder at an absolute path is opened from "/" with
// DescriptorWalk::openAbsolute, the same refusals.)
[[nodiscard]] UniqueFd openChildFolder(int folder, const std::string& name);
// The regular file `name` inside `folder`, read-only and non-blocking; an invalid descriptor
// for a link, anything not regular, or a name that cannot be opened. `size` gets its length.
[[nodiscard]] UniqueFd openRegularFile(int folder, const std::string& name, std::size_t& size);
// The `length` bytes at `offset` of an open file, or nothing when the read fails or the file
// changes length under it.
[[nodiscard]] std::optional<std::string> readRange(int file, std::size_t offset, std::size_t length);

// `text` without leading and trailing spaces and tabs.
[[nodiscard]] std::string_view trimSpacesAndTabs(std::string_view text) noexcept;
// The sort key of a name: its NFC form (UTF-8 bytes order as code points do).
[[nodiscard]] std::string sortKey(std::string_view name);

} // namespace tavrix::ArchiveReading
