/*
 * Binds a request for one agent definition to a registry snapshot and returns a receipt whose
 * digest covers its other fields. The JSON conversions do double duty: they carry the types in and
 * out, and their output is what gets hashed, so a digest depends on the keys written here. In
 * bind, control runs from the request's form to the snapshot and request digests, then the
 * reference list, the rows and the dependency walk, and the first broken rule throws. Ordering and
 * equality of references support both the sorted-list checks and the lookup table that the walk
 * uses. Decoding checks JSON types but not value ranges, so a decoded request or receipt still has
 * to pass through bind or verifyReceipt.
 */
#include "runtime/verification/NativeAgentDefinitionExecutionAuthorityRuntime.hpp"

#include "runtime/authoring/NativeAgentDefinition.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

namespace tavrix {

namespace D = JSONDecoding;

namespace {

using JSON = nlohmann::json;

using AgentDefinitionExecutionAuthorityError = NativeAgentDefinitionExecutionAuthorityError;
using Family = NativeAgentDefinitionCapabilityFamily;
using Reference = NativeAgentDefinitionCapabilityReference;
using AgentDefinitionExecutionAuthorityRow = NativeAgentDefinitionVerifiedRegistryRow;

// The first two texts are written into receipts by bind and demanded again by verifyReceipt. The
// third is the one requirement a request may name, and the last two are the ceiling and effect
// that a snapshot row must carry, compared as exact text.
constexpr std::string_view boundStatus = "bound_no_effect";
constexpr std::string_view validPreviewState = "valid_no_effects";
constexpr std::string_view readAuthority = "authority.local.read";
constexpr std::string_view readOnlyCeiling = "read_only_local";
constexpr std::string_view noExternalEffect = "none";

// The family's place in the order of its texts: "mcp" < "sdk" < "skill" < "tool".
int rank(Family family) noexcept {
    // The enum is declared as skill, tool, mcp, sdk, so its numeric values can't stand in for this
    // order: skill has enum value 0 but rank 2. bind also uses the rank as an index into its table
    // of seen families.
    switch (family) {
    case Family::mcp:
        return 0;
    case Family::sdk:
        return 1;
    case Family::skill:
        return 2;
    case Family::tool:
        return 3;
    }
    return 4;
}

// Revisions count from 1, so a default-constructed reference, with revision 0, is refused. This
// checks form only; whether the reference exists in the snapshot is settled later in bind.
bool validReference(const Reference& reference) {
    return NativeAgentDefinitionRules::isIdentifier(reference.capabilityID) && reference.revision >= 1 &&
           isSha256Hex(reference.subjectDigest);
}

// Ascending without a repeat is what a list "equal to its ascending sort, without duplicates"
// means: an order fault is any later element smaller than the one before, a repeat two equal
// neighbours (equal elements apart always leave a smaller one between them).
template <class T>
bool ascending(const std::vector<T>& list) {
    // is_sorted tolerates equal neighbours, so a, a, b passes here and is left for repeats to
    // catch. That split lets bind report an order fault and a duplicate as different errors.
    return std::is_sorted(list.begin(), list.end());
}

template <class T>
bool repeats(const std::vector<T>& list) {
    // Compares neighbours only, so the answer is complete just for a sorted list: a, b, a would
    // give false. Callers therefore test ascending first.
    return std::adjacent_find(list.begin(), list.end()) != list.end();
}

template <class T>
JSON agentDefinitionExecutionAuthorityArray(const std::vector<T>& list) {
    // Starting from an explicit array makes an empty list come out as [] rather than null, which
    // matters both to readers that demand an array and to the digests taken over this form.
    JSON out = JSON::array();
    for (const auto& item : list)
        out.push_back(item);
    return out;
}

// Decodes each element through the from_json of T and keeps the list order, which the later order
// checks and digests rely on. An element that fails to decode throws, so no partial list is
// returned.
template <class T>
std::vector<T> arrayAt(const JSON& object, std::string_view key) {
    const JSON& list = D::required(object, key);
    if (!list.is_array()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected an array");
    std::vector<T> out;
    out.reserve(list.size());
    for (const JSON& item : list)
        out.push_back(item.get<T>());
    return out;
}

// Checks the request on its own, without the snapshot and without recomputing a digest. The
// sequence of tests decides which error a request with several faults produces.
void validateRequest(const NativeAgentDefinitionExecutionAuthorityRequest& request) {
    using Runtime = NativeAgentDefinitionExecutionAuthorityRuntime;
    if (request.schema != Runtime::schema || request.executionClass != Runtime::executionClass) {
        fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
    }
    if (!NativeAgentDefinitionRules::isIdentifier(request.definitionID) || request.definitionRevision < 1 ||
        !isSha256Hex(request.definitionDigest)) {
        fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
    }
    const auto& policy = request.modelPolicy;
    // Both limits are inclusive at each end: a timeout of 3600 seconds and 64 parallel tasks pass,
    // while 3601, 65 or 0 is refused.
    if (!NativeAgentDefinitionRules::isIdentifier(policy.handle) || policy.revision < 1 ||
        !isSha256Hex(policy.digest) || policy.timeoutSeconds < 1 || policy.timeoutSeconds > 3600 ||
        policy.maxParallelTasks < 1 || policy.maxParallelTasks > 64) {
        fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
    }
    if (!isSha256Hex(request.permissionManifestDigest)) fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
    const auto& restore = request.draftRestore;
    if (!NativeAgentDefinitionRules::isIdentifier(restore.draftID) || restore.restoredRevision < 1 ||
        !isSha256Hex(restore.priorRevisionDigest)) {
        fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
    }
    if (!isSha256Hex(request.expectedSnapshotDigest) || !isSha256Hex(request.requestDigest))
        fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
    const auto& requirements = request.authorityRequirements;
    // Form comes before order, so a malformed requirement gives invalidRequest even when the list
    // is also unsorted.
    if (!std::all_of(requirements.begin(), requirements.end(),
                     [](const auto& r) { return NativeAgentDefinitionRules::isIdentifier(r); })) {
        fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
    }
    if (!ascending(requirements) || repeats(requirements))
        fail(AgentDefinitionExecutionAuthorityError::invalidAuthorityRequirements);
    // The size test comes first, so front() is not called on an empty list. An empty list passes
    // the two checks above and ends here as authorityEscalation, as do two sorted, distinct
    // identifiers; the same two in reverse order have already failed as
    // invalidAuthorityRequirements.
    if (requirements.size() != 1 || requirements.front() != readAuthority)
        fail(AgentDefinitionExecutionAuthorityError::authorityEscalation);
    const auto& references = request.capabilityReferences;
    // An empty reference list satisfies this test; bind refuses it afterwards because no family is
    // present.
    if (!std::all_of(references.begin(), references.end(), validReference))
        fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
}

// Depth-first over the rows in ascending order (the row list, once it is known to be ascending),
// each row's dependencies in their own ascending order. The path and done sets of the recursive
// walk are one mark per row; the recursion itself is the `frames` stack of (row, next dependency).
void detectCycles(
    const std::vector<AgentDefinitionExecutionAuthorityRow>& rows,
    const std::unordered_map<Reference, std::size_t, NativeAgentDefinitionCapabilityReferenceHash>& table) {
    // onPath means the row is still on the frames stack, so reaching it again closes a loop. done
    // means everything below the row has been walked without finding one.
    enum class Mark : unsigned char { unseen, onPath, done };
    std::vector<Mark> marks(rows.size(), Mark::unseen);
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    // Each row gets a turn as root, so a cycle or a missing dependency is found even among rows
    // that the request does not reach.
    for (std::size_t root = 0; root < rows.size(); ++root) {
        if (marks[root] != Mark::unseen) continue;
        marks[root] = Mark::onPath;
        frames.emplace_back(root, 0);
        while (!frames.empty()) {
            // Both names refer into the top frame, so advancing next below is remembered in the
            // stack. When a child frame is popped, its parent resumes at the following dependency.
            auto& [row, next] = frames.back();
            const auto& dependencies = rows[row].dependencyReferences;
            // A row without dependencies arrives here at once, with next and the size both 0. It
            // leaves the path only now, after its last dependency has been finished.
            if (next == dependencies.size()) {
                marks[row] = Mark::done;
                frames.pop_back();
                continue;
            }
            // The index moves on before the target is examined, so the same dependency isn't
            // looked up again when this frame resumes.
            const auto found = table.find(dependencies[next++]);
            if (found == table.end()) fail(AgentDefinitionExecutionAuthorityError::missingReference);
            const std::size_t target = found->second;
            // With A depending on B and B on A, A is still onPath when B looks it up. A row that
            // lists itself is caught in the same way on its first lookup.
            if (marks[target] == Mark::onPath) fail(AgentDefinitionExecutionAuthorityError::dependencyCycle);
            // Shared dependencies are legal: if A needs B and C, and both need D, D is done when C
            // reaches it. Skipping it also means each row is pushed at most once, so the walk
            // grows with rows plus dependencies and not with the number of paths.
            if (marks[target] == Mark::done) continue;
            marks[target] = Mark::onPath;
            frames.emplace_back(target, 0); // `row` and `next` are not used after this
        }
    }
}

// Builds the JSON that the receipt digest is taken over. The digest's own key is removed because a
// digest cannot cover itself, and the four constant fields are set from this code's values.
// verifyReceipt compares those fields before calling, so the overwriting cannot hide a differing
// value there.
JSON unsignedReceipt(const NativeAgentDefinitionExecutionAuthorityReceipt& receipt) {
    JSON out = receipt;
    out.erase("receipt_digest");
    out["schema"] = NativeAgentDefinitionExecutionAuthorityRuntime::schema;
    out["status"] = boundStatus;
    out["preview_state"] = validPreviewState;
    out["no_effect"] = NativeAgentDefinitionNoEffect{};
    return out;
}

// Hashes the list as a JSON array of strings. Since bind accepts just one possible list,
// verifyReceipt can rebuild the expected value without the request.
std::string requirementsDigest(const std::vector<std::string>& requirements) {
    return PlatformJSON::compactSortedSHA256(JSON(requirements));
}

} // namespace

// These texts are the JSON spelling of a family, and from_json matches against them, so both
// directions share one source. The views point at string literals and remain valid for the whole
// run.
std::string_view text(NativeAgentDefinitionCapabilityFamily family) noexcept {
    switch (family) {
    case Family::skill:
        return "skill";
    case Family::tool:
        return "tool";
    case Family::mcp:
        return "mcp";
    case Family::sdk:
        return "sdk";
    }
    return "";
}

// Must agree with the defaulted equality, because the sorted-list checks use this operator and the
// duplicate checks use ==. Family outweighs the rest, so an mcp reference at revision 5 precedes a
// skill reference at revision 1; revisions compare as numbers, so 9 precedes 10.
bool operator<(const NativeAgentDefinitionCapabilityReference& a,
               const NativeAgentDefinitionCapabilityReference& b) noexcept {
    if (rank(a.family) != rank(b.family)) return rank(a.family) < rank(b.family);
    // A single compare gives both the equality test and the direction; equal ids fall through to
    // the revision.
    if (const int order = a.capabilityID.compare(b.capabilityID); order != 0) return order < 0;
    if (a.revision != b.revision) return a.revision < b.revision;
    return a.subjectDigest < b.subjectDigest;
}

// Feeds in the same four fields that equality compares, so equal references hash alike, as
// unordered_map requires. The value serves lookups in memory and plays no part in the SHA-256
// digests.
std::size_t NativeAgentDefinitionCapabilityReferenceHash::operator()(
    const NativeAgentDefinitionCapabilityReference& reference) const noexcept {
    std::size_t hash = std::hash<std::string>{}(reference.capabilityID);
    // The running hash is shifted and folded into itself, so the order of the mix calls affects
    // the result. The arithmetic is unsigned, where wrap-around is well defined.
    const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    mix(static_cast<std::size_t>(reference.family));
    mix(std::hash<std::int64_t>{}(reference.revision));
    mix(std::hash<std::string>{}(reference.subjectDigest));
    return hash;
}

// ---- JSON forms ----

void to_json(JSON& out, NativeAgentDefinitionCapabilityFamily value) { out = std::string(text(value)); }

// The match is exact and case-sensitive: "skill" is accepted and "Skill" is rejected.
void from_json(const JSON& in, NativeAgentDefinitionCapabilityFamily& value) {
    const std::string name = D::string(in, "family");
    for (const Family family : {Family::skill, Family::tool, Family::mcp, Family::sdk}) {
        if (name == text(family)) {
            value = family;
            return;
        }
    }
    D::corrupted("family", "not a capability family");
}

// This object is embedded in rows and requests and therefore enters their digests. Changing a key
// or a value's type here changes the snapshot, request and reference digests.
void to_json(JSON& out, const NativeAgentDefinitionCapabilityReference& v) {
    out = JSON{{"family", v.family},
               {"capability_id", v.capabilityID},
               {"revision", v.revision},
               {"subject_digest", v.subjectDigest}};
}

// Reads types, not ranges: revision 0 or a malformed digest decodes here and is refused later by
// validReference.
void from_json(const JSON& in, NativeAgentDefinitionCapabilityReference& v) {
    D::object(in);
    v.family = D::required(in, "family").get<Family>();
    v.capabilityID = D::requiredString(in, "capability_id");
    v.revision = D::requiredInt64(in, "revision");
    v.subjectDigest = D::requiredString(in, "subject_digest");
}

// Ceiling, effect and dependencies are all part of the row form, so altering any of them alters
// the snapshot digest and not just the row.
void to_json(JSON& out, const NativeAgentDefinitionVerifiedRegistryRow& v) {
    out = JSON{{"reference", v.reference},
               {"authority_ceiling", v.authorityCeiling},
               {"external_effect", v.externalEffect},
               {"dependency_references", agentDefinitionExecutionAuthorityArray(v.dependencyReferences)}};
}

// Ceiling and effect are taken as free text; a value other than the permitted one decodes and is
// then turned down by bind.
void from_json(const JSON& in, NativeAgentDefinitionVerifiedRegistryRow& v) {
    D::object(in);
    v.reference = D::required(in, "reference").get<Reference>();
    v.authorityCeiling = D::requiredString(in, "authority_ceiling");
    v.externalEffect = D::requiredString(in, "external_effect");
    v.dependencyReferences = arrayAt<Reference>(in, "dependency_references");
}

// The whole snapshot form is for transport. The snapshot digest is computed over the rows array
// alone, so bind compares the schema separately.
void to_json(JSON& out, const NativeAgentDefinitionExecutionAuthoritySnapshot& v) {
    out = JSON{{"schema", v.schema},
               {"rows", agentDefinitionExecutionAuthorityArray(v.rows)},
               {"snapshot_digest", v.snapshotDigest}};
}

// The carried digest is stored as read; bind recomputes it from the decoded rows.
void from_json(const JSON& in, NativeAgentDefinitionExecutionAuthoritySnapshot& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.rows = arrayAt<AgentDefinitionExecutionAuthorityRow>(in, "rows");
    v.snapshotDigest = D::requiredString(in, "snapshot_digest");
}

// All five fields enter the request digest through this form, whereas the receipt repeats just the
// policy's own digest.
void to_json(JSON& out, const NativeAgentDefinitionModelPolicy& v) {
    out = JSON{{"handle", v.handle},
               {"revision", v.revision},
               {"digest", v.digest},
               {"timeout_seconds", v.timeoutSeconds},
               {"max_parallel_tasks", v.maxParallelTasks}};
}

// The limits on timeout and parallel tasks are applied by validateRequest, not during decoding.
void from_json(const JSON& in, NativeAgentDefinitionModelPolicy& v) {
    D::object(in);
    v.handle = D::requiredString(in, "handle");
    v.revision = D::requiredInt64(in, "revision");
    v.digest = D::requiredString(in, "digest");
    v.timeoutSeconds = D::requiredInt64(in, "timeout_seconds");
    v.maxParallelTasks = D::requiredInt64(in, "max_parallel_tasks");
}

void to_json(JSON& out, const NativeAgentDefinitionDraftRestore& v) {
    out = JSON{{"draft_id", v.draftID},
               {"restored_revision", v.restoredRevision},
               {"prior_revision_digest", v.priorRevisionDigest}};
}

void from_json(const JSON& in, NativeAgentDefinitionDraftRestore& v) {
    D::object(in);
    v.draftID = D::requiredString(in, "draft_id");
    v.restoredRevision = D::requiredInt64(in, "restored_revision");
    v.priorRevisionDigest = D::requiredString(in, "prior_revision_digest");
}

// canonicalRequestDigest hashes this object without request_digest. A field added to the request
// must be written here too, or changing it would leave the digest the same.
void to_json(JSON& out, const NativeAgentDefinitionExecutionAuthorityRequest& v) {
    out = JSON{{"schema", v.schema},
               {"execution_class", v.executionClass},
               {"definition_id", v.definitionID},
               {"definition_revision", v.definitionRevision},
               {"definition_digest", v.definitionDigest},
               {"model_policy", v.modelPolicy},
               {"capability_refs", agentDefinitionExecutionAuthorityArray(v.capabilityReferences)},
               {"authority_requirements", v.authorityRequirements},
               {"permission_manifest_digest", v.permissionManifestDigest},
               {"draft_restore", v.draftRestore},
               {"expected_snapshot_digest", v.expectedSnapshotDigest},
               {"request_digest", v.requestDigest}};
}

// Keys are read in this sequence, so when several are missing or mistyped the earliest one
// determines the error.
void from_json(const JSON& in, NativeAgentDefinitionExecutionAuthorityRequest& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.executionClass = D::requiredString(in, "execution_class");
    v.definitionID = D::requiredString(in, "definition_id");
    v.definitionRevision = D::requiredInt64(in, "definition_revision");
    v.definitionDigest = D::requiredString(in, "definition_digest");
    v.modelPolicy = D::required(in, "model_policy").get<NativeAgentDefinitionModelPolicy>();
    v.capabilityReferences = arrayAt<Reference>(in, "capability_refs");
    v.authorityRequirements = D::strings(D::required(in, "authority_requirements"), "authority_requirements");
    v.permissionManifestDigest = D::requiredString(in, "permission_manifest_digest");
    v.draftRestore = D::required(in, "draft_restore").get<NativeAgentDefinitionDraftRestore>();
    v.expectedSnapshotDigest = D::requiredString(in, "expected_snapshot_digest");
    v.requestDigest = D::requiredString(in, "request_digest");
}

void to_json(JSON& out, const NativeAgentDefinitionNoEffect& v) {
    out = JSON{{"registry_written", v.registryWritten},       {"install_performed", v.installPerformed},
               {"provider_started", v.providerStarted},       {"network_called", v.networkCalled},
               {"credential_accessed", v.credentialAccessed}, {"external_effect", v.externalEffect},
               {"sidecar_removable", v.sidecarRemovable}};
}

// A flag that is true decodes normally; verifyReceipt is where a receipt with such a flag is
// refused.
void from_json(const JSON& in, NativeAgentDefinitionNoEffect& v) {
    D::object(in);
    v.registryWritten = D::requiredBoolean(in, "registry_written");
    v.installPerformed = D::requiredBoolean(in, "install_performed");
    v.providerStarted = D::requiredBoolean(in, "provider_started");
    v.networkCalled = D::requiredBoolean(in, "network_called");
    v.credentialAccessed = D::requiredBoolean(in, "credential_accessed");
    v.externalEffect = D::requiredBoolean(in, "external_effect");
    v.sidecarRemovable = D::requiredBoolean(in, "sidecar_removable");
}

// Together with unsignedReceipt this fixes what a receipt's digest covers. A new receipt field
// changes the digest, so receipts issued without it would stop verifying.
void to_json(JSON& out, const NativeAgentDefinitionExecutionAuthorityReceipt& v) {
    out = JSON{{"schema", v.schema},
               {"status", v.status},
               {"definition_id", v.definitionID},
               {"definition_revision", v.definitionRevision},
               {"definition_digest", v.definitionDigest},
               {"snapshot_digest", v.snapshotDigest},
               {"resolved_reference_digest", v.resolvedReferenceDigest},
               {"model_policy_digest", v.modelPolicyDigest},
               {"permission_manifest_digest", v.permissionManifestDigest},
               {"authority_requirements_digest", v.authorityRequirementsDigest},
               {"draft_id", v.draftID},
               {"restored_revision", v.restoredRevision},
               {"prior_revision_digest", v.priorRevisionDigest},
               {"preview_state", v.previewState},
               {"no_effect", v.noEffect},
               {"receipt_digest", v.receiptDigest}};
}

// Decoding does not check the receipt's digest or fixed values; a caller that needs that must pass
// the result to verifyReceipt.
void from_json(const JSON& in, NativeAgentDefinitionExecutionAuthorityReceipt& v) {
    D::object(in);
    v.schema = D::requiredString(in, "schema");
    v.status = D::requiredString(in, "status");
    v.definitionID = D::requiredString(in, "definition_id");
    v.definitionRevision = D::requiredInt64(in, "definition_revision");
    v.definitionDigest = D::requiredString(in, "definition_digest");
    v.snapshotDigest = D::requiredString(in, "snapshot_digest");
    v.resolvedReferenceDigest = D::requiredString(in, "resolved_reference_digest");
    v.modelPolicyDigest = D::requiredString(in, "model_policy_digest");
    v.permissionManifestDigest = D::requiredString(in, "permission_manifest_digest");
    v.authorityRequirementsDigest = D::requiredString(in, "authority_requirements_digest");
    v.draftID = D::requiredString(in, "draft_id");
    v.restoredRevision = D::requiredInt64(in, "restored_revision");
    v.priorRevisionDigest = D::requiredString(in, "prior_revision_digest");
    v.previewState = D::requiredString(in, "preview_state");
    v.noEffect = D::required(in, "no_effect").get<NativeAgentDefinitionNoEffect>();
    v.receiptDigest = D::requiredString(in, "receipt_digest");
}

// ---- Runtime ----

NativeAgentDefinitionExecutionAuthorityReceipt NativeAgentDefinitionExecutionAuthorityRuntime::bind(
    const NativeAgentDefinitionExecutionAuthorityRequest& request,
    const NativeAgentDefinitionExecutionAuthoritySnapshot& snapshot) const {
    validateRequest(request);
    // Three values have to agree: the digest recomputed from the rows, the one the snapshot
    // carries and the one the request expects. The cheap form tests come first, so hashing is
    // skipped when they fail, and a wrong schema is reported under the same error.
    if (snapshot.schema != snapshotSchema || !isSha256Hex(snapshot.snapshotDigest) ||
        canonicalSnapshotDigest(snapshot.rows) != snapshot.snapshotDigest ||
        request.expectedSnapshotDigest != snapshot.snapshotDigest) {
        fail(AgentDefinitionExecutionAuthorityError::snapshotDigestMismatch);
    }
    // Ties the request's fields to its digest: raising the timeout from 60 to 61 without renewing
    // request_digest ends here. A request that also names the wrong snapshot has already failed
    // above.
    if (canonicalRequestDigest(request) != request.requestDigest)
        fail(AgentDefinitionExecutionAuthorityError::digestMismatch);

    const auto& references = request.capabilityReferences;
    if (!ascending(references)) fail(AgentDefinitionExecutionAuthorityError::referenceOrder);
    if (repeats(references)) fail(AgentDefinitionExecutionAuthorityError::duplicateReference);
    // A request must name at least one capability of each family. With mcp, sdk and skill present
    // but no tool, slot 3 remains false and the request is refused; an empty list leaves all four
    // false.
    bool families[4] = {false, false, false, false};
    for (const auto& reference : references)
        families[rank(reference.family)] = true;
    if (!std::all_of(std::begin(families), std::end(families), [](bool present) { return present; })) {
        fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
    }

    // Maps a reference to its position in snapshot.rows. detectCycles uses these positions to
    // index both the rows and its marks, so the table and the row list must describe the same
    // snapshot.
    std::unordered_map<Reference, std::size_t, NativeAgentDefinitionCapabilityReferenceHash> table;
    table.reserve(snapshot.rows.size());
    // Rows are checked whether or not the request names them, so a single unacceptable row rejects
    // the whole snapshot.
    for (std::size_t i = 0; i < snapshot.rows.size(); ++i) {
        const AgentDefinitionExecutionAuthorityRow& row = snapshot.rows[i];
        if (!validReference(row.reference)) fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
        const auto& dependencies = row.dependencyReferences;
        if (!std::all_of(dependencies.begin(), dependencies.end(), validReference))
            fail(AgentDefinitionExecutionAuthorityError::invalidRequest);
        if (!ascending(dependencies)) fail(AgentDefinitionExecutionAuthorityError::referenceOrder);
        if (repeats(dependencies)) fail(AgentDefinitionExecutionAuthorityError::duplicateReference);
        if (row.authorityCeiling != readOnlyCeiling) fail(AgentDefinitionExecutionAuthorityError::authorityEscalation);
        if (row.externalEffect != noExternalEffect) fail(AgentDefinitionExecutionAuthorityError::externalEffect);
        // The key is the reference alone, so two rows with the same reference clash even if their
        // dependencies differ. The failed insertion is what reveals the duplicate, without needing
        // sorted rows.
        if (!table.emplace(row.reference, i).second) fail(AgentDefinitionExecutionAuthorityError::duplicateReference);
    }
    // Strictly ascending once no reference repeats.
    const bool rowsAscending =
        std::is_sorted(snapshot.rows.begin(), snapshot.rows.end(),
                       [](const AgentDefinitionExecutionAuthorityRow& a,
                          const AgentDefinitionExecutionAuthorityRow& b) { return a.reference < b.reference; });
    // Runs after the loop so that repeats are reported first: rows b, a, b give
    // duplicateReference, while b, a gives referenceOrder.
    if (!rowsAscending) fail(AgentDefinitionExecutionAuthorityError::referenceOrder);
    // All four fields have to match a row: a request for revision 3 is not met by a row at
    // revision 2, nor by the same revision with another subject digest.
    for (const auto& reference : references) {
        if (!table.contains(reference)) fail(AgentDefinitionExecutionAuthorityError::missingReference);
    }
    // Needs the completed table, because a row may depend on one that stands later in the list.
    detectCycles(snapshot.rows, table);

    // noEffect keeps its default, all flags false, which is the value verifyReceipt compares
    // against.
    NativeAgentDefinitionExecutionAuthorityReceipt receipt;
    receipt.schema = schema;
    receipt.status = boundStatus;
    receipt.definitionID = request.definitionID;
    receipt.definitionRevision = request.definitionRevision;
    receipt.definitionDigest = request.definitionDigest;
    receipt.snapshotDigest = snapshot.snapshotDigest;
    // Covers the references the request lists, not the dependencies behind them; those are covered
    // through the snapshot digest.
    receipt.resolvedReferenceDigest = canonicalReferencesDigest(references);
    receipt.modelPolicyDigest = request.modelPolicy.digest;
    receipt.permissionManifestDigest = request.permissionManifestDigest;
    receipt.authorityRequirementsDigest = requirementsDigest(request.authorityRequirements);
    receipt.draftID = request.draftRestore.draftID;
    receipt.restoredRevision = request.draftRestore.restoredRevision;
    receipt.priorRevisionDigest = request.draftRestore.priorRevisionDigest;
    receipt.previewState = validPreviewState;
    // Has to come last, since the digest covers the fields set above; a later change to any of
    // them would make verifyReceipt return false.
    receipt.receiptDigest = PlatformJSON::compactSortedSHA256(unsignedReceipt(receipt));
    return receipt;
}

// Tests that fail give false rather than one of bind's errors, so the caller does not learn which
// rule was broken.
bool NativeAgentDefinitionExecutionAuthorityRuntime::verifyReceipt(
    const NativeAgentDefinitionExecutionAuthorityReceipt& r) {
    if (r.schema != schema || r.status != boundStatus || r.previewState != validPreviewState ||
        r.noEffect != NativeAgentDefinitionNoEffect{}) {
        return false;
    }
    if (!NativeAgentDefinitionRules::isIdentifier(r.definitionID) || r.definitionRevision < 1) return false;
    // Iterates over pointers so the strings are not copied.
    for (const auto* value : {&r.definitionDigest, &r.snapshotDigest, &r.resolvedReferenceDigest, &r.modelPolicyDigest,
                              &r.permissionManifestDigest, &r.authorityRequirementsDigest}) {
        if (!isSha256Hex(*value)) return false;
    }
    // A digest of the right form is not enough here: it must equal that of the single-entry list
    // bind insists on.
    if (r.authorityRequirementsDigest != requirementsDigest({std::string(readAuthority)})) return false;
    if (!NativeAgentDefinitionRules::isIdentifier(r.draftID) || r.restoredRevision < 1 ||
        !isSha256Hex(r.priorRevisionDigest) || !isSha256Hex(r.receiptDigest)) {
        return false;
    }
    // Rebuilds the same unsigned form bind hashed. Changing restoredRevision from 2 to 3, for
    // example, passes the range test above but fails at this comparison.
    return PlatformJSON::compactSortedSHA256(unsignedReceipt(r)) == r.receiptDigest;
}

// Hashes rows in the order given and does not sort them, so the same rows in another order produce
// another digest.
std::string NativeAgentDefinitionExecutionAuthorityRuntime::canonicalSnapshotDigest(
    const std::vector<NativeAgentDefinitionVerifiedRegistryRow>& rows) {
    return PlatformJSON::compactSortedSHA256(agentDefinitionExecutionAuthorityArray(rows));
}

std::string NativeAgentDefinitionExecutionAuthorityRuntime::canonicalRequestDigest(
    const NativeAgentDefinitionExecutionAuthorityRequest& request) {
    // Works on a JSON copy, so the request keeps its digest and bind can compare the two.
    JSON shadow = request;
    shadow.erase("request_digest");
    return PlatformJSON::compactSortedSHA256(shadow);
}

// bind calls this after confirming the list is ascending and free of repeats, so one set of
// references corresponds to one digest there. Called directly with an unsorted list, it hashes
// that order as it stands.
std::string NativeAgentDefinitionExecutionAuthorityRuntime::canonicalReferencesDigest(
    const std::vector<NativeAgentDefinitionCapabilityReference>& references) {
    return PlatformJSON::compactSortedSHA256(agentDefinitionExecutionAuthorityArray(references));
}

} // namespace tavrix
