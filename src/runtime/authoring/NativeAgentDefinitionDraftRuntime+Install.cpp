// The install preview of a draft's current revision and a package manifest, the pending and the
// confirmed install authorization, and the check of a preview on its own. Nothing is kept: the
// current revision is read under the store's locks and everything after works on copies.
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/authoring/NativeAgentGoalConfirmationRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

namespace tavrix {

using AgentDefinitionDraftInstallRuntime = NativeAgentDefinitionDraftRuntime;
using Preview = NativeAgentInstallPreview;
using Authorization = NativeAgentInstallAuthorization;
using AgentDefinitionDraftInstallFailure = NativeAgentDefinitionDraftRuntimeError;
namespace Rules = NativeAgentDefinitionRules;

namespace {

// Derives an install preview from a draft's current revision and a manifest, and turns that
// preview into a pending or confirmed authorization. derivePreview is the one path to a preview,
// so a confirmation rebuilds everything from the current draft and compares the result with the
// authorization it was given. authorizationOf copies the preview's digests across with
// installAuthorized false, and only authorizeInstall raises that flag, after the comparison.
// validateInstallPreview stands apart: it has only the preview itself and checks its fields, its
// times and its digest. The code relies on fail not returning, since values are used right after
// the checks that call it.
constexpr auto maximumLifetime = std::chrono::seconds(1800);
constexpr std::size_t agentDefinitionDraftInstallMaximumTargets = 2;
constexpr std::size_t maximumGapHandles = 32;

// The length is deduced, so lists of different sizes share one lookup. The comparison is exact:
// "macOS" does not match "macos".
template <std::size_t N>
bool agentDefinitionDraftInstallOneOf(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Later than `from` by at most the lifetime of a preview.
bool withinLifetime(WallTime from, WallTime until) { return until > from && until - from <= maximumLifetime; }

// Gap handles must be distinct: the set merges equal texts, so a list holding one handle twice
// gives a set of 1 against a size of 2 and fails. The views point into the target's own strings,
// which outlive the set. An empty list passes.
bool validTarget(const Preview::Compatibility::Target& target) {
    static constexpr std::array<std::string_view, 2> platforms{"macos", "windows"};
    static constexpr std::array<std::string_view, 3> statuses{"source_compatible", "source_partial", "source_blocked"};
    const auto& gaps = target.gapHandles;
    return agentDefinitionDraftInstallOneOf(platforms, target.platform) &&
           agentDefinitionDraftInstallOneOf(statuses, target.status) && gaps.size() <= maximumGapHandles &&
           std::set<std::string_view>(gaps.begin(), gaps.end()).size() == gaps.size() &&
           std::all_of(gaps.begin(), gaps.end(), [](const std::string& gap) { return Rules::isIdentifier(gap); });
}

// The manifest must be the one the preview was derived from, because its trust tuple is taken from
// it directly while the other bound values come from the preview.
Authorization authorizationOf(const Preview& preview, const NativeAgentPackageManifest& manifest, WallTime expiresAt,
                              WallTime issuedAt) {
    Authorization a;
    a.draftID = preview.draftID;
    a.revision = preview.revision;
    a.definitionDigest = preview.definitionDigest;
    a.manifestDigest = preview.packageManifestDigest;
    a.registryDigest = preview.registryDigest;
    a.permissionManifestDigest = preview.permissionManifestDigest;
    a.draftDigest = preview.draftDigest;
    a.validationDigest = preview.validationDigest;
    a.previewDigest = preview.previewDigest;
    a.trustTuple = manifest.trustTuple;
    a.expiresAt = expiresAt;
    // derivePreview has already required the manifest's package ID to equal the definition's
    // capability ID, so this one value serves under both names.
    a.capabilityID = preview.packageID;
    a.packageVersion = preview.version;
    a.contentDigest = preview.contentDigest;
    a.installAuthorized = false;
    a.issuedAt = issuedAt;
    return a;
}

} // namespace

// Needs one or two targets on different platforms, and refuses a compatibility that claims a
// proven run on the real system.
bool AgentDefinitionDraftInstallRuntime::validCompatibility(const Preview::Compatibility& c) {
    static constexpr std::array<std::string_view, 3> statuses{"compatible", "partial", "blocked"};
    if (c.actualOSExecutionProven || !agentDefinitionDraftInstallOneOf(statuses, c.status)) return false;
    if (c.targets.empty() || c.targets.size() > agentDefinitionDraftInstallMaximumTargets) return false;
    // Comparing the first two entries is enough only because the line above admits at most two. A
    // higher maximum would need a check over all pairs.
    if (c.targets.size() == 2 && c.targets[0].platform == c.targets[1].platform) return false;
    return std::all_of(c.targets.begin(), c.targets.end(), validTarget);
}

// Call this after all other fields are set. validateInstallPreview recomputes the digest with
// previewDigest already filled in and expects the same result, so unsignedJSON must not depend on
// that field.
Preview AgentDefinitionDraftInstallRuntime::replacingPreviewDigest(Preview preview) {
    preview.previewDigest = Rules::digest(preview.unsignedJSON());
    return preview;
}

// `now` decides whether the expiry is acceptable, while `generatedAt` is what the preview records.
// They differ only when authorizeInstall rebuilds an earlier preview.
Preview AgentDefinitionDraftInstallRuntime::derivePreview(const std::string& draftID,
                                                          const NativeAgentPackageManifest& manifest,
                                                          const NativeAgentDefinitionRegistrySnapshot& registry,
                                                          const std::vector<std::string>& authorityCeiling,
                                                          const NativeAgentSourceCompatibilityMatrix& compatibility,
                                                          WallTime expiresAt, WallTime now,
                                                          WallTime generatedAt) const {
    // Body, revision number and digest are all read from this one copy, so they belong together
    // even if the draft is revised meanwhile.
    const NativeAgentDefinitionDraftRevision current = currentDraft(draftID);
    // With now at 12:00:00, an expiry of 12:30:00 passes, while 12:00:00 and 12:30:01 both fail.
    // An expiry too far ahead thus gives the same error as one already past.
    if (!withinLifetime(now, expiresAt)) fail(AgentDefinitionDraftInstallFailure::authorizationExpired);
    // The codes cover the registry digest too ("registry_digest_mismatch"), so an empty list has
    // already shown that the snapshot's digest is that of its entries; they are pure, so the same
    // list is the validation outcome the preview binds.
    const std::vector<std::string> errors = validationErrors(current, registry, authorityCeiling, compatibility);
    if (!errors.empty()) fail(AgentDefinitionDraftInstallFailure::validationFailed);
    const NativeAgentDefinitionDraftInput& body = current.body;
    if (!body.portableDefinition) fail(AgentDefinitionDraftInstallFailure::validationFailed);
    const NativeAgentPortableDefinition& definition = *body.portableDefinition;
    // Form comes first. validManifest looks only at the shape of the manifest's own digest; its
    // value is compared further down.
    if (!validManifest(manifest) || manifest.family != "agent")
        fail(AgentDefinitionDraftInstallFailure::validationFailed);
    // Ties the manifest to this draft: a well-formed manifest for another capability, or one made
    // for other permissions, is refused.
    if (manifest.packageID != definition.capabilityID ||
        manifest.permissionManifestDigest != body.permissionManifestDigest) {
        fail(AgentDefinitionDraftInstallFailure::validationFailed);
    }
    // The preview binds the digest stored in the manifest, so that digest must first be shown to
    // match the manifest's present values.
    if (canonicalManifestDigest(manifest) != manifest.canonicalManifestDigest)
        fail(AgentDefinitionDraftInstallFailure::validationFailed);

    // Validation admits exactly the targets "macos" and "windows", each source-compatible by the
    // matrix and claiming no run on the real system.
    std::vector<std::string> platforms = body.platformTargets;
    // The order the author chose must not matter: {"windows", "macos"} and {"macos", "windows"}
    // give the same target list. The sort works on a copy, so the draft body keeps its own order.
    std::sort(platforms.begin(), platforms.end());
    Preview::Compatibility derived{"compatible", {}, false};
    for (std::string& platform : platforms)
        derived.targets.push_back({std::move(platform), "source_compatible", {}});

    Preview p;
    p.schema = std::string(Preview::schemaName);
    p.schemaVersion = 1;
    p.canonicalProfile = std::string(Rules::canonicalProfile);
    // Draft "agent.demo" at revision 3 gives "preview.agent.demo.3". Previews of the same revision
    // share this ID whatever their times.
    p.previewID = "preview." + draftID + "." + std::to_string(current.revision);
    p.draftID = draftID;
    p.revision = current.revision;
    p.draftDigest = current.revisionDigest;
    p.definitionDigest = definition.definitionDigest;
    p.permissionManifestDigest = body.permissionManifestDigest;
    p.packageManifestDigest = manifest.canonicalManifestDigest;
    p.registryDigest = registry.registryDigest;
    // `errors` is empty here, so this is the digest of a validation that found nothing wrong with
    // this revision.
    p.validationDigest = validationDigest(body.draftID, current.revision, errors);
    p.family = "agent";
    p.packageID = manifest.packageID;
    p.version = manifest.version;
    p.contentDigest = manifest.contentDigest;
    // The preview carries the contract form of the tuple, the form validTrustTuple checks; the
    // authorization takes the manifest's own trustTuple instead.
    p.trustTuple = manifest.contractTrustTuple();
    p.compatibility = std::move(derived);
    p.generatedAt = iso8601::format(generatedAt);
    p.expiresAt = iso8601::format(expiresAt);
    // validateInstallPreview refuses a preview without this flag.
    p.explicitUserConfirmationRequired = true;
    // Must stay the last step: a field changed after it would no longer match the digest.
    return replacingPreviewDigest(std::move(p));
}

// Returns the whole preview and authorizes nothing. `now` serves as both the checking time and the
// recorded generation time.
Preview AgentDefinitionDraftInstallRuntime::previewInstallDocument(
    const std::string& draftID, const NativeAgentPackageManifest& manifest,
    const NativeAgentDefinitionRegistrySnapshot& registry, const std::vector<std::string>& authorityCeiling,
    const NativeAgentSourceCompatibilityMatrix& compatibility, WallTime expiresAt, WallTime now) const {
    return derivePreview(draftID, manifest, registry, authorityCeiling, compatibility, expiresAt, now, now);
}

// Follows the same derivation as previewInstallDocument but hands back only the pending
// authorization, issued at `now`.
Authorization AgentDefinitionDraftInstallRuntime::previewInstall(
    const std::string& draftID, const NativeAgentPackageManifest& manifest,
    const NativeAgentDefinitionRegistrySnapshot& registry, const std::vector<std::string>& authorityCeiling,
    const NativeAgentSourceCompatibilityMatrix& compatibility, WallTime expiresAt, WallTime now) const {
    const Preview preview =
        derivePreview(draftID, manifest, registry, authorityCeiling, compatibility, expiresAt, now, now);
    return authorizationOf(preview, manifest, expiresAt, now);
}

// The caller must pass the manifest, registry, ceiling and matrix that the preview was made with.
// If the draft no longer validates against them the error is validationFailed; if it validates but
// yields different values, it is authorizationStale.
Authorization AgentDefinitionDraftInstallRuntime::authorizeInstall(
    const Authorization& authorization, const NativeAgentPackageManifest& manifest,
    const NativeAgentDefinitionRegistrySnapshot& registry, const std::vector<std::string>& authorityCeiling,
    const NativeAgentSourceCompatibilityMatrix& compatibility, WallTime now) const {
    // An authorization that expires exactly at `now` counts as expired. Testing this first reports
    // an old authorization as expired before the draft is read.
    if (!(authorization.expiresAt > now)) fail(AgentDefinitionDraftInstallFailure::authorizationExpired);
    // Generated at the instant of issue, so a confirmation at any later `now` before the expiry
    // reproduces the preview digest when nothing bound has changed; a changed issue instant
    // changes that digest and so is stale as well.
    const Preview preview = derivePreview(authorization.draftID, manifest, registry, authorityCeiling, compatibility,
                                          authorization.expiresAt, now, authorization.issuedAt);
    // Both times are copied from the given authorization, so those two fields match by
    // construction. What can differ are the values derived afresh, such as the revision and the
    // digests.
    Authorization confirmed = authorizationOf(preview, manifest, authorization.expiresAt, authorization.issuedAt);
    // If the pending authorization was made at revision 3 and the draft now stands at 4, the
    // rebuilt revision differs and the confirmation is refused.
    if (!(confirmed == authorization)) fail(AgentDefinitionDraftInstallFailure::authorizationStale);
    // Set on the rebuilt value and only after the comparison; the caller's authorization is left
    // as it was.
    confirmed.installAuthorized = true;
    return confirmed;
}

// Shows that a preview is well formed, unexpired and consistent with its own digest. It reads no
// draft, manifest or registry, so it cannot tell whether the draft has since moved on.
void AgentDefinitionDraftInstallRuntime::validateInstallPreview(const Preview& p, WallTime now) {
    const auto generatedAt = NativeAgentGoalConfirmationRuntime::parseTimestamp(p.generatedAt);
    const auto expiresAt = NativeAgentGoalConfirmationRuntime::parseTimestamp(p.expiresAt);
    // Pointers, so the strings are checked in place without being copied.
    const auto digests = {&p.draftDigest,           &p.definitionDigest, &p.permissionManifestDigest,
                          &p.packageManifestDigest, &p.registryDigest,   &p.validationDigest,
                          &p.contentDigest,         &p.previewDigest};
    // A preview only describes an install, so a single flag reporting an effect is enough to
    // refuse it.
    const bool effectFree = !p.installPerformed && !p.packageCopied && !p.registryCommitted &&
                            !p.legacySidecarFallback && !p.networkCalled && !p.credentialAccessed &&
                            !p.nativeHostSlotWritten && !p.providerAdapterCreated && !p.upstreamMutated;
    // Both parsed times are tested first because withinLifetime and the expiry check further down
    // dereference them; keep that order.
    const bool valid =
        generatedAt && expiresAt && p.schema == Preview::schemaName && p.schemaVersion == 1 &&
        p.canonicalProfile == Rules::canonicalProfile && Rules::isIdentifier(p.previewID) &&
        Rules::isIdentifier(p.draftID) && p.revision >= 1 &&
        std::all_of(digests.begin(), digests.end(), [](const std::string* d) { return isSha256Hex(*d); }) &&
        p.family == "agent" && Rules::isIdentifier(p.packageID) && Rules::isPackageVersion(p.version) &&
        p.explicitUserConfirmationRequired && effectFree && validTrustTuple(p.trustTuple) &&
        withinLifetime(*generatedAt, *expiresAt) && *expiresAt > now && !p.compatibility.actualOSExecutionProven &&
        validCompatibility(p.compatibility);
    if (!valid) fail(AgentDefinitionDraftInstallFailure::validationFailed);
    if (Rules::digest(p.unsignedJSON()) != p.previewDigest) fail(AgentDefinitionDraftInstallFailure::validationFailed);
}

} // namespace tavrix
