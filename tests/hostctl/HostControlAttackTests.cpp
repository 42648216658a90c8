// Files that are not what they seem are refused by plan and by apply, with nothing written: a link
// at the target or above it, a FIFO, another owner's file, a swap between plan and apply, and
// arguments that are relative or missing.
#include "HostControlProcess.hpp"
#include "support/PlantedFiles.hpp"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::test::hostctl {
namespace {

class AttackTest : public HostControlTest {
  protected:
    fs::path scope() const { return sandbox.work() / "scope"; }
    fs::path folder() const { return scope() / ".codex"; }
    fs::path target() const { return folder() / "config.toml"; }
    fs::path outside() const { return sandbox.work() / "outside"; }
    fs::path content() const { return sandbox.work() / "new.toml"; }
    const std::string oldBytes = "model = \"gpt-5\"\n";
    const std::string outsideBytes = "outside = true\n";

    void SetUp() override {
        makeDirectory(scope());
        writeFile(target(), oldBytes);
        writeFile(outside() / "config.toml", outsideBytes);
        writeFile(content(), "model = \"o3\"\n");
    }
    std::vector<std::string> change(const std::string& verb, const std::string& approve = {}) const {
        std::vector<std::string> words = {"config", verb,           "--host", "codex",     "--target",
                                          target(), "--scope-root", scope(),  "--content", content()};
        if (!approve.empty()) {
            words.push_back("--approve");
            words.push_back(approve);
        }
        return words;
    }
    std::vector<fs::path> artifactFolders() const {
        std::vector<fs::path> found;
        if (!fs::is_directory(folder())) return found;
        for (const auto& entry : fs::directory_iterator(folder())) {
            if (entry.path().filename().native().starts_with(".tavrix-host-transaction-"))
                found.push_back(entry.path());
        }
        return found;
    }
};

// Each planted file: plan refuses it (exit 3), an apply with any digest too, and neither the
// outside file nor the folder gains anything.
TEST_F(AttackTest, PlantedFilesAreRefused) {
    const struct Row {
        const char* label;
        std::function<void()> plant;
    } rows[] = {
        {"link at the target",
         [&] {
             fs::remove(target());
             fs::create_symlink(outside() / "config.toml", target());
         }},
        {"link above the target",
         [&] {
             removeTree(folder());
             fs::create_symlink(outside(), folder());
         }},
        {"FIFO at the target",
         [&] {
             fs::remove(target());
             ASSERT_EQ(::mkfifo(target().c_str(), 0600), 0);
         }},
        {"another owner's file", [&] { ASSERT_EQ(::chown(target().c_str(), 65534, 65534), 0); }},
        {"a second link to an outside file",
         [&] {
             fs::remove(target());
             fs::create_hard_link(outside() / "config.toml", target());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (std::string_view(row.label) == "another owner's file" && test::leftOutUnlessRoot(row.label)) continue;
        row.plant();
        const HostControlRun plan = run(change("plan"));
        EXPECT_EQ(plan.exitStatus, 3) << plan.out;
        EXPECT_EQ(plan.object().value("status", ""), "failed");
        const HostControlRun apply = run(change("apply", std::string(64, 'a')));
        EXPECT_EQ(apply.exitStatus, 3) << apply.out;
        EXPECT_EQ(readFile(outside() / "config.toml"), outsideBytes);
        EXPECT_TRUE(artifactFolders().empty());
        // The next row starts from the fixture again.
        if (fs::is_symlink(folder())) fs::remove(folder());
        removeTree(folder());
        writeFile(target(), oldBytes);
    }
}

// A file swapped for a link between plan and apply: the apply is refused and writes nothing.
TEST_F(AttackTest, SwapBetweenPlanAndApply) {
    const HostControlRun plan = run(change("plan"));
    ASSERT_EQ(plan.exitStatus, 0) << plan.err;
    const std::string digest = plan.object()["plan"]["digest"];
    fs::remove(target());
    fs::create_symlink(outside() / "config.toml", target());
    const HostControlRun apply = run(change("apply", digest));
    EXPECT_EQ(apply.exitStatus, 3) << apply.out;
    EXPECT_TRUE(fs::is_symlink(target()));
    EXPECT_EQ(readFile(outside() / "config.toml"), outsideBytes);
    EXPECT_TRUE(artifactFolders().empty());
}

// Relative and missing arguments are usage errors: exit 2, nothing on standard output.
TEST_F(AttackTest, RelativeOrMissingArguments) {
    const std::vector<std::vector<std::string>> calls = {
        {"config", "plan", "--host", "codex", "--target", "config.toml", "--scope-root", scope(), "--content",
         content()},
        {"config", "plan", "--host", "codex", "--target", target(), "--content", content()},
        {"config", "apply", "--host", "codex", "--target", target(), "--scope-root", scope(), "--content", content()},
        {"config", "recover", "original", "plan", "--host", "codex", "--artifact", "relative"},
    };
    for (const auto& call : calls) {
        const HostControlRun refused = run(call);
        EXPECT_EQ(refused.exitStatus, 2) << call[1];
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_EQ(readFile(target()), oldBytes);
}

} // namespace
} // namespace tavrix::test::hostctl
