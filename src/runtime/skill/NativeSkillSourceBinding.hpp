#pragma once
// The digest binding of one attached skill: the selection, the conditional documents the
// person chose, the SHA-256 of every bound file and one source digest, captured together with
// the instruction text the role is given.
//
// A skill folder holds "SKILL.md" and a reading manifest "references/reading-manifest.json"
// (UTF-8 JSON, at most 16,384 bytes):
//   {"schema_version": "1.0", "protocol": "complete_reading_v1",
//    "partial_reading_forbidden": true,
//    "required_documents": [row...], "conditional_documents": [row...]}
// with exactly those five keys, at most 128 rows over both lists, and rows of exactly
//   {"id": "^[A-Za-z][A-Za-z0-9_-]{0,95}$", "path": "<safe relative path>.md",
//    "when": "<not blank>", "purpose": "<not blank>", "read_policy": "complete_file"}
// ids and paths unique over both lists; a required row must be "SKILL.md".
//
// Capture opens the skill folder from "/" without following links and reads, relative to it,
// SKILL.md, the manifest, every required document and the chosen conditional ones, 16,384 bytes
// at most together; the instruction text is "[<path>]\n<text>" per file joined by "\n\n" (at
// most 16,384 bytes). Every file is then read a second time and must match in bytes and whole
// identity, the folder must be unchanged and the selection must still validate. The source
// digest is the SHA-256 of the compact sorted JSON (the platform writer) of
// {"schema", "selection", "conditionalDocumentIDs", "documentSHA256"}.
//
// Stateless: nothing is written or kept between calls, every descriptor opened is closed on
// every path. Failures are NativeSkillSourceError (no text) or the errors of the helpers it
// uses, passed on unchanged: ChosenFolderError (paths, reads, a replaced folder as
// changed), the catalog's failures, NativeJSONSettingError, JSONDecodingError and
// CancellationError.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeSkillSourceError, sourceNotAllowed, invalidManifest, invalidBinding, changedSource,
                   resourceLimit)

struct NativeSkillSourceBinding {
    static constexpr std::string_view schemaText = "tavrix.skill_source_binding.v1";
    static constexpr std::string_view manifestPath = "references/reading-manifest.json";
    static constexpr std::string_view skillPath = "SKILL.md";
    static constexpr std::int64_t readBudget = 16'384;
    static constexpr std::size_t maximumInstructionBytes = 16'384;
    static constexpr std::size_t maximumRows = 128;

    // One row of a reading manifest (required rows use the same type).
    struct ConditionalDocument {
        std::string id;
        std::string path;
        std::string when;
        std::string purpose;

        friend bool operator==(const ConditionalDocument&, const ConditionalDocument&) = default;
    };

    struct ReadingOptions {
        std::string manifestSHA256;
        std::vector<ConditionalDocument> conditionalDocuments; // manifest order
    };

    struct Manifest {
        std::vector<ConditionalDocument> required;
        std::vector<ConditionalDocument> conditional;

        friend bool operator==(const Manifest&, const Manifest&) = default;
    };

    struct Snapshot;

    // Receives the relative path of each file right after its first reading.
    using AfterRead = std::function<void(std::string_view relativePath)>;

    std::string schema{schemaText};
    NativeSkillCatalog::Selection selection;
    std::vector<std::string> conditionalDocumentIDs;
    std::map<std::string, std::string> documentSHA256;
    std::string sourceSHA256;

    friend bool operator==(const NativeSkillSourceBinding&, const NativeSkillSourceBinding&) = default;

    // The conditional rows of the selected skill's manifest and the manifest's hash.
    [[nodiscard]] static ReadingOptions readingOptions(const NativeSkillCatalog::Selection& selection,
                                                       const std::vector<NativeSkillCatalog::Source>& allowedSources,
                                                       const CancellationToken& token = {});

    // Reads, binds and re-checks the skill with the chosen conditional documents (any order).
    [[nodiscard]] static Snapshot capture(const NativeSkillCatalog::Selection& selection,
                                          const std::vector<std::string>& conditionalDocumentIDs,
                                          const std::vector<NativeSkillCatalog::Source>& allowedSources,
                                          const std::optional<std::string>& expectedManifestSHA256,
                                          const AfterRead& afterRead = {}, const CancellationToken& token = {});

    // The binding by itself, without reading the disk.
    void validateStructure() const;
    // The skill on disk still yields this binding and exactly `instructions`.
    void validateCurrent(std::string_view instructions, const std::vector<NativeSkillCatalog::Source>& allowedSources,
                         const CancellationToken& token = {}) const;
    // A decoded JSON value is a well-formed binding (exact key sets, then validateStructure).
    static void validateJSON(const nlohmann::json& value);

    // {"schema", "selection", "conditionalDocumentIDs", "documentSHA256", "sourceSHA256"}.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Checks only the types (JSONDecodingError).
    [[nodiscard]] static NativeSkillSourceBinding fromJSON(const nlohmann::json& value);

    // Lower-case hex SHA-256 of the compact sorted JSON of the four bound fields.
    [[nodiscard]] static std::string digest(const NativeSkillCatalog::Selection& selection,
                                            const std::vector<std::string>& ids,
                                            const std::map<std::string, std::string>& documents);
    // The rows of a reading manifest's bytes; refusals are invalidManifest unless passed on.
    [[nodiscard]] static Manifest parseManifest(ByteView bytes);
};

struct NativeSkillSourceBinding::Snapshot {
    NativeSkillSourceBinding binding;
    std::string instructions;
};

} // namespace tavrix
