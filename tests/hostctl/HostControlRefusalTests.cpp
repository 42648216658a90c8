// Refusals explain themselves: each case exits 3 with a "message" that is a sentence saying what
// went wrong and what to do next (never the bare case name), and nothing is written.
#include "HostControlProcess.hpp"
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"

#include <functional>
#include <set>

namespace tavrix::test::hostctl {
namespace {

namespace CP = NativeControlPlaneInitialization;

// Drives the real command through refused requests and checks the answer as well as the disk. The
// fixture holds a target file inside a scope folder, replacement content outside that scope, and a
// root folder that does not exist yet. Helpers build argument lists on top of it, and some run a
// plan or an apply first to get a digest or an artifact folder. Every table row shares this one
// fixture, so the loop takes its snapshot after a row's preparation and rebuilds the fixture after
// its checks.
class RefusalTest : public HostControlTest {
  protected:
    fs::path scope() const { return sandbox.work() / "scope"; }
    fs::path target() const { return scope() / ".codex" / "config.toml"; }
    fs::path content() const { return sandbox.work() / "new.toml"; }
    // SetUp makes only the parent, so this root starts absent and holds no contract until a row
    // writes one.
    fs::path freshRoot() const { return sandbox.work() / "fresh" / "Tavrix"; }
    const std::string oldBytes = "model = \"gpt-5\"\n";

