#pragma once
// Clearing the temporary files a killed writer left in a store's folder. Only for a store
// whose every writer holds the store's exclusive lock while a temporary file of it exists:
// once the caller holds that lock, every name of the store's temporary pattern is a leftover.
// Removes only regular files (not followed) owned by the effective user whose name passes
// the caller's exact pattern; anything else under such a name stays where it is.

#include "runtime/foundation/Uuid.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tavrix {

// The names of one kind of a store's temporaries: `prefix`, an upper-case UUID, then `suffix`
// (".native-update-policy-<UUID>.tmp"). The store's writers are made from it (AtomicFileWriter,
// SecureDirectory::atomicReplace), each picking a new name, and its sweep under the store's lock
// removes the names `matches` accepts (removeLeftovers below), so the store spells its
// temporaries' name once. The two parts are viewed, not copied: a store keeps them as constants,
// or builds them for the one call they are passed to.
struct TemporaryPrefix {
    std::string_view prefix;
    std::string_view suffix = ".tmp";

    // prefix + `id` in upper case + suffix.
    [[nodiscard]] std::string name(const Uuid& id) const;
    // True for exactly prefix + an upper-case UUID + suffix: a name `name` gives.
    [[nodiscard]] bool matches(std::string_view candidate) const;
    // True for exactly prefix + a lower-case UUID + suffix: the names of a store whose writers
    // once spelled the UUID in lower case. Its sweep takes these too, so the temporaries a killed
    // writer of an earlier version left do not stay.
    [[nodiscard]] bool matchesLowercase(std::string_view candidate) const;
};

} // namespace tavrix

namespace tavrix::NativeLeftoverTemporaries {

// `isTemporaryName` must accept exactly the names the store's writers give their temporaries.
// False when the folder cannot be listed or a leftover cannot be checked or removed; the
// caller reports its own error, or ignores it where tidying is best effort.
[[nodiscard]] bool removeLeftovers(int directory, const std::function<bool(std::string_view name)>& isTemporaryName);

// removeLeftovers for a store that publishes some files by hard link: a temporary that still
// shares its file with another name (more than one link) is an interrupted publication the
// store repairs from, and stays; only those with one link go.
[[nodiscard]] bool removeSingleLinkLeftovers(int directory,
                                             const std::function<bool(std::string_view name)>& isTemporaryName);

// A new temporary's name: `prefix` + a random upper-case UUID + `suffix` (TemporaryPrefix::name).
// A store names its temporaries with this and sweeps them with isUppercaseUuidName over the same
// two parts.
[[nodiscard]] std::string uppercaseUuidName(std::string_view prefix, std::string_view suffix);

// True for exactly `prefix` + an upper-case UUID + `suffix`, the names most stores give their
// temporaries.
[[nodiscard]] bool isUppercaseUuidName(std::string_view name, std::string_view prefix, std::string_view suffix);
// removeLeftovers over the names isUppercaseUuidName accepts for `prefix` and `suffix`.
[[nodiscard]] bool removeUppercaseUuidLeftovers(int directory, std::string_view prefix, std::string_view suffix);
// removeLeftovers over the names of the store's temporaries (TemporaryPrefix::matches).
[[nodiscard]] bool removeUppercaseUuidLeftovers(int directory, const TemporaryPrefix& temporaries);

// True for exactly "." + a name not starting with a dot + "." + an upper-case UUID + `suffix`:
// the temporaries of writers that name them after their target (".<target>.<UUID>.tmp").
[[nodiscard]] bool isDottedTargetUuidName(std::string_view name, std::string_view suffix);

} // namespace tavrix::NativeLeftoverTemporaries
