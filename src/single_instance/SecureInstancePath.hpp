#pragma once
// Opens the folders of the per-user instance lock and activation socket, refusing any
// folder that another user could have planted or can write to. Each folder is examined
// without following a final symbolic link, created 0700 when missing, and must be a real
// directory owned by this user with neither group- nor other-write permission; with
// `tightenPermissions` a folder that also grants read or search to others is changed to
// exactly 0700. Nothing else on disk is changed.

#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <filesystem>
#include <string>

namespace tavrix {

// unavailable: the folder cannot be found, created or examined; unsafe: it exists but is
// not an acceptable folder of ours.
TAVRIX_ERROR_CASES(SecureInstancePathError, unavailable, unsafe)

namespace SecureInstancePath {

inline constexpr const char* productFolderName = "Tavrix";
inline constexpr const char* instanceFolderName = "SingleInstance";

// The folder `name` inside the open folder `parentFd`, checked as above; returns it opened.
[[nodiscard]] UniqueFd ensureOwnedDirectory(int parentFd, const std::string& name, bool tightenPermissions);
// The same for an absolute path. Missing ancestors are created 0700; only the last component
// is examined (the user's own home may legitimately sit behind a link).
[[nodiscard]] UniqueFd ensureOwnedDirectory(const std::filesystem::path& path, bool tightenPermissions);
// <data home>/Tavrix/SingleInstance: the data home and Tavrix are accepted as they are,
// SingleInstance is tightened to 0700. Returns its path.
[[nodiscard]] std::filesystem::path applicationSupportInstanceDirectory(const Environment& environment);

} // namespace SecureInstancePath
} // namespace tavrix
