/*
 * Turns the host configuration files into one JSON report in which problems show up as statuses.
 * inspect goes through the host table, and inspectHooks reads each host's file and hands the
 * commands that mention a product script to directRegistration, which splits them into words and
 * accepts a few exact forms. Accepted events gather in a behavior and a session list, whose status
 * is worked out once the whole file has been walked. The MCP row comes from a plain text search in
 * Codex's config.toml. The file reads behind both go through regularBoundedData, and the tables
 * are constant, so calls share no changing state.
 */
#include "runtime/host/NativeHostRegistrationInventory.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;

// Limits configuration files, the activation policy and both sides of a script comparison alike,
// so a script larger than this can never match its bundled copy.
constexpr std::size_t maximumFileBytes = 65536;
constexpr std::string_view activationPolicyRelative = "contracts/control-plane-activation-v2.json";

// The order matters: inspectHooks treats the first name as the behavior script and all the names
// after it as session scripts.
const std::vector<std::string>& productScripts() {
    static const std::vector<std::string> names = {"behavior_host_hook.py",          "tavrix_hook_runtime.py",
                                                   "tavrix_prompt_hook.py",          "tavrix_host_context.py",
                                                   "codex_session_init_hook.sh",     "claude_code_session_init_hook.sh",
                                                   "gemini_cli_session_init_hook.sh"};
    return names;
}
constexpr std::string_view behaviorScript = "behavior_host_hook.py";

// Compared with the whole first word. An interpreter spelled differently, such as
// /usr/local/bin/python3, is taken for the script itself and then fails the name check.
constexpr std::array<std::string_view, 8> hostRegistrationInventoryInterpreterWords = {
    "python3", "python", "/usr/bin/python3", "/opt/homebrew/bin/python3", "sh", "/bin/sh", "bash", "/bin/bash"};

// What is expected of one host. The behavior row needs all of knownEvents to be "configured", the
// session row just sessionEvent, and sessionScript is the one shell script accepted for that host.
struct HostRegistrationInventoryHostEntry {
    std::string host;
    NativeOutsideToolHomes::Program program;
    NativeOutsideToolHomes::File hookFile;
    std::vector<std::string> knownEvents;
    std::string sessionEvent;
    std::string sessionScript;
};

const std::vector<HostRegistrationInventoryHostEntry>& hostRegistrationInventoryHostTable() {
    static const std::vector<HostRegistrationInventoryHostEntry> hosts = {
        {"codex",
         NativeOutsideToolHomes::Program::codex,
         NativeOutsideToolHomes::File::codexHooks,
         {"UserPromptSubmit", "PreToolUse", "Stop"},
         "UserPromptSubmit",
         "codex_session_init_hook.sh"},
        {"claude",
         NativeOutsideToolHomes::Program::claude,
         NativeOutsideToolHomes::File::claudeSettings,
         {"UserPromptSubmit", "PreToolUse", "Stop"},
         "UserPromptSubmit",
         "claude_code_session_init_hook.sh"},
        {"gemini",
         NativeOutsideToolHomes::Program::gemini,
         NativeOutsideToolHomes::File::geminiSettings,
         {"BeforeAgent", "BeforeTool", "AfterAgent"},
         "BeforeAgent",
         "gemini_cli_session_init_hook.sh"},
    };
    return hosts;
}

// The pointer leads into the static table, so it stays valid; an unknown host gives null, which
// the caller must check.
const HostRegistrationInventoryHostEntry* hostEntry(const std::string& host) {
    for (const HostRegistrationInventoryHostEntry& entry : hostRegistrationInventoryHostTable()) {
        if (entry.host == host) {
            return &entry;
        }
    }
    return nullptr;
}

