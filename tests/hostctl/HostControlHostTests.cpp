// host inspect, host install and staging diagnose over the folders given on the command line.
#include "HostControlProcess.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <sys/stat.h>

namespace tavrix::test::hostctl {
namespace {

class HostTest : public HostControlTest {
  protected:
    fs::path home() const { return sandbox.work() / "home"; }
    fs::path repository() const { return sandbox.work() / "R"; }
    fs::path bin() const { return sandbox.work() / "bin"; }
    fs::path apps() const { return sandbox.work() / "apps"; }
    fs::path data() const { return sandbox.work() / "data"; }
    fs::path hooks() const { return home() / ".codex" / "hooks.json"; }

    // Codex installed as an executable; the product files a hook relies on in the repository root.
    void SetUp() override {
        for (const fs::path& folder : {home(), bin(), apps(), data()})
            makeDirectory(folder);
        writeFile(bin() / "codex", "#!/bin/sh\n", 0700);
        ::chmod((bin() / "codex").c_str(), 0755);
        for (const char* script : {"codex_session_init_hook.sh", "claude_code_session_init_hook.sh",
                                   "claude_code_stop_hook.sh", "tavrix_host_context.py", "tavrix_bundle_runtime.py",
                                   "control_plane_contract.py", "tavrix_prompt_hook.py"}) {
            writeFile(repository() / "scripts" / script, std::string("# ") + script + "\n");
        }
        writeFile(repository() / "AGENTS.md", "# agents\n");
        writeFile(repository() / "contracts/control-plane-activation-v2.json", "{}");
        writeFile(repository() / "state/control-plane-ownership-v2.json", "{}");
    }
    std::vector<std::string> folders() const {
        return {"--home", home(), "--root", repository(), "--data-root", data(), "--bin", bin(), "--app", apps()};
    }
    std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more = {}) const {
        const auto given = folders();
        words.insert(words.end(), given.begin(), given.end());
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }
    NativeHostIntegration integration() const {
        return NativeHostIntegration(home(), repository(), data(), std::vector<fs::path>{apps()},
                                     std::vector<fs::path>{bin()});
    }
};

// One row per host, in host order, found only in the folders given.
TEST_F(HostTest, InspectUsesTheGivenFolders) {
    const HostControlRun inspect = run(with({"host", "inspect"}));
    ASSERT_EQ(inspect.exitStatus, 0) << inspect.err;
    const json hosts = inspect.object()["hosts"];
    ASSERT_EQ(hosts.size(), 5u);
    std::vector<std::string> ids;
    for (const auto& row : hosts)
        ids.push_back(row["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"codex", "claude", "gemini", "antigravity", "perplexity"}));
    EXPECT_EQ(hosts[0]["installed"], true);
    EXPECT_EQ(hosts[1]["installed"], false);
    EXPECT_EQ(hosts[1]["status"], "not_installed");
    EXPECT_EQ(inspect.object()["status"], "ok");
}

// install plan shows the change and its digest; apply with another digest is refused; apply with
// the digest writes the hook file; a second plan is refused with the runtime's message.
TEST_F(HostTest, InstallByDigest) {
    const HostControlRun plan = run(with({"host", "install", "plan"}, {"--host", "codex"}));
    ASSERT_EQ(plan.exitStatus, 0) << plan.err;
    const json planned = plan.object()["plan"];
    EXPECT_EQ(planned["targetURL"], hooks().native());
    EXPECT_EQ(planned["scopeRoot"], home().native());
    EXPECT_FALSE(planned.contains("beforeSHA256"));
    EXPECT_TRUE(planned["changeSummary"].get<std::string>().starts_with("UserPromptSubmit"));
    const std::string digest = planned["digest"];
    EXPECT_FALSE(fs::exists(hooks()));

    const HostControlRun wrong =
        run(with({"host", "install", "apply"}, {"--host", "codex", "--approve", std::string(64, '0')}));
    EXPECT_EQ(wrong.exitStatus, 3);
    EXPECT_EQ(wrong.object(), json({{"status", "failed"},
                                    {"error", "failure"},
                                    {"message", "승인한 대상·변경 계획과 현재 요청이 다릅니다."}}));
    EXPECT_FALSE(fs::exists(hooks()));

    const HostControlRun apply = run(with({"host", "install", "apply"}, {"--host", "codex", "--approve", digest}));
    ASSERT_EQ(apply.exitStatus, 0) << apply.err;
    EXPECT_EQ(apply.object()["status"], "verified_local_config");
    EXPECT_NE(readFile(hooks()).find("UserPromptSubmit"), std::string::npos);

    const HostControlRun again = run(with({"host", "install", "plan"}, {"--host", "codex"}));
    EXPECT_EQ(again.exitStatus, 3);
    EXPECT_EQ(again.object()["error"], "failure");
    EXPECT_EQ(again.object()["message"], "이미 같은 맥락 설정이 있습니다. 변경하지 않았습니다.");

    const HostControlRun unknown = run(with({"host", "install", "plan"}, {"--host", "gemini"}));
    EXPECT_EQ(unknown.exitStatus, 3);
    EXPECT_EQ(unknown.object()["message"], "설치된 대상 호스트를 지정해 주세요.");
}

// Without --home the tool looks where Codex itself does: $CODEX_HOME/hooks.json (the install's
// scope the folder that holds it), nothing below $HOME/.codex; a given --home holds the files.
TEST_F(HostTest, WithoutHomeCodexHomeIsFollowed) {
    const fs::path codexHome = makeDirectory(sandbox.work() / "elsewhere" / "codex");
    ::setenv("HOME", home().c_str(), 1); // the sandbox puts both variables back
    ::setenv("CODEX_HOME", codexHome.c_str(), 1);
    const std::vector<std::string> noHome{"--root", repository(), "--data-root", data(),
                                          "--bin",  bin(),        "--app",       apps()};
    const auto without = [&](std::vector<std::string> words, const std::vector<std::string>& more = {}) {
        words.insert(words.end(), noHome.begin(), noHome.end());
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    const auto codexRow = [&](const std::vector<std::string>& words) {
        const HostControlRun inspect = run(words);
        EXPECT_EQ(inspect.exitStatus, 0) << inspect.err;
        return inspect.object()["hosts"][0];
    };
    EXPECT_EQ(codexRow(without({"host", "inspect"}))["status"], "restart_required");

    const HostControlRun plan = run(without({"host", "install", "plan"}, {"--host", "codex"}));
    ASSERT_EQ(plan.exitStatus, 0) << plan.err;
    EXPECT_EQ(plan.object()["plan"]["targetURL"], (codexHome / "hooks.json").native());
    EXPECT_EQ(plan.object()["plan"]["scopeRoot"], codexHome.parent_path().native());
    const std::string digest = plan.object()["plan"]["digest"];
    const HostControlRun apply = run(without({"host", "install", "apply"}, {"--host", "codex", "--approve", digest}));
    ASSERT_EQ(apply.exitStatus, 0) << apply.err;
    EXPECT_NE(readFile(codexHome / "hooks.json").find("UserPromptSubmit"), std::string::npos);
    EXPECT_FALSE(fs::exists(hooks()));

    const json found = codexRow(without({"host", "inspect"}));
    EXPECT_EQ(found["status"], "installed") << found.dump();
    // A given home is the place of every host's files, whatever the variable says.
    EXPECT_EQ(codexRow(with({"host", "inspect"}))["status"], "restart_required");
    // An empty variable is none: the home's own folder.
    ::setenv("CODEX_HOME", "", 1);
    EXPECT_EQ(codexRow(without({"host", "inspect"}))["status"], "restart_required");
    // One set to blanks or to a relative path names the folder Codex would take against its own
    // working folder: the row says so, a plan or a recovery of Codex's own file is refused by the
    // variable's name before anything is read, and a given home still holds the files.
    for (const auto& [value, kind] :
         {std::pair<const char*, const char*>{" ", "only blanks"}, {"rel/dir", "a relative path"}}) {
        SCOPED_TRACE(value);
        ::setenv("CODEX_HOME", value, 1);
        const json row = codexRow(without({"host", "inspect"}));
        EXPECT_EQ(row["status"], "conflict");
        EXPECT_EQ(row["detail"],
                  (NativeOutsideToolHomes::UnusableHome{NativeOutsideToolHomes::Program::codex, value}.sentence()));
        const std::string refusal = std::string("CODEX_HOME is set to a path Codex cannot use (") + json(value).dump() +
                                    ", " + kind +
                                    "): set it to an absolute folder or unset it, or give --home; nothing was read or "
                                    "written.";
        for (const auto& words : {without({"host", "install", "plan"}, {"--host", "codex"}),
                                  without({"host", "install", "apply"}, {"--host", "codex", "--approve", digest}),
                                  std::vector<std::string>{"config", "recover", "original", "plan", "--host", "codex",
                                                           "--artifact", (home() / ".codex/x").native()}}) {
            SCOPED_TRACE(words[0] + " " + words[1]);
            const HostControlRun refused = run(words);
            EXPECT_EQ(refused.exitStatus, 3) << refused.err;
            EXPECT_EQ(refused.object(), json({{"status", "failed"}, {"error", "unusableHome"}, {"message", refusal}}));
        }
        EXPECT_EQ(codexRow(with({"host", "inspect"}))["status"], "restart_required");
        EXPECT_FALSE(fs::exists(hooks()));
        EXPECT_FALSE(fs::exists(sandbox.work() / "rel"));
    }
}

// staging diagnose plans the install afresh and checks the folder an interrupted install left:
// a clean staged file passes; without it the staged snapshot checkpoint fails.
TEST_F(HostTest, StagingDiagnose) {
    writeFile(hooks(), "{}");
    const NativeHostIntegration value = integration();
    const auto install = value.prepareInstall("codex");
    NativeHostConfigurationTransaction::ApplyHooks stop;
    stop.immediatelyBeforePublication = [] { throw std::runtime_error("stopped before publication"); };
    EXPECT_THROW((void)NativeHostConfigurationTransaction::apply(install.transaction, install.digest(), stop),
                 std::runtime_error);
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(hooks().parent_path())) {
        if (entry.path().filename().native().starts_with(".tavrix-host-transaction-")) folder = entry.path();
    }
    ASSERT_FALSE(folder.empty());

    const auto diagnose = with({"staging", "diagnose"}, {"--host", "codex", "--artifact", folder});
    const HostControlRun clean = run(diagnose);
    ASSERT_EQ(clean.exitStatus, 0) << clean.err;
    EXPECT_EQ(clean.object()["diagnosis"]["checkpoint"], "prepublication_observation");
    EXPECT_EQ(clean.object()["diagnosis"]["passed"], true);

    fs::remove(folder / "staged");
    const HostControlRun missing = run(diagnose);
    ASSERT_EQ(missing.exitStatus, 0) << missing.err;
    EXPECT_EQ(missing.object()["diagnosis"],
              json({{"checkpoint", "staged_snapshot"}, {"passed", false}, {"failureCode", "observation_unavailable"}}));
    EXPECT_EQ(readFile(hooks()), "{}");
}

} // namespace
} // namespace tavrix::test::hostctl
