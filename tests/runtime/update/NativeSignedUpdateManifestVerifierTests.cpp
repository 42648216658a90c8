// The signed update manifest verifier: signature over the canonical payload, request checks,
// artifact selection and rules, semantic versions, dates and the replay decision.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/update/NativeSignedUpdateManifestVerifier.hpp"
#include "support/TestSandbox.hpp"
#include "support/update/UpdateTestKeys.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix::NativeSignedUpdateManifestVerifierTests {
namespace {

namespace Verifier = NativeSignedUpdateManifestVerifier;
using VerifierErr = NativeSignedUpdateManifestVerifierError;
using nlohmann::json;
using test::ManifestFixture;

// Dereferences the parse result unchecked, so the text must be a valid timestamp.
WallTime at(const char* text) { return *iso8601::parse(text); }

// The verifier's arguments apart from the manifest bytes. The defaults describe an arm64 Mac
// running 1.1.0 build 110, for which the fixture's 1.2.0 build 120 is an update.
struct Request {
    Bytes publicKey;
    std::string keyID = ManifestFixture::keyID;
    std::string origin = ManifestFixture::origin;
    std::string channel = "stable";
    std::string platform = "macos";
    std::string architecture = "arm64";
    std::string version = "1.1.0";
    std::int64_t build = 110;
    std::string teamID = ManifestFixture::teamID;
    std::string publisher;
    // A fixed clock keeps the results independent of the day the tests run. The date cases in
    // SignedFieldRulesRefuse sit exactly on this second or just beside it.
    WallTime now = at("2026-06-01T00:00:00Z");
    // The state before anything was accepted: sequence 0, version 0.0.0 and no digest or key id.
    // Its channel has to equal the request's channel.
    NativeUpdateReplayState previous{"stable", 0, "0.0.0", 0, "", ""};
};

// GoogleTest builds a new instance for each test, so changes to the key, manifest or request do
// not leak between tests. Within one test they do persist, which is why several loops restore
// them.
class VerifierTest : public ::testing::Test {
  protected:
    test::Ed25519TestKey key;
    ManifestFixture fixture;
    Request request;

    // Makes `key` the trusted key; a signature made by any other test key is then a stranger's.
    void SetUp() override { request.publicKey = key.publicKey(); }

    // Takes the bytes as they are and signs nothing, so tests that prepare their own signatures or
    // malformed text call this directly.
    NativeSignedUpdateManifestVerification verify(const Bytes& raw) const {
        return Verifier::verify(raw, request.publicKey, request.keyID, request.origin, request.channel,
                                request.platform, request.architecture, request.version, request.build, request.teamID,
                                request.publisher, request.now, request.previous);
    }
    // Signs the fixture as it stands and verifies it.
    NativeSignedUpdateManifestVerification verifySigned() {
        // Signing comes last because a change to the signed part after it would be refused for its
        // signature, hiding the rule under test.
        fixture.signWith(key);
        return verify(fixture.bytes());
    }
    // Computes the expected digest apart from the verifier: SHA-256 over the compact, key-sorted
    // "signed" object. The signatures array is left out, so signing again under another key id
    // keeps the digest.
    std::string digest() const { return sha256Hex(PlatformJSON::compactSorted(fixture.document.at("signed"))); }
};

// Writes a value with blanks and with every object's keys in reverse order.
std::string reordered(const json& value) {
    // nlohmann::json keeps object keys sorted, so walking backwards is enough to reverse them. For
    // example {"a":1,"b":2} comes out with "b" : 2 first and "a" : 1 after it.
    if (value.is_object()) {
        std::string out = "{\n  ";
        bool first = true;
        for (auto it = value.rbegin(); it != value.rend(); ++it) {
            if (!first) out += " ,\n  ";
            first = false;
            // Dumping the key as a JSON string adds the quotes and any escapes it needs.
            out += json(it.key()).dump() + " : " + reordered(it.value());
        }
        return out + "\n}";
    }
    // Array order carries meaning in JSON, so the elements keep their places; the recursion still
    // reorders objects inside them.
    if (value.is_array()) {
        std::string out = "[ ";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i ? " , " : "") + reordered(value[i]);
        return out + " ]";
    }
    return value.dump();
}

