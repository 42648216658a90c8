/*
 * Turns status bytes that were collected elsewhere into a JSON report, keeping no state between
 * calls. inspect first parses the whole buffer into entries, then filters them by scope, then
 * classifies the paths of those that remain and counts them. A parse failure travels as a
 * ParseError that inspect catches, so the caller gets the "unavailable" form instead of a partial
 * count.
 */
#include "runtime/scopedfile/NativeWorktreeStatusInspectionRuntime.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <map>

namespace tavrix::NativeWorktreeStatusInspectionRuntime {
namespace {

// `path` is where the file is now; `sourcePath` is set only when one of the two characters of `xy`
// is R or C.
struct Entry {
    std::string xy;
    std::string path;
    std::optional<std::string> sourcePath;
};

// Every malformed input is the one failure; its detail is not reported.
struct ParseError {};

// substr clamps at the end of the text, so a text shorter than the prefix compares unequal and
// does not throw.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (const auto prefix : prefixes) {
        if (startsWith(text, prefix)) return true;
    }
    return false;
}

// The paths end up as JSON keys and nlohmann's dump throws on invalid UTF-8 by default, so such
// bytes are refused here.
std::string decoded(std::string_view bytes) {
    if (bytes.empty() || !unicode::isValidUtf8(bytes)) throw ParseError{};
    return std::string(bytes);
}

