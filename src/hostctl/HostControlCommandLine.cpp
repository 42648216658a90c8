/*
 * Turns an argument list into an invocation, a help text or a usage error, and produces the
 * program's help. One static table of commands drives both sides: the parser accepts what a row
 * lists, and the usage lines and option lists are generated from the same row, so they cannot
 * drift apart. Parsing matches the words before the first option against the table, then takes
 * options with their values, then checks required options and finally the rules between options.
 * Values are checked for form alone; no file is opened here.
 */
#include "hostctl/HostControlCommandLine.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#ifndef TAVRIX_VERSION
// Stands in when the build defines no version. A definition from the build must be a string
// literal, because versionText appends it to a string.
#define TAVRIX_VERSION "0.0.0"
#endif

namespace tavrix::hostctl {
namespace {

constexpr std::string_view programName = "TavrixHostControl";

// The parser acts on absolutePath alone, by asking for a leading slash. The other two kinds pass
// through as given and differ just in what they tell the reader of the table.
enum class Kind {
    absolutePath, // a folder or file, absolute
    text,         // any text (host id, digest, file name)
    content,      // a file to read, or "-" for standard input
};

// Rows fill this by position, so the two flags in a row read as required, then repeatable;
// swapping them still compiles. The views point at string literals, which live as long as the
// program, so copying an Option is cheap and leaves nothing dangling.
struct Option {
    std::string_view name; // without the dashes
    std::string_view placeholder;
    Kind kind = Kind::text;
    bool required = false;
    // Without this flag a second value for the same option is a usage error; with it the values
    // pile up in the order given.
    bool repeatable = false;
    std::string_view help;
};

// One row of the command table. The words must match in full and in order, and the order of the
// options is the order in which help lists them and in which a missing required one is reported.
struct Command {
    std::vector<std::string_view> words;
    Operation operation;
    std::string_view summary;
    std::vector<Option> options;
    std::string_view notes = {};
};

// Option building blocks shared by several commands.
Option host(std::string_view help = "host identifier (codex, claude, gemini, antigravity, perplexity, or any id for "
                                    "a file given by --target)") {
    return {"host", "ID", Kind::text, true, false, help};
}
// Being required, it makes an apply without a digest fail at parsing. Whether the digest fits the
// plan is not decided here.
Option approve() {
    return {"approve", "DIGEST", Kind::text, true, false, "the \"digest\" of the plan that was shown and approved"};
}
Option target() { return {"target", "FILE", Kind::absolutePath, true, false, "the configuration file"}; }
// Required here, as is target(). The recovery commands take the same two names as optional, so
// recoveryOptions spells out its own entries instead of calling these helpers.
Option scopeRoot() {
    return {"scope-root", "DIR", Kind::absolutePath,
            true,         false, "the folder the target must lie in (usually the home folder)"};
}
Option artifact(std::string_view help = "the transaction's artifact folder beside the target") {
    return {"artifact", "DIR", Kind::absolutePath, true, false, help};
}
// All five are optional, and the defaults named in the help are not filled in by the parser: an
// option left out is simply absent from the invocation, and value() then gives an empty string.
std::vector<Option> hostFolders() {
    return {
        {"home", "DIR", Kind::absolutePath, false, false,
         "the user's home folder, holding every host's files (default: $HOME, with Codex's, Claude Code's and "
         "Gemini CLI's files where $CODEX_HOME, $CLAUDE_CONFIG_DIR and $GEMINI_CLI_HOME put them)"},
        {"root", "DIR", Kind::absolutePath, false, false,
         "the folder holding AGENTS.md, scripts/ and contracts/ (default: the Tavrix data root)"},
        {"data-root", "DIR", Kind::absolutePath, false, false, "the Tavrix data root (default: the user's)"},
        {"bin", "DIR", Kind::absolutePath, false, true,
         "a folder searched for host executables; repeatable (default: ~/.local/bin, /usr/local/bin, /usr/bin, "
         "$PATH and others)"},
        {"app", "DIR", Kind::absolutePath, false, true,
         "a folder searched for application bundles; repeatable (default: /Applications, ~/Applications)"},
    };
}
// Takes the list by value, so the caller's temporary is extended and handed back. The added
// options come after the shared ones in usage and help.
std::vector<Option> with(std::vector<Option> options, std::initializer_list<Option> more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// Printed under the options by commandHelp, which adds the surrounding line breaks itself, so the
// text neither starts nor ends with one. The limits stated in it are not enforced in the parser.
constexpr std::string_view verifyRequestNote =
    "The request (standard input) is one JSON object with exactly these keys:\n"
    "  \"schema\"             \"tavrix.native_artifact_verification_request.v1\"\n"
    "  \"run_id\", \"role_id\"  the workflow run and role (1-48 characters: a-z first, then a-z 0-9 _ -)\n"
    "  \"criteria\"           1 to 32 criteria, each an object with \"criterion_id\", \"artifact_id\" (ids as\n"
    "                       above), \"expected\" (the JSON value the file must hold, at most 4,096 bytes),\n"
    "                       \"rule\" (\"exact_json\"), \"evidence_source\" (\"file\"), \"author\", \"version\"\n"
    "  \"acceptance_sha256\"  the SHA-256 (lower-case hex) of the acceptance contract: the canonical JSON\n"
    "                       (keys sorted, no spaces) of {\"schema\": \"tavrix.native_agent_acceptance.v1\",\n"
    "                       \"runID\": ..., \"roleID\": ..., \"criteria\": [the criteria sorted by criterion_id]}\n"
    "  \"selected_paths\"     for each criterion_id, the file's path relative to --artifact-root\n"
    "Example:\n"
    "  {\"schema\": \"tavrix.native_artifact_verification_request.v1\", \"run_id\": \"run-1\",\n"
    "   \"role_id\": \"builder\", \"acceptance_sha256\": \"<64 hex digits>\",\n"
    "   \"criteria\": [{\"criterion_id\": \"c1\", \"artifact_id\": \"answer\", \"expected\": 42,\n"
    "                 \"rule\": \"exact_json\", \"evidence_source\": \"file\", \"author\": \"alice\", \"version\": "
    "\"1\"}],\n"
    "   \"selected_paths\": {\"c1\": \"answer.json\"}}\n"
    "Each selected file is read twice (a regular file, one link, at most 4,096 bytes) and its content\n"
    "compared as one JSON value with the criterion's \"expected\".";

constexpr std::string_view recoveryTargetNote =
    "Without --target and --scope-root the file the artifact folder's receipt names is recovered (the\n"
    "receipt is checked first); a folder without a valid receipt recovers the host's own\n"
    "configuration file under --home (default $HOME). With them, the given file.";

// Builds the option list for the six recovery commands: `selected` adds the required --backup and
// `apply` adds the required --approve. So recoveryOptions(true, true) has seven options and
// recoveryOptions(false, false) has five. That --target and --scope-root come as a pair cannot be
// expressed in an Option, so parseCommandLine checks it after the loop.
std::vector<Option> recoveryOptions(bool selected, bool apply) {
    std::vector<Option> options = {
        host(),
        artifact("the artifact folder to recover from"),
        {"target", "FILE", Kind::absolutePath, false, false, "the configuration file (together with --scope-root)"},
        {"scope-root", "DIR", Kind::absolutePath, false, false,
         "the folder the target lies in (together with --target)"},
        {"home", "DIR", Kind::absolutePath, false, false, "the home folder holding the host's file (default: $HOME)"},
    };
    if (selected) {
        options.push_back({"backup", "NAME", Kind::text, true, false,
                           "the artifact file to publish again: \"backup\" or \"staged\""});
    }
    if (apply) options.push_back(approve());
    return options;
}

// Built on the first call and constant from then on. exactCommand and findOption return pointers
// into this table, which stay valid because it is neither changed nor destroyed while the program
// parses.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = [] {
        // Options with the same wording in several rows are named once here and copied into the
        // rows, so a plan and its apply describe them alike.
        const Option root = {"root", "DIR", Kind::absolutePath,
                             true,   false, "the product folder (named \"Tavrix\") whose operating contract is valid"};
        // The lone dash for standard input gets through the parser because just a following
        // argument that starts with two dashes counts as a missing value.
        const Option content = {
            "content", "FILE", Kind::content,
            true,      false,  "the complete new content: a file, or - for standard input (at most 1 MiB)"};
        const Option dependency = {
            "dependency",
            "FILE",
            Kind::absolutePath,
            false,
            true,
            "a file the new content relies on (recorded, not changed); repeatable. One that does not exist is "
            "refused as \"missingDependency\""};
        // The table knows this option under one name; the second spelling mentioned in the help is
        // mapped to it in parseCommandLine.
        const Option artifactRoot = {"artifact-root",
                                     "DIR",
                                     Kind::absolutePath,
                                     true,
                                     false,
                                     "the folder the request's selected paths are relative to (also --root)"};
        // The value is taken as plain text; the two words in the help are not compared with it
        // during parsing.
        const Option mode = {"mode",
                             "MODE",
                             Kind::text,
                             true,
                             false,
                             "\"connected\" or \"keep_detached\": whether Tavrix's session context is to be "
                             "connected to the hosts"};
        // Row order is the order of the commands in the usage and help texts. No two rows share
        // the same words, which matters because exactCommand returns the first match. A plan and
        // its apply differ by approve(), so the arguments of one can be repeated for the other.
        return std::vector<Command>{
            {{"control-plane", "inspect"},
             Operation::controlPlaneInspect,
             "the state of the product folder's operating contract",
             {root}},
            {{"control-plane", "plan"},
             Operation::controlPlanePlan,
             "plan writing the operating contract of a product folder that has none",
             {root, mode},
             "Run this once for a fresh data root, before \"broker-directories plan\". It writes nothing, but it\n"
             "makes the user's data home (~/.local/share, mode 0700) when --root is to go there and it is missing."},
            {{"control-plane", "apply"},
             Operation::controlPlaneApply,
             "write the operating contract and the broker folders when the plan is still current",
             {root, mode, approve()},
             "Give the same arguments as to \"control-plane plan\"; nothing existing is overwritten."},
            {{"broker-directories", "plan"},
             Operation::brokerPlan,
             "plan the missing folders runs/host-receipts/session-bridge",
             {root},
             "The folder needs its operating contract first (\"control-plane plan\", then \"control-plane apply\").\n"
             "It writes nothing, but it makes the user's data home (~/.local/share, mode 0700) when --root is to go\n"
             "there and it is missing."},
            {{"broker-directories", "apply"},
             Operation::brokerApply,
             "create the missing broker folders when the plan is still current",
             {root, approve()}},
            {{"host", "inspect"}, Operation::hostInspect, "one status row per host", hostFolders()},
            {{"host", "install", "plan"},
             Operation::installPlan,
             "plan the context hook's installation",
             with(hostFolders(), {host("host identifier: codex, claude, gemini, antigravity or perplexity")})},
            {{"host", "install", "apply"},
             Operation::installApply,
             "install the context hook",
             with(hostFolders(),
                  {host("host identifier: codex, claude, gemini, antigravity or perplexity"), approve()})},
            {{"config", "read"},
             Operation::configRead,
             "the configuration file's current bytes",
             {host(), target(), scopeRoot()}},
            {{"config", "inspect"},
             Operation::configInspect,
             "verdict on an artifact folder whose receipt is valid",
             {host(), target(), scopeRoot(), artifact()}},
            {{"config", "artifacts"},
             Operation::configArtifacts,
             "observation of every file of an artifact folder",
             {host(), target(), scopeRoot(), artifact()}},
            {{"config", "plan"},
             Operation::configPlan,
             "plan replacing the configuration file's content",
             {host(), target(), scopeRoot(), content, dependency}},
            {{"config", "apply"},
             Operation::configApply,
             "replace the configuration file's content",
             {host(), target(), scopeRoot(), content, dependency, approve()},
             "Give the same arguments as to \"config plan\"; a file changed since the plan is refused."},
            {{"config", "recover", "original", "plan"},
             Operation::recoverOriginalPlan,
             "plan putting back the bytes the file held before a transaction",
             recoveryOptions(false, false),
             recoveryTargetNote},
            {{"config", "recover", "original", "apply"},
             Operation::recoverOriginalApply,
             "put back the bytes the file held before a transaction",
             recoveryOptions(false, true),
             recoveryTargetNote},
            {{"config", "recover", "absence", "plan"},
             Operation::recoverAbsencePlan,
             "plan moving away a file that a transaction created",
             recoveryOptions(false, false),
             recoveryTargetNote},
            {{"config", "recover", "absence", "apply"},
             Operation::recoverAbsenceApply,
             "move away a file that a transaction created",
             recoveryOptions(false, true),
             recoveryTargetNote},
            {{"config", "recover", "selected", "plan"},
             Operation::recoverSelectedPlan,
             "plan publishing one file of an artifact folder without a valid receipt",
             recoveryOptions(true, false),
             recoveryTargetNote},
            {{"config", "recover", "selected", "apply"},
             Operation::recoverSelectedApply,
             "publish one file of an artifact folder without a valid receipt",
             recoveryOptions(true, true),
             recoveryTargetNote},
            {{"staging", "diagnose"},
             Operation::stagingDiagnose,
             "why a host install's staged file was not published (the install is planned afresh)",
             with(hostFolders(), {host("host identifier: codex, claude, gemini, antigravity or perplexity"),
                                  artifact("the artifact folder the failed install left")})},
            {{"verify-artifacts"},
             Operation::verifyArtifacts,
             "verify a role's artifact files; the request "
             "\"tavrix.native_artifact_verification_request.v1\" (at most 65,536 bytes) is read from standard input",
             {artifactRoot},
             verifyRequestNote},
        };
    }();
    return table;
}

// Puts a space between words but none at the ends: {"host", "install", "plan"} gives "host install
// plan", and an empty list gives an empty string.
std::string joined(const std::vector<std::string_view>& words) {
    std::string text;
    for (const auto word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// Shows the option flags as punctuation. A required option stands bare, as in "--target FILE"; an
// optional one gets brackets, as in "[--home DIR]".
std::string usageLine(const Command& command) {
    std::string line = "Usage: " + std::string(programName) + " " + joined(command.words);
    for (const Option& option : command.options) {
        std::string part = "--" + std::string(option.name) + " " + std::string(option.placeholder);
        if (!option.required) part = "[" + part + "]";
        // Comes after the brackets so that the dots stand outside them: an optional repeatable
        // option reads "[--dependency FILE]...".
        if (option.repeatable) part += "...";
        line += " " + part;
    }
    return line + "\n";
}

// Joins the usage line, the summary as a sentence, the option list and the notes. It relies on
// each row having a summary, since front() on an empty string is undefined.
std::string commandHelp(const Command& command) {
    std::string text = usageLine(command);
    std::string summary(command.summary);
    // Changes the local copy, so the table keeps its lower-case summary for programHelp. The cast
    // to unsigned char is needed because toupper is undefined for negative values other than EOF.
    summary.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(summary.front())));
    text += "\n" + summary + ".\n\nOptions:\n";
    for (const Option& option : command.options) {
        std::string left = "  --" + std::string(option.name) + " " + std::string(option.placeholder);
        // Help starts in column 24. "  --artifact-root DIR" is 21 characters long and gets three
        // spaces; a left part of 24 or more would touch its help text, so the help then moves to
        // an indented line of its own.
        if (left.size() < 24)
            left.resize(24, ' ');
        else
            left += "\n" + std::string(24, ' ');
        text += left + std::string(option.help) + (option.required ? " (required)" : "") + "\n";
    }
    if (!command.notes.empty()) text += "\n" + std::string(command.notes) + "\n";
    return text + "\nSee \"" + std::string(programName) + " --help\" for the output and the exit status.\n";
}

// The size test must come first: std::equal walks the whole prefix and would run past the end of a
// shorter `words`. An empty prefix matches any command, which programUsage uses to list them all.
bool startsWith(const std::vector<std::string_view>& words, const std::vector<std::string>& prefix) {
    return prefix.size() <= words.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

// The commands whose words begin with `prefix`, as usage lines.
std::string groupUsage(const std::vector<std::string>& prefix) {
    // Stays empty when nothing matches, and the parser reads that as an unknown command rather
    // than an incomplete one.
    std::string text;
    for (const Command& command : commands()) {
        if (startsWith(command.words, prefix)) text += usageLine(command);
    }
    return text;
}

// A prefix of equal length is the whole command, so "config" alone finds nothing here although
// several commands begin with it.
const Command* exactCommand(const std::vector<std::string>& words) {
    for (const Command& command : commands()) {
        if (command.words.size() == words.size() && startsWith(command.words, words)) return &command;
    }
    return nullptr;
}

// Compares whole names without the dashes; a shortened name such as "scope" does not find
// "scope-root".
const Option* findOption(const Command& command, std::string_view name) {
    for (const Option& option : command.options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// The short text for errors that arise before a command is known. Later errors show the usage line
// of the one command instead.
std::string programUsage() {
    return "Usage: " + std::string(programName) +
           " <command> [options]\n"
           "Commands:\n" +
           groupUsage({}) + "Run \"" + std::string(programName) + " --help\" for details.\n";
}

UsageError usage(std::string message, std::string text) { return UsageError{std::move(message), std::move(text)}; }

} // namespace

// Gives the first value, or an empty string when the option is absent. The parser refuses empty
// values, so for an invocation it returned, an empty result means that the option was not given.
std::string Invocation::value(const std::string& name) const {
    const auto found = options.find(name);
    return found == options.end() || found->second.empty() ? std::string() : found->second.front();
}

// Returns a copy in command-line order, and an empty list for an absent option, so callers can
// loop without testing first.
std::vector<std::string> Invocation::values(const std::string& name) const {
    const auto found = options.find(name);
    return found == options.end() ? std::vector<std::string>() : found->second;
}

// Shortens user text for messages, counting characters rather than bytes. The text should be valid
// UTF-8, which parseCommandLine checks before it echoes anything.
std::string echoed(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the two-byte "é"
        // counts once. The cut below therefore falls on the first byte of a character and does not
        // split one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The comparison uses the count before this character. A text of exactly the maximum
        // length comes back whole; one character more triggers the cut just before that character.
        if (characters++ == maximumEchoedCharacters) return std::string(text.substr(0, i)) + "…";
    }
    return std::string(text);
}

std::string versionText() { return std::string(programName) + " " + TAVRIX_VERSION + "\n"; }

// The command list comes from the table, while the paragraphs on output and exit status are fixed
// text and have to be edited by hand when that behaviour changes.
std::string programHelp() {
    std::string text =
        "Usage: " + std::string(programName) +
        " <command> [options]\n"
        "\n"
        "Runs Tavrix host-configuration transactions, their recovery, staging diagnosis and artifact\n"
        "verification without the application. Each command prints exactly one JSON object (compact,\n"
        "keys sorted) and a newline on standard output; diagnostics go to standard error.\n"
        "\n"
        "Writes take two steps. \"plan\" reads only and prints the plan with its \"digest\"; \"apply\"\n"
        "prepares again from the same arguments and writes only when --approve names that digest, so a\n"
        "file or folder that changed since the plan was shown is refused and nothing is written. One\n"
        "thing a plan does make: \"control-plane\" and \"broker-directories\" make the user's data home\n"
        "($XDG_DATA_HOME, else ~/.local/share, mode 0700, as the XDG base-directory rules ask) when\n"
        "--root's folder \"Tavrix\" is to go there and it does not exist yet.\n"
        "\n"
        "Commands:\n";
    for (const Command& command : commands()) {
        std::string left = "  " + joined(command.words);
        // Same layout as in commandHelp with a wider column: "  config recover selected apply" has
        // 31 characters and is filled up with seven spaces.
        if (left.size() < 38)
            left.resize(38, ' ');
        else
            left += "\n" + std::string(38, ' ');
        // Keeps the part before the first semicolon, so verify-artifacts shows "verify a role's
        // artifact files" and leaves the rest to its own help. Without a semicolon find gives npos
        // and substr returns the whole summary.
        text += left + std::string(command.summary.substr(0, command.summary.find(';'))) + "\n";
    }
    text += "\n"
            "Run \"" +
            std::string(programName) +
            " <command> --help\" for a command's options.\n"
            "\n"
            "Output:\n"
            "  success  {\"status\": ..., <record>: {...}}: \"planned\" with \"plan\"; an apply's result status\n"
            "           (\"verified_local_config\", \"mutation_unverified\", ...) with \"result\", or \"applied\"\n"
            "           with \"plan\" for broker folders; \"ok\" for look-ups; the receipt's status with \"receipt\"\n"
            "  failure  {\"status\": \"failed\", \"error\": <case name>, \"message\": <text>}\n"
            "\n"
            "Exit status:\n"
            "  0  done (verify-artifacts: the receipt's status is \"pass\")\n"
            "  1  verify-artifacts ran and the receipt's status is \"fail\" or \"unknown\"\n"
            "  2  usage error: unknown command or option, missing value, relative path (nothing is printed\n"
            "     on standard output; the usage goes to standard error)\n"
            "  3  refused: the runtime raised a typed error; nothing was written. For example a digest\n"
            "     that is not the plan's, or a file changed since the plan, whose plan made now has\n"
            "     another digest (\"approvalRequired\"); a file or --dependency that changed while the\n"
            "     apply ran, a --dependency gone since the plan, or a file another transaction holds\n"
            "     (\"stalePlan\"); a --dependency of a plan that does not exist (\"missingDependency\")\n"
            "  4  written but not verified (\"mutation_unverified\"), or outcome uncertain\n"
            "\n"
            "Other options:\n"
            "  --help     this text; \"<command> --help\" for one command\n"
            "  --version  the program's version\n";
    return text;
}

// Expects the arguments without the program's name, as the first one is read as a command word. It
// stops at the first problem, so an error names one fault and carries the usage text that fits the
// stage reached.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    // Runs before anything else because later messages repeat arguments through echoed(). The
    // message here leaves out the offending argument, so no malformed bytes reach the output.
    for (const std::string& argument : arguments) {
        if (!unicode::isValidUtf8(argument)) return usage("an argument is not valid UTF-8", programUsage());
    }
    // Has to come before the front() calls below, which need at least one argument.
    if (arguments.empty()) return usage("no command given", programUsage());
    // The short form "-h" works in first place alone; after a command, as in "config read -h", it
    // is refused as an unexpected argument.
    if (arguments.front() == "--help" || arguments.front() == "-h") return HelpText{programHelp()};
    if (arguments.front() == "--version") return HelpText{versionText()};
    // An option before any command word: there is no command to take it.
    if (arguments.front().starts_with("-")) {
        return usage("unknown option " + echoed(arguments.front()) + " (a command comes first)", programUsage());
    }

    // The command words: everything before the first option.
    std::vector<std::string> words;
    // Shared by the two stages: the word loop leaves it at the first option, and the option loop
    // further down goes on from there.
    std::size_t index = 0;
    while (index < arguments.size() && !arguments[index].starts_with("-")) {
        words.push_back(arguments[index++]);
    }
    // Looks through all that follows the words, including places where a value would stand, so
    // "config read --host --help" shows help instead of reporting a missing value.
    const bool helpWanted = std::find(arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end(),
                                      std::string("--help")) != arguments.end();
    const Command* command = exactCommand(words);
    if (command == nullptr) {
        // Tells the two kinds of failure apart. "host install" is the beginning of two commands
        // and yields their usage lines; "config read now" is longer than the command it resembles,
        // matches none and yields an empty text.
        const std::string group = groupUsage(words);
        if (words.empty()) return usage("no command given", programUsage());
        if (group.empty())
            return usage("unknown command \"" + echoed([&] {
                             // Joined on the spot because joined() takes a vector of string views
                             // and these words are strings.
                             std::string text;
                             for (const auto& word : words)
                                 text += (text.empty() ? "" : " ") + word;
                             return text;
                         }()) +
                             "\"",
                         programUsage());
        // Asking for help on a group, such as "config --help", is a success that lists its
        // commands; the same words without --help are a usage error with the same list.
        if (helpWanted) return HelpText{group};
        return usage("incomplete command; one of these is meant", group);
    }
    // Answered before the options are examined, so wrong or missing options do not stand in the
    // way of the help text.
    if (helpWanted) return HelpText{commandHelp(*command)};

    Invocation invocation{command->operation, {}};
    const std::string commandUsage = usageLine(*command);
    const std::string commandName = joined(command->words);
    // A turn takes an option and its value, two arguments in all: the value is consumed inside the
    // body and the loop header then steps to the next option.
    for (; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Catches stray words, single-dash options and a bare "--", which has no name after its
        // dashes.
        if (!argument.starts_with("--") || argument.size() == 2) {
            return usage("unexpected argument \"" + echoed(argument) + "\"", commandUsage);
        }
        // Everything after the dashes is the name, so "--host=codex" looks for an option called
        // "host=codex" and is reported as unknown; a value has to be a separate argument.
        const std::string name = argument.substr(2);
        const Option* option = findOption(*command, name);
        // verify-artifacts also takes its root as --root.
        if (option == nullptr && command->operation == Operation::verifyArtifacts && name == "root") {
            // From here on the alias is the real option. Its value is stored under
            // "artifact-root", and giving both spellings counts as giving one option twice.
            option = findOption(*command, "artifact-root");
        }
        if (option == nullptr) {
            // Gets a message of its own, since passing --approve to a plan or a look-up is more
            // likely a mix-up of the two steps than a misspelt option.
            if (name == "approve") {
                return usage("\"" + commandName + "\" takes no --approve: only an apply writes", commandUsage);
            }
            return usage("unknown option " + echoed(argument) + " for \"" + commandName + "\"", commandUsage);
        }
        // A next argument with two leading dashes is taken as another option, so "--host --target
        // /a" reports a missing value for --host. A single dash is let through, which "--content
        // -" needs.
        if (index + 1 >= arguments.size() || arguments[index + 1].starts_with("--")) {
            return usage("missing value for " + echoed(argument), commandUsage);
        }
        const std::string& value = arguments[++index];
        // The lookup creates an empty entry for a new option. That entry cannot leak out, because
        // the checks below either end in an error, which drops the invocation, or reach the
        // push_back.
        auto& values = invocation.options[std::string(option->name)];
        if (!values.empty() && !option->repeatable) {
            return usage("--" + std::string(option->name) + " given twice", commandUsage);
        }
        // Must stay ahead of the path check, which calls front() on the value.
        if (value.empty()) return usage("empty value for " + echoed(argument), commandUsage);
        // Looks at the first character alone, so "~/x" that the shell left unexpanded is refused,
        // while a path that does not exist passes.
        if (option->kind == Kind::absolutePath && value.front() != '/') {
            return usage("--" + std::string(option->name) + " needs an absolute path, not \"" + echoed(value) + "\"",
                         commandUsage);
        }
        values.push_back(value);
    }
    // Waits until all options are read, so they may come in any order. When several are missing,
    // the first in the row's order is named.
    for (const Option& option : command->options) {
        if (option.required && !invocation.has(std::string(option.name))) {
            return usage("missing --" + std::string(option.name), commandUsage);
        }
    }
    // Matters for the recovery commands, where both options are optional. Elsewhere the row either
    // requires both, which the loop above has settled, or lists neither, and then both sides are
    // false.
    const bool targetGiven = invocation.has("target");
    if (targetGiven != invocation.has("scope-root")) {
        return usage("--target and --scope-root go together", commandUsage);
    }
    // The recovery commands are the ones that list both --home and --target. They pick the file in
    // two different ways, so accepting both would leave it unclear which file is meant.
    if (targetGiven && invocation.has("home")) {
        return usage("--home names the host's own file; give it or --target and --scope-root", commandUsage);
    }
    // At this point the required options are present, single options hold one value, and values of
    // kind absolutePath begin with a slash.
    return invocation;
}

} // namespace tavrix::hostctl