// The change time is compared as well because a writer can set the modification time back, but not
// the change time in the same way.
bool sameTimes(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The whole file when it is a regular file of at most 64 KiB that did not change while read.
std::optional<std::string> regularBoundedData(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
    // below then turns such a file away.
    const UniqueFd fd(sys::openat(AT_FDCWD, file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) {
        return std::nullopt;
    }
    struct stat before {};
    // The sign is tested before the cast, since a negative size would become a huge unsigned
    // number.
    if (sys::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 0 ||
        static_cast<std::size_t>(before.st_size) > maximumFileBytes) {
        return std::nullopt;
    }
    // A type local to this function, so the catch below takes just the failures reported with it
    // and lets other exceptions through.
    struct Unreadable {};
    std::string bytes;
    try {
        bytes = SecureDirectory::readBoundedText(fd.get(), maximumFileBytes, Unreadable{}, Unreadable{});
    } catch (const Unreadable&) {
        return std::nullopt;
    }
    struct stat after {};
    // The byte count must equal the size seen before the read, which catches a file cut or grown
    // meanwhile. The second fstat uses the same descriptor, so it describes the file that was read
    // even if the path now names another.
    if (bytes.size() != static_cast<std::size_t>(before.st_size) || sys::fstat(fd.get(), &after) != 0 ||
        !sameTimes(before, after)) {
        return std::nullopt;
    }
    return bytes;
}

// Unlike the guarded read this follows links, so a settings file that is a symbolic link to an
// existing file is reported as present but unverified. A dangling link or a failed lookup counts
// as absent.
bool hostRegistrationInventoryExistsFollowingLinks(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Both files readable by the guarded read and byte for byte equal.
bool sameGuardedBytes(const fs::path& a, const fs::path& b) {
    // Two unreadable files are not equal: both reads must succeed before the bytes are compared.
    const auto first = regularBoundedData(a);
    const auto second = regularBoundedData(b);
    return first && second && *first == *second;
}

// canonical needs the path to exist, so a missing file gives nothing rather than a cleaned-up
// path.
std::optional<fs::path> hostRegistrationInventoryResolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return result;
}

// A plain substring search, looser than directRegistration on purpose of use: it also finds a
// script name inside a command that split refuses.
bool containsAny(const std::string& text, const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return text.find(name) != std::string::npos; });
}

// Takes its own copy of the events, so sorting leaves the caller's list alone. Duplicates stay: a
// script registered twice under Stop lists Stop twice.
JSON row(const std::string& status, std::vector<std::string> events) {
    std::sort(events.begin(), events.end()); // UTF-8 byte order is code point order
    return JSON{{"status", status}, {"registered_events", events}, {"host_loaded", "unknown"}};
}

// true for an "enabled": false or "disabled": true switch.
bool switchedOff(const JSON& object) {
    // Just real booleans switch something off; "enabled": "false" as a string, or a missing key,
    // leaves it on.
    const auto enabled = object.find("enabled");
    if (enabled != object.end() && enabled->is_boolean() && !enabled->get<bool>()) {
        return true;
    }
    const auto disabled = object.find("disabled");
    return disabled != object.end() && disabled->is_boolean() && disabled->get<bool>();
}

} // namespace

namespace NativeHostRegistrationInventoryWords {

std::optional<std::vector<std::string>> split(const std::string& command) {
    // Tested before any quote is looked at, so a quoted character is refused too: python3
    // "/a;b.py" gives nothing. With these gone, the loop below has no expansion, pipe or escape to
    // deal with.
    if (command.find_first_of(";|&<>`$\\\n\r") != std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string> words;
    // Being optional tells "no word begun" from "an empty word": a pair of quotes on its own
    // yields an empty word, while extra blanks yield none. Quoted and bare parts join, so '/a
    // b'/x.py becomes the single word /a b/x.py.
    std::optional<std::string> current;
    char quote = 0;
    for (const char c : command) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                // current always holds a string here, because the opening quote created one if
                // none had begun.
                current->push_back(c);
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            if (!current) {
                current.emplace();
            }
        } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
            if (current) {
                words.push_back(std::move(*current));
                current.reset();
            }
        } else {
            if (!current) {
                current.emplace();
            }
            current->push_back(c);
        }
    }
    if (quote != 0) {
        return std::nullopt;
    }
    if (current) {
        words.push_back(std::move(*current));
    }
    // A returned list is never empty, which directRegistration relies on when it takes the first
    // word.
    if (words.empty()) {
        return std::nullopt;
    }
    return words;
}

} // namespace NativeHostRegistrationInventoryWords

