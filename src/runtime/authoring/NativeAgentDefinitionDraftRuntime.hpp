#pragma once
// Keeps the drafts of agent definitions in <data root>/native-agent-definition-drafts.json (0600,
// data root 0700, made by the first call): {"drafts":{draftID:[envelope, ...]}}, compact with
// sorted keys and "/" unescaped, each draft's envelopes oldest first. A draft grows by one envelope
// per change and nothing is ever removed; envelope n + 1 carries the "draft_digest" of envelope n
// as its "prior_revision_digest" (null in revision 1), and every "draft_digest" is the canonical
// digest of its envelope's eleven other keys, so a draft's history proves itself.
//
// Locking: every call, reads included, takes one process-wide mutex (not reentrant: no draft call
// from inside another), then an exclusive flock on "native-agent-definition-draft.lock" (0600,
// empty, never removed; opened and locked by the update stores' lock-file helper,
// update/LockFile.hpp) without a time limit, and holds both from the load to the save. Both files
// must be regular files of ours with one link; the lock file's mode is set again before it is locked.
// After a call's work the data root path must still name the folder that was opened
// (unsafeFilesystem otherwise, with a write already done in the opened folder).
//
// Reading: at most 256 MiB, nested at most 32 deep; the whole store is proved when it is read
// (headers, ids, revision numbers, the chain, every digest, every revision's persistable check),
// and before a save the one draft the change touched is proved again.
// Cost: the process keeps the store it last proved or wrote, keyed by the file's device, inode,
// size, modification and change time, so a call on that very file neither reads nor re-proves it;
// a change copies, proves and encodes only the draft it names, puts it into the kept store (with
// each draft's text as the file holds it), and the write joins those texts and rewrites the file. A file changed by
// anyone else is read and proved whole once (bench/AgentDefinitionDraftStoreBench.cpp). A store that fails any of it
// makes every call fail (durabilityFailure, or the persistable check's case) and nothing repairs it. Writing: the bytes
// go to
// ".native-agent-definition-drafts-<UUID>.tmp" (0600, exclusive), flushed, renamed over the store, the folder flushed:
// a reader, or a restart after a kill, sees the old store or the new. A failed call leaves the store as it was (and no
// temporary); only a failed flush of the folder, or the root re-check, fails with the new store already in place. The
// temporaries a killed writer left are removed under the locks by the next writing call.
//
// Input checks (invalidRequest, unsafeContent) run before any lock: a refused input never creates
// the data root. Errors: NativeAgentDefinitionDraftRuntimeError, bare cases.
//
// Validation reads the current revision under the locks and computes its codes from a copy after
// they are released; it never writes. Stateless otherwise: each call reads the file again.

#include "runtime/authoring/NativeAgentDefinition.hpp"
#include "runtime/authoring/NativeAgentInstallPreview.hpp"
#include "runtime/authoring/NativeAgentPackageManifest.hpp"
#include "runtime/capability/NativeAgentInstallAuthorization.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeAgentDefinitionDraftRuntimeError, invalidRequest, unsafeContent, draftNotFound,
                   revisionConflict, validationFailed, authorizationRequired, authorizationExpired, authorizationStale,
                   unsafeFilesystem, durabilityFailure)

// What an author submits.
struct NativeAgentDefinitionDraftInput {
    std::string draftID;
    std::string displayName;
    std::string ownerHandle;
    std::string goal;
    std::string successCriteria; // one block of text
    std::string constraints;     // one block of text
    std::string stopRule;
    std::vector<NativeAgentDefinitionTypedPort> inputs;
    std::vector<NativeAgentDefinitionTypedPort> outputs;
    NativeAgentDefinitionCollaboration collaboration;
    std::string permissionManifestDigest;
    std::optional<std::string> templateProvenance;
    std::vector<std::string> platformTargets;
    std::optional<NativeAgentPortableDefinition> portableDefinition;

    bool operator==(const NativeAgentDefinitionDraftInput&) const = default;
};

// One stored revision of a draft.
struct NativeAgentDefinitionDraftEnvelope {
    static constexpr std::string_view schemaName = "tavrix.capability_lifecycle.agent_definition_draft.v1";

    struct AuthorContract {
        std::string displayName;
        std::string ownerHandle;
        std::string goal;
        std::vector<std::string> successCriteria; // the input's text as one element, [] when empty
        std::vector<std::string> constraints;     // likewise
        std::string stopRule;
        std::vector<NativeAgentDefinitionTypedPort> inputContracts;
        std::vector<NativeAgentDefinitionTypedPort> outputContracts;
        NativeAgentDefinitionCollaboration collaboration;
        std::string permissionManifestDigest;

