/*
 * Inspects a local plug-in folder by reading three size-limited files, checking their contents and
 * recording their digests, without running anything. Both public functions normalize the path and
 * pass it to the internal `inspect`; they differ in whether links are resolved first. That
 * function fills a record whose status starts pessimistic and changes to verified only after the
 * last check. Folder and file identities are compared before and after reading, so a source
 * swapped meanwhile is refused.
 */
#include "runtime/visualization/NativeVisualAuthoringPluginRuntime.hpp"

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/OutsideJSON.hpp"

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>

#ifndef TAVRIX_VISUAL_AUTHORING_SCHEMA_URL
// The build may define another value; a manifest passes only if its "$schema" is exactly this
// text.
#define TAVRIX_VISUAL_AUTHORING_SCHEMA_URL "https://plugins.example.org/schemas/1.0.0/plugin.schema.json"
#endif

namespace tavrix::NativeVisualAuthoringPluginRuntime {

namespace {

namespace fs = std::filesystem;
using Binding = NativeVisualAuthoringPluginBinding;

// A manifest is small: nothing in it is nested deeply.
constexpr std::size_t manifestDepth = 64;

// The path made absolute, "." and ".." removed, without a trailing separator.
fs::path standardized(const fs::path& entrypoint) {
    std::error_code error;
    // If the absolute path cannot be formed, the path is used as given instead of failing.
    fs::path path = entrypoint.is_absolute() ? entrypoint : fs::absolute(entrypoint, error);
    if (error) path = entrypoint;
    path = path.lexically_normal();
    // "/a/./b/../c/" normalizes to "/a/c/", which has no file name, and its parent is "/a/c"; the
    // root is left alone. Dropping the separator matters to `isDirectory`, because `lstat` follows
    // a link whose path ends in a slash.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

// A folder that is not itself a link; an error reading its status counts as no.
bool isDirectory(const fs::path& source) {
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode);
}

// Used after a folder is opened a second time by path, to tell whether that path still leads to
// the same folder.
bool sameFile(const ChosenFolder::Identity& a, const ChosenFolder::Identity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// The bytes of the regular single-link file `file`, 1 to `maximumBytes` long, read relative to
// its parent folder, which must keep its identity throughout; nothing on any failure.
std::optional<Bytes> readRegular(const fs::path& file, std::size_t maximumBytes, const CancellationToken& token) {
    if (token.stop_requested()) return std::nullopt;
    try {
        const fs::path parentPath = file.parent_path();
        const std::string name = file.filename().native();
        const UniqueFd parent = ChosenFolder::openDirectory(parentPath);
        const ChosenFolder::Identity parentIdentity = ChosenFolder::identity(parent.get());
        struct stat status {};
        // Looks the name up in the open parent without following a link, so a link shows as itself
        // and fails the regular-file test.
        if (sys::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        // The lower bound comes before the cast, so a negative size never turns into a huge
        // unsigned one.
        if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size < 1 ||
            static_cast<std::size_t>(status.st_size) > maximumBytes) {
            return std::nullopt;
        }
        auto selected = ChosenFolder::readSelected(name, parent.get(), status.st_size);
        // Ties the bytes to the file whose type, link count and size were just checked; a file
        // replaced between the two calls gives nothing.
        if (selected.identity != ChosenFolder::identityOf(status)) return std::nullopt;
        if (ChosenFolder::identity(parent.get()) != parentIdentity) return std::nullopt;
        // The open descriptor keeps pointing at the old folder even if the path now leads
        // elsewhere, so the path is opened again and compared.
        const UniqueFd again = ChosenFolder::openDirectory(parentPath);
        if (!sameFile(ChosenFolder::identity(again.get()), parentIdentity)) return std::nullopt;
        // A member of a local is not moved implicitly on return; without the move the bytes would
        // be copied.
        return std::move(selected.bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string_view text(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

bool namesThePlugin(const Bytes& skill) {
    // Multiline makes ^ and $ apply to single lines: "name: visual-authoring" passes, "name:
    // visual-authoring-2" does not.
    static const Regex name("^name:[ \\t]*visual-authoring[ \\t]*$", Regex::multiline);
    return unicode::isValidUtf8(text(skill)) && name.matches(text(skill));
}

// A plain text search in the script; the script is not run.
bool holdsTheLinter(const Bytes& linter) {
    return unicode::isValidUtf8(text(linter)) && text(linter).find("class FixedVisualLinter") != std::string_view::npos;
}

const nlohmann::json* textMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &*found;
}

// `entry` is only recorded, while `source` is the folder actually read. Failures are reported
// through the status, not thrown, and "linter_executed" and "host_invocation_proven" keep their
// false defaults.
Binding inspect(const fs::path& entry, const fs::path& source, const CancellationToken& token) {
    Binding binding;
    binding.entrypoint_path = entry.native();
    if (token.stop_requested()) {
        binding.status = "source_cancelled";
        return binding;
    }
    if (!isDirectory(source)) {
        binding.status = "source_unavailable";
        return binding;
    }
    binding.physical_source_path = source.native();
    // Set before the checks so that each early return below, and the `catch`, leaves this status
    // in place.
    binding.status = "invalid_source";
    try {
        // Held open across the reads. `readRegular` goes by path, so the identity taken here is
        // what the closing checks compare with.
        const UniqueFd folder = ChosenFolder::openDirectory(source);
        const ChosenFolder::Identity first = ChosenFolder::identity(folder.get());

        const auto skill = readRegular(source / "SKILL.md", maximumSkillBytes, token);
        if (!skill) return binding;
        const auto manifestBytes = readRegular(source / "plugin" / "plugin.json", maximumManifestBytes, token);
        if (!manifestBytes) return binding;
        const auto linter = readRegular(source / "scripts" / "ffd_visual_engine.py", maximumLinterBytes, token);
        if (!linter) return binding;
        if (!namesThePlugin(*skill) || !holdsTheLinter(*linter)) return binding;

        const nlohmann::json manifest = OutsideJSON::parse(text(*manifestBytes), manifestDepth);
        if (manifest.is_discarded() || !manifest.is_object()) return binding;
        const auto* name = textMember(manifest, "name");
        if (name == nullptr || name->get_ref<const std::string&>() != "visual-authoring") return binding;
        const auto* schema = textMember(manifest, "$schema");
        if (schema == nullptr || schema->get_ref<const std::string&>() != schemaURL()) return binding;
        const auto* version = textMember(manifest, "version");
        // Needs three dot-separated numbers: "1.2.3" passes, "1.2" and "1.2.3-beta" do not.
        if (version == nullptr ||
            !matchesAnchored("^[0-9]+\\.[0-9]+\\.[0-9]+$", version->get_ref<const std::string&>())) {
            return binding;
        }

        if (token.stop_requested()) return binding;
        // Repeated after the reads, first on the held descriptor and then through the path, to
        // catch a folder changed or replaced in between.
        if (ChosenFolder::identity(folder.get()) != first) return binding;
        const UniqueFd again = ChosenFolder::openDirectory(source);
        if (!sameFile(ChosenFolder::identity(again.get()), first)) return binding;

        // Reached only when the checks above have passed, so a refused source carries no version
        // or digest. A missing description is no failure.
        binding.status = "local_source_verified";
        binding.version = version->get<std::string>();
        if (const auto* description = textMember(manifest, "description"))
            binding.description = description->get<std::string>();
        // Digests are taken from the bytes already checked, not from a second read, so they
        // describe exactly what was judged.
        binding.skill_sha256 = sha256Hex(*skill);
        binding.manifest_sha256 = sha256Hex(*manifestBytes);
        binding.linter_sha256 = sha256Hex(*linter);
        binding.source_verified = true;
        return binding;
    } catch (const std::exception&) {
        return binding;
    }
}

} // namespace

std::string_view schemaURL() noexcept { return TAVRIX_VISUAL_AUTHORING_SCHEMA_URL; }

NativeVisualAuthoringPluginBinding inspect(const fs::path& entrypoint, const CancellationToken& token) {
    const fs::path entry = standardized(entrypoint);
    std::error_code error;
    // Resolves links in the part of the path that exists and accepts a missing rest, so an absent
    // folder ends as "source_unavailable". The record keeps both the path as asked and the
    // resolved one.
    fs::path source = fs::weakly_canonical(entry, error);
    if (error) source = entry;
    return inspect(entry, standardized(source), token);
}

// Skips link resolution: an entry that is itself a link to a folder fails `isDirectory` here,
// while `inspect` would follow it.
NativeVisualAuthoringPluginBinding inspectPhysical(const fs::path& entrypoint, const CancellationToken& token) {
    const fs::path entry = standardized(entrypoint);
    return inspect(entry, entry, token);
}

} // namespace tavrix::NativeVisualAuthoringPluginRuntime