// Tries the embedded-application form first, then the general one. Once the first word is the
// embedded interpreter the first form decides alone, so a command that fails there is not given a
// second chance below.
std::optional<std::string> NativeHostRegistrationInventory::directRegistration(const std::string& command,
                                                                               const std::vector<std::string>& names,
                                                                               const std::string& host) const {
    const auto parsed = NativeHostRegistrationInventoryWords::split(command);
    if (!parsed) {
        return std::nullopt;
    }
    std::vector<std::string> words = *parsed;

    // The application's own interpreter running its bundled context script.
    if (embeddedApplication && activationPolicy) {
        const fs::path application = *embeddedApplication;
        // The resolved path is what the command has to name. If bin/python3 is a link to another
        // file, a command that spells the link does not enter this branch.
        const auto interpreter =
            hostRegistrationInventoryResolved(application / "Contents/Resources/tavrix-runtime/python/bin/python3");
        if (interpreter && words.front() == interpreter->string()) {
            const auto resolvedApplication = hostRegistrationInventoryResolved(application);
            const fs::path contextScript =
                application /
                "Contents/Resources/Tavrix_TavrixNativeRuntime.bundle/Contents/Resources/tavrix_host_context.py";
            const auto resolvedContext = hostRegistrationInventoryResolved(contextScript);
            struct stat st {};
            // The application path must already be normalized and free of links, so that the text
            // comparisons built on it below refer to the real location.
            const bool applicationOk = application == application.lexically_normal() && resolvedApplication &&
                                       application == *resolvedApplication;
            // The added "/" keeps a sibling from passing: /Apps/T.app is a prefix of
            // /Apps/T.app2/python3, but /Apps/T.app/ is not. This also refuses an interpreter link
            // that leads out of the application.
            const bool interpreterOk = interpreter->string().starts_with(application.string() + "/") &&
                                       ::stat(interpreter->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                       ::access(interpreter->c_str(), X_OK) == 0;
            // The policy has to be readable under the guarded read; its contents are not
            // interpreted here.
            const bool policyOk = *activationPolicy == activationPolicy->lexically_normal() &&
                                  regularBoundedData(*activationPolicy).has_value();
            const bool contextOk = resolvedContext && contextScript == *resolvedContext;
            // Compared as a whole with the command's words, so a missing, extra or reordered
            // argument is refused.
            const std::vector<std::string> expected = {interpreter->string(),
                                                       "-B",
                                                       contextScript.string(),
                                                       "--host",
                                                       host,
                                                       "--format",
                                                       "hook",
                                                       "--activation-policy",
                                                       activationPolicy->string()};
            const auto bundled = NativeCanonicalBundle::file("host-assets/scripts/tavrix_host_context.py");
            // The script is compared with the bundled copy here whatever requireBundledScriptMatch
            // says. The name returned is fixed and not looked up in names.
            if (applicationOk && interpreterOk && policyOk && contextOk && words == expected && bundled &&
                sameGuardedBytes(*bundled, contextScript)) {
                return std::string("tavrix_host_context.py");
            }
            return std::nullopt;
        }
    }

    // A known interpreter (optionally with -B) running a product script by absolute path.
    std::size_t index = 0;
    // The interpreter is optional, as a script may be run directly, and -B is skipped just after
    // an interpreter. For python3 -B /o/s/x.py the index ends at 2, the script.
    if (std::find(hostRegistrationInventoryInterpreterWords.begin(), hostRegistrationInventoryInterpreterWords.end(),
                  words[index]) != hostRegistrationInventoryInterpreterWords.end()) {
        ++index;
        if (index < words.size() && words[index] == "-B") {
            ++index;
        }
    }
    if (index >= words.size()) {
        return std::nullopt;
    }
    const std::string& script = words[index];
    // A relative path would depend on the directory the host starts the hook in, which is not
    // known here.
    if (!script.starts_with("/")) {
        return std::nullopt;
    }
    // Walks the parts between slashes; min turns "not found" into the end of the text, and the
    // step past it ends the loop. /a/../b is refused at its third part, while /a..b/c passes,
    // since just a part that is exactly ".." counts.
    for (std::size_t start = 0; start <= script.size();) {
        const std::size_t end = std::min(script.find('/', start), script.size());
        if (script.compare(start, end - start, "..") == 0 && end - start == 2) {
            return std::nullopt;
        }
        start = end + 1;
    }
    // The last path component must equal a name exactly, so a copy ending in .py.bak is refused
    // although containsAny finds the name in it.
    const std::string name = fs::path(script).filename().string();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        return std::nullopt;
    }
    // Without this flag the script file is not opened, and the decision rests on the command's
    // text alone.
    if (requireBundledScriptMatch) {
        const auto bundled = NativeCanonicalBundle::file("host-assets/scripts/" + name);
        if (!bundled || !sameGuardedBytes(*bundled, script)) {
            return std::nullopt;
        }
    }
    std::vector<std::string> arguments(words.begin() + static_cast<std::ptrdiff_t>(index) + 1, words.end());
    // Two levels up from the script: for /o/scripts/x.py this is
    // /o/contracts/control-plane-activation-v2.json.
    const std::string policyBeside =
        (fs::path(script).parent_path().parent_path() / fs::path(activationPolicyRelative)).string();
    // The policy option is dropped only as the last two words and with exactly that path. Anywhere
    // else, or with another path, it stays among the arguments and fails the comparisons below.
    if (arguments.size() >= 2 && arguments[arguments.size() - 2] == "--activation-policy" &&
        arguments.back() == policyBeside) {
        arguments.resize(arguments.size() - 2);
    }
    // A shell script counts only for its own host and without arguments, so
    // codex_session_init_hook.sh in Claude's settings is refused.
    if (name.ends_with(".sh")) {
        const HostRegistrationInventoryHostEntry* entry = hostEntry(host);
        if (entry && name == entry->sessionScript && arguments.empty()) {
            return name;
        }
        return std::nullopt;
    }
    // The Python scripts must name the host whose file is being read; --host codex found in
    // Gemini's settings matches neither form.
    const std::vector<std::string> plain = {"--host", host};
    const std::vector<std::string> hooked = {"--host", host, "--format", "hook"};
    if (arguments == plain || arguments == hooked) {
        return name;
    }
    return std::nullopt;
}

