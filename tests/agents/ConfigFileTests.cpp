// Every file Tavrix writes for a program, read back by the program itself: the settings page's
// saves (model, authentication), the connection panel's switched-off registration, the raw
// editor's save, the command-line tool's config apply and the hook install with its recovery. Each file is where the
// settings page finds it, which must be where the program reads it, with or without the program's home variable
// (CODEX_HOME, CLAUDE_CONFIG_DIR, GEMINI_CLI_HOME).
#include "AgentProgramHarness.hpp"
#include "app/settings/AiServicesSettingsSection.hpp"
#include "app/settings/TavrixSettingsHubLocations.hpp"
#include "runtime/codex/NativeOpenAIConnectionSettings.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "runtime/settings/NativeOutsideToolSettings.hpp"
#include "runtime/settings/RawConfigFiles.hpp"

#include <gtest/gtest.h>

namespace tavrix::test::agents {
namespace {

class ConfigFileTest : public AgentProgramTest {
  protected:
    // Where the settings page finds the files, as in a normal start of the application (no test
    // root, no given host home) with this process's environment and home.
    SettingsHubLocations tavrixLocations() const {
        return settingsHubLocations({}, std::nullopt, processEnvironment(), sandbox.home(),
                                    NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()));
    }

    // Sets the program's home variable to a folder of the sandbox, or leaves it out.
    fs::path homeVariable(const std::string& name, bool set) {
        if (!set) return {};
        const fs::path folder = makeDirectory(sandbox.base() / (name + "-folder"));
        setVariable(name, folder.string());
        return folder;
    }

    // Runs TavrixHostControl as a script would.
    ProgramRun hostControl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TAVRIX_TEST_BINARY_DIR "/src/hostctl/TavrixHostControl");
        return run(arguments);
    }
    // config plan, then config apply of the approved digest; the apply's answer.
    nlohmann::json configApply(const std::string& host, const fs::path& target, const fs::path& scopeRoot,
                               const std::string& content) {
        const fs::path file = sandbox.base() / ("content-" + host);
        writeFile(file, content);
        const std::vector<std::string> options{"--host",       host,      "--target",  target,
                                               "--scope-root", scopeRoot, "--content", file};
        auto planArguments = options;
        planArguments.insert(planArguments.begin(), {"config", "plan"});
        const auto plan = hostControl(planArguments);
        EXPECT_EQ(plan.exitStatus, std::optional<int>(0)) << plan.described();
        const auto planned = nlohmann::json::parse(plan.out, nullptr, false);
        if (!planned.is_object() || !planned.contains("plan")) return {};
        auto applyArguments = options;
        applyArguments.insert(applyArguments.begin(), {"config", "apply"});
        applyArguments.insert(applyArguments.end(), {"--approve", planned["plan"].value("digest", "")});
        const auto apply = hostControl(applyArguments);
        EXPECT_EQ(apply.exitStatus, std::optional<int>(0)) << apply.described();
        const auto applied = nlohmann::json::parse(apply.out, nullptr, false);
        EXPECT_EQ(applied.is_object() ? applied.value("status", "") : "", "verified_local_config") << apply.out;
        return applied;
    }

    // The first request of the stand-in whose path starts with `prefix` and that has a body.
    std::optional<LoggedRequest> firstBodyTo(const std::string& prefix) const {
        for (const auto& request : requestsTo(standIn.requests(), prefix))
            if (!request.body.empty()) return request;
        return std::nullopt;
    }
    std::function<bool()> untilBodyTo(const std::string& prefix) const {
        return [this, prefix] { return firstBodyTo(prefix).has_value(); };
    }

    ProgramRun codexMcpList() {
        std::vector<std::string> arguments{program("codex")};
        const auto quiet = codexQuietOverrides();
        arguments.insert(arguments.end(), quiet.begin(), quiet.end());
        arguments.insert(arguments.end(), {"mcp", "list"});
        return run(arguments);
    }
};

// The same, one ctest entry per program, so that they run side by side.
class RealCodexFiles : public ConfigFileTest {};
class RealClaudeFiles : public ConfigFileTest {};
class RealGeminiFiles : public ConfigFileTest {};

