#pragma once
// Where provider command-line programs are looked for: the folders of PATH, then the usual
// install folders of package managers and of per-user installs.

#include "foundation/Environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeConnectionDetector {

// The entries of `environmentPath` (absent: PATH of `environment`) in order, then
// "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin" and "~/.local/bin" with "~" the HOME of
// `environment`; each folder once, at its first place. Empty PATH entries are skipped (they
// would name the current directory). Reads nothing but the environment.
[[nodiscard]] std::vector<std::filesystem::path> defaultExecutableSearchPaths(
    const std::optional<std::string>& environmentPath, const Environment& environment);
[[nodiscard]] std::vector<std::filesystem::path> defaultExecutableSearchPaths(
    const std::optional<std::string>& environmentPath = std::nullopt);

} // namespace tavrix::NativeConnectionDetector