namespace {

// Both rows come from a single pass over one host's file.
struct HookRows {
    JSON behavior;
    JSON session;
};

// A malformed structure makes both rows unverified at once and drops the events found so far. A
// well-formed command that cannot be proved affects just the rows of the scripts it mentions.
HookRows inspectHooks(const NativeHostRegistrationInventory& inventory, const fs::path& file,
                      const HostRegistrationInventoryHostEntry& host) {
    const auto unverified = [] {
        return HookRows{row("configuration_unverified", {}), row("configuration_unverified", {})};
    };
    JSON document;
    const auto bytes = regularBoundedData(file);
    if (bytes && NativeOutsideToolHomes::syntax(host.hookFile) == NativeJSONSetting::Syntax::withComments) {
        // Read as the program reads it: Gemini CLI takes comments.
        try {
            document = NativeJSONSetting::parsedObject(asBytes(*bytes), NativeJSONSetting::Syntax::withComments);
        } catch (const Error<NativeJSONSettingError>&) {
            // Brings a failed parse to the same discarded state that JSON::parse leaves with
            // exceptions turned off, so one test below covers both parsers.
            document = JSON(JSON::value_t::discarded);
        }
    } else if (bytes) {
        document = JSON::parse(*bytes, nullptr, false);
    }
    if (!bytes || document.is_discarded() || !document.is_object() || !document.contains("hooks") ||
        !document["hooks"].is_object()) {
        // A file that is there but unreadable, not parseable or without a "hooks" object is
        // unverified; "not_configured" is kept for a file that cannot be found.
        const std::string status =
            hostRegistrationInventoryExistsFollowingLinks(file) ? "configuration_unverified" : "not_configured";
        return HookRows{row(status, {}), row(status, {})};
    }

    const std::vector<std::string>& names = productScripts();
    const std::vector<std::string> sessionNames(names.begin() + 1, names.end());
    std::vector<std::string> behaviorEvents;
    std::vector<std::string> sessionEvents;
    bool behaviorUnverified = false;
    bool sessionUnverified = false;
    // Event names are not checked against knownEvents here, so a registration under an unfamiliar
    // event is still listed in the row.
    for (const auto& [event, groups] : document["hooks"].items()) {
        if (!groups.is_array()) {
            return unverified();
        }
        for (const JSON& group : groups) {
            if (!group.is_object() || group.empty() || !group.contains("hooks") || !group["hooks"].is_array()) {
                return unverified();
            }
            // The shape of all entries is checked before the switches are looked at, so a
            // non-object entry makes the file unverified even inside a group that is switched off.
            for (const JSON& entry : group["hooks"]) {
                if (!entry.is_object()) {
                    return unverified();
                }
            }
            if (switchedOff(group)) {
                continue;
            }
            for (const JSON& entry : group["hooks"]) {
                // Skipped before the command is examined, so a switched-off entry may lack one.
                if (switchedOff(entry)) {
                    continue;
                }
                if (entry.empty() || !entry.contains("command") || !entry["command"].is_string()) {
                    return unverified();
                }
                const std::string command = entry["command"].get<std::string>();
                // Commands of other tools end here, before the strict split, so a pipe in one of
                // them does not make the product's rows unverified.
                if (!containsAny(command, names)) {
                    continue;
                }
                const auto script = inventory.directRegistration(command, names, host.host);
                // The behavior script goes to its own list and any other accepted script to the
                // session list.
                if (script) {
                    (*script == behaviorScript ? behaviorEvents : sessionEvents).push_back(event);
                    continue;
                }
                // The command mentions a product script but has no accepted form, as with python3
                // /p/behavior_host_hook.py | tee log, which split refuses for its pipe. A command
                // that mentions both kinds marks both rows.
                if (command.find(behaviorScript) != std::string::npos) {
                    behaviorUnverified = true;
                }
                if (containsAny(command, sessionNames)) {
                    sessionUnverified = true;
                }
            }
        }
    }

    const auto has = [](const std::vector<std::string>& events, const std::string& event) {
        return std::find(events.begin(), events.end(), event) != events.end();
    };
    // Doubt outranks proof: one unverified command decides the status even when the other commands
    // cover all events. Otherwise Codex with UserPromptSubmit and Stop but no PreToolUse is
    // "partial".
    std::string behaviorStatus = "configured";
    if (behaviorUnverified) {
        behaviorStatus = "configuration_unverified";
    } else if (behaviorEvents.empty()) {
        behaviorStatus = "not_configured";
    } else if (!std::all_of(host.knownEvents.begin(), host.knownEvents.end(),
                            [&](const std::string& event) { return has(behaviorEvents, event); })) {
        behaviorStatus = "partial";
    }
    // One event is enough here, but it must be the host's own: a session script registered just
    // under Stop gives "partial".
    std::string sessionStatus = "configured";
    if (sessionUnverified) {
        sessionStatus = "configuration_unverified";
    } else if (sessionEvents.empty()) {
        sessionStatus = "not_configured";
    } else if (!has(sessionEvents, host.sessionEvent)) {
        sessionStatus = "partial";
    }
    // The proven events are listed even when the status is unverified.
    return HookRows{row(behaviorStatus, behaviorEvents), row(sessionStatus, sessionEvents)};
}

// Searches the text instead of parsing TOML, so the table header has to be spelled exactly as
// below to be found.
JSON inspectMCP(const fs::path& file) {
    const auto bytes = regularBoundedData(file);
    if (!bytes || !unicode::isValidUtf8(*bytes)) {
        return row(hostRegistrationInventoryExistsFollowingLinks(file) ? "configuration_unverified" : "not_configured",
                   {});
    }
    constexpr std::string_view table = "[mcp_servers.tavrix]";
    const std::size_t at = bytes->find(table);
    if (at == std::string::npos) {
        return row("not_configured", {});
    }
    const std::size_t start = at + table.size();
    // The stretch stops at the next "[" so that a later table's enabled = false is not taken for
    // this one's; without a further "[" min makes it run to the end of the file.
    const std::size_t end = std::min(bytes->find('[', start), bytes->size());
    static const Regex disabled(R"(enabled\s*=\s*false)");
    return row(disabled.matches(std::string_view(*bytes).substr(start, end - start)) ? "disabled" : "configured", {});
}

} // namespace