// What the connection panel registers and the command-line tool writes as the product's server.
const std::string tavrixServerTOML = "\n[mcp_servers.tavrix]\ncommand = \"python3\"\n"
                                     "args = [\"/opt/tavrix-test/mcp/tavrix_antigravity_adapter.py\"]\n"
                                     "enabled = false\n";

// The line of a listing that names the server.
std::string lineNaming(const std::string& listing, const std::string& name) {
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        if (line.find(name) != std::string::npos) return line;
        start = end + 1;
    }
    return {};
}

// Codex: the page's model save lands in the config.toml Codex reads, and the next request asks
// for that model; the bytes around the value stay.
TEST_F(RealCodexFiles, ModelSaveIsTheRequestsModel) {
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "CODEX_HOME set" : "CODEX_HOME not set");
        const fs::path set = homeVariable("CODEX_HOME", variable);
        const fs::path codexHome = variable ? set : sandbox.home() / ".codex";
        const fs::path config = codexHome / "config.toml";
        const std::string before = "# my Codex settings\nmodel = \"gpt-5.5\" # the usual one\n";
        writeFile(config, before + codexQuietSettings());
        const auto locations = tavrixLocations();
        EXPECT_EQ(locations.codexConfigURL, config);

        const auto saved = NativeOutsideToolSettings::saveChatGptModel(locations.codexConfigURL, "gpt-5.6-terra");
        EXPECT_EQ(saved.model, "gpt-5.6-terra") << saved.feedback;
        EXPECT_EQ(readFile(config).rfind("# my Codex settings\nmodel = \"gpt-5.6-terra\" # the usual one\n", 0), 0U)
            << readFile(config);

        logInWithFakeKeys();
        const auto codex =
            run({program("codex"), "exec", "--skip-git-repo-check", "which model?"}, {}, untilBodyTo("/v1/responses"));
        const auto request = firstBodyTo("/v1/responses");
        ASSERT_TRUE(request) << standIn.summary() << codex.described();
        EXPECT_EQ(request->json().value("model", ""), "gpt-5.6-terra");
        expectNothingElsewhere();
        setVariable("CODEX_HOME", std::nullopt);
        setVariable("OPENAI_API_KEY", std::nullopt);
        removeTree(codexHome);
    }
}

// Codex: 꺼진 상태로 등록 appends the switched-off product server to the config.toml Codex reads,
// or makes that file when there is none, and `codex mcp list` shows the server disabled.
TEST_F(RealCodexFiles, ListsTheSwitchedOffRegistration) {
    struct Row {
        const char* label;
        bool variable;
        bool existing;
    };
    for (const auto& row : {Row{"existing file", false, true}, Row{"no file yet", false, false},
                            Row{"existing file under CODEX_HOME", true, true}}) {
        SCOPED_TRACE(row.label);
        const fs::path set = homeVariable("CODEX_HOME", row.variable);
        const fs::path codexHome = row.variable ? set : sandbox.home() / ".codex";
        const fs::path config = codexHome / "config.toml";
        if (row.existing) writeFile(config, "# mine\nmodel = \"gpt-5.5\"\n");
        const auto locations = tavrixLocations();
        const NativeOpenAIConnectionSettings settings(locations.hostHomeURL, locations.openAIProjectRoot,
                                                      locations.codexHome, locations.openAIDataRoot);
        EXPECT_EQ(settings.codexConfigURL(), config);
        // The adapter the registered server runs is in place.
        writeFile(settings.codexArgs().at(0), "# the product's adapter\n", 0700);
        const auto snapshot = settings.load(std::chrono::system_clock::now());
        ASSERT_TRUE(snapshot.canPrepareCodex) << snapshot.codexStatus << ": " << snapshot.codexDetail;
        settings.prepareCodex(snapshot.codexConfigSHA256);

        const auto listed = codexMcpList();
        EXPECT_EQ(listed.exitStatus, std::optional<int>(0)) << listed.described();
        const std::string line = lineNaming(listed.out, "tavrix");
        EXPECT_NE(line.find("disabled"), std::string::npos) << listed.described();
        EXPECT_NE(line.find("python3"), std::string::npos) << listed.described();
        expectNothingElsewhere();
        setVariable("CODEX_HOME", std::nullopt);
        removeTree(codexHome);
    }
}

