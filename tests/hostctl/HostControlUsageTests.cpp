// The command line: bad usage is refused before anything runs, with the usage on standard error
// and nothing on standard output; help and version are printed on request.
#include "HostControlProcess.hpp"

namespace tavrix::test::hostctl {
namespace {

using UsageTest = HostControlTest;

// Every shape of bad usage exits 2, prints nothing on standard output and says why on standard error.
TEST_F(UsageTest, BadUsageExitsTwoWithEmptyOutput) {
    // Shaped like a digest, so that the rows using it are refused for giving --approve to a plan
    // and not for its value.
    const std::string digest(64, 'a');
    // The paths need not exist, because these refusals come from reading the arguments alone. Keep
    // each row to a single mistake, or a different reason may be reported first. In "flag as
    // value", --root follows --approve directly and is read as the next option, so --approve is
    // the one missing its value. In "stray argument", the extra word comes before any option and
    // counts as part of the command, which is why the reason is an unknown command.
    const struct Row {
        const char* label;
        std::vector<std::string> arguments;
        // A fragment looked for anywhere in standard error, so the wording around it may change
        // freely.
        const char* reason;
    } rows[] = {
        {"no command", {}, "no command given"},
        {"unknown command", {"frobnicate"}, "unknown command"},
        {"unknown subcommand", {"config", "rewrite"}, "unknown command"},
        {"incomplete command", {"config", "recover"}, "incomplete command"},
        {"unknown flag", {"broker-directories", "plan", "--root", "/tmp/Tavrix", "--force", "yes"}, "unknown option"},
        {"missing value", {"broker-directories", "plan", "--root"}, "missing value"},
        {"flag as value", {"broker-directories", "apply", "--approve", "--root", "/tmp/Tavrix"}, "missing value"},
        {"approve on plan", {"broker-directories", "plan", "--root", "/tmp/Tavrix", "--approve", digest}, "--approve"},
        {"approve on config plan",
         {"config", "plan", "--host", "codex", "--target", "/tmp/a.json", "--scope-root", "/tmp", "--content", "-",
          "--approve", digest},
         "--approve"},
        {"apply without approve", {"broker-directories", "apply", "--root", "/tmp/Tavrix"}, "missing --approve"},
        {"missing required flag",
         {"config", "read", "--host", "codex", "--target", "/tmp/a.json"},
         "missing --scope-root"},
        {"relative path", {"broker-directories", "plan", "--root", "Tavrix"}, "absolute path"},
        {"relative home", {"host", "inspect", "--home", "home"}, "absolute path"},
        {"flag given twice", {"broker-directories", "plan", "--root", "/a/Tavrix", "--root", "/b/Tavrix"}, "twice"},
        {"stray argument", {"host", "inspect", "extra", "--home", "/tmp"}, "unknown command"},
        {"target without scope root",
         {"config", "recover", "original", "plan", "--host", "codex", "--artifact", "/tmp/x", "--target", "/tmp/a"},
         "go together"},
        {"backup on original",
         {"config", "recover", "original", "plan", "--host", "codex", "--artifact", "/tmp/x", "--backup", "backup"},
         "unknown option"},
        {"selected without backup",
         {"config", "recover", "selected", "plan", "--host", "codex", "--artifact", "/tmp/x"},
         "missing --backup"},
        {"not UTF-8", {"host", "inspect", "--home", "/tmp/\xff"}, "UTF-8"},
        {"an option before the command", {"--bogus"}, "unknown option --bogus"},
        {"an option before the command, with a value",
         {"--root", "/tmp/Tavrix", "broker-directories"},
         "unknown option --root"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const HostControlRun result = run(row.arguments);
        EXPECT_EQ(result.exitStatus, 2);
        // A caller that parses standard output must find nothing there, not even the usage text.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(row.reason), std::string::npos) << result.err;
        // The usage has to accompany the reason in every row, including the one with no arguments
        // at all.
        EXPECT_NE(result.err.find("Usage: TavrixHostControl"), std::string::npos) << result.err;
    }
}

// An argument a usage error repeats is cut after 200 characters, however long it was.
TEST_F(UsageTest, RepeatedArgumentsAreCut) {
    // 122,880 characters, kept under the 131,072 bytes Linux normally allows for one argument; a
    // longer one could stop the process from starting.
    const std::string long120k(120 * 1024, 'x');
    // The cases put the long text in each place a usage error can repeat it: an option's value, an
    // option's name, the command itself and an option ahead of the command.
    for (const auto& [label, arguments] : std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"a relative path", {"host", "inspect", "--home", long120k}},
             {"an unknown option", {"host", "inspect", "--" + long120k, "v"}},
             {"an unknown command", {long120k}},
             {"an option first", {"--" + long120k}},
         }) {
        SCOPED_TRACE(label);
        const HostControlRun result = run(arguments);
        EXPECT_EQ(result.exitStatus, 2);
        // Only the first line carries the reason. The usage follows it and would break the length
        // limit below. If there is no line break, find gives npos and the whole text is taken.
        const std::string line = result.err.substr(0, result.err.find('\n'));
        // Asks for 150 and not 200 because other characters may use up part of the allowance: with
        // "--" in front, at most 198 of 200 characters can be x.
        EXPECT_NE(line.find(std::string(150, 'x') + "…"), std::string::npos) << line.substr(0, 300);
        // Counts bytes: up to 200 for the argument, with the rest left for the sentence around it.
        // A failure prints only the first 300 bytes, so the log stays readable.
        EXPECT_LT(line.size(), 400u) << line.substr(0, 300);
    }
}

// --help lists every command and the exit status; a command's help names its options; --version
// prints the program's name and version. All exit 0.
TEST_F(UsageTest, HelpAndVersion) {
    const HostControlRun help = run({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    // The texts are matched exactly, with their leading spaces and the line break in the last one,
    // so reflowing the help text means updating them here.
    for (const char* text :
         {"control-plane plan", "broker-directories plan", "host install apply", "config recover selected apply",
          "staging diagnose", "verify-artifacts", "Exit status:", "  0  done", "  1  verify-artifacts",
          "  2  usage error", "  3  refused", "  4  written but not verified",
          // What a plan makes, which is the data home and nothing else.
          "make the user's data home\n($XDG_DATA_HOME, else ~/.local/share, mode 0700"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const HostControlRun command = run({"config", "plan", "--help"});
    EXPECT_EQ(command.exitStatus, 0);
    EXPECT_NE(command.out.find("--content FILE"), std::string::npos) << command.out;
    // A plan takes no approval, and the table above shows it refusing the option, so its help must
    // not offer it.
    EXPECT_EQ(command.out.find("--approve"), std::string::npos) << command.out;
    // Without --help these same two words are an incomplete command and exit 2. With it they count
    // as a group, and the help lists the full commands beneath it.
    const HostControlRun group = run({"config", "recover", "--help"});
    EXPECT_EQ(group.exitStatus, 0);
    EXPECT_NE(group.out.find("config recover absence apply"), std::string::npos) << group.out;
    // verify-artifacts' help describes the request it reads: every key, the digest and an example.
    const HostControlRun verify = run({"verify-artifacts", "--help"});
    EXPECT_EQ(verify.exitStatus, 0);
    for (const char* text : {"\"schema\"", "\"run_id\"", "\"role_id\"", "\"criteria\"", "\"acceptance_sha256\"",
                             "\"selected_paths\"", "tavrix.native_agent_acceptance.v1", "Example:"}) {
        EXPECT_NE(verify.out.find(text), std::string::npos) << text;
    }
    const HostControlRun contract = run({"control-plane", "plan", "--help"});
    EXPECT_EQ(contract.exitStatus, 0);
    EXPECT_NE(contract.out.find("--mode MODE"), std::string::npos) << contract.out;
    const HostControlRun version = run({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The version after the name is left open and needs no update here at a release.
    EXPECT_EQ(version.out.rfind("TavrixHostControl ", 0), 0u) << version.out;
}

} // namespace
} // namespace tavrix::test::hostctl
