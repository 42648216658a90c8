/*
 * Turns files and model output into checked values for the responder, and builds the prompt
 * between them. Reading confines a path to given roots and returns its bytes with their hash; the
 * parsers then take identity and profile from such text by a small line-based subset of Markdown
 * and TOML. The prompt builder fits source excerpts into a byte budget, and the answer parser
 * accepts one exact JSON shape. Apart from reading the file system the functions keep no state,
 * and refusals are thrown as the application error.
 */
#include "runtime/responder/NativeProjectResponderInputs.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONScan.hpp"
#include "runtime/responder/JSONDuplicateKeyScanner.hpp"
#include "runtime/responder/NativeProjectResponderApplicationError.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrix::NativeProjectResponderInputs {

namespace fs = std::filesystem;
using Failure = NativeProjectResponderApplicationError;

namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Goes from left to right and does not look at replaced text again. The searched text must not be
// empty: start would then stop advancing and the loop would not end.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        out.append(text.substr(start, found - start));
        out.append(to);
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// Device and inode say it is the same file; size and modification time, down to the nanosecond,
// say that it was not rewritten in between.
bool sameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool isPermitted(const std::string& file, const std::vector<fs::path>& roots) {
    for (const auto& root : roots) {
        const std::string prefix = resolvedPath(root).string();
        if (file == prefix) return true;
        // The slash keeps sibling names out: the root "/p/app" must not admit "/p/application/x".
        // The root "/" already ends in one and gets no second. The file has to come in resolved,
        // since this is a plain text comparison.
        const std::string below = prefix.ends_with('/') ? prefix : prefix + "/";
        if (file.starts_with(below)) return true;
    }
    return false;
}

const char* const identityKeys[] = {"project_root", "representative_agent_or_skill", "canonical_sot_path"};

} // namespace

// Works on the text of the path and follows no link: "/a/b/../c/" becomes "/a/c". Relative paths
// start from the current directory of the process.
fs::path standardizedPath(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    std::string text = absolute.lexically_normal().string();
    // lexically_normal keeps a trailing slash, which would make equal paths differ as text. The
    // size test leaves "/" intact.
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    return fs::path(text);
}

fs::path resolvedPath(const fs::path& path) {
    const fs::path standardized = standardizedPath(path);
    std::error_code error;
    // Links are resolved in the part of the path that exists, and a missing rest is kept as it
    // stands. Success therefore does not prove that the file exists, and callers check that
    // themselves.
    const fs::path resolved = fs::weakly_canonical(standardized, error);
    if (error) return standardized;
    return standardizedPath(resolved);
}

