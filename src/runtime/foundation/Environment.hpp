#pragma once
// Environments are passed explicitly as name -> value maps; the process's own is read once per call.

#include <map>
#include <optional>
#include <string>

namespace tavrix {

using Environment = std::map<std::string, std::string>;

[[nodiscard]] Environment processEnvironment();
// The value of `name`, or nothing when it is absent.
[[nodiscard]] std::optional<std::string> lookup(const Environment& environment, const std::string& name);

} // namespace tavrix
