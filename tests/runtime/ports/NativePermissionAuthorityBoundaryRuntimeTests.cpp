// Permission authority boundary: the manifest digest and rules, each operation's projection, the
// external owner of a hand-off, and the JSON forms other subsystems carry.
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/ports/NativePermissionAuthorityBoundaryRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

namespace Boundary = NativePermissionAuthorityBoundaryRuntime;
using Error = NativePermissionAuthorityBoundaryError;
using JSON = nlohmann::json;

// The valid manifest that most tests start from. Its subject has three characters, and one of two
// is refused further down. The digest on the next line belongs to exactly these values, so a
// change to one needs a change to the other.
const NativePermissionAuthorityManifest manifest{"abc", {"authority.read"}, {}, "none"};
const std::string manifestDigest = "211a28043e2a180efcbf5a3c9b195b09b07988d809227eb96c6ff3d2f40f5fc4";
// Has the form of a digest but differs from the manifest's, so binding to it stands for a scope
// that has moved.
const std::string otherDigest(64, 'f');
const NativePermissionAuthorityExternalOwner permissionAuthorityBoundaryTestsOwner{"owner.one", "oauth",
                                                                                   std::string(64, 'd')};

// Holds the manifest and its matching digest fixed, so a test varies just the operation, the bound
// digest and the owner. Tests of the manifest itself call Boundary::project directly.
NativePermissionAuthorityProjection
project(const std::string& operation, const std::string& bound,
        const std::optional<NativePermissionAuthorityExternalOwner>& external = std::nullopt) {
    return Boundary::project(operation, manifest, manifestDigest, bound, external);
}

// The manifest's digest is that of its flat sorted JSON form.
TEST(NativePermissionAuthorityBoundaryRuntime, CanonicalDigest) {
    EXPECT_EQ(Boundary::canonicalDigest(manifest), manifestDigest);
    // Pins the bytes behind the digest: keys in sorted order, no spaces, and the empty resource
    // list written as [] instead of being left out.
    EXPECT_EQ(manifest.json().dump(),
              R"({"effect_class":"none","resources":[],"scopes":["authority.read"],"subject":"abc"})");
    EXPECT_EQ(NativePermissionAuthorityManifest::fromJSON(manifest.json()), manifest);
}

// Each operation's status, state after and drift.
TEST(NativePermissionAuthorityBoundaryRuntime, Operations) {
    // Drift means that something is bound and differs from the manifest's digest; "none" means
    // nothing is bound, so it cannot drift. For evaluate_drift, a bound "ffff..." gives held,
    // while "none" and the manifest's own digest give same_scope. Preview reports no drift even
    // for "ffff...", and revoke reports it but ends as revoked either way.
    const struct {
        const char* operation;
        std::string bound;
        const char* status;
        const char* stateAfter;
        bool drifted;
    } rows[] = {
        {"preview", otherDigest, "scope_visible", "visible", false},
        {"preview", "none", "scope_visible", "visible", false},
        {"evaluate_drift", otherDigest, "held_scope_drift", "held", true},
        {"evaluate_drift", "none", "same_scope", "visible", false},
        {"evaluate_drift", manifestDigest, "same_scope", "visible", false},
        {"revoke", otherDigest, "revoked", "revoked", true},
        {"revoke", "none", "revoked", "revoked", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.operation) + " bound " + row.bound.substr(0, 4));
        // An owner is passed in each row, so that the last check of the loop has something that
        // could leak into the projection.
        const NativePermissionAuthorityProjection projection =
            project(row.operation, row.bound, permissionAuthorityBoundaryTestsOwner);
        EXPECT_EQ(projection.schema, "tavrix.permission_authority_boundary.v1");
        EXPECT_EQ(projection.operation, row.operation);
        EXPECT_EQ(projection.status, row.status);
        EXPECT_EQ(projection.stateAfter, row.stateAfter);
        EXPECT_EQ(projection.drifted, row.drifted);
        EXPECT_EQ(projection.manifestDigest, manifestDigest);
        EXPECT_EQ(projection.boundManifestDigest, row.bound);
        // A given owner is ignored outside a hand-off.
        EXPECT_FALSE(projection.externalOwnerHandle || projection.procedureKind || projection.authorityResult ||
                     projection.gateEStatus);
    }
}