// An accepted manifest yields the offer, the next replay state and the selection.
TEST_F(VerifierTest, AcceptedManifestFillsTheVerification) {
    const auto result = verifySigned();
    const std::string expectedDigest = digest();
    EXPECT_EQ(result.manifest.manifest_digest, expectedDigest);
    EXPECT_EQ(result.manifest.target_version, "1.2.0");
    EXPECT_EQ(result.manifest.target_build, 120);
    EXPECT_EQ(result.manifest.expires_at, "2026-12-31T00:00:00Z");
    EXPECT_EQ(result.manifest.artifact_url, "https://updates.example.test/v1/artifacts/tavrix-1.2.0.zip");
    EXPECT_EQ(result.manifest.artifact_sha256, std::string(64, 'b'));
    EXPECT_EQ(result.manifest.artifact_size, 1048576);
    EXPECT_EQ(result.manifest.native_signature, Base64::encode(Bytes(64, 7)));
    EXPECT_TRUE(result.manifest.signature_verified);
    EXPECT_TRUE(result.manifest.replay_safe);
    // The manifest's own values replace the empty state: sequence 0 becomes 5 and build 0 becomes
    // 120. ReplayDecision feeds this state back in as the previous one.
    EXPECT_EQ(result.nextReplayState,
              (NativeUpdateReplayState{"stable", 5, "1.2.0", 120, expectedDigest, ManifestFixture::keyID}));
    EXPECT_EQ(result.selection, (NativeSignedUpdateSelection{"m-2026-01", 5, "stable", "mac-arm64", "macos", "arm64",
                                                             "macos-arm64", ManifestFixture::keyID, expectedDigest}));
    // The JSON round trip must lose no field that takes part in the comparison.
    EXPECT_EQ(NativeSignedUpdateManifestVerification::fromJSON(result.toJSON()), result);
}

// The signature covers the canonical payload, not the served bytes: other blanks and key order verify alike.
TEST_F(VerifierTest, RespacedAndReorderedPayloadKeepsItsDigest) {
    const auto plain = verifySigned();
    // The document is not signed again, so this passes only if the verifier rebuilds the canonical
    // payload before it checks the signature.
    const auto respaced = verify(toBytes(reordered(fixture.document)));
    EXPECT_EQ(respaced.manifest.manifest_digest, plain.manifest.manifest_digest);
    EXPECT_EQ(respaced, plain);
}