        bool operator==(const AuthorContract&) const = default;
    };

    struct TemplateProvenance {
        std::string templateID;
        std::int64_t templateVersion = 1;
        std::string sourceDigest; // canonical digest of templateID as a JSON string

        bool operator==(const TemplateProvenance&) const = default;
    };

    std::string schema;
    std::int64_t schemaVersion = 0;
    std::string canonicalProfile;
    std::string draftID;
    std::int64_t revision = 0;
    std::optional<std::string> priorRevisionDigest;
    AuthorContract authorContract;
    std::optional<TemplateProvenance> templateProvenance;
    std::vector<std::string> platformTargets;
    std::optional<NativeAgentDefinitionDocument> definition;
    std::string createdAt; // ISO 8601, UTC, whole seconds, "Z"
    std::string draftDigest;

    bool operator==(const NativeAgentDefinitionDraftEnvelope&) const = default;
};

// What the operations return: the input rebuilt from the envelope.
struct NativeAgentDefinitionDraftRevision {
    NativeAgentDefinitionDraftInput body;
    std::int64_t revision = 0;
    std::optional<std::string> previousRevisionDigest;
    std::string revisionDigest;

    bool operator==(const NativeAgentDefinitionDraftRevision&) const = default;
};

// The drafts file's content: each draft id with its envelopes, oldest first.
struct NativeAgentDefinitionDraftStore {
    std::map<std::string, std::vector<NativeAgentDefinitionDraftEnvelope>> drafts;

    bool operator==(const NativeAgentDefinitionDraftStore&) const = default;

    // The file's bytes: compact, keys sorted, "/" unescaped.
    [[nodiscard]] std::string encode() const;
    // Decoding of the bytes, nothing proved: JSONDecodingError for bytes that are not JSON or are
    // nested deeper than 32 levels, a missing key or a value of another type.
    [[nodiscard]] static NativeAgentDefinitionDraftStore decode(std::string_view bytes);
};

// The outcome of validating a draft's current revision.
struct NativeAgentDefinitionValidation {
    std::string draftID;
    std::int64_t revision = 0;
    bool valid = false; // errors is empty
    std::vector<std::string> errors;

    bool operator==(const NativeAgentDefinitionValidation&) const = default;
};

void to_json(nlohmann::json& out, const NativeAgentDefinitionDraftInput& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDraftInput& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionDraftEnvelope& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDraftEnvelope& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionDraftRevision& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionDraftRevision& value);
void to_json(nlohmann::json& out, const NativeAgentDefinitionValidation& value);
void from_json(const nlohmann::json& in, NativeAgentDefinitionValidation& value);

class NativeAgentDefinitionDraftRuntime {
  public:
    using Failure = NativeAgentDefinitionDraftRuntimeError;

    static constexpr std::string_view schema = "tavrix.native_agent_definition_draft_runtime.v1";
    static constexpr std::string_view draftsFileName = "native-agent-definition-drafts.json";
    static constexpr std::string_view lockFileName = "native-agent-definition-draft.lock";
    static constexpr std::size_t maximumStoreBytes = 256u * 1024 * 1024;

