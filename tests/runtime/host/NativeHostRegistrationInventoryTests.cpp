// The host registration inventory and the detection records.
#include "runtime/host/NativeConnectionInfo.hpp"
#include "runtime/host/NativeHostRegistrationInventory.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using test::writeFile;

// Shared ground for the inventory tests. A test writes hook files below home(), or elsewhere in
// the sandbox, then inspects them and compares the status strings of the rows. Scripts named in
// the commands come from script(), so their paths are absolute and the files exist.
class InventoryTest : public test::SandboxTest {
  protected:
    fs::path home() const { return sandbox.home(); }
    // A product script at an absolute path outside the home folder.
    std::string script(const std::string& name) const {
        // The product/scripts folder matters: DirectRegistrationWords passes a policy path in
        // product/contracts, the folder next to it.
        const fs::path path = sandbox.work() / "product/scripts" / name;
        writeFile(path, "#!/bin/sh\n");
        return path.string();
    }
    // Builds the nesting a hook file has: event, then a list of groups, then each group's own
    // "hooks" list. For {"Stop", {"x"}} the result is
    // {"hooks":{"Stop":[{"hooks":[{"type":"command","command":"x"}]}]}}. All commands of one event
    // share a single group, so tests reach the first group with ["Stop"][0].
    static JSON hooksFile(const std::map<std::string, std::vector<std::string>>& events) {
        JSON hooks = JSON::object();
        for (const auto& [event, commands] : events) {
            JSON entries = JSON::array();
            for (const auto& command : commands) {
                entries.push_back({{"type", "command"}, {"command", command}});
            }
            hooks[event] = JSON::array({{{"hooks", entries}}});
        }
        return JSON{{"hooks", hooks}};
    }
    // The match check is off by default because script() writes a one-line stub, which would not
    // pass as a copy of a bundled script.
    JSON inspect(bool requireMatch = false) const {
        return NativeHostRegistrationInventory{requireMatch, std::nullopt, std::nullopt}.inspect(
            NativeOutsideToolHomes::inHome(home()));
    }
    // The host and the row must both be in the document: operator[] on a const JSON adds no
    // missing key and does not report one by throwing. A status that is not a string throws in
    // get.
    static std::string status(const JSON& document, const char* host, const char* row) {
        return document["hosts"][host][row]["status"].get<std::string>();
    }
};

// No files at all: every row not configured, and detachment observed.
TEST_F(InventoryTest, NoFilesAtAll) {
    // The bundled-script check is on here, yet with no commands to check the rows stay
    // "not_configured" rather than "configuration_unverified".
    const JSON document = inspect(true);
    EXPECT_EQ(document["schema"], "tavrix.host_registration_inventory.v1");
    EXPECT_EQ(document["status"], "observed");
    for (const char* host : {"codex", "claude", "gemini"}) {
        for (const char* row : {"morlenn_behavior", "tavrix_session"}) {
            SCOPED_TRACE(std::string(host) + " " + row);
            EXPECT_EQ(status(document, host, row), "not_configured");
            EXPECT_TRUE(document["hosts"][host][row]["registered_events"].empty());
            EXPECT_EQ(document["hosts"][host][row]["host_loaded"], "unknown");
        }
    }
    EXPECT_EQ(document["tavrix_mcp"]["status"], "not_configured");
    EXPECT_EQ(document["tavrix_config_detached_observed"], true);
    EXPECT_EQ(document["native_loaded"], "unknown");
    EXPECT_EQ(document["configuration_written"], false);
    EXPECT_EQ(document["hook_executed"], false);
    EXPECT_EQ(document["script_content_check_required"], true);
}

