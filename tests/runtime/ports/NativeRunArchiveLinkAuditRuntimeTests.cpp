// The run archive link audit: link results, report status, counts and order-free digests.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/ports/NativeRunArchiveLinkAuditRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace RunArchiveLinkAuditTestsAudit = NativeRunArchiveLinkAuditRuntime;
using RunArchiveLinkAuditTestsAudit::StatusEntry;

// The SHA-256 of zero bytes. The report gives it for both digests when there are no tracked paths
// and no status lines.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Lays out a fresh project folder for each test, with runs for the links and archive for their
// targets. Only archive/run-42 exists as a target, so a link to another archive name is broken
// unless the test creates it.
class RunArchiveLinkAudit : public test::SandboxTest {
  protected:
    RunArchiveLinkAudit() {
        root = test::makeDirectory(sandbox.work() / "project");
        test::makeDirectory(root / "runs");
        test::makeDirectory(root / "archive");
        test::makeDirectory(root / "archive" / "run-42");
    }

    // Passes the fixture's root along and defaults every input but the links to empty, so a test
    // spells out only what it varies. Holds and tracked paths are written relative to the root,
    // with forward slashes.
    nlohmann::json audit(const std::vector<fs::path>& links, const std::set<std::string>& holds = {},
                         const std::vector<std::string>& tracked = {}, const std::vector<StatusEntry>& status = {}) {
        return RunArchiveLinkAuditTestsAudit::audit(root, links, holds, tracked, status);
    }

    // Set in the constructor body, when the base class has already made the sandbox it is placed
    // in.
    fs::path root;
};

// No links: a passing report of 18 keys with nothing counted and nothing done.
TEST_F(RunArchiveLinkAudit, EmptyReport) {
    const auto report = audit({});
    // Pins the whole key set: a key added to the report fails here even when the values checked
    // below are right.
    EXPECT_EQ(report.size(), 18U);
    EXPECT_EQ(report.at("schema"), "tavrix.run_archive_link_audit.v1");
    EXPECT_EQ(report.at("status"), "pass");
    EXPECT_EQ(report.at("review_required"), false);
    EXPECT_EQ(report.at("link_target_observed"), true);
    // The integer check is separate because nlohmann treats 0 and 0.0 as equal, so the comparison
    // alone would let a floating-point count through.
    for (const char* count : {"symlink_run_handle_count", "held_missing_count", "unheld_missing_count",
                              "tracked_child_conflict_count", "files_written"}) {
        EXPECT_TRUE(report.at(count).is_number_integer()) << count;
        EXPECT_EQ(report.at(count), 0) << count;
    }
    for (const char* flag : {"git_invoked", "plan_restore_invoked", "manual_transfer_prepare_invoked",
                             "apply_restore_invoked", "manual_transfer_execute_invoked"})
        EXPECT_EQ(report.at(flag), false) << flag;
    EXPECT_EQ(report.at("tracked_paths_sha256"), emptyDigest);
    EXPECT_EQ(report.at("status_entries_sha256"), emptyDigest);
    // An empty array, not null, so a reader can loop over the links without a special case.
    EXPECT_EQ(report.at("links"), nlohmann::json::array());
}

// A live relative link resolves from its own folder; its result carries its text and digest.
TEST_F(RunArchiveLinkAudit, LiveRelativeLink) {
    // The link's text is stored as written. From runs it leads to archive/run-42; taken from the
    // root instead, it would climb out of the project and find nothing.
    fs::create_symlink("../archive/run-42", root / "runs" / "run-42");
    const auto report = audit({root / "runs" / "run-42"});
    EXPECT_EQ(report.at("status"), "pass");
    const auto& link = report.at("links").at(0);
    // A readable link has nine keys, against five for an invalid one.
    EXPECT_EQ(link.size(), 9U);
    EXPECT_EQ(link.at("relative_path"), "runs/run-42");
    EXPECT_EQ(link.at("link_target"), "../archive/run-42");
    // The digest covers the link's raw text, not the resolved path, so it does not change with the
    // sandbox's location.
    EXPECT_EQ(link.at("link_target_sha256"), sha256Hex(std::string_view("../archive/run-42")));
    EXPECT_EQ(link.at("target_exists"), true);
    EXPECT_EQ(link.at("tracked_child_count"), 0);
}