FileSnapshot readSelected(const fs::path& file, const std::vector<fs::path>& roots) {
    // System calls end a path at the first NUL, so "/p/a" followed by NUL and "b" would be checked
    // as one name and opened as another.
    if (file.empty() || file.native().find('\0') != std::string::npos) fail(Failure::unsafePath);
    const fs::path standardized = standardizedPath(file);
    struct stat entry {};
    // A link as the last component is refused here. Links among the parent directories are
    // allowed, but the resolved path must still lie below a permitted root.
    if (::lstat(standardized.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) fail(Failure::unsafeFile);
    const std::string resolved = resolvedPath(standardized).string();
    if (!isPermitted(resolved, roots)) fail(Failure::pathOutsideProject);

    // Opened from "/" one component at a time: no link is followed between the check above
    // and the read, and every check below is made on the descriptor that is read.
    auto components = DescriptorWalk::absoluteComponents(resolved);
    if (!components || components->empty()) fail(Failure::unsafeFile);
    const std::string name = components->back();
    components->pop_back();
    const UniqueFd parent = DescriptorWalk::openFromRoot(*components);
    if (!parent) fail(Failure::unsafeFile);
    // O_NOFOLLOW refuses a link put in place of the file since the check, and O_NONBLOCK keeps the
    // open from waiting if a FIFO was put there.
    const UniqueFd descriptor(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!descriptor) fail(Failure::unsafeFile);
    struct stat before {};
    // A link count above one means the file has another name, possibly outside the permitted
    // roots, so it is refused. The sign is tested before the cast, which would turn a negative
    // size into a huge one.
    if (::fstat(descriptor.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1 ||
        before.st_size < 0 || static_cast<std::uint64_t>(before.st_size) > maximumFileBytes) {
        fail(Failure::unsafeFile);
    }
    // A file that grew past the bound while it was read has changed, as one of another size has.
    Bytes data =
        SecureDirectory::readBounded(descriptor.get(), maximumFileBytes, Failure::fileChanged, Failure::unsafeFile);
    // The second status is compared with the one taken before the read, so a write during the read
    // does not pass as a consistent snapshot.
    struct stat after {};
    if (::fstat(descriptor.get(), &after) != 0 || !sameStatus(before, after) ||
        data.size() != static_cast<std::size_t>(before.st_size)) {
        fail(Failure::fileChanged);
    }
    FileSnapshot snapshot;
    // The hash must be taken before the bytes are moved into the snapshot.
    snapshot.sha256 = sha256Hex(ByteView(data));
    snapshot.data = std::move(data);
    return snapshot;
}

std::string digest(ByteView bytes) { return sha256Hex(bytes); }
std::string digest(std::string_view text) { return sha256Hex(text); }

// Looks for lines such as - `project_root`: `/srv/app` and passes over the lines that do not fit.
// If a key appears twice, the later line replaces the earlier value.
Identity parseIdentity(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    unicode::forEachLine(text, [&values](std::string_view line) {
        const auto open = line.find('`');
        if (open == std::string_view::npos) return true;
        const auto close = line.find('`', open + 1);
        if (close == std::string_view::npos) return true;
        const std::string_view key = line.substr(open + 1, close - open - 1);
        // The search starts at the closing backtick, so a colon inside the key is not taken for
        // the separator.
        const auto colon = line.find(':', close);
        if (colon == std::string_view::npos) return true;
        if (std::find(std::begin(identityKeys), std::end(identityKeys), key) == std::end(identityKeys)) return true;
        const std::string_view rest = trimSpacesAndTabs(line.substr(colon + 1));
        // The value has to be the first thing after the colon apart from spaces and tabs. Text
        // after its closing backtick is ignored, which leaves room for a remark.
        if (!rest.starts_with('`')) return true;
        const auto end = rest.find('`', 1);
        if (end == std::string_view::npos) return true;
        values[std::string(key)] = std::string(rest.substr(1, end - 1));
        return true;
    });
    // Presence is what counts here: an empty pair of backticks passes as an empty value, and
    // comparing it is left to the caller.
    for (const char* key : identityKeys) {
        if (!values.contains(std::string_view(key))) fail(Failure::invalidProfile);
    }
    return Identity{values["project_root"], values["representative_agent_or_skill"], values["canonical_sot_path"]};
}

// Cuts the line at the first # outside double quotes: id = "a#b" # note keeps "a#b" and loses the
// note. The blank left before the # is trimmed by parseProfile.
std::string stripTOMLComment(std::string_view line) {
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose a later #.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '#') {
            return std::string(line.substr(0, i));
        }
    }
    return std::string(line);
}

std::string parseTOMLString(std::string_view value) {
    // The length test is needed because a lone quote is both first and last character, and the
    // substr below would then get a length that wraps around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') fail(Failure::invalidProfile);
    const std::string_view inner = value.substr(1, value.size() - 2);
    // Two quotes in a row inside the outer pair are refused, as in "a""b", which is two strings
    // side by side.
    if (inner.find("\"\"") != std::string_view::npos) fail(Failure::invalidProfile);
    // Two escapes are undone, the one for the quote and the one for the backslash. Other sequences
    // such as \n stay as the two characters written.
    return replaceAll(replaceAll(inner, "\\\"", "\""), "\\\\", "\\");
}

