// Planning and applying the context-hook install: the exact new file of each host, the summary,
// the dependencies, refusals, and the re-planning that guards apply.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "support/host/HostIntegrationTestSupport.hpp"

#include <algorithm>
#include <set>

namespace tavrix {
namespace {

using namespace test::hostintegration;
using test::makeDirectory;
using test::writeFile;

constexpr const char* provenanceNote = " 원본 inode·속성은 보관하고 새 파일의 provenance는 생성된 값을 유지합니다.";
constexpr const char* already = "이미 같은 맥락 설정이 있습니다. 변경하지 않았습니다.";

std::string quotedJSON(const std::string& text) { return json(text).dump(); }

class HostInstallTest : public HostIntegrationTest {
  protected:
    void SetUp() override {
        HostIntegrationTest::SetUp();
        makeRepositoryAssets();
        for (const char* tool : {"codex", "claude", "gemini", "antigravity", "perplexity"}) {
            installTool(tool);
        }
    }
};

// Codex without a hooks file: the new file is exactly one product group, the plan has no before
// digest and creates ".codex", the summary is the Codex text; applied, it is verified and a second
// install of the same plan is refused because the hook is already there.
TEST_F(HostInstallTest, CodexWithoutHooksFileInstallsOnce) {
    const NativeHostIntegration value = integration();
    const auto plan = value.prepareInstall("codex");
    const std::string expected = R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"command":)" +
                                 quotedJSON(value.command(Host::codex)) + R"(,"timeout":5,"type":"command"}]}]}})";
    EXPECT_EQ(text(plan.transaction.after), expected);
    EXPECT_FALSE(plan.beforeSHA256());
    EXPECT_EQ(plan.afterSHA256(), sha256Hex(expected));
    EXPECT_EQ(plan.hostID(), "codex");
    EXPECT_EQ(plan.targetURL(), home() / ".codex/hooks.json");
    EXPECT_EQ(plan.scopeRoot(), home());
    EXPECT_EQ(plan.createdDirectoryPaths(), std::vector<std::string>{(home() / ".codex").native()});
    EXPECT_EQ(plan.metadataPolicy(), "retainOriginalProvenance");
    EXPECT_FALSE(plan.replacedCommand);
    EXPECT_EQ(plan.changeSummary,
              std::string("UserPromptSubmit에 Tavrix 맥락 훅을 추가합니다. 다른 설정은 보존합니다.") + provenanceNote);
    std::vector<std::string> dependencies;
    for (const auto& record : plan.transaction.dependencies) {
        dependencies.push_back(record.url);
    }
    std::vector<std::string> wanted{(repository() / "AGENTS.md").native(),
                                    (repository() / "contracts/control-plane-activation-v2.json").native(),
                                    (repository() / "scripts/codex_session_init_hook.sh").native(),
                                    (repository() / "scripts/control_plane_contract.py").native(),
                                    (repository() / "scripts/tavrix_bundle_runtime.py").native(),
                                    (repository() / "scripts/tavrix_host_context.py").native(),
                                    (repository() / "scripts/tavrix_prompt_hook.py").native(),
                                    (repository() / "state/control-plane-ownership-v2.json").native()};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(dependencies, wanted);

    const auto result = value.applyInstall(plan, plan.digest());
    EXPECT_EQ(result.status, "verified_local_config");
    EXPECT_EQ(test::readFile(home() / ".codex/hooks.json"), expected);
    EXPECT_EQ(value.inspect(Host::codex).status, "installed");
    EXPECT_THROW_MESSAGE((void)value.applyInstall(plan, plan.digest()), NativeHostIntegrationError::failure, already);
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("codex"), NativeHostIntegrationError::failure, already);
}