// A hand-off needs a valid owner, whose handle and kind (never its digest) are carried.
TEST(NativePermissionAuthorityBoundaryRuntime, ExternalManualHandoff) {
    // Drift is worked out for a hand-off too, but it does not hold the operation back as it does
    // in evaluate_drift.
    const NativePermissionAuthorityProjection projection =
        project("external_manual_handoff", otherDigest, permissionAuthorityBoundaryTestsOwner);
    EXPECT_EQ(projection.status, "waiting_external_gate_e");
    EXPECT_EQ(projection.stateAfter, "external_manual");
    EXPECT_TRUE(projection.drifted);
    EXPECT_EQ(projection.externalOwnerHandle, "owner.one");
    EXPECT_EQ(projection.procedureKind, "oauth");
    // The projection states that no result was seen; handing over to an external owner is not
    // reported as an approval.
    EXPECT_EQ(projection.authorityResult, "not_observed");
    EXPECT_EQ(projection.gateEStatus, "waiting_external_evidence");
    // Searches the whole written text, so the digest would be found under whatever key it
    // appeared.
    EXPECT_EQ(projection.json().dump().find(permissionAuthorityBoundaryTestsOwner.instructionDigest),
              std::string::npos);

    // Each copy breaks one field: a digest of 63 characters, an unlisted procedure kind, and a
    // handle with a capital letter.
    NativePermissionAuthorityExternalOwner shortDigest = permissionAuthorityBoundaryTestsOwner;
    shortDigest.instructionDigest.pop_back();
    NativePermissionAuthorityExternalOwner otherKind = permissionAuthorityBoundaryTestsOwner;
    otherKind.procedureKind = "email";
    NativePermissionAuthorityExternalOwner badHandle = permissionAuthorityBoundaryTestsOwner;
    badHandle.handle = "Owner";
    // The first entry is an empty optional, the case of a hand-off without an owner. It fails with
    // the same case as a malformed owner.
    for (const auto& external : {std::optional<NativePermissionAuthorityExternalOwner>{}, std::optional(shortDigest),
                                 std::optional(otherKind), std::optional(badHandle)}) {
        EXPECT_THROW_CASE((void)project("external_manual_handoff", "none", external), Error::invalidManifest);
    }
}

