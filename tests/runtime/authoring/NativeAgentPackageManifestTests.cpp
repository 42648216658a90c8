// Agent package manifests: the rules that make one valid, the defaults of an absent source and
// trust tuple, the canonical digest and what it covers, the document and the JSON form.
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeAgentPackageManifestTests {
namespace {

using ManifestRuntime = NativeAgentDefinitionDraftRuntime;
using ManifestFailure = NativeAgentDefinitionDraftRuntimeError;
using Manifest = NativeAgentPackageManifest;

// "agent.alpha" 1.0.0 with the default source and trust tuple, no dependencies, actions install
// and activate, its digest filled in.
Manifest alphaManifest() {
    // The arguments are positional: six flags that must be false, then the manifest digest,
    // source, trust tuple, dependencies, actions, and four flags that must be true. The digest
    // goes in empty because it can only be computed from the finished record, and the two nullopt
    // values make the constructor fill in the source and trust tuple.
    Manifest m("agent", "agent.alpha", "1.0.0", std::string(64, 'c'), std::string(64, 'e'), false, false, false, false,
               false, false, "", std::nullopt, std::nullopt, {}, {"install", "activate"}, true, true, true, true);
    // This can read the record while its digest field is still empty, because that field is not
    // part of what is hashed. The source and trust defaults are covered, so the call has to come
    // after construction.
    m.canonicalManifestDigest = ManifestRuntime::canonicalManifestDigest(m);
    return m;
}

// Two dependencies made here differ at most in their range, since id and digest are fixed. Rules
// relies on that: its 64 equal copies are accepted, so repeated dependencies are allowed, unlike
// repeated action handles.
Manifest::Dependency dependency(std::string range = "^1.0.0") {
    return {"skill.alpha", std::move(range), std::string(64, 'a')};
}

// Exactly `n` ASCII characters starting with a lower-case letter.
std::string identifierOf(std::size_t n) { return "a" + std::string(n - 1, 'b'); }

// One user-perceived character in seven bytes: "e" with two combining marks.
std::string graphemes(std::size_t n) {
    // Each round appends three code points in five bytes, so graphemes(256) is 1280 bytes long.
    // Rules accepts that as a provenance handle and refuses graphemes(257), which shows that the
    // limit of 256 counts user-perceived characters and not bytes or code points.
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += "e\xCC\x81\xCC\xA3";
    return out;
}

// Changes a valid manifest in one field per row and compares the verdict of validManifest. Limits
// are tested in pairs on both sides of the edge, such as ids of 128 and 129 characters, so a
// shifted comparison fails one of the two rows.
TEST(AgentPackageManifest, Rules) {
    struct Row {
        const char* label;
        std::function<void(Manifest&)> change;
        bool valid;
    };
    // The label is more than trace text: the loop searches it for "manifest digest" to pick out
    // the row whose fault is in the digest field. A new row with those words in its label would
    // skip the throw check.
    const Row rows[] = {
        {"as built", [](Manifest&) {}, true},
        {"version with pre-release", [](Manifest& m) { m.version = "1.2.3-beta.1"; }, true},
        {"version with build", [](Manifest& m) { m.version = "1.2.3+build.7"; }, true},
        {"plain version", [](Manifest& m) { m.version = "1.2.3"; }, true},
        {"two-part version", [](Manifest& m) { m.version = "1.2"; }, false},
        {"prefixed version", [](Manifest& m) { m.version = "v1.2.3"; }, false},
        {"empty suffix", [](Manifest& m) { m.version = "1.2.3-"; }, false},
        {"version with trailing line feed", [](Manifest& m) { m.version = "1.2.3\n"; }, false},
        {"version not UTF-8", [](Manifest& m) { m.version = "1.2.3-\xFF"; }, false},
        {"family", [](Manifest& m) { m.family = "skill"; }, false},
        {"id of 3", [](Manifest& m) { m.packageID = identifierOf(3); }, true},
        {"id of 128", [](Manifest& m) { m.packageID = identifierOf(128); }, true},
        {"id of 2", [](Manifest& m) { m.packageID = identifierOf(2); }, false},
        {"id of 129", [](Manifest& m) { m.packageID = identifierOf(129); }, false},
        {"id upper case", [](Manifest& m) { m.packageID = "Agent.alpha"; }, false},
        {"id leading digit", [](Manifest& m) { m.packageID = "1agent"; }, false},
        {"content digest upper case", [](Manifest& m) { m.contentDigest = std::string(64, 'C'); }, false},
        {"permission digest of 63", [](Manifest& m) { m.permissionManifestDigest = std::string(63, 'e'); }, false},
        {"manifest digest of 65", [](Manifest& m) { m.canonicalManifestDigest = std::string(65, 'e'); }, false},
        {"provenance of 256", [](Manifest& m) { m.source.provenanceHandle = graphemes(256); }, true},
        {"provenance of 257", [](Manifest& m) { m.source.provenanceHandle = graphemes(257); }, false},
        {"provenance of 256 ASCII", [](Manifest& m) { m.source.provenanceHandle = std::string(256, 'p'); }, true},
        {"provenance of 257 ASCII", [](Manifest& m) { m.source.provenanceHandle = std::string(257, 'p'); }, false},
        {"empty provenance", [](Manifest& m) { m.source.provenanceHandle = ""; }, false},
        {"claude skills", [](Manifest& m) { m.source.provenanceHandle = "home/x/.claude/skills/a"; }, false},
        {"gemini skills", [](Manifest& m) { m.source.provenanceHandle = "x/.gemini/skills"; }, false},
        {"skills other case", [](Manifest& m) { m.source.provenanceHandle = "x/.Claude/skills"; }, true},
        {"provenance not UTF-8", [](Manifest& m) { m.source.provenanceHandle = std::string(300, '\xFF'); }, false},
        {"source kind", [](Manifest& m) { m.source.kind = "download"; }, false},
        {"overlay source", [](Manifest& m) { m.source.kind = "current_local_overlay"; }, true},
        {"source digest", [](Manifest& m) { m.source.sourceDigest = ""; }, false},
        {"publisher", [](Manifest& m) { m.trustTuple.publisherID = "pu"; }, false},
        {"trust domain of one", [](Manifest& m) { m.trustTuple.trustDomain = "7"; }, true},
        {"trust domain with colon", [](Manifest& m) { m.trustTuple.trustDomain = "tavrix:local"; }, false},
        {"authority scope", [](Manifest& m) { m.trustTuple.authorityScope = "Authority"; }, false},
        {"update channel", [](Manifest& m) { m.trustTuple.updateChannel = "nightly"; }, false},
        {"no action handles", [](Manifest& m) { m.actionHandles = {}; }, false},
        {"17 action handles", [](Manifest& m) { m.actionHandles = std::vector<std::string>(17, "install"); }, false},
        {"repeated action handle",
         [](Manifest& m) {
             // The two equal handles are kept apart by "pause", so a check that compares
             // neighbours alone would miss the repeat.
             m.actionHandles = {"install", "pause", "install"};
         },
         false},
        {"unknown action handle",
         [](Manifest& m) {
             // One unknown name is enough to refuse the list, even beside a known one.
             m.actionHandles = {"install", "deploy"};
         },
         false},
        {"all eight actions",
         [](Manifest& m) {
             // These eight names are accepted together. Since a name may not repeat, a new action
             // needs a change here as well as in the rule.
             m.actionHandles = {"install", "activate", "pause", "resume", "update", "rollback", "retire", "uninstall"};
         },
         true},
        {"64 dependencies", [](Manifest& m) { m.dependencies = std::vector<Manifest::Dependency>(64, dependency()); },
         true},
        {"65 dependencies", [](Manifest& m) { m.dependencies = std::vector<Manifest::Dependency>(65, dependency()); },
         false},
        {"range of 128", [](Manifest& m) { m.dependencies = {dependency(std::string(128, 'r'))}; }, true},
        {"range of 129", [](Manifest& m) { m.dependencies = {dependency(std::string(129, 'r'))}; }, false},
        {"empty range", [](Manifest& m) { m.dependencies = {dependency("")}; }, false},
        {"dependency id",
         [](Manifest& m) {
             // The id has two characters, one short of the minimum that the "id of 3" and "id of
             // 2" rows set for the package's own id. The digest is well formed, so it does not
             // cause the refusal.
             m.dependencies = {{"sk", "1", std::string(64, 'a')}};
         },
         false},
        {"dependency digest",
         [](Manifest& m) {
             // A single hex digit stands where 64 are needed; the id is the one that the accepted
             // rows use.
             m.dependencies = {{"skill.alpha", "1", "a"}};
         },
         false},
        {"not immutable", [](Manifest& m) { m.immutableSource = false; }, false},
        {"allowlist unverified", [](Manifest& m) { m.allowlistVerified = false; }, false},
        {"hash unverified", [](Manifest& m) { m.hashVerified = false; }, false},
        {"no rollback", [](Manifest& m) { m.rollbackAvailable = false; }, false},
        {"adapter created", [](Manifest& m) { m.providerAdapterCreated = true; }, false},
        {"process started", [](Manifest& m) { m.processStarted = true; }, false},
        {"network called", [](Manifest& m) { m.networkCalled = true; }, false},
        {"credential accessed", [](Manifest& m) { m.credentialAccessed = true; }, false},
        {"host slot written", [](Manifest& m) { m.nativeHostSlotWritten = true; }, false},
        {"upstream mutated", [](Manifest& m) { m.upstreamMutated = true; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from a new manifest, so a change never carries over into the next row.
        auto m = alphaManifest();
        row.change(m);
        // This runs before the digest is refreshed, so a row such as "version with build" still
        // carries the digest of version 1.0.0 and is expected to be valid. validManifest therefore
        // looks at the form of the digest, while packageManifestDocument compares it with the
        // content.
        EXPECT_EQ(ManifestRuntime::validManifest(m), row.valid);
        // A valid manifest whose digest is made right again gives its document; an invalid one never does.
        m.canonicalManifestDigest = ManifestRuntime::canonicalManifestDigest(m);
        // The digest call above stands outside any throw check, so it has to return a value for
        // invalid manifests too, including the version that holds the byte 0xFF. An exception
        // there would end the whole test at that row.
        if (row.valid) {
            EXPECT_EQ(ManifestRuntime::packageManifestDocument(m).manifestDigest, m.canonicalManifestDigest);
        } else if (std::string(row.label).find("manifest digest") == std::string::npos) {
            // The row with a 65-character digest is left out because the refresh has just replaced
            // its only fault with a correct digest. By this point that manifest is valid again and
            // gives a document.
            EXPECT_THROW_CASE((void)ManifestRuntime::packageManifestDocument(m), ManifestFailure::validationFailed);
        }
    }
}

// Covers three things in turn: what the constructor fills in for an absent source and trust tuple,
// that it keeps given values without checking them, and the limits of the trust tuple's four
// parts.
TEST(AgentPackageManifest, Defaults) {
    const auto m = alphaManifest();
    EXPECT_EQ(m.source.kind, "product_bundle");
    // The default handle is "package." followed by the package id, so "agent.alpha" gives
    // "package.agent.alpha".
    EXPECT_EQ(m.source.provenanceHandle, "package.agent.alpha");
    EXPECT_EQ(m.source.sourceDigest, m.contentDigest);
    EXPECT_EQ(m.trustTuple,
              (NativeCapabilityTrustTuple{"tavrix.publisher", "tavrix.local", "authority.local.read", "local"}));
    EXPECT_TRUE(
        ManifestRuntime::validTrustTuple({"tavrix.publisher", "tavrix.local", "authority.local.read", "local"}));
    EXPECT_TRUE(ManifestRuntime::validManifestSource(m.source));

    // Given values are kept as they are, and the constructor applies no rule.
    const Manifest::Source source{"canonical_skill_store", "store.alpha", std::string(64, 'd')};
    const NativeCapabilityTrustTuple trust{"pub.example", "local.dev", "skill.read", "stable"};
    // "X", "v" and the empty digests would fail validation, and the ten flags are the reverse of
    // those in alphaManifest. Construction must still succeed, because validity is decided later
    // by validManifest.
    const Manifest given("skill", "X", "v", "", "", true, true, true, true, true, true, "digest", source, trust,
                         {dependency()}, {}, false, false, false, false);
    EXPECT_EQ(given.source, source);
    EXPECT_EQ(given.trustTuple, trust);
    // The conversion hands over the same four strings in the same order, as another type.
    EXPECT_EQ(given.contractTrustTuple(),
              (NativeAgentContractTrustTuple{"pub.example", "local.dev", "skill.read", "stable"}));
    // The first two fields belong to the group of six true arguments and rollbackAvailable to the
    // group of four false ones, so mixing up the groups would show here.
    EXPECT_TRUE(given.providerAdapterCreated && given.upstreamMutated && !given.rollbackAvailable);
    // The default source of a manifest whose content digest is not one fails.
    const Manifest blank("agent", "agent.alpha", "1.0.0", "", "", false, false, false, false, false, false, "",
                         std::nullopt, std::nullopt, {}, {"install"}, true, true, true, true);
    // The default source digest is a copy of the content digest. Here that is empty, so the
    // constructed source holds an empty digest and is refused.
    EXPECT_FALSE(ManifestRuntime::validManifestSource(blank.source));

    struct Row {
        NativeAgentContractTrustTuple trust;
        bool valid;
    };
    // Edges shown here: a trust domain may have 128 characters but not 129, and an authority scope
    // 192 ("a" and 191 more) but not 193. A publisher may not start with a digit, although Rules
    // accepts "7" as a trust domain. The channel is case-sensitive, so "Local" fails.
    const Row rows[] = {
        {{"tavrix.publisher", "tavrix.local", "authority.local.read", "stable"}, true},
        {{"tavrix.publisher", "tavrix.local", "authority.local.read", "preview"}, true},
        {{"tavrix.publisher", "tavrix.local", "authority.local.read", "Local"}, false},
        {{"tavrix.publisher", "", "authority.local.read", "local"}, false},
        {{"tavrix.publisher", std::string(128, 'd'), "authority.local.read", "local"}, true},
        {{"tavrix.publisher", std::string(129, 'd'), "authority.local.read", "local"}, false},
        {{"tavrix.publisher", ".local", "authority.local.read", "local"}, false},
        {{"tavrix.publisher", "tavrix.local", "a" + std::string(191, 'b'), "local"}, true},
        {{"tavrix.publisher", "tavrix.local", "a" + std::string(192, 'b'), "local"}, false},
        {{"9publisher", "tavrix.local", "authority.local.read", "local"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.trust.trustDomain + " " + row.trust.updateChannel);
        EXPECT_EQ(ManifestRuntime::validTrustTuple(row.trust), row.valid);
    }
}

TEST(AgentPackageManifest, Digest) {
    const auto m = alphaManifest();
    // The literal pins the exact canonical form. Changing a key name, a default or the
    // serialization of the covered document gives another value here, and manifests that carry a
    // digest from before such a change would then be refused by packageManifestDocument.
    EXPECT_EQ(m.canonicalManifestDigest, "aaa6a2ef2d5a44ada6527397fc23b96646c617684b5d977accaf5f578dcb870e");

    // Fields outside the document do not reach the digest, nor does the digest field itself.
    const std::function<void(Manifest&)> outside[] = {
        [](Manifest& x) { x.permissionManifestDigest = std::string(64, '0'); },
        [](Manifest& x) { x.providerAdapterCreated = true; },
        [](Manifest& x) { x.processStarted = true; },
        [](Manifest& x) { x.networkCalled = true; },
        [](Manifest& x) { x.credentialAccessed = true; },
        [](Manifest& x) { x.canonicalManifestDigest = ""; },
    };
    // Being outside the digest does not make a field free: Rules still refuses a permission digest
    // of 63 characters and a true processStarted. Such fields are guarded by validManifest alone,
    // so a change to another well-formed permission digest goes unnoticed by the digest.
    for (const auto& change : outside) {
        auto x = m;
        change(x);
        EXPECT_EQ(ManifestRuntime::canonicalManifestDigest(x), m.canonicalManifestDigest);
    }
    // Every document field and the order of its lists do.
    const std::function<void(Manifest&)> inside[] = {
        [](Manifest& x) { x.version = "1.0.1"; },
        [](Manifest& x) { x.contentDigest = std::string(64, '0'); },
        [](Manifest& x) { x.source.provenanceHandle = "package.other"; },
        [](Manifest& x) { x.trustTuple.updateChannel = "stable"; },
        [](Manifest& x) {
            // The same two handles in reverse order; the list is hashed as given and not sorted
            // first.
            x.actionHandles = {"activate", "install"};
        },
        [](Manifest& x) {
            x.dependencies = {dependency("1"), dependency("2")};
        },
        [](Manifest& x) { x.nativeHostSlotWritten = true; },
        [](Manifest& x) { x.upstreamMutated = true; },
        [](Manifest& x) { x.rollbackAvailable = false; },
    };
    // Some of these values, such as a false rollbackAvailable, would fail validManifest. The
    // digest is computed for them all the same.
    for (const auto& change : inside) {
        auto x = m;
        change(x);
        EXPECT_NE(ManifestRuntime::canonicalManifestDigest(x), m.canonicalManifestDigest);
    }
    // Both copies hold the same two dependencies and differ in order alone, so unequal digests
    // show that the list is not sorted before hashing.
    auto swapped = m;
    swapped.dependencies = {dependency("2"), dependency("1")};
    auto ordered = m;
    ordered.dependencies = {dependency("1"), dependency("2")};
    EXPECT_NE(ManifestRuntime::canonicalManifestDigest(swapped), ManifestRuntime::canonicalManifestDigest(ordered));

    // A stale digest is refused.
    auto stale = m;
    // The version moves on while the digest still belongs to 1.0.0. Anyone who edits a covered
    // field has to recompute the digest before asking for the document.
    stale.version = "1.0.1";
    EXPECT_THROW_CASE((void)ManifestRuntime::packageManifestDocument(stale), ManifestFailure::validationFailed);
    // This digest has the right form, 64 lower-case hex digits, but not the right value, so the
    // refusal comes from the comparison.
    stale.canonicalManifestDigest = std::string(64, 'f');
    EXPECT_THROW_CASE((void)ManifestRuntime::packageManifestDocument(stale), ManifestFailure::validationFailed);
}

TEST(AgentPackageManifest, Document) {
    const auto m = alphaManifest();
    const auto document = ManifestRuntime::packageManifestDocument(m);
    const nlohmann::json json = document.toJSON();
    // The count catches a key that is added or dropped, which the single lookups below would not
    // notice.
    EXPECT_EQ(json.size(), 18u);
    EXPECT_EQ(json["schema"], "tavrix.capability_lifecycle.package_manifest.v1");
    EXPECT_EQ(json["schema_version"], 1);
    EXPECT_EQ(json["canonical_profile"], "tavrix.canonical_json.sha256.v1");
    EXPECT_EQ(json["package_id"], "agent.alpha");
    EXPECT_EQ(json["native_host_slot_write"], false);
    EXPECT_EQ(json["upstream_mutation"], false);
    EXPECT_EQ(json["manifest_digest"], m.canonicalManifestDigest);
    // Compared as a whole object, so an extra key inside the tuple fails too. A braced list of
    // pairs whose first element is a string becomes a JSON object in nlohmann::json.
    EXPECT_EQ(json["trust_tuple"], (nlohmann::json{{"publisher_id", "tavrix.publisher"},
                                                   {"trust_domain", "tavrix.local"},
                                                   {"authority_scope", "authority.local.read"},
                                                   {"update_channel", "local"}}));
    // Two plain strings in braces make a JSON array, not an object, and the array keeps the order
    // of the manifest.
    EXPECT_EQ(json["action_handles"], (nlohmann::json{"install", "activate"}));
    EXPECT_EQ(json["source"]["provenance_handle"], "package.agent.alpha");
    // The lifecycle reads it back as the same record.
    EXPECT_EQ(NativeCapabilityPackageManifestDocument::fromJSON(json), document);
}

// This is the manifest's own JSON form, separate from the package document: it holds the flags and
// permission digest that the document's digest does not cover, and it is read back without any
// validation of the values shown here.
TEST(AgentPackageManifest, JSONForm) {
    auto m = alphaManifest();
    m.dependencies = {dependency()};
    const nlohmann::json json = m;
    // Twenty keys, as many as the constructor has parameters. Names are camel case at the top
    // level and in the trust tuple, but snake case inside source and dependencies, as the next
    // three lines show.
    EXPECT_EQ(json.size(), 20u);
    EXPECT_EQ(json["trustTuple"]["publisherID"], "tavrix.publisher");
    EXPECT_EQ(json["source"]["source_digest"], std::string(64, 'c'));
    EXPECT_EQ(json["dependencies"][0]["version_range"], "^1.0.0");
    EXPECT_EQ(json.get<Manifest>(), m);

    // Unknown keys are ignored when reading, so a document with additional fields still decodes to
    // an equal manifest.
    auto extra = json;
    extra["unknown"] = 1;
    EXPECT_EQ(extra.get<Manifest>(), m);
    // Reading supplies no defaults. A missing trustTuple is an error here, whereas the constructor
    // fills in an absent one.
    for (const char* key : {"family", "canonicalManifestDigest", "rollbackAvailable", "trustTuple"}) {
        SCOPED_TRACE(key);
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW_CASE((void)missing.get<Manifest>(), JSONDecodingError::keyNotFound);
    }
    auto nested = json;
    // A key missing one level down gives the same error as one missing at the top.
    nested["source"].erase("kind");
    EXPECT_THROW_CASE((void)nested.get<Manifest>(), JSONDecodingError::keyNotFound);
    auto typed = json;
    // The string "true" is not converted to a boolean.
    typed["hashVerified"] = "true";
    EXPECT_THROW_CASE((void)typed.get<Manifest>(), JSONDecodingError::typeMismatch);
}

} // namespace
} // namespace tavrix::NativeAgentPackageManifestTests