// Codex: what config apply writes into config.toml is what Codex lists.
TEST_F(RealCodexFiles, ListsWhatConfigApplyWrote) {
    const fs::path config = sandbox.home() / ".codex" / "config.toml";
    writeFile(config, "model = \"gpt-5.5\"\n");
    (void)configApply("codex", config, sandbox.home(), "model = \"gpt-5.5\"\n" + tavrixServerTOML);
    const auto listed = codexMcpList();
    EXPECT_EQ(listed.exitStatus, std::optional<int>(0)) << listed.described();
    EXPECT_NE(lineNaming(listed.out, "tavrix").find("disabled"), std::string::npos) << listed.described();
    expectNothingElsewhere();
}

// Claude Code: the page's model save lands in the settings.json Claude reads, and the next
// request asks for that model.
TEST_F(RealClaudeFiles, ModelSaveIsTheRequestsModel) {
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "CLAUDE_CONFIG_DIR set" : "CLAUDE_CONFIG_DIR not set");
        const fs::path set = homeVariable("CLAUDE_CONFIG_DIR", variable);
        const fs::path folder = variable ? set : sandbox.home() / ".claude";
        const auto locations = tavrixLocations();
        EXPECT_EQ(locations.claudeSettingsURL, folder / "settings.json");

        const auto saved = NativeOutsideToolSettings::saveClaudeModel(locations.claudeSettingsURL, "haiku");
        EXPECT_EQ(saved.model, std::optional<std::string>("haiku")) << saved.feedback;

        logInWithFakeKeys();
        const auto claude = run({program("claude"), "--print", "--output-format", "text", "which model?"}, {},
                                untilBodyTo("/v1/messages"));
        const auto request = firstBodyTo("/v1/messages");
        ASSERT_TRUE(request) << standIn.summary() << claude.described();
        EXPECT_EQ(request->json().value("model", ""), "claude-haiku-5-5");
        expectNothingElsewhere();
        setVariable("CLAUDE_CONFIG_DIR", std::nullopt);
        setVariable("ANTHROPIC_API_KEY", std::nullopt);
        removeTree(folder);
    }
}

// Claude Code: what the AI services page says under the Claude model is what Claude does with a
// saved name in the plan mode the Studio's runs use ("--permission-mode plan", as the Studio's
// argument vector has it): haiku asks for what sonnet asks for, opusplan for what opus asks for,
// sonnet, opus and a full model name stay as they are; out of plan mode haiku stays haiku.
TEST_F(RealClaudeFiles, PlanModeDoesToTheSavedNamesWhatThePageSays) {
    const std::string note = AiServicesSettingsSection::claudePlanModeNote;
    for (const char* said : {"haiku 대신 sonnet", "opusplan 대신 opus", "claude-3-5-haiku-20241022", "sonnet, opus"})
        EXPECT_NE(note.find(said), std::string::npos) << said;
    logInWithFakeKeys();
    const auto locations = tavrixLocations();
    // The model the first request asks for with `name` saved, in plan mode or not.
    const auto asked = [&](const std::string& name, bool planMode) {
        const auto saved = NativeOutsideToolSettings::saveClaudeModel(locations.claudeSettingsURL, name);
        EXPECT_EQ(saved.model, std::optional<std::string>(name)) << saved.feedback;
        std::vector<std::string> arguments{program("claude"), "--print", "--output-format", "text"};
        if (planMode) arguments.insert(arguments.end(), {"--permission-mode", "plan"});
        arguments.push_back("which model?");
        const std::size_t before = standIn.requests().size();
        const auto firstAfter = [&]() -> std::optional<LoggedRequest> {
            const auto requests = standIn.requests();
            for (std::size_t i = before; i < requests.size(); ++i)
                if (requests[i].path.starts_with("/v1/messages") && !requests[i].body.empty()) return requests[i];
            return std::nullopt;
        };
        const auto claude = run(arguments, {}, [&] { return firstAfter().has_value(); });
        const auto request = firstAfter();
        EXPECT_TRUE(request) << name << (planMode ? " in plan mode: " : ": ") << claude.described();
        return request ? request->json().value("model", std::string()) : std::string();
    };
    const std::string sonnet = asked("sonnet", false);
    const std::string opus = asked("opus", false);
    EXPECT_NE(asked("haiku", false), sonnet);
    EXPECT_EQ(asked("haiku", true), sonnet);
    EXPECT_EQ(asked("opusplan", true), opus);
    EXPECT_EQ(asked("sonnet", true), sonnet);
    EXPECT_EQ(asked("opus", true), opus);
    EXPECT_EQ(asked("claude-3-5-haiku-20241022", true), "claude-3-5-haiku-20241022");
    expectNothingElsewhere();
}

