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

// Content its host could not read is refused under every host: plan and apply (with any digest)
// exit 3 with invalidContent and a message naming the line and the column, the file keeps its
// bytes and no artifact folder appears. JSON for a ".json" file, with comments only where the host
// takes them (the Gemini CLI), TOML for a ".toml" file; content that reads is applied and reads
// back as given, and a file of another kind (Antigravity's GEMINI.md) is not checked.
TEST_F(AttackTest, ContentItsHostCannotReadIsRefused) {
    struct Row {
        std::string label;
        std::string host;
        fs::path file; // below the scope root
        std::string content;
        std::string where; // "line L, column C" of a refusal; empty when the content reads
    };
    const std::string badJSON = "{ \"model\": \"opus\", ";
    const std::string badTOML = "model = \"o3\"\napproval_policy = \n";
    const std::string commented = "// picked by hand\n{\"model\": \"gemini-2.5-pro\" /* newest */}\n";
    std::vector<Row> rows{
        {"codex hooks, not JSON", "codex", ".codex/hooks.json", badJSON, "line 1, column 20"},
        {"claude settings, not JSON", "claude", ".claude/settings.json", badJSON, "line 1, column 20"},
        {"claude settings with a comment", "claude", ".claude/settings.json", commented, "line 1, column 1"},
        {"gemini settings, not JSON", "gemini", ".gemini/settings.json", "{\"model\": gemini}", "line 1, column 11"},
        {"gemini settings with a trailing comma", "gemini", ".gemini/settings.json", "{\"a\": 1,\n}",
         "line 2, column 1"},
        {"antigravity, a JSON file that is not JSON", "antigravity", ".gemini/antigravity.json", badJSON,
         "line 1, column 20"},
        {"perplexity settings with a byte-order mark", "perplexity", ".config/perplexity/settings.json",
         "\xEF\xBB\xBF{}", "line 1, column 1"},
        {"perplexity settings, not JSON", "perplexity", ".config/perplexity/settings.json", "[1, 2",
         "line 1, column 6"},
        {"gemini settings with comments", "gemini", ".gemini/settings.json", commented, ""},
        {"claude settings", "claude", ".claude/settings.json", "{\"model\": \"opus\"}\n", ""},
        {"antigravity's GEMINI.md", "antigravity", ".gemini/GEMINI.md", "{ not json, not checked", ""},
        {"codex config", "codex", ".codex/config.toml", "model = \"o3\"\n[mcp_servers.a]\ncommand = \"x\"\n", ""},
    };
    for (const char* host : {"codex", "claude", "gemini", "antigravity", "perplexity"}) {
        rows.push_back({std::string(host) + ", a TOML file that is not TOML", host,
                        "." + std::string(host) + "/config.toml", badTOML, "line 2, column 19"});
    }
    const std::string before = "{}\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path file = scope() / row.file;
        writeFile(file, before);
        writeFile(content(), row.content);
        const auto change = [&](const std::string& verb, const std::vector<std::string>& more) {
            std::vector<std::string> words{"config", verb,           "--host", row.host,    "--target",
                                           file,     "--scope-root", scope(),  "--content", content()};
            words.insert(words.end(), more.begin(), more.end());
            return words;
        };
        const auto artifacts = [&] {
            std::size_t count = 0;
            for (const auto& entry : fs::directory_iterator(file.parent_path()))
                count += entry.path().filename().native().starts_with(".tavrix-host-transaction-") ? 1 : 0;
            return count;
        };
        const HostControlRun plan = run(change("plan", {}));
        if (!row.where.empty()) {
            EXPECT_EQ(plan.exitStatus, 3) << plan.out << plan.err;
            EXPECT_EQ(plan.object().value("error", ""), "invalidContent") << plan.out;
            const std::string message = plan.object().value("message", "");
            EXPECT_NE(message.find(row.where), std::string::npos) << message;
            EXPECT_NE(message.find("nothing was written"), std::string::npos) << message;
            const HostControlRun apply = run(change("apply", {"--approve", std::string(64, 'a')}));
            EXPECT_EQ(apply.exitStatus, 3) << apply.out << apply.err;
            EXPECT_EQ(apply.object().value("error", ""), "invalidContent") << apply.out;
            EXPECT_EQ(readFile(file), before);
            EXPECT_EQ(artifacts(), 0u);
        } else {
            ASSERT_EQ(plan.exitStatus, 0) << plan.out << plan.err;
            const HostControlRun apply = run(change("apply", {"--approve", plan.object()["plan"].value("digest", "")}));
            EXPECT_EQ(apply.exitStatus, 0) << apply.out << apply.err;
            EXPECT_EQ(apply.object().value("status", ""), "verified_local_config") << apply.out;
            EXPECT_EQ(readFile(file), row.content);
        }
        removeTree(file.parent_path());
    }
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
