#pragma once
// Environments are passed explicitly as name -> value maps; the process's own is read once per call.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

using Environment = std::map<std::string, std::string>;

[[nodiscard]] Environment processEnvironment();
// The value of `name`, or nothing when it is absent.
[[nodiscard]] std::optional<std::string> lookup(const Environment& environment, const std::string& name);
// The folders a PATH value names, in its order: split at every ':', the empty entries left out.
[[nodiscard]] std::vector<std::string> searchPathFolders(std::string_view path);

} // namespace tavrix
