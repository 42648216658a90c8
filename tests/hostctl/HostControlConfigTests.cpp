// config: read, plan, apply by digest, inspect the artifact folder and recover from it, as the
// tool's own processes; a changed or locked file is refused and left as it was.
#include "HostControlProcess.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <fcntl.h>
#include <set>
#include <sys/file.h>

namespace tavrix::test::hostctl {
namespace {

const std::string oldBytes = "{\"hooks\":{}}\n";
const std::string newBytes = "{\"hooks\":{\"UserPromptSubmit\":[]}}\n";

class ConfigTest : public HostControlTest {
  protected:
    fs::path scope() const { return sandbox.work() / "scope"; }
    fs::path target() const { return scope() / ".codex" / "hooks.json"; }
    fs::path content() const { return sandbox.work() / "new.json"; }
    void SetUp() override {
        makeDirectory(scope());
        writeFile(target(), oldBytes);
        writeFile(content(), newBytes);
    }
    std::vector<std::string> file() const { return {"--host", "codex", "--target", target(), "--scope-root", scope()}; }
    std::vector<std::string> command(std::vector<std::string> words, const std::vector<std::string>& options) const {
        words.insert(words.end(), options.begin(), options.end());
        return words;
    }
    std::vector<std::string> change(const std::string& verb) const {
        return command({"config", verb}, command(file(), {"--content", content()}));
    }
    std::set<fs::path> artifactFolders() const {
        std::set<fs::path> found;
        for (const auto& entry : fs::directory_iterator(target().parent_path())) {
            if (entry.path().filename().native().starts_with(".tavrix-host-transaction-")) found.insert(entry.path());
        }
        return found;
    }
    std::string planDigest(const std::vector<std::string>& arguments, const std::string& input = {}) const {
        const HostControlRun plan = run(arguments, input);
        EXPECT_EQ(plan.exitStatus, 0) << plan.err;
        const json object = plan.object();
        EXPECT_EQ(object["status"], "planned");
        return object["plan"].value("digest", "");
    }
};

// plan then apply changes the file and leaves the old bytes in the artifact folder; inspect and
// artifacts judge that folder; recover original puts the old bytes back.
TEST_F(ConfigTest, ApplyThenRecoverOriginal) {
    const HostControlRun read = run(command({"config", "read"}, file()));
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    EXPECT_EQ(read.object()["target"]["content"], oldBytes);
    EXPECT_EQ(read.object()["target"]["exists"], true);

    const HostControlRun plan = run(change("plan"));
    ASSERT_EQ(plan.exitStatus, 0) << plan.err;
    const json planned = plan.object()["plan"];
    EXPECT_EQ(planned["hostID"], "codex");
    EXPECT_EQ(planned["targetURL"], target().native());
    EXPECT_EQ(planned["metadataPolicy"], "retainOriginalProvenance");
    EXPECT_EQ(planned["beforeSHA256"], read.object()["target"]["sha256"]);
    const std::string digest = planned["digest"];
    EXPECT_EQ(readFile(target()), oldBytes); // a plan writes nothing
    EXPECT_TRUE(artifactFolders().empty());
    // The new bytes may come from standard input: the same plan.
    EXPECT_EQ(planDigest(command({"config", "plan"}, command(file(), {"--content", "-"})), newBytes), digest);

    const HostControlRun apply = run(command(change("apply"), {"--approve", digest}));
    ASSERT_EQ(apply.exitStatus, 0) << apply.err;
    const json result = apply.object();
    EXPECT_EQ(result["status"], "verified_local_config");
    EXPECT_EQ(result["result"]["localVerified"], true);
    EXPECT_EQ(readFile(target()), newBytes);
    const fs::path artifact = result["result"]["artifactDirectory"].get<std::string>();
    EXPECT_EQ(artifactFolders(), std::set<fs::path>{artifact});
    EXPECT_EQ(readFile(artifact / "backup"), oldBytes);
    EXPECT_EQ(readFile(artifact / "staged"), oldBytes);

    const auto withArtifact = command(file(), {"--artifact", artifact});
    const HostControlRun inspect = run(command({"config", "inspect"}, withArtifact));
    ASSERT_EQ(inspect.exitStatus, 0) << inspect.err;
    EXPECT_EQ(inspect.object()["inspection"]["status"], "observed_local_bytes_match");
    EXPECT_EQ(inspect.object()["inspection"]["operation"], "install");
    const HostControlRun artifacts = run(command({"config", "artifacts"}, withArtifact));
    ASSERT_EQ(artifacts.exitStatus, 0) << artifacts.err;
    EXPECT_EQ(artifacts.object()["artifacts"]["receiptStatus"], "valid");
    EXPECT_EQ(artifacts.object()["artifacts"]["backup"]["status"], "present");

    const auto recovery = command({"config", "recover", "original", "plan"}, withArtifact);
    const std::string recoveryDigest = planDigest(recovery);
    EXPECT_EQ(readFile(target()), newBytes);
    const HostControlRun recover =
        run(command({"config", "recover", "original", "apply"}, command(withArtifact, {"--approve", recoveryDigest})));
    ASSERT_EQ(recover.exitStatus, 0) << recover.err;
    EXPECT_EQ(recover.object()["status"], "verified_local_recovery");
    EXPECT_EQ(readFile(target()), oldBytes);
}

// A file changed since the plan: the fresh plan's digest is not the approved one, so the runtime
// refuses the apply and nothing is written.
TEST_F(ConfigTest, ChangedFileIsRefused) {
    const std::string digest = planDigest(change("plan"));
    writeFile(target(), "{\"hooks\":{\"other\":1}}\n");
    const HostControlRun apply = run(command(change("apply"), {"--approve", digest}));
    EXPECT_EQ(apply.exitStatus, 3);
    EXPECT_EQ(apply.object()["status"], "failed");
    EXPECT_EQ(apply.object()["error"], "approvalRequired");
    EXPECT_EQ(readFile(target()), "{\"hooks\":{\"other\":1}}\n");
    EXPECT_TRUE(artifactFolders().empty());
}

// While another transaction (here this test process) holds the file's advisory lock, apply is
// refused with the transaction's own case, a message that says to plan again, and the file keeps
// its bytes.
TEST_F(ConfigTest, LockedFileIsRefused) {
    const std::string digest = planDigest(change("plan"));
    const UniqueFd held(::open(target().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    const HostControlRun apply = run(command(change("apply"), {"--approve", digest}));
    EXPECT_EQ(apply.exitStatus, 3);
    EXPECT_EQ(apply.object()["error"], "stalePlan");
    const std::string message = apply.object()["message"];
    EXPECT_NE(message.find("changed since the plan was made"), std::string::npos) << message;
    EXPECT_NE(message.find("\"TavrixHostControl config plan\" again"), std::string::npos) << message;
    EXPECT_EQ(readFile(target()), oldBytes);
    EXPECT_TRUE(artifactFolders().empty());
}

// A file an apply created is moved away by recover absence; a folder without a receipt is
// recovered by publishing its chosen file with recover selected.
TEST_F(ConfigTest, RecoverAbsenceAndSelected) {
    fs::remove(target());
    const std::string create = planDigest(change("plan"));
    const HostControlRun created = run(command(change("apply"), {"--approve", create}));
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    const std::string createdFolder = created.object()["result"]["artifactDirectory"];
    const auto absence = command(file(), {"--artifact", createdFolder});
    const std::string absenceDigest = planDigest(command({"config", "recover", "absence", "plan"}, absence));
    const HostControlRun moved =
        run(command({"config", "recover", "absence", "apply"}, command(absence, {"--approve", absenceDigest})));
    ASSERT_EQ(moved.exitStatus, 0) << moved.err;
    EXPECT_EQ(moved.object()["result"]["localVerified"], true);
    EXPECT_FALSE(fs::exists(target()));

    writeFile(target(), oldBytes);
    const HostControlRun swapped = run(command(change("apply"), {"--approve", planDigest(change("plan"))}));
    ASSERT_EQ(swapped.exitStatus, 0) << swapped.err;
    const fs::path folder = swapped.object()["result"]["artifactDirectory"].get<std::string>();
    fs::remove(folder / "receipt.json");
    const auto selected = command(file(), {"--artifact", folder, "--backup", "backup"});
    const HostControlRun selectedPlan = run(command({"config", "recover", "selected", "plan"}, selected));
    ASSERT_EQ(selectedPlan.exitStatus, 0) << selectedPlan.err;
    EXPECT_EQ(selectedPlan.object()["plan"]["sourceReceiptStatus"], "missing");
    const std::string selectedDigest = selectedPlan.object()["plan"]["digest"];
    const HostControlRun restored =
        run(command({"config", "recover", "selected", "apply"}, command(selected, {"--approve", selectedDigest})));
    ASSERT_EQ(restored.exitStatus, 0) << restored.err;
    EXPECT_EQ(restored.object()["status"], "verified_local_selected_recovery");
    EXPECT_EQ(readFile(target()), oldBytes);
}

// Without --target and --scope-root, recovery works on the host's own file under --home.
TEST_F(ConfigTest, RecoverTheHostFileUnderHome) {
    const HostControlRun apply = run(command(change("apply"), {"--approve", planDigest(change("plan"))}));
    ASSERT_EQ(apply.exitStatus, 0) << apply.err;
    const std::string folder = apply.object()["result"]["artifactDirectory"];
    const std::vector<std::string> byHost = {"--host", "codex", "--artifact", folder, "--home", scope()};
    const HostControlRun plan = run(command({"config", "recover", "original", "plan"}, byHost));
    ASSERT_EQ(plan.exitStatus, 0) << plan.err;
    EXPECT_EQ(plan.object()["plan"]["targetURL"], target().native());
    const HostControlRun recover = run(command({"config", "recover", "original", "apply"},
                                               command(byHost, {"--approve", plan.object()["plan"]["digest"]})));
    ASSERT_EQ(recover.exitStatus, 0) << recover.err;
    EXPECT_EQ(readFile(target()), oldBytes);
}

// Errors of the content and of the plan: content that changes nothing, an unreadable content file,
// content above the 1 MiB the transaction takes, a target outside its scope root.
TEST_F(ConfigTest, PlanFailures) {
    writeFile(sandbox.work() / "same.json", oldBytes);
    writeFile(sandbox.work() / "large.json", std::string(1048577, ' '));
    const struct Row {
        const char* label;
        std::vector<std::string> arguments;
        const char* error;
    } rows[] = {
        {"nothing to change", command({"config", "plan"}, command(file(), {"--content", sandbox.work() / "same.json"})),
         "invalidRequest"},
        {"content missing", command({"config", "plan"}, command(file(), {"--content", sandbox.work() / "none.json"})),
         "unreadableInput"},
        {"content a folder", command({"config", "plan"}, command(file(), {"--content", sandbox.work()})),
         "unreadableInput"},
        {"content too large",
         command({"config", "plan"}, command(file(), {"--content", sandbox.work() / "large.json"})), "sizeLimit"},
        {"target outside scope",
         {"config", "plan", "--host", "codex", "--target", sandbox.work() / "x.json", "--scope-root", scope(),
          "--content", content()},
         "invalidRequest"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const HostControlRun plan = run(row.arguments);
        EXPECT_EQ(plan.exitStatus, 3);
        EXPECT_EQ(plan.object()["status"], "failed");
        EXPECT_EQ(plan.object()["error"], row.error);
    }
    EXPECT_EQ(readFile(target()), oldBytes);
}

} // namespace
} // namespace tavrix::test::hostctl
