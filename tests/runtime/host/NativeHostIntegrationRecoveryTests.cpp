// Replacing an old copy of a product hook command, and recovering, inspecting and diagnosing a
// host's configuration file by host identifier.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "support/host/HostIntegrationTestSupport.hpp"

namespace tavrix {
namespace {

using namespace test::hostintegration;
using test::writeFile;
namespace HCT = NativeHostConfigurationTransaction;

constexpr const char* changedSelection = "목록을 읽은 뒤 설정이 바뀌었거나 선택이 유효하지 않습니다.";
constexpr const char* unknownHost = "알 수 없는 호스트입니다.";

std::string entries(const std::vector<std::string>& commands, const char* event = "UserPromptSubmit") {
    json list = json::array();
    for (const std::string& command : commands) {
        list.push_back(json{{"type", "command"}, {"command", command}});
    }
    return json{{"hooks", {{event, json::array({json{{"hooks", list}}})}}}}.dump();
}

class HostRecoveryTest : public HostIntegrationTest {
  protected:
    void SetUp() override {
        HostIntegrationTest::SetUp();
        for (const char* tool : {"codex", "claude", "gemini", "antigravity", "perplexity"}) {
            installTool(tool);
        }
    }
};

// Only a command that runs one of the product's scripts by an absolute path, straight or after
// one interpreter word, is listed; anything holding shell syntax, run through "sh -c", naming a
// "~" or relative path, or "-B" after a non-python interpreter is passed over, and so is the
// product's own command. Each candidate is bound to the file's bytes and its place in it.
TEST_F(HostRecoveryTest, CandidatesAreExactAbsoluteScriptCommands) {
    const fs::path application = makeEmbeddedApplication();
    const NativeHostIntegration value = integration(application);
    const std::vector<std::pair<std::string, bool>> commands{
        {"/bin/sh '/old place/codex_session_init_hook.sh'", true},
        {"/bin/sh /old/codex_session_init_hook.sh; echo", false},
        {"/bin/sh $HOME/codex_session_init_hook.sh", false},
        {"sh -c /old/codex_session_init_hook.sh", false},
        {"python3 ~/x.py", false},
        {"python3 ~/tavrix_prompt_hook.py", false},
        {"python3 scripts/tavrix_prompt_hook.py", false},
        {"python3 -B /old/tavrix_host_context.py --host claude --format hook", true},
        {"bash -B /old/tavrix_host_context.py", false},
        {"/old/tavrix_prompt_hook.py", true},
        {"/old/other_hook.sh", false},
        {value.command(Host::codex), false},
    };
    std::vector<std::string> listed;
    for (const auto& [command, qualifies] : commands) {
        listed.push_back(command);
    }
    const std::string text = entries(listed);
    writeFile(home() / ".codex/hooks.json", text);

    const auto candidates = value.replacementCandidates("codex");
    std::vector<NativeHostIntegration::ReplacementCandidate> expected;
    const std::vector<std::string> scripts{
        "codex_session_init_hook.sh", "", "", "", "", "", "", "tavrix_host_context.py", "", "tavrix_prompt_hook.py"};
    for (std::size_t e = 0; e < commands.size(); ++e) {
        if (!commands[e].second) {
            continue;
        }
        expected.push_back({sha256Hex(text + "\ncodex:0:" + std::to_string(e)),
                            "UserPromptSubmit · 1/" + std::to_string(e + 1) + " · " + scripts[e], commands[e].first,
                            sha256Hex(text)});
    }
    EXPECT_EQ(candidates, expected);

    // Without an embedded application, or for hosts without hook lists, nothing is listed.
    EXPECT_TRUE(integration().replacementCandidates("codex").empty());
    for (const char* host : {"antigravity", "perplexity", "Codex"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(value.replacementCandidates(host).empty());
    }
    EXPECT_TRUE(value.replacementCandidates("claude").empty()); // no settings file

    // Gemini's event and positions name the label.
    writeFile(home() / ".gemini/settings.json",
              entries({"python3 /x/unrelated.py", "python3 -B /x/tavrix_host_context.py"}, "BeforeAgent"));
    const auto gemini = value.replacementCandidates("gemini");
    ASSERT_EQ(gemini.size(), 1u);
    EXPECT_EQ(gemini[0].label, "BeforeAgent · 1/2 · tavrix_host_context.py");

    // The strict settings reader's refusal passes on.
    writeFile(home() / ".claude/settings.json", "[]");
    EXPECT_THROW_CASE((void)value.replacementCandidates("claude"), NativeJSONSettingError::invalid);
}

// Gemini CLI's settings are listed as that program reads them, comments and all; each candidate
// is bound to the file's bytes as they stand, comments included, and replacing one keeps them.
TEST_F(HostRecoveryTest, CommentedGeminiSettingsAreListedAndReplaced) {
    const fs::path application = makeEmbeddedApplication();
    const NativeHostIntegration value = integration(application);
    const fs::path file = home() / ".gemini/settings.json";
    const std::string old = "python3 -B /old/tavrix_host_context.py --host gemini --format hook";
    const std::string text = "// my Gemini settings\n" + entries({old}, "BeforeAgent") + " /* end */\n";
    writeFile(file, text);
    const auto candidates = value.replacementCandidates("gemini");
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].label, "BeforeAgent · 1/1 · tavrix_host_context.py");
    EXPECT_EQ(candidates[0].command, old);
    EXPECT_EQ(candidates[0].sourceSHA256, sha256Hex(text));
    const auto plan = value.prepareReplacement("gemini", candidates[0].id);
    const std::string after(plan.transaction.after.begin(), plan.transaction.after.end());
    EXPECT_EQ(after.rfind("// my Gemini settings\n", 0), 0u) << after;
    EXPECT_TRUE(after.ends_with("} /* end */\n")) << after;
    EXPECT_NE(after.find(json(value.command(Host::gemini)).dump()), std::string::npos) << after;
    EXPECT_EQ(after.find(old), std::string::npos) << after;
}

// A chosen candidate becomes the install plan replacing exactly that command; a space added to the
// file after listing changes every id; one command in two entries, or a candidate beside the
// product's own command, cannot be replaced.
TEST_F(HostRecoveryTest, PrepareReplacementFollowsTheListing) {
    const fs::path application = makeEmbeddedApplication();
    const NativeHostIntegration value = integration(application);
    const fs::path file = home() / ".codex/hooks.json";
    const std::string old = "/bin/sh '/old/codex_session_init_hook.sh'";
    writeFile(file, entries({old}));
    const auto candidates = value.replacementCandidates("codex");
    ASSERT_EQ(candidates.size(), 1u);

    const auto plan = value.prepareReplacement("codex", candidates[0].id);
    EXPECT_EQ(plan.replacedCommand, old);
    EXPECT_EQ(plan.beforeSHA256(), candidates[0].sourceSHA256);
    EXPECT_EQ(text(plan.transaction.after), entries({value.command(Host::codex)}));
    EXPECT_THROW_MESSAGE((void)value.prepareReplacement("codex", std::string(64, '0')),
                         NativeHostIntegrationError::failure, changedSelection);

    writeFile(file, entries({old}) + " ");
    EXPECT_THROW_MESSAGE((void)value.prepareReplacement("codex", candidates[0].id), NativeHostIntegrationError::failure,
                         changedSelection);

    writeFile(file, entries({old, old}));
    const auto twice = value.replacementCandidates("codex");
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_NE(twice[0].id, twice[1].id);
    for (const auto& candidate : twice) {
        EXPECT_THROW_MESSAGE((void)value.prepareReplacement("codex", candidate.id), NativeHostIntegrationError::failure,
                             "선택한 기존 명령이 정확히 한 개여야 합니다.");
    }

    writeFile(file, entries({old, value.command(Host::codex)}));
    const auto beside = value.replacementCandidates("codex");
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_THROW_MESSAGE((void)value.prepareReplacement("codex", beside[0].id), NativeHostIntegrationError::failure,
                         "내장 Hook이 이미 있습니다. 중복 없는 별도 정리 계획이 필요합니다.");
}

// The host layer names the host's file under home: an unknown identifier fails every prepare and
// inspection; an install that created the file is inspected, diagnosed, moved away by absence
// recovery and brought back by restore original; an apply whose digest, home, host or target
// differ fails with the operation's message before the transaction is touched.
TEST_F(HostRecoveryTest, RecoveryByHostIdentifier) {
    makeRepositoryAssets();
    const NativeHostIntegration value = integration();
    const fs::path folder = home() / ".codex" / ".tavrix-host-transaction-00000000-0000-4000-8000-000000000000";
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { (void)value.prepareRecovery("Codex", folder); },
                                            [&] { (void)value.prepareSelectedRecovery("Codex", folder, "backup"); },
                                            [&] { (void)value.prepareAbsenceRecovery("Codex", folder); },
                                            [&] { (void)value.inspectInstallation("Codex", folder); },
                                            [&] { (void)value.inspectTransactionArtifacts("Codex", folder); }}) {
        EXPECT_THROW_MESSAGE(call(), NativeHostIntegrationError::failure, unknownHost);
    }

    const auto install = value.prepareInstall("codex");
    const auto installed = value.applyInstall(install, install.digest());
    ASSERT_EQ(installed.status, "verified_local_config");
    const fs::path config = value.config(Host::codex);
    const std::string bytes = test::readFile(config);

    const auto inspection = value.inspectInstallation("codex", installed.artifactDirectory);
    EXPECT_EQ(inspection.operation, "install");
    EXPECT_EQ(inspection.targetStatus, "matching");
    EXPECT_EQ(value.inspectTransactionArtifacts("codex", installed.artifactDirectory).receiptStatus, "valid");
    const auto diagnosis = value.diagnoseInstallStaging(install, installed.artifactDirectory);
    EXPECT_EQ(diagnosis.checkpoint, "target_snapshot"); // the plan's target no longer matches
    EXPECT_EQ(diagnosis.failureCode, "stalePlan");

    const auto absence = value.prepareAbsenceRecovery("codex", installed.artifactDirectory);
    EXPECT_EQ(absence.hostID(), "codex");
    EXPECT_EQ(absence.targetURL(), config);
    EXPECT_EQ(absence.scopeRoot(), home());
    EXPECT_EQ(absence.artifactDirectory(), installed.artifactDirectory);
    EXPECT_EQ(absence.beforeSHA256(), sha256Hex(bytes));
    EXPECT_EQ(absence.preservedMode(), 0600u);
    EXPECT_EQ(absence.preservedAttributeCount(), 0);

    // Checked before anything is touched: another home, a wrong digest, a plan for another file.
    const NativeHostIntegration elsewhere(sandbox.work() / "other-home", repository(), sandbox.work() / "data",
                                          std::vector<fs::path>{appFolder()}, std::vector<fs::path>{binFolder()});
    const char* absenceMessage = "승인한 부재 복구 대상·계획과 현재 요청이 다릅니다.";
    EXPECT_THROW_MESSAGE((void)elsewhere.applyAbsenceRecovery(absence, absence.digest()),
                         NativeHostIntegrationError::failure, absenceMessage);
    EXPECT_THROW_MESSAGE((void)value.applyAbsenceRecovery(absence, std::string(64, '0')),
                         NativeHostIntegrationError::failure, absenceMessage);
    NativeHostIntegration::AbsenceRecoveryPlan retargeted = absence;
    retargeted.transaction.transaction.hostID = "claude";
    EXPECT_THROW_MESSAGE((void)value.applyAbsenceRecovery(retargeted, retargeted.digest()),
                         NativeHostIntegrationError::failure, absenceMessage);
    EXPECT_EQ(test::readFile(config), bytes);

    const auto moved = value.applyAbsenceRecovery(absence, absence.digest());
    EXPECT_EQ(moved.status, "verified_local_absence_recovery");
    EXPECT_FALSE(fs::exists(config));

    const auto back = value.prepareRecovery("codex", moved.artifactDirectory);
    EXPECT_EQ(back.sourceReceiptSHA256(), sha256Hex(test::readFile(moved.artifactDirectory / "receipt.json")));
    EXPECT_EQ(back.restoredMode(), 0600u);
    EXPECT_THROW_MESSAGE((void)elsewhere.applyRecovery(back, back.digest()), NativeHostIntegrationError::failure,
                         "승인한 복구 대상·계획과 현재 요청이 다릅니다.");
    EXPECT_EQ(value.applyRecovery(back, back.digest()).status, "verified_local_recovery");
    EXPECT_EQ(test::readFile(config), bytes);

    // A folder with a valid receipt is not one to restore a file of by selection.
    EXPECT_THROW_CASE((void)value.prepareSelectedRecovery("codex", moved.artifactDirectory, "staged"),
                      HCT::FailureCase::invalidRequest);
}