    // The data root: `dataRoot`, or without one the user's own Tavrix folder (userTavrixRoot(),
    // never the test root). `clock` stamps each revision's creation time and must outlive the
    // runtime. `storeBound` is the largest store read or written; tests make it small so that a
    // full store is cheap to build. Touches nothing on disk.
    explicit NativeAgentDefinitionDraftRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                               const Clock& clock = SystemClock::shared(),
                                               std::size_t storeBound = maximumStoreBytes);

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] std::size_t storeBound() const noexcept { return storeBound_; }

    // ---- The store ----

    // Revision 1 of a new draft; revisionConflict when the id is taken.
    [[nodiscard]] NativeAgentDefinitionDraftRevision createDraft(const NativeAgentDefinitionDraftInput& input) const;
    // Appends a revision after `expectedRevision`: invalidRequest when `draftID` is not the input's
    // (checked first), draftNotFound, revisionConflict when `expectedRevision` is not the current one.
    [[nodiscard]] NativeAgentDefinitionDraftRevision replaceDraft(const std::string& draftID,
                                                                  std::int64_t expectedRevision,
                                                                  const NativeAgentDefinitionDraftInput& input) const;
    // The latest revision, or draftNotFound (the id is not checked).
    [[nodiscard]] NativeAgentDefinitionDraftRevision currentDraft(const std::string& draftID) const;
    // The latest stored envelope itself, or draftNotFound.
    [[nodiscard]] NativeAgentDefinitionDraftEnvelope draftEnvelope(const std::string& draftID) const;

    // ---- Validation ----

    // The codes that keep the current revision from installation, sorted; fails only while reading
    // the draft (draftNotFound and the load's errors).
    [[nodiscard]] NativeAgentDefinitionValidation
    validateDraft(const std::string& draftID, const NativeAgentDefinitionRegistrySnapshot& registry,
                  const std::vector<std::string>& authorityCeiling,
                  const NativeAgentSourceCompatibilityMatrix& compatibility) const;
    // The same operation.
    [[nodiscard]] NativeAgentDefinitionValidation
    currentValidation(const std::string& draftID, const NativeAgentDefinitionRegistrySnapshot& registry,
                      const std::vector<std::string>& authorityCeiling,
                      const NativeAgentSourceCompatibilityMatrix& compatibility) const;
    // The code list of one revision; never fails.
    [[nodiscard]] static std::vector<std::string> validationErrors(
        const NativeAgentDefinitionDraftRevision& revision, const NativeAgentDefinitionRegistrySnapshot& registry,
        const std::vector<std::string>& authorityCeiling, const NativeAgentSourceCompatibilityMatrix& compatibility);
    // The digest of a validation outcome: {"draft_id","errors","revision"}.
    [[nodiscard]] static std::string validationDigest(const std::string& draftID, std::int64_t revision,
                                                      const std::vector<std::string>& errors);

    // ---- Digests ----

    // The definition digest to put into a portable definition's definitionDigest.
    [[nodiscard]] static std::string canonicalDefinitionDigest(const NativeAgentPortableDefinition& portable);
    // The digest of registry entries as one list, stably sorted by capabilityID (NFC bytes).
    [[nodiscard]] static std::string
    canonicalRegistryDigest(const std::vector<NativeAgentDefinitionRegistryEntry>& entries);
    // An envelope's digest: its eleven keys other than "draft_digest".
    [[nodiscard]] static std::string envelopeDigest(const NativeAgentDefinitionDraftEnvelope& envelope);

    // ---- Checks used by the store and by the gates after it ----

    // invalidRequest for a malformed input, unsafeContent for a text that looks like a secret,
    // prompt, transcript or local path (structure is checked first).
    static void validatePersistable(const NativeAgentDefinitionDraftInput& input);
    // The lenient portable check a draft may be stored with.
    [[nodiscard]] static bool validPortableDraft(const NativeAgentPortableDefinition& portable) noexcept;
    [[nodiscard]] static bool validDraftRefs(const std::vector<NativeAgentPortableReference>& references) noexcept;
    [[nodiscard]] static bool containsUnsafeRawContent(const NativeAgentDefinitionDraftInput& input);
    // True when `id` is `target` or leads to it along the dependencyIDs of each id's first entry.
    // Ends on any registry (cycles, long chains) in time linear in its size.
    [[nodiscard]] static bool reaches(const std::string& id, const std::string& target,
                                      const std::vector<NativeAgentDefinitionRegistryEntry>& entries);

    // ---- Package manifests (pure) ----

    // The digest of the manifest's document without "manifest_digest"; no rule is applied.
    [[nodiscard]] static std::string canonicalManifestDigest(const NativeAgentPackageManifest& manifest);
    // The manifest's document; validationFailed for an invalid manifest or a stale digest.
    [[nodiscard]] static NativeAgentPackageManifestDocument
    packageManifestDocument(const NativeAgentPackageManifest& manifest);
    // Every rule of a manifest but the digest's value.
    [[nodiscard]] static bool validManifest(const NativeAgentPackageManifest& manifest);
    [[nodiscard]] static bool validManifestSource(const NativeAgentPackageManifest::Source& source);
    [[nodiscard]] static bool validTrustTuple(const NativeAgentContractTrustTuple& trustTuple);

    // ---- Install preview and authorization ----
    // Each reads the draft's current revision under the locks and works on copies after that.

    // The preview of installing `manifest` for the draft's current revision, generated at `now`:
    // authorizationExpired unless `now` < `expiresAt` <= `now` + 1800 s; validationFailed for a
    // revision with validation codes or without a portable definition, an invalid manifest, one of
    // another package id or permission manifest, a stale manifest digest or a wrong registry digest.
    [[nodiscard]] NativeAgentInstallPreview previewInstallDocument(
        const std::string& draftID, const NativeAgentPackageManifest& manifest,
        const NativeAgentDefinitionRegistrySnapshot& registry, const std::vector<std::string>& authorityCeiling,
        const NativeAgentSourceCompatibilityMatrix& compatibility, WallTime expiresAt, WallTime now) const;
    // The pending authorization of that preview (installAuthorized false, issuedAt `now`).
    [[nodiscard]] NativeAgentInstallAuthorization
    previewInstall(const std::string& draftID, const NativeAgentPackageManifest& manifest,
                   const NativeAgentDefinitionRegistrySnapshot& registry,
                   const std::vector<std::string>& authorityCeiling,
                   const NativeAgentSourceCompatibilityMatrix& compatibility, WallTime expiresAt, WallTime now) const;
    // The confirmed authorization: authorizationExpired once `now` reached its expiry; the preview
    // derived again (generated at its issuedAt, lifetime tested at `now`, its errors passing on);
    // authorizationStale when the pending authorization mapped from it differs from the one given.
    [[nodiscard]] NativeAgentInstallAuthorization
    authorizeInstall(const NativeAgentInstallAuthorization& authorization, const NativeAgentPackageManifest& manifest,
                     const NativeAgentDefinitionRegistrySnapshot& registry,
                     const std::vector<std::string>& authorityCeiling,
                     const NativeAgentSourceCompatibilityMatrix& compatibility, WallTime now) const;
    // validationFailed unless the preview keeps every rule on its own and its digest is right.
    static void validateInstallPreview(const NativeAgentInstallPreview& preview, WallTime now);
    [[nodiscard]] static bool validCompatibility(const NativeAgentInstallPreview::Compatibility& compatibility);
    // The preview with its digest computed again.
    [[nodiscard]] static NativeAgentInstallPreview replacingPreviewDigest(NativeAgentInstallPreview preview);

    // The revision an envelope stands for (its body rebuilt by input(from:)).
    [[nodiscard]] static NativeAgentDefinitionDraftRevision
    revision(const NativeAgentDefinitionDraftEnvelope& envelope);
    [[nodiscard]] static NativeAgentDefinitionDraftInput input(const NativeAgentDefinitionDraftEnvelope& envelope);

  private:
    [[nodiscard]] NativeAgentDefinitionDraftEnvelope makeEnvelope(const NativeAgentDefinitionDraftInput& input,
                                                                  std::int64_t revision,
                                                                  std::optional<std::string> priorRevisionDigest) const;
    // Runs `body` with the open data root under both locks.
    void withExclusiveLock(const std::function<void(int root)>& body) const;
    // The store proved, then `body` reading it.
    void read(const std::function<void(const NativeAgentDefinitionDraftStore&)>& body) const;
    // One draft's envelopes, or none for a draft not stored.
    using Draft = std::optional<std::vector<NativeAgentDefinitionDraftEnvelope>>;
    // The store proved; the one draft `draftID` names (none when it is not stored) changed by
    // `body`, proved again, and the store saved with it. A change names the draft it touches:
    // nothing else is copied or proved again.
    void mutate(const std::string& draftID, const std::function<void(Draft&)>& body) const;
    [[nodiscard]] NativeAgentInstallPreview derivePreview(const std::string& draftID,
                                                          const NativeAgentPackageManifest& manifest,
                                                          const NativeAgentDefinitionRegistrySnapshot& registry,
                                                          const std::vector<std::string>& authorityCeiling,
                                                          const NativeAgentSourceCompatibilityMatrix& compatibility,
                                                          WallTime expiresAt, WallTime now, WallTime generatedAt) const;
    [[nodiscard]] static NativeAgentDefinitionDraftStore load(int root, std::size_t bound);
    static void validateStore(const NativeAgentDefinitionDraftStore& store);
    static void validateDraft(const std::string& id, const std::vector<NativeAgentDefinitionDraftEnvelope>& envelopes);
    // The store in the open root, proved: kept from the last call while the file is unchanged.
    [[nodiscard]] const NativeAgentDefinitionDraftStore& proven(int root) const;
    // Replaces the drafts file with `bytes` (the store's encoding).
    void save(const std::string& bytes, int root) const;

    std::filesystem::path root_;
    const Clock* clock_;
    std::size_t storeBound_;
};

} // namespace tavrix
