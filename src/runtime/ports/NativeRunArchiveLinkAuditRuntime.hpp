#pragma once
// A no-effect audit of the symbolic links that name archived runs in a project's "runs"
// folder: which links are broken, which broken ones a policy hold covers, and which have
// tracked children that the supplied git status shows deleted or untracked. It reads each
// link's own text and whether its target exists, nothing else; git status, tracked paths and
// holds are the caller's. The report ("tavrix.run_archive_link_audit.v1") has 18 keys; every
// input ends in a report, nothing is thrown and nothing is written.
//
// A link's relative path is its path below the root: the root's path plus "/" is taken off the
// front once. A link not under the root, or whose relative path holds "../", or that is not a
// readable symbolic link, gets the 5-key invalid result and counts as unheld missing.
// Stateless; safe on any thread.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace tavrix::NativeRunArchiveLinkAuditRuntime {

inline constexpr std::string_view schema = "tavrix.run_archive_link_audit.v1";

// One git short-status line: the two status letters and the path below the repository root.
struct StatusEntry {
    StatusEntry(std::string xy, std::string path) : xy_(std::move(xy)), path_(std::move(path)) {}
    [[nodiscard]] const std::string& xy() const noexcept { return xy_; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    friend bool operator==(const StatusEntry&, const StatusEntry&) = default;

  private:
    std::string xy_;
    std::string path_;
};

// Status: "fail" with an unheld missing link, else "policy_hold" with a held one, else
// "policy_decision_required" with a tracked-child conflict, else "pass" (also for no links).
// The two digests are over the tracked paths and the "xy path" lines, sorted by their NFC forms
// and joined with line feeds, so they do not depend on the order given.
[[nodiscard]] nlohmann::json audit(const std::filesystem::path& root, const std::vector<std::filesystem::path>& links,
                                   const std::set<std::string>& policyHeldRelativePaths,
                                   const std::vector<std::string>& trackedPaths,
                                   const std::vector<StatusEntry>& statusEntries) noexcept;

} // namespace tavrix::NativeRunArchiveLinkAuditRuntime