// Existing settings keep every byte outside the edited value: Gemini's other keys stay, and an
// existing Codex group is rewritten compactly with sorted keys ahead of the product group.
TEST_F(HostInstallTest, ExistingSettingsAreEditedInPlace) {
    const NativeHostIntegration value = integration();
    writeFile(home() / ".gemini/settings.json", R"({"theme":"x"})");
    EXPECT_EQ(text(value.prepareInstall("gemini").transaction.after),
              R"({"theme":"x","hooks":{"BeforeAgent":[{"hooks":[{"command":)" +
                  quotedJSON(value.command(Host::gemini)) + R"(,"timeout":5000,"type":"command"}]}]}})");

    writeFile(home() / ".codex/hooks.json",
              "{\n  \"model\": \"o3\",\n  \"hooks\": {\"UserPromptSubmit\": [ {\"hooks\": [ {\"type\": \"command\", "
              "\"command\": \"other\"} ] } ]}\n}\n");
    const auto plan = value.prepareInstall("codex");
    EXPECT_EQ(text(plan.transaction.after),
              "{\n  \"model\": \"o3\",\n  \"hooks\": {\"UserPromptSubmit\": [{\"hooks\":[{\"command\":\"other\","
              "\"type\":\"command\"}]},{\"hooks\":[{\"command\":" +
                  quotedJSON(value.command(Host::codex)) + ",\"timeout\":5,\"type\":\"command\"}]}]}\n}\n");
    EXPECT_TRUE(plan.beforeSHA256());
}

// Antigravity appends its marker block to GEMINI.md (or to nothing); Perplexity sets its two
// paths; both refuse a file that already carries the AGENTS.md path.
TEST_F(HostInstallTest, AntigravityAndPerplexityContents) {
    const NativeHostIntegration value = integration();
    const std::string agents = value.agentsPath().native();
    const std::string helper = value.asset("tavrix_host_context.py").native();
    const auto agy = value.prepareInstall("antigravity");
    EXPECT_EQ(text(agy.transaction.after),
              "\n\n<!-- Tavrix context -->\nRead " + agents + " before Tavrix work. Context helper: " + helper + ".\n");
    EXPECT_EQ(agy.changeSummary,
              std::string("GEMINI.md 끝에 Tavrix 정본과 맥락 도우미 경로를 덧붙입니다.") + provenanceNote);
    writeFile(home() / ".gemini/GEMINI.md", "mine\n");
    EXPECT_EQ(text(value.prepareInstall("antigravity").transaction.after),
              "mine\n\n\n<!-- Tavrix context -->\nRead " + agents + " before Tavrix work. Context helper: " + helper +
                  ".\n");
    writeFile(home() / ".gemini/GEMINI.md", "uses " + agents);
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("antigravity"), NativeHostIntegrationError::failure, already);
    writeFile(home() / ".gemini/GEMINI.md", "\xc3");
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("antigravity"), NativeHostIntegrationError::failure,
                         "GEMINI.md가 UTF-8이 아닙니다.");

    EXPECT_EQ(text(value.prepareInstall("perplexity").transaction.after),
              "{\"tavrix_context\":" + quotedJSON(agents) + ",\"tavrix_helper\":" + quotedJSON(helper) + "}");
    const fs::path settings = home() / ".config/perplexity/settings.json";
    writeFile(settings, "{\"tavrix_context\":" + quotedJSON(agents) + "}");
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("perplexity"), NativeHostIntegrationError::failure, already);
    writeFile(settings, R"({"tavrix_context":5})");
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("perplexity"), NativeJSONSettingError::invalid,
                         "기존 설정값의 형식이 달라 저장하지 않았습니다.");
}

// Claude with two product entries and no plug-in: the plan only removes the second one.
TEST_F(HostInstallTest, ClaudeDuplicateIsRemovedNotAdded) {
    const NativeHostIntegration value = integration();
    const std::string command = value.command(Host::claude);
    const std::string entry = R"({"command":)" + quotedJSON(command) + R"(,"type":"command"})";
    writeFile(home() / ".claude/settings.json",
              R"({"hooks":{"UserPromptSubmit":[{"hooks":[)" + entry + "]},{\"hooks\":[" + entry + "]}]}}");
    const auto plan = value.prepareInstall("claude");
    EXPECT_EQ(text(plan.transaction.after), R"({"hooks":{"UserPromptSubmit":[{"hooks":[)" + entry + "]}]}}");
    EXPECT_EQ(plan.changeSummary,
              std::string("Tavrix UserPromptSubmit 맥락 훅을 등록하거나 알려진 중복만 정리합니다. 다른 명령과 제한 "
                          "조건은 보존합니다.") +
                  provenanceNote);
}