// Claude Code: what config apply writes into .claude.json, where Claude keeps it (beside its
// settings folder, or in CLAUDE_CONFIG_DIR), is the server `claude mcp get` shows.
TEST_F(RealClaudeFiles, ShowsWhatConfigApplyWrote) {
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "CLAUDE_CONFIG_DIR set" : "CLAUDE_CONFIG_DIR not set");
        const fs::path set = homeVariable("CLAUDE_CONFIG_DIR", variable);
        const fs::path file = (variable ? set : sandbox.home()) / ".claude.json";
        EXPECT_EQ(NativeOutsideToolHomes::found(sandbox.home(), processEnvironment()).claudeGlobalConfig(), file);
        (void)configApply("claude", file, file.parent_path(),
                          R"({"mcpServers":{"tavrix":{"type":"stdio","command":"python3",)"
                          R"("args":["/opt/tavrix-test/mcp/tavrix_antigravity_adapter.py"],"env":{}}}})"
                          "\n");
        const auto shown = run({program("claude"), "mcp", "get", "tavrix"});
        EXPECT_EQ(shown.exitStatus, std::optional<int>(0)) << shown.described();
        EXPECT_NE(shown.out.find("python3"), std::string::npos) << shown.described();
        EXPECT_NE(shown.out.find("tavrix_antigravity_adapter.py"), std::string::npos) << shown.described();
        expectNothingElsewhere();
        setVariable("CLAUDE_CONFIG_DIR", std::nullopt);
        removeTree(file);
    }
}

// Gemini CLI: the page's authentication save lands in the settings.json Gemini reads: with it
// Gemini sends its request (without it, it stops at "no auth method").
TEST_F(RealGeminiFiles, AuthSaveLetsGeminiSend) {
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "GEMINI_CLI_HOME set" : "GEMINI_CLI_HOME not set");
        const fs::path set = homeVariable("GEMINI_CLI_HOME", variable);
        const fs::path folder = (variable ? set : sandbox.home()) / ".gemini";
        const auto locations = tavrixLocations();
        EXPECT_EQ(locations.geminiSettingsURL, folder / "settings.json");

        const auto saved = NativeOutsideToolSettings::saveGeminiAuthType(locations.geminiSettingsURL, "gemini-api-key");
        EXPECT_EQ(saved.authType, "gemini-api-key") << saved.feedback;

        logInWithFakeKeys();
        setVariable("GEMINI_CLI_TRUST_WORKSPACE", "true");
        const auto gemini = run({program("gemini"), "--prompt", "which model?", "--output-format", "text"});
        EXPECT_TRUE(firstBodyTo("/v1beta/models/")) << standIn.summary() << gemini.described();
        expectNothingElsewhere();
        setVariable("GEMINI_CLI_HOME", std::nullopt);
        removeTree(folder);
    }
}

