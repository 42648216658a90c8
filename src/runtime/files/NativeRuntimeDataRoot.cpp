/*
 * Answers are built in two ways, with applicationSupportRoot choosing between them. With a test
 * root set, validatedTestRoot checks the raw text, finds a permitted base, walks the components
 * below it for links, compares resolved paths and then checks ownership. Otherwise userDataHome
 * picks a path from the environment and physicalDataHome resolves it. Failed checks throw an error
 * case, which applicationSupportRoot turns into a process stop. No state is kept between calls, so
 * each call looks at the file system afresh.
 */
#include "runtime/files/NativeRuntimeDataRoot.hpp"

#include "runtime/foundation/ProcessStop.hpp"
#include "runtime/foundation/Sys.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix::NativeRuntimeDataRoot {

namespace fs = std::filesystem;
using Errc = NativeRuntimeDataRootError;

namespace {

// Dot segments are refused before this is used, so lexical normalisation only folds
// doubled slashes; a trailing slash is dropped so "a/" and "a" compare equal.
fs::path standardised(const std::string& text) {
    std::string normal = fs::path(text).lexically_normal().string();
    // The size test keeps "/" from shrinking to an empty path.
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return fs::path(normal);
}

// "/a//b/" gives "a" and "b": a piece is kept only when its end lies past its start, which drops
// leading, doubled and trailing slashes.
std::vector<std::string> nonEmptyPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        if (end > start) {
            pieces.emplace_back(text.substr(start, end - start));
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return pieces;
}

enum class LinkStatus { missing, symbolicLink, directory, other };

// Any failed status call counts as missing, a denied search included, and leaves `out` untouched.
// Only the last component is not followed; links earlier in the path are, which is why the walks
// below test every prefix in turn.
LinkStatus linkStatus(const fs::path& path, struct stat* out = nullptr) {
    struct stat st {};
    if (sys::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return LinkStatus::missing;
    }
    if (out != nullptr) *out = st;
    if (S_ISLNK(st.st_mode)) return LinkStatus::symbolicLink;
    if (S_ISDIR(st.st_mode)) return LinkStatus::directory;
    return LinkStatus::other;
}

// The permission bits must be exactly 0700: 0750 fails, and so does 0500. A link to such a
// directory fails too, since the link itself is examined.
bool isOwnedPrivateDirectory(const fs::path& path) {
    struct stat st {};
    return linkStatus(path, &st) == LinkStatus::directory && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return standardised(real.string());
}

} // namespace

void validateRawAbsolutePath(std::string_view rawPath) {
    if (rawPath.empty() || rawPath.front() != '/') {
        fail(Errc::notAbsolute);
    }
    // This must look at the raw text: normalising first would fold "/tmp/a/../b" into "/tmp/b" and
    // hide the dots. Whole pieces are compared, so a name like "..a" passes.
    for (const auto& piece : nonEmptyPieces(rawPath)) {
        if (piece == "." || piece == "..") {
            fail(Errc::unsafeDirectory);
        }
    }
}