// Exactly one entry of the trusted key, algorithm "ed25519", 64 bytes that verify; other key ids are ignored.
TEST_F(VerifierTest, SignatureEntriesAreJudgedByTheTrustedKeyOnly) {
    const test::Ed25519TestKey stranger;
    // The entries come from a function so that they are built inside the loop, when the case runs.
    struct Case {
        const char* label;
        std::function<json()> signatures;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"trusted and others",
         [&] {
             // A key_id that is not a string is passed over like a foreign id. An array element
             // that is not an object is a shape error instead, as ShapeThenSignatureThenFields
             // shows.
             return json::array(
                 {fixture.signatureEntry(stranger, "other"), fixture.signatureEntry(key), json{{"key_id", 7}}});
         },
         true},
        {"two trusted entries",
         [&] {
             // Both copies would verify on their own; the refusal is for the count.
             return json::array({fixture.signatureEntry(key), fixture.signatureEntry(key)});
         },
         false},
        {"no trusted entry", [&] { return json::array({fixture.signatureEntry(key, "other")}); }, false},
        {"algorithm in upper case",
         [&] {
             auto entry = fixture.signatureEntry(key);
             entry["algorithm"] = "Ed25519";
             return json::array({entry});
         },
         false},
        {"signed by another key", [&] { return json::array({fixture.signatureEntry(stranger)}); }, false},
        {"63 bytes",
         [&] {
             auto entry = fixture.signatureEntry(key);
             // Well-formed Base64 that decodes to one byte less than an Ed25519 signature.
             entry["signature"] = Base64::encode(Bytes(63, 1));
             return json::array({entry});
         },
         false},
        {"base64 with a line break",
         [&] {
             auto entry = fixture.signatureEntry(key);
             std::string text = entry["signature"];
             // 64 bytes make 88 Base64 characters, and the break falls after the 40th. A decoder
             // that skips white space would recover the right signature, so this pins strict
             // decoding.
             entry["signature"] = text.substr(0, 40) + "\n" + text.substr(40);
             return json::array({entry});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Replaces the whole array, so no case inherits entries from the one before; the signed
        // part stays the same throughout.
        fixture.document["signatures"] = c.signatures();
        if (c.accepted) {
            EXPECT_NO_THROW((void)verify(fixture.bytes()));
        } else {
            EXPECT_THROW_CASE((void)verify(fixture.bytes()), VerifierErr::signatureRejected);
        }
    }
}

// Request checks come first: a wrong key length is refused before the bytes are even parsed.
TEST_F(VerifierTest, RequestChecksComeBeforeTheDocument) {
    // Were the document parsed first, these bytes would give invalidManifest. Getting
    // invalidRequest proves the order.
    const Bytes garbage = toBytes("not json at all");
    struct Case {
        const char* label;
        std::function<void(Request&)> change;
    };
    // Each case spoils one thing and keeps the rest plausible, so that the refusal has one cause.
    // "invalid state" raises highestBuild to 3 while the sequence stays 0 and the digest empty.
    const std::vector<Case> cases{
        {"31-byte key", [](Request& r) { r.publicKey.resize(31); }},
        {"33-byte key", [](Request& r) { r.publicKey.push_back(0); }},
        {"empty key id", [](Request& r) { r.keyID.clear(); }},
        {"empty channel",
         [](Request& r) {
             // Both channels are cleared together; otherwise the mismatch with the previous state
             // could be the reason for the refusal.
             r.channel.clear();
             r.previous.channel.clear();
         }},
        {"build 0", [](Request& r) { r.build = 0; }},
        {"state of another channel", [](Request& r) { r.previous.channel = "beta"; }},
        {"negative sequence", [](Request& r) { r.previous = {"stable", -1, "1.0.0", 1, std::string(64, 'a'), "k"}; }},
        {"invalid state", [](Request& r) { r.previous.highestBuild = 3; }},
        {"running version invalid", [](Request& r) { r.version = "1.2"; }},
        {"windows with arm64",
         [](Request& r) {
             // The publisher is filled in so that its absence cannot explain the refusal; the pair
             // of platform and architecture is at fault.
             r.platform = "windows";
             r.publisher = "P";
         }},
        {"linux",
         [](Request& r) {
             r.platform = "linux";
             r.architecture = "x86_64";
         }},
        {"macos without team", [](Request& r) { r.teamID.clear(); }},
        {"windows without publisher",
         [](Request& r) {
             r.platform = "windows";
             // x86_64 is the architecture accepted for Windows, which leaves the missing publisher
             // as the fault.
             r.architecture = "x86_64";
         }},
        {"http origin", [](Request& r) { r.origin = "http://updates.example.test"; }},
        {"origin with a path", [](Request& r) { r.origin = "https://updates.example.test/v1"; }},
        {"origin with a query", [](Request& r) { r.origin = "https://updates.example.test/?a=1"; }},
        {"origin with a user", [](Request& r) { r.origin = "https://me@updates.example.test"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one request, so it is put back after each; otherwise a later case could
        // be refused for an earlier change.
        Request saved = request;
        c.change(request);
        EXPECT_THROW_CASE((void)verify(garbage), VerifierErr::invalidRequest);
        request = saved;
    }
    // An origin written with "/" is the same origin.
    request.origin = "https://UPDATES.example.test/";
    // Host case and a lone trailing slash do not count. A signed manifest is needed here because
    // the call must get past the request checks, and its artifact address has the host in lower
    // case.
    EXPECT_NO_THROW((void)verifySigned());
}

// The document's shape is judged before its signature, and the signature before any signed field.
TEST_F(VerifierTest, ShapeThenSignatureThenFields) {
    const test::Ed25519TestKey stranger;
    fixture.signWith(stranger);
    // The document now has two faults, a stranger's signature and a wrong schema. The error names
    // the schema, so shape is judged first.
    fixture.document["schema"] = "tavrix.server_update_manifest.v2";
    EXPECT_THROW_CASE((void)verify(fixture.bytes()), VerifierErr::invalidManifest);

    // In turn: valid JSON that is not an object, text that does not parse, a bare string, and a
    // "signed" value of the wrong type.
    for (const char* text : {"[]", "{", "\"x\"", "{\"schema\":\"tavrix.server_update_manifest.v1\",\"signed\":[]}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW_CASE((void)verify(toBytes(text)), VerifierErr::invalidManifest);
    }

    ManifestFixture fresh;
    // A retired status alone gives policyRejected. With a stranger's signature as well, the
    // signature answers first, so unsigned fields are not acted on.
    fresh.signedPart()["status"] = "retired";
    fresh.signWith(stranger);
    EXPECT_THROW_CASE((void)verify(fresh.bytes()), VerifierErr::signatureRejected);

    fresh.signWith(key);
    // The first entry is valid and trusted, yet the bare number beside it makes the whole document
    // malformed.
    fresh.document["signatures"] = json::array({fresh.signatureEntry(key), 3});
    EXPECT_THROW_CASE((void)verify(fresh.bytes()), VerifierErr::invalidManifest);

    ManifestFixture noArtifacts;
    // Properly signed, so the signature is not the cause. A missing artifacts list counts as bad
    // shape, while a missing protocol field is a policy refusal in the next test.
    noArtifacts.signedPart().erase("artifacts");
    noArtifacts.signWith(key);
    EXPECT_THROW_CASE((void)verify(noArtifacts.bytes()), VerifierErr::invalidManifest);
}

// Each signed-field, date, protocol, policy and version rule refuses with policyRejected.
TEST_F(VerifierTest, SignedFieldRulesRefuse) {
    struct Case {
        const char* label;
        std::function<void(ManifestFixture&)> change;
        // Refusal is the default, so just the boundary cases that must pass say otherwise.
        bool accepted = false;
    };
    // With the clock at 2026-06-01T00:00:00Z, a manifest published that very second passes and one
    // published a second later does not. Expiry is the reverse: that second is too late, half a
    // second more is enough. Types are strict too: 5.0 is not an integer sequence, 1 is not true,
    // and 9223372036854775808 is one more than a signed 64-bit integer holds.
    const std::vector<Case> cases{
        {"empty manifest id", [](auto& f) { f.signedPart()["manifest_id"] = ""; }},
        {"sequence 0", [](auto& f) { f.signedPart()["sequence"] = 0; }},
        {"sequence with a fraction", [](auto& f) { f.signedPart()["sequence"] = 5.0; }},
        {"sequence beyond 64 bits", [](auto& f) { f.signedPart()["sequence"] = 9223372036854775808ULL; }},
        {"channel in upper case", [](auto& f) { f.signedPart()["channel"] = "Stable"; }},
        {"status retired", [](auto& f) { f.signedPart()["status"] = "retired"; }},
        {"windows product missing", [](auto& f) { f.signedPart()["product"].erase("windows_product_id"); }},
        {"semver invalid", [](auto& f) { f.signedPart()["version"]["semver"] = "1.2"; }},
        {"build 0", [](auto& f) { f.signedPart()["version"]["build"] = 0; }},
        {"published later", [](auto& f) { f.signedPart()["published_at"] = "2026-06-01T00:00:01Z"; }},
        {"published now", [](auto& f) { f.signedPart()["published_at"] = "2026-06-01T00:00:00Z"; }, true},
        {"expires now", [](auto& f) { f.signedPart()["expires_at"] = "2026-06-01T00:00:00Z"; }},
        {"expires with fraction", [](auto& f) { f.signedPart()["expires_at"] = "2026-06-01T00:00:00.5Z"; }, true},
        {"expires without zone", [](auto& f) { f.signedPart()["expires_at"] = "2026-12-31T00:00:00"; }},
        {"protocol 2", [](auto& f) { f.signedPart()["minimum_updater_protocol"] = 2; }},
        {"protocol missing", [](auto& f) { f.signedPart().erase("minimum_updater_protocol"); }},
        {"enablement not true", [](auto& f) { f.signedPart()["policy"]["requires_explicit_enablement"] = 1; }},
        {"permissions reordered",
         [](auto& f) {
             // The order of the list counts, not just its members.
             f.signedPart()["policy"]["required_permissions"] = {"updates.download", "updates.check", "updates.apply"};
         }},
        {"same version and build",
         [](auto& f) {
             // Equal to the running 1.1.0 build 110, so there is nothing to update to.
             f.signedPart()["version"] = {{"semver", "1.1.0"}, {"build", 110}};
         }},
        {"same version, greater build",
         [](auto& f) {
             // With equal versions the build decides: 111 is greater than 110.
             f.signedPart()["version"] = {{"semver", "1.1.0"}, {"build", 111}};
         },
         true},
        {"older version",
         [](auto& f) {
             // The version outranks the build: 200 is greater than 110 but cannot make up for
             // 1.0.9.
             f.signedPart()["version"] = {{"semver", "1.0.9"}, {"build", 200}};
         }},
        {"pre-release of the running version",
         [](auto& f) {
             // A pre-release sorts below its release, so 1.1.0-rc.1 is older than 1.1.0 whatever
             // its build.
             f.signedPart()["version"] = {{"semver", "1.1.0-rc.1"}, {"build", 200}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts again from an acceptable manifest; a fault left from the previous case would make
        // the next refusal meaningless.
        fixture = ManifestFixture();
        c.change(fixture);
        if (c.accepted) {
            EXPECT_NO_THROW((void)verifySigned());
        } else {
            EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::policyRejected);
        }
    }
}

// Exactly one artifact fits the machine; "universal" fits both macOS architectures with its own target.
TEST_F(VerifierTest, ArtifactSelection) {
    json universal = fixture.artifact();
    universal["artifact_id"] = "mac-universal";
    universal["arch"] = "universal";
    universal["target"] = "macos-universal";

    // The arm64 machine now has two fitting artifacts, its own and the universal one. The verifier
    // refuses the ambiguity instead of picking one.
    fixture.signedPart()["artifacts"].push_back(universal);
    EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::policyRejected);

    fixture.signedPart()["artifacts"] = json::array({universal});
    for (const char* architecture : {"arm64", "x86_64"}) {
        SCOPED_TRACE(architecture);
        request.architecture = architecture;
        const auto result = verifySigned();
        // The selection reports the artifact's architecture and target, not those of the machine
        // asking.
        EXPECT_EQ(result.selection.artifactArchitecture, "universal");
        EXPECT_EQ(result.selection.artifactTarget, "macos-universal");
    }
    // The artifact is still "universal", so its target must be the universal one even though
    // macos-arm64 is a valid target elsewhere. The request is still x86_64 from the loop's last
    // pass.
    fixture.artifact()["target"] = "macos-arm64";
    EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::policyRejected);

    request.architecture = "x86_64";
    fixture = ManifestFixture();
    EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::policyRejected); // only an arm64 artifact
}

// A Windows artifact is checked by its own rules.
TEST_F(VerifierTest, WindowsArtifact) {
    request.platform = "windows";
    request.architecture = "x86_64";
    request.publisher = "Morlenn Ltd";
    // A reference into the fixture's document, so the edits below change the manifest that
    // verifySigned() signs.
    auto& artifact = fixture.artifact();
    artifact["platform"] = "windows";
    artifact["arch"] = "x86_64";
    artifact["target"] = "windows-x86_64";
    artifact["package_type"] = "nsis";
    artifact["native_signature_format"] = "tauri-minisign";
    // Assigns a whole new object, so none of the macOS signing policy remains.
    artifact["signing_policy"] = {{"authenticode_publisher", "Morlenn Ltd"},
                                  {"require_trusted_chain", true},
                                  {"require_timestamp", true},
                                  {"require_all_pe_signed", true}};
    EXPECT_EQ(verifySigned().selection.artifactTarget, "windows-x86_64");
    // One flag is turned off in a manifest that has just passed, so the refusal can come from
    // nothing else.
    fixture.artifact()["signing_policy"]["require_timestamp"] = false;
    EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::policyRejected);
}

// Artifact fields: address, digest, size, signature and the macOS signing policy.
TEST_F(VerifierTest, ArtifactRules) {
    struct Case {
        const char* label;
        std::function<void(json&)> change;
        bool accepted = false;
    };
    // The size limit is inclusive: 2147483648 bytes pass and one more is refused. The address must
    // share the request's origin; host case and a query are tolerated, but ":443" is refused
    // although it is the default port for https. The team id has to equal the one in the request.
    const std::vector<Case> cases{
        {"size 2 GiB", [](json& a) { a["size_bytes"] = 2147483648LL; }, true},
        {"size 2 GiB + 1", [](json& a) { a["size_bytes"] = 2147483649LL; }},
        {"size 0", [](json& a) { a["size_bytes"] = 0; }},
        {"size as text", [](json& a) { a["size_bytes"] = "1"; }},
        {"url with a query", [](json& a) { a["url"] = "https://updates.example.test/a.zip?v=2"; }, true},
        {"url host in upper case", [](json& a) { a["url"] = "https://UPDATES.Example.test/a.zip"; }, true},
        {"url with a fragment", [](json& a) { a["url"] = "https://updates.example.test/a.zip#x"; }},
        {"url with a user", [](json& a) { a["url"] = "https://me@updates.example.test/a.zip"; }},
        {"url with :443", [](json& a) { a["url"] = "https://updates.example.test:443/a.zip"; }},
        {"url with an empty path", [](json& a) { a["url"] = "https://updates.example.test"; }},
        {"url of another origin", [](json& a) { a["url"] = "https://cdn.example.test/a.zip"; }},
        {"url over http", [](json& a) { a["url"] = "http://updates.example.test/a.zip"; }},
        {"digest in upper case", [](json& a) { a["sha256"] = std::string(64, 'B'); }},
        {"native signature 63 bytes", [](json& a) { a["native_signature"] = Base64::encode(Bytes(63, 1)); }},
        {"native signature not base64", [](json& a) { a["native_signature"] = "***"; }},
        {"signature format", [](json& a) { a["native_signature_format"] = "ed25519"; }},
        {"package type", [](json& a) { a["package_type"] = "dmg"; }},
        {"empty content type", [](json& a) { a["content_type"] = ""; }},
        {"target of the other arch", [](json& a) { a["target"] = "macos-x86_64"; }},
        {"team id", [](json& a) { a["signing_policy"]["developer_id_team_id"] = "OTHER"; }},
        {"notarization not required", [](json& a) { a["signing_policy"]["require_notarization"] = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fixture = ManifestFixture();
        // Edits the artifact in place before signing, so the signature is good and the artifact
        // rule itself has to refuse.
        c.change(fixture.artifact());
        if (c.accepted) {
            EXPECT_NO_THROW((void)verifySigned());
        } else {
            EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::policyRejected);
        }
    }
}

// The replay decision: forward, or the very manifest accepted last; it follows every other check.
TEST_F(VerifierTest, ReplayDecision) {
    const auto first = verifySigned();
    const std::string acceptedDigest = first.manifest.manifest_digest;

    // From here the stored state already holds sequence 5 and this manifest's digest, so the same
    // manifest is a repeat, not a step forward.
    request.previous = first.nextReplayState;
    request.keyID = "key-2027"; // a change of trusted key id is accepted
    // verifySigned() would sign under the default key id, so signing and verifying are separate
    // here. The id lies outside the signed part, and the digest stays equal to the accepted one.
    fixture.signWith(key, "key-2027");
    const auto again = verify(fixture.bytes());
    EXPECT_EQ(again.nextReplayState.lastManifestDigest, acceptedDigest);
    auto expected = first.nextReplayState;
    expected.lastKeyID = "key-2027";
    EXPECT_EQ(again.nextReplayState, expected);

    request.keyID = ManifestFixture::keyID;
    request.previous = first.nextReplayState;
    // Still sequence 5, but the new id changes the digest: an equal sequence passes only with the
    // very same content.
    fixture.signedPart()["manifest_id"] = "m-2026-01-substituted";
    EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::replayRejected);

    fixture = ManifestFixture();
    // Sequence 4 is below the stored 5, so it is refused whatever the digest.
    fixture.signedPart()["sequence"] = 4;
    EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::replayRejected);

    // The fixture expires on 2026-12-31 and still carries sequence 4, so both checks would refuse
    // it.
    request.now = at("2027-01-01T00:00:00Z"); // replayed and expired: the policy answers first
    EXPECT_THROW_CASE((void)verifySigned(), VerifierErr::policyRejected);

    request.now = at("2026-06-01T00:00:00Z");
    // Sequence 6 is above 5. Version and build equal the stored 1.2.0 and 120, so a greater
    // sequence alone is enough to move forward.
    fixture.signedPart()["sequence"] = 6;
    EXPECT_EQ(verifySigned().nextReplayState.highestSequence, 6);
}

// A document nested past the reader's limit is refused as a manifest, not a crash.
TEST_F(VerifierTest, DeepNestingIsRefused) {
    std::string deep = "{\"schema\":\"tavrix.server_update_manifest.v1\",\"signed\":{\"x\":";
    // The brackets balance, so this is well-formed JSON with 100000 nested arrays. Code that
    // recursed once per level could exhaust the stack; an ordinary exception is expected instead.
    deep += std::string(100000, '[') + std::string(100000, ']') + "}}";
    EXPECT_THROW_CASE((void)verify(toBytes(deep)), VerifierErr::invalidManifest);
}

// Semantic versions: what parses, and precedence as Semantic Versioning 2.0.0 orders it.
TEST(SemanticVersionTest, ParsingAndPrecedence) {
    // An empty build part after "+" and a letter outside ASCII are accepted here. The last value
    // has the greatest signed 64-bit number as its major version.
    for (const char* valid : {"0.0.0", "1.2.3", "1.2.3+", "1.2.3+exp.sha", "1.2.3-rc-1", "1.2.3-béta.1", "1.2.3-0",
                              "9223372036854775807.0.0"}) {
        SCOPED_TRACE(valid);
        EXPECT_TRUE(Verifier::semanticVersion(valid).has_value());
    }
    // Leading zeros are refused in the core and in numeric pre-release parts, though a lone 0 is
    // fine. Empty parts are refused, as is a major version one above the 64-bit limit.
    for (const char* invalid : {"", "+1", "01.2.3", "1.2", "1.2.3.4", "1.2.3-", "1.2.3-beta..1", "1.2.3-01",
                                "1.2.3-beta!", "9223372036854775808.0.0", "1.2.x", "1.2.3-\xd9\xa3", "v1.2.3"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(Verifier::semanticVersion(invalid).has_value());
    }
    // Both texts must parse, since the results are dereferenced unchecked.
    const auto order = [](const char* a, const char* b) {
        return Verifier::compare(*Verifier::semanticVersion(a), *Verifier::semanticVersion(b));
    };
    // Numeric parts compare as numbers, so beta.2 is below beta.11, and they rank below parts with
    // letters. A longer list wins when its start is equal. Letters compare by ASCII code, which
    // puts "Beta" before "alpha".
    for (const auto& [lower, higher] :
         std::vector<std::pair<const char*, const char*>>{{"1.2.3-beta.1", "1.2.3"},
                                                          {"1.2.3-beta.2", "1.2.3-beta.11"},
                                                          {"1.2.3-2", "1.2.3-alpha"},
                                                          {"1.2.3-alpha", "1.2.3-alpha.1"},
                                                          {"1.2.3-Beta", "1.2.3-alpha"},
                                                          {"1.9.9", "1.10.0"},
                                                          {"1.2.3", "2.0.0-rc.1"}}) {
        SCOPED_TRACE(std::string(lower) + " < " + higher);
        // Checking both directions catches a comparison that is right one way round but not
        // symmetric.
        EXPECT_EQ(order(lower, higher), -1);
        EXPECT_EQ(order(higher, lower), 1);
    }
    // Build metadata plays no part in precedence.
    EXPECT_EQ(order("1.2.3+exp.sha", "1.2.3"), 0);
}

} // namespace
} // namespace tavrix::NativeSignedUpdateManifestVerifierTests