// Gemini CLI: a settings file with `//` comments, as Gemini takes it, is read by Gemini and by
// the settings page alike, and the page's save keeps every byte around the value it changes.
TEST_F(RealGeminiFiles, CommentedSettingsAreReadByBoth) {
    const auto added = run({program("gemini"), "mcp", "add", "--scope", "user", "docs", "node",
                            (sandbox.home() / "docs-server.js").string()});
    ASSERT_EQ(added.exitStatus, std::optional<int>(0)) << added.described();
    const fs::path file = sandbox.home() / ".gemini" / "settings.json";
    const std::string made = readFile(file);
    writeFile(file, "// my Gemini settings\n" + made);

    const auto listed = run({program("gemini"), "mcp", "list"});
    EXPECT_NE(lineNaming(listed.out + listed.err, "docs"), "") << listed.described();

    const auto read = NativeOutsideToolSettings::loadGeminiSettings(tavrixLocations().geminiSettingsURL);
    EXPECT_TRUE(read.mcpServers.contains("docs")) << read.feedback;
    const auto saved = NativeOutsideToolSettings::saveGeminiAuthType(file, "gemini-api-key");
    EXPECT_EQ(saved.authType, "gemini-api-key") << saved.feedback;
    EXPECT_EQ(readFile(file).rfind("// my Gemini settings\n", 0), 0U) << readFile(file);

    logInWithFakeKeys();
    setVariable("GEMINI_CLI_TRUST_WORKSPACE", "true");
    const auto gemini = run({program("gemini"), "--prompt", "which model?", "--output-format", "text"});
    EXPECT_TRUE(firstBodyTo("/v1beta/models/")) << standIn.summary() << gemini.described();
    const auto relisted = run({program("gemini"), "mcp", "list"});
    EXPECT_NE(lineNaming(relisted.out + relisted.err, "docs"), "") << relisted.described();

    // The command-line tool takes the same text, with a comment of its own.
    const fs::path content = sandbox.base() / "commented.json";
    writeFile(content, readFile(file) + "// planned by a script\n");
    const auto plan = hostControl({"config", "plan", "--host", "gemini", "--target", file.string(), "--scope-root",
                                   sandbox.home().string(), "--content", content.string()});
    EXPECT_EQ(plan.exitStatus, std::optional<int>(0)) << plan.described();
    expectNothingElsewhere();
}

// Gemini CLI: the hook install into a settings file with comments, where Gemini keeps it (with or
// without GEMINI_CLI_HOME), splices the hook in and keeps every comment and every other byte; Gemini
// then lists its servers from the file and runs the installed hook before its request. Recovering
// the install's original puts the commented file back byte for byte, which Gemini reads again, and
// the hook no longer runs.
TEST_F(RealGeminiFiles, HookInstallKeepsTheCommentsAndGeminiRunsIt) {
    // The product files the hook relies on, its context script leaving a mark of each run.
    const fs::path repository = makeDirectory(sandbox.base() / "product");
    const fs::path mark = sandbox.base() / "hook-ran";
    for (const char* script : {"tavrix_bundle_runtime.py", "control_plane_contract.py", "tavrix_prompt_hook.py"})
        writeFile(repository / "scripts" / script, std::string("# ") + script + "\n");
    writeFile(repository / "scripts/tavrix_host_context.py", "import pathlib, sys\npathlib.Path(" +
                                                                 nlohmann::json(mark.string()).dump() +
                                                                 ").write_text(' '.join(sys.argv[1:]))\nprint('{}')\n");
    writeFile(repository / "AGENTS.md", "# agents\n");
    writeFile(repository / "contracts/control-plane-activation-v2.json", "{}");
    writeFile(repository / "state/control-plane-ownership-v2.json", "{}");
    setVariable("GEMINI_CLI_TRUST_WORKSPACE", "true");
    logInWithFakeKeys();

    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "GEMINI_CLI_HOME set" : "GEMINI_CLI_HOME not set");
        const fs::path set = homeVariable("GEMINI_CLI_HOME", variable);
        const fs::path file = (variable ? set : sandbox.home()) / ".gemini" / "settings.json";
        const auto added = run({program("gemini"), "mcp", "add", "--scope", "user", "docs", "node",
                                (sandbox.home() / "docs-server.js").string()});
        ASSERT_EQ(added.exitStatus, std::optional<int>(0)) << added.described();
        // With an authentication method Gemini sends its request (to the stand-in), after its hooks.
        const auto authenticated = NativeOutsideToolSettings::saveGeminiAuthType(file, "gemini-api-key");
        ASSERT_EQ(authenticated.authType, "gemini-api-key") << authenticated.feedback;
        const std::string original = "// my Gemini settings\n" + readFile(file) + "/* the end */\n";
        writeFile(file, original);

        NativeHostIntegration hosts(sandbox.home(), repository, sandbox.base() / "data", std::vector<fs::path>{},
                                    std::vector<fs::path>{programFolder()});
        hosts.tools = NativeOutsideToolHomes::found(sandbox.home(), processEnvironment());
        const auto plan = hosts.prepareInstall("gemini");
        EXPECT_EQ(plan.targetURL(), file);
        const auto applied = hosts.applyInstall(plan, plan.digest());
        ASSERT_EQ(applied.status, "verified_local_config");
        const std::string installed = readFile(file);
        EXPECT_EQ(installed.rfind("// my Gemini settings\n", 0), 0U) << installed;
        EXPECT_TRUE(installed.ends_with("/* the end */\n")) << installed;
        EXPECT_NE(installed.find("BeforeAgent"), std::string::npos) << installed;

        const auto listed = run({program("gemini"), "mcp", "list"});
        EXPECT_NE(lineNaming(listed.out + listed.err, "docs"), "") << listed.described();
        fs::remove(mark);
        const auto gemini = run({program("gemini"), "--prompt", "which model?", "--output-format", "text"});
        EXPECT_TRUE(firstBodyTo("/v1beta/models/")) << standIn.summary() << gemini.described();
        ASSERT_TRUE(fs::exists(mark)) << "Gemini did not run the installed hook: " << gemini.described();
        EXPECT_EQ(readFile(mark).rfind("--host gemini --format hook", 0), 0U) << readFile(mark);

        const auto back = hosts.prepareRecovery("gemini", applied.artifactDirectory);
        EXPECT_EQ(hosts.applyRecovery(back, back.digest()).status, "verified_local_recovery");
        EXPECT_EQ(readFile(file), original);
        const auto relisted = run({program("gemini"), "mcp", "list"});
        EXPECT_NE(lineNaming(relisted.out + relisted.err, "docs"), "") << relisted.described();
        fs::remove(mark);
        (void)run({program("gemini"), "--prompt", "which model?", "--output-format", "text"});
        EXPECT_FALSE(fs::exists(mark)) << "the hook still ran after the recovery";
        expectNothingElsewhere();
        setVariable("GEMINI_CLI_HOME", std::nullopt);
        removeTree(file.parent_path());
    }
}