JSON NativeHostRegistrationInventory::inspect(const NativeOutsideToolHomes& tools) const {
    // A program whose home variable is unusable has no file Tavrix can verify.
    const auto unverifiable = [&tools](NativeOutsideToolHomes::Program program) {
        return tools.unusable(program).has_value();
    };
    JSON hosts = JSON::object();
    std::vector<std::string> sessionStatuses;
    for (const HostRegistrationInventoryHostEntry& host : hostRegistrationInventoryHostTable()) {
        // With an unusable home variable the path is not even asked for, and both rows are filled
        // in directly.
        HookRows rows = unverifiable(host.program)
                            ? HookRows{row("configuration_unverified", {}), row("configuration_unverified", {})}
                            : inspectHooks(*this, tools.path(host.hookFile), host);
        // Copied before the row is moved into the report just below; afterwards rows.session no
        // longer holds it.
        sessionStatuses.push_back(rows.session["status"].get<std::string>());
        hosts[host.host] =
            JSON{{"morlenn_behavior", std::move(rows.behavior)}, {"tavrix_session", std::move(rows.session)}};
    }
    // The MCP table lives in Codex's configuration, so it depends on Codex's home alone.
    JSON mcp = unverifiable(NativeOutsideToolHomes::Program::codex)
                   ? row("configuration_unverified", {})
                   : inspectMCP(tools.path(NativeOutsideToolHomes::File::codexConfig));
    // "disabled" can come only from the MCP row, as inspectHooks never produces it. "partial" and
    // "configuration_unverified" do not count as detached, so a file that could not be verified
    // never leads to a claim of absence.
    const auto detached = [](const std::string& status) { return status == "not_configured" || status == "disabled"; };
    // Behavior rows play no part in this result. It must be computed before mcp is moved into the
    // document below.
    const bool detachedObserved = std::all_of(sessionStatuses.begin(), sessionStatuses.end(), detached) &&
                                  detached(mcp["status"].get<std::string>());
    // The fixed values state what this call does: it writes no configuration, runs no hook and
    // cannot tell whether a host loaded anything. Of the statuses, those that vary are in the
    // hosts and tavrix_mcp rows.
    return JSON{{"schema", "tavrix.host_registration_inventory.v1"},
                {"status", "observed"},
                {"hosts", std::move(hosts)},
                {"tavrix_mcp", std::move(mcp)},
                {"tavrix_config_detached_observed", detachedObserved},
                {"native_loaded", "unknown"},
                {"configuration_written", false},
                {"hook_executed", false},
                {"script_content_check_required", requireBundledScriptMatch},
                {"claim_boundary", "Registration metadata only; it does not prove host load, host receipt, native "
                                   "runtime execution, or behavior effect."}};
}

} // namespace tavrix