std::vector<Entry> parse(const Bytes& data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Zero bytes are a valid report with no entries; absent bytes are handled earlier, in inspect.
    if (text.empty()) return {};
    // Without a closing NUL the last path may have been cut short, so the whole input is refused.
    if (text.back() != '\0') throw ParseError{};
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\0', start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto piece = pieces[i];
        // The closing NUL leaves an empty last piece: " M a" and NUL split into " M a" and "".
        if (piece.empty()) continue;
        // Two status characters, a space and at least one path byte make four, as in " M a".
        if (piece.size() < 4 || piece[2] != ' ') throw ParseError{};
        const auto xy = piece.substr(0, 2);
        if (static_cast<unsigned char>(xy[0]) > 0x7F || static_cast<unsigned char>(xy[1]) > 0x7F) throw ParseError{};
        Entry entry{std::string(xy), decoded(piece.substr(3)), std::nullopt};
        // In the -z form the new path comes first and the old one is the next piece: "R  new" NUL
        // "old" NUL gives path "new" and sourcePath "old". Advancing `i` keeps "old" from being
        // parsed as an entry. If the old path is missing, the next piece is the empty last one,
        // which decoded refuses.
        if (contains(xy, "R") || contains(xy, "C")) {
            if (i + 1 >= pieces.size()) throw ParseError{};
            entry.sourcePath = decoded(pieces[++i]);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The slash test keeps sibling names apart: scope "docs" takes "docs" and "docs/a.md" but not
// "docs2/a.md". Scopes are expected without a trailing slash.
bool withinScope(std::string_view path, std::string_view scope) {
    return path == scope || (startsWith(path, scope) && path.size() > scope.size() && path[scope.size()] == '/');
}

// No scopes at all selects every entry, while a list holding only empty strings selects none. A
// rename is selected when either of its two paths is in scope.
bool selected(const Entry& entry, const std::vector<std::string>& scopes) {
    if (scopes.empty()) return true;
    for (const auto& scope : scopes) {
        if (scope.empty()) continue;
        if (withinScope(entry.path, scope) || (entry.sourcePath && withinScope(*entry.sourcePath, scope))) return true;
    }
    return false;
}

nlohmann::json unavailableForm(std::string_view reason) {
    return nlohmann::json{{"schema", schema},         {"status", "unavailable"},  {"reason", reason},
                          {"review_required", true},  {"callbacks_invoked", 0},   {"files_restored", 0},
                          {"files_staged", 0},        {"git_invoked", false},     {"automatic_resume", false},
                          {"automatic_retry", false}, {"automatic_delete", false}};
}

} // namespace

// The first matching rule wins, so the order is part of the result: "projects/a/dist/runs/x" is
// generated_build_surface because the dist rule precedes the runs rule.
std::string classify(std::string_view path) {
    const bool underProjects = startsWith(path, "projects/");
    if (path == "vault/sessions" || startsWith(path, "vault/sessions/")) return "deferred_session_archive_policy";
    if (underProjects && contains(path, "/dist/")) return "generated_build_surface";
    if (startsWith(path, "runs/")) return "deferred_run_archive_policy";
    if (underProjects && contains(path, "/runs/")) return "deferred_run_archive_policy";
    if (startsWithAny(path, {"scratch/", ".cache/", ".tmp/", NativeOutsideToolHomes::claudeProjectFolderPrefix}))
        return "ignored_local_generated";
    for (const auto part : {"/node_modules/", "/.venv/", "/.next/", "/.vite/", "/target/"}) {
        if (contains(path, part)) return "ignored_local_generated";
    }
    if (startsWith(path, "state/")) return "state_surface";
    if (underProjects && contains(path, "/state/")) return "state_surface";
    if (underProjects && contains(path, "/surface/")) return "product_surface";
    // These are whole-path matches, so "projects/a/README.md" is not governance and falls through
    // to source_or_product_change.
    if (path == ".ignore" || path == ".gitignore") return "source_governance";
    if (path == "AGENTS.md" || path == "OPERATIONS.md" || path == "README.md") return "source_governance";
    if (startsWithAny(path, {"config/", "docs/", "scripts/", "references/", "mcp/", "orchestration/"})) {
        return "source_governance";
    }
    return "source_or_product_change";
}

nlohmann::json inspect(const std::optional<Bytes>& porcelain, const std::vector<std::string>& scopes) {
    if (!porcelain) return unavailableForm("git_status_unavailable");
    std::vector<Entry> entries;
    try {
        entries = parse(*porcelain);
    } catch (const ParseError&) {
        return unavailableForm("malformed_porcelain_z");
    }
    // Starts as an object because a default json value is null, which is what a report with no
    // selected entries would otherwise show.
    nlohmann::json pathCategories = nlohmann::json::object();
    std::map<std::string, std::int64_t> effectiveCounts;
    std::size_t selectedCount = 0;
    for (const auto& entry : entries) {
        if (!selected(entry, scopes)) continue;
        ++selectedCount;
        const auto category = classify(entry.path);
        pathCategories[entry.path] = category;
        std::string effective = category;
        if (entry.sourcePath) {
            const auto sourceCategory = classify(*entry.sourcePath);
            pathCategories[*entry.sourcePath] = sourceCategory;
            // An entry counts once, under its new path's category, unless it came out of the
            // session archive. Moving "vault/sessions/a" to "docs/a" lists "docs/a" as
            // source_governance but counts as deferred_session_archive_policy.
            if (sourceCategory == "deferred_session_archive_policy") effective = sourceCategory;
        }
        ++effectiveCounts[effective];
    }
    // The effective counts add up to entry_count, whereas path_categories can hold more keys,
    // since a rename adds two. The flags are constants repeated in unavailableForm, so a change to
    // one form has to be made in the other.
    return nlohmann::json{
        {"schema", schema},
        {"status", "observed"},
        {"entry_count", selectedCount},
        {"excluded_entry_count", entries.size() - selectedCount},
        {"path_categories", pathCategories},
        {"effective_category_counts", effectiveCounts},
        {"review_required", true},
        {"callbacks_invoked", 0},
        {"files_restored", 0},
        {"files_staged", 0},
        {"git_invoked", false},
        {"automatic_resume", false},
        {"automatic_retry", false},
        {"automatic_delete", false},
        {"claim_boundary",
         "Supplied porcelain bytes only; no live Git status, cleanup authority, callback result, or product acceptance "
         "is proven."},
    };
}

} // namespace tavrix::NativeWorktreeStatusInspectionRuntime