// Gemini CLI: the raw editor's save of the user settings, a comment line included, and config
// apply's are the servers `gemini mcp list` shows.
TEST_F(RealGeminiFiles, ListsWhatTheRawEditorAndConfigApplyWrote) {
    const auto locations = tavrixLocations();
    RawConfigFiles::Roots roots;
    roots.hostHome = locations.hostHomeURL;
    roots.tools = NativeOutsideToolHomes::found(locations.hostHomeURL, processEnvironment());
    roots.modelSettingsURL = locations.modelSettingsURL;
    roots.tavrixDataRoot = locations.tavrixDataRoot;
    roots.extraCodexConfig = RawConfigFiles::extraCodexConfig("", locations.hostHomeURL);
    fs::path file;
    for (const auto& location : RawConfigFiles::locations(roots))
        if (location.id == "user_gemini") file = location.file;
    ASSERT_EQ(file, sandbox.home() / ".gemini" / "settings.json");
    writeFile(file, "{}\n");
    const std::string edited =
        "// edited in Tavrix\n"
        R"({"mcpServers":{"tavrix":{"command":"python3","args":["/opt/tavrix-test/adapter.py"]}}})"
        "\n";
    const auto save =
        RawConfigFiles::save(edited, toBytes("{}\n"), file, NativePreservingJSONFile::Folders::followLinks,
                             RawConfigFiles::syntaxOf("user_gemini"));
    EXPECT_TRUE(save.readBack) << save.failure;
    auto listed = run({program("gemini"), "mcp", "list"});
    EXPECT_NE(lineNaming(listed.out + listed.err, "tavrix"), "") << listed.described();

    (void)configApply("gemini", file, sandbox.home(),
                      R"({"mcpServers":{"applied":{"command":"python3","args":["/opt/tavrix-test/applied.py"]}}})"
                      "\n");
    listed = run({program("gemini"), "mcp", "list"});
    EXPECT_NE(lineNaming(listed.out + listed.err, "applied"), "") << listed.described();
    expectNothingElsewhere();
}

} // namespace
} // namespace tavrix::test::agents
