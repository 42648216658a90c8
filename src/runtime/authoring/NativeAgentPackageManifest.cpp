/*
 * Builds package manifests and converts them to and from JSON with camelCase keys. The long
 * constructor fills in a source and a trust tuple when the caller gives none, while decoding takes
 * both from the document and never uses those defaults. Source, trust tuple and dependencies go
 * through their own toJSON and fromJSON. Another member restates the trust tuple in the type that
 * install previews carry. Digests and flags pass through as given; none is computed here.
 */
#include "runtime/authoring/NativeAgentPackageManifest.hpp"

#include "runtime/json/JSONDecoding.hpp"

#include <utility>

namespace tavrix {

namespace {
using JSON = nlohmann::json;
} // namespace
using Manifest = NativeAgentPackageManifest;
namespace D = JSONDecoding;

// Source and trust tuple fall back independently of each other. With packageID "notes" and
// contentDigest "abc" the default source is {"product_bundle", "package.notes", "abc"}. That
// default reads the members because the parameters have already been moved from. Members are
// initialized in the order the class declares them, whatever the order of this list, so packageID
// and contentDigest must be declared before source. Neighbouring parameters often share a type, so
// two swapped strings or bools at a call still compile.
Manifest::NativeAgentPackageManifest(std::string familyValue, std::string packageIDValue, std::string versionValue,
                                     std::string contentDigestValue, std::string permissionManifestDigestValue,
                                     bool providerAdapterCreatedValue, bool processStartedValue,
                                     bool networkCalledValue, bool credentialAccessedValue,
                                     bool nativeHostSlotWrittenValue, bool upstreamMutatedValue,
                                     std::string canonicalManifestDigestValue, std::optional<Source> sourceValue,
                                     std::optional<NativeCapabilityTrustTuple> trustTupleValue,
                                     std::vector<Dependency> dependenciesValue,
                                     std::vector<std::string> actionHandlesValue, bool immutableSourceValue,
                                     bool allowlistVerifiedValue, bool hashVerifiedValue, bool rollbackAvailableValue)
    : family(std::move(familyValue)), packageID(std::move(packageIDValue)), version(std::move(versionValue)),
      contentDigest(std::move(contentDigestValue)), permissionManifestDigest(std::move(permissionManifestDigestValue)),
      providerAdapterCreated(providerAdapterCreatedValue), processStarted(processStartedValue),
      networkCalled(networkCalledValue), credentialAccessed(credentialAccessedValue),
      nativeHostSlotWritten(nativeHostSlotWrittenValue), upstreamMutated(upstreamMutatedValue),
      canonicalManifestDigest(std::move(canonicalManifestDigestValue)),
      source(sourceValue ? std::move(*sourceValue)
                         : Source{"product_bundle", "package." + this->packageID, this->contentDigest}),
      trustTuple(trustTupleValue
                     ? std::move(*trustTupleValue)
                     : NativeCapabilityTrustTuple{"tavrix.publisher", "tavrix.local", "authority.local.read", "local"}),
      dependencies(std::move(dependenciesValue)), actionHandles(std::move(actionHandlesValue)),
      immutableSource(immutableSourceValue), allowlistVerified(allowlistVerifiedValue), hashVerified(hashVerifiedValue),
      rollbackAvailable(rollbackAvailableValue) {}

NativeAgentContractTrustTuple Manifest::contractTrustTuple() const {
    // Filled by position: publisher, trust domain, authority scope, update channel. Keep this
    // order in step with the target type, since a swap among values of one type would go unnoticed
    // by the compiler.
    return {trustTuple.publisherID, trustTuple.trustDomain, trustTuple.authorityScope, trustTuple.updateChannel};
}

void to_json(JSON& out, const Manifest& m) {
    // Starts as an array, not as a default JSON value, which is null: a manifest without
    // dependencies is then written as [], and the reader below refuses anything but a list.
    JSON dependencies = JSON::array();
    for (const auto& d : m.dependencies)
        dependencies.push_back(d.toJSON());
    // These twenty keys are the ones from_json asks for, so a key added or renamed here needs the
    // same change there. Their order has no effect on the output, because the library's default
    // object sorts its keys.
    out = JSON{{"family", m.family},
               {"packageID", m.packageID},
               {"version", m.version},
               {"contentDigest", m.contentDigest},
               {"permissionManifestDigest", m.permissionManifestDigest},
               {"providerAdapterCreated", m.providerAdapterCreated},
               {"processStarted", m.processStarted},
               {"networkCalled", m.networkCalled},
               {"credentialAccessed", m.credentialAccessed},
               {"nativeHostSlotWritten", m.nativeHostSlotWritten},
               {"upstreamMutated", m.upstreamMutated},
               {"canonicalManifestDigest", m.canonicalManifestDigest},
               {"source", m.source.toJSON()},
               {"trustTuple", m.trustTuple.toJSON()},
               {"dependencies", std::move(dependencies)},
               {"actionHandles", m.actionHandles},
               {"immutableSource", m.immutableSource},
               {"allowlistVerified", m.allowlistVerified},
               {"hashVerified", m.hashVerified},
               {"rollbackAvailable", m.rollbackAvailable}};
}

void from_json(const JSON& in, Manifest& m) {
    const JSON& object = D::object(in);
    // Filled field by field and moved into m at the end, so a throw on a late key, such as
    // rollbackAvailable, does not leave m half new and half old.
    Manifest out;
    out.family = D::requiredString(object, "family");
    out.packageID = D::requiredString(object, "packageID");
    out.version = D::requiredString(object, "version");
    out.contentDigest = D::requiredString(object, "contentDigest");
    out.permissionManifestDigest = D::requiredString(object, "permissionManifestDigest");
    out.providerAdapterCreated = D::requiredBoolean(object, "providerAdapterCreated");
    out.processStarted = D::requiredBoolean(object, "processStarted");
    out.networkCalled = D::requiredBoolean(object, "networkCalled");
    out.credentialAccessed = D::requiredBoolean(object, "credentialAccessed");
    out.nativeHostSlotWritten = D::requiredBoolean(object, "nativeHostSlotWritten");
    out.upstreamMutated = D::requiredBoolean(object, "upstreamMutated");
    out.canonicalManifestDigest = D::requiredString(object, "canonicalManifestDigest");
    // Required even when it equals the constructor's default: a document that leaves out source or
    // trustTuple is not completed from packageID and contentDigest.
    out.source = Manifest::Source::fromJSON(D::required(object, "source"));
    out.trustTuple = NativeCapabilityTrustTuple::fromJSON(D::required(object, "trustTuple"));
    const JSON& dependencies = D::required(object, "dependencies");
    // Checked before the loop because iterating over a JSON object would hand its values to
    // Dependency::fromJSON as though they were list entries.
    if (!dependencies.is_array()) D::corrupted("dependencies", "not a list");
    for (const JSON& entry : dependencies)
        out.dependencies.push_back(Manifest::Dependency::fromJSON(entry));
    // The key is passed a second time as a label for the decoder, so both spellings should change
    // together.
    out.actionHandles = D::strings(D::required(object, "actionHandles"), "actionHandles");
    out.immutableSource = D::requiredBoolean(object, "immutableSource");
    out.allowlistVerified = D::requiredBoolean(object, "allowlistVerified");
    out.hashVerified = D::requiredBoolean(object, "hashVerified");
    out.rollbackAvailable = D::requiredBoolean(object, "rollbackAvailable");
    m = std::move(out);
}

} // namespace tavrix
