/*
 * Checks, compares and converts file-access scope drafts. Decoding goes through the JSONDecoding
 * helpers, which stop at the first bad member, and the nested file-access record also has its
 * schema and path lists checked before it is returned. The path rule works on text alone and looks
 * nothing up on disk. Equality and the duplicate check both treat canonically equivalent Unicode
 * spellings as the same text.
 */
#include "runtime/intake/NativeScopeDraft.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <set>

namespace tavrix {

namespace NativeScopePath {

bool valid(std::string_view path) {
    if (path.empty() || !unicode::isValidUtf8(path)) {
        return false;
    }
    if (unicode::trimWhiteSpaceAndNewlines(path) != path) {
        return false;
    }
    for (char ch : path) {
        // A plain char may be signed, in which case bytes from 0x80 up would be negative and fall
        // below 0x20, refusing all non-ASCII names.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || ch == '\\') {
            return false;
        }
        if (std::string_view("*?[]{}!").find(ch) != std::string_view::npos) {
            return false;
        }
    }
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const auto end = path.find('/', start);
        const auto component = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty component covers three spellings at once: a leading slash ("/etc"), a doubled
        // one ("a//b") and a trailing one ("src/").
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        // Only the first component is held to this, so "c:/x" is refused while "src/a:b" passes.
        if (first && component.find(':') != std::string_view::npos) {
            return false;
        }
        first = false;
        if (end == std::string_view::npos) {
            break;
        }
        // After a trailing slash, start equals the path's size; substr still accepts that and
        // yields an empty component, which the next pass refuses.
        start = end + 1;
    }
    return true;
}

} // namespace NativeScopePath

namespace {

// Valid paths with no two canonically equal.
bool scopeDraftValidUniquePaths(const std::vector<std::string>& paths) {
    std::set<std::string> seen;
    for (const auto& path : paths) {
        // Validity is tested first, so only accepted paths reach the set. The key is the NFC form,
        // or the raw bytes if normalising gives nothing: "é" as one scalar and as "e" plus a
        // combining accent collide and fail the list.
        if (!NativeScopePath::valid(path) || !seen.insert(unicode::nfc(path).value_or(path)).second) {
            return false;
        }
    }
    return true;
}

} // namespace

bool NativeScopeFileAccess::operator==(const NativeScopeFileAccess& other) const {
    return unicode::canonicallyEqual(schema, other.schema) && unicode::canonicallyEqualLists(readSet, other.readSet) &&
           unicode::canonicallyEqualLists(writeSet, other.writeSet);
}

bool NativeScopeDraft::operator==(const NativeScopeDraft& other) const {
    return unicode::canonicallyEqual(status, other.status) &&
           unicode::canonicallyEqual(projectRoot, other.projectRoot) &&
           unicode::canonicallyEqualLists(allow, other.allow) && unicode::canonicallyEqualLists(deny, other.deny) &&
           unicode::canonicallyEqual(authority, other.authority) && fileIOStarted == other.fileIOStarted &&
           fileAccess == other.fileAccess;
}

nlohmann::json NativeScopeFileAccess::toJSON() const {
    return nlohmann::json{{"schema", schema}, {"readSet", readSet}, {"writeSet", writeSet}};
}

NativeScopeFileAccess NativeScopeFileAccess::fromJSON(const nlohmann::json& json) {
    NativeScopeFileAccess record;
    record.schema = JSONDecoding::requiredString(json, "schema");
    // Checked before the path lists are read, so a record with another schema is reported as such
    // even when its lists are missing or malformed.
    if (record.schema != schemaValue) {
        JSONDecoding::corrupted("schema", "Unsupported file access schema");
    }
    record.readSet = JSONDecoding::strings(JSONDecoding::required(json, "readSet"), "readSet");
    record.writeSet = JSONDecoding::strings(JSONDecoding::required(json, "writeSet"), "writeSet");
    // Each call keeps its own set, so one path may stand in both lists but not twice in the same
    // one.
    if (!scopeDraftValidUniquePaths(record.readSet) || !scopeDraftValidUniquePaths(record.writeSet)) {
        JSONDecoding::corrupted("readSet", "Invalid file access paths");
    }
    return record;
}

nlohmann::json NativeScopeDraft::toJSON() const {
    nlohmann::json json{{"status", status}, {"projectRoot", projectRoot}, {"allow", allow},
                        {"deny", deny},     {"authority", authority},     {"fileIOStarted", fileIOStarted}};
    if (fileAccess) {
        json["fileAccess"] = fileAccess->toJSON();
    }
    return json;
}

NativeScopeDraft NativeScopeDraft::fromJSON(const nlohmann::json& json) {
    NativeScopeDraft draft;
    draft.status = JSONDecoding::requiredString(json, "status");
    draft.projectRoot = JSONDecoding::requiredString(json, "projectRoot");
    draft.allow = JSONDecoding::strings(JSONDecoding::required(json, "allow"), "allow");
    draft.deny = JSONDecoding::strings(JSONDecoding::required(json, "deny"), "deny");
    draft.authority = JSONDecoding::requiredString(json, "authority");
    draft.fileIOStarted = JSONDecoding::boolean(JSONDecoding::required(json, "fileIOStarted"), "fileIOStarted");
    // A null or missing member leaves the optional empty, while any other value that is not an
    // object makes the nested decoding fail, and the whole draft with it.
    if (const auto* access = JSONDecoding::optional(json, "fileAccess")) {
        draft.fileAccess = NativeScopeFileAccess::fromJSON(*access);
    }
    return draft;
}

} // namespace tavrix
