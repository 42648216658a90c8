#pragma once
// The names in an open folder, read through a fresh descriptor of the folder (so the caller's
// descriptor keeps its offset) and without following anything: "." and ".." are left out, the
// order is the file system's.

#include <optional>
#include <string>
#include <vector>

namespace tavrix {

// Nothing when the folder cannot be opened or read.
[[nodiscard]] std::optional<std::vector<std::string>> directoryNames(int directory);

} // namespace tavrix