    void SetUp() override {
        makeDirectory(scope());
        writeFile(target(), oldBytes);
        // The extra line makes this a real change; a copy of the target's bytes would be refused,
        // as the "nothing to change" row shows.
        writeFile(content(), oldBytes + "approval_policy = \"never\"\n");
        makeDirectory(freshRoot().parent_path());
    }
    // The fs::path values convert implicitly to std::string, which needs a platform whose native
    // path character is char.
    std::vector<std::string> file() const { return {"--host", "codex", "--target", target(), "--scope-root", scope()}; }
    // The first list is taken by value, so the caller's copy stays as it was and calls can be
    // nested.
    static std::vector<std::string> joined(std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }
    // Plan and apply differ only in the verb here. That lets a digest from change("plan") approve
    // change("apply"); a row that adds an option must add it to both.
    std::vector<std::string> change(const std::string& verb) const {
        return joined({"config", verb}, joined(file(), {"--content", content()}));
    }
    std::string digestOf(const std::vector<std::string>& arguments) const {
        const HostControlRun plan = run(arguments);
        // This helper returns a value, so it cannot use ASSERT. A failed plan is recorded and the
        // caller carries on, possibly with an empty digest.
        EXPECT_EQ(plan.exitStatus, 0) << plan.out << plan.err;
        return plan.object()["plan"].value("digest", "");
    }
    // An applied change, whose artifact folder is returned.
    std::string applied() const {
        // The inner plan runs before the apply, because its digest is one of the apply's
        // arguments. Afterwards the target holds the new content, not oldBytes.
        const HostControlRun apply = run(joined(change("apply"), {"--approve", digestOf(change("plan"))}));
        EXPECT_EQ(apply.exitStatus, 0) << apply.out << apply.err;
        return apply.object()["result"].value("artifactDirectory", "");
    }
};

// Each refusal: its case, exit 3, a message that is not the case name and says the named thing.
TEST_F(RefusalTest, EachCaseSaysWhatToDo) {
    // Arguments are functions so that each row's preparation runs when the loop reaches it. Built
    // along with the table, the renames, removals and applies of different rows would all hit the
    // same fixture at once.
    const struct Row {
        const char* label;
        std::function<std::vector<std::string>()> arguments;
        const char* error;
        std::vector<const char*> says;
        // Standard input for the command; rows that leave it out send nothing.
        std::string input = {};
    } rows[] = {
        {"wrong digest",
         [&] {
             return joined(change("apply"), {"--approve", std::string(64, '0')});
         },
         "approvalRequired",
         {"--approve does not match the digest", "plan\" again"}},
        {"target outside its scope",
         [&] {
             // The list is spelled out because file() fixes the target inside the scope.
             // elsewhere.toml would lie next to the scope folder, not in it.
             return std::vector<std::string>{
                 "config",       "plan",  "--host",    "codex",  "--target", sandbox.work() / "elsewhere.toml",
                 "--scope-root", scope(), "--content", content()};
         },
         "invalidRequest",
         {"--target", "does not lie inside --scope-root"}},
        {"nothing to change",
         [&] {
             // The same bytes under another name show that the comparison is by content, not by
             // path.
             writeFile(sandbox.work() / "same.toml", oldBytes);
             return joined({"config", "plan"}, joined(file(), {"--content", sandbox.work() / "same.toml"}));
         },
         "invalidRequest",
         {"--content holds exactly the file's current bytes"}},
        {"content too large",
         [&] {
             // 1 MiB is 1,048,576 bytes, so this is one byte over. A line of # is a valid TOML
             // comment, which leaves size as the only objection.
             writeFile(sandbox.work() / "large.toml", std::string(1048577, '#'));
             return joined({"config", "plan"}, joined(file(), {"--content", sandbox.work() / "large.toml"}));
         },
         "sizeLimit",
         {"too large", "1 MiB"}},
        {"a dependency that does not exist",
         [&] {
             return joined(change("plan"), {"--dependency", sandbox.work() / "absent.sh"});
         },
         "missingDependency",
         {"--dependency", "absent.sh", "does not exist"}},
        {"a dependency removed since the plan",
         [&] {
             const fs::path script = sandbox.work() / "hook.sh";
             writeFile(script, "#!/bin/sh\n");
             const auto withDependency = joined(change("plan"), {"--dependency", script});
             // The digest must be taken while the script still exists, since a plan naming an
             // absent dependency is refused as missingDependency. Removing the script afterwards
             // makes the apply fail as stalePlan instead, though its arguments match the plan's.
             const std::string digest = digestOf(withDependency);
             fs::remove(script);
             return joined(change("apply"), {"--dependency", script, "--approve", digest});
         },
         "stalePlan",
         {"--dependency", "hook.sh", "does not exist", "nothing was changed"}},
        {"content its host cannot read",
         [&] {
             // In the second line, "approval_policy" fills columns 1 to 15, then come a space, the
             // equals sign at 17 and another space. The value is missing at column 19, the
             // position the message must give.
             writeFile(sandbox.work() / "bad.toml", "model = \"o3\"\napproval_policy = \n");
             return joined({"config", "plan"}, joined(file(), {"--content", sandbox.work() / "bad.toml"}));
         },
         "invalidContent",
         {"--content is not TOML as codex reads", "line 2, column 19", "nothing was written", "config plan"}},
        {"target a link",
         [&] {
             // The link's relative name resolves in its own folder, so reading the target still
             // yields oldBytes. Both names exist before the loop lists the folder, so neither
             // counts as newly written.
             fs::rename(target(), scope() / ".codex" / "real.toml");
             fs::create_symlink("real.toml", target());
             return change("plan");
         },
         "unsafePath",
         {"is a link"}},
        {"artifact not beside the target",
         [&] {
             // The apply worked on a file in .codex, while other.toml is named directly in the
             // scope folder. The artifact folder is genuine but does not belong beside that
             // target.
             const std::string folder = applied();
             return joined({"config", "recover", "original", "plan"},
                           {"--host", "codex", "--artifact", folder, "--target", scope() / "other.toml", "--scope-root",
                            scope()});
         },
         "invalidRequest",
         {"--artifact must be a transaction folder", "in the folder of --target"}},
        {"recovery without a receipt needs the target",
         [&] {
             const std::string folder = applied();
             // With the receipt gone, --home alone is not enough, and the refusal must ask for the
             // two options that were left out.
             fs::remove(fs::path(folder) / "receipt.json");
             return std::vector<std::string>{"config", "recover",    "original", "plan",   "--host",
                                             "codex",  "--artifact", folder,     "--home", scope()};
         },
         "invalidRequest",
         {"--target and --scope-root are needed because"}},
        {"broker folders before the contract",
         [&] {
             return std::vector<std::string>{"broker-directories", "plan", "--root", freshRoot()};
         },
         "invalidTemplate",
         {"no valid operating contract yet", "control-plane plan --root"}},
        {"a root not named Tavrix",
         [&] {
             // The folder exists, so its name is what sets it apart from an acceptable root.
             makeDirectory(sandbox.work() / "fresh" / "Other");
             return std::vector<std::string>{"broker-directories", "plan", "--root",
                                             sandbox.work() / "fresh" / "Other"};
         },
         "unsafeFilesystem",
         {"a folder called \"Tavrix\""}},
        {"a contract written twice",
         [&] {
             // The contract is written in this process through the library, and the command then
             // meets it as existing state. Asking for a different mode must not replace it, and
             // the plan step already refuses.
             const CP::Plan plan = CP::prepareBundled(freshRoot(), "keep_detached");
             (void)CP::apply(plan, plan.digest);
             return std::vector<std::string>{"control-plane", "plan", "--root", freshRoot(), "--mode", "connected"};
         },
         "existingPolicy",
         {"already holds an operating contract", "never overwritten"}},
        {"a request that is not JSON",
         [&] {
             return std::vector<std::string>{"verify-artifacts", "--artifact-root", sandbox.work()};
         },
         "invalid",
         {"1번째 줄 2번째 글자", "verify-artifacts --help"},
         "not json"},
        {"a request of the wrong shape",
         [&] {
             // This input parses as JSON, so the refusal comes from the check of its shape:
             // invalidRequest, where the row above gets invalid.
             return std::vector<std::string>{"verify-artifacts", "--artifact-root", sandbox.work()};
         },
         "invalidRequest",
         {"not a verification request", "verify-artifacts --help"},
         "{\"schema\":1}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Must come before the snapshots below. A row that calls applied() has by now changed the
        // target and added an artifact folder, which would otherwise be blamed on the refused
        // command.
        const auto arguments = row.arguments();
        const std::string before = fs::is_regular_file(target()) ? readFile(target()) : "";
        const bool brokerFolders = fs::exists(freshRoot() / "runs");
        // Directory iteration has no fixed order, so the names go into a set to make two listings
        // comparable. A missing folder gives an empty set.
        const auto namesBeside = [&] {
            std::set<std::string> names;
            if (fs::is_directory(target().parent_path())) {
                for (const auto& entry : fs::directory_iterator(target().parent_path()))
                    names.insert(entry.path().filename().string());
            }
            return names;
        };
        const auto besideBefore = namesBeside();
        const HostControlRun refused = run(arguments, row.input);
        EXPECT_EQ(refused.exitStatus, 3) << refused.out << refused.err;
        const json output = refused.object();
        EXPECT_EQ(output.value("status", ""), "failed") << output;
        EXPECT_EQ(output.value("error", ""), row.error) << output;
        // A missing message becomes an empty string, which then fails the length check instead of
        // throwing.
        const std::string message = output.value("message", "");
        EXPECT_NE(message, row.error);
        EXPECT_GT(message.size(), 30u) << message;
        for (const char* text : row.says)
            EXPECT_NE(message.find(text), std::string::npos) << message;
        // An empty snapshot means there was no regular file to compare with.
        if (!before.empty()) {
            EXPECT_EQ(readFile(target()), before);
        }
        EXPECT_EQ(namesBeside(), besideBefore) << "something was written beside the target";
        EXPECT_EQ(fs::exists(freshRoot() / "runs"), brokerFolders);
        // The next row starts from the fixture again.
        removeTree(scope() / ".codex");
        // Files that rows put directly in the work folder, such as same.toml or hook.sh, are not
        // removed, so each row uses a name of its own.
        writeFile(target(), oldBytes);
        removeTree(sandbox.work() / "fresh");
        // Recreates the parent only, as SetUp does. A contract left from an earlier row would
        // change what the next broker-directories or control-plane row meets.
        makeDirectory(freshRoot().parent_path());
    }
}

// A refusal repeats an argument of any length (a path, a host) cut after 200 characters.
TEST_F(RefusalTest, RepeatedPathsAreCut) {
    const fs::path deep = sandbox.work() / "deep";
    makeDirectory(deep);
    // 122,880 characters in a single name, yet with its folders still below the 131,072 bytes
    // Linux normally allows for one argument, so the process can start.
    const fs::path named = deep / std::string(120 * 1024, 'x');
    // The third case passes the long name as the host, with no folders in front, while its target,
    // scope and content are valid.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"broker-directories", "plan", "--root", named},
             {"control-plane", "inspect", "--root", named},
             {"config", "plan", "--host", named.filename(), "--target", target(), "--scope-root", scope(), "--content",
              content()},
         }) {
        SCOPED_TRACE(arguments[0]);
        const HostControlRun refused = run(arguments);
        EXPECT_EQ(refused.exitStatus, 3) << refused.out.substr(0, 300);
        const std::string message = refused.object().value("message", "");
        // At most 200 characters of the argument; of a path, its folders come first.
        EXPECT_NE(message.find("xxx…"), std::string::npos) << message.substr(0, 300);
        EXPECT_EQ(message.find(std::string(201, 'x')), std::string::npos) << message.substr(0, 300);
        // Bounds the whole message in bytes, which also catches the long argument being repeated
        // in full elsewhere in it.
        EXPECT_LT(message.size(), 1200u) << message.substr(0, 300);
    }
}

// A suggested command quotes a path a shell would split.
TEST_F(RefusalTest, SuggestedCommandsQuoteTheirPaths) {
    // Only the parent is created, so the command is refused and its message has to suggest a next
    // command containing this path.
    const fs::path spaced = sandbox.work() / "with space" / "Tavrix";
    makeDirectory(spaced.parent_path());
    const HostControlRun plan = run({"broker-directories", "plan", "--root", spaced});
    EXPECT_EQ(plan.exitStatus, 3);
    const std::string message = plan.object()["message"];
    // The quotes must surround the whole path, so that a shell passes it on as one word despite
    // the space.
    EXPECT_NE(message.find("--root '" + spaced.native() + "'"), std::string::npos) << message;
}

} // namespace
} // namespace tavrix::test::hostctl
