/*
 * Ties a chosen skill to the exact bytes of the documents its reading manifest selects, and later
 * proves that the tie still holds. readingOptions() offers the conditional documents together with
 * the manifest's hash, which can be handed to capture() so that a choice is applied to the
 * manifest it was made from. capture() reads everything through one held folder descriptor, joins
 * the texts into instructions, reads everything again and seals the hashes with digest().
 * validateCurrent() checks a stored binding against itself, then repeats the capture and compares.
 */
#include "runtime/skill/NativeSkillSourceBinding.hpp"

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace fs = std::filesystem;
namespace Catalog = NativeSkillCatalog;
using SkillSourceBinding = NativeSkillSourceBinding;

namespace {

// One ASCII letter followed by up to 95 letters, digits, "_" or "-", so 1 to 96 characters.
constexpr std::string_view idPattern = "^[A-Za-z][A-Za-z0-9_-]{0,95}$";
constexpr std::size_t maximumSelectionNameBytes = 1024;
// Counts every hashed document, the manifest and the skill file included.
constexpr std::size_t maximumHashEntries = 129;

[[noreturn]] void refuse(NativeSkillSourceError error) { fail(error); }

// Stops at one character so that "/" stays "/"; "/a/b//" becomes "/a/b".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// The skill folder's path; a folder URL that is not a safe root is unsafePath.
fs::path folderPath(const Catalog::Selection& selection) {
    const auto decoded = FileURL::decode(selection.directoryURL);
    if (!decoded) {
        ChosenFolder::raise(ChosenFolderError::unsafePath);
    }
    ChosenFolder::validateRoot(*decoded);
    // The slash must go before parent_path() is used: the parent of "/a/b/" is "/a/b", while that
    // of "/a/b" is "/a".
    return fs::path(std::string(withoutTrailingSlashes(decoded->native())));
}

// The skill folder must be a direct child of an allowed root of the same kind.
fs::path requireAllowed(const Catalog::Selection& selection, const std::vector<Catalog::Source>& allowed) {
    fs::path folder = folderPath(selection);
    const std::string parent = folder.parent_path().native();
    for (const Catalog::Source& source : allowed) {
        if (source.kind != selection.sourceKind) {
            continue;
        }
        // Root and parent are compared as plain text, so the root is first put into standard form.
        // A root that does not decode is passed over. With root "/data/skills/", the folder
        // "/data/skills/x/" matches, but "/data/skills/group/x/" does not, because its parent is
        // "/data/skills/group".
        const auto root = FileURL::decode(Catalog::standardRoot(source.root));
        if (root && withoutTrailingSlashes(root->native()) == parent) {
            return folder;
        }
    }
    // Reached when no source matched, so an empty list of allowed sources refuses every selection.
    refuse(NativeSkillSourceError::sourceNotAllowed);
}

// The suffix test is case-sensitive: "notes.MD" is refused.
bool isMarkdownOrManifest(std::string_view path) {
    return path == SkillSourceBinding::manifestPath || path.ends_with(".md");
}

// The key must already be known to exist, because find() gives end() for an absent key and that
// has no value. Callers run the exact-key check first.
const nlohmann::json& skillSourceBindingMember(const nlohmann::json& object, std::string_view key) {
    return object.find(std::string(key)).value();
}

// Equal size plus presence of each listed key rules out both missing and extra members, provided
// the listed keys are distinct.
bool skillSourceBindingHasExactKeys(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) {
        return false;
    }
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

bool isStringEqual(const nlohmann::json& value, std::string_view expected) {
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// A row's text member: a string, not blank, kept untrimmed.
std::string rowText(const nlohmann::json& row, std::string_view key) {
    const nlohmann::json& value = skillSourceBindingMember(row, key);
    if (!value.is_string() || unicode::isBlank(value.get_ref<const std::string&>())) {
        refuse(NativeSkillSourceError::invalidManifest);
    }
    return value.get<std::string>();
}

// `key` is only handed on for error reporting; the caller has already looked the value up.
std::string utf8String(const nlohmann::json& value, std::string_view key) {
    std::string text = JSONDecoding::string(value, key);
    if (!unicode::isValidUtf8(text)) {
        JSONDecoding::corrupted(key, "not UTF-8");
    }
    return text;
}

// One file of a capture as first read.
struct FirstReading {
    std::string path;
    ChosenFolder::SelectedFile file;
};

} // namespace

// Turns manifest bytes into the two document lists, or throws. Shape is settled from the outside
// in: the exact keys first, then the types, then each row, so that every later lookup finds its
// member.
SkillSourceBinding::Manifest SkillSourceBinding::parseManifest(ByteView bytes) {
    NativeJSONSetting::validateObject(bytes);
    const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (!skillSourceBindingHasExactKeys(document, {"schema_version", "protocol", "partial_reading_forbidden",
                                                   "required_documents", "conditional_documents"})) {
        refuse(NativeSkillSourceError::invalidManifest);
    }
    // An empty array passes, so a manifest may have no conditional documents. An empty required
    // list fails later, for want of the skill file.
    const auto isRowList = [](const nlohmann::json& list) {
        return list.is_array() &&
               std::all_of(list.begin(), list.end(), [](const nlohmann::json& row) { return row.is_object(); });
    };
    const nlohmann::json& required = skillSourceBindingMember(document, "required_documents");
    const nlohmann::json& conditional = skillSourceBindingMember(document, "conditional_documents");
    // The version must be the string "1.0"; the number 1.0 is refused.
    if (!isStringEqual(skillSourceBindingMember(document, "schema_version"), "1.0") ||
        !isStringEqual(skillSourceBindingMember(document, "protocol"), "complete_reading_v1") || !isRowList(required) ||
        !isRowList(conditional)) {
        refuse(NativeSkillSourceError::invalidManifest);
    }
    // The limit covers both lists together, not each one.
    if (required.size() + conditional.size() > maximumRows) {
        refuse(NativeSkillSourceError::invalidManifest);
    }
    if (!JSONDecoding::boolean(skillSourceBindingMember(document, "partial_reading_forbidden"),
                               "partial_reading_forbidden")) {
        refuse(NativeSkillSourceError::invalidManifest);
    }

    // Both sets outlive a single call of readRows, so an id or path used by a required row cannot
    // return in a conditional one. capture() relies on this: it selects rows by id and keys its
    // hashes by path.
    std::set<std::string> seenIDs;
    std::set<std::string> seenPaths;
    const auto readRows = [&](const nlohmann::json& list) {
        std::vector<ConditionalDocument> rows;
        for (const nlohmann::json& row : list) {
            if (!skillSourceBindingHasExactKeys(row, {"id", "path", "when", "purpose", "read_policy"})) {
                refuse(NativeSkillSourceError::invalidManifest);
            }
            const nlohmann::json& id = skillSourceBindingMember(row, "id");
            // insert() reports false for a value already present, which makes a duplicate fail in
            // the same test. The string check must stay first, since get_ref throws on another
            // type.
            if (!id.is_string() || !matchesAnchored(idPattern, id.get_ref<const std::string&>()) ||
                !seenIDs.insert(id.get<std::string>()).second) {
                refuse(NativeSkillSourceError::invalidManifest);
            }
            const nlohmann::json& path = skillSourceBindingMember(row, "path");
            // The manifest may not list itself, because capture() gives it a fixed place in the
            // reading order and would otherwise take it twice.
            if (!path.is_string() || path.get_ref<const std::string&>() == manifestPath ||
                !seenPaths.insert(path.get<std::string>()).second) {
                refuse(NativeSkillSourceError::invalidManifest);
            }
            std::string when = rowText(row, "when");
            std::string purpose = rowText(row, "purpose");
            if (!isStringEqual(skillSourceBindingMember(row, "read_policy"), "complete_file")) {
                refuse(NativeSkillSourceError::invalidManifest);
            }
            const std::string& pathText = path.get_ref<const std::string&>();
            ChosenFolder::validateRelative(pathText);
            if (!pathText.ends_with(".md")) {
                refuse(NativeSkillSourceError::invalidManifest);
            }
            rows.push_back(ConditionalDocument{id.get<std::string>(), pathText, std::move(when), std::move(purpose)});
        }
        return rows;
    };
    Manifest manifest;
    manifest.required = readRows(required);
    manifest.conditional = readRows(conditional);
    // The skill file has to be a required document. As paths are unique over both lists, it then
    // cannot be conditional as well.
    if (std::none_of(manifest.required.begin(), manifest.required.end(),
                     [](const ConditionalDocument& row) { return row.path == skillPath; })) {
        refuse(NativeSkillSourceError::invalidManifest);
    }
    return manifest;
}

// Reads only the manifest and returns its hash with the conditional rows. The selection is
// validated on both sides of that read, so a skill file changed in between is noticed.
SkillSourceBinding::ReadingOptions
SkillSourceBinding::readingOptions(const Catalog::Selection& selection,
                                   const std::vector<Catalog::Source>& allowedSources, const CancellationToken& token) {
    const fs::path folderPath = requireAllowed(selection, allowedSources);
    Catalog::validate(selection, token);
    const UniqueFd folder = ChosenFolder::openDirectory(folderPath);
    const ChosenFolder::Identity held = ChosenFolder::identity(folder.get());
    const ChosenFolder::SelectedFile manifest = ChosenFolder::readSelected(manifestPath, folder.get(), readBudget);
    Manifest parsed = parseManifest(manifest.bytes);
    {
        // The held descriptor would go on naming the old folder after a rename. Opening the path
        // again shows whether it still leads there; device and inode are enough for that question.
        const UniqueFd again = ChosenFolder::openDirectory(folderPath);
        const ChosenFolder::Identity reopened = ChosenFolder::identity(again.get());
        if (reopened.device != held.device || reopened.inode != held.inode) {
            ChosenFolder::raise(ChosenFolderError::changed);
        }
    }
    Catalog::validate(selection, token);
    throwIfCancelled(token);
    return ReadingOptions{ChosenFolder::hash(manifest.bytes), std::move(parsed.conditional)};
}

// Returns the binding and the joined text, or throws without a partial result. The checks at the
// end mirror those at the start, so the snapshot describes one state of the folder and not a
// mixture of several.
SkillSourceBinding::Snapshot SkillSourceBinding::capture(const Catalog::Selection& selection,
                                                         const std::vector<std::string>& conditionalDocumentIDs,
                                                         const std::vector<Catalog::Source>& allowedSources,
                                                         const std::optional<std::string>& expectedManifestSHA256,
                                                         const AfterRead& afterRead, const CancellationToken& token) {
    throwIfCancelled(token);
    const fs::path folderPath = requireAllowed(selection, allowedSources);
    Catalog::validate(selection, token);
    // The set drops repeats, so a smaller size reveals them: "a", "a" gives 1 against 2. It also
    // supplies the sorted order needed further down.
    const std::set<std::string> requested(conditionalDocumentIDs.begin(), conditionalDocumentIDs.end());
    if (requested.size() != conditionalDocumentIDs.size()) {
        refuse(NativeSkillSourceError::invalidManifest);
    }

    // All documents are read relative to this descriptor, so replacing the folder at its path
    // cannot mix files from two folders.
    const UniqueFd folder = ChosenFolder::openDirectory(folderPath);
    const ChosenFolder::Identity held = ChosenFolder::identity(folder.get());

    throwIfCancelled(token);
    ChosenFolder::validateRelative(manifestPath);
    ChosenFolder::SelectedFile manifest = ChosenFolder::readSelected(manifestPath, folder.get(), readBudget);
    if (!unicode::isValidUtf8(toString(manifest.bytes))) {
        refuse(NativeSkillSourceError::invalidManifest);
    }
    if (afterRead) {
        afterRead(manifestPath);
    }
    // Compared before parsing, so a replaced manifest is reported as changedSource even when its
    // new content would not parse.
    if (expectedManifestSHA256 && ChosenFolder::hash(manifest.bytes) != *expectedManifestSHA256) {
        refuse(NativeSkillSourceError::changedSource);
    }
    const Manifest parsed = parseManifest(manifest.bytes);
    std::set<std::string> conditionalIDs;
    for (const ConditionalDocument& row : parsed.conditional) {
        conditionalIDs.insert(row.id);
    }
    // std::includes needs both ranges sorted, which sets guarantee. An unknown id or the id of a
    // required row is refused, while an empty request passes.
    if (!std::includes(conditionalIDs.begin(), conditionalIDs.end(), requested.begin(), requested.end())) {
        refuse(NativeSkillSourceError::invalidManifest);
    }

    std::vector<std::string> rest;
    for (const ConditionalDocument& row : parsed.required) {
        if (row.path != skillPath) {
            rest.push_back(row.path);
        }
    }
    for (const ConditionalDocument& row : parsed.conditional) {
        if (requested.contains(row.id)) {
            rest.push_back(row.path);
        }
    }
    // Sorting makes the text independent of row order and request order. Rows "b.md" and "a.md"
    // are read as the skill file, the manifest, "a.md", "b.md".
    std::sort(rest.begin(), rest.end());
    std::vector<std::string> order{std::string(skillPath), std::string(manifestPath)};
    order.insert(order.end(), rest.begin(), rest.end());

    // The first readings share one budget, and the manifest has already used its part. Each file
    // read lowers what the next one is given.
    std::int64_t budget = readBudget - static_cast<std::int64_t>(manifest.bytes.size());
    std::vector<FirstReading> readings;
    std::map<std::string, std::string> hashes;
    std::string instructions;
    for (const std::string& path : order) {
        // Points either at the manifest already read or at the newest element of `readings`. A
        // later push_back may move that element, so the pointer is used only within this turn of
        // the loop.
        const ChosenFolder::SelectedFile* file = nullptr;
        if (path == manifestPath) {
            file = &manifest;
        } else {
            throwIfCancelled(token);
            ChosenFolder::validateRelative(path);
            if (!isMarkdownOrManifest(path)) {
                refuse(NativeSkillSourceError::invalidManifest);
            }
            ChosenFolder::SelectedFile read = ChosenFolder::readSelected(path, folder.get(), budget);
            budget -= static_cast<std::int64_t>(read.bytes.size());
            if (!unicode::isValidUtf8(toString(read.bytes))) {
                refuse(NativeSkillSourceError::invalidManifest);
            }
            readings.push_back(FirstReading{path, std::move(read)});
            file = &readings.back().file;
            if (afterRead) {
                afterRead(path);
            }
        }
        hashes[path] = ChosenFolder::hash(file->bytes);
        // A blank line separates documents, and each begins with its path in brackets. "a.md"
        // holding "X" adds "[a.md]", a newline and "X".
        if (!instructions.empty()) {
            instructions += "\n\n";
        }
        instructions += '[';
        instructions += path;
        instructions += "]\n";
        instructions.append(file->bytes.begin(), file->bytes.end());
    }
    // The headings and separators count too. A text of exactly the maximum size passes.
    if (instructions.size() > maximumInstructionBytes) {
        refuse(NativeSkillSourceError::resourceLimit);
    }
    // Ties the bytes just read to the hash the skill was chosen by; without this the instructions
    // could come from a newer skill file.
    if (hashes.at(std::string(skillPath)) != selection.sha256) {
        refuse(NativeSkillSourceError::changedSource);
    }

    // Every file again: the same bytes from the same, unchanged file.
    for (const std::string& path : order) {
        throwIfCancelled(token);
        // Each second reading gets the full budget, because the running one was spent on the first
        // pass.
        const ChosenFolder::SelectedFile again = ChosenFolder::readSelected(path, folder.get(), readBudget);
        const ChosenFolder::SelectedFile* first = &manifest;
        if (path != manifestPath) {
            // The search always succeeds, since the first loop stored a reading for every path
            // except the manifest's.
            first = &std::find_if(readings.begin(), readings.end(), [&](const FirstReading& reading) {
                         return reading.path == path;
                     })->file;
        }
        // The identity is compared as well as the bytes, so a file replaced by an identical copy
        // is still a change.
        if (again.bytes != first->bytes || again.identity != first->identity) {
            refuse(NativeSkillSourceError::changedSource);
        }
    }
    // Two different questions are asked here. The held folder must have kept its whole identity,
    // and the path, opened afresh below, must still lead to that folder, for which device and
    // inode suffice.
    if (ChosenFolder::identity(folder.get()) != held) {
        refuse(NativeSkillSourceError::changedSource);
    }
    {
        const UniqueFd reopened = ChosenFolder::openDirectory(folderPath);
        const ChosenFolder::Identity identity = ChosenFolder::identity(reopened.get());
        if (identity.device != held.device || identity.inode != held.inode) {
            ChosenFolder::raise(ChosenFolderError::changed);
        }
    }
    Catalog::validate(selection, token);
    throwIfCancelled(token);

    Snapshot snapshot;
    snapshot.binding.selection = selection;
    // Taken from the set and not from the argument, so the ids are sorted and unique as
    // validateStructure() demands.
    snapshot.binding.conditionalDocumentIDs.assign(requested.begin(), requested.end());
    snapshot.binding.documentSHA256 = std::move(hashes);
    // Uses the binding's own members because `hashes` has been moved from by now.
    snapshot.binding.sourceSHA256 =
        digest(selection, snapshot.binding.conditionalDocumentIDs, snapshot.binding.documentSHA256);
    snapshot.instructions = std::move(instructions);
    return snapshot;
}

// Covers the schema, selection, ids and document hashes, but not sourceSHA256, which holds the
// result. The ids form a JSON array, where order matters, so they have to arrive sorted.
std::string SkillSourceBinding::digest(const Catalog::Selection& selection, const std::vector<std::string>& ids,
                                       const std::map<std::string, std::string>& documents) {
    const nlohmann::json object{{"schema", schemaText},
                                {"selection", selection.toJSON()},
                                {"conditionalDocumentIDs", ids},
                                {"documentSHA256", documents}};
    return sha256Hex(PlatformJSON::compactSorted(object));
}

// Checks that the stored fields agree with each other, without reading any document. Whether the
// files still match is left to validateCurrent().
void SkillSourceBinding::validateStructure() const {
    using E = NativeSkillSourceError;
    if (schema != schemaText) {
        refuse(E::invalidBinding);
    }
    const auto& ids = conditionalDocumentIDs;
    // adjacent_find sees only neighbours, so it finds every duplicate only because the order was
    // tested first. "a", "a" is sorted but fails here.
    if (!std::is_sorted(ids.begin(), ids.end()) || std::adjacent_find(ids.begin(), ids.end()) != ids.end() ||
        ids.size() > maximumRows ||
        !std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return matchesAnchored(idPattern, id); })) {
        refuse(E::invalidBinding);
    }
    const auto skill = documentSHA256.find(std::string(skillPath));
    // The least possible map holds the skill file and the manifest. The end() test must come
    // before skill->second is read.
    if (documentSHA256.size() < 2 || documentSHA256.size() > maximumHashEntries || skill == documentSHA256.end() ||
        skill->second != selection.sha256 || !documentSHA256.contains(std::string(manifestPath)) ||
        !std::all_of(documentSHA256.begin(), documentSHA256.end(),
                     [](const auto& entry) { return isSha256Hex(entry.second); })) {
        refuse(E::invalidBinding);
    }
    if (!isSha256Hex(selection.id) || !isSha256Hex(selection.sha256) || selection.name.empty() ||
        selection.name.size() > maximumSelectionNameBytes) {
        refuse(E::invalidBinding);
    }
    // A field altered without recomputing the digest shows up here.
    if (sourceSHA256 != digest(selection, ids, documentSHA256)) {
        refuse(E::invalidBinding);
    }
    (void)folderPath(selection);
    // The same path rules as in capture() are applied to stored keys. A path of the wrong type
    // gives invalidManifest, not invalidBinding as in the tests above.
    for (const auto& [path, hash] : documentSHA256) {
        ChosenFolder::validateRelative(path);
        if (!isMarkdownOrManifest(path)) {
            refuse(E::invalidManifest);
        }
    }
}

