/*
 * Reads the fixed documents of a skill folder as one consistent snapshot and returns their joined
 * text with SHA-256 digests, or throws. Reading::run() opens the folder and its references
 * subfolder once, records their identities, and looks up documents relative to those descriptors.
 * The manifest is read and checked before the remaining documents, and what each read uses is
 * taken off a shared byte budget. Folder checks surround the reads, and a last pass compares each
 * document with the identity kept in read_. In general missing() reports content that breaks a
 * rule, and changed() reports something that differs from what was recorded or selected.
 */
#include "runtime/strategy/NativeLeanIRMCIISource.hpp"

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/strategy/NativeLeanIRMCIIChecks.hpp"

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace tavrix::NativeLeanIRMCIISource {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view referencesFolder = "references";
constexpr std::string_view skillDocument = "SKILL.md";

[[noreturn]] void missing() { fail(NativeLeanIRMCIIError::missingSkill); }
[[noreturn]] void changed() { fail(NativeLeanIRMCIIError::changedSkill); }

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool inReferences(std::string_view path) { return path.starts_with("references/"); }

// What a name in a folder is, looked up without following a link; nothing when it is absent
// or cannot be looked at.
struct Lookup {
    ChosenFolder::Identity identity;
    mode_t mode = 0;
};

std::optional<Lookup> lookup(int folder, std::string_view name, int extraFlags = 0) {
    // O_PATH locates the file without opening it for reading. Together with O_NOFOLLOW it yields
    // the link itself when the name is a symbolic link, so the mode then shows a link and
    // isSoleRegular() refuses it. The copy to std::string supplies the terminating NUL that a
    // string_view need not have.
    const UniqueFd found(sys::openat(folder, std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | extraFlags));
    if (!found) return std::nullopt;
    struct stat status {};
    if (sys::fstat(found.get(), &status) != 0) return std::nullopt;
    try {
        return Lookup{ChosenFolder::identity(found.get()), status.st_mode};
    } catch (const Error<ChosenFolderError>&) {
        return std::nullopt;
    }
}

// A regular file with exactly one link: the only kind of document that is read.
bool isSoleRegular(const Lookup& found) { return S_ISREG(found.mode) && found.identity.links == 1; }

// One complete reading. It keeps references to the workflow and the token, so it must not outlive
// them.
class Reading {
  public:
    Reading(const NativeLeanIRMCIIWorkflow& workflow, const CancellationToken& token)
        : workflow_(workflow), token_(token) {}

    Bundle run() {
        throwIfCancelled(token_);
        // An attached selection is settled before a folder is opened.
        checkSelection();
        const fs::path folderPath = skillFolder();
        skill_ = ChosenFolder::openDirectory(folderPath);
        folderPath_ = folderPath;
        // Taken from the open descriptor; validateDirectories() compares against it from here on.
        rootIdentity_ = ChosenFolder::identity(skill_.get());
        references_ = UniqueFd(sys::openat(skill_.get(), std::string(referencesFolder).c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Covers an absent name, a name that is no directory and a symbolic link, since the flags
        // make openat fail on each.
        if (!references_) missing();
        referencesIdentity_ = ChosenFolder::identity(references_.get());

        std::int64_t remaining = documentBudget();
        throwIfCancelled(token_);
        validateDirectories();
        // The manifest follows these checks directly.
        const std::string& manifest = readDocument(manifestPath, remaining, false);
        // The next document may use only what is left; one that exactly fills the rest still fits.
        remaining -= static_cast<std::int64_t>(manifest.size());
        // Comes before the other reads, so a manifest that breaks a rule stops the run before they
        // start.
        checkManifest(NativeLeanIRMCIIChecks::document(manifest));

        std::string bundleBytes;
        Bundle bundle;
        std::vector<std::string> parts;
        // The order is that of the table, not of the manifest's rows, so reordering those rows
        // changes the bundle digest only through the manifest's own bytes.
        for (const std::string_view path : documents) {
            if (path != manifestPath) {
                const std::string& bytes = readDocument(path, remaining);
                remaining -= static_cast<std::int64_t>(bytes.size());
            }
            const std::string& bytes = read_.at(std::string(path)).bytes;
            if (!unicode::isValidUtf8(bytes)) missing();
            bundleBytes.append(path);
            // The NUL bytes mark where a path and its content end. Text moved from the end of one
            // document to the start of the next therefore gives different bundle bytes.
            bundleBytes.push_back('\0');
            bundleBytes.append(bytes);
            bundleBytes.push_back('\0');
            bundle.documentSHA256.emplace(path, sha256Hex(bytes));
            parts.push_back("[" + std::string(path) + "]\n" + bytes);
        }
        // The attached selection carries the digest of the SKILL.md that was chosen; the bytes
        // just read must be the same ones.
        if (workflow_.selection &&
            bundle.documentSHA256.at(std::string(skillDocument)) != workflow_.selection->sha256) {
            changed();
        }
        // Each read checked its own document only at that moment. This pass catches a document
        // replaced while later ones were being read, which would otherwise leave a mixture of old
        // and new text in the bundle.
        for (const std::string_view path : documents) {
            throwIfCancelled(token_);
            const auto again = lookup(folderFor(path), lastComponent(path));
            if (!again || !isSoleRegular(*again) || again->identity != read_.at(std::string(path)).identity) {
                changed();
            }
        }
        validateDirectories();
        throwIfCancelled(token_);
        if (static_cast<std::int64_t>(bundleBytes.size()) > bundleBudget) missing();

        for (std::size_t index = 0; index < parts.size(); ++index) {
            if (index > 0) bundle.skillText.append("\n\n");
            bundle.skillText.append(parts[index]);
        }
        bundle.bundleSHA256 = sha256Hex(bundleBytes);
        return bundle;
    }

  private:
    struct Document {
        std::string bytes;
        ChosenFolder::Identity identity;
    };

    // Passes when nothing is attached. Otherwise the selection must name this skill and the same
    // URL before the catalog is asked to validate it.
    void checkSelection() const {
        if (!workflow_.selection) return;
        const NativeSkillCatalog::Selection& selection = *workflow_.selection;
        if (selection.name != NativeLeanIRMCIIWorkflow::skillName || selection.skillURL() != workflow_.skillURL) {
            changed();
        }
        NativeSkillCatalog::validate(selection, token_);
    }

    // The folder of a plain file URL ending in "SKILL.md" whose path is already in standard form.
    fs::path skillFolder() const {
        const std::string& url = workflow_.skillURL;
        const auto path = FileURL::decode(url);
        // A path such as "/a/../b/SKILL.md" normalizes to "/b/SKILL.md", differs from itself and
        // is refused.
        if (!path || url.ends_with('/') || path->filename() != skillDocument || path->lexically_normal() != *path) {
            missing();
        }
        return path->parent_path();
    }

    int folderFor(std::string_view path) const { return inReferences(path) ? references_.get() : skill_.get(); }

    // Measures the document, reads it, and compares the two identities. The result refers to an
    // entry of read_ and stays valid while others are added, because std::map does not move its
    // elements. `checkFirst` is false only where the caller has just made the same checks.
    const std::string& readDocument(std::string_view path, std::int64_t limit, bool checkFirst = true) {
        if (checkFirst) {
            throwIfCancelled(token_);
            validateDirectories();
        }
        const int folder = folderFor(path);
        const std::string_view name = lastComponent(path);
        const auto measured = lookup(folder, name);
        // The negative limit must be ruled out before the cast below, which would turn it into a
        // huge unsigned number.
        if (!measured || !isSoleRegular(*measured) || limit < 0 ||
            measured->identity.size > static_cast<std::uint64_t>(limit)) {
            missing();
        }
        ChosenFolder::SelectedFile file =
            ChosenFolder::readSelected(name, folder, static_cast<std::int64_t>(measured->identity.size));
        // Closes the gap between the lookup and the read: a file swapped in between has another
        // identity.
        if (file.identity != measured->identity) changed();
        Document& stored = read_[std::string(path)] = Document{toString(file.bytes), file.identity};
        // The hook runs after the bytes are stored and before the folder checks, so a folder
        // change made during it is noticed below.
        if (workflow_.afterSourceRead) workflow_.afterSourceRead(path);
        throwIfCancelled(token_);
        validateDirectories();
        return stored.bytes;
    }

    // Looks at the folders in three ways: through the open descriptors, through the name
    // "references" inside the skill folder, and through the full path.
    void validateDirectories() const {
        try {
            if (ChosenFolder::identity(skill_.get()) != rootIdentity_ ||
                ChosenFolder::identity(references_.get()) != referencesIdentity_) {
                changed();
            }
        } catch (const Error<ChosenFolderError>&) {
            changed();
        }
        // An open descriptor keeps following a folder that was renamed away, so the name is looked
        // up again to see whether it still leads to the same one.
        const auto references = lookup(skill_.get(), referencesFolder, O_DIRECTORY);
        if (!references || !S_ISDIR(references->mode) || references->identity != referencesIdentity_) changed();
        // This part stands outside the try block, so a failure to open the path, like the mismatch
        // below, leaves as a ChosenFolder failure and not as changedSkill.
        const UniqueFd again = ChosenFolder::openDirectory(folderPath_);
        const ChosenFolder::Identity reopened = ChosenFolder::identity(again.get());
        if (reopened.device != rootIdentity_.device || reopened.inode != rootIdentity_.inode) {
            ChosenFolder::raise(ChosenFolderError::changed);
        }
    }

    static bool isExactString(const json& object, std::string_view key, std::string_view expected) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
    }

    // Returns a reference into `row`, valid as long as the manifest is.
    static const std::string& presentText(const json& row, std::string_view key) {
        const auto found = row.find(key);
        if (found == row.end() || !found->is_string() || unicode::isBlank(found->get_ref<const std::string&>())) {
            missing();
        }
        return found->get_ref<const std::string&>();
    }

    // The manifest rules; every violation is missingSkill.
    static void checkManifest(const json& manifest) {
        if (!manifest.is_object() || !isExactString(manifest, "schema_version", "1.0") ||
            !isExactString(manifest, "protocol", "complete_reading_v1")) {
            missing();
        }
        const auto forbidden = manifest.find("partial_reading_forbidden");
        if (forbidden == manifest.end() || !forbidden->is_boolean() || !forbidden->get<bool>()) missing();

        std::set<std::string> ids;
        std::vector<std::string> paths;
        for (const std::string_view listKey : {"required_documents", "conditional_documents"}) {
            const auto list = manifest.find(listKey);
            if (list == manifest.end() || !list->is_array()) missing();
            for (const json& row : *list) {
                if (!row.is_object()) missing();
                // Ids are compared trimmed and across both lists, so "a" in one and " a" in the
                // other collide.
                if (!ids.insert(unicode::trimWhiteSpaceAndNewlines(presentText(row, "id"))).second) missing();
                if (!isExactString(row, "read_policy", "complete_file")) missing();
                const std::string& path = presentText(row, "path");
                const std::string& when = presentText(row, "when");
                (void)presentText(row, "purpose");
                // Comes after the checks of id, policy, path, "when" and purpose, so an excluded
                // row must still be well formed. The same "when" in a required row excludes
                // nothing.
                if (listKey == "conditional_documents" && when == excludedWhen) continue;
                paths.push_back(path);
            }
        }
        const std::set<std::string> listed(paths.begin(), paths.end());
        std::set<std::string> expected;
        for (const std::string_view path : documents) {
            if (path != manifestPath) expected.emplace(path);
        }
        // The size comparison finds repeats that the set hides: seven rows naming six paths give 7
        // in paths and 6 in listed. The second test demands exactly the expected six.
        if (listed.size() != paths.size() || listed != expected) missing();
    }

    const NativeLeanIRMCIIWorkflow& workflow_;
    const CancellationToken& token_;
    fs::path folderPath_;
    UniqueFd skill_;
    UniqueFd references_;
    ChosenFolder::Identity rootIdentity_;
    ChosenFolder::Identity referencesIdentity_;
    // Holds the bytes and identity of each document read so far, by relative path; the closing
    // pass in run() needs the identities.
    std::map<std::string, Document> read_;
};

} // namespace

// The seven paths take 182 bytes and their NUL bytes 14, so 196 of the 24,000 are spent before any
// content.
std::int64_t documentBudget() noexcept {
    std::int64_t used = 0;
    for (const std::string_view path : documents)
        used += static_cast<std::int64_t>(path.size()) + 2;
    return bundleBudget - used;
}

// Each call starts from a new Reading, so nothing is cached: a second call looks at the disk
// again.
Bundle read(const NativeLeanIRMCIIWorkflow& workflow, const CancellationToken& token) {
    return Reading(workflow, token).run();
}

} // namespace tavrix::NativeLeanIRMCIISource
