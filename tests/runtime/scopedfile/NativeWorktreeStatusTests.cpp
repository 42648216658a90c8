// Worktree status: the audit's parser, classifier, summary and its git run, and the inspection
// of supplied porcelain bytes with its own rules.
#include "runtime/scopedfile/NativeWorktreeStatusAuditRuntime.hpp"
#include "runtime/scopedfile/NativeWorktreeStatusInspectionRuntime.hpp"
#include "support/OpenWatch.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace tavrix::NativeWorktreeStatusTests {
namespace {

namespace fs = std::filesystem;
namespace Audit = NativeWorktreeStatusAuditRuntime;
namespace Inspection = NativeWorktreeStatusInspectionRuntime;
using Entry = Audit::Entry;

Bytes bytes(std::string_view text) { return toBytes(text); }

// Every record grammar case of the audit's parser: the entries, or the one error.
TEST(WorktreeStatusAudit, ParseTable) {
    using namespace std::string_literals;
    struct Case {
        const char* label;
        std::string input;
        std::vector<Entry> entries;
        std::optional<Audit::AuditError> error;
    };
    const Case cases[] = {
        {"empty", "", {}, std::nullopt},
        {"no final NUL", " M a", {}, Audit::AuditError::incompleteNULTerminator},
        {"too short", "M\0"s, {}, Audit::AuditError::malformedEntry},
        {"third byte a letter", "MMxa\0"s, {}, Audit::AuditError::malformedEntry},
        {"rename", "R  new\0old\0"s, {{"R ", "new", "old"}}, std::nullopt},
        {"rename at the end", " R x\0"s, {}, Audit::AuditError::missingRenameSource},
        {"copy with an empty source", "C  x\0\0"s, {}, Audit::AuditError::missingRenameSource},
        {"source not UTF-8", "R  x\0\xFF\0"s, {}, Audit::AuditError::missingRenameSource},
        {"path not UTF-8", " M \xFF\0"s, {}, Audit::AuditError::invalidUTF8},
        {"empty records skipped",
         " M a\0\0\0?? b\0"s,
         {{" M", "a", std::nullopt}, {"??", "b", std::nullopt}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.error) {
            EXPECT_THROW_CASE((void)Audit::parsePorcelain(bytes(c.input)), *c.error);
        } else {
            EXPECT_EQ(Audit::parsePorcelain(bytes(c.input)), c.entries);
        }
    }
}

// The two classifiers keep their own rules: path → (audit, inspection).
TEST(WorktreeStatus, ClassifiersTable) {
    struct Case {
        const char* path;
        const char* audit;
        const char* inspection;
    };
    const Case cases[] = {
        {"runs/markdown-html-report-latest", "ignored_local_generated", "deferred_run_archive_policy"},
        {"runs/markdown-html-report-latest/index.html", "deferred_run_archive_policy", "deferred_run_archive_policy"},
        {"projects/site/dist", "generated_build_surface", "source_or_product_change"},
        {"projects/site/dist/app.js", "generated_build_surface", "generated_build_surface"},
        {"projects/site/distribution", "source_or_product_change", "source_or_product_change"},
        {"projects/a/b/dist", "source_or_product_change", "source_or_product_change"},
        {"surface/index.html", "product_surface", "source_or_product_change"},
        {"scratch/state/x", "ignored_local_generated", "ignored_local_generated"},
        {"web/node_modules/x", "ignored_local_generated", "ignored_local_generated"},
        {"node_modules/x", "source_or_product_change", "source_or_product_change"},
        {"README.md", "source_governance", "source_governance"},
        {"sub/README.md", "source_or_product_change", "source_or_product_change"},
        {"vault/sessions", "deferred_session_archive_policy", "deferred_session_archive_policy"},
        {"vault/sessionsX", "source_or_product_change", "source_or_product_change"},
        {"dist/app.js", "generated_build_surface", "source_or_product_change"},
        {"app/main.swift", "product_surface", "source_or_product_change"},
        {"projects/site/state/x.json", "source_or_product_change", "state_surface"},
        {"projects/site/surface/index.html", "source_or_product_change", "product_surface"},
        {"native/x.swift", "source_governance", "source_or_product_change"},
        {"orchestration/plan.md", "source_or_product_change", "source_governance"},
        {"state/x.json", "state_surface", "state_surface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Audit::classify(c.path), c.audit);
        EXPECT_EQ(Inspection::classify(c.path), c.inspection);
    }
}

// Counts per category and code, ten samples at most, renames out of the session archive
// counted there, the fixed flags; no entries is not a review and not called clean.
TEST(WorktreeStatusAudit, Summaries) {
    std::vector<Entry> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back({" M", "docs/" + std::to_string(i) + ".md", std::nullopt});
    entries.push_back({"R ", "docs/moved.md", "vault/sessions/a.json"});
    entries.push_back({"??", "vault/sessions/b.json", std::nullopt});
    const auto document = Audit::summarize(entries);
    EXPECT_EQ(document["status"], "ok");
    EXPECT_EQ(document["entry_count"], 14);
    EXPECT_EQ(document["status_counts"], (nlohmann::json{{" M", 12}, {"R ", 1}, {"??", 1}}));
    const auto& governance = document["categories"]["source_governance"];
    EXPECT_EQ(governance["count"], 12);
    EXPECT_EQ(governance["sample_paths"].size(), 10u);
    EXPECT_EQ(governance["sample_paths"][0], "docs/0.md");
    EXPECT_EQ(document["categories"]["deferred_session_archive_policy"]["count"], 2);
    EXPECT_EQ(document["recommended_focus_order"].size(), 8u);
    EXPECT_EQ(document["review_required"], true);
    EXPECT_FALSE(document.contains("detail"));

    const auto empty = Audit::summarize({});
    EXPECT_EQ(empty["review_required"], false);
    EXPECT_EQ(empty["categories"], nlohmann::json::object());
    EXPECT_EQ(empty["status_counts"], nlohmann::json::object());
    EXPECT_EQ(empty["files_written"], 0);

    const auto unavailable = Audit::unavailable("boom");
    EXPECT_EQ(unavailable.size(), 14u);
    EXPECT_EQ(unavailable["detail"], "boom");
    EXPECT_EQ(unavailable["clean"], "unknown");
    EXPECT_FALSE(unavailable.contains("status_note"));
}

class WorktreeAuditRunTest : public test::SandboxTest {
  protected:
    // A git stand-in that records its arguments one per line and answers as told; the work tree
    // read it answers with the folder it was pointed at and its ".git", as a checkout's git does.
    fs::path fakeGit(std::string_view body) {
        const auto path = sandbox.work() / "git";
        test::writeFile(path,
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                            (sandbox.work() / "arguments").string() +
                            "\"\nif [ \"$3\" = rev-parse ]; then printf '%s\\n%s/.git\\n%s/.git\\n' \"$2\" \"$2\" "
                            "\"$2\"; exit 0; fi\n" +
                            std::string(body),
                        0700);
        return path;
    }
};

// Sets a variable of this process for one scope, restoring what was there.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs a command line for a fixture, failing the test when it does not succeed.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// True once no process has the pid (reaped, not merely a zombie), waiting at most two seconds.
bool gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// git gets the eight arguments in order, the root as one argument whatever it holds; its
// answers become the summary or the unavailable form with its error output or the case name.
TEST_F(WorktreeAuditRunTest, RunsGitWithFixedArguments) {
    const auto root = sandbox.work() / "repo; touch x $(y)";
    fs::create_directories(root);
    const auto git = fakeGit("printf ' M docs/a.md\\000'\n");
    const auto document = Audit::auditWorkspace(root, git);
    EXPECT_EQ(document["status"], "ok") << document.dump();
    EXPECT_EQ(document["entry_count"], 1);
    EXPECT_EQ(
        test::readFile(sandbox.work() / "arguments"),
        "-C\n" + root.string() +
            "\n--no-optional-locks\nstatus\n--porcelain=v1\n-z\n--untracked-files=all\n--ignore-submodules=all\n");
    EXPECT_FALSE(fs::exists(sandbox.work() / "x"));

    const auto failing = fakeGit("printf 'fatal: not a git repository\\n' >&2\nexit 128\n");
    EXPECT_EQ(Audit::auditWorkspace(root, failing)["detail"], "fatal: not a git repository\n");
    const auto unterminated = fakeGit("printf ' M a'\n");
    EXPECT_EQ(Audit::auditWorkspace(root, unterminated)["detail"], "incompleteNULTerminator");
    const auto missing = Audit::auditWorkspace(root, sandbox.work() / "no-such-git");
    EXPECT_EQ(missing["status"], "unavailable");
}

// The real git reads the checkout it is pointed at and runs nothing the checkout's config names:
// an fsmonitor, a hooks folder, clean, smudge and process filters (one driver with a dot in its
// name), a textconv and an external diff, each a script leaving a marker,
// stay unrun while a committed file with a new mtime makes git hash it; an excludes file and an
// attributes file the config names outside the checkout are never opened; and a GIT_DIR,
// GIT_WORK_TREE or GIT_CONFIG_* of this process does not redirect the audit to another repository.
// A plain git status of the same checkout runs the filter and opens both files: the fixture is live.
TEST_F(WorktreeAuditRunTest, GitRunsNoRepositoryCommand) {
    const auto checkout = sandbox.work() / "checkout";
    const auto other = sandbox.work() / "other";
    const auto markers = sandbox.work() / "markers";
    fs::create_directories(checkout);
    fs::create_directories(other);
    fs::create_directories(markers);
    fs::create_directories(sandbox.work() / "hooks");
    const auto git = "git -C " + checkout.string() + " ";
    run("git init -q " + checkout.string() + " && git init -q " + other.string());
    // A script per configured command; `cat` keeps a filter's bytes as they are.
    const auto script = [&](const std::string& name) {
        const auto path = sandbox.work() / (name + ".sh");
        test::writeFile(path, "#!/bin/sh\ntouch " + (markers / name).string() + "\ncat\n", 0700);
        return path.string();
    };
    test::writeFile(checkout / "docs" / "mine.md", "x");
    const std::vector<std::string> kept{"docs/kept.txt", "docs/kept.md", "docs/kept.cfg"};
    for (const auto& path : kept) {
        test::writeFile(checkout / path, "kept");
        run(git + "add " + path);
    }
    run(git + "-c user.name=t -c user.email=t@t commit -q -m kept");
    for (const auto hook : {"post-index-change", "pre-commit", "reference-transaction"}) {
        test::writeFile(sandbox.work() / "hooks" / hook, "#!/bin/sh\ntouch " + (markers / hook).string() + "\n", 0700);
    }
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"core.fsmonitor", script("fsmonitor")},
             {"core.hooksPath", (sandbox.work() / "hooks").string()},
             {"core.pager", script("pager")},
             {"filter.mark.clean", script("clean")},
             {"filter.mark.smudge", script("smudge")},
             {"filter.mark.required", "true"},
             {"filter.odd.name.process", script("process")},
             {"diff.mark.textconv", script("textconv")},
             {"diff.mark.command", script("diff-command")},
             {"diff.external", script("external-diff")},
             {"core.excludesFile", (sandbox.work() / "outside-excludes").string()},
             {"core.attributesFile", (sandbox.work() / "outside-attributes").string()}}) {
        run(git + "config " + key + " " + value);
    }
    test::writeFile(sandbox.work() / "outside-excludes", "*.md\n");
    test::writeFile(sandbox.work() / "outside-attributes", "*.cfg filter=mark\n");
    test::writeFile(checkout / ".git" / "info" / "attributes", "*.txt filter=mark diff=mark\n*.md filter=odd.name\n");
    // A new mtime: git must hash the committed files again, through their filters if any runs.
    const auto touchKept = [&](const std::string& when) {
        for (const auto& path : kept)
            run("touch -d '" + when + "' " + (checkout / path).string());
    };
    touchKept("2001-01-01 00:00:00");
    test::writeFile(other / "docs" / "theirs.md", "x");

