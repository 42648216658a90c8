#pragma once
// Decides where every runtime file lives. Normally the data root is
// <data home>/Tavrix, where the data home is $XDG_DATA_HOME (when absolute) or
// $HOME/.local/share. Tests point the whole system elsewhere with
// TAVRIX_TEST_DATA_ROOT=<dir>: the data root is then realpath(dir)/ApplicationSupport/Tavrix,
// accepted only when <dir> is a real 0700 directory of ours strictly below the temporary
// directory ($TMPDIR or /tmp) or below a validated workspace anchor (<project>/.codex/tmp,
// given in TAVRIX_TEST_DATA_ANCHOR). An unacceptable test root stops the process with
// "Unsafe TAVRIX_TEST_DATA_ROOT: <case>" on standard error; it is never replaced by the real root.
// The user's data home may be reached through a symbolic link (/home -> var/home on an
// immutable system, a ~/.local/share moved by a dotfile manager): it is resolved here, once
// per lookup, to the real path of its longest existing prefix. Stores then walk the result
// from "/" strictly, so a link at the data root ("Tavrix") or below it is still refused.
// Computes locations only: creates nothing, opens no file, caches nothing.

#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeRuntimeDataRootError, notAbsolute, outsideTemporaryDirectory, unsafeAnchor, symbolicLink,
                   unsafeDirectory)

namespace NativeRuntimeDataRoot {

inline constexpr std::string_view testEnvironmentKey = "TAVRIX_TEST_DATA_ROOT";
inline constexpr std::string_view testAnchorEnvironmentKey = "TAVRIX_TEST_DATA_ANCHOR";
inline constexpr std::string_view productFolderName = "Tavrix";
inline constexpr std::string_view applicationSupportFolderName = "ApplicationSupport";

// <application support root>/Tavrix. May stop the process (see applicationSupportRoot).
[[nodiscard]] std::filesystem::path tavrixRoot(const Environment& environment);
[[nodiscard]] std::filesystem::path tavrixRoot();
// The validated test root + "ApplicationSupport" when TAVRIX_TEST_DATA_ROOT is set and not
// empty; otherwise the user's data home in its physical form. An invalid test root stops
// the process.
[[nodiscard]] std::filesystem::path applicationSupportRoot(const Environment& environment);
// Throws NativeRuntimeDataRootError; returns the accepted root with links resolved.
[[nodiscard]] std::filesystem::path validatedTestRoot(std::string_view rawPath, const Environment& environment);
[[nodiscard]] std::filesystem::path validatedWorkspaceAnchor(std::string_view rawPath);
void validateRawAbsolutePath(std::string_view rawPath);
void requireNoSymlinkComponents(const std::filesystem::path& path, NativeRuntimeDataRootError error);
[[nodiscard]] bool isStrictDescendant(const std::filesystem::path& path, const std::filesystem::path& base);
void requireNoSymlinkDescendants(const std::filesystem::path& path, const std::filesystem::path& base);

// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share (the platform's Application Support).
[[nodiscard]] std::filesystem::path userDataHome(const Environment& environment);
// The user's own data root, physicalDataHome(userDataHome()) + "Tavrix", whatever test root
// is set: the default root of the stores that never live under the test root.
[[nodiscard]] std::filesystem::path userTavrixRoot();
// The real path (links resolved) of the longest existing prefix of the absolute `path`,
// followed by the rest of `path` as given. Paths derived from the user's home or data home
// pass through here before anything below them is opened.
[[nodiscard]] std::filesystem::path physicalDataHome(const std::filesystem::path& path);
// The accepted temporary bases: $TMPDIR (else /tmp), its resolved form, and /tmp.
[[nodiscard]] std::vector<std::filesystem::path> temporaryBases(const Environment& environment);
// "Unsafe TAVRIX_TEST_DATA_ROOT: <case>", also used by the application's own isolation check.
[[nodiscard]] std::string unsafeTestRootMessage(NativeRuntimeDataRootError error);
// Writes the message to standard error and ends the process with a failure status at once.
[[noreturn]] void stopForUnsafeTestRoot(NativeRuntimeDataRootError error);

} // namespace NativeRuntimeDataRoot
} // namespace tavrix
