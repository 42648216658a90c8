// The rules, canonical digest and document of an agent package manifest. Pure: no file, no state.
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace tavrix {

using Runtime = NativeAgentDefinitionDraftRuntime;
using Manifest = NativeAgentPackageManifest;
using AgentDefinitionDraftManifestFailure = NativeAgentDefinitionDraftRuntimeError;
namespace Rules = NativeAgentDefinitionRules;

namespace {

// Checks an agent package manifest value by value, computes its canonical digest and builds its
// document. documentOf serves both the digest and the published document, so the two are made from
// the same values. validManifest tests only the form of the stored digest;
// packageManifestDocument, like derivePreview in the install code, also recomputes it and
// compares.
constexpr std::size_t maximumProvenanceCharacters = 256;
constexpr std::size_t maximumDependencies = 64;
constexpr std::size_t maximumVersionRangeCharacters = 128;
constexpr std::size_t maximumActionHandles = 16;

constexpr std::array<std::string_view, 5> sourceKinds{"product_bundle", "canonical_skill_store",
                                                      "user_selected_local_package", "current_local_overlay",
                                                      "embedded_sdk_collection"};
constexpr std::array<std::string_view, 3> updateChannels{"stable", "preview", "local"};
constexpr std::array<std::string_view, 8> actionNames{"install", "activate", "pause",  "resume",
                                                      "update",  "rollback", "retire", "uninstall"};

// Used for source kinds, update channels and action names; the comparison is exact, so case
// matters.
template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// "^[a-z0-9][a-z0-9._-]{0,127}$"
bool isTrustDomain(std::string_view text) noexcept {
    const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The empty test must come first: front() and begin() + 1 are valid only for text with at
    // least one character.
    return !text.empty() && text.size() <= 128 && lowerOrDigit(text.front()) &&
           std::all_of(text.begin() + 1, text.end(),
                       [&](char c) { return lowerOrDigit(c) || c == '.' || c == '_' || c == '-'; });
}

// User-perceived characters; text that is not UTF-8 is too long.
bool atMostCharacters(std::string_view text, std::size_t limit) {
    // A character takes at least one byte, so text this short cannot exceed the limit and needs no
    // counting. With a limit of 256, 100 Hangul syllables take 300 bytes, are counted as 100
    // characters and pass.
    if (text.size() <= limit) return true;
    const auto count = unicode::graphemeCount(text);
    return count && *count <= limit;
}

// The version range is checked only for being present and not too long; it is not parsed here.
bool validDependency(const Manifest::Dependency& d) {
    return Rules::isIdentifier(d.packageID) && !d.versionRange.empty() &&
           atMostCharacters(d.versionRange, maximumVersionRangeCharacters) && isSha256Hex(d.contentDigest);
}

// At least one action is required, in any order, but none twice: {"install", "install"} leaves one
// distinct name for two entries and fails.
bool validActionHandles(const std::vector<std::string>& handles) {
    if (handles.empty() || handles.size() > maximumActionHandles) return false;
    const std::set<std::string_view> distinct(handles.begin(), handles.end());
    return distinct.size() == handles.size() &&
           std::all_of(handles.begin(), handles.end(), [](const std::string& h) { return oneOf(actionNames, h); });
}

// The document the manifest's values make, with `digest` as its manifest digest.
NativeAgentPackageManifestDocument documentOf(const Manifest& m, std::string digest) {
    // The manifest's permissionManifestDigest is not copied into the document; derivePreview
    // compares it with the draft's own value instead.
    NativeAgentPackageManifestDocument d;
    d.schema = "tavrix.capability_lifecycle.package_manifest.v1";
    d.schemaVersion = 1;
    d.canonicalProfile = std::string(Rules::canonicalProfile);
    d.family = m.family;
    d.packageID = m.packageID;
    d.version = m.version;
    d.contentDigest = m.contentDigest;
    d.source = m.source;
    d.trustTuple = m.contractTrustTuple();
    d.dependencies = m.dependencies;
    d.actionHandles = m.actionHandles;
    d.immutableSource = m.immutableSource;
    d.allowlistVerified = m.allowlistVerified;
    d.hashVerified = m.hashVerified;
    d.rollbackAvailable = m.rollbackAvailable;
    // The document's names for this flag and the next differ slightly from the manifest's.
    // validManifest requires both to be false.
    d.nativeHostSlotWrite = m.nativeHostSlotWritten;
    d.upstreamMutation = m.upstreamMutated;
    d.manifestDigest = std::move(digest);
    return d;
}

} // namespace

// A foreign skill folder is refused wherever it appears in the provenance handle, not only at its
// start.
bool Runtime::validManifestSource(const Manifest::Source& source) {
    const std::string_view handle = source.provenanceHandle;
    return oneOf(sourceKinds, source.kind) && !handle.empty() &&
           atMostCharacters(handle, maximumProvenanceCharacters) &&
           std::none_of(NativeOutsideToolHomes::foreignSkillFolders.begin(),
                        NativeOutsideToolHomes::foreignSkillFolders.end(),
                        [&](std::string_view folder) { return handle.find(folder) != std::string_view::npos; }) &&
           isSha256Hex(source.sourceDigest);
}

// Also applied to the tuple in an install preview, so a change here alters what
// validateInstallPreview accepts.
bool Runtime::validTrustTuple(const NativeAgentContractTrustTuple& trust) {
    return Rules::isIdentifier(trust.publisherID) && isTrustDomain(trust.trustDomain) &&
           Rules::isHandle(trust.authorityScope) && oneOf(updateChannels, trust.updateChannel);
}

// Four flags must be true and six must be false; one wrong flag refuses the manifest. An empty
// dependency list passes, but an empty action list does not.
bool Runtime::validManifest(const Manifest& m) {
    return m.family == "agent" && Rules::isIdentifier(m.packageID) && Rules::isPackageVersion(m.version) &&
           isSha256Hex(m.contentDigest) && isSha256Hex(m.permissionManifestDigest) &&
           isSha256Hex(m.canonicalManifestDigest) && validManifestSource(m.source) &&
           validTrustTuple(m.contractTrustTuple()) && m.dependencies.size() <= maximumDependencies &&
           std::all_of(m.dependencies.begin(), m.dependencies.end(), validDependency) &&
           validActionHandles(m.actionHandles) && m.immutableSource && m.allowlistVerified && m.hashVerified &&
           m.rollbackAvailable && !m.providerAdapterCreated && !m.processStarted && !m.networkCalled &&
           !m.credentialAccessed && !m.nativeHostSlotWritten && !m.upstreamMutated;
}

std::string Runtime::canonicalManifestDigest(const Manifest& manifest) {
    // The digest slot is left empty, so the result does not depend on the digest the manifest
    // already carries and can be compared with it.
    return Rules::digest(documentOf(manifest, "").projectionJSON());
}

// Refuses with the same error whether a value breaks a rule or the stored digest does not match,
// so a returned document always carries a digest that was recomputed and found equal.
NativeAgentPackageManifestDocument Runtime::packageManifestDocument(const Manifest& manifest) {
    if (!validManifest(manifest)) fail(AgentDefinitionDraftManifestFailure::validationFailed);
    if (canonicalManifestDigest(manifest) != manifest.canonicalManifestDigest)
        fail(AgentDefinitionDraftManifestFailure::validationFailed);
    return documentOf(manifest, manifest.canonicalManifestDigest);
}

} // namespace tavrix