// Behavior rows: partial until every known event is registered; a wrong host makes it unverified.
TEST_F(InventoryTest, BehaviorRegistrations) {
    const std::string command = "python3 -B " + script("behavior_host_hook.py") + " --host codex";
    // Two of the three events that the later write registers, so the row is "partial". Stop is the
    // one left out.
    writeFile(home() / ".codex/hooks.json",
              hooksFile({{"UserPromptSubmit", {command}}, {"PreToolUse", {command}}}).dump());
    JSON document = inspect();
    EXPECT_EQ(status(document, "codex", "morlenn_behavior"), "partial");
    // The expected order is alphabetical, not the order in the initializer above; the std::map in
    // hooksFile sorts the events as well.
    EXPECT_EQ(document["hosts"]["codex"]["morlenn_behavior"]["registered_events"],
              JSON::array({"PreToolUse", "UserPromptSubmit"}));
    EXPECT_EQ(status(document, "codex", "tavrix_session"), "not_configured");

    // Replaces the whole file. With Stop added, all three events carry the command and the row
    // turns "configured".
    writeFile(home() / ".codex/hooks.json",
              hooksFile({{"UserPromptSubmit", {command}}, {"PreToolUse", {command}}, {"Stop", {command}}}).dump());
    EXPECT_EQ(status(inspect(), "codex", "morlenn_behavior"), "configured");

    // The script name is a known one but the host argument names another program. The row must
    // then differ from "not_configured", since something was found, and still list no registered
    // event.
    const std::string claudeHost = "python3 -B " + script("behavior_host_hook.py") + " --host claude";
    writeFile(home() / ".codex/hooks.json", hooksFile({{"Stop", {claudeHost}}}).dump());
    document = inspect();
    EXPECT_EQ(status(document, "codex", "morlenn_behavior"), "configuration_unverified");
    EXPECT_TRUE(document["hosts"]["codex"]["morlenn_behavior"]["registered_events"].empty());
}

// Session shell scripts count only in their own host's file; Gemini's session event is BeforeAgent.
TEST_F(InventoryTest, SessionRegistrations) {
    const std::string claudeScript = "sh " + script("claude_code_session_init_hook.sh");
    writeFile(home() / ".claude/settings.json", hooksFile({{"UserPromptSubmit", {claudeScript}}}).dump());
    // The same Claude command goes into Codex's file too, so the two rows differ only by the file
    // it was found in.
    writeFile(home() / ".codex/hooks.json", hooksFile({{"UserPromptSubmit", {claudeScript}}}).dump());
    const std::string gemini = "python3 " + script("tavrix_prompt_hook.py") + " --host gemini --format hook";
    // AfterAgent is not the event the Gemini row needs, so a well-formed command there gives
    // "partial". FilesFollowTheHomeVariables uses BeforeAgent and gets "configured".
    writeFile(home() / ".gemini/settings.json", hooksFile({{"AfterAgent", {gemini}}}).dump());
    const JSON document = inspect();
    EXPECT_EQ(status(document, "claude", "tavrix_session"), "configured");
    EXPECT_EQ(status(document, "codex", "tavrix_session"), "configuration_unverified");
    EXPECT_EQ(status(document, "gemini", "tavrix_session"), "partial");
    // No config.toml exists in this test, so the session rows alone are enough to turn the
    // detached flag off.
    EXPECT_EQ(document["tavrix_config_detached_observed"], false);
}

