#include "runtime/host/NativeHostEventGuardRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/host/ShellCommandWords.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeHostEventGuardRuntime {

namespace {

using nlohmann::json;

struct HostEvents {
    std::string_view host;
    std::array<std::string_view, 3> events;
    std::string_view toolEvent;
};

constexpr std::array<HostEvents, 3> hostEvents{{
    {"codex", {"UserPromptSubmit", "PreToolUse", "Stop"}, "PreToolUse"},
    {"claude", {"UserPromptSubmit", "PreToolUse", "Stop"}, "PreToolUse"},
    {"gemini", {"BeforeAgent", "BeforeTool", "AfterAgent"}, "BeforeTool"},
}};

bool handled(const Request& request) {
    for (const HostEvents& row : hostEvents) {
        if (row.host == request.host) {
            for (std::string_view event : row.events) {
                if (event == request.event) {
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

using ShellCommandWords::SimpleCommand;
using ShellCommandWords::Word;

// git's options before its subcommand that take the next word as their value.
// ("-c" stands for "-C" too: the words are lower-cased.)
constexpr std::array<std::string_view, 6> gitOptionsWithValue{"-c",          "--git-dir",    "--work-tree",
                                                              "--namespace", "--config-env", "--super-prefix"};

// The commands git 2.39 knows (git --list-cmds=main,nohelpers, and those of other packages): any
// other subcommand is an alias of the repository's config, or one git's autocorrection turns into
// something else, or a program on the PATH. None of that is known here.
constexpr std::array<std::string_view, 164> gitCommands{"add",
                                                        "am",
                                                        "annotate",
                                                        "apply",
                                                        "archimport",
                                                        "archive",
                                                        "bisect",
                                                        "blame",
                                                        "branch",
                                                        "bugreport",
                                                        "bundle",
                                                        "cat-file",
                                                        "check-attr",
                                                        "check-ignore",
                                                        "check-mailmap",
                                                        "check-ref-format",
                                                        "checkout",
                                                        "checkout-index",
                                                        "cherry",
                                                        "cherry-pick",
                                                        "citool",
                                                        "clean",
                                                        "clone",
                                                        "column",
                                                        "commit",
                                                        "commit-graph",
                                                        "commit-tree",
                                                        "config",
                                                        "count-objects",
                                                        "credential",
                                                        "credential-cache",
                                                        "credential-store",
                                                        "cvsexportcommit",
                                                        "cvsimport",
                                                        "cvsserver",
                                                        "daemon",
                                                        "describe",
                                                        "diagnose",
                                                        "diff",
                                                        "diff-files",
                                                        "diff-index",
                                                        "diff-tree",
                                                        "difftool",
                                                        "fast-export",
                                                        "fast-import",
                                                        "fetch",
                                                        "fetch-pack",
                                                        "filter-branch",
                                                        "fmt-merge-msg",
                                                        "for-each-ref",
                                                        "for-each-repo",
                                                        "format-patch",
                                                        "fsck",
                                                        "fsck-objects",
                                                        "gc",
                                                        "get-tar-commit-id",
                                                        "grep",
                                                        "gui",
                                                        "hash-object",
                                                        "help",
                                                        "hook",
                                                        "http-backend",
                                                        "http-fetch",
                                                        "http-push",
                                                        "imap-send",
                                                        "index-pack",
                                                        "init",
                                                        "init-db",
                                                        "instaweb",
                                                        "interpret-trailers",
                                                        "log",
                                                        "ls-files",
                                                        "ls-remote",
                                                        "ls-tree",
                                                        "mailinfo",
                                                        "mailsplit",
                                                        "maintenance",
                                                        "merge",
                                                        "merge-base",
                                                        "merge-file",
                                                        "merge-index",
                                                        "merge-octopus",
                                                        "merge-one-file",
                                                        "merge-ours",
                                                        "merge-recursive",
                                                        "merge-recursive-ours",
                                                        "merge-recursive-theirs",
                                                        "merge-resolve",
                                                        "merge-subtree",
                                                        "merge-tree",
                                                        "mergetool",
                                                        "mktag",
                                                        "mktree",
                                                        "multi-pack-index",
                                                        "mv",
                                                        "name-rev",
                                                        "notes",
                                                        "p4",
                                                        "pack-objects",
                                                        "pack-redundant",
                                                        "pack-refs",
                                                        "patch-id",
                                                        "pickaxe",
                                                        "prune",
                                                        "prune-packed",
                                                        "pull",
                                                        "push",
                                                        "quiltimport",
                                                        "range-diff",
                                                        "read-tree",
                                                        "rebase",
                                                        "receive-pack",
                                                        "reflog",
                                                        "remote",
                                                        "remote-ext",
                                                        "remote-fd",
                                                        "remote-ftp",
                                                        "remote-ftps",
                                                        "remote-http",
                                                        "remote-https",
                                                        "repack",
                                                        "replace",
                                                        "request-pull",
                                                        "rerere",
                                                        "reset",
                                                        "restore",
                                                        "rev-list",
                                                        "rev-parse",
                                                        "revert",
                                                        "rm",
                                                        "send-email",
                                                        "send-pack",
                                                        "shell",
                                                        "shortlog",
                                                        "show",
                                                        "show-branch",
                                                        "show-index",
                                                        "show-ref",
                                                        "sparse-checkout",
                                                        "stage",
                                                        "stash",
                                                        "status",
                                                        "stripspace",
                                                        "submodule",
                                                        "subtree",
                                                        "svn",
                                                        "switch",
                                                        "symbolic-ref",
                                                        "tag",
                                                        "unpack-file",
                                                        "unpack-objects",
                                                        "update-index",
                                                        "update-ref",
                                                        "update-server-info",
                                                        "upload-archive",
                                                        "upload-pack",
                                                        "var",
                                                        "verify-commit",
                                                        "verify-pack",
                                                        "verify-tag",
                                                        "version",
                                                        "whatchanged",
                                                        "worktree",
                                                        "write-tree"};

// The programs that run another program: the command after their own options (and, for env,
// assignments), with those of their options that take the next word as a value, the options whose
// value is a command line of its own, and how many words (a duration, a folder, a lock file) come
// before the command. Words are lower-cased, so "-c" stands for "-C" too.
struct Wrapper {
    std::string_view name;
    std::array<std::string_view, 16> valued{};
    std::array<std::string_view, 3> commandLine{}; // "-c", "--command", ...: a shell runs the value
    char commandLetter = 0;                        // ... also inside a group of short options ("-qc")
    std::size_t positionals = 0;                   // timeout's duration, chroot's folder, flock's file
    bool commandLineAnywhere = false;              // the command line option may follow other words (su)
    bool runsWords = true;                         // false: its other words are no command (script, su)
    bool joinsWords = false;                       // its words are joined into one command line (watch)
    bool passesInput = true;                       // false: it reads standard input itself (xargs)
};
constexpr std::array<Wrapper, 30> wrappers{{
    {.name = "sudo", .valued = {"-u", "-g", "-h", "-p", "-c", "-d", "-r", "-t"}},
    {.name = "doas", .valued = {"-u", "-c"}},
    {.name = "pkexec", .valued = {"--user"}},
    {.name = "env", .valued = {"-u", "-c", "--unset", "--chdir"}, .commandLine = {"-s", "--split-string"}},
    {.name = "command"},
    {.name = "builtin"},
    {.name = "exec", .valued = {"-a"}},
    {.name = "nohup"},
    {.name = "time", .valued = {"-f", "-o", "--format", "--output"}},
    {.name = "nice", .valued = {"-n", "--adjustment"}},
    {.name = "ionice", .valued = {"-c", "-n", "-p", "-u", "--class", "--classdata", "--pid", "--pgid", "--uid"}},
    {.name = "timeout", .valued = {"-s", "-k", "--signal", "--kill-after"}, .positionals = 1},
    {.name = "xargs",
     .valued = {"-i", "-l", "-n", "-p", "-s", "-d", "-e", "-a", "--max-args", "--max-procs", "--delimiter",
                "--arg-file", "--max-chars"},
     .passesInput = false},
    {.name = "stdbuf", .valued = {"-i", "-o", "-e"}},
    {.name = "setsid"},
    {.name = "chronic"},
    {.name = "busybox"},
    {.name = "fakeroot", .valued = {"-l", "-i", "-s", "--lib", "--faked"}},
    {.name = "flock",
     .valued = {"-w", "--wait", "--timeout", "--conflict-exit-code"},
     .commandLine = {"-c", "--command"},
     .commandLetter = 'c',
     .positionals = 1},
    {.name = "strace", .valued = {"-o", "-e", "-p", "-s", "-u", "-a", "-b", "--output", "--user"}},
    {.name = "ltrace", .valued = {"-o", "-e", "-p", "-s", "-u", "-a", "-n", "-l", "--output"}},
    {.name = "chroot", .valued = {"--userspec", "--groups"}, .positionals = 1},
    {.name = "unshare",
     .valued = {"-w", "-s", "-g", "--setuid", "--setgid", "--root", "--wd", "--map-user", "--map-group",
                "--propagation", "--setgroups"}},
    {.name = "nsenter", .valued = {"-t", "--target", "-s", "-g", "--setuid", "--setgid"}},
    {.name = "setpriv",
     .valued = {"--reuid", "--regid", "--ruid", "--rgid", "--euid", "--egid", "--groups", "--inh-caps",
                "--ambient-caps", "--bounding-set", "--securebits", "--pdeathsig", "--selinux-label",
                "--apparmor-profile"}},
    {.name = "taskset", .positionals = 1},
    {.name = "systemd-run",
     .valued = {"-p", "-u", "-e", "-m", "-h", "--unit", "--property", "--setenv", "--uid", "--gid", "--slice",
                "--description", "--working-directory"}},
    {.name = "watch", .valued = {"-n", "--interval"}, .joinsWords = true},
    {.name = "script",
     .commandLine = {"-c", "--command"},
     .commandLetter = 'c',
     .commandLineAnywhere = true,
     .runsWords = false},
    {.name = "su",
     .valued = {"-g", "-s", "--group", "--shell"},
     .commandLine = {"-c", "--command", "--session-command"},
     .commandLetter = 'c',
     .commandLineAnywhere = true,
     .runsWords = false},
}};

// runuser runs a command line as su does, or, given -u, the command after its options.
constexpr Wrapper runuser{.name = "runuser",
                          .valued = {"-u", "-g", "-s", "-w", "--user", "--group", "--shell"},
                          .commandLine = {"-c", "--command", "--session-command"},
                          .commandLetter = 'c',
                          .commandLineAnywhere = true};

// The words that open or close a compound command where a program could stand.
constexpr std::array<std::string_view, 13> reservedWords{"if",    "then",  "else", "elif", "fi", "do",  "done",
                                                         "while", "until", "!",    "{",    "}",  "time"};

// The shells whose -c runs the next word as a command line (without it, and without a script,
// they run what their standard input holds), and the interpreters whose options below run code
// given inline (as does a program they read from standard input).
constexpr std::array<std::string_view, 7> shells{"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash"};
struct Interpreter {
    std::string_view prefix; // "python" covers python3 and python3.11
    std::array<std::string_view, 2> inline_;
};
constexpr std::array<Interpreter, 7> interpreters{{{"python", {"-c"}},
                                                   {"perl", {"-e", "-E"}},
                                                   {"ruby", {"-e"}},
                                                   {"node", {"-e", "-p"}},
                                                   {"php", {"-r"}},
                                                   {"lua", {"-e"}},
                                                   {"deno", {"eval"}}}};

// Markers matched where a command starts, in its program's name and the words after it.
constexpr std::array<std::string_view, 5> startMarkers{"git reset --hard", "rm -rf", "npm publish", "deploy",
                                                       "publish"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A program's name: the word's last path component ("/usr/bin/git" is git).
std::string_view programName(const Word& word) {
    const std::string_view text = word.text;
    const auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool isAssignment(const Word& word) {
    const std::string_view text = word.text;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    for (std::size_t i = 0; i < equals; ++i) {
        const char c = text[i];
        const bool name = (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
        if (!name && !(c == '+' && i + 1 == equals)) return false;
    }
    return true;
}

// git takes any unambiguous prefix of a long option, and "--hard" is the only option of
// "git reset" that begins with "--h": "--h", "--ha" and "--har" are "--hard" too.
bool hardReset(std::string_view word) {
    constexpr std::string_view hard = "--hard";
    return word.starts_with(hard) || (word.size() >= 3 && hard.starts_with(word));
}

// The keys of git's config whose value git runs as a command (or reads as more config, which can
// name one), by their whole lower-cased name, their start or their end.
constexpr std::array<std::string_view, 13> commandKeys{
    "core.fsmonitor",    "core.sshcommand",   "core.pager",    "core.editor",
    "core.hookspath",    "core.askpass",      "core.gitproxy", "sequence.editor",
    "diff.external",     "credential.helper", "gpg.program",   "uploadpack.packobjectshook",
    "protocol.ext.allow"};
constexpr std::array<std::string_view, 5> commandKeyStarts{"alias.", "include.", "includeif.", "pager.", "remote."};
constexpr std::array<std::string_view, 8> commandKeyEnds{".command", ".helper", ".textconv", ".program",
                                                         ".clean",   ".smudge", ".process",  ".driver"};

// A setting of git's config that makes a run do what its words do not say: a key whose value
// git runs as a command (an alias, an fsmonitor, a pager or editor, an ssh command, a credential
// helper, a filter or diff driver, an included file), the correction of a mistyped subcommand
// into another, a clean without -f.
bool riskyGitSetting(std::string_view setting) {
    const std::string_view key = setting.substr(0, setting.find('='));
    if (key == "help.autocorrect" || key == "clean.requireforce" || among(commandKeys, key)) return true;
    return std::any_of(commandKeyStarts.begin(), commandKeyStarts.end(),
                       [key](std::string_view start) { return key.starts_with(start); }) ||
           std::any_of(commandKeyEnds.begin(), commandKeyEnds.end(),
                       [key](std::string_view end) { return key.ends_with(end); });
}

using ShellCommandWords::Input;

bool riskyFrom(const SimpleCommand& words, std::size_t at, std::size_t depth, const Input& input);
bool riskyCommandLine(std::string_view commandLine, std::size_t depth);

// A git run whose program word is words[at].
bool riskyGit(const SimpleCommand& words, std::size_t at) {
    std::size_t index = at + 1;
    while (index < words.size() && words[index].text.starts_with('-')) {
        const std::string_view option = words[index].text;
        if (option == "-c" || option == "--config-env") {
            if (index + 1 < words.size() && riskyGitSetting(words[index + 1].text)) return true;
            index += 2;
            continue;
        }
        if (option.starts_with("--config-env=") && riskyGitSetting(option.substr(13))) return true;
        index += among(gitOptionsWithValue, option) ? 2 : 1;
    }
    if (index >= words.size()) return false;
    const Word& subcommand = words[index];
    if (subcommand.expanded || !among(gitCommands, subcommand.text)) return true;
    if (subcommand.text == "reset") {
        for (std::size_t later = index + 1; later < words.size(); ++later) {
            if (hardReset(words[later].text)) return true;
        }
        return false;
    }
    if (subcommand.text == "clean") {
        // Any option but a dry run (-n, alone or among short options, or --dry-run) removes files.
        bool optioned = false;
        for (std::size_t later = index + 1; later < words.size(); ++later) {
            const std::string_view word = words[later].text;
            if (word == "--") break;
            if (word.size() >= 3 && std::string_view("--dry-run").starts_with(word)) return false;
            if (word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find('n') != std::string_view::npos) {
                return false;
            }
            optioned = optioned || word.starts_with('-');
        }
        return optioned;
    }
    return false;
}

// An rm run: risky with a recursive option anywhere before "--" ("-r", "-R", among other short
// options, "--recursive" or a prefix rm takes), with or without force.
bool riskyRemoval(const SimpleCommand& words, std::size_t at) {
    for (std::size_t later = at + 1; later < words.size(); ++later) {
        const std::string_view word = words[later].text;
        if (word == "--") break;
        if (word.starts_with("--")) {
            const auto name = word.substr(0, word.find('='));
            if (name.size() >= 3 && std::string_view("--recursive").starts_with(name)) return true;
        } else if (word.size() > 1 && word.starts_with('-') && word.find('r', 1) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// A find run: risky with -delete, or with a command it runs (-exec, -execdir, -ok, -okdir) that
// is risky itself.
bool riskyFind(const SimpleCommand& words, std::size_t at, std::size_t depth) {
    for (std::size_t later = at + 1; later < words.size(); ++later) {
        const std::string_view word = words[later].text;
        if (word == "-delete") return true;
        if (word == "-exec" || word == "-execdir" || word == "-ok" || word == "-okdir") {
            SimpleCommand run;
            for (std::size_t inner = later + 1; inner < words.size(); ++inner) {
                if (words[inner].text == ";" || words[inner].text == "+") break;
                run.push_back(words[inner]);
            }
            if (riskyFrom(run, 0, depth + 1, Input{})) return true;
        }
    }
    return false;
}

// The words from `at` on, joined by single spaces: the text a start marker is matched in.
std::string commandText(const SimpleCommand& words, std::size_t at) {
    std::string text(programName(words[at]));
    for (std::size_t i = at + 1; i < words.size(); ++i)
        text.append(" ").append(words[i].text);
    return text;
}

// Whether a program that reads its program text from standard input, fed `input`, runs
// something risky: a here-string or here-document is read as a command line handed inline
// (`asShell`) or as code the guard cannot read; a pipe's text is another program's output.
bool riskyFromInput(const Input& input, bool asShell, std::size_t depth) {
    switch (input.source) {
    case Input::Source::text:
        return !asShell || input.expanded || riskyCommandLine(input.text, depth + 1);
    case Input::Source::pipe:
        return true;
    case Input::Source::inherited:
    case Input::Source::file:
        break;
    }
    return false;
}

// A shell run whose program word is words[at]: a command line after -c (alone or among short
// options), a script it is given (not read here), or else, or with -s, its standard input.
bool riskyShell(const SimpleCommand& words, std::size_t at, std::size_t depth, const Input& input) {
    bool fromInput = false;
    std::size_t index = at + 1;
    for (; index < words.size(); ++index) {
        const std::string_view word = words[index].text;
        if (word == "-" || word == "--") {
            ++index;
            break;
        }
        if (word.size() < 2 || (word[0] != '-' && word[0] != '+')) break; // the script, or -s's arguments
        if (word.starts_with("--")) {
            if (word == "--rcfile" || word == "--init-file") ++index;
            continue;
        }
        if (word[0] == '-' && word.find('c') != std::string_view::npos) {
            std::size_t code = index + 1;
            while (code < words.size() && words[code].text.starts_with('-'))
                ++code;
            if (code >= words.size()) return false;
            return words[code].expanded || riskyCommandLine(words[code].text, depth + 1);
        }
        if (word[0] == '-' && word.find('s') != std::string_view::npos) fromInput = true;
        if (word == "-o" || word == "+o") ++index; // an option's name (-O and +O too)
    }
    if (index < words.size() && !fromInput) return false; // a script file
    return riskyFromInput(input, true, depth);
}

// An interpreter run whose program word is words[at]: code given inline, or a program read from
// standard input (no script named, or "-") when the line feeds it one.
bool riskyInterpreter(const Interpreter& interpreter, const SimpleCommand& words, std::size_t at, const Input& input,
                      std::size_t depth) {
    for (std::size_t i = at + 1; i < words.size(); ++i) {
        if (among(interpreter.inline_, words[i].text)) return true;
    }
    for (std::size_t i = at + 1; i < words.size(); ++i) {
        const std::string_view word = words[i].text;
        if (word == "-") break;
        if (word == "--") {
            if (i + 1 < words.size() && words[i + 1].text != "-") return false;
            break;
        }
        if (!word.starts_with('-')) return false; // a script file
        if (word == "-m") return false;           // a module of the interpreter's own
    }
    return riskyFromInput(input, false, depth);
}

// The words from words[at] on, joined into one command line (what watch hands sh -c).
std::string joined(const SimpleCommand& words, std::size_t at) {
    std::string line;
    for (std::size_t i = at; i < words.size(); ++i) {
        if (i > at) line.push_back(' ');
        line += words[i].text;
    }
    return line;
}

// A wrapper run whose program word is words[at]: the command line one of its options hands a
// shell, or else the command after its options and leading words.
bool riskyWrapped(const Wrapper& wrapper, const SimpleCommand& words, std::size_t at, std::size_t depth,
                  const Input& input) {
    // The command line words[index] hands a shell, if it is such an option: "-c <line>", "-qc
    // <line>" or "--command=<line>".
    const auto commandLineAt = [&](std::size_t index) -> std::optional<bool> {
        const std::string_view word = words[index].text;
        if (word.size() < 2 || word[0] != '-') return std::nullopt;
        for (const std::string_view option : wrapper.commandLine) {
            if (option.starts_with("--") && word.size() > option.size() && word.starts_with(option) &&
                word[option.size()] == '=') {
                return words[index].expanded || riskyCommandLine(word.substr(option.size() + 1), depth + 1);
            }
        }
        const bool grouped = wrapper.commandLetter != 0 && word.size() > 2 && word[1] != '-' &&
                             word.find(wrapper.commandLetter) != std::string_view::npos;
        if (!among(wrapper.commandLine, word) && !grouped) return std::nullopt;
        if (index + 1 >= words.size()) return false;
        return words[index + 1].expanded || riskyCommandLine(words[index + 1].text, depth + 1);
    };
    if (wrapper.commandLineAnywhere) {
        for (std::size_t index = at + 1; index < words.size(); ++index) {
            if (commandLineAt(index).value_or(false)) return true;
        }
    }
    if (!wrapper.runsWords) return false;
    std::size_t index = at + 1;
    std::size_t positionals = wrapper.positionals;
    while (index < words.size()) {
        const std::string_view word = words[index].text;
        if (word == "--") {
            ++index;
            break;
        }
        if (word.starts_with('-') && word.size() > 1) {
            if (const auto commandLine = commandLineAt(index)) return *commandLine;
            index += among(wrapper.valued, word) ? 2 : 1;
        } else if (wrapper.name == "env" && isAssignment(words[index])) {
            ++index;
        } else if (positionals > 0) {
            --positionals;
            ++index;
        } else {
            break;
        }
    }
    if (index >= words.size()) return false;
    if (wrapper.joinsWords) return riskyCommandLine(joined(words, index), depth + 1);
    return riskyFrom(words, index, depth + 1, wrapper.passesInput ? input : Input{});
}

// Whether the simple command from words[at] on (its program word, then its arguments), reading
// `input`, is risky.
bool riskyFrom(const SimpleCommand& words, std::size_t at, std::size_t depth, const Input& input) {
    if (depth > ShellCommandWords::maximumDepth) return true;
    while (at < words.size() && (isAssignment(words[at]) || among(reservedWords, words[at].text)))
        ++at;
    if (at >= words.size()) return false;
    const Word& program = words[at];
    // A program bash finds only when it runs ($x, "${X:-rm}", $(...)) is unknown here.
    if (program.expanded) return true;
    const std::string_view name = programName(program);
    const std::string text = commandText(words, at);
    for (const std::string_view marker : startMarkers) {
        if (text.starts_with(marker)) return true;
    }
    for (const Wrapper& wrapper : wrappers) {
        if (name == wrapper.name) return riskyWrapped(wrapper, words, at, depth, input);
    }
    if (name == runuser.name) return riskyWrapped(runuser, words, at, depth, input);
    if (name == "git") return riskyGit(words, at);
    if (name == "rm") return riskyRemoval(words, at);
    if (name == "find") return riskyFind(words, at, depth);
    if (name == "eval") {
        std::string code;
        for (std::size_t i = at + 1; i < words.size(); ++i) {
            if (words[i].expanded) return true;
            code.append(words[i].text).append(" ");
        }
        return riskyCommandLine(code, depth + 1);
    }
    if (among(shells, name)) return riskyShell(words, at, depth, input);
    for (const Interpreter& interpreter : interpreters) {
        if (name.starts_with(interpreter.prefix)) return riskyInterpreter(interpreter, words, at, input, depth);
    }
    return false;
}

bool riskyCommandLine(std::string_view commandLine, std::size_t depth) {
    if (depth > ShellCommandWords::maximumDepth) return true;
    const auto reading = ShellCommandWords::read(commandLine);
    // A command line that does not read to its end (quotes left open, nesting too deep) is not
    // judged: it is risky.
    if (!reading.complete) return true;
    for (std::size_t i = 0; i < reading.commands.size(); ++i) {
        if (riskyFrom(reading.commands[i], 0, depth, reading.inputs[i])) return true;
    }
    return false;
}

bool risky(const Request& request) {
    const auto field = [&](const char* key) -> const std::string* {
        const auto found = request.toolInput.find(key);
        return found == request.toolInput.end() ? nullptr : &found->second;
    };
    if (request.toolName == "apply_patch") {
        const std::string* input = field("input");
        if (input != nullptr && input->find("*** Delete File: ") != std::string::npos) {
            return true;
        }
    }
    const std::string* command = field("command");
    if (command == nullptr) {
        command = field("cmd");
    }
    if (command == nullptr) {
        return false;
    }
    return riskyCommandLine(*command, 0);
}

bool digestText(const std::optional<std::string>& value) { return value && isSha256Hex(*value); }

json receipt(const Request& request, Decision decision, std::string_view reason) {
    return json{
        {"schema", "tavrix.host_event_guard.v1"},
        {"decision", std::string(rawValue(decision))},
        {"reason", std::string(reason)},
        {"host", request.host},
        {"event", request.event},
        {"connection", request.connection},
        {"callback_count", 0},
        {"cli_start_count", 0},
        {"host_configuration_changed", false},
        {"raw_prompt_persisted", false},
        {"raw_session_persisted", false},
        {"raw_tool_input_persisted", false},
        {"authority", "none"},
        {"execution_started", false},
        {"effect_verified", false},
    };
}

} // namespace

std::string_view rawValue(Decision decision) noexcept {
    switch (decision) {
    case Decision::allow:
        return "allow";
    case Decision::deny:
        return "deny";
    case Decision::observe:
        break;
    }
    return "observe";
}

std::optional<Decision> decision(std::string_view raw) noexcept {
    for (Decision candidate : {Decision::allow, Decision::deny, Decision::observe}) {
        if (rawValue(candidate) == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

json evaluate(const Request& request) {
    if (!handled(request)) {
        return receipt(request, Decision::observe, "unsupported_event");
    }
    if (request.event != "PreToolUse" && request.event != "BeforeTool") {
        return receipt(request, Decision::observe, "non_tool_event");
    }
    if (!risky(request)) {
        return receipt(request, Decision::allow, "ordinary_tool_observed");
    }
    if (!digestText(request.sessionSHA256) || !digestText(request.promptSHA256)) {
        return receipt(request, Decision::deny, "missing_session_or_prompt_binding");
    }
    if (request.actionSHA256 && *request.actionSHA256 == actionDigest(request)) {
        return receipt(request, Decision::allow, "risk_action_bound");
    }
    return receipt(request, Decision::deny, "exact_action_binding_missing_or_mismatch");
}

std::string actionDigest(const Request& request) {
    json input = json::object();
    for (const auto& [key, value] : request.toolInput) {
        input[key] = value;
    }
    const json document{{"tool_name", request.toolName}, {"tool_input", std::move(input)}};
    return sha256Hex(PlatformJSON::compactSorted(document));
}

} // namespace tavrix::NativeHostEventGuardRuntime
