// Finding the hosts and reading their configuration files for the product's context hook.
#include "runtime/host/NativeHostIntegration.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using Host = NativeHostIntegration::Host;
using Path = NativeHostIntegration::Path;

// A chain of exactly 16 links is still followed; if the path reached after the sixteenth is again
// a link, resolvedTarget throws. The bound also ends a loop of links that point at each other.
constexpr int maximumLinkHops = 16;
// With an embedded application every host runs this script, and directClaudeContextCommand looks
// for it by its full asset path, so the name has to match the file that is installed.
constexpr std::string_view contextScript = "tavrix_host_context.py";
constexpr std::string_view installedSuffix = " · 로컬 연결 설정 감지; 인증·실행·호스트 수신 미확인";
constexpr std::string_view hookMissingDetail =
    "이 앱이 인식하는 Hook 연결을 찾지 못했습니다. 다른 Hook의 연결·실제 수신은 미확인입니다.";
constexpr std::string_view unreadableDetail = "기존 설정 형식을 안전하게 읽지 못했습니다.";

// Each host's configuration file is a file of the outside tools' table, but Perplexity's.
struct HostEntry {
    // Used only by the search by id in NativeHostIntegration::host; lookups by host go by position
    // in the table and do not read it.
    Host host;
    std::string_view id;
    std::string_view title;
    // Empty means that the host has no entry in the outside tools' table: its file is then home
    // plus perplexitySettings, its syntax is strict, and it has no program whose home could be
    // unusable.
    std::optional<NativeOutsideToolHomes::File> config;
    std::string_view script;
};

constexpr std::string_view perplexitySettings = ".config/perplexity/settings.json";

// The rows must stand in the order of the Host enumerators, because entry() uses the enumerator's
// value as the index. A row in the wrong place would give one host the id, configuration file and
// script of another.
constexpr std::array<HostEntry, 5> hostTable{{
    {Host::codex, "codex", "Codex", NativeOutsideToolHomes::File::codexHooks, "codex_session_init_hook.sh"},
    {Host::claude, "claude", "Claude Code", NativeOutsideToolHomes::File::claudeSettings,
     "claude_code_session_init_hook.sh"},
    {Host::gemini, "gemini", "Gemini CLI", NativeOutsideToolHomes::File::geminiSettings, "tavrix_host_context.py"},
    {Host::antigravity, "antigravity", "Antigravity", NativeOutsideToolHomes::File::antigravityContext,
     "tavrix_host_context.py"},
    {Host::perplexity, "perplexity", "Perplexity", std::nullopt, "tavrix_host_context.py"},
}};

// The index is not checked, so a new enumerator needs its row in hostTable before anything asks
// for it.
const HostEntry& entry(Host host) { return hostTable[static_cast<std::size_t>(host)]; }

