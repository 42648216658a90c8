#pragma once
// The status entries of porcelain bytes a caller already holds (git status --porcelain=v1 -z),
// narrowed to project-relative scopes: how many fall inside and outside, the category of every
// path seen and the count per effective category. Never runs git, reads or writes nothing; it
// never throws: absent or malformed input gives the "unavailable" form. Its parser and path
// classifier are its own, with rules that differ on purpose from the worktree status audit's.

#include "runtime/foundation/Bytes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeWorktreeStatusInspectionRuntime {

inline constexpr std::string_view schema = "tavrix.worktree_status_inspection.v1";

[[nodiscard]] nlohmann::json inspect(const std::optional<Bytes>& porcelain, const std::vector<std::string>& scopes);

// The category of one path by this inspection's own rules.
[[nodiscard]] std::string classify(std::string_view path);

} // namespace tavrix::NativeWorktreeStatusInspectionRuntime
