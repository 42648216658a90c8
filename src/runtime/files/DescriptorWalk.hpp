#pragma once
// Walking folders by descriptor, one component at a time, never following a
// symbolic link. The path-taking openers (the secure directory helper, the chosen-folder
// primitives) split a path here and open it from "/"; everything below
// works relative to the descriptor they get back.

#include "runtime/foundation/UniqueFd.hpp"

#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tavrix::DescriptorWalk {

// Read-only, must be a directory, never through a link.
inline constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components after the leading "/" of an absolute path (empty components
// skipped). Nothing when the path is not absolute, has a "." or ".." component,
// or holds a NUL byte (the system would cut the name there).
[[nodiscard]] std::optional<std::vector<std::string>> absoluteComponents(std::string_view path);

// True for one plain name: not empty, not "." or "..", no "/" and no NUL.
[[nodiscard]] bool isSingleComponent(std::string_view name) noexcept;

// Opens `name` relative to `parent` with `directoryFlags`. An invalid descriptor
// (errno set) on failure.
[[nodiscard]] UniqueFd openChildDirectory(int parent, const std::string& name);
// The same, but with `createMode` a `name` that does not exist is created with that mode
// (EEXIST counts as created by someone else) and opened again. An invalid descriptor (errno set:
// ENOENT when it is missing and not to be made, ELOOP or ENOTDIR for a link or a non-folder, the
// creation's own errno when it could not be made) on failure.
[[nodiscard]] UniqueFd openChildDirectory(int parent, const std::string& name, std::optional<mode_t> createMode);

// Opens "/" and then each component in turn with `directoryFlags`, closing each
// parent once its child is open. With `createMode`, a component that does not exist
// is created with that mode (EEXIST counts as created by someone else) and opened
// again. An invalid descriptor as soon as a step fails; nothing is created below
// a component that could not be opened.
[[nodiscard]] UniqueFd openFromRoot(const std::vector<std::string>& components,
                                    std::optional<mode_t> createMode = std::nullopt);

// openFromRoot over absoluteComponents(path); an invalid descriptor with EINVAL when the path is
// not such a path.
[[nodiscard]] UniqueFd openAbsolute(std::string_view path, std::optional<mode_t> createMode = std::nullopt);

// Opens `relative` (plain components separated by "/") below the opened `directory`: each folder
// with `directoryFlags`, the last component with `fileFlags` (O_NOFOLLOW and O_CLOEXEC added). An
// invalid descriptor as soon as a component is no plain name or a step fails.
[[nodiscard]] UniqueFd openBelow(int directory, std::string_view relative, int fileFlags);

} // namespace tavrix::DescriptorWalk
