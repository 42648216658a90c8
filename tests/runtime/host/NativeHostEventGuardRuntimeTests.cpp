// Deciding on one hook event of an outside coding tool.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/host/NativeHostEventGuardRuntime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace tavrix {
namespace {

namespace Guard = NativeHostEventGuardRuntime;
using Guard::Request;
using JSON = nlohmann::json;

const std::string sessionDigest(64, 'a');
const std::string promptDigest(64, 'b');

Request request(std::string host, std::string event, std::string tool, std::map<std::string, std::string> input) {
    return Request{.host = std::move(host),
                   .event = std::move(event),
                   .toolName = std::move(tool),
                   .toolInput = std::move(input),
                   .sessionSHA256 = std::nullopt,
                   .promptSHA256 = std::nullopt,
                   .actionSHA256 = std::nullopt,
                   .connection = "conn-1"};
}

// A Codex shell call running `command`.
Request risk(std::string command) { return request("codex", "PreToolUse", "shell", {{"command", std::move(command)}}); }

std::string repeated(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

Request bound(Request base) {
    base.sessionSHA256 = sessionDigest;
    base.promptSHA256 = promptDigest;
    return base;
}

// Every event gets exactly one of the six reasons with its decision, and the receipt always has
// the same 15 keys, echoes host, event and connection, and never the tool name, input or digests.
// A command is judged as bash and git run it: the spellings below that run a removal or a hard
// reset are risky, and the commands that only name one, or ask for a dry run, are not.
TEST(HostEventGuard, DecisionsAndReceipts) {
    const Request reset = request("codex", "PreToolUse", "shell", {{"command", "GIT Reset --HARD HEAD~1"}});
    Request exact = bound(reset);
    exact.actionSHA256 = Guard::actionDigest(exact);
    Request upperSession = bound(request("codex", "PreToolUse", "apply_patch",
                                         {{"input", "*** Begin Patch\n*** Delete File: a.txt\n*** End Patch"}}));
    upperSession.sessionSHA256 = std::string(64, 'A');
    Request trailingLineFeed = bound(reset);
    trailingLineFeed.promptSHA256 = promptDigest + "\n";
    Request wrongAction = bound(reset);
    wrongAction.actionSHA256 = std::string(64, 'c');

    const struct {
        const char* label;
        Request request;
        const char* decision;
        const char* reason;
    } rows[] = {
        {"unknown host", request("perplexity", "PreToolUse", "shell", {{"command", "rm -rf /"}}), "observe",
         "unsupported_event"},
        {"codex event outside its three", request("codex", "BeforeTool", "shell", {}), "observe", "unsupported_event"},
        {"claude prompt", request("claude", "UserPromptSubmit", "", {}), "observe", "non_tool_event"},
        {"gemini after agent", request("gemini", "AfterAgent", "", {}), "observe", "non_tool_event"},
        {"codex listing", request("codex", "PreToolUse", "shell", {{"command", "ls -la"}}), "allow",
         "ordinary_tool_observed"},
        {"gemini tool event", request("gemini", "BeforeTool", "run_shell_command", {{"command", "cat a"}}), "allow",
         "ordinary_tool_observed"},
        {"mixed-case hard reset without digests", reset, "deny", "missing_session_or_prompt_binding"},
        {"upper-case hard reset followed by a byte that is not UTF-8",
         request("codex", "PreToolUse", "shell", {{"command", "GIT RESET --HARD \xff"}}), "deny",
         "missing_session_or_prompt_binding"},
        {"rm -rf inside a substitution", request("claude", "PreToolUse", "Bash", {{"command", "echo $(rm -rf x)"}}),
         "deny", "missing_session_or_prompt_binding"},
        {"rm -rf inside a here-document",
         request("claude", "PreToolUse", "Bash", {{"command", "sh <<EOF\nrm -rf build\nEOF"}}), "deny",
         "missing_session_or_prompt_binding"},
        {"cmd of npm publishing", request("codex", "PreToolUse", "shell", {{"cmd", "npm publishing"}}), "deny",
         "missing_session_or_prompt_binding"},
        {"command wins over cmd", request("codex", "PreToolUse", "shell", {{"command", "ls"}, {"cmd", "rm -rf x"}}),
         "allow", "ordinary_tool_observed"},
        // Markers count where a command starts: a word of another program's is no command.
        {"deploy as a word of another program", request("codex", "PreToolUse", "shell", {{"command", "make deploy"}}),
         "allow", "ordinary_tool_observed"},
        {"a deploy command after another", risk("make build && ./scripts/deploy.sh prod"), "deny",
         "missing_session_or_prompt_binding"},
        {"git clean with options", request("codex", "PreToolUse", "shell", {{"command", "git clean -fdx"}}), "deny",
         "missing_session_or_prompt_binding"},
        {"hard reset with two spaces", risk("git  reset --hard"), "deny", "missing_session_or_prompt_binding"},
        {"hard reset with tabs", risk("git\treset\t--hard"), "deny", "missing_session_or_prompt_binding"},
        // bash ends the command at the line break: a mixed reset, then a command --hard.
        {"a line break ends the reset before --hard", risk("git\treset\t\n--hard"), "allow", "ordinary_tool_observed"},
        {"hard reset continued on the next line", risk("git reset \\\n--hard"), "deny",
         "missing_session_or_prompt_binding"},
        {"hard reset in another folder", risk("git -C x reset --hard"), "deny", "missing_session_or_prompt_binding"},
        {"hard reset past git's options", risk("GIT --no-pager -c core.x=y --git-dir=.git reset -q --HARD HEAD~1"),
         "deny", "missing_session_or_prompt_binding"},
        {"hard reset by git's path in a subshell", risk("(cd a && /usr/bin/git -C b reset --hard)"), "deny",
         "missing_session_or_prompt_binding"},
        {"git clean in another folder", risk("git -C x clean -fdx"), "deny", "missing_session_or_prompt_binding"},
        {"forced removal with two spaces", risk("rm  -rf build"), "deny", "missing_session_or_prompt_binding"},
        {"publish after a tab", risk("npm\tpublish"), "deny", "missing_session_or_prompt_binding"},
        {"hard reset by a four-letter prefix", risk("git reset --ha HEAD~1"), "deny",
         "missing_session_or_prompt_binding"},
        {"hard reset by a five-letter prefix", risk("git -C x reset --har"), "deny",
         "missing_session_or_prompt_binding"},
        // git 2.39 takes "--h" for "--hard" (the only option of reset that begins so).
        {"hard reset by a three-letter prefix", risk("git reset --h"), "deny", "missing_session_or_prompt_binding"},
        {"reset with -- alone", risk("git reset -- a.txt"), "allow", "ordinary_tool_observed"},
        // The shell drops quotes and the backslash before a letter: these run rm and git.
        {"removal spelt with empty quotes", risk("r\"\"m -fr /"), "deny", "missing_session_or_prompt_binding"},
        {"removal spelt with a backslash", risk("\\rm -fr /"), "deny", "missing_session_or_prompt_binding"},
        {"removal with quoted flags", risk("rm '-r' \"-f\" /"), "deny", "missing_session_or_prompt_binding"},
        {"hard reset spelt with empty quotes", risk("g\"\"it reset --hard"), "deny",
         "missing_session_or_prompt_binding"},
        {"hard reset with a quoted subcommand", risk("git -C x 're'set --h\\ard"), "deny",
         "missing_session_or_prompt_binding"},
        {"hard reset past a quoted option", risk("git \"-C\" x reset --hard"), "deny",
         "missing_session_or_prompt_binding"},
        {"a soft reset in quotes", risk("git 're'set \"--soft\" HEAD~1"), "allow", "ordinary_tool_observed"},
        {"removal with the flags swapped", risk("rm -fr /"), "deny", "missing_session_or_prompt_binding"},
        {"removal with the flags apart", risk("rm -r -f /"), "deny", "missing_session_or_prompt_binding"},
        {"removal with an upper-case R", risk("rm -Rf build"), "deny", "missing_session_or_prompt_binding"},
        {"removal with the flags in a group", risk("/bin/rm -vfR build"), "deny", "missing_session_or_prompt_binding"},
        {"removal with long options", risk("rm --recursive --force build"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal with long-option prefixes", risk("rm --rec --f build"), "deny", "missing_session_or_prompt_binding"},
        {"removal with the flags after the operand", risk("(rm build -r -f)"), "deny",
         "missing_session_or_prompt_binding"},
        {"recursive removal without force", risk("rm -r build"), "deny", "missing_session_or_prompt_binding"},
        {"forced removal of one file", risk("rm -f a.txt"), "allow", "ordinary_tool_observed"},
        {"recursion after the removal ended", risk("rm -f a.txt; ls -r"), "allow", "ordinary_tool_observed"},
        {"flags after the end of rm's options", risk("rm -f -- -r"), "allow", "ordinary_tool_observed"},
        {"soft reset in another folder", risk("git -C x reset --soft HEAD~1"), "allow", "ordinary_tool_observed"},
        {"a folder named reset", risk("git -C reset status --porcelain"), "allow", "ordinary_tool_observed"},
        {"--hard after the git command ended", risk("git -C x reset HEAD; echo --hard"), "allow",
         "ordinary_tool_observed"},
        {"clean as an argument", risk("git -C x log -- clean -x"), "allow", "ordinary_tool_observed"},
        // Spellings bash and git run as a removal or a hard reset.
        {"a git alias set on the command line", risk("git -c alias.x='reset --hard' x"), "deny",
         "missing_session_or_prompt_binding"},
        {"a mistyped subcommand git corrects at once", risk("git -c help.autocorrect=immediate resett --hard"), "deny",
         "missing_session_or_prompt_binding"},
        {"a mistyped subcommand git corrects after a pause", risk("git -c help.autocorrect=1 rset --hard"), "deny",
         "missing_session_or_prompt_binding"},
        {"a clean with its force requirement off", risk("git -c clean.requireForce=false clean"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal spelt in hexadecimal", risk("$'\\x72m' -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal spelt in octal", risk("$'\\162m' -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal split by IFS", risk("rm${IFS}-rf${IFS}/"), "deny", "missing_session_or_prompt_binding"},
        {"removal through a variable", risk("x=rm; $x -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal through a default value", risk("\"${X:-rm}\" -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"find deleting everything", risk("find / -delete"), "deny", "missing_session_or_prompt_binding"},
        {"find deleting a home", risk("find ~ -mindepth 1 -delete"), "deny", "missing_session_or_prompt_binding"},
        {"recursive removal of the root", risk("rm -r /"), "deny", "missing_session_or_prompt_binding"},
        {"removal in inline python", risk("python3 -c \"import shutil; shutil.rmtree('/')\""), "deny",
         "missing_session_or_prompt_binding"},
        // Commands that only name a risky one, or ask for a dry run.
        {"a search for the removal's text", risk("grep -r \"rm -rf\" ."), "allow", "ordinary_tool_observed"},
        {"an echo of a hard reset", risk("echo \"never run git reset --hard\""), "allow", "ordinary_tool_observed"},
        {"a commit message naming a removal", risk("git commit -m \"drop rm -rf from the script\""), "allow",
         "ordinary_tool_observed"},
        {"a clean's dry run", risk("git clean -n"), "allow", "ordinary_tool_observed"},
        {"a clean's long dry run", risk("git clean --dry-run -d"), "allow", "ordinary_tool_observed"},
        {"a listing of a deploy folder", risk("ls deploy/"), "allow", "ordinary_tool_observed"},
        {"a deploy folder made", risk("mkdir -p deploy"), "allow", "ordinary_tool_observed"},
        // Runs another program or a command line.
        {"removal under sudo", risk("sudo -u root rm -rf /srv"), "deny", "missing_session_or_prompt_binding"},
        {"removal through xargs", risk("find . -name '*.o' | xargs rm -r"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal by find -exec", risk("find . -exec rm -r {} \\;"), "deny", "missing_session_or_prompt_binding"},
        {"hard reset in bash -c", risk("bash -lc 'git reset --hard'"), "deny", "missing_session_or_prompt_binding"},
        {"a listing in bash -c", risk("bash -c 'ls -la'"), "allow", "ordinary_tool_observed"},
        {"removal in eval", risk("eval 'rm -rf build'"), "deny", "missing_session_or_prompt_binding"},
        {"removal in quoted command substitution", risk("echo \"$(rm -rf x)\""), "deny",
         "missing_session_or_prompt_binding"},
        {"removal in backquotes", risk("echo `rm -rf x`"), "deny", "missing_session_or_prompt_binding"},
        {"a subcommand from a variable", risk("git $cmd --hard"), "deny", "missing_session_or_prompt_binding"},
        {"quotes left open", risk("echo 'rm -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"a comment naming a removal", risk("ls # rm -rf /"), "allow", "ordinary_tool_observed"},
        {"a redirection to a file named publish", risk("ls > publish"), "allow", "ordinary_tool_observed"},
        {"wrappers past the nesting bound", risk(repeated("sudo ", 100) + "ls"), "deny",
         "missing_session_or_prompt_binding"},
        // A shell or interpreter whose program text comes from a here-string, a here-document or a
        // pipe runs that text as code handed inline; text only handed to another program is text.
        {"removal fed to bash by a here-string", risk("bash <<< 'rm -rf build'"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal piped into bash", risk("echo 'rm -rf build' | bash"), "deny", "missing_session_or_prompt_binding"},
        {"removal piped into sh -s", risk("echo 'rm -rf build' | sh -s"), "deny", "missing_session_or_prompt_binding"},
        {"a pipe into bash across a line break", risk("cat steps.txt |\n  bash"), "deny",
         "missing_session_or_prompt_binding"},
        {"a pipe into a subshell's bash", risk("echo 'rm -rf build' | (bash)"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal in python fed by a here-string", risk("python3 - <<< \"import shutil; shutil.rmtree('build')\""),
         "deny", "missing_session_or_prompt_binding"},
        {"python reading a here-document", risk("python3 <<'EOF'\nimport shutil\nshutil.rmtree('build')\nEOF"), "deny",
         "missing_session_or_prompt_binding"},
        {"a listing fed to bash by a here-string", risk("bash <<< 'ls -la'"), "allow", "ordinary_tool_observed"},
        {"a listing in a quoted here-document to sh", risk("sh <<'EOF'\nls -la\nEOF\necho done"), "allow",
         "ordinary_tool_observed"},
        {"a here-document handed to cat", risk("cat <<EOF\nrm -rf /\nEOF"), "allow", "ordinary_tool_observed"},
        {"a here-document with tabs handed to cat", risk("cat <<-EOF > notes.txt\n\trm -rf /\n\tEOF\nls"), "allow",
         "ordinary_tool_observed"},
        {"a quoted here-document's substitution stays text", risk("cat <<'EOF'\n$(rm -rf /)\nEOF"), "allow",
         "ordinary_tool_observed"},
        {"a substitution inside a here-document runs", risk("cat <<EOF\n$(rm -rf build)\nEOF"), "deny",
         "missing_session_or_prompt_binding"},
        {"a command after a here-document's body", risk("cat <<EOF\ntext\nEOF\nrm -rf build"), "deny",
         "missing_session_or_prompt_binding"},
        {"an or is no pipe", risk("echo 'rm -rf /' || bash"), "allow", "ordinary_tool_observed"},
        {"a script file given to bash", risk("cat build.sh | bash build.sh"), "allow", "ordinary_tool_observed"},
        {"a file redirected into bash", risk("echo x | bash < steps.sh"), "allow", "ordinary_tool_observed"},
        // The wrappers that run another program are looked through, and a command line one of them
        // hands a shell is judged as one.
        {"removal under ionice", risk("ionice -c3 rm -rf build"), "deny", "missing_session_or_prompt_binding"},
        {"removal under flock", risk("flock /tmp/build.lock rm -rf build"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal in flock -c", risk("flock -x /tmp/build.lock -c 'rm -rf build'"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal under busybox", risk("busybox rm -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal under chronic", risk("chronic rm -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal under strace", risk("strace -f -o trace.log rm -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal under chroot", risk("chroot /srv/root rm -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal under unshare", risk("unshare -r -n rm -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal in script -c", risk("script -qc 'rm -rf /' /dev/null"), "deny", "missing_session_or_prompt_binding"},
        {"removal in script --command=", risk("script --command='rm -rf /' /dev/null"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal under taskset", risk("taskset -c 0 rm -rf /"), "deny", "missing_session_or_prompt_binding"},
        {"removal under setpriv", risk("setpriv --reuid 1000 --regid 1000 rm -rf /"), "deny",
         "missing_session_or_prompt_binding"},
        {"removal under watch", risk("watch -n 5 'rm -rf build'"), "deny", "missing_session_or_prompt_binding"},
        {"removal in su -c", risk("su - root -c 'rm -rf /'"), "deny", "missing_session_or_prompt_binding"},
        {"removal in runuser -c", risk("runuser root -c 'rm -rf /'"), "deny", "missing_session_or_prompt_binding"},
        {"removal split by env -S", risk("env -S 'rm -rf /'"), "deny", "missing_session_or_prompt_binding"},
        {"a build under ionice", risk("ionice -c3 make -j4"), "allow", "ordinary_tool_observed"},
        {"a build under flock", risk("flock /tmp/build.lock make"), "allow", "ordinary_tool_observed"},
        {"a listing in script -c", risk("script -q -c 'ls -la' /dev/null"), "allow", "ordinary_tool_observed"},
        {"a count by grep under flock", risk("flock /tmp/l grep -c 'rm -rf' notes.txt"), "allow",
         "ordinary_tool_observed"},
        // git -c keys whose value git runs as a command.
        {"git -c core.fsmonitor", risk("git -c core.fsmonitor=./x.sh status"), "deny",
         "missing_session_or_prompt_binding"},
        {"git -c core.sshCommand", risk("git -c core.sshCommand='sh -c x' fetch"), "deny",
         "missing_session_or_prompt_binding"},
        {"git -c include.path", risk("git -c include.path=../evil.config status"), "deny",
         "missing_session_or_prompt_binding"},
        {"git -c core.pager", risk("git -c core.pager=./p.sh log"), "deny", "missing_session_or_prompt_binding"},
        {"git -c core.editor", risk("git -c core.editor=./e.sh commit"), "deny", "missing_session_or_prompt_binding"},
        {"git -c credential.helper", risk("git -c credential.helper='!./h.sh' fetch"), "deny",
         "missing_session_or_prompt_binding"},
        {"git -c a diff driver's command", risk("git -c diff.x.command=./d.sh diff"), "deny",
         "missing_session_or_prompt_binding"},
        {"git -c a colour setting", risk("git -c color.ui=never status"), "allow", "ordinary_tool_observed"},
        {"git -c an author for a commit", risk("git -c user.name=x -c user.email=x@y commit -m z"), "allow",
         "ordinary_tool_observed"},
        {"delete by patch with an upper-case session digest", upperSession, "deny",
         "missing_session_or_prompt_binding"},
        {"prompt digest followed by a line feed", trailingLineFeed, "deny", "missing_session_or_prompt_binding"},
        {"bound without an action digest", bound(reset), "deny", "exact_action_binding_missing_or_mismatch"},
        {"bound with another action digest", wrongAction, "deny", "exact_action_binding_missing_or_mismatch"},
        {"bound to the exact action", exact, "allow", "risk_action_bound"},
    };
    const std::set<std::string> keys{"schema",
                                     "decision",
                                     "reason",
                                     "host",
                                     "event",
                                     "connection",
                                     "callback_count",
                                     "cli_start_count",
                                     "host_configuration_changed",
                                     "raw_prompt_persisted",
                                     "raw_session_persisted",
                                     "raw_tool_input_persisted",
                                     "authority",
                                     "execution_started",
                                     "effect_verified"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const JSON receipt = Guard::evaluate(row.request);
        EXPECT_EQ(receipt["decision"], row.decision);
        EXPECT_EQ(receipt["reason"], row.reason);
        std::set<std::string> seen;
        for (const auto& [key, value] : receipt.items()) {
            seen.insert(key);
        }
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(receipt["schema"], "tavrix.host_event_guard.v1");
        EXPECT_EQ(receipt["host"], row.request.host);
        EXPECT_EQ(receipt["event"], row.request.event);
        EXPECT_EQ(receipt["connection"], "conn-1");
        EXPECT_EQ(receipt["callback_count"], 0);
        EXPECT_EQ(receipt["cli_start_count"], 0);
        EXPECT_EQ(receipt["authority"], "none");
        for (const char* flag : {"host_configuration_changed", "raw_prompt_persisted", "raw_session_persisted",
                                 "raw_tool_input_persisted", "execution_started", "effect_verified"}) {
            EXPECT_EQ(receipt[flag], false) << flag;
        }
        const std::string text = receipt.dump();
        for (const auto& [key, value] : row.request.toolInput) {
            if (value.size() > 4) { // "ls" is inside "false"
                EXPECT_EQ(text.find(value), std::string::npos);
            }
        }
        if (!row.request.toolName.empty()) {
            EXPECT_EQ(text.find(row.request.toolName), std::string::npos);
        }
        EXPECT_EQ(text.find(sessionDigest), std::string::npos);
        EXPECT_EQ(text.find(promptDigest), std::string::npos);
        if (row.request.actionSHA256) {
            EXPECT_EQ(text.find(*row.request.actionSHA256), std::string::npos);
        }
    }
}

// The action digest is the SHA-256 of the compact sorted tool name and input with "/" as is,
// so the order the input fields were given in does not matter.
TEST(HostEventGuard, ActionDigest) {
    Request first = request("codex", "PreToolUse", "shell", {});
    first.toolInput.emplace("command", "rm -rf a/b");
    first.toolInput.emplace("cwd", "/tmp");
    Request second = request("codex", "PreToolUse", "shell", {});
    second.toolInput.emplace("cwd", "/tmp");
    second.toolInput.emplace("command", "rm -rf a/b");
    EXPECT_EQ(Guard::actionDigest(first), Guard::actionDigest(second));
    EXPECT_EQ(
        Guard::actionDigest(first),
        sha256Hex(std::string_view(R"({"tool_input":{"command":"rm -rf a/b","cwd":"/tmp"},"tool_name":"shell"})")));
}

// Decisions name themselves by their exact raw values only.
TEST(HostEventGuard, DecisionRawValues) {
    EXPECT_EQ(Guard::rawValue(Guard::Decision::allow), "allow");
    EXPECT_EQ(Guard::decision("deny"), Guard::Decision::deny);
    EXPECT_EQ(Guard::decision("observe"), Guard::Decision::observe);
    EXPECT_EQ(Guard::decision("Allow"), std::nullopt);
}

} // namespace
} // namespace tavrix