// Compares text only, so both paths should already be normalised. The added slash keeps "/tmp/ab"
// from counting as below "/tmp/a"; a base of "/" already ends in one and gets no second.
bool isStrictDescendant(const fs::path& path, const fs::path& base) {
    std::string prefix = base.string();
    if (prefix.empty() || prefix.back() != '/') {
        prefix.push_back('/');
    }
    const std::string text = path.string();
    return text != base.string() && text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Checks every component from "/" down, the last included. `error` is thrown for a missing
// component or a non-directory, while a link is reported as symbolicLink whatever the caller
// passed. The cases without a break rely on fail not returning.
void requireNoSymlinkComponents(const fs::path& path, NativeRuntimeDataRootError error) {
    fs::path running("/");
    for (const auto& piece : nonEmptyPieces(path.string())) {
        running /= piece;
        switch (linkStatus(running)) {
        case LinkStatus::missing:
            fail(error);
        case LinkStatus::symbolicLink:
            fail(Errc::symbolicLink);
        case LinkStatus::other:
            fail(error);
        case LinkStatus::directory:
            break;
        }
    }
}

// `path` must already be known to lie below `base`, because the base is cut off by length alone.
// For "/tmp/a/b" under "/tmp" it checks "/tmp/a" and "/tmp/a/b". The base itself is not checked,
// so a temporary directory may be reached through a link.
void requireNoSymlinkDescendants(const fs::path& path, const fs::path& base) {
    const std::string text = path.string();
    const std::string baseText = base.string();
    const std::string rest = text.size() > baseText.size() ? text.substr(baseText.size()) : std::string();
    fs::path running = base;
    for (const auto& piece : nonEmptyPieces(rest)) {
        running /= piece;
        switch (linkStatus(running)) {
        case LinkStatus::missing:
            fail(Errc::unsafeDirectory);
        case LinkStatus::symbolicLink:
            fail(Errc::symbolicLink);
        case LinkStatus::other:
            fail(Errc::unsafeDirectory);
        case LinkStatus::directory:
            break;
        }
    }
}

// The order matters, as validatedTestRoot takes the first base that matches. An unresolvable
// directory simply appears twice, which does no harm there.
std::vector<fs::path> temporaryBases(const Environment& environment) {
    const auto tmpdir = lookup(environment, "TMPDIR");
    const fs::path temporary = standardised(tmpdir && !tmpdir->empty() && tmpdir->front() == '/' ? *tmpdir : "/tmp");
    std::vector<fs::path> bases{temporary};
    bases.push_back(resolved(temporary).value_or(temporary));
    bases.push_back(fs::path("/tmp"));
    return bases;
}

fs::path validatedWorkspaceAnchor(std::string_view rawPath) {
    try {
        validateRawAbsolutePath(rawPath);
    } catch (const Error<Errc>&) {
        fail(Errc::unsafeAnchor);
    }
    const fs::path anchor = standardised(std::string(rawPath));
    // Relies on the trailing slash having been dropped: filename() of "/p/.codex/tmp/" would be
    // empty instead of "tmp".
    if (anchor.filename() != "tmp" || anchor.parent_path().filename() != ".codex") {
        fail(Errc::unsafeAnchor);
    }
    requireNoSymlinkComponents(anchor, Errc::unsafeAnchor);
    if (!isOwnedPrivateDirectory(anchor)) {
        fail(Errc::unsafeAnchor);
    }
    return anchor;
}

fs::path validatedTestRoot(std::string_view rawPath, const Environment& environment) {
    validateRawAbsolutePath(rawPath);
    const fs::path candidate = standardised(std::string(rawPath));

    std::optional<fs::path> base;
    for (const auto& temporary : temporaryBases(environment)) {
        if (isStrictDescendant(candidate, temporary)) {
            base = temporary;
            break;
        }
    }
    // The anchor is consulted only when no temporary base matches, so a bad anchor does not affect
    // a root below the temporary directory.
    if (!base) {
        const auto anchorText = lookup(environment, std::string(testAnchorEnvironmentKey));
        if (!anchorText || anchorText->empty()) {
            fail(Errc::outsideTemporaryDirectory);
        }
        const fs::path anchor = validatedWorkspaceAnchor(*anchorText);
        if (!isStrictDescendant(candidate, anchor)) {
            fail(Errc::outsideTemporaryDirectory);
        }
        base = anchor;
    }

    // Must come before resolution, which follows links and would leave none to find.
    requireNoSymlinkDescendants(candidate, *base);

    const auto resolvedCandidate = resolved(candidate);
    const auto resolvedBase = resolved(*base);
    if (!resolvedCandidate || !resolvedBase) {
        fail(Errc::unsafeDirectory);
    }
    // Containment is tested again on real paths, with both sides resolved: if /tmp led to
    // /var/tmp, "/tmp/x" would be compared as "/var/tmp/x" against "/var/tmp".
    if (!isStrictDescendant(*resolvedCandidate, *resolvedBase)) {
        fail(Errc::outsideTemporaryDirectory);
    }
    if (!isOwnedPrivateDirectory(candidate)) {
        fail(Errc::unsafeDirectory);
    }
    return *resolvedCandidate;
}

fs::path userDataHome(const Environment& environment) {
    if (const auto xdg = lookup(environment, "XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return standardised(*xdg);
    }
    std::string home = lookup(environment, "HOME").value_or("");
    if (home.empty() || home.front() != '/') {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            // Copied into the string here because pw_dir points into `buffer`, which ends with
            // this block.
            home = found->pw_dir;
        }
    }
    if (home.empty() || home.front() != '/') {
        home = "/";
    }
    return standardised(home) / ".local" / "share";
}

fs::path userTavrixRoot() {
    return physicalDataHome(userDataHome(processEnvironment())) / std::string(productFolderName);
}

// Moves trailing names from `existing` to `rest` until the remainder resolves. If /home links to
// /var/home and /home/u has no .local, "/home/u/.local/share" sheds "share", then ".local", and
// becomes "/var/home/u/.local/share". A relative path is returned unchanged.
fs::path physicalDataHome(const fs::path& path) {
    if (!path.is_absolute()) {
        return path;
    }
    fs::path existing = standardised(path.string());
    fs::path rest;
    // "/" always resolves, so the loop ends there at the latest. A prefix that cannot be
    // resolved (missing, a dangling or looping link, not searchable) is kept as written and
    // left to the strict walk of whoever opens it.
    for (;;) {
        if (const auto real = resolved(existing)) {
            // Joining an empty `rest` would add a trailing slash.
            return rest.empty() ? *real : *real / rest;
        }
        if (!existing.has_relative_path()) {
            return path;
        }
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
}

fs::path applicationSupportRoot(const Environment& environment) {
    const auto raw = lookup(environment, std::string(testEnvironmentKey));
    if (!raw || raw->empty()) {
        return physicalDataHome(userDataHome(environment));
    }
    try {
        return validatedTestRoot(*raw, environment) / applicationSupportFolderName;
    } catch (const Error<Errc>& error) {
        // Does not return, so no path is needed after the catch; exceptions of other types pass
        // through to the caller.
        stopForUnsafeTestRoot(error.code());
    }
}

fs::path tavrixRoot(const Environment& environment) { return applicationSupportRoot(environment) / productFolderName; }

fs::path tavrixRoot() { return tavrixRoot(processEnvironment()); }

std::string unsafeTestRootMessage(NativeRuntimeDataRootError error) {
    return "Unsafe " + std::string(testEnvironmentKey) + ": " + std::string(tavrixCaseName(error));
}

void stopForUnsafeTestRoot(NativeRuntimeDataRootError error) { stopProcess(unsafeTestRootMessage(error)); }

} // namespace tavrix::NativeRuntimeDataRoot