// The hook install plans each program's file where the program keeps it: with the home variable
// set to a folder elsewhere, there, scoped to the folder that holds it; empty, below the home; blank
// or relative, nowhere: the plan is refused by the variable's name before anything is read, its row
// says so, and nothing below the home is touched. Antigravity and Perplexity read no variable.
TEST_F(HostInstallTest, PlansFollowTheHomeVariables) {
    const fs::path elsewhere = sandbox.work() / "elsewhere";
    using Program = NativeOutsideToolHomes::Program;
    struct Target {
        const char* host;
        Program program;
        const char* variable;
        fs::path setFile; // with the variable set to `elsewhere / folder`
        fs::path setScope;
        fs::path homeFile;
    };
    const Target targets[] = {
        {"codex", Program::codex, "CODEX_HOME", elsewhere / "codex/hooks.json", elsewhere,
         home() / ".codex/hooks.json"},
        {"claude", Program::claude, "CLAUDE_CONFIG_DIR", elsewhere / "claude/settings.json", elsewhere,
         home() / ".claude/settings.json"},
        {"gemini", Program::gemini, "GEMINI_CLI_HOME", elsewhere / "gemini/.gemini/settings.json", elsewhere / "gemini",
         home() / ".gemini/settings.json"},
    };
    const char* folders[] = {"codex", "claude", "gemini"};
    for (std::size_t index = 0; index < 3; ++index) {
        const Target& target = targets[index];
        SCOPED_TRACE(target.host);
        makeDirectory(elsewhere / folders[index]);
        struct Row {
            const char* label;
            std::string value;
            std::optional<fs::path> file; // nothing: refused
            fs::path scope;
        };
        const Row rows[] = {
            {"unset", "", target.homeFile, home()},
            {"set", (elsewhere / folders[index]).string(), target.setFile, target.setScope},
            {"blank", "  ", std::nullopt, {}},
            {"relative", "rel/dir", std::nullopt, {}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.label);
            NativeHostIntegration value = integration();
            value.tools = NativeOutsideToolHomes::found(home(), {{target.variable, row.value}});
            EXPECT_EQ(value.config(Host::antigravity), home() / ".gemini/GEMINI.md");
            EXPECT_EQ(value.scope(Host::perplexity), home());
            if (row.file) {
                const auto plan = value.prepareInstall(target.host);
                EXPECT_EQ(plan.targetURL(), *row.file);
                EXPECT_EQ(plan.scopeRoot(), row.scope);
                EXPECT_EQ(value.inspect(NativeHostIntegration::host(target.host).value()).status, "restart_required");
                continue;
            }
            const std::string sentence = NativeOutsideToolHomes::UnusableHome{target.program, row.value}.sentence();
            EXPECT_THROW_MESSAGE((void)value.prepareInstall(target.host), NativeOutsideToolHomesError::unusableHome,
                                 sentence);
            const auto named = NativeHostIntegration::host(target.host).value();
            EXPECT_EQ(value.inspect(named),
                      (NativeHostIntegrationRow{target.host, std::string(NativeHostIntegration::title(named)), true,
                                                "conflict", sentence}));
            EXPECT_THROW_CASE((void)value.prepareRecovery(target.host, home() / "artifacts"),
                              NativeOutsideToolHomesError::unusableHome);
            EXPECT_TRUE(value.replacementCandidates(target.host).empty());
            EXPECT_FALSE(fs::exists(target.homeFile));
            EXPECT_FALSE(fs::exists("rel/dir"));
        }
    }
}

