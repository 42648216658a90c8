#pragma once
// Clearing the temporary files a killed writer left in a store's folder. Only for a store
// whose every writer holds the store's exclusive lock while a temporary file of it exists:
// once the caller holds that lock, every name of the store's temporary pattern is a leftover.
// Removes only regular files (not followed) owned by the effective user whose name passes
// the caller's exact pattern; anything else under such a name stays where it is.

#include <string_view>

namespace tavrix::NativeLeftoverTemporaries {

// `isTemporaryName` must accept exactly the names the store's writers give their temporaries.
// False when the folder cannot be listed or a leftover cannot be checked or removed; the
// caller reports its own error.
[[nodiscard]] bool removeLeftovers(int directory, bool (*isTemporaryName)(std::string_view name));

} // namespace tavrix::NativeLeftoverTemporaries