// A broken link fails the audit unless a policy hold covers its relative path.
TEST_F(RunArchiveLinkAudit, BrokenLinkFailsOrIsHeld) {
    // Creating a symlink does not require its target to exist, so this leaves a link whose target
    // is missing.
    fs::create_symlink(root / "archive" / "gone", root / "runs" / "run-42");
    auto report = audit({root / "runs" / "run-42"});
    EXPECT_EQ(report.at("status"), "fail");
    EXPECT_EQ(report.at("unheld_missing_count"), 1);
    EXPECT_EQ(report.at("review_required"), true);
    // The same broken link with a hold on its path relative to the root. The link moves from the
    // unheld count to the held one, and the report says policy_hold rather than pass, so the
    // missing target stays visible.
    report = audit({root / "runs" / "run-42"}, {"runs/run-42"});
    EXPECT_EQ(report.at("status"), "policy_hold");
    EXPECT_EQ(report.at("held_missing_count"), 1);
    EXPECT_EQ(report.at("links").at(0).at("policy_hold_present"), true);
}

// A chain of links counts as existing only when its end exists.
TEST_F(RunArchiveLinkAudit, LinkChains) {
    test::writeFile(root / "archive" / "file", "x");
    fs::create_symlink(root / "archive" / "file", root / "archive" / "alive");
    // archive/dead is itself present as a link, so a check that followed runs/b by one step only
    // would find something there. The audit has to reach archive/missing to report it as absent.
    fs::create_symlink(root / "archive" / "missing", root / "archive" / "dead");
    fs::create_symlink(root / "archive" / "alive", root / "runs" / "a");
    fs::create_symlink(root / "archive" / "dead", root / "runs" / "b");
    const auto report = audit({root / "runs" / "a", root / "runs" / "b"});
    // Results come in the order of the links passed in: index 0 is runs/a, index 1 is runs/b.
    EXPECT_EQ(report.at("links").at(0).at("target_exists"), true);
    EXPECT_EQ(report.at("links").at(1).at("target_exists"), false);
    EXPECT_EQ(report.at("unheld_missing_count"), 1);
}

