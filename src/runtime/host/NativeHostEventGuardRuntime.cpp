#include "runtime/host/NativeHostEventGuardRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>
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

// The command as the markers are matched against it: ASCII lower-cased byte by byte (bytes that
// are not UTF-8 cannot hide a marker) and every run of white space one space, so "git  reset"
// or a tab between the words reads as "git reset".
std::string normalised(std::string_view command) {
    std::string out;
    out.reserve(command.size());
    bool space = false;
    for (const char byte : unicode::asciiLowercased(command)) {
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out.push_back(' ');
        space = false;
        out.push_back(byte);
    }
    if (space && !out.empty()) out.push_back(' ');
    return out;
}

// git's options before its subcommand that take the next word as their value.
// ("-c" stands for "-C" too: the command is lower-cased.)
constexpr std::array<std::string_view, 6> gitOptionsWithValue{"-c",          "--git-dir",    "--work-tree",
                                                              "--namespace", "--config-env", "--super-prefix"};

// A word as the shell hands it to the program, near enough for matching: quotes only group, so
// they are taken out wherever they stand (r""m and 'rm' read as rm), a backslash takes its next
// character as it is (\rm reads as rm), and the shell punctuation left around it is taken off
// ("$(rm" reads as "rm", "-rf)" as "-rf").
std::string bare(std::string_view word) {
    std::string unquoted;
    unquoted.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '"' || c == '\'') continue;
        if (c == '\\' && i + 1 < word.size()) {
            unquoted.push_back(word[++i]);
            continue;
        }
        unquoted.push_back(c);
    }
    constexpr std::string_view punctuation = "()`{}$;&|";
    const auto first = unquoted.find_first_not_of(punctuation);
    if (first == std::string::npos) return {};
    return unquoted.substr(first, unquoted.find_last_not_of(punctuation) - first + 1);
}

// One word of the command: as written (its last character may end a simple command) and bare.
struct Word {
    std::string_view written;
    std::string bare;
};

// The normalised command's words, split at its single spaces.
std::vector<Word> wordsOf(std::string_view command) {
    std::vector<Word> words;
    for (std::size_t start = 0; start < command.size();) {
        auto end = command.find(' ', start);
        if (end == std::string_view::npos) end = command.size();
        if (end > start) {
            const auto written = command.substr(start, end - start);
            words.push_back(Word{written, bare(written)});
        }
        start = end + 1;
    }
    return words;
}

// A word ending in ";", "&" or "|" ends the simple command it belongs to.
bool ends(const Word& word) {
    const auto written = word.written;
    return !written.empty() && (written.back() == ';' || written.back() == '&' || written.back() == '|');
}

// True when the word names the program `name`, by itself or by a path ending in "/name".
bool names(const Word& word, std::string_view name) {
    const std::string_view program = word.bare;
    return program == name || (program.size() > name.size() && program.ends_with(name) &&
                               program[program.size() - name.size() - 1] == '/');
}

// True when a git run in the normalised command, its options before the subcommand skipped
// ("git -C x reset --hard"), has `subcommand` and, later in the same simple command, a word
// that `risky` accepts.
bool gitRuns(std::string_view command, std::string_view subcommand, bool (*risky)(std::string_view word)) {
    const std::vector<Word> words = wordsOf(command);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!names(words[i], "git") || ends(words[i])) continue;
        std::size_t at = i + 1;
        while (at < words.size() && words[at].bare.starts_with('-') && !ends(words[at])) {
            const std::string_view option = words[at].bare;
            const bool valued =
                std::find(gitOptionsWithValue.begin(), gitOptionsWithValue.end(), option) != gitOptionsWithValue.end();
            at += valued ? 2 : 1;
        }
        if (at >= words.size() || words[at].bare != subcommand) continue;
        for (std::size_t later = at; later < words.size(); ++later) {
            if (later > at && risky(words[later].bare)) return true;
            if (ends(words[later])) break;
        }
    }
    return false;
}

// git takes any unambiguous prefix of a long option, and "--hard" is the only option of
// "git reset" that begins with "--h": "--h", "--ha" and "--har" are "--hard" too.
bool hardReset(std::string_view word) {
    constexpr std::string_view hard = "--hard";
    return word.starts_with(hard) || (word.size() >= 3 && hard.starts_with(word));
}

// True when an rm run in the normalised command has both a recursive and a forcing option
// anywhere in its simple command, however they are spelt: "-rf", "-fr", "-r -f", "-rvf" (an
// upper-case "-R" is lower-cased already), "--recursive", "--force" or a prefix of either that
// rm takes ("--rec", "--f"). rm reads options after its operands too; only "--" ends them.
bool forcedRecursiveRemoval(std::string_view command) {
    const std::vector<Word> words = wordsOf(command);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!names(words[i], "rm") || ends(words[i])) continue;
        bool recursive = false;
        bool force = false;
        for (std::size_t later = i + 1; later < words.size(); ++later) {
            const std::string_view word = words[later].bare;
            if (word == "--") break;
            if (word.starts_with("--")) {
                const auto name = word.substr(0, word.find('='));
                recursive = recursive || (name.size() >= 3 && std::string_view("--recursive").starts_with(name));
                force = force || (name.size() >= 3 && std::string_view("--force").starts_with(name));
            } else if (word.size() > 1 && word.starts_with('-')) {
                recursive = recursive || word.find('r', 1) != std::string_view::npos;
                force = force || word.find('f', 1) != std::string_view::npos;
            }
            if (recursive && force) return true;
            if (ends(words[later])) break;
        }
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
    // Every marker is ASCII and matched in the normalised command; the two git markers and the
    // forced removal also word by word, past git's own options and in any spelling of rm's.
    const std::string lowered = normalised(*command);
    for (std::string_view marker :
         {"git reset --hard", "git clean -", "rm -rf", "npm publish", " deploy", " publish"}) {
        if (lowered.find(marker) != std::string::npos) {
            return true;
        }
    }
    return gitRuns(lowered, "reset", hardReset) ||
           gitRuns(lowered, "clean", [](std::string_view word) { return word.starts_with('-'); }) ||
           forcedRecursiveRemoval(lowered);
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