    test::OpenWatch outsideFiles({sandbox.work() / "outside-excludes", sandbox.work() / "outside-attributes"});
    nlohmann::json document;
    {
        const ScopedVariable gitDir("GIT_DIR", (other / ".git").string());
        const ScopedVariable workTree("GIT_WORK_TREE", other.string());
        const ScopedVariable count("GIT_CONFIG_COUNT", "1");
        const ScopedVariable key("GIT_CONFIG_KEY_0", "core.fsmonitor");
        const ScopedVariable value("GIT_CONFIG_VALUE_0", script("fsmonitor"));
        document = Audit::auditWorkspace(checkout);
    }
    ASSERT_EQ(document["status"], "ok") << document.dump();
    EXPECT_EQ(document["entry_count"], 1);
    EXPECT_EQ(document["categories"]["source_governance"]["sample_paths"], nlohmann::json::array({"docs/mine.md"}));
    EXPECT_EQ(document["callback_invoked"], false);
    for (const auto& ran : fs::directory_iterator(markers))
        ADD_FAILURE() << "ran " << ran.path().filename();
    EXPECT_EQ(outsideFiles.touched(), std::vector<std::string>{});

    touchKept("2002-01-01 00:00:00");
    (void)std::system(
        ("env -i PATH=/usr/bin:/bin HOME=" + sandbox.work().string() + " " + git + "status --porcelain >/dev/null 2>&1")
            .c_str());
    for (const auto* ran : {"clean", "fsmonitor"})
        EXPECT_TRUE(fs::exists(markers / ran)) << ran;
    const auto touched = outsideFiles.touched();
    for (const auto* file : {"outside-excludes", "outside-attributes"}) {
        EXPECT_NE(std::find(touched.begin(), touched.end(), file), touched.end()) << file;
    }
}