void SkillSourceBinding::validateCurrent(std::string_view instructions,
                                         const std::vector<Catalog::Source>& allowedSources,
                                         const CancellationToken& token) const {
    // Must run first: it guarantees the manifest entry that at() looks up next.
    validateStructure();
    const Snapshot fresh = capture(selection, conditionalDocumentIDs, allowedSources,
                                   documentSHA256.at(std::string(manifestPath)), {}, token);
    // The instructions are not part of the binding, so the caller's text is compared separately
    // with the freshly built one.
    if (!(fresh.binding == *this) || fresh.instructions != instructions) {
        refuse(NativeSkillSourceError::changedSource);
    }
}

// fromJSON() ignores extra members, so the exact key sets are checked here before decoding. The
// outer object is tested first, which makes the lookup of "selection" valid.
void SkillSourceBinding::validateJSON(const nlohmann::json& value) {
    if (!skillSourceBindingHasExactKeys(
            value, {"schema", "selection", "conditionalDocumentIDs", "documentSHA256", "sourceSHA256"}) ||
        !skillSourceBindingHasExactKeys(skillSourceBindingMember(value, "selection"),
                                        {"id", "name", "directoryURL", "sourceKind", "sha256"})) {
        refuse(NativeSkillSourceError::invalidBinding);
    }
    fromJSON(value).validateStructure();
}