// Restore selected by host: a folder left by an install stopped before publication publishes the
// chosen file; the apply checks name the selected operation.
TEST_F(HostRecoveryTest, SelectedRecoveryByHostIdentifier) {
    makeRepositoryAssets();
    const NativeHostIntegration value = integration();
    const fs::path config = value.config(Host::codex);
    writeFile(config, "{}");
    const auto install = value.prepareInstall("codex");
    HCT::ApplyHooks hooks;
    hooks.immediatelyBeforePublication = [] { throw std::runtime_error("stopped"); };
    EXPECT_THROW((void)HCT::apply(install.transaction, install.digest(), hooks), std::runtime_error);
    fs::path stopped;
    for (const auto& entry : fs::directory_iterator(config.parent_path())) {
        if (entry.path().filename().native().starts_with(".tavrix-host-transaction-")) {
            stopped = entry.path();
        }
    }
    ASSERT_FALSE(stopped.empty());
    const auto diagnosis = value.diagnoseInstallStaging(install, stopped);
    EXPECT_TRUE(diagnosis.passed) << diagnosis.checkpoint;

    const auto plan = value.prepareSelectedRecovery("codex", stopped, "staged");
    EXPECT_EQ(plan.sourceFileName(), "staged");
    EXPECT_EQ(plan.sourceReceiptStatus(), "missing");
    EXPECT_FALSE(plan.sourceReceiptSHA256());
    EXPECT_EQ(plan.afterSHA256(), install.afterSHA256());
    EXPECT_THROW_MESSAGE((void)value.applySelectedRecovery(plan, std::string(64, '0')),
                         NativeHostIntegrationError::failure, "승인한 선택 복구 대상·계획과 현재 요청이 다릅니다.");
    EXPECT_EQ(value.applySelectedRecovery(plan, plan.digest()).status, "verified_local_selected_recovery");
    EXPECT_EQ(value.inspect(Host::codex).status, "installed");
}

} // namespace
} // namespace tavrix