// The resource folder of each asset when no application is embedded.
std::optional<std::string_view> resourceFolder(std::string_view name) {
    // These names are looked up under the scripts folder of the bundle. A name in neither group
    // yields nothing, and asset() then falls back to the path under the repository root.
    static constexpr std::array<std::string_view, 7> scripts{
        "codex_session_init_hook.sh", "claude_code_session_init_hook.sh", "claude_code_stop_hook.sh",
        "tavrix_host_context.py",     "tavrix_bundle_runtime.py",         "control_plane_contract.py",
        "tavrix_prompt_hook.py"};
    if (std::find(scripts.begin(), scripts.end(), name) != scripts.end()) {
        return "host-assets/scripts/";
    }
    if (name == "morlenn_antigravity_adapter.py") {
        return "host-assets/mcp/";
    }
    return std::nullopt;
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the quoting, adds a double-quoted quote and opens it again: it's becomes 'it'"'"'s'.
// shellWords reads that back as the single word it's, which the comparison of commands relies on.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\"'\"'";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// lstat looks at the path itself, so a symbolic link is refused even when it leads to a regular
// file. A path that cannot be examined also counts as no.
bool isRegularByOwnAttributes(const Path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectoryByOwnAttributes(const Path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link whose target is gone counts as missing here, although lstat would still find the link
// itself.
bool existsFollowingLinks(const Path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Links are followed, so a command linked into a bin folder counts. The kind is tested too because
// folders usually carry the execute bit, and AT_EACCESS asks with the effective user and group
// instead of the real ones.
bool isExecutableFile(const Path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

[[noreturn]] void throwSystemError(int error, const Path& path) {
    throw fs::filesystem_error("host file", path, std::error_code(error, std::generic_category()));
}

// Links resolved in every component that exists, then the path made plain.
Path hostIntegrationResolvedPath(const Path& path) {
    // The path may end in parts that do not exist yet; those are kept as written after the
    // resolved part. If resolving fails, the path is only tidied as text and its links stay
    // unresolved.
    std::error_code error;
    Path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

// The pointer refers into the given object and is valid only while that object lives unchanged. A
// missing key and a value that is no object both give null, but a key holding JSON null gives a
// pointer to that null, which callers must tell apart by type.
const JSON* hostIntegrationMember(const JSON& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> textCommand(const JSON& hookEntry) {
    const JSON* command = hostIntegrationMember(hookEntry, "command");
    if (command == nullptr || !command->is_string()) {
        return std::nullopt;
    }
    return command->get<std::string>();
}

// Every hook entry object under object "hooks" → event → each group's "hooks".
template <class Visit>
void forEachEntry(const JSON& object, const char* event, Visit&& visit) {
    // Parts of the wrong shape are passed over instead of raising an error, so this can walk a
    // document that validateHooks has not seen. The references handed to visit point into the
    // object.
    const JSON* hooks = hostIntegrationMember(object, "hooks");
    const JSON* groups = hooks ? hostIntegrationMember(*hooks, event) : nullptr;
    if (groups == nullptr || !groups->is_array()) {
        return;
    }
    for (const JSON& group : *groups) {
        const JSON* entries = hostIntegrationMember(group, "hooks");
        if (entries == nullptr || !entries->is_array()) {
            continue;
        }
        for (const JSON& hookEntry : *entries) {
            if (hookEntry.is_object()) {
                visit(hookEntry);
            }
        }
    }
}

// An empty list passes, since no item contradicts the rule.
bool isListOfObjects(const JSON& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const JSON& item) { return item.is_object(); });
}

// Expects an object. One without keys passes, because there is no foreign key to find.
bool keysWithin(const JSON& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            return false;
        }
    }
    return true;
}

// A group a product entry may be taken out of: only hooks and an unconditional matcher.
bool plainGroup(const JSON& group) {
    // A group with further keys may carry settings that this code does not understand, so its
    // entries are left alone.
    if (!keysWithin(group, {"hooks", "matcher"})) {
        return false;
    }
    if (const JSON* matcher = hostIntegrationMember(group, "matcher")) {
        // A matcher that is no string is replaced by a word that is neither empty nor "*", so it
        // fails the next test just like a matcher that limits the group. A missing matcher, "" and
        // "*" all count as unconditional.
        const std::string text = matcher->is_string() ? matcher->get<std::string>() : "__unknown__";
        if (!text.empty() && text != "*") {
            return false;
        }
    }
    return true;
}

// Throws unless the bytes hold an object whose hook groups have the expected shape, so callers can
// take the hooks for granted afterwards. The validation and the parsing must get the same syntax,
// or one would judge a different language from the other.
JSON parsedSettings(const Bytes& bytes, NativeJSONSetting::Syntax syntax = NativeJSONSetting::Syntax::strict) {
    NativeJSONSetting::validateObject(bytes, syntax);
    JSON object = NativeJSONSetting::parsedObject(bytes, syntax);
    if (!object.is_object()) {
        throw NativeHostIntegration::failure("JSON 최상위 값이 객체가 아닙니다.");
    }
    NativeHostIntegration::validateHooks(object);
    return object;
}

// ---- XML property lists ----

class PropertyListReader {
  public:
    // Keeps only a view, so the text must outlive the reader. One cursor, at_, moves forward
    // through the text; once a step fails the whole read is given up, and no step tries again from
    // an earlier place.
    explicit PropertyListReader(std::string_view text) : text_(text) {}

    // Reads the prolog, the plist tag, one dictionary and the closing tag in that order. A
    // truncated file gives nothing even when the identifier was already read, because the closing
    // tag is required before the result is returned. Text after that tag is not looked at.
    std::optional<std::string> bundleIdentifier() {
        skipProlog();
        if (!consumeTag("plist", true)) {
            return std::nullopt;
        }
        skipBlanks();
        if (!startsWith("<dict>")) {
            return std::nullopt;
        }
        std::optional<std::string> identifier;
        // Only this outermost dictionary gets a place to store the identifier; the nested ones are
        // read just to get past them.
        if (!readDictionary(0, &identifier)) {
            return std::nullopt;
        }
        skipBlanks();
        if (!startsWith("</plist>")) {
            return std::nullopt;
        }
        return identifier;
    }

  private:
    // Bounds the recursion, so deeply nested input fails instead of using up the stack. A nested
    // array costs one level and a nested dictionary two, one in readValue and one in
    // readDictionary: the 32nd dictionary inside the top one stands at depth 64 and can only be
    // empty, since a value in it would be at 65.
    static constexpr int maximumDepth = 64;

    bool startsWith(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }

    void skipBlanks() {
        while (at_ < text_.size()) {
            if (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r') {
                ++at_;
            } else if (startsWith("<!--")) {
                // The search starts after the four opening characters, so the dashes of the
                // opening cannot serve as the close. A comment without an end moves the cursor to
                // the end of the text, where the next expected tag is not found.
                const std::size_t end = text_.find("-->", at_ + 4);
                at_ = end == std::string_view::npos ? text_.size() : end + 3;
            } else {
                return;
            }
        }
    }

    void skipProlog() {
        while (true) {
            skipBlanks();
            if (startsWith("<?") || startsWith("<!DOCTYPE")) {
                // Each declaration ends at its first '>'. A DOCTYPE with declarations of its own
                // inside therefore leaves the cursor in its middle, the plist tag does not follow,
                // and the read yields nothing.
                const std::size_t end = text_.find('>', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // "<name" with any attributes up to ">".
    bool consumeTag(std::string_view name, bool attributes) {
        if (!startsWith("<") || !text_.substr(at_ + 1).starts_with(name)) {
            return false;
        }
        const std::size_t after = at_ + 1 + name.size();
        // The character after the name must end it, so asking for "key" does not accept "<keys>".
        // A space is accepted only where attributes are allowed, which is the case for plist
        // alone. The cursor moves only when the whole tag is there.
        if (after >= text_.size() || (text_[after] != '>' && !(attributes && text_[after] == ' '))) {
            return false;
        }
        const std::size_t end = text_.find('>', after);
        if (end == std::string_view::npos) {
            return false;
        }
        at_ = end + 1;
        return true;
    }

    // Returns the decoded text before the closing tag and puts the cursor behind that tag. Text
    // that holds a '<', such as a nested tag, a comment or a CDATA section, is refused instead of
    // being taken literally.
    std::optional<std::string> textUntil(std::string_view close) {
        const std::size_t end = text_.find(close, at_);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view raw = text_.substr(at_, end - at_);
        at_ = end + close.size();
        if (raw.find('<') != std::string_view::npos) {
            return std::nullopt;
        }
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            // Only these five names are decoded; any other '&', including a numeric reference such
            // as &#38;, makes the text unreadable. Each is decoded once: &amp;lt; becomes the four
            // characters &lt; and not '<'.
            static constexpr std::array<std::pair<std::string_view, char>, 5> entities{
                {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
            bool known = false;
            for (const auto& [name, character] : entities) {
                if (raw.substr(i).starts_with(name)) {
                    out += character;
                    // The loop adds one more, so after &amp; at position 0 the index goes to 4
                    // here and the next character read is the one at 5.
                    i += name.size() - 1;
                    known = true;
                    break;
                }
            }
            if (!known) {
                return std::nullopt;
            }
        }
        return out;
    }

    // One value; its text when it is a <string>.
    bool readValue(int depth, std::optional<std::string>* string) {
        // The depth is tested before anything is consumed, and both nested branches pass a larger
        // depth, which is what makes the recursion end. The out parameter may be null when the
        // caller does not want the text.
        if (depth > maximumDepth) {
            return false;
        }
        skipBlanks();
        // The empty forms need their own test, because "<dict/>" does not start with "<dict>". Of
        // these only "<string/>" sets the text, to an empty string, which differs from the unset
        // value left by the other kinds.
        for (const std::string_view empty : {"<true/>", "<false/>", "<dict/>", "<array/>", "<string/>", "<data/>"}) {
            if (startsWith(empty)) {
                at_ += empty.size();
                if (empty == "<string/>" && string) {
                    *string = std::string();
                }
                return true;
            }
        }
        if (startsWith("<dict>")) {
            // Passing null here keeps a CFBundleIdentifier inside a nested dictionary from being
            // taken for the bundle's own.
            return readDictionary(depth + 1, nullptr);
        }
        if (startsWith("<array>")) {
            at_ += 7;
            while (true) {
                skipBlanks();
                if (startsWith("</array>")) {
                    at_ += 8;
                    return true;
                }
                // Each round either consumes a value or fails, and the end of the text fails as
                // well, so an array that is never closed cannot loop forever.
                if (at_ >= text_.size() || !readValue(depth + 1, nullptr)) {
                    return false;
                }
            }
        }
        for (const std::string_view scalar : {"string", "integer", "real", "date", "data"}) {
            if (consumeTag(scalar, false)) {
                // The content of numbers, dates and data is not checked, only passed over; the
                // text is handed out for a string alone.
                auto text = textUntil("</" + std::string(scalar) + ">");
                if (!text) {
                    return false;
                }
                if (scalar == "string" && string) {
                    *string = std::move(*text);
                }
                return true;
            }
        }
        return false;
    }

    // A dictionary starting at "<dict>"; with `identifier`, its CFBundleIdentifier string.
    bool readDictionary(int depth, std::optional<std::string>* identifier) {
        if (depth > maximumDepth || !consumeTag("dict", false)) {
            return false;
        }
        // Expects key and value in turn until the closing tag. A key without a value fails,
        // because readValue does not accept "</dict>" as a value.
        while (true) {
            skipBlanks();
            if (startsWith("</dict>")) {
                at_ += 7;
                return true;
            }
            if (!consumeTag("key", false)) {
                return false;
            }
            const auto key = textUntil("</key>");
            if (!key) {
                return false;
            }
            // Made anew for each key, so the text of an earlier string cannot be taken for the
            // value of a later key.
            std::optional<std::string> value;
            if (!readValue(depth + 1, &value)) {
                return false;
            }
            // With a repeated key the last one counts, and a last value that is no string clears
            // what an earlier one had set.
            if (identifier && *key == "CFBundleIdentifier") {
                *identifier = value;
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::string> propertyListBundleIdentifier(std::string_view text) {
    return PropertyListReader(text).bundleIdentifier();
}

// ---- The value ----

std::optional<Host> NativeHostIntegration::host(std::string_view identifier) noexcept {
    // The comparison is exact, so "codex" is found and "Codex" is not.
    for (const HostEntry& candidate : hostTable) {
        if (candidate.id == identifier) {
            return candidate.host;
        }
    }
    return std::nullopt;
}

std::string_view NativeHostIntegration::rawValue(Host host) noexcept { return entry(host).id; }

std::string_view NativeHostIntegration::title(Host host) noexcept { return entry(host).title; }

std::string NativeHostIntegration::InstallPlan::metadataPolicy() const {
    return transaction.metadataPolicy == NativeHostConfigurationTransaction::MetadataPolicy::retainOriginalProvenance
               ? "retainOriginalProvenance"
               : "strictCopy";
}

Error<NativeHostIntegrationError> NativeHostIntegration::failure(std::string message) {
    return Error<NativeHostIntegrationError>(NativeHostIntegrationError::failure, std::move(message));
}

NativeHostIntegration NativeHostIntegration::forApplication(Path home_, Path repositoryRoot, Path dataRoot_) {
    NativeHostIntegration integration(std::move(home_), std::move(repositoryRoot), std::move(dataRoot_));
    // The folder that holds the bundle is stored, not the bundle itself. When no bundle is found,
    // the member keeps the value the constructor gave it.
    if (const auto bundle = NativeCanonicalBundle::directory()) integration.resourceRoot = bundle->parent_path();
    return integration;
}

// The member tools is built from the member home, not from the moved parameter, so home has to be
// declared before tools in the class. Lists passed in replace the usual folders entirely: an empty
// list means that nothing is searched, and with given executable folders PATH is not read.
NativeHostIntegration::NativeHostIntegration(Path home_, Path repositoryRoot, Path dataRoot_,
                                             std::optional<std::vector<Path>> applicationRoots,
                                             std::optional<std::vector<Path>> executableDirectories,
                                             std::optional<Path> embeddedApplication_)
    : home(std::move(home_)), root(std::move(repositoryRoot)), dataRoot(std::move(dataRoot_)),
      embeddedApplication(std::move(embeddedApplication_)), tools(NativeOutsideToolHomes::inHome(home)) {
    if (applicationRoots) {
        apps = std::move(*applicationRoots);
    } else {
        apps = {"/Applications", home / "Applications"};
    }
    if (executableDirectories) {
        bins = std::move(*executableDirectories);
        return;
    }
    // The fixed folders come first and those of PATH are added after them. A folder may appear
    // twice, which does no harm because binTest only asks whether any of them holds the program.
    bins = {home / ".local/bin", home / ".antigravity/antigravity/bin", home / ".antigravity-ide/antigravity-ide/bin"};
    bins.insert(bins.end(), {"/usr/local/bin", "/usr/bin"});
    if (const auto path = lookup(processEnvironment(), "PATH")) {
        for (const std::string& folder : searchPathFolders(*path))
            bins.emplace_back(folder);
    }
}

Path NativeHostIntegration::config(Host host) const {
    if (const auto file = entry(host).config) return tools.path(*file);
    return home / perplexitySettings;
}

std::optional<NativeOutsideToolHomes::Program> NativeHostIntegration::program(Host host) noexcept {
    if (const auto file = entry(host).config) return NativeOutsideToolHomes::programOf(*file);
    return std::nullopt;
}

const std::optional<NativeOutsideToolHomes::UnusableHome>& NativeHostIntegration::unusableHome(Host host) const {
    // The function returns a reference, so the empty answer for a host without a program must
    // outlive the call; a local value would be gone by the time the caller reads it.
    static const std::optional<NativeOutsideToolHomes::UnusableHome> none;
    const auto named = program(host);
    return named ? tools.unusable(*named) : none;
}

Path NativeHostIntegration::scope(Host host) const {
    // A program's own folder where the home is not its parent: the folder that holds it.
    const NativeOutsideToolHomes inHome = NativeOutsideToolHomes::inHome(home);
    // With the home /h and the usual folder /h/.tool, a tool that uses /h/.tool gives /h, while
    // one moved to /work/tool gives /work. The comparison is between paths as written, without
    // resolving links.
    const auto around = [this](const Path& folder, const Path& usual) {
        return folder == usual ? home : folder.parent_path();
    };
    switch (host) {
    case Host::codex:
        return around(tools.codexHome(), inHome.codexHome());
    case Host::claude:
        return around(tools.claudeConfigFolder(), inHome.claudeConfigFolder());
    case Host::gemini:
        return around(tools.geminiFolder(), inHome.geminiFolder());
    // These two have no folder to compare here, so their scope is the home.
    case Host::antigravity:
    case Host::perplexity:
        break;
    }
    return home;
}

// inspect looks for this exact path inside the settings of Antigravity and Perplexity, so a change
// to it makes connections written with the former path look absent.
Path NativeHostIntegration::agentsPath() const {
    if (embeddedApplication) {
        return *embeddedApplication /
               "Contents/Resources/Tavrix_TavrixNativeRuntime.bundle/Contents/Resources/AGENTS.md";
    }
    return root / "AGENTS.md";
}

Path NativeHostIntegration::asset(std::string_view name) const {
    // An embedded application is the only source when there is one: the path is returned without a
    // look at the disk or at the repository.
    if (embeddedApplication) {
        return *embeddedApplication / "Contents/Resources/Tavrix_TavrixNativeRuntime.bundle/Contents/Resources" / name;
    }
    const Path candidate = root / "scripts" / name;
    // The repository's copy wins over the bundle's. A symbolic link in the scripts folder does not
    // count as a copy, so the search goes on to the bundle.
    if (isRegularByOwnAttributes(candidate)) {
        return candidate;
    }
    if (const auto folder = resourceFolder(name)) {
        if (auto found = NativeCanonicalBundle::file(std::string(*folder) + std::string(name))) {
            return *found;
        }
    }
    // Nothing was found, and the path is returned all the same: callers always get a name to put
    // in a command, and inspect notices the absence by testing the file itself.
    return candidate;
}

Path NativeHostIntegration::wrapper(Host host) const {
    return asset(embeddedApplication ? contextScript : entry(host).script);
}

// Builds the line a host's hook is expected to run. hasContext recognises a connection by
// comparing words with this text, so a change to any option, path or their order makes hooks that
// are already installed look missing.
std::string NativeHostIntegration::command(Host host) const {
    const std::string policy = quoted((root / "contracts/control-plane-activation-v2.json").native());
    const std::string id(rawValue(host));
    if (embeddedApplication) {
        // Links are resolved here, so when python3 is a link the command names the file it leads
        // to, and a hook that names the link itself does not match.
        const Path interpreter =
            hostIntegrationResolvedPath(*embeddedApplication / "Contents/Resources/tavrix-runtime/python/bin/python3");
        return quoted(interpreter.native()) + " -B " + quoted(asset(contextScript).native()) + " --host " + id +
               " --format hook --activation-policy " + policy;
    }
    const std::string script = quoted(wrapper(host).native());
    switch (host) {
    case Host::codex:
    case Host::claude:
        return "/bin/sh " + script;
    case Host::gemini:
        return "python3 -B " + script + " --host gemini --format hook --activation-policy " + policy;
    case Host::antigravity:
    case Host::perplexity:
        break;
    }
    // For these two hosts the command is the bare script. inspect does not search for it; it looks
    // for the path from agentsPath instead.
    return script;
}

// ---- Words and commands ----

std::optional<std::vector<std::string>> NativeHostIntegration::shellWords(std::string_view text) {
    // Splits at white space and removes quotes, nothing more: a backslash, a dollar sign or a
    // semicolon stays an ordinary character. /bin/sh '/a b/x.sh' gives the two words /bin/sh and
    // /a b/x.sh. Text that cannot be decoded gives nothing.
    const auto scalars = unicode::decode(text);
    if (!scalars) {
        return std::nullopt;
    }
    std::vector<std::string> words;
    std::u32string current;
    std::optional<char32_t> quote;
    for (const char32_t c : *scalars) {
        if (quote) {
            // Only the same kind of quote closes, so a double quote inside single quotes is text.
            // Closing does not end the word; quoted and unquoted pieces that touch are joined.
            if (c == *quote) {
                quote.reset();
            } else {
                current += c;
            }
        } else if (c == U'\'' || c == U'"') {
            quote = c;
        } else if (unicode::isWhiteSpaceOrNewline(c)) {
            // A word is stored only when it has characters, so runs of blanks add nothing, and
            // neither does an empty pair of quotes: a '' b gives a and b.
            if (!current.empty()) {
                words.push_back(unicode::encode(current));
                current.clear();
            }
        } else {
            current += c;
        }
    }
    // An unclosed quote gives no words at all, so a half-written command does not compare equal to
    // anything.
    if (quote) {
        return std::nullopt;
    }
    if (!current.empty()) {
        words.push_back(unicode::encode(current));
    }
    return words;
}

bool NativeHostIntegration::equivalentWrapperCommand(const std::optional<std::string>& actual,
                                                     const std::string& expected) {
    if (!actual) {
        return false;
    }
    auto expectedWords = shellWords(expected);
    auto actualWords = shellWords(*actual);
    if (!expectedWords || !actualWords) {
        return false;
    }
    static constexpr std::array<std::string_view, 4> shells{"sh", "/bin/sh", "bash", "/bin/bash"};
    // One leading shell name is dropped on both sides, so "/bin/sh /r/x.sh", "bash /r/x.sh" and
    // "/r/x.sh" are all equal. Options stay, which keeps "sh -x /r/x.sh" different. A single word
    // is kept whole, since dropping it would leave an empty list.
    for (auto* words : {&*expectedWords, &*actualWords}) {
        if (words->size() >= 2 && std::find(shells.begin(), shells.end(), words->front()) != shells.end()) {
            words->erase(words->begin());
        }
    }
    return *expectedWords == *actualWords;
}

// Looks at the command text alone and does not ask for the entry's type, unlike the Gemini branch
// of hasContext and the test for product entries in consolidatedClaudeEntries.
bool NativeHostIntegration::hasCommand(const JSON& object, const std::string& command) {
    bool found = false;
    forEachEntry(object, "UserPromptSubmit", [&](const JSON& hookEntry) {
        found = found || equivalentWrapperCommand(textCommand(hookEntry), command);
    });
    return found;
}

// Recognises the context script run directly by Python, which the comparison with command() would
// miss. "python3 script --host claude" has four words and five with -B; what remains after the
// program and -B must be exactly the script's asset path, --host and claude.
bool NativeHostIntegration::directClaudeContextCommand(const std::optional<std::string>& command) const {
    if (!command) {
        return false;
    }
    const auto words = shellWords(*command);
    if (!words || words->size() < 4 || words->size() > 5) {
        return false;
    }
    static const Regex python("^python[0-9.]*$");
    // Only the file name is tested, so the interpreter may be in any folder: /usr/bin/python3
    // passes and python3-config does not.
    if (!python.matches(Path(words->front()).filename().native())) {
        return false;
    }
    std::vector<std::string> rest(words->begin() + 1, words->end());
    if (!rest.empty() && rest.front() == "-B") {
        rest.erase(rest.begin());
    }
    return rest == std::vector<std::string>{asset(contextScript).native(), "--host", "claude"};
}

bool NativeHostIntegration::hasContext(const JSON& object, Host host) const {
    if (host == Host::gemini) {
        // Gemini's hook is under BeforeAgent, and the entry must also say that its type is
        // "command". The other hosts are searched under UserPromptSubmit.
        const std::string expected = command(Host::gemini);
        bool found = false;
        forEachEntry(object, "BeforeAgent", [&](const JSON& hookEntry) {
            const JSON* type = hostIntegrationMember(hookEntry, "type");
            found = found || (type != nullptr && type->is_string() && type->get<std::string>() == "command" &&
                              equivalentWrapperCommand(textCommand(hookEntry), expected));
        });
        return found;
    }
    // Claude alone has a second accepted spelling, so the direct form is tried only after the
    // usual command was not found.
    if (hasCommand(object, command(host))) {
        return true;
    }
    if (host != Host::claude) {
        return false;
    }
    bool found = false;
    forEachEntry(object, "UserPromptSubmit",
                 [&](const JSON& hookEntry) { found = found || directClaudeContextCommand(textCommand(hookEntry)); });
    return found;
}

// Settings without hooks are accepted, but "hooks": null is not, because the key is there and its
// value is no object.
void NativeHostIntegration::validateHooks(const JSON& object) {
    const JSON* hooks = hostIntegrationMember(object, "hooks");
    if (hooks == nullptr) {
        return;
    }
    if (!hooks->is_object()) {
        throw failure("hooks가 객체가 아닙니다.");
    }
    // Only the two events this code reads are checked. Hooks of other events may have any shape
    // and do not make the file unreadable.
    for (const char* event : {"UserPromptSubmit", "BeforeAgent"}) {
        const JSON* groups = hostIntegrationMember(*hooks, event);
        if (groups == nullptr) {
            continue;
        }
        if (!isListOfObjects(*groups)) {
            throw failure(std::string(event) + "이 목록이 아닙니다.");
        }
        for (const JSON& group : *groups) {
            const JSON* entries = hostIntegrationMember(group, "hooks");
            // A group needs a list of entries, though that list may be empty. An entry without a
            // command passes; one whose command is not a string does not.
            if (group.empty() || entries == nullptr || !isListOfObjects(*entries)) {
                throw failure("기존 hook 항목 형식이 아닙니다.");
            }
            for (const JSON& hookEntry : *entries) {
                const JSON* command = hostIntegrationMember(hookEntry, "command");
                if (command != nullptr && !command->is_string()) {
                    throw failure("기존 hook 항목 형식이 아닙니다.");
                }
            }
        }
    }
}

// Works on a copy and returns the UserPromptSubmit groups with at most one product entry left in
// the plain groups, plus whether one was taken out. With two plain groups that each hold only the
// product entry, the first stays, the second goes and the flag is true.
std::pair<JSON, bool> NativeHostIntegration::consolidatedClaudeEntries(const JSON& object,
                                                                       std::optional<bool> pluginSupplied) const {
    const JSON* hooks = hostIntegrationMember(object, "hooks");
    const JSON* groups = hooks ? hostIntegrationMember(*hooks, "UserPromptSubmit") : nullptr;
    if (groups == nullptr || !isListOfObjects(*groups)) {
        // An empty list together with false means that there was nothing to work on, not that
        // groups were removed.
        return {JSON::array(), false};
    }
    // Starts as true when the plugin already supplies the hook; then every product entry in the
    // plain groups is surplus, even a single one. Without an answer from the caller the plugin's
    // files are read from disk.
    bool seen = pluginSupplied ? *pluginSupplied : !pluginHookFiles(object).empty();
    bool changed = false;
    const std::string expected = command(Host::claude);
    JSON result = JSON::array();
    for (const JSON& group : *groups) {
        const JSON* entries = hostIntegrationMember(group, "hooks");
        // Such a group is copied unchanged, and a product entry in it does not set seen, so it
        // does not cause the removal of an unconditional one elsewhere.
        if (!plainGroup(group) || entries == nullptr || !isListOfObjects(*entries)) {
            result.push_back(group);
            continue;
        }
        JSON surviving = JSON::array();
        for (const JSON& hookEntry : *entries) {
            const JSON* type = hostIntegrationMember(hookEntry, "type");
            const auto text = textCommand(hookEntry);
            // An entry with any further key is not treated as the product's, because removing it
            // would also lose a setting somebody added. Both spellings of the command count as the
            // same hook.
            const bool product = type != nullptr && type->is_string() && type->get<std::string>() == "command" &&
                                 keysWithin(hookEntry, {"type", "command", "timeout"}) &&
                                 (equivalentWrapperCommand(text, expected) || directClaudeContextCommand(text));
            if (!product) {
                surviving.push_back(hookEntry);
            } else if (!seen) {
                seen = true;
                surviving.push_back(hookEntry);
            } else {
                changed = true;
            }
        }
        // Drops a group only when the removal emptied it. A group that was empty from the start is
        // kept as it was.
        if (!entries->empty() && surviving.empty()) {
            continue;
        }
        JSON kept = group;
        kept["hooks"] = std::move(surviving);
        result.push_back(std::move(kept));
    }
    return {result, changed};
}

// ---- Reading host files ----

Path NativeHostIntegration::resolvedTarget(const Path& path) const {
    Path current = path;
    // Only links in the last component are followed by hand, one per round. A path that does not
    // exist ends the loop without an error, so a link to a missing file gives the path where that
    // file would be.
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            break;
        }
        if (hops == maximumLinkHops) {
            throw failure("심볼릭 링크 깊이가 너무 깊습니다.");
        }
        std::error_code error;
        const Path destination = fs::read_symlink(current, error);
        if (error) {
            throw fs::filesystem_error("host file link", current, error);
        }
        // A relative target counts from the folder of the link: /h/a/s.json pointing at
        // ../b/s.json goes on as /h/a/../b/s.json.
        current = destination.native().starts_with('/') ? destination : current.parent_path() / destination;
    }
    struct stat own {};
    // A missing target is accepted, but one that exists must be a regular file, so a folder, a
    // device or a pipe is refused before anyone opens it.
    if (existsFollowingLinks(current) && (::lstat(current.c_str(), &own) != 0 || !S_ISREG(own.st_mode))) {
        throw failure("설정 대상이 일반 파일이 아닙니다.");
    }
    return hostIntegrationResolvedPath(current);
}

// The resolved target is opened once and its kind and size are checked on that descriptor, so a
// file that grows or is swapped after resolution is never read past the bound.
Bytes NativeHostIntegration::boundedData(const Path& path) const {
    const Path target = resolvedTarget(path);
    // O_NOFOLLOW makes the open fail if the last component has become a link since it was
    // resolved, and O_NONBLOCK keeps it from waiting for a writer if a pipe has taken its place.
    // The check on the descriptor below then refuses the pipe.
    const UniqueFd file(sys::openat(AT_FDCWD, target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        throwSystemError(errno, target);
    }
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0) {
        throwSystemError(errno, target);
    }
    if (!S_ISREG(st.st_mode)) {
        throw failure("설정 대상이 일반 파일이 아닙니다.");
    }
    return SecureDirectory::readBounded(
        file.get(), static_cast<std::size_t>(maxBytes), failure("설정 파일이 허용 크기를 넘습니다."),
        fs::filesystem_error("host file", target, std::error_code(EIO, std::generic_category())));
}

// Throws when the file is missing, too large or not in the expected form, so inspect asks first
// whether the file exists and treats the rest as a conflict.
JSON NativeHostIntegration::settingsObject(Host host) const {
    return parsedSettings(boundedData(config(host)), settingsSyntax(host));
}

NativeJSONSetting::Syntax NativeHostIntegration::settingsSyntax(Host host) noexcept {
    if (const auto file = entry(host).config) return NativeOutsideToolHomes::syntax(*file);
    return NativeJSONSetting::Syntax::strict;
}

// Returns the manifest and hook file of the first plugin folder that supplies the expected
// command, or an empty list. The callers use only whether the list is empty.
std::vector<Path> NativeHostIntegration::pluginHookFiles(const JSON& settings) const {
    const JSON* enabled = hostIntegrationMember(settings, "enabledPlugins");
    const JSON* flag = enabled ? hostIntegrationMember(*enabled, "morlenn@local") : nullptr;
    // Only a literal true enables the plugin; with a missing or other value no plugin folder is
    // read.
    if (flag == nullptr || !flag->is_boolean() || !flag->get<bool>()) {
        return {};
    }
    std::vector<Path> folders{tools.claudeConfigFolder() / "plugins/marketplaces/local/plugins/morlenn"};
    std::vector<Path> cached;
    std::error_code error;
    // The error code form does not throw: a missing cache folder simply gives no entries, and an
    // error on the way ends the loop with the entries found so far.
    for (fs::directory_iterator it(tools.claudeConfigFolder() / "plugins/cache/local/morlenn", error), end;
         !error && it != end; it.increment(error)) {
        cached.push_back(it->path());
    }
    // The order in which a directory is read is not defined, so sorting makes the choice
    // repeatable. It goes by bytes and not by number: a folder "10" comes before "9". The
    // marketplace folder stays ahead of all cached ones.
    std::sort(cached.begin(), cached.end(), [](const Path& a, const Path& b) { return a.native() < b.native(); });
    folders.insert(folders.end(), cached.begin(), cached.end());
    const std::string expected = command(Host::claude);
    for (const Path& folder : folders) {
        // The try block covers one folder at a time, so a missing or broken manifest or hook file
        // only rules out that folder and the next one is still examined.
        try {
            const Path manifestPath = folder / ".claude-plugin/plugin.json";
            const Bytes manifestBytes = boundedData(manifestPath);
            const JSON manifest = JSON::parse(manifestBytes.begin(), manifestBytes.end());
            const JSON* name = hostIntegrationMember(manifest, "name");
            if (name == nullptr || !name->is_string() || name->get<std::string>() != "morlenn") {
                continue;
            }
            const Path hooksPath = folder / "hooks.json";
            const JSON hooks = parsedSettings(boundedData(hooksPath));
            if (hasCommand(hooks, expected)) {
                return {manifestPath, hooksPath};
            }
        } catch (const std::exception&) {
            continue;
        }
    }
    return {};
}

// ---- Detection and rows ----

namespace {

// A link to an application folder does not count, whereas binTest does accept a linked program.
bool appTest(const NativeHostIntegration& integration, std::string_view name) {
    return std::any_of(integration.apps.begin(), integration.apps.end(),
                       [&](const Path& folder) { return isDirectoryByOwnAttributes(folder / name); });
}

bool binTest(const NativeHostIntegration& integration, std::string_view name) {
    return std::any_of(integration.bins.begin(), integration.bins.end(),
                       [&](const Path& folder) { return isExecutableFile(folder / name); });
}

bool codexAppTest(const NativeHostIntegration& integration) {
    for (const Path& folder : integration.apps) {
        for (const char* name : {"Codex.app", "ChatGPT.app"}) {
            const Path bundle = folder / name;
            // The identifier is read only where the bundled program exists and can be run. Both
            // must hold, since either application name alone does not show that the bundle is the
            // Codex one.
            if (!isExecutableFile(bundle / "Contents/Resources/codex")) {
                continue;
            }
            try {
                const Bytes plist = integration.boundedData(bundle / "Contents/Info.plist");
                const auto identifier = propertyListBundleIdentifier(
                    std::string_view(reinterpret_cast<const char*>(plist.data()), plist.size()));
                // An unset identifier compares unequal to the text, so a property list that could
                // not be read to its end does not match.
                if (identifier == "com.openai.codex") {
                    return true;
                }
            } catch (const std::exception&) {
                // A property list that does not parse names no Codex bundle.
                noteDroppedError("host bundle identifier");
            }
        }
    }
    return false;
}

// The components found now, in table order.
std::vector<std::string> components(const NativeHostIntegration& integration, Host host) {
    // Uses the same names as installed(), and the two must be kept in step: a component known only
    // here would not be shown, because inspect asks installed() first.
    std::vector<std::string> found;
    const auto add = [&](bool present, const char* name) {
        if (present) {
            found.emplace_back(name);
        }
    };
    switch (host) {
    case Host::codex:
        add(codexAppTest(integration), "Codex 앱");
        add(binTest(integration, "codex"), "Codex CLI");
        break;
    case Host::claude:
        add(appTest(integration, "Claude.app"), "Claude 앱");
        add(binTest(integration, "claude"), "Claude Code CLI");
        break;
    case Host::gemini:
        add(binTest(integration, "gemini"), "Gemini CLI");
        break;
    case Host::antigravity:
        add(appTest(integration, "Antigravity.app"), "Antigravity 앱");
        add(appTest(integration, "Antigravity IDE.app"), "Antigravity IDE");
        add(binTest(integration, "antigravity"), "Antigravity CLI");
        add(binTest(integration, "antigravity-ide"), "Antigravity IDE CLI");
        break;
    case Host::perplexity: {
        add(appTest(integration, "Perplexity.app"), "Perplexity 앱");
        const bool cli = binTest(integration, "perplexity") || binTest(integration, "pplx");
        add(cli, "Perplexity CLI");
        // installed() also accepts Perplexity when only one of its settings folders exists. No
        // application or program is found then, and this entry keeps the row's text from starting
        // without a name.
        if (found.empty()) {
            found.emplace_back("Perplexity 어댑터");
        }
        break;
    }
    }
    return found;
}

} // namespace

bool NativeHostIntegration::installed(Host host) const {
    switch (host) {
    case Host::codex:
        return codexAppTest(*this) || binTest(*this, "codex");
    case Host::claude:
        return appTest(*this, "Claude.app") || binTest(*this, "claude");
    case Host::gemini:
        return binTest(*this, "gemini");
    case Host::antigravity:
        return appTest(*this, "Antigravity.app") || appTest(*this, "Antigravity IDE.app") ||
               binTest(*this, "antigravity") || binTest(*this, "antigravity-ide");
    case Host::perplexity:
        // A settings folder in the home is enough for this host, even without an application or a
        // program.
        return appTest(*this, "Perplexity.app") || binTest(*this, "perplexity") || binTest(*this, "pplx") ||
               existsFollowingLinks(home / ".config/perplexity") || existsFollowingLinks(home / ".perplexity");
    }
    return false;
}

// The checks run from general to particular, and the first one that fails decides the status: host
// present, usable home, assets, configuration file, then its content. Exceptions become a
// "conflict" row, so one broken host does not stop the list of all hosts.
NativeHostIntegrationRow NativeHostIntegration::inspect(Host host) const {
    const auto row = [&](std::string status, std::string_view detail) {
        // Members in braces are evaluated from left to right, so the status is compared before it
        // is moved into the row. Putting the move first would compare a string that has already
        // been emptied. Every status but "not_installed", conflicts included, reports the host as
        // installed.
        return NativeHostIntegrationRow{std::string(rawValue(host)), std::string(title(host)),
                                        status != "not_installed", std::move(status), std::string(detail)};
    };
    const auto installedRow = [&] {
        std::string detail;
        for (const std::string& component : components(*this, host)) {
            detail += detail.empty() ? component : " · " + component;
        }
        return row("installed", detail + std::string(installedSuffix));
    };
    try {
        if (!installed(host)) {
            return row("not_installed", "앱 또는 CLI를 찾지 못했습니다.");
        }
        // Comes before any use of config(), whose path depends on the home that is unusable here.
        if (const auto& unusable = unusableHome(host)) {
            return row("conflict", unusable->sentence());
        }
        // The first two hosts need both the guidance file and the context script; the others need
        // just their wrapper. A link in place of any of these files counts as missing.
        const bool assets =
            host == Host::antigravity || host == Host::perplexity
                ? isRegularByOwnAttributes(agentsPath()) && isRegularByOwnAttributes(asset(contextScript))
                : isRegularByOwnAttributes(wrapper(host));
        if (!assets) {
            return row("assets_missing", "기존 연결 자산을 안전하게 찾지 못했습니다.");
        }
        // A configuration link whose target is gone is treated as no configuration yet, not as a
        // conflict.
        if (!existsFollowingLinks(config(host))) {
            return row("restart_required", "운영 맥락 연결이 아직 없습니다.");
        }
        if (host == Host::antigravity) {
            // This host's file is searched as plain text and not parsed, so the path may stand
            // anywhere in it; only its size, kind and encoding are checked.
            std::string text;
            try {
                const Bytes bytes = boundedData(config(host));
                text.assign(bytes.begin(), bytes.end());
                if (!unicode::isValidUtf8(text)) {
                    return row("conflict", unreadableDetail);
                }
            } catch (const std::exception&) {
                return row("conflict", unreadableDetail);
            }
            if (text.find(agentsPath().native()) != std::string::npos) {
                return installedRow();
            }
            return row("restart_required",
                       "이 앱이 확인하는 연결 표식을 찾지 못했습니다. 다른 경로의 연결·실제 수신은 미확인입니다.");
        }
        JSON object;
        try {
            object = settingsObject(host);
        } catch (const std::exception&) {
            return row("conflict", unreadableDetail);
        }
        switch (host) {
        case Host::perplexity: {
            const JSON* context = hostIntegrationMember(object, "tavrix_context");
            // Compared as text, so another spelling of the same place, for instance through a
            // link, does not match.
            if (context != nullptr && context->is_string() && context->get<std::string>() == agentsPath().native()) {
                return installedRow();
            }
            return row("restart_required",
                       "이 앱이 확인하는 연결 경로와 일치하지 않습니다. 다른 경로의 연결·실제 수신은 미확인입니다.");
        }
        case Host::claude:
            // Duplicates must be tested before presence, because settings with two product entries
            // also satisfy hasContext and would be reported as installed. One entry in the
            // settings next to an enabled plugin that supplies the hook is a duplicate too.
            if (consolidatedClaudeEntries(object, std::nullopt).second) {
                return row("restart_required",
                           "같은 운영 맥락이 중복 등록되어 있습니다. 설치 버튼에서 정리할 수 있습니다.");
            }
            // The hook may come from the settings or from the plugin; either one is enough.
            if (hasContext(object, host) || !pluginHookFiles(object).empty()) {
                return installedRow();
            }
            return row("restart_required", hookMissingDetail);
        // Reached by Codex and Gemini, since Antigravity has already returned above.
        default:
            return hasContext(object, host) ? installedRow() : row("restart_required", hookMissingDetail);
        }
    } catch (const std::exception&) {
        return row("conflict", unreadableDetail);
    }
}

std::vector<NativeHostIntegrationRow> NativeHostIntegration::inspect() const {
    std::vector<NativeHostIntegrationRow> rows;
    for (const Host host : allHosts) {
        rows.push_back(inspect(host));
    }
    return rows;
}

// Installs nothing: it takes the rows of inspect and relabels those that lack only the connection.
// Rows with a conflict, missing assets or no host keep their status, because approval would not
// settle them.
std::vector<NativeHostIntegrationRow> NativeHostIntegration::installDetected() const {
    std::vector<NativeHostIntegrationRow> rows = inspect();
    for (NativeHostIntegrationRow& row : rows) {
        if (row.installed && row.status == "restart_required") {
            row.status = "approval_required";
            row.detail = "대상별 변경 계획을 확인하고 승인해야 합니다. 설정은 바꾸지 않았습니다.";
        }
    }
    return rows;
}

} // namespace tavrix