// Tracked children and status lines: conflicts, near-miss prefixes and "DD" lines.
TEST_F(RunArchiveLinkAudit, TrackedChildConflicts) {
    fs::create_symlink("../archive/run-42", root / "runs" / "run-42");
    const std::vector<fs::path> links{root / "runs" / "run-42"};
    const StatusEntry untracked("??", "runs/run-42/b.txt");
    // Each row gives the tracked paths and status lines, then the three counts and the verdict
    // they lead to. A conflict needs both a tracked child and a deleted or untracked line: one
    // child with one untracked line conflicts, while an untracked line without a child passes, and
    // so does a child whose only line is "DD". In the last row the link's own path counts as a
    // child, which makes two.
    const struct {
        const char* label;
        std::vector<std::string> tracked;
        std::vector<StatusEntry> status;
        int children;
        int deleted;
        int untrackedLines;
        const char* verdict;
    } rows[] = {
        {"tracked child and untracked line", {"runs/run-42/a.txt"}, {untracked}, 1, 0, 1, "policy_decision_required"},
        {"untracked line alone", {}, {untracked}, 0, 0, 1, "pass"},
        {"sibling prefix is no child", {"runs/run-420/a.txt"}, {StatusEntry("??", "runs/run-420/b")}, 0, 0, 0, "pass"},
        {"both deleted is neither", {"runs/run-42/a.txt"}, {StatusEntry("DD", "runs/run-42/a.txt")}, 1, 0, 0, "pass"},
        {"deleted either side",
         {"runs/run-42", "runs/run-42/a.txt"},
         {StatusEntry("D ", "runs/run-42/a.txt"), StatusEntry(" D", "runs/run-42")},
         2,
         2,
         0,
         "policy_decision_required"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto report = audit(links, {}, row.tracked, row.status);
        const auto& link = report.at("links").at(0);
        EXPECT_EQ(link.at("tracked_child_count"), row.children);
        EXPECT_EQ(link.at("git_deleted_line_count"), row.deleted);
        EXPECT_EQ(link.at("git_untracked_line_count"), row.untrackedLines);
        EXPECT_EQ(report.at("status"), row.verdict);
        // This counts links in conflict, not children, so the row with two children still gives 1.
        // The verdict is wrapped in a string because comparing two C strings with == would compare
        // their addresses.
        EXPECT_EQ(report.at("tracked_child_conflict_count"), std::string(row.verdict) == "pass" ? 0 : 1);
    }
}

// Anything that is not a readable link under the root is the 5-key invalid result.
TEST_F(RunArchiveLinkAudit, InvalidLinks) {
    test::writeFile(root / "runs" / "plain", "x");
    const fs::path outside = sandbox.work() / "elsewhere";
    // This link is live and its target lies in the archive, so its place beside the root is the
    // only reason to refuse it.
    fs::create_symlink(root / "archive" / "run-42", outside);
    // Gives the dot-dot row a real, live link to arrive at, so that row is refused for how its
    // path is spelled and not for a missing file.
    fs::create_symlink(root / "archive" / "run-42", root / "runs" / "run-42");
    // The last column is the path as reported: relative for paths under the root, the full path
    // for the one outside, and with its dot-dot kept, not normalized.
    const struct {
        const char* label;
        fs::path link;
        std::string relative;
    } rows[] = {{"plain file", root / "runs" / "plain", "runs/plain"},
                {"folder", root / "archive", "archive"},
                {"missing", root / "runs" / "none", "runs/none"},
                {"outside the root", outside, outside.native()},
                {"dot-dot inside", root / "runs" / ".." / "runs" / "run-42", "runs/../runs/run-42"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto report = audit({row.link});
        const auto& link = report.at("links").at(0);
        // Comparing the whole object also proves that no link text or digest is reported for a
        // link that was refused.
        EXPECT_EQ(link, (nlohmann::json{{"relative_path", row.relative},
                                        {"status", "invalid_link"},
                                        {"target_exists", false},
                                        {"policy_hold_present", false},
                                        {"tracked_child_conflict", false}}));
        EXPECT_EQ(report.at("status"), "fail");
        // An invalid link counts as an unheld missing one, which is what turns the report to fail.
        EXPECT_EQ(report.at("unheld_missing_count"), 1);
    }
}

// The root's text is taken off the front once: a path that repeats it keeps its components.
TEST_F(RunArchiveLinkAudit, RootRemovedOnceAsPrefix) {
    // relative_path drops the leading slash. Joining the absolute root instead would replace the
    // left side and lose the runs folder. With a root of /w/project this gives
    // /w/project/runs/w/project.
    const fs::path repeated = root / "runs" / root.relative_path();
    fs::create_directories(repeated);
    fs::create_symlink(root / "archive" / "run-42", repeated / "l");
    const auto report = audit({repeated / "l"});
    const auto& link = report.at("links").at(0);
    // With that root the link is reported as runs/w/project/l. Removing every occurrence of the
    // root would shorten it to runs/l, which names another place.
    EXPECT_EQ(link.at("relative_path"), ("runs" / root.relative_path() / "l").native());
    EXPECT_EQ(link.at("target_exists"), true);
    EXPECT_EQ(report.at("status"), "pass");
}

// The digests depend on the tracked paths and status lines, not on their order.
TEST_F(RunArchiveLinkAudit, DigestsIgnoreOrder) {
    const std::string expected = "8c5742853960acc0fad19878a9280d10bdecb87a795e0e3bebd806b7417df78d";
    EXPECT_EQ(audit({}, {}, {"runs/b", "runs/a"}).at("tracked_paths_sha256"), expected);
    EXPECT_EQ(audit({}, {}, {"runs/a", "runs/b"}).at("tracked_paths_sha256"), expected);
    // Shows the digest's input: the paths sorted and joined by a line feed, with none at the end.
    EXPECT_EQ(expected, sha256Hex(std::string_view("runs/a\nruns/b")));
    const auto forward = audit({}, {}, {}, {StatusEntry("??", "b"), StatusEntry("D ", "a")});
    const auto backward = audit({}, {}, {}, {StatusEntry("D ", "a"), StatusEntry("??", "b")});
    EXPECT_EQ(forward.at("status_entries_sha256"), backward.at("status_entries_sha256"));
    // Each line is the two-character code, a space and the path, so "D " and "a" give two spaces
    // in a row. The order follows the code before the path: "?" sorts before "D", which puts b
    // ahead of a.
    EXPECT_EQ(forward.at("status_entries_sha256"), sha256Hex(std::string_view("?? b\nD  a")));
}

} // namespace
} // namespace tavrix