// Gemini CLI's settings with comments are planned, applied and recovered as that program reads
// them: the hook is spliced in, every comment and every other byte stays, and recovery puts the
// commented original back byte for byte.
TEST_F(HostInstallTest, CommentedGeminiSettingsKeepEveryOtherByte) {
    const NativeHostIntegration value = integration();
    const fs::path file = home() / ".gemini/settings.json";
    const std::string before = "// my Gemini settings\n"
                               "{\n"
                               "  /* the look */\n"
                               "  \"ui\": {\"theme\": \"GitHub\"}, // kept\n"
                               "  \"mcpServers\": {\"docs\": {\"command\": \"node\"}}\n"
                               "}\n"
                               "// end\n";
    writeFile(file, before, 0600);
    const auto plan = value.prepareInstall("gemini");
    const std::string after = text(plan.transaction.after);
    const std::string hook = R"("hooks":{"BeforeAgent":[{"hooks":[{"command":)" +
                             quotedJSON(value.command(Host::gemini)) + R"(,"timeout":5000,"type":"command"}]}]})";
    const std::size_t at = after.find(hook);
    ASSERT_NE(at, std::string::npos) << after;
    // Taking the spliced member (and the comma before it) out gives the file back.
    std::string without = after;
    const std::size_t comma = without.rfind(',', at);
    without.erase(comma, at + hook.size() - comma);
    EXPECT_EQ(without, before);
    EXPECT_EQ(plan.beforeSHA256(), sha256Hex(before));

    const auto applied = value.applyInstall(plan, plan.digest());
    EXPECT_EQ(applied.status, "verified_local_config");
    EXPECT_EQ(test::readFile(file), after);
    EXPECT_EQ(value.inspect(Host::gemini).status, "installed");
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("gemini"), NativeHostIntegrationError::failure, already);

    const auto back = value.prepareRecovery("gemini", applied.artifactDirectory);
    EXPECT_EQ(value.applyRecovery(back, back.digest()).status, "verified_local_recovery");
    EXPECT_EQ(test::readFile(file), before);
    EXPECT_EQ(value.inspect(Host::gemini).status, "restart_required");

    // A comment does not make another host's file readable: Codex reads plain JSON.
    writeFile(home() / ".codex/hooks.json", "// no\n{}");
    EXPECT_THROW_CASE((void)value.prepareInstall("codex"), NativeJSONSettingError::invalid);
}

// Requests that cannot be planned or applied fail with their message and write nothing.
TEST_F(HostInstallTest, RefusedRequests) {
    const NativeHostIntegration value = integration();
    fs::remove(binFolder() / "gemini");
    struct Case {
        const char* label;
        std::string host;
        std::optional<std::string> replacing;
        std::string message;
    };
    const std::vector<Case> cases{
        {"capitalised host", "Codex", std::nullopt, "설치된 대상 호스트를 지정해 주세요."},
        {"host not installed", "gemini", std::nullopt, "설치된 대상 호스트를 지정해 주세요."},
        {"replacement without application", "codex", "old",
         "명시 교체는 내장 앱과 정확한 기존 Hook 명령이 필요합니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW_MESSAGE((void)value.prepareInstall(c.host, c.replacing), NativeHostIntegrationError::failure,
                             c.message);
    }
    fs::remove(repository() / "scripts/tavrix_prompt_hook.py");
    EXPECT_THROW((void)value.prepareInstall("codex"), NativeHostConfigurationTransaction::Failure);
    writeFile(repository() / "scripts/tavrix_prompt_hook.py", "back");

    const auto plan = value.prepareInstall("codex");
    std::string other = plan.digest();
    other[0] = other[0] == 'a' ? 'b' : 'a';
    EXPECT_THROW_MESSAGE((void)value.applyInstall(plan, other), NativeHostIntegrationError::failure,
                         "승인한 대상·변경 계획과 현재 요청이 다릅니다.");
    const NativeHostIntegration elsewhere(sandbox.work(), repository(), sandbox.work(), std::vector<fs::path>{},
                                          std::vector<fs::path>{binFolder()});
    EXPECT_THROW_MESSAGE((void)elsewhere.applyInstall(plan, plan.digest()), NativeHostIntegrationError::failure,
                         "승인한 대상·변경 계획과 현재 요청이 다릅니다.");

    // A dependency edited after the plan was shown.
    writeFile(repository() / "scripts/tavrix_prompt_hook.py", "edited");
    EXPECT_THROW_MESSAGE((void)value.applyInstall(plan, plan.digest()), NativeHostIntegrationError::failure,
                         "미리보기 이후 대상 또는 연결 자산이 바뀌었습니다. 다시 확인해 주세요.");
    EXPECT_FALSE(fs::exists(home() / ".codex"));
}

