/*
 * The audit works on strings and lets the file system answer two questions per link: what text it
 * holds and whether its target exists. Each link is cut to its path below the root, which is the
 * key matched against the holds, the tracked paths and the status entries. The per-link JSON
 * results then feed three counters, and the counters pick the overall status. Digests of the
 * supplied tracked paths and status lines go into the report, so a reader can tell which input it
 * was made from.
 */
#include "runtime/ports/NativeRunArchiveLinkAuditRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::NativeRunArchiveLinkAuditRuntime {

namespace {

// The path text without trailing slashes ("/" stays "/").
std::string pathText(const std::filesystem::path& path) {
    // The trimming matters for links as well as for the root: with a trailing slash the system
    // would resolve a link to a folder instead of reading the link itself.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The link's own text, without following it; nothing when the path is no readable link.
std::optional<std::string> linkText(const std::string& path) {
    // readlink cuts a long text without an error and adds no terminator, so a result that fills
    // the buffer may be incomplete. The loop accepts a length strictly below the buffer size and
    // otherwise doubles: 256, 512 and so on. A text of exactly 256 bytes therefore takes a second
    // read.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        // The growth ends at 1 MiB; a text that still fills such a buffer is treated like an
        // unreadable link.
        if (buffer.size() >= (1U << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// stat follows links, so a target that is itself a broken link counts as missing, as does one
// whose lookup fails for another reason, such as a folder that may not be searched.
bool targetExists(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Matches whole path components: for "runs/a" both "runs/a" and "runs/a/x" match, while "runs/ab"
// does not, because the character after the prefix must be a slash.
bool underOrEqual(const std::string& path, const std::string& relative) {
    return path == relative || (path.size() > relative.size() && path.compare(0, relative.size(), relative) == 0 &&
                                path[relative.size()] == '/');
}

// Carries the three booleans that audit reads from every result. With both the target and the hold
// false, audit needs no special case to count it.
nlohmann::json invalidResult(const std::string& relative) {
    return {{"relative_path", relative},
            {"status", "invalid_link"},
            {"target_exists", false},
            {"policy_hold_present", false},
            {"tracked_child_conflict", false}};
}

// Builds the entry of one link. The checks on the path text come before the first file system
// call, so a link outside the root is not read at all.
nlohmann::json inspect(const std::filesystem::path& link, const std::string& root, const std::set<std::string>& holds,
                       const std::vector<std::string>& tracked, const std::vector<StatusEntry>& status) {
    const std::string path = pathText(link);
    // The added slash keeps a sibling out: with root "/p" the link "/p/runs/a" gives "runs/a",
    // while "/p2/runs/a" does not start with "/p/".
    const std::string prefix = root + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return invalidResult(path);
    const std::string relative = path.substr(prefix.size());
    if (relative.empty() || relative.front() == '/' || relative.find("../") != std::string::npos) {
        return invalidResult(relative);
    }
    const auto text = linkText(path);
    if (!text) return invalidResult(relative);

    // A relative link text counts from the folder that holds the link, not from the working
    // directory. The link "/p/runs/a" with the text "../store/a" gives "/p/runs/../store/a", which
    // is normalised to "/p/store/a" before the lookup.
    const std::filesystem::path target = std::filesystem::path(*text).is_absolute()
                                             ? std::filesystem::path(*text)
                                             : std::filesystem::path(path).parent_path() / *text;
    const bool present = targetExists(target.lexically_normal());

    // A tracked path equal to the link itself is counted too, not just paths below it.
    const auto children = std::count_if(tracked.begin(), tracked.end(), [&](const std::string& trackedPath) {
        return underOrEqual(trackedPath, relative);
    });
    std::int64_t deleted = 0;
    std::int64_t untracked = 0;
    for (const auto& entry : status) {
        if (!underOrEqual(entry.path(), relative)) continue;
        if (entry.xy().starts_with("D ") || entry.xy().starts_with(" D")) ++deleted;
        if (entry.xy() == "??") ++untracked;
    }
    return {{"relative_path", relative},
            {"link_target", *text},
            {"link_target_sha256", sha256Hex(*text)},
            {"target_exists", present},
            {"policy_hold_present", holds.contains(relative)},
            {"tracked_child_count", static_cast<std::int64_t>(children)},
            {"git_deleted_line_count", deleted},
            {"git_untracked_line_count", untracked},
            {"tracked_child_conflict", children > 0 && deleted + untracked > 0}};
}

// Lines sorted by the scalar values of their NFC forms (byte order of the UTF-8), joined by "\n".
std::string sortedDigest(std::vector<std::string> lines) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(lines.size());
    for (auto& line : lines) {
        // The key must be computed before the line is moved away. A line without an NFC form is
        // sorted by its own bytes.
        auto key = unicode::nfc(line).value_or(line);
        keyed.emplace_back(std::move(key), std::move(line));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    // The normalised form decides the order alone; the digest is taken over the lines as they were
    // supplied. The lines "b" and "a" are hashed as "a", a line feed, "b".
    std::string joined;
    for (std::size_t index = 0; index < keyed.size(); ++index) {
        if (index > 0) joined += '\n';
        joined += keyed[index].second;
    }
    return sha256Hex(joined);
}

} // namespace

nlohmann::json audit(const std::filesystem::path& root, const std::vector<std::filesystem::path>& links,
                     const std::set<std::string>& policyHeldRelativePaths, const std::vector<std::string>& trackedPaths,
                     const std::vector<StatusEntry>& statusEntries) noexcept {
    const std::string rootText = pathText(root);
    auto results = nlohmann::json::array();
    std::int64_t heldMissing = 0;
    std::int64_t unheldMissing = 0;
    std::int64_t conflicts = 0;
    for (const auto& link : links) {
        auto result = inspect(link, rootText, policyHeldRelativePaths, trackedPaths, statusEntries);
        // These reads throw on a missing key or another type, and audit is noexcept, so both
        // result shapes must keep the three booleans. A held link whose target exists adds to
        // neither missing counter.
        if (!result.at("target_exists").get<bool>()) {
            ++(result.at("policy_hold_present").get<bool>() ? heldMissing : unheldMissing);
        }
        if (result.at("tracked_child_conflict").get<bool>()) ++conflicts;
        results.push_back(std::move(result));
    }
    // The first count above zero wins: one unheld and two held missing links give "fail", and the
    // held count still appears in the report.
    const char* status = unheldMissing > 0 ? "fail"
                         : heldMissing > 0 ? "policy_hold"
                         : conflicts > 0   ? "policy_decision_required"
                                           : "pass";
    std::vector<std::string> statusLines;
    statusLines.reserve(statusEntries.size());
    for (const auto& entry : statusEntries)
        statusLines.push_back(entry.xy() + " " + entry.path());

    // The "invoked" flags and "files_written" are constants of the report, not measurements. The
    // status is wrapped in a string_view for "review_required" because comparing two char pointers
    // would compare addresses, not text.
    return {{"schema", schema},
            {"status", status},
            {"links", std::move(results)},
            {"symlink_run_handle_count", static_cast<std::int64_t>(links.size())},
            {"held_missing_count", heldMissing},
            {"unheld_missing_count", unheldMissing},
            {"tracked_child_conflict_count", conflicts},
            {"review_required", std::string_view(status) != "pass"},
            {"link_target_observed", true},
            {"tracked_paths_sha256", sortedDigest(trackedPaths)},
            {"status_entries_sha256", sortedDigest(std::move(statusLines))},
            {"git_invoked", false},
            {"plan_restore_invoked", false},
            {"manual_transfer_prepare_invoked", false},
            {"apply_restore_invoked", false},
            {"manual_transfer_execute_invoked", false},
            {"files_written", 0},
            {"claim_boundary", "Selected symlink and supplied Git/policy metadata only; no live Git index, archive "
                               "recovery, transfer, or product acceptance is proven."}};
}

} // namespace tavrix::NativeRunArchiveLinkAuditRuntime
