/*
 * Recognises temporary names built around a UUID and deletes the files that bear them. Every name
 * check goes through one parser, which returns the UUID with its original spelling so that callers
 * can insist on a letter case. The sweeps differ in the predicate they pass and in whether the
 * link count matters; one shared loop lists the folder, checks each match and unlinks it.
 */
#include "runtime/files/NativeLeftoverTemporaries.hpp"

#include "runtime/files/DirectoryNames.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrix {

namespace {

// When `name` is exactly `prefix`, 36 characters that read as a UUID and `suffix`: the UUID and
// those characters as written (either case).
std::optional<std::pair<Uuid, std::string_view>> temporaryNameUuid(std::string_view name, std::string_view prefix,
                                                                   std::string_view suffix) {
    constexpr std::size_t uuidLength = 36;
    // The exact length comes first: it keeps prefix and suffix from overlapping and the substr
    // below in range. With a prefix of 3 characters and the suffix ".tmp", only names of 3 + 36 +
    // 4 = 43 characters go on.
    if (name.size() != prefix.size() + uuidLength + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const auto written = name.substr(prefix.size(), uuidLength);
    const auto parsed = Uuid::parse(written);
    if (!parsed) return std::nullopt;
    return std::pair{*parsed, written};
}

} // namespace

std::string TemporaryPrefix::name(const Uuid& id) const {
    return std::string(prefix) + id.uppercaseString() + std::string(suffix);
}

bool TemporaryPrefix::matches(std::string_view candidate) const {
    return NativeLeftoverTemporaries::isUppercaseUuidName(candidate, prefix, suffix);
}

// Spelling the parsed UUID again and comparing refuses mixed case, which the parser alone may let
// through.
bool TemporaryPrefix::matchesLowercase(std::string_view candidate) const {
    const auto uuid = temporaryNameUuid(candidate, prefix, suffix);
    return uuid && uuid->first.lowercaseString() == uuid->second;
}

} // namespace tavrix

namespace tavrix::NativeLeftoverTemporaries {

namespace {

bool removeMatching(int directory, const std::function<bool(std::string_view name)>& isTemporaryName,
                    bool singleLinkOnly) {
    // The names are collected before the first unlink, so removals do not disturb the listing.
    const auto names = directoryNames(directory);
    if (!names) return false;
    for (const auto& name : *names) {
        if (!isTemporaryName(name)) continue;
        struct stat st {};
        if (sys::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name that vanished since the listing is already gone, which counts as success;
            // another error ends the sweep, with earlier removals kept.
            if (errno == ENOENT) continue;
            return false;
        }
        // Skipped entries do not change the result, so true can be returned while a matching name
        // is still there.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (singleLinkOnly && st.st_nlink != 1) continue;
        if (sys::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    }
    return true;
}

} // namespace

bool removeLeftovers(int directory, const std::function<bool(std::string_view name)>& isTemporaryName) {
    return removeMatching(directory, isTemporaryName, false);
}

bool removeSingleLinkLeftovers(int directory, const std::function<bool(std::string_view name)>& isTemporaryName) {
    return removeMatching(directory, isTemporaryName, true);
}

bool removeUppercaseUuidLeftovers(int directory, std::string_view prefix, std::string_view suffix) {
    return removeLeftovers(
        directory, [prefix, suffix](std::string_view name) { return isUppercaseUuidName(name, prefix, suffix); });
}

bool removeUppercaseUuidLeftovers(int directory, const TemporaryPrefix& temporaries) {
    return removeLeftovers(directory, [&temporaries](std::string_view name) { return temporaries.matches(name); });
}

std::string uppercaseUuidName(std::string_view prefix, std::string_view suffix) {
    return TemporaryPrefix{prefix, suffix}.name(Uuid::random());
}

bool isUppercaseUuidName(std::string_view name, std::string_view prefix, std::string_view suffix) {
    const auto uuid = temporaryNameUuid(name, prefix, suffix);
    return uuid && uuid->first.uppercaseString() == uuid->second;
}

bool isDottedTargetUuidName(std::string_view name, std::string_view suffix) {
    constexpr std::size_t uuidLength = 36;
    // With ".tmp" the tail is 1 + 36 + 4 = 41 characters, so a name needs at least 43: the leading
    // dot, one target character and the tail. The target may hold dots itself, since the tail is
    // cut from the end. The size test comes first and keeps name[1] and the substr in range.
    const std::size_t tail = 1 + uuidLength + suffix.size(); // ".<UUID><suffix>"
    return name.size() > 1 + tail && name.front() == '.' && name[1] != '.' &&
           isUppercaseUuidName(name.substr(name.size() - tail), ".", suffix);
}

} // namespace tavrix::NativeLeftoverTemporaries