// With an embedded application: the runtime files and the interpreter are dependencies, hosts that
// carry a path cannot be installed, and one exact existing command can be replaced keeping its
// timeout, unless its group is conditional or the command occurs twice.
TEST_F(HostInstallTest, EmbeddedApplicationInstallAndReplacement) {
    const fs::path application = makeEmbeddedApplication();
    const NativeHostIntegration value = integration(application);
    const fs::path runtime = application / "Contents/Resources/tavrix-runtime";

    const auto plan = value.prepareInstall("codex");
    std::set<std::string> dependencies;
    for (const auto& record : plan.transaction.dependencies) {
        dependencies.insert(record.url);
    }
    for (const fs::path& file :
         {runtime / "AGENTS.md", runtime / "SYSTEM_CONTRACT.md", runtime / "semantic/core/work_contract.py",
          runtime / "semantic/extra/tool.py", runtime / "python/bin/python3"}) {
        EXPECT_TRUE(dependencies.contains(file.native())) << file;
    }
    EXPECT_FALSE(dependencies.contains((runtime / "semantic/extra/notes.txt").native()));
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("antigravity"), NativeHostIntegrationError::failure,
                         "내장 호스트 실행 경로를 확인할 수 없습니다.");

    const std::string old = "python3 -B /old/tavrix_host_context.py --host codex";
    const auto hooks = [&](const std::string& matcher, int copies) {
        json entries = json::array();
        for (int i = 0; i < copies; ++i) {
            entries.push_back(json{{"type", "command"}, {"command", old}, {"timeout", 30}});
        }
        json group{{"hooks", entries}};
        if (!matcher.empty()) {
            group["matcher"] = matcher;
        }
        return json{{"hooks", {{"UserPromptSubmit", json::array({group})}}}}.dump();
    };
    const fs::path file = home() / ".codex/hooks.json";
    writeFile(file, hooks("*", 1));
    const auto replacing = value.prepareInstall("codex", old);
    EXPECT_EQ(text(replacing.transaction.after), R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"command":)" +
                                                     quotedJSON(value.command(Host::codex)) +
                                                     R"(,"timeout":30,"type":"command"}],"matcher":"*"}]}})");
    EXPECT_EQ(replacing.replacedCommand, old);
    EXPECT_EQ(replacing.changeSummary,
              std::string("선택한 기존 Hook 한 개의 명령을 내장 앱 경로로 교체합니다. 다른 명령과 설정은 보존합니다.") +
                  provenanceNote);
    writeFile(file, hooks("Bash", 1));
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("codex", old), NativeHostIntegrationError::failure,
                         "조건부·비활성 또는 알 수 없는 Hook 속성은 자동 교체하지 않습니다.");
    writeFile(file, hooks("", 2));
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("codex", old), NativeHostIntegrationError::failure,
                         "선택한 기존 명령이 정확히 한 개여야 합니다.");
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("codex", "absent"), NativeHostIntegrationError::failure,
                         "선택한 기존 명령이 정확히 한 개여야 합니다.");
    json withProduct = json::parse(hooks("", 1));
    withProduct["hooks"]["UserPromptSubmit"].push_back(
        json{{"hooks", json::array({json{{"type", "command"}, {"command", value.command(Host::codex)}}})}});
    writeFile(file, withProduct.dump());
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("codex", old), NativeHostIntegrationError::failure,
                         "내장 Hook이 이미 있습니다. 중복 없는 별도 정리 계획이 필요합니다.");

    // 4096 items of the runtime's "semantic" folder pass; 4097 do not.
    const fs::path many = runtime / "semantic/many";
    makeDirectory(many);
    std::size_t items = 0;
    for (const auto& entry : fs::recursive_directory_iterator(runtime / "semantic")) {
        (void)entry;
        ++items;
    }
    for (std::size_t i = items; i < 4096; ++i) {
        writeFile(many / ("f" + std::to_string(i)), "");
    }
    fs::remove(file);
    EXPECT_NO_THROW((void)value.prepareInstall("codex"));
    writeFile(many / "last", "");
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("codex"), NativeHostIntegrationError::failure,
                         "앱 내부 운영 코드 검사 한도를 초과했습니다.");
    fs::remove_all(many);
    fs::create_symlink(runtime / "AGENTS.md", runtime / "semantic/link.py");
    EXPECT_THROW_MESSAGE((void)value.prepareInstall("codex"), NativeHostIntegrationError::failure,
                         "앱 내부 운영 코드의 링크는 허용하지 않습니다.");
}

} // namespace
} // namespace tavrix
