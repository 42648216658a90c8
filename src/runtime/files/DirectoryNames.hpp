#pragma once
// The names in an open folder, read through a fresh descriptor of the folder (so the caller's
// descriptor keeps its offset) and without following anything: "." and ".." are left out, the
// order is the file system's.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// Nothing when the folder cannot be opened or read.
[[nodiscard]] std::optional<std::vector<std::string>> directoryNames(int directory);
// The same, but reading stops once more than `maximumNames` names are held: a folder past the
// bound gives exactly maximumNames + 1 of them, whatever else it holds.
[[nodiscard]] std::optional<std::vector<std::string>> directoryNames(int directory, std::size_t maximumNames);

} // namespace tavrix