std::vector<std::string> parseTOMLStringArray(std::string_view value) {
    if (value.size() < 2 || value.front() != '[' || value.back() != ']') fail(Failure::invalidProfile);
    const std::string_view inner = value.substr(1, value.size() - 2);
    std::vector<std::string_view> pieces;
    bool inString = false;
    std::size_t start = 0;
    // Splits at commas outside strings, so ["a,b", "c"] gives the two pieces "a,b" and "c". The
    // pieces are views into the argument and still carry their quotes.
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (inString) {
            if (c == '\\') {
                if (i + 1 >= inner.size()) fail(Failure::invalidProfile);
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ',') {
            pieces.push_back(trimSpacesAndTabs(inner.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (inString) fail(Failure::invalidProfile);
    pieces.push_back(trimSpacesAndTabs(inner.substr(start)));
    // An empty last piece comes from an empty array or a trailing comma, and both are accepted. An
    // empty piece elsewhere, as in ["a",,"b"], stays in the list and is refused by
    // parseTOMLString.
    if (pieces.back().empty()) pieces.pop_back();
    std::vector<std::string> strings;
    strings.reserve(pieces.size());
    for (const auto piece : pieces)
        strings.push_back(parseTOMLString(piece));
    return strings;
}

// Reads the profile one line at a time, with the current table name as the only context carried
// over. An array has to open and close on one line: a value that is a lone "[" fails as
// invalidProfile.
Profile parseProfile(std::string_view text) {
    std::string table;
    std::map<std::string, std::string, std::less<>> strings;
    std::map<std::string, std::vector<std::string>, std::less<>> arrays;
    std::optional<bool> readOnly;
    unicode::forEachLine(text, [&](std::string_view rawLine) {
        const std::string line = unicode::trimWhiteSpaceAndNewlines(stripTOMLComment(rawLine));
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            table = line.substr(1, line.size() - 2);
            return true;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) return true;
        const std::string key(trimSpacesAndTabs(std::string_view(line).substr(0, equals)));
        const std::string_view value = trimSpacesAndTabs(std::string_view(line).substr(equals + 1));
        // Anything but the bare word true counts as false. A missing line leaves the optional
        // empty, which is a different case in the checks below.
        if (table == "boundaries" && key == "project_surface_read_only") {
            readOnly = value == "true";
        } else if (table == "outputs" && key == "required" && value.starts_with('[')) {
            arrays["required"] = parseTOMLStringArray(value);
        } else if (!table.empty()) {
            // Other tables carry nothing the responder reads.
        } else if (key == "client_facing") {
            // Stored as written, quotes included, because the expected value is a bare boolean.
            // The quoted form "true" therefore does not match the comparison at the end.
            strings["client_facing"] = std::string(value);
        } else if (value.starts_with('[')) {
            arrays[key] = parseTOMLStringArray(value);
        } else if (value.size() < 2) {
            // Too short to be a string.
        } else if (value.front() == '"' && value.back() == '"') {
            // Values of other kinds, such as numbers or bare words, are passed over without an
            // error; one under a required key is noticed as missing below.
            strings[key] = parseTOMLString(value);
        }
        return true;
    });
    for (const char* key : {"id", "project_id", "runtime", "canonical_sot_path"}) {
        if (!strings.contains(std::string_view(key))) fail(Failure::invalidProfile);
    }
    // An empty list is refused like a missing one, so skills = [] does not make a valid profile.
    for (const char* key : {"skills", "required"}) {
        const auto found = arrays.find(std::string_view(key));
        if (found == arrays.end() || found->second.empty()) fail(Failure::invalidProfile);
    }
    const auto clientFacing = strings.find(std::string_view("client_facing"));
    // The read-only flag only has to be present here; its value goes into the profile and the
    // service refuses false. client_facing must already be true.
    if (!readOnly || clientFacing == strings.end() || clientFacing->second != "true") fail(Failure::invalidProfile);
    Profile profile;
    profile.id = strings["id"];
    profile.projectID = strings["project_id"];
    profile.runtime = strings["runtime"];
    profile.canonicalSOTPath = strings["canonical_sot_path"];
    profile.skills = arrays["skills"];
    profile.requiredOutputs = arrays["required"];
    profile.readOnly = *readOnly;
    profile.clientFacing = true;
    // Keeps the pairs in this fixed order and leaves out the ones the profile does not give.
    // Whether the files exist is tested by the service.
    for (const char* key : {"workflow_path", "mcp_policy_path", "message_contract_path"}) {
        const auto found = strings.find(std::string_view(key));
        if (found != strings.end()) profile.optionalReferencePaths.emplace_back(key, found->second);
    }
    return profile;
}

// Accepts 1 to 128 ASCII characters that begin with a letter or digit: "app-1" passes, "-app" does
// not. The ranges are spelled out so that the locale has no influence.
std::string validID(std::string_view identifier) {
    const auto isAlnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (identifier.empty() || identifier.size() > 128 || !isAlnum(identifier.front())) fail(Failure::invalidProfile);
    for (const char c : identifier) {
        if (!isAlnum(c) && c != '.' && c != '_' && c != '-') fail(Failure::invalidProfile);
    }
    return std::string(identifier);
}

std::string_view validUTF8Prefix(std::string_view bytes, std::int64_t limit) {
    // This has to come before the cast below, which would turn a negative limit into a huge size.
    if (limit <= 0) return {};
    const std::size_t n = std::min(static_cast<std::size_t>(limit), bytes.size());
    const char* const begin = bytes.data();
    const char* const end = begin + n;
    // Whole characters from the start, up to the first one that is invalid or cut at n.
    const char* p = begin;
    // For "aé€", of 1, 2 and 3 bytes, a limit of 4 stops after 3 bytes: the last character has one
    // byte inside the limit and is left out whole.
    while (p < end) {
        const std::size_t length = static_cast<unsigned char>(*p) < 0x80 ? 1 : JSONLexing::utf8Length(p, end);
        if (length == 0) break;
        p += length;
    }
    return bytes.substr(0, static_cast<std::size_t>(p - begin));
}

std::string makePrompt(const nlohmann::json& binding, const std::string& bindingHash, const std::string& question,
                       const std::string& config, const std::vector<PromptContext>& contexts) {
    const std::string bindingText = PlatformJSON::compactSorted(binding);
    // A member that is absent or not a string gives an empty text instead of an error.
    const auto member = [&binding](const char* key) {
        const auto found = binding.find(key);
        return found != binding.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // The example already carries the real identity values and digest, the same ones the service
    // later compares with the answer, so the model has only to copy them.
    const nlohmann::json shape = {
        {"schema", "morlenn.project_responder_answer.v1"},  {"project_id", member("project_id")},
        {"representative_id", member("representative_id")}, {"binding_sha256", bindingHash},
        {"answer", "답: ...\n근거: ...\n다음 행동: ..."},
    };
    std::string header =
        "You are the explicitly selected read-only project representative. Do not modify files or start another "
        "process. Use only the supplied profile, canonical source, and context. Return exactly one JSON object with "
        "exactly these fields: schema, project_id, representative_id, binding_sha256, answer. The top-level answer "
        "value MUST be a JSON string, never an object or array. Put the response, evidence references, and next "
        "action as text inside that string. Do not add nested keys, a Markdown fence, or any text outside the JSON "
        "object. Copy the identity values exactly. The exact required shape is:\n";
    header += PlatformJSON::compactSorted(shape);
    header += "\nBINDING_SHA256: " + bindingHash;
    header += "\nBINDING: " + bindingText;
    header += "\n--- REPRESENTATIVE PROFILE ---\n" + config;
    header += "\n--- HASH-VERIFIED PROJECT SOURCE EXCERPTS ---";
    const std::string questionBlock = "--- QUESTION ---\n" + question;

    const auto limit = static_cast<std::int64_t>(maximumPromptBytes);
    // Signed arithmetic is used from here on because the differences below may go under zero;
    // unsigned sizes would wrap to large budgets.
    const auto used = static_cast<std::int64_t>(header.size() + questionBlock.size());
    if (used >= limit) fail(Failure::invalidSelection);
    static constexpr std::string_view note =
        "Additional source content is omitted from prompt text; all full SHA-256 values remain in BINDING.\n";
    // The room for the note is set aside before any excerpt is chosen, so adding it later needs no
    // further accounting. If less room than the note is left, the budget is negative and the loop
    // stops at its first context.
    std::int64_t budget = std::min<std::int64_t>(limit - used - static_cast<std::int64_t>(note.size()), 20480);

    std::string entries;
    if (!contexts.empty()) {
        bool partialSeen = false;
        bool stoppedEarly = false;
        auto remaining = static_cast<std::int64_t>(contexts.size());
        for (const auto& [path, text, sha256] : contexts) {
            // A hash computed here covers the full text, so the entry identifies the whole source
            // even when an excerpt is shown.
            const std::string hex = sha256.empty() ? digest(text) : sha256;
            const std::string prefix = "Verified source: " + path + " (SHA-256: " + hex + "; ";
            const std::string size = std::to_string(text.size());
            // Counts the status "partial", the digits of the size and the two characters that
            // close the line. The further 1 subtracted from available is for the newline after the
            // excerpt.
            const auto reserve =
                static_cast<std::int64_t>(std::string_view("partial; original_bytes: ").size() + size.size() + 2);
            // The share is worked out anew for each context, so room left unused passes on. With
            // 20480 bytes and four contexts the first share is 5120; if that entry takes 1000, the
            // next share is 19480 / 3 = 6493.
            const std::int64_t fairShare = budget / remaining;
            const std::int64_t available = budget - static_cast<std::int64_t>(prefix.size()) - reserve - 1;
            if (available < 0) {
                stoppedEarly = true;
                break;
            }
            // The tightest bound wins. A single source of 30000 bytes with the full budget of
            // 20480 is cut to 12288 and marked partial.
            const std::int64_t cap =
                std::min({available, fairShare, std::int64_t{12288}, static_cast<std::int64_t>(text.size())});
            if (cap <= 0) {
                stoppedEarly = true;
                break;
            }
            // The cap may fall inside a character, so the excerpt can be a few bytes shorter than
            // allowed. Completeness is judged by the resulting size and not by the cap.
            const std::string_view excerpt = validUTF8Prefix(text, cap);
            const bool complete = excerpt.size() == text.size();
            std::string entry = prefix + (complete ? "complete" : "partial") + "; original_bytes: " + size + ")\n";
            entry.append(excerpt);
            entry += '\n';
            // "complete" is one byte longer than the "partial" counted in the reserve, so a full
            // text that uses up all available room exceeds the budget by one and is caught here.
            if (static_cast<std::int64_t>(entry.size()) > budget) {
                stoppedEarly = true;
                break;
            }
            entries += entry;
            budget -= static_cast<std::int64_t>(entry.size());
            partialSeen = partialSeen || !complete;
            --remaining;
        }
        if (stoppedEarly || partialSeen) entries += note;
    }
    std::string prompt = header + entries + questionBlock;
    // The last guard for the total. It takes effect when the budget was negative and the note was
    // still added, which brings the prompt above the limit.
    if (prompt.size() > maximumPromptBytes) fail(Failure::invalidSelection);
    return prompt;
}

Answer parseAnswer(std::string_view bytes) {
    // This scan comes before the parse because the parsed object holds one value per name and no
    // longer shows that a name was repeated. Text after the value, as in {...} done, is refused
    // too.
    JSONDuplicateKeyScanner scanner(bytes);
    scanner.skipWhitespace();
    scanner.value();
    scanner.skipWhitespace();
    if (!scanner.atEnd() || scanner.duplicateKeyFound()) fail(Failure::invalidStructuredAnswer);
    const auto scan = StrictJSONScan::scan(bytes, JSONDuplicateKeyScanner::maximumDepth + 1);
    if (scan.startsWithByteOrderMark || !scan.syntaxValid || !scan.topLevelIsObject) {
        fail(Failure::invalidStructuredAnswer);
    }
    // With exceptions turned off, a failed parse gives a discarded value, which is not an object
    // and falls into the refusal below.
    const auto document = nlohmann::json::parse(bytes, nullptr, false);
    // Five members here and five distinct names required below leave no room for an extra field,
    // so the names need no separate check.
    if (!document.is_object() || document.size() != 5) fail(Failure::invalidStructuredAnswer);
    const auto text = [&document](const char* key) {
        const auto found = document.find(key);
        if (found == document.end() || !found->is_string()) fail(Failure::invalidStructuredAnswer);
        return found->get<std::string>();
    };
    return Answer{text("schema"), text("project_id"), text("representative_id"), text("binding_sha256"),
                  text("answer")};
}

} // namespace tavrix::NativeProjectResponderInputs