// Manifests that break a rule, or a digest other than the computed one, are refused; an unknown
// operation is refused first.
TEST(NativePermissionAuthorityBoundaryRuntime, ManifestRules) {
    // Edits a copy, so that each row differs from the valid manifest in just what its change
    // touches and the shared constant stays as it is.
    const auto with = [](const std::function<void(NativePermissionAuthorityManifest&)>& change) {
        NativePermissionAuthorityManifest changed = manifest;
        change(changed);
        return changed;
    };
    // The rows sit on the edges of the rules. Subjects of 2 and 129 characters fail while 128
    // passes, and that one is a letter followed by dots, so dots are allowed after the first
    // character. Lists must rise strictly, which is why ["a", "a"] fails just as ["b", "a"] does.
    // Resources may be empty, as in the base manifest, but scopes may not.
    const struct {
        const char* label;
        NativePermissionAuthorityManifest manifest;
        bool valid;
    } rows[] = {
        {"empty scopes", with([](auto& m) { m.scopes.clear(); }), false},
        {"scopes out of order", with([](auto& m) {
             m.scopes = {"authority.write", "authority.read"};
         }),
         false},
        {"repeated scope", with([](auto& m) {
             m.scopes = {"authority.read", "authority.read"};
         }),
         false},
        {"scope without prefix", with([](auto& m) { m.scopes = {"read"}; }), false},
        {"prefix in capitals", with([](auto& m) { m.scopes = {"AUTHORITY.read"}; }), false},
        {"wildcard scope", with([](auto& m) { m.scopes = {"authority.*"}; }), false},
        {"resources out of order", with([](auto& m) {
             m.resources = {"b", "a"};
         }),
         false},
        {"repeated resource", with([](auto& m) {
             m.resources = {"a", "a"};
         }),
         false},
        {"other effect class", with([](auto& m) { m.effectClass = "remote"; }), false},
        {"subject of 2", with([](auto& m) { m.subject = "ab"; }), false},
        {"subject of 129", with([](auto& m) { m.subject = std::string(129, 'a'); }), false},
        {"subject starting with a digit", with([](auto& m) { m.subject = "1ab"; }), false},
        {"subject of 128", with([](auto& m) { m.subject = "a" + std::string(127, '.'); }), true},
        {"sorted resources and scopes", with([](auto& m) {
             m.scopes = {"authority.read", "authority.write"};
             m.resources = {"a", "b"};
             m.effectClass = "external_manual";
         }),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The digest is taken from the changed manifest, so it matches and the refusal must come
        // from the rule under test. It also shows that canonicalDigest computes a value for a
        // manifest that breaks the rules; the checking is done by project.
        const std::string digest = Boundary::canonicalDigest(row.manifest);
        if (row.valid) {
            EXPECT_EQ(Boundary::project("preview", row.manifest, digest, "none").manifestDigest, digest);
        } else {
            EXPECT_THROW_CASE((void)Boundary::project("preview", row.manifest, digest, "none"), Error::invalidManifest);
            // The same broken manifest with an unknown operation gives the operation's error,
            // which fixes the order of the two checks.
            EXPECT_THROW_CASE((void)Boundary::project("approve", row.manifest, digest, "none"),
                              Error::invalidOperation);
        }
    }
    std::string upper = manifestDigest;
    // toupper needs a value that fits unsigned char, hence the inner cast; digits come back
    // unchanged. The result is the same number in capitals, and it is refused because digests are
    // compared as text.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_THROW_CASE((void)Boundary::project("preview", manifest, upper, "none"), Error::invalidManifest);
    EXPECT_THROW_CASE((void)Boundary::project("Preview", manifest, manifestDigest, "none"), Error::invalidOperation);
}

// The JSON forms: a preview writes exactly its eight keys; the no-effect block decodes all false
// from any object and is required.
TEST(NativePermissionAuthorityBoundaryRuntime, JSONForms) {
    // A preview has no owner fields, and they are left out of the JSON instead of being written as
    // null.
    const JSON preview = project("preview", "none").json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : preview.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"bound_manifest_digest", "drifted", "manifest_digest", "no_effect",
                                              "operation", "schema", "state_after", "status"}));
    // Comparing the whole object catches an added or dropped flag as well as a changed one.
    EXPECT_EQ(preview["no_effect"], JSON({{"network_called", false},
                                          {"credential_accessed", false},
                                          {"oauth_performed", false},
                                          {"os_permission_requested", false},
                                          {"provider_called", false},
                                          {"external_owner_called", false},
                                          {"shared_registry_written", false},
                                          {"sidecar_removable", false}}));

    const JSON handoff = project("external_manual_handoff", "none", permissionAuthorityBoundaryTestsOwner).json();
    EXPECT_EQ(NativePermissionAuthorityProjection::fromJSON(handoff),
              project("external_manual_handoff", "none", permissionAuthorityBoundaryTestsOwner));
    // The eight keys of a preview plus the four that a hand-off fills in: owner handle, procedure
    // kind, authority result and gate status.
    EXPECT_EQ(handoff.size(), 12U);

    // Three oddities in one input: a claimed effect, an unknown key and a null optional. The
    // result still equals a plain preview, so the claim is dropped, the unknown key ignored and
    // the null read as absent.
    JSON claimsEffects = preview;
    claimsEffects["no_effect"] = {{"network_called", true}};
    claimsEffects["unknown"] = 1;
    claimsEffects["gate_e_status"] = nullptr;
    const NativePermissionAuthorityProjection decoded = NativePermissionAuthorityProjection::fromJSON(claimsEffects);
    EXPECT_EQ(decoded, project("preview", "none"));
    EXPECT_FALSE(decoded.noEffect.networkCalled);
    // The claim does not survive a round trip either: writing the decoded value gives the
    // all-false block again.
    EXPECT_EQ(decoded.json()["no_effect"], preview["no_effect"]);
    EXPECT_EQ(NativePermissionAuthorityNoEffect::fromJSON(JSON::object()), NativePermissionAuthorityNoEffect{});

    // An empty block decodes, but a missing one does not, and the error tells absent (keyNotFound)
    // from present with the wrong type (typeMismatch).
    JSON withoutBlock = preview;
    withoutBlock.erase("no_effect");
    EXPECT_THROW_CASE((void)NativePermissionAuthorityProjection::fromJSON(withoutBlock),
                      JSONDecodingError::keyNotFound);
    JSON blockNotObject = preview;
    blockNotObject["no_effect"] = true;
    EXPECT_THROW_CASE((void)NativePermissionAuthorityProjection::fromJSON(blockNotObject),
                      JSONDecodingError::typeMismatch);
    JSON withoutStatus = preview;
    withoutStatus.erase("status");
    EXPECT_THROW_CASE((void)NativePermissionAuthorityProjection::fromJSON(withoutStatus),
                      JSONDecodingError::keyNotFound);
    EXPECT_EQ(NativePermissionAuthorityExternalOwner::fromJSON(permissionAuthorityBoundaryTestsOwner.json()),
              permissionAuthorityBoundaryTestsOwner);
}

} // namespace
} // namespace tavrix