// Commands with shell operators, relative scripts or extra arguments are never registrations.
TEST_F(InventoryTest, DirectRegistrationWords) {
    const NativeHostRegistrationInventory inventory{false, std::nullopt, std::nullopt};
    const std::string behavior = script("behavior_host_hook.py");
    // Both a Python and a shell script name are allowed, so the refused rows below, apart from
    // "other name", are turned down for the form of the command and not for an unlisted script.
    const std::vector<std::string> names = {"behavior_host_hook.py", "codex_session_init_hook.sh"};
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"ampersand", "python3 " + behavior + " --host codex &"},
        {"dollar", "python3 " + behavior + " --host $HOST"},
        {"relative", "python3 scripts/behavior_host_hook.py --host codex"},
        {"dot-dot", "python3 /a/../behavior_host_hook.py --host codex"},
        {"extra argument", "python3 " + behavior + " --host codex --verbose"},
        {"open quote", "python3 '" + behavior + " --host codex"},
        {"other name", "python3 /x/other.py --host codex"},
        {"shell script with arguments", "sh " + script("codex_session_init_hook.sh") + " --host codex"},
    };
    for (const auto& [label, command] : refused) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(inventory.directRegistration(command, names, "codex"));
    }
    // Quotes group words; the activation policy beside the script's folder is accepted.
    const std::string policy = (sandbox.work() / "product/contracts/control-plane-activation-v2.json").string();
    // The quotes are removed before the words are judged, and the result is the script's bare file
    // name, not its path.
    EXPECT_EQ(inventory.directRegistration("\"python3\" '" + behavior +
                                               "' --host codex --format hook "
                                               "--activation-policy " +
                                               policy,
                                           names, "codex"),
              "behavior_host_hook.py");
    // A script run directly, without an interpreter in front, counts as well.
    EXPECT_EQ(inventory.directRegistration(behavior + " --host codex", names, "codex"), "behavior_host_hook.py");
    // An empty pair of quotes is still a word, so three words come back, not two. A line of blanks
    // gives no result at all instead of an empty list.
    EXPECT_EQ(NativeHostRegistrationInventoryWords::split("a '' b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_FALSE(NativeHostRegistrationInventoryWords::split("   "));
}

// With the bundled-script check on, a script without a matching bundled copy is not a registration.
TEST_F(InventoryTest, BundledScriptMatchIsRequired) {
    const std::string command = "python3 " + script("behavior_host_hook.py") + " --host codex";
    writeFile(home() / ".codex/hooks.json", hooksFile({{"Stop", {command}}}).dump());
    // The script is the stub from script(), so the same file reads as unverified with the check on
    // and as "partial" with it off, Stop being one event of several.
    EXPECT_EQ(status(inspect(true), "codex", "morlenn_behavior"), "configuration_unverified");
    EXPECT_EQ(status(inspect(false), "codex", "morlenn_behavior"), "partial");
}

// Malformed structures, switches, oversized and linked files.
TEST_F(InventoryTest, MalformedAndUnreadableFiles) {
    // Valid JSON without a "hooks" key is unverified for both rows. An empty "hooks" object, as in
    // FilesFollowTheHomeVariables, is "not_configured" instead.
    writeFile(home() / ".claude/settings.json", R"({"theme":"dark"})");
    EXPECT_EQ(status(inspect(), "claude", "morlenn_behavior"), "configuration_unverified");
    EXPECT_EQ(status(inspect(), "claude", "tavrix_session"), "configuration_unverified");

    const std::string behavior = "python3 " + script("behavior_host_hook.py") + " --host claude";
    JSON disabled = hooksFile({{"Stop", {behavior}}});
    // The command is a number, which would be malformed in an active entry. Being disabled, the
    // entry is passed over, and the valid Stop entry beside it still makes the row "partial".
    disabled["hooks"]["Stop"][0]["hooks"].push_back({{"disabled", true}, {"command", 7}});
    writeFile(home() / ".claude/settings.json", disabled.dump());
    EXPECT_EQ(status(inspect(), "claude", "morlenn_behavior"), "partial");

    JSON missingCommand = hooksFile({{"Stop", {behavior}}});
    // An active entry without a command spoils the row, although the valid entry in the same group
    // is unchanged.
    missingCommand["hooks"]["Stop"][0]["hooks"].push_back({{"type", "command"}});
    writeFile(home() / ".claude/settings.json", missingCommand.dump());
    EXPECT_EQ(status(inspect(), "claude", "morlenn_behavior"), "configuration_unverified");

    JSON groupOff = hooksFile({{"Stop", {behavior}}});
    // Switching off the group takes its entries with it, so the valid command inside no longer
    // counts.
    groupOff["hooks"]["Stop"][0]["enabled"] = false;
    writeFile(home() / ".claude/settings.json", groupOff.dump());
    EXPECT_EQ(status(inspect(), "claude", "morlenn_behavior"), "not_configured");

    // 65537 bytes is one more than 64 KiB (65536).
    writeFile(home() / ".claude/settings.json", std::string(65537, ' '));
    EXPECT_EQ(status(inspect(), "claude", "tavrix_session"), "configuration_unverified");

    // The path must be free first, because create_symlink throws when something is already there.
    // The link's target holds a valid Stop registration, so following the link would give
    // "partial" and fail the test.
    fs::remove(home() / ".claude/settings.json");
    writeFile(sandbox.work() / "real-settings.json", hooksFile({{"Stop", {behavior}}}).dump());
    fs::create_symlink(sandbox.work() / "real-settings.json", home() / ".claude/settings.json");
    EXPECT_EQ(status(inspect(), "claude", "morlenn_behavior"), "configuration_unverified");
}

// The MCP table: configured, disabled, or configured when a "[" ends the section early.
TEST_F(InventoryTest, MCPTable) {
    // Each row is a label, the text of config.toml and the expected status. In "array first" the
    // bracket in args ends the section, so the enabled = false after it is not seen; in "disabled
    // later section" that setting belongs to [other].
    const std::vector<std::tuple<const char*, std::string, const char*>> rows = {
        {"absent", "model = \"x\"\n", "not_configured"},
        {"configured", "[mcp_servers.tavrix]\ncommand = \"t\"\n", "configured"},
        {"disabled", "[mcp_servers.tavrix]\nenabled   =  false\n", "disabled"},
        {"disabled later section", "[mcp_servers.tavrix]\ncommand = \"t\"\n[other]\nenabled = false\n", "configured"},
        {"array first", "[mcp_servers.tavrix]\nargs = [\"a\"]\nenabled = false\n", "configured"},
        {"not utf-8", "[mcp_servers.tavrix]\n\xff\n", "configuration_unverified"},
    };
    for (const auto& [label, text, expected] : rows) {
        SCOPED_TRACE(label);
        writeFile(home() / ".codex/config.toml", text);
        EXPECT_EQ(inspect()["tavrix_mcp"]["status"], expected);
    }
    writeFile(home() / ".codex/config.toml", "[mcp_servers.tavrix]\nenabled = false\n");
    // A table that is present but disabled still counts as detached, as long as the session rows
    // are "not_configured".
    EXPECT_EQ(inspect()["tavrix_config_detached_observed"], true);
}

// The files read are where the programs keep them: each home variable set to a folder elsewhere
// moves its program's hook file (and Codex's config.toml) there, Gemini CLI's read with its comments;
// an empty one is unset; a blank or relative one leaves that program's rows unverified, unread, even
// with files below the home.
TEST_F(InventoryTest, FilesFollowTheHomeVariables) {
    const fs::path elsewhere = sandbox.work() / "elsewhere";
    const std::string claude = "sh " + script("claude_code_session_init_hook.sh");
    const std::string codex = "sh " + script("codex_session_init_hook.sh");
    const std::string gemini = "python3 " + script("tavrix_prompt_hook.py") + " --host gemini --format hook";
    // Below the home nothing is registered; elsewhere every session hook is, and the MCP table.
    for (const char* file : {".codex/hooks.json", ".claude/settings.json", ".gemini/settings.json"})
        writeFile(home() / file, R"({"hooks":{}})");
    writeFile(elsewhere / "codex/hooks.json", hooksFile({{"UserPromptSubmit", {codex}}}).dump());
    writeFile(elsewhere / "codex/config.toml", "[mcp_servers.tavrix]\ncommand = \"t\"\n");
    writeFile(elsewhere / "claude/settings.json", hooksFile({{"UserPromptSubmit", {claude}}}).dump());
    // GEMINI_CLI_HOME names the folder that holds .gemini, while the Codex and Claude variables
    // name the folder that holds the files themselves. Hence the extra level here.
    writeFile(elsewhere / "gemini/.gemini/settings.json",
              "// my Gemini settings\n" + hooksFile({{"BeforeAgent", {gemini}}}).dump(2) + " /* end */\n");
    const auto each = [](const std::string& value) {
        return Environment{{"CODEX_HOME", value}, {"CLAUDE_CONFIG_DIR", value}, {"GEMINI_CLI_HOME", value}};
    };
    // One expected session status serves all three hosts, because each row sets or leaves all
    // three variables alike.
    struct Row {
        const char* label;
        Environment environment;
        const char* session;
        const char* mcp;
    };
    // The files below the home would give "not_configured", so "configuration_unverified" in the
    // blank and relative rows shows that the reader did not fall back to them.
    const Row rows[] = {
        {"none set", {}, "not_configured", "not_configured"},
        {"set to folders elsewhere",
         Environment{{"CODEX_HOME", (elsewhere / "codex").string()},
                     {"CLAUDE_CONFIG_DIR", (elsewhere / "claude").string()},
                     {"GEMINI_CLI_HOME", (elsewhere / "gemini").string()}},
         "configured", "configured"},
        {"empty", each(""), "not_configured", "not_configured"},
        {"blank", each("  "), "configuration_unverified", "configuration_unverified"},
        {"relative", each("rel/dir"), "configuration_unverified", "configuration_unverified"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const JSON document = NativeHostRegistrationInventory{false, std::nullopt, std::nullopt}.inspect(
            NativeOutsideToolHomes::found(home(), row.environment));
        for (const char* host : {"codex", "claude", "gemini"}) {
            SCOPED_TRACE(host);
            EXPECT_EQ(status(document, host, "tavrix_session"), row.session);
        }
        EXPECT_EQ(document["tavrix_mcp"]["status"], row.mcp);
        // Detachment is claimed only where the session rows are known to be empty. The blank and
        // relative rows expect false: files that were not read prove nothing.
        EXPECT_EQ(document["tavrix_config_detached_observed"], std::string(row.session) == "not_configured");
    }
    // One variable moves only its own program's file.
    const JSON claudeOnly = NativeHostRegistrationInventory{false, std::nullopt, std::nullopt}.inspect(
        NativeOutsideToolHomes::found(home(), {{"CLAUDE_CONFIG_DIR", (elsewhere / "claude").string()}}));
    EXPECT_EQ(status(claudeOnly, "claude", "tavrix_session"), "configured");
    // Codex and Gemini registrations do exist under elsewhere, so these two checks would fail if
    // Claude's variable moved their files too.
    EXPECT_EQ(status(claudeOnly, "codex", "tavrix_session"), "not_configured");
    EXPECT_EQ(status(claudeOnly, "gemini", "tavrix_session"), "not_configured");
}

// The detection records encode and decode with exactly their keys.
TEST(ConnectionInfo, RoundTripsWithExactKeys) {
    const NativeConnectionInfo info{.provider = "codex",
                                    .state = "config_detected",
                                    .secret_inspection = false,
                                    .auth_status = "unverified",
                                    .runtime_verified = false,
                                    .source_evidence = {{"host_config", true, ".codex/config.toml"}},
                                    .message = "m"};
    const JSON encoded = info;
    // One key for each of the seven fields set above; a field added to the record or left out of
    // the encoding changes the count.
    EXPECT_EQ(encoded.size(), 7u);
    EXPECT_EQ(encoded["source_evidence"][0],
              (JSON{{"kind", "host_config"}, {"present", true}, {"path_hint", ".codex/config.toml"}}));
    EXPECT_EQ(encoded.get<NativeConnectionInfo>(), info);
    JSON broken = encoded;
    broken.erase("auth_status");
    // JSON::exception is the base of the library's errors, so the test accepts a missing-key error
    // here and a wrong-type error below.
    EXPECT_THROW((void)broken.get<NativeConnectionInfo>(), JSON::exception);
    // Starts again from the full encoding. Otherwise the erased auth_status would still cause a
    // throw and hide whether the string "yes" is refused as a boolean.
    broken = encoded;
    broken["source_evidence"][0]["present"] = "yes";
    EXPECT_THROW((void)broken.get<NativeConnectionInfo>(), JSON::exception);
}

} // namespace
} // namespace tavrix