// A populated submodule's own config and attributes name commands the superproject's overrides
// do not reach: one submodule per kind (a clean filter, a process filter, a textconv), each a
// script leaving a marker, stays unrun while its committed file has a new mtime; the document
// names every populated submodule as not inspected and asks for review, and an unpopulated one
// is not named. A plain git status of the same checkout runs the clean filter: the fixture is live.
TEST_F(WorktreeAuditRunTest, SubmodulesAreNotEntered) {
    const auto checkout = sandbox.work() / "checkout";
    const auto markers = sandbox.work() / "markers";
    fs::create_directories(markers);
    run("git init -q " + checkout.string());
    const auto git = [&](const fs::path& at) { return "git -C " + at.string() + " "; };
    const auto commit = "-c user.name=t -c user.email=t@t commit -q -m c";
    const auto script = [&](const std::string& name) {
        const auto path = sandbox.work() / (name + ".sh");
        test::writeFile(path, "#!/bin/sh\ntouch " + (markers / name).string() + "\ncat\n", 0700);
        return path.string();
    };
    struct Row {
        std::string name;
        std::string key;
        std::string attribute;
    };
    const std::vector<Row> rows{{"clean", "filter.mark.clean", "* filter=mark\n"},
                                {"process", "filter.mark.process", "* filter=mark\n"},
                                {"textconv", "diff.mark.textconv", "* diff=mark\n"}};
    std::string gitmodules;
    for (const auto& row : rows) {
        const auto sub = checkout / ("sub-" + row.name);
        run("git init -q " + sub.string());
        test::writeFile(sub / "file.txt", "kept");
        run(git(sub) + "add file.txt && " + git(sub) + commit);
        run(git(sub) + "config " + row.key + " " + script(row.name));
        test::writeFile(sub / ".git" / "info" / "attributes", row.attribute);
        run(git(checkout) + "add sub-" + row.name + " 2>/dev/null");
        gitmodules +=
            "[submodule \"sub-" + row.name + "\"]\n\tpath = sub-" + row.name + "\n\turl = ./sub-" + row.name + "\n";
        run("touch -d '2001-01-01 00:00:00' " + (sub / "file.txt").string());
    }
    gitmodules += "[submodule \"absent\"]\n\tpath = absent\n\turl = ./absent\n";
    test::writeFile(checkout / ".gitmodules", gitmodules);
    run(git(checkout) + "add .gitmodules && " + git(checkout) + commit);

    const auto document = Audit::auditWorkspace(checkout);
    ASSERT_EQ(document["status"], "ok") << document.dump();
    EXPECT_EQ(document["entry_count"], 0) << document.dump();
    EXPECT_EQ(document["review_required"], true);
    EXPECT_EQ(document["submodules_inspected"], false);
    EXPECT_EQ(document["uninspected_submodules"], nlohmann::json::array({"sub-clean", "sub-process", "sub-textconv"}));
    EXPECT_EQ(document["callback_invoked"], false);
    for (const auto& ran : fs::directory_iterator(markers))
        ADD_FAILURE() << "ran " << ran.path().filename();

    (void)std::system(("env -i PATH=/usr/bin:/bin HOME=" + sandbox.work().string() + " " + git(checkout) +
                       "status --porcelain >/dev/null 2>&1")
                          .c_str());
    EXPECT_TRUE(fs::exists(markers / "clean"));

    // Without a populated submodule the document is the plain summary.
    EXPECT_FALSE(Audit::withUninspectedSubmodules(Audit::summarize({}), {}).contains("submodules_inspected"));
    EXPECT_EQ(Audit::withUninspectedSubmodules(Audit::unavailable("x"), {"sub"}), Audit::unavailable("x"));
}