nlohmann::json SkillSourceBinding::toJSON() const {
    return nlohmann::json{{"schema", schema},
                          {"selection", selection.toJSON()},
                          {"conditionalDocumentIDs", conditionalDocumentIDs},
                          {"documentSHA256", documentSHA256},
                          {"sourceSHA256", sourceSHA256}};
}

// Decodes types and text encoding only. Order of ids, form of hashes and the digest remain
// unchecked until validateStructure() runs.
SkillSourceBinding SkillSourceBinding::fromJSON(const nlohmann::json& value) {
    const auto& object = JSONDecoding::object(value);
    SkillSourceBinding binding;
    binding.schema = utf8String(JSONDecoding::required(object, "schema"), "schema");
    const auto& selection = JSONDecoding::object(JSONDecoding::required(object, "selection"));
    binding.selection = Catalog::Selection::fromJSON(selection);
    // Selection::fromJSON has already required these members, so at() finds them. "sourceKind" is
    // left out because it had to match a known kind.
    for (const char* key : {"id", "name", "directoryURL", "sha256"}) {
        (void)utf8String(selection.at(key), key);
    }
    const auto& ids = JSONDecoding::required(object, "conditionalDocumentIDs");
    if (!ids.is_array()) {
        (void)JSONDecoding::strings(ids, "conditionalDocumentIDs");
    }
    for (const auto& id : ids) {
        binding.conditionalDocumentIDs.push_back(utf8String(id, "conditionalDocumentIDs"));
    }
    const auto& documents = JSONDecoding::object(JSONDecoding::required(object, "documentSHA256"));
    // Keys need their own UTF-8 test, since utf8String() sees only the values. Keys of a parsed
    // object are unique, so emplace drops nothing.
    for (const auto& [path, hash] : documents.items()) {
        if (!unicode::isValidUtf8(path)) {
            JSONDecoding::corrupted("documentSHA256", "not UTF-8");
        }
        binding.documentSHA256.emplace(path, utf8String(hash, "documentSHA256"));
    }
    binding.sourceSHA256 = utf8String(JSONDecoding::required(object, "sourceSHA256"), "sourceSHA256");
    return binding;
}

} // namespace tavrix
