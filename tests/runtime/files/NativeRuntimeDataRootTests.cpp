// Where the runtime keeps its data, and how a test root is accepted or refused.
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace DataRoot = NativeRuntimeDataRoot;
using DataRootTestsErrc = NativeRuntimeDataRootError;

// The error a store passes to the secure directory helper.
TAVRIX_ERROR_CASES(StoreError, unsafe)

class DataRootTest : public test::SandboxTest {
  protected:
    // An environment whose temporary directory is the sandbox's parent folder.
    Environment environmentWithRoot(const std::string& root) const {
        Environment env{{"HOME", sandbox.home().string()},
                        {"TMPDIR", sandbox.base().parent_path().string()},
                        {std::string(DataRoot::testEnvironmentKey), root}};
        return env;
    }
};

// Without a test root the data root is <data home>/Tavrix; XDG_DATA_HOME counts only when absolute.
TEST_F(DataRootTest, DefaultRootFollowsTheDataHome) {
    const fs::path home = sandbox.home();
    struct Row {
        const char* label;
        Environment env;
        fs::path expected;
    };
    const Row rows[] = {
        {"no test root", {{"HOME", home.string()}}, home / ".local/share/Tavrix"},
        {"empty test root", {{"HOME", home.string()}, {"TAVRIX_TEST_DATA_ROOT", ""}}, home / ".local/share/Tavrix"},
        {"xdg data home", {{"HOME", home.string()}, {"XDG_DATA_HOME", "/srv/data"}}, "/srv/data/Tavrix"},
        {"relative xdg ignored", {{"HOME", home.string()}, {"XDG_DATA_HOME", "rel"}}, home / ".local/share/Tavrix"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(DataRoot::tavrixRoot(row.env), row.expected);
    }
}

// A data home reached through a link (a linked home as with /home -> var/home, a linked XDG
// data home, a ~/.local/share moved by a dotfile manager) resolves to the real path of its
// longest existing prefix, so a store's strict walk from "/" reaches the data root there.
TEST_F(DataRootTest, DataHomeReachedThroughALinkIsResolved) {
    const fs::path varHome = test::makeDirectory(sandbox.work() / "var" / "home");
    test::makeDirectory(varHome / "u");
    fs::create_directory_symlink(varHome, sandbox.work() / "home");
    const fs::path dotfiles = test::makeDirectory(sandbox.work() / "dotfiles" / "share");
    test::makeDirectory(varHome / "v" / ".local");
    fs::create_directory_symlink(dotfiles, varHome / "v" / ".local" / "share");
    const fs::path linkedHome = sandbox.work() / "home";
    struct Row {
        const char* label;
        Environment env;
        fs::path expected;
    };
    const Row rows[] = {
        {"linked home, data home not made yet",
         {{"HOME", (linkedHome / "u").string()}},
         varHome / "u" / ".local" / "share"},
        {"linked XDG data home",
         {{"HOME", "/nonexistent"}, {"XDG_DATA_HOME", (linkedHome / "u" / "data").string()}},
         varHome / "u" / "data"},
        {"moved ~/.local/share", {{"HOME", (linkedHome / "v").string()}}, dotfiles},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(DataRoot::applicationSupportRoot(row.env), row.expected);
        EXPECT_EQ(DataRoot::tavrixRoot(row.env), row.expected / "Tavrix");
        const UniqueFd store =
            SecureDirectory::openRoot(DataRoot::tavrixRoot(row.env) / "state", true, 0700, StoreError::unsafe);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(row.expected / "Tavrix" / "state")));
    }
    // A link that leads nowhere is left as written, for the strict walk to refuse.
    fs::create_directory_symlink(sandbox.work() / "missing", sandbox.work() / "dangling");
    const Environment dangling{{"XDG_DATA_HOME", (sandbox.work() / "dangling" / "share").string()}};
    EXPECT_EQ(DataRoot::applicationSupportRoot(dangling), sandbox.work() / "dangling" / "share");
    EXPECT_THROW_CASE((void)SecureDirectory::openRoot(DataRoot::tavrixRoot(dangling), true, 0700, StoreError::unsafe),
                      StoreError::unsafe);
    EXPECT_FALSE(fs::exists(sandbox.work() / "missing"));
}