// The audit reads a checkout's own git folders before any git runs there, and each config's
// includes before any other git run (every git run inside a checkout reads its whole config, every
// file it includes too): a git folder, common folder or objects elsewhere, or a .git it cannot read
// as one, ends the audit with no git run; an include ends it after the include reads alone, which
// run with GIT_DIR naming no folder; a plain checkout gets its six runs, the include read first.
TEST_F(WorktreeAuditRunTest, FolderChecksComeFirst) {
    const auto root = sandbox.work() / "checkout";
    const auto outside = sandbox.work() / "outside";
    std::vector<std::vector<std::string>> runs;
    std::vector<Environment> environments;
    const Audit::GitRunner runner = [&](const std::vector<std::string>& arguments, const Environment& environment,
                                        std::int64_t) -> std::variant<Audit::GitAnswer, nlohmann::json> {
        runs.push_back(arguments);
        environments.push_back(environment);
        if (arguments[0] == "config" && arguments[1] == "--file") {
            const auto config = test::readFile(arguments[2]);
            if (config.find("[include") == std::string::npos) return Audit::GitAnswer{1, {}, {}};
            return Audit::GitAnswer{0, bytes(std::string("include.path\n/elsewhere", 23) + '\0'), {}};
        }
        if (arguments[2] == "rev-parse") {
            const auto folder = fs::canonical(root).string();
            return Audit::GitAnswer{0, bytes(folder + "\n" + folder + "/.git\n" + folder + "/.git\n"), {}};
        }
        return Audit::GitAnswer{arguments[2] == "config" ? 1 : 0, {}, {}};
    };
    const auto plainGitFolder = [&] {
        test::writeFile(root / ".git" / "HEAD", "ref: refs/heads/main\n");
        test::writeFile(root / ".git" / "config", "[core]\n\tbare = false\n");
    };
    const struct Row {
        const char* label;
        std::function<void()> plant;
        std::string_view detail; // empty: the plain summary
        std::vector<std::string> configsRead;
    } rows[] = {
        {"a .git file naming a folder outside",
         [&] { test::writeFile(root / ".git", "gitdir: " + (outside / ".git").string() + "\n"); },
         Audit::otherGitFolderDetail,
         {}},
        {"a .git file naming a folder outside relatively",
         [&] { test::writeFile(root / ".git", "gitdir: ../outside/.git\n"); },
         Audit::otherGitFolderDetail,
         {}},
        {"a .git link to a folder outside",
         [&] { fs::create_directory_symlink(outside / ".git", root / ".git"); },
         Audit::otherGitFolderDetail,
         {}},
        {"a commondir naming a folder outside",
         [&] {
             plainGitFolder();
             test::writeFile(root / ".git" / "commondir", (outside / ".git").string() + "\n");
         },
         Audit::otherCommonFolderDetail,
         {}},
        {"alternates in the git folder",
         [&] {
             plainGitFolder();
             test::writeFile(root / ".git" / "objects" / "info" / "alternates", "/elsewhere/objects\n");
         },
         Audit::alternatesDetail,
         {}},
        {"a .git FIFO",
         [&] { ASSERT_EQ(::mkfifo((root / ".git").c_str(), 0600), 0); },
         Audit::unreadableGitFolderDetail,
         {}},
        {"a .git file past its bound",
         [&] { test::writeFile(root / ".git", "gitdir: " + std::string(Audit::gitPointerLimitBytes, 'a')); },
         Audit::unreadableGitFolderDetail,
         {}},
        {"a .git file naming no git folder",
         [&] { test::writeFile(root / ".git", "not a pointer\n"); },
         Audit::unreadableGitFolderDetail,
         {}},
        {"an include in the config",
         [&] {
             plainGitFolder();
             test::writeFile(root / ".git" / "config", "[include]\n\tpath = /elsewhere/big.config\n");
         },
         Audit::includeDetail,
         {".git/config"}},
        {"an include in a work tree's own config",
         [&] {
             plainGitFolder();
             test::writeFile(root / ".git" / "config.worktree", "[includeIf \"gitdir:/\"]\n\tpath = /x\n");
         },
         Audit::includeDetail,
         {".git/config", ".git/config.worktree"}},
        {"a linked work tree whose common folder's config includes",
         [&] {
             test::writeFile(root / "main" / "config", "[include]\n\tpath = /x\n");
             test::writeFile(root / "main" / "worktrees" / "w" / "commondir", "../..\n");
             test::writeFile(root / ".git", "gitdir: main/worktrees/w\n");
         },
         Audit::includeDetail,
         {"main/worktrees/w/../../config"}},
        {"a plain checkout", plainGitFolder, {}, {".git/config"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::error_code ignored;
        fs::remove(root / ".git", ignored);
        fs::remove_all(root, ignored);
        fs::create_directories(root);
        fs::create_directories(outside / ".git");
        runs.clear();
        environments.clear();
        row.plant();
        const auto outcome = Audit::audit(root, runner);
        if (row.detail.empty()) {
            EXPECT_EQ(outcome.document["status"], "ok") << outcome.document.dump();
            EXPECT_EQ(runs.size(), row.configsRead.size() + 5);
        } else {
            EXPECT_EQ(outcome.document["detail"], row.detail) << outcome.document.dump();
            EXPECT_EQ(runs.size(), row.configsRead.size());
        }
        for (std::size_t i = 0; i < row.configsRead.size() && i < runs.size(); ++i) {
            EXPECT_EQ(runs[i], Audit::includeConfigArguments(root / row.configsRead[i]));
            EXPECT_EQ(environments[i].at("GIT_DIR"), "/nonexistent");
        }
        for (std::size_t i = row.configsRead.size(); i < environments.size(); ++i)
            EXPECT_EQ(environments[i].count("GIT_DIR"), 0u);
    }
}

// git's environment is built from nothing: fixed PATH and HOME, no system or global config, the
// fsmonitor, hooks, submodule, excludes and attributes overrides, and no variable of this process.
TEST_F(WorktreeAuditRunTest, GitGetsAFixedEnvironment) {
    const ScopedVariable gitDir("GIT_DIR", "/elsewhere/.git");
    const ScopedVariable preload("LD_PRELOAD", "/elsewhere/lib.so");
    const auto git = fakeGit("env | sort > \"" + (sandbox.work() / "environment").string() + "\"\nprintf ''\n");
    EXPECT_EQ(Audit::auditWorkspace(sandbox.work(), git)["status"], "ok");
    const auto environment = test::readFile(sandbox.work() / "environment");
    for (const char* line : {"PATH=/usr/bin:/bin\n",
                             "HOME=/nonexistent\n",
                             "GIT_CONFIG_NOSYSTEM=1\n",
                             "GIT_CONFIG_GLOBAL=/dev/null\n",
                             "GIT_ATTR_NOSYSTEM=1\n",
                             "GIT_CONFIG_COUNT=7\n",
                             "GIT_CONFIG_KEY_0=core.fsmonitor\n",
                             "GIT_CONFIG_VALUE_0=false\n",
                             "GIT_CONFIG_KEY_1=core.hooksPath\n",
                             "GIT_CONFIG_VALUE_1=/dev/null\n",
                             "GIT_CONFIG_KEY_2=submodule.recurse\n",
                             "GIT_CONFIG_VALUE_2=false\n",
                             "GIT_CONFIG_KEY_3=diff.ignoreSubmodules\n",
                             "GIT_CONFIG_VALUE_3=all\n",
                             "GIT_CONFIG_KEY_4=status.submoduleSummary\n",
                             "GIT_CONFIG_VALUE_4=false\n",
                             "GIT_CONFIG_KEY_5=core.excludesFile\n",
                             "GIT_CONFIG_VALUE_5=/dev/null\n",
                             "GIT_CONFIG_KEY_6=core.attributesFile\n",
                             "GIT_CONFIG_VALUE_6=/dev/null\n"}) {
        EXPECT_NE(environment.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(environment.find("GIT_DIR"), std::string::npos);
    EXPECT_EQ(environment.find("LD_PRELOAD"), std::string::npos);
    EXPECT_EQ(environment.find("TAVRIX_"), std::string::npos);
}

// Past either bound (1 MiB of output plus one byte, or the time limit) the audit is unavailable
// and the child is gone; exactly 1 MiB is still read.
TEST_F(WorktreeAuditRunTest, BoundsEndTheChild) {
    const auto pidFile = (sandbox.work() / "pid").string();
    const auto pid = [&] { return static_cast<pid_t>(std::stol(test::readFile(pidFile))); };

    const auto large = fakeGit("echo $$ > " + pidFile + "\nhead -c 1048577 /dev/zero\nexec sleep 30\n");
    const auto overflowing = Audit::auditWorkspace(sandbox.work(), large);
    EXPECT_EQ(overflowing["status"], "unavailable");
    EXPECT_EQ(overflowing["detail"], "git status output exceeded its limit");
    EXPECT_TRUE(gone(pid()));

    const auto slow = fakeGit("echo $$ > " + pidFile + "\nexec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    const auto late = Audit::auditWorkspace(sandbox.work(), slow, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(late["status"], "unavailable");
    EXPECT_EQ(late["detail"], "git status did not finish in time");
    EXPECT_TRUE(gone(pid()));

    // One entry padded to exactly 1 MiB: " M " + path + NUL.
    const auto full = fakeGit("printf ' M '\nhead -c 1048572 /dev/zero | tr '\\000' a\nprintf '\\000'\n");
    const auto read = Audit::auditWorkspace(sandbox.work(), full);
    EXPECT_EQ(read["status"], "ok") << read.value("detail", "");
    EXPECT_EQ(read["entry_count"], 1);
}

// Scopes select by path or rename source, whole segments only; an empty scope selects nothing;
// malformed or absent input is the unavailable form without a claim boundary.
TEST(WorktreeStatusInspection, ScopesAndForms) {
    using namespace std::string_literals;
    const Bytes porcelain = bytes(" M docs/a.md\0 M docs\0R  notes/new.md\0docs/old.md\0 M docsX/a.md\0"s);
    const auto docs = Inspection::inspect(porcelain, {"docs"});
    EXPECT_EQ(docs["status"], "observed");
    EXPECT_EQ(docs["entry_count"], 3);
    EXPECT_EQ(docs["excluded_entry_count"], 1);
    EXPECT_TRUE(docs["path_categories"].contains("docs/old.md"));
    EXPECT_FALSE(docs["path_categories"].contains("docsX/a.md"));

    const auto none = Inspection::inspect(porcelain, {""});
    EXPECT_EQ(none["entry_count"], 0);
    EXPECT_EQ(none["excluded_entry_count"], 4);

    const auto session = Inspection::inspect(bytes("R  docs/a.json\0vault/sessions/a.json\0"s), {});
    EXPECT_EQ(session["path_categories"]["vault/sessions/a.json"], "deferred_session_archive_policy");
    EXPECT_EQ(session["path_categories"]["docs/a.json"], "source_governance");
    EXPECT_EQ(session["effective_category_counts"], (nlohmann::json{{"deferred_session_archive_policy", 1}}));

    const auto empty = Inspection::inspect(Bytes{}, {});
    EXPECT_EQ(empty["entry_count"], 0);
    EXPECT_EQ(empty["effective_category_counts"], nlohmann::json::object());
    EXPECT_EQ(empty["review_required"], true);

    const auto malformed = Inspection::inspect(bytes("R  x\0"s), {});
    EXPECT_EQ(malformed["reason"], "malformed_porcelain_z");
    EXPECT_FALSE(malformed.contains("claim_boundary"));
    const auto absent = Inspection::inspect(std::nullopt, {});
    EXPECT_EQ(absent["reason"], "git_status_unavailable");
    EXPECT_EQ(absent.size(), 11u);
}

} // namespace
} // namespace tavrix::NativeWorktreeStatusTests