// The stores that keep to the user's own data root (whatever test root is set) resolve a
// linked data home the same way.
TEST_F(DataRootTest, UserRootResolvesALinkedDataHome) {
    const fs::path real = test::makeDirectory(sandbox.work() / "real-data");
    fs::create_directory_symlink(real, sandbox.work() / "linked-data");
    const char* saved = ::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", (sandbox.work() / "linked-data").c_str(), 1);
    const fs::path root = DataRoot::userTavrixRoot();
    if (saved) {
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(root, real / "Tavrix");
}

// Only the data home is resolved: a link at the data root ("Tavrix") or below it is refused.
TEST_F(DataRootTest, LinksAtAndBelowTheDataRootAreStillRefused) {
    const fs::path varHome = test::makeDirectory(sandbox.work() / "var" / "home");
    fs::create_directory_symlink(varHome, sandbox.work() / "home");
    const Environment env{{"HOME", (sandbox.work() / "home" / "u").string()}};
    const fs::path elsewhere = test::makeDirectory(sandbox.work() / "elsewhere");
    test::makeDirectory(elsewhere / "state");
    const fs::path share = test::makeDirectory(varHome / "u" / ".local" / "share");
    ASSERT_EQ(DataRoot::tavrixRoot(env), share / "Tavrix");

    fs::create_directory_symlink(elsewhere, share / "Tavrix");
    EXPECT_EQ(DataRoot::tavrixRoot(env), share / "Tavrix");
    for (const char* below : {"", "state"}) {
        SCOPED_TRACE(below);
        EXPECT_THROW_CASE(
            (void)SecureDirectory::openRoot(DataRoot::tavrixRoot(env) / below, true, 0700, StoreError::unsafe),
            StoreError::unsafe);
    }

    fs::remove(share / "Tavrix");
    test::makeDirectory(share / "Tavrix");
    fs::create_directory_symlink(elsewhere / "state", share / "Tavrix" / "state");
    EXPECT_THROW_CASE(
        (void)SecureDirectory::openRoot(DataRoot::tavrixRoot(env) / "state", true, 0700, StoreError::unsafe),
        StoreError::unsafe);
    EXPECT_TRUE(fs::is_empty(elsewhere / "state"));
}

// A fresh 0700 folder below the temporary directory is accepted; the data root is its real path
// followed by ApplicationSupport/Tavrix.
TEST_F(DataRootTest, PrivateTemporaryFolderIsAccepted) {
    const fs::path root = sandbox.root();
    EXPECT_EQ(DataRoot::tavrixRoot(environmentWithRoot(root.string())),
              fs::canonical(root) / "ApplicationSupport" / "Tavrix");
    // A doubled slash and a trailing slash do not change the answer.
    const std::string spaced = sandbox.base().string() + "//root/";
    EXPECT_EQ(DataRoot::validatedTestRoot(spaced, environmentWithRoot(spaced)), fs::canonical(root));
}

// Every refused test root, with the case that names why.
TEST_F(DataRootTest, UnsafeTestRootsAreRefused) {
    const fs::path open = test::makeDirectory(sandbox.work() / "open", 0755);
    const fs::path target = test::makeDirectory(sandbox.work() / "target", 0700);
    const fs::path linked = sandbox.work() / "linked";
    fs::create_symlink(target, linked);
    const fs::path file = sandbox.work() / "file";
    test::writeFile(file, "x");
    struct Row {
        const char* label;
        std::string raw;
        DataRootTestsErrc expected;
        // The environment's TMPDIR, when the row names its own.
        std::string temporary = {};
    };
    const Row rows[] = {
        {"relative", "relative/x", DataRootTestsErrc::notAbsolute},
        {"empty component dots", sandbox.work().string() + "/x/../y", DataRootTestsErrc::unsafeDirectory},
        {"single dot", sandbox.work().string() + "/./x", DataRootTestsErrc::unsafeDirectory},
        {"mode 0755", open.string(), DataRootTestsErrc::unsafeDirectory},
        {"missing", (sandbox.work() / "missing").string(), DataRootTestsErrc::unsafeDirectory},
        {"regular file", file.string(), DataRootTestsErrc::unsafeDirectory},
        {"link on the way", (linked).string(), DataRootTestsErrc::symbolicLink},
        // Not the process's own TMPDIR: a folder inside /tmp is inside a temporary directory.
        {"temporary directory itself", "/tmp", DataRootTestsErrc::outsideTemporaryDirectory},
        {"the folder TMPDIR names itself", "/var/tmp", DataRootTestsErrc::outsideTemporaryDirectory, "/var/tmp"},
        {"outside every base", "/usr/share", DataRootTestsErrc::outsideTemporaryDirectory},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Environment environment = environmentWithRoot(row.raw);
        if (!row.temporary.empty()) environment["TMPDIR"] = row.temporary;
        EXPECT_THROW_CASE((void)DataRoot::validatedTestRoot(row.raw, environment), row.expected);
    }
}

// Dot components are refused before the file system is asked anything.
TEST_F(DataRootTest, DotComponentsRefusedBeforeAnyFileAccess) {
    if (test::leftOutWithoutFaultHook()) return;
    const std::string raw = sandbox.work().string() + "/x/../y";
    const Environment env = environmentWithRoot(raw);
    fault::Scope counting(1000000, EIO);
    EXPECT_THROW_CASE((void)DataRoot::validatedTestRoot(raw, env), DataRootTestsErrc::unsafeDirectory);
    EXPECT_EQ(fault::calls(), 0);
}

// An invalid test root stops the process with the fixed message; it never falls back.
TEST_F(DataRootTest, InvalidTestRootStopsTheProcess) {
    EXPECT_EXIT((void)DataRoot::tavrixRoot(environmentWithRoot("relative/x")), ::testing::ExitedWithCode(1),
                "Unsafe TAVRIX_TEST_DATA_ROOT: notAbsolute");
    const fs::path open = test::makeDirectory(sandbox.work() / "open", 0755);
    EXPECT_EXIT((void)DataRoot::applicationSupportRoot(environmentWithRoot(open.string())),
                ::testing::ExitedWithCode(1), "Unsafe TAVRIX_TEST_DATA_ROOT: unsafeDirectory");
    EXPECT_EQ(DataRoot::unsafeTestRootMessage(DataRootTestsErrc::symbolicLink),
              "Unsafe TAVRIX_TEST_DATA_ROOT: symbolicLink");
}

// A root inside a project is accepted only through a private <project>/.codex/tmp anchor.
TEST_F(DataRootTest, WorkspaceAnchorAdmitsProjectRoots) {
    // The project must lie outside every temporary base, so the anchor is the only way in.
    std::optional<fs::path> parent;
    for (const fs::path& place : {fs::path(TAVRIX_TEST_BINARY_DIR), fs::path("/var/tmp"), fs::path("/dev/shm")}) {
        bool below = false;
        for (const auto& base : DataRoot::temporaryBases({}))
            below = below || DataRoot::isStrictDescendant(place, base);
        if (!below && ::access(place.c_str(), W_OK) == 0) {
            parent = place;
            break;
        }
    }
    if (!parent) {
        test::leaveOut("no writable folder outside the temporary bases", "a project root admitted through its anchor");
        return;
    }
    const fs::path project = *parent / ("tavrix-anchor-project-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() { test::removeTree(path); }
    } cleanup{project};
    const fs::path anchor = test::makeDirectory(project / ".codex" / "tmp", 0700);
    const fs::path root = test::makeDirectory(anchor / "run", 0700);
    Environment env{{"TMPDIR", "/tmp"}, {"TAVRIX_TEST_DATA_ANCHOR", anchor.string()}};
    EXPECT_EQ(DataRoot::validatedTestRoot(root.string(), env), fs::canonical(root));

    env.erase("TAVRIX_TEST_DATA_ANCHOR");
    EXPECT_THROW_CASE((void)DataRoot::validatedTestRoot(root.string(), env),
                      DataRootTestsErrc::outsideTemporaryDirectory);

    const fs::path wrongName = test::makeDirectory(project / "codex" / "tmp", 0700);
    const fs::path wrongRoot = test::makeDirectory(wrongName / "run", 0700);
    EXPECT_THROW_CASE((void)DataRoot::validatedTestRoot(
                          wrongRoot.string(), {{"TMPDIR", "/tmp"}, {"TAVRIX_TEST_DATA_ANCHOR", wrongName.string()}}),
                      DataRootTestsErrc::unsafeAnchor);

    test::makeDirectory(anchor, 0755);
    EXPECT_THROW_CASE((void)DataRoot::validatedTestRoot(
                          root.string(), {{"TMPDIR", "/tmp"}, {"TAVRIX_TEST_DATA_ANCHOR", anchor.string()}}),
                      DataRootTestsErrc::unsafeAnchor);
    EXPECT_THROW_CASE((void)DataRoot::validatedWorkspaceAnchor("relative/.codex/tmp"), DataRootTestsErrc::unsafeAnchor);
}

// The descendant test is textual and strict.
TEST(DataRootPaths, StrictDescendant) {
    struct Row {
        const char* label;
        const char* path;
        const char* base;
        bool expected;
    };
    const Row rows[] = {
        {"child", "/tmp/a", "/tmp", true}, {"base ending in slash", "/a", "/", true},
        {"same", "/tmp", "/tmp", false},   {"sibling with prefix", "/tmpx/a", "/tmp", false},
        {"parent", "/", "/tmp", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(DataRoot::isStrictDescendant(row.path, row.base), row.expected);
    }
}

} // namespace
} // namespace tavrix
